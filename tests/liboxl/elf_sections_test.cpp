// Sections made from ELF section and program headers: flags, symbol and
// string tables, relocation tables attached to their sections, groups,
// link-order links, load addresses, the special-section names, and the
// sections of segments.

#include "elf_testutil.h"

using namespace oxl_test;

namespace {

// One symbol in the field order of the ELF32 record, so the rows in the tests read like the file.
struct Sym {
  uint32_t name, value, size;
  uint8_t info, other;
  uint16_t shndx;
};

// Packs the rows into 16-byte records in the image's byte order. Nothing is added in front, so a
// caller has to supply the null symbol as its first row.
std::string symbols(const ElfImage &img, const std::vector<Sym> &syms)
{
  std::string out;
  for (const Sym &s : syms) {
    std::string e(16, '\0');
    img.put32(e, 0, s.name);
    img.put32(e, 4, s.value);
    img.put32(e, 8, s.size);
    e[12] = static_cast<char>(s.info);
    e[13] = static_cast<char>(s.other);
    img.put16(e, 14, s.shndx);
    out += e;
  }
  return out;
}

class ElfSections : public testing::Test {
protected:
  // As a member it outlives the destructor body, so the handles are closed while these targets are
  // still listed.
  TargetListGuard guard_{{&elf32_le_vec, &elf32_be_vec}, &elf32_le_vec};

  // Recognises the image; the handle stays open for the test.
  oxl *open(ElfImage &img, bool expect_ok = true)
  {
    bytes_ = img.build();
    oxl *abfd = open_bytes(bytes_);
    // The outcome and the captured messages go into members, so a test can look at err_ after the
    // call. Both describe the latest open only.
    err_ = capture_stderr([&] { ok_ = oxl_check_format(abfd, OXL_FORMAT_OBJECT); });
    EXPECT_EQ(ok_, expect_ok) << err_;
    // Handles whose recognition failed are kept as well, since they too have to be closed.
    handles_.push_back(abfd);
    return abfd;
  }
  ~ElfSections() override { close_all(); }
  // Closes the handles opened so far (before a target of the test's own
  // goes out of scope).
  void close_all()
  {
    for (oxl *h : handles_)
      oxl_close(h);
    // Emptying the list makes a second call harmless: the destructor calls this again after a test
    // that already did.
    handles_.clear();
  }
  std::string bytes_, err_;
  bool ok_ = false;
  std::vector<oxl *> handles_;
};

// Eight zero bytes of code. The section's ELF index depends on where a test puts it in the list,
// counting from 1.
ElfSec text()
{
  return {.name = ".text",
          .type = SHT_PROGBITS,
          .flags = SHF_ALLOC | SHF_EXECINSTR,
          .align = 4,
          .data = std::string(8, '\0')};
}

}  // namespace

TEST_F(ElfSections, FlagsFromHeaders)
{
  ElfImage img;
  // Each row isolates one rule of turning header type, flags and name into section flags. Together
  // with the null header in front and the name table behind, the image has 13 headers.
  img.sections = {
      text(),
      {.name = ".data", .flags = SHF_ALLOC | SHF_WRITE, .data = "ab"},
      {.name = ".bss", .type = SHT_NOBITS, .flags = SHF_ALLOC | SHF_WRITE, .size = 16},
      {.name = ".rodata.str",
       .flags = SHF_ALLOC | SHF_MERGE | SHF_STRINGS,
       .entsize = 1,
       .data = std::string("x\0", 2)},
      {.name = ".tdata", .flags = SHF_ALLOC | SHF_WRITE | SHF_TLS, .data = "tttt"},
      {.name = ".debug_info", .data = "dd"},
      {.name = ".debug_foo", .flags = SHF_ALLOC, .data = "dd"},
      {.name = ".stabstr", .type = SHT_STRTAB, .data = std::string("\0", 1)},
      {.name = ".zun.linkonce.t.f", .flags = SHF_ALLOC | SHF_EXECINSTR, .data = "ff"},
      {.name = ".dropped", .flags = SHF_EXCLUDE, .data = "e"},
      {.name = ".init_array", .type = SHT_INIT_ARRAY, .flags = SHF_ALLOC | SHF_WRITE, .align = 16, .data = "1234"},
  };
  oxl *abfd = open(img);
  const flagword HC = OXL_SEC_HAS_CONTENTS, AL = OXL_SEC_ALLOC, LD = OXL_SEC_LOAD, RO = OXL_SEC_READONLY;
  // Without SHF_WRITE a section is read-only. NOBITS leaves .bss with neither contents nor
  // loading, and so without the data flag. Names matter too: .debug_info and .stabstr count as
  // debugging because they are not allocated, while the linkonce prefix adds the link-once flag.
  const std::vector<std::pair<const char *, flagword>> expect = {
      {".text", HC | AL | LD | RO | OXL_SEC_CODE},
      {".data", HC | AL | LD | OXL_SEC_DATA},
      {".bss", AL},
      {".rodata.str", HC | AL | LD | RO | OXL_SEC_DATA | OXL_SEC_MERGE | OXL_SEC_STRINGS},
      {".tdata", HC | AL | LD | OXL_SEC_DATA | OXL_SEC_THREAD_LOCAL},
      {".debug_info", HC | RO | OXL_SEC_DEBUGGING},
      {".debug_foo", HC | AL | LD | RO | OXL_SEC_DATA},  // loaded: not debugging
      {".stabstr", HC | RO | OXL_SEC_DEBUGGING},
      {".zun.linkonce.t.f", HC | AL | LD | RO | OXL_SEC_CODE | OXL_SEC_LINK_ONCE},
      {".dropped", HC | RO | OXL_SEC_EXCLUDE},
      {".init_array", HC | AL | LD | OXL_SEC_DATA},
  };
  // Sections are made in header order, so the list can be walked in step with the table. The count
  // also shows that neither the null header nor the section-name table became a section.
  ASSERT_EQ(abfd->section_count, expect.size());
  asection *s = abfd->sections;
  for (const auto &[name, flags] : expect) {
    SCOPED_TRACE(name);
    EXPECT_STREQ(s->name, name);
    EXPECT_EQ(s->flags, flags);
    s = s->next;
  }
  asection *str = oxl_get_section_by_name(abfd, ".rodata.str");
  EXPECT_EQ(str->entsize, 1u);
  asection *init = oxl_get_section_by_name(abfd, ".init_array");
  // An alignment of 16 is kept as its power, 4.
  EXPECT_EQ(init->alignment_power, 4u);
  // .init_array is the eleventh section given, hence ELF index 11, and the lookup by index must
  // lead back to the same section.
  EXPECT_EQ(elf_section_data_of(init)->this_idx, 11);
  EXPECT_EQ(elf_section_data_of(init)->this_hdr.sh_type, SHT_INIT_ARRAY);
  EXPECT_EQ(oxl_section_from_elf_index(abfd, 11), init);
  // The number of headers is one past the last valid index; the lookup must answer null there
  // instead of reading beyond the array.
  EXPECT_EQ(oxl_section_from_elf_index(abfd, elf_numsections(abfd)), nullptr);
  EXPECT_EQ(oxl_section_from_elf_index(abfd, 12), nullptr) << "the section-name table is no section";
}

