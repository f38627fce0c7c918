"""ARM/Thumb interworking glue.  An ARMv4T program whose ARM code calls
Thumb functions through R_ARM_PC24 branches (two calls to one function
share one .glue_7 entry, a conditional call keeps its condition) and whose
BX instructions carry R_ARM_V4BX links with --fix-v4bx-interworking and
runs under qemu-arm on an ARMv4T CPU: the glue entries, BX veneers, the
branches to them and their mapping symbols are checked word by word.
--fix-v4bx turns BX into MOV PC; an ARMv5TE link uses the 8-byte BLX-era
glue and makes BL between ARM and Thumb code BLX; --pic-veneer gives the
16-byte position-independent form; an ARMv4T shared object exports its
Thumb functions through ARM glue; a BE8 image keeps glue code
little-endian and its data word big-endian.  A branch to a local Thumb
function has no glue and fails the link; a little-endian input in a BE8
link stops the glue scan."""
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from linkcase import made_once  # noqa: E402

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "src", "linkrun")

# A start-up file without ARMv5 instructions: main, then exit with its status.
START = r"""
	.syntax unified
	.text
	.arm
	.globl _start
	.type _start, %function
_start:
	mov fp, #0
	bl main
	mov r7, #1
	svc #0
	.globl put
	.type put, %function
put:
	push {r7, lr}
	mov r2, r1
	mov r1, r0
	mov r0, #1
	mov r7, #4
	svc #0
	pop {r7, lr}
	bx lr
"""

# ARM callers of Thumb code through R_ARM_PC24 (the old branch relocation
# that glue serves) and BX instructions marked with R_ARM_V4BX.
GLUE_S = r"""
	.syntax unified
	.text
	.arm
	.globl thumb_double
	.globl thumb_add
	@ thumb_double(thumb_double(x)) + (x != 0 ? thumb_add(x, 1) : 0)
	.globl pc24_twice
	.type pc24_twice, %function
pc24_twice:
	push {r4, r5, lr}
	mov r4, r0
	.reloc ., R_ARM_PC24, thumb_double
	.inst 0xebfffffe
	.reloc ., R_ARM_PC24, thumb_double
	.inst 0xebfffffe
	mov r5, r0
	mov r0, r4
	mov r1, #1
	cmp r4, #0
	.reloc ., R_ARM_PC24, thumb_add
	.inst 0x1bfffffe
	addne r5, r5, r0
	mov r0, r5
	pop {r4, r5, lr}
	cmp r0, #0
	.reloc ., R_ARM_V4BX, 0
	bxne lr
	.reloc ., R_ARM_V4BX, 0
	bx lr

	@ via_r3(f, x): f(x), a tail call through BX r3.
	.globl via_r3
	.type via_r3, %function
via_r3:
	mov r3, r0
	mov r0, r1
	.reloc ., R_ARM_V4BX, 0
	bx r3

	@ bx_pc(): 7, after a BX pc to the ARM code 8 bytes on.
	.globl bx_pc
	.type bx_pc, %function
bx_pc:
	.reloc ., R_ARM_V4BX, 0
	bx pc
	nop
	mov r0, #7
	.reloc ., R_ARM_V4BX, 0
	bx lr
"""

THUMB_C = r"""
int arm_triple(int);
int thumb_double(int x) { return 2 * x; }
int thumb_add(int a, int b) { return a + b; }
int thumb_calls_arm(int x) { return arm_triple(x) + 1; }
"""

MAIN_C = r"""
void put_str(const char *);
void put_int(int);
int pc24_twice(int);
int via_r3(int (*)(int), int);
int bx_pc(void);
int thumb_double(int);
int thumb_add(int, int);
int thumb_calls_arm(int);
__attribute__((noinline)) int arm_triple(int x) { return 3 * x; }
int main(void)
{
  put_str("pc24 "); put_int(pc24_twice(5)); put_str(" "); put_int(pc24_twice(0));
  put_str("\nbx "); put_int(via_r3(thumb_double, 5)); put_str(" "); put_int(via_r3(arm_triple, 5));
  put_str(" "); put_int(bx_pc());
  put_str("\ncalls "); put_int(thumb_add(2, 3)); put_str(" "); put_int(thumb_calls_arm(4)); put_str("\n");
  return 0;
}
"""

