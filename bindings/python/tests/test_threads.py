"""Threads: reads at once give the bytes of one thread, and the library's calls run
without the GIL."""
from __future__ import annotations

import os
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import pytest

import vev
from conftest import HERE

THREADS = 4


def read_all(archive: vev.Archive, streamed: bool) -> list[bytes]:
    out = []
    for m in archive:
        if streamed:
            with m.open() as stream:
                out.append(stream.read())
        else:
            out.append(m.read())
    return out


@pytest.mark.parametrize("shared", [False, True], ids=["an archive each", "one shared archive"])
@pytest.mark.parametrize("streamed", [False, True], ids=["read", "open"])
def test_four_threads_read_what_one_does(fixtures, large: Path, shared: bool, streamed: bool) -> None:
    paths = [large, fixtures.path("methods.vev")]
    wanted = {}
    for p in paths:
        with vev.open(p) as archive:
            wanted[p] = read_all(archive, False)
    archives = {p: vev.open(p) for p in paths} if shared else None
    results: dict[int, list[list[bytes]]] = {}
    failures: list[BaseException] = []
    start = threading.Barrier(THREADS)

    def work(n: int) -> None:
        try:
            start.wait()
            got = []
            for round in range(2):
                path = paths[(n + round) % len(paths)]
                if archives is not None:
                    got.append(read_all(archives[path], streamed))
                else:
                    with vev.open(path.read_bytes() if n % 2 else path) as archive:
                        got.append(read_all(archive, streamed))
            results[n] = got
        except BaseException as error:
            failures.append(error)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if archives is not None:
        for archive in archives.values():
            archive.close()
    assert failures == []
    for n in range(THREADS):
        assert results[n] == [wanted[paths[(n + r) % len(paths)]] for r in range(2)], n


# A thread blocks inside vev_open_path, in the open of a FIFO that no one writes yet; the
# main thread can only open the writing end, which lets that open return, if the library
# call left the GIL free. Held, both would wait for ever: hence a process of its own.
GIL_CHECK = textwrap.dedent("""
    import os, sys, threading, time
    import vev
    fifo = sys.argv[1]
    os.mkfifo(fifo)
    outcome = []
    def opener():
        try:
            vev.open(fifo)
        except vev.OpenError:
            outcome.append("refused")
    t = threading.Thread(target=opener)
    t.start()
    time.sleep(0.3)   # for the thread to get into the library's open
    os.close(os.open(fifo, os.O_WRONLY))
    t.join()
    print("released", *outcome)
""")


def test_library_calls_release_the_gil(tmp_path: Path) -> None:
    env = dict(os.environ)
    if not os.environ.get("VEV_TEST_INSTALLED"):
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(HERE.parent), env.get("PYTHONPATH")]))
    run = subprocess.run([sys.executable, "-c", GIL_CHECK, str(tmp_path / "fifo")], env=env, capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["released", "refused"]   # a FIFO is no archive file
