"""The exceptions of pcxfilter: every failure is an Error, an OSError carrying
the filter's result code and text; the subclass says what kind of failure it
is. Every one pickles with its attributes, so that it crosses a process pool
or a Dask cluster as itself."""

import errno as _errno
import os
import stat
from typing import Optional


class Error(OSError):
    """A failure of the filter or of a file operation around it.

    ``code`` is the filter's result code (``None`` when the failure is not the
    filter's, e.g. a file that may not be written), ``name`` its name
    (``FLT_ERR_FORMAT``) and ``text`` the reason. ``errno`` and ``strerror``
    are the system's reason where there is one (``None`` otherwise), and
    ``filename`` the file, as OSError has them; ``str(error)`` is the file and
    the whole reason."""

    def __init__(self, code: Optional[int], text: str, name: Optional[str] = None, errno: Optional[int] = None,
                 filename=None):
        if errno:
            super().__init__(errno, os.strerror(errno), *([] if filename is None else [filename]))
        else:
            super().__init__(text)
            self.filename = filename
        self.code = code
        self.name = name
        self.text = text

    def __str__(self):
        return self.text if self.filename is None else "%s: %s" % (os.fsdecode(self.filename), self.text)

    def __reduce__(self):
        return type(self), (self.code, self.text, self.name, self.errno, self.filename), self.__dict__


class FormatError(Error):
    """Not a PCX or DCX page this filter reads, or a damaged one."""


class DamagedError(FormatError):
    """A page whose data is damaged: it ends early, its plane lines are
    narrower than its window, or its rows have no room or no layout."""


class LimitError(Error, ValueError):
    """A page of more pixels than the limit it was loaded with: a refusal of
    the caller's policy, not a lack of memory."""


class PageError(Error, IndexError):
    """The page does not exist, or the file has too few pages for the edit."""


class FileError(Error):
    """A file could not be opened, read, written or replaced; the file as it was."""


class MissingFileError(FileError, FileNotFoundError):
    """The file or a folder on its path does not exist."""


class DirectoryError(FileError, IsADirectoryError):
    """A folder where a file was expected."""


class AccessError(FileError, PermissionError):
    """The system refused the access."""


class NoMemoryError(Error, MemoryError):
    """Out of memory."""


# The classes of the filter's result codes, for the host library's kind Filter.
_KINDS = {
    "FLT_ERR_FORMAT": FormatError,
    "FLT_ERR_BITS_PER_PIXEL": FormatError,
    "FLT_ERR_PAGE_RANGE": PageError,
    "FLT_ERR_SINGLE_PAGE": PageError,
    "FLT_ERR_NO_MEMORY": NoMemoryError,
}
# The classes of the host library's other kinds (HOST_RESULT_KINDS); FileError for the rest.
_HOST_KINDS = {"Format": FormatError, "Damaged": DamagedError, "OverLimit": LimitError}
_SYSTEM_KINDS = {
    _errno.ENOENT: MissingFileError,
    _errno.ENOTDIR: MissingFileError,
    _errno.EISDIR: DirectoryError,
    _errno.EACCES: AccessError,
    _errno.EPERM: AccessError,
}
# Results after which the file itself is looked at: the filter says only that
# it could not open or read it, or that what it read is no PCX page (as a
# folder reads).
_LOOKED_AT = ("FLT_ERR_OPEN", "FLT_ERR_READ", "FLT_ERR_FORMAT")


def _system_error(path) -> int:
    """Why the system will not let path be read, 0 when it will."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    except OSError as error:
        return error.errno
    try:
        return _errno.EISDIR if stat.S_ISDIR(os.fstat(fd).st_mode) else 0
    finally:
        os.close(fd)


def error_for(code: int, text: bytes, system_error: int = 0, kind: str = "File") -> Error:
    """The exception for a failure: by the system's reason when it is one
    (system_error, the errno the system gave), else by the host library's
    kind (a page over the limit, a damaged page), by the filter's result code
    for the kind Filter, and FileError for any other failure of a file. The
    host library's text is bytes, as a file name in it may be no UTF-8."""
    from . import _pcxfilter

    names = {value: name for name, value, _ in _pcxfilter.result_codes()}
    name = names.get(code)
    if system_error:
        raised = _SYSTEM_KINDS.get(system_error, FileError)
    elif kind == "Filter":
        raised = _KINDS.get(name, FileError)
    else:
        raised = _HOST_KINDS.get(kind, FileError)
    return raised(code or None, os.fsdecode(text), name, system_error or None)


def located(error: Error, path) -> Error:
    """The error of a call on path, naming it: where the filter only says that
    it could not open or read the file, or that what it read is no PCX page,
    the system's reason for that file when it has one (a missing file, a
    folder, one that may not be read)."""
    if error.errno is None and error.name in _LOOKED_AT:
        system_error = _system_error(path)
        if system_error:
            # What the filter read of a folder is no page: the folder is the reason, not the format.
            text = "the file could not be read" if error.name == "FLT_ERR_FORMAT" else error.text
            error = _SYSTEM_KINDS.get(system_error, FileError)(error.code, "%s: %s" % (text, os.strerror(system_error)),
                                                               error.name, system_error)
    error.filename = path
    return error
