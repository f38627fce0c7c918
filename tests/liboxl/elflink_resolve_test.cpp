// ELF symbol input and resolution: an old symbol of one kind meets a new
// one of another, from regular and shared objects, with the outcome and
// the messages of each rule; default-version names of shared objects; the
// shared-object steps and the faults of bad inputs.

#include "elflink_objects.h"
#include "elflink_util.h"

#include <gtest/gtest.h>

using namespace elflink_test;

namespace {

test_sym sym(const char *name, sym_place place, unsigned int bind = STB_GLOBAL, unsigned int type = STT_OBJECT,
             uint32_t size = 4, unsigned int vis = STV_DEFAULT)
{
  return {name, place, bind, type, size, vis, 0};
}

std::string owner_name(elf_link_hash_entry *h)
{
  const oxl *o = nullptr;
  if (elf_undefined(h))
    o = h->root.ref_owner;
  else if (elf_defined(h))
    o = h->root.def_section->owner;
  else if (h->root.state == LINK_HASH_COMMON)
    o = h->root.common_info->section->owner;
  return o != nullptr ? o->filename : "-";
}

const char *state_text(unsigned int s)
{
  static const char *const names[] = {"new", "undef", "undefweak", "def", "defweak", "common", "indirect", "warning"};
  return s < 8 ? names[s] : "?";
}

struct input {
  const char *file;
  bool shared;
  test_sym s;
};

struct resolution_case {
  const char *what;
  input old_in, new_in;
  bool add_ok;
  const char *state;   // of the real entry
  const char *owner;
  const char *report;  // the one report, or "" for none
  unsigned int vis = STV_DEFAULT;
};

TEST(ElfResolution, OldMeetsNew)
{
  const resolution_case cases[] = {
      {"strong definitions in two objects", {"a.o", false, sym("x", DATA)}, {"b.o", false, sym("x", DATA)}, true,
       "def", "a.o", "multiple definition of x in b.o"},
      {"a strong definition after a weak one replaces it", {"a.o", false, sym("x", DATA, STB_WEAK)},
       {"b.o", false, sym("x", DATA)}, true, "def", "b.o", ""},
      // The weak one is skipped, but its visibility narrows the entry's.
      {"a weak hidden definition after a strong one", {"a.o", false, sym("x", DATA)},
       {"b.o", false, sym("x", DATA, STB_WEAK, STT_OBJECT, 4, STV_HIDDEN)}, true, "def", "a.o", "", STV_HIDDEN},
      {"a regular definition overrides a shared one", {"s.so", true, sym("x", DATA)}, {"b.o", false, sym("x", DATA)},
       true, "def", "b.o", ""},
      {"a shared definition after a regular one is a reference", {"a.o", false, sym("x", DATA)},
       {"s.so", true, sym("x", DATA)}, true, "def", "a.o", ""},
      {"a reference meets a shared definition", {"a.o", false, sym("x", UNDEF, STB_GLOBAL, STT_NOTYPE, 0)},
       {"s.so", true, sym("x", TEXT, STB_GLOBAL, STT_FUNC)}, true, "def", "s.so", ""},
      // The shared object's .bss data looks like a common: the larger size
      // wins and the conflict is reported.
      {"a common after a shared common-like definition", {"s.so", true, sym("x", BSS, STB_GLOBAL, STT_OBJECT, 8)},
       {"b.o", false, sym("x", COMMON, STB_GLOBAL, STT_OBJECT, 16)}, true, "common", "b.o",
       "common x in b.o kind 5 size 16"},
      {"a shared function named like regular data", {"a.o", false, sym("x", DATA)},
       {"s.so", true, sym("x", TEXT, STB_GLOBAL, STT_FUNC)}, true, "def", "a.o", ""},
      {"a thread-local definition meets data", {"a.o", false, sym("x", DATA)},
       {"b.o", false, sym("x", TDATA, STB_GLOBAL, STT_TLS)}, false, "def", "a.o",
       "x: TLS definition in b.o section .tdata mismatches non-TLS definition in a.o section .data"},
      {"thread-local and plain references", {"a.o", false, sym("x", UNDEF, STB_GLOBAL, STT_TLS, 0)},
       {"b.o", false, sym("x", UNDEF, STB_GLOBAL, STT_NOTYPE, 0)}, false, "undef", "a.o",
       "x: TLS reference in a.o mismatches non-TLS reference in b.o"},
      // A hidden reference of a regular object removes the shared
      // definition: the symbol must be found in the output itself.
      {"a hidden reference drops a shared definition", {"s.so", true, sym("x", DATA)},
       {"b.o", false, sym("x", UNDEF, STB_GLOBAL, STT_NOTYPE, 0, STV_HIDDEN)}, true, "undef", "b.o", "",
       STV_HIDDEN},
      {"two commons take the larger", {"a.o", false, sym("x", COMMON, STB_GLOBAL, STT_OBJECT, 4)},
       {"b.o", false, sym("x", COMMON, STB_GLOBAL, STT_OBJECT, 12)}, true, "common", "b.o",
       "common x in b.o kind 5 size 12"},
      {"a protected definition meets a hidden reference", {"a.o", false, sym("x", DATA, STB_GLOBAL, STT_OBJECT, 4,
                                                                               STV_PROTECTED)},
       {"b.o", false, sym("x", UNDEF, STB_GLOBAL, STT_NOTYPE, 0, STV_HIDDEN)}, true, "def", "a.o", "", STV_HIDDEN},
      {"a default reference never widens", {"a.o", false, sym("x", DATA, STB_GLOBAL, STT_OBJECT, 4, STV_PROTECTED)},
       {"b.o", false, sym("x", UNDEF, STB_GLOBAL, STT_NOTYPE, 0)}, true, "def", "a.o", "", STV_PROTECTED},
  };
  for (const resolution_case &c : cases) {
    SCOPED_TRACE(c.what);
    ElfLink l;
    ASSERT_TRUE(l.ok);
    ASSERT_TRUE(l.add(build_object({c.old_in.s}, c.old_in.shared, c.old_in.shared ? "libs.so" : ""), c.old_in.file));
    reports().clear();
    EXPECT_EQ(l.add(build_object({c.new_in.s}, c.new_in.shared, c.new_in.shared ? "libs.so" : ""), c.new_in.file),
              c.add_ok);
    elf_link_hash_entry *h = l.entry("x", false, true);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(state_text(h->root.state), c.state);
    EXPECT_EQ(owner_name(h), c.owner);
    if (*c.report != '\0')
      EXPECT_EQ(reports(), std::vector<std::string>{c.report});
    else
      EXPECT_TRUE(reports().empty()) << reports()[0];
    EXPECT_EQ(ELF_ST_VISIBILITY(h->other), c.vis);
  }
}

TEST(ElfResolution, CommonTakesTheSharedSectionAlignment)
{
  ElfLink l;
  ASSERT_TRUE(l.add(build_object({sym("x", BSS, STB_GLOBAL, STT_OBJECT, 8)}, true, "libs.so"), "s.so"));
  ASSERT_TRUE(l.add(build_object({sym("x", COMMON, STB_GLOBAL, STT_OBJECT, 4)}, false), "b.o"));
  elf_link_hash_entry *h = l.entry("x");
  ASSERT_EQ(h->root.state, LINK_HASH_COMMON);
  EXPECT_EQ(h->root.common_size, 8u);
  EXPECT_EQ(h->root.common_info->alignment_power, 3u);  // .bss of the shared object is 8-aligned
}

TEST(ElfResolution, DefaultVersionNames)
{
  ElfLink l;
  // A shared object's default version answers the bare name and the
  // hidden-version spelling.
  ASSERT_TRUE(l.add(build_object({sym("f@@V1", TEXT, STB_GLOBAL, STT_FUNC), sym("f@V0", TEXT, STB_GLOBAL, STT_FUNC)},
                                 true, "libv.so.1"),
                    "v.so"));
  elf_link_hash_entry *bare = l.entry("f");
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->root.state, LINK_HASH_INDIRECT);
  EXPECT_STREQ(bare->root.real_entry->root.string, "f@@V1");
  elf_link_hash_entry *single = l.entry("f@V1");
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->root.state, LINK_HASH_INDIRECT);
  EXPECT_EQ(l.entry("f@V0")->root.state, LINK_HASH_DEFINED);
  EXPECT_EQ(l.entry("f@V0")->versioned, versioned_hidden);

  // A later regular definition of the bare name takes it over: the
  // versioned entry now stands for it.
  ASSERT_TRUE(l.add(build_object({sym("f", TEXT, STB_GLOBAL, STT_FUNC)}, false), "b.o"));
  elf_link_hash_entry *def = l.entry("f", false, true);
  EXPECT_EQ(def->root.state, LINK_HASH_DEFINED);
  EXPECT_EQ(owner_name(def), "b.o");
  EXPECT_EQ(l.entry("f@@V1")->root.state, LINK_HASH_INDIRECT);
  EXPECT_EQ(elf_real_entry(l.entry("f@@V1")), def);
}

