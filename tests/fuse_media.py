#!/usr/bin/env python3
"""The built executable on the media that users keep data files on: FAT, exFAT and NTFS
images, made here and mounted through Debian's FUSE drivers (fusefat, exfat-fuse, ntfs-3g).

On each: the shared cases; a file stored as GORLU.DAT keeps that name, also after a failed run;
what a cut-short run leaves, in either letter case, is finished (on fusefat, whose fsync reaches
no disk, an empty $gorlu$ beside a non-empty gorlu.dat is reported instead); and a run killed at
its file calls leaves what a second run finishes. Needs root and /dev/fuse; exits 77 when no kind can
be mounted. With the in-process tests given, their change check runs on each mount too.
Usage: fuse_media.py TOOL [TESTS]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from cases import CASES
from model import rewrite

tool = os.path.abspath(sys.argv[1])
tests = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2] else None
BEFORE = b"".join(b"key%d = value\r\n# comment %d\r\n  ## note %d\r\n" % (i, i, i) for i in range(3000))
AFTER = rewrite(BEFORE)
KINDS = {  # how to make an image and mount it, and the tools that takes
    "FAT (fusefat)": (["mkfs.fat", "fusefat"], [["mkfs.fat", "{img}"]], ["fusefat", "-o", "rw+", "{img}", "{dir}"]),
    "exFAT (exfat-fuse)": (["mkfs.exfat", "mount.exfat-fuse", "losetup"], [["mkfs.exfat", "{img}"]],
                           ["mount.exfat-fuse", "{loop}", "{dir}"]),
    "NTFS (ntfs-3g)": (["mkntfs", "ntfs-3g"], [["mkntfs", "-F", "-q", "{img}"]], ["ntfs-3g", "{img}", "{dir}"]),
}
# The drivers whose fsync reaches no disk.
SYNCS_NOTHING = {"FAT (fusefat)": True, "exFAT (exfat-fuse)": False, "NTFS (ntfs-3g)": False}
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r:.200}, expected {want!r:.200}")


def clear(folder):
    for name in os.listdir(folder):
        os.unlink(os.path.join(folder, name))


def lay_out(folder, files):
    clear(folder)
    for name, data in files.items():
        # The kernel keeps a looked-up spelling of a name for a second (FUSE's entry timeout);
        # on a driver that ignores case, a spelling of a file that is gone since then cannot be
        # created until that second has passed.
        for attempt in range(100):
            try:
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
                break
            except FileNotFoundError:
                time.sleep(0.1)


def contents(folder):
    return {name: open(os.path.join(folder, name), "rb").read() for name in sorted(os.listdir(folder))}


def run(folder, inject=None):
    command = [tool, folder + "/"]
    if inject:
        command = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=" + inject] + command
    return subprocess.run(command, capture_output=True)


def try_kind(kind, folder):
    # The shared cases.
    for name, data, want in CASES:
        lay_out(folder, {"gorlu.dat": data})
        done = run(folder)
        check(f"{kind}: {name}: status", (done.returncode, done.stderr), (0, b""))
        check(f"{kind}: {name}", contents(folder), {"gorlu.dat": want})

    # The name as stored, kept by a run and by a failed one.
    lay_out(folder, {"GORLU.DAT": BEFORE})
    done = run(folder)
    check(f"{kind}: GORLU.DAT", (done.returncode, done.stderr, contents(folder)), (0, b"", {"GORLU.DAT": AFTER}))
    # Every read from the second on fails: on FUSE the first may be the look at the mounts.
    for inject in ("fsync:error=EIO:when=2", "write:error=ENOSPC:when=1", "read:error=EIO:when=2+"):
        lay_out(folder, {"GORLU.DAT": BEFORE})
        failed = run(folder, inject)
        check(f"{kind}: GORLU.DAT, {inject}: status", failed.returncode, 2)
        check(f"{kind}: GORLU.DAT, {inject}: said", failed.stderr.endswith(b"; nothing was changed\n"), True)
        check(f"{kind}: GORLU.DAT, {inject}: the folder as found", contents(folder), {"GORLU.DAT": BEFORE})

    # What a cut-short run leaves, in both letter cases.
    partial = AFTER[: len(AFTER) // 2]
    for files, data_name in [({"$gorlu$": BEFORE}, "gorlu.dat"), ({"$GORLU$": BEFORE}, "gorlu.dat"),
                             ({"GORLU.DAT": partial, "$GORLU$": BEFORE}, "GORLU.DAT"),
                             ({"gorlu.dat": AFTER, "$gorlu$": BEFORE}, "gorlu.dat"),
                             ({"GORLU.DAT": BEFORE, "$GORLU$": b""}, "GORLU.DAT")]:
        lay_out(folder, files)
        done = run(folder)
        what = f"{kind}: leftover {sorted(files)}"
        if SYNCS_NOTHING[kind] and files.get("$GORLU$") == b"":
            check(what, (done.returncode, contents(folder)), (2, files))
            continue
        check(what, (done.returncode, done.stderr, contents(folder)), (0, b"", {data_name: AFTER}))

    # fusefat's fsync reaches no disk: after a power cut an empty $gorlu$ may be the text lost
    # beside a cut rewrite. There it is removed only beside an empty gorlu.dat, and reported
    # beside any other; elsewhere it is the rename's placeholder.
    for files in [{"gorlu.dat": partial, "$gorlu$": b""}, {"gorlu.dat": b"", "$gorlu$": b""}]:
        lay_out(folder, files)
        done = run(folder)
        what = f"{kind}: an empty $gorlu$ beside {len(files['gorlu.dat'])} bytes"
        if SYNCS_NOTHING[kind] and files["gorlu.dat"]:
            check(what, (done.returncode, b"is longer than the rewrite of" in done.stderr, contents(folder)), (2, True, files))
        else:
            check(what, (done.returncode, done.stderr, contents(folder)), (0, b"", {"gorlu.dat": rewrite(files["gorlu.dat"])}))

    # A new size is seen as a change on every medium, whatever its times do; a same-size
    # rewrite in place where the times are finer than FAT's and exFAT's (NTFS keeps 100 ns).
    if tests:
        checks = "PosixServices.TheChangeCheckSeesANewSize"
        if kind.startswith("NTFS"):
            checks += ":PosixServices.TheChangeCheckSeesARewriteInPlace"
        seen = subprocess.run([tests, "--gtest_filter=" + checks], capture_output=True,
                              env=dict(os.environ, GORLURW_TEST_FOLDER=folder))
        check(f"{kind}: the change check: {seen.stdout[-600:]!r}", seen.returncode, 0)

    # NTFS's hidden and system bits stay, and archive is set: the file changed.
    if kind.startswith("NTFS"):
        lay_out(folder, {"gorlu.dat": BEFORE})
        os.setxattr(folder + "/gorlu.dat", "system.ntfs_attrib_be", bytes([0, 0, 0, 0x06]))
        done = run(folder)
        bits = os.getxattr(folder + "/gorlu.dat", "system.ntfs_attrib_be")[3]
        check(f"{kind}: hidden and system kept, archive set", (done.returncode, done.stderr, bits & 0x26), (0, b"", 0x26))

    # No name the run holds open is removed: FUSE would keep it as a hidden file, which stays
    # for good if the driver dies first. Each removal is held for a moment while the folder is
    # looked at.
    lay_out(folder, {"gorlu.dat": BEFORE})
    held = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=unlinkat:delay_exit=300000", tool,
                             folder + "/"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    hidden = set()
    while held.poll() is None:
        hidden |= {name for name in os.listdir(folder) if name.startswith(".fuse_hidden")}
        time.sleep(0.02)
    _, err = held.communicate()
    check(f"{kind}: names hidden while the run holds them open", sorted(hidden), [])
    check(f"{kind}: the run with its removals held", (held.returncode, err, contents(folder)), (0, b"", {"gorlu.dat": AFTER}))

    # Killed at each of the calls that change the folder, a run leaves what the next finishes.
    points = placeholders = 0
    for call in ("renameat2", "renameat", "openat", "write", "fsync", "unlinkat"):
        for when in (1, 2, 3):
            lay_out(folder, {"GORLU.DAT": BEFORE})
            run(folder, f"{call}:signal=SIGKILL:when={when}")
            points += 1
            again = run(folder)
                # Killed once the text stood aside alone, the run leaves no trace of the old name's
            # letter case: the next one names the new file as the tool does.
            after = contents(folder)
            # On fusefat the rename's placeholder beside the old text is reported (it cannot be
            # told from a $gorlu$ that a power cut emptied), with the folder as it was.
            if SYNCS_NOTHING[kind] and again.returncode == 2 and sorted(after.values()) == [b"", BEFORE]:
                placeholders += 1
                continue
            check(f"{kind}: killed at {call} #{when}, run again", (again.returncode, again.stderr, len(after)), (0, b"", 1))
            check(f"{kind}: killed at {call} #{when}, the name", [n.lower() for n in after], ["gorlu.dat"])
            check(f"{kind}: killed at {call} #{when}, the text", list(after.values()), [AFTER])
    print(f"fuse media: {kind}: {len(CASES)} cases, the stored name, 3 failed runs, 7 leftovers, {points} kill points"
          f" ({placeholders} left the placeholder, reported)")


def main():
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse") or not shutil.which("strace"):
        print("fuse media: skipped: needs root, /dev/fuse and strace")
        sys.exit(77)
    tried = 0
    for kind, (tools, makes, mount) in KINDS.items():
        if not all(shutil.which(t) for t in tools):
            print(f"fuse media: {kind}: skipped: {' '.join(tools)} not installed")
            continue
        with tempfile.TemporaryDirectory() as work:
            img, folder = os.path.join(work, "image"), os.path.join(work, "mnt")
            os.mkdir(folder)
            with open(img, "wb") as f:
                f.truncate(32 << 20)
            fill = {"img": img, "dir": folder, "loop": ""}
            for make in makes:
                subprocess.run([part.format(**fill) for part in make], check=True, capture_output=True)
            # exfat-fuse mounts block devices only: the image goes through a loop device.
            if "{loop}" in mount:
                loop = subprocess.run(["losetup", "-f", "--show", img], capture_output=True, text=True)
                if loop.returncode != 0:
                    print(f"fuse media: {kind}: skipped: no loop device ({loop.stderr.strip()})")
                    continue
                fill["loop"] = loop.stdout.strip()
            mounted = subprocess.run([part.format(**fill) for part in mount], capture_output=True)
            if mounted.returncode != 0 or not os.path.ismount(folder):
                failures.append(f"{kind}: cannot mount: {mounted.stderr!r}")
            else:
                tried += 1
                try:
                    try_kind(kind, folder)
                finally:
                    subprocess.run(["umount", folder], check=True)
            if fill["loop"]:
                subprocess.run(["losetup", "-d", fill["loop"]], check=True)
    for failure in failures:
        print("FAIL", failure)
    if tried == 0 and not failures:
        print("fuse media: skipped: no FUSE driver is installed")
        sys.exit(77)
    print("fuse media: " + ("FAILED" if failures else "ok"))
    sys.exit(1 if failures else 0)


main()
