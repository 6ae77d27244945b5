"""detect, thumbnail and open: the package's calls, on the native host."""

from __future__ import annotations

import math
import numbers
import os
import warnings
from dataclasses import dataclass, field
from fractions import Fraction
from typing import Any, Callable, Dict, Iterable, List, Optional, Tuple, Union

from . import _native
from ._timecode import TimeLike, format_ms, frame_at, to_ms

PathLike = Union[str, "os.PathLike[str]"]
Progress = Callable[[float, int], Any]

# SetMinSceneLength takes a 32-bit count of milliseconds.
_MAX_MS = 2**31 - 1


@dataclass(frozen=True)
class VideoInfo:
    """What :func:`open` reads from a video file.

    Attributes:
        path: the file, as given.
        width, height: frame size in pixels (of the first frame).
        frame_rate: frames per second.
        frame_rate_fraction: the same as an exact fraction (30000/1001).
        frame_count: frames in the video as the container states it, or None
            when it does not say.
        duration: length in seconds.
    """

    path: str
    width: int
    height: int
    frame_rate: float
    frame_rate_fraction: Fraction
    frame_count: Optional[int]
    duration: float


@dataclass(frozen=True)
class Scene:
    """One scene of a detection.

    The scenes of a detection tile the analysed range: the first starts at
    its start, each one where the one before ends, the last ends at its end.

    Attributes:
        index: position in the list, from 0.
        start, end: in seconds from the start of the video; end is where the
            next scene starts.
        start_frame, end_frame: the same as frame numbers from 0, counted
            in decoded frames (on a variable-rate video not the time times
            the rate); end_frame is the first frame of the next scene
            (exclusive), so the scene has ``end_frame - start_frame`` frames;
            the last scene's from its end time.
        transition: how the scene begins, as the library reports it:
            "range_start" (the first scene), "cut", or for detectors that
            find gradual transitions "dissolve", "fade_out", "fade_in",
            "fade_through_black", "fade_through_white"; None for a kind this
            package does not know. The histogram detector reports the first
            two only.
        thumbnail: the library's picture of the scene's first frame, fitted
            into 800 x 600 between black bars, as a (600, 800, 3) uint8 RGB
            array, when asked for with ``thumbnails=True``; else None.
    """

    index: int
    start: float
    end: float
    start_frame: int
    end_frame: int
    transition: Optional[str] = None
    thumbnail: Optional[Any] = field(default=None, compare=False, repr=False)

    @property
    def duration(self) -> float:
        """Length in seconds."""
        return self.end - self.start

    @property
    def frame_count(self) -> int:
        """Number of frames."""
        return self.end_frame - self.start_frame

    @property
    def start_timecode(self) -> str:
        """start as hh:mm:ss.mmm."""
        return format_ms(round(self.start * 1000))

    @property
    def end_timecode(self) -> str:
        """end as hh:mm:ss.mmm."""
        return format_ms(round(self.end * 1000))

    def to_dict(self) -> Dict[str, Any]:
        """The scene without its thumbnail, as plain values (for JSON)."""
        return {
            "index": self.index,
            "start": self.start,
            "end": self.end,
            "start_frame": self.start_frame,
            "end_frame": self.end_frame,
            "start_timecode": self.start_timecode,
            "end_timecode": self.end_timecode,
            "transition": self.transition,
        }


class SceneList(List[Scene]):
    """The scenes of a detection: a list of :class:`Scene` that also holds
    the properties of the video they come from."""

    def __init__(self, scenes: Iterable[Scene] = (), video: Optional[VideoInfo] = None) -> None:
        super().__init__(scenes)
        self.video = video


def _fspath(path: PathLike) -> str:
    path = os.fspath(path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    return path


def _rate(video: "_native.Video") -> Fraction:
    return Fraction(video.rate_num, video.rate_den)


def _info(video: "_native.Video") -> VideoInfo:
    return VideoInfo(
        path=video.path,
        width=video.width,
        height=video.height,
        frame_rate=video.frame_rate,
        frame_rate_fraction=_rate(video),
        frame_count=video.frame_count if video.frame_count >= 0 else None,
        duration=video.duration,
    )


def _threshold(value: Any) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"threshold must be a whole number, not {type(value).__name__}")
    if not math.isfinite(value) or value != int(value) or not 0 <= value <= 100:
        raise ValueError(f"threshold must be a whole number from 0 to 100, not {value!r}")
    return int(value)


def _detector(name: Optional[str]) -> Optional[str]:
    if name is None:
        return None
    names = detectors()
    if name not in names:
        allowed = ", ".join(repr(n) for n in names)
        raise ValueError(f"unknown detector {name!r}; this library has: {allowed} "
                         f"(None for the default, {names[0]!r})")
    return name


def detectors() -> Tuple[str, ...]:
    """The names of the detectors the library offers, the default first.

    Today that is ``("histogram",)``: the library's detector, which compares
    the luma histograms of successive frames.
    """
    return tuple(_native.detectors())


def open(path: PathLike) -> VideoInfo:  # noqa: A001 - the package's name for it
    """Reads the properties of a video file.

    Raises:
        FileNotFoundError: no such file.
        PermissionError: the file cannot be read.
        rylscene.Error: not a video the library can read (``hresult`` says
            why: no known container, no video stream, unsupported codec...).
    """
    video = _native.Video(_fspath(path))
    try:
        return _info(video)
    finally:
        video.close()


