"""oxl-link --gc-sections: the sections nothing reaches from the entry
leave the link, and --print-gc-sections names them."""

GC = "{fixtures}/link-sections/gc.o"

CASES = [
    {
        "name": "unused code and data are removed and named",
        "cmd": ["oxl-link", "--gc-sections", "--print-gc-sections", "--no-final-link", "-o", "out", GC],
        "stderr": "removing unused section '.text.unused' in file '" + GC + "'\n"
        "removing unused section '.data.unused_data' in file '" + GC + "'\n",
    },
    {
        "name": "another entry keeps other sections",
        "cmd": ["oxl-link", "--gc-sections", "--print-gc-sections", "--no-final-link", "-e", "unused", "-o", "out", GC],
        "stderr": "removing unused section '.text.used' in file '" + GC + "'\n"
        "removing unused section '.text._start' in file '" + GC + "'\n"
        "removing unused section '.data.used_data' in file '" + GC + "'\n",
    },
    {
        "name": "a shared object keeps every section its exported symbols are in",
        "cmd": ["oxl-link", "-shared", "--gc-sections", "--print-gc-sections", "--no-final-link", "-o", "out.so", GC],
        "stderr": "",
    },
    {
        "name": "without --print-gc-sections nothing is said",
        "cmd": ["oxl-link", "--gc-sections", "--no-final-link", "-o", "out", GC],
        "stderr": "",
    },
]
