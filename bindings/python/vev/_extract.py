"""Extraction below one folder. Every folder of a path is opened by descriptor without
following a link, so neither a stored name nor a link planted in the target can lead
out of it; a member is written to a fresh file beside its name and put in place once
it has checked, so that a failed member leaves nothing half-written under its name."""
from __future__ import annotations

import ctypes
import errno
import os
import secrets
import stat
from typing import TYPE_CHECKING, Iterable, NamedTuple, Optional, Union

from . import _native
from ._errors import Unsupported, error_for
from ._native import lib

if TYPE_CHECKING:
    from typing import Literal
    from ._archive import Member, PathSource, _ArchiveBase, _Handle
    Overwrite = Literal["never", "skip", "always"]
else:
    Overwrite = str

POLICIES = ("never", "skip", "always")
NATIVE_SYSTEM = 2        # origin_system of this kind of system, whose attribute word deded applies
READ_ONLY = 0x01         # DOS attribute bit
_DIR_FLAGS = getattr(os, "O_PATH", os.O_RDONLY) | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC


class UnsafePath(ValueError):
    """A stored name that would lead out of the extraction folder, or through a link."""


class ExtractResult(NamedTuple):
    """status: "extracted", "skipped", "refused" (the name is unsafe) or "failed"."""

    member: "Member"
    path: Optional[str]
    status: str
    error: Optional[BaseException] = None


class ExtractError(Exception):
    """Some members were refused or failed; results holds every member's outcome."""

    def __init__(self, message: str, results: list[ExtractResult]) -> None:
        super().__init__(message)
        self.results = results

    @property
    def failures(self) -> list[ExtractResult]:
        return [r for r in self.results if r.error is not None]


def path_components(name: str) -> list[str]:
    """The folders and file of a stored name ('/' between them), or UnsafePath."""
    if name.startswith("/"):
        raise UnsafePath(f"{name!r}: absolute path")
    parts = [p for p in name.split("/") if p not in ("", ".")]
    if ".." in parts:
        raise UnsafePath(f"{name!r}: path leaves the output folder")
    if not parts or any("\0" in p for p in parts):
        raise UnsafePath(f"{name!r}: no file name")
    return parts


def _enter(parent: int, name: str, create: bool) -> int:
    """The folder name inside parent, made when missing; never through a link."""
    made = False
    while True:
        try:
            fd = os.open(name, _DIR_FLAGS, dir_fd=parent)
        except FileNotFoundError:
            if not create or made:
                raise
            try:
                os.mkdir(name, 0o777, dir_fd=parent)
            except FileExistsError:
                pass
            made = True
            continue
        except OSError as error:
            if error.errno in (errno.ELOOP, errno.ENOTDIR):
                _refuse_if_link(parent, name)
            raise
        if not stat.S_ISDIR(os.fstat(fd).st_mode):
            os.close(fd)
            _refuse_if_link(parent, name)
            raise NotADirectoryError(errno.ENOTDIR, "not a folder", name)
        return fd


def _refuse_if_link(parent: int, name: str) -> None:
    try:
        info = os.stat(name, dir_fd=parent, follow_symlinks=False)
    except OSError:
        return
    if stat.S_ISLNK(info.st_mode):
        raise UnsafePath(f"{name!r} is a symbolic link")


def _open_parent(root: int, folders: list[str], create: bool) -> int:
    fd = os.dup(root)
    try:
        for folder in folders:
            inner = _enter(fd, folder, create)
            os.close(fd)
            fd = inner
    except BaseException:
        os.close(fd)
        raise
    return fd


def _write_member(archive: "_ArchiveBase", member: "Member", fd: int) -> Optional[BaseException]:
    """Decodes member into fd: None when its bytes checked, else what went wrong."""
    failure: list[BaseException] = []

    def write(_context: Optional[int], pointer: int, count: int) -> int:
        try:
            view = memoryview((ctypes.c_ubyte * count).from_address(pointer)).cast("B")
            while view:
                view = view[os.write(fd, view):]
            return 0
        except BaseException as error:
            failure.append(error)
            return 1

    callback = _native.WriteFn(write)

    def work(handle: "_Handle", record: _native.MemberRecord) -> int:
        return int(lib.vev_read_member(handle.pointer, ctypes.byref(record), callback, None))

    status = archive._with_handle(member, work)
    if status >= 0:
        return None
    if failure:
        return failure[0]
    error = error_for(status, member.name)
    cause = archive._callback_cause()
    if cause is not None:
        error.__cause__ = cause
    return error


def _finish_file(member: "Member", fd: int) -> None:
    """The stored time, and no write permission for a read-only member of this kind of system."""
    info = os.fstat(fd)
    if member.time is not None:
        try:
            when = int(member.time.timestamp() * 1_000_000_000)
        except (OverflowError, OSError, ValueError):
            when = None
        if when is not None:
            os.utime(fd, ns=(info.st_atime_ns, when))   # DOS keeps no access time
    if member.origin_system == NATIVE_SYSTEM and member.attributes & READ_ONLY:
        os.fchmod(fd, stat.S_IMODE(info.st_mode) & ~0o222)


