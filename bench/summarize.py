#!/usr/bin/env python3
"""Turns the per-round files that bench/run.sh leaves in its results folder into the tables of
bench/README.md: the median time of each command, the ratio ours/peer per round (median and
spread), the peak memory of each command, the main thread's largest gap, and the targets.

    summarize.py RESULTS              the whole summary, in Markdown
    summarize.py --round RESULTS NAME R   one line for one round of one pair
"""
import json
import os
import statistics
import sys

MIB = 1024.0


def read_rss_kib(path):
    """GNU time's %M (KiB); a failed command puts a status line before it."""
    with open(path) as f:
        lines = [line.strip() for line in f if line.strip()]
    return int(lines[-1])


def read_round(results, name, r):
    with open(os.path.join(results, f"{name}.r{r}.json")) as f:
        data = json.load(f)["results"]
    ours, peer = data[0]["times"][0], data[1]["times"][0]
    rss_ours = read_rss_kib(os.path.join(results, f"{name}.ours.r{r}.rss"))
    rss_peer = read_rss_kib(os.path.join(results, f"{name}.peer.r{r}.rss"))
    return ours, peer, rss_ours, rss_peer


def read_pairs(results):
    pairs = []
    with open(os.path.join(results, "pairs.tsv")) as f:
        for line in f:
            name, tree, kind, label, runs = line.rstrip("\n").split("\t")
            pairs.append({"name": name, "tree": tree, "kind": kind, "label": label, "runs": int(runs)})
    return pairs


def key_values(line):
    return dict(word.split("=", 1) for word in line.split() if "=" in word)


def seconds(value):
    return f"{value * 1000:.1f} ms" if value < 1 else f"{value:.3f} s"


def pair_figures(results, pair):
    rounds = [read_round(results, pair["name"], r) for r in range(1, pair["runs"] + 1)]
    ours = [r[0] for r in rounds]
    peer = [r[1] for r in rounds]
    ratios = [o / p for o, p in zip(ours, peer)]
    return {
        "ours": statistics.median(ours),
        "peer": statistics.median(peer),
        "ratio": statistics.median(ratios),
        "ratio_min": min(ratios),
        "ratio_max": max(ratios),
        "rss_ours": max(r[2] for r in rounds) / MIB,
        "rss_peer": max(r[3] for r in rounds) / MIB,
        "rss_ours_all": [r[2] / MIB for r in rounds],
    }


def gap_figures(results, tree):
    gaps, stages, elapsed = [], [], []
    r = 1
    while os.path.exists(os.path.join(results, f"{tree}-gaps.r{r}.txt")):
        with open(os.path.join(results, f"{tree}-gaps.r{r}.txt")) as f:
            for line in f:
                if line.startswith("main-thread "):
                    values = key_values(line)
                    gaps.append(float(values["largest-gap-ms"]))
                    stages.append(values["during"])
                    if "elapsed-ms" in values:
                        elapsed.append(float(values["elapsed-ms"]) / 1000)
        r += 1
    return gaps, stages, elapsed


KIND_TITLES = {
    "startup": "start-up (empty folder)",
    "measure": "measure, alias answers remembered (cache)",
    "measure-first": "measure, nothing remembered (--no-cache)",
    "measure-order": "measure (--no-cache), a copy of the tree in one listing order vs one in the other",
    "backup": "back up",
    "restore-unchanged": "restore, unchanged tree, answers remembered (cache)",
    "restore-unchanged-first": "restore, unchanged tree, nothing remembered (--no-cache)",
    "restore-changed": "restore after 10 % changes in place, answers remembered (cache)",
    "restore-changed-first": "restore after 10 % changes, fresh copy, nothing remembered (--no-cache)",
    "backup-hop": "diagnosis: back up, steps posted vs counted on the copying thread",
    "share-unchanged": "second backup sharing with the first, unchanged tree",
    "share-changed": "second backup sharing with the first, after 10 % changes",
    "volume-reflink": "back up onto an XFS image that holds the iCloud folder too (the copy clones)",
    "volume-exfat": "back up onto an exFAT image through FUSE",
}