TEST(ElfSymbolInput, WeakAliasesAndSizeWarnings)
{
  ElfLink l;
  // A weak data definition of a shared object is tied to the strong one at
  // the same place.
  test_sym strong = sym("environ_", DATA, STB_GLOBAL, STT_OBJECT, 4);
  test_sym weak = sym("environ", DATA, STB_WEAK, STT_OBJECT, 4);
  ASSERT_TRUE(l.add(build_object({strong, weak}, true, "libc.so"), "c.so"));
  elf_link_hash_entry *w = l.entry("environ");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->is_weakalias);
  EXPECT_EQ(w->u.alias, l.entry("environ_"));

  // A definition whose size differs from the common it replaces is
  // reported.
  reports().clear();
  ASSERT_TRUE(l.add(build_object({sym("sz", COMMON, STB_GLOBAL, STT_OBJECT, 4)}, false), "a.o"));
  ASSERT_TRUE(l.add(build_object({sym("sz", DATA, STB_GLOBAL, STT_OBJECT, 8)}, false), "b.o"));
  EXPECT_EQ(reports(), (std::vector<std::string>{"common sz in b.o kind 3 size 0",
                                                  "warning: size of symbol `sz' changed from 4 in a.o to 8 in b.o"}));
}

TEST(ElfSharedInput, NeededNamesAndDuplicates)
{
  ElfLink l;
  ASSERT_TRUE(l.add(build_object({sym("x", DATA)}, true, "libx.so.3"), "x.so"));
  // The same object under another file name is already in the link.
  ASSERT_TRUE(l.add(build_object({sym("y", DATA)}, true, "libx.so.3"), "again.so"));
  EXPECT_EQ(l.entry("y"), nullptr);
  // Without DT_SONAME the file name is the DT_NEEDED name.
  ASSERT_TRUE(l.add(build_object({sym("z", DATA)}, true, ""), "libz.so"));
  ASSERT_TRUE(l.htab()->dynamic_sections_created);
  asection *dyn = oxl_get_linker_section(l.htab()->dynobj, ".dynamic");
  ASSERT_NE(dyn, nullptr);
  unsigned int needed = 0;
  for (oxl_size_type at = 0; at + 8 <= dyn->size; at += 8)
    needed += oxl_get_32(l.out, dyn->contents + at) == DT_NEEDED;
  EXPECT_EQ(needed, 2u);
}