def detect(
    path: PathLike,
    *,
    start: Optional[TimeLike] = None,
    end: Optional[TimeLike] = None,
    threshold: int = 50,
    min_scene_length: TimeLike = 1.0,
    detector: Optional[str] = None,
    thumbnails: bool = False,
    progress: Optional[Progress] = None,
) -> "SceneList":
    """Finds the scenes of a video.

    Returns a :class:`SceneList`: the list of :class:`Scene`, which also
    holds the video's properties as ``.video``.

    Times (start, end, min_scene_length) take the forms of PySceneDetect's
    FrameTimecode: a float is seconds (``2.5``), an int is a frame number
    (``75``), a string is ``"75"`` (frames), ``"2.5"`` / ``"2.5s"``
    (seconds) or ``"[hh:]mm:ss[.nnn]"``. The library works in whole
    milliseconds: a frame number becomes the first millisecond of that
    frame, seconds are rounded to the millisecond.

    Args:
        path: the video file.
        start: where the analysis begins (default: the start of the video).
        end: where it ends (default: the end of the video; a later time is
            taken as the end).
        threshold: similarity of successive frames in percent, 0 to 100,
            below which a new scene begins; values above 95 act as 95.
        min_scene_length: the shortest scene; a length in frames is the time
            those frames last. Below 50 ms it acts as 50 ms, above the
            video's length as that length.
        detector: None for the library's default, or one of
            :func:`detectors`.
        thumbnails: also return each scene's picture (``Scene.thumbnail``).
        progress: called as ``progress(fraction, scenes_so_far)`` from the
            calling thread, four times a second at most, and once with 1.0
            at the end. What it raises ends the detection.

    The detection runs on the library's worker thread without the GIL;
    Ctrl-C stops it and raises KeyboardInterrupt once it has ended, leaving
    no file behind.

    Raises:
        FileNotFoundError, PermissionError: the file cannot be opened.
        ValueError: a setting out of range (the message gives the range).
        TypeError: a setting of the wrong type.
        rylscene.Error: not a video the library can read, or the detection
            failed.
    """
    threshold = _threshold(threshold)
    detector = _detector(detector)
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable or None")
    video = _native.Video(_fspath(path))
    try:
        info = _info(video)
        rate = _rate(video)
        duration_ms = video.duration_ms
        start_ms = end_ms = None
        if start is not None:
            start_ms = to_ms(start, "start", rate)
            if start_ms >= duration_ms:
                raise ValueError(f"start ({format_ms(start_ms)}) must be before the end of "
                                 f"the video ({format_ms(duration_ms)})")
        if end is not None:
            end_ms = to_ms(end, "end", rate)
            if end_ms <= (start_ms or 0):
                raise ValueError(f"end ({format_ms(end_ms)}) must be after start "
                                 f"({format_ms(start_ms or 0)})")
        min_ms = to_ms(min_scene_length, "min_scene_length", rate, frames_down=True)
        if min_ms > _MAX_MS:
            raise ValueError(f"min_scene_length must be at most {format_ms(_MAX_MS)}, "
                             f"not {format_ms(min_ms)}")
        raw = video.detect(start_ms, end_ms, threshold, min_ms, detector,
                           bool(thumbnails), progress)
    finally:
        video.close()
    # Frame numbers count decoded frames where the library gives them, as
    # the tool's do: on a variable-rate video time x rate is not the count.
    starts = [first if first >= 0 else frame_at(scene_start, rate)
              for scene_start, _, _, _, first in raw]
    scenes: List[Scene] = []
    for index, (scene_start, scene_length, transition, picture, _) in enumerate(raw):
        if isinstance(picture, str):
            warnings.warn(f"no thumbnail for scene {index} of {info.path}: {picture}",
                          RuntimeWarning, stacklevel=2)
            picture = None
        scene_end = scene_start + scene_length
        if index + 1 < len(raw):
            end_frame = starts[index + 1]
        else:
            end_frame = max(frame_at(scene_end, rate), starts[index] + 1)
        scenes.append(Scene(
            index=index,
            start=scene_start / 1000,
            end=scene_end / 1000,
            start_frame=starts[index],
            end_frame=end_frame,
            transition=transition,
            thumbnail=picture,
        ))
    return SceneList(scenes, video=info)


def thumbnail(path: PathLike, time: Optional[TimeLike] = None) -> Any:
    """One frame of a video as a (height, width, 3) uint8 RGB array.

    Args:
        path: the video file.
        time: in the forms :func:`detect` takes: seconds or a timecode give
            the first frame at or after that time, a frame number that frame;
            when the library finds none there it takes the frame at a third
            of the video. None lets the library choose: 5 s in, or a
            third of a shorter video.

    Raises:
        FileNotFoundError, PermissionError, ValueError, TypeError,
        rylscene.Error: as :func:`detect`.
    """
    video = _native.Video(_fspath(path))
    try:
        ms = None
        if time is not None:
            ms = to_ms(time, "time", _rate(video), frames_down=True)
            if ms >= video.duration_ms:
                raise ValueError(f"time ({format_ms(ms)}) must be before the end of the "
                                 f"video ({format_ms(video.duration_ms)})")
        return video.picture(ms)
    finally:
        video.close()
