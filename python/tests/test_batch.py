"""Archive conversion on Dask: one damaged file among many, on this machine's
threads and on a LocalCluster of two worker processes, with the same outputs;
the command line against a running scheduler."""

import errno
import os
import re
import socket
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

import pcxfilter
from pcxfilter import batch
from support import ScratchTest, pattern, same_pixels


def document(path):
    """A converted file's content without what differs between runs of the same conversion."""
    with open(path, "rb") as f:
        return re.sub(rb"/(CreationDate|ModDate) \([^)]*\)", b"", f.read())


class Conversion(ScratchTest):
    def setUp(self):
        super().setUp()
        self.src = self.path("src")
        os.mkdir(self.src)
        self.pages = {
            "fax.dcx": [pattern("1", (64, 40)), pattern("1", (64, 41)), pattern("P", (30, 20), 16)],
            "photo.pcx": [pattern("RGB", (33, 21))],
            "grey.dcx": [pattern("L", (16, 16)), pattern("RGB", (5, 7))],
        }
        for name, pages in self.pages.items():
            pcxfilter.save(os.path.join(self.src, name), pages)
        # A page cut short in the middle of a DCX file, and a file that is no PCX at all.
        cut = os.path.join(self.src, "cut.dcx")
        pcxfilter.save(cut, [pattern("RGB", (40, 40)), pattern("RGB", (40, 40))])
        with open(cut, "r+b") as f:
            f.truncate(os.path.getsize(cut) - 2000)
        with open(os.path.join(self.src, "foreign.pcx"), "wb") as f:
            f.write(b"GIF89a and nothing more")
        self.files = batch.sources(self.src)

    def check(self, outcomes, folder, extension):
        by_name = {os.path.basename(o.path): o for o in outcomes}
        self.assertEqual(sorted(by_name), ["cut.dcx", "fax.dcx", "foreign.pcx", "grey.dcx", "photo.pcx"])
        self.assertEqual([o.path for o in outcomes], self.files, "one outcome a file, in order")
        self.assertIn("damaged", by_name["cut.dcx"].error)
        self.assertEqual(by_name["foreign.pcx"].code, -9)
        for name, pages in self.pages.items():
            outcome = by_name[name]
            self.assertTrue(outcome.ok, outcome.error)
            self.assertEqual(outcome.pages, len(pages))
        self.assertEqual(sorted(os.listdir(folder)), sorted(os.path.splitext(n)[0] + extension for n in self.pages))

    def test_threads_and_a_two_worker_cluster_give_the_same_outputs(self):
        from distributed import Client, LocalCluster

        threads, cluster_out = self.path("threads"), self.path("cluster")
        for to, extension in (("tiff", ".tif"), ("pdf", ".pdf")):
            with self.subTest(to=to):
                local = batch.convert(self.files, os.path.join(threads, to, "{stem}" + extension), to)
                self.check(local, os.path.join(threads, to), extension)
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            self.assertEqual(len(client.scheduler_info()["workers"]), 2)
            for to, extension in (("tiff", ".tif"), ("pdf", ".pdf")):
                with self.subTest(to=to, on="cluster"):
                    remote = batch.convert(self.files, os.path.join(cluster_out, to, "{stem}" + extension), to,
                                           client=client)
                    self.check(remote, os.path.join(cluster_out, to), extension)
                    for name in os.listdir(os.path.join(threads, to)):
                        self.assertEqual(document(os.path.join(threads, to, name)),
                                         document(os.path.join(cluster_out, to, name)), name)
            # The command line, pointed at the running scheduler.
            run = subprocess.run([sys.executable, "-m", "pcxfilter.batch", self.src, self.path("cli"), "--to", "pdf",
                                  "--scheduler", cluster.scheduler_address, "--quiet"],
                                 capture_output=True, text=True)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(run.stdout, "3 of 5 files converted, 2 failed\n")
        self.assertEqual(sorted(run.stderr.splitlines()),
                         [os.path.join(self.src, "cut.dcx") + ": page 2 is damaged: its data ends in row 27 of 40",
                          os.path.join(self.src, "foreign.pcx") + ": not a PCX page this filter reads (FLT_ERR_FORMAT)"])
        for name in os.listdir(os.path.join(threads, "pdf")):
            self.assertEqual(document(os.path.join(threads, "pdf", name)), document(os.path.join(self.path("cli"), name)))

    def test_tiff_pages_hold_the_pages(self):
        out = self.path("tiff")
        batch.convert(self.files, os.path.join(out, "{stem}.tif"), "tiff")
        for name, pages in self.pages.items():
            # Read by ImageMagick: Pillow's TIFF reader keeps a palette page's palette for a colour page after it.
            tiff = os.path.join(out, os.path.splitext(name)[0] + ".tif")
            split = os.path.join(self.folder, os.path.splitext(name)[0] + "-%d.png")
            run = subprocess.run(["convert", tiff, split], capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertFalse(os.path.exists(split % len(pages)))
            for index, page in enumerate(pages):
                same_pixels(self, Image.open(split % index), page, "%s page %d" % (name, index + 1))

    def test_png_gives_each_page_a_file_and_names_must_not_clash(self):
        out = self.path("png")
        outcomes = batch.convert(self.files, os.path.join(out, "{stem}-{page}.png"), "png")
        fax = next(o for o in outcomes if o.path.endswith("fax.dcx"))
        self.assertEqual([os.path.basename(n) for n in fax.outputs], ["fax-1.png", "fax-2.png", "fax-3.png"])
        for output, page in zip(fax.outputs, self.pages["fax.dcx"]):
            same_pixels(self, Image.open(output), page)
        # Two files whose outputs would be one file: the second is refused, not lost over the first.
        twin = self.path("twin")
        os.mkdir(twin)
        pcxfilter.save(os.path.join(twin, "photo.dcx"), pattern("L", (3, 3)))
        same = batch.convert([os.path.join(self.src, "photo.pcx"), os.path.join(twin, "photo.dcx")],
                             os.path.join(self.path("same"), "{stem}.pdf"))
        self.assertTrue(same[0].ok)
        self.assertIn("is %s's too" % os.path.join(self.src, "photo.pcx"), same[1].error)

    def test_images_named_jpeg_take_the_quality_asked_as_pcxtool_extract_takes_it(self):
        photo = os.path.join(self.src, "photo.pcx")
        tables = {}
        for quality in (10, 95):
            (outcome,) = batch.convert([photo], os.path.join(self.path("q%d" % quality), "{stem}-{page}.jpg"), "png",
                                       jpeg_quality=quality)
            self.assertTrue(outcome.ok, outcome.error)
            with Image.open(outcome.outputs[0]) as image:
                self.assertEqual(image.format, "JPEG")
                tables[quality] = sum(image.quantization[0])
        # A lower quality quantizes more coarsely.
        self.assertGreater(tables[10], 2 * tables[95])

    def test_clashes_are_found_on_every_page(self):
        # The 11th page of a.dcx and the first of a1.pcx are both a11.png.
        src = self.path("pages")
        os.mkdir(src)
        pcxfilter.save(os.path.join(src, "a.dcx"), [pattern("L", (2, 2))] * 11)
        pcxfilter.save(os.path.join(src, "a1.pcx"), pattern("RGB", (3, 3)))
        out = self.path("pages-out")
        outcomes = batch.convert(batch.sources(src), os.path.join(out, "{stem}{page}.png"), "png")
        self.assertEqual(len(outcomes[0].outputs), 11)
        self.assertIn("its output %s is %s's too" % (os.path.join(out, "a11.png"), outcomes[0].path),
                      outcomes[1].error)
        same_pixels(self, Image.open(os.path.join(out, "a11.png")), pattern("L", (2, 2)))
        self.assertEqual(len(os.listdir(out)), 11)

    def test_outputs_that_are_one_file_by_another_name_clash(self):
        # b.pdf is a link to a.pdf: b's document would go over a's.
        src, out = self.path("linked"), self.path("linked-out")
        os.mkdir(src)
        os.mkdir(out)
        for name in ("a.pcx", "b.pcx"):
            pcxfilter.save(os.path.join(src, name), pattern("L", (4, 4)))
        with open(os.path.join(out, "a.pdf"), "wb") as f:
            f.write(b"an older a.pdf")
        os.symlink("a.pdf", os.path.join(out, "b.pdf"))
        outcomes = batch.convert(batch.sources(src), os.path.join(out, "{stem}.pdf"))
        self.assertTrue(outcomes[0].ok, outcomes[0].error)
        self.assertIn("its output %s is %s's too" % (os.path.join(out, "b.pdf"), outcomes[0].path), outcomes[1].error)
        self.assertEqual(outcomes[1].outputs, [])

    def test_a_file_that_fails_leaves_none_of_its_outputs(self):
        cut = os.path.join(self.src, "cut.dcx")  # page 2 cut short
        two = os.path.join(self.src, "grey.dcx")  # page 2 written into a folder
        out = self.path("failed")
        os.makedirs(os.path.join(out, "grey-2.png"))
        for path, words, kinds, error in ((cut, "page 2 is damaged", [pcxfilter.DamagedError], None),
                                          (two, os.path.join(out, "grey-2.png"),
                                           [pcxfilter.FileError, IsADirectoryError], errno.EISDIR)):
            with self.subTest(path=path):
                (outcome,) = batch.convert([path], os.path.join(out, "{stem}-{page}.png"), "png")
                self.assertIn(words, outcome.error)
                self.assertEqual(outcome.outputs, [])
                # The kind and the system's reason, as the module raises them.
                for kind in kinds:
                    self.assertIsInstance(outcome.exception, kind)
                self.assertEqual((outcome.errno, outcome.exception.errno), (error, error))
        self.assertEqual(os.listdir(out), ["grey-2.png"])

    def test_an_output_that_is_its_input_is_refused_and_the_input_kept(self):
        for to, name in (("pdf", "fax.dcx"), ("tiff", "grey.dcx"), ("png", "photo.pcx")):
            with self.subTest(to=to):
                path = os.path.join(self.src, name)
                with open(path, "rb") as f:
                    before = f.read()
                (outcome,) = batch.convert([path], os.path.join(self.src, "{stem}" + os.path.splitext(name)[1]), to)
                self.assertIn("it is the same file as the input", outcome.error)
                self.assertEqual(outcome.outputs, [])
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), before)

    def test_a_path_listed_twice_is_converted_once(self):
        photo = os.path.join(self.src, "photo.pcx")
        relative = os.path.relpath(photo)
        outcomes = batch.convert([photo, relative, photo], os.path.join(self.path("once"), "{stem}.pdf"))
        self.assertEqual([(o.path, o.ok) for o in outcomes], [(photo, True)])

    def command(self, *args, cwd=None):
        return subprocess.run([sys.executable, "-m", "pcxfilter.batch", *args], capture_output=True, text=True,
                              cwd=cwd)

    def test_usage_errors_exit_2_before_any_work(self):
        a_file = os.path.join(self.src, "photo.pcx")
        out = self.path("never")
        for args in ([self.src, out, "--jpeg-quality", "500"], [self.src, out, "--jpeg-quality", "high"],
                     [self.src, a_file], [self.path("missing"), out], [self.src, out, "--timeout", "0"]):
            with self.subTest(args=args[1:]):
                run = self.command(*args)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertEqual(run.stdout, "")
                self.assertIn("pcxfilter-batch: error: ", run.stderr)
                self.assertFalse(os.path.exists(out))
        with self.assertRaises(ValueError):
            batch.convert([a_file], os.path.join(out, "{stem}.pdf"), jpeg_quality=101)

    def test_an_unreachable_scheduler_is_one_line(self):
        with socket.socket() as unused:  # a port of this machine that nothing listens on
            unused.bind(("127.0.0.1", 0))
            port = unused.getsockname()[1]
        run = self.command(self.src, self.path("none"), "--scheduler", "tcp://127.0.0.1:%d" % port, "--timeout", "1")
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(run.stdout, "")
        self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
        self.assertTrue(run.stderr.startswith("pcxfilter-batch: the scheduler could not be reached: "), run.stderr)

    def test_progress_is_a_count_on_a_terminal_a_line_a_file_otherwise_none_with_q(self):
        run = self.command(self.src, self.path("shown"))
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(run.stdout, "3 of 5 files converted, 2 failed\n")
        self.assertNotIn("\r", run.stderr)
        lines = run.stderr.splitlines()
        self.assertEqual(sorted(line.split(": ")[0] for line in lines[:5]), ["%d of 5 files" % n for n in range(1, 6)])
        self.assertEqual(len(lines), 5 + 2, "a line a file, then one for each that failed")
        quiet = self.command(self.src, self.path("quiet"), "-q")
        self.assertEqual(quiet.stderr.splitlines(), lines[5:])
        # On a terminal: the count, rewritten in place.
        import pty

        leader, follower = pty.openpty()
        self.addCleanup(os.close, leader)
        with subprocess.Popen([sys.executable, "-m", "pcxfilter.batch", self.src, self.path("tty")],
                              stdout=subprocess.DEVNULL, stderr=follower) as child:
            os.close(follower)
            shown = b""
            while True:
                try:
                    chunk = os.read(leader, 4096)
                except OSError:  # the terminal's other end is closed
                    break
                if not chunk:
                    break
                shown += chunk
        self.assertEqual(child.returncode, 1, shown)
        self.assertIn(b"\r5 of 5 files", shown)

    def test_braces_of_paths_are_names_and_a_patterns_keys_are_checked_first(self):
        photo = os.path.join(self.src, "photo.pcx")
        # A destination folder with braces, from the command line.
        run = self.command(self.src, self.path("dst{x}"), "-q")
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("photo.pdf", os.listdir(self.path("dst{x}")))
        # A relative pattern, run from a folder with braces.
        folder = self.path("src{1}")
        os.mkdir(folder)
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(folder)
        (outcome,) = batch.convert([photo], "out/{stem}.pdf")
        self.assertEqual(outcome.outputs, [os.path.join(folder, "out", "photo.pdf")])
        self.assertTrue(outcome.ok, outcome.error)
        # A pattern's own braces as {{ and }}, a format spec for the page.
        (outcome,) = batch.convert([os.path.join(self.src, "fax.dcx")], "{{{stem}}}-{page:02d}.png", "png")
        self.assertEqual([os.path.basename(o) for o in outcome.outputs], ["{fax}-01.png", "{fax}-02.png",
                                                                           "{fax}-03.png"])
        for wrong, words in (("o/{nope}.pdf", "{nope}"), ("o/{}.pdf", "{}"), ("o/{0}.pdf", "{0}"),
                             ("o/{stem.upper}.pdf", "{stem.upper}"), ("o/{stem!r}.pdf", "{stem}"),
                             ("o/{stem.pdf", "expected '}'"), ("o/{page:x}.png", "{page:x}: {page} takes a width"),
                             ("o/{stem:.3}.pdf", "{stem:.3}")):
            with self.subTest(pattern=wrong):
                with self.assertRaisesRegex(ValueError, re.escape(words)):
                    batch.convert([photo], wrong)
                self.assertFalse(os.path.exists("o"), "nothing made before the pattern is checked")

    def test_version_and_names_that_are_no_utf_8(self):
        run = self.command("--version")
        self.assertEqual((run.returncode, run.stdout), (0, "pcxfilter-batch %s\n" % pcxfilter.__version__))
        # A failed file's name on stderr as its bytes, as pcxtool shows it.
        src = self.path("odd")
        os.mkdir(src)
        with open(os.path.join(os.fsencode(src), b"n\xff.pcx"), "wb") as f:
            f.write(b"GIF89a and nothing more")
        failed = subprocess.run([sys.executable, "-m", "pcxfilter.batch", src, self.path("odd-out"), "-q"],
                                capture_output=True)
        self.assertEqual(failed.returncode, 1, failed.stderr)
        self.assertTrue(failed.stderr.startswith(os.fsencode(src) + b"/n\xff.pcx: "), failed.stderr)



