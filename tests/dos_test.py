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
from dosbox_drive import assemble, make_drive, run_batch, screen_rows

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
# The memory it asks DOS for, in paragraphs of 16 bytes: the linker's figure, in its map.
with open(com + ".map") as link_map:
    NEEDED = int(re.search(r"0x([0-9a-f]+)\s+__memory_paragraphs = ", link_map.read()).group(1), 16)
print(f"dos test: {com}: {size} bytes; it asks for {NEEDED * 16} bytes of memory ({NEEDED:04X}h paragraphs)")

HERE = os.path.dirname(os.path.abspath(__file__))
SETTINGS_IN, SETTINGS_OUT = CASES[-1][1], CASES[-1][2]
OLD_DOS = "gorlurw: needs DOS 3.3 or later"
CUT_NAMES = ("gorlurw: prefix: DOS would cut the names it makes to other files' names; end it with \\ or a"
             " drive's colon")
# The release, as the top CMakeLists.txt sets it: the usage's first line names it.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakeLists.txt")) as top:
    VERSION = re.search(r"project\(gorlurw VERSION ([0-9.]+)", top.read()).group(1)
USAGE = ["gorlurw " + VERSION + ", MIT licence, (c) 2026 the gorlurw authors",
         "Usage: GORLURW PREFIX    rewrites PREFIXgorlu.dat in place",
         "Drops the lines marked #, turns the lines marked ## into ; comment lines and",
         "keeps every other line. PREFIX is joined to the name as it stands: a directory",
         "ends in \\ or a drive's colon: GORLURW C:\\DATA\\ rewrites C:\\DATA\\GORLU.DAT.",
         "ERRORLEVEL 0: rewritten. 1: nothing done (no prefix, or this help). 2: refused",
         "or failed; a message says why."]
DEEP = "ABCDEFGH\\" * 7  # 63 characters of folders below C:\
DEEP_HOST = DEEP.replace("\\", "/")


NO_OPTIONS = "gorlurw: gorlurw takes no options; GORLURW /? shows how it is used"
WILDCARD = ("gorlurw: prefix: * and ? are wildcards in DOS, so the prefix would name whatever matches them; no"
            " part of it may hold them")
CUT_TAIL = ("gorlurw: command line: 126 characters or more, all that DOS keeps of it, so DOS may have cut the"
            " prefix; nothing was changed")


def wrap(message):
    """The screen's rows for a message: at most 79 characters each, broken at the last blank
    before column 80 (where a row has none, at column 80)."""
    rows = []
    while len(message) > 79:
        cut = message.rfind(" ", 0, 80)
        rows.append(message[:cut] if cut > 0 else message[:79])
        message = message[cut + 1:] if cut > 0 else message[79:]
    return rows + [message] if message else rows


SIXTEEN_MIB = b"key = value 01\r\n" * (1 << 20)
assert len(SIXTEEN_MIB) == 1 << 24


