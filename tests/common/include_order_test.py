#!/usr/bin/env python3
"""include_order.py on small files of its own: the order it writes, what it
leaves alone, and a run over a git checkout (the check fails, --fix mends,
a second --fix changes nothing)."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = pathlib.Path(__file__).resolve().parents[2] / "scripts"
sys.path.insert(0, str(SCRIPTS))
import include_order  # noqa: E402

# (file name, text before, text after)
CASES = [
    ("net/peer.cpp",
     '#include <vector>\n#include "net/peer.h"\n\nint x;\n',
     '#include "net/peer.h"\n\n#include <vector>\n\nint x;\n'),
    # All four groups, shuffled and sub-grouped the old way.
    ("ui/page.cpp",
     '#include "models/b.h"\n#include <QWidget>\n\n#include <string>\n#include "page.h"\n'
     '#include <boost/asio.hpp>\n\n#include <QLabel>\n#include <cstdint>\n#include "base/a.h"\n\nvoid f();\n',
     '#include "page.h"\n\n#include <cstdint>\n#include <string>\n\n#include <QLabel>\n#include <QWidget>\n'
     '#include <boost/asio.hpp>\n\n#include "base/a.h"\n#include "models/b.h"\n\nvoid f();\n'),
    # C's headers are the standard library's; the system's own are a library's.
    ("io.cpp",
     '#include <unistd.h>\n#include <string.h>\n#include <sys/stat.h>\n#include <cerrno>\n',
     '#include <cerrno>\n#include <string.h>\n\n#include <sys/stat.h>\n#include <unistd.h>\n'),
    # A header has no own header, even one of its own name.
    ("peer.h",
     '#pragma once\n\n#include "peer.h"\n#include <map>\n',
     '#pragma once\n\n#include <map>\n\n#include "peer.h"\n'),
    # A header of another name is not the file's own.
    ("peer_test.cpp",
     '#include <gtest/gtest.h>\n#include "peer.h"\n',
     '#include <gtest/gtest.h>\n\n#include "peer.h"\n'),
    # A repeated include goes; a trailing comment stays with its line.
    ("a.cpp",
     '#include <map>  // for the table\n#include <array>\n#include <map>\n',
     '#include <array>\n#include <map>  // for the table\n'),
    # What comes before the first include and after the top block stays put.
    ("b.cpp",
     '// Reads the thing.\n#include <vector>\n#include <QString>\n#if defined(X)\n#include <string>\n'
     '#include <array>\n#endif\n#include "late.inc"\n',
     '// Reads the thing.\n#include <vector>\n\n#include <QString>\n#if defined(X)\n#include <string>\n'
     '#include <array>\n#endif\n#include "late.inc"\n'),
    ("c.cpp",
     '#include <b.h>\n#define USE_B\n#include <a.h>\n',
     '#include <b.h>\n#define USE_B\n#include <a.h>\n'),
    # Already in order, CRLF line ends kept; a file without includes.
    ("d.cpp",
     '#include "d.h"\r\n\r\n#include <map>\r\n\r\nint d;\r\n',
     '#include "d.h"\r\n\r\n#include <map>\r\n\r\nint d;\r\n'),
    ("e.cpp", "int e;\n", "int e;\n"),
]


class IncludeOrderTest(unittest.TestCase):
    def test_writes_the_one_order(self):
        for name, before, after in CASES:
            with self.subTest(file=name):
                got = include_order.ordered(pathlib.PurePosixPath(name), before.replace("\r\n", "\n"))
                self.assertEqual(got, after.replace("\r\n", "\n"))
                self.assertEqual(include_order.ordered(pathlib.PurePosixPath(name), got), got)

    def test_checks_and_mends_a_checkout(self):
        with tempfile.TemporaryDirectory() as d:
            root = pathlib.Path(d)
            for name, before, _ in CASES:
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_bytes(before.encode())
            (root / "untracked.cpp").write_text('#include <vector>\n#include "untracked.h"\n')
            (root / "notes.txt").write_text('#include <vector>\n#include "a.h"\n')
            subprocess.run(["git", "init", "-q", str(root)], check=True)
            subprocess.run(["git", "-C", str(root), "add", *[n for n, _, _ in CASES], "notes.txt"], check=True)
            tool = [sys.executable, str(SCRIPTS / "include_order.py")]

            check = subprocess.run(tool + [str(root)], capture_output=True, text=True)
            self.assertEqual(check.returncode, 1)
            listed = {line.split(": ", 1)[1] for line in check.stdout.splitlines() if line.startswith("includes")}
            self.assertEqual(listed, {n for n, b, a in CASES if a != b})

            subprocess.run(tool + ["--fix", str(root)], check=True, capture_output=True)
            for name, _, after in CASES:
                with self.subTest(file=name):
                    self.assertEqual((root / name).read_bytes(), after.encode())
            self.assertEqual((root / "untracked.cpp").read_text(), '#include <vector>\n#include "untracked.h"\n')
            self.assertEqual((root / "notes.txt").read_text(), '#include <vector>\n#include "a.h"\n')

            again = subprocess.run(tool + ["--fix", str(root)], capture_output=True, text=True)
            self.assertEqual(again.stdout, "")
            self.assertEqual(subprocess.run(tool + [str(root)]).returncode, 0)


if __name__ == "__main__":
    unittest.main()
