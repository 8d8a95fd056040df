#!/usr/bin/env python3
"""The window's benchmarks, on a virtual display of their own (Xvfb):

  start-up   start to first painted frame of tarnlow against a bare Qt
             Widgets program with one empty main window (same build flags),
             runs alternating, medians and their ratio;
  flood      the Activity Log while engine threads log 2,000 lines a second
             for 10 s (tarnlow-window-flood): longest event-loop stall,
             log-to-screen latency, memory before, after and at peak; then
             the same while a 1 GiB card is copied into the progress panel;
  idle       tarnlow monitoring with no card: CPU over 30 s (share of one
             core) and peak memory.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def start_display():
    read, write = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", "1440x900x24", "-nolisten", "tcp"],
        pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(read)
    return server, ":" + number.decode().strip()


def install(program, folder, settings):
    """tarnlow reads settings.json beside itself: a copy of its own."""
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, os.path.basename(program))
    shutil.copy2(program, target)
    with open(os.path.join(folder, "settings.json"), "w") as f:
        json.dump(settings, f)
    return target


def first_frame_ms(argv, env, cwd):
    began = time.monotonic_ns()
    out = subprocess.run(argv, env=dict(env, TARNLOW_FIRST_FRAME_PROBE="1"), cwd=cwd,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60, check=True).stdout
    for line in out.decode().splitlines():
        if line.startswith("first-frame-ns "):
            return (int(line.split()[1]) - began) / 1e6
    raise SystemExit(f"{argv[0]} reported no first frame")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def status_mib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1]) / 1024
    return -1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the release build folder")
    parser.add_argument("--runs", type=int, default=15, help="start-up runs of each program")
    parser.add_argument("--idle-seconds", type=int, default=30)
    parser.add_argument("--only", default="", help="comma-separated: startup,flood,idle")
    args = parser.parse_args()
    only = set(filter(None, args.only.split(",")))
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    tarnlow = os.path.join(args.build, "src/app/tarnlow")
    bare = os.path.join(args.build, "bench/tarnlow-bare-window")
    flood = os.path.join(args.build, "bench/tarnlow-window-flood")

    server, display = start_display()
    runtime = tempfile.mkdtemp(prefix="tarnlow-xdg-")
    env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime)
    env.pop("QT_QPA_PLATFORM", None)
    scratch = tempfile.mkdtemp(prefix="tarnlow-window-bench-")
    results = {}
    try:
        if not only or "startup" in only:
            # The window as installed: the project's folder is its resource
            # folder (the logo), a configured card that is not there.
            program = install(tarnlow, os.path.join(scratch, "startup"),
                              {"target_drives": {"NO_SUCH_CARD": [os.path.join(scratch, "backup")]},
                               "auto_update_check": False})
            first_frame_ms([program], env, root)  # warm the page cache for both
            first_frame_ms([bare], env, root)
            times = {"tarnlow": [], "bare": []}
            for _ in range(args.runs):
                times["tarnlow"].append(first_frame_ms([program], env, root))
                times["bare"].append(first_frame_ms([bare], env, root))
            med = {k: statistics.median(v) for k, v in times.items()}
            results["startup"] = {"runs": args.runs, "tarnlow_median_ms": round(med["tarnlow"], 1),
                                  "bare_median_ms": round(med["bare"], 1),
                                  "ratio": round(med["tarnlow"] / med["bare"], 2),
                                  "tarnlow_ms": [round(t, 1) for t in times["tarnlow"]],
                                  "bare_ms": [round(t, 1) for t in times["bare"]]}
            print("startup", json.dumps(results["startup"]), flush=True)

        if not only or "flood" in only:
            out = subprocess.run([flood, "--rate", "2000", "--seconds", "10"], env=env, cwd=scratch,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120).stdout
            results["flood"] = json.loads(out.decode().strip().splitlines()[-1])
            print("flood", json.dumps(results["flood"]), flush=True)
            # The same flood while a 1 GiB card is copied into the progress panel.
            out = subprocess.run([flood, "--rate", "2000", "--seconds", "10", "--card-mb", "1024"], env=env,
                                 cwd=scratch, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 timeout=180).stdout
            results["flood_card"] = json.loads(out.decode().strip().splitlines()[-1])
            print("flood_card", json.dumps(results["flood_card"]), flush=True)

        if not only or "idle" in only:
            program = install(tarnlow, os.path.join(scratch, "idle"),
                              {"target_drives": {"NO_SUCH_CARD": [os.path.join(scratch, "backup")]},
                               "run_on_startup": True, "auto_update_check": False})
            app = subprocess.Popen([program], env=env, cwd=root,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                time.sleep(5)  # started, monitoring since its first second
                ticks, began = cpu_ticks(app.pid), time.monotonic()
                time.sleep(args.idle_seconds)
                used = (cpu_ticks(app.pid) - ticks) / os.sysconf("SC_CLK_TCK")
                results["idle"] = {"seconds": args.idle_seconds,
                                   "cpu_percent_of_one_core": round(100 * used / (time.monotonic() - began), 2),
                                   "rss_mib": round(status_mib(app.pid, "VmRSS:"), 1),
                                   "peak_rss_mib": round(status_mib(app.pid, "VmHWM:"), 1)}
            finally:
                app.terminate()
                app.wait(10)
            print("idle", json.dumps(results["idle"]), flush=True)
    finally:
        server.terminate()
        server.wait(10)
        shutil.rmtree(scratch, ignore_errors=True)
        shutil.rmtree(runtime, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