TEST_F(ElfSections, RelocationsOfDebuggingSectionsLeftAloneAreDebugging)
{
  // Without a symbol table nothing is attached: each table is a section
  // of its own, debugging information when its target is, before or after
  // it in the file.
  ElfImage img;
  const std::string rels(8, '\0');
  // .rel.debug_line (index 1) applies to section 2, which comes after it, and .rel.debug_info
  // (index 4) to section 3, which comes before it. The flag therefore cannot depend on the target
  // having been made already.
  img.sections = {
      {.name = ".rel.debug_line", .type = SHT_REL, .info = 2, .entsize = 8, .data = rels},
      {.name = ".debug_line", .data = "ll"},
      {.name = ".debug_info", .data = "dd"},
      {.name = ".rel.debug_info", .type = SHT_REL, .info = 3, .entsize = 8, .data = rels},
      text(),
      {.name = ".rel.text", .type = SHT_REL, .info = 5, .entsize = 8, .data = rels},
  };
  oxl *abfd = open(img);
  ASSERT_EQ(abfd->section_count, 6u);
  for (const char *name : {".rel.debug_line", ".rel.debug_info", ".debug_line", ".debug_info"}) {
    SCOPED_TRACE(name);
    asection *sec = oxl_get_section_by_name(abfd, name);
    ASSERT_NE(sec, nullptr);
    EXPECT_NE(sec->flags & OXL_SEC_DEBUGGING, 0u);
  }
  // The counterexample: .rel.text applies to code, so it stays an ordinary section. As nothing was
  // attached, .text reports no relocations.
  EXPECT_EQ(oxl_get_section_by_name(abfd, ".rel.text")->flags & OXL_SEC_DEBUGGING, 0u);
  EXPECT_EQ(oxl_get_section_by_name(abfd, ".text")->reloc_count, 0u);
}

TEST_F(ElfSections, SymbolTables)
{
  // .strtab before .symtab, as some producers write them.
  ElfImage img;
  std::string strs("\0main\0", 6);
  // The ELF indices are .strtab 1, .text 2 and .symtab 3. The string table is reached before
  // anything shows whose strings it holds, so the reader has to find out that a later symbol table
  // links to it.
  img.sections = {
      {.name = ".strtab", .type = SHT_STRTAB, .data = strs},
      text(),
      {.name = ".symtab", .type = SHT_SYMTAB, .link = 1, .info = 1, .align = 4, .entsize = 16},
  };
  // The null symbol, then a global function whose name is at offset 1 (\"main\") and which lies in
  // section 2. The table's info of 1 says that just the null symbol is local.
  img.sections[2].data = symbols(img, {{0, 0, 0, 0, 0, 0}, {1, 0, 4, ELF_ST_INFO(STB_GLOBAL, STT_FUNC), 0, 2}});
  oxl *abfd = open(img);
  elf_object_data *t = elf_tdata(abfd);
  EXPECT_EQ(t->symtab_section, 3u);
  EXPECT_EQ(t->symtab_hdr.sh_link, 1u);
  EXPECT_EQ(t->strtab_hdr.sh_size, strs.size()) << "taken as the symbol string table";
  // The header array points at the per-file copies, so there is a single header for each table and
  // a change made through one route is seen through the other.
  EXPECT_EQ(elf_elfsections(abfd)[1], &t->strtab_hdr);
  EXPECT_EQ(elf_elfsections(abfd)[3], &t->symtab_hdr);
  EXPECT_NE(abfd->flags & OXL_FILE_HAS_SYMS, 0u);
  // The tables the reader consumes do not show up as sections.
  EXPECT_EQ(section_names(abfd), (std::vector<std::string>{".text"}));

  // A second table: the first one stays.
  img.sections.push_back(img.sections[2]);
  abfd = open(img);
  EXPECT_EQ(elf_tdata(abfd)->symtab_section, 3u);
  EXPECT_NE(err_.find("mem.o: warning: multiple symbol tables detected - ignoring the table in section 4"),
            std::string::npos)
      << err_;

  // A wrong entry size, and an empty table that claims locals.
  ElfImage bad = img;
  // Takes the second table off again so that the entry size is the one thing wrong. An ELF32
  // symbol has 16 bytes; 24 is the ELF64 size, and the file is refused.
  bad.sections.pop_back();
  bad.sections[2].entsize = 24;
  open(bad, false);
  ElfImage empty = img;
  empty.sections.pop_back();
  // The info field still claims one local symbol in a table of no bytes. The file is accepted and
  // the count is put to 0, so later code cannot look for a symbol that is not there.
  empty.sections[2].data.clear();
  abfd = open(empty);
  EXPECT_EQ(elf_tdata(abfd)->symtab_hdr.sh_info, 0u);
  EXPECT_EQ(elf_tdata(abfd)->symtab_hdr.sh_size, 0u);
}

