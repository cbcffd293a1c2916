#!/usr/bin/env python3
"""Runs gorlurw.exe under wine on the shared table of cases and on the cases that only Windows
has (drive letters and backslashes, spaces and letters beyond ASCII, "", a read-only file, paths
beyond 260 characters, what a cut-short run leaves, Ctrl-C), checking bytes, statuses and
stderr exactly. A Windows program ends its message with CR LF.

  windows_test.py EXE PREFIX     (PREFIX: the wine prefix, made by wine.py init)
"""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from cases import CASES
import wine

exe, prefix = sys.argv[1] and os.path.abspath(sys.argv[1]), sys.argv[2]
if not exe:
    print("windows test: skipped: gorlurw.exe is not built (configure says why)")
    sys.exit(77)
wine.skip_without_wine("windows test")
if not os.path.exists(exe):
    print(f"windows test: {exe}: not built")
    sys.exit(1)
print(f"windows test: {exe}: {os.path.getsize(exe)} bytes")
SETTINGS_IN, SETTINGS_OUT = CASES[-1][1], CASES[-1][2]
BOTH = (", so it is not what a run cut short left; $gorlu$ holds the whole original text: to finish the job,"
        " remove gorlu.dat and run again; if gorlu.dat holds newer text of your own, remove $gorlu$ instead\r\n")
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def windows_form(path):
    """A Linux path as Windows names it under wine: drive Z: is /."""
    return "Z:" + path.replace("/", "\\")


def files_in(folder):
    return {name: open(os.path.join(folder, name), "rb").read() for name in os.listdir(folder)}


def run(args, cwd=None):
    return wine.run(prefix, [exe] + args, cwd=cwd)


