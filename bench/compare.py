#!/usr/bin/python3
"""Times pcxbench against Pillow, netpbm and ImageMagick on the benchmark pages.

Every figure is whole process: the median of several runs, the tools taking
turns run by run, minus the median of a trivial run of the same tool (the same
command on an 8 x 8 page). Decoded pixel bytes per second, 1-bit pages counted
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
]
PEERS = ["Pillow", "netpbm", "ImageMagick"]
PYTHON = "/usr/bin/python3"  # the interpreter that has Pillow
CONVERT = "/usr/bin/convert"
PIL_LOAD = "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).load()"
PIL_SAVE = "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.load()\nim.save(sys.argv[2], 'PCX')"
TINY = 8


def packed_bytes(width, height, depth):
    return (width * depth + 7) // 8 * height


def run_once(argv, stdout_path=os.devnull):
    """Wall seconds and peak memory (KiB) of one run; exits on a failed run."""
    actions = [
        (os.POSIX_SPAWN_OPEN, 1, stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0),
    ]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(argv))
    return seconds, usage.ru_maxrss


class Timings:
    """Commands timed in turns: every round runs each command once."""

    def __init__(self):
        self.commands = {}  # key -> (argv, stdout path)
        self.samples = {}

    def add(self, key, argv, stdout_path=os.devnull):
        self.commands[key] = (argv, stdout_path)
        self.samples[key] = []

    def run(self, rounds, warmup):
        for r in range(warmup + rounds):
            print(f"  round {r + 1 - warmup if r >= warmup else 'warm-up'} of {rounds}", file=sys.stderr)
            for key, (argv, out) in self.commands.items():
                seconds, _ = run_once(argv, out)
                if r >= warmup:
                    self.samples[key].append(seconds)

    def median(self, key):
        return statistics.median(self.samples[key])


def ratio(a, b):
    return a / b if b > 0 else float("inf")


def rate(nbytes, seconds):
    """MB/s; a time at or below the start-up noise counts as 0.1 ms."""
    return nbytes / max(seconds, 1e-4) / 1e6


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
            t.add(("ours", "save", name, tag), [tools["pcxbench"], "save", pcx, out + "-ours.pcx"])
            t.add(("copy", "load", name, tag), [tools["rowcopy"], raw, row])
            t.add(("Pillow", "load", name, tag), [PYTHON, "-c", PIL_LOAD, pcx])
            t.add(("Pillow", "save", name, tag), [PYTHON, "-c", PIL_SAVE, pcx, out + "-pillow.pcx"])
            t.add(("netpbm", "load", name, tag), [tools["pcxtoppm"], pcx])
            t.add(("netpbm", "save", name, tag), [tools["ppmtopcx"]] + netpbm_options + [ppm],
                  out + "-netpbm.pcx")
            t.add(("ImageMagick", "load", name, tag), [CONVERT, pcx, "null:"])
            t.add(("ImageMagick", "save", name, tag), [CONVERT, pcx, "PCX:" + out + "-im.pcx"])
    t.run(rounds, warmup)
    return t


def report_peers(t, pages, goals):
    def decode_time(tool, name):
        return t.median((tool, "load", name, "big")) - t.median((tool, "load", name, "tiny"))

    def encode_time(tool, name):
        if tool == "netpbm":
            return t.median((tool, "save", name, "big")) - t.median((tool, "save", name, "tiny"))
        return (t.median((tool, "save", name, "big")) - t.median((tool, "load", name, "big")))

    print("\nWhole process, MB/s of decoded pixel bytes (median, start-up subtracted)")
    header = f"{'page':27} {'':7} {'ours':>8} " + " ".join(f"{p:>11}" for p in PEERS)
    header += f" {'copy':>8}   ours / fastest peer   ours / copy"
    print(header)
    for name, depth, description, _ in KINDS:
        _, _, _, w, h = pages[(name, "big")]
        nbytes = packed_bytes(w, h, depth)
        copy = rate(nbytes, decode_time("copy", name))
        for op, timer in (("decode", decode_time), ("encode", encode_time)):
            ours = rate(nbytes, timer("ours", name))
            peers = {p: rate(nbytes, timer(p, name)) for p in PEERS}
            fastest = max(peers, key=peers.get)
            line = f"{description:27} {op:7} {ours:8.0f} " + " ".join(f"{peers[p]:11.0f}" for p in PEERS)
            vs_peer = ratio(ours, peers[fastest])
            if op == "decode":
                line += f" {copy:8.0f}   {vs_peer:5.1f} x {fastest:11}   {100 * ratio(ours, copy):5.0f} %"
            else:
                line += f" {'':8}   {vs_peer:5.1f} x {fastest:11}"
            print(line)
            goals.append((f"{op} {name}: at least 5 x the fastest peer ({fastest})", vs_peer >= 5,
                          f"{vs_peer:.1f} x"))
            if op == "decode" and name in ("palette-photo", "document"):
                goals.append((f"decode {name}: at least 60 % of the copy limit", ratio(ours, copy) >= 0.6,
                              f"{100 * ratio(ours, copy):.0f} %"))
        print(f"{'':27} ratios   " + "   ".join(
            f"{p} {ratio(rate(nbytes, decode_time('ours', name)), rate(nbytes, decode_time(p, name))):.1f} / "
            f"{ratio(rate(nbytes, encode_time('ours', name)), rate(nbytes, encode_time(p, name))):.1f}"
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


PIL_IN_PROCESS = """
import sys, time, statistics
from PIL import Image
path, out, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
loads, saves = [], []
for _ in range(runs):
    start = time.perf_counter()
    im = Image.open(path)
    im.load()
    loads.append(time.perf_counter() - start)
    start = time.perf_counter()
    im.save(out, "PCX")
    saves.append(time.perf_counter() - start)
