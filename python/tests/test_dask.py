"""rylscene.dask on a real cluster: a scheduler and two worker processes
over TCP on localhost, started here and stopped here."""

import json
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

distributed = pytest.importorskip("distributed")

import rylscene  # noqa: E402
import rylscene.dask  # noqa: E402
from conftest import shots  # noqa: E402

EXAMPLE = Path(__file__).resolve().parent.parent / "examples" / "dask_folder.py"


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    work = tmp_path_factory.mktemp("cluster")
    address_file = work / "scheduler.json"
    processes = []

    def start(module, *args, log):
        processes.append(subprocess.Popen(
            [sys.executable, "-m", module, *args], stdin=subprocess.DEVNULL,
            stdout=open(work / log, "w"), stderr=subprocess.STDOUT))
        return processes[-1]

    def wait_for(condition, what):
        deadline = time.monotonic() + 300
        while not condition():
            for p in processes:
                assert p.poll() is None, f"a cluster process ended before {what}"
            assert time.monotonic() < deadline, f"no {what}"
            time.sleep(0.05)

    client = None
    try:
        start("distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
              "--no-dashboard", "--scheduler-file", str(address_file), log="scheduler.log")
        wait_for(address_file.exists, "scheduler address")
        wait_for(lambda: json.loads(address_file.read_text() or "{}").get("address"),
                 "scheduler address")
        for i in range(2):
            start("distributed.cli.dask_worker", "--scheduler-file", str(address_file),
                  "--host", "127.0.0.1", "--nthreads", "1", "--no-nanny", "--no-dashboard",
                  "--name", f"worker-{i}", "--local-directory", str(work / f"worker-{i}"),
                  log=f"worker-{i}.log")
        client = distributed.Client(scheduler_file=str(address_file), timeout=120)
        client.wait_for_workers(2, timeout=300)
        assert client.scheduler_info()["address"].startswith("tcp://127.0.0.1:")
        yield client, address_file
    finally:
        if client is not None:
            client.close()
        for p in reversed(processes):
            p.terminate()
        for p in processes:
            try:
                p.wait(timeout=60)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    assert all(p.returncode is not None for p in processes)


@pytest.fixture(scope="module")
def collection(tmp_path_factory, media):
    d = tmp_path_factory.mktemp("collection")
    (d / "a").mkdir()
    (d / "b").mkdir()
    clips = [
        shots(d / "a" / "same.mp4", "160x120", 25,
              [("testsrc2", 1.2), ("smptebars", 1), ("color=c=red", 1)]),
        # The same file name in another folder: outputs must not collide.
        shots(d / "b" / "same.mp4", "176x144", 24,
              [("color=c=blue", 1.5), ("testsrc2", 1.5), ("color=c=white", 1)]),
        shots(d / "b" / "fifty.mkv", "192x108", 50,
              [("mandelbrot", 1), ("color=c=green", 1.3), ("testsrc2", 1.1)]),
        media["shots"],
        media["ntsc"],
    ]
    bad = [d / "missing.mp4", media["text"], media["audio"]]
    return [str(p) for p in clips], [str(p) for p in bad]


OPTIONS = {"min_scene_length": 0.5, "threshold": 60}


def test_cluster_gives_the_single_process_results(cluster, collection, tmp_path):
    client, _ = cluster
    clips, bad = collection
    out = tmp_path / "out"
    results = rylscene.dask.detect_all(client, clips + bad, output_dir=str(out), **OPTIONS)
    assert [r.path for r in results] == clips + bad

    folders = set()
    for path, result in zip(clips, results):
        assert result.ok, result.error
        assert result.scenes == rylscene.detect(path, **OPTIONS)
        assert len(result.scenes) > 1
        assert result.info == rylscene.open(path)
        assert all(s.thumbnail is None for s in result.scenes)
        written = json.loads((Path(result.output) / "scenes.json").read_text())
        assert written["scenes"] == [s.to_dict() for s in result.scenes]
        assert written["settings"] == OPTIONS
        csv_lines = (Path(result.output) / "scenes.csv").read_text().splitlines()
        assert len(csv_lines) == len(result.scenes) + 1
        folders.add(result.output)
    assert len(folders) == len(clips)

    by_path = dict(zip(bad, results[len(clips):]))
    missing, text, audio = (by_path[p] for p in bad)
    assert missing.error_type == "FileNotFoundError" and missing.scenes is None
    assert text.error_type == "Error" and text.hresult == 0x80040201
    assert audio.error_type == "Error" and audio.hresult == 0x80040202
    assert all(not r.ok and r.error for r in (missing, text, audio))


def test_thumbnails_written_by_the_workers(cluster, collection, tmp_path):
    Image = pytest.importorskip("PIL.Image")
    client, _ = cluster
    clips, _ = collection
    results = rylscene.dask.detect_all(client, clips[:2], output_dir=str(tmp_path),
                                       save_thumbnails=True)
    for path, result in zip(clips, results):
        assert result.ok, result.error
        here = rylscene.detect(path, thumbnails=True)
        assert all(s.thumbnail is None for s in result.scenes)
        pngs = sorted(Path(result.output).glob("scene-*.png"))
        assert len(pngs) == len(here)
        for png, scene in zip(pngs, here):
            np.testing.assert_array_equal(np.asarray(Image.open(png)), scene.thumbnail)


def test_bad_settings_are_refused_before_submitting(cluster, collection):
    client, _ = cluster
    clips, _ = collection
    with pytest.raises(ValueError, match="0 to 100"):
        rylscene.dask.map_detect(client, clips, threshold=200)
    with pytest.raises(TypeError, match="unknown option"):
        rylscene.dask.map_detect(client, clips, progress=print)


def test_example_script(cluster, collection, tmp_path):
    _, address_file = cluster
    clips, _ = collection
    folder = Path(clips[0]).parent.parent
    out = tmp_path / "out"
    run = subprocess.run(
        [sys.executable, str(EXAMPLE), str(folder), "-o", str(out),
         "--scheduler-file", str(address_file), "--min-scene-length", "0.5", "--threshold",
         "60"], stdout=subprocess.PIPE, text=True)
    assert run.returncode == 0, run.stdout
    lines = [json.loads(line) for line in (out / "summary.jsonl").read_text().splitlines()]
    found = sorted(str(p) for p in folder.rglob("*") if p.suffix in (".mp4", ".mkv"))
    assert sorted(line["path"] for line in lines) == found
    for line in lines:
        assert line["ok"] and line["scenes"] == len(rylscene.detect(line["path"], **OPTIONS))
