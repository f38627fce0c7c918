// Symbol versions from byte-built definition, requirement and versym
// tables: the indices, the texts a symbol gets, the default version of a
// link, and damaged tables.
#include "syms_testutil.h"

using namespace oxl_test;

namespace {

// One version definition to be written. Its place in the table and its index are independent: a
// record may carry index 5 while it is only the second one written.
struct Def {
  uint16_t flags = 0;
  uint16_t ndx = 0;
  // The first name is the version's own and the later ones are the versions it builds on, so
  // {"V2", "V1"} defines V2 with V1 as its parent.
  std::vector<std::string> names;  // aux entries
};

struct Need {
  std::string file;
  struct Aux {
    // The version index this requirement gives to its name. A symbol gets the name when its versym
    // entry holds the same index.
    uint16_t other;
    std::string name;
  };
  std::vector<Aux> aux;
};

struct VersionImage {
  // The low 15 bits of a versym entry are the index and bit 0x8000 marks it hidden, so 0x8002 is a
  // hidden use of index 2.
  std::vector<std::pair<std::string, uint16_t>> syms;  // name, versym entry
  std::vector<Def> defs;
  std::vector<Need> needs;
  bool with_versym = true;
  // The null symbol's entry is written besides these, so a value of 1 gives a section of two
  // entries.
  int64_t versym_count = -1;  // entries written (default: one per symbol)
  // Zero counts as an explicit value here. Any value from 0 up also forces the section to be
  // written, even when there are no definitions to fill it.
  int64_t verdef_info = -1;   // sh_info (default: the number of defs)
  int64_t verneed_info = -1;

  std::string strtab;
  // Appends the text with its terminator and returns the offset where it starts. Equal strings are
  // stored again at each call.
  uint32_t str(const std::string &s)
  {
    uint32_t off = static_cast<uint32_t>(strtab.size());
    strtab += s;
    strtab += '\0';
    return off;
  }

