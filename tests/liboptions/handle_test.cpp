// Handling decoded options: the reports of decoding problems, storage
// into the option state and its set-record, implications, deferred
// options and warnings made errors.
#include "options_test.h"

#include <diag/diagnostic.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace options_test;

namespace {

// Feeds option lists to handle inside run, which returns the captured output, errors and exit
// status, and compares these with exact text. Stored results are printed from global_options, the
// values, and global_options_set, the record of what was given explicitly. The tests of single
// languages call the generated handlers directly and so must initialise both records themselves. C
// has no target class, so the tests that store -m options use CXX.
constexpr unsigned int DRIVER = OPTION_CLASS_DRIVER;
constexpr unsigned int CXX = OPTION_CLASS_COMMON | OPTION_CLASS_TARGET | 0x20;
constexpr unsigned int C = OPTION_CLASS_COMMON | 0x10;

// Each row is one run, so err and out must hold all its messages in option order. A bad option
// does not end the run: after -qwerty the next argument still gets its own error, and the status
// stays 0. Known options outside the mask go another way: under DRIVER, -Wabi-tag and -marm give
// wrong-lang lines on standard output and no error.
TEST(Handle, Reports)
{
  struct Case {
    std::vector<const char *> args;
    unsigned int mask;
    const char *err;
    const char *out;
  } cases[] = {
      {{"-o"}, DRIVER, "velk: error: missing filename after '-o'\n", ""},
      {{"-x"}, DRIVER, "velk: error: missing argument to '-x'\n", ""},
      {{"-Wformat=7"}, C, "velk: error: argument to '-Wformat=' is not between 0 and 2\n", ""},
      {{"-Wformat=x"}, C, "velk: error: argument to '-Wformat=' should be a non-negative integer\n", ""},
      {{"-fdiagnostics-color=sometimes"},
       DRIVER,
       "velk: error: unrecognized argument in option '-fdiagnostics-color=sometimes'\n"
       "velk: note: valid arguments to '-fdiagnostics-color=' are: always auto never\n",
       ""},
      {{"-fvisibility=hiden"},
       C,
       "velk: error: unrecognized visibility value 'hiden'\n"
       "velk: note: valid arguments to '-fvisibility=' are: default hidden internal protected; did you mean "
       "'hidden'?\n",
       ""},
      {{"-fkeep-inline-dllexport"},
       C,
       "velk: error: command line option '-fkeep-inline-dllexport' is not supported by this configuration\n",
       ""},
      {{"-fargument-alias"}, CXX, "velk: warning: switch '-fargument-alias' is no longer supported\n", ""},
      {{"-gcoff2"}, DRIVER, "velk: warning: switch '-gcoff2' no longer supported\n", ""},
      {{"-fhandle-exceptions"},
       CXX,
       "velk: warning: -fhandle-exceptions has been renamed -fexceptions (and is now on by default)\n",
       ""},
      {{"-qwerty", "-fno-diagnostics-color=never"},
       DRIVER,
       "velk: error: unrecognized command line option '-qwerty'\n"
       "velk: error: unrecognized command line option '-fno-diagnostics-color=never'\n",
       ""},
      {{"-Wabi-tag", "-marm"}, DRIVER, "", "wrong-lang -Wabi-tag\nwrong-lang -marm\n"},
      // A handler that refuses: only the negative form of -fstack-limit is one.
      {{"-fno-stack-limit", "-fstack-limit", "-frandom-seed"},
       CXX,
       "velk: error: unrecognized command line option '-fstack-limit'\n"
       "velk: error: unrecognized command line option '-frandom-seed'\n",
       ""},
      {{"-Werror=nosuch", "-Werror=error", "-Werror=format=2"},
       C,
       "velk: error: -Werror=nosuch: no option -Wnosuch\n"
       "velk: error: -Werror=error: -Werror is not an option that controls warnings\n",
       ""},
  };
  for (const Case &c : cases) {
    child_result r = run([&] { handle(c.args, c.mask); });
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.status, 0) << c.args[0];
  }
}

