// ELF symbol and relocation tables: the fixtures built from our sources
// (objects of both byte orders, a Thumb executable, a versioned shared
// object and an executable linked against it) and byte-built tables for
// what no compiler makes.
#include "syms_testutil.h"

#include <set>

#include "elf32-arm.h"

using namespace oxl_test;

namespace {

// One expected symbol: cls is the class letter from the symbol info, and value is the offset
// within the section, not the address.
struct Expect {
  const char *name;
  char cls;
  oxl_vma value;
  const char *section;
};

// Looks symbols up by name, so the order of the rows does not matter and unlisted symbols pass
// unnoticed; the callers check the total themselves. An ASSERT here ends this helper only, not the
// test.
void expect_symbols(const SymbolTable &t, oxl *abfd, const std::vector<Expect> &rows)
{
  for (const Expect &e : rows) {
    asymbol *s = t.find(e.name);
    ASSERT_NE(s, nullptr) << e.name;
    symbol_info info;
    abfd->target->get_symbol_info(abfd, s, &info);
    EXPECT_EQ(info.type, e.cls) << e.name;
    EXPECT_EQ(s->value, e.value) << e.name;
    EXPECT_STREQ(s->section->name, e.section) << e.name;
    EXPECT_EQ(s->owner, abfd);
  }
}

// One line as the full print form gives it: address, flag letters, section, size, then a version
// or visibility where there is one, and the name.
std::string full_listing(oxl *abfd, asymbol *s)
{
  return print_to_string([&](FILE *f) { abfd->target->print_symbol(abfd, f, s, OXL_PRINT_SYMBOL_ALL); });
}

// Shared by the little- and big-endian objects: they come out with the same layout, so any
// difference between the two is an error in reading the byte order.
const std::vector<Expect> hello_rows = {
    {"hello.c", 'a', 0, "*ABS*"},        {"sum_squares", 'T', 0, ".text"},
    {"count_chars", 'T', 0x60, ".text"}, {"main", 'T', 0x7c, ".text"},
    {"_start", 'T', 0xf4, ".text"},      {"counter", 'D', 0, ".data"},
    {"scratch", 'B', 0, ".bss"},         {"greeting", 'R', 0, ".rodata"},
    {"words", 'R', 0xe, ".rodata"},      {".debug_line", 'N', 0, ".debug_line"},
};

}  // namespace

TEST(ElfSymbols, ObjectsOfBothByteOrders)
{
  for (const char *file : {"arm/hello-le.o", "arm/hello-be.o"}) {
    Handle h = open_fixture(file);
    ASSERT_TRUE(h) << file;
    SymbolTable t = read_symbols(h.get());
    // The null entry at the head of the table is not counted. The pointer array ends with a null,
    // which the next check reads at index 17.
    ASSERT_EQ(t.count, 17) << file;
    EXPECT_EQ(t.ptrs[17], nullptr);
    EXPECT_EQ(h->symcount, 17u);
    expect_symbols(t, h.get(), hello_rows);
    asymbol *file_sym = t.find("hello.c");
    EXPECT_EQ(file_sym->flags, OXL_SYM_LOCAL | OXL_SYM_FILE | OXL_SYM_DEBUGGING);
    EXPECT_EQ(t.find("main")->flags, OXL_SYM_GLOBAL | OXL_SYM_FUNCTION);
    EXPECT_EQ(t.find(".text")->flags, OXL_SYM_LOCAL | OXL_SYM_SECTION_SYM | OXL_SYM_DEBUGGING);
    // The ELF symbol behind the generic one keeps the size: main covers 0x7c to 0x7c + 0x78 =
    // 0xf4, where _start begins.
    EXPECT_EQ(elf_symbol_from(t.find("main"))->internal_elf_sym.st_size, 0x78u);
    // Mapping symbols of an object are kept by the ARM back end.
    EXPECT_NE(t.find("$a.0")->flags & OXL_SYM_KEEP, 0u);
  }
}

TEST(ElfSymbols, ThumbExecutableValuesAreEvenAndSectionRelative)
{
  Handle h = open_fixture("arm/hello-thumb.elf");
  ASSERT_TRUE(h);
  SymbolTable t = read_symbols(h.get());
  ASSERT_GT(t.count, 0);
  asymbol *main_sym = t.find("main");
  ASSERT_NE(main_sym, nullptr);
  asection *text = oxl_get_section_by_name(h.get(), ".text");
  EXPECT_EQ(main_sym->section, text);
  // In an executable the value is made relative to its section, so the section address has to be
  // added to get the address back.
  EXPECT_EQ(main_sym->value + text->vma, 0x20198u);
  const elf_internal_sym &isym = elf_symbol_from(main_sym)->internal_elf_sym;
  // ELF marks a Thumb function by setting bit 0 of its value. That bit is gone here, and the kind
  // of branch the symbol needs is kept in st_target_internal instead.
  EXPECT_EQ(isym.st_value, 0x20198u);
  EXPECT_EQ(arm_get_sym_branch_type(isym.st_target_internal), ARM_BRANCH_TO_THUMB);
  symbol_info info;
  h->target->get_symbol_info(h.get(), main_sym, &info);
  EXPECT_EQ(info.value, 0x20198u);
  EXPECT_EQ(full_listing(h.get(), main_sym), "00020198 g     F .text\t00000066 main");
  // Synthetic symbols need a dynamic symbol table.
  asymbol *synth = reinterpret_cast<asymbol *>(0x1);
  // The dynamic count is 0, so this returns before any PLT is looked at; the preset pointer still
  // has to become null.
  EXPECT_EQ(h->target->get_synthetic_symtab(h.get(), t.count, t.data(), 0, nullptr, &synth), 0);
  EXPECT_EQ(synth, nullptr);
}

