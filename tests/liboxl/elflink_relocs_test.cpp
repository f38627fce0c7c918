// Reading an input section's relocations for a link and the relocation
// cookie, over small objects written byte by byte: entry sizes, symbol
// indices checked against the symbol table, caching, the local count of
// split and unsplit tables; and the kept copy of a discarded section.

#include "elflink_util.h"

#include <gtest/gtest.h>

namespace {

using elflink_test::ElfLink;
using elflink_test::reports;
using oxl_test::ElfImage;
using oxl_test::ElfSec;

// An object with .text, its relocations (entries given), a symbol table of
// nsyms symbols (the first locals local) and its strings.
std::string object_with_relocs(const std::vector<std::pair<uint32_t, uint32_t>> &rels, unsigned int nsyms = 3,
                               unsigned int locals = 2, uint32_t rel_type = SHT_REL, uint32_t entsize = 8)
{
  // The sections are pushed in a fixed order, because the link and info fields below name them by
  // header index. Index 0 is the null section of every ELF file, so .text is 1, the relocations 2,
  // .symtab 3 and .strtab 4. Moving a push means changing those numbers too.
  ElfImage img;
  ElfSec text;
  text.name = ".text";
  text.flags = SHF_ALLOC | SHF_EXECINSTR;
  text.data = std::string(16, '\0');
  text.align = 4;
  img.sections.push_back(text);
  ElfSec rel;
  rel.name = rel_type == SHT_REL ? ".rel.text" : ".rela.text";
  rel.type = rel_type;
  rel.link = 3;
  rel.info = 1;
  rel.entsize = entsize;
  // Each pair is r_offset and r_info. In 32-bit ELF the symbol index sits above the low 8 bits of
  // r_info and the type within them, so 0x102 is symbol 1 with type 2. RELA entries grow to 12
  // bytes with a fixed addend.
  for (auto [off, info] : rels) {
    rel.data += img.u32(off) + img.u32(info);
    if (rel_type == SHT_RELA)
      rel.data += img.u32(0x10);
  }
  img.sections.push_back(rel);
  {
    ElfSec symtab;
    symtab.name = ".symtab";
    symtab.type = SHT_SYMTAB;
    symtab.link = 4;
    // sh_info of a symbol table is the index of its first non-local symbol, so it has to agree
    // with the bindings given in the loop below.
    symtab.info = locals;
    symtab.entsize = 16;
    symtab.align = 4;
    // The leading NUL makes offset 0 the empty name, which the null symbol uses. Each offset is
    // taken before its name is appended: s1 lands at 1 and s2 at 4. With nsyms 0 the loop never
    // runs and the table lacks even the null symbol.
    std::string strtab(1, '\0');
    for (unsigned int i = 0; i < nsyms; i++) {
      uint32_t name = 0;
      if (i != 0) {
        name = static_cast<uint32_t>(strtab.size());
        strtab += "s" + std::to_string(i) + '\0';
      }
      // The binding goes in the high four bits of st_info, so a global symbol gets 0x10 and a
      // local one 0.
      const unsigned char info = i == 0 ? 0 : static_cast<unsigned char>((i < locals ? STB_LOCAL : STB_GLOBAL) << 4);
      // One 16-byte entry: name, value, size, info, other and a two-byte section index, 1 for
      // .text. The explicit length of 2 is needed because the literals contain NULs.
      symtab.data += img.u32(name) + img.u32(0) + img.u32(0) + std::string(1, static_cast<char>(info)) +
                     std::string(1, '\0') + std::string(i == 0 ? "\0\0" : "\1\0", 2);
    }
    img.sections.push_back(symtab);
    ElfSec str;
    str.name = ".strtab";
    str.type = SHT_STRTAB;
    str.data = strtab;
    img.sections.push_back(str);
  }
  return img.build();
}

TEST(ElfLinkReadRelocs, ReadsEveryEntryAndCachesWhenMemoryIsKept)
{
  ElfLink link;
  // The three entries use symbols 1, 2 and 0, all below the default count of 3, so the index check
  // lets them through.
  oxl *abfd = link.open(object_with_relocs({{0, 0x102}, {4, 0x21c}, {8, 0x3}}), "a.o");
  ASSERT_NE(abfd, nullptr);
  asection *text = oxl_get_section_by_name(abfd, ".text");
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->reloc_count, 3u);

  elf_internal_rela *heap = _oxl_elf_link_read_relocs(abfd, text, nullptr, nullptr, false);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(heap[0].r_info, 0x102u);
  EXPECT_EQ(heap[1].r_offset, 4u);
  EXPECT_EQ(heap[1].r_info, 0x21cu);
  EXPECT_EQ(heap[2].r_info, 3u);
  // Nothing was cached, so this array belongs to the caller and must be freed here. The kept one
  // below stays with the section and must not be.
  EXPECT_EQ(elf_section_link(text)->relocs, nullptr);
  free(heap);

