// Line lookups on ARM relocatable objects built by clang from our own
// hello.c: the debug sections are relocated by the throw-away link before
// the DWARF reader reads them (ARM, big-endian ARM and Thumb).

#include "testutil.h"

#include "oxl-link.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Expect {
  const char *function;
  unsigned int first_line, last_line;  // of its body in hello.c
};

constexpr Expect functions[] = {
    {"sum_squares", 10, 16},
    {"count_chars", 18, 24},
    {"main", 26, 31},
};

class ArmObject : public testing::TestWithParam<const char *> {};

TEST_P(ArmObject, FunctionsAndLinesOfEachSymbol)
{
  std::string path = std::string(KORVEL_FIXTURES) + "/arm/" + GetParam();
  oxl *abfd = oxl_openr(path.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT)) << oxl_errmsg(oxl_get_error());
  ASSERT_EQ(abfd->flags & (OXL_FILE_HAS_RELOC | OXL_FILE_EXEC), OXL_FILE_HAS_RELOC);
  ASSERT_TRUE(oxl_generic_link_read_symbols(abfd));
  asymbol **syms = abfd->outsymbols;

  for (const Expect &e : functions) {
    asymbol *sym = nullptr;
    for (unsigned int i = 0; i < abfd->symcount; i++)
      if (strcmp(syms[i]->name, e.function) == 0)
        sym = syms[i];
    ASSERT_NE(sym, nullptr) << e.function;
    // The function's first instruction and one a little further in.
    for (oxl_vma delta : {0u, 4u}) {
      const char *file = nullptr, *func = nullptr;
      unsigned int line = 0, disc = 0;
      std::string err = oxl_test::capture_stderr([&] {
        EXPECT_TRUE(
            abfd->target->find_nearest_line(abfd, syms, sym->section, sym->value + delta, &file, &func, &line, &disc))
            << e.function;
      });
      EXPECT_EQ(err, "");
      ASSERT_NE(func, nullptr) << e.function;
      EXPECT_STREQ(func, e.function);
      ASSERT_NE(file, nullptr);
      EXPECT_NE(std::string(file).find("hello.c"), std::string::npos) << file;
      EXPECT_GE(line, e.first_line) << e.function;
      EXPECT_LE(line, e.last_line) << e.function;
    }
  }
  // At -O1 main is inlined into _start: the innermost function is main,
  // and _start is the one that inlined it.
  asymbol *start = nullptr;
  for (unsigned int i = 0; i < abfd->symcount; i++)
    if (strcmp(syms[i]->name, "_start") == 0)
      start = syms[i];
  ASSERT_NE(start, nullptr);
  const char *file = nullptr, *func = nullptr;
  unsigned int line = 0, disc = 0;
  ASSERT_TRUE(abfd->target->find_nearest_line(abfd, syms, start->section, start->value, &file, &func, &line, &disc));
  EXPECT_STREQ(func, "main");
  EXPECT_GE(line, 26u);
  EXPECT_LE(line, 31u);
  ASSERT_TRUE(abfd->target->find_inliner_info(abfd, &file, &func, &line));
  EXPECT_STREQ(func, "_start");
  EXPECT_GE(line, 33u);
  EXPECT_LE(line, 38u);

  // The throw-away link left nothing behind.
  EXPECT_FALSE(abfd->is_linker_output);
  for (asection *s = abfd->sections; s != nullptr; s = s->next)
    EXPECT_EQ(oxl_output_section(s), nullptr) << s->name;
  EXPECT_TRUE(oxl_close(abfd));
}

INSTANTIATE_TEST_SUITE_P(Reloc, ArmObject, testing::Values("hello-le.o", "hello-be.o", "hello-thumb.o"));

TEST(ArmObject, RelocatedDebugInfoFields)
{
  // Every field of .debug_info that a relocation names (all R_ARM_ABS32,
  // the addend in place) comes out as the stored addend plus the symbol's
  // value; nothing else changes.  words lies 14 bytes into .rodata, after
  // greeting, so its location is one field that does change.
  std::string path = std::string(KORVEL_FIXTURES) + "/arm/hello-le.o";
  oxl *abfd = oxl_openr(path.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  ASSERT_TRUE(oxl_generic_link_read_symbols(abfd));
  asection *info = oxl_get_section_by_name(abfd, ".debug_info");
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->flags & OXL_SEC_RELOC, 0u);
  oxl_byte *stored = nullptr;
  ASSERT_TRUE(oxl_malloc_and_get_section(abfd, info, &stored));
  oxl_byte *relocated = oxl_simple_get_relocated_section_contents(abfd, info, nullptr, abfd->outsymbols);
  ASSERT_NE(relocated, nullptr);

  long size = oxl_get_reloc_upper_bound(abfd, info);
  ASSERT_GT(size, 0);
  std::vector<reloc_entry *> rels(static_cast<size_t>(size) / sizeof(reloc_entry *) + 1);
  long count = oxl_canonicalize_reloc(abfd, info, rels.data(), abfd->outsymbols);
  ASSERT_GT(count, 10);
  std::vector<bool> covered(info->size, false);
  bool saw_words = false;
  for (long i = 0; i < count; i++) {
    const reloc_entry *r = rels[i];
    ASSERT_NE(r->howto, nullptr);
    ASSERT_STREQ(r->howto->name, "R_ARM_ABS32");
    ASSERT_LE(r->address + 4, info->size);
    const asymbol *sym = *r->sym_ptr_ptr;
    EXPECT_EQ(oxl_getl32(relocated + r->address), (oxl_getl32(stored + r->address) + sym->value) & 0xffffffff)
        << sym->name << " at " << r->address;
    if (strcmp(sym->name, "words") == 0) {
      saw_words = true;
      EXPECT_EQ(oxl_getl32(relocated + r->address), 14u);
    }
    for (unsigned int b = 0; b < 4; b++)
      covered[r->address + b] = true;
  }
  EXPECT_TRUE(saw_words);
  for (oxl_size_type i = 0; i < info->size; i++)
    if (stored[i] != relocated[i]) {
      EXPECT_TRUE(covered[i]) << "byte " << i;
    }
  free(stored);
  free(relocated);
  oxl_close(abfd);
}

}  // namespace