def _extract_file(archive: "_ArchiveBase", member: "Member", parent: int, name: str, path: str,
                  overwrite: str) -> ExtractResult:
    try:
        present: Optional[os.stat_result] = os.stat(name, dir_fd=parent, follow_symlinks=False)
    except FileNotFoundError:
        present = None
    if present is not None and stat.S_ISDIR(present.st_mode):
        return ExtractResult(member, path, "failed", IsADirectoryError(errno.EISDIR, "a folder is there", path))
    if present is not None and overwrite == "skip":
        return ExtractResult(member, path, "skipped")
    if present is not None and overwrite == "never":
        return ExtractResult(member, path, "failed", FileExistsError(errno.EEXIST, "exists", path))

    part = f".vev-{secrets.token_hex(8)}"
    fd = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666, dir_fd=parent)
    try:
        failure = _write_member(archive, member, fd)
        if failure is None:
            _finish_file(member, fd)
    except BaseException:
        os.close(fd)
        os.unlink(part, dir_fd=parent)
        raise
    os.close(fd)
    if failure is not None:
        os.unlink(part, dir_fd=parent)
        return ExtractResult(member, path, "failed", failure)
    try:
        if overwrite == "always":
            # Takes the place of whatever file or link is there; a link's target is untouched.
            os.rename(part, name, src_dir_fd=parent, dst_dir_fd=parent)
            return ExtractResult(member, path, "extracted")
        # A link never replaces: a name taken meanwhile stays as it is.
        os.link(part, name, src_dir_fd=parent, dst_dir_fd=parent, follow_symlinks=False)
    except FileExistsError as error:
        os.unlink(part, dir_fd=parent)
        if overwrite == "skip":
            return ExtractResult(member, path, "skipped")
        return ExtractResult(member, path, "failed", error)
    except BaseException:
        os.unlink(part, dir_fd=parent)
        raise
    os.unlink(part, dir_fd=parent)
    return ExtractResult(member, path, "extracted")


def _extract_continued(archive: "_ArchiveBase", member: "Member", parent: int, name: str,
                       path: str) -> ExtractResult:
    """A member that continues a file of an earlier volume: appended to a file of exactly
    its continuation offset, whatever the overwrite policy; cut back if it fails."""
    try:
        fd = os.open(name, os.O_WRONLY | os.O_APPEND | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=parent)
    except FileNotFoundError as error:
        return ExtractResult(member, path, "failed", error)
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode) or info.st_nlink != 1 or info.st_size != member.continuation_offset:
            return ExtractResult(member, path, "failed", OSError(
                errno.EINVAL, f"not a file of {member.continuation_offset} bytes to continue", path))
        os.set_blocking(fd, True)
        failure = _write_member(archive, member, fd)
        if failure is not None:
            os.ftruncate(fd, member.continuation_offset)
            return ExtractResult(member, path, "failed", failure)
        _finish_file(member, fd)
        return ExtractResult(member, path, "extracted")
    finally:
        os.close(fd)


def _extract_one(archive: "_ArchiveBase", member: "Member", root: int, directory: str,
                 overwrite: str) -> ExtractResult:
    try:
        parts = path_components(member.name)
    except UnsafePath as refusal:
        return ExtractResult(member, None, "refused", refusal)
    path = os.path.join(directory, *parts)
    if not member.is_dir and not member.supported:
        return ExtractResult(member, path, "failed", error_for(Unsupported.code, member.name))
    try:
        parent = _open_parent(root, parts if member.is_dir else parts[:-1], True)
    except UnsafePath as refusal:
        return ExtractResult(member, path, "refused", refusal)
    except OSError as error:
        return ExtractResult(member, path, "failed", error)
    try:
        if member.is_dir:
            return ExtractResult(member, path, "extracted")
        if member.continued:
            return _extract_continued(archive, member, parent, parts[-1], path)
        return _extract_file(archive, member, parent, parts[-1], path, overwrite)
    except OSError as error:
        return ExtractResult(member, path, "failed", error)
    finally:
        os.close(parent)


def extract(archive: "_ArchiveBase", directory: "PathSource",
            members: Optional[Iterable[Union["Member", str]]], overwrite: str) -> list[ExtractResult]:
    if overwrite not in POLICIES:
        raise ValueError(f"overwrite is one of {', '.join(POLICIES)}, not {overwrite!r}")
    chosen = archive._chosen(members)
    folder = os.fsdecode(os.fspath(directory))
    os.makedirs(folder, exist_ok=True)
    root = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        results = [_extract_one(archive, m, root, folder, overwrite) for m in chosen]
    finally:
        os.close(root)
    failures = [r for r in results if r.error is not None]
    if failures:
        first = failures[0]
        raise ExtractError(f"{len(failures)} of {len(results)} members not extracted; "
                           f"{first.member.name}: {first.error}", results)
    return results
