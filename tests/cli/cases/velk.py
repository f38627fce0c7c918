# velk++: the informational options and the command lines of -### for the
# inputs and options of the compiler table and the built-in specs, with the
# stand-in programs of velkcommon.py found through -Bsb.  Temporary files
# appear as $TMP1, $TMP2, ..., the configured system root as $SYSROOT.
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velkcommon import SOURCES, T, driver, golden, no_temporaries, setup, standins  # noqa: E402

SETUP = setup


def velk(name, *args, **kw):
    return driver(name, "velk++", *args, **kw)


def nothing_in(path):
    def make(p):
        os.makedirs(p, exist_ok=True)
    return make


DRAFT = [
    # Informational options.
    velk("no arguments", check=no_temporaries),
    velk("help", "--help"),
    velk("version", "--version"),
    velk("version and -v", "--version", "-v", "-Bsb", check=no_temporaries),
    velk("-v alone", "-v"),
    velk("dumpversion", "-dumpversion", "-Wno-such-option"),
    velk("dumpfullversion", "-dumpfullversion"),
    velk("dumpmachine", "-dumpmachine"),
    velk("print-search-dirs", "-print-search-dirs"),
    velk("print-file-name", "-print-file-name=libvelk.a", "-Bsb"),
    velk("print-file-name found", "-print-file-name=" + "libwholeprog_plugin.so", "-Bsb"),
    velk("print-libvelk-file-name", "-print-libvelk-file-name"),
    velk("print-prog-name", "-print-prog-name=as", "-Bsb"),
    velk("print-prog-name ld with fuse-ld", "-print-prog-name=ld", "-fuse-ld=brass", "-Bsb"),
    velk("print-multi-lib", "-print-multi-lib"),
    velk("print-multi-directory", "-print-multi-directory"),
    velk("print-multi-os-directory", "-print-multi-os-directory"),
    velk("print-multiarch", "-print-multiarch"),
    velk("print-sysroot", "-print-sysroot"),
    velk("print-sysroot given", "-print-sysroot", "--sysroot=/given/root"),
    velk("print-sysroot-headers-suffix", "-print-sysroot-headers-suffix"),
    velk("target-help", "-###", "-Bsb", "--target-help"),
    # Problems reported before the informational options still fail the run.
    velk("unknown option with a hint", "-Wal", "hello.cc"),
    velk("unknown option without a hint", "-fzzzzzzzzzzzzzzzzzzzzzzzzz", "hello.cc"),
    velk("unknown option and version", "-fno-such-thing", "--version"),
    velk("misspelt option", "-fomit-frame-pointr", "hello.cc"),
    velk("missing input and print option", "missing.cc", "-print-multi-lib"),
    velk("missing input and dumpmachine", "missing.cc", "-dumpmachine"),
    velk("missing response file", "@opts", "hello.cc"),
    velk("rejected driver option", "-quiet", "hello.cc"),
    velk("unknown no- warning is left to the compiler", "-###", "-Bsb", "-c", "-Wno-such-warning", "hello.cc"),
    # Fatal command-line errors.
    velk("output same as input", "hello.cc", "-o", "hello.cc"),
    velk("empty output name", "hello.cc", "-o", ""),
    velk("-o with -c and two sources", "-c", "-o", "x.o", "hello.cc", "a.cp"),
    velk("unknown save-temps", "-save-temps=foo", "hello.cc"),
    velk("offload target", "-foffload=nvptx-none", "hello.cc"),
    velk("standard input for a header", "-x", "c-header", "-", "-c"),
    velk("unknown language", "-###", "-Bsb", "-x", "fortran77", "hello.cc"),
    velk("language not installed", "-###", "-Bsb", "-c", "prog.m", files={"prog.m": "x\n"}),
    # Compile and link.
    velk("compile and link", "-###", "-Bsb", "hello.cc", "-o", "hello"),
    # Every kind but the object file, which the compilations' outputs
    # would write over ("object file only" has it).
    velk("every input kind", "-###", "-Bsb", "-c", *[s for s in SOURCES if s != "a.o"]),
    velk("object file only", "-###", "-Bsb", "-c", "a.o"),
    velk("standard input", "-###", "-Bsb", "-E", "-", stdin="int x;\n"),
    velk("standard input without -E", "-###", "-Bsb", "-", stdin="int x;\n"),
    velk("compile only", "-###", "-Bsb", "-S", "hello.cc"),
    velk("preprocess only", "-###", "-Bsb", "-E", "hello.cc", "-o", "hello.ii"),
    velk("pipe", "-###", "-Bsb", "-pipe", "-c", "hello.cc"),
    velk("save-temps", "-###", "-Bsb", "-save-temps", "hello.cc", "-o", "hello"),
    velk("save-temps obj", "-###", "-Bsb", "-save-temps=obj", "-c", "hello.cc", "-o", "out/hello.o",
         files={"out/.keep": ""}),
    velk("pipe and save-temps", "-###", "-Bsb", "-pipe", "-save-temps", "-c", "hello.cc"),
    velk("explicit languages", "-###", "-Bsb", "-c", "-x", "c", "prog.txt", "-x", "assembler", "asm.txt",
         "-x", "none", "a.cp", files={"prog.txt": "x\n", "asm.txt": "x\n"}),
    velk("x after the last input", "-###", "-Bsb", "-c", "a.cp", "-x", "c"),
    velk("linker options in order", "-###", "-Bsb", "a.o", "-Wl,-Map,out.map,,-x", "-Xlinker", "--gc-sections",
         "-L/opt/lib", "-lfoo", "b.o", files={"b.o": "x\n"}),
    velk("static", "-###", "-Bsb", "-static", "hello.cc"),
    velk("shared", "-###", "-Bsb", "-shared", "hello.cc", "-o", "libh.so"),
    velk("static-libplusrt", "-###", "-Bsb", "-static-libplusrt", "hello.cc"),
    velk("ARM options", "-###", "-Bsb", "-c", "-mcpu=cortex-a9", "-mfpu=neon", "-mfloat-abi=hard", "-mthumb",
         "hello.cc"),
    velk("ARM architecture", "-###", "-Bsb", "-c", "-march=armv7-a", "hello.cc"),
    velk("big-endian link", "-###", "-Bsb", "-mbig-endian", "hello.cc"),
    velk("defines and includes", "-###", "-Bsb", "-c", "-DX", "-I", "inc", "-UY", "-D", "Z=1", "-O1", "-O2",
         "-g", "-Wall", "hello.cc"),
    velk("wrapper", "-###", "-Bsb", "-wrapper", "gdb,--args", "-c", "hello.cc"),
    velk("two -B directories", "-###", "-Bfirst", "-Bsb", "-c", "hello.cc",
         files={"first/as": "#!/bin/sh\n"}),
    velk("include directories of -B", "-###", "-Bsb", "-Binc", "-c", "hello.cc",
         files={"inc/include/.keep": "", "inc/include-fixed/.keep": ""}),
    velk("no linker plugin", "-###", "-Bsb", "-fno-use-linker-plugin", "hello.cc"),
    velk("linker plugin missing", "-###", "-Bbare", "hello.cc", files={"bare/.keep": ""}),
    velk("no gather2 means ld", "-###", "-Bnogather", "-fno-use-linker-plugin", "hello.cc",
         files={"nogather/.keep": ""}),
    velk("syntax only", "-###", "-Bsb", "-fsyntax-only", "hello.cc"),
    velk("compare-debug", "-###", "-Bsb", "-fcompare-debug", "-c", "hello.cc"),
    velk("response file", "-###", "-Bsb", "-c", "@opts", files={"opts": "-DFROM_FILE 'a b.cc'\n", "a b.cc": "x\n"}),
    velk("response file in the link", "-###", "-Bsb", "@opts", files={"opts": "a.o 'b c.o'\n", "b c.o": "x\n"}),
    velk("archive member", "-###", "-Bsb", "lib.a@0x40", files={"lib.a": "!<arch>\n"}),
    velk("archive member with an offset past any integer", "-Bsb", "-c", "lib.a@99999999999999999999999",
         files={"lib.a": "!<arch>\n"}),
    velk("archive member offset without digits", "-Bsb", "lib.a@0x", files={"lib.a": "!<arch>\n"}),
    velk("split dwarf", "-###", "-Bsb", "-gsplit-dwarf", "-c", "hello.cc"),
    velk("inputs of a combinable row compile together", "-###", "-Bsb", "-c", "-o", "out.o", "-x", "lto", "a.o", "b.o",
         files={"b.o": "x\n"}),
    velk("headers under a given system root", "-###", "-Bsb", "-c", "--sysroot=/given/root", "hello.cc"),
    velk("coverage", "-###", "-Bsb", "--coverage", "hello.cc"),
    velk("sanitizer", "-###", "-Bsb", "-fsanitize=address", "hello.cc"),
]

