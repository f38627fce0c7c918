// EABI build attributes and e_flags: the attribute hooks, the merge of a
// link input into an output handle, printing, setting and copying the
// flags, and the predicates on the output's attributes.
#include "arm_testelf.h"
#include "testutil.h"

#include "elf32-arm-link.h"

#include <cstring>
#include <memory>

namespace {

using namespace oxl_test;
using A = std::vector<arm_test::Attr>;
using arm_test::Elf;

// A recognised input handle named "in.o".
struct Input {
  // Holds the bytes behind abfd. Members are destroyed after the destructor body, so the handle is
  // closed while they still exist.
  MemFile file;
  oxl *abfd = nullptr;
  explicit Input(const Elf &e) : file{e.bytes()}
  {
    abfd = open_memfile(file, nullptr, "in.o");
    // The && keeps a null handle away from the format check. Recognition is needed because the
    // merge works on the parsed flags and attributes.
    EXPECT_TRUE(abfd != nullptr && oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  }
  ~Input() { oxl_close(abfd); }
};

// Builds an object with one code section, since flags of inputs without code are not compared. The
// default flags are those of EABI version 5. An empty list gives an object with no attribute
// section at all, not one with an empty section.
Elf input_elf(A attrs, uint32_t flags = 0x05000000, bool big = false)
{
  Elf e;
  e.big = big;
  e.flags = flags;
  e.sections = {arm_test::text_section()};
  if (!attrs.empty())
    e.sections.push_back(arm_test::attribute_section(big, attrs));
  return e;
}

// An ARM output handle as a link makes it.
struct Output {
  ScratchDir dir;
  oxl *abfd = nullptr;
  explicit Output(const char *target = "elf32-littlearm")
  {
    abfd = oxl_openw(dir.file("out.o").c_str(), target);
    EXPECT_NE(abfd, nullptr);
    EXPECT_TRUE(oxl_set_format(abfd, OXL_FORMAT_OBJECT));
  }
  // Closed with oxl_close_all_done because the tests look only at attributes and flags and never
  // complete the object.
  ~Output() { oxl_close_all_done(abfd); }
  // The processor-specific attributes, indexed by tag number.
  obj_attribute *attr() const { return elf_known_obj_attributes_proc(abfd); }
  uint64_t flags() const { return elf_elfheader(abfd)->e_flags; }
};

// Runs one merge step and returns its result. Without err the step must also be silent: anything
// on stderr fails the test. With err the text is handed back for the caller to judge.
bool merge(const Elf &in, Output &out, std::string *err = nullptr)
{
  // The input is closed when this function returns, so whatever the tests later read from the
  // output, such as a CPU name, must not depend on it.
  Input i(in);
  bool ok = false;
  std::string e = capture_stderr([&] { ok = elf32_arm_merge_private_oxl_data_with(i.abfd, out.abfd); });
  if (err != nullptr)
    *err = e;
  else
    EXPECT_EQ(e, "");
  return ok;
}

// Profile letters as attribute values.
constexpr uint32_t PA = 'A', PM = 'M', PR = 'R';

bool contains(const std::string &text, const std::string &part)
{
  return text.find(part) != std::string::npos;
}

// The result is a set of bits, 1 for an integer and 2 for a string. Tag 32 carries both and gives
// 3. Among the tags below 32 tried here, 4 and 5 are strings and the rest integers; above 32, odd
// tags are strings and even ones integers, apart from the extra bit of tag 64.
TEST(ArmAttributes, ArgumentTypes)
{
  EXPECT_EQ(elf32_arm_obj_attrs_arg_type(32), 3);
  EXPECT_EQ(elf32_arm_obj_attrs_arg_type(64), 5);
  EXPECT_EQ(elf32_arm_obj_attrs_arg_type(4), 2);
  EXPECT_EQ(elf32_arm_obj_attrs_arg_type(5), 2);
  for (int tag : {0, 1, 2, 6, 7, 31, 34, 66, 70, 100})
    EXPECT_EQ(elf32_arm_obj_attrs_arg_type(tag), 1) << tag;
  for (int tag : {33, 65, 67, 69, 101})
    EXPECT_EQ(elf32_arm_obj_attrs_arg_type(tag), 2) << tag;
}

// The function maps a writing position to a tag. Tags 67 and 64 have to come first, which moves
// the others back: tags 2 to 63 sit two places later, 65 and 66 one place later, and from 68 on
// position and tag agree again.
TEST(ArmAttributes, WritingOrder)
{
  std::vector<int> order;
  for (int pos = 2; pos <= 70; pos++)
    order.push_back(elf32_arm_obj_attrs_order(pos));
  EXPECT_EQ(order[0], 67);
  EXPECT_EQ(order[1], 64);
  std::vector<int> want = {67, 64};
  for (int t = 2; t <= 63; t++)
    want.push_back(t);
  for (int t : {65, 66, 68, 69, 70})
    want.push_back(t);
  // Comparing the whole list also shows that the reordering drops no tag and repeats none.
  EXPECT_EQ(order, want);
}

TEST(ArmAttributes, UnknownTags)
{
  Input in(input_elf({{Tag_CPU_arch, 10u}}));
  // Cleared first, so the check after the warning shows that an optional tag leaves the error
  // state alone.
  oxl_set_error(oxl_error_no_error);
  bool ok = true;
  std::string err = capture_stderr([&] { ok = elf32_arm_obj_attrs_handle_unknown(in.abfd, 72); });
  EXPECT_TRUE(ok);
  EXPECT_TRUE(contains(err, "warning: in.o: unknown EABI object attribute 72")) << err;
  EXPECT_EQ(oxl_get_error(), oxl_error_no_error);
  // Whether a tag may be ignored depends on its value modulo 128: below 64 it is mandatory. 128
  // gives 0 and 191 gives 63, so both are refused, whereas 200 gives 72 and is only warned about.
  for (int tag : {3, 63, 128, 191}) {
    err = capture_stderr([&] { ok = elf32_arm_obj_attrs_handle_unknown(in.abfd, tag); });
    EXPECT_FALSE(ok) << tag;
    EXPECT_TRUE(contains(err, "in.o: unknown mandatory EABI object attribute " + std::to_string(tag))) << err;
    EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
  }
  err = capture_stderr([&] { ok = elf32_arm_obj_attrs_handle_unknown(in.abfd, 200); });
  EXPECT_TRUE(ok);
}

TEST(ArmAttributes, CombiningCpuArch)
{
  // Supplies the name "in.o" for the messages. The architectures to combine are passed as plain
  // numbers.
  Input in(input_elf({{Tag_CPU_arch, 10u}}));
  struct {
    // The secondary value is an architecture that the object also declares itself compatible with,
    // or -1 for none. The output's is passed by address because the combination can change it.
    int out, out_secondary, in, in_secondary;
    // The result may be neither input: v6-M (11) with v4T (2) gives v6K (9), and 8 with 7 gives
    // 10, each time an architecture that covers both. A result of -1 is a conflict.
    int result, secondary_after;
  } cases[] = {
      {11, -1, 2, -1, 9, -1},                         // v6-M with v4T
      {11, -1, 2, 11, 11, -1},                        // the input also declares v6-M
      {2, 11, 2, 11, 2, 11},                          // both v4T plus v6-M
      {2, 11, 11, -1, 11, -1},  {5, 7, 3, -1, 5, 7},  // below v6T2 the higher wins, secondary kept
      {8, -1, 7, -1, 10, -1},   {9, -1, 7, -1, 7, -1},   {15, -1, 14, -1, 14, -1},
      {17, -1, 13, -1, 17, -1}, {13, -1, 1, -1, -1, -1},
  };
  for (auto &c : cases) {
    int secondary = c.out_secondary;
    std::string err = capture_stderr(
        [&] { EXPECT_EQ(tag_cpu_arch_combine(in.abfd, c.out, &secondary, c.in, c.in_secondary), c.result); });
    if (c.result == -1) {
      EXPECT_TRUE(contains(err, "conflicting CPU architectures")) << err;
    } else {
      // The secondary value is checked only after success. On a conflict nothing is promised about
      // it.
      EXPECT_EQ(secondary, c.secondary_after) << c.out << " " << c.in;
    }
  }
  int secondary = -1;
  std::string err = capture_stderr([&] { EXPECT_EQ(tag_cpu_arch_combine(in.abfd, 16, &secondary, 10, -1), -1); });
  EXPECT_TRUE(contains(err, "error: in.o: conflicting CPU architectures 16/10")) << err;
  // 17 is the highest number accepted above, so 18 is the first one outside. The negative value
  // shows that the lower end is checked as well, and the two calls put the bad number on either
  // side.
  for (int bad : {18, 99, -5}) {
    err = capture_stderr([&] { EXPECT_EQ(tag_cpu_arch_combine(in.abfd, bad, &secondary, 10, -1), -1); });
    EXPECT_TRUE(contains(err, "error: in.o: unknown CPU architecture")) << err;
    err = capture_stderr([&] { EXPECT_EQ(tag_cpu_arch_combine(in.abfd, 10, &secondary, bad, -1), -1); });
    EXPECT_TRUE(contains(err, "unknown CPU architecture")) << err;
  }
}

TEST(ArmAttributes, FirstInputIsCopied)
{
  Output out;
  Elf in = input_elf({{Tag_CPU_name, std::string("cortex-a8")},
                      {Tag_CPU_arch, 10u},
                      {Tag_CPU_arch_profile, PA},
                      {Tag_MPextension_use_legacy, 1u}});
  ASSERT_TRUE(merge(in, out));
  // Slot 0 belongs to no real tag. Its value 1 records that the output has its attributes, so the
  // next input is merged and not copied.
  EXPECT_EQ(out.attr()[0].i, 1u);
  EXPECT_EQ(out.attr()[Tag_CPU_arch].i, 10u);
  EXPECT_STREQ(out.attr()[Tag_CPU_name].s, "cortex-a8");
  // Copying already moves the legacy tag to the current one. Value and type of the old slot are
  // cleared, so that only one of the two remains in the output.
  EXPECT_EQ(out.attr()[Tag_MPextension_use].i, 1u);
  EXPECT_EQ(out.attr()[Tag_MPextension_use_legacy].i, 0u);
  EXPECT_EQ(out.attr()[Tag_MPextension_use_legacy].type, 0);
  EXPECT_EQ(out.flags(), 0x05000000u);

  Output clash;
  std::string err;
  // Both tags are present and disagree, 2 against 1, so there is no single value to move.
  EXPECT_FALSE(merge(input_elf({{Tag_MPextension_use, 2u}, {Tag_MPextension_use_legacy, 1u}}), clash, &err));
  EXPECT_TRUE(contains(err, "Error: in.o has both the current and legacy Tag_MPextension_use attributes")) << err;

  // An architecture beyond the known ones is refused in a first input as
  // beside another, not left to the output's predicates.
  Output unknown;
  EXPECT_FALSE(merge(input_elf({{Tag_CPU_arch, 30u}}), unknown, &err));
  EXPECT_EQ(err, "OXL: error: in.o: unknown CPU architecture\n");
}

// Merges two inputs; the result and the output after the second.
struct Merged {
  bool ok;
  std::string err;
  // Held by pointer so that a Merged can be returned and assigned again without copying an Output,
  // whose destructor closes its handle. Assigning a new result closes the previous output.
  std::unique_ptr<Output> out;
};

// The first input only fills the output and has to pass silently. ok and err describe the second
// merge alone.
Merged merge_two(A first, A second, const char *target = "elf32-littlearm")
{
  Merged m{false, {}, std::make_unique<Output>(target)};
  EXPECT_TRUE(merge(input_elf(std::move(first)), *m.out));
  m.ok = merge(input_elf(std::move(second)), *m.out, &m.err);
  return m;
}

TEST(ArmAttributes, MergingCpuArchAndItsNames)
{
  Merged m = merge_two({{Tag_CPU_arch, 11u}}, {{Tag_CPU_arch, 2u}});
  EXPECT_TRUE(m.ok) << m.err;
  EXPECT_EQ(m.out->attr()[Tag_CPU_arch].i, 9u);
  // Neither input names a CPU and the result is an architecture that neither declared, so the
  // merge supplies a name for it.
  EXPECT_STREQ(m.out->attr()[Tag_CPU_name].s, "ARM v6K");

  // The string is itself a tag and a value: 6 is Tag_CPU_arch and 0x0b is 11, v6-M.
  const std::string v6m_compat = std::string("\x06\x0b");
  m = merge_two({{Tag_CPU_arch, 11u}}, {{Tag_CPU_arch, 2u}, {Tag_also_compatible_with, v6m_compat}});
  // Without the compatibility string this pair gives 9, as above. With it the input can run as
  // v6-M, so 11 is enough.
  EXPECT_EQ(m.out->attr()[Tag_CPU_arch].i, 11u);

  m = merge_two({{Tag_CPU_arch, 2u}, {Tag_also_compatible_with, v6m_compat}},
                {{Tag_CPU_arch, 2u}, {Tag_also_compatible_with, v6m_compat}});
  EXPECT_EQ(m.out->attr()[Tag_CPU_arch].i, 2u);
  ASSERT_NE(m.out->attr()[Tag_also_compatible_with].s, nullptr);
  // Both sides declare the same second architecture, so v4T and the string both survive.
  EXPECT_EQ(std::string(m.out->attr()[Tag_also_compatible_with].s), v6m_compat);

  m = merge_two({{Tag_CPU_arch, 2u}, {Tag_also_compatible_with, v6m_compat}}, {{Tag_CPU_arch, 11u}});
  EXPECT_EQ(m.out->attr()[Tag_CPU_arch].i, 11u);
  // The output is now v6-M itself, so the second declaration is dropped.
  EXPECT_EQ(m.out->attr()[Tag_also_compatible_with].s, nullptr);

  // The input's names come with the input's architecture.
  m = merge_two({{Tag_CPU_name, std::string("old")}, {Tag_CPU_arch, 6u}},
                {{Tag_CPU_name, std::string("new")}, {Tag_CPU_arch, 10u}});
  // 10 wins over 6 and brings its name along. In the reverse order below, the output keeps its
  // architecture and with it "old".
  EXPECT_STREQ(m.out->attr()[Tag_CPU_name].s, "new");
  m = merge_two({{Tag_CPU_name, std::string("old")}, {Tag_CPU_arch, 10u}},
                {{Tag_CPU_name, std::string("new")}, {Tag_CPU_arch, 6u}});
  EXPECT_STREQ(m.out->attr()[Tag_CPU_name].s, "old");
  // v7E-M has no made-up name.
  m = merge_two({{Tag_CPU_name, std::string("a")}, {Tag_CPU_arch, 13u}}, {{Tag_CPU_arch, 6u}});
  EXPECT_STREQ(m.out->attr()[Tag_CPU_name].s, "a");

  m = merge_two({{Tag_CPU_arch, 16u}}, {{Tag_CPU_arch, 10u}});
  EXPECT_FALSE(m.ok);
  EXPECT_TRUE(contains(m.err, "error: in.o: conflicting CPU architectures 16/10")) << m.err;
}

TEST(ArmAttributes, SecondaryArchitectureStringsOfAnyLength)
{
  // An output compatibility string that names no architecture counts as
  // none, whatever its length, and is never written past its end.
  for (std::string s : {std::string("\x06"), std::string(""), std::string("\x06\x0b\x01"), std::string("\x07\x0b")}) {
    Merged m = merge_two({{Tag_CPU_arch, 2u}, {Tag_also_compatible_with, s}},
                         {{Tag_CPU_arch, 2u}, {Tag_also_compatible_with, std::string("\x06\x0b")}});
    EXPECT_TRUE(m.ok) << m.err;
    EXPECT_EQ(m.out->attr()[Tag_CPU_arch].i, 2u) << s.size();
    // Only the input validly declares v6-M here. A second architecture is kept only when both
    // sides have it, so the result is plain v4T without a string.
    EXPECT_EQ(m.out->attr()[Tag_also_compatible_with].s, nullptr);
  }
}

// out is the value that the first input leaves in the output, in is the second input's value, and
// result is what the output holds afterwards.
struct TagCase {
  unsigned tag;
  uint32_t out, in, result;
};

TEST(ArmAttributes, IntegerTagRules)
{
  // Each tag has its own order. Some take the larger value and some the smaller; for
  // Tag_ABI_PCS_GOT_use 2 ranks below 1. For Tag_FP_arch 3 and 6 give 5, the newer version of one
  // with the larger register set of the other. Virtualization values join as bits, 1 and 2 to 3,
  // and the optimization goal stays with the first input.
  const TagCase cases[] = {
      {Tag_CPU_arch_profile, 'S', 'A', 'A'},
      {Tag_CPU_arch_profile, 'A', 'S', 'A'},
      {Tag_CPU_arch_profile, 0, 'R', 'R'},
      {Tag_CPU_arch_profile, 'M', 0, 'M'},
      {Tag_FP_arch, 3, 6, 5},
      {Tag_FP_arch, 6, 3, 5},
      {Tag_FP_arch, 0, 4, 4},
      {Tag_FP_arch, 4, 0, 4},
      {Tag_FP_arch, 7, 2, 7},
      {Tag_FP_arch, 4, 8, 8},
      {Tag_FP_arch, 3, 9, 9},
      {Tag_FP_arch, 9, 3, 9},
      {Tag_FP_arch, 12, 10, 12},
      {Tag_FP_arch, 10, 0xffffffff, 0xffffffff},
      {Tag_ABI_PCS_GOT_use, 2, 1, 1},
      {Tag_ABI_PCS_GOT_use, 0, 2, 2},
      {Tag_ABI_PCS_GOT_use, 1, 2, 1},
      {Tag_ABI_PCS_GOT_use, 3, 1, 3},
      {Tag_ABI_PCS_GOT_use, 1, 5, 5},
      {Tag_ABI_align_needed, 0, 1, 1},
      {Tag_ARM_ISA_use, 1, 2, 2},
      {Tag_THUMB_ISA_use, 2, 1, 2},
      {Tag_ABI_PCS_RO_data, 2, 1, 1},
      {Tag_ABI_align_preserved, 1, 2, 1},
      {Tag_PCS_config, 0, 4, 4},
      {Tag_ABI_PCS_R9_use, 3, 1, 1},
      {Tag_ABI_PCS_wchar_t, 0, 4, 4},
      {Tag_ABI_enum_size, 3, 1, 1},
      {Tag_ABI_enum_size, 0, 2, 2},
      {Tag_ABI_enum_size, 1, 3, 1},
      {Tag_ABI_FP_16bit_format, 0, 1, 1},
      {Tag_Virtualization_use, 1, 2, 3},
      {Tag_Virtualization_use, 0, 2, 2},
      {Tag_DIV_use, 0, 2, 2},
      {Tag_ABI_optimization_goals, 1, 2, 1},
      {Tag_MPextension_use_legacy, 0, 1, 0},
  };
  for (const TagCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "tag " << c.tag << " out " << c.out << " in " << c.in);
    // Both inputs declare architecture 10, so the tag under test is the only thing that differs.
    Merged m = merge_two({{Tag_CPU_arch, 10u}, {c.tag, c.out}}, {{Tag_CPU_arch, 10u}, {c.tag, c.in}});
    EXPECT_TRUE(m.ok) << m.err;
    EXPECT_EQ(m.out->attr()[c.tag].i, c.result);
    // Differing enum sizes can bring a warning, so those rows are exempt from the check for
    // silence.
    if (c.tag != Tag_ABI_enum_size) {
      EXPECT_EQ(m.err, "");
    }
  }
  // The legacy MP tag lands in the current one.
  Merged m = merge_two({{Tag_CPU_arch, 10u}}, {{Tag_CPU_arch, 10u}, {Tag_MPextension_use_legacy, 1u}});
  EXPECT_EQ(m.out->attr()[Tag_MPextension_use].i, 1u);
}

// Tag_FP_arch goes with Tag_ABI_HardFP_use, also when the output has a
// precision use but no FP architecture yet (an object compiled for SP only
// without an FPU tag, then a VFP object): no internal report.
TEST(ArmAttributes, FpArchWithPrecisionUse)
{
  // A side without an FP architecture has no say in the precision use: 0/1 with 3/0 gives use 0,
  // and 3/0 with 0/1 keeps 0. When both have an architecture and the uses differ, as in 3/1 with
  // 4/0, the result falls back to 0.
  struct {
    uint32_t out_arch, out_use, in_arch, in_use, arch, use;
  } cases[] = {
      {0, 1, 3, 0, 3, 0}, {0, 1, 3, 1, 3, 1}, {0, 0, 3, 1, 3, 1}, {3, 0, 0, 1, 3, 0},
      {3, 1, 4, 1, 3, 1}, {3, 1, 4, 0, 3, 0}, {0, 1, 0, 1, 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "out " << c.out_arch << "/" << c.out_use << " in " << c.in_arch << "/"
                                    << c.in_use);
    auto attrs = [](uint32_t arch, uint32_t use) {
      // A zero leaves the tag out altogether, as a compiler would, and does not write a tag with
      // value 0.
      A a{{Tag_CPU_arch, 10u}};
      if (arch != 0)
        a.push_back({Tag_FP_arch, arch});
      if (use != 0)
        a.push_back({Tag_ABI_HardFP_use, use});
      return a;
    };
    Merged m = merge_two(attrs(c.out_arch, c.out_use), attrs(c.in_arch, c.in_use));
    EXPECT_TRUE(m.ok);
    EXPECT_EQ(m.err, "");
    EXPECT_EQ(m.out->attr()[Tag_FP_arch].i, c.arch);
    EXPECT_EQ(m.out->attr()[Tag_ABI_HardFP_use].i, c.use);
  }
}

TEST(ArmAttributes, ConflictsAndWarnings)
{
  // Every row gives the two inputs, whether the link may go on, and a part of the expected
  // message. Errors turn ok false; warnings leave it true. Where a message shows both values, the
  // input's comes first: an A output with an M input prints M/A.
  struct {
    A first, second;
    bool ok;
    const char *message;
  } cases[] = {
      {{{Tag_CPU_arch_profile, PA}},
       {{Tag_CPU_arch_profile, PM}},
       false,
       "error: in.o: conflicting architecture profiles M/A"},
      {{{Tag_ABI_PCS_R9_use, 1u}}, {{Tag_ABI_PCS_R9_use, 2u}}, false, "error: in.o: conflicting use of R9"},
      {{{Tag_ABI_PCS_R9_use, 0u}},
       {{Tag_ABI_PCS_RW_data, 2u}},
       false,
       "error: in.o: SB relative addressing conflicts with use of R9"},
      {{{Tag_PCS_config, 1u}}, {{Tag_PCS_config, 2u}}, true, "warning: in.o: conflicting platform configuration"},
      {{{Tag_ABI_PCS_wchar_t, 2u}},
       {{Tag_ABI_PCS_wchar_t, 4u}},
       true,
       "warning: in.o uses 4-byte wchar_t yet the output is to use 2-byte wchar_t; use of wchar_t values across "
       "objects may fail"},
      {{{Tag_ABI_enum_size, 2u}},
       {{Tag_ABI_enum_size, 1u}},
       true,
       "warning: in.o uses variable-size enums yet the output is to use 32-bit enums; use of enum values across "
       "objects may fail"},
      {{{Tag_ABI_enum_size, 2u}}, {{Tag_ABI_enum_size, 7u}}, true, "uses <unknown> enums"},
      {{{Tag_ABI_WMMX_args, 0u}}, {{Tag_ABI_WMMX_args, 1u}}, false, "uses iWMMXt register arguments,"},
      {{{Tag_ABI_FP_16bit_format, 1u}},
       {{Tag_ABI_FP_16bit_format, 2u}},
       false,
       "error: fp16 format mismatch between in.o and"},
      {{{Tag_Virtualization_use, 1u}},
       {{Tag_Virtualization_use, 4u}},
       false,
       "unable to merge virtualization attributes with in.o"},
      {{{Tag_ABI_FP_number_model, 1u}},
       {{Tag_ABI_FP_number_model, 1u}, {Tag_ABI_VFP_args, 1u}},
       false,
       "error: in.o uses VFP register arguments,"},
      {{{Tag_ABI_FP_number_model, 1u}, {Tag_ABI_VFP_args, 1u}}, {{Tag_ABI_FP_number_model, 1u}}, false, "does not"},
      {{},
       {{Tag_MPextension_use, 2u}, {Tag_MPextension_use_legacy, 1u}},
       false,
       "in.o has both the current and legacy Tag_MPextension_use attributes"},
      {{}, {{72, 1u}}, true, "warning: in.o: unknown EABI object attribute 72"},
      {{}, {{40, 1u}}, false, "unknown mandatory EABI object attribute 40"},
  };
  for (auto &c : cases) {
    // Copied because the architecture is added to both lists below. It goes to the front, ahead of
    // the tag under test.
    A first = c.first, second = c.second;
    first.insert(first.begin(), {Tag_CPU_arch, 10u});
    second.insert(second.begin(), {Tag_CPU_arch, 10u});
    Merged m = merge_two(first, second);
    EXPECT_EQ(m.ok, c.ok) << c.message;
    EXPECT_TRUE(contains(m.err, c.message)) << "want: " << c.message << "\ngot: " << m.err;
  }
  // The output keeps enum size 2, and the second input has no attributes. The later input with
  // size 1 would draw a warning, but the flags set next suppress it, and merge without err fails
  // on any text.
  Merged off = merge_two({{Tag_ABI_enum_size, 2u}}, {});
  elf32_arm_tdata(off.out->abfd)->enum_size_warning_off = 1;
  elf32_arm_tdata(off.out->abfd)->wchar_size_warning_off = 1;
  EXPECT_TRUE(merge(input_elf({{Tag_CPU_arch, 0u}, {Tag_ABI_enum_size, 1u}, {Tag_ABI_PCS_wchar_t, 4u}}), *off.out));
}

// The link parameters switch the enum and wchar_t size warnings off in
// the output that the merge writes to.
TEST(ArmAttributes, LinkParametersSilenceTheSizeWarnings)
{
  // A parameter of 1 must silence its own warning and leave the other alone, so all four
  // combinations are run.
  const struct {
    int no_enum, no_wchar;
    bool enum_warned, wchar_warned;
  } cases[] = {{0, 0, true, true}, {1, 0, false, true}, {0, 1, true, false}, {1, 1, false, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.no_enum) + "/" + std::to_string(c.no_wchar));
    Output out;
    oxl_link_info info{};
    info.output_oxl = out.abfd;
    // The link's hash table comes from the output's target and is handed over in info when the
    // parameters are set.
    info.link_hash = out.abfd->target->link_hash_table_create(out.abfd);
    ASSERT_NE(info.link_hash, nullptr);
    elf32_arm_params p{};
    p.target2_type = "rel";
    p.no_enum_size_warning = c.no_enum;
    p.no_wchar_size_warning = c.no_wchar;
    // Has to precede the merges, because the merge reads the two switches from the output handle.
    EXPECT_TRUE(oxl_elf32_arm_set_target_params(out.abfd, &info, &p));
    EXPECT_TRUE(merge(input_elf({{Tag_CPU_arch, 10u}, {Tag_ABI_enum_size, 2u}, {Tag_ABI_PCS_wchar_t, 2u}}), out));
    std::string err;
    EXPECT_TRUE(
        merge(input_elf({{Tag_CPU_arch, 10u}, {Tag_ABI_enum_size, 1u}, {Tag_ABI_PCS_wchar_t, 4u}}), out, &err));
    EXPECT_EQ(contains(err, "enums yet the output is to use"), c.enum_warned) << err;
    EXPECT_EQ(contains(err, "wchar_t yet the output is to use"), c.wchar_warned) << err;
    // Nothing else owns the table. It is freed through the output handle, so this comes before out
    // closes that handle.
    info.link_hash->free_table(out.abfd);
  }
}

