#!/usr/bin/env python3
"""Checks, or with --fix rewrites, the order of every source file's includes.

usage: include_order.py [--fix] [SOURCE_DIR]

The top include block of each tracked .h/.cpp file (the includes from the
first one on, with the blank lines between them, up to the first line that is
neither) reads in four groups, each one separated from the next by a blank
line:

  1. the file's own header ("foo.h" or "dir/foo.h" in foo.cpp),
  2. the standard library (<vector>, <cstdint>, and C's <string.h>),
  3. the other libraries, the system's included (<QString>, <boost/...>,
     <unistd.h>),
  4. the project's own headers ("...").

Within a group the includes are sorted by what they name (byte order, so Qt's
<Q...> comes before the lowercase libraries), and a repeated include is
dropped. Includes after the top block (behind an #if, an #define or code) keep
their place. Outside a git checkout there is nothing to check. Without --fix
the files that differ are listed and the exit status is 1; --fix rewrites
them, and a second run changes nothing.
"""
import pathlib
import re
import subprocess
import sys

SUFFIXES = (".h", ".hpp", ".cpp", ".cc")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

# The C++ standard library's headers, C's headers in both spellings included.
_C_HEADERS = """assert complex ctype errno fenv float inttypes iso646 limits locale math
setjmp signal stdalign stdarg stdatomic stdbool stddef stdint stdio stdlib string
tgmath time uchar wchar wctype""".split()
STANDARD = set("""algorithm any array atomic barrier bit bitset charconv chrono
codecvt compare complex concepts condition_variable coroutine deque exception
execution expected filesystem flat_map flat_set format forward_list fstream
functional future generator initializer_list iomanip ios iosfwd iostream
istream iterator latch limits list locale map mdspan memory memory_resource
mutex new numbers numeric optional ostream print queue random ranges ratio
regex scoped_allocator semaphore set shared_mutex source_location span
spanstream sstream stack stacktrace stdexcept stdfloat stop_token streambuf
string string_view strstream syncstream system_error thread tuple type_traits
typeindex typeinfo unordered_map unordered_set utility valarray variant
vector version""".split())
STANDARD |= {"c" + name for name in _C_HEADERS} | {name + ".h" for name in _C_HEADERS}

OWN, STD, LIBRARY, PROJECT = range(4)


def group_of(path, bracket, target):
    if bracket == '"':
        stem = pathlib.PurePosixPath(target)
        own = path.suffix not in (".h", ".hpp") and stem.stem == path.stem and stem.suffix in (".h", ".hpp")
        return OWN if own else PROJECT
    return STD if target in STANDARD else LIBRARY


def top_block(lines):
    """The [first, last] line indexes of the top include block, or None."""
    first = next((i for i, line in enumerate(lines) if INCLUDE.match(line)), None)
    if first is None:
        return None
    last = first
    for i in range(first + 1, len(lines)):
        if INCLUDE.match(lines[i]):
            last = i
        elif lines[i].strip():
            break
    return first, last


def ordered(path, text):
    """The text with its top include block in order."""
    if "\r\n" in text:
        return ordered(path, text.replace("\r\n", "\n")).replace("\n", "\r\n")
    lines = text.split("\n")
    block = top_block(lines)
    if block is None:
        return text
    first, last = block
    groups = [{} for _ in range(4)]
    for line in lines[first:last + 1]:
        m = INCLUDE.match(line)
        if m:
            key = m.group(1) + m.group(2)
            groups[group_of(path, m.group(1), m.group(2))].setdefault(key, line.rstrip())
    out = []
    for group in groups:
        if group:
            if out:
                out.append("")
            out += [group[key] for key in sorted(group, key=lambda k: k[1:])]
    return "\n".join(lines[:first] + out + lines[last + 1:])


def tracked_sources(root):
    run = subprocess.run(["git", "-C", str(root), "ls-files", "-z"], capture_output=True)
    if run.returncode != 0:
        return None
    return sorted(p for p in run.stdout.decode().split("\0") if p.endswith(SUFFIXES))


def main(argv):
    fix = "--fix" in argv
    args = [a for a in argv if a != "--fix"]
    root = pathlib.Path(args[0] if args else ".")
    sources = tracked_sources(root)
    if sources is None:
        print("not a git checkout: nothing to check")
        return 0
    wrong = []
    for name in sources:
        file = root / name
        if not file.is_file():
            continue
        text = file.read_bytes().decode("utf-8")
        want = ordered(pathlib.PurePosixPath(name), text)
        if want != text:
            wrong.append(name)
            if fix:
                file.write_bytes(want.encode("utf-8"))
    for name in wrong:
        print(f"{'reordered' if fix else 'includes out of order'}: {name}")
    if wrong and not fix:
        print(f"run: python3 scripts/include_order.py --fix {root}")
    return 0 if fix or not wrong else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
