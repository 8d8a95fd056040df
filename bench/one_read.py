#!/usr/bin/env python3
"""One card into two destinations: one job reading the card once, against
the previous release's one job per destination, side by side in one run.

Scenarios (--only): throttled (the card behind a FUSE reader held to
--rate-mbs, destinations on two file systems), warm (the card in the page
cache, same destinations), single (one destination, the card in the page
cache), memory (peak resident memory of one big file into two destinations),
reingest (a card of small files all already in the destination, against the
previous release and rsync -a, warm and, as root, cold).
Every variant must produce the same copies as the others before any figure
counts.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench as common  # noqa: E402  (the data sets and helpers of bench.py)


def run_all(argvs):
    for argv in argvs:
        subprocess.run(list(map(str, argv)), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def time_variants(variants, runs, prepare, check):
    """variants: {name: [argv, ...]} run one after the other; medians."""
    os.sync()
    times = {name: [] for name in variants}
    for round_number in range(runs):
        for name, argvs in variants.items():
            prepare()
            start = time.perf_counter()
            run_all(argvs)
            times[name].append(time.perf_counter() - start)
            if round_number == 0:
                check(name)
    return {name: statistics.median(values) for name, values in times.items()}, times


def peak_rss_mb(argv):
    """The peak resident memory of that one process (GNU time's figure)."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + list(map(str, argv)), check=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(result.stderr.strip().splitlines()[-1]) / 1024


def dest_floor(src, dest):
    """Writing every file of src to dest with a flush, then reading it back
    from the device: what the slowest destination costs at the least."""
    common.clean(dest)
    os.sync()
    start = time.perf_counter()
    subprocess.run([str(Path(__file__).resolve().parent / "dd_floor.sh"), str(src), str(dest)],
                   check=True)
    return time.perf_counter() - start


class Card:
    """The backing folder behind the FUSE reader at a set rate."""

    def __init__(self, program, backing, point, bytes_per_second):
        self.point = Path(point)
        self.point.mkdir(parents=True, exist_ok=True)
        self.process = subprocess.Popen([str(program), str(backing), str(point),
                                         str(bytes_per_second)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if str(self.point) in Path("/proc/mounts").read_text():
                return
            time.sleep(0.05)
        raise SystemExit("the throttled card did not mount")

    def close(self):
        subprocess.run(["umount", "-l", str(self.point)], check=False)
        self.process.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bench", required=True, help="this tree's tarnlow-bench")
    parser.add_argument("--base-bench", required=True, help="the previous release's tarnlow-bench")
    parser.add_argument("--card-program", required=True, help="tarnlow-bench-card")
    parser.add_argument("--scratch", default="/var/tmp/tarnlow-one-read")
    parser.add_argument("--second-fs", default="/dev/shm/tarnlow-one-read",
                        help="a folder on another file system, for the second destination")
    parser.add_argument("--card-mb", type=int, default=2048)
    parser.add_argument("--big-mb", type=int, default=1024)
    parser.add_argument("--rate-mbs", type=float, default=100.0, help="the card's rate, MB/s")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--card-files", type=int, default=10000)
    parser.add_argument("--quick-runs", type=int, default=9)
    parser.add_argument("--only", default="")
    args = parser.parse_args()

    new, old = Path(args.bench).resolve(), Path(args.base_bench).resolve()
    scratch, second = Path(args.scratch), Path(args.second_fs)
    common.clean(scratch, second)
    scratch.mkdir(parents=True)
    second.mkdir(parents=True)
    only = set(filter(None, args.only.split(",")))
    want = lambda key: not only or key in only  # noqa: E731
    rows = []
    disk, shm = scratch / "dest-disk", second / "dest-shm"
    work = scratch / "work"

    def prepare():
        common.clean(disk, shm, work)

    def same_as_card(card):
        expected = common.inventory(card)

        def check(name):
            for dest in (disk, shm):
                if dest.exists() and common.inventory(dest) != expected:
                    sys.exit(f"{name}: {dest} does not hold the card's files")
        return check

    src = scratch / "card"
    if want("throttled") or want("warm") or want("single"):
        common.make_media(src, args.card_mb)
        common.warm(src)
    gib = args.card_mb / 1024

    if want("throttled"):
        rate = args.rate_mbs * 1e6
        card = Card(args.card_program, src, scratch / "card-reader", rate)
        try:
            point = card.point
            med, _ = time_variants(
                {"one job": [[new, "copy-to", point, work, disk, shm]],
                 "job per destination": [[old, "copy", point, disk, work],
                                         [old, "copy", point, shm, work]]},
                args.runs, prepare, same_as_card(src))
            # What the reader really gives, its own overheads included: every
            # file read once with dd, 1 MiB at a time.
            start = time.perf_counter()
            for path in sorted(point.rglob("*")):
                if path.is_file():
                    subprocess.run(["dd", f"if={path}", "of=/dev/null", "bs=1M", "status=none"],
                                   check=True)
            one_read = time.perf_counter() - start
        finally:
            card.close()
        size = sum(p.stat().st_size for p in src.rglob("*") if p.is_file())
        card_floor = 2 * size / rate
        write_floor = dest_floor(src, disk)
        scenario = f"{gib:g} GiB card at {args.rate_mbs:g} MB/s, 2 destinations"
        rows.append((scenario, med["one job"], "one job per destination (previous release)",
                     med["job per destination"], "<= 0.55"))
        rows.append((scenario, med["one job"],
                     f"floor at the nominal rate (2 card reads {card_floor:.1f} s; disk write + "
                     f"read back {write_floor:.1f} s)", max(card_floor, write_floor), "<= 1.15"))
        rows.append((scenario, med["one job"],
                     f"floor at the reader's measured rate ({size / one_read / 1e6:.1f} MB/s: 2 "
                     f"reads with dd)", max(2 * one_read, write_floor), "<= 1.15"))

    if want("warm"):
        med, _ = time_variants(
            {"one job": [[new, "copy-to", src, work, disk, shm]],
             "job per destination": [[old, "copy", src, disk, work], [old, "copy", src, shm, work]]},
            args.runs, prepare, same_as_card(src))
        rows.append((f"{gib:g} GiB card in the page cache, 2 destinations", med["one job"],
                     "one job per destination (previous release)", med["job per destination"],
                     "<= 1.0"))

    if want("single"):
        med, _ = time_variants(
            {"this tree": [[new, "copy", src, disk, work]],
             "previous release": [[old, "copy", src, disk, work]]},
            args.runs, prepare, same_as_card(src))
        rows.append((f"{gib:g} GiB card in the page cache, 1 destination", med["this tree"],
                     "previous release", med["previous release"], "<= 1.03"))

    if want("reingest"):
        small, again, mirror = scratch / "small-card", scratch / "re-dest", scratch / "re-rsync"
        common.make_small_card(small, args.card_files)
        run_all([[new, "copy", small, again, work]])
        subprocess.run(["rsync", "-a", f"{small}/", str(mirror)], check=True)
        if common.inventory(again) != common.inventory(small):
            sys.exit("re-ingest: the first copies differ")
        modes = [("warm", False)] + ([("cold", True)] if os.geteuid() == 0 else [])
        for mode, cold in modes:
            med = common.time_alternating(
                {"this tree": [str(new), "copy", str(small), str(again), str(work)],
                 "previous release": [str(old), "copy", str(small), str(again), str(work)],
                 "rsync": ["rsync", "-a", f"{small}/", str(mirror)]},
                args.quick_runs, lambda name: None, cold)
            scenario = f"re-ingest {args.card_files} files, all duplicates, {mode}"
            rows.append((scenario, med["this tree"], "previous release", med["previous release"],
                         "within noise"))
            rows.append((scenario, med["this tree"], "rsync -a", med["rsync"], "<= 1.0"))
        common.clean(small, again, mirror)

    if want("memory"):
        big = scratch / "big-card"
        (big / "DCIM").mkdir(parents=True)
        with open(big / "DCIM" / "MVI_0001.MOV", "wb") as f:
            for _ in range(args.big_mb):
                f.write(os.urandom(1 << 20))
        for label, argv in (("this tree, one job", [new, "copy-to", big, work, disk, shm]),
                            ("previous release, per destination", [old, "copy", big, disk, work])):
            prepare()
            peak = peak_rss_mb(argv)
            print(f"peak memory, one {args.big_mb} MiB file, {label}: {peak:.1f} MiB")
        common.clean(big)

    print(f"\nmachine: {os.cpu_count()} cores; {time.strftime('%Y-%m-%d')}; runs: {args.runs}")
    print("| scenario | tarnlow | anchor | anchor time | ratio | target |")
    print("|---|---|---|---|---|---|")
    for scenario, ours, anchor, theirs, target in rows:
        print(f"| {scenario} | {ours:.3f} s | {anchor} | {theirs:.3f} s | {ours / theirs:.2f} | {target} |")
    common.clean(scratch, second)


if __name__ == "__main__":
    main()
