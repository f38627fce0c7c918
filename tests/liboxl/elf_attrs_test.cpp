// Object attributes: the section read into the store, the store written
// back, copies, and the merges of a link.  The processor vendor here is a
// test back end's "aeabi" with the argument types and order of the ARM
// attributes.

#include "elf_testutil.h"
#include "elf-write.h"

#include <fstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace oxl_test;

namespace {

constexpr unsigned int ATTR_SECTION = 0x70000003;

int arg_type(int tag)
{
  if (tag == 32)
    return ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL;
  if (tag == 64)
    return ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_NO_DEFAULT;
  if (tag == 4 || tag == 5 || (tag >= 33 && (tag & 1) != 0))
    return ATTR_TYPE_FLAG_STR_VAL;
  return ATTR_TYPE_FLAG_INT_VAL;
}

int order(int pos)
{
  if (pos == 2)
    return 67;
  if (pos == 3)
    return 64;
  if (pos <= 65)
    return pos - 2;
  if (pos <= 67)
    return pos - 1;
  return pos;
}

std::vector<int> unknown_asked;

bool handle_unknown(oxl *, int tag)
{
  unknown_asked.push_back(tag);
  return (tag & 64) != 0;
}

std::string uleb(uint64_t v)
{
  std::string s;
  do {
    char c = static_cast<char>(v & 0x7f);
    v >>= 7;
    if (v)
      c |= static_cast<char>(0x80);
    s += c;
  } while (v);
  return s;
}

class ElfAttrs : public testing::Test {
protected:
  ElfAttrs()
  {
    fake_.bed.obj_attrs_vendor = "aeabi";
    fake_.bed.obj_attrs_section = ".ARM.attributes";
    fake_.bed.obj_attrs_section_type = ATTR_SECTION;
    fake_.bed.obj_attrs_arg_type = arg_type;
    fake_.bed.obj_attrs_order = order;
    fake_.bed.obj_attrs_handle_unknown = handle_unknown;
    unknown_asked.clear();
  }
  ~ElfAttrs() override
  {
    for (oxl *h : handles_)
      oxl_close(h);
  }

  // A vendor subsection with one tag-1 subsection of the given bytes.
  std::string vendor(const std::string &name, const std::string &attrs, int subsection_tag = 1)
  {
    std::string sub = uleb(subsection_tag) + img_.u32(static_cast<uint32_t>(attrs.size() + 5)) + attrs;
    return img_.u32(static_cast<uint32_t>(4 + name.size() + 1 + sub.size())) + name + '\0' + sub;
  }

  // An object whose attribute section holds these bytes.
  oxl *object(const std::string &attr_bytes, int64_t size = -1)
  {
    img_.sections = {{.name = ".ARM.attributes", .type = ATTR_SECTION, .data = attr_bytes, .size = size}};
    bytes_.push_back(img_.build());
    oxl *abfd = open_bytes(bytes_.back());
    err_ = capture_stderr([&] { EXPECT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT)); });
    handles_.push_back(abfd);
    return abfd;
  }

  std::string contents(oxl *abfd)
  {
    std::string out(oxl_elf_obj_attr_size(abfd), '\0');
    if (!out.empty())
      oxl_elf_set_obj_attr_contents(abfd, reinterpret_cast<oxl_byte *>(out.data()), out.size());
    return out;
  }

  FakeElfTarget fake_{EM_ARM};
  TargetListGuard guard_{{&fake_.le, &fake_.be}, &fake_.le};
  ElfImage img_;
  std::vector<std::string> bytes_;
  std::vector<oxl *> handles_;
  std::string err_;
};

}  // namespace

