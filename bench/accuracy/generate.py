#!/usr/bin/python3
"""Renders the accuracy benchmark's videos, each with its ground truth.

  /usr/bin/python3 bench/accuracy/generate.py --out DIR [--quick] [--only NAME...]

Every video is cut from real photographs (Debian's python3-skimage,
mate-backgrounds and lomiri-wallpapers-20.04) seen through a moving virtual
camera, with hard cuts, dissolves, fades and distractors that are no
boundaries. Writes DIR/NAME.mp4 (H.264 through ffmpeg, fed raw frames on a
pipe) and DIR/NAME.truth.json. The plan of a video is drawn from a fixed seed,
so the same command gives the same truth and, with the same ffmpeg and
OpenCV, the same file. README.md beside this file describes the formats.
"""

import argparse
import hashlib
import json
import math
import multiprocessing
import os
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

import cv2
import numpy as np
from PIL import Image

SKIMAGE = "/usr/lib/python3/dist-packages/skimage/data/"
MATE = "/usr/share/backgrounds/mate/nature/"
LOMIRI = "/usr/share/backgrounds/"

# Real photographs only (no drawings, renders or test charts).
PHOTOS = {
    "aqua": MATE + "Aqua.jpg",
    "blinds": MATE + "Blinds.jpg",
    "dune": MATE + "Dune.jpg",
    "freshflower": MATE + "FreshFlower.jpg",
    "garden": MATE + "Garden.jpg",
    "greenmeadow": MATE + "GreenMeadow.jpg",
    "ladybird": MATE + "LadyBird.jpg",
    "raindrops": MATE + "RainDrops.jpg",
    "storm": MATE + "Storm.jpg",
    "twowings": MATE + "TwoWings.jpg",
    "wood": MATE + "Wood.jpg",
    "yellowflower": MATE + "YellowFlower.jpg",
    "kleiber": LOMIRI + "Kleiber_by_Lukas_Baubkus.jpg",
    "infinitesea": LOMIRI + "Infinite-Sea_by_Aury88.jpg",
    "astronaut": SKIMAGE + "astronaut.png",
    "camera": SKIMAGE + "camera.png",
    "chelsea": SKIMAGE + "chelsea.png",
    "coffee": SKIMAGE + "coffee.png",
    "motorcycle": SKIMAGE + "motorcycle_left.png",
    "rocket": SKIMAGE + "rocket.jpg",
    "hubble": SKIMAGE + "hubble_deep_field.jpg",
}
# Mostly black night skies: a whip pan over them shows nothing to blur.
NIGHT = {"infinitesea", "rocket", "hubble"}

MAX_UPSCALE = 1.6  # output pixels per photo pixel; softer than that looks broken
REFRAME = 1.9  # crop width ratio between two framings of one photo across a cut
WHIP_ROOM = 2.0  # photo width over crop width for a whip pan: it travels 0.8 to 1 crop widths
SHUTTER = 0.5  # 180 degree shutter: motion blur over half the frame interval


@dataclass
class VideoDef:
    name: str
    width: int
    height: int
    rate: tuple
    seconds: float
    seed: int
    events: dict  # distractor kind -> count
    gradual: dict  # transition kind -> count
    median_shot: float = 3.0
    crf: int = 20


FULL = [
    VideoDef("nature-1080p24", 1920, 1080, (24, 1), 75, 101,
         {"whip-pan": 2, "shake": 1, "crossing-object": 1, "flash": 1,
          "same-photo-reframe": 2, "similar-histograms": 1},
         {"dissolve": 3, "fade-black": 1}, median_shot=3.6),
    VideoDef("news-720p2997", 1280, 720, (30000, 1001), 70, 202,
         {"caption": 3, "flash": 4, "same-photo-reframe": 2, "letterbox": 1, "light-switch": 1},
         {"dissolve": 1, "fade-white": 1}),
    VideoDef("drama-720p25", 1280, 720, (25, 1), 80, 303,
         {"light-switch": 2, "dark-low-contrast": 2, "crossing-object": 2, "shake": 1,
          "similar-histograms": 1, "same-photo-reframe": 1},
         {"fade-out-in": 1, "dissolve": 2}, median_shot=3.4),
    VideoDef("sports-1080p2997", 1920, 1080, (30000, 1001), 50, 404,
         {"whip-pan": 3, "shake": 2, "flash": 2, "crossing-object": 1, "caption": 1},
         {"dissolve": 1, "fade-white": 1}, median_shot=2.6),
    VideoDef("web-360p30", 640, 360, (30, 1), 60, 505,
         {"heavy-compression": 2, "similar-histograms": 2, "caption": 1, "flash": 1,
          "dark-low-contrast": 1},
         {"dissolve": 1, "fade-black": 1}, crf=26),
    VideoDef("music-720p30", 1280, 720, (30, 1), 45, 606,
         {"flash": 4, "whip-pan": 1, "shake": 1, "same-photo-reframe": 1, "light-switch": 1},
         {"fade-white": 2, "dissolve": 2}, median_shot=2.0),
    VideoDef("archive-360p25", 640, 360, (25, 1), 55, 707,
         {"letterbox": 2, "heavy-compression": 1, "dark-low-contrast": 1, "same-photo-reframe": 1,
          "similar-histograms": 1, "light-switch": 1, "shake": 1},
         {"dissolve": 3, "fade-out-in": 1}, median_shot=3.5),
    VideoDef("travel-720p24", 1280, 720, (24, 1), 60, 808,
         {"whip-pan": 2, "crossing-object": 1, "caption": 1, "light-switch": 1,
          "same-photo-reframe": 1, "similar-histograms": 1, "flash": 1},
         {"dissolve": 3, "fade-black": 2}, median_shot=3.2),
]

QUICK = [
    VideoDef("quick-cuts-360p25", 640, 360, (25, 1), 14, 11,
         {"flash": 1, "same-photo-reframe": 1, "caption": 1},
         {"dissolve": 1}, median_shot=2.2),
    VideoDef("quick-fades-360p2997", 640, 360, (30000, 1001), 16, 12,
         {"light-switch": 1, "whip-pan": 1},
         {"fade-black": 1, "fade-white": 1, "dissolve": 1}, median_shot=2.4),
    VideoDef("quick-hard-360p30", 640, 360, (30, 1), 16, 13,
         {"similar-histograms": 1, "crossing-object": 1, "shake": 1, "dark-low-contrast": 1},
         {}, median_shot=2.4),
]

SEGMENT_LOOKS = ("letterbox", "dark-low-contrast", "heavy-compression")
CUT_PROPERTIES = ("similar-histograms", "same-photo-reframe")
SHOT_EVENTS = ("flash", "whip-pan", "light-switch", "shake", "crossing-object", "caption")


def generator_id():
    with open(os.path.abspath(__file__), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:12]


# ---------------------------------------------------------------------------
# Photographs


_photo_cache = {}


