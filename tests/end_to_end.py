#!/usr/bin/env python3
"""Runs the built gorlurw on the shared table of cases and on a fixture folder, and checks
bytes, statuses and messages. TOOL may carry a wrapper in front, as "valgrind -q gorlurw"."""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

from cases import CASES

tool, fixtures = shlex.split(sys.argv[1]), sys.argv[2]
if not shutil.which(tool[0]):
    package = {"valgrind": "valgrind"}.get(tool[0], "qemu-user" if tool[0].startswith("qemu-") else None)
    print(f"end to end: skipped: {tool[0]} is not installed" + (f" (apt-get install {package})" if package else ""))
    sys.exit(77)
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


with tempfile.TemporaryDirectory() as work:
    for name, before, after in CASES:
        folder = os.path.join(work, name.replace(" ", "_")) + "/"
        os.mkdir(folder)
        open(folder + "gorlu.dat", "wb").write(before)
        run = subprocess.run(tool + [folder], capture_output=True)
        check(f"{name}: status", run.returncode, 0)
        check(f"{name}: output", run.stdout + run.stderr, b"")
        check(f"{name}: names", os.listdir(folder), ["gorlu.dat"])
        check(f"{name}: bytes", open(folder + "gorlu.dat", "rb").read(), after)

    folder = os.path.join(work, "data") + "/"
    os.mkdir(folder)
    shutil.copy(os.path.join(fixtures, "gorlu.dat"), folder)
    before = open(folder + "gorlu.dat", "rb").read()

    run = subprocess.run(tool, capture_output=True)
    check("no argument: status", run.returncode, 1)
    check("no argument: output", run.stdout + run.stderr, b"")

    run = subprocess.run(tool + [folder], capture_output=True)
    check("status", run.returncode, 0)
    check("output", run.stdout + run.stderr, b"")
    check("names", sorted(os.listdir(folder)), ["gorlu.dat"])
    check("bytes", open(folder + "gorlu.dat", "rb").read(), open(os.path.join(fixtures, "expected.dat"), "rb").read())
    run = subprocess.run(tool + [folder], capture_output=True)
    check("second run: status", run.returncode, 0)
    check("second run changes nothing", open(folder + "gorlu.dat", "rb").read(),
          open(os.path.join(fixtures, "expected.dat"), "rb").read())

    # The old text beside its complete rewrite, as a run cut short before its delete leaves
    # them: the run finishes the job.
    open(folder + "$gorlu$", "wb").write(before)
    after = open(folder + "gorlu.dat", "rb").read()
    run = subprocess.run(tool + [folder], capture_output=True)
    check("complete rewrite beside the text: status", run.returncode, 0)
    check("complete rewrite beside the text: names", sorted(os.listdir(folder)), ["gorlu.dat"])
    check("complete rewrite beside the text: bytes", open(folder + "gorlu.dat", "rb").read(), after)

    # Beside a "gorlu.dat" edited since: refused, both kept, one line on stderr.
    open(folder + "$gorlu$", "wb").write(before)
    open(folder + "gorlu.dat", "ab").write(b"edited\r\n")
    edited = open(folder + "gorlu.dat", "rb").read()
    run = subprocess.run(tool + [folder], capture_output=True)
    check("both stand: status", run.returncode, 2)
    check("both stand: stdout", run.stdout, b"")
    message = run.stderr.decode()
    check("both stand: one line", message.count("\n"), 1)
    check("both stand: form", message, f"gorlurw: {folder}gorlu.dat: is longer than the rewrite of {folder}$gorlu$, so "
          "it is not what a run cut short left; $gorlu$ holds the whole original text: to finish the job, remove "
          "gorlu.dat and run again; if gorlu.dat holds newer text of your own, remove $gorlu$ instead\n")
    check("both stand: data kept", open(folder + "gorlu.dat", "rb").read(), edited)
    check("both stand: temp kept", open(folder + "$gorlu$", "rb").read(), before)

    run = subprocess.run(tool + [os.path.join(work, "nowhere") + "/"], capture_output=True)
    check("missing folder: status", run.returncode, 2)
    check("missing folder: message", run.stderr, f"gorlurw: {work}/nowhere/gorlu.dat: no such file\n".encode())

for failure in failures:
    print("FAIL", failure)
print(f"end to end: {len(CASES)} cases and the fixture, " + ("FAILED" if failures else "ok"))
sys.exit(1 if failures else 0)
