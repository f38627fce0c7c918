// The ELF writer end to end: relocatable objects and executables written
// through the library in both byte orders, read back by our own reader and
// accepted without a complaint by llvm-readelf and llvm-objdump; and the
// rules of numbering, symbol tables, layout and segments that the written
// files show.

#include "elf_write_util.h"

#include "elf32-arm-const.h"

#include <filesystem>

namespace {

using namespace oxl_test;

// Builds the bytes by shifting, so the result depends on the wanted byte order and not on the
// host's. The word 0x10074 becomes 00 01 00 74 when big is true and 74 00 01 00 when it is false.
std::string words(bool big, std::initializer_list<uint32_t> ws)
{
  std::string s;
  for (uint32_t w : ws)
    for (int i = 0; i < 4; i++)
      s.push_back(static_cast<char>(big ? w >> (24 - 8 * i) : w >> (8 * i)));
  return s;
}

constexpr flagword CODE = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY | OXL_SEC_CODE;
// With no OXL_SEC_READONLY here, .data is expected to read back with SHF_WRITE, while .text, made
// from CODE, is not.
constexpr flagword DATA = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_DATA;
// Allocated but with neither load nor contents flags: such a section has a size and no bytes in
// the file, and is expected back as SHT_NOBITS.
constexpr flagword BSS = OXL_SEC_ALLOC;

// An object of the usual parts: code calling an undefined function and
// pointing at local data, data pointing at the code, zeroed data, build
// attributes; a file symbol, locals, globals, a weak undefined and a
// common symbol.
void write_object(const std::string &path, const char *target, bool big)
{
  ElfOutput o(path, target);
  // A failed ASSERT leaves this function but not the test that called it, so the caller still goes
  // on to read the path.
  ASSERT_NE(o.abfd, nullptr);
  asection *text = o.section(".text", CODE, 12);
  asection *data = o.section(".data", DATA, 4);
  asection *bss = o.section(".bss", BSS, 8, 3);
  ASSERT_TRUE(oxl_elf_add_obj_attr_int(o.abfd, OBJ_ATTR_PROC, Tag_CPU_arch, TAG_CPU_ARCH_V7));
  ASSERT_TRUE(oxl_elf_add_obj_attr_string(o.abfd, OBJ_ATTR_PROC, Tag_CPU_name, "cortex-a9"));
  // The size is taken after both attributes are added, because the section is made with it and the
  // same number later bounds the buffer the attributes are written into.
  const oxl_size_type attr_size = oxl_elf_obj_attr_size(o.abfd);
  asection *attrs = o.section(".ARM.attributes", OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY, attr_size, 0);
  // The section flags say nothing of this ELF type, so it is put straight into the section's
  // header, before the first contents are written.
  elf_section_data_of(attrs)->this_hdr.sh_type = SHT_ARM_ATTRIBUTES;

  o.symbol("t.c", oxl_abs_section_ptr, 0, OXL_SYM_LOCAL | OXL_SYM_FILE);
  o.symbol("$a", text, 0, OXL_SYM_LOCAL);
  o.symbol("$d", text, 8, OXL_SYM_LOCAL);
  asymbol *main = o.symbol("main", text, 0, OXL_SYM_GLOBAL | OXL_SYM_FUNCTION);
  asymbol *loc = o.symbol("loc", data, 0, OXL_SYM_LOCAL | OXL_SYM_OBJECT);
  o.symbol("zeros", bss, 0, OXL_SYM_GLOBAL | OXL_SYM_OBJECT);
  // No flags are needed for a plain undefined symbol: its section alone says what it is.
  asymbol *ext = o.symbol("ext", oxl_und_section_ptr, 0, 0);
  o.symbol("maybe", oxl_und_section_ptr, 0, OXL_SYM_WEAK);
  // For a common symbol the value passed in is its size, here 6 bytes, not an address.
  o.symbol("shared", oxl_com_section_ptr, 6, OXL_SYM_GLOBAL);
  o.reloc(text, 0, ext, "R_ARM_CALL");
  o.reloc(text, 8, loc, "R_ARM_ABS32");
  o.reloc(data, 0, main, "R_ARM_ABS32");
  // To be called once per handle: it ends the symbol list with a null, which a second call would
  // count as a symbol, and it would also add the relocation pointers again.
  o.finish_tables();

  // Three words fill the 12 bytes of .text. The relocations above apply to the first, at offset 0,
  // and the third, at offset 8.
  ASSERT_TRUE(o.contents(text, words(big, {0xebfffffe, 0xe12fff1e, 0}))) << oxl_errmsg(oxl_get_error());
  ASSERT_TRUE(o.contents(data, words(big, {0})));
  std::string attr_bytes(attr_size, '\0');
  oxl_elf_set_obj_attr_contents(o.abfd, reinterpret_cast<oxl_byte *>(attr_bytes.data()), attr_size);
  ASSERT_TRUE(o.contents(attrs, attr_bytes));
  // A successful close clears the handle in ElfOutput, so the destructor does not release it
  // twice. After a failure the handle stays set and the destructor drops it.
  ASSERT_TRUE(o.close()) << oxl_errmsg(oxl_get_error());
}

// googletest makes a new fixture object for each test, so no two tests share a ScratchDir object.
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
    // The words are built in the target's own byte order, so this compares the raw bytes of the
    // file. It also shows that the relocated places were stored as they were given.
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
    // Nine of these names were passed to symbol(). The other four are the section names, from
    // section symbols that the writer adds by itself. Both lists are sorted before comparing, so
    // this checks the set and not the order.
    const std::vector<std::string> expect = {"t.c", ".text", ".data", ".bss", ".ARM.attributes", "$a",    "$d",
                                             "loc", "main",  "zeros", "ext",  "maybe",           "shared"};
    std::vector<std::string> sorted_names = names, sorted_expect = expect;
    std::sort(sorted_names.begin(), sorted_names.end());
    std::sort(sorted_expect.begin(), sorted_expect.end());
    EXPECT_EQ(sorted_names, sorted_expect);
    // Masking first means that both bits must be set while other flags the reader may add are
    // ignored.
    EXPECT_EQ(back.symbol("main")->flags & (OXL_SYM_GLOBAL | OXL_SYM_FUNCTION), OXL_SYM_GLOBAL | OXL_SYM_FUNCTION);
    EXPECT_EQ(ELF_ST_BIND(back.symbol("maybe")->info), STB_WEAK);
    EXPECT_EQ(back.symbol("shared")->section, "*COM*");
    EXPECT_EQ(back.symbol("shared")->value, 6u) << "a common symbol's size";
    EXPECT_EQ(back.symbol("t.c")->flags & OXL_SYM_FILE, OXL_SYM_FILE);

