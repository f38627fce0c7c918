"""Section-level linking end to end, on static ARM programs run under
qemu-arm: string literals merged across objects, C++ inline functions and
templates kept once, --gc-sections with __start_/__stop_ symbols, and an
edited .eh_frame with its .eh_frame_hdr search table."""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from linkcase import made_once, symbol_rows  # noqa: E402

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "src", "linkrun")
CC = ["clang", "--target=armv7a-linux-gnueabi", "-fno-pic", "-c"]
CXX = ["clang++", "--target=armv7a-linux-gnueabi", "-fno-pic", "-c", "-fno-exceptions", "-fno-rtti"]

# object: (compiler, source, flags)
OBJECTS = {
    "start.o": (CC, "start.s", []),
    "io.o": (CC, "io.c", ["-O0", "-ffunction-sections", "-fdata-sections"]),
    "strings.o": (CC, "strings.c", ["-O2"]),
    "strings2.o": (CC, "strings2.c", ["-O2"]),
    "mergeref.o": (CC, "mergeref.s", []),
    "inline1.o": (CXX, "inline1.cpp", ["-O0", "-g"]),
    "inline2.o": (CXX, "inline2.cpp", ["-O0", "-g"]),
    "sections.o": (CC, "sections.c", ["-O2", "-ffunction-sections", "-fdata-sections"]),
    "frames.o": (CC, "frames.s", []),
    "frames2.o": (CC, "frames2.s", []),
    "stabs1.o": (CC, "stabs1.s", []),
    "stabs2.o": (CC, "stabs2.s", []),
}
def make_objects(d):
    for obj, (cc, src, flags) in OBJECTS.items():
        subprocess.run(cc + flags + [os.path.join(SRC, src), "-o", os.path.join(d, obj)], check=True)


# The objects are made once and copied into every case's directory.
SETUP = made_once("oxl-sections-", make_objects)


def sections(path):
    """name -> (address, file offset, size) of an ELF32 little-endian file."""
    data = open(path, "rb").read()
    shoff, = struct.unpack_from("<I", data, 32)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 46)
    hdrs = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize) for i in range(shnum)]
    strtab = hdrs[shstrndx][4]
    out = {}
    for h in hdrs:
        name = data[strtab + h[0]:data.index(b"\0", strtab + h[0])].decode()
        out[name] = (h[3], h[4], h[5])
    return data, out


def symbols(path):
    syms = {}
    for value, _, _, _, _, name in symbol_rows(path):
        syms.setdefault(name, []).append(value)
    return syms


def one_copy_of_literals(work):
    data = open(os.path.join(work, "prog"), "rb").read()
    # Equal literals and a tail of one share the bytes of a single string.
    assert data.count(b"kept once") == 1, data.count(b"kept once")


def inline_kept_once(work):
    prog = os.path.join(work, "prog")
    out = subprocess.run(["llvm-readelf", "--unwind", prog], capture_output=True, text=True)
    assert out.returncode == 0 and out.stderr == "", out.stderr
    # Every function here is EXIDX_CANTUNWIND, so the link merges their
    # index entries into main's: the copies are looked for in the code.
    syms = symbols(prog)
    assert len(syms["_ZZ6scalediE5calls"]) == 1, syms["_ZZ6scalediE5calls"]
    data, secs = sections(prog)
    text_addr, text_off, text_size = secs[".text"]
    text = data[text_off:text_off + text_size]
    sizes = {name: size for _, size, kind, _, _, name in symbol_rows(prog) if kind == "FUNC"}
    for name in ("_Z6scaledi", "_ZN7counterIiE3addEi"):
        assert len(syms[name]) == 1, syms[name]
        at = (syms[name][0] & ~1) - text_addr
        body = text[at:at + sizes[name]]
        # A second copy of the code would show its bytes twice.
        assert sizes[name] >= 16 and text.count(body) == 1, name
    # Debug information of the dropped copies refers to nothing stale.
    out = subprocess.run(["llvm-dwarfdump", "--verify", os.path.join(work, "prog")], capture_output=True, text=True)
    assert out.returncode == 0 and "No errors." in out.stdout, out.stdout + out.stderr


