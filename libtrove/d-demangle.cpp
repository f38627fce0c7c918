// D symbol demangler.
//
// A D symbol is `_D`, a qualified name (length-prefixed identifiers, each
// possibly a template instance `__T`/`__U` with its own argument list) and
// either `Z` (no type) or an optional `M`, type modifiers and a type.  For a
// function the type begins with a calling convention, and we print the
// parameter list and the `this` modifiers; return types and variable types
// are read but dropped.
//
// The reader is recursive descent over the zero-terminated name.  Every
// reader takes the position to read from and returns the position after
// what it consumed, or null on failure; a null position makes a reader fail
// at once, so failures propagate without tests at each call.  Every look at
// the name goes through at(), which yields 0 past the terminator, so no
// reader can leave the string whatever the lengths inside the name claim.
//
// Two guards keep crafted names harmless: a nesting limit (the readers
// recurse once per nested type, value or template) and a step budget (the
// split search of template symbol arguments re-reads the same text once per
// split, which nests multiplicatively).
#include <trove/demangle.h>
#include <trove/libtrove.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Growable text, not zero-terminated while it is built.
struct dlang_string {
  char *b = nullptr;  // start of the buffer
  char *p = nullptr;  // end of the text
  char *e = nullptr;  // end of the buffer

  dlang_string() = default;
  dlang_string(const dlang_string &) = delete;
  dlang_string &operator=(const dlang_string &) = delete;
  ~dlang_string() { std::free(b); }

  size_t length() const { return static_cast<size_t>(p - b); }
};

// Room for n more bytes: at least 32 for a new buffer, else twice the
// needed total.
void string_need(dlang_string *s, size_t n)
{
  if (!s->b) {
    size_t size = n < 32 ? 32 : n;
    s->b = s->p = static_cast<char *>(xmalloc(size));
    s->e = s->b + size;
  } else if (static_cast<size_t>(s->e - s->p) < n) {
    size_t len = s->length();
    size_t size = 2 * (len + n);
    s->b = static_cast<char *>(xrealloc(s->b, size));
    s->p = s->b + len;
    s->e = s->b + size;
  }
}

void string_appendn(dlang_string *s, const char *text, size_t n)
{
  if (n == 0)
    return;
  string_need(s, n);
  std::memcpy(s->p, text, n);
  s->p += n;
}

void string_append(dlang_string *s, const char *text)
{
  string_appendn(s, text, std::strlen(text));
}

void string_append(dlang_string *s, const dlang_string &t)
{
  string_appendn(s, t.b, t.length());
}

void string_prepend(dlang_string *s, const char *text)
{
  size_t n = text ? std::strlen(text) : 0;
  if (n == 0)
    return;
  string_need(s, n);
  std::memmove(s->b + n, s->b, s->length());
  std::memcpy(s->b, text, n);
  s->p += n;
}

// Shortens to a saved length; never lengthens.
void string_setlength(dlang_string *s, size_t n)
{
  if (n < s->length())
    s->p = s->b + n;
}

void string_delete(dlang_string *s)
{
  std::free(s->b);
  s->b = s->p = s->e = nullptr;
}