# (pair name, the most ours/peer may be on 2 and on 4 cores (None: no target there), the target's
# wording). The listing-order pair is a range, below.
TIME_TARGETS = [
    ("t1-backup-cp", {2: 0.65, 4: None}, "back up T1 ≤ {} × cp -a"),
    ("t2-backup-cp", {2: 0.60, 4: 0.35}, "back up T2 ≤ {} × cp -a"),
    ("t3-backup-cp", {2: 1.0, 4: 1.0}, "back up T3 ≤ {} × cp -a"),
    ("t2-measure", {2: 0.6, 4: 0.4}, "measure T2, answers remembered, ≤ {} × du -sb"),
    ("t2-measure-first", {2: 1.2, 4: 0.8}, "measure T2, nothing remembered, ≤ {} × du -sb"),
    ("t2-restore-unchanged", {2: 0.5, 4: 0.35}, "restore unchanged T2 ≤ {} × rsync -a --delete (no-op)"),
    ("t2-restore-changed", {2: 0.6, 4: 0.4}, "restore T2 after 10 % changes ≤ {} × rsync -a --delete"),
    ("t2-share-unchanged-cp", {2: 0.35, 4: 0.35}, "second backup of unchanged T2 ≤ {} × cp -a"),
    ("t2-share-unchanged-rsync", {2: 1.0, 4: 1.0}, "second backup of unchanged T2 ≤ {} × rsync -a --link-dest"),
    ("t2-share-changed-cp", {2: 0.5, 4: 0.5}, "second backup of T2 after 10 % changes ≤ {} × cp -a"),
    ("t2-share-changed-rsync", {2: 1.0, 4: 1.0}, "second backup of T2 after 10 % changes ≤ {} × rsync -a --link-dest"),
    ("t3-volume-reflink", {2: 0.05, 4: 0.05}, "back up T3 onto XFS holding the iCloud folder ≤ {} × cp -a --reflink=never"),
    ("t1-volume-exfat", {2: 1.0, 4: 1.0}, "back up T1 onto exFAT (FUSE) ≤ {} × rsync -a"),
]


def core_count(cpus):
    """How many cores a taskset list such as "0,1" or "12-15" names."""
    count = 0
    for part in cpus.split(","):
        first, _, last = part.partition("-")
        count += int(last) - int(first) + 1 if last else 1
    return count


def share_space(results):
    """What each second backup adds on the disk beside the first (du -sb of both less the first's)."""
    path = os.path.join(results, "share-space.tsv")
    if not os.path.exists(path):
        return []
    out = ["| tree | second backup | by | adds on the disk | of the first backup's bytes |", "|---|---|---|---:|---:|"]
    for line in open(path):
        tree, share, who, added, prev = line.rstrip("\n").split("\t")
        out.append(f"| {tree.upper()} | {KIND_TITLES[share]} | {'ours' if who == 'ours' else 'rsync -a --link-dest'} "
                   f"| {int(added)} B | {100.0 * int(added) / int(prev):.2f} % |")
    out.append("")
    return out


