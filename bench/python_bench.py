#!/usr/bin/python3
"""The Python side beside Pillow 9.4, in one process and one run: the Pillow
plugin (pcxfilter.pillow) against Pillow's own PCX reader and writer on one
page of each mode (P, L, RGB, 1) of --size x --size pixels, decoding from a
path and from a BytesIO and encoding to a path and to a BytesIO; then the
module's decode of each page to a Pillow image, alone and by four threads at
once (the module releases the GIL).

    /usr/bin/python3 bench/python_bench.py [--build DIR] [--size N] [--runs N]

Each figure is the median of --runs rounds, the two sides taking turns in
every round (each first in every other round) after a warm-up round, with the ratio Pillow / plugin (above 1:
the plugin is faster) and the goal it meets or misses. Builds pcxbench and
the package in the release build first; the pages are made once, in
DIR/bench-data. The machine may be shared: read the ratios, not the times.
"""
import argparse
import io
import os
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.abspath(__file__))
THREADS = 4
# Pillow's time over the plugin's that each operation aims at, in every mode.
GOALS = {"decode": 3.0, "encode": 2.0}
# Mode, the page it is made from (a bench page of pcxbench's), what it is.
MODES = [
    ("P", "palette-photo", "8-bit palette, photo-like"),
    ("L", "palette-photo", "8-bit grey (the photo page in grey)"),
    ("RGB", "rgb-photo", "24-bit photo-like"),
    ("1", "document", "1-bit scanned document"),
]


def pages(build, size):
    """A PCX file for each mode, made once (the grey page by Pillow's own writer)."""
    from PIL import Image

    data = os.path.join(build, "bench-data")
    os.makedirs(data, exist_ok=True)
    made = {}
    for mode, kind, _ in MODES:
        page = os.path.join(data, f"{kind}-{size}x{size}.pcx")
        if not os.path.exists(page):
            subprocess.run([os.path.join(build, "bin", "pcxbench"), "make", kind, str(size), str(size), page,
                            page + ".raw"], check=True, stdout=subprocess.DEVNULL)
        if mode == "L":
            grey = os.path.join(data, f"grey-photo-{size}x{size}.pcx")
            if not os.path.exists(grey):
                with Image.open(page) as image:
                    image.convert("L").save(grey, "PCX")
            page = grey
        made[mode] = page
    return made


class Registry:
    """Pillow's own PCX handlers and the plugin's, one or the other in
    Pillow's registry at a time."""

    KEYS = ("OPEN", "SAVE", "SAVE_ALL")

    def __init__(self):
        from PIL import Image

        Image.init()
        self._image = Image
        self._pillow = self._taken()
        import pcxfilter.pillow  # noqa: F401  registers the plugin's

        self._plugin = self._taken()

    def _taken(self):
        return {key: dict(getattr(self._image, key)) for key in self.KEYS}

    def use(self, plugin):
        for key, handlers in (self._plugin if plugin else self._pillow).items():
            table = getattr(self._image, key)
            table.clear()
            table.update(handlers)


