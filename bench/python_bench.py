#!/usr/bin/python3
"""The Python side beside Pillow 9.4, in one run: the Pillow plugin
(pcxfilter.pillow) against Pillow's own PCX reader and writer on one page of
each mode (L, P, RGB, 1) of --size x --size pixels, decoding from a path and
from a BytesIO and encoding to a path and to a BytesIO; the plugin's load()
against `pcxbench load` of the same file; then the module's decode of each
page to a Pillow image, alone and by four threads at once (the module
releases the GIL).

    /usr/bin/python3 bench/python_bench.py [--build DIR] [--size N] [--runs N] [--rounds N]

The pages are photo-like with sensor noise: a smooth gradient a channel
blended with 30 % Gaussian noise, written by Pillow's own writer (P the RGB
page in 256 colours, L it in grey, 1 the grey page dithered). Each side of
each case runs in a process of its own (the plugin's imported only in its
own), timing --runs calls after a warm-up call and giving the best; the two
sides take turns, each first in every other of --rounds rounds, and each
figure is the best of all its rounds, with the ratio Pillow / plugin (above
1: the plugin is faster) and the goal it meets or misses. `pcxbench load`
gives the median of its calls, so the plugin's load() (Image.open untimed)
is given as the median of as many, in its own process, beside it. Builds
pcxbench and the package in the release build first; the pages are made
once, in DIR/bench-data. The machine may be shared: read the ratios, not the
times.
"""
import argparse
import io
import os
import re
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.abspath(__file__))
THREADS = 4
# Pillow's time over the plugin's that each operation aims at, in every mode; the plugin's load() over pcxbench's.
GOALS = {"decode": 3.0, "encode": 2.0}
LOAD_GOAL = 1.1
# Mode and what its page is.
MODES = [
    ("L", "8-bit grey, photo-like with noise"),
    ("P", "8-bit palette, photo-like with noise"),
    ("RGB", "24-bit, photo-like with noise"),
    ("1", "1-bit, the grey page dithered"),
]
CASES = [("decode", "path"), ("decode", "BytesIO"), ("encode", "path"), ("encode", "BytesIO")]
# The share of Gaussian noise blended into the gradient, and the noise's spread in grey levels.
NOISE_SHARE, NOISE_SPREAD = 0.3, 64


def noisy_photo(size):
    """An RGB page: in each channel a gradient in its own direction, blended with Gaussian noise."""
    import numpy
    from PIL import Image

    random = numpy.random.default_rng(1)
    y, x = numpy.mgrid[0:size, 0:size] / size

    def channel(across, down):
        gradient = (across * x + down * y) / (across + down) * 255
        noise = numpy.clip(random.normal(128, NOISE_SPREAD, (size, size)), 0, 255)
        return ((1 - NOISE_SHARE) * gradient + NOISE_SHARE * noise).astype(numpy.uint8)

    return Image.fromarray(numpy.dstack([channel(1, 2), channel(2, 1), channel(1, 1)]), "RGB")


def pages(build, size):
    """A PCX file for each mode, made once by Pillow's own writer."""
    from PIL import Image, PcxImagePlugin

    data = os.path.join(build, "bench-data")
    os.makedirs(data, exist_ok=True)
    made = {mode: os.path.join(data, f"noisy-photo-{mode}-{size}x{size}.pcx") for mode, _ in MODES}
    if not all(os.path.exists(page) for page in made.values()):
        rgb = noisy_photo(size)
        grey = rgb.convert("L")
        images = {"L": grey, "P": rgb.quantize(256), "RGB": rgb, "1": grey.convert("1")}
        for mode, page in made.items():
            with open(page, "wb") as f:
                PcxImagePlugin._save(images[mode], f, page)
    return made


def worker(side, operation, source, page, runs):
    """In a process of its own: one side's operation on the page, --runs calls after a warm-up; prints the best
    and the median, in seconds."""
    from PIL import Image

    Image.init()
    if side == "plugin":
        import pcxfilter.pillow  # noqa: F401  registers the plugin's PCX

    with open(page, "rb") as f:
        data = f.read()
    with Image.open(io.BytesIO(data), formats=["PCX"]) as image:
        image.load()
        loaded = image.copy()
    out = page + f".{side}.out.pcx"

    def from_path():
        with Image.open(page, formats=["PCX"]) as image:
            image.load()

    def from_bytes():
        with Image.open(io.BytesIO(data), formats=["PCX"]) as image:
            image.load()

    def to_path():
        loaded.save(out, "PCX")

    def to_bytes():
        loaded.save(io.BytesIO(), "PCX")

    calls = {("decode", "path"): from_path, ("decode", "BytesIO"): from_bytes, ("encode", "path"): to_path,
             ("encode", "BytesIO"): to_bytes}
    samples = []
    for _ in range(runs + 1):
        if operation == "load":
            # load() alone, the file opened untimed.
            image = Image.open(page, formats=["PCX"])
            samples.append(timed(image.load))
            image.close()
            continue
        if operation == "encode" and source == "path" and os.path.exists(out):
            # A new file each time (removed untimed): emptying one written a moment ago waits for the system to
            # write it out.
            os.unlink(out)
        samples.append(timed(calls[(operation, source)]))
    if os.path.exists(out):
        os.unlink(out)
    samples = samples[1:]
    print(min(samples), statistics.median(samples))


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def run_worker(build, side, operation, source, page, runs):
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--worker", side, operation, source, page,
                           str(runs)], env=env, capture_output=True, text=True, check=True)
    best, median = done.stdout.split()
    return float(best), float(median)


