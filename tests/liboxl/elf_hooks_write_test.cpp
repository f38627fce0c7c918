// The writing hooks of NaCl and VxWorks targets: a NaCl executable whose
// code segment is filled to its page's end with code and whose headers go
// to the read-only data segment, and the VxWorks hooks that need no link
// tables (the loader's own symbols, the thread-local dynamic tags and the
// links of the unloaded PLT relocations).
#include "elf_write_util.h"

#include "elf32-arm.h"

using namespace oxl_test;

namespace {

constexpr flagword CODE = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY | OXL_SEC_CODE;
constexpr flagword RODATA = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY | OXL_SEC_DATA;

}  // namespace

TEST(NaclWrite, CodeIsFilledToItsPageAndTheHeadersGoWithTheReadOnlyData)
{
  ScratchDir dir;
  const std::string path = dir.file("nacl.elf");
  {
    ElfOutput o(path, "elf32-littlearm", OXL_FILE_EXEC | OXL_FILE_PAGED, &arm_elf32_nacl_le_vec);
    asection *text = o.section(".text", CODE, 12, 4, 0x10000);
    asection *rodata = o.section(".rodata", RODATA, 8, 2, 0x30000 + 0x1000);
    o.finish_tables();
    ASSERT_TRUE(oxl_set_start_address(o.abfd, text->vma));
    ASSERT_TRUE(o.contents(text, std::string(12, '\x11')));
    ASSERT_TRUE(o.contents(rodata, std::string(8, '\x22')));
    ASSERT_TRUE(o.close()) << oxl_errmsg(oxl_get_error());
  }
  EXPECT_TRUE(read_cleanly("llvm-readelf -a -W", path));
  ReadBack back(path);
  ASSERT_TRUE(back.ok);
  const elf_internal_ehdr *ehdr = elf_elfheader(back.abfd);
  ASSERT_EQ(ehdr->e_phnum, 2u);
  const elf_internal_phdr *code = &elf_tdata(back.abfd)->phdr[0];
  const elf_internal_phdr *data = &elf_tdata(back.abfd)->phdr[1];
  // In address order; the code to its page's end, the headers with the
  // read-only data.
  EXPECT_EQ(code->p_vaddr, 0x10000u);
  EXPECT_EQ(code->p_filesz, 0x10000u);
  EXPECT_EQ(code->p_flags, PF_R | PF_X);
  EXPECT_EQ(data->p_vaddr, 0x30000u);
  EXPECT_EQ(data->p_offset, 0u);
  EXPECT_LE(ehdr->e_phoff + 2 * 32, 0x1000u);
  // The fill is the architecture's code fill (zeros for ARM).
  const std::string file = ScratchDir::read(path);
  const size_t fill_at = code->p_offset + 12, fill_size = 0x10000 - 12;
  ASSERT_GE(file.size(), fill_at + fill_size);
  void *fill = back.abfd->arch_info->fill(fill_size, false, true);
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(file.compare(fill_at, fill_size, static_cast<const char *>(fill), fill_size), 0);
  free(fill);
}

TEST(VxworksWrite, LoaderSymbolsAndThreadLocalTags)
{
  oxl *abfd = oxl_create("vx.o", nullptr);
  ASSERT_NE(abfd, nullptr);
  abfd->target = &arm_elf32_vxworks_le_vec;
  ASSERT_TRUE(oxl_set_format(abfd, OXL_FORMAT_OBJECT));
  for (const auto &[name, gott] : {std::pair{"__GOTT_BASE__", true}, std::pair{"__GOTT_INDEX__", true},
                                   std::pair{"_GOTT_BASE__", false}, std::pair{"__GOTT_BASE", false}})
    EXPECT_EQ(elf_vxworks_gott_symbol_p(abfd, name), gott) << name;

  // From a shared input the loader's symbols are weak; others stay.
  abfd->flags |= OXL_FILE_DYNAMIC;
  for (const char *name : {"__GOTT_BASE__", "other"}) {
    elf_internal_sym sym{};
    sym.st_info = ELF_ST_INFO(STB_GLOBAL, STT_OBJECT);
    flagword flags = OXL_SYM_GLOBAL;
    const char *n = name;
    EXPECT_TRUE(elf_vxworks_add_symbol_hook(abfd, nullptr, &sym, &n, &flags, nullptr, nullptr));
    const bool weak = strcmp(name, "other") != 0;
    EXPECT_EQ(ELF_ST_BIND(sym.st_info), weak ? STB_WEAK : STB_GLOBAL) << name;
    EXPECT_EQ((flags & OXL_SYM_WEAK) != 0, weak) << name;
  }

  // The thread-local tags take the addresses and sizes of their sections.
  asection *tls_data = oxl_make_section_with_flags(abfd, ".tls_data", OXL_SEC_ALLOC | OXL_SEC_HAS_CONTENTS);
  ASSERT_NE(tls_data, nullptr);
  tls_data->vma = 0x4000;
  tls_data->size = 0x30;
  tls_data->alignment_power = 3;
  struct {
    oxl_vma tag, value;
    bool handled;
  } tags[] = {{0x60000010, 0x4000, true},
              {0x60000011, 0x30, true},
              {0x60000015, 8, true},
              {0x60000012, 0, false} /* no .tls_vars */,
              {DT_NEEDED, 0, false}};
  for (const auto &t : tags) {
    elf_internal_dyn dyn{};
    dyn.d_tag = t.tag;
    EXPECT_EQ(elf_vxworks_finish_dynamic_entry(abfd, &dyn), t.handled) << std::hex << t.tag;
    if (t.handled)
      EXPECT_EQ(dyn.d_val, t.value) << std::hex << t.tag;
  }
  _oxl_delete_oxl(abfd);
}

TEST(VxworksWrite, UnloadedPltRelocationsLinkToTheSymbolsAndThePlt)
{
  ScratchDir dir;
  const std::string path = dir.file("vx.o");
  {
    ElfOutput o(path, "elf32-littlearm", OXL_FILE_NO_FLAGS, &arm_elf32_vxworks_le_vec);
    asection *plt = o.section(".plt", CODE, 8);
    // VxWorks relocations carry addends.
    asection *unloaded = o.section(".rela.plt.unloaded", OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY, 12);
    elf_section_data_of(unloaded)->this_hdr.sh_type = SHT_RELA;
    o.symbol("f", plt, 0, OXL_SYM_GLOBAL | OXL_SYM_FUNCTION);
    o.finish_tables();
    ASSERT_TRUE(o.contents(plt, std::string(8, '\0')));
    ASSERT_TRUE(o.contents(unloaded, std::string(12, '\0')));
    ASSERT_TRUE(o.close()) << oxl_errmsg(oxl_get_error());
  }
  ReadBack back(path);
  ASSERT_TRUE(back.ok);
  // The reader takes the table for the PLT's relocations: its header is
  // looked at.
  const elf_internal_shdr *h = nullptr;
  for (unsigned int i = 1; i < elf_numsections(back.abfd); i++) {
    const char *n = oxl_elf_string_from_elf_section(back.abfd, elf_elfheader(back.abfd)->e_shstrndx,
                                                    elf_elfsections(back.abfd)[i]->sh_name);
    if (n != nullptr && strcmp(n, ".rela.plt.unloaded") == 0)
      h = elf_elfsections(back.abfd)[i];
  }
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->sh_link, elf_tdata(back.abfd)->symtab_section);
  EXPECT_EQ(h->sh_info, elf_section_data_of(oxl_get_section_by_name(back.abfd, ".plt"))->this_idx);
}
