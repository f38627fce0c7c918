// ELF32 recognition: real files of other machines through the generic
// targets, byte-built files for the header checks, extended counts in
// section header 0, and damaged headers (each with its error or warning,
// never a read past the bytes).

#include "elf_testutil.h"

#include <cerrno>

using namespace oxl_test;

namespace {

// What one recognition gave, copied out of the handle so that it can still be compared once the
// handle is closed. When ok is false, target, sections and flags keep their zero values.
struct Recognised {
  bool ok;
  oxl_error_type error;
  std::string target;
  std::string err;  // what the library printed
  std::vector<std::string> sections;
  flagword flags;
};

// Recognises bytes as an object with the given target list and default.
Recognised recognise(const std::string &bytes, const char *target = nullptr, oxl_format format = OXL_FORMAT_OBJECT)
{
  // Zeroed first, so a handle that cannot be opened comes back as a refusal, next to the recorded
  // test failure.
  Recognised r{};
  oxl *abfd = open_bytes(bytes, target);
  if (abfd == nullptr) {
    ADD_FAILURE() << "no handle";
    return r;
  }
  // The library writes its warnings to stderr, so the check runs inside the capture. The error is
  // read straight afterwards, before oxl_close gets a chance to set another one.
  r.err = capture_stderr([&] { r.ok = oxl_check_format(abfd, format); });
  r.error = oxl_get_error();
  if (r.ok) {
    r.target = abfd->target->target_name;
    r.sections = section_names(abfd);
    r.flags = abfd->flags;
  }
  oxl_close(abfd);
  return r;
}

// A relocatable ELF32 image with three ordinary sections.
ElfImage small_object(bool big = false, uint16_t machine = EM_386)
{
  // With the null header first and the name table last, the built file has 5 section headers:
  // .text is 1, .data 2, .bss 3 and .shstrtab 4. The tests below rely on these indexes. The name
  // table holds 1 + 6 + 6 + 5 + 10 = 28 bytes.
  ElfImage img;
  img.big = big;
  img.machine = machine;
  img.sections = {
      {.name = ".text",
       .type = SHT_PROGBITS,
       .flags = SHF_ALLOC | SHF_EXECINSTR,
       .align = 4,
       .data = "\x01\x02\x03\x04"},
      {.name = ".data", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_WRITE, .align = 4, .data = "abcd"},
      {.name = ".bss", .type = SHT_NOBITS, .flags = SHF_ALLOC | SHF_WRITE, .align = 4, .size = 0x40},
  };
  return img;
}

class ElfRecogniseGeneric : public testing::Test {
protected:
  // As a member of the fixture, the list is in force for the whole body of each TEST_F, including
  // the several recognitions that some of them make.
  TargetListGuard guard_{{&elf32_le_vec, &elf32_be_vec}, &elf32_le_vec};
};

}  // namespace

// ---- Real files --------------------------------------------------------------------------------

