// The ELF link hash table: the seam between the reading layer and the link
// support (every ELF vector links through the ELF link code, every ARM
// table names its link-side table), the table and its entries, hiding,
// indirect copies and the numbering of dynamic symbols.

#include "elflink_util.h"

#include "elf32-arm.h"

#include "elf32-arm-link.h"
#include "elflink-private.h"

#include <gtest/gtest.h>

using namespace elflink_test;

namespace {

TEST(ElfLinkSeam, VectorsTakeTheirLinkSlotsFromTheLinkSupport)
{
  // Each variant makes the link table of its own kind.
  const struct {
    const oxl_target *t;
    oxl_link_hash_table *(*create)(oxl *);
  } vectors[] = {{&arm_elf32_le_vec, elf32_arm_link_hash_table_create},
                 {&arm_elf32_be_vec, elf32_arm_link_hash_table_create},
                 {&arm_elf32_fdpic_le_vec, elf32_arm_fdpic_link_hash_table_create},
                 {&arm_elf32_fdpic_be_vec, elf32_arm_fdpic_link_hash_table_create},
                 {&arm_elf32_nacl_le_vec, elf32_arm_nacl_link_hash_table_create},
                 {&arm_elf32_vxworks_be_vec, elf32_arm_vxworks_link_hash_table_create},
                 {&arm_elf32_symbian_le_vec, elf32_arm_symbian_link_hash_table_create}};
  for (const auto &[t, create] : vectors) {
    SCOPED_TRACE(t->target_name);
    EXPECT_EQ(t->link_hash_table_create, create);
    EXPECT_EQ(t->link_add_symbols, oxl_elf_link_add_symbols);
    EXPECT_EQ(t->link_check_relocs, _oxl_elf_link_check_relocs);
    EXPECT_EQ(t->copy_link_hash_symbol_type, _oxl_elf_copy_link_hash_symbol_type);
    EXPECT_EQ(t->link_hide_symbol, _oxl_elf_link_hide_symbol);
    // The ARM final link runs the ELF one and then finishes its own parts.
    EXPECT_EQ(t->final_link, elf32_arm_final_link);
    const elf_link_backend_table *l = static_cast<const elf_backend_table *>(t->backend_data)->link;
    ASSERT_NE(l, nullptr);
    // The ARM back end makes its dynamic sections and sizes them itself.
    EXPECT_EQ(l->create_dynamic_sections, elf32_arm_create_dynamic_sections);
    EXPECT_EQ(l->size_dynamic_sections, elf32_arm_size_dynamic_sections);
    EXPECT_EQ(l->reloc_type_class, elf32_arm_reloc_type_class);
    EXPECT_EQ(l->hide_symbol, _oxl_elf_link_hash_hide_symbol);
  }
  EXPECT_EQ(elf32_arm_vxworks_bed.link->add_symbol_hook, elf32_arm_add_symbol_hook);
  EXPECT_EQ(elf32_arm_bed.link->add_symbol_hook, elf32_arm_add_symbol_hook);

  // The generic vectors link through the generic table and final link,
  // with ELF symbol input; their table names no link side (the defaults).
  for (const oxl_target *t : {&elf32_le_vec, &elf32_be_vec}) {
    EXPECT_EQ(t->link_hash_table_create, _oxl_generic_link_hash_table_create);
    EXPECT_EQ(t->link_add_symbols, elf32_generic_link_add_symbols);
    EXPECT_EQ(t->final_link, _oxl_generic_final_link);
  }
  EXPECT_EQ(elf32_bed.link, nullptr);
  const elf_link_backend_table &d = _oxl_elf_link_backend_defaults;
  EXPECT_EQ(d.archive_symbol_lookup, _oxl_elf_archive_symbol_lookup);
  EXPECT_EQ(d.omit_section_dynsym, _oxl_elf_omit_section_dynsym_default);
  EXPECT_EQ(d.notice_as_needed, _oxl_elf_notice_as_needed);
  EXPECT_EQ(d.copy_indirect_symbol, _oxl_elf_link_hash_copy_indirect);
  EXPECT_EQ(d.hash_symbol, _oxl_elf_hash_symbol);
  EXPECT_EQ(d.create_dynamic_sections, nullptr);
}

TEST(ElfLinkSeam, RelocationScanIsAColumnOfTheDefinitionList)
{
  static_assert(elf_arm_reloc_scan(R_ARM_CALL) == arm_reloc_scan::CALL);
  static_assert(elf_arm_reloc_scan(R_ARM_THM_JUMP19) == arm_reloc_scan::CALL);
  static_assert(elf_arm_reloc_scan(R_ARM_ABS32_NOI) == arm_reloc_scan::ABS32);
  static_assert(elf_arm_reloc_scan(R_ARM_THM_MOVT_PREL) == arm_reloc_scan::REL32);
  static_assert(elf_arm_reloc_scan(R_ARM_THM_TLS_DESCSEQ) == arm_reloc_scan::TLS_GDESC);
  static_assert(elf_arm_reloc_scan(R_ARM_TLS_IE32_FDPIC) == arm_reloc_scan::TLS_IE);
  static_assert(elf_arm_reloc_scan(R_ARM_ZUN_VTENTRY) == arm_reloc_scan::VTENTRY);
  static_assert(elf_arm_reloc_scan(R_ARM_ABS16) == arm_reloc_scan::NONE);
  static_assert(elf_arm_reloc_scan(200) == arm_reloc_scan::NONE);
  int classified = 0;
  for (unsigned int t = 0; t < 256; t++)
    classified += elf_arm_reloc_scan(t) != arm_reloc_scan::NONE;
  EXPECT_EQ(classified, 41);
}

TEST(ElfLinkTable, MadeForTheBackEndThatCounts)
{
  // The ARM back end counts references: new entries start at 0.
  ElfLink arm;
  ASSERT_TRUE(arm.ok);
  elf_link_hash_table *htab = arm.htab();
  EXPECT_TRUE(is_elf_hash_table(&htab->root));
  EXPECT_EQ(htab->hash_table_id, ARM_ELF_DATA);
  // Its stubs go before the ELF table.
  EXPECT_EQ(htab->root.free_table, elf32_arm_link_hash_table_free);
  EXPECT_EQ(htab->init_got_refcount.refcount, 0);
  EXPECT_EQ(htab->init_plt_refcount.refcount, 0);
  EXPECT_EQ(htab->init_got_offset.offset, ~oxl_vma{0});
  EXPECT_EQ(htab->init_plt_offset.offset, ~oxl_vma{0});
  EXPECT_EQ(htab->dynsymcount, 1u);
  EXPECT_TRUE(arm.out->is_linker_output);

  elf_link_hash_entry *h = arm.entry("fresh", true);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->root.state, LINK_HASH_NEW);
  EXPECT_EQ(h->symtab_index, -1);
  EXPECT_EQ(h->dynsym_index, -1);
  EXPECT_EQ(h->got.refcount, 0);
  EXPECT_EQ(h->plt.refcount, 0);
  EXPECT_TRUE(h->non_elf);
  EXPECT_FALSE(h->ref_regular || h->def_regular || h->ref_dynamic || h->def_dynamic || h->forced_local || h->dynamic ||
               h->needs_plt || h->is_weakalias);
  EXPECT_EQ(h->versioned, unknown);
  EXPECT_EQ(h->size, 0u);
  EXPECT_EQ(h->dynstr_index, 0u);
  EXPECT_EQ(h->u.alias, nullptr);
  EXPECT_EQ(h->verinfo.verdef, nullptr);