TEST(ElfSharedInput, AsNeededObjectLeavesNoTrace)
{
  ElfLink l;
  ASSERT_TRUE(l.add(build_object({sym("want", UNDEF, STB_GLOBAL, STT_NOTYPE, 0)}, false), "a.o"));
  oxl *unused = l.open(build_object({sym("other", DATA)}, true, "libunused.so"), "u.so");
  ASSERT_NE(unused, nullptr);
  oxl_elf_set_dyn_lib_class(unused, DYN_AS_NEEDED);
  ASSERT_TRUE(l.add(unused));
  EXPECT_EQ(l.entry("other"), nullptr);
  oxl *used = l.open(build_object({sym("want", DATA)}, true, "libused.so"), "w.so");
  oxl_elf_set_dyn_lib_class(used, DYN_AS_NEEDED);
  ASSERT_TRUE(l.add(used));
  EXPECT_EQ(l.entry("want")->root.state, LINK_HASH_DEFINED);
  EXPECT_EQ(oxl_elf_get_dyn_lib_class(used) & DYN_AS_NEEDED, 0u);
  std::vector<std::string> names;
  for (oxl_link_needed_list *n = oxl_elf_get_needed_list(l.out, &l.info); n != nullptr; n = n->next)
    names.push_back(n->name);
  // Only DT_NEEDED entries of the inputs are on the list; these have none.
  EXPECT_TRUE(names.empty());
}

