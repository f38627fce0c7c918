// Copies through the writer: executables, shared objects and objects that
// clang and ld.lld made, copied in memory with their private ELF data and
// program headers, read back the same; moved sections rebuild the
// segments; section groups follow their members.

#include "elf_write_util.h"

#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace oxl_test;

std::string fixture(const std::string &name)
{
  return std::string(KORVEL_FIXTURES) + "/arm/" + name;
}

// What must come through a copy unchanged: the sections (kinds, flags,
// addresses, sizes, links by name, contents), the segments (all but where
// their bytes lie in the file) and the symbols.  The writer's own tables
// are left out, and so are the section symbols it gives every section;
// it writes 4 as the entry size of a ".zun.hash" table and of the arrays
// of constructor pointers of this class,
// follows no links of empty sections and marks every relocation section
// as naming its target.
std::string summary(oxl *abfd)
{
  std::ostringstream s;
  const elf_internal_ehdr *eh = elf_elfheader(abfd);
  s << "type " << eh->e_type << " machine " << eh->e_machine << " flags " << eh->e_flags << " entry " << eh->e_entry
    << " osabi " << int(eh->e_ident[EI_OSABI]) << "\n";
  auto name_of = [&](unsigned int i) -> std::string {
    if (i == 0 || i >= elf_numsections(abfd))
      return std::to_string(i);
    const char *n = oxl_elf_string_from_elf_section(abfd, eh->e_shstrndx, elf_elfsections(abfd)[i]->sh_name);
    return n != nullptr ? n : "?";
  };
  for (unsigned int i = 1; i < elf_numsections(abfd); i++) {
    const elf_internal_shdr *h = elf_elfsections(abfd)[i];
    if (h->sh_type == SHT_SYMTAB || (h->sh_type == SHT_STRTAB && h->oxl_section == nullptr) || h->sh_type == SHT_GROUP)
      continue;
    // (Relocation sections are all marked as naming their target.)
    const bool reloc = h->sh_type == SHT_REL || h->sh_type == SHT_RELA;
    s << name_of(i) << " type " << h->sh_type << " flags " << (h->sh_flags & ~(reloc ? SHF_INFO_LINK : 0)) << " addr "
      << h->sh_addr << " size " << h->sh_size << " link " << (h->sh_size != 0 ? name_of(h->sh_link) : "-") << " info "
      << ((h->sh_flags & SHF_INFO_LINK) != 0 || reloc ? name_of(h->sh_info) : std::to_string(h->sh_info)) << " align "
      << h->sh_addralign << " entsize "
      << (h->sh_type == SHT_ZUN_HASH || h->sh_type == SHT_INIT_ARRAY || h->sh_type == SHT_FINI_ARRAY ? 4
                                                                                                     : h->sh_entsize);
    if (h->sh_type != SHT_NOBITS && h->oxl_section != nullptr && h->sh_size != 0) {
      std::string bytes(h->sh_size, '\0');
      EXPECT_TRUE(oxl_get_section_contents(abfd, h->oxl_section, bytes.data(), 0, h->sh_size));
      s << " crc " << oxl_calc_zun_debuglink_crc32(0, reinterpret_cast<const oxl_byte *>(bytes.data()), bytes.size());
    }
    s << "\n";
  }
  const elf_internal_phdr *ph = elf_tdata(abfd)->phdr;
  for (unsigned int i = 0; i < eh->e_phnum; i++)
    s << "segment " << ph[i].p_type << " vaddr " << ph[i].p_vaddr << " paddr " << ph[i].p_paddr << " filesz "
      << ph[i].p_filesz << " memsz " << ph[i].p_memsz << " flags " << ph[i].p_flags << " align " << ph[i].p_align
      << " offset%align " << (ph[i].p_align > 1 ? ph[i].p_offset % ph[i].p_align : 0) << "\n";
  long bound = abfd->target->get_symtab_upper_bound(abfd);
  std::vector<asymbol *> syms(bound > 0 ? static_cast<size_t>(bound) / sizeof(asymbol *) + 1 : 1);
  long n = bound > 0 ? abfd->target->canonicalize_symtab(abfd, syms.data()) : 0;
  for (long i = 0; i < n; i++) {
    const elf_internal_sym &e = reinterpret_cast<elf_symbol *>(syms[i])->internal_elf_sym;
    if (ELF_ST_TYPE(e.st_info) == STT_SECTION)
      continue;
    s << "symbol " << syms[i]->name << " " << syms[i]->section->name << " " << syms[i]->value << " info "
      << int(e.st_info) << " other " << int(e.st_other) << " size " << e.st_size << "\n";
  }
  for (asection *sec = abfd->sections; sec != nullptr; sec = sec->next) {
    long rb = oxl_get_reloc_upper_bound(abfd, sec);
    if (rb <= 0)
      continue;
    std::vector<reloc_entry *> rel(static_cast<size_t>(rb) / sizeof(reloc_entry *) + 1);
    long rn = oxl_canonicalize_reloc(abfd, sec, rel.data(), syms.data());
    for (long i = 0; i < rn; i++)
      s << "reloc " << sec->name << "+" << rel[i]->address << " " << rel[i]->howto->name << " "
        << (*rel[i]->sym_ptr_ptr)->name << " " << rel[i]->addend << "\n";
  }
  return s.str();
}

