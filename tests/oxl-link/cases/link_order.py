"""SHF_LINK_ORDER sections in a final link: the pieces of an output
section follow the addresses of the code they are linked to, each at an
offset rounded up to its own alignment (never down onto the piece before);
an order that needs more room than the layout gave, and an output section
mixing ordered and unordered pieces, fail the link."""
import os
import subprocess


def piece(code_section, name, align, data):
    """Code in code_section, and .meta linked to it holding data."""
    return ('\t.section %s,"ax",%%progbits\n\t.globl %s\n%s:\tbx lr\n'
            '\t.section .meta,"ao",%%progbits,%s\n\t.balign %d\n\t.ascii "%s"\n'
            % (code_section, name, name, code_section, align, data))


SOURCES = {
    "start.o": "\t.text\n\t.globl _start\n_start:\tbx lr\n",
    # p's code comes first (.init), then q's (.text), then r's (.fini).
    "p.o": piece(".init", "p", 2, "PPPPPP"),
    "q.o": piece(".text", "q", 4, "QQQQ"),
    "r.o": piece(".fini", "r", 8, "RRRRRRRR"),
    "unordered.o": '\t.section .meta,"a",%progbits\n\t.ascii "UU"\n',
}


def SETUP(work):
    for obj, text in SOURCES.items():
        src = os.path.join(work, obj[:-2] + ".s")
        with open(src, "w") as f:
            f.write(text)
        subprocess.run(["llvm-mc", "-triple=armv7a-linux-gnueabi", "-filetype=obj", src, "-o",
                        os.path.join(work, obj)], check=True)


def meta_bytes(work):
    out = subprocess.run(["llvm-objcopy", "-O", "binary", "--only-section=.meta", os.path.join(work, "prog"),
                          os.path.join(work, "meta.bin")], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    return open(os.path.join(work, "meta.bin"), "rb").read()


def rounded_up(work):
    # On the command line q comes first: 4 + 6, then r at 16, 24 bytes.  In
    # address order p (6 bytes) is first, q at 8, not at 4 over p's tail.
    assert meta_bytes(work) == b"PPPPPP\0\0QQQQ\0\0\0\0RRRRRRRR", meta_bytes(work)


CASES = [
    {"name": "pieces in code order, each at its own alignment",
     "cmd": ["oxl-link", "-static", "-o", "prog", "start.o", "q.o", "p.o", "r.o"], "stdout": "", "stderr": "",
     "status": 0, "check": rounded_up},
    {"name": "an order that needs more room than the layout gave",
     "cmd": ["oxl-link", "-static", "-o", "prog", "start.o", "q.o", "p.o"], "stdout": "",
     "stderr": "oxl-link: .meta: its ordered input sections need 0xc bytes, more than its size 0xa\n"
               "oxl-link: final link failed: bad value\n", "status": 1},
    {"name": "ordered and unordered pieces in one output section",
     "cmd": ["oxl-link", "-static", "-o", "prog", "start.o", "q.o", "unordered.o"], "stdout": "",
     "stderr": "oxl-link: .meta has both ordered [`.meta' in q.o] and unordered [`.meta' in unordered.o] sections\n"
               "oxl-link: final link failed: bad value\n", "status": 1},
]
