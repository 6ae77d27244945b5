"""rylscene.detect, thumbnail and open against the command-line tool, which
is the other host of the same library, and against the library's own BMP
files."""

import errno
import pickle
import subprocess
import sys
import threading
import time
from fractions import Fraction

import numpy as np
import pytest

import rylscene
from rylscene import _timecode
from conftest import cli_detect, read_bmp


def test_open(media):
    info = rylscene.open(media["ntsc"])
    assert (info.width, info.height) == (320, 180)
    assert info.frame_rate_fraction == Fraction(30000, 1001)
    assert info.frame_rate == pytest.approx(29.97, abs=0.001)
    assert info.frame_count == 135
    assert info.duration == pytest.approx(4.5045, abs=0.001)
    assert info.path == str(media["ntsc"])
    assert pickle.loads(pickle.dumps(info)) == info


def test_known_cuts(media):
    scenes = rylscene.detect(media["shots"])
    assert [(s.start_frame, s.end_frame) for s in scenes] == [(0, 50), (50, 90), (90, 125),
                                                               (125, 175)]
    assert [s.index for s in scenes] == [0, 1, 2, 3]
    assert scenes[1].start == 2.0 and scenes[1].end == 3.6
    assert scenes[1].end_timecode == "00:00:03.600" and scenes[1].frame_count == 40
    assert [s.transition for s in scenes] == ["range_start", "cut", "cut", "cut"]
    assert all(s.thumbnail is None for s in scenes)
    assert scenes.video == rylscene.open(media["shots"])
    copy = pickle.loads(pickle.dumps(scenes))
    assert copy == scenes and copy.video == scenes.video


# (clip, detect's keyword arguments, the same for `rylscene detect`)
CASES = [
    ("shots", {}, []),
    ("shots", {"threshold": 30, "min_scene_length": 0.5},
     ["--threshold", "30", "--min-scene-length", "500ms"]),
    ("shots", {"start": 1.0, "end": "00:00:05.500"}, ["--start", "1000ms", "--end", "5500ms"]),
    ("shots", {"start": 25, "end": "150"}, ["--start", "1000ms", "--end", "6000ms"]),
    ("shots", {"end": 1000.0}, []),
    ("shots", {"min_scene_length": 40}, ["--min-scene-length", "1600ms"]),
    ("ntsc", {}, []),
    # Frame 45 begins at 1501.5 ms: the library's time for it is 1502 ms.
    ("ntsc", {"start": 45, "min_scene_length": "0.5s"},
     ["--start", "1502ms", "--min-scene-length", "500ms"]),
    # Frames on both sides: the tool places them as the package does.
    ("ntsc", {"start": 45, "end": 100, "min_scene_length": 20},
     ["--start", "45", "--end", "100f", "-m", "20"]),
    ("ntsc", {"start": "00:00:01.25", "end": 3.0, "threshold": 0},
     ["--start", "1250ms", "--end", "3000ms", "--threshold", "0"]),
    # Frame numbers count decoded frames: the cut is frame 50, not 75.
    ("vfr", {}, []),
]


@pytest.mark.parametrize("clip,kwargs,args", CASES)
def test_same_scenes_as_the_tool(media, cli, tmp_path, clip, kwargs, args):
    report = cli_detect(cli, media[clip], tmp_path, "--no-thumbnails", *args)
    scenes = rylscene.detect(media[clip], **kwargs)
    got = [(round(s.start * 1000), round(s.end * 1000), s.start_frame) for s in scenes]
    want = [(s["startMs"], s["endMs"], s["firstFrame"]) for s in report["scenes"]]
    assert got == want
    rate = Fraction(*report["frameRateFraction"])
    firsts = [s["firstFrame"] for s in report["scenes"]]
    last = max(_timecode.frame_at(report["scenes"][-1]["endMs"], rate), firsts[-1] + 1)
    assert [s.end_frame for s in scenes] == firsts[1:] + [last]
    if clip == "vfr":
        assert firsts == [0, 50]


