#!/usr/bin/python3
"""Held-out clips for the detector: short videos rendered from photographs
through a moving virtual camera, with known boundaries and distractors.

    /usr/bin/python3 bench/detector/make_clips.py --out DIR [--only NAME ...]

Writes DIR/NAME.mp4 and DIR/NAME.truth.json for each clip, the truth in the
accuracy benchmark's format (bench/accuracy/README.md), so that its
score.py scores them: 0-based frames, "cuts" (first frame of the new shot),
"gradual" and "distractors" ({"kind", "start", "end"}). The clips are
independent of that benchmark's generator (other photographs, motions,
timings and encoder settings), so that they check what it does not tune.
"""
import argparse
import json
import os
import subprocess

import cv2
import numpy as np

SKIMAGE = "/usr/lib/python3/dist-packages/skimage/data"
BACKGROUNDS = "/usr/share/backgrounds/mate/nature"
PHOTOS = [
    f"{SKIMAGE}/astronaut.png", f"{SKIMAGE}/coffee.png", f"{SKIMAGE}/chelsea.png",
    f"{SKIMAGE}/rocket.jpg", f"{SKIMAGE}/motorcycle_left.png", f"{SKIMAGE}/hubble_deep_field.jpg",
    f"{SKIMAGE}/camera.png", f"{SKIMAGE}/coins.png", f"{SKIMAGE}/grass.png",
    f"{BACKGROUNDS}/Aqua.jpg", f"{BACKGROUNDS}/Dune.jpg", f"{BACKGROUNDS}/Garden.jpg",
    f"{BACKGROUNDS}/LadyBird.jpg", f"{BACKGROUNDS}/Storm.jpg", f"{BACKGROUNDS}/Wood.jpg",
    f"{BACKGROUNDS}/YellowFlower.jpg", f"{BACKGROUNDS}/RainDrops.jpg", f"{BACKGROUNDS}/TwoWings.jpg",
]


def load(path, height):
    im = cv2.imread(path, cv2.IMREAD_COLOR)
    if im is None:
        raise SystemExit(f"cannot read {path}")
    scale = 1.7 * height / min(im.shape[:2])
    return cv2.resize(im, None, fx=scale, fy=scale, interpolation=cv2.INTER_AREA).astype(np.float32)


class Shot:
    """A photo seen through a camera that drifts and zooms, with optional
    shake and whip pans (a fast move with motion blur)."""

    def __init__(self, photo, rng, w, h, drift=1.0, shake=0.0, zoom=0.0):
        self.photo, self.w, self.h = photo, w, h
        ph, pw = photo.shape[:2]
        self.base = 1.0 + rng.uniform(0.0, 0.25)
        span = lambda full, view: max(0.0, full - view * self.base * 1.3) / 2
        self.cx0 = pw / 2 + rng.uniform(-1, 1) * span(pw, w)
        self.cy0 = ph / 2 + rng.uniform(-1, 1) * span(ph, h)
        ang = rng.uniform(0, 2 * np.pi)
        self.v = drift * h / 360.0 * np.array([np.cos(ang), np.sin(ang)])
        self.zoom = zoom
        self.shake = shake * h / 360.0
        self.phase = rng.uniform(0, 100, 4)
        self.whips = []  # (start, frames, dx, dy)

    def camera(self, t):
        cx = self.cx0 + self.v[0] * t
        cy = self.cy0 + self.v[1] * t
        for start, n, dx, dy in self.whips:
            if t > start:
                u = min(1.0, (t - start) / n)
                s = u * u * (3 - 2 * u)
                cx += dx * s
                cy += dy * s
        if self.shake:
            cx += self.shake * (np.sin(t * 0.9 + self.phase[0]) + 0.5 * np.sin(t * 2.3 + self.phase[1]))
            cy += self.shake * (np.sin(t * 1.1 + self.phase[2]) + 0.5 * np.sin(t * 2.9 + self.phase[3]))
        z = self.base * (1.0 + self.zoom * t)
        return cx, cy, z

    def render_at(self, t):
        cx, cy, z = self.camera(t)
        ph, pw = self.photo.shape[:2]
        s = 1.0 / z
        # Keep the view inside the photo.
        cx = min(max(cx, self.w / (2 * s)), pw - self.w / (2 * s))
        cy = min(max(cy, self.h / (2 * s)), ph - self.h / (2 * s))
        m = np.array([[s, 0, self.w / 2 - s * cx], [0, s, self.h / 2 - s * cy]], np.float32)
        return cv2.warpAffine(self.photo, m, (self.w, self.h), flags=cv2.INTER_LINEAR,
                              borderMode=cv2.BORDER_REFLECT)

    def render(self, t):
        for start, n, _, _ in self.whips:
            if start - 1 <= t <= start + n + 1:
                return np.mean([self.render_at(t + k / 12.0) for k in range(12)], axis=0)
        return self.render_at(t)


