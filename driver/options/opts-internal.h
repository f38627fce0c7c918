// Helpers shared by the option machinery's sources (not installed).
#ifndef OPTIONS_OPTS_INTERNAL_H
#define OPTIONS_OPTS_INTERNAL_H

#include <options/opts.h>
#include <trove/libtrove.h>

#include <cstddef>

// Typed forms of the checked allocators (never null).
template <typename T>
T *xnewvec(size_t n)
{
  return static_cast<T *>(xmalloc(sizeof(T) * (n ? n : 1)));
}

template <typename T>
T *xcnewvec(size_t n)
{
  return static_cast<T *>(xcalloc(n ? n : 1, sizeof(T)));
}

template <typename T>
T *xresizevec(T *old, size_t n)
{
  return static_cast<T *>(xrealloc(old, sizeof(T) * (n ? n : 1)));
}

// A copy of the first n bytes of text, terminated, in opts_obstack: the
// option code's long-lived text, never freed on its own.
inline char *opts_strndup(const char *text, size_t n)
{
  return obstack_copy_string(&opts_obstack, text, n);
}

// A table of options for the decoder.  Its row count stands for "no
// option"; the special codes follow it.  The program's table is
// global_option_table; tests decode with small tables of their own.
struct option_table {
  const cl_option *options;
  unsigned int count;
  const cl_enum *enums;
  size_t color_code;  // "-fdiagnostics-color=", moved to the front; count when none
  size_t unknown() const { return count + 1; }
  size_t ignore() const { return count + 2; }
  size_t program_name() const { return count + 3; }
  size_t input_file() const { return count + 4; }
};
extern const option_table global_option_table;

size_t find_opt_in(const option_table &t, const char *input, unsigned int lang_mask);
void decode_cmdline_options_in(const option_table &t, unsigned int argc, const char *const *argv,
                               unsigned int lang_mask, cl_decoded_option **decoded_options,
                               unsigned int *decoded_options_count);

// Rules that rewrite long and negative spellings, in the order decoding
// tries them; the misspelling candidates follow them backwards.
struct option_map_rule {
  const char *opt0;        // the first word begins so
  const char *opt1;        // and, when not null, the second word begins so
  const char *new_prefix;  // replaces the matched prefix
  bool another_char_needed;
  bool negated;
};
constexpr unsigned int option_map_count = 18;
extern const option_map_rule option_map[option_map_count];

#endif