wine.start(prefix, exe)
with tempfile.TemporaryDirectory() as work:
    # Wine runs a program it cannot start (a 32-bit exe, a missing DLL) silently: first make
    # sure that this exe really runs and speaks.
    done = run([work + "/nowhere/"])
    if (done.returncode, done.stderr) != (2, f"gorlurw: {work}/nowhere/gorlu.dat: no such file\r\n".encode()):
        print(f"windows test: wine does not run {exe} as it must: status {done.returncode}, "
              f"stdout {done.stdout!r}, stderr {done.stderr!r}")
        sys.exit(1)

    for name, before, after in CASES:
        folder = os.path.join(work, name.replace(" ", "_"))
        os.mkdir(folder)
        open(os.path.join(folder, "gorlu.dat"), "wb").write(before)
        done = run([folder + "/"])
        check(f"{name}: status", done.returncode, 0)
        check(f"{name}: output", done.stdout + done.stderr, b"")
        check(f"{name}: files", files_in(folder), {"gorlu.dat": after})

    deep = os.path.join(work, "deep", *["level-%02d-of-a-deep-tree-of-folders" % n for n in range(8)])
    assert len(deep) > 300
    # name, prefix, files before, status, files after, stderr, current folder
    cases = [
        ("drive letter and backslashes", lambda f: windows_form(f) + "\\", {"gorlu.dat": SETTINGS_IN}, 0,
         {"gorlu.dat": SETTINGS_OUT}, "", None),
        ("the extended-length form", lambda f: "\\\\?\\" + windows_form(f) + "\\", {"gorlu.dat": SETTINGS_IN}, 0,
         {"gorlu.dat": SETTINGS_OUT}, "", None),
        ("mixed separators", lambda f: windows_form(f).replace("\\", "/", 2) + "\\", {"gorlu.dat": SETTINGS_IN}, 0,
         {"gorlu.dat": SETTINGS_OUT}, "", None),
        ("folder with spaces", lambda f: f + "/", {"gorlu.dat": SETTINGS_IN}, 0, {"gorlu.dat": SETTINGS_OUT}, "", None),
        ("empty prefix", lambda f: "", {"gorlu.dat": SETTINGS_IN}, 0, {"gorlu.dat": SETTINGS_OUT}, "", "."),
        ("relative prefix", lambda f: "sub\\", {}, 0, {}, "", "sub/.."),
        ("prefix without separator", lambda f: f + "/x", {"xgorlu.dat": SETTINGS_IN}, 0,
         {"xgorlu.dat": SETTINGS_OUT}, "", None),
        ("upper-case name", lambda f: f + "/", {"GORLU.DAT": SETTINGS_IN}, 0, {"GORLU.DAT": SETTINGS_OUT}, "", None),
        ("read-only file", lambda f: f + "/", {"gorlu.dat": SETTINGS_IN}, 2, {"gorlu.dat": SETTINGS_IN},
         "{p}gorlu.dat: cannot write it: it is marked read-only", None),
        ("both files stand", lambda f: windows_form(f) + "\\", {"gorlu.dat": b"new\r\n", "$gorlu$": SETTINGS_IN}, 2,
         {"gorlu.dat": b"new\r\n", "$gorlu$": SETTINGS_IN},
         "{p}gorlu.dat: differs from the rewrite of {p}$gorlu$ at byte 0" + BOTH.rstrip(), None),
        ("partial rewrite beside the text", lambda f: f + "/", {"gorlu.dat": SETTINGS_OUT[:9], "$gorlu$": SETTINGS_IN},
         0, {"gorlu.dat": SETTINGS_OUT}, "", None),
        ("complete rewrite beside the text", lambda f: f + "/", {"gorlu.dat": SETTINGS_OUT, "$gorlu$": SETTINGS_IN},
         0, {"gorlu.dat": SETTINGS_OUT}, "", None),
        ("only the temporary file", lambda f: f + "/", {"$gorlu$": SETTINGS_IN}, 0, {"gorlu.dat": SETTINGS_OUT}, "", None),
        # What a quoted prefix ending in one backslash becomes ("C:\dir\" reads as C:\dir"):
        ("quote in the prefix", lambda f: windows_form(f) + '\\"', {"gorlu.dat": SETTINGS_IN}, 2,
         {"gorlu.dat": SETTINGS_IN}, "{p}gorlu.dat: cannot look it up: invalid name", None),
        ("no file", lambda f: windows_form(f) + "\\", {"other.txt": b"x"}, 2, {"other.txt": b"x"},
         "{p}gorlu.dat: no such file", None),
    ]
    names = {"folder with spaces": "with some spaces", "letters beyond ASCII": "données 日本 Ελλάδα"}
    cases += [
        ("letters beyond ASCII", lambda f: f + "/", {"gorlu.dat": SETTINGS_IN}, 0, {"gorlu.dat": SETTINGS_OUT}, "", None),
        ("letters beyond ASCII in the message", lambda f: f + "/", {"other.txt": b"x"}, 2, {"other.txt": b"x"},
         "{p}gorlu.dat: no such file", None),
        ("path beyond 260 characters", lambda f: deep + "/", {}, 0, {}, "", None),
        ("drive-letter path beyond 260 characters", lambda f: windows_form(deep) + "\\", {}, 0, {}, "", None),
    ]
    names["letters beyond ASCII in the message"] = "ü 日本"
    for i, (name, make_prefix, before, status, after, message, cwd) in enumerate(cases):
        folder = os.path.join(work, "w%02d %s" % (i, names.get(name, "case")))
        os.mkdir(folder)
        if name == "relative prefix":
            os.mkdir(os.path.join(folder, "sub"))
            open(os.path.join(folder, "sub", "gorlu.dat"), "wb").write(SETTINGS_IN)
        if "260" in name:
            os.makedirs(deep, exist_ok=True)
            open(os.path.join(deep, "gorlu.dat"), "wb").write(SETTINGS_IN)
        for file_name, data in before.items():
            open(os.path.join(folder, file_name), "wb").write(data)
        if name == "read-only file":
            os.chmod(os.path.join(folder, "gorlu.dat"), 0o444)
        given = make_prefix(folder)
        done = run([given], cwd=os.path.join(folder, cwd) if cwd else None)
        check(f"{name}: status", done.returncode, status)
        want = ("gorlurw: " + message.replace("{p}", given) + "\r\n").encode() if message else b""
        check(f"{name}: stderr", done.stderr, want)
        check(f"{name}: stdout", done.stdout, b"")
        if name == "relative prefix":
            check(f"{name}: files", files_in(os.path.join(folder, "sub")), {"gorlu.dat": SETTINGS_OUT})
        elif "260" in name:
            check(f"{name}: files", files_in(deep), {"gorlu.dat": SETTINGS_OUT})
            open(os.path.join(deep, "gorlu.dat"), "wb").write(SETTINGS_IN)
        else:
            check(f"{name}: files", files_in(folder), after)

    # Two names that differ in letter case on a folder that tells case apart (wine on Linux):
    # refused up front, both named, nothing changed.
    # Wine finds a spelling that is not stored as whichever stored one the folder lists first, so
    # each pair is made in both orders; the message names the spellings on disk.
    pairs = [("gorlu.dat", "GORLU.DAT"), ("gorlu.dat", "Gorlu.Dat"), ("gorlu.dat", "gorlu.daT"),
             ("Gorlu.Dat", "gORLU.dat"), ("GORLU.DAT", "Gorlu.Dat"), ("$gorlu$", "$Gorlu$")]
    for number, pair in enumerate(pairs):
        for order in (pair, pair[::-1]):
            folder = os.path.join(work, "two cases %d %s" % (number, order[0].strip("$")))
            os.mkdir(folder)
            both = {order[0]: b"# first\r\n", order[1]: b"# second\r\n"}
            for file_name, data in both.items():
                open(os.path.join(folder, file_name), "wb").write(data)
            subject = "$gorlu$" if pair[0].startswith("$") else "gorlu.dat"
            a, b = sorted(pair)
            done = run([folder + "/"])
            said = done.stderr.decode(errors="replace").replace(f"({b} and {a})", f"({a} and {b})")
            check(f"two cases {order}: status", done.returncode, 2)
            check(f"two cases {order}: said", said, f"gorlurw: {folder}/{subject}: several names in its folder match it"
                  f" ignoring letter case ({a} and {b}); keep one\r\n")
            check(f"two cases {order}: files", files_in(folder), both)

    # A "$gorlu$" that is a second name of "gorlu.dat" (a rename by link cut short) holds no
    # text of its own: the run drops it and rewrites the file.
    folder = os.path.join(work, "hard-linked leftover")
    os.mkdir(folder)
    open(os.path.join(folder, "gorlu.dat"), "wb").write(SETTINGS_IN)
    os.link(os.path.join(folder, "gorlu.dat"), os.path.join(folder, "$gorlu$"))
    done = run([folder + "/"])
    check("hard-linked $gorlu$: status", done.returncode, 0)
    check("hard-linked $gorlu$: said", done.stderr, b"")
    check("hard-linked $gorlu$: files", files_in(folder), {"gorlu.dat": SETTINGS_OUT})

    # "/?" can be no prefix: the usage on standard output, and status 1, as with no argument.
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakeLists.txt")) as top:
        version = re.search(r"project\(gorlurw VERSION ([0-9.]+)", top.read()).group(1)
    usage = ["gorlurw " + version + ", MIT licence, (c) 2026 the gorlurw authors",
             "Usage: GORLURW PREFIX    rewrites PREFIXgorlu.dat in place",
             "Drops the lines marked #, turns the lines marked ## into ; comment lines and",
             "keeps every other line. PREFIX is joined to the name as it stands, so a folder",
             "ends in \\ or a drive's colon: GORLURW C:\\DATA\\ rewrites C:\\DATA\\GORLU.DAT.",
             "ERRORLEVEL 0: rewritten. 1: nothing done (no prefix, or this help). 2: refused",
             "or failed; a message says why.",
             "Stopped by Ctrl-C, it ends with -1073741510, which IF ERRORLEVEL 1 misses:",
             "IF %ERRORLEVEL% NEQ 0 catches every run that did not finish."]
    done = run(["/?"])
    check("usage: status", done.returncode, 1)
    check("usage: stdout", done.stdout, "".join(line + "\r\n" for line in usage).encode())
    check("usage: stderr", done.stderr, b"")

    # The prefix's limit is in bytes of UTF-8: 11,000 CJK characters (33,000 bytes) fit a
    # command line, and not the limit.
    done = run(["日" * 11000])
    check("a prefix too long: status", done.returncode, 2)
    check("a prefix too long: said", done.stderr, b"gorlurw: prefix: too long (at most 32758 bytes)\r\n")

    # A Unix symbolic link under either name, which wine follows as if it were the file: refused,
    # and the file it leads to is neither read into the folder nor deleted.
    for link_name in ("$gorlu$", "gorlu.dat"):
        base = os.path.join(work, "link " + link_name.strip("$"))
        os.makedirs(os.path.join(base, "d"))
        os.mkdir(os.path.join(base, "elsewhere"))
        open(os.path.join(base, "elsewhere", "real.dat"), "wb").write(b"# secret\r\nkeep\r\n")
        os.symlink("../elsewhere/real.dat", os.path.join(base, "d", link_name))
        done = run([base + "/d/"])
        check(f"a link named {link_name}: status", done.returncode, 2)
        check(f"a link named {link_name}: said", done.stderr.endswith(
            b": a symbolic link stands under this name, and gorlurw does not follow links\r\n"), True)
        check(f"a link named {link_name}: its target", open(os.path.join(base, "elsewhere", "real.dat"), "rb").read(),
              b"# secret\r\nkeep\r\n")
        check(f"a link named {link_name}: the folder", sorted(os.listdir(os.path.join(base, "d"))), [link_name])

    # Ctrl-C (wine turns SIGINT into the console's Ctrl-C event) at points the test picks, never
    # after a delay that a faster machine would outrun: as soon as the text stands aside (the
    # run must undo itself; a file rewritten before the stop lands is doubled and run again),
    # then once the new file is under way and once the text aside is gone (undone, or finished,
    # whichever side of the point of no return the stop meets). Each run ends with the status
    # of a program that Ctrl-C stopped, or 0 if it was done first.
    line = b"setting = value value value value value value\r\n# a comment to drop\r\n"
    folder = os.path.join(work, "interrupted")
    os.mkdir(folder)
    aside, data = os.path.join(folder, "$gorlu$"), os.path.join(folder, "gorlu.dat")
    moments = {
        "the text aside": lambda: os.path.exists(aside),
        "the new file under way": lambda: os.path.exists(aside) and os.path.exists(data),
        "the text aside gone": lambda: os.path.exists(data) and not os.path.exists(aside),
    }

    def stopped_at(moment, big, big_after):
        open(data, "wb").write(big)
        process = subprocess.Popen(["wine", exe, folder + "/"], env=wine.environment(prefix),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Wine ends a program that a signal meets before it has started with status 0: the
        # stop goes only once the run has moved the text aside.
        moved = False
        while process.poll() is None and not (moved and moments[moment]()):
            moved = moved or os.path.exists(aside)
            time.sleep(0.0005)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate()
        files = os.listdir(folder)
        text = open(os.path.join(folder, files[0]), "rb").read() if len(files) == 1 else None
        if process.returncode == 0 and text == big_after and out + err == b"":
            outcome = "done before the stop"
        elif process.returncode == 0x3A and err == f"gorlurw: {folder}/gorlu.dat: interrupted; nothing was changed\r\n".encode() \
                and text == big and files == ["gorlu.dat"]:
            outcome = "undone"
        elif process.returncode == 0x3A and err == b"" and text == big_after and files == ["gorlu.dat"]:
            outcome = "finished after the stop"
        else:
            outcome = "wrong"
            failures.append(f"Ctrl-C at {moment}, {len(big) >> 20} MiB: status {process.returncode}, stderr {err!r}, "
                            f"files {files}, text {'original' if text == big else 'rewrite' if text == big_after else 'other'}")
        for name in files:
            os.remove(os.path.join(folder, name))
        return outcome

    outcomes = {}
    for mib in (32, 64, 128, 256, 512, 1024):
        big = line * (mib * 1024 * 1024 // len(line))
        big_after = big.replace(b"# a comment to drop\r\n", b"")
        outcome = stopped_at("the text aside", big, big_after)
        outcomes[f"the text aside, {mib} MiB"] = outcome
        if outcome != "done before the stop":
            break
    if outcome == "undone":
        for moment in ("the new file under way", "the text aside gone"):
            outcomes[f"{moment}, {mib} MiB"] = stopped_at(moment, big, big_after)
    elif outcome == "done before the stop":
        failures.append("Ctrl-C: every run up to 1 GiB was done before the stop reached it")
    elif outcome != "wrong":
        failures.append(f"Ctrl-C as soon as the text stood aside: {outcome}, not undone")
    del big, big_after
    print("windows test: Ctrl-C:", "; ".join(f"{moment}: {outcome}" for moment, outcome in outcomes.items()))


def on_fat_through_fuse():
    """A FAT drive through fusefat, whose files take no attribute setting from wine: runs, a
    leftover "$gorlu$" alone, and runs killed at random moments, each finished by a rerun."""
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse") or not all(map(shutil.which, ("fusefat", "mkfs.fat"))):
        print("windows test: FAT through fusefat: skipped: needs root, /dev/fuse, fusefat and mkfs.fat")
        return
    with tempfile.TemporaryDirectory() as work:
        image, folder = os.path.join(work, "image"), os.path.join(work, "fat")
        os.mkdir(folder)
        with open(image, "wb") as f:
            f.truncate(64 << 20)
        subprocess.run(["mkfs.fat", image], check=True, capture_output=True)
        subprocess.run(["fusefat", "-o", "rw+", image, folder], check=True, capture_output=True)
        try:
            for name, before in (("gorlu.dat", SETTINGS_IN), ("$gorlu$", SETTINGS_IN)):
                open(os.path.join(folder, name), "wb").write(before)
                done = run([folder + "/"])
                check(f"FAT: {name} alone: status", (done.returncode, done.stderr), (0, b""))
                check(f"FAT: {name} alone: files", {n.lower(): d for n, d in files_in(folder).items()},
                      {"gorlu.dat": SETTINGS_OUT})
                for left in os.listdir(folder):
                    os.remove(os.path.join(folder, left))
            line = b"setting = value value value value value value\r\n# a comment to drop\r\n"
            big = line * (12 * 1024 * 1024 // len(line))
            big_after = big.replace(b"# a comment to drop\r\n", b"")
            rng = random.Random(5)
            kills = 0
            for round_number in range(4):
                open(os.path.join(folder, "gorlu.dat"), "wb").write(big)
                process = subprocess.Popen(["wine", exe, folder + "/"], env=wine.environment(prefix),
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                while not os.path.exists(os.path.join(folder, "$gorlu$")) and process.poll() is None:
                    time.sleep(0.001)
                time.sleep(rng.uniform(0, 0.2))
                process.kill()
                kills += process.wait() != 0
                done = run([folder + "/"])
                after = {n.lower(): d for n, d in files_in(folder).items()}
                check(f"FAT: killed, run again #{round_number}: status", (done.returncode, done.stderr), (0, b""))
                check(f"FAT: killed, run again #{round_number}: files", list(after), ["gorlu.dat"])
                check(f"FAT: killed, run again #{round_number}: text", after.get("gorlu.dat") == big_after, True)
                for left in os.listdir(folder):
                    os.remove(os.path.join(folder, left))
            print(f"windows test: FAT through fusefat: 2 runs, {kills} of 4 runs killed and finished by a rerun")
        finally:
            subprocess.run(["umount", folder], check=True)


def on_a_full_disk():
    """A disk with room for less than the rewrite: the write that finds it full (short, or
    refused) fails the run, and the folder is as it was."""
    if os.geteuid() != 0:
        print("windows test: a full disk: skipped: needs root, to mount a small tmpfs")
        return
    with tempfile.TemporaryDirectory() as folder:
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", folder], capture_output=True).returncode != 0:
            print("windows test: a full disk: skipped: tmpfs cannot be mounted here")
            return
        try:
            before = b"kept = a line that the rewrite keeps whole\r\n" * (1200 * 1024 // 44)
            open(os.path.join(folder, "gorlu.dat"), "wb").write(before)
            done = run([folder + "/"])
            check("a full disk: status", done.returncode, 2)
            check("a full disk: said", b"; nothing was changed\r\n" in done.stderr and b"cannot write" in done.stderr, True)
            check("a full disk: the folder as found", files_in(folder), {"gorlu.dat": before})
        finally:
            subprocess.run(["umount", folder], check=True)


def what_the_file_keeps():
    """Permissions never wider, other names of either file kept, folders that Win32 would trim or
    take for a volume, and a name Windows takes as it stands."""
    with tempfile.TemporaryDirectory() as work:
        # Wine shows no group bits to a Windows program, and gives the group what an access list
        # gives the owner: a file whose list a new file lacks is refused there, never widened.
        for mode in (0o600, 0o640, 0o660, 0o644, 0o664):
            folder = os.path.join(work, "mode %o" % mode)
            os.mkdir(folder)
            path = os.path.join(folder, "gorlu.dat")
            open(path, "wb").write(SETTINGS_IN)
            os.chmod(path, mode)
            done = run([folder + "/"])
            now = os.stat(path).st_mode & 0o7777
            check(f"mode {mode:o}: never wider", oct(now & ~mode), "0o0")
            if mode & 0o004:
                check(f"mode {mode:o}: done", (done.returncode, done.stderr, files_in(folder)),
                      (0, b"", {"gorlu.dat": SETTINGS_OUT}))
            else:
                check(f"mode {mode:o}: refused", (done.returncode, files_in(folder), now), (2, {"gorlu.dat": SETTINGS_IN}, mode))
                check(f"mode {mode:o}: said", done.stderr.endswith(
                    b"what its owner has (the Linux build keeps them); nothing was changed\r\n"), True)

        # Another name of either file keeps the old text, and the run ends with status 0.
        for name, before in (("data file", {"gorlu.dat": SETTINGS_IN}),
                             ("leftover beside the rewrite", {"$gorlu$": SETTINGS_IN, "gorlu.dat": SETTINGS_OUT}),
                             ("leftover alone", {"$gorlu$": SETTINGS_IN})):
            folder = os.path.join(work, "linked " + name)
            os.mkdir(folder)
            for file_name, data in before.items():
                open(os.path.join(folder, file_name), "wb").write(data)
            linked = "gorlu.dat" if name == "data file" else "$gorlu$"
            os.link(os.path.join(folder, linked), os.path.join(folder, "other.dat"))
            done = run([folder + "/"])
            check(f"a second name of the {name}", (done.returncode, done.stderr, files_in(folder)),
                  (0, b"", {"gorlu.dat": SETTINGS_OUT, "other.dat": SETTINGS_IN}))

        # A folder whose name ends in a space, alone and beside one without it, in each form.
        spaced = os.path.join(work, "spaced ")
        os.mkdir(spaced)
        for forms in ((lambda f: f + "/"), (lambda f: windows_form(f) + "\\"), (lambda f: "\\\\.\\" + windows_form(f) + "\\"),
                      (lambda f: "\\\\?\\" + windows_form(f) + "\\")):
            for beside in (False, True):
                if beside:
                    os.makedirs(spaced[:-1], exist_ok=True)
                    open(os.path.join(spaced[:-1], "gorlu.dat"), "wb").write(b"# not this one\r\n")
                open(os.path.join(spaced, "gorlu.dat"), "wb").write(SETTINGS_IN)
                given = forms(spaced)
                done = run([given])
                check(f"{given!r}{' beside the folder without the space' if beside else ''}",
                      (done.returncode, done.stderr, files_in(spaced)), (0, b"", {"gorlu.dat": SETTINGS_OUT}))
                if beside:
                    check(f"{given!r}: the other folder", files_in(spaced[:-1]), {"gorlu.dat": b"# not this one\r\n"})

        # In the \\?\ form Windows takes the path as it stands: "/" is no separator there.
        given = "\\\\?\\Z:" + spaced + "/"
        done = run([given])
        check("a slash in the \\\\?\\ form", (done.returncode, done.stderr),
              (2, f"gorlurw: {given}gorlu.dat: cannot open its folder: invalid name\r\n".encode()))


def with_a_writer_appending():
    """A program that holds gorlu.dat open and appends to it during a large run (a Linux one,
    which wine's sharing cannot keep out): no line it writes is lost. The run refuses, the text
    whole under its name with every line, or the run is done and holds every line written."""
    line = b"setting = value value value value value value\r\n# a comment to drop\r\n"
    big = line * (150 * 1024 * 1024 // len(line))
    with tempfile.TemporaryDirectory() as folder:
        outcomes = {}
        for round_number in range(3):
            path = os.path.join(folder, "gorlu.dat")
            open(path, "wb").write(big)
            writer = open(path, "ab", buffering=0)
            process = subprocess.Popen(["wine", exe, folder + "/"], env=wine.environment(prefix),
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            written = 0
            while process.poll() is None and written < 2000:
                writer.write(b"appended %d\r\n" % written)
                written += 1
                time.sleep(0.001)
            out, err = process.communicate()
            writer.close()
            texts = b"".join(open(os.path.join(folder, name), "rb").read() for name in sorted(os.listdir(folder)))
            lost = [n for n in range(written) if b"appended %d\r\n" % n not in texts]
            outcome = "refused" if process.returncode == 2 else "done" if process.returncode == 0 else "other"
            outcomes[outcome] = outcomes.get(outcome, 0) + 1
            check(f"a writer appending, round {round_number}: {written} lines written, lost", lost[:5], [])
            if process.returncode == 2:
                check(f"a writer appending, round {round_number}: said", b"another program changed it during the run" in err, True)
                check(f"a writer appending, round {round_number}: files", sorted(os.listdir(folder)),
                      ["gorlu.dat"] if b"nothing was changed" in err else ["$gorlu$", "gorlu.dat"])
            else:
                check(f"a writer appending, round {round_number}: status", (process.returncode, err), (0, b""))
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))
        print("windows test: a writer appending during a 150 MiB run:", outcomes)


on_fat_through_fuse()
on_a_full_disk()
what_the_file_keeps()
with_a_writer_appending()
for failure in failures:
    print("FAIL", failure)
print(f"windows test: {len(CASES)} shared cases and {len(cases)} of Windows's own, " + ("FAILED" if failures else "ok"))
sys.exit(1 if failures else 0)
