#!/usr/bin/python3
"""Ratios of bench_crypto's CSV output: peer time / our time per operation (above 1: ours is
faster). Takes the best of repetitions, which suits a shared, noisy machine.

    bench_crypto --benchmark_repetitions=5 --benchmark_format=csv > out.csv
    /usr/bin/python3 bench/crypto/ratios.py out.csv
"""
import csv
import sys

rows = list(csv.reader(open(sys.argv[1])))
header, data = rows[0], rows[1:]
name_col, time_col = header.index("name"), header.index("cpu_time")
best = {}
for r in data:
    if len(r) <= time_col or not r[time_col]:
        print("error:", r[name_col])
        continue
    if r[name_col].endswith(("_mean", "_median", "_stddev", "_cv")):
        continue
    algorithm, operation, library = r[name_col].split("/")[:3]
    ops = best.setdefault((algorithm, operation), {})
    ops[library] = min(ops.get(library, float("inf")), float(r[time_col]))
for (algorithm, operation), times in best.items():
    ours = times.get("ours")
    if not ours:
        continue
    others = "  ".join(f"{lib} {t / ours:5.2f}x" for lib, t in times.items() if lib != "ours")
    print(f"{algorithm:9} {operation:14} ours {ours:11.1f} ns   {others}")