def test_thumbnails_are_the_library_files(media, cli, tmp_path):
    # With --library-pictures and --thumb-format bmp the tool copies the
    # library's files byte for byte.
    report = cli_detect(cli, media["ntsc"], tmp_path, "--thumb-format", "bmp",
                        "--library-pictures")
    scenes = rylscene.detect(media["ntsc"], thumbnails=True)
    assert len(scenes) == len(report["scenes"]) > 1
    for scene, entry in zip(scenes, report["scenes"]):
        picture = scene.thumbnail
        assert picture.shape == (600, 800, 3) and picture.dtype == np.uint8
        assert picture.flags.c_contiguous
        np.testing.assert_array_equal(picture, read_bmp(tmp_path / entry["thumbnail"]))


@pytest.mark.parametrize("time,args", [
    (None, ["--auto"]),
    (1.0, ["--at", "1000ms"]),
    ("00:00:03.2", ["--at", "3200ms"]),
    # Frame 45 starts at 1501.5 ms; the extractor takes the first frame at
    # or after the time.
    (45, ["--at", "1501ms"]),
    (45, ["--at", "45"]),
    (44, ["--at", "44f"]),
])
def test_thumbnail_is_the_library_picture(media, cli, tmp_path, time, args):
    out = tmp_path / "frame.bmp"
    subprocess.run([cli, "thumb", str(media["ntsc"]), *args, "-o", str(out)], check=True)
    picture = rylscene.thumbnail(media["ntsc"], time)
    assert picture.shape == (180, 320, 3)
    np.testing.assert_array_equal(picture, read_bmp(out))


def test_thumbnail_of_a_frame_number_differs_from_the_next(media):
    a, b = rylscene.thumbnail(media["ntsc"], 44), rylscene.thumbnail(media["ntsc"], 45)
    assert not np.array_equal(a, b)
    np.testing.assert_array_equal(b, rylscene.thumbnail(media["ntsc"], "45"))


def test_detector_by_name(media):
    assert rylscene.detectors()[0] == "histogram"
    assert rylscene.detect(media["shots"], detector="histogram") == rylscene.detect(media["shots"])


def test_progress(long_video):
    calls = []
    caller = threading.get_ident()

    def progress(fraction, scenes):
        assert threading.get_ident() == caller
        calls.append((fraction, scenes))

    scenes = rylscene.detect(long_video, end=60.0, progress=progress)
    assert len(scenes) == 60 and calls[-1] == (1.0, 60)
    fractions = [f for f, _ in calls]
    assert fractions == sorted(fractions) and 0 <= fractions[0]
    counts = [n for _, n in calls]
    assert counts == sorted(counts) and counts[0] >= 1


def test_progress_exception_stops_the_run(long_video):
    class Enough(Exception):
        pass

    def progress(fraction, scenes):
        raise Enough()

    with pytest.raises(Enough):
        rylscene.detect(long_video, thumbnails=True, progress=progress)


def test_threads_in_parallel(media, long_video):
    want = {p: rylscene.detect(p, end=20.0) for p in (media["shots"], long_video)}
    got = {}

    def run(p):
        got[p] = rylscene.detect(p, end=20.0)

    threads = [threading.Thread(target=run, args=(p,)) for p in want]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == want


def test_detection_releases_the_gil(calm_video):
    # Between two progress reports the calling thread waits inside detect,
    # and another thread runs Python all along. Were the GIL held there, it
    # would get turns only while a report runs Python code, and with a
    # switch interval of a microsecond only a few.
    reports = []
    finished = threading.Event()

    def run():
        rylscene.detect(calm_video, progress=lambda fraction, _: reports.append(fraction))
        finished.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        thread = threading.Thread(target=run)
        thread.start()
        while not reports and not finished.is_set():
            time.sleep(0.001)
        turns = 0
        while len(reports) == 1 and not finished.is_set():
            turns += 1
        thread.join()
    finally:
        sys.setswitchinterval(interval)
    if len(reports) < 3:
        pytest.skip("the run ended before two progress reports")
    assert turns > 100000


def test_missing_file(tmp_path):
    missing = tmp_path / "missing.mp4"
    for call in (rylscene.detect, rylscene.open, rylscene.thumbnail):
        with pytest.raises(FileNotFoundError) as e:
            call(missing)
        assert e.value.errno == errno.ENOENT and e.value.filename == str(missing)


