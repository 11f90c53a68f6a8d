"""Where a download lands, so that it never touches a file it was not asked to.

The library opens the path it is given for create-or-truncate and follows links, so the binding
makes the place safe rather than the open: it holds the target's folder open, makes a private
folder of its own in it (".qelmtp-tmp-" and twelve characters a-z0-9, mode 0700, locked for the
download's life: every host of ours uses the same scheme), hands the library the short name "d"
inside it (so a target name of 255 bytes still works), and moves the finished file into place without replacing anything; with
overwrite=True it replaces a regular file only. On every other path the private folder goes,
with what it holds; the next download into the same folder removes what a killed process left
(a private folder whose lock nobody holds and that holds nothing but "d").

Linux: each name is resolved once. The library writes /proc/self/fd/N/d, N the private
folder's handle, and the move is renameat2 between the two handles (RENAME_NOREPLACE; where the
file system lacks it, link and unlink; where it has neither, a check then a rename, which leaves
a moment in which a file made meanwhile under the target's name is replaced). overwrite=True
exchanges the two names atomically and puts back whatever is not a regular file. A folder of the
target's path swapped for a link while the download runs receives nothing.

Windows: the same private folder, by path (Python's os module has no handle-relative calls
there), its liveness a lock file held open; the move is os.rename (MoveFileExW without
MOVEFILE_REPLACE_EXISTING), overwrite=True checks the target is a regular file that is no
reparse point and uses os.replace. A folder of the path swapped for a junction while the
download runs is followed.
"""
import ctypes
import errno
import os
import re
import secrets
import stat
import string
import sys
import threading
from typing import Any, Dict, Optional

from ._native import PathLike
from .errors import AccessDenied, AlreadyExists, Error, NotFound, binding_error

WINDOWS = sys.platform == "win32"
PREFIX = ".qelmtp-tmp-"
_PRIVATE = re.compile(r"\.qelmtp-tmp-[a-z0-9]{12}\Z")
_ALPHABET = string.ascii_lowercase + string.digits
PART = "d"
LOCK = "lock"  # Windows: the file held open while the download runs
_DIRECTORY = os.O_RDONLY | getattr(os, "O_DIRECTORY", 0) | getattr(os, "O_CLOEXEC", 0)
_NOFOLLOW = getattr(os, "O_NOFOLLOW", 0)
RENAME_NOREPLACE, RENAME_EXCHANGE = 1, 2

# HRESULT_FROM_WIN32 of the file-system errors a host may want to tell apart.
_HRESULT_BY_ERRNO = {errno.ENOENT: 0x80070003, errno.ENOTDIR: 0x80070003, errno.EACCES: 0x80070005,
                     errno.EPERM: 0x80070005, errno.EROFS: 0x80070005, errno.EEXIST: 0x80070050,
                     errno.ENOSPC: 0x80070070}
E_FAIL = 0x80004005


def os_error(what: str, e: OSError) -> Error:
    """A file-system failure of the binding's own as the binding's exception."""
    code = e.errno or 0
    cls = NotFound if code in (errno.ENOENT, errno.ENOTDIR) else AccessDenied if code in (
        errno.EACCES, errno.EPERM, errno.EROFS) else AlreadyExists if code == errno.EEXIST else Error
    return binding_error(cls, "%s: %s" % (what, e.strerror or e), _HRESULT_BY_ERRNO.get(code, E_FAIL))


def _libc_renameat2() -> Any:
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        f = libc.renameat2
    except (OSError, AttributeError):
        return None
    f.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]
    f.restype = ctypes.c_int
    return f


_renameat2 = None if WINDOWS else _libc_renameat2()


def _rename2(src_fd: int, src: str, dst_fd: int, dst: str, flags: int) -> bool:
    """renameat2; False where the system or the file system does not offer `flags`."""
    if _renameat2 is None:
        return False
    if _renameat2(src_fd, os.fsencode(src), dst_fd, os.fsencode(dst), flags) == 0:
        return True
    code = ctypes.get_errno()
    if code in (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP, errno.ENOTSUP):
        return False
    raise OSError(code, os.strerror(code), dst)


