"""Archives, their members and the handles under them.

A libvev handle is used by one thread at a time, and reads only members that its
own walk has given. So each archive keeps its walking handle behind a lock, and
a pool of further handles over the same source for reads that would otherwise
wait for it (other threads, streams that stay open).
"""
from __future__ import annotations

import ctypes
import datetime
import io
import os
import stat
import threading
import weakref
from dataclasses import dataclass, field
from typing import (TYPE_CHECKING, Any, BinaryIO, Callable, Iterable, Iterator, NamedTuple, NoReturn, Optional,
                    TypeVar, Union)

from . import _native, _text
from ._errors import ArgumentError, Error, check, error_for
from ._native import MemberRecord, lib

if TYPE_CHECKING:
    from ._extract import ExtractResult, Overwrite

PathSource = Union[str, "os.PathLike[str]", "os.PathLike[bytes]"]
BytesSource = Union[bytes, bytearray, memoryview]
Source = Union[PathSource, BytesSource, BinaryIO]

# Above this a read collects what the decoder gives instead of a buffer of the
# size the header claims, which a damaged header may put at 4 GiB.
BUFFER_READ_LIMIT = 64 << 20

class _Source:
    """Makes handles over one source; all of an archive's handles read the same bytes."""

    description = "archive"

    def __init__(self, salvage: bool) -> None:
        self.salvage = salvage

    def open_handle(self) -> ctypes.c_void_p:
        raise NotImplementedError

    def close(self) -> None:
        pass

    def _opened(self, status: int, handle: ctypes.c_void_p) -> ctypes.c_void_p:
        check(status, self.description)
        return handle


class _PathSource(_Source):
    def __init__(self, path: PathSource, flags: int, salvage: bool) -> None:
        super().__init__(salvage)
        self.path = os.fsencode(path)
        self.flags = flags
        self.description = os.fsdecode(self.path)

    def open_handle(self) -> ctypes.c_void_p:
        handle = ctypes.c_void_p()
        if self.salvage:
            status = lib.vev_salvage_open_path(self.path, ctypes.byref(handle))
        else:
            status = lib.vev_open_path(self.path, self.flags, ctypes.byref(handle))
        return self._opened(status, handle)


class _MemorySource(_Source):
    """Bytes the library reads in place: kept referenced (and a bytearray unresizable) until close."""

    description = "<memory>"

    def __init__(self, data: BytesSource, salvage: bool) -> None:
        super().__init__(salvage)
        self._keep: Any
        if isinstance(data, bytes):
            self._keep = data
            self.address = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value
            self.size = len(data)
            return
        view = memoryview(data)
        if view.readonly or not view.c_contiguous:
            self._keep = view.tobytes()   # no writable buffer to point into: a copy
            self.address = ctypes.cast(ctypes.c_char_p(self._keep), ctypes.c_void_p).value
            self.size = len(self._keep)
            return
        flat = view.cast("B")
        self._keep = (ctypes.c_char * flat.nbytes).from_buffer(flat)
        self.address = ctypes.addressof(self._keep)
        self.size = flat.nbytes

    def open_handle(self) -> ctypes.c_void_p:
        handle = ctypes.c_void_p()
        if self.salvage:
            status = lib.vev_salvage_open_memory(self.address, self.size, ctypes.byref(handle))
        else:
            status = lib.vev_open_memory(self.address, self.size, ctypes.byref(handle))
        return self._opened(status, handle)

    def close(self) -> None:
        self._keep = None


class _FdSource(_Source):
    """A file object over a regular file: read with pread, its position left alone."""

    def __init__(self, file: BinaryIO, fd: int, flags: int) -> None:
        super().__init__(False)
        self.file = file
        self.fd = fd
        self.flags = flags
        self.description = str(getattr(file, "name", f"file descriptor {fd}"))

    def open_handle(self) -> ctypes.c_void_p:
        handle = ctypes.c_void_p()
        return self._opened(lib.vev_open_fd(self.fd, self.flags, ctypes.byref(handle)), handle)


