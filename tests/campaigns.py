#!/usr/bin/env python3
"""Fault and crash campaigns on the built executable, from outside, with strace.

  campaigns.py faults TOOL   fails each file-related system call of a run in turn, at each of
                             its first dozen uses and at a spread of the later ones, with the
                             error that call really returns; every run must end "done" or
                             "failed, said so, folder as before"
  campaigns.py signals TOOL  sends SIGINT, SIGTERM or SIGHUP (in turn) at the same points; the
                             run must end by that signal, with the folder as found and said
                             so, or with the job done and nothing said; and a file-size limit
                             below the output's size must end it with status 2, folder as found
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
import resource
import signal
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
          "rename": "EACCES", "renameat": "EACCES", "fchown": "EIO", "flock": "EIO"}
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


MODE = 0o640  # bits a new file would not get by default, so that losing them shows


def lay_out(folder, files):
    for name in os.listdir(folder):
        os.unlink(os.path.join(folder, name))
    for name, data in files.items():
        open(os.path.join(folder, name), "wb").write(data)
        os.chmod(os.path.join(folder, name), MODE)


def contents(folder):
    """Each name with its permission bits and bytes."""
    return {name: (os.stat(os.path.join(folder, name)).st_mode & 0o7777, open(os.path.join(folder, name), "rb").read())
            for name in sorted(os.listdir(folder))}


def with_bits(files):
    return {name: (MODE, data) for name, data in files.items()}


def done_state(files):
    """The folder once the job is done: the rewrite under gorlu.dat, other files as they were."""
    done = {name: state for name, state in with_bits(files).items() if name not in ("gorlu.dat", "$gorlu$")}
    done["gorlu.dat"] = (MODE, AFTER)
    return done


def data(state, name):
    return state[name][1] if name in state else None


def strace(world, inject=None, trace="/dev/null", only_injected=True):
    """strace in front of the tool, making the world's calls fail, and inject too."""
    injects = WORLDS[world] + ([inject] if inject else [])
    command = ["strace", "-f", "-qq", "-o", trace]
    for each in injects:
        command += ["-e", "inject=" + each]
    if injects and only_injected:
        command += ["-e", "trace=" + ",".join(sorted({each.split(":")[0] for each in injects}))]
    return command


# Failures that may pass unreported, and why: the write-back start is only a hint (fsync still
# decides); closing a folder's descriptor or the rename's empty placeholder loses no text; and
# fchown's EPERM is what every user but root gets for giving a file away.
QUIET = {"sync_file_range": "a hint",
         "close folder": "no text went through it", "close placeholder": "an empty file, no text",
         "close lock": "it only held the lock", "fchown EPERM": "only root may give a file away",
         "close look": "an O_PATH descriptor only looks at a name",
         "close unnamed": "a new file never given a name goes with its descriptor",
         "flock new file by name": "it guards only the one call after the create against another locker",
         "openat folder to list it": "a folder that may not be listed is used by its exact names",
         "openat folder to hold it": "a folder that may not be read is held for searching, its file system synced"}
CALL = re.compile(r"(\d+)\s+(\w+)\((.*)\)\s+= (-?\d+)")
# A call that another thread's calls cut in two in the trace.
UNFINISHED = re.compile(r"(\d+)\s+(\w+)\((.*) <unfinished \.\.\.>$")
RESUMED = re.compile(r"(\d+)\s+<\.\.\. (\w+) resumed>(.*)\)\s+= (-?\d+)")
# For each call, the uses (counted per thread, as strace injects) that only threads other than
# the main one make: a signal sent there stays pending, since those threads take none.
off_main = {}