TEST_F(ElfAttrs, ReadFromTheSection)
{
  const std::string aeabi = uleb(5) + "7-A" + '\0' + uleb(6) + uleb(10) + uleb(100) + uleb(1) + uleb(100) + uleb(2) +
                            uleb(101) + "odd" + '\0';
  const std::string zun = uleb(32) + uleb(1) + "zun" + '\0' + uleb(4) + uleb(300);
  const std::string other = vendor("other", uleb(6) + uleb(99));
  const std::string skipped = vendor("aeabi", uleb(8) + uleb(1), 2);  // a section subsection
  oxl *abfd = object("A" + vendor("aeabi", aeabi) + other + vendor("zun", zun) + skipped);
  EXPECT_EQ(err_, "");

  const obj_attribute *proc = elf_known_obj_attributes_proc(abfd);
  EXPECT_STREQ(proc[5].s, "7-A");
  EXPECT_EQ(proc[5].type, ATTR_TYPE_FLAG_STR_VAL);
  EXPECT_EQ(oxl_elf_get_obj_attr_int(abfd, OBJ_ATTR_PROC, 6), 10u);
  EXPECT_EQ(oxl_elf_get_obj_attr_int(abfd, OBJ_ATTR_PROC, 8), 0u) << "only tag-1 subsections are read";
  // Tag 100 twice: two nodes, the first answers.
  EXPECT_EQ(oxl_elf_get_obj_attr_int(abfd, OBJ_ATTR_PROC, 100), 1u);
  const obj_attribute_list *l = elf_other_obj_attributes(abfd)[OBJ_ATTR_PROC];
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->tag, 100u);
  ASSERT_NE(l->next, nullptr);
  EXPECT_EQ(l->next->tag, 100u);
  EXPECT_EQ(l->next->attr.i, 2u);
  ASSERT_NE(l->next->next, nullptr);
  EXPECT_STREQ(l->next->next->attr.s, "odd");
  EXPECT_EQ(l->next->next->next, nullptr);

  const obj_attribute *gen = elf_known_obj_attributes(abfd)[OBJ_ATTR_GEN];
  EXPECT_EQ(gen[32].i, 1u);
  EXPECT_STREQ(gen[32].s, "zun");
  EXPECT_EQ(gen[4].i, 300u);
  EXPECT_EQ(oxl_elf_get_obj_attr_int(abfd, OBJ_ATTR_PROC, 99), 0u) << "another vendor's tags";
}

