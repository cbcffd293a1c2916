#!/usr/bin/env python3
"""Runs cut short where people share folders, and pairs that no run left there.

  shared_folders.py TOOL

Kills: the run, as the user who runs it (with that user's groups and umask), is killed by
strace at every use of every system call it makes; a plain rerun by the same user must then
finish the job: "gorlu.dat" alone, holding the rewrite, with the owner, group, bits and ACL
that an uncut run gives it. In a setgid group folder (umask 002, the user's own 0664 and 0660
files and a colleague's, an ACL's group entry), in a sticky folder (root's 0664 and 0666
files), in another user's own folder (root rewriting that user's file), and for an empty
rewrite with an ACL.

Refusals: a pair that a colleague could have planted or linked in is refused, changing
nothing, and the message says where the whole text is.

Users and groups are bare ids (2001, 2002, group 3000, 3001): setpriv needs no names for them.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from harness import work_folder
from model import rewrite

tool = os.path.abspath(sys.argv[1])
if os.geteuid() != 0 or not shutil.which("setpriv") or not shutil.which("strace"):
    print("shared_folders: skipped: needs root, setpriv and strace, to act as other users")
    sys.exit(77)
HAS_ACL = bool(shutil.which("setfacl") and shutil.which("getfacl"))

USER, COLLEAGUE, GROUP, OTHER_GROUP = 2001, 2002, 3000, 3001
BEFORE = b"# a comment\r\nkey = value\r\n  ## a note\r\n" * 30
ONLY_COMMENTS = b"# nothing but comments\r\n# here\r\n"
CALL = re.compile(r"(\d+)\s+(\w+)\(")
failures = []


def as_user(uid, gid, groups, umask):
    """The command prefix and the pre-exec hook that run a program as uid."""
    if uid == 0:
        return [], lambda: os.umask(umask)
    return (["setpriv", f"--reuid={uid}", f"--regid={gid}", "--groups=" + ",".join(map(str, groups))],
            lambda: os.umask(umask))


def put(path, data, owner, group, mode, acl=None):
    with open(path, "wb") as f:
        f.write(data)
    os.chown(path, owner, group)
    os.chmod(path, mode)
    if acl:
        subprocess.run(["setfacl", "-m", acl, path], check=True)


def acl_of(path):
    if not HAS_ACL:
        return ""
    return subprocess.run(["getfacl", "-cp", path], capture_output=True).stdout.decode()


def state(folder):
    """Each name with its owner, group, bits, ACL and bytes."""
    found = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        st = os.lstat(path)
        found[name] = (st.st_uid, st.st_gid, st.st_mode & 0o7777, acl_of(path), open(path, "rb").read())
    return found


class Case:
    def __init__(self, name, folder_mode, folder_owner, files, runner, acl_needed=False):
        self.name, self.folder_mode, self.folder_owner, self.files = name, folder_mode, folder_owner, files
        self.runner, self.acl_needed = runner, acl_needed  # runner: uid, gid, groups, umask

    def lay_out(self, folder):
        for name in os.listdir(folder):
            os.unlink(os.path.join(folder, name))
        os.chown(folder, *self.folder_owner)
        os.chmod(folder, self.folder_mode)
        for name, (data, owner, group, mode, acl) in self.files.items():
            put(os.path.join(folder, name), data, owner, group, mode, acl)

    def run(self, folder, inject=None, trace=None):
        prefix, hook = as_user(*self.runner)
        command = prefix
        if inject or trace:
            command = command + ["strace", "-f", "-qq", "-o", trace or "/dev/null"]
            if inject:
                command += ["-e", "inject=" + inject, "-e", "trace=" + inject.split(":")[0]]
        return subprocess.run(command + [tool, folder + "/"], capture_output=True, preexec_fn=hook)


def calls_of(case, folder):
    """How often the run's main thread makes each system call, in an uncut run."""
    case.lay_out(folder)
    with tempfile.NamedTemporaryFile("r") as trace:
        os.chmod(trace.name, 0o666)
        case.run(folder, trace=trace.name)
        counts, main = {}, None
        for line in trace:
            m = CALL.match(line)
            if not m:
                continue
            main = main or m.group(1)
            if m.group(1) == main:
                counts[m.group(2)] = counts.get(m.group(2), 0) + 1
    return counts


