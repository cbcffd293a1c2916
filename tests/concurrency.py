#!/usr/bin/env python3
"""Several runs of the built gorlurw started at once on one folder, round after round, with the
data file named "gorlu.dat" or "GORLU.DAT". At the end of every round one data file must stand,
holding the rewrite, with no "$gorlu$" beside it; every run must say done (status 0, nothing
printed) or that another run has the file (status 2, one line).

  concurrency.py TOOL [ROUNDS [WINE_PREFIX]]

TOOL may carry a wrapper in front ("wine gorlurw.exe", run in WINE_PREFIX); a Windows program
ends its message with CR LF.
"""
import os
import random
import shlex
import subprocess
import sys
import tempfile

from model import rewrite

tool = shlex.split(sys.argv[1])
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 100
env = None
if len(sys.argv) > 3:
    import wine
    if len(tool) < 2:
        print("concurrency: skipped: gorlurw.exe is not built (configure says why)")
        sys.exit(77)
    wine.skip_without_wine("concurrency")
    env = wine.environment(sys.argv[3])
    wine.start(sys.argv[3], tool[-1])
tool[-1] = os.path.abspath(tool[-1])
rng = random.Random(5)
lines = []
while sum(map(len, lines)) < 300_000:
    word = b"w%d" % rng.randrange(10**6)
    lines.append(rng.choice([b"# " + word, b"  ## " + word, word + b" = " + word * 3, b""]) + b"\r\n")
BEFORE = b"".join(lines)
AFTER = rewrite(BEFORE)
BUSY = ("another program holds its lock (another gorlurw rewriting it, or a tool such as flock)\n",
        "another program holds it open or locked (another gorlurw rewriting it, or a program writing it)\n",
        "another program is renaming it now; run again later\n")

failures = []
statuses = {}
with tempfile.TemporaryDirectory() as work:
    for round_number in range(rounds):
        folder = os.path.join(work, f"r{round_number}")
        os.mkdir(folder)
        name = "GORLU.DAT" if round_number % 2 else "gorlu.dat"
        open(os.path.join(folder, name), "wb").write(BEFORE)
        runs = [subprocess.Popen(tool + [folder + "/"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
                for _ in range(2 + round_number % 7)]
        done = 0
        for process in runs:
            out, err = process.communicate()
            done += process.returncode == 0
            message = err.decode(errors="replace").replace("\r\n", "\n")
            statuses[process.returncode] = statuses.get(process.returncode, 0) + 1
            if process.returncode == 0 and out + err == b"":
                continue
            if process.returncode == 2 and message.count("\n") == 1 and message.endswith(BUSY):
                continue
            failures.append(f"round {round_number} ({name}, {len(runs)} runs): status {process.returncode}, {message!r}")
        names = sorted(os.listdir(folder))
        if len(names) != 1 or names[0].lower() != "gorlu.dat":
            failures.append(f"round {round_number} ({name}, {len(runs)} runs): the folder holds {names}")
        elif open(os.path.join(folder, names[0]), "rb").read() != AFTER:
            failures.append(f"round {round_number} ({name}, {len(runs)} runs): {names[0]} does not hold the rewrite")
        if done == 0:
            failures.append(f"round {round_number}: no run did the job")

for failure in failures[:20]:
    print("FAIL", failure)
print(f"concurrency: {rounds} rounds of 2 to 8 runs; statuses " +
      ", ".join(f"{status}: {count}" for status, count in sorted(statuses.items())) +
      f"; {len(failures)} failures")
sys.exit(1 if failures else 0)
