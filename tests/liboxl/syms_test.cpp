// The generic symbol layer: class letters, symbol information, the
// value-and-flags column, local labels, the output symbol table and
// minisymbols.
#include "syms_testutil.h"

#include <algorithm>
#include <cstdlib>

using namespace oxl_test;

namespace {

// Value-initialisation zeroes the fields not set here. The name is stored as a pointer and symbols
// keep the section's address, so both the string and the returned section must outlive the symbols
// built on them.
asection make_section(const char *name, flagword flags, oxl_vma vma = 0)
{
  asection s{};
  s.name = name;
  s.flags = flags;
  s.vma = vma;
  return s;
}

constexpr flagword CONTENTS = OXL_SEC_HAS_CONTENTS;
constexpr flagword LOADED = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS;

struct ClassCase {
  const char *section;  // null: no section; "*UND*" etc.: the standard ones
  flagword section_flags;
  flagword symbol_flags;
  char expected;
};

// Matches the full name and returns the address of the library's own element, not a copy, so a
// symbol can point at the real standard section. An ordinary name such as ".text" gives null,
// which tells the caller to use a section of its own.
asection *standard(const char *name)
{
  for (asection &s : _oxl_std_section)
    if (strcmp(s.name, name) == 0)
      return &s;
  return nullptr;
}

}  // namespace

TEST(SymbolClass, LettersFollowSectionNamesFlagsAndBinding)
{
  // Binding picks the case of most letters: ".text.hot" is local and gives 't', ".text.startup" is
  // global and gives 'T'. Debugging sections give 'N' for either binding. In the first group the
  // name can outweigh the flags: ".sdata2" lacks OXL_SEC_SMALL_DATA yet gives 'g', while "mysmall"
  // needs that flag to give 'G'. A symbol with neither local nor global binding, such as the plain
  // OXL_SYM_FUNCTION row, gives '?'.
  const ClassCase cases[] = {
      {".rodata.str1.1", LOADED | OXL_SEC_READONLY | OXL_SEC_DATA, OXL_SYM_GLOBAL, 'R'},
      {".text.hot", LOADED | OXL_SEC_CODE, OXL_SYM_LOCAL, 't'},
      {".debug_info", CONTENTS | OXL_SEC_DEBUGGING, OXL_SYM_GLOBAL, 'N'},
      {".bss.rel", OXL_SEC_ALLOC, OXL_SYM_LOCAL, 'b'},
      {".text.startup", LOADED | OXL_SEC_CODE, OXL_SYM_GLOBAL, 'T'},
      {"zerovars", OXL_SEC_ALLOC, OXL_SYM_GLOBAL, 'B'},
      {".sdata2", LOADED | OXL_SEC_DATA, OXL_SYM_LOCAL, 'g'},
      // No prefix row: the flags decide.
      {"mycode", LOADED | OXL_SEC_CODE, OXL_SYM_GLOBAL, 'T'},
      {"myro", LOADED | OXL_SEC_DATA | OXL_SEC_READONLY, OXL_SYM_LOCAL, 'r'},
      {"mysmall", LOADED | OXL_SEC_DATA | OXL_SEC_SMALL_DATA, OXL_SYM_GLOBAL, 'G'},
      {"mydata", LOADED | OXL_SEC_DATA, OXL_SYM_LOCAL, 'd'},
      {"mysbss", OXL_SEC_ALLOC | OXL_SEC_SMALL_DATA, OXL_SYM_LOCAL, 's'},
      {"mybss", OXL_SEC_ALLOC, OXL_SYM_GLOBAL, 'B'},
      {"mynotes", CONTENTS | OXL_SEC_READONLY, OXL_SYM_LOCAL, 'n'},
      {"mydebug", CONTENTS | OXL_SEC_DEBUGGING, OXL_SYM_LOCAL, 'N'},
      {"myother", CONTENTS, OXL_SYM_GLOBAL, '?'},
      // The standard sections and the flags that win over sections.
      {"*UND*", 0, 0, 'U'},
      {"*UND*", 0, OXL_SYM_WEAK | OXL_SYM_OBJECT, 'v'},
      {"*UND*", 0, OXL_SYM_WEAK | OXL_SYM_FUNCTION, 'w'},
      {"*COM*", 0, OXL_SYM_GLOBAL, 'C'},
      {"*IND*", 0, OXL_SYM_GLOBAL, 'I'},
      {"*ABS*", 0, OXL_SYM_GLOBAL, 'A'},
      {"*ABS*", 0, OXL_SYM_LOCAL, 'a'},
      {".data", LOADED | OXL_SEC_DATA, OXL_SYM_WEAK | OXL_SYM_OBJECT, 'V'},
      {".text", LOADED | OXL_SEC_CODE, OXL_SYM_WEAK | OXL_SYM_FUNCTION, 'W'},
      {".text", LOADED | OXL_SEC_CODE, OXL_SYM_GLOBAL | OXL_SYM_INDIRECT_FUNCTION, 'i'},
      {".data", LOADED | OXL_SEC_DATA, OXL_SYM_UNIQUE, 'u'},
      {".text", LOADED | OXL_SEC_CODE, OXL_SYM_FUNCTION, '?'},
      {nullptr, 0, OXL_SYM_GLOBAL, '?'},
      {nullptr, 0, OXL_SYM_WEAK, 'W'},
  };
  for (const ClassCase &c : cases) {
    asection own = make_section(c.section != nullptr ? c.section : "", c.section_flags);
    asection *sec = nullptr;
    // A row without a section keeps sec null, and the test also avoids handing a null name to
    // strcmp in standard(). Otherwise a standard section is preferred, and own serves only names
    // that standard() does not find.
    if (c.section != nullptr)
      sec = standard(c.section) != nullptr ? standard(c.section) : &own;
    // The owning handle is null, so classification has to work from the flags and the section
    // alone.
    asymbol sym{nullptr, "s", 0, c.symbol_flags, sec, {nullptr}};
    EXPECT_EQ(oxl_decode_symclass(&sym), c.expected)
        << (c.section ? c.section : "(none)") << " flags " << std::hex << c.symbol_flags;
  }
  // A format's own common section counts as common.
  asection scommon = make_section(".scommon.x", OXL_SEC_IS_COMMON);
  asymbol sym{nullptr, "c", 4, OXL_SYM_GLOBAL, &scommon, {nullptr}};
  EXPECT_EQ(oxl_decode_symclass(&sym), 'C');

  // Only the lower-case weak letters count as undefined. 'W' and 'V' stand for weak symbols that
  // have a definition, so they belong in the second loop.
  for (char c : std::string("Uwv"))
    EXPECT_TRUE(oxl_is_undefined_symclass(c));
  for (char c : std::string("WVTtCa?"))
    EXPECT_FALSE(oxl_is_undefined_symclass(c)) << c;
}

