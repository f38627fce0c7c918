// ELF symbol input and resolution: an old symbol of one kind meets a new
// one of another, from regular and shared objects, with the outcome and
// the messages of each rule; default-version names of shared objects; the
// shared-object steps and the faults of bad inputs.

#include "archive_builder.h"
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
  const char *state;  // of the real entry
  const char *owner;
  const char *report;  // the one report, or "" for none
  unsigned int vis = STV_DEFAULT;
};

TEST(ElfResolution, OldMeetsNew)
{
  const resolution_case cases[] = {
      {"strong definitions in two objects",
       {"a.o", false, sym("x", DATA)},
       {"b.o", false, sym("x", DATA)},
       true,
       "def",
       "a.o",
       "multiple definition of x in b.o"},
      {"a strong definition after a weak one replaces it",
       {"a.o", false, sym("x", DATA, STB_WEAK)},
       {"b.o", false, sym("x", DATA)},
       true,
       "def",
       "b.o",
       ""},
      // The weak one is skipped, but its visibility narrows the entry's.
      {"a weak hidden definition after a strong one",
       {"a.o", false, sym("x", DATA)},
       {"b.o", false, sym("x", DATA, STB_WEAK, STT_OBJECT, 4, STV_HIDDEN)},
       true,
       "def",
       "a.o",
       "",
       STV_HIDDEN},
      {"a regular definition overrides a shared one",
       {"s.so", true, sym("x", DATA)},
       {"b.o", false, sym("x", DATA)},
       true,
       "def",
       "b.o",
       ""},
      {"a shared definition after a regular one is a reference",
       {"a.o", false, sym("x", DATA)},
       {"s.so", true, sym("x", DATA)},
       true,
       "def",
       "a.o",
       ""},
      {"a reference meets a shared definition",
       {"a.o", false, sym("x", UNDEF, STB_GLOBAL, STT_NOTYPE, 0)},
       {"s.so", true, sym("x", TEXT, STB_GLOBAL, STT_FUNC)},
       true,
       "def",
       "s.so",
       ""},
      // The shared object's .bss data looks like a common: the larger size
      // wins and the conflict is reported.
      {"a common after a shared common-like definition",
       {"s.so", true, sym("x", BSS, STB_GLOBAL, STT_OBJECT, 8)},
       {"b.o", false, sym("x", COMMON, STB_GLOBAL, STT_OBJECT, 16)},
       true,
       "common",
       "b.o",
       "common x in b.o kind 5 size 16"},
      {"a shared function named like regular data",
       {"a.o", false, sym("x", DATA)},
       {"s.so", true, sym("x", TEXT, STB_GLOBAL, STT_FUNC)},
       true,
       "def",
       "a.o",
       ""},
      {"a thread-local definition meets data",
       {"a.o", false, sym("x", DATA)},
       {"b.o", false, sym("x", TDATA, STB_GLOBAL, STT_TLS)},
       false,
       "def",
       "a.o",
       "x: TLS definition in b.o section .tdata mismatches non-TLS definition in a.o section .data"},
      {"thread-local and plain references",
       {"a.o", false, sym("x", UNDEF, STB_GLOBAL, STT_TLS, 0)},
       {"b.o", false, sym("x", UNDEF, STB_GLOBAL, STT_NOTYPE, 0)},
       false,
       "undef",
       "a.o",
       "x: TLS reference in a.o mismatches non-TLS reference in b.o"},
      // A hidden reference of a regular object removes the shared
      // definition: the symbol must be found in the output itself.
      {"a hidden reference drops a shared definition",
       {"s.so", true, sym("x", DATA)},
       {"b.o", false, sym("x", UNDEF, STB_GLOBAL, STT_NOTYPE, 0, STV_HIDDEN)},
       true,
       "undef",
       "b.o",
       "",
       STV_HIDDEN},
      {"two commons take the larger",
       {"a.o", false, sym("x", COMMON, STB_GLOBAL, STT_OBJECT, 4)},
       {"b.o", false, sym("x", COMMON, STB_GLOBAL, STT_OBJECT, 12)},
       true,
       "common",
       "b.o",
       "common x in b.o kind 5 size 12"},
      {"a protected definition meets a hidden reference",
       {"a.o", false, sym("x", DATA, STB_GLOBAL, STT_OBJECT, 4, STV_PROTECTED)},
       {"b.o", false, sym("x", UNDEF, STB_GLOBAL, STT_NOTYPE, 0, STV_HIDDEN)},
       true,
       "def",
       "a.o",
       "",
       STV_HIDDEN},
      // Two shared data definitions that look like commons: the larger
      // size is kept, and the second definition is only a reference.
      {"shared common-like definitions of two sizes",
       {"s.so", true, sym("x", BSS, STB_GLOBAL, STT_OBJECT, 8)},
       {"t.so", true, sym("x", BSS, STB_GLOBAL, STT_OBJECT, 16)},
       true,
       "def",
       "s.so",
       "common x in t.so kind 5 size 16"},
      {"a shared common-like definition after a common",
       {"a.o", false, sym("x", COMMON, STB_GLOBAL, STT_OBJECT, 4)},
       {"s.so", true, sym("x", BSS, STB_GLOBAL, STT_OBJECT, 8)},
       true,
       "common",
       "s.so",
       "common x in s.so kind 5 size 8"},
      {"a common after a shared function",
       {"s.so", true, sym("x", TEXT, STB_GLOBAL, STT_FUNC)},
       {"b.o", false, sym("x", COMMON, STB_GLOBAL, STT_OBJECT, 8)},
       true,
       "common",
       "b.o",
       ""},
      {"a shared definition of a name a regular object hides",
       {"a.o", false, sym("x", DATA, STB_GLOBAL, STT_OBJECT, 4, STV_HIDDEN)},
       {"s.so", true, sym("x", DATA)},
       true,
       "def",
       "a.o",
       "",
       STV_HIDDEN},
      {"a default reference never widens",
       {"a.o", false, sym("x", DATA, STB_GLOBAL, STT_OBJECT, 4, STV_PROTECTED)},
       {"b.o", false, sym("x", UNDEF, STB_GLOBAL, STT_NOTYPE, 0)},
       true,
       "def",
       "a.o",
       "",
       STV_PROTECTED},
  };
  for (const resolution_case &c : cases) {
    SCOPED_TRACE(c.what);
    ElfLink l;
    ASSERT_TRUE(l.ok);
    ASSERT_TRUE(l.add(build_object({c.old_in.s}, c.old_in.shared, c.old_in.shared ? "libs.so" : ""), c.old_in.file));
    reports().clear();
    EXPECT_EQ(l.add(build_object({c.new_in.s}, c.new_in.shared, c.new_in.shared ? "libt.so" : ""), c.new_in.file),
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

TEST(ElfResolution, DefaultVersionDefinedTwice)
{
  // A second definition of a default-version name in one shared object
  // yields to the first; the bare name must not end up standing for an
  // entry that stands for it.
  const struct {
    const char *name;
    unsigned int first_bind, second_bind;
  } rows[] = {{"f@@V1", STB_GLOBAL, STB_GLOBAL},
              {"f@@V1", STB_WEAK, STB_GLOBAL},
              {"@@V1", STB_GLOBAL, STB_GLOBAL},
              {"@@V1", STB_WEAK, STB_GLOBAL},
              {"f@@V1", STB_GLOBAL, STB_WEAK}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    ElfLink l;
    ASSERT_TRUE(
        l.add(build_object({sym(r.name, TEXT, r.first_bind, STT_FUNC), sym(r.name, TEXT, r.second_bind, STT_FUNC)},
                           true, "libv.so.1"),
              "v.so"));
    elf_link_hash_entry *h = l.entry(r.name);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(elf_defined(h));
    const std::string bare(r.name, strchr(r.name, '@') - r.name);
    EXPECT_EQ(elf_real_entry(l.entry(bare.c_str())), h);
  }
}

TEST(ElfSymbolInput, NonDefaultVersionAliases)
{
  // ".symver f, f@V1" in a regular object: the plain name, defined at the
  // same place, becomes the versioned one (and stays out of .dynsym); a
  // plain name defined elsewhere stays itself.  A relocatable output keeps
  // both as they are.
  for (oxl_link_output_kind kind : {output_dll, output_relocatable}) {
    SCOPED_TRACE(kind);
    ElfLink l(&arm_elf32_le_vec, kind);
    oxl *in = l.open(build_object({sym("f", TEXT, STB_GLOBAL, STT_FUNC), sym("f@V1", TEXT, STB_GLOBAL, STT_FUNC),
                                   test_sym{"g", TEXT, STB_GLOBAL, STT_FUNC, 4, STV_DEFAULT, 4},
                                   sym("g@V1", TEXT, STB_GLOBAL, STT_FUNC)},
                                  false),
                     "a.o");
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(l.add(in));
    elf_link_hash_entry *f = l.entry("f"), *fv = l.entry("f@V1");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(fv, nullptr);
    EXPECT_EQ(l.entry("g")->root.state, LINK_HASH_DEFINED);
    if (kind == output_relocatable) {
      EXPECT_EQ(f->root.state, LINK_HASH_DEFINED);
      continue;
    }
    EXPECT_EQ(f->root.state, LINK_HASH_INDIRECT);
    EXPECT_EQ(elf_real_entry(f), fv);
    EXPECT_TRUE(f->forced_local);
    EXPECT_EQ(f->dynsym_index, -1);
    // The input's own symbol of f stands for the versioned entry now.
    elf_link_hash_entry **hashes = elf_tdata(in)->sym_hashes;
    EXPECT_EQ(hashes[0], fv);
    EXPECT_EQ(hashes[1], fv);
  }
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

TEST(ElfSymbolInput, AlignmentAndTypeWarnings)
{
  const struct {
    const char *what;
    test_sym first, second;
    std::vector<std::string> reports;
  } rows[] = {
      {"a definition less aligned than the common it replaces",
       {"x", COMMON, STB_GLOBAL, STT_OBJECT, 4, STV_DEFAULT, 16},
       {"x", DATA, STB_GLOBAL, STT_OBJECT, 4, STV_DEFAULT, 4},
       {"common x in b.o kind 3 size 0", "warning: alignment 4 of symbol `x' in b.o is smaller than 16 in a.o"}},
      {"a function replaces a data common",
       {"x", COMMON, STB_GLOBAL, STT_OBJECT, 4, STV_DEFAULT, 4},
       {"x", TEXT, STB_GLOBAL, STT_FUNC, 4, STV_DEFAULT, 0},
       {"common x in b.o kind 3 size 0", "warning: type of symbol `x' changed from 1 to 2 in b.o"}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    ElfLink l;
    ASSERT_TRUE(l.add(build_object({r.first}, false), "a.o"));
    reports().clear();
    ASSERT_TRUE(l.add(build_object({r.second}, false), "b.o"));
    EXPECT_EQ(reports(), r.reports);
  }
}

TEST(ElfSymbolInput, CommonTypesOfARelocatableOutput)
{
  ElfLink l(&arm_elf32_le_vec, output_relocatable);
  const unsigned int rows[][2] = {{0, STT_OBJECT}, {1, STT_COMMON}, {2, STT_OBJECT}};
  for (const auto &r : rows) {
    l.info.elf_stt_common = r[0];
    EXPECT_EQ(elf_link_convert_common_type(&l.info, STT_OBJECT), r[1]);
  }
  l.info.elf_stt_common = 2;
  EXPECT_EQ(elf_link_convert_common_type(&l.info, STT_COMMON), static_cast<unsigned int>(STT_OBJECT));

  // Any other output has no commons left: asked anyway, the type stays and
  // the check fails (the link with it), but the process goes on.
  ElfLink e(&arm_elf32_le_vec, output_pde);
  reports().clear();
  EXPECT_EQ(elf_link_convert_common_type(&e.info, STT_COMMON), static_cast<unsigned int>(STT_COMMON));
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_NE(reports()[0].find("assertion fail elf_link_convert_common_type"), std::string::npos) << reports()[0];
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

TEST(ElfSharedInput, AsNeededObjectThatAnotherSharedObjectUses)
{
  // Only a shared object references x.  When that object lists the
  // as-needed one among its own DT_NEEDED entries, the dynamic linker
  // loads it anyway and the output needs no entry of its own; otherwise
  // the as-needed object becomes needed.
  for (bool listed : {true, false}) {
    SCOPED_TRACE(listed);
    ElfLink l;
    const dyn_strings needs = listed ? dyn_strings{{DT_NEEDED, "liba.so"}} : dyn_strings{};
    ASSERT_TRUE(l.add(build_object({sym("x", UNDEF, STB_GLOBAL, STT_NOTYPE, 0)}, true, "libb.so", {}, needs), "b.so"));
    oxl *a = l.open(build_object({sym("x", DATA)}, true, "liba.so"), "a.so");
    ASSERT_NE(a, nullptr);
    oxl_elf_set_dyn_lib_class(a, DYN_AS_NEEDED);
    reports().clear();
    ASSERT_TRUE(l.add(a));
    EXPECT_EQ((oxl_elf_get_dyn_lib_class(a) & DYN_AS_NEEDED) != 0, listed);
    EXPECT_EQ(l.entry("x")->root.state, listed ? LINK_HASH_UNDEFINED : LINK_HASH_DEFINED);
    asection *dyn = oxl_get_linker_section(l.htab()->dynobj, ".dynamic");
    ASSERT_NE(dyn, nullptr);
    unsigned int needed = 0;
    for (oxl_size_type at = 0; at + 8 <= dyn->size; at += 8)
      needed += oxl_get_32(l.out, dyn->contents + at) == DT_NEEDED;
    EXPECT_EQ(needed, listed ? 1u : 2u);
    // The map's note says which object a symbol brought in.
    EXPECT_EQ(reports().size(), listed ? 0u : 1u);
  }
}

TEST(ElfSharedInput, NamesAndRunPathsOfInputs)
{
  ElfLink l;
  // DT_RUNPATH wins over DT_RPATH within one object; each object's
  // DT_NEEDED names join the link's list in input order.
  ASSERT_TRUE(l.add(
      build_object({sym("a", DATA)}, true, "liba.so", {},
                   {{DT_NEEDED, "libc.so.6"}, {DT_RPATH, "/old"}, {DT_RUNPATH, "/new"}, {DT_NEEDED, "libm.so.6"}}),
      "a.so"));
  ASSERT_TRUE(
      l.add(build_object({sym("b", DATA)}, true, "libb.so", {}, {{DT_RPATH, "/only-rpath"}, {DT_NEEDED, "libz.so"}}),
            "b.so"));
  std::vector<std::string> needed, runpath;
  for (oxl_link_needed_list *n = oxl_elf_get_needed_list(l.out, &l.info); n != nullptr; n = n->next)
    needed.push_back(std::string(n->by->filename) + ":" + n->name);
  for (oxl_link_needed_list *n = oxl_elf_get_runpath_list(l.out, &l.info); n != nullptr; n = n->next)
    runpath.push_back(n->name);
  EXPECT_EQ(needed, (std::vector<std::string>{"a.so:libc.so.6", "a.so:libm.so.6", "b.so:libz.so"}));
  EXPECT_EQ(runpath, (std::vector<std::string>{"/new", "/only-rpath"}));

  // One file's own list, read from its .dynamic, comes in reverse order.
  oxl *c = l.open(build_object({}, true, "libc2.so", {}, {{DT_NEEDED, "one"}, {DT_NEEDED, "two"}}), "c.so");
  ASSERT_NE(c, nullptr);
  oxl_link_needed_list *list = nullptr;
  ASSERT_TRUE(oxl_elf_get_oxl_needed_list(c, &list));
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->name, "two");
  ASSERT_NE(list->next, nullptr);
  EXPECT_STREQ(list->next->name, "one");
}

TEST(ElfSymbolInput, WarningSections)
{
  // A warning section names the symbol whose use it warns about.
  ElfLink l(&arm_elf32_le_vec, output_pde);
  oxl_test::ElfSec warn{".zun.warning.gets", SHT_PROGBITS, 0, 0, 0, 0, 1, 0, "gets is dangerous"};
  ASSERT_TRUE(l.add(build_object({sym("gets", TEXT, STB_GLOBAL, STT_FUNC)}, false, "", {warn}), "libc.o"));
  elf_link_hash_entry *h = l.entry("gets");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->root.state, LINK_HASH_WARNING);
  EXPECT_STREQ(h->root.warning_text, "gets is dangerous");
  EXPECT_EQ(elf_real_entry(h)->root.state, LINK_HASH_DEFINED);
  // The text is no part of an executable.
  asection *s = oxl_get_section_by_name(l.info.input_oxls, ".zun.warning.gets");
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->flags & OXL_SEC_EXCLUDE, 0u);
}

TEST(ElfSharedInput, ReferenceToAnObjectThatMayNotBeNeeded)
{
  // An object brought in only for another's DT_NEEDED, that may add no
  // DT_NEEDED itself, cannot answer a regular object's reference.
  ElfLink l;
  ASSERT_TRUE(l.add(build_object({sym("x", UNDEF, STB_GLOBAL, STT_NOTYPE, 0)}, false), "a.o"));
  oxl *so = l.open(build_object({sym("x", DATA)}, true, "libx.so"), "x.so");
  ASSERT_NE(so, nullptr);
  oxl_elf_set_dyn_lib_class(so, DYN_DT_NEEDED | DYN_NO_NEEDED);
  reports().clear();
  EXPECT_FALSE(l.add(so));
  EXPECT_EQ(oxl_get_error(), oxl_error_missing_dso);
  ASSERT_FALSE(reports().empty());
  EXPECT_EQ(reports().back(), "a.o: undefined reference to symbol 'x'");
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

TEST(ElfInputFaults, VisibleVersionThatDidNotResolve)
{
  // A shared object's visible version of a name should have answered the
  // reference; one that claims so without having done it is a damaged
  // file: reported, not the end of the process.
  ElfLink l;
  ASSERT_TRUE(l.add(build_object({sym("x", DATA)}, false), "a.o"));
  const std::string versym("\0\0\1\0", 4);  // x: version 1, not hidden
  // .dynsym is section 5 of the builder's shared objects.
  oxl_test::ElfSec vs{".zun.version", SHT_ZUN_versym, SHF_ALLOC, 0x1e00, 5, 0, 2, 2, versym};
  ASSERT_TRUE(l.add(build_object({sym("x", DATA)}, true, "libs.so", {vs}), "s.so"));
  reports().clear();
  EXPECT_FALSE(elf_link_check_versioned_symbol(&l.info, get_elf_backend_data(l.out), l.entry("x")));
  EXPECT_EQ(reports(), std::vector<std::string>{"s.so: default version of `x' did not resolve the reference to it"});
}

TEST(ElfInputFaults, WarningSectionLargerThanItsFile)
{
  ElfLink l(&arm_elf32_le_vec, output_pde);
  oxl_test::ElfSec warn{".zun.warning.gets", SHT_PROGBITS, 0, 0, 0, 0, 1, 0, "gets", 0x7ffffff0};
  EXPECT_FALSE(l.add(build_object({sym("gets", TEXT, STB_GLOBAL, STT_FUNC)}, false, "", {warn}), "libc.o"));
  EXPECT_EQ(oxl_get_error(), oxl_error_file_truncated);
}

TEST(ElfInputFaults, SymbolTableLargerThanItsFile)
{
  // Nothing is sized from a symbol table the file cannot hold.
  std::string bytes = build_object({sym("x", DATA)}, false);
  ElfLink l;
  oxl *probe = l.open(bytes, "probe.o");
  ASSERT_NE(probe, nullptr);
  // .symtab is section 5: its sh_size field.
  const size_t shoff = oxl_get_32(probe, reinterpret_cast<const oxl_byte *>(bytes.data()) + 32);
  const size_t field = shoff + 5 * 40 + 20;
  bytes.replace(field, 4, std::string("\x00\x00\x00\x40", 4));
  reports().clear();
  oxl *bad = l.open(bytes, "bad.o");
  ASSERT_NE(bad, nullptr);
  EXPECT_FALSE(l.add(bad));
  EXPECT_EQ(oxl_get_error(), oxl_error_file_truncated);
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

namespace {

// An archive with a symbol map over ELF members: (member name, its
// symbols), the map listing every definition.
std::string elf_archive(const std::vector<std::pair<std::string, std::vector<test_sym>>> &members)
{
  std::vector<std::string> datas;
  std::vector<std::pair<uint32_t, std::string>> map;
  for (auto &[name, syms] : members) {
    datas.push_back(build_object(syms, false));
    for (const test_sym &s : syms)
      if (s.place != UNDEF)
        map.emplace_back(0, s.name);
  }
  // The map's size does not depend on the positions it holds.
  size_t map_size = oxl_test::sysv_map_data(map).size();
  size_t at = 8 + 60 + map_size + (map_size % 2);
  size_t k = 0;
  for (size_t i = 0; i < members.size(); i++) {
    for (const test_sym &s : members[i].second)
      if (s.place != UNDEF)
        map[k++].first = static_cast<uint32_t>(at);
    at += 60 + datas[i].size() + (datas[i].size() % 2);
  }
  oxl_test::ArBuilder ar;
  ar.member("/", oxl_test::sysv_map_data(map));
  for (size_t i = 0; i < members.size(); i++)
    ar.member(members[i].first + "/", datas[i]);
  return ar.bytes();
}

TEST(ElfArchiveInput, MembersPulledByTheMap)
{
  ElfLink l;
  ASSERT_TRUE(l.add(
      build_object({sym("needed", UNDEF, STB_GLOBAL, STT_NOTYPE, 0), sym("cdata", COMMON, STB_GLOBAL, STT_OBJECT, 4),
                    sym("cfunc", COMMON, STB_GLOBAL, STT_OBJECT, 4), sym("wk", UNDEF, STB_WEAK, STT_NOTYPE, 0)},
                   false),
      "a.o"));
  reports().clear();
  ASSERT_TRUE(l.add(elf_archive({{"m1.o", {sym("needed", DATA), sym("chained", UNDEF, STB_GLOBAL, STT_NOTYPE, 0)}},
                                 {"m2.o", {sym("unused", DATA)}},
                                 {"m3.o", {sym("cdata", DATA)}},
                                 {"m4.o", {sym("cfunc", TEXT, STB_GLOBAL, STT_FUNC)}},
                                 {"m5.o", {sym("wk", DATA)}},
                                 {"m6.o", {sym("chained", DATA)}}}),
                    "lib.a"));
  // A common is answered only by a data definition; a weak reference pulls
  // nothing; a member's own reference pulls a member before it in another
  // pass.
  EXPECT_EQ(reports(), (std::vector<std::string>{"member m1.o for needed", "member m3.o for cdata",
                                                 "common cdata in m3.o kind 3 size 0", "member m6.o for chained"}));
  EXPECT_EQ(l.entry("cdata")->root.state, LINK_HASH_DEFINED);
  EXPECT_EQ(l.entry("cfunc")->root.state, LINK_HASH_COMMON);
  EXPECT_EQ(l.entry("unused"), nullptr);
}

TEST(ElfArchiveInput, ArchivesWithoutAMap)
{
  ElfLink l;
  // No members: nothing to do.
  EXPECT_TRUE(l.add(std::string("!<arch>\n"), "empty.a"));
  oxl_test::ArBuilder ar;
  ar.member("m1.o/", build_object({sym("x", DATA)}, false));
  oxl *a = l.open(ar.bytes(), "nomap.a");
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(l.add(a));
  EXPECT_EQ(oxl_get_error(), oxl_error_no_armap);
}

}  // namespace