  // A back end that cannot count gives every new entry -1, and the
  // generic ELF table carries the generic object id.
  oxl *out = _oxl_new_oxl();
  out->filename = strdup("generic-out");
  out->target = &elf32_le_vec;
  out->direction = OXL_DIRECTION_WRITE;
  ASSERT_TRUE(oxl_set_format(out, OXL_FORMAT_OBJECT));
  oxl_link_hash_table *t = _oxl_elf_link_hash_table_create(out);
  ASSERT_NE(t, nullptr);
  auto *gtab = reinterpret_cast<elf_link_hash_table *>(t);
  EXPECT_EQ(gtab->hash_table_id, GENERIC_ELF32_DATA);
  EXPECT_EQ(gtab->init_got_refcount.refcount, -1);
  elf_link_hash_entry *g = elf_link_hash_lookup(gtab, "x", true, true, false);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->got.refcount, -1);
  EXPECT_EQ(g->plt.refcount, -1);
  t->free_table(out);
  EXPECT_FALSE(out->is_linker_output);
  oxl_close_all_done(out);
}

// Gives an entry a dynamic index and a name in .dynstr, as recording it
// would.
void give_dynindex(ElfLink &l, elf_link_hash_entry *h, int index)
{
  elf_link_hash_table *htab = l.htab();
  if (htab->dynstr == nullptr)
    htab->dynstr = _oxl_elf_strtab_init();
  h->dynsym_index = index;
  h->dynstr_index = static_cast<uint32_t>(_oxl_elf_strtab_add(htab->dynstr, h->root.root.string, false));
}

