"""The benchmark's report on figures that are not measurements: differences
within the start-up noise are too fast to time and judge no goal, and a tool
that fails or writes nothing is shown as failed. Nothing here times anything."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402


def timings(samples, failed=()):
    t = compare.Timings()
    t.samples = {key: list(values) for key, values in samples.items()}
    t.failed = set(failed)
    return t


class Differences(unittest.TestCase):
    def test_a_difference_within_the_small_runs_spread_is_too_fast_to_time(self):
        t = timings({"big": [0.0105, 0.0110, 0.0108], "small": [0.0100, 0.0112, 0.0104]})
        self.assertEqual(compare.difference(t, "big", "small"), compare.TOO_FAST)
        self.assertEqual(compare.rate(1000, compare.TOO_FAST), compare.TOO_FAST)
        self.assertIsNone(compare.ratio(compare.TOO_FAST, 5.0))

    def test_a_difference_beyond_it_is_a_measurement(self):
        t = timings({"big": [0.030, 0.031, 0.032], "small": [0.010, 0.011, 0.012]})
        self.assertAlmostEqual(compare.difference(t, "big", "small"), 0.020)

    def test_one_slow_start_up_run_does_not_hide_a_difference(self):
        t = timings({"big": [0.030, 0.031, 0.032, 0.031, 0.030], "small": [0.010, 0.011, 0.012, 0.011, 0.090]})
        self.assertAlmostEqual(compare.difference(t, "big", "small"), 0.020)

    def test_the_noise_may_be_another_commands(self):
        t = timings({"big": [0.50, 0.60, 0.70], "small": [0.30, 0.45, 0.60], "tiny": [0.010, 0.012, 0.011]})
        self.assertAlmostEqual(compare.difference(t, "big", "small", "tiny"), 0.15)
        self.assertEqual(compare.difference(t, "big", "small"), compare.TOO_FAST)

    def test_a_failed_command_fails_the_difference(self):
        t = timings({"big": [], "small": [0.01]}, failed={"big"})
        self.assertEqual(compare.difference(t, "big", "small"), compare.FAILED)
        self.assertEqual(compare.shown(compare.rate(1000, compare.FAILED), 8), "  failed")


class Runs(unittest.TestCase):
    def test_a_run_that_fails_or_writes_nothing_is_failed(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "out.pcx")
            t = compare.Timings()
            t.add("fails", ["/bin/false"])
            t.add("writes nothing", ["/bin/true"], writes=out)
            t.add("writes", ["/bin/sh", "-c", f"echo x > {out}"], writes=out)
            with contextlib.redirect_stderr(io.StringIO()):
                t.run(2, 0)
            self.assertEqual(t.failed, {"fails", "writes nothing"})
            self.assertIsNone(t.median("fails"))
            self.assertEqual(len(t.samples["writes"]), 2)


class Report(unittest.TestCase):
    def test_figures_too_fast_to_time_or_failed_are_printed_so_and_judge_no_goal(self):
        size = 100
        pages = {(name, "big"): ("", "", "", size, size) for name, _, _, _ in compare.KINDS}
        samples, failed = {}, set()
        for name, _, _, _ in compare.KINDS:
            for tool in ["ours", "copy"] + compare.PEERS:
                for op in ("load", "save"):
                    # The photo page's work vanishes in the noise; the others take 20 ms.
                    work = 0.0001 if name == "palette-photo" else 0.015 if tool == "ImageMagick" else 0.020
                    samples[(tool, op, name, "tiny")] = [0.010, 0.012, 0.011]
                    samples[(tool, op, name, "big")] = [x + work * (2 if op == "save" else 1)
                                                        for x in (0.010, 0.012, 0.011)]
        failed.add(("ImageMagick", "save", "document", "big"))
        goals = []
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            compare.report_peers(timings(samples, failed), pages, goals)
        lines = out.getvalue().splitlines()
        # The palette photo page's lines, not those of its kin with sensor noise.
        photo = [line for line in lines if line.split("  ")[0] == "8-bit palette, photo-like"]
        self.assertEqual(len(photo), 2)
        for line in photo:
            self.assertIn(compare.TOO_FAST, line)
            self.assertIn("    - x", line)  # no ratio
        document_encode = next(line for line in lines if line.startswith("1-bit scanned document") and "encode" in line)
        self.assertIn(compare.FAILED, document_encode)
        judged = " ".join(text for text, _, _ in goals)
        self.assertNotIn("palette-photo", judged)
        # ImageMagick, the fastest elsewhere, failed here and is no peer to beat.
        self.assertIn("decode document: at least 5 x the fastest peer (ImageMagick)", judged)
        self.assertIn("encode document: at least 5 x the fastest peer (Pillow)", judged)
        self.assertIn("decode palette-noise", judged)


if __name__ == "__main__":
    unittest.main()
