"""PCX and DCX files through the pcxfilter filter.

``pcxfilter.open(path)`` reads and edits a file's pages, ``pcxfilter.save``
writes images as a PCX or DCX file. A page of an opened file saved or put
into a file is copied as its bytes, unchanged, unless ``bpp`` changes its
depth, as pcxtool's save copies one. Every edit is done in a pending file beside
the target and renamed over it only when every write succeeded: on any failure
an Error is raised and the file is as it was. The filter runs with the GIL
released, so threads decode in parallel. Page indexes count from 0, as Python's
do; ``info["page"]`` is the page's number in the file, from 1, as pcxtool
gives it. A path is a str, bytes or os.PathLike, passed to the system as its
bytes (os.fsencode), so that any name os.listdir gives opens as it is; a
file's contents come as a binary file object, a bytearray or memoryview, or
through ``pcxfilter.frombytes(data)``, never as a name.
Every failure is a pcxfilter.Error, an OSError that names the file.
"""

import collections.abc as _abc
import operator as _operator
import os as _os
import warnings as _warnings

from . import _pcxfilter, errors as _errors
from .errors import DamagedError, Error, FileError, FormatError, LimitError, NoMemoryError, PageError

__all__ = ["open", "frombytes", "save", "PcxFile", "Page", "Error", "FileError", "FormatError", "DamagedError", "LimitError",
           "NoMemoryError", "PageError",
           "MAX_PIXELS", "MAX_SIDE", "DEFAULT_DPI"]

# Pillow's limit, the host library's: a larger page is refused before anything is allocated for it.
MAX_PIXELS = _pcxfilter.MAX_PIXELS
# A PCX header holds a window's sides as signed 16-bit fields: no page is wider or taller.
MAX_SIDE = _pcxfilter.MAX_SIDE
# What a page is written at when nothing says otherwise: Pillow's own writer's resolution.
DEFAULT_DPI = (100, 100)


def _version():
    """The installed distribution's version when it is this package's, else
    the one the build wrote beside it (the build tree, cmake --install)."""
    import importlib.metadata
    import pathlib

    try:
        found = importlib.metadata.distribution(__name__)
        if pathlib.Path(found.locate_file(_os.path.join(__name__, "__init__.py"))).resolve() == \
                pathlib.Path(__file__).resolve():
            return found.version
    except importlib.metadata.PackageNotFoundError:
        pass
    from ._version import VERSION

    return VERSION


__version__ = _version()


def _call(function, path, *args):
    """A host library function on path: any name the system takes (str,
    bytes, os.PathLike; a str's undecodable bytes as os.fsencode gives them
    back) passed as its bytes; its failure names the file."""
    if isinstance(path, str) and path.startswith(_pcxfilter.MEMORY_PREFIX):
        return function(path, *args)  # a memory file: no file of the system's to name
    name = _os.fsencode(path)
    if b"\0" in name:
        # As open() refuses one: the system would take the name only up to it.
        raise ValueError("a path holds no NUL byte; a file's contents go to pcxfilter.frombytes")
    try:
        return function(name, *args)
    except Error as error:
        raise _errors.located(error, path) from None


def _path(path):
    try:
        return _os.fspath(path)
    except TypeError:
        raise TypeError("path is a str, bytes or os.PathLike, not %s" % type(path).__name__) from None


def _flag(name, value):
    if value not in (True, False):
        raise TypeError("%s is True or False, not %r" % (name, value))
    return bool(value)


def _integer(name, value):
    try:
        return _operator.index(value)
    except TypeError:
        raise TypeError("%s is an integer, not %s" % (name, type(value).__name__)) from None


_DITHERS = ("error-diffusion", "threshold")
# The palettes of pages that Pillow holds as modes 1 and L.
_BLACK_WHITE = bytes([0, 0, 0, 255, 255, 255])
_GREY_RAMP = bytes(v for v in range(256) for _ in range(3))


def _pil():
    from PIL import Image

    return Image


_ARRAYS = "uint8 of shape (h, w) or (h, w, 3), or bool of shape (h, w)"


