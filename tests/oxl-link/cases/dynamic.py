"""Dynamically linked ARM programs: clang objects linked by oxl-link with
the ARM C library (crt1.o crti.o ... libc.so.6 libc_nonshared.a crtn.o),
run under qemu-arm with the library's dynamic linker.  The sources of
tests/fixtures/src/linkdyn call printf and puts through the PLT from ARM
and Thumb code, read environ through the GOT (or through a copy in the
executable when built without -fpic) and compare the address of puts taken
in two objects.  A shared object of ours (-fPIC objects, -soname, a
version script) is loaded by programs of ours and by one linked with
ld.lld; a program's definition of one of its functions interposes, a
protected one does not.  Thread-local data, IFUNCs and the synthetic
"@plt" symbols the library reads back from a linked PLT are covered too."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from linkcase import made_once  # noqa: E402

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "src", "linkdyn")
LIB = "/usr/arm-linux-gnueabi/lib"
CC = ["clang", "--target=arm-linux-gnueabi", "-O1", "-c"]

# object: (source, flags)
OBJECTS = {
    "main.o": ("main.c", []),
    "thumb.o": ("thumb.c", ["-mthumb"]),
    "main-nopic.o": ("main.c", ["-fno-pic"]),
    "thumb-nopic.o": ("thumb.c", ["-fno-pic", "-mthumb"]),
    "main-v7.o": ("main.c", ["--target=armv7a-linux-gnueabi", "-O2"]),
    "thumb-v7.o": ("thumb.c", ["--target=armv7a-linux-gnueabi", "-O2", "-mthumb"]),
    # Calls inside the library stay interposable.
    "lib.o": ("lib.c", ["-fPIC", "-fsemantic-interposition"]),
    "lib-thumb.o": ("lib.c", ["-fPIC", "-fsemantic-interposition", "-mthumb"]),
    # Without BLX: Thumb calls enter PLT entries through their Thumb stubs.
    "lib-v4t.o": ("lib.c", ["-fPIC", "-fsemantic-interposition", "-mthumb", "-march=armv4t"]),
    "app.o": ("app.c", []),
    "app-nopic.o": ("app.c", ["-fno-pic", "-mthumb"]),
    "tls.o": ("tls.c", []),
    "tls-pic.o": ("tls.c", ["-fPIC"]),
    "tlslib.o": ("tlslib.c", ["-fPIC"]),
    "ifunc.o": ("ifunc.c", []),
    "tlsdesc-main.o": ("tlsdesc-main.c", []),
    "tlsown.o": ("tlsown.c", ["-fPIC"]),
    "tlsown-main.o": ("tlsown-main.c", []),
    "tlsdesc-lib-main.o": ("tlsdesc-lib-main.c", []),
    "initlib.o": ("initlib.c", ["-fPIC", "-mthumb"]),
    "initlib-main.o": ("initlib-main.c", []),
    "ifunc-thumb.o": ("ifunc.c", ["-fno-pic", "-mthumb"]),
    "gotonly.o": ("gotonly.c", ["-fPIC"]),
    # M-profile objects: the output has no ARM state, its PLT is Thumb-2.
    "main-m.o": ("main.c", ["--target=thumbv7m-linux-gnueabi"]),
    "thumb-m.o": ("thumb.c", ["--target=thumbv7m-linux-gnueabi"]),
    "layoutsym-lib.o": ("layoutsym-lib.c", ["-fPIC"]),
    "layoutsym-main.o": ("layoutsym-main.c", ["-fPIC"]),
}
MAP = "DEMO_1 {\n  global: lib_*;\n  local: *;\n};\n"


def make_inputs(d):
    for obj, (src, flags) in OBJECTS.items():
        subprocess.run(CC + flags + [os.path.join(SRC, src), "-o", os.path.join(d, obj)], check=True)
    for asm in ("tlsdesc", "tlsdesc-lib"):
        subprocess.run(["llvm-mc", "-triple=armv7a-linux-gnueabi", "-filetype=obj",
                        os.path.join(SRC, asm + ".s"), "-o", os.path.join(d, asm + ".o")], check=True)
    with open(os.path.join(d, "demo.map"), "w") as f:
        f.write(MAP)
    with open(os.path.join(d, "layoutsym.map"), "w") as f:
        f.write("V1 { global: __bss_end__; local: *; };\n")


# The objects are compiled once per run and copied into every case.
SETUP = made_once("linkdyn-", make_inputs)


def link(objs, extra=""):
    return ("{bin}/oxl-link --dynamic-linker /lib/ld-linux.so.3 " + extra + " -o prog " +
            f"{LIB}/crt1.o {LIB}/crti.o {objs} {LIB}/libc.so.6 {LIB}/libc_nonshared.a {LIB}/crtn.o")


RUN = " && qemu-arm -L /usr/arm-linux-gnueabi ./prog one two"
SHARED = "{bin}/oxl-link -shared -soname libdemo.so --version-script demo.map -o libdemo.so %s " + LIB + "/libc.so.6"
RUN_SHARED = " && qemu-arm -L /usr/arm-linux-gnueabi -E LD_LIBRARY_PATH=. ./prog"
LLD = ("ld.lld --dynamic-linker /lib/ld-linux.so.3 -o prog " +
       f"{LIB}/crt1.o {LIB}/crti.o app.o libdemo.so {LIB}/libc.so.6 {LIB}/libc_nonshared.a {LIB}/crtn.o")
OUT_SHARED = "lib_call 2 own 100 hook 2\nlibdemo call 28 value 22 ptr 15 own 200 const 77\n"
OUT = "main 42 environ 3\nthumb 42 84\nputs same\ndone\n"


def dump_elf(work, *args):
    return subprocess.run(["llvm-readelf", *args, os.path.join(work, "prog")], capture_output=True, text=True,
                          check=True).stdout


def lazy_tables(work):
    text = dump_elf(work, "-d", "-r", "-l", "--dyn-syms")
    assert "Requesting program interpreter: /lib/ld-linux.so.3" in text, text
    for tag in (r"\(NEEDED\)\s+Shared library: \[libc\.so\.6\]", r"\(PLTGOT\)", r"\(JMPREL\)", r"\(PLTREL\)",
                r"\(DEBUG\)"):
        assert re.search(tag, text), tag + "\n" + text
    assert "BIND_NOW" not in text, text
    for name in ("printf", "puts", "__libc_start_main"):
        assert re.search(r"R_ARM_JUMP_SLOT\s+00000000\s+" + name + "@", text), name + "\n" + text
    assert re.search(r"R_ARM_GLOB_DAT\s+00000000\s+environ@", text), text


def copy_and_canonical_plt(work):
    text = dump_elf(work, "-r", "--dyn-syms")
    # Data of the library used directly gets its copy; a function whose
    # address is compared keeps a nonzero value (its PLT entry).
    assert "R_ARM_COPY" in text and "environ@" in text, text
    puts = [line for line in text.splitlines() if "R_ARM_JUMP_SLOT" in line and " puts@" in line]
    assert puts and not puts[0].split()[3].strip("0") == "", text


def bind_now(work):
    text = dump_elf(work, "-d")
    assert "(BIND_NOW)" in text and "NOW" in text.split("(FLAGS_1)")[1].splitlines()[0], text


def plt_words(work):
    # The plain ARM PLT: its header reaches .got.plt, each entry its own
    # .got.plt word (the first one after the three reserved words), and
    # the first reserved word holds the address of .dynamic.
    dis = subprocess.run(["llvm-objdump", "-d", "--section=.plt", os.path.join(work, "prog")], capture_output=True,
                         text=True, check=True).stdout
    # (The header's data word, marked "$d", is listed as .word.)
    rows = [re.match(r"\s+([0-9a-f]+):\s+((?:[0-9a-f]{2}\s){4})", line) for line in dis.splitlines()]
    words = [(int(m.group(1), 16), int.from_bytes(bytes.fromhex(re.sub(r"\s", "", m.group(2))), "little"))
             for m in rows if m]
    assert [w for _, w in words[:4]] == [0xe52de004, 0xe59fe004, 0xe08fe00e, 0xe5bef008], dis
    sections = {}
    for line in dump_elf(work, "-S").splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)", line)
        if m:
            sections[m.group(1)] = int(m.group(2), 16)
    plt, gotplt = sections[".plt"], sections[".got.plt"]
    assert words[0][0] == plt and (words[4][0] + words[4][1]) & 0xffffffff == gotplt, dis
    entry, (w0, w1, w2) = words[5][0], (w for _, w in words[5:8])
    assert (w0 & 0xffffff00, w1 & 0xffffff00, w2 & 0xfffff000) == (0xe28fc600, 0xe28cca00, 0xe5bcf000), dis
    assert entry + 8 + ((w0 & 0xff) << 20 | (w1 & 0xff) << 12 | (w2 & 0xfff)) == gotplt + 12, dis
    got = subprocess.run(["llvm-readelf", "-x", ".got.plt", os.path.join(work, "prog")], capture_output=True,
                         text=True, check=True).stdout
    words = [w for line in got.splitlines() if line.strip().startswith("0x") for w in line.split()[1:5]]
    assert words[0] == sections[".dynamic"].to_bytes(4, "little").hex(), got
    # Until the dynamic linker binds it, a PLT entry's word sends it to the
    # header: the word holds the address of .plt.
    assert words[3] == plt.to_bytes(4, "little").hex(), got


TLS_LIB = "{bin}/oxl-link -shared -soname libtls.so -o libtls.so tlslib.o && "
TLS_OUT = "tls 7 10\n"


def tls_relocs(*types):
    def check(work):
        text = dump_elf(work, "-r")
        for t in types:
            assert re.search(t + r"\s+00000000\s+tls_shared", text), t + "\n" + text
    return check


def irelative(work):
    # The dynamic linker reads the record with the other data relocations.
    text = dump_elf(work, "-r")
    block = text.split("Relocation section '.rel.dyn'")[1].split("\n\n")[0]
    assert "R_ARM_IRELATIVE" in block, text


def thumb_stubs(work):
    dis = subprocess.run(["llvm-objdump", "-d", "--section=.plt", os.path.join(work, "libdemo.so")],
                         capture_output=True, text=True, check=True).stdout
    # "bx pc; nop" before each of the library's entries (printf, lib_hook),
    # marked "$t", so listed as Thumb code.
    stubs = re.findall(r"^\s*[0-9a-f]+:\s+78 47\s+bx\s+pc$", dis, re.M)
    assert len(stubs) >= 2, dis


def plt_symbols_agree(name, step):
    # The "@plt" symbols the library reads from a linked file (listed by
    # oxl-plt-symbols into plt.txt) name the PLT relocations in order, at
    # the entries the link wrote; a Thumb stub, where there is one, starts
    # its entry.
    def check(work):
        path = os.path.join(work, name)
        with open(os.path.join(work, "plt.txt")) as f:
            out = f.read().split("\n")[:-1]
        relocs = subprocess.run(["llvm-readelf", "-r", "-S", path], capture_output=True, text=True,
                                check=True).stdout
        slots = re.findall(r"R_ARM_JUMP_SLOT\s+[0-9a-f]+\s+([^@\s]+)", relocs)
        plt = int(re.search(r"\s\.plt\s+\S+\s+([0-9a-f]+)", relocs).group(1), 16)
        assert len(slots) >= 3, relocs
        assert [line.split()[1] for line in out] == [n + "@plt" for n in slots], (out, slots)
        assert [int(line.split()[0], 16) for line in out] == [plt + 20 + step * i for i in range(len(slots))], out
    return check


def tls_descriptors(work):
    text = subprocess.run(["llvm-readelf", "-d", "-r", os.path.join(work, "libdesc.so")], capture_output=True,
                          text=True, check=True).stdout
    assert re.search(r"\(TLSDESC_PLT\)", text) and re.search(r"\(TLSDESC_GOT\)", text), text
    assert re.search(r"R_ARM_TLS_DESC\s+[0-9a-f]+\s+tls_var\b", text), text
    assert re.search(r"R_ARM_TLS_DESC\s+[0-9a-f]+\s+tls_var2\b", text), text


def copies(work):
    # Writable data is copied into .bss, read-only data into .data.rel.ro,
    # which becomes read-only after relocation.
    text = dump_elf(work, "-r", "-S", "-l")
    rows = {m.group(2): int(m.group(1), 16) for m in re.finditer(r"^([0-9a-f]{8})\s+\S+\s+R_ARM_COPY\s+\S+\s+(\w+)", text,
                                                                  re.M)}
    sections = {m.group(1): int(m.group(2), 16) for m in
                re.finditer(r"\]\s+(\S+)\s+\S+\s+([0-9a-f]{8})\s", text)}
    assert {"lib_counter", "lib_const"} <= set(rows), text
    assert rows["lib_const"] >= sections[".data.rel.ro"] and rows["lib_const"] < sections[".dynamic"], text
    assert rows["lib_counter"] >= sections[".bss"], text


def thumb_init(work):
    text = subprocess.run(["llvm-readelf", "-d", "-s", os.path.join(work, "libinit.so")], capture_output=True,
                          text=True, check=True).stdout
    init = int(re.search(r"\(INIT\)\s+0x([0-9a-f]+)", text).group(1), 16)
    start = int(re.search(r"^\s*\d+: ([0-9a-f]+)\s+\d+ FUNC\s+GLOBAL\s+DEFAULT\s+\d+ lib_start$", text, re.M).group(1), 16)
    # An ARMv4T library (no BLX) exports its Thumb functions through ARM
    # glue: lib_start is then the glue entry, which leads to the Thumb code.
    real = re.search(r"^\s*\d+: ([0-9a-f]+)\s+\d+ FUNC\s+LOCAL\s+DEFAULT\s+\d+ __real_lib_start$", text, re.M)
    assert init == start and (init & 1 or (real and int(real.group(1), 16) & 1)), text


def no_plt(work):
    text = subprocess.run(["llvm-readelf", "-d", "-r", "-S", os.path.join(work, "libgot.so")], capture_output=True,
                          text=True, check=True).stdout
    assert re.search(r"\(RELSZ\)\s+8 \(bytes\)", text) and "JMPREL" not in text, text
    assert re.search(r"R_ARM_GLOB_DAT\s+[0-9a-f]+\s+shared_value", text) and " .plt " not in text, text


def thumb2_plt(work):
    # The Thumb-2 header (push {lr}; ldr.w lr, [pc, #8]; add lr, pc;
    # ldr.w pc, [lr, #8]!) with its data word, 16-byte Thumb entries, each
    # .got.plt word sending the dynamic linker's first call to the header
    # in Thumb state, and the mapping symbols that say so.
    prog = os.path.join(work, "prog")
    text = dump_elf(work, "-S", "-s", "-r")
    sections = {m.group(1): int(m.group(2), 16) for m in re.finditer(r"\]\s+(\S+)\s+\S+\s+([0-9a-f]{8})\s", text)}
    plt, gotplt = sections[".plt"], sections[".got.plt"]
    code = subprocess.run(["llvm-readelf", "-x", ".plt", prog], capture_output=True, text=True, check=True).stdout
    words = [int.from_bytes(bytes.fromhex(w), "little") for line in code.splitlines() if line.strip().startswith("0x")
             for w in line.split()[1:5]]
    assert words[:3] == [0xf8dfb500, 0x44fee008, 0xff08f85e], [hex(w) for w in words[:8]]
    assert (plt + 10 + words[3]) & 0xffffffff == gotplt, (hex(plt), hex(words[3]), hex(gotplt))
    got = subprocess.run(["llvm-readelf", "-x", ".got.plt", prog], capture_output=True, text=True, check=True).stdout
    gwords = [int.from_bytes(bytes.fromhex(w), "little") for line in got.splitlines() if line.strip().startswith("0x")
              for w in line.split()[1:5]]
    slots = len(re.findall(r"R_ARM_JUMP_SLOT", text))
    assert slots >= 3 and gwords[3:3 + slots] == [plt | 1] * slots, (gwords, hex(plt))
    # (The header's closing "$t" and the first entry's share an address.)
    maps = sorted({(int(m.group(1), 16) - plt, m.group(2)) for m in
                  re.finditer(r"^\s*\d+: ([0-9a-f]{8})\s+0 NOTYPE\s+LOCAL\s+DEFAULT\s+\d+ (\$[atd])$", text, re.M)
                  if 0 <= int(m.group(1), 16) - plt < 16 + 16 * slots})
    assert maps == [(0, "$t"), (12, "$d")] + [(16 + 16 * i, "$t") for i in range(slots)], maps


def gc_symbols(work):
    # The start-up file's _IO_stdin_used and data_start lie in sections
    # that nothing keeps: the sections go with their symbols, without
    # complaint.
    with open(os.path.join(work, "gc.txt")) as f:
        report = f.read()
    assert "removing unused section '.rodata.cst4' in file '" + LIB + "/crt1.o'" in report, report
    assert all(line.startswith("removing unused section") for line in report.splitlines()), report
    syms = dump_elf(work, "-s", "--dyn-syms")
    assert "_IO_stdin_used" not in syms and " data_start" not in syms, syms


def shared_object(work):
    text = subprocess.run(["llvm-readelf", "-d", "-r", "--dyn-syms", "-V", os.path.join(work, "libdemo.so")],
                          capture_output=True, text=True, check=True).stdout
    assert re.search(r"\(SONAME\)\s+Library soname: \[libdemo\.so\]", text), text
    assert re.search(r"PROTECTED\s+\d+ lib_own@@DEMO_1", text), text
    assert "lib_hidden" not in text and "triple" not in text, text
    # The library's calls to its own interposable functions go through
    # the PLT; its pointer to its own data is a dynamic relocation.
    assert re.search(r"R_ARM_JUMP_SLOT\s+\S+\s+lib_hook@@DEMO_1", text), text
    assert re.search(r"R_ARM_ABS32\s+\S+\s+lib_counter@@DEMO_1", text), text


CASES = [
    {
        "name": "an M-profile program: the Thumb-2 PLT, bound lazily and at load time (-z now)",
        "cmd": ["sh", "-c", link("main-m.o thumb-m.o", "-z now") + RUN + "; " + link("main-m.o thumb-m.o") + RUN],
        "stdout": OUT + OUT,
        "stderr": "",
        "status": 2,
        "check": thumb2_plt,
    },
    {
        # The versioned definition made the plain name an indirect entry,
        # which the layout's definition turns round: the GOT entry and its
        # kind move with the reference counts.
        "name": "a layout symbol that a shared object also defines under a version, reached through the GOT",
        "cmd": ["sh", "-c", "{bin}/oxl-link -shared -soname liblayout.so --version-script layoutsym.map -o "
                "liblayout.so layoutsym-lib.o && " + link("layoutsym-main.o liblayout.so") + RUN_SHARED],
        "stdout": "bss end after\n",
        "stderr": "",
    },
    {
        "name": "a shared object without PLT entries: DT_REL and DT_RELSZ cover its GOT relocation",
        "cmd": ["{bin}/oxl-link", "-shared", "-o", "libgot.so", "gotonly.o"],
        "stdout": "",
        "stderr": "",
        "check": no_plt,
    },
    {
        "name": "printf through the PLT from ARM and Thumb code, environ through the GOT",
        "cmd": ["sh", "-c", link("main.o thumb.o") + RUN],
        "stdout": OUT,
        "stderr": "",
        "status": 2,
        "check": lazy_tables,
    },
    {
        "name": "objects without -fpic: a copy of environ and a canonical PLT entry for puts",
        "cmd": ["sh", "-c", link("main-nopic.o thumb-nopic.o") + RUN],
        "stdout": OUT,
        "stderr": "",
        "status": 2,
        "check": copy_and_canonical_plt,
    },
    {
        "name": "ARMv7 ARM and Thumb-2 objects bound at load time (-z now)",
        "cmd": ["sh", "-c", link("main-v7.o thumb-v7.o", "-z now") + RUN],
        "stdout": OUT,
        "stderr": "",
        "status": 2,
        "check": bind_now,
    },
    {
        "name": "the PLT header, its entries and the reserved .got.plt words",
        "cmd": ["sh", "-c", link("main.o thumb.o")],
        "stdout": "",
        "stderr": "",
        "check": plt_words,
    },
    {
        "name": "a shared object of ARM code loaded by a program of ours",
        "cmd": ["sh", "-c", SHARED % "lib.o" + " && " + link("app.o libdemo.so") + RUN_SHARED],
        "stdout": OUT_SHARED,
        "stderr": "",
        "check": shared_object,
    },
    {
        "name": "a shared object of Thumb code and a Thumb program without -fpic (copies of the library's data)",
        "cmd": ["sh", "-c", SHARED % "lib-thumb.o" + " && " + link("app-nopic.o libdemo.so") + RUN_SHARED],
        "stdout": OUT_SHARED,
        "stderr": "",
        "check": copies,
    },
    {
        "name": "the shared object loaded by a program linked with ld.lld",
        "cmd": ["sh", "-c", SHARED % "lib.o" + " && " + LLD + " 2>/dev/null" + RUN_SHARED],
        "stdout": OUT_SHARED,
        "stderr": "",
    },
    {
        "name": "initial-exec TLS of a shared object, local-exec TLS of the program",
        "cmd": ["sh", "-c", TLS_LIB + link("tls.o libtls.so") + RUN_SHARED],
        "stdout": TLS_OUT,
        "stderr": "",
        "check": tls_relocs("R_ARM_TLS_TPOFF32"),
    },
    {
        "name": "general-dynamic TLS through __tls_get_addr of the dynamic linker, in a PIE too",
        "cmd": ["sh", "-c", TLS_LIB + link("tls-pic.o libtls.so " + LIB + "/ld-linux.so.3") + RUN_SHARED + " && " +
                link("tls-pic.o libtls.so " + LIB + "/ld-linux.so.3", "-pie").replace("/crt1.o", "/Scrt1.o") +
                RUN_SHARED],
        "stdout": TLS_OUT * 2,
        "stderr": "",
        "check": tls_relocs("R_ARM_TLS_DTPMOD32", "R_ARM_TLS_DTPOFF32"),
    },
    {
        "name": "an IFUNC of the program resolved at load time through R_ARM_IRELATIVE",
        "cmd": ["sh", "-c", link("ifunc.o") + RUN + " && " + link("ifunc-thumb.o") + RUN],
        "stdout": "ifunc 40 50\n" * 2,
        "stderr": "",
        "check": irelative,
    },
    {
        "name": "a shared object of ARMv4T Thumb code: its PLT entries have Thumb stubs",
        "cmd": ["sh", "-c", SHARED % "lib-v4t.o" + " && " + link("app.o libdemo.so") + RUN_SHARED],
        "stdout": OUT_SHARED,
        "stderr": "",
        "check": thumb_stubs,
    },
    {
        "name": "--no-allow-shlib-undefined: the C library's references to its dynamic linker are errors",
        "cmd": ["sh", "-c", link("main.o thumb.o", "--no-allow-shlib-undefined") + " 2>&1 | grep -c "
                "\"libc.so.6: undefined reference to \\`_rtld_global@GLIBC_PRIVATE'\"; test ! -e prog"],
        "stdout": "1\n",
        "stderr": "",
    },
    {
        "name": "the synthetic @plt symbols of a program match its PLT",
        "cmd": ["sh", "-c", link("main.o thumb.o") + " && {bin}/oxl-plt-symbols prog > plt.txt"],
        "stdout": "",
        "stderr": "",
        "check": plt_symbols_agree("prog", 12),
    },
    {
        "name": "the synthetic @plt symbols of a library whose entries have Thumb stubs",
        "cmd": ["sh", "-c", SHARED % "lib-v4t.o" + " && {bin}/oxl-plt-symbols libdemo.so > plt.txt"],
        "stdout": "",
        "stderr": "",
        "check": plt_symbols_agree("libdemo.so", 16),
    },
    {
        "name": "TLS descriptor sequences of ARM and Thumb code relaxed to initial-exec in an executable",
        "cmd": ["sh", "-c", TLS_LIB + link("tlsdesc-main.o tlsdesc.o libtls.so") + RUN_SHARED],
        "stdout": "desc 9 9\n",
        "stderr": "",
        "check": tls_relocs("R_ARM_TLS_TPOFF32"),
    },
    {
        "name": "a shared object's own file-local and hidden TLS through general-dynamic code",
        "cmd": ["sh", "-c", "{bin}/oxl-link -shared -soname libtlsown.so -o libtlsown.so tlsown.o " + LIB +
                "/ld-linux.so.3 && " + link("tlsown-main.o libtlsown.so") + RUN_SHARED],
        "stdout": "bump 608 710\n",
        "stderr": "",
    },
    {
        "name": "--long-plt: 16-byte PLT entries run and read back as @plt symbols",
        "cmd": ["sh", "-c", link("main.o thumb.o", "--long-plt") + RUN +
                "; s=$?; {bin}/oxl-plt-symbols prog > plt.txt; exit $s"],
        "stdout": OUT,
        "stderr": "",
        "status": 2,
        "check": plt_symbols_agree("prog", 16),
    },
    {
        "name": "TLS descriptors of a shared object, bound lazily and at load time (-z now)",
        "cmd": ["sh", "-c", "{bin}/oxl-link -shared -z now -soname libdesc.so -o libdesc.so tlsdesc-lib.o && " +
                link("tlsdesc-lib-main.o libdesc.so") + RUN_SHARED +
                " && {bin}/oxl-link -shared -soname libdesc.so -o libdesc.so tlsdesc-lib.o && ./prog"
                .replace("./prog", "qemu-arm -L /usr/arm-linux-gnueabi -E LD_LIBRARY_PATH=. ./prog")],
        "stdout": "desc 33 44\n" * 2,
        "stderr": "",
        "check": tls_descriptors,
    },
    {
        "name": "--gc-sections keeps the start-up files' .init and .fini pieces together",
        "cmd": ["sh", "-c", link("main.o thumb.o", "--gc-sections --print-gc-sections") + " 2>gc.txt" + RUN +
                "; s=$?; llvm-objdump -d --section=.init prog | grep -c 'pop\\|ldm'; exit $s"],
        "stdout": OUT + "1\n",
        "stderr": "",
        "status": 2,
        "check": gc_symbols,
    },
    {
        "name": "a shared object's Thumb initialiser (-init): DT_INIT reaches it and the dynamic linker runs it",
        "cmd": ["sh", "-c", "{bin}/oxl-link -shared -init lib_start -soname libinit.so -o libinit.so initlib.o " + LIB +
                "/libc.so.6 && " + link("initlib-main.o libinit.so") + RUN_SHARED],
        "stdout": "lib_start ran\nmain ready\n",
        "stderr": "",
        "check": thumb_init,
    },
]