  elf_internal_rela *kept = _oxl_elf_link_read_relocs(abfd, text, nullptr, nullptr, true);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(elf_section_link(text)->relocs, kept);
  // Cached relocations are handed out as they are.
  EXPECT_EQ(_oxl_elf_link_read_relocs(abfd, text, nullptr, nullptr, false), kept);
}

TEST(ElfLinkReadRelocs, RelaEntriesCarryTheirAddends)
{
  ElfLink link;
  // The entry size of 12 must match the three words the builder writes for SHT_RELA; the last of
  // them is the addend expected below.
  oxl *abfd = link.open(object_with_relocs({{0, 0x102}}, 3, 2, SHT_RELA, 12), "a.o");
  ASSERT_NE(abfd, nullptr);
  asection *text = oxl_get_section_by_name(abfd, ".text");
  elf_internal_rela *r = _oxl_elf_link_read_relocs(abfd, text, nullptr, nullptr, false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[0].r_addend, 0x10);
  free(r);
}

TEST(ElfLinkReadRelocs, SymbolIndicesAreCheckedAgainstTheTable)
{
  struct Case {
    const char *what;
    std::string bytes;
    const char *message;
  } cases[] = {
      {"index past the table", object_with_relocs({{0, 0x102}, {8, 0x302}}),
       "%pB: bad reloc symbol index (0x3 >= 0x3) for offset 0x8 in section `.text'"},
      {"an empty symbol table", object_with_relocs({{4, 0x102}}, 0, 0),
       "%pB: non-zero symbol index (0x1) for offset 0x4 in section `.text' when the object file has no symbol "
       "table"},
  };
  // In the first case 0x302 >> 8 gives index 3 in a table of 3 symbols, and the valid entry before
  // it does not save the read. Each case gets its own link, so no cached state carries over.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ElfLink link;
    oxl *abfd = link.open(c.bytes, "a.o");
    ASSERT_NE(abfd, nullptr);
    asection *text = oxl_get_section_by_name(abfd, ".text");
    reports().clear();
    // Cleared so that the error checked below can only come from this read.
    oxl_set_error(oxl_error_no_error);
    // Memory is to be kept here, so the null cache checked at the end shows that a failed read
    // leaves nothing behind.
    EXPECT_EQ(_oxl_elf_link_read_relocs(abfd, text, nullptr, nullptr, true), nullptr);
    EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
    ASSERT_EQ(reports().size(), 1u);
    std::string want = c.message;
    // The expected text holds the format's %pB, which the report prints as the file name.
    want.replace(want.find("%pB"), 3, "a.o");
    EXPECT_EQ(reports()[0], want);
    EXPECT_EQ(elf_section_link(text)->relocs, nullptr);
  }
}

TEST(ElfLinkReadRelocs, AnIndexZeroNeedsNoSymbolTable)
{
  ElfLink link;
  // An r_info of 0x2 has type 2 and symbol index 0, which is accepted even though the table holds
  // no symbols at all.
  oxl *abfd = link.open(object_with_relocs({{4, 0x2}}, 0, 0), "a.o");
  ASSERT_NE(abfd, nullptr);
  elf_internal_rela *r =
      _oxl_elf_link_read_relocs(abfd, oxl_get_section_by_name(abfd, ".text"), nullptr, nullptr, false);
  ASSERT_NE(r, nullptr);
  free(r);
}

TEST(ElfLinkReadRelocs, AnEntrySizeOfNeitherFormIsRefused)
{
  ElfLink link;
  oxl *abfd = link.open(object_with_relocs({{0, 0x102}}), "a.o");
  ASSERT_NE(abfd, nullptr);
  asection *text = oxl_get_section_by_name(abfd, ".text");
  // Recognition keeps such a header a section of its own; one changed since
  // is refused here.
  elf_section_link(text)->rel.hdr->sh_entsize = 4;
  oxl_set_error(oxl_error_no_error);
  EXPECT_EQ(_oxl_elf_link_read_relocs(abfd, text, nullptr, nullptr, false), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_wrong_format);
}

