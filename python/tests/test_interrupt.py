"""Ctrl-C during a detection: SIGINT sent to a Python process that runs one."""

import os
import signal
import subprocess
import sys
import time

import pytest

CHILD = r"""
import os, sys
import rylscene

def progress(fraction, scenes):
    if not progress.told:
        progress.told = True
        print("running", flush=True)
progress.told = False

try:
    rylscene.detect(sys.argv[1], thumbnails=True,
                    progress=progress if sys.argv[2] == "progress" else None)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
print("left", len(os.listdir(os.environ["TMPDIR"])), flush=True)
"""


def wait_for(condition, process, what):
    # No timing is asserted: the wait ends when the condition holds, and
    # gives up only after a time far beyond any machine's.
    deadline = time.monotonic() + 300
    while not condition():
        assert process.poll() is None, f"the child ended before {what}"
        assert time.monotonic() < deadline, f"no {what}"
        time.sleep(0.01)


@pytest.mark.parametrize("how", ["progress", "plain"])
def test_ctrl_c_stops_the_run(long_video, tmp_path, how):
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(long_video), how],
                             stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ, TMPDIR=str(tmp)))
    try:
        if how == "progress":
            # Told from the progress callback, on the waiting thread.
            assert child.stdout.readline() == "running\n"
        else:
            # The run has begun once the library has written the first
            # scene's thumbnail; the caller then waits inside detect.
            wait_for(lambda: any(tmp.iterdir()), child, "thumbnail file")
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=300)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert out.split() == ["interrupted", "left", "0"]
    assert child.returncode == 0
    assert not list(tmp.iterdir())
