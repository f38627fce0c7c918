// The work of unmangle, apart from its command line: printing one name
// demangled (or as it stands), and the filter that finds names in running
// text.  Kept here so that the fuzz target can drive it on a buffer.
#ifndef UNMANGLE_FILTER_H
#define UNMANGLE_FILTER_H

#include <cstddef>
#include <string>

#include <trove/demangle.h>

struct unmangle_settings {
  // Parameters, ANSI qualifiers and verbose; no style bits, so that the
  // current style applies.
  int flags = DEMANGLE_PARAMS | DEMANGLE_ANSI | DEMANGLE_VERBOSE;
  bool strip_underscore = false;
};

// Appends the printed form of one name: demangled after dropping one
// leading '.' or '$' (a '.' is printed back) and, when asked, one '_';
// the whole name unchanged when it does not demangle.
void unmangle_name(const char *name, const unmangle_settings &settings, std::string &out);

// Whether names can be found in text under this style.
bool has_symbol_alphabet(demangling_styles style);

// Rewrites every run of symbol characters (letters, digits, '_', '$', '.')
// through unmangle_name and copies everything else.  Text may arrive in
// any pieces; a name may span them.
class unmangle_filter {
public:
  // Longest name, in characters; the character that finds the buffer full
  // ends the name and is copied as it stands.
  static constexpr size_t max_name = 32766;

  explicit unmangle_filter(const unmangle_settings &settings) : settings_(settings) {}
  void feed(const char *data, size_t size, std::string &out);
  // End of input: prints a name still being collected.
  void finish(std::string &out);

private:
  void flush_name(std::string &out);

  unmangle_settings settings_;
  size_t len_ = 0;
  char name_[max_name + 1];
};

#endif