def clip(name, w, h, fps, plan, rng, crf=20, letterbox=False, preset="veryfast"):
    """plan: list of items, each (kind, params). Shots are ("shot", shot,
    frames, effects) with effects a list of (kind, start, ...) relative to
    the shot; transitions between shots are ("cut",), ("dissolve", n),
    ("fade", out, hold, in, level). A dissolve or fade takes the last frames
    of the shot before it, so distractors keep clear of them."""
    frames = []
    truth = {"frameRate": list(fps), "width": w, "height": h, "cuts": [], "gradual": [],
             "distractors": []}
    renders = []  # per item: list of frames

    def shot_frames(shot, n, effects, offset):
        out = []
        for t in range(n):
            f = shot.render(t)
            for e in effects:
                kind, start = e[0], e[1]
                if kind == "flash" and start <= t < start + len(e[2]):
                    a = e[2][t - start]
                    f = f + (255.0 - f) * a
                elif kind == "light" and t < start:
                    f = f * e[2]
                elif kind == "caption" and start <= t < e[2]:
                    f = f.copy()
                    y0, y1 = int(h * 0.78), int(h * 0.92)
                    x0, x1 = int(w * 0.1), int(w * 0.9)
                    f[y0:y1, x0:x1] = f[y0:y1, x0:x1] * 0.3 + 10
                    for k in range(12):
                        xs = x0 + int((x1 - x0) * (0.05 + 0.075 * k))
                        f[y0 + (y1 - y0) // 3:y1 - (y1 - y0) // 3, xs:xs + int(w * 0.04)] = 235
                elif kind == "object" and start <= t < e[2]:
                    u = (t - start) / (e[2] - start)
                    r = int(h * 0.18)
                    x = int(-r + u * (w + 2 * r))
                    y = int(h * 0.55)
                    f = f.copy()
                    cv2.circle(f, (x, y), r, e[3], -1, lineType=cv2.LINE_AA)
                elif kind == "dark":
                    f = 16 + f * e[2]
            out.append(f)
        for e in effects:
            kind, start = e[0], e[1]
            if kind == "flash":
                truth["distractors"].append([offset + start, offset + start + len(e[2]) - 1, "flash"])
            elif kind == "light":
                truth["distractors"].append([offset + start - 1, offset + start, "light"])
            elif kind in ("caption",):
                truth["distractors"].append([offset + start - 1, offset + start, kind])
                truth["distractors"].append([offset + e[2] - 1, offset + e[2], kind])
            elif kind == "object":
                truth["distractors"].append([offset + start, offset + e[2] - 1, kind])
        for start, n, _, _ in shot.whips:
            truth["distractors"].append([offset + start, offset + start + n, "whip"])
        return out

    pending = None
    for item in plan:
        if item[0] == "shot":
            _, shot, n, effects = item
            offset = len(frames)
            if pending is not None and pending[0] == "dissolve":
                offset -= pending[1]
            elif pending is not None and pending[0] == "fade":
                offset += pending[2]
            cur = shot_frames(shot, n, effects, offset)
            if pending is None or pending[0] == "cut":
                if pending is not None:
                    truth["cuts"].append(len(frames))
                frames.extend(cur)
            elif pending[0] == "dissolve":
                k = pending[1]
                # The last k frames of the previous shot blend into the
                # first k of this one.
                start = len(frames) - k
                for i in range(k):
                    a = (i + 1) / (k + 1)
                    frames[start + i] = frames[start + i] * (1 - a) + cur[i] * a
                frames.extend(cur[k:])
                truth["gradual"].append([start, start + k - 1, "dissolve"])
            elif pending[0] == "fade":
                _, fo, hold, fi, level = pending
                start = len(frames) - fo
                for i in range(fo):
                    a = (i + 1) / (fo + 1)
                    frames[start + i] = frames[start + i] * (1 - a) + level * a
                frames.extend([np.full((h, w, 3), level, np.float32)] * hold)
                for i in range(fi):
                    a = (i + 1) / (fi + 1)
                    cur[i] = level * (1 - a) + cur[i] * a
                frames.extend(cur)
                kind = "fade-black" if level < 128 else "fade-white"
                truth["gradual"].append([start, start + fo + hold + fi - 1, kind])
            pending = None
        else:
            pending = item
    if pending is not None and pending[0] == "fadeout":
        fo = pending[1]
        start = len(frames) - fo
        for i in range(fo):
            a = (i + 1) / (fo + 1)
            frames[start + i] = frames[start + i] * (1 - a)
    truth["frameCount"] = len(frames)
    truth["video"] = name + ".mp4"
    as_dict = lambda spans: [{"kind": k, "start": a, "end": b} for a, b, k in spans]
    truth["gradual"] = as_dict(truth["gradual"])
    truth["distractors"] = as_dict(truth["distractors"])
    return frames, truth, crf, letterbox, preset


def encode(path, frames, w, h, fps, crf, letterbox, preset):
    cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo",
           "-pix_fmt", "bgr24", "-s", f"{w}x{h}", "-r", f"{fps[0]}/{fps[1]}", "-i", "-",
           "-c:v", "libx264", "-preset", preset, "-crf", str(crf), "-pix_fmt", "yuv420p",
           "-threads", "4", path]
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE)
    bar = int(h * 0.12)
    for f in frames:
        f = np.clip(f + 0.5, 0, 255).astype(np.uint8)
        if letterbox:
            f[:bar] = 0
            f[h - bar:] = 0
        p.stdin.write(f.tobytes())
    p.stdin.close()
    if p.wait() != 0:
        raise SystemExit("ffmpeg failed")