TEST(ElfRecognise, OtherMachinesGoToTheGenericTargets)
{
  struct Case {
    const char *file;
    const char *target;
    flagword flags;
    std::vector<std::string> sections;
  };
  const flagword rel = OXL_FILE_HAS_RELOC | OXL_FILE_HAS_SYMS;
  const flagword exec = OXL_FILE_EXEC | OXL_FILE_HAS_SYMS | OXL_FILE_PAGED;
  const std::vector<Case> cases = {
      // The symbol string table comes first in these objects; relocation
      // tables are attached to their sections, not made.
      {"generic/hello-i386.o",
       "elf32-little",
       rel,
       {".text", ".rodata", ".data", ".bss", ".comment", ".note.GNU-stack", ".llvm_addrsig"}},
      {"generic/hello-riscv32.o",
       "elf32-little",
       rel,
       {".text", ".rodata", ".sdata", ".bss", ".comment", ".note.GNU-stack", ".riscv.attributes", ".llvm_addrsig"}},
      {"generic/hello-ppc.o",
       "elf32-big",
       rel,
       {".text", ".rodata", ".data", ".bss", ".comment", ".note.GNU-stack", ".llvm_addrsig"}},
      {"generic/hello-i386.elf", "elf32-little", exec, {".rodata", ".text", ".data", ".bss", ".comment"}},
      {"generic/hello-ppc.elf", "elf32-big", exec, {".rodata", ".text", ".data", ".bss", ".comment"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    oxl *abfd = oxl_openr(fixture(c.file).c_str(), nullptr);
    ASSERT_NE(abfd, nullptr);
    ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT)) << oxl_errmsg(oxl_get_error());
    EXPECT_STREQ(abfd->target->target_name, c.target);
    // The OXL_FILE_FLAGS_KEPT bits are masked out; all the other file flags must be equal to the
    // expected ones, so an extra flag fails as well as a missing one.
    EXPECT_EQ(abfd->flags & ~OXL_FILE_FLAGS_KEPT, c.flags);
    EXPECT_EQ(section_names(abfd), c.sections);
    EXPECT_EQ(oxl_get_arch(abfd), OXL_ARCH_UNKNOWN);

    asection *text = oxl_get_section_by_name(abfd, ".text");
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text->flags & OXL_SEC_CODE, 0u);
    asection *bss = oxl_get_section_by_name(abfd, ".bss");
    EXPECT_EQ(bss->size, 64u) << "int scratch[16]";
    EXPECT_EQ(bss->flags & OXL_SEC_HAS_CONTENTS, 0u);
    // The entry point must lie in the half-open range from vma to vma + size. The relocatable
    // files are checked for relocations instead.
    if (c.flags & OXL_FILE_EXEC) {
      EXPECT_GE(abfd->start_address, text->vma) << "_start lies in .text";
      EXPECT_LT(abfd->start_address, text->vma + text->size);
    } else {
      EXPECT_NE(text->flags & OXL_SEC_RELOC, 0u) << "main refers to the data";
      EXPECT_GT(text->reloc_count, 0u);
    }
    oxl_close(abfd);
  }
}

// Builds one executable in both byte orders and checks that, once read, the internal headers no
// longer depend on the order in the file.
TEST(ElfRecognise, SameRecordsFromBothByteOrders)
{
  ElfImage le = small_object(false), be = small_object(true);
  le.type = be.type = ET_EXEC;
  le.entry = be.entry = 0x8000;
  le.segments = be.segments = {{.type = PT_LOAD,
                                .offset = 0,
                                .vaddr = 0x8000,
                                .paddr = 0x8000,
                                .filesz = 0x60,
                                .memsz = 0x100,
                                .flags = PF_R | PF_X,
                                .align = 0x1000}};
  std::string lb = le.build(), bb = be.build();
  oxl *a = open_bytes(lb), *b = open_bytes(bb);
  ASSERT_TRUE(oxl_check_format(a, OXL_FORMAT_OBJECT));
  ASSERT_TRUE(oxl_check_format(b, OXL_FORMAT_OBJECT));
  EXPECT_STREQ(a->target->target_name, "elf32-little");
  EXPECT_STREQ(b->target->target_name, "elf32-big");

  // Copies, so that the fields evened out below stay untouched in the handles, which are still in
  // use.
  elf_internal_ehdr ea = *elf_elfheader(a), eb = *elf_elfheader(b);
  // EI_DATA names the byte order and so has to differ. It is checked in one copy and then made
  // equal, which lets memcmp cover the whole header.
  EXPECT_EQ(ea.e_ident[EI_DATA], ELFDATA2LSB);
  ea.e_ident[EI_DATA] = eb.e_ident[EI_DATA];
  EXPECT_EQ(memcmp(&ea, &eb, sizeof ea), 0);
  ASSERT_EQ(elf_numsections(a), elf_numsections(b));
  for (unsigned int i = 0; i < elf_numsections(a); i++) {
    elf_internal_shdr sa = *elf_elfsections(a)[i], sb = *elf_elfsections(b)[i];
    // These pointers refer to each handle's own memory, so they say nothing about what was read
    // and are cleared before the comparison.
    sa.oxl_section = sb.oxl_section = nullptr;
    sa.contents = sb.contents = nullptr;
    EXPECT_EQ(memcmp(&sa, &sb, sizeof sa), 0) << "section header " << i;
  }
  EXPECT_EQ(memcmp(elf_tdata(a)->phdr, elf_tdata(b)->phdr, sizeof(elf_internal_phdr)), 0);
  EXPECT_EQ(a->start_address, 0x8000u);
  oxl_close(a);
  oxl_close(b);
}

