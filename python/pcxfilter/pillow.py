"""A Pillow plugin on the filter: ``import pcxfilter.pillow`` and Pillow's PCX
and DCX formats are the filter's, so code written for Pillow runs unchanged.

While it is imported, the formats ``PCX`` and ``DCX`` open, save and save all
frames through the filter (extensions .pcx and .dcx; a .pcx file holds one
frame). ``Image.open`` reads a page's header only (size, mode, ``n_frames``,
``info["dpi"]``); the page is decoded when it is loaded, by the decoder
``pcxfilter`` that ``im.tile`` names. The file is read from the file object
Pillow gives (a path Pillow opened, an open file, a ``BytesIO``, a stream)
through a memory file of the kernel's, never by name and never through a
temporary copy; the file is closed after ``load()`` as Pillow's own readers
close it (a DCX file stays open for ``seek``, until ``close()``).

Pillow's own classes are imported first, so that a later ``Image.init()`` has
nothing left to register over these, and the classes here derive from them
(``isinstance(im, DcxImagePlugin.DcxImageFile)`` holds).
"""

import io
import mmap
import os
import stat
import struct

from PIL import DcxImagePlugin, Image, ImageFile, ImagePalette, ImageSequence, PcxImagePlugin

import pcxfilter
from pcxfilter import _pcxfilter, _pil_layout, _pil_mode, _unpack

DECODER = "pcxfilter"
# The DCX file's first four bytes, as a little-endian number.
_DCX_MAGIC = _pcxfilter.DCX_MAGIC.to_bytes(4, "little")
_PCX_MARKER = _pcxfilter.PCX_MARKER
# The versions a PCX header names (4 is a 3-bit page of fixed colours).
_PCX_VERSIONS = (0, 2, 3, 4, 5)
_PCX_HEADER_SIZE = _pcxfilter.PCX_HEADER_SIZE
_DCX_DIRECTORY_SIZE = _pcxfilter.DCX_DIRECTORY_SIZE
# The trailing palette block: its marker and 256 colours, at the end of the page.
_TRAILING_PALETTE_SIZE = _pcxfilter.TRAILING_PALETTE_SIZE
_MODES = ("1", "L", "P", "RGB")
_CLOSED = "Operation on closed image"


def _bomb_check(size):
    """Pillow's limit on a page's size: DecompressionBombWarning past
    Image.MAX_IMAGE_PIXELS, DecompressionBombError past twice that."""
    Image._decompression_bomb_check(size)


def _accept(prefix):
    # As Pillow's reader: the marker and a version; what the encoding byte says is the filter's to judge.
    return len(prefix) >= 2 and prefix[0] == _PCX_MARKER and prefix[1] in _PCX_VERSIONS


def _accept_dcx(prefix):
    return prefix[:4] == _DCX_MAGIC


def _descriptor(fp):
    """The descriptor of the regular file that fp reads as it stands (a file
    Pillow opened, or the caller's open(..., "rb")), or None for any other
    file object, whose bytes may not be its descriptor's (a pipe, or a
    GzipFile, whose fileno() is the compressed file's)."""
    raw = getattr(fp, "raw", fp) if type(fp) in (io.BufferedReader, io.BufferedRandom) else fp
    if type(raw) is not io.FileIO or raw.closed:
        return None
    try:
        descriptor = raw.fileno()
        return descriptor if stat.S_ISREG(os.fstat(descriptor).st_mode) else None
    except OSError:
        return None


