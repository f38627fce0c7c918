// The link tables of the ARM target variants: what each one's creator
// sets (PLT geometry, record form, variant flags), and the record size
// and the FDPIC section-symbol rule that follow from them.

#include "elf32-arm-link.h"
#include "elflink_objects.h"
#include "elflink_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ArmVariants, EachTableStartsWithItsVariant)
{
  oxl_init();
  const struct {
    const oxl_target *target;
    arm_plt_variant variant;
    unsigned int header, entry;
    int use_rel, fdpic, nacl, vxworks, symbian;
  } cases[] = {
      {&arm_elf32_fdpic_le_vec, arm_plt_variant::fdpic, 0, 40, 1, 1, 0, 0, 0},
      {&arm_elf32_nacl_le_vec, arm_plt_variant::nacl, 64, 16, 1, 0, 1, 0, 0},
      {&arm_elf32_vxworks_le_vec, arm_plt_variant::vxworks_exec, 16, 24, 0, 0, 0, 1, 0},
      {&arm_elf32_symbian_be_vec, arm_plt_variant::symbian, 0, 8, 1, 0, 0, 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.target->target_name);
    const std::string path = testing::TempDir() + "arm-variant.out";
    oxl *out = oxl_openw(path.c_str(), nullptr);
    ASSERT_NE(out, nullptr);
    out->target = c.target;
    ASSERT_TRUE(oxl_set_format(out, OXL_FORMAT_OBJECT));
    oxl_link_info info{};
    info.output_oxl = out;
    info.link_hash = out->target->link_hash_table_create(out);
    elf32_arm_link_hash_table *t = elf32_arm_hash_table(&info);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->dyn.variant, c.variant);
    EXPECT_EQ(t->dyn.plt_header_size, c.header);
    EXPECT_EQ(t->dyn.plt_entry_size, c.entry);
    EXPECT_EQ(t->use_rel, c.use_rel);
    EXPECT_EQ(elf32_arm_dynreloc_size(t), c.use_rel ? 8u : 12u);
    EXPECT_EQ(t->is_fdpic, c.fdpic);
    EXPECT_EQ(t->var.is_nacl, c.nacl);
    EXPECT_EQ(t->var.is_vxworks, c.vxworks);
    EXPECT_EQ(t->var.is_symbian, c.symbian);
    EXPECT_TRUE(elf32_arm_variant_plt(t));
    // Symbian links are relocatable executables that may always use BLX.
    EXPECT_EQ(t->root.is_relocatable_executable, c.symbian != 0);
    EXPECT_EQ(t->use_blx, c.symbian);
    info.link_hash->free_table(out);
    oxl_close_all_done(out);
  }
}

TEST(ArmVariants, FdpicKeepsSymbolsOfDataAndCodeSectionsOnly)
{
  oxl_init();
  const std::string path = testing::TempDir() + "arm-fdpic-omit.out";
  oxl *out = oxl_openw(path.c_str(), "elf32-littlearm-fdpic");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(oxl_set_format(out, OXL_FORMAT_OBJECT));
  asection *s = oxl_make_section(out, ".x");
  ASSERT_NE(s, nullptr);
  const struct {
    unsigned int type;
    bool omitted;
  } cases[] = {{SHT_NULL, false}, {SHT_PROGBITS, false}, {SHT_NOBITS, false},
               {SHT_NOTE, true},  {SHT_DYNSYM, true},    {SHT_REL, true}};
  for (const auto &c : cases) {
    elf_section_data_of(s)->this_hdr.sh_type = c.type;
    EXPECT_EQ(elf32_arm_fdpic_omit_section_dynsym(out, nullptr, s), c.omitted) << c.type;
  }
  oxl_close_all_done(out);
}

