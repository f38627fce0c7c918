"""cpp-client over macro definitions and expansion: object- and function-like
macros, stringizing, pasting and its error, variadic macros with __VA_OPT__
and comma swallowing, nesting and recursion, arguments over several lines,
the built-in macros with the reproducible-build time, redefinitions and the
printed definitions (-dM)."""



def nested(name, inner, depth):
    """depth invocations of name, one inside the other, around inner."""
    return (name + "(") * depth + inner + ")" * depth


CASES = [
    {
        "name": 'expansion: objects, calls, pasting, stringizing, nesting and names that do not expand again',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('#define OBJ (1 + 2)\n'
                     '#define F(x, y) x ## y\n'
                     '#define S(x) #x\n'
                     '#define XS(x) S(x)\n'
                     '#define SELF SELF + OBJ\n'
                     '#define LATER(x) x\n'
                     '#define LP (\n'
                     '#define NEST F(F(a, b), c) F(1, F(2, 3))\n'
                     '#define f(x) x+1\n'
                     '#define g f\n'
                     '#define AB A B\n'
                     '#define A a AB\n'
                     '#define B b A\n'
                     'OBJ F(x, 1) F(, y) F(,) F(+, +) F(-, >)\n'
                     'S(  a   "q\\"\\\\"  \'c\'  ) S() XS(OBJ) S(\\)\n'
                     'SELF\n'
                     'LATER LP 5 ) LATER\n'
                     '(6)\n'
                     'NEST\n'
                     'g(2) g (3) f + f\n'
                     'AB\n'),
        },
        'stdout': ('(1 + 2) x1 y ++ ->\n'
                   '"a \\"q\\\\\\"\\\\\\\\\\" \'c\'" "" "(1 + 2)" ""\n'
                   'SELF + (1 + 2)\n'
                   'LATER ( 5 ) 6\n'
                   'F(a, b) c 1F(2, 3)\n'
                   '2 +1 3 +1 f + f\n'
                   'a AB b a AB\n'),
        'stderr': ("t.c:15:40: warning: invalid string literal, ignoring final '\\'\n"
                   't.c:8:22: error: pasting ")" and "c" does not give a valid preprocessing token\n'),
        "status": 1,
    },
    {
        "name": 'variadic macros: __VA_ARGS__, the comma before an omitted argument, __VA_OPT__',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('#define V(fmt, ...) f(fmt, ## __VA_ARGS__)\n'
                     '#define W(...) g(x, ## __VA_ARGS__)\n'
                     '#define O(a, ...) h(a __VA_OPT__(,) __VA_ARGS__)\n'
                     '#define P(a, ...) __VA_OPT__(a ## a) a\n'
                     '#define N(args...) n(args)\n'
                     'V(a) V(a,) V(a, b, (c, d)) W() W(1) O(1) O(1, 2, 3) P(x) P(x, 1) N() N(1, 2)\n'),
        },
        'stdout': 'f(a) f(a,) f(a, b, (c, d)) g(x) g(x,1) h(1 ) h(1 , 2, 3) x xx x n() n(1, 2)\n',
        'stderr': '',
    },
    {
        # The left operand of a ## whose __VA_OPT__ group is dropped meets
        # only padding: it stands alone instead of pasting for ever.
        "name": '## before an empty __VA_OPT__ group leaves the left operand alone',
        "cmd": ['cpp-client', '-std=c++2a', 't.cc'],
        "files": {
            't.cc': ('#define G(x, ...) x ## __VA_OPT__(y) z\n'
                      'G(a) G(a, 1) G(, 1) G()\n'),
        },
        'stdout': 'a z ay z y z z\n',
        'stderr': '',
        "timeout": 10,
    },
    {
        "name": 'in strict conformance an empty argument is an argument: the comma stays',
        "cmd": ['cpp-client', '-std=c99', 't.c'],
        "files": {
            't.c': ('#define W(...) g(x, ## __VA_ARGS__)\n'
                     '#define V(fmt, ...) f(fmt, ## __VA_ARGS__)\n'
                     'W() V(a)\n'),
        },
        'stdout': 'g(x,) f(a)\n',
        'stderr': '',
    },
    {
        "name": 'invocation errors: argument counts, unterminated lists, a failed paste',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('#define F(a, b) a b\n'
                     '#define G(a) a\n'
                     '#define H() h\n'
                     'F(1) F(1, 2, 3) G() H() H(1) G((1, 2))\n'
                     '#define CAT(a, b) a ## b\n'
                     'CAT(+, -) CAT(/, /)\n'
                     'G(1\n'),
        },
        'stdout': ('F F h H (1, 2)\n'
                   '+ - / /\n'
                   'G\n'),
        'stderr': ('t.c:4:4: error: macro "F" requires 2 arguments, but only 1 given\n'
                   't.c:4:15: error: macro "F" passed 3 arguments, but takes just 2\n'
                   't.c:4:28: error: macro "H" passed 1 arguments, but takes just 0\n'
                   't.c:6:5: error: pasting "+" and "-" does not give a valid preprocessing token\n'
                   't.c:6:15: error: pasting "/" and "/" does not give a valid preprocessing token\n'
                   't.c:7:0: error: unterminated argument list invoking macro "G"\n'),
        "status": 1,
    },
    {
        # Copies of names that may not expand again, and of a comma that
        # takes a paste flag, carry the locations of their definitions;
        # a message placed at the last token lexed stays on the line read.
        "name": 'messages after copies of macro tokens are located at the last token lexed',
        "cmd": ['cpp-client', '-pedantic', 't.c'],
        "files": {
            't.c': ('#define S S\n'
                     '#define g(a) a\n'
                     '#define E(f, ...) g(f, ## __VA_ARGS__)\n'
                     '#include "h.h" S\n'
                     'E(1, 2)\n'
                     '#line 7 "f.c" S\n'),
            'h.h': '',
        },
        'stdout': 'g\n',
        'stderr': ('t.c:4:16: pedwarn: extra tokens at end of #include directive\n'
                   't.c:5:7: error: macro "g" passed 2 arguments, but takes just 1\n'
                   't.c:6:15: pedwarn: extra tokens at end of #line directive\n'),
        "status": 1,
    },
    {
        "name": 'stringifying an odd number of backslashes drops the last one, with a warning',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('#define s(x) #x\n'
                     's(\\) s(a\\) s(\\\\)\n'),
        },
        'stdout': '"" "a" "\\\\"\n',
        'stderr': ("t.c:2:4: warning: invalid string literal, ignoring final '\\'\n"
                   "t.c:2:10: warning: invalid string literal, ignoring final '\\'\n"),
    },
    {
        "name": 'built-in macros, with a fixed source date epoch',
        "cmd": ['cpp-client', '--date-epoch=1000000000', '-Wdate-time', 't.c'],
        "files": {
            't.c': ('__DATE__ __TIME__ __FILE__ __BASE_FILE__ __LINE__ __INCLUDE_LEVEL__ __STDC__ __STDC_HOSTED__\n'
                     '__COUNTER__ __COUNTER__ __COUNTER__\n'
                     '#define M(x) x __LINE__\n'
                     'M(\n'
                     'a\n'
                     ')\n'
                     '#include "h.h"\n'),
            'h.h': '__FILE__ __BASE_FILE__ __INCLUDE_LEVEL__ __LINE__\n',
        },
        'stdout': ('"Sep  9 2001" "01:46:40" "t.c" "t.c" 1 0 1 1\n'
                   '0 1 2\n'
                   'a 6\n'
                   '"h.h" "t.c" 1 1\n'),
        'stderr': ('t.c:1:1: warning[20]: macro "__DATE__" might prevent reproducible builds\n'
                   't.c:1:10: warning[20]: macro "__TIME__" might prevent reproducible builds\n'),
    },
    {
        "name": '__LINE__ in a call is the line of its closing parenthesis, also after names that may not expand again',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('#define S S\n'
                     '#define T U\n'
                     '#define U T\n'
                     '#define g(x) g(x)\n'
                     '#define M(c) f(S, __LINE__) f(T, __LINE__) f(g(1), __LINE__) f(#c, c ## c, __LINE__)\n'
                     'M(x);\n'
                     '#line 100\n'
                     'M(x\n'
                     ');\n'),
        },
        'stdout': ('f(S, 6) f(T, 6) f(g(1), 6) f("x", xx, 6);\n'
                   'f(S, 101) f(T, 101) f(g(1), 101) f("x", xx, 101);\n'),
        'stderr': '',
    },
    {
        "name": '__DATE__ at the epoch: the day right-aligned in two columns',
        "cmd": ['cpp-client', '--date-epoch=0', 't.c'],
        "files": {
            't.c': '__DATE__ __TIME__\n',
        },
        'stdout': '"Jan  1 1970" "00:00:00"\n',
        'stderr': '',
    },
    {
        "name": '__DATE__ at the last moment with a four-digit year',
        "cmd": ['cpp-client', '--date-epoch=253402300799', 't.c'],
        "files": {
            't.c': '__DATE__ __TIME__\n',
        },
        'stdout': '"Dec 31 9999" "23:59:59"\n',
        'stderr': '',
    },
    {
        "name": 'a source date epoch past the year 9999 gives no date',
        "cmd": ['cpp-client', '--date-epoch=253402300800', 't.c'],
        "files": {
            't.c': '__DATE__ __TIME__\n',
        },
        'stdout': '"??? ?? ????" "??:??:??"\n',
        'stderr': 't.c:1:1: warning: source date epoch 253402300800 is past the year 9999; the date and time are unknown\n',
    },
    {
        "name": 'redefinitions: the same tokens are silent, other white space or tokens are reported',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('#define A 1 + 2\n'
                     '#define A  1 + 2\n'
                     '#define A 1  +2\n'
                     '#define F(x) x\n'
                     '#define F(y) y\n'
                     '#define P a ## ## b\n'
                     '#define P a ## b\n'
                     '#define __STDC_LIMIT_MACROS 1\n'
                     '#define __STDC_LIMIT_MACROS 1\n'
                     '#define __STDC_X 1\n'
                     '#define __STDC_X 1\n'
                     '#define __LINE__ 3\n'
                     '#define __TIME__ 1\n'
                     '#undef __FILE__\n'
                     '#undef __INCLUDE_LEVEL__\n'
                     '#undef __STDC_HOSTED__\n'),
        },
        'stdout': '',
        'stderr': ('t.c:3:0: pedwarn: "A" redefined\n'
                   't.c:2:0: note: this is the location of the previous definition\n'
                   't.c:5:0: pedwarn: "F" redefined\n'
                   't.c:4:0: note: this is the location of the previous definition\n'
                   't.c:7:0: pedwarn: "P" redefined\n'
                   't.c:6:0: note: this is the location of the previous definition\n'
                   't.c:11:0: pedwarn: "__STDC_X" redefined\n'
                   't.c:10:0: note: this is the location of the previous definition\n'
                   't.c:12:0: pedwarn: "__LINE__" redefined\n'
                   't.c:13:0: pedwarn[11]: "__TIME__" redefined\n'
                   't.c:14:0: warning[11]: undefining "__FILE__"\n'
                   't.c:15:8: warning: undefining "__INCLUDE_LEVEL__"\n'
                   't.c:16:8: warning: undefining "__STDC_HOSTED__"\n'),
    },
    {
        "name": 'built-in redefinitions are silent with -Wno-builtin-macro-redefined, except the always-warned ones',
        "cmd": ['cpp-client', '-Wno-builtin-macro-redefined', 't.c'],
        "files": {
            't.c': ('#define __TIME__ 1\n'
                     '#undef __FILE__\n'
                     '#define __LINE__ 3\n'),
        },
        'stdout': '',
        'stderr': 't.c:3:0: pedwarn: "__LINE__" redefined\n',
    },
    {
        "name": 'printed definitions',
        "cmd": ['cpp-client', '-dM', '-D', 'D', '-DE=', '-DFN(a)=a', '-U', '__STDC_HOSTED__', 't.c'],
        "files": {
            't.c': ('#define OBJ   (x)  \n'
                     '#define EMPTY\n'
                     '#define F(x,y) #x x##y\n'
                     '#define V(...) __VA_ARGS__\n'
                     '#define NV(a, rest...) a rest\n'
                     '#define PA a %:%: b\n'
                     '#define Q(x) L#x\n'),
        },
        'stdout': ('#define D 1\n'
                   '#define E \n'
                   '#define EMPTY \n'
                   '#define F(x,y) #x x ##y\n'
                   '#define FN(a) a\n'
                   '#define NV(a,rest...) a rest\n'
                   '#define OBJ (x)\n'
                   '#define PA a ## b\n'
                   '#define Q(x) L#x\n'
                   '#define V(...) __VA_ARGS__\n'
                   '#define __STDC_UTF_16__ 1\n'
                   '#define __STDC_UTF_32__ 1\n'
                   '#define __STDC_VERSION__ 201710L\n'
                   '#define __STDC__ 1\n'),
        'stderr': '<unknown>: warning: undefining "__STDC_HOSTED__"\n',
    },
    {
        "name": '-Wunused-macros: macros of the main file never used',
        "cmd": ['cpp-client', '-Wunused-macros', 't.c'],
        "files": {
            't.c': ('#define USED 1\n'
                     '#define UNUSED 2\n'
                     '#define TESTED 3\n'
                     '#define REDEF 4\n'
                     '#define REDEF 5\n'
                     '#define GONE 6\n'
                     '#undef GONE\n'
                     '#ifdef TESTED\n'
                     '#endif\n'
                     'USED\n'
                     '#include "h.h"\n'),
            'h.h': '#define IN_HEADER 1\n',
        },
        'stdout': '1\n',
        'stderr': ('t.c:4:0: warning[14]: macro "REDEF" is not used\n'
                   't.c:5:0: pedwarn: "REDEF" redefined\n'
                   't.c:4:0: note: this is the location of the previous definition\n'
                   't.c:6:0: warning[14]: macro "GONE" is not used\n'
                   't.c:5:0: warning[14]: macro "REDEF" is not used\n'
                   't.c:2:0: warning[14]: macro "UNUSED" is not used\n'),
    },
    {
        "name": '-Wtraditional: calls without arguments, parameters inside literals',
        "cmd": ['cpp-client', '-Wtraditional', 't.c'],
        "files": {
            't.c': ('#define F(x) "x" \'x\'\n'
                     '#define G(a) a\n'
                     'G + 1\n'),
        },
        'stdout': 'G + 1\n',
        'stderr': ('t.c:1:12: warning[6]: macro argument "x" would be stringified in traditional C\n'
                   't.c:1:12: warning[6]: macro argument "x" would be stringified in traditional C\n'
                   't.c:3:1: warning[6]: function-like macro "G" must be used with arguments in traditional C\n'),
    },
    {
        "name": 'nested invocations read as the unnested ones: spacing, stringizing, pasting guards, names that '
                'stay unexpanded, a macro name at the end of the innermost argument, arguments over lines',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('#define f(x) x\n'
                     '#define S(x) #x\n'
                     '#define XS(x) S(x)\n'
                     '#define g(x) [x]\n'
                     '#define p(x) x\n'
                     '#define SELF f(f(f(SELF)))\n'
                     '#define two(a, b) a|b\n'
                     + nested('f', ' a   b ', 40) + ' c\n'
                     + 'XS(' + nested('f', ' x  "y\\n"  z ', 40) + ')\n'
                     + nested('p', '+', 40) + nested('p', '+', 40) + ' -' + nested('p', '-', 40) + '\n'
                     + nested('f', 'g', 40) + '(1) ' + nested('f', 'g', 40) + ' (2)\n'
                     + nested('f', 'f', 40) + '(' + nested('f', '3', 40) + ')\n'
                     + 'SELF ' + nested('f', 'SELF', 40) + '\n'
                     + nested('f', 'two((a, b), c)', 40) + ' '
                     + nested('f', 'two(' + nested('f', '1', 30) + ', ' + nested('f', '2', 30) + ')', 10) + '\n'
                     + nested('f', 'f (\n  1 ) f\n(2)', 40) + '\n'),
        },
        'stdout': ('a b c\n'
                   '"x \\"y\\\\n\\" z"\n'
                   '+ + - -\n'
                   '[1] [2]\n'
                   'f(3)\n'
                   'SELF SELF\n'
                   '(a, b)|c 1|2\n'
                   '1 2\n'),
        'stderr': '',
    },
]