TEST(ElfSymbols, KindsOfSymbolsAndTheirListing)
{
  Handle h = open_fixture("arm/syms-kinds.o");
  ASSERT_TRUE(h);
  SymbolTable t = read_symbols(h.get());
  ASSERT_EQ(t.count, 22);
  expect_symbols(t, h.get(),
                 {
                     {"undef_var", 'U', 0, "*UND*"},
                     {"weak_undef_fn", 'w', 0, "*UND*"},
                     {"weak_var", 'V', 0, ".data"},
                     {"weak_fn", 'W', 0, ".text"},
                     {"common_var", 'C', 4, "*COM*"},
                     {"tls_var", 'D', 0, ".tdata"},
                     {"local_msg", 'r', 0, ".rodata"},
                     {"msg_ptr", 'R', 0x10, ".rodata"},
                     {"hidden_var", 'D', 4, ".data"},
                     {"protected_fn", 'T', 8, ".text"},
                     {"hot_fn", 't', 0, ".text.hot"},
                 });
  // Undefined and common globals are neither global nor local.
  EXPECT_EQ(t.find("undef_var")->flags, 0u);
  // Neither flag is set because the section already tells: sym_is_global() still counts such
  // symbols as global.
  EXPECT_EQ(t.find("common_var")->flags, OXL_SYM_OBJECT);
  EXPECT_EQ(t.find("weak_undef_fn")->flags, OXL_SYM_WEAK);
  EXPECT_EQ(t.find("tls_var")->flags, OXL_SYM_GLOBAL | OXL_SYM_THREAD_LOCAL);

  // A visibility other than the default is printed between the size and the name.
  EXPECT_EQ(full_listing(h.get(), t.find("protected_fn")), "00000008 g     F .text\t00000008 .protected protected_fn");
  EXPECT_EQ(full_listing(h.get(), t.find("hidden_var")), "00000004 g     O .data\t00000004 .hidden hidden_var");
  // A common shows its alignment in the size column.
  EXPECT_EQ(full_listing(h.get(), t.find("common_var")), "00000004       O *COM*\t00000004 common_var");
  asymbol *weak = t.find("weak_fn");
  EXPECT_EQ(print_to_string([&](FILE *f) { h->target->print_symbol(h.get(), f, weak, OXL_PRINT_SYMBOL_NAME); }),
            "weak_fn");
  EXPECT_EQ(print_to_string([&](FILE *f) { h->target->print_symbol(h.get(), f, weak, OXL_PRINT_SYMBOL_MORE); }),
            "elf 00000000 88");
}

TEST(ElfRelocations, EverySectionOfAnObject)
{
  Handle h = open_fixture("arm/syms-kinds.o");
  ASSERT_TRUE(h);
  SymbolTable t = read_symbols(h.get());
  struct Want {
    const char *section;
    long count;
  };
  const Want wants[] = {{".text", 18}, {".ARM.exidx", 3}, {".ARM.exidx.text.hot", 1}, {".rodata", 1}, {".data", 0}};
  for (const Want &w : wants) {
    // .data is there to show that a section without relocations yields 0 and not an error.
    asection *sec = oxl_get_section_by_name(h.get(), w.section);
    ASSERT_NE(sec, nullptr) << w.section;
    long n;
    std::vector<reloc_entry *> r = read_relocs(h.get(), sec, t.data(), &n);
    EXPECT_EQ(n, w.count) << w.section;
  }

  asection *text = oxl_get_section_by_name(h.get(), ".text");
  long n;
  std::vector<reloc_entry *> r = read_relocs(h.get(), text, t.data(), &n);
  ASSERT_EQ(n, 18);
  EXPECT_EQ(r[0]->address, 0x1cu);
  EXPECT_STREQ(r[0]->howto->name, "R_ARM_MOVW_ABS_NC");
  // Two steps lead to the symbol: the entry holds the address of a slot in the caller's array, and
  // the slot holds the symbol. The array must therefore outlive the use of the entries.
  EXPECT_STREQ((*r[0]->sym_ptr_ptr)->name, "undef_var");
  EXPECT_STREQ(r[2]->howto->name, "R_ARM_CALL");
  EXPECT_STREQ((*r[17]->sym_ptr_ptr)->name, "tls_var");
  EXPECT_STREQ(r[17]->howto->name, "R_ARM_TLS_LE32");
  // The entries point into the caller's symbol array.
  for (reloc_entry *e : r)
    EXPECT_TRUE(e->sym_ptr_ptr >= t.data() && e->sym_ptr_ptr < t.data() + t.count);
  // Read once, handed out again.
  long again;
  std::vector<reloc_entry *> r2 = read_relocs(h.get(), text, t.data(), &again);
  EXPECT_EQ(again, 18);
  // The vectors differ but hold the same pointers: the entries stay with the section, and the
  // second read makes no new ones.
  EXPECT_EQ(r2[5], r[5]);

  asection *rodata = oxl_get_section_by_name(h.get(), ".rodata");
  std::vector<reloc_entry *> rr = read_relocs(h.get(), rodata, t.data(), &n);
  ASSERT_EQ(n, 1);
  // The same offset as msg_ptr, the one word in .rodata that needs an address filled in.
  EXPECT_EQ(rr[0]->address, 0x10u);
  EXPECT_STREQ(rr[0]->howto->name, "R_ARM_ABS32");
  // The target is the section symbol of .rodata and not a named one, so the symbol's name would
  // not tell which string is meant.
  EXPECT_EQ((*rr[0]->sym_ptr_ptr)->section, rodata);
  EXPECT_NE((*rr[0]->sym_ptr_ptr)->flags & OXL_SYM_SECTION_SYM, 0u);
}