def operations(page, scratch):
    """(operation, source, setup or None, call) for the page; each call does it once, after its setup."""
    from PIL import Image

    with open(page, "rb") as f:
        data = f.read()
    with Image.open(io.BytesIO(data), formats=["PCX"]) as image:
        image.load()
        loaded = image.copy()
    out = os.path.join(scratch, "out.pcx")

    def from_path():
        with Image.open(page, formats=["PCX"]) as image:
            image.load()

    def from_bytes():
        with Image.open(io.BytesIO(data), formats=["PCX"]) as image:
            image.load()

    def fresh():
        # A new file each time (removed untimed): emptying one written a moment ago waits for the system to
        # write it out.
        if os.path.exists(out):
            os.unlink(out)

    def to_path():
        loaded.save(out, "PCX")

    def to_bytes():
        loaded.save(io.BytesIO(), "PCX")

    return [("decode", "path", None, from_path), ("decode", "BytesIO", None, from_bytes),
            ("encode", "path", fresh, to_path), ("encode", "BytesIO", None, to_bytes)]


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def compare(registry, made, runs, scratch):
    samples = {}  # (mode, operation, source, plugin) -> seconds
    cases = [(mode,) + op for mode, _, _ in MODES for op in operations(made[mode], scratch)]
    for round_ in range(runs + 1):
        for mode, op, source, setup, call in cases:
            # Each side goes first in every other round, so that neither always finds the other's leavings.
            for plugin in (True, False) if round_ % 2 else (False, True):
                registry.use(plugin)
                if setup is not None:
                    setup()
                seconds = timed(call)
                if round_:  # the first round warms up
                    samples.setdefault((mode, op, source, plugin), []).append(seconds)
    registry.use(True)
    missed = []
    print(f"{'mode':<5}{'operation':<18}{'plugin':>10}{'Pillow':>10}{'Pillow / plugin':>17}  goal")
    for mode, _, description in MODES:
        for op, source in (("decode", "path"), ("decode", "BytesIO"), ("encode", "path"), ("encode", "BytesIO")):
            ours = statistics.median(samples[(mode, op, source, True)])
            theirs = statistics.median(samples[(mode, op, source, False)])
            ratio = theirs / ours
            met = ratio >= GOALS[op]
            if not met:
                missed.append(f"{mode} {op} {source} {ratio:.1f}x")
            print(f"{mode:<5}{op + ' ' + source:<18}{ours * 1000:>8.1f}ms{theirs * 1000:>8.1f}ms{ratio:>16.1f}x"
                  f"  >= {GOALS[op]:.0f}x {'met' if met else 'MISSED'}")
    return missed


def module_decode(made, runs):
    import pcxfilter

    print(f"\nthe module's decode to a Pillow image (pcxfilter.open(path).pages[0].to_pil()), median of {runs}")
    print(f"{'mode':<5}{'one':>10}{f'{THREADS} threads':>12}{'speed-up':>10}")
    for mode, _, _ in MODES:
        def decode(page=made[mode]):
            pcxfilter.open(page).pages[0].to_pil()

        decode()
        alone = statistics.median(timed(decode) for _ in range(runs))
        workers = [threading.Thread(target=decode) for _ in range(THREADS)]
        start = time.perf_counter()
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        together = time.perf_counter() - start
        print(f"{mode:<5}{alone * 1000:>8.1f}ms{together * 1000:>10.1f}ms{THREADS * alone / together:>9.1f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(ROOT), "build", "release"),
                        help="the release build folder")
    parser.add_argument("--size", type=int, default=3000, help="page width and height (3000)")
    parser.add_argument("--runs", type=int, default=7, help="rounds of each operation (7)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        subprocess.run(["cmake", "--preset", "release", "-B", build], cwd=os.path.dirname(ROOT), check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j8", "--target", "pcxbench", "pcxfilter_python"], check=True,
                   stdout=subprocess.DEVNULL)
    sys.path.insert(0, os.path.join(build, "python"))
    import tempfile

    import PIL

    begun, start = os.getloadavg()[0], time.monotonic()
    made = pages(build, args.size)
    registry = Registry()
    print(f"Pillow {PIL.__version__}; pages of {args.size} x {args.size}; median of {args.runs} rounds; "
          f"{os.cpu_count()} cores, load average {begun:.1f}")
    with tempfile.TemporaryDirectory(prefix="pcxfilter-bench-", dir=os.path.join(build, "bench-data")) as scratch:
        missed = compare(registry, made, args.runs, scratch)
    module_decode(made, args.runs)
    print(f"\ngoals missed: {', '.join(missed) if missed else 'none'}")
    print(f"load average {begun:.1f} at the start, {os.getloadavg()[0]:.1f} at the end; "
          f"{time.monotonic() - start:.0f} s")


if __name__ == "__main__":
    main()