@pytest.mark.parametrize("clip,hresult", [("text", 0x80040201), ("audio", 0x80040202)])
def test_not_a_video(media, clip, hresult):
    with pytest.raises(rylscene.Error) as e:
        rylscene.detect(media[clip])
    assert e.value.hresult == hresult and e.value.path == str(media[clip])
    assert e.value.text and e.value.text in str(e.value)
    copy = pickle.loads(pickle.dumps(e.value))
    assert (copy.hresult, copy.text, copy.path, str(copy)) == (
        e.value.hresult, e.value.text, e.value.path, str(e.value))


# (detect's keyword arguments, exception, words the message must hold)
BAD_SETTINGS = [
    ({"threshold": 101}, ValueError, "0 to 100"),
    ({"threshold": -1}, ValueError, "0 to 100"),
    ({"threshold": 50.5}, ValueError, "0 to 100"),
    ({"threshold": float("nan")}, ValueError, "0 to 100"),
    ({"threshold": True}, TypeError, "whole number"),
    ({"threshold": "50"}, TypeError, "whole number"),
    ({"start": 7.0}, ValueError, "before the end of the video (00:00:07.000)"),
    ({"start": 175}, ValueError, "before the end"),
    ({"start": 3.0, "end": 2.0}, ValueError, "after start"),
    ({"start": -1.0}, ValueError, "at least 0"),
    ({"start": -1}, ValueError, "negative"),
    ({"end": float("inf")}, ValueError, "finite"),
    ({"start": "1:2:3:4"}, ValueError, "[hh:]mm:ss"),
    ({"start": "00:61:00"}, ValueError, "60 or more"),
    ({"start": "soon"}, ValueError, "frame number"),
    ({"start": [1]}, TypeError, "seconds"),
    ({"start": 6.5, "min_scene_length": 1.0}, ValueError, "shorter than min_scene_length"),
    ({"min_scene_length": 3e6}, ValueError, "at most"),
    ({"detector": "adaptive"}, ValueError, "'histogram'"),
    ({"progress": 3}, TypeError, "callable"),
]


@pytest.mark.parametrize("kwargs,error,words", BAD_SETTINGS)
def test_bad_settings(media, kwargs, error, words):
    with pytest.raises(error) as e:
        rylscene.detect(media["shots"], **kwargs)
    assert words in str(e.value)


def test_bad_thumbnail_time(media):
    with pytest.raises(ValueError, match="before the end"):
        rylscene.thumbnail(media["shots"], 7.0)


# (time, frames per second, milliseconds for a position, rounded down)
TIMES = [
    (75, 25, 3000, 3000),
    ("75", 25, 3000, 3000),
    (2.5, 25, 2500, 2500),
    ("2.5s", 25, 2500, 2500),
    (".25", 25, 250, 250),
    ("01:02.5", 25, 62500, 62500),
    ("1:00:00", 25, 3600000, 3600000),
    (0.0004, 25, 0, 0),
    (0.0005, 25, 1, 1),
    (45, Fraction(30000, 1001), 1502, 1501),
    (30000, Fraction(30000, 1001), 1001000, 1001000),
    (1, 1000, 1, 1),
]


@pytest.mark.parametrize("value,rate,ms,down", TIMES)
def test_times(value, rate, ms, down):
    assert _timecode.to_ms(value, "t", Fraction(rate)) == ms
    assert _timecode.to_ms(value, "t", Fraction(rate), frames_down=True) == down


def test_frame_numbers_round_trip():
    # The first millisecond of a frame is shown by that frame.
    rate = Fraction(30000, 1001)
    for n in range(0, 30000, 7):
        assert _timecode.frame_at(_timecode.to_ms(n, "t", rate), rate) == n


@pytest.mark.parametrize("frames,length", [(25, 25), (26, 50), (50, 50), (51, 75)])
def test_min_scene_length_in_frames(long_video, frames, length):
    # A cut every 25 frames: a minimum of n frames keeps scenes of n frames
    # and refuses shorter ones.
    scenes = rylscene.detect(long_video, end=12.0, min_scene_length=frames)
    assert {s.frame_count for s in scenes[:-1]} == {length}
