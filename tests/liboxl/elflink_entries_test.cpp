// Entries of the ELF link that a linker or a back end calls and that no
// link of the ARM back end reaches: local symbols in .dynsym, the hook
// variants for section symbols and weak undefined symbols, the dynamic
// relocation sections of input sections, the copy of a symbol's type, the
// section-type comparison, the appending of relocations and the
// relocations that link orders of a linker script ask for.

#include "elf_object_builder.h"
#include "elflink_objects.h"
#include "elflink_util.h"
#include "scratch_dir.h"

#include "elf-link-relocs.h"

#include <gtest/gtest.h>

using namespace elflink_test;
using korvel_test::ElfObject;

namespace {

constexpr uint32_t ALLOC_EXEC = SHF_ALLOC | SHF_EXECINSTR, ALLOC_WRITE = SHF_ALLOC | SHF_WRITE;

// An object with local symbols in .text and .data, one in a section the
// link discards, and a global data symbol; answers their symbol indices.
struct LocalsObject {
  std::string bytes;
  long text_local, data_local, gone_local, global;
  LocalsObject()
  {
    ElfObject o;
    const int text = o.add_section(".text", SHT_PROGBITS, ALLOC_EXEC, std::string(8, '\0'), 4);
    const int data = o.add_section(".data", SHT_PROGBITS, ALLOC_WRITE, std::string(8, '\0'), 4);
    const int gone = o.add_section(".gone", SHT_PROGBITS, ALLOC_WRITE, std::string(4, '\0'), 4);
    o.add_symbol("lt", text, 4, STB_LOCAL, STT_FUNC);
    o.add_symbol("ld", data, 0, STB_LOCAL, STT_OBJECT);
    o.add_symbol("lg", gone, 0, STB_LOCAL, STT_OBJECT);
    o.add_symbol("gd", data, 4, STB_GLOBAL, STT_OBJECT, 4);
    bytes = o.build();
    // Locals come first, in the order they were added, after the null one.
    text_local = 1, data_local = 2, gone_local = 3, global = 4;
  }
};

TEST(ElfLinkEntries, LocalSymbolsInTheDynamicSymbolTable)
{
  ElfLink l;
  LocalsObject lo;
  oxl *in = l.open(lo.bytes, "locals.o");
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(l.add(in));
  oxl_section_link(oxl_get_section_by_name(in, ".gone"))->output_section = oxl_abs_section_ptr;
  const size_t count = l.htab()->dynsymcount;

  EXPECT_EQ(oxl_elf_link_record_local_dynamic_symbol(&l.info, in, lo.text_local), 1);
  EXPECT_EQ(oxl_elf_link_record_local_dynamic_symbol(&l.info, in, lo.text_local), 1);  // recorded once
  EXPECT_EQ(oxl_elf_link_record_local_dynamic_symbol(&l.info, in, lo.gone_local), 2);  // discarded: nothing
  EXPECT_EQ(oxl_elf_link_record_local_dynamic_symbol(&l.info, in, lo.data_local), 1);
  EXPECT_EQ(oxl_elf_link_record_local_dynamic_symbol(&l.info, in, lo.global), 1);
  EXPECT_EQ(l.htab()->dynsymcount, count + 3);
  size_t records = 0;
  for (elf_link_local_dynamic_entry *e = l.htab()->dynlocal; e != nullptr; e = e->next, records++) {
    EXPECT_EQ(ELF_ST_BIND(e->isym.st_info), STB_LOCAL) << e->input_indx;  // the global one too
    EXPECT_EQ(ELF_ST_TYPE(e->isym.st_info), e->input_indx == lo.text_local ? STT_FUNC : STT_OBJECT);
    EXPECT_NE(e->isym.st_name, 0u);  // a .dynstr index
  }
  EXPECT_EQ(records, 3u);
  EXPECT_EQ(_oxl_elf_link_lookup_local_dynindx(&l.info, in, lo.text_local), -1);  // not numbered yet

  // Numbered after the forced-local symbols, newest first, before every
  // global one.
  const size_t total = _oxl_elf_link_renumber_dynsyms(l.out, &l.info, nullptr);
  const size_t globals = total - 1 - l.htab()->local_dynsymcount;
  EXPECT_EQ(l.htab()->local_dynsymcount, 3u);
  EXPECT_EQ(_oxl_elf_link_lookup_local_dynindx(&l.info, in, lo.global), 1);
  EXPECT_EQ(_oxl_elf_link_lookup_local_dynindx(&l.info, in, lo.data_local), 2);
  EXPECT_EQ(_oxl_elf_link_lookup_local_dynindx(&l.info, in, lo.text_local), 3);
  EXPECT_EQ(_oxl_elf_link_lookup_local_dynindx(&l.info, in, lo.gone_local), -1);
  EXPECT_GT(l.entry("gd")->dynsym_index, 3);
  EXPECT_EQ(total, 4 + globals);
}

TEST(ElfLinkEntries, HookVariants)
{
  ElfLink l;
  const struct {
    const char *name;
    flagword flags;
  } sections[] = {{".excluded", OXL_SEC_ALLOC | OXL_SEC_EXCLUDE},
                  {".comment", OXL_SEC_HAS_CONTENTS},
                  {".data", OXL_SEC_ALLOC},
                  {".text", OXL_SEC_ALLOC | OXL_SEC_READONLY | OXL_SEC_CODE}};
  for (const auto &s : sections)
    ASSERT_NE(oxl_make_section_with_flags(l.out, s.name, s.flags), nullptr);
  asection *data = oxl_get_section_by_name(l.out, ".data"), *text = oxl_get_section_by_name(l.out, ".text");

  EXPECT_TRUE(_oxl_elf_omit_section_dynsym_all(l.out, &l.info, data));
  EXPECT_TRUE(_oxl_elf_omit_section_dynsym_all(l.out, &l.info, text));
  // One index section: the first allocated one, written or not.
  _oxl_elf_init_1_index_section(l.out, &l.info);
  EXPECT_EQ(l.htab()->text_index_section, data);
  EXPECT_EQ(l.htab()->data_index_section, nullptr);
  // Two: the first writable and the first read-only one.
  l.htab()->text_index_section = nullptr;
  _oxl_elf_init_2_index_sections(l.out, &l.info);
  EXPECT_EQ(l.htab()->data_index_section, data);
  EXPECT_EQ(l.htab()->text_index_section, text);

  // The fixup hook gives a weak undefined symbol of a PIE its dynamic entry.
  const struct {
    oxl_link_output_kind kind;
    sym_place place;
    unsigned int bind;
    bool dynamic;
  } weaks[] = {{output_pie, UNDEF, STB_WEAK, true},
               {output_pie, UNDEF, STB_GLOBAL, false},
               {output_pde, UNDEF, STB_WEAK, false},
               {output_pie, DATA, STB_WEAK, false}};
  for (const auto &w : weaks) {
    SCOPED_TRACE(testing::Message() << w.kind << " " << w.place << " " << w.bind);
    ElfLink k(&arm_elf32_le_vec, w.kind);
    ASSERT_TRUE(k.add(build_object({{"w", w.place, w.bind, STT_OBJECT, 4, STV_DEFAULT, 0}}), "w.o"));
    elf_link_hash_entry *h = k.entry("w");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->dynsym_index, -1);
    EXPECT_TRUE(_oxl_elf_link_hash_fixup_symbol(&k.info, h));
    EXPECT_EQ(h->dynsym_index != -1, w.dynamic);
  }
}

