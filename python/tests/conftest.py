"""Fixtures: small clips made with ffmpeg at test time, the command-line
tool for comparisons, and a check that no test leaves a thumbnail file in
the temporary folder."""

import json
import os
import struct
import subprocess
from pathlib import Path

import numpy as np
import pytest

FFMPEG = os.environ.get("RYL_FFMPEG", "ffmpeg")
CLI = os.environ.get("RYLSCENE_CLI", "")


def ffmpeg(*args):
    subprocess.run([FFMPEG, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *args],
                   check=True)


def shots(out, size, rate, parts):
    """A video of hard cuts between generated sources; parts are
    (source, seconds)."""
    def source(src, d):
        options = f"s={size}:r={rate}"
        src = f"{src}:{options}" if "=" in src else f"{src}={options}"
        # mandelbrot has no duration of its own.
        return f"{src},trim=duration={d}" if src.startswith("mandelbrot") else f"{src}:d={d}"

    graph = ";".join(f"{source(src, d)},setsar=1[v{i}]" for i, (src, d) in enumerate(parts))
    inputs = "".join(f"[v{i}]" for i in range(len(parts)))
    ffmpeg("-filter_complex", f"{graph};{inputs}concat=n={len(parts)}:v=1:a=0,format=yuv420p",
           "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", str(out))
    return out


@pytest.fixture(scope="session")
def media(tmp_path_factory):
    d = tmp_path_factory.mktemp("media")
    clips = {
        # Cuts at frames 50, 90 and 125 (2.0, 3.6 and 5.0 s), 175 frames.
        "shots": shots(d / "shots.mp4", "320x240", 25,
                       [("testsrc2", 2), ("smptebars", 1.6), ("color=c=navy", 1.4),
                        ("mandelbrot", 2)]),
        # 30000/1001 fps: frame numbers and milliseconds do not line up.
        "ntsc": shots(d / "ntsc.mp4", "320x180", "30000/1001",
                      [("testsrc2", 1.5), ("smptebars", 1.2), ("mandelbrot", 1.8)]),
    }
    # Variable rate: 50 frames at 25 fps, a second without frames, then 50
    # more; the cut between the two sources is decoded frame 50, at 3.0 s.
    vfr = d / "vfr.mkv"
    ffmpeg("-filter_complex",
           "testsrc2=s=320x240:r=25:d=2,setsar=1[a];smptebars=s=320x240:r=25:d=2,setsar=1[b];"
           "[a][b]concat=n=2:v=1:a=0,format=yuv420p,"
           "setpts='(N+if(gte(N,50),25,0))/(25*TB)'",
           "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
           str(vfr))
    clips["vfr"] = vfr
    audio = d / "audio.m4a"
    ffmpeg("-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", str(audio))
    clips["audio"] = audio
    text = d / "notes.txt"
    text.write_text("not a video\n")
    clips["text"] = text
    return clips


def looped(d, name, times):
    """A segment that alternates two sources every second, times over."""
    segment = d / "segment.mp4"
    if not segment.exists():
        shots(segment, "320x180", 25, [("testsrc2", 1), ("smptebars", 1)])
    out = d / name
    ffmpeg("-stream_loop", str(times - 1), "-i", str(segment), "-c", "copy", str(out))
    return out


@pytest.fixture(scope="session")
def long_video(tmp_path_factory):
    """Five minutes with a cut every second."""
    return looped(tmp_path_factory.mktemp("long"), "long.mp4", 150)


@pytest.fixture(scope="session")
def endless_video(tmp_path_factory):
    """Twenty minutes with a cut every second: a detection that is still
    going when it is interrupted."""
    return looped(tmp_path_factory.mktemp("endless"), "endless.mp4", 600)


@pytest.fixture(scope="session")
def calm_video(tmp_path_factory):
    """Five minutes without a cut."""
    d = tmp_path_factory.mktemp("calm")
    part = d / "part.mp4"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=10", "-pix_fmt", "yuv420p",
           "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", str(part))
    out = d / "calm.mp4"
    ffmpeg("-stream_loop", "29", "-i", str(part), "-c", "copy", str(out))
    return out


@pytest.fixture(autouse=True)
def no_files_left():
    """The package has the library keep its pictures in memory: a BMP file
    in TMPDIR would be one written, or one left behind."""
    tmp = Path(os.environ.get("TMPDIR", "/tmp"))
    before = set(tmp.glob("*.bmp"))
    yield
    left = set(tmp.glob("*.bmp")) - before
    for f in left:
        f.unlink()
    assert not left, f"thumbnail files left behind: {sorted(left)[:3]}"


@pytest.fixture
def cli():
    if not CLI or not os.path.exists(CLI):
        pytest.skip("the rylscene tool is not built")
    return CLI


def cli_detect(cli, video, out, *args):
    """scenes.json of `rylscene detect`."""
    subprocess.run([cli, "detect", str(video), "-q", "-o", str(out), *args], check=True,
                   stdout=subprocess.DEVNULL)
    return json.loads((Path(out) / "scenes.json").read_text())


def read_bmp(path):
    """An uncompressed 32- or 24-bit BMP as an (h, w, 3) RGB array, read
    here on its own so that the package's reader is not checked against
    itself."""
    data = Path(path).read_bytes()
    assert data[:2] == b"BM"
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    assert compression == 0 and bits in (24, 32)
    stride = (width * bits // 8 + 3) & ~3
    rows = np.frombuffer(data, np.uint8, stride * abs(height), offset).reshape(abs(height), stride)
    pixels = rows[:, :width * bits // 8].reshape(abs(height), width, bits // 8)[:, :, 2::-1]
    return pixels[::-1] if height > 0 else pixels
