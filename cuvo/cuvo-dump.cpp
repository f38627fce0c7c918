// cuvo-dump: prints coverage notes and counter-data files record by record.
// Options are taken in order and never end the program; then every operand
// is dumped.  The printer lives in the coverage library.
#include <cuvo/cuvo-dump.h>
#include <cuvo/cuvo-program.h>

#include <diag/diagnostic.h>
#include <support/libsupport.h>
#include <trove/libtrove.h>

#include <korvel/config.h>

#include <cstdio>
#include <cstring>
#include <getopt.h>

namespace {

void print_usage()
{
  printf("Usage: cuvo-dump [OPTION] ... cuvofiles\n");
  printf("Print coverage file contents\n");
  printf("  -h, --help           Print this help\n");
  printf("  -l, --long           Dump record contents too\n");
  printf("  -p, --positions      Dump record positions\n");
  printf("  -v, --version        Print version number\n");
  printf("  -w, --working-sets   Dump working set computed from summary\n");
  printf("\nFor bug reporting instructions, please see:\n%s.\n", KORVEL_BUGURL);
}

const struct option options[] = {
    {"help", no_argument, nullptr, 'h'},         {"version", no_argument, nullptr, 'v'},
    {"long", no_argument, nullptr, 'l'},         {"positions", no_argument, nullptr, 'p'},
    {"working-sets", no_argument, nullptr, 'w'}, {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char **argv)
{
  cuvo_program_start(argv[0]);
  stdout_check_at_exit(progname);

  int opt;
  while ((opt = getopt_long(argc, argv, "hlpvw", options, nullptr)) != -1) {
    switch (opt) {
    case 'h':
      print_usage();
      break;
    case 'v':
      cuvo_print_version("cuvo-dump");
      break;
    case 'l':
      flag_dump_contents = 1;
      break;
    case 'p':
      flag_dump_positions = 1;
      break;
    case 'w':
      flag_dump_working_sets = 1;
      break;
    default:
      fnotice(stderr, "unknown flag `%c'\n", optopt ? optopt : '?');
    }
  }
  // A file that cannot be dumped makes the run a failure; the others are
  // still dumped.
  int status = 0;
  for (; optind < argc; optind++)
    status |= dump_cuvo_file(argv[optind]);
  return stdout_check(progname, status);
}
