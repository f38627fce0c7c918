"""cpp-client in traditional mode: text replacement, arguments substituted
inside the replacement's strings, directives only at the start of a line,
calls over several lines, recursion, comments, definitions compared as
text, #if on the expanded line."""

CASES = [
    {
        "name": 'text replacement: strings, calls over lines, a name without arguments, directives in the first column only',
        "cmd": ['cpp-client', '-traditional', 't.c'],
        "files": {
            't.c': ('#define str(x) "x is here"\n'
                     '#define f(a,b) a + b\n'
                     '#define obj  1   /* c */   2\n'
                     ' # define notdir 1\n'
                     'str(q"u"o)\n'
                     'f(1,\n'
                     '2) f\n'
                     '(3,4) f + 5\n'
                     'obj notdir\n'
                     '/* comment */ tail\n'
                     '#define two 1 + 1\n'
                     '#if two * 2 == 3\n'
                     'yes\n'
                     '#endif\n'
                     '#\n'
                     '__LINE__ __FILE__ __STDC__\n'),
        },
        'stdout': (' # define notdir 1\n'
                   '"q\\"u\\"o is here"\n'
                   '1 +  2 3 + 4 f + 5\n'
                   '1      2 notdir\n'
                   ' tail\n'
                   'yes\n'
                   '16 "t.c" __STDC__\n'),
        'stderr': '',
    },
    {
        "name": 'recursion: objects stop at once, calls after 20 nested expansions',
        "cmd": ['cpp-client', '-traditional', 't.c'],
        "files": {
            't.c': ('#define obj obj + 1\n'
                     '#define rec(x) rec(x)\n'
                     'obj\n'
                     'rec(0)\n'),
        },
        'stdout': ('obj + 1\n'
                   'rec(0)\n'),
        'stderr': ('t.c:3:0: error: detected recursion whilst expanding macro "obj"\n'
                   't.c:4:0: error: detected recursion whilst expanding macro "rec"\n'),
        "status": 1,
    },
    {
        "name": 'comments are kept with -C; in directives they are blanks',
        "cmd": ['cpp-client', '-traditional', '-C', 't.c'],
        "files": {
            't.c': ('a /* kept */ b\n'
                     '#if 1/**/+1\n'
                     'c\n'
                     '#endif\n'
                     '#define CC /* in define */ x\n'
                     'CC\n'),
        },
        'stdout': ('a /* kept */ b\n'
                   'c\n'
                   'x\n'),
        'stderr': '',
    },
    {
        "name": 'definitions compare as text: white space between words outside quotes does not count',
        "cmd": ['cpp-client', '-traditional', 't.c'],
        "files": {
            't.c': ('#define z(x) (x x)\n'
                     '#define z(x) (x  x)\n'
                     '#define z(x) "x  x"\n'
                     '#define z(x) "x x"\n'),
        },
        'stdout': '',
        'stderr': ('t.c:3:0: pedwarn: "z" redefined\n'
                   't.c:2:0: note: this is the location of the previous definition\n'
                   't.c:4:0: pedwarn: "z" redefined\n'
                   't.c:3:0: note: this is the location of the previous definition\n'),
    },
    {
        "name": 'errors: unterminated calls and comments, a bad parameter list',
        "cmd": ['cpp-client', '-traditional', 't.c'],
        "files": {
            't.c': ('#define f(a) a\n'
                     '#define g(a,) a\n'
                     '#define h(1) x\n'
                     '/* open\n'
                     'f(1\n'),
        },
        'stdout': '\n',
        'stderr': ('t.c:2:0: error: syntax error in macro parameter list\n'
                   't.c:3:0: error: syntax error in macro parameter list\n'
                   't.c:4:0: error: unterminated comment\n'),
        "status": 1,
    },
    {
        "name": 'printed definitions of traditional macros',
        "cmd": ['cpp-client', '-traditional', '-dM', 't.c'],
        "files": {
            't.c': ('#define F(a, b)   a # b "a"  \n'
                     '#define E()\n'
                     '#define O  (x)  \n'),
        },
        'stdout': ('#define E() \n'
                   '#define F(a,b) a # b "a"\n'
                   '#define O (x)\n'
                   '#define __STDC_HOSTED__ 1\n'
                   '#define __STDC_UTF_16__ 1\n'
                   '#define __STDC_UTF_32__ 1\n'
                   '#define __STDC_VERSION__ 201710L\n'),
        'stderr': '',
    },
    {
        "name": 'a call whose arguments run to the end of the file: the error at the name\'s line',
        "cmd": ['cpp-client', '-traditional', 't.c'],
        "files": {
            't.c': ('#define f(a) [a]\n'
                     'x f(1,\n'
                     '2\n'),
        },
        'stdout': '',
        'stderr': 't.c:2:0: error: unterminated argument list invoking macro "f"\n',
        "status": 1,
    },
]
