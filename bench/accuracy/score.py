#!/usr/bin/python3
"""Scores reported scene boundaries against the benchmark's ground truth.

  /usr/bin/python3 bench/accuracy/score.py --truth T.truth.json [T2 ...] \\
      --detections D.json [D2 ...] [--json]

Truths and detections pair up in order; several pairs aggregate (overall and
per video). A detections file is either {"cuts": [frame, ...], "gradual":
[[f0, f1], ...]} or the scenes.json of `rylscene detect`. The rules (README.md
beside this file says why):

- Frame 0 starts the first shot and is never a boundary; a reported 0 is dropped.
- Hard cuts: reported cuts match truth cuts one to one within +-tolerance frames
  (default 1), as many pairs as possible, then the smallest total offset.
- Gradual truths: each absorbs one reported boundary, a reported span that
  overlaps it (within the tolerance) or else a reported cut inside it. Recall is
  given twice: found by a span, and found by any boundary. A further cut or span
  inside the same transition is a false alarm of kind "within-gradual".
- A reported span that overlaps no gradual truth is a gradual false alarm, or,
  when it covers an unmatched truth cut, a "cut reported as gradual" (counted
  apart; the cut stays missed).
- False alarms (unmatched cuts and gradual false alarms) are attributed to every
  distractor whose span, widened by --margin frames (default 3), holds them;
  "(no distractor)" when none does. Each distractor kind also reports how many
  of its instances drew a false alarm and the truth cuts found inside its spans
  (a one-frame span marks a cut; in a longer span, the cuts after its first frame).
"""

import argparse
import json
import sys

NO_DISTRACTOR = "(no distractor)"
WITHIN_GRADUAL = "within-gradual"


class DetectionsError(ValueError):
    pass


def detections_from_json(doc):
    """Cuts and gradual spans from either accepted detections format."""
    if isinstance(doc, dict) and "scenes" in doc:
        return from_rylscene(doc)
    if not isinstance(doc, dict) or "cuts" not in doc:
        raise DetectionsError('expected {"cuts": [...], "gradual": [[f0, f1], ...]} or a rylscene scenes.json')
    cuts = [int(c) for c in doc["cuts"]]
    gradual = []
    for span in doc.get("gradual") or []:
        if not isinstance(span, (list, tuple)) or len(span) != 2:
            raise DetectionsError(f"a gradual span is [f0, f1], not {span!r}")
        gradual.append((int(span[0]), int(span[1])))
    return cuts, gradual


def from_rylscene(doc):
    """rylscene's scenes.json: each scene after the first begins at a boundary.

    With the structure detector a scene says how it begins ("transition": "cut",
    "dissolve", "fade-in", ...) and a gradual one gives its span ("transitionSpan":
    {"firstFrame": f0, "lastFrame": f1, ...}), which is reported as such; without
    those fields (the histogram detector) every boundary is a cut. The first
    scene's transition describes the range start, no boundary: its frame is
    reported as a cut, which the scorer drops like any cut at frame 0.
    """
    cuts, gradual = [], []
    for i, scene in enumerate(doc["scenes"]):
        span = scene.get("transitionSpan")
        if i > 0 and scene.get("transition") not in (None, "cut") and isinstance(span, dict):
            gradual.append((int(span["firstFrame"]), int(span["lastFrame"])))
        else:
            cuts.append(int(scene["firstFrame"]))
    return cuts, gradual


def match_cuts(truth, reported, tol):
    """One-to-one pairs within tol: most pairs, then least total offset.

    On a line an optimal matching never crosses, so a dynamic programme over
    both sorted lists finds it exactly.
    """
    t, r = sorted(truth), sorted(reported)
    n, m = len(t), len(r)
    # best[i][j]: (pairs, -total offset) using t[:i] and r[:j]
    best = [[(0, 0)] * (m + 1) for _ in range(n + 1)]
    for i in range(1, n + 1):
        row, prev = best[i], best[i - 1]
        for j in range(1, m + 1):
            b = max(prev[j], row[j - 1])
            d = abs(t[i - 1] - r[j - 1])
            if d <= tol:
                p = prev[j - 1]
                b = max(b, (p[0] + 1, p[1] - d))
            row[j] = b
    pairs = []
    i, j = n, m
    while i > 0 and j > 0:
        if best[i][j] == best[i - 1][j]:
            i -= 1
        elif best[i][j] == best[i][j - 1]:
            j -= 1
        else:
            pairs.append((t[i - 1], r[j - 1]))
            i, j = i - 1, j - 1
    pairs.reverse()
    return pairs


def overlaps(a0, a1, b0, b1):
    return a0 <= b1 and b0 <= a1


def cut_inside(t, d):
    """A truth cut inside a distractor: the cut a one-frame span marks, or one after the
    first frame of a longer span (the cut into a segment is an ordinary cut; the cuts
    between the segment's own shots are the hard ones)."""
    if d["start"] == d["end"]:
        return t == d["start"]
    return d["start"] < t <= d["end"]


