"""cpp-client over dependency output: -M and -MM, -MD and -MMD beside the
preprocessed text, -MF, -MT and -MQ targets, -MP phony rules, -MG missing
headers, make's quoting and the wrapping of long rules."""
import os


def file_holds(name, text):
    def check(work):
        with open(os.path.join(work, name)) as f:
            got = f.read()
        assert got == text, "%s holds %r, not %r" % (name, got, text)
    return check


rule_in_out_d = file_holds("out.d", "t.o: t.c x.h sp\\ ace.h b/n.h s/n.h s/s.h\n")
rule_in_t_d = file_holds("t.d", "t.o: dir/t.c\n")


CASES = [
    {
        "name": 'a file name with a newline is left out of the rule, with a warning, and gives no default target',
        "cmd": ['cpp-client', '-M', 't\nx.c'],
        "files": {
            't\nx.c': '#include "h.h"\n',
            'h.h': '',
        },
        'stdout': ': h.h\n',
        'stderr': ('<unknown>: warning: t\nx.c: a file name with a newline gives the dependency rule no target\n'
                   '<unknown>: warning: t\nx.c: a file name with a newline is left out of the dependencies\n'),
    },
    {
        "name": '-M lists every file, system headers too',
        "cmd": ['cpp-client', '-M', '-I', 'b', '-isystem', 's', 't.c'],
        "files": {
            't.c': ('#include "x.h"\n'
                     '#include <n.h>\n'
                     '#include <s.h>\n'),
            'x.h': '#include "sp ace.h"\n',
            'sp ace.h': '',
            'b/n.h': '#include_next <n.h>\n',
            's/n.h': '',
            's/s.h': '',
        },
        'stdout': 't.o: t.c x.h sp\\ ace.h b/n.h s/n.h s/s.h\n',
        'stderr': '',
    },
    {
        "name": '-MM leaves out system headers; -MT, -MQ and -MP',
        "cmd": ['cpp-client', '-MM', '-MP', '-MT', 'my $target', '-MQ', 'q t$#', '-I', 'b', '-isystem', 's', 't.c'],
        "files": {
            't.c': ('#include "x.h"\n'
                     '#include <n.h>\n'
                     '#include <s.h>\n'),
            'x.h': '#include "sp ace.h"\n',
            'sp ace.h': '',
            'b/n.h': '#include_next <n.h>\n',
            's/n.h': '',
            's/s.h': '',
        },
        'stdout': ('my $target q\\ t$$\\#: t.c x.h sp\\ ace.h b/n.h\n'
                   '\n'
                   'x.h:\n'
                   '\n'
                   'sp\\ ace.h:\n'
                   '\n'
                   'b/n.h:\n'),
        'stderr': '',
    },
    {
        "name": '-MD writes the rule to -MF beside the preprocessed text',
        "cmd": ['cpp-client', '-MD', '-MF', 'out.d', '-I', 'b', '-isystem', 's', 't.c'],
        "files": {
            't.c': ('#include "x.h"\n'
                     '#include <n.h>\n'
                     '#include <s.h>\n'),
            'x.h': ('x\n'
                     '#include "sp ace.h"\n'),
            'sp ace.h': '',
            'b/n.h': '#include_next <n.h>\n',
            's/n.h': '',
            's/s.h': '',
        },
        'stdout': 'x\n',
        'stderr': '',
        "check": rule_in_out_d,
    },
    {
        "name": '-MMD writes NAME.d by default',
        "cmd": ['cpp-client', '-MMD', '-I', 'b', '-isystem', 's', 'dir/t.c'],
        "files": {
            'dir/t.c': 't\n',
        },
        'stdout': 't\n',
        'stderr': '',
        "check": rule_in_t_d,
    },
    {
        # Opening the output would truncate the input before it is read.
        "name": 'an output that is the input is refused: -MF, the default NAME.d, standard output',
        "cmd": ['sh', '-c', '{bin}/cpp-client -MD -MF a.c a.c; echo "status $?"; '
                '{bin}/cpp-client -MMD a.d; echo "status $?"; '
                '{bin}/cpp-client a.c >> a.c; echo "status $?"; ln a.c b.c; {bin}/cpp-client -MD -MF b.c a.c'],
        "files": {
            'a.c': 'int a;\n',
            'a.d': 'int d;\n',
        },
        'stdout': 'status 2\nstatus 2\nstatus 2\n',
        'stderr': ('cpp-client: the dependency output a.c is the input file\n'
                   'cpp-client: the dependency output a.d is the input file\n'
                   'cpp-client: standard output is the input file a.c\n'
                   'cpp-client: the dependency output b.c is the input file\n'),
        "status": 2,
        "check": lambda work: (file_holds("a.c", "int a;\n")(work), file_holds("a.d", "int d;\n")(work)),
    },
    {
        "name": 'an output that cannot be written fails the run: -MF, -M and the preprocessed text on a full device',
        "cmd": ['sh', '-c', '{bin}/cpp-client -MD -MF /dev/full t.c; echo "status $?"; '
                '{bin}/cpp-client -M t.c > /dev/full; echo "status $?" >&2; '
                '{bin}/cpp-client t.c > /dev/full'],
        "files": {
            't.c': 't\n#warning here\n',
        },
        'stdout': 't\nstatus 1\n',
        'stderr': ('t.c:2:2: warning-syshdr[18]: #warning here\n'
                   'cpp-client: /dev/full: No space left on device\n'
                   't.c:2:2: warning-syshdr[18]: #warning here\n'
                   'cpp-client: standard output: No space left on device\n'
                   'status 1\n'
                   't.c:2:2: warning-syshdr[18]: #warning here\n'
                   'cpp-client: standard output: No space left on device\n'),
        "status": 1,
    },
    {
        "name": '-MG: a missing header is a dependency, not an error, when only dependencies are wanted',
        "cmd": ['cpp-client', '-MM', '-MG', 't.c'],
        "files": {
            't.c': ('#include "gen.h"\n'
                     '#include "x.h"\n'),
            'x.h': '',
        },
        'stdout': 't.o: t.c gen.h x.h\n',
        'stderr': '',
    },
    {
        "name": '-MG with the preprocessed text: the missing header is still fatal',
        "cmd": ['cpp-client', '-MD', '-MG', '-MF', 'out.d', 't.c'],
        "files": {
            't.c': '#include "gen.h"\n',
        },
        'stdout': '',
        'stderr': 't.c:1:10: fatal: gen.h: No such file or directory\n',
        "status": 1,
    },
    {
        "name": 'without -MG a missing header is fatal for -M; for -MM a missing system header only warns',
        "cmd": ['cpp-client', '-MM', '-isystem', 's', 't.c'],
        "files": {
            't.c': ('#include <gone.h>\n'
                     '#include "x.h"\n'),
            's/keep': '',
            'x.h': '',
        },
        'stdout': 't.o: t.c x.h\n',
        'stderr': 't.c:1:10: warning: gone.h: No such file or directory\n',
    },
    {
        "name": 'long rules wrap at 72 columns',
        "cmd": ['cpp-client', '-M', 'main-file-with-a-rather-long-name.c'],
        "files": {
            'main-file-with-a-rather-long-name.c': ('#include "first-header-with-a-long-name.h"\n'
                                                     '#include "second-header-with-a-long-name.h"\n'
                                                     '#include "x.h"\n'),
            'first-header-with-a-long-name.h': '',
            'second-header-with-a-long-name.h': '',
            'x.h': '',
        },
        'stdout': ('main-file-with-a-rather-long-name.o: main-file-with-a-rather-long-name.c \\\n'
                   ' first-header-with-a-long-name.h second-header-with-a-long-name.h x.h\n'),
        'stderr': '',
    },
]
