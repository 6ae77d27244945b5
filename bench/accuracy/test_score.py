#!/usr/bin/python3
"""The scorer's matching rules on small truth/detection pairs.

  /usr/bin/python3 -m unittest discover -s bench/accuracy -p 'test_*.py'
"""

import io
import json
import os
import tempfile
import unittest
from contextlib import redirect_stdout

import score


def truth(cuts=(), gradual=(), distractors=(), frames=1000):
    return {"video": "v.mp4", "frameCount": frames, "cuts": list(cuts),
            "gradual": [{"kind": k, "start": a, "end": b} for k, a, b in gradual],
            "distractors": [{"kind": k, "start": a, "end": b} for k, a, b in distractors]}


class HardCuts(unittest.TestCase):
    # (name, truth cuts, reported cuts, tp, fp, fn, offsets)
    CASES = [
        ("exact", [10, 50], [10, 50], 2, 0, 0, {"0": 2}),
        ("one frame off either way", [10, 50], [11, 49], 2, 0, 0, {"-1": 1, "1": 1}),
        ("two frames off is a miss and a false alarm", [10], [12], 0, 1, 1, {}),
        ("one-to-one: the closest of three wins", [10], [9, 10, 11], 1, 2, 0, {"0": 1}),
        ("most pairs beats nearest first", [11, 12], [10, 11], 2, 0, 0, {"-1": 2}),
        ("frame 0 is never a boundary", [10], [0, 10], 1, 0, 0, {"0": 1}),
        ("past the end is dropped", [10], [10, 1000], 1, 0, 0, {"0": 1}),
        ("duplicates count once", [10], [10, 10], 1, 0, 0, {"0": 1}),
        ("nothing reported", [10, 50], [], 0, 0, 2, {}),
    ]

    def test_table(self):
        for name, t, r, tp, fp, fn, offsets in self.CASES:
            with self.subTest(name):
                row = score.score_video(truth(t), r, [])
                self.assertEqual((row["tp"], row["fp"], row["fn"]), (tp, fp, fn))
                self.assertEqual(row["offsets"], offsets)

    def test_rates(self):
        row = score.finish(score.score_video(truth([10, 50, 90, 130]), [10, 50, 90, 300], []))
        self.assertAlmostEqual(row["precision"], 0.75)
        self.assertAlmostEqual(row["recall"], 0.75)
        self.assertAlmostEqual(row["f1"], 0.75)
        empty = score.finish(score.score_video(truth([]), [], []))
        self.assertEqual((empty["precision"], empty["recall"], empty["f1"]), (None, None, 1.0))
        silent = score.finish(score.score_video(truth([10]), [], []))
        self.assertEqual((silent["precision"], silent["recall"], silent["f1"]), (None, 0.0, 0.0))


class Gradual(unittest.TestCase):
    DISSOLVE = [("dissolve", 100, 130)]
    # (name, reported cuts, reported spans, by span, by cut, cut fp, gradual FA, within-gradual FAs)
    CASES = [
        ("a span over it", [], [(105, 125)], 1, 0, 0, 0, 0),
        ("a span touching it within the tolerance", [], [(131, 140)], 1, 0, 0, 0, 0),
        ("a cut inside it is its boundary, no false alarm", [115], [], 0, 1, 0, 0, 0),
        ("a cut one frame before it", [99], [], 0, 1, 0, 0, 0),
        ("a second cut inside is a false alarm", [110, 120], [], 0, 1, 1, 0, 1),
        ("a span and a cut: the span counts, the cut is extra", [115], [(100, 130)], 1, 0, 1, 0, 1),
        ("two spans: the second is extra", [], [(100, 110), (120, 130)], 1, 0, 0, 1, 1),
        ("a span elsewhere is a gradual false alarm", [], [(200, 210)], 0, 0, 0, 1, 0),
        ("missed", [300], [], 0, 0, 1, 0, 0),
    ]

    def test_table(self):
        for name, cuts, spans, by_span, by_cut, fp, gfa, within in self.CASES:
            with self.subTest(name):
                row = score.finish(score.score_video(truth([], self.DISSOLVE), cuts, spans))
                self.assertEqual((row["gradualFoundBySpan"], row["gradualFoundByCut"]), (by_span, by_cut))
                self.assertEqual((row["fp"], row["gradualFalseAlarms"]), (fp, gfa))
                self.assertEqual(row["falseAlarmsByKind"].get(score.WITHIN_GRADUAL, 0), within)

    def test_recall_span_and_any(self):
        t = truth([], [("dissolve", 100, 130), ("fade-black", 300, 330), ("fade-white", 500, 520)])
        row = score.finish(score.score_video(t, [315], [(100, 130)]))
        self.assertAlmostEqual(row["gradualRecallSpan"], 1 / 3)
        self.assertAlmostEqual(row["gradualRecallAny"], 2 / 3)
        self.assertEqual([g["found"] for g in row["gradual"]], ["span", "cut", None])

    def test_cut_reported_as_span(self):
        row = score.score_video(truth([50]), [], [(49, 50)])
        self.assertEqual((row["tp"], row["fn"], row["cutsReportedAsGradual"], row["gradualFalseAlarms"]),
                         (0, 1, 1, 0))


