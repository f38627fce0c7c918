// The generated option table: its size and order, the prefix chains and
// cancelling rings, the rows that code names, the enumerations and the
// initial option state.
#include "options_test.h"

#include <options/arm.h>
#include <options/params.h>

#include <diag/diagnostic.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace options_test;

namespace {

// Finds a row by its exact text. ADD_FAILURE records the failure but does not leave the function,
// so a value must still be returned: N_OPTS is one past the last row and matches no row's index.
size_t code_of(const char *text)
{
  for (size_t i = 0; i < cl_options_count; i++)
    if (strcmp(cl_options[i].text, text) == 0)
      return i;
  ADD_FAILURE() << "no row " << text;
  return N_OPTS;
}

// Collects the texts of the rows that satisfy pred. The callers' lambdas capture nothing, so they
// convert to a plain function pointer. Returning a set makes the comparison independent of table
// order, and a mismatch prints both sets of names.
std::set<std::string> rows_where(bool (*pred)(const cl_option &))
{
  std::set<std::string> texts;
  for (size_t i = 0; i < cl_options_count; i++)
    if (pred(cl_options[i]))
      texts.insert(cl_options[i].text);
  return texts;
}

TEST(Table, SizesAndSpecialCodes)
{
  // The rows take codes 0 to 1363, N_OPTS is the first number after them, and the four special
  // codes follow from 1365. Code that indexes cl_options must therefore rule out N_OPTS and these
  // codes first. Adding or removing a row shifts all of these numbers together.
  EXPECT_EQ(cl_options_count, 1364u);
  EXPECT_EQ(N_OPTS, 1364u);
  EXPECT_EQ(OPTION_CODE_UNKNOWN, 1365u);
  EXPECT_EQ(OPTION_CODE_IGNORE, 1366u);
  EXPECT_EQ(OPTION_CODE_PROGRAM_NAME, 1367u);
  EXPECT_EQ(OPTION_CODE_INPUT_FILE, 1368u);
  EXPECT_EQ(cl_enums_count, 36u);
  EXPECT_EQ(LAST_PARAM, 206);
  // The entry at LAST_PARAM is the terminator, so the real parameters are 0 to 205.
  EXPECT_EQ(lang_independent_params[206].option, nullptr);
  // Asserted rather than expected, because the checks below index lang_names up to 11, the slot of
  // the closing null.
  ASSERT_EQ(cl_lang_count, 11u);
  const char *langs[] = {"Ada", "AdaSCIL", "AdaWhy", "BRIG", "C", "C++", "Fortran", "Go", "LTO", "ObjC", "ObjC++"};
  for (unsigned int i = 0; i < 11; i++)
    EXPECT_STREQ(lang_names[i], langs[i]);
  EXPECT_EQ(lang_names[11], nullptr);
}

TEST(Table, SortedWithLengths)
{
  for (size_t i = 0; i < cl_options_count; i++) {
    const cl_option &o = cl_options[i];
    ASSERT_EQ(o.text[0], '-') << i;
    // The stored length leaves out the leading dash, so "-o" has length 1.
    EXPECT_EQ(o.text_length, strlen(o.text) - 1) << o.text;
    if (i > 0) {
      // Strictly less, so two rows with the same text fail as well as two in the wrong order.
      // strcmp compares bytes, which puts "-W" before "-a".
      EXPECT_LT(strcmp(cl_options[i - 1].text, o.text), 0) << o.text;
    }
  }
}

TEST(Table, PrefixChains)
{
  for (size_t i = 0; i < cl_options_count; i++) {
    // N_OPTS marks a row that has no shorter joined row to fall back on.
    size_t want = N_OPTS;
    // Recomputes the link by walking back from the row just before i. In sorted order a longer
    // prefix comes after a shorter one, so the first joined row whose whole text begins this one
    // is the longest. The test j-- > 0 compares before it decrements, so the body sees i - 1 down
    // to 0, and does not run at all for row 0.
    for (size_t j = i; j-- > 0;) {
      const cl_option &p = cl_options[j];
      if ((p.flags & OPTION_JOINED) && strncmp(cl_options[i].text, p.text, strlen(p.text)) == 0) {
        want = j;
        break;
      }
    }
    EXPECT_EQ(cl_options[i].prefix_chain, want) << cl_options[i].text;
  }
  // Two links pinned by name, which do not depend on the walk above.
  EXPECT_EQ(cl_options[code_of("-gdwarf-")].prefix_chain, code_of("-gdwarf"));
  EXPECT_EQ(cl_options[code_of("-fdump-ada-spec")].prefix_chain, code_of("-fdump-"));
}

TEST(Table, CancellingRings)
{
  // A negative link means the row is in no ring, its own index makes a ring of one, and another
  // index names the next member of a larger ring. The three counts must add up to the whole table:
  // 837 + 35 + 492 = 1364.
  unsigned int self = 0, none = 0, other = 0;
  for (size_t i = 0; i < cl_options_count; i++) {
    int link = cl_options[i].cancel_link;
    if (link < 0) {
      none++;
      continue;
    }
    // The link is used as an index in the walk below, so a bad one has to stop the test here.
    ASSERT_LT(static_cast<unsigned int>(link), cl_options_count);
    if (static_cast<size_t>(link) == i) {
      self++;
      continue;
    }
    other++;
    // "-cpp=" points into the ring of -cpp and -nocpp without being a member, so a walk that
    // starts from it would not come back to it. It is still counted in other, and its link is
    // checked at the end of the test.
    if (strcmp(cl_options[i].text, "-cpp=") == 0)
      continue;
    // Every ring closes.
    size_t k = static_cast<size_t>(link);
    // The limit ends a walk that falls into a loop which does not contain i. The largest ring
    // listed below has seven members, and since k already stands one step past i, six more steps
    // close it, well within ten.
    for (unsigned int steps = 0; k != i && steps < 10; steps++)
      k = static_cast<size_t>(cl_options[k].cancel_link);
    EXPECT_EQ(k, i) << cl_options[i].text;
  }
  EXPECT_EQ(self, 837u);
  EXPECT_EQ(other, 35u);
  EXPECT_EQ(none, 492u);

  // Members are listed in link order, which need not be table order: "-static-pie" links to
  // "-pie", although "-pie" sorts first. These rings hold 34 rows, and "-cpp=" makes up the 35
  // counted as other.
  std::vector<std::vector<const char *>> rings = {
      {"-fPIC", "-fPIE", "-fpic", "-fpie"},
      {"-marm", "-mthumb"},
      {"-mbig-endian", "-mlittle-endian"},
      {"-mbe32", "-mbe8"},
      {"-Qn", "-Qy"},
      {"-cpp", "-nocpp"},
      {"-no-pie", "-shared", "-static-pie", "-pie"},
      {"-mbionic", "-mzunlibc", "-muclibc", "-mmusl"},
      {"-gdwarf", "-gdwarf-", "-gstabs", "-gstabs+", "-gvms", "-gxcoff", "-gxcoff+"},
      {"-gzun-pubnames", "-gno-pubnames", "-gpubnames"},
      {"-fuse-ld=oxl", "-fuse-ld=brass"},
  };
  // Each member must link to the one after it; the modulo takes the last member back to the first.
  for (const auto &ring : rings)
    for (size_t i = 0; i < ring.size(); i++)
      EXPECT_EQ(cl_options[code_of(ring[i])].cancel_link, static_cast<int>(code_of(ring[(i + 1) % ring.size()])))
          << ring[i];
  // Either member will do, since from both the links run round the same ring of two.
  int cpp = cl_options[code_of("-cpp=")].cancel_link;
  EXPECT_TRUE(cpp == static_cast<int>(code_of("-cpp")) || cpp == static_cast<int>(code_of("-nocpp")));
}

TEST(Table, NamedAttributes)
{
  // Whole sets are compared, so a row that gains an attribute fails the test just as one that
  // loses it does.
  EXPECT_EQ(rows_where([](const cl_option &o) { return o.disabled != 0; }),
            std::set<std::string>({"-fkeep-inline-dllexport"}));
  EXPECT_EQ(rows_where([](const cl_option &o) { return o.no_driver_arg != 0; }),
            std::set<std::string>({"--write-dependencies", "--write-user-dependencies", "-MD", "-MMD"}));
  EXPECT_EQ(rows_where([](const cl_option &o) { return o.reject_driver != 0; }),
            std::set<std::string>({"-auxbase", "-auxbase-strip", "-imultiarch", "-lang-asm", "-quiet", "-version"}));
  EXPECT_EQ(rows_where([](const cl_option &o) { return o.tolower != 0; }),
            std::set<std::string>({"-march=", "-mcpu=", "-mtune=", "-finit-real="}));
  EXPECT_EQ(rows_where([](const cl_option &o) { return (o.flags & 0x2000000) != 0; }),
            std::set<std::string>({"-cpp="}));
  // No row of the generated table sets any of these four fields. For separate_nargs,
  // separate_alias and negative_alias, the decoder is exercised through the hand-made rows in
  // synthetic_test.cpp instead.
  EXPECT_EQ(rows_where([](const cl_option &o) {
              return o.wide_int || o.separate_nargs || o.separate_alias || o.negative_alias;
            }),
            std::set<std::string>());
  // Rows that accept their argument in the same word or in the next one, as in "-ofile" and "-o
  // file".
  EXPECT_EQ(rows_where([](const cl_option &o) { return (o.flags & OPTION_JOINED) && (o.flags & OPTION_SEPARATE); }),
            std::set<std::string>({"-o",
                                   "-x",
                                   "-l",
                                   "-L",
                                   "-B",
                                   "-D",
                                   "-U",
                                   "-I",
                                   "-A",
                                   "-F",
                                   "-J",
                                   "-R",
                                   "-T",
                                   "-e",
                                   "-h",
                                   "-u",
                                   "-z",
                                   "-MF",
                                   "-MQ",
                                   "-MT",
                                   "-idirafter",
                                   "-imacros",
                                   "-imultiarch",
                                   "-imultilib",
                                   "-include",
                                   "-iprefix",
                                   "-iquote",
                                   "-isysroot",
                                   "-isystem",
                                   "-iwithprefix",
                                   "-iwithprefixbefore",
                                   "--output-pch="}));
  // Checked by its size and eight sample rows only, so exchanging two rows outside the samples
  // would leave this test green.
  std::set<std::string> missing_ok = rows_where([](const cl_option &o) { return o.missing_ok != 0; });
  EXPECT_EQ(missing_ok.size(), 31u);
  for (const char *t : {"-O", "-g", "-Wl,", "-Wa,", "-Wp,", "--sysroot=", "-print-file-name=", "-print-prog-name="})
    EXPECT_TRUE(missing_ok.count(t)) << t;
  // The remapping prefix carries no language or class.
  EXPECT_EQ(cl_options[code_of("-gno-")].flags, OPTION_JOINED | OPTION_UNDOCUMENTED);
}

// The driver's handler sees the rows of the driver class.
TEST(Table, DriverRows)
{
  // Only the presence of the driver bit is tested; a row may belong to other classes as well. A
  // text that is not in the table is reported by code_of.
  for (const char *text : {"-###",
                           "--help",
                           "--help=",
                           "--target-help",
                           "--version",
                           "--sysroot=",
                           "-B",
                           "-E",
                           "-F",
                           "-L",
                           "-Wa,",
                           "-Wl,",
                           "-Wp,",
                           "-Xassembler",
                           "-Xlinker",
                           "-Xpreprocessor",
                           "-l",
                           "-dumpversion",
                           "-dumpfullversion",
                           "-dumpmachine",
                           "-dumpspecs",
                           "-fcompare-debug",
                           "-fcompare-debug=",
                           "-fcompare-debug-second",
                           "-fdiagnostics-color=",
                           "-foffload=",
                           "-fuse-ld=oxl",
                           "-fuse-ld=brass",
                           "-fwpa",
                           "-o",
                           "-print-libvelk-file-name",
                           "-save-temps",
                           "-save-temps=",
                           "-specs=",
                           "-time=",
                           "-x",
                           "-pipe",
                           "-shared-libvelk",
                           "-static-libvelk",
                           "-static-libzunfortran",
                           "-static-libplusrt",
                           "--no-sysroot-suffix",
                           "-no-canonical-prefixes",
                           "-pass-exit-codes",
                           "-print-file-name=",
                           "-print-multi-directory",
                           "-print-multi-lib",
                           "-print-multi-os-directory",
                           "-print-multiarch",
                           "-print-prog-name=",
                           "-print-search-dirs",
                           "-print-sysroot",
                           "-print-sysroot-headers-suffix",
                           "-time",
                           "-wrapper",
                           "-v",
                           "-c",
                           "-S",
                           "-pie",
                           "-no-pie",
                           "-shared",
                           "-static-pie",
                           "-g",
                           "-fsanitize=",
                           "--param"})
    EXPECT_TRUE(cl_options[code_of(text)].flags & OPTION_CLASS_DRIVER) << text;
  // The variables the driver reads.
  for (const char *text : {"--no-sysroot-suffix", "-no-canonical-prefixes", "-pass-exit-codes",
                           "-print-file-name=", "-print-multi-directory", "-print-multi-lib",
                           "-print-multi-os-directory", "-print-multiarch", "-print-prog-name=", "-print-search-dirs",
                           "-print-sysroot", "-print-sysroot-headers-suffix", "-time", "-wrapper", "-fwpa=", "-v"})
    EXPECT_NE(cl_options[code_of(text)].var_offset, OPTION_NO_VARIABLE) << text;
}

TEST(Table, Messages)
{
  // Messages are matched by their exact text, so rewording one in the table means changing it here
  // too. A row whose message is not listed goes unnoticed by this part.
  struct {
    const char *message;
    unsigned int count;
  } missing[] = {
      {"missing filename after %qs", 14},          {"missing path after %qs", 10},
      {"macro name missing after %qs", 6},         {"assertion missing after %qs", 3},
      {"missing makefile target after %qs", 2},    {"no class name specified with %qs", 1},
      {"options or targets missing after %qs", 1},
  };
  for (const auto &m : missing) {
    unsigned int n = 0;
    // The result of && converts to 0 or 1, so each matching row adds one. The null test has to
    // come first, because strcmp needs a real string.
    for (size_t i = 0; i < cl_options_count; i++)
      n += cl_options[i].missing_arg_message && strcmp(cl_options[i].missing_arg_message, m.message) == 0;
    EXPECT_EQ(n, m.count) << m.message;
  }
  // Two of the wordings differ only in the word "is" and are counted apart. Together with the
  // single row that has its own text, 21 + 4 + 1 = 26 rows carry a warning.
  unsigned int no_longer = 0, gcoff = 0, other = 0;
  for (size_t i = 0; i < cl_options_count; i++) {
    const char *w = cl_options[i].warn_message;
    if (!w)
      continue;
    if (strcmp(w, "switch %qs is no longer supported") == 0) {
      no_longer++;
    } else if (strcmp(w, "switch %qs no longer supported") == 0) {
      gcoff++;
    } else {
      other++;
      EXPECT_STREQ(cl_options[i].text, "-fhandle-exceptions");
    }
  }
  EXPECT_EQ(no_longer, 21u);
  EXPECT_EQ(gcoff, 4u);
  EXPECT_EQ(other, 1u);
}

TEST(Table, AliasInvariants)
{
  for (size_t i = 0; i < cl_options_count; i++) {
    const cl_option &o = cl_options[i];
    // alias_target has three meanings: the ignore code, N_OPTS for a row that is no alias, or the
    // index of the target row. The ignore code is 1366, above N_OPTS, so it has to be handled
    // before the range assertion below. The first two kinds have no target, hence no argument to
    // pass on.
    if (o.alias_target == OPTION_CODE_IGNORE) {
      EXPECT_FALSE(o.alias_arg || o.neg_alias_arg) << o.text;
      continue;
    }
    if (o.alias_target == N_OPTS) {
      EXPECT_FALSE(o.alias_arg || o.neg_alias_arg) << o.text;
      continue;
    }
    ASSERT_LT(o.alias_target, N_OPTS) << o.text;
    const cl_option &t = cl_options[o.alias_target];
    // Aliases are one level deep: a target is neither an alias itself nor an ignored option, so
    // resolving an alias takes a single step.
    EXPECT_EQ(t.alias_target, N_OPTS) << o.text;
    bool own_arg = o.flags & (OPTION_JOINED | OPTION_SEPARATE);
    bool target_arg = t.flags & (OPTION_JOINED | OPTION_SEPARATE);
    // A separate argument for the negative form goes only with one for the positive form, and only
    // on a row that takes no argument from the command line.
    if (o.neg_alias_arg) {
      EXPECT_TRUE(o.alias_arg && !own_arg) << o.text;
    }
    // The target takes an argument exactly when the alias can satisfy it. If the target takes
    // none, the alias may neither accept nor supply one. If it takes one, that must come from the
    // command line, from alias_arg, or be allowed to be missing.
    EXPECT_EQ(own_arg || o.alias_arg || (target_arg && t.missing_ok), target_arg) << o.text;
    // At most one of the two rows warns, so no alias brings together two warnings for one use.
    EXPECT_FALSE(o.warn_message && t.warn_message) << o.text;
  }
}

TEST(Enums, NamesHeadingsAndOrder)
{
  const char *names[] = {
      "Known ARM ABIs (for use with the -mabi= option):",
      "Known ARM architectures (for use with the -march= option):",
      "Known __fp16 formats (for use with the -mfp16-format= option):",
      "Known ARM FPUs (for use with the -mfpu= option):",
      "Valid arguments to -mtp=:",
  };
  // The enumerations are pinned by index because the rows refer to them by number through
  // var_enum.
  for (unsigned int i = 0; i < 5; i++)
    EXPECT_STREQ(cl_enums[i].help, names[i]);
  EXPECT_STREQ(cl_enums[24].help, "Known ARM CPUs (for use with the -mcpu= and -mtune= options):");
  EXPECT_STREQ(cl_enums[32].help, "TLS dialect to use:");
  EXPECT_STREQ(cl_enums[12].help, "Known floating-point ABIs (for use with the -mfloat-abi= option):");
  EXPECT_STREQ(cl_enums[35].unknown_message, "argument %qs to %<-Waligned-new%> not recognized");
  // Apart from the 8 indices with a heading and the 5 with no text at all, the remaining 23 of the
  // 36 must have a message for an unknown argument. No enumeration has both.
  std::set<unsigned int> with_help = {0, 1, 2, 3, 4, 12, 24, 32}, neither = {6, 8, 9, 10, 29};
  for (unsigned int i = 0; i < cl_enums_count; i++) {
    const cl_enum &e = cl_enums[i];
    EXPECT_EQ(e.help != nullptr, with_help.count(i) == 1) << i;
    EXPECT_EQ(e.unknown_message != nullptr, !with_help.count(i) && !neither.count(i)) << i;
    EXPECT_EQ(e.var_size, sizeof(int));
    // The list ends at an entry with null text. Starting at 1 compares each entry with the one
    // before it, which requires at least one real entry. The strict order also rules out a
    // spelling listed twice.
    for (unsigned int v = 1; e.values[v].text; v++)
      EXPECT_LT(strcmp(e.values[v - 1].text, e.values[v].text), 0) << i;
    // The accessors work on a plain int, which the size check above makes large enough. The 7 need
    // not be a listed value, since set and get only store and load.
    int var = 0;
    e.set(&var, 7);
    EXPECT_EQ(e.get(&var), 7);
  }
}

// Returns the value of a spelling, or -99 when it is refused. The marker cannot be -1, because
// that is the real value of "native". The mask defaults to the driver class, which "native" needs.
int enum_value(unsigned int e, const char *text, unsigned int mask = OPTION_CLASS_DRIVER)
{
  int value = -99;
  return enum_arg_to_value(cl_enums[e].values, text, &value, mask) ? value : -99;
}

TEST(Enums, ArmValuesFollowTheArmTables)
{
  // The value of a name is its index in the ARM table, here and for the cores and FPUs below.
  // Reordering one of those tables without its enumeration would make a name select a different
  // entry.
  for (unsigned int i = 0; i < all_architectures_count; i++)
    EXPECT_EQ(enum_value(CL_ENUM_arm_arch, all_architectures[i].common.name), static_cast<int>(i));
  for (unsigned int i = 0; i < all_cores_count; i++)
    EXPECT_EQ(enum_value(CL_ENUM_processor_type, all_cores[i].common.name), static_cast<int>(i));
  for (unsigned int i = 0; i < all_fpus_count; i++)
    EXPECT_EQ(enum_value(CL_ENUM_arm_fpu, all_fpus[i].name), static_cast<int>(i));
  // The same number that arm_fpu_index starts with in InitialValues.
  EXPECT_EQ(enum_value(CL_ENUM_arm_fpu, "auto"), 21);
  EXPECT_EQ(enum_value(CL_ENUM_arm_arch, "armv2"), 0);
  EXPECT_EQ(enum_value(CL_ENUM_arm_arch, "iwmmxt2"), 35);
  EXPECT_EQ(enum_value(CL_ENUM_processor_type, "cortex-r52"), 111);
  // "native" only for the driver.
  EXPECT_EQ(enum_value(CL_ENUM_arm_arch, "native"), -1);
  EXPECT_EQ(enum_value(CL_ENUM_processor_type, "native"), -1);
  EXPECT_EQ(enum_value(CL_ENUM_processor_type, "native", OPTION_CLASS_TARGET), -99);
  // Exact, case-sensitive matches.
  EXPECT_EQ(enum_value(CL_ENUM_ira_algorithm, "CB"), 0);
  EXPECT_EQ(enum_value(CL_ENUM_ira_algorithm, "cb"), -99);
  const char *text;
  // Both calls return false although only one finds its value, so the text is what tells them
  // apart: "off" for 0 and null for 9.
  EXPECT_FALSE(enum_value_to_arg(cl_enums[CL_ENUM_fp_contract_mode].values, &text, 0, 0));
  EXPECT_STREQ(text, "off");  // the first spelling of the value
  EXPECT_FALSE(enum_value_to_arg(cl_enums[CL_ENUM_fp_contract_mode].values, &text, 9, 0));
  EXPECT_EQ(text, nullptr);
  // By option code: the option's own enumeration, and only for an enumeration row.
  int value = -99;
  EXPECT_TRUE(opt_enum_arg_to_value(OPT_mfpu_, "auto", &value, OPTION_CLASS_TARGET));
  EXPECT_EQ(value, 21);
  // Refused even with the driver class, which does accept "native" for architectures and
  // processors.
  EXPECT_FALSE(opt_enum_arg_to_value(OPT_mfpu_, "native", &value, OPTION_CLASS_DRIVER));
  EXPECT_TRUE(opt_enum_arg_to_value(OPT_fdiagnostics_color_, "always", &value, OPTION_CLASS_COMMON));
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(opt_enum_arg_to_value(OPT_fdiagnostics_color_, "sometimes", &value, OPTION_CLASS_COMMON));
  // -Wall is not an enumeration row, so the lookup stops with an internal error. That ends the
  // process, which is why the call goes through run, where the exit status and the message can be
  // inspected.
  child_result r = run([] {
    int v;
    opt_enum_arg_to_value(OPT_Wall, "x", &v, OPTION_CLASS_COMMON);
  });
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("internal compiler error: in opt_enum_arg_to_value"), std::string::npos) << r.err;
}