// ---- Header checks -------------------------------------------------------------------------------

TEST_F(ElfRecogniseGeneric, HeaderChecks)
{
  struct Case {
    const char *what;
    // Damages the built bytes. The image is passed along because it knows the byte order and where
    // a section header's field lies: shdr_field(2, 20) is the sh_size of .data.
    std::function<void(ElfImage &, std::string &)> change;
    bool ok;
    oxl_error_type error;  // when refused
    const char *message;   // part of what is printed, or ""
  };
  // Makes a change that overwrites one 16-bit field of the ELF header. The values are captured by
  // copy because the returned function outlives this call. Offsets used with it are 16 for e_type,
  // 44 for e_phnum, 46 for e_shentsize and 50 for e_shstrndx.
  auto field16 = [](size_t off, uint32_t v) { return [=](ElfImage &img, std::string &b) { img.put16(b, off, v); }; };
  // Not all damage is fatal: a bad name table index or an oversized section is accepted with a
  // warning. Among the refusals, a section table running off the end gives
  // oxl_error_file_truncated, but a file too short for its 52-byte ELF header counts as not
  // recognized.
  const std::vector<Case> cases = {
      {"as built", [](ElfImage &, std::string &) {}, true, oxl_error_no_error, ""},
      {"bad magic", [](ElfImage &, std::string &b) { b[1] = 'X'; }, false, oxl_error_file_not_recognized, ""},
      {"64-bit class", [](ElfImage &, std::string &b) { b[4] = 2; }, false, oxl_error_file_not_recognized, ""},
      {"version 0", [](ElfImage &, std::string &b) { b[6] = 0; }, false, oxl_error_file_not_recognized, ""},
      {"data order 3", [](ElfImage &, std::string &b) { b[5] = 3; }, false, oxl_error_file_not_recognized, ""},
      {"a core file", field16(16, ET_CORE), false, oxl_error_file_not_recognized, ""},
      {"relocatable without section headers", [](ElfImage &img, std::string &b) { img.put32(b, 32, 0); }, false,
       oxl_error_file_not_recognized, ""},
      {"section header size 64", field16(46, 64), false, oxl_error_file_not_recognized, ""},
      {"string table index past the count", field16(50, 6), true, oxl_error_no_error,
       "mem.o has a corrupt string table index - ignoring"},
      {"section size past the file",
       [](ElfImage &img, std::string &b) { img.put32(b, img.shdr_field(2, 20), 0x7fffff); }, true, oxl_error_no_error,
       "mem.o has a corrupt section with a size (7fffff) larger than the file size"},
      {"NOBITS size past the file",
       [](ElfImage &img, std::string &b) { img.put32(b, img.shdr_field(3, 20), 0x7fffff); }, true, oxl_error_no_error,
       ""},
      {"relocation section naming the count",
       [](ElfImage &img, std::string &b) {
         // Turns .data into a relocation table whose sh_info, the section it applies to, is 5. The
         // last valid index is 4, so this is the smallest one out of range.
         img.put32(b, img.shdr_field(2, 4), SHT_REL);
         img.put32(b, img.shdr_field(2, 28), 5);
       },
       false, oxl_error_file_not_recognized, ""},
      {"link past the count", [](ElfImage &img, std::string &b) { img.put32(b, img.shdr_field(1, 24), 5); }, false,
       oxl_error_file_not_recognized, ""},
      {"section table beyond the file", [](ElfImage &img, std::string &b) { img.put32(b, 32, 0x10000); }, false,
       oxl_error_file_truncated, ""},
      {"section table cut short", [](ElfImage &, std::string &b) { b.resize(b.size() - 20); }, false,
       oxl_error_file_truncated, ""},
      {"only half an ELF header", [](ElfImage &, std::string &b) { b.resize(30); }, false,
       oxl_error_file_not_recognized, ""},
      {"program headers past the file",
       [](ElfImage &img, std::string &b) {
         // Sets e_phoff to 0x100 and e_phnum to 64. At 32 bytes an entry the table would end at
         // 256 + 2048 = 2304, far past the end of this small file.
         img.put32(b, 28, 0x100);
         img.put16(b, 44, 0x40);
       },
       false, oxl_error_file_truncated, ""},
      {"more program headers than bytes", field16(44, 0xfffe), false, oxl_error_file_not_recognized, ""},
      {"section name past its table",
       [](ElfImage &img, std::string &b) { img.put32(b, img.shdr_field(1, 0), 0x1000); }, false,
       oxl_error_file_not_recognized, "mem.o: invalid string offset 4096 >= 28 for section `.shstrtab'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Image and bytes are built anew for each case, so one case's damage cannot leak into the
    // next.
    ElfImage img = small_object();
    std::string b = img.build();
    c.change(img, b);
    Recognised r = recognise(b);
    EXPECT_EQ(r.ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error, c.error) << oxl_errmsg(r.error);
    }
    // An empty message means that nothing may be printed at all, so an unexpected warning fails
    // the case even if the file is accepted.
    if (*c.message) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(ElfRecogniseGeneric, CorruptStringTableIndexGivesNoSections)
{
  ElfImage img = small_object();
  std::string b = img.build();
  // An index equal to the count is the first one out of range. Without a usable name table the
  // file is still accepted, but no sections are made from its headers.
  img.put16(b, 50, 5);  // e_shnum is 5
  Recognised r = recognise(b);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.sections.empty());
}

TEST_F(ElfRecogniseGeneric, ExecutableWithoutSectionHeaders)
{
  ElfImage img = small_object();
  img.type = ET_EXEC;
  std::string b = img.build();
  // Clears e_shoff, e_shnum and e_shstrndx together. An executable can do without a section table;
  // HeaderChecks shows that a relocatable file with e_shoff 0 is refused.
  img.put32(b, 32, 0);
  img.put16(b, 48, 0);
  img.put16(b, 50, 0);
  Recognised r = recognise(b);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.sections.empty());
  EXPECT_NE(r.flags & OXL_FILE_EXEC, 0u);

  // The same e_shentsize of 64 is refused in HeaderChecks, where there is a section table to read.
  // Here there is none, so the size does not matter.
  img.put16(b, 46, 64);  // an entry size that no section needs
  EXPECT_TRUE(recognise(b).ok);
}

