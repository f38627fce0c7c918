"""Shared objects linked through oxl-link from ARM and Thumb objects, a
versioned shared library, an as-needed library nothing uses and an
archive: the dynamic tags in their order, the dynamic symbols with their
versions, the version definitions and requirements, and the hash tables,
as the link sized them (--print-dynamic, stopping before the final
link)."""

LINK = "{fixtures}/link"

API_LINK = """\
Dynamic tags:
  NEEDED libvbase.so.2
  SONAME libapi.so.1
  HASH 0x0
  ZUN_HASH 0x0
  STRTAB 0x0
  SYMTAB 0x0
  STRSZ 0x6e
  SYMENT 0x10
  PLTGOT 0x0
  PLTRELSZ 0x0
  PLTREL 0x11
  JMPREL 0x0
  REL 0x0
  RELSZ 0x0
  RELENT 0x8
  VERDEF 0x0
  VERDEFNUM 0x3
  VERNEED 0x0
  VERNEEDNUM 0x1
  VERSYM 0x0
  NULL 0x0
Dynamic symbols (11 with the null entry, 2 local):
  3 base_get@VBASE_1 defined default
  4 base_value@VBASE_1 defined default
  5 base_call@VBASE_2 defined default
  6 api_data@@API_1 defined default
  7 API_1@@API_1 defined default
  8 api_one@@API_1 defined default
  9 API_2@@API_2 defined default
  10 api_two@@API_2 defined default
Version definitions:
  1 flags 1: libapi.so.1
  2 flags 0: API_1
  3 flags 0: API_2 API_1
Version requirements:
  libvbase.so.2: VBASE_2 (5) VBASE_1 (4)
Hash: 3 buckets, 11 chains
Zun hash: 3 buckets, first symbol 6, 1 bloom words, shift 5
"""


def api_link(obj):
    return ["oxl-link", "-shared", "-soname", "libapi.so.1", "--version-script", LINK + "/api.map",
            "-o", "out.so", LINK + "/" + obj, "-L", LINK, "-lvbase", "--as-needed", "-lvother",
            "--no-as-needed", "-lvarc", "--print-dynamic", "--no-final-link", "--spare-dynamic-tags=0"]