TEST(ElfLinkTable, HidingASymbol)
{
  ElfLink l;
  elf_link_hash_entry *plain = l.entry("plain", true);
  plain->plt.refcount = 3;
  plain->needs_plt = 1;
  _oxl_elf_link_hash_hide_symbol(&l.info, plain, true);
  EXPECT_TRUE(plain->forced_local);
  EXPECT_EQ(plain->plt.offset, ~oxl_vma{0});
  EXPECT_FALSE(plain->needs_plt);
  EXPECT_EQ(plain->dynsym_index, -1);

  // An indirect function keeps its PLT.
  elf_link_hash_entry *ifunc = l.entry("ifunc", true);
  ifunc->type = STT_ZUN_IFUNC;
  ifunc->plt.refcount = 2;
  ifunc->needs_plt = 1;
  _oxl_elf_link_hash_hide_symbol(&l.info, ifunc, false);
  EXPECT_EQ(ifunc->plt.refcount, 2);
  EXPECT_TRUE(ifunc->needs_plt);
  EXPECT_FALSE(ifunc->forced_local);

  // A dynamic symbol gives up its index and its reference on the name.
  elf_link_hash_entry *dyn = l.entry("dyn", true);
  give_dynindex(l, dyn, 5);
  const size_t idx = dyn->dynstr_index;
  EXPECT_EQ(_oxl_elf_strtab_refcount(l.htab()->dynstr, idx), 1u);
  _oxl_elf_link_hash_hide_symbol(&l.info, dyn, true);
  EXPECT_EQ(dyn->dynsym_index, -1);
  EXPECT_EQ(dyn->dynstr_index, 0u);
  EXPECT_EQ(_oxl_elf_strtab_refcount(l.htab()->dynstr, idx), 0u);

  // The target slot hides for good, also from shared objects.
  dyn->def_dynamic = dyn->ref_dynamic = dyn->dynamic_def = 1;
  _oxl_elf_link_hide_symbol(l.out, &l.info, &dyn->root);
  EXPECT_FALSE(dyn->def_dynamic || dyn->ref_dynamic || dyn->dynamic_def);
}

TEST(ElfLinkTable, CopyingAnIndirectSymbol)
{
  ElfLink l;
  elf_link_hash_entry *dir = l.entry("dir", true);
  elf_link_hash_entry *ind = l.entry("ind", true);

  // Not yet indirect: only the reference flags move.
  ind->ref_regular = ind->needs_plt = ind->ref_dynamic = 1;
  ind->got.refcount = 4;
  give_dynindex(l, ind, 7);
  _oxl_elf_link_hash_copy_indirect(&l.info, dir, ind);
  EXPECT_TRUE(dir->ref_regular && dir->needs_plt && dir->ref_dynamic);
  EXPECT_EQ(dir->got.refcount, 0);
  EXPECT_EQ(dir->dynsym_index, -1);
  EXPECT_EQ(ind->dynsym_index, 7);

  // Indirect: counts and the dynamic index move; the target's own name
  // reference goes when both had one.
  give_dynindex(l, dir, 3);
  const size_t dir_idx = dir->dynstr_index;
  ind->root.state = LINK_HASH_INDIRECT;
  ind->root.real_entry = &dir->root;
  dir->got.refcount = -1;
  ind->plt.refcount = 2;
  _oxl_elf_link_hash_copy_indirect(&l.info, dir, ind);
  EXPECT_EQ(dir->got.refcount, 4);
  EXPECT_EQ(dir->plt.refcount, 2);
  EXPECT_EQ(ind->got.refcount, 0);
  EXPECT_EQ(ind->plt.refcount, 0);
  EXPECT_EQ(dir->dynsym_index, 7);
  EXPECT_EQ(ind->dynsym_index, -1);
  EXPECT_EQ(ind->dynstr_index, 0u);
  EXPECT_EQ(_oxl_elf_strtab_refcount(l.htab()->dynstr, dir_idx), 0u);

  // A versioned-hidden target does not take dynamic references.
  elf_link_hash_entry *hidden = l.entry("h@V", true);
  hidden->versioned = versioned_hidden;
  elf_link_hash_entry *ref = l.entry("r", true);
  ref->ref_dynamic = 1;
  _oxl_elf_link_hash_copy_indirect(&l.info, hidden, ref);
  EXPECT_FALSE(hidden->ref_dynamic);
}

