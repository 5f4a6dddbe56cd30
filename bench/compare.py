#!/usr/bin/python3
"""Times pcxbench against Pillow, netpbm and ImageMagick on the benchmark pages.

Every figure is whole process: the median of several runs, the tools taking
turns run by run, minus the median of a trivial run of the same tool (the same
command on an 8 x 8 page). A difference the trivial runs' own spread could
hide is too fast to time: it is printed so and no goal is judged on it. A run
that fails, or a save that writes nothing, is shown as failed. Decoded pixel bytes per second, 1-bit pages counted
as packed bytes. Encode times are the difference between reading and saving
a page and reading it alone (netpbm, which encodes from PPM, against its
trivial run). Also: the in-process codec benchmarks, a callgrind count of
instructions per decoded byte, and peak memory of 1-bit pages of 10 times as
many rows.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

KINDS = [
    # name, depth, description, netpbm encode options
    ("palette-photo", 8, "8-bit palette, photo-like", ["-8bit"]),
    ("palette-noise", 8, "8-bit random noise", ["-8bit"]),
    ("rgb-photo", 24, "24-bit photo-like", ["-24bit"]),
    ("document", 1, "1-bit scanned document", []),
    ("palette-sensor", 8, "8-bit palette, photo-like with sensor noise", ["-8bit"]),
    ("rgb-sensor", 24, "24-bit photo-like with sensor noise", ["-24bit"]),
]
WIDTH = max(len(description) for _, _, description, _ in KINDS)  # of the first column of tables
PEERS = ["Pillow", "netpbm", "ImageMagick"]
PYTHON = "/usr/bin/python3"  # the interpreter that has Pillow
CONVERT = "/usr/bin/convert"
PIL_LOAD = "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).load()"
PIL_SAVE = "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.load()\nim.save(sys.argv[2], 'PCX')"
TINY = 8


def packed_bytes(width, height, depth):
    return (width * depth + 7) // 8 * height


# What a figure is when it is not a measurement.
FAILED, TOO_FAST = "failed", "too fast to time"


def run_once(argv, stdout_path=os.devnull, writes=None):
    """Wall seconds and peak memory (KiB) of one run; None for the seconds when
    it fails, or when it should write the file `writes` and leaves it empty."""
    if writes and os.path.exists(writes):
        os.remove(writes)
    actions = [
        (os.POSIX_SPAWN_OPEN, 1, stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0),
    ]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    failed = os.waitstatus_to_exitcode(status) != 0
    if writes and not failed:
        failed = not os.path.exists(writes) or os.path.getsize(writes) == 0
    return None if failed else seconds, usage.ru_maxrss


class Timings:
    """Commands timed in turns: every round runs each command once. A command
    that fails once counts as failed."""

    def __init__(self):
        self.commands = {}  # key -> (argv, stdout path, the file it must write)
        self.samples = {}
        self.failed = set()

    def add(self, key, argv, stdout_path=os.devnull, writes=None):
        self.commands[key] = (argv, stdout_path, writes)
        self.samples[key] = []

    def run(self, rounds, warmup):
        for r in range(warmup + rounds):
            print(f"  round {r + 1 - warmup if r >= warmup else 'warm-up'} of {rounds}", file=sys.stderr)
            for key, (argv, out, writes) in self.commands.items():
                if key in self.failed:
                    continue
                seconds, _ = run_once(argv, out, writes)
                if seconds is None:
                    self.failed.add(key)
                elif r >= warmup:
                    self.samples[key].append(seconds)

    def median(self, key):
        return None if key in self.failed else statistics.median(self.samples[key])

    def spread(self, key):
        """The spread of the middle half of the command's runs (0 for one run):
        one slow run on a busy machine does not widen it."""
        if key in self.failed:
            return None
        samples = self.samples[key]
        if len(samples) < 2:
            return 0.0
        quartiles = statistics.quantiles(samples, n=4, method="inclusive")
        return quartiles[2] - quartiles[0]


def difference(t, big, small, noise=None):
    """Seconds of big beyond small (keys of t): FAILED when either failed,
    TOO_FAST when the difference is no more than the spread of the middle
    half of the runs of noise (small unless given: the tool's trivial run,
    whose spread is how finely a whole process can be timed) or the clock's
    resolution."""
    a, b = t.median(big), t.median(small)
    spread = t.spread(noise or small)
    if a is None or b is None or spread is None:
        return FAILED
    return a - b if a - b > max(spread, time.get_clock_info("perf_counter").resolution) else TOO_FAST


def measured(x):
    return not isinstance(x, str)


def rate(nbytes, seconds):
    """MB/s of seconds, or what seconds is instead (FAILED, TOO_FAST)."""
    return nbytes / seconds / 1e6 if measured(seconds) else seconds


def ratio(a, b):
    """a / b of two figures; None when either is not a measurement."""
    return a / b if measured(a) and measured(b) and b > 0 else None


def shown(x, width=0, digits=0):
    """A figure as printed: the number, or the word for what it is instead."""
    if x is None:
        return "-".rjust(width)
    return (f"{x:.{digits}f}" if measured(x) else x).rjust(width)


def make_pages(tools, data, size):
    pages = {}
    for name, depth, _, _ in KINDS:
        for tag, w, h in (("big", size, size), ("tiny", TINY, TINY)):
            stem = os.path.join(data, f"{name}-{w}x{h}")
            pcx, raw, ppm = stem + ".pcx", stem + ".raw", stem + ".ppm"
            if not os.path.exists(pcx):
                subprocess.run([tools["pcxbench"], "make", name, str(w), str(h), pcx, raw],
                               check=True, stdout=subprocess.DEVNULL)
            if not os.path.exists(ppm):
                with open(ppm, "wb") as out:
                    subprocess.run([tools["pcxtoppm"], pcx], check=True, stdout=out, stderr=subprocess.DEVNULL)
            pages[(name, tag)] = (pcx, raw, ppm, w, h)
    return pages


def time_peers(tools, pages, data, rounds, warmup):
    t = Timings()
    for name, depth, _, netpbm_options in KINDS:
        for tag in ("big", "tiny"):
            pcx, raw, ppm, w, h = pages[(name, tag)]
            out = os.path.join(data, f"out-{name}-{tag}")
            row = str((w * depth + 7) // 8)
            t.add(("ours", "load", name, tag), [tools["pcxbench"], "load", pcx])
            t.add(("ours", "save", name, tag), [tools["pcxbench"], "save", pcx, out + "-ours.pcx"],
                  writes=out + "-ours.pcx")
            t.add(("copy", "load", name, tag), [tools["rowcopy"], raw, row])
            t.add(("Pillow", "load", name, tag), [PYTHON, "-c", PIL_LOAD, pcx])
            t.add(("Pillow", "save", name, tag), [PYTHON, "-c", PIL_SAVE, pcx, out + "-pillow.pcx"],
                  writes=out + "-pillow.pcx")
            t.add(("netpbm", "load", name, tag), [tools["pcxtoppm"], pcx])
            t.add(("netpbm", "save", name, tag), [tools["ppmtopcx"]] + netpbm_options + [ppm],
                  out + "-netpbm.pcx", writes=out + "-netpbm.pcx")
            t.add(("ImageMagick", "load", name, tag), [CONVERT, pcx, "null:"])
            t.add(("ImageMagick", "save", name, tag), [CONVERT, pcx, "PCX:" + out + "-im.pcx"],
                  writes=out + "-im.pcx")
    t.run(rounds, warmup)
    return t


def report_peers(t, pages, goals):
    def decode_time(tool, name):
        return difference(t, (tool, "load", name, "big"), (tool, "load", name, "tiny"))

    def encode_time(tool, name):
        if tool == "netpbm":
            return difference(t, (tool, "save", name, "big"), (tool, "save", name, "tiny"))
        return difference(t, (tool, "save", name, "big"), (tool, "load", name, "big"), (tool, "load", name, "tiny"))

    print("\nWhole process, MB/s of decoded pixel bytes (median, start-up subtracted)")
    header = f"{'page':{WIDTH}} {'':7} {'ours':>16} " + " ".join(f"{p:>16}" for p in PEERS)
    header += f" {'copy':>16}   ours / fastest peer   ours / copy"
    print(header)
    for name, depth, description, _ in KINDS:
        _, _, _, w, h = pages[(name, "big")]
        nbytes = packed_bytes(w, h, depth)
        copy = rate(nbytes, decode_time("copy", name))
        for op, timer in (("decode", decode_time), ("encode", encode_time)):
            ours = rate(nbytes, timer("ours", name))
            peers = {p: rate(nbytes, timer(p, name)) for p in PEERS}
            timed = [p for p in PEERS if measured(peers[p])]
            fastest = max(timed, key=peers.get) if timed else None
            line = f"{description:{WIDTH}} {op:7} {shown(ours, 16)} " + " ".join(shown(peers[p], 16) for p in PEERS)
            vs_peer = ratio(ours, peers[fastest]) if fastest else None
            vs_text = f"{shown(vs_peer, 5, 1)} x {fastest or 'no peer':11}"
            if op == "decode":
                line += f" {shown(copy, 16)}   {vs_text}   {shown(ratio(ours, copy) and 100 * ratio(ours, copy), 5)} %"
            else:
                line += f" {'':16}   {vs_text}"
            print(line)
            # Figures too fast to time, or of failed runs, judge no goal; ours failing misses it.
            if ours == FAILED:
                goals.append((f"{op} {name}: ours ran", False, FAILED))
            if vs_peer is not None:
                goals.append((f"{op} {name}: at least 5 x the fastest peer ({fastest})", vs_peer >= 5,
                              f"{vs_peer:.1f} x"))
            if op == "decode" and name in ("palette-photo", "document") and ratio(ours, copy) is not None:
                goals.append((f"decode {name}: at least 60 % of the copy limit", ratio(ours, copy) >= 0.6,
                              f"{100 * ratio(ours, copy):.0f} %"))
        print(f"{'':{WIDTH}} ratios   " + "   ".join(
            f"{p} {shown(ratio(rate(nbytes, decode_time('ours', name)), rate(nbytes, decode_time(p, name))), 0, 1)}"
            f" / {shown(ratio(rate(nbytes, encode_time('ours', name)), rate(nbytes, encode_time(p, name))), 0, 1)}"
            for p in PEERS) + "   (decode / encode, ours to each peer)")


def codec_figures(argv):
    """GB/s of each in-process case: name -> figure (one JSON object a line)."""
    out = subprocess.run(argv, check=True, capture_output=True, text=True).stdout
    figures = {}
    for line in out.splitlines():
        if line.startswith("{"):
            case = json.loads(line)
            figures[case["name"]] = (case["bytes_per_second"] / 1e9, case.get("coded/plain"))
    return figures


# pcxDecodeLine and pcxEncodeLine goals, GB/s: (case, target) -> least figure.
CODEC_GOALS = {
    ("pcxDecodeLine/palette-photo/readBuffer:1048576", "DLL"): 2.5,
    ("pcxDecodeLine/rgb-photo/readBuffer:1048576", "DLL"): 2.5,
    ("pcxDecodeLine/palette-noise/readBuffer:1048576", "DLL"): 1.5,
    ("pcxDecodeLine/document/readBuffer:1048576", "DLL"): 3.0,
    ("pcxDecodeLine/palette-photo/readBuffer:1048576", "native"): 3.0,
}
for target in ("native", "DLL"):
    for kind, goal in (("palette-photo", 2.0), ("palette-noise", 2.0), ("document", 3.0)):
        CODEC_GOALS[(f"pcxEncodeLine/{kind}", target)] = goal
# Twice the decoder's figures of the program before its windowed blocks
# (README.md), on the photo-like pages with sensor noise and on noise.
for target, before in (("native", {"palette-sensor": 3.05, "rgb-sensor": 3.01, "palette-noise": 2.10}),
                       ("DLL", {"palette-sensor": 2.70, "rgb-sensor": 2.68, "palette-noise": 1.89})):
    for kind, figure in before.items():
        CODEC_GOALS[(f"pcxDecodeLine/{kind}/readBuffer:1048576", target)] = round(2 * figure, 2)


def report_codec(tools, goals, rounds):
    """The codec cases natively and in the i686 build under Wine, best of rounds each."""
    native, dll = {}, {}
    for _ in range(rounds):
        for figures, argv in ((native, [tools["pcx_codec_bench"]]),
                              (dll, [tools["wine-run"], tools["pcx_codec_bench.exe"]])):
            for name, (speed, coded) in codec_figures(argv).items():
                figures[name] = (max(speed, figures.get(name, (0, None))[0]), coded)
    print(f"\nIn process, GB/s of plain bytes (best of {rounds} runs of 5 batches)")
    print(f"  {'case':50} {'native':>7} {'DLL':>7} {'DLL/native':>11}")
    for name, (speed, coded) in native.items():
        other = dll.get(name, (0, None))[0]
        extra = f"   coded/plain {coded:.2f}" if coded else ""
        print(f"  {name:50} {speed:7.2f} {other:7.2f} {100 * ratio(other, speed):10.0f} %{extra}")
    for (name, target), goal in CODEC_GOALS.items():
        speed = (native if target == "native" else dll).get(name, (0, None))[0]
        goals.append((f"{name.split('/readBuffer')[0]} ({target}): at least {goal} GB/s", speed >= goal,
                      f"{speed:.2f} GB/s"))
    return native


PIL_IN_PROCESS = """
import os, sys, time, statistics
from PIL import Image
path, out, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
# A call no longer than this is repeated until the calls together are.
least = 100 * time.get_clock_info("perf_counter").resolution

