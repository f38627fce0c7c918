"""unmangle: names as arguments, the filter over standard input, options,
usage and exit statuses, and a round trip over the symbols of a C++ object
of ours (tests/fixtures/src/unmangle-syms.cpp)."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OBJECT = os.path.join(HERE, "..", "..", "fixtures", "arm", "unmangle-syms.o")
sys.path.insert(0, os.path.join(HERE, ".."))
import elfread  # noqa: E402


def elf_symbol_names(path):
    """The names of the symbol-table entries of an ELF file that have one,
    in order."""
    with open(path, "rb") as f:
        return [s.name for s in elfread.Elf(f.read()).symbols if not s.dynamic and s.name]


# What each C++ symbol of the object demangles to, written from the source.
VERBOSE_STRING = "std::basic_string<char, std::char_traits<char>, std::allocator<char> >"
CLASSES = ["Shape", "Named", "Circle", "VBase", "VDerived", "Leaf"]
EXPECTED = [
    "korvel::util::detail::counter",
    "korvel::util::detail::add(int, int)",
    "korvel::scale(char const*, unsigned long long, ...)",
    "korvel::apply(int (*)(int), int)",
    f"korvel::take({VERBOSE_STRING} const&, std::vector<int, std::allocator<int> >&&)",
    "std::vector<int, std::allocator<int> >::size() const",
    "korvel::grid(int (&) [4])",
    f"korvel::fill(std::vector<std::pair<int, {VERBOSE_STRING} >, "
    f"std::allocator<std::pair<int, {VERBOSE_STRING} > > >*)",
    "korvel::use_point(korvel::Point, korvel::Point)",
    "korvel::Point::norm() const",
    "korvel::Point::operator bool() const",
    "korvel::Point::operator==(korvel::Point const&) const",
    "korvel::Point::operator[](int) const",
    "korvel::Point::operator+(korvel::Point const&) const",
    "korvel::Point::touch() &&",
    "korvel::Point::touch() &",
    "korvel::member(int korvel::Point::*, korvel::Point const&)",
    "korvel::call(int (korvel::Point::*)() const, korvel::Point const&)",
    "korvel::Shape::Shape()",
    "korvel::Shape::~Shape()",  # deleting, complete and base destructors
    "korvel::Shape::~Shape()",
    "korvel::Shape::~Shape()",
    "korvel::Shape::count",
    "korvel::Named::Named()",
    "korvel::Named::~Named()",
    "korvel::Named::~Named()",
    "korvel::Named::name() const",
    "korvel::Circle::Circle()",
    "korvel::Circle::~Circle()",
    "korvel::Circle::~Circle()",
    "korvel::Circle::area() const",
    "korvel::Circle::name() const",
    "korvel::unit_circle",
    "non-virtual thunk to korvel::Circle::~Circle()",
    "non-virtual thunk to korvel::Circle::~Circle()",
    "non-virtual thunk to korvel::Circle::name() const",
    "korvel::VBase::VBase()",
    "korvel::VBase::v() const",
    "korvel::VDerived::VDerived()",
    "korvel::VDerived::v() const",
    "virtual thunk to korvel::VDerived::v() const",
    "korvel::Leaf::Leaf()",
    "korvel::a_leaf",
    "VTT for korvel::Leaf",
    "VTT for korvel::VDerived",
    "construction vtable for korvel::VDerived-in-korvel::Leaf",
    "vtable for __cxxabiv1::__class_type_info",
    "vtable for __cxxabiv1::__si_class_type_info",
    "vtable for __cxxabiv1::__vmi_class_type_info",
    "korvel::Box<std::pair<int, char> >::get() const",
    "korvel::Box<std::pair<int, char> >::empty",
    "int korvel::twice<int>(int)",
    "double korvel::twice<double>(double)",
    "void korvel::sink<int, char, double>(int, char, double)",
    "int korvel::fixed<42>()",
    "bool korvel::flag<true>()",
    "decltype ({parm#1}+(1)) korvel::plus1<int>(int)",
    "korvel::tagged[abi:v2]()",
    "korvel::instance()",
    "korvel::instance()::made",
    "guard variable for korvel::instance()::made",
    "korvel::use_lambda(int)",
    "korvel::lambda_user(int)",
    "korvel::use_lambda(int)::{lambda(int)#1}::operator()(int) const",
    "korvel::(anonymous namespace)::hidden(int)",
    "korvel::expose_hidden()",
    "operator delete(void*)",
] + [f"{what} for korvel::{c}" for c in CLASSES for what in ("vtable", "typeinfo", "typeinfo name")]

NAMES = elf_symbol_names(OBJECT)
MANGLED = [n for n in NAMES if n.startswith("_Z")]
OTHERS = [n for n in NAMES if not n.startswith("_Z")]


def lines(items):
    return "".join(f"{i}\n" for i in sorted(items))


def sorted_run(*args):
    """unmangle's output lines sorted, so that names and texts pair up as sets."""
    return ["sh", "-c", '"{bin}/unmangle" "$@" | LC_ALL=C sort', "sh", *args]