TEST(SymbolInfo, ValueIsTheAddressExceptForUndefinedSymbols)
{
  // A symbol's value is relative to its section, so the reported address is 0x8000 + 0x24 =
  // 0x8024.
  asection text = make_section(".text", LOADED | OXL_SEC_CODE, 0x8000);
  asymbol fn{nullptr, "fn", 0x24, OXL_SYM_GLOBAL | OXL_SYM_FUNCTION, &text, {nullptr}};
  symbol_info info{};
  oxl_symbol_info(&fn, &info);
  EXPECT_EQ(info.value, 0x8024u);
  EXPECT_EQ(info.type, 'T');
  EXPECT_STREQ(info.name, "fn");

  // info still holds 0x8024 from the previous call, so the zero checked below must be written by
  // this call. The symbol's own 0x1234 must not show through.
  asymbol undef{nullptr, "ext", 0x1234, 0, oxl_und_section_ptr, {nullptr}};
  oxl_symbol_info(&undef, &info);
  EXPECT_EQ(info.value, 0u);
  EXPECT_EQ(info.type, 'U');

  // Without a section there is no base to add, so 0x99 comes back unchanged and the class is '?'.
  asymbol bare{nullptr, "bare", 0x99, OXL_SYM_LOCAL, nullptr, {nullptr}};
  oxl_symbol_info(&bare, &info);
  EXPECT_EQ(info.value, 0x99u);
  EXPECT_EQ(info.type, '?');
}

