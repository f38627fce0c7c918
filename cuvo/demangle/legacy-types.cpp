// Types, argument lists and templates of the older C++ encodings.
//
// A type is a run of declarator codes around a base type: P pointer, R
// reference, O rvalue reference, A<size>_ array, F<args>_<return>
// function, M<class>[CVu]F<args>_<return> pointer to member function, C V u
// qualifiers; the base is a builtin letter (i int, c char, ...) with U, S,
// J before it, a class "3Foo", a qualified name "Q23Foo3Bar", a template
// "t3Foo1Zi" (Z a type argument, otherwise a type and then a value of it),
// or a back-reference: T<n> to the n-th remembered argument type, B<n> to a
// remembered class or template name, K<n> to a remembered qualified
// prefix, X/Y to a template parameter.  An argument list also has N<count>
// <index> (that type count times), n<count> (the previous argument again)
// and a final e (an ellipsis).
//
// The cfront variants (ARM, HP, EDG) spell templates inside the class
// name: "Foo__pt__2_i" is Foo<int>, the count covering "_" and the
// arguments; HP also has Foo X <args> _ forms.
#include "legacy-internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace cuvo_legacy {

namespace {

// Appends the run of digits at the cursor and moves past it; false when
// no digit is there.
bool append_digits(cursor &m, dm_string &out)
{
  size_t n = 0;
  while (is_digit(m.peek(n)))
    n++;
  out.append(std::string_view(m.p, n));
  m.skip(n);
  return n != 0;
}

// Switches parameter printing on for the life of the object.
class params_on {
public:
  explicit params_on(work_stuff &work) : work_(work), saved_(work.options) { work.options |= DEMANGLE_PARAMS; }
  ~params_on() { work_.options = saved_; }
  params_on(const params_on &) = delete;
  params_on &operator=(const params_on &) = delete;

private:
  work_stuff &work_;
  int saved_;
};

// A template parameter reference: index and level, each a digit or "_"
// digits "_"; printed from the arguments of the template function being
// read, or as "T" and the index outside one.
bool template_parm_reference(work_stuff &work, cursor &m, dm_string &s)
{
  int idx = consume_count_with_underscores(m);
  if (idx < 0 || (work.has_template_args && static_cast<size_t>(idx) >= work.template_args.size()) ||
      consume_count_with_underscores(m) < 0)
    return false;
  if (!work.has_template_args) {
    s.append_template_index(idx);
    return true;
  }
  const std::optional<std::string> &arg = work.template_args[static_cast<size_t>(idx)];
  if (!arg)  // an argument that refers to itself or to a later one
    return false;
  s.append(*arg);
  return true;
}

void append_blank(dm_string &s)
{
  if (!s.empty())
    s.append(" ");
}

// A builtin type with its qualifiers, or a class or template name.
int demangle_fund_type(work_stuff &work, cursor &m, dm_string &result)
{
  int kind = tk_integral;
  for (bool done = false; !done;) {
    switch (m.peek()) {
    case 'C':
    case 'V':
    case 'u':
      if (work.ansi()) {
        if (!result.empty())
          result.prepend(" ");
        result.prepend(qualifier_string(code_for_qualifier(m.peek())));
      }
      m.skip();
      break;
    case 'U':
      m.skip();
      append_blank(result);
      result.append("unsigned");
      break;
    case 'S':
      m.skip();
      append_blank(result);
      result.append("signed");
      break;
    case 'J':
      m.skip();
      append_blank(result);
      result.append("__complex");
      break;
    default:
      done = true;
    }
  }

  struct builtin {
    char code;
    const char *text;
    int kind;
  };
  static constexpr builtin builtins[] = {
      {'v', "void", tk_integral}, {'x', "long long", tk_integral}, {'l', "long", tk_integral},
      {'i', "int", tk_integral},  {'s', "short", tk_integral},     {'b', "bool", tk_bool},
      {'c', "char", tk_char},     {'w', "wchar_t", tk_char},       {'r', "long double", tk_real},
      {'d', "double", tk_real},   {'f', "float", tk_real},
  };
  char c = m.peek();
  for (const builtin &b : builtins)
    if (c == b.code) {
      m.skip();
      append_blank(result);
      result.append(b.text);
      return b.kind;
    }

  switch (c) {
  case 'G':
  case 'I': {
    // An integer of a given width in bits, in hexadecimal: two digits, or
    // "_" up to 36 digits "_".
    m.skip();
    if (c == 'G') {
      if (!is_digit(m.peek()))
        return 0;
      m.skip();
    }
    std::string_view digits;
    if (m.peek() == '_') {
      m.skip();
      size_t n = 0;
      while (n < 36 && n < m.left() && m.p[n] != '_')
        n++;
      if (m.peek(n) != '_')
        return 0;
      digits = std::string_view(m.p, n);
      m.skip(n + 1);
    } else {
      digits = std::string_view(m.p, std::min<size_t>(2, m.left()));
      m.skip(digits.size());
    }
    unsigned value = 0;
    for (char h : digits) {
      int v = h >= '0' && h <= '9'   ? h - '0'
              : h >= 'a' && h <= 'f' ? h - 'a' + 10
              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                     : -1;
      if (v < 0)
        break;
      value = value * 16 + static_cast<unsigned>(v);
    }
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "int%u_t", value);
    append_blank(result);
    result.append(std::string_view(buf, static_cast<size_t>(n)));
    return kind;
  }
  case '0':
  case '1':
  case '2':
  case '3':
  case '4':
  case '5':
  case '6':
  case '7':
  case '8':
  case '9': {
    int bindex = register_Btype(work);
    dm_string btype(work.lim);
    if (!demangle_class_name(work, m, btype))
      return 0;
    remember_Btype(work, btype.view(), bindex);
    append_blank(result);
    result.append(btype);
    return kind;
  }
  case 't': {
    dm_string btype(work.lim);
    if (!demangle_template(work, m, btype, nullptr, true, true))
      return 0;
    result.append(btype);
    return kind;
  }
  default:
    return 0;
  }
}