TEST(ElfSymbols, GenericTargetsReadRelocationsOfAnyMachine)
{
  // REL entries (i386) and RELA entries (RISC-V) alike get the UNKNOWN
  // descriptor, with their places, symbols and addends as read.
  for (const char *name : {"generic/hello-i386.o", "generic/hello-riscv32.o"}) {
    SCOPED_TRACE(name);
    Handle h = open_fixture(name);
    ASSERT_TRUE(h);
    // Makes sure that the generic back end took the file; a back end for the machine would supply
    // real descriptors and void the checks below.
    ASSERT_EQ(get_elf_backend_data(h.get()), &elf32_bed);
    SymbolTable t = read_symbols(h.get());
    ASSERT_GT(t.count, 0);
    asection *text = oxl_get_section_by_name(h.get(), ".text");
    ASSERT_NE(text, nullptr);
    long n;
    std::vector<reloc_entry *> r = read_relocs(h.get(), text, t.data(), &n);
    ASSERT_GT(n, 0);
    // The count in the section header data and the number of entries delivered have to agree.
    EXPECT_EQ(static_cast<unsigned long>(n), text->reloc_count);
    // A set, because several relocations may name the same object.
    std::set<std::string> targets;
    for (reloc_entry *e : r) {
      EXPECT_EQ(e->howto, &elf_generic_howto_unknown);
      EXPECT_LT(e->address, text->size);
      targets.insert((*e->sym_ptr_ptr)->name);
    }
    // The functions load the two data objects of the program.
    EXPECT_EQ(targets, (std::set<std::string>{"counter", "scratch"}));
  }
  // Nothing but a name: no type, width, mask or function, so the descriptor can be listed but
  // describes no field to change.
  EXPECT_STREQ(elf_generic_howto_unknown.name, "UNKNOWN");
  EXPECT_EQ(elf_generic_howto_unknown.type, 0u);
  EXPECT_EQ(elf_generic_howto_unknown.bitsize, 0u);
  EXPECT_EQ(elf_generic_howto_unknown.dst_mask, 0u);
  EXPECT_EQ(elf_generic_howto_unknown.special_function, nullptr);
}

TEST(ElfSymbols, VersionedSharedObject)
{
  Handle h = open_fixture("arm/syms-lib.so");
  ASSERT_TRUE(h);
  EXPECT_NE(h->flags & OXL_FILE_DYNAMIC, 0u);
  SymbolTable d = read_symbols(h.get(), true);
  // The five names below make six symbols, since lib_scale is present once for each of its two
  // versions.
  ASSERT_EQ(d.count, 6);
  EXPECT_EQ(h->dynsymcount, 6u);
  asection *text = oxl_get_section_by_name(h.get(), ".text");
  struct Want {
    const char *name;
    oxl_vma addr;
    const char *version;
    // A hidden version is one that a plain reference to the name does not bind to.
    bool hidden;
    char cls;
  } wants[] = {
      {"lib_counter", 0x30410, "LIBSYMS_1.0", false, 'D'}, {"lib_add", 0x10360, "LIBSYMS_1.0", false, 'T'},
      {"lib_hook", 0x1038c, "LIBSYMS_1.0", false, 'W'},    {"lib_fixed", 0x10394, "LIBSYMS_1.0", false, 'T'},
      {"lib_scale", 0x1037c, "LIBSYMS_1.0", true, 'T'},
  };
  for (const Want &w : wants) {
    // lib_scale occurs twice and the lookup gives the first, the hidden LIBSYMS_1.0 one at
    // 0x1037c. The other has to be reached by index.
    asymbol *s = d.find(w.name);
    ASSERT_NE(s, nullptr) << w.name;
    EXPECT_NE(s->flags & OXL_SYM_DYNAMIC, 0u);
    EXPECT_EQ(s->value + s->section->vma, w.addr) << w.name;
    // Preset to the opposite of the expected answer, so the check below fails if the call leaves
    // it alone.
    bool hidden = !w.hidden;
    const char *v = h->target->get_symbol_version_string(h.get(), s, &hidden);
    ASSERT_NE(v, nullptr) << w.name;
    EXPECT_STREQ(v, w.version) << w.name;
    EXPECT_EQ(hidden, w.hidden) << w.name;
    symbol_info info;
    h->target->get_symbol_info(h.get(), s, &info);
    EXPECT_EQ(info.type, w.cls) << w.name;
  }
  // The default version of lib_scale is the later one.
  asymbol *scale2 = d[5];
  EXPECT_STREQ(scale2->name, "lib_scale");
  EXPECT_EQ(scale2->value, 0x10384 - text->vma);
  bool hidden = true;
  EXPECT_STREQ(h->target->get_symbol_version_string(h.get(), scale2, &hidden), "LIBSYMS_2.0");
  EXPECT_FALSE(hidden);

  // A hidden version stands in parentheses; the next line shows a default one without them,
  // followed by the visibility.
  EXPECT_EQ(full_listing(h.get(), d[4]), "0001037c g    DF .text\t00000008 (LIBSYMS_1.0) lib_scale");
  EXPECT_EQ(full_listing(h.get(), d[3]), "00010394 g    DF .text\t00000008  LIBSYMS_1.0 .protected lib_fixed");

  elf_object_data *td = elf_tdata(h.get());
  // Three definitions for two versions: the first one names the library itself and carries the
  // base flag.
  ASSERT_EQ(td->cverdefs, 3u);
  EXPECT_STREQ(td->verdef[0].vd_name_text, "libsyms.so.1");
  EXPECT_EQ(td->verdef[0].vd_flags, 1);
  EXPECT_STREQ(td->verdef[2].vd_name_text, "LIBSYMS_2.0");
  // Version indices start at 1, so array element 1 holds index 2. Element and index must not be
  // mixed up.
  EXPECT_EQ(td->verdef[1].vd_ndx, 2);
  // The records form one array and are also chained, each link pointing at a neighbour in that
  // array.
  EXPECT_EQ(td->verdef[0].vd_next_def, &td->verdef[1]);

  // The ordinary symbol table: no versions of its own, so an empty text.
  SymbolTable s = read_symbols(h.get());
  ASSERT_EQ(s.count, 16);
  // Empty text and not null: the file has versions, but this symbol comes from the table that
  // carries none.
  EXPECT_STREQ(h->target->get_symbol_version_string(h.get(), s.find("lib_add"), &hidden), "");

  // Its one dynamic relocation.
  long bound = h->target->get_dynamic_reloc_upper_bound(h.get());
  // Room for one relocation and the null pointer that ends the list; the bound is in bytes.
  ASSERT_EQ(bound, static_cast<long>(2 * sizeof(reloc_entry *)));
  std::vector<reloc_entry *> r(2);
  ASSERT_EQ(h->target->canonicalize_dynamic_reloc(h.get(), r.data(), d.data()), 1);
  EXPECT_STREQ(r[0]->howto->name, "R_ARM_GLOB_DAT");
  EXPECT_STREQ((*r[0]->sym_ptr_ptr)->name, "lib_counter");
  // A whole address: relocations of a linked file are not given as an offset in a section, as
  // those of an object are.
  EXPECT_EQ(r[0]->address, 0x2040cu);
  EXPECT_EQ(r[1], nullptr);
}

