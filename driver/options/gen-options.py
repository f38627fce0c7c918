#!/usr/bin/env python3
"""Generates the option machinery's tables from its definition files.

    gen-options.py --out-dir DIR [--stats] options.def params.def arm-cpus.def

Writes into DIR:
  options/options.h   option codes, the option-state record, enumeration and
                      mask constants
  options/params-enum.h   parameter numbers
  options/arm-isa.h   the ARM feature bits
  options-table.cpp   cl_options, lang_names, cl_enums and their accessors,
                      global_options_init, the implication handlers
  params-table.cpp    lang_independent_params
  arm-tables.cpp      the ARM cores, architectures, FPUs and extensions

The definition files are checked as they are read: an error names the file
and line and the build stops.  --stats prints the composition of the table.
"""
import argparse
import os
import re
import sys

LANGS = ["Ada", "AdaSCIL", "AdaWhy", "BRIG", "C", "C++", "Fortran", "Go", "LTO", "ObjC", "ObjC++"]
LANG_GROUPS = {
    "CF": ["C", "C++", "ObjC", "ObjC++"],
    "CX": ["C++", "ObjC++"],
    "CO": ["C", "ObjC"],
    "OC": ["ObjC", "ObjC++"],
}
CLASSES = {
    "Warning": 0x20000,
    "Optimization": 0x40000,
    "Driver": 0x80000,
    "Target": 0x100000,
    "Common": 0x200000,
}
JOINED = 0x400000
SEPARATE = 0x800000
UNDOCUMENTED = 0x1000000
BIT25 = 0x2000000
LANG_ALL = 0x7FF
SIMPLE_ATTRS = {"RejectNegative": "reject_negative", "RejectDriver": "reject_driver",
                "NoDriverArg": "no_driver_arg", "UInteger": "uinteger", "ToLower": "tolower",
                "Report": "verbose_report", "Disabled": "disabled"}
HANDLERS = ["Ada", "AdaSCIL", "AdaWhy", "BRIG", "C", "CXX", "Fortran", "Go", "LTO", "ObjC", "ObjCXX"]

VAR_BOOLEAN, VAR_EQUAL, VAR_BIT_CLEAR, VAR_BIT_SET, VAR_STRING, VAR_ENUM, VAR_DEFER = range(7)
VAR_KIND_NAMES = ["OPTION_VAR_BOOLEAN", "OPTION_VAR_EQUAL", "OPTION_VAR_BIT_CLEAR", "OPTION_VAR_BIT_SET",
                  "OPTION_VAR_STRING", "OPTION_VAR_ENUM", "OPTION_VAR_DEFER"]

errors = []


def fail(where, msg):
    errors.append(f"{where}: {msg}")


def c_string(s):
    if s is None:
        return "nullptr"
    out = []
    for ch in s:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 32 or ord(ch) > 126:
            out.append("\\%03o" % ord(ch))
        else:
            out.append(ch)
    # "??" would start a trigraph in older dialects; keep the literal plain.
    return '"' + "".join(out).replace("??", '?""?') + '"'


def split_words(text, where):
    """Splits a property list at blanks outside parentheses and quotes."""
    words, cur, depth, quote = [], [], 0, False
    for ch in text:
        if quote:
            cur.append(ch)
            if ch == '"':
                quote = False
            continue
        if ch == '"':
            quote = True
            cur.append(ch)
        elif ch == "(":
            depth += 1
            cur.append(ch)
        elif ch == ")":
            depth -= 1
            cur.append(ch)
        elif ch in " \t" and depth == 0:
            if cur:
                words.append("".join(cur))
                cur = []
        else:
            cur.append(ch)
    if quote or depth:
        fail(where, "unbalanced quotes or parentheses")
    if cur:
        words.append("".join(cur))
    return words


def split_args(text):
    """Splits NAME(ARG,ARG) arguments at commas outside quotes; unquotes."""
    args, cur, quote = [], [], False
    for ch in text:
        if quote:
            if ch == '"':
                quote = False
            else:
                cur.append(ch)
        elif ch == '"':
            quote = True
        elif ch == ",":
            args.append("".join(cur))
            cur = []
        else:
            cur.append(ch)
    args.append("".join(cur))
    return args