def timed(call):
    calls = 1
    while True:
        start = time.perf_counter()
        for _ in range(calls):
            result = call()
        seconds = time.perf_counter() - start
        if seconds > least:
            return seconds / calls, result
        calls *= 2

def load():
    im = Image.open(path)
    im.load()
    return im

loads, saves = [], []
for _ in range(runs):
    seconds, im = timed(load)
    loads.append(seconds)
    # Into a fresh file each round, as pcxbench saves.
    if os.path.exists(out):
        os.remove(out)
    saves.append(timed(lambda: im.save(out, "PCX"))[0])
print(statistics.median(loads), statistics.median(saves))
"""


def pillow_in_process(pcx, out, rounds):
    """Seconds of Pillow's load and save in its own process; FAILED for both
    when it fails or writes nothing."""
    if os.path.exists(out):
        os.remove(out)
    run = subprocess.run([PYTHON, "-c", PIL_IN_PROCESS, pcx, out, str(rounds)], capture_output=True, text=True)
    if run.returncode != 0 or not os.path.exists(out) or os.path.getsize(out) == 0:
        return FAILED, FAILED
    load, save = run.stdout.split()
    return float(load), float(save)


def ours_in_process(argv):
    """Seconds of fltLoad, of fltSave, and of the save's write floor, from pcxbench save (medians of its rounds)."""
    out = subprocess.run(argv, check=True, capture_output=True, text=True).stdout
    load = float(re.search(r"^load .*?, ([\d.]+) s,", out, re.M).group(1))
    save = float(re.search(r"^save .*?, ([\d.]+) s,", out, re.M).group(1))
    floor = float(re.search(r"write floor ([\d.]+) s", out).group(1))
    return load, save, floor