def f1_of(tp, fp, fn):
    return 1.0 if tp + fp + fn == 0 else 2 * tp / (2 * tp + fp + fn)


def ratio(a, b):
    return a / b if b else None


def score_video(truth, cuts, gradual, tol=1, margin=3):
    """Counts for one video; see the module's docstring for the rules."""
    n = int(truth.get("frameCount", 0)) or None
    cuts = sorted({c for c in cuts if c > 0 and (n is None or c < n)})
    gradual = sorted((min(a, b), max(a, b)) for a, b in gradual)
    t_cuts = sorted(truth["cuts"])
    t_grad = [(g["start"], g["end"], g["kind"]) for g in truth.get("gradual", [])]
    distractors = truth.get("distractors", [])

    pairs = match_cuts(t_cuts, cuts, tol)
    matched_r = {r for _, r in pairs}
    matched_t = {t for t, _ in pairs}
    offsets = {}
    for t, r in pairs:
        offsets[r - t] = offsets.get(r - t, 0) + 1

    # Each gradual truth absorbs one span, else one cut inside it.
    spans_left = list(gradual)
    cuts_left = [c for c in cuts if c not in matched_r]
    by_span = by_cut = 0
    grad_rows = []
    extra = []  # (kind, f0, f1) of boundaries beyond the one a transition absorbs
    for g0, g1, kind in t_grad:
        lo, hi = g0 - tol, g1 + tol
        found = None
        inside = [s for s in spans_left if overlaps(s[0], s[1], lo, hi)]
        if inside:
            spans_left.remove(inside[0])
            found = "span"
            by_span += 1
        in_cuts = [c for c in cuts_left if lo <= c <= hi]
        if found is None and in_cuts:
            mid = (g0 + g1) / 2
            c = min(in_cuts, key=lambda c: abs(c - mid))
            in_cuts.remove(c)
            cuts_left.remove(c)
            found = "cut"
            by_cut += 1
        for c in in_cuts:
            cuts_left.remove(c)
            extra.append(("cut", c, c))
        for s in inside[1:]:
            spans_left.remove(s)
            extra.append(("span", s[0], s[1]))
        grad_rows.append({"kind": kind, "start": g0, "end": g1, "found": found})

    # Spans at no gradual truth: a cut reported as a span, or a false alarm.
    missed = [t for t in t_cuts if t not in matched_t]
    cut_as_gradual = 0
    fa_spans = []
    for s in spans_left:
        hit = [t for t in missed if s[0] - tol <= t <= s[1] + tol]
        if hit:
            missed.remove(hit[0])
            cut_as_gradual += 1
        else:
            fa_spans.append(s)
    fa_cuts = cuts_left

    # Attribution of false alarms to distractors.
    kinds = {}
    for d in distractors:
        k = kinds.setdefault(d["kind"], {"instances": 0, "instancesWithFalseAlarm": 0, "falseAlarms": 0,
                                          "cutsInside": 0, "cutsInsideFound": 0})
        k["instances"] += 1
    fas = [(c, c) for c in fa_cuts] + fa_spans
    hit_instances = set()
    fa_by_kind = {}
    for f0, f1 in fas:
        ks = set()
        for i, d in enumerate(distractors):
            if overlaps(f0, f1, d["start"] - margin, d["end"] + margin):
                ks.add(d["kind"])
                hit_instances.add(i)
        for k in ks or {NO_DISTRACTOR}:
            fa_by_kind[k] = fa_by_kind.get(k, 0) + 1
    if extra:
        fa_by_kind[WITHIN_GRADUAL] = len(extra)
    for i in hit_instances:
        kinds[distractors[i]["kind"]]["instancesWithFalseAlarm"] += 1
    for k, v in fa_by_kind.items():
        if k in kinds:
            kinds[k]["falseAlarms"] = v
    for d in distractors:
        for t in t_cuts:
            if cut_inside(t, d):
                kinds[d["kind"]]["cutsInside"] += 1
                kinds[d["kind"]]["cutsInsideFound"] += t in matched_t

    extra_cuts = sum(1 for e in extra if e[0] == "cut")
    return {
        "video": truth.get("video"),
        "truthCuts": len(t_cuts), "reportedCuts": len(cuts),
        "tp": len(pairs), "fp": len(fa_cuts) + extra_cuts, "fn": len(t_cuts) - len(pairs),
        "offsets": {str(k): v for k, v in sorted(offsets.items())},
        "gradualTruths": len(t_grad), "gradualFoundBySpan": by_span, "gradualFoundByCut": by_cut,
        "reportedGradual": len(gradual), "gradualFalseAlarms": len(fa_spans) + len(extra) - extra_cuts,
        "cutsReportedAsGradual": cut_as_gradual,
        "falseAlarmsByKind": fa_by_kind, "distractorKinds": kinds, "gradual": grad_rows,
    }