def photo(name, scale=1.0):
    """The photo as RGB uint8, resized by `scale` (area filter when shrinking)."""
    key = (name, round(scale, 4))
    if key in _photo_cache:
        return _photo_cache[key]
    if (name, 1.0) not in _photo_cache:
        try:
            with Image.open(PHOTOS[name]) as im:
                _photo_cache[(name, 1.0)] = np.ascontiguousarray(np.asarray(im.convert("RGB")))
        except OSError as e:
            sys.exit(f"generate.py: cannot read {PHOTOS[name]}: {e} (the bench packages install it: "
                     "scripts/install-deps.sh bench)")
    img = _photo_cache[(name, 1.0)]
    if key[1] != 1.0:
        h, w = img.shape[:2]
        img = cv2.resize(img, (max(1, round(w * scale)), max(1, round(h * scale))),
                         interpolation=cv2.INTER_AREA if scale < 1 else cv2.INTER_CUBIC)
    if len(_photo_cache) > 24:  # keep a worker's memory bounded
        for k in [k for k in _photo_cache if k[1] != 1.0][:8]:
            del _photo_cache[k]
    _photo_cache[key] = img
    return img


_sizes = {}


def photo_size(name):
    if name not in _sizes:
        try:
            with Image.open(PHOTOS[name]) as im:  # reads the header only
                _sizes[name] = im.size
        except OSError as e:
            sys.exit(f"generate.py: cannot read {PHOTOS[name]}: {e} (the bench packages install it: "
                     "scripts/install-deps.sh bench)")
    return _sizes[name]


# ---------------------------------------------------------------------------
# Plan: shots, transitions and events, all drawn from the video's seed


def smooth(x):
    x = min(1.0, max(0.0, x))
    return x * x * (3 - 2 * x)


def sines(rng, count, freq_lo, freq_hi):
    """Parameters of a sum of sinusoids: a smooth, deterministic wobble."""
    return [(float(rng.uniform(freq_lo, freq_hi)), float(rng.uniform(0, 2 * math.pi)),
             float(rng.uniform(0.5, 1.0))) for _ in range(count)]


def wobble(params, t):
    total = sum(a for _, _, a in params) or 1.0
    return sum(a * math.sin(2 * math.pi * f * t + p) for f, p, a in params) / total


@dataclass
class Shot:
    index: int
    photo: str
    first: int = 0  # first frame that shows this shot (also in a transition)
    last: int = 0  # last frame that shows it
    clean: tuple = (0, 0)  # frames that show it alone
    camera: dict = field(default_factory=dict)
    looks: list = field(default_factory=list)  # segment looks: letterbox, dark, compression
    events: list = field(default_factory=list)  # dicts with "kind", "start", "end", params
    lut: list = None  # per-channel 256-entry tone curve (near-equal histograms)
    noise: float = 2.0
    tone: tuple = None  # black level, white level, gamma of a dark low-contrast shot


def framing_limits(video_def, name, upscale):
    """Smallest and largest crop width (photo pixels) for a 16:9-ish output crop."""
    pw, ph = photo_size(name)
    aspect = video_def.height / video_def.width
    hi = min(pw, ph / aspect) * 0.96
    lo = video_def.width / upscale
    return lo, hi


def eligible(video_def, name, upscale=MAX_UPSCALE, room=1.0):
    lo, hi = framing_limits(video_def, name, upscale)
    return hi / room >= lo


def place_center(rng, video_def, name, cw, margin):
    """A crop center keeping the crop, plus a margin for drift or shake, in the photo."""
    pw, ph = photo_size(name)
    ch = cw * video_def.height / video_def.width
    x_lo, x_hi = cw / 2 + margin * cw, pw - cw / 2 - margin * cw
    y_lo, y_hi = ch / 2 + margin * cw, ph - ch / 2 - margin * cw
    cx = rng.uniform(x_lo, x_hi) if x_hi > x_lo else pw / 2
    cy = rng.uniform(y_lo, y_hi) if y_hi > y_lo else ph / 2
    return float(cx), float(cy)


def clamp_center(video_def, name, cw, cx, cy, margin):
    pw, ph = photo_size(name)
    ch = cw * video_def.height / video_def.width
    m = margin * cw
    cx = min(max(cx, cw / 2 + m), pw - cw / 2 - m) if pw - cw > 2 * m else pw / 2
    cy = min(max(cy, ch / 2 + m), ph - ch / 2 - m) if ph - ch > 2 * m else ph / 2
    return float(cx), float(cy)


def make_camera(rng, video_def, name, seconds, kind=None, margin=0.015, cw_range=None):
    lo, hi = cw_range or framing_limits(video_def, name, MAX_UPSCALE)
    lo = max(lo, hi * 0.3)
    cw0 = float(math.exp(rng.uniform(math.log(lo), math.log(hi)))) if hi > lo else hi
    kind = kind or str(rng.choice(["static", "pan", "zoom", "track"], p=[0.3, 0.35, 0.2, 0.15]))
    cw1 = cw0
    if kind == "zoom":
        r = float(rng.uniform(0.72, 0.9)) if rng.random() < 0.6 else float(rng.uniform(1.1, 1.3))
        cw1 = min(max(cw0 * r, lo), hi)
    big = max(cw0, cw1)
    cx0, cy0 = place_center(rng, video_def, name, big, margin)
    cx1, cy1 = cx0, cy0
    if kind in ("pan", "track"):
        speed = rng.uniform(0.03, 0.1) if kind == "pan" else rng.uniform(0.15, 0.32)
        ang = rng.normal(0, 0.35) + (math.pi if rng.random() < 0.5 else 0)
        if rng.random() < 0.2:
            ang += math.pi / 2  # a tilt
        d = speed * big * seconds
        cx1, cy1 = clamp_center(video_def, name, big, cx0 + d * math.cos(ang), cy0 + d * math.sin(ang),
                                margin)
    elif kind == "zoom":
        cx1, cy1 = clamp_center(video_def, name, big, cx0 + rng.normal(0, 0.05) * big,
                                cy0 + rng.normal(0, 0.05) * big, margin)
    return {
        "kind": kind, "c0": (cx0, cy0), "c1": (cx1, cy1), "cw0": cw0, "cw1": cw1,
        "ease": kind != "track",
        # handheld drift of every shot, in output pixels, and a tiny roll
        "drift": sines(rng, 3, 0.2, 1.2), "drift_y": sines(rng, 3, 0.2, 1.2),
        "drift_r": sines(rng, 2, 0.1, 0.6),
        "drift_amp": float(rng.uniform(0.0008, 0.003)) * video_def.width,
        "roll_amp": float(rng.uniform(0.0, 0.0015)),
    }


def pick_photo(rng, video_def, avoid, upscale=MAX_UPSCALE, room=1.0, exclude=()):
    names = [n for n in PHOTOS if eligible(video_def, n, upscale, room) and n not in avoid and n not in exclude]
    if not names:  # few photos are large enough: repeat one, never the one just shown
        names = [n for n in PHOTOS if eligible(video_def, n, upscale, room) and n not in avoid[-1:]
                 and n not in exclude]
    if not names:
        raise SystemExit(f"{video_def.name}: no photo is large enough for this shot")
    return str(rng.choice(names))


