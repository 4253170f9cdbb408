#!/usr/bin/env python3
"""check_layers.py on a small app tree of its own: each include that runs up
a layer is reported (and fails the run), each one that points down or
sideways is not; so is a header of one layer defined in another layer's
file, a name that two layers give their files, and a file at the root of
the app that no layer holds."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

TOOLS = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(TOOLS))
import check_layers  # noqa: E402

FILES = ["generated_bridge/wire.h", "base/timer.h", "base/engine.h", "models/model.h", "common/widget.h",
         "utils/service.h", "desktop/page.h", "main.h", "app_engine.h", "engine_host.h"]

# (the including file, the included header, reported)
CASES = [
    ("models/model.cpp", "common/widget.h", True),
    ("models/model.cpp", "utils/service.h", True),
    ("models/model.cpp", "base/timer.h", False),
    ("base/timer.cpp", "models/model.h", True),
    ("base/timer.cpp", "generated_bridge/wire.h", False),
    ("generated_bridge/wire.cpp", "base/timer.h", True),
    ("common/widget.cpp", "models/model.h", False),
    ("desktop/page.cpp", "main.h", True),
    ("main.cpp", "desktop/page.h", False),
    ("base/engine.h", "models/model.h", True),
    ("models/model.cpp", "base/engine.h", False),
    ("desktop/page.cpp", "app_engine.h", True),  # the engine that builds the shell is main's
    ("app_engine.cpp", "desktop/page.h", False),
    ("base/timer.cpp", "engine_host.h", False),  # the host's interface, from anywhere
    ("engine_host.h", "base/timer.h", True),  # and held to the bridge
]


class CheckLayersTest(unittest.TestCase):
    def test_reports_exactly_the_includes_that_run_up(self):
        for including, included, reported in CASES:
            with self.subTest(including=including, included=included), tempfile.TemporaryDirectory() as d:
                ui = pathlib.Path(d)
                for f in FILES + [including]:
                    (ui / f).parent.mkdir(parents=True, exist_ok=True)
                    (ui / f).touch()
                (ui / including).write_text(f'#include "{included}"\n#include <vector>\n')
                found = check_layers.violations(ui)
                self.assertEqual(bool(found), reported, found)
                run = subprocess.run([sys.executable, str(TOOLS / "check_layers.py"), str(ui)],
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, 1 if reported else 0, run.stdout + run.stderr)
                if reported:
                    self.assertIn(f"{including} (", run.stdout)
                    self.assertIn(f"includes {included} (", run.stdout)

    def test_reports_headers_defined_in_another_layer_and_shared_names(self):
        base_header = "class Timer {\n public:\n  void start();\n};\n"
        # (files and their text, what is reported)
        cases = [
            ({"base/timer.h": base_header, "common/timer.cpp": '#include "base/timer.h"\n'},
             ["common/timer.cpp (common) defines its header base/timer.h (base)",
              "files named timer in two layers: base/timer.h (base), common/timer.cpp (common)"]),
            ({"base/timer.h": base_header, "common/clock.cpp": '#include "base/timer.h"\n\nvoid Timer::start() {}\n'},
             ["common/clock.cpp (common) defines members of Timer, declared in base"]),
            ({"base/timer.h": base_header, "base/timer.cpp": '#include "base/timer.h"\n\nvoid Timer::start() {}\n',
              "desktop/timer.cpp": "\n"},
             ["files named timer in two layers: base/timer.cpp (base), base/timer.h (base), desktop/timer.cpp (desktop)"]),
            # An interface of the base implemented one layer up under a name of its own.
            ({"base/timer.h": base_header,
              "common/timer_impl.h": '#include "base/timer.h"\n\nclass TimerImpl final : public Timer {\n};\n',
              "common/timer_impl.cpp": '#include "common/timer_impl.h"\n\nTimerImpl::TimerImpl() {}\n'}, []),
            # The base's engine defined by the shell's file, and a header at the root that no layer holds.
            ({"base/engine.h": "class Engine {\n  void run();\n};\n",
              "app_engine.cpp": '#include "base/engine.h"\n\nvoid Engine::run() {}\n'},
             ["app_engine.cpp (main) defines members of Engine, declared in base"]),
            ({"engine.h": "class Engine {\n  void run();\n};\n", "base/engine.cpp": '#include "engine.h"\n\nvoid Engine::run() {}\n'},
             ["engine.h has no layer: move it into a layer's folder"]),
            # The engine of the base, given its shell by main's engine under a name of its own.
            ({"base/engine.h": "class Engine {\n  void run();\n};\n",
              "base/engine.cpp": '#include "base/engine.h"\n\nvoid Engine::run() {}\n',
              "app_engine.h": '#include "base/engine.h"\n\nclass AppEngine final : public Engine {\n};\n',
              "app_engine.cpp": '#include "app_engine.h"\n\nAppEngine::AppEngine() {}\n'}, []),
        ]
        for files, reported in cases:
            with self.subTest(files=sorted(files)), tempfile.TemporaryDirectory() as d:
                ui = pathlib.Path(d)
                for name, text in files.items():
                    (ui / name).parent.mkdir(parents=True, exist_ok=True)
                    (ui / name).write_text(text)
                found = check_layers.violations(ui)
                self.assertEqual(found, reported)


if __name__ == "__main__":
    unittest.main()