TEST(ArmVariants, VxworksGotSymbolsAreGlobalAgainWhenUndefined)
{
  oxl_init();
  const std::string path = testing::TempDir() + "arm-vxworks-sym.out";
  oxl *out = oxl_openw(path.c_str(), nullptr);
  ASSERT_NE(out, nullptr);
  out->target = &arm_elf32_vxworks_le_vec;
  oxl_link_info info{};
  info.output_oxl = out;
  const struct {
    const char *name;
    link_hash_type state;
    unsigned char bind;
  } cases[] = {{"__GOTT_BASE__", LINK_HASH_UNDEFWEAK, STB_GLOBAL},
               {"__GOTT_INDEX__", LINK_HASH_UNDEFWEAK, STB_GLOBAL},
               {"__GOTT_BASE__", LINK_HASH_DEFWEAK, STB_WEAK},
               {"other", LINK_HASH_UNDEFWEAK, STB_WEAK}};
  for (const auto &c : cases) {
    elf_link_hash_entry h{};
    h.root.state = c.state;
    elf_internal_sym sym{};
    sym.st_info = ELF_ST_INFO(STB_WEAK, STT_OBJECT);
    EXPECT_EQ(elf_vxworks_link_output_symbol_hook(&info, c.name, &sym, nullptr, &h), 1);
    EXPECT_EQ(ELF_ST_BIND(sym.st_info), c.bind) << c.name << " " << int{c.state};
    EXPECT_EQ(ELF_ST_TYPE(sym.st_info), STT_OBJECT);
  }
  oxl_close_all_done(out);
}

TEST(ArmVariants, SymbolAdditionEntersTheVxworksGotSymbolsWeak)
{
  oxl_init();
  // A symbol of a shared input, in each kind of link: only VxWorks' loader
  // symbols change; a link whose table is not ARM's is refused.
  const struct {
    const oxl_target *target;
    const char *name;
    bool ok;
    unsigned char bind;
  } cases[] = {{&arm_elf32_vxworks_le_vec, "__GOTT_BASE__", true, STB_WEAK},
               {&arm_elf32_vxworks_le_vec, "other", true, STB_GLOBAL},
               {&arm_elf32_le_vec, "__GOTT_BASE__", true, STB_GLOBAL},
               {&elf32_le_vec, "__GOTT_BASE__", false, STB_GLOBAL}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.target->target_name) + " " + c.name);
    elflink_test::ElfLink l(c.target);
    ASSERT_TRUE(l.ok);
    l.out->flags |= OXL_FILE_DYNAMIC;
    elf_internal_sym sym{};
    sym.st_info = ELF_ST_INFO(STB_GLOBAL, STT_OBJECT);
    flagword flags = OXL_SYM_GLOBAL;
    const char *name = c.name;
    asection *sec = oxl_und_section_ptr;
    oxl_vma value = 0;
    EXPECT_EQ(elf32_arm_add_symbol_hook(l.out, &l.info, &sym, &name, &flags, &sec, &value), c.ok);
    EXPECT_EQ(ELF_ST_BIND(sym.st_info), c.bind);
    EXPECT_EQ((flags & OXL_SYM_WEAK) != 0, c.bind == STB_WEAK);
  }
}

// A local symbol out of place among the globals gets no hash entry; a GOT
// or descriptor relocation against it is no local's either, so the scan
// of the plain and FDPIC tables makes no per-local counts for it (they
// stop at the input's local count).
TEST(ArmVariants, TheScanLeavesAGlobalIndexWithoutEntryOutOfTheLocalCounts)
{
  oxl_init();
  constexpr uint32_t R_GOT32 = 26, R_FUNCDESC = 163;
  for (const oxl_target *target : {&arm_elf32_le_vec, &arm_elf32_fdpic_le_vec}) {
    for (const uint32_t r_type : {R_GOT32, R_FUNCDESC}) {
      SCOPED_TRACE(std::string(target->target_name) + " " + std::to_string(r_type));
      elflink_test::ElfLink l(target);
      ASSERT_TRUE(l.ok);
      std::string rel;
      for (const uint32_t v : {0u, 1u << 8 | r_type})
        for (int i = 0; i < 4; i++)
          rel += static_cast<char>(v >> (8 * i));
      // Symbol 1 is local but past the table's one local, the null symbol.
      const std::string bytes =
          elflink_test::build_object({{"loc", elflink_test::DATA, STB_LOCAL, STT_OBJECT, 4}}, false, "",
                                     {{".rel.text", SHT_REL, 0x40, 0, 5, 1, 4, 8, rel}});
      oxl *in = l.open(bytes, "a.o");
      ASSERT_NE(in, nullptr);
      ASSERT_TRUE(l.add(in));
      ASSERT_EQ(elf_local_symbol_count(in), 1u);
      EXPECT_TRUE(oxl_link_check_relocs(in, &l.info));
      EXPECT_EQ(elf_tdata(in)->local_got.refcounts, nullptr);
      EXPECT_EQ(elf32_arm_tdata(in)->local_fdpic_counts, nullptr);
    }
  }
}

}  // namespace
