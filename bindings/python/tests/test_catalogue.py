"""examples/catalogue.py over a folder of sound, damaged and cut archives, on a local
Dask cluster of two worker processes: every member once, as the archives hold it."""
from __future__ import annotations

import os
import shutil
import sqlite3
import subprocess
import sys
from pathlib import Path
from typing import Any, Optional

import pytest

from conftest import DEMO, HERE, Fixtures

distributed = pytest.importorskip(
    "distributed", reason="the catalogue example needs Dask's distributed scheduler: "
                          "install the Debian package python3-distributed")

# Debian's tornado under this distributed, not the example.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

CATALOGUE = HERE.parent / "examples" / "catalogue.py"

# examples/demo.vev, as vevtool lists it: name, original and packed size, CRC-32, method, time.
DEMO_MEMBERS = [
    (b"README.TXT", 223, 223, 0x85E402D6, 0, "2024-12-22T20:00:00"),
    (b"docs/notes.txt", 10892, 543, 0x967EF58D, 1, "2024-12-22T19:33:02"),
    (b"docs/guide.txt", 11115, 707, 0x0781E1E0, 2, "2024-12-22T19:34:00"),
    (b"data/pattern.bin", 4096, 2111, 0x4D6768FC, 3, "2024-12-22T18:00:00"),
    (b"data/table.bin", 30000, 1264, 0xCACDD582, 4, "2024-12-22T17:50:52"),
]
# The test's verdicts of the fixtures (tests/api/fixture_cases.c).
FIXTURE_STATUSES = {
    "methods.vev": ["ok"] * 10,
    "names.vev": ["ok"] * 3,
    "bad_crc.vev": ["ok", "VEV_E_CRC", "VEV_E_CRC", "ok"],
}

Row = tuple[Any, ...]


@pytest.fixture(scope="module")
def folder(fixtures: Fixtures, tmp_path_factory: pytest.TempPathFactory) -> tuple[Path, dict[str, list[Row]], Path]:
    """The folder, each archive's expected (idx, name_bytes, packed, original, crc32, method, status) rows,
    and the archive cut inside a member."""
    top = tmp_path_factory.mktemp("catalogue") / "archives"
    (top / "sub" / "deeper").mkdir(parents=True)
    expected: dict[str, list[Row]] = {}
    for name, statuses in FIXTURE_STATUSES.items():
        shutil.copy(fixtures.path(name), top / name)
        members = fixtures.expect(name).members
        assert len(members) == len(statuses), name
        expected[str(top / name)] = [(m.index, m.name, m.packed_size, m.original_size, m.header_crc, m.method, s)
                                     for m, s in zip(members, statuses)]
    demo_rows = [(i, name, packed, original, crc, method, "ok")
                 for i, (name, original, packed, crc, method, _) in enumerate(DEMO_MEMBERS)]
    for copy in ("demo.vev", "sub/copy.vev", "sub/deeper/DEMO3.VEV"):
        shutil.copy(DEMO, top / copy)
        expected[str(top / copy)] = demo_rows
    # Cut inside the fourth member's data: three sound members, a short one, then no header.
    import vev
    with vev.open(DEMO) as archive:
        cut_at = archive.members()[3].data_offset + 100
    cut = top / "sub" / "cut.vev"
    cut.write_bytes(DEMO.read_bytes()[:cut_at])
    expected[str(cut)] = demo_rows[:3] + [demo_rows[3][:-1] + ("VEV_E_READ",)]
    (top / "notes.txt").write_text("not an archive, and not named as one\n")
    return top, expected, cut


def run_catalogue(folder: Path, database: Path, *options: str) -> subprocess.CompletedProcess:
    env = {**os.environ, "PYTHONPATH": str(HERE.parent), "TMPDIR": str(database.parent)}
    return subprocess.run([sys.executable, str(CATALOGUE), str(folder), str(database), *options],
                          capture_output=True, text=True, env=env, cwd=database.parent, timeout=180)


def read_database(database: Path) -> tuple[dict[str, tuple[Optional[str], int, Optional[str]]], dict[str, list[Row]]]:
    with sqlite3.connect(database) as db:
        archives = {path: (error, members, worker)
                    for path, error, members, worker in db.execute("SELECT path, error, members, worker FROM archives")}
        rows: dict[str, list[Row]] = {}
        for archive, *row in db.execute("SELECT archive, idx, name_bytes, packed_size, original_size, crc32, method, "
                                        "status, name, time FROM members ORDER BY archive, idx"):
            rows.setdefault(archive, []).append(tuple(row))
    return archives, rows


def decoded(name: bytes) -> str:
    """As the module reads a name without a code page: UTF-8 when valid, else cp437."""
    try:
        return name.decode("utf-8")
    except UnicodeDecodeError:
        return name.decode("cp437")


def check_rows(rows: dict[str, list[Row]], expected: dict[str, list[Row]], tested: bool) -> None:
    assert rows.keys() == expected.keys()
    for path, wanted in expected.items():
        got = rows[path]
        assert [r[:6] for r in got] == [w[:6] for w in wanted], path
        assert [r[6] for r in got] == [w[6] if tested else None for w in wanted], path
        assert [r[7] for r in got] == [decoded(w[1]) for w in wanted], path
        if path.endswith("demo.vev"):
            assert [r[8] for r in got] == [t for *_, t in DEMO_MEMBERS]
    assert any("café.txt" == r[7] for r in rows[next(p for p in expected if p.endswith("names.vev"))])


def test_catalogue_on_a_cluster_of_two_worker_processes(folder, tmp_path: Path,
                                                        monkeypatch: pytest.MonkeyPatch) -> None:
    top, expected, cut = folder
    monkeypatch.setenv("PYTHONPATH", str(HERE.parent))   # the workers import vev from this tree
    database = tmp_path / "catalogue.sqlite"
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, local_directory=str(tmp_path / "workers")) as cluster:
        workers = {w.worker_address for w in cluster.workers.values()}
        run = run_catalogue(top, database, "--test", "--scheduler", cluster.scheduler_address)
    assert len(workers) == 2
    assert run.returncode == 1, run.stderr
    assert run.stdout.strip().endswith(f"{len(expected)} archive(s), {sum(map(len, expected.values()))} member(s), "
                                       f"2 with errors: {database}")
    complaints = sorted(run.stderr.splitlines())
    assert complaints[0].startswith(f"{top / 'bad_crc.vev'}: 2 damaged member(s)"), run.stderr
    assert complaints[1].startswith(f"{cut}: VEV_E_READ: "), run.stderr
    assert len(complaints) == 2, run.stderr

    archives, rows = read_database(database)
    check_rows(rows, expected, tested=True)
    assert archives.keys() == expected.keys()
    for path, (error, members, worker) in archives.items():
        assert members == len(expected[path]), path
        assert worker in workers, path
        assert (error is not None) == (path == str(cut)), (path, error)
    assert archives[str(cut)][0].startswith("VEV_E_READ: ")


def test_catalogue_starts_its_own_cluster_and_replaces_the_rows_of_a_new_run(folder, tmp_path: Path) -> None:
    top, expected, cut = folder
    database = tmp_path / "catalogue.sqlite"
    for _ in range(2):
        run = run_catalogue(top, database, "--workers", "2")
        assert run.returncode == 1, run.stderr
        assert run.stderr.startswith(f"{cut}: VEV_E_READ: ") and len(run.stderr.splitlines()) == 1, run.stderr
        archives, rows = read_database(database)
        check_rows(rows, expected, tested=False)
        assert all(worker.startswith("tcp://127.0.0.1:") for _, _, worker in archives.values()), archives