TEST_F(ElfSections, RelocationTablesAttachToTheirSections)
{
  ElfImage img;
  // The ELF indices are .text 1, .rel.text 2, .symtab 3 and .strtab 4. The relocation table uses
  // symbol table 3 and applies to section 1, the two conditions for attaching it.
  img.sections = {
      text(),
      {.name = ".rel.text",
       .type = SHT_REL,
       .flags = SHF_INFO_LINK,
       .link = 3,
       .info = 1,
       .entsize = 8,
       .data = std::string(24, '\0')},
      {.name = ".symtab", .type = SHT_SYMTAB, .link = 4, .entsize = 16, .data = std::string(16, '\0')},
      {.name = ".strtab", .type = SHT_STRTAB, .data = std::string(1, '\0')},
  };
  oxl *abfd = open(img);
  asection *t = oxl_get_section_by_name(abfd, ".text");
  EXPECT_EQ(section_names(abfd), (std::vector<std::string>{".text"}));
  EXPECT_NE(t->flags & OXL_SEC_RELOC, 0u);
  // 24 bytes at 8 bytes an entry make three relocations, and the table itself no longer appears as
  // a section.
  EXPECT_EQ(t->reloc_count, 3u);
  // The place of the relocations is held in the general link block and their header in the ELF
  // one; the two have to agree.
  EXPECT_EQ(oxl_section_link(t)->rel_filepos, elf_section_link(t)->rel.hdr->sh_offset);
  EXPECT_EQ(_oxl_elf_single_rel_hdr(t), elf_section_link(t)->rel.hdr);
  EXPECT_NE(abfd->flags & OXL_FILE_HAS_RELOC, 0u);

  // No link: the only symbol table is meant.
  img.sections[1].link = 0;
  abfd = open(img);
  EXPECT_EQ(oxl_get_section_by_name(abfd, ".text")->reloc_count, 3u);

  // With two symbol tables there is no telling: the table stays a section.
  ElfImage two = img;
  // The dynamic symbol table is the second candidate for a relocation table that links to none, so
  // .rel.text is listed as a section and .text keeps a count of 0.
  two.sections.push_back({.name = ".dynsym",
                          .type = SHT_DYNSYM,
                          .flags = SHF_ALLOC,
                          .link = 4,
                          .entsize = 16,
                          .data = std::string(16, '\0')});
  abfd = open(two);
  EXPECT_EQ(section_names(abfd), (std::vector<std::string>{".text", ".rel.text", ".dynsym"}));
  EXPECT_EQ(oxl_get_section_by_name(abfd, ".text")->reloc_count, 0u);

  // A REL and a RELA table for one section: both are its, the last one's
  // place its relocations'.
  ElfImage both = img;
  // The base image has had its link cleared by now, so it is set again; the duplicate case below
  // needs the same.
  both.sections[1].link = 3;
  both.sections.push_back({.name = ".rela.text",
                           .type = SHT_RELA,
                           .flags = SHF_INFO_LINK,
                           .link = 3,
                           .info = 1,
                           .entsize = 12,
                           .data = std::string(24, '\0')});
  abfd = open(both);
  t = oxl_get_section_by_name(abfd, ".text");
  // Three REL entries plus 24 / 12 = 2 RELA entries. The count is a sum, while the file position
  // and use_rela_p follow the RELA table, which is read last.
  EXPECT_EQ(t->reloc_count, 5u);
  EXPECT_EQ(elf_section_link(t)->rel.hdr, elf_elfsections(abfd)[2]);
  EXPECT_EQ(elf_section_link(t)->rela.hdr, elf_elfsections(abfd)[5]);
  EXPECT_EQ(oxl_section_link(t)->rel_filepos, elf_elfsections(abfd)[5]->sh_offset);
  EXPECT_EQ(t->use_rela_p, 1u);

  // Two tables of one kind for one section.
  ElfImage dup = img;
  dup.sections[1].link = 3;
  // The ELF data has one REL slot and one RELA slot for each section, so a second REL table has
  // nowhere to go and the file is refused.
  dup.sections.push_back(dup.sections[1]);
  dup.sections.back().name = ".rel.text2";
  open(dup, false);

  // A wrong entry size.
  ElfImage bad = img;
  // 12 is the entry size of RELA, not of REL. Since counts come from dividing the table size by
  // the entry size, the mismatch has to stop the reading.
  bad.sections[1].entsize = 12;
  open(bad, false);
}