class Target:
    """One download's destination, as a context manager: on enter the checks and the private
    folder, `library_path` for the library, `commit()` the move into place; on exit the private
    folder is removed with whatever it still holds."""

    def __init__(self, local_path: PathLike, overwrite: bool) -> None:
        path = os.fsdecode(local_path)
        folder, name = os.path.split(path)
        if name in ("", ".", ".."):
            raise binding_error(Error, "download: %r names no file" % path)
        # What lands in a folder named as ours would be taken for a killed run's leftover and removed.
        if _PRIVATE.match(os.path.basename(os.path.abspath(folder or "."))):
            raise binding_error(Error, "download: %s is in a folder named as the binding's private folders (%s...), "
                                "whose files a later download would remove" % (path, PREFIX))
        self.path = path
        self.folder = folder or "."
        self.name = name
        self.overwrite = overwrite
        self._folder_fd: Optional[int] = None
        self._private_fd: Optional[int] = None  # Windows: the lock file's
        self._private: Optional[str] = None     # its name in the folder
        self._discarding = threading.Lock()

    def __enter__(self) -> "Target":
        try:
            self._open_folder()
            self._remove_leftovers()
            self._check_target()
            self._make_private()
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc: object) -> None:
        self.discard()

    def discard(self) -> None:
        """Removes the private folder with whatever it still holds and lets the folders go; once
        done, again does nothing. A transfer's worker may run it while the waiting thread, given
        a Ctrl-C, leaves the `with`: the lock keeps a handle from being closed twice."""
        with self._discarding:
            self._discard()

    def _discard(self) -> None:
        if self._private is not None:
            for name in (PART, LOCK) if WINDOWS else (PART,):
                try:
                    self._unlink(name)
                except OSError:
                    pass
            try:
                os.rmdir(self._private, **self._in_folder())
            except OSError:
                pass
            self._private = None
        for fd in (self._private_fd, self._folder_fd):
            if fd is not None:
                os.close(fd)  # the private folder's lock goes with its handle
        self._private_fd = self._folder_fd = None

    @property
    def library_path(self) -> str:
        """The path the library writes: the short name in the private folder."""
        assert self._private is not None
        if self._private_fd is not None and not WINDOWS and os.path.isdir("/proc/self/fd"):
            return "/proc/self/fd/%d/%s" % (self._private_fd, PART)
        return os.path.join(self.folder, self._private, PART)

    def commit(self) -> None:
        """Moves the finished file into place: never over a name taken meanwhile, unless overwrite
        was asked, and then only over a regular file."""
        try:
            if WINDOWS:
                self._commit_by_path()
            elif not self._move_noreplace():
                if not self.overwrite:
                    raise binding_error(AlreadyExists, "download: %s was created while the download ran: not "
                                        "replaced (overwrite=True replaces a regular file)" % self.path, 0x80070050)
                self._replace()
        except Error:
            raise
        except OSError as e:
            raise os_error("download: cannot move the downloaded file into place as %s" % self.path, e) from e

    # ---- the steps
    def _in_folder(self) -> Dict[str, Any]:
        return {} if WINDOWS else {"dir_fd": self._folder_fd}

    def _open_folder(self) -> None:
        try:
            if not WINDOWS:
                self._folder_fd = os.open(self.folder, _DIRECTORY)
            elif not os.path.isdir(self.folder):
                raise FileNotFoundError(errno.ENOENT, "no such folder", self.folder)
        except OSError as e:
            raise os_error("download: cannot open the folder %s" % self.folder, e) from e

    def _lstat(self, name: str) -> Optional[os.stat_result]:
        where = os.path.join(self.folder, name) if WINDOWS else name
        try:
            return os.stat(where, follow_symlinks=False, **self._in_folder())
        except FileNotFoundError:
            return None

    def _check_target(self) -> None:
        try:
            found = self._lstat(self.name)
        except OSError as e:
            raise os_error("download: cannot look at %s" % self.path, e) from e
        if found is None:
            return
        if not self.overwrite:
            raise binding_error(AlreadyExists, "download: %s exists (overwrite=True replaces a regular file)"
                                % self.path, 0x80070050)
        if not _regular(found):
            raise binding_error(AlreadyExists, "download: %s exists and is not a regular file: not replaced"
                                % self.path, 0x80070050)

    def _make_private(self) -> None:
        for _ in range(100):
            name = PREFIX + "".join(secrets.choice(_ALPHABET) for _ in range(12))
            try:
                if WINDOWS:
                    os.mkdir(os.path.join(self.folder, name), 0o700)
                    self._private = name
                    self._private_fd = os.open(os.path.join(self.folder, name, LOCK),
                                               os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
                    return
                os.mkdir(name, 0o700, dir_fd=self._folder_fd)
                fd = self._lock(name)
            except FileExistsError:
                continue
            except OSError as e:
                raise os_error("download: cannot make a private folder in %s" % self.folder, e) from e
            if fd is not None:
                self._private, self._private_fd = name, fd
                return
        raise binding_error(Error, "download: no free name for a private folder in %s" % self.folder, E_FAIL)

    def _lock(self, name: str) -> Optional[int]:
        """The folder's handle with its lock held, when `name` still is that folder; else None."""
        import fcntl
        try:
            fd = os.open(name, _DIRECTORY | _NOFOLLOW, dir_fd=self._folder_fd)
        except OSError:
            return None  # taken away meanwhile, or no folder
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            now = self._lstat(name)
            mine = os.fstat(fd)
            if now is not None and (now.st_dev, now.st_ino) == (mine.st_dev, mine.st_ino):
                return fd
        except OSError:
            pass
        os.close(fd)
        return None

    def _remove_leftovers(self) -> None:
        if WINDOWS:
            self._remove_leftovers_by_path()
            return
        assert self._folder_fd is not None
        try:
            names = [n for n in os.listdir(self._folder_fd) if n.startswith(PREFIX) and _PRIVATE.match(n)]
        except OSError:
            return
        for name in names:
            fd = self._lock(name)  # None: a run still holds it, or it is not a folder of ours
            if fd is None:
                continue
            try:
                mine = os.fstat(fd)
                inside = os.listdir(fd)
                if (mine.st_uid == os.geteuid() and stat.S_IMODE(mine.st_mode) == 0o700 and inside in ([], [PART])
                        and (not inside or _regular(os.stat(PART, dir_fd=fd, follow_symlinks=False)))):
                    if inside:
                        os.unlink(PART, dir_fd=fd)
                    os.rmdir(name, dir_fd=self._folder_fd)
            except OSError:
                pass
            finally:
                os.close(fd)

    def _remove_leftovers_by_path(self) -> None:
        try:
            names = [n for n in os.listdir(self.folder) if _PRIVATE.match(n)]
        except OSError:
            return
        for name in names:
            private = os.path.join(self.folder, name)
            try:
                if not stat.S_ISDIR(os.lstat(private).st_mode) or not set(os.listdir(private)) <= {PART, LOCK}:
                    continue
                os.remove(os.path.join(private, LOCK))  # refused while its run holds it open
                if os.path.exists(os.path.join(private, PART)):
                    os.remove(os.path.join(private, PART))
                os.rmdir(private)
            except OSError:
                pass

    def _unlink(self, name: str) -> None:
        if WINDOWS:
            if name == LOCK and self._private_fd is not None:
                os.close(self._private_fd)
                self._private_fd = None
            assert self._private is not None
            os.remove(os.path.join(self.folder, self._private, name))
        else:
            os.unlink(name, dir_fd=self._private_fd)

    def _move_noreplace(self) -> bool:
        """The part file under the target's name, replacing nothing; False when the name is taken."""
        assert self._private_fd is not None and self._folder_fd is not None
        try:
            if _rename2(self._private_fd, PART, self._folder_fd, self.name, RENAME_NOREPLACE):
                return True
        except FileExistsError:
            return False
        try:
            os.link(PART, self.name, src_dir_fd=self._private_fd, dst_dir_fd=self._folder_fd, follow_symlinks=False)
        except FileExistsError:
            return False
        except OSError as e:
            if e.errno not in (errno.EPERM, errno.EOPNOTSUPP, errno.ENOTSUP, errno.EMLINK):
                raise
            # A file system without hard links (FAT, exFAT): a check, then a rename.
            if self._lstat(self.name) is not None:
                return False
            os.rename(PART, self.name, src_dir_fd=self._private_fd, dst_dir_fd=self._folder_fd)
            return True
        os.unlink(PART, dir_fd=self._private_fd)
        return True

    def _replace(self) -> None:
        """overwrite=True, the name taken: replaces it only when it is a regular file."""
        assert self._private_fd is not None and self._folder_fd is not None
        if _rename2(self._private_fd, PART, self._folder_fd, self.name, RENAME_EXCHANGE):
            # What held the name is in the private folder now: a regular file goes, anything else
            # is put back.
            if _regular(os.stat(PART, dir_fd=self._private_fd, follow_symlinks=False)):
                os.unlink(PART, dir_fd=self._private_fd)
                return
            _rename2(self._private_fd, PART, self._folder_fd, self.name, RENAME_EXCHANGE)
        else:
            found = self._lstat(self.name)
            if found is None or _regular(found):
                os.rename(PART, self.name, src_dir_fd=self._private_fd, dst_dir_fd=self._folder_fd)
                return
        raise binding_error(AlreadyExists, "download: %s was made while the download ran and is not a regular "
                            "file: not replaced" % self.path, 0x80070050)

    def _commit_by_path(self) -> None:
        assert self._private is not None
        part = os.path.join(self.folder, self._private, PART)
        target = os.path.join(self.folder, self.name)
        try:
            os.rename(part, target)
            return
        except FileExistsError:
            if not self.overwrite:
                raise binding_error(AlreadyExists, "download: %s was created while the download ran: not "
                                    "replaced (overwrite=True replaces a regular file)" % self.path, 0x80070050)
        found = self._lstat(self.name)
        if found is not None and not _regular(found):
            raise binding_error(AlreadyExists, "download: %s was made while the download ran and is not a "
                                "regular file: not replaced" % self.path, 0x80070050)
        os.replace(part, target)


def _regular(found: os.stat_result) -> bool:
    """A regular file, and on Windows no reparse point (a link or a junction)."""
    reparse = getattr(found, "st_file_attributes", 0) & getattr(stat, "FILE_ATTRIBUTE_REPARSE_POINT", 0)
    return stat.S_ISREG(found.st_mode) and not reparse
