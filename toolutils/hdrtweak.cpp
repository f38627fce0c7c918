// hdrtweak: edits the machine, file type and OS ABI fields of ELF headers
// and the x86 feature property in place, in files and archive members.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>

#include <korvel/config.h>
#include <trove/libtrove.h>

#include "elfcomm.h"
#include "hdrtweak-edit.h"
#include "toolcomm.h"

using namespace elfcomm;

namespace {

// Turns the command line into a set of shared match and change values, then runs process_file on
// the files named. The option loop in main finishes before the first file is touched, so an option
// applies to all files wherever it stands. Names of machines, types, ABIs and features pass
// through the _or_die helpers, which give back a number or end the program with status 1. The exit
// status gathers the results of all files.
enum option_values {
  // Numbering from 150 keeps these values clear of 'h' (104) and 'v' (118), which share the switch
  // in main.
  OPTION_INPUT_MACH = 150,
  OPTION_OUTPUT_MACH,
  OPTION_INPUT_TYPE,
  OPTION_OUTPUT_TYPE,
  OPTION_INPUT_OSABI,
  OPTION_OUTPUT_OSABI,
  OPTION_ENABLE_X86_FEATURE,
  OPTION_DISABLE_X86_FEATURE,
};

const struct option options[] = {
    {"input-mach", required_argument, nullptr, OPTION_INPUT_MACH},
    {"output-mach", required_argument, nullptr, OPTION_OUTPUT_MACH},
    {"input-type", required_argument, nullptr, OPTION_INPUT_TYPE},
    {"output-type", required_argument, nullptr, OPTION_OUTPUT_TYPE},
    {"input-osabi", required_argument, nullptr, OPTION_INPUT_OSABI},
    {"output-osabi", required_argument, nullptr, OPTION_OUTPUT_OSABI},
    {"enable-x86-feature", required_argument, nullptr, OPTION_ENABLE_X86_FEATURE},
    {"disable-x86-feature", required_argument, nullptr, OPTION_DISABLE_X86_FEATURE},
    {"version", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, no_argument, nullptr, 0},
};

// The bug address is printed only for status 0, the requested help; wrong usage goes to stderr
// with status 1.
[[noreturn]] void usage(FILE *stream, int status)
{
  std::fprintf(stream, "Usage: %s <option(s)> elffile(s)\n", program_name);
  std::fprintf(stream, " Update the ELF header of ELF files\n");
  std::fprintf(stream, " The options are:\n");
  std::fprintf(stream, "  --input-mach <machine>      Set input machine type to <machine>\n"
                       "  --output-mach <machine>     Set output machine type to <machine>\n"
                       "  --input-type <type>         Set input file type to <type>\n"
                       "  --output-type <type>        Set output file type to <type>\n"
                       "  --input-osabi <osabi>       Set input OSABI to <osabi>\n"
                       "  --output-osabi <osabi>      Set output OSABI to <osabi>\n");
  std::fprintf(stream, "  --enable-x86-feature <feature>\n"
                       "                              Enable x86 feature <feature>\n"
                       "  --disable-x86-feature <feature>\n"
                       "                              Disable x86 feature <feature>\n");
  std::fprintf(stream,
               "  -h --help                   Display this information\n"
               "  -v --version                Display the version number of %s\n",
               program_name);
  if (status == 0)
    std::fprintf(stream, "Report bugs to %s\n", KORVEL_BUGURL);
  std::exit(status);
}

// The ELF class is derived from the machine number, so each machine option sets both values
// together and they cannot disagree.
int machine_or_die(const char *name, int *elf_class_out)
{
  int machine = elf_machine(name);
  if (machine < 0) {
    error("Unknown machine type: %s\n", name);
    std::exit(1);
  }
  *elf_class_out = elf_class(machine);
  return machine;
}

int type_or_die(const char *name)
{
  int type = elf_type(name);
  if (type < 0) {
    error("Unknown type: %s\n", name);
    std::exit(1);
  }
  return type;
}

int osabi_or_die(const char *name)
{
  int osabi = elf_osabi(name);
  if (osabi < 0) {
    error("Unknown OSABI: %s\n", name);
    std::exit(1);
  }
  return osabi;
}

// Failure is 0 here, not a negative number as in the helpers above, because the result is used as
// a bit mask.
int feature_or_die(const char *name)
{
  int feature = elf_x86_feature(name);
  if (feature == 0)
    std::exit(1);
  return feature;
}

}  // namespace

int main(int argc, char **argv)
{
  program_name = "hdrtweak";
  // Set up before parsing, since usage, print_version and the _or_die helpers leave through
  // std::exit and skip the final return.
  stdout_check_at_exit(program_name);
  xmalloc_set_program_name(program_name);
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  // Kept so that the end of main can tell whether expandargv put a new vector in place of argv.
  char **const given_argv = argv;
  expandargv(&argc, &argv);

  int c;
  while ((c = getopt_long(argc, argv, "hv", options, nullptr)) != EOF) {
    switch (c) {
    case OPTION_INPUT_MACH:
      input_elf_machine = machine_or_die(optarg, &input_elf_class);
      break;
    case OPTION_OUTPUT_MACH:
      output_elf_machine = machine_or_die(optarg, &output_elf_class);
      break;
    case OPTION_INPUT_TYPE:
      input_elf_type = type_or_die(optarg);
      break;
    case OPTION_OUTPUT_TYPE:
      output_elf_type = type_or_die(optarg);
      break;
    case OPTION_INPUT_OSABI:
      input_elf_osabi = osabi_or_die(optarg);
      break;
    case OPTION_OUTPUT_OSABI:
      output_elf_osabi = osabi_or_die(optarg);
      break;
    case OPTION_ENABLE_X86_FEATURE: {
      int f = feature_or_die(optarg);
      // The last option wins for each feature bit: with f = 1, enabling and then disabling leaves
      // enable 0 and disable 1, so no bit is ever set in both masks.
      enable_x86_features |= f;
      disable_x86_features &= ~f;
      break;
    }
    case OPTION_DISABLE_X86_FEATURE: {
      int f = feature_or_die(optarg);
      disable_x86_features |= f;
      enable_x86_features &= ~f;
      break;
    }
    case 'h':
      // No break is needed here or below, as usage and print_version do not return.
      usage(stdout, 0);
    case 'v':
      print_version(program_name);
    default:
      usage(stderr, 1);
    }
  }

  // Input options only narrow the match, so at least one output or feature option is required
  // besides a file. An unset output is -1 because 0 is accepted as a number by the helpers.
  if (optind == argc || (output_elf_machine == -1 && output_elf_type == -1 && output_elf_osabi == -1 &&
                         enable_x86_features == 0 && disable_x86_features == 0))
    usage(stderr, 1);

  int status = 0;
  // Results are joined with OR, so a later file that returns 0 cannot hide an earlier nonzero
  // result.
  while (optind < argc)
    status |= process_file(argv[optind++]);
  // Freed only after the loop, which still reads file names from this vector; the vector given to
  // main must not be freed.
  if (argv != given_argv)
    freeargv(argv);
  return stdout_check(program_name, status);
}
