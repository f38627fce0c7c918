// cuvo-dump: prints coverage notes and counter-data files record by record.
// Options are taken in order and never end the program; then every operand
// is dumped.  The printer lives in the coverage library.
#include <cuvo/cuvo-dump.h>

#include <diag/diagnostic.h>
#include <support/libsupport.h>
#include <trove/libtrove.h>

#include <korvel/config.h>

#include <cstdio>
#include <cstring>
#include <getopt.h>

namespace {

constexpr const char *version_text = "8.3.0";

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

void print_version()
{
  printf("cuvo-dump %s%s\n", KORVEL_PKGVERSION, version_text);
  printf("Copyright (C) 2026 The Korvel toolchain developers.\n");
  printf("This program is free software; you may redistribute it under the terms of\n"
         "the licence that comes with its sources.\n"
         "This program has absolutely no warranty.\n");
}

const struct option options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {"long", no_argument, nullptr, 'l'},
    {"positions", no_argument, nullptr, 'p'},
    {"working-sets", no_argument, nullptr, 'w'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char **argv)
{
  const char *p = strrchr(argv[0], '/');
  progname = p ? p + 1 : argv[0];
  xmalloc_set_program_name(progname);
  unlock_std_streams();
  velk_init_libintl();
  diagnostic_initialize(global_dc, 0);

  int opt;
  while ((opt = getopt_long(argc, argv, "hlpvw", options, nullptr)) != -1) {
    switch (opt) {
    case 'h':
      print_usage();
      break;
    case 'v':
      print_version();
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
  return status;
}
