// The ARM target options: the tables, the parsers with their reports, the
// feature lists, and the spec functions.
#include "options_test.h"

#include <options/arm.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace options_test;

namespace {

using spec_fn = const char *(*)(int, const char **);

std::string call(spec_fn fn, std::vector<const char *> args)
{
  // The count and the array hold the arguments alone, with no program name in front. A null result
  // is turned into a word of its own, so it cannot pass for an empty string.
  const char *r = fn(static_cast<int>(args.size()), args.data());
  return r ? r : "<null>";
}

struct Case {
  spec_fn fn;
  std::vector<const char *> args;
  const char *want;
};

void check(const std::vector<Case> &cases)
{
  for (const Case &c : cases) {
    // A child per case keeps state and a fatal exit in one call away from the next. The result
    // comes back on standard output, and any report on standard error makes the case fail.
    child_result r = run([&] { printf("%s", call(c.fn, c.args).c_str()); });
    std::string what;
    for (const char *a : c.args)
      what += std::string(a) + " ";
    EXPECT_EQ(r.out, c.want) << what;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_EQ(r.status, 0) << what;
  }
}

// Copies a feature list up to its end mark isa_nobit, which is left out. The order is kept, so
// comparing two results compares the order as well.
std::vector<int> bits(const isa_feature *list)
{
  std::vector<int> v;
  for (; *list != isa_nobit; list++)
    v.push_back(*list);
  return v;
}

TEST(Arm, Tables)
{
  EXPECT_EQ(all_cores_count, 112u);
  EXPECT_EQ(all_architectures_count, 36u);
  EXPECT_EQ(all_fpus_count, 21u);
  // The tables have one more entry than their count says, with a null name, so they can be walked
  // without the count.
  EXPECT_EQ(all_cores[112].common.name, nullptr);
  EXPECT_EQ(all_architectures[36].common.name, nullptr);
  EXPECT_STREQ(all_cores[0].common.name, "arm2");
  EXPECT_STREQ(all_cores[59].common.name, "arm926ej-s");
  EXPECT_STREQ(all_cores[111].common.name, "cortex-r52");
  EXPECT_STREQ(all_architectures[21].common.name, "armv7-a");
  EXPECT_STREQ(all_fpus[20].name, "vfp3");
  EXPECT_EQ(bits(all_fpus[19].features), bits(fpu_bitlist));
  EXPECT_EQ(bits(fpu_bitlist), (std::vector<int>{4, 13, 15, 21, 24, 25, 27, 34, 43}));
  // armv7-a: armv6k + thumb2, armv7; cortex-a9: its architecture, neon-fp16, mp and sec.
  EXPECT_EQ(bits(all_architectures[21].common.features),
            (std::vector<int>{1, 3, 7, 8, 10, 14, 31, 38, 40, 41, 42, 44}));
  const cpu_option *a9 = arm_parse_cpu_option_name(all_cores, "-mcpu", "cortex-a9", false);
  // The checks below read through a9, so the test has to stop here if the name was not found.
  ASSERT_TRUE(a9);
  EXPECT_EQ(bits(a9->common.features),
            (std::vector<int>{1, 3, 4, 5, 7, 8, 10, 13, 14, 24, 25, 26, 31, 34, 38, 40, 41, 42, 43, 44}));
  // arch is an index into all_architectures, and tune_core below is one into all_cores.
  EXPECT_STREQ(all_architectures[a9->arch].common.name, "armv7-a");
  EXPECT_STREQ(all_architectures[21].arch_code, "7A");
  EXPECT_EQ(all_architectures[21].profile, 'A');
  EXPECT_STREQ(all_cores[all_architectures[21].tune_core].common.name, "cortex-a8");
  EXPECT_STREQ(a9->common.extensions[0].name, "nosimd");
  EXPECT_TRUE(a9->common.extensions[1].remove);
  // Every core's features include its architecture's.
  for (unsigned int i = 0; i < all_cores_count; i++) {
    std::vector<int> core = bits(all_cores[i].common.features);
    for (int b : bits(all_architectures[all_cores[i].arch].common.features))
      EXPECT_NE(std::find(core.begin(), core.end(), b), core.end()) << all_cores[i].common.name;
  }
}

TEST(Arm, CanonicalArchitecture)
{
  // The arguments are pairs of a word and its value. Floating-point features appear in the result
  // only with a softfp or hard abi: cortex-a9 gives +neon-fp16 with softfp and nothing for it with
  // soft, and arm926ej-s without an abi loses its +fp. An fpu pair replaces the core's own unit,
  // so vfpv3-d16 turns +neon-fp16 into +fp. A core with no such unit, as arm7tdmi, gains nothing
  // from hard.
  check({
      {arm_canon_arch_option, {"cpu", "arm926ej-s"}, "armv5tej"},
      {arm_canon_arch_option, {"cpu", "arm926ej-s", "abi", "softfp"}, "armv5tej+fp"},
      {arm_canon_arch_option, {"cpu", "cortex-a9", "abi", "softfp"}, "armv7-a+mp+sec+neon-fp16"},
      {arm_canon_arch_option, {"cpu", "cortex-a9", "abi", "soft"}, "armv7-a+mp+sec"},
      {arm_canon_arch_option, {"cpu", "cortex-a9", "fpu", "vfpv3-d16", "abi", "hard"}, "armv7-a+mp+sec+fp"},
      {arm_canon_arch_option, {"cpu", "cortex-a9", "fpu", "vfpv3xd", "abi", "hard"}, "armv7-a+mp+sec+fp"},
      {arm_canon_arch_option, {"arch", "armv7-a", "fpu", "neon", "abi", "hard"}, "armv7-a+simd"},
      {arm_canon_arch_option, {"arch", "armv7-a", "fpu", "vfpv3xd", "abi", "hard"}, "armv7-a+fp"},
      {arm_canon_arch_option, {"cpu", "cortex-a15", "abi", "hard"}, "armv7ve+simd"},
      {arm_canon_arch_option, {"cpu", "cortex-a53", "abi", "hard"}, "armv8-a+crc+simd"},
      {arm_canon_arch_option, {"cpu", "cortex-a55", "abi", "hard"}, "armv8.2-a+fp16+dotprod"},
      {arm_canon_arch_option, {"cpu", "cortex-m4", "abi", "hard"}, "armv7e-m+fp"},
      {arm_canon_arch_option, {"cpu", "cortex-m7+nofp.dp", "abi", "hard"}, "armv7e-m+fpv5"},
      {arm_canon_arch_option, {"cpu", "cortex-r5", "fpu", "vfpv3xd", "abi", "hard"}, "armv7-r+fp.sp+idiv"},
      {arm_canon_arch_option, {"cpu", "xscale"}, "armv5te"},
      {arm_canon_arch_option, {"cpu", "arm7tdmi", "abi", "hard"}, "armv4t"},
      // The architecture takes precedence; later pairs win.
      {arm_canon_arch_option,
       {"cpu", "cortex-a9", "arch", "armv6", "arch", "armv7-a+simd", "abi", "hard"},
       "armv7-a+simd"},
      {arm_canon_arch_option, {"arch", "armv8-a+crypto+nocrypto", "abi", "hard"}, "armv8-a+simd"},
      {arm_canon_arch_option, {"arch", "armv7-a", "abi", "hard"}, "armv7-a"},
  });
}

TEST(Arm, Rewrites)
{
  // The mcpu rewrite uses the last argument, stops at the first dot or plus sign, and keeps at
  // most 20 characters, which cuts the alphabet after t. The march rewrite drops floating-point
  // extensions such as simd and puts the remaining ones in order of name, so +fp16+dotprod becomes
  // +dotprod+fp16. A repeated extension stays repeated: +sec+mp+sec gives +mp+sec+sec. For armv7ve
  // the +sec is dropped.
  check({
      {arm_rewrite_mcpu, {"cortex-a15.cortex-a7+nofp"}, "cortex-a15"},
      {arm_rewrite_mcpu, {"x", "cortex-m0plus.small-multiply"}, "cortex-m0plus"},
      {arm_rewrite_mcpu, {"abcdefghijklmnopqrstuvwxyz"}, "abcdefghijklmnopqrst"},
      {arm_rewrite_march, {"armv7-a+mp+sec+simd"}, "armv7-a+mp+sec"},
      {arm_rewrite_march, {"armv8-a+crc+simd"}, "armv8-a+crc"},
      {arm_rewrite_march, {"armv8.2-a+fp16+dotprod"}, "armv8.2-a+dotprod+fp16"},
      {arm_rewrite_march, {"armv7-a+simd"}, "armv7-a"},
      {arm_rewrite_march, {"armv7ve+sec"}, "armv7ve"},
      {arm_rewrite_march, {"armv7-a+sec+mp+sec"}, "armv7-a+mp+sec+sec"},
      {arm_rewrite_march, {"armv7-a"}, "armv7-a"},
      // No settled rewrite: the bare architecture.
      {arm_rewrite_march, {"armv7-a+mp+nofp"}, "armv7-a"},
      {arm_rewrite_march, {"armv4t+fp"}, "armv4t"},
  });
}

TEST(Arm, AssemblerFpu)
{
  // The choice follows the features left after the extensions are applied from left to right:
  // +simd+nosimd ends at vfpv3-d16, the same as +fp. The same extension depends on its
  // architecture, so +fp is vfp for armv5te and fpv4-sp-d16 for armv7e-m. With no floating point
  // left the answer is softvfp, and of two arch pairs the last one counts.
  check({
      {arm_asm_auto_mfpu, {"arch", "armv5te"}, "-mfpu=softvfp"},
      {arm_asm_auto_mfpu, {"arch", "armv5te+fp"}, "-mfpu=vfp"},
      {arm_asm_auto_mfpu, {"arch", "armv7-a+fp"}, "-mfpu=vfpv3-d16"},
      {arm_asm_auto_mfpu, {"arch", "armv7-a+simd"}, "-mfpu=neon"},
      {arm_asm_auto_mfpu, {"arch", "armv7ve+fp"}, "-mfpu=vfpv4-d16"},
      {arm_asm_auto_mfpu, {"arch", "armv8-a+crypto"}, "-mfpu=crypto-neon-fp-armv8"},
      {arm_asm_auto_mfpu, {"arch", "armv7e-m+fp"}, "-mfpu=fpv4-sp-d16"},
      {arm_asm_auto_mfpu, {"arch", "armv8-a"}, "-mfpu=softvfp"},
      {arm_asm_auto_mfpu, {"arch", "armv7-a+fp", "arch", "armv8-a+simd"}, "-mfpu=neon-fp-armv8"},
      {arm_asm_auto_mfpu, {"arch", "armv7-a+simd+nosimd"}, "-mfpu=vfpv3-d16"},
  });
  // Decided on every call, not left over from the previous one.
  child_result r = run([] {
    // Both calls share one process on purpose; check starts a new one per call and could not show
    // a leftover value.
    printf("%s ", call(arm_asm_auto_mfpu, {"arch", "armv7-a+simd"}).c_str());
    printf("%s\n", call(arm_asm_auto_mfpu, {"arch", "armv8-a"}).c_str());
  });
  EXPECT_EQ(r.out, "-mfpu=neon -mfpu=softvfp\n");
}

TEST(Arm, LinkAndModeChecks)
{
  // The be8 option needs big endian together with the word be8 or a late enough architecture:
  // armv6 gets it, armv5te does not. Of big and little the last one counts. The refusal is an
  // empty string, not null. The mode check answers -mthumb for the M-profile names here and -marm
  // otherwise, even for the unknown armv7-x, without a report. An arch pair outweighs the cpu:
  // cortex-m3 with armv7-a gives -marm.
  check({
      {arm_be8_option, {}, ""},
      {arm_be8_option, {"big", "arch", "armv6"}, "--be8"},
      {arm_be8_option, {"big", "arch", "armv5te"}, ""},
      {arm_be8_option, {"little", "be8"}, ""},
      {arm_be8_option, {"big", "be8"}, "--be8"},
      {arm_be8_option, {"big", "little", "arch", "armv7-a"}, ""},
      {arm_be8_option, {"little", "big", "arch", "armv7-a+nofp"}, "--be8"},
      {arm_target_thumb_only, {}, "-marm"},
      {arm_target_thumb_only, {"arch", "armv7-m"}, "-mthumb"},
      {arm_target_thumb_only, {"arch", "armv7-a"}, "-marm"},
      {arm_target_thumb_only, {"arch", "armv7-x"}, "-marm"},
      {arm_target_thumb_only, {"cpu", "cortex-m3"}, "-mthumb"},
      {arm_target_thumb_only, {"cpu", "cortex-a9+nofp"}, "-marm"},
      {arm_target_thumb_only, {"cpu", "cortex-m3", "arch", "armv7-a"}, "-marm"},
  });
}

TEST(Arm, Features)
{
  child_result r = run([] {
    sbitmap isa = sbitmap_alloc(isa_num_bits);
    const arch_option *v7a = arm_parse_arch_option_name(all_architectures, "-march", "armv7-a");
    for (const char *text : {"+nofp+fp", "+fp+nofp", "+simd+nosimd", "+mp+sec"}) {
      // The set is filled anew for each text, so the features of one do not carry over into the
      // next.
      arm_initialize_isa(isa, v7a->common.features);
      arm_parse_option_features(isa, &v7a->common, text);
      printf("%s:", text);
      // The digits follow this order of bits. +fp turns on 4, 24 and 25, which prints 1011000, and
      // +mp+sec turns on 5 and 26, which prints 0100100. Extensions work from left to right:
      // +nofp+fp ends with the three bits set, +fp+nofp with none. After +simd+nosimd the bits of
      // plain +fp remain.
      for (int b : {4, 5, 24, 25, 26, 34, 43})
        printf("%d", bitmap_bit_p(isa, b));
      printf("\n");
    }
    free(isa);
  });
  EXPECT_EQ(r.out, "+nofp+fp:1011000\n+fp+nofp:0000000\n+simd+nosimd:1011000\n+mp+sec:0100100\n");
  EXPECT_EQ(r.err, "");
}

TEST(Arm, Reports)
{
  // The lists of valid names are joined from the tables with single blanks, so the expected notes
  // follow the tables when an entry is added.
  std::string arch_names, core_names, fpu_names;
  for (unsigned int i = 0; i < all_architectures_count; i++)
    arch_names += (i ? " " : "") + std::string(all_architectures[i].common.name);
  for (unsigned int i = 0; i < all_cores_count; i++)
    core_names += (i ? " " : "") + std::string(all_cores[i].common.name);
  for (unsigned int i = 0; i < all_fpus_count; i++)
    fpu_names += (i ? " " : "") + std::string(all_fpus[i].name);
  // out is what the function returns after its report. An unknown name in canon_arch gives an
  // empty string, and the march rewrite still gives the bare name. A bad feature is left out while
  // the others apply, so +foo+simd ends as +simd. The note suggests a near name where there is
  // one: sim brings up simd, foo brings up nothing.
  struct {
    spec_fn fn;
    std::vector<const char *> args;
    std::string out, err;
  } cases[] = {
      {arm_canon_arch_option,
       {"arch", "armv7-x+simd"},
       "",
       "velk: error: unrecognized -march target: armv7-x+simd\nvelk: note: valid arguments are: " + arch_names +
           "; did you mean 'armv7-m'?\n"},
      {arm_canon_arch_option,
       {"cpu", "cortex-a99"},
       "",
       "velk: error: unrecognized -mcpu target: cortex-a99\nvelk: note: valid arguments are: " + core_names +
           "; did you mean 'cortex-a9'?\n"},
      {arm_canon_arch_option,
       {"cpu", "cortex-a9", "fpu", "neonx"},
       "",
       "velk: error: unrecognized -mfpu target: neonx\nvelk: note: valid arguments are: " + fpu_names +
           "; did you mean 'neon'?\n"},
      {arm_canon_arch_option,
       {"arch", "armv4t+fp"},
       "armv4t",
       "velk: error: armv4t does not take any feature options\n"},
      {arm_canon_arch_option,
       {"arch", "armv7-a+foo+simd", "abi", "hard"},
       "armv7-a+simd",
       "velk: error: 'armv7-a' does not support feature 'foo'\nvelk: note: valid feature names are: mp sec fp "
       "vfpv3 vfpv3-d16-fp16 vfpv3-fp16 vfpv4-d16 vfpv4 simd neon-fp16 neon-vfpv4 nosimd nofp vfpv3-d16 neon "
       "neon-vfpv3\n"},
      {arm_canon_arch_option,
       {"arch", "armv7-a+sim", "abi", "hard"},
       "armv7-a",
       "velk: error: 'armv7-a' does not support feature 'sim'\nvelk: note: valid feature names are: mp sec fp "
       "vfpv3 vfpv3-d16-fp16 vfpv3-fp16 vfpv4-d16 vfpv4 simd neon-fp16 neon-vfpv4 nosimd nofp vfpv3-d16 neon "
       "neon-vfpv3; did you mean 'simd'?\n"},
      {arm_asm_auto_mfpu,
       {"arch", "armv9"},
       "",
       "velk: error: unrecognized -march target: armv9\nvelk: note: valid "
       "arguments are: " +
           arch_names + "; did you mean 'armv2'?\n"},
      {arm_rewrite_march,
       {"armv9-z+fp"},
       "armv9-z",
       "velk: error: unrecognized -march target: armv9-z+fp\nvelk: note: valid arguments are: " + arch_names +
           "; did you mean 'armv6z'?\n"},
      {arm_be8_option,
       {"big", "arch", "armv9"},
       "",
       "velk: error: unrecognized -march target: armv9\nvelk: note: valid arguments are: " + arch_names +
           "; did you mean 'armv2'?\n"},
  };
  for (const auto &c : cases) {
    // Standard output carries the result and standard error the reports, so the two can be
    // compared separately.
    child_result r = run([&] { printf("%s", call(c.fn, c.args).c_str()); });
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
}

TEST(Arm, BadSpecArguments)
{
  // These mistakes are in the form of the arguments, not in a name: a word without its value, an
  // unknown word, or none at all. They are fatal, so the process ends with status 1 and no result
  // comes back. A pair list with only an fpu is refused too, because it names no cpu or arch.
  struct {
    spec_fn fn;
    std::vector<const char *> args;
    int status;
    const char *err;  // a part of standard error
  } cases[] = {
      {arm_canon_arch_option,
       {"cpu"},
       1,
       "velk: fatal error: %:canon_for_mlib takes 1 or more pairs of parameters\n"
       "compilation terminated.\n"},
      {arm_canon_arch_option,
       {"cpu", "cortex-a9", "tune", "x"},
       1,
       "velk: fatal error: unrecognized operand to %:canon_for_mlib\n"},
      {arm_canon_arch_option,
       {"fpu", "neon"},
       1,
       "velk: fatal error: %:canon_for_mlib needs a cpu or arch parameter\n"},
      {arm_canon_arch_option, {}, 1, "velk: fatal error: %:canon_for_mlib takes 1 or more pairs of parameters\n"},
      {arm_target_thumb_only,
       {"arch"},
       1,
       "velk: fatal error: %:target_mode_check takes an even number of parameters\n"},
      {arm_target_thumb_only,
       {"tune", "x"},
       1,
       "velk: fatal error: unrecognized option passed to %:target_mode_check\n"},
      {arm_asm_auto_mfpu, {"cpu", "cortex-a9"}, 1, "velk: fatal error: unrecognized operand to %:asm_auto_mfpu\n"},
      // Words a spec file may give: ordinary fatal errors, never internal
      // ones.
      {arm_asm_auto_mfpu, {}, 1, "velk: fatal error: too few arguments to %:asm_auto_mfpu\n"},
      {arm_asm_auto_mfpu, {"arch"}, 1, "velk: fatal error: too few arguments to %:asm_auto_mfpu\n"},
      {arm_rewrite_mcpu, {}, 1, "velk: fatal error: too few arguments to %:rewrite_mcpu\n"},
      {arm_rewrite_march, {}, 1, "velk: fatal error: too few arguments to %:rewrite_march\n"},
      {arm_be8_option, {"big", "arch"}, 1, "velk: fatal error: too few arguments to %:be8_linkopt\n"},
      {arm_be8_option, {"huge"}, 1, "velk: fatal error: unrecognized operand to %:be8_linkopt\n"},
  };
  for (const auto &c : cases) {
    child_result r = run([&] { call(c.fn, c.args); });
    EXPECT_EQ(r.status, c.status) << c.err;
    // The text is searched for, not compared as a whole, since a closing line such as compilation
    // terminated follows the error.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace
