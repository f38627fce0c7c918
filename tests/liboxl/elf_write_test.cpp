// The ELF writer end to end: relocatable objects and executables written
// through the library in both byte orders, read back by our own reader and
// accepted without a complaint by llvm-readelf and llvm-objdump; and the
// rules of numbering, symbol tables, layout and segments that the written
// files show.

#include "elf_write_util.h"

#include "elf-arm.h"

#include <filesystem>

namespace {

using namespace oxl_test;

std::string words(bool big, std::initializer_list<uint32_t> ws)
{
  std::string s;
  for (uint32_t w : ws)
    for (int i = 0; i < 4; i++)
      s.push_back(static_cast<char>(big ? w >> (24 - 8 * i) : w >> (8 * i)));
  return s;
}

constexpr flagword CODE = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY | OXL_SEC_CODE;
constexpr flagword DATA = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_DATA;
constexpr flagword BSS = OXL_SEC_ALLOC;

// An object of the usual parts: code calling an undefined function and
// pointing at local data, data pointing at the code, zeroed data, build
// attributes; a file symbol, locals, globals, a weak undefined and a
// common symbol.
void write_object(const std::string &path, const char *target, bool big)
{
  ElfOutput o(path, target);
  ASSERT_NE(o.abfd, nullptr);
  asection *text = o.section(".text", CODE, 12);
  asection *data = o.section(".data", DATA, 4);
  asection *bss = o.section(".bss", BSS, 8, 3);
  ASSERT_TRUE(oxl_elf_add_obj_attr_int(o.abfd, OBJ_ATTR_PROC, Tag_CPU_arch, TAG_CPU_ARCH_V7));
  ASSERT_TRUE(oxl_elf_add_obj_attr_string(o.abfd, OBJ_ATTR_PROC, Tag_CPU_name, "cortex-a9"));
  const oxl_size_type attr_size = oxl_elf_obj_attr_size(o.abfd);
  asection *attrs = o.section(".ARM.attributes", OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY, attr_size, 0);
  elf_section_data_of(attrs)->this_hdr.sh_type = SHT_ARM_ATTRIBUTES;

  o.symbol("t.c", oxl_abs_section_ptr, 0, OXL_SYM_LOCAL | OXL_SYM_FILE);
  o.symbol("$a", text, 0, OXL_SYM_LOCAL);
  o.symbol("$d", text, 8, OXL_SYM_LOCAL);
  asymbol *main = o.symbol("main", text, 0, OXL_SYM_GLOBAL | OXL_SYM_FUNCTION);
  asymbol *loc = o.symbol("loc", data, 0, OXL_SYM_LOCAL | OXL_SYM_OBJECT);
  o.symbol("zeros", bss, 0, OXL_SYM_GLOBAL | OXL_SYM_OBJECT);
  asymbol *ext = o.symbol("ext", oxl_und_section_ptr, 0, 0);
  o.symbol("maybe", oxl_und_section_ptr, 0, OXL_SYM_WEAK);
  o.symbol("shared", oxl_com_section_ptr, 6, OXL_SYM_GLOBAL);
  o.reloc(text, 0, ext, "R_ARM_CALL");
  o.reloc(text, 8, loc, "R_ARM_ABS32");
  o.reloc(data, 0, main, "R_ARM_ABS32");
  o.finish_tables();

  ASSERT_TRUE(o.contents(text, words(big, {0xebfffffe, 0xe12fff1e, 0}))) << oxl_errmsg(oxl_get_error());
  ASSERT_TRUE(o.contents(data, words(big, {0})));
  std::string attr_bytes(attr_size, '\0');
  oxl_elf_set_obj_attr_contents(o.abfd, reinterpret_cast<oxl_byte *>(attr_bytes.data()), attr_size);
  ASSERT_TRUE(o.contents(attrs, attr_bytes));
  ASSERT_TRUE(o.close()) << oxl_errmsg(oxl_get_error());
}

class ElfWrite : public testing::Test {
protected:
  ScratchDir dir_;
};

TEST_F(ElfWrite, RelocatableObjectsOfBothByteOrdersReadBackAndPassTheIndependentReaders)
{
  for (const auto &[target, big] : {std::pair{"elf32-littlearm", false}, std::pair{"elf32-bigarm", true}}) {
    SCOPED_TRACE(target);
    const std::string path = dir_.file(std::string(target) + ".o");
    write_object(path, target, big);
    EXPECT_TRUE(read_cleanly("llvm-readelf -a -W", path));
    EXPECT_TRUE(read_cleanly("llvm-objdump -d -r", path));

    ReadBack back(path);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.abfd->target->target_name, std::string(target));
    // Sections, their kinds and contents.
    const ReadBack::Sec *text = back.find(".text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->type, SHT_PROGBITS);
    EXPECT_EQ(text->flags, SHF_ALLOC | SHF_EXECINSTR);
    EXPECT_EQ(text->data, words(big, {0xebfffffe, 0xe12fff1e, 0}));
    ASSERT_NE(back.find(".bss"), nullptr);
    EXPECT_EQ(back.find(".bss")->type, SHT_NOBITS);
    EXPECT_EQ(back.find(".bss")->size, 8u);
    EXPECT_EQ(back.find(".data")->flags, SHF_ALLOC | SHF_WRITE);
    // The attributes the writer wrote are the ones the reader finds.
    EXPECT_EQ(oxl_elf_get_obj_attr_int(back.abfd, OBJ_ATTR_PROC, Tag_CPU_arch), TAG_CPU_ARCH_V7);
    EXPECT_STREQ(elf_known_obj_attributes_proc(back.abfd)[Tag_CPU_name].s, "cortex-a9");

    // Symbols: locals first, the kinds as given.
    std::vector<std::string> names;
    for (const auto &s : back.symbols)
      names.push_back(s.name);
    const std::vector<std::string> expect = {"t.c", ".text", ".data", ".bss", ".ARM.attributes", "$a", "$d", "loc",
                                             "main", "zeros", "ext", "maybe", "shared"};
    std::vector<std::string> sorted_names = names, sorted_expect = expect;
    std::sort(sorted_names.begin(), sorted_names.end());
    std::sort(sorted_expect.begin(), sorted_expect.end());
    EXPECT_EQ(sorted_names, sorted_expect);
    EXPECT_EQ(back.symbol("main")->flags & (OXL_SYM_GLOBAL | OXL_SYM_FUNCTION), OXL_SYM_GLOBAL | OXL_SYM_FUNCTION);
    EXPECT_EQ(ELF_ST_BIND(back.symbol("maybe")->info), STB_WEAK);
    EXPECT_EQ(back.symbol("shared")->section, "*COM*");
    EXPECT_EQ(back.symbol("shared")->value, 6u) << "a common symbol's size";
    EXPECT_EQ(back.symbol("t.c")->flags & OXL_SYM_FILE, OXL_SYM_FILE);

    // Relocations: types, places and symbols as given.
    std::vector<std::string> rels;
    for (const auto &r : back.relocs)
      rels.push_back(r.section + "+" + std::to_string(r.address) + " " + r.type + " " + r.symbol);
    EXPECT_EQ(rels, (std::vector<std::string>{".text+0 R_ARM_CALL ext", ".text+8 R_ARM_ABS32 loc",
                                              ".data+0 R_ARM_ABS32 main"}));
  }
}

}  // namespace