def event_length(rng, video_def, kind):
    """Frames an in-shot event needs (its span, plus settling room where it matters)."""
    fps = video_def.rate[0] / video_def.rate[1]
    if kind == "flash":
        return 10
    if kind == "whip-pan":
        return round(fps * rng.uniform(0.22, 0.4))
    if kind == "light-switch":
        return 4
    if kind == "shake":
        return round(fps * rng.uniform(1.5, 3.0))
    if kind == "crossing-object":
        return round(fps * rng.uniform(0.5, 1.4))
    if kind == "caption":
        return round(fps * rng.uniform(2.0, 3.5))
    raise ValueError(kind)


def assign_boundaries(rng, video_def, n):
    """Kinds of the n - 1 boundaries, looks and events of the n shots; None when they do not fit."""
    # Gradual transitions on spread boundaries; the rest are cuts.
    bounds = ["cut"] * (n - 1)
    free = list(range(n - 1))
    rng.shuffle(free)
    for k in [k for k, c in sorted(video_def.gradual.items()) for _ in range(c)]:
        b = next((b for b in free if all(abs(b - o) > 1 for o, kk in enumerate(bounds) if kk != "cut")), None)
        if b is None:
            return None
        bounds[b] = k
        free.remove(b)

    # Segment looks on runs of shots bounded by cuts; cut properties on cuts.
    look_of = [None] * n
    for k in [k for k in SEGMENT_LOOKS for _ in range(video_def.events.get(k, 0))]:
        run = int(rng.integers(2, 4))  # cuts between two shots of the look are the hard part
        starts = [i for i in range(1, n - run) if all(look_of[j] is None for j in range(i - 1, i + run + 1))
                  and bounds[i - 1] == "cut" and bounds[i + run - 1] == "cut"]
        if not starts:
            return None
        i = int(rng.choice(starts))
        for j in range(i, i + run):
            look_of[j] = k
    cut_prop = [None] * (n - 1)
    for k in [k for k in CUT_PROPERTIES for _ in range(video_def.events.get(k, 0))]:
        cands = [b for b in range(n - 1) if bounds[b] == "cut" and cut_prop[b] is None
                 and look_of[b] is None and look_of[b + 1] is None
                 and (b == 0 or cut_prop[b - 1] is None) and (b + 1 >= n - 1 or cut_prop[b + 1] is None)]
        if not cands:
            return None
        cut_prop[int(rng.choice(cands))] = k

    # In-shot events on shots of plain look, one or two per shot; a whip pan or shake
    # stays away from the shots of a cut property, whose framing they would spoil.
    events_of = [[] for _ in range(n)]
    for k in [k for k in SHOT_EVENTS for _ in range(video_def.events.get(k, 0))]:
        cands = [i for i in range(n) if look_of[i] is None and len(events_of[i]) < 2
                 and not (k in ("whip-pan", "shake") and ((i > 0 and cut_prop[i - 1]) or (i < n - 1 and cut_prop[i])))
                 and not (k in ("whip-pan", "shake") and any(e in ("whip-pan", "shake") for e in events_of[i]))]
        if not cands:
            return None
        cands.sort(key=lambda i: len(events_of[i]))
        fewest = [i for i in cands if len(events_of[i]) == len(events_of[cands[0]])]
        events_of[int(rng.choice(fewest))].append(k)
    return bounds, look_of, cut_prop, events_of