TEST(ElfSymbols, ExecutableLinkedAgainstTheSharedObject)
{
  Handle h = open_fixture("arm/syms-app.elf");
  ASSERT_TRUE(h);
  SymbolTable d = read_symbols(h.get(), true);
  ASSERT_EQ(d.count, 4);
  bool hidden;
  // One name, two files: the library lists lib_scale under two versions, while the program refers
  // to just the default one.
  EXPECT_STREQ(h->target->get_symbol_version_string(h.get(), d.find("lib_scale"), &hidden), "LIBSYMS_2.0");
  EXPECT_STREQ(h->target->get_symbol_version_string(h.get(), d.find("lib_add"), &hidden), "LIBSYMS_1.0");
  // An undefined symbol has no global or local letter, and its value and size are zero, but the
  // version it needs is still shown.
  EXPECT_EQ(full_listing(h.get(), d.find("lib_add")), "00000000      DF *UND*\t00000000  LIBSYMS_1.0 lib_add");

  elf_object_data *td = elf_tdata(h.get());
  ASSERT_NE(td->verref, nullptr);
  // The need records are reached through the chain from verref; this counter stays 0 although a
  // record was read, so it cannot be used to test for their presence.
  EXPECT_EQ(td->cverrefs, 0u);
  EXPECT_STREQ(td->verref->vn_file_text, "libsyms.so.1");
  // One record for the library, with two versions below it: LIBSYMS_1.0 and LIBSYMS_2.0.
  ASSERT_EQ(td->verref->vn_cnt, 2);
  EXPECT_EQ(td->verref->vn_next_need, nullptr);

  long bound = h->target->get_dynamic_reloc_upper_bound(h.get());
  // Four relocations and the closing null.
  ASSERT_EQ(bound, static_cast<long>(5 * sizeof(reloc_entry *)));
  std::vector<reloc_entry *> r(5);
  ASSERT_EQ(h->target->canonicalize_dynamic_reloc(h.get(), r.data(), d.data()), 4);
  // Parallel to names: element i of both describes relocation i, in the order in which they are
  // delivered.
  const char *types[] = {"R_ARM_COPY", "R_ARM_JUMP_SLOT", "R_ARM_JUMP_SLOT", "R_ARM_JUMP_SLOT"};
  const char *names[] = {"lib_counter", "lib_add", "lib_scale", "lib_hook"};
  for (int i = 0; i < 4; i++) {
    EXPECT_STREQ(r[i]->howto->name, types[i]);
    EXPECT_STREQ((*r[i]->sym_ptr_ptr)->name, names[i]);
  }
  // No section of an executable has relocations of its own.
  SymbolTable s = read_symbols(h.get());
  for (asection *sec = h->sections; sec != nullptr; sec = sec->next) {
    long n;
    read_relocs(h.get(), sec, s.data(), &n);
    EXPECT_EQ(n, 0) << sec->name;
  }
  // The linker's PLT has entries of a layout of its own (16-byte slots
  // after a 32-byte header): none are recognised, and that is no error.
  asymbol *synth = nullptr;
  EXPECT_EQ(h->target->get_synthetic_symtab(h.get(), s.count, s.data(), d.count, d.data(), &synth), 0);
  EXPECT_EQ(synth, nullptr);
}

// ---- Byte-built tables -----------------------------------------------------------------------

namespace {

// An ARM object or shared object with a code section, a data section, a
// relocation section for .text and a symbol table.
struct SymImage {
  // Byte order of everything build() makes itself. The strings in rel and shndx are taken as they
  // are, so the caller must encode them in the same order.
  bool big = false;
  uint16_t type = ET_REL;
  // Address of .text; .data follows at 0x40 above it. It stays 0 for objects, whose symbol values
  // are offsets already.
  uint32_t text_addr = 0;
  // Without the null symbol, so element i gets index i + 1 in the file but i in the array that is
  // read back.
  std::vector<Sym> syms;
  std::string rel;  // .rel.text entries
  // Adds the table that carries section numbers too large for the 16-bit field of a symbol.
  bool shndx_table = false;
  std::string shndx;