class _CallbackSource(_Source):
    """Any seekable binary file object, read at offsets by seek and readinto under one lock."""

    def __init__(self, file: BinaryIO) -> None:
        super().__init__(False)
        self.file = file
        self.description = str(getattr(file, "name", type(file).__name__))
        self._lock = threading.Lock()
        self._failure = threading.local()   # the exception behind a VEV_E_CALLBACK, per calling thread
        self.read_at = _native.ReadAtFn(self._read_at)
        self.size = _native.SizeFn(self._size)

    def _read_at(self, _context: Optional[int], offset: int, buffer: int, count: int) -> int:
        try:
            view = memoryview((ctypes.c_ubyte * count).from_address(buffer)).cast("B")
            done = 0
            with self._lock:
                self.file.seek(offset)
                while done < count:
                    n = self.file.readinto(view[done:])  # type: ignore[attr-defined]
                    if n is None:
                        raise BlockingIOError("the file object has no bytes ready")
                    if n == 0:
                        break
                    done += n
            return done
        except BaseException as error:  # never into the C caller's frames
            self._failure.error = error
            return -1

    def _size(self, _context: Optional[int]) -> int:
        try:
            with self._lock:
                here = self.file.tell()
                end = self.file.seek(0, io.SEEK_END)
                self.file.seek(here)
            return int(end)
        except BaseException as error:
            self._failure.error = error
            return -1

    def take_failure(self) -> Optional[BaseException]:
        error = getattr(self._failure, "error", None)
        self._failure.error = None
        return error

    def open_handle(self) -> ctypes.c_void_p:
        handle = ctypes.c_void_p()
        status = lib.vev_open_callbacks(self.read_at, self.size, None, ctypes.byref(handle))
        cause = self.take_failure()
        if status < 0:
            raise error_for(status, self.description) from cause
        return handle


def _source_of(source: Source, flags: int, salvage: bool) -> _Source:
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _MemorySource(source, salvage)
    if isinstance(source, (str, os.PathLike)):
        return _PathSource(source, flags, salvage)
    if not hasattr(source, "read"):
        raise TypeError(f"an archive is a path, bytes or a binary file object, not {type(source).__name__}")
    seekable = getattr(source, "seekable", lambda: True)()
    if salvage or not seekable:
        # The salvage walk reads paths and memory only, and a pipe cannot be read at offsets.
        if seekable:
            source.seek(0)
        return _MemorySource(source.read(), salvage)
    try:
        fd = source.fileno()
        regular = stat.S_ISREG(os.fstat(fd).st_mode)
    except (OSError, AttributeError, ValueError, io.UnsupportedOperation):
        regular = False
    if regular:
        if getattr(source, "writable", lambda: False)():
            source.flush()   # what Python still buffers is not in the file yet
        return _FdSource(source, fd, flags)
    if not hasattr(source, "readinto"):
        raise TypeError(f"{type(source).__name__} has no readinto: open the file in binary mode")
    return _CallbackSource(source)


class _Handle:
    """One libvev handle and how far its walk has gone (members given)."""

    def __init__(self, pointer: ctypes.c_void_p) -> None:
        self.pointer = pointer
        self.given = 0
        self.spent = False   # its walk failed or ended early: not to be pooled again


@dataclass(frozen=True)
class Damage:
    """A stretch that a salvage walk skipped."""

    offset: int
    length: int
    kind: int
    kind_name: str
    message: str


@dataclass(frozen=True)
class ArchiveInfo:
    """The main header. end_offset is None until a walk has reached the end marker."""

    start_offset: int
    end_offset: Optional[int]
    file_size: Optional[int]
    name_bytes: bytes
    name: str
    comment_bytes: bytes
    comment: str
    codepage: str
    dos_time: int
    time: Optional[datetime.datetime]
    origin_system: int
    flags: int
    archiver_version: int
    min_extract_version: int


@dataclass(frozen=True, repr=False)
class Member:
    """One member, as its header gives it; read, open and test go through its archive."""

    index: int
    name_bytes: bytes
    name: str
    comment_bytes: bytes
    comment: str
    codepage: str
    header_offset: int
    data_offset: int
    packed_size: int
    original_size: int
    crc32: int
    method: int
    file_type: int
    text: bool
    dos_time: int
    time: Optional[datetime.datetime]
    attributes: int
    origin_system: int
    flags: int
    continued: bool
    continuation_offset: int
    entry_name_pos: int
    archiver_version: int
    min_extract_version: int
    supported: bool
    archive: "_ArchiveBase" = field(compare=False, hash=False)

    @property
    def is_dir(self) -> bool:
        return self.file_type == 3

    @property
    def bare_name(self) -> str:
        """The name without its folders, from entry_name_pos."""
        return _text.decode(self.name_bytes[min(self.entry_name_pos, len(self.name_bytes)):], self.codepage)

    def __repr__(self) -> str:
        return (f"<vev.Member {self.index} {self.name!r} method {self.method}, "
                f"{self.original_size} bytes, CRC-32 {self.crc32:08X}>")

    def read(self) -> bytes:
        """The member's bytes, checked against its CRC-32; a failure raises its vev.Error,
        whose partial attribute holds the bytes produced."""
        return self.archive._read(self)

    def open(self) -> io.BufferedReader:
        """A file object that decodes the member as it is read, in a thread of its own."""
        return self.archive._open_stream(self)

    def test(self) -> None:
        """Decodes and checks the member without keeping its bytes; raises its vev.Error."""
        status = self.archive._test(self)
        if status < 0:
            raise error_for(status, self.name)

    def _record(self) -> MemberRecord:
        r = MemberRecord()
        for name in ("index", "header_offset", "data_offset", "packed_size", "original_size", "crc32", "method",
                     "file_type", "dos_time", "attributes", "origin_system", "flags", "continuation_offset",
                     "entry_name_pos", "archiver_version", "min_extract_version"):
            setattr(r, name, getattr(self, name))
        r.text, r.continued, r.supported = int(self.text), int(self.continued), int(self.supported)
        r.name, r.name_size = self.name_bytes, len(self.name_bytes)
        r.comment, r.comment_size = self.comment_bytes, len(self.comment_bytes)
        return r