def groups_kept(work):
    """Each relocatable output keeps its object's COMDAT groups whole: the
    inline function, the template member and their statics, each with its
    members."""
    out = subprocess.run(["llvm-readelf", "-g", os.path.join(work, "part1.o")], capture_output=True, text=True)
    assert out.returncode == 0 and out.stderr == "", out.stderr
    groups = {}
    for line in out.stdout.splitlines():
        if line.startswith("COMDAT group section"):
            current = groups.setdefault(line.split("[")[2].split("]")[0], [])
        elif line.strip().startswith("[") and "Index" not in line:
            current.append(line.split()[-1])
    assert groups == {
        "_ZN7counterIiE3addEi": [".text._ZN7counterIiE3addEi", ".rel.text._ZN7counterIiE3addEi",
                                 ".ARM.exidx.text._ZN7counterIiE3addEi", ".rel.ARM.exidx.text._ZN7counterIiE3addEi"],
        "_Z6scaledi": [".text._Z6scaledi", ".rel.text._Z6scaledi", ".ARM.exidx.text._Z6scaledi",
                       ".rel.ARM.exidx.text._Z6scaledi"],
        "_ZZ6scalediE5calls": [".bss._ZZ6scalediE5calls"],
        "_ZN7counterIiE5totalE": [".bss._ZN7counterIiE5totalE"],
    }, groups
    inline_kept_once(work)


def collected(work):
    syms = symbols(os.path.join(work, "prog"))
    assert "unused" not in syms, syms.get("unused")
    data, secs = sections(os.path.join(work, "prog"))
    assert syms["__start_tabs"] == [secs["tabs"][0]] and syms["__stop_tabs"] == [secs["tabs"][0] + 8], syms


def frames(work):
    prog = os.path.join(work, "prog")
    out = subprocess.run(["llvm-dwarfdump", "--eh-frame", prog], capture_output=True, text=True)
    assert out.returncode == 0 and out.stderr == "", out.stderr
    lines = out.stdout.splitlines()
    assert sum(1 for l in lines if l.endswith(" CIE")) == 1, out.stdout
    fdes = [l.split("pc=")[1].split("...") for l in lines if " FDE " in l]
    syms = symbols(prog)
    # The frames of the code that stays, in order; frame_unused's FDE is gone.
    assert [int(a, 16) for a, _ in fdes] == [syms["main"][0], syms["frame_leaf"][0]], (fdes, syms)
    assert "frame_unused" not in syms
    data, secs = sections(prog)
    hdr_addr, hdr_off, hdr_size = secs[".eh_frame_hdr"]
    version, ptr_enc, count_enc, table_enc, eh_ptr, count = struct.unpack_from("<BBBBiI", data, hdr_off)
    assert (version, ptr_enc, count_enc, table_enc) == (1, 0x1b, 0x03, 0x3b)
    assert hdr_addr + 4 + eh_ptr == secs[".eh_frame"][0] and count == 2 and hdr_size == 12 + 8 * count
    table = [struct.unpack_from("<ii", data, hdr_off + 12 + 8 * i) for i in range(count)]
    assert [hdr_addr + loc for loc, _ in table] == [syms["main"][0], syms["frame_leaf"][0]], table
    # Each entry points at its FDE: the FDE's CIE pointer leads back to offset 0.
    eh_addr, eh_off, _ = secs[".eh_frame"]
    for _, fde in table:
        at = hdr_addr + fde - eh_addr
        cie_ptr, = struct.unpack_from("<I", data, eh_off + at + 4)
        assert cie_ptr == at + 4, (at, cie_ptr)
    # The search table has its program header (PT_ZUN_EH_FRAME).
    phoff, = struct.unpack_from("<I", data, 28)
    phentsize, phnum = struct.unpack_from("<HH", data, 42)
    types = {struct.unpack_from("<II", data, phoff + i * phentsize)[0]: struct.unpack_from(
        "<IIII", data, phoff + i * phentsize)[2] for i in range(phnum)}
    assert types.get(0x6474e550) == hdr_addr, types


def merged_cies(work):
    prog = os.path.join(work, "prog")
    data, secs = sections(prog)
    assert ".eh_frame_hdr" not in secs and ".eh_frame" in secs, secs
    out = subprocess.run(["llvm-dwarfdump", "--eh-frame", prog], capture_output=True, text=True)
    assert out.returncode == 0 and out.stderr == "", out.stderr
    lines = out.stdout.splitlines()
    # The equal CIEs of two objects are one; every FDE points at it.
    assert sum(1 for l in lines if l.endswith(" CIE")) == 1, out.stdout
    fdes = [l for l in lines if " FDE " in l]
    assert len(fdes) == 4 and all("cie=00000000" in l for l in fdes), fdes
    # The FDE of the second object moved to where its CIE was, and still
    # covers its function.
    syms = symbols(prog)
    starts = [int(l.split("pc=")[1].split("...")[0], 16) for l in fdes]
    assert starts == [syms[n][0] for n in ("main", "frame_leaf", "frame_unused", "frame_other")], (starts, syms)
    # The kept relocations (-q) sit on the initial locations of the FDEs
    # at their edited offsets.
    rels = subprocess.run(["llvm-readelf", "-r", prog], capture_output=True, text=True, check=True).stdout
    rels = rels.split("'.rel.eh_frame'")[1].split("Relocation section")[0]
    offsets = [int(l.split()[0], 16) for l in rels.splitlines() if "R_ARM_REL32" in l]
    eh_addr = secs[".eh_frame"][0]
    assert offsets == [eh_addr + int(l.split()[0], 16) + 8 for l in fdes], (offsets, fdes)


