#!/usr/bin/env python3
"""`tarnlow-console verify FOLDER` on large and hostile ASC MHL histories.

1. A destination of small files (1-8 KB, in dated card folders) on a file
   system of its own (a loop-mounted ext4 image, or a tmpfs), its history
   written by Tarnlow's own writer as one generation and as many; verified
   warm and, on ext4, cold (page cache dropped before every run), beside
   reading and hashing the same files with `xxhsum -H2` (xxh128), and the
   ASC MHL reference tool's verify under a time cap.
2. Hostile histories, each made at run time: an entity expanded 20,000
   times, a manifest of millions of records, chains and records naming
   devices, FIFOs, links and paths outside the folder. Each run under a time
   and an address-space cap, so that a hang or a blow-up is reported.

Wall and CPU time and peak RSS come from the kernel's accounting of each
finished child (wait4); medians of alternating runs. Needs root (mounts,
drop_caches).
"""
import argparse
import hashlib
import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
REFERENCE = ROOT.parent / "shared" / "ascmhl"


# --- running one command, capped -------------------------------------------

class Run:
    def __init__(self, wall, user, system, rss_kb, code, capped, output):
        self.wall, self.user, self.system, self.rss_kb = wall, user, system, rss_kb
        self.code, self.capped, self.output = code, capped, output

    @property
    def cpu(self):
        return self.user + self.system

    def exit_text(self):
        if self.capped:
            return f"killed at the {self.capped} cap"
        if self.code < 0:
            return f"signal {-self.code}"
        return str(self.code)


def run_capped(argv, env, seconds, memory_mb, output, cwd=None):
    """Runs argv in a session of its own with its address space capped,
    killed with its children at the time cap. Its output goes to the file
    output (None: thrown away); its figures come from wait4."""
    def limit():
        os.setsid()
        if memory_mb:
            resource.setrlimit(resource.RLIMIT_AS, (memory_mb << 20, memory_mb << 20))

    killed = threading.Event()
    sink = open(output, "wb") if output else open(os.devnull, "wb")
    with sink:
        start = time.perf_counter()
        child = subprocess.Popen([str(a) for a in argv], stdin=subprocess.DEVNULL, stdout=sink,
                                 stderr=subprocess.STDOUT, env=env, cwd=cwd, preexec_fn=limit)

        def kill():
            killed.set()
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

        timer = threading.Timer(seconds, kill)
        timer.start()
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        timer.cancel()
        child.returncode = os.waitstatus_to_exitcode(status)
    # The address-space cap shows as a failed allocation, not as a kill.
    capped = "time" if killed.is_set() else None
    return Run(wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss, child.returncode, capped, output)


def first_lines(path, count=3, width=150):
    lines = []
    total = 0
    with open(path, "rb") as f:
        for raw in f:
            total += 1
            if len(lines) < count:
                text = raw.decode("utf-8", "replace").rstrip("\n")
                lines.append(text if len(text) <= width else text[:width] + "...")
    return lines, total


def drop_caches():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def sh(*args, **kw):
    return subprocess.run([str(a) for a in args], check=True, **kw)


# --- the destination's file system -------------------------------------------

class Volume:
    """The destination on a file system of its own: an ext4 image,
    loop-mounted, or a tmpfs (no cold runs: its files are the page cache)."""

    def __init__(self, scratch, kind, files):
        self.kind = kind
        self.point = scratch / "volume"
        self.point.mkdir(parents=True)
        # Room for the files (1-8 KB, a 4 KB block each at least), both
        # histories and the output; an inode for each file.
        mb = files * 12 // 1024 + 512
        if kind == "tmpfs":
            self.image = None
            sh("mount", "-t", "tmpfs", "-o", f"size={mb}m,nr_inodes={files * 2 + 10000}", "tmpfs", self.point)
        else:
            self.image = scratch / "volume.img"
            with open(self.image, "wb") as f:
                f.truncate(mb << 20)
            sh("mkfs.ext4", "-q", "-F", "-m", "0", "-N", files * 2 + 10000, self.image)
            sh("mount", "-o", "loop", self.image, self.point)

    def close(self):
        subprocess.run(["umount", str(self.point)], check=False)
        if self.image:
            self.image.unlink(missing_ok=True)


