"""cpp-client over directives: conditionals and the skipping of failed groups,
#line and linemarkers, #error and #warning, #ident, assertions, the include
depth, preprocessed and assembler input, and the messages of each."""

CASES = [
    {
        "name": 'conditionals: taken and skipped groups, an #elif after a taken group is not evaluated',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('#if 1\n'
                     'a\n'
                     '#elif 1/0\n'
                     'b\n'
                     '#else\n'
                     'c\n'
                     '#endif\n'
                     '#ifdef __FILE__\n'
                     'd\n'
                     '#endif\n'
                     '#ifndef X\n'
                     '#define X\n'
                     'e\n'
                     '#endif\n'
                     '#if 0\n'
                     '#bogus\n'
                     '#include <missing.h>\n'
                     '#elif defined X && defined(X) && !defined Y\n'
                     'f\n'
                     '#else\n'
                     'g\n'
                     '#endif\n'
                     '#if 0\n'
                     '#if 1\n'
                     'h\n'
                     '#else\n'
                     'i\n'
                     '#endif\n'
                     '#else\n'
                     'j\n'
                     '#endif\n'),
        },
        'stdout': ('a\n'
                   'd\n'
                   'e\n'
                   'f\n'
                   'j\n'),
        'stderr': '',
    },
    {
        "name": 'conditional errors: #else after #else with its note, orphans, unterminated groups',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('#if 1\n'
                     'a\n'
                     '#else\n'
                     'b\n'
                     '#else\n'
                     'c\n'
                     '#elif 1\n'
                     '#endif\n'
                     '#endif\n'
                     '#else\n'
                     '#elif 1\n'
                     '#if\n'
                     '#endif\n'
                     '#ifdef\n'
                     '#endif\n'
                     '#ifdef 3\n'
                     '#endif\n'
                     '#ifdef A\n'
                     '#elif 0\n'),
        },
        'stdout': 'a\n',
        'stderr': ('t.c:5:2: error: #else after #else\n'
                   't.c:1:0: error: the conditional began here\n'
                   't.c:7:2: error: #elif after #else\n'
                   't.c:1:0: error: the conditional began here\n'
                   't.c:9:2: error: #endif without #if\n'
                   't.c:10:2: error: #else without #if\n'
                   't.c:11:2: error: #elif without #if\n'
                   't.c:12:4: error: #if with no expression\n'
                   't.c:14:7: error: no macro name given in #ifdef directive\n'
                   't.c:16:8: error: macro names must be identifiers\n'
                   't.c:18:0: error: unterminated #elif\n'),
        "status": 1,
    },
    {
        "name": 'extra tokens after #else and #endif (reason endif-labels) and after #undef',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('#if 0\n'
                     '#else junk\n'
                     '#endif junk\n'
                     '#undef A B\n'
                     '#if 0\n'
                     '#if 1\n'
                     '#else junk\n'
                     '#endif junk\n'
                     '#endif\n'),
        },
        'stdout': '',
        'stderr': ('t.c:2:7: pedwarn[8]: extra tokens at end of #else directive\n'
                   't.c:3:8: pedwarn[8]: extra tokens at end of #endif directive\n'
                   't.c:4:10: pedwarn: extra tokens at end of #undef directive\n'),
    },
    {
        "name": 'unknown directives, with and without a suggestion; the null directive',
        "cmd": ['cpp-client', '--suggest', 't.c'],
        "files": {
            't.c': ('#\n'
                     '#defien X 1\n'
                     '#bogus\n'
                     '# /* comment */\n'
                     'X\n'),
        },
        'stdout': 'X\n',
        'stderr': ('t.c:2:2: error: invalid preprocessing directive #defien; did you mean #define?\n'
                   't.c:3:2: error: invalid preprocessing directive #bogus\n'),
        "status": 1,
    },
    {
        "name": '#line: numbers, file names and their errors',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('#line 10\n'
                     '__LINE__ __FILE__\n'
                     '#line 20 "other.c"\n'
                     '__LINE__ __FILE__\n'
                     '#line 0\n'
                     '#line 4294967296\n'
                     '#line x\n'
                     '#line\n'
                     '#line 5 y\n'
                     '#define N 30\n'
                     '#define F "f.c"\n'
                     '#line N F\n'
                     '__LINE__ __FILE__\n'),
        },
        'stdout': ('10 "t.c"\n'
                   '20 "other.c"\n'
                   '30 "f.c"\n'),
        'stderr': ('other.c:0:7: warning: line number out of range\n'
                   'other.c:0:7: error: "x" after #line is not a positive integer\n'
                   'other.c:1:6: error: unexpected end of file after #line\n'
                   'other.c:2:9: error: "y" is not a valid filename\n'),
        "status": 1,
    },
    {
        "name": '#line: numbers past 2^31 - 1 up to 2^32 - 1 are lines, in __LINE__ and in messages',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('#line 2147483647\n'
                     '__LINE__\n'
                     '__LINE__\n'
                     '#line 3000000000\n'
                     '__LINE__\n'
                     '#warning here\n'
                     '#line 4294967295\n'
                     '__LINE__\n'),
        },
        'stdout': ('2147483647\n'
                   '2147483648\n'
                   '3000000000\n'
                   '4294967295\n'),
        'stderr': 't.c:3000000001:2: warning-syshdr[18]: #warning here\n',
    },
    {
        "name": '#line under -pedantic: 0 and numbers past the C99 limit are out of range',
        "cmd": ['cpp-client', '-pedantic', 't.c'],
        "files": {
            't.c': ('#line 0\n'
                     '#line 2147483648\n'
                     '#line 2147483647\n'),
        },
        'stdout': '',
        'stderr': ('t.c:1:7: pedwarn: line number out of range\n'
                   't.c:0:7: pedwarn: line number out of range\n'),
    },
    {
        "name": 'linemarkers: entering a system header, leaving it, flags in the wrong order, bad nesting',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('# 33 "foo.h" 1 3\n'
                     '__FILE__ __LINE__ __INCLUDE_LEVEL__\n'
                     '# 2 "t.c" 2\n'
                     '__FILE__ __LINE__ __INCLUDE_LEVEL__\n'
                     '# 7 "bar.h" 3 1\n'
                     '__FILE__ __LINE__ __INCLUDE_LEVEL__\n'
                     '# 9 "q.c" 2\n'
                     '# x\n'
                     '# 5 y\n'
                     '# 12\n'
                     '__LINE__\n'),
        },
        'stdout': ('"foo.h" 33 1\n'
                   '"t.c" 2 0\n'
                   '"bar.h" 7 0\n'
                   '12\n'),
        'stderr': ('t.c:3:15: error: invalid flag "1" in line directive\n'
                   'bar.h:8:12: warning: file "q.c" linemarker ignored due to incorrect nesting\n'
                   'bar.h:9:3: error: invalid preprocessing directive #x\n'
                   'bar.h:10:5: error: "y" is not a valid filename\n'),
        "status": 1,
    },
    {
        "name": '#error, #warning, #ident and #sccs',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('#define M expanded\n'
                     '#error stop  here M\n'
                     '#warning careful "q"\n'
                     '#ident "v1"\n'
                     '#sccs x\n'
                     '#ident\n'),
        },
        'stdout': '',
        'stderr': ('t.c:2:2: error: #error stop here M\n'
                   't.c:3:2: warning-syshdr[18]: #warning careful "q"\n'
                   't.c:5:7: error: invalid #sccs directive\n'
                   't.c:6:7: error: invalid #ident directive\n'),
        "status": 1,
    },
    {
        "name": '-pedantic: extensions, line-style markers and directives inside macro arguments',
        "cmd": ['cpp-client', '-pedantic', 't.c'],
        "files": {
            't.c': ('#define f(x) [x]\n'
                     'f(1\n'
                     '#define Z 2\n'
                     'Z)\n'
                     '#warning w\n'
                     '#include_next "t.h"\n'
                     '# 8 "t.c"\n'),
            't.h': 'h\n',
        },
        'stdout': ('[1 2]\n'
                   'h\n'),
        'stderr': ('t.c:3:1: pedwarn: embedding a directive within macro arguments is not portable\n'
                   't.c:5:2: pedwarn: #warning is a VELK extension\n'
                   't.c:5:2: warning-syshdr[18]: #warning w\n'
                   't.c:6:2: pedwarn: #include_next is a VELK extension\n'
                   't.c:6:2: warning: #include_next in primary source file\n'
                   't.c:7:3: pedwarn: style of line directive is a VELK extension\n'),
    },
    {
        "name": '-Wtraditional: #elif, indented K&R directives, unindented C89 ones',
        "cmd": ['cpp-client', '-Wtraditional', 't.c'],
        "files": {
            't.c': ('  #define X 1\n'
                     '#if 0\n'
                     '#elif 1\n'
                     '#endif\n'
                     '#pragma p\n'
                     '  #pragma q\n'),
        },
        'stdout': ('#pragma p\n'
                   '#pragma q\n'),
        'stderr': ('t.c:1:4: warning[6]: traditional C ignores #define with the # indented\n'
                   't.c:3:2: warning[6]: suggest not using #elif in traditional C\n'
                   't.c:5:2: warning[6]: suggest hiding #pragma from traditional C with an indented #\n'),
    },
    {
        "name": 'assertions: #assert, #unassert and #if tests, with the deprecation warnings off',
        "cmd": ['cpp-client', '-Wno-deprecated', '-A', 'cpu=arm', 't.c'],
        "files": {
            't.c': ('#assert machine(vax)\n'
                     '#assert machine(vax)\n'
                     '#assert machine(pdp 11)\n'
                     '#if #machine(vax) && #machine(pdp 11) && #cpu(arm) && !#cpu(x86) && #machine\n'
                     'a\n'
                     '#endif\n'
                     '#unassert machine(vax)\n'
                     '#if #machine(vax) || !#machine\n'
                     'b\n'
                     '#endif\n'
                     '#unassert machine\n'
                     '#if #machine\n'
                     'c\n'
                     '#endif\n'
                     '#assert\n'
                     '#assert 3\n'
                     '#assert p\n'
                     '#assert p(\n'
                     '#assert p()\n'),
        },
        'stdout': 'a\n',
        'stderr': ('t.c:2:20: warning: "machine" re-asserted\n'
                   't.c:15:8: error: assertion without predicate\n'
                   't.c:16:9: error: predicate must be an identifier\n'
                   "t.c:17:9: error: missing '(' after predicate\n"
                   "t.c:18:11: error: missing ')' to complete answer\n"
                   "t.c:19:11: error: predicate's answer is empty\n"),
        "status": 1,
    },
    {
        "name": 'an include depth of 200 is too deep',
        "cmd": ['cpp-client', 't.c'],
        "files": {
            't.c': ('#if __INCLUDE_LEVEL__ == 199\n'
                     'level __INCLUDE_LEVEL__\n'
                     '#endif\n'
                     '#include __FILE__\n'),
        },
        'stdout': 'level 199\n',
        'stderr': 't.c:4:18: error: #include nested too deeply\n',
        "status": 1,
    },
    {
        "name": 'preprocessed input: only unindented #define, #undef, #pragma, #ident and linemarkers are run',
        "cmd": ['cpp-client', '-fpreprocessed', 't.c'],
        "files": {
            't.c': ('# 1 "orig.c"\n'
                     '# 1 "/build/dir//"\n'
                     '#define A 1\n'
                     '  #define B 2\n'
                     'A B\n'
                     '#if 0\n'
                     'x\n'
                     '#endif\n'),
        },
        'stdout': ('#define B 2\n'
                   'A B\n'
                   '#if 0\n'
                   'x\n'
                   '#endif\n'),
        'stderr': '',
    },
    {
        "name": "assembler: a '#' before a number or an unknown word is text",
        "cmd": ['cpp-client', '-x', 'assembler-with-cpp', 't.S'],
        "files": {
            't.S': ('# 1 comment\n'
                     '#bogus text\n'
                     '#define X 1\n'
                     'mov r0, #X\n'),
        },
        'stdout': ('# 1 comment\n'
                   '#bogus text\n'
                   'mov r0, #1\n'),
        'stderr': '',
    },
]

# Two includes of itself per level would make 2^200 inclusions: the files
# still open end at the depth error, without reports of their open
# conditionals.
CASES += [
    {
        "name": 'a file that includes itself twice ends the run at the depth error%s' % name,
        "cmd": ['cpp-client'] + opts + ['t.c'],
        "files": {
            't.c': ('#ifndef X\n'
                     'level __INCLUDE_LEVEL__\n'
                     '#include __FILE__\n'
                     '#include __FILE__\n'
                     'after\n'
                     '#endif\n'),
        },
        'stdout': ''.join('level %d\n' % n for n in range(200)),
        'stderr': 't.c:3:%d: error: #include nested too deeply\n' % column,
        "status": 1,
        "timeout": 20,
    }
    for name, opts, column in (('', [], 18), (' (traditional)', ['-traditional'], 0))
]