USAGE_BODY = (
    "Options are:\n"
    "  [-_|--strip-underscore]     Ignore first leading underscore\n"
    "  [-n|--no-strip-underscore]  Do not ignore a leading underscore (default)\n"
    "  [-p|--no-params]            Do not display function arguments\n"
    "  [-i|--no-verbose]           Do not show implementation details (if any)\n"
    "  [-R|--recurse-limit]        Enable a limit on recursion whilst demangling.  [Default]\n"
    "  ]-r|--no-recurse-limit]     Disable a limit on recursion whilst demangling\n"
    "  [-t|--types]                Also attempt to demangle type encodings\n"
    "  [-s|--format {none,auto,zun-v3,java,ruda,dlang,rust}]\n"
    "  [@<file>]                   Read extra options from <file>\n"
    "  [-h|--help]                 Display this information\n"
    "  [-v|--version]              Show the version information\n"
    "Demangled names are displayed to stdout.\n"
    "If a name cannot be demangled it is just echoed to stdout.\n"
    "If no names are provided on the command line, stdin is read.\n"
)
USAGE = "Usage: {bin}/unmangle [options] [mangled names]\n" + USAGE_BODY
HELP = USAGE + "Report bugs to <https://bugs.korvel.invalid/>.\n"

# A function with a name of 1100 characters: beyond the default length limit.
LONG_NAME = "_Z1100" + "a" * 1100 + "v"
LONG_TEXT = "a" * 1100 + "()"
# The longest name the filter collects (32766 characters), then one more
# symbol character.
LONGEST = "_Z32758" + "a" * 32758 + "v"
assert len(LONGEST) == 32766