TEST(ElfLinkEntries, DynamicRelocationSectionsOfInputSections)
{
  ElfLink l;
  LocalsObject lo;
  oxl *in = l.open(lo.bytes, "locals.o");
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(l.add(in));
  asection *text = oxl_get_section_by_name(in, ".text");
  asection *data = oxl_get_section_by_name(in, ".data");
  EXPECT_STREQ(get_dynamic_reloc_section_name(in, text, true), ".rela.text");
  EXPECT_STREQ(get_dynamic_reloc_section_name(in, text, false), ".rel.text");
  // Nothing made yet: none, and nothing remembered.
  EXPECT_EQ(_oxl_elf_get_dynamic_reloc_section(in, data, false), nullptr);
  EXPECT_EQ(elf_section_link(data)->sreloc, nullptr);

  // Made on the dynamic object with the input section's allocation; its
  // type follows the form asked for, not the name.
  asection *rel = _oxl_elf_make_dynamic_reloc_section(data, in, 2, in, true);
  ASSERT_NE(rel, nullptr);
  EXPECT_STREQ(rel->name, ".rela.data");
  EXPECT_EQ(rel->owner, in);
  EXPECT_EQ(elf_section_data_of(rel)->this_hdr.sh_type, static_cast<unsigned int>(SHT_RELA));
  EXPECT_EQ(rel->alignment_power, 2u);
  const flagword made = OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY | OXL_SEC_IN_MEMORY | OXL_SEC_LINKER_CREATED;
  EXPECT_EQ(rel->flags & (made | OXL_SEC_ALLOC | OXL_SEC_LOAD), made | OXL_SEC_ALLOC | OXL_SEC_LOAD);
  EXPECT_EQ(elf_section_link(data)->sreloc, rel);
  EXPECT_EQ(_oxl_elf_make_dynamic_reloc_section(data, in, 3, in, true), rel);
  EXPECT_EQ(_oxl_elf_get_dynamic_reloc_section(in, data, true), rel);

  // Another input section of that name finds the section made before.
  elf_section_link(data)->sreloc = nullptr;
  EXPECT_EQ(_oxl_elf_get_dynamic_reloc_section(in, data, true), rel);
  EXPECT_EQ(elf_section_link(data)->sreloc, rel);
}