def _array_image(array):
    """A NumPy array as a Pillow image: uint8 indexes or grey levels, uint8 RGB, or bool black and white."""
    import numpy

    Image = _pil()
    shape = array.shape
    if array.dtype == numpy.uint8 and (len(shape) == 2 or (len(shape) == 3 and shape[2] == 3)):
        return Image.fromarray(numpy.ascontiguousarray(array))
    if array.dtype == numpy.bool_ and len(shape) == 2:
        return Image.fromarray(numpy.ascontiguousarray(array)).convert("1")
    raise TypeError("an image array is %s, not %s of shape %s" % (_ARRAYS, array.dtype, shape))


def _is_image(value):
    if isinstance(value, _pil().Image):
        return True
    import numpy

    return isinstance(value, numpy.ndarray)


# The header holds each resolution in a signed 16-bit field.
_MAX_DPI = _pcxfilter.MAX_DPI


def _resolution(dpi):
    """A resolution as the header's whole numbers of dots per inch."""
    try:
        x, y = (int(round(v)) for v in dpi)
    except (TypeError, ValueError):
        raise ValueError("dpi is a pair of numbers, not %r" % (dpi,)) from None
    if not (0 <= x <= _MAX_DPI and 0 <= y <= _MAX_DPI):
        raise ValueError("dpi is 0 to %d on each axis, as the header holds it, not %r" % (_MAX_DPI, dpi))
    return x, y


def _image_spec(image, dpi=None):
    """An image (Pillow image or NumPy array) as the module's packed rows:
    (width, height, bits per pixel, rows, RGB palette, (x dpi, y dpi)). The
    resolution is dpi, else the image's info["dpi"], else Pillow's 100 x 100."""
    Image = _pil()
    if not _is_image(image):
        raise TypeError("image is a Pillow image, a NumPy array (%s) or a pcxfilter.Page, not %s" %
                        (_ARRAYS, type(image).__name__))
    if not isinstance(image, Image.Image):
        image = _array_image(image)
    if dpi is None:
        dpi = image.info.get("dpi", DEFAULT_DPI)
    return _packed(image) + (_resolution(dpi),)


def _packed(image):
    Image = _pil()
    width, height = image.size
    if width == 0 or height == 0:
        raise ValueError("an image of %d x %d pixels has nothing to save" % (width, height))
    if width > MAX_SIDE or height > MAX_SIDE:
        raise ValueError("a PCX page holds at most %d columns and rows, not an image of %d x %d" %
                         (MAX_SIDE, width, height))
    if image.mode not in ("1", "L", "P", "RGB"):
        # Transparency is blended onto white, as the host library does for image files.
        rgba = image.convert("RGBA")
        image = Image.new("RGB", image.size, (255, 255, 255))
        image.paste(rgba, mask=rgba.getchannel("A"))
    palette = {"1": _BLACK_WHITE, "L": _GREY_RAMP, "RGB": b""}.get(image.mode)
    if palette is None:
        # Entries past the highest index used by no pixel keep the palette to its real length.
        palette = bytes((image.getpalette("RGB") or [])[: 3 * 256])
    return (width, height, {"1": 1, "RGB": 24}.get(image.mode, 8), _rows(image), palette)


def _rows(image):
    """The image's rows, taken once from Pillow's own (as packed bytes where Pillow shows no rows)."""
    image.load()
    rows = dict(getattr(image.im, "unsafe_ptrs", ())).get("image")
    if rows:
        return _pcxfilter.pack_rows(rows, image.mode, image.size[0], image.size[1])
    return image.tobytes("raw", "1") if image.mode == "1" else image.tobytes()


def _depth(bpp):
    if bpp is None:
        return 0
    if type(bpp) is not int or bpp not in (1, 4, 8, 24):
        raise ValueError("bpp is 1, 4, 8 or 24, not %r" % (bpp,))
    return bpp


def _dither(dither):
    if not isinstance(dither, str) or dither not in _DITHERS:
        raise ValueError("dither is 'error-diffusion' or 'threshold', not %r" % (dither,))
    return dither


# info's keys as they were named before, for one release: each maps to its new name with a DeprecationWarning.
_OLD_INFO_KEYS = {"bitsPerPixel": "bits_per_pixel", "imageSize": "image_size", "xResolution": "x_resolution",
                  "yResolution": "y_resolution", "bitsPerPlane": "bits_per_plane", "paletteSource": "palette_source"}