  std::string build()
  {
    SymtabData st = make_symtab(syms, big);
    ElfImage img;
    img.big = big;
    img.type = type;
    // Section numbers follow the order of these calls: .text 1, .data 2, .symtab 3, .strtab 4,
    // .rel.text 5, .symtab_shndx 6. The links below and the last field of the symbols in the tests
    // count on them.
    img.sections.push_back(
        {.name = ".text", .flags = 6, .addr = text_addr, .align = 4, .data = std::string(0x40, '\0')});
    img.sections.push_back(
        {.name = ".data", .flags = 3, .addr = text_addr + 0x40, .align = 4, .data = std::string(0x10, '\0')});
    img.sections.push_back(
        {.name = ".symtab", .type = SHT_SYMTAB, .link = 4, .info = 1, .align = 4, .entsize = 16, .data = st.symtab});
    img.sections.push_back({.name = ".strtab", .type = SHT_STRTAB, .data = st.strtab});
    img.sections.push_back(
        {.name = ".rel.text", .type = SHT_REL, .link = 3, .info = 1, .align = 4, .entsize = 8, .data = rel});
    // Added last, so that leaving it out does not change the other numbers.
    if (shndx_table)
      img.sections.push_back(
          {.name = ".symtab_shndx", .type = SHT_SYMTAB_SHNDX, .link = 3, .align = 4, .entsize = 4, .data = shndx});
    return img.build();
  }
};

constexpr unsigned char info(unsigned int bind, unsigned int type)
{
  return static_cast<unsigned char>(ELF_ST_INFO(bind, type));
}

std::string rel_entry(bool big, uint32_t offset, uint32_t sym, uint32_t type)
{
  // The symbol index goes above the low 8 bits, which hold the type: symbol 2 with R_ARM_ABS32,
  // type 2, gives 0x202. A type above 255 would run into the index.
  return Bytes{big, {}}.u32(offset).u32(sym << 8 | type).b;
}

}  // namespace

TEST(ElfSymbols, OnlyTheNullSymbol)
{
  SymImage img;
  Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  // With no symbols there must still be room for the terminating null, one pointer in bytes.
  EXPECT_EQ(h->target->get_symtab_upper_bound(h.get()), static_cast<long>(sizeof(asymbol *)));
  SymbolTable t = read_symbols(h.get());
  EXPECT_EQ(t.count, 0);
  EXPECT_EQ(t.ptrs[0], nullptr);
  // No dynamic table at all.
  oxl_set_error(oxl_error_no_error);
  // A missing dynamic table is an error, unlike an ordinary table without symbols, which gives a
  // count of 0.
  EXPECT_EQ(h->target->get_dynamic_symtab_upper_bound(h.get()), -1);
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
  EXPECT_EQ(h->target->get_dynamic_reloc_upper_bound(h.get()), -1);
}

TEST(ElfSymbols, BindingsTypesAndSections)
{
  for (bool big : {false, true}) {
    SymImage img;
    img.big = big;
    // The fields are name, value, size, binding with type, other, and section number. Two numbers
    // are special: 0xfff2 puts a symbol among the commons and 0xfff1 makes it absolute.
    img.syms = {
        {"common", 8, 40, info(STB_GLOBAL, STT_OBJECT), 0, 0xfff2},
        {"uniq", 4, 0, info(STB_ZUN_UNIQUE, STT_OBJECT), 0, 2},
        {"resolver", 0, 4, info(STB_GLOBAL, STT_ZUN_IFUNC), 0, 1},
        {"relc", 0, 0, info(STB_LOCAL, STT_RELC), 0, 0xfff1},
        {"srelc", 0, 0, info(STB_LOCAL, STT_SRELC), 0, 0xfff1},
        {"ecommon", 4, 4, info(STB_GLOBAL, STT_COMMON), 0, 0xfff2},
        {"in_reloc_hdr", 0, 0, info(STB_GLOBAL, STT_NOTYPE), 0, 5},
        {"", 0, 0, info(STB_LOCAL, STT_SECTION), 0, 2},
        {"odd_binding", 0, 0, info(5, STT_NOTYPE), 0, 1},
        {"proc_index", 0, 0, info(STB_GLOBAL, STT_NOTYPE), 0, 0xff05},
    };
    Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
    ASSERT_TRUE(h);
    SymbolTable t = read_symbols(h.get());
    ASSERT_EQ(t.count, 10);
    EXPECT_EQ(t[0]->section, oxl_com_section_ptr);
    // For a common, ELF keeps the alignment in the value, 8, and the length in the size, 40. The
    // generic value takes the size, and the listing below shows 0x28 first and the alignment in
    // the size column.
    EXPECT_EQ(t[0]->value, 40u);
    EXPECT_EQ(t[0]->flags, OXL_SYM_OBJECT);
    // A unique binding sets its own flag in place of the global one.
    EXPECT_EQ(t[1]->flags, OXL_SYM_UNIQUE | OXL_SYM_OBJECT);
    EXPECT_EQ(t[2]->flags, OXL_SYM_GLOBAL | OXL_SYM_INDIRECT_FUNCTION);
    EXPECT_EQ(t[3]->flags, OXL_SYM_LOCAL | OXL_SYM_RELC);
    EXPECT_EQ(t[4]->flags, OXL_SYM_LOCAL | OXL_SYM_SRELC);
    EXPECT_EQ(t[5]->flags, OXL_SYM_ELF_COMMON | OXL_SYM_OBJECT);
    // The relocation header made no section: the symbol is absolute.
    EXPECT_EQ(t[6]->section, oxl_abs_section_ptr);
    // The file gives this section symbol an empty name, so it takes the name of the section it
    // stands for.
    EXPECT_STREQ(t[7]->name, ".data");
    EXPECT_EQ(t[7]->section, oxl_get_section_by_name(h.get(), ".data"));
    // A binding that is not known sets no flag and does not make the read fail.
    EXPECT_EQ(t[8]->flags, 0u);
    // A number in the reserved range names no section header; such a symbol becomes absolute too.
    EXPECT_EQ(t[9]->section, oxl_abs_section_ptr);
    EXPECT_EQ(full_listing(h.get(), t[0]), "00000028       O *COM*\t00000008 common");
  }
}