    // Relocations: types, places and symbols as given.
    std::vector<std::string> rels;
    for (const auto &r : back.relocs)
      rels.push_back(r.section + "+" + std::to_string(r.address) + " " + r.type + " " + r.symbol);
    // ReadBack goes through the sections in file order and through each one's relocations in turn,
    // so the order counts here. The addresses are offsets into the section.
    EXPECT_EQ(rels, (std::vector<std::string>{".text+0 R_ARM_CALL ext", ".text+8 R_ARM_ABS32 loc",
                                              ".data+0 R_ARM_ABS32 main"}));
  }
}

}  // namespace

namespace {

// The array has a ninth byte, the closing NUL of the literal, so users of it pass the length 8
// explicitly.
const char BUILD_ID[] = "\x01\x23\x45\x67\x89\xab\xcd\xef";

// A program that exits with status 42 (Linux system call 1), its build
// identifier note after the code, its data and zeroed data on the page
// after that.
void write_executable(const std::string &path, const char *target, bool big)
{
  ElfOutput o(path, target, OXL_FILE_EXEC | OXL_FILE_PAGED | OXL_FILE_HAS_SYMS);
  ASSERT_NE(o.abfd, nullptr);
  // 12 bytes from 0x10074 end at 0x10080, exactly where the note starts. Likewise the 8 bytes of
  // .data at 0x20080 end at 0x20088, the address of .bss. A change to one size or address must
  // keep these ranges from overlapping.
  asection *text = o.section(".text", CODE, 12, 2, 0x10074);
  int note_size = 0;
  // Starting from a null buffer and a size of 0, the call returns a buffer that this function must
  // free, and stores its length in note_size.
  char *note = elfcore_write_note(o.abfd, nullptr, &note_size, "ZUN", NT_ZUN_BUILD_ID, BUILD_ID, 8);
  ASSERT_NE(note, nullptr);
  asection *id =
      o.section(".note.zun.build-id", CODE & ~OXL_SEC_CODE, static_cast<oxl_size_type>(note_size), 2, 0x10080);
  // Marks the section as a note by its ELF type. The test below expects exactly one PT_NOTE
  // segment to come of it.
  elf_section_data_of(id)->this_hdr.sh_type = SHT_NOTE;
  asection *data = o.section(".data", DATA, 8, 2, 0x20080);
  asection *bss = o.section(".bss", BSS, 16, 3, 0x20088);
  o.symbol("_start", text, 0, OXL_SYM_GLOBAL | OXL_SYM_FUNCTION);
  o.symbol("table", data, 0, OXL_SYM_GLOBAL | OXL_SYM_OBJECT);
  o.symbol("zeros", bss, 0, OXL_SYM_LOCAL | OXL_SYM_OBJECT);
  o.finish_tables();
  // The entry point is the start of .text, which is also where _start lies.
  ASSERT_TRUE(oxl_set_start_address(o.abfd, text->vma));
  // mov r0, #42; mov r7, #1; svc 0
  ASSERT_TRUE(o.contents(text, words(big, {0xe3a0002a, 0xe3a07001, 0xef000000}))) << oxl_errmsg(oxl_get_error());
  ASSERT_TRUE(o.contents(data, words(big, {0x10074, 7})));
  // The result is kept in a variable so that the buffer is freed before the ASSERT, which would
  // return at once on failure and leak it.
  const bool noted = o.contents(id, std::string(note, static_cast<size_t>(note_size)));
  free(note);
  ASSERT_TRUE(noted);
  ASSERT_TRUE(o.close()) << oxl_errmsg(oxl_get_error());
}

}  // namespace

