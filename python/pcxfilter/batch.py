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
import re
import string
import sys
from typing import List, Optional, Sequence

import pcxfilter
from pcxfilter import _pcxfilter


def _conversions():
    """What a file converts to, by the format's name in lower case, with the
    extension its outputs take (the first the host's table gives it): the
    formats written as one document of pages, those written only so (PDF,
    the default) first, then the host's first image format (PNG), written as
    an image a page."""
    first = {}
    for extension, name, image, document, _ in _pcxfilter.FORMATS:
        first.setdefault(name.lower(), (extension, image, document))
    # sorted is stable: the table's order within each kind.
    documents = sorted((n for n, (_, _, document) in first.items() if document), key=lambda n: first[n][1])
    images = next(n for n, (_, image, _) in first.items() if image)
    return {n: first[n][0] for n in documents + [images]}


# Each conversion's extension; the conversions, the default first; the one to images.
_EXTENSIONS = _conversions()
FORMATS = tuple(_EXTENSIONS)
_IMAGES = FORMATS[-1]
# What a PCX or DCX file is named; other files in a source folder are left alone.
SOURCE_EXTENSIONS = (".pcx", ".dcx")


@dataclasses.dataclass
class Outcome:
    """What became of one file: its outputs, or its error (with the filter's
    result code when the failure was the filter's) and the exception that
    stopped it, as the module raises it: its class says the kind of failure
    (a pcxfilter.Error's, as for the module's other calls), errno the
    system's reason where there is one."""

    path: str
    outputs: List[str] = dataclasses.field(default_factory=list)
    pages: int = 0
    error: Optional[str] = None
    code: Optional[int] = None
    exception: Optional[Exception] = None

    @property
    def ok(self) -> bool:
        """Whether the file was converted: it has no error."""
        return self.error is None

    @property
    def errno(self) -> Optional[int]:
        """The system's reason for the failure, None when it gave none."""
        return getattr(self.exception, "errno", None)


# The keys an output pattern fills in.
PATTERN_KEYS = ("stem", "page")


def pattern_keys(out_pattern: str) -> List[str]:
    """The keys out_pattern uses, each {stem} or {page} (with a width such as
    {page:03d} if it likes, which _host_pattern checks; {{ and }} stand for
    braces); a ValueError naming what else it holds, before any work."""
    try:
        pieces = list(string.Formatter().parse(out_pattern))
    except ValueError as error:
        raise ValueError("the output pattern %r: %s (write a brace of a name as {{ or }})" %
                         (out_pattern, error)) from None
    keys = []
    for _, key, spec, conversion in pieces:
        if key is None:
            continue
        if key not in PATTERN_KEYS or conversion is not None or "{" in (spec or ""):
            raise ValueError("the output pattern %r holds {%s}: its keys are {stem} and {page} (write a brace of a "
                             "name as {{ or }})" % (out_pattern, key))
        keys.append(key)
    return keys


def _host_pattern(out_pattern: str) -> str:
    """out_pattern in the host library's form, which names pcxtool's outputs
    too (%f the stem, %d the page, %% a percent sign): the one place where
    the batch's keys meet it. A ValueError, before any work, for what
    pattern_keys refuses and for a format spec the host has no form for:
    {page} takes a width of one or two digits ({page:03d}, {page:3}), {stem}
    none."""
    pattern_keys(out_pattern)
    host = ""
    for literal, key, spec, _ in string.Formatter().parse(out_pattern):
        host += literal.replace("%", "%%")
        if key is None:
            continue
        width = re.fullmatch(r"([0-9]{0,2})d?", spec) if key == "page" else None
        if width is None and spec:
            raise ValueError("the output pattern %r holds {%s:%s}: {page} takes a width of one or two digits, such "
                             "as {page:03d}, and {stem} no format spec" % (out_pattern, key, spec))
        host += "%f" if key == "stem" else "%" + width.group(1) + "d"
    return host


def _escaped(path: str) -> str:
    """A path as a pattern's literal text: its braces doubled."""
    return path.replace("{", "{{").replace("}", "}}")


def output_names(path: str, out_pattern: str, to: str, pages: int) -> List[str]:
    """The outputs of a file: out_pattern with {stem} (the file's name without
    its extension) and, for png, {page} (from 1) filled in by the host's
    rule, nothing of the values read as a pattern."""
    host = os.fsencode(_host_pattern(out_pattern))
    name = os.fsencode(path)
    if to != _IMAGES:
        return [os.fsdecode(_pcxfilter.expand_pattern(host, name, 1))]
    if pages > 1 and "page" not in pattern_keys(out_pattern):
        raise ValueError("a file of %d pages to png needs {page} in the output pattern" % pages)
    return [os.fsdecode(_pcxfilter.expand_pattern(host, name, page)) for page in range(1, pages + 1)]


