from os import PathLike
from typing import BinaryIO, Iterable, Iterator, List, Literal, Optional, Sequence, Tuple, TypedDict, Union, overload

import numpy
from PIL import Image

from .errors import Error as Error, FileError as FileError, FormatError as FormatError
from .errors import DamagedError as DamagedError, LimitError as LimitError, NoMemoryError as NoMemoryError
from .errors import PageError as PageError

MAX_PIXELS: int
MAX_SIDE: int
DEFAULT_DPI: Tuple[int, int]
__version__: str

Dither = Literal["error-diffusion", "threshold"]
Depth = Optional[Literal[1, 4, 8, 24]]
ImageLike = Union[Image.Image, numpy.ndarray]
StrPath = Union[str, bytes, PathLike[str], PathLike[bytes]]
# A file's contents (a buffer other than bytes, which are a name) or a binary file object to read them from.
FileBytes = Union[bytearray, memoryview, BinaryIO]
Dpi = Tuple[float, float]

class _PageInfoBase(TypedDict):
    page: int
    width: int
    height: int
    bits_per_pixel: int
    image_size: int
    x_resolution: int
    y_resolution: int
    compression: str
    version: int
    bits_per_plane: int
    planes: int
    palette_source: str

class PageInfo(_PageInfoBase, total=False):
    damaged: str

class Page:
    number: int
    @property
    def info(self) -> PageInfo: ...
    def to_pil(self, max_pixels: Optional[int] = ..., damaged: bool = ...) -> Image.Image: ...
    def to_numpy(self, max_pixels: Optional[int] = ..., damaged: bool = ...) -> Tuple[numpy.ndarray, Optional[numpy.ndarray]]: ...

# What saves and edits take: an image, or a page of an opened file (copied as its bytes where its depth stays).
PageLike = Union[ImageLike, Page]

class _Pages(Sequence[Page]):
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, index: int) -> Page: ...
    @overload
    def __getitem__(self, index: slice) -> List[Page]: ...
    def __iter__(self) -> Iterator[Page]: ...

class PcxFile:
    path: Union[str, bytes]
    def __init__(self, path: Union[StrPath, FileBytes]) -> None: ...
    def __len__(self) -> int: ...
    @property
    def pages(self) -> _Pages: ...
    def __iter__(self) -> Iterator[Page]: ...
    def __enter__(self) -> "PcxFile": ...
    def __exit__(self, *exc: object) -> bool: ...
    def delete(self, index: int, force: bool = ...) -> None: ...
    def insert(self, index: int, image: PageLike, bpp: Depth = ..., dither: Dither = ..., force: bool = ...) -> None: ...
    def replace(self, index: int, image: PageLike, bpp: Depth = ..., dither: Dither = ..., force: bool = ...) -> None: ...
    def append(self, image: PageLike, bpp: Depth = ..., dither: Dither = ..., force: bool = ...) -> None: ...
    def compact(self, force: bool = ...) -> Tuple[int, int]: ...

def open(path: Union[StrPath, FileBytes]) -> PcxFile: ...
def frombytes(data: Union[bytes, bytearray, memoryview]) -> PcxFile: ...
def save(path: Union[StrPath, BinaryIO], image_or_images: Union[PageLike, Iterable[PageLike]], bpp: Depth = ...,
         dither: Dither = ..., dcx: Optional[bool] = ..., force: bool = ..., dpi: Optional[Dpi] = ...) -> int: ...
