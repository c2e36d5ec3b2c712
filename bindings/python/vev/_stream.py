"""A member read as a stream: the decoder runs in a thread of its own and hands its
bytes over through a bounded queue, so a large member never sits in memory whole."""
from __future__ import annotations

import ctypes
import io
import queue
import threading
from typing import TYPE_CHECKING, Optional, Union

from . import _native
from ._errors import error_for
from ._native import lib

if TYPE_CHECKING:
    from ._archive import Member, _ArchiveBase

# Chunks waiting for the reader; each is one write of the decoder (a window's worth at most).
QUEUE_CHUNKS = 8


class _End:
    """The decode is over: its status, or what went wrong before it could start."""

    def __init__(self, status: int, failure: Optional[BaseException] = None) -> None:
        self.status = status
        self.failure = failure


class _Decoder:
    """The decoding thread's side. It holds no reference to the stream, so that a stream
    dropped unclosed is collected, and its close stops the thread."""

    def __init__(self, archive: "_ArchiveBase", member: "Member") -> None:
        self.archive = archive
        self.member = member
        self.chunks: "queue.Queue[Union[bytes, _End]]" = queue.Queue(maxsize=QUEUE_CHUNKS)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, name=f"vev decode {member.name}", daemon=True)

    def run(self) -> None:
        callback = _native.WriteFn(self.write)
        try:
            status = self.archive._with_handle(self.member, lambda handle, record: int(lib.vev_read_member(
                handle.pointer, ctypes.byref(record), callback, None)), lasting=True)
            end = _End(status, self.archive._callback_cause() if status < 0 else None)
        except BaseException as failure:
            end = _End(_native.OK, failure)
        self.hand_over(end)

    def write(self, _context: Optional[int], pointer: int, count: int) -> int:
        try:
            return 0 if self.hand_over(ctypes.string_at(pointer, count)) else 1
        except BaseException:
            return 1

    def hand_over(self, item: Union[bytes, _End]) -> bool:
        """Waits for room in the queue; False once the reader has gone."""
        while not self.stop.is_set():
            try:
                self.chunks.put(item, timeout=0.05)
                return True
            except queue.Full:
                continue
        return False

    def finish(self) -> None:
        self.stop.set()
        # Emptied until the decoder sees the stop: its next write returns nonzero.
        while self.thread.is_alive():
            try:
                self.chunks.get(timeout=0.05)
            except queue.Empty:
                pass
        self.thread.join()
        # A read waiting in another thread wakes up to the close.
        try:
            self.chunks.put_nowait(_End(_native.OK, ValueError("the member stream is closed")))
        except queue.Full:
            pass


class MemberStream(io.RawIOBase):
    """Raw reads of one member's bytes. The read that reaches the end raises the member's
    vev.Error when it fails; close() before the end stops the decoder."""

    def __init__(self, archive: "_ArchiveBase", member: "Member") -> None:
        super().__init__()
        self.member = member
        self.name = member.name
        self._decoder = _Decoder(archive, member)
        self._pending = memoryview(b"")
        self._end: Optional[_End] = None
        self._decoder.thread.start()

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: "memoryview | bytearray") -> int:  # type: ignore[override]
        if self.closed:
            raise ValueError("read of a closed member stream")
        while not self._pending and self._end is None:
            item = self._decoder.chunks.get()
            if isinstance(item, _End):
                self._end = item
            else:
                self._pending = memoryview(item)
        if self._pending:
            n = min(len(buffer), len(self._pending))
            memoryview(buffer).cast("B")[:n] = self._pending[:n]
            self._pending = self._pending[n:]
            return n
        assert self._end is not None
        if self._end.failure is not None:
            raise self._end.failure
        if self._end.status < 0:
            raise error_for(self._end.status, self.member.name)
        return 0

    def close(self) -> None:
        if self.closed:
            return
        self._decoder.finish()
        self._pending = memoryview(b"")
        super().close()


__all__ = ["MemberStream"]