# --- hostile histories ---------------------------------------------------------

def c4_id(data):
    return c4_from_digest(hashlib.sha512(data).digest())


def c4_of_file(f):
    digest = hashlib.sha512()
    while chunk := f.read(1 << 20):
        digest.update(chunk)
    return c4_from_digest(digest.digest())


def c4_from_digest(digest):
    alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
    number = int.from_bytes(digest, "big")
    letters = ""
    while number:
        number, digit = divmod(number, 58)
        letters = alphabet[digit] + letters
    return "c4" + letters.rjust(88, "1")


GENERATION_HEAD = """<?xml version="1.0" encoding="UTF-8"?>
{doctype}<hashlist version="2.0" xmlns="urn:ASC:MHL:v2.0">
  <creatorinfo>
    <creationdate>2024-03-01T01:00:00+00:00</creationdate>
    <hostname>bench</hostname>
    <tool version="bench">hostile</tool>
  </creatorinfo>
  <processinfo>
    <process>transfer</process>
  </processinfo>
  <hashes>
"""


def hash_record(path, size=1024, digest="0" * 32):
    return (f'    <hash>\n      <path size="{size}" lastmodificationdate="2024-03-01T01:00:00+00:00">{path}</path>\n'
            f'      <xxh128 action="original" hashdate="2024-03-01T01:00:00+00:00">{digest}</xxh128>\n'
            "    </hash>\n")


def generation(records, doctype=""):
    return (GENERATION_HEAD.format(doctype=doctype) + "".join(records) + "  </hashes>\n</hashlist>\n").encode()


def chain(entries, doctype=""):
    """entries: (sequence number, generation's <path> text, C4 ID)."""
    text = f'<?xml version="1.0" encoding="UTF-8"?>\n{doctype}<ascmhldirectory xmlns="urn:ASC:MHL:DIRECTORY:v2.0">\n'
    for number, path, c4 in entries:
        text += f'  <hashlist sequencenr="{number}">\n    <path>{path}</path>\n    <c4>{c4}</c4>\n  </hashlist>\n'
    return (text + "</ascmhldirectory>\n").encode()


def add_to_chain(root, number, path, c4):
    """A generation named path, appended to the chain that Tarnlow wrote."""
    file = root / "ascmhl" / "ascmhl_chain.xml"
    text = file.read_text()
    entry = f'  <hashlist sequencenr="{number}">\n    <path>{path}</path>\n    <c4>{c4}</c4>\n  </hashlist>\n'
    file.write_text(text.replace("</ascmhldirectory>", entry + "</ascmhldirectory>"))


