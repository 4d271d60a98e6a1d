#!/usr/bin/env python3
"""Runs the benchmarks on the 64-bit build under Wine and prints one table per benchmark; the
shipped 32-bit build's launcher overhead is taken in the emulated 32-bit machine (tests/guest/).

    run.py BUILD_DIR [--runs N] [--only sig,hostmem,launch,launch32,wheel] [--baseline COMMIT]

Compared runs are interleaved (A, B, A, B, ... in alternating order) so that the machine's
noise falls on both sides alike; every figure is the median with its spread (min-max) over the
runs. Fixtures (signed clients of 1, 50 and 200 MB) are made into BUILD_DIR/../bench on first
use and never committed. The launcher's start with DIAG is compared side by side with the
launcher of another commit (--baseline), built from git into BUILD_DIR/../bench at run time.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PUBLISHER = "Norrow Software"
MB = 1024 * 1024
SIZES = [("1 MB", 1 * MB), ("50 MB", 50 * MB), ("200 MB", 200 * MB)]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def fields(line):
    return {k: float(v) for k, v in re.findall(r"(\w+)=(-?[\d.]+)", line)}


class Bench:
    def __init__(self, build, runs, baseline):
        self.build = os.path.abspath(build)
        self.bin = os.path.join(self.build, "bin")
        self.runs = runs
        self.baseline = baseline
        self.fixtures = os.path.join(os.path.dirname(self.build), "bench")
        os.makedirs(self.fixtures, exist_ok=True)
        # A Wine prefix of the benchmarks' own: their install folder and session never meet the
        # tests' prefix.
        self.prefix = os.path.join(self.fixtures, "wineprefix")
        self.wine_run = os.path.join(self.fixtures, "wine-run")
        with open(self.wine_run, "w") as f:
            f.write(f"#!/bin/sh\nWINEPREFIX='{self.prefix}' exec "
                    f"'{os.path.join(ROOT, 'tests', 'tools', 'wine-run.sh')}' \"$@\"\n")
        os.chmod(self.wine_run, 0o755)

    def wine(self, exe, *args, env=None):
        full_env = dict(os.environ, **(env or {}))
        out = subprocess.run([self.wine_run, os.path.join(self.bin, exe), *args],
                             capture_output=True, text=True, env=full_env, timeout=600)
        if out.returncode != 0:
            raise SystemExit(f"{exe} {' '.join(args)} failed ({out.returncode}):\n"
                             f"{out.stdout}{out.stderr}")
        return fields(out.stdout.strip().splitlines()[-1])

    # ---- fixtures ---------------------------------------------------------------------------

    def signed_client(self, size):
        """The benchmark client grown to `size` bytes and signed by the test PKI's good leaf."""
        out = os.path.join(self.fixtures, f"client-{size // MB}mb.exe")
        source = os.path.join(self.bin, "bench_client.exe")
        if os.path.exists(out) and os.path.getmtime(out) >= os.path.getmtime(source):
            return out
        stripped = out + ".stripped"
        grown = out + ".unsigned"
        subprocess.run(["x86_64-w64-mingw32-strip", "-o", stripped, source], check=True)
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "grow-pe.py"), stripped,
                        grown, str(size)], check=True)
        pki = os.path.join(self.build, "testpki")
        subprocess.run(["osslsigncode", "sign", "-certs", os.path.join(pki, "good.chain.pem"),
                        "-key", os.path.join(pki, "good.key"), "-h", "sha256", "-in", grown,
                        "-out", out + ".tmp"], check=True, capture_output=True)
        os.replace(out + ".tmp", out)
        os.remove(stripped)
        os.remove(grown)
        return out


def spread(values):
    """Median and spread of a list, as text: "median [min-max]"."""
    values = sorted(values)
    return f"{statistics.median(values):.0f} [{values[0]:.0f}-{values[-1]:.0f}]"


def spread_ratio(values):
    values = sorted(values)
    return f"{statistics.median(values):.2f} [{values[0]:.2f}-{values[-1]:.2f}]"


