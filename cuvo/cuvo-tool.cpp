// cuvo-tool: the offline tool for counter-data profiles.  The sub-commands
// merge two profile directories, rewrite (scale or normalize) one, or
// compare two (overlap); reading, merging, writing and the overlap report
// live in the coverage library.
#include <cuvo/cuvo-profile.h>
#include <cuvo/cuvo-program.h>

#include <diag/diagnostic.h>
#include <support/libsupport.h>
#include <trove/libtrove.h>

#include <korvel/config.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>

namespace {

// Turns a sub-command and its options into calls on the coverage library. main reads at most one
// option of its own, then hands the rest of the vector to do_merge, do_rewrite or do_overlap,
// which parse it afresh. The first two refuse an output directory that overlaps an input before
// they read anything, then read, change and write a profile; do_overlap reads two and compares
// them. Their results become the exit status, raised to 1 by with_left_out when part of a profile
// was left out.
void print_merge_usage_message(FILE *file)
{
  fnotice(file, "  merge [options] <dir1> <dir2>         Merge coverage file contents\n");
  fnotice(file, "    -o, --output <dir>                  Output directory\n");
  fnotice(file, "    -v, --verbose                       Verbose mode\n");
  fnotice(file, "    -w, --weight <w1,w2>                Set weights (float point values)\n");
}

void print_rewrite_usage_message(FILE *file)
{
  fnotice(file, "  rewrite [options] <dir>               Rewrite coverage file contents\n");
  fnotice(file, "    -n, --normalize <int64_t>           Normalize the profile\n");
  fnotice(file, "    -o, --output <dir>                  Output directory\n");
  fnotice(file, "    -s, --scale <float or simple-frac>  Scale the profile counters\n");
  fnotice(file, "    -v, --verbose                       Verbose mode\n");
}

void print_overlap_usage_message(FILE *file)
{
  fnotice(file, "  overlap [options] <dir1> <dir2>       Compute the overlap of two profiles\n");
  fnotice(file, "    -f, --function                      Print function level info\n");
  fnotice(file, "    -F, --fullname                      Print full filename\n");
  fnotice(file, "    -h, --hotonly                       Only print info for hot objects/functions\n");
  fnotice(file, "    -o, --object                        Print object level info\n");
  fnotice(file, "    -t <float>, --hot_threshold <float> Set the threshold for hotness\n");
  fnotice(file, "    -v, --verbose                       Verbose mode\n");
}

// error_p picks both the stream and the exit status: requested help goes to stdout with 0, a usage
// error to stderr with 1.
[[noreturn]] void print_usage(bool error_p)
{
  FILE *file = error_p ? stderr : stdout;
  fnotice(file, "Usage: %s [OPTION]... SUB_COMMAND [OPTION]...\n\n", progname);
  fnotice(file, "Offline tool to handle cvda counts\n\n");
  fnotice(file, "  -h, --help                            Print this help, then exit\n");
  fnotice(file, "  -v, --version                         Print version number, then exit\n");
  print_merge_usage_message(file);
  print_rewrite_usage_message(file);
  print_overlap_usage_message(file);
  fnotice(file, "\nFor bug reporting instructions, please see:\n%s.\n", KORVEL_BUGURL);
  exit(error_p ? 1 : 0);
}

[[noreturn]] void print_version()
{
  cuvo_print_version(progname);
  exit(0);
}

// A sub-command's usage block after its title, then the end of the run.
[[noreturn]] void sub_command_usage(const char *title, void (*print_message)(FILE *))
{
  fnotice(stderr, "%s", title);
  print_message(stderr);
  exit(1);
}

[[noreturn]] void merge_usage()
{
  sub_command_usage("Merge subcomand usage:", print_merge_usage_message);
}

[[noreturn]] void rewrite_usage()
{
  sub_command_usage("Rewrite subcommand usage:", print_rewrite_usage_message);
}

[[noreturn]] void overlap_usage()
{
  sub_command_usage("Overlap subcomand usage:", print_overlap_usage_message);
}

// A whole decimal integer of int range, or false.
bool parse_int(const char *text, const char **end, long *value)
{
  // strtol reports overflow through errno and does not clear it on success, so an old ERANGE would
  // make a good number look out of range.
  errno = 0;
  char *e;
  long v = strtol(text, &e, 10);
  // The bounds are those of int although v is a long, because callers cast the value to int. Text
  // after the digits is no failure: "3,4" gives 3 with *end at the comma, and the caller decides.
  // On false neither output is written.
  if (e == text || errno == ERANGE || v < INT_MIN || v > INT_MAX)
    return false;
  *end = e;
  *value = v;
  return true;
}

// Where the data files go (the output directory, and the CUVO_PREFIX
// directory when that is set) must be neither an input directory, nor
// inside one, nor hold one: the files written there could be inputs.
void check_output_directory(const char *out, char **dirs, int n)
{
  std::string root = cuvo_data_file_root(out);
  for (bool prefix : {false, true}) {
    // The first pass tests out itself, the second the prefixed root; with the two equal the second
    // would only repeat the first.
    if (prefix && root == out)
      break;
    const char *where = prefix ? root.c_str() : out;
    const char *what = prefix ? "CUVO_PREFIX directory" : "output directory";
    for (int i = 0; i < n; i++)
      switch (cuvo_output_dir_relation(where, dirs[i])) {
      case cuvo_dir_relation::apart:
        break;
      case cuvo_dir_relation::same:
        fatal_error(input_location, "%s %s is the input directory %s", what, where, dirs[i]);
      case cuvo_dir_relation::inside:
        fatal_error(input_location, "%s %s is inside the input directory %s", what, where, dirs[i]);
      case cuvo_dir_relation::contains:
        fatal_error(input_location, "%s %s contains the input directory %s", what, where, dirs[i]);
      }
  }
}

// A run that left out part of a profile fails, whatever it wrote.
int with_left_out(int status)
{
  // The status argument is evaluated before this test, so the write wrapped in the call has
  // finished by the time the library is asked.
  return cuvo_profile_parts_left_out() ? 1 : status;
}

// Reads the profiles of two directories; false (with nothing left
// allocated) when either gives none.
bool read_two_profiles(char **dirs, cuvo_info **first, cuvo_info **second)
{
  *first = cuvo_read_profile_dir(dirs[0], 0);
  if (!*first)
    return false;
  *second = cuvo_read_profile_dir(dirs[1], 0);
  if (!*second) {
    // On false the caller has no profile to free, so the first one has to go here; neither pointer
    // may be used after that.
    cuvo_free_profile(*first);
    return false;
  }
  return true;
}

// Writes a profile into the output directory and frees it; the exit
// status, 1 when a file could not be written.
int write_profile(const char *output_dir, cuvo_info *list)
{
  int failed = cuvo_output_files(output_dir, list);
  cuvo_free_profile(list);
  return failed ? 1 : 0;
}

const struct option merge_options[] = {
    {"verbose", no_argument, nullptr, 'v'},
    {"output", required_argument, nullptr, 'o'},
    {"weight", required_argument, nullptr, 'w'},
    {nullptr, 0, nullptr, 0},
};

// argv[0] is the word "merge" and stands where getopt_long expects a program name. For merge -w
// 1,2 a b, argc is 5 and optind ends at 3, which leaves the two directories.
int do_merge(int argc, char **argv)
{
  const char *output_dir = "merged_profile";
  long w1 = 1, w2 = 1;
  int opt;
  // main has already run getopt_long over the full vector; 0 makes the GNU version start over and
  // drop its saved state.
  optind = 0;
  while ((opt = getopt_long(argc, argv, "vo:w:", merge_options, nullptr)) != -1) {
    switch (opt) {
    case 'v':
      cuvo_set_verbose();
      break;
    case 'o':
      output_dir = optarg;
      break;
    case 'w': {
      // Two integers and nothing else: "0.5,1" is refused rather than read
      // as weights 0 and 1.
      const char *p;
      // p carries the position from one check to the next: for "2,3" it stops at the comma after
      // w1 = 2, then at the terminator after w2 = 3. The order of the chain matters, since p is
      // unset if the first parse fails.
      if (!parse_int(optarg, &p, &w1) || *p != ',' || !parse_int(p + 1, &p, &w2) || *p)
        fatal_error(input_location, "weights need to be two integers W1,W2, not %qs", optarg);
      if (w1 < 0 || w2 < 0)
        fatal_error(input_location, "weights need to be non-negative");
      break;
    }
    default:
      merge_usage();
    }
  }
  if (argc - optind != 2)
    merge_usage();
  check_output_directory(output_dir, argv + optind, 2);

  cuvo_info *d1, *d2;
  if (!read_two_profiles(argv + optind, &d1, &d2))
    return 1;
  // The merged profile is taken from d1. The casts lose nothing because parse_int kept both
  // weights within int.
  cuvo_profile_merge(d1, d2, static_cast<int>(w1), static_cast<int>(w2));
  return with_left_out(write_profile(output_dir, d1));
}

const struct option rewrite_options[] = {
    {"verbose", no_argument, nullptr, 'v'},
    {"output", required_argument, nullptr, 'o'},
    {"scale", required_argument, nullptr, 's'},
    {"normalize", required_argument, nullptr, 'n'},
    {nullptr, 0, nullptr, 0},
};

int do_rewrite(int argc, char **argv)
{
  const char *output_dir = "rewrite_profile";
  // denominator also selects the form of scaling: above 0 it means numerator/denominator, 0 means
  // the float in scale. The initial 1/1 applies when no option asks for a change.
  long numerator = 1, denominator = 1;
  float scale = 0;
  long normalize_val = 0;
  // Set by -s so that a later -n is dropped; an -s after -n clears normalize_val instead. Scaling
  // wins in either order.
  bool do_scaling = false;
  int opt;
  optind = 0;
  while ((opt = getopt_long(argc, argv, "vo:s:n:", rewrite_options, nullptr)) != -1) {
    switch (opt) {
    case 'v':
      cuvo_set_verbose();
      break;
    case 'o':
      output_dir = optarg;
      break;
    case 'n': {
      if (do_scaling) {
        fnotice(stderr, "scaling cannot co-exist with normalization, skipping\n");
        break;
      }
      errno = 0;
      char *end;
      long long v = strtoll(optarg, &end, 10);
      if (end == optarg || *end || errno == ERANGE)
        fatal_error(input_location, "normalization value %qs is not an integer", optarg);
      if (v < 0)
        fatal_error(input_location, "normalization value needs to be non-negative");
      normalize_val = static_cast<long>(v);
      break;
    }
    case 's': {
      long n = 0, d = 0;
      const char *p;
      // Tried only when a slash is present: "3/4" sets n = 3, stops at the slash and reads d = 4,
      // while "0.75" goes to strtof below.
      bool fraction = strchr(optarg, '/') && parse_int(optarg, &p, &n) && *p == '/' && parse_int(p + 1, &p, &d);
      if (fraction) {
        // A zero numerator is allowed but a zero denominator is not: 0 would select the float form
        // further down.
        if (n < 0 || d <= 0) {
          fnotice(stderr, "incorrect format in scaling, using 1/1\n");
          n = d = 1;
        }
        numerator = n;
        denominator = d;
      } else {
        char *end;
        float f = strtof(optarg, &end);
        if (end == optarg) {
          fnotice(stderr, "incorrect format in scaling, using 1/1\n");
        } else {
          scale = f;
          // Marks the float form and overrides a fraction from an earlier -s.
          denominator = 0;
        }
      }
      // Written as a negation so that NaN, which strtof accepts and which fails every ordered
      // comparison, is refused along with negative values.
      if (!(scale >= 0))
        fatal_error(input_location, "scale needs to be non-negative");
      if (normalize_val) {
        fnotice(stderr, "normalization cannot co-exist with scaling\n");
        normalize_val = 0;
      }
      do_scaling = true;
      break;
    }
    default:
      rewrite_usage();
    }
  }
  if (argc - optind != 1)
    rewrite_usage();
  check_output_directory(output_dir, argv + optind, 1);

  cuvo_info *list = cuvo_read_profile_dir(argv[optind], 0);
  if (!list)
    return 1;
  // -s 3/4 ends in the call with 0, 3, 4 and -s 0.75 in the one with 0.75, 0, 0. A normalize_val
  // of 0 stands for no normalization.
  if (normalize_val)
    cuvo_profile_normalize(list, normalize_val);
  else if (denominator > 0)
    cuvo_profile_scale(list, 0, static_cast<int>(numerator), static_cast<int>(denominator));
  else
    cuvo_profile_scale(list, scale, 0, 0);
  return with_left_out(write_profile(output_dir, list));
}

const struct option overlap_options[] = {
    {"verbose", no_argument, nullptr, 'v'},
    {"function", no_argument, nullptr, 'f'},
    {"fullname", no_argument, nullptr, 'F'},
    {"object", no_argument, nullptr, 'o'},
    {"hotonly", no_argument, nullptr, 'h'},
    {"hot_threshold", required_argument, nullptr, 't'},
    {nullptr, 0, nullptr, 0},
};

// Here -h means hot only, not help, and -o takes no argument, unlike in the other sub-commands.
// There is no output directory, hence no check of one.
int do_overlap(int argc, char **argv)
{
  int opt;
  optind = 0;
  while ((opt = getopt_long(argc, argv, "vfFoht:", overlap_options, nullptr)) != -1) {
    switch (opt) {
    case 'v':
      cuvo_set_verbose();
      break;
    case 'f':
      overlap_func_level = 1;
      break;
    case 'F':
      overlap_use_fullname = 1;
      break;
    case 'o':
      overlap_obj_level = 1;
      break;
    case 'h':
      overlap_hot_only = 1;
      break;
    case 't':
      overlap_hot_threshold = strtod(optarg, nullptr);
      break;
    default:
      overlap_usage();
    }
  }
  if (argc - optind != 2)
    overlap_usage();
  cuvo_info *p1, *p2;
  if (!read_two_profiles(argv + optind, &p1, &p2))
    return 1;
  double result = cuvo_profile_overlap(p1, p2);
  cuvo_free_profile(p1);
  cuvo_free_profile(p2);
  // Only an overlap above 0 counts as success; 0 and NaN give status 1.
  return with_left_out(result > 0 ? 0 : 1);
}

const struct option options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char **argv)
{
  cuvo_program_start(argv[0]);
  stdout_check_at_exit(progname);
  expandargv(&argc, &argv);

  // The "+" stops the scan at the first word that is not an option. Without it GNU getopt_long
  // would go on into the sub-command's options, and overlap -h would print this help. One call is
  // enough since -h and -v both exit.
  int opt = getopt_long(argc, argv, "+hv", options, nullptr);
  if (opt == 'h')
    print_usage(false);
  if (opt == 'v')
    print_version();
  if (opt != -1 || optind >= argc)
    print_usage(true);

  const char *sub = argv[optind];
  int sub_argc = argc - optind;
  char **sub_argv = argv + optind;
  if (strcmp(sub, "merge") == 0)
    return stdout_check(progname, do_merge(sub_argc, sub_argv));
  if (strcmp(sub, "rewrite") == 0)
    return stdout_check(progname, do_rewrite(sub_argc, sub_argv));
  if (strcmp(sub, "overlap") == 0)
    return stdout_check(progname, do_overlap(sub_argc, sub_argv));
  // An unknown sub-command; print_usage does not return, so main needs no value here.
  print_usage(true);
}
