"""Links of enough inputs that other threads read them ahead: an object
larger than a window (read whole) links its bytes and relocations as any
other, an archive beside it still gives its members, and the many small
pieces of the output (written on another thread) land where they go; a
write that fails there fails the link as one here would."""
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from linkcase import assemble, made_once, read_elf  # noqa: E402

SMALL = 80
PIECE = 2048
PATTERN = bytes((i * 7 + i // 251) % 256 for i in range(300000))


def make_inputs(d):
    assemble(d, "start", "\t.text\n\t.globl _start\n_start:\n\tldr r0, =from_archive\n\tmov r7, #1\n\tsvc #0\n")
    # Each small object puts a piece in .text and in .data: the pieces of
    # one section follow one another, each output section by many writes.
    for i in range(SMALL):
        assemble(d, f"s{i}", f"\t.text\n\t.globl f{i}\nf{i}:\n\tbx lr\n\t.fill {PIECE // 4 - 1}, 4, {0xe1a00000 + i}\n"
                 f"\t.data\n\t.globl v{i}\nv{i}:\n\t.word {i}, big_mark\n\t.fill {PIECE - 8}, 1, {i}\n")
    with open(os.path.join(d, "pattern.bin"), "wb") as f:
        f.write(PATTERN)
    words = "".join(f"\t.word v{i}\n" for i in range(SMALL))
    assemble(d, "big", f"\t.data\n\t.globl big_mark\nbig_mark:\n\t.incbin \"pattern.bin\"\n{words}")
    assemble(d, "member", "\t.data\n\t.globl from_archive\nfrom_archive:\n\t.incbin \"pattern.bin\"\n")
    os.unlink(os.path.join(d, "pattern.bin"))
    subprocess.run(["llvm-ar", "rcs", os.path.join(d, "libm.a"), os.path.join(d, "member.o")], check=True)
    os.unlink(os.path.join(d, "member.o"))


SETUP = made_once("many-inputs-", make_inputs)
INPUTS = ["start.o"] + [f"s{i}.o" for i in range(SMALL)] + ["big.o", "libm.a"]


def linked_whole(work):
    elf = read_elf(os.path.join(work, "out"))
    data = elf.section(".data")
    contents = elf.contents(".data")

    def word_at(addr):
        at = addr - data.addr
        return int.from_bytes(contents[at:at + 4], "little")

    big = elf.symbol("big_mark").value
    at = big - data.addr
    assert contents[at:at + len(PATTERN)] == PATTERN, "the large object's bytes"
    for i in range(SMALL):
        v = elf.symbol(f"v{i}").value
        assert word_at(big + len(PATTERN) + 4 * i) == v, f"relocated word {i}"
        assert word_at(v) == i and word_at(v + 4) == big, f"piece {i}"
        assert contents[v - data.addr + 8:v - data.addr + PIECE] == bytes([i]) * (PIECE - 8), f"piece {i}"
    member = elf.symbol("from_archive").value - data.addr
    assert contents[member:member + len(PATTERN)] == PATTERN, "the archive member's bytes"
    text = elf.section(".text")
    code = elf.contents(".text")
    for i in range(SMALL):
        f = elf.symbol(f"f{i}").value - text.addr
        assert code[f + 4:f + PIECE] == (0xe1a00000 + i).to_bytes(4, "little") * (PIECE // 4 - 1), f"code {i}"


PREVIOUS = b"the previous output\n"


def previous_kept(work):
    with open(os.path.join(work, "old"), "rb") as f:
        assert f.read() == PREVIOUS, "the previous output changed"
    left = [n for n in os.listdir(work) if n.startswith(".oxl")]
    assert not left, left


def previous(path):
    with open(path, "wb") as f:
        f.write(PREVIOUS)


def replaced(work):
    linked_whole(work)
    with open(os.path.join(work, "out"), "rb") as f, open(os.path.join(work, "old"), "rb") as g:
        assert f.read() == g.read(), "each replaced output holds the link"
    with open(os.path.join(work, "kept"), "rb") as f:
        assert f.read() == PREVIOUS, "another name of a replaced output changed"


# The output's writes fail past the file-size limit (64 blocks) wherever
# they are done.
LIMITED = "ulimit -f 64; exec {bin}/oxl-link -o old " + " ".join(INPUTS)

CASES = [
    {
        "name": "a large object among many inputs links whole",
        "cmd": ["oxl-link", "-o", "out", *INPUTS],
        "stderr": "",
        "check": linked_whole,
    },
    {
        # The file an output replaces goes on another thread: its only
        # name, and one of two.
        "name": "a large link replaces a previous output, and not another name of it",
        "cmd": ["sh", "-c", "ln old kept && {bin}/oxl-link -o old " + " ".join(INPUTS) + " && exec {bin}/oxl-link -o out "
                + " ".join(INPUTS)],
        "files": {"old": previous, "out": previous},
        "stderr": "",
        "check": replaced,
    },
    {
        "name": "a write of a large link that fails fails the final link",
        "cmd": ["sh", "-c", "trap '' XFSZ; " + LIMITED],
        "files": {"old": previous},
        "stderr": "oxl-link: final link failed: No space left on device\n",
        "status": 1,
        "check": previous_kept,
    },
    {
        "name": "the file-size limit ends a large link, which leaves no temporary",
        "cmd": ["sh", "-c", LIMITED],
        "files": {"old": previous},
        "stderr": "",
        "status": -signal.SIGXFSZ,
        "check": previous_kept,
    },
]