class Option:
    def __init__(self, text, where):
        self.text = text
        self.where = where
        self.help = None
        self.flags = 0
        self.attrs = set()
        self.var = None
        self.var_value = 0
        self.kind = VAR_BOOLEAN
        self.enum = None
        self.init = None
        self.range = None
        self.alias = None  # (target text, arg, neg arg)
        self.ignore = False
        self.ring = None
        self.noring = False
        self.warn = None
        self.missing = None
        self.code_name = None
        self.code = None
        self.separate_nargs = 0


def parse_options(path):
    enums, masks, fields, options, implies = [], {}, [], [], []
    cur_enum = None
    for no, raw in enumerate(open(path, encoding="utf-8"), 1):
        line = raw.rstrip("\n")
        where = f"{path}:{no}"
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if line.startswith("  ") and cur_enum is not None:
            words = line.split()
            if len(words) < 2:
                fail(where, "an enumeration value needs a text and a number")
                continue
            flags = 0
            for w in words[2:]:
                if w == "DriverOnly":
                    flags |= 2
                elif w == "Canonical":
                    flags |= 1
                else:
                    fail(where, f"unknown value flag {w}")
            cur_enum["values"].append((words[0], int(words[1], 0), flags))
            continue
        cur_enum = None
        if line.startswith("enum "):
            m = re.match(r'enum (\w+)((?: (?:help|unknown) "[^"]*")*)(?: arm=(\w+))?$', line)
            if not m:
                fail(where, "malformed enum line")
                continue
            e = {"name": m.group(1), "help": None, "unknown": None, "arm": m.group(3), "values": []}
            for k, v in re.findall(r'(help|unknown) "([^"]*)"', m.group(2)):
                e[k] = v
            enums.append(e)
            cur_enum = e
        elif line.startswith("mask "):
            _, name, value = line.split()
            masks[name] = int(value, 0)
        elif line.startswith("field "):
            words = line.split(None, 3)
            fields.append((words[1], words[2], words[3] if len(words) > 3 else None))
        elif line.startswith("imply "):
            implies.append((line[6:], where))
        elif line.startswith("-"):
            head, _, help_text = line.partition(" | ")
            words = split_words(head, where)
            opt = Option(words[0], where)
            opt.seq = len(options)
            opt.help = help_text.replace("\\t", "\t") if help_text else None
            parse_props(opt, words[1:], masks)
            options.append(opt)
        else:
            fail(where, "unrecognized line")
    return enums, masks, fields, options, implies


def parse_props(opt, words, masks):
    where = opt.where
    for w in words:
        m = re.match(r"(\w+)\((.*)\)$", w)
        name, args = (m.group(1), split_args(m.group(2))) if m else (w, None)
        if args is None:
            if name in LANGS:
                opt.flags |= 1 << LANGS.index(name)
            elif name in LANG_GROUPS:
                for l in LANG_GROUPS[name]:
                    opt.flags |= 1 << LANGS.index(l)
            elif name in CLASSES:
                opt.flags |= CLASSES[name]
            elif name == "Joined":
                opt.flags |= JOINED
            elif name == "JoinedOrMissing":
                opt.flags |= JOINED
                opt.attrs.add("missing_ok")
            elif name == "Separate":
                opt.flags |= SEPARATE
            elif name == "Undocumented":
                opt.flags |= UNDOCUMENTED
            elif name == "Bit25":
                opt.flags |= BIT25
            elif name in SIMPLE_ATTRS:
                opt.attrs.add(SIMPLE_ATTRS[name])
            elif name == "Defer":
                opt.kind = VAR_DEFER
            elif name == "Ignore":
                opt.ignore = True
            elif name == "NoRing":
                opt.noring = True
            else:
                fail(where, f"unknown property {name}")
            continue
        if name == "Var":
            opt.var = args[0]
            if len(args) == 2:
                opt.kind = VAR_EQUAL
                opt.var_value = int(args[1], 0)
        elif name in ("Set", "Clear"):
            opt.var = args[0]
            opt.kind = VAR_BIT_SET if name == "Set" else VAR_BIT_CLEAR
            if args[1] not in masks:
                fail(where, f"unknown mask {args[1]}")
            opt.var_value = masks.get(args[1], 0)
        elif name == "Enum":
            opt.enum = args[0]
        elif name == "Init":
            opt.init = args[0]
        elif name == "Range":
            opt.range = (int(args[0]), int(args[1]))
        elif name == "Alias":
            opt.alias = (args + [None, None])[:3]
        elif name == "Ring":
            opt.ring = args[0]
        elif name == "Warn":
            opt.warn = args[0]
        elif name == "MissingArg":
            opt.missing = args[0]
        elif name == "Code":
            opt.code_name = args[0]
        elif name == "SepArgs":
            opt.separate_nargs = int(args[0]) - 1
        else:
            fail(where, f"unknown property {name}")


