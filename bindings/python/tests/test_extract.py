"""archive.extract(): what deded extracts, nothing ever outside the folder, the
overwrite policies, times and the read-only attribute."""
from __future__ import annotations

import json
import os
import stat
import subprocess
from pathlib import Path
from typing import Optional

import pytest

import archive_maker as am
import vev
from conftest import DEMO, tool


def tree(root: Path) -> dict[str, Optional[bytes]]:
    """Every entry below root: a file's bytes, None for a folder, the target for a link."""
    out: dict[str, Optional[bytes]] = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = Path(folder, name)
            key = str(path.relative_to(root))
            if path.is_symlink():
                out[key] = b"-> " + os.fsencode(os.readlink(path))
            elif path.is_dir():
                out[key] = None
            else:
                out[key] = path.read_bytes()
    return out


def extract(data: bytes, out: Path, **options) -> list[vev.ExtractResult]:
    with vev.open(data) as archive:
        try:
            return archive.extract(out, **options)
        except vev.ExtractError as error:
            return error.results


def test_extract_gives_what_deded_extracts(tmp_path: Path) -> None:
    by_deded, by_us = tmp_path / "deded", tmp_path / "us"
    by_deded.mkdir()
    subprocess.run([tool("deded"), "x", str(DEMO)], cwd=by_deded, check=True, stdout=subprocess.DEVNULL)
    with vev.open(DEMO) as archive:
        results = archive.extract(by_us)
    assert {r.status for r in results} == {"extracted"}
    assert tree(by_us) == tree(by_deded)
    for r in results:
        assert os.stat(r.path).st_mtime == os.stat(by_deded / r.member.name).st_mtime, r.member.name
        assert os.stat(r.path).st_mtime == r.member.time.timestamp()


# (stored name, where it lands below the folder, or None when refused)
NAMES = [
    (b"/tmp/absolute.txt", None),
    (b"//double.txt", None),
    (b"../escape.txt", None),
    (b"..", None),
    (b"a/..", None),
    (b"a/../b.txt", None),
    (b"a/../../escape.txt", None),
    (b"./../escape.txt", None),
    (b"deep/er/../../../escape.txt", None),
    (b"", None),
    (b".", None),
    (b"a/./b.txt", "a/b.txt"),
    (b"a//c.txt", "a/c.txt"),
    (b"trailing/", "trailing"),
    (b"..\\back.txt", "..\\back.txt"),   # a backslash is no separator here
    (b"nested/one/two/three.txt", "nested/one/two/three.txt"),
]


def test_stored_names_never_lead_outside(tmp_path: Path) -> None:
    data = am.archive(*[am.Entry(name, b"bytes of " + name) for name, _ in NAMES])
    out = tmp_path / "deep" / "out"
    results = extract(data, out)
    assert tree(tmp_path) == {"deep": None, "deep/out": None, **{f"deep/out/{k}": v for k, v in tree(out).items()}}
    for (name, lands), r in zip(NAMES, results):
        if lands is None:
            assert (r.status, type(r.error), r.path) == ("refused", vev.UnsafePath, None), name
        else:
            assert r.status == "extracted" and (out / lands).read_bytes() == b"bytes of " + name, name
    # Whatever vevtool refuses is refused here too.
    (tmp_path / "a.vev").write_bytes(data)
    run = subprocess.run([tool("vevtool"), "extract", "-o", str(tmp_path / "by_vevtool"), "--json",
                          str(tmp_path / "a.vev")], capture_output=True, check=False)
    refused_by_vevtool = {json.loads(line)["index"] for line in run.stdout.splitlines()
                          if json.loads(line).get("status") == "refused"}
    assert refused_by_vevtool and refused_by_vevtool <= {r.member.index for r in results if r.status == "refused"}


# (links planted in the folder, relative to it: name -> target; stored name)
LINKS = [
    ({"link": "{outside}"}, b"link/evil.txt"),
    ({"link": "{outside}"}, b"link/deeper/evil.txt"),
    ({"a/b": "{outside}"}, b"a/b/evil.txt"),
    ({"inner": "a"}, b"inner/x.txt"),                  # a link is not followed even within the folder
    ({"loop": "loop"}, b"loop/x.txt"),
    ({"dangling": "{outside}/none"}, b"dangling/x.txt"),
]


@pytest.mark.parametrize("links,name", LINKS, ids=[n.decode() for _, n in LINKS])
def test_links_planted_in_the_folder_are_never_followed(tmp_path: Path, links: dict[str, str], name: bytes) -> None:
    outside, out = tmp_path / "outside", tmp_path / "out"
    outside.mkdir()
    (out / "a").mkdir(parents=True)
    for link, target in links.items():
        os.symlink(target.format(outside=outside), out / link)
    before = tree(out)
    results = extract(am.archive(am.Entry(name, b"evil"), am.Entry(b"a/fine.txt", b"fine")), out)
    assert [r.status for r in results] == ["refused", "extracted"]
    assert isinstance(results[0].error, vev.UnsafePath)
    assert list(outside.iterdir()) == []
    assert tree(out) == {**before, "a/fine.txt": b"fine"}


@pytest.mark.parametrize("overwrite,status,left", [
    ("never", "failed", b"old"), ("skip", "skipped", b"old"), ("always", "extracted", b"new")])
