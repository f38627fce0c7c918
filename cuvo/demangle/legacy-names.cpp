// Names and signatures of the older C++ encodings.
//
// A function is its name, "__", then a signature: the class ("3Bar", a
// qualified "Q23Foo3Bar", a template "t3Foo1Zi"), qualifiers of the member
// function (C, V, u), S for a static member, then the argument types (for
// the cfront variants after an explicit F).  So foo__3Bari is
// Bar::foo(int) and f__Fie is f(int,...).  A constructor has an empty name
// (__3Bar), a destructor is "_" marker "_" and the class (_$_3Bar).
// Operators are spelled in the name ("__pl", "op$plus", "type$i" for a
// conversion).  A few symbols are special: virtual tables (__vt_3Bar),
// static data members (_3Bar$x), thunks (__thunk_8_...), type_info
// objects (__ti3Bar), and the "_GLOBAL_$I$" constructors of a file.
//
// Because "__" may also occur inside names and types, the split between
// the function name and its signature is searched: each "__" in turn, the
// first whose signature reads through wins (the state is restored between
// tries).
#include "legacy-internal.h"

#include <cstdio>
#include <cstdlib>

namespace cuvo_legacy {

namespace {

// A qualified (Q, K) or template (t) class name, as special symbols name
// their class.
bool demangle_scope_class(work_stuff &work, cursor &m, dm_string &decl)
{
  if (m.peek() == 't')
    return demangle_template(work, m, decl, nullptr, true, true);
  return demangle_qualified(work, m, decl, false, true);
}

// The special symbols that only the older ZUN encoding makes.
bool zun_virtual_table(work_stuff &work, cursor &m, dm_string &decl)
{
  m.skip(m.peek(2) == 'v' ? 5 : 4);
  while (!m.empty()) {
    if (!work.lim->step())
      return false;
    switch (m.peek()) {
    case 'Q':
    case 'K':
    case 't':
      if (!demangle_scope_class(work, m, decl))
        return false;
      break;
    default: {
      size_t n;
      if (is_digit(m.peek())) {
        int count = consume_count(m);
        if (count < 0)
          return false;
        // A count longer than the rest (as after a ".<digits>" suffix of
        // a local static) ends the list.
        if (static_cast<size_t>(count) > m.left()) {
          decl.append(" virtual table");
          return true;
        }
        n = static_cast<size_t>(count);
      } else {
        n = find_cplus_marker(m.rest());
        if (n == std::string_view::npos)
          n = m.left();
      }
      decl.append(std::string_view(m.p, n));
      m.skip(n);
      break;
    }
    }
    if (m.empty())
      break;
    if (!is_cplus_marker(m.peek()))
      return false;
    decl.append(work.scope());
    m.skip();
  }
  decl.append(" virtual table");
  return true;
}

// "_GLOBAL_" marker 'N' marker: a name in an anonymous namespace.
bool is_anonymous_namespace(std::string_view s)
{
  return s.size() > 10 && s.starts_with("_GLOBAL_") && s[9] == 'N' && s[8] == s[10] && is_cplus_marker(s[8]);
}

}  // namespace

bool zun_special(work_stuff &work, cursor &m, dm_string &decl)
{
  if (m.peek() == '_' && is_cplus_marker(m.peek(1)) && m.peek(2) == '_') {
    work.destructor += 1;
    m.skip(3);
    return true;
  }
  if (m.starts("__vt_") || (m.starts("_vt") && is_cplus_marker(m.peek(3))))
    return zun_virtual_table(work, m, decl);

  if (m.peek() == '_' && m.peek(1) != 0 &&
      std::string_view("0123456789Qt").find(m.peek(1)) != std::string_view::npos &&
      find_cplus_marker(m.rest()) != std::string_view::npos) {
    // A static data member: the class, which must end exactly at the
    // first marker, then the member's name as it stands.
    const char *marker = m.p + find_cplus_marker(m.rest());
    m.skip();
    switch (m.peek()) {
    case 'Q':
    case 'K':
    case 't':
      if (!demangle_scope_class(work, m, decl))
        return false;
      break;
    default: {
      int n = consume_count(m);
      if (n < 0 || static_cast<size_t>(n) > m.left())
        return false;
      std::string_view name(m.p, static_cast<size_t>(n));
      m.skip(name.size());
      if (is_anonymous_namespace(name)) {
        decl.append("{anonymous}");
        size_t next = find_cplus_marker(m.rest());
        marker = next == std::string_view::npos ? nullptr : m.p + next;
      } else {
        decl.append(name);
      }
    }
    }
    if (m.p != marker)
      return false;
    m.skip();
    decl.append(work.scope());
    decl.append(m.rest());
    m.skip_all();
    return true;
  }

  if (m.starts("__thunk_")) {
    m.skip(8);
    int delta = consume_count(m);
    if (delta < 0 || m.peek() != '_')
      return false;
    m.skip();
    char *method = internal_cplus_demangle(work, m);
    if (!method)
      return false;
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "virtual function thunk (delta:%d) for ", -delta);
    decl.append(std::string_view(buf, static_cast<size_t>(n)));
    decl.append(method);
    std::free(method);
    m.skip_all();
    return true;
  }