TEST_F(ElfRecogniseGeneric, ExtendedCountsInSectionHeaderZero)
{
  ElfImage img = small_object();
  // ELF keeps counts that do not fit the file header in section header 0: the number of sections
  // in sh_size, the name table index in sh_link and the number of program headers in sh_info.
  img.extended_shnum = img.extended_shstrndx = true;
  img.type = ET_EXEC;
  img.segments = {{.type = PT_LOAD, .offset = 0, .filesz = 0x40, .memsz = 0x40}};
  img.extended_phnum = true;
  std::string b = img.build();
  Recognised r = recognise(b);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.sections, (std::vector<std::string>{".text", ".data", ".bss"}));

  // Opened a second time because recognise has closed its handle, and the internal header has to
  // be looked at. It must hold the real counts 5, 4 and 1, not the markers from the file.
  oxl *abfd = open_bytes(b);
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  EXPECT_EQ(elf_elfheader(abfd)->e_shnum, 5u);
  EXPECT_EQ(elf_elfheader(abfd)->e_shstrndx, 4u);
  EXPECT_EQ(elf_elfheader(abfd)->e_phnum, 1u);
  oxl_close(abfd);

  // A count of zero, or more than the internal headers can hold.
  for (uint32_t count : {0u, 0x3333334u}) {
    SCOPED_TRACE(count);
    std::string c = b;
    // Offset 20 of header 0 is sh_size, which holds the section count here. Each count is put into
    // a fresh copy, so b stays intact.
    img.put32(c, img.shdr_field(0, 20), count);
    Recognised bad = recognise(c);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, oxl_error_file_not_recognized);
  }
  // A count that runs past the file: the last header cannot be read, and
  // nothing is allocated for the others.
  std::string c = b;
  // One less than the count refused above, so it passes that limit and fails at the read instead:
  // 53687091 headers of 40 bytes would take almost 2 GiB. This is why the error is a different
  // one.
  img.put32(c, img.shdr_field(0, 20), 0x3333333);
  Recognised bad = recognise(c);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, oxl_error_file_truncated);
}

