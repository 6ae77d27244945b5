#!/usr/bin/python3
"""Figures of bench/batch/run.sh from its hyperfine files: per core setting
and N, the medians over the rounds and the ratio to the target."""
import glob
import json
import os
import statistics
import sys

out, settings = sys.argv[1], sys.argv[2:]
FILES = 40
for setting in settings:
    tag = setting
    times = {}
    for path in sorted(glob.glob(os.path.join(out, f"{tag}-*.json"))):
        for r in json.load(open(path))["results"]:
            times.setdefault(r["command"], []).append(r["times"][0])
    if not times:
        continue
    seq = times["detect-seq"]
    seq_med, seq_best = statistics.median(seq), min(seq)
    dec1 = statistics.median(times["decode-1"])
    rounds = len(seq)
    print(f"\ncores: {setting}, {rounds} rounds; detect one at a time: median "
          f"{seq_med:.2f} s ({FILES / seq_med:.2f} files/s), best {seq_best:.2f} s "
          f"({FILES / seq_best:.2f} files/s)")
    print("| N | decode N at a time [s] | decoding speed-up | batch --jobs N [s] | files/s "
          "| target files/s (best single rate x speed-up) | ratio (median) | ratio (best batch) |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|")
    ns = sorted(int(c.split("-")[1]) for c in times if c.startswith("batch-"))
    for n in ns:
        dec = statistics.median(times[f"decode-{n}"])
        bat = times[f"batch-{n}"]
        bat_med, bat_best = statistics.median(bat), min(bat)
        speedup = dec1 / dec
        target = FILES / seq_best * speedup
        print(f"| {n} | {dec:.2f} | {speedup:.2f} | {bat_med:.2f} | {FILES / bat_med:.2f} "
              f"| {target:.2f} | {FILES / bat_med / target:.2f} | {FILES / bat_best / target:.2f} |")
