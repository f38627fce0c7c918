// Architecture records, scans, lookups and compatibility; the ARM
// machine merge, architecture note and mapping-symbol names.

#include "testutil.h"

using namespace oxl_test;

namespace {

TEST(Arch, ScanFindsRecordsByName)
{
  // The scan ignores case and also accepts processor names, which yield the machine of their
  // architecture: "cortex-m4" gives 22, the machine printed as armv7e-m.
  struct {
    const char *text;
    oxl_architecture arch;
    unsigned long mach;
  } cases[] = {
      {"arm", OXL_ARCH_ARM, 0},       {"armv7", OXL_ARCH_ARM, 19},   {"cortex-m4", OXL_ARCH_ARM, 22},
      {"ep9312", OXL_ARCH_ARM, 11},   {"ARMV5TE", OXL_ARCH_ARM, 9},  {"Cortex-A53", OXL_ARCH_ARM, 23},
      {"strongarm", OXL_ARCH_ARM, 5}, {"arm_any", OXL_ARCH_ARM, 0},  {"armv8-m.main", OXL_ARCH_ARM, 26},
      {"plugin", OXL_ARCH_PLUGIN, 0}, {"iwmmxt2", OXL_ARCH_ARM, 13}, {"xscale", OXL_ARCH_ARM, 10},
  };
  for (const auto &c : cases) {
    const oxl_arch_info *info = oxl_scan_arch(c.text);
    // Asserted because the record is dereferenced right after.
    ASSERT_NE(info, nullptr) << c.text;
    EXPECT_EQ(info->arch, c.arch) << c.text;
    EXPECT_EQ(info->mach, c.mach) << c.text;
  }
  // Compared by address, since "arm" and "arm_any" are both machine 0 and the number alone cannot
  // tell them apart.
  EXPECT_EQ(oxl_scan_arch("arm"), &oxl_arm_arch);
  EXPECT_EQ(oxl_scan_arch("plugin"), &oxl_plugin_arch);
  EXPECT_EQ(oxl_scan_arch("unknown"), nullptr) << "the unknown record is not listed";
  EXPECT_EQ(oxl_scan_arch("mips"), nullptr);
}

TEST(Arch, ArmChainHasItsMachinesInOrder)
{
  std::vector<std::string> names;
  std::vector<unsigned long> machs;
  // Walks the linked records from the default one. Only the head is marked as default; sizes and
  // architecture name are the same all along the chain.
  for (const oxl_arch_info *ap = &oxl_arm_arch; ap; ap = ap->next) {
    names.push_back(ap->printable_name);
    machs.push_back(ap->mach);
    EXPECT_EQ(ap->bits_per_word, 32);
    EXPECT_EQ(ap->bits_per_address, 32);
    EXPECT_EQ(ap->bits_per_byte, 8);
    EXPECT_EQ(ap->section_align_power, 4u);
    EXPECT_STREQ(ap->arch_name, "arm");
    EXPECT_EQ(ap->is_default, ap == &oxl_arm_arch);
  }
  ASSERT_EQ(names.size(), 28u);
  EXPECT_EQ(names[1], "armv2");
  EXPECT_EQ(names[4], "armv3m");
  EXPECT_EQ(names[11], "ep9312");
  EXPECT_EQ(names[20], "armv6-m");
  EXPECT_EQ(names[26], "armv8-m.main");
  EXPECT_EQ(names[27], "arm_any");
  // Each machine sits at the position equal to its number, so names[11], "ep9312", is machine 11.
  // Machine 0 appears twice, as the default at the head and as arm_any at the end.
  for (unsigned long i = 1; i <= 26; i++)
    EXPECT_EQ(machs[i], i);
  EXPECT_EQ(machs[27], 0u);
}

TEST(Arch, ListHasEveryPrintableName)
{
  const char **list = oxl_arch_list();
  ASSERT_NE(list, nullptr);
  std::vector<std::string> names;
  for (const char **p = list; *p; p++)
    names.push_back(*p);
  // Only the array is released. The names were copied into strings first, so the checks below do
  // not depend on it.
  free(list);
  // The 28 records of the ARM chain and the plugin record; the unknown record is left out.
  ASSERT_EQ(names.size(), 29u);
  EXPECT_EQ(names.front(), "arm");
  EXPECT_EQ(names[27], "arm_any");
  EXPECT_EQ(names.back(), "plugin");
}

TEST(Arch, LookupAndPrintableNames)
{
  EXPECT_EQ(oxl_lookup_arch(OXL_ARCH_ARM, 0), &oxl_arm_arch) << "the default, not arm_any";
  EXPECT_STREQ(oxl_lookup_arch(OXL_ARCH_ARM, 19)->printable_name, "armv7");
  EXPECT_EQ(oxl_lookup_arch(OXL_ARCH_ARM, 99), nullptr);
  EXPECT_EQ(oxl_lookup_arch(OXL_ARCH_PLUGIN, 0), &oxl_plugin_arch);
  // For an unknown machine this returns a printable placeholder, where the lookup returns null.
  // The octet count below falls back to 1 in the same situation.
  EXPECT_STREQ(oxl_printable_arch_mach(OXL_ARCH_ARM, 99), "UNKNOWN!");
  EXPECT_STREQ(oxl_printable_arch_mach(OXL_ARCH_ARM, 22), "armv7e-m");
  EXPECT_EQ(oxl_arch_mach_octets_per_byte(OXL_ARCH_ARM, 0), 1u);
  EXPECT_EQ(oxl_arch_mach_octets_per_byte(OXL_ARCH_ARM, 99), 1u);
  // Gaps are filled with zeros in every record.
  void *fill = oxl_arm_arch.fill(5, false, true);
  ASSERT_NE(fill, nullptr);
  // Both strings are built with an explicit length of 5, so the comparison covers all five bytes
  // instead of stopping at the first zero. The buffer belongs to the caller, who frees it.
  EXPECT_EQ(std::string(static_cast<char *>(fill), 5), std::string(5, '\0'));
  free(fill);
}

TEST(Arch, DefaultScan)
{
  // Works on a copy, so the shared default record stays as it is for the other tests. This record
  // has a colon in its printable name; the next one, plain, has none, and that changes which
  // spellings match.
  oxl_arch_info colon = oxl_default_arch_struct;
  colon.arch_name = "m68k";
  colon.printable_name = "m68k:68020";
  colon.is_default = false;
  EXPECT_TRUE(oxl_default_scan(&colon, "M68K:68020"));
  EXPECT_TRUE(oxl_default_scan(&colon, "m68k68020")) << "the two parts side by side";
  EXPECT_FALSE(oxl_default_scan(&colon, "m68k")) << "not the default";
  EXPECT_FALSE(oxl_default_scan(&colon, "x86"));

  oxl_arch_info plain = oxl_default_arch_struct;
  plain.arch_name = "foo";
  plain.printable_name = "foo2";
  plain.is_default = true;
  // The architecture name alone is enough here because the record is the default; the same kind of
  // name was refused for colon.
  EXPECT_TRUE(oxl_default_scan(&plain, "FOO"));
  EXPECT_TRUE(oxl_default_scan(&plain, "foo:foo2"));
  EXPECT_TRUE(oxl_default_scan(&plain, "foo:")) << "nothing after the colon";
  EXPECT_FALSE(oxl_default_scan(&plain, "foo:x"));
  EXPECT_FALSE(oxl_default_scan(&plain, "foo:68020")) << "a number of another architecture";

  // Unlike colon, this record also has an architecture and machine number, against which a numeric
  // suffix is checked. "m68k68020x" equals neither spelling of the name and still matches through
  // its digits, while 68030 stands for another machine and fails.
  oxl_arch_info m68k = oxl_default_arch_struct;
  m68k.arch = static_cast<oxl_architecture>(2);
  m68k.mach = 4;
  m68k.arch_name = "m68k";
  m68k.printable_name = "m68k:68020";
  m68k.is_default = false;
  EXPECT_TRUE(oxl_default_scan(&m68k, "m68k:68020"));
  EXPECT_TRUE(oxl_default_scan(&m68k, "m68k68020x"));
  EXPECT_FALSE(oxl_default_scan(&m68k, "m68k:68030"));
}

TEST(Arch, Compatibility)
{
  const oxl_arch_info *v4t = oxl_lookup_arch(OXL_ARCH_ARM, 6);
  const oxl_arch_info *v7 = oxl_lookup_arch(OXL_ARCH_ARM, 19);
  // The higher machine wins whichever side it is on, and the default record, machine 0, gives way
  // to a specific one. Records of different architectures have no common answer.
  EXPECT_EQ(v4t->compatible(v4t, v7), v7);
  EXPECT_EQ(v7->compatible(v7, v4t), v7);
  EXPECT_EQ(v7->compatible(v7, &oxl_arm_arch), v7);
  EXPECT_EQ(oxl_arm_arch.compatible(&oxl_arm_arch, v7), v7);
  EXPECT_EQ(v7->compatible(v7, v7), v7);
  EXPECT_EQ(v7->compatible(v7, &oxl_plugin_arch), nullptr);
  EXPECT_EQ(oxl_default_compatible(&oxl_plugin_arch, &oxl_plugin_arch), &oxl_plugin_arch);
  EXPECT_EQ(oxl_default_compatible(&oxl_plugin_arch, v7), nullptr);

  oxl_target bin = make_target("binary");
  oxl_target obj = make_target("fake-obj");
  // Declared after the two targets, so it is destroyed before them and the list does not outlive
  // what it points to.
  TargetListGuard guard({&obj, &bin}, &obj);
  MemFile m{"x"};
  oxl *a = open_memfile(m);
  oxl *b = open_memfile(m);
  a->arch_info = v4t;
  b->arch_info = v7;
  EXPECT_EQ(oxl_arch_get_compatible(a, b, false), v7);
  // With an unknown architecture on one side, the result depends on the last argument: false
  // refuses the pair, true takes the architecture of the other side.
  b->arch_info = &oxl_default_arch_struct;
  EXPECT_EQ(oxl_arch_get_compatible(a, b, false), nullptr);
  EXPECT_EQ(oxl_arch_get_compatible(a, b, true), v4t);
  b->plugin_format = 1;
  EXPECT_EQ(oxl_arch_get_compatible(a, b, false), v4t) << "claimed by a plugin";
  // Cleared again so that the next result comes from the binary target alone. That call also
  // passes the unknown handle first, where the earlier ones passed it second.
  b->plugin_format = 0;
  b->target = &bin;
  EXPECT_EQ(oxl_arch_get_compatible(b, a, false), v4t) << "raw binary";
  oxl_close(a);
  oxl_close(b);
}

// Fixture that owns the handles made by handle() and closes them itself, so a test must not close
// those. big_target_ is not in the target list; a test assigns it to a handle directly.
class ArmHandleTest : public testing::Test {
protected:
  ArmHandleTest()
      : target_(make_target("fake-arm")), big_target_(make_target("fake-arm-be")), guard_({&target_}, &target_)
  {
    // Changes the 32-bit reader along with the byte order fields, so that words fetched through
    // the target are really read as big-endian.
    big_target_.byteorder = big_target_.header_byteorder = OXL_ENDIAN_BIG;
    big_target_.data_get_32 = oxl_getb32;
  }