def kill_campaign(case, folder):
    if case.acl_needed and not HAS_ACL:
        print(f"shared_folders: {case.name}: skipped: no setfacl")
        return
    case.lay_out(folder)
    clean = case.run(folder)
    done = state(folder)
    if clean.returncode != 0 or list(done) != ["gorlu.dat"]:
        failures.append(f"{case.name}: an uncut run fails: {clean.returncode}, {clean.stderr!r}, {sorted(done)}")
        return
    expected_text = rewrite(case.files["gorlu.dat"][0])
    if done["gorlu.dat"][4] != expected_text:
        failures.append(f"{case.name}: an uncut run writes another text")
    points = finished = 0
    for call, count in sorted(calls_of(case, folder).items()):
        for n in range(1, count + 1):
            case.lay_out(folder)
            case.run(folder, inject=f"{call}:signal=KILL:when={n}")
            points += 1
            again = case.run(folder)
            final = state(folder)
            if again.returncode != 0:
                failures.append(f"{case.name}: killed at {call} #{n}: the rerun fails: {again.stderr.decode().strip()}")
            elif final != done:
                failures.append(f"{case.name}: killed at {call} #{n}: the rerun leaves {final!r}, not {done!r}")
            else:
                finished += 1
    print(f"shared_folders: {case.name}: {finished} of {points} kill points finished by the rerun")


def refusal(name, case, folder, check_message, prepare=None):
    """A pair no run left: refused, nothing changed, and the message tells where the text is.
    prepare, if given, changes the folder once it is laid out."""
    if case.acl_needed and not HAS_ACL:
        return
    case.lay_out(folder)
    if prepare:
        prepare(folder)
    before = state(folder)
    result = case.run(folder)
    message = result.stderr.decode()
    if result.returncode != 2 or state(folder) != before:
        failures.append(f"{name}: not refused: status {result.returncode}, {message!r}, {sorted(state(folder))}")
    elif check_message not in message or "whole original text" not in message:
        failures.append(f"{name}: the message does not say why, or where the text is: {message!r}")
    else:
        print(f"shared_folders: refused: {name}")


TEAM = (USER, GROUP, [GROUP], 0o002)
ROOT = (0, 0, [0], 0o022)
ALTERED = rewrite(BEFORE)[:40] + b"planted\r\n"
CASES = [
    Case("setgid folder, the user's own 0664 file", 0o2775, (0, GROUP),
         {"gorlu.dat": (BEFORE, USER, GROUP, 0o664, None)}, TEAM),
    Case("setgid folder, the user's own 0660 file", 0o2775, (0, GROUP),
         {"gorlu.dat": (BEFORE, USER, GROUP, 0o660, None)}, TEAM),
    Case("setgid folder, a colleague's 0664 file", 0o2775, (0, GROUP),
         {"gorlu.dat": (BEFORE, COLLEAGUE, GROUP, 0o664, None)}, TEAM),
    Case("setgid folder, an ACL's group entry", 0o2775, (0, GROUP),
         {"gorlu.dat": (BEFORE, USER, GROUP, 0o660, f"g:{OTHER_GROUP}:rw")}, TEAM, acl_needed=True),
    Case("sticky folder, root's 0664 file", 0o1777, (0, 0), {"gorlu.dat": (BEFORE, 0, 0, 0o664, None)}, ROOT),
    Case("sticky folder, root's 0666 file", 0o1777, (0, 0), {"gorlu.dat": (BEFORE, 0, 0, 0o666, None)}, ROOT),
    Case("sticky folder, root rewriting a user's 0644 file", 0o1777, (0, 0),
         {"gorlu.dat": (BEFORE, USER, USER, 0o644, None)}, ROOT),
    Case("another user's own folder, root rewriting that user's 0644 file", 0o755, (USER, USER),
         {"gorlu.dat": (BEFORE, USER, USER, 0o644, None)}, ROOT),
    Case("an empty rewrite with an ACL", 0o2775, (0, GROUP),
         {"gorlu.dat": (ONLY_COMMENTS, USER, GROUP, 0o664, f"u:{COLLEAGUE}:rw")}, TEAM, acl_needed=True),
    Case("an empty rewrite with an ACL, by root", 0o755, (USER, USER),
         {"gorlu.dat": (ONLY_COMMENTS, USER, GROUP, 0o664, f"u:{COLLEAGUE}:rw")}, ROOT, acl_needed=True),
]

