#!/usr/bin/env python3
"""Lists the symbols of a shared library's writable sections (.data, .bss,
.tdata, .tbss) and fails when one is not in the baseline.

usage: check_writable_globals.py OBJDUMP LIBRARY BASELINE [--write]

Names are mangled (c++filt shows them readable). Compiler and sanitizer artefacts (crt state, ASan globals) are not state of
ours and are left out. --write rewrites the baseline from the library.
"""
import re
import subprocess
import sys

SECTIONS = {".data", ".bss", ".tdata", ".tbss"}
ARTEFACTS = re.compile(
    r"^(completed\.\d+|DW\.ref\..*|__odr_asan\..*|__dso_handle|__TMC_END__|__bss_start|_edata|_end|"
    r"__asan_.*|___asan_gen_.*|__odr_asan_gen_.*|__sancov_.*|__ubsan_.*|"
    r"_GLOBAL__sub_.*|__start_.*|__stop_.*)$")


def symbols(objdump, library):
    out = subprocess.run([objdump, "-t", "-w", library], check=True, capture_output=True, text=True).stdout
    found = set()
    for line in out.splitlines():
        # address flags section size name
        m = re.match(r"^[0-9a-f]+\s+(.{7})\s+(\S+)\s+[0-9a-f]+\s+(?:\.hidden\s+)?(\S+)$", line)
        if not m or m.group(2) not in SECTIONS:
            continue
        name = m.group(3).strip()
        if "d" in m.group(1)[5:6] or "f" in m.group(1)[6:7]:  # debugging / file symbols
            continue
        if ARTEFACTS.match(name):
            continue
        found.add(name)
    return found


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    objdump, library, baseline = sys.argv[1:4]
    found = symbols(objdump, library)
    if "--write" in sys.argv[4:]:
        with open(baseline, "w", encoding="utf-8") as f:
            f.write("# Writable globals of libapp.so (see ui/tools/check_writable_globals.py).\n")
            f.writelines(f"{name}\n" for name in sorted(found))
        return
    with open(baseline, encoding="utf-8") as f:
        allowed = {l.strip() for l in f if l.strip() and not l.startswith("#")}
    new = sorted(found - allowed)
    for name in sorted(n for n in allowed - found if not n.startswith("_ZN9QtPrivate25QMetaTypeInterfaceWrapper")):
        print(f"gone from libapp.so (the baseline may shrink): {name}")
    if new:
        print("libapp.so holds mutable globals that are not in the baseline:")
        for name in new:
            print(f"  {name}")
        print("Engine-owned state belongs in Engine; only the port router is process-wide.")
        print("A QMetaTypeInterfaceWrapper<...>::metaType of a new QObject class of ours may be added.")
        sys.exit(1)
    print(f"{len(found)} writable symbols, all in the baseline")


if __name__ == "__main__":
    main()