// A value of 1 refuses the divide instructions outright, and 0 leaves the answer to architecture
// and profile: v7 allows them for R and M but not for A, and v7E-M has them. The other values
// tried, 2 and 7, accept whatever the architecture.
TEST(ArmAttributes, DivideAcceptance)
{
  obj_attribute attr[NUM_KNOWN_OBJ_ATTRIBUTES] = {};
  // The array is shared by all calls, so every call sets all three attributes that matter.
  auto accepts = [&](unsigned div, unsigned arch, unsigned profile) {
    attr[Tag_DIV_use].i = div;
    attr[Tag_CPU_arch].i = arch;
    attr[Tag_CPU_arch_profile].i = profile;
    return elf32_arm_attributes_accept_div(attr);
  };
  EXPECT_FALSE(accepts(1, 14, 'A'));
  EXPECT_TRUE(accepts(0, 10, 'R'));
  EXPECT_TRUE(accepts(0, 10, 'M'));
  EXPECT_FALSE(accepts(0, 10, 'A'));
  EXPECT_TRUE(accepts(0, 13, 'M'));
  EXPECT_FALSE(accepts(0, 9, 0));
  EXPECT_TRUE(accepts(2, 4, 0));
  EXPECT_TRUE(accepts(7, 4, 0));

  Merged m = merge_two({{Tag_CPU_arch, 10u}, {Tag_CPU_arch_profile, PA}, {Tag_DIV_use, 0u}},
                       {{Tag_CPU_arch, 10u}, {Tag_CPU_arch_profile, PA}, {Tag_DIV_use, 1u}});
  // The output's 0 with v7-A does not accept divide, so the input's explicit 1 may replace it.
  EXPECT_EQ(m.out->attr()[Tag_DIV_use].i, 1u);
  m = merge_two({{Tag_CPU_arch, 10u}, {Tag_CPU_arch_profile, PA}, {Tag_DIV_use, 1u}},
                {{Tag_CPU_arch, 10u}, {Tag_CPU_arch_profile, PR}, {Tag_DIV_use, 0u}});
  // Here the input's 0 means that divide is allowed, as its profile is R. It therefore overrides
  // the output's refusal.
  EXPECT_EQ(m.out->attr()[Tag_DIV_use].i, 0u);
}

