# velk++ with spec files given by -specs= (and the files they include from
# the -B directories): entries, appends, renames, compiler rows, spec
# functions and conditionals seen in -### command lines, and the messages
# of malformed files.  Most cases give C++ sources a compiler row of their
# own ("show ...") so that the command lines stay short.
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velkcommon import RUN, driver, golden, no_temporaries, setup  # noqa: E402

SETUP = setup


def velk(name, specs, *args, files=None, **kw):
    f = {"my.specs": specs}
    f.update(files or {})
    return driver(name, "velk++", "-###", "-Bsb", "-specs=my.specs", *args, files=f, **kw)


def failing(name, specs, *args, **kw):
    """A spec-file case whose first command fails while it is expanded: run
    for real, so that only the messages show and nothing is left behind."""
    f = {"my.specs": specs}
    return driver(name, "velk++", "-Bsb", "-specs=my.specs", *args, files=f, check=no_temporaries, **kw)


SHOW = ".cc:\nshow %i\n"

DRAFT = [
    velk("entries, comments and line ends",
         "# a comment\r\n*cpp_debug_options:\r\n+ -dEXTRA\r\n\r\n*mine:\r\none # the rest goes\r\n\r\n"
         ".cc:\r\nshow %(mine) %(cpp_debug_options) %i\r\n",
         "-c", "-dX", "hello.cc"),
    velk("a body over lines runs one command per line", "*twice:\nfirst %i\nsecond %b\n\n.cc:\n%(twice)\n",
         "-c", "hello.cc"),
    velk("plus without a blank replaces", "*cpp_debug_options:\n+x\n\n.cc:\nshow %(cpp_debug_options)\n",
         "-c", "hello.cc"),
    velk("rename", "%rename cpp_debug_options old_debug\n*cpp_debug_options:\n%(old_debug) -dY\n\n"
         ".cc:\nshow %(cpp_debug_options)\n", "-c", "-dX", "hello.cc"),
    velk("include and include_noerr from -B", "%include <extra.specs>\n%include_noerr <absent.specs>\n" + SHOW,
         "-Bspecdir", "-c", "hello.cc", files={"specdir/extra.specs": "*extra:\nfrom-include\n\n.cc:\nshow %(extra)\n"}),
    velk("a row for a new suffix", ".foo:\nfoo-cc %i -o %w%b%O\n", "-c", "x.foo", files={"x.foo": "x\n"}),
    velk("the link command", "*link_command:\nmylink %{o*} %o\n", "hello.o", "-o", "prog",
         files={"hello.o": "x\n"}),
    velk("self spec", "*self_spec:\n%{!O*:-O2}\n", "-c", "hello.cc"),
    velk("a switch only a user spec names", "*extra_switch:\n%{mmy-switch:--my}\n\n.cc:\nshow %(extra_switch)\n",
         "-c", "-mmy-switch", "hello.cc"),
    velk("spec functions",
         "*accept:\n%{mver=*:}\n\n.cc:\nshow %(accept)%:getenv(SPEC_VALUE /lib) %:if-exists(/dev/null) %:if-exists-else(/no/such else) "
         "%:version-compare(>= 4.9 mver= new) %:version-compare(< 4.9 mver= old) "
         "%:replace-extension(%i .s) %{%:gt(3 2):gt} %:find-file(sb/as)\n",
         "-c", "-mver=10.0", "hello.cc", env={"SPEC_VALUE": "/opt/a b"}),
    velk("replace-outfile and pass-through-libs",
         ".o:\n%:replace-outfile(a.o renamed.o)\n\n*link_command:\nlink %:pass-through-libs(-lx y.a -l z) %o\n",
         "a.o", "b.o", files={"b.o": "x\n"}),
    velk("conditionals",
         "*cond:\n%{static:static;shared:shared;:neither} %{.cc:suffix} %{,c++:lang} %{E|c:%{o*:%*}} "
         "%{D*&U*} %<fx %{fx:removed}\n\n.cc:\nshow %(cond)\n",
         "-c", "-o", "out.o", "-DA", "-UB", "-fx", "-shared", "hello.cc"),
    velk("options for the assembler and the preprocessor", ".cc:\nshow %Y / %Z / %{F*}\n", "-c", "-Wa,-a1,,-a2",
         "-Xassembler", "-a3", "-Wp,-p1", "-Xpreprocessor", "-p2", "-F", "fw", "hello.cc"),
    velk("a switch kept for the driver", "*keep:\n%>fx %{fx:not-seen}\n\n.cc:\nshow %(keep) %i\n", "-c", "-fx",
         "hello.cc"),
    velk("note directive", ".cc:\nshow %i\n%ncompiled %i\n", "-c", "hello.cc"),
    velk("compare-debug options from the environment", ".cc:\nshow %{fcompare-debug=*:cd=%*}\n", "-c", "hello.cc",
         env={"VELK_COMPARE_DEBUG": "-O2"}),
    velk("compare-debug turned off on the command line", ".cc:\nshow %{fcompare-debug=*:cd=%*}\n", "-c",
         "-fno-compare-debug", "hello.cc", env={"VELK_COMPARE_DEBUG": "1"}),
    velk("compare-debug left off by the environment", ".cc:\nshow %{fcompare-debug=*:cd=%*}\n", "-c", "hello.cc",
         env={"VELK_COMPARE_DEBUG": "0"}),
    velk("offload disabled", ".cc:\nshow %{foffload=*:off=%*}\n", "-c", "-foffload=disable", "hello.cc"),
    velk("a multilib chosen by an option", "*multilib:\nthumb:thumb-os:arm-thumb mthumb;. !mthumb;\n\n"
         "*multilib_matches:\nmthumb mthumb;\n\n.cc:\nshow %I os=%M\n", "-c", "-mthumb", "hello.cc"),
    velk("no multilib without its option", "*multilib:\nthumb:thumb-os:arm-thumb mthumb;. !mthumb;\n\n"
         "*multilib_matches:\nmthumb mthumb;\n\n.cc:\nshow %I os=%M\n", "-c", "hello.cc"),
    velk("language test in a built-in row", "*velk1plus:\n%{,c++:--c++}%{,c:--c}\n", "-c", "hello.cc"),
    velk("directives at the end of a spec", "*a:\nx%(b\n\n*c:\ny\\\n\n*d:\nz%x{--e\n\n.cc:\nshow %(a) %(c) %(d) %X\n",
         "-c", "hello.cc"),
    velk("three line feeds", "*a:\nx\n\n\n*b:\ny\n", "-c", "hello.cc"),
    velk("rename of an undefined spec", "%rename nosuch other\n", "-c", "hello.cc"),
    velk("rename onto a defined spec", "%rename cpp asm\n", "-c", "hello.cc"),
    velk("unknown command", "%frob\n", "-c", "hello.cc"),
    velk("include syntax", "%include extra.specs\n", "-c", "hello.cc"),
    velk("missing include", "%include <absent.specs>\n", "-c", "hello.cc"),
    velk("include of itself", "%include <my.specs>\n", "-c", "hello.cc"),
    failing("undefined variable", ".cc:\nshow %:getenv(SPEC_UNSET /x)\n", "-c", "hello.cc"),
    failing("invalid version", "*accept:\n%{mver=*:}\n\n.cc:\nshow %:version-compare(>= 4.09 mver= x)\n", "-c",
         "-mver=4.9", "hello.cc"),
    failing("unknown spec function", ".cc:\nshow %:no-such()\n", "-c", "hello.cc"),
    failing("bad conditional", ".cc:\nshow %{a|b&c:x}\n", "-c", "hello.cc"),
    failing("error directive", ".cc:\nshow %{c:%e-c is not for this file}\n", "-c", "hello.cc"),
    velk("unknown directive", ".cc:\nshow %q %i\n", "-c", "hello.cc"),
    driver("the installation's specs file", "velk++", "-###", "-Bmain", "-c", "hello.cc",
           files={"main/specs": "*cpp_debug_options:\nignored-in-a-row\n\n.cc:\nmain-cc %i\n"}),
    driver("missing spec file", "velk++", "-###", "-specs=absent.specs", "-c", "hello.cc"),
    # -dumpspecs writes a spec file that gives the same command lines, but
    # for the system root, which set-up puts in front of the link spec
    # before the files of -specs= are read.
    dict(name="dumped specs read back",
         cmd=["sh", "-c", 'V="{bin}/velk++"; "$V" -dumpspecs > dumped.specs && '
              'python3 "$0" "$V" -### -Bsb hello.cc 2>&1 | grep "^ " | sed "s/ .--sysroot=[^ ]*//" > a && '
              'python3 "$0" "$V" -### -Bsb -specs=dumped.specs hello.cc 2>&1 | grep "^ " > b && '
              'cmp a b && wc -l < a', RUN]),
]