TEST_F(ElfSections, SectionGroups)
{
  // A COMDAT group "sig" of .text.f and .data.f, then a second group
  // whose member index is the section count.
  ElfImage img;
  std::string strs("\0sig\0", 5);
  // The ELF indices are .group 1, .text.f 2, .data.f 3, .group 4, .text.g 5, .symtab 6 and .strtab
  // 7; the section-name table is 8, which makes nine headers.
  img.sections = {
      {.name = ".group", .type = SHT_GROUP, .link = 6, .info = 1, .align = 4, .entsize = 4},
      {.name = ".text.f", .flags = SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP, .data = "ffff"},
      {.name = ".data.f", .flags = SHF_ALLOC | SHF_WRITE | SHF_GROUP, .data = "dddd"},
      {.name = ".group", .type = SHT_GROUP, .link = 6, .info = 1, .align = 4, .entsize = 4},
      {.name = ".text.g", .flags = SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP, .data = "gggg"},
      {.name = ".symtab", .type = SHT_SYMTAB, .link = 7, .info = 2, .entsize = 16},
      {.name = ".strtab", .type = SHT_STRTAB, .data = strs},
  };
  // A group's contents are 32-bit words: first the flags, then the section indices of its members.
  // So this one is COMDAT with members 2 and 3.
  img.sections[0].data = img.u32(GRP_COMDAT) + img.u32(2) + img.u32(3);
  // Index 9 is one past the last header. The bad entry is reported and skipped, while member 5 and
  // the file as a whole are still accepted.
  img.sections[3].data = img.u32(0) + img.u32(5) + img.u32(9);  // 9 is the section count
  // Both groups give symbol 1 as their signature, so they share the name \"sig\" although they are
  // separate groups.
  img.sections[5].data = symbols(img, {{0, 0, 0, 0, 0, 0}, {1, 0, 0, ELF_ST_INFO(STB_LOCAL, STT_NOTYPE), 0, 2}});
  oxl *abfd = open(img);
  EXPECT_NE(err_.find("mem.o: invalid entry in SHT_GROUP section [4]"), std::string::npos) << err_;

  // Fetched by ELF index, because both group sections are called .group and a lookup by name could
  // not tell them apart.
  asection *g1 = elf_elfsections(abfd)[1]->oxl_section;
  asection *tf = oxl_get_section_by_name(abfd, ".text.f");
  asection *df = oxl_get_section_by_name(abfd, ".data.f");
  asection *tg = oxl_get_section_by_name(abfd, ".text.g");
  EXPECT_NE(g1->flags & OXL_SEC_GROUP, 0u);
  EXPECT_NE(g1->flags & OXL_SEC_LINK_ONCE, 0u) << "COMDAT";
  EXPECT_EQ(elf_section_data_of(elf_elfsections(abfd)[4]->oxl_section)->this_hdr.sh_type, SHT_GROUP);
  EXPECT_STREQ(elf_group_name(tf), "sig");
  EXPECT_STREQ(elf_group_name(df), "sig");
  EXPECT_STREQ(elf_group_name(tg), "sig");
  // .text.f and .data.f form one ring.
  EXPECT_EQ(elf_next_in_group(tf), df);
  EXPECT_EQ(elf_next_in_group(df), tf);
  // A group left with one member is a ring of one: the section points at itself, not at null, so
  // walking a ring has to stop on coming back to its start.
  EXPECT_EQ(elf_next_in_group(tg), tg);
  EXPECT_EQ(elf_section_link(tf)->sec_group, g1);
  EXPECT_TRUE(oxl_elf_is_group_section(abfd, tf));
  EXPECT_EQ(elf_tdata(abfd)->num_group, 2);

  // The library's printer names a member's group.
  std::string printed = capture_stderr([&] { _oxl_error_handler("%pA and %pA", tf, g1); });
  // A section in a group is printed with the signature in brackets, which tells apart equally
  // named sections of different groups. The group section itself gets no brackets.
  EXPECT_EQ(printed, "OXL: .text.f[sig] and .group\n");
}

TEST_F(ElfSections, BrokenGroups)
{
  ElfImage img;
  // A correct image to start from; each case below copies it and breaks one rule. The ELF indices
  // are .group 1, .text.f 2, .symtab 3 and .strtab 4.
  img.sections = {
      {.name = ".group", .type = SHT_GROUP, .link = 3, .info = 1, .align = 4, .entsize = 4},
      {.name = ".text.f", .flags = SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP, .data = "ffff"},
      {.name = ".symtab", .type = SHT_SYMTAB, .link = 4, .info = 2, .entsize = 16},
      {.name = ".strtab", .type = SHT_STRTAB, .data = std::string("\0sig\0", 5)},
  };
  img.sections[0].data = img.u32(0) + img.u32(2);
  img.sections[2].data = symbols(img, {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 2}});

  // The signature symbol past the symbol table.
  ElfImage nosig = img;
  // The symbol table has two entries, so symbol 7 does not exist and the group can have no name.
  nosig.sections[0].info = 7;
  open(nosig, false);

  // A member no group names.
  ElfImage stray = img;
  // The new section carries SHF_GROUP, but the group lists just section 2. A flagged member
  // without a group fails the file.
  stray.sections.push_back({.name = ".text.h", .flags = SHF_ALLOC | SHF_GROUP, .data = "h"});
  open(stray, false);
  EXPECT_NE(err_.find("mem.o: no group info for section '.text.h'"), std::string::npos) << err_;

  // A group whose contents lie past the file.
  ElfImage past = img;
  // The size 8 in the message is the flags word and one member. Once the only group is turned
  // down, none is left, which brings the second message.
  past.sections[0].offset = 0x10000;
  open(past, false);
  EXPECT_NE(err_.find("mem.o: invalid size field in group section header: 0x8"), std::string::npos) << err_;
  EXPECT_NE(err_.find("mem.o: no valid group sections found"), std::string::npos) << err_;

  // A group without members of its own.
  ElfImage lonely = img;
  // .text.f loses its group flag and the list now names index 9, beyond the six headers. With no
  // usable member left the group is an error, unlike the single bad entry in the test above.
  lonely.sections[1].flags &= ~SHF_GROUP;
  lonely.sections[0].data = img.u32(0) + img.u32(9);
  open(lonely, false);
  EXPECT_NE(err_.find("mem.o: SHT_GROUP section [index 1] has no SHF_GROUP sections"), std::string::npos) << err_;
}

