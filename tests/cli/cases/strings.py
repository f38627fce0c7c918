"""strings: options, encodings, offsets, files and standard input, the
data-section mode on ARM objects and hex files and its whole-file
fallback, archives.

Most inputs are written here byte by byte, so the strings they hold are
known exactly; archives are put together here from such members.  The ARM
objects come from tests/fixtures/arm, built from tests/fixtures/src/hello.c,
whose read-only data is "hello, device" followed by the table "alpha",
"beta", "gamma" in six-byte rows; their offsets are looked up in the file.

Run directly with a directory argument, this file writes the fuzz seeds:
    python3 tests/cli/cases/strings.py fuzz/corpus/strings
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "fixtures")
sys.path.insert(0, os.path.join(HERE, ".."))
import elfread  # noqa: E402
import plainfmt  # noqa: E402
PROG = "{bin}/strings"


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


USAGE = (
    "Usage: {bin}/strings [option(s)] [file(s)]\n"
    " Display printable strings in [file(s)] (stdin by default)\n"
    " The options are:\n"
    "  -a - --all                Scan the entire file, not just the data section [default]\n"
    "  -d --data                 Only scan the data sections in the file\n"
    "  -f --print-file-name      Print the name of the file before each string\n"
    "  -n --bytes=[number]       Locate & print any NUL-terminated sequence of at\n"
    "  -<number>                   least [number] characters (default 4).\n"
    "  -t --radix={o,d,x}        Print the location of the string in base 8, 10 or 16\n"
    "  -w --include-all-whitespace Include all whitespace as valid string characters\n"
    "  -o                        An alias for --radix=o\n"
    "  -T --target=<OXLNAME>     Specify the binary file format\n"
    "  -e --encoding={s,S,b,l,B,L} Select character size and endianness:\n"
    "                            s = 7-bit, S = 8-bit, {b,l} = 16-bit, {B,L} = 32-bit\n"
    "  -s --output-separator=<string> String used to separate strings in output.\n"
    "  @<file>                   Read options from <file>\n"
    "  -h --help                 Display this information\n"
    "  -v -V --version           Print the program's version number\n"
)
BUGS = "Report bugs to <https://bugs.korvel.invalid/>\n"


def no_targets(*args):
    """The command, with its list of supported targets (which grows as the
    library learns formats) taken out of both outputs; the status kept."""
    words = " ".join("'" + a + "'" for a in args)
    return ["sh", "-c",
            f'"$0" {words} >out 2>err; s=$?; grep -v "supported targets:" out; '
            f'grep -v "supported targets:" err >&2; exit $s', PROG]


# ---- Inputs -----------------------------------------------------------------

# Runs of 3, 4 and more characters between non-string bytes, a tab inside a
# run, a newline, DEL and a byte above 127 as terminators, and a run at the
# very end with no terminator.
MIXED = (b"\x00\x01abc\x00four\x02\x03\tfive5\nsix six\x7fseven77\xe9" +
         b"\x00" * 20 + b"long enough string\x00\xff\xfeend!")
MIXED_STRINGS = ["four", "\tfive5", "six six", "seven77", "long enough string", "end!"]

LATIN1 = b"caf\xe9 cr\xe8me\x00na\xefve\x00"

WS = b"line one\nline two\r\n\x0bvt\x0cff\x00tail"

# "hiya" in each wide encoding, then a terminating zero unit.
WIDE = {
    "l": b"h\0i\0y\0a\0\0\0",
    "b": b"\0h\0i\0y\0a\0\0",
    "L": b"h\0\0\0i\0\0\0y\0\0\0a\0\0\0\0\0\0\0",
    "B": b"\0\0\0h\0\0\0i\0\0\0y\0\0\0a\0\0\0\0",
}

# Big-endian 16-bit: "hiya" at 0, an odd byte at 8, then "bcde" found at 9
# (one byte on from the rejected unit, not one unit on).
RESYNC = b"\0h\0i\0y\0a\x01\0b\0c\0d\0e"

# Offsets 0, 9 (octal 11), 100 and 300 (hex 64 and 12c).
OFFSETS = b"zero\x00" + b"\x00" * 4 + b"nine\x00" + b"\x00" * 86 + b"hundred\x00" + b"\x00" * 192 + b"late"


def ar_member(name, data):
    head = f"{name + '/':<16}{0:<12}{0:<6}{0:<6}{'644':<8}{len(data):<10}`\n".encode()
    assert len(head) == 60
    return head + data + (b"\n" if len(data) % 2 else b"")


def archive(*members):
    return b"!<arch>\n" + b"".join(ar_member(n, d) for n, d in members)


NOTES = b"first line\nsecond\n"
BLOB = b"\x00\x01ABCD\x02xyz\x7fwide run here\x00"
AR_KNOWN = archive(("notes.txt", NOTES), ("blob.bin", BLOB))
AR_KNOWN_STRINGS = ("!<arch>\n" + ar_member("notes.txt", b"").decode()[:16] + f"{0:<12}{0:<6}{0:<6}{'644':<8}{len(NOTES):<10}`\n"
                    + "first line\nsecond\n"
                    + ar_member("blob.bin", b"").decode()[:16] + f"{0:<12}{0:<6}{0:<6}{'644':<8}{len(BLOB):<10}`\n"
                    + "ABCD\nwide run here\n")

AR_OBJECTS = archive(("hello-le.o", fixture("arm/hello-le.o")), ("notes.txt", NOTES))


def rodata(name):
    """The -d output of a hello.c object: its read-only data strings with
    their file offsets in hexadecimal."""
    data = fixture("arm/" + name)
    at = data.find(b"hello, device\x00alpha\x00")
    assert at > 0, name
    rows = [("hello, device", at), ("alpha", at + 14), ("beta", at + 20), ("gamma", at + 26)]
    return "".join(f"{off:7x} {s}\n" for s, off in rows)


def damaged_rodata():
    """hello-le.o with the file offset of .rodata moved past the end."""
    return elfread.with_section_field(fixture("arm/hello-le.o"), ".rodata", "sh_offset", 0x100000)


# A file of many reads and output blocks (19 MB): lines of text, each
# printed as it stands.
BIG_TEXT = b"".join(b"line %08d of a large file\n" % i for i in range(700000))


def directory(path):
    os.mkdir(path)


def unix_socket(path):
    import socket
    with socket.socket(socket.AF_UNIX) as s:
        s.bind(path)


# ---- Cases --------------------------------------------------------------------

CASES = [
    # Whole files and the minimum length.
    dict(name="default: runs of four or more", cmd=[PROG, "m.bin"], files={"m.bin": MIXED},
         stdout="".join(s + "\n" for s in MIXED_STRINGS), stderr=""),
    dict(name="-a is the default", cmd=[PROG, "-a", "m.bin"], files={"m.bin": MIXED},
         stdout="".join(s + "\n" for s in MIXED_STRINGS)),
    dict(name="-n 3 takes the three-letter run", cmd=[PROG, "-n", "3", "m.bin"], files={"m.bin": MIXED},
         stdout="abc\n" + "".join(s + "\n" for s in MIXED_STRINGS)),
    dict(name="--bytes=8", cmd=[PROG, "--bytes=8", "m.bin"], files={"m.bin": MIXED},
         stdout="long enough string\n"),
    dict(name="-n 0x10 reads hexadecimal", cmd=[PROG, "-n", "0x10", "m.bin"], files={"m.bin": MIXED},
         stdout="long enough string\n"),
    dict(name="-7 sets the minimum", cmd=[PROG, "-7", "m.bin"], files={"m.bin": MIXED},
         stdout="six six\nseven77\nlong enough string\n"),
    dict(name="-1 and -2 in one argument read as 12", cmd=[PROG, "-12", "m.bin"], files={"m.bin": MIXED},
         stdout="long enough string\n"),
    dict(name="the digits win over an earlier or later -n", cmd=[PROG, "-7", "-n", "3", "m.bin"],
         files={"m.bin": MIXED}, stdout="six six\nseven77\nlong enough string\n"),
    dict(name="-a5 is not a number", cmd=[PROG, "-a5", "m.bin"], files={"m.bin": MIXED},
         stdout="", stderr="{bin}/strings: invalid integer argument a5\n", status=1),
    dict(name="-5a is not a number either", cmd=[PROG, "-5a", "m.bin"], files={"m.bin": MIXED},
         stdout="", stderr="{bin}/strings: invalid integer argument 5a\n", status=1),
    dict(name="-n with trailing text", cmd=[PROG, "-n", "4k", "m.bin"], files={"m.bin": MIXED},
         stdout="", stderr="{bin}/strings: invalid integer argument 4k\n", status=1),
    dict(name="-n 0", cmd=[PROG, "-n", "0", "m.bin"], files={"m.bin": MIXED},
         stdout="", stderr="{bin}/strings: invalid minimum string length 0\n", status=1),
    dict(name="-n -1", cmd=[PROG, "-n", "-1", "m.bin"], files={"m.bin": MIXED},
         stdout="", stderr="{bin}/strings: invalid minimum string length -1\n", status=1),
    dict(name="-0", cmd=[PROG, "-0", "m.bin"], files={"m.bin": MIXED},
         stdout="", stderr="{bin}/strings: invalid minimum string length 0\n", status=1),

    # Character sets.
    dict(name="-e s stops at bytes above 127", cmd=[PROG, "l1.txt"], files={"l1.txt": LATIN1},
         stdout="", stderr=""),
    dict(name="-e S takes bytes above 127", cmd=[PROG, "-e", "S", "l1.txt"], files={"l1.txt": LATIN1},
         stdout=b"caf\xe9 cr\xe8me\nna\xefve\n"),
    dict(name="-w takes every white-space character", cmd=[PROG, "-w", "ws.txt"], files={"ws.txt": WS},
         stdout="line one\nline two\r\n\x0bvt\x0cff\ntail\n"),
    dict(name="without -w, tab only", cmd=[PROG, "ws.txt"], files={"ws.txt": WS},
         stdout="line one\nline two\ntail\n"),
] + [
    dict(name=f"-e {enc}: hiya at offset 0", cmd=[PROG, "-e", enc, "-t", "d", "w.bin"],
         files={"w.bin": data}, stdout="      0 hiya\n")
    for enc, data in WIDE.items()
] + [
    dict(name="-e b resyncs one byte on", cmd=[PROG, "--encoding=b", "-t", "x", "r.bin"],
         files={"r.bin": RESYNC}, stdout="      0 hiya\n      9 bcde\n"),
    dict(name="-e l reads units from any byte", cmd=[PROG, "-e", "l", "w.bin"],
         files={"w.bin": WIDE["b"][1:]}, stdout="hiya\n"),
    dict(name="-e L does not find 16-bit text", cmd=[PROG, "-e", "L", "w.bin"],
         files={"w.bin": WIDE["l"]}, stdout=""),
    dict(name="-e s on wide text finds nothing", cmd=[PROG, "w.bin"], files={"w.bin": WIDE["l"]}, stdout=""),
    dict(name="-e x: usage", cmd=no_targets("-e", "x", "m.bin"), files={"m.bin": MIXED},
         stdout="", stderr=USAGE, status=1),
    dict(name="-e ss: usage", cmd=no_targets("-e", "ss", "m.bin"), files={"m.bin": MIXED},
         stdout="", stderr=USAGE, status=1),

    # Offsets, names and separators.
    dict(name="-t o", cmd=[PROG, "-t", "o", "o.bin"], files={"o.bin": OFFSETS},
         stdout="      0 zero\n     11 nine\n    144 hundred\n    454 late\n"),
    dict(name="-o is -t o", cmd=[PROG, "-o", "o.bin"], files={"o.bin": OFFSETS},
         stdout="      0 zero\n     11 nine\n    144 hundred\n    454 late\n"),
    dict(name="--radix=d", cmd=[PROG, "--radix=d", "o.bin"], files={"o.bin": OFFSETS},
         stdout="      0 zero\n      9 nine\n    100 hundred\n    300 late\n"),
    dict(name="-t x", cmd=[PROG, "-t", "x", "o.bin"], files={"o.bin": OFFSETS},
         stdout="      0 zero\n      9 nine\n     64 hundred\n    12c late\n"),
    dict(name="offsets wider than seven places", cmd=[PROG, "-t", "d", "big.bin"],
         files={"big.bin": b"\x00" * 12345678 + b"far away"}, stdout="12345678 far away\n"),
    dict(name="-t q: usage", cmd=no_targets("-t", "q", "o.bin"), files={"o.bin": OFFSETS},
         stdout="", stderr=USAGE, status=1),
    dict(name="-t xx: usage", cmd=no_targets("-t", "xx", "o.bin"), files={"o.bin": OFFSETS},
         stdout="", stderr=USAGE, status=1),
    dict(name="-f names the file before each string", cmd=[PROG, "-f", "-t", "x", "o.bin", "m.bin"],
         files={"o.bin": OFFSETS, "m.bin": MIXED[:12]},
         stdout="o.bin:       0 zero\no.bin:       9 nine\no.bin:      64 hundred\no.bin:     12c late\n"
                "m.bin:       6 four\n"),
    dict(name="-s replaces the newline", cmd=[PROG, "-s", " | ", "o.bin"], files={"o.bin": OFFSETS},
         stdout="zero | nine | hundred | late | "),
    dict(name="--output-separator= empty", cmd=[PROG, "--output-separator=", "o.bin"],
         files={"o.bin": OFFSETS}, stdout="zeroninehundredlate"),

    # Standard input, "-" and several files.
    dict(name="standard input without file arguments", cmd=[PROG, "-f"], stdin=MIXED[:12],
         stdout="{standard input}: four\n", stderr=""),
    dict(name="standard input with offsets", cmd=[PROG, "-n", "2", "-t", "d"], stdin=b"\x00ab\x00\x00cd",
         stdout="      1 ab\n      5 cd\n"),
    dict(name="- alone: usage", cmd=no_targets("-"), stdout="", stderr=USAGE, status=1),
    dict(name="- is not a file", cmd=[PROG, "-", "o.bin", "-"], files={"o.bin": OFFSETS},
         stdout="zero\nnine\nhundred\nlate\n", stderr=""),
    dict(name="a missing file fails but the others are scanned", cmd=[PROG, "nofile", "o.bin"],
         files={"o.bin": OFFSETS}, stdout="zero\nnine\nhundred\nlate\n",
         stderr="{bin}/strings: 'nofile': No such file\n", status=1),
    dict(name="a directory", cmd=[PROG, "dir", "o.bin"], files={"dir": directory, "o.bin": OFFSETS},
         stdout="zero\nnine\nhundred\nlate\n", stderr="{bin}/strings: Warning: 'dir' is a directory\n",
         status=1),
    dict(name="a path through a file", cmd=[PROG, "o.bin/x"], files={"o.bin": OFFSETS}, stdout="",
         stderr="{bin}/strings: Warning: could not locate 'o.bin/x'.  reason: Not a directory\n", status=1),
    dict(name="an empty file", cmd=[PROG, "empty"], files={"empty": b""}, stdout="", stderr=""),
    # A file that stat passes but that cannot be opened (a socket), and one
    # whose read fails (the process's own memory at address 0): each is
    # reported with the system's text and fails, and the next file is read.
    dict(name="files that cannot be opened or read",
         cmd=[PROG, "sock", "o.bin", "/proc/self/mem", "o.bin"], files={"sock": unix_socket, "o.bin": OFFSETS},
         stdout="zero\nnine\nhundred\nlate\n" * 2,
         stderr="{bin}/strings: sock: No such device or address\n{bin}/strings: /proc/self/mem: Input/output error\n",
         status=1),
    dict(name="a FIFO is read as a stream, also with -d",
         cmd=["sh", "-c", 'mkfifo p && (printf "\\001via a pipe\\000" >p &) && "$0" -d -t d p', PROG],
         stdout="      1 via a pipe\n", stderr=""),
    dict(name="options from a response file", cmd=[PROG, "@opts", "o.bin"],
         files={"opts": "-n 5 -t d\n", "o.bin": OFFSETS}, stdout="    100 hundred\n"),

    # Data sections of ARM objects, and the whole-file fallback.
    dict(name="-d on a little-endian object", cmd=[PROG, "-d", "-t", "x", "{fixtures}/arm/hello-le.o"],
         stdout=rodata("hello-le.o"), stderr=""),
    dict(name="-d on a big-endian object", cmd=[PROG, "--data", "-t", "x", "{fixtures}/arm/hello-be.o"],
         stdout=rodata("hello-be.o"), stderr=""),
    dict(name="-d on a big-endian executable", cmd=[PROG, "-d", "-t", "x", "{fixtures}/arm/hello-be.elf"],
         stdout=rodata("hello-be.elf"), stderr=""),
    dict(name="-d on an executable", cmd=[PROG, "-d", "-t", "x", "{fixtures}/arm/hello-le.elf"],
         stdout=rodata("hello-le.elf"), stderr=""),
    dict(name="-d with the target named", cmd=[PROG, "-d", "-T", "elf32-littlearm", "-t", "x",
                                               "{fixtures}/arm/hello-le.o"],
         stdout=rodata("hello-le.o"), stderr=""),
    dict(name="-d -f names the file", cmd=[PROG, "-d", "-f", "h.o"], files={"h.o": fixture("arm/hello-le.o")},
         stdout="h.o: hello, device\nh.o: alpha\nh.o: beta\nh.o: gamma\n"),
    dict(name="-a scans the debugging data too",
         cmd=["sh", "-c", '"$0" -a {fixtures}/arm/hello-le.o | grep -x -m1 greeting', PROG],
         stdout="greeting\n"),
    dict(name="-a after -d scans the whole file",
         cmd=["sh", "-c", '"$0" -d -a {fixtures}/arm/hello-le.o | grep -x -m1 greeting', PROG],
         stdout="greeting\n"),
    dict(name="- after -d scans the following files whole",
         cmd=["sh", "-c", '"$0" -d {fixtures}/arm/hello-le.o - {fixtures}/arm/hello-le.o | grep -c -x "hello, device"',
              PROG],
         stdout="2\n"),
    dict(name="-d on a file that is no object scans it whole", cmd=[PROG, "-d", "-t", "d", "o.bin"],
         files={"o.bin": OFFSETS}, stdout="      0 zero\n      9 nine\n    100 hundred\n    300 late\n",
         stderr=""),
    dict(name="-d on a section that cannot be read", cmd=[PROG, "-d", "bad.o"], files={"bad.o": damaged_rodata()},
         stdout="", stderr="{bin}/strings: bad.o: Reading section .rodata failed: file truncated\n", status=1),

    # Archives are files like any other; with -d too, as an archive is no
    # object.
    dict(name="an archive scanned whole", cmd=[PROG, "lib.a"], files={"lib.a": AR_KNOWN},
         stdout=AR_KNOWN_STRINGS, stderr=""),
    dict(name="an archive with -d is scanned whole", cmd=[PROG, "-d", "lib.a"], files={"lib.a": AR_KNOWN},
         stdout=AR_KNOWN_STRINGS, stderr=""),
    dict(name="an archive of objects with -d gives what -a gives",
         cmd=["sh", "-c", 'test "$("$0" -d -t x lib.a)" = "$("$0" -a -t x lib.a)" && "$0" -d lib.a | grep -x -m1 greeting',
              PROG],
         files={"lib.a": AR_OBJECTS}, stdout="greeting\n"),

    # Hex files are objects too: -d scans the bytes their records hold, at
    # the offsets of the sections' first records in the file; a file whose
    # records do not read is scanned whole, after the reader's report.
    dict(name="-d on Intel hex", cmd=[PROG, "-d", "-t", "x", "two.hex", "ext.hex"],
         files={"two.hex": plainfmt.TWO_SECTIONS, "ext.hex": plainfmt.EXTENDED},
         stdout="     10 Hello from flash\n%7x ARM!ARM!ARM!ARM!\n" % plainfmt.EXTENDED_DATA_AT, stderr=""),
    dict(name="-d on S-records", cmd=[PROG, "-d", "-t", "d", "s.srec"], files={"s.srec": plainfmt.SREC_SPLIT},
         stdout="%7d 0123456789abcdef\n%7d ghijklmnopqrstuv\n"
         % (plainfmt.SREC_SPLIT.index("S113"), plainfmt.SREC_SPLIT.index("S1131010")), stderr=""),
    dict(name="-d on Tektronix hex", cmd=[PROG, "-d", "-f", "f.tek"], files={"f.tek": plainfmt.TEKHEX},
         stdout="f.tek: Tektronix hex\n", stderr=""),
    dict(name="-d on Intel hex with a bad checksum", cmd=[PROG, "-d", "bad.hex"],
         files={"bad.hex": plainfmt.BAD_CHECKSUM}, stdout=plainfmt.BAD_CHECKSUM,
         stderr="{bin}/strings: bad.hex:2: bad checksum in Intel Hex file (expected %d, found %d)\n"
         % plainfmt.BAD_CHECKSUM_VALUES),
    dict(name="-d on raw bytes under the binary target", cmd=[PROG, "-d", "-t", "d", "--target=binary", "raw.bin"],
         files={"raw.bin": plainfmt.RAW},
         stdout="      2 raw bytes here\n     20 raw bytes here\n     38 raw bytes here\n", stderr=""),

    dict(name="a large file comes out whole and in order", cmd=[PROG, "big"],
         files={"big": BIG_TEXT}, stdout=BIG_TEXT, stderr=""),

    # Help and version.
    dict(name="-h: usage on standard output", cmd=no_targets("-h"), stdout=USAGE + BUGS, stderr=""),
    dict(name="--help lists the targets",
         cmd=["sh", "-c", '"$0" --help | grep -c "^$0: supported targets: elf32-littlearm "', PROG], stdout="1\n"),
    dict(name="-H is -h", cmd=no_targets("-H", "nofile"), stdout=USAGE + BUGS, stderr=""),
    dict(name="an unknown option", cmd=no_targets("-q", "m.bin"), files={"m.bin": MIXED}, stdout="",
         stderr="{bin}/strings: invalid option -- 'q'\n" + USAGE, status=1),
    dict(name="-v", cmd=[PROG, "-v"], stderr="",
         stdout="ZUN strings (ZUN Korvel) 2.32\n"
                "Copyright (C) 2026 The Korvel toolchain developers.\n"
                "This program is free software; you may redistribute it under the terms of\n"
                "the licence that comes with its sources.\n"
                "This program has absolutely no warranty.\n"),
    dict(name="-V and --version", cmd=["sh", "-c", '"$0" -V | head -1; "$0" --version nofile | head -1', PROG],
         stdout="ZUN strings (ZUN Korvel) 2.32\nZUN strings (ZUN Korvel) 2.32\n"),
    dict(name="output to a full disk fails the run", cmd=["sh", "-c", '"$0" m.bin >/dev/full', PROG],
         files={"m.bin": MIXED}, stdout="", stderr="{bin}/strings: error writing standard output: No space left on device\n", status=1),

]


def write_seeds(folder):
    """Seeds for the scanner's fuzz target: three option bytes (settings,
    minimum, piece size), then the input."""
    os.makedirs(folder, exist_ok=True)
    seeds = [bytes([0, 3, 0]) + MIXED, bytes([1, 3, 2]) + LATIN1, bytes([0x28, 0, 5]) + WS,
             bytes([0x12, 3, 1]) + RESYNC, bytes([3, 1, 3]) + WIDE["l"], bytes([5, 2, 63]) + WIDE["L"],
             bytes([4, 3, 64]) + WIDE["B"], bytes([0xc0, 7, 7]) + AR_KNOWN,
             bytes([0x30, 3, 96]) + fixture("arm/hello-le.o"), bytes([0x83, 70, 33]) + fixture("arm/hello-be.o"),
             bytes([0, 63, 10]) + b"x" * 300, bytes([1, 64, 65]) + b"\xe9" * 200 + b"\x00" + b"y" * 70]
    for i, s in enumerate(seeds):
        with open(os.path.join(folder, f"seed-{i:02d}"), "wb") as f:
            f.write(s)


if __name__ == "__main__":
    write_seeds(sys.argv[1])
