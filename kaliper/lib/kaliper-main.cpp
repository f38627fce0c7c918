// kaliper's command line and the fixed order of a run: options, the image
// and its symbol table, the specifications, the profile files, the summary
// file, sample assignment and the call graph, and then the reports.
#include "cg.h"
#include "corefile.h"
#include "gmon.h"
#include "hist.h"
#include "kaliper.h"
#include "sym-ids.h"
#include "symtab.h"

#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <korvel/config.h>
#include <oxl.h>
#include <trove/demangle.h>
#include <trove/libtrove.h>

// Runs one whole analysis. The option loop in kaliper_main only fills settings, report bits and
// specification tables. After it come the symbols, the profile data and the reports, each step
// using what the earlier ones left in globals such as output_style and gmon_input. The helpers
// ahead of it keep two sets of bits apart: the reports switched on, and the reports the user
// mentioned at all. Fatal paths and the normal end both leave through done. kaliper_reset clears
// the state for another run in the same process.
void print_exec_counts();
void print_annotated_source();
void bb_reset();
void findcall_reset();

namespace {

// Profiling hooks rather than user code. kaliper_main adds each of them to the time, graph and
// flat exclusions on every run.
const char *const default_excluded_list[] = {
    "_kaliper_mcount", "mcount", "_mcount", "__mcount", "__mcount_internal", "__mcleanup",
};

// Each entry returns its short letter, so the long and short spellings share one case in the
// switch. The values 150 to 152 have no letter and can be reached by long name only.
const option long_options[] = {
    {"line", no_argument, nullptr, 'l'},
    {"no-static", no_argument, nullptr, 'a'},
    {"ignore-non-functions", no_argument, nullptr, 'D'},
    {"external-symbol-table", required_argument, nullptr, 'S'},
    {"annotated-source", optional_argument, nullptr, 'A'},
    {"no-annotated-source", optional_argument, nullptr, 'J'},
    {"flat-profile", optional_argument, nullptr, 'p'},
    {"no-flat-profile", optional_argument, nullptr, 'P'},
    {"graph", optional_argument, nullptr, 'q'},
    {"no-graph", optional_argument, nullptr, 'Q'},
    {"exec-counts", optional_argument, nullptr, 'C'},
    {"no-exec-counts", optional_argument, nullptr, 'Z'},
    {"function-ordering", no_argument, nullptr, 'r'},
    {"file-ordering", required_argument, nullptr, 'R'},
    {"file-info", no_argument, nullptr, 'i'},
    {"sum", no_argument, nullptr, 's'},
    {"all-lines", no_argument, nullptr, 'x'},
    {"demangle", optional_argument, nullptr, 150},
    {"no-demangle", no_argument, nullptr, 151},
    {"directory-path", required_argument, nullptr, 'I'},
    {"display-unused-functions", no_argument, nullptr, 'z'},
    {"inline-file-names", no_argument, nullptr, 152},
    {"min-count", required_argument, nullptr, 'm'},
    {"print-path", no_argument, nullptr, 'L'},
    {"separate-files", no_argument, nullptr, 'y'},
    {"static-call-graph", no_argument, nullptr, 'c'},
    {"table-length", required_argument, nullptr, 't'},
    {"time", required_argument, nullptr, 'n'},
    {"no-time", required_argument, nullptr, 'N'},
    {"width", required_argument, nullptr, 'w'},
    // These five serve only their short letters.
    {"", required_argument, nullptr, 'e'},
    {"", required_argument, nullptr, 'E'},
    {"", required_argument, nullptr, 'f'},
    {"", required_argument, nullptr, 'F'},
    {"", required_argument, nullptr, 'k'},
    {"brief", no_argument, nullptr, 'b'},
    {"debug", optional_argument, nullptr, 'd'},
    {"help", no_argument, nullptr, 'h'},
    {"file-format", required_argument, nullptr, 'O'},
    {"traditional", no_argument, nullptr, 'T'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};
// 41 options plus the null terminator that getopt_long needs to find the end; adding or removing
// an entry means changing this number too.
static_assert(sizeof long_options / sizeof long_options[0] == 42);

// One colon means a required argument, two an optional one that must be attached: -pfoo passes foo
// to -p, while in "-p foo" optarg is null and foo is left as a file name. A new letter needs a
// case in the switch as well.
constexpr const char *short_options = "aA::bBcC::d::De:E:f:F:hiI:J::k:lLm:n:N:O:p::P::q::Q::rR:sS:t:Tvw:xyzZ::";

// Never returns, because done does not; the calls in the option switch therefore need no break
// after them.
[[noreturn]] void usage(FILE *stream, int status)
{
  std::fprintf(stream,
               "Usage: %s [-[abcDhilLsTvwxyz]] [-[ACeEfFJnNOpPqSQZ][name]] [-I dirs]\n"
               "\t[-d[num]] [-k from/to] [-m min-count] [-t table-length]\n"
               "\t[--[no-]annotated-source[=name]] [--[no-]exec-counts[=name]]\n"
               "\t[--[no-]flat-profile[=name]] [--[no-]graph[=name]]\n"
               "\t[--[no-]time=name] [--all-lines] [--brief] [--debug[=level]]\n"
               "\t[--function-ordering] [--file-ordering] [--inline-file-names]\n"
               "\t[--directory-path=dirs] [--display-unused-functions]\n"
               "\t[--file-format=name] [--file-info] [--help] [--line] [--min-count=n]\n"
               "\t[--no-static] [--print-path] [--separate-files]\n"
               "\t[--static-call-graph] [--sum] [--table-length=len] [--traditional]\n"
               "\t[--version] [--width=n] [--ignore-non-functions]\n"
               "\t[--demangle[=STYLE]] [--no-demangle] [--external-symbol-table=name] [@FILE]\n"
               "\t[image-file] [profile-file...]\n",
               whoami);
  // Only a requested --help gets this line; a usage error passes status 1 and skips it.
  if (status == 0)
    std::fprintf(stream, "Report bugs to %s\n", KORVEL_BUGURL);
  done(status);
}

// -p, -q, -C, -A and their "no" forms: a specification goes into a table and
// switches the report on; the "no" form without one switches it off.
void report_option(int bit, const char *spec, int incl, int excl, bool negative, int &touched)
{
  // Even a "no" form with a specification turns the report on, since it asks for the report
  // without those symbols: -Pfoo puts foo into EXCL_FLAT and sets OUT_FLAT.
  if (spec) {
    sym_id_add(spec, negative ? excl : incl);
    output_style |= bit;
  } else if (negative) {
    output_style &= ~bit;
  } else {
    output_style |= bit;
  }
  // Recorded for the off case too. A bare -P leaves output_style at 0, and this bit is what later
  // keeps the default choice from bringing the flat profile back.
  touched |= bit;
}

// Works as report_option does, but a slash in the specification selects the arc tables: -qa/b goes
// to INCL_ARCS, -qa to INCL_GRAPH and -Qa to EXCL_GRAPH.
void graph_option(const char *spec, bool negative, int &touched)
{
  if (spec) {
    bool arc = std::strchr(spec, '/') != nullptr;
    sym_id_add(spec, negative ? (arc ? EXCL_ARCS : EXCL_GRAPH) : (arc ? INCL_ARCS : INCL_GRAPH));
    output_style |= OUT_GRAPH;
  } else if (negative) {
    output_style &= ~OUT_GRAPH;
  } else {
    output_style |= OUT_GRAPH;
  }
  touched |= OUT_GRAPH;
}

}  // namespace

int kaliper_main(int argc, char **argv)
{
  whoami = argc > 0 && argv[0] ? argv[0] : "kaliper";
  xmalloc_set_program_name(whoami);
  oxl_set_error_program_name(whoami);
  // Replaces each @FILE argument with the arguments read from that file and may point argv at a
  // new array, so it has to run before getopt_long looks at argv.
  expandargv(&argc, &argv);
  oxl_init();

  // Bits of the reports named by any option, whether switched on or off; output_style alone cannot
  // tell "switched off" from "never mentioned".
  int user_specified = 0;
  int ch;
  // Zero makes the GNU getopt start afresh, dropping the scan position left by an earlier run in
  // the same process.
  optind = 0;
  while ((ch = getopt_long(argc, argv, short_options, long_options, nullptr)) != EOF) {
    switch (ch) {
    case 'a':
      ignore_static_funcs = 1;
      break;
    case 'A':
      report_option(OUT_ANNO, optarg, INCL_ANNO, EXCL_ANNO, false, user_specified);
      break;
    case 'b':
      print_descriptions = 0;
      break;
    case 'B':
      output_style |= OUT_GRAPH;
      user_specified |= OUT_GRAPH;
      break;
    case 'c':
      ignore_direct_calls = 1;
      break;
    case 'C':
      report_option(OUT_EXEC, optarg, INCL_EXEC, EXCL_EXEC, false, user_specified);
      break;
    case 'd':
      // The number is decimal and ANYDEBUG is always added: -d16 gives 0x11. A bare -d sets every
      // bit.
      if (optarg)
        debug_level |= static_cast<int>(std::strtol(optarg, nullptr, 10)) | ANYDEBUG;
      else
        debug_level = ~0;
      std::printf("[main] debug-level=0x%x\n", static_cast<unsigned int>(debug_level));
      break;
    case 'D':
      ignore_non_functions = 1;
      break;
    case 'e':
      sym_id_add(optarg, EXCL_GRAPH);
      break;
    case 'E':
      // The capital letters -E and -F act on both time and graph, while -e and -f act on the graph
      // alone.
      sym_id_add(optarg, EXCL_TIME);
      sym_id_add(optarg, EXCL_GRAPH);
      break;
    case 'f':
      sym_id_add(optarg, INCL_GRAPH);
      break;
    case 'F':
      sym_id_add(optarg, INCL_TIME);
      sym_id_add(optarg, INCL_GRAPH);
      break;
    case 'h':
      usage(stdout, 0);
    case 'i':
      output_style |= OUT_INFO;
      user_specified |= OUT_INFO;
      break;
    case 'I':
      search_list_append(&src_search_list, optarg);
      break;
    case 'J':
      report_option(OUT_ANNO, optarg, INCL_ANNO, EXCL_ANNO, true, user_specified);
      break;
    case 'k':
      sym_id_add(optarg, EXCL_ARCS);
      break;
    case 'l':
      line_granularity = 1;
      break;
    case 'L':
      print_path = 1;
      break;
    case 'm':
      bb_min_calls = std::strtoul(optarg, nullptr, 10);
      break;
    case 'n':
      sym_id_add(optarg, INCL_TIME);
      break;
    case 'N':
      sym_id_add(optarg, EXCL_TIME);
      break;
    case 'O':
      // Only the first character counts, so "bsd" and "b" are the same; an empty name falls to the
      // error. The prof format is accepted here and refused later, before any profile file is
      // read.
      switch (optarg[0]) {
      case 'a':
        file_format = FF_AUTO;
        break;
      case 'm':
        file_format = FF_MAGIC;
        break;
      case 'b':
        file_format = FF_BSD;
        break;
      case '4':
        file_format = FF_BSD44;
        break;
      case 'p':
        file_format = FF_PROF;
        break;
      default:
        std::fprintf(stderr, "%s: unknown file format %s\n", whoami, optarg);
        done(1);
      }
      break;
    case 'p':
      report_option(OUT_FLAT, optarg, INCL_FLAT, EXCL_FLAT, false, user_specified);
      break;
    case 'P':
      report_option(OUT_FLAT, optarg, INCL_FLAT, EXCL_FLAT, true, user_specified);
      break;
    case 'q':
      graph_option(optarg, false, user_specified);
      break;
    case 'Q':
      graph_option(optarg, true, user_specified);
      break;
    case 'r':
      output_style |= OUT_FUNC_ORDER;
      user_specified |= OUT_FUNC_ORDER;
      break;
    case 'R':
      output_style |= OUT_FILE_ORDER;
      user_specified |= OUT_FILE_ORDER;
      function_mapping_file = optarg;
      break;
    case 's':
      output_style |= OUT_SUM;
      user_specified |= OUT_SUM;
      break;
    case 'S':
      external_symbol_table = optarg;
      DBG(AOUTDEBUG, std::printf("external-symbol-table: %s\n", optarg));
      break;
    case 't':
      bb_table_length = static_cast<int>(std::strtol(optarg, nullptr, 10));
      // A negative length counts as 0.
      if (bb_table_length < 0)
        bb_table_length = 0;
      break;
    case 'T':
      bsd_style_output = 1;
      break;
    case 'v':
      std::printf("ZUN kaliper %s\n", KORVEL_VERSION_TEXT);
      std::printf("Based on an earlier call-graph profiler.\n");
      std::printf("This program is free software; it comes with absolutely no warranty.\n");
      done(0);
    case 'w': {
      long w = std::strtol(optarg, nullptr, 10);
      // Clamped while still a long, so that narrowing to int cannot change the value. Text that is
      // not a number parses as 0 and becomes 1.
      output_width = w < 1 ? 1 : w > 1000000 ? 1000000 : static_cast<int>(w);
      break;
    }
    case 'x':
      bb_annotate_all_lines = 1;
      break;
    case 'y':
      create_annotation_files = 1;
      break;
    case 'z':
      ignore_zeros = 0;
      break;
    case 'Z':
      report_option(OUT_EXEC, optarg, INCL_EXEC, EXCL_EXEC, true, user_specified);
      break;
    case 150:
      demangle = 1;
      // Without a style name the current style stays in force; an unknown name ends the run.
      if (optarg) {
        demangling_styles style = cplus_demangle_name_to_style(optarg);
        if (style == unknown_demangling) {
          std::fprintf(stderr, "%s: unknown demangling style `%s'\n", whoami, optarg);
          done(1);
        }
        cplus_demangle_set_style(style);
      }
      break;
    case 151:
      demangle = 0;
      break;
    case 152:
      inline_file_names = 1;
      break;
    default:
      usage(stderr, 1);
    }
  }

  // Tests the options given.
  if ((user_specified & OUT_FUNC_ORDER) && (user_specified & OUT_FILE_ORDER)) {
    std::fprintf(stderr, "%s: Only one of --function-ordering and --file-ordering may be specified.\n", whoami);
    done(1);
  }
  // The summary keeps per-line basic-block counts.
  if (output_style & OUT_SUM)
    line_granularity = 1;
  // Appended after the -I directories, so those come first in the list. Like -I, the variable may
  // hold several directories separated by colons.
  if (const char *path = std::getenv("KALIPER_PATH"))
    search_list_append(&src_search_list, path);

  // The first operand is the image and the second the first profile file; the rest are read in the
  // loop further down. A missing operand leaves the default name.
  if (optind < argc)
    a_out_name = argv[optind++];
  if (optind < argc)
    gmon_name = argv[optind++];

  // Has to come before sym_id_parse, so that these names are handled together with the user's own
  // specifications.
  for (const char *name : default_excluded_list) {
    sym_id_add(name, EXCL_TIME);
    sym_id_add(name, EXCL_GRAPH);
    sym_id_add(name, EXCL_FLAT);
  }

  core_init(a_out_name);
  if (ignore_direct_calls)
    core_get_text_space(core_oxl);

  // An external symbol table takes precedence over line granularity, even when -l or -s asked for
  // lines.
  if (external_symbol_table)
    core_create_syms_from(external_symbol_table);
  else if (line_granularity)
    core_create_line_syms();
  else
    core_create_function_syms();

  sym_id_parse();

  if (file_format == FF_PROF) {
    std::fprintf(stderr, "%s: sorry, file format `prof' is not yet supported\n", whoami);
    done(1);
  }

  gmon_out_read(gmon_name);
  while (optind < argc)
    gmon_out_read(argv[optind++]);
  // A run without any histogram has no clock rate; its times are all 0,
  // shown as such rather than divided by 0.
  if (hz == 0)
    hz = 1;

  // With no report switched on, the data decides: a file with histogram and arcs gives 0x3, flat
  // and graph. After a bare -P the mask removes 0x1 and leaves the graph alone. Since -s sets a
  // bit of its own, -s by itself writes the summary and prints no default report.
  if (output_style == 0) {
    if (gmon_input & (INPUT_HIST | INPUT_ARCS)) {
      if (gmon_input & INPUT_HIST)
        output_style |= OUT_FLAT;
      if (gmon_input & INPUT_ARCS)
        output_style |= OUT_GRAPH;
    } else {
      output_style = OUT_EXEC;
    }
    output_style &= ~user_specified;
  }

  // Written before samples are assigned and the graph is assembled, so nothing those steps change
  // can reach the summary.
  if (output_style & OUT_SUM)
    gmon_out_write("gmon.sum");

  if (gmon_input & INPUT_HIST)
    hist_assign_samples();
  sym_entry **cg = nullptr;
  if (gmon_input & INPUT_ARCS)
    cg = cg_assemble();

  // Reached only when the user asked for the report, since the default choice takes just what the
  // input holds. A summary requested in the same run has already been written by now.
  if ((output_style & OUT_FLAT) && !(gmon_input & INPUT_HIST)) {
    std::fprintf(stderr, "%s: gmon.out file is missing histogram\n", whoami);
    done(1);
  }
  if ((output_style & OUT_GRAPH) && !(gmon_input & INPUT_ARCS)) {
    std::fprintf(stderr, "%s: gmon.out file is missing call-graph data\n", whoami);
    done(1);
  }

  // The traditional layout puts the call graph before the flat profile;
  // the index always follows the call graph's place.
  bool graph = (output_style & OUT_GRAPH) && cg;
  // Clearing cg tells the later block that the graph is already printed, leaving it only the
  // index. The order is graph, flat, index here, and flat, graph, index otherwise.
  if (graph && bsd_style_output) {
    cg_print(cg);
    cg = nullptr;
  }
  if (output_style & OUT_FLAT)
    hist_print();
  if (graph) {
    if (cg)
      cg_print(cg);
    cg = nullptr;
    cg_print_index();
  }
  // Still set only when arcs were read but no graph report was wanted; otherwise it is null and
  // free does nothing.
  std::free(cg);
  if (output_style & OUT_EXEC)
    print_exec_counts();
  if (output_style & OUT_ANNO)
    print_annotated_source();
  if (output_style & OUT_FUNC_ORDER)
    cg_print_function_ordering();
  if (output_style & OUT_FILE_ORDER)
    cg_print_file_ordering();
  // done does not return, so the function needs no return statement.
  done(0);
}

// The text pool goes last, so strings from kal_strdup stay valid while the other tables are torn
// down.
void kaliper_reset()
{
  sym_ids_reset();
  cg_reset();
  hist_reset();
  gmon_reset();
  bb_reset();
  findcall_reset();
  core_reset();
  source_files_reset();
  settings_reset();
  strings_reset();
}
