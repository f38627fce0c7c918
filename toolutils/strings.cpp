// strings: prints the runs of printable characters in files or standard
// input.  By default every byte of a file is scanned; with -d only the
// loaded data sections of files the object-file library recognises as
// objects.  Characters are 7-bit or 8-bit bytes, or 16-bit or 32-bit units
// of either byte order.
#include "strings-file.h"
#include "toolcomm.h"

#include <oxl.h>
#include <trove/libtrove.h>

#include <korvel/config.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace {

// Ends the process through std::exit, so the option cases that call it need no break. Status 0
// means help was asked for and adds the bug-report line.
[[noreturn]] void usage(FILE *stream, int status)
{
  std::fprintf(stream, "Usage: %s [option(s)] [file(s)]\n", program_name);
  std::fprintf(stream, " Display printable strings in [file(s)] (stdin by default)\n");
  std::fprintf(stream, " The options are:\n");
  std::fprintf(stream, "  -a - --all                Scan the entire file, not just the data section [default]\n"
                       "  -d --data                 Only scan the data sections in the file\n");
  std::fprintf(stream, "  -f --print-file-name      Print the name of the file before each string\n"
                       "  -n --bytes=[number]       Locate & print any NUL-terminated sequence of at\n"
                       "  -<number>                   least [number] characters (default 4).\n"
                       "  -t --radix={o,d,x}        Print the location of the string in base 8, 10 or 16\n"
                       "  -w --include-all-whitespace Include all whitespace as valid string characters\n"
                       "  -o                        An alias for --radix=o\n"
                       "  -T --target=<OXLNAME>     Specify the binary file format\n"
                       "  -e --encoding={s,S,b,l,B,L} Select character size and endianness:\n"
                       "                            s = 7-bit, S = 8-bit, {b,l} = 16-bit, {B,L} = 32-bit\n"
                       "  -s --output-separator=<string> String used to separate strings in output.\n"
                       "  @<file>                   Read options from <file>\n"
                       "  -h --help                 Display this information\n"
                       "  -v -V --version           Print the program's version number\n");
  list_supported_targets(program_name, stream);
  if (status == 0)
    std::fprintf(stream, "Report bugs to %s\n", KORVEL_BUGURL);
  std::exit(status);
}