TEST(ElfCopy, LinkedFilesReadBackTheSame)
{
  for (const char *name : {"hello-le.elf", "hello-be.elf", "syms-app.elf", "syms-lib.so", "dwarf-v4.elf",
                           "whereat-cxx.elf", "hello-le.o", "sizes-be.o", "syms-kinds.o", "dwarf-v4.o"}) {
    SCOPED_TRACE(name);
    oxl *in = oxl_openr(fixture(name).c_str(), nullptr);
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(oxl_check_format(in, OXL_FORMAT_OBJECT));
    ElfCopy copy(in);
    ASSERT_NE(copy.out, nullptr);
    const std::string original = summary(in);
    EXPECT_EQ(summary(copy.out), original);
    // The objects' relocations are among what came through.
    const bool relocatable = (in->flags & (OXL_FILE_EXEC | OXL_FILE_DYNAMIC)) == 0;
    EXPECT_EQ(original.find("\nreloc ") != std::string::npos, relocatable);
    oxl_close(in);
  }
}

void remove_section(oxl *o, asection *s)
{
  if (s->prev != nullptr)
    s->prev->next = s->next;
  else
    o->sections = s->next;
  if (s->next != nullptr)
    s->next->prev = s->prev;
  else
    o->section_last = s->prev;
  o->section_count--;
}

// Each grouped section by its group's signature.
std::map<std::string, std::string> groups_of(oxl *abfd)
{
  std::map<std::string, std::string> g;
  for (asection *s = abfd->sections; s != nullptr; s = s->next)
    if ((s->flags & OXL_SEC_GROUP) == 0 && elf_group_name(s) != nullptr)
      g[s->name] = elf_group_name(s);
  return g;
}

// The indices of the sections of a little-endian ELF32 file whose
// SHF_GROUP flag disagrees with the groups: listed without the flag, or
// flagged and listed by none (our reader would mend the one and refuse the
// other, so the bytes are looked at).
std::vector<uint32_t> misflagged_members(const std::string &file)
{
  auto word = [&](size_t at) { return static_cast<uint32_t>(oxl_getl32(file.data() + at)); };
  const uint32_t shoff = word(32);
  const uint32_t shnum = word(48) & 0xffff;
  std::vector<bool> listed(shnum);
  std::vector<uint32_t> out;
  for (uint32_t i = 1; i < shnum; i++) {
    const size_t h = shoff + 40 * i;
    if (word(h + 4) != SHT_GROUP)
      continue;
    for (uint32_t at = 4; at < word(h + 20); at += 4) {
      const uint32_t member = word(word(h + 16) + at);
      if (member < shnum)
        listed[member] = true;
      else
        out.push_back(member);
    }
  }
  for (uint32_t i = 1; i < shnum; i++)
    if (listed[i] != ((word(shoff + 40 * i + 8) & SHF_GROUP) != 0))
      out.push_back(i);
  return out;
}