def test_overwrite_policies(tmp_path: Path, overwrite: str, status: str, left: bytes) -> None:
    data = am.archive(am.Entry(b"f.txt", b"new"), am.Entry(b"linked", b"new"), am.Entry(b"fresh.txt", b"new"))
    outside = tmp_path / "outside.txt"
    outside.write_bytes(b"old")
    out = tmp_path / "out"
    out.mkdir()
    (out / "f.txt").write_bytes(b"old")
    os.symlink(outside, out / "linked")
    with vev.open(data) as archive:
        if status == "failed":
            with pytest.raises(vev.ExtractError) as raised:
                archive.extract(out, overwrite=overwrite)
            results = raised.value.results
            assert [type(r.error) for r in raised.value.failures] == [FileExistsError, FileExistsError]
        else:
            results = archive.extract(out, overwrite=overwrite)
    assert [r.status for r in results] == [status, status, "extracted"]
    assert (out / "f.txt").read_bytes() == left
    assert (out / "fresh.txt").read_bytes() == b"new"
    # The link is replaced or left, never written through.
    assert outside.read_bytes() == b"old"
    assert (out / "linked").is_symlink() == (overwrite != "always")
    if overwrite == "always":
        assert (out / "linked").read_bytes() == b"new"
    with pytest.raises(ValueError, match="overwrite"):
        vev.open(data).extract(out, overwrite="sometimes")  # type: ignore[arg-type]


def test_a_folder_where_a_file_goes_and_a_file_where_a_folder_goes(tmp_path: Path) -> None:
    out = tmp_path / "out"
    (out / "taken").mkdir(parents=True)
    (out / "plain").write_bytes(b"a file")
    results = extract(am.archive(am.Entry(b"taken", b"x"), am.Entry(b"plain/x.txt", b"x")), out, overwrite="always")
    assert [(r.status, type(r.error)) for r in results] == [("failed", IsADirectoryError),
                                                           ("failed", NotADirectoryError)]
    assert tree(out) == {"taken": None, "plain": b"a file"}


def test_times_and_the_read_only_attribute(tmp_path: Path) -> None:
    entries = [
        am.Entry(b"ro.txt", b"x", attributes=0x21),                     # this system's own kind: applied
        am.Entry(b"rw.txt", b"x", attributes=0x20),
        am.Entry(b"dos_ro.txt", b"x", attributes=0x21, origin_system=0),   # another system's: as deded, kept
        am.Entry(b"no_time.txt", b"x", dos_time=0x2A0020A3),            # month 0
    ]
    results = extract(am.archive(*entries), tmp_path)
    modes = {r.member.name: stat.S_IMODE(os.stat(r.path).st_mode) for r in results}
    assert modes["ro.txt"] & 0o222 == 0
    assert modes["rw.txt"] & 0o200 and modes["dos_ro.txt"] & 0o200
    assert os.stat(tmp_path / "rw.txt").st_mtime == results[1].member.time.timestamp()
    assert abs(os.stat(tmp_path / "no_time.txt").st_mtime - os.stat(tmp_path).st_mtime) < 60


def test_folder_members_become_folders(tmp_path: Path) -> None:
    results = extract(am.archive(am.Entry(b"d/e", file_type=3), am.Entry(b"d/e/f.txt", b"f")), tmp_path)
    assert [r.status for r in results] == ["extracted", "extracted"]
    assert tree(tmp_path) == {"d": None, "d/e": None, "d/e/f.txt": b"f"}


def test_a_failed_member_leaves_nothing_under_its_name(fixtures, tmp_path: Path) -> None:
    for archive_name in ("bad_crc.vev", "bad_data.vev", "unsupported.vev"):
        out = tmp_path / archive_name
        with vev.open(fixtures.path(archive_name)) as archive:
            with pytest.raises(vev.ExtractError) as raised:
                archive.extract(out)
        results = raised.value.results
        good = {r.member.name for r in results if r.status == "extracted"}
        assert good and good == {"before.txt", "after.txt", "plain.txt"} & good
        assert sorted(tree(out)) == sorted(good)   # no partial file, no leftover
        for r in raised.value.failures:
            assert isinstance(r.error, vev.Error), r


def test_a_continued_member_appends_to_its_first_part(tmp_path: Path) -> None:
    first = am.archive(am.Entry(b"part.bin", b"first half "))
    second = am.archive(am.Entry(b"part.bin", b"second half", flags=am.FLAG_CONTINUED, continuation_offset=11))
    wrong = am.archive(am.Entry(b"part.bin", b"never", flags=am.FLAG_CONTINUED, continuation_offset=3))
    assert [r.status for r in extract(first, tmp_path)] == ["extracted"]
    assert [r.status for r in extract(second, tmp_path)] == ["extracted"]
    assert (tmp_path / "part.bin").read_bytes() == b"first half second half"
    assert [r.status for r in extract(wrong, tmp_path)] == ["failed"]
    assert [r.status for r in extract(second, tmp_path / "empty")] == ["failed"]
    assert (tmp_path / "part.bin").read_bytes() == b"first half second half"


def test_choosing_members(tmp_path: Path) -> None:
    with vev.open(DEMO) as archive:
        members = archive.members()
        results = archive.extract(tmp_path, ["docs/notes.txt", members[0]])
        assert [r.member.name for r in results] == ["docs/notes.txt", "README.TXT"]
        assert sorted(tree(tmp_path)) == ["README.TXT", "docs", "docs/notes.txt"]
        with pytest.raises(KeyError):
            archive.extract(tmp_path, ["no such member"])