  // The symbol names must go into the string table first, since the symbol records hold offsets
  // into it. Version names are only appended after them, which leaves those offsets valid.
  std::string build()
  {
    std::vector<Sym> dsyms;
    for (const auto &s : syms)
      dsyms.push_back({s.first, 0x10, 4, static_cast<unsigned char>(ELF_ST_INFO(STB_GLOBAL, STT_FUNC)), 0, 1});
    SymtabData st = make_symtab(dsyms, false);
    strtab = st.strtab;

    Bytes versym{false, {}};
    // The versym table runs parallel to the symbol table, so it opens with an entry for the null
    // symbol at index 0.
    versym.u16(0);
    const size_t nv = versym_count >= 0 ? static_cast<size_t>(versym_count) : syms.size();
    // Entries beyond the last symbol are filled with index 1.
    for (size_t i = 0; i < nv; i++)
      versym.u16(i < syms.size() ? syms[i].second : 1);

    Bytes vd{false, {}};
    for (size_t i = 0; i < defs.size(); i++) {
      const Def &d = defs[i];
      // A definition is a 20-byte header followed by 8 bytes for each name. With two names it
      // takes 20 + 16 = 36 bytes, and that is also the distance to the next record.
      const uint32_t size = 20 + 8 * static_cast<uint32_t>(d.names.size());
      // The fields are the structure version, flags, index, name count, a fixed hash that the
      // listing test looks for, and the offset of the first aux entry, which directly follows the
      // header.
      vd.u16(1).u16(d.flags).u16(d.ndx).u16(static_cast<uint32_t>(d.names.size())).u32(0x1234).u32(20);
      // The link is relative to the start of this record, and 0 ends the chain.
      vd.u32(i + 1 < defs.size() ? size : 0);
      for (size_t j = 0; j < d.names.size(); j++)
        vd.u32(str(d.names[j])).u32(j + 1 < d.names.size() ? 8 : 0);
    }
    Bytes vn{false, {}};
    for (size_t i = 0; i < needs.size(); i++) {
      const Need &n = needs[i];
      // Header and aux entries are 16 bytes each here, so a file with two required versions takes
      // 16 + 32 = 48 bytes.
      const uint32_t size = 16 + 16 * static_cast<uint32_t>(n.aux.size());
      vn.u16(1).u16(static_cast<uint32_t>(n.aux.size())).u32(str(n.file)).u32(16);
      vn.u32(i + 1 < needs.size() ? size : 0);
      for (size_t j = 0; j < n.aux.size(); j++)
        vn.u32(0x5678).u16(0).u16(n.aux[j].other).u32(str(n.aux[j].name)).u32(j + 1 < n.aux.size() ? 16 : 0);
    }

    // Sections: 1 .text, 2 .dynsym, 3 .dynstr, 4 .zun.version, then the
    // definitions and the requirements.
    ElfImage img;
    img.type = ET_DYN;
    img.sections.push_back({.name = ".text", .flags = 6, .data = std::string(0x20, '\0')});
    img.sections.push_back({.name = ".dynsym",
                            .type = SHT_DYNSYM,
                            .flags = 2,
                            .link = 3,
                            .info = 1,
                            .align = 4,
                            .entsize = 16,
                            .data = st.symtab});
    img.sections.push_back({.name = ".dynstr", .type = SHT_STRTAB, .flags = 2});
    if (with_versym)
      img.sections.push_back({.name = ".zun.version",
                              .type = SHT_ZUN_versym,
                              .flags = 2,
                              .link = 2,
                              .align = 2,
                              .entsize = 2,
                              .data = versym.b});
    // With neither condition met the section is left out, and the requirements then move up from
    // section 5 to section 5 - 0 only if versym is present; section numbers depend on which tables
    // are written.
    if (!defs.empty() || verdef_info >= 0)
      img.sections.push_back({.name = ".zun.version_d",
                              .type = SHT_ZUN_verdef,
                              .flags = 2,
                              .link = 3,
                              .info = static_cast<uint32_t>(verdef_info >= 0 ? verdef_info : defs.size()),
                              .align = 4,
                              .data = vd.b});
    if (!needs.empty() || verneed_info >= 0)
      img.sections.push_back({.name = ".zun.version_r",
                              .type = SHT_ZUN_verneed,
                              .flags = 2,
                              .link = 3,
                              .info = static_cast<uint32_t>(verneed_info >= 0 ? verneed_info : needs.size()),
                              .align = 4,
                              .data = vn.b});
    // This must wait until every str() call is done, or the last version names would be absent
    // from the image. Vector index 2 is section 3, as the vector does not hold the null section.
    img.sections[2].data = strtab;
    return img.build();
  }
};

// The version text of each dynamic symbol ("-" for none, "!" prefix: hidden).
std::vector<std::string> versions(oxl *abfd, const SymbolTable &t)
{
  std::vector<std::string> out;
  for (long i = 0; i < t.count; i++) {
    bool hidden = false;
    const char *v = abfd->target->get_symbol_version_string(abfd, t[static_cast<size_t>(i)], &hidden);
    // A null text becomes "-" so that it stays distinct from the empty text, which a symbol with
    // index 0 gets.
    out.push_back(v == nullptr ? "-" : (hidden ? "!" : "") + std::string(v));
  }
  return out;
}

using Texts = std::vector<std::string>;

}  // namespace

TEST(SymbolVersions, DefinitionsHiddenIndicesAndTheBase)
{
  VersionImage img;
  // With two definitions the valid indices end at 2, so 9 reads as corrupt. Index 0 gives an empty
  // text, and 0x8002 finds the same definition as 2 but is reported as hidden.
  img.syms = {{"base", 1}, {"v2", 2}, {"old", 0x8002}, {"local", 0}, {"wild", 9}};
  img.defs = {{1, 1, {"libx.so"}}, {0, 2, {"V2", "V1"}}};
  Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  SymbolTable t = read_symbols(h.get(), true);
  ASSERT_EQ(t.count, 5);
  // The symbol keeps the raw entry with its hidden bit; the bit is split off only when the text is
  // asked for.
  EXPECT_EQ(elf_symbol_from(t[2])->version, 0x8002);
  EXPECT_EQ(versions(h.get(), t), (Texts{"Base", "V2", "!V2", "", "<corrupt>"}));
  elf_object_data *td = elf_tdata(h.get());
  ASSERT_EQ(td->cverdefs, 2u);
  // A definition is stored at its index minus one, so index 2 is in verdef[1].
  EXPECT_EQ(td->verdef[0].vd_next_def, &td->verdef[1]);
  EXPECT_EQ(td->verdef[1].vd_next_def, nullptr);
  ASSERT_NE(td->verdef[1].vd_aux_list, nullptr);
  EXPECT_STREQ(td->verdef[1].vd_aux_list->vda_next_aux->vda_name_text, "V1");
  EXPECT_EQ(td->verdef[1].vd_owner, h.get());
  // The listing shows a hidden version in parentheses.
  std::string line =
      print_to_string([&](FILE *f) { h->target->print_symbol(h.get(), f, t[2], OXL_PRINT_SYMBOL_ALL); });
  EXPECT_EQ(line, "00000010 g    DF .text\t00000004 (V2)         old");
}

