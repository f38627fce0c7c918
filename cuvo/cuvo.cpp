// cuvo: coverage reports from the notes and counter-data files of
// instrumented objects.  Options, the file names of each operand and the
// batches; everything else lives in the coverage library.
#include <cuvo/cuvo.h>
#include <cuvo/cuvo-program.h>

#include <diag/diagnostic.h>
#include <support/libsupport.h>
#include <trove/libtrove.h>

#include <korvel/config.h>

#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <sys/stat.h>

namespace {

// Reports on each operand through globals shared with the coverage library. process_args turns
// options into library flags and returns the index of the first operand. For each operand main has
// create_file_names set bbg_file_name and da_file_name, then calls read_graph_file and
// read_count_file, which take no arguments and so need the names set first. process_all_functions,
// generate_results and release_structures follow, after each operand in intermediate format and
// otherwise once after the last. print_usage and print_version end the run.
[[noreturn]] void print_usage(int error_p)
{
  FILE *file = error_p ? stderr : stdout;
  int status = error_p ? 1 : 0;
  fnotice(file, "Usage: cuvo [OPTION...] SOURCE|OBJ...\n\n");
  fnotice(file, "Print code coverage information.\n\n");
  fnotice(file, "  -a, --all-blocks                Show information for every basic block\n");
  fnotice(file, "  -b, --branch-probabilities      Include branch probabilities in output\n");
  fnotice(file, "  -c, --branch-counts             Output counts of branches taken\n"
                "                                    rather than percentages\n");
  fnotice(file, "  -d, --display-progress          Display progress information\n");
  fnotice(file, "  -f, --function-summaries        Output summaries for each function\n");
  fnotice(file, "  -h, --help                      Print this help, then exit\n");
  fnotice(file, "  -i, --intermediate-format       Output .cuvo file in intermediate text format\n");
  fnotice(file, "  -j, --human-readable            Output human readable numbers\n");
  fnotice(file, "  -k, --use-colors                Emit colored output\n");
  fnotice(file, "  -l, --long-file-names           Use long output file names for included\n"
                "                                    source files\n");
  fnotice(file, "  -m, --demangled-names           Output demangled function names\n");
  fnotice(file, "  -n, --no-output                 Do not create an output file\n");
  fnotice(file, "  -o, --object-directory DIR|FILE Search for object files in DIR or called FILE\n");
  fnotice(file, "  -p, --preserve-paths            Preserve all pathname components\n");
  fnotice(file, "  -r, --relative-only             Only show data for relative sources\n");
  fnotice(file, "  -s, --source-prefix DIR         Source prefix to elide\n");
  fnotice(file, "  -u, --unconditional-branches    Show unconditional branch counts too\n");
  fnotice(file, "  -v, --version                   Print version number, then exit\n");
  fnotice(file, "  -w, --verbose                   Print verbose informations\n");
  fnotice(file, "  -x, --hash-filenames            Hash long pathnames\n");
  fnotice(file, "\nFor bug reporting instructions, please see:\n%s.\n", KORVEL_BUGURL);
  exit(status);
}

[[noreturn]] void print_version()
{
  cuvo_print_version("cuvo");
  exit(0);
}

// Each long name maps to a short letter, so one switch serves both; the letters and their argument
// needs must agree with opts in process_args. object-directory and object-file share 'o', as
// create_file_names finds out with stat which of the two it was given.
const struct option options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {"verbose", no_argument, nullptr, 'w'},
    {"all-blocks", no_argument, nullptr, 'a'},
    {"branch-probabilities", no_argument, nullptr, 'b'},
    {"branch-counts", no_argument, nullptr, 'c'},
    {"intermediate-format", no_argument, nullptr, 'i'},
    {"human-readable", no_argument, nullptr, 'j'},
    {"no-output", no_argument, nullptr, 'n'},
    {"long-file-names", no_argument, nullptr, 'l'},
    {"function-summaries", no_argument, nullptr, 'f'},
    {"demangled-names", no_argument, nullptr, 'm'},
    {"preserve-paths", no_argument, nullptr, 'p'},
    {"relative-only", no_argument, nullptr, 'r'},
    {"object-directory", required_argument, nullptr, 'o'},
    {"object-file", required_argument, nullptr, 'o'},
    {"source-prefix", required_argument, nullptr, 's'},
    {"unconditional-branches", no_argument, nullptr, 'u'},
    {"display-progress", no_argument, nullptr, 'd'},
    {"hash-filenames", no_argument, nullptr, 'x'},
    {"use-colors", no_argument, nullptr, 'k'},
    {nullptr, 0, nullptr, 0},
};

