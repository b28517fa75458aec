#!/usr/bin/env python3
"""Times the application's start and the measurement alone, in alternation.

    app_startup.py --app APP --driver DRIVER --home HOME --display :N --cpus 0,1 --runs N
                   --results DIR [--screenshot FILE] [--baseline OTHER-APP]

Each round starts APP with HOME as its home folder on the X display, with the logging category
stashwell.startup enabled, and reads the moments it logs on the monotonic clock: "window painted"
and "size shown" (and "watches ready"); each is timed from just before the process was spawned.
Then the round times `DRIVER measure HOME/Library/Mobile Documents` from spawn to exit. Both run
pinned to the cores given. Round 0 is a warm-up and is not counted. With --baseline, each round
first starts OTHER-APP the same way (another build that logs the same moments), for a side-by-side.

With --changes K, once every folder is watched each round of ours grows one file of the tree by a
byte, K times, and times each from just before the write to the next "size shown": the window's
whole way from the watcher's event through the refresh of the changed folder to the label. What
lies beyond the watcher's coalescing delay (--latency-ms, the window's 3000) is the figure.
"""

import argparse
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import threading
import time

MOMENT = re.compile(r"stashwell\.startup: (.+) at (\d+)\.(\d{9})")


def pinned(cpus):
    cores = set()
    for part in cpus.split(","):
        if "-" in part:
            lo, hi = part.split("-")
            cores.update(range(int(lo), int(hi) + 1))
        else:
            cores.add(int(part))
    return lambda: os.sched_setaffinity(0, cores)


def changed_file(folder):
    """The first regular file of the tree, depth first in name order: one of a folder of the data."""
    while True:
        entries = sorted(os.scandir(folder), key=lambda e: e.name)
        files = [e.path for e in entries if e.is_file(follow_symlinks=False)]
        if files and not any(e.is_dir(follow_symlinks=False) for e in entries):
            return files[0]
        folder = next(e.path for e in entries if e.is_dir(follow_symlinks=False))


def next_moment(proc, name):
    """The monotonic time of the next moment name the process logs, or None when it ends first."""
    for line in iter(proc.stderr.readline, ""):
        found = MOMENT.search(line)
        if found and found.group(1) == name:
            return int(found.group(2)) * 1_000_000_000 + int(found.group(3))
    return None


