// Spec conditionals, %{...}: switch substitution ("%{D*&U*&A*}"), bodies
// expanded when a disjunction of atoms holds ("%{E|M|MM:...}"), n-way
// choices ("%{static:a;shared:b;:c}"), the liveness of a switch for a test
// (a later -fno-x kills -fx, only the last -O counts), and the validation
// pass that marks every switch some spec names.
//
//   conditional := atom sep { atom sep } (the last sep is '}')
//   atom        := [!] ( %:function(args) | [.|,] name [*] )
//   sep         := '&' | '|' | ':' body (';' | '}') | '}'
#include <velk/driver.h>

#include <diag/diagnostic-core.h>
#include <trove/safe-ctype.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

void skip_white(const char *&p)
{
  while (*p == ' ' || *p == '\t')
    p++;
}

bool is_atom_char(char c)
{
  return ISIDNUM(c) || c == '-' || c == '+' || c == '=' || c == '.' || c == ',';
}

bool input_suffix_matches(const char *atom, const char *end_atom)
{
  size_t len = size_t(end_atom - atom);
  return input_suffix && strncmp(input_suffix, atom, len) == 0 && input_suffix[len] == '\0';
}

bool input_spec_matches(const char *atom, const char *end_atom)
{
  size_t len = size_t(end_atom - atom);
  const char *s = input_file_compiler ? input_file_compiler->suffix : nullptr;
  return s && s[0] != '\0' && strncmp(s + 1, atom, len) == 0 && s[len + 1] == '\0';
}

bool switch_matches(const char *atom, const char *end_atom, bool starred)
{
  size_t len = size_t(end_atom - atom);
  int plen = starred ? int(len) : -1;
  for (int i = 0; i < n_switches; i++) {
    const switch_entry &sw = switches[i];
    if (strncmp(sw.text, atom, len) == 0 && (starred || sw.text[len] == '\0') && check_live_switch(i, plen))
      return true;
    // -D and -U with the macro name as a separate argument.
    if (sw.args && (sw.text[0] == 'D' || sw.text[0] == 'U') && sw.text[0] == atom[0] &&
        strncmp(sw.args[0], atom + 1, len - 1) == 0 &&
        (starred || (sw.text[1] == '\0' && sw.args[0][len - 1] == '\0')) && check_live_switch(i, starred ? 1 : -1))
      return true;
  }
  return false;
}

void mark_matching_switches(const char *atom, const char *end_atom, bool starred)
{
  size_t len = size_t(end_atom - atom);
  int plen = starred ? int(len) : -1;
  for (int i = 0; i < n_switches; i++)
    if (strncmp(switches[i].text, atom, len) == 0 && (starred || switches[i].text[len] == '\0') &&
        check_live_switch(i, plen))
      switches[i].ordered = true;
}

void process_marked_switches()
{
  for (int i = 0; i < n_switches; i++)
    if (switches[i].ordered) {
      switches[i].ordered = false;
      give_switch(i, 0);
    }
}

// The body after ':' up to its ';' or '}'; expanded when matched.  Returns
// the position of that ';' or '}', or null when the expansion failed.
const char *process_brace_body(const char *p, const char *atom, const char *end_atom, bool starred, bool matched)
{
  const char *body = p;
  bool have_subst = false;
  for (unsigned level = 1;; p++) {
    if (*p == '{') {
      level++;
    } else if (*p == '}') {
      if (--level == 0)
        break;
    } else if (*p == ';' && level == 1) {
      break;
    } else if (*p == '%' && p[1] == '*' && level == 1) {
      have_subst = true;
    } else if (*p == '\0') {
      fatal_error(input_location, "braced spec body %qs is invalid", body);
    }
  }
  const char *end_body = p;
  while (end_body > body && (end_body[-1] == ' ' || end_body[-1] == '\t'))
    end_body--;
  if (have_subst && !starred)
    fatal_error(input_location, "braced spec body %qs is invalid", body);
  if (!matched)
    return p;

  std::string text(body, end_body);
  if (!have_subst)
    return do_spec_1(text.c_str(), 0, nullptr) < 0 ? nullptr : p;

  size_t len = size_t(end_atom - atom);
  for (int i = 0; i < n_switches; i++)
    if (strncmp(switches[i].text, atom, len) == 0 && check_live_switch(i, int(len))) {
      if (do_spec_1(text.c_str(), 0, switches[i].text + len) < 0)
        return nullptr;
      give_switch(i, 1);
      suffix_subst = nullptr;
    }
  return p;
}

[[noreturn]] void invalid(const char *orig, const char *p)
{
  fatal_error(input_location, "braced spec %qs is invalid at %qc", orig, *p);
}

}  // namespace

