"""End-to-end cases shared by the host and the DOS tests: a data file's bytes in, the bytes
expected out. Every case runs with status 0 expected."""

S = b" "
CASES = [
    # the comment-line rule
    ("hash comment", b"# a\r\nk\r\n", b"k\r\n"),
    ("hash alone", b"#\r\nk\r\n", b"k\r\n"),
    ("lone hash at the end", b"k\r\n#", b"k\r\n"),
    ("indented comment", b"  #a\r\n", b""),
    ("note", b"## a\r\n", b";  a\r\n"),
    ("indented note", b"  ##a\r\n", b"  ; a\r\n"),
    ("three signs", b"###\r\n", b"; #\r\n"),
    ("note at the end", b"##", b"; "),
    ("tab in front", b"\t# a\r\n", b"\t# a\r\n"),
    ("later hash", b"a # b\r\n", b"a # b\r\n"),
    ("semicolon comment", b"; a\r\n", b"; a\r\n"),
    ("empty line", b"\r\n", b"\r\n"),
    ("spaces alone", b"   \r\n", b"   \r\n"),
    # DOS text
    ("dos line ends", b"a\r\nb\r\n", b"a\r\nb\r\n"),
    ("lf line ends", b"a\nb\n", b"a\r\nb\r\n"),
    ("lone cr", b"a\rb\r\n", b"ab\r\n"),
    ("cr cr lf", b"a\r\r\n", b"a\r\n"),
    ("ctrl-z marker", b"a\r\n\x1a", b"a\r\n"),
    ("ctrl-z in a line", b"a\x1ab\r\n", b"a"),
    ("text behind ctrl-z", b"a\r\n\x1a# b\r\njunk", b"a\r\n"),
    ("final cr", b"a\r", b"a"),
    ("last line without lf", b"a\r\nb", b"a\r\nb"),
    ("empty file", b"", b""),
    ("ctrl-z alone", b"\x1a", b""),
    ("nul and high bytes", b"a\x00b\xff\x80\r\n", b"a\x00b\xff\x80\r\n"),
    ("nul in front of hash", b"\x00# x\r\n", b"\x00# x\r\n"),
    ("nul after hash", b"#\x00\r\nk\r\n", b"k\r\n"),
    # pieces of 79 bytes
    ("78 characters", b"a" * 78 + b"\r\n", b"a" * 78 + b"\r\n"),
    ("79 characters", b"a" * 79 + b"\r\n", b"a" * 79 + b"\r\n"),
    ("80 characters", b"a" * 80 + b"\r\n", b"a" * 80 + b"\r\n"),
    ("79-character comment", b"#" + b"c" * 78 + b"\r\nk\r\n", b"k\r\n"),
    ("long comment", b"# " + b"c" * 300 + b"\r\nk\r\n", b"k\r\n"),
    ("long note", b"## " + b"n" * 300 + b"\r\n", b";  " + b"n" * 300 + b"\r\n"),
    ("long kept line with hash", b"a" * 79 + b"# x\r\n", b"a" * 79 + b"# x\r\n"),
    ("100 spaces then comment", S * 100 + b"# x\r\nk\r\n", b"k\r\n"),
    ("100 spaces then note", S * 100 + b"## x\r\n", S * 100 + b";  x\r\n"),
    ("note across pieces", S * 78 + b"##x\r\n", S * 78 + b"; x\r\n"),
    ("hash ends a piece", S * 78 + b"# x\r\n", b""),
    ("hash ends the text", S * 78 + b"#", b""),
    ("200 spaces", S * 200 + b"\r\n", S * 200 + b"\r\n"),
    ("spaces end the text", S * 100, S * 100),
    # a settings file
    ("settings", b"# settings\r\n[a]\r\nx = 1   # one\r\n  ## kept note\r\n\r\n  # gone\r\ny = \xe9t\xe9\r\n\x1a",
     b"[a]\r\nx = 1   # one\r\n  ;  kept note\r\n\r\ny = \xe9t\xe9\r\n"),
]
