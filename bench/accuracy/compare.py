#!/usr/bin/python3
"""Runs our detectors and the peers on every benchmark video and scores them all.

  /usr/bin/python3 bench/accuracy/compare.py [--videos build/accuracy] [--build build/release]
      [--out build/accuracy/results] [--only DETECTOR...] [--jobs N]

For each video NAME.mp4 with NAME.truth.json in --videos, runs every detector
below at its defaults, converts what it reports to the scorer's detections
format (OUT/DETECTOR/NAME.json, raw output beside it), scores each detector
over all videos with score.py's rules and writes OUT/results.json and
OUT/results.md (the tables of RESULTS.md).
"""

import argparse
import csv
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score  # noqa: E402

PEERS = os.environ.get("RYL_PEERS", os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../shared/peers"))

# Our detectors: the name in the tables and the extra arguments to
# `rylscene detect`, each named explicitly so that the tables keep saying
# which one they measured whatever the tool's default.
OURS = [
    ("rylscene --detector structure", ["--detector", "structure"]),
    ("rylscene --detector histogram", ["--detector", "histogram"]),
]

# The peers, each at its defaults.
PYSCENEDETECT = ["detect-hist", "detect-content", "detect-adaptive", "detect-threshold"]
FADES = ("fade-black", "fade-white", "fade-out-in")


def run(cmd, env=None, cwd=None):
    """Runs a command; its output goes to the caller, its failure is an error."""
    p = subprocess.run(cmd, env=env, cwd=cwd, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed ({p.returncode}):\n{p.stderr[-2000:]}")
    return p


def detect_rylscene(tool, extra, video, work, truth):
    out = os.path.join(work, "rylscene-out")
    run([tool, "detect", *extra, "--no-thumbnails", "-q", "-o", out, video])
    with open(os.path.join(out, "scenes.json")) as f:
        doc = json.load(f)
    cuts, gradual = score.from_rylscene(doc)
    return {"cuts": cuts, "gradual": [list(g) for g in gradual]}, os.path.join(out, "scenes.json")


def detect_scdet(video, work, truth):
    """FFmpeg's scdet at its default threshold (10): a frame whose score passes it
    carries lavfi.scd.time; that frame is the first of the new shot."""
    meta = os.path.join(work, "scdet.txt")
    if re.search(r"[\\':,;\[\]=]", meta):
        raise RuntimeError(f"scdet: the path {meta} needs filtergraph escaping")
    run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", video, "-an",
         "-vf", f"scdet,metadata=mode=print:file={meta}", "-fps_mode", "passthrough", "-f", "null", "-"])
    cuts, frame = [], None
    with open(meta) as f:
        for line in f:
            m = re.match(r"frame:(\d+)\s", line)
            if m:
                frame = int(m.group(1))
            elif line.startswith("lavfi.scd.time=") and frame is not None:
                cuts.append(frame)
    return {"cuts": cuts}, meta


def detect_pyscenedetect(command, video, work, truth):
    """PySceneDetect's list-scenes CSV: Start Frame is 1-based. detect-threshold looks
    for fades through black, so its boundaries inside a truth fade count as gradual
    (one-frame spans); elsewhere they are cuts like every other detector's."""
    env = dict(os.environ, PYTHONPATH=os.path.abspath(os.path.join(PEERS, "pyscenedetect")))
    run(["/usr/bin/python3", "-m", "scenedetect", "-q", "-i", os.path.abspath(video), command,
         "list-scenes", "-o", work, "-f", "scenes.csv", "-s"], env=env, cwd=work)
    path = os.path.join(work, "scenes.csv")
    rate = truth["frameRate"][0] / truth["frameRate"][1]
    starts = []
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            frame = int(row["Start Frame"]) - 1
            if abs(frame - float(row["Start Time (seconds)"]) * rate) > 1.01:
                raise RuntimeError(f"{path}: Start Frame {frame + 1} disagrees with its time")
            starts.append(frame)
    cuts = [s for s in starts if s > 0]
    gradual = []
    if command == "detect-threshold":
        fades = [(g["start"] - 1, g["end"] + 1) for g in truth["gradual"] if g["kind"] in FADES]
        inside = [c for c in cuts if any(a <= c <= b for a, b in fades)]
        cuts = [c for c in cuts if c not in inside]
        gradual = [[c, c] for c in inside]
    return {"cuts": cuts, "gradual": gradual}, path


