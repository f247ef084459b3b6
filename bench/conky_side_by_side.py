#!/usr/bin/env python3
"""Brightleaf's window session and Conky side by side on one Xvfb, with equivalent panels:
twelve text lines, four bars and a clock.

Conky updates once a second. The panel's region asks for a redraw every second too, but the
item's timer counts its regions down every five seconds, so the panel redraws every five
seconds. For each program the script prints the CPU it uses per second of running and per
refresh of its own, and the resident memory once it is idle; then the two ratios. It also
prints the resident memory of an idle `brightleaf today --window` on the demo device.

The CPU is counted by `perf stat` (task-clock, every thread, those started later included)
from a few seconds after the start to the end of the run, so start-up is left out exactly.
Without perf it falls back to a long run less the median of five short ones, which start-up's
spread makes far less exact.

    bench/conky_side_by_side.py [--build build] [--seconds 60]

Conky comes from Debian (conky-std); when it is missing the script installs it with apt-get when
it runs as root, and otherwise skips the Conky half. It is not one of the build's packages.
"""
import argparse
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)

# The panel in the skin language: one region that redraws itself every second.
PANEL_SKIN = """height,210
options,imagedir,images
color,font,255_255_255
changefont,DejaVu Sans,-11,
defregion,1,0,0,240,210,1
region,1,0,1
""" + "".join(
    'text,6,%d,"Line %d: %%var1%% ticks",l\n' % (4 + 13 * i, i + 1) for i in range(9)
) + """calcvar,var2,programmemoryusedpercent
text,6,121,"RAM %var2%%",l
memory,storageused,6,134,Store ,,l,%.0f MB
memory,programused,234,134,Program ,,r,%.0f MB
""" + "".join(
    "draw,roundrect,6,%d,228,8,255_255_255,h\nbarmeter,7,%d,226,6,gradient_gradient.bmp,%%var2%%,0,100\n"
    % (150 + 12 * i, 151 + 12 * i) for i in range(4)
) + """rendertime,150,196
endregion,1,0
offset,0,210
"""

# The item's timer period: its regions are counted down, and redrawn, every five seconds.
PANEL_REFRESH_SECONDS = 5

CONKY_CONFIG = """conky.config = {
    out_to_x = true, own_window = true, own_window_type = 'normal',
    double_buffer = true, update_interval = 1.0, total_run_times = 0,
    use_xft = true, font = 'DejaVu Sans:size=8', minimum_width = 240, maximum_width = 240,
    background = false, out_to_console = false, cpu_avg_samples = 1,
};
conky.text = [[
""" + "".join("Line %d: ${uptime_short}\n" % (i + 1) for i in range(9)) + """RAM ${memperc}%
Store ${fs_used /} Program ${mem}
${membar 6}
${fs_bar 6 /}
${swapbar 6}
${cpubar 6}
${time %H:%M:%S}
]]
"""


def start_xvfb():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(read)
    return xvfb, ":" + number.decode().strip()


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def run_for(command, env, seconds):
    """Runs command for `seconds`, ends it with SIGTERM and returns (cpu seconds, rss KiB)."""
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    rss = rss_kib(process.pid) if process.poll() is None else 0
    process.send_signal(signal.SIGTERM)
    try:
        _, status, usage = os.wait4(process.pid, 0)
    except ChildProcessError:
        return None, rss
    process.returncode = status
    return usage.ru_utime + usage.ru_stime, rss


def panel_device(work, display):
    """The environment of a session on `display` with its data under `work`, and a copy of the
    demo device there whose skin is the panel: (env, device folder)."""
    env = dict(os.environ, DISPLAY=display, TZ="Europe/Berlin",
               XDG_RUNTIME_DIR=os.path.join(work, "run"), XDG_DATA_HOME=os.path.join(work, "xdg"))
    env.pop("WAYLAND_DISPLAY", None)
    os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
    panel = os.path.join(work, "panel")
    shutil.copytree(os.path.join(SOURCE, "skins", "demo"), panel)
    with open(os.path.join(panel, "Brightleaf", "demo.skn"), "w") as skin:
        skin.write(PANEL_SKIN)
    return env, panel