// Parenthesises a declarator that begins with a pointer or reference, so
// that an array or function binds first: int (*)[3].
void wrap_declarator(dm_string &decl)
{
  if (decl.front() == '*' || decl.front() == '&') {
    decl.prepend("(");
    decl.append(")");
  }
}

// A pointer to member function: "M" class [C V u] "F" arguments "_".
bool member_pointer(work_stuff &work, cursor &m, dm_string &decl)
{
  int type_quals = 0;
  m.skip();
  decl.append(")");
  if (m.peek() != 'Q')
    decl.prepend(work.scope());
  char c = m.peek();
  if (is_digit(c)) {
    int n = consume_count(m);
    if (n < 0 || static_cast<size_t>(n) > m.left())
      return false;
    decl.prepend(std::string_view(m.p, static_cast<size_t>(n)));
    m.skip(static_cast<size_t>(n));
  } else if (c == 'X' || c == 'Y') {
    dm_string temp(work.lim);
    if (!do_type(work, m, temp))
      return false;
    decl.prepend(temp);
  } else if (c == 't') {
    dm_string temp(work.lim);
    if (!demangle_template(work, m, temp, nullptr, true, true))
      return false;
    decl.prepend(temp);
  } else if (c == 'Q') {
    if (!demangle_qualified(work, m, decl, false, false))
      return false;
  } else {
    return false;
  }
  decl.prepend("(");
  if (code_for_qualifier(m.peek())) {
    type_quals |= code_for_qualifier(m.peek());
    m.skip();
  }
  if (m.peek() != 'F')
    return false;
  m.skip();
  if (!demangle_nested_args(work, m, decl) || m.peek() != '_')
    return false;
  m.skip();
  if (work.ansi() && type_quals) {
    append_blank(decl);
    decl.append(qualifier_string(type_quals));
  }
  return true;
}

}  // namespace