TEST(ArmAttributes, DspExtension)
{
  // A result of 0 does not have to mean that DSP code is absent. Where the output's architecture
  // already includes it, the tag would be redundant and is not written.
  struct {
    A first, second;
    uint32_t result;
  } cases[] = {
      // An input without DSP of its own changes nothing.
      {{{Tag_CPU_arch, 10u}, {Tag_DSP_extension, 1u}}, {{Tag_CPU_arch, 3u}}, 1},
      {{{Tag_CPU_arch, 10u}, {Tag_DSP_extension, 1u}}, {{Tag_CPU_arch, 11u}, {Tag_CPU_arch_profile, PM}}, 1},
      // DSP is part of an A/R/S or v7E-M output.
      {{{Tag_CPU_arch, 10u}, {Tag_CPU_arch_profile, PA}}, {{Tag_CPU_arch, 10u}, {Tag_DSP_extension, 1u}}, 0},
      {{{Tag_CPU_arch, 13u}, {Tag_CPU_arch_profile, PM}}, {{Tag_CPU_arch, 13u}, {Tag_CPU_arch_profile, PM}}, 0},
      // Otherwise it is an extension.
      {{{Tag_CPU_arch, 17u}, {Tag_CPU_arch_profile, PM}},
       {{Tag_CPU_arch, 17u}, {Tag_CPU_arch_profile, PM}, {Tag_DSP_extension, 1u}},
       1},
  };
  for (auto &c : cases) {
    Merged m = merge_two(c.first, c.second);
    EXPECT_TRUE(m.ok) << m.err;
    EXPECT_EQ(m.out->attr()[Tag_DSP_extension].i, c.result);
  }
}