GOLDEN = {
    'no arguments': (1,
        '',
        '''velk++: fatal error: no input files
compilation terminated.
'''),
    'help': (0,
        '''Usage: velk++ [options] file...
Options:
  -pass-exit-codes         Exit with highest error code from a phase.
  --help                   Display this information.
  --target-help            Display target specific command line options.
  --help={common|optimizers|params|target|warnings|[^]{joined|separate|undocumented}}[,...].
                           Display specific types of command line options.
  (Use '-v --help' to display command line options of sub-processes).
  --version                Display compiler version information.
  -dumpspecs               Display all of the built in spec strings.
  -dumpversion             Display the version of the compiler.
  -dumpmachine             Display the compiler's target processor.
  -print-search-dirs       Display the directories in the compiler's search path.
  -print-libvelk-file-name  Display the name of the compiler's companion library.
  -print-file-name=<lib>   Display the full path to library <lib>.
  -print-prog-name=<prog>  Display the full path to compiler component <prog>.
  -print-multiarch         Display the target's normalized ZUN triplet, used as
                           a component in the library path.
  -print-multi-directory   Display the root directory for versions of libvelk.
  -print-multi-lib         Display the mapping between command line options and
                           multiple library search directories.
  -print-multi-os-directory Display the relative path to OS libraries.
  -print-sysroot           Display the target libraries directory.
  -print-sysroot-headers-suffix Display the sysroot suffix used to find headers.
  -Wa,<options>            Pass comma-separated <options> on to the assembler.
  -Wp,<options>            Pass comma-separated <options> on to the preprocessor.
  -Wl,<options>            Pass comma-separated <options> on to the linker.
  -Xassembler <arg>        Pass <arg> on to the assembler.
  -Xpreprocessor <arg>     Pass <arg> on to the preprocessor.
  -Xlinker <arg>           Pass <arg> on to the linker.
  -save-temps              Do not delete intermediate files.
  -save-temps=<arg>        Do not delete intermediate files.
  -no-canonical-prefixes   Do not canonicalize paths when building relative
                           prefixes to other velk components.
  -pipe                    Use pipes rather than intermediate files.
  -time                    Time the execution of each subprocess.
  -specs=<file>            Override built-in specs with the contents of <file>.
  -std=<standard>          Assume that the input sources are for <standard>.
  --sysroot=<directory>    Use <directory> as the root directory for headers
                           and libraries.
  -B <directory>           Add <directory> to the compiler's search paths.
  -v                       Display the programs invoked by the compiler.
  -###                     Like -v but options quoted and commands not executed.
  -E                       Preprocess only; do not compile, assemble or link.
  -S                       Compile only; do not assemble or link.
  -c                       Compile and assemble, but do not link.
  -o <file>                Place the output into <file>.
  -pie                     Create a dynamically linked position independent
                           executable.
  -shared                  Create a shared library.
  -x <language>            Specify the language of the following input files.
                           Permissible languages include: c c++ assembler none
                           'none' means revert to the default behavior of
                           guessing the language based on the file's extension.

Options starting with -g, -f, -m, -O, -W, or --param are automatically
 passed on to the various sub-processes invoked by velk++.  In order to pass
 other options on to these processes the -W<letter> options must be used.

For bug reporting instructions, please see:
<https://bugs.korvel.invalid/>.
''',
        ''),
    'version': (0,
        '''velk++ (ZUN Korvel) 8.3.0
Copyright (C) 2026 The Korvel toolchain developers.
This program is free software; you may redistribute it under the terms of
the licence that comes with its sources.
This program has absolutely no warranty.

''',
        ''),
    'version and -v': (0,
        '''velk++ (ZUN Korvel) 8.3.0
Copyright (C) 2026 The Korvel toolchain developers.
This program is free software; you may redistribute it under the terms of
the licence that comes with its sources.
This program has absolutely no warranty.


''',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
COLLECT_LTO_RELAY=sb/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='--version' '-v' '-B' 'sb' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1 -quiet -v -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ help-dummy -quiet -dumpbase help-dummy -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase help-dummy -version --version -o $TMP1.s
COLLECT_VELK_OPTIONS='--version' '-v' '-B' 'sb' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as -v -march=armv5tej -mfloat-abi=soft -meabi=5 --version -o $TMP2.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='--version' '-v' '-B' 'sb' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/gather2 -plugin sb/libwholeprog_plugin.so -plugin-opt=sb/lto-relay -plugin-opt=-fresolution=$TMP3.res -plugin-opt=-pass-through=-lvelk_s -plugin-opt=-pass-through=-lvelk -plugin-opt=-pass-through=-lc -plugin-opt=-pass-through=-lvelk_s -plugin-opt=-pass-through=-lvelk --sysroot=$SYSROOT --eh-frame-hdr -dynamic-linker /usr/lib/ld-uClibc.so.1 -X -m armelf_linux_eabi --version crt1.o crti.o crtbegin.o -Lsb $TMP2.o -lvelk_s -lvelk -lc -lvelk_s -lvelk crtend.o crtn.o
COLLECT_VELK_OPTIONS='--version' '-v' '-B' 'sb' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    '-v alone': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
'''),
    'dumpversion': (0,
        '''8.3.0
''',
        ''),
    'dumpfullversion': (0,
        '''8.3.0
''',
        ''),
    'dumpmachine': (0,
        '''arm-kr22170-linux-uclibczuneabi
''',
        ''),
    'print-search-dirs': (0,
        '''install: {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/
programs: ={bin}/../libexec/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/:{bin}/../libexec/velk/:{bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/../../../../arm-kr22170-linux-uclibczuneabi/bin/arm-kr22170-linux-uclibczuneabi/8.3.0/:{bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/../../../../arm-kr22170-linux-uclibczuneabi/bin/
libraries: ={bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/:{bin}/../lib/velk/:{bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/../../../../arm-kr22170-linux-uclibczuneabi/lib/arm-kr22170-linux-uclibczuneabi/8.3.0/:{bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/../../../../arm-kr22170-linux-uclibczuneabi/lib/:$SYSROOT/lib/arm-kr22170-linux-uclibczuneabi/8.3.0/:$SYSROOT/lib/:$SYSROOT/usr/lib/arm-kr22170-linux-uclibczuneabi/8.3.0/:$SYSROOT/usr/lib/
''',
        ''),
    'print-file-name': (0,
        '''libvelk.a
''',
        ''),
    'print-file-name found': (0,
        '''sb/libwholeprog_plugin.so
''',
        ''),
    'print-libvelk-file-name': (0,
        '''libvelk.a
''',
        ''),
    'print-prog-name': (0,
        '''sb/as
''',
        ''),
    'print-prog-name ld with fuse-ld': (0,
        '''ld.brass
''',
        ''),
    'print-multi-lib': (0,
        '''.;
''',
        ''),
    'print-multi-directory': (0,
        '''.
''',
        ''),
    'print-multi-os-directory': (0,
        '''.
''',
        ''),
    'print-multiarch': (0,
        '''
''',
        ''),
    'print-sysroot': (0,
        '''$SYSROOT
''',
        ''),
    'print-sysroot given': (0,
        '''/given/root
''',
        ''),
    'print-sysroot-headers-suffix': (1,
        '',
        '''velk++: fatal error: not configured with sysroot headers suffix
compilation terminated.
'''),
    'target-help': (0,
        '''Assembler options
=================

Use "-Wa,OPTION" to pass "OPTION" to the assembler.


Linker options
==============

Use "-Wl,OPTION" to pass "OPTION" to the linker.

''',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
COLLECT_LTO_RELAY=sb/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '--target-help' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1 -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ help-dummy -quiet -dumpbase help-dummy "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase help-dummy --target-help -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '--target-help' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" --target-help -o $TMP2.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '--target-help' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/gather2 -plugin sb/libwholeprog_plugin.so "-plugin-opt=sb/lto-relay" "-plugin-opt=-fresolution=$TMP3.res" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "-plugin-opt=-pass-through=-lc" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "--sysroot=$SYSROOT" --eh-frame-hdr -dynamic-linker /usr/lib/ld-uClibc.so.1 -X -m armelf_linux_eabi --target-help crt1.o crti.o crtbegin.o -Lsb $TMP2.o -lvelk_s -lvelk -lc -lvelk_s -lvelk crtend.o crtn.o
COLLECT_VELK_OPTIONS='-B' 'sb' '--target-help' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'unknown option with a hint': (1,
        '',
        '''velk++: error: unrecognized command line option '-Wal'; did you mean '-Wa,'?
'''),
    'unknown option and version': (1,
        '''velk++ (ZUN Korvel) 8.3.0
Copyright (C) 2026 The Korvel toolchain developers.
This program is free software; you may redistribute it under the terms of
the licence that comes with its sources.
This program has absolutely no warranty.

''',
        '''velk++: error: unrecognized command line option '-fno-such-thing'; did you mean '-fno-checking'?
'''),
    'misspelt option': (1,
        '',
        '''velk++: error: unrecognized command line option '-fomit-frame-pointr'; did you mean '-fomit-frame-pointer'?
'''),
    'missing input and print option': (1,
        '''.;
''',
        '''velk++: error: missing.cc: No such file or directory
'''),
    'missing input and dumpmachine': (1,
        '''arm-kr22170-linux-uclibczuneabi
''',
        '''velk++: error: missing.cc: No such file or directory
'''),
    'missing response file': (1,
        '',
        '''velk++: error: opts: No such file or directory
'''),
    'rejected driver option': (1,
        '',
        '''velk++: error: unrecognized command line option '-quiet'
'''),
    'unknown no- warning is left to the compiler': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-Wno-such-warning' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -Wno-such-warning -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-Wno-such-warning' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o hello.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-Wno-such-warning' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'output same as input': (1,
        '',
        '''velk++: fatal error: input file 'hello.cc' is the same as output file
compilation terminated.
'''),
    'empty output name': (1,
        '',
        '''velk++: fatal error: output filename may not be empty
compilation terminated.
'''),
    '-o with -c and two sources': (1,
        '',
        '''velk++: fatal error: cannot specify -o with -c, -S or -E with multiple files
compilation terminated.
'''),
    'unknown save-temps': (1,
        '',
        '''velk++: fatal error: '-save-temps=foo' is an unknown -save-temps option
compilation terminated.
'''),
    'offload target': (1,
        '',
        '''velk++: fatal error: VELK is not configured to support nvptx-none as offload target
compilation terminated.
'''),
    'standard input for a header': (1,
        '',
        '''velk++: fatal error: cannot use '-' as input filename for a precompiled header
compilation terminated.
'''),
    'unknown language': (1,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
COLLECT_LTO_RELAY=sb/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
velk++: error: language fortran77 not recognized
'''),
    'language not installed': (1,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
velk++: error: prog.m: Objective-C compiler not installed on this system
'''),
    'compile and link': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
COLLECT_LTO_RELAY=sb/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-o' 'hello' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-o' 'hello' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o $TMP2.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-o' 'hello' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/gather2 -plugin sb/libwholeprog_plugin.so "-plugin-opt=sb/lto-relay" "-plugin-opt=-fresolution=$TMP3.res" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "-plugin-opt=-pass-through=-lc" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "--sysroot=$SYSROOT" --eh-frame-hdr -dynamic-linker /usr/lib/ld-uClibc.so.1 -X -m armelf_linux_eabi -o hello crt1.o crti.o crtbegin.o -Lsb $TMP2.o -lplusrt -lm -lvelk_s -lvelk -lc -lvelk_s -lvelk crtend.o crtn.o
COLLECT_VELK_OPTIONS='-B' 'sb' '-o' 'hello' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'every input kind': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE a.cp -quiet -dumpbase a.cp "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase a -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o a.o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE a.cxx -quiet -dumpbase a.cxx "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase a -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o a.o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE a.cpp -quiet -dumpbase a.cpp "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase a -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o a.o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE "a.c++" -quiet -dumpbase "a.c++" "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase a -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o a.o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE a.C -quiet -dumpbase a.C "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase a -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o a.o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE a.c -quiet -dumpbase a.c "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase a -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o a.o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -fpreprocessed a.i -quiet -dumpbase a.i "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase a -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o a.o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -fpreprocessed a.ii -quiet -dumpbase a.ii "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase a -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o a.o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o a.o a.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1 -E -lang-asm -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ a.S "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -fno-directives-only -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o a.o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE a.h -quiet -dumpbase a.h "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase a -o $TMP1.s "--output-pch=a.h.vch"
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE a.hh -quiet -dumpbase a.hh "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase a -o $TMP1.s "--output-pch=a.hh.vch"
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'object file only': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
velk++: warning: a.o: linker input file unused because linking not done
'''),
    'standard input': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-E' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1 -E -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ - "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej"
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-E' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'standard input without -E': (1,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
COLLECT_LTO_RELAY=sb/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
velk++: error: -E or -x required when input is from standard input
'''),
    'compile only': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-S' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -o hello.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-S' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'preprocess only': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-E' '-o' 'hello.ii' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -E -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -o hello.ii "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej"
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-E' '-o' 'hello.ii' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'pipe': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-pipe' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -o - |
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o hello.o
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-pipe' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'save-temps': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
COLLECT_LTO_RELAY=sb/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-save-temps' '-o' 'hello' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -E -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -fpch-preprocess -o hello.ii
COLLECT_VELK_OPTIONS='-B' 'sb' '-save-temps' '-o' 'hello' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -fpreprocessed hello.ii -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -o hello.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-save-temps' '-o' 'hello' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o hello.o hello.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-save-temps' '-o' 'hello' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/gather2 -plugin sb/libwholeprog_plugin.so "-plugin-opt=sb/lto-relay" "-plugin-opt=-fresolution=hello.res" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "-plugin-opt=-pass-through=-lc" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "--sysroot=$SYSROOT" --eh-frame-hdr -dynamic-linker /usr/lib/ld-uClibc.so.1 -X -m armelf_linux_eabi -o hello crt1.o crti.o crtbegin.o -Lsb hello.o -lplusrt -lm -lvelk_s -lvelk -lc -lvelk_s -lvelk crtend.o crtn.o
COLLECT_VELK_OPTIONS='-B' 'sb' '-save-temps' '-o' 'hello' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'save-temps obj': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-save-temps=obj' '-c' '-o' 'out/hello.o' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -E -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -fpch-preprocess -o out/hello.ii
COLLECT_VELK_OPTIONS='-B' 'sb' '-save-temps=obj' '-c' '-o' 'out/hello.o' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -fpreprocessed out/hello.ii -quiet -dumpbase out/hello "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase-strip out/hello.o -o out/hello.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-save-temps=obj' '-c' '-o' 'out/hello.o' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o out/hello.o out/hello.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-save-temps=obj' '-c' '-o' 'out/hello.o' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'pipe and save-temps': (0,
        '',
        '''velk++: warning: -pipe ignored because -save-temps specified
Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-pipe' '-save-temps' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -E -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -fpch-preprocess -o hello.ii
COLLECT_VELK_OPTIONS='-B' 'sb' '-pipe' '-save-temps' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -fpreprocessed hello.ii -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -o hello.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-pipe' '-save-temps' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o hello.o hello.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-pipe' '-save-temps' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'explicit languages': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1 -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ prog.txt -quiet -dumpbase prog.txt "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase prog -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o prog.o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o asm.o asm.txt
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE a.cp -quiet -dumpbase a.cp "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase a -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o a.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'x after the last input': (0,
        '',
        '''velk++: warning: '-x c' after last input file has no effect
Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE a.cp -quiet -dumpbase a.cp "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase a -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o a.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'linker options in order': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
COLLECT_LTO_RELAY=sb/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-L/opt/lib' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/gather2 -plugin sb/libwholeprog_plugin.so "-plugin-opt=sb/lto-relay" "-plugin-opt=-fresolution=$TMP1.res" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "-plugin-opt=-pass-through=-lc" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "--sysroot=$SYSROOT" --eh-frame-hdr -dynamic-linker /usr/lib/ld-uClibc.so.1 -X -m armelf_linux_eabi crt1.o crti.o crtbegin.o -L/opt/lib -Lsb a.o -Map out.map "" -x --gc-sections -lfoo b.o -lplusrt -lm -lvelk_s -lvelk -lc -lvelk_s -lvelk crtend.o crtn.o
COLLECT_VELK_OPTIONS='-B' 'sb' '-L/opt/lib' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'static': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
COLLECT_LTO_RELAY=sb/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-static' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-static' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o $TMP2.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-static' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/gather2 -plugin sb/libwholeprog_plugin.so "-plugin-opt=sb/lto-relay" "-plugin-opt=-fresolution=$TMP3.res" "-plugin-opt=-pass-through=-lvelk" "-plugin-opt=-pass-through=-lvelk_eh" "-plugin-opt=-pass-through=-lc" "--sysroot=$SYSROOT" -Bstatic -X -m armelf_linux_eabi crt1.o crti.o crtbeginT.o -Lsb $TMP2.o -lplusrt -lm --start-group -lvelk -lvelk_eh -lc --end-group crtend.o crtn.o
COLLECT_VELK_OPTIONS='-B' 'sb' '-static' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'shared': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
COLLECT_LTO_RELAY=sb/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-shared' '-o' 'libh.so' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-shared' '-o' 'libh.so' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o $TMP2.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-shared' '-o' 'libh.so' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/gather2 -plugin sb/libwholeprog_plugin.so "-plugin-opt=sb/lto-relay" "-plugin-opt=-fresolution=$TMP3.res" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lc" "-plugin-opt=-pass-through=-lvelk_s" "--sysroot=$SYSROOT" --eh-frame-hdr -shared -X -m armelf_linux_eabi -o libh.so crti.o crtbeginS.o -Lsb $TMP2.o -lplusrt -lm -lvelk_s -lc -lvelk_s crtendS.o crtn.o
COLLECT_VELK_OPTIONS='-B' 'sb' '-shared' '-o' 'libh.so' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'static-libplusrt': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
COLLECT_LTO_RELAY=sb/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o $TMP2.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/gather2 -plugin sb/libwholeprog_plugin.so "-plugin-opt=sb/lto-relay" "-plugin-opt=-fresolution=$TMP3.res" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "-plugin-opt=-pass-through=-lc" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "--sysroot=$SYSROOT" --eh-frame-hdr -dynamic-linker /usr/lib/ld-uClibc.so.1 -X -m armelf_linux_eabi crt1.o crti.o crtbegin.o -Lsb $TMP2.o -Bstatic -lplusrt -Bdynamic -lm -lvelk_s -lvelk -lc -lvelk_s -lvelk crtend.o crtn.o
COLLECT_VELK_OPTIONS='-B' 'sb' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'ARM options': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-mcpu=cortex-a9' '-mfpu=neon' '-mfloat-abi=hard' '-mthumb' '-shared-libvelk' '-mabi=aapcs-linux' '-mtls-dialect=zun' '-march=armv7-a+mp+sec+simd'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=cortex-a9" "-mfpu=neon" "-mfloat-abi=hard" -mthumb "-mabi=aapcs-linux" "-mtls-dialect=zun" "-march=armv7-a+mp+sec+simd" -auxbase hello -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-mcpu=cortex-a9' '-mfpu=neon' '-mfloat-abi=hard' '-mthumb' '-shared-libvelk' '-mabi=aapcs-linux' '-mtls-dialect=zun' '-march=armv7-a+mp+sec+simd'
 sb/as "-march=armv7-a+mp+sec" "-mfloat-abi=hard" "-mfpu=neon" "-meabi=5" -o hello.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-mcpu=cortex-a9' '-mfpu=neon' '-mfloat-abi=hard' '-mthumb' '-shared-libvelk' '-mabi=aapcs-linux' '-mtls-dialect=zun' '-march=armv7-a+mp+sec+simd'
'''),
    'ARM architecture': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-c'  '-shared-libvelk' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv7-a'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv7-a" -auxbase hello -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c'  '-shared-libvelk' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv7-a'
 sb/as "-march=armv7-a" "-mfloat-abi=soft" "-meabi=5" -o hello.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-c'  '-shared-libvelk' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv7-a'
'''),
    'big-endian link': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
COLLECT_LTO_RELAY=sb/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-mbig-endian' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mbig-endian "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-mbig-endian' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as -EB "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o $TMP2.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-mbig-endian' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/gather2 -plugin sb/libwholeprog_plugin.so "-plugin-opt=sb/lto-relay" "-plugin-opt=-fresolution=$TMP3.res" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "-plugin-opt=-pass-through=-lc" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "--sysroot=$SYSROOT" --eh-frame-hdr -dynamic-linker /usr/lib/ld-uClibc.so.1 -X -EB -m armelf_linux_eabi crt1.o crti.o crtbegin.o -Lsb $TMP2.o -lplusrt -lm -lvelk_s -lvelk -lc -lvelk_s -lvelk crtend.o crtn.o
COLLECT_VELK_OPTIONS='-B' 'sb' '-mbig-endian' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'defines and includes': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-D' 'X' '-I' 'inc' '-U' 'Y' '-D' 'Z=1' '-O1' '-O2' '-g' '-Wall' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -I inc -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE -D X -U Y -D "Z=1" hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -g -O1 -O2 -Wall -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-D' 'X' '-I' 'inc' '-U' 'Y' '-D' 'Z=1' '-O1' '-O2' '-g' '-Wall' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as -I inc "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o hello.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-D' 'X' '-I' 'inc' '-U' 'Y' '-D' 'Z=1' '-O1' '-O2' '-g' '-Wall' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'wrapper': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 gdb --args sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 gdb --args sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o hello.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'two -B directories': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'first' '-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'first' '-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o hello.o $TMP1.s
COMPILER_PATH=first/:sb/
LIBRARY_PATH=first/:sb/
COLLECT_VELK_OPTIONS='-B' 'first' '-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'include directories of -B': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-B' 'inc' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -isystem inc/include -isystem inc/include-fixed -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-B' 'inc' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o hello.o $TMP1.s
COMPILER_PATH=sb/:inc/
LIBRARY_PATH=sb/:inc/
COLLECT_VELK_OPTIONS='-B' 'sb' '-B' 'inc' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'no linker plugin': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
COLLECT_LTO_RELAY=sb/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-fno-use-linker-plugin' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -fno-use-linker-plugin -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-fno-use-linker-plugin' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o $TMP2.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-fno-use-linker-plugin' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/gather2 "--sysroot=$SYSROOT" --eh-frame-hdr -dynamic-linker /usr/lib/ld-uClibc.so.1 -X -m armelf_linux_eabi crt1.o crti.o crtbegin.o -Lsb $TMP2.o -lplusrt -lm -lvelk_s -lvelk -lc -lvelk_s -lvelk crtend.o crtn.o
COLLECT_VELK_OPTIONS='-B' 'sb' '-fno-use-linker-plugin' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'linker plugin missing': (1,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'bare' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'bare' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o $TMP2.o $TMP1.s
velk++: fatal error: -fuse-linker-plugin, but libwholeprog_plugin.so not found
compilation terminated.
'''),
    'no gather2 means ld': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'nogather' '-fno-use-linker-plugin' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -fno-use-linker-plugin -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'nogather' '-fno-use-linker-plugin' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o $TMP2.o $TMP1.s
COMPILER_PATH=nogather/
LIBRARY_PATH=nogather/
COLLECT_VELK_OPTIONS='-B' 'nogather' '-fno-use-linker-plugin' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 ld "--sysroot=$SYSROOT" --eh-frame-hdr -dynamic-linker /usr/lib/ld-uClibc.so.1 -X -m armelf_linux_eabi crt1.o crti.o crtbegin.o -Lnogather $TMP2.o -lplusrt -lm -lvelk_s -lvelk -lc -lvelk_s -lvelk crtend.o crtn.o
COLLECT_VELK_OPTIONS='-B' 'nogather' '-fno-use-linker-plugin' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'syntax only': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
COLLECT_LTO_RELAY=sb/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-fsyntax-only' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -fsyntax-only -o /dev/null
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-fsyntax-only' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'compare-debug': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-fcompare-debug=-gtoggle' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello "-fcompare-debug=-gtoggle" "-frandom-seed=$SEED" "-fdump-final-insns=$TMP1.gkd" -o $TMP2.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-fcompare-debug=-gtoggle' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o hello.o $TMP2.s
velk++: note: recompiling with -fcompare-debug
COLLECT_VELK_OPTIONS='-B' 'sb' '-fcompare-debug=-gtoggle' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej' '-w' '-S' '-o' '/dev/null' '-fcompare-debug-second' '-gtoggle'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc.gk "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -gtoggle -w "-fcompare-debug=-gtoggle" -fcompare-debug-second -o /dev/null "-frandom-seed=$SEED" "-fdump-final-insns=$TMP3.gk.gkd"
velk++: note: comparing final insns dumps
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-fcompare-debug=-gtoggle' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'response file': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-D' 'FROM_FILE' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE -D FROM_FILE "a b.cc" -quiet -dumpbase "a b.cc" "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase "a b" -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-D' 'FROM_FILE' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o "a b.o" $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-D' 'FROM_FILE' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'response file in the link': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
COLLECT_LTO_RELAY=sb/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/gather2 -plugin sb/libwholeprog_plugin.so "-plugin-opt=sb/lto-relay" "-plugin-opt=-fresolution=$TMP1.res" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "-plugin-opt=-pass-through=-lc" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "--sysroot=$SYSROOT" --eh-frame-hdr -dynamic-linker /usr/lib/ld-uClibc.so.1 -X -m armelf_linux_eabi crt1.o crti.o crtbegin.o -Lsb "@$TMP2" -lvelk_s -lvelk -lc -lvelk_s -lvelk crtend.o crtn.o
COLLECT_VELK_OPTIONS='-B' 'sb' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'archive member with an offset past any integer': (0,
        '',
        '''velk++: warning: lib.a@99999999999999999999999: linker input file unused because linking not done
'''),
    'archive member offset without digits': (1,
        '',
        '''velk++: error: lib.a@0x: No such file or directory
velk++: fatal error: no input files
compilation terminated.
'''),
    'archive member': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
COLLECT_LTO_RELAY=sb/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/gather2 -plugin sb/libwholeprog_plugin.so "-plugin-opt=sb/lto-relay" "-plugin-opt=-fresolution=$TMP1.res" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "-plugin-opt=-pass-through=-lc" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "--sysroot=$SYSROOT" --eh-frame-hdr -dynamic-linker /usr/lib/ld-uClibc.so.1 -X -m armelf_linux_eabi crt1.o crti.o crtbegin.o -Lsb "lib.a@0x40" -lplusrt -lm -lvelk_s -lvelk -lc -lvelk_s -lvelk crtend.o crtn.o
COLLECT_VELK_OPTIONS='-B' 'sb' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'split dwarf': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-gsplit-dwarf' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -gsplit-dwarf -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-gsplit-dwarf' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o hello.o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-gsplit-dwarf' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/reshaper --extract-dwo hello.o hello.dwo
COLLECT_VELK_OPTIONS='-B' 'sb' '-gsplit-dwarf' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/reshaper --strip-dwo hello.o
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-gsplit-dwarf' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'coverage': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
COLLECT_LTO_RELAY=sb/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-coverage' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -fprofile-arcs -ftest-coverage -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-coverage' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o $TMP2.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-coverage' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/gather2 -plugin sb/libwholeprog_plugin.so "-plugin-opt=sb/lto-relay" "-plugin-opt=-fresolution=$TMP3.res" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "-plugin-opt=-pass-through=-lc" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "--sysroot=$SYSROOT" --eh-frame-hdr -dynamic-linker /usr/lib/ld-uClibc.so.1 -X -m armelf_linux_eabi crt1.o crti.o crtbegin.o -Lsb $TMP2.o -lplusrt -lm -lcuvo -lvelk_s -lvelk -lc -lvelk_s -lvelk crtend.o crtn.o
COLLECT_VELK_OPTIONS='-B' 'sb' '-coverage' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'sanitizer': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
COLLECT_LTO_RELAY=sb/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-fsanitize=address' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -funwind-tables -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello "-fsanitize=address" -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-fsanitize=address' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o $TMP2.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-fsanitize=address' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/gather2 -plugin sb/libwholeprog_plugin.so "-plugin-opt=sb/lto-relay" "-plugin-opt=-fresolution=$TMP3.res" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "-plugin-opt=-pass-through=-lc" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "--sysroot=$SYSROOT" --eh-frame-hdr -dynamic-linker /usr/lib/ld-uClibc.so.1 -X -m armelf_linux_eabi crt1.o crti.o crtbegin.o -Lsb libasan_preinit.o -lasan $TMP2.o -lplusrt -lm -lvelk_s -lvelk -lc -lvelk_s -lvelk crtend.o crtn.o
COLLECT_VELK_OPTIONS='-B' 'sb' '-fsanitize=address' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'unknown option without a hint': (1,
        '',
        '''velk++: error: unrecognized command line option '-fzzzzzzzzzzzzzzzzzzzzzzzzz'
'''),
    'inputs of a combinable row compile together': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-o' 'out.o' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/wholeprog1 -quiet -dumpbase a.o "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase-strip out.o a.o b.o -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-o' 'out.o' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o out.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-o' 'out.o' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'headers under a given system root': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -isysroot /given/root -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o hello.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
}

CASES = golden(DRAFT, GOLDEN)