TEST(ElfLinkEntries, CopiedSymbolTypeAndSectionTypes)
{
  ElfLink l;
  ASSERT_TRUE(l.add(build_object({{"src", TEXT, STB_GLOBAL, STT_FUNC, 4, STV_HIDDEN, 0},
                                  {"dst", DATA, STB_GLOBAL, STT_OBJECT, 4, STV_PROTECTED, 0},
                                  {"open", DATA, STB_GLOBAL, STT_OBJECT, 4, STV_DEFAULT, 4}}),
                    "a.o"));
  elf_link_hash_entry *src = l.entry("src"), *dst = l.entry("dst"), *open = l.entry("open");
  src->target_internal = 7;
  // Type and the back end's byte are taken; the stricter visibility stays.
  _oxl_elf_copy_link_hash_symbol_type(l.out, &dst->root, &src->root);
  EXPECT_EQ(dst->type, STT_FUNC);
  EXPECT_EQ(dst->target_internal, 7);
  EXPECT_EQ(ELF_ST_VISIBILITY(dst->other), STV_HIDDEN);
  _oxl_elf_copy_link_hash_symbol_type(l.out, &src->root, &open->root);
  EXPECT_EQ(src->type, STT_OBJECT);
  EXPECT_EQ(ELF_ST_VISIBILITY(src->other), STV_HIDDEN);  // default never widens it

  oxl *in = l.info.input_oxls;
  asection *text = oxl_get_section_by_name(in, ".text"), *data = oxl_get_section_by_name(in, ".data");
  asection *bss = oxl_get_section_by_name(in, ".bss");
  EXPECT_TRUE(_oxl_elf_match_sections_by_type(in, text, in, data));  // both SHT_PROGBITS
  EXPECT_FALSE(_oxl_elf_match_sections_by_type(in, text, in, bss));
  EXPECT_TRUE(_oxl_elf_match_sections_by_type(in, text, in, nullptr));
  oxl *plain = _oxl_new_oxl();  // no ELF handle: nothing to compare
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(_oxl_elf_match_sections_by_type(plain, bss, in, text));
  oxl_close_all_done(plain);
}

TEST(ElfLinkEntries, RelocationsAppendedToALinkerSection)
{
  for (bool rela : {false, true}) {
    SCOPED_TRACE(rela);
    ElfLink l;
    asection *s = oxl_make_section_with_flags(l.out, rela ? ".rela.dyn" : ".rel.dyn", OXL_SEC_LINKER_CREATED);
    ASSERT_NE(s, nullptr);
    const unsigned int entsize = rela ? 12 : 8;
    s->size = 2 * entsize;
    s->contents = static_cast<oxl_byte *>(oxl_zalloc(l.out, s->size));
    for (uint32_t i = 0; i < 2; i++) {
      elf_internal_rela r{};
      r.r_offset = 0x1000 + 4 * i;
      r.r_info = (i + 1) << 8 | 2;
      r.r_addend = 5;
      (rela ? elf_append_rela : elf_append_rel)(l.out, s, &r);
    }
    // One more than the section holds is refused, and nothing is written.
    reports().clear();
    elf_internal_rela extra{};
    (rela ? elf_append_rela : elf_append_rel)(l.out, s, &extra);
    EXPECT_EQ(s->reloc_count, 2u);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_NE(reports()[0].find("assertion fail"), std::string::npos);
    for (uint32_t i = 0; i < 2; i++) {
      const oxl_byte *p = s->contents + i * entsize;
      EXPECT_EQ(oxl_get_32(l.out, p), 0x1000u + 4 * i);
      EXPECT_EQ(oxl_get_32(l.out, p + 4), (i + 1) << 8 | 2);
      if (rela)
        EXPECT_EQ(oxl_get_32(l.out, p + 8), 5u);
    }
  }
}

}  // namespace

namespace {

std::vector<std::string> unattached;
void record_unattached(oxl_link_info *, const char *name, oxl *, asection *, oxl_vma)
{
  unattached.push_back(name);
}

}  // namespace

