"""Opening from every kind of source, and the records against what the archives were
written with and what vevtool lists."""
from __future__ import annotations

import base64
import io
import os
import threading
import subprocess
import zlib
from pathlib import Path
from typing import Any, Callable

import pytest

import vev
from conftest import DEMO, tool, vevtool_json

def pipe_of(path: Path) -> io.BufferedReader:
    read_end, write_end = os.pipe()

    def feed() -> None:
        with open(write_end, "wb") as out:
            out.write(path.read_bytes())
    threading.Thread(target=feed, daemon=True).start()
    return open(read_end, "rb")


# Each opens the file at path another way; the file objects stay open with the archive.
SOURCES: dict[str, Callable[[Path], Any]] = {
    "str path": lambda p: str(p),
    "PathLike": lambda p: p,
    "file with descriptor": lambda p: open(p, "rb"),
    "unbuffered file": lambda p: open(p, "rb", buffering=0),
    "BytesIO": lambda p: io.BytesIO(p.read_bytes()),
    "pipe": pipe_of,
    "bytes": lambda p: p.read_bytes(),
    "bytearray": lambda p: bytearray(p.read_bytes()),
    "memoryview": lambda p: memoryview(p.read_bytes()),
    "read-only memoryview slice": lambda p: memoryview(b"xx" + p.read_bytes())[2:],
    "writable memoryview slice": lambda p: memoryview(bytearray(b"xx" + p.read_bytes()))[2:],
}


def snapshot(archive: vev.Archive) -> list[tuple[vev.Member, bytes]]:
    return [(m, m.read()) for m in archive]


@pytest.mark.parametrize("archive_name", ["demo", "methods.vev", "leading.vev"])
def test_every_source_gives_the_same_members_and_bytes(fixtures, archive_name: str) -> None:
    path = DEMO if archive_name == "demo" else fixtures.path(archive_name)
    with vev.open(path) as archive:
        wanted = snapshot(archive)
        info = archive.info
    assert wanted
    for kind, make in SOURCES.items():
        source = make(path)
        with vev.open(source) as archive:
            assert snapshot(archive) == wanted, kind
            assert archive.info == info, kind
        if hasattr(source, "close"):
            source.close()


def test_mapped_reads_give_the_same_bytes(fixtures) -> None:
    path = fixtures.path("methods.vev")
    with vev.open(path) as archive:
        wanted = snapshot(archive)
    with vev.open(path, mapped=True) as archive, open(path, "rb") as f, vev.open(f, mapped=True) as by_fd:
        assert snapshot(archive) == snapshot(by_fd) == wanted


def test_large_members_are_read_without_a_buffer_of_their_claimed_size(fixtures, monkeypatch) -> None:
    import tracemalloc
    import archive_maker as am
    path = fixtures.path("methods.vev")
    with vev.open(path) as archive:
        wanted = snapshot(archive)
    # What the buffer cannot serve is collected from the decoder as it comes.
    monkeypatch.setattr(vev._archive, "BUFFER_READ_LIMIT", 0)
    with vev.open(path) as archive:
        assert snapshot(archive) == wanted
    monkeypatch.undo()
    # A header that claims 4 GiB for 3 bytes costs no 4 GiB.
    with vev.open(am.archive(am.Entry(b"claims.bin", b"abc", original_size=0xFFFFFFFF))) as archive:
        member = archive.members()[0]
        tracemalloc.start()
        try:
            with pytest.raises(vev.BadData) as raised:
                member.read()
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
    assert raised.value.partial == b"abc" and peak < 1 << 20


def test_the_file_object_kind_picks_the_call(fixtures) -> None:
    path = fixtures.path("methods.vev")
    with open(path, "rb") as f, vev.open(f) as archive:
        assert type(archive._source).__name__ == "_FdSource"
    with vev.open(io.BytesIO(path.read_bytes())) as archive:
        assert type(archive._source).__name__ == "_CallbackSource"
    with pipe_of(path) as pipe, vev.open(pipe) as archive:
        assert type(archive._source).__name__ == "_MemorySource"


def test_records_match_the_expect_files(fixtures) -> None:
    for name in fixtures.sound():
        expected = fixtures.expect(name)
        with vev.open(fixtures.path(name)) as archive:
            members = archive.members()
            info = archive.info
            crcs = [zlib.crc32(m.read()) for m in members]
        assert (info.start_offset, info.end_offset, info.file_size) == (
            expected.start_offset, expected.end_offset, expected.file_size), name
        got = [(m.index, m.header_offset, m.data_offset, m.packed_size, m.original_size, m.method, m.file_type,
                m.crc32, m.name_bytes) for m in members]
        assert got == [(e.index, e.header_offset, e.data_offset, e.packed_size, e.original_size, e.method,
                        e.file_type, e.header_crc, e.name) for e in expected.members], name
        assert crcs == [e.content_crc for e in expected.members], name