def start_app(args, env, screenshot=None, app=None, changes=0):
    moments = {}
    start = time.monotonic_ns()
    proc = subprocess.Popen([app or args.app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            preexec_fn=pinned(args.cpus), text=True)
    # A process that stops logging is ended, so that a read never waits for ever.
    watchdog = threading.Timer(120 + changes * 30, proc.kill)
    watchdog.start()
    wanted = {"window painted", "size shown", "watches ready"}
    for line in iter(proc.stderr.readline, ""):
        found = MOMENT.search(line)
        if found:
            name = found.group(1)
            at = int(found.group(2)) * 1_000_000_000 + int(found.group(3))
            moments.setdefault(name, (at - start) / 1e6)
        if wanted <= moments.keys():
            break
    after_change = []
    if changes and wanted <= moments.keys():
        target = changed_file(os.path.join(args.home, "Library", "Mobile Documents"))
        for _ in range(changes):
            before = time.monotonic_ns()
            with open(target, "ab") as grown:
                grown.write(b"+")
            shown = next_moment(proc, "size shown")
            if shown is None:
                break
            after_change.append((shown - before) / 1e6 - args.latency_ms)
    moments["after change"] = after_change
    if screenshot:
        subprocess.run(["import", "-window", "root", screenshot], env=env, check=False)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
    watchdog.cancel()
    return moments


def time_measure(args, folder):
    start = time.monotonic_ns()
    out = subprocess.run([args.driver, "measure", folder], stdout=subprocess.PIPE, text=True,
                         preexec_fn=pinned(args.cpus), check=True).stdout
    return (time.monotonic_ns() - start) / 1e6, out.strip()


def main():
    parser = argparse.ArgumentParser()
    for name in ("app", "driver", "home", "display", "cpus", "results"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--screenshot")
    parser.add_argument("--baseline")
    parser.add_argument("--changes", type=int, default=0)
    parser.add_argument("--latency-ms", type=float, default=3000)
    args = parser.parse_args()

    folder = os.path.join(args.home, "Library", "Mobile Documents")
    runtime = os.path.join(args.home, "run")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ)
    env.update({
        "HOME": args.home,
        "XDG_CONFIG_HOME": os.path.join(args.home, ".config"),
        "XDG_DATA_HOME": os.path.join(args.home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(args.home, ".cache"),
        "XDG_RUNTIME_DIR": runtime,
        "DISPLAY": args.display,
        "QT_QPA_PLATFORM": "xcb",
        "QT_LOGGING_RULES": "stashwell.startup.info=true",
        # On standard error also where a journal runs, which would otherwise take them.
        "QT_FORCE_STDERR_LOGGING": "1",
    })
    env.pop("WAYLAND_DISPLAY", None)

    rounds = []
    for r in range(args.runs + 1):
        last = r == args.runs
        before = start_app(args, env, app=args.baseline) if args.baseline else {}
        moments = start_app(args, env, args.screenshot if last else None, changes=args.changes)
        measure_ms, measured = time_measure(args, folder)
        row = {"round": r, "painted_ms": moments.get("window painted"),
               "size_ms": moments.get("size shown"), "watches_ms": moments.get("watches ready"),
               "measure_ms": measure_ms, "measured": measured, "after_change_ms": moments["after change"]}
        if args.baseline:
            row.update({"baseline_painted_ms": before.get("window painted"),
                        "baseline_size_ms": before.get("size shown"),
                        "baseline_watches_ms": before.get("watches ready")})
        print(f"app-startup round {r}{' (warm-up)' if r == 0 else ''}: " +
              " ".join(f"{k}={v:.1f}" if isinstance(v, float)
                       else f"{k}={','.join(f'{x:.1f}' for x in v)}" if isinstance(v, list) else f"{k}={v}"
                       for k, v in row.items() if k != "round"), file=sys.stderr)
        rounds.append(row)
    with open(os.path.join(args.results, "app-startup.json"), "w") as out:
        json.dump(rounds, out, indent=1)

    counted = rounds[1:]

    def column(key):
        values = [row[key] for row in counted if row[key] is not None]
        if not values:
            return "missing", "missing"
        return f"{statistics.median(values):.0f} ms", f"{min(values):.0f}–{max(values):.0f} ms"

    def late(key):
        values = [row[key] - row["measure_ms"] for row in counted if row.get(key) is not None]
        if not values:
            return "missing", "missing"
        return f"{statistics.median(values):.0f} ms", f"{min(values):.0f}–{max(values):.0f} ms"

    lines = [("window painted", column("painted_ms")), ("size shown", column("size_ms")),
             ("every folder watched", column("watches_ms")),
             ("`stashwell-bench measure` alone", column("measure_ms")),
             ("size shown − measurement alone, per round", late("size_ms"))]
    if args.changes:
        values = [x for row in counted for x in row["after_change_ms"]]
        lines.append(("size shown after one file grows, beyond the coalescing delay, per change",
                      (f"{statistics.median(values):.1f} ms", f"{min(values):.1f}–{max(values):.1f} ms")
                      if values else ("missing", "missing")))
    if args.baseline:
        lines += [("baseline: window painted", column("baseline_painted_ms")),
                  ("baseline: size shown", column("baseline_size_ms")),
                  ("baseline: every folder watched", column("baseline_watches_ms")),
                  ("baseline: size shown − measurement alone, per round", late("baseline_size_ms"))]
    print("| moment | median | min–max |")
    print("|---|---:|---:|")
    for label, (median, spread) in lines:
        print(f"| {label} | {median} | {spread} |")


if __name__ == "__main__":
    main()
