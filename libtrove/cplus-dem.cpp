// The demangling dispatcher: the style table, the current style, and
// cplus_demangle, which picks a demangler by the style bits of the option
// word.  Also the Ada demangler, which is small enough to live beside it.
#include <trove/demangle.h>
#include <trove/libtrove.h>

#include <cstdlib>
#include <cstring>

const demangler_engine libtrove_demanglers[] = {
    {"none", no_demangling, "Demangling disabled"},
    {"auto", auto_demangling, "Automatic selection based on executable"},
    {"zun-v3", zun_v3_demangling, "ZUN (velk++) V3 (Itanium C++ ABI) style demangling"},
    {"java", java_demangling, "Java style demangling"},
    {"ruda", ruda_demangling, "RUDA style demangling"},
    {"dlang", dlang_demangling, "DLANG style demangling"},
    {"rust", rust_demangling, "Rust style demangling"},
    {nullptr, unknown_demangling, nullptr},
};

enum demangling_styles current_demangling_style = auto_demangling;

enum demangling_styles cplus_demangle_set_style(enum demangling_styles style)
{
  for (const demangler_engine *e = libtrove_demanglers; e->demangling_style_name; e++)
    if (e->demangling_style == style) {
      current_demangling_style = style;
      return style;
    }
  return unknown_demangling;
}

enum demangling_styles cplus_demangle_name_to_style(const char *name)
{
  if (!name)
    return unknown_demangling;
  for (const demangler_engine *e = libtrove_demanglers; e->demangling_style_name; e++)
    if (std::strcmp(e->demangling_style_name, name) == 0)
      return e->demangling_style;
  return unknown_demangling;
}

char *cplus_demangle(const char *mangled, int options)
{
  if (!mangled)
    return nullptr;
  if (current_demangling_style == no_demangling)
    return xstrdup(mangled);
  if ((options & DEMANGLE_STYLE_MASK) == 0)
    options |= current_demangling_style & DEMANGLE_STYLE_MASK;

  char *ret;
  cplus_demangle_current_schemes(mangled, options, &ret);
  return ret;
}

bool cplus_demangle_current_schemes(const char *mangled, int options, char **result)
{
  *result = nullptr;
  // The C++ demangler first; legacy Rust symbols are C++ names whose text
  // we post-process.
  if (options & (DEMANGLE_AUTO | DEMANGLE_ZUN_V3 | DEMANGLE_RUST)) {
    char *ret = cplus_demangle_v3(mangled, options);
    if (options & DEMANGLE_ZUN_V3) {
      *result = ret;
      return true;
    }
    if (ret) {
      if (rust_is_mangled(ret)) {
        rust_demangle_sym(ret);
        *result = ret;
      } else if (options & DEMANGLE_RUST) {
        std::free(ret);
      } else {
        *result = ret;
      }
      return true;
    }
    if (options & DEMANGLE_RUST)
      return true;
  }
  if (options & DEMANGLE_JAVA) {
    if ((*result = java_demangle_v3(mangled)) != nullptr)
      return true;
  }
  if (options & DEMANGLE_RUDA) {
    *result = ada_demangle(mangled, options);
    return true;
  }
  if (options & DEMANGLE_DLANG)
    *result = dlang_demangle(mangled, options);
  return *result != nullptr;
}

// Ada.
//
// The Ada compiler encodes a qualified entity as lower-case identifiers
// joined by "__", operators as "O" words, and hangs suffixes on the end:
// overload numbers ("__2", ".3"), body-nested markers ("X", "N"), stream
// attributes ("SR"), controlled-type primitives ("DF"), task bodies ("TKB")
// and elaboration routines ("___elabb").  We decode the forms a user can
// name and refuse the rest, which then come back in angle brackets.