class Case:
    """A run of PREFIX; via, if given, runs it under FAULT.COM with those arguments; want_stderr,
    if given, is what handle 2 sent to a file (FAULT.COM's R)."""
    def __init__(self, name, prefix, files, want_status, want_files, want_message="", cwd=None, via=None,
                 want_rows=None, want_stderr=None):
        self.name, self.prefix, self.files, self.cwd, self.via = name, prefix, files, cwd, via
        self.want_stderr = want_stderr
        self.want_status, self.want_files = want_status, want_files
        self.want_rows = want_rows if want_rows is not None else wrap(want_message)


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
         " what a run cut short left; $gorlu$ holds the whole original text: to finish the job, remove gorlu.dat and"
         " run again; if gorlu.dat holds newer text of your own, remove $gorlu$ instead"),
    # A size whose low three bytes are zero: the directory entry's top byte counts, so it is no
    # empty placeholder to delete.
    Case("a leftover of 16 MiB beside the file", "C:\\BIG\\", {"BIG/gorlu.dat": b"new\r\n", "BIG/$gorlu$": SIXTEEN_MIB},
         2, {"BIG/gorlu.dat": b"new\r\n", "BIG/$gorlu$": SIXTEEN_MIB},
         "gorlurw: C:\\BIG\\gorlu.dat: differs from the rewrite of C:\\BIG\\$gorlu$ at byte 0, so it is not"
         " what a run cut short left; $gorlu$ holds the whole original text: to finish the job, remove gorlu.dat and"
         " run again; if gorlu.dat holds newer text of your own, remove $gorlu$ instead"),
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
    # DOS's word for a folder.
    Case("prefix naming a directory", "C:\\D", {"D/gorlu.dat": SETTINGS_IN}, 2, {"D/gorlu.dat": SETTINGS_IN},
         "gorlurw: C:\\Dgorlu.dat: no such file; C:\\D is a directory: end the prefix with \\"),
    Case("no argument", "", {"NOARG/gorlu.dat": SETTINGS_IN}, 1, {"NOARG/gorlu.dat": SETTINGS_IN}),
    # "/?" can be no prefix ('?' is a wildcard): the usage, and status 1, as with no argument.
    Case("usage", "/?", {"HELP/gorlu.dat": SETTINGS_IN}, 1, {"HELP/gorlu.dat": SETTINGS_IN}, want_rows=USAGE),
    # What a user who expects options types: the hint that there are none.
    Case("option -h", "-h", {"OPTH/gorlu.dat": SETTINGS_IN}, 2, {"OPTH/gorlu.dat": SETTINGS_IN}, NO_OPTIONS),
    Case("option /HELP", "/HELP", {"OPTS/gorlu.dat": SETTINGS_IN}, 2, {"OPTS/gorlu.dat": SETTINGS_IN}, NO_OPTIONS),
    Case("option -?", "-?", {"OPTQ/gorlu.dat": SETTINGS_IN}, 2, {"OPTQ/gorlu.dat": SETTINGS_IN}, NO_OPTIONS),
    # A DOS switch is a slash and letters: as a prefix it would name a file in the root.
    Case("switch /Q", "/Q", {"QGORLU.DAT": SETTINGS_IN}, 2, {"QGORLU.DAT": SETTINGS_IN}, NO_OPTIONS),
    Case("switch /H", "/H", {"HGORLU.DAT": SETTINGS_IN}, 2, {"HGORLU.DAT": SETTINGS_IN}, NO_OPTIONS),
    Case("switch /q in a folder", "/q", {"SWQ/gorlu.dat": SETTINGS_IN, "QGORLU.DAT": SETTINGS_IN}, 2,
         {"SWQ/gorlu.dat": SETTINGS_IN, "QGORLU.DAT": SETTINGS_IN}, NO_OPTIONS, cwd="SWQ"),
    Case("slash prefix with a separator", "/SLASH/", {"SLASH/gorlu.dat": SETTINGS_IN}, 0,
         {"SLASH/gorlu.dat": SETTINGS_OUT}),
    Case("slash prefix with a digit", "/1", {"1GORLU.DAT": SETTINGS_IN}, 0, {"1GORLU.DAT": SETTINGS_OUT}),
    # Handle 2 sent to a file: each message is one line there, however long.
    Case("long refusal into a file", "C:\\S*\\", {"SUBR/gorlu.dat": SETTINGS_IN}, 2, {"SUBR/gorlu.dat": SETTINGS_IN},
         want_rows=[], via="00 0000 R 00", want_stderr=WILDCARD.encode() + b"\r\n"),
    Case("long failure into a file", "C:\\BOTHR\\", {"BOTHR/gorlu.dat": b"new\r\n", "BOTHR/$gorlu$": SETTINGS_IN}, 2,
         {"BOTHR/gorlu.dat": b"new\r\n", "BOTHR/$gorlu$": SETTINGS_IN}, want_rows=[], via="00 0000 R 00",
         want_stderr=b"gorlurw: C:\\BOTHR\\gorlu.dat: differs from the rewrite of C:\\BOTHR\\$gorlu$ at byte 0, so it"
         b" is not what a run cut short left; $gorlu$ holds the whole original text: to finish the job, remove gorlu.dat"
         b" and run again; if gorlu.dat holds newer text of your own, remove $gorlu$ instead\r\n"),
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
    # Only what a cut-short run left, and finishing it fails before it changes anything: the
    # message says where the text is, since the user's file is not under its name.
    Case("only the temporary file, create write-protected", "C:\\ASIDE\\", {"ASIDE/$gorlu$": SETTINGS_IN}, 2,
         {"ASIDE/$gorlu$": SETTINGS_IN},
         "gorlurw: C:\\ASIDE\\gorlu.dat: cannot create: disk write-protected; nothing was changed; the text is whole"
         " in C:\\ASIDE\\$gorlu$, where a run cut short left it: run again", via="5B 0001 B 00"),
    Case("only the temporary file, sharing violation", "C:\\ASIDE2\\", {"ASIDE2/$gorlu$": SETTINGS_IN}, 2,
         {"ASIDE2/$gorlu$": SETTINGS_IN},
         "gorlurw: C:\\ASIDE2\\gorlu.dat: cannot create: sharing violation; nothing was changed; the text is whole"
         " in C:\\ASIDE2\\$gorlu$, where a run cut short left it: run again", via="5B 0001 A 20"),
]
# A wildcard in any part of the prefix: DOS would go on with the first name that matches.
cases += [Case(f"wildcard {prefix}", prefix, {"SUB/gorlu.dat": SETTINGS_IN}, 2, {"SUB/gorlu.dat": SETTINGS_IN}, WILDCARD)
          for prefix in ["C:\\S*\\", "C:\\SU?\\", "C:\\*.*\\", "?:\\SUB\\", "C:\\SUB\\*", "C:\\S*\\X\\"]]

