// The common option handler: sanitizers, debug levels, dump letters, the
// option groups it sets, its argument checks, and the helpers of its source.
#include "options_test.h"

#include <options/params.h>

#include <diag/diagnostic.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace options_test;

namespace {

// These tests mostly decode as a C++ compiler does: common and target options plus the language
// bit 0x20. A test passes another mask to check, or to handle itself, when the class matters.
constexpr unsigned int CXX = OPTION_CLASS_COMMON | OPTION_CLASS_TARGET | 0x20;

// One command line and everything it must leave behind. The words are handled in order, so a row
// with two options also tests how the second acts on the first. An empty err demands that nothing
// is reported.
struct Case {
  std::vector<const char *> args;
  std::function<void()> show;  // prints the state to check
  const char *out;
  const char *err;
};

// Gives each case its own run, so that no option set by one row reaches the next. The tables
// depend on it: the -gdwarf2 row expects format "none", though rows above it select dwarf-2.
void check(const std::vector<Case> &cases, unsigned int mask = CXX)
{
  for (const Case &c : cases) {
    // The show function runs in the same child as handle, since the state it prints exists only
    // there. The parent sees just the text and the exit status.
    child_result r = run([&] {
      handle(c.args, mask);
      c.show();
    });
    // Labels a failure with the first word only. Rows that begin alike, such as the two
    // -ffast-math rows, share a label and must be told apart by the values printed.
    std::string what = c.args.empty() ? "" : c.args[0];
    // Both texts are compared whole, so one extra or missing diagnostic fails the case.
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
    // Rows that expect an error message must still end with status 0: reporting a bad option does
    // not end the run.
    EXPECT_EQ(r.status, 0) << what;
  }
}

// A reference and not a copy, so that the show functions read what handle has just stored.
const velk_options &o = global_options;

// Prints the enabled, recoverable and coverage masks. With %#x a zero comes out as plain "0",
// without the 0x prefix, and the expected strings are written that way.
void sanitize()
{
  printf("%#x %#x %#x\n", o.flag_sanitize, o.flag_sanitize_recover, o.flag_sanitize_coverage);
}

TEST(Common, SanitizerTable)
{
  // The table ends at a row with a null name. Each stored length must equal the real length of its
  // name, so renaming a row means updating its len too.
  unsigned int rows = 0;
  for (const sanitizer_option *s = sanitizer_opts; s->name; s++, rows++)
    EXPECT_EQ(s->len, strlen(s->name));
  // Pins the number of rows, which makes index 29 below the last one. The checks by index also pin
  // the order, so a row inserted in the middle fails here.
  EXPECT_EQ(rows, 30u);
  EXPECT_STREQ(sanitizer_opts[0].name, "address");
  EXPECT_EQ(sanitizer_opts[10].flag, 0x37e7fe0u);
  EXPECT_FALSE(sanitizer_opts[11].can_recover);  // unreachable
  EXPECT_EQ(sanitizer_opts[29].flag, 0xffffffffu);
  EXPECT_STREQ(coverage_sanitizer_opts[1].name, "trace-cmp");
}

TEST(Common, Sanitizers)
{
  // Rows that leave recovery alone show its starting mask, 0x3fff6e4. Recovering "all" gives
  // 0xfffff6e7, which is every bit except 0x918, and the same bits stay out when "undefined" is
  // recovered: 0x37e7fe0 becomes 0x37e76e0. The empty item in "address,,leak" is skipped without a
  // message. "all" is refused by -fsanitize= but accepted by the negative and recover forms.
  check({
      {{"-fsanitize=adress"},
       sanitize,
       "0 0x3fff6e4 0\n",
       "velk: error: unrecognized argument to -fsanitize= option: 'adress'; did you mean 'address'?\n"},
      {{"-fsanitize=address,,leak"}, sanitize, "0x13 0x3fff6e4 0\n", ""},
      {{"-fsanitize=address,undefined", "-fno-sanitize=all"}, sanitize, "0 0x3fff6e4 0\n", ""},
      {{"-fsanitize=all"}, sanitize, "0 0x3fff6e4 0\n", "velk: error: '-fsanitize=all' option is not valid\n"},
      {{"-fsanitize-recover=all"}, sanitize, "0 0xfffff6e7 0\n", ""},
      {{"-fno-sanitize-recover=all", "-fsanitize-recover=undefined"}, sanitize, "0 0x37e76e0 0\n", ""},
      {{"-fno-sanitize-recover=nosuch"},
       sanitize,
       "0 0x3fff6e4 0\n",
       "velk: error: unrecognized argument to -fno-sanitize-recover= option: 'nosuch'\n"},
      {{"-fno-sanitize-recover"}, sanitize, "0 0x4 0\n", ""},
      {{"-fsanitize-coverage=trace-cmp,trace-pc"}, sanitize, "0 0x3fff6e4 0x3\n", ""},
      {{"--param", "asan-stack=1", "-fsanitize=kernel-address"},
       [] {
         // A parameter set on the command line survives the sanitizer's own adjustments, even when
         // it comes first: asan-stack stays 1, while asan-globals, which was not given, ends at 0.
         sanitize();
         printf("%d %d\n", o.param_values[PARAM_ASAN_STACK], o.param_values[PARAM_ASAN_GLOBALS]);
       },
       "0x5 0x3fff6e4 0\n1 0\n",
       ""},
  });
}

// Prints format, level, extension flag and DWARF version. The name "dwarf-2" stands for the format
// in every version, so -gdwarf-3 still prints it, with 3 in the last column.
void debug()
{
  printf("%s %d %d %d\n", debug_type_names[o.write_symbols], o.debug_info_level, o.use_debug_extensions,
         o.dwarf_version);
}

TEST(Common, DebugLevels)
{
  // A rejected argument does not always leave the state untouched. -g4 keeps the level 1 set
  // before it, -gfoo selects the format but leaves the level at 0, and -gdwarf-6 selects DWARF at
  // level 2 with the version still 4. -gdwarf2 changes nothing at all. With -gxcoff followed by
  // -gstabs the conflict is reported, yet the later format is the one stored.
  check({
      {{"-g"}, debug, "dwarf-2 2 1 4\n", ""},
      {{"-g3"}, debug, "dwarf-2 3 1 4\n", ""},
      {{"-g1", "-g4"}, debug, "dwarf-2 1 1 4\n", "velk: error: debug output level '4' is too high\n"},
      {{"-gfoo"}, debug, "dwarf-2 0 1 4\n", "velk: error: unrecognized debug output level 'foo'\n"},
      {{"-gsleuth"}, debug, "dwarf-2 2 1 4\n", ""},
      {{"-gdwarf-3"}, debug, "dwarf-2 2 0 3\n", ""},
      {{"-gdwarf-6"}, debug, "dwarf-2 2 0 4\n", "velk: error: dwarf version 6 is not supported\n"},
      {{"-gdwarf"}, debug, "dwarf-2 2 0 4\n", ""},
      {{"-gdwarf2"},
       debug,
       "none 0 0 4\n",
       "velk: error: '-gdwarf2' is ambiguous; use '-gdwarf-2' for DWARF version or '-gdwarf -g2' for debug level\n"},
      {{"-gstabs+"}, debug, "stabs 2 1 4\n", ""},
      {{"-gxcoff", "-gstabs"},
       debug,
       "stabs 2 0 4\n",
       "velk: error: debug format 'stabs' conflicts with prior selection\n"},
      {{"-gsplit-dwarf"}, debug, "dwarf-2 2 1 4\n", ""},
  });
}

TEST(Common, DumpLetters)
{
  // The letters after -d are read one by one. An unknown letter only warns and does not undo the
  // others: in -dHQ, H still sets abort_on_error. D, I, M, N and U must pass without that warning.
  check({
      {{"-dAxP"},
       [] {
         // Three letters set four flags, because P turns on the assembly names as well as the RTL
         // in the assembly.
         printf("%d %d %d %d %d\n", o.flag_debug_asm, o.rtl_dump_and_exit, o.flag_dump_rtl_in_asm,
                o.flag_print_asm_name, global_dc->abort_on_error);
       },
       "1 1 1 1 0\n",
       ""},
      {{"-dpaDIMNU"},
       [] { printf("%d %d %d\n", o.flag_print_asm_name, o.flag_dump_all_passed, o.flag_debug_asm); },
       "1 1 0\n",
       ""},
      {{"-dHQ"},
       [] { printf("%d\n", global_dc->abort_on_error); },
       "1\n",
       "velk: warning: unrecognized velk debugging option: Q\n"},
  });
}

TEST(Common, Groups)
{
  // One option here sets several others, and the last word wins between opposites.
  // -fno-strict-overflow after -ftrapv turns both wrapping flags on and trapping off, and -ftrapv
  // after -fwrapv does the reverse.
  check({
      {{"-ffast-math"},
       [] {
         // Fast math raises some flags and lowers others: errno_math and signed_zeros go to 0
         // while the rest go to 1. The next row checks that -fno-fast-math brings those two back
         // to 1.
         printf("%d %d %d %d %d %d %d\n", o.flag_unsafe_math_optimizations, o.flag_finite_math_only, o.flag_errno_math,
                o.flag_excess_precision_cmdline, o.flag_signed_zeros, o.flag_associative_math,
                o.flag_cx_limited_range);
       },
       "1 1 0 1 0 1 1\n",
       ""},
      {{"-ffast-math", "-fno-fast-math"},
       [] { printf("%d %d %d\n", o.flag_unsafe_math_optimizations, o.flag_errno_math, o.flag_signed_zeros); },
       "0 1 1\n",
       ""},
      {{"-ftrapv", "-fno-strict-overflow"},
       [] { printf("%d %d %d\n", o.flag_wrapv, o.flag_wrapv_pointer, o.flag_trapv); },
       "1 1 0\n",
       ""},
      {{"-fwrapv", "-ftrapv"}, [] { printf("%d %d\n", o.flag_wrapv, o.flag_trapv); }, "0 1\n", ""},
      {{"-fipa-icf"}, [] { printf("%d %d\n", o.flag_ipa_icf_functions, o.flag_ipa_icf_variables); }, "1 1\n", ""},
      {{"-ftree-vectorize"},
       [] { printf("%d %d\n", o.flag_tree_loop_vectorize, o.flag_tree_slp_vectorize); },
       "1 1\n",
       ""},
      {{"-fprofile-generate"},
       [] {
         printf("%d %d %d %d\n", o.profile_arc_flag, o.flag_profile_values, o.flag_ipa_bit_cp, o.flag_ipa_reference);
       },
       "1 1 1 0\n",
       ""},
      {{"-fprofile-use=prof", "-fno-tracer"},
       [] {
         // The explicit -fno-tracer holds tracer at 0 while the rest of the profile group is
         // switched on.
         printf("%s %d %d %d %d %d\n", o.profile_data_prefix, o.flag_profile_use, o.flag_branch_probabilities,
                o.flag_tracer, o.flag_vect_cost_model, o.flag_profile_reorder_functions);
       },
       "prof 1 1 0 2 1\n",
       ""},
      {{"-fauto-profile=data.afdo"},
       [] {
         printf("%s %d %d %d\n", o.auto_profile_file, o.flag_auto_profile, o.flag_profile_correction,
                o.param_values[PARAM_MAX_EARLY_INLINER_ITERATIONS]);
       },
       "data.afdo 1 1 10\n",
       ""},
      {{"-finline-limit=100"},
       [] {
         // The limit is halved for both parameters: 100 / 2 = 50.
         printf("%d %d\n", o.param_values[PARAM_MAX_INLINE_INSNS_SINGLE], o.param_values[PARAM_MAX_INLINE_INSNS_AUTO]);
       },
       "50 50\n",
       ""},
      {{"-flto", "-Wstrict-aliasing", "-Wstrict-overflow", "-Wframe-larger-than=100", "-Wstack-usage=8"},
       [] {
         // The quotes make the empty string stored by a plain -flto visible. The warnings without
         // a number get a level, 3 for aliasing and 2 for overflow, and -Wframe-larger-than= sets
         // both the size and its flag.
         printf("'%s' %d %d %d %d %d\n", o.flag_lto, o.warn_strict_aliasing, o.warn_strict_overflow,
                o.frame_larger_than_size, o.warn_frame_larger_than, o.flag_stack_usage_info);
       },
       "'' 3 2 100 1 1\n",
       ""},
  });
}

TEST(Common, ArgumentChecks)
{
  // Several rows give a bad argument together with a good one, to show which value remains: 3 is
  // refused as an alignment and 8 then accepted, and an unknown stack check keeps the earlier 2. A
  // patch area start beyond its size (2,5) is an error. After "disable" in -foffload=, the "hsa"
  // that follows no longer draws its message. -fsched-stalled-insns=0 is stored as -1.
  check({
      {{"-fpack-struct=3", "-fpack-struct=8"},
       [] { printf("%d\n", o.initial_max_fld_align); },
       "8\n",
       "velk: error: structure alignment must be a small power of two, not 3\n"},
      {{"-fpatchable-function-entry=5,2"},
       [] { printf("%d %d\n", o.function_entry_patch_area_size, o.function_entry_patch_area_start); },
       "5 2\n",
       ""},
      {{"-fpatchable-function-entry=2,5", "-fpatchable-function-entry=x"},
       [] {},
       "",
       "velk: error: invalid arguments for '-fpatchable_function_entry'\n"
       "velk: error: invalid arguments for '-fpatchable_function_entry'\n"},
      {{"-foffload-abi=lp64"},
       [] {},
       "",
       "velk: error: '-foffload-abi' option can be specified only for offload compiler\n"},
      {{"-foffload=nvptx,hsa"},
       [] { printf("%d\n", o.flag_disable_hsa); },
       "1\n",
       "velk: sorry, unimplemented: HSA has not been enabled during configuration\n"},
      {{"-fstack-check=specific", "-fstack-check=sometimes"},
       [] { printf("%d\n", o.flag_stack_check); },
       "2\n",
       "velk: warning: unknown stack check parameter 'sometimes'\n"},
      {{"-fstack-check=generic"}, [] { printf("%d\n", o.flag_stack_check); }, "1\n", ""},
      {{"-fstack-check=specific", "-fstack-check=no"}, [] { printf("%d\n", o.flag_stack_check); }, "0\n", ""},
      {{"-foffload=disable,hsa"}, [] { printf("%d\n", o.flag_disable_hsa); }, "1\n", ""},
      {{"-fsched-stalled-insns=0"}, [] { printf("%d\n", o.flag_sched_stalled_insns); }, "-1\n", ""},
      {{"-auxbase-strip", "dir/file.cc"}, [] { printf("%s\n", o.aux_base_name); }, "dir/file\n", ""},
      {{"-finstrument-functions-exclude-file-list=a,b\\,c,,d,"},
       [] {
         // The C++ literal holds a,b\,c,,d, with one backslash. An escaped comma belongs to the
         // item, an empty item in the middle is kept as [], and the trailing comma adds nothing.
         auto *v = static_cast<vec<char *> *>(o.flag_instrument_functions_exclude_files);
         for (char *s : *v)
           printf("[%s]", s);
         printf("\n");
       },
       "[a][b,c][][d]\n",
       ""},
      {{"-femit-struct-debug-detailed=dir:ord:sys,ind:base"},
       [] {
         // Index 0 is dfn, 1 is dir and 2 is ind; 3 is the starting value, sys stores 2 and base
         // stores 1. So dir:ord:sys changes only ordinary[1] to 2, and ind:base, naming no kind,
         // sets index 2 in both arrays: 321 and 331.
         printf("%d%d%d %d%d%d\n", o.debug_struct_ordinary[0], o.debug_struct_ordinary[1], o.debug_struct_ordinary[2],
                o.debug_struct_generic[0], o.debug_struct_generic[1], o.debug_struct_generic[2]);
       },
       "321 331\n",
       ""},
      {{"-femit-struct-debug-detailed=dfn:gen:base"},
       [] {
         // With "gen" only the generic array changes: its index 0 drops to 1 and the ordinary one
         // stays 333.
         printf("%d%d%d %d%d%d\n", o.debug_struct_ordinary[0], o.debug_struct_ordinary[1], o.debug_struct_ordinary[2],
                o.debug_struct_generic[0], o.debug_struct_generic[1], o.debug_struct_generic[2]);
       },
       "333 133\n",
       ""},
      {{"-femit-struct-debug-detailed=dir:none", "-femit-struct-debug-detailed=all"},
       [] {},
       "",
       "velk: error: '-femit-struct-debug-detailed=dir:...' must allow at least as much as "
       "'-femit-struct-debug-detailed=ind:...'\n"
       "velk: error: argument 'all' to '-femit-struct-debug-detailed' not recognized\n"
       "velk: error: argument 'all' to '-femit-struct-debug-detailed' unknown\n"},
  });
}

TEST(Common, DriverMaskLeavesHelpToTheDriver)
{
  // Under the driver mask these options must leave exit_after_options at 0, and the lone "0" as
  // the whole output shows that no help text was printed either.
  child_result r = run([] {
    handle({"--help", "--help=warnings", "--target-help", "--version"}, OPTION_CLASS_DRIVER);
    printf("%d\n", global_options.exit_after_options);
  });
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(r.err, "");
  // Under a compiler mask the same --version does request the exit.
  r = run([] {
    handle({"--version", "-fdbg-cnt-list"}, CXX);
    printf("%d\n", global_options.exit_after_options);
  });
  EXPECT_EQ(r.out, "1\n");
}

TEST(Common, Helpers)
{
  // Only the last ending goes, and only a short one: ".cpp" is removed but ".cxxx" is kept. A name
  // that is nothing but an ending, like ".c", stays whole.
  struct {
    const char *name;
    const char *want;
  } endings[] = {{"file.c", "file"}, {"file.cpp", "file"}, {"file.cxxx", "file.cxxx"}, {".c", ".c"}, {"a.b.c", "a.b"},
                 {"noext", "noext"}, {"x.cc", "x"}};
  for (const auto &e : endings) {
    std::string s = e.name;
    // The buffer is cut in place while the string keeps its old size, so the result is compared as
    // a C string, up to the first terminator.
    strip_off_ending(s.data(), static_cast<int>(s.size()));
    EXPECT_STREQ(s.c_str(), e.want) << e.name;
  }
  const char *base;
  // The result is the length of the base name without its ending: 4 for "main". The dot in "dir.d"
  // must not count, since it belongs to a directory.
  EXPECT_EQ(base_of_path("/usr/src/main.c", &base), 4);
  EXPECT_STREQ(base, "main.c");
  EXPECT_EQ(base_of_path("dir.d/file", &base), 4);
  EXPECT_STREQ(base, "file");

  child_result r = run([] {
    // A warning raised to an error is named -Werror=all, and one that stays a warning -Wall. With
    // no option index there is no name, so the third entry is null.
    char *names[] = {option_name(global_dc, OPT_Wall, DIAG_WARNING, DIAG_ERROR),
                     option_name(global_dc, OPT_Wall, DIAG_WARNING, DIAG_WARNING),
                     option_name(global_dc, 0, DIAG_WARNING, DIAG_ERROR)};
    // Set only after the three names above are built, because it changes the answer for index 0
    // from null to -Werror.
    global_dc->warnings_are_errors = true;
    char *werror = option_name(global_dc, 0, DIAG_WARNING, DIAG_ERROR);
    printf("%s %s %s %s\n", names[0], names[1], names[2] ? names[2] : "null", werror);
    char text[] = "address,undefined";
    printf("%#x\n", parse_no_sanitize_attribute(text));
    // Trapping math off is not enough by itself, so the first answer is 0. It becomes 1 once
    // -ffast-math has set the others.
    global_options.flag_trapping_math = 0;
    printf("%d", fast_math_flags_set_p(&global_options));
    handle({"-ffast-math", "-fno-trapping-math"});
    printf(" %d", fast_math_flags_set_p(&global_options));
    // Starts with every field zero, so setting two flags gives 1. Raising flag_errno_math
    // afterwards turns the answer to 0.
    cl_optimization saved{};
    saved.flag_unsafe_math_optimizations = saved.flag_finite_math_only = 1;
    printf(" %d", fast_math_flags_struct_set_p(&saved));
    saved.flag_errno_math = 1;
    printf(" %d\n", fast_math_flags_struct_set_p(&saved));
  });
  EXPECT_EQ(r.out, "-Werror=all -Wall null -Werror\n0x3ffffe3\n0 1 1 0\n");
}

}  // namespace
