#!/usr/bin/env python3
"""The fault campaign inside DOS: FAULT.COM (tests/dos_fault.s) runs gorlurw.com as its child
and, at the Nth call of one int 21h function, fails the call (A), makes a write short (S: nothing
written; L: one byte short), raises a critical error through int 24h (B, a Fail answered with the
function's own code as MS-DOS does; X the same with 53h; E where DOS allows no Fail and turns one
into Abort), raises Ctrl-Break through int 23h (C), or ends the child there as a reset would
(D), or raises a critical error from a frame that is not the child's (O). Every function gorlurw.com calls, each of its first uses and a spread of later ones, every
kind, in one emulator start. After each run: the folder as found (and a message on the screen,
with DOS's reason after a critical error) or the job done (and nothing on it), never a run ended
between the rename and the delete; after D, B, X and E, a plain second run must finish the job.

  dos_campaign.py GORLURW.COM
"""
import os
import shutil
import sys
import tempfile

from dosbox_drive import assemble, make_drive, run_batch, screen_rows
from model import rewrite

com = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
dosbox = shutil.which("dosbox")
if not dosbox:
    print("dos campaign: skipped: dosbox is not installed (apt-get install dosbox)")
    sys.exit(77)
if not com:
    print("dos campaign: skipped: gorlurw.com is not built (configure says why)")
    sys.exit(77)

# Three of the reader's 2 KiB blocks: comments, notes and kept lines.
BEFORE = b"".join((b"# comment %d\r\n" if n % 3 == 0 else b"  ## note %d\r\n" if n % 3 == 1 else b"key%d = value\r\n") % n
                  for n in range(400))
AFTER = rewrite(BEFORE)
# The functions gorlurw.com calls, with an error each may really return (A); the disk's among
# them may also meet a critical error (B and E: 2 drive not ready, 0 write-protected for writes)
# or a Ctrl-Break (C); both come only once the program's own handlers are in place, as all its
# disk calls do. 30h has no error to return: what a version answer does is dos_test.py's.
FUNCTIONS = {0x0D: 0x15, 0x1A: 0x01, 0x25: 0x01, 0x30: 0x01, 0x35: 0x01, 0x3D: 0x05, 0x3E: 0x06, 0x3F: 0x1E,
             0x40: 0x1D, 0x41: 0x05, 0x43: 0x05, 0x4E: 0x12, 0x56: 0x05, 0x5B: 0x05, 0x68: 0x1D}
# Faults a run may pass over: calls that have no error to return in DOS (A), and a Ctrl-Break
# at or after the commit of the new file (C: its close, the disk reset, the delete), when the job
# is done whatever comes.
MAY_PASS = {"A": {0x0D, 0x1A, 0x25, 0x35}, "C": {0x0D, 0x3E, 0x41, 0x68}}
# A critical error that another program raises from its own code during one of these calls (O):
# answered Fail by IRET, it is that program's business, and the call goes through.
FOREIGN = {0x3D, 0x40, 0x56, 0x68}
MAY_PASS["O"] = FOREIGN
DISK = {0x0D, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x43, 0x4E, 0x56, 0x5B, 0x68}
# What the screen must say after a critical error (B): DOS's own reason, not a number.
CRITICAL_REASONS = ("drive not ready", "disk write-protected", "write fault")
OCCURRENCES = list(range(1, 9)) + [10, 12]


def faults():
    only = os.environ.get("DOS_CAMPAIGN_ONLY")  # a few functions, in hex, for a quick look
    for function, error in FUNCTIONS.items():
        if only and f"{function:02X}" not in only.split(","):
            continue
        for n in OCCURRENCES:
            if function != 0x30:
                yield function, n, "A", error
            if function in DISK:
                yield function, n, "B", 0x00 if function == 0x40 else 0x02
                yield function, n, "E", 0x00 if function == 0x40 else 0x02
                if n == 1:  # a DOS that answers a failed critical error with 53h, as 59h does
                    yield function, n, "X", 0x0A if function == 0x40 else 0x02
            if function in DISK:  # Ctrl-Break before the program's handler is DOS's own business
                yield function, n, "C", 0
            yield function, n, "D", 0
            if function == 0x40:
                yield function, n, "S", 0
                yield function, n, "L", 0
            if function in FOREIGN and n == 1:  # from the launcher's stack, its code, the child's
                yield function, 0x001, "O", 0x02
                yield function, 0x101, "O", 0x02
                yield function, 0x201, "O", 0x02