# How near the whole operations come to the codec's inner step natively:
# (operation, the step's case, least share).
OPERATION_GOALS = (("fltLoad", "pcxDecodeLine/{}/readBuffer:65536", 0.6), ("fltSave", "pcxEncodeLine/{}", 0.5))

# The hosts timed in process: the reference kernel (buffered writes, bitmaps
# on huge pages) and the plain one (a system call a read and a write, heap
# memory), each natively and in the DLL under Wine.
HOSTS = ("native", "DLL", "plain", "plain DLL")
# The DLL in the plain host against Pillow: (operation, kind) -> least ratio,
# an encode with the kernel's writes set aside; kinds not named take None's.
PLAIN_HOST_GOALS = {("decode", None): 5.0, ("decode", "document"): 8.0, ("encode", None): 3.0}
# Every program runs once a pass, kind by kind, all hosts and Pillow in turn:
# the machine's load changes by the minute, and each figure is the median of
# its passes' medians.
IN_PROCESS_PASSES = 3


def host_argv(tools, host, rounds, pcx, out):
    program = {"native": [tools["pcxbench"]], "DLL": [tools["wine-run"], tools["pcxbench.exe"]],
               "plain": [tools["pcxplainbench"]],
               "plain DLL": [tools["wine-run"], tools["plainhost/pcxplainbench.exe"]]}[host]
    return program + ["save", "--rounds", str(rounds), pcx, out]