// Where two options share a variable the later one wins: -fpic and -fno-PIC both write flag_pic,
// which ends as 0 but is still marked given. -Wno-clobbered shows why the set-record is needed,
// since a stored 0 alone does not tell an explicit no from a default. The -march= argument is
// stored in lower case, and -mfpu=neon as the index 8.
TEST(Handle, StoresValuesAndMarksThemGiven)
{
  child_result r = run([] {
    handle({"-fomit-frame-pointer", "-fpic", "-fno-PIC", "-mthumb", "-mno-thumb-interwork", "-mbig-endian",
            "-march=ARMV7-A", "-mfpu=neon", "-Wno-clobbered", "-fabi-version=11"},
           CXX);
    // target_flags starts as 0x2800 and ends as 0x1810: 0x2000 is cleared, 0x1000 and 0x10 are
    // set, 0x800 is untouched. The set-record holds 0x3010, the three bits that options named, the
    // cleared one included.
    const velk_options &o = global_options, &s = global_options_set;
    printf("%d %d %#x %#x %s %d %d %d\n", o.flag_omit_frame_pointer, o.flag_pic, o.target_flags, s.target_flags,
           o.arm_arch_string, o.arm_fpu_index, o.warn_clobbered, o.flag_abi_version);
    // Numeric options are marked with 1, but a string option is marked with a string that prints
    // as nothing, hence the two adjacent spaces in the expected line.
    printf("%d %d %s %d %d\n", s.flag_omit_frame_pointer, s.flag_pic, s.arm_arch_string, s.arm_fpu_index,
           s.warn_clobbered);
  });
  // -fno-PIC stores the negation of 2 in flag_pic; the thumb and endian
  // bits set, the interworking bit cleared from the default.
  EXPECT_EQ(r.out, "1 0 0x1810 0x3010 armv7-a 8 0 11\n1 1  1 1\n");
  EXPECT_EQ(r.err, "");
}

// get_option_state exposes the stored data and option_enabled the meaning, and the two can differ:
// after -fno-common the option is off while its variable holds 1. The single -mthumb decides the
// answers for both -mthumb and -marm. Where on and off do not apply, as for -march=,
// option_enabled gives -1.
TEST(Handle, OptionState)
{
  child_result r = run([] {
    handle({"-mthumb", "-fno-common", "-march=armv7-a", "-mfpu=vfpv4"}, CXX);
    for (size_t code : {OPT_mthumb, OPT_marm, OPT_fcommon, OPT_march_, OPT_mfpu_, OPT_fdump_, OPT_c}) {
      cl_option_state st;
      bool ok = get_option_state(&global_options, static_cast<int>(code), &st);
      printf("%s %d %d", cl_options[code].text, ok, option_enabled(static_cast<int>(code), &global_options));
      // st gets no initial value here, so its fields are read only after success; -fdump- and -c
      // return 0 and print nothing more.
      if (ok)
        printf(" %zu %d", st.data_size,
               st.data_size == 1 ? *static_cast<const char *>(st.data) : *static_cast<const int *>(st.data));
      printf("\n");
    }
  });
  // The -march= row reads a string as an int: size 8 is the seven characters of armv7-a plus the
  // terminator, and 1986884193 is 0x766d7261, the bytes of "armv" on a little-endian host.
  EXPECT_EQ(r.out, "-mthumb 1 1 1 1\n"
                   "-marm 1 0 1 0\n"
                   "-fcommon 1 0 4 1\n"
                   "-march= 1 -1 8 1986884193\n"
                   "-mfpu= 1 -1 4 11\n"
                   "-fdump- 0 -1\n"
                   "-c 0 -1\n");
}

// Implied warnings change the values but leave the set-record at 0, which keeps them apart from
// explicit ones. unused-parameter needs both -Wextra and -Wunused. maybe-uninitialized follows
// uninitialized, so -Wno-uninitialized leaves it 0 although it was not given itself. In the last
// row -Wno-extra takes the implied warnings back but not the explicit -Wunused-parameter.
TEST(Handle, Implications)
{
  struct Case {
    std::vector<const char *> args;
    const char *want;  // uninitialized maybe-uninitialized unused-parameter clobbered / set: the same
  } cases[] = {
      {{"-Wextra"}, "1 1 0 1 / 0 0 0 0"},
      {{"-Wextra", "-Wunused"}, "1 1 1 1 / 0 0 0 0"},
      // An implication never overrides an explicit option, in either order.
      {{"-Wno-uninitialized", "-Wextra"}, "0 0 0 1 / 1 0 0 0"},
      {{"-Wextra", "-Wno-uninitialized"}, "0 0 0 1 / 1 0 0 0"},
      {{"-Wunused-parameter", "-Wextra", "-Wno-extra"}, "0 0 1 0 / 0 0 1 0"},
  };
  for (const Case &c : cases) {
    child_result r = run([&] {
      handle(c.args, C);
      const velk_options &o = global_options, &s = global_options_set;
      printf("%d %d %d %d / %d %d %d %d", o.warn_uninitialized, o.warn_maybe_uninitialized, o.warn_unused_parameter,
             o.warn_clobbered, s.warn_uninitialized, s.warn_maybe_uninitialized, s.warn_unused_parameter,
             s.warn_clobbered);
    });
    EXPECT_EQ(r.out, c.want) << c.args[0] << " " << c.args.size();
  }
}