class _Source:
    """The bytes of the file object Pillow gives, for the filter to read,
    through a memory file of the kernel's, never by the file's name and
    through no descriptor of this module's. A regular file is read through
    the file object's own descriptor, by positioned reads that leave its
    position alone, straight from the system's cache; a BytesIO's bytes are
    read in place; anything else (a pipe, a stream) is read through the file
    object into anonymous memory as the filter needs it: the directory and a
    page's header and palette when a frame is described, the page's bytes
    when it is decoded. So a file opened and then made unreadable, or one
    whose name is gone, still gives its pages, and an image holds no
    descriptor beyond Pillow's own."""

    def __init__(self, fp):
        self._fp = fp
        self._mapped = None
        self._buffer = None
        self._filled = set()
        self.decoded_palette = None
        self._descriptor = _descriptor(fp)
        self._memory = _pcxfilter.MemoryFile.over_descriptor(self._descriptor) \
            if self._descriptor is not None else None
        if self._memory is not None:
            self._whole = True
            self.name = self._memory.name
            return
        if isinstance(fp, io.BytesIO):
            # Its bytes as they are (no copy while the BytesIO is not written), which leave it free to change.
            self._buffer = memoryview(fp.getvalue())
            self._whole = True
        else:
            fp.seek(0, io.SEEK_END)
            size = fp.tell()
            # Anonymous memory comes zeroed and costs only the pages read into it.
            self._mapped = mmap.mmap(-1, size) if size else None
            self._buffer = memoryview(self._mapped) if self._mapped is not None else memoryview(b"")
            self._whole = False
        self._memory = _pcxfilter.MemoryFile(self._buffer)
        self.name = self._memory.name
        self.fill(0, _DCX_DIRECTORY_SIZE)

    @property
    def closed(self):
        return self._memory is None

    def check(self):
        """A ValueError once the file is closed, before its descriptor is read: it may name another file by now."""
        if self._memory is None or (self._descriptor is not None and self._fp.closed):
            raise ValueError(_CLOSED)

    def fill(self, begin, end):
        """The file's bytes from begin to end, read from the file object once."""
        if self._whole:
            return
        end = min(end, len(self._buffer))
        if begin >= end or (begin, end) in self._filled:
            return
        self._fp.seek(begin)
        view = self._buffer[begin:end]
        readinto = getattr(self._fp, "readinto", None)
        while view:
            if readinto is not None:
                count = readinto(view)
            else:
                data = self._fp.read(len(view))
                count = len(data)
                view[:count] = data
            if not count:
                break  # the file ended since its size was taken: the rest reads as zeros
            view = view[count:]
        self._filled.add((begin, end))

    def header(self, page, description=None):
        """Page `page` (from 1) as its header says, its header and palette block read first:
        (width, height, bits per pixel, dpi, palette source, where its palette block starts or -1, where the
        page begins and ends, its description for the load).
        A page Pillow would not take for a PCX page is a SyntaxError; one it would, but in a layout
        the filter does not read, an OSError saying why. The description given (the page count's of page 1)
        is taken while the page's header is as it was when it was made."""
        self.check()
        begin, end, source, problem, about, block = _pcxfilter.page_start(self.name, page, False)
        if not self._whole:
            # What the page's header and palette say once they are read.
            self.fill(begin, begin + _PCX_HEADER_SIZE)
            self.fill(max(begin, end - _TRAILING_PALETTE_SIZE), end)
            _, _, source, problem, about, block = _pcxfilter.page_start(self.name, page, False)
        if about == "window":
            # Pillow reads the window's fields unsigned: the size it would make of them is its limit's to refuse.
            x_min, y_min, x_max, y_max = struct.unpack("<4H", self.bytes_at(begin + 4, begin + 12))
            if x_max >= x_min and y_max >= y_min:
                _bomb_check((x_max + 1 - x_min, y_max + 1 - y_min))
            raise SyntaxError("bad PCX image size: " + problem)
        if about == "layout":
            raise OSError("unknown PCX mode: " + problem)
        if problem:
            raise SyntaxError(problem)
        bits, planes = self.bytes_at(begin + 3, begin + 4)[0], self.bytes_at(begin + 65, begin + 66)[0]
        if (bits, planes) == (3, 1):
            raise OSError("unknown PCX mode: 3 bits x 1 plane, which the filter reads as a 4-bit page")
        width, height, bpp, x_dpi, y_dpi, description = _pcxfilter.describe(self.name, page, description)
        if bpp == 8 and source == "grey":
            # The block may lie behind the rows, hidden by padding: only the rows' end tells, so they are read.
            self.fill(begin, end)
            _, _, source, _, _, block = _pcxfilter.page_start(self.name, page, True)
        return width, height, bpp, (x_dpi, y_dpi), source, block, begin, end, description

    def palette(self, page, bpp, block):
        """The colours of a page of mode P before it is decoded: its palette
        block's for 8 bits, else those the filter makes of its header (empty
        for a page the filter will not load, whose load raises)."""
        if bpp == 8:
            return self.bytes_at(block + 1, block + _TRAILING_PALETTE_SIZE)
        try:
            return _pcxfilter.header_palette(self.name, page)
        except pcxfilter.Error:
            return b""

    def bytes_at(self, begin, end):
        if self._descriptor is not None:
            self.check()
            return os.pread(self._descriptor, end - begin, begin)
        return bytes(self._buffer[begin:end])

    def whole(self):
        """All of the file's bytes."""
        if self._descriptor is not None:
            self.check()
            return self.bytes_at(0, os.fstat(self._descriptor).st_size)
        self.fill(0, len(self._buffer))
        return bytes(self._buffer)

    def close(self):
        memory, self._memory = self._memory, None
        if memory is None:
            return
        memory.close()
        if self._buffer is not None:
            self._buffer.release()
        if self._mapped is not None:
            self._mapped.close()