print(statistics.median(loads), statistics.median(saves))
"""


def ours_in_process(argv):
    """Seconds of fltLoad, of fltSave, and of the save's write floor, from pcxbench save."""
    out = subprocess.run(argv, check=True, capture_output=True, text=True).stdout
    load = float(re.search(r"^load .*?, ([\d.]+) s,", out, re.M).group(1))
    save = float(re.search(r"^save .*?, ([\d.]+) s,", out, re.M).group(1))
    floor = float(re.search(r"write floor ([\d.]+) s", out).group(1))
    return load, save, floor


def report_in_process(tools, data, size, rounds, goals):
    """fltLoad and fltSave in process, natively and in the DLL under Wine, against Pillow in process."""
    print(f"\nIn process on {size} x {size} pages, MB/s of pixel bytes (median of {rounds})")
    print(f"  {'page':27} {'':7} {'native':>8} {'DLL':>8} {'Pillow':>8}   DLL / Pillow   save floor: native, DLL")
    chart = {}
    for name, depth, description, _ in KINDS:
        pcx = os.path.join(data, f"{name}-{size}x{size}.pcx")
        if not os.path.exists(pcx):
            subprocess.run([tools["pcxbench"], "make", name, str(size), str(size), pcx],
                           check=True, stdout=subprocess.DEVNULL)
        nbytes = packed_bytes(size, size, depth)
        out = os.path.join(data, f"in-process-{name}")
        samples = {"native": [], "DLL": []}
        for _ in range(rounds):
            samples["native"].append(ours_in_process([tools["pcxbench"], "save", pcx, out + "-native.pcx"]))
            samples["DLL"].append(ours_in_process([tools["wine-run"], tools["pcxbench.exe"], "save", pcx,
                                                   out + "-dll.pcx"]))
        pil = subprocess.run([PYTHON, "-c", PIL_IN_PROCESS, pcx, out + "-pillow.pcx", str(rounds)],
                             check=True, capture_output=True, text=True).stdout.split()
        pil_load, pil_save = float(pil[0]), float(pil[1])
        med = {t: [statistics.median(x[i] for x in samples[t]) for i in range(3)] for t in samples}
        figures = {}
        for op, index, pil_time in (("decode", 0, pil_load), ("encode", 1, pil_save)):
            native, dll = med["native"][index], med["DLL"][index]
            line = f"  {description:27} {op:7} {rate(nbytes, native):8.0f} {rate(nbytes, dll):8.0f} " \
                   f"{rate(nbytes, pil_time):8.0f}   {ratio(pil_time, dll):5.1f} x"
            if op == "encode":
                bare = {t: med[t][1] - med[t][2] for t in med}
                line += (f"        {1000 * med['native'][2]:.1f} ms, {1000 * med['DLL'][2]:.1f} ms; without it "
                         f"{rate(nbytes, bare['native']):.0f}, {rate(nbytes, bare['DLL']):.0f} MB/s, "
                         f"DLL {ratio(pil_time, bare['DLL']):.1f} x Pillow")
                goals.append((f"fltSave {name} in the DLL, writes aside: at least 5 x Pillow's encode",
                              ratio(pil_time, bare["DLL"]) >= 5,
                              f"{ratio(pil_time, bare['DLL']):.1f} x ({ratio(pil_time, dll):.1f} x with them)"))
            else:
                goals.append((f"fltLoad {name} in the DLL: at least 5 x Pillow's decode", ratio(pil_time, dll) >= 5,
                              f"{ratio(pil_time, dll):.1f} x"))
            print(line)
            figures[op] = {"native": rate(nbytes, native), "DLL": rate(nbytes, dll), "Pillow": rate(nbytes, pil_time)}
        chart[description] = figures
    return chart