int do_type(work_stuff &work, cursor &m_in, dm_string &result)
{
  depth_guard guard(work);
  if (!guard)
    return 0;
  // A T back-reference reads the rest of the type from the remembered
  // text, which is copied first: the list may grow while we read.
  cursor *m = &m_in;
  cursor held_cursor;
  std::string held;
  size_t pushed = 0;

  dm_string decl(work.lim);
  int kind = tk_none;
  bool success = true;
  for (bool done = false; success && !done;) {
    if (!work.lim->step()) {
      success = false;
      break;
    }
    // A pointer or reference declarator; the outermost one gives the kind.
    auto declarator = [&](const char *text, int k) {
      m->skip();
      if (*text)
        decl.prepend(text);
      if (kind == tk_none)
        kind = k;
    };
    switch (m->peek()) {
    case 'P':
    case 'p':
      declarator(work.java() ? "" : "*", tk_pointer);
      break;
    case 'R':
      declarator("&", tk_reference);
      break;
    case 'O':
      declarator("&&", tk_rvalue_reference);
      break;
    case 'A':
      m->skip();
      wrap_declarator(decl);
      decl.append("[");
      if (m->peek() != '_')
        success = demangle_template_value_parm(work, *m, decl, tk_integral);
      if (m->peek() == '_')
        m->skip();
      decl.append("]");
      break;
    case 'T': {
      m->skip();
      int n;
      if (!get_count(*m, n) || n < 0 || static_cast<size_t>(n) >= work.types.size() ||
          std::find(work.processed_types.begin(), work.processed_types.end(), n) != work.processed_types.end()) {
        success = false;
        break;
      }
      push_processed_type(work, n);
      pushed++;
      const std::string &text = work.types[static_cast<size_t>(n)];
      if (!work.lim->charge(text.size())) {
        success = false;
        break;
      }
      held = text;
      held_cursor = cursor(std::string_view(held));
      m = &held_cursor;
      break;
    }
    case 'F':
      m->skip();
      wrap_declarator(decl);
      if (!demangle_nested_args(work, *m, decl) || (m->peek() != '_' && !m->empty())) {
        success = false;
        break;
      }
      if (m->peek() == '_')
        m->skip();
      break;
    case 'M':
      success = member_pointer(work, *m, decl);
      break;
    case 'G':
      m->skip();
      break;
    case 'C':
    case 'V':
    case 'u':
      if (work.ansi()) {
        if (!decl.empty())
          decl.prepend(" ");
        decl.prepend(qualifier_string(code_for_qualifier(m->peek())));
      }
      m->skip();
      break;
    default:
      done = true;
    }
  }

  if (success) {
    switch (m->peek()) {
    case 'Q':
    case 'K':
      success = demangle_qualified(work, *m, result, false, true);
      break;
    case 'B': {
      m->skip();
      int n;
      if (!get_count(*m, n) || static_cast<size_t>(n) >= work.btypes.size() || !work.btypes[static_cast<size_t>(n)]) {
        success = false;
        break;
      }
      result.append(*work.btypes[static_cast<size_t>(n)]);
      break;
    }
    case 'X':
    case 'Y':
      m->skip();
      success = template_parm_reference(work, *m, result);
      break;
    default: {
      int k = demangle_fund_type(work, *m, result);
      success = k != 0;
      if (kind == tk_none)
        kind = k;
    }
    }
  }

  if (success && !decl.empty()) {
    result.append(" ");
    result.append(decl);
  }
  if (!success)
    result.clear();
  while (pushed--)
    pop_processed_type(work);
  if (!success || work.lim->blown)
    return 0;
  return kind == tk_none ? tk_integral : kind;
}