class _Info(dict):
    def __missing__(self, key):
        if key not in _OLD_INFO_KEYS:
            raise KeyError(key)
        _warnings.warn("info[%r] is info[%r] now; the old name goes in the next release" % (key, _OLD_INFO_KEYS[key]),
                       DeprecationWarning, stacklevel=2)
        return self[_OLD_INFO_KEYS[key]]


def _max_pixels(max_pixels):
    if max_pixels is None:
        return 0
    max_pixels = _integer("max_pixels", max_pixels)
    if max_pixels < 0:
        raise ValueError("max_pixels is a number of pixels, or 0 or None for no limit, not %d" % max_pixels)
    return max_pixels


class Page:
    """One page of a file, read when asked for."""

    def __init__(self, path, number, memory=None):
        self._path = path
        self._memory = memory  # the memory file path names, kept while the page is
        self.number = number  # in the file, from 1

    def __repr__(self):
        return "<pcxfilter.Page %d of %r>" % (self.number, self._path)

    # The same page of the same file, however often it was asked for.
    def __eq__(self, other):
        return isinstance(other, Page) and (self._path, self.number) == (other._path, other.number)

    def __hash__(self):
        return hash((self._path, self.number))

    @property
    def info(self) -> dict:
        """The page's fields as ``pcxtool info --json`` gives them, in
        snake_case: page, width, height, bits_per_pixel, image_size,
        x_resolution, y_resolution, compression, the header's version,
        encoding, bits_per_plane and planes, palette_source, and damaged when
        its data is damaged."""
        return _Info(_call(_pcxfilter.info, self._path, self.number))

    def _load(self, max_pixels, damaged):
        return _call(_pcxfilter.load, self._path, self.number, _max_pixels(max_pixels), _flag("damaged", damaged))

    def to_pil(self, max_pixels: int = MAX_PIXELS, damaged: bool = False):
        """The page as a Pillow image at its own depth: mode 1 for a black and
        white page, L for a grey ramp, P with the page's palette otherwise, RGB
        for 24 bits, its resolution in info["dpi"]. A damaged page is a
        DamagedError; with damaged true, one whose data ends early or whose
        plane lines are narrower than its window gives what there is, the rest
        blank. A page of more than max_pixels is a LimitError (0 or None: no
        limit)."""
        # Decoded straight into the image where its mode is known before the
        # decode; through the host's bitmap where it is not, or where the host
        # completes the page after the filter (one loaded as far as its data
        # goes, a palette block behind padding).
        max_pixels, damaged = _max_pixels(max_pixels), _flag("damaged", damaged)
        start = _call(_pcxfilter.pil_start, self._path, self.number, max_pixels)
        if start is None:
            return _to_pil(*self._load(max_pixels, damaged))
        width, height, bpp, source, colours, dpi, description = start
        mode = _pil_mode(bpp, source, colours)
        image = _pil().new(mode, (width, height))
        rows = dict(getattr(image.im, "unsafe_ptrs", ())).get("image")
        try:
            loaded = _call(_pcxfilter.load_into, self._path, self.number, damaged, rows, mode, width, height,
                           description) \
                if rows else None
        except ValueError:
            loaded = None  # the file changed since pil_start: the page as it is now
        if loaded is None or _pil_layout(*loaded)[0] != mode:
            return _to_pil(*self._load(max_pixels, damaged))
        if mode == "P":
            image.putpalette(loaded[1], "RGB")
        image.info["dpi"] = dpi
        return image

    def to_numpy(self, max_pixels: int = MAX_PIXELS, damaged: bool = False):
        """(pixels, palette): for 1, 4 and 8 bits an (height, width) array of
        palette indexes and the palette as an (entries, 3) array; for 24 bits
        an (height, width, 3) RGB array and None."""
        return _to_numpy(*self._load(max_pixels, damaged))

    def _decoded(self):
        """The page decoded, as the module's packed rows of an image at its own
        depth and resolution, straight from the host's bitmap."""
        width, height, bpp, _, pixels, palette, dpi = self._load(MAX_PIXELS, False)
        return width, height, bpp, pixels, palette, dpi