# ---- ARM definitions ----------------------------------------------------------

def parse_arm(path):
    arm = {"features": {}, "sets": {}, "fpus": [], "archs": [], "cores": [], "tabs": {}, "taborder": []}
    cur_tab = None

    def items(where, words):
        bits = set()
        for w in words:
            if w.startswith("fpu:"):
                f = next((f for f in arm["fpus"] if f["name"] == w[4:]), None)
                if f is None:
                    fail(where, f"unknown FPU {w[4:]}")
                else:
                    bits |= f["bits"]
            elif w.startswith("arch:"):
                a = next((a for a in arm["archs"] if a["name"] == w[5:]), None)
                if a is None:
                    fail(where, f"unknown architecture {w[5:]}")
                else:
                    bits |= a["bits"]
            elif w in arm["sets"]:
                bits |= arm["sets"][w]
            elif w in arm["features"]:
                bits.add(arm["features"][w])
            else:
                fail(where, f"unknown feature {w}")
        return bits

    for no, raw in enumerate(open(path, encoding="utf-8"), 1):
        line = raw.rstrip("\n")
        where = f"{path}:{no}"
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if line.startswith("  "):
            if cur_tab is None:
                fail(where, "an extension row outside a table")
                continue
            head, _, rest = line.partition(" : ")
            hw = head.split()
            row = {"name": hw[0], "remove": "remove" in hw[1:], "alias": "alias" in hw[1:],
                   "bits": items(where, rest.split())}
            arm["tabs"][cur_tab].append(row)
            continue
        cur_tab = None
        words = line.split()
        kind = words[0]
        if kind == "feature":
            arm["features"][words[1]] = int(words[2])
        elif kind == "set":
            arm["sets"][words[1]] = items(where, words[2:])
        elif kind in ("archtab", "cputab"):
            cur_tab = ("arch_opttab_" if kind == "archtab" else "cpu_opttab_") + words[1]
            arm["tabs"][cur_tab] = []
            arm["taborder"].append(cur_tab)
        elif kind in ("sametab", "sametab-cpu"):
            prefix = "arch_opttab_" if kind == "sametab" else "cpu_opttab_"
            name, other = prefix + words[1], prefix + words[2]
            if other not in arm["tabs"]:
                fail(where, f"unknown table {other}")
                continue
            arm["tabs"][name] = arm["tabs"][other]
            arm["taborder"].append(name)
        elif kind in ("fpu", "arch", "core"):
            head, _, rest = line.partition(" : ")
            hw = head.split()
            rec = {"name": hw[1], "bits": items(where, rest.split())}
            for kv in hw[2:]:
                k, _, v = kv.partition("=")
                rec[k] = v
            arm[kind + "s"].append(rec)
        else:
            fail(where, "unrecognized line")
    for a in arm["archs"] + arm["cores"]:
        if "ext" in a:
            table = ("arch_opttab_" if a in arm["archs"] else "cpu_opttab_") + a["ext"]
            if table not in arm["tabs"]:
                fail(path, f"{a['name']}: unknown extension table {table}")
            a["table"] = table
    for c in arm["cores"]:
        if not any(a["name"] == c["arch"] for a in arm["archs"]):
            fail(path, f"core {c['name']}: unknown architecture {c['arch']}")
    for a in arm["archs"]:
        if not any(c["name"] == a["tune"] for c in arm["cores"]):
            fail(path, f"architecture {a['name']}: unknown tuning core {a['tune']}")
    return arm


def parse_params(path):
    params = []
    for no, raw in enumerate(open(path, encoding="utf-8"), 1):
        line = raw.rstrip("\n")
        if not line.strip() or line.startswith("#"):
            continue
        head, _, help_text = line.partition(" | ")
        w = head.split()
        p = {"name": w[0], "default": int(w[1]), "min": int(w[2]), "max": int(w[3]), "help": help_text,
             "values": None}
        for extra in w[4:]:
            if extra.startswith("values="):
                p["values"] = extra[7:].split(",")
            else:
                fail(f"{path}:{no}", f"unknown parameter property {extra}")
        params.append(p)
    return params


# ---- Building the table -----------------------------------------------------------

def mangle(text):
    return "OPT_" + re.sub(r"[^A-Za-z0-9]", "_", text[1:])