bool do_arg(work_stuff &work, cursor &m, dm_string &result)
{
  const char *start = m.p;
  if (work.repeat_count > 0) {
    --work.repeat_count;
    if (!work.previous_argument)
      return false;
    result.append(*work.previous_argument);
    return true;
  }
  if (m.peek() == 'n') {
    // The previous argument, count times more.
    m.skip();
    work.repeat_count = consume_count(m);
    if (work.repeat_count <= 0) {
      work.repeat_count = 0;
      return false;
    }
    if (work.repeat_count > 9) {
      if (m.peek() != '_') {
        work.repeat_count = 0;
        return false;
      }
      m.skip();
    }
    return do_arg(work, m, result);
  }
  dm_string type(work.lim);
  if (!do_type(work, m, type))
    return false;
  work.previous_argument = std::string(type.view());
  result.append(type);
  remember_type(work, start, static_cast<size_t>(m.p - start));
  return true;
}

bool demangle_args(work_stuff &work, cursor &m, dm_string &decl)
{
  const bool print = work.params();
  if (print)
    decl.append("(");
  bool need_comma = false;
  while ((!m.empty() && m.peek() != '_' && m.peek() != 'e') || work.repeat_count > 0) {
    if (!work.lim->step())
      return false;
    if (m.peek() == 'N' || m.peek() == 'T') {
      // Remembered types again: N count index, or T index.
      char code = m.peek();
      m.skip();
      int r = 1;
      if (code == 'N' && !get_count(m, r))
        return false;
      int t;
      if ((work.hp() || work.arm() || work.edg()) && work.types.size() >= 10) {
        // With ten or more types the index may have several digits.
        t = consume_count(m);
        if (t <= 0)
          return false;
      } else if (!get_count(m, t)) {
        return false;
      }
      if (work.cfront_like())
        t--;
      if (t < 0 || static_cast<size_t>(t) >= work.types.size())
        return false;
      while (work.repeat_count > 0 || --r >= 0) {
        const std::string &text = work.types[static_cast<size_t>(t)];
        if (!work.lim->charge(text.size() + 1))
          return false;
        std::string tem = text;
        if (need_comma && print)
          decl.append(", ");
        push_processed_type(work, t);
        cursor c(tem);
        dm_string arg(work.lim);
        bool ok = do_arg(work, c, arg);
        pop_processed_type(work);
        if (!ok)
          return false;
        if (print)
          decl.append(arg);
        need_comma = true;
      }
    } else {
      if (need_comma && print)
        decl.append(", ");
      dm_string arg(work.lim);
      if (!do_arg(work, m, arg))
        return false;
      if (print)
        decl.append(arg);
      need_comma = true;
    }
  }
  bool ellipsis = false;
  if (m.peek() == 'e') {
    m.skip();
    ellipsis = true;
    if (print) {
      if (need_comma)
        decl.append(",");
      decl.append("...");
    }
  }
  if (print) {
    if (!need_comma && !ellipsis)
      decl.append("void");
    decl.append(")");
  }
  return !work.lim->blown;
}

bool demangle_nested_args(work_stuff &work, cursor &m, dm_string &decl)
{
  // Types inside a function type are not remembered, and the repeat codes
  // refer to the arguments of this list only.
  ++work.forgetting_types;
  std::optional<std::string> saved_previous = std::move(work.previous_argument);
  int saved_repeats = work.repeat_count;
  work.previous_argument.reset();
  work.repeat_count = 0;
  bool ok = demangle_args(work, m, decl);
  work.previous_argument = std::move(saved_previous);
  work.repeat_count = saved_repeats;
  --work.forgetting_types;
  return ok;
}

