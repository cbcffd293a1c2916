#!/usr/bin/env python3
"""Writes a deterministic gorlu.dat of about SIZE bytes (default 256 MiB) to PATH.

  make_data.py PATH [SIZE [KIND]]

KIND "realistic" (the default): mostly short settings lines, with "#" comments, "##" notes,
indentation, empty lines, some lines of several hundred bytes, bytes above 0x7F, CR LF line
ends and a Ctrl-Z at the end; "realistic-lf" is the same with LF line ends, as from Unix. The
other kinds are the inputs that cost most per byte: "lf" (only LF), "crlf" (only CR LF), "cr"
(only CR), "hash" (only "# a comment" lines), "hash-short" (only "#" lines), "note-short" (only
"##" lines), "char-lf" and "char-crlf" (lines of one character), "alternating" (a kept and a
dropped line in turn), "spaces" (only spaces), "long" (one line without an end), "lone-cr" (a CR
inside lines and before a line end), "cr-ends" (lines ended by a CR alone), "cr-cr-lf" (lines
ended by CR CR LF), "blanks" and "blanks-lf" (lines of 40 spaces), "indented-hash" and
"indented-note" (comment and note lines behind spaces); "short-mixed" (short lines of every kind
drawn at random, with LF, CR LF and a few lone CRs) and "mixed-ends" (the realistic lines with LF
and CR LF ends in turn at random); "tiny-lf" (lines of one or two bytes with their LF, at random),
"tiny-mixed" (the same with LF, CR LF and CR CR LF ends), "hash-crs" ("#" lines whose "#" is
followed by CRs of their own) and "short-then-long" (four short lines, then one of 60 bytes)."""
import random
import sys

path = sys.argv[1]
size = int(sys.argv[2]) if len(sys.argv) > 2 else 256 << 20
kind = sys.argv[3] if len(sys.argv) > 3 else "realistic"
UNIFORM = {"lf": b"\n", "crlf": b"\r\n", "cr": b"\r", "hash": b"# a comment\r\n", "hash-short": b"#\r\n",
           "note-short": b"##\r\n", "char-lf": b"a\n", "char-crlf": b"a\r\n", "alternating": b"k\r\n#\r\n",
           "spaces": b" ", "long": b"a", "lone-cr": b"ab\rcd\r\n  #x\r\r\n", "cr-ends": b"key = value\r",
           "cr-cr-lf": b"key = value\r\r\n", "blanks": b" " * 40 + b"\r\n", "blanks-lf": b" " * 40 + b"\n",
           "indented-hash": b"    # x\r\n", "indented-note": b"  ## x\n"}
if kind in UNIFORM:
    unit = UNIFORM[kind] * (4096 // len(UNIFORM[kind]))
    with open(path, "wb") as out:
        for _ in range(size // len(unit)):
            out.write(unit)
    sys.exit(0)
rng = random.Random(20261220)
words = [b"alpha", b"ridge", b"wind", b"rain", b"station", b"sensor", b"limit", b"gain", b"port",
         b"caf\xe9", b"stra\xdfe", b"\xc5rhus", b"mode", b"delay", b"path", b"offset"]


def phrase(n):
    return b" ".join(rng.choice(words) for _ in range(n))


def line():
    kind = rng.random()
    indent = b" " * rng.choice((0, 0, 0, 2, 4, 8))
    if kind < 0.55:
        return indent + rng.choice(words) + b"_%d = " % rng.randrange(1000) + phrase(rng.randrange(1, 5))
    if kind < 0.70:
        return indent + b"# " + phrase(rng.randrange(2, 9))
    if kind < 0.78:
        return indent + b"## " + phrase(rng.randrange(2, 9))
    if kind < 0.88:
        return b""
    if kind < 0.93:
        return b"[" + rng.choice(words) + b"]"
    if kind < 0.97:
        return indent + b"list = " + phrase(rng.randrange(40, 120))  # several hundred bytes
    return indent + b"#" + phrase(rng.randrange(30, 90))


# A pool of distinct lines, drawn from at random: fast, and still irregular.
line_end = b"\n" if kind == "realistic-lf" else b"\r\n"
if kind == "short-mixed":
    shorts = [b"", b"a", b"ab", b"#", b"##", b" #", b"  ## x", b"k=1", b"# c", b"x\ry", b" ", b"[s]"]
    pool = [rng.choice(shorts) + rng.choice((b"\n", b"\r\n", b"\r\n", b"\r\r\n")) for _ in range(50000)]
elif kind == "tiny-lf":
    pool = [rng.choice((b"", b"a", b"#", b" ")) + b"\n" for _ in range(50000)]
elif kind == "tiny-mixed":
    pool = [rng.choice((b"", b"a", b"#", b" ")) + rng.choice((b"\n", b"\r\n", b"\r\r\n")) for _ in range(50000)]
elif kind == "hash-crs":
    pool = [rng.choice((b"#", b" #", b"k")) + b"\r" * rng.randrange(1, 4) + rng.choice((b"", b"x", b"#x")) + b"\r\n"
            for _ in range(50000)]
elif kind == "short-then-long":
    pool = [b"".join(rng.choice((b"a", b"#", b"k=1", b"##")) + b"\r\n" for _ in range(4)) +
            b"key_%03d = " % rng.randrange(1000) + phrase(8)[:50].ljust(50, b"x") + b"\r\n" for _ in range(50000)]
elif kind == "mixed-ends":
    pool = [line() + rng.choice((b"\n", b"\r\n")) for _ in range(50000)]
else:
    pool = [line() + line_end for _ in range(50000)]
average = sum(map(len, pool)) / len(pool)
with open(path, "wb") as out:
    written = 0
    while written < size:
        chunk = b"".join(rng.choices(pool, k=max(1, int(min(size - written, 8 << 20) / average))))
        out.write(chunk)
        written += len(chunk)
    if kind == "realistic":
        out.write(b"\x1a")