def table(title, header, rows):
    print(f"\n### {title}\n")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(str(c) for c in row) + " |")
    sys.stdout.flush()


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000


# ---- 2. signature verification throughput ---------------------------------------------------

def bench_signature(b):
    rows, breakdown, reads = [], [], []
    for label, size in SIZES:
        client = b.signed_client(size)
        check, sha, ratios, warm, cng, capi, wvt = [], [], [], [], [], [], []
        for run in range(b.runs):
            def run_check():
                r = b.wine("bench_sigcheck.exe", PUBLISHER, windows_path(client))
                if r["ok"] != 1:
                    raise SystemExit(f"the check refused the signed {label} client")
                return r
            if run % 2 == 0:
                s = timed(["sha256sum", client])
                r = run_check()
            else:
                r = run_check()
                s = timed(["sha256sum", client])
            sha.append(s)
            check.append(r["check_ms"])
            ratios.append(r["check_ms"] / s)
            warm.append(r["warm_check_ms"])
            cng.append(r["sha256_ms"])
            capi.append(r["capi_sha256_ms"])
            wvt.append(r["wvt_ms"])
        goal = "met" if statistics.median(ratios) <= 1.5 else "missed"
        rows.append([label, spread(sha), spread(check), spread_ratio(ratios),
                     goal if size >= 50 * MB else "(no goal: shows the fixed cost)"])
        breakdown.append([label, spread(warm), spread(wvt), spread(capi), spread(cng)])
        reads.append([label, *count_reads(b, client)])
    root = [b.wine("bench_sigcheck.exe", "--root-store")["root_store_ms"] for _ in range(b.runs)]
    table("Signature verification: CheckFileSignature (first call in a fresh process, as the "
          "launcher makes it) against sha256sum, ms", ["file", "sha256sum", "CheckFileSignature",
          "ratio (goal <= 1.5)", "goal"], rows)
    table("Where the check's time goes, ms (same runs; warm = a second call in the same process)",
          ["file", "warm check", "WinVerifyTrust alone (warm)",
           "one pass, CryptoAPI SHA-256", "one pass, CNG SHA-256"], breakdown)
    print(f"\nFirst open of the root store in a fresh process: {spread(root)} ms "
          "(paid once by every check in a new process)")
    table("What one check reads of the file (strace of one --check-only run)",
          ["file", "file size", "bytes read", "passes", "read calls", "mappings"], reads)


def count_reads(b, client):
    if shutil.which("strace") is None:
        return ["-", "not measured: strace is missing", "-", "-", "-"]
    with tempfile.TemporaryDirectory() as work:
        log = os.path.join(work, "strace.log")
        subprocess.run(["strace", "-f", "-y", "-qq", "-e", "trace=read,pread64,mmap", "-o", log,
                        b.wine_run, os.path.join(b.bin, "bench_sigcheck.exe"), PUBLISHER,
                        windows_path(client), "--check-only"],
                       check=True, capture_output=True)
        name = os.path.abspath(client)
        total = calls = maps = 0
        with open(log, errors="replace") as f:
            for line in f:
                if f"<{name}>" not in line:
                    continue
                if " mmap(" in line:
                    maps += 1
                    continue
                m = re.search(r"=\s*(\d+)\s*$", line)
                if m:
                    total += int(m.group(1))
                    calls += 1
    size = os.path.getsize(client)
    return [f"{size:,}", f"{total:,}", f"{total / size:.2f}", calls, maps]


# ---- 4b. host memory per context ------------------------------------------------------------