TEST(ElfSymbols, SharedObjectValuesAreSectionRelative)
{
  SymImage img;
  img.type = ET_DYN;
  img.text_addr = 0x10000;
  img.syms = {{"at", 0x10100, 0, info(STB_GLOBAL, STT_FUNC), 0, 1},
              {"abs", 0x1234, 0, info(STB_GLOBAL, STT_NOTYPE), 0, 0xfff1}};
  Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  SymbolTable t = read_symbols(h.get());
  ASSERT_EQ(t.count, 2);
  // The address less that of .text: 0x10100 - 0x10000 = 0x100. An absolute symbol has no section
  // address to take off, so 0x1234 stays as it is.
  EXPECT_EQ(t[0]->value, 0x100u);
  EXPECT_EQ(t[1]->value, 0x1234u);
}

TEST(ElfSymbols, ExtendedSectionIndices)
{
  SymImage img;
  // 0xffff says that the real section number is in the extension table, at the same index as the
  // symbol.
  img.syms = {{"far", 4, 0, info(STB_GLOBAL, STT_OBJECT), 0, 0xffff}};
  // Without the extension table the symbol cannot be placed.
  std::string err;
  {
    Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
    ASSERT_TRUE(h);
    SymbolTable t;
    err = capture_stderr([&] { t = read_symbols(h.get()); });
    // One symbol that cannot be placed fails the whole read; no shortened table is handed out.
    EXPECT_EQ(t.count, -1);
  }
  EXPECT_NE(err.find("mem.o symbol number 1 references nonexistent SHT_SYMTAB_SHNDX section"), std::string::npos)
      << err;

  img.shndx_table = true;
  // One word for each symbol including the null one: 0 for symbol 0, and section 2, .data, for
  // "far".
  img.shndx = Bytes{false, {}}.u32(0).u32(2).b;
  Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  SymbolTable t = read_symbols(h.get());
  ASSERT_EQ(t.count, 1);
  EXPECT_EQ(t[0]->section, oxl_get_section_by_name(h.get(), ".data"));
}