TEST_F(ElfSections, LinkOrderLinks)
{
  ElfImage img;
  img.sections = {
      text(),
      {.name = ".ARM.exidx", .type = 0x70000001, .flags = SHF_ALLOC | SHF_LINK_ORDER, .link = 1, .data = "xxxxxxxx"},
  };
  oxl *abfd = open(img);
  asection *exidx = oxl_get_section_by_name(abfd, ".ARM.exidx");
  // sh_link holds an ELF index, here 1; the reader turns it into a pointer to the section made
  // from that header.
  EXPECT_EQ(elf_section_link(exidx)->linked_to, oxl_get_section_by_name(abfd, ".text"));

  // A link of 0 means that none was set. That earns a warning and the file is still accepted,
  // whereas an index that leads to no section, as in the next case, fails it.
  img.sections[1].link = 0;
  open(img);
  EXPECT_EQ(err_, "OXL: mem.o: warning: sh_link not set for section `.ARM.exidx'\n");

  img.sections[1].link = 3;  // the section-name table: no section of its own
  open(img, false);
  EXPECT_NE(err_.find("mem.o: sh_link [3] in section `.ARM.exidx' is incorrect"), std::string::npos) << err_;

  // A link-order section whose making stops at its missing group stays in
  // the list, made again as a plain section of its type range, and is
  // still warned about.
  ElfImage stray;
  // The type lies in the range kept for applications, and no group names the section though it has
  // the group flag.
  stray.sections = {text(), {.name = ".x", .type = 0x80000001, .flags = SHF_LINK_ORDER | SHF_GROUP, .data = "x"}};
  abfd = open(stray);
  EXPECT_NE(err_.find("mem.o: no group info for section '.x'"), std::string::npos) << err_;
  EXPECT_NE(err_.find("mem.o: warning: sh_link not set for section `.x'"), std::string::npos) << err_;
  EXPECT_EQ(section_names(abfd), (std::vector<std::string>{".text", ".x"}));
}

// An unwind table of a compiled function, as a compiler lays it out: its
// code, the table linked to the code, the table's relocations.  Reading
// makes no link block for any of them; the table's linked section and
// relocation header are there when its block is made, whichever block is
// asked for first.
TEST_F(ElfSections, LinkStateOfAReadSectionIsMadeWhenAskedFor)
{
  ElfImage img;
  // The ELF indices are .text 1, .ARM.exidx 2, its relocations 3, .symtab 4 and .strtab 5.
  img.sections = {
      text(),
      {.name = ".ARM.exidx", .type = 0x70000001, .flags = SHF_ALLOC | SHF_LINK_ORDER, .link = 1, .data = "xxxxxxxx"},
      {.name = ".rel.ARM.exidx",
       .type = SHT_REL,
       .flags = SHF_INFO_LINK,
       .link = 4,
       .info = 2,
       .entsize = 8,
       .data = std::string(16, '\0')},
      {.name = ".symtab", .type = SHT_SYMTAB, .link = 5, .entsize = 16, .data = std::string(16, '\0')},
      {.name = ".strtab", .type = SHT_STRTAB, .data = std::string(1, '\0')},
  };
  // Making the block is a one-time event for a section, so each of the three ways of asking for it
  // needs a freshly opened file.
  for (int first = 0; first < 3; first++) {
    oxl *abfd = open(img);
    asection *code = oxl_get_section_by_name(abfd, ".text");
    asection *exidx = oxl_get_section_by_name(abfd, ".ARM.exidx");
    // Checked before any of the link accessors is called, since those would make the block being
    // tested for.
    for (asection *s = abfd->sections; s != nullptr; s = s->next)
      EXPECT_EQ(s->link, nullptr) << s->name;
    const elf_internal_shdr *rel = elf_elfsections(abfd)[3];
    // The relocation count (16 / 8 = 2) and the flag are kept in the section itself, so they can
    // be read without a link block.
    EXPECT_EQ(exidx->reloc_count, 2u);
    EXPECT_NE(exidx->flags & OXL_SEC_RELOC, 0u);
    // The general block, the ELF block and the output section are each asked for first in one
    // pass. Whichever it is, the checks after it must find the linked section, the relocation
    // header and the file position filled in.
    if (first == 0)
      EXPECT_EQ(oxl_section_link_peek(exidx)->rel_filepos, rel->sh_offset);
    else if (first == 1)
      EXPECT_EQ(elf_section_link_peek(exidx)->linked_to, code);
    else
      EXPECT_EQ(oxl_output_section(exidx), nullptr);
    EXPECT_EQ(elf_section_link_peek(exidx)->linked_to, code);
    EXPECT_EQ(elf_section_link_peek(exidx)->rel.hdr, rel);
    EXPECT_EQ(oxl_section_link(exidx)->rel_filepos, rel->sh_offset);
    // Making the table's block does not make one for the code it links to.
    EXPECT_EQ(code->link, nullptr);
  }
}

TEST_F(ElfSections, DynamicSectionFindsItsStrings)
{
  ElfImage img;
  img.type = ET_DYN;
  // .dynamic links to section 1, the symbol table, where its string table (section 2) is expected.
  // The reader is to follow the symbol table's own link and correct the field.
  img.sections = {
      {.name = ".dynsym",
       .type = SHT_DYNSYM,
       .flags = SHF_ALLOC,
       .link = 2,
       .entsize = 16,
       .data = std::string(16, '\0')},
      {.name = ".dynstr", .type = SHT_STRTAB, .flags = SHF_ALLOC, .data = std::string("\0libx.so\0", 9)},
      {.name = ".dynamic",
       .type = SHT_DYNAMIC,
       .flags = SHF_ALLOC | SHF_WRITE,
       .link = 1,
       .entsize = 8,
       .data = std::string(16, '\0')},
  };
  oxl *abfd = open(img);
  EXPECT_EQ(section_names(abfd), (std::vector<std::string>{".dynsym", ".dynstr", ".dynamic"}));
  asection *dyn = oxl_get_section_by_name(abfd, ".dynamic");
  EXPECT_EQ(elf_section_data_of(dyn)->this_hdr.sh_link, 2u) << "the dynamic symbols' string table";
  // The header of .dynstr is held with the dynamic headers; its 9 bytes are the NUL, \"libx.so\"
  // and the closing NUL.
  EXPECT_EQ(elf_tdata(abfd)->dyn_hdrs->dynstrtab_hdr.sh_size, 9u);
  EXPECT_EQ(elf_tdata(abfd)->dynsymtab_section, 1u);
}