const option long_options[] = {
    {"all", no_argument, nullptr, 'a'},
    {"data", no_argument, nullptr, 'd'},
    {"print-file-name", no_argument, nullptr, 'f'},
    {"bytes", required_argument, nullptr, 'n'},
    {"radix", required_argument, nullptr, 't'},
    {"include-all-whitespace", no_argument, nullptr, 'w'},
    {"encoding", required_argument, nullptr, 'e'},
    {"target", required_argument, nullptr, 'T'},
    {"output-separator", required_argument, nullptr, 's'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

// Digits are listed as options without an argument, so getopt returns "-12" as '1' and then '2'.
// option_source::after_short looks up the colons here as well, so both readers must share this
// string.
constexpr char short_options[] = "adfhHn:wot:e:T:s:Vv0123456789";

// Base 0 lets the text choose its radix: "010" gives 8 and "0x10" gives 16. Empty text gives 0,
// which main's minimum check then rejects.
int parse_length(const char *text)
{
  char *end;
  // Wraps like the int it lands in, so that "-1" reads as -1.
  auto value = static_cast<int>(std::strtoul(text, &end, 0));
  // The whole text must be a number. "12k" stops at the k and is fatal, and so is "-a5", which
  // main passes on as "a5".
  if (*end != '\0')
    fatal("invalid integer argument %s", text);
  return value;
}

// getopt hands out the characters of "-a5" one at a time; a digit option
// needs the whole argument it came from.  This follows which argument the
// characters are taken from.
class option_source {
public:
  option_source(int argc, char **argv) : argc_(argc), argv_(argv) {}

  // Must run before each getopt_long call, because optind may already have moved past the argument
  // by the time the option is returned.
  void before_next() { before_ = optind; }

  // The argument that held short option c, just returned by getopt.
  const char *after_short(int c)
  {
    const char *arg;
    size_t at;
    // A non-null current_ means getopt is still inside a group such as "-a5", so the character
    // just returned sits one past the previous one.
    if (current_ != nullptr) {
      arg = current_;
      at = index_ + 1;
    } else {
      // getopt may have stepped over non-options to reach it, none of
      // which is moved before this argument is done.
      int k = before_;
      // Uses getopt's own test for an option: a dash with something after it. For "file -a5" with
      // before_ at 1 the loop passes "file" and stops at index 2; a lone "-" is passed over too.
      while (k < argc_ && !(argv_[k][0] == '-' && argv_[k][1] != '\0'))
        k++;
      arg = k < argc_ ? argv_[k] : "";
      at = 1;
    }
    const char *spec = std::strchr(short_options, c);
    bool takes_argument = spec != nullptr && spec[1] == ':';
    // The argument is finished when the option takes a value, since the rest or the next argument
    // is that value, or when no character follows. In "-a5", 'a' at 1 leaves current_ set and '5'
    // at 2 clears it. The empty-string test comes before arg[at], which would lie beyond the end
    // of "".
    if (takes_argument || arg[0] == '\0' || arg[at] == '\0' || arg[at + 1] == '\0') {
      current_ = nullptr;
    } else {
      current_ = arg;
      index_ = at;
    }
    return arg;
  }

  // A long option uses up its whole argument, so no group can continue after it.
  void after_long() { current_ = nullptr; }

private:
  int argc_;
  char **argv_;
  int before_ = 1;
  const char *current_ = nullptr;
  size_t index_ = 0;
};

}  // namespace

int main(int argc, char **argv)
{
  std::setlocale(LC_ALL, "");

  program_name = argv[0];
  stdout_check_at_exit(program_name);
  xmalloc_set_program_name(program_name);
  oxl_set_error_program_name(program_name);
  // Kept so that the end of main can tell whether expandargv put a new vector in place of argv,
  // which then has to be freed.
  char **given = argv;
  expandargv(&argc, &argv);

  strings_file_options options;
  const char *numeric_arg = nullptr;
  // Built after expandargv, so that it walks the same vector as getopt_long.
  option_source source(argc, argv);
  for (;;) {
    source.before_next();
    // getopt_long stores an index only for a long option. The marker is -1 because 0 is a valid
    // index, that of "all".
    int long_index = -1;
    int c = getopt_long(argc, argv, short_options, long_options, &long_index);
    if (c == -1)
      break;
    if (long_index != -1)
      source.after_long();
    else if (c != '?') {
      const char *arg = source.after_short(c);
      // Every digit of "-12" stores the same argument, and a later numeric option replaces an
      // earlier one.
      if (c >= '0' && c <= '9')
        numeric_arg = arg;
    }
    switch (c) {
    case 'a':
      options.datasection_only = false;
      break;
    case 'd':
      options.datasection_only = true;
      break;
    case 'f':
      options.print_filenames = true;
      break;
    case 'H':
    case 'h':
      usage(stdout, 0);
    case 'n':
      options.scan.string_min = parse_length(optarg);
      break;
    case 'w':
      options.scan.include_all_whitespace = true;
      break;
    case 'T':
      options.target = optarg;
      break;
    case 'e':
      // Only a longer argument is refused here. An empty one leaves '\0' as the encoding for
      // strings_encoding_valid to judge after the loop.
      if (optarg[0] != '\0' && optarg[1] != '\0')
        usage(stderr, 1);
      options.scan.encoding = optarg[0];
      break;
    case 's':
      options.scan.output_separator = optarg;
      break;
    case 'o':
      options.scan.address_radix = 8;
      break;
    case 't':
      if (optarg[0] == '\0' || optarg[1] != '\0')
        usage(stderr, 1);
      switch (optarg[0]) {
      case 'o':
        options.scan.address_radix = 8;
        break;
      case 'd':
        options.scan.address_radix = 10;
        break;
      case 'x':
        options.scan.address_radix = 16;
        break;
      default:
        usage(stderr, 1);
      }
      break;
    case 'V':
    case 'v':
      print_version("strings");
    // Nothing to do per digit: the whole argument is parsed once, after the loop.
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
      break;
    default:
      usage(stderr, 1);
    }
  }

  // Applied after the loop, so a numeric option overrides -n in either order: "-8 -n 4" gives 8.
  // The + 1 skips the dash.
  if (numeric_arg != nullptr)
    options.scan.string_min = parse_length(numeric_arg + 1);
  // Catches "-n 0" as well as "-n -1", which parse_length returns as -1.
  if (options.scan.string_min < 1)
    fatal("invalid minimum string length %d", options.scan.string_min);
  if (!strings_encoding_valid(options.scan.encoding))
    usage(stderr, 1);

  if (oxl_init() != OXL_INIT_MAGIC)
    fatal("fatal error: liboxl ABI mismatch");
  set_default_oxl_target();

  int status = 0;
  if (optind >= argc) {
    if (!strings_scan_stream(stdin, "{standard input}", options))
      status = 1;
  } else {
    bool files_given = false;
    for (int i = optind; i < argc; i++) {
      // A lone "-" does not name standard input. It turns on whole-file scanning for the files
      // after it: with "-d a - b", a is scanned by data sections and b in full.
      if (std::strcmp(argv[i], "-") == 0) {
        options.datasection_only = false;
        continue;
      }
      files_given = true;
      // A file that fails sets the exit status, and the remaining files are still scanned.
      if (!strings_scan_file(argv[i], options))
        status = 1;
    }
    // Operands that were all "-" named nothing to scan.
    if (!files_given)
      usage(stderr, 1);
  }

  if (argv != given)
    freeargv(argv);
  return stdout_check(program_name, status);
}
