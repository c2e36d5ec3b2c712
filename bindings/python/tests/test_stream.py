"""member.open(): the bytes of read(), in reads of any size, with memory bounded and an
early close that stops the decoder."""
from __future__ import annotations

import io
import threading
import time
import tracemalloc

import pytest

import vev
from conftest import DEMO


def read_in_pieces(stream: io.BufferedReader, sizes: list[int]) -> bytes:
    out = bytearray()
    turn = 0
    while True:
        piece = stream.read(sizes[turn % len(sizes)])
        if not piece:
            return bytes(out)
        out += piece
        turn += 1


@pytest.mark.parametrize("sizes", [[1], [7, 1, 4096], [65536], [-1]], ids=["1", "mixed", "64k", "all"])
def test_a_stream_gives_the_bytes_of_read(fixtures, sizes: list[int]) -> None:
    for path in (DEMO, fixtures.path("methods.vev")):
        with vev.open(path) as archive:
            for m in archive:
                if sizes == [1] and m.original_size > 50000:
                    continue   # byte by byte is for the small ones
                with m.open() as stream:
                    assert read_in_pieces(stream, sizes) == m.read(), m.name
                    assert stream.read(10) == b""


def test_raw_reads_into_buffers(fixtures) -> None:
    with vev.open(fixtures.path("methods.vev")) as archive:
        member = [m for m in archive if m.name == "m4.txt"][0]
        raw = vev.MemberStream(archive, member)
        buffer = bytearray(1000)
        got = bytearray()
        while n := raw.readinto(buffer):
            got += buffer[:n]
        raw.close()
        assert bytes(got) == member.read()
        assert raw.readable() and not raw.seekable() and raw.closed


def decoding_threads() -> list[threading.Thread]:
    return [t for t in threading.enumerate() if t.name.startswith("vev decode")]


def wait_until(condition, seconds: float = 10.0) -> bool:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.01)
    return condition()


def test_an_early_close_stops_the_decoder(large) -> None:
    with vev.open(large) as archive:
        member = archive.members()[0]
        for _ in range(3):
            stream = member.open()
            assert len(stream.read(100)) == 100
            stream.close()
            assert decoding_threads() == []
        # The handles the streams took went back to the pool: one is enough for all three.
        assert len(archive._idle) == 1
        # A stream dropped without a close is stopped when it is collected.
        stream = member.open()
        stream.read(10)
        del stream
        assert wait_until(lambda: decoding_threads() == [])


def test_closing_the_archive_closes_its_streams(large) -> None:
    archive = vev.open(large)
    stream = archive.members()[0].open()
    stream.read(10)
    archive.close()
    assert decoding_threads() == []
    assert stream.closed
    with pytest.raises(ValueError):
        stream.read()


class SlowFile(io.BytesIO):
    def readinto(self, buffer) -> int:  # type: ignore[override]
        time.sleep(0.2)
        return super().readinto(buffer)


def test_a_read_waiting_in_another_thread_wakes_up_to_the_archives_close(large) -> None:
    with vev.open(SlowFile(large.read_bytes())) as archive:
        stream = archive.members()[0].open()
        outcome: list[BaseException] = []

        def reader() -> None:
            try:
                stream.read(10)   # waits for the slow decoder's first bytes
            except ValueError as error:
                outcome.append(error)
        t = threading.Thread(target=reader, daemon=True)
        t.start()
        time.sleep(0.1)
        archive.close()
        t.join(30)
        assert not t.is_alive() and [str(e) for e in outcome] == ["the member stream is closed"]


def test_memory_stays_bounded_while_a_large_member_streams(large) -> None:
    with vev.open(large) as archive:
        member = archive.members()[0]
        assert member.original_size >= 6 << 20
        tracemalloc.start()
        try:
            total = 0
            with member.open() as stream:
                while piece := stream.read(65536):
                    total += len(piece)
                    time.sleep(0.0005 if total < (1 << 20) else 0)   # a slow reader, for a while
            _, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
        assert total == member.original_size
        assert peak < 2 << 20, peak


def test_streams_and_walks_and_reads_at_once(fixtures) -> None:
    with vev.open(fixtures.path("methods.vev")) as archive:
        members = archive.members()
        streams = [m.open() for m in members]
        # Each stream holds a handle of its own; the walk and the reads go on meanwhile.
        assert [m.read() for m in archive] == [s.read() for s in reversed(streams)][::-1]
        for s in streams:
            s.close()
