"""What the scripts share: the tool's command line, and their scratch folders.

The tool is given as one argument, the built program after any emulator that runs it (a cross
build's "qemu-aarch64 -L /usr/aarch64-linux-gnu gorlurw").

The scratch folders are made under TMPDIR (or /tmp), which the caller chose, and nowhere else.
A case that acts as another user needs every folder above its own to be searchable by that
user; where TMPDIR is shut to others, such a case says so and is left out."""
import os
import shlex
import sys
import tempfile


def tool_command(argument):
    """The command that runs the tool, as a list: the emulator's words, then the program."""
    command = shlex.split(argument)
    command[-1] = os.path.abspath(command[-1])
    return command


def shut_to_others(path):
    """The first folder above path (itself included) that other users may not search, or None."""
    path = os.path.realpath(path)
    while True:
        if not os.stat(path).st_mode & 0o001:
            return path
        if path == "/":
            return None
        path = os.path.dirname(path)


def work_folder(what, for_other_users=False):
    """A new folder under TMPDIR (mode 0755). With for_other_users, the script skips (status 77)
    where other users cannot reach it."""
    base = tempfile.gettempdir()
    if for_other_users and shut_to_others(base):
        print(f"{what}: skipped: another user cannot reach {shut_to_others(base)}, in TMPDIR ({base}): "
              "give it o+x, or point TMPDIR at a folder that others may search")
        sys.exit(77)
    work = tempfile.mkdtemp(prefix="gorlurw-")
    os.chmod(work, 0o755)
    return work
