"""An ARM object whose relocation names a symbol past its symbol table is
refused, in a final link and in a relocatable one alike; the same object
with the index in range links.  Relocations the link cannot make are
reported and fail the link:
- R_ARM_GOTFUNCDESC against a local symbol, and the FDPIC descriptor
  relocations in a link that is not FDPIC (no descriptor exists for them
  to name);
- R_ARM_REL32 against a symbol no object defines, in a shared object or
  PIE: every such place is reported before the link fails;
- R_ARM_TLS_LE32 (an offset from the thread pointer) in a shared object;
- R_ARM_ABS32 against an undefined local symbol (R_ARM_NONE and R_ARM_V4BX
  against one are fine);
- a REL addend that is not a plain byte offset (a Thumb PC8 load holds it
  in words), which cannot be moved onto a merged section's piece.
A TLS relocation against a symbol that is not TLS, or the other way
round, is warned about and the link goes on."""
import os
import struct


def bad_object(symidx, rtype=28, undefined_local=False):
    """A one-function ARM object whose one relocation (R_ARM_CALL unless
    rtype says) names symbol symidx of 3 (1 is .text's section symbol, or
    with undefined_local an undefined local symbol "u")."""
    text = b"\xfe\xff\xff\xeb" + b"\x1e\xff\x2f\xe1"
    strtab = b"\0f\0u\0"
    first = struct.pack("<IIIBBH", 3, 0, 0, 0x00, 0, 0) if undefined_local else struct.pack("<IIIBBH", 0, 0, 0, 0x03, 0, 1)
    syms = bytes(16) + first + struct.pack("<IIIBBH", 1, 0, 8, 0x12, 0, 1)
    rel = struct.pack("<II", 0, (symidx << 8) | rtype)
    shstr = b"\0.text\0.symtab\0.strtab\0.shstrtab\0.rel.text\0"
    nm = lambda n: shstr.index(n.encode() + b"\0")
    body = bytearray(52)
    offs = []
    for blob in (text, syms, strtab, shstr, rel):
        while len(body) % 4:
            body += b"\0"
        offs.append(len(body))
        body += blob
    while len(body) % 4:
        body += b"\0"
    shoff = len(body)
    sh = bytearray(40)
    sh += struct.pack("<10I", nm(".text"), 1, 6, 0, offs[0], len(text), 0, 0, 4, 0)
    sh += struct.pack("<10I", nm(".symtab"), 2, 0, 0, offs[1], len(syms), 3, 2, 4, 16)
    sh += struct.pack("<10I", nm(".strtab"), 3, 0, 0, offs[2], len(strtab), 0, 0, 1, 0)
    sh += struct.pack("<10I", nm(".shstrtab"), 3, 0, 0, offs[3], len(shstr), 0, 0, 1, 0)
    sh += struct.pack("<10I", nm(".rel.text"), 9, 0x40, 0, offs[4], len(rel), 2, 1, 4, 8)
    body[0:52] = b"\x7fELF\x01\x01\x01" + b"\0" * 9 + struct.pack("<HHIIIIIHHHHHH", 1, 40, 1, 0, 0, shoff, 0x05000000, 52, 0, 0, 40, 6, 4)
    return bytes(body + sh)


def SETUP(work):
    with open(os.path.join(work, "bad.o"), "wb") as f:
        f.write(bad_object(9))
    with open(os.path.join(work, "ok.o"), "wb") as f:
        f.write(bad_object(2))
    with open(os.path.join(work, "funcdesc.o"), "wb") as f:
        f.write(bad_object(1, 161))  # R_ARM_GOTFUNCDESC
    for rtype in FDPIC_TYPES:
        with open(os.path.join(work, "fdpic%d.o" % rtype), "wb") as f:
            f.write(bad_object(2, rtype))
    for rtype in UNDEFINED_LOCAL_TYPES:
        with open(os.path.join(work, "undef%d.o" % rtype), "wb") as f:
            f.write(bad_object(1, rtype, undefined_local=True))
    for name, symidx in (("le-global.o", 2), ("le-section.o", 1)):
        with open(os.path.join(work, name), "wb") as f:
            f.write(bad_object(symidx, 108))  # R_ARM_TLS_LE32


# R_ARM_ABS32 against an undefined local symbol is an undefined reference;
# R_ARM_NONE and R_ARM_V4BX name no value, so they are not.
UNDEFINED_LOCAL_TYPES = {2: ("oxl-link: undef2.o:.text: undefined reference to `u'\n", 1), 0: ("", 0), 40: ("", 0)}
MC = "llvm-mc -triple=armv7a-linux-gnueabi -filetype=obj "
# Two pc-relative words against symbols no object defines, and one
# against a function of the object, which needs nothing at run time.
REL32_SOURCE = """\t.text
\t.globl f
\t.type f, %function
f:\tbx lr
\t.data
\t.word ext1 - .
\t.word f - .
\t.word ext2 - .
"""
TLS_SOURCE = """\t.text
\t.globl _start
\t.type _start, %function
_start:\tbx lr
\t.word tv(tpoff)
\t.word tv
\t.section .tbss,"awT",%nobits
\t.globl tv
\t.type tv, %object
tv:\t.space 4
"""
# R_ARM_THM_PC8 against the section symbol of a merged constant section.
MERGE_PC8_SOURCE = """\t.syntax unified
\t.arch armv6-m
\t.thumb
\t.text
\t.globl f
\t.type f, %function
\t.thumb_func
f:\t.reloc ., R_ARM_THM_PC8, .rodata.cst4
\t.short 0xa000
\tbx lr
\t.section .rodata.cst4,"aM",%progbits,4
\t.word 0x12345678
"""
# A local-exec load of a thread variable.
LE32_SOURCE = """\t.text
\t.globl f
\t.type f, %function
f:\tldr r0, .Lw
\tbx lr
.Lw:\t.word tv(tpoff)
\t.section .tbss,"awT",%nobits
\t.globl tv
\t.type tv, %object
tv:\t.space 4
"""