TEST_F(ElfWrite, ExecutablesOfBothByteOrdersRunAndPassTheIndependentReaders)
{
  for (const auto &[target, big, qemu] :
       {std::tuple{"elf32-littlearm", false, "qemu-arm"}, std::tuple{"elf32-bigarm", true, "qemu-armeb"}}) {
    SCOPED_TRACE(target);
    const std::string path = dir_.file(target);
    write_executable(path, target, big);
    EXPECT_TRUE(read_cleanly("llvm-readelf -a -W", path));
    EXPECT_TRUE(read_cleanly("llvm-objdump -d", path));
    // run_tool gives -1 when no command could be started and 128 when it did not exit normally,
    // and the shell gives 127 for a missing program, so 42 is told apart from all of these.
    EXPECT_EQ(run_tool(std::string(qemu) + " " + path).status, 42);
    // The note is read back, and has a segment of its own.
    ReadBack back(path);
    ASSERT_TRUE(back.ok);
    ASSERT_NE(back.abfd->build_id, nullptr);
    // Compared by length and not as a C string, since an identifier is binary data and may hold
    // zero bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(back.abfd->build_id->data), back.abfd->build_id->size),
              std::string(BUILD_ID, 8));
    unsigned int notes = 0;
    for (unsigned int i = 0; i < elf_elfheader(back.abfd)->e_phnum; i++)
      notes += elf_tdata(back.abfd)->phdr[i].p_type == PT_NOTE;
    EXPECT_EQ(notes, 1u);
  }
}

namespace {

// The section headers of a file as our reader has them, by name.
struct Headers {
  // Headers are copied, so they outlive the handle. Of two sections with the same name the later
  // one stays in the map, while the list of names keeps both.
  std::map<std::string, elf_internal_shdr> by_name;
  std::vector<std::string> names;  // in index order, from 1
  explicit Headers(oxl *abfd)
  {
    // Starts at 1 because header 0 is the reserved null entry. This is why a position in names is
    // always one less than the section index.
    for (unsigned int i = 1; i < elf_numsections(abfd); i++) {
      const elf_internal_shdr *h = elf_elfsections(abfd)[i];
      const char *n = oxl_elf_string_from_elf_section(abfd, elf_elfheader(abfd)->e_shstrndx, h->sh_name);
      names.push_back(n != nullptr ? n : "?");
      by_name[names.back()] = *h;
    }
  }
  unsigned int index(const std::string &name) const
  {
    for (size_t i = 0; i < names.size(); i++)
      if (names[i] == name)
        return static_cast<unsigned int>(i + 1);
    // No named section has index 0, so it can stand for "not found".
    return 0;
  }
};

// The symbol records of a file's symbol table as written.
std::vector<elf_internal_sym> raw_symbols(oxl *abfd)
{
  elf_internal_shdr *hdr = &elf_tdata(abfd)->symtab_hdr;
  // An ELF32 symbol record takes 16 bytes. The count includes the null entry 0, so positions in
  // the result are symbol table indexes.
  const size_t n = static_cast<size_t>(hdr->sh_size / 16);
  std::vector<elf_internal_sym> syms(n);
  if (n != 0)
    EXPECT_NE(oxl_elf_get_elf_syms(abfd, hdr, n, 0, syms.data(), nullptr, nullptr), nullptr);
  return syms;
}

}  // namespace