def make_hostile(scratch, maker, records):
    """(name, what it is, root) of each hostile case."""
    cases = []
    base = scratch / "hostile"
    entity = "x" * 100_000
    doctype = f'<!DOCTYPE hashlist [\n<!ENTITY e "{entity}">\n]>\n'
    refs = "&e;" * 20_000

    def fresh(name):
        root = base / name
        (root / "ascmhl").mkdir(parents=True)
        return root

    # An entity of 100 KB referenced 20,000 times: 2 GB once expanded.
    root = fresh("entity-generation")
    text = generation([hash_record(refs)], doctype)
    name = "0001_entity_2024-03-01_010000Z.mhl"
    (root / "ascmhl" / name).write_bytes(text)
    (root / "ascmhl" / "ascmhl_chain.xml").write_bytes(chain([(1, name, c4_id(text))]))
    cases.append(("entity-generation", f"a generation ({len(text) // 1024} KB) whose `<path>` holds a 100 KB entity "
                  "20,000 times", root))

    root = fresh("entity-chain")
    text = chain([(1, refs, "c4" + "1" * 88)], doctype.replace("hashlist", "ascmhldirectory"))
    (root / "ascmhl" / "ascmhl_chain.xml").write_bytes(text)
    cases.append(("entity-chain", f"the chain ({len(text) // 1024} KB), its `<path>` the same entity 20,000 times", root))

    # Millions of records of files that are not there: all MISSING.
    root = base / "huge-manifest"
    root.mkdir(parents=True)
    sh(maker, "manifest", root, records, stdout=subprocess.DEVNULL)
    size = sum(f.stat().st_size for f in (root / "ascmhl").glob("*.mhl"))
    cases.append(("huge-manifest", f"one generation of {records:,} records ({size / 1e6:.0f} MB), no file there",
                  root))

    # The same count in the schema's shortest form (no dates): 3.3 M
    # records come to about half a gigabyte.
    root = fresh("huge-manifest-short")
    name = "0001_short_2024-03-01_010000Z.mhl"
    with open(root / "ascmhl" / name, "wb") as f:
        f.write(GENERATION_HEAD.format(doctype="").encode())
        for start in range(0, records, 100_000):
            f.write("".join(
                f'    <hash>\n      <path size="{1024 + i % 7168}">2024-03-{1 + i % 20:02}/A{i % 1000:03}/IMG_{i:07}.JPG'
                f'</path>\n      <xxh128 action="original">{i:016x}{i ^ 0xffffffffffffffff:016x}</xxh128>\n'
                "    </hash>\n" for i in range(start, min(records, start + 100_000))).encode())
        f.write(b"  </hashes>\n</hashlist>\n")
    with open(root / "ascmhl" / name, "rb") as f:
        digest = c4_of_file(f)
    (root / "ascmhl" / "ascmhl_chain.xml").write_bytes(chain([(1, name, digest)]))
    size = (root / "ascmhl" / name).stat().st_size
    cases.append(("huge-manifest-short", f"the same, {records:,} records without dates ({size / 1e6:.0f} MB)", root))

    # A chain of one sound generation (three files) and a second one whose
    # <path> leads somewhere no generation may be.
    def sound(name):
        root = base / name
        root.mkdir(parents=True)
        sh(maker, "files", root, 3)
        sh(maker, "history", root, 1, stdout=subprocess.DEVNULL)
        return root

    root = sound("chain-dev-zero")
    add_to_chain(root, 2, "/dev/zero", "c4" + "1" * 88)
    cases.append(("chain-dev-zero", "the chain's second `<path>` is /dev/zero", root))

    root = sound("chain-fifo")
    os.mkfifo(root / "ascmhl" / "0002_fifo_2024-03-02_010000Z.mhl")
    add_to_chain(root, 2, "0002_fifo_2024-03-02_010000Z.mhl", "c4" + "1" * 88)
    cases.append(("chain-fifo", "the chain's second `<path>` is a FIFO in ascmhl/ (no writer)", root))

    root = sound("chain-link-zero")
    os.symlink("/dev/zero", root / "ascmhl" / "0002_link_2024-03-02_010000Z.mhl")
    add_to_chain(root, 2, "0002_link_2024-03-02_010000Z.mhl", "c4" + "1" * 88)
    cases.append(("chain-link-zero", "the chain's second `<path>` is a link in ascmhl/ to /dev/zero", root))

    root = sound("chain-parent")
    add_to_chain(root, 2, "../../etc/passwd", "c4" + "1" * 88)
    cases.append(("chain-parent", "the chain's second `<path>` is ../../etc/passwd", root))

    # Records naming a device, a path outside, a FIFO and a link to a device
    # in the folder: none is a file of the folder to read.
    root = sound("records")
    os.mkfifo(root / "fifo")
    os.symlink("/dev/zero", root / "zero")
    text = generation([hash_record(p) for p in ("/dev/zero", "../../etc/passwd", "fifo", "zero")])
    name = "0002_records_2024-03-02_010000Z.mhl"
    (root / "ascmhl" / name).write_bytes(text)
    add_to_chain(root, 2, name, c4_id(text))
    cases.append(("records", "a generation recording /dev/zero, ../../etc/passwd, a FIFO and a link to /dev/zero "
                  "(both in the folder)", root))
    return cases


# --- the table ----------------------------------------------------------------