  if (m.starts("__t") && (m.peek(3) == 'i' || m.peek(3) == 'f')) {
    const char *what = m.peek(3) == 'i' ? " type_info node" : " type_info function";
    m.skip(4);
    bool ok;
    switch (m.peek()) {
    case 'Q':
    case 'K':
      ok = demangle_qualified(work, m, decl, false, true);
      break;
    case 't':
      ok = demangle_template(work, m, decl, nullptr, true, true);
      break;
    default: {
      dm_string type(work.lim);
      ok = do_type(work, m, type) != 0;
      decl.append(type);
    }
    }
    if (!ok || !m.empty())
      return false;
    decl.append(what);
    return true;
  }
  return false;
}

namespace {

// The cfront virtual table: "__vtbl__" and class names, "__" between them.
bool arm_special(cursor &m, dm_string &decl)
{
  if (!m.starts("__vtbl__"))
    return false;
  // Check the whole list before printing any of it.
  cursor c = m;
  c.skip(8);
  while (!c.empty()) {
    int n = consume_count(c);
    if (n < 0 || static_cast<size_t>(n) > c.left())
      return false;
    c.skip(static_cast<size_t>(n));
    if (c.empty())
      break;
    if (!c.starts("__"))
      return false;
    c.skip(2);
  }
  m.skip(8);
  bool first = true;
  while (!m.empty()) {
    int n = consume_count(m);
    if (!first)
      decl.append("::");
    decl.append(std::string_view(m.p, static_cast<size_t>(n)));
    m.skip(static_cast<size_t>(n));
    if (m.starts("__"))
      m.skip(2);
    first = false;
  }
  decl.append(" virtual table");
  return true;
}

}  // namespace

