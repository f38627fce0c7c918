// Help listings: options grouped by class or language, with their help
// text wrapped to the output width, optionally with their current values,
// and the parameters.  An option is listed at most once per run.
#include <options/opts.h>
#include <options/params.h>

#include <diag/diagnostic.h>
#include <diag/intl.h>
#include <trove/libtrove.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "opts-internal.h"

namespace {

// Turns sets of flag masks into a printed listing. print_specific_help settles the width, picks a
// heading and calls print_filtered_help, which walks the parameter or option table and gives each
// row that passes to wrap_help for a two-column layout. The width and two mark arrays live in the
// velk_options object and are carried into later calls, so what a call prints depends on the calls
// before it.
const char undocumented_msg[] = "This option lacks documentation.";
const char use_diagnosed_msg[] = "Uses of this option are diagnosed.";

}  // namespace

// Prints the item in the left column and the text in the right one, continuing below an empty
// item. An overlong item widens only its own line, as item_width is 0 afterwards. Empty help still
// prints the item, because the loop tests at its end.
void wrap_help(const char *help, const char *item, unsigned int item_width, unsigned int columns)
{
  size_t len = strlen(help);
  do {
    unsigned int col_width = item_width > HELP_LEFT_COLUMN ? item_width : HELP_LEFT_COLUMN;
    // The 3 covers two leading blanks and the one between the columns: 80 columns with a col_width
    // of 30 leave 47. The comparison keeps the unsigned subtraction from wrapping on a narrow
    // output.
    unsigned int remaining = columns > 3 + col_width ? columns - 3 - col_width : 0;
    size_t room = len;
    if (len > remaining) {
      // The last break before the room runs out: before a blank, or after
      // a '-' or '/' that follows a letter and comes before no blank.
      size_t i = 0, brk = len;
      bool found = false;
      for (; i < len; i++) {
        // The scan passes the limit until it has a break, so an overlong word overruns the line
        // instead of being cut.
        if (i >= remaining && found)
          break;
        if (help[i] == ' ') {
          brk = i;
          found = true;
        } else if ((help[i] == '-' || help[i] == '/') && help[i + 1] != ' ' && i > 0 &&
                   isalpha(static_cast<unsigned char>(help[i - 1]))) {
          brk = i + 1;
          found = true;
        }
      }
      room = found ? brk : len;
    }
    printf("  %-*.*s %.*s\n", static_cast<int>(col_width), static_cast<int>(item_width), item, static_cast<int>(room),
           help);
    item = "";
    item_width = 0;
    // Dropping the blanks also guarantees progress: a break at a leading blank gives a room of 0,
    // and the loop would otherwise never end.
    while (help[room] == ' ')
      room++;
    help += room;
    len -= room;
  } while (len);
}