TEST_F(ElfWrite, SymbolTablesPutLocalsFirstAndGiveEachKindItsRecord)
{
  const std::string path = dir_.file("syms.o");
  {
    ElfOutput o(path, "elf32-littlearm");
    // An EABI object (one of the old ABI would say so in its OS ABI).
    ASSERT_TRUE(o.abfd->target->set_private_flags(o.abfd, 0x05000000));
    asection *text = o.section(".text", CODE, 4);
    asection *tdata = o.section(".tdata", DATA | OXL_SEC_THREAD_LOCAL, 4);
    // The global is given before the local, so the order checked below has to come from the writer
    // and not from the order of these calls.
    o.symbol("g", text, 0, OXL_SYM_GLOBAL);
    o.symbol("l", text, 2, OXL_SYM_LOCAL);
    // No object flag is given here, yet the record is expected to be STT_OBJECT. For "c40" the
    // extra flag asks for STT_COMMON instead.
    o.symbol("c6", oxl_com_section_ptr, 6, OXL_SYM_GLOBAL);
    o.symbol("c40", oxl_com_section_ptr, 40, OXL_SYM_GLOBAL | OXL_SYM_ELF_COMMON);
    o.symbol("u", text, 1, OXL_SYM_UNIQUE | OXL_SYM_OBJECT);
    o.symbol("w", text, 4, OXL_SYM_WEAK | OXL_SYM_FUNCTION);
    // Nothing in the symbol's own flags says thread-local; STT_TLS has to come from the section.
    o.symbol("tv", tdata, 0, OXL_SYM_GLOBAL);
    o.finish_tables();
    ASSERT_TRUE(o.contents(text, words(false, {0})));
    ASSERT_TRUE(o.close()) << oxl_errmsg(oxl_get_error());
  }
  EXPECT_TRUE(read_cleanly("llvm-readelf -a -W", path));
  ReadBack back(path);
  ASSERT_TRUE(back.ok);
  Headers h(back.abfd);
  const std::vector<elf_internal_sym> syms = raw_symbols(back.abfd);
  // sh_info of a symbol table is the index of the first symbol that is not local. Here entries 0
  // to 3 are local, which gives 4.
  const elf_internal_shdr &symtab = h.by_name.at(".symtab");
  // Entry 0, "l" and the section symbols of .text and .tdata are local.
  EXPECT_EQ(symtab.sh_info, 4u);
  for (size_t i = 1; i < syms.size(); i++)
    EXPECT_EQ(ELF_ST_BIND(syms[i].st_info) == STB_LOCAL, i < symtab.sh_info) << i;

  // Fields as they should stand in the file. The size 6 of "c6" gives the alignment 8, the next
  // power of two; for "c40" that would be 64, but the limit makes it 16.
  struct {
    const char *name;
    unsigned int bind, type;
    oxl_vma value, size;
  } expect[] = {
      {"l", STB_LOCAL, STT_NOTYPE, 2, 0},      {"g", STB_GLOBAL, STT_NOTYPE, 0, 0},
      {"c6", STB_GLOBAL, STT_OBJECT, 8, 6},     // a common's value is its alignment
      {"c40", STB_GLOBAL, STT_COMMON, 16, 40},  // at most 16
      {"u", STB_ZUN_UNIQUE, STT_OBJECT, 1, 0}, {"w", STB_WEAK, STT_FUNC, 4, 0},
      {"tv", STB_GLOBAL, STT_TLS, 0, 0},  // in a thread-local section
  };
  for (const auto &e : expect) {
    SCOPED_TRACE(e.name);
    // Stays null when no record has the name, which the ASSERT below turns into a failure before
    // the pointer is used.
    const elf_internal_sym *found = nullptr;
    for (const elf_internal_sym &s : syms)
      if (oxl_elf_sym_name(back.abfd, &elf_tdata(back.abfd)->symtab_hdr, const_cast<elf_internal_sym *>(&s),
                           nullptr) == std::string(e.name))
        found = &s;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(ELF_ST_BIND(found->st_info), e.bind);
    EXPECT_EQ(ELF_ST_TYPE(found->st_info), e.type);
    EXPECT_EQ(found->st_value, e.value);
    EXPECT_EQ(found->st_size, e.size);
  }
  // Section symbols have no names of their own.
  for (const elf_internal_sym &s : syms)
    if (ELF_ST_TYPE(s.st_info) == STT_SECTION)
      EXPECT_EQ(s.st_name, 0u);
  EXPECT_EQ(elf_elfheader(back.abfd)->e_ident[EI_OSABI], ELFOSABI_NONE);
}

