#!/usr/bin/env python3
"""Runs gorlurw.com in DOSBox, in one emulator start, on the shared table of cases and on the
cases that only DOS has (its 70-character prefix limit, drive letters), and checks every
output byte for byte, every exit status exactly, and what each run showed on the screen.
File names are compared ignoring case: DOS gives the files it creates upper-case names.

DOS cannot redirect standard error, so the screen is read instead: the batch clears it
before each run and a small helper program copies the text screen to a file after it."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from cases import CASES
from dosbox_drive import make_drive, run_batch, screen_rows

com = sys.argv[1]
if not com:
    print("dos test: skipped: gorlurw.com is not built (configure says why)")
    sys.exit(77)
dosbox = shutil.which("dosbox")
if not dosbox:
    print("dos test: skipped: dosbox is not installed (apt-get install dosbox)")
    sys.exit(77)
if not os.path.exists(com):
    print(f"dos test: {com}: not built")
    sys.exit(1)
size = os.path.getsize(com)
print(f"dos test: {com}: {size} bytes")

SETTINGS_IN, SETTINGS_OUT = CASES[-1][1], CASES[-1][2]
CUT_NAMES = ("gorlurw: prefix: DOS would cut the names it makes to other files' names; end it with \\ or a"
             " drive's colon")
# The release, as the top CMakeLists.txt sets it: the usage's first line names it.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakeLists.txt")) as top:
    VERSION = re.search(r"project\(gorlurw VERSION ([0-9.]+)", top.read()).group(1)
USAGE = ["gorlurw " + VERSION + ", MIT licence, (c) 2026 the gorlurw authors",
         "Usage: GORLURW PREFIX    rewrites PREFIXgorlu.dat in place",
         "Drops the lines marked #, turns the lines marked ## into ; comment lines and",
         "keeps every other line. PREFIX is joined to the name as it stands, so a folder",
         "ends in \\ or a drive's colon: GORLURW C:\\DATA\\ rewrites C:\\DATA\\GORLU.DAT.",
         "ERRORLEVEL 0: rewritten. 1: nothing done (no prefix, or this help). 2: refused",
         "or failed; a message says why."]
DEEP = "ABCDEFGH\\" * 7  # 63 characters of folders below C:\
DEEP_HOST = DEEP.replace("\\", "/")


class Case:
    def __init__(self, name, prefix, files, want_status, want_files, want_message="", cwd=None):
        self.name, self.prefix, self.files, self.cwd = name, prefix, files, cwd
        self.want_status, self.want_files, self.want_message = want_status, want_files, want_message


cases = [Case(name, f"C:\\C{i:02}\\", {f"C{i:02}/gorlu.dat": before}, 0, {f"C{i:02}/gorlu.dat": after})
         for i, (name, before, after) in enumerate(CASES)]
cases += [
    Case("70-character prefix", "C:\\" + DEEP + "XYZ\\",
         {DEEP_HOST + "XYZ/gorlu.dat": SETTINGS_IN}, 0, {DEEP_HOST + "XYZ/gorlu.dat": SETTINGS_OUT}),
    Case("71-character prefix", "C:\\" + DEEP + "WXYZ\\",
         {DEEP_HOST + "WXYZ/gorlu.dat": SETTINGS_IN}, 2, {DEEP_HOST + "WXYZ/gorlu.dat": SETTINGS_IN},
         "gorlurw: prefix: too long (at most 70 bytes)"),
    Case("relative prefix", "REL\\", {"REL/gorlu.dat": SETTINGS_IN}, 0, {"REL/gorlu.dat": SETTINGS_OUT}),
    Case("prefix without separator", "C:\\NOSEP\\X",
         {"NOSEP/xgorlu.dat": SETTINGS_IN}, 0, {"NOSEP/xgorlu.dat": SETTINGS_OUT}),
    Case("both files stand", "C:\\BOTH\\", {"BOTH/gorlu.dat": b"new\r\n", "BOTH/$gorlu$": SETTINGS_IN}, 2,
         {"BOTH/gorlu.dat": b"new\r\n", "BOTH/$gorlu$": SETTINGS_IN},
         "gorlurw: C:\\BOTH\\gorlu.dat: differs from the rewrite of C:\\BOTH\\$gorlu$ at byte 0, so it is not"
         " what a run cut short left; keep the one that holds your text, remove the other, and run again"),
    # What a cut-short run leaves beside the text moved aside is recognised and finished.
    Case("partial rewrite beside the text", "C:\\BOTHP\\", {"BOTHP/gorlu.dat": SETTINGS_OUT[:9], "BOTHP/$gorlu$": SETTINGS_IN},
         0, {"BOTHP/gorlu.dat": SETTINGS_OUT}),
    Case("complete rewrite beside the text", "C:\\BOTHC\\", {"BOTHC/gorlu.dat": SETTINGS_OUT, "BOTHC/$gorlu$": SETTINGS_IN},
         0, {"BOTHC/gorlu.dat": SETTINGS_OUT}),
    Case("empty leftover beside the file", "C:\\BOTHE\\", {"BOTHE/gorlu.dat": SETTINGS_IN, "BOTHE/$gorlu$": b""},
         0, {"BOTHE/gorlu.dat": SETTINGS_OUT}),
    Case("only the temporary file", "C:\\TEMP\\", {"TEMP/$gorlu$": SETTINGS_IN}, 0,
         {"TEMP/gorlu.dat": SETTINGS_OUT}),
    Case("no file", "C:\\NONE\\", {"NONE/other.txt": b"x"}, 2, {"NONE/other.txt": b"x"},
         "gorlurw: C:\\NONE\\gorlu.dat: no such file"),
    Case("missing folder", "C:\\MISSING\\", {"NONE2/other.txt": b"x"}, 2, {"NONE2/other.txt": b"x"},
         "gorlurw: C:\\MISSING\\gorlu.dat: no such file"),  # DOSBox answers "file not found" here
    Case("further arguments ignored", "C:\\EXTRA\\ more args", {"EXTRA/gorlu.dat": SETTINGS_IN}, 0,
         {"EXTRA/gorlu.dat": SETTINGS_OUT}),
    Case("no argument", "", {"NOARG/gorlu.dat": SETTINGS_IN}, 1, {"NOARG/gorlu.dat": SETTINGS_IN}),
    # "/?" can be no prefix ('?' is a wildcard): the usage, and status 1, as with no argument.
    Case("usage", "/?", {"HELP/gorlu.dat": SETTINGS_IN}, 1, {"HELP/gorlu.dat": SETTINGS_IN},
         "".join(line.ljust(80) for line in USAGE)),
    # Quotes group an argument and are not part of it: "" is the current folder.
    Case("empty quoted prefix", '""', {"QUOTE/gorlu.dat": SETTINGS_IN}, 0, {"QUOTE/gorlu.dat": SETTINGS_OUT},
         cwd="QUOTE"),
    Case("quoted prefix", '"C:\\QUOTED\\"', {"QUOTED/gorlu.dat": SETTINGS_IN}, 0, {"QUOTED/gorlu.dat": SETTINGS_OUT}),
    # Names that DOS would cut to 8.3 and read as other files' names are refused, untouched.
    Case("prefix naming a file", "C:\\GAME\\SETTINGS", {"GAME/SETTINGS": b"not ours\r\n"}, 2,
         {"GAME/SETTINGS": b"not ours\r\n"}, CUT_NAMES),
    Case("prefix of four letters", "C:\\T\\ABCD", {"T/ABCDGORL.DAT": SETTINGS_IN}, 2,
         {"T/ABCDGORL.DAT": SETTINGS_IN}, CUT_NAMES),
    Case("prefix with a dot", "C:\\T2\\A.", {"T2/A.GOR": SETTINGS_IN}, 2, {"T2/A.GOR": SETTINGS_IN}, CUT_NAMES),
]
assert [len(c.prefix) for c in cases if "character prefix" in c.name] == [70, 71]


def folder_files(root, folder):
    """The files in folder (relative to root), by lower-case name, with their bytes."""
    path = os.path.join(root, folder)
    return {f"{folder}/{name}".lower(): open(os.path.join(path, name), "rb").read()
            for name in os.listdir(path) if os.path.isfile(os.path.join(path, name))}


# A full disk: a 360 KiB floppy holding a data file of 200 KiB has no room for its rewrite.
# DOS reports that as a short write; the run must fail, say so, and put the file back.
FULL_IN = b"".join(b"setting_%05d = value\r\n" % n for n in range(9000))  # about 200 KiB, all kept
SMALL_IN = SETTINGS_IN
FLOPPY_BATCH = [
    "COPY C:\\FLOPPY\\FULL.DAT A:\\GORLU.DAT > NUL",
    "CLS",
    "C:\\GORLURW.COM A:",
    "CALL C:\\RC.BAT C:\\RESULTS\\RFULL.TXT",
    "C:\\SCRDUMP.COM",
    "REN C:\\RESULTS\\SCREEN.BIN SFULL.BIN",
    "DIR A:\\ > C:\\RESULTS\\DIRFULL.TXT",
    "COPY A:\\GORLU.DAT C:\\RESULTS\\FULL.OUT > NUL",
    "DEL A:\\GORLU.DAT",
    "COPY C:\\FLOPPY\\SMALL.DAT A:\\GORLU.DAT > NUL",
    "C:\\GORLURW.COM A:",
    "CALL C:\\RC.BAT C:\\RESULTS\\RSMALL.TXT",
    "COPY A:\\GORLU.DAT C:\\RESULTS\\SMALL.OUT > NUL",
]


# A read-only file: DOSBox cannot set the attribute itself, so the file is put on a second
# floppy image from here, with its read-only bit set.
READ_ONLY_BATCH = [
    "CLS",
    "C:\\GORLURW.COM B:\\",
    "CALL C:\\RC.BAT C:\\RESULTS\\RRO.TXT",
    "C:\\SCRDUMP.COM",
    "REN C:\\RESULTS\\SCREEN.BIN SRO.BIN",
    "DIR B:\\ > C:\\RESULTS\\DIRRO.TXT",
    "COPY B:\\GORLU.DAT C:\\RESULTS\\RO.OUT > NUL",
]


def put_read_only_file(image, data):
    """Writes data as B:\\GORLU.DAT, read-only, into a fresh FAT12 image: one cluster, so the
    file needs a single FAT entry and a single directory entry."""
    disk = bytearray(open(image, "rb").read())
    sector, per_cluster = int.from_bytes(disk[11:13], "little"), disk[13]
    reserved, fats = int.from_bytes(disk[14:16], "little"), disk[16]
    root_entries, fat_sectors = int.from_bytes(disk[17:19], "little"), int.from_bytes(disk[22:24], "little")
    assert len(data) <= sector * per_cluster
    root = (reserved + fats * fat_sectors) * sector
    first_cluster = root + root_entries * 32  # cluster 2, the first one
    for k in range(fats):
        fat = (reserved + k * fat_sectors) * sector
        disk[fat + 3] = 0xFF  # cluster 2 ends the chain (0xFFF)
        disk[fat + 4] |= 0x0F
    entry = b"GORLU   DAT" + bytes([0x01]) + bytes(14) + (2).to_bytes(2, "little") + len(data).to_bytes(4, "little")
    disk[root:root + 32] = entry
    disk[first_cluster:first_cluster + len(data)] = data
    open(image, "wb").write(disk)


def check_read_only(results):
    def read(name):
        path = os.path.join(results, name)
        return open(path, "rb").read() if os.path.exists(path) else b"(none)"
    if read("RRO.TXT").strip() != b"2" or read("RO.OUT") != SMALL_IN or b"$GORLU$" in read("DIRRO.TXT").upper():
        failures.append(f"read-only file: status {read('RRO.TXT').strip()!r}, or the file changed")
    rows = screen_rows(read("SRO.BIN"))
    if rows != ["gorlurw: B:\\gorlu.dat: no permission to write it"]:
        failures.append(f"read-only file: the screen shows {rows!r}")


def check_floppy(results):
    def read(name):
        path = os.path.join(results, name)
        return open(path, "rb").read() if os.path.exists(path) else b"(none)"
    if read("RFULL.TXT").strip() != b"2":
        failures.append(f"full disk: status {read('RFULL.TXT').strip()!r}, want 2")
    if read("FULL.OUT") != FULL_IN:
        failures.append("full disk: the data file is not as it was")
    if b"$GORLU$" in read("DIRFULL.TXT").upper():
        failures.append("full disk: $gorlu$ was left behind")
    rows = screen_rows(read("SFULL.BIN")) if os.path.exists(os.path.join(results, "SFULL.BIN")) else []
    message = "".join(rows)
    if not re.fullmatch(r"gorlurw: A:gorlu\.dat: cannot write( out)?: disk full; nothing was changed", message):
        failures.append(f"full disk: the screen shows {rows!r}")
    if read("RSMALL.TXT").strip() != b"0" or read("SMALL.OUT") != SETTINGS_OUT:
        failures.append("floppy: a small file was not rewritten")


failures = []
with tempfile.TemporaryDirectory() as work:
    drive = make_drive(work, com)
    batch = ["@ECHO OFF"]
    for i, case in enumerate(cases):
        for name, data in case.files.items():
            os.makedirs(os.path.join(drive, os.path.dirname(name)), exist_ok=True)
            open(os.path.join(drive, name), "wb").write(data)
        batch.append("CLS")
        if case.cwd:
            batch.append(f"CD \\{case.cwd}")
        batch.append(f"C:\\GORLURW.COM {case.prefix}".rstrip())
        if case.cwd:
            batch.append("CD \\")
        batch.append(f"CALL C:\\RC.BAT C:\\RESULTS\\R{i:02}.TXT")
        batch.append("C:\\SCRDUMP.COM")
        batch.append(f"REN C:\\RESULTS\\SCREEN.BIN S{i:02}.BIN")
    floppy = []
    if shutil.which("mkfs.fat"):
        os.makedirs(os.path.join(drive, "FLOPPY"))
        open(os.path.join(drive, "FLOPPY", "FULL.DAT"), "wb").write(FULL_IN)
        open(os.path.join(drive, "FLOPPY", "SMALL.DAT"), "wb").write(SMALL_IN)
        image = os.path.join(work, "floppy.img")
        subprocess.run(["mkfs.fat", "-C", image, "360"], check=True, capture_output=True)
        read_only = os.path.join(work, "read-only.img")
        subprocess.run(["mkfs.fat", "-C", read_only, "360"], check=True, capture_output=True)
        put_read_only_file(read_only, SMALL_IN)
        floppy = ["-c", f'imgmount a "{image}" -t floppy', "-c", f'imgmount b "{read_only}" -t floppy']
        batch += FLOPPY_BATCH + READ_ONLY_BATCH
    else:
        print("dos test: the full-disk case is skipped: mkfs.fat is not installed (apt-get install dosfstools)")
    run = run_batch(dosbox, work, drive, batch, floppy)
    if run.returncode != 0:
        failures.append(f"dosbox exited with {run.returncode}: {run.stderr.decode(errors='replace')[-500:]}")
    for i, case in enumerate(cases):
        result = os.path.join(drive, "RESULTS", f"R{i:02}.TXT")
        status = open(result).read().strip() if os.path.exists(result) else "none recorded"
        if status != str(case.want_status):
            failures.append(f"{case.name}: status {status}, want {case.want_status}")
        screen = os.path.join(drive, "RESULTS", f"S{i:02}.BIN")
        rows = screen_rows(open(screen, "rb").read()) if os.path.exists(screen) else ["(no screen recorded)"]
        want_rows = [case.want_message[k:k + 80].rstrip() for k in range(0, len(case.want_message), 80)]
        if rows != want_rows:
            failures.append(f"{case.name}: the screen shows {rows!r}, want {want_rows!r}")
        folders = sorted({os.path.dirname(name) for name in list(case.files) + list(case.want_files)})
        got = {}
        for folder in folders:
            got.update(folder_files(drive, folder))
        want = {name.lower(): data for name, data in case.want_files.items()}
        if got != want:
            failures.append(f"{case.name}: files {got!r}, want {want!r}")
    if floppy:
        check_floppy(os.path.join(drive, "RESULTS"))
        check_read_only(os.path.join(drive, "RESULTS"))

for failure in failures:
    print("FAIL", failure)
print(f"dos test: {len(cases)} cases{', a full floppy and a read-only file' if floppy else ''} in DOSBox, "
      + ("FAILED" if failures else "ok"))
sys.exit(1 if failures else 0)