# Every DOS error code's words (a failed open of the text moved aside), and a number where DOS
# defines none; the same for a device driver's critical error codes.
DOS_ERRORS = {
    0x01: "invalid function", 0x02: "file not found", 0x03: "path not found", 0x04: "too many open files",
    0x05: "access denied", 0x06: "invalid handle", 0x07: "memory control blocks destroyed",
    0x08: "not enough memory", 0x09: "invalid memory block address", 0x0A: "invalid environment",
    0x0B: "invalid format", 0x0C: "invalid access code", 0x0D: "invalid data", 0x0F: "invalid drive",
    0x10: "cannot remove the current directory", 0x11: "not the same device", 0x12: "no more files",
    0x13: "disk write-protected", 0x14: "unknown unit", 0x15: "drive not ready", 0x16: "unknown command",
    0x17: "data error (CRC)", 0x18: "bad request structure length", 0x19: "seek error",
    0x1A: "unknown media type", 0x1B: "sector not found", 0x1C: "printer out of paper", 0x1D: "write fault",
    0x1E: "read fault", 0x1F: "general failure", 0x20: "sharing violation", 0x21: "lock violation",
    0x22: "invalid disk change", 0x23: "FCB unavailable", 0x24: "sharing buffer overflow",
    0x25: "code page mismatch", 0x26: "end of input", 0x27: "disk full",
    0x32: "network request not supported", 0x33: "remote computer not listening",
    0x34: "duplicate name on the network", 0x35: "network name not found", 0x36: "network busy",
    0x37: "network device no longer exists", 0x38: "network command limit exceeded",
    0x39: "network adapter hardware error", 0x3A: "incorrect response from the network",
    0x3B: "unexpected network error", 0x3C: "incompatible remote adapter", 0x3D: "print queue full",
    0x3E: "no room for the print file", 0x3F: "print file deleted", 0x40: "network name deleted",
    0x41: "network access denied", 0x42: "network device type incorrect", 0x43: "network name not found",
    0x44: "network name limit exceeded", 0x45: "network session limit exceeded", 0x46: "temporarily paused",
    0x47: "network request not accepted", 0x48: "redirection paused", 0x49: "invalid network version",
    0x4A: "account expired", 0x4B: "password expired", 0x4C: "login not allowed at this time",
    0x4D: "network disk limit exceeded", 0x4E: "not logged in", 0x50: "file exists",
    0x52: "cannot make the directory", 0x53: "fail on critical error", 0x54: "too many redirections",
    0x55: "duplicate redirection", 0x56: "invalid password", 0x57: "invalid parameter",
    0x58: "network write fault", 0x59: "function not supported on the network",
    0x5A: "required system component not installed",
}
CRITICAL_ERRORS = ["disk write-protected", "unknown unit", "drive not ready", "unknown command", "data error (CRC)",
                   "bad request", "seek error", "unknown media type", "sector not found", "printer out of paper",
                   "write fault", "read fault", "general failure", None, None, "invalid disk change"]