def report_in_process(tools, data, size, rounds, goals, codec):
    """fltLoad and fltSave in process on both kernels, natively and in the DLL under Wine, against Pillow in
    process; natively, each against its inner step's figure in codec (GB/s by case)."""
    pages = {}
    for name, depth, description, _ in KINDS:
        pcx = os.path.join(data, f"{name}-{size}x{size}.pcx")
        if not os.path.exists(pcx):
            subprocess.run([tools["pcxbench"], "make", name, str(size), str(size), pcx],
                           check=True, stdout=subprocess.DEVNULL)
        pages[name] = pcx
    passes = {name: {who: [] for who in HOSTS + ("Pillow",)} for name in pages}
    for number in range(IN_PROCESS_PASSES):
        print(f"  in process, pass {number + 1} of {IN_PROCESS_PASSES}", file=sys.stderr)
        for name, pcx in pages.items():
            out = os.path.join(data, f"in-process-{name}")
            for host in HOSTS:
                passes[name][host].append(ours_in_process(host_argv(tools, host, rounds, pcx,
                                                                    f"{out}-{host.replace(' ', '-')}.pcx")))
            passes[name]["Pillow"].append(pillow_in_process(pcx, out + "-pillow.pcx", rounds))

    def middle(values):
        return FAILED if any(not measured(v) for v in values) else statistics.median(values)

    print(f"\nIn process on {size} x {size} pages, MB/s of pixel bytes (median of {rounds} rounds a process, "
          f"median of {IN_PROCESS_PASSES} passes); plain: the plain kernel")
    print(f"  {'page':{WIDTH}} {'':7} " + " ".join(f"{h:>9}" for h in HOSTS) +
          f" {'Pillow':>9}   x Pillow: DLL, plain, plain DLL")
    chart = {}
    for name, depth, description, _ in KINDS:
        nbytes = packed_bytes(size, size, depth)
        med = {h: [middle([p[i] for p in passes[name][h]]) for i in range(3)] for h in HOSTS}
        pil = [middle([p[i] for p in passes[name]["Pillow"]]) for i in range(2)]
        figures = {}
        for op, index in (("decode", 0), ("encode", 1)):
            times = {h: med[h][index] for h in HOSTS}
            line = f"  {description:{WIDTH}} {op:7} " + " ".join(f"{rate(nbytes, times[h]):9.0f}" for h in HOSTS)
            line += f" {shown(rate(nbytes, pil[index]), 9)}   " + ", ".join(
                shown(ratio(pil[index], times[h]), 0, 1) for h in ("DLL", "plain", "plain DLL"))
            print(line)
            if op == "encode":
                bare = {h: med[h][1] - med[h][2] for h in HOSTS}
                print(f"  {'':{WIDTH}} writes aside: floors " +
                      ", ".join(f"{h} {1000 * med[h][2]:.1f}" for h in HOSTS) + " ms; x Pillow " +
                      ", ".join(f"{h} {shown(ratio(pil[1], bare[h]) if bare[h] > 0 else None, 0, 1)}"
                                for h in HOSTS))
                times = bare
                vs_pillow = ratio(pil[1], bare["DLL"]) if bare["DLL"] > 0 else None
                if vs_pillow is not None:
                    goals.append((f"fltSave {name} in the DLL, writes aside: at least 5 x Pillow's encode",
                                  vs_pillow >= 5, f"{vs_pillow:.1f} x ({ratio(pil[1], med['DLL'][1]):.1f} x with them)"))
            else:
                vs_pillow = ratio(pil[0], times["DLL"])
                if vs_pillow is not None:
                    goals.append((f"fltLoad {name} in the DLL: at least 5 x Pillow's decode", vs_pillow >= 5,
                                  f"{vs_pillow:.1f} x"))
            plain_vs = ratio(pil[index], times["plain DLL"]) if times["plain DLL"] > 0 else None
            least = PLAIN_HOST_GOALS.get((op, name), PLAIN_HOST_GOALS[(op, None)])
            if plain_vs is not None:
                aside = ", writes aside" if op == "encode" else ""
                goals.append((f"{op} {name}, the DLL in the plain host{aside}: at least {least:g} x Pillow",
                              plain_vs >= least, f"{plain_vs:.1f} x"))
            native = med["native"][index]
            operation, case, share = OPERATION_GOALS[index]
            step = codec.get(case.format(name), (0, None))[0] * 1000
            if step > 0 and measured(native):
                print(f"  {'':{WIDTH}} {'':7} native {operation} at {rate(nbytes, native) / step:.2f} of "
                      f"{case.format(name)} ({step:.0f} MB/s)")
                goals.append((f"native {operation} {name}: at least {share} of {case.format(name).split('/read')[0]}",
                              rate(nbytes, native) / step >= share, f"{rate(nbytes, native) / step:.2f}"))
            # A failed peer is drawn as no bar.
            figures[op] = {"native": rate(nbytes, native), "DLL": rate(nbytes, med["DLL"][index]),
                           "plain DLL": rate(nbytes, med["plain DLL"][index]),
                           "Pillow": rate(nbytes, pil[index]) if measured(pil[index]) else 0}
        chart[description] = figures
    return chart