def mib(kb):
    return f"{kb / 1024:.1f} MiB"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--console", required=True, help="the tarnlow-console to time")
    parser.add_argument("--maker", required=True, help="the tarnlow-verify-bench program")
    parser.add_argument("--scratch", default="/var/tmp/tarnlow-verify-bench")
    parser.add_argument("--files", type=int, default=100_000, help="files in the destination (10000 for a quick run)")
    parser.add_argument("--generations", type=int, default=20, help="generations of the spread history")
    parser.add_argument("--fs", choices=("ext4", "tmpfs"), default="ext4",
                        help="the destination's file system (tmpfs: warm only)")
    parser.add_argument("--runs", type=int, default=3, help="counted runs per command and cache state")
    parser.add_argument("--cap-seconds", type=float, default=120, help="time cap of each run")
    parser.add_argument("--cap-memory-mb", type=int, default=4096, help="address-space cap of each run")
    parser.add_argument("--reference-cap", type=float, default=300, help="time cap of the reference tool's verify")
    parser.add_argument("--hostile-records", type=int, default=3_300_000, help="records in the huge manifest")
    parser.add_argument("--only", default="", help="comma-separated: history, hostile")
    args = parser.parse_args()

    if os.geteuid() != 0:
        sys.exit("verify_bench: needs root (the destination is mounted; the cold runs drop the page cache)")
    console = Path(args.console).resolve()
    maker = Path(args.maker).resolve()
    scratch = Path(args.scratch)
    if scratch.exists():
        subprocess.run(["umount", str(scratch / "volume")], check=False, stderr=subprocess.DEVNULL)
        shutil.rmtree(scratch)
    scratch.mkdir(parents=True)
    only = set(filter(None, args.only.split(",")))
    # No offload record, settings or logs of the user's: a home of its own.
    home = scratch / "home"
    home.mkdir()
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), "LANG": "C.UTF-8",
           "XDG_DATA_HOME": str(home / "data"), "XDG_CONFIG_HOME": str(home / "config"),
           "XDG_STATE_HOME": str(home / "state"), "XDG_CACHE_HOME": str(home / "cache")}
    # The reference tool asks the network for a newer release at start: a
    # proxy on loopback that refuses at once keeps that off the network and
    # out of the times.
    reference_env = dict(env, PYTHONPATH=str(REFERENCE), HTTPS_PROXY="http://127.0.0.1:9",
                         HTTP_PROXY="http://127.0.0.1:9")
    reference = ["/usr/bin/python3", "-m", "ascmhl.cli.ascmhl_debug", "verify"]
    out = scratch / "out"
    out.mkdir()
    started = time.perf_counter()
    rows = []
    hostile_rows = []

    def say(text):
        print(f"  {text}  ({time.perf_counter() - started:.0f} s into the run)", flush=True)

    if not only or "history" in only:
        volume = Volume(scratch, args.fs, args.files)
        try:
            dest = volume.point / "dest"
            dest.mkdir()
            sh(maker, "files", dest, args.files)
            # Both histories of the same files, the one not in use kept beside
            # the destination on its file system (a rename puts it in place).
            histories = {}
            for count in (1, args.generations):
                sh(maker, "history", dest, count, stdout=subprocess.DEVNULL)
                histories[count] = volume.point / f"history-{count}"
                (dest / "ascmhl").rename(histories[count])
            say(f"made {args.files} files and their histories on {args.fs}")
            hashing = ["sh", "-c", 'cd "$1" && find . -path ./ascmhl -prune -o -type f -print0 | '
                       'xargs -0 xxhsum -H2 >"$2"', "sh", dest]
            modes = [("warm", False)] + ([("cold", True)] if args.fs == "ext4" else [])
            reference_done = {}
            for count, history in histories.items():
                history.rename(dest / "ascmhl")
                label = f"{args.files:,} files, {count} generation{'s' if count > 1 else ''}"
                # What every figure is made from is checked first: every file
                # matched, every file hashed.
                check = run_capped([console, "verify", dest], env, args.cap_seconds, args.cap_memory_mb,
                                   out / "check.txt")
                lines, _ = first_lines(out / "check.txt", 5)
                if check.code != 0 or not any(f"{args.files} of {args.files} files match" in l for l in lines):
                    sys.exit(f"verify_bench: {label}: tarnlow-console verify did not match every file "
                             f"(exit {check.exit_text()}): {lines}")
                check = run_capped(hashing + [out / "hashes.txt"], env, args.cap_seconds, 0, None)
                _, hashed = first_lines(out / "hashes.txt")
                if check.code != 0 or hashed != args.files:
                    sys.exit(f"verify_bench: {label}: xxhsum hashed {hashed} files, not {args.files}")
                commands = {"tarnlow": ([console, "verify", dest], env, args.cap_memory_mb),
                            "xxhsum": (hashing + ["/dev/null"], env, 0)}
                for mode, cold in modes:
                    runs = {name: [] for name in commands}
                    for _ in range(args.runs):
                        for name, (argv, run_env, memory) in commands.items():
                            if cold:
                                drop_caches()
                            runs[name].append(run_capped(argv, run_env, args.cap_seconds, memory, None))
                    for name, done in runs.items():
                        rows.append((label, mode, name, done))
                        say(f"{label} [{mode}] {name}: {statistics.median(r.wall for r in done):.3f} s, "
                            f"exit {','.join(r.exit_text() for r in done)}")
                    # The reference tool once per history and cache state: it
                    # compares each file with the records one by one.
                    if reference_done.get(count) == "time":
                        rows.append((label, mode, "reference", None))
                        continue
                    if cold:
                        drop_caches()
                    ref = run_capped(reference + [dest], reference_env, args.reference_cap, 0,
                                     out / f"reference-{count}-{mode}.txt")
                    reference_done[count] = ref.capped
                    rows.append((label, mode, "reference", [ref]))
                    say(f"{label} [{mode}] reference: {ref.wall:.1f} s, exit {ref.exit_text()}")
                    if ref.code != 0 and not ref.capped:
                        say("reference: " + " / ".join(first_lines(ref.output)[0]))
                (dest / "ascmhl").rename(history)
        finally:
            volume.close()

    if not only or "hostile" in only:
        for name, what, root in make_hostile(scratch, maker, args.hostile_records):
            # Just made: warm, in the page cache.
            output = out / f"hostile-{name}.txt"
            run = run_capped([console, "verify", root], env, args.cap_seconds, args.cap_memory_mb, output)
            lines, total = first_lines(output)
            hostile_rows.append((name, what, run, lines, total))
            say(f"hostile {name}: {run.wall:.3f} s, {mib(run.rss_kb)}, exit {run.exit_text()}")
        shutil.rmtree(scratch / "hostile", ignore_errors=True)

    print()
    print(f"tarnlow-console: {console}")
    if rows:
        print(f"Destination on {args.fs}; medians of {args.runs} alternating runs "
              "(the reference tool: one run, capped at {:g} s).".format(args.reference_cap))
        print()
        print("| history | cache | command | wall | CPU (user + sys) | peak RSS | exit |")
        print("|---|---|---|---|---|---|---|")
        names = {"tarnlow": "tarnlow-console verify", "xxhsum": "find + xargs xxhsum -H2",
                 "reference": "reference tool's verify"}
        for label, mode, name, done in rows:
            if done is None:
                print(f"| {label} | {mode} | {names[name]} | not run (capped warm) | - | - | - |")
                continue
            wall = statistics.median(r.wall for r in done)
            cpu = statistics.median(r.cpu for r in done)
            rss = statistics.median(r.rss_kb for r in done)
            capped = any(r.capped for r in done)
            wall_text = f"> {args.reference_cap:g} s" if capped and name == "reference" else f"{wall:.3f} s"
            print(f"| {label} | {mode} | {names[name]} | {wall_text} | {cpu:.3f} s | {mib(rss)} | "
                  f"{','.join(sorted({r.exit_text() for r in done}))} |")
    if hostile_rows:
        print()
        print(f"Hostile histories: one run each (warm: just made), capped at {args.cap_seconds:g} s and "
              f"{args.cap_memory_mb} MiB of address space.")
        print()
        print("| case | what | wall | CPU | peak RSS | exit | lines out | first lines |")
        print("|---|---|---|---|---|---|---|---|")
        for name, what, run, lines, total in hostile_rows:
            shown = " / ".join(f"`{l.replace('|', '/')}`" for l in lines)
            print(f"| {name} | {what} | {run.wall:.3f} s | {run.cpu:.3f} s | {mib(run.rss_kb)} | "
                  f"{run.exit_text()} | {total:,} | {shown} |")
    print(f"\nWhole run: {time.perf_counter() - started:.0f} s")


if __name__ == "__main__":
    main()