// A table of many headers is read a batch at a time, and its section
// names go to the block of its headers; names that cannot be read fail
// the file and nothing else.
TEST_F(ElfRecogniseGeneric, ManyHeadersAndTheirNames)
{
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    ElfImage img = small_object(big);
    std::vector<std::string> want = {".text", ".data", ".bss"};
    // The new sections follow the first three, so they take the indexes from 4 on and the name
    // table moves to 3004. The expected names are gathered in header order, which is the order the
    // sections must come out in.
    for (int i = 0; i < 3000; i++) {
      std::string name = ".text.f" + std::to_string(i);
      img.sections.push_back({.name = name, .flags = SHF_ALLOC | SHF_EXECINSTR, .align = 4, .data = "abcd"});
      want.push_back(name);
    }
    std::string b = img.build();
    Recognised r = recognise(b);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.sections, want);

    std::string c = b;
    // Moves the name table's sh_offset to 8 bytes before the end of the file. Its size still
    // covers more than 3000 names, so the table cannot be read.
    img.put32(c, img.shdr_field(img.shstrndx(), 16), static_cast<uint32_t>(c.size()) - 8);
    Recognised bad = recognise(c);
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.sections.empty());
  }
}

TEST(ElfRecognise, MachineAndOsAbiOfTheBackEnd)
{
  // Declared before the guards, which hold pointers into these objects. Locals are destroyed in
  // reverse order, so the targets outlive the lists that name them.
  FakeElfTarget arm(EM_ARM, 0, "fake-arm"), fdpic(EM_ARM, ELFOSABI_ARM_FDPIC, "fake-fdpic");
  // The default target is none of these, so no match is taken at once.
  TargetListGuard guard({&arm.le, &arm.be, &fdpic.le, &elf32_le_vec, &elf32_be_vec}, &plugin_vec);
  struct Case {
    uint16_t machine;
    uint8_t osabi;
    bool big;
    const char *target;  // with the candidate list asked for
  };
  const std::vector<Case> cases = {
      {EM_ARM, 0, false, "fake-arm"},  // the FDPIC back end refuses OS ABI 0
      {EM_ARM, 0, true, "fake-elf-big"},
      {EM_386, 0, false, "elf32-little"},
      {EM_ARM, ELFOSABI_ARM_FDPIC, false, "fake-arm"},  // both accept; the first of the best is taken
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    ElfImage img = small_object(c.big, c.machine);
    img.osabi = c.osabi;
    oxl *abfd = open_bytes(img.build());
    // Starts as null so that the free below is valid whether or not the call stores a list. The
    // caller owns the list.
    char **matching = nullptr;
    ASSERT_TRUE(oxl_check_format_matches(abfd, OXL_FORMAT_OBJECT, &matching)) << oxl_errmsg(oxl_get_error());
    EXPECT_STREQ(abfd->target->target_name, c.target);
    free(matching);
    oxl_close(abfd);
  }

  // Asked directly: the FDPIC back end takes only its own OS ABI.
  TargetListGuard only_fdpic({&fdpic.le}, &fdpic.le);
  ElfImage img = small_object(false, EM_ARM);
  EXPECT_FALSE(recognise(img.build()).ok);
  img.osabi = ELFOSABI_ARM_FDPIC;
  EXPECT_TRUE(recognise(img.build()).ok);
}

TEST(ElfRecognise, ReservedLinksOnlyForTheMachinesThatUseThem)
{
  FakeElfTarget arm(EM_ARM), x86(EM_386, 0, "fake-386");
  ElfImage img = small_object(false, EM_ARM);
  std::string b = img.build();
  // Sets the sh_link of .text to 0xff00, the first of ELF's reserved section indexes and far past
  // the 5 headers of this file.
  img.put32(b, img.shdr_field(1, 24), 0xff00);
  {
    // The inner block ends this guard before the next one is made, so the two lists do not
    // overlap.
    TargetListGuard guard({&arm.le}, &arm.le);
    EXPECT_FALSE(recognise(b).ok);
  }
  // Offset 18 is e_machine. All other bytes stay the same, so the change from refusal to
  // acceptance comes from the machine and its back end.
  img.put16(b, 18, EM_386);
  TargetListGuard guard({&x86.le}, &x86.le);
  EXPECT_TRUE(recognise(b).ok);
}