TEST(ElfLinkTable, NumberingDynamicSymbols)
{
  // An empty table still counts the null entry.
  {
    ElfLink l(&arm_elf32_le_vec, output_pde);
    unsigned long sections = 99;
    EXPECT_EQ(_oxl_elf_link_renumber_dynsyms(l.out, &l.info, &sections), 1u);
    EXPECT_EQ(sections, 0u);
  }

  // The numbering that lists the entries it numbers numbers them alike.
  for (const bool listing : {false, true}) {
    SCOPED_TRACE(listing ? "listing" : "two walks");
    ElfLink l(&arm_elf32_le_vec, output_dll);
    elf_link_hash_table *htab = l.htab();
    htab->dynamic_relocs = true;
    asection *text = oxl_make_section_with_flags(l.out, ".text", OXL_SEC_ALLOC | OXL_SEC_CODE | OXL_SEC_READONLY);
    asection *note = oxl_make_section_with_flags(l.out, ".comment", OXL_SEC_NO_FLAGS);
    asection *data = oxl_make_section_with_flags(l.out, ".data", OXL_SEC_ALLOC | OXL_SEC_DATA);
    elf_link_hash_entry *a = l.entry("a", true);
    elf_link_hash_entry *none = l.entry("none", true);
    elf_link_hash_entry *b = l.entry("b", true);
    elf_link_hash_entry *loc = l.entry("loc", true);
    give_dynindex(l, a, 1);
    give_dynindex(l, b, 2);
    give_dynindex(l, loc, 3);
    loc->forced_local = 1;
    elf_link_local_dynamic_entry dl{};
    dl.dynindx = -1;
    htab->dynlocal = &dl;

    unsigned long sections = 0;
    std::vector<elf_link_hash_entry *> listed;
    const size_t count = listing ? elf_link_renumber_listing_dynsyms(l.out, &l.info, &sections, listed)
                                 : _oxl_elf_link_renumber_dynsyms(l.out, &l.info, &sections);
    // Section symbols of the allocated sections, then the forced-local
    // entry, the local dynamic entry, then the other entries.
    EXPECT_EQ(sections, 2u);
    EXPECT_EQ(elf_section_link(text)->dynindx, 1);
    EXPECT_EQ(elf_section_link(note)->dynindx, 0);
    EXPECT_EQ(elf_section_link(data)->dynindx, 2);
    EXPECT_EQ(loc->dynsym_index, 3);
    EXPECT_EQ(dl.dynindx, 4);
    EXPECT_EQ(htab->local_dynsymcount, 4u);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(htab->dynsymcount, 7u);
    EXPECT_EQ(none->dynsym_index, -1);
    std::vector<int> globals = {a->dynsym_index, b->dynsym_index};
    std::sort(globals.begin(), globals.end());
    EXPECT_EQ(globals, (std::vector<int>{5, 6}));
    if (listing) {
      // Every entry with an index, in the order of the table's walk.
      std::vector<elf_link_hash_entry *> walked;
      elf_link_hash_traverse(
          htab,
          [](elf_link_hash_entry *h, void *data) {
            if (h->dynsym_index != -1)
              static_cast<std::vector<elf_link_hash_entry *> *>(data)->push_back(h);
            return true;
          },
          &walked);
      EXPECT_EQ(listed, walked);
      EXPECT_EQ(listed.size(), 3u);
    }
    htab->dynlocal = nullptr;
    if (listing)
      continue;

    // Without dynamic relocations no section gets a symbol.
    htab->dynamic_relocs = false;
    EXPECT_EQ(_oxl_elf_link_renumber_dynsyms(l.out, &l.info, &sections), 4u);
    EXPECT_EQ(sections, 0u);
    EXPECT_EQ(elf_section_link(text)->dynindx, 0);
  }
}

}  // namespace