def _items(values, bpp, dpi=None):
    """Images and pages as the module saves them: an image (see _image_spec)
    as its packed rows; a page of a PCX or DCX file as a copy of its bytes
    where its depth stays (bpp 0 or its own), else decoded and coded again
    at bpp as an image is. The pages of each file are looked up together,
    and a page listed many times is decoded once."""
    numbers = {}
    for value in values:
        if isinstance(value, Page):
            numbers.setdefault(value._path, set()).add(value.number)
    copies = {}
    for path, wanted in numbers.items():
        wanted = sorted(wanted)
        copies[path] = dict(zip(wanted, _call(_pcxfilter.page_copies, path, wanted, bpp)))
    items = []
    decoded = {}  # a page decoded, by its first listing
    for value in values:
        if isinstance(value, Page):
            copy, depth, first = copies[value._path][value.number]
            if bpp in (0, depth):
                items.append(copy)
                continue
            key = (value._path, first)
            if key not in decoded:
                decoded[key] = value._decoded()
            items.append(decoded[key])
        else:
            items.append(_image_spec(value, dpi))
    return items


def _pil_mode(bpp, source, colours):
    """The Pillow mode of a page before it is decoded, as _pil_layout names it
    once decoded: from its depth, palette source and colours (its palette
    block's for 8 bits, where it has one; the header's first two for 1 bit)."""
    if bpp == 24:
        return "RGB"
    if bpp == 1 and (source in ("fixed", "grey") or (source == "header" and colours[:6] == _BLACK_WHITE)):
        return "1"
    if bpp == 8 and (source == "grey" or colours == _GREY_RAMP):
        return "L"
    return "P"


def _pil_layout(bpp, palette):
    """The Pillow mode and raw mode of a page of the depth and palette."""
    if bpp == 24:
        return "RGB", "RGB"
    if bpp == 1 and palette == _BLACK_WHITE:
        return "1", "1"
    if bpp == 8 and palette == _GREY_RAMP:
        return "L", "L"
    return "P", {1: "P;1", 2: "P;2", 4: "P;4", 8: "P"}[bpp]


def _unpack(core, bpp, stride, pixels, palette):
    """A decoded page's rows unpacked once into Pillow's image core of the
    page's size and mode."""
    rows = dict(getattr(core, "unsafe_ptrs", ())).get("image")
    if rows:
        _pcxfilter.unpack_rows(pixels, rows, core.mode)
        return
    # A Pillow that shows no rows: its raw unpacker takes the page, as bytes.
    Image = _pil()
    unpacker = Image._getdecoder(core.mode, "raw", (_pil_layout(bpp, palette)[1], stride, 1))
    unpacker.setimage(core, (0, 0) + core.size)
    unpacker.decode(bytes(pixels))


def _to_pil(width, height, bpp, stride, pixels, palette, dpi):
    Image = _pil()
    mode, _ = _pil_layout(bpp, palette)
    image = Image.new(mode, (width, height))
    _unpack(image.im, bpp, stride, pixels, palette)
    if mode == "P":
        image.putpalette(palette, "RGB")
    image.info["dpi"] = dpi
    return image