GOLDEN = {
    'entries, comments and line ends': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-dX' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 show one -dX -dEXTRA hello.cc
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-dX' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'a body over lines runs one command per line': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 first hello.cc
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 second hello
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'plus without a blank replaces': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 show "+x"
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'rename': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
rename spec cpp_debug_options to old_debug
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-dX' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 show -dX -dY
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-dX' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'include and include_noerr from -B': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
Reading specs from specdir/extra.specs
could not find specs file absent.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-B' 'specdir' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 show hello.cc
COMPILER_PATH=sb/:specdir/
LIBRARY_PATH=sb/:specdir/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-B' 'specdir' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'a row for a new suffix': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 foo-cc x.foo -o x.o
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'the link command': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
COLLECT_LTO_RELAY=sb/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-o' 'prog' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 mylink -o prog hello.o -lplusrt -lm
'''),
    'self spec': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej' '-O2'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -O2 -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej' '-O2'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o hello.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej' '-O2'
'''),
    'a switch only a user spec names': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-mmy-switch' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 show --my
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-mmy-switch' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'spec functions': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-mver=10.0' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 show "/opt/a b/lib" /dev/null else new hello.s gt sb/as
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-mver=10.0' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'replace-outfile and pass-through-libs': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
COLLECT_LTO_RELAY=sb/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 link "-plugin-opt=-pass-through=-lx" "-plugin-opt=-pass-through=y.a" "-plugin-opt=-pass-through=-lz" renamed.o b.o -lplusrt -lm
'''),
    'conditionals': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-o' 'out.o' '-D' 'A' '-U' 'B'  '-shared' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 show shared suffix out.o -D A -U B
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-o' 'out.o' '-D' 'A' '-U' 'B'  '-shared' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'language test in a built-in row': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello "--c++" -o $TMP1.s
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o hello.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'directives at the end of a spec': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 show x y z --e
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'three line feeds': (1,
        '',
        '''Using built-in specs.
