"""Fixtures: the project's tools (VEV_TOOLS, default build/ of the source tree), the
archives that make_api_fixtures writes with their .expect files, and vevpack."""
from __future__ import annotations

import json
import os
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

import pytest

HERE = Path(__file__).resolve().parent
SOURCE_TREE = HERE.parents[2]
# The module of this tree, unless the installed one is under test.
if not os.environ.get("VEV_TEST_INSTALLED"):
    sys.path.insert(0, str(HERE.parent))
sys.path.insert(0, str(HERE))

TOOLS = Path(os.environ.get("VEV_TOOLS", SOURCE_TREE / "build"))
DEMO = SOURCE_TREE / "examples" / "demo.vev"


def tool(name: str) -> str:
    path = TOOLS / name
    if not path.exists():
        pytest.fail(f"{path} is missing: build it (cmake --build --preset release --target {name}) "
                    "or point VEV_TOOLS at the folder that has it")
    return str(path)


@dataclass(frozen=True)
class ExpectedMember:
    index: int
    header_offset: int
    data_offset: int
    packed_size: int
    original_size: int
    method: int
    file_type: int
    header_crc: int
    content_crc: int
    name: bytes


@dataclass(frozen=True)
class Expected:
    start_offset: int
    end_offset: int
    file_size: int
    members: tuple[ExpectedMember, ...]


def read_expect(path: Path) -> Expected:
    lines = path.read_bytes().splitlines()
    start, end, size = (int(v) for v in lines[0].split()[1:])
    members = []
    for line in lines[1:]:
        f = line.split(b" ", 10)
        members.append(ExpectedMember(*(int(v) for v in f[1:8]), int(f[8], 16), int(f[9], 16), f[10]))
    return Expected(start, end, size, tuple(members))


class Fixtures:
    def __init__(self, folder: Path) -> None:
        self.folder = folder

    def path(self, name: str) -> Path:
        return self.folder / name

    def expect(self, name: str) -> Expected:
        return read_expect(self.folder / (name + ".expect"))

    def sound(self) -> list[str]:
        return ["methods.vev", "leading.vev", "names.vev", "near_leading.vev"]


@pytest.fixture(scope="session")
def fixtures(tmp_path_factory: pytest.TempPathFactory) -> Fixtures:
    folder = tmp_path_factory.mktemp("api-fixtures")
    subprocess.run([tool("make_api_fixtures"), str(folder)], check=True)
    return Fixtures(folder)


@pytest.fixture(scope="session")
def pack(tmp_path_factory: pytest.TempPathFactory) -> Callable[..., Path]:
    """pack(method, {name: bytes}) -> an archive that vevpack made of those files."""
    made = tmp_path_factory.mktemp("packed")
    count = [0]

    def make(method: int, files: dict[str, bytes]) -> Path:
        count[0] += 1
        folder = made / f"in{count[0]}"
        folder.mkdir()
        paths = []
        for name, data in files.items():
            (folder / name).write_bytes(data)
            paths.append(str(folder / name))
        out = made / f"packed{count[0]}.vev"
        subprocess.run([tool("vevpack"), str(out), str(method), *paths], check=True)
        return out
    return make


def vevtool_json(*arguments: str) -> list[dict]:
    run = subprocess.run([tool("vevtool"), *arguments, "--json"], capture_output=True, check=False)
    assert run.returncode in (0, 1), run.stderr
    return [json.loads(line) for line in run.stdout.splitlines()]


def text_bytes(n: int, seed: int) -> bytes:
    """Compressible like text and the same on every run."""
    import random
    r = random.Random(seed)
    words = [b"the", b"archive", b"member", b"window", b"of", b"a", b"code", b"block", b"Huffman", b"bytes"]
    out = bytearray()
    while len(out) < n:
        out += r.choice(words) + (b"\n" if r.random() < 0.1 else b" ")
    return bytes(out[:n])


@pytest.fixture(scope="session")
def large(pack: Callable[..., Path]) -> Path:
    """Members of several MiB, for the streams and threads."""
    return pack(4, {"large.txt": text_bytes(6 << 20, 1), "other.txt": text_bytes(3 << 20, 2)})