TEST_F(ElfWrite, HeadersAreNumberedAndLinkedByTheirKinds)
{
  // With symbols and relocations: .text, .rel.text, .stab, .stabstr, then
  // the tables; a bare object gets no symbol table.
  const std::string path = dir_.file("numbered.o");
  {
    ElfOutput o(path, "elf32-littlearm");
    asection *text = o.section(".text", CODE, 4);
    // Twelve bytes are one record, matching the sh_entsize expected below. No call here ties this
    // section to .stabstr: the writer has to find the link itself.
    asection *stab = o.section(".stab", OXL_SEC_HAS_CONTENTS | OXL_SEC_DEBUGGING, 12);
    asection *stabstr = o.section(".stabstr", OXL_SEC_HAS_CONTENTS | OXL_SEC_DEBUGGING, 1, 0);
    elf_section_data_of(stabstr)->this_hdr.sh_type = SHT_STRTAB;
    asymbol *f = o.symbol("f", text, 0, OXL_SYM_GLOBAL | OXL_SYM_FUNCTION);
    o.reloc(text, 0, f, "R_ARM_ABS32");
    o.finish_tables();
    ASSERT_TRUE(o.contents(text, words(false, {0})));
    ASSERT_TRUE(o.contents(stab, std::string(12, '\0')));
    ASSERT_TRUE(o.contents(stabstr, std::string(1, '\0')));
    ASSERT_TRUE(o.close()) << oxl_errmsg(oxl_get_error());
  }
  ReadBack back(path);
  ASSERT_TRUE(back.ok);
  Headers h(back.abfd);
  EXPECT_EQ(h.names,
            (std::vector<std::string>{".text", ".rel.text", ".stab", ".stabstr", ".symtab", ".strtab", ".shstrtab"}));
  // The names above count from index 1, so .shstrtab, the seventh of them, has index 7.
  EXPECT_EQ(elf_elfheader(back.abfd)->e_shstrndx, 7u);
  const elf_internal_shdr &rel = h.by_name.at(".rel.text");
  EXPECT_EQ(rel.sh_link, h.index(".symtab"));
  // sh_info of a relocation section is the index of the section it applies to, here .text at 1,
  // and SHF_INFO_LINK marks the field as a section index.
  EXPECT_EQ(rel.sh_info, 1u);
  EXPECT_EQ(rel.sh_flags, SHF_INFO_LINK);
  EXPECT_EQ(h.by_name.at(".stab").sh_link, h.index(".stabstr"));
  EXPECT_EQ(h.by_name.at(".stab").sh_entsize, 12u);
  EXPECT_EQ(h.by_name.at(".symtab").sh_link, h.index(".strtab"));

  const std::string bare = dir_.file("bare.o");
  {
    ElfOutput o(bare, "elf32-littlearm");
    // Claims relocations although none are added. The claim is checked after the contents call and
    // before the close, since the first contents write already settles the layout.
    ASSERT_TRUE(oxl_set_file_flags(o.abfd, OXL_FILE_HAS_RELOC));
    asection *data = o.section(".data", DATA, 4);
    ASSERT_TRUE(o.contents(data, words(false, {1})));
    EXPECT_EQ(o.abfd->flags & OXL_FILE_HAS_RELOC, 0u) << "no section has relocations";
    ASSERT_TRUE(o.close());
  }
  ReadBack bare_back(bare);
  // finish_tables() was not called for this object, so there are no symbols, and neither .symtab
  // nor .strtab may appear.
  EXPECT_EQ(Headers(bare_back.abfd).names, (std::vector<std::string>{".data", ".shstrtab"}));
  EXPECT_TRUE(read_cleanly("llvm-readelf -a -W", bare));
}

