"""cpp-client over small source files: output lines, token lists,
diagnostics with their level, reason and location, the built-in macros of
each language (-dM), character sets and the exit status.

The expected texts are worked out from the lexing rules by hand: output
lines keep one blank wherever the source had white space (comments count
as white space), and every logical line is one output line.
"""

def sparse_4tib(path):
    with open(path, "wb") as f:
        f.truncate(1 << 42)


SRC = """\
/* header */ int main ( void )   // entry
{
  return a\\
b + 0x1p-3 ;
}
"""

CASES = [
    {
        "name": "output lines: comments and blank runs become one blank, splices join lines",
        "cmd": ["cpp-client", "t.c"],
        "files": {"t.c": SRC},
        "stdout": "int main ( void )\n{\nreturn ab + 0x1p-3 ;\n}\n",
        "stderr": "",
    },
    {
        "name": "kept comments",
        "cmd": ["cpp-client", "-C", "t.c"],
        "files": {"t.c": "a /* x */ b // y\nc\n"},
        "stdout": "a /* x */ b // y\nc\n",
    },
    {
        "name": "token kinds",
        "cmd": ["cpp-client", "--tokens", "-std=c++11", "t.cc"],
        "files": {"t.cc": "a<::b> <:: x and y u8\"s\" R\"d(r)d\" 'c' 1e+5\n"},
        "stdout": "NAME a\nLESS <\nCOLON_COLON ::\nNAME b\nGREATER >\nLESS <\nCOLON_COLON ::\n"
                  "NAME x\nAMP_AMP and [named]\nNAME y\nUTF8STRING u8\"s\"\nSTRING R\"d(r)d\"\nCHAR 'c'\n"
                  "NUMBER 1e+5\n",
    },
    {
        "name": "trigraphs: converted with -trigraphs, reported with -Wall",
        "cmd": ["cpp-client", "-trigraphs", "-Wall", "t.c"],
        "files": {"t.c": "a ??( b ??) c\n"},
        "stdout": "a [ b ] c\n",
        "stderr": "t.c:1:3: warning[4]: trigraph ??( converted to [\n"
                  "t.c:1:7: warning[4]: trigraph ??) converted to ]\n",
    },
    {
        "name": "trigraphs ignored by default in the extended languages",
        "cmd": ["cpp-client", "t.c"],
        "files": {"t.c": "x ??=\n"},
        "stdout": "x ??=\n",
        "stderr": "t.c:1:3: warning[4]: trigraph ??= ignored, use -trigraphs to enable\n",
    },
    {
        "name": "an error makes the status 1",
        "cmd": ["cpp-client", "-std=c++11", "t.cc"],
        "files": {"t.cc": "x = R\"(open\n"},
        "stdout": "x =\n",
        "stderr": "t.cc:1:5: error: unterminated raw string\n",
        "status": 1,
    },
    {
        "name": "strict C90 complains about line comments once per file",
        "cmd": ["cpp-client", "-std=c89", "t.c"],
        "files": {"t.c": "a // one\nb //* two */ c\nd // three\n"},
        "stdout": "a\nb / c\nd\n",
        "stderr": "t.c:1:3: error: C++ style comments are not allowed in ISO C90\n"
                  "t.c:1:3: error: (this will be reported only once per input file)\n",
        "status": 1,
    },
    {
        # A header 4 TiB long (sparse) asks for more than any allocator
        # gives: the message names the program, the size asked for and a
        # total that is no larger than the heap could be.  (The sanitizer
        # tree's allocator says it failed, too.)
        "name": "out of memory: the message names the program and the size asked for",
        "cmd": ["sh", "-c", "{bin}/cpp-client t.c 2> err; s=$?; "
                "sed -e '/^==[0-9]*==WARNING: AddressSanitizer failed to allocate/d' "
                "-e 's/ a total of [0-9]\\{1,11\\} bytes$/ a total of N bytes/' err; exit $s"],
        "files": {"t.c": '#include "huge.h"\n', "huge.h": sparse_4tib},
        "env": {"ASAN_OPTIONS": "allocator_may_return_null=1:detect_leaks=0"},
        "stdout": "\n{bin}/cpp-client: out of memory allocating 4398046511120 bytes after a total of N bytes\n",
        "status": 1,
    },
    {
        "name": "a missing main file is fatal",
        "cmd": ["cpp-client", "missing.c"],
        "stdout": "",
        "stderr": "<unknown>: fatal: missing.c: No such file or directory\n",
        "status": 1,
    },
    {
        "name": "CRLF and lone CR line ends, no final newline",
        "cmd": ["cpp-client", "t.c"],
        "files": {"t.c": b"a\r\nb\rc"},
        "stdout": "a\nb\nc\n",
    },
    {
        "name": "UTF-16LE input with a byte-order mark",
        "cmd": ["cpp-client", "-finput-charset=UTF-16LE", "t.c"],
        "files": {"t.c": "\ufeffs = \"\U0001F600\";\n".encode("utf-16le")},
        "stdout": "s = \"\U0001F600\";\n",
    },
    {
        "name": "UTF-8 byte-order mark",
        "cmd": ["cpp-client", "t.c"],
        "files": {"t.c": b"\xef\xbb\xbfx\n"},
        "stdout": "x\n",
    },
    {
        "name": "an input that does not convert",
        "cmd": ["cpp-client", "-finput-charset=UTF-16LE", "t.c"],
        "files": {"t.c": b"x\x00\x00\xde"},
        "stdout": "x\n",
        "stderr": "<unknown>: error: failure to convert UTF-16LE to UTF-8\n",
        "status": 1,
    },
    {
        "name": "-D and -U reach the macro table; a redefinition is reported",
        "cmd": ["cpp-client", "-dM", "-D", "A", "-DB=2", "-DF(x)=x##x", "-UB", "t.c"],
        "files": {"t.c": "#define A 3\n#undef __STDC_HOSTED__\n"},
        "stdout": "#define A 3\n#define F(x) x ##x\n#define __STDC_UTF_16__ 1\n#define __STDC_UTF_32__ 1\n"
                  "#define __STDC_VERSION__ 201710L\n#define __STDC__ 1\n",
        "stderr": "t.c:1:0: pedwarn: \"A\" redefined\n"
                  "<built-in>: note: this is the location of the previous definition\n"
                  "t.c:2:8: warning: undefining \"__STDC_HOSTED__\"\n",
    },
    {
        "name": "identifiers with universal character names and the normalisation warning",
        "cmd": ["cpp-client", "-std=c11", "t.c"],
        "files": {"t.c": "\\u00c1 a\\u0301 \\u0300x\n"},
        "stdout": "\\U000000c1 a\\U00000301 \\U00000300x\n",
        "stderr": "t.c:1:8: warning[16]: `a\\U00000301' is not in NFC\n"
                  "t.c:1:16: error: universal character \\u0300 is not valid at the start of an identifier\n",
        "status": 1,
    },
    {
        "name": "a null directive does nothing; an indented one is still a directive",
        "cmd": ["cpp-client", "t.c"],
        "files": {"t.c": "#\n  #  define X x\nX\n"},
        "stdout": "x\n",
    },
]

