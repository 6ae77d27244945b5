"""The tables of bench/cli/run.sh from its hyperfine JSON files.

    table.py OUT_DIR SETTING...

Each time is the median of its runs over all rounds, shown as a multiple of
the median of decoding alone on the same file and cores (decoding itself in
seconds).
"""
import json
import os
import statistics
import sys

FILES = ["360p", "1080p", "2160p", "720p-5min"]
TOOL = [("no-thumbnails", "`--no-thumbnails`"), ("png", "default (PNG)"),
        ("jpg", "`--thumb-format jpg`"), ("bmp", "`--thumb-format bmp`")]
PEERS = [("adaptive", "PySceneDetect detect-adaptive"),
         ("hist-images", "PySceneDetect detect-hist + 1 image per scene")]


def medians(out, prefix):
    """Median per command over the runs of every round's file."""
    times = {}
    for name in sorted(os.listdir(out)):
        if name.startswith(prefix + "-") and name.endswith(".json"):
            with open(os.path.join(out, name)) as f:
                for r in json.load(f)["results"]:
                    times.setdefault(r["command"], []).extend(r["times"])
    return {command: statistics.median(t) for command, t in times.items()}, \
        min(len(t) for t in times.values())


def main():
    out, settings = sys.argv[1], sys.argv[2:]
    videos = {}
    with open(os.path.join(out, "videos.txt")) as f:
        for line in f:
            name, info, scenes = line.split()
            w, h, rate, bitrate, frames = info.split(",")
            num, den = rate.split("/")
            videos[name] = (int(w), int(h), int(num) / int(den), int(bitrate), int(frames),
                            int(scenes))
    for setting in settings:
        print(f"\n### cores: {setting}\n")
        print("| video | scenes | decoding alone [s] | "
              + " | ".join(label for _, label in TOOL + PEERS) + " |")
        print("|:---|---:|---:|" + "---:|" * (len(TOOL) + len(PEERS)))
        for name in FILES:
            tool, n_tool = medians(out, f"{setting}-{name}-tool")
            peers, n_peers = medians(out, f"{setting}-{name}-peers")
            decode = tool["decode"]
            w, h, fps, bitrate, frames, scenes = videos[name]
            cells = [f"{tool[key] / decode:.3f}" for key, _ in TOOL]
            cells += [f"{peers[key] / decode:.2f}" for key, _ in PEERS]
            print(f"| {w}x{h} {fps:.2f} fps, {frames / fps:.0f} s, {bitrate / 1e6:.1f} Mb/s | "
                  f"{scenes} | {decode:.3f} | " + " | ".join(cells) + " |")
        print(f"\n(medians of {n_tool} runs of decoding and of each mode, "
              f"{n_peers} of each PySceneDetect command)")
    memory = os.path.join(out, "memory.txt")
    if os.path.exists(memory):
        print("\n### peak resident memory, all cores\n")
        print("| video | scenes | decoding alone [MB] | `--no-thumbnails` [MB] | default [MB] | "
              "default - decoding [MB] |")
        print("|:---|---:|---:|---:|---:|---:|")
        rows = {}
        with open(memory) as f:
            for line in f:
                name, mode, kb = line.split()
                rows.setdefault(name, {})[mode] = int(kb) / 1024
        for name, r in rows.items():
            if "decode" not in r:
                continue
            scenes = videos[name][5]
            print(f"| {name}.mp4 | {scenes} | {r['decode']:.1f} | {r['no-thumbnails']:.1f} | "
                  f"{r['png']:.1f} | {r['png'] - r['decode']:+.1f} |")
        cut = [(n, r) for n, r in rows.items() if "decode" not in r]
        if cut:
            print("\n| `1000.mp4` cut at | default [MB] |\n|:---|---:|")
            for name, r in cut:
                print(f"| `--end {name.split('-', 1)[1]}` | {r['png']:.1f} |")
            print(f"| (whole file) | {rows['1000']['png']:.1f} |")


if __name__ == "__main__":
    main()