def build(enums, masks, fields, options, implies, arm):
    by_text = {}
    for o in options:
        if o.text in by_text:
            fail(o.where, f"{o.text} is defined twice")
        by_text[o.text] = o
    options.sort(key=lambda o: o.text.encode())
    count = len(options)
    names = {}
    for i, o in enumerate(options):
        o.code = i
        o.code_name = o.code_name or mangle(o.text)
        if o.code_name in names:
            fail(o.where, f"code name {o.code_name} is also that of {names[o.code_name]}; give one a Code()")
        names[o.code_name] = o.text

    enum_index = {e["name"]: i for i, e in enumerate(enums)}
    for e in enums:
        if e["arm"]:
            rows = {"arch": arm["archs"], "cpu": arm["cores"], "fpu": arm["fpus"]}[e["arm"]]
            e["values"] = [(r["name"], i, 0) for i, r in enumerate(rows)] + e["values"]
        e["values"].sort(key=lambda v: v[0].encode())

    # Variables: declared fields first, then option variables as they appear.
    var_types, var_order, var_init = {}, [], {}
    for ftype, fname, finit in fields:
        var_types[fname] = ftype
        var_order.append(fname)
        var_init[fname] = finit
    for o in sorted(options, key=lambda o: o.seq):
        o.prefix_chain = count
        if o.enum is not None:
            if o.enum not in enum_index:
                fail(o.where, f"unknown enumeration {o.enum}")
            o.kind = VAR_ENUM
        if o.kind == VAR_BOOLEAN and (o.flags & (JOINED | SEPARATE)) and "uinteger" not in o.attrs:
            o.kind = VAR_STRING
        if o.kind == VAR_DEFER and o.var is None:
            fail(o.where, "a deferred option needs a variable")
        if o.var is None:
            if o.init is not None:
                fail(o.where, "Init without a variable")
            continue
        vtype = {VAR_STRING: "const_char*", VAR_DEFER: "void*"}.get(o.kind, "int")
        if o.var in var_types and var_types[o.var] != vtype:
            fail(o.where, f"variable {o.var} is used with two types")
        if o.var not in var_types:
            var_types[o.var] = vtype
            var_order.append(o.var)
            var_init[o.var] = None
        if o.init is not None:
            if var_init[o.var] is not None and var_init[o.var] != o.init:
                fail(o.where, f"variable {o.var} has two initial values")
            var_init[o.var] = o.init

    for o in options:
        o.alias_target = count
        o.alias_arg = o.neg_alias_arg = None
        if o.ignore:
            if o.alias and o.alias[1]:
                fail(o.where, "an ignored option takes no alias argument")
            o.alias_target = count + 2
        elif o.alias:
            tgt = by_text.get(o.alias[0])
            if tgt is None:
                fail(o.where, f"unknown alias target {o.alias[0]}")
            else:
                o.alias_target = tgt.code
                o.alias_arg, o.neg_alias_arg = o.alias[1], o.alias[2]
        if o.ring:
            tgt = by_text.get(o.ring)
            if tgt is None:
                fail(o.where, f"unknown ring option {o.ring}")
                o.cancel_link = -1
            else:
                o.cancel_link = tgt.code
        elif o.noring or "reject_negative" in o.attrs or len(o.text) < 2 or o.text[1] not in "Wfgm":
            o.cancel_link = -1
        else:
            o.cancel_link = o.code
        if o.range is None:
            o.range = (-1, -1)

    # Each row's nearest earlier row that is a proper prefix and takes a
    # joined argument.
    joined_stack = []
    for o in options:
        while joined_stack and not o.text.startswith(joined_stack[-1].text):
            joined_stack.pop()
        chain = count
        for p in reversed(joined_stack):
            if o.text.startswith(p.text) and p.text != o.text:
                chain = p.code
                break
        o.prefix_chain = chain
        if o.flags & JOINED:
            joined_stack.append(o)
    for o in options:
        # An enumeration value is converted from a positive argument only.
        if o.kind == VAR_ENUM and "reject_negative" not in o.attrs:
            fail(o.where, "an option with an enumerated argument must reject the negative form")
        if "missing_ok" in o.attrs and not o.flags & JOINED:
            fail(o.where, "JoinedOrMissing needs a joined argument")
    if not errors:
        check_aliases(options, count)
        check_rings(options, count)
    return enum_index, var_types, var_order, var_init


