// The C++ language hook of velk++: links the C++ run-time library "plusrt"
// and the math library when the command line links, compiles inputs named
// *.c, *.i and *.h as C++, moves explicit -lm, time and C library options
// behind the run-time library, and adds -shared-libvelk.
#include <velk/driver.h>

#include <diag/diagnostic-core.h>

#include <cstdlib>
#include <cstring>

int lang_specific_extra_outfiles = 0;

namespace {

// Marks of the first pass, one word per option.
constexpr int LANGSPEC = 1 << 1;  // gets -x around it
constexpr int MATHLIB = 1 << 2;   // -l with the math library
constexpr int TIMELIB = 1 << 3;   // -l with the time library
constexpr int WITHLIBC = 1 << 4;  // -l with the C library
constexpr int SKIPOPT = 1 << 5;   // left out

const char *const math_library = "m";
const char *const time_library = "";

bool ends_with(const char *text, size_t len, const char *suffix)
{
  size_t slen = strlen(suffix);
  return len > slen && strcmp(text + len - slen, suffix) == 0;
}

bool is_header_name(const char *text, size_t len)
{
  static const char *const header_suffixes[] = {".H", ".h", ".hpp", ".hp", ".hxx", ".h++", ".HPP", ".tcc", ".hh"};
  for (const char *s : header_suffixes)
    if (ends_with(text, len, s))
      return true;
  return false;
}

}  // namespace

void lang_specific_driver(cl_decoded_option **in_decoded_options, unsigned int *in_decoded_options_count,
                          int *in_added_libraries)
{
  // -1: no run-time library; 0: not decided; 1: link it; 2: link it statically.
  int library = 0;
  bool need_math = math_library[0] != '\0';
  bool static_link = false;
  bool shared_libvelk = true;
  bool saw_speclang = false;
  unsigned added = 0;

  unsigned int argc = *in_decoded_options_count;
  cl_decoded_option *decoded = *in_decoded_options;
  int added_libraries = *in_added_libraries;
  int *args = static_cast<int *>(xcalloc(argc, sizeof(int)));

  for (unsigned i = 1; i < argc; i++) {
    const char *arg = decoded[i].arg;
    if (decoded[i].errors & OPTION_ERROR_MISSING_ARG)
      continue;
    switch (decoded[i].code) {
    case OPT_nostdlib:
    case OPT_nodefaultlibs:
    case OPT_c:
    case OPT_S:
    case OPT_E:
    case OPT_M:
    case OPT_MM:
    case OPT_fsyntax_only:
      // Nothing is linked.
      library = -1;
      break;

    case OPT_l:
      if (strcmp(arg, math_library) == 0) {
        args[i] |= MATHLIB;
        need_math = false;
      } else if (strcmp(arg, time_library) == 0) {
        args[i] |= TIMELIB;
      } else if (strcmp(arg, "c") == 0) {
        args[i] |= WITHLIBC;
      } else if (library == 0) {
        library = 1;
      }
      break;

    case OPT_Wl_:
    case OPT_Xlinker:
      // The argument may be an object that needs the run-time library.
      if (library == 0)
        library = 1;
      break;

    case OPT_x:
      if (library == 0 && (strcmp(arg, "c++") == 0 || strcmp(arg, "c++-cpp-output") == 0 ||
                           strcmp(arg, "objective-c++") == 0 || strcmp(arg, "objective-c++-cpp-output") == 0))
        library = 1;
      saw_speclang = true;
      break;

    case OPT_static:
      static_link = true;
      break;

    case OPT_static_libvelk:
      shared_libvelk = false;
      break;

    case OPT_static_libplusrt:
      library = library >= 0 ? 2 : library;
      args[i] |= SKIPOPT;
      break;

    case OPTION_CODE_INPUT_FILE: {
      size_t len = strlen(arg);
      if (len < 2)
        break;
      // An explicit language stands for the next input only.
      if (saw_speclang) {
        saw_speclang = false;
        break;
      }
      if (len > 2 && arg[len - 2] == '.' && (arg[len - 1] == 'c' || arg[len - 1] == 'i' || arg[len - 1] == 'h')) {
        args[i] |= LANGSPEC;
        added += 2;
      }
      // Every input but a header may need the run-time library.
      if (library == 0 && !is_header_name(arg, len))
        library = 1;
      break;
    }

    default:
      break;
    }
  }

  unsigned capacity = argc + added + (need_math ? 1 : 0) + (library > 0 ? 4 : 0) + 1;
  cl_decoded_option *new_decoded = static_cast<cl_decoded_option *>(xcalloc(capacity, sizeof(cl_decoded_option)));
  const cl_decoded_option *saw_math = nullptr;
  const cl_decoded_option *saw_time = nullptr;
  const cl_decoded_option *saw_libc = nullptr;

  unsigned j = 0;
  new_decoded[j++] = decoded[0];
  for (unsigned i = 1; i < argc; i++) {
    if (library > 0) {
      if ((args[i] & MATHLIB) && !saw_math) {
        saw_math = &decoded[i];
        continue;
      }
      if ((args[i] & TIMELIB) && !saw_time) {
        saw_time = &decoded[i];
        continue;
      }
      if ((args[i] & WITHLIBC) && !saw_libc) {
        saw_libc = &decoded[i];
        continue;
      }
    }
    if (args[i] & SKIPOPT)
      continue;
    if (args[i] & LANGSPEC) {
      const char *arg = decoded[i].arg;
      const char *lang;
      switch (arg[strlen(arg) - 1]) {
      case 'c':
        lang = "c++";
        break;
      case 'i':
        lang = "c++-cpp-output";
        break;
      case 'h':
        lang = "c++-header";
        break;
      default:
        velk_unreachable();
      }
      generate_option(OPT_x, lang, 1, OPTION_CLASS_DRIVER, &new_decoded[j++]);
      new_decoded[j++] = decoded[i];
      generate_option(OPT_x, "none", 1, OPTION_CLASS_DRIVER, &new_decoded[j++]);
      continue;
    }
    new_decoded[j++] = decoded[i];
  }

  if (library > 0) {
    if (library > 1 && !static_link) {
      generate_option(OPT_Wl_, "-Bstatic", 1, OPTION_CLASS_DRIVER, &new_decoded[j++]);
      generate_option(OPT_l, "plusrt", 1, OPTION_CLASS_DRIVER, &new_decoded[j++]);
      generate_option(OPT_Wl_, "-Bdynamic", 1, OPTION_CLASS_DRIVER, &new_decoded[j++]);
    } else {
      generate_option(OPT_l, "plusrt", 1, OPTION_CLASS_DRIVER, &new_decoded[j++]);
    }
    added_libraries++;
  }
  if (saw_math) {
    new_decoded[j++] = *saw_math;
  } else if (library > 0 && need_math) {
    generate_option(OPT_l, math_library, 1, OPTION_CLASS_DRIVER, &new_decoded[j++]);
    added_libraries++;
  }
  if (saw_time)
    new_decoded[j++] = *saw_time;
  if (saw_libc)
    new_decoded[j++] = *saw_libc;
  if (shared_libvelk && !static_link)
    generate_option(OPT_shared_libvelk, nullptr, 1, OPTION_CLASS_DRIVER, &new_decoded[j++]);

  velk_assert(j <= capacity);
  free(args);
  *in_decoded_options_count = j;
  *in_decoded_options = new_decoded;
  *in_added_libraries = added_libraries;
}

int lang_specific_pre_link()
{
  return 0;
}