bool demangle_prefix(work_stuff &work, cursor &m, dm_string &decl)
{
  bool success = true;
  std::string_view s = m.rest();
  if (s.size() > 6 && (s.starts_with("_imp__") || s.starts_with("__imp_"))) {
    m.skip(6);
    work.imported = 1;
  } else if (s.size() >= 11 && s.starts_with("_GLOBAL_")) {
    if (is_cplus_marker(s[8]) && s[10] == s[8] && (s[9] == 'D' || s[9] == 'I')) {
      m.skip(11);
      (s[9] == 'D' ? work.destructor : work.constructor) = 2;
      cursor after = m;
      if (zun_special(work, m, decl))
        return true;
      // What follows the prefix is then read as an ordinary name, or
      // shown as it stands.
      m = after;
      decl.clear();
    }
  } else if ((work.arm() || work.hp() || work.edg()) && s.starts_with("__std__")) {
    m.skip(7);
    work.destructor = 2;
  } else if ((work.arm() || work.hp() || work.edg()) && s.starts_with("__sti__")) {
    m.skip(7);
    work.constructor = 2;
  }

  // The split point: the first "__", or the last two of a longer run.
  s = m.rest();
  size_t pos = s.find("__");
  if (pos != std::string_view::npos) {
    size_t run = 2;
    while (pos + run < s.size() && s[pos + run] == '_')
      run++;
    pos += run - 2;
  }
  auto at = [&](size_t i) { return i < s.size() ? s[i] : '\0'; };

  if (pos == std::string_view::npos) {
    success = false;
  } else if (work.static_member) {
    success = false;
  } else if (pos == 0 && (is_digit(at(2)) || at(2) == 'Q' || at(2) == 't' || at(2) == 'K' || at(2) == 'H')) {
    if ((work.lucid() || work.arm() || work.hp()) && is_digit(at(2))) {
      // A cfront local name: "__" nesting level, then the name.
      m.skip(2);
      consume_count(m);
      decl.append(m.rest());
      m.skip_all();
    } else {
      // A constructor: "__" and the class.  The cfront variants spell
      // nested names this way, so they take no constructor from it.
      if (!work.cfront_like())
        work.constructor += 1;
      m.skip(2);
    }
  } else if ((work.arm() && s.substr(pos + 2).starts_with("pt")) ||
             (work.edg() && (s.substr(pos + 2).starts_with("tm") || s.substr(pos + 2).starts_with("ps") ||
                             s.substr(pos + 2).starts_with("pt")))) {
    // A cfront template name: the whole name.
    success = demangle_arm_hp_template(work, m, m.left(), decl);
  } else if (pos == 0 && !is_digit(at(2)) && at(2) != 't') {
    if (!work.cfront_like() || !arm_special(m, decl)) {
      // A name that begins with "__" (an operator, say): the split is the
      // next "__" after the leading underscores.
      size_t i = 0;
      while (i < s.size() && s[i] == '_')
        i++;
      size_t q = s.find("__", i);
      if (q == std::string_view::npos || q + 2 == s.size())
        success = false;
      else
        return iterate_demangle_function(work, m, decl, m.p + q);
    }
  } else if (pos + 2 < s.size()) {
    return iterate_demangle_function(work, m, decl, m.p + pos);
  } else {
    success = false;
  }

  if (!success && (work.constructor == 2 || work.destructor == 2)) {
    decl.append(m.rest());
    m.skip_all();
    success = true;
  }
  return success;
}

bool iterate_demangle_function(work_stuff &work, cursor &m, dm_string &decl, const char *scan)
{
  if (scan + 2 >= m.end)
    return false;
  auto next_split = [&](const char *from) -> const char * {
    std::string_view rest(from, static_cast<size_t>(m.end - from));
    size_t q = rest.find("__");
    return q == std::string_view::npos ? nullptr : from + q;
  };
  if (work.cfront_like() || !next_split(scan + 2))
    return demangle_function_name(work, m, decl, scan);

  const cursor init = m;
  const std::string decl_init(decl.view());
  work_stuff work_init(work.options, work.lim);
  work_stuff_copy_to_from(work_init, work);

  bool success = false;
  while (scan + 2 < m.end) {
    if (demangle_function_name(work, m, decl, scan)) {
      success = demangle_signature(work, m, decl);
      if (success)
        break;
    }
    if (work.lim->blown)
      return false;
    m = init;
    decl.assign(decl_init);
    work_stuff_copy_to_from(work, work_init);

    const char *q = next_split(scan + 2);
    if (!q)
      break;
    while (q + 2 < m.end && q[2] == '_')
      q++;
    scan = q;
  }
  return success;
}

bool demangle_function_name(work_stuff &work, cursor &m, dm_string &decl, const char *scan)
{
  decl.append(std::string_view(m.p, static_cast<size_t>(scan - m.p)));
  m.p = scan + 2;

  if (work.hp() && m.peek() == 'X' && !demangle_arm_hp_template(work, m, 0, decl))
    return false;

  if (work.cfront_like()) {
    // A cfront constructor or destructor is completed by the class name.
    if (decl.view() == "__ct") {
      work.constructor += 1;
      decl.clear();
      return true;
    }
    if (decl.view() == "__dt") {
      work.destructor += 1;
      decl.clear();
      return true;
    }
  }

  const std::string d(decl.view());
  auto set_operator = [&](const optable_row *row, std::string_view suffix) {
    if (!row)
      return;
    decl.assign("operator");
    decl.append(row->out);
    decl.append(suffix);
  };
  auto set_conversion = [&](std::string_view type_code) {
    dm_string type(work.lim);
    cursor t(type_code);
    if (do_type(work, t, type)) {
      decl.assign("operator ");
      decl.append(type);
    }
  };

  if (d.size() >= 3 && d[0] == 'o' && d[1] == 'p' && is_cplus_marker(d[2])) {
    if (d.size() >= 10 && d.compare(3, 7, "assign_") == 0)
      set_operator(find_operator_code(std::string_view(d).substr(10)), "=");
    else
      set_operator(find_operator_code(std::string_view(d).substr(3)), "");
  } else if (d.size() >= 5 && d.starts_with("type") && is_cplus_marker(d[4])) {
    set_conversion(std::string_view(d).substr(5));
  } else if (d.starts_with("__op")) {
    set_conversion(std::string_view(d).substr(4));
  } else if (d.size() >= 4 && d.starts_with("__") && is_lower(d[2]) && is_lower(d[3])) {
    if (d.size() == 4)
      set_operator(find_operator_code(std::string_view(d).substr(2, 2)), "");
    else if (d.size() == 5 && d[2] == 'a')
      set_operator(find_operator_code(std::string_view(d).substr(2, 3)), "");
  }
  return decl.view() != ".";
}

