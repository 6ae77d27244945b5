"""Scene detection over a collection of videos on a Dask cluster.

    >>> from distributed import Client
    >>> import rylscene.dask
    >>> client = Client("tcp://scheduler:8786")
    >>> results = rylscene.dask.detect_all(client, paths, output_dir="/shared/scenes")
    >>> for r in results:
    ...     print(r.path, len(r.scenes) if r.ok else r.error)

Each video is one task: a worker opens it, runs :func:`rylscene.detect` and
sends back a :class:`VideoResult` of plain values (picklable, no open files,
no thumbnails unless asked for). A file that cannot be read or detected
gives a result with ``ok`` False and the error, never a failed map.

The paths are opened by the workers, so they must name the same files on
every worker (a shared or replicated file system); so must ``output_dir``,
where each video's results are written by the worker that detected it.

Each detection decodes with one thread per core of its machine, so a worker
process with one thread (``--nthreads 1``) keeps a machine busy; more
worker processes per machine help when the videos are small.
"""

from __future__ import annotations

import csv
import dataclasses
import hashlib
import io
import json
import os
import socket
import time
from dataclasses import dataclass
from typing import Any, Dict, Iterable, List, Optional, Sequence

from . import _api
from ._api import Scene, VideoInfo
from ._errors import Error
from ._timecode import parse

__all__ = ["VideoResult", "detect_one", "map_detect", "detect_all", "output_names"]

# detect's keyword arguments that can be sent to the workers.
_OPTIONS = ("start", "end", "threshold", "min_scene_length", "detector", "thumbnails")


@dataclass(frozen=True)
class VideoResult:
    """The outcome of one video.

    Attributes:
        path: the video, as given.
        scenes: its scenes, or None when the detection failed.
        info: its properties, or None when it could not be opened.
        error: what went wrong, in words; None on success.
        error_type: the exception's class name ("FileNotFoundError",
            "Error", "ValueError", ...); None on success.
        hresult: the library's result code for a rylscene.Error, else None.
        output: the folder the worker wrote this video's files to, or None.
        worker: the host name and process id of the worker that ran it.
        seconds: wall time of the task on the worker.
    """

    path: str
    scenes: Optional[List[Scene]]
    info: Optional[VideoInfo]
    error: Optional[str] = None
    error_type: Optional[str] = None
    hresult: Optional[int] = None
    output: Optional[str] = None
    worker: str = ""
    seconds: float = 0.0

    @property
    def ok(self) -> bool:
        return self.error is None

    def to_dict(self) -> Dict[str, Any]:
        """Plain values for JSON, scenes without their thumbnails."""
        info = dataclasses.asdict(self.info) if self.info else None
        if info:
            rate = info.pop("frame_rate_fraction")
            info["frame_rate_fraction"] = [rate.numerator, rate.denominator]
        return {
            "path": self.path,
            "ok": self.ok,
            "error": self.error,
            "error_type": self.error_type,
            "hresult": self.hresult,
            "info": info,
            "scenes": [s.to_dict() for s in self.scenes] if self.scenes is not None else None,
            "worker": self.worker,
            "seconds": self.seconds,
        }


def output_names(paths: Sequence[str]) -> List[str]:
    """A folder name for each video: its file name without the extension,
    followed by a short hash of its path when two videos of the collection
    share that name."""
    stems = [os.path.splitext(os.path.basename(os.fspath(p)))[0] or "video" for p in paths]
    counts: Dict[str, int] = {}
    for s in stems:
        counts[s] = counts.get(s, 0) + 1
    names = []
    for p, s in zip(paths, stems):
        if counts[s] > 1:
            digest = hashlib.sha1(os.fsencode(os.fspath(p))).hexdigest()[:10]
            s = f"{s}-{digest}"
        names.append(s)
    return names