TEST(ElfCopy, SectionGroupsKeepTheirMembers)
{
  oxl *in = oxl_openr(fixture("unmangle-syms.o").c_str(), nullptr);
  ASSERT_TRUE(oxl_check_format(in, OXL_FORMAT_OBJECT));
  ASSERT_FALSE(groups_of(in).empty());
  {
    ElfCopy copy(in);
    ASSERT_NE(copy.out, nullptr);
    EXPECT_EQ(summary(copy.out), summary(in));
    EXPECT_EQ(groups_of(copy.out), groups_of(in));
    ScratchDir dir;
    copy.save(dir.file("groups.o"));
    EXPECT_TRUE(read_cleanly("llvm-readelf -a -W", dir.file("groups.o")));
    // The unwinding tables of grouped code are members too.
    EXPECT_EQ(misflagged_members(ScratchDir::read(dir.file("groups.o"))), std::vector<uint32_t>{});
  }
  oxl_close(in);
  // Without the group sections, nothing is a member any more: not the
  // unwinding tables of the code either.  (A fresh input: the first's
  // relocations point into the first copy's symbols.)
  in = oxl_openr(fixture("unmangle-syms.o").c_str(), nullptr);
  ASSERT_TRUE(oxl_check_format(in, OXL_FORMAT_OBJECT));
  {
    ElfCopy copy(in, [](oxl *i, oxl *o) {
      for (asection *s = i->sections; s != nullptr; s = s->next)
        if ((s->flags & OXL_SEC_GROUP) != 0) {
          remove_section(o, oxl_output_section(s));
          oxl_section_link(s)->output_section = nullptr;
        }
    });
    ASSERT_NE(copy.out, nullptr);
    EXPECT_EQ(groups_of(copy.out), (std::map<std::string, std::string>{}));
    ScratchDir dir;
    copy.save(dir.file("ungrouped.o"));
    EXPECT_EQ(misflagged_members(ScratchDir::read(dir.file("ungrouped.o"))), std::vector<uint32_t>{});
  }
  oxl_close(in);
}

// An object as an assembler makes it: groups "a", "b" and "c" of a code
// and a data section each, the code with a relocation; the group sections
// are filled in place.  group_size: the size given to group "a".
void write_grouped(const std::string &path, oxl_size_type group_size = 16)
{
  ElfOutput o(path, "elf32-littlearm");
  constexpr flagword CODE = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY | OXL_SEC_CODE;
  constexpr flagword DATA = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS;
  std::vector<std::pair<asection *, std::string>> groups;
  static const char *const names[][3] = {{"a", ".text.a", ".data.a"},
                                         {"b", ".text.b", ".data.b"},
                                         {"c", ".text.c", ".data.c"}};
  std::vector<asection *> members;
  for (const auto &n : names) {
    asection *g = o.section(".group", OXL_SEC_GROUP | OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY | OXL_SEC_LINK_ONCE,
                            n[0][0] == 'a' ? group_size : 16, 2);
    asection *t = o.section(n[1], CODE, 4);
    asection *d = o.section(n[2], DATA, 4);
    asymbol *sig = o.symbol(n[0], t, 0, OXL_SYM_GLOBAL | OXL_SYM_FUNCTION);
    o.reloc(t, 0, sig, "R_ARM_ABS32");
    elf_section_link_data *gd = elf_section_link(g), *td = elf_section_link(t), *dd = elf_section_link(d);
    gd->group.id = sig;
    gd->next_in_group = t;
    td->next_in_group = d;
    dd->next_in_group = t;
    td->group.name = dd->group.name = n[0];
    td->sec_group = dd->sec_group = g;
    g->contents = static_cast<oxl_byte *>(oxl_zalloc(o.abfd, g->size));
    groups.push_back({g, n[0]});
    members.push_back(t);
    members.push_back(d);
  }
  o.finish_tables();
  for (asection *m : members)
    ASSERT_TRUE(o.contents(m, std::string(4, '\0'))) << oxl_errmsg(oxl_get_error());
  // The layout filled the groups in place; they are written as any
  // contents are.
  for (const auto &[g, name] : groups)
    ASSERT_TRUE(oxl_set_section_contents(o.abfd, g, g->contents, 0, g->size)) << name;
  ASSERT_TRUE(o.close()) << oxl_errmsg(oxl_get_error());
}

