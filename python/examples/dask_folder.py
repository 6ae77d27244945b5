#!/usr/bin/env python3
"""Detects the scenes of every video in a folder on a Dask cluster.

    # on this machine only: a local cluster of 2 worker processes
    python3 dask_folder.py /videos -o /videos-scenes --local 2

    # on a cluster: a scheduler somewhere, workers on every machine
    dask-scheduler                                    # on host A, port 8786
    dask-worker tcp://A:8786 --nthreads 1             # on each machine
    python3 dask_folder.py /shared/videos -o /shared/scenes --scheduler tcp://A:8786

The folder is searched recursively. The workers open the videos and write
each one's scenes.json and scenes.csv (and with --thumbnails a PNG per
scene) into OUTPUT/<name>/, so both paths must be the same on every
machine: a shared file system. A line per video goes to OUTPUT/summary.jsonl
as it finishes; a bad file is reported there and the others go on.
"""

import argparse
import json
import os
import sys

from distributed import Client, LocalCluster, as_completed

import rylscene.dask

VIDEO_EXTENSIONS = {".mp4", ".m4v", ".mov", ".mkv", ".webm", ".avi", ".ts", ".mts", ".m2ts",
                    ".mpg", ".mpeg", ".flv", ".wmv", ".asf", ".mxf", ".ogv", ".3gp", ".y4m",
                    ".nut", ".ivf", ".dv", ".h264", ".264", ".hevc", ".265"}


def find_videos(folder):
    found = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if os.path.splitext(name)[1].lower() in VIDEO_EXTENSIONS:
                found.append(os.path.abspath(os.path.join(root, name)))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("-o", "--output", required=True, help="output folder")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--scheduler", help="address of a running scheduler (tcp://host:8786)")
    where.add_argument("--scheduler-file", help="the file a scheduler wrote its address to")
    where.add_argument("--local", type=int, metavar="N", help="start N local worker processes")
    parser.add_argument("--threshold", type=int, default=50)
    parser.add_argument("--min-scene-length", type=float, default=1.0, help="seconds")
    parser.add_argument("--thumbnails", action="store_true", help="a PNG per scene (Pillow)")
    args = parser.parse_args()

    videos = find_videos(args.folder)
    if not videos:
        sys.exit(f"no video files in {args.folder}")
    output = os.path.abspath(args.output)
    os.makedirs(output, exist_ok=True)

    cluster = None
    if args.local:
        cluster = LocalCluster(n_workers=args.local, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    elif args.scheduler_file:
        client = Client(scheduler_file=args.scheduler_file)
    else:
        client = Client(args.scheduler)
    try:
        futures = rylscene.dask.map_detect(
            client, videos, output_dir=output, save_thumbnails=args.thumbnails,
            threshold=args.threshold, min_scene_length=args.min_scene_length)
        failed = 0
        with open(os.path.join(output, "summary.jsonl"), "w", encoding="utf-8") as summary:
            for done, future in enumerate(as_completed(futures), 1):
                result = future.result()
                line = {"path": result.path, "ok": result.ok, "error": result.error,
                        "scenes": len(result.scenes) if result.ok else None,
                        "output": result.output, "worker": result.worker,
                        "seconds": round(result.seconds, 3)}
                summary.write(json.dumps(line) + "\n")
                summary.flush()
                failed += not result.ok
                state = f"{len(result.scenes)} scenes" if result.ok else f"FAILED: {result.error}"
                print(f"[{done}/{len(videos)}] {result.path}: {state}", flush=True)
        print(f"{len(videos) - failed} of {len(videos)} videos done; results in {output}")
        return 1 if failed else 0
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    sys.exit(main())
