"""PCX and DCX files through the pcxfilter filter.

``pcxfilter.open(path)`` reads and edits a file's pages, ``pcxfilter.save``
writes images as a PCX or DCX file. Every edit is done in a pending file beside
the target and renamed over it only when every write succeeded: on any failure
an Error is raised and the file is as it was. The filter runs with the GIL
released, so threads decode in parallel. Page indexes count from 0, as Python's
do; ``info["page"]`` is the page's number in the file, from 1, as pcxtool
gives it.
"""

import os as _os

from . import _pcxfilter
from .errors import Error, FileError, FormatError, NoMemoryError, PageError

__all__ = ["open", "save", "PcxFile", "Page", "Error", "FileError", "FormatError", "NoMemoryError", "PageError",
           "MAX_PIXELS"]

# Pillow's limit: a larger page is refused before anything is allocated for it.
MAX_PIXELS = 89478485

_DITHERS = ("error-diffusion", "threshold")
# The palettes of pages that Pillow holds as modes 1 and L.
_BLACK_WHITE = bytes([0, 0, 0, 255, 255, 255])
_GREY_RAMP = bytes(v for v in range(256) for _ in range(3))


def _pil():
    from PIL import Image

    return Image


def _image_spec(image):
    """An image (Pillow image or NumPy array) as the module's packed rows:
    (width, height, bits per pixel, rows, RGB palette)."""
    Image = _pil()
    if not isinstance(image, Image.Image):
        image = Image.fromarray(image)
    width, height = image.size
    if width == 0 or height == 0:
        raise ValueError("an image of %d x %d pixels has nothing to save" % (width, height))
    if image.mode == "1":
        return width, height, 1, image.tobytes("raw", "1"), _BLACK_WHITE
    if image.mode == "L":
        return width, height, 8, image.tobytes(), _GREY_RAMP
    if image.mode == "P":
        palette = image.getpalette("RGB") or []
        # Entries past the highest index used by no pixel keep the palette to its real length.
        return width, height, 8, image.tobytes(), bytes(palette[: 3 * 256])
    if image.mode != "RGB":
        # Transparency is blended onto white, as the host library does for image files.
        rgba = image.convert("RGBA")
        image = Image.new("RGB", image.size, (255, 255, 255))
        image.paste(rgba, mask=rgba.getchannel("A"))
    return width, height, 24, image.tobytes(), b""


def _depth(bpp):
    if bpp is None:
        return 0
    if bpp not in (1, 4, 8, 24):
        raise ValueError("bpp is 1, 4, 8 or 24, not %r" % (bpp,))
    return bpp


def _dither(dither):
    if dither not in _DITHERS:
        raise ValueError("dither is 'error-diffusion' or 'threshold', not %r" % (dither,))
    return dither


class Page:
    """One page of a file, read when asked for."""

    def __init__(self, path, number):
        self._path = path
        self.number = number  # in the file, from 1

    @property
    def info(self) -> dict:
        """The page's fields as ``pcxtool info --json`` gives them: page, width,
        height, bitsPerPixel, imageSize, xResolution, yResolution, compression,
        the header's version, bitsPerPlane and planes, paletteSource, and
        damaged when its data is damaged."""
        return _pcxfilter.info(self._path, self.number)

    def _load(self, max_pixels, damaged):
        return _pcxfilter.load(self._path, self.number, max_pixels or 0, damaged)

    def to_pil(self, max_pixels: int = MAX_PIXELS, damaged: bool = False):
        """The page as a Pillow image at its own depth: mode 1 for a black and
        white page, L for a grey ramp, P with the page's palette otherwise, RGB
        for 24 bits. A page cut short is refused unless damaged is true."""
        return _to_pil(*self._load(max_pixels, damaged))

    def to_numpy(self, max_pixels: int = MAX_PIXELS, damaged: bool = False):
        """(pixels, palette): for 1, 4 and 8 bits an (height, width) array of
        palette indexes and the palette as an (entries, 3) array; for 24 bits
        an (height, width, 3) RGB array and None."""
        return _to_numpy(*self._load(max_pixels, damaged))


def _to_pil(width, height, bpp, stride, pixels, palette):
    Image = _pil()
    if bpp == 24:
        return Image.frombuffer("RGB", (width, height), pixels, "raw", "RGB", stride, 1)
    if bpp == 1 and palette == _BLACK_WHITE:
        return Image.frombuffer("1", (width, height), pixels, "raw", "1", stride, 1)
    if bpp == 8 and palette == _GREY_RAMP:
        return Image.frombuffer("L", (width, height), pixels, "raw", "L", stride, 1)
    raw = {1: "P;1", 2: "P;2", 4: "P;4", 8: "P"}[bpp]
    image = Image.frombuffer("P", (width, height), pixels, "raw", raw, stride, 1)
    image.putpalette(palette, "RGB")
    return image


