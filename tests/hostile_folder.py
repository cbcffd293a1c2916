#!/usr/bin/env python3
"""Another user who may write the folder acts between two system calls of a run, at each one.

  hostile_folder.py TOOL

The run (as root) is held by strace, which stops it with SIGSTOP after the Nth use of a system
call, for every use of every file call of an undisturbed run. While it stands, the other user
swaps a file or the folder under it; then the run goes on. Whatever the moment, the run must
not hang, must not hand root's file to that user, must not write outside the folder it was
given, must leave the text whole, must not remove a file it did not make or mean, and must not
tell the user to remove a file that it did not leave.
"""
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from model import rewrite
from harness import work_folder

tool = os.path.abspath(sys.argv[1])
if not shutil.which("strace") or os.geteuid() != 0:
    print("hostile_folder: skipped: needs strace (apt-get install strace) and root, to act as another user")
    sys.exit(77)

NOBODY = 65534
BEFORE = b"# a comment\r\nkey = value\r\n  ## a note\r\n" * 50
AFTER = rewrite(BEFORE)
SECRET = b"SECRET-root-only = 42\r\n"
EDITOR = b"key = saved by an editor\r\n"
OTHER = b"another program's own text\r\n"
CALLS = ["openat", "newfstatat", "faccessat2", "renameat2", "linkat", "unlinkat", "read", "write", "fsync",
         "close", "flock", "fstat", "fchown", "fchmod", "getdents64"]
LINE = re.compile(r"\d+\s+(\w+)\((.*)\)\s+= (-?\d+)")
failures = []
counts = {}


def put(path, data, owner=NOBODY, mode=0o644):
    with open(path, "wb") as f:
        f.write(data)
    os.chown(path, owner, owner)
    os.chmod(path, mode)


def lay_out(work, files):
    """work/data (anyone may write it) holding files, and work/private (root's alone), empty."""
    for name in os.listdir(work):
        path = os.path.join(work, name)
        if os.path.islink(path) or not os.path.isdir(path):
            os.unlink(path)
        else:
            shutil.rmtree(path)
    os.mkdir(work + "/data")
    os.chmod(work + "/data", 0o777)
    os.mkdir(work + "/private")
    os.chmod(work + "/private", 0o700)
    for name, data in files.items():
        put(work + "/data/" + name, data)


def stop_points(work, files, setup=None):
    """Every (call, use) of an undisturbed run from its first look at the folder on, in order,
    with the call that follows each."""
    lay_out(work, files)
    if setup:
        setup(work)
    with tempfile.NamedTemporaryFile("r") as trace:
        subprocess.run(["strace", "-f", "-qq", "-o", trace.name, "-e", "trace=" + ",".join(CALLS), tool,
                        work + "/data/"], check=True, capture_output=True)
        uses, points, started = {}, [], False
        for line in trace:
            m = LINE.match(line)
            if not m:
                continue
            call = m.group(1)
            uses[call] = uses.get(call, 0) + 1
            started = started or "/data/" in m.group(2)
            if started:
                points.append((call, uses[call], line.split(None, 1)[1].strip()))
    return [(call, n, points[i + 1][2] if i + 1 < len(points) else "") for i, (call, n, _) in enumerate(points)]


def tracee(strace_pid):
    try:
        with open(f"/proc/{strace_pid}/task/{strace_pid}/children") as f:
            kids = f.read().split()
        return int(kids[0]) if kids else None
    except OSError:
        return None


