#!/usr/bin/env python3
"""Times the application's start and the measurement alone, in alternation.

    app_startup.py --app APP --driver DRIVER --home HOME --display :N --cpus 0,1 --runs N
                   --results DIR [--screenshot FILE]

Each round starts APP with HOME as its home folder on the X display, with the logging category
stashwell.startup enabled, and reads the moments it logs on the monotonic clock: "window painted"
and "size shown" (and "watches ready"); each is timed from just before the process was spawned.
Then the round times `DRIVER measure HOME/Library/Mobile Documents` from spawn to exit. Both run
pinned to the cores given. Round 0 is a warm-up and is not counted.
"""

import argparse
import json
import os
import re
import signal
import statistics
import subprocess
import sys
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


def start_app(args, env, screenshot=None):
    moments = {}
    start = time.monotonic_ns()
    proc = subprocess.Popen([args.app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            preexec_fn=pinned(args.cpus), text=True)
    deadline = time.monotonic() + 120
    wanted = {"window painted", "size shown", "watches ready"}
    for line in proc.stderr:
        found = MOMENT.search(line)
        if found:
            name = found.group(1)
            at = int(found.group(2)) * 1_000_000_000 + int(found.group(3))
            moments.setdefault(name, (at - start) / 1e6)
        if wanted <= moments.keys() or time.monotonic() > deadline:
            break
    if screenshot:
        subprocess.run(["import", "-window", "root", screenshot], env=env, check=False)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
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
    })
    env.pop("WAYLAND_DISPLAY", None)

    rounds = []
    for r in range(args.runs + 1):
        last = r == args.runs
        moments = start_app(args, env, args.screenshot if last else None)
        measure_ms, measured = time_measure(args, folder)
        row = {"round": r, "painted_ms": moments.get("window painted"),
               "size_ms": moments.get("size shown"), "watches_ms": moments.get("watches ready"),
               "measure_ms": measure_ms, "measured": measured}
        print(f"app-startup round {r}{' (warm-up)' if r == 0 else ''}: " +
              " ".join(f"{k}={v:.1f}" if isinstance(v, float) else f"{k}={v}" for k, v in row.items()
                       if k != "round"), file=sys.stderr)
        rounds.append(row)
    with open(os.path.join(args.results, "app-startup.json"), "w") as out:
        json.dump(rounds, out, indent=1)

    counted = rounds[1:]

    def column(key):
        values = [row[key] for row in counted if row[key] is not None]
        if not values:
            return "missing", "missing"
        return f"{statistics.median(values):.0f} ms", f"{min(values):.0f}–{max(values):.0f} ms"

    late = [row["size_ms"] - row["measure_ms"] for row in counted
            if row["size_ms"] is not None]
    print("| moment | median | min–max |")
    print("|---|---:|---:|")
    for label, key in (("window painted", "painted_ms"), ("size shown", "size_ms"),
                       ("every folder watched", "watches_ms"), ("`stashwell-bench measure` alone", "measure_ms")):
        median, spread = column(key)
        print(f"| {label} | {median} | {spread} |")
    if late:
        print(f"| size shown − measurement alone, per round | {statistics.median(late):.0f} ms | "
              f"{min(late):.0f}–{max(late):.0f} ms |")


if __name__ == "__main__":
    main()
