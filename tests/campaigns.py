#!/usr/bin/env python3
"""Fault and crash campaigns on the built executable, from outside, with strace.

  campaigns.py faults TOOL   fails each file-related system call of a run in turn, at each of
                             its first dozen uses and at a spread of the later ones, with the
                             error that call really returns; every run must end "done" or
                             "failed, said so, folder as before"
  campaigns.py crashes TOOL  kills the run at the same points instead; the text must survive
                             under one of the two names, and a second run must finish the job
                             or refuse, changing nothing; and the new file must be fsynced
                             before "$gorlu$" is deleted

Both run in three worlds: as the system is, on a file system that refuses renameat2's
RENAME_NOREPLACE (the link-then-unlink fallback), and on one without hard links as well (the
placeholder fallback).
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

from model import rewrite

mode, tool = sys.argv[1], os.path.abspath(sys.argv[2])
if not shutil.which("strace"):
    print(f"{mode}: skipped: strace is not installed (apt-get install strace)")
    sys.exit(77)
ERRORS = {"read": "EIO", "pread64": "EIO", "write": "ENOSPC", "close": "EIO", "fsync": "EIO",
          "fdatasync": "EIO", "openat": "EACCES", "renameat2": "EACCES", "link": "EACCES",
          "unlink": "EACCES", "unlinkat": "EACCES", "fchmod": "EPERM", "getdents64": "EIO",
          "newfstatat": "EACCES", "statx": "EACCES", "lstat": "EACCES", "access": "EACCES",
          "faccessat": "EACCES", "faccessat2": "EACCES", "sync_file_range": "EIO", "ftruncate": "EIO",
          "rename": "EACCES", "renameat": "EACCES", "lseek": "ESPIPE", "fchown": "EIO"}
WORLDS = {"": [], "without RENAME_NOREPLACE, ": ["renameat2:error=EINVAL"],
          "without RENAME_NOREPLACE or links, ": ["renameat2:error=EINVAL", "link:error=EPERM"]}


def sample():
    """A few blocks of text: settings, comments, notes, long lines, indentation, a Ctrl-Z."""
    rng = random.Random(3)
    lines = []
    while sum(map(len, lines)) < 1_500_000:
        kind = rng.randrange(8)
        pad = b" " * rng.choice((0, 0, 2, 78, 79, 100))
        word = b"w%d" % rng.randrange(10**6)
        lines.append([pad + b"# " + word, pad + b"## " + word, word + b" = " + word * rng.randrange(1, 60),
                      b"", pad + word, b"#" + word * 40, b"\xe9t\xe9 = " + word, pad + b"##" + word][kind] + b"\r\n")
    return b"".join(lines) + b"\x1a"


BEFORE = sample()
AFTER = rewrite(BEFORE)
START_STATES = {"fresh": {"gorlu.dat": BEFORE, "other.txt": b"# not ours\r\n"},
                "interrupted": {"$gorlu$": BEFORE, "other.txt": b"# not ours\r\n"}}


def lay_out(folder, files):
    for name in os.listdir(folder):
        os.unlink(os.path.join(folder, name))
    for name, data in files.items():
        open(os.path.join(folder, name), "wb").write(data)


def contents(folder):
    return {name: open(os.path.join(folder, name), "rb").read() for name in sorted(os.listdir(folder))}


def strace(world, inject=None, trace="/dev/null", only_injected=True):
    """strace in front of the tool, making the world's calls fail, and inject too."""
    injects = WORLDS[world] + ([inject] if inject else [])
    command = ["strace", "-f", "-qq", "-o", trace]
    for each in injects:
        command += ["-e", "inject=" + each]
    if injects and only_injected:
        command += ["-e", "trace=" + ",".join(sorted({each.split(":")[0] for each in injects}))]
    return command


def traced_calls(folder, world, files):
    """The file-related system calls of one clean run in world, with how often each is made."""
    lay_out(folder, files)
    with tempfile.NamedTemporaryFile("r") as trace:
        subprocess.run(strace(world, trace=trace.name, only_injected=False) + [tool, folder + "/"], check=True)
        counts = {}
        for line in trace:
            m = re.match(r"\d+\s+(\w+)\(", line)
            if m and m.group(1) in ERRORS:
                counts[m.group(1)] = counts.get(m.group(1), 0) + 1
    print(f"{mode}: {world or 'as the system is, '}{len(files) and next(iter(files))} first: " +
          ", ".join(f"{call} x{count}" for call, count in sorted(counts.items())))
    return counts