def host_scenario(contexts):
    """A renderer's life with `contexts` pages: each gets a JavaScript context in a frame of its
    own, a wheel-lines message, two ipcRenderer.send calls, and then goes away."""
    steps = [{"op": "webkit_initialized"}]
    for i in range(contexts):
        frame = "main" if i % 4 == 0 else f"sub{i}"
        steps.append({"op": "context_created", "frame": frame})
        steps.append({"op": "process_message", "frame": frame, "name": "wmWheelScrollLines",
                      "args": [{"type": "int", "value": 1 + i % 9}]})
        for n in range(2):
            steps.append({"op": "call", "frame": frame, "extension": "ipcRendererNorrow",
                          "function": "send",
                          "args": [{"type": "string", "value": f"message{n}"},
                                   {"type": "string", "value": "x" * 64},
                                   {"type": "int", "value": i}]})
        if frame != "main":
            steps.append({"op": "invalidate_frame", "frame": frame})
    return steps


def run_host(b, work, contexts):
    scenario = os.path.join(work, f"scenario-{contexts}.jsonl")
    trace = os.path.join(work, f"trace-{contexts}.jsonl")
    if not os.path.exists(scenario):
        with open(scenario, "w") as f:
            f.writelines(json.dumps(s) + "\n" for s in host_scenario(contexts))
    r = b.wine("bench_run.exe", os.path.join(b.bin, "Wrenhost.exe"), "--type=renderer",
               "--wm-cef-dir=" + windows_path(os.path.join(b.build, "testengine")),
               "--wm-wheel-lines=3",
               env={"WREN_TEST_ENGINE_SCENARIO": windows_path(scenario),
                    "WREN_TEST_ENGINE_TRACE": windows_path(trace)})
    events = [json.loads(l) for l in open(trace) if l.strip()]
    refs = [e for e in events if e.get("event") == "refs"]
    errors = [e for e in events if e.get("event") in ("error", "fatal")]
    if errors:
        raise SystemExit(f"the host broke a rule of the runtime: {errors[0]}")
    outstanding = refs[-1]["outstanding"] if refs else None
    return r["peak_private_kb"], r["peak_ws_kb"], outstanding


