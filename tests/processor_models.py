#!/usr/bin/env python3
"""Runs gorlurw under qemu-user's model of a processor that has only what one way of the
processor check asks for, so that a way that uses more than it checks for dies there with
SIGILL: first the probe, which must name the way meant for the model, then the end-to-end
cases, then files of every kind of line across the read blocks against the model's output.

  processor_models.py CPU WAY PROBE GORLURW FIXTURES"""
import os
import platform
import random
import re
import shutil
import subprocess
import sys
import tempfile

from model import rewrite

cpu, way, probe, tool, fixtures = sys.argv[1:]
qemu = shutil.which("qemu-x86_64")
if not qemu or platform.machine() != "x86_64":
    print("processor models: skipped: needs qemu-x86_64 (apt-get install qemu-user) on x86-64")
    sys.exit(77)

# qemu warns on stderr of each feature of the model that it cannot emulate (none of them one
# the tool asks for): those are taken out of the model, so that the runs say nothing.
run = subprocess.run([qemu, "-cpu", cpu, probe], capture_output=True, text=True)
missing = re.findall(r"TCG doesn't support requested feature: CPUID\.\w+:\w+\.([\w-]+) \[bit", run.stderr)
cpu = ",".join([cpu] + ["-" + name for name in missing])
run = subprocess.run([qemu, "-cpu", cpu, probe], capture_output=True, text=True)
if run.returncode != 0 or run.stderr or run.stdout.strip() != way:
    print(f"{cpu}: the processor check takes {run.stdout.strip()!r} (status {run.returncode}, {run.stderr.strip()!r}); "
          f"want {way!r}")
    sys.exit(1)

wrapped = f"{qemu} -cpu {cpu} {tool}"
here = os.path.dirname(os.path.abspath(__file__))
end_to_end = subprocess.run([sys.executable, os.path.join(here, "end_to_end.py"), wrapped, fixtures])
if end_to_end.returncode != 0:
    print(f"{cpu}: the end-to-end cases failed")
    sys.exit(1)

# Files of a few read blocks each (the walk's blocks, the window rule's windows and the
# per-line way all come in), with every kind of line and line end.
rng = random.Random(20270103)
pieces = [b"key = value", b"a", b" ", b"    ", b"#", b"##", b"# comment", b"\t", b"\xe9",
          b"a longer run of kept bytes, forty bytes!", b"x" * 300]
ends = [b"\r\n"] * 6 + [b"\n", b"\n", b"\r", b"\r\r\n"]
kinds = {
    "mixed": lambda: b"".join(rng.choice(pieces) for _ in range(rng.randrange(0, 5))) + rng.choice(ends),
    "short": lambda: rng.choice([b"", b"a", b"#", b"##", b" #", b"k=1"]) + rng.choice(ends),
    "dos": lambda: rng.choice([b"", b"  ", b"# ", b"## ", b""]) + b"setting = %d" % rng.randrange(10**6) + b"\r\n",
}
failures = []
with tempfile.TemporaryDirectory() as work:
    for name, line in kinds.items():
        data = bytearray()
        while len(data) < 1536 * 1024:
            data += line()
        data = bytes(data)
        if name == "mixed":
            data += b"last line\x1a# gone\r\n"
        folder = os.path.join(work, name) + "/"
        os.mkdir(folder)
        open(folder + "gorlu.dat", "wb").write(data)
        run = subprocess.run([qemu, "-cpu", cpu, tool, folder], capture_output=True)
        if run.returncode != 0 or run.stdout or run.stderr:
            failures.append(f"{name}: status {run.returncode}, {(run.stdout + run.stderr)[-300:]!r}")
        elif open(folder + "gorlu.dat", "rb").read() != rewrite(data):
            failures.append(f"{name}: the output is not the model's")
for failure in failures:
    print(f"{cpu}: {failure}")
sys.exit(1 if failures else 0)
