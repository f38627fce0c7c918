"""oxl-link's command line: what it refuses before any link starts, each
with a message and status 1."""

CASES = [
    {
        "name": "no input files",
        "cmd": ["oxl-link", "-o", "out"],
        "stdout": "",
        "stderr": "oxl-link: no input files\n",
        "status": 1,
    },
    {
        "name": "an unknown option",
        "cmd": ["oxl-link", "--frobnicate", "a.o"],
        "stderr": "oxl-link: unrecognized option '--frobnicate'\n",
        "status": 1,
    },
    {
        "name": "an option without its argument",
        "cmd": ["oxl-link", "a.o", "-o"],
        "stderr": "oxl-link: option '-o' requires an argument\n",
        "status": 1,
    },
    {
        "name": "an unknown -z keyword",
        "cmd": ["oxl-link", "-z", "sideways", "a.o"],
        "stderr": "oxl-link: unknown -z option: sideways\n",
        "status": 1,
    },
    {
        "name": "a bad page size",
        "cmd": ["oxl-link", "-z", "max-page-size=0x1g", "a.o"],
        "stderr": "oxl-link: invalid number in -z max-page-size=0x1g\n",
        "status": 1,
    },
    {
        "name": "an unknown hash style",
        "cmd": ["oxl-link", "--hash-style=fancy", "a.o"],
        "stderr": "oxl-link: unknown hash style: fancy\n",
        "status": 1,
    },
    {
        "name": "-shared with -r",
        "cmd": ["oxl-link", "-shared", "-r", "a.o"],
        "stderr": "oxl-link: -shared and -r may not be used together\n",
        "status": 1,
    },
    {
        "name": "a library not on the search path",
        "cmd": ["oxl-link", "-L", "lib", "-lmissing"],
        "files": {"lib/libother.a": "!<arch>\n"},
        "stderr": "oxl-link: cannot find -lmissing\n",
        "status": 1,
    },
    {
        "name": "an input that is missing",
        "cmd": ["oxl-link", "nothere.o"],
        "stderr": "oxl-link: cannot open nothere.o: No such file or directory\n",
        "status": 1,
    },
    {
        "name": "a linker script is not read",
        "cmd": ["oxl-link", "libc.so"],
        "files": {"libc.so": "/* script */\nGROUP ( libc.so.6 )\n"},
        "stderr": "oxl-link: libc.so: file format not recognized\n",
        "status": 1,
    },
    {
        "name": "a version script with an error",
        "cmd": ["oxl-link", "--version-script", "v.map", "libc.so"],
        "files": {"v.map": "V1 { global: a; local: *; } V9;\n", "libc.so": "x"},
        "stderr": "oxl-link: v.map:1: dependency on unknown version `V9' in version script\n",
        "status": 1,
    },
]