class _Decoder(ImageFile.PyDecoder):
    """The page decoded by the filter from the memory file straight into
    Pillow's image (the memory Pillow allocated for it), each row unpacked
    into Pillow's layout as the filter hands it over. A page the host fills
    out after the filter (one loaded as far as its data goes) is decoded into
    a bitmap whose rows are then unpacked once."""

    _pulls_fd = True

    def decode(self, buffer):
        source, page, begin, end, description = self.args
        source.check()
        source.fill(begin, end)
        width, height = self.state.xsize, self.state.ysize
        if self.im.size != (width, height) or self.im.mode != self.mode:
            raise OSError("page %d has no image of its own to be decoded into" % page)
        rows = dict(getattr(self.im, "unsafe_ptrs", ())).get("image")
        try:
            loaded = _pcxfilter.load_into(source.name, page, ImageFile.LOAD_TRUNCATED_IMAGES, rows, self.mode, width,
                                          height, description) if rows else None
            if loaded is None:
                width, height, bpp, stride, pixels, palette, _ = _pcxfilter.load(
                    source.name, page, 0, ImageFile.LOAD_TRUNCATED_IMAGES)
            else:
                bpp, palette = loaded
        except pcxfilter.DamagedError as error:
            # Pillow's words for a page whose data gives out before its window is filled.
            raise OSError("image file is truncated (%s)" % error) from error
        except (pcxfilter.Error, ValueError) as error:
            # The file changed since it was opened (a ValueError: a size or depth the image has not). Pillow keeps
            # the tile of a load that raises: the image is not taken for loaded, whatever rows were written.
            raise OSError(str(error)) from error
        mode, _ = _pil_layout(bpp, palette)
        if mode != self.mode or (width, height) != (self.state.xsize, self.state.ysize):
            raise OSError("page %d decodes as %s %d x %d, not as its header says" % (page, mode, width, height))
        if loaded is None:
            _unpack(self.im, bpp, stride, pixels, palette)
        if mode == "P":
            source.decoded_palette = palette
        return -1, 0


class PcxImageFile(PcxImagePlugin.PcxImageFile):
    """A PCX file read through the filter."""

    format = "PCX"
    format_description = "Paintbrush"

    def _open(self):
        if not _accept(self.fp.read(2)):
            raise SyntaxError("not a PCX file")
        self._start()

    def _start(self):
        # Pillow lets go of fp after each load; seek takes it up again, as Pillow's own DCX reader does.
        self._fp = self.fp
        self._source = _Source(self.fp)
        try:
            # Page 1 as the count describes it, which its frame takes rather than asking the filter again.
            self._pages, self._first = _pcxfilter.count_described(self._source.name)
            self._frame = -1
            self._describe(0)
        except pcxfilter.Error as error:
            self._source.close()
            raise SyntaxError(str(error)) from error
        except BaseException:
            self._source.close()
            raise

    def _describe(self, frame):
        try:
            width, height, bpp, dpi, source, block, begin, end, description = self._source.header(
                frame + 1, self._first if frame == 0 else None)
        except pcxfilter.FormatError as error:
            # The header is a PCX header (the scan found it whole): its depth is what the filter does not read.
            raise OSError("unknown PCX mode: " + str(error)) from error
        # Each frame is held to Pillow's limit before it is decoded, as Image.open holds the first.
        _bomb_check((width, height))
        self._frame = frame
        self._range = (begin, end)
        self._size = (width, height)
        self.mode = self._mode(bpp, source, block, begin)
        # Its colours as Pillow's reader has them at open; the decoder gives the same.
        self.palette = ImagePalette.raw("RGB", self._source.palette(frame + 1, bpp, block)) \
            if self.mode == "P" else None
        self.info["dpi"] = dpi
        self.im = None
        # As Pillow's own reader has it: the page's rows begin after its header.
        self.tile = [(DECODER, (0, 0, width, height), begin + _PCX_HEADER_SIZE,
                      (self._source, frame + 1, begin, end, description))]

    def _mode(self, bpp, source, block, begin):
        """The mode a page decodes to, from its header and palette block: 1
        for black and white, L for a grey ramp, P for other colours, RGB."""
        colours = b""
        if bpp == 1 and source == "header":
            colours = self._source.bytes_at(begin + 16, begin + 22)
        elif bpp == 8 and block >= 0:
            colours = self._source.bytes_at(block + 1, block + _TRAILING_PALETTE_SIZE)
        return _pil_mode(bpp, source, colours)

    def load_seek(self, position):
        # The decoder reads the memory file, not what Pillow's loop reads. That this method is there also tells
        # ImageFile.Parser that the page cannot be fed to the decoder piece by piece: it opens the file again
        # once it has all of it (a page's mode may depend on its last bytes, the palette block).
        self.fp.seek(position)

    def load_end(self):
        palette, self._source.decoded_palette = self._source.decoded_palette, None
        if palette is not None:
            self.palette = ImagePalette.raw("RGB", palette)
        if self._pages == 1:
            # Nothing more to read: the memory file goes with the decode, as the file does.
            self._source.close()

    @property
    def n_frames(self):
        return self._pages

    @property
    def is_animated(self):
        return self._pages > 1

    def seek(self, frame):
        if not self._seek_check(frame) or frame == self._frame:
            return
        if self._source is None or self._source.closed:
            raise ValueError(_CLOSED)
        self.fp = self._fp
        self._describe(frame)

    def tell(self):
        return self._frame

    # A copy by pickle or deepcopy is Pillow's (the frame's pixels, loaded) with the file's bytes, while they can
    # still be read, so that it keeps its frames, seek and tell; a file already let go of leaves the frame alone.
    def __getstate__(self):
        source = self._source
        data = source.whole() if source is not None and not source.closed else None
        return [super().__getstate__(), self._frame, data]

    def __setstate__(self, state):
        pillow, frame, data = state
        super().__setstate__(pillow)
        # What ImageFile.__init__ sets, which Image.__setstate__ does not call.
        self.custom_mimetype, self.filename, self.readonly, self.tile = None, "", 0, []
        self.decoderconfig, self.decodermaxblock, self._min_frame = (), ImageFile.MAXBLOCK, 0
        self._exclusive_fp = True
        self.fp = self._fp = io.BytesIO(data) if data is not None else None
        self._source = _Source(self.fp) if data is not None else None
        self._pages = _pcxfilter.page_count(self._source.name) if data is not None else 1
        self._first = None
        self._frame = frame if data is not None else 0

    def verify(self):
        # Pillow lets go of the file after a verify: so does the image.
        self._close_source()
        super().verify()

    def _close_source(self):
        source, self._source = getattr(self, "_source", None), None
        if source is not None:
            source.close()

    def close(self):
        self._close_source()
        super().close()

    def __exit__(self, *exc):
        self._close_source()
        return super().__exit__(*exc)


