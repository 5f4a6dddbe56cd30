"""The plugin reads through the file object the caller holds: never by name
again, with no descriptor of its own, so that what Pillow's own readers open
under a low descriptor limit, after the file is made unreadable or by a child
that dropped its privileges, opens with the plugin too."""

import json
import os
import subprocess
import sys
import textwrap
import unittest

import pcxfilter
from support import OTHER_USER, ScratchTest, pattern, run_as_user, same_pixels

PAGES = [pattern("P", (20, 10), 200), pattern("RGB", (7, 5))]

# Descriptors the process holds after each step, less those it held before:
# 200 images opened lazily, then loaded; 200 opened, then verified. Under a
# limit of 256, which 200 descriptors fit and 400 do not.
COUNT_SCRIPT = textwrap.dedent("""
    import gc, json, os, resource, sys
    from PIL import Image
    if sys.argv[2] == "plugin":
        import pcxfilter.pillow
    resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))
    held = lambda: len(os.listdir("/proc/self/fd"))
    before = held()
    counts = {}
    images = [Image.open(sys.argv[1]) for _ in range(200)]
    counts["open"] = held() - before
    for image in images:
        image.load()
    counts["load"] = held() - before
    del images, image
    gc.collect()
    images = [Image.open(sys.argv[1]) for _ in range(200)]
    for image in images:
        image.verify()
    counts["verify"] = held() - before
    print(json.dumps(counts))
""")


class Descriptors(ScratchTest):
    def setUp(self):
        super().setUp()
        self.pcx, self.dcx = self.path("one.pcx"), self.path("two.dcx")
        pcxfilter.save(self.pcx, PAGES[0])
        pcxfilter.save(self.dcx, PAGES)

    def counts(self, path, reader):
        run = subprocess.run([sys.executable, "-c", COUNT_SCRIPT, path, reader], capture_output=True, text=True,
                             env=os.environ)
        self.assertEqual(run.returncode, 0, run.stderr)
        return json.loads(run.stdout)

    def test_descriptors_held_are_pillows_own(self):
        # Pillow closes a PCX file once it is loaded and keeps a DCX file open for seek; verify closes both.
        for path, loaded in ((self.pcx, 0), (self.dcx, 200)):
            with self.subTest(path=os.path.basename(path)):
                counts = self.counts(path, "plugin")
                self.assertEqual(counts, {"open": 200, "load": loaded, "verify": 0})
                self.assertEqual(counts, self.counts(path, "pillow"))

    def test_a_file_let_go_of_is_read_no_more(self):
        # Its descriptor may name another file by then: a closed file object is an error, as it is to Pillow.
        from PIL import Image

        for path in (self.pcx, self.dcx):
            with self.subTest(path=os.path.basename(path)):
                with open(path, "rb") as f:
                    image = Image.open(f)
                other = open(path, "rb")  # likely given the descriptor the closed file had
                self.addCleanup(other.close)
                with self.assertRaises(ValueError):
                    image.load()
        with Image.open(self.dcx) as image:
            image.verify()
            with self.assertRaises(ValueError):
                image.seek(1)

    def test_a_file_made_unreadable_after_open_still_loads(self):
        # As another user where this is root, whom the file's mode would not stop.
        os.chmod(self.folder, 0o755)
        for path in (self.pcx, self.dcx):
            if os.geteuid() == 0:
                os.chown(path, OTHER_USER, OTHER_USER)
        script = textwrap.dedent("""
            import os, sys
            from PIL import Image
            import pcxfilter.pillow
            for path in sys.argv[1:]:
                with Image.open(path) as image:
                    os.chmod(path, 0)
                    for frame in range(image.n_frames):
                        image.seek(frame)
                        image.load()
                        print(path, frame, image.mode, image.size)
        """)
        run = run_as_user(self, script, self.pcx, self.dcx)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.split("\n")[:-1], ["%s 0 P (20, 10)" % self.pcx, "%s 0 P (20, 10)" % self.dcx,
                                                       "%s 1 RGB (7, 5)" % self.dcx])

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "dropping privileges needs root")
    def test_a_child_that_drops_privileges_reads_the_open_file(self):
        os.chmod(self.dcx, 0o600)
        script = textwrap.dedent("""
            import os, sys
            from PIL import Image
            import pcxfilter.pillow
            image = Image.open(sys.argv[1])
            child = os.fork()
            if child == 0:
                code = 1
                try:
                    os.setgroups([])
                    os.setgid(%d)
                    os.setuid(%d)
                    image.seek(1)
                    image.load()
                    image.convert("RGB").save(sys.argv[2])
                    code = 0
                finally:
                    os._exit(code)
            _, status = os.waitpid(child, 0)
            sys.exit(os.waitstatus_to_exitcode(status))
        """ % (OTHER_USER, OTHER_USER))
        out = self.path("page-2.png")
        os.chmod(self.folder, 0o777)
        run = subprocess.run([sys.executable, "-c", script, self.dcx, out], capture_output=True, text=True,
                             env=os.environ)
        self.assertEqual(run.returncode, 0, run.stderr)
        from PIL import Image

        with Image.open(out) as written:
            same_pixels(self, written, PAGES[1])


if __name__ == "__main__":
    unittest.main()