def build_plan(video_def):
    rng = np.random.default_rng(video_def.seed)
    fps = video_def.rate[0] / video_def.rate[1]
    sec = lambda s: max(1, round(s * fps))  # noqa: E731
    margin = sec(0.6)  # between an event and the edges of its shot's clean part

    # Shot lengths: log-normal around the median, 1 to 8 s.
    clean = []
    while sum(clean) < video_def.seconds * fps * 0.93:
        s = float(np.clip(rng.lognormal(math.log(video_def.median_shot), 0.55), 1.0, 8.0))
        clean.append(sec(s))
    while True:
        assigned = assign_boundaries(rng, video_def, len(clean))
        if assigned:
            break
        # Not enough shots for every transition and distractor: one more shot, same seed.
        clean.append(sec(float(np.clip(rng.lognormal(math.log(video_def.median_shot), 0.55), 1.0, 8.0))))
    n = len(clean)
    bounds, look_of, cut_prop, events_of = assigned

    # Lengths of events; a shot holding events is made long enough for them.
    lengths = [[event_length(rng, video_def, k) for k in ev] for ev in events_of]
    for i in range(n):
        need = sum(lengths[i]) + margin * (len(lengths[i]) + 1) + (sec(1.0) if "light-switch" in events_of[i] else 0)
        clean[i] = max(clean[i], need)

    # Transition lengths.
    trans = []
    for b in bounds:
        if b == "cut":
            trans.append((0, 0, 0))
        elif b == "dissolve":
            trans.append((sec(rng.uniform(0.5, 2.0)), 0, 0))
        elif b == "fade-black":
            trans.append((sec(rng.uniform(0.25, 0.7)), int(rng.integers(0, 3)), sec(rng.uniform(0.25, 0.7))))
        elif b == "fade-white":
            trans.append((sec(rng.uniform(0.2, 0.5)), int(rng.integers(0, 2)), sec(rng.uniform(0.25, 0.6))))
        elif b == "fade-out-in":
            trans.append((sec(rng.uniform(0.5, 1.0)), sec(rng.uniform(0.3, 1.0)), sec(rng.uniform(0.5, 1.0))))

    # Lay out the timeline.
    shots = []
    cuts, gradual = [], []
    cursor = 0  # first frame of the current shot's clean part
    first = 0
    for i in range(n):
        s = Shot(i, "", first=first)
        s.clean = (cursor, cursor + clean[i] - 1)
        shots.append(s)
        end_clean = cursor + clean[i]
        if i == n - 1:
            s.last = end_clean - 1
            break
        kind = bounds[i]
        if kind == "cut":
            s.last = end_clean - 1
            cuts.append(end_clean)
            first = cursor = end_clean
        elif kind == "dissolve":
            d = trans[i][0]
            s.last = end_clean + d - 1
            gradual.append({"kind": kind, "start": end_clean, "end": end_clean + d - 1})
            first = end_clean
            cursor = end_clean + d
        else:
            fo, hold, fi = trans[i]
            s.last = end_clean + fo - 1
            gradual.append({"kind": kind, "start": end_clean, "end": end_clean + fo + hold + fi - 1,
                            "out": fo, "hold": hold, "in": fi})
            first = end_clean + fo + hold
            cursor = end_clean + fo + hold + fi
    frame_count = shots[-1].last + 1

    # Photos and cameras.
    distractors = []
    recent = []
    for i, s in enumerate(shots):
        seconds = (s.last - s.first + 1) / fps
        prop_in = cut_prop[i - 1] if i > 0 else None
        whip = "whip-pan" in events_of[i]
        shaky = "shake" in events_of[i]
        cam_margin = 0.06 if shaky else 0.015
        if prop_in == "same-photo-reframe":
            prev = shots[i - 1]
            s.photo = prev.photo
            lo, hi = framing_limits(video_def, s.photo, MAX_UPSCALE)
            pc = prev.camera
            pcw = pc["cw1"]
            # A new set-up on the same photo: much tighter or much wider (the shot before
            # was framed to leave room for it).
            rng_cw = (lo, pcw / REFRAME) if pcw / REFRAME >= lo else (pcw * REFRAME, hi)
            cam = make_camera(rng, video_def, s.photo, seconds, kind=str(rng.choice(["static", "pan"])),
                              margin=cam_margin, cw_range=rng_cw)
            s.camera = cam
            distractors.append({"kind": prop_in, "start": s.first, "end": s.first})
        else:
            # A whip pan needs a wide, textured photo to travel over; a reframe after this
            # shot needs room for a much tighter or wider framing.
            reframe_next = i < n - 1 and cut_prop[i] == "same-photo-reframe"
            room = WHIP_ROOM if whip else REFRAME if reframe_next else 1.0
            s.photo = pick_photo(rng, video_def, recent[-4:], MAX_UPSCALE, room,
                                 exclude=NIGHT if whip else ())
            if reframe_next:
                lo, hi = framing_limits(video_def, s.photo, MAX_UPSCALE)
                wide = bool(rng.random() < 0.6)
                s.camera = make_camera(rng, video_def, s.photo, seconds, kind=str(rng.choice(["static", "pan"])),
                                       margin=cam_margin,
                                       cw_range=(lo * REFRAME, hi) if wide else (lo, hi / REFRAME))
            elif whip:
                lo, hi = framing_limits(video_def, s.photo, MAX_UPSCALE)
                s.camera = make_camera(rng, video_def, s.photo, seconds, kind="static", margin=cam_margin,
                                       cw_range=(lo, min(hi, photo_size(s.photo)[0] / WHIP_ROOM)))
            else:
                s.camera = make_camera(rng, video_def, s.photo, seconds,
                                       kind="static" if prop_in else None, margin=cam_margin)
            if prop_in == "similar-histograms":
                s.lut = "match-previous"
                distractors.append({"kind": prop_in, "start": s.first, "end": s.first})
        recent.append(s.photo)
        s.noise = float(rng.uniform(1.4, 2.4))
        if look_of[i]:
            s.looks.append(look_of[i])
        if look_of[i] == "dark-low-contrast":
            s.noise = float(rng.uniform(1.8, 2.8))
            s.tone = (float(rng.uniform(5, 12)), float(rng.uniform(38, 62)), float(rng.uniform(1.1, 1.5)))

        # Events in the clean part, in order, evenly spread with margins.
        kinds = events_of[i]
        order = list(range(len(kinds)))
        rng.shuffle(order)
        if "light-switch" in kinds:  # the switch goes in the middle so both states last
            order.sort(key=lambda j: kinds[j] != "light-switch")
        room_total = (s.clean[1] - s.clean[0] + 1) - sum(lengths[i]) - margin * (len(kinds) + 1)
        pos = s.clean[0] + margin + int(rng.integers(0, max(1, room_total // max(1, len(kinds)) + 1)))
        for j in order:
            k, ln = kinds[j], lengths[i][j]
            if k == "light-switch" and len(kinds) == 1:
                pos = s.clean[0] + (s.clean[1] - s.clean[0]) // 2 - 2
            ev = make_event(rng, video_def, s, k, pos, ln)
            s.events.append(ev)
            distractors.append({"kind": k, "start": ev["start"], "end": ev["end"]})
            pos += ln + margin
    # Segment looks: one distractor span per run.
    i = 0
    while i < n:
        k = look_of[i]
        if k:
            j = i
            while j + 1 < n and look_of[j + 1] == k:
                j += 1
            distractors.append({"kind": k, "start": shots[i].first, "end": shots[j].last})
            i = j + 1
        else:
            i += 1
    distractors.sort(key=lambda d: (d["start"], d["kind"]))
    return {
        "video_def": video_def, "shots": shots, "cuts": cuts, "gradual": gradual,
        "distractors": distractors, "frame_count": frame_count,
    }


WORDS_FIRST = ["Maren", "Tomas", "Ilse", "Joaquin", "Priya", "Oskar", "Lena", "Ruben", "Aiko", "Farid"]
WORDS_LAST = ["Holt", "Varga", "Lindqvist", "Okafor", "Brennan", "Castell", "Nakamura", "Duarte"]
WORDS_ROLE = ["Field correspondent", "Harbour master", "Head gardener", "Mountain guide",
              "Station chief", "Wildlife ranger", "Festival director", "Race steward"]


def make_event(rng, video_def, shot, kind, pos, length):
    fps = video_def.rate[0] / video_def.rate[1]
    W = video_def.width
    ev = {"kind": kind}
    if kind == "flash":
        pattern = str(rng.choice(["single", "single", "rolling", "double", "burst"]))
        frames = {"single": [0], "rolling": [0, 1], "double": [0, 1], "burst": [0, 4, 7]}[pattern]
        ev.update(pattern=pattern, frames=[pos + f for f in frames],
                  strength=float(rng.uniform(0.55, 1.0)), split=float(rng.uniform(0.25, 0.75)),
                  at=(float(rng.uniform(0.2, 0.8)), float(rng.uniform(0.1, 0.6))))
        ev["start"], ev["end"] = ev["frames"][0], ev["frames"][-1]
    elif kind == "whip-pan":
        cam = shot.camera
        pw, ph = photo_size(shot.photo)
        cw = cam["cw0"]
        cx, cy = cam["c0"]
        travel = float(rng.uniform(0.8, 1.3)) * cw
        room_r = pw - cw / 2 - 0.02 * cw - cx
        room_l = cx - cw / 2 - 0.02 * cw
        direction = 1 if room_r >= room_l else -1
        room = max(room_r, room_l)
        if room < travel:  # re-aim the shot so the whip fits
            cx = cw / 2 + 0.02 * cw if direction > 0 else pw - cw / 2 - 0.02 * cw
            cam["c0"] = cam["c1"] = (cx, cy)
            room = pw - cw - 0.04 * cw
        travel = min(travel, room)
        dy = float(rng.normal(0, 0.06)) * cw
        _, cy2 = clamp_center(video_def, shot.photo, cw, cx, cy + dy, 0.015)
        ev.update(t0=(pos - shot.first) / fps, dur=length / fps, dx=direction * travel, dy=cy2 - cy)
        ev["start"], ev["end"] = pos, pos + length - 1
    elif kind == "light-switch":
        pattern = str(rng.choice(["instant", "warmup", "fluorescent"]))
        levels = {"instant": [0.55], "warmup": [0.35, 0.7, 0.9], "fluorescent": [1.0, 0.25, 0.95, 0.8]}[pattern]
        on = bool(rng.random() < 0.75)
        ev.update(pattern=pattern, levels=levels, on=on, at=pos,
                  dim=float(rng.uniform(0.3, 0.45)), side=float(rng.uniform(-1, 1)))
        ev["start"], ev["end"] = pos, pos + len(levels) - 1
    elif kind == "shake":
        ev.update(t0=(pos - shot.first) / fps, dur=length / fps,
                  amp=float(rng.uniform(0.01, 0.025)) * W, rot=float(rng.uniform(0.003, 0.01)),
                  sx=sines(rng, 4, 2.0, 8.0), sy=sines(rng, 4, 2.0, 8.0), sr=sines(rng, 3, 1.5, 6.0))
        ev["start"], ev["end"] = pos, pos + length - 1
    elif kind == "crossing-object":
        tall = bool(rng.random() < 0.6)
        wf = float(rng.uniform(0.25, 0.5) if tall else rng.uniform(0.45, 0.8))
        ev.update(t0=(pos - shot.first) / fps, dur=length / fps, tall=tall, wf=wf,
                  h=1.3 if tall else float(rng.uniform(0.4, 0.6)),
                  dir=1 if rng.random() < 0.5 else -1, tex=str(rng.choice(list(PHOTOS))),
                  tex_at=(float(rng.uniform(0.2, 0.8)), float(rng.uniform(0.2, 0.8))),
                  dark=float(rng.uniform(0.25, 0.65)), y=float(rng.uniform(-0.1, 0.1)))
        ev["start"], ev["end"] = pos, pos + length - 1
    elif kind == "caption":
        entry = str(rng.choice(["fade", "cut", "slide"]))
        ramp = {"fade": int(rng.integers(5, 9)), "cut": 0, "slide": int(rng.integers(6, 11))}[entry]
        colour = [(16, 18, 28), (150, 24, 30), (20, 52, 110)][int(rng.integers(0, 3))]
        name = f"{rng.choice(WORDS_FIRST)} {rng.choice(WORDS_LAST)}"
        ev.update(entry=entry, ramp=ramp, colour=colour, alpha=float(rng.uniform(0.65, 0.85)),
                  lines=[name.upper(), str(rng.choice(WORDS_ROLE))],
                  x=float(rng.uniform(0.04, 0.1)), y=float(rng.uniform(0.72, 0.8)),
                  w=float(rng.uniform(0.38, 0.6)))
        ev["start"], ev["end"] = pos, pos + length - 1
    return ev


# ---------------------------------------------------------------------------
# Rendering: a frame is a pure function of the plan and its index


def camera_at(video_def, shot, t):
    """Crop center, width (photo pixels) and roll at shot time t (seconds)."""
    cam = shot.camera
    fps = video_def.rate[0] / video_def.rate[1]
    dur = max(1e-6, (shot.last - shot.first + 1) / fps)
    u = smooth(t / dur) if cam["ease"] else min(1.0, max(0.0, t / dur))
    cx = cam["c0"][0] + (cam["c1"][0] - cam["c0"][0]) * u
    cy = cam["c0"][1] + (cam["c1"][1] - cam["c0"][1]) * u
    cw = math.exp(math.log(cam["cw0"]) + (math.log(cam["cw1"]) - math.log(cam["cw0"])) * u)
    s = cw / video_def.width  # photo pixels per output pixel
    dx = cam["drift_amp"] * wobble(cam["drift"], t)
    dy = cam["drift_amp"] * wobble(cam["drift_y"], t)
    roll = cam["roll_amp"] * wobble(cam["drift_r"], t)
    for ev in shot.events:
        if ev["kind"] == "whip-pan":
            x = (t - ev["t0"]) / ev["dur"]
            p = 0.0 if x <= 0 else 1.0 if x >= 1 else 0.5 - 0.5 * math.cos(math.pi * x)
            cx += p * ev["dx"]
            cy += p * ev["dy"]
        elif ev["kind"] == "shake":
            x = (t - ev["t0"]) / ev["dur"]
            if 0 < x < 1:
                env = smooth(x / 0.12) * smooth((1 - x) / 0.12)
                dx += env * ev["amp"] * wobble(ev["sx"], t)
                dy += env * ev["amp"] * 0.7 * wobble(ev["sy"], t)
                roll += env * ev["rot"] * wobble(ev["sr"], t)
    return cx + dx * s, cy + dy * s, cw, roll


def working_scale(video_def, shot):
    """Pre-scale of the photo so the warp resamples near 1:1 (no aliasing)."""
    s = min(shot.camera["cw0"], shot.camera["cw1"]) / video_def.width
    if s <= 1.0:
        return 1.0
    return 2.0 ** (-math.floor(4 * math.log2(s)) / 4)  # quarter octaves, so a few sizes are cached


def warp(video_def, shot, t, k, img):
    cx, cy, cw, roll = camera_at(video_def, shot, t)
    s = cw / video_def.width * k
    c, sn = math.cos(roll), math.sin(roll)
    W2, H2 = video_def.width / 2, video_def.height / 2
    M = np.array([[s * c, -s * sn, cx * k - s * (c * W2 - sn * H2)],
                  [s * sn, s * c, cy * k - s * (sn * W2 + c * H2)]])
    return cv2.warpAffine(img, M, (video_def.width, video_def.height), flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP,
                          borderMode=cv2.BORDER_REFLECT101)


def speed_px(video_def, shot, t, dt):
    a = camera_at(video_def, shot, t - dt / 2)
    b = camera_at(video_def, shot, t + dt / 2)
    s = a[2] / video_def.width
    return (math.hypot(b[0] - a[0], b[1] - a[1]) / s + abs(math.log(b[2] / a[2])) * video_def.width / 2
            + abs(b[3] - a[3]) * video_def.width / 2)


_object_cache = {}


def crossing_layer(video_def, shot, ev):
    """The crossing object as premultiplied RGB and alpha, and its blur padding.

    Close to the lens it is far out of focus: a passer-by (head and shoulders,
    the body below the frame) or a car (body and cabin), textured from another
    photo, darkened, its outline and texture both heavily blurred.
    """
    key = (video_def.name, shot.index, ev["t0"])
    if key in _object_cache:
        return _object_cache[key]
    W, H = video_def.width, video_def.height
    ow, oh = max(8, round(ev["wf"] * W)), round(H * ev["h"])
    sigma = 0.03 * W
    pad = math.ceil(3 * sigma)
    tex = photo(ev["tex"])
    th, tw = tex.shape[:2]
    cw = min(tw, th * ow / oh) * 0.5
    ch = cw * oh / ow
    x0, y0 = int((tw - cw) * ev["tex_at"][0]), int((th - ch) * ev["tex_at"][1])
    patch = cv2.resize(tex[y0:y0 + int(ch), x0:x0 + int(cw)], (ow + 2 * pad, oh + 2 * pad),
                       interpolation=cv2.INTER_AREA)
    patch = patch.astype(np.float32)
    patch = (0.5 * patch + 0.5 * patch.mean(axis=2, keepdims=True)) * ev["dark"]  # muted: clothes, paint
    patch = cv2.GaussianBlur(patch, (0, 0), 0.02 * W)
    mask = np.zeros((oh + 2 * pad, ow + 2 * pad), np.float32)

    def ellipse(cx, cy, ax, ay):
        cv2.ellipse(mask, (pad + round(cx * ow), pad + round(cy * oh)), (round(ax * ow), round(ay * oh)),
                    0, 0, 360, 1.0, -1)

    if ev["tall"]:
        ellipse(0.5, 0.16, 0.2, 0.13)  # head
        ellipse(0.5, 0.75, 0.5, 0.5)  # shoulders
        cv2.rectangle(mask, (pad, pad + round(0.75 * oh)), (pad + ow - 1, pad + oh - 1), 1.0, -1)
    else:
        ellipse(0.5, 0.42, 0.3, 0.32)  # cabin
        r = round(0.15 * oh)
        cv2.rectangle(mask, (pad + r, pad + round(0.4 * oh)), (pad + ow - 1 - r, pad + oh - 1), 1.0, -1)
        cv2.rectangle(mask, (pad, pad + round(0.4 * oh) + r), (pad + ow - 1, pad + oh - 1), 1.0, -1)
        for px in (pad + r, pad + ow - 1 - r):
            cv2.circle(mask, (px, pad + round(0.4 * oh) + r), r, 1.0, -1)
    mask = cv2.GaussianBlur(mask, (0, 0), sigma)
    layer = (np.dstack([patch * mask[..., None], mask]), pad)
    _object_cache.clear()
    _object_cache[key] = layer
    return layer


def object_x(video_def, ev, t):
    """Left edge (output pixels) of the crossing object at shot time t."""
    ow = ev["wf"] * video_def.width
    x = (t - ev["t0"]) / ev["dur"]
    left = -ow + (video_def.width + ow) * x
    return left if ev["dir"] > 0 else video_def.width - ow - left


def render_shot(video_def, shot, f):
    """The shot's picture at global frame f, float32 RGB, before transitions."""
    fps = video_def.rate[0] / video_def.rate[1]
    dt = 1.0 / fps
    t = (f - shot.first) * dt
    k = working_scale(video_def, shot)
    img = photo(shot.photo, k)
    lut = shot.lut if isinstance(shot.lut, np.ndarray) else None
    n = min(32, max(1, math.ceil(speed_px(video_def, shot, t, dt) * SHUTTER / 1.0)))
    acc = None
    for j in range(n):
        ts = t + ((j + 0.5) / n - 0.5) * SHUTTER * dt if n > 1 else t
        w = warp(video_def, shot, ts, k, img)
        if lut is not None:
            w = cv2.LUT(w, lut)
        acc = w.astype(np.float32) if acc is None else acc + w
    if n > 1:
        acc *= 1.0 / n
    out = acc
    W, H = video_def.width, video_def.height
    for ev in shot.events:
        kind = ev["kind"]
        if kind == "crossing-object" and ev["t0"] - dt <= t <= ev["t0"] + ev["dur"] + dt:
            layer, pad = crossing_layer(video_def, shot, ev)
            ow, oh = ev["wf"] * W, ev["h"] * H
            v = (W + ow) / (ev["dur"] * fps)
            m = min(32, max(1, math.ceil(v * SHUTTER)))
            top = (H - oh) / 2 + ev["y"] * H if ev["tall"] else H - oh * 0.85 + ev["y"] * H * 0.2
            sumlayer = None
            for j in range(m):
                ts = t + ((j + 0.5) / m - 0.5) * SHUTTER * dt if m > 1 else t
                M = np.array([[1.0, 0, object_x(video_def, ev, ts) - pad], [0, 1.0, top - pad]])
                p = cv2.warpAffine(layer, M, (W, H), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT)
                sumlayer = p if sumlayer is None else sumlayer + p
            sumlayer *= 1.0 / m
            out = out * (1.0 - sumlayer[..., 3:4]) + sumlayer[..., :3]
        elif kind == "light-switch":
            lam = light_level(ev, f)
            out = out * light_gain(video_def, ev, lam)
    if shot.looks and shot.looks[0] == "dark-low-contrast":
        lo, hi, g = shot.tone
        out = lo + (hi - lo) * np.power(np.clip(out, 0, 255) / 255.0, g)
    for ev in shot.events:
        if ev["kind"] == "flash" and ev["start"] <= f <= ev["end"]:
            out = apply_flash(video_def, ev, f, out)
    out = np.minimum(out, 255.0)  # the sensor clips before its noise
    out += noise(video_def, shot, f)
    for ev in shot.events:
        if ev["kind"] == "caption" and ev["start"] <= f <= ev["end"]:
            out = apply_caption(video_def, ev, f, out)
    if "letterbox" in shot.looks:
        bar = (H - round(W / 2.39)) // 2
        out[:bar] = 0
        out[H - bar:] = 0
    return out


def light_level(ev, f):
    """0 for the unlit state, 1 for the lit one, in between while switching."""
    levels = ev["levels"]
    if f < ev["at"]:
        lam = 0.0
    elif f >= ev["at"] + len(levels):
        lam = 1.0
    else:
        lam = levels[f - ev["at"]]
    return lam if ev["on"] else 1.0 - lam


_gain_cache = {}


def light_gain(video_def, ev, lam):
    key = (video_def.name, ev["at"])
    if key not in _gain_cache:
        W, H = video_def.width, video_def.height
        x = np.linspace(-1, 1, W, dtype=np.float32)[None, :]
        y = np.linspace(-1, 1, H, dtype=np.float32)[:, None]
        lit = 1.0 + 0.16 * ev["side"] * x - 0.06 * y * y  # a lamp to one side
        warm = np.array([1.06, 1.0, 0.88], np.float32)
        dim = np.array([0.92, 0.98, 1.1], np.float32) * ev["dim"]  # cool daylight through a window
        _gain_cache.clear()
        _gain_cache[key] = (lit[..., None] * warm, np.broadcast_to(dim, (1, 1, 3)))
    lit, dim = _gain_cache[key]
    return dim * (1 - lam) + lit * lam


def apply_flash(video_def, ev, f, img):
    W, H = video_def.width, video_def.height
    i = ev["frames"].index(f) if f in ev["frames"] else None
    if i is None:
        return img
    a = ev["strength"] * (0.35 if ev["pattern"] == "double" and i == 1 else 1.0)
    x = (np.arange(W, dtype=np.float32)[None, :] / W - ev["at"][0])
    y = (np.arange(H, dtype=np.float32)[:, None] / H - ev["at"][1])
    m = 0.55 + 0.45 * np.exp(-(x * x + y * y * 0.6) / (2 * 0.35 ** 2))
    if ev["pattern"] == "rolling":
        # A rolling shutter catches the flash on the bottom of one frame and the top of the next.
        rows = 1.0 / (1.0 + np.exp(-(np.arange(H, dtype=np.float32) / H - ev["split"]) * 60))
        m = m * (rows[:, None] if i == 0 else 1.0 - rows[:, None])
    m = (a * m)[..., None]
    return img * (1.0 + 2.2 * m) + 70.0 * m


_noise_bank = {}


def noise(video_def, shot, f):
    W, H = video_def.width, video_def.height
    key = (W, H)
    if key not in _noise_bank:
        rng = np.random.default_rng(7)
        bank = rng.standard_normal((6, H + 32, W + 32, 3), dtype=np.float32) * 16
        # grain a little coarser than a pixel, as after demosaicing and denoising
        for b in range(6):
            bank[b] = cv2.GaussianBlur(bank[b], (0, 0), 0.6) * 1.6
        _noise_bank.clear()
        _noise_bank[key] = np.clip(np.round(bank), -127, 127).astype(np.int8)
    bank = _noise_bank[key]
    r = np.random.default_rng([video_def.seed, f, shot.index])
    b, ox, oy = int(r.integers(0, 6)), int(r.integers(0, 32)), int(r.integers(0, 32))
    return bank[b, oy:oy + H, ox:ox + W].astype(np.float32) * (shot.noise / 16.0)


_caption_cache = {}


def caption_layer(video_def, ev):
    key = (video_def.name, ev["start"])
    if key in _caption_cache:
        return _caption_cache[key]
    W, H = video_def.width, video_def.height
    bw, bh = round(ev["w"] * W), round(0.13 * H)
    layer = np.zeros((H, W, 4), np.float32)
    x0, y0 = round(ev["x"] * W), round(ev["y"] * H)
    layer[y0:y0 + bh, x0:x0 + bw, :3] = ev["colour"]
    layer[y0:y0 + bh, x0:x0 + bw, 3] = ev["alpha"]
    text = np.zeros((H, W), np.float32)
    s1, s2 = bh / 52.0, bh / 80.0
    cv2.putText(text, ev["lines"][0], (x0 + round(0.02 * W), y0 + round(bh * 0.45)), cv2.FONT_HERSHEY_DUPLEX,
                s1, 1.0, max(1, round(bh / 30)), cv2.LINE_AA)
    cv2.putText(text, ev["lines"][1], (x0 + round(0.02 * W), y0 + round(bh * 0.82)), cv2.FONT_HERSHEY_SIMPLEX,
                s2, 1.0, max(1, round(bh / 45)), cv2.LINE_AA)
    layer[..., :3] = layer[..., :3] * (1 - text[..., None]) + 240.0 * text[..., None]
    layer[..., 3] = np.maximum(layer[..., 3], text)
    _caption_cache.clear()
    _caption_cache[key] = layer
    return layer


def apply_caption(video_def, ev, f, img):
    layer = caption_layer(video_def, ev)
    ramp = ev["ramp"]
    into, left = f - ev["start"], ev["end"] - f
    a = 1.0 if ramp == 0 else min(1.0, (min(into, left) + 1) / (ramp + 1))
    if ev["entry"] == "slide" and a < 1.0:
        shift = -(1.0 - smooth(a)) * (ev["x"] + ev["w"]) * video_def.width
        layer = cv2.warpAffine(layer, np.array([[1.0, 0, shift], [0, 1.0, 0]]), (video_def.width, video_def.height))
        a = 1.0
    alpha = layer[..., 3:4] * a
    return img * (1 - alpha) + layer[..., :3] * alpha


_PLAN = None


def render_frame(f):
    """Frame f of the planned video as uint8 RGB bytes."""
    plan = _PLAN
    video_def = plan["video_def"]
    shots = [s for s in plan["shots"] if s.first <= f <= s.last]
    g = next((g for g in plan["gradual"] if g["start"] <= f <= g["end"]), None)
    if g is None or g["kind"] == "dissolve" and len(shots) == 1:
        out = render_shot(video_def, shots[-1], f)
    elif g["kind"] == "dissolve":
        d = g["end"] - g["start"] + 1
        a = (f - g["start"] + 1) / (d + 1)
        out = render_shot(video_def, shots[0], f) * (1 - a) + render_shot(video_def, shots[1], f) * a
    else:
        fo, hold, fi = g["out"], g["hold"], g["in"]
        k = f - g["start"]
        if k < fo:
            level = 1 - (k + 1) / (fo + 1)
        elif k < fo + hold:
            level = 0.0
        else:
            level = (k - fo - hold + 1) / (fi + 1)
        base = 255.0 if g["kind"] == "fade-white" else 0.0
        if level > 0:
            out = render_shot(video_def, shots[0], f) * level + base * (1 - level)
        else:
            out = np.full((video_def.height, video_def.width, 3), base, np.float32)
    return np.clip(np.rint(out), 0, 255).astype(np.uint8).tobytes()


def init_worker(plan):
    global _PLAN
    _PLAN = plan
    cv2.setNumThreads(1)


def colour_histogram(img, bins=32):
    return np.concatenate([np.histogram(np.clip(img[..., c], 0, 255), bins, (0, 256))[0] / img[..., c].size
                           for c in range(3)])


def finish_plan(plan):
    """Photos and tone curves of the near-equal-histogram cuts (rendered, so done here).

    Of 16 candidate framings on other photos, the one whose colours already come
    closest to the end of the previous shot is taken, then its tone curves are
    matched to it channel by channel: the shots differ, their histograms barely.
    Starting close keeps the matched picture natural.
    """
    video_def = plan["video_def"]
    shots = plan["shots"]
    for i, s in enumerate(shots):
        if s.lut != "match-previous":
            continue
        s.lut = None
        prev = shots[i - 1]
        a = render_shot(video_def, prev, prev.clean[1])
        ha = colour_histogram(a)
        rng = np.random.default_rng([video_def.seed, 1000 + i])
        avoid = [shots[j].photo for j in (i - 2, i - 1, i + 1) if 0 <= j < len(shots)]
        seconds = (s.last - s.first + 1) / (video_def.rate[0] / video_def.rate[1])
        best = None
        for _ in range(16):
            s.photo = pick_photo(rng, video_def, avoid)
            s.camera = make_camera(rng, video_def, s.photo, seconds, kind="static")
            d = float(np.abs(colour_histogram(render_shot(video_def, s, s.clean[0])) - ha).sum())
            if best is None or d < best[0]:
                best = (d, s.photo, s.camera)
        _, s.photo, s.camera = best
        b = render_shot(video_def, s, s.clean[0])
        lut = np.zeros((1, 256, 3), np.uint8)
        for c in range(3):
            ca = np.histogram(np.clip(a[..., c], 0, 255), 256, (0, 256))[0].cumsum() / a[..., c].size
            cb = np.histogram(np.clip(b[..., c], 0, 255), 256, (0, 256))[0].cumsum() / b[..., c].size
            lut[0, :, c] = np.clip(np.rint(np.interp(cb, ca, np.arange(256))), 0, 255).astype(np.uint8)
        s.lut = lut


# ---------------------------------------------------------------------------
# Output


def truth_of(plan, gid):
    video_def = plan["video_def"]
    return {
        "video": video_def.name + ".mp4",
        "frameRate": list(video_def.rate),
        "frameCount": plan["frame_count"],
        "width": video_def.width,
        "height": video_def.height,
        "cuts": plan["cuts"],
        "gradual": [{"kind": g["kind"], "start": g["start"], "end": g["end"]} for g in plan["gradual"]],
        "distractors": plan["distractors"],
        "generator": gid,
    }


def truth_text(truth):
    """The truth as JSON with one event a line, for a person to read and diff."""
    lines = []
    for k, v in truth.items():
        if isinstance(v, list) and v and isinstance(v[0], dict):
            body = ",\n".join("  " + json.dumps(x) for x in v)
            lines.append(f" {json.dumps(k)}: [\n{body}\n ]")
        else:
            lines.append(f" {json.dumps(k)}: {json.dumps(v)}")
    return "{\n" + ",\n".join(lines) + "\n}\n"


def ffmpeg_encode_cmd(video_def, out, crf=None, bitrate=None, preset="medium", threads=4):
    rate = f"{video_def.rate[0]}/{video_def.rate[1]}"
    cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
           "-f", "rawvideo", "-pixel_format", "rgb24", "-video_size", f"{video_def.width}x{video_def.height}",
           "-framerate", rate, "-i", "-", "-an",
           "-vf", "scale=out_color_matrix=bt709:out_range=tv:flags=bicubic,format=yuv420p",
           "-c:v", "libx264", "-preset", preset, "-threads", str(threads)]
    if bitrate:
        kbps = f"{bitrate}k"
        cmd += ["-b:v", kbps, "-maxrate", kbps, "-bufsize", f"{bitrate * 2}k",
                "-g", str(round(2 * video_def.rate[0] / video_def.rate[1]))]
    else:
        cmd += ["-crf", str(crf)]
    cmd += ["-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv",
            "-map_metadata", "-1", "-fflags", "+bitexact", "-movflags", "+faststart", out]
    return cmd


def compress_roundtrip(video_def, frames, tmpdir):
    """Frames after a starved low-bitrate H.264 encode (blocking, pumping keyframes)."""
    path = os.path.join(tmpdir, "segment.mp4")
    kbps = max(60, round(0.012 * video_def.width * video_def.height * video_def.rate[0] / video_def.rate[1] / 1000))
    # One thread: x264's rate control under a bitrate cap is repeatable only then.
    enc = subprocess.Popen(ffmpeg_encode_cmd(video_def, path, bitrate=kbps, preset="veryfast", threads=1),
                           stdin=subprocess.PIPE)
    for fr in frames:
        enc.stdin.write(fr)
    enc.stdin.close()
    if enc.wait() != 0:
        raise SystemExit("ffmpeg failed on a compressed segment")
    dec = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", path,
                          "-vf", "scale=in_color_matrix=bt709:in_range=tv:flags=bicubic,format=rgb24",
                          "-fps_mode", "passthrough", "-f", "rawvideo", "-"], capture_output=True, check=True)
    size = video_def.width * video_def.height * 3
    out = [dec.stdout[i:i + size] for i in range(0, len(dec.stdout), size)]
    if len(out) != len(frames):
        raise SystemExit(f"compressed segment came back with {len(out)} frames, not {len(frames)}")
    return out