TEST(SymbolVersions, UnusedIndexHasNoTextAndPrintsNone)
{
  VersionImage img;
  img.syms = {{"three", 3}, {"five", 5}, {"six", 6}};
  img.defs = {{1, 1, {"liby.so"}}, {0, 5, {"V5"}}};
  Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  SymbolTable t = read_symbols(h.get(), true);
  ASSERT_EQ(t.count, 3);
  elf_object_data *td = elf_tdata(h.get());
  // The count is the highest index in use and not the number of records: two records with indices
  // 1 and 5 give five slots.
  ASSERT_EQ(td->cverdefs, 5u);
  // Slots 1 to 3 stand for indices 2 to 4, which no record fills.
  for (int i = 1; i < 4; i++)
    EXPECT_EQ(td->verdef[i].vd_name_text, nullptr);
  // Index 3 is within the five slots but empty, so it has no text at all, while index 6 lies past
  // them and is corrupt.
  EXPECT_EQ(versions(h.get(), t), (Texts{"-", "V5", "<corrupt>"}));
  std::string line =
      print_to_string([&](FILE *f) { h->target->print_symbol(h.get(), f, t[0], OXL_PRINT_SYMBOL_ALL); });
  // Without a version text the column is dropped, and the name follows the size after one space.
  EXPECT_EQ(line, "00000010 g    DF .text\t00000004 three");
}