const char *handle_braces(const char *p)
{
  const char *orig = p;
  const char *d_atom = nullptr;
  const char *d_end_atom = nullptr;
  std::string esc_buf;
  std::string d_esc_buf;
  bool a_must_be_last = false;
  bool ordered_set = false;
  bool disjunct_set = false;
  bool disj_matched = false;
  bool disj_starred = true;
  bool n_way_choice = false;
  bool n_way_matched = false;

  do {
    if (a_must_be_last)
      invalid(orig, p);

    const char *atom;
    const char *end_atom;
    bool a_matched = false;
    bool a_is_suffix = false;
    bool a_is_spectype = false;
    bool a_is_starred = false;
    bool a_is_negated = false;

    skip_white(p);
    if (*p == '!') {
      p++;
      a_is_negated = true;
    }
    skip_white(p);

    if (p[0] == '%' && p[1] == ':') {
      atom = end_atom = nullptr;
      p = handle_spec_function(p + 2, &a_matched);
      if (!p)
        return nullptr;
    } else {
      if (*p == '.') {
        p++;
        a_is_suffix = true;
      } else if (*p == ',') {
        p++;
        a_is_spectype = true;
      }
      atom = p;
      bool escaped = false;
      while (is_atom_char(*p) || *p == '\\') {
        if (*p == '\\') {
          p++;
          if (*p == '\0')
            fatal_error(input_location, "braced spec %qs ends in escape", orig);
          escaped = true;
        }
        p++;
      }
      end_atom = p;
      if (escaped) {
        esc_buf.clear();
        for (const char *q = atom; q < end_atom; q++) {
          if (*q == '\\')
            q++;
          esc_buf += *q;
        }
        atom = esc_buf.c_str();
        end_atom = atom + esc_buf.size();
      }
      if (*p == '*') {
        p++;
        a_is_starred = true;
      }
    }

    skip_white(p);
    switch (*p) {
    case '&':
    case '}':
      // Substitute the matching switches, in command-line order.
      ordered_set = true;
      if (disjunct_set || n_way_choice || a_is_negated || a_is_suffix || a_is_spectype || atom == end_atom)
        invalid(orig, p);
      mark_matching_switches(atom, end_atom, a_is_starred);
      if (*p == '}')
        process_marked_switches();
      break;

    case '|':
    case ':':
      disjunct_set = true;
      if (ordered_set)
        invalid(orig, p);
      if (atom && atom == end_atom) {
        // The empty atom: the otherwise branch of an n-way choice.
        if (!n_way_choice || disj_matched || *p == '|' || a_is_negated || a_is_suffix || a_is_spectype || a_is_starred)
          invalid(orig, p);
        a_must_be_last = true;
        disj_matched = !n_way_matched;
        disj_starred = false;
      } else {
        if ((a_is_suffix || a_is_spectype) && a_is_starred)
          invalid(orig, p);
        if (!a_is_starred || !atom || a_is_suffix || a_is_spectype)
          disj_starred = false;
        if (!disj_matched && !n_way_matched) {
          if (!atom)
            ;  // a function test: a_matched is its answer
          else if (a_is_suffix)
            a_matched = input_suffix_matches(atom, end_atom);
          else if (a_is_spectype)
            a_matched = input_spec_matches(atom, end_atom);
          else
            a_matched = switch_matches(atom, end_atom, a_is_starred);
          if (a_matched != a_is_negated) {
            disj_matched = true;
            d_esc_buf = esc_buf;
            if (atom == esc_buf.c_str()) {
              d_atom = d_esc_buf.c_str();
              d_end_atom = d_atom + d_esc_buf.size();
            } else {
              d_atom = atom;
              d_end_atom = end_atom;
            }
          }
        }
      }
      if (*p == ':') {
        p = process_brace_body(p + 1, d_atom, d_end_atom, disj_starred, disj_matched && !n_way_matched);
        if (!p)
          return nullptr;
        if (*p == ';') {
          // The next branch of an n-way choice.
          n_way_choice = true;
          n_way_matched |= disj_matched;
          disj_matched = false;
          disj_starred = true;
          d_atom = d_end_atom = nullptr;
        }
      }
      break;

    default:
      invalid(orig, p);
    }
  } while (*p++ != '}');
  return p;
}

int check_live_switch(int switchnum, int prefix_length)
{
  switch_entry &sw = switches[switchnum];
  const char *name = sw.text;

  if (sw.state != 0)
    return (sw.state & SWITCH_LIVE) && !(sw.state & SWITCH_FALSE) && !(sw.state & SWITCH_IGNORE_ALWAYS);

  // A one-letter prefix such as "D*" accepts every matching switch.
  if (prefix_length >= 0 && prefix_length <= 1)
    return 1;

  switch (name[0]) {
  case 'O':
    // Only the last -O counts.
    for (int i = switchnum + 1; i < n_switches; i++)
      if (switches[i].text[0] == 'O') {
        sw.validated = true;
        sw.state = SWITCH_FALSE;
        return 0;
      }
    break;

  case 'W':
  case 'f':
  case 'm':
  case 'g':
    if (strncmp(name + 1, "no-", 3) == 0) {
      // Xno-YYY is dead when a later XYYY follows.
      for (int i = switchnum + 1; i < n_switches; i++)
        if (switches[i].text[0] == name[0] && strcmp(switches[i].text + 1, name + 4) == 0) {
          if (sw.known)
            sw.validated = true;
          sw.state = SWITCH_FALSE;
          return 0;
        }
    } else {
      // XYYY is dead when a later Xno-YYY follows.
      for (int i = switchnum + 1; i < n_switches; i++) {
        const char *t = switches[i].text;
        if (t[0] == name[0] && strncmp(t + 1, "no-", 3) == 0 && strcmp(t + 4, name + 1) == 0) {
          if (sw.known)
            sw.validated = true;
          sw.state = SWITCH_FALSE;
          return 0;
        }
      }
    }
    break;

  default:
    break;
  }

  sw.state |= SWITCH_LIVE;
  return 1;
}

