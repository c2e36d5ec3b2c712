"""vev.salvage(): members and damage in file order, as vevtool list --salvage has them."""
from __future__ import annotations

import base64
import io
import zlib

import pytest

import vev
from conftest import vevtool_json


def ours(items: list) -> list[tuple]:
    """The records as vevtool gives them. Its packed size is the header's; the library's,
    for a member whose data the next header or the file's end cuts, what the file holds
    (the length of the damage that follows)."""
    out = []
    for n, i in enumerate(items):
        if isinstance(i, vev.Damage):
            out.append(("damage", i.offset, i.length, i.kind_name, i.message))
            continue
        after = items[n + 1] if n + 1 < len(items) else None
        packed = i.packed_size
        if isinstance(after, vev.Damage) and after.offset == i.data_offset:
            assert after.length == packed and after.kind in (vev.DAMAGE_DATA, vev.DAMAGE_TRUNCATED)
            packed = "cut"
        out.append(("member", i.index, i.name_bytes, i.header_offset, i.data_offset, packed, i.original_size,
                    f"{i.crc32:08X}", i.method))
    return out


def theirs(records: list[dict]) -> list[tuple]:
    out = []
    for n, r in enumerate(records):
        if r["type"] == "damage":
            out.append(("damage", r["offset"], r["length"], r["kind"], r["message"]))
        elif r["type"] == "member":
            after = records[n + 1]
            cut = after["type"] == "damage" and after["offset"] == r["data_offset"]
            out.append(("member", r["index"], base64.b64decode(r["name_bytes"]), r["header_offset"],
                        r["data_offset"], "cut" if cut else r["packed_size"], r["original_size"], r["crc32"],
                        r["method"]))
    return out


def data_cut_by_the_next_header() -> bytes:
    import archive_maker as am
    return am.archive(am.Entry(b"one.txt", b"0123456789", packed_size=30), am.Entry(b"two.txt", b"abcdefghij"))


@pytest.mark.parametrize("name", ["salvage.vev", "truncated.vev", "truncated_stored.vev", "bad_header_crc.vev",
                                  "bad_signature.vev", "no_end.vev", "leading.vev", "methods.vev", "data cut"])
def test_the_walk_is_vevtools(fixtures, tmp_path, name: str) -> None:
    path = fixtures.path(name)
    if name == "data cut":
        path = tmp_path / "data_cut.vev"
        path.write_bytes(data_cut_by_the_next_header())
    wanted = theirs(vevtool_json("list", "--salvage", str(path)))
    with vev.salvage(path) as archive:
        walk = list(archive)
        assert ours(walk) == wanted
        assert ours(list(archive)) == wanted   # a second walk starts again
    for source in (path.read_bytes(), io.BytesIO(path.read_bytes())):
        with vev.salvage(source) as archive:
            assert ours(list(archive)) == wanted


def test_the_salvaged_members_read(fixtures) -> None:
    path = fixtures.path("salvage.vev")
    expected = fixtures.expect("salvage.vev")
    with vev.salvage(path) as archive:
        items = list(archive)
        info = archive.info
        members = [i for i in items if isinstance(i, vev.Member)]
        assert [zlib.crc32(m.read()) for m in members] == [e.content_crc for e in expected.members]
        assert archive.test().ok
        assert [m.name for m in archive.members()] == [e.name.decode() for e in expected.members]
    # The main header is lost: the first member's offset, no name, and the loss comes first.
    assert (info.start_offset, info.name_bytes, info.time) == (expected.members[0].header_offset, b"", None)
    first = items[0]
    assert isinstance(first, vev.Damage)
    assert (first.offset, first.kind, first.kind_name, first.message) == (0, vev.DAMAGE_HEADER, "header",
                                                                          "main header")
    garbage = [i for i in items if isinstance(i, vev.Damage) and i.kind == vev.DAMAGE_GARBAGE]
    assert [(g.offset, g.length) for g in garbage] == [(expected.members[1].data_offset + 1200, 300)]


def test_a_member_cut_by_the_end_of_the_file(fixtures, tmp_path) -> None:
    with vev.salvage(fixtures.path("truncated_stored.vev")) as archive:
        items = list(archive)
        cut = [i for i in items if isinstance(i, vev.Member)][1]
        damage = items[items.index(cut) + 1]
        assert isinstance(damage, vev.Damage) and damage.kind == vev.DAMAGE_TRUNCATED
        assert cut.packed_size == damage.length   # what the file holds of it
        with pytest.raises(vev.Error) as raised:
            cut.read()
        assert raised.value.partial == (fixtures.path("truncated_stored.vev").read_bytes()[cut.data_offset:])
        with pytest.raises(vev.ExtractError) as extracting:
            archive.extract(tmp_path)
    assert [r.status for r in extracting.value.results] == ["extracted", "failed"]


def test_salvage_finds_nothing_in_what_is_no_archive(fixtures) -> None:
    for name in ("not_archive.vev", "empty.vev"):
        with pytest.raises(vev.NotAnArchive):
            vev.salvage(fixtures.path(name))
