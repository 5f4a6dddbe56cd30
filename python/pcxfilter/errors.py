"""The exceptions of pcxfilter: every failure is an Error carrying the filter's
result code and text; the subclass says what kind of failure it is."""

from typing import Optional


class Error(Exception):
    """A failure of the filter or of a file operation around it.

    ``code`` is the filter's result code (``None`` when the failure is not the
    filter's, e.g. a file that may not be written), ``name`` its name
    (``FLT_ERR_FORMAT``) and ``text`` the whole reason."""

    def __init__(self, code: Optional[int], text: str, name: Optional[str] = None):
        super().__init__(text)
        self.code = code
        self.name = name
        self.text = text


class FormatError(Error):
    """Not a PCX or DCX page this filter reads, or a damaged one."""


class PageError(Error, IndexError):
    """The page does not exist, or the file has too few pages for the edit."""


class FileError(Error):
    """A file could not be opened, read, written or replaced; the file as it was."""


class NoMemoryError(Error, MemoryError):
    """Out of memory, or a page larger than the pixel limit."""


_KINDS = {
    "FLT_ERR_FORMAT": FormatError,
    "FLT_ERR_BITS_PER_PIXEL": FormatError,
    "FLT_ERR_PAGE_RANGE": PageError,
    "FLT_ERR_SINGLE_PAGE": PageError,
    "FLT_ERR_NO_MEMORY": NoMemoryError,
}


def error_for(code: int, text: str) -> Error:
    """The exception for a failure: by the filter's result code, FileError for
    any other failure of a file."""
    from . import _pcxfilter

    names = {value: name for name, value, _ in _pcxfilter.result_codes()}
    name = names.get(code)
    return _KINDS.get(name, FileError)(code or None, text, name)
