// The preprocessor hook of cpp: the driver preprocesses only (-E), reads
// standard input when no input is named, takes a second operand as the
// output, and gives inputs of unknown suffixes an explicit language.
#include <velk/driver.h>

#include <diag/diagnostic-core.h>

#include <cstdlib>
#include <cstring>

// Rewrites the decoded options in two passes. The first records what is needed: flags for a
// missing -E and a missing input, and the index of an operand that needs a language or becomes the
// output. The second builds a new array from these marks and copies the other entries in order.
// When nothing has to change, the caller's array is left in place.
int lang_specific_extra_outfiles = 0;

namespace {

// The suffixes that need no explicit language.
const char *const known_suffixes[] = {".c", ".C", ".S", ".m", ".cc", ".cxx", ".cpp", ".cp", ".c++", ".sx", nullptr};

// Compares the tail of the name case-sensitively; a name that is nothing but a suffix, such as .c,
// matches too.
bool has_known_suffix(const char *name)
{
  size_t len = strlen(name);
  for (const char *const *s = known_suffixes; *s; s++) {
    size_t slen = strlen(*s);
    if (slen <= len && strcmp(name + len - slen, *s) == 0)
      return true;
  }
  return false;
}

}  // namespace

void lang_specific_driver(cl_decoded_option **in_decoded_options, unsigned int *in_decoded_options_count, int *)
{
  is_cpp_driver = true;

  unsigned int argc = *in_decoded_options_count;
  cl_decoded_option *decoded = *in_decoded_options;
  bool need_E = true;
  bool read_stdin = true;
  bool lang_fixups = true;  // an explicit -x makes the suffix test pointless
  int seen_inputs = 0;
  // Index 0 holds the program name and the scan starts at 1, so 0 can mean not set.
  unsigned lang_c_pos = 0, lang_S_pos = 0, o_pos = 0;

  for (unsigned i = 1; i < argc; i++) {
    switch (decoded[i].code) {
    case OPT_E:
      need_E = false;
      break;
    case OPT_S:
    case OPT_c:
      fatal_error(input_location, "%qs is not a valid option to the preprocessor", decoded[i].orig_text);
    case OPT_x:
      lang_fixups = false;
      break;
    case OPTION_CODE_INPUT_FILE: {
      const char *arg = decoded[i].arg;
      if (strcmp(arg, "-") == 0) {
        read_stdin = false;
        break;
      }
      seen_inputs++;
      if (seen_inputs == 3)
        fatal_error(input_location, "too many input files");
      if (seen_inputs == 2) {
        o_pos = i;
      } else {
        read_stdin = false;
        // An -x counts here if it came before the first input; a later one leaves the recorded
        // position in force.
        if (lang_fixups && !has_known_suffix(arg)) {
          size_t len = strlen(arg);
          if (len >= 2 && strcmp(arg + len - 2, ".s") == 0)
            lang_S_pos = i;
          else
            lang_c_pos = i;
        }
      }
      break;
    }
    default:
      break;
    }
  }

  // The output operand turns into -o in its own slot and adds no entry, hence the separate o_pos
  // test. For cpp foo.txt out the count is 3, plus 1 for -E and 1 for -x, which makes 5.
  unsigned new_argc = argc + (need_E ? 1 : 0) + (read_stdin ? 1 : 0) + (lang_c_pos ? 1 : 0) + (lang_S_pos ? 1 : 0);
  if (new_argc == argc && !o_pos)
    return;

  cl_decoded_option *new_decoded = static_cast<cl_decoded_option *>(xcalloc(new_argc, sizeof(cl_decoded_option)));
  unsigned j = 0;
  new_decoded[j++] = decoded[0];
  if (need_E)
    generate_option(OPT_E, nullptr, 1, OPTION_CLASS_DRIVER, &new_decoded[j++]);
  for (unsigned i = 1; i < argc; i++) {
    if (i == lang_c_pos)
      generate_option(OPT_x, "c", 1, OPTION_CLASS_DRIVER, &new_decoded[j++]);
    else if (i == lang_S_pos)
      generate_option(OPT_x, "assembler-with-cpp", 1, OPTION_CLASS_DRIVER, &new_decoded[j++]);
    if (i == o_pos)
      generate_option(OPT_o, decoded[i].arg, 1, OPTION_CLASS_DRIVER, &new_decoded[j++]);
    else
      new_decoded[j++] = decoded[i];
  }
  if (read_stdin)
    generate_option_input_file("-", &new_decoded[j++]);

  *in_decoded_options_count = j;
  *in_decoded_options = new_decoded;
}

int lang_specific_pre_link()
{
  return 0;
}
