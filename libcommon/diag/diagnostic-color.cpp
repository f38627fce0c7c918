// Colour capabilities, the colour rule and VELK_COLORS.
#include <diag/diagnostic-color.h>
#include <diag/diagnostic-core.h>
#include <trove/libtrove.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Built by literal concatenation, so params must be a string literal. The trailing sequence erases
// to the end of the line; empty params give the reset sequence.
#define SGR_SEQ(params) "\033[" params "m\033[K"

// Each length must equal that of its name, as the lookup compares lengths first, and the null name
// ends the search. owns_value starts false because the initial values are literals and must not be
// freed.
color_capability color_dict[] = {
    {"error", SGR_SEQ("01;31"), 5, false},
    {"warning", SGR_SEQ("01;35"), 7, false},
    {"note", SGR_SEQ("01;36"), 4, false},
    {"range1", SGR_SEQ("32"), 6, false},
    {"range2", SGR_SEQ("34"), 6, false},
    {"locus", SGR_SEQ("01"), 5, false},
    {"quote", SGR_SEQ("01"), 5, false},
    {"fixit-insert", SGR_SEQ("32"), 12, false},
    {"fixit-delete", SGR_SEQ("31"), 12, false},
    {"diff-filename", SGR_SEQ("01"), 13, false},
    {"diff-hunk", SGR_SEQ("36"), 9, false},
    {"diff-delete", SGR_SEQ("31"), 11, false},
    {"diff-insert", SGR_SEQ("32"), 11, false},
    {"type-diff", SGR_SEQ("01;32"), 9, false},
    {nullptr, nullptr, 0, false},
};

namespace {

// Takes a length because the names in VELK_COLORS are slices of a longer string without a
// terminator of their own.
color_capability *find_capability(const char *name, size_t name_length)
{
  for (color_capability *c = color_dict; c->name; c++)
    if (c->name_length == name_length && memcmp(c->name, name, name_length) == 0)
      return c;
  return nullptr;
}

}  // namespace

// Returns an empty string when colour is off or the name is unknown, so callers can print the
// result unconditionally.
const char *colorize_start(bool show_color, const char *name, size_t name_length)
{
  if (!show_color)
    return "";
  const color_capability *c = find_capability(name, name_length);
  return c ? c->value : "";
}

const char *colorize_stop(bool show_color)
{
  return show_color ? SGR_SEQ("") : "";
}

// The result says whether to use colour: true when the variable is unset, false when it is set but
// empty. Malformed text ends the parsing with true, and entries completed before it stay in force.
bool parse_velk_colors()
{
  const char *p = getenv("VELK_COLORS");
  if (!p)
    return true;
  if (*p == '\0')
    return false;
  const char *name = p;
  const char *value = nullptr;
  for (;; p++) {
    if (*p == ':' || *p == '\0') {
      // With a value, the name ends at the '=' just before it: in "note=32" the value starts at
      // offset 5, so the name has 4 characters.
      size_t name_length = (value ? value - 1 : p) - name;
      color_capability *c = find_capability(name, name_length);
      if (c && value) {
        size_t value_length = p - value;
        // The 7 extra bytes are two for the escape prefix, four for the suffix and one for the
        // terminator, which the copy of 5 bytes brings along.
        char *seq = static_cast<char *>(xmalloc(value_length + 7));
        memcpy(seq, "\033[", 2);
        memcpy(seq + 2, value, value_length);
        memcpy(seq + 2 + value_length, "m\033[K", 5);
        // A name given twice replaces a value allocated here earlier, which is freed, while the
        // initial literals are left alone.
        if (c->owns_value)
          free(const_cast<char *>(c->value));
        c->value = seq;
        c->owns_value = true;
      }
      if (*p == '\0')
        return true;
      name = p + 1;
      value = nullptr;
    } else if (*p == '=') {
      // An '=' without a name before it, or a second one in the same entry, counts as malformed.
      if (p == name || value)
        return true;
      value = p + 1;
    } else if (value && *p != ';' && (*p < '0' || *p > '9')) {
      return true;
    }
  }
}

// Even the YES rule goes through the variable, so an empty VELK_COLORS still turns colour off.
// AUTO also requires TERM to be set to something other than "dumb" and stderr to be a terminal.
bool colorize_init(diagnostic_color_rule_t rule)
{
  switch (rule) {
  case DIAGNOSTICS_COLOR_NO:
    return false;
  case DIAGNOSTICS_COLOR_YES:
    return parse_velk_colors();
  case DIAGNOSTICS_COLOR_AUTO: {
    const char *term = getenv("TERM");
    if (term && strcmp(term, "dumb") != 0 && isatty(STDERR_FILENO))
      return parse_velk_colors();
    return false;
  }
  }
  velk_unreachable();
}
