// unmangle: prints mangled symbol names readably.  Names come from the
// command line, or, without any, from the text of standard input, where
// every run of symbol characters is rewritten and the rest copied.
#include "toolcomm.h"
#include "unmangle-filter.h"

#include <oxl.h>
#include <trove/demangle.h>
#include <trove/libtrove.h>

#include <korvel/config.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <string>
#include <unistd.h>

namespace {

// Does not return, so the '?' and 'h' cases in run cannot fall into the ones below them.
[[noreturn]] void usage(FILE *stream, int status)
{
  std::fprintf(stream, "Usage: %s [options] [mangled names]\n", program_name);
  std::fprintf(stream, "Options are:\n  [-_|--strip-underscore]     Ignore first leading underscore%s\n", "");
  std::fprintf(stream, "  [-n|--no-strip-underscore]  Do not ignore a leading underscore%s\n", " (default)");
  std::fprintf(stream, "  [-p|--no-params]            Do not display function arguments\n"
                       "  [-i|--no-verbose]           Do not show implementation details (if any)\n"
                       "  [-R|--recurse-limit]        Enable a limit on recursion whilst demangling.  [Default]\n"
                       "  ]-r|--no-recurse-limit]     Disable a limit on recursion whilst demangling\n"
                       "  [-t|--types]                Also attempt to demangle type encodings\n"
                       "  [-s|--format ");
  // The style table ends at an entry with a null name. The first entry opens the brace and later
  // ones bring a comma, giving the form "{x,y}".
  for (const demangler_engine *e = libtrove_demanglers; e->demangling_style_name; e++)
    std::fprintf(stream, e == libtrove_demanglers ? "{%s" : ",%s", e->demangling_style_name);
  std::fprintf(stream, "}");
  std::fprintf(stream, "]\n");
  std::fprintf(stream, "  [@<file>]                   Read extra options from <file>\n"
                       "  [-h|--help]                 Display this information\n"
                       "  [-v|--version]              Show the version information\n"
                       "Demangled names are displayed to stdout.\n"
                       "If a name cannot be demangled it is just echoed to stdout.\n"
                       "If no names are provided on the command line, stdin is read.\n");
  if (status == 0)
    std::fprintf(stream, "Report bugs to %s.\n", KORVEL_BUGURL);
  std::exit(status);
}

// Both spellings of the recursion options map to one letter. getopt_long also takes unambiguous
// prefixes, which is how the --no-strip-underscore shown by usage reaches the plural entry.
const option long_options[] = {
    {"strip-underscore", no_argument, nullptr, '_'},
    {"format", required_argument, nullptr, 's'},
    {"help", no_argument, nullptr, 'h'},
    {"no-params", no_argument, nullptr, 'p'},
    {"no-recursion-limit", no_argument, nullptr, 'r'},
    {"no-recurse-limit", no_argument, nullptr, 'r'},
    {"no-strip-underscores", no_argument, nullptr, 'n'},
    {"no-verbose", no_argument, nullptr, 'i'},
    {"recursion-limit", no_argument, nullptr, 'R'},
    {"recurse-limit", no_argument, nullptr, 'R'},
    {"types", no_argument, nullptr, 't'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

// Written by length, so NUL bytes in the text do not cut it short. Emptying the string lets
// callers append the next piece without repeating this one.
void write_out(std::string &out)
{
  if (!out.empty())
    std::fwrite(out.data(), 1, out.size(), stdout);
  out.clear();
}

// Standard input through the filter.  Output reaches stdout before every
// read that may block, so a program talking to us through pipes gets each
// line's answer without waiting for our buffer to fill.
void filter_stdin(const unmangle_settings &settings)
{
  // Static, so the filter is built once, from the settings of the first call, and the 64 KiB
  // buffer stays off the stack.
  static unmangle_filter filter(settings);
  static char in[1 << 16];
  std::string out;
  // Room for output twice the size of a full read; the string still grows if names expand further.
  out.reserve(sizeof in * 2);
  for (;;) {
    // On the first pass out is empty and nothing is written. Later passes hand over the result of
    // the previous read before waiting for the next.
    write_out(out);
    // Nobody takes the answers any more: reading on is of no use.
    if (stdout_flush() != 0 || std::ferror(stdout))
      return;
    // read returns as soon as some bytes are there, while fread would wait for a full buffer and
    // hold back the answers.
    ssize_t n = read(STDIN_FILENO, in, sizeof in);
    // An interrupted read is tried again. out was already emptied, so going round again writes
    // nothing twice.
    if (n < 0 && errno == EINTR)
      continue;
    // End of input and a read error both end the loop, and what the filter produced so far is
    // still completed below.
    if (n <= 0)
      break;
    // A read may end in the middle of a name, so one filter object serves all reads and finish is
    // called only after the last.
    filter.feed(in, static_cast<size_t>(n), out);
  }
  filter.finish(out);
  write_out(out);
  stdout_flush();
}

// Options, then the names of the command line or standard input; the exit
// status.
int run(int argc, char **argv)
{
  unmangle_settings settings;
  int c;
  while ((c = getopt_long(argc, argv, "_hinprRs:tv", long_options, nullptr)) != EOF) {
    switch (c) {
    case '?':
      usage(stderr, 1);
    case 'h':
      usage(stdout, 0);
    case 'n':
      settings.strip_underscore = false;
      break;
    case 'p':
      settings.flags &= ~DEMANGLE_PARAMS;
      break;
    // -r and -R set and clear the same flag, so the last one given wins.
    case 'r':
      settings.flags |= DEMANGLE_NO_RECURSE_LIMIT;
      break;
    case 'R':
      settings.flags &= ~DEMANGLE_NO_RECURSE_LIMIT;
      break;
    case 't':
      settings.flags |= DEMANGLE_TYPES;
      break;
    case 'i':
      settings.flags &= ~DEMANGLE_VERBOSE;
      break;
    case 'v':
      print_version("unmangle");
    case '_':
      settings.strip_underscore = true;
      break;
    case 's': {
      // The style is not part of settings: it goes into the demangler's global state, which the
      // alphabet check below reads back.
      demangling_styles style = cplus_demangle_name_to_style(optarg);
      if (style == unknown_demangling) {
        std::fprintf(stderr, "%s: unknown demangling style `%s'\n", program_name, optarg);
        // Returns instead of exiting, so main still frees the argument vector and checks stdout.
        return 1;
      }
      cplus_demangle_set_style(style);
      break;
    }
    }
  }

  if (optind < argc) {
    std::string out;
    for (int i = optind; i < argc; i++) {
      unmangle_name(argv[i], settings, out);
      out += '\n';
      write_out(out);
    }
    stdout_flush();
    // The status is 0 even when a name could not be demangled.
    return 0;
  }

  // Needed only for standard input, where names must be picked out of running text; a command-line
  // argument is taken whole as one name.
  if (!has_symbol_alphabet(current_demangling_style))
    fatal("Internal error: no symbol alphabet for current style");
  filter_stdin(settings);
  return 0;
}

}  // namespace

int main(int argc, char **argv)
{
  program_name = argv[0];
  stdout_check_at_exit(program_name);
  xmalloc_set_program_name(program_name);
  oxl_set_error_program_name(program_name);
  // Compared with argv after run to see whether expandargv supplied a vector that must be freed.
  char **given = argv;
  expandargv(&argc, &argv);
  int status = run(argc, argv);
  if (argv != given)
    freeargv(argv);
  return stdout_check(program_name, status);
}
