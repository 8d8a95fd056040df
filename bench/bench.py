#!/usr/bin/env python3
"""Tarnlow's engine against the tools a user would pick instead.

Makes the data sets in a scratch folder, checks that Tarnlow and every anchor
produce the same copies, then times them side by side, alternating the
commands run by run, warm (files in the page cache) and, as root, cold (caches
dropped before each run). Prints one table: scenario, medians, ratio.
"""
import argparse
import hashlib
import json
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def sh(*args, **kw):
    return subprocess.run(list(map(str, args)), check=True, **kw)


def drop_caches():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def warm(folder):
    for path in Path(folder).rglob("*"):
        if path.is_file():
            with open(path, "rb") as f:
                while f.read(1 << 20):
                    pass


def clean(*folders):
    for folder in folders:
        shutil.rmtree(folder, ignore_errors=True)


def inventory(folder):
    """(name, size, mtime_ns, sha256) of every file, sorted: layouts differ."""
    rows = []
    for path in Path(folder).rglob("*"):
        # Reports and manifests are Tarnlow's own, not copies.
        if not path.is_file() or path.suffix == ".pdf" or path.parent.name == "ascmhl":
            continue
        digest = hashlib.sha256()
        with open(path, "rb") as f:
            while chunk := f.read(1 << 20):
                digest.update(chunk)
        st = path.stat()
        rows.append((path.name, st.st_size, st.st_mtime_ns, digest.hexdigest()))
    return sorted(rows)


# --- data sets --------------------------------------------------------------

def make_media(folder, total_mb, seed=1):
    """Photo and video files of 5-40 MB, random bytes, spread over ten days."""
    rng = random.Random(seed)
    folder = Path(folder) / "DCIM" / "100BENCH"
    folder.mkdir(parents=True)
    left = total_mb << 20
    n = 0
    base = 1_709_640_000
    while left > 0:
        size = min(left, rng.randint(5 << 20, 40 << 20))
        ext = rng.choice([".JPG", ".CR3", ".MOV", ".MP4", ".ARW"])
        path = folder / f"IMG_{n:04d}{ext}"
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        t = base + rng.randint(0, 10 * 86400)
        os.utime(path, ns=(t * 10**9, t * 10**9 + rng.randint(0, 999_999_999)))
        left -= size
        n += 1
    return n


def make_small_card(folder, count, seed=2):
    rng = random.Random(seed)
    for i in range(count):
        sub = Path(folder) / "DCIM" / f"{100 + i // 1000}BENCH"
        sub.mkdir(parents=True, exist_ok=True)
        path = sub / f"IMG_{i:05d}.JPG"
        path.write_bytes(os.urandom(rng.randint(2048, 8192)))
        t = 1_709_640_000 + rng.randint(0, 30 * 86400)
        os.utime(path, ns=(t * 10**9, t * 10**9))