def check_aliases(options, count):
    """The invariants that decoding relies on for aliases."""
    for o in options:
        if o.alias_target >= count:
            continue
        t = options[o.alias_target]
        own_arg = bool(o.flags & (JOINED | SEPARATE))
        target_arg = bool(t.flags & (JOINED | SEPARATE))
        negatable = "reject_negative" not in o.attrs and o.text[1:2] in ("W", "f", "g", "m")
        if t.alias_target < count:
            fail(o.where, "the target of an alias is itself an alias")
        if o.neg_alias_arg is not None and (o.alias_arg is None or own_arg):
            fail(o.where, "an alias with a negative argument needs a positive one and no argument of its own")
        if o.alias_arg is not None and o.neg_alias_arg is None and (own_arg or negatable):
            fail(o.where, "an alias with only a positive argument takes no argument and is not negated")
        gives_arg = own_arg or o.alias_arg is not None
        if gives_arg and not target_arg or target_arg and not gives_arg and "missing_ok" not in t.attrs:
            fail(o.where, "an alias gives an argument exactly when its target takes one")
        if o.separate_nargs != t.separate_nargs:
            fail(o.where, "an alias and its target take the same number of separate arguments")
        if "reject_negative" in t.attrs and negatable and o.neg_alias_arg is None:
            fail(o.where, "the negative form would reach a target that rejects it")
        if o.warn and t.warn:
            fail(o.where, "an alias and its target both carry a warning")


def check_rings(options, count):
    for o in options:
        if o.cancel_link < 0 or o.cancel_link == o.code:
            continue
        seen, k = set(), o.cancel_link
        while k != o.code and k not in seen:
            seen.add(k)
            k = options[k].cancel_link
            if k < 0:
                break
        if k != o.code and o.text != "-cpp=":
            fail(o.where, "its cancelling ring does not close")


# ---- Output --------------------------------------------------------------------

def c_type(t):
    return {"int": "int", "unsigned": "unsigned int", "int*": "int *", "unsigned_char*": "unsigned char *",
            "void*": "void *", "const_char*": "const char *", "int[3]": "int"}[t]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path) and open(path, encoding="utf-8").read() == text:
        return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def header(options, enums, masks, var_types, var_order):
    out = ["// Generated by gen-options.py from options.def; do not edit.",
           "#ifndef OPTIONS_OPTIONS_H", "#define OPTIONS_OPTIONS_H", "", "#include <cstddef>", "",
           "// Option codes: the index of the option's row in cl_options.",
           "enum option_code : unsigned int {"]
    for o in options:
        out.append(f"  {o.code_name} = {o.code},  // {o.text}")
    out += [f"  N_OPTS = {len(options)}", "};", "",
            "// Indexes of the enumerations in cl_enums.", "enum cl_enum_index : unsigned int {"]
    for i, e in enumerate(enums):
        out.append(f"  CL_ENUM_{e['name']} = {i},")
    out += [f"  N_CL_ENUMS = {len(enums)}", "};", ""]
    for name, value in masks.items():
        out.append(f"constexpr int {name} = {value:#x};")
    out += ["", "// The option state: one member per option variable.", "struct velk_options {"]
    for v in var_order:
        suffix = "[3]" if var_types[v] == "int[3]" else ""
        ctype = c_type(var_types[v])
        sep = "" if ctype.endswith("*") else " "
        out.append(f"  {ctype}{sep}{v}{suffix};")
    out += ["};", ""]
    # The variables of the optimisation options, saved per function by a
    # compiler proper.
    optimization_vars = []
    for o in options:
        if o.flags & CLASSES["Optimization"] and o.var and var_types[o.var] == "int" \
                and o.var not in optimization_vars:
            optimization_vars.append(o.var)
    out += ["// The variables of the optimisation options.", "struct cl_optimization {"]
    out += [f"  int {v};" for v in sorted(optimization_vars)]
    out += ["};", "", "#endif", ""]
    return "\n".join(out)