TEST(ElfCopy, AGroupOfAnAssembledFileIsFilledInPlaceAndItsSizeMustFit)
{
  ScratchDir dir;
  const std::string path = dir.file("grouped.o");
  write_grouped(path);
  EXPECT_TRUE(read_cleanly("llvm-readelf -a -W", path));
  const ToolRun r = run_tool("llvm-readelf -g -W " + path);
  // The members follow the ring backwards, each with its relocations.
  EXPECT_NE(r.out.find("COMDAT group section [    1] `.group' [a] contains 3 sections:\n"
                       "   [Index]    Name\n"
                       "   [    6]   .data.a\n"
                       "   [    4]   .text.a\n"
                       "   [    5]   .rel.text.a\n"),
            std::string::npos)
      << r.out;
  ReadBack back(path);
  EXPECT_EQ(groups_of(back.abfd), (std::map<std::string, std::string>{{".data.a", "a"},
                                                                      {".data.b", "b"},
                                                                      {".data.c", "c"},
                                                                      {".text.a", "a"},
                                                                      {".text.b", "b"},
                                                                      {".text.c", "c"}}));

  // A group too small for its members is refused: nothing is written
  // before its start.
  const std::string small = dir.file("small.o");
  ElfOutput o(small, "elf32-littlearm");
  asection *g = o.section(".group", OXL_SEC_GROUP | OXL_SEC_HAS_CONTENTS, 8, 2);
  asection *t = o.section(".text.x", OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_CODE, 4);
  asection *d = o.section(".data.x", OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS, 4);
  asymbol *sig = o.symbol("x", t, 0, OXL_SYM_GLOBAL);
  elf_section_link(g)->group.id = sig;
  elf_section_link(g)->next_in_group = t;
  elf_section_link(t)->next_in_group = d;
  elf_section_link(d)->next_in_group = t;
  elf_section_link(t)->group.name = elf_section_link(d)->group.name = "x";
  g->contents = static_cast<oxl_byte *>(oxl_zalloc(o.abfd, g->size));
  o.finish_tables();
  capture_stderr([&] { EXPECT_FALSE(o.contents(t, "abcd")); });
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
}