namespace {

// A class name in a signature: "3Bar" (or a cfront template name).  A
// pending constructor or destructor takes the name (without template
// arguments) as its own.
bool demangle_class(work_stuff &work, cursor &m, dm_string &decl)
{
  int btype = register_Btype(work);
  dm_string class_name(work.lim);
  if (!demangle_class_name(work, m, class_name))
    return false;
  std::string_view full = class_name.view();
  if ((work.constructor & 1) || (work.destructor & 1)) {
    std::string_view own = full;
    if (work.template_start > 0 && static_cast<size_t>(work.template_start) <= full.size())
      own = full.substr(0, static_cast<size_t>(work.template_start));
    decl.prepend(own);
    if (work.destructor & 1) {
      decl.prepend("~");
      work.destructor -= 1;
    } else {
      work.constructor -= 1;
    }
  }
  remember_Ktype(work, full);
  remember_Btype(work, full, btype);
  decl.prepend(work.scope());
  decl.prepend(full);
  return true;
}

}  // namespace

bool demangle_signature(work_stuff &work, cursor &m, dm_string &decl)
{
  bool success = true;
  bool func_done = false;
  bool expect_func = false;
  bool expect_return_type = false;
  const char *oldmangled = nullptr;

  while (success && !m.empty()) {
    if (!work.lim->step())
      return false;
    switch (m.peek()) {
    case 'Q':
      oldmangled = m.p;
      success = demangle_qualified(work, m, decl, true, false);
      if (success)
        remember_type(work, oldmangled, static_cast<size_t>(m.p - oldmangled));
      if (work.zun_like())
        expect_func = true;
      oldmangled = nullptr;
      break;

    case 'K':
      success = demangle_qualified(work, m, decl, true, false);
      if (work.zun_like())
        expect_func = true;
      oldmangled = nullptr;
      break;

    case 'S':
      if (!oldmangled)
        oldmangled = m.p;
      m.skip();
      work.static_member = 1;
      break;

    case 'C':
    case 'V':
    case 'u':
      work.type_qualifiers |= code_for_qualifier(m.peek());
      if (!oldmangled)
        oldmangled = m.p;
      m.skip();
      break;

    case 'L':
      // A local class: "L" count "_".
      if (work.hp()) {
        size_t u = m.rest().find('_');
        if (u == std::string_view::npos)
          success = false;
        else
          m.skip(u + 1);
      } else {
        success = false;
      }
      break;

    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      if (!oldmangled)
        oldmangled = m.p;
      work.template_start = -1;
      success = demangle_class(work, m, decl);
      if (success)
        remember_type(work, oldmangled, static_cast<size_t>(m.p - oldmangled));
      // The cfront variants mark the arguments with an F.
      if ((work.zun_like() || work.edg()) && m.peek() != 'F')
        expect_func = true;
      oldmangled = nullptr;
      break;

    case 'B': {
      dm_string s(work.lim);
      success = do_type(work, m, s) != 0;
      if (success) {
        s.append(work.scope());
        decl.prepend(s);
      }
      oldmangled = nullptr;
      expect_func = true;
      break;
    }

    case 'F':
      oldmangled = nullptr;
      func_done = true;
      m.skip();
      // The cfront variants do not count the class among the types that
      // the arguments can refer back to.
      if (work.cfront_like())
        forget_types(work);
      success = demangle_args(work, m, decl);
      if (success && (work.auto_style() || work.edg()) && m.peek() == '_') {
        // A return type, which is not shown.
        m.skip();
        dm_string type(work.lim);
        success = do_type(work, m, type) != 0;
      }
      break;

    case 't': {
      dm_string tname(work.lim), trawname(work.lim);
      if (!oldmangled)
        oldmangled = m.p;
      success = demangle_template(work, m, tname, &trawname, true, true);
      if (!success)
        break;
      remember_type(work, oldmangled, static_cast<size_t>(m.p - oldmangled));
      tname.append(work.scope());
      decl.prepend(tname);
      if (work.destructor & 1) {
        decl.append("~");
        decl.append(trawname);
        work.destructor -= 1;
      } else if (work.constructor & 1) {
        decl.append(trawname);
        work.constructor -= 1;
      }
      oldmangled = nullptr;
      expect_func = true;
      break;
    }

    case '_':
      if (work.zun_like() && expect_return_type) {
        m.skip();
        dm_string return_type(work.lim);
        success = do_type(work, m, return_type) != 0;
        if (!return_type.empty())
          return_type.append(" ");
        decl.prepend(return_type);
      } else if (work.hp()) {
        // "_" digits: an alternate entry point.
        m.skip();
        while (is_digit(m.peek()))
          m.skip();
      } else {
        success = false;
      }
      break;

    case 'H':
      if (work.zun_like()) {
        // A template function: its arguments, then "_", then the
        // function's arguments and (unless it is a constructor) "_" and
        // its return type.
        success = demangle_template(work, m, decl, nullptr, false, false);
        if (!(work.constructor & 1))
          expect_return_type = true;
        if (success) {
          if (m.empty())
            success = false;
          else
            m.skip();
        }
        break;
      }
      [[fallthrough]];

    default:
      if (work.zun_like()) {
        // The first argument type.
        func_done = true;
        success = demangle_args(work, m, decl);
      } else {
        success = false;
      }
      break;
    }

    if (success && expect_func) {
      func_done = true;
      if (work.lucid() || work.arm() || work.edg())
        forget_types(work);
      success = demangle_args(work, m, decl);
      expect_func = false;
    }
  }

  // bar__3foo is foo::bar(void) in the older ZUN encoding; for the cfront
  // variants it is the static data member foo::bar.
  if (success && !func_done && work.zun_like())
    success = demangle_args(work, m, decl);

  if (success && work.params()) {
    if (work.static_member)
      decl.append(" static");
    if (work.type_qualifiers) {
      if (!decl.empty())
        decl.append(" ");
      decl.append(qualifier_string(work.type_qualifiers));
    }
  }
  return success;
}

