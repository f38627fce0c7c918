// The DWARF reader on clang-built fixtures (tests/fixtures/regen): each
// function of the source is found at its symbol's address with the line
// the source gives it, in DWARF 2, 3 and 4, ARM and Thumb code, compressed
// sections and optimised code with inlining; the clang default (DWARF 5)
// degrades with a report.

#include "dwarf_elf.h"
#include "testutil.h"

#include <functional>
#include <string_view>

using namespace dwarf_fake;
using oxl_test::capture_stderr;

namespace {

// Index i holds source line i + 1. A file that fails to open gives an empty vector, so the mistake
// shows up later as the failure in line_where.
std::vector<std::string> source_lines(const char *name)
{
  std::ifstream in(std::string(KORVEL_FIXTURES) + "/src/" + name);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  return lines;
}

// The line (from 1) of the first source line that the test accepts.
unsigned int line_where(const std::vector<std::string> &lines, const std::string &what,
                        const std::function<bool(const std::string &)> &accept)
{
  for (size_t i = 0; i < lines.size(); i++)
    if (accept(lines[i]))
      return static_cast<unsigned int>(i + 1);
  // ADD_FAILURE records the failure and carries on, so a value must still be returned; 0 cannot
  // pass for a real line, as lines count from 1.
  ADD_FAILURE() << "no line holds " << what;
  return 0;
}

// The line of the first source line containing the text.
unsigned int line_of(const std::vector<std::string> &lines, const std::string &text)
{
  return line_where(lines, text, [&](const std::string &l) { return l.find(text) != std::string::npos; });
}

// The line where the function's definition begins: "[static ](int|void) name(".
unsigned int definition_line(const std::vector<std::string> &lines, const std::string &name)
{
  return line_where(lines, name, [&](const std::string &l) {
    std::string_view v = l;
    // "static int foo(" shrinks to "int foo(", after which the name and its bracket must follow
    // the type directly. Indented calls of foo, or a definition of foobar, are therefore not taken
    // for it.
    if (v.starts_with("static "))
      v.remove_prefix(7);
    for (std::string_view type : {"int ", "void "})
      if (v.starts_with(type) && v.substr(type.size()).starts_with(name + "("))
        return true;
    return false;
  });
}

struct Where {
  bool found = false;
  std::string file, func;
  unsigned int line = 0;
  std::string err;
};

Where lookup(Object &o, const ElfFunction &f, oxl_vma delta)
{
  Where w;
  w.err = capture_stderr([&] {
    const char *file = nullptr, *func = nullptr;
    // The reader wants an offset within the section, while f.value is an address: a function at
    // 0x8010 in a section at 0x8000, with delta 4, asks for 0x14. The state left in o.dwarf2 is
    // what the inliner query later continues from.
    w.found = _oxl_dwarf2_find_nearest_line(o.abfd, nullptr, nullptr, f.section, f.value + delta - f.section->vma,
                                            &file, &func, &w.line, nullptr, dwarf_debug_sections, 0, &o.dwarf2);
    w.file = file ? file : "";
    w.func = func ? func : "";
  });
  return w;
}

bool ends_with(const std::string &s, const std::string &tail)
{
  // The size test must come first: with a longer tail the unsigned subtraction would wrap and
  // compare would throw.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class Lines : public testing::TestWithParam<const char *> {};

// At its entry a function is at the line of its opening brace (the line
// after its name); its declaration, asked for by symbol, at its name.
TEST_P(Lines, EveryFunctionAtItsLine)
{
  ElfFixture elf(std::string(KORVEL_FIXTURES) + "/arm/" + GetParam());
  ASSERT_TRUE(elf.ok());
  std::vector<std::string> src = source_lines("dwarf-lines.c");
  int checked = 0;
  for (const auto &[name, fn] : elf.functions()) {
    unsigned int decl = definition_line(src, name);
    ASSERT_EQ(src[decl], "{");
    Where w = lookup(elf.object(), fn, 0);
    EXPECT_TRUE(w.found) << name;
    EXPECT_EQ(w.func, name);
    EXPECT_EQ(w.line, decl + 1) << name;
    EXPECT_TRUE(ends_with(w.file, "src/dwarf-lines.c")) << w.file;
    EXPECT_EQ(w.err, "");
    // Inside the function the lines stay within its body.
    Where mid = lookup(elf.object(), fn, fn.size / 2 & ~static_cast<oxl_vma>(1));
    EXPECT_EQ(mid.func, name);
    EXPECT_GE(mid.line, decl + 1) << name;
    // The upper bound follows from how short the functions in dwarf-lines.c are; a longer body
    // there needs a wider bound here.
    EXPECT_LE(mid.line, decl + 6) << name;

    elf_symbol sym;
    memset(&sym, 0, sizeof sym);
    // A symbol's value is relative to its section, hence the subtraction of the section's address.
    sym.symbol = {elf.object().abfd, name.c_str(), fn.value - fn.section->vma, OXL_SYM_GLOBAL | OXL_SYM_FUNCTION,
                  fn.section,        {nullptr}};
    const char *file = nullptr;
    unsigned int line = 0;
    EXPECT_TRUE(_oxl_dwarf2_find_nearest_line(elf.object().abfd, nullptr, &sym.symbol, nullptr, 0, &file, nullptr,
                                              &line, nullptr, dwarf_debug_sections, 0, &elf.object().dwarf2));
    EXPECT_EQ(line, decl) << name;
    EXPECT_TRUE(file != nullptr && ends_with(file, "src/dwarf-lines.c"));
    checked++;
  }
  // The count keeps the test from passing on an empty function map, and must change when
  // dwarf-lines.c gains or loses a function.
  EXPECT_EQ(checked, 5);
}

INSTANTIATE_TEST_SUITE_P(DwarfFixture, Lines,
                         testing::Values("dwarf-v2.elf", "dwarf-v3.elf", "dwarf-v4.elf", "dwarf-thumb.elf",
                                         "dwarf-gz.elf"));

// The "dwarf-gz.elf" case of Lines would pass just as well on plain sections, so this test makes
// sure that the fixture really holds compressed ones.
TEST(DwarfFixture, CompressedSectionsAreCompressed)
{
  ElfFixture elf(std::string(KORVEL_FIXTURES) + "/arm/dwarf-gz.elf");
  asection *info = oxl_get_section_by_name(elf.object().abfd, ".debug_info");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->compress_status, static_cast<unsigned int>(SECTION_DECOMPRESS_SIZED));
  EXPECT_LT(oxl_section_link(info)->compressed_size, info->size);
}

TEST(DwarfFixture, InliningChain)
{
  ElfFixture elf(std::string(KORVEL_FIXTURES) + "/arm/dwarf-inline.elf");
  ASSERT_TRUE(elf.ok());
  std::vector<std::string> src = source_lines("dwarf-inline.c");
  unsigned int leaf_body = line_of(src, "leaf body");
  std::string call_leaf = "middle@dwarf-inline.c:" + std::to_string(line_of(src, "call of leaf"));
  std::string call_middle = "entry@dwarf-inline.c:" + std::to_string(line_of(src, "call of middle"));
  const ElfFunction &entry = elf.functions().at("entry");
  bool seen_leaf = false;
  // ARM instructions are 4 bytes long, so this visits every instruction of entry.
  for (oxl_vma d = 0; d < entry.size; d += 4) {
    Where w = lookup(elf.object(), entry, d);
    EXPECT_TRUE(w.found);
    EXPECT_EQ(w.err, "");
    std::vector<std::string> chain;
    const char *file, *func;
    unsigned int line;
    // The chain belongs to the lookup just made. Each call yields one caller, from the innermost
    // outwards, until it returns false, so the loop must run before the next lookup.
    while (_oxl_dwarf2_find_inliner_info(elf.object().abfd, &file, &func, &line, &elf.object().dwarf2)) {
      // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
      std::string f = file ? file : "";
      chain.push_back(std::string(func ? func : "?") + "@" + f.substr(f.rfind('/') + 1) + ":" + std::to_string(line));
    }
    if (w.func == "leaf") {
      seen_leaf = true;
      EXPECT_TRUE(w.line == leaf_body || w.line == leaf_body + 1) << w.line;
      EXPECT_EQ(chain, (std::vector<std::string>{call_leaf, call_middle}));
    } else if (w.func == "middle") {
      EXPECT_EQ(chain, (std::vector<std::string>{call_middle}));
    } else {
      EXPECT_EQ(w.func, "entry");
      EXPECT_TRUE(chain.empty());
    }
  }
  // If nothing had been inlined, every address could answer "entry" and the loop would still pass;
  // this flag rules that out.
  EXPECT_TRUE(seen_leaf);
}

TEST(DwarfFixture, ClangDefaultVersion5DegradesWithAReport)
{
  ElfFixture elf(std::string(KORVEL_FIXTURES) + "/arm/dwarf-v5.elf");
  ASSERT_TRUE(elf.ok());
  const ElfFunction &fn = elf.functions().at("first_function");
  Where w = lookup(elf.object(), fn, 0);
  EXPECT_FALSE(w.found);
  EXPECT_NE(w.err.find("DWARF error: invalid or unhandled FORM value: 0x"), std::string::npos) << w.err;
  w = lookup(elf.object(), fn, 0);
  EXPECT_FALSE(w.found);
}

}  // namespace