def generate(video_def, out_dir, jobs, force):
    plan = build_plan(video_def)
    finish_plan(plan)
    truth = truth_of(plan, generator_id())
    video = os.path.join(out_dir, video_def.name + ".mp4")
    truth_path = os.path.join(out_dir, video_def.name + ".truth.json")
    if not force and os.path.exists(video) and os.path.exists(truth_path):
        try:
            with open(truth_path) as f:
                if json.load(f) == truth:
                    print(f"{video_def.name}: up to date")
                    return
        except (OSError, ValueError):
            pass
    for p in (video, truth_path):
        if os.path.exists(p):
            os.remove(p)
    n = plan["frame_count"]
    compressed = [(d["start"], d["end"]) for d in plan["distractors"] if d["kind"] == "heavy-compression"]
    print(f"{video_def.name}: {n} frames, {len(plan['cuts'])} cuts, {len(plan['gradual'])} gradual, "
          f"{len(plan['distractors'])} distractors", flush=True)
    partial = video + ".part.mp4"
    enc = subprocess.Popen(ffmpeg_encode_cmd(video_def, partial, crf=video_def.crf), stdin=subprocess.PIPE)
    ctx = multiprocessing.get_context("fork")
    with ctx.Pool(jobs, initializer=init_worker, initargs=(plan,)) as pool, \
            tempfile.TemporaryDirectory() as tmp:
        held = []
        for f, fr in enumerate(pool.imap(render_frame, range(n), chunksize=2)):
            seg = next((c for c in compressed if c[0] <= f <= c[1]), None)
            if seg:
                held.append(fr)
                if f == seg[1]:
                    for g in compress_roundtrip(video_def, held, tmp):
                        enc.stdin.write(g)
                    held = []
            else:
                enc.stdin.write(fr)
    enc.stdin.close()
    if enc.wait() != 0:
        raise SystemExit(f"ffmpeg failed on {video}")
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_frames", "-of", "csv=p=0", partial], capture_output=True, text=True)
    if probe.stdout.strip() != str(n):
        raise SystemExit(f"{video}: ffprobe counts {probe.stdout.strip()} frames, expected {n}")
    os.replace(partial, video)
    with open(truth_path, "w") as f:
        f.write(truth_text(truth))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", required=True, help="folder for NAME.mp4 and NAME.truth.json")
    ap.add_argument("--quick", action="store_true", help="a few short clips for iterating")
    ap.add_argument("--only", nargs="+", metavar="NAME", help="only these videos")
    ap.add_argument("--list", action="store_true", help="print the video names and exit")
    ap.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1), help="render processes")
    ap.add_argument("--force", action="store_true", help="render even when the files are up to date")
    args = ap.parse_args()
    video_defs = QUICK if args.quick else FULL
    if args.only:
        known = {s.name: s for s in FULL + QUICK}
        unknown = [n for n in args.only if n not in known]
        if unknown:
            ap.error(f"unknown video {', '.join(unknown)}; known: {', '.join(known)}")
        video_defs = [known[n] for n in args.only]
    if args.list:
        print("\n".join(s.name for s in video_defs))
        return
    os.makedirs(args.out, exist_ok=True)
    for video_def in video_defs:
        generate(video_def, args.out, max(1, args.jobs), args.force)


if __name__ == "__main__":
    main()