def _write_text(path: str, text: str) -> None:
    # Written beside and renamed, so that a file that is there is complete.
    partial = path + ".partial"
    with open(partial, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    os.replace(partial, path)


def _write_outputs(folder: str, result: VideoResult, options: Dict[str, Any],
                   save_thumbnails: bool) -> None:
    os.makedirs(folder, exist_ok=True)
    assert result.scenes is not None
    if save_thumbnails:
        try:
            from PIL import Image
        except ImportError as e:  # reported for this video like any other failure
            raise RuntimeError("save_thumbnails needs Pillow (Debian: python3-pil)") from e
        for scene in result.scenes:
            if scene.thumbnail is not None:
                name = os.path.join(folder, f"scene-{scene.index:04d}.png")
                Image.fromarray(scene.thumbnail).save(name + ".partial", format="PNG")
                os.replace(name + ".partial", name)
    rows = io.StringIO()
    writer = csv.writer(rows, lineterminator="\n")
    writer.writerow(["index", "start", "end", "start_frame", "end_frame", "start_timecode",
                     "end_timecode", "transition"])
    for s in result.scenes:
        writer.writerow([s.index, s.start, s.end, s.start_frame, s.end_frame, s.start_timecode,
                         s.end_timecode, s.transition or ""])
    _write_text(os.path.join(folder, "scenes.csv"), rows.getvalue())
    # Last: when scenes.json is there, so is everything else.
    document = result.to_dict()
    document["settings"] = {k: (v if isinstance(v, (int, float, str, type(None))) else str(v))
                            for k, v in options.items()}
    _write_text(os.path.join(folder, "scenes.json"), json.dumps(document, indent=2) + "\n")


def detect_one(path: str, name: Optional[str] = None, *, output_dir: Optional[str] = None,
               save_thumbnails: bool = False, **options: Any) -> VideoResult:
    """Detects the scenes of one video and never raises for a bad file.

    The task each worker runs; it works the same without Dask. options are
    :func:`rylscene.detect`'s keyword arguments (not progress). With
    output_dir, writes ``<output_dir>/<name>/scenes.json`` and
    ``scenes.csv``, and with save_thumbnails one ``scene-NNNN.png`` per
    scene (needs Pillow); name defaults to the file name without extension.
    """
    begun = time.monotonic()
    worker = f"{socket.gethostname()}:{os.getpid()}"
    info = None
    folder = None
    try:
        keep = bool(options.get("thumbnails", False))
        want = dict(options)
        if save_thumbnails and output_dir is not None:
            want["thumbnails"] = True
        scenes = _api.detect(path, **want)
        result = VideoResult(path=path, scenes=list(scenes), info=scenes.video, worker=worker)
        if output_dir is not None:
            folder = os.path.join(output_dir, name or output_names([path])[0])
            _write_outputs(folder, result, options, save_thumbnails)
        if not keep:
            # Pictures taken for the files only stay on the worker.
            result = dataclasses.replace(
                result, scenes=[dataclasses.replace(s, thumbnail=None) for s in scenes])
        return dataclasses.replace(result, output=folder, seconds=time.monotonic() - begun)
    except Exception as e:  # one bad video must not fail the map
        return VideoResult(
            path=path, scenes=None, info=info, error=str(e), error_type=type(e).__name__,
            hresult=e.hresult if isinstance(e, Error) else None, output=folder, worker=worker,
            seconds=time.monotonic() - begun)


def _check_options(options: Dict[str, Any]) -> None:
    # Settings wrong for every video are refused here, once, rather than
    # reported by every task.
    unknown = set(options) - set(_OPTIONS)
    if unknown:
        raise TypeError(f"unknown option(s) {', '.join(sorted(unknown))}; "
                        f"detect takes {', '.join(_OPTIONS)}")
    if "threshold" in options:
        _api._threshold(options["threshold"])
    if options.get("detector") is not None:
        _api._detector(options["detector"])
    for key in ("start", "end", "min_scene_length"):
        if options.get(key) is not None:
            parse(options[key], key)


def map_detect(client: Any, paths: Iterable[Any], *, output_dir: Optional[str] = None,
               save_thumbnails: bool = False, retries: int = 0, **options: Any) -> List[Any]:
    """Submits one detection per video to a ``distributed.Client``.

    Returns the futures in the order of paths; each gives a
    :class:`VideoResult` (use ``distributed.as_completed`` to handle them as
    they finish). See :func:`detect_one` for output_dir, save_thumbnails and
    options. retries re-runs a task whose worker died.
    """
    paths = [os.fspath(p) for p in paths]
    _check_options(options)
    names = output_names(paths)
    return client.map(
        detect_one, paths, names, pure=False, retries=retries,
        output_dir=os.fspath(output_dir) if output_dir is not None else None,
        save_thumbnails=save_thumbnails, **options)


def detect_all(client: Any, paths: Iterable[Any], **kwargs: Any) -> List[VideoResult]:
    """:func:`map_detect` and wait: one VideoResult per path, in order.

    A task that fails without a result of its own (its worker died after
    all retries) gives a result with the error, like a bad file.
    """
    paths = [os.fspath(p) for p in paths]
    futures = map_detect(client, paths, **kwargs)
    results = []
    for path, future in zip(paths, futures):
        try:
            results.append(future.result())
        except Exception as e:
            results.append(VideoResult(path=path, scenes=None, info=None, error=str(e),
                                       error_type=type(e).__name__))
    return results