TEST(ElfSymbols, TableBeyondTheFileIsRefused)
{
  SymImage img;
  img.syms = {{"a", 0, 0, info(STB_GLOBAL, STT_FUNC), 0, 1}};
  std::string bytes = img.build();
  ElfImage probe;
  // Claim a huge table: the size field of .symtab (section 3).
  uint32_t shoff;
  // In a 32-bit ELF file the offset of the section headers is stored at byte 32 of the file
  // header.
  memcpy(&shoff, bytes.data() + 32, 4);
  // A section header is 40 bytes long with its size field at byte 20, so the field of section 3
  // lies 140 bytes after the start of the headers.
  const size_t size_field = shoff + 3 * 40 + 20;
  bytes[size_field + 2] = 0x10;  // 0x100000 bytes more
  // Opening succeeds all the same: the claimed size is compared with the file only when the
  // symbols are asked for.
  Handle h = open_as(bytes, OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  oxl_set_error(oxl_error_no_error);
  EXPECT_EQ(h->target->get_symtab_upper_bound(h.get()), -1);
  EXPECT_EQ(oxl_get_error(), oxl_error_file_truncated);
  // Enough for the one real symbol and its null, so the refusal is due to the size claimed by the
  // header and not to a small buffer.
  std::vector<asymbol *> room(4);
  EXPECT_EQ(h->target->canonicalize_symtab(h.get(), room.data()), -1);
}

TEST(ElfRelocations, SymbolIndexAtAndPastTheTable)
{
  SymImage img;
  img.syms = {{"a", 0, 0, info(STB_GLOBAL, STT_FUNC), 0, 1}, {"b", 4, 0, info(STB_GLOBAL, STT_FUNC), 0, 1}};
  // With the null symbol the table has entries 0 to 2. Index 2 is the last one, 3 is the first
  // beyond the table, and 0 means that no symbol is used.
  img.rel = rel_entry(false, 0x10, 2, R_ARM_ABS32) + rel_entry(false, 0x14, 3, R_ARM_ABS32) +
            rel_entry(false, 0x18, 0, R_ARM_NONE);
  Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  SymbolTable t = read_symbols(h.get());
  ASSERT_EQ(t.count, 2);
  asection *text = oxl_get_section_by_name(h.get(), ".text");
  long n = 0;
  std::vector<reloc_entry *> r;
  std::string err = capture_stderr([&] { r = read_relocs(h.get(), text, t.data(), &n); });
  // A bad index does not stop the read: all three entries arrive, and the bad one is tied to the
  // absolute section's symbol, just like the one with index 0.
  ASSERT_EQ(n, 3);
  EXPECT_STREQ((*r[0]->sym_ptr_ptr)->name, "b");
  EXPECT_EQ(r[1]->sym_ptr_ptr, &oxl_section_link(oxl_abs_section_ptr)->symbol);
  EXPECT_EQ(r[2]->sym_ptr_ptr, &oxl_section_link(oxl_abs_section_ptr)->symbol);
  // Relocations are counted from 0, so the second one is reported as 1.
  EXPECT_EQ(err, "OXL: mem.o(.text): relocation 1 has invalid symbol index 3\n");
  // The error is set although the count is good, so a caller that cares has to look at both.
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
}

TEST(ElfRelocations, UnknownTypeFailsTheRead)
{
  SymImage img;
  img.syms = {{"a", 0, 0, info(STB_GLOBAL, STT_FUNC), 0, 1}};
  // Type 250 appears as 0xfa in the message. Its symbol index is good, so the type alone is at
  // fault.
  img.rel = rel_entry(false, 0x10, 1, 250);
  Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  SymbolTable t = read_symbols(h.get());
  asection *text = oxl_get_section_by_name(h.get(), ".text");
  long n = 0;
  std::string err = capture_stderr([&] { read_relocs(h.get(), text, t.data(), &n); });
  EXPECT_EQ(n, -1);
  EXPECT_NE(err.find("unsupported relocation type 0xfa"), std::string::npos) << err;
  // Nothing half-read stays on the section.
  EXPECT_EQ(oxl_section_link(text)->relocation, nullptr);
}

TEST(ElfRelocations, GenericFunctionsAndValidation)
{
  Handle arm = open_fixture("arm/hello-le.o");
  Handle other = open_fixture("generic/hello-i386.o");
  ASSERT_TRUE(arm);
  ASSERT_TRUE(other);

  // Owned by a file of another target, which is what makes the validation look for a descriptor of
  // the ARM back end.
  asymbol foreign{other.get(), "x", 0, OXL_SYM_GLOBAL, oxl_und_section_ptr, {nullptr}};
  asymbol *slot = &foreign;
  reloc_howto abs32{};
  abs32.bitsize = 32;
  abs32.name = "ABS32-ELSEWHERE";
  reloc_entry e{&slot, 0x20, 4, &abs32};
  ASSERT_TRUE(_oxl_elf_validate_reloc(arm.get(), &e));
  // The replacement is found by the properties of the field, here its 32 bits, because no ARM
  // descriptor has the name given above. The addend is carried over unchanged.
  EXPECT_STREQ(e.howto->name, "R_ARM_ABS32");
  EXPECT_EQ(e.addend, 4u);

  // No ARM descriptor is 13 bits wide, so there is nothing to put in its place and the validation
  // fails with a message.
  reloc_howto odd{};
  odd.bitsize = 13;
  odd.name = "ODD13";
  reloc_entry bad{&slot, 0, 0, &odd};
  std::string err = capture_stderr([&] { EXPECT_FALSE(_oxl_elf_validate_reloc(arm.get(), &bad)); });
  EXPECT_NE(err.find("hello-le.o: ODD13 unsupported\n"), std::string::npos) << err;

  // A symbol of the same target is left alone.
  asymbol own{arm.get(), "y", 0, OXL_SYM_GLOBAL, oxl_und_section_ptr, {nullptr}};
  asymbol *own_slot = &own;
  reloc_entry same{&own_slot, 0, 0, &odd};
  // The same 13-bit descriptor passes here: with a symbol of the same target it is not examined at
  // all.
  EXPECT_TRUE(_oxl_elf_validate_reloc(arm.get(), &same));
  EXPECT_EQ(same.howto, &odd);

  // In a relocatable link only the place moves.
  asection in{};
  // Where the input section lies within its output section; this is what the relocation's place
  // moves by.
  oxl_section_link(&in)->output_offset = 0x100;
  reloc_howto inplace{};
  inplace.partial_inplace = 1;
  reloc_entry r{&own_slot, 8, 0, &inplace};
  EXPECT_EQ(oxl_elf_generic_reloc(arm.get(), &r, &own, nullptr, &in, arm.get(), nullptr), RELOC_STATUS_OK);
  // 8 + 0x100. The addend is 0, so nothing has to be written into the section contents and the
  // function can finish the job itself.
  EXPECT_EQ(r.address, 0x108u);
  r.addend = 4;
  // An in-place relocation with an addend needs the contents changed, which is left to the general
  // code.
  EXPECT_EQ(oxl_elf_generic_reloc(arm.get(), &r, &own, nullptr, &in, arm.get(), nullptr), RELOC_STATUS_CONTINUE);
  // A null output file means a final link, where the value itself must be computed, so this is
  // passed on as well.
  EXPECT_EQ(oxl_elf_generic_reloc(arm.get(), &r, &own, nullptr, &in, nullptr, nullptr), RELOC_STATUS_CONTINUE);
  EXPECT_EQ(_oxl_elf_rel_vtable_reloc_fn(arm.get(), &r, &own, nullptr, &in, nullptr, nullptr), RELOC_STATUS_OK);
}

TEST(ElfSymbols, LocalLabelNames)
{
  Handle h = open_fixture("arm/hello-le.o");
  ASSERT_TRUE(h);
  // Local are names that begin with ".L", ".." or "_.L_", and the assembler's form of "L", digits
  // and a control character. After \x02 digits must follow: "5" is accepted and "a" is not. The
  // literals are split there because "5" and "a" are hex digits and would become part of the
  // escape.
  const std::pair<std::string, bool> cases[] = {
      {".L12", true},
      {"..x", true},
      {"_.L_3", true},
      {std::string("L1\x01zz", 5), true},
      {std::string("L1\x02"
                   "5",
                   4),
       true},
      {"Lx1", false},
      {"L12", false},
      {std::string("L1\x02"
                   "a",
                   4),
       false},
      {"main", false},
      {".Lfoo", true},
      {"L", false},
  };
  for (const auto &[name, local] : cases)
    EXPECT_EQ(h->target->is_local_label_name(h.get(), name.c_str()), local) << name;
}

TEST(ElfSymbols, FunctionSymbolsAndTheSymbolCache)
{
  Handle h = open_fixture("arm/syms-kinds.o");
  ASSERT_TRUE(h);
  SymbolTable t = read_symbols(h.get());
  asection *text = oxl_get_section_by_name(h.get(), ".text");
  // Any value that is not the answer, so the check of 0x10 shows that the call wrote it.
  oxl_vma off = 99;
  EXPECT_EQ(_oxl_elf_maybe_function_sym(t.find("use_all"), text, &off), 0xb4u);
  EXPECT_EQ(off, 0x10u);
  // A function without a size counts as one byte long.
  elf_symbol_from(t.find("weak_fn"))->internal_elf_sym.st_size = 0;
  EXPECT_EQ(_oxl_elf_maybe_function_sym(t.find("weak_fn"), text, &off), 1u);
  // Zero means "no function in this section", which is why a function of size 0 has to be reported
  // as 1.
  EXPECT_EQ(_oxl_elf_maybe_function_sym(t.find("local_msg"), text, &off), 0u);

  // Undefined and common symbols count as global by their section, as their flags do not say so.
  EXPECT_TRUE(sym_is_global(h.get(), t.find("undef_var")));
  EXPECT_TRUE(sym_is_global(h.get(), t.find("common_var")));
  EXPECT_TRUE(sym_is_global(h.get(), t.find("weak_var")));
  EXPECT_FALSE(sym_is_global(h.get(), t.find("hot_fn")));
  EXPECT_FALSE(ignore_section_sym(h.get(), t.find(".text")));
  EXPECT_FALSE(ignore_section_sym(h.get(), t.find("use_all")));

  // Symbol 12 of the file is "use_all" (the 12th after the null one).
  elf_sym_cache cache{};
  elf_internal_shdr *symtab = &elf_tdata(h.get())->symtab_hdr;
  const unsigned long use_all = 12;
  // The array leaves out the null symbol, so file index 12 is element 11.
  ASSERT_STREQ(oxl_elf_sym_name(h.get(), symtab, &elf_symbol_from(t[use_all - 1])->internal_elf_sym, nullptr),
               "use_all");
  elf_internal_sym *a = oxl_sym_from_r_symndx(&cache, h.get(), use_all);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->st_value, 0x10u);
  // The same pointer again: the second request is answered from the cache slot without reading the
  // file.
  EXPECT_EQ(oxl_sym_from_r_symndx(&cache, h.get(), use_all), a);
  // An index past the table gives null. It would fall in slot 1000 % 32 = 8, so the entry in slot
  // 12 is still there for the next check.
  EXPECT_EQ(oxl_sym_from_r_symndx(&cache, h.get(), 1000), nullptr);
  EXPECT_EQ(cache.indx[use_all % 32], use_all);
  // Count 0 gives the caller's buffer back untouched.
  elf_internal_sym mine;
  EXPECT_EQ(oxl_elf_get_elf_syms(h.get(), symtab, 0, 0, &mine, nullptr, nullptr), &mine);
}