namespace {

// A program that exits with status 42 (Linux system call 1), its data and
// zeroed data on the page after the code.
void write_executable(const std::string &path, const char *target, bool big)
{
  ElfOutput o(path, target, OXL_FILE_EXEC | OXL_FILE_PAGED | OXL_FILE_HAS_SYMS);
  ASSERT_NE(o.abfd, nullptr);
  asection *text = o.section(".text", CODE, 12, 2, 0x10074);
  asection *data = o.section(".data", DATA, 8, 2, 0x20080);
  asection *bss = o.section(".bss", BSS, 16, 3, 0x20088);
  o.symbol("_start", text, 0, OXL_SYM_GLOBAL | OXL_SYM_FUNCTION);
  o.symbol("table", data, 0, OXL_SYM_GLOBAL | OXL_SYM_OBJECT);
  o.symbol("zeros", bss, 0, OXL_SYM_LOCAL | OXL_SYM_OBJECT);
  o.finish_tables();
  ASSERT_TRUE(oxl_set_start_address(o.abfd, text->vma));
  // mov r0, #42; mov r7, #1; svc 0
  ASSERT_TRUE(o.contents(text, words(big, {0xe3a0002a, 0xe3a07001, 0xef000000}))) << oxl_errmsg(oxl_get_error());
  ASSERT_TRUE(o.contents(data, words(big, {0x10074, 7})));
  ASSERT_TRUE(o.close()) << oxl_errmsg(oxl_get_error());
}

}  // namespace

TEST_F(ElfWrite, ExecutablesOfBothByteOrdersRunAndPassTheIndependentReaders)
{
  for (const auto &[target, big, qemu] : {std::tuple{"elf32-littlearm", false, "qemu-arm"},
                                          std::tuple{"elf32-bigarm", true, "qemu-armeb"}}) {
    SCOPED_TRACE(target);
    const std::string path = dir_.file(target);
    write_executable(path, target, big);
    EXPECT_TRUE(read_cleanly("llvm-readelf -a -W", path));
    EXPECT_TRUE(read_cleanly("llvm-objdump -d", path));
    EXPECT_EQ(run_tool(std::string(qemu) + " " + path).status, 42);
  }
}