int process_args(int argc, char **argv)
{
  int opt;
  const char *opts = "abcdfhijklmno:prs:uvwx";
  while ((opt = getopt_long(argc, argv, opts, options, nullptr)) != -1) {
    switch (opt) {
    case 'a':
      flag_all_blocks = 1;
      break;
    case 'b':
      flag_branches = 1;
      break;
    case 'c':
      flag_counts = 1;
      break;
    case 'f':
      flag_function_summary = 1;
      break;
    case 'h':
      print_usage(false);
    case 'l':
      flag_long_names = 1;
      break;
    case 'j':
      flag_human_readable_numbers = 1;
      break;
    case 'k':
      flag_use_colors = 1;
      break;
    case 'm':
      flag_demangled_names = 1;
      break;
    // -i sets flag_cuvo_file as well, so the later of the two options decides: -n -i leaves it at
    // 1, -i -n at 0.
    case 'n':
      flag_cuvo_file = 0;
      break;
    // Points into argv rather than at a copy, as source_prefix does, so argv must stay allocated
    // until the reports are done.
    case 'o':
      object_directory = optarg;
      break;
    case 's':
      source_prefix = optarg;
      source_length = strlen(source_prefix);
      break;
    case 'r':
      flag_relative_only = 1;
      break;
    case 'p':
      flag_preserve_paths = 1;
      break;
    case 'u':
      flag_unconditional = 1;
      break;
    case 'i':
      flag_intermediate_format = 1;
      flag_cuvo_file = 1;
      break;
    case 'd':
      flag_display_progress = 1;
      break;
    case 'x':
      flag_hash_filenames = 1;
      break;
    case 'w':
      flag_verbose = 1;
      break;
    case 'v':
      print_version();
    default:
      print_usage(true);
    }
  }
  return optind;
}

// Forms bbg_file_name and da_file_name for an operand.
void create_file_names(const char *file_name)
{
  // Releases the names made for the previous operand. The time and stamp are reset with them, so
  // nothing of that operand carries over.
  free(bbg_file_name);
  free(da_file_name);
  bbg_file_name = da_file_name = nullptr;
  bbg_file_time = 0;
  bbg_stamp = 0;

  std::string base;
  if (object_directory && object_directory[0]) {
    struct stat st;
    base = object_directory;
    // With a directory, only the operand's base name is kept: -o build and src/a.c give build/a.c,
    // then build/a.cvno and build/a.cvda. Anything else, a path that does not exist included, is
    // itself the base for every operand.
    if (stat(object_directory, &st) == 0 && S_ISDIR(st.st_mode)) {
      if (base.back() != '/')
        base += '/';
      base += lbasename(file_name);
    }
  } else {
    base = file_name;
  }
  // Only the last component loses its suffix.
  size_t last = base.rfind('/');
  // A dot before the last slash belongs to a directory: in out.d/foo the dot is at 3 and the slash
  // at 5, so nothing is cut. In src/a.c the dot at 5 follows the slash at 3, which leaves src/a.
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && (last == std::string::npos || dot > last))
    base.resize(dot);
  bbg_file_name = xstrdup((base + ".cvno").c_str());
  da_file_name = xstrdup((base + ".cvda").c_str());
}

}  // namespace

int main(int argc, char **argv)
{
  cuvo_program_start(argv[0]);
  // Registered before the options are read because help, version and usage errors leave through
  // exit() rather than the return below.
  stdout_check_at_exit(progname);
  // Kept to tell at the end whether expandargv made a new vector; the one main was given must not
  // be passed to freeargv.
  char **const given_argv = argv;
  expandargv(&argc, &argv);

  int argno = process_args(argc, argv);
  if (argno == argc)
    print_usage(true);
  if (argc - argno > 1)
    multiple_files = 1;

  int first_arg = argno;
  for (; argno != argc; argno++) {
    if (flag_display_progress)
      printf("Processing file %d out of %d\n", argno - first_arg + 1, argc - first_arg);
    create_file_names(argv[argno]);
    read_graph_file();
    read_count_file();
    // With operands a, b and c, intermediate format runs this block three times; otherwise it runs
    // once, after all three have been read, with c as the name passed to generate_results.
    if (flag_intermediate_format || argno == argc - 1) {
      process_all_functions();
      generate_results(argv[argno]);
      release_structures();
    }
  }
  // Waits until the loop is over because the operands, object_directory and source_prefix point
  // into this vector.
  if (argv != given_argv)
    freeargv(argv);
  // A notes file that could not be used, or an output that could not be
  // written, is a failed run; a missing data file only means the program
  // never ran.
  return stdout_check(progname, notes_file_failed || output_file_failed ? 1 : 0);
}