CASES = [
    # The as-needed library defines nothing the link uses: no NEEDED.  The
    # archive member that defines arc_used is pulled and made local by the
    # script's "local: *"; the versions of the shared library are needed in
    # the order the references met them, numbered after the definitions.
    {"name": "a versioned shared object from ARM code", "cmd": api_link("api.o"), "stdout": API_LINK, "stderr": ""},
    {"name": "the same from Thumb code", "cmd": api_link("api-thumb.o"), "stdout": API_LINK, "stderr": ""},
    {
        "name": "run paths and binding flags of a shared object",
        "cmd": ["oxl-link", "-shared", "-o", "x.so", LINK + "/api.o", "-L", LINK, "-lvbase", "-lvarc",
                "-rpath", "/opt/a", "-rpath", "/opt/b", "--enable-new-dtags", "-z", "now", "-z", "nodelete",
                "--hash-style=sysv", "--spare-dynamic-tags=0", "--print-dynamic", "--no-final-link"],
        "stdout": """\
Dynamic tags:
  NEEDED libvbase.so.2
  RUNPATH /opt/a:/opt/b
  HASH 0x0
  STRTAB 0x0
  SYMTAB 0x0
  STRSZ 0x85
  SYMENT 0x10
  PLTGOT 0x0
  PLTRELSZ 0x0
  PLTREL 0x11
  JMPREL 0x0
  REL 0x0
  RELSZ 0x0
  RELENT 0x8
  FLAGS 0x8
  FLAGS_1 0x9
  VERNEED 0x0
  VERNEEDNUM 0x1
  VERSYM 0x0
  NULL 0x0
Dynamic symbols (12 with the null entry, 2 local):
  3 api_one defined default
  4 arc_used defined default
  5 api_two defined default
  6 api_common defined default
  7 api_internal defined default
  8 api_data defined default
  9 base_get@VBASE_1 defined default
  10 base_value@VBASE_1 defined default
  11 base_call@VBASE_2 defined default
Version requirements:
  libvbase.so.2: VBASE_2 (3) VBASE_1 (2)
Hash: 3 buckets, 12 chains
""",
    },
    # Without new tags: DT_RPATH and DT_BIND_NOW; an executable keeps no
    # DF_1_NODELETE.  Without definitions the first needed version is 2.
    {
        "name": "an executable against the versioned library",
        "cmd": ["oxl-link", "-o", "x", LINK + "/api.o", "-L", LINK, "-lvbase", "-lvarc", "-e", "api_one",
                "-rpath", "/opt/a", "-z", "now", "-z", "nodelete", "--hash-style=zun", "--spare-dynamic-tags", "0",
                "--print-dynamic", "--no-final-link"],
        "stdout": """\
Dynamic tags:
  NEEDED libvbase.so.2
  RPATH /opt/a
  ZUN_HASH 0x0
  STRTAB 0x0
  SYMTAB 0x0
  STRSZ 0x44
  SYMENT 0x10
  DEBUG 0x0
  PLTGOT 0x0
  PLTRELSZ 0x0
  PLTREL 0x11
  JMPREL 0x0
  REL 0x0
  RELSZ 0x0
  RELENT 0x8
  BIND_NOW 0x0
  FLAGS_1 0x1
  VERNEED 0x0
  VERNEEDNUM 0x1
  VERSYM 0x0
  NULL 0x0
Dynamic symbols (4 with the null entry, 0 local):
  1 base_value@VBASE_1 defined default
  2 base_get@VBASE_1 defined default
  3 base_call@VBASE_2 defined default
Version requirements:
  libvbase.so.2: VBASE_2 (3) VBASE_1 (2)
Zun hash: 2 buckets, first symbol 2, 1 bloom words, shift 5
""",
    },
    {
        "name": "a script version without its symbol",
        "cmd": ["oxl-link", "-shared", "--no-undefined-version", "--version-script", "v.map", "-o", "x.so",
                LINK + "/api.o", "-L", LINK, "-lvbase", "-lvarc", "--no-final-link"],
        "files": {"v.map": "API_1 { global: api_one; api_gone; local: *; };\n"},
        "stdout": "",
        "stderr": "oxl-link: api_gone: undefined version: API_1\n"
                  "oxl-link: failed to set dynamic section sizes: bad value\n",
        "status": 1,
    },
    {
        "name": "a strong definition in a second object",
        "cmd": ["oxl-link", "-shared", "-o", "x.so", LINK + "/api.o", LINK + "/dup.o", "-L", LINK, "-lvbase",
                "-lvarc", "--no-final-link"],
        "stdout": "",
        "stderr": "oxl-link: " + LINK + "/dup.o: multiple definition of `api_data'; first defined in "
                  + LINK + "/api.o\n",
        "status": 1,
    },
    # Symbol input: the default version of each name of the shared library
    # gets indirect entries for the bare and the single-separator name, the
    # hidden version stands alone; of the archive only the member that
    # defines a wanted name joins; the commons of the object get space.
    {
        "name": "the link hash table after symbol input",
        "cmd": ["oxl-link", "-shared", "-o", "x.so", LINK + "/api.o", "-L", LINK, "-lvbase", "-lvarc",
                "--print-symbols", "--no-final-link"],
        "stdout": """\
Symbols:
  _DYNAMIC defined {fixtures}/link/api.o def_regular,forced_local type 1 size 0 hidden version -
  _GLOBAL_OFFSET_TABLE_ defined {fixtures}/link/api.o def_regular,forced_local type 1 size 0 hidden version -
  api_common defined {fixtures}/link/api.o ref_regular,ref_regular_nonweak,def_regular type 1 size 4 default version - dynamic
  api_data defined {fixtures}/link/api.o def_regular type 1 size 4 default version - dynamic
  api_internal defined {fixtures}/link/api.o def_regular type 2 size 24 default version - dynamic
  api_one defined {fixtures}/link/api.o def_regular type 2 size 40 default version - dynamic
  api_two defined {fixtures}/link/api.o def_regular type 2 size 32 default version - dynamic
  arc_used defined {fixtures}/link/libvarc.a(arc-used.o) ref_regular,ref_regular_nonweak,def_regular type 2 size 8 default version - dynamic
  base_call indirect -> base_call@@VBASE_2
  base_call@@VBASE_2 defined {fixtures}/link/libvbase.so ref_regular,ref_regular_nonweak,def_dynamic,dynamic_def type 2 size 8 default version VBASE_2 dynamic
  base_call@VBASE_1 defined {fixtures}/link/libvbase.so def_dynamic,dynamic_def type 2 size 8 default version VBASE_1
  base_call@VBASE_2 indirect -> base_call@@VBASE_2
  base_get indirect -> base_get@@VBASE_1
  base_get@@VBASE_1 defined {fixtures}/link/libvbase.so ref_regular,ref_regular_nonweak,def_dynamic,dynamic_def type 2 size 20 default version VBASE_1 dynamic
  base_get@VBASE_1 indirect -> base_get@@VBASE_1
  base_unused indirect -> base_unused@@VBASE_1
  base_unused@@VBASE_1 defined {fixtures}/link/libvbase.so def_dynamic,dynamic_def type 2 size 8 default version VBASE_1
  base_unused@VBASE_1 indirect -> base_unused@@VBASE_1
  base_value indirect -> base_value@@VBASE_1
  base_value@@VBASE_1 defined {fixtures}/link/libvbase.so ref_regular,ref_regular_nonweak,def_dynamic,dynamic_def type 1 size 4 default version VBASE_1 dynamic
  base_value@VBASE_1 indirect -> base_value@@VBASE_1
  base_weak indirect -> base_weak@@VBASE_1
  base_weak@@VBASE_1 defweak {fixtures}/link/libvbase.so def_dynamic,dynamic_def type 2 size 8 default version VBASE_1
  base_weak@VBASE_1 indirect -> base_weak@@VBASE_1
""",
    },
    # The array tags follow the output sections that received input.
    {
        "name": "initialiser arrays of an executable",
        "cmd": ["oxl-link", "-o", "x", LINK + "/ctor.o", LINK + "/libvbase.so", "-e", "ctor_state",
                "--print-dynamic", "--no-final-link", "--spare-dynamic-tags=0"],
        "stdout": """\
Dynamic tags:
  NEEDED libvbase.so.2
  PREINIT_ARRAY 0x0
  PREINIT_ARRAYSZ 0x0
  INIT_ARRAY 0x0
  INIT_ARRAYSZ 0x0
  FINI_ARRAY 0x0
  FINI_ARRAYSZ 0x0
  HASH 0x0
  ZUN_HASH 0x0
  STRTAB 0x0
  SYMTAB 0x0
  STRSZ 0xf
  SYMENT 0x10
  DEBUG 0x0
  NULL 0x0
Dynamic symbols (1 with the null entry, 0 local):
Hash: 1 buckets, 1 chains
Zun hash: 1 buckets, first symbol 1, 1 bloom words, shift 0
""",
        "stderr": "",
    },
    {
        "name": "an early initialiser in a shared object",
        "cmd": ["oxl-link", "-shared", "-o", "x.so", LINK + "/ctor.o", "--no-final-link"],
        "stdout": "",
        "stderr": "oxl-link: " + LINK + "/ctor.o: .preinit_array section is not allowed in DSO\n"
                  "oxl-link: failed to set dynamic section sizes: nonrepresentable section on output\n",
        "status": 1,
    },
    # The script's globs choose the exported names and their versions; the
    # base definition names the output file without a soname.
    {
        "name": "a version script with globs",
        "cmd": ["oxl-link", "-shared", "-o", "x.so", "--version-script", "g.map", LINK + "/api.o", "-L", LINK,
                "-lvbase", "-lvarc", "--print-dynamic", "--no-final-link", "--hash-style=sysv",
                "--spare-dynamic-tags=0"],
        "files": {"g.map": "API_1 {\n  global: api_o*; api_data;\n  local: *;\n};\nAPI_2 { global: api_t?o; } API_1;\n"},
        "stdout": """\
Dynamic tags:
  NEEDED libvbase.so.2
  HASH 0x0
  STRTAB 0x0
  SYMTAB 0x0
  STRSZ 0x67
  SYMENT 0x10
  PLTGOT 0x0
  PLTRELSZ 0x0
  PLTREL 0x11
  JMPREL 0x0
  REL 0x0
  RELSZ 0x0
  RELENT 0x8
  VERDEF 0x0
  VERDEFNUM 0x3
  VERNEED 0x0
  VERNEEDNUM 0x1
  VERSYM 0x0
  NULL 0x0
Dynamic symbols (11 with the null entry, 2 local):
  3 api_one@@API_1 defined default
  4 api_two@@API_2 defined default
  5 api_data@@API_1 defined default
  6 base_get@VBASE_1 defined default
  7 base_value@VBASE_1 defined default
  8 base_call@VBASE_2 defined default
  9 API_1@@API_1 defined default
  10 API_2@@API_2 defined default
Version definitions:
  1 flags 1: x.so
  2 flags 0: API_1
  3 flags 0: API_2 API_1
Version requirements:
  libvbase.so.2: VBASE_2 (5) VBASE_1 (4)
Hash: 3 buckets, 11 chains
""",
    },
]