// C and Objective-C differ here in one value, warn_misleading_indentation. -Wall raises
// warn_format to 1, yet the two format warnings printed last stay 0; the final part reaches them
// through OPT_Wformat_ at level 2.
TEST(Handle, LanguageImplications)
{
  child_result r = run([] {
    for (auto fn : {C_handle_option_auto, ObjC_handle_option_auto}) {
      init_options_struct(&global_options, &global_options_set);
      fn(&global_options, &global_options_set, OPT_Wall, nullptr, 1, OPTION_CLASS_COMMON | 0x10, 0, 0, test_handlers(),
         global_dc);
      const velk_options &o = global_options;
      printf("%d %d %d %d %d %d %d\n", o.warn_main, o.warn_strict_aliasing, o.warn_format, o.warn_stringop_overflow,
             o.warn_misleading_indentation, o.warn_format_security, o.warn_format_extra_args);
    }
    init_options_struct(&global_options, &global_options_set);
    // No handle call stores the level here, so it is put in place before the rules run.
    global_options.warn_format = 2;
    C_handle_option_auto(&global_options, &global_options_set, OPT_Wformat_, nullptr, 2, OPTION_CLASS_COMMON | 0x10, 0,
                         0, test_handlers(), global_dc);
    printf("%d %d\n", global_options.warn_format_security, global_options.warn_format_extra_args);
  });
  EXPECT_EQ(r.out, "2 3 1 2 1 0 0\n2 3 1 2 0 0 0\n1 1\n");
}

// The other languages' implications: an implied variable is set from the
// trigger's value unless given, and the languages without rules change
// nothing.
TEST(Handle, OtherLanguagesImplications)
{
  using handler = bool (*)(velk_options *, velk_options *, size_t, const char *, int, unsigned int, int,
                           source_location, const cl_option_handlers *, diagnostic_context *);
  // implied is a pointer to member, so one row addresses the same field in both records. want is
  // its value after the trigger runs with 1.
  struct Case {
    const char *name;
    handler fn;
    size_t code;
    int velk_options::*implied;
    int want;
  } cases[] = {
      {"c++ -Wall", CXX_handle_option_auto, OPT_Wall, &velk_options::warn_reorder, 1},
      {"objc++ -Wall", ObjCXX_handle_option_auto, OPT_Wall, &velk_options::warn_reorder, 1},
      {"c++ -Wc++17-compat", CXX_handle_option_auto, OPT_Wc__17_compat, &velk_options::warn_noexcept_type, 1},
      {"fortran -Wpedantic", Fortran_handle_option_auto, OPT_Wpedantic, &velk_options::warn_tabs, 1},
      {"fortran -Wrealloc-lhs-all", Fortran_handle_option_auto, OPT_Wrealloc_lhs_all, &velk_options::warn_realloc_lhs,
       1},
      {"lto -Wall", LTO_handle_option_auto, OPT_Wall, &velk_options::warn_restrict, 1},
      {"c -Wall leaves -Wreorder", C_handle_option_auto, OPT_Wall, &velk_options::warn_reorder, 0},
      {"go", Go_handle_option_auto, OPT_Wall, &velk_options::warn_restrict, 0},
      {"ada", Ada_handle_option_auto, OPT_Wall, &velk_options::warn_restrict, 0},
      {"ada scil", AdaSCIL_handle_option_auto, OPT_Wall, &velk_options::warn_restrict, 0},
      {"ada why", AdaWhy_handle_option_auto, OPT_Wall, &velk_options::warn_restrict, 0},
      {"brig", BRIG_handle_option_auto, OPT_Wall, &velk_options::warn_restrict, 0},
  };
  for (const Case &c : cases) {
    child_result r = run([&] {
      init_options_struct(&global_options, &global_options_set);
      // Starting from 0 keeps a default from passing for an implied value. It must follow the
      // reset, which would overwrite it.
      global_options.*c.implied = 0;
      bool ok = c.fn(&global_options, &global_options_set, c.code, nullptr, 1, OPTION_CLASS_COMMON | 0x10, 0, 0,
                     test_handlers(), global_dc);
      int implied = global_options.*c.implied;
      // An implied option given on the command line stays as given.
      init_options_struct(&global_options, &global_options_set);
      global_options.*c.implied = 0;
      // A value of 0 marked as given imitates an explicit no form, which the same trigger must
      // leave at 0.
      global_options_set.*c.implied = 1;
      c.fn(&global_options, &global_options_set, c.code, nullptr, 1, OPTION_CLASS_COMMON | 0x10, 0, 0, test_handlers(),
           global_dc);
      printf("%d %d %d", ok, implied, global_options.*c.implied);
    });
    // The leading 1 is the handler's return value, true even for languages without a rule.
    EXPECT_EQ(r.out, "1 " + std::to_string(c.want) + " 0") << c.name;
  }
}

