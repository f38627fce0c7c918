"""Static ARM programs linked by oxl-link from clang objects and the
start-up file of tests/fixtures/src/linkrun, run under qemu-arm: what they
print and the status they return.  They call across ARM and Thumb-2
objects and into an archive, go through data relocations, a jump table,
function pointers, local-exec TLS and an .init_array constructor; a program
with initialised .tdata and zero .tbss over two objects prints its
thread-local values, from ARM, Thumb-2 and big-endian objects."""
import os
import subprocess

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "src", "linkrun")
TARGET = ["clang", "--target=armv7a-linux-gnueabi", "-fno-pic", "-c"]
TARGET_BE = ["clang", "--target=armebv7a-linux-gnueabi", "-fno-pic", "-c"]

# object: (source, flags)
OBJECTS = {
    "start.o": ("start.s", []),
    "hello.o": ("hello.c", ["-O0"]),
    "io.o": ("io.c", ["-O0"]),
    "multi.o": ("multi.c", ["-O0"]),
    "multi-t2.o": ("multi.c", ["-O2", "-mthumb"]),
    "util.o": ("util.c", ["-O2", "-mthumb"]),
    "util-arm.o": ("util.c", ["-O2", "-marm"]),
    "util-o0.o": ("util.c", ["-O0", "-marm"]),
    "lib.o": ("lib.c", ["-O2", "-mthumb"]),
    "tls-start.o": ("tls-start.s", []),
    "tdata.o": ("tdata.c", ["-O0", "-marm"]),
    "tdata2.o": ("tdata2.c", ["-O0", "-marm"]),
    "tdata-t2.o": ("tdata.c", ["-O2", "-mthumb"]),
    "tdata2-t2.o": ("tdata2.c", ["-O2", "-mthumb"]),
}
# Big-endian objects, for BE8 images.
OBJECTS_BE = {
    "be-start.o": ("start.s", []),
    "be-multi.o": ("multi.c", ["-O0"]),
    "be-util.o": ("util.c", ["-O2", "-mthumb"]),
    "be-io.o": ("io.c", ["-O2"]),
    "be-lib.o": ("lib.c", ["-O2", "-mthumb"]),
    "be-tls-start.o": ("tls-start.s", []),
    "be-tdata.o": ("tdata.c", ["-O2", "-mthumb"]),
    "be-tdata2.o": ("tdata2.c", ["-O0"]),
}


def SETUP(work):
    for obj, (src, flags) in OBJECTS.items():
        subprocess.run(TARGET + flags + [os.path.join(SRC, src), "-o", os.path.join(work, obj)], check=True)
    for obj, (src, flags) in OBJECTS_BE.items():
        subprocess.run(TARGET_BE + flags + [os.path.join(SRC, src), "-o", os.path.join(work, obj)], check=True)
    subprocess.run(["llvm-ar", "rcs", os.path.join(work, "libx.a"), os.path.join(work, "lib.o")], check=True)
    subprocess.run(["llvm-ar", "rcs", os.path.join(work, "libbe.a"), os.path.join(work, "be-lib.o")], check=True)


LINK = "{bin}/oxl-link -static -o prog start.o "
LINK_BE8 = "{bin}/oxl-link -static --be8 -o prog be-start.o "
# The thread-local program: the values as initialised, then after writes.
TDATA_OUT = "tdata 41 16909060 84281096 0 -7 5 9\nTdata 42 104 -7 10 2 11\n"
TLS_LINK = "{bin}/oxl-link -static -o prog tls-start.o "
MULTI_OUT = "ready 42\nadd 13\nmul 42\nclasses 402\ntls 10 4\narchive 13\n"


def be8_header(work):
    out = subprocess.run(["llvm-readelf", "-h", os.path.join(work, "prog")], capture_output=True, text=True)
    flags = [int(line.split()[1], 16) for line in out.stdout.splitlines() if line.strip().startswith("Flags:")]
    # EABI 5, BE8, and the soft-float ABI of these objects.
    assert "big endian" in out.stdout and flags == [0x5800200], out.stdout


def no_complaints(work):
    out = subprocess.run(["llvm-readelf", "--unwind", "-s", os.path.join(work, "prog")], capture_output=True,
                         text=True)
    assert out.returncode == 0 and "warning" not in out.stderr and "error" not in out.stderr, out.stderr
    assert "FunctionAddress" in out.stdout, out.stdout
    names = {line.split()[-1] for line in out.stdout.splitlines() if line.strip().endswith(("$a", "$t", "$d"))
             or "$a." in line or "$t." in line or "$d." in line}
    kinds = {n[:2] for n in names}
    assert {"$a", "$t", "$d"} <= kinds, kinds