TEST_F(ElfAttrs, SectionReadWhenFirstAskedAgreesWithTheLookAtRecognition)
{
  // One vendor subsection to the end: read when the attributes are first
  // asked for.  A tag given twice keeps its last value; a string tag given
  // a number-and-string tag's way keeps both.
  const std::string aeabi = uleb(6) + uleb(3) + uleb(5) + "first" + '\0' + uleb(6) + uleb(10) + uleb(5) + "7-A" +
                            '\0' + uleb(11) + uleb(2) + uleb(100) + uleb(7);
  oxl *abfd = object("A" + vendor("aeabi", aeabi));
  EXPECT_EQ(err_, "");
  EXPECT_EQ(_oxl_elf_peek_obj_attr_int(abfd, OBJ_ATTR_PROC, 6), 10u);
  EXPECT_STREQ(_oxl_elf_peek_obj_attr_string(abfd, OBJ_ATTR_PROC, 5), "7-A");
  EXPECT_EQ(_oxl_elf_peek_obj_attr_int(abfd, OBJ_ATTR_PROC, 11), 2u);
  EXPECT_EQ(_oxl_elf_peek_obj_attr_int(abfd, OBJ_ATTR_PROC, 8), 0u);
  EXPECT_EQ(_oxl_elf_peek_obj_attr_string(abfd, OBJ_ATTR_GEN, 5), nullptr);
  const obj_attribute *proc = elf_known_obj_attributes_proc(abfd);
  EXPECT_EQ(proc[6].i, 10u);
  EXPECT_STREQ(proc[5].s, "7-A");
  EXPECT_EQ(proc[11].i, 2u);
  EXPECT_EQ(proc[8].type, 0);
  EXPECT_EQ(oxl_elf_get_obj_attr_int(abfd, OBJ_ATTR_PROC, 100), 7u);
  // Once ready, the look answers from the store.
  EXPECT_EQ(_oxl_elf_peek_obj_attr_int(abfd, OBJ_ATTR_PROC, 6), 10u);
  EXPECT_STREQ(_oxl_elf_peek_obj_attr_string(abfd, OBJ_ATTR_PROC, 5), "7-A");

  // Two attribute sections: read in their order, the later one's values
  // last.
  img_.sections = {
      {.name = ".ARM.attributes",
       .type = ATTR_SECTION,
       .data = "A" + vendor("aeabi", uleb(6) + uleb(3) + uleb(8) + uleb(1))},
      {.name = ".ARM.attributes", .type = ATTR_SECTION, .data = "A" + vendor("aeabi", uleb(6) + uleb(9))}};
  bytes_.push_back(img_.build());
  abfd = open_bytes(bytes_.back());
  handles_.push_back(abfd);
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  EXPECT_EQ(_oxl_elf_peek_obj_attr_int(abfd, OBJ_ATTR_PROC, 6), 9u);
  EXPECT_EQ(oxl_elf_get_obj_attr_int(abfd, OBJ_ATTR_PROC, 6), 9u);
  EXPECT_EQ(oxl_elf_get_obj_attr_int(abfd, OBJ_ATTR_PROC, 8), 1u);

  // No attribute section: nothing, and the store starts empty when asked.
  img_.sections = {};
  bytes_.push_back(img_.build());
  abfd = open_bytes(bytes_.back());
  handles_.push_back(abfd);
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  EXPECT_EQ(_oxl_elf_peek_obj_attr_int(abfd, OBJ_ATTR_PROC, 6), 0u);
  for (int vendor = OBJ_ATTR_PROC; vendor <= OBJ_ATTR_GEN; vendor++)
    for (unsigned int tag = 0; tag < NUM_KNOWN_OBJ_ATTRIBUTES; tag++) {
      const obj_attribute &a = elf_known_obj_attributes(abfd)[vendor][tag];
      EXPECT_TRUE(a.type == 0 && a.i == 0 && a.s == nullptr) << vendor << " " << tag;
    }
}

TEST_F(ElfAttrs, DamagedSections)
{
  // Not an attribute section: nothing, silently.
  oxl *abfd = object("B" + vendor("aeabi", uleb(6) + uleb(10)));
  EXPECT_EQ(err_, "");
  EXPECT_EQ(oxl_elf_get_obj_attr_int(abfd, OBJ_ATTR_PROC, 6), 0u);

  // A vendor length of 3 after a good vendor: what came before stays.
  abfd = object("A" + vendor("aeabi", uleb(6) + uleb(10)) + img_.u32(3) + "zun");
  EXPECT_EQ(err_, "OXL: mem.o: error: attribute section length too small: 3\n");
  EXPECT_EQ(oxl_elf_get_obj_attr_int(abfd, OBJ_ATTR_PROC, 6), 10u);

  // A vendor name that fills the subsection.
  abfd = object("A" + img_.u32(10) + "aeabi\0");
  EXPECT_EQ(err_, "");

  // Lengths past the end are cut to what is there; a string without its
  // NUL ends at the end of the section.
  abfd = object("A" + img_.u32(0x1000) + "aeabi" + '\0' + uleb(1) + img_.u32(0x1000) + uleb(5) + "7-A");
  EXPECT_STREQ(elf_known_obj_attributes_proc(abfd)[5].s, "7-A");

  // A string may run past the end of its subsection: the next subsection
  // is read from where the string ends.
  const std::string cut = uleb(1) + img_.u32(7) + uleb(5) + "7-A" + '\0';
  const std::string next = uleb(1) + img_.u32(7) + uleb(6) + uleb(10);
  abfd = object("A" + img_.u32(static_cast<uint32_t>(4 + 6 + cut.size() + next.size())) + "aeabi" + '\0' + cut + next);
  EXPECT_STREQ(elf_known_obj_attributes_proc(abfd)[5].s, "7-A");
  EXPECT_EQ(oxl_elf_get_obj_attr_int(abfd, OBJ_ATTR_PROC, 6), 10u);

  // A section that claims more than the file holds.
  abfd = object("A", 0x100000);
  EXPECT_NE(err_.find("mem.o: error: attribute section '.ARM.attributes' too big: 0x100000"), std::string::npos)
      << err_;
}

