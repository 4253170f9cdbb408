#!/usr/bin/env python3
"""bench_table.py run as scripts/bench runs it, on results shaped as Google
Benchmark writes them: goals met and missed, a row that erred in one of its
repetitions (Google Benchmark then writes no aggregates for it), a program
that did not end well, and the exit status that tells a caller."""
import json
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

TABLE = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "bench_table.py"


def median(name, label, **counters):
    return {"name": name + "_median", "run_name": name, "run_type": "aggregate", "aggregate_name": "median",
            "real_time": 10.0, "time_unit": "ms", "label": label, **counters}


def iteration(name, label, error=None, **counters):
    run = {"name": name, "run_name": name, "run_type": "iteration", "real_time": 10.0, "time_unit": "ms",
           "label": label, **counters}
    if error:
        run.update(error_occurred=True, error_message=error)
    return run


def run_table(results):
    with tempfile.TemporaryDirectory() as d:
        folder = pathlib.Path(d)
        for program, (runs, failed) in results.items():
            if runs is not None:  # a text is written as it is
                text = runs if isinstance(runs, str) else json.dumps({"benchmarks": runs})
                (folder / f"{program}.json").write_text(text)
            if failed is not None:
                with (folder / "failed.txt").open("a") as f:
                    f.write(f"{program} {failed}\n")
            with (folder / "seconds.txt").open("a") as f:
                f.write(f"{program} 3\n")
        done = subprocess.run([sys.executable, str(TABLE), str(folder)], capture_output=True, text=True)
    return done.returncode, done.stdout


FLOOD = "BM_ShellFlood/1000000/iterations:2/repeats:3/manual_time"
FLOOD_GOAL = "goal: ratio >= 0.5, max_gap_ms <= 100, fps >= 20"


class BenchTable(unittest.TestCase):
    def test_every_goal_met_exits_zero(self):
        code, out = run_table({"bench_codec": ([median("BM_Encode", "goal >= 0.9", ratio=1.2)], None),
                               "bench_terminal": ([median(FLOOD, FLOOD_GOAL, ratio=0.6, max_gap_ms=30, fps=45)], None)})
        self.assertEqual(code, 0, out)
        self.assertIn("0 goals missed", out)
        self.assertRegex(out, r"BM_Encode +1\.200 +>= 0\.9 +met")
        self.assertRegex(out, r"BM_ShellFlood\S* +fps +45\.00 +goal >= 20 +met")

    def test_a_row_that_erred_is_a_missed_goal_named_in_the_table(self):
        # One repetition erred: the others' figures come without aggregates.
        flood = [iteration(FLOOD, FLOOD_GOAL, error="the flood did not end"),
                 iteration(FLOOD, FLOOD_GOAL, ratio=0.6, max_gap_ms=30, fps=45),
                 iteration(FLOOD, FLOOD_GOAL, ratio=0.6, max_gap_ms=30, fps=45)]
        code, out = run_table({"bench_codec": ([median("BM_Encode", "goal >= 0.9", ratio=1.2)], None),
                               "bench_terminal": (flood, None)})
        self.assertEqual(code, 1, out)
        self.assertRegex(out, re.escape(FLOOD) + r" +MISSED +the flood did not end")
        self.assertIn("1 goals missed", out)

    def test_missed_goals_and_a_program_that_did_not_end_well_exit_non_zero(self):
        cases = [
            ("a ratio below its goal", {"bench_codec": ([median("BM_Encode", "goal >= 0.9", ratio=0.7)], None)},
             r"BM_Encode +0\.700 +>= 0\.9 +MISSED"),
            ("a figure past its goal",
             {"bench_terminal": ([median(FLOOD, FLOOD_GOAL, ratio=0.6, max_gap_ms=180, fps=45)], None)},
             r"max_gap_ms +180\.00 +goal <= 100 +MISSED"),
            ("a program killed midway", {"bench_ipc_load": (None, 134)}, r"bench_ipc_load +MISSED +exit status 134"),
            ("results that cannot be read", {"bench_stream": ('{"benchmarks": [', None)},
             r"bench_stream +MISSED +unreadable results"),
        ]
        for what, results, shown in cases:
            with self.subTest(what):
                code, out = run_table(results)
                self.assertEqual(code, 1, out)
                self.assertRegex(out, shown)
                self.assertIn("1 goals missed", out)


if __name__ == "__main__":
    unittest.main()