def make_tree(folder, files, folders):
    per = max(1, files // folders)
    made = 0
    for d in range(folders):
        sub = Path(folder) / f"{2000 + d // 100}" / f"{d % 12 + 1}.{d % 28 + 1}.{2000 + d // 100} set{d}"
        sub.mkdir(parents=True, exist_ok=True)
        for i in range(per if d < folders - 1 else files - made):
            (sub / f"IMG_{made:06d}.JPG").write_bytes(b"x" * (made % 97))
            made += 1


def make_gps_set(folder, count, media):
    sources = sorted((media / "jpeg" / "gps").glob("*")) + sorted((media / "jpeg" / "nogps").glob("*"))
    Path(folder).mkdir(parents=True)
    for i in range(count):
        src = sources[i % len(sources)]
        shutil.copyfile(src, Path(folder) / f"{i:05d}_{src.name}")


class CardVolume:
    """A card of its own: an ext4 image, loop-mounted (root only), so that
    the card and the destinations lie on different file systems, as real
    cards do, and the card has a volume identity (its UUID)."""

    def __init__(self, scratch, mb):
        self.image = Path(scratch) / "card.img"
        self.point = Path(scratch) / "card-volume"
        with open(self.image, "wb") as f:
            f.truncate(mb << 20)
        sh("mkfs.ext4", "-q", "-F", "-m", "0", self.image)
        self.point.mkdir(parents=True)
        sh("mount", "-o", "loop", self.image, self.point)

    def close(self):
        subprocess.run(["umount", str(self.point)], check=False)
        shutil.rmtree(self.point, ignore_errors=True)
        self.image.unlink(missing_ok=True)


# --- timing -----------------------------------------------------------------

def time_alternating(commands, runs, prepare, cold, check=None):
    """commands: {name: argv}. Runs them in turn, run after run; medians.

    check(), when given, looks at what the first round produced and exits
    when it is wrong, before any figure is made from the times."""
    os.sync()  # no write-back of freshly made data sets during the timing
    times = {name: [] for name in commands}
    for round_number in range(runs):
        for name, argv in commands.items():
            prepare(name)
            if cold:
                drop_caches()
            start = time.perf_counter()
            subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            times[name].append(time.perf_counter() - start)
        if round_number == 0 and check:
            check()
    return {name: statistics.median(values) for name, values in times.items()}


def peak_rss_mb(argv):
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    return max(before, after) / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bench", required=True, help="the tarnlow-bench program")
    parser.add_argument("--scratch", default="/var/tmp/tarnlow-bench")
    parser.add_argument("--ingest-mb", type=int, default=2048)
    parser.add_argument("--card-files", type=int, default=10000)
    parser.add_argument("--index-files", type=int, default=200000)
    parser.add_argument("--index-folders", type=int, default=2000)
    parser.add_argument("--gps-files", type=int, default=2000)
    parser.add_argument("--hash-mb", type=int, default=1024)
    parser.add_argument("--big-mb", type=int, default=4096)
    parser.add_argument("--runs", type=int, default=3, help="runs per command of the long scenarios")
    parser.add_argument("--quick-runs", type=int, default=4,
                        help="runs per command of the scenarios under a few seconds, whose cold "
                             "times vary most from run to run")
    parser.add_argument("--only", default="", help="comma-separated scenario keys")
    parser.add_argument("--previous", help="the tarnlow-bench program of the previous release: the "
                                           "'release' scenario times it side by side with --bench")
    args = parser.parse_args()

    bench = Path(args.bench).resolve()
    scratch = Path(args.scratch)
    clean(scratch)
    scratch.mkdir(parents=True)
    media = ROOT.parent / "shared" / "fixtures" / "media"
    modes = [("warm", False)] + ([("cold", True)] if os.geteuid() == 0 else [])
    only = set(filter(None, args.only.split(",")))
    rows = []

    def want(key):
        return not only or key in only

    started = time.perf_counter()

    def add(scenario, mode, ours, anchor_name, theirs, target):
        ratio = ours / theirs if theirs else float("nan")
        rows.append((scenario, mode, ours, anchor_name, theirs, ratio, target))
        print(f"  {scenario} [{mode}] tarnlow {ours:.3f}s  {anchor_name} {theirs:.3f}s  ratio {ratio:.2f}"
              f"  ({time.perf_counter() - started:.0f} s into the run)", flush=True)

    # What every process-level figure below includes: starting the driver,
    # which loads the engine's libraries (from disk, when cold).
    if want("startup"):
        # An empty regular file: the engine refuses to read devices.
        empty = scratch / "empty"
        empty.parent.mkdir(parents=True, exist_ok=True)
        empty.write_bytes(b"")
        for mode, cold in modes:
            med = time_alternating({"tarnlow": [str(bench), "hash", str(empty)],
                                    "openssl": ["openssl", "dgst", "-sha256", str(empty)]},
                                   args.quick_runs, lambda name: None, cold)
            add("start-up only (hash of an empty file)", mode, med["tarnlow"], "openssl dgst -sha256", med["openssl"], "info")

    # Fresh ingest against rsync, cp + sync + sha256sum, and the I/O floor.
    if want("ingest"):
        src = scratch / "ingest-src"
        make_media(src, args.ingest_mb)
        dests = {k: scratch / f"ingest-{k}" for k in ("tarnlow", "watched", "mhl", "plain", "rsync", "cp", "dd")}
        commands = {
            "tarnlow": [bench, "copy", src, dests["tarnlow"], scratch / "state"],
            # The same job with its progress taken as the window takes it.
            "watched": [bench, "copy-watched", src, dests["watched"], scratch / "state"],
            # With ASC MHL manifests; and as it was before the offload record.
            "mhl": [bench, "copy-mhl", src, dests["mhl"], scratch / "state"],
            "plain": [bench, "copy-plain", src, dests["plain"], scratch / "state"],
            "rsync": ["rsync", "-a", "--fsync", f"{src}/", dests["rsync"]],
            "cp": ["sh", "-c", 'cp -rp "$1" "$2" && sync && find "$1" "$2" -type f -exec sha256sum {} + >/dev/null',
                   "sh", src, dests["cp"]],
            "dd": [ROOT / "bench" / "dd_floor.sh", src, dests["dd"]],
        }
        expected = inventory(src)

        def same_copies():
            # Checked on the copies of the first run of each command (an
            # untimed pass before it would add a minute to the suite); dd
            # keeps no times: its bytes are the floor only.
            for name in ("tarnlow", "watched", "mhl", "plain", "rsync", "cp"):
                if inventory(dests[name]) != expected:
                    sys.exit(f"ingest: {name} did not produce the same copies")

        for mode, cold in modes:
            def prepare(name):
                clean(dests[name], scratch / "state")
                if not cold:
                    warm(src)
            med = time_alternating({k: list(map(str, v)) for k, v in commands.items()}, args.runs, prepare, cold,
                                   check=same_copies if not cold else None)
            gib = args.ingest_mb / 1024
            add(f"fresh ingest {gib:g} GiB, verified", mode, med["tarnlow"], "rsync -a --fsync", med["rsync"], "<= 1.25")
            add(f"fresh ingest {gib:g} GiB, verified", mode, med["tarnlow"], "cp -p + sync + sha256sum", med["cp"], "<= 0.4")
            add(f"fresh ingest {gib:g} GiB, verified", mode, med["tarnlow"], "dd conv=fsync + read back", med["dd"], "<= 1.3")
            add(f"fresh ingest {gib:g} GiB, progress shown", mode, med["watched"], "the same, no progress", med["tarnlow"], "<= 1.01")
            add(f"fresh ingest {gib:g} GiB, offload record kept", mode, med["tarnlow"], "the same, no record (as before)", med["plain"], "<= 1.03")
            add(f"fresh ingest {gib:g} GiB, record and ASC MHL", mode, med["mhl"], "the same, no record (as before)", med["plain"], "<= 1.03")
        clean(src, *dests.values())

    if want("hash"):
        big = scratch / "hash.bin"
        with open(big, "wb") as f:
            for _ in range(args.hash_mb):
                f.write(os.urandom(1 << 20))
        ours = subprocess.run([str(bench), "hash", str(big)], check=True, capture_output=True, text=True).stdout.split()[0]
        theirs = subprocess.run(["openssl", "dgst", "-sha256", "-r", str(big)], check=True, capture_output=True, text=True).stdout.split()[0]
        if ours != theirs:
            sys.exit("hash: digests differ")
        for mode, cold in modes:
            med = time_alternating({"tarnlow": [str(bench), "hash", str(big)],
                                    "openssl": ["openssl", "dgst", "-sha256", str(big)]},
                                   args.quick_runs, lambda name: None, cold)
            add(f"get_full_hash {args.hash_mb} MiB", mode, med["tarnlow"], "openssl dgst -sha256", med["openssl"], "<= 1.1")
        big.unlink()

    if want("reingest"):
        # A card of its own (root): only a card with a volume identity is
        # vouched for by the record; a folder's files are read every time.
        volume = CardVolume(scratch, 512) if os.geteuid() == 0 else None
        card = volume.point if volume else scratch / "card"
        make_small_card(card, args.card_files)
        ours_dest, rsync_dest = scratch / "re-tarnlow", scratch / "re-rsync"
        sh(bench, "copy", card, ours_dest, scratch / "state", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sh("rsync", "-a", f"{card}/", rsync_dest)
        if inventory(ours_dest) != inventory(card) or inventory(rsync_dest) != inventory(card):
            sys.exit("re-ingest: the first copies differ")
        # The first copy put every file on record: each run below finds them
        # all vouched for. "plain" is the job as it was before the record.
        for mode, cold in modes:
            med = time_alternating({"tarnlow": [str(bench), "copy", str(card), str(ours_dest), str(scratch / "state")],
                                    "watched": [str(bench), "copy-watched", str(card), str(ours_dest), str(scratch / "state")],
                                    "plain": [str(bench), "copy-plain", str(card), str(ours_dest), str(scratch / "state")],
                                    "rsync": ["rsync", "-a", f"{card}/", str(rsync_dest)]},
                                   args.quick_runs, lambda name: None, cold)
            add(f"re-ingest {args.card_files} files, all duplicates", mode, med["tarnlow"], "rsync -a", med["rsync"], "<= 1.0")
            add(f"re-ingest {args.card_files} files, progress shown", mode, med["watched"], "the same, no progress", med["tarnlow"], "<= 1.01")
            add(f"re-ingest {args.card_files} files, all on record", mode, med["tarnlow"], "the same, no record (as before)", med["plain"], "<= 1.0")
        clean(ours_dest, rsync_dest)
        if volume:
            volume.close()
        else:
            clean(card)

    # Against the previous release, the card on a file system of its own.
    if want("release") and args.previous and os.geteuid() == 0:
        previous = Path(args.previous).resolve()
        volume = CardVolume(scratch, args.ingest_mb + 512)
        try:
            src = volume.point / "ingest"
            make_media(src, args.ingest_mb)
            dests = {k: scratch / f"rel-{k}" for k in ("now", "before")}
            states = {k: scratch / f"rel-state-{k}" for k in ("now", "before")}
            commands = {"now": [bench, "copy", src, dests["now"], states["now"]],
                        "before": [previous, "copy", src, dests["before"], states["before"]]}
            for mode, cold in modes:
                def prepare(name):
                    clean(dests[name], states[name])
                    if not cold:
                        warm(src)
                med = time_alternating({k: list(map(str, v)) for k, v in commands.items()}, args.runs,
                                       prepare, cold)
                gib = args.ingest_mb / 1024
                add(f"fresh ingest {gib:g} GiB, card on its own volume", mode, med["now"],
                    "the previous release", med["before"], "<= 1.03")
            clean(src, *dests.values(), *states.values())

            # The card is the volume itself, as a mounted card is.
            card = volume.point
            make_small_card(card, args.card_files)
            for name, program in (("now", bench), ("before", previous)):
                sh(program, "copy", card, dests[name], states[name], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
            plain = [str(bench), "copy-plain", str(card), str(dests["now"]), str(scratch / "rel-plain")]
            for mode, cold in modes:
                med = time_alternating({"now": [str(bench), "copy", str(card), str(dests["now"]), str(states["now"])],
                                        "before": [str(previous), "copy", str(card), str(dests["before"]),
                                                   str(states["before"])],
                                        "plain": plain},
                                       args.quick_runs, lambda name: None, cold)
                add(f"re-insert {args.card_files} files on record, card on its own volume", mode, med["now"],
                    "the previous release", med["before"], "<= 1.03")
                add(f"re-insert {args.card_files} files on record, card on its own volume", mode, med["now"],
                    "the job without a record", med["plain"], "<= 1.05")
            clean(card / "DCIM", *dests.values(), *states.values(), scratch / "rel-plain")
        finally:
            volume.close()

    if want("index"):
        tree = scratch / "tree"
        make_tree(tree, args.index_files, args.index_folders)
        count = int(subprocess.run([str(bench), "index", str(tree)], check=True, capture_output=True, text=True).stdout)
        if count != args.index_files:
            sys.exit(f"index: found {count} of {args.index_files} files")
        for mode, cold in modes:
            med = time_alternating({"tarnlow": [str(bench), "index", str(tree)],
                                    "find": ["find", str(tree), "-type", "f", "-printf", "%s %T@ %p\\n"]},
                                   args.quick_runs, lambda name: None, cold)
            add(f"index {args.index_files} files in {args.index_folders} folders", mode, med["tarnlow"], "find -printf", med["find"], "<= 1.0")
        clean(tree)

    if want("gps") and media.is_dir():
        photos = scratch / "gps"
        make_gps_set(photos, args.gps_files, media)
        ours = subprocess.run([str(bench), "gps", str(photos)], check=True, capture_output=True, text=True).stdout
        ours_set = {line.split()[0] for line in ours.splitlines()}
        tool = json.loads(subprocess.run(["exiftool", "-j", "-n", "-fast2", "-GPSLatitude", "-GPSLongitude", "-r", str(photos)],
                                         capture_output=True, text=True).stdout or "[]")
        tool_set = {e["SourceFile"] for e in tool if "GPSLatitude" in e and "GPSLongitude" in e}
        if ours_set - tool_set:
            sys.exit("gps: Tarnlow found coordinates exiftool does not see")
        files = sorted(str(p) for p in photos.iterdir())
        for mode, cold in modes:
            med = time_alternating({
                "tarnlow": [str(bench), "gps", str(photos)],
                "exiftool": ["exiftool", "-n", "-fast2", "-GPSLatitude", "-GPSLongitude", "-r", str(photos)],
                "exiv2": ["sh", "-c", 'exiv2 -q -g Exif.GPSInfo.GPSLatitude -g Exif.GPSInfo.GPSLongitude -Pv "$@" >/dev/null; true',
                          "sh", *files],
            }, args.runs, lambda name: None, cold)
            add(f"GPS of {args.gps_files} JPEGs", mode, med["tarnlow"], "exiftool -fast2", med["exiftool"], "<= 0.05")
            add(f"GPS of {args.gps_files} JPEGs", mode, med["tarnlow"], "exiv2 CLI", med["exiv2"], "<= 1.0")
        clean(photos)

    memory = []
    if want("memory"):
        for mb in (args.big_mb, 2 * args.big_mb):
            src = scratch / f"big-{mb}"
            (src / "DCIM").mkdir(parents=True)
            with open(src / "DCIM" / "CLIP.MXF", "wb") as f:
                f.truncate(mb << 20)  # sparse: cheap to make, every byte still copied and hashed
            code = ("import resource,subprocess,sys;subprocess.run(sys.argv[1:],check=True,stdout=subprocess.DEVNULL,"
                    "stderr=subprocess.DEVNULL);print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
            out = subprocess.run([sys.executable, "-c", code, str(bench), "copy", str(src), str(scratch / "big-dest"),
                                  str(scratch / "state")], check=True, capture_output=True, text=True).stdout
            memory.append((mb, int(out) / 1024))
            clean(src, scratch / "big-dest", scratch / "state")

    print(f"\ntotal {time.perf_counter() - started:.0f} s")
    print(f"machine: {os.cpu_count()} cores; {time.strftime('%Y-%m-%d')}; runs per command: {args.runs} (ingest, GPS), {args.quick_runs} (the others)")
    print("| scenario | cache | Tarnlow median | anchor | anchor median | ratio | target |")
    print("|---|---|---|---|---|---|---|")
    for scenario, mode, ours, anchor, theirs, ratio, target in rows:
        if target == "info":
            verdict = "for reference"
        else:
            verdict = target + (" (met)" if ratio <= float(target.split()[-1]) else " (MISSED)")
        print(f"| {scenario} | {mode} | {ours:.3f} s | {anchor} | {theirs:.3f} s | {ratio:.2f} | {verdict} |")
    for mb, peak in memory:
        print(f"| peak memory ingesting one {mb / 1024:g} GiB file | - | {peak:.1f} MiB | - | - | - | <= 64 MiB, flat |")
    clean(scratch)


if __name__ == "__main__":
    main()