char *internal_cplus_demangle(work_stuff &work, cursor name)
{
  depth_guard guard(work);
  if (!guard)
    return nullptr;
  const int s1 = work.constructor, s2 = work.destructor, s3 = work.static_member, s4 = work.type_qualifiers;
  work.constructor = work.destructor = 0;
  work.type_qualifiers = 0;
  work.imported = 0;

  char *demangled = nullptr;
  if (!name.empty()) {
    dm_string decl(work.lim);
    cursor m = name;
    bool success = false;
    if (work.zun_like()) {
      success = zun_special(work, m, decl);
      if (!success) {
        delete_non_B_K_work_stuff(work);
        squangle_mop_up(work);
        decl.clear();
      }
    }
    if (!success)
      success = demangle_prefix(work, m, decl);
    if (success && !m.empty())
      success = demangle_signature(work, m, decl);

    if (work.constructor == 2) {
      decl.prepend("global constructors keyed to ");
      work.constructor = 0;
    } else if (work.destructor == 2) {
      decl.prepend("global destructors keyed to ");
      work.destructor = 0;
    } else if (work.imported == 1) {
      decl.prepend("import stub for ");
      work.imported = 0;
    }
    delete_non_B_K_work_stuff(work);
    if (success && !work.lim->blown)
      demangled = decl.release();
  }

  work.constructor = s1;
  work.destructor = s2;
  work.static_member = s3;
  work.type_qualifiers = s4;
  return demangled;
}

}  // namespace cuvo_legacy