# A PC24 branch to a Thumb function local to its object: no glue serves it.
LOCAL_S = r"""
	.syntax unified
	.text
	.thumb
	.type local_t, %function
	.thumb_func
local_t:
	bx lr
	.arm
	.globl call_local
	.type call_local, %function
call_local:
	.reloc ., R_ARM_PC24, local_t
	.inst 0xeafffffe
"""

# For a dynamic link: the Thumb functions in a shared object, the Thumb
# caller of ARM code in the program.
LIB_C = r"""
int thumb_double(int x) { return 2 * x; }
int thumb_add(int a, int b) { return a + b; }
"""
TCA_C = r"""
int arm_triple(int);
int thumb_calls_arm(int x) { return arm_triple(x) + 1; }
"""

OUT = "pc24 26 0\nbx 10 15 7\ncalls 5 13\n"

TARGETS = {
    "": "--target=armv4t-linux-gnueabi",
    "v5-": "--target=armv5te-linux-gnueabi",
    "be-": "--target=armebv7a-linux-gnueabi",
}


def build(work):
    sources = {"start.s": START, "glue.s": GLUE_S, "thumb.c": THUMB_C, "main.c": MAIN_C, "local.s": LOCAL_S,
               "lib.c": LIB_C, "tca.c": TCA_C}
    for name, text in sources.items():
        with open(os.path.join(work, name), "w") as f:
            f.write(text)
    objects = [("start.o", "start.s", []), ("glue.o", "glue.s", []), ("thumb.o", "thumb.c", ["-O2", "-mthumb"]),
               ("main.o", "main.c", ["-O2", "-marm"]), ("io.o", os.path.join(SRC, "io.c"), ["-O2", "-marm"]),
               ("local.o", "local.s", [])]
    for prefix, target in TARGETS.items():
        for obj, src, flags in objects:
            subprocess.run(["clang", target, "-fno-pic", "-c"] + flags + [os.path.join(work, src), "-o",
                                                                           os.path.join(work, prefix + obj)],
                           check=True)
    v5 = ["clang", TARGETS["v5-"], "-O2", "-mthumb", "-c"]
    subprocess.run(v5 + ["-fPIC", os.path.join(work, "lib.c"), "-o", os.path.join(work, "lib.o")], check=True)
    subprocess.run(v5 + ["-fno-pic", os.path.join(work, "tca.c"), "-o", os.path.join(work, "tca.o")], check=True)
    subprocess.run(["clang", TARGETS[""], "-O2", "-mthumb", "-c", "-fPIC", os.path.join(work, "lib.c"), "-o",
                    os.path.join(work, "lib-v4t.o")], check=True)


# The objects are built once, then copied into each case's directory.
SETUP = made_once("glue-objects-", build)

INPUTS = "start.o main.o thumb.o glue.o io.o"


def link(prefix="", opts=""):
    return "{bin}/oxl-link -static " + opts + " -o prog " + " ".join(prefix + o for o in INPUTS.split())