def test_end_offset_is_known_once_a_walk_has_reached_the_end(fixtures) -> None:
    with vev.open(fixtures.path("leading.vev")) as archive:
        assert archive.info.end_offset is None
        archive.members()
        assert archive.info.end_offset == fixtures.expect("leading.vev").end_offset


def test_every_field_matches_vevtool_json(fixtures) -> None:
    for path in [DEMO] + [fixtures.path(n) for n in fixtures.sound() + ["unsupported.vev"]]:
        records = vevtool_json("list", str(path))
        listed = [r for r in records if r["type"] == "member"]
        with vev.open(path) as archive:
            members = archive.members()
            info = archive.info
        head = records[0]
        assert (info.name_bytes, info.comment_bytes, info.dos_time, info.origin_system, info.flags) == (
            base64.b64decode(head["name_bytes"]), base64.b64decode(head["comment_bytes"]), head["dos_time"],
            head["origin_system"], head["flags"])
        assert len(members) == len(listed), path
        for m, r in zip(members, listed):
            assert m.index == r["index"]
            assert m.name_bytes == base64.b64decode(r["name_bytes"])
            assert m.comment_bytes == base64.b64decode(r["comment_bytes"])
            assert f"{m.crc32:08X}" == r["crc32"]
            assert (m.time.isoformat() if m.time else None) == r["modified"]
            assert m.continuation_offset == (r["continuation_offset"] or 0)
            for field in ("method", "original_size", "packed_size", "dos_time", "attributes", "file_type", "text",
                          "origin_system", "flags", "continued", "header_offset", "data_offset"):
                assert getattr(m, field) == r[field], (path, m.name, field)


def test_the_fields_the_listing_leaves_out(fixtures) -> None:
    with vev.open(fixtures.path("methods.vev")) as archive:
        by_name = {m.name: m for m in archive}
    assert by_name["docs/m1.txt"].entry_name_pos == len("docs/")
    assert by_name["docs/m1.txt"].bare_name == "m1.txt"
    assert by_name["docs/m1.txt"].comment == "a comment"
    assert by_name["stored.txt"].entry_name_pos == 0
    assert {(m.archiver_version, m.min_extract_version) for m in by_name.values()} == {(6, 1)}
    with vev.open(fixtures.path("unsupported.vev")) as archive:
        supported = {m.name: m.supported for m in archive}
    assert supported == {"plain.txt": True, "secret.txt": False, "method5.bin": False, "version4.bin": False,
                         "type2.bin": False, "old4.bin": False, "after.txt": True}


def test_read_gives_what_deded_extracts(tmp_path: Path) -> None:
    subprocess.run([tool("deded"), "x", str(DEMO)], cwd=tmp_path, check=True, stdout=subprocess.DEVNULL)
    with vev.open(DEMO) as archive:
        for m in archive:
            assert m.read() == (tmp_path / m.name).read_bytes(), m.name


def test_archive_time_and_a_date_that_does_not_exist(fixtures) -> None:
    import archive_maker as am
    with vev.open(fixtures.path("methods.vev")) as archive:
        assert archive.info.dos_time == 0x5996A2C0
        assert archive.info.time is not None and archive.info.time.isoformat() == "2024-12-22T20:22:00"
    # Month 0, 30 February, second 60.
    for bad in (0x2A0020A3, 0x285E20A3, 0x2A43001E):
        with vev.open(am.archive(am.Entry(b"f", b"x", dos_time=bad), dos_time=bad)) as archive:
            assert archive.info.time is None
            assert [m.time for m in archive] == [None]


def test_closing(fixtures) -> None:
    archive = vev.open(fixtures.path("methods.vev"))
    member = next(iter(archive))
    with archive:
        assert not archive.closed
    assert archive.closed
    for call in (lambda: archive.info, member.read, lambda: list(archive)):
        with pytest.raises(ValueError, match="closed"):
            call()
    archive.close()   # a second close does nothing


def test_a_bytearray_cannot_be_resized_while_its_archive_reads_it() -> None:
    data = bytearray(DEMO.read_bytes())
    with vev.open(data) as archive:
        with pytest.raises(BufferError):
            data.extend(b"more")
        assert len(archive.members()) == 5
    data.extend(b"more")


def test_iterations_keep_their_own_places(fixtures) -> None:
    with vev.open(fixtures.path("methods.vev")) as archive:
        outer = iter(archive)
        first = next(outer)
        inner = [m.index for m in archive]
        assert [first.index] + [m.index for m in outer] == inner == list(range(10))


def test_members_of_another_archive_are_refused(fixtures, tmp_path: Path) -> None:
    path = fixtures.path("methods.vev")
    with vev.open(path) as one, vev.open(path) as other:
        member = one.members()[0]
        with pytest.raises(ValueError, match="another archive"):
            other.extract(tmp_path, [member])
    assert list(tmp_path.iterdir()) == []


def test_version() -> None:
    assert vev.library_version().split(".")[0] == "1"
