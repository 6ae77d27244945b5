"""Times as the package accepts them, and their conversion to the library's
milliseconds and back to frame numbers.

The forms are PySceneDetect's FrameTimecode forms:

- ``int``: a frame number (``75``), counted from 0;
- ``float``: seconds (``2.5``);
- ``str``: ``"75"`` (digits only: a frame number), ``"2.5"`` or ``"2.5s"``
  (seconds), ``"00:01:02.500"`` or ``"01:02.5"`` (``[hh:]mm:ss[.nnn]``).
"""

from __future__ import annotations

import math
import numbers
import re
from fractions import Fraction
from typing import Tuple, Union

TimeLike = Union[int, float, str]

_CLOCK = re.compile(r"(?:([0-9]+):)?([0-9]+):([0-9]+(?:\.[0-9]*)?)")
_SECONDS = re.compile(r"([0-9]+(?:\.[0-9]*)?|\.[0-9]+)s?")
_FRAMES = re.compile(r"[0-9]+")

_HELP = ("use seconds (2.5 or '2.5s'), a frame number (75 or '75') "
         "or '[hh:]mm:ss[.nnn]'")


def parse(value: TimeLike, name: str) -> Tuple[str, Union[int, Fraction]]:
    """('frames', n) or ('seconds', exact seconds) for a time argument."""
    if isinstance(value, bool) or not isinstance(value, (numbers.Real, str)):
        raise TypeError(f"{name} must be seconds (float), a frame number (int) "
                        f"or a string, not {type(value).__name__}")
    if isinstance(value, numbers.Integral):
        if value < 0:
            raise ValueError(f"{name} must not be negative, not {value}")
        return "frames", int(value)
    if isinstance(value, numbers.Real):
        seconds = float(value)
        if not math.isfinite(seconds) or seconds < 0:
            raise ValueError(f"{name} must be a finite number of seconds, at least 0, "
                             f"not {value!r}")
        return "seconds", Fraction(seconds)
    text = value.strip()
    if _FRAMES.fullmatch(text):
        return "frames", int(text)
    clock = _CLOCK.fullmatch(text)
    if clock:
        hours = int(clock.group(1) or 0)
        minutes = int(clock.group(2))
        seconds = Fraction(clock.group(3))
        if minutes >= 60 or seconds >= 60:
            raise ValueError(f"{name}: {value!r} has minutes or seconds of 60 or more")
        return "seconds", hours * 3600 + minutes * 60 + seconds
    plain = _SECONDS.fullmatch(text)
    if plain:
        return "seconds", Fraction(plain.group(1))
    raise ValueError(f"{name}: cannot read {value!r} as a time; {_HELP}")


def to_ms(value: TimeLike, name: str, rate: Fraction, *, frames_down: bool = False) -> int:
    """The library's milliseconds for a time argument at rate frames/s.

    Seconds are rounded to the nearest millisecond. A frame number n becomes
    the first whole millisecond of frame n (n x 1000 / rate rounded up), as
    the library times its frames, scenes and ranges; with frames_down the
    millisecond at or before its start (rounded down), which is the time a
    seek to "the first frame at or after" needs to land on frame n, and the
    time n frames last, so that a scene of n frames is long enough and one
    of n - 1 is not.
    """
    kind, amount = parse(value, name)
    if kind == "frames":
        exact = Fraction(amount * 1000) / rate
        return math.floor(exact) if frames_down else math.ceil(exact)
    return math.floor(amount * 1000 + Fraction(1, 2))


def frame_at(ms: int, rate: Fraction) -> int:
    """The number of the frame shown at ms."""
    return math.floor(Fraction(ms) * rate / 1000)


def format_ms(ms: int) -> str:
    """hh:mm:ss.mmm"""
    seconds, milli = divmod(ms, 1000)
    minutes, seconds = divmod(seconds, 60)
    hours, minutes = divmod(minutes, 60)
    return f"{hours:02d}:{minutes:02d}:{seconds:02d}.{milli:03d}"