bool demangle_qualified(work_stuff &work, cursor &m, dm_string &result, bool isfuncname, bool append)
{
  depth_guard guard(work);
  if (!guard)
    return false;
  int bindex = register_Btype(work);
  // The name of a constructor or destructor repeats the last component.
  isfuncname = isfuncname && ((work.constructor & 1) || (work.destructor & 1));
  dm_string temp(work.lim), last_name(work.lim);

  auto k_name = [&]() {
    int idx = consume_count_with_underscores(m);
    if (idx < 0 || static_cast<size_t>(idx) >= work.ktypes.size())
      return false;
    temp.append(work.ktypes[static_cast<size_t>(idx)]);
    return true;
  };

  int qualifiers = 0;
  if (m.peek() == 'K') {
    m.skip();
    if (!k_name())
      return false;
  } else {
    char c = m.peek(1);
    if (c == '_') {
      m.skip();
      qualifiers = consume_count_with_underscores(m);
      if (qualifiers < 0)
        return false;
    } else if (c >= '1' && c <= '9') {
      qualifiers = c - '0';
      m.skip(m.peek(2) == '_' ? 3 : 2);
    } else {
      return false;
    }
  }

  while (qualifiers-- > 0) {
    if (!work.lim->step())
      return false;
    bool remember_K = true;
    last_name.clear();
    if (m.peek() == '_')
      m.skip();
    if (m.peek() == 't') {
      if (!demangle_template(work, m, temp, &last_name, true, false))
        return false;
    } else if (m.peek() == 'K') {
      m.skip();
      if (!k_name())
        return false;
      remember_K = false;
    } else if (work.edg()) {
      // A component that is itself a mangled name.
      int len = consume_count(m);
      if (len < 0 || static_cast<size_t>(len) > m.left())
        return false;
      std::string_view name(m.p, static_cast<size_t>(len));
      char *r = demangle_nested(name, work.options, work.lim);
      temp.append(r ? std::string_view(r) : name);
      std::free(r);
      m.skip(name.size());
    } else {
      if (!do_type(work, m, last_name))
        return false;
      temp.append(last_name);
    }
    if (remember_K)
      remember_Ktype(work, temp.view());
    if (qualifiers > 0)
      temp.append(work.scope());
  }

  remember_Btype(work, temp.view(), bindex);
  if (isfuncname) {
    temp.append(work.scope());
    if (work.destructor & 1)
      temp.append("~");
    temp.append(last_name);
  }
  if (append) {
    result.append(temp);
  } else {
    if (!result.empty())
      temp.append(work.scope());
    result.prepend(temp);
  }
  return !work.lim->blown;
}

bool demangle_class_name(work_stuff &work, cursor &m, dm_string &decl)
{
  int n = consume_count(m);
  if (n < 0 || static_cast<size_t>(n) > m.left())
    return false;
  return demangle_arm_hp_template(work, m, static_cast<size_t>(n), decl);
}