namespace {

// Deeper nesting than this validates nothing further.
constexpr int max_validate_depth = 1000;

// The switches in the order of their texts, so that the switches an atom
// names (the one of that text, or with '*' every one that begins with it)
// are one run found by a binary search: the validation pass looks up every
// atom of every spec, and a command line may hold tens of thousands of
// switches.
struct switch_index {
  std::vector<int> order;
  // The first characters of the switches: most atoms of the built-in specs
  // name none, and are passed over without a search.
  bool first[256] = {};

  switch_index()
  {
    order.resize(size_t(n_switches));
    for (int i = 0; i < n_switches; i++) {
      order[size_t(i)] = i;
      first[static_cast<unsigned char>(switches[i].text[0])] = true;
    }
    std::stable_sort(order.begin(), order.end(),
                     [](int a, int b) { return strcmp(switches[a].text, switches[b].text) < 0; });
  }

  // Calls mark for each switch whose text is the atom, or begins with it
  // when starred.
  template <class Mark>
  void each(std::string_view atom, bool starred, Mark mark) const
  {
    if (!atom.empty() && !this->first[static_cast<unsigned char>(atom[0])])
      return;
    auto first = std::lower_bound(order.begin(), order.end(), atom,
                                  [](int i, std::string_view a) { return std::string_view(switches[i].text) < a; });
    for (auto it = first; it != order.end(); ++it) {
      std::string_view text = switches[*it].text;
      if (text.substr(0, atom.size()) != atom || (!starred && text.size() != atom.size()))
        break;
      mark(switches[*it]);
    }
  }
};

const switch_index *active_index;

// Makes an index the one in use for its lifetime.
struct using_index {
  explicit using_index(const switch_index *index) { active_index = index; }
  ~using_index() { active_index = nullptr; }
};

const char *validate_switches(const char *start, bool user_spec, bool braced, int depth)
{
  const char *p = start;
  bool suffix = false;
  bool starred = false;
  if (depth > max_validate_depth)
    return p + strlen(p);

  for (;;) {
    skip_white(p);
    if (*p == '!')
      p++;
    skip_white(p);
    if (*p == '.' || *p == ',') {
      suffix = true;
      p++;
    }
    const char *atom = p;
    while (ISIDNUM(*p) || *p == '-' || *p == '+' || *p == '=' || *p == '.' || *p == ',' || *p == '@')
      p++;
    size_t len = size_t(p - atom);
    if (*p == '*') {
      starred = true;
      p++;
    }
    skip_white(p);

    if (!suffix)
      active_index->each(std::string_view(atom, len), starred, [user_spec](switch_entry &sw) {
        if (sw.known || user_spec)
          sw.validated = true;
      });

    if (!braced)
      return p;
    if (*p)
      p++;
    if (*p && (p[-1] == '|' || p[-1] == '&'))
      continue;
    if (*p && p[-1] == ':') {
      while (*p && *p != ';' && *p != '}') {
        if (*p == '%') {
          p++;
          if (*p == '{' || *p == '<')
            p = validate_switches(p + 1, user_spec, *p == '{', depth + 1);
          else if (p[0] == 'W' && p[1] == '{')
            p = validate_switches(p + 2, user_spec, true, depth + 1);
        } else {
          p++;
        }
      }
      if (*p)
        p++;
      if (*p && p[-1] == ';')
        continue;
    }
    return p;
  }
}

}  // namespace

void validate_switches_from_spec(const char *spec, bool user)
{
  // Alone (not inside validate_all_switches): an index of its own.
  std::optional<switch_index> own;
  std::optional<using_index> use;
  if (!active_index)
    use.emplace(&own.emplace());
  const char *p = spec;
  char c;
  while ((c = *p++) != '\0')
    if (c == '%' && (*p == '{' || *p == '<' || (*p == 'W' && *++p == '{')))
      // We have a switch spec.
      p = validate_switches(p + 1, user, *p == '{', 0);
}

void validate_all_switches()
{
  switch_index index;
  using_index use(&index);
  for (int i = 0; i < n_compilers && compilers[i]->spec; i++)
    validate_switches_from_spec(compilers[i]->spec, false);
  for (spec_entry *spec = specs; spec; spec = spec->next)
    validate_switches_from_spec(*spec->ptr_spec, spec->user_p);
  validate_switches_from_spec(link_command_spec, false);
}