class MemberResult(NamedTuple):
    """A member's verdict: status is VEV_OK (0) or a VEV_E_* code."""

    member: Member
    status: int

    @property
    def ok(self) -> bool:
        return self.status == _native.OK

    @property
    def error(self) -> Optional[Error]:
        return error_for(self.status, self.member.name) if self.status < 0 else None


@dataclass
class TestReport:
    """The verdicts of archive.test(), and the error that ended the walk early, if one did."""

    __test__ = False   # not a test class for pytest
    results: list[MemberResult]
    error: Optional[Error] = None

    @property
    def ok(self) -> bool:
        return self.error is None and all(r.ok for r in self.results)

    @property
    def failures(self) -> list[MemberResult]:
        return [r for r in self.results if not r.ok]

    def __iter__(self) -> Iterator[MemberResult]:
        return iter(self.results)

    def __len__(self) -> int:
        return len(self.results)

    def __getitem__(self, i: int) -> MemberResult:
        return self.results[i]


_WalkItem = Union[Member, Damage]
_A = TypeVar("_A", bound="_ArchiveBase")


class _ArchiveBase:
    def __init__(self, source: _Source, codepage: Optional[str]) -> None:
        self._closed = True   # until the first handle is open, for __del__
        self._codepage = _text.check_codepage(codepage)
        self._source = source
        self._walk_lock = threading.Lock()
        self._pool = threading.Condition(threading.Lock())
        self._idle: list[_Handle] = []
        self._busy = 0
        self._streams: weakref.WeakSet[Any] = weakref.WeakSet()
        self._walker: Optional[object] = None   # the iteration whose place the main handle holds
        self._walk_next = 0
        self._main = _Handle(source.open_handle())
        self._closed = False

    # --- life ---

    @property
    def closed(self) -> bool:
        return self._closed

    def close(self) -> None:
        """Stops open member streams, waits for reads under way, and frees every handle."""
        if self._closed:
            return
        self._closed = True
        for stream in list(self._streams):
            stream.close()
        with self._walk_lock:
            lib.vev_close(self._main.pointer)
            self._main.pointer = ctypes.c_void_p()
        with self._pool:
            while self._busy:
                self._pool.wait()
            for handle in self._idle:
                lib.vev_close(handle.pointer)
            self._idle.clear()
        self._source.close()

    def __enter__(self: _A) -> _A:
        return self

    def __exit__(self, *_exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        state = "closed" if self._closed else "open"
        return f"<vev.{type(self).__name__} {self._source.description!r} {state}>"

    def _check_open(self) -> None:
        if self._closed:
            raise ValueError("the archive is closed")

    def _callback_cause(self) -> Optional[BaseException]:
        """The file object's own exception behind a VEV_E_CALLBACK in this thread, if any."""
        return self._source.take_failure() if isinstance(self._source, _CallbackSource) else None

    def _raise(self, status: int, context: str, partial: Optional[bytes] = None) -> NoReturn:
        error = error_for(status, context)
        if partial is not None:
            error.partial = partial
        raise error from self._callback_cause()

    # --- the main header ---

    @property
    def info(self) -> ArchiveInfo:
        with self._walk_lock:
            self._check_open()
            r = _native.ArchiveInfoRecord()
            check(lib.vev_archive_get_info(self._main.pointer, ctypes.byref(r)))
            name = ctypes.string_at(r.name, r.name_size) if r.name else b""
            comment = ctypes.string_at(r.comment, r.comment_size) if r.comment else b""
        page = _text.choose_codepage(self._codepage, name, comment)
        return ArchiveInfo(
            start_offset=r.start_offset, end_offset=None if r.end_offset < 0 else r.end_offset,
            file_size=None if r.file_size < 0 else r.file_size, name_bytes=name, name=_text.decode(name, page),
            comment_bytes=comment, comment=_text.decode(comment, page), codepage=page, dos_time=r.dos_time,
            time=_text.dos_datetime(r.dos_time), origin_system=r.origin_system, flags=r.flags,
            archiver_version=r.archiver_version, min_extract_version=r.min_extract_version)

    # --- walks ---

    def _member(self, r: MemberRecord) -> Member:
        name = bytes(r.name[:r.name_size])
        comment = bytes(r.comment[:r.comment_size])
        page = _text.choose_codepage(self._codepage, name, comment)
        return Member(
            index=r.index, name_bytes=name, name=_text.decode(name, page), comment_bytes=comment,
            comment=_text.decode(comment, page), codepage=page, header_offset=r.header_offset,
            data_offset=r.data_offset, packed_size=r.packed_size, original_size=r.original_size, crc32=r.crc32,
            method=r.method, file_type=r.file_type, text=bool(r.text), dos_time=r.dos_time,
            time=_text.dos_datetime(r.dos_time), attributes=r.attributes, origin_system=r.origin_system,
            flags=r.flags, continued=bool(r.continued), continuation_offset=r.continuation_offset,
            entry_name_pos=r.entry_name_pos, archiver_version=r.archiver_version,
            min_extract_version=r.min_extract_version, supported=bool(r.supported), archive=self)

    def _step(self, handle: _Handle) -> Optional[_WalkItem]:
        """The walk's next item on handle, None at its end; a damaged header raises."""
        record = MemberRecord()
        if self._source.salvage:
            step, damage = ctypes.c_int(), _native.DamageRecord()
            status = lib.vev_salvage_next(handle.pointer, ctypes.byref(step), ctypes.byref(record),
                                          ctypes.byref(damage))
        else:
            status = lib.vev_next_member(handle.pointer, ctypes.byref(record))
        if status < 0:
            self._raise(status, self._source.description)
        if status == _native.END:
            return None
        if self._source.salvage and step.value == _native.SALVAGE_DAMAGE:
            return Damage(offset=damage.offset, length=damage.length, kind=damage.kind,
                          kind_name=(damage.kind_name or b"").decode("ascii", "replace"),
                          message=(damage.message or b"").decode("ascii", "replace"))
        handle.given = max(handle.given, record.index + 1)
        return self._member(record)

    def _walk(self) -> Iterator[_WalkItem]:
        # Each iteration keeps its own place: another one started meanwhile moved the
        # handle, which is then walked again up to where this one was.
        me = object()
        position = 0
        while True:
            with self._walk_lock:
                self._check_open()
                if self._walker is not me or self._walk_next != position:
                    self._walker = None
                    check(lib.vev_rewind(self._main.pointer))
                    for _ in range(position):
                        self._step(self._main)
                    self._walker = me
                item = self._step(self._main)
                self._walk_next = position + 1
            if item is None:
                return
            position += 1
            yield item

    def _members(self) -> Iterator[Member]:
        for item in self._walk():
            if isinstance(item, Member):
                yield item

    def members(self) -> list[Member]:
        """Every member, in the order of the archive."""
        return list(self._members())

    # --- handles for reads ---

    def _take_handle(self, index: int, lasting: bool) -> tuple[_Handle, bool]:
        """A handle whose walk has given member index, and whether it is the main one. A
        short read takes the main handle when it is free; a lasting one (a stream) never."""
        if not lasting and self._walk_lock.acquire(blocking=False):
            if not self._closed and self._main.given > index:
                return self._main, True
            self._walk_lock.release()
        with self._pool:
            self._check_open()
            ready = [h for h in self._idle if h.given > index]
            handle = max(ready or self._idle, key=lambda h: h.given, default=None)
            if handle is not None:
                self._idle.remove(handle)
            self._busy += 1
        try:
            if handle is None:
                handle = _Handle(self._source.open_handle())
            while handle.given <= index:
                if self._step(handle) is None:
                    handle.spent = True
                    raise ArgumentError(f"member {index} is not in the archive any more")
        except BaseException:
            if handle is not None:
                handle.spent = True
            self._give_back(handle, False)
            raise
        return handle, False

    def _give_back(self, handle: Optional[_Handle], main: bool) -> None:
        if main:
            self._walk_lock.release()
            return
        with self._pool:
            self._busy -= 1
            if handle is not None and (self._closed or handle.spent):
                lib.vev_close(handle.pointer)
            elif handle is not None:
                self._idle.append(handle)
            self._pool.notify_all()

    def _own(self, member: Member) -> Member:
        if member.archive is not self:
            raise ValueError(f"{member.name!r} is a member of another archive")
        return member

    def _with_handle(self, member: Member, work: Callable[[_Handle, MemberRecord], int], lasting: bool = False) -> int:
        self._own(member)
        record = member._record()
        handle, main = self._take_handle(member.index, lasting)
        try:
            status = work(handle, record)
        except BaseException:
            handle.spent = handle.spent or not main
            raise
        finally:
            self._give_back(handle, main)
        return status

    def _read(self, member: Member) -> bytes:
        chunks: list[bytes] = []
        if member.original_size <= BUFFER_READ_LIMIT:
            buffer = (ctypes.c_char * max(member.original_size, 1))()
            written = ctypes.c_size_t()
            status = self._with_handle(member, lambda handle, record: int(lib.vev_read_member_to_buffer(
                handle.pointer, ctypes.byref(record), buffer, member.original_size, ctypes.byref(written))))
            data = ctypes.string_at(buffer, written.value)
        else:
            def collect(_context: Optional[int], pointer: int, count: int) -> int:
                chunks.append(ctypes.string_at(pointer, count))
                return 0
            callback = _native.WriteFn(collect)
            status = self._with_handle(member, lambda handle, record: int(lib.vev_read_member(
                handle.pointer, ctypes.byref(record), callback, None)))
            data = b"".join(chunks)
        if status < 0:
            self._raise(status, member.name, data)
        return data

    def _test(self, member: Member) -> int:
        return self._with_handle(member, lambda handle, record: int(lib.vev_test_member(
            handle.pointer, ctypes.byref(record))))

    def _open_stream(self, member: Member) -> io.BufferedReader:
        from ._stream import MemberStream
        self._own(member)
        self._check_open()
        raw = MemberStream(self, member)
        self._streams.add(raw)
        return io.BufferedReader(raw)

    # --- whole archives ---

    def test(self) -> TestReport:
        """Decodes and checks every member; a damaged header that ends the walk is the report's error."""
        report = TestReport([])
        try:
            for member in self._members():
                report.results.append(MemberResult(member, self._test(member)))
        except Error as error:
            report.error = error
        return report

    def extract(self, directory: PathSource, members: Optional[Iterable[Union[Member, str]]] = None,
                overwrite: "Overwrite" = "never") -> list["ExtractResult"]:
        """Writes members (all by default) below directory, never outside it nor through a link.

        overwrite: "never" (an existing file is the member's failure), "skip" (kept, the member
        skipped) or "always" (replaced). Raises vev.ExtractError after the last member when any
        failed; every member's outcome is in the list returned, or in the error's results.
        """
        from ._extract import extract
        return extract(self, directory, members, overwrite)

    def _chosen(self, members: Optional[Iterable[Union[Member, str]]]) -> list[Member]:
        if members is None:
            return self.members()
        chosen: list[Member] = []
        by_name: Optional[dict[str, Member]] = None
        for m in members:
            if isinstance(m, Member):
                chosen.append(self._own(m))
                continue
            if by_name is None:
                by_name = {}
                for known in self._members():
                    by_name.setdefault(known.name, known)
            if m not in by_name:
                raise KeyError(f"no member named {m!r}")
            chosen.append(by_name[m])
        return chosen


class Archive(_ArchiveBase):
    """An open archive: iterate it for its members. Use it in a with block, or close() it."""

    def __iter__(self) -> Iterator[Member]:
        return self._members()


class SalvageArchive(_ArchiveBase):
    """A damaged archive walked by salvage: iteration gives members and damage in file order."""

    def __iter__(self) -> Iterator[_WalkItem]:
        return self._walk()


def open(source: Source, codepage: Optional[str] = None, *, mapped: bool = False) -> Archive:
    """Opens an archive: a path, bytes (read in place, not copied) or a binary file object
    (read at offsets; one that cannot seek, a pipe, is read whole into memory).

    codepage decodes names and comments (any Python codec); without one, text that is
    valid UTF-8 is read as such, any other as cp437. mapped reads large stored members
    of a file through a memory mapping (a file that shrinks meanwhile ends the process).
    """
    return Archive(_source_of(source, _native.OPEN_MAPPED if mapped else 0, False), codepage)


def salvage(source: Source, codepage: Optional[str] = None) -> SalvageArchive:
    """Opens a damaged archive for a salvage walk; a file object is read whole into memory."""
    return SalvageArchive(_source_of(source, 0, True), codepage)