def rel32_case(kind, option, words):
    """Each (symbol, offset) of words is refused; a PIE also reports the
    symbol as undefined, where a shared object may leave it to run time."""
    stderr = ""
    for sym, offset in words:
        if option == "-pie":
            stderr += "oxl-link: rel32.o:.data: undefined reference to `%s'\n" % sym
        stderr += ("oxl-link: rel32.o: relocation R_ARM_REL32 against external or undefined symbol `%s' can not be"
                   " used when making a %s; recompile with -fPIC\n" % (sym, kind))
        stderr += "oxl-link: rel32.o:(.data+%#x): dangerous relocation: unsupported relocation\n" % offset
    return {"name": "R_ARM_REL32 to undefined symbols in a " + kind, "files": {"rel32.s": REL32_SOURCE},
            "cmd": ["sh", "-c", MC + "rel32.s -o rel32.o && {bin}/oxl-link " + option + " -e f -o out rel32.o;"
                    " echo $?; test ! -e out"],
            "stdout": "1\n", "stderr": stderr, "status": 0}


# R_ARM_GOTFUNCDESC, R_ARM_GOTOFFFUNCDESC, R_ARM_FUNCDESC, R_ARM_FUNCDESC_VALUE
FDPIC_TYPES = (161, 162, 163, 164)


BAD = ("oxl-link: bad.o: bad reloc symbol index (0x9 >= 0x3) for offset 0 in section `.text'\n"
       "oxl-link: bad.o: error scanning relocations: bad value\n")

CASES = [
    {"name": "final link", "cmd": ["oxl-link", "-static", "-e", "f", "-o", "x", "bad.o"], "stdout": "",
     "stderr": BAD, "status": 1},
    {"name": "relocatable link", "cmd": ["oxl-link", "-r", "-o", "x.o", "bad.o"], "stdout": "", "stderr": BAD,
     "status": 1},
    {"name": "R_ARM_GOTFUNCDESC against a local symbol", "cmd": ["oxl-link", "-static", "-e", "f", "-o", "x",
                                                                  "funcdesc.o"], "stdout": "",
     "stderr": "oxl-link: funcdesc.o: R_ARM_GOTFUNCDESC against a local symbol is not supported\n"
               "oxl-link: funcdesc.o: error scanning relocations: bad value\n", "status": 1},
] + [
    {"name": "FDPIC relocation type %d outside an FDPIC link" % rtype,
     "cmd": ["oxl-link", "-static", "-e", "f", "-o", "x", "fdpic%d.o" % rtype], "stdout": "",
     "stderr": "oxl-link: fdpic%d.o:(.text+0x0): dangerous relocation: unsupported relocation\n" % rtype, "status": 1}
    for rtype in FDPIC_TYPES
] + [
    {"name": "relocation type %d against an undefined local symbol" % rtype,
     "cmd": ["oxl-link", "-static", "-e", "f", "-o", "x", "undef%d.o" % rtype], "stdout": "", "stderr": stderr,
     "status": status}
    for rtype, (stderr, status) in UNDEFINED_LOCAL_TYPES.items()
] + [
    rel32_case("shared object", "-shared", (("ext1", 0), ("ext2", 8))),
    rel32_case("PIE executable", "-pie", (("ext1", 0), ("ext2", 8))),
] + [
    {"name": "TLS relocation against " + what, "cmd": ["oxl-link", "-static", "-e", "f", "-o", "x", obj],
     "stdout": "", "stderr": "oxl-link: %s(.text+0): R_ARM_TLS_LE32 used with non-TLS symbol %s\n" % (obj, sym),
     "status": 0}
    for what, obj, sym in (("a function", "le-global.o", "f"), ("a section symbol", "le-section.o", ".text"))
] + [
    {"name": "a data word against a TLS symbol", "files": {"tls.s": TLS_SOURCE},
     "cmd": ["sh", "-c", MC + "tls.s -o tls.o && {bin}/oxl-link -static -o x tls.o"], "stdout": "",
     "stderr": "oxl-link: tls.o(.text+0x8): R_ARM_ABS32 used with TLS symbol tv\n", "status": 0},
    {"name": "local-exec TLS in a shared object", "files": {"le.s": LE32_SOURCE},
     "cmd": ["sh", "-c", MC + "le.s -o le.o && {bin}/oxl-link -shared -o le.so le.o; echo $?; test ! -e le.so"],
     "stdout": "1\n",
     "stderr": "oxl-link: le.o(.text+0x8): R_ARM_TLS_LE32 relocation not permitted in shared object\n"
               "oxl-link: le.o:(.text+0x8): dangerous relocation: unsupported relocation\n", "status": 0},
    {"name": "a Thumb PC8 load from a merged section", "files": {"pc8.s": MERGE_PC8_SOURCE},
     "cmd": ["sh", "-c", "llvm-mc -triple=thumbv6m-none-eabi -filetype=obj pc8.s -o pc8.o && "
             "{bin}/oxl-link -static -e f -o x pc8.o; echo $?; test ! -e x"], "stdout": "1\n",
     "stderr": "oxl-link: pc8.o(.text+0): R_ARM_THM_PC8 relocation against SEC_MERGE section\n"
               "oxl-link: final link failed: bad value\n", "status": 0},
    {"name": "the index in range", "cmd": ["oxl-link", "-static", "-e", "f", "-o", "x", "ok.o"], "stdout": "",
     "stderr": "", "status": 0},
]
