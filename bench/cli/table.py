"""The tables of bench/cli/run.sh from its hyperfine JSON files.

    table.py OUT_DIR SETTING...

Three figures per command, each as a multiple of decoding alone on the same
file and cores:
  median  the median of its runs over all rounds, over that of decoding;
  paired  the median over the rounds of its time over decoding's time in
          the same round, which a change in the machine's load between
          rounds does not tilt;
  best    its fastest run over decoding's fastest, the nearest to an idle
          machine.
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


def rounds(out, prefix):
    """{round: {command: [times]}} of the files OUT/PREFIX-ROUND.json."""
    found = {}
    for name in os.listdir(out):
        if name.startswith(prefix + "-") and name.endswith(".json"):
            r = int(name[len(prefix) + 1:-len(".json")])
            with open(os.path.join(out, name)) as f:
                found[r] = {x["command"]: x["times"] for x in json.load(f)["results"]}
    return found


def figures(tool, other, key):
    """(median, paired, best, runs) of command key in other against decode in tool."""
    times = [t for r in other.values() for t in r.get(key, [])]
    decode = [t for r in tool.values() for t in r["decode"]]
    paired = [statistics.median(other[r][key]) / statistics.median(tool[r]["decode"])
              for r in other if key in other[r] and r in tool]
    return (statistics.median(times) / statistics.median(decode), statistics.median(paired),
            min(times) / min(decode), len(times))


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
        print("Each cell: median / paired / best, as multiples of decoding alone.\n")
        print("| video | scenes | decoding alone, median [s] | "
              + " | ".join(label for _, label in TOOL + PEERS) + " |")
        print("|:---|---:|---:|" + "---:|" * (len(TOOL) + len(PEERS)))
        counts = set()
        for name in FILES:
            tool = rounds(out, f"{setting}-{name}-tool")
            peers = rounds(out, f"{setting}-{name}-peers")
            decode = statistics.median([t for r in tool.values() for t in r["decode"]])
            w, h, fps, bitrate, frames, scenes = videos[name]
            cells = []
            for source, keys, digits in ((tool, TOOL, 3), (peers, PEERS, 2)):
                for key, _ in keys:
                    if not any(key in r for r in source.values()):
                        # PySceneDetect not run (PEER_ROUNDS 0).
                        cells.append("-")
                        continue
                    m, p, b, n = figures(tool, source, key)
                    cells.append(f"{m:.{digits}f} / {p:.{digits}f} / {b:.{digits}f}")
                    counts.add((source is peers, n))
            print(f"| {w}x{h} {fps:.2f} fps, {frames / fps:.0f} s, {bitrate / 1e6:.1f} Mb/s | "
                  f"{scenes} | {decode:.3f} | " + " | ".join(cells) + " |")
        tool_runs = sorted(n for peer, n in counts if not peer)
        peer_runs = sorted(n for peer, n in counts if peer)
        print(f"\n(runs: {tool_runs[0]} of decoding and of each mode, "
              f"{peer_runs[0] if peer_runs else 0} of each PySceneDetect command)")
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