TEST(ArmAttributes, Predicates)
{
  struct {
    // A nonzero thumb_isa settles using_thumb2 against the architecture: 14 with 1 says no, 4 with
    // 2 says yes. A set profile likewise settles using_thumb_only, so 13 with 'A' is not
    // Thumb-only. using_thumb2_bl goes by the architecture alone and is true for 11, where
    // using_thumb2 is false.
    uint32_t arch, profile, thumb_isa;
    bool thumb_only, thumb2, thumb2_bl;
  } cases[] = {
      {11, 0, 0, true, false, true}, {10, 'M', 0, true, true, true}, {10, 'A', 0, false, true, true},
      {8, 0, 0, false, true, true},  {6, 0, 0, false, false, false}, {14, 0, 1, false, false, true},
      {4, 0, 2, false, true, false}, {16, 0, 0, true, false, true},  {13, 'A', 0, false, true, true},
  };
  for (auto &c : cases) {
    Output out;
    // The attributes are set directly on the output, so combinations that no merge would produce
    // can be tested.
    oxl_elf_add_obj_attr_int(out.abfd, OBJ_ATTR_PROC, Tag_CPU_arch, c.arch);
    oxl_elf_add_obj_attr_int(out.abfd, OBJ_ATTR_PROC, Tag_CPU_arch_profile, c.profile);
    oxl_elf_add_obj_attr_int(out.abfd, OBJ_ATTR_PROC, Tag_THUMB_ISA_use, c.thumb_isa);
    EXPECT_EQ(using_thumb_only(out.abfd), c.thumb_only) << c.arch;
    EXPECT_EQ(using_thumb2(out.abfd), c.thumb2) << c.arch;
    EXPECT_EQ(using_thumb2_bl(out.abfd), c.thumb2_bl) << c.arch;
  }
  Output odd;
  // An architecture beyond the known range is reported as a failed assertion and the process goes
  // on. The value returned in that case is not checked.
  oxl_elf_add_obj_attr_int(odd.abfd, OBJ_ATTR_PROC, Tag_CPU_arch, 40);
  std::string err = capture_stderr([&] { using_thumb2_bl(odd.abfd); });
  EXPECT_TRUE(contains(err, "assertion fail")) << err;
}

