"""What the DOSBox tests share: a C: drive in a host folder holding gorlurw.com, a helper that
copies the text screen to a file, and RC.BAT, which records a program's exit status exactly;
and one headless emulator start that runs a batch on it."""
import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))

# Copies the 80x25 text screen (segment B800h) to C:\RESULTS\SCREEN.BIN.
SCREEN_DUMP = r"""
    .code16
    .globl _start
_start:
    movw $0x3c00, %ax
    xorw %cx, %cx
    movw $name, %dx
    int $0x21
    jc 1f
    movw %ax, %bx
    pushw %ds
    movw $0xb800, %ax
    movw %ax, %ds
    xorw %dx, %dx
    movw $4000, %cx
    movb $0x40, %ah
    int $0x21
    popw %ds
    movb $0x3e, %ah
    int $0x21
1:  movw $0x4c00, %ax
    int $0x21
name:
    .asciz "C:\\RESULTS\\SCREEN.BIN"
"""


def assemble(source, folder, name):
    """A .COM program from an assembly file, built in folder; returns its path."""
    obj, out = os.path.join(folder, name + ".o"), os.path.join(folder, name)
    subprocess.run(["as", "--32", "-o", obj, source], check=True)
    subprocess.run(["ld", "-m", "elf_i386", "-Ttext=0x100", "--oformat=binary", "-e", "_start", "-o", out, obj],
                   check=True)
    return out


def screen_rows(dump):
    """The screen's rows of text, trailing blanks removed, trailing empty rows dropped."""
    rows = [bytes(dump[r * 160:(r + 1) * 160:2]).decode("cp437").rstrip() for r in range(25)]
    while rows and not rows[-1]:
        rows.pop()
    return rows


def make_drive(work, com):
    """C: in work/drive, with GORLURW.COM, SCRDUMP.COM, RC.BAT and a RESULTS folder; returns it."""
    drive = os.path.join(work, "drive")
    os.makedirs(os.path.join(drive, "RESULTS"))
    shutil.copy(com, os.path.join(drive, "GORLURW.COM"))
    source = os.path.join(work, "dump.s")
    open(source, "w").write(SCREEN_DUMP)
    shutil.copy(assemble(source, work, "SCRDUMP.COM"), os.path.join(drive, "SCRDUMP.COM"))
    # IF ERRORLEVEL k means "at least k". No redirection on an IF line: DOSBox truncates the file
    # even when the condition is false.
    rc = ["@ECHO OFF", "SET RC=0"] + [f"IF ERRORLEVEL {k} SET RC={k}" for k in range(1, 256)] + ["ECHO %RC%>%1"]
    open(os.path.join(drive, "RC.BAT"), "wb").write("\r\n".join(rc).encode() + b"\r\n")
    return drive


def run_batch(dosbox, work, drive, batch, mounts=(), timeout=120):
    """Runs the batch's lines as C:\\RUN.BAT in one headless DOSBox start; mounts are more -c
    commands (floppy images) to give before it."""
    open(os.path.join(drive, "RUN.BAT"), "wb").write("\r\n".join(batch).encode() + b"\r\n")
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    return subprocess.run(["timeout", str(timeout), dosbox, "-conf", os.path.join(HERE, "dosbox.conf"),
                           "-c", f'mount c "{drive}"'] + list(mounts) + ["-c", "c:", "-c", "CALL RUN.BAT", "-c", "EXIT"],
                          env=env, cwd=work, stdin=subprocess.DEVNULL, capture_output=True)