TEST(ElfRecognise, ObjectHookDecides)
{
  FakeElfTarget fake(EM_386);
  // The hook is a lambda without captures, so it can count only in a static. The count is reset
  // because a static keeps its value if the test is run again in the same process.
  static int calls;
  calls = 0;
  fake.bed.object_p = [](oxl *abfd) {
    calls++;
    return elf_elfheader(abfd)->e_flags == 0;
  };
  TargetListGuard guard({&fake.le}, &fake.le);
  ElfImage img = small_object();
  EXPECT_TRUE(recognise(img.build()).ok);
  // Sets e_flags to 1, which makes the hook return false. That must surface as an ordinary "not
  // recognized" refusal.
  img.flags = 1;
  Recognised r = recognise(img.build());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, oxl_error_file_not_recognized);
  // One call for each image: being both in the list and the default does not make a target's hook
  // run twice.
  EXPECT_EQ(calls, 2);
}

TEST_F(ElfRecogniseGeneric, CoreFilesAndObjectsKeepApart)
{
  ElfImage core = small_object();
  core.type = ET_CORE;
  core.sections.clear();
  // The first segment has 0x40 bytes in the file but 0x80 in memory, and comes out as two
  // sections, load0a and load0b. The empty note segment adds none.
  core.segments = {
      {.type = PT_LOAD, .offset = 0, .vaddr = 0x10000, .filesz = 0x40, .memsz = 0x80, .flags = PF_R | PF_W},
      {.type = PT_NOTE, .offset = 0, .filesz = 0, .memsz = 0}};
  std::string cb = core.build();
  EXPECT_FALSE(recognise(cb, nullptr, OXL_FORMAT_OBJECT).ok);
  Recognised r = recognise(cb, nullptr, OXL_FORMAT_CORE);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.sections, (std::vector<std::string>{"load0a", "load0b"}));

  EXPECT_FALSE(recognise(small_object().build(), nullptr, OXL_FORMAT_CORE).ok);

  // Segments that end past the file: read, with a warning.
  core.segments[0].filesz = 0x4000;
  core.segments[0].memsz = 0x4000;
  r = recognise(core.build(), nullptr, OXL_FORMAT_CORE);
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.err.find("mem.o is truncated: expected core file size >= 16384, found: "), std::string::npos) << r.err;
}

TEST(ElfRecognise, CoreFileOfAMachineWithItsOwnTargetIsNotGeneric)
{
  FakeElfTarget x86(EM_386, 0, "fake-386");
  // The generic target is both first in the list and the default, so neither its place nor its
  // preference may decide: the target for the file's own machine has to win.
  TargetListGuard guard({&elf32_le_vec, &x86.le}, &elf32_le_vec);
  ElfImage core = small_object();
  core.type = ET_CORE;
  core.sections.clear();
  core.segments = {{.type = PT_LOAD, .offset = 0, .filesz = 0x40, .memsz = 0x40}};
  Recognised r = recognise(core.build(), nullptr, OXL_FORMAT_CORE);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.target, "fake-386");
}

TEST_F(ElfRecogniseGeneric, LoopingSectionLinksAreRefusedAndForgotten)
{
  // Two string tables, each linking to the other, and no symbol table:
  // each is made only after the headers that link to it.
  ElfImage img = small_object();
  // The two tables get the indexes 4 and 5, after .text, .data and .bss, so the links 5 and 4
  // point at each other.
  img.sections.push_back({.name = ".strA", .type = SHT_STRTAB, .link = 5, .data = std::string("\0a\0", 3)});
  img.sections.push_back({.name = ".strB", .type = SHT_STRTAB, .link = 4, .data = std::string("\0b\0", 3)});
  Recognised r = recognise(img.build());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.err.find("mem.o: warning: loop in section dependencies detected"), std::string::npos) << r.err;

  // The guard's marks belonged to that handle only.
  Recognised next = recognise(small_object().build());
  EXPECT_TRUE(next.ok);
  EXPECT_EQ(next.err, "");
}

