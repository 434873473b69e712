#!/usr/bin/python3
"""Ratios of a benchmark's CSV output whose names are SUBJECT/OPERATION/PEER, with "ours" as one
peer: peer time / our time per subject and operation (above 1: ours is faster). Takes the best
of repetitions, which suits a shared, noisy machine.

    bench_crypto --benchmark_repetitions=5 --benchmark_format=csv > out.csv
    /usr/bin/python3 bench/ratios.py out.csv                      # processor time
    bench_codecs --benchmark_repetitions=5 --benchmark_format=csv > out.csv
    /usr/bin/python3 bench/ratios.py out.csv real_time            # wall clock (peers run as processes)
"""
import csv
import sys

rows = list(csv.reader(open(sys.argv[1])))
column = sys.argv[2] if len(sys.argv) > 2 else "cpu_time"
header, data = rows[0], rows[1:]
name_col, time_col, unit_col = header.index("name"), header.index(column), header.index("time_unit")
best, units = {}, {}
for r in data:
    if len(r) <= time_col or not r[time_col]:
        print("error:", r[name_col])
        continue
    if r[name_col].endswith(("_mean", "_median", "_stddev", "_cv")):
        continue
    subject, operation, peer = r[name_col].split("/")[:3]
    times = best.setdefault((subject, operation), {})
    times[peer] = min(times.get(peer, float("inf")), float(r[time_col]))
    units[(subject, operation)] = r[unit_col]
for (subject, operation), times in best.items():
    ours = times.get("ours")
    if not ours:
        continue
    others = "  ".join(f"{peer} {t / ours:5.2f}x" for peer, t in times.items() if peer != "ours")
    print(f"{subject:9} {operation:14} ours {ours:11.1f} {units[(subject, operation)]:2}   {others}")
