#!/usr/bin/python3
"""Figures of bench/batch/run.sh from its hyperfine files: per core setting
and N, the medians over the rounds, and the ratio to the target both as the
median of the ratios within each round (the commands of a round ran one
after another, so they share the machine's load of the moment) and from the
medians and the best single-file time over all rounds."""
import glob
import json
import os
import statistics
import sys

out, settings = sys.argv[1], sys.argv[2:]
FILES = 40
for setting in settings:
    rounds = []
    for path in sorted(glob.glob(os.path.join(out, f"{setting}-*.json"))):
        rounds.append({r["command"]: r["times"][0] for r in json.load(open(path))["results"]})
    if not rounds:
        continue
    med = lambda name: statistics.median(r[name] for r in rounds)
    seq_best = min(r["detect-seq"] for r in rounds)
    print(f"\ncores: {setting}, {len(rounds)} rounds; 40 files detected one at a time: median "
          f"{med('detect-seq'):.2f} s ({FILES / med('detect-seq'):.2f} files/s), best "
          f"{seq_best:.2f} s ({FILES / seq_best:.2f} files/s); decoded one at a time: median "
          f"{med('decode-1'):.2f} s")
    print("| N | decode N at a time [s] | decoding speed-up | batch --jobs N [s] | files/s "
          "| target files/s | ratio, median of rounds | ratio of medians, best single |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|")
    ns = sorted(int(c.split("-")[1]) for c in rounds[0] if c.startswith("batch-"))
    for n in ns:
        dec, bat = med(f"decode-{n}"), med(f"batch-{n}")
        speedup = med("decode-1") / dec
        target = FILES / seq_best * speedup
        # Within a round: that round's single-file rate times its speed-up.
        per_round = statistics.median(
            r["detect-seq"] * r[f"decode-{n}"] / (r[f"batch-{n}"] * r["decode-1"]) for r in rounds)
        print(f"| {n} | {dec:.2f} | {speedup:.2f} | {bat:.2f} | {FILES / bat:.2f} | {target:.2f} "
              f"| {per_round:.2f} | {FILES / bat / target:.2f} |")