TEST(State, InitialValues)
{
  child_result r = run([] {
    // The output is matched by position, so a new field has to be added at the same place in the
    // expected string. The last number of the first line, 10240, is 0x2800: two bits of
    // target_flags are set from the start.
    const velk_options &o = global_options;
    printf("%d %d %d %d %d %d %d %d %d %d %d\n", o.arm_fpu_index, o.arm_abi, o.linux_libc,
           o.flag_diagnostics_show_caret, o.flag_diagnostics_show_option, o.template_backtrace_limit,
           o.max_constexpr_depth, o.constexpr_loop_limit, o.flag_signed_char, o.flag_short_enums, o.target_flags);
    printf("%x %d %d\n", o.flag_sanitize_recover, o.debug_struct_ordinary[2], o.param_values[PARAM_MAX_COMBINE_INSNS]);
  });
  EXPECT_EQ(r.out, "21 4 2 1 1 10 512 262144 0 2 10240\n3fff6e4 3 4\n");
  EXPECT_EQ(r.status, 0);
}

// Every common option either has a variable or a case of the common
// handler: handling each one (with a plain argument) is never an
// internal error.
TEST(State, EveryCommonOptionIsHandled)
{
  child_result r = run([] {
    for (size_t i = 0; i < cl_options_count; i++) {
      const cl_option &o = cl_options[i];
      // Skips aliases and ignored options alike, since both have an alias_target other than
      // N_OPTS.
      if (!(o.flags & OPTION_CLASS_COMMON) || o.alias_target != N_OPTS)
        continue;
      const char *arg = nullptr;
      // Picks an argument the row can accept: "1" for a number, the first spelling for an
      // enumeration, and otherwise an empty string. Rows that take no argument keep the null
      // pointer.
      if (o.flags & (OPTION_JOINED | OPTION_SEPARATE))
        arg = o.uinteger ? "1" : o.var_kind == OPTION_VAR_ENUM ? cl_enums[o.var_enum].values[0].text : "";
      cl_decoded_option d;
      generate_option(i, arg, o.uinteger ? 1 : 1, OPTION_CLASS_COMMON, &d);
      // The option was generated with the value 1, which may not belong to the spelling passed, so
      // the value of that same first entry is put in its place.
      if (o.var_kind == OPTION_VAR_ENUM)
        d.value = cl_enums[o.var_enum].values[0].value;
      handle_option(&global_options, &global_options_set, &d, OPTION_CLASS_COMMON, 0, 0, test_handlers(), false,
                    global_dc);
      // All rows share one diagnostic context. If these stayed set, an error from a later option
      // could end the child for a reason that has nothing to do with that option.
      global_dc->fatal_errors = false;  // after -Wfatal-errors and -fmax-errors=
      global_dc->max_errors = 0;
    }
    fprintf(stderr, "all handled\n");
  });
  // Shows only the last 2000 characters, where the message that ended the child would be: with
  // 5000 characters of output the text starts at 3000.
  EXPECT_EQ(r.status, 0) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
  // The marker proves that the loop ran to its end. A handler that exited early with status 0
  // would pass the check above.
  EXPECT_NE(r.err.find("all handled"), std::string::npos);
}

}  // namespace