def convert_one(path: str, out_pattern: str, to: str, jpeg_quality: int = 0,
                max_pixels: int = pcxfilter.MAX_PIXELS) -> Outcome:
    """Converts one file; every failure is caught and reported in the outcome.
    A file that fails leaves none of its outputs."""
    outcome = Outcome(path)
    try:
        pages = len(pcxfilter.open(path))
        names = output_names(path, out_pattern, to, pages)
        for name in names:
            os.makedirs(os.path.dirname(os.path.abspath(name)), exist_ok=True)
        outcome.pages = pcxfilter._call(_pcxfilter.convert_file, path, [os.fsencode(n) for n in names],
                                        _EXTENSIONS.get(to, to), jpeg_quality, max_pixels)
        outcome.outputs = names
    except pcxfilter.Error as error:  # its text, without the file the outcome names
        outcome.error, outcome.code, outcome.exception = error.text, error.code, error
    except (OSError, ValueError) as error:
        outcome.error, outcome.exception = str(error), error
    return outcome


def _planned(paths: Sequence[str], out_pattern: str, to: str) -> dict:
    """Each file's outputs as it would write them, by file; a file whose pages
    cannot be counted here is left to fail on its own when converted."""
    planned = {}
    for path in paths:
        try:
            pages = len(pcxfilter.open(path)) if to == _IMAGES else 1
            planned[path] = [os.path.abspath(n) for n in output_names(path, out_pattern, to, pages)]
        except (pcxfilter.Error, OSError, ValueError):
            planned[path] = []
    return planned


def _clashes(planned: dict) -> dict:
    """Files with an output that a file before them also makes (any page's),
    by the host's rule of what makes two names one file: each would overwrite
    the other's. Refused whole, before anything is written."""
    seen, clashes = {}, {}
    for path, names in planned.items():
        identities = {name: _pcxfilter.output_identity(os.fsencode(name)) for name in names}
        shared = next((name for name in names if identities[name] in seen), None)
        if shared is not None:
            clashes[path] = "its output %s is %s's too" % (shared, seen[identities[shared]])
        else:
            seen.update((identity, path) for identity in identities.values())
    return clashes


def _check_quality(jpeg_quality):
    if isinstance(jpeg_quality, bool) or not isinstance(jpeg_quality, int):
        raise TypeError("jpeg_quality is an integer, not %s" % type(jpeg_quality).__name__)
    if not 0 <= jpeg_quality <= 100:
        raise ValueError("jpeg_quality is 1 to 100, or 0 for lossless pages, not %d" % jpeg_quality)


def _say(stream, text, end="\n"):
    """A line as pcxtool writes one: names as their bytes, whatever they are."""
    stream.flush()
    buffer = getattr(stream, "buffer", None)
    if buffer is None:
        stream.write(text + end)
    else:
        buffer.write((text + end).encode(stream.encoding or "utf-8", "surrogateescape"))
    stream.flush()


class _Progress:
    """The files done, on stderr: a count rewritten in place on a terminal,
    else a line for each file as it is done."""

    def __init__(self, total):
        self.total, self.done = total, 0
        self.terminal = sys.stderr.isatty()

    def file_done(self, outcome):
        self.done += 1
        if self.terminal:
            _say(sys.stderr, "\r%d of %d files" % (self.done, self.total), end="")
        else:
            _say(sys.stderr, "%d of %d files: %s %s" % (self.done, self.total, outcome.path,
                                                        "converted" if outcome.ok else "failed"))

    def end(self):
        if self.terminal and self.total:
            _say(sys.stderr, "")


def _progress_of(futures, progress):
    """The cluster's futures as they complete, each told to progress."""
    from distributed import as_completed

    for future in as_completed(futures):
        progress.file_done(future.result())
    progress.end()