def tls_segment(work):
    """PT_TLS covers .tdata (file image) and .tbss (memory only), aligned."""
    out = subprocess.run(["llvm-readelf", "-S", "-l", "-W", os.path.join(work, "prog")], capture_output=True,
                         text=True).stdout
    secs = {}
    for line in out.splitlines():
        f = line.replace("[ ", "[").split()
        if len(f) > 6 and f[1] in (".tdata", ".tbss"):
            secs[f[1]] = (int(f[3], 16), int(f[5], 16), f[2])
    assert secs[".tdata"][2] == "PROGBITS" and secs[".tbss"][2] == "NOBITS", out
    tls = [line.split() for line in out.splitlines() if line.strip().startswith("TLS ")]
    assert len(tls) == 1, out
    vaddr, filesz, memsz = int(tls[0][2], 16), int(tls[0][4], 16), int(tls[0][5], 16)
    assert vaddr == secs[".tdata"][0] and filesz == secs[".tdata"][1], out
    # The template starts aligned as its most aligned variable (zarr, 16),
    # so that the variable is aligned in every thread's block too.
    align = int(tls[0][-1], 16)
    assert align == 16 and vaddr % align == 0 and (secs[".tbss"][0] - vaddr) % 16 == 0, out
    assert memsz >= secs[".tbss"][0] + secs[".tbss"][1] - vaddr, out


CASES = [
    {
        "name": "one ARM object: write and exit status",
        "cmd": ["sh", "-c", LINK + "hello.o && qemu-arm ./prog"],
        "stdout": "hello, world\n",
        "stderr": "",
        "status": 7,
    },
    {
        "name": "ARM -O0 main, Thumb-2 -O2 callee and archive member",
        "cmd": ["sh", "-c", LINK + "multi.o util.o io.o -L. -lx && qemu-arm ./prog"],
        "stdout": MULTI_OUT,
        "stderr": "",
        "status": 3,
    },
    {
        "name": "Thumb-2 -O2 main calling ARM -O0 code (a jump table of addresses)",
        "cmd": ["sh", "-c", LINK + "multi-t2.o util-o0.o io.o libx.a && qemu-arm ./prog"],
        "stdout": MULTI_OUT,
        "stderr": "",
        "status": 3,
    },
    {
        "name": "the unwind table reads cleanly and the mapping symbols are kept",
        "cmd": ["sh", "-c", LINK + "multi.o util.o io.o libx.a"],
        "stdout": "",
        "stderr": "",
        "check": no_complaints,
    },
    {
        "name": "a relocatable link of two objects, then linked and run",
        "cmd": ["sh", "-c", "{bin}/oxl-link -r -o part.o multi.o util.o && " + LINK +
                "part.o io.o libx.a && qemu-arm ./prog"],
        "stdout": MULTI_OUT,
        "stderr": "",
        "status": 3,
    },
    {
        "name": "a BE8 image of big-endian ARM and Thumb-2 objects runs under qemu-armeb",
        "cmd": ["sh", "-c", LINK_BE8 + "be-multi.o be-util.o be-io.o -L. -lbe && qemu-armeb ./prog"],
        "stdout": MULTI_OUT,
        "stderr": "",
        "status": 3,
        "check": be8_header,
    },
    {
        "name": "initialised .tdata and zero .tbss of two ARM objects (local- and initial-exec)",
        "cmd": ["sh", "-c", TLS_LINK + "tdata.o tdata2.o io.o && qemu-arm ./prog"],
        "stdout": TDATA_OUT,
        "stderr": "",
        "status": 2,
        "check": tls_segment,
    },
    {
        "name": "initialised .tdata and zero .tbss of two Thumb-2 -O2 objects",
        "cmd": ["sh", "-c", TLS_LINK + "tdata-t2.o tdata2-t2.o io.o && qemu-arm ./prog"],
        "stdout": TDATA_OUT,
        "stderr": "",
        "status": 2,
    },
    {
        "name": "initialised .tdata and zero .tbss in a BE8 image",
        "cmd": ["sh", "-c", "{bin}/oxl-link -static --be8 -o prog be-tls-start.o be-tdata.o be-tdata2.o be-io.o && "
                "qemu-armeb ./prog"],
        "stdout": TDATA_OUT,
        "stderr": "",
        "status": 2,
    },
    {
        "name": "absolute MOVW/MOVT are refused in a shared object",
        "cmd": ["{bin}/oxl-link", "-shared", "-o", "x.so", "util-arm.o"],
        "stdout": "",
        "stderr": "oxl-link: util-arm.o: relocation R_ARM_MOVW_ABS_NC against `ops' can not be used when making a "
                  "shared object; recompile with -fPIC\n"
                  "oxl-link: util-arm.o: error scanning relocations: bad value\n",
        "status": 1,
    },
]