class Image:
    """The linked program: its symbols (every one, in table order), .text's
    bytes and llvm-objdump's listing."""

    def __init__(self, work, big=False, name="prog"):
        path = os.path.join(work, name)
        out = subprocess.run(["llvm-readelf", "-s", "-S", path], capture_output=True, text=True, check=True).stdout
        self.syms = []
        for line in out.splitlines():
            f = line.replace("[ ", "[").split()
            if len(f) > 5 and f[1] == ".text" and f[2] == "PROGBITS":
                self.base, off, size = int(f[3], 16), int(f[4], 16), int(f[5], 16)
            if len(f) == 8 and f[0].endswith(":") and f[3] in ("FUNC", "NOTYPE"):
                self.syms.append((f[7], int(f[1], 16), int(f[2]), f[3]))
        with open(path, "rb") as fh:
            fh.seek(off)
            self.text = fh.read(size)
        self.big = big
        self.dis = subprocess.run(["llvm-objdump", "-d", path], capture_output=True, text=True, check=True).stdout

    def sym(self, name):
        found = [v for n, v, _, _ in self.syms if n == name]
        assert found, name
        return found[0]

    def glue(self, suffix):
        """Glue symbols (functions of size 0, unlike stubs) by name."""
        return {n: v for n, v, size, t in self.syms if t == "FUNC" and size == 0 and n.endswith(suffix)}

    def code(self, a):
        return struct.unpack_from("<I", self.text, a - self.base)[0]

    def data(self, a):
        return struct.unpack_from(">I" if self.big else "<I", self.text, a - self.base)[0]

    def maps(self, kind):
        return {v for n, v, _, _ in self.syms if n == kind or n.startswith(kind + ".")}


def check_arm_to_thumb(img, size, words):
    """Each .glue_7 entry: its words, the data word last; one entry per
    function, back to back; $a and $d mapping symbols."""
    glue = img.glue("_from_arm")
    assert set(glue) == {"__thumb_double_from_arm", "__thumb_add_from_arm"}, glue
    assert abs(glue["__thumb_double_from_arm"] - glue["__thumb_add_from_arm"]) == size, glue
    for name, at in glue.items():
        dest = img.sym(name[2:-len("_from_arm")])
        assert dest & 1, hex(dest)
        got = [img.code(at + 4 * i) for i in range(len(words))] + [img.data(at + size - 4)]
        want = list(words) + [words_data(dest, at, size)]
        assert got == want, (name, [hex(x) for x in got], [hex(x) for x in want])
        assert at in img.maps("$a") and at + size - 4 in img.maps("$d"), name


def words_data(dest, at, size):
    # The position-independent form holds the destination relative to the word.
    return ((dest - (at + 12)) | 1) & 0xffffffff if size == 16 else dest


def check_calls_through_glue(img):
    glue = img.glue("_from_arm")
    dis = img.dis
    assert dis.count("bl\t0x%x <__thumb_double_from_arm>" % glue["__thumb_double_from_arm"]) == 2, dis
    assert "blne\t0x%x <__thumb_add_from_arm>" % glue["__thumb_add_from_arm"] in dis


def v4t_check(work):
    img = Image(work)
    check_arm_to_thumb(img, 12, (0xe59fc000, 0xe12fff1c))
    check_calls_through_glue(img)
    # One 12-byte veneer per register: tst rN, #1; moveq pc, rN; bx rN.
    bx = img.glue("")
    veneers = {n: v for n, v in bx.items() if n.startswith("__bx_r")}
    assert set(veneers) == {"__bx_r14", "__bx_r3"}, veneers
    for name, at in veneers.items():
        n = int(name[6:])
        got = [img.code(at + 4 * i) for i in range(3)]
        assert got == [0xe3100001 | n << 16, 0x01a0f000 | n, 0xe12fff10 | n], (name, [hex(x) for x in got])
    assert abs(veneers["__bx_r14"] - veneers["__bx_r3"]) == 12
    assert min(veneers.values()) in img.maps("$a")
    # The BX instructions branch to them with their conditions; BX pc
    # becomes MOV pc, pc.
    for want in ("bne\t0x%x <__bx_r14>" % veneers["__bx_r14"], "b\t0x%x <__bx_r14>" % veneers["__bx_r14"],
                 "b\t0x%x <__bx_r3>" % veneers["__bx_r3"]):
        assert want in img.dis, want
    bx_pc = img.sym("bx_pc")
    assert img.code(bx_pc) == 0xe1a0f00f, hex(img.code(bx_pc))
    # BX pc has no veneer, and nothing records Thumb-to-ARM glue.
    assert "__bx_r15" not in bx and not img.glue("_from_thumb")


