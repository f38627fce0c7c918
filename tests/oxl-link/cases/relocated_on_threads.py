"""Programs of 1600 objects, ARM and Thumb-2 in turn, each adding its data
to the result of the one before it: calls across objects, MOVW/MOVT and
literal words, unwind entries and debug words against section symbols,
words and MOVW/MOVT pairs against merged strings of code and of debug
sections (shared, tails of others, reached by an addend), and here and
there an unwind index the link edits, a local-exec TLS word, a call of
an undefined weak function (static only) or a file too large to be held
whole.  A static
program runs under qemu-arm and prints the sum, and so does a dynamic one
whose objects also call the C library through the PLT; the code, data,
unwind index and debug sections of each are the same as a link that keeps
its relocations (--emit-relocs) writes."""
import concurrent.futures
import os
import subprocess

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "src", "linkrun")
TARGET = ["clang", "--target=armv7a-linux-gnueabi", "-fno-pic", "-c"]
COUNT = 1600


def source(i, dynamic=False):
    mode = ".thumb" if i % 2 else ".arm"
    thumb_func = ".thumb_func" if i % 2 else ""
    call = f"bl f{i - 1}" if i > 0 else "nop"
    extra = ""
    if i % 50 == 7:
        extra += f"ldr r3, =.Lstr{i}\nldrb r3, [r3]\nsub r3, r3, #'a'\nadd r0, r0, r3\n"
    if i % 3 == 0:
        # Merged strings by MOVW/MOVT and by literal word, by a symbol of
        # their own and by the section's with an addend; one kept in
        # another object's section.
        extra += (f"movw r3, #:lower16:.Lown{i}+1\nmovt r3, #:upper16:.Lown{i}+1\n"
                  f"ldr r3, =.Lshared{i}\nldr r3, =.Lown{i}\n")
    if i % 50 == 19:
        extra += f"ldr r3, =tv{i}(tpoff)\n"
    if i % 50 == 31 and not dynamic:
        # (A dynamic program would call it through the PLT.)
        extra += f".weak missing{i}\nbl missing{i}\n"
    if dynamic and i % 4 == 0:
        # abs(-1) from the C library adds 1.
        extra += "mov r4, r0\nmvn r0, #0\nbl abs\nadd r0, r4, r0\n"
    big = '\t.section .rodata.big,"a",%progbits\n\t.space 70000\n' if i % 10 == 3 else ""
    more = ""
    if i % 4 == 1:
        # Unwind entries the link drops (the same as the one before) ahead
        # of one it keeps: the index section is edited.
        more = "".join(f"""\t.globl {g}{i}
\t.type {g}{i}, %function
\t{thumb_func}
{g}{i}:
\t.fnstart
\t{body}
\t.fnend
""" for g, body in (("g", "push {r4, lr}\n\t.save {r4, lr}\n\tpop {r4, pc}"), ("h", "bx lr\n\t.cantunwind")))
    return f"""\t.syntax unified
\t.text
\t{mode}
\t.globl f{i}
\t.type f{i}, %function
\t.p2align 2
\t{thumb_func}
f{i}:
.Ltext{i}:
\t.fnstart
\tpush {{r4, lr}}
\t.save {{r4, lr}}
\t{call}
\tmovw r1, #:lower16:v{i}
\tmovt r1, #:upper16:v{i}
\tldr r1, [r1]
\tadd r0, r0, r1
\tldr r2, =w{i}
\tldr r2, [r2]
\tadd r0, r0, r2
{extra}\tpop {{r4, pc}}
\t.fnend
\t.ltorg
{more}\t.data
\t.p2align 2
\t.globl v{i}
v{i}:\t.word {i}
w{i}:\t.word {i}
\t.section .rodata.str1.1,"aMS",%progbits,1
.Lstr{i}:\t.asciz "a"
.Lshared{i}:\t.asciz "shared"
.Lown{i}:\t.asciz "own {i}"
\t.section .tbss,"awT",%nobits
\t.p2align 2
tv{i}:\t.space 4
\t.section .debug_str,"MS",%progbits,1
.Ldproducer{i}:\t.asciz "producer"
.Ldname{i}:\t.asciz "name {i}"
.Ldtail{i}:\t.asciz "{i % 10}"
\t.section .debug_info,"",%progbits
\t.word .Ltext{i}
\t.word v{i}
\t.word .Ldproducer{i}
\t.word .Ldname{i}
\t.word .Ldname{i}+2
\t.word .Ldtail{i}
\t.word .Lown{i}+1
"""