Reading specs from my.specs
velk++: fatal error: specs file malformed after 6 characters
compilation terminated.
'''),
    'rename of an undefined spec': (1,
        '',
        '''Using built-in specs.
Reading specs from my.specs
velk++: fatal error: specs nosuch spec was not found to be renamed
compilation terminated.
'''),
    'rename onto a defined spec': (1,
        '',
        '''Using built-in specs.
Reading specs from my.specs
velk++: fatal error: my.specs: attempt to rename spec 'cpp' to already defined spec 'asm'
compilation terminated.
'''),
    'unknown command': (1,
        '',
        '''Using built-in specs.
Reading specs from my.specs
velk++: fatal error: specs unknown % command after 0 characters
compilation terminated.
'''),
    'include syntax': (1,
        '',
        '''Using built-in specs.
Reading specs from my.specs
velk++: fatal error: specs %include syntax malformed after 9 characters
compilation terminated.
'''),
    'missing include': (1,
        '',
        '''Using built-in specs.
Reading specs from my.specs
Reading specs from absent.specs
velk++: error: absent.specs: No such file or directory
'''),
    'include of itself': (1,
        '',
        '''Using built-in specs.
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
Reading specs from my.specs
velk++: fatal error: spec files nested too deeply at my.specs
compilation terminated.
'''),
    'undefined variable': (1,
        '',
        '''velk++: fatal error: environment variable 'SPEC_UNSET' not defined
compilation terminated.
'''),
    'invalid version': (1,
        '',
        '''velk++: fatal error: invalid version number '4.09'
compilation terminated.
'''),
    'unknown spec function': (1,
        '',
        '''velk++: fatal error: unknown spec function 'no-such'
compilation terminated.
'''),
    'bad conditional': (1,
        '',
        '''velk++: fatal error: braced spec 'a|b&c:x}' is invalid at '&'
compilation terminated.
'''),
    'error directive': (1,
        '',
        '''velk++: error: -c is not for this file
'''),
    'unknown directive': (1,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
velk++: error: spec failure: unrecognized spec option 'q'
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 show hello.cc
'''),
    "the installation's specs file": (0,
        '',
        '''Reading specs from main/specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'main' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 main-cc hello.cc
COMPILER_PATH=main/
LIBRARY_PATH=main/
COLLECT_VELK_OPTIONS='-B' 'main' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'missing spec file': (1,
        '',
        '''Using built-in specs.
Reading specs from absent.specs
velk++: error: absent.specs: No such file or directory
'''),
    'dumped specs read back': (0,
        '''3
''',
        ''),
    'options for the assembler and the preprocessor': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-Ffw' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 show -a1 "" -a2 -a3 / -p1 -p2 / -Ffw
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-Ffw' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'a switch kept for the driver': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-fx' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 show hello.cc
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-fx' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'note directive': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 show hello.cc
velk++: note: compiled %i
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'compare-debug options from the environment': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-fcompare-debug=-O2' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 show "cd=-O2"
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-fcompare-debug=-O2' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'compare-debug turned off on the command line': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-fcompare-debug=' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 show "cd="
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-fcompare-debug=' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'compare-debug left off by the environment': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 show
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'offload disabled': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-foffload=disable' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 show "off=disable"
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-foffload=disable' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'a multilib chosen by an option': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-mthumb' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-mtls-dialect=zun' '-march=armv5tej'
 show -imultilib thumb -imultiarch arm-thumb -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ "os=thumb-os"
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-mthumb' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'no multilib without its option': (0,
        '',
        '''Using built-in specs.
Reading specs from my.specs
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 show -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ "os=."
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-B' 'sb' '-specs=my.specs' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
}

CASES = golden(DRAFT, GOLDEN)