for code in list(range(0x01, 0x5C)) + [0xFF]:
    words = DOS_ERRORS.get(code, f"DOS error {code:02X}h")
    cases.append(Case(f"DOS error {code:02X}h", f"C:\\E{code:02X}\\", {f"E{code:02X}/gorlu.dat": SETTINGS_IN}, 2,
                      {f"E{code:02X}/gorlu.dat": SETTINGS_IN},
                      f"gorlurw: C:\\E{code:02X}\\gorlu.dat: cannot open: {words}; nothing was changed",
                      via=f"3D 0001 A {code:02X}"))
for code in list(range(0x00, 0x11)) + [0xFF]:
    words = (CRITICAL_ERRORS[code] if code < 16 else None) or f"critical error {code:02X}h"
    cases.append(Case(f"critical error {code:02X}h", f"C:\\K{code:02X}\\", {f"K{code:02X}/gorlu.dat": SETTINGS_IN}, 2,
                      {f"K{code:02X}/gorlu.dat": SETTINGS_IN},
                      f"gorlurw: C:\\K{code:02X}\\gorlu.dat: cannot open: {words}; nothing was changed",
                      via=f"3D 0001 B {code:02X}"))
assert [len(c.prefix) for c in cases if "character prefix" in c.name] == [70, 71]


def folder_files(root, folder, only=None):
    """The files in folder (relative to root; "" for the root, where only those named in only
    count), by lower-case name, with their bytes."""
    path = os.path.join(root, folder)
    files = {(f"{folder}/{name}" if folder else name).lower(): open(os.path.join(path, name), "rb").read()
             for name in os.listdir(path) if os.path.isfile(os.path.join(path, name))}
    return files if folder else {name: data for name, data in files.items() if name in only}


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
    message = " ".join(rows)
    if not re.fullmatch(r"gorlurw: A:gorlu\.dat: cannot write( out)?: disk full; nothing was changed", message):
        failures.append(f"full disk: the screen shows {rows!r}")
    if read("RSMALL.TXT").strip() != b"0" or read("SMALL.OUT") != SETTINGS_OUT:
        failures.append("floppy: a small file was not rewritten")