TEST_F(ElfRecogniseGeneric, StringsFromStringSections)
{
  ElfImage img = small_object();
  // Exactly 8 bytes, with no NUL after "two"; the length is given because the data begins with a
  // NUL. "one" starts at offset 1 and "two" at 5. The section itself has index 4.
  img.sections.push_back({.name = ".strs", .type = SHT_STRTAB, .data = std::string("\0one\0two", 8)});
  oxl *abfd = open_bytes(img.build());
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  EXPECT_STREQ(oxl_elf_string_from_elf_section(abfd, 4, 1), "one");
  EXPECT_STREQ(oxl_elf_string_from_elf_section(abfd, 4, 5), "two") << "an unterminated table ends in a NUL";
  EXPECT_STREQ(oxl_elf_string_from_elf_section(abfd, 9999, 0), "") << "offset 0 needs no section";
  EXPECT_EQ(oxl_elf_string_from_elf_section(abfd, 9999, 1), nullptr);
  std::string err = capture_stderr([&] {
    // Offset 8 equals the table's size, one past its last byte. The next call asks section 1,
    // which is .text and not a string table.
    EXPECT_EQ(oxl_elf_string_from_elf_section(abfd, 4, 8), nullptr);
    EXPECT_EQ(oxl_elf_string_from_elf_section(abfd, 1, 1), nullptr);
  });
  EXPECT_EQ(err, "OXL: mem.o: invalid string offset 8 >= 8 for section `.strs'\n"
                 "OXL: mem.o: attempt to load strings from a non-string section (number 1)\n");
  oxl_close(abfd);
}

TEST(ElfRecognise, HandleFromAnotherProcessMemory)
{
  // An executable image whose single segment holds the headers and the
  // section table, "loaded" at 0x40000.
  ElfImage img = small_object();
  img.type = ET_EXEC;
  img.segments = {
      {.type = PT_LOAD, .offset = 0, .vaddr = 0x40000, .paddr = 0x40000, .flags = PF_R | PF_X, .align = 0x1000}};
  std::string b = img.build();
  // The program header follows the 52-byte ELF header, and its p_filesz and p_memsz lie at offsets
  // 16 and 20. They are patched after the build because the file's size is known only then; the
  // patch does not change that size.
  img.put32(b, 52 + 16, static_cast<uint32_t>(b.size()));
  img.put32(b, 52 + 20, static_cast<uint32_t>(b.size()));
  // Static, because the reader has no captures and so could not reach a local variable.
  static std::string memory;
  memory = b;
  auto reader = [](oxl_vma addr, oxl_byte *buf, oxl_size_type len) -> int {
    // The order of the tests matters: the first two make sure that neither subtraction can wrap
    // around. With 300 bytes in memory, a read of 290 at 0x40010 is refused, since only 300 - 16 =
    // 284 are left.
    if (addr < 0x40000 || addr - 0x40000 > memory.size() || len > memory.size() - (addr - 0x40000))
      return EIO;
    memcpy(buf, memory.data() + (addr - 0x40000), len);
    return 0;
  };
  oxl *templ = open_bytes(b);
  ASSERT_TRUE(oxl_check_format(templ, OXL_FORMAT_OBJECT));
  // Starts at 1 so that the 0 expected below proves it was written. The base is where the image
  // lies less the address it was linked for: 0x40000 - 0x40000 = 0.
  oxl_vma base = 1;
  oxl *image = oxl_elf_oxl_from_remote_memory(templ, 0x40000, b.size(), &base, reader);
  ASSERT_NE(image, nullptr) << oxl_errmsg(oxl_get_error());
  EXPECT_EQ(base, 0u);
  EXPECT_STREQ(image->filename, "<in-memory>");
  // The handle made from memory has not been recognised yet; it goes through the same check as a
  // file.
  ASSERT_TRUE(oxl_check_format(image, OXL_FORMAT_OBJECT));
  EXPECT_EQ(section_names(image), (std::vector<std::string>{".text", ".data", ".bss"}));
  oxl_close(image);

  // A reader error is the host's.
  memory.clear();
  // With the memory emptied, the first read already fails. The reader's EIO must arrive in errno,
  // under oxl_error_system_call. The template handle serves both calls, so it is closed last.
  EXPECT_EQ(oxl_elf_oxl_from_remote_memory(templ, 0x40000, b.size(), nullptr, reader), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_system_call);
  EXPECT_EQ(errno, EIO);
  oxl_close(templ);
}