class DcxImageFile(PcxImageFile, DcxImagePlugin.DcxImageFile):
    """A DCX file read through the filter: its pages are the frames."""

    format = "DCX"
    format_description = "Intel DCX"
    _close_exclusive_fp_after_loading = False

    def _open(self):
        if not _accept_dcx(self.fp.read(4)):
            raise SyntaxError("not a DCX file")
        self._start()

    @property
    def frame(self):
        """The frame shown, as Pillow's own DCX reader names it (tell() too)."""
        return self._frame


def _checked(images):
    for image in images:
        if image.mode not in _MODES:
            raise ValueError("cannot write mode %s as PCX (modes %s)" % (image.mode, ", ".join(_MODES)))
    return images


def _write(images, fp, encoderinfo, dcx):
    # The filter writes into a memory file, whose bytes go to the file object Pillow gives.
    pcxfilter.save(fp, images, bpp=encoderinfo.get("bpp"), dither=encoderinfo.get("dither", "error-diffusion"),
                   dcx=dcx, dpi=encoderinfo.get("dpi"))


def _frames(im):
    return [frame.copy() for frame in ImageSequence.Iterator(im)]


def _save_pcx(im, fp, filename):
    _write(_checked([im]), fp, im.encoderinfo, False)


def _save_dcx(im, fp, filename):
    _write(_checked([im]), fp, im.encoderinfo, True)


def _all_frames(im):
    images = _frames(im)
    for extra in im.encoderinfo.get("append_images", []):
        images += _frames(extra)
    return _checked(images)


def _save_all_pcx(im, fp, filename):
    images = _all_frames(im)
    if len(images) > 1:
        raise ValueError("a PCX file holds one image, not %d: save them as DCX" % len(images))
    _write(images, fp, im.encoderinfo, False)


def _save_all_dcx(im, fp, filename):
    _write(_all_frames(im), fp, im.encoderinfo, True)


def register():
    """Registers the plugin (again) as Pillow's PCX and DCX. Importing this
    module does it."""
    Image.init()
    Image.register_decoder(DECODER, _Decoder)
    for cls, accept, save, save_all, extension, mime in (
            (PcxImageFile, _accept, _save_pcx, _save_all_pcx, ".pcx", "image/x-pcx"),
            (DcxImageFile, _accept_dcx, _save_dcx, _save_all_dcx, ".dcx", "image/x-dcx")):
        Image.register_open(cls.format, cls, accept)
        Image.register_save(cls.format, save)
        Image.register_save_all(cls.format, save_all)
        Image.register_extension(cls.format, extension)
        Image.register_mime(cls.format, mime)


register()