TEST(ElfLinkCookie, CoversTheSectionAndSplitsLocalsFromGlobals)
{
  ElfLink link;
  link.info.keep_memory = 1;
  oxl *abfd = link.open(object_with_relocs({{0, 0x102}, {4, 0x202}}, 4, 2), "a.o");
  ASSERT_NE(abfd, nullptr);
  asection *text = oxl_get_section_by_name(abfd, ".text");
  elf_reloc_cookie cookie{};
  ASSERT_TRUE(init_reloc_cookie_for_section(&cookie, &link.info, text));
  // The range is half open: relend points one past the last of the two entries.
  EXPECT_EQ(cookie.relend - cookie.rels, 2);
  EXPECT_EQ(cookie.rel, cookie.rels);
  // Both values come from the table's sh_info of 2: symbols 0 and 1 are local, and the globals
  // start at index 2.
  EXPECT_EQ(cookie.locsymcount, 2u);
  EXPECT_EQ(cookie.extsymoff, 2u);
  // Shifting r_info right by 8 yields the symbol index, as in 0x202 >> 8 = 2.
  EXPECT_EQ(cookie.r_sym_shift, 8);
  ASSERT_NE(cookie.locsyms, nullptr);
  EXPECT_EQ(ELF_ST_BIND(cookie.locsyms[1].st_info), STB_LOCAL);
  // With memory kept both the symbols and the relocations stay cached.
  EXPECT_EQ(reinterpret_cast<unsigned char *>(cookie.locsyms), elf_tdata(abfd)->symtab_hdr.contents);
  EXPECT_EQ(elf_section_link(text)->relocs, cookie.rels);
  fini_reloc_cookie_for_section(&cookie, text);

  // An unsplit table counts every symbol as local.
  elf_tdata(abfd)->bad_symtab = 1;
  // The same table gave 2 locals while split. Now its 64 bytes of 16-byte entries count in full,
  // and the globals' offset drops to 0.
  EXPECT_EQ(elf_local_symbol_count(abfd), 4u);
  EXPECT_EQ(elf_global_symbol_offset(abfd), 0u);
}

TEST(ElfLinkCookie, ASectionWithoutRelocationsHasAnEmptyRange)
{
  ElfLink link;
  oxl *abfd = link.open(object_with_relocs({{0, 0x102}}), "a.o");
  ASSERT_NE(abfd, nullptr);
  asection *symtab_less = oxl_get_section_by_name(abfd, ".text");
  // The file still has a relocation section for .text; the zero count alone makes the range empty.
  symtab_less->reloc_count = 0;
  elf_reloc_cookie cookie{};
  ASSERT_TRUE(init_reloc_cookie_for_section(&cookie, &link.info, symtab_less));
  EXPECT_EQ(cookie.rels, nullptr);
  // Equal ends are what matter to a loop from rel to relend: it runs zero times.
  EXPECT_EQ(cookie.rel, cookie.relend);
  fini_reloc_cookie_for_section(&cookie, symtab_less);
}

TEST(ElfLinkReadRelocs, OffsetsOfExternalEntriesByClassAndByteOrder)
{
  // The sort of output relocations reads r_offset from the entries as the
  // file holds them.
  const oxl_byte entry[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  // The 32-bit readers use just the first four bytes of the entry, the 64-bit ones all eight.
  EXPECT_EQ(ext32l_r_offset(entry), 0x04030201u);
  EXPECT_EQ(ext32b_r_offset(entry), 0x01020304u);
  EXPECT_EQ(ext64l_r_offset(entry), 0x0807060504030201u);
  EXPECT_EQ(ext64b_r_offset(entry), 0x0102030405060708u);
}

TEST(ElfLinkDiscarded, DefaultActionsAndTheKeptCopy)
{
  // Bare zeroed sections are enough here: the debugging one is told by its flag, .eh_frame by its
  // name, and .text.f falls to the default of both actions.
  asection debug{}, eh{}, text{}, kept{};
  debug.name = ".debug_info";
  debug.flags = OXL_SEC_DEBUGGING;
  eh.name = ".eh_frame";
  text.name = ".text.f";
  EXPECT_EQ(_oxl_elf_default_action_discarded(&debug), ACTION_DISCARDED_PRETEND);
  EXPECT_EQ(_oxl_elf_default_action_discarded(&eh), 0u);
  EXPECT_EQ(_oxl_elf_default_action_discarded(&text), ACTION_DISCARDED_COMPLAIN | ACTION_DISCARDED_PRETEND);

  oxl_link_info info{};
  // No kept section has been recorded yet, so there is nothing to return.
  EXPECT_EQ(_oxl_elf_check_kept_section(&text, &info), nullptr);
  text.size = 8;
  kept.size = 12;
  oxl_section_link(&kept)->rawsize = 8;  // the raw size counts when set
  oxl_section_link(&text)->kept_section = &kept;
  EXPECT_EQ(_oxl_elf_check_kept_section(&text, &info), &kept);
  // Without a raw size the kept section counts as 12 bytes against 8, so it no longer matches. The
  // failed check also clears the recorded link, as the last line shows.
  oxl_section_link(&kept)->rawsize = 0;
  EXPECT_EQ(_oxl_elf_check_kept_section(&text, &info), nullptr);
  EXPECT_EQ(oxl_section_link(&text)->kept_section, nullptr);
}

}  // namespace
