"""Names and comments in a chosen code page, or guessed: UTF-8 when valid, else cp437."""
from __future__ import annotations

import subprocess
from pathlib import Path

import pytest

import archive_maker as am
import vev
from conftest import tool, vevtool_json

# (codepage given to vev.open, the same for vevtool --names, the codec's own name)
CHOSEN = [
    ("cp437", "cp437", "cp437"), ("CP850", "cp850", "cp850"), ("cp866", "cp866", "cp866"),
    ("windows-1252", "cp1252", "cp1252"), ("latin-1", "latin1", "iso8859-1"),
]


@pytest.mark.parametrize("codepage,names,codec", CHOSEN, ids=[c[0] for c in CHOSEN])
def test_a_chosen_code_page_reads_as_vevtool_does(fixtures, codepage: str, names: str, codec: str) -> None:
    path = fixtures.path("names.vev")
    listed = [r for r in vevtool_json("list", f"--names={names}", str(path)) if r["type"] == "member"][0]
    with vev.open(path, codepage=codepage) as archive:
        first = archive.members()[0]
        assert archive.info.codepage == codec
    assert first.name_bytes == b"caf\x82.txt"
    assert (first.name, first.comment, first.codepage) == (listed["name"], listed["comment"], codec)


def test_any_python_codec_and_replacement_of_what_it_cannot_read(fixtures) -> None:
    with vev.open(fixtures.path("names.vev"), codepage="utf-8") as archive:
        first = archive.members()[0]
    assert (first.name, first.comment, first.codepage) == ("caf\ufffd.txt", "\ufffdt\ufffd", "utf-8")
    with vev.open(fixtures.path("names.vev"), codepage="mac-roman") as archive:
        assert archive.members()[0].name == "caf\u00c7.txt"


# (stored name, stored comment, guessed page, name read)
GUESSES = [
    (b"plain.txt", b"", "utf-8", "plain.txt"),
    ("na\u00efve \u65e5\u672c.txt".encode(), b"", "utf-8", "na\u00efve \u65e5\u672c.txt"),
    (b"caf\x82.txt", b"", "cp437", "caf\u00e9.txt"),
    (b"\x80\x81\xa4.txt", b"", "cp437", "\u00c7\u00fc\u00f1.txt"),
    ("\u00e9t\u00e9".encode(), b"\xe9t\xe9", "cp437", "\u251c\u2310t\u251c\u2310"),   # one page for both
    (b"caf\xc3", b"", "cp437", "caf\u251c"),   # UTF-8 cut short is no UTF-8
]


def test_the_guess(tmp_path: Path) -> None:
    data = am.archive(*[am.Entry(name, b"x", comment=comment) for name, comment, _, _ in GUESSES])
    with vev.open(data) as archive:
        members = archive.members()
    assert [(m.codepage, m.name) for m in members] == [(page, name) for _, _, page, name in GUESSES]
    assert members[4].comment == "\u0398t\u0398"


def test_extracted_names_are_the_decoded_ones(fixtures, tmp_path: Path) -> None:
    path = fixtures.path("names.vev")
    by_vevtool = tmp_path / "vevtool"
    subprocess.run([tool("vevtool"), "extract", "-o", str(by_vevtool), str(path), "caf*"], check=True,
                   capture_output=True)
    with vev.open(path) as archive:
        results = archive.extract(tmp_path / "us", [archive.members()[0]])
    assert [r.path for r in results] == [str(tmp_path / "us" / "caf\u00e9.txt")]
    assert [p.name for p in by_vevtool.iterdir()] == ["caf\u00e9.txt"]