def mov_pc_check(work):
    img = Image(work)
    assert not [n for n in img.glue("") if n.startswith("__bx_r")]
    for fn, off, word in (("pc24_twice", 0x34, 0x11a0f00e), ("pc24_twice", 0x38, 0xe1a0f00e),
                          ("via_r3", 8, 0xe1a0f003), ("bx_pc", 0, 0xe1a0f00f)):
        got = img.code(img.sym(fn) + off)
        assert got == word, (fn, off, hex(got))


def v5_check(work):
    img = Image(work)
    check_arm_to_thumb(img, 8, (0xe51ff004,))
    check_calls_through_glue(img)
    # BL between ARM and Thumb code became BLX; no stubs were needed.
    assert re.search(r"blx\t0x[0-9a-f]+ <thumb_add>", img.dis), "ARM BLX to thumb_add"
    assert re.search(r"blx\t0x[0-9a-f]+ <arm_triple>", img.dis), "Thumb BLX to arm_triple"
    thumb_add = img.sym("thumb_add") & ~1
    for line in img.dis.splitlines():
        m = re.match(r"\s*([0-9a-f]+):\s+((?:[0-9a-f]{2} ){4})\s*blx\t0x([0-9a-f]+) <thumb_add>", line)
        if m:
            at, word = int(m.group(1), 16), struct.unpack("<I", bytes.fromhex(m.group(2).replace(" ", "")))[0]
            # cond 1111, 101, H (bit 1 of the offset), the word offset.
            d = thumb_add - (at + 8)
            assert word == 0xfa000000 | (d >> 1 & 1) << 24 | (d >> 2 & 0xffffff), (hex(word), hex(d))
    assert not img.glue("_veneer") and "_from_thumb>:" not in img.dis, "no stubs"


def pic_check(work):
    img = Image(work)
    check_arm_to_thumb(img, 16, (0xe59fc004, 0xe08cc00f, 0xe12fff1c))
    check_calls_through_glue(img)


def plt_check(work):
    img = Image(work)
    assert not img.glue("_from_arm"), img.glue("_from_arm")
    out = subprocess.run(["llvm-readelf", "-S", os.path.join(work, "prog")], capture_output=True, text=True,
                         check=True).stdout
    plt = [line.replace("[ ", "[").split() for line in out.splitlines() if " .plt " in line][0]
    start, size = int(plt[3], 16), int(plt[5], 16)
    # Both PC24 calls of pc24_twice go straight to the PLT.
    for off in (8, 12):
        at = img.sym("pc24_twice") + off
        w = img.code(at)
        dest = at + 8 + ((w & 0xffffff) ^ 0x800000) * 4 - 0x2000000
        assert w >> 24 == 0xeb and start <= dest < start + size, (hex(w), hex(dest))


def export_check(work):
    img = Image(work, name="libthumb.so")
    dyn = subprocess.run(["llvm-readelf", "--dyn-syms", os.path.join(work, "libthumb.so")], capture_output=True,
                         text=True, check=True).stdout
    exported = {f[7]: int(f[1], 16) for f in (line.split() for line in dyn.splitlines())
                if len(f) == 8 and f[0] != "Num:"}
    glue = img.glue("_from_arm")
    for fn in ("thumb_double", "thumb_add"):
        # The exported symbol is the ARM entry; the entry goes on to the
        # Thumb code, which __real_NAME keeps.
        at = glue["__%s_from_arm" % fn]
        real = img.sym("__real_" + fn)
        assert exported[fn] == at and not at & 1 and real & 1, (fn, hex(exported[fn]), hex(at), hex(real))
        got = [img.code(at + 4 * i) for i in range(4)]
        assert got == [0xe59fc004, 0xe08cc00f, 0xe12fff1c, (real - (at + 12)) & 0xffffffff], [hex(x) for x in got]


def be8_check(work):
    img = Image(work, big=True)
    check_arm_to_thumb(img, 8, (0xe51ff004,))
    at = img.sym("__bx_r3")
    assert [img.code(at + 4 * i) for i in range(3)] == [0xe3130001, 0x01a0f003, 0xe12fff13]