failures = []
counts = {}
passed_by = {}  # faults that the run may pass over: calls that cannot really fail, or a break after the commit
with tempfile.TemporaryDirectory() as work:
    drive = make_drive(work, com)
    shutil.copy(assemble(os.path.join(here, "dos_fault.s"), work, "FAULT.COM"), os.path.join(drive, "FAULT.COM"))
    plan = [(0, 0, "N", 0)] + list(faults())  # the first: no fault, to check the helper itself
    batch = ["@ECHO OFF"]
    for i, (function, n, kind, error) in enumerate(plan):
        folder = f"F{i:03}"
        os.makedirs(os.path.join(drive, folder))
        open(os.path.join(drive, folder, "gorlu.dat"), "wb").write(BEFORE)
        batch += ["CLS", f"C:\\FAULT.COM {function:02X} {n:04X} {kind} {error:02X} C:\\GORLURW.COM C:\\{folder}\\"
                  f" > C:\\RESULTS\\M{i:03}.TXT",
                  f"CALL C:\\RC.BAT C:\\RESULTS\\R{i:03}.TXT", "C:\\SCRDUMP.COM", f"REN C:\\RESULTS\\SCREEN.BIN S{i:03}.BIN"]
        if kind == "D":
            batch += [f"C:\\GORLURW.COM C:\\{folder}\\", f"CALL C:\\RC.BAT C:\\RESULTS\\T{i:03}.TXT"]
        if kind in "BEX":  # the folder as the fault left it is kept, and a plain run must heal it
            os.makedirs(os.path.join(drive, f"G{i:03}"))
            batch += [f"COPY C:\\{folder}\\*.* C:\\G{i:03}\\ > NUL", f"C:\\GORLURW.COM C:\\{folder}\\",
                      f"CALL C:\\RC.BAT C:\\RESULTS\\T{i:03}.TXT"]
    run = run_batch(dosbox, work, drive, batch, timeout=300)
    if run.returncode != 0:
        failures.append(f"dosbox exited with {run.returncode}")

    def read(name):
        path = os.path.join(drive, "RESULTS", name)
        return open(path, "rb").read() if os.path.exists(path) else None

    for i, (function, n, kind, error) in enumerate(plan):
        what = f"{kind} at call {n} of {function:02X}h"
        folder = os.path.join(drive, f"G{i:03}" if kind in "BEX" else f"F{i:03}")
        files = {name.lower(): open(os.path.join(folder, name), "rb").read() for name in os.listdir(folder)}
        if kind in "BEX":
            healed = {name.lower(): open(os.path.join(drive, f"F{i:03}", name), "rb").read()
                      for name in os.listdir(os.path.join(drive, f"F{i:03}"))}
            second = (read(f"T{i:03}.TXT") or b"none").strip().decode()
            if second != "0" or healed != {"gorlu.dat": AFTER}:
                failures.append(f"{what}: a plain second run: status {second}, files {sorted(healed)}")
        status = (read(f"R{i:03}.TXT") or b"none").strip().decode()
        report = (read(f"M{i:03}.TXT") or b"").strip()
        met = b"F" in report
        if b"!" in report:  # FAULT.COM saw the child take the fault wrongly
            failures.append(f"{what}: the child took it wrongly: " + ("a frame not its own was not answered Fail by IRET"
                            if kind == "O" else "after the direct return from int 24h the next call was not 19h"))
        rows = screen_rows(read(f"S{i:03}.BIN") or b"")
        ending = "none"
        if kind == "D" and met:
            second = (read(f"T{i:03}.TXT") or b"none").strip().decode()
            ending = "cut, finished by the second run"
            if status != "9" or second != "0" or files != {"gorlu.dat": AFTER}:
                failures.append(f"{what}: status {status}, second run {second}, files {sorted(files)}")
        elif status == "0" and files == {"gorlu.dat": AFTER} and not rows:
            ending = "done"
        elif status == "2" and files == {"gorlu.dat": BEFORE} and len(rows) >= 1 and rows[0].startswith("gorlurw: "):
            ending = "undone"
            if kind in "BEX" and met and not any(reason in " ".join(rows) for reason in CRITICAL_REASONS):
                failures.append(f"{what}: the screen does not give DOS's reason: {rows}")
        elif (status == "2" and function == 0x41 and files == {"gorlu.dat": AFTER, "$gorlu$": BEFORE}
              and " is complete and the old text is still in " in " ".join(rows)):
            ending = "done, the old text kept (delete failed)"
        else:
            failures.append(f"{what}: status {status}, files {sorted(files)} "
                            f"({'as found' if files.get('gorlu.dat') == BEFORE else 'other'}), screen {rows}")
        if i == 0 and (ending != "done" or met):
            failures.append(f"the helper without a fault: {ending}, status {status}")
        key = (kind, "met" if met else "not met", ending)
        if met and ending == "done":
            passed_by.setdefault(kind, set()).add(f"{function:02X}h")
            if kind not in MAY_PASS or function not in MAY_PASS[kind]:
                failures.append(f"{what}: the fault was met, yet the run reported success")
        counts[key] = counts.get(key, 0) + 1

for failure in failures[:30]:
    print("FAIL", failure)
for key, count in sorted(counts.items()):
    print("dos campaign:", " / ".join(key), count)
for kind, functions in sorted(passed_by.items()):
    print(f"dos campaign: {kind} met and the job done anyway, at {', '.join(sorted(functions))}")
print(f"dos campaign: {len(plan)} runs in DOSBox, {len(failures)} failures")
sys.exit(1 if failures else 0)
