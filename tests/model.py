"""What gorlurw must make of a data file, written the plain way: a line at a time."""


def rewrite(data: bytes) -> bytes:
    text = data.split(b"\x1a", 1)[0].replace(b"\r", b"")
    lines = text.split(b"\n")
    last = lines.pop()  # what follows the final LF: empty when the text ends with one
    out = []
    for line, end in [(line, b"\r\n") for line in lines] + ([(last, b"")] if last else []):
        body = line.lstrip(b" ")
        indent = line[: len(line) - len(body)]
        if body.startswith(b"#") and not body.startswith(b"##"):
            continue
        if body.startswith(b"##"):
            body = b"; " + body[2:]
        out.append(indent + body + end)
    return b"".join(out)