CASES = [
    {
        "name": "ARMv4T: PC24 calls through .glue_7 and BX through .v4_bx veneers run on an ARMv4T CPU",
        "cmd": ["sh", "-c", link(opts="--fix-v4bx-interworking") + " && qemu-arm -cpu ti925t ./prog"],
        "stdout": OUT,
        "stderr": "",
        "check": v4t_check,
    },
    {
        "name": "--fix-v4bx: BX Rm becomes MOV pc, Rm with its condition",
        "cmd": ["sh", "-c", link(opts="--fix-v4bx")],
        "stdout": "",
        "stderr": "",
        "check": mov_pc_check,
    },
    {
        "name": "ARMv5TE: 8-byte glue, and BL between ARM and Thumb code becomes BLX",
        "cmd": ["sh", "-c", link("v5-") + " && qemu-arm -cpu arm926 ./prog"],
        "stdout": OUT,
        "stderr": "",
        "check": v5_check,
    },
    {
        "name": "--pic-veneer: position-independent glue runs",
        "cmd": ["sh", "-c", link(opts="--pic-veneer --fix-v4bx-interworking") + " && qemu-arm -cpu ti925t ./prog"],
        "stdout": OUT,
        "stderr": "",
        "check": pic_check,
    },
    {
        "name": "PC24 calls to Thumb functions of a shared object go through the PLT, without glue",
        "cmd": ["sh", "-c", "{bin}/oxl-link -shared -soname libthumb.so -o libthumb.so lib.o && "
                "{bin}/oxl-link --dynamic-linker /lib/ld-linux.so.3 -o prog v5-start.o v5-main.o v5-glue.o "
                "v5-io.o tca.o libthumb.so && qemu-arm -L /usr/arm-linux-gnueabi -E LD_LIBRARY_PATH=. ./prog"],
        "stdout": OUT,
        "stderr": "",
        "check": plt_check,
    },
    {
        "name": "an ARMv4T shared object exports its Thumb functions through ARM glue",
        "cmd": ["sh", "-c", "{bin}/oxl-link -shared -soname libthumb.so -o libthumb.so lib-v4t.o && "
                "{bin}/oxl-link --dynamic-linker /lib/ld-linux.so.3 -o prog v5-start.o v5-main.o v5-glue.o "
                "v5-io.o tca.o libthumb.so && qemu-arm -L /usr/arm-linux-gnueabi -E LD_LIBRARY_PATH=. ./prog"],
        "stdout": OUT,
        "stderr": "",
        "check": export_check,
    },
    {
        "name": "a BE8 image: glue and veneer code little-endian, the glue's data word big-endian",
        "cmd": ["sh", "-c", link("be-", "--be8 --fix-v4bx-interworking") + " && qemu-armeb ./prog"],
        "stdout": OUT,
        "stderr": "",
        "check": be8_check,
    },
    {
        "name": "a PC24 branch to a local Thumb function has no glue: the link fails",
        "cmd": ["sh", "-c", "{bin}/oxl-link -static -e call_local -o prog local.o; echo $?; test ! -e prog"],
        "stdout": "1\n",
        "stderr": "oxl-link: local.o:(.text+0x2): dangerous relocation: "
                  "unable to find ARM glue '__local_t_from_arm' for 'local_t'\n",
    },
    {
        "name": "a little-endian input of a BE8 image stops the glue scan and fails the link",
        "cmd": ["sh", "-c", "{bin}/oxl-link -static --be8 -o prog start.o main.o; echo $?; test ! -e prog"],
        "stdout": "1\n",
        "stderr": "oxl-link: start.o: BE8 images only valid in big-endian mode\n"
                  "oxl-link: errors encountered processing file start.o\n"
                  "oxl-link: main.o: BE8 images only valid in big-endian mode\n"
                  "oxl-link: errors encountered processing file main.o\n",
    },
]