def bench_host_memory(b):
    small, large = 100, 1100
    private = {small: [], large: []}
    working = {small: [], large: []}
    outstanding = set()
    with tempfile.TemporaryDirectory() as work:
        # Peak memory barely varies from run to run; a few runs are enough.
        for run in range(max(3, b.runs // 2)):
            for contexts in ((small, large) if run % 2 == 0 else (large, small)):
                p, w, o = run_host(b, work, contexts)
                private[contexts].append(p)
                working[contexts].append(w)
                outstanding.add(o)
    per_context_private = [(l - s) * 1024 / (large - small)
                           for s, l in zip(private[small], private[large])]
    per_context_ws = [(l - s) * 1024 / (large - small)
                      for s, l in zip(working[small], working[large])]
    table(f"Host memory with the test engine ({small} and {large} contexts, each with a wheel "
          "message and two ipcRenderer.send calls)",
          ["contexts", "peak private KB", "peak working set KB"],
          [[small, spread(private[small]), spread(working[small])],
           [large, spread(private[large]), spread(working[large])]])
    print(f"\nExtra per context (host and test engine together): private "
          f"{spread(per_context_private)} bytes, working set {spread(per_context_ws)} bytes; "
          f"engine references the host still held at the end: {sorted(outstanding)}")


# ---- 1. launcher overhead and 4a. launcher memory -------------------------------------------

class Install:
    """The per-user install of the prefix: one version folder per client size, and the
    launcher config that names the current one."""

    def __init__(self, b):
        users = os.path.join(b.prefix, "drive_c", "users")
        user = next(u for u in sorted(os.listdir(users)) if u != "Public")
        self.folder = os.path.join(users, user, "AppData", "Local", "Wrenmail")
        self.config = os.path.join(self.folder, "config64.xml")

    def add(self, version, client):
        folder = os.path.join(self.folder, "Main", version, "64")
        os.makedirs(folder, exist_ok=True)
        exe = os.path.join(folder, "Wrenmail64.exe")
        if os.path.exists(exe):
            os.remove(exe)
        os.link(client, exe)
        return exe

    def make_current(self, version):
        for name in ("Install_config64.xml",):
            path = os.path.join(self.folder, name)
            if os.path.exists(path):
                os.remove(path)
        with open(self.config, "w") as f:
            f.write(f'<Main><Current version="{version}" bitness="64"/></Main>')


def bench_launch(b):
    install = Install(b)
    launcher = os.path.join(b.bin, "Wrenstart.exe")
    rows, memory = [], []
    for label, size in SIZES:
        version = f"bench-{size // MB}mb"
        exe = install.add(version, b.signed_client(size))
        direct, through, hashing, check, own, own_ratio, rest = [], [], [], [], [], [], []
        launcher_ws, launcher_private, client_ws, alone = [], [], [], []
        for run in range(b.runs):
            def start_direct():
                return b.wine("bench_run.exe", "--signal", windows_path(exe))

            def start_launcher():
                install.make_current(version)
                return b.wine("bench_run.exe", "--signal", launcher)

            def parts():
                return b.wine("bench_sigcheck.exe", PUBLISHER, windows_path(exe), "--cold")

            def launcher_alone():
                # A record naming a version that is not installed: the launcher starts, reads its
                # records, finds no client and ends (no check, no client).
                install.make_current("bench-not-installed")
                return b.wine("bench_run.exe", launcher)

            order = [start_direct, start_launcher, parts, launcher_alone]
            if run % 2:
                order.reverse()
            results = {f: f() for f in order}
            d, l, p = results[start_direct], results[start_launcher], results[parts]
            alone.append(results[launcher_alone]["exit_ms"])
            direct.append(d["running_ms"])
            through.append(l["running_ms"])
            hashing.append(p["capi_sha256_ms"])
            check.append(p["check_ms"])
            own.append(l["running_ms"] - d["running_ms"] - p["capi_sha256_ms"])
            own_ratio.append(own[-1] / d["running_ms"])
            rest.append((l["running_ms"] - d["running_ms"] - p["check_ms"]) / d["running_ms"])
            launcher_ws.append(l["peak_ws_kb"])
            launcher_private.append(l["peak_private_kb"])
            client_ws.append(d["peak_ws_kb"])
        rows.append([label, spread(direct), spread(through), spread(hashing), spread(check),
                     spread(alone), spread(own), spread_ratio(own_ratio), spread_ratio(rest),
                     "met" if statistics.median(own_ratio) < 0.25 else "missed"])
        memory.append([label, spread(launcher_ws), spread(launcher_private), spread(client_ws)])
    table("Launcher overhead: process start to client process running, ms (own work = through "
          "Wrenstart - bare start - one hash pass)",
          ["client", "bare start", "through Wrenstart", "one hash pass", "whole check (cold)",
           "Wrenstart start to end, no client", "launcher's own work", "own / bare start (goal < 0.25)",
           "own without the whole check / bare start", "goal"], rows)
    table("Launcher memory during a run, KB",
          ["client", "Wrenstart peak working set", "Wrenstart peak private bytes",
           "client's own peak working set (bare start)"], memory)
    bench_launch_diag(b, install)


# ---- 1c. the launcher's start with DIAG, this build against another commit's -------------------

# The launcher that the start with DIAG is compared with by default: the last commit whose pipe
# client ran each send on a system thread of its own (it now runs on its caller's thread).
BASELINE = "d028c2b"


def baseline_launcher(b, commit):
    """Wrenstart.exe of `commit`, built from git into build/bench/ with the same preset as this
    build (toolchain, flags); made once per commit and reused."""
    full = subprocess.run(["git", "-C", ROOT, "rev-parse", "--verify", f"{commit}^{{commit}}"],
                          check=True, capture_output=True, text=True).stdout.strip()
    home = os.path.join(b.fixtures, f"baseline-{full[:12]}")
    exe = os.path.join(home, "build", "bin", "Wrenstart.exe")
    if os.path.exists(exe):
        return full, exe
    shutil.rmtree(home, ignore_errors=True)
    src = os.path.join(home, "src")
    os.makedirs(src)
    print(f"\n(building the launcher of {full[:12]} into {home})")
    sys.stdout.flush()
    archive = subprocess.Popen(["git", "-C", ROOT, "archive", full], stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", src], stdin=archive.stdout, check=True)
    if archive.wait() != 0:
        raise SystemExit(f"git archive {full} failed")
    build = os.path.join(home, "build")
    for step in (["cmake", "--preset", "win64", "-B", build],
                 ["cmake", "--build", build, "--target", "Wrenstart", "-j", "4"]):
        out = subprocess.run(step, cwd=src, capture_output=True, text=True)
        if out.returncode != 0:
            raise SystemExit(f"{' '.join(step)} failed:\n{out.stdout}{out.stderr}")
    return full, exe


class Viewer:
    """Wrenlog.exe of this build serving the diagnostic pipe, every line into a file."""

    def __init__(self, b):
        self.file = os.path.join(b.prefix, "drive_c", "bench-diag.txt")
        if os.path.exists(self.file):
            os.remove(self.file)
        self.process = subprocess.Popen(
            [b.wine_run, os.path.join(b.bin, "Wrenlog.exe"), "--raw", "-o", "C:\\bench-diag.txt"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        line = "(no notice)"
        for line in self.process.stderr:
            if "Wrenlog: listening" in line:
                return
            if "Wrenlog:" in line:
                break
        self.stop()
        raise SystemExit(f"the log viewer did not serve the diagnostic pipe: {line.strip()}")

    def lines(self):
        """Lines received so far. The viewer writes a line before it answers its send, so a
        launcher that has ended has all its delivered lines here."""
        if not os.path.exists(self.file):
            return 0
        with open(self.file, "rb") as f:
            return f.read().count(b"\n")

    def stop(self):
        self.process.terminate()  # the Wine runner ends the viewer by its process id
        self.process.wait(timeout=60)


def bench_launch_diag(b, install):
    """The launcher's start with DIAG, its lines to a served pipe (the pipe client on its path),
    this build against the baseline commit's, interleaved, with the 1 MB client."""
    commit, old = baseline_launcher(b, b.baseline)
    new = os.path.join(b.bin, "Wrenstart.exe")
    version = "bench-1mb"
    install.add(version, b.signed_client(1 * MB))
    viewer = Viewer(b)
    figures = {new: {"running": [], "exit": [], "lines": []},
               old: {"running": [], "exit": [], "lines": []}}
    try:
        for run in range(b.runs):
            for launcher in ((new, old) if run % 2 == 0 else (old, new)):
                install.make_current(version)
                before = viewer.lines()
                r = b.wine("bench_run.exe", "--signal", launcher, "DIAG")
                figures[launcher]["running"].append(r["running_ms"])
                figures[launcher]["exit"].append(r["exit_ms"])
                figures[launcher]["lines"].append(viewer.lines() - before)
    finally:
        viewer.stop()
    if 0 in figures[new]["lines"] + figures[old]["lines"]:
        raise SystemExit("a launcher's start with DIAG sent no line to the viewer: the pipe "
                         "client was not on its path")
    ratio_running = [n / o for n, o in zip(figures[new]["running"], figures[old]["running"])]
    ratio_exit = [n / o for n, o in zip(figures[new]["exit"], figures[old]["exit"])]
    rows = [["this build", spread(figures[new]["running"]), spread(figures[new]["exit"]),
             spread(figures[new]["lines"])],
            [commit[:12], spread(figures[old]["running"]), spread(figures[old]["exit"]),
             spread(figures[old]["lines"])],
            ["this / " + commit[:7], spread_ratio(ratio_running), spread_ratio(ratio_exit), "-"]]
    table(f"Launcher start with DIAG, its lines to a served pipe (Wrenlog), 1 MB client: this "
          f"build against {commit[:12]}'s launcher, ms, runs interleaved (ratios per pair of runs)",
          ["launcher", "process start to client running", "start to end",
           "lines at the viewer per start"], rows)
    print(f"\nstart to client running, this build / {commit[:7]}: median "
          f"{statistics.median(ratio_running):.3f} ("
          f"{'no slower' if statistics.median(ratio_running) <= 1 else 'slower'} in the median)")


# ---- 1b. launcher overhead of the shipped 32-bit build, in the emulated 32-bit machine ---------

GUEST_SIZES = [("1 MB", 1 * MB), ("50 MB", 50 * MB)]


def bench_launch32(b):
    """The launcher's overhead as ratios to a bare start, all taken inside one guest (its
    absolute times are the emulator's, several times the host's)."""
    build32 = os.path.join(os.path.dirname(b.build), "win32")
    guest = os.path.join(ROOT, "tests", "guest")
    if subprocess.run([os.path.join(guest, "image.sh"), "--check"],
                      capture_output=True).returncode != 0:
        print("\n(32-bit launcher overhead skipped: no guest image; tests/guest/image.sh builds it)")
        return
    work = os.path.join(b.fixtures, "guest32")
    os.makedirs(work, exist_ok=True)
    clients = []
    for label, size in GUEST_SIZES:
        out = os.path.join(work, f"client-{size // MB}mb.exe")
        source = os.path.join(build32, "bin", "bench_client.exe")
        if not (os.path.exists(out) and os.path.getmtime(out) >= os.path.getmtime(source)):
            subprocess.run(["i686-w64-mingw32-strip", "-o", out + ".stripped", source], check=True)
            subprocess.run([sys.executable, os.path.join(ROOT, "bench", "grow-pe.py"),
                            out + ".stripped", out + ".unsigned", str(size)], check=True)
            pki = os.path.join(build32, "testpki")
            subprocess.run(["osslsigncode", "sign", "-certs", os.path.join(pki, "good.chain.pem"),
                            "-key", os.path.join(pki, "good.key"), "-h", "sha256", "-in",
                            out + ".unsigned", "-out", out + ".tmp"], check=True,
                           capture_output=True)
            os.replace(out + ".tmp", out)
            os.remove(out + ".stripped")
            os.remove(out + ".unsigned")
        clients.append((label, size, out))
    bin32 = os.path.join(build32, "bin")
    lines = ["#!/bin/sh", f". '{os.path.join(guest, 'session.sh')}'",
             # A held session with its desktop, as on the host (see bench_launch).
             f"sleep 100000 | wine '{bin32}/bench_run.exe' --hold >/dev/null 2>&1 &", "sleep 5",
             "folder=$WINEPREFIX/drive_c/users/root/AppData/Local/Wrenmail",
             "current() { printf '<Main><Current version=\"%s\" bitness=\"32\"/></Main>' \"$1\""
             " >\"$folder/config32.xml\"; }",
             f"cd '{bin32}'"]
    for label, size, exe in clients:
        version = f"bench-{size // MB}mb"
        lines += [f'mkdir -p "$folder/Main/{version}/32"',
                  f'cp \'{exe}\' "$folder/Main/{version}/32/Wrenmail32.exe"']
    for run in range(b.runs):
        for label, size, exe in clients:
            version = f"bench-{size // MB}mb"
            installed = f"C:\\users\\root\\AppData\\Local\\Wrenmail\\Main\\{version}\\32\\Wrenmail32.exe"
            # Each program's output goes to a file, never a pipe (Wine's system processes could
            # hold a pipe open); its last line is the figures.
            steps = [f"wine bench_run.exe --signal '{installed}'",
                     f"current {version}; wine bench_run.exe --signal Wrenstart.exe",
                     f"wine bench_sigcheck.exe '{PUBLISHER}' '{installed}' --cold",
                     "current not-installed; wine bench_run.exe Wrenstart.exe"]
            steps = [f'{step} >/tmp/figures 2>/dev/null; echo "size={size // MB} kind={k + 1} '
                     f'$(tail -n 1 /tmp/figures)"' for k, step in enumerate(steps)]
            lines += steps if run % 2 == 0 else steps[::-1]
    job = os.path.join(work, "job.sh")
    with open(job, "w") as f:
        f.write("\n".join(lines) + "\n")
    out = subprocess.run([os.path.join(guest, "run.sh"), "--timeout", "3000", "--share", ROOT,
                          "--out", os.path.join(work, "guest"), job],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"32-bit launcher benchmark failed ({out.returncode}):\n"
                         f"{out.stdout}{out.stderr}")
    results = {}
    for line in out.stdout.splitlines():
        f = fields(line)
        if "kind" in f:
            results.setdefault((int(f["size"]), int(f["kind"])), []).append(f)
    rows = []
    for label, size, exe in clients:
        mb = size // MB
        direct = [r["running_ms"] for r in results[(mb, 1)]]
        through = [r["running_ms"] for r in results[(mb, 2)]]
        hashing = [r["capi_sha256_ms"] for r in results[(mb, 3)]]
        check = [r["check_ms"] for r in results[(mb, 3)]]
        alone = [r["exit_ms"] for r in results[(mb, 4)]]
        own = [t - d - h for t, d, h in zip(through, direct, hashing)]
        rows.append([label, spread(direct), spread(through), spread(check), spread(alone),
                     spread_ratio([o / d for o, d in zip(own, direct)]),
                     spread_ratio([(t - d - c) / d for t, d, c in zip(through, direct, check)]),
                     spread_ratio([t / d for t, d in zip(through, direct)])])
    table("32-bit build in the emulated 32-bit machine: launcher overhead, ms of the guest "
          "(compare the ratios, not the times, with the 64-bit table)",
          ["client", "bare start", "through Wrenstart", "whole check (cold)",
           "Wrenstart start to end, no client", "own / bare start",
           "own without the whole check / bare start", "through / bare start"], rows)


# ---- 3. wheel handling in Chromium ----------------------------------------------------------

def bench_wheel(b):
    env = dict(os.environ, WREN_BUILD_DIR=b.build)
    out = subprocess.run(["node", os.path.join(ROOT, "bench", "wheel.mjs"), str(50 * b.runs)],
                         env=env, capture_output=True, text=True, timeout=900)
    if out.returncode != 0:
        raise SystemExit(f"wheel benchmark failed:\n{out.stdout}{out.stderr}")
    print(out.stdout.rstrip())
    sys.stdout.flush()


# ---- machine and main -----------------------------------------------------------------------

def describe_machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_kb = int(f.readline().split()[1])
    wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    chromium = subprocess.run(["chromium", "--version"], capture_output=True,
                              text=True).stdout.strip() if shutil.which("chromium") else "-"
    print(f"Machine: nproc {os.cpu_count()}, CPU {model}, memory {mem_kb / MB:.1f} GiB, "
          f"{wine}, {chromium}, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")


BENCHES = {
    "sig": bench_signature,
    "hostmem": bench_host_memory,
    "launch": bench_launch,
    "launch32": bench_launch32,
    "wheel": bench_wheel,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--only", default=",".join(BENCHES))
    parser.add_argument("--baseline", default=BASELINE,
                        help="the commit whose launcher the start with DIAG is compared with")
    args = parser.parse_args()
    b = Bench(args.build, args.runs, args.baseline)
    describe_machine()
    print(f"Runs per figure: {args.runs}; figures are median [min-max].")
    # A warm Wine session for the whole run, as a user's desktop session is warm (the first
    # command makes the prefix when it is new).
    subprocess.run([b.wine_run, "cmd", "/c", "exit"], capture_output=True, timeout=300)
    hold = subprocess.Popen([b.wine_run, os.path.join(b.bin, "bench_run.exe"), "--hold"],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    try:
        time.sleep(5)
        for name in args.only.split(","):
            BENCHES[name](b)
    finally:
        hold.stdin.close()
        hold.wait(timeout=60)


if __name__ == "__main__":
    main()