namespace {

struct ada_pair {
  const char *code;
  const char *text;
};

constexpr ada_pair ada_operators[] = {
    {"Oabs", "abs"},  {"Oand", "and"},    {"Omod", "mod"},  {"Onot", "not"},  {"Oor", "or"},
    {"Orem", "rem"},  {"Oxor", "xor"},    {"Oeq", "="},     {"One", "/="},    {"Olt", "<"},
    {"Ole", "<="},    {"Ogt", ">"},       {"Oge", ">="},    {"Oadd", "+"},    {"Osubtract", "-"},
    {"Oconcat", "&"}, {"Omultiply", "*"}, {"Odivide", "/"}, {"Oexpon", "**"},
};
static_assert(sizeof ada_operators / sizeof ada_operators[0] == 19);

// Suffixes after the first two underscores of "___".
constexpr ada_pair ada_specials[] = {
    {"_elabb", "'Elab_Body"},     {"_elabs", "'Elab_Spec"}, {"_size", "'Size"},
    {"_alignment", "'Alignment"}, {"_assign", ".\":=\""},
};

bool is_lower(char c)
{
  return c >= 'a' && c <= 'z';
}
bool is_digit(char c)
{
  return c >= '0' && c <= '9';
}

bool starts(const char *p, const char *text)
{
  return std::strncmp(p, text, std::strlen(text)) == 0;
}

// Output that grows with what is written: stream attributes and operator
// quotes make the result longer than the name.
class ada_output {
public:
  ~ada_output() { std::free(buf_); }
  void add(const char *s, size_t n)
  {
    if (len_ + n + 1 > size_) {
      size_t size = size_ ? size_ : 64;
      while (len_ + n + 1 > size)
        size *= 2;
      buf_ = static_cast<char *>(xrealloc(buf_, size));
      size_ = size;
    }
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
    buf_[len_] = 0;
  }
  void add(const char *s) { add(s, std::strlen(s)); }
  void add(char c) { add(&c, 1); }
  char *release()
  {
    if (!buf_)
      add("", 0);
    char *r = buf_;
    buf_ = nullptr;
    return r;
  }

private:
  char *buf_ = nullptr;
  size_t len_ = 0, size_ = 0;
};

// Decodes the encoded name n into out; false when it is not a form we know.
bool ada_decode(const char *n, ada_output &out)
{
  const char *p = n;
  if (!is_lower(*p))
    return false;
  for (;;) {
    // Entity: an identifier or an operator.
    if (is_lower(*p)) {
      for (;;) {
        if (is_lower(*p) || is_digit(*p))
          out.add(*p++);
        else if (*p == '_' && (is_lower(p[1]) || is_digit(p[1])))
          out.add(*p++);
        else
          break;
      }
    } else {
      const ada_pair *op = nullptr;
      for (const auto &o : ada_operators)
        if (starts(p, o.code)) {
          op = &o;
          break;
        }
      if (!op)
        return false;
      out.add('"');
      out.add(op->text);
      out.add('"');
      p += std::strlen(op->code);
    }

    // What follows an entity.
    if (p[0] == 'T' && p[1] == 'K') {
      if (p[2] == 'B' && p[3] == 0)
        return true;
      if (p[2] == '_' && p[3] == '_') {
        out.add('.');
        p += 4;
        continue;
      }
      return false;
    }
    if (p[0] == 'E' && p[1] == 0)
      return false;  // an exception name
    if ((p[0] == 'N' || p[0] == 'P') && p[1] == 0)
      return true;
    if (p[0] == 'N')
      return false;
    if (p[0] == 'X') {
      p++;
      while (*p == 'b' || *p == 'n')
        p++;
    }
    if (p[0] == 'S') {
      const char *attr;
      switch (p[1]) {
      case 'R':
        attr = "'Read";
        break;
      case 'W':
        attr = "'Write";
        break;
      case 'I':
        attr = "'Input";
        break;
      case 'O':
        attr = "'Output";
        break;
      default:
        return false;
      }
      if (p[2] != 0 && p[2] != '_')
        return false;
      out.add(attr);
      p += 2;
      if (*p == 0)
        return true;
      // Only an underscore form can follow.
    } else if (p[0] == 'D') {
      if (p[1] == 'A') {
        out.add(".Adjust");
        return true;
      }
      if (p[1] == 'F') {
        out.add(".Finalize");
        return true;
      }
      return false;
    }
    if (p[0] == '_') {
      if (p[1] == '_' && is_digit(p[2])) {
        // Overload number: digits, then groups of '_' and digits.
        p += 2;
        while (is_digit(*p))
          p++;
        while (p[0] == '_' && is_digit(p[1])) {
          p++;
          while (is_digit(*p))
            p++;
        }
        if (*p == 'X') {
          p++;
          while (*p == 'b' || *p == 'n')
            p++;
        }
        if (*p == 0)
          return true;
        if (*p != '.')
          return false;
        // A '.' is taken below.
      } else if (p[1] == '_' && p[2] == '_') {
        if (p[3] == '_')
          return false;
        for (const auto &s : ada_specials)
          if (starts(p + 2, s.code)) {
            out.add(s.text);
            return true;
          }
        return false;
      } else if (p[1] == '_') {
        out.add('.');
        p += 2;
        continue;
      } else if (p[1] == 'E' || p[1] == 'B') {
        const char *q = p + 2;
        if (!is_digit(*q))
          return false;
        while (is_digit(*q))
          q++;
        return q[0] == 's' && q[1] == 0;
      } else {
        return false;
      }
    }
    if (p[0] == '.') {
      const char *q = p + 1;
      if (!is_digit(*q))
        return false;
      while (is_digit(*q))
        q++;
      return *q == 0;
    }
    return *p == 0;
  }
}

}  // namespace

char *ada_demangle(const char *mangled, int /*options*/)
{
  const char *n = mangled ? mangled : "";
  if (starts(n, "_ada_"))
    n += 5;
  ada_output out;
  if (ada_decode(n, out))
    return out.release();
  if (*n == '<')
    return xstrdup(n);
  ada_output bracketed;
  bracketed.add('<');
  bracketed.add(n);
  bracketed.add('>');
  return bracketed.release();
}
