// Decoding of command-line words into cl_decoded_option records, and their
// handling: error reports, storage into the option state, and the handler
// calls.
//
// A word is looked up by binary search over the sorted table and a walk
// of the prefix chain (the shorter rows that take a joined argument); an
// unknown word is retried through the long and negative spellings of
// option_map.  Decoding only records problems as error bits; they are
// reported when the option is handled, in command-line order.
#include <options/opts.h>
#include <options/params.h>
#include <options/target-hooks.h>

#include "opts-internal.h"

#include <diag/diagnostic.h>
#include <diag/mem-pool.h>
#include <trove/libtrove.h>

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

// Holds the strings built during decoding: joined texts, lower-cased arguments and negative
// spellings. Decoded records keep bare pointers into it, so it has to outlive every record and
// every option variable that stores such an argument.
obstack opts_obstack;

// The handling functions below index cl_options and cl_enums directly, so only records decoded
// from this table can be passed to them. Another option_table serves for decoding alone.
const option_table global_option_table = {cl_options, N_OPTS, cl_enums, OPT_fdiagnostics_color_};

// Tried from top to bottom until a rewritten word is found in the table. "--machine-no-foo" first
// becomes "-mno-foo" through the "--machine-" row; if that is not found, the next row gives
// "-mfoo" with the negated mark. The two catch-all "--" rows stand last so that the more specific
// spellings are tried before "-f".
const option_map_rule option_map[option_map_count] = {
    {"-Wno-", nullptr, "-W", false, true},
    {"-fno-", nullptr, "-f", false, true},
    {"-gno-", nullptr, "-g", false, true},
    {"-mno-", nullptr, "-m", false, true},
    {"--debug=", nullptr, "-g", false, false},
    {"--machine-", nullptr, "-m", true, false},
    {"--machine-no-", nullptr, "-m", false, true},
    {"--machine=", nullptr, "-m", false, false},
    {"--machine=no-", nullptr, "-m", false, true},
    {"--machine", "", "-m", false, false},
    {"--machine", "no-", "-m", false, true},
    {"--optimize=", nullptr, "-O", false, false},
    {"--std=", nullptr, "-std=", false, false},
    {"--std", "", "-std=", false, false},
    {"--warn-", nullptr, "-W", true, false},
    {"--warn-no-", nullptr, "-W", false, true},
    {"--", nullptr, "-f", true, false},
    {"--no-", nullptr, "-f", false, true},
};

// Has to run before any decoding and before init_options_struct, which asserts that the obstack
// already has a chunk.
void init_opts_obstack()
{
  // The chunk size is the pool's block size, and the chunks are taken from and given back to that
  // pool. The zero asks for the default alignment.
  _obstack_begin(&opts_obstack, memory_block_pool::block_size, 0, mempool_obstack_chunk_alloc,
                 mempool_obstack_chunk_free);
}

