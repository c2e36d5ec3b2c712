"""Bad inputs raise the exception of their status, at open, in the walk or in a read."""
from __future__ import annotations

import io
from pathlib import Path

import pytest

import vev
from conftest import DEMO

STATUS_CLASSES = [
    (-1, vev.ArgumentError, "VEV_E_ARGUMENT"), (-2, vev.NoMemory, "VEV_E_NO_MEMORY"),
    (-3, vev.OpenError, "VEV_E_OPEN"), (-4, vev.ReadError, "VEV_E_READ"),
    (-5, vev.NotAnArchive, "VEV_E_NOT_ARCHIVE"), (-6, vev.BadHeader, "VEV_E_BAD_HEADER"),
    (-7, vev.HeaderCRCError, "VEV_E_HEADER_CRC"), (-8, vev.Unsupported, "VEV_E_UNSUPPORTED"),
    (-9, vev.BadData, "VEV_E_BAD_DATA"), (-10, vev.CRCError, "VEV_E_CRC"), (-11, vev.WriteError, "VEV_E_WRITE"),
    (-12, vev.BufferTooSmall, "VEV_E_BUFFER_TOO_SMALL"), (-13, vev.CallbackError, "VEV_E_CALLBACK"),
    (-14, vev.Unreadable, "VEV_E_UNREADABLE"),
]


def test_every_status_has_its_class() -> None:
    from vev._errors import error_for
    from vev._native import strerror
    assert sorted(vev.ERROR_CLASSES) == list(range(-14, 0))
    for code, cls, name in STATUS_CLASSES:
        error = error_for(code, "x")
        assert type(error) is cls and isinstance(error, vev.Error)
        assert (error.code, error.name, str(error)) == (code, name, f"x: {strerror(code)}")
        assert strerror(code) != "unknown status"
    unknown = error_for(-99)
    assert type(unknown) is vev.Error and unknown.code == -99 and str(unknown) == "unknown status"
    assert isinstance(vev.OpenError(), OSError)


def cut(data: bytes, size: int) -> bytes:
    return data[:size]


def member_header_crc_broken() -> bytes:
    import archive_maker as am
    data = bytearray(am.archive(am.Entry(b"one.txt", b"one"), am.Entry(b"two.txt", b"two")))
    second = data.index(b"two.txt")
    data[second] ^= 0x20   # the name changes, the header's CRC stays
    return bytes(data)


# (what, source maker over the fixture folder, exception) for failures at open.
AT_OPEN = [
    ("prose", lambda f: f.path("not_archive.vev"), vev.NotAnArchive),
    ("empty file", lambda f: f.path("empty.vev"), vev.NotAnArchive),
    ("empty bytes", lambda f: b"", vev.NotAnArchive),
    ("header beyond the locator's reach", lambda f: f.path("far_leading.vev"), vev.NotAnArchive),
    ("cut inside the main header", lambda f: cut(DEMO.read_bytes(), 40), vev.ReadError),
    ("missing path", lambda f: f.path("no such file.vev"), vev.OpenError),
    ("a folder", lambda f: f.folder, vev.OpenError),
    ("cut, from a file object", lambda f: io.BytesIO(cut(DEMO.read_bytes(), 20)), vev.ReadError),
]

# (archive, exception of the walk, names given before it).
IN_THE_WALK = [
    ("bad_header_crc.vev", vev.HeaderCRCError, ["first.txt"]),
    ("bad_signature.vev", vev.BadHeader, ["first.txt"]),
    ("bad_size.vev", vev.BadHeader, ["first.txt"]),
    ("no_end.vev", vev.ReadError, ["first.txt", "second.txt"]),
    ("truncated.vev", vev.ReadError, ["first.txt", "second"]),
    (member_header_crc_broken, vev.HeaderCRCError, ["one.txt"]),
]

# (archive, member, exception of its read).
IN_A_READ = [
    ("bad_crc.vev", "crc_stored.bin", vev.CRCError),
    ("bad_crc.vev", "crc_packed.txt", vev.CRCError),
    ("bad_data.vev", "codes.txt", vev.BadData),
    ("truncated.vev", "second", vev.ReadError),
    ("truncated_stored.vev", "second", vev.ReadError),
    ("unsupported.vev", "secret.txt", vev.Unsupported),
    ("unsupported.vev", "method5.bin", vev.Unsupported),
]


