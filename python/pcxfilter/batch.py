"""Archive conversion on Dask: every page of many PCX and DCX files to one PDF
or multi-page TIFF per file (or one PNG per page), spread over a Dask
cluster, or over this machine's threads when no client is given.

    python3 -m pcxfilter.batch SRC_DIR DST_DIR --to pdf [--scheduler ADDRESS]

Each file is converted on its own: a damaged or foreign file is reported with
its error and never stops the others. Outputs are written through pending
files, so that a failed file leaves no output half-written.
"""

import argparse
import dataclasses
import os
import sys
from typing import List, Optional, Sequence

import pcxfilter
from pcxfilter import _pcxfilter

FORMATS = ("pdf", "tiff", "png")
# What a PCX or DCX file is named; other files in a source folder are left alone.
SOURCE_EXTENSIONS = (".pcx", ".dcx")


@dataclasses.dataclass
class Outcome:
    """What became of one file: its outputs, or its error (with the filter's
    result code when the failure was the filter's)."""

    path: str
    outputs: List[str] = dataclasses.field(default_factory=list)
    pages: int = 0
    error: Optional[str] = None
    code: Optional[int] = None

    @property
    def ok(self) -> bool:
        return self.error is None


def output_names(path: str, out_pattern: str, to: str, pages: int) -> List[str]:
    """The outputs of a file: out_pattern with {stem} (the file's name without
    its extension) and, for png, {page} (from 1) filled in."""
    stem = os.path.splitext(os.path.basename(path))[0]
    if to != "png":
        return [out_pattern.format(stem=stem, page=1)]
    if pages > 1 and "{page}" not in out_pattern:
        raise ValueError("a file of %d pages to png needs {page} in the output pattern" % pages)
    return [out_pattern.format(stem=stem, page=page) for page in range(1, pages + 1)]


def convert_one(path: str, out_pattern: str, to: str, jpeg_quality: int = 0,
                max_pixels: int = pcxfilter.MAX_PIXELS) -> Outcome:
    """Converts one file; every failure is caught and reported in the outcome."""
    outcome = Outcome(path)
    try:
        pages = len(pcxfilter.open(path))
        names = output_names(path, out_pattern, to, pages)
        for name in names:
            os.makedirs(os.path.dirname(os.path.abspath(name)), exist_ok=True)
        outcome.pages = _pcxfilter.convert_file(path, names, to, jpeg_quality, max_pixels)
        outcome.outputs = names
    except pcxfilter.Error as error:
        outcome.error, outcome.code = str(error), error.code
    except (OSError, ValueError) as error:
        outcome.error = str(error)
    return outcome


def _clashes(paths: Sequence[str], out_pattern: str, to: str) -> dict:
    """Files whose first output a file before them also makes: each would
    overwrite the other's."""
    seen, clashes = {}, {}
    for path in paths:
        name = os.path.abspath(output_names(path, out_pattern, to, 1)[0])
        if name in seen:
            clashes[path] = "its output %s is %s's too" % (name, seen[name])
        else:
            seen[name] = path
    return clashes


def convert(paths: Sequence[str], out_pattern: str, to: str = "pdf", client=None, jpeg_quality: int = 0,
            max_pixels: int = pcxfilter.MAX_PIXELS, progress: bool = False) -> List[Outcome]:
    """Converts every file, on the Dask client's cluster when one is given,
    else on this machine's threads; returns an Outcome per file, in order.

    to is 'pdf' or 'tiff' (one document per file) or 'png' (one image per
    page); out_pattern names the outputs, e.g. 'out/{stem}.pdf' or
    'out/{stem}-{page}.png'. jpeg_quality 0 keeps colour pages lossless in a
    PDF (1 to 100: JPEG at that quality). progress shows Dask's progress bar."""
    if to not in FORMATS:
        raise ValueError("to is one of %s, not %r" % (", ".join(FORMATS), to))
    paths = [os.fspath(p) for p in paths]
    clashes = _clashes(paths, out_pattern, to)
    work = [p for p in paths if p not in clashes]
    arguments = (out_pattern, to, jpeg_quality, max_pixels)
    if client is None:
        import dask
        from dask.diagnostics import ProgressBar

        tasks = [dask.delayed(convert_one, pure=False)(p, *arguments) for p in work]
        if progress:
            with ProgressBar():
                done = dask.compute(*tasks, scheduler="threads")
        else:
            done = dask.compute(*tasks, scheduler="threads")
    else:
        from distributed import progress as show_progress

        futures = client.map(convert_one, work, *[[a] * len(work) for a in arguments], pure=False)
        if progress:
            show_progress(futures)
        done = client.gather(futures)
    outcomes = dict(zip(work, done))
    return [outcomes.get(p) or Outcome(p, error=clashes[p]) for p in paths]


def sources(folder: str) -> List[str]:
    """The PCX and DCX files directly in folder, by name."""
    return sorted(os.path.join(folder, name) for name in os.listdir(folder)
                  if name.lower().endswith(SOURCE_EXTENSIONS) and os.path.isfile(os.path.join(folder, name)))


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m pcxfilter.batch",
                                     description="Convert every PCX and DCX file of a folder, on Dask.")
    parser.add_argument("src", metavar="SRC_DIR", help="the folder of PCX and DCX files")
    parser.add_argument("dst", metavar="DST_DIR", help="the folder for the outputs (made when missing)")
    parser.add_argument("--to", choices=FORMATS, default="pdf", help="pdf or tiff: one document a file; png: one "
                        "image a page (default pdf)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler to run on (tcp://host:8786); "
                        "without it, this machine's threads")
    parser.add_argument("--jpeg-quality", type=int, default=0, metavar="Q",
                        help="colour pages of a PDF as JPEG at quality Q (1-100); 0, the default, keeps them lossless")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.src):
        parser.error("%s is not a folder" % args.src)
    extension = {"pdf": "pdf", "tiff": "tif", "png": "png"}[args.to]
    pattern = os.path.join(args.dst, "{stem}-{page}.png" if args.to == "png" else "{stem}." + extension)
    client = None
    if args.scheduler:
        from distributed import Client

        client = Client(args.scheduler)
    try:
        outcomes = convert(sources(args.src), pattern, args.to, client, args.jpeg_quality, progress=not args.quiet)
    finally:
        if client is not None:
            client.close()
    failed = [o for o in outcomes if not o.ok]
    for outcome in failed:
        print("%s: %s" % (outcome.path, outcome.error), file=sys.stderr)
    print("%d of %d files converted, %d failed" % (len(outcomes) - len(failed), len(outcomes), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