def campaigns(folder, where):
    """Every kill and every refusal, in folder."""
    print(f"shared_folders: {where}")
    for case in CASES:
        kill_campaign(case, folder)

    # What must be refused: a colleague's $gorlu$ that would put their text, or wider rights,
    # into the user's file.
    planted = lambda mode, acl=None: (BEFORE + b"planted = 1\r\n", COLLEAGUE, GROUP, mode, acl)
    refusal("a colleague's $gorlu$ beside the user's file, in a sticky group folder",
            Case("", 0o3775, (0, GROUP), {"gorlu.dat": (b"", USER, GROUP, 0o664, None), "$gorlu$": planted(0o664)}, TEAM),
            folder, "user 2001 owns the one and user 2002 the other, in a folder where others may make names")
    refusal("a colleague's 0664 $gorlu$ beside the user's 0660 file",
            Case("", 0o2775, (0, GROUP), {"gorlu.dat": (b"", USER, GROUP, 0o660, None), "$gorlu$": planted(0o664)}, TEAM),
            folder, "lacks the owner, group or permissions")
    refusal("the user's 0664 $gorlu$ beside the user's 0644 file",
            Case("", 0o2775, (0, GROUP),
                 {"gorlu.dat": (b"", USER, GROUP, 0o644, None), "$gorlu$": (BEFORE, USER, GROUP, 0o664, None)}, TEAM),
            folder, "lacks the group, permissions or ACL")
    refusal("$gorlu$ of the team's group beside gorlu.dat of the user's own",
            Case("", 0o2775, (0, GROUP),
                 {"gorlu.dat": (b"", USER, USER, 0o644, None), "$gorlu$": (BEFORE, USER, GROUP, 0o664, None)}, TEAM),
            folder, "lacks the group, permissions or ACL")
    refusal("a colleague's $gorlu$ beside root's file, in root's group folder",
            Case("", 0o775, (0, GROUP),
                 {"gorlu.dat": (b"", 0, GROUP, 0o664, None), "$gorlu$": (BEFORE, COLLEAGUE, GROUP, 0o664, None)}, ROOT),
            folder, "user 0 owns the one and user 2002 the other")
    refusal("an ACL's group entry wider in $gorlu$ than in gorlu.dat",
            Case("", 0o2775, (0, GROUP),
                 {"gorlu.dat": (b"", USER, GROUP, 0o660, f"g:{OTHER_GROUP}:r"),
                  "$gorlu$": (BEFORE, USER, GROUP, 0o660, f"g:{OTHER_GROUP}:rw")}, TEAM, acl_needed=True),
            folder, "lacks the group, permissions or ACL")
    refusal("a differing gorlu.dat beside a whole $gorlu$",
            Case("", 0o2775, (0, GROUP),
                 {"gorlu.dat": (ALTERED, USER, GROUP, 0o664, None), "$gorlu$": (BEFORE, USER, GROUP, 0o664, None)}, TEAM),
            folder, "differs from the rewrite")
    # A second name of another file of the user's, linked in as $gorlu$, beside gorlu.dat or alone.
    linked = Case("", 0o2775, (0, GROUP), {"gorlu.dat": (b"", USER, GROUP, 0o664, None),
                                            "notes": (BEFORE, USER, GROUP, 0o664, None)}, TEAM)
    link_notes = lambda folder: os.link(os.path.join(folder, "notes"), os.path.join(folder, "$gorlu$"))
    refusal("a linked-in $gorlu$ beside gorlu.dat", linked, folder, "other names as well", link_notes)
    refusal("a linked-in $gorlu$ alone", linked, folder, "other names as well",
            lambda folder: (link_notes(folder), os.unlink(os.path.join(folder, "gorlu.dat"))))