TEST_F(ElfAttrs, WrittenInTheVendorsOrder)
{
  oxl *abfd = object("");
  EXPECT_EQ(oxl_elf_obj_attr_size(abfd), 0u) << "nothing set";

  oxl_elf_add_obj_attr_int(abfd, OBJ_ATTR_PROC, 6, 0);  // type 1 with value 0: default
  oxl_elf_add_obj_attr_int(abfd, OBJ_ATTR_GEN, 4, 0);
  EXPECT_EQ(oxl_elf_obj_attr_size(abfd), 0u);

  oxl_elf_add_obj_attr_int(abfd, OBJ_ATTR_PROC, 6, 10);
  oxl_elf_add_obj_attr_int(abfd, OBJ_ATTR_PROC, 64, 0);  // no default: written as 0
  oxl_elf_add_obj_attr_string(abfd, OBJ_ATTR_PROC, 67, "cpu");
  oxl_elf_add_obj_attr_int(abfd, OBJ_ATTR_PROC, 66, 128);
  oxl_elf_add_obj_attr_string(abfd, OBJ_ATTR_PROC, 5, "8-A");
  oxl_elf_add_obj_attr_int(abfd, OBJ_ATTR_PROC, 100, 1);
  oxl_elf_add_obj_attr_int(abfd, OBJ_ATTR_PROC, 100, 2);
  oxl_elf_add_obj_attr_int(abfd, OBJ_ATTR_PROC, 8, 3);
  elf_known_obj_attributes_proc(abfd)[8].type |= ATTR_TYPE_FLAG_ERROR;  // never written

  // 67 and 64 first, then 2 to 63, 65, 66, 68 to 70; 128 takes two bytes.
  const std::string attrs = uleb(67) + "cpu" + '\0' + uleb(64) + uleb(0) + uleb(5) + "8-A" + '\0' + uleb(6) +
                            uleb(10) + uleb(66) + "\x80\x01" + uleb(100) + uleb(1) + uleb(100) + uleb(2);
  const std::string expect = "A" + vendor("aeabi", attrs);
  EXPECT_EQ(oxl_elf_obj_attr_size(abfd), expect.size());
  EXPECT_EQ(contents(abfd), expect);

  // The generic vendor follows, in tag order.
  oxl_elf_add_obj_attr_int_string(abfd, OBJ_ATTR_GEN, 32, 1, "zun");
  oxl_elf_add_obj_attr_int(abfd, OBJ_ATTR_GEN, 4, 7);
  const std::string both = expect + vendor("zun", uleb(4) + uleb(7) + uleb(32) + uleb(1) + "zun" + '\0');
  EXPECT_EQ(contents(abfd), both);

  // What was written reads back the same.
  oxl *again = object(contents(abfd));
  EXPECT_EQ(contents(again), both);
}

TEST_F(ElfAttrs, CopiedWhole)
{
  oxl *in = object("");
  oxl *out = object("");
  oxl_elf_add_obj_attr_string(in, OBJ_ATTR_PROC, 5, "7-A");
  oxl_elf_add_obj_attr_int(in, OBJ_ATTR_PROC, 6, 10);
  oxl_elf_add_obj_attr_int(in, OBJ_ATTR_PROC, 200, 3);
  oxl_elf_add_obj_attr_string(in, OBJ_ATTR_PROC, 201, "s");
  oxl_elf_add_obj_attr_int_string(in, OBJ_ATTR_GEN, 32, 1, "zun");
  _oxl_elf_copy_obj_attributes(in, out);
  EXPECT_EQ(contents(out), contents(in));
  EXPECT_NE(elf_known_obj_attributes_proc(out)[5].s, elf_known_obj_attributes_proc(in)[5].s)
      << "strings are copied into the output's arena";
}