bool is_digit(char c)
{
  return c >= '0' && c <= '9';
}
bool is_alpha(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int hex_value(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool is_call_convention(char c)
{
  return c == 'F' || c == 'U' || c == 'W' || c == 'V' || c == 'R' || c == 'Y';
}

enum dlang_context { dlang_top_level, dlang_function, dlang_type_name, dlang_template_ident, dlang_template_param };

constexpr int max_nesting = 400;

class dlang_parser {
public:
  explicit dlang_parser(const char *name)
      : end_(name + std::strlen(name)), budget_(20000 + 32 * static_cast<long>(end_ - name))
  {
  }

  const char *parse_mangle(dlang_string *decl, const char *p, dlang_context ctx);

private:
  const char *end_;  // the terminating zero
  int depth_ = 0;
  long budget_;

  // The character i places after p, or 0 at and past the terminator.
  char at(const char *p, size_t i = 0) const { return static_cast<size_t>(end_ - p) > i ? p[i] : 0; }
  size_t left(const char *p) const { return static_cast<size_t>(end_ - p); }
  bool starts(const char *p, const char *text) const
  {
    size_t n = std::strlen(text);
    return left(p) >= n && std::memcmp(p, text, n) == 0;
  }

  struct nest {
    dlang_parser &d;
    bool ok;
    explicit nest(dlang_parser &dp) : d(dp), ok(++dp.depth_ <= max_nesting && --dp.budget_ > 0) {}
    ~nest() { --d.depth_; }
  };

  const char *number(const char *p, long long *ret) const;
  const char *parse_call_convention(dlang_string *decl, const char *p) const;
  const char *parse_attributes(dlang_string *decl, const char *p) const;
  const char *parse_type_modifiers(dlang_string *decl, const char *p) const;
  const char *parse_function_type(dlang_string *decl, const char *p);
  const char *parse_function_args(dlang_string *decl, const char *p);
  const char *parse_type(dlang_string *decl, const char *p);
  const char *parse_qualified(dlang_string *decl, const char *p, dlang_context ctx);
  const char *parse_identifier(dlang_string *decl, const char *p, dlang_context ctx);
  const char *parse_template_param_identifier(dlang_string *decl, const char *p);
  const char *parse_template_instance(dlang_string *decl, const char *p, long long len);
  const char *parse_template_args(dlang_string *decl, const char *p);
  const char *parse_value(dlang_string *decl, const char *p, const char *name, char type);
  const char *parse_integer_value(dlang_string *decl, const char *p, char type) const;
  const char *parse_real(dlang_string *decl, const char *p) const;
  const char *parse_string(dlang_string *decl, const char *p) const;
  const char *parse_values(dlang_string *decl, const char *p, bool pairs, const char *open, const char *close);
};

// Number: digit+ as a signed 64-bit value.  Overflow fails, and so does a
// number that runs to the end of the name.
const char *dlang_parser::number(const char *p, long long *ret) const
{
  if (!p || !is_digit(at(p)))
    return nullptr;
  long long val = 0;
  while (is_digit(at(p))) {
    int digit = at(p) - '0';
    if (val > (INT64_MAX - digit) / 10)
      return nullptr;
    val = val * 10 + digit;
    p++;
  }
  if (at(p) == 0)
    return nullptr;
  *ret = val;
  return p;
}

// CallConvention: F | U | W | V | R | Y
const char *dlang_parser::parse_call_convention(dlang_string *decl, const char *p) const
{
  if (!p)
    return nullptr;
  switch (at(p)) {
  case 'F':
    break;
  case 'U':
    string_append(decl, "extern(C) ");
    break;
  case 'W':
    string_append(decl, "extern(Windows) ");
    break;
  case 'V':
    string_append(decl, "extern(Pascal) ");
    break;
  case 'R':
    string_append(decl, "extern(C++) ");
    break;
  case 'Y':
    string_append(decl, "extern(Objective-C) ");
    break;
  default:
    return nullptr;
  }
  return p + 1;
}

// FuncAttrs: (N a..l)*; Ng, Nh and Nk belong to the first parameter.
const char *dlang_parser::parse_attributes(dlang_string *decl, const char *p) const
{
  if (!p)
    return nullptr;
  while (at(p) == 'N' && is_alpha(at(p, 1))) {
    const char *text;
    switch (at(p, 1)) {
    case 'a':
      text = "pure ";
      break;
    case 'b':
      text = "nothrow ";
      break;
    case 'c':
      text = "ref ";
      break;
    case 'd':
      text = "@property ";
      break;
    case 'e':
      text = "@trusted ";
      break;
    case 'f':
      text = "@safe ";
      break;
    case 'i':
      text = "@nogc ";
      break;
    case 'j':
      text = "return ";
      break;
    case 'l':
      text = "scope ";
      break;
    case 'g':
    case 'h':
    case 'k':
      return p;
    default:
      return nullptr;
    }
    string_append(decl, text);
    p += 2;
  }
  return at(p) ? p : nullptr;
}

// TypeModifiers: (O | Ng)* [x | y]
const char *dlang_parser::parse_type_modifiers(dlang_string *decl, const char *p) const
{
  if (!p)
    return nullptr;
  for (;;) {
    switch (at(p)) {
    case 'x':
      string_append(decl, " const");
      return p + 1;
    case 'y':
      string_append(decl, " immutable");
      return p + 1;
    case 'O':
      string_append(decl, " shared");
      p++;
      break;
    case 'N':
      if (at(p, 1) != 'g')
        return nullptr;
      string_append(decl, " inout");
      p += 2;
      break;
    case 0:
      return nullptr;
    default:
      return p;
    }
  }
}

// TypeFunction: CallConvention FuncAttrs Parameters ReturnType
const char *dlang_parser::parse_function_type(dlang_string *decl, const char *p)
{
  if (!p || !is_call_convention(at(p)))
    return nullptr;
  dlang_string attrs, args, ret;
  p = parse_call_convention(decl, p);
  p = parse_attributes(&attrs, p);
  p = parse_function_args(&args, p);
  p = parse_type(&ret, p);
  if (!p)
    return nullptr;
  string_append(decl, ret);
  string_append(decl, "(");
  string_append(decl, args);
  string_append(decl, ") ");
  string_append(decl, attrs);
  return p;
}

// Parameters: Parameter* (X | Y | Z)
// Parameter: [M] [Nk] [J | K | L] Type
const char *dlang_parser::parse_function_args(dlang_string *decl, const char *p)
{
  int n = 0;
  while (p && at(p)) {
    switch (at(p)) {
    case 'X':
      string_append(decl, "...");
      return p + 1;
    case 'Y':
      if (n)
        string_append(decl, ", ");
      string_append(decl, "...");
      return p + 1;
    case 'Z':
      return p + 1;
    }
    if (n++)
      string_append(decl, ", ");
    if (at(p) == 'M') {
      string_append(decl, "scope ");
      p++;
    }
    if (at(p) == 'N' && at(p, 1) == 'k') {
      string_append(decl, "return ");
      p += 2;
    }
    switch (at(p)) {
    case 'J':
      string_append(decl, "out ");
      p++;
      break;
    case 'K':
      string_append(decl, "ref ");
      p++;
      break;
    case 'L':
      string_append(decl, "lazy ");
      p++;
      break;
    }
    p = parse_type(decl, p);
  }
  return p;
}

const char *dlang_parser::parse_type(dlang_string *decl, const char *p)
{
  nest guard(*this);
  if (!p || !guard.ok)
    return nullptr;

  static constexpr struct {
    char code;
    const char *text;
  } basic[] = {
      {'v', "void"},   {'g', "byte"},    {'h', "ubyte"}, {'s', "short"},  {'t', "ushort"},  {'i', "int"},
      {'k', "uint"},   {'l', "long"},    {'m', "ulong"}, {'f', "float"},  {'d', "double"},  {'e', "real"},
      {'o', "ifloat"}, {'p', "idouble"}, {'j', "ireal"}, {'q', "cfloat"}, {'r', "cdouble"}, {'c', "creal"},
      {'b', "bool"},   {'a', "char"},    {'u', "wchar"}, {'w', "dchar"},  {'n', "none"},
  };

  char c = at(p);
  switch (c) {
  case 'O':
  case 'x':
  case 'y':
    string_append(decl, c == 'O' ? "shared(" : c == 'x' ? "const(" : "immutable(");
    p = parse_type(decl, p + 1);
    string_append(decl, ")");
    return p;
  case 'N':
    if (at(p, 1) == 'g')
      string_append(decl, "inout(");
    else if (at(p, 1) == 'h')
      string_append(decl, "__vector(");
    else
      return nullptr;
    p = parse_type(decl, p + 2);
    string_append(decl, ")");
    return p;
  case 'A':
    p = parse_type(decl, p + 1);
    string_append(decl, "[]");
    return p;
  case 'G': {
    const char *digits = ++p;
    while (is_digit(at(p)))
      p++;
    size_t ndigits = static_cast<size_t>(p - digits);
    p = parse_type(decl, p);
    string_append(decl, "[");
    string_appendn(decl, digits, ndigits);
    string_append(decl, "]");
    return p;
  }
  case 'H': {
    dlang_string key;
    p = parse_type(&key, p + 1);
    p = parse_type(decl, p);
    string_append(decl, "[");
    string_append(decl, key);
    string_append(decl, "]");
    return p;
  }
  case 'P':
    if (is_call_convention(at(p, 1))) {
      p = parse_function_type(decl, p + 1);
      string_append(decl, "function");
      return p;
    }
    p = parse_type(decl, p + 1);
    string_append(decl, "*");
    return p;
  case 'F':
  case 'U':
  case 'W':
  case 'V':
  case 'R':
  case 'Y':
    p = parse_function_type(decl, p);
    string_append(decl, "function");
    return p;
  case 'D': {
    dlang_string mods;
    p = parse_type_modifiers(&mods, p + 1);
    p = parse_function_type(decl, p);
    string_append(decl, "delegate");
    string_append(decl, mods);
    return p;
  }
  case 'C':
  case 'S':
  case 'E':
  case 'T':
  case 'I':
    return parse_qualified(decl, p + 1, dlang_type_name);
  case 'B': {
    long long count;
    p = number(p + 1, &count);
    if (!p)
      return nullptr;
    string_append(decl, "Tuple!(");
    for (long long i = 0; i < count && p; i++) {
      if (i)
        string_append(decl, ", ");
      p = parse_type(decl, p);
    }
    string_append(decl, ")");
    return p;
  }
  case 'z':
    if (at(p, 1) == 'i')
      string_append(decl, "cent");
    else if (at(p, 1) == 'k')
      string_append(decl, "ucent");
    else
      return nullptr;
    return p + 2;
  default:
    for (const auto &b : basic)
      if (b.code == c) {
        string_append(decl, b.text);
        return p + 1;
      }
    return nullptr;
  }
}

// QualifiedName: SymbolName (SymbolName)*, where a nested function's
// parameter part may stand between two names.
const char *dlang_parser::parse_qualified(dlang_string *decl, const char *p, dlang_context ctx)
{
  int n = 0;
  do {
    if (!p)
      return nullptr;
    while (at(p) == '0')  // anonymous symbols
      p++;
    if (n++)
      string_append(decl, ".");
    p = parse_identifier(decl, p, ctx);
    if (!p)
      return nullptr;

    if (at(p) == 'M' || is_call_convention(at(p))) {
      size_t saved = decl->length();
      const char *q = p;
      if (at(q) == 'M') {
        dlang_string mods;
        q = parse_type_modifiers(&mods, q + 1);
      }
      if (q && is_call_convention(at(q))) {
        dlang_string attrs;
        q = parse_call_convention(&attrs, q);
        q = parse_attributes(&attrs, q);
        string_append(decl, "(");
        q = parse_function_args(decl, q);
        string_append(decl, ")");
      } else {
        q = nullptr;
      }
      if (!q || !is_digit(at(q))) {
        string_setlength(decl, saved);
        return p;
      }
      p = q;
    }
  } while (is_digit(at(p)));
  return p;
}

// SymbolName: Number Identifier, or a template instance; special names
// for constructors, destructors and compiler-made symbols.
const char *dlang_parser::parse_identifier(dlang_string *decl, const char *p, dlang_context ctx)
{
  nest guard(*this);
  if (!p || !guard.ok)
    return nullptr;
  if (ctx == dlang_template_param)
    return parse_template_param_identifier(decl, p);

  long long len;
  p = number(p, &len);
  if (!p || len == 0 || static_cast<unsigned long long>(len) > left(p))
    return nullptr;

  if (len >= 5 && p[0] == '_' && p[1] == '_' && (p[2] == 'T' || p[2] == 'U')) {
    if (!is_digit(p[3]) || p[3] == '0')
      return nullptr;
    return parse_template_instance(decl, p, len);
  }

  // A compiler-made symbol names what the text so far names.
  auto describe = [decl](const char *prefix) {
    size_t n = decl->length();
    if (n && decl->b[n - 1] == '.')
      string_setlength(decl, n - 1);
    string_prepend(decl, prefix);
  };
  switch (len) {
  case 6:
    if (starts(p, "__ctor")) {
      string_append(decl, "this");
      return p + len;
    }
    if (starts(p, "__dtor")) {
      string_append(decl, "~this");
      return p + len;
    }
    if (starts(p, "__initZ")) {
      describe("initializer for ");
      return p + len;
    }
    if (starts(p, "__vtblZ")) {
      describe("vtable for ");
      return p + len;
    }
    break;
  case 7:
    if (starts(p, "__ClassZ")) {
      describe("ClassInfo for ");
      return p + len;
    }
    break;
  case 10:
    if (starts(p, "__postblitMFZ")) {
      string_append(decl, "this(this)");
      return p + len + 3;
    }
    break;
  case 11:
    if (starts(p, "__InterfaceZ")) {
      describe("Interface for ");
      return p + len;
    }
    break;
  case 12:
    if (starts(p, "__ModuleInfoZ")) {
      describe("ModuleInfo for ");
      return p + len;
    }
    break;
  }
  string_appendn(decl, p, static_cast<size_t>(len));
  return p + len;
}

// TemplateInstanceName: __T LName TemplateArgs Z, exactly len characters.
const char *dlang_parser::parse_template_instance(dlang_string *decl, const char *p, long long len)
{
  const char *start = p;
  p = parse_identifier(decl, p + 3, dlang_template_ident);
  string_append(decl, "!(");
  p = parse_template_args(decl, p);
  string_append(decl, ")");
  if (!p || p - start != len)
    return nullptr;
  return p;
}

// A symbol argument: Number then a qualified name or a mangled symbol.  The
// symbol may itself begin with a digit, so we try every split of the digit
// run, longest length first; the first whose symbol ends exactly where the
// length says wins.
const char *dlang_parser::parse_template_param_identifier(dlang_string *decl, const char *p)
{
  size_t ndigits = 0;
  while (is_digit(at(p, ndigits)))
    ndigits++;
  for (size_t k = ndigits; k >= 1; k--) {
    unsigned long long len = 0;
    bool fits = true;
    for (size_t i = 0; i < k; i++) {
      int digit = p[i] - '0';
      if (len > (static_cast<unsigned long long>(INT64_MAX) - digit) / 10) {
        fits = false;
        break;
      }
      len = len * 10 + digit;
    }
    const char *sym = p + k;
    if (!fits || len == 0 || len > left(sym))
      continue;
    size_t saved = decl->length();
    const char *r = nullptr;
    if (is_digit(at(sym)))
      r = parse_qualified(decl, sym, dlang_template_ident);
    else if (at(sym) == '_' && at(sym, 1) == 'D')
      r = parse_mangle(decl, sym, dlang_function);
    if (r && static_cast<size_t>(r - sym) == len)
      return r;
    string_setlength(decl, saved);
    if (budget_ <= 0)
      return nullptr;
  }
  return nullptr;
}

// TemplateArgs: ([H] (T Type | V Type Value | S SymbolArg))* Z
const char *dlang_parser::parse_template_args(dlang_string *decl, const char *p)
{
  int n = 0;
  while (p && at(p)) {
    if (at(p) == 'Z')
      return p + 1;
    if (n++)
      string_append(decl, ", ");
    if (at(p) == 'H')
      p++;
    switch (at(p)) {
    case 'T':
      p = parse_type(decl, p + 1);
      break;
    case 'V': {
      dlang_string type;
      char code = at(p, 1);
      p = parse_type(&type, p + 1);
      string_need(&type, 1);  // zero-terminated for use as the struct name
      *type.p = 0;
      p = parse_value(decl, p, type.b, code);
      break;
    }
    case 'S':
      p = parse_identifier(decl, p + 1, dlang_template_param);
      break;
    default:
      return nullptr;
    }
  }
  return p;
}

// Value: n | N Integer | i Integer | Integer | e Real | c Real c Real
//      | (a | w | d) Number _ HexDigits | A Number Value* | S Number Value*
const char *dlang_parser::parse_value(dlang_string *decl, const char *p, const char *name, char type)
{
  nest guard(*this);
  if (!p || !guard.ok)
    return nullptr;
  char c = at(p);
  switch (c) {
  case 'n':
    string_append(decl, "null");
    return p + 1;
  case 'N':
    string_append(decl, "-");
    return parse_integer_value(decl, p + 1, type);
  case 'i':
    return parse_integer_value(decl, p + 1, type);
  case 'e':
    return parse_real(decl, p + 1);
  case 'c':
    p = parse_real(decl, p + 1);
    string_append(decl, "+");
    if (!p || at(p) != 'c')
      return nullptr;
    p = parse_real(decl, p + 1);
    string_append(decl, "i");
    return p;
  case 'a':
  case 'w':
  case 'd':
    return parse_string(decl, p);
  case 'A':
    return parse_values(decl, p + 1, type == 'H', "[", "]");
  case 'S':
    if (name)
      string_append(decl, name);
    return parse_values(decl, p + 1, false, "(", ")");
  default:
    if (is_digit(c))
      return parse_integer_value(decl, p, type);
    return nullptr;
  }
}

// Number Value*: the values between the brackets, or key:value pairs for
// an associative array.
const char *dlang_parser::parse_values(dlang_string *decl, const char *p, bool pairs, const char *open,
                                       const char *close)
{
  long long count;
  p = number(p, &count);
  if (!p)
    return nullptr;
  string_append(decl, open);
  for (long long i = 0; i < count && p; i++) {
    if (i)
      string_append(decl, ", ");
    p = parse_value(decl, p, nullptr, 0);
    if (pairs) {
      string_append(decl, ":");
      p = parse_value(decl, p, nullptr, 0);
    }
  }
  string_append(decl, close);
  return p;
}

// An integer printed by its type: characters quoted or escaped, bools by
// name, others as written with their suffix.
const char *dlang_parser::parse_integer_value(dlang_string *decl, const char *p, char type) const
{
  if (!p)
    return nullptr;
  switch (type) {
  case 'a':
  case 'u':
  case 'w': {
    long long val;
    p = number(p, &val);
    if (!p)
      return nullptr;
    char buf[32];
    if (type == 'a' && val >= 32 && val <= 126)
      std::snprintf(buf, sizeof buf, "'%c'", static_cast<char>(val));
    else
      std::snprintf(buf, sizeof buf, "'\\%c%0*llx'",
                    type == 'a'   ? 'x'
                    : type == 'u' ? 'u'
                                  : 'U',
                    type == 'a'   ? 2
                    : type == 'u' ? 4
                                  : 8,
                    static_cast<unsigned long long>(val));
    string_append(decl, buf);
    return p;
  }
  case 'b': {
    long long val;
    p = number(p, &val);
    if (!p)
      return nullptr;
    string_append(decl, val ? "true" : "false");
    return p;
  }
  default: {
    const char *digits = p;
    while (is_digit(at(p)))
      p++;
    if (p == digits)
      return nullptr;
    string_appendn(decl, digits, static_cast<size_t>(p - digits));
    switch (type) {
    case 'h':
    case 't':
    case 'k':
      string_append(decl, "u");
      break;
    case 'l':
      string_append(decl, "L");
      break;
    case 'm':
      string_append(decl, "uL");
      break;
    }
    return p;
  }
  }
}

// Real: NAN | INF | NINF | [N] HexDigit HexDigit* P [N] Digit*
const char *dlang_parser::parse_real(dlang_string *decl, const char *p) const
{
  if (!p)
    return nullptr;
  if (starts(p, "NAN")) {
    string_append(decl, "NaN");
    return p + 3;
  }
  if (starts(p, "INF")) {
    string_append(decl, "Inf");
    return p + 3;
  }
  if (starts(p, "NINF")) {
    string_append(decl, "-Inf");
    return p + 4;
  }
  if (at(p) == 'N') {
    string_append(decl, "-");
    p++;
  }
  if (hex_value(at(p)) < 0)
    return nullptr;
  string_append(decl, "0x");
  string_appendn(decl, p, 1);
  string_append(decl, ".");
  p++;
  while (hex_value(at(p)) >= 0)
    string_appendn(decl, p++, 1);
  if (at(p) != 'P')
    return nullptr;
  string_append(decl, "p");
  p++;
  if (at(p) == 'N') {
    string_append(decl, "-");
    p++;
  }
  while (is_digit(at(p)))
    string_appendn(decl, p++, 1);
  return p;
}

// StringLiteral: (a | w | d) Number _ HexDigitPairs
const char *dlang_parser::parse_string(dlang_string *decl, const char *p) const
{
  char kind = at(p);
  long long len;
  p = number(p + 1, &len);
  if (!p || at(p) != '_')
    return nullptr;
  p++;
  if (static_cast<unsigned long long>(len) > left(p) / 2)
    return nullptr;
  string_append(decl, "\"");
  for (long long i = 0; i < len; i++, p += 2) {
    int hi = hex_value(p[0]), lo = hex_value(p[1]);
    if (hi < 0 || lo < 0)
      return nullptr;
    int ch = hi * 16 + lo;
    static constexpr char escapes[] = "tnvfr";
    if (ch >= 9 && ch <= 13) {
      char esc[2] = {'\\', escapes[ch - 9]};
      string_appendn(decl, esc, 2);
    } else if (ch >= 0x20 && ch <= 0x7e) {
      char one = static_cast<char>(ch);
      string_appendn(decl, &one, 1);
    } else {
      string_append(decl, "\\x");
      string_appendn(decl, p, 2);
    }
  }
  string_append(decl, "\"");
  if (kind != 'a')
    string_appendn(decl, &kind, 1);
  return p;
}

// MangledName: _D QualifiedName (Z | [M] TypeModifiers Type)
const char *dlang_parser::parse_mangle(dlang_string *decl, const char *p, dlang_context ctx)
{
  nest guard(*this);
  if (!p || !guard.ok || at(p) != '_' || at(p, 1) != 'D')
    return nullptr;
  p = parse_qualified(decl, p + 2, dlang_top_level);
  if (!p)
    return nullptr;
  if (at(p) == 'Z') {
    p++;
  } else {
    if (at(p) == 'M')
      p++;
    dlang_string mods;
    p = parse_type_modifiers(&mods, p);
    if (p && is_call_convention(at(p))) {
      dlang_string attrs;
      p = parse_call_convention(&attrs, p);
      p = parse_attributes(&attrs, p);
      string_append(decl, "(");
      p = parse_function_args(decl, p);
      string_append(decl, ")");
      string_append(decl, mods);
    }
    dlang_string type;
    p = parse_type(&type, p);
  }
  if (ctx == dlang_top_level && p && at(p) != 0)
    return nullptr;
  return p;
}

}  // namespace

char *dlang_demangle(const char *mangled, int /*options*/)
{
  if (!mangled || !*mangled || std::strncmp(mangled, "_D", 2) != 0)
    return nullptr;
  if (std::strcmp(mangled, "_Dmain") == 0)
    return xstrdup("D main");

  dlang_string decl;
  dlang_parser parser(mangled);
  if (!parser.parse_mangle(&decl, mangled, dlang_top_level) || decl.length() == 0) {
    string_delete(&decl);
    return nullptr;
  }
  string_need(&decl, 1);
  *decl.p = 0;
  char *result = decl.b;
  decl.b = decl.p = decl.e = nullptr;
  return result;
}