def _to_numpy(width, height, bpp, stride, pixels, palette, dpi):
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
    is unchanged. ``force`` edits a file that other hard links share.

    ``insert``, ``replace`` and ``append`` take an image (a Pillow image or a
    NumPy array, see ``save``) or a ``Page`` of any opened file, this one's
    too. A page whose depth stays (``bpp`` None or its own) is copied as its
    bytes, unchanged, and the file written afresh from its pages' bytes and
    the new one's, as pcxtool's ``save`` of a PCX or DCX page does; a page
    whose depth changes is decoded (refused as ``save`` refuses it) and saved
    at ``bpp`` as an image is."""

    def __init__(self, path):
        """path: a file's name (str, bytes, os.PathLike), or its contents as a
        binary file object (read whole), a bytearray or a memoryview (read in
        place); bytes are always a name (see frombytes)."""
        self._memory = None
        if isinstance(path, (bytearray, memoryview)) or hasattr(path, "read"):
            # Bytes in memory (a buffer, or what a file object reads), read
            # in place through a memory file of the kernel's.
            self._memory = _pcxfilter.MemoryFile(path.read() if hasattr(path, "read") else path)
            self.path = self._memory.name
        else:
            self.path = _path(path)
        len(self)  # a missing or foreign file fails here

    def __repr__(self):
        return "<pcxfilter.PcxFile %r>" % (self.path,)

    def __len__(self) -> int:
        return _call(_pcxfilter.page_count, self.path)

    @property
    def pages(self):
        """The file's pages as a Sequence, read as they are when asked for:
        ``f.pages[0]``, negative indexes from the end, slices as lists."""
        return _Pages(self)

    def __iter__(self):
        return iter(self.pages)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def _number(self, index, extra=0):
        given = _integer("page index", index)
        count = len(self)
        index = given + count if given < 0 else given
        if not 0 <= index < count + extra:
            raise _errors.located(PageError(_pcxfilter_code("FLT_ERR_PAGE_RANGE"),
                                            "page index %d of a file of %d pages" % (given, count),
                                            "FLT_ERR_PAGE_RANGE"), self.path)
        return index + 1

    def _editable(self):
        if self._memory is not None:
            raise ValueError("a file opened from memory is read only: save its pages as a new file")

    def _edit(self, image, placement, number, bpp, dither, force):
        self._editable()
        bpp, dither, force = _depth(bpp), _dither(dither), _flag("force", force)
        item, = _items([image], bpp)
        _call(_pcxfilter.edit_page, self.path, item, placement, number, bpp, dither, force)

    def delete(self, index: int, force: bool = False) -> None:
        """Removes page index, compacting the file in the same step."""
        self._editable()
        _call(_pcxfilter.delete_page, self.path, self._number(index), _flag("force", force))

    def insert(self, index: int, image, bpp=None, dither="error-diffusion", force=False) -> None:
        """Inserts the image or page before page index (index len(f) appends)."""
        self._edit(image, 1, self._number(index, 1), bpp, dither, force)

    def replace(self, index: int, image, bpp=None, dither="error-diffusion", force=False) -> None:
        """Replaces page index by the image or page, compacting the file in the same step."""
        self._edit(image, 2, self._number(index), bpp, dither, force)

    def append(self, image, bpp=None, dither="error-diffusion", force=False) -> None:
        """Adds the image or page as the last page. A plain PCX file becomes a
        DCX file, as pcxtool makes it, unless its name ends in .pcx, which
        holds one page: that is a FileError, and the file is unchanged."""
        self._edit(image, 0, 1, bpp, dither, force)

    def compact(self, force: bool = False):
        """Drops the bytes no page uses; returns (bytes before, bytes after)."""
        self._editable()
        return _call(_pcxfilter.compact, self.path, _flag("force", force))


class _Pages(_abc.Sequence):
    """The pages of a file as they are when asked for: indexes from 0,
    negative ones from the end, slices."""

    def __init__(self, file):
        self._file = file

    def __repr__(self):
        return "<pcxfilter pages of %r>" % (self._file.path,)

    def __len__(self):
        return len(self._file)

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [Page(self._file.path, n + 1, self._file._memory) for n in range(*index.indices(len(self)))]
        return Page(self._file.path, self._file._number(index), self._file._memory)

    def __iter__(self):
        return (Page(self._file.path, n, self._file._memory) for n in range(1, len(self._file) + 1))


def _pcxfilter_code(name):
    return {n: v for n, v, _ in _pcxfilter.result_codes()}[name]


def open(path) -> PcxFile:  # noqa: A001 - the module's entry point, as in Pillow
    """Opens a PCX or DCX file: path a name (str, bytes or os.PathLike, as
    the built-in open takes them), or a file's contents as a binary file
    object (read whole), a bytearray or a memoryview (read in place); bytes
    are always a name: give bytes of a file's contents to frombytes.
    FormatError for any other file. A file from memory is read only."""
    return PcxFile(path)


def frombytes(data) -> PcxFile:
    """Opens the PCX or DCX file whose contents are data (bytes or any other
    buffer, read in place), read only."""
    try:
        view = memoryview(data)
    except TypeError:
        raise TypeError("data is bytes or another buffer, not %s" % type(data).__name__) from None
    return PcxFile(view)


def save(path, image_or_images, bpp=None, dither="error-diffusion", dcx=None, force=False, dpi=None) -> int:
    """Writes images as a new PCX or DCX file, replacing what path held
    (atomically); returns the number of pages written. path may also be a
    binary file object, which the file's bytes are written to (a name it has
    counts as a path's). image_or_images is an image (Pillow image or NumPy
    array) or a Page of an opened file, or any iterable of them, mixed as
    they come. A page whose depth stays (bpp None or its own) is copied as
    its bytes, unchanged, as pcxtool's save copies one (a page outside its
    file's page data, which has none, is a FormatError); one whose depth
    changes is decoded (a damaged one is a DamagedError, one of an empty
    window a FormatError, one of more than MAX_PIXELS a LimitError, as
    to_pil raises them) and saved at bpp as an image is. A DCX file when dcx is true, or when it is
    None and there are several images or path ends in .dcx (even for one
    image); several images for a name ending in .pcx are a ValueError, as
    pcxtool refuses them, and so is a page too large for a PCX header. A file
    this user may not write, or one that other hard links share, is replaced
    only with force, and so is a path whose name says another format
    (out.png, a ValueError otherwise), as pcxtool refuses one. bpp is 1, 4, 8 or
    24, None for each image's own depth; dither ('error-diffusion' or
    'threshold') says how colours that do not fit are reduced. dpi, a pair,
    is every image's resolution; without it each takes its image's
    info["dpi"], else 100 x 100. A page keeps its own resolution."""
    to_object = hasattr(path, "write")
    name = getattr(path, "name", b"") if to_object else _path(path)
    if not isinstance(name, (str, bytes)):
        name = b""  # a file object over a descriptor
    if isinstance(image_or_images, Page) or _is_image(image_or_images):
        images = [image_or_images]
    else:
        kind = type(image_or_images).__name__
        try:
            if isinstance(image_or_images, (str, bytes, bytearray, memoryview)):
                raise TypeError(kind)
            images = list(image_or_images)
        except TypeError:
            raise TypeError("image_or_images is an image or a page, or an iterable of them, not %s" % kind) from None
        for image in images:
            if not isinstance(image, Page) and not _is_image(image):
                raise TypeError("image_or_images holds images and pages, not %s" % type(image).__name__)
    if not images:
        raise ValueError("image_or_images holds no image to save")
    if dcx is not None and not _flag("dcx", dcx) and len(images) > 1:
        raise ValueError("several images make a DCX file, not a plain PCX file")
    # The name's rules are pcxtool's: .pcx holds one page, .dcx makes a DCX file even of one.
    name = _os.fsencode(name)
    misnamed = _pcxfilter.one_page_name_problem(name, len(images))
    if misnamed:
        raise ValueError("%s: %s" % (_os.fsdecode(name), misnamed))
    named = _pcxfilter.image_format_named(name) if not to_object else ""
    if named and not _flag("force", force):
        # As pcxtool refuses it: the name would say one format and the file hold another.
        raise ValueError("%s: the name says %s, but the file would be PCX; name it .pcx or .dcx, or give force=True" %
                         (_os.fsdecode(name), named))
    if dcx is None:
        dcx = _pcxfilter.new_file_is_dcx(name, len(images))
    bpp, dither = _depth(bpp), _dither(dither)
    # The pages (kept in images until the save is written) name their files, memory files too.
    items = _items(images, bpp, dpi)
    if not to_object:
        return _call(_pcxfilter.save_new, path, items, bpp, dither, dcx, _flag("force", force))
    written = _pcxfilter.save_memory(items, bpp, dither, dcx)
    try:
        _write_all(path, written.contents())
    finally:
        written.close()
    return len(items)


# What one write call takes at most: the system copes with one write of a
# whole large file far worse than with a few of this size (a write of 20 MB
# into a new file took 7 to 220 ms, in pieces of 1 MiB 7 ms).
_WRITE_PIECE = 1 << 20


def _write_all(fileobj, data):
    """Writes all of data, a piece at a time; a raw file object may take less than it is given."""
    view = memoryview(data)
    while view:
        count = fileobj.write(view[:_WRITE_PIECE])
        if count is None:
            count = min(len(view), _WRITE_PIECE)
        view = view[count:]