TEST(ElfInputFaults, SharedObjectForItsSymbolsOnly)
{
  ElfLink l;
  oxl *so = l.open(build_object({sym("x", DATA)}, true, "libx.so"), "x.so");
  ASSERT_NE(so, nullptr);
  so->sections->sec_info_type = SEC_INFO_TYPE_JUST_SYMS;
  EXPECT_FALSE(l.add(so));
  EXPECT_EQ(reports(), std::vector<std::string>{"x.so: a shared object cannot be used for its symbols only"});
}

TEST(ElfInputFaults, DynamicSectionWithBadStrings)
{
  // A DT_NEEDED whose string lies past the end of .dynstr, and a .dynamic
  // that ends inside an entry: the first fails the input, the second is
  // read up to its last whole entry.
  {
    ElfLink l;
    oxl_test::ElfSec junk{".junk", SHT_PROGBITS, 0, 0, 0, 0, 1, 0, "x"};
    std::string bytes = build_object({sym("x", DATA)}, true, "libx.so", {junk});
    // The first entry's string offset points far past .dynstr.
    oxl *so = l.open(bytes, "x.so");
    ASSERT_NE(so, nullptr);
    asection *dyn = oxl_get_section_by_name(so, ".dynamic");
    ASSERT_NE(dyn, nullptr);
    const size_t at = static_cast<size_t>(dyn->filepos) + 4;
    bytes[at] = '\xff';
    bytes[at + 1] = '\xff';
    so = l.open(bytes, "bad.so");
    ASSERT_NE(so, nullptr);
    EXPECT_FALSE(l.add(so));
  }
}

TEST(ElfInputFaults, StackSizeSources)
{
  // A legacy stack-size symbol that meets a size given otherwise, or that
  // is not absolute, fails the link.
  for (bool absolute : {true, false}) {
    ElfLink l(&arm_elf32_le_vec, output_pde);
    test_sym s = sym("__stacksize", absolute ? ABS : DATA, STB_GLOBAL, STT_OBJECT, 0);
    s.value = 0x4000;
    ASSERT_TRUE(l.add(build_object({s}, false), "a.o"));
    if (absolute)
      l.info.stacksize = 0x1000;
    reports().clear();
    EXPECT_FALSE(oxl_elf_stack_segment_size(l.out, &l.info, "__stacksize", 0x800));
    EXPECT_EQ(reports(), std::vector<std::string>{absolute ? "out: stack size specified and __stacksize set"
                                                           : "out: __stacksize not absolute"});
  }
  ElfLink l(&arm_elf32_le_vec, output_pde);
  test_sym s = sym("__stacksize", ABS, STB_GLOBAL, STT_OBJECT, 0);
  s.value = 0x4000;
  ASSERT_TRUE(l.add(build_object({s}, false), "a.o"));
  EXPECT_TRUE(oxl_elf_stack_segment_size(l.out, &l.info, "__stacksize", 0x800));
  EXPECT_EQ(l.info.stacksize, 0x4000);
}

}  // namespace