def pcxbench_load(build, page, runs):
    """The median of `pcxbench load --rounds`, in seconds."""
    done = subprocess.run([os.path.join(build, "bin", "pcxbench"), "load", "--rounds", str(runs), page],
                          capture_output=True, text=True, check=True)
    return float(re.search(r"([0-9.]+) s", done.stdout).group(1))


def compare(build, made, runs, rounds):
    best = {}  # (mode, operation, source, side) -> seconds
    for round_ in range(rounds):
        for mode, _ in MODES:
            for operation, source in CASES:
                # Each side goes first in every other round, so that neither always finds the other's leavings.
                for side in ("plugin", "pillow") if round_ % 2 else ("pillow", "plugin"):
                    seconds, _ = run_worker(build, side, operation, source, made[mode], runs)
                    key = (mode, operation, source, side)
                    best[key] = min(best.get(key, seconds), seconds)
            for first in ("plugin", "pcxbench") if round_ % 2 else ("pcxbench", "plugin"):
                seconds = run_worker(build, "plugin", "load", "path", made[mode], runs)[1] \
                    if first == "plugin" else pcxbench_load(build, made[mode], runs)
                key = (mode, "load", first)
                best[key] = min(best.get(key, seconds), seconds)
    missed = []
    print(f"{'mode':<5}{'operation':<18}{'plugin':>10}{'Pillow':>10}{'Pillow / plugin':>17}  goal")
    for mode, _ in MODES:
        for operation, source in CASES:
            ours, theirs = best[(mode, operation, source, "plugin")], best[(mode, operation, source, "pillow")]
            ratio = theirs / ours
            met = ratio >= GOALS[operation]
            if not met:
                missed.append(f"{mode} {operation} {source} {ratio:.1f}x")
            print(f"{mode:<5}{operation + ' ' + source:<18}{ours * 1000:>8.2f}ms{theirs * 1000:>8.2f}ms"
                  f"{ratio:>16.2f}x  >= {GOALS[operation]:.0f}x {'met' if met else 'MISSED'}")
    print(f"\n{'mode':<5}{'plugin load()':>15}{'pcxbench load':>15}{'plugin / pcxbench':>19}  goal")
    for mode, _ in MODES:
        ours, native = best[(mode, "load", "plugin")], best[(mode, "load", "pcxbench")]
        ratio = ours / native
        met = ratio <= LOAD_GOAL
        if not met:
            missed.append(f"{mode} load() {ratio:.2f}x pcxbench")
        print(f"{mode:<5}{ours * 1000:>13.2f}ms{native * 1000:>13.2f}ms{ratio:>18.2f}x  <= {LOAD_GOAL}x "
              f"{'met' if met else 'MISSED'}")
    return missed


def module_decode(made, runs):
    import pcxfilter

    print(f"\nthe module's decode to a Pillow image (pcxfilter.open(path).pages[0].to_pil()), median of {runs}")
    print(f"{'mode':<5}{'one':>10}{f'{THREADS} threads':>12}{'speed-up':>10}")
    for mode, _ in MODES:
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
    if sys.argv[1:2] == ["--worker"]:
        side, operation, source, page, runs = sys.argv[2:7]
        worker(side, operation, source, page, int(runs))
        return
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(ROOT), "build", "release"),
                        help="the release build folder")
    parser.add_argument("--size", type=int, default=2000, help="page width and height (2000)")
    parser.add_argument("--runs", type=int, default=15, help="calls of each operation in each process (15)")
    parser.add_argument("--rounds", type=int, default=4, help="processes of each side of each case (4)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        subprocess.run(["cmake", "--preset", "release", "-B", build], cwd=os.path.dirname(ROOT), check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j8", "--target", "pcxbench", "pcxfilter_python"], check=True,
                   stdout=subprocess.DEVNULL)
    sys.path.insert(0, os.path.join(build, "python"))
    import PIL

    begun, start = os.getloadavg()[0], time.monotonic()
    made = pages(build, args.size)
    print(f"Pillow {PIL.__version__}; pages of {args.size} x {args.size}; best of {args.runs} calls in each of "
          f"{args.rounds} processes a side; {os.cpu_count()} cores, load average {begun:.1f}")
    missed = compare(build, made, args.runs, args.rounds)
    module_decode(made, args.runs)
    print(f"\ngoals missed: {', '.join(missed) if missed else 'none'}")
    print(f"load average {begun:.1f} at the start, {os.getloadavg()[0]:.1f} at the end; "
          f"{time.monotonic() - start:.0f} s")


if __name__ == "__main__":
    main()
