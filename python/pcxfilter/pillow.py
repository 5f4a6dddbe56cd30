"""A Pillow plugin on the filter: ``import pcxfilter.pillow`` and Pillow opens
.pcx and .dcx files through pcxfilter (DCX pages through seek and n_frames)
and writes them with it (``im.save("x.dcx", save_all=True,
append_images=[...])`` for several pages).

Pillow's own PCX and DCX plugins are imported first (``Image.init()``), so
that a later ``Image.init()`` has nothing left to register over this one; this
plugin's readers are put first in Pillow's list of formats, and the .pcx and
.dcx extensions are mapped to its writers.
"""

import os
import shutil
import tempfile

from PIL import Image, ImageFile, ImageSequence

import pcxfilter
from pcxfilter import _pcxfilter

PCX_ID = "PCXFILTER"
DCX_ID = "DCXFILTER"
# The DCX file's first four bytes, as a little-endian number: 987654321.
_DCX_MAGIC = b"\xb1\x68\xde\x3a"
_PCX_MARKER = 10
_MODES = ("1", "L", "P", "RGB")


def _accept(prefix):
    return prefix[:4] == _DCX_MAGIC or prefix[:1] == bytes([_PCX_MARKER])


class PcxFilterImageFile(ImageFile.ImageFile):
    """A PCX or DCX file read through the filter; the pages of a DCX file are its frames."""

    format = PCX_ID
    format_description = "PCX or DCX through pcxfilter"
    _close_exclusive_fp_after_loading = False

    def _open(self):
        prefix = self.fp.read(4)
        if not _accept(prefix):
            raise SyntaxError("not a PCX or DCX file")
        path = self.filename
        if not path or not os.path.isfile(path):
            # The filter reads files by name: a buffer or stream is copied to
            # a temporary file of this image's own, removed with it.
            self.fp.seek(0)
            self._spool = tempfile.NamedTemporaryFile(prefix="pcxfilter-", suffix=".pcx")
            shutil.copyfileobj(self.fp, self._spool)
            self._spool.flush()
            path = self._spool.name
        self._file = pcxfilter.open(path)
        self._pages = len(self._file)
        self.is_animated = self._pages > 1
        self.format = DCX_ID if prefix == _DCX_MAGIC else PCX_ID
        self._frame = -1
        self.seek(0)

    @property
    def n_frames(self):
        return self._pages

    def seek(self, frame):
        if not self._seek_check(frame) or frame == self._frame:
            return
        page = self._file.pages[frame]
        width, height, depth, x_resolution, y_resolution = _pcxfilter.describe(page._path, page.number)
        limit = Image.MAX_IMAGE_PIXELS
        # Pillow's own rule: past twice its limit a page is refused before it is decoded.
        if limit and width * height > 2 * limit:
            raise Image.DecompressionBombError(
                "image size (%d pixels) exceeds limit of %d pixels" % (width * height, 2 * limit))
        # Decoded here, as a page's palette (grey ramp or not) decides its
        # mode; a page that does not decode is refused when it is loaded.
        self._frame = frame
        self._failure = None
        self.info["dpi"] = (x_resolution, y_resolution)
        self.tile = []
        try:
            image = page.to_pil(max_pixels=0, damaged=ImageFile.LOAD_TRUNCATED_IMAGES)
        except pcxfilter.Error as error:
            self._failure = error
            self.im = None
            self.mode = "RGB" if depth == 24 else "P"
            self._size = (width, height)
            return
        self.im = image.im
        self.mode = image.mode
        self._size = image.size
        self.palette = image.palette

    def _close_spool(self):
        spool, self._spool = getattr(self, "_spool", None), None
        if spool is not None:
            spool.close()

    def close(self):
        self._close_spool()
        super().close()

    def __exit__(self, *exc):
        self._close_spool()
        return super().__exit__(*exc)

    def tell(self):
        return self._frame

    def load(self):
        # Decoded at seek; Pillow's own load only applies the palette.
        if self._failure is not None:
            # Once more: LOAD_TRUNCATED_IMAGES may have been set since.
            frame, self._frame = self._frame, -1
            self.seek(frame)
        if self._failure is not None:
            raise OSError(str(self._failure)) from self._failure
        return Image.Image.load(self)


def _checked(images):
    for image in images:
        if image.mode not in _MODES:
            raise ValueError("cannot write mode %s as PCX (modes %s)" % (image.mode, ", ".join(_MODES)))
    return images


def _write(images, fp, encoderinfo, dcx):
    # The filter writes by name: into a folder of this process's own, then
    # copied to the file object Pillow gives (a file or a buffer).
    with tempfile.TemporaryDirectory(prefix="pcxfilter-") as folder:
        path = os.path.join(folder, "page.dcx" if dcx else "page.pcx")
        pcxfilter.save(path, images, bpp=encoderinfo.get("bpp"),
                       dither=encoderinfo.get("dither", "error-diffusion"), dcx=dcx)
        with open(path, "rb") as written:
            fp.write(written.read())


def _frames(im):
    return [frame.copy() for frame in ImageSequence.Iterator(im)]


def _save_pcx(im, fp, filename):
    _write(_checked([im]), fp, im.encoderinfo, False)


def _save_dcx(im, fp, filename):
    _write(_checked([im]), fp, im.encoderinfo, True)


def _save_all(im, fp, filename, dcx=False):
    images = _frames(im)
    for extra in im.encoderinfo.get("append_images", []):
        images += _frames(extra)
    _write(_checked(images), fp, im.encoderinfo, dcx or len(images) > 1)


def _save_all_dcx(im, fp, filename):
    _save_all(im, fp, filename, True)


def register():
    """Registers the plugin (again): readers first in Pillow's list, the
    extensions mapped to its writers. Importing this module does it."""
    Image.init()
    for format_id, extension, save, save_all, mime in ((PCX_ID, ".pcx", _save_pcx, _save_all, "image/x-pcx"),
                                                      (DCX_ID, ".dcx", _save_dcx, _save_all_dcx, "image/x-dcx")):
        Image.register_open(format_id, PcxFilterImageFile, _accept)
        Image.ID.remove(format_id)
        Image.ID.insert(0, format_id)
        Image.register_save(format_id, save)
        Image.register_save_all(format_id, save_all)
        Image.register_extension(format_id, extension)
        Image.register_mime(format_id, mime)


register()
