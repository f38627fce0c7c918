"""Long-branch stubs of a link of enough code that other threads read its
inputs ahead of the sizing rounds: 320 objects, ARM and Thumb-2 in turn,
each calling its neighbour (near, across states), a local function of
another section, and over 33 MB of padding ARM and Thumb functions far
away (some at an offset from their symbol): stubs both ways from both
states.  The program runs under qemu-arm and returns its sum, and its code
with the stubs is the same as a link that keeps its relocations (--emit-relocs,
sized without the threads) writes."""
import concurrent.futures
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from linkcase import assemble, made_once, read_elf  # noqa: E402

COUNT = 320
FAR = 64
CALLS = 110


def far_calls(i):
    return [(i * 5 + j) % FAR for j in range(CALLS)]


def offset_calls(i):
    # ARM functions entered past their first instruction.
    return [2 * ((i + j) % (FAR // 2)) for j in range(2)]


def caller(i):
    mode, func = (".thumb", ".thumb_func") if i % 2 else (".arm", "")
    calls = "".join(f"\tbl far{k}\n" for k in far_calls(i))
    calls += "".join(f"\tbl far{k}+4\n" for k in offset_calls(i))
    near = f"\tbl g{i - 1}\n" if i > 0 else ""
    return (f"\t.syntax unified\n\t.text\n\t{mode}\n\t.globl g{i}\n\t.type g{i}, %function\n\t{func}\ng{i}:\n"
            f"\tpush {{r4, lr}}\n{near}{calls}\tbl loc{i}\n\tpop {{r4, pc}}\n"
            f"\t.section .text.loc{i},\"ax\",%progbits\n\t{mode}\n\t.type loc{i}, %function\n\t{func}\n"
            f"loc{i}:\n\tadd r0, r0, #1\n\tbx lr\n")


def far():
    text = "\t.syntax unified\n\t.text\n"
    for k in range(FAR):
        mode, func = (".thumb", ".thumb_func") if k % 2 else (".arm", "")
        text += (f"\t{mode}\n\t.p2align 2\n\t.globl far{k}\n\t.type far{k}, %function\n\t{func}\nfar{k}:\n"
                 f"\tadd.w r0, r0, #64\n\tadd.w r0, r0, #{k + 1}\n\tbx lr\n")
    return text


def make_inputs(d):
    def assemble_one(job):
        assemble(d, *job)

    jobs = [(f"m{i}", caller(i)) for i in range(COUNT)]
    jobs += [("far", far()), ("pad", "\t.section .text.pad,\"ax\",%progbits\n\t.space 0x2100000\n"),
             ("start", f"\t.text\n\t.globl _start\n_start:\n\tmov r0, #0\n\tbl g{COUNT - 1}\n\tmov r7, #1\n\tsvc #0\n")]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(assemble_one, jobs))


SETUP = made_once("stubs-on-threads-", make_inputs)
LINK = "{bin}/oxl-link -static -o prog start.o " + " ".join(f"m{i}.o" for i in range(COUNT)) + " pad.o far.o"
SUM = sum(sum(64 + k + 1 for k in far_calls(i)) + sum(k + 1 for k in offset_calls(i)) + 1 for i in range(COUNT))


def same_code_as_kept_relocs(work):
    code = [read_elf(os.path.join(work, p)).contents(".text") for p in ("prog", "prog-q")]
    assert code[0] == code[1], "the code differs from the link that keeps its relocations"


CASES = [
    {
        "name": "stubs of 320 objects sized on threads link and run",
        "cmd": ["sh", "-c", LINK + " && " + LINK.replace("-o prog", "-q -o prog-q") + " && qemu-arm ./prog"],
        "stdout": "",
        "stderr": "",
        "status": SUM & 0xff,
        "check": same_code_as_kept_relocs,
    },
]
