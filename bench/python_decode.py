#!/usr/bin/python3
"""Decode time of the pcxfilter Python module against Pillow's own PCX
decoder, in one process and one run, on the benchmark pages (made by pcxbench
as bench/run makes them): the median of --runs decodes of each page to a
Pillow image, side by side, with the ratio; then the same page decoded by
four threads at once, which the module runs in parallel (it releases the GIL).

    /usr/bin/python3 bench/python_decode.py [--build DIR] [--size N] [--runs N]

Builds pcxbench and the package in the release build first.
"""
import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from compare import KINDS  # noqa: E402  the bench pages' kinds, one list

THREADS = 4


def median_seconds(decode, runs):
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        decode()
        samples.append(time.perf_counter() - start)
    return statistics.median(samples)


def threaded_seconds(decode, threads):
    workers = [threading.Thread(target=decode) for _ in range(threads)]
    start = time.perf_counter()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"), help="the release build folder")
    parser.add_argument("--size", type=int, default=3000, help="page width and height (3000)")
    parser.add_argument("--runs", type=int, default=5, help="decodes of each page per decoder (5)")
    args = parser.parse_args()
    if not os.path.exists(os.path.join(args.build, "CMakeCache.txt")):
        subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build, "-j6", "--target", "pcxbench", "pcxfilter_python"], check=True,
                   stdout=subprocess.DEVNULL)
    sys.path.insert(0, os.path.join(args.build, "python"))
    import pcxfilter
    from PIL import Image, PcxImagePlugin  # noqa: F401  Pillow's own decoder, named below

    data = os.path.join(args.build, "bench-data")
    os.makedirs(data, exist_ok=True)
    print(f"decode of one {args.size} x {args.size} page to a Pillow image, median of {args.runs} runs")
    print(f"{'page':<16}{'depth':>6}{'pcxfilter':>12}{'Pillow':>12}{'Pillow / ours':>15}"
          f"{f'{THREADS} threads':>12}{'speed-up':>10}")
    for name, depth, _, _ in KINDS:
        page = os.path.join(data, f"{name}-{args.size}x{args.size}.pcx")
        if not os.path.exists(page):
            subprocess.run([os.path.join(args.build, "bin", "pcxbench"), "make", name, str(args.size), str(args.size),
                            page, page + ".raw"], check=True, stdout=subprocess.DEVNULL)

        def ours():
            pcxfilter.open(page).pages[0].to_pil()

        def pillow():
            with Image.open(page, formats=["PCX"]) as image:
                image.load()

        ours()  # the first call loads the filter
        mine, theirs = median_seconds(ours, args.runs), median_seconds(pillow, args.runs)
        together = threaded_seconds(ours, THREADS)
        print(f"{name:<16}{depth:>6}{mine * 1000:>10.1f}ms{theirs * 1000:>10.1f}ms{theirs / mine:>14.1f}x"
              f"{together * 1000:>10.1f}ms{THREADS * mine / together:>9.1f}x")


if __name__ == "__main__":
    main()