def table_source(options, enums, enum_index, var_types, var_order, var_init, implies, by_text, count):
    out = ["// Generated by gen-options.py from options.def; do not edit.",
           "#include <options/opts.h>", "", "#include <cstddef>", "",
           "const char *const lang_names[] = {"]
    out.append("  " + ", ".join(c_string(l) for l in LANGS) + ", nullptr")
    out += ["};", f"const unsigned int cl_lang_count = {len(LANGS)};", ""]
    # Enumerations.
    for e in enums:
        out.append(f"static const cl_enum_arg cl_enum_{e['name']}_data[] = {{")
        for text, value, flags in e["values"]:
            out.append(f"  {{{c_string(text)}, {value}, {flags}}},")
        out += ["  {nullptr, 0, 0}", "};", ""]
        out.append(f"void cl_enum_{e['name']}_set(void *var, int value)")
        out += ["{", "  *static_cast<int *>(var) = value;", "}", ""]
        out.append(f"int cl_enum_{e['name']}_get(const void *var)")
        out += ["{", "  return *static_cast<const int *>(var);", "}", ""]
    out.append("const cl_enum cl_enums[] = {")
    for e in enums:
        out.append(f"  {{{c_string(e['help'])}, {c_string(e['unknown'])}, cl_enum_{e['name']}_data, sizeof(int),"
                   f" cl_enum_{e['name']}_set, cl_enum_{e['name']}_get}},")
    out += ["};", f"const unsigned int cl_enums_count = {len(enums)};", ""]
    # The table.
    out.append("const cl_option cl_options[] = {")
    for o in options:
        a = o.attrs
        var_offset = f"offsetof(velk_options, {o.var})" if o.var else "0xffff"
        enum = enum_index.get(o.enum, 0) if o.enum else 0
        out.append(f"  // {o.code}")
        out.append(f"  {{{c_string(o.text)}, {c_string(o.help)}, {c_string(o.missing)}, {c_string(o.warn)},")
        out.append(f"   {c_string(o.alias_arg)}, {c_string(o.neg_alias_arg)}, {o.alias_target}, {o.prefix_chain},"
                   f" {len(o.text) - 1}, {o.cancel_link}, {o.flags:#x},")
        out.append("   " + ", ".join(str(x) for x in (
            int("disabled" in a), o.separate_nargs, 0, 0, int("no_driver_arg" in a), int("reject_driver" in a),
            int("reject_negative" in a), int("missing_ok" in a), int("uinteger" in a), 0,
            int("tolower" in a), int("verbose_report" in a))) + ",")
        out.append(f"   {var_offset}, {enum}, {VAR_KIND_NAMES[o.kind]}, {o.var_value}, {o.range[0]}, {o.range[1]}}},")
    out += ["};", f"const unsigned int cl_options_count = {count};",
            f"static_assert(sizeof(cl_options) / sizeof(cl_options[0]) == {count});", ""]
    # Initial values.
    out.append("const velk_options global_options_init = {")
    for v in var_order:
        init = var_init.get(v)
        t = var_types[v]
        if t == "int[3]":
            out.append(f"  {init or '{}'},  // {v}")
        elif t.endswith("*"):
            out.append(f"  nullptr,  // {v}")
        else:
            out.append(f"  {init or 0},  // {v}")
    out += ["};", ""]
    out += implication_handlers(implies, by_text)
    return "\n".join(out) + "\n"


def implication_handlers(implies, by_text):
    rules = {h: [] for h in ["common"] + HANDLERS}
    for text, where in implies:
        head, sep, targets = text.partition(" : ")
        if not sep:
            fail(where, "an implication needs ' : ' before its targets")
            continue
        expr = "value"
        m = re.search(r"\[(.*)\]\s*$", head)
        if m:
            expr = m.group(1)
            head = head[:m.start()]
        words = head.split()
        handlers = [w for w in words if not w.startswith("-")]
        trig = [w for w in words if w.startswith("-")]
        if len(trig) != 1:
            fail(where, "an implication names one triggering option")
            continue
        for h in handlers:
            if h not in rules:
                fail(where, f"unknown handler {h}")
                continue
            for t in targets.split():
                if trig[0] not in by_text or t not in by_text:
                    fail(where, f"unknown option in implication: {trig[0] if trig[0] not in by_text else t}")
                    continue
                if by_text[t].var is None:
                    fail(where, f"{t} has no variable to test")
                    continue
                rules[h].append((by_text[trig[0]], expr, by_text[t]))
    out = []

    def body(rs):
        lines = []
        by_trigger = {}
        for trig, expr, tgt in rs:
            by_trigger.setdefault(trig.code, (trig, []))[1].append((expr, tgt))
        if not by_trigger:
            return lines
        lines.append("  switch (code) {")
        for _, (trig, items) in sorted(by_trigger.items()):
            lines.append(f"  case {trig.code_name}:")
            for expr, tgt in items:
                lines.append(f"    if (!opts_set->{tgt.var})")
                lines.append(f"      handle_generated_option(opts, opts_set, {tgt.code_name}, nullptr, {expr}, lang_mask,"
                             " kind, loc, handlers, true, dc);")
            lines.append("    break;")
        lines += ["  default:", "    break;", "  }"]
        return lines

    b = body(rules["common"])
    out += ["bool common_handle_option_auto(velk_options *opts, velk_options *opts_set,",
            "                               const cl_decoded_option *decoded, unsigned int lang_mask, int kind,",
            "                               source_location loc, const cl_option_handlers *handlers,",
            "                               diagnostic_context *dc)", "{"]
    if b:
        out += ["  size_t code = decoded->code;", "  int value = decoded->value;"] + b
    else:
        out += ["  (void)opts, (void)opts_set, (void)decoded, (void)lang_mask, (void)kind, (void)loc;",
                "  (void)handlers, (void)dc;"]
    out += ["  return true;", "}", ""]
    for h in HANDLERS:
        b = body(rules[h])
        out += [f"bool {h}_handle_option_auto(velk_options *opts, velk_options *opts_set, size_t code,",
                "                          const char *arg, int value, unsigned int lang_mask, int kind,",
                "                          source_location loc, const cl_option_handlers *handlers,",
                "                          diagnostic_context *dc)", "{", "  (void)arg;"]
        if b:
            out += b
        else:
            out += ["  (void)opts, (void)opts_set, (void)code, (void)value, (void)lang_mask, (void)kind, (void)loc;",
                    "  (void)handlers, (void)dc;"]
        out += ["  return true;", "}", ""]
    return out