# The built-in macros of each language.
STDS = [
    ("-std=c89", "c", ["__STDC_HOSTED__ 1", "__STDC__ 1"]),
    ("-std=iso9899:199409", "c", ["__STDC_HOSTED__ 1", "__STDC_VERSION__ 199409L", "__STDC__ 1"]),
    ("-std=c99", "c", ["__STDC_HOSTED__ 1", "__STDC_VERSION__ 199901L", "__STDC__ 1"]),
    ("-std=zun11", "c", ["__STDC_HOSTED__ 1", "__STDC_UTF_16__ 1", "__STDC_UTF_32__ 1", "__STDC_VERSION__ 201112L",
                         "__STDC__ 1"]),
    ("-std=c17", "c", ["__STDC_HOSTED__ 1", "__STDC_UTF_16__ 1", "__STDC_UTF_32__ 1", "__STDC_VERSION__ 201710L",
                       "__STDC__ 1"]),
    ("-std=c++98", "c++", ["__STDC_HOSTED__ 1", "__STDC__ 1", "__cplusplus 199711L"]),
    ("-std=zun++14", "c++", ["__STDC_HOSTED__ 1", "__STDC_UTF_16__ 1", "__STDC_UTF_32__ 1", "__STDC__ 1",
                             "__cplusplus 201402L"]),
    ("-std=c++17", "c++", ["__STDC_HOSTED__ 1", "__STDC_UTF_16__ 1", "__STDC_UTF_32__ 1", "__STDC__ 1",
                           "__cplusplus 201703L"]),
    ("-std=c++2a", "c++", ["__STDC_HOSTED__ 1", "__STDC_UTF_16__ 1", "__STDC_UTF_32__ 1", "__STDC__ 1",
                           "__cplusplus 201709L"]),
    ("-ffreestanding", "assembler-with-cpp", ["__ASSEMBLER__ 1", "__STDC_HOSTED__ 0", "__STDC__ 1"]),
]
for opt, lang, defs in STDS:
    CASES.append({
        "name": f"built-ins of -x {lang} {opt}",
        "cmd": ["cpp-client", "-dM", "-x", lang, opt, "empty"],
        "files": {"empty": ""},
        "stdout": "".join(f"#define {d}\n" for d in defs),
        "stderr": "",
    })
