#!/usr/bin/env python3
"""Lists every member of every archive under a folder into an SQLite database, one
Dask task per archive on a cluster's workers.

    python3 catalogue.py FOLDER DATABASE [--test] [--scheduler tcp://host:8786]

Without --scheduler it starts a local cluster of worker processes. The workers read
the archives at the paths that the client found, so a real cluster needs the folder
at the same path on every worker, and python3-vev installed there. Each run replaces
the rows of the archives it catalogues. Exit status: 0 when every archive was read
(and, with --test, every member checked) clean, 1 when any was not, 2 for bad usage.
"""
from __future__ import annotations

import argparse
import fnmatch
import os
import sqlite3
import sys
from typing import Any, Optional

SCHEMA = """
CREATE TABLE IF NOT EXISTS archives (
    path TEXT PRIMARY KEY,
    size INTEGER,
    members INTEGER NOT NULL,
    error TEXT,             -- what stopped the open or the walk; NULL when none did
    worker TEXT             -- the address of the worker that read it
);
CREATE TABLE IF NOT EXISTS members (
    archive TEXT NOT NULL REFERENCES archives(path),
    idx INTEGER NOT NULL,   -- the member's index in its archive
    name TEXT NOT NULL,
    name_bytes BLOB NOT NULL,
    packed_size INTEGER NOT NULL,
    original_size INTEGER NOT NULL,
    crc32 INTEGER NOT NULL,
    time TEXT,              -- ISO 8601, NULL when the stored time is no date
    method INTEGER NOT NULL,
    status TEXT,            -- with --test: "ok" or the library's error (VEV_E_CRC...)
    PRIMARY KEY (archive, idx)
);
"""


def catalogue_archive(path: str, test: bool) -> dict[str, Any]:
    """Runs on a worker; gives plain values only, so that any client can unpickle them."""
    import vev   # on the worker: the client needs no libvev

    try:
        from distributed import get_worker
        worker: Optional[str] = get_worker().address
    except (ImportError, ValueError):
        worker = None
    rows: list[tuple[Any, ...]] = []
    error: Optional[BaseException] = None

    def row(member: vev.Member, status: Optional[str]) -> tuple[Any, ...]:
        return (member.index, member.name, member.name_bytes, member.packed_size, member.original_size,
                member.crc32, member.time.isoformat() if member.time else None, member.method, status)

    size = None
    try:
        size = os.path.getsize(path)
        with vev.open(path) as archive:
            if test:
                report = archive.test()
                rows = [row(r.member, "ok" if r.ok else r.error.name if r.error else f"status {r.status}")
                        for r in report]
                error = report.error
            else:
                try:
                    for member in archive:
                        rows.append(row(member, None))
                except vev.Error as walk_error:   # a damaged header: the members before it stay
                    error = walk_error
    except (vev.Error, OSError) as open_error:
        error = open_error
    return {"path": path, "size": size, "rows": rows, "error": describe(error), "worker": worker}


def describe(error: Optional[BaseException]) -> Optional[str]:
    if error is None:
        return None
    name = getattr(error, "name", "") or type(error).__name__
    return f"{name}: {error}"


def find_archives(folder: str, pattern: str) -> list[str]:
    found = []
    for top, folders, files in os.walk(folder):
        folders.sort()
        for name in sorted(files):
            if fnmatch.fnmatch(name.lower(), pattern.lower()):
                found.append(os.path.join(top, name))
    return found


def write(db: sqlite3.Connection, result: dict[str, Any]) -> None:
    path = result["path"]
    db.execute("DELETE FROM members WHERE archive = ?", (path,))
    db.execute("INSERT OR REPLACE INTO archives VALUES (?, ?, ?, ?, ?)",
               (path, result["size"], len(result["rows"]), result["error"], result["worker"]))
    db.executemany("INSERT INTO members VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   [(path, *r) for r in result["rows"]])


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description="Catalogues the members of every archive under FOLDER "
                                                 "into the SQLite database DATABASE, on a Dask cluster.")
    parser.add_argument("folder")
    parser.add_argument("database")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running cluster's scheduler (tcp://host:8786); without it, a local cluster")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="worker processes of the local cluster (default: one per CPU)")
    parser.add_argument("--test", action="store_true", help="also decode every member and record its status")
    parser.add_argument("--pattern", default="*.vev", help="names of the archives, any case (default: *.vev)")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.folder):
        parser.error(f"{args.folder} is not a folder")

    from distributed import Client, LocalCluster, as_completed

    archives = find_archives(os.path.abspath(args.folder), args.pattern)
    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=None)
        client = Client(cluster)
    failed = 0
    members = 0
    try:
        futures = client.map(catalogue_archive, archives, test=args.test, pure=False)
        path_of = {future.key: path for future, path in zip(futures, archives)}
        with sqlite3.connect(args.database) as db:
            db.executescript(SCHEMA)
            for future in as_completed(futures):
                try:
                    result = future.result()
                except Exception as error:   # the task itself failed, its worker died...
                    result = {"path": path_of[future.key], "size": None, "rows": [], "worker": None,
                              "error": f"task failed: {describe(error)}"}
                write(db, result)
                members += len(result["rows"])
                bad = [r for r in result["rows"] if r[-1] not in (None, "ok")]
                if result["error"] or bad:
                    failed += 1
                    print(f"{result['path']}: {result['error'] or f'{len(bad)} damaged member(s)'}",
                          file=sys.stderr)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(f"{len(archives)} archive(s), {members} member(s), {failed} with errors: {args.database}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
