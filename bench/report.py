#!/usr/bin/env python3
"""Gathers the figures the benches printed (one JSON object per line) into one table and one JSON file.

usage: bench/report.py FIGURES.jsonl RESULTS.json

A figure printed more than once (same bench and figure) is reduced to the median of its values and references.
A goal reads "ratio >= 0.5", "value <= 50" and the like; without a subject it bounds the ratio when there is one.
"""
import datetime
import json
import os
import platform
import re
import statistics
import subprocess
import sys

GOAL = re.compile(r"^\s*(ratio|value)?\s*(>=|<=|>|<)\s*([-+0-9.eE]+)\s*$")


def goal_met(figure):
    goal = figure.get("goal")
    if not goal:
        return None
    match = GOAL.match(goal)
    if not match:
        return None
    subject, op, bound = match.group(1), match.group(2), float(match.group(3))
    if subject is None:
        subject = "ratio" if figure.get("ratio") is not None else "value"
    actual = figure.get(subject)
    if actual is None:
        return False
    return {">=": actual >= bound, "<=": actual <= bound, ">": actual > bound, "<": actual < bound}[op]


def merged(figures):
    groups = {}
    for figure in figures:
        groups.setdefault((figure["bench"], figure["figure"]), []).append(figure)
    out = []
    for same in groups.values():
        first = dict(same[0])
        if len(same) > 1:
            first["value"] = statistics.median(f["value"] for f in same)
            references = [f["reference"] for f in same if f.get("reference") is not None]
            first["reference"] = statistics.median(references) if references else None
            first["ratio"] = first["value"] / first["reference"] if first["reference"] else None
        first["met"] = goal_met(first)
        out.append(first)
    return out


def number(value):
    if value is None:
        return ""
    if abs(value) >= 1000:
        return f"{value:,.0f}"
    if abs(value) >= 100:
        return f"{value:.0f}"
    if abs(value) >= 10:
        return f"{value:.1f}"
    return f"{value:.3g}"


def machine():
    model = ""
    try:
        lscpu = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
        model = next((l.split(":", 1)[1].strip() for l in lscpu.splitlines() if l.startswith("Model name")), "")
    except OSError:
        pass
    return {"cpu": model or platform.processor(), "cores": os.cpu_count(), "kernel": platform.release()}


def table(figures):
    header = ["bench", "figure", "value", "unit", "reference", "ratio", "goal", "met"]
    rows = [[f["bench"], f["figure"], number(f["value"]), f["unit"], number(f.get("reference")),
             "" if f.get("ratio") is None else f"{f['ratio']:.2f}", f.get("goal") or "",
             {True: "yes", False: "NO", None: ""}[f["met"]]] for f in figures]
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    right = {2, 4, 5}
    line = lambda r: "  ".join(str(c).rjust(w) if i in right else str(c).ljust(w)
                               for i, (c, w) in enumerate(zip(r, widths))).rstrip()
    return "\n".join([line(header), line(["-" * w for w in widths])] + [line(r) for r in rows])


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    figures = []
    with open(sys.argv[1], encoding="utf-8") as source:
        for text in source:
            text = text.strip()
            if text.startswith("{"):
                figures.append(json.loads(text))
    figures = merged(figures)
    about = machine()
    print(f"{about['cpu']}, {about['cores']} cores, Linux {about['kernel']}")
    print(table(figures))
    result = {"date": datetime.datetime.now().isoformat(timespec="seconds"), "machine": about, "figures": figures}
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        json.dump(result, out, ensure_ascii=False, indent=2)
        out.write("\n")
    missed = [f for f in figures if f["met"] is False]
    if missed:
        print(f"{len(missed)} goal(s) missed")


if __name__ == "__main__":
    main()