# The same on a bindfs mount that keeps owners, as sshfs, mergerfs and other FUSE file systems do:
# there files are made by name, and a co-user's $gorlu$ beside root's own file is refused too.
def bindfs_campaigns(work):
    under, mounted = os.path.join(work, "under"), os.path.join(work, "bound")
    os.mkdir(under)
    os.mkdir(mounted)
    if subprocess.run(["bindfs", "-o", "allow_other", under, mounted], capture_output=True).returncode != 0:
        failures.append("bindfs: the mount failed")
        return
    try:
        folder = os.path.join(mounted, "shared")
        os.mkdir(folder)
        campaigns(folder, "on bindfs")
        refusal("a co-user's $gorlu$ beside root's own 0600 file, in a sticky folder on bindfs",
                Case("", 0o1777, (0, 0), {"gorlu.dat": (b"", 0, 0, 0o600, None),
                                          "$gorlu$": (b"evil = 1\r\n", 65534, 65534, 0o644, None)}, ROOT),
                folder, "user 0 owns the one and user 65534 the other")
    finally:
        subprocess.run(["umount", mounted])


# Other users act in it: made where they can reach it, or the script says why it skips.
work = work_folder("shared_folders", for_other_users=True)
try:
    os.chmod(work, 0o755)
    folder = os.path.join(work, "shared")
    os.mkdir(folder)
    campaigns(folder, "on " + (subprocess.run(["stat", "-f", "-c", "%T", work], capture_output=True).stdout.decode().strip() or "this file system"))
    if shutil.which("bindfs") and os.path.exists("/dev/fuse"):
        bindfs_campaigns(work)
finally:
    shutil.rmtree(work, ignore_errors=True)



class MediaCase(Case):
    """On a medium whose files all carry the mount's owner and bits: the files are only written."""

    def lay_out(self, folder):
        for name in os.listdir(folder):
            os.unlink(os.path.join(folder, name))
        for name, (data, *_) in self.files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


# NTFS mounted by root through ntfs-3g, every file root's and open to all: an ordinary user's
# run succeeds, and finishes what a run of that user's that was killed left.
if shutil.which("mkntfs") and shutil.which("ntfs-3g") and os.path.exists("/dev/fuse"):
    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o755)
        image, mounted = os.path.join(work, "ntfs.img"), os.path.join(work, "ntfs")
        os.mkdir(mounted)
        with open(image, "wb") as f:
            f.truncate(16 << 20)
        made = subprocess.run(["mkntfs", "-F", "-q", image], capture_output=True)
        if made.returncode == 0 and subprocess.run(["ntfs-3g", image, mounted], capture_output=True).returncode == 0:
            try:
                folder = os.path.join(mounted, "d")
                os.mkdir(folder)
                kill_campaign(MediaCase("ntfs-3g mounted by root, an ordinary user's run", 0, (0, 0),
                                        {"gorlu.dat": (BEFORE, 0, 0, 0, None)}, (USER, GROUP, [GROUP], 0o022)), folder)
            finally:
                subprocess.run(["umount", mounted])
        else:
            print("shared_folders: ntfs-3g: skipped: the image could not be made or mounted")

for failure in failures[:40]:
    print("FAIL", failure)
print(f"shared_folders: {len(failures)} failed")
sys.exit(1 if failures else 0)