def differs(i):
    """Whether the dynamic program has an object of its own in place i."""
    return source(i, True) != source(i)


def SETUP(work):
    def assemble(job):
        prefix, i, dynamic = job
        src = os.path.join(work, f"{prefix}{i}.s")
        with open(src, "w") as f:
            f.write(source(i, dynamic))
        subprocess.run(["llvm-mc", "-triple=armv7a-linux-gnueabi", "-filetype=obj", src, "-o",
                        os.path.join(work, f"{prefix}{i}.o")], check=True)

    jobs = [("m", i, False) for i in range(COUNT)] + [("d", i, True) for i in range(COUNT) if differs(i)]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(assemble, jobs))
    with open(os.path.join(work, "main.c"), "w") as f:
        # The unwind entries name the personality routine; nothing unwinds.
        f.write('void put_str(const char *);\nvoid put_int(int);\nint f%d(int);\n'
                'void __aeabi_unwind_cpp_pr0(void) {}\n'
                'int main(void) { put_str("sum "); put_int(f%d(0)); put_str("\\n"); return 0; }\n'
                % (COUNT - 1, COUNT - 1))
    with open(os.path.join(work, "dmain.c"), "w") as f:
        f.write('int printf(const char *, ...);\nint f%d(int);\nvoid __aeabi_unwind_cpp_pr0(void) {}\n'
                'int main(void) { printf("sum %%d\\n", f%d(0)); return 0; }\n' % (COUNT - 1, COUNT - 1))
    subprocess.run(TARGET + ["-O2", os.path.join(work, "main.c"), "-o", os.path.join(work, "main.o")], check=True)
    subprocess.run(TARGET + ["-O2", os.path.join(work, "dmain.c"), "-o", os.path.join(work, "dmain.o")], check=True)
    for obj, src in (("start.o", "start.s"), ("io.o", "io.c")):
        subprocess.run(TARGET + ["-O0", os.path.join(SRC, src), "-o", os.path.join(work, obj)], check=True)


def dump(work, prog):
    r = subprocess.run(["llvm-readelf", "-x", ".text", "-x", ".data", "-x", ".ARM.exidx", "-x", ".debug_info",
                        "-x", ".rodata", os.path.join(work, prog)], capture_output=True, text=True)
    assert r.returncode == 0 and r.stderr == "", r.stderr
    # The defined local symbols too, by value (the sections' numbers differ
    # by the kept relocation sections, which also keep the .L symbols and
    # undefined weak ones they name).
    n = subprocess.run(["llvm-nm", "-p", os.path.join(work, prog)], capture_output=True, text=True)
    assert n.returncode == 0 and n.stderr == "", n.stderr
    local = [line for line in n.stdout.splitlines()
             if len(line.split()) == 3 and line.split()[1] not in "wU" and line.split()[1].islower()
             and not line.split()[2].startswith(".L")]
    assert len(local) > COUNT, local[:10]
    return r.stdout.replace(prog, "") + "\n".join(local)


def same_as_kept_relocs(work):
    assert dump(work, "prog") == dump(work, "prog-q")


LIB = "/usr/arm-linux-gnueabi/lib"
LINK = "{bin}/oxl-link -static -o prog start.o io.o main.o " + " ".join(f"m{i}.o" for i in range(COUNT))
DYNAMIC_LINK = ("{bin}/oxl-link --dynamic-linker /lib/ld-linux.so.3 -o prog " +
                f"{LIB}/crt1.o {LIB}/crti.o dmain.o " +
                " ".join(f"d{i}.o" if differs(i) else f"m{i}.o" for i in range(COUNT)) +
                f" {LIB}/libc.so.6 {LIB}/libc_nonshared.a {LIB}/crtn.o")
# f(i) adds v and w, both i; a merged string adds 0, each abs(-1) 1.
SUM = 2 * sum(range(COUNT))


def kept(link):
    return link.replace("-o prog", "-q -o prog-q")


CASES = [
    {
        "name": "1600 objects link and run",
        "cmd": ["sh", "-c", LINK + " && " + kept(LINK) + " && qemu-arm ./prog"],
        "stdout": f"sum {SUM}\n",
        "stderr": "",
        "check": same_as_kept_relocs,
    },
    {
        "name": "1600 objects calling the C library link dynamically and run",
        "cmd": ["sh", "-c", DYNAMIC_LINK + " && " + kept(DYNAMIC_LINK) + " && qemu-arm -L /usr/arm-linux-gnueabi ./prog"],
        "stdout": f"sum {SUM + COUNT // 4}\n",
        "stderr": "",
        "check": same_as_kept_relocs,
    },
]