def traced_calls(folder, world, files):
    """The file-related system calls of one clean run in world: for each kind, a list of its
    uses in order, each "start-up" (the loader's and libc's, before the tool looks at the
    folder), "quiet" (its failure may pass unreported: QUIET), or "strict"."""
    lay_out(folder, files)
    with tempfile.NamedTemporaryFile("r") as trace:
        subprocess.run(strace(world, trace=trace.name, only_injected=False) + [tool, folder + "/"], check=True)
        uses, opened, flocked, linked, listing, started = {}, {}, set(), set(), set(), False
        threads, cut, main = {}, {}, None
        for line in trace:
            line = line.rstrip("\n")
            m = UNFINISHED.match(line)
            if m:
                cut[m.group(1)] = m.group(3)
                continue
            m = RESUMED.match(line)
            if m and m.group(1) in cut:
                pid, call, args, result = m.group(1), m.group(2), cut.pop(m.group(1)) + m.group(3), int(m.group(4))
            else:
                m = CALL.match(line)
                if not m:
                    continue
                pid, call, args, result = m.group(1), m.group(2), m.group(3), int(m.group(4))
            main = main or pid
            started = started or (folder in args and call != "execve")
            role = "strict" if started else "start-up"
            if call == "sync_file_range":
                role = "quiet" if started else role
            if call == "close":
                what = opened.pop(args, "")
                lock = args in flocked and "O_WRONLY" not in what
                flocked.discard(args)
                look = "O_PATH" in what
                unnamed = "O_TMPFILE" in what and args not in linked
                linked.discard(args)
                if started and ("O_DIRECTORY" in what or ("$gorlu$" in what and "O_CREAT" in what) or lock or look or unnamed):
                    role = "quiet"
            if call == "flock":
                fd = args.split(",")[0]
                flocked.add(fd)
                if started and "O_CREAT" in opened.get(fd, ""):
                    role = "quiet"
            if call == "linkat" and args.startswith('AT_FDCWD, "/proc/self/fd/') and result == 0:
                linked.add(args.split('"')[1].rsplit("/", 1)[1])
            if call == "openat" and started and "O_DIRECTORY" in args and "O_NONBLOCK" in args:
                role = "quiet"
                listing.add(str(result))
            elif call == "openat" and started and "O_DIRECTORY" in args and "O_PATH" not in args:
                role = "quiet"  # the folder held: refused, it is held for searching and its file system synced
            if call == "newfstatat" and args.split(",")[0] in listing:
                role = "quiet"  # opendir's look at the folder it opened: refused, the folder is not listed
            if call == "close":
                listing.discard(args)
            if call == "openat" and result >= 0:
                opened[str(result)] = args
            if call in ERRORS:
                threads.setdefault(call, {}).setdefault(pid, []).append(role)
    # strace counts each thread's uses apart: use n of a call is each thread's nth, all failed
    # at once. It is a start-up use where the main thread's is (the run ends before it begins),
    # else strict where any of them is.
    for call, by_thread in threads.items():
        count = max(map(len, by_thread.values()))
        for n in range(count):
            roles = {each[n] for each in by_thread.values() if n < len(each)}
            on_main = by_thread.get(main, [])
            if n < len(on_main) and on_main[n] == "start-up":
                roles = {"start-up"}
            uses.setdefault(call, []).append(next(role for role in ("strict", "quiet", "start-up") if role in roles))
        off_main[call] = {n + 1 for n in range(count) if n >= len(by_thread.get(main, []))}
    print(f"{mode}: {world or 'as the system is, '}{next(iter(files))} first: " +
          ", ".join(f"{call} x{len(roles)}" for call, roles in sorted(uses.items())))
    return uses


