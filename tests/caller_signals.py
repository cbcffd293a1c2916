#!/usr/bin/env python3
"""Signals as the caller set them, through the built executable, held by strace.

  caller_signals.py TOOL

A signal that the caller had ignored (nohup's SIGHUP, a script's background SIGINT) must not
end the run; SIGXCPU (a soft CPU limit) asks it to stop, and it ends whole, as the other stop
signals do. SIGUSR1 asks for one progress line and the run goes on. Each case is tried at
every use of the calls that move the run forward.
"""
import re
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from model import rewrite

tool = os.path.abspath(sys.argv[1])
if not shutil.which("strace"):
    print("caller_signals: skipped: strace is not installed (apt-get install strace)")
    sys.exit(77)
BEFORE = b"# a comment\r\nkey = value\r\n  ## a note\r\n" * 100
AFTER = rewrite(BEFORE)
failures = []
points = 0


def run(folder, call, n, name, ignored, threads=False, trace="/dev/null"):
    """The tool on folder, with `ignored` set to be ignored before it starts, and signal `name`
    sent to it (if any) at use n of call: of the main thread's uses, or with threads of each thread's
    (strace counts each thread's calls apart, and sends the signal to the thread that calls)."""
    def ignore():
        for each in ignored:
            signal.signal(each, signal.SIG_IGN)
    command = ["strace", "-qq", "-o", trace, "-e", "trace=" + call] + \
        (["-e", f"inject={call}:signal={name}:when={n}"] if name else []) + [tool, folder + "/"]
    if threads:
        command.insert(1, "-f")
    return subprocess.run(command, capture_output=True, preexec_fn=ignore, timeout=60)


def contents(folder):
    return {name: open(os.path.join(folder, name), "rb").read() for name in sorted(os.listdir(folder))}


with tempfile.TemporaryDirectory() as folder:
    for call, uses in (("openat", 6), ("renameat2", 1), ("fsync", 3), ("read", 3), ("write", 1), ("unlinkat", 1)):
        for n in range(1, uses + 1):
            for name, ignored, ends in (("SIGHUP", [signal.SIGHUP], False), ("SIGINT", [signal.SIGINT], False),
                                        ("SIGTERM", [signal.SIGTERM], False), ("SIGXCPU", [], True)):
                for each in os.listdir(folder):
                    os.unlink(os.path.join(folder, each))
                open(folder + "/gorlu.dat", "wb").write(BEFORE)
                result = run(folder, call, n, name, ignored)
                points += 1
                after = contents(folder)
                what = f"{name}{' (ignored)' if ignored else ''} at {call} #{n}"
                if not ends:
                    if result.returncode != 0 or after != {"gorlu.dat": AFTER}:
                        failures.append(f"{what}: status {result.returncode}, {sorted(after)}, {result.stderr!r}")
                elif result.returncode == -signal.Signals[name]:
                    # Before the handlers are in place (the loader's calls) the signal ends it at once.
                    said = b"interrupted; nothing was changed" in result.stderr or not result.stderr
                    undone = after == {"gorlu.dat": BEFORE} and said
                    if not (undone or (after == {"gorlu.dat": AFTER} and not result.stderr)):
                        failures.append(f"{what}: the folder holds {sorted(after)}; {result.stderr!r}")
                else:
                    failures.append(f"{what}: status {result.returncode}, not the signal; {sorted(after)}")

# SIGUSR1 at each read: one progress line, and the run goes on to the end. SIGQUIT leaves no
# core file in the data's folder.
BIG = b"# a comment\r\nkey = value\r\n  ## a note\r\n" * 200000
PROGRESS = re.compile(rb"gorlurw: .*/gorlu\.dat: [0-9.]+ (bytes|KiB|MiB) of 7\.4 MiB read\n")
with tempfile.TemporaryDirectory() as folder:
    # The blocks after the first are read on the reading thread, which answers too: its reads
    # are those behind the last of the main thread's, which a clean run's trace tells.
    open(folder + "/gorlu.dat", "wb").write(BIG)
    with tempfile.NamedTemporaryFile("r") as trace:
        run(folder, "read", 0, None, [], threads=True, trace=trace.name)
        pids = [line.split()[0] for line in trace if re.match(r"\d+\s+read\(", line)]
    main_reads = pids.count(pids[0])
    # The first read is the loader's, before the handlers are in place.
    for n, threads in [(n, False) for n in range(2, main_reads + 1)] + \
            [(n, True) for n in range(main_reads + 1, main_reads + 8)]:
        for each in os.listdir(folder):
            os.unlink(os.path.join(folder, each))
        open(folder + "/gorlu.dat", "wb").write(BIG)
        result = run(folder, "read", n, "SIGUSR1", [], threads)
        points += 1
        if (result.returncode, contents(folder)) != (0, {"gorlu.dat": rewrite(BIG)}) or \
                not PROGRESS.fullmatch(result.stderr):
            failures.append(f"SIGUSR1 at read #{n}: status {result.returncode}, {result.stderr!r}")
    import resource
    for each in os.listdir(folder):
        os.unlink(os.path.join(folder, each))
    open(folder + "/gorlu.dat", "wb").write(BEFORE)
    command = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e", "inject=fsync:signal=SIGQUIT:when=1",
               tool, "./"]
    result = subprocess.run(command, capture_output=True, cwd=folder, timeout=60,
                            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (1 << 30, 1 << 30)))
    points += 1
    if result.returncode != -signal.SIGQUIT or sorted(os.listdir(folder)) != ["gorlu.dat"]:
        failures.append(f"SIGQUIT: status {result.returncode}, the folder holds {sorted(os.listdir(folder))}")

for failure in failures[:30]:
    print("FAIL", failure)
print(f"caller_signals: {points} tried, {len(failures)} failed")
sys.exit(1 if failures else 0)
