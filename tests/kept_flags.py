#!/usr/bin/env python3
"""The chattr flags that widen no one's access stay on the rewritten file, each on its own:
A, c, C, d, s, S, u. They are tried under TMPDIR and, as root with mkfs.btrfs, on a btrfs
image too, the one file system here that takes C (no copy on write). A flag a file system
cannot set is said to be skipped there; exits 77 when none could be tried (or chattr is
missing). Usage: kept_flags.py TOOL
"""
import os
import shutil
import subprocess
import sys
import tempfile

from model import rewrite

tool = os.path.abspath(sys.argv[1])
if not shutil.which("chattr") or not shutil.which("lsattr"):
    print("kept flags: skipped: needs chattr and lsattr (e2fsprogs)")
    sys.exit(77)
BEFORE = b"# drop\r\nkeep = 1\r\n  ## note\r\n" * 50
FLAGS = "AcCdsSu"
failures, tried = [], 0


def flags_of(path):
    return subprocess.run(["lsattr", "-d", path], capture_output=True, text=True, check=True).stdout.split()[0]


def try_flags(where, work, flags):
    """Sets flags on a new data file, runs the tool, and checks they stay. False if the file
    system cannot set them."""
    global tried
    folder = tempfile.mkdtemp(dir=work)
    path = folder + "/gorlu.dat"
    # Flagged while empty: C can be set only before the first write.
    open(path, "wb").close()
    set_flags = subprocess.run(["chattr", "+" + flags, path], capture_output=True)
    if set_flags.returncode != 0 or not all(flag in flags_of(path) for flag in flags):
        print(f"--   {where}: chattr +{flags}: this file system has no such flag")
        return False
    with open(path, "ab") as f:
        f.write(BEFORE)
    tried += 1
    result = subprocess.run([tool, folder + "/"], capture_output=True)
    kept = all(flag in flags_of(path) for flag in flags)
    got = (result.returncode, result.stderr, kept, open(path, "rb").read() == rewrite(BEFORE))
    ok = got == (0, b"", True, True)
    print(f"{'ok  ' if ok else 'FAIL'} {where}: chattr +{flags} kept: {got}")
    if not ok:
        failures.append(f"{where} +{flags}")
    return True


def try_each(where, work):
    """Each flag on its own, then all that the file system takes at once (but C, which
    excludes c on btrfs)."""
    taken = "".join(flag for flag in FLAGS if try_flags(where, work, flag))
    together = taken.replace("C", "")
    if len(together) > 1:
        try_flags(where, work, together)


with tempfile.TemporaryDirectory() as work:
    try_each("TMPDIR", work)
    if os.geteuid() != 0 or not shutil.which("mkfs.btrfs"):
        print("--   btrfs: skipped: needs root and mkfs.btrfs (btrfs-progs)")
    else:
        image, mount = os.path.join(work, "btrfs.img"), os.path.join(work, "btrfs")
        os.mkdir(mount)
        with open(image, "wb") as f:
            f.truncate(128 << 20)
        subprocess.run(["mkfs.btrfs", "-q", image], check=True, capture_output=True)
        mounted = subprocess.run(["mount", "-o", "loop", image, mount], capture_output=True, text=True)
        if mounted.returncode != 0:
            print(f"--   btrfs: skipped: cannot mount an image here ({mounted.stderr.strip()})")
        else:
            try:
                try_each("btrfs", mount)
            finally:
                subprocess.run(["umount", mount], check=True)
if tried == 0:
    print("kept flags: skipped: no file system here takes the flags")
    sys.exit(77)
print(f"kept flags: {tried} tried, " + (f"FAILED: {', '.join(failures)}" if failures else "ok"))
sys.exit(1 if failures else 0)