// ---- Flags ------------------------------------------------------------------------------

Elf flags_elf(uint32_t flags, std::vector<std::string> section_names = {".text"})
{
  Elf e;
  e.flags = flags;
  for (const std::string &n : section_names) {
    arm_test::Section s = arm_test::text_section();
    s.name = n;
    e.sections.push_back(s);
  }
  return e;
}

TEST(ArmFlags, MergingFlags)
{
  // Versions 4 and 5 mix in either order, while 5 and 2 do not. The rows with a zero top byte
  // compare the older single bits, each in both directions, since the text depends on which side
  // has the bit. A difference in interworking only warns.
  struct {
    uint32_t out, in;
    bool ok;
    const char *message;
  } cases[] = {
      {0x05000000, 0x04000000, true, ""},
      {0x04000000, 0x05000000, true, ""},
      {0x05000000, 0x02000000, false,
       "error: source object in.o has EABI version 2, but target %s has EABI version 5"},
      {0x0, 0x8, false, "error: in.o is compiled for APCS-26, whereas target %s uses APCS-32"},
      {0x8, 0x0, false, "error: in.o is compiled for APCS-32, whereas target %s uses APCS-26"},
      {0x0, 0x10, false, "error: in.o passes floats in float registers, whereas %s passes them in integer registers"},
      {0x10, 0x0, false, "error: in.o passes floats in integer registers, whereas %s passes them in float registers"},
      {0x0, 0x400, false, "error: in.o uses VFP instructions, whereas %s does not"},
      {0x400, 0x0, false, "error: in.o uses FPA instructions, whereas %s does not"},
      {0x0, 0x800, false, "error: in.o uses Maverick instructions, whereas %s does not"},
      {0x800, 0x0, false, "error: in.o does not use Maverick instructions, whereas %s does"},
      {0x0, 0x200, false, "error: in.o uses software FP, whereas %s uses hardware FP"},
      {0x200, 0x0, false, "error: in.o uses hardware FP, whereas %s uses software FP"},
      {0x600, 0x400, true, ""},  // VFP without float registers mixes with either
      {0x0, 0x4, true, "warning: in.o supports interworking, whereas %s does not"},
      {0x4, 0x0, true, "warning: in.o does not support interworking, whereas %s does"},
      {0x05000000, 0x05800000, false, "error: in.o is already in final BE8 format"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "out " << c.out << " in " << c.in);
    Output out;
    // Marks the output's flags as set. Without this the merge would take the input's flags and
    // compare nothing.
    EXPECT_TRUE(elf32_arm_set_private_flags(out.abfd, c.out));
    std::string err;
    EXPECT_EQ(merge(flags_elf(c.in), out, &err), c.ok) << err;
    std::string want = c.message;
    // The output lies in a scratch directory, so its name is known only now and replaces the %s of
    // the table.
    size_t at = want.find("%s");
    if (at != std::string::npos)
      want.replace(at, 2, out.abfd->filename);
    // Every text contains the empty string, so a row without a message needs its own check for
    // silence.
    if (want.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_TRUE(contains(err, want)) << "want: " << want << "\ngot: " << err;
    }
  }
}