// All deferred options share one list, so -fplugin= stays between the two -fdump- entries, and
// entries with the same code are not merged. Each keeps the text after the option's name:
// -fdump-tree-all becomes -fdump- with tree-all.
TEST(Handle, DeferredOptionsKeepTheirOrder)
{
  child_result r = run([] {
    handle({"-fdump-tree-all", "-fplugin=a.so", "-fdump-ipa-all", "-ffixed-r9"}, CXX);
    // The variable points to a cell that leads to the list, hence the two dereferences in the
    // loop. The set-record holds the same pointer, not a second list.
    auto *cell = static_cast<deferred_option_cell *>(global_options.common_deferred_options);
    for (const deferred_option &d : **cell)
      printf("%s %s %d\n", cl_options[d.code].text, d.arg, d.value);
    printf("%d\n", global_options_set.common_deferred_options == global_options.common_deferred_options);
  });
  EXPECT_EQ(r.out, "-fdump- tree-all 1\n-fplugin= a.so 1\n-fdump- ipa-all 1\n-ffixed- r9 1\n1\n");
}

// -Werror=unused-variable also turns the warning on and marks it given, and -Werror=format=2 takes
// its level along. -Wno-error=shadow has no such effect: warn_shadow stays 0. -pedantic-errors
// sets both the pedantic option and a flag in the context.
TEST(Handle, WarningsMadeErrors)
{
  child_result r = run([] {
    handle({"-Werror=unused-variable", "-Werror=format=2", "-Wno-error=shadow", "-pedantic-errors", "-Werror",
            "-Wfatal-errors"},
           C);
    const velk_options &o = global_options, &s = global_options_set;
    printf("%d %d %d %d %d %d\n", o.warn_unused_variable, s.warn_unused_variable, o.warn_format, o.warn_shadow,
           o.pedantic, s.pedantic);
    printf("%d %d %d\n", global_dc->pedantic_errors, global_dc->warnings_are_errors, global_dc->fatal_errors);
  });
  EXPECT_EQ(r.out, "1 1 2 0 1 1\n1 1 1\n");
  EXPECT_EQ(r.err, "");
}

// These options take effect in the diagnostic context, so the values are read from global_dc.
// -fmessage-length=40 reaches two fields: line_cutoff becomes 40 and caret_max_width 39, one less.
TEST(Handle, DiagnosticContextSettings)
{
  child_result r = run([] {
    handle({"-fmax-errors=3", "-fno-diagnostics-show-caret", "-fdiagnostics-show-option", "-fno-show-column",
            "-fdiagnostics-parseable-fixits", "-w", "-Wsystem-headers", "-fdiagnostics-show-location=every-line",
            "-fmessage-length=40"},
           CXX);
    const diagnostic_context *dc = global_dc;
    printf("%d %d %d %d %d %d %d %d %d %d\n", dc->max_errors, dc->show_caret, dc->show_option, dc->show_column,
           dc->parseable_fixits, dc->inhibit_warnings, dc->warn_system_headers,
           static_cast<int>(dc->printer->wrapping.prefixing_rule), dc->printer->wrapping.line_cutoff,
           dc->caret_max_width);
  });
  EXPECT_EQ(r.out, "3 0 1 0 1 1 1 2 40 39\n");
}

}  // namespace