// The symbol-table function search answers each question as a walk of the
// whole table would, whatever was asked before: a function inside another
// one's range, two of one start, a symbol past its size, files before
// locals and globals after every file.
TEST(ElfSymbols, FunctionSearchAnswersAsTheWholeTableWould)
{
  Handle h = open_fixture("arm/hello-le.o");
  ASSERT_TRUE(h);
  asection *text = oxl_get_section_by_name(h.get(), ".text");
  asection *data = oxl_get_section_by_name(h.get(), ".data");
  // In ELF order: locals follow the file symbol they belong to, and globals come after all of
  // them. The file names in the answers depend on this order.
  struct Sym {
    const char *name;
    flagword flags;
    asection *sec;
    oxl_vma value, size;
  } table[] = {
      {"a.c", OXL_SYM_FILE | OXL_SYM_LOCAL, oxl_abs_section_ptr, 0, 0},
      {"outer", OXL_SYM_LOCAL | OXL_SYM_FUNCTION, text, 0x0, 0x40},
      {"inner", OXL_SYM_LOCAL | OXL_SYM_FUNCTION, text, 0x10, 0x8},
      {"b.c", OXL_SYM_FILE | OXL_SYM_LOCAL, oxl_abs_section_ptr, 0, 0},
      {"short_twin", OXL_SYM_LOCAL | OXL_SYM_FUNCTION, text, 0x40, 0x4},
      {"long_twin", OXL_SYM_LOCAL | OXL_SYM_FUNCTION, text, 0x40, 0x10},
      {"a_datum", OXL_SYM_GLOBAL | OXL_SYM_OBJECT, data, 0x0, 0x4},
      {"global_fn", OXL_SYM_GLOBAL | OXL_SYM_FUNCTION, text, 0x60, 0x8},
      {"data_fn", OXL_SYM_GLOBAL | OXL_SYM_FUNCTION, data, 0x8, 0x4},
  };
  // Sized once at the start; growing it later would move the elements and leave the pointers in
  // ptrs dangling.
  std::vector<elf_symbol> syms(std::size(table));
  std::vector<asymbol *> ptrs;
  for (size_t i = 0; i < std::size(table); i++) {
    syms[i].symbol = {h.get(), table[i].name, table[i].value, table[i].flags, table[i].sec, {nullptr}};
    syms[i].internal_elf_sym.st_size = table[i].size;
    ptrs.push_back(&syms[i].symbol);
  }
  // The search takes no count, so the list has to end with a null.
  ptrs.push_back(nullptr);
  auto ask = [&](asection *sec, oxl_vma off) {
    const char *file = nullptr, *func = nullptr;
    asymbol *s = _oxl_elf_find_function(h.get(), ptrs.data(), sec, off, &file, &func);
    // Gives "-" when nothing is found and leaves the part after "@" empty when the function has no
    // known file.
    return s == nullptr ? std::string("-") : std::string(func) + "@" + (file != nullptr ? file : "");
  };
  const struct {
    asection *sec;
    oxl_vma off;
    const char *answer;
  } rows[] = {
      {text, 0x8, "outer@a.c"},      {text, 0x14, "inner@a.c"},
      {text, 0x30, "inner@a.c"},     {text, 0x44, "long_twin@b.c"},
      {text, 0x5c, "long_twin@b.c"}, {text, 0x64, "global_fn@"},
      {text, 0x200, "global_fn@"},   {data, 0x0, "-"},
      {data, 0x9, "data_fn@"},
  };
  // Asks all 81 ordered pairs of the nine rows. The first question leaves its answer in whatever
  // the search remembers, and the second must not be changed by it, even when the section differs
  // or the offset goes backwards.
  for (const auto &first : rows)
    for (const auto &r : rows) {
      ask(first.sec, first.off);
      EXPECT_EQ(ask(r.sec, r.off), r.answer) << std::hex << first.off << " then " << r.off;
    }
}
