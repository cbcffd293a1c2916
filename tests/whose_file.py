#!/usr/bin/env python3
"""Whose file it is: the run, as root, among files that another user made or may reach.

  whose_file.py TOOL

A pair of names is taken for a cut-short run's leftover only where this tool could have left
it; the new file is never open to more people than the old one was, not even for a moment; a
file with a program's privileges is left alone; and what the run reads is what it looked at.
Each case prints what it gave; the run is root, the other user uid 65534.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from model import rewrite
from harness import work_folder

tool = os.path.abspath(sys.argv[1])
if os.geteuid() != 0 or not shutil.which("setpriv") or not shutil.which("strace"):
    print("whose_file: skipped: needs root, setpriv and strace, to act as another user")
    sys.exit(77)

NOBODY = 65534
BEFORE = b"# private: the root password is in the safe\r\nkey = value\r\n  ## a note\r\n" * 20
AFTER = rewrite(BEFORE)
EVIL = b"evil = 1\r\n"
failures = []


def report(name, ok, detail):
    print(f"{'ok  ' if ok else 'FAIL'} {name}: {detail}")
    if not ok:
        failures.append(name)


def put(path, data, owner=0, mode=0o644):
    with open(path, "wb") as f:
        f.write(data)
    os.chown(path, owner, owner)
    os.chmod(path, mode)


def state(folder):
    out = {}
    for name in sorted(os.listdir(folder)):
        st = os.lstat(os.path.join(folder, name))
        out[name] = (open(os.path.join(folder, name), "rb").read(), st.st_uid, st.st_mode & 0o7777)
    return out


def run(folder, **kw):
    return subprocess.run([tool, folder + "/"], capture_output=True, **kw)


def as_nobody(code, groups="--clear-groups"):
    """Runs python code as uid 65534; returns its exit status."""
    return subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", groups, sys.executable, "-c", code],
                          capture_output=True).returncode


work = work_folder("whose_file", for_other_users=True)
try:
    # 1. Pairs that no run of this tool left, in a sticky folder that anyone may write, and
    # the pairs a cut-short run does leave, which the next run finishes.
    pairs = [
        # (what, folder mode, {name: (data, owner, mode)}, finished)
        ("the other user's $gorlu$ beside root's rewritten file", 0o1777,
         {"gorlu.dat": (AFTER, 0, 0o600), "$gorlu$": (AFTER + EVIL, NOBODY, 0o644)}, False),
        ("the other user's rewrite beside root's cut-short $gorlu$", 0o1777,
         {"$gorlu$": (BEFORE, 0, 0o600), "gorlu.dat": (AFTER, NOBODY, 0o644)}, False),
        ("the other user's partial rewrite beside root's $gorlu$", 0o1777,
         {"$gorlu$": (BEFORE, 0, 0o600), "gorlu.dat": (AFTER[:40], NOBODY, 0o600)}, False),
        ("an empty $gorlu$ of the other user's", 0o1777,
         {"gorlu.dat": (BEFORE, 0, 0o600), "$gorlu$": (b"", NOBODY, 0o600)}, False),
        ("one owner, but anyone may write $gorlu$", 0o1777,
         {"gorlu.dat": (AFTER[:40], 0, 0o600), "$gorlu$": (BEFORE, 0, 0o666)}, False),
        ("one owner, whom alone they let write them", 0o1777,
         {"gorlu.dat": (AFTER[:40], 0, 0o644), "$gorlu$": (BEFORE, 0, 0o644)}, True),
        ("the other user's pair, in the other user's sticky folder", 0o1777,
         {"gorlu.dat": (AFTER[:40], NOBODY, 0o644), "$gorlu$": (BEFORE, NOBODY, 0o644)}, True),
        ("root's own new file, not yet given the old owner", 0o755,
         {"gorlu.dat": (b"", 0, 0o600), "$gorlu$": (BEFORE, NOBODY, 0o644)}, True),
        ("root's own new file open to others, beside another's $gorlu$", 0o755,
         {"gorlu.dat": (AFTER[:40], 0, 0o644), "$gorlu$": (BEFORE, NOBODY, 0o644)}, False),
    ]
    for what, folder_mode, files, finished in pairs:
        folder = tempfile.mkdtemp(dir=work)
        os.chmod(folder, folder_mode)
        for name, (data, owner, mode) in files.items():
            put(os.path.join(folder, name), data, owner, mode)
        before = state(folder)
        result = run(folder)
        after = state(folder)
        if finished:
            owner = files["$gorlu$"][1]
            ok = result.returncode == 0 and list(after) == ["gorlu.dat"] and after["gorlu.dat"][:2] == (AFTER, owner)
            report(what, ok, f"status {result.returncode}, {sorted(after)} {result.stderr!r}")
        else:
            said = b"but the two are not what a run cut short leaves" in result.stderr and b"nothing was changed" in result.stderr
            ok = result.returncode == 2 and after == before and said
            report(what, ok, f"status {result.returncode}, {'unchanged' if after == before else 'CHANGED'}, {result.stderr!r}")
        shutil.rmtree(folder)

    # 2. A folder whose default ACL lets another user in: the new file carries the old file's
    # access, not the folder's default.
    folder = tempfile.mkdtemp(dir=work)
    os.chmod(folder, 0o755)
    put(folder + "/gorlu.dat", BEFORE, 0, 0o640)
    subprocess.run(["setfacl", "-d", "-m", f"u:{NOBODY}:rwx", folder], check=True)
    read_before = as_nobody(f"open({folder + '/gorlu.dat'!r}, 'rb').read()")
    result = run(folder)
    acl = subprocess.run(["getfacl", "-c", "-p", folder + "/gorlu.dat"], capture_output=True, text=True).stdout
    read_after = as_nobody(f"open({folder + '/gorlu.dat'!r}, 'rb').read()")
    mode = os.stat(folder + "/gorlu.dat").st_mode & 0o7777
    ok = result.returncode == 0 and read_before != 0 and read_after != 0 and f"user:{NOBODY}" not in acl and mode == 0o640
    report("a folder's default ACL is not given to the new file", ok,
           f"status {result.returncode}, mode {mode:o}, the other user reads it after: {read_after == 0}, ACL {acl.split()}")
    shutil.rmtree(folder)

    # 3. The standard descriptors closed: the new file must not become descriptor 2, where a
    # progress line (SIGUSR1 at every read) or a message would be written into the text.
    folder = tempfile.mkdtemp(dir=work)
    put(folder + "/gorlu.dat", BEFORE * 200, 0, 0o644)
    def closed_standard_descriptors():
        for fd in (0, 1, 2):
            os.close(fd)
    # From the third read on: the loader's reads come before the tool catches the signal.
    traced = subprocess.run(["strace", "-qq", "-o", "/dev/null", "-e", "trace=read", "-e", "inject=read:signal=SIGUSR1:when=3+",
                             tool, folder + "/"], preexec_fn=closed_standard_descriptors)
    got = open(folder + "/gorlu.dat", "rb").read()
    report("standard descriptors closed, progress asked at every read", traced.returncode == 0 and got == rewrite(BEFORE * 200),
           f"status {traced.returncode}, {len(got)} bytes, as the model says: {got == rewrite(BEFORE * 200)}")
    shutil.rmtree(folder)

    # 4. A program's privileges: set-id bits or file capabilities are refused, nothing changed.
    capability = bytes.fromhex("01000002" "00200000" "00000000" "00000000" "00000000")  # cap_net_raw, effective
    privileged = [("set-user-id", 0o4755, None), ("set-group-id", 0o2755, None), ("file capabilities", 0o755, capability)]
    for what, mode, caps in privileged:
        for name in ("gorlu.dat", "$gorlu$"):
            folder = tempfile.mkdtemp(dir=work)
            put(folder + "/" + name, BEFORE, 0, mode)
            if caps:
                os.setxattr(folder + "/" + name, "security.capability", caps)
            before = state(folder)
            result = run(folder)
            ok = result.returncode == 2 and state(folder) == before and \
                b"set-user-id or set-group-id bits or file capabilities" in result.stderr
            report(f"{name} with {what}", ok, f"status {result.returncode}, {result.stderr!r}")
            shutil.rmtree(folder)

    # 5. An immutable or append-only file is said to be so, even to root.
    if shutil.which("chattr"):
        for flag in ("+i", "+a"):
            folder = tempfile.mkdtemp(dir=work)
            put(folder + "/gorlu.dat", BEFORE, 0, 0o644)
            if subprocess.run(["chattr", flag, folder + "/gorlu.dat"], capture_output=True).returncode != 0:
                print(f"--   chattr {flag}: this file system has no such flag")
                shutil.rmtree(folder)
                continue
            result = run(folder)
            subprocess.run(["chattr", "-i", "-a", folder + "/gorlu.dat"], check=True)
            ok = result.returncode == 2 and b"immutable or append-only" in result.stderr and \
                open(folder + "/gorlu.dat", "rb").read() == BEFORE
            report(f"chattr {flag}", ok, f"status {result.returncode}, {result.stderr!r}")
            shutil.rmtree(folder)

    # 6. A folder that may be written and searched but not read ("a drop box") holding the
    # names as DOS writes them: both are found by that spelling.
    for files in ({"GORLU.DAT": BEFORE}, {"$GORLU$": BEFORE}):
        folder = tempfile.mkdtemp(dir=work)
        for name, data in files.items():
            put(os.path.join(folder, name), data, NOBODY, 0o644)
        os.chown(folder, NOBODY, NOBODY)
        os.chmod(folder, 0o333)
        result = subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", tool, folder + "/"],
                                capture_output=True)
        os.chmod(folder, 0o755)
        names = sorted(os.listdir(folder))
        want = "gorlu.dat" if "$GORLU$" in files else "GORLU.DAT"
        ok = result.returncode == 0 and names == [want] and open(os.path.join(folder, want), "rb").read() == AFTER
        report(f"a drop-box folder holding {list(files)[0]}", ok, f"status {result.returncode}, {names}, {result.stderr!r}")
        shutil.rmtree(folder)

    # 7. A read-only medium holding what a cut-short run left: the message says where the text is.
    mount = tempfile.mkdtemp(dir=work)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mount], capture_output=True).returncode == 0:
        try:
            for files, words in (({"$gorlu$": BEFORE, "gorlu.dat": AFTER[:40]}, b"where a run cut short leaves the whole text"),
                                 ({"$gorlu$": BEFORE}, b"the whole text is in it")):
                for name in os.listdir(mount):
                    os.unlink(os.path.join(mount, name))
                for name, data in files.items():
                    put(os.path.join(mount, name), data)
                subprocess.run(["mount", "-o", "remount,ro", mount], check=True)
                result = run(mount)
                subprocess.run(["mount", "-o", "remount,rw", mount], check=True)
                ok = result.returncode == 2 and b"Read-only file system" in result.stderr and words in result.stderr
                report(f"a read-only medium holding {sorted(files)}", ok, f"status {result.returncode}, {result.stderr!r}")
        finally:
            subprocess.run(["umount", mount], check=True)
    else:
        print("--   a read-only medium: tmpfs cannot be mounted here")
finally:
    shutil.rmtree(work, ignore_errors=True)

print(f"whose_file: {len(failures)} failed")
sys.exit(1 if failures else 0)
