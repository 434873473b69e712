#!/usr/bin/python3
"""Ratios of bench_codecs' CSV output: peer time / our time per format (above 1: ours is
faster). Takes the best of repetitions, which suits a shared, noisy machine.

    bench_codecs --benchmark_repetitions=5 --benchmark_format=csv > out.csv
    /usr/bin/python3 bench/imaging/ratios.py out.csv
"""
import csv
import sys

rows = list(csv.reader(open(sys.argv[1])))
header, data = rows[0], rows[1:]
name_col, time_col = header.index("name"), header.index("real_time")
best = {}
for r in data:
    if len(r) <= time_col or not r[time_col]:
        print("error:", r[name_col])
        continue
    if r[name_col].endswith(("_mean", "_median", "_stddev", "_cv")):
        continue
    fmt, operation, tool = r[name_col].split("/")[:3]
    ops = best.setdefault((fmt, operation), {})
    ops[tool] = min(ops.get(tool, float("inf")), float(r[time_col]))
for (fmt, operation), times in best.items():
    ours = times.get("ours")
    if not ours:
        continue
    others = "  ".join(f"{tool} {t / ours:5.2f}x" for tool, t in times.items() if tool != "ours")
    print(f"{fmt:5} {operation:7} ours {ours:9.1f} ms   {others}")