TEST(ElfLinkEntries, RelocationsALinkOrderAsksFor)
{
  // A relocatable link whose output .data holds an input's .data and then
  // four words a linker script asked relocations for: against a symbol
  // the input defines (at 4), against the output section itself, against
  // a symbol no input defines, and against a name that is nowhere.
  korvel_test::ScratchDir dir;
  const std::string path = dir.file("out.o");
  ElfObject o;
  const int data = o.add_section(".data", SHT_PROGBITS, ALLOC_WRITE, std::string(8, '\0'), 4);
  o.add_symbol("target", data, 4, STB_GLOBAL, STT_OBJECT, 4);
  o.add_symbol("ext", ElfObject::UNDEF, 0);
  const std::string bytes = o.build();
  {
    oxl_init();
    oxl *out = oxl_openw(path.c_str(), "elf32-littlearm");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(oxl_set_format(out, OXL_FORMAT_OBJECT));
    ASSERT_TRUE(oxl_set_arch_mach(out, OXL_ARCH_ARM, 0));
    oxl_link_callbacks cb{};
    cb.unattached_reloc = record_unattached;
    oxl_link_info info{};
    info.output_oxl = out;
    info.output_kind = output_relocatable;
    info.link_callbacks = &cb;
    info.input_tail = &info.input_oxls;
    info.link_hash = out->target->link_hash_table_create(out);
    ASSERT_NE(info.link_hash, nullptr);
    oxl *in = oxl_test::open_bytes(bytes, nullptr, "in.o");
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(oxl_check_format(in, OXL_FORMAT_OBJECT));
    *info.input_tail = in;
    info.input_tail = &in->link.next_input;
    ASSERT_TRUE(in->target->link_add_symbols(in, &info));

    asection *odata =
        oxl_make_section_with_flags(out, ".data", OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_DATA);
    ASSERT_NE(odata, nullptr);
    odata->alignment_power = 2;
    odata->size = 24;
    asection *idata = oxl_get_section_by_name(in, ".data");
    oxl_section_link(idata)->output_section = odata;
    oxl_link_order *p = oxl_new_link_order(out, odata);
    p->type = LINK_ORDER_INDIRECT;
    p->size = 8;
    p->u.indirect.section = idata;
    link_order_reloc_spec specs[4] = {};
    specs[0] = {OXL_RELOC_32, {}, 2};
    specs[0].u.name = "target";
    specs[1] = {OXL_RELOC_32, {}, 4};
    specs[1].u.section = odata;
    specs[2] = {OXL_RELOC_32, {}, 0};
    specs[2].u.name = "ext";
    specs[3] = {OXL_RELOC_32, {}, 0};
    specs[3].u.name = "nowhere";
    for (int i = 0; i < 4; i++) {
      oxl_link_order *r = oxl_new_link_order(out, odata);
      r->type = i == 1 ? LINK_ORDER_SECTION_RELOC : LINK_ORDER_SYMBOL_RELOC;
      r->offset = 8 + 4 * static_cast<unsigned int>(i);
      r->size = 4;
      r->u.reloc.p = &specs[i];
    }
    unattached.clear();
    ASSERT_TRUE(out->target->final_link(out, &info)) << oxl_errmsg(oxl_get_error());
    EXPECT_EQ(unattached, std::vector<std::string>{"nowhere"});
    info.link_hash->free_table(out);
    ASSERT_TRUE(oxl_close(out));
    oxl_close(in);
  }

  // Read back: each relocation at its word, against the section symbol
  // with the place in the addend (REL: in the word), or against the
  // undefined symbol itself, or against nothing.
  oxl *back = oxl_openr(path.c_str(), nullptr);
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(oxl_check_format(back, OXL_FORMAT_OBJECT));
  std::vector<asymbol *> syms(static_cast<size_t>(back->target->get_symtab_upper_bound(back)) / sizeof(asymbol *) + 1);
  ASSERT_GE(back->target->canonicalize_symtab(back, syms.data()), 0);
  asection *sec = oxl_get_section_by_name(back, ".data");
  ASSERT_NE(sec, nullptr);
  std::vector<reloc_entry *> rels(static_cast<size_t>(oxl_get_reloc_upper_bound(back, sec)) / sizeof(reloc_entry *));
  ASSERT_EQ(oxl_canonicalize_reloc(back, sec, rels.data(), syms.data()), 4);
  oxl_byte words[24];
  ASSERT_TRUE(oxl_get_section_contents(back, sec, words, 0, sizeof words));
  const struct {
    oxl_vma offset;
    const char *symbol;
    uint32_t word;
  } want[] = {{8, ".data", 4 + 2}, {12, ".data", 4}, {16, "ext", 0}, {20, "", 0}};
  for (size_t i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rels[i]->address, want[i].offset);
    EXPECT_EQ(rels[i]->howto->type, 2u);
    const asymbol *s = *rels[i]->sym_ptr_ptr;
    EXPECT_EQ(std::string(i == 3 ? "" : s->name), want[i].symbol);
    if (i == 3)
      EXPECT_TRUE(oxl_is_abs_section(s->section));
    EXPECT_EQ(oxl_get_32(back, words + want[i].offset), want[i].word);
  }
  oxl_close(back);
}