@pytest.mark.parametrize("what,make,exception", AT_OPEN, ids=[c[0] for c in AT_OPEN])
def test_failures_at_open(fixtures, what: str, make, exception: type) -> None:
    with pytest.raises(exception):
        vev.open(make(fixtures))


@pytest.mark.parametrize("source,exception,given", IN_THE_WALK, ids=[str(c[0]) for c in IN_THE_WALK])
def test_failures_in_the_walk(fixtures, source, exception: type, given: list[str]) -> None:
    data = source() if callable(source) else fixtures.path(source)
    with vev.open(data) as archive:
        names = []
        with pytest.raises(exception):
            for m in archive:
                names.append(m.name)
        assert names == given
        # A walk started again meets the same damage; what it gave still reads.
        with pytest.raises(exception):
            archive.members()
        report = archive.test()
        assert type(report.error) is exception and not report.ok
        assert [r.member.name for r in report] == given


@pytest.mark.parametrize("archive_name,member_name,exception", IN_A_READ, ids=[f"{a}:{m}" for a, m, _ in IN_A_READ])
def test_failures_in_a_read(fixtures, archive_name: str, member_name: str, exception: type) -> None:
    with vev.open(fixtures.path(archive_name)) as archive:
        members = {r.member.name: r.member for r in archive.test()}
        member = members[member_name]
        with pytest.raises(exception) as raised:
            member.read()
        assert raised.value.partial is not None and len(raised.value.partial) <= member.original_size
        with pytest.raises(exception):
            member.test()
        with pytest.raises(exception), member.open() as stream:
            stream.read()
        # A member's failure leaves the others readable.
        sound = [m for m in members.values() if m.name in ("before.txt", "after.txt", "first.txt", "plain.txt")]
        assert sound
        for m in sound:
            m.read()


def test_a_crc_error_still_gives_every_byte(fixtures) -> None:
    with vev.open(fixtures.path("bad_crc.vev")) as archive:
        member = [m for m in archive if m.name == "crc_packed.txt"][0]
        with pytest.raises(vev.CRCError) as raised:
            member.read()
    assert len(raised.value.partial) == member.original_size


def test_test_reports_each_member(fixtures) -> None:
    with vev.open(fixtures.path("bad_crc.vev")) as archive:
        report = archive.test()
    assert report.error is None and not report.ok
    assert [(name, status) for (member, status) in report for name in [member.name]] == [
        ("before.txt", 0), ("crc_stored.bin", -10), ("crc_packed.txt", -10), ("after.txt", 0)]
    assert [type(r.error) for r in report.failures] == [vev.CRCError, vev.CRCError]
    with vev.open(DEMO) as archive:
        assert archive.test().ok


class Failing(io.BytesIO):
    """A file whose reads fail once broken is set."""

    broken = False

    def readinto(self, buffer) -> int:  # type: ignore[override]
        if self.broken:
            raise OSError(5, "the disk is gone")
        return super().readinto(buffer)


def test_a_failing_file_object_is_a_callback_error_caused_by_its_exception() -> None:
    source = Failing(DEMO.read_bytes())
    source.broken = True
    with pytest.raises(vev.CallbackError) as raised:
        vev.open(source)
    assert isinstance(raised.value.__cause__, OSError)
    source.broken = False
    with vev.open(source) as archive:
        source.broken = True
        with pytest.raises(vev.CallbackError) as raised:
            for m in archive:
                m.read()
        assert "the disk is gone" in str(raised.value.__cause__)


def test_what_is_no_source() -> None:
    for wrong in (42, None, ["a.vev"]):
        with pytest.raises(TypeError):
            vev.open(wrong)  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="binary mode"):
        vev.open(io.StringIO("text"))
    with pytest.raises(LookupError):
        vev.open(DEMO, codepage="no-such-codec")


def test_an_archive_path_as_bytes_is_data_not_a_path(tmp_path: Path) -> None:
    with pytest.raises(vev.NotAnArchive):
        vev.open(str(DEMO).encode())
