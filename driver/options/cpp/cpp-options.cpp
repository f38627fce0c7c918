// The twenty option variables that have a twin in cpp_options, as a table
// of {option code, option variable, twin member}.
#include "cpp-options.h"

namespace {

// How a twin member is read and written. Members of one byte still need separate kinds, since sign
// and the reduction to true or false differ.
enum twin_width { BYTE, SIGNED_BYTE, FLAG, LEVEL };

// Pairs a member pointer on the option side, where each variable is an int, with a raw byte offset
// on the other, where the types vary. The width must match the member's real type, as nothing
// checks it row by row.
struct twin_row {
  option_code code;
  int velk_options::*var;
  size_t offset;  // of the twin member in cpp_options
  twin_width width;
};

#define TWIN(code, var, member, width)                             \
  {                                                                \
    code, &velk_options::var, offsetof(cpp_options, member), width \
  }
// Each code occurs once. Variable and member names may differ: warn_cxx_compat feeds
// warn_cxx_operator_names.
const twin_row twins[] = {
    TWIN(OPT_Wbuiltin_macro_redefined, cpp_warn_builtin_macro_redefined, warn_builtin_macro_redefined, BYTE),
    TWIN(OPT_Wc___compat, warn_cxx_compat, warn_cxx_operator_names, BYTE),
    TWIN(OPT_Wc__11_compat, warn_cxx11_compat, warn_cxx11_compat, FLAG),
    TWIN(OPT_Wc90_c99_compat, warn_c90_c99_compat, warn_c90_c99_compat, SIGNED_BYTE),
    TWIN(OPT_Wcomment, cpp_warn_comment, warn_comments, BYTE),
    TWIN(OPT_Wdate_time, cpp_warn_date_time, warn_date_time, BYTE),
    TWIN(OPT_Wdeprecated, warn_deprecated, warn_deprecated, BYTE),
    TWIN(OPT_Wendif_labels, cpp_warn_endif_labels, warn_endif_labels, BYTE),
    TWIN(OPT_Wexpansion_to_defined, cpp_warn_expansion_to_defined, warn_expansion_to_defined, BYTE),
    TWIN(OPT_Winvalid_pch, cpp_warn_invalid_pch, warn_invalid_pch, FLAG),
    TWIN(OPT_Wliteral_suffix, cpp_warn_literal_suffix, warn_literal_suffix, BYTE),
    TWIN(OPT_Wlong_long, cpp_warn_long_long, warn_long_long, BYTE),
    TWIN(OPT_Wmissing_include_dirs, cpp_warn_missing_include_dirs, warn_missing_include_dirs, BYTE),
    TWIN(OPT_Wmultichar, cpp_warn_multichar, warn_multichar, BYTE),
    TWIN(OPT_Wnormalized_, cpp_warn_normalize, warn_normalize, LEVEL),
    TWIN(OPT_Wpedantic, pedantic, pedantic, BYTE),
    TWIN(OPT_Wtraditional, warn_traditional, warn_traditional, BYTE),
    TWIN(OPT_Wtrigraphs, cpp_warn_trigraphs, warn_trigraphs, BYTE),
    TWIN(OPT_Wundef, cpp_warn_undef, warn_undef, BYTE),
    TWIN(OPT_Wvariadic_macros, cpp_warn_variadic_macros, warn_variadic_macros, BYTE),
};
#undef TWIN
static_assert(sizeof twins / sizeof twins[0] == 20);
// The casts in store() and load() rely on these sizes.
static_assert(sizeof(cpp_normalize_level) == 4 && sizeof(bool) == 1);

// Narrows the int to the member's type. A value of -1 becomes 255 in a BYTE but stays -1 in a
// SIGNED_BYTE, and any value other than 0 becomes true in a FLAG.
void store(cpp_options *cpp, const twin_row &t, int value)
{
  char *member = reinterpret_cast<char *>(cpp) + t.offset;
  switch (t.width) {
  case BYTE:
    *reinterpret_cast<unsigned char *>(member) = static_cast<unsigned char>(value);
    break;
  case SIGNED_BYTE:
    *reinterpret_cast<signed char *>(member) = static_cast<signed char>(value);
    break;
  case FLAG:
    *reinterpret_cast<bool *>(member) = value != 0;
    break;
  case LEVEL:
    *reinterpret_cast<cpp_normalize_level *>(member) = static_cast<cpp_normalize_level>(value);
    break;
  }
}

// The reverse of store(), widening to int. What was narrowed does not come back: a 2 stored in a
// FLAG is read as 1.
int load(const cpp_options *cpp, const twin_row &t)
{
  const char *member = reinterpret_cast<const char *>(cpp) + t.offset;
  switch (t.width) {
  case BYTE:
    return *reinterpret_cast<const unsigned char *>(member);
  case SIGNED_BYTE:
    return *reinterpret_cast<const signed char *>(member);
  case FLAG:
    return *reinterpret_cast<const bool *>(member);
  case LEVEL:
    return *reinterpret_cast<const cpp_normalize_level *>(member);
  }
  return 0;
}

}  // namespace

// Reads the variable's current value, so it has to be set in opts before this call.
void cpp_handle_option_auto(const velk_options *opts, size_t code, cpp_options *cpp_opts)
{
  for (const twin_row &t : twins)
    if (t.code == code) {
      store(cpp_opts, t, opts->*t.var);
      return;
    }
}

// Overwrites the variables without regard to what they held, so values set earlier in opts are
// lost.
void init_global_opts_from_cpp(velk_options *opts, const cpp_options *cpp_opts)
{
  for (const twin_row &t : twins)
    opts->*t.var = load(cpp_opts, t);
}