  oxl *handle()
  {
    oxl *abfd = open_memfile(file_);
    handles_.push_back(abfd);
    return abfd;
  }
  ~ArmHandleTest() override
  {
    // This body runs before the members are destroyed, so the handles are closed while the file,
    // the targets and the list still exist.
    for (oxl *h : handles_)
      oxl_close(h);
  }
  oxl_target target_;
  oxl_target big_target_;
  // Members are initialised in the order they are declared, so target_ has to stand above the
  // guard that takes its address.
  TargetListGuard guard_;
  MemFile file_{"x"};
  std::vector<oxl *> handles_;
};

TEST_F(ArmHandleTest, HandleAccessorsAndSetArchMach)
{
  oxl *abfd = handle();
  EXPECT_EQ(oxl_get_arch(abfd), OXL_ARCH_UNKNOWN);
  EXPECT_STREQ(oxl_printable_name(abfd), "unknown");
  EXPECT_TRUE(oxl_default_set_arch_mach(abfd, OXL_ARCH_ARM, 19));
  EXPECT_EQ(oxl_get_arch(abfd), OXL_ARCH_ARM);
  EXPECT_EQ(oxl_get_mach(abfd), 19u);
  EXPECT_EQ(oxl_arch_bits_per_byte(abfd), 8u);
  EXPECT_EQ(oxl_arch_bits_per_address(abfd), 32u);
  EXPECT_EQ(oxl_octets_per_byte(abfd), 1u);
  EXPECT_STREQ(oxl_printable_name(abfd), "armv7");
  // A failed call does not keep the earlier armv7 record: the handle falls back to the default,
  // unknown record, as the check below shows.
  EXPECT_FALSE(oxl_default_set_arch_mach(abfd, OXL_ARCH_ARM, 99));
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
  EXPECT_EQ(oxl_get_arch_info(abfd), &oxl_default_arch_struct);
  oxl_set_arch_info(abfd, &oxl_plugin_arch);
  EXPECT_EQ(oxl_get_arch(abfd), OXL_ARCH_PLUGIN);
  // Machine 0 of ARM exists, as the lookups show, so the refusal comes from the function itself
  // and not from a bad value.
  EXPECT_FALSE(_oxl_nowrite_set_arch_mach(abfd, OXL_ARCH_ARM, 0));
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
}

TEST_F(ArmHandleTest, MergeMachines)
{
  // result is the machine of the output after the merge. An output of 0 takes the input's machine,
  // an input of 0 turns the output into 0, and otherwise the higher one wins. EP9312, machine 11,
  // does not mix with 10 or 12, and a refused merge leaves the output as it was.
  struct {
    unsigned long in, out, result;
    bool ok;
  } cases[] = {
      {6, 19, 19, true}, {19, 6, 19, true},   {6, 0, 6, true},     {0, 19, 0, true},
      {9, 9, 9, true},   {11, 10, 10, false}, {12, 11, 11, false}, {11, 5, 11, true},
  };
  for (const auto &c : cases) {
    oxl *in = handle();
    oxl *out = handle();
    oxl_default_set_arch_mach(in, OXL_ARCH_ARM, c.in);
    oxl_default_set_arch_mach(out, OXL_ARCH_ARM, c.out);
    std::string err;
    bool ok = false;
    err = capture_stderr([&] { ok = oxl_arm_merge_machines(in, out); });
    EXPECT_EQ(ok, c.ok) << c.in << " into " << c.out;
    EXPECT_EQ(oxl_get_mach(out), c.result) << c.in << " into " << c.out;
    if (!c.ok) {
      EXPECT_EQ(oxl_get_error(), oxl_error_wrong_format);
      // Both refused pairs expect this same text, so 12 into 11 is also reported as a clash with
      // XScale. Both handles are called mem.o because they read the same memory file.
      EXPECT_EQ(err, "OXL: error: mem.o is compiled for the EP9312, whereas mem.o is compiled for XScale\n");
    }
  }
}

// An architecture note as bytes in the given byte order.
std::string note(bool big, uint32_t namesz, uint32_t descsz, std::string name, std::string desc)
{
  // The sizes are passed apart from the strings, so a case can state a size that does not match
  // its bytes. Nothing is padded here; callers supply the padding zeros themselves.
  std::string out;
  auto put = [&](uint32_t v) {
    unsigned char b[4];
    if (big)
      oxl_putb32(v, b);
    else
      oxl_putl32(v, b);
    out.append(reinterpret_cast<char *>(b), 4);
  };
  // Three words make a 12-byte header: name size, description size and type 1. With an 8-byte name
  // the description therefore starts at offset 20, which the update test relies on.
  put(namesz);
  put(descsz);
  put(1);
  out += name;
  out += desc;
  return out;
}

// Puts the bytes into a section of abfd held in memory.
asection *note_section(oxl *abfd, const std::string &bytes)
{
  asection *sec = oxl_make_section_with_flags(abfd, ".note.zun.arm.ident", OXL_SEC_HAS_CONTENTS | OXL_SEC_IN_MEMORY);
  sec->size = bytes.size();
  // Allocated on the handle, so the tests do not free it.
  sec->contents = static_cast<oxl_byte *>(oxl_alloc(abfd, bytes.size()));
  memcpy(sec->contents, bytes.data(), bytes.size());
  return sec;
}

// The explicit length keeps the two padding zeros; without it the string would end after the six
// characters of "arch: ".
const std::string ARCH_NAME("arch: \0\0", 8);

TEST_F(ArmHandleTest, MachineFromTheArchitectureNote)
{
  // Machine 0 stands for a note that was refused. A well-formed note here has 12 + 8 + 8 = 28
  // bytes, so a description size of 9 reaches one byte too far. With 0xFFFFFFF8 a 32-bit sum would
  // wrap to 12 and seem to fit, yet the note must still be refused.
  struct {
    bool big;
    std::string bytes;
    unsigned int mach;
  } cases[] = {
      {false, note(false, 8, 8, ARCH_NAME, std::string("XScale\0\0", 8)), 10},
      {true, note(true, 8, 8, ARCH_NAME, std::string("iWMMXt2\0", 8)), 13},
      {false, note(false, 8, 8, ARCH_NAME, std::string("armv3M\0\0", 8)), 4},
      {false, note(false, 8, 8, ARCH_NAME, std::string("xscale\0\0", 8)), 0},  // exact case only
      {false, note(false, 7, 8, ARCH_NAME, std::string("XScale\0\0", 8)), 0},  // name size 7
      {false, note(false, 8, 8, std::string("arch! \0\0", 8), std::string("XScale\0\0", 8)), 0},
      {false, note(false, 8, 9, ARCH_NAME, std::string("XScale\0\0", 8)), 0},  // description past the end
      {false, note(false, 8, 0xFFFFFFF8u, ARCH_NAME, std::string("XScale\0\0", 8)), 0},
      {false, note(false, 8, 6, ARCH_NAME, std::string("XScale\0\0", 8)), 10},  // text fills the stated size
      {false, note(false, 8, 3, ARCH_NAME, std::string("XScale\0\0", 8)), 0},   // cut short by the size
      {false, std::string("short"), 0},
  };
  for (const auto &c : cases) {
    oxl *abfd = handle();
    if (c.big)
      abfd->target = &big_target_;
    note_section(abfd, c.bytes);
    EXPECT_EQ(oxl_arm_get_mach_from_notes(abfd, ".note.zun.arm.ident"), c.mach);
  }
  EXPECT_EQ(oxl_arm_get_mach_from_notes(handle(), ".note.zun.arm.ident"), 0u) << "no section";
}

// A handle being written in memory, with the note at file position 0.
oxl *writable_note_handle(const std::string &bytes, asection **secp)
{
  // The same bytes go to two places, the handle's memory file and the section's contents, so a
  // test can check that an update reaches both.
  oxl *abfd = oxl_create("out.o", nullptr);
  EXPECT_TRUE(oxl_make_writable(abfd));
  EXPECT_EQ(oxl_bwrite(bytes.data(), bytes.size(), abfd), bytes.size());
  *secp = note_section(abfd, bytes);
  return abfd;
}

TEST_F(ArmHandleTest, UpdateNotesRewritesTheName)
{
  asection *sec;
  oxl *abfd = writable_note_handle(note(false, 8, 8, ARCH_NAME, std::string("armv4\0\0\0", 8)), &sec);
  // Machine 10 is XScale, while the note still says armv4, so the update has something to change.
  oxl_default_set_arch_mach(abfd, OXL_ARCH_ARM, 10);
  EXPECT_TRUE(oxl_arm_update_notes(abfd, ".note.zun.arm.ident"));
  // Offset 20 is the header of 12 bytes plus the name of 8. The seven characters include the
  // closing zero, which ends the new name.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(sec->contents) + 20, 7), std::string("XScale\0", 7));
  // For a handle made writable in memory, iostream points to the memory buffer. The section is at
  // file position 0, so the offset of 20 holds here too.
  auto *bim = static_cast<oxl_in_memory *>(abfd->iostream);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(bim->buffer) + 20, 7), std::string("XScale\0", 7))
      << "written through the target";
  EXPECT_EQ(oxl_arm_get_mach_from_notes(abfd, ".note.zun.arm.ident"), 10u);

  // Already right: nothing to write.
  EXPECT_TRUE(oxl_arm_update_notes(abfd, ".note.zun.arm.ident"));
  // No such section: nothing to do.
  EXPECT_TRUE(oxl_arm_update_notes(abfd, ".note.other"));
  // This handle came from oxl_create and not from handle(), so the fixture does not know it and
  // the test has to close it.
  oxl_close_all_done(abfd);
}