def draw_chart(chart, path):
    """MB/s per page kind, ours natively and in the DLL beside Pillow, decode and encode."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    kinds = list(chart)
    series = ["native", "DLL", "Pillow"]
    labels = {"native": "ours, x86-64", "DLL": "ours, i686 DLL under Wine", "Pillow": "Pillow"}
    fig, axes = plt.subplots(1, 2, figsize=(13, 5))
    width = 0.8 / len(series)
    for ax, op in zip(axes, ("decode", "encode")):
        for k, who in enumerate(series):
            values = [chart[kind][op][who] for kind in kinds]
            bars = ax.bar([x + (k - 1) * width for x in range(len(kinds))], values, width, label=labels[who])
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
    print(f"  {'page':27} {'pcxDecodeLine':>14} {'whole fltLoad':>14}")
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

        print(f"  {description:27} {inclusive('pcxDecodeLine') / decoded:14.2f} "
              f"{inclusive('fltLoad') / decoded:14.2f}")


def report_memory(tools, data, size):
    print(f"\nPeak memory of 1-bit pages, one row kept by the host (--sink), KiB")
    rows_small, rows_big = size, 10 * size
    peaks = {}
    for rows in (rows_small, rows_big):
        pcx = os.path.join(data, f"document-{size}x{rows}.pcx")
        if not os.path.exists(pcx):
            subprocess.run([tools["pcxbench"], "make", "document", str(size), str(rows), pcx],
                           check=True, stdout=subprocess.DEVNULL)
        load = run_once([tools["pcxbench"], "load", "--sink", pcx])[1]
        save = run_once([tools["pcxbench"], "save", "--sink", pcx, os.path.join(data, "out-memory.pcx")])[1]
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
    args = parser.parse_args()

    tools = {n: os.path.join(args.bin, n) for n in ("pcxbench", "rowcopy", "pcx_codec_bench")}
    for n in ("pcxbench.exe", "pcx_codec_bench.exe"):
        tools[n] = os.path.join(args.win32_bin, n)
    tools["wine-run"] = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "wine-run")
    for n in ("pcxtoppm", "ppmtopcx", "valgrind", "callgrind_annotate"):
        tools[n] = shutil.which(n) or sys.exit(f"{n} is missing")
    os.makedirs(args.data, exist_ok=True)

    print(f"pages {args.size} x {args.size}, {args.runs} rounds, tools in turns", file=sys.stderr)
    pages = make_pages(tools, args.data, args.size)
    goals = []
    t = time_peers(tools, pages, args.data, args.runs, 1)
    report_peers(t, pages, goals)
    report_codec(tools, goals, args.runs)
    draw_chart(report_in_process(tools, args.data, args.in_process, args.runs, goals), args.chart)
    report_callgrind(tools, args.data, args.small)
    goals.append(report_memory(tools, args.data, args.size))

    print("\nGoals")
    for text, met, figure in goals:
        print(f"  {'met ' if met else 'MISSED'}  {text}: {figure}")


if __name__ == "__main__":
    main()
