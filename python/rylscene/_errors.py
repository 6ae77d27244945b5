"""The exception the package raises for failures of the library itself."""

from __future__ import annotations

from typing import Optional


class Error(Exception):
    """A failure that the library or its media source reported.

    Raised when a file is no video the library can read, when decoding or
    the detection run fails, or when a picture cannot be taken. Missing
    files raise :class:`FileNotFoundError`, unreadable ones
    :class:`PermissionError`, and settings out of range :class:`ValueError`
    instead.

    Attributes:
        hresult: the library's result code as an unsigned 32-bit number,
            for example ``0x80040201`` for a file in no known container.
        text: the library's words for that code.
        path: the file concerned, or None.
    """

    def __init__(self, message: str, hresult: int, text: str = "",
                 path: Optional[str] = None) -> None:
        super().__init__(message)
        self.hresult = hresult
        self.text = text
        self.path = path

    def __reduce__(self):  # keeps the attributes across pickling (Dask)
        return (type(self), (str(self), self.hresult, self.text, self.path))
