#!/usr/bin/env python3
"""Hostile and odd data files through the built executable; prints what each gave.

  adversarial.py TOOL [--big]    --big adds a data file of over 4 GiB (slow; not run in CI)
"""
import hashlib
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile

from model import rewrite
from harness import shut_to_others, tool_command, work_folder

tool = tool_command(sys.argv[1])
big = "--big" in sys.argv
MIB = 1 << 20
failures = []


def run(prefix, user=None, stack=None):
    command = tool + [prefix]
    if user:
        command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] + command  # user: a uid
    limit = (lambda: resource.setrlimit(resource.RLIMIT_STACK, (stack, stack))) if stack else None
    return subprocess.run(command, capture_output=True, preexec_fn=limit)


def report(name, result, outcome, ok):
    message = result.stderr.decode(errors="replace").strip()
    print(f"{'ok  ' if ok else 'FAIL'} {name}: status {result.returncode}; {outcome}" + (f"; {message}" if message else ""))
    if not ok:
        failures.append(name)


def rewrites(name, data, stack=None):
    """The file must come out as the line-at-a-time model says."""
    with tempfile.TemporaryDirectory(dir=work) as folder:
        open(folder + "/gorlu.dat", "wb").write(data)
        result = run(folder + "/", stack=stack)
        if os.listdir(folder) != ["gorlu.dat"]:
            report(name, result, f"the folder holds {sorted(os.listdir(folder))}", False)
            return
        got = open(folder + "/gorlu.dat", "rb").read()
        ok = result.returncode == 0 and got == rewrite(data)
        report(name, result, f"{len(data)} bytes in, {len(got)} out, as the model says: {got == rewrite(data)}", ok)


def refuses(name, folder, prefix=None, user=None, reason=b""):
    """Status 2, a message (giving reason), and the folder as it was."""
    def state():
        return {n: (os.readlink(os.path.join(folder, n)) if os.path.islink(os.path.join(folder, n)) else
                    "<folder>" if os.path.isdir(os.path.join(folder, n)) else open(os.path.join(folder, n), "rb").read())
                for n in sorted(os.listdir(folder))}
    before = state()
    result = run(prefix or folder + "/", user)
    ok = result.returncode == 2 and result.stderr.startswith(b"gorlurw: ") and reason in result.stderr and state() == before
    report(name, result, "unchanged" if state() == before else "CHANGED", ok)


work = work_folder("adversarial")
# The cases run as another user, where that user can reach the folder.
as_others = os.geteuid() == 0 and shutil.which("setpriv") and not shut_to_others(work)
if os.geteuid() == 0 and not as_others:
    print("adversarial: the cases as another user: skipped: they need setpriv and a TMPDIR that others may search")
