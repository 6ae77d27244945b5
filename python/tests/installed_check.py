"""Imports rylscene from an installed tree and uses it:
    python3 installed_check.py SITE_DIR LIB_DIR VIDEO
The package must come from SITE_DIR and the libraries it loads from LIB_DIR
(LIB_DIR/rylscene for the library's private helpers)."""

import os
import sys

site, libdir, video = sys.argv[1:4]
sys.path.insert(0, site)
import rylscene  # noqa: E402

assert os.path.dirname(os.path.dirname(os.path.realpath(rylscene.__file__))) == \
    os.path.realpath(site), rylscene.__file__
scenes = rylscene.detect(video, thumbnails=True)
picture = rylscene.thumbnail(video)
assert len(scenes) == 2 and scenes[1].start == 1.0, scenes
assert scenes[0].thumbnail.shape == (600, 800, 3) and picture.shape == (240, 320, 3)

loaded = set()
with open("/proc/self/maps") as maps:
    for line in maps:
        path = line.split()[-1]
        if "/libRyl" in path or "/libQZ_" in path:
            loaded.add(os.path.realpath(path))
names = {os.path.basename(p).split(".so")[0] for p in loaded}
assert {"libRylSceneSeqment", "libRylFFmpegSource", "libQZ_ImageProc"} <= names, loaded
lib = os.path.realpath(libdir)
for path in loaded:
    assert os.path.dirname(path) in (lib, os.path.join(lib, "rylscene")), path
print("installed package ok:", rylscene.__version__, len(scenes), "scenes")
