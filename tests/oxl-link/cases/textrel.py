"""Text relocations in a shared object: a literal-pool word of .text needs
a dynamic relocation, so the output gets DT_TEXTREL; --warn-shared-textrel
warns about it and -z text refuses the link (no output is left); the link
map (-M) names the symbol and the section.  The
object makes no calls, so the output has no PLT relocations either."""
import os
import subprocess

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "src", "linkrun")


def SETUP(work):
    subprocess.run(["llvm-mc", "-triple=armv7a-linux-gnueabi", "-filetype=obj", os.path.join(SRC, "textrel.s"),
                    "-o", os.path.join(work, "textrel.o")], check=True)


def textrel(work):
    out = subprocess.run(["llvm-readelf", "-d", "-r", "-S", os.path.join(work, "t.so")], capture_output=True,
                         text=True, check=True).stdout
    assert "(TEXTREL)" in out, out
    rels = [line.split() for line in out.splitlines() if "R_ARM_" in line]
    assert len(rels) == 1 and rels[0][2] == "R_ARM_ABS32" and rels[0][4] == "value", out
    dyn = {line.split()[1]: line.split()[2] for line in out.splitlines() if line.strip().startswith("0x0")}
    reldyn = [line for line in out.splitlines() if " .rel.dyn " in line][0].replace("[ ", "[").split()
    assert int(dyn["(REL)"], 16) == int(reldyn[3], 16) and dyn["(RELSZ)"] == "8", (dyn, reldyn)


def no_output(work):
    assert not os.path.exists(os.path.join(work, "t.so"))


LINK = ["oxl-link", "-shared", "-o", "t.so", "textrel.o"]

CASES = [
    {"name": "a text relocation makes DT_TEXTREL without a word", "cmd": LINK, "stdout": "", "stderr": "",
     "status": 0, "check": textrel},
    {"name": "--warn-shared-textrel warns", "cmd": LINK + ["--warn-shared-textrel"], "stdout": "",
     "stderr": "oxl-link: warning: creating a DT_TEXTREL in a shared object\n", "status": 0, "check": textrel},
    {"name": "-z text makes it an error", "cmd": LINK + ["-z", "text"], "stdout": "",
     "stderr": "oxl-link: read-only segment has dynamic relocations\n", "status": 1, "check": no_output},
    {"name": "the link map names the text relocation",
     "cmd": ["sh", "-c", "{bin}/" + " ".join(LINK) + " -M | grep 'read-only section'"],
     "stdout": "textrel.o: dynamic relocation against `value' in read-only section `.text'\n", "stderr": "",
     "status": 0, "check": textrel},
    {"name": "a later -z notext undoes -z text", "cmd": LINK + ["-z", "text", "-z", "notext"], "stdout": "",
     "stderr": "", "status": 0, "check": textrel},
]