try:
    rng = random.Random(7)
    rewrites("one line of 100 MiB", b"x" * (100 * MIB) + b"\r\n")
    rewrites("one comment line of 100 MiB", b"# " + b"c" * (100 * MIB) + b"\r\nkept\r\n")
    rewrites("one note line of 100 MiB", b"   ##" + b"n" * (100 * MIB))
    rewrites("100 MiB of spaces", b" " * (100 * MIB))
    rewrites("10 MiB of hash signs", b"#" * (10 * MIB))
    rewrites("10 MiB of random bytes", rng.randbytes(10 * MIB).replace(b"\x1a", b"\x1b"))
    rewrites("10 MiB of line bytes", bytes(rng.choice(b"\r\n# \x00a") for _ in range(10 * MIB)))
    rewrites("a stack of 128 KiB", b"# c\r\n" + b"k = v\r\n" * 100000, stack=128 * 1024)

    with tempfile.TemporaryDirectory(dir=work) as folder:
        open(folder + "/real.dat", "wb").write(b"# x\r\n")
        os.symlink("real.dat", folder + "/gorlu.dat")
        refuses("data file is a symbolic link", folder, reason=b": a symbolic link stands under this name, and gorlurw "
                b"does not follow links\n")
    with tempfile.TemporaryDirectory(dir=work) as folder:
        os.symlink("nowhere", folder + "/gorlu.dat")
        refuses("a dangling symbolic link as the data file", folder, reason=b"gorlu.dat: a symbolic link stands")
    with tempfile.TemporaryDirectory(dir=work) as folder:
        open(folder + "/gorlu.dat", "wb").write(b"# x\r\n")
        os.symlink("nowhere", folder + "/$gorlu$")
        refuses("a dangling symbolic link as $gorlu$", folder, reason=b"$gorlu$: a symbolic link stands")
    with tempfile.TemporaryDirectory(dir=work) as folder:
        os.mkdir(folder + "/gorlu.dat")
        refuses("a folder named gorlu.dat", folder)
    with tempfile.TemporaryDirectory(dir=work) as folder:
        open(folder + "/file", "wb").write(b"# x\r\n")
        refuses("prefix names a file, with a slash", folder, folder + "/file/")
        refuses("prefix names a file, without a slash", folder, folder + "/file")
    with tempfile.TemporaryDirectory(dir=work) as folder:
        data = b"# x\r\nkept\r\n"
        open(folder + "/gorlu.dat", "wb").write(data)
        os.chmod(folder + "/gorlu.dat", 0o444)
        if as_others:
            os.chmod(work, 0o755)
            os.chmod(folder, 0o777)
            refuses("read-only data file, as another user", folder, user=65534)
        # root may write any file: the file is rewritten and stays read-only
        result = run(folder + "/")
        mode = os.stat(folder + "/gorlu.dat").st_mode & 0o777
        got = open(folder + "/gorlu.dat", "rb").read()
        expect_done = os.geteuid() == 0
        ok = (result.returncode == 0 and got == rewrite(data) and mode == 0o444) if expect_done else result.returncode == 2
        report(f"read-only data file, as {'root' if expect_done else 'its owner'}", result, f"mode {mode:o}", ok)

    if as_others:
        with tempfile.TemporaryDirectory(dir=work) as folder:
            open(folder + "/gorlu.dat", "wb").write(b"# x\r\nkept\r\n")
            os.chmod(work, 0o755)
            os.chmod(folder, 0o777)
            os.chown(folder + "/gorlu.dat", 65534, 65534)
            os.chmod(folder + "/gorlu.dat", 0o200)
            refuses("write-only data file, as its owner", folder, user=65534, reason=b": no permission to read it\n")
        # A folder of its user's that may be written and searched, not read: the run syncs its
        # file system instead of the folder.
        with tempfile.TemporaryDirectory(dir=work) as outer:
            os.chmod(outer, 0o755)
            folder = outer + "/a"
            os.mkdir(folder)
            data = b"# x\r\nkept\r\n"
            open(folder + "/gorlu.dat", "wb").write(data)
            os.chown(folder + "/gorlu.dat", 65534, 65534)
            os.chown(folder, 65534, 65534)
            os.chmod(folder, 0o333)
            result = run(folder + "/", 65534)
            os.chmod(folder, 0o755)
            ok = result.returncode == 0 and os.listdir(folder) == ["gorlu.dat"] and \
                open(folder + "/gorlu.dat", "rb").read() == rewrite(data)
            report("a folder that may not be read, as its owner", result, f"the folder holds {os.listdir(folder)}", ok)
        # The group cannot be kept by a user outside it: the new group gets no more than the others.
        with tempfile.TemporaryDirectory(dir=work) as folder:
            os.chmod(folder, 0o777)
            open(folder + "/gorlu.dat", "wb").write(b"kept\r\n")
            os.chown(folder + "/gorlu.dat", 65534, 0)
            os.chmod(folder + "/gorlu.dat", 0o664)
            result = run(folder + "/", 65534)
            st = os.stat(folder + "/gorlu.dat")
            ok = result.returncode == 0 and (st.st_uid, st.st_gid, st.st_mode & 0o7777) == (65534, 65534, 0o644)
            report("a group that cannot be kept", result, f"{st.st_uid}:{st.st_gid} {st.st_mode & 0o7777:o}", ok)
    # An ACL entry and a user attribute stay, and the mask stays what the group's bits show.
    with tempfile.TemporaryDirectory(dir=work) as folder:
        acl = bytes.fromhex("02000000" "0100 0600 ffffffff" "0200 0600 feff0000" "0400 0400 ffffffff"
                            "1000 0600 ffffffff" "2000 0000 ffffffff".replace(" ", ""))
        open(folder + "/gorlu.dat", "wb").write(b"kept\r\n")
        os.setxattr(folder + "/gorlu.dat", "system.posix_acl_access", acl)
        os.setxattr(folder + "/gorlu.dat", "user.station", b"north")
        before = os.stat(folder + "/gorlu.dat").st_mode & 0o7777
        result = run(folder + "/")
        kept = (os.getxattr(folder + "/gorlu.dat", "system.posix_acl_access"),
                os.getxattr(folder + "/gorlu.dat", "user.station"), os.stat(folder + "/gorlu.dat").st_mode & 0o7777)
        report("an ACL and a user attribute", result, f"kept: {kept == (acl, b'north', before)}",
               result.returncode == 0 and kept == (acl, b"north", before))

    if big:
        # Over 4 GiB: the same block again and again, so the expected text is the model's
        # answer for one block, repeated; compared by hash.
        block = b"".join(rng.choice([b"# c %d\r\n", b"k%d = v\r\n", b"  ## n%d\r\n", b"%d" + b"y" * 300 + b"\r\n"])
                         % i for i in range(20000))
        count = (4 * 1024 * MIB + MIB) // len(block) + 1
        with tempfile.TemporaryDirectory(dir=work) as folder:
            with open(folder + "/gorlu.dat", "wb") as f:
                for _ in range(count):
                    f.write(block)
            size = os.path.getsize(folder + "/gorlu.dat")
            want = hashlib.sha256()
            out = rewrite(block)
            for _ in range(count):
                want.update(out)
            result = run(folder + "/")
            got = hashlib.sha256()
            with open(folder + "/gorlu.dat", "rb") as f:
                while chunk := f.read(16 * MIB):
                    got.update(chunk)
            ok = result.returncode == 0 and got.digest() == want.digest()
            report(f"data file of {size} bytes", result, f"{os.path.getsize(folder + '/gorlu.dat')} bytes out, hash matches: {got.digest() == want.digest()}", ok)
finally:
    shutil.rmtree(work)

print(f"adversarial: {len(failures)} failed")
sys.exit(1 if failures else 0)