bool demangle_template(work_stuff &work, cursor &m, dm_string &tname, dm_string *trawname, bool is_type, bool remember)
{
  depth_guard guard(work);
  if (!guard)
    return false;
  m.skip();  // the 't' or 'H'
  bool java_array = false;
  if (is_type) {
    if (m.peek() == 'z') {
      // A template template parameter used as the template.
      m.skip();
      if (m.empty())
        return false;
      m.skip();
      dm_string parm(work.lim);
      if (!template_parm_reference(work, m, parm))
        return false;
      tname.append(parm);
      if (trawname)
        trawname->append(parm);
    } else {
      int r = consume_count(m);
      if (r <= 0 || static_cast<size_t>(r) > m.left())
        return false;
      std::string_view name(m.p, static_cast<size_t>(r));
      java_array = work.java() && m.starts("JArray1Z");
      if (!java_array)
        tname.append(name);
      if (trawname)
        trawname->append(name);
      m.skip(name.size());
    }
  }
  if (!java_array)
    tname.append("<");

  int r;
  if (!get_count(m, r))
    return false;
  // Every argument takes at least one character.
  if (static_cast<size_t>(r) > m.left())
    return false;
  if (!is_type) {
    if (!work.lim->charge(static_cast<size_t>(r) + 1))
      return false;
    work.has_template_args = true;
    work.template_args.assign(static_cast<size_t>(r), std::nullopt);
  }

  for (int i = 0; i < r; i++) {
    if (!work.lim->step())
      return false;
    if (i)
      tname.append(", ");
    if (m.peek() == 'Z') {
      // A type argument.
      m.skip();
      dm_string temp(work.lim);
      if (!do_type(work, m, temp))
        return false;
      tname.append(temp);
      if (!is_type)
        work.template_args[static_cast<size_t>(i)] = std::string(temp.view());
    } else if (m.peek() == 'z') {
      // A template template argument: its parameters, then its name.
      m.skip();
      if (!demangle_template_template_parm(work, m, tname))
        return false;
      int r2 = consume_count(m);
      if (r2 <= 0 || static_cast<size_t>(r2) > m.left())
        return false;
      std::string_view name(m.p, static_cast<size_t>(r2));
      tname.append(" ");
      tname.append(name);
      if (!is_type)
        work.template_args[static_cast<size_t>(i)] = std::string(name);
      m.skip(name.size());
    } else {
      // A value argument: its type, then the value.
      dm_string temp(work.lim);
      int kind = do_type(work, m, temp);
      if (!kind)
        return false;
      if (is_type) {
        if (!demangle_template_value_parm(work, m, tname, kind))
          return false;
      } else {
        dm_string param(work.lim);
        if (!demangle_template_value_parm(work, m, param, kind))
          return false;
        work.template_args[static_cast<size_t>(i)] = std::string(param.view());
        tname.append(param);
      }
    }
  }

  if (java_array) {
    tname.append("[]");
  } else {
    if (tname.back() == '>')
      tname.append(" ");
    tname.append(">");
  }
  if (is_type && remember) {
    int bindex = register_Btype(work);
    remember_Btype(work, tname.view(), bindex);
  }
  return !work.lim->blown;
}

bool demangle_template_template_parm(work_stuff &work, cursor &m, dm_string &tname)
{
  depth_guard guard(work);
  if (!guard)
    return false;
  tname.append("template <");
  int r;
  if (get_count(m, r)) {
    for (int i = 0; i < r; i++) {
      if (!work.lim->step())
        return false;
      if (i)
        tname.append(", ");
      if (m.peek() == 'Z') {
        m.skip();
        tname.append("class");
      } else if (m.peek() == 'z') {
        m.skip();
        if (!demangle_template_template_parm(work, m, tname))
          return false;
      } else {
        dm_string temp(work.lim);
        if (!do_type(work, m, temp))
          return false;
        tname.append(temp);
      }
    }
  }
  if (tname.back() == '>')
    tname.append(" ");
  tname.append("> class");
  return true;
}

namespace {

// An integral value: an expression, a qualified name, or a number with an
// optional minus sign ("m" or "_m").
bool demangle_integral_value(work_stuff &work, cursor &m, dm_string &s)
{
  if (m.peek() == 'E')
    return demangle_expression(work, m, s, tk_integral);
  if (m.peek() == 'Q' || m.peek() == 'K')
    return demangle_qualified(work, m, s, false, true);
  bool negative = false;
  if (m.peek() == '_' && m.peek(1) == 'm') {
    negative = true;
    m.skip(2);
  } else if (m.peek() == 'm') {
    negative = true;
    m.skip();
  }
  int value;
  if (m.peek() == '_') {
    value = consume_count_with_underscores(m);
    if (value < 0)
      return false;
  } else {
    value = consume_count(m);
    if (value < 0)
      return false;
    // A number of several digits may be closed by an underscore.
    if (value > 9 && m.peek() == '_')
      m.skip();
  }
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%s%d", negative ? "-" : "", value);
  s.append(std::string_view(buf, static_cast<size_t>(n)));
  return true;
}

}  // namespace