TEST_F(ElfAttrs, CompatibilityTagMerge)
{
  oxl *in = object("");
  oxl *out = object("");
  EXPECT_TRUE(_oxl_elf_merge_compat_attributes(in, out));

  oxl_elf_add_obj_attr_int_string(in, OBJ_ATTR_GEN, 32, 1, "zun");
  oxl_elf_add_obj_attr_int_string(out, OBJ_ATTR_GEN, 32, 1, "zun");
  EXPECT_TRUE(_oxl_elf_merge_compat_attributes(in, out));

  oxl_elf_add_obj_attr_int(out, OBJ_ATTR_GEN, 32, 0);
  std::string err = capture_stderr([&] { EXPECT_FALSE(_oxl_elf_merge_compat_attributes(in, out)); });
  EXPECT_EQ(err, "OXL: error: mem.o: object tag '1, zun' is incompatible with tag '0, zun'\n");

  oxl_elf_add_obj_attr_int_string(in, OBJ_ATTR_PROC, 32, 2, "acme");
  err = capture_stderr([&] { EXPECT_FALSE(_oxl_elf_merge_compat_attributes(in, out)); });
  EXPECT_EQ(err,
            "OXL: error: mem.o: object has vendor-specific contents that must be processed by the 'acme' toolchain\n");

  // Tags set without their strings.
  obj_attribute &in_proc = elf_known_obj_attributes(in)[OBJ_ATTR_PROC][32];
  in_proc.s = nullptr;
  err = capture_stderr([&] { EXPECT_FALSE(_oxl_elf_merge_compat_attributes(in, out)); });
  EXPECT_EQ(err,
            "OXL: error: mem.o: object has vendor-specific contents that must be processed by the '' toolchain\n");
  in_proc.i = 0;
  elf_known_obj_attributes(out)[OBJ_ATTR_GEN][32] = {};
  elf_known_obj_attributes(out)[OBJ_ATTR_GEN][32].i = 1;
  err = capture_stderr([&] { EXPECT_FALSE(_oxl_elf_merge_compat_attributes(in, out)); });
  EXPECT_EQ(err, "OXL: error: mem.o: object tag '1, zun' is incompatible with tag '1, '\n");

  // The link's entry merges into the link's output handle.
  oxl_link_info info{};
  info.output_oxl = out;
  err = capture_stderr([&] { EXPECT_FALSE(_oxl_elf_merge_object_attributes(in, &info)); });
  EXPECT_EQ(err, "OXL: error: mem.o: object tag '1, zun' is incompatible with tag '1, '\n");
  oxl_elf_add_obj_attr_int_string(out, OBJ_ATTR_GEN, 32, 1, "zun");
  EXPECT_TRUE(_oxl_elf_merge_object_attributes(in, &info));
}