TEST(SymbolPrint, ValueAndSevenFlagLetters)
{
  Handle h = open_fixture("arm/hello-le.o");
  ASSERT_TRUE(h);
  asection text = make_section(".text", LOADED | OXL_SEC_CODE, 0x1000);
  struct Case {
    flagword flags;
    asection *sec;
    const char *expected;
  } cases[] = {
      {OXL_SYM_LOCAL | OXL_SYM_FUNCTION, &text, "00001010 l     F"},
      {OXL_SYM_GLOBAL | OXL_SYM_OBJECT | OXL_SYM_DYNAMIC, &text, "00001010 g    DO"},
      {OXL_SYM_LOCAL | OXL_SYM_GLOBAL, &text, "00001010 !      "},
      {OXL_SYM_UNIQUE | OXL_SYM_WEAK, &text, "00001010 uw     "},
      {OXL_SYM_CONSTRUCTOR | OXL_SYM_WARNING | OXL_SYM_INDIRECT | OXL_SYM_INDIRECT_FUNCTION, &text,
       "00001010   CWI  "},
      {OXL_SYM_INDIRECT_FUNCTION | OXL_SYM_DEBUGGING | OXL_SYM_DYNAMIC | OXL_SYM_FILE, &text, "00001010     idf"},
      {OXL_SYM_FUNCTION | OXL_SYM_FILE | OXL_SYM_OBJECT, nullptr, "00000010       F"},
  };
  for (const Case &c : cases) {
    asymbol sym{h.get(), "x", 0x10, c.flags, c.sec, {nullptr}};
    EXPECT_EQ(print_to_string([&](FILE *f) { oxl_print_symbol_vandf(h.get(), f, &sym); }), c.expected);
  }
}

TEST(SymbolLocalLabel, GlobalAndSpecialSymbolsAreNeverLocalLabels)
{
  Handle h = open_fixture("arm/hello-le.o");
  ASSERT_TRUE(h);
  asection text = make_section(".text", LOADED | OXL_SEC_CODE);
  asymbol local{h.get(), ".L12", 0, OXL_SYM_LOCAL, &text, {nullptr}};
  EXPECT_TRUE(oxl_is_local_label(h.get(), &local));
  // The name stays ".L12" throughout, so the flag alone must turn the answer to false.
  for (flagword f : {OXL_SYM_GLOBAL, OXL_SYM_WEAK, OXL_SYM_SECTION_SYM, OXL_SYM_FILE}) {
    asymbol sym{h.get(), ".L12", 0, f, &text, {nullptr}};
    EXPECT_FALSE(oxl_is_local_label(h.get(), &sym)) << f;
  }
  // A null name must be answered with false rather than passed on to the check of the name's
  // spelling.
  asymbol nameless{h.get(), nullptr, 0, OXL_SYM_LOCAL, &text, {nullptr}};
  EXPECT_FALSE(oxl_is_local_label(h.get(), &nameless));
  // Local binding is not enough either: the name must also have the form of a local label.
  asymbol plain{h.get(), "main", 0, OXL_SYM_LOCAL, &text, {nullptr}};
  EXPECT_FALSE(oxl_is_local_label(h.get(), &plain));
}

TEST(SymbolTableOut, OnlyObjectsNotOpenForReading)
{
  Handle h = open_fixture("arm/hello-le.o");
  ASSERT_TRUE(h);
  // Even an empty table is refused on a handle opened for reading, so the refusal does not depend
  // on the count.
  asymbol *none[1] = {nullptr};
  oxl_set_error(oxl_error_no_error);
  EXPECT_FALSE(oxl_set_symtab(h.get(), none, 0));
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);

  // This handle is made directly rather than opened, so it is released with _oxl_delete_oxl
  // instead of being put in a Handle, whose deleter calls oxl_close.
  oxl *out = _oxl_new_oxl();
  ASSERT_NE(out, nullptr);
  out->format = OXL_FORMAT_OBJECT;
  out->direction = OXL_DIRECTION_NONE;
  asymbol sym{out, "a", 0, OXL_SYM_GLOBAL, oxl_abs_section_ptr, {nullptr}};
  // The handle keeps this very pointer, as the outsymbols check shows, so the array must stay
  // alive for as long as the handle uses it.
  asymbol *table[2] = {&sym, nullptr};
  EXPECT_TRUE(oxl_set_symtab(out, table, 1));
  EXPECT_EQ(out->outsymbols, table);
  EXPECT_EQ(out->symcount, 1u);
  // A refused call must change nothing: symcount stays 1 although this call passes 0.
  out->format = OXL_FORMAT_CORE;
  EXPECT_FALSE(oxl_set_symtab(out, table, 0));
  EXPECT_EQ(out->symcount, 1u);
  _oxl_delete_oxl(out);
}