def draw_chart(chart, path):
    """MB/s per page kind, ours natively and in the DLL beside Pillow, decode and encode."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    kinds = list(chart)
    series = ["native", "DLL", "plain DLL", "Pillow"]
    labels = {"native": "ours, x86-64", "DLL": "ours, i686 DLL under Wine",
              "plain DLL": "ours, i686 DLL under Wine, plain kernel", "Pillow": "Pillow"}
    fig, axes = plt.subplots(1, 2, figsize=(13, 5))
    width = 0.8 / len(series)
    for ax, op in zip(axes, ("decode", "encode")):
        for k, who in enumerate(series):
            values = [chart[kind][op][who] for kind in kinds]
            bars = ax.bar([x + (k - (len(series) - 1) / 2) * width for x in range(len(kinds))], values, width, label=labels[who])
            ax.bar_label(bars, fmt="%.0f", fontsize=7)
        ax.set_xticks(range(len(kinds)))
        ax.set_xticklabels(kinds, fontsize=8)
        ax.set_ylabel("MB/s of pixel bytes")
        ax.set_title(f"{op}, in process")
        ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    print(f"\nChart: {path}")


def report_callgrind(tools, data, small):
    print(f"\nCallgrind, instructions per decoded byte ({small} x {small} pages)")
    print(f"  {'page':{WIDTH}} {'pcxDecodeLine':>14} {'whole fltLoad':>14}")
    for name, depth, description, _ in KINDS:
        pcx = os.path.join(data, f"{name}-{small}x{small}.pcx")
        if not os.path.exists(pcx):
            subprocess.run([tools["pcxbench"], "make", name, str(small), str(small), pcx],
                           check=True, stdout=subprocess.DEVNULL)
        profile = os.path.join(data, f"callgrind-{name}.out")
        subprocess.run([tools["valgrind"], "--tool=callgrind", "--callgrind-out-file=" + profile,
                        tools["pcxbench"], "load", pcx], check=True, capture_output=True)
        listing = subprocess.run([tools["callgrind_annotate"], "--inclusive=yes", profile],
                                 check=True, capture_output=True, text=True).stdout
        planes, plane_bits = (3, 8) if depth == 24 else (1, depth)
        line_bytes = (small * plane_bits + 7) // 8
        decoded = (line_bytes + (line_bytes & 1)) * planes * small

        def inclusive(function):
            for text in listing.splitlines():
                m = re.match(r"\s*([\d,]+)\s.*[ :]" + function + r"[ (\[]", text)
                if m:
                    return int(m.group(1).replace(",", ""))
            return 0

        print(f"  {description:{WIDTH}} {inclusive('pcxDecodeLine') / decoded:14.2f} "
              f"{inclusive('fltLoad') / decoded:14.2f}")


def report_pcxtool(tools, data, rounds, jobs, goals):
    """pcxtool extract of one 100-page DCX file against the same pages as 100
    one-page files, to PNG at the same -j; whole process, median of rounds."""
    folder = os.path.join(data, "pcxtool")
    os.makedirs(folder, exist_ok=True)
    page = os.path.join(folder, "page.pcx")
    files = [os.path.join(folder, f"page-{i:03d}.pcx") for i in range(1, 101)]
    dcx = os.path.join(folder, "pages.dcx")
    if not os.path.exists(dcx):
        subprocess.run([tools["pcxbench"], "make", "palette-photo", "600", "600", page], check=True,
                       stdout=subprocess.DEVNULL)
        for f in files:
            shutil.copyfile(page, f)
        subprocess.run([tools["pcxtool"], "merge", *files, "-o", dcx, "-q"], check=True)
    out = os.path.join(folder, "out")
    os.makedirs(out, exist_ok=True)
    t = Timings()
    t.add("dcx", [tools["pcxtool"], "extract", dcx, "--all", "-o", os.path.join(out, "dcx-%03d.png"), "-q",
                  "-j", str(jobs)], writes=os.path.join(out, "dcx-100.png"))
    t.add("files", [tools["pcxtool"], "extract", *files, "-o", os.path.join(out, "%f.png"), "-q", "-j", str(jobs)],
          writes=os.path.join(out, "page-100.png"))
    t.run(rounds, 1)
    dcx_time, files_time = t.median("dcx"), t.median("files")
    print(f"\npcxtool extract to PNG, 100 pages of 600 x 600 at 8 bits, -j {jobs} (median of {rounds}, whole process)")
    print(f"  one 100-page DCX file {shown(dcx_time, 0, 3)} s, 100 one-page files {shown(files_time, 0, 3)} s")
    slower = ratio(dcx_time, files_time)
    if slower is not None:
        print(f"  the DCX file takes {slower:.2f} x the files' time")
        goals.append((f"pcxtool: one 100-page DCX within 1.5 x the time of 100 one-page files (-j {jobs})",
                      slower <= 1.5, f"{slower:.2f} x"))
    else:
        goals.append(("pcxtool: extract of the DCX file and of the files ran", False, FAILED))


def peak(argv):
    """Peak memory (KiB) of one run of pcxbench, which must not fail, as it
    reports it (a spawned child's own maximum resident set also counts this
    process, from before the program was loaded)."""
    run = subprocess.run(argv, capture_output=True, text=True)
    found = re.findall(r"peak memory (\d+) KiB", run.stdout)
    if run.returncode != 0 or not found:
        sys.exit("failed: " + " ".join(argv))
    return max(int(kib) for kib in found)


def report_memory(tools, data, size):
    print(f"\nPeak memory of 1-bit pages, one row kept by the host (--sink), KiB")
    rows_small, rows_big = size, 10 * size
    peaks = {}
    for rows in (rows_small, rows_big):
        pcx = os.path.join(data, f"document-{size}x{rows}.pcx")
        if not os.path.exists(pcx):
            subprocess.run([tools["pcxbench"], "make", "document", str(size), str(rows), pcx],
                           check=True, stdout=subprocess.DEVNULL)
        load = peak([tools["pcxbench"], "load", "--sink", pcx])
        save = peak([tools["pcxbench"], "save", "--sink", pcx, os.path.join(data, "out-memory.pcx")])
        peaks[rows] = (load, save)
        print(f"  {size} x {rows:6}: load {load:8}   save {save:8}")
    grown = [peaks[rows_big][i] - peaks[rows_small][i] for i in (0, 1)]
    flat = all(g <= 1024 for g in grown)
    print(f"  growth for {rows_big // rows_small} x the rows: load {grown[0]:+} KiB, save {grown[1]:+} KiB")
    return ("memory flat in the number of rows (growth at most 1 MiB)", flat,
            f"load {grown[0]:+} KiB, save {grown[1]:+} KiB")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="folder of pcxbench, rowcopy and pcx_codec_bench")
    parser.add_argument("--win32-bin", required=True, help="folder of the win32 build's programs and DLL")
    parser.add_argument("--data", required=True, help="folder for the generated pages")
    parser.add_argument("--chart", required=True, help="the chart's PNG file")
    parser.add_argument("--in-process", type=int, default=3000, help="page size of the in-process comparison (3000)")
    parser.add_argument("--size", type=int, default=6000, help="page width and height (6000)")
    parser.add_argument("--runs", type=int, default=5, help="counted rounds (5)")
    parser.add_argument("--small", type=int, default=1000, help="page size for callgrind (1000)")
    parser.add_argument("--jobs", type=int, default=8, help="pcxtool's -j (8)")
    parser.add_argument("--quick", action="store_true",
                        help="smaller pages and fewer rounds where not given: --size 1500 --runs 2 "
                             "--in-process 1000 --small 300")
    args = parser.parse_args()
    if args.quick:
        given = " ".join(sys.argv)
        for option, value in (("size", 1500), ("runs", 2), ("in_process", 1000), ("small", 300)):
            if "--" + option.replace("_", "-") not in given:
                setattr(args, option, value)

    tools = {n: os.path.join(args.bin, n) for n in ("pcxbench", "pcxplainbench", "rowcopy", "pcx_codec_bench",
                                                      "pcxtool")}
    for n in ("pcxbench.exe", "plainhost/pcxplainbench.exe", "pcx_codec_bench.exe"):
        tools[n] = os.path.join(args.win32_bin, n)
    tools["wine-run"] = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "wine-run")
    for n in ("pcxtoppm", "ppmtopcx", "valgrind", "callgrind_annotate"):
        tools[n] = shutil.which(n) or sys.exit(f"{n} is missing")
    os.makedirs(args.data, exist_ok=True)

    started = time.monotonic()
    print("load average at the start: %.2f %.2f %.2f (1, 5, 15 min)" % os.getloadavg())
    print(f"pages {args.size} x {args.size}, {args.runs} rounds, tools in turns", file=sys.stderr)
    pages = make_pages(tools, args.data, args.size)
    goals = []
    t = time_peers(tools, pages, args.data, args.runs, 1)
    report_peers(t, pages, goals)
    codec = report_codec(tools, goals, args.runs)
    draw_chart(report_in_process(tools, args.data, args.in_process, args.runs, goals, codec), args.chart)
    report_callgrind(tools, args.data, args.small)
    goals.append(report_memory(tools, args.data, args.size))
    report_pcxtool(tools, args.data, args.runs, args.jobs, goals)

    print("\nGoals")
    for text, met, figure in goals:
        print(f"  {'met ' if met else 'MISSED'}  {text}: {figure}")
    print("\nload average at the end: %.2f %.2f %.2f (1, 5, 15 min); the run took %.0f s"
          % (*os.getloadavg(), time.monotonic() - started))


if __name__ == "__main__":
    main()
