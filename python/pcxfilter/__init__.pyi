from os import PathLike
from typing import Iterator, Literal, Optional, Sequence, Tuple, TypedDict, Union

import numpy
from PIL import Image

from .errors import Error as Error, FileError as FileError, FormatError as FormatError
from .errors import NoMemoryError as NoMemoryError, PageError as PageError

MAX_PIXELS: int

Dither = Literal["error-diffusion", "threshold"]
Depth = Optional[Literal[1, 4, 8, 24]]
ImageLike = Union[Image.Image, numpy.ndarray]
StrPath = Union[str, PathLike[str]]

class _PageInfoBase(TypedDict):
    page: int
    width: int
    height: int
    bitsPerPixel: int
    imageSize: int
    xResolution: int
    yResolution: int
    compression: str
    version: int
    bitsPerPlane: int
    planes: int
    paletteSource: str

class PageInfo(_PageInfoBase, total=False):
    damaged: str

class Page:
    number: int
    @property
    def info(self) -> PageInfo: ...
    def to_pil(self, max_pixels: int = ..., damaged: bool = ...) -> Image.Image: ...
    def to_numpy(self, max_pixels: int = ..., damaged: bool = ...) -> Tuple[numpy.ndarray, Optional[numpy.ndarray]]: ...

class _Pages(Sequence[Page]):
    def __len__(self) -> int: ...
    def __getitem__(self, index: int) -> Page: ...  # type: ignore[override]
    def __iter__(self) -> Iterator[Page]: ...

class PcxFile:
    path: str
    def __init__(self, path: StrPath) -> None: ...
    def __len__(self) -> int: ...
    @property
    def pages(self) -> _Pages: ...
    def __iter__(self) -> Iterator[Page]: ...
    def __enter__(self) -> "PcxFile": ...
    def __exit__(self, *exc: object) -> bool: ...
    def delete(self, index: int, force: bool = ...) -> None: ...
    def insert(self, index: int, image: ImageLike, bpp: Depth = ..., dither: Dither = ..., force: bool = ...) -> None: ...
    def replace(self, index: int, image: ImageLike, bpp: Depth = ..., dither: Dither = ..., force: bool = ...) -> None: ...
    def append(self, image: ImageLike, bpp: Depth = ..., dither: Dither = ..., force: bool = ...) -> None: ...
    def compact(self, force: bool = ...) -> Tuple[int, int]: ...

def open(path: StrPath) -> PcxFile: ...
def save(path: StrPath, image_or_images: Union[ImageLike, Sequence[ImageLike]], bpp: Depth = ...,
         dither: Dither = ..., dcx: Optional[bool] = ..., force: bool = ...) -> int: ...