TEST(SymbolVersions, RequirementsOnly)
{
  VersionImage img;
  img.syms = {{"a", 2}, {"b", 3}, {"c", 1}, {"d", 4}};
  img.needs = {{"libc.so.6", {{2, "ZLIB_2"}, {3, "ZLIB_3"}}}};
  Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  SymbolTable t = read_symbols(h.get(), true);
  ASSERT_EQ(t.count, 4);
  // Index 1 reads as "Base" even though there is no definition table, and index 4 is corrupt
  // because no requirement names it.
  EXPECT_EQ(versions(h.get(), t), (Texts{"ZLIB_2", "ZLIB_3", "Base", "<corrupt>"}));
  elf_object_data *td = elf_tdata(h.get());
  // This value is one less than the number of files required: 0 for the single file here, and 1
  // for the two files further down.
  EXPECT_EQ(td->cverrefs, 0u);
  ASSERT_NE(td->verref, nullptr);
  EXPECT_STREQ(td->verref->vn_file_text, "libc.so.6");
  EXPECT_EQ(td->verref->vn_cnt, 2);
  EXPECT_EQ(td->verref->vn_next_need, nullptr);
  // The aux entries lie in one array and are chained as well, so they can be reached either way.
  EXPECT_EQ(td->verref->vn_aux_list[0].vna_next_aux, &td->verref->vn_aux_list[1]);
  EXPECT_EQ(td->verref->vn_aux_list[1].vna_next_aux, nullptr);

  // Several requirements name one index: the last one wins.
  VersionImage two;
  two.syms = {{"a", 2}};
  two.needs = {{"liba.so", {{2, "FIRST"}}}, {"libb.so", {{2, "SECOND"}}}};
  h = open_as(two.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  t = read_symbols(h.get(), true);
  EXPECT_EQ(versions(h.get(), t), (Texts{"SECOND"}));
  EXPECT_EQ(elf_tdata(h.get())->cverrefs, 1u);
}

TEST(SymbolVersions, NoVersymMeansNoVersions)
{
  VersionImage img;
  img.syms = {{"a", 2}};
  img.needs = {{"liba.so", {{2, "V"}}}};
  // The requirement for index 2 is still in the image, but without a versym table nothing ties the
  // symbol to it.
  img.with_versym = false;
  Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  SymbolTable t = read_symbols(h.get(), true);
  EXPECT_EQ(versions(h.get(), t), (Texts{"-"}));
}

TEST(SymbolVersions, VersymCountMustMatch)
{
  VersionImage img;
  img.syms = {{"a", 2}, {"b", 2}};
  img.needs = {{"liba.so", {{2, "V"}}}};
  img.versym_count = 1;
  Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  SymbolTable t;
  std::string err = capture_stderr([&] { t = read_symbols(h.get(), true); });
  // Both numbers include the null symbol: one entry besides its own makes 2, and two symbols make
  // 3.
  EXPECT_NE(err.find("mem.o: version count (2) does not match symbol count (3)"), std::string::npos) << err;
  ASSERT_EQ(t.count, 2);
  // The mismatch is only reported. The symbols are still read, with the empty text of index 0 in
  // place of "V".
  EXPECT_EQ(versions(h.get(), t), (Texts{"", ""}));
}

TEST(SymbolVersions, DamagedTablesFailTheRead)
{
  struct Case {
    const char *what;
    VersionImage img;
    const char *message;
  };
  std::vector<Case> cases;
  {
    Case c{"definition index 0", {}, "mem.o: .zun.version_d invalid entry"};
    c.img.syms = {{"a", 1}};
    // The first record is valid, so the checks below also show that a failure at the second leaves
    // nothing of the first behind.
    c.img.defs = {{1, 1, {"lib.so"}}, {0, 0, {"BAD"}}};
    cases.push_back(c);
  }
  {
    Case c{"no definitions counted", {}, "mem.o: .zun.version_d invalid entry"};
    c.img.syms = {{"a", 1}};
    c.img.defs = {{1, 1, {"lib.so"}}};
    // The record's bytes are still written; only the count in the section header says there are
    // none.
    c.img.verdef_info = 0;
    cases.push_back(c);
  }
  {
    Case c{"more requirements than fit", {}, "mem.o: .zun.version_r invalid entry"};
    c.img.syms = {{"a", 2}};
    c.img.needs = {{"lib.so", {{2, "V"}}}};
    // Three headers alone need 3 * 16 = 48 bytes, but the section holds one header and one aux
    // entry, 32 bytes.
    c.img.verneed_info = 3;
    cases.push_back(c);
  }
  for (Case &c : cases) {
    Handle h = open_as(c.img.build(), OXL_FORMAT_OBJECT);
    ASSERT_TRUE(h) << c.what;
    SymbolTable t;
    // Clearing the error first makes sure that the code checked below comes from this read.
    oxl_set_error(oxl_error_no_error);
    std::string err = capture_stderr([&] { t = read_symbols(h.get(), true); });
    EXPECT_EQ(t.count, -1) << c.what;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(oxl_get_error(), oxl_error_bad_value) << c.what;
    EXPECT_EQ(elf_tdata(h.get())->verdef, nullptr) << c.what;
    EXPECT_EQ(elf_tdata(h.get())->cverdefs, 0u) << c.what;
  }
}

TEST(SymbolVersions, RequirementAuxPastTheSection)
{
  VersionImage img;
  img.syms = {{"a", 2}};
  img.needs = {{"lib.so", {{2, "V"}}}};
  std::string bytes = img.build();
  // vn_aux of the only requirement: offset 8 of .zun.version_r (section 5).
  uint32_t shoff;
  // In a 32-bit ELF header the offset of the section headers is at byte 32. The copy takes host
  // byte order, so image and host must agree on it.
  memcpy(&shoff, bytes.data() + 32, 4);
  uint32_t off;
  // Section headers are 40 bytes long with the file offset at byte 16, so the field for section 5
  // is 5 * 40 + 16 = 216 bytes into the table.
  memcpy(&off, bytes.data() + shoff + 5 * 40 + 16, 4);
  // The offset was 16; 0x40 puts the aux entry at 64, past the end of the 32-byte section.
  bytes[off + 8] = 0x40;
  Handle h = open_as(bytes, OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  std::string err = capture_stderr([&] { EXPECT_FALSE(_oxl_elf_slurp_version_tables(h.get(), false)); });
  EXPECT_NE(err.find("mem.o: .zun.version_r invalid entry"), std::string::npos) << err;
  EXPECT_EQ(elf_tdata(h.get())->verref, nullptr);
  EXPECT_EQ(elf_tdata(h.get())->cverrefs, 0u);
}

TEST(SymbolVersions, DefaultVersionOfALink)
{
  // Requirements up to index 4, no definitions: the default is index 5.
  VersionImage img;
  img.syms = {{"a", 2}};
  img.needs = {{"lib.so", {{2, "A"}, {4, "B"}}}};
  Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  elf_object_data *td = elf_tdata(h.get());
  // Without a DT_SONAME there is no name to give it.
  EXPECT_FALSE(_oxl_elf_slurp_version_tables(h.get(), true));
  EXPECT_EQ(td->verdef, nullptr);
  EXPECT_EQ(td->cverdefs, 0u);

  // The image has no dynamic section, so the name is set by hand.
  td->dt_name = "libme.so.2";
  // Clearing the pointer lets the second call start as if no requirements had been read.
  td->verref = nullptr;
  ASSERT_TRUE(_oxl_elf_slurp_version_tables(h.get(), true));
  // The new index is one above the highest in use, 4 + 1 = 5, and the array grows to five slots
  // with the default in the last.
  ASSERT_EQ(td->cverdefs, 5u);
  const elf_internal_verdef &d = td->verdef[4];
  EXPECT_EQ(d.vd_ndx, 5);
  EXPECT_EQ(d.vd_version, 1);
  EXPECT_EQ(d.vd_cnt, 1);
  EXPECT_STREQ(d.vd_name_text, "libme.so.2");
  ASSERT_NE(d.vd_aux_list, nullptr);
  EXPECT_STREQ(d.vd_aux_list->vda_name_text, "libme.so.2");
  EXPECT_EQ(td->verdef[0].vd_name_text, nullptr);

  // With definitions up to 2 and requirements up to 4: again index 5.
  VersionImage both;
  both.syms = {{"a", 2}};
  both.defs = {{1, 1, {"libme.so.2"}}, {0, 2, {"D2"}}};
  both.needs = {{"lib.so", {{3, "A"}, {4, "B"}}}};
  h = open_as(both.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  elf_tdata(h.get())->dt_name = "libme.so.2";
  ASSERT_TRUE(_oxl_elf_slurp_version_tables(h.get(), true));
  EXPECT_EQ(elf_tdata(h.get())->cverdefs, 5u);
  // The definitions read from the file keep their slots when the array is made larger for the
  // default.
  EXPECT_STREQ(elf_tdata(h.get())->verdef[1].vd_name_text, "D2");
  EXPECT_EQ(elf_tdata(h.get())->verdef[4].vd_ndx, 5);

  // Nothing at all: the default takes index 3.
  VersionImage none;
  none.syms = {{"a", 0}};
  none.with_versym = false;
  h = open_as(none.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  elf_tdata(h.get())->dt_name = "solo.so";
  ASSERT_TRUE(_oxl_elf_slurp_version_tables(h.get(), true));
  // One above the highest index would give 1 here; with no tables the default starts at 3 and
  // leaves two empty slots before it.
  EXPECT_EQ(elf_tdata(h.get())->cverdefs, 3u);
  EXPECT_EQ(elf_tdata(h.get())->verdef[2].vd_ndx, 3);
}

TEST(SymbolVersions, PrivateDataListingReadsTheTables)
{
  // Nothing has read the symbols or the versions of the handle before it
  // is listed.
  VersionImage img;
  img.syms = {{"a", 2}, {"b", 3}};
  img.defs = {{1, 1, {"libx.so"}}, {0, 2, {"V2", "V1"}}};
  img.needs = {{"libc.so.6", {{3, "ZLIB_3"}}}};
  Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  ASSERT_EQ(elf_tdata(h.get())->verdef, nullptr);
  bool ok = false;
  std::string text = print_to_string([&](FILE *f) { ok = _oxl_elf_print_private_oxl_data(h.get(), f); });
  EXPECT_TRUE(ok);
  // A definition line shows index, flags, hash and its first name, with the parents on an indented
  // line. A reference line shows hash, flags and index, here the fixed 0x5678 and the index 3.
  EXPECT_EQ(text, "\nVersion definitions:\n"
                  "1 0x01 0x00001234 libx.so\n"
                  "2 0x00 0x00001234 V2\n"
                  "\tV1 \n"
                  "\nVersion References:\n"
                  "  required from libc.so.6:\n"
                  "    0x00005678 0x00 03 ZLIB_3\n");

  // Tables that do not read fail the listing after what came before.
  VersionImage bad;
  bad.syms = {{"a", 1}};
  bad.defs = {{1, 1, {"lib.so"}}, {0, 0, {"BAD"}}};
  h = open_as(bad.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  std::string err = capture_stderr(
      [&] { text = print_to_string([&](FILE *f) { ok = _oxl_elf_print_private_oxl_data(h.get(), f); }); });
  EXPECT_FALSE(ok);
  // The tables are read before any heading is printed, so even the valid first definition is not
  // listed.
  EXPECT_EQ(text, "");
  EXPECT_NE(err.find("mem.o: .zun.version_d invalid entry"), std::string::npos) << err;
}
