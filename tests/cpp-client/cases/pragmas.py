"""cpp-client over pragmas: the library's own (once, push_macro and
pop_macro, and poison, system_header, dependency, warning and error in the
namespace VELK), unknown pragmas printed back, client pragmas run by their
handler or delivered as tokens, _Pragma, and the registration errors."""
import os


def old_main(path):
    with open(path, "w") as f:
        f.write("#pragma VELK dependency \"dep.h\" text  after\n#pragma VELK dependency \"t.c\"\n"
                "#pragma VELK dependency\n#pragma VELK dependency \"none.h\"\n")
    os.utime(path, (0, 0))


CASES = [
    {
        "name": '#pragma once: a warning in the main file; a second include of the header is skipped, also under another name',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('#pragma once\n'
                     '#include "o.h"\n'
                     '#include "o.h"\n'
                     '#include "./o.h"\n'
                     '_Pragma("once") x\n'),
            'o.h': ('_Pragma("once")\n'
                     'once\n'),
        },
        'stdout': ('once\n'
                   'x\n'),
        'stderr': ('t.c:1:9: warning: #pragma once in main file\n'
                   't.c:5:1: warning: #pragma once in main file\n'),
    },
    {
        "name": 'push_macro and pop_macro: undefined, redefined and nested pushes',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('#pragma push_macro("X")\n'
                     '#define X 1\n'
                     '#pragma pop_macro("X")\n'
                     'X\n'
                     '#define Y 2\n'
                     '#pragma push_macro("Y")\n'
                     '#undef Y\n'
                     '#define Y 3\n'
                     '#pragma push_macro("Y")\n'
                     '#undef Y\n'
                     '#define Y 4\n'
                     '#pragma pop_macro("Y")\n'
                     'Y\n'
                     '#pragma pop_macro("Y")\n'
                     'Y\n'
                     '#pragma pop_macro("never")\n'
                     '#define F(a, ...) [a __VA_ARGS__]\n'
                     '#pragma push_macro("F")\n'
                     '#undef F\n'
                     '#pragma pop_macro("F")\n'
                     'F(1, 2)\n'
                     '#pragma push_macro Z\n'
                     '#pragma pop_macro("Z" junk\n'),
        },
        'stdout': ('X\n'
                   '3\n'
                   '2\n'
                   '[1 2]\n'),
        'stderr': ('t.c:22:20: error: invalid #pragma push_macro directive\n'
                   't.c:23:23: error: invalid #pragma pop_macro directive\n'),
        "status": 1,
    },
    {
        "name": 'poison: later uses are errors; macros are undefined with a warning; a non-name ends the pragma',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('#define m 1\n'
                     '#pragma VELK poison bad m 3 later\n'
                     'bad m later\n'
                     '#ifdef bad\n'
                     '#endif\n'
                     '#define bad 2\n'),
        },
        'stdout': 'bad m later\n',
        'stderr': ('t.c:2:25: warning: poisoning existing macro "m"\n'
                   't.c:2:27: error: invalid #pragma VELK poison directive\n'
                   't.c:3:1: error: attempt to use poisoned "bad"\n'
                   't.c:3:5: error: attempt to use poisoned "m"\n'
                   't.c:4:8: error: attempt to use poisoned "bad"\n'
                   't.c:6:9: error: attempt to use poisoned "bad"\n'),
        "status": 1,
    },
    {
        "name": 'VELK warning and error, and their malformed forms',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('#pragma VELK warning "careful \\"now\\""\n'
                     '#pragma VELK error "stop"\n'
                     '#pragma VELK error id\n'
                     '#pragma VELK warning ""\n'
                     '#pragma VELK warning\n'),
        },
        'stdout': '',
        'stderr': ('t.c:1:22: warning: careful "now"\n'
                   't.c:2:20: error: stop\n'
                   't.c:3:20: error: invalid "#pragma VELK error" directive\n'
                   't.c:4:22: error: invalid "#pragma VELK warning" directive\n'
                   't.c:5:21: error: invalid "#pragma VELK warning" directive\n'),
        "status": 1,
    },
    {
        "name": 'system_header: ignored in the main file; in a header it marks what follows as system text',
        "cmd": ['cpp-client', '-MM', 't.c'],
        "files": {
            't.c': ('#pragma VELK system_header\n'
                     '#include "a.h"\n'
                     '#include "c.h"\n'),
            'a.h': ('#include "user.h"\n'
                     '#pragma VELK system_header\n'
                     '#include "b.h"\n'),
            'user.h': '',
            'b.h': '',
            'c.h': '',
        },
        'stdout': 't.o: t.c a.h user.h c.h\n',
        'stderr': 't.c:1:14: warning: #pragma system_header ignored outside include file\n',
    },
    {
        "name": 'dependency: a newer file is reported with the rest of the line; a missing one is not found',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': old_main,
            'dep.h': 'int dep;\n',
        },
        'stdout': '',
        'stderr': ('t.c:1:25: warning: current file is older than dep.h\n'
                   't.c:1:25: warning: text after\n'
                   't.c:3:24: error: #pragma dependency expects "FILENAME" or <FILENAME>\n'
                   '<unknown>: fatal: none.h: No such file or directory\n'
                   't.c:4:25: warning: cannot find source file none.h\n'),
        "status": 1,
    },
    {
        "name": 'unknown pragmas are printed back; _Pragma runs the string as a pragma line',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('a\n'
                     '#pragma unknown  thing (1)\n'
                     'b _Pragma("unknown \\"two\\"") c\n'
                     '#define P(x) _Pragma(#x) x\n'
                     'P(message "hi")\n'
                     '_Pragma(x)\n'
                     '#define N name\n'
                     '#pragma N here\n'),
        },
        'stdout': ('a\n'
                   '#pragma unknown thing (1)\n'
                   'b\n'
                   '#pragma unknown "two"\n'
                   'c\n'
                   '#pragma message "hi"\n'
                   'message "hi"\n'
                   '_Pragma)\n'
                   '#pragma N here\n'),
        'stderr': 't.c:6:9: error: _Pragma takes a parenthesized string literal\n',
        "status": 1,
    },
    {
        "name": "a client pragma runs its handler; deferred pragmas arrive as tokens, before a macro's expansion",
        "cmd": ['cpp-client', '--pragma=ns:run', '--deferred-pragma=omp:parallel', '--deferred-pragma=+omp:for', '--deferred-pragma=top', 't.c'],
        "files": {
            't.c': ('#define N 4\n'
                     '#pragma ns run N x\n'
                     '#pragma omp parallel N\n'
                     '#pragma omp for N\n'
                     '#pragma top a N\n'
                     '#define g(x) x\n'
                     'g(1\n'
                     '#pragma omp parallel\n'
                     '2)\n'
                     '_Pragma("omp for N") end\n'
                     '#pragma omp other\n'),
        },
        'stdout': ('pragma handled: N x\n'
                   '#pragma omp parallel N\n'
                   '#pragma omp for 4\n'
                   '#pragma top a N\n'
                   '#pragma omp parallel\n'
                   '1 2\n'
                   '#pragma omp for 4\n'
                   'end\n'
                   '#pragma omp other\n'),
        'stderr': '',
    },
    {
        "name": "a deferred _Pragma inside a macro's argument: its tokens outlive the pragma's own context",
        "cmd": ['cpp-client', '--deferred-pragma=omp:parallel', 't.c'],
        "files": {
            't.c': ('#define g(x) x\n'
                     'g(_Pragma("omp parallel a b c d e f g h i j k l m n o p q r s t u v w x y z") x 6)\n'
                     'g(\n'
                     '_Pragma("omp parallel 1 2 3") y) 7\n'),
        },
        'stdout': ('#pragma omp parallel a b c d e f g h i j k l m n o p q r s t u v w x y z\n'
                   'x 6\n'
                   '#pragma omp parallel 1 2 3\n'
                   'y 7\n'),
        'stderr': '',
    },
    {
        "name": "an invocation left open at the end of a pragma's line ends there: a _Pragma's tokens end with its "
                "text, and the lines after a #pragma stay",
        "cmd": ['cpp-client', '--deferred-pragma=+omp:for', 't.c'],
        "files": {
            't.c': ('#define g(x) x\n'
                     '#define OPEN g(\n'
                     '_Pragma("omp for OPEN") after1\n'
                     '#pragma omp for g(\n'
                     'after2\n'
                     'end\n'),
        },
        'stdout': ('#pragma omp for g\n'
                   'after1\n'
                   '#pragma omp for g\n'
                   'after2\n'
                   'end\n'),
        'stderr': ('t.c:3:9: error: unterminated argument list invoking macro "g"\n'
                   't.c:4:18: error: unterminated argument list invoking macro "g"\n'),
        "status": 1,
    },
    {
        "name": 'registration errors',
        "cmd": ['cpp-client', '--pragma=ns:run', '--pragma=ns:run', '--pragma=ns', '--pragma=run', '--deferred-pragma=run', 't.c'],
        "files": {
            't.c': '',
        },
        'stdout': '',
        'stderr': ('<unknown>: ice: #pragma ns run is already registered\n'
                   '<unknown>: ice: registering "ns" as both a pragma and a pragma namespace\n'
                   '<unknown>: ice: #pragma run is already registered\n'),
        "status": 1,
    },
]