TEST_F(ElfWrite, SymbolsOfSectionsBeyond65278GetTheExtendedIndexTable)
{
  // .symtab takes index 65277 or 65278: only the latter needs the table.
  for (const unsigned int count : {65276u, 65277u, 65400u}) {
    SCOPED_TRACE(count);
    const std::string path = dir_.file("many.o");
    {
      ElfOutput o(path, "elf32-littlearm");
      // Sized up front so that the strings never move. The pointers handed to section() come from
      // c_str() and would dangle if the vector grew, above all for short names stored inside the
      // string objects.
      std::vector<std::string> names(count);
      asection *last = nullptr;
      for (unsigned int i = 0; i < count; i++) {
        names[i] = "s" + std::to_string(i);
        last = o.section(names[i].c_str(), OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY, 0, 0);
      }
      // The last section has index count. For 65400 this is above 65279, where ELF's reserved
      // indexes begin at 65280, so the symbol's own 16-bit field cannot hold it and the extended
      // table must.
      o.symbol("far", last, 0, OXL_SYM_GLOBAL);
      o.finish_tables();
      ASSERT_TRUE(o.close()) << oxl_errmsg(oxl_get_error());
    }
    ReadBack back(path);
    ASSERT_TRUE(back.ok);
    const elf_object_data *t = elf_tdata(back.abfd);
    EXPECT_EQ(t->symtab_section, count + 1);
    // Both sides are truth values: the table must be there for 65277 and 65400 sections, and must
    // be absent for 65276, where .symtab lands at 65277.
    EXPECT_EQ(t->symtab_shndx_list != nullptr, count + 1 >= 65278);
    ASSERT_NE(back.symbol("far"), nullptr);
    EXPECT_EQ(back.symbol("far")->section, "s" + std::to_string(count - 1));
    if (count > 65300)
      EXPECT_TRUE(read_cleanly("llvm-readelf -h -W", path));
  }
}

TEST_F(ElfWrite, AnAlignmentTooBigStopsTheLayout)
{
  const std::string path = dir_.write("keep.o", "a good file");
  ElfOutput o(path, "elf32-littlearm");
  asection *odd = o.section(".odd", DATA, 4, 63);
  std::string err = capture_stderr([&] {
    // The first contents write runs the layout, so the bad alignment shows up here, before the
    // close.
    EXPECT_FALSE(o.contents(odd, "abcd"));
    EXPECT_FALSE(o.close());
  });
  EXPECT_NE(err.find("error: alignment power 63 of section `.odd' is too big"), std::string::npos) << err;
  // The failed write leaves what was there.
  oxl_close_all_done(o.abfd);
  // The handle has just been released by hand. Clearing the pointer keeps the destructor of
  // ElfOutput from releasing it again.
  o.abfd = nullptr;
  EXPECT_EQ(ScratchDir::read(path), "a good file");
}

