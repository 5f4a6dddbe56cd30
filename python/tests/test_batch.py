"""Archive conversion on Dask: one damaged file among many, on this machine's
threads and on a LocalCluster of two worker processes, with the same outputs;
the command line against a running scheduler."""

import os
import re
import subprocess
import sys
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
        self.assertEqual(sorted(line.split(":")[0] for line in run.stderr.splitlines()),
                         [os.path.join(self.src, "cut.dcx"), os.path.join(self.src, "foreign.pcx")])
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


if __name__ == "__main__":
    unittest.main()
