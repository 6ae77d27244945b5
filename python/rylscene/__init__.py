"""rylscene: scene detection at the speed of decoding.

    >>> import rylscene
    >>> for scene in rylscene.detect("film.mp4"):
    ...     print(scene.index, scene.start_timecode, scene.end_timecode)

Calls: :func:`detect` (the scenes of a video), :func:`thumbnail` (one
frame as a NumPy array), :func:`open` (the video's properties),
:func:`detectors` (the detectors the library offers). Spreading the work of
a whole collection over a Dask cluster: :mod:`rylscene.dask`.

The package is a host of the native RylSceneSeqment library: it decodes
through the library's FFmpeg media source and runs the library's detection
on its worker thread, without holding the GIL.
"""

from ._api import Scene, SceneList, VideoInfo, detect, detectors, open, thumbnail
from ._errors import Error
from ._native import __version__

__all__ = ["Error", "Scene", "SceneList", "VideoInfo", "detect", "detectors", "open", "thumbnail",
           "__version__"]