def _to_numpy(width, height, bpp, stride, pixels, palette):
    import numpy

    rows = numpy.frombuffer(pixels, dtype=numpy.uint8).reshape(height, stride)
    if bpp == 24:
        return rows[:, : 3 * width].reshape(height, width, 3).copy(), None
    if bpp == 8:
        indexes = rows[:, :width].copy()
    else:
        # Packed pixels, the first in the high bits: each byte's bits split, then cut to the width.
        bits = numpy.unpackbits(rows, axis=1).reshape(height, -1, bpp)
        weights = (1 << numpy.arange(bpp - 1, -1, -1)).astype(numpy.uint8)
        indexes = (bits * weights).sum(axis=2, dtype=numpy.uint8)[:, :width].copy()
    return indexes, numpy.frombuffer(palette, dtype=numpy.uint8).reshape(-1, 3).copy()


class PcxFile:
    """A PCX or DCX file: ``len(f)`` pages, ``f.pages[i]``, and edits in place.

    Each edit locks the file (as pcxtool's do), works on a copy and renames it
    over the file only when all went well; on failure it raises and the file
    is unchanged. ``force`` edits a file that other hard links share."""

    def __init__(self, path):
        self.path = _os.fspath(path)
        _pcxfilter.page_count(self.path)  # a missing or foreign file fails here

    def __len__(self) -> int:
        return _pcxfilter.page_count(self.path)

    @property
    def pages(self):
        return _Pages(self)

    def __iter__(self):
        return iter(self.pages)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def _number(self, index, extra=0):
        count = len(self)
        if index < 0:
            index += count
        if not 0 <= index < count + extra:
            raise PageError(_pcxfilter_code("FLT_ERR_PAGE_RANGE"), "page index %d of a file of %d pages" % (index, count),
                            "FLT_ERR_PAGE_RANGE")
        return index + 1

    def delete(self, index: int, force: bool = False) -> None:
        """Removes page index, compacting the file in the same step."""
        _pcxfilter.delete_page(self.path, self._number(index), force)

    def insert(self, index: int, image, bpp=None, dither="error-diffusion", force=False) -> None:
        """Inserts the image before page index (index len(f) appends)."""
        _pcxfilter.edit_page(self.path, _image_spec(image), 1, self._number(index, 1), _depth(bpp), _dither(dither),
                             force)

    def replace(self, index: int, image, bpp=None, dither="error-diffusion", force=False) -> None:
        """Replaces page index by the image, compacting the file in the same step."""
        _pcxfilter.edit_page(self.path, _image_spec(image), 2, self._number(index), _depth(bpp), _dither(dither),
                             force)

    def append(self, image, bpp=None, dither="error-diffusion", force=False) -> None:
        """Adds the image as the last page (a PCX file becomes a DCX file)."""
        _pcxfilter.edit_page(self.path, _image_spec(image), 0, 1, _depth(bpp), _dither(dither), force)

    def compact(self, force: bool = False):
        """Drops the bytes no page uses; returns (bytes before, bytes after)."""
        return _pcxfilter.compact(self.path, force)


class _Pages:
    def __init__(self, file):
        self._file = file

    def __len__(self):
        return len(self._file)

    def __getitem__(self, index):
        return Page(self._file.path, self._file._number(index))

    def __iter__(self):
        return (Page(self._file.path, n) for n in range(1, len(self._file) + 1))


def _pcxfilter_code(name):
    return {n: v for n, v, _ in _pcxfilter.result_codes()}[name]


def open(path) -> PcxFile:  # noqa: A001 - the module's entry point, as in Pillow
    """Opens a PCX or DCX file; FormatError for any other file."""
    return PcxFile(path)


def save(path, image_or_images, bpp=None, dither="error-diffusion", dcx=None, force=False) -> int:
    """Writes images as a new PCX or DCX file, replacing what path held
    (atomically); returns the number of pages written. A DCX file when dcx is
    true, or when it is None and there are several images or path ends in
    .dcx. bpp is 1, 4, 8 or 24, None for each image's own depth; dither
    ('error-diffusion' or 'threshold') says how colours that do not fit are
    reduced. force replaces a file that other hard links share."""
    path = _os.fspath(path)
    images = list(image_or_images) if isinstance(image_or_images, (list, tuple)) else [image_or_images]
    if dcx is None:
        dcx = len(images) > 1 or str(path).lower().endswith(".dcx")
    elif not dcx and len(images) > 1:
        raise ValueError("several images make a DCX file, not a plain PCX file")
    specs = [_image_spec(i) for i in images]
    return _pcxfilter.save_new(path, specs, _depth(bpp), _dither(dither), bool(dcx), force)