TEST(ArmFlags, FirstFlagsAndDataOnlyInputs)
{
  // The first input with flags sets the output's.
  Output out;
  EXPECT_TRUE(merge(flags_elf(0x05000200), out));
  EXPECT_EQ(out.flags(), 0x05000200u);
  // Equal flags, inputs holding only glue or no code are not checked.
  EXPECT_TRUE(merge(flags_elf(0x05000200), out));
  // The flags 0x8 clash with the output's. These calls succeed only because the section names mark
  // the input as glue.
  EXPECT_TRUE(merge(flags_elf(0x8, {".glue_7"}), out));
  EXPECT_TRUE(merge(flags_elf(0x8, {".glue_7t", ".glue_7"}), out));
  Elf data = flags_elf(0x8, {});
  arm_test::Section d;
  d.name = ".data";
  // Writable and allocated but not executable, so the object has no code whose flags could matter.
  d.flags = 0x3;
  d.data = "abcd";
  data.sections.push_back(d);
  EXPECT_TRUE(merge(data, out));
  std::string err;
  // A single real code section beside the glue is enough to bring the comparison back. The failed
  // merge leaves the output's flags as they were.
  EXPECT_FALSE(merge(flags_elf(0x8, {".glue_7", ".text"}), out, &err));
  EXPECT_EQ(out.flags(), 0x05000200u);

  // A byte order that differs from the output's.
  Elf be = flags_elf(0x05000000);
  // The version flags would fit, so the byte order is what gets this input refused.
  be.big = true;
  EXPECT_FALSE(merge(be, out, &err));
  EXPECT_TRUE(contains(err, "in.o: compiled for a big endian system and target is little endian")) << err;
}

