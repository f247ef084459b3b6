#!/usr/bin/env python3
"""Writes cmake/hot_code.txt: the code sections of the functions that a window session's refresh
and a whole `brightleaf render` of the demo run, which the gold linker puts next to each other
(--section-ordering-file). Functions it no longer finds cost nothing: they are simply not moved,
so the list only needs making again when the hot code has changed a lot.

    cmake/hot_code.py --build build [--seconds 30]

It needs valgrind (callgrind) and Xvfb, and an optimised build (BRIGHTLEAF_OPTIMIZE_BUILD, the
default): the names are those its link-time optimisation gives. First the functions of the
refresh (the panel of bench/conky_side_by_side.py, counted after its start-up), by the
instructions they run, then those only the render runs.
"""
import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def side_by_side():
    """The side-by-side benchmark script as a module: its panel and its X server start."""
    sys.path.insert(0, os.path.join(SOURCE, "bench"))
    import conky_side_by_side
    return conky_side_by_side


NAME = re.compile(r"^(c?ob|c?fn|c?fi|fe|fl)=\((\d+)\)(?: (.*))?$")


def self_costs(profile, program):
    """Instructions run in each function of `program` (mangled names), from a callgrind file."""
    objects, functions = {}, {}
    current_object = current_function = None
    costs = collections.Counter()
    after_call = False
    with open(profile, errors="replace") as lines:
        for line in lines:
            line = line.rstrip("\n")
            named = NAME.match(line)
            if named:
                kind, number, name = named.groups()
                table = objects if kind.endswith("ob") else functions if kind.endswith("fn") else None
                if table is not None and name:
                    table[number] = name
                if kind == "ob":
                    current_object = objects.get(number)
                elif kind == "fn":
                    current_function = functions.get(number)
                continue
            if line.startswith("calls="):
                after_call = True  # the next cost line is the call's inclusive cost
                continue
            if not line or not (line[0].isdigit() or line[0] in "+-*"):
                continue
            if after_call:
                after_call = False
                continue
            fields = line.split()
            if len(fields) >= 2 and current_function and current_object == program:
                costs[current_function] += int(fields[1])
    return costs


def callgrind(command, env, out, settle=None, seconds=None):
    """Runs command under callgrind; with settle, counts only from `settle` seconds after the
    start for `seconds` more, then ends it."""
    run = ["valgrind", "--tool=callgrind", "--demangle=no", "--callgrind-out-file=" + out] + command
    if settle is None:
        subprocess.run(run, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return
    process = subprocess.Popen(run, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(settle)
        subprocess.run(["callgrind_control", "--zero", str(process.pid)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        time.sleep(seconds)
        subprocess.run(["callgrind_control", "--dump", str(process.pid)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
    finally:
        process.terminate()
        process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--out", default=os.path.join(HERE, "hot_code.txt"))
    args = parser.parse_args()
    program = os.path.realpath(os.path.join(args.build, "bin", "brightleaf"))
    for tool in ("valgrind", "callgrind_control", "Xvfb"):
        if not shutil.which(tool):
            raise SystemExit("hot_code.py needs %s" % tool)

    bench = side_by_side()
    work = tempfile.mkdtemp(prefix="bl-hot-")
    xvfb, display = bench.start_xvfb()
    try:
        env, panel = bench.panel_device(work, display)
        refresh = os.path.join(work, "refresh.out")
        # Under callgrind the start-up takes some seconds; the refreshes come every five.
        callgrind([program, "today", "--window", "--device", panel], env, refresh, settle=25, seconds=args.seconds)
        render = os.path.join(work, "render.out")
        demo = ["render", "--time", "2026-12-25T10:00:00", "--out", os.path.join(work, "demo.png")]
        subprocess.run([program] + demo, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        callgrind([program] + demo, env, render)

        sections, seen = [], set()
        for profile in sorted(p for p in os.listdir(work) if p.startswith("refresh.out")) + ["render.out"]:
            for function, cost in self_costs(os.path.join(work, profile), program).most_common():
                # A clone's suffix (.lto_priv.0, .part.0, .isra.0, .constprop.0) changes from
                # build to build: the base name and a pattern for its clones.
                base = function.split(".")[0]
                if cost == 0 or base in seen:
                    continue
                seen.add(base)
                sections += [".text." + base, ".text." + base + ".*"]
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)
    if not sections:
        raise SystemExit("hot_code.py: no function of %s ran under callgrind" % program)
    with open(args.out, "w") as out:
        out.write("\n".join(sections) + "\n")
    print("hot_code.py: %d functions in %s" % (len(sections) // 2, args.out))


if __name__ == "__main__":
    main()