bool demangle_template_value_parm(work_stuff &work, cursor &m, dm_string &s, int kind)
{
  if (m.peek() == 'Y') {
    m.skip();
    return template_parm_reference(work, m, s);
  }
  switch (kind) {
  case tk_integral:
    return demangle_integral_value(work, m, s);
  case tk_char: {
    if (m.peek() == 'm') {
      s.append("-");
      m.skip();
    }
    int val = consume_count(m);
    if (val <= 0 || val > 255)
      return false;
    char c = static_cast<char>(val);
    s.append("'");
    s.append(std::string_view(&c, 1));
    s.append("'");
    return true;
  }
  case tk_bool: {
    int val = consume_count(m);
    if (val == 0)
      s.append("false");
    else if (val == 1)
      s.append("true");
    else
      return false;
    return true;
  }
  case tk_real: {
    if (m.peek() == 'E')
      return demangle_expression(work, m, s, tk_real);
    auto digits = [&]() { append_digits(m, s); };
    if (m.peek() == 'm') {
      s.append("-");
      m.skip();
    }
    digits();
    if (m.peek() == '.') {
      s.append(".");
      m.skip();
      digits();
    }
    if (m.peek() == 'e') {
      s.append("e");
      m.skip();
      digits();
    }
    return true;
  }
  case tk_pointer:
  case tk_reference:
  case tk_rvalue_reference: {
    if (m.peek() == 'Q')
      return demangle_qualified(work, m, s, false, true);
    // The address of a symbol, whose name is mangled on its own.
    int len = consume_count(m);
    if (len < 0 || static_cast<size_t>(len) > m.left())
      return false;
    if (len == 0) {
      s.append("0");
      return true;
    }
    std::string_view name(m.p, static_cast<size_t>(len));
    char *r = demangle_nested(name, work.options, work.lim);
    if (kind == tk_pointer)
      s.append("&");
    s.append(r ? std::string_view(r) : name);
    std::free(r);
    m.skip(name.size());
    return true;
  }
  default:
    return false;
  }
}

bool demangle_expression(work_stuff &work, cursor &m, dm_string &s, int kind)
{
  depth_guard guard(work);
  if (!guard)
    return false;
  s.append("(");
  m.skip();  // the 'E'
  bool need_operator = false;
  bool success = true;
  while (success && !m.empty() && m.peek() != 'W') {
    if (!work.lim->step())
      return false;
    if (need_operator) {
      const optable_row *op = nullptr;
      for (size_t i = 0; i < optable_size && !op; i++)
        if (m.starts(optable[i].in))
          op = &optable[i];
      if (!op)
        return false;
      s.append(" ");
      s.append(op->out);
      s.append(" ");
      m.skip(std::strlen(op->in));
    }
    need_operator = true;
    success = demangle_template_value_parm(work, m, s, kind);
  }
  if (m.peek() != 'W')
    return false;
  s.append(")");
  m.skip();
  return success;
}

bool snarf_numeric_literal(cursor &m, dm_string &arg)
{
  if (m.peek() == '-') {
    arg.append("-");
    m.skip();
  } else if (m.peek() == '+') {
    m.skip();
  }
  return append_digits(m, arg);
}