TEST(ElfCopy, ARemovedMemberShrinksItsGroupAndARemovedGroupFreesItsMembers)
{
  ScratchDir dir;
  const std::string path = dir.file("grouped.o");
  write_grouped(path);
  oxl *in = oxl_openr(path.c_str(), nullptr);
  ASSERT_TRUE(oxl_check_format(in, OXL_FORMAT_OBJECT));
  // Left out: the data of group "a", both members of "b", the group
  // section of "c".
  ElfCopy copy(in, [&](oxl *i, oxl *o) {
    for (asection *s = i->sections; s != nullptr; s = s->next) {
      const std::string name = s->name;
      const asymbol *signature = elf_section_link(s)->group.id;
      const bool group_c =
          (s->flags & OXL_SEC_GROUP) != 0 && signature != nullptr && std::string(signature->name) == "c";
      const bool gone = name == ".data.a" || name == ".text.b" || name == ".data.b" || group_c;
      if (gone) {
        remove_section(o, oxl_output_section(s));
        oxl_section_link(s)->output_section = nullptr;
      }
    }
  });
  ASSERT_NE(copy.out, nullptr);
  EXPECT_EQ(groups_of(copy.out), (std::map<std::string, std::string>{{".text.a", "a"}}));
  asection *c = oxl_get_section_by_name(copy.out, ".text.c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(elf_section_data_of(c)->this_hdr.sh_flags & SHF_GROUP, 0u) << "its group is gone";
  unsigned int written = 0;
  for (unsigned int k = 1; k < elf_numsections(copy.out); k++)
    if (elf_elfsections(copy.out)[k]->sh_type == SHT_GROUP) {
      written++;
      EXPECT_EQ(elf_elfsections(copy.out)[k]->sh_size, 12u) << "flag word, .text.a and .rel.text.a";
    }
  EXPECT_EQ(written, 1u) << "the emptied group is left out";
  copy.save(dir.file("fewer.o"));
  EXPECT_TRUE(read_cleanly("llvm-readelf -a -W", dir.file("fewer.o")));
  oxl_close(in);
}

TEST(ElfCopy, AMovedSectionStartsASegmentOfItsOwn)
{
  // An executable with room for more program headers: code, data and its
  // .bss in two segments.
  ScratchDir dir;
  const std::string path = dir.file("exe");
  {
    constexpr flagword CODE = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY | OXL_SEC_CODE;
    ElfOutput o(path, "elf32-littlearm", OXL_FILE_EXEC | OXL_FILE_PAGED);
    asection *text = o.section(".text", CODE, 8, 2, 0x10100);
    asection *data = o.section(".data", OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS, 8, 2, 0x20000);
    o.section(".bss", OXL_SEC_ALLOC, 0x40, 2, 0x20008);
    ASSERT_TRUE(o.contents(text, std::string(8, '\0')));
    ASSERT_TRUE(o.contents(data, std::string(8, '\1')));
    ASSERT_TRUE(o.close());
  }
  oxl *in = oxl_openr(path.c_str(), nullptr);
  ASSERT_TRUE(oxl_check_format(in, OXL_FORMAT_OBJECT));
  ElfCopy copy(in, [](oxl *, oxl *o) {
    asection *bss = oxl_get_section_by_name(o, ".bss");
    bss->vma = bss->lma = 0x50000;
  });
  ASSERT_NE(copy.out, nullptr);
  std::vector<std::pair<oxl_vma, oxl_vma>> loads;
  const elf_internal_phdr *ph = elf_tdata(copy.out)->phdr;
  for (unsigned int i = 0; i < elf_elfheader(copy.out)->e_phnum; i++)
    if (ph[i].p_type == PT_LOAD)
      loads.push_back({ph[i].p_vaddr, ph[i].p_memsz});
  EXPECT_EQ(loads, (std::vector<std::pair<oxl_vma, oxl_vma>>{{0x10000, 0x108}, {0x20000, 8}, {0x50000, 0x40}}));
  copy.save(dir.file("moved"));
  EXPECT_TRUE(read_cleanly("llvm-readelf -a -W", dir.file("moved")));
  oxl_close(in);
}

TEST(ElfCopy, RebuiltSegmentsKeepTheInputsPageSizeForThatCopyAlone)
{
  // The executable of the test above with its PT_LOADs aligned to 4 KB,
  // or to a value that is no page size.
  ScratchDir dir;
  const std::string path = dir.file("exe");
  {
    constexpr flagword CODE = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY | OXL_SEC_CODE;
    ElfOutput o(path, "elf32-littlearm", OXL_FILE_EXEC | OXL_FILE_PAGED);
    asection *text = o.section(".text", CODE, 8, 2, 0x10100);
    o.section(".bss", OXL_SEC_ALLOC, 0x40, 2, 0x20000);
    ASSERT_TRUE(o.contents(text, std::string(8, '\0')));
    ASSERT_TRUE(o.close());
  }
  const std::string original = ScratchDir::read(path);
  const oxl_vma page = oxl_emul_get_maxpagesize("elf32-littlearm");
  for (const auto &[align, kept] : {std::pair<uint32_t, oxl_vma>{0x1000, 0x1000}, {0x3000, page}}) {
    SCOPED_TRACE(align);
    std::string bytes = original;
    const uint32_t phoff = static_cast<uint32_t>(oxl_getl32(bytes.data() + 28));
    const unsigned int phnum = static_cast<unsigned int>(oxl_getl16(bytes.data() + 44));
    for (unsigned int i = 0; i < phnum; i++)
      if (oxl_getl32(bytes.data() + phoff + 32 * i) == PT_LOAD)
        oxl_putl32(align, bytes.data() + phoff + 32 * i + 28);
    const std::string patched = dir.write("aligned", bytes);
    oxl *in = oxl_openr(patched.c_str(), nullptr);
    ASSERT_TRUE(oxl_check_format(in, OXL_FORMAT_OBJECT));
    {
      ElfCopy copy(in, [](oxl *, oxl *o) {
        asection *bss = oxl_get_section_by_name(o, ".bss");
        bss->vma = bss->lma = 0x50000;
      });
      ASSERT_NE(copy.out, nullptr);
      const elf_internal_phdr *ph = elf_tdata(copy.out)->phdr;
      for (unsigned int i = 0; i < elf_elfheader(copy.out)->e_phnum; i++)
        if (ph[i].p_type == PT_LOAD)
          EXPECT_EQ(ph[i].p_align, kept);
    }
    oxl_close(in);
    // Later outputs of the target keep its own.
    EXPECT_EQ(oxl_emul_get_maxpagesize("elf32-littlearm"), page);
  }
}

}  // namespace