def detectors(tool):
    table = [(name, lambda v, w, t, extra=extra: detect_rylscene(tool, extra, v, w, t)) for name, extra in OURS]
    table.append(("ffmpeg scdet", detect_scdet))
    for c in PYSCENEDETECT:
        table.append((f"pyscenedetect {c}", lambda v, w, t, c=c: detect_pyscenedetect(c, v, w, t)))
    return table


def slug(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


def run_one(name, fn, video, truth, out_dir):
    stem = os.path.basename(video)[:-4]
    dest = os.path.join(out_dir, slug(name))
    os.makedirs(dest, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="acc-") as work:
        t0 = time.monotonic()
        det, raw = fn(video, work, truth)
        seconds = time.monotonic() - t0
        shutil.copy(raw, os.path.join(dest, stem + ".raw" + os.path.splitext(raw)[1]))
    with open(os.path.join(dest, stem + ".json"), "w") as f:
        json.dump(det, f)
        f.write("\n")
    return name, stem, det, seconds


def pct(x):
    return "-" if x is None else f"{x:.3f}"


def markdown(results, videos, truths):
    names = list(results)
    lines = ["### Overall", "",
             "| detector | cut precision | cut recall | cut F1 | gradual recall, span | gradual recall, any boundary "
             "| false alarms | of them at flash / light switch / whip pan | run time, s |",
             "|---|---|---|---|---|---|---|---|---|"]
    for n in names:
        o = results[n]["overall"]
        fa = o["falseAlarmsByKind"]
        fas = o["fp"] + o["gradualFalseAlarms"]
        key = " / ".join(str(fa.get(k, 0)) for k in ("flash", "light-switch", "whip-pan"))
        lines.append(f"| {n} | {pct(o['precision'])} | {pct(o['recall'])} | **{pct(o['f1'])}** | "
                     f"{pct(o['gradualRecallSpan'])} | {pct(o['gradualRecallAny'])} | {fas} | {key} | "
                     f"{results[n]['seconds']:.1f} |")
    lines += ["", "### Hard-cut F1 per video", "",
              "| detector | " + " | ".join(f"{v} ({len(truths[v]['cuts'])})" for v in videos) + " |",
              "|---|" + "---|" * len(videos)]
    for n in names:
        per = {r["video"][:-4]: r for r in results[n]["videos"]}
        lines.append(f"| {n} | " + " | ".join(pct(per[v]["f1"]) for v in videos) + " |")
    peers = [n for n in names if n not in {o for o, _ in OURS}]
    if peers:
        best = []
        for v in videos:
            f1 = {n: next(r["f1"] for r in results[n]["videos"] if r["video"][:-4] == v) for n in peers}
            best.append(f"{max(f1.values()):.3f}")
        lines.append("| *best peer* | " + " | ".join(best) + " |")
    kinds = sorted({k for n in names for k in results[n]["overall"]["distractorKinds"]})
    inst = results[names[0]]["overall"]["distractorKinds"]
    lines += ["", "### False alarms by distractor kind", "",
              "Each cell: false alarms (cuts or spans reported within the kind's spans, +-3 frames) and, in "
              "brackets, how many of the kind's instances drew one.", "",
              "| detector | " + " | ".join(f"{k} ({inst[k]['instances']})" for k in kinds)
              + f" | {score.WITHIN_GRADUAL} | {score.NO_DISTRACTOR} |",
              "|---|" + "---|" * (len(kinds) + 2)]
    for n in names:
        o = results[n]["overall"]
        cells = [f"{o['falseAlarmsByKind'].get(k, 0)} ({o['distractorKinds'][k]['instancesWithFalseAlarm']})"
                 for k in kinds]
        cells += [str(o["falseAlarmsByKind"].get(score.WITHIN_GRADUAL, 0)),
                  str(o["falseAlarmsByKind"].get(score.NO_DISTRACTOR, 0))]
        lines.append(f"| {n} | " + " | ".join(cells) + " |")
    hard = [k for k in kinds if inst[k]["cutsInside"]]
    lines += ["", "### Truth cuts found inside hard distractors", "",
              "| detector | " + " | ".join(f"{k} ({inst[k]['cutsInside']})" for k in hard) + " |",
              "|---|" + "---|" * len(hard)]
    for n in names:
        o = results[n]["overall"]["distractorKinds"]
        lines.append(f"| {n} | " + " | ".join(f"{o[k]['cutsInsideFound']}/{o[k]['cutsInside']}" for k in hard) + " |")
    lines += ["", "### Gradual transitions found (any boundary / by a span)", "",
              "| detector | " + " | ".join(sorted({g["kind"] for t in truths.values() for g in t["gradual"]})) + " |",
              "|---|" + "---|" * len({g["kind"] for t in truths.values() for g in t["gradual"]})]
    gkinds = sorted({g["kind"] for t in truths.values() for g in t["gradual"]})
    for n in names:
        cells = []
        for k in gkinds:
            rows = [g for v in results[n]["videos"] for g in v["gradual"] if g["kind"] == k]
            anyf = sum(1 for g in rows if g["found"])
            span = sum(1 for g in rows if g["found"] == "span")
            cells.append(f"{anyf}/{len(rows)} ({span})")
        lines.append(f"| {n} | " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.abspath(os.path.join(here, "..", ".."))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--videos", default=os.path.join(root, "build/accuracy"))
    ap.add_argument("--build", default=os.path.join(root, "build/release"), help="a build with out/rylscene")
    ap.add_argument("--out", help="results folder (default VIDEOS/results)")
    ap.add_argument("--only", nargs="+", metavar="DETECTOR", help="detectors to run (names as in the tables)")
    ap.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    args = ap.parse_args()
    out_dir = args.out or os.path.join(args.videos, "results")
    tool = os.path.join(args.build, "out", "rylscene")
    if not os.access(tool, os.X_OK):
        sys.exit(f"compare.py: no {tool}; build it first (cmake --build {args.build} --target rylscene)")
    truths = {}
    for f in sorted(os.listdir(args.videos)):
        if f.endswith(".truth.json") and os.path.exists(os.path.join(args.videos, f[:-11] + ".mp4")):
            with open(os.path.join(args.videos, f)) as fh:
                truths[f[:-11]] = json.load(fh)
    if not truths:
        sys.exit(f"compare.py: no NAME.mp4 with NAME.truth.json in {args.videos} (run generate.py first)")
    table = detectors(tool)
    if args.only:
        known = [n for n, _ in table]
        unknown = [n for n in args.only if n not in known]
        if unknown:
            sys.exit(f"compare.py: unknown detector {', '.join(unknown)}; known: {', '.join(known)}")
        table = [(n, fn) for n, fn in table if n in args.only]
    videos = list(truths)
    jobs = [(n, fn, os.path.join(args.videos, v + ".mp4"), truths[v]) for n, fn in table for v in videos]
    found, seconds = {}, {}
    with ThreadPoolExecutor(max(1, args.jobs)) as pool:
        for name, stem, det, secs in pool.map(lambda j: run_one(*j, out_dir), jobs):
            found[(name, stem)] = det
            seconds[name] = seconds.get(name, 0.0) + secs
            print(f"{name:<32} {stem:<22} {len(det['cuts']):>4} cuts {len(det.get('gradual', [])):>3} gradual "
                  f"{secs:6.1f} s", flush=True)
    results = {}
    for name, _ in table:
        pairs = []
        for v in videos:
            cuts, gradual = score.detections_from_json(found[(name, v)])
            pairs.append((truths[v], cuts, gradual))
        results[name] = score.score(pairs)
        results[name]["seconds"] = round(seconds[name], 1)
    with open(os.path.join(out_dir, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    md = markdown(results, videos, truths)
    with open(os.path.join(out_dir, "results.md"), "w") as f:
        f.write(md)
    print()
    print(md)


if __name__ == "__main__":
    main()