CASES = [
    # Names as arguments.
    dict(name="args-cxx", cmd=["unmangle", "_ZN3foo3barEv", "_Z1fPFviE", "_ZNK3foo3barEv", "_Z1fIiEvT_",
                                "_ZTV3foo", "_ZGVZ1fvE1x", "_GLOBAL__I_foo", "_Z1fv.constprop.0"],
         stdout="foo::bar()\nf(void (*)(int))\nfoo::bar() const\nvoid f<int>(int)\nvtable for foo\n"
                "guard variable for f()::x\nglobal constructors keyed to foo\nf() [clone .constprop.0]\n",
         stderr=""),
    dict(name="args-not-mangled", cmd=["unmangle", "main", "_Z", "hello world", ""],
         stdout="main\n_Z\nhello world\n\n", stderr=""),
    dict(name="args-dollar-dot", cmd=["unmangle", "$_Z1fv", "._Z1fv", "$main", ".main", ".$_Z1fv"],
         stdout="f()\n.f()\n$main\n.main\n.$_Z1fv\n"),
    dict(name="no-params", cmd=["unmangle", "-p", "_ZN3foo3barEv", "_Z1fIiEvT_", "_ZNK3foo3barEv"],
         stdout="foo::bar\nf<int>\nfoo::bar\n"),
    dict(name="no-params-long", cmd=["unmangle", "--no-params", "_Z1fv"], stdout="f\n"),
    dict(name="verbose-default", cmd=["unmangle", "_Z1fSs"], stdout=f"f({VERBOSE_STRING})\n"),
    dict(name="no-verbose", cmd=["unmangle", "-i", "_Z1fSs", "_Z1gSaIcE"],
         stdout="f(std::string)\ng(std::allocator<char>)\n"),
    dict(name="types", cmd=["unmangle", "-t", "i", "PKc", "_Z1fv"], stdout="int\nchar const*\nf()\n"),
    dict(name="types-off", cmd=["unmangle", "i", "PKc"], stdout="i\nPKc\n"),
    dict(name="types-long", cmd=["unmangle", "--types", "St6vectorIiSaIiEE"],
         stdout="std::vector<int, std::allocator<int> >\n"),
    dict(name="strip-underscore", cmd=["unmangle", "-_", "__Z1fv", "_Z1fv", "$__Z1fv"],
         stdout="f()\n_Z1fv\nf()\n"),
    dict(name="strip-underscore-off", cmd=["unmangle", "__Z1fv"], stdout="__Z1fv\n"),
    dict(name="strip-underscore-undone", cmd=["unmangle", "--strip-underscore", "--no-strip-underscores", "__Z1fv"],
         stdout="__Z1fv\n"),
    dict(name="strip-underscore-abbrev", cmd=["unmangle", "-_", "--no-strip-underscore", "__Z1fv"],
         stdout="__Z1fv\n"),
    dict(name="recurse-limit", cmd=["unmangle", LONG_NAME], stdout=LONG_NAME + "\n"),
    dict(name="no-recurse-limit", cmd=["unmangle", "-r", LONG_NAME], stdout=LONG_TEXT + "\n"),
    dict(name="no-recursion-limit", cmd=["unmangle", "--no-recursion-limit", LONG_NAME], stdout=LONG_TEXT + "\n"),
    dict(name="recurse-limit-again", cmd=["unmangle", "--no-recurse-limit", "-R", LONG_NAME],
         stdout=LONG_NAME + "\n"),
    dict(name="recursion-limit-long", cmd=["unmangle", "-r", "--recursion-limit", LONG_NAME],
         stdout=LONG_NAME + "\n"),

    # Styles.
    dict(name="format-dlang", cmd=["unmangle", "-s", "dlang", "_D3foo3barFiZv", "_Dmain", "_Z1fv"],
         stdout="foo.bar(int)\nD main\n_Z1fv\n"),
    dict(name="format-ruda", cmd=["unmangle", "--format=ruda", "pkg__proc", "pkg__typeSR", "Hello"],
         stdout="pkg.proc\npkg.type'Read\n<Hello>\n"),
    dict(name="format-rust", cmd=["unmangle", "--format", "rust", "_ZN4core3ptr13drop_in_place17h0123456789abcdeeE",
                                  "_Z1fv"],
         stdout="core::ptr::drop_in_place\n_Z1fv\n"),
    dict(name="format-auto-rust", cmd=["unmangle", "_ZN4core3ptr13drop_in_place17h0123456789abcdeeE"],
         stdout="core::ptr::drop_in_place\n"),
    dict(name="format-zun-v3", cmd=["unmangle", "-s", "zun-v3", "_ZN4core3ptr13drop_in_place17h0123456789abcdeeE",
                                    "_D3foo3bari", "pkg__proc"],
         stdout="core::ptr::drop_in_place::h0123456789abcdee\n_D3foo3bari\npkg__proc\n"),
    dict(name="format-java", cmd=["unmangle", "-s", "java", "_ZN3foo3barEv"], stdout="foo.bar()\n"),
    dict(name="format-none", cmd=["unmangle", "-s", "none", "_Z1fv", "$_Z1fv", ".x", "plain"],
         stdout="_Z1fv\n_Z1fv\n.x\nplain\n"),
    dict(name="format-none-strip", cmd=["unmangle", "-s", "none", "-_", "__Z1fv", "$_x"], stdout="_Z1fv\nx\n"),
    dict(name="format-none-stdin", cmd=["unmangle", "-s", "none"], stdin="_Z1fv\n", stdout="",
         stderr="{bin}/unmangle: Internal error: no symbol alphabet for current style\n", status=1),
    dict(name="format-unknown", cmd=["unmangle", "-s", "classic", "_Z1fv"], stdout="",
         stderr="{bin}/unmangle: unknown demangling style `classic'\n", status=1),
    dict(name="format-unknown-empty", cmd=["unmangle", "--format="], stdout="",
         stderr="{bin}/unmangle: unknown demangling style `'\n", status=1),
    dict(name="format-last-wins", cmd=["unmangle", "-s", "dlang", "-s", "auto", "_Z1fv", "_D3foo3bari"],
         stdout="f()\n_D3foo3bari\n"),

    # Help, version, errors.
    dict(name="help", cmd=["unmangle", "-h"], stdout=HELP, stderr=""),
    dict(name="help-long", cmd=["unmangle", "--help", "_Z1fv"], stdout=HELP, stderr=""),
    dict(name="version", cmd=["unmangle", "-v"],
         stdout="ZUN unmangle (ZUN Korvel) 2.32\n"
                "Copyright (C) 2026 The Korvel toolchain developers.\n"
                "This program is free software; you may redistribute it under the terms of\n"
                "the licence that comes with its sources.\n"
                "This program has absolutely no warranty.\n", stderr=""),
    dict(name="version-long", cmd=["unmangle", "--version"], stdout=None, stderr=""),
    dict(name="unknown-option", cmd=["unmangle", "-x", "_Z1fv"], stdout="",
         stderr="{bin}/unmangle: invalid option -- 'x'\n" + USAGE, status=1),
    dict(name="unknown-long-option", cmd=["unmangle", "--bogus"], stdout="",
         stderr="{bin}/unmangle: unrecognized option '--bogus'\n" + USAGE, status=1),
    dict(name="missing-style", cmd=["unmangle", "-s"], stdout="",
         stderr="{bin}/unmangle: option requires an argument -- 's'\n" + USAGE, status=1),
    dict(name="response-file", cmd=["unmangle", "@opts", "_Z1fv"], files={"opts": "-p\n_ZN3foo3barEv\n"},
         stdout="foo::bar\nf\n"),
    dict(name="options-after-names", cmd=["unmangle", "_ZN3foo3barEv", "-p"], stdout="foo::bar\n"),

    # Standard input.
    dict(name="stdin-assignment", cmd=["unmangle"], stdin="x=_Z1fv;\n", stdout="x=f();\n", stderr=""),
    dict(name="stdin-mixed",
         cmd=["unmangle"],
         stdin="  bl\t_ZN3foo3barEv @ 0x10 <_ZNK3foo3barEv+4>\n"
               "call $_Z1fv from ._Z1fv, (_ZTV3foo) [_Z1fIiEvT_]\n"
               "mangled? _Z1fv.constprop.0 and not: _Z9 x _Z\n"
               "no newline _Z1fv",
         stdout="  bl\tfoo::bar() @ 0x10 <foo::bar() const+4>\n"
                "call f() from .f(), (vtable for foo) [void f<int>(int)]\n"
                "mangled? f() [clone .constprop.0] and not: _Z9 x _Z\n"
                "no newline f()"),
    dict(name="stdin-bytes-pass-through", cmd=["unmangle"], stdin=b"\x00_Z1fv\xff\xfe_Z1fv\r\n\x7f",
         stdout=b"\x00f()\xff\xfef()\r\n\x7f"),
    dict(name="stdin-empty", cmd=["unmangle"], stdin="", stdout="", stderr=""),
    dict(name="stdin-options", cmd=["unmangle", "-p", "-_"], stdin="__ZN3foo3barEv _ZN3foo3barEv\n",
         stdout="foo::bar _ZN3foo3barEv\n"),
    dict(name="stdin-dlang", cmd=["unmangle", "-s", "dlang"], stdin="at _D3foo3barFiZv+0x4 in _Dmain\n",
         stdout="at foo.bar(int)+0x4 in D main\n"),
    dict(name="stdin-ruda", cmd=["unmangle", "-s", "ruda"], stdin="pkg__proc: Hello\n",
         stdout="pkg.proc: <Hello>\n"),
    dict(name="stdin-long-run", cmd=["unmangle"], stdin="x" * 40000 + "\n", stdout="x" * 40000 + "\n"),
    # The first name is cut at 32766 characters; the character that found
    # the buffer full is copied; the rest is a new name.
    dict(name="stdin-longest-name", cmd=["unmangle"], stdin="a" * 32766 + "b_Z1fv\n",
         stdout="a" * 32766 + "bf()\n"),
    dict(name="stdin-longest-demangled", cmd=["unmangle", "-r"], stdin=LONGEST + "i_Z1fv\n",
         stdout="a" * 32758 + "()if()\n"),

    # The round trip over our own object.
    dict(name="object-symbols-args", cmd=sorted_run(*MANGLED), stdout=lines(EXPECTED)),
    dict(name="object-symbols-not-mangled", cmd=["unmangle", *OTHERS], stdout="".join(f"{n}\n" for n in OTHERS)),
    dict(name="object-symbols-stdin", cmd=["sh", "-c", '"{bin}/unmangle" | LC_ALL=C sort'],
         stdin="".join(f"{n}\n" for n in NAMES), stdout=lines(EXPECTED + OTHERS)),
    dict(name="object-symbols-no-params", cmd=["unmangle", "-p", "-i",
                                               *[n for n in MANGLED if n.startswith("_ZN6korvel4take")]],
         stdout="korvel::take\n"),
    # Output that cannot be written fails the run; the filter stops reading.
    dict(name="args-to-a-full-disk", cmd=["sh", "-c", "{bin}/unmangle _Z1fv >/dev/full"],
         stdout="", stderr="{bin}/unmangle: error writing standard output: No space left on device\n", status=1),
    dict(name="stdin-to-a-full-disk", cmd=["sh", "-c", "{bin}/unmangle >/dev/full"], stdin="_Z1fv\n" * 1000,
         stdout="", stderr="{bin}/unmangle: error writing standard output: No space left on device\n", status=1),
    dict(name="help-to-a-closed-descriptor", cmd=["sh", "-c", "{bin}/unmangle --help >&-"],
         stdout="", stderr="{bin}/unmangle: error writing standard output: Bad file descriptor\n", status=1),

]

assert len(MANGLED) == len(EXPECTED), f"{len(MANGLED)} mangled symbols, {len(EXPECTED)} expected texts"