def held_a(rng):
    """720p 25 fps: cuts, a dissolve, fades, a flash, a light switch, a whip
    pan, an object, a caption, near-equal histograms (a mirrored photo)."""
    w, h, fps = 1280, 720, (25, 1)
    ph = [load(p, h) for p in PHOTOS[:12]]
    S = lambda i, **k: Shot(ph[i], rng, w, h, **k)
    whip = S(2, drift=0.5)
    whip.whips.append((40, 7, 0.5 * w, 0.1 * h))
    mirrored = Shot(ph[0][:, ::-1].copy(), rng, w, h)
    plan = [
        ("shot", S(0, drift=1.0), 70, []), ("cut",),
        ("shot", S(1, shake=2.0), 60, [("flash", 25, [0.85, 0.5, 0.2])]), ("cut",),
        ("shot", whip, 80, []), ("dissolve", 20),
        ("shot", S(3, zoom=0.002), 75, [("light", 35, 0.45)]), ("cut",),
        ("shot", S(4), 60, [("object", 10, 40, (40, 200, 230))]), ("fade", 12, 4, 12, 0.0),
        ("shot", S(5), 70, [("caption", 20, 55)]), ("cut",),
        ("shot", mirrored, 50, []), ("cut",),
        ("shot", S(0, drift=0.3), 50, []), ("dissolve", 40),
        ("shot", S(9, drift=2.0), 60, []), ("fade", 10, 0, 10, 255.0),
        ("shot", S(10), 55, []), ("cut",),
        ("shot", S(11, drift=3.0), 45, []),
    ]
    return "held_a", w, h, fps, clip("held_a", w, h, fps, plan, rng)


def held_b(rng):
    """1080p 30000/1001 with letterbox, heavy compression, a dark shot, two
    framings of one photo, handheld shake, a double flash."""
    w, h, fps = 1920, 1080, (30000, 1001)
    ph = [load(p, h) for p in PHOTOS[6:]]
    S = lambda i, **k: Shot(ph[i], rng, w, h, **k)
    wide = Shot(ph[7], rng, w, h)
    close = Shot(ph[7], rng, w, h)
    close.base = wide.base * 0.55
    close.cx0, close.cy0 = wide.cx0 + 0.1 * w, wide.cy0
    whip = S(8, shake=3.0)
    whip.whips.append((30, 9, -0.6 * w, 0.0))
    plan = [
        ("shot", S(3, shake=4.0), 60, []), ("cut",),
        ("shot", S(4, drift=1.5), 50, [("dark", 0, 0.18)]), ("cut",),
        ("shot", S(5), 55, [("flash", 15, [0.9, 0.3]), ("flash", 22, [0.8, 0.4, 0.1])]), ("cut",),
        ("shot", wide, 50, []), ("cut",),
        ("shot", close, 50, []), ("dissolve", 30),
        ("shot", whip, 70, []), ("cut",),
        ("shot", S(6, drift=2.5, shake=2.0), 60, [("light", 30, 1.6)]), ("fade", 15, 8, 15, 0.0),
        ("shot", S(9), 60, []), ("cut",),
        ("shot", S(10, zoom=-0.002), 45, []),
    ]
    return "held_b", w, h, fps, clip("held_b", w, h, fps, plan, rng, crf=38, letterbox=True)