def convert(paths: Sequence[str], out_pattern: str, to: str = "pdf", client=None, jpeg_quality: int = 0,
            max_pixels: int = pcxfilter.MAX_PIXELS, progress: bool = False) -> List[Outcome]:
    """Converts every file, on the Dask client's cluster when one is given,
    else on this machine's threads; returns an Outcome per file, in order (a
    file listed twice is converted once and has one outcome). Paths and the
    pattern are made absolute here, since workers run elsewhere.

    to is 'pdf' or 'tiff' (one document per file) or 'png' (one image per
    page); out_pattern names the outputs, e.g. 'out/{stem}.pdf' or
    'out/{stem}-{page}.png', {page:03d} for a width (any other key or format
    spec is a ValueError before any work; {{ and }} are braces). jpeg_quality 0 keeps colour pages lossless in a
    PDF (1 to 100: JPEG at that quality). progress shows the files done on
    stderr: a count on a terminal, else a line for each."""
    if to not in FORMATS:
        raise ValueError("to is one of %s, not %r" % (", ".join(FORMATS), to))
    _check_quality(jpeg_quality)
    out_pattern = os.fsdecode(out_pattern)
    _host_pattern(out_pattern)
    paths = list(dict.fromkeys(os.path.abspath(os.fsdecode(p)) for p in paths))
    # Made absolute as a pattern: the working folder's braces are its name's, not keys.
    out_pattern = os.path.normpath(os.path.join(_escaped(os.getcwd()), out_pattern))
    clashes = _clashes(_planned(paths, out_pattern, to))
    work = [p for p in paths if p not in clashes]
    arguments = (out_pattern, to, jpeg_quality, max_pixels)
    shown = _Progress(len(work)) if progress else None
    if client is None:
        import dask
        from dask.callbacks import Callback

        tasks = [dask.delayed(convert_one, pure=False)(p, *arguments) for p in work]
        if shown is not None:
            # Each task that returns an Outcome is a file done.
            def posttask(key, result, dsk, state, worker_id):
                if isinstance(result, Outcome):
                    shown.file_done(result)

            with Callback(posttask=posttask):
                done = dask.compute(*tasks, scheduler="threads")
            shown.end()
        else:
            done = dask.compute(*tasks, scheduler="threads")
    else:
        futures = client.map(convert_one, work, *[[a] * len(work) for a in arguments], pure=False)
        if shown is not None:
            _progress_of(futures, shown)
        done = client.gather(futures)
    outcomes = dict(zip(work, done))
    return [outcomes.get(p) or Outcome(p, error=clashes[p]) for p in paths]


def sources(folder: str) -> List[str]:
    """The PCX and DCX files directly in folder, by name."""
    return sorted(os.path.join(folder, name) for name in os.listdir(folder)
                  if name.lower().endswith(SOURCE_EXTENSIONS) and os.path.isfile(os.path.join(folder, name)))


def _quality(text):
    try:
        quality = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("Q is an integer from 0 to 100, not %r" % text) from None
    if not 0 <= quality <= 100:
        raise argparse.ArgumentTypeError("Q is 1 to 100, or 0 for lossless pages, not %d" % quality)
    return quality


def _connect(address, timeout):
    """A client of the scheduler at address, or None and one line on stderr
    when it cannot be reached within timeout seconds."""
    from distributed import Client

    try:
        return Client(address, timeout=timeout)
    except (OSError, ValueError) as error:  # TimeoutError is an OSError
        reason = str(error).splitlines()[0] if str(error) else type(error).__name__
        print("pcxfilter-batch: the scheduler could not be reached: %s" % reason, file=sys.stderr)
        return None


def main(argv=None) -> int:
    """pcxfilter-batch: converts every PCX and DCX file of SRC_DIR into
    DST_DIR (argv as sys.argv[1:]); returns the exit status: 0 when every file
    was converted, 1 when any failed or the scheduler could not be reached, 2
    for a usage error."""
    parser = argparse.ArgumentParser(prog="pcxfilter-batch",
                                     description="Convert every PCX and DCX file of a folder, on Dask.")
    parser.add_argument("--version", action="version", version="%(prog)s " + pcxfilter.__version__)
    parser.add_argument("src", metavar="SRC_DIR", help="the folder of PCX and DCX files")
    parser.add_argument("dst", metavar="DST_DIR", help="the folder for the outputs (made when missing)")
    parser.add_argument("--to", choices=FORMATS, default="pdf", help="pdf or tiff: one document a file; png: one "
                        "image a page (default pdf)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler to run on (tcp://host:8786); "
                        "without it, this machine's threads")
    parser.add_argument("--timeout", type=float, default=10, metavar="SECONDS",
                        help="how long to try to reach the scheduler (default 10)")
    parser.add_argument("--jpeg-quality", type=_quality, default=0, metavar="Q",
                        help="colour pages of a PDF as JPEG at quality Q (1-100); 0, the default, keeps them lossless")
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="no progress on stderr (else a count on a terminal, a line a file otherwise)")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.src):
        parser.error("%s is not a folder" % args.src)
    if os.path.exists(args.dst) and not os.path.isdir(args.dst):
        parser.error("%s is not a folder" % args.dst)
    if args.timeout <= 0:
        parser.error("--timeout is a number of seconds above 0")
    extension = _EXTENSIONS[args.to]
    pattern = os.path.join(_escaped(args.dst), ("{stem}-{page}." if args.to == _IMAGES else "{stem}.") + extension)
    client = None
    if args.scheduler:
        client = _connect(args.scheduler, args.timeout)
        if client is None:
            return 1
    try:
        outcomes = convert(sources(args.src), pattern, args.to, client, args.jpeg_quality, progress=not args.quiet)
    finally:
        if client is not None:
            client.close()
    failed = [o for o in outcomes if not o.ok]
    for outcome in failed:
        _say(sys.stderr, "%s: %s" % (outcome.path, outcome.error))
    _say(sys.stdout, "%d of %d files converted, %d failed" % (len(outcomes) - len(failed), len(outcomes), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
