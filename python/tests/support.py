"""What the package's tests share: scratch folders, test images, pcxtool (the
filter's loads through the C++ host), and the shared corpus when
PCX_CORPUS_DIR names it."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
PCXTOOL = os.environ.get("PCXTOOL", "")
CORPUS = os.environ.get("PCX_CORPUS_DIR", "")


def corpus(name):
    """A corpus file; the test is skipped where there is no corpus."""
    if not CORPUS:
        raise unittest.SkipTest("PCX_CORPUS_DIR is not set: no corpus to read")
    return os.path.join(CORPUS, name)


def pcxtool(*args):
    if not PCXTOOL:
        raise unittest.SkipTest("PCXTOOL is not set")
    return subprocess.run([PCXTOOL, *args], capture_output=True, text=True)


# The user a test runs a child as where this is root, who may read and write anything.
OTHER_USER = 1234


def run_as_user(test, script, *args):
    """The script run by a fresh Python on args, as OTHER_USER where this is root, else as this user."""
    command = [sys.executable, "-c", script, *args]
    if os.geteuid() == 0:
        if shutil.which("setpriv") is None:
            test.skipTest("setpriv is not installed")
        command = ["setpriv", "--reuid=%d" % OTHER_USER, "--regid=%d" % OTHER_USER, "--clear-groups"] + command
    return subprocess.run(command, capture_output=True, text=True, env=os.environ)


def tool_pages(path, folder):
    """Every page of path as pcxtool extracts it (the filter's own load
    through the C++ host), as RGB images."""
    count = 1
    while True:
        out = os.path.join(folder, "tool-%d.png" % count)
        run = pcxtool("extract", path, "--page", str(count), "-o", out, "--damaged", "--force")
        if run.returncode != 0:
            return [_rgb(os.path.join(folder, "tool-%d.png" % n)) for n in range(1, count)]
        count += 1


def _rgb(path):
    with Image.open(path) as image:
        return image.convert("RGB")


class ScratchTest(unittest.TestCase):
    """A test with a folder of its own, removed after it."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pcxfilter-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)


def pattern(mode, size, colours=256):
    """A deterministic image of mode 1, L, P (colours entries) or RGB."""
    width, height = size
    if mode == "RGB":
        image = Image.new("RGB", size)
        image.putdata([((x * 40 + y) % 256, (y * 50 + x * 3) % 256, (x * y * 11) % 256)
                       for y in range(height) for x in range(width)])
        return image
    image = Image.new("L" if mode != "P" else "P", size)
    image.putdata([((x * 7 + y * 3 + (x * y) // 5) % colours) * (255 // max(colours - 1, 1) if mode == "L" else 1)
                   for y in range(height) for x in range(width)])
    if mode == "P":
        image.putpalette([v for i in range(colours) for v in ((i * 53) % 256, (i * 97 + 40) % 256, (255 - i) % 256)])
    if mode == "1":
        image = image.point(lambda v: 255 if v >= 128 else 0).convert("1")
    return image


def _failure(message, text):
    return "%s: %s" % (message, text) if message else text


def _first_difference(first, second, width):
    """(x, y) of the first pixel at which two sequences of pixel values differ."""
    at = next(i for i, (p, q) in enumerate(zip(first, second)) if p != q)
    return at % width, at // width


def same_bytes(test, a, b, message=""):
    """The same size, mode and pixel bytes (the palette is not compared); a
    failure names the first pixel that differs and its value in a and in b."""
    test.assertEqual((a.size, a.mode), (b.size, b.mode), message)
    if a.tobytes() != b.tobytes():
        x, y = _first_difference(a.getdata(), b.getdata(), a.size[0])
        test.fail(_failure(message, "pixel (%d, %d): %s against %s" % (x, y, a.getpixel((x, y)), b.getpixel((x, y)))))


def same_pixels(test, a, b, message=""):
    """The same size and the same colour at every pixel; a failure names the
    first pixel that differs and its colour in a and in b (unittest's own diff
    of the pixel lists would take minutes on a large page)."""
    test.assertEqual(a.size, b.size, message)
    first, second = a.convert("RGB"), b.convert("RGB")
    if first.tobytes() != second.tobytes():
        x, y = _first_difference(first.getdata(), second.getdata(), a.size[0])
        test.fail(_failure(message, "pixel (%d, %d): %s against %s" % (x, y, first.getpixel((x, y)),
                                                                       second.getpixel((x, y)))))


def same_partition(test, a, b, message=""):
    """The same size and the same partition of the pixels: two pixels share a
    value in a if and only if they share one in b, so that a's values map one
    for one onto b's (a value is a palette index, a grey level or a colour, as
    the image holds it). A failure names the first pixel that breaks the map
    and the earlier pixel it breaks it with."""
    test.assertEqual(a.size, b.size, message)
    width, in_a, in_b = a.size[0], {}, {}
    for at, (p, q) in enumerate(zip(a.getdata(), b.getdata())):
        with_a, with_b = in_a.setdefault(p, (q, at)), in_b.setdefault(q, (p, at))
        earlier = with_a[1] if with_a[0] != q else with_b[1] if with_b[0] != p else None
        if earlier is not None:
            test.fail(_failure(message, "pixel (%d, %d): %s against %s, where pixel (%d, %d) is %s against %s" % (
                at % width, at // width, p, q, earlier % width, earlier // width,
                a.getpixel((earlier % width, earlier // width)), b.getpixel((earlier % width, earlier // width)))))