def one_stab_string_table(work):
    prog = os.path.join(work, "prog")
    data, secs = sections(prog)
    _, stab_off, stab_size = secs[".stab"]
    _, str_off, str_size = secs[".stabstr"]
    strings = data[str_off:str_off + str_size]
    assert strings == b"\0file1.c\0shared_name:G1\0file2.c\0", strings
    entries = [struct.unpack_from("<IBBHI", data, stab_off + i) for i in range(0, stab_size, 12)]
    name = lambda e: strings[e[0]:strings.index(b"\0", e[0])].decode()
    # One header for the whole section: the entries after it and the size
    # of the shared strings.
    assert entries[0][1:] == (0, 0, 4, len(strings)), entries[0]
    syms = symbols(prog)
    assert [(name(e), e[1], e[4]) for e in entries[1:]] == [
        ("file1.c", 0x64, syms["stabs_f1"][0]), ("shared_name:G1", 0x20, 0),
        ("file2.c", 0x64, syms["stabs_f2"][0]), ("shared_name:G1", 0x20, 0)], entries


LINK = "{bin}/oxl-link -static -o prog start.o "

CASES = [
    {
        "name": "string literals of three objects merge into one copy; section-symbol references follow",
        "cmd": ["sh", "-c", LINK + "strings.o strings2.o mergeref.o io.o && qemu-arm ./prog"],
        "stdout": "merged strings are kept once\nmerged strings are kept once\nare kept once\n" + "kept once\n" * 4,
        "stderr": "",
        "status": 5,
        "check": one_copy_of_literals,
    },
    {
        "name": "an inline function and a template of two C++ objects are linked once",
        "cmd": ["sh", "-c", LINK + "inline1.o inline2.o io.o && qemu-arm ./prog"],
        "stdout": "4366\n",
        "stderr": "",
        "check": inline_kept_once,
    },
    {
        "name": "a relocatable link of the two C++ objects keeps one copy too",
        "cmd": ["sh", "-c", "{bin}/oxl-link -r -o part.o inline1.o inline2.o && " + LINK +
                "part.o io.o && qemu-arm ./prog"],
        "stdout": "4366\n",
        "stderr": "",
        "check": inline_kept_once,
    },
    {
        "name": "relocatable links keep the COMDAT groups, so the final link of both keeps one copy",
        "cmd": ["sh", "-c", "{bin}/oxl-link -r -o part1.o inline1.o && {bin}/oxl-link -r -o part2.o inline2.o && " +
                LINK + "part1.o part2.o io.o && qemu-arm ./prog"],
        "stdout": "4366\n",
        "stderr": "",
        "check": groups_kept,
    },
    {
        "name": "--gc-sections removes an unused function and keeps what __start_/__stop_ reach",
        "cmd": ["sh", "-c", LINK + "--gc-sections --print-gc-sections sections.o io.o 2>err && cat err >&2 && "
                "qemu-arm ./prog"],
        "stdout": "42\n",
        "stderr": "removing unused section '.text.unused' in file 'sections.o'\n"
                  "removing unused section '.ARM.exidx.text.unused' in file 'sections.o'\n",
        "check": collected,
    },
    {
        "name": "an edited .eh_frame and its .eh_frame_hdr read back cleanly",
        "cmd": ["sh", "-c", LINK + "--gc-sections --eh-frame-hdr frames.o io.o && qemu-arm ./prog"],
        "stdout": "frames\n",
        "stderr": "",
        "status": 9,
        "check": frames,
    },
    {
        "name": "the CIEs of two objects are merged, kept relocations follow the FDEs; no --eh-frame-hdr, no table",
        "cmd": ["sh", "-c", LINK + "-q frames.o frames2.o io.o"],
        "stdout": "",
        "stderr": "",
        "check": merged_cies,
    },
    {
        "name": "the stabs of two objects share one string table under one header",
        "cmd": ["{bin}/oxl-link", "-static", "-e", "stabs_f1", "-o", "prog", "stabs1.o", "stabs2.o"],
        "stdout": "",
        "stderr": "",
        "check": one_stab_string_table,
    },
]