namespace {

bool starts_with(const char *text, const char *prefix)
{
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// A row such as "-gno-" that only keeps a negative spelling from being
// taken for a joined argument of a shorter option.
bool remapping_prefix_p(const cl_option *opt)
{
  // The class bits are part of the mask so that they must be absent: a row that belongs to the
  // driver, the target, the common class or a language is a real option even when it is
  // undocumented and joined.
  unsigned int classes = OPTION_UNDOCUMENTED | OPTION_JOINED | OPTION_CLASS_DRIVER | OPTION_CLASS_TARGET |
                         OPTION_CLASS_COMMON | OPTION_LANG_ALL;
  return (opt->flags & classes) == (OPTION_UNDOCUMENTED | OPTION_JOINED);
}

// Whether an option of these flags is decoded for the class mask.
bool option_ok_for_language(const cl_option *option, unsigned int lang_mask)
{
  if (!(option->flags & lang_mask))
    return false;
  // A target option that names languages or the driver needs one of them.
  if ((option->flags & OPTION_CLASS_TARGET) && (option->flags & (OPTION_LANG_ALL | OPTION_CLASS_DRIVER)) &&
      !(option->flags & (lang_mask & ~(OPTION_CLASS_COMMON | OPTION_CLASS_TARGET))))
    return false;
  return true;
}

// The words joined by blanks, an empty word written as two double quotes.
const char *join_words(const char *const *words, unsigned int n)
{
  // The quotes keep an empty argument visible in messages: the words "-x" and "" are shown as -x
  // "" and not as -x with a trailing blank.
  std::string_view quotes = "\"\"";
  for (unsigned int i = 0; i < n; i++) {
    if (i)
      obstack_grow_byte(&opts_obstack, ' ');
    std::string_view w = words[i][0] ? std::string_view(words[i]) : quotes;
    obstack_grow(&opts_obstack, w.data(), w.size());
  }
  obstack_grow_byte(&opts_obstack, '\0');
  return static_cast<char *>(obstack_finish(&opts_obstack));
}

}  // namespace

// The argument list must end with a null pointer, since that is the only thing that stops the
// loop. The result lives in opts_obstack and must not be passed to free. The obstack grows one
// object at a time, so no argument may still be under construction there.
char *opts_concat(const char *first, ...)
{
  va_list ap;
  va_start(ap, first);
  for (const char *s = first; s; s = va_arg(ap, const char *))
    obstack_grow(&opts_obstack, s, strlen(s));
  va_end(ap);
  // obstack_finish adds no terminator of its own, so the zero byte has to be part of the object.
  obstack_grow_byte(&opts_obstack, '\0');
  return static_cast<char *>(obstack_finish(&opts_obstack));
}

// The input is the option word without its first dash, which is why every comparison uses text +
// 1. The result is a row index or t.unknown(). A row that matches in text but not in class is
// returned too, so that the caller can report a wrong language instead of an unknown option.
size_t find_opt_in(const option_table &t, const char *input, unsigned int lang_mask)
{
  velk_assert(input);
  // The last row that is not greater than the input over its own length.
  size_t lo = 0, hi = t.count;
  // Invariant: row lo is taken as not greater than the input, row hi as greater. Comparing only
  // text_length characters lets a joined argument through: "std=c99" equals a row "-std=" over its
  // 4 characters, so lo moves up to that row.
  while (hi - lo > 1) {
    size_t mid = (lo + hi) / 2;
    const cl_option *opt = &t.options[mid];
    if (strncmp(input, opt->text + 1, opt->text_length) < 0)
      hi = mid;
    else
      lo = mid;
  }

  size_t wrong_class = t.unknown();
  // The chain leads from a row to shorter rows that are prefixes of it, so the first acceptable
  // match is the longest one. The value t.count ends the chain.
  for (size_t code = lo; code != t.count; code = t.options[code].prefix_chain) {
    const cl_option *opt = &t.options[code];
    if (strncmp(input, opt->text + 1, opt->text_length) != 0)
      continue;
    // Characters left over after the option text are an argument, which only a joined option can
    // take.
    if (input[opt->text_length] != '\0' && !(opt->flags & OPTION_JOINED))
      continue;
    if (opt->flags & lang_mask)
      return code;
    // Stopping here with "unknown" sends the word back to the caller's option_map loop, which can
    // then read it as a negative form. Going on along the chain could match a shorter joined
    // option and swallow "no-..." as its argument.
    if (remapping_prefix_p(opt))
      return t.unknown();
    // Only the first wrong-class match is remembered. Later ones are shorter and fit the word less
    // well.
    if (wrong_class == t.unknown())
      wrong_class = code;
  }
  // As the first dash is already gone, a dash here means the word began with two. Only such words
  // can be abbreviated.
  if (wrong_class != t.unknown() || input[0] != '-')
    return wrong_class;

  // A long option may be abbreviated to any unambiguous prefix; a row that
  // is the previous one plus a '=' or similar does not make it ambiguous.
  size_t len = strlen(input), found = t.unknown();
  // Rows that start with the input sort directly after lo. With rows "--help" and "--help=", the
  // input "-hel" finds the first at lo + 1, skips the second as its one-character extension and
  // returns "--help". Any third match makes the abbreviation ambiguous.
  for (size_t code = lo + 1; code < t.count; code++) {
    const cl_option *opt = &t.options[code];
    if (strncmp(input, opt->text + 1, len) != 0)
      break;
    // A joined option is not accepted in abbreviated form; if it is the first match, the search
    // falls through to the "unknown" return below.
    if (code == lo + 1 && !(opt->flags & OPTION_JOINED)) {
      found = code;
      continue;
    }
    const cl_option *first = &t.options[lo + 1];
    if (code == lo + 2 && found == lo + 1 && (opt->flags & OPTION_JOINED) &&
        opt->text_length == first->text_length + 1 && strncmp(opt->text + 1, first->text + 1, first->text_length) == 0)
      continue;
    return t.unknown();
  }
  return found;
}

size_t find_opt(const char *input, unsigned int lang_mask)
{
  return find_opt_in(global_option_table, input, lang_mask);
}

// Reads a decimal or 0x-prefixed number and returns -1 for anything else, so -1 can serve as the
// error mark: a sign is not a digit and no valid result is negative. An empty string gives 0,
// while a bare "0x" is an error.
int integral_argument(const char *arg)
{
  velk_assert(arg);
  const char *p = arg;
  int base = 10;
  if (arg[0] == '0' && (arg[1] == 'x' || arg[1] == 'X')) {
    p = arg + 2;
    base = 16;
    if (!*p)
      return -1;
  }
  long long value = 0;
  for (; *p; p++) {
    int digit;
    if (isdigit(static_cast<unsigned char>(*p)))
      digit = *p - '0';
    else if (base == 16 && isxdigit(static_cast<unsigned char>(*p)))
      digit = tolower(static_cast<unsigned char>(*p)) - 'a' + 10;
    else
      return -1;
    // The check after each digit keeps the accumulator small: value is at most INT_MAX before the
    // multiplication, so a long long cannot overflow however long the text is. For example,
    // 2147483647 is accepted and 2147483648 returns -1.
    value = value * base + digit;
    // A value beyond int is no integer at all, not its low bits.
    if (value > INT_MAX)
      return -1;
  }
  return static_cast<int>(value);
}

// The list ends at an entry with a null text. On failure *value is left as it was, so a caller
// must look at the result before using it. Driver-only names match only when the mask includes the
// driver class.
bool enum_arg_to_value(const cl_enum_arg *enum_args, const char *arg, int *value, unsigned int lang_mask)
{
  for (unsigned int i = 0; enum_args[i].text; i++)
    if (strcmp(arg, enum_args[i].text) == 0 &&
        ((lang_mask & OPTION_CLASS_DRIVER) || !(enum_args[i].flags & ENUM_ARG_DRIVER_ONLY))) {
      *value = enum_args[i].value;
      return true;
    }
  return false;
}

// The result tells whether the name is flagged canonical, not whether one was found. With no
// canonical entry the first permitted name of that value is stored and false is returned; *argp is
// null only when no permitted entry has the value.
bool enum_value_to_arg(const cl_enum_arg *enum_args, const char **argp, int value, unsigned int lang_mask)
{
  auto allowed = [&](const cl_enum_arg &e) {
    return e.value == value && ((lang_mask & OPTION_CLASS_DRIVER) || !(e.flags & ENUM_ARG_DRIVER_ONLY));
  };
  for (unsigned int i = 0; enum_args[i].text; i++)
    if (allowed(enum_args[i]) && (enum_args[i].flags & ENUM_ARG_CANONICAL)) {
      *argp = enum_args[i].text;
      return true;
    }
  for (unsigned int i = 0; enum_args[i].text; i++)
    if (allowed(enum_args[i])) {
      *argp = enum_args[i].text;
      return false;
    }
  *argp = nullptr;
  return false;
}

bool opt_enum_arg_to_value(size_t opt_index, const char *arg, int *value, unsigned int lang_mask)
{
  velk_assert(opt_index < cl_options_count);
  const cl_option *option = &cl_options[opt_index];
  velk_assert(option->var_kind == OPTION_VAR_ENUM);
  return enum_arg_to_value(cl_enums[option->var_enum].values, arg, value, lang_mask);
}

namespace {

// The canonical spelling of an option with its argument.
void generate_canonical_option(const option_table &t, size_t opt_index, const char *arg, int value,
                               cl_decoded_option *decoded)
{
  const cl_option *option = &t.options[opt_index];
  const char *text = option->text;
  // A zero that came from an integer or enumeration argument is that
  // argument, not a negative form.
  bool value_from_arg = arg && (option->uinteger || option->var_kind == OPTION_VAR_ENUM);
  if (value == 0 && !option->reject_negative && !value_from_arg &&
      (text[1] == 'W' || text[1] == 'f' || text[1] == 'g' || text[1] == 'm')) {
    // The "no-" goes after the class letter: "-fexample" with value 0 becomes "-fno-example". Only
    // the W, f, g and m families have such a form.
    char letter[2] = {text[1], '\0'};
    text = opts_concat("-", letter, "no-", text + 2, nullptr);
  }
  decoded->canonical[2] = nullptr;
  decoded->canonical[3] = nullptr;
  if (arg) {
    // With a separate argument the option and its argument take two slots. Otherwise they are
    // glued into one, which demands a joined option. An option with separate_alias uses the glued
    // form even when it also accepts a separate word.
    if ((option->flags & OPTION_SEPARATE) && !option->separate_alias) {
      decoded->canonical[0] = text;
      decoded->canonical[1] = arg;
      decoded->canonical_count = 2;
    } else {
      velk_assert(option->flags & OPTION_JOINED);
      decoded->canonical[0] = opts_concat(text, arg, nullptr);
      decoded->canonical[1] = nullptr;
      decoded->canonical_count = 1;
    }
  } else {
    decoded->canonical[0] = text;
    decoded->canonical[1] = nullptr;
    decoded->canonical_count = 1;
  }
}

// Decodes the option at argv[0] (with the words after it); returns the
// number of words used, 1 to 4.
unsigned int decode_cmdline_option(const option_table &t, const char *const *argv, unsigned int lang_mask,
                                   cl_decoded_option *decoded)
{
  size_t opt_index = find_opt_in(t, argv[0] + 1, lang_mask);
  int value = 1;
  unsigned int extra = 0;  // index of the word that holds the option text
  int adjust = 0;
  int errors = 0;
  const char *arg = nullptr;
  const char *warn_message = nullptr;
  unsigned int result = 1;
  bool have_separate_arg = false;

  // Reached in effect only when the direct lookup failed. The first rule whose rewritten word is
  // in the table wins, even if the row is of the wrong class.
  for (const option_map_rule &rule : option_map) {
    if (opt_index != t.unknown())
      break;
    const char *word = argv[0];
    size_t matched = strlen(rule.opt0);
    if (!starts_with(argv[0], rule.opt0))
      continue;
    if (rule.opt1) {
      if (!argv[1] || !starts_with(argv[1], rule.opt1))
        continue;
      word = argv[1];
      matched = strlen(rule.opt1);
    }
    // Keeps a bare prefix such as "--" from being rewritten to "-f" with nothing behind it.
    if (rule.another_char_needed && word[matched] == '\0')
      continue;
    // This copy is used for the lookup alone and freed at once. The argument is later taken from
    // the user's own word by means of adjust, so nothing points into the copy.
    const char *candidate = concat(rule.new_prefix, word + matched, nullptr);
    size_t code = find_opt_in(t, candidate + 1, lang_mask);
    free(const_cast<char *>(candidate));
    if (code == t.unknown())
      continue;
    opt_index = code;
    extra = rule.opt1 ? 1 : 0;
    value = rule.negated ? 0 : 1;
    // The difference in length between the prefix as written and its replacement. "--std=c99"
    // matches 6 characters and "-std=" has 5, so adjust is 1; the argument then starts at
    // text_length 4 + 1 + 1 = 6, which is "c99". For "-Wno-" against "-W" it is 3.
    adjust = static_cast<int>(matched) - static_cast<int>(strlen(rule.new_prefix));
  }

  const cl_option *option = nullptr;
  if (opt_index == t.unknown()) {
    arg = argv[0];
    value = 1;
    extra = 0;
    goto done;
  }
  option = &t.options[opt_index];
  // A negative spelling of an option without a negative form is turned into an unknown option that
  // carries the whole word, with the extra bit telling the reason. The result is still 1, as the
  // unknown case at the end requires.
  if (value == 0 && option->reject_negative) {
    opt_index = t.unknown();
    errors |= OPTION_ERROR_NEGATIVE;
    arg = argv[0];
    extra = 0;
    goto done;
  }

  {
    warn_message = option->warn_message;
    if (option->disabled)
      errors |= OPTION_ERROR_DISABLED;
    // A row can drop its separate argument for the driver only. The test is repeated below for an
    // alias target, which has flags of its own.
    bool separate = (option->flags & OPTION_SEPARATE) && !(option->no_driver_arg && (lang_mask & OPTION_CLASS_DRIVER));
    bool joined = (option->flags & OPTION_JOINED) != 0;
    unsigned int nargs = separate ? option->separate_nargs + 1 : 0;
    result = extra + 1;

    if (joined) {
      arg = argv[extra] + option->text_length + 1 + adjust;
      // An option that is both joined and separate looks at the next word only when nothing is
      // glued on. With missing_ok the empty string itself is the argument and the next word is
      // left alone.
      if (*arg == '\0' && !option->missing_ok) {
        if (separate) {
          arg = argv[extra + 1];
          if (arg) {
            result = extra + 2;
            have_separate_arg = true;
          }
        } else {
          arg = nullptr;
        }
      }
    } else if (separate) {
      arg = argv[extra + 1];
      // An option can take several separate words. Each one present is counted in result, so the
      // caller skips exactly the words that exist even if the list ends early; arg refers to the
      // first of them.
      for (unsigned int i = 0; i < nargs; i++) {
        if (!argv[extra + 1 + i]) {
          errors |= OPTION_ERROR_MISSING_ARG;
          break;
        }
        result++;
        have_separate_arg = true;
      }
    }
    if ((joined || separate) && !arg)
      errors |= OPTION_ERROR_MISSING_ARG;

    // An option with separate_alias is an alias only when its argument came as a word of its own.
    // In the joined form it keeps its own meaning.
    if (option->alias_target != t.count && (!option->separate_alias || have_separate_arg)) {
      size_t target = option->alias_target;
      // An ignored option still uses up its argument words, since result was set before this
      // point; only the argument itself is dropped.
      if (target == t.ignore()) {
        velk_assert(!option->alias_arg && !option->neg_alias_arg);
        opt_index = target;
        arg = nullptr;
        value = 1;
      } else {
        const cl_option *target_option = &t.options[target];
        // Aliases are resolved in one step, so a target must not be an unconditional alias itself.
        velk_assert(target_option->alias_target == t.count || target_option->separate_alias);
        // Both polarities of the alias turn into a positive target with different arguments. That
        // is why value goes back to 1 and the target needs no negative form.
        if (option->neg_alias_arg) {
          velk_assert(option->alias_arg && !arg && !option->negative_alias);
          arg = value ? option->alias_arg : option->neg_alias_arg;
          value = 1;
        } else if (option->alias_arg) {
          velk_assert(value == 1 && !arg && !option->negative_alias);
          arg = option->alias_arg;
        } else if (option->negative_alias) {
          value = !value;
        }
        opt_index = target;
        option = target_option;
        velk_assert(value != 0 || !option->reject_negative);
        // From here on the target's rules apply. The words were counted by the alias's rules, so
        // the assertions check that both agree on the number and the presence of arguments.
        separate = (option->flags & OPTION_SEPARATE) && !(option->no_driver_arg && (lang_mask & OPTION_CLASS_DRIVER));
        joined = (option->flags & OPTION_JOINED) != 0;
        if (nargs > 1 || option->separate_nargs)
          velk_assert(nargs == option->separate_nargs + 1u);
        if (!(errors & OPTION_ERROR_MISSING_ARG)) {
          if (separate || joined) {
            if (option->missing_ok && !arg)
              arg = "";
            velk_assert(arg);
          } else {
            velk_assert(!arg);
          }
        }
        // At most one of the alias and its target may have a warning, because the record has room
        // for a single message.
        if (option->warn_message) {
          velk_assert(!warn_message);
          warn_message = option->warn_message;
        }
        if (option->disabled)
          errors |= OPTION_ERROR_DISABLED;
      }
    }

    if (opt_index != t.ignore() && !option_ok_for_language(option, lang_mask))
      errors |= OPTION_ERROR_WRONG_LANG;

    if (arg && opt_index != t.ignore()) {
      // Lower-casing comes before the number and enumeration lookups, so those see the changed
      // text. It works on a copy because the words belong to the caller.
      if (option->tolower) {
        size_t len = strlen(arg);
        char *lower = static_cast<char *>(obstack_alloc(&opts_obstack, len + 1));
        for (size_t i = 0; i < len; i++)
          lower[i] = static_cast<char>(tolower(static_cast<unsigned char>(arg[i])));
        lower[len] = '\0';
        arg = lower;
      }
      if (option->uinteger) {
        // A malformed number gives -1 and can also fail the range test. cmdline_handle_error looks
        // at the malformed case first, so only one message is shown.
        value = integral_argument(arg);
        if (value == -1)
          errors |= OPTION_ERROR_BAD_INTEGER;
        if (option->range_max != -1 && (value < option->range_min || value > option->range_max))
          errors |= OPTION_ERROR_OUT_OF_RANGE;
      }
      if (option->var_kind == OPTION_VAR_ENUM) {
        const cl_enum *e = &t.enums[option->var_enum];
        // On success arg is replaced by the table's preferred name for the value, so different
        // names for one value yield the same canonical spelling.
        if (enum_arg_to_value(e->values, arg, &value, lang_mask)) {
          const char *canonical;
          // The canonical spelling of a value the argument names exists.
          enum_value_to_arg(e->values, &canonical, value, lang_mask);
          velk_assert(canonical);
          arg = canonical;
        } else {
          errors |= OPTION_ERROR_BAD_ENUM;
        }
      }
    }
  }

done:
  decoded->code = opt_index;
  decoded->arg = arg;
  decoded->value = value;
  decoded->errors = errors;
  decoded->warn_message = warn_message;
  decoded->canonical_count = result;
  for (int i = 0; i < 4; i++)
    decoded->canonical[i] = nullptr;

  if (opt_index == t.unknown()) {
    velk_assert(result == 1);
    decoded->canonical[0] = argv[0];
  } else if (opt_index != t.ignore()) {
    generate_canonical_option(t, opt_index, arg, value, decoded);
    // A multi-word separate argument: its words as present.
    if (option->separate_nargs) {
      unsigned int i = 1;
      for (; i <= option->separate_nargs + 1u && i < 4 && argv[extra + i]; i++)
        decoded->canonical[i] = argv[extra + i];
      decoded->canonical_count = i;
    }
  }
  decoded->orig_text = join_words(argv, result);
  return result;
}

// Marks the options that a record of code `later` cancels: those its
// cancelling ring reaches from it, itself when the ring comes back.
void mark_cancelled(const option_table &t, size_t later, std::vector<char> &cancelled)
{
  velk_assert(later < t.count);
  size_t k = later;
  // A ring holds a few rows; the bound only guards a table that never closes.
  for (unsigned int steps = 0; steps <= t.count; steps++) {
    int next = t.options[k].cancel_link;
    if (next < 0)
      return;
    velk_assert(static_cast<unsigned int>(next) < t.count);
    k = static_cast<size_t>(next);
    cancelled[k] = 1;
    if (k == later)
      return;
  }
}

bool special_code_p(const option_table &t, size_t code)
{
  return code == t.unknown() || code == t.ignore() || code == t.program_name() || code == t.input_file();
}

// A record that takes part in cancelling: a table code, no error but the
// wrong class, a ring, no joined argument.
bool cancelling_p(const option_table &t, const cl_decoded_option &d)
{
  // A record with any other error is left out, so that it neither vanishes nor removes another one
  // and its message is still given.
  if (d.errors & ~OPTION_ERROR_WRONG_LANG)
    return false;
  if (special_code_p(t, d.code))
    return false;
  velk_assert(d.code < t.count);
  const cl_option *opt = &t.options[d.code];
  return opt->cancel_link >= 0 && !(opt->flags & OPTION_JOINED);
}

// Drops the options that a later one cancels; puts the last
// -fdiagnostics-color= right after the program name.  One pass from the end
// marks what the records seen so far cancel.
void prune_options(const option_table &t, cl_decoded_option *options, unsigned int *count)
{
  unsigned int n = *count;
  std::vector<char> keep(n, 1), cancelled(t.count, 0);
  const cl_decoded_option *color = nullptr;
  // Going backwards means that the marks at record i come only from later records, so the last of
  // several competing options survives. A record that is itself cancelled still adds its marks.
  for (unsigned int i = n; i-- > 0;) {
    const cl_decoded_option &d = options[i];
    if (special_code_p(t, d.code) || (d.errors & ~OPTION_ERROR_WRONG_LANG))
      continue;
    velk_assert(d.code < t.count);
    // Every well-formed record of this code is taken out, and the first one met from the end, the
    // last on the command line, is put back later. Records with other errors stay where they are.
    if (d.code == t.color_code) {
      if (!color)
        color = &d;
      keep[i] = 0;
      continue;
    }
    if (!cancelling_p(t, d))
      continue;
    // The test comes before the marking; the other way round an option whose ring leads back to
    // itself would cancel its own record.
    keep[i] = !cancelled[d.code];
    mark_cancelled(t, d.code, cancelled);
  }
  cl_decoded_option *result = xnewvec<cl_decoded_option>(n);
  unsigned int out = 0;
  for (unsigned int i = 0; i < n; i++) {
    if (!keep[i])
      continue;
    result[out++] = options[i];
    // Moving the colour option to the front makes it take effect before the records that may print
    // diagnostics. The array has room, since at least one colour record was left out of it.
    if (color && i == 0 && options[0].code == t.program_name()) {
      result[out++] = *color;
      color = nullptr;
    }
  }
  // Reached when the first record is not a program name; the colour option then becomes the very
  // first record.
  if (color) {
    memmove(&result[1], &result[0], out * sizeof(*result));
    result[0] = *color;
    out++;
  }
  memcpy(options, result, out * sizeof(*result));
  free(result);
  *count = out;
}

}  // namespace

namespace {

// Stores the caller's pointer without copying it, so the file name has to live as long as the
// record.
void fill_input_file(const option_table &t, const char *file, cl_decoded_option *decoded)
{
  decoded->code = t.input_file();
  decoded->warn_message = nullptr;
  decoded->arg = file;
  decoded->orig_text = file;
  decoded->canonical[0] = file;
  decoded->canonical[1] = decoded->canonical[2] = decoded->canonical[3] = nullptr;
  decoded->canonical_count = 1;
  decoded->value = 1;
  decoded->errors = 0;
}

}  // namespace

void generate_option_input_file(const char *file, cl_decoded_option *decoded)
{
  fill_input_file(global_option_table, file, decoded);
}

// Builds the record for an option that was not typed. No alias is resolved and no argument is
// checked here, so the caller passes the final index and a valid argument; only the language check
// can set an error bit.
void generate_option(size_t opt_index, const char *arg, int value, unsigned int lang_mask, cl_decoded_option *decoded)
{
  velk_assert(opt_index < cl_options_count);
  const cl_option *option = &cl_options[opt_index];
  decoded->code = opt_index;
  decoded->warn_message = nullptr;
  decoded->arg = arg;
  decoded->value = value;
  decoded->errors = option_ok_for_language(option, lang_mask) ? 0 : OPTION_ERROR_WRONG_LANG;
  generate_canonical_option(global_option_table, opt_index, arg, value, decoded);
  // generate_canonical_option fills one slot or two, so any other count is a broken invariant.
  switch (decoded->canonical_count) {
  case 1:
    decoded->orig_text = decoded->canonical[0];
    break;
  case 2:
    decoded->orig_text = opts_concat(decoded->canonical[0], " ", decoded->canonical[1], nullptr);
    break;
  default:
    velk_unreachable();
  }
}

// The caller receives a heap array in *decoded_options and owns it. argv must end with a null
// pointer after argc words, since options look ahead for their arguments.
void decode_cmdline_options_in(const option_table &t, unsigned int argc, const char *const *argv,
                               unsigned int lang_mask, cl_decoded_option **decoded_options,
                               unsigned int *decoded_options_count)
{
  // One slot per word is enough, because each record uses up at least one word.
  cl_decoded_option *opts = xnewvec<cl_decoded_option>(argc);
  unsigned int n = 0;
  if (argc > 0) {
    cl_decoded_option &prog = opts[n++];
    prog.code = t.program_name();
    prog.warn_message = nullptr;
    prog.arg = prog.orig_text = prog.canonical[0] = argv[0];
    prog.canonical[1] = prog.canonical[2] = prog.canonical[3] = nullptr;
    prog.canonical_count = 1;
    prog.value = 1;
    prog.errors = 0;
  }
  for (unsigned int i = 1; i < argc;) {
    const char *word = argv[i];
    // A lone "-" counts as an input file and not as an option.
    if (word[0] != '-' || word[1] == '\0') {
      fill_input_file(t, word, &opts[n++]);
      i++;
      continue;
    }
    unsigned int used = decode_cmdline_option(t, argv + i, lang_mask, &opts[n++]);
    velk_assert(used >= 1 && used <= argc - i);
    i += used;
  }
  // Pruning needs the whole list, as a later option decides the fate of an earlier one.
  prune_options(t, opts, &n);
  *decoded_options = xresizevec(opts, n);
  *decoded_options_count = n;
}

void decode_cmdline_options_to_array(unsigned int argc, const char *const *argv, unsigned int lang_mask,
                                     cl_decoded_option **decoded_options, unsigned int *decoded_options_count)
{
  decode_cmdline_options_in(global_option_table, argc, argv, lang_mask, decoded_options, decoded_options_count);
}

// ---- Handling -----------------------------------------------------------------

bool cmdline_handle_error(source_location loc, const cl_option *option, const char *opt, const char *arg, int errors,
                          unsigned int lang_mask)
{
  if (errors & OPTION_ERROR_DISABLED) {
    error_at(loc, "command line option %qs is not supported by this configuration", opt);
    return true;
  }
  if (errors & OPTION_ERROR_MISSING_ARG) {
    if (option->missing_arg_message)
      error_at(loc, option->missing_arg_message, opt);
    else
      error_at(loc, "missing argument to %qs", opt);
    return true;
  }
  if (errors & OPTION_ERROR_BAD_INTEGER) {
    error_at(loc, "argument to %qs should be a non-negative integer", option->text);
    return true;
  }
  if (errors & OPTION_ERROR_OUT_OF_RANGE) {
    error_at(loc, "argument to %qs is not between %d and %d", option->text, option->range_min, option->range_max);
    return true;
  }
  if (errors & OPTION_ERROR_BAD_ENUM) {
    const cl_enum *e = &cl_enums[option->var_enum];
    velk_assert(option->var_kind == OPTION_VAR_ENUM);
    if (e->unknown_message)
      error_at(loc, e->unknown_message, arg);
    else
      error_at(loc, "unrecognized argument in option %qs", opt);
    // The list offers only the names accepted under this mask, so a driver-only value is not
    // suggested elsewhere.
    auto_vec<const char *> candidates;
    for (unsigned int i = 0; e->values[i].text; i++)
      if ((lang_mask & OPTION_CLASS_DRIVER) || !(e->values[i].flags & ENUM_ARG_DRIVER_ONLY))
        candidates.safe_push(e->values[i].text);
    char *list;
    const char *hint = candidates_list_and_hint(arg, list, candidates);
    if (hint)
      inform(loc, "valid arguments to %qs are: %s; did you mean %qs?", option->text, list, hint);
    else
      inform(loc, "valid arguments to %qs are: %s", option->text, list);
    // The list is allocated by the helper and freed here, after both forms of the message have
    // used it.
    free(list);
    return true;
  }
  return false;
}

// Takes unknown, ignored and table codes; program-name and input-file records have to be dealt
// with by the caller. The warning is given first, so it appears even for an option that is then
// ignored or rejected.
void read_cmdline_option(velk_options *opts, velk_options *opts_set, cl_decoded_option *decoded, source_location loc,
                         unsigned int lang_mask, const cl_option_handlers *handlers, diagnostic_context *dc)
{
  if (decoded->warn_message)
    warning_at(loc, 0, decoded->warn_message, decoded->orig_text);

  if (decoded->code == OPTION_CODE_UNKNOWN) {
    // The callback decides whether the option is an error at all: returning false suppresses the
    // message, for example when it keeps the record for later.
    if (handlers->unknown_option_callback(decoded))
      error_at(loc, "unrecognized command line option %qs", decoded->arg);
    return;
  }
  if (decoded->code == OPTION_CODE_IGNORE)
    return;
  velk_assert(decoded->code < cl_options_count);
  const cl_option *option = &cl_options[decoded->code];
  if (decoded->errors &&
      cmdline_handle_error(loc, option, decoded->orig_text, decoded->arg, decoded->errors, lang_mask))
    return;
  if (decoded->errors & OPTION_ERROR_WRONG_LANG) {
    handlers->wrong_lang_callback(decoded, lang_mask);
    return;
  }
  velk_assert(!decoded->errors);
  if (!handle_option(opts, opts_set, decoded, lang_mask, 0, loc, handlers, false, dc))
    error_at(loc, "unrecognized command line option %qs", decoded->orig_text);
}

// The variable is stored before the handlers run, so a handler sees the new value in opts. Each
// handler whose mask shares a bit with the option's flags is called in order, and the first one
// that returns false ends the walk; the stored value is not undone.
bool handle_option(velk_options *opts, velk_options *opts_set, const cl_decoded_option *decoded,
                   unsigned int lang_mask, int kind, source_location loc, const cl_option_handlers *handlers,
                   bool generated_p, diagnostic_context *dc)
{
  size_t opt_index = decoded->code;
  velk_assert(opt_index < cl_options_count);
  const cl_option *option = &cl_options[opt_index];
  if (option->var_offset != OPTION_NO_VARIABLE)
    set_option(opts, generated_p ? nullptr : opts_set, static_cast<int>(opt_index), decoded->value, decoded->arg, kind,
               loc, dc);
  for (size_t i = 0; i < handlers->handler_count; i++)
    if (option->flags & handlers->handlers[i].mask)
      if (!handlers->handlers[i].handler(opts, opts_set, decoded, lang_mask, kind, loc, handlers, dc,
                                         handlers->target_override_hook))
        return false;
  return true;
}

bool handle_generated_option(velk_options *opts, velk_options *opts_set, size_t opt_index, const char *arg, int value,
                             unsigned int lang_mask, int kind, source_location loc, const cl_option_handlers *handlers,
                             bool generated_p, diagnostic_context *dc)
{
  cl_decoded_option decoded;
  generate_option(opt_index, arg, value, lang_mask, &decoded);
  return handle_option(opts, opts_set, &decoded, lang_mask, kind, loc, handlers, generated_p, dc);
}

// The same offset is valid in both the value structure and the "set" structure, which is how
// set_option finds the mark that belongs to a variable.
void *option_flag_var(int opt_index, velk_options *opts)
{
  velk_assert(opt_index >= 0 && static_cast<unsigned int>(opt_index) < cl_options_count);
  const cl_option *option = &cl_options[opt_index];
  if (option->var_offset == OPTION_NO_VARIABLE)
    return nullptr;
  return reinterpret_cast<char *>(opts) + option->var_offset;
}

// Writes the value into opts and, if opts_set is given, marks the same place there as explicitly
// set. An option without a variable changes nothing, not even its diagnostic class.
void set_option(velk_options *opts, velk_options *opts_set, int opt_index, int value, const char *arg, int kind,
                source_location loc, diagnostic_context *dc)
{
  const cl_option *option = &cl_options[opt_index];
  void *flag_var = option_flag_var(opt_index, opts);
  void *set_flag_var = opts_set ? option_flag_var(opt_index, opts_set) : nullptr;
  if (!flag_var)
    return;
  if (dc && kind != DIAG_UNSPECIFIED)
    diagnostic_classify_diagnostic(dc, opt_index, static_cast<diagnostic_t>(kind), loc);

  switch (option->var_kind) {
  case OPTION_VAR_BOOLEAN:
    *static_cast<int *>(flag_var) = value;
    if (set_flag_var)
      *static_cast<int *>(set_flag_var) = 1;
    break;
  case OPTION_VAR_EQUAL:
    // A negative form stores the logical opposite of var_value: with var_value 2 the result is 0,
    // with var_value 0 it is 1.
    if (option->wide_int)
      *static_cast<int64_t *>(flag_var) = value ? option->var_value : !option->var_value;
    else
      *static_cast<int *>(flag_var) = value ? static_cast<int>(option->var_value) : !option->var_value;
    if (set_flag_var)
      *static_cast<int *>(set_flag_var) = 1;
    break;
  case OPTION_VAR_BIT_CLEAR:
  case OPTION_VAR_BIT_SET:
    // Setting a BIT_SET option and negating a BIT_CLEAR option both turn the bits on; the other
    // two cases turn them off. With mask 4, value 0 on a BIT_CLEAR row ORs in 4.
    if ((value != 0) == (option->var_kind == OPTION_VAR_BIT_SET)) {
      if (option->wide_int)
        *static_cast<int64_t *>(flag_var) |= option->var_value;
      else
        *static_cast<int *>(flag_var) |= static_cast<int>(option->var_value);
    } else {
      if (option->wide_int)
        *static_cast<int64_t *>(flag_var) &= ~option->var_value;
      else
        *static_cast<int *>(flag_var) &= ~static_cast<int>(option->var_value);
    }
    // The mark covers just this option's bits, since several options can share one variable. It is
    // set whether the bits were turned on or off.
    if (set_flag_var) {
      if (option->wide_int)
        *static_cast<int64_t *>(set_flag_var) |= option->var_value;
      else
        *static_cast<int *>(set_flag_var) |= static_cast<int>(option->var_value);
    }
    break;
  case OPTION_VAR_STRING:
    *static_cast<const char **>(flag_var) = arg;
    // A non-null pointer is the mark here, because arg itself may be null.
    if (set_flag_var)
      *static_cast<const char **>(set_flag_var) = "";
    break;
  case OPTION_VAR_ENUM: {
    const cl_enum *e = &cl_enums[option->var_enum];
    e->set(flag_var, value);
    if (set_flag_var)
      e->set(set_flag_var, 1);
    break;
  }
  case OPTION_VAR_DEFER: {
    // Deferred options are not applied but appended in the order of handling, so repeated uses all
    // survive. The cell is made on first use, and opts and opts_set then refer to the same one.
    deferred_option_cell *cell = *static_cast<deferred_option_cell **>(flag_var);
    if (!cell) {
      cell = xcnewvec<deferred_option_cell>(1);
      *static_cast<deferred_option_cell **>(flag_var) = cell;
    }
    vec_safe_push(*cell, deferred_option{static_cast<size_t>(opt_index), arg, value});
    if (set_flag_var)
      *static_cast<deferred_option_cell **>(set_flag_var) = cell;
    break;
  }
  }
}

// Sets the diagnostic class of a warning and, with imply, also switches the warning on. The
// argument is checked here because the record is generated and does not pass through the decoder's
// checks.
void control_warning_option(unsigned int opt_index, int kind, const char *arg, bool imply, source_location loc,
                            unsigned int lang_mask, const cl_option_handlers *handlers, velk_options *opts,
                            velk_options *opts_set, diagnostic_context *dc)
{
  velk_assert(opt_index < cl_options_count);
  if (cl_options[opt_index].alias_target != cl_options_count) {
    const cl_option *alias = &cl_options[opt_index];
    // Only a plain alias can be followed here: there is no separate word to look at and no
    // negative form to turn round.
    velk_assert(!alias->separate_alias && !alias->negative_alias);
    if (alias->alias_arg)
      arg = alias->alias_arg;
    opt_index = alias->alias_target;
  }
  if (opt_index == OPTION_CODE_IGNORE)
    return;
  if (dc)
    diagnostic_classify_diagnostic(dc, static_cast<int>(opt_index), static_cast<diagnostic_t>(kind), loc);
  if (!imply)
    return;
  // Only plain flags and enumerations are switched on; for other kinds of variable the
  // classification above is all that happens.
  const cl_option *option = &cl_options[opt_index];
  if (option->var_kind != OPTION_VAR_BOOLEAN && option->var_kind != OPTION_VAR_ENUM)
    return;
  int value = 1;
  // An empty argument counts as missing unless the option allows it, so a joined option reports it
  // just below.
  if (arg && *arg == '\0' && !option->missing_ok)
    arg = nullptr;
  if ((option->flags & OPTION_JOINED) && !arg) {
    cmdline_handle_error(loc, option, option->text, arg, OPTION_ERROR_MISSING_ARG, lang_mask);
    return;
  }
  if (arg && option->uinteger) {
    value = integral_argument(arg);
    if (value == -1) {
      cmdline_handle_error(loc, option, option->text, arg, OPTION_ERROR_BAD_INTEGER, lang_mask);
      return;
    }
  }
  if (arg && option->var_kind == OPTION_VAR_ENUM) {
    const cl_enum *e = &cl_enums[option->var_enum];
    if (!enum_arg_to_value(e->values, arg, &value, lang_mask)) {
      cmdline_handle_error(loc, option, option->text, arg, OPTION_ERROR_BAD_ENUM, lang_mask);
      return;
    }
    const char *canonical;
    enum_value_to_arg(e->values, &canonical, value, lang_mask);
    velk_assert(canonical);
    arg = canonical;
  }
  // Passing false for generated_p records the option in opts_set as if the user had given it, so
  // later defaults can tell that it was chosen.
  handle_generated_option(opts, opts_set, opt_index, arg, value, lang_mask, kind, loc, handlers, false, dc);
}

// Returns 1 or 0 for on and off, and -1 when the question has no answer: the option has no
// variable, or it holds a string, an enumeration or a deferred list.
int option_enabled(int opt_idx, void *opts)
{
  const cl_option *option = &cl_options[opt_idx];
  void *flag_var = option_flag_var(opt_idx, static_cast<velk_options *>(opts));
  if (!flag_var)
    return -1;
  switch (option->var_kind) {
  case OPTION_VAR_BOOLEAN:
    return *static_cast<int *>(flag_var) != 0;
  case OPTION_VAR_EQUAL:
    if (option->wide_int)
      return *static_cast<int64_t *>(flag_var) == option->var_value;
    return *static_cast<int *>(flag_var) == option->var_value;
  // A BIT_CLEAR option is on when all of its bits are zero, while a BIT_SET option is on as soon
  // as one of its bits is set.
  case OPTION_VAR_BIT_CLEAR:
    if (option->wide_int)
      return (*static_cast<int64_t *>(flag_var) & option->var_value) == 0;
    return (*static_cast<int *>(flag_var) & option->var_value) == 0;
  case OPTION_VAR_BIT_SET:
    if (option->wide_int)
      return (*static_cast<int64_t *>(flag_var) & option->var_value) != 0;
    return (*static_cast<int *>(flag_var) & option->var_value) != 0;
  default:
    return -1;
  }
}

// Gives the bytes that represent an option's current state, without copying the variable. The
// pointer stays valid only as long as opts, or the string it holds, is left in place.
bool get_option_state(velk_options *opts, int option, cl_option_state *state)
{
  void *flag_var = option_flag_var(option, opts);
  if (!flag_var)
    return false;
  const cl_option *opt = &cl_options[option];
  switch (opt->var_kind) {
  case OPTION_VAR_BOOLEAN:
  case OPTION_VAR_EQUAL:
    state->data = flag_var;
    state->data_size = opt->wide_int ? sizeof(int64_t) : sizeof(int);
    break;
  case OPTION_VAR_BIT_CLEAR:
  case OPTION_VAR_BIT_SET:
    // A shared flag word would also show other options' bits, so the state is reduced to one byte
    // kept in *state. As data points into that same object, a copy of the structure would still
    // refer to the first one.
    state->ch = static_cast<char>(option_enabled(option, opts));
    state->data = &state->ch;
    state->data_size = 1;
    break;
  case OPTION_VAR_STRING: {
    const char *s = *static_cast<const char **>(flag_var);
    if (!s)
      s = "";
    state->data = s;
    // The terminator is counted, so even a null or empty string yields one byte.
    state->data_size = strlen(s) + 1;
    break;
  }
  case OPTION_VAR_ENUM:
    state->data = flag_var;
    state->data_size = cl_enums[opt->var_enum].var_size;
    break;
  // A list of deferred options has no flat run of bytes to show, so it reports no state.
  case OPTION_VAR_DEFER:
    return false;
  }
  return true;
}

// ---- The option state -----------------------------------------------------------

velk_options global_options;
// Mirrors global_options field by field: a nonzero entry means that the option was set explicitly.
velk_options global_options_set;

// The whole-structure copy comes first because it would overwrite param_values and the target
// defaults. Earlier contents are not released, so a structure in use should go through
// finalize_options_struct before it is initialised again.
void init_options_struct(velk_options *opts, velk_options *opts_set)
{
  // The obstack holds the text that handling makes.
  velk_assert(opts_obstack.current_chunk);
  *opts = global_options_init;
  if (opts_set)
    memset(opts_set, 0, sizeof(*opts_set));
  size_t n = get_num_compiler_params();
  opts->param_values = xnewvec<int>(n);
  init_param_values(opts->param_values);
  if (opts_set)
    opts_set->param_values = xcnewvec<int>(n);
  // char is unsigned on this target; enum size is decided later.
  opts->flag_signed_char = 0;
  opts->flag_short_enums = 2;
  opts->target_flags = targetm_common.default_target_flags;
  opts->flag_unwind_tables = targetm_common.unwind_tables_default;
  // Called last so that the target can override any of the defaults above.
  targetm_common.init_struct_hook(opts);
}

// Frees only the parameter array, and clears the pointer so that a second call does no harm. The
// array of an opts_set structure is separate and needs a call of its own.
void finalize_options_struct(velk_options *opts)
{
  free(opts->param_values);
  opts->param_values = nullptr;
}