std::string printed(const Elf &e)
{
  Input in(e);
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  EXPECT_TRUE(elf32_arm_print_private_oxl_data(in.abfd, f));
  // Closing flushes the stream and settles buf and len, so it comes before they are read. The
  // buffer then belongs to the caller and is freed below.
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

TEST(ArmFlags, Printing)
{
  // The EABI version in the top byte decides what a low bit means. 0x4 is interworking in version
  // 0 but a sorted symbol table in versions 1 and 2, and 0x200 is soft-float in version 5 but
  // unrecognised in version 4. Bits left over once the known ones are printed give the closing
  // remark.
  struct {
    uint32_t flags;
    const char *text;
  } cases[] = {
      {0x05000200, "private flags = 5000200: [Version5 EABI] [soft-float ABI]\n"},
      {0x05000400, "private flags = 5000400: [Version5 EABI] [hard-float ABI]\n"},
      {0x05c00000, "private flags = 5c00000: [Version5 EABI] [BE8] [LE8]\n"},
      {0x04800000, "private flags = 4800000: [Version4 EABI] [BE8]\n"},
      {0x04000200, "private flags = 4000200: [Version4 EABI]<Unrecognised flag bits set>\n"},
      {0x03000000, "private flags = 3000000: [Version3 EABI]\n"},
      {0x0200001c, "private flags = 200001c: [Version2 EABI] [sorted symbol table] [dynamic symbols use segment "
                   "index] [mapping symbols precede others]\n"},
      {0x02000000, "private flags = 2000000: [Version2 EABI] [unsorted symbol table]\n"},
      {0x01000004, "private flags = 1000004: [Version1 EABI] [sorted symbol table]\n"},
      {0x01000008, "private flags = 1000008: [Version1 EABI] [unsorted symbol table]<Unrecognised flag bits set>\n"},
      {0x00000000, "private flags = 0: [APCS-32] [FPA float format]\n"},
      {0x000007bc, "private flags = 7bc: [interworking enabled] [APCS-26] [VFP float format] [floats passed in "
                   "float registers] [position independent] [new ABI] [old ABI] [software FP]\n"},
      {0x00000800, "private flags = 800: [APCS-32] [Maverick float format]\n"},
      {0x00001000, "private flags = 1000: [APCS-32] [FPA float format]<Unrecognised flag bits set>\n"},
      {0x05000021, "private flags = 5000021: [Version5 EABI] [relocatable executable] [position independent]\n"},
      {0x00000021, "private flags = 21: [APCS-32] [FPA float format] [position independent] [relocatable "
                   "executable]\n"},
      {0x06000000, "private flags = 6000000: <EABI version unrecognised>\n"},
      {0x06000400, "private flags = 6000400: <EABI version unrecognised><Unrecognised flag bits set>\n"},
  };
  for (auto &c : cases)
    EXPECT_EQ(printed(flags_elf(c.flags)), c.text);
  Elf fdpic = flags_elf(0x05000000);
  // FDPIC is recognised by the OS/ABI byte of the header and not by a flag, so the printed number
  // stays the same.
  fdpic.osabi = 65;
  EXPECT_EQ(printed(fdpic), "private flags = 5000000: [Version5 EABI] [FDPIC ABI supplement]\n");
}

TEST(ArmFlags, SettingAndCopying)
{
  Output out;
  // Setting zero counts as setting: the next call finds flags already fixed and refuses to add
  // interworking, with a warning but a true result.
  EXPECT_TRUE(elf32_arm_set_private_flags(out.abfd, 0x0));
  EXPECT_EQ(out.flags(), 0u);
  std::string err = capture_stderr([&] { EXPECT_TRUE(elf32_arm_set_private_flags(out.abfd, 0x4)); });
  EXPECT_TRUE(contains(err, "warning: not setting interworking flag of " + std::string(out.abfd->filename) +
                                " since it has already been specified as non-interworking"))
      << err;
  EXPECT_EQ(out.flags(), 0u);
  Output iw;
  EXPECT_TRUE(elf32_arm_set_private_flags(iw.abfd, 0x4));
  err = capture_stderr([&] { EXPECT_TRUE(elf32_arm_set_private_flags(iw.abfd, 0x10)); });
  EXPECT_TRUE(contains(err, "warning: clearing the interworking flag of " + std::string(iw.abfd->filename) +
                                " due to outside request"))
      << err;
  EXPECT_EQ(iw.flags(), 0x4u);
  // Neither the same value again nor flags with an EABI version in them bring a warning.
  err = capture_stderr([&] {
    EXPECT_TRUE(elf32_arm_set_private_flags(iw.abfd, 0x4));
    EXPECT_TRUE(elf32_arm_set_private_flags(iw.abfd, 0x05000000));
  });
  EXPECT_EQ(err, "");

  // With an EABI version in the flags, the input's replace the output's. Without one, 0x8 and 0x10
  // must agree or the copy fails, while interworking (0x4) and position independence (0x20)
  // survive only if both sides have them: 0x24 onto 0 gives 0. Only an output that loses its
  // interworking bit draws the warning.
  struct {
    bool out_init;
    uint32_t out, in;
    bool ok;
    uint32_t result;
    bool warns;
  } copies[] = {
      {false, 0, 0x05000200, true, 0x05000200, false},
      {true, 0x05000000, 0x05000200, true, 0x05000200, false},
      {true, 0x0, 0x4, true, 0x0, false},
      {true, 0x4, 0x0, true, 0x0, true},
      {true, 0x0, 0x24, true, 0x0, false},
      {true, 0x0, 0x8, false, 0x0, false},
      {true, 0x0, 0x10, false, 0x0, false},
  };
  for (auto &c : copies) {
    Output o;
    // Without this call the output has no flags yet, and the copy takes over the input's
    // unchecked.
    if (c.out_init)
      elf32_arm_set_private_flags(o.abfd, c.out);
    Input in(flags_elf(c.in));
    bool ok = false;
    err = capture_stderr([&] { ok = elf32_arm_copy_private_oxl_data(in.abfd, o.abfd); });
    EXPECT_EQ(ok, c.ok);
    // After a refusal only the return value counts, so the flags are not compared.
    if (c.ok) {
      EXPECT_EQ(o.flags(), c.result);
    }
    EXPECT_EQ(contains(err, "warning: clearing the interworking flag of " + std::string(o.abfd->filename) +
                                " because non-interworking code in in.o has been linked with it"),
              c.warns)
        << err;
  }
}

}  // namespace