TEST_F(ArmHandleTest, UpdateNotesNeverWritesPastTheStatedSize)
{
  asection *sec;
  // The stated description size is 4, but 12 bytes follow: the old name with its padding, then a
  // marker that an overlong write would damage.
  std::string bytes = note(false, 8, 4, ARCH_NAME, std::string("v4\0\0SENTINEL", 12));
  oxl *abfd = writable_note_handle(bytes, &sec);
  oxl_default_set_arch_mach(abfd, OXL_ARCH_ARM, 13);  // "iWMMXt2" needs 8 bytes
  std::string err = capture_stderr([&] { EXPECT_FALSE(oxl_arm_update_notes(abfd, ".note.zun.arm.ident")); });
  EXPECT_EQ(err, "OXL: warning: unable to update contents of .note.zun.arm.ident section in out.o\n");
  // Compares the full length, marker included, so a partial write would show as well.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(sec->contents), bytes.size()), bytes) << "untouched";
  oxl_close_all_done(abfd);

  abfd = writable_note_handle(note(false, 7, 8, ARCH_NAME, std::string("armv4\0\0\0", 8)), &sec);
  EXPECT_FALSE(oxl_arm_update_notes(abfd, ".note.zun.arm.ident")) << "a bad note";
  // The contents pointer is still valid; only the size says that there is nothing to read.
  sec->size = 0;
  EXPECT_FALSE(oxl_arm_update_notes(abfd, ".note.zun.arm.ident")) << "an empty section";
  oxl_close_all_done(abfd);
}

TEST(ArmSymbols, MappingSymbolNames)
{
  // The mask selects groups of names: bit 1 covers $a, $t and $d, bit 2 covers names such as $f
  // and $m, and bit 4 other lower-case letters such as $x. After the letter the name must end or
  // go on with a dot, so "$t.foo" matches and "$d1" does not. A null name is simply not special.
  struct {
    const char *name;
    int mask;
    bool special;
  } cases[] = {
      {"$t.foo", 1, true}, {"$a", 1, true}, {"$d", 1, true},     {"$x", 3, false}, {"$x", 4, true},
      {"$d1", 1, false},   {"$f", 2, true}, {"$m.x", 2, true},   {"$p", 1, false}, {"$", 7, false},
      {"$A", 7, false},    {"t", 7, false}, {nullptr, 7, false}, {"$b", 7, true},  {"$t", 6, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(oxl_is_arm_special_symbol_name(c.name, c.mask), c.special)
        << (c.name ? c.name : "null") << " " << c.mask;
}

}  // namespace