namespace {

// HP integral template value: S or U (unsigned), then N digits
// (negative), P digits, or M (the most negative int).
bool hp_template_const_value(cursor &m, dm_string &result)
{
  bool is_unsigned = m.peek() == 'U';
  m.skip();
  switch (m.peek()) {
  case 'N':
    result.append("-");
    [[fallthrough]];
  case 'P':
    m.skip();
    if (!append_digits(m, result))
      return false;
    break;
  case 'M':
    result.append("-2147483648");
    m.skip();
    break;
  default:
    return false;
  }
  if (is_unsigned)
    result.append("U");
  return true;
}

// HP named constant: "A" count name, the address of a symbol.
bool hp_template_literal(work_stuff &work, cursor &m, dm_string &result)
{
  m.skip();
  int len = consume_count(m);
  if (len <= 0 || static_cast<size_t>(len) > m.left())
    return false;
  std::string_view name(m.p, static_cast<size_t>(len));
  result.append("&");
  char *r = demangle_nested(name, work.options, work.lim);
  result.append(r ? std::string_view(r) : name);
  std::free(r);
  m.skip(name.size());
  return true;
}

// Finds the cfront template marker in the n characters of a class name:
// "__pt__" (ARM, HP) or "__tm__", "__ps__", "__pt__", "__S" (auto, EDG),
// followed by a count that covers exactly "_" and the arguments up to the
// end of the name.
bool arm_pt(const work_stuff &work, std::string_view name, size_t &anchor, size_t &args)
{
  auto check = [&](size_t pos, size_t marker_len) {
    cursor c(name.substr(pos + marker_len));
    int len = consume_count(c);
    if (len < 0 || static_cast<size_t>(len) != c.left() || c.peek() != '_')
      return false;
    anchor = pos;
    args = name.size() - c.left() + 1;
    return true;
  };
  constexpr size_t npos = std::string_view::npos;
  if (work.arm() || work.hp()) {
    size_t pos = name.find("__pt__");
    if (pos != npos && check(pos, 6))
      return true;
  }
  if (work.auto_style() || work.edg()) {
    for (std::string_view marker : {"__tm__", "__ps__", "__pt__"}) {
      size_t pos = name.find(marker);
      if (pos != npos)
        return check(pos, 6);
    }
    size_t pos = name.find("__S");
    if (pos != npos)
      return check(pos, 3);
  }
  return false;
}

}  // namespace

bool demangle_arm_hp_template(work_stuff &work, cursor &m, size_t n, dm_string &decl)
{
  n = std::min(n, m.left());
  std::string_view name(m.p, n);

  if (work.hp() && m.peek(n) == 'X') {
    // Name "X" arguments, up to "_" or the end.
    decl.append(name);
    m.skip(n + 1);
    if (work.template_start == -1)
      work.template_start = static_cast<int>(decl.size());
    params_on printing(work);
    decl.append("<");
    bool first = true;
    while (!m.empty() && m.peek() != '_') {
      if (!work.lim->step())
        return false;
      dm_string arg(work.lim);
      bool ok;
      switch (m.peek()) {
      case 'T':
        m.skip();
        ok = do_type(work, m, arg) != 0;
        break;
      case 'U':
      case 'S':
        ok = hp_template_const_value(m, arg);
        break;
      case 'A':
        ok = hp_template_literal(work, m, arg);
        break;
      default:
        ok = false;
      }
      if (!ok)
        return false;
      if (!first)
        decl.append(",");
      decl.append(arg);
      first = false;
    }
    decl.append(">");
    if (m.peek() == '_')
      m.skip();
    return true;
  }

  size_t anchor, args;
  if (arm_pt(work, name, anchor, args)) {
    decl.append(name.substr(0, anchor));
    if (work.template_start == -1)
      work.template_start = static_cast<int>(decl.size());
    params_on printing(work);
    decl.append("<");
    cursor a(name.substr(args));
    bool first = true;
    while (!a.empty()) {
      if (!work.lim->step())
        return false;
      dm_string arg(work.lim);
      if (a.peek() == 'X') {
        // A typed constant: X type L literal.
        a.skip();
        dm_string type(work.lim);
        if (!do_type(work, a, type))
          return false;
        arg.append("(");
        arg.append(type);
        arg.append(")");
        if (a.peek() != 'L')
          return false;
        a.skip();
        if (!snarf_numeric_literal(a, arg))
          return false;
      } else if (a.peek() == 'L') {
        a.skip();
        if (!snarf_numeric_literal(a, arg))
          return false;
      } else if (!do_type(work, a, arg)) {
        return false;
      }
      if (!first)
        decl.append(",");
      decl.append(arg);
      first = false;
    }
    decl.append(">");
  } else if (n > 10 && name.starts_with("_GLOBAL_") && name[9] == 'N' && name[8] == name[10] &&
             is_cplus_marker(name[8])) {
    decl.append("{anonymous}");
  } else {
    if (work.template_start == -1)
      work.template_start = 0;
    decl.append(name);
  }
  m.skip(n);
  return !work.lim->blown;
}

}  // namespace cuvo_legacy