failures = []
with tempfile.TemporaryDirectory() as work:
    drive = make_drive(work, com)
    shutil.copy(assemble(os.path.join(HERE, "dos_fault.s"), work, "FAULT.COM"), os.path.join(drive, "FAULT.COM"))
    batch = ["@ECHO OFF"]
    for i, case in enumerate(cases):
        for name, data in case.files.items():
            os.makedirs(os.path.join(drive, os.path.dirname(name)), exist_ok=True)
            open(os.path.join(drive, name), "wb").write(data)
        batch.append("CLS")
        if case.cwd:
            batch.append(f"CD \\{case.cwd}")
        if case.via:
            batch.append(f"C:\\FAULT.COM {case.via} C:\\GORLURW.COM {case.prefix} > NUL")
        else:
            batch.append(f"C:\\GORLURW.COM {case.prefix}".rstrip())
        if case.cwd:
            batch.append("CD \\")
        batch.append(f"CALL C:\\RC.BAT C:\\RESULTS\\R{i:02}.TXT")
        if case.want_stderr is not None:
            batch += [f"COPY C:\\STDERR.TXT C:\\RESULTS\\E{i:02}.TXT > NUL", "DEL C:\\STDERR.TXT"]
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
        if rows != case.want_rows:
            failures.append(f"{case.name}: the screen shows {rows!r}, want {case.want_rows!r}")
        folders = sorted({os.path.dirname(name) for name in list(case.files) + list(case.want_files)})
        got = {}
        for folder in folders:
            got.update(folder_files(drive, folder, {name.lower() for name in case.want_files}))
        if case.want_stderr is not None:
            sent = os.path.join(drive, "RESULTS", f"E{i:02}.TXT")
            sent = open(sent, "rb").read() if os.path.exists(sent) else None
            if sent != case.want_stderr:
                failures.append(f"{case.name}: handle 2 sent {sent!r}, want {case.want_stderr!r}")
        want = {name.lower(): data for name, data in case.want_files.items()}
        if got != want:
            failures.append(f"{case.name}: files {got!r}, want {want!r}")
    if floppy:
        check_floppy(os.path.join(drive, "RESULTS"))
        check_read_only(os.path.join(drive, "RESULTS"))


def results_of(drive):
    """Reads C:\\RESULTS\\NAME from drive, or None."""
    def read(name):
        path = os.path.join(drive, "RESULTS", name)
        return open(path, "rb").read() if os.path.exists(path) else None
    return read


def record(batch, command, tag):
    """Appends to batch a run of command on a cleared screen, its status and screen kept as tag."""
    batch += ["CLS", command, f"CALL C:\\RC.BAT C:\\RESULTS\\R{tag}.TXT", "C:\\SCRDUMP.COM",
              f"REN C:\\RESULTS\\SCREEN.BIN S{tag}.BIN"]


def check_run(read, what, tag, want_status, want_rows):
    status = (read(f"R{tag}.TXT") or b"none recorded").strip().decode()
    rows = screen_rows(read(f"S{tag}.BIN") or b"")
    if status != str(want_status) or rows != want_rows:
        failures.append(f"{what}: status {status}, screen {rows!r}; want {want_status}, {want_rows!r}")


# A tail that fills the 126 characters DOS keeps of it may have been cut, anywhere in the prefix:
# decoys stand wherever a cut "C:\\CUT\\SUB\\" could point. One character less is not cut.
CUT_DECOYS = ["CUT/SUB/gorlu.dat", "CUT/sgorlu.dat", "CUT/gorlu.dat", "cgorlu.dat", "gorlu.dat"]
CUT_BLANKS = range(114, 126)  # the tail: a blank, these, and the prefix's 11 characters


def cut_tail_runs(drive, batch):
    for name in CUT_DECOYS + ["CUT/SUX/gorlu.dat"]:
        os.makedirs(os.path.join(drive, os.path.dirname(name)), exist_ok=True)
        open(os.path.join(drive, name), "wb").write(SETTINGS_IN)
    for blanks in CUT_BLANKS:
        record(batch, "C:\\GORLURW.COM " + " " * blanks + "C:\\CUT\\SUB\\", f"T{blanks}")
    record(batch, "C:\\GORLURW.COM " + " " * 113 + "C:\\CUT\\SUX\\", "T113")


def host_file(drive, name):
    """The bytes of drive's file name, found ignoring case (DOS writes names in upper case), or None."""
    folder = os.path.join(drive, os.path.dirname(name))
    for entry in os.listdir(folder) if os.path.isdir(folder) else []:
        if entry.lower() == os.path.basename(name).lower():
            return open(os.path.join(folder, entry), "rb").read()
    return None