def params_outputs(params):
    enum = ["// Generated by gen-options.py from params.def; do not edit.", "#ifndef OPTIONS_PARAMS_ENUM_H",
            "#define OPTIONS_PARAMS_ENUM_H", "", "enum compiler_param : int {"]
    src = ["// Generated by gen-options.py from params.def; do not edit.", "#include <options/params.h>", ""]
    for i, p in enumerate(params):
        enum.append(f"  PARAM_{re.sub(r'[^A-Za-z0-9]', '_', p['name']).upper()} = {i},")
        if p["values"]:
            src.append(f"static const char *const param_values_{i}[] = {{"
                       + ", ".join(c_string(v) for v in p["values"]) + ", nullptr};")
    enum += [f"  LAST_PARAM = {len(params)}", "};", "", "#endif", ""]
    src += ["", "const param_info lang_independent_params[] = {"]
    for i, p in enumerate(params):
        values = f"param_values_{i}" if p["values"] else "nullptr"
        src.append(f"  {{{c_string(p['name'])}, {p['default']}, {p['min']}, {p['max']}, {c_string(p['help'])}, {values}}},")
    src += ["  {nullptr, 0, 0, 0, nullptr, nullptr}", "};", ""]
    return "\n".join(enum), "\n".join(src)


def arm_outputs(arm):
    isa = ["// Generated by gen-options.py from arm-cpus.def; do not edit.", "#ifndef OPTIONS_ARM_ISA_H",
           "#define OPTIONS_ARM_ISA_H", "", "// The ARM feature bits; 0 ends a feature list.",
           "enum isa_feature : unsigned char {", "  isa_nobit = 0,"]
    for name, bit in sorted(arm["features"].items(), key=lambda kv: kv[1]):
        isa.append(f"  isa_{name} = {bit},")
    isa += ["  isa_num_bits = 46", "};", "", "#endif", ""]

    names = {bit: "isa_" + name for name, bit in arm["features"].items()}

    def flist(bits):
        return "{" + "".join(names[b] + ", " for b in sorted(bits)) + "isa_nobit}"

    src = ["// Generated by gen-options.py from arm-cpus.def; do not edit.", "#include <options/arm.h>", ""]
    for t in arm["taborder"]:
        src.append(f"static const option_extension {t}[] = {{")
        for r in arm["tabs"][t]:
            src.append(f"  {{{c_string(r['name'])}, {str(r['remove']).lower()}, {str(r['alias']).lower()},"
                       f" {flist(r['bits'])}}},")
        src += ["  {nullptr, false, false, {isa_nobit}}", "};", ""]
    src.append("const fpu_option all_fpus[] = {")
    for f in arm["fpus"]:
        src.append(f"  {{{c_string(f['name'])}, {flist(f['bits'])}}},")
    src += ["};", f"const unsigned int all_fpus_count = {len(arm['fpus'])};", ""]
    core_index = {c["name"]: i for i, c in enumerate(arm["cores"])}
    arch_index = {a["name"]: i for i, a in enumerate(arm["archs"])}
    src.append("const arch_option all_architectures[] = {")
    for a in arm["archs"]:
        ext = a.get("table", "nullptr")
        profile = "0" if a["profile"] == "0" else f"'{a['profile']}'"
        src.append(f"  {{{{{c_string(a['name'])}, {ext}, {flist(a['bits'])}}}, {c_string(a['code'])},"
                   f" {a['base']}, {profile}, {core_index[a['tune']]}}},")
    src += ["  {{nullptr, nullptr, {isa_nobit}}, nullptr, 0, 0, 0}", "};",
            f"const unsigned int all_architectures_count = {len(arm['archs'])};", ""]
    src.append("const cpu_option all_cores[] = {")
    for c in arm["cores"]:
        ext = c.get("table", "nullptr")
        src.append(f"  {{{{{c_string(c['name'])}, {ext}, {flist(c['bits'])}}}, {arch_index[c['arch']]}}},")
    src += ["  {{nullptr, nullptr, {isa_nobit}}, 0}", "};", f"const unsigned int all_cores_count = {len(arm['cores'])};", ""]
    all_fp = sorted(arm["sets"]["FP_ALL"])
    src += ["const isa_feature fpu_bitlist[] = " + flist(all_fp) + ";", ""]
    return "\n".join(isa), "\n".join(src)