TEST(Minisymbols, GenericFormIsAnArrayOfSymbolPointers)
{
  Handle h = open_fixture("arm/hello-le.o");
  ASSERT_TRUE(h);
  void *minisyms = nullptr;
  unsigned int size = 0;
  long n = _oxl_generic_read_minisymbols(h.get(), false, &minisyms, &size);
  ASSERT_GT(n, 0);
  EXPECT_EQ(size, sizeof(asymbol *));
  auto **syms = static_cast<asymbol **>(minisyms);
  bool found = false;
  for (long i = 0; i < n; i++) {
    // The converter takes the address of an array element, not the element itself. The generic
    // form already holds full symbols, so it returns the stored pointer and needs no scratch
    // symbol, hence the null last argument.
    asymbol *s = _oxl_generic_minisymbol_to_symbol(h.get(), false, &syms[i], nullptr);
    EXPECT_EQ(s, syms[i]);
    found |= strcmp(s->name, "sum_squares") == 0;
  }
  EXPECT_TRUE(found);
  // On a positive count the caller owns the array and frees it with free().
  free(minisyms);

  // No dynamic symbols in an object: the failure is "no symbols".
  minisyms = reinterpret_cast<void *>(0x1);
  size = 77;
  // Clearing the error first ensures that the code checked below was set by this call.
  oxl_set_error(oxl_error_no_error);
  EXPECT_EQ(_oxl_generic_read_minisymbols(h.get(), true, &minisyms, &size), -1);
  EXPECT_EQ(oxl_get_error(), oxl_error_no_symbols);
}

TEST(Minisymbols, FileWithoutSymbolsLeavesTheOutputsAlone)
{
  ElfImage img;
  img.sections.push_back({.name = ".text", .type = SHT_PROGBITS, .flags = 6, .data = std::string(8, '\0')});
  Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  // Both outputs start with marker values. A result of 0 is not an error and leaves them
  // untouched, so a caller must not free the pointer unless the count is positive.
  void *minisyms = reinterpret_cast<void *>(0x1);
  unsigned int size = 77;
  EXPECT_EQ(_oxl_generic_read_minisymbols(h.get(), false, &minisyms, &size), 0);
  EXPECT_EQ(minisyms, reinterpret_cast<void *>(0x1));
  EXPECT_EQ(size, 77u);
}

TEST(StabsIndexOrder, AddressesCompareUnsigned)
{
  // A signed comparison would put 0x8000000000000000 and 0xffffffffffffffff ahead of 0. The
  // comparator sees only raw pointers, so addr must lie where it expects the address.
  struct entry {
    oxl_vma addr;
    int tag;
  } table[] = {{0x8000000000000000ull, 0}, {5, 1}, {0xffffffffffffffffull, 2}, {5, 3}, {0, 4}};
  qsort(table, 5, sizeof(entry), cmpindexentry);
  EXPECT_EQ(table[0].addr, 0u);
  EXPECT_EQ(table[1].addr, 5u);
  EXPECT_EQ(table[3].addr, 0x8000000000000000ull);
  EXPECT_EQ(table[4].addr, 0xffffffffffffffffull);
  // After sorting, slots 1 and 2 both hold address 5 and must compare equal. Their tags are not
  // checked because qsort does not keep the order of equal elements.
  EXPECT_EQ(cmpindexentry(&table[1], &table[2]), 0);
}