SETTLE_SECONDS = 6


def cpu_by_perf(command, env, seconds):
    """CPU seconds of the running command over `seconds`, from SETTLE_SECONDS after its start,
    counted by perf stat; (None, 0) when perf cannot count."""
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(SETTLE_SECONDS)
        if process.poll() is not None:
            return None, 0
        with tempfile.NamedTemporaryFile("r", suffix=".perf") as out:
            counter = subprocess.Popen(["perf", "stat", "-x", ",", "-e", "task-clock", "-p", str(process.pid),
                                        "-o", out.name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(seconds)
            rss = rss_kib(process.pid) if process.poll() is None else 0
            counter.send_signal(signal.SIGINT)
            counter.wait()
            for line in out.read().splitlines():
                fields = line.split(",")
                if len(fields) > 2 and fields[2].startswith("task-clock"):
                    try:
                        return float(fields[0]) / 1000.0, rss
                    except ValueError:
                        return None, 0
        return None, 0
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait()


def cpu_by_runs(command, env, seconds):
    """The fallback: a long run less the median of short ones (start-up and the first
    refreshes), as CPU seconds over `seconds`."""
    short = 3
    shorts = sorted(cpu for cpu, _ in (run_for(command, env, short) for _ in range(5)) if cpu is not None)
    cpu_long, rss = run_for(command, env, seconds + short)
    if not shorts or cpu_long is None:
        return None, 0
    return cpu_long - shorts[len(shorts) // 2], rss


def per_refresh(command, env, seconds, label, refresh_seconds):
    """Prints and returns (CPU ms per second, CPU ms per refresh of the program's own)."""
    cpu, rss = cpu_by_perf(command, env, seconds) if shutil.which("perf") else (None, 0)
    how = "perf stat"
    if cpu is None:
        cpu, rss = cpu_by_runs(command, env, seconds)
        how = "long less short runs"
    if cpu is None:
        print("%-28s did not run" % label)
        return None
    per_second = cpu / seconds * 1000.0
    per_own = per_second * refresh_seconds
    print("%-28s %7.3f ms CPU per second  %7.3f ms per refresh (every %d s)  %6.1f MB resident  [%s]"
          % (label, per_second, per_own, refresh_seconds, rss / 1024.0, how))
    return per_second, per_own


def conky_available():
    if shutil.which("conky"):
        return True
    if os.geteuid() == 0 and shutil.which("apt-get"):
        subprocess.run(["apt-get", "install", "-y", "conky-std"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    return shutil.which("conky") is not None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--seconds", type=int, default=60)
    args = parser.parse_args()
    program = os.path.join(os.path.abspath(args.build), "bin", "brightleaf")
    if not os.access(program, os.X_OK):
        raise SystemExit("no %s: build first" % program)

    work = tempfile.mkdtemp(prefix="bl-conky-")
    xvfb, display = start_xvfb()
    try:
        env, panel = panel_device(work, display)
        demo = os.path.join(work, "demo")
        shutil.copytree(os.path.join(SOURCE, "skins", "demo"), demo)

        brightleaf = per_refresh([program, "today", "--window", "--device", panel], env, args.seconds,
                                 "brightleaf today --window", PANEL_REFRESH_SECONDS)
        if conky_available():
            config = os.path.join(work, "conky.conf")
            with open(config, "w") as out:
                out.write(CONKY_CONFIG)
            conky = per_refresh(["conky", "-c", config], env, args.seconds, "conky", 1)
            if brightleaf and conky:
                print("%-28s %7.1f per second, %.1f per refresh" % ("conky / brightleaf", conky[0] / brightleaf[0],
                                                                  conky[1] / brightleaf[1]))
        else:
            print("conky is not installed (apt-get install conky-std): skipped")

        _, rss = run_for([program, "today", "--window", "--device", demo], env, 5)
        print("%-28s %6.1f MB resident" % ("idle demo, today --window", rss / 1024.0))
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
