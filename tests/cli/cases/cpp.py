# cpp and velk: the preprocessor driver's rewriting of its command line
# (-E added, standard input read when no input is named, a second operand
# taken as the output, an explicit language for unknown suffixes) and the C
# driver's Objective-C rule, in -### command lines; and a run of cpp
# through the stand-ins.
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velkcommon import checks, driver, exist, golden, no_temporaries, setup  # noqa: E402

SETUP = setup


def cpp(name, *args, **kw):
    return driver(name, "cpp", "-###", "-Bsb", *args, **kw)


def velk(name, *args, **kw):
    return driver(name, "velk", "-###", "-Bsb", *args, **kw)


DRAFT = [
    cpp("no operands reads standard input"),
    cpp("source and output", "a.c", "out.i"),
    cpp("third operand", "a.c", "out.i", "more.i"),
    cpp("standard input named", "-"),
    cpp("assembler source", "a.s"),
    cpp("unknown suffix", "notes.txt", files={"notes.txt": "x\n"}),
    cpp("known suffixes", "a.S", "-o", "a.i", "-DX"),
    cpp("explicit language", "-x", "c++", "notes.txt", files={"notes.txt": "x\n"}),
    cpp("language after the operand", "notes.txt", "-x", "c++", files={"notes.txt": "x\n"}),
    cpp("-E given", "-E", "a.c"),
    cpp("-c refused", "-c", "a.c"),
    cpp("-S refused", "a.c", "-S"),
    cpp("help reaches the preprocessor", "--help", "-v"),
    dict(driver("a run through the stand-ins", "cpp", "-Bsb", "a.c", "out.i"),
         check=checks(no_temporaries, exist("out.i"))),
    velk("C source", "a.c", "-o", "prog"),
    velk("Objective-C source gets shared-libvelk", "-c", "a.c", "a.m", files={"a.m": "x\n"}),
    velk("Objective-C with static-libvelk", "-static-libvelk", "-c", "a.c", "a.m", files={"a.m": "x\n"}),
    velk("a name that is only the suffix", "-c", ".mi", files={".mi": "x\n"}),
]

GOLDEN = {
    'no operands reads standard input': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/cpp
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-E' '-B' 'sb' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1 -E -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ - "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej"
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-E' '-B' 'sb' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'source and output': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/cpp
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-E' '-B' 'sb' '-o' 'out.i' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1 -E -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ a.c -o out.i "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej"
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-E' '-B' 'sb' '-o' 'out.i' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'third operand': (1,
        '',
        '''cpp: fatal error: too many input files
compilation terminated.
'''),
    'standard input named': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/cpp
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-E' '-B' 'sb' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1 -E -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ - "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej"
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-E' '-B' 'sb' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'assembler source': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/cpp
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-E' '-B' 'sb' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1 -E -lang-asm -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ a.s "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -fno-directives-only
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-E' '-B' 'sb' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'unknown suffix': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/cpp
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-E' '-B' 'sb' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1 -E -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ notes.txt "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej"
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-E' '-B' 'sb' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'known suffixes': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/cpp
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-E' '-B' 'sb' '-o' 'a.i' '-D' 'X' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1 -E -lang-asm -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D X a.S -o a.i "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -fno-directives-only
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-E' '-B' 'sb' '-o' 'a.i' '-D' 'X' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'explicit language': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/cpp
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-E' '-B' 'sb' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -E -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE notes.txt "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej"
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-E' '-B' 'sb' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'language after the operand': (0,
        '',
        '''cpp: warning: '-x c++' after last input file has no effect
Using built-in specs.
COLLECT_VELK={bin}/cpp
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-E' '-B' 'sb' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1 -E -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ notes.txt "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej"
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-E' '-B' 'sb' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    '-E given': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/cpp
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-E' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1 -E -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ a.c "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej"
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-E' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    '-c refused': (1,
        '',
        '''cpp: fatal error: '-c' is not a valid option to the preprocessor
compilation terminated.
'''),
    '-S refused': (1,
        '',
        '''cpp: fatal error: '-S' is not a valid option to the preprocessor
compilation terminated.
'''),
    'help reaches the preprocessor': (0,
        '''Usage: cpp [options] file...
Options:
  -pass-exit-codes         Exit with highest error code from a phase.
  --help                   Display this information.
  --target-help            Display target specific command line options.
  --help={common|optimizers|params|target|warnings|[^]{joined|separate|undocumented}}[,...].
                           Display specific types of command line options.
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
 passed on to the various sub-processes invoked by cpp.  In order to pass
 other options on to these processes the -W<letter> options must be used.


For bug reporting instructions, please see:
<https://bugs.korvel.invalid/>
''',
        '''Using built-in specs.
COLLECT_VELK={bin}/cpp
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-E' '-B' 'sb' '--help' '-v' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'

 sb/velk1 -E -quiet -v -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ --help help-dummy "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej"
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-E' '-B' 'sb' '--help' '-v' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'a run through the stand-ins': (0,
        '',
        ''),
    'C source': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk
COLLECT_LTO_RELAY=sb/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-o' 'prog' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1 -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ a.c -quiet -dumpbase a.c "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase a -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-o' 'prog' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o $TMP2.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-o' 'prog' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/gather2 -plugin sb/libwholeprog_plugin.so "-plugin-opt=sb/lto-relay" "-plugin-opt=-fresolution=$TMP3.res" "-plugin-opt=-pass-through=-lvelk" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lc" "-plugin-opt=-pass-through=-lvelk" "-plugin-opt=-pass-through=-lvelk_s" "--sysroot=$SYSROOT" --eh-frame-hdr -dynamic-linker /usr/lib/ld-uClibc.so.1 -X -m armelf_linux_eabi -o prog crt1.o crti.o crtbegin.o -Lsb $TMP2.o -lvelk --as-needed -lvelk_s --no-as-needed -lc -lvelk --as-needed -lvelk_s --no-as-needed crtend.o crtn.o
COLLECT_VELK_OPTIONS='-B' 'sb' '-o' 'prog' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'Objective-C source gets shared-libvelk': (1,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1 -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ a.c -quiet -dumpbase a.c "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase a -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o a.o $TMP1.s
velk: error: a.m: Objective-C compiler not installed on this system
'''),
    'Objective-C with static-libvelk': (1,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-static-libvelk' '-c' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1 -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ a.c -quiet -dumpbase a.c "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase a -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-static-libvelk' '-c' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o a.o $TMP1.s
velk: error: a.m: Objective-C compiler not installed on this system
'''),
    'a name that is only the suffix': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-c' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
velk: warning: .mi: linker input file unused because linking not done
'''),
}

CASES = golden(DRAFT, GOLDEN)