TEST_F(ElfSections, UnknownTypesByRange)
{
  FakeElfTarget fake(EM_386);
  // The back end declines each section it is offered, so what happens to a type is settled by the
  // general code and its range alone.
  fake.bed.section_from_shdr = [](oxl *, elf_internal_shdr *, const char *, int) { return false; };
  // Replaces the fixture's target list for this test. Both the guard and the fake target end with
  // the test body, before the fixture's destructor, so the handles have to be closed at the end of
  // the body.
  TargetListGuard guard({&fake.le}, &fake.le);
  struct Case {
    uint32_t type, flags;
    bool made;
  };
  // Types from 0x60000000 belong to the system and pass unless SHF_OS_NONCONFORMING asks for
  // special handling; those from 0x80000000 belong to applications and pass unless allocated.
  // Types from 0x70000000 belong to the processor and need the back end, and 0x30 lies in none of
  // these ranges.
  const std::vector<Case> cases = {
      {0x60000010, 0, true},  {0x60000010, SHF_OS_NONCONFORMING, false},
      {0x80000010, 0, true},  {0x80000010, SHF_ALLOC, false},
      {0x70000010, 0, false}, {0x30, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    ElfImage img;
    img.machine = EM_386;
    img.sections = {{.name = ".odd", .type = c.type, .flags = c.flags, .data = "o"}};
    open(img, c.made);
    if (!c.made) {
      char want[64];
      snprintf(want, sizeof want, "mem.o: unknown type [%#x] section `.odd'", c.type);
      EXPECT_NE(err_.find(want), std::string::npos) << err_;
    }
  }
  close_all();
}

TEST_F(ElfSections, LoadAddressesFromProgramHeaders)
{
  ElfImage img;
  img.type = ET_EXEC;
  // .data and .bss adjoin: 0x9000 + 0x10 = 0x9010. .tbss has the same address as .bss, so the
  // address alone cannot decide which segment holds it.
  img.sections = {
      {.name = ".text", .flags = SHF_ALLOC | SHF_EXECINSTR, .addr = 0x8000, .size = 0x80, .offset = 0x400},
      {.name = ".data", .flags = SHF_ALLOC | SHF_WRITE, .addr = 0x9000, .size = 0x10, .offset = 0x500},
      {.name = ".bss",
       .type = SHT_NOBITS,
       .flags = SHF_ALLOC | SHF_WRITE,
       .addr = 0x9010,
       .size = 0x20,
       .offset = 0x510},
      {.name = ".tbss",
       .type = SHT_NOBITS,
       .flags = SHF_ALLOC | SHF_WRITE | SHF_TLS,
       .addr = 0x9010,
       .size = 0x8,
       .offset = 0x510},
  };
  // Code loaded where it runs; data stored in ROM at 0x20000.
  img.segments = {
      {.type = PT_LOAD,
       .offset = 0x400,
       .vaddr = 0x8000,
       .paddr = 0x8000,
       .filesz = 0x80,
       .memsz = 0x80,
       .flags = PF_R | PF_X},
      {.type = PT_LOAD,
       .offset = 0x500,
       .vaddr = 0x9000,
       .paddr = 0x20000,
       .filesz = 0x10,
       .memsz = 0x30,
       .flags = PF_R | PF_W},
      {.type = PT_TLS, .offset = 0x510, .vaddr = 0x9010, .paddr = 0x20010, .filesz = 0, .memsz = 0x8, .flags = PF_R},
  };
  // The contents sit at the given offsets, in padding after the tables.
  bytes_ = img.build();
  // If the image reached 0x400, the sections' contents would overlap its tables. Growing it to
  // 0x600 adds zero bytes that cover .text at 0x400 and .data at 0x500.
  ASSERT_LT(bytes_.size(), 0x400u);
  bytes_.resize(0x600);
  // Opened by hand and not through open(), which would build the image anew without the padding.
  // The handle is registered before the assertion so that it is closed even if that fails.
  oxl *abfd = open_bytes(bytes_);
  handles_.push_back(abfd);
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  auto lma = [&](const char *name) { return oxl_get_section_by_name(abfd, name)->lma; };
  EXPECT_EQ(lma(".text"), 0x8000u);
  EXPECT_EQ(lma(".data"), 0x20000u);
  // The data segment stores 0x10 bytes and takes 0x30 in memory, so .bss belongs to it: 0x20000 +
  // 0x9010 - 0x9000 = 0x20010.
  EXPECT_EQ(lma(".bss"), 0x20010u) << "paddr + addr - vaddr for what is not loaded";
  EXPECT_EQ(lma(".tbss"), 0x20010u) << "only the TLS segment holds a TLS section";
}

TEST(ElfSectionsFromSegments, SplitAndPlainSegments)
{
  TargetListGuard guard({&elf32_le_vec}, &elf32_le_vec);
  ElfImage img;
  img.sections = {text()};
  oxl *abfd = open_bytes(img.build());
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  // Of the 0x300 bytes in memory the file holds 0x100, so the segment has to become two sections:
  // one with contents and one for the rest.
  elf_internal_phdr load{.p_type = PT_LOAD,
                         .p_flags = PF_R | PF_X,
                         .p_offset = 0,
                         .p_vaddr = 0x1100,
                         .p_paddr = 0x2100,
                         .p_filesz = 0x100,
                         .p_memsz = 0x300,
                         .p_align = 0x1000};
  // File and memory size are equal, so one section without a letter is enough. The type is a
  // processor one, which gives the name its prefix.
  elf_internal_phdr odd{.p_type = 0x70000001,
                        .p_flags = PF_R,
                        .p_offset = 0,
                        .p_vaddr = 0x400,
                        .p_paddr = 0x400,
                        .p_filesz = 0x10,
                        .p_memsz = 0x10,
                        .p_align = 4};
  elf_internal_phdr empty{.p_type = PT_NULL};
  ASSERT_TRUE(oxl_section_from_phdr(abfd, &load, 3));
  ASSERT_TRUE(oxl_section_from_phdr(abfd, &odd, 4));
  // A segment of no size makes no section, yet the call succeeds.
  ASSERT_TRUE(oxl_section_from_phdr(abfd, &empty, 5));
  // Names are built from the type, the index and a letter, so the same index again collides with
  // load3a.
  EXPECT_FALSE(oxl_section_from_phdr(abfd, &load, 3)) << "the names are taken";

  asection *a = oxl_get_section_by_name(abfd, "load3a");
  asection *b = oxl_get_section_by_name(abfd, "load3b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->size, 0x100u);
  EXPECT_EQ(a->lma, 0x2100u);
  // PT_LOAD gives the allocated and loaded flags, PF_X the code flag, and the missing PF_W makes
  // it read-only. The alignment 0x1000 is 2**12.
  EXPECT_EQ(a->flags, OXL_SEC_HAS_CONTENTS | OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_CODE | OXL_SEC_READONLY);
  EXPECT_EQ(a->alignment_power, 12u);
  // The second part starts where the file part ends: address 0x1100 + 0x100, size 0x300 - 0x100,
  // file position 0 + 0x100. It has no contents and is not loaded.
  EXPECT_EQ(b->vma, 0x1200u);
  EXPECT_EQ(b->size, 0x200u);
  EXPECT_EQ(b->filepos, 0x100);
  EXPECT_EQ(b->flags, OXL_SEC_ALLOC | OXL_SEC_CODE | OXL_SEC_READONLY);
  // 0x1200 is 0x1000 + 0x200, so the address is aligned to 2**9 at best; the segment's own 2**12
  // would be wrong for it.
  EXPECT_EQ(b->alignment_power, 9u) << "the lowest set bit of 0x1200";
  asection *proc = oxl_get_section_by_name(abfd, "proc4");
  ASSERT_NE(proc, nullptr);
  // Not a PT_LOAD segment, so the section has contents but is neither allocated nor loaded.
  EXPECT_EQ(proc->flags, OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY);
  EXPECT_EQ(oxl_get_section_by_name(abfd, "null5"), nullptr);
  oxl_close(abfd);
}

TEST(ElfSpecialSections, NamesAndRules)
{
  struct Case {
    const char *name;
    bool rela;
    uint32_t type;  // 0: no row
    uint64_t flags;
  };
  // Pairs that show the matching rules. .text takes a dotted ending but not .textual; .comment has
  // to match in full; .rel accepts any ending, yet not for a section that uses RELA; .stab needs
  // str at the end. .note.ZUN-stack must win over the wider .note row. The last names are too
  // short or lack the dot, and must be turned down without reading past their end.
  const std::vector<Case> cases = {
      {".text", false, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR},
      {".text.hot", false, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR},
      {".textual", false, 0, 0},
      {".rel.text", false, SHT_REL, 0},
      {".relx", false, SHT_REL, 0},
      {".relx", true, 0, 0},
      {".rela.dyn", true, SHT_RELA, 0},
      {".stab.indexstr", false, SHT_STRTAB, 0},
      {".stabstr", false, SHT_STRTAB, 0},
      {".note.ZUN-stack", false, SHT_PROGBITS, 0},
      {".note.anything", false, SHT_NOTE, 0},
      {".tbss.x", false, SHT_NOBITS, SHF_WRITE | SHF_ALLOC | SHF_TLS},
      {".init_array.00100", false, SHT_INIT_ARRAY, SHF_WRITE | SHF_ALLOC},
      {".data1", false, SHT_PROGBITS, SHF_WRITE | SHF_ALLOC},
      {".zun.lto_main", false, SHT_PROGBITS, SHF_EXCLUDE},
      {".zun.version_d", false, SHT_ZUN_verdef, 0},
      {".comment", false, SHT_PROGBITS, 0},
      {".comments", false, 0, 0},
      {"text", false, 0, 0},
      {".a", false, 0, 0},
      {".", false, 0, 0},
  };
  // The lookup is run on a bare handle that has just a target; no file is opened.
  oxl *abfd = _oxl_new_oxl();
  abfd->target = &elf32_le_vec;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A zeroed section with the two fields the cases vary, the name and whether it uses RELA.
    asection sec{};
    sec.name = c.name;
    sec.use_rela_p = c.rela;
    const elf_special_section *row = _oxl_elf_get_sec_type_attr(abfd, &sec);
    if (c.type == 0) {
      EXPECT_EQ(row, nullptr);
      continue;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->type, c.type);
    EXPECT_EQ(row->attr, c.flags);
  }
  _oxl_delete_oxl(abfd);
}

TEST(ElfNewSections, OutputSectionsArePresetByName)
{
  ScratchDir dir;
  oxl *abfd = oxl_openw(dir.file("out.o").c_str(), "elf32-little");
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(oxl_set_format(abfd, OXL_FORMAT_OBJECT));
  ASSERT_NE(elf_tdata(abfd)->o, nullptr) << "a handle for writing has output data";
  // The size starts out as the largest unsigned value, which keeps it apart from a size of zero.
  EXPECT_EQ(elf_tdata(abfd)->o->program_header_size, static_cast<oxl_size_type>(-1));
  EXPECT_EQ(elf_object_id(abfd), static_cast<unsigned int>(GENERIC_ELF32_DATA));

  // For a handle opened for writing there is no header to read, so type and flags are taken from
  // the special-section table by name.
  asection *init = oxl_make_section(abfd, ".init_array");
  EXPECT_EQ(elf_section_data_of(init)->this_hdr.sh_type, SHT_INIT_ARRAY);
  EXPECT_EQ(elf_section_data_of(init)->this_hdr.sh_flags, SHF_WRITE | SHF_ALLOC);
  EXPECT_TRUE(init->use_rela_p) << "the generic back end uses RELA";
  asection *flagged = oxl_make_section_with_flags(abfd, ".data", OXL_SEC_ALLOC);
  EXPECT_EQ(elf_section_data_of(flagged)->this_hdr.sh_type, 0u) << "flags given: no preset";
  // The counterpart: no flags are given here either, but no row matches the name, so the type
  // stays 0.
  asection *plain = oxl_make_section(abfd, ".mine");
  EXPECT_EQ(elf_section_data_of(plain)->this_hdr.sh_type, 0u);
  oxl_close_all_done(abfd);  // nothing is written

  // A read handle's sections take everything from their headers, except
  // what the linker makes.
  TargetListGuard guard({&elf32_le_vec}, &elf32_le_vec);
  ElfImage img;
  img.sections = {text()};
  oxl *in = open_bytes(img.build());
  ASSERT_TRUE(oxl_check_format(in, OXL_FORMAT_OBJECT));
  // The flag marks a section that comes from no header, so even in a file opened for reading its
  // type has to be found by name.
  asection *made = oxl_make_section_with_flags(in, ".init_array", OXL_SEC_LINKER_CREATED);
  EXPECT_EQ(elf_section_data_of(made)->this_hdr.sh_type, SHT_INIT_ARRAY);
  oxl_close(in);
}

// A section read from a file gets its own symbol when first asked for;
// one the linker makes, or one of a handle for writing, at once.
TEST(ElfNewSections, SymbolsOfReadSectionsAreMadeWhenAskedFor)
{
  TargetListGuard guard({&elf32_le_vec}, &elf32_le_vec);
  ElfImage img;
  img.sections = {text(), {.name = ".data", .flags = SHF_ALLOC | SHF_WRITE, .data = "ab"}};
  oxl *in = open_bytes(img.build());
  ASSERT_TRUE(oxl_check_format(in, OXL_FORMAT_OBJECT));
  for (const char *name : {".text", ".data"}) {
    asection *sec = oxl_get_section_by_name(in, name);
    ASSERT_NE(sec, nullptr);
    // The first call makes the symbol. It must name its section and owner and have value 0, the
    // start of the section.
    asymbol *sym = oxl_section_symbol(sec);
    ASSERT_NE(sym, nullptr) << name;
    EXPECT_STREQ(sym->name, name);
    EXPECT_EQ(sym->flags, OXL_SYM_SECTION_SYM);
    EXPECT_EQ(sym->section, sec);
    EXPECT_EQ(sym->owner, in);
    EXPECT_EQ(sym->value, 0u);
    // The returned address is the symbol slot inside the section's link block, not a copy, so what
    // is stored through it is seen by later lookups.
    EXPECT_EQ(oxl_section_symbol_ptr(sec), &oxl_section_link(sec)->symbol);
    EXPECT_EQ(oxl_section_symbol(sec), sym) << "made once";
  }
  asection *made = oxl_make_section_with_flags(in, ".got", OXL_SEC_LINKER_CREATED);
  ASSERT_NE(made, nullptr);
  // The peek does not make a symbol, so finding one shows that it was made together with the
  // section.
  EXPECT_NE(oxl_section_symbol_peek(made), nullptr);
  // The absolute section is shared by the library and belongs to no file; asking for its symbol
  // must give the one it already has.
  EXPECT_EQ(oxl_section_symbol(oxl_abs_section_ptr), oxl_section_symbol_peek(oxl_abs_section_ptr));
  oxl_close(in);
}

TEST(ElfCompressedSections, PreparedOnlyWhenAsked)
{
  for (bool decompress : {false, true}) {
    SCOPED_TRACE(decompress);
    oxl *abfd = oxl_openr(fixture("arm/dwarf-gz.elf").c_str(), "elf32-little");
    ASSERT_NE(abfd, nullptr);
    // Set between opening and recognition, because compressed sections are examined while the
    // sections are being made.
    if (decompress)
      abfd->flags |= OXL_FILE_DECOMPRESS;
    ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
    asection *info = oxl_get_section_by_name(abfd, ".debug_info");
    ASSERT_NE(info, nullptr);
    // The size in the section header remains the stored, compressed one in both passes, so it can
    // serve as the reference for the checks below.
    const oxl_size_type stored = elf_section_data_of(info)->this_hdr.sh_size;
    // Makes sure that the fixture really has a compressed section; otherwise the pass without the
    // flag would prove nothing.
    ASSERT_NE(elf_section_data_of(info)->this_hdr.sh_flags & SHF_COMPRESSED, 0u);
    if (decompress) {
      // Just the size has been worked out at this point: the section now reports its uncompressed
      // length, and the stored length moves to the link block, where it is needed for reading the
      // data.
      EXPECT_EQ(info->compress_status, SECTION_DECOMPRESS_SIZED);
      EXPECT_EQ(oxl_section_link(info)->compressed_size, stored);
      EXPECT_GT(info->size, stored);
      EXPECT_NE(info->flags & OXL_SEC_ELF_RENAME, 0u);
    } else {
      // Without the flag the section is treated as plain bytes, compression header included, and
      // its size is what the file stores.
      EXPECT_EQ(info->compress_status, SECTION_NOT_COMPRESSED);
      EXPECT_EQ(info->size, stored);
    }
    oxl_close(abfd);
  }
}