// A row passes with every bit of a nonzero include_flags or at least one bit of any_flags, and in
// both cases no bit of exclude_flags. lang_mask only helps to spell enum values.
void print_filtered_help(unsigned int include_flags, unsigned int exclude_flags, unsigned int any_flags,
                         unsigned int columns, velk_options *opts, unsigned int lang_mask)
{
  // Parameters have no marks, so each request lists them again. The test is for equality: this
  // class combined with another bit goes on to the option table.
  if (include_flags == OPTION_CLASS_PARAMS) {
    for (size_t i = 0; i < get_num_compiler_params(); i++) {
      const param_info &p = compiler_params[i];
      const char *help = p.help;
      if (!help || !*help) {
        if (exclude_flags & OPTION_UNDOCUMENTED)
          continue;
        help = undocumented_msg;
      }
      help = _(help);
      std::string text = help;
      if (!opts->quiet_flag) {
        char buf[128];
        snprintf(buf, sizeof buf, _("default %d minimum %d maximum %d"), p.default_value, p.min_value, p.max_value);
        text = buf;
      }
      wrap_help(text.c_str(), p.option, static_cast<unsigned int>(strlen(p.option)), columns);
    }
    putchar('\n');
    return;
  }

  if (!opts->help_printed)
    opts->help_printed = xcnewvec<unsigned char>(cl_options_count);
  if (!opts->help_enum_printed)
    opts->help_enum_printed = xcnewvec<unsigned char>(cl_enums_count);

  bool found = false, displayed = false;
  for (unsigned int i = 0; i < cl_options_count; i++) {
    const cl_option *option = &cl_options[i];
    if (include_flags == 0 || (option->flags & include_flags) != include_flags) {
      if ((option->flags & any_flags) == 0)
        continue;
    }
    if (option->flags & exclude_flags)
      continue;
    // The driver documents its own options.
    if ((option->flags & (OPTION_CLASS_DRIVER | OPTION_CLASS_TARGET | OPTION_CLASS_COMMON | OPTION_LANG_ALL)) ==
        OPTION_CLASS_DRIVER)
      continue;
    // Recorded before the mark is tested, so the closing message can tell no match from matches
    // that were all shown earlier.
    found = true;
    if (opts->help_printed[i])
      continue;
    opts->help_printed[i] = 1;

    const char *help = option->help;
    if (!help) {
      if (exclude_flags & OPTION_UNDOCUMENTED)
        continue;
      help = undocumented_msg;
    }
    std::string text = help;
    if (option->alias_target < cl_options_count && cl_options[option->alias_target].help) {
      char buf[256];
      const char *target = cl_options[option->alias_target].text;
      // Compares addresses, not text: help points to this array only if it was assigned above.
      if (help == undocumented_msg)
        snprintf(buf, sizeof buf, _("Same as %s.  Use the latter option instead."), target);
      else
        snprintf(buf, sizeof buf, _("%s  Same as %s."), help, target);
      text = buf;
    }
    if (option->warn_message)
      text += std::string("  ") + use_diagnosed_msg;
    text = _(text.c_str());

    std::string item, description;
    // Help text can bring its own item, placed before a tab; otherwise the option's text serves.
    size_t tab = text.find('\t');
    if (tab != std::string::npos) {
      item = text.substr(0, tab);
      description = text.substr(tab + 1);
    } else {
      item = option->text;
      description = text;
    }

    // The current value replaces the help text instead of following it. An item of 28 characters
    // gets two tabs, one of 29 a single tab. An option without a variable, or a deferred one,
    // shows no value.
    if (!opts->quiet_flag) {
      description = item.size() < 29 ? "\t\t" : "\t";
      void *flag_var = option_flag_var(static_cast<int>(i), opts);
      if (flag_var && option->var_kind != OPTION_VAR_DEFER) {
        if (option->flags & OPTION_JOINED) {
          if (option->var_kind == OPTION_VAR_STRING) {
            if (const char *s = *static_cast<const char **>(flag_var))
              description += s;
          } else if (option->var_kind == OPTION_VAR_ENUM) {
            const cl_enum *e = &cl_enums[option->var_enum];
            const char *arg = nullptr;
            enum_value_to_arg(e->values, &arg, e->get(flag_var), lang_mask);
            description += arg ? arg : "[default]";
          } else {
            description += std::to_string(*static_cast<int *>(flag_var));
          }
        } else {
          description += option_enabled(static_cast<int>(i), opts) ? _("[enabled]") : _("[disabled]");
        }
      }
    }

    // A range_max of -1 means no range. Otherwise the limits join the item and count towards the
    // width given to wrap_help.
    if (option->range_max != -1) {
      char buf[64];
      snprintf(buf, sizeof buf, "<%d,%d>", option->range_min, option->range_max);
      item += buf;
    }
    wrap_help(description.c_str(), item.c_str(), static_cast<unsigned int>(item.size()), columns);
    displayed = true;
    // Enum marks: 0 is not needed, 1 waits for the value list below, 2 is already listed and must
    // not fall back to 1.
    if (option->var_kind == OPTION_VAR_ENUM && opts->help_enum_printed[option->var_enum] != 2)
      opts->help_enum_printed[option->var_enum] = 1;
  }

  if (!found) {
    unsigned int langs = include_flags & OPTION_LANG_ALL;
    if (langs == 0)
      printf(_(" No options with the desired characteristics were found\n"));
    else
      for (unsigned int i = 0; i < cl_lang_count; i++)
        if (langs & (1u << i))
          printf(_(" None found.  Use --help=%s to show *all* the options supported by the %s front-end.\n"),
                 lang_names[i], lang_names[i]);
  } else if (!displayed) {
    printf(_(" All options with the desired characteristics have already been displayed\n"));
  }
  putchar('\n');

  for (unsigned int i = 0; i < cl_enums_count; i++) {
    if (opts->help_enum_printed[i] != 1 || !cl_enums[i].help)
      continue;
    printf("  %s\n    ", _(cl_enums[i].help));
    // pos is the current column, starting after the indent. With 20 columns, values of 4, 9 and 3
    // characters end at 8 and 18, and the third would reach 22, so it starts a new line.
    unsigned int pos = 4;
    bool first = true;
    for (const cl_enum_arg *v = cl_enums[i].values; v->text; v++) {
      unsigned int len = static_cast<unsigned int>(strlen(v->text));
      if (first) {
        first = false;
      } else if (pos + 1 + len <= columns) {
        putchar(' ');
        pos++;
      } else {
        printf("\n    ");
        pos = 4;
      }
      fputs(v->text, stdout);
      pos += len;
    }
    printf("\n\n");
    opts->help_enum_printed[i] = 2;
  }
}