def occurrences(count):
    """All of the first dozen uses, then a spread of the later ones up to the last."""
    early = list(range(1, min(count, 12) + 1))
    later = sorted({13 + (count - 13) * k // 7 for k in range(8)}) if count > 12 else []
    return early + later


def run(folder, world="", inject=None):
    command = [tool, folder + "/"]
    if world or inject:
        command = strace(world, inject) + command
    return subprocess.run(command, capture_output=True)


failures = []
failed_points = set()
points = 0


def fail(what):
    failures.append(what)
    failed_points.add(points)


def check_message(what, result):
    if result.returncode == 2:
        lines = result.stderr.decode(errors="replace").splitlines()
        if len(lines) != 1 or not lines[0].startswith("gorlurw: "):
            fail(f"{what}: status 2 with message {result.stderr!r}")


def fault_campaign(folder, world, start, files):
    global points
    done = dict(files)
    done.pop("$gorlu$", None)
    done["gorlu.dat"] = AFTER
    for call, count in sorted(traced_calls(folder, world, files).items()):
        for n in occurrences(count):
            what = f"{world}{start}: {call} #{n} fails with {ERRORS[call]}"
            lay_out(folder, files)
            result = run(folder, world, f"{call}:error={ERRORS[call]}:when={n}")
            points += 1
            after = contents(folder)
            if result.returncode < 0:
                fail(f"{what}: killed by signal {-result.returncode}")
            elif result.returncode == 0:
                if after != done:
                    fail(f"{what}: status 0 but the folder holds {sorted(after)} with other text")
            else:
                check_message(what, result)
                not_deleted = dict(done, **{"$gorlu$": BEFORE})
                if after == files:
                    continue
                if call in ("unlink", "unlinkat") and after == not_deleted and b"is complete" in result.stderr:
                    continue
                fail(f"{what}: status {result.returncode}, folder changed: {sorted(after)}; {result.stderr!r}")


def crash_campaign(folder, world, start, files):
    global points
    for call, count in sorted(traced_calls(folder, world, files).items()):
        for n in occurrences(count):
            what = f"{world}{start}: killed at {call} #{n}"
            lay_out(folder, files)
            run(folder, world, f"{call}:signal=SIGKILL:when={n}")
            points += 1
            after = contents(folder)
            if not (after.get("gorlu.dat") in (BEFORE, AFTER) or after.get("$gorlu$") == BEFORE):
                fail(f"{what}: the text is lost: {sorted(after)}")
                continue
            again = run(folder, world)
            final = contents(folder)
            if again.returncode == 0:
                if final.get("gorlu.dat") != AFTER or "$gorlu$" in final:
                    fail(f"{what}: the second run said done, but the folder holds {sorted(final)}")
            elif again.returncode == 2:
                check_message(what + ", second run", again)
                if final != after:
                    fail(f"{what}: the second run refused but changed the folder")
            else:
                fail(f"{what}: the second run ended with status {again.returncode}")


def check_fsync_order(folder):
    """The new file, and then its folder, reach the disk before the old text is deleted."""
    lay_out(folder, START_STATES["fresh"])
    with tempfile.NamedTemporaryFile("r") as trace:
        subprocess.run(["strace", "-qq", "-o", trace.name, "-e", "trace=openat,fsync,close,unlink,renameat2",
                        tool, folder + "/"], check=True)
        calls = [line.strip() for line in trace]
    created = [i for i, c in enumerate(calls) if 'gorlu.dat", O_WRONLY|O_CREAT|O_EXCL' in c]
    deleted = [i for i, c in enumerate(calls) if c.startswith("unlink(") and "$gorlu$" in c]
    if len(created) != 1 or len(deleted) != 1:
        fail(f"trace: expected one create and one delete, got {calls}")
        return
    fd = calls[created[0]].rsplit("= ", 1)[1]
    synced = [i for i, c in enumerate(calls) if c.startswith(f"fsync({fd})") and created[0] < i < deleted[0]]
    folder_synced = [i for i, c in enumerate(calls) if c.startswith("fsync(") and synced and synced[0] < i < deleted[0]]
    if not synced or not folder_synced:
        fail(f"trace: the new file or its folder is not fsynced before the delete: {calls}")


with tempfile.TemporaryDirectory() as work:
    folder = os.path.join(work, "data")
    os.mkdir(folder)
    for world in WORLDS:
        for start, files in START_STATES.items():
            (fault_campaign if mode == "faults" else crash_campaign)(folder, world, start, files)
    if mode == "crashes":
        check_fsync_order(folder)

for failure in failures[:40]:
    print("FAIL", failure)
print(f"{mode}: {points} injected, {points - len(failed_points)} survived, {len(failed_points)} not")
sys.exit(1 if failures else 0)