TEST_F(ElfWrite, ContentsWritesStayInsideTheirSection)
{
  // Through the interface and straight to the target (which the generic
  // checks do not guard): nothing reaches the section after.
  const std::string path = dir_.file("bounded.o");
  ElfOutput o(path, "elf32-littlearm");
  asection *a = o.section(".data.a", DATA, 8);
  asection *b = o.section(".data.b", DATA, 4);
  // Written first, so that bytes running over the end of .data.a would damage known contents,
  // which the last check would notice.
  ASSERT_TRUE(o.contents(b, "BBBB"));
  struct {
    file_ptr offset;
    // The section is 8 bytes long. 4+5 ends at 9; 9+0 is empty but starts past the end; in the
    // last case 1 plus the largest count wraps round to 0, so a check that merely adds the two
    // would let it through.
    oxl_size_type count;
  } past[] = {{0, 9}, {4, 5}, {8, 1}, {9, 0}, {-1, 1}, {1, ~static_cast<oxl_size_type>(0)}};
  const std::string bytes(16, 'x');
  for (const auto &c : past) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
    EXPECT_FALSE(oxl_set_section_contents(o.abfd, a, bytes.data(), c.offset, c.count));
    // The source holds 16 bytes, enough for counts up to 9. The huge count is left out of the
    // direct call because no buffer here could back it.
    if (c.count <= bytes.size())
      EXPECT_FALSE(o.abfd->target->set_section_contents(o.abfd, a, bytes.data(), c.offset, c.count));
  }
  EXPECT_TRUE(oxl_set_section_contents(o.abfd, a, "AAAAAAAA", 0, 8));
  // Offset 6 plus 2 ends exactly at 8, so a write that reaches the last byte must still be
  // accepted.
  EXPECT_TRUE(o.abfd->target->set_section_contents(o.abfd, a, "aa", 6, 2));
  o.finish_tables();
  ASSERT_TRUE(o.close());
  ReadBack back(path);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.find(".data.a")->data, "AAAAAAaa");
  EXPECT_EQ(back.find(".data.b")->data, "BBBB");
}

TEST_F(ElfWrite, AnUpdateHandleRewritesTheFileOrFails)
{
  const std::string fixture = std::string(KORVEL_FIXTURES) + "/arm/sizes-le.o";
  const std::string original = ScratchDir::read(fixture);
  // Works on a copy in the scratch directory, so the fixture stays as it is and can serve as the
  // reference.
  const std::string path = dir_.write("update.o", original);
  // Not recognised: nothing to write, and closing says so.
  {
    oxl *abfd = oxl_fopen(path.c_str(), "elf32-littlearm", "r+", -1);
    ASSERT_NE(abfd, nullptr);
    // Without oxl_check_format the handle has no recognised format. The failed close leaves the
    // handle alive, so it still has to be released by oxl_close_all_done.
    EXPECT_FALSE(oxl_close(abfd));
    EXPECT_TRUE(oxl_close_all_done(abfd));
  }
  EXPECT_EQ(ScratchDir::read(path), original);
  // Recognised and left alone: the headers are written back unchanged.
  {
    oxl *abfd = oxl_fopen(path.c_str(), nullptr, "r+", -1);
    ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
    EXPECT_TRUE(oxl_close(abfd)) << oxl_errmsg(oxl_get_error());
  }
  EXPECT_EQ(ScratchDir::read(path), original);
  // Changed: new contents of .data and new header flags, in place.
  std::string data;
  {
    oxl *abfd = oxl_fopen(path.c_str(), nullptr, "r+", -1);
    ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
    asection *sec = oxl_get_section_by_name(abfd, ".data");
    ASSERT_NE(sec, nullptr);
    // Four bytes are about to be replaced at the start, so the section must hold at least that
    // many.
    ASSERT_GE(sec->size, 4u);
    data.assign(sec->size, '\0');
    ASSERT_TRUE(oxl_get_section_contents(abfd, sec, data.data(), 0, sec->size));
    // Builds the expected section: the first four bytes new, the rest as read. Comparing it whole
    // later shows that the short write left the remaining bytes alone.
    data.replace(0, 4, "WXYZ");
    EXPECT_TRUE(oxl_set_section_contents(abfd, sec, "WXYZ", 0, 4));
    // Changes the header in memory; it reaches the file when the handle is closed.
    elf_elfheader(abfd)->e_flags |= 0x10;
    EXPECT_TRUE(oxl_close(abfd)) << oxl_errmsg(oxl_get_error());
  }
  const std::string now = ScratchDir::read(path);
  // An update in place must neither grow nor shorten the file.
  EXPECT_EQ(now.size(), original.size());
  ReadBack back(path);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.find(".data")->data, data);
  // The expected flags come from the untouched fixture, opened a second time, with the one bit
  // added, so the other flag bits must have survived the rewrite.
  EXPECT_EQ(elf_elfheader(back.abfd)->e_flags, elf_elfheader(ReadBack(fixture).abfd)->e_flags | 0x10);
}