def check_cut_tails(drive, read):
    for blanks in CUT_BLANKS:
        check_run(read, f"a tail of {1 + blanks + 11} characters", f"T{blanks}", 2, wrap(CUT_TAIL))
    check_run(read, "a tail of 125 characters", "T113", 0, [])
    if host_file(drive, "CUT/SUX/gorlu.dat") != SETTINGS_OUT:
        failures.append("a tail of 125 characters: the file is not rewritten")
    for name in CUT_DECOYS:
        if host_file(drive, name) != SETTINGS_IN:
            failures.append("a cut tail rewrote C:\\" + name.replace("/", "\\"))


# Attributes, on a FAT12 and a FAT16 image, set and read back with mtools: hidden and system
# are kept, archive is set (the file changed); a hidden $GORLU$ alone is finished as hidden.
ATTRIBUTES = {"N": "", "H": "H", "S": "S", "HS": "HS", "HSA": "HSA", "T": "H"}
WILDCARDS = ["S*", "SU?", "*.*", "S*\\N"]


def mtools(*arguments):
    return subprocess.run(list(arguments), check=True, capture_output=True,
                          env=dict(os.environ, MTOOLS_SKIP_CHECK="1")).stdout


# The FAT16 image is a hard disk of 40 cylinders, 16 heads and 63 sectors, its one partition
# starting at sector 63 (DOSBox's FAT16 on a floppy-sized image corrupts it); mtools reaches the
# partition at that offset.
HARD_DISK = (40, 16, 63)
HARD_DISK_OFFSET = 63 * 512