#if !defined(__SANITIZE_ADDRESS__) && !__has_feature(address_sanitizer)
TEST_F(ElfAttrs, AnAttributeThatCannotBeStoredIsReported)
{
  // In a child whose address space is nearly full, strings of a megabyte
  // are added until one cannot be: the add says so instead of failing
  // later or storing a null.
  oxl *abfd = object("");
  const std::string big(1 << 20, 'x');
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    rlimit lim{};
    getrlimit(RLIMIT_AS, &lim);
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    lim.rlim_cur = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
    setrlimit(RLIMIT_AS, &lim);
    for (unsigned int tag = 0; tag < 1000; ++tag)
      if (!oxl_elf_add_obj_attr_string(abfd, OBJ_ATTR_PROC, 1000 + tag, big.c_str()))
        _exit(oxl_get_error() == oxl_error_no_memory ? 0 : 2);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

TEST_F(ElfAttrs, UnknownAttributeMerges)
{
  oxl *in = object("");
  oxl *out = object("");
  EXPECT_TRUE(_oxl_elf_merge_unknown_attribute_low(in, out, 10)) << "neither has it";
  EXPECT_TRUE(unknown_asked.empty());

  oxl_elf_add_obj_attr_int(in, OBJ_ATTR_PROC, 10, 5);
  EXPECT_FALSE(_oxl_elf_merge_unknown_attribute_low(in, out, 10)) << "the input's hook refuses tag 10";
  oxl_elf_add_obj_attr_int(out, OBJ_ATTR_PROC, 70, 1);
  oxl_elf_add_obj_attr_int(in, OBJ_ATTR_PROC, 70, 2);
  EXPECT_TRUE(_oxl_elf_merge_unknown_attribute_low(in, out, 70)) << "bit 6: only a warning";
  EXPECT_EQ(elf_known_obj_attributes_proc(out)[70].i, 0u) << "differing values are dropped";
  EXPECT_EQ(unknown_asked, (std::vector<int>{10, 70}));

  // Lists: 100 in both alike, 110 only out, 120 in both but different,
  // 200 only in; every tag has bit 6, so each is only warned about.
  unknown_asked.clear();
  for (oxl *h : {in, out})
    oxl_elf_add_obj_attr_int(h, OBJ_ATTR_PROC, 100, 1);
  oxl_elf_add_obj_attr_int(out, OBJ_ATTR_PROC, 110, 1);
  oxl_elf_add_obj_attr_int(in, OBJ_ATTR_PROC, 120, 1);
  oxl_elf_add_obj_attr_int(out, OBJ_ATTR_PROC, 120, 2);
  oxl_elf_add_obj_attr_int(in, OBJ_ATTR_PROC, 200, 1);
  EXPECT_TRUE(_oxl_elf_merge_unknown_attribute_list(in, out));
  EXPECT_EQ(unknown_asked, (std::vector<int>{100, 110, 120, 200}));
  std::vector<unsigned int> kept;
  for (const obj_attribute_list *l = elf_other_obj_attributes(out)[OBJ_ATTR_PROC]; l; l = l->next)
    kept.push_back(l->tag);
  EXPECT_EQ(kept, (std::vector<unsigned int>{100}));

  // A refused tag: no more questions, but the walk still unlinks.
  unknown_asked.clear();
  oxl_elf_add_obj_attr_int(out, OBJ_ATTR_PROC, 71, 1);   // 71 & 64: warned
  oxl_elf_add_obj_attr_int(out, OBJ_ATTR_PROC, 128, 1);  // refused
  oxl_elf_add_obj_attr_int(out, OBJ_ATTR_PROC, 192, 1);
  EXPECT_FALSE(_oxl_elf_merge_unknown_attribute_list(in, out));
  EXPECT_EQ(unknown_asked, (std::vector<int>{71, 100, 120, 128}));
  kept.clear();
  for (const obj_attribute_list *l = elf_other_obj_attributes(out)[OBJ_ATTR_PROC]; l; l = l->next)
    kept.push_back(l->tag);
  EXPECT_EQ(kept, (std::vector<unsigned int>{100}));
}

TEST(ElfAttrsGeneric, OnlyTheGenericVendorWithoutABackEndVendor)
{
  TargetListGuard guard({&elf32_le_vec}, &elf32_le_vec);
  ElfImage img;
  img.machine = EM_386;
  std::string sub = uleb(1) + img.u32(5 + 2) + uleb(4) + uleb(9);
  std::string zun = img.u32(static_cast<uint32_t>(4 + 4 + sub.size())) + std::string("zun\0", 4) + sub;
  img.sections = {{.name = ".zun.attributes", .type = SHT_ZUN_ATTRIBUTES, .data = "A" + zun}};
  oxl *abfd = open_bytes(img.build());
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  EXPECT_EQ(oxl_elf_get_obj_attr_int(abfd, OBJ_ATTR_GEN, 4), 9u);
  EXPECT_EQ(oxl_get_section_by_name(abfd, ".zun.attributes")->size, 1 + zun.size());
  // The processor vendor is left out: the back end names none.
  oxl_elf_add_obj_attr_int(abfd, OBJ_ATTR_PROC, 6, 1);
  EXPECT_EQ(oxl_elf_obj_attr_size(abfd), 1 + zun.size());
  oxl_close(abfd);
}