def held_run(work, call, n, act, inject=()):
    """Runs the tool on work/data/, stopped after use n of call while act() runs. Returns
    (status, message), or None if the run hung."""
    with tempfile.NamedTemporaryFile("r") as trace:
        traced = ",".join({call} | {i.split(":")[0] for i in inject})
        command = ["strace", "-f", "-qq", "-o", trace.name, "-e", "trace=" + traced,
                   "-e", f"inject={call}:signal=SIGSTOP:when={n}"]
        for each in inject:
            command += ["-e", "inject=" + each]
        run = subprocess.Popen(command + [tool, work + "/data/"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Long enough for a slow machine: only a run that hangs outlasts it.
        deadline = time.time() + 120
        acted = False
        seen = ""
        while time.time() < deadline and run.poll() is None:
            seen += trace.read()
            # strace says so once the stop has taken hold; only then is the run standing still.
            if "stopped by SIGSTOP" in seen:
                if not acted:
                    act()
                    acted = True
                if "SIGCONT" not in seen:
                    os.kill(tracee(run.pid) or run.pid, signal.SIGCONT)
            time.sleep(0.005)
        if run.poll() is None:
            pid = tracee(run.pid)
            if pid:
                os.kill(pid, signal.SIGKILL)
            run.kill()
            run.communicate()
            return None
        _, err = run.communicate()
        if not acted:
            return "not stopped"
        return run.returncode, err.decode(errors="replace").strip()


def files_under(folder):
    for root, _, names in os.walk(folder):
        for name in names:
            yield os.path.join(root, name)


def read(path):
    return open(path, "rb").read() if os.path.isfile(path) and not os.path.islink(path) else None


def attack(name, work, files, act, check, inject=(), setup=None):
    """Runs the attack at every stop point of an undisturbed run from files (laid out, then
    setup(work) if given)."""
    tried = 0
    for call, n, following in stop_points(work, files, setup):
        if inject and call == inject[0].split(":")[0]:
            continue  # one plan per call: strace counts the uses of an injected call as one
        lay_out(work, files)
        if setup:
            setup(work)
        result = held_run(work, call, n, lambda: act(work), inject)
        tried += 1
        what = f"{name}, held after {call} #{n}"
        if result is None:
            failures.append(f"{what}: the run hung")
            continue
        if result == "not stopped":
            failures.append(f"{what}: the run never stopped there")
            continue
        problem = check(work, result, following)
        if problem:
            failures.append(f"{what}: {problem}; status {result[0]}, {result[1]!r}")
    counts[name] = tried


# 1. The other user puts root's secret under "$gorlu$": it must never reach a file that user may read.
def swap_in_secret(work):
    put(work + "/data/secret", SECRET, owner=0, mode=0o600)
    os.rename(work + "/data/secret", work + "/data/$gorlu$")


def secret_kept(work, result, _):
    for path in files_under(work):
        data = read(path)
        st = os.lstat(path)
        if data and SECRET in data and (st.st_uid != 0 or st.st_mode & 0o077):
            return f"root's secret is in {path} (owner {st.st_uid}, mode {st.st_mode & 0o7777:o})"
    return None


# 2. A FIFO under "$gorlu$": the run must not block on it, nor give it the data file's name.
def swap_in_fifo(work):
    os.mkfifo(work + "/data/fifo")
    os.rename(work + "/data/fifo", work + "/data/$gorlu$")


def fifo_not_data(work, result, _):
    path = work + "/data/gorlu.dat"
    if os.path.lexists(path) and not os.path.isfile(path):
        return "gorlu.dat is no longer a regular file"
    return None


# 3. The folder renamed away and a link to root's own folder put in its place.
def swap_folder(work):
    os.rename(work + "/data", work + "/data.old")
    os.symlink(work + "/private", work + "/data")


def stayed_in_folder(work, result, _):
    if os.listdir(work + "/private"):
        return f"the run wrote into the folder the link named: {os.listdir(work + '/private')}"
    if read(work + "/data.old/gorlu.dat") not in (BEFORE, AFTER) and read(work + "/data.old/$gorlu$") != BEFORE:
        return f"the text is not whole in the folder the run opened: {sorted(os.listdir(work + '/data.old'))}"
    if b"putting it back failed" in result[1].encode():
        return "the folder could not be put back"
    if "nothing was changed" in result[1] and read(work + "/data.old/gorlu.dat") != BEFORE:
        return "the message says nothing was changed, but the folder the run opened is changed"
    return None


# 4. Healing a cut-short run while an editor saves "gorlu.dat" by rename: the save must survive.
def editor_saves(work):
    put(work + "/data/.gorlu.dat.swp", EDITOR)
    os.rename(work + "/data/.gorlu.dat.swp", work + "/data/gorlu.dat")


def save_kept(work, result, following):
    if any(read(path) == EDITOR for path in files_under(work + "/data")):
        return None
    # Linux has no unlink-if-inode: between the run's look at the name and its unlink lies one
    # call, and a save that lands there is lost. The README says so.
    if following.startswith('unlinkat(') and '"gorlu.dat"' in following:
        counts["the one-call window"] = counts.get("the one-call window", 0) + 1
        return None
    return f"the editor's save is gone: {sorted(os.listdir(work + '/data'))}"


# 5. Another program makes its own "$gorlu$": the run must not tell the user to remove it.
def other_makes_temp(work):
    path = work + "/data/$gorlu$"
    if not os.path.lexists(path):
        put(path, OTHER)


def other_kept(work, result, _):
    if "remove it" in result[1] and read(work + "/data/$gorlu$") == OTHER:
        return "the message tells the user to remove another program's file"
    if not any(read(path) == OTHER for path in files_under(work + "/data")) and os.path.lexists(work + "/data/$gorlu$"):
        return "another program's $gorlu$ was removed"
    return None


# 6. The owner of a cut-short run's pair writes other text into "$gorlu$" while the run heals
# it: what was compared must be what is rewritten, so a run that ends well wrote AFTER.
def owner_rewrites_temp(work):
    path = work + "/data/$gorlu$"
    if os.path.isfile(path) and not os.path.islink(path):
        with open(path, "r+b") as f:
            f.truncate(0)
            f.write(OTHER)


def owner_rewrites_temp_in_place(work):
    """The same size, other bytes: only the time of change tells."""
    path = work + "/data/$gorlu$"
    if os.path.isfile(path) and not os.path.islink(path):
        with open(path, "r+b") as f:
            f.write(BEFORE.replace(b"value", b"VALUE"))


def compared_is_rewritten(work, result, _):
    if result[0] == 0 and read(work + "/data/gorlu.dat") != AFTER:
        return f"the run ended well with {read(work + '/data/gorlu.dat')!r}"
    return None


# 7. Another program cuts "$gorlu$" short while the run reads it.
def truncate_temp(work):
    path = work + "/data/$gorlu$"
    if os.path.isfile(path) and not os.path.islink(path):
        os.truncate(path, len(BEFORE) // 2)


def never_shortened(work, result, _):
    if result[0] == 0 and read(work + "/data/gorlu.dat") != AFTER:
        return f"the run ended well with {len(read(work + '/data/gorlu.dat') or b'')} bytes, not the whole rewrite"
    return None


# 8. A program that appends to "gorlu.dat" under its lock (an editor's save, a logger): its
# lines must never be overwritten by the run's.
SAVED = b"saved = under the lock\r\n"
appended = []


def locking_appender(work):
    try:
        fd = os.open(work + "/data/gorlu.dat", os.O_WRONLY | os.O_APPEND | os.O_NOFOLLOW)
    except OSError:
        return
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        os.write(fd, SAVED)
        appended.append(True)
    except OSError:
        pass
    finally:
        os.close(fd)


def save_survives(work, result, _):
    if appended and not any(SAVED in (read(path) or b"") for path in files_under(work + "/data")):
        appended.clear()
        return "the line appended under the lock was overwritten"
    appended.clear()
    return None


# 9. A member of the file's group, whom the file's ACL shuts out, tries to open the new file
# at every moment: it must never be open to the group, not before its ACL is set either.
GROUP = 4242
opened = []


def shut_out_group(work):
    path = work + "/data/gorlu.dat"
    os.chown(path, 0, GROUP)
    os.chmod(path, 0o640)
    subprocess.run(["setfacl", "-m", f"u:{NOBODY + 1}:r,g::-", path], check=True)


def group_member_opens(work):
    code = f"import os\nfor name in ('gorlu.dat', '$gorlu$'):\n    try: os.close(os.open({work + '/data/'!r} + name, os.O_RDONLY))\n" \
           f"    except OSError: continue\n    raise SystemExit(0)\nraise SystemExit(1)"
    member = subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", f"--groups={GROUP}", sys.executable,
                             "-c", code])
    if member.returncode == 0:
        opened.append(True)


def group_never_in(work, result, _):
    if opened:
        opened.clear()
        return "a member of the group the ACL shuts out opened the file"
    return None


# 10. In a sticky folder that anyone may write (/tmp, a spool), root's files beside which the
# other user puts a name of their own at every moment: root's text stays in a file of root's,
# and nothing of the other user's takes its place.
def roots_in_sticky(work):
    os.chmod(work + "/data", 0o1777)
    for name in os.listdir(work + "/data"):
        os.chown(work + "/data/" + name, 0, 0)
        os.chmod(work + "/data/" + name, 0o600)


def other_user_adds(name, data):
    def act(work):
        path = work + "/data/" + name
        if not os.path.lexists(path):
            put(path, data)
    return act


def roots_text_kept(work, result, _):
    for path in files_under(work + "/data"):
        st = os.lstat(path)
        if st.st_uid == 0 and read(path) in (BEFORE, AFTER):
            if os.path.basename(path) == "gorlu.dat" or result[0] != 0:
                return None
    return f"root's text is not in a file of root's under its name: {sorted(os.listdir(work + '/data'))}, status {result[0]}"


work = work_folder("hostile_folder", for_other_users=True)
try:
    fresh = {"gorlu.dat": BEFORE}
    attack("secret swapped in", work, fresh, swap_in_secret, secret_kept)
    attack("secret swapped in while finishing", work, {"$gorlu$": BEFORE}, swap_in_secret, secret_kept)
    attack("FIFO swapped in", work, fresh, swap_in_fifo, fifo_not_data)
    attack("folder swapped for a link", work, fresh, swap_folder, stayed_in_folder)
    # The same, and the last folder sync fails: the run must put the text back where it was.
    attack("folder swapped, then a failure", work, fresh, swap_folder, stayed_in_folder, ("fsync:error=EIO:when=3",))
    attack("editor saves while healing", work, {"$gorlu$": BEFORE, "gorlu.dat": AFTER[:len(AFTER) // 2]},
           editor_saves, save_kept)
    attack("editor saves while finishing", work, {"$gorlu$": BEFORE}, editor_saves, save_kept)
    attack("another program makes $gorlu$", work, fresh, other_makes_temp, other_kept)
    attack("the owner rewrites $gorlu$ while healing", work, {"$gorlu$": BEFORE, "gorlu.dat": AFTER[:len(AFTER) // 2]},
           owner_rewrites_temp, compared_is_rewritten)
    attack("the owner rewrites $gorlu$ in place while healing", work,
           {"$gorlu$": BEFORE, "gorlu.dat": AFTER[:len(AFTER) // 2]}, owner_rewrites_temp_in_place, compared_is_rewritten)
    attack("$gorlu$ cut short during the run", work, fresh, truncate_temp, never_shortened)
    attack("a locking appender", work, fresh, locking_appender, save_survives)
    attack("the other user's $gorlu$ in a sticky folder", work, {"gorlu.dat": AFTER},
           other_user_adds("$gorlu$", AFTER + OTHER), roots_text_kept, setup=roots_in_sticky)
    attack("the other user's gorlu.dat beside root's $gorlu$", work, {"$gorlu$": BEFORE},
           other_user_adds("gorlu.dat", AFTER), roots_text_kept, setup=roots_in_sticky)
    if shutil.which("setfacl"):
        # Where the mount checks only the bits (FUSE's default_permissions: bindfs), the ACL
        # shuts no one out of the old file either, and there is nothing for the run to keep.
        lay_out(work, fresh)
        shut_out_group(work)
        group_member_opens(work)
        if opened:
            opened.clear()
            print("hostile_folder: a group the ACL shuts out: not tried, this mount lets the group open the old file")
        else:
            attack("a group the ACL shuts out", work, fresh, group_member_opens, group_never_in, setup=shut_out_group)
finally:
    shutil.rmtree(work, ignore_errors=True)

for failure in failures[:40]:
    print("FAIL", failure)
print("hostile_folder: " + ", ".join(f"{name}: {n} stop points" for name, n in counts.items()))
print(f"hostile_folder: {len(failures)} failed")
sys.exit(1 if failures else 0)