def make_image(path, fat):
    """A FAT12 floppy or a FAT16 hard disk image with the attribute folders; returns what mtools
    takes for it."""
    if fat == 12:
        subprocess.run(["mkfs.fat", "-C", path, "360"], check=True, capture_output=True)
        target = path
    else:
        cylinders, heads, sectors = HARD_DISK
        total = cylinders * heads * sectors
        disk = bytearray(total * 512)
        disk[446:462] = bytes([0x80, 1, 1, 0, 0x06, heads - 1, 0xFF, 0xFF]) + (sectors).to_bytes(4, "little") \
            + (total - sectors).to_bytes(4, "little")
        disk[510:512] = b"\x55\xaa"
        open(path, "wb").write(disk)
        subprocess.run(["mkfs.fat", "-F", "16", "--offset", str(sectors), "-h", str(sectors), path,
                        str((total - sectors) // 2)], check=True, capture_output=True)
        target = f"{path}@@{HARD_DISK_OFFSET}"
    source = path + ".dat"
    open(source, "wb").write(SETTINGS_IN)
    for folder, attributes in list(ATTRIBUTES.items()) + [("SUB", "")]:
        name = "$GORLU$" if folder == "T" else "GORLU.DAT"
        mtools("mmd", "-i", target, f"::/{folder}")
        mtools("mcopy", "-i", target, source, f"::/{folder}/{name}")
        flags = [f"+{letter.lower()}" for letter in attributes] + ([] if "A" in attributes else ["-a"])
        mtools("mattrib", "-i", target, *flags, f"::/{folder}/{name}")
    return target


def image_runs(batch):
    for letter in "AD":
        for k, pattern in enumerate(WILDCARDS):
            record(batch, f"C:\\GORLURW.COM {letter}:\\{pattern}\\", f"W{letter}{k}")
        for folder in ATTRIBUTES:
            record(batch, f"C:\\GORLURW.COM {letter}:\\{folder}\\", f"A{letter}{folder}")


def check_images(images, read):
    for letter, image in zip("AD", images):
        fat = "FAT12" if letter == "A" else "FAT16"
        for k, pattern in enumerate(WILDCARDS):
            check_run(read, f"{fat}: {letter}:\\{pattern}\\", f"W{letter}{k}", 2, wrap(WILDCARD))
        if mtools("mcopy", "-i", image, "::/SUB/GORLU.DAT", "-") != SETTINGS_IN:
            failures.append(f"{fat}: a wildcard prefix rewrote {letter}:\\SUB\\GORLU.DAT")
        for folder, attributes in ATTRIBUTES.items():
            what = f"{fat}: {letter}:\\{folder}\\ ({attributes or 'no attributes'})"
            check_run(read, what, f"A{letter}{folder}", 0, [])
            listing = mtools("mattrib", "-i", image, f"::/{folder}/*").decode().splitlines()
            found = {line.split("::/")[1].split("/")[-1]: set(line.split("::/")[0]) - {" "} for line in listing}
            found = {name: letters for name, letters in found.items() if name not in (".", "..")}
            want = set(attributes.replace("A", "")) | {"A"}
            if found != {"GORLU.DAT": want}:
                failures.append(f"{what}: the folder holds {found}, want GORLU.DAT with {sorted(want)}")
            elif mtools("mcopy", "-i", image, f"::/{folder}/GORLU.DAT", "-") != SETTINGS_OUT:
                failures.append(f"{what}: the file is not rewritten")


# DOS versions, answered by FAULT.COM: below 3.30 the run says so, and a tail of blanks is still
# status 1 ("no prefix"); DOS 1, which has no 40h and no 4Ch, gets the message through 09h and
# the end through int 20h. Its own emulator start: a program that runs on past its end hangs it.
VERSIONS = [("1.0", "0000", "C:\\V1\\", 0, [OLD_DOS]), ("1.0, no prefix", "0000", "", 0, []),
            ("2.11", "020B", "C:\\V2\\", 2, [OLD_DOS]), ("3.20", "0314", "C:\\V3\\", 2, [OLD_DOS]),
            ("3.20, no prefix", "0314", "", 1, []), ("3.30", "031E", "C:\\V4\\", 0, [])]


# Too little memory (FAULT.COM leaves the child that many paragraphs): the run says so, and a
# tail of blanks is still status 1. What it asks for is enough (with a kilobyte for the child's
# environment block), one paragraph less is not: both between 32 and 64 KiB.
MEMORY = [("too little memory", 0x800, "C:\\M1\\", 2, ["gorlurw: not enough memory"]),
          ("too little memory, no prefix", 0x800, "", 1, []),
          ("a paragraph too little", NEEDED - 1, "C:\\M2\\", 2, ["gorlurw: not enough memory"]),
          ("what it asks for", NEEDED + 0x40, "C:\\M3\\", 0, [])]
assert all(0x800 <= paragraphs < 0x1000 for _, paragraphs, *_ in MEMORY)


def version_runs(drive, batch):
    for k, (name, paragraphs, prefix, status, rows) in enumerate(MEMORY):
        if prefix:
            os.makedirs(os.path.join(drive, prefix[3:-1]), exist_ok=True)
            open(os.path.join(drive, prefix[3:-1], "gorlu.dat"), "wb").write(SETTINGS_IN)
        record(batch, f"C:\\FAULT.COM 00 {paragraphs:04X} M 00 C:\\GORLURW.COM {prefix}".rstrip(), f"M{k}")
    for k, (name, version, prefix, status, rows) in enumerate(VERSIONS):
        if prefix:
            os.makedirs(os.path.join(drive, prefix[3:-1]), exist_ok=True)
            open(os.path.join(drive, prefix[3:-1], "gorlu.dat"), "wb").write(SETTINGS_IN)
        record(batch, f"C:\\FAULT.COM 30 {version} V 00 C:\\GORLURW.COM {prefix}".rstrip(), f"V{k}")
    batch.append("ECHO end>C:\\RESULTS\\END.TXT")


def check_versions(drive, read):
    if read("END.TXT") is None:
        failures.append("DOS versions: the emulator did not reach the end of the batch")
    for k, (name, paragraphs, prefix, status, rows) in enumerate(MEMORY):
        check_run(read, name, f"M{k}", status, rows + ["F"])
        if prefix and host_file(drive, prefix[3:-1] + "/gorlu.dat") != (SETTINGS_OUT if status == 0 else SETTINGS_IN):
            failures.append(f"{name}: the file is {'not ' if status == 0 else ''}rewritten")
    for k, (name, version, prefix, status, rows) in enumerate(VERSIONS):
        check_run(read, f"DOS {name}", f"V{k}", status, rows + ["F"])  # F: FAULT.COM's own report
        if prefix:
            want = SETTINGS_OUT if status == 0 and not rows else SETTINGS_IN
            if host_file(drive, prefix[3:-1] + "/gorlu.dat") != want:
                failures.append(f"DOS {name}: the file is {'not ' if want == SETTINGS_OUT else ''}rewritten")


# An 8086 or 286 must reach the processor check: every instruction from 100h up to the first one
# that needs a 386 is 8086 code, and the check, with its message, comes before that one.
def check_8086_start(com):
    image = open(com, "rb").read()
    listing = subprocess.run(["objdump", "-D", "-b", "binary", "-mi8086", "--adjust-vma=0x100", com],
                             check=True, capture_output=True, text=True).stdout
    found = image.find(b"gorlurw: needs a 386 or later\r\n")
    if found < 0:
        failures.append("start-up: the program never says that it needs a 386")
    message = 0x100 + found
    instructions = []
    for line in listing.splitlines():
        m = re.match(r"\s+([0-9a-f]+):\t([0-9a-f ]+?)\s*\t(.*)", line)
        if not m:
            continue
        code, text = bytes.fromhex(m.group(2).replace(" ", "")), m.group(3)
        if code[0] in (0x66, 0x67, 0x0F) or text.startswith(("data32", "addr32")):
            break
        instructions.append((int(m.group(1), 16), code, text))
    later = {0x60, 0x61, 0x62, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0xC8, 0xC9, 0x64, 0x65}
    for address, code, text in instructions:
        shift_by_count = code[0] in (0xC0, 0xC1)
        if code[0] in later or shift_by_count or text.startswith("(bad)"):
            failures.append(f"start-up: {text} at {address:04X}h is not 8086 code")
    texts = [text for _, _, text in instructions]
    if not ("pushf" in texts and "popf" in texts and any(t == f"mov    $0x{message:x},%dx" for t in texts)):
        failures.append(f"start-up: no processor check with its message before the first 386 instruction: {texts[:12]}")


with tempfile.TemporaryDirectory() as work:
    second = os.path.join(work, "second")
    drive = make_drive(second, com)
    batch = ["@ECHO OFF"]
    cut_tail_runs(drive, batch)
    mounts = []
    if shutil.which("mkfs.fat") and shutil.which("mattrib"):
        images = [os.path.join(work, "fat12.img"), os.path.join(work, "fat16.img")]
        mounts = ["-c", f'imgmount a "{images[0]}" -t floppy', "-c",
                  f'imgmount d "{images[1]}" -t hdd -fs fat -size 512,{HARD_DISK[2]},{HARD_DISK[1]},{HARD_DISK[0]}']
        images = [make_image(images[0], 12), make_image(images[1], 16)]
        image_runs(batch)
    else:
        print("dos test: the attribute cases are skipped: mkfs.fat or mattrib is missing (apt-get install dosfstools mtools)")
    run_batch(dosbox, second, drive, batch, mounts)
    check_cut_tails(drive, results_of(drive))
    if mounts:
        check_images(images, results_of(drive))

    third = os.path.join(work, "third")
    drive = make_drive(third, com)
    shutil.copy(assemble(os.path.join(HERE, "dos_fault.s"), third, "FAULT.COM"), os.path.join(drive, "FAULT.COM"))
    batch = ["@ECHO OFF"]
    version_runs(drive, batch)
    run_batch(dosbox, third, drive, batch, timeout=30)
    check_versions(drive, results_of(drive))
check_8086_start(com)

for failure in failures:
    print("FAIL", failure)
print(f"dos test: {len(cases)} cases{', a full floppy and a read-only file' if floppy else ''}, cut tails,"
      f" attributes, wildcards on FAT images and DOS versions in DOSBox; the 8086 start-up: "
      + ("FAILED" if failures else "ok"))
sys.exit(1 if failures else 0)