def stats(options, count):
    c = lambda f: sum(1 for o in options if f(o))
    lines = [
        f"rows {count}", f"help {c(lambda o: o.help)}", f"variable {c(lambda o: o.var)}",
        f"aliases {c(lambda o: o.alias_target != count)} (ignored {c(lambda o: o.alias_target == count + 2)})",
        "kinds " + ", ".join(f"{n[11:].lower()} {c(lambda o, k=k: o.kind == k)}" for k, n in enumerate(VAR_KIND_NAMES)),
        f"driver {c(lambda o: o.flags & 0x80000)} (only {c(lambda o: (o.flags & (0x380000 | LANG_ALL)) == 0x80000)})",
        f"target {c(lambda o: o.flags & 0x100000)}", f"common {c(lambda o: o.flags & 0x200000)}",
        f"warning {c(lambda o: o.flags & 0x20000)}", f"optimization {c(lambda o: o.flags & 0x40000)}",
        f"joined {c(lambda o: o.flags & JOINED)}", f"separate {c(lambda o: o.flags & SEPARATE)}"
        f" (both {c(lambda o: o.flags & JOINED and o.flags & SEPARATE)})",
        f"undocumented {c(lambda o: o.flags & UNDOCUMENTED)}", f"missing_ok {c(lambda o: 'missing_ok' in o.attrs)}",
        "languages " + ", ".join(f"{l} {c(lambda o, i=i: o.flags & (1 << i))}" for i, l in enumerate(LANGS)),
        f"rings: self {c(lambda o: o.cancel_link == o.code)}, none {c(lambda o: o.cancel_link < 0)},"
        f" other {c(lambda o: o.cancel_link >= 0 and o.cancel_link != o.code)}",
    ]
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--stats", action="store_true")
    ap.add_argument("options")
    ap.add_argument("params")
    ap.add_argument("arm")
    args = ap.parse_args()
    enums, masks, fields, options, implies = parse_options(args.options)
    params = parse_params(args.params)
    arm = parse_arm(args.arm)
    by_text = {o.text: o for o in options}
    enum_index, var_types, var_order, var_init = build(enums, masks, fields, options, implies, arm)
    count = len(options)
    src = table_source(options, enums, enum_index, var_types, var_order, var_init, implies, by_text, count)
    if errors:
        for e in errors:
            print(e, file=sys.stderr)
        sys.exit(1)
    if args.stats:
        print(stats(options, count))
    penum, psrc = params_outputs(params)
    isa, asrc = arm_outputs(arm)
    d = args.out_dir
    write(os.path.join(d, "options/options.h"), header(options, enums, masks, var_types, var_order))
    write(os.path.join(d, "options-table.cpp"), src)
    write(os.path.join(d, "options/params-enum.h"), penum)
    write(os.path.join(d, "params-table.cpp"), psrc)
    write(os.path.join(d, "options/arm-isa.h"), isa)
    write(os.path.join(d, "arm-tables.cpp"), asrc)


if __name__ == "__main__":
    main()