def held_c(rng):
    """960x540 at 30 fps, other photographs: quick cuts, a fast dissolve,
    a dip to white with no pause, a flash burst, a slow light ramp, a whip
    pan with shake, a long dissolve between two moving shots."""
    w, h, fps = 960, 540, (30, 1)
    ph = [load(p, h) for p in PHOTOS[3:] + PHOTOS[:3]]
    S = lambda i, **k: Shot(ph[i], rng, w, h, **k)
    whip = S(6, shake=1.5, drift=0.8)
    whip.whips.append((20, 10, 0.0, 0.5 * h))
    plan = [
        ("shot", S(0, drift=1.5), 45, []), ("cut",),
        ("shot", S(1), 20, []), ("cut",),
        ("shot", S(2, zoom=0.003), 25, []), ("dissolve", 8),
        ("shot", S(3), 60, [("flash", 20, [0.9]), ("flash", 24, [0.7, 0.2]), ("flash", 30, [0.95])]),
        ("fade", 9, 0, 9, 255.0),
        ("shot", S(4, drift=0.5), 60, [("light", 30, 0.7)]), ("cut",),
        ("shot", whip, 100, []), ("dissolve", 55),
        ("shot", S(7, drift=2.0), 80, [("object", 20, 55, (230, 230, 240))]), ("cut",),
        ("shot", S(8, shake=1.0), 50, [("dark", 0, 0.25)]), ("cut",),
        ("shot", S(9, drift=1.0), 50, []),
    ]
    return "held_c", w, h, fps, clip("held_c", w, h, fps, plan, rng, crf=26)


def held_d(rng):
    """1280x720 at 60 fps: every window in frames doubles; cuts, a dissolve
    of 1.5 s, a fade through black with a pause, flashes, a whip pan."""
    w, h, fps = 1280, 720, (60, 1)
    ph = [load(p, h) for p in PHOTOS[9:] + PHOTOS[:9]]
    S = lambda i, **k: Shot(ph[i], rng, w, h, **k)
    whip = S(2, drift=0.3)
    whip.whips.append((20, 16, -0.5 * w, 0.0))
    plan = [
        ("shot", S(0, drift=0.6), 120, [("flash", 50, [0.9, 0.6, 0.3, 0.1])]), ("cut",),
        ("shot", S(1, shake=1.0), 100, []), ("cut",),
        ("shot", whip, 150, []), ("dissolve", 90),
        ("shot", S(3, drift=0.8), 140, [("caption", 40, 100)]), ("fade", 30, 20, 30, 0.0),
        ("shot", S(4, zoom=0.001), 120, [("light", 60, 0.5)]), ("cut",),
        ("shot", S(5), 90, []),
    ]
    return "held_d", w, h, fps, clip("held_d", w, h, fps, plan, rng)


CLIPS = {"held_a": held_a, "held_b": held_b, "held_c": held_c, "held_d": held_d}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True)
    ap.add_argument("--only", nargs="*")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name, make in CLIPS.items():
        if args.only and name not in args.only:
            continue
        rng = np.random.default_rng(sum(map(ord, name)))
        name, w, h, fps, (frames, truth, crf, letterbox, preset) = make(rng)
        encode(os.path.join(args.out, name + ".mp4"), frames, w, h, fps, crf, letterbox, preset)
        with open(os.path.join(args.out, name + ".truth.json"), "w") as f:
            json.dump(truth, f, indent=1)
        print(f"{name}: {truth['frameCount']} frames, {len(truth['cuts'])} cuts, "
              f"{len(truth['gradual'])} gradual")


if __name__ == "__main__":
    main()
