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
    rylscene.detect(sys.argv[1], progress=progress if sys.argv[2] == "told" else None)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
# Bytes this process has read: a run that went to the end read the video.
io = dict(line.split(": ") for line in open("/proc/self/io").read().splitlines())
print("read", io["rchar"])
print("left", len(os.listdir(os.environ["TMPDIR"])), flush=True)
"""


def cpu_seconds(pid):
    """User and system time of a process, all its threads."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_for(condition, process, what):
    # No timing is asserted: the wait ends when the condition holds, and
    # gives up only after a time far beyond any machine's.
    deadline = time.monotonic() + 300
    while not condition():
        assert process.poll() is None, f"the child ended before {what}"
        assert time.monotonic() < deadline, f"no {what}"
        time.sleep(0.01)


@pytest.mark.parametrize("ready", ["told", "watched"])
def test_ctrl_c_stops_the_run(endless_video, tmp_path, ready):
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(endless_video), ready],
                             stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ, TMPDIR=str(tmp)))
    try:
        if ready == "told":
            # From the progress callback, on the waiting thread.
            assert child.stdout.readline() == "running\n"
        else:
            # Starting Python and opening the video take a tenth of a
            # second of CPU time; past a third the decoder is at work and
            # the caller waits inside detect, for a run of seconds more.
            wait_for(lambda: cpu_seconds(child.pid) > 0.33, child, "decoding")
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=300)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    words = out.split()
    assert words[0] == "interrupted" and words[-2:] == ["left", "0"], out
    # Stopped where it was, not at the end of the run: at most half of the
    # video was read.
    assert int(words[words.index("read") + 1]) < endless_video.stat().st_size / 2, out
    assert child.returncode == 0
    assert not list(tmp.iterdir())