class Distractors(unittest.TestCase):
    def test_attribution(self):
        t = truth([200, 400], distractors=[("flash", 40, 40), ("caption", 30, 90), ("whip-pan", 300, 310),
                                           ("similar-histograms", 400, 400), ("letterbox", 200, 500)])
        row = score.score_video(t, [42, 46, 95, 313, 400], [(600, 610)], margin=3)
        fa = row["falseAlarmsByKind"]
        # 42: flash and caption; 46: caption; 95: none; 313: whip pan and letterbox; span: none
        self.assertEqual(fa, {"flash": 1, "caption": 2, "whip-pan": 1, "letterbox": 1, score.NO_DISTRACTOR: 2})
        kinds = row["distractorKinds"]
        self.assertEqual(kinds["flash"]["instancesWithFalseAlarm"], 1)
        self.assertEqual(kinds["similar-histograms"]["cutsInside"], 1)
        self.assertEqual(kinds["similar-histograms"]["cutsInsideFound"], 1)
        # the cut into the letterboxed segment is not inside it; the one between its shots is
        self.assertEqual((kinds["letterbox"]["cutsInside"], kinds["letterbox"]["cutsInsideFound"]), (1, 1))


class Aggregate(unittest.TestCase):
    def test_micro_average_and_per_video(self):
        res = score.score([(truth([10, 50]), [10, 50], []), (truth([10, 50]), [10, 80], [])])
        o = res["overall"]
        self.assertEqual((o["tp"], o["fp"], o["fn"]), (3, 1, 1))
        self.assertAlmostEqual(o["f1"], 0.75)
        self.assertEqual([v["f1"] for v in res["videos"]], [1.0, 0.5])


class Formats(unittest.TestCase):
    def test_rylscene_scenes(self):
        # The histogram detector's scenes: cuts only.
        doc = {"scenes": [{"firstFrame": 0}, {"firstFrame": 56}, {"firstFrame": 172}]}
        self.assertEqual(score.detections_from_json(doc), ([0, 56, 172], []))
        # The structure detector's: a gradual scene gives its span; the first
        # scene's fade-in is the range start, no boundary.
        span = lambda f0, f1: {"firstFrame": f0, "lastFrame": f1, "frames": f1 - f0 + 1}
        doc = {"scenes": [{"firstFrame": 0, "transition": "fade-in", "transitionSpan": span(0, 12)},
                          {"firstFrame": 56, "transition": "cut", "transitionSpan": None},
                          {"firstFrame": 290, "transition": "dissolve", "transitionSpan": span(290, 310)},
                          {"firstFrame": 400, "transition": "fade-through-black",
                           "transitionSpan": span(400, 420)}]}
        self.assertEqual(score.detections_from_json(doc), ([0, 56], [(290, 310), (400, 420)]))

    def test_plain_and_errors(self):
        self.assertEqual(score.detections_from_json({"cuts": [5]}), ([5], []))
        for bad in ([1, 2], {"gradual": []}, {"cuts": [], "gradual": [[1, 2, 3]]}):
            with self.assertRaises(score.DetectionsError):
                score.detections_from_json(bad)

    def test_command_line_json(self):
        with tempfile.TemporaryDirectory() as d:
            paths = []
            for i, (t, det) in enumerate([(truth([10, 50]), {"cuts": [10, 51]}),
                                          (truth([20], [("dissolve", 60, 80)]), {"cuts": [20], "gradual": [[62, 75]]})]):
                tp, dp = os.path.join(d, f"{i}.truth.json"), os.path.join(d, f"{i}.json")
                for p, obj in ((tp, t), (dp, det)):
                    with open(p, "w") as f:
                        json.dump(obj, f)
                paths.append((tp, dp))
            out = io.StringIO()
            with redirect_stdout(out):
                rc = score.main(["--truth"] + [p[0] for p in paths] + ["--detections"] + [p[1] for p in paths]
                                + ["--json"])
            self.assertEqual(rc, 0)
            res = json.loads(out.getvalue())
            self.assertEqual(res["overall"]["f1"], 1.0)
            self.assertEqual(res["overall"]["gradualRecallSpan"], 1.0)
            self.assertEqual(len(res["videos"]), 2)


if __name__ == "__main__":
    unittest.main()