def occurrences(count):
    """All of the first dozen uses, then a spread of the later ones up to the last."""
    early = list(range(1, min(count, 12) + 1))
    later = sorted({13 + (count - 13) * k // 7 for k in range(8)}) if count > 12 else []
    return early + later


def run(folder, world="", inject=None, trace="/dev/null"):
    command = [tool, folder + "/"]
    if world or inject:
        command = strace(world, inject, trace) + command
    return subprocess.run(command, capture_output=True)


def message_write_failed(trace):
    """Whether the injected failure met the message's own write to stderr. strace counts each
    thread's calls apart, and a large file's blocks go out on a thread of their own: the Nth
    write is then also the Nth of the run's main thread, whose only write is its message."""
    return any("write(2," in line and "INJECTED" in line for line in open(trace, errors="replace"))


failures = []
failed_points = set()
points = 0
finished = [0]  # crash points whose second run finished the job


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
    before = with_bits(files)
    done = done_state(files)
    not_deleted = dict(done, **{"$gorlu$": (MODE, BEFORE)})
    for call, roles in sorted(traced_calls(folder, world, files).items()):
        errors = [ERRORS[call]] + (["EPERM"] if call == "fchown" else [])
        for n in occurrences(len(roles)):
            role = roles[n - 1]
            for error in errors:
                quiet = role == "quiet" or (call, error) == ("fchown", "EPERM")
                what = f"{world}{start}: {call} #{n} ({role}) fails with {error}"
                lay_out(folder, files)
                with tempfile.NamedTemporaryFile("r") as trace:
                    result = run(folder, world, f"{call}:error={error}:when={n}", trace.name)
                    lost_message = result.returncode == 2 and not result.stderr and message_write_failed(trace.name)
                points += 1
                after = contents(folder)
                if result.returncode < 0:
                    fail(f"{what}: killed by signal {-result.returncode}")
                elif result.returncode == 0:
                    if role == "strict" and not quiet:
                        fail(f"{what}: status 0 after a failed call")
                    elif after != done:
                        fail(f"{what}: status 0 but the folder holds {describe(after)}")
                else:
                    if not lost_message:
                        check_message(what, result)
                    if after == before:
                        continue
                    # The delete, or the look that proves the name still holds the old text.
                    if call in ("unlink", "unlinkat", "newfstatat", "statx") and after == not_deleted and \
                            b"is complete" in result.stderr:
                        continue
                    fail(f"{what}: status {result.returncode}, folder changed: {describe(after)}; {result.stderr!r}")


def describe(state):
    return ", ".join(f"{name} ({bits:o}, {len(data)} bytes)" for name, (bits, data) in state.items()) or "nothing"


def crash_campaign(folder, world, start, files):
    global points
    done = done_state(files)
    for call, roles in sorted(traced_calls(folder, world, files).items()):
        for n in occurrences(len(roles)):
            what = f"{world}{start}: killed at {call} #{n}"
            lay_out(folder, files)
            run(folder, world, f"{call}:signal=SIGKILL:when={n}")
            points += 1
            after = contents(folder)
            if not (data(after, "gorlu.dat") in (BEFORE, AFTER) or data(after, "$gorlu$") == BEFORE):
                fail(f"{what}: the text is lost: {describe(after)}")
                continue
            again = run(folder, world)
            final = contents(folder)
            if again.returncode != 0:
                fail(f"{what}: the second run did not finish the job: status {again.returncode}, {again.stderr!r}")
            elif final != done:
                fail(f"{what}: the second run said done, but the folder holds {describe(final)}")
            else:
                finished[0] += 1


SIGNALS = ["SIGINT", "SIGTERM", "SIGHUP"]
signal_ends = {name: {"undone": 0, "done": 0} for name in SIGNALS}


def signal_campaign(folder, world, start, files):
    global points
    before = with_bits(files)
    done = done_state(files)
    undone_message = f"gorlurw: {folder}/gorlu.dat: interrupted; nothing was changed\n".encode()
    # Stopped once it has found the text aside alone, the run says where the text is.
    aside_message = undone_message[:-1] + f"; the text is whole in {folder}/$gorlu$, where a run cut short left it: " \
        "run again\n".encode()
    for call, roles in sorted(traced_calls(folder, world, files).items()):
        for n in occurrences(len(roles)):
            name = SIGNALS[points % len(SIGNALS)]
            what = f"{world}{start}: {name} at {call} #{n} ({roles[n - 1]})"
            lay_out(folder, files)
            result = run(folder, world, f"{call}:signal={name}:when={n}")
            points += 1
            after = contents(folder)
            if result.returncode == 0 and (call == "write" or n in off_main.get(call, ())) and after == done and \
                    result.stderr == b"":
                # strace sends the signal to the thread that makes the call: the writing and the
                # reading threads take none (a signal sent to the process reaches the main
                # thread), so the run finishes with it still pending there.
                signal_ends[name]["done"] += 1
            elif result.returncode != -signal.Signals[name]:
                fail(f"{what}: ended with status {result.returncode}, not by the signal; {result.stderr!r}")
            elif after == done and result.stderr == b"":
                signal_ends[name]["done"] += 1
            elif after == before and (result.stderr in (undone_message, aside_message) or roles[n - 1] == "start-up"):
                signal_ends[name]["undone"] += 1
            else:
                fail(f"{what}: the folder holds {describe(after)}; {result.stderr!r}")


def file_size_limit(folder):
    """A file-size limit below the output's size is a failed write: status 2, folder as found."""
    global points
    lay_out(folder, START_STATES["fresh"])
    limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (len(AFTER) // 3, len(AFTER) // 3))
    result = subprocess.run([tool, folder + "/"], capture_output=True, preexec_fn=limit)
    points += 1
    after = contents(folder)
    if result.returncode != 2 or b"File too large; nothing was changed" not in result.stderr:
        fail(f"file-size limit: status {result.returncode}, {result.stderr!r}")
    if after != with_bits(START_STATES["fresh"]):
        fail(f"file-size limit: the folder holds {describe(after)}")


def check_fsync_order(folder):
    """The new file is fsynced and closed, then its folder (the descriptor the run holds on the
    data file's folder, through which it makes and deletes the names) is fsynced, and only then
    is the old text deleted."""
    lay_out(folder, START_STATES["fresh"])
    with tempfile.NamedTemporaryFile("r") as trace:
        subprocess.run(["strace", "-qq", "-o", trace.name, "-e", "trace=openat,fsync,close,unlinkat,renameat2",
                        tool, folder + "/"], check=True)
        calls = [re.sub(r"\)\s+= ", ") = ", line.strip()) for line in trace]
    def where(test):
        return [i for i, c in enumerate(calls) if test(c)]
    folder_opened = where(lambda c: c.startswith(f'openat(AT_FDCWD, "{folder}/", ') and "O_DIRECTORY" in c)
    held = calls[folder_opened[0]].rsplit("= ", 1)[1] if folder_opened else "?"
    created = where(lambda c: c.startswith(f'openat({held}, "gorlu.dat", O_WRONLY|O_CREAT|O_EXCL') or
                    (c.startswith(f'openat({held}, ".", O_WRONLY|') and "O_TMPFILE" in c))
    deleted = where(lambda c: c == f'unlinkat({held}, "$gorlu$", 0) = 0')
    if len(created) != 1 or len(deleted) != 1:
        fail(f"trace: expected one create and one delete, got {calls}")
        return
    file_fd = calls[created[0]].rsplit("= ", 1)[1]
    synced = [i for i in where(lambda c: c.startswith(f"fsync({file_fd})")) if i > created[0]]
    closed = [i for i in where(lambda c: c.startswith(f"close({file_fd})")) if synced and i > synced[0]]
    folder_synced = []
    for i in folder_opened:
        fd = calls[i].rsplit("= ", 1)[1]
        folder_synced += [j for j in where(lambda c: c.startswith(f"fsync({fd})")) if j > i]
    if not (synced and closed and folder_synced and synced[0] < closed[0] < folder_synced[-1] < deleted[0]):
        fail(f"trace: not fsync(file), close(file), fsync(its folder), unlink in that order: {calls}")


with tempfile.TemporaryDirectory() as work:
    folder = os.path.join(work, "data")
    os.mkdir(folder)
    for world in WORLDS:
        for start, files in START_STATES.items():
            {"faults": fault_campaign, "signals": signal_campaign, "crashes": crash_campaign}[mode](
                folder, world, start, files)
    if mode == "crashes":
        check_fsync_order(folder)
    if mode == "signals":
        file_size_limit(folder)
        print("signals: " + ", ".join(f"{name}: {ends['undone']} undone, {ends['done']} done"
                                       for name, ends in signal_ends.items()))

for failure in failures[:40]:
    print("FAIL", failure)
print(f"{mode}: {points} injected, {points - len(failed_points)} survived, {len(failed_points)} not" +
      (f"; {finished[0]} second runs finished the job" if mode == "crashes" else ""))
sys.exit(1 if failures else 0)