def finish(row):
    """Adds the rates to a row of counts (one video or a sum)."""
    tp, fp, fn = row["tp"], row["fp"], row["fn"]
    row["precision"] = ratio(tp, tp + fp)
    row["recall"] = ratio(tp, tp + fn)
    row["f1"] = f1_of(tp, fp, fn)
    g = row["gradualTruths"]
    row["gradualRecallSpan"] = ratio(row["gradualFoundBySpan"], g)
    row["gradualRecallAny"] = ratio(row["gradualFoundBySpan"] + row["gradualFoundByCut"], g)
    return row


SUMMED = ("truthCuts", "reportedCuts", "tp", "fp", "fn", "gradualTruths", "gradualFoundBySpan",
          "gradualFoundByCut", "reportedGradual", "gradualFalseAlarms", "cutsReportedAsGradual")


def aggregate(rows):
    total = {k: sum(r[k] for r in rows) for k in SUMMED}
    total["video"] = "overall"
    offsets, fa, kinds = {}, {}, {}
    for r in rows:
        for k, v in r["offsets"].items():
            offsets[k] = offsets.get(k, 0) + v
        for k, v in r["falseAlarmsByKind"].items():
            fa[k] = fa.get(k, 0) + v
        for k, v in r["distractorKinds"].items():
            acc = kinds.setdefault(k, dict.fromkeys(v, 0))
            for kk, vv in v.items():
                acc[kk] += vv
    total["offsets"] = dict(sorted(offsets.items(), key=lambda kv: int(kv[0])))
    total["falseAlarmsByKind"] = fa
    total["distractorKinds"] = kinds
    return finish(total)


def score(pairs, tol=1, margin=3):
    """pairs: (truth dict, cuts, gradual) per video. Returns overall and per video results."""
    rows = [finish(score_video(t, c, g, tol, margin)) for t, c, g in pairs]
    return {"tolerance": tol, "margin": margin, "overall": aggregate(rows), "videos": rows}


def fmt(x):
    return "-" if x is None else f"{x:.3f}"


def report_text(res):
    out = []
    head = (f"{'video':<28} {'cuts':>5} {'found':>5} {'fp':>4} {'fn':>4} {'P':>6} {'R':>6} {'F1':>6}"
            f"  {'gradual':>7} {'span':>6} {'any':>6} {'gr.FA':>5}")
    out.append(head)
    for r in res["videos"] + [res["overall"]]:
        out.append(f"{str(r['video']):<28} {r['truthCuts']:>5} {r['tp']:>5} {r['fp']:>4} {r['fn']:>4} "
                   f"{fmt(r['precision']):>6} {fmt(r['recall']):>6} {fmt(r['f1']):>6}  "
                   f"{r['gradualTruths']:>7} {fmt(r['gradualRecallSpan']):>6} {fmt(r['gradualRecallAny']):>6} "
                   f"{r['gradualFalseAlarms']:>5}")
    o = res["overall"]
    out.append("")
    out.append(f"cut offsets (reported - truth): {o['offsets'] or '-'}; "
               f"cuts reported as gradual: {o['cutsReportedAsGradual']}")
    out.append("")
    out.append(f"{'distractor kind':<22} {'instances':>9} {'with FA':>7} {'FAs':>4} {'cuts inside found':>18}")
    kinds = o["distractorKinds"]
    for k in sorted(set(kinds) | set(o["falseAlarmsByKind"])):
        v = kinds.get(k)
        fa = o["falseAlarmsByKind"].get(k, 0)
        if v:
            inside = f"{v['cutsInsideFound']}/{v['cutsInside']}" if v["cutsInside"] else "-"
            out.append(f"{k:<22} {v['instances']:>9} {v['instancesWithFalseAlarm']:>7} {fa:>4} {inside:>18}")
        else:
            out.append(f"{k:<22} {'-':>9} {'-':>7} {fa:>4} {'-':>18}")
    return "\n".join(out)


def load_pair(truth_path, det_path):
    with open(truth_path) as f:
        truth = json.load(f)
    with open(det_path) as f:
        try:
            cuts, gradual = detections_from_json(json.load(f))
        except (DetectionsError, KeyError, TypeError, ValueError) as e:
            raise DetectionsError(f"{det_path}: {e}") from None
    return truth, cuts, gradual


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--truth", nargs="+", required=True, metavar="T.truth.json")
    ap.add_argument("--detections", nargs="+", required=True, metavar="D.json")
    ap.add_argument("--json", action="store_true", help="print machine-readable results")
    ap.add_argument("--tolerance", type=int, default=1, help="frames a cut may be off (default 1)")
    ap.add_argument("--margin", type=int, default=3, help="frames around a distractor's span (default 3)")
    args = ap.parse_args(argv)
    if len(args.truth) != len(args.detections):
        ap.error(f"{len(args.truth)} truth files but {len(args.detections)} detections files")
    try:
        pairs = [load_pair(t, d) for t, d in zip(args.truth, args.detections)]
    except (OSError, ValueError) as e:
        print(f"score.py: {e}", file=sys.stderr)
        return 2
    res = score(pairs, args.tolerance, args.margin)
    print(json.dumps(res, indent=1) if args.json else report_text(res))
    return 0


if __name__ == "__main__":
    sys.exit(main())