void print_specific_help(unsigned int include_flags, unsigned int exclude_flags, unsigned int any_flags,
                         velk_options *opts, unsigned int lang_mask)
{
  // Zero means not settled yet. The result is stored for later calls, with INT_MAX replaced by 80.
  if (opts->help_columns == 0) {
    int width = get_terminal_width();
    opts->help_columns = width == INT_MAX ? 80 : width;
  }
  const char *description = nullptr, *lang = "";
  // Bits are visited from low to high and a recognised one overwrites the heading, so with several
  // classes the highest decides.
  for (unsigned int bit = 1; bit <= OPTION_CLASS_COMMON; bit <<= 1) {
    if (!(include_flags & bit))
      continue;
    switch (bit) {
    case OPTION_CLASS_DRIVER:
      break;
    case OPTION_CLASS_TARGET:
      description = _("The following options are target specific");
      break;
    case OPTION_CLASS_WARNING:
      description = _("The following options control compiler warning messages");
      break;
    case OPTION_CLASS_OPTIMIZATION:
      description = _("The following options control optimizations");
      break;
    case OPTION_CLASS_COMMON:
      description = _("The following options are language-independent");
      break;
    case OPTION_CLASS_PARAMS:
      description = _("The --param option recognizes the following as parameters");
      break;
    default:
      if (bit & OPTION_LANG_ALL) {
        for (unsigned int i = 0; i < cl_lang_count; i++)
          if (bit == 1u << i)
            lang = lang_names[i];
        description = exclude_flags & OPTION_LANG_ALL ? _("The following options are specific to just the language ")
                                                      : _("The following options are supported by the language ");
      }
      break;
    }
  }
  // With no class or language heading, the option's properties decide, in order: a mask with both
  // separate and joined is titled as separate. A mask that fits none is an internal error, since
  // the printf below needs a description.
  if (!description) {
    if (any_flags == 0) {
      if (include_flags & OPTION_UNDOCUMENTED)
        description = _("The following options are not documented");
      else if (include_flags & OPTION_SEPARATE)
        description = _("The following options take separate arguments");
      else if (include_flags & OPTION_JOINED)
        description = _("The following options take joined arguments");
      else
        internal_error("unrecognized include_flags 0x%x passed to print_specific_help", include_flags);
    } else if (any_flags & OPTION_LANG_ALL) {
      description = _("The following options are language-related");
    } else {
      description = _("The following options are language-independent");
    }
  }
  printf("%s%s:\n", description, lang);
  print_filtered_help(include_flags, exclude_flags, any_flags, static_cast<unsigned int>(opts->help_columns), opts,
                      lang_mask);
}