class WorkersElsewhere(ScratchTest):
    """A scheduler and two worker processes started as a user starts them
    (python -m distributed.cli.dask_worker), in a folder of their own."""

    def setUp(self):
        super().setUp()
        from distributed import Client, LocalCluster

        self.cluster = LocalCluster(n_workers=0, processes=False, protocol="tcp", host="127.0.0.1",
                                    dashboard_address=None)
        self.addCleanup(self.cluster.close)
        elsewhere = tempfile.mkdtemp(prefix="pcxfilter-workers-")
        self.addCleanup(subprocess.run, ["rm", "-rf", elsewhere])
        for n in range(2):
            worker = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", self.cluster.scheduler_address,
                                       "--nthreads", "1", "--no-dashboard", "--name", "worker-%d" % n], cwd=elsewhere,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.addCleanup(worker.wait)
            self.addCleanup(worker.terminate)
        self.client = Client(self.cluster)
        self.addCleanup(self.client.close)
        self.client.wait_for_workers(2, timeout=60)

    def test_errors_reach_the_client_as_themselves(self):
        near = self.path("near.pcx")
        with open(near, "wb") as f:  # 4 x 2 at 8 bits in 130 bytes: no room for the palette block
            f.write(bytes([10, 5, 1, 8, 0, 0, 0, 0, 3, 0, 1, 0]) + bytes(53) + bytes([1, 4, 0]) + bytes(60) +
                    bytes([0xC8, 7]))
        error = self.client.submit(lambda path: pcxfilter.open(path).pages[0].to_pil(), near).exception()
        self.assertIsInstance(error, pcxfilter.FormatError)
        self.assertEqual((error.name, error.filename, error.code), ("FLT_ERR_FORMAT", near, -9))
        self.assertIn("page 1 is damaged: it ends at byte 130", str(error))
        missing = self.client.submit(pcxfilter.open, self.path("missing.pcx")).exception()
        self.assertIsInstance(missing, FileNotFoundError)
        self.assertIsInstance(missing, pcxfilter.FileError)
        self.assertEqual(missing.filename, self.path("missing.pcx"))

    def test_relative_paths_and_any_name_convert(self):
        src = self.path("src")
        os.mkdir(src)
        latin = "r\udce9sum\udce9"  # a Latin-1 name as os.listdir gives it
        pages = [pattern("1", (30, 20)), pattern("P", (9, 9), 16)]
        pcxfilter.save(os.path.join(src, latin + ".dcx"), pages)
        pcxfilter.save(os.path.join(src, "plain.pcx"), pattern("RGB", (5, 5)))
        run = subprocess.run([sys.executable, "-m", "pcxfilter.batch", "src", "out", "--to", "png", "--scheduler",
                              self.cluster.scheduler_address], capture_output=True, text=True,
                             errors="surrogateescape", cwd=self.folder)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "2 of 2 files converted, 0 failed\n")
        self.assertIn("2 of 2 files", run.stderr)
        out = os.fsencode(self.path("out"))
        self.assertEqual(sorted(os.listdir(out)), [b"plain-1.png", b"r\xe9sum\xe9-1.png", b"r\xe9sum\xe9-2.png"])
        for page, image in enumerate(pages, 1):
            same_pixels(self, Image.open(os.path.join(self.path("out"), "%s-%d.png" % (latin, page))), image)


if __name__ == "__main__":
    unittest.main()
