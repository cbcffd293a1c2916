#!/usr/bin/env python3
"""Packs the linked gorlurw.com: everything after the start-up code (which must run on any
processor and DOS, and unpacks the rest) is stored LZSS-compressed, and the start-up code
unpacks it in place before anything else runs.

  pack_com.py LINKED.COM MAP OUTPUT.COM

The stream: a flag byte, then eight items, its bits from the lowest: 1 a literal byte, 0 a
match of two bytes, little-endian, the low 12 bits the distance back (1 to 4095) and the high
4 bits the length less 3 (3 to 18). The unpacker stops when the output reaches its end."""
import re
import sys

MAX_DISTANCE, MIN_LENGTH, MAX_LENGTH = 4095, 3, 18


def symbols(map_text, *names):
    found = {}
    for name in names:
        m = re.search(r"0x([0-9a-f]+)\s+" + re.escape(name) + r"\b", map_text)
        if not m:
            sys.exit(f"pack_com.py: {name} is not in the map")
        found[name] = int(m.group(1), 16)
    return found


def compress(data):
    """The stream, and the largest lead of the output over the input read: how far above the
    output's start the stream must begin for the output never to overwrite what is unread."""
    heads = {}  # three bytes -> the positions they start at, latest last
    out, flags_at, bit, lead = bytearray(), 0, 8, 0
    i = 0
    while i < len(data):
        if bit == 8:
            flags_at, bit = len(out), 0
            out.append(0)
        best_length, best_distance = 0, 0
        for j in reversed(heads.get(bytes(data[i:i + 3]), [])[-64:]):
            if i - j > MAX_DISTANCE:
                break
            length = 0
            while length < MAX_LENGTH and i + length < len(data) and data[j + length] == data[i + length]:
                length += 1
            if length > best_length:
                best_length, best_distance = length, i - j
        step = best_length if best_length >= MIN_LENGTH else 1
        if step == 1:
            out[flags_at] |= 1 << bit
            out.append(data[i])
        else:
            word = best_distance | (best_length - MIN_LENGTH) << 12
            out += bytes([word & 0xFF, word >> 8])
        bit += 1
        for k in range(i, i + step):
            heads.setdefault(bytes(data[k:k + 3]), []).append(k)
        i += step
        lead = max(lead, i - len(out))
    return bytes(out), lead


def main():
    linked, map_path, output = sys.argv[1:4]
    image = open(linked, "rb").read()
    found = symbols(open(map_path).read(), "__packed_start", "__bss_end", "pack_info")
    start = found["__packed_start"] - 0x100
    packed, lead = compress(image[start:])
    # The stream is moved up to end at packed_end; unpacking from there forward never overtakes it.
    stream_end = found["__packed_start"] + len(packed) + max(lead, 0) + 1
    if stream_end > found["__bss_end"]:
        sys.exit("pack_com.py: the packed stream does not fit below the end of .bss")
    info = found["pack_info"] - 0x100
    head = bytearray(image[:start])
    if head[info:info + 4] != b"PACK":
        sys.exit("pack_com.py: pack_info does not hold its placeholder")
    head[info:info + 4] = len(packed).to_bytes(2, "little") + stream_end.to_bytes(2, "little")
    open(output, "wb").write(bytes(head) + packed)


main()
