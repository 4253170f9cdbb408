#!/usr/bin/env python3
"""Fails when the checkout tracks a merge leftover or an editor backup.

usage: check_stray_files.py SOURCE_DIR

Leftovers of a merge or a patch (*.orig, *.rej) and editor backups (*~,
*.swp, *.swo, *.bak, #name#) never belong in the tree. Outside a git
checkout (an exported source tree) there is nothing to check.
"""
import fnmatch
import pathlib
import subprocess
import sys

PATTERNS = ["*.orig", "*.rej", "*~", "*.swp", "*.swo", "*.bak", "#*#", ".#*"]


def stray(paths):
    return [p for p in paths if any(fnmatch.fnmatch(pathlib.PurePosixPath(p).name, pat) for pat in PATTERNS)]


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    run = subprocess.run(["git", "-C", str(root), "ls-files", "-z"], capture_output=True)
    if run.returncode != 0:
        print("not a git checkout: nothing to check")
        return 0
    found = stray(run.stdout.decode(errors="replace").split("\0"))
    for path in found:
        print(f"tracked stray file: {path}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
