#!/usr/bin/python3
"""The generator's plans: every video holds what it promises, and its truth is consistent.

Plans only (no rendering); skipped where the photographs are not installed.
"""

import os
import unittest
from collections import Counter

try:
    import generate as g
except ImportError:  # the generator's own modules (OpenCV, NumPy) come with the bench set
    g = None

HAVE_PHOTOS = g is not None and all(os.path.exists(p) for p in g.PHOTOS.values())


@unittest.skipUnless(HAVE_PHOTOS, "the generator's modules or photographs are not installed "
                     "(scripts/install-deps.sh bench)")
class Plans(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.plans = {s.name: (s, g.build_plan(s)) for s in g.FULL + g.QUICK}

    def test_every_asked_transition_and_distractor_is_there(self):
        for name, (video_def, plan) in self.plans.items():
            with self.subTest(name):
                self.assertEqual(Counter(d["kind"] for d in plan["distractors"]), Counter(video_def.events))
                self.assertEqual(Counter(t["kind"] for t in plan["gradual"]), Counter(video_def.gradual))

    def test_boundaries_are_ordered_and_at_least_a_second_apart(self):
        for name, (video_def, plan) in self.plans.items():
            with self.subTest(name):
                fps = video_def.rate[0] / video_def.rate[1]
                spans = sorted([(c, c) for c in plan["cuts"]] + [(t["start"], t["end"]) for t in plan["gradual"]])
                self.assertGreater(spans[0][0], 0)
                self.assertLess(spans[-1][1], plan["frame_count"])
                for (_, a1), (b0, _) in zip(spans, spans[1:]):
                    self.assertGreaterEqual(b0 - a1, round(fps) - 1)

    def test_distractors_keep_clear_of_true_boundaries(self):
        for name, (video_def, plan) in self.plans.items():
            with self.subTest(name):
                fps = video_def.rate[0] / video_def.rate[1]
                gap = round(0.5 * fps)
                spans = [(c, c) for c in plan["cuts"]] + [(t["start"], t["end"]) for t in plan["gradual"]]
                for d in plan["distractors"]:
                    if d["kind"] in g.CUT_PROPERTIES:
                        self.assertIn(d["start"], plan["cuts"])
                    elif d["kind"] in g.SHOT_EVENTS:
                        near = [s for s in spans if s[0] <= d["end"] + gap and d["start"] - gap <= s[1]]
                        self.assertEqual(near, [], f"{d} is next to a boundary")

    def test_same_seed_same_truth(self):
        video_def, plan = self.plans["quick-cuts-360p25"]
        again = g.build_plan(video_def)
        self.assertEqual(g.truth_of(plan, "x"), g.truth_of(again, "x"))


if __name__ == "__main__":
    unittest.main()
