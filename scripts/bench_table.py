#!/usr/bin/env python3
"""The table that ends scripts/bench: the median of every "ratio" counter
(each one measured side by side in one run) and of every figure with a goal
of its own, each with its goal and whether it is met; every row that erred
and every program that did not end well, each a missed goal; how many goals
were missed; the machine's load and how long each program ran. The folder
holds the programs' JSON results, "seconds.txt" (a program and its seconds
per line) and "failed.txt" (a program and its exit status per line). Exits
with 1 when a goal was missed."""
import json
import pathlib
import re
import sys

# Goals are written in a row's label after the word "goal", as clauses
# separated by commas, semicolons or "and": "goal >= 0.9" or "goal: ratio
# <= 2.5" bound the ratio; "goal: p50_us <= 20" bounds a counter; "goal:
# time <= 400 ms" bounds the row's own time. The counters "goal_min" and
# "goal_max" bound the ratio too.
CLAUSE = re.compile(r"\s*:?\s*(?:([A-Za-z_]\w*)\s*)?(>=|<=|<|>)\s*([0-9]*\.?[0-9]+)\s*(ns|us|ms|s)?\b")
TO_NS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}

# Figures shown beside the ratio when a benchmark reports them.
EXTRA = [("p50_us", "p50 us"), ("memcpy_us", "memcpy us"), ("ui_allocs_per_frame", "UI allocs/frame"),
         ("allocs_per_frame", "allocs/frame"), ("frame_size_allocs", "frame-size allocs"), ("load_1m", "load")]


def goals_of(b):
    out = []
    if "goal_min" in b:
        out.append(("ratio", ">=", float(b["goal_min"]), None))
    if "goal_max" in b:
        out.append(("ratio", "<=", float(b["goal_max"]), None))
    label = b.get("label", "")
    at = label.find("goal")
    if at >= 0:
        for clause in re.split(r"[,;(]|\band\b", label[at + 4:]):
            m = CLAUSE.match(clause)
            if m:
                out.append((m.group(1) or "ratio", m.group(2), float(m.group(3)), m.group(4)))
    return out


def value_of(b, name, unit):
    if name == "time":
        return b["real_time"] * TO_NS[b.get("time_unit", "ns")] / TO_NS[unit or "ns"]
    return b.get(name)


def met(value, op, goal):
    return {">=": value >= goal, ">": value > goal, "<=": value <= goal, "<": value < goal}[op]


def table(folder):
    """The table's lines and the number of goals missed."""
    folder = pathlib.Path(folder)
    medians, errored = [], {}
    for f in sorted(folder.glob("*.json")):
        try:
            runs = json.loads(f.read_text()).get("benchmarks", [])
        except (OSError, ValueError) as e:
            errored[f.stem] = f"unreadable results: {e}"
            continue
        for b in runs:
            name = b.get("run_name", b.get("name", "?"))
            if b.get("error_occurred"):
                errored.setdefault(name, b.get("error_message", ""))
            elif b.get("aggregate_name") == "median":
                medians.append(b)
    failed = []
    failed_file = folder / "failed.txt"
    if failed_file.exists():
        failed = [line.split() for line in failed_file.read_text().splitlines() if line.strip()]

    lines, missed = [], 0
    ratios, absolute = [], []
    for b in medians:
        if b["run_name"] in errored:
            continue  # the row erred: its figures are not the row's
        for name, op, goal, unit in goals_of(b):
            if name != "ratio":
                value = value_of(b, name, unit)
                if value is not None:
                    absolute.append((b["run_name"], name, value, f"{op} {goal:g}{' ' + unit if unit else ''}",
                                     met(value, op, goal)))
        if "ratio" in b:
            bound = next(((op, goal) for name, op, goal, _ in goals_of(b) if name == "ratio"), None)
            figures = "  ".join(f"{label} {b[k]:.1f}" for k, label in EXTRA if k in b)
            ratios.append((b["run_name"], b["ratio"], bound, figures, b.get("label", "")))

    if ratios:
        lines.append("")
        lines.append("Ratios (median of the repetitions; each measured side by side in one run):")
        w = max(len(r[0]) for r in ratios)
        for name, ratio, bound, figures, label in ratios:
            verdict, shown = "", ""
            if bound:
                ok = met(ratio, *bound)
                missed += not ok
                verdict, shown = ("met" if ok else "MISSED"), f"{bound[0]} {bound[1]:g}"
            lines.append(f"  {name:<{w}}  {ratio:8.3f}  {shown:>8}  {verdict:<6}  {figures}{'  ' if figures else ''}{label}")
    if absolute:
        lines.append("")
        lines.append("Absolute goals (median of the repetitions):")
        w = max(len(r[0]) for r in absolute)
        for name, what, value, goal, ok in absolute:
            missed += not ok
            lines.append(f"  {name:<{w}}  {what:<12} {value:11.2f}  goal {goal:<10}  {'met' if ok else 'MISSED'}")
    if errored or failed:
        lines.append("")
        lines.append("Rows that erred and programs that did not end well (each a missed goal):")
        w = max(len(n) for n in list(errored) + [f[0] for f in failed])
        for name, message in errored.items():
            missed += 1
            lines.append(f"  {name:<{w}}  MISSED  {message}")
        for program, *status in failed:
            missed += 1
            lines.append(f"  {program:<{w}}  MISSED  exit status {' '.join(status)}")
    lines.append("")
    lines.append(f"{len(ratios)} ratios, {len(absolute)} absolute goals, {len(errored) + len(failed)} failed rows, "
                 f"{missed} goals missed")
    try:
        lines.append("Machine load (1, 5, 15 min) at the end: " +
                     " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3]))
    except OSError:
        pass
    times = folder / "seconds.txt"
    if times.exists():
        runs = [line.split() for line in times.read_text().splitlines() if line.strip()]
        lines.append("")
        lines.append("Seconds per program: " + ", ".join(f"{name} {s}" for name, s in runs) +
                     f"; {sum(int(s) for _, s in runs)} in all")
    return lines, missed


def main(argv):
    lines, missed = table(argv[1])
    print("\n".join(lines))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
