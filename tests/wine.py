#!/usr/bin/env python3
"""What the Windows tests share: running a 64-bit exe under wine, headless, in a wine prefix
of the build's own, under a UTF-8 locale (wine mangles non-ASCII arguments otherwise).

  wine.py init PREFIX    makes the prefix (the tests' fixture: first runs on a new prefix
                         race one another)
  wine.py run PREFIX EXE [ARGS...]   runs EXE, and fails unless it prints a line saying all
                         its tests passed (wine runs a broken exe silently, status 0)
"""
import os
import re
import shutil
import subprocess
import sys


def environment(prefix):
    """Wine writes into HOME and the XDG folders (menus, file types, a cache) and its menu
    builder makes desktop entries: here all of it stays in the prefix's own home, and the
    menu builder is off."""
    prefix = os.path.abspath(prefix)
    home = os.path.join(prefix, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", LANG="C.UTF-8", LC_ALL="C.UTF-8", HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml=")
    env.pop("DISPLAY", None)
    return env


def skip_without_wine(what):
    if not shutil.which("wine"):
        print(f"{what}: skipped: wine is not installed (apt-get install wine wine64)")
        sys.exit(77)


def start(prefix, exe):
    """Starts the prefix's wine server, and the services a first program starts, away from any
    pipe: a server that inherits a test's stderr pipe holds it open for seconds after each run.
    The server stays 30 s after its last program."""
    quiet = dict(env=environment(prefix), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-p30"], **quiet)
    subprocess.run(["wine", exe], **quiet)


def run(prefix, command, **options):
    return subprocess.run(["wine"] + command, env=environment(prefix), capture_output=True, **options)


def init(prefix):
    skip_without_wine("wine prefix")
    os.makedirs(prefix, exist_ok=True)
    env = environment(prefix)
    subprocess.run(["wineboot", "--init"], env=env, capture_output=True, check=True)
    subprocess.run(["wineserver", "-w"], env=env, check=True)
    print(f"wine prefix: {prefix} ready")


def kept_output(out):
    """What is worth keeping of a run's output: each failed test's own words, whole, and the
    summary at the end; all of it where it never reached its summary (a crash)."""
    if "[==========]" not in out:
        return out[-20000:]
    kept, block = [], []
    for line in out.splitlines():
        if line.startswith("[ RUN      ]"):
            block = []
        block.append(line)
        if line.startswith("[  FAILED  ]") and line.endswith(")"):  # a test's end, not the summary's list
            kept += block
    return "\n".join(kept + [out[out.rindex("[==========]"):]])


def run_tests(prefix, exe, args):
    if not exe:
        print("windows unit tests: skipped: gorlurw_tests.exe is not built (configure says why)")
        sys.exit(77)
    skip_without_wine("windows unit tests")
    if not os.path.exists(exe):
        print(f"windows unit tests: {exe}: not built")
        sys.exit(1)
    start(prefix, exe)
    listed = run(prefix, [exe, "--gtest_list_tests"] + args)
    count = sum(1 for line in listed.stdout.decode(errors="replace").splitlines() if line.startswith("  "))
    # Under a loaded machine wine may fail to start a program at all: status 1, and not a word
    # from it. That is no verdict on the tests, which then run again, at most twice.
    for attempt in range(3):
        done = run(prefix, [exe] + args)
        out = done.stdout.decode(errors="replace")
        if "[==========]" in out or attempt == 2:
            break
        print(f"windows unit tests: wine ran nothing (status {done.returncode}, "
              f"{len(out)} characters said); running them again")
    print(kept_output(out), done.stderr.decode(errors="replace")[-2000:])
    passed = re.search(r"^\[  PASSED  \] (\d+) tests?\.", out, re.M)
    if done.returncode != 0 or count == 0 or not passed or int(passed.group(1)) != count:
        print(f"windows unit tests: status {done.returncode}, {count} tests listed, "
              f"{passed.group(1) if passed else 'none'} passed")
        sys.exit(1)


if __name__ == "__main__":
    if sys.argv[1] == "init":
        init(sys.argv[2])
    else:
        run_tests(sys.argv[2], sys.argv[3], sys.argv[4:])