def summary(results):
    meta = {}
    with open(os.path.join(results, "meta.txt")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            meta[key] = value
    pairs = read_pairs(results)
    figures = {p["name"]: pair_figures(results, p) for p in pairs}
    out = []
    out.append(f"Run of {meta.get('date', '?')} on {meta.get('cpu', '?')}, `nproc` = {meta.get('nproc', '?')}, "
               f"every command pinned with `taskset -c {meta.get('cpus', '?')}`; trees on "
               f"{meta.get('filesystem', '?')}; kernel {meta.get('kernel', '?')}; load average before "
               f"{meta.get('load-before', '?')}, after {meta.get('load-after', '?')}.")
    out.append(f"Tools: {meta.get('tools', '?')}. Source: commit {meta.get('commit', '?')}, engine sources "
               f"{meta.get('engine-sources', '?')} ({meta.get('engine-changed-since-commit', '?')} of the engine "
               f"changed since that commit).")
    out.append("")

    out.append("| tree | folders | counted files | bytes | hidden files | hidden folders | .DS_Store | aliases | links |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    trees = []
    for p in pairs:
        if p["tree"] != "-" and p["tree"] not in trees:
            trees.append(p["tree"])
    for tree in trees:
        with open(os.path.join(results, f"{tree}.manifest")) as f:
            m = key_values(f.read())
        out.append(f"| {tree.upper()} | {m['folders']} | {m['files']} | {m['bytes']} | {m['hidden-files']} | "
                   f"{m['hidden-folders']} | {m['ds-store']} | {m['aliases']} | {m['symlinks']} |")
    out.append("")

    out.append("| tree | measurement | peer | runs | ours (median) | peer (median) | ours/peer (median) "
               "| ours/peer (min–max) | ours max RSS | peer max RSS |")
    out.append("|---|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for p in pairs:
        f = figures[p["name"]]
        tree = "—" if p["tree"] == "-" else p["tree"].upper()
        out.append(f"| {tree} | {KIND_TITLES[p['kind']]} | `{p['label']}` | {p['runs']} | {seconds(f['ours'])} | "
                   f"{seconds(f['peer'])} | {f['ratio']:.2f} | {f['ratio_min']:.2f}–{f['ratio_max']:.2f} | "
                   f"{f['rss_ours']:.1f} MiB | {f['rss_peer']:.1f} MiB |")
    out.append("")

    gap_rows = []
    for tree in trees:
        gaps, stages, elapsed = gap_figures(results, tree)
        if gaps:
            worst = max(range(len(gaps)), key=lambda i: gaps[i])
            gap_rows.append((tree, gaps, stages[worst], elapsed))
    if gap_rows:
        out.append("| tree | backups | largest gap between two 10 ms ticks (worst run) | median of the runs' largest "
                   "gaps | stage of the worst gap | backup time with the timer (median) |")
        out.append("|---|---:|---:|---:|---|---:|")
        for tree, gaps, stage, elapsed in gap_rows:
            duration = seconds(statistics.median(elapsed)) if elapsed else "—"
            out.append(f"| {tree.upper()} | {len(gaps)} | {max(gaps):.1f} ms | {statistics.median(gaps):.1f} ms | "
                       f"{stage} | {duration} |")
        out.append("")

    out.extend(share_space(results))
    out.append("| target | measured | met |")
    out.append("|---|---|---|")
    cores = core_count(meta.get("cpus", "0"))
    out.append(f"| (targets for {cores} cores) | | |")
    for name, limits, wording in TIME_TARGETS:
        limit = limits.get(cores)
        if name in figures and limit is not None:
            f = figures[name]
            met = "yes" if f["ratio"] <= limit else "**no**"
            out.append(f"| {wording.format(limit)} | {f['ratio']:.2f} ({f['ratio_min']:.2f}–{f['ratio_max']:.2f}) "
                       f"| {met} |")
    for p in pairs:
        if p["kind"] == "measure-order":
            f = figures[p["name"]]
            met = "yes" if 1 / 1.1 <= f["ratio"] <= 1.1 else "**no**"
            out.append(f"| {p['tree'].upper()} measured in two listing orders, within 10 % | {f['ratio']:.2f} "
                       f"({f['ratio_min']:.2f}–{f['ratio_max']:.2f}) | {met} |")
    memory = [figures[p["name"]]["rss_ours"] for p in pairs if p["tree"] == "t2"]
    if memory:
        peak = max(memory)
        out.append(f"| driver peak memory on T2 < 64 MiB | {peak:.1f} MiB | {'yes' if peak < 64 else '**no**'} |")
    if "t1-backup-cp" in figures and "t2-backup-cp" in figures:
        # Ten times the files; memory that grew with them would show as far more than a tenth more.
        t1 = figures["t1-backup-cp"]["rss_ours"]
        t2 = figures["t2-backup-cp"]["rss_ours"]
        growth = t2 / t1 - 1
        out.append(f"| driver memory not growing with the file count (backup: T1 10 k files → T2 100 k files, "
                   f"< 10 % more) | {t1:.1f} → {t2:.1f} MiB ({growth * 100:+.0f} %) | "
                   f"{'yes' if growth < 0.10 else '**no**'} |")
    for tree, gaps, _, _ in gap_rows:
        if tree == "t2":
            out.append(f"| main-thread gap during a T2 backup < 50 ms | {max(gaps):.1f} ms (worst of {len(gaps)}) | "
                       f"{'yes' if max(gaps) < 50 else '**no**'} |")
    return "\n".join(out)


def main(argv):
    if len(argv) == 5 and argv[1] == "--round":
        results, name, r = argv[2], argv[3], int(argv[4])
        ours, peer, rss_ours, rss_peer = read_round(results, name, r)
        label = "warm-up" if r == 0 else f"round {r}"
        print(f"{name} {label}: ours {seconds(ours)} ({rss_ours / MIB:.1f} MiB), peer {seconds(peer)} "
              f"({rss_peer / MIB:.1f} MiB), ratio {ours / peer:.2f}")
        return 0
    if len(argv) == 2:
        print(summary(argv[1]))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
