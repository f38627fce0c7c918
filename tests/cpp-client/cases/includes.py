"""cpp-client over include files: the quote and bracket chains and -isystem,
a directory that shadows a header, #include_next, include guards and
#pragma once, the report of files that want a guard, -include, the
"header.velk" remap files, __has_include__, missing headers, and the
precompiled-header probe with the client's test hooks."""
import os


def remap_with_absolute_path(path):
    top = os.path.dirname(os.path.dirname(path))
    with open(path, "w") as f:
        f.write("short.h really-long-name.h\ndir.h\n  abs.h %s/abs-target.h\n" % top)


CASES = [
    {
        "name": "the chains: the includer's directory first for quotes, then -iquote; angle brackets from -I on",
        "cmd": ['cpp-client', '-iquote', 'q', '-I', 'b', '-isystem', 's', '-idirafter', 'e', 't.c'],
        "files": {
            'q/x.h': 'q_x\n',
            'b/x.h': 'b_x\n',
            's/x.h': 's_x\n',
            'e/x.h': 'e_x\n',
            'x.h': 'local_x\n',
            'b/n.h': ('n1 __FILE__ __INCLUDE_LEVEL__\n'
                       '#include_next <n.h>\n'),
            's/n.h': ('n2 __FILE__\n'
                       '#include_next <n.h>\n'),
            'e/n.h': 'n3 __FILE__\n',
            't.c': ('#include "x.h"\n'
                     '#include "qonly.h"\n'
                     '#include <x.h>\n'
                     '#include <sonly.h>\n'
                     '#include <eonly.h>\n'
                     '#include "sub/y.h"\n'
                     '#include <qonly.h>\n'
                     'not reached\n'),
            'q/qonly.h': 'q_only\n',
            's/sonly.h': 's_only __FILE__\n',
            'e/eonly.h': 'e_only\n',
            'sub/y.h': '#include "x.h"\n',
            'sub/x.h': 'sub_x\n',
        },
        'stdout': ('local_x\n'
                   'q_only\n'
                   'b_x\n'
                   's_only "s/sonly.h"\n'
                   'e_only\n'
                   'sub_x\n'),
        'stderr': 't.c:7:10: fatal: qonly.h: No such file or directory\n',
        "status": 1,
    },
    {
        "name": '#include_next goes on after the directory the includer was found in',
        "cmd": ['cpp-client', '-I', 'b', '-isystem', 's', '-idirafter', 'e', 't.c'],
        "files": {
            'q/x.h': 'q_x\n',
            'b/x.h': 'b_x\n',
            's/x.h': 's_x\n',
            'e/x.h': 'e_x\n',
            'x.h': 'local_x\n',
            'b/n.h': ('n1 __FILE__ __INCLUDE_LEVEL__\n'
                       '#include_next <n.h>\n'),
            's/n.h': ('n2 __FILE__\n'
                       '#include_next <n.h>\n'),
            'e/n.h': 'n3 __FILE__\n',
            't.c': ('#include <n.h>\n'
                     '#include_next <x.h>\n'),
        },
        'stdout': ('n1 "b/n.h" 1\n'
                   'n2 "s/n.h"\n'
                   'n3 "e/n.h"\n'
                   'b_x\n'),
        'stderr': 't.c:2:2: warning: #include_next in primary source file\n',
    },
    {
        "name": "a directory of the header's name is passed over",
        "cmd": ['cpp-client', '-I', 'd', '-I', 'e', 't.c'],
        "files": {
            'q/x.h': 'q_x\n',
            'b/x.h': 'b_x\n',
            's/x.h': 's_x\n',
            'e/x.h': 'e_x\n',
            'x.h': 'local_x\n',
            'b/n.h': ('n1 __FILE__ __INCLUDE_LEVEL__\n'
                       '#include_next <n.h>\n'),
            's/n.h': ('n2 __FILE__\n'
                       '#include_next <n.h>\n'),
            'e/n.h': 'n3 __FILE__\n',
            't.c': '#include <x.h>\n',
            'd/x.h/keep': '',
        },
        'stdout': 'e_x\n',
        'stderr': '',
    },
    {
        "name": 'include guards and #pragma once keep files out; the report names the others',
        "cmd": ['cpp-client', '-H', 't.c'],
        "files": {
            't.c': ('#include "g.h"\n'
                     '#include "g.h"\n'
                     '#include "n.h"\n'
                     '#include "n.h"\n'
                     '#include "u.h"\n'
                     '#include "w.h"\n'
                     '#include "o.h"\n'
                     '#include "./o.h"\n'
                     '#undef G_H\n'
                     '#include "g.h"\n'),
            'g.h': ('#ifndef G_H\n'
                     '#define G_H\n'
                     'guarded\n'
                     '#endif\n'),
            'n.h': ('/* c */\n'
                     '#if !defined N_H\n'
                     '#define N_H\n'
                     'notdef\n'
                     '#endif\n'),
            'u.h': 'unguarded\n',
            'w.h': ('#ifndef W_H\n'
                     '#define W_H\n'
                     '#endif\n'
                     'after\n'),
            'o.h': ('#pragma once\n'
                     'once\n'),
        },
        'stdout': ('guarded\n'
                   'notdef\n'
                   'unguarded\n'
                   'after\n'
                   'once\n'
                   'guarded\n'),
        'stderr': ('. g.h\n'
                   '. n.h\n'
                   '. u.h\n'
                   '. w.h\n'
                   '. o.h\n'
                   '. g.h\n'
                   'Multiple include guards may be useful for:\n'
                   'u.h\n'
                   'w.h\n'),
    },
    {
        "name": '-include files are read first, in order, each from the current directory on',
        "cmd": ['cpp-client', '-include', 'a.h', '-include', 'sub/b.h', 't.c'],
        "files": {
            't.c': 'main __INCLUDE_LEVEL__ A B\n',
            'a.h': ('#define A 1\n'
                     'a\n'),
            'sub/b.h': ('#define B 2\n'
                         'b\n'),
        },
        'stdout': ('a\n'
                   'b\n'
                   'main 0 1 2\n'),
        'stderr': '',
    },
    {
        "name": 'a missing -include file is fatal',
        "cmd": ['cpp-client', '-include', 'none.h', 't.c'],
        "files": {
            't.c': 'main\n',
        },
        'stdout': '',
        'stderr': '<unknown>: fatal: none.h: No such file or directory\n',
        "status": 1,
    },
    {
        "name": 'a missing header is fatal and ends the run; empty names and bad forms are errors',
        "cmd": ['cpp-client', '-I', '.', 't.c'],
        "files": {
            't.c': ('#include\n'
                     '#include ""\n'
                     '#include x.h\n'
                     '#define H <i.h>\n'
                     '#include H\n'
                     '#include "missing.h"\n'
                     'not reached\n'),
            'i.h': 'i\n',
        },
        'stdout': 'i\n',
        'stderr': ('t.c:1:9: error: #include expects "FILENAME" or <FILENAME>\n'
                   't.c:2:10: error: empty filename in #include\n'
                   't.c:3:10: error: #include expects "FILENAME" or <FILENAME>\n'
                   't.c:6:10: fatal: missing.h: No such file or directory\n'),
        "status": 1,
    },
    {
        # /dev/zero never ends and opening a FIFO without a writer would
        # wait for one: neither is read.
        "name": 'devices and FIFOs are not read: each is an error and the run goes on; a FIFO remap file is none',
        "cmd": ['cpp-client', '-remap', 't.c'],
        "files": {
            't.c': ('#include "/dev/zero"\n'
                     '#include "fifo"\n'
                     '#include "/dev/null"\n'
                     '#include "f.h"\n'),
            'fifo': os.mkfifo,
            'header.velk': os.mkfifo,
            'f.h': 'after\n',
        },
        'stdout': 'after\n',
        'stderr': ('t.c:1:10: error: /dev/zero is not a regular file\n'
                   't.c:2:10: error: fifo is not a regular file\n'
                   't.c:3:10: error: /dev/null is not a regular file\n'),
        "status": 1,
        "timeout": 10,
    },
    {
        "name": 'a FIFO as the main file is an error; standard input is read whatever it is',
        "cmd": ['sh', '-c', '{bin}/cpp-client fifo; echo "status $?"; echo x | {bin}/cpp-client -'],
        "files": {
            'fifo': os.mkfifo,
        },
        'stdout': 'status 1\nx\n',
        'stderr': '<unknown>: error: fifo is not a regular file\n',
        "timeout": 10,
    },
    {
        "name": 'an angle-bracket include without directories has nowhere to search',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('#include <x.h>\n'
                     'after\n'),
        },
        'stdout': 'after\n',
        'stderr': 't.c:1:15: error: no include path in which to search for x.h\n',
        "status": 1,
    },
    {
        "name": '__has_include__ finds headers the way #include would, silently',
        "cmd": ['cpp-client', '-I', 'b', '-isystem', 's', '-idirafter', 'e', 't.c'],
        "files": {
            'q/x.h': 'q_x\n',
            'b/x.h': 'b_x\n',
            's/x.h': 's_x\n',
            'e/x.h': 'e_x\n',
            'x.h': 'local_x\n',
            'b/n.h': ('n1 __FILE__ __INCLUDE_LEVEL__\n'
                       '#include_next <n.h>\n'),
            's/n.h': ('n2 __FILE__\n'
                       '#include_next <n.h>\n'),
            'e/n.h': 'n3 __FILE__\n',
            't.c': ('#if __has_include__(<x.h>) && __has_include__("x.h") && !__has_include__(<no.h>)\n'
                     'yes\n'
                     '#endif\n'
                     '#if __has_include__ "t.c"\n'
                     'self\n'
                     '#endif\n'
                     '#include <n.h>\n'
                     '#if __has_include__(x)\n'
                     '#endif\n'
                     '#if __has_include__(\n'
                     '#endif\n'),
        },
        'stdout': ('yes\n'
                   'self\n'
                   'n1 "b/n.h" 1\n'
                   'n2 "s/n.h"\n'
                   'n3 "e/n.h"\n'),
        # The second end of line 10 is read into a slot that line 8
        # filled: it still stands at the newline.
        'stderr': ('t.c:8:21: error: operator "__has_include__" requires a header string\n'
                   't.c:10:21: error: operator "__has_include__" requires a header string\n'
                   't.c:10:21: error: missing \')\' after "__has_include__"\n'),
        "status": 1,
    },
    {
        "name": 'header.velk remap files, also for a subdirectory of the name; a name mapped to the directory itself',
        "cmd": ['cpp-client', '-remap', '-I', 'inc', '-I', 'inc2', 't.c'],
        "files": {
            't.c': ('#include <short.h>\n'
                     '#include <sub/long.h>\n'
                     '#include <dir.h>\n'
                     '#include <abs.h>\n'),
            'inc/header.velk': remap_with_absolute_path,
            'inc2/dir.h': 'dir_in_inc2\n',
            'inc/really-long-name.h': 'long_name\n',
            'inc/sub/header.velk': 'long.h other.h trailing words\n',
            'inc/sub/other.h': 'sub_other\n',
            'abs-target.h': 'absolute\n',
        },
        'stdout': ('long_name\n'
                   'sub_other\n'
                   'dir_in_inc2\n'
                   'absolute\n'),
        'stderr': '',
    },
    {
        "name": 'precompiled headers: the first include of the main file takes a valid candidate',
        "cmd": ['cpp-client', '--pch-hooks', '-H', 't.c'],
        "files": {
            't.c': ('#include "p.h"\n'
                     '#include "p.h"\n'
                     '#include "q.h"\n'),
            'p.h': ('#define P\n'
                     'plain_p\n'),
            'p.h.vch': 'vch-ok',
            'q.h': 'plain_q\n',
            'q.h.vch': 'vch-ok',
        },
        'stdout': ('pch: read p.h.vch for p.h\n'
                   'plain_p\n'
                   'plain_q\n'),
        'stderr': ('! p.h.vch\n'
                   '. p.h\n'
                   '. q.h\n'
                   'Multiple include guards may be useful for:\n'
                   'p.h\n'
                   'q.h\n'),
    },
    {
        "name": 'precompiled headers: a directory of candidates, the valid one chosen',
        "cmd": ['cpp-client', '--pch-hooks', 't.c'],
        "files": {
            't.c': '#include "p.h"\n',
            'p.h': 'plain\n',
            'p.h.vch/a': 'not valid',
            'p.h.vch/b': 'vch-ok',
            'p.h.vch/c': 'bad',
        },
        'stdout': 'pch: read p.h.vch/b for p.h\n',
        'stderr': '',
    },
    {
        "name": 'precompiled headers: only invalid candidates, the header itself is read',
        "cmd": ['cpp-client', '--pch-hooks', '-H', 't.c'],
        "files": {
            't.c': '#include "p.h"\n',
            'p.h': 'plain\n',
            'p.h.vch': 'bad',
        },
        'stdout': 'plain\n',
        'stderr': ('x p.h.vch\n'
                   '. p.h\n'
                   'Multiple include guards may be useful for:\n'
                   'p.h\n'),
    },
    {
        "name": 'precompiled headers: invalid candidates of a missing header give both errors first',
        "cmd": ['cpp-client', '--pch-hooks', 't.c'],
        "files": {
            't.c': '#include "p.h"\n',
            'p.h.vch': 'bad',
        },
        'stdout': '',
        'stderr': ('t.c:1:15: error: one or more PCH files were found, but they were invalid\n'
                   't.c:1:15: error: use -Winvalid-pch for more information\n'
                   't.c:1:10: fatal: p.h: No such file or directory\n'),
        "status": 1,
    },
    {
        "name": 'precompiled headers: with -Winvalid-pch the hint is left out',
        "cmd": ['cpp-client', '--pch-hooks', '-Winvalid-pch', 't.c'],
        "files": {
            't.c': '#include "p.h"\n',
            'p.h.vch': 'bad',
        },
        'stdout': '',
        'stderr': ('t.c:1:15: error: one or more PCH files were found, but they were invalid\n'
                   't.c:1:10: fatal: p.h: No such file or directory\n'),
        "status": 1,
    },
]
