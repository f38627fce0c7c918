// Section merging: pools of like SHF_MERGE sections, shared strings and
// constants, tails of strings, offsets into the merged output, and what
// the merged sections write.

#include "elflink_util.h"

#include "elflink-merge.h"
#include "elf_object_builder.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace elflink_test;
using korvel_test::ElfObject;

namespace {

constexpr uint32_t MERGE = SHF_ALLOC | SHF_MERGE;
constexpr uint32_t STRINGS = SHF_ALLOC | SHF_MERGE | SHF_STRINGS;

struct InSec {
  std::string data;
  uint32_t flags = STRINGS;
  uint32_t entsize = 1;
  uint32_t align = 1;
};

// Each input section in an object of its own, all going to one output
// section, merged through the ELF link's entry.
class MergeLink {
public:
  explicit MergeLink(const std::vector<InSec> &secs)
  {
    osec = oxl_make_section_with_flags(link.out, ".rodata", OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS);
    for (size_t i = 0; i < secs.size(); i++) {
      ElfObject o;
      o.add_section(".rodata.m", SHT_PROGBITS, secs[i].flags, secs[i].data, secs[i].align, secs[i].entsize);
      names.push_back("in" + std::to_string(i) + ".o");
      oxl *abfd = link.open(o.build(), names.back().c_str());
      EXPECT_NE(abfd, nullptr);
      if (abfd == nullptr)
        return;
      *link.info.input_tail = abfd;
      link.info.input_tail = &abfd->link.next_input;
      asection *s = oxl_get_section_by_name(abfd, ".rodata.m");
      oxl_section_link(s)->output_section = osec;
      inputs.push_back(s);
    }
  }
  bool merge() { return _oxl_elf_merge_sections(link.out, &link.info); }

  // Where offset of input i went: "in<k>+<offset>".
  std::string where(size_t i, oxl_vma offset)
  {
    asection *s = inputs[i];
    oxl_vma v = _oxl_merged_section_offset(link.out, &s, elf_section_link(s)->sec_info, offset);
    for (size_t k = 0; k < inputs.size(); k++)
      if (inputs[k] == s)
        return "in" + std::to_string(k) + "+" + std::to_string(v);
    return "?";
  }
  std::vector<oxl_size_type> sizes()
  {
    std::vector<oxl_size_type> out;
    for (asection *s : inputs)
      out.push_back(s->size);
    return out;
  }

  ElfLink link;
  asection *osec = nullptr;
  std::vector<asection *> inputs;
  std::vector<std::string> names;
};

struct MergeCase {
  const char *what;
  std::vector<InSec> secs;
  std::vector<oxl_size_type> sizes;
  // {input, offset} -> "in<k>+<offset>"
  std::vector<std::pair<std::pair<size_t, oxl_vma>, std::string>> places;
};

TEST(SectionMerge, PoolsStringsAndConstants)
{
  const std::string s1("hello\0world\0", 12);
  const MergeCase cases[] = {
      {"a tail of a string in another section shares it",
       {{std::string("hello\0", 6)}, {std::string("lo\0", 3)}},
       {6, 0},
       {{{1, 0}, "in0+3"}, {{1, 1}, "in0+4"}, {{1, 2}, "in0+5"}, {{0, 4}, "in0+4"}}},
      {"equal strings are kept once, in the section they first appear in",
       {{s1}, {std::string("world\0hello\0xy\0", 15)}},
       {12, 3},
       {{{1, 0}, "in0+6"}, {{1, 6}, "in0+0"}, {{1, 12}, "in1+0"}, {{1, 13}, "in1+1"}}},
      {"a string that is the tail of another in the same section",
       {{std::string("lo\0hello\0", 9)}},
       {6},
       {{{0, 0}, "in0+3"}, {{0, 3}, "in0+0"}}},
      {"tails of 8, 16 and 22 bytes among strings that end alike in more than their last 16 bytes",
       {{std::string("one_shared_ending_of_names\0two_shared_ending_of_names\0", 54)},
        {std::string("shared_ending_of_names\0x_ending_of_names\0of_names\0_ending_of_names\0", 67)}},
       {54, 18},
       {{{1, 0}, "in0+4"}, {{1, 23}, "in1+0"}, {{1, 41}, "in0+18"}, {{1, 50}, "in0+10"}, {{0, 27}, "in0+27"}}},
      {"a last string without a terminator merges as if terminated",
       {{std::string("abc\0", 4)}, {std::string("abc", 3)}},
       {4, 0},
       {{{1, 0}, "in0+0"}, {{1, 2}, "in0+2"}}},
      {"with alignment 4 a string at an odd offset needs only its own alignment",
       {{std::string("ab\0c\0\0\0\0", 8), STRINGS, 1, 4}, {std::string("c\0\0\0", 4), STRINGS, 1, 4}},
       {3, 4},
       // "c" sat at offset 3 (alignment 1); the copy at 0 of the second
       // section asks for 4 and replaces it.
       {{{0, 3}, "in1+0"}, {{1, 0}, "in1+0"}, {{0, 0}, "in0+0"}}},
      {"equal constants shrink the second section to nothing",
       {{std::string("\1\0\0\0\2\0\0\0", 8), MERGE, 4, 4}, {std::string("\2\0\0\0\1\0\0\0", 8), MERGE, 4, 4}},
       {8, 0},
       {{{1, 0}, "in0+4"}, {{1, 5}, "in0+1"}, {{1, 4}, "in0+0"}}},
      {"constants are never tails of each other",
       {{std::string("\1\2\3\4", 4), MERGE, 4, 4}, {std::string("\0\0\3\4", 4), MERGE, 4, 4}},
       {4, 4},
       {{{1, 0}, "in1+0"}}},
      {"two-byte characters end at an all-zero character",
       {{std::string("a\0b\0\0\0", 6), STRINGS, 2, 2}, {std::string("b\0\0\0", 4), STRINGS, 2, 2}},
       {6, 0},
       {{{1, 0}, "in0+2"}, {{1, 2}, "in0+4"}}},
      {"references in order, repeated, backwards and inside strings",
       {{std::string("ab\0cd\0ef\0gh\0", 12)}, {std::string("cd\0gh\0ab\0zz\0", 12)}},
       {12, 3},
       {{{1, 0}, "in0+3"},
        {{1, 0}, "in0+3"},
        {{1, 3}, "in0+9"},
        {{1, 6}, "in0+0"},
        {{1, 3}, "in0+9"},
        {{1, 10}, "in1+1"},
        {{1, 9}, "in1+0"},
        {{1, 9}, "in1+0"},
        {{1, 1}, "in0+4"},
        {{0, 6}, "in0+6"},
        {{0, 0}, "in0+0"}}},
      {"offsets at and beyond the end of the unmerged contents",
       {{std::string("hi\0", 3)}, {std::string("hi\0", 3)}},
       {3, 0},
       {{{0, 3}, "in0+3"}, {{1, 3}, "in1+0"}}},
  };
  for (const MergeCase &c : cases) {
    SCOPED_TRACE(c.what);
    MergeLink m(c.secs);
    ASSERT_EQ(m.inputs.size(), c.secs.size());
    ASSERT_TRUE(m.merge());
    EXPECT_EQ(m.sizes(), c.sizes);
    for (size_t i = 0; i < m.inputs.size(); i++) {
      const bool kept = c.sizes[i] != 0;
      EXPECT_EQ((m.inputs[i]->flags & (OXL_SEC_EXCLUDE | OXL_SEC_KEEP)) != 0, !kept) << i;
      EXPECT_EQ(m.inputs[i]->sec_info_type, static_cast<unsigned int>(SEC_INFO_TYPE_MERGE));
      EXPECT_EQ(oxl_section_rawsize(m.inputs[i]), c.secs[i].data.size());
    }
    for (const auto &[q, want] : c.places)
      EXPECT_EQ(m.where(q.first, q.second), want) << "input " << q.first << " offset " << q.second;
    EXPECT_TRUE(reports().empty()) << reports()[0];
  }
}

TEST(SectionMerge, EachOfThousandsOfStringsThatEndAlikeFindsTheOneItEnds)
{
  // Thousands of names in a few groups whose members differ only well
  // before their last 16 bytes, and in another section each name's tails:
  // every tail lands inside its own name, none inside a neighbour's.
  std::string names, tails;
  std::vector<std::pair<oxl_vma, oxl_vma>> expect;  // tail offset, place in the names
  for (int i = 9999; i >= 8000; i--) {
    const std::string num = std::to_string(i);
    const std::string ending = std::string("_of_one_long_shared_ending_") + static_cast<char>('a' + i % 13);
    const oxl_vma at = names.size();
    names += "name" + num + ending + '\0';
    expect.push_back({tails.size(), at + 4});
    tails += num + ending + '\0';
    expect.push_back({tails.size(), at + 2});
    tails += "me" + num + ending + '\0';
  }
  MergeLink m({{names}, {tails}});
  ASSERT_EQ(m.inputs.size(), 2u);
  ASSERT_TRUE(m.merge());
  EXPECT_EQ(m.sizes(), (std::vector<oxl_size_type>{names.size(), 0}));
  for (const auto &[off, place] : expect)
    ASSERT_EQ(m.where(1, off), "in0+" + std::to_string(place)) << off;
}

TEST(SectionMerge, AnOffsetTwoPastTheEndIsReported)
{
  MergeLink m({{std::string("hi\0", 3)}, {std::string("hi\0", 3)}});
  ASSERT_TRUE(m.merge());
  EXPECT_EQ(m.where(0, 4), "in0+3");
  EXPECT_EQ(m.where(1, 4), "in1+0");
  EXPECT_EQ(reports(), (std::vector<std::string>{"in0.o: access beyond end of merged section (4)",
                                                 "in1.o: access beyond end of merged section (4)"}));
}

TEST(SectionMerge, OnlyLikeSectionsShareAPool)
{
  // Different entry sizes, alignments or flags pool apart; sections that
  // cannot be merged are left alone.
  MergeLink m({{std::string("ab\0", 3)},
               {std::string("ab\0", 3), STRINGS, 1, 2},
               {std::string("ab\0\0", 4), MERGE, 4, 4},
               {std::string("ab\0", 3), STRINGS, 2, 1},       // size not a multiple of the entry size
               {std::string("abc\0\0\0", 6), STRINGS, 3, 4},  // characters of 3 bytes at alignment 4
               {std::string("ab\0\0\0\0", 6), MERGE, 2, 4},   // constants smaller than their alignment
               {std::string("ab\0", 3)}});
  ASSERT_TRUE(m.merge());
  std::vector<bool> merged;
  for (asection *s : m.inputs)
    merged.push_back(elf_section_link(s)->sec_info != nullptr);
  EXPECT_EQ(merged, (std::vector<bool>{true, true, true, false, false, false, true}));
  EXPECT_EQ(m.where(6, 0), "in0+0");
  EXPECT_EQ(m.where(1, 0), "in1+0");
  EXPECT_EQ(m.sizes(), (std::vector<oxl_size_type>{3, 4, 4, 3, 6, 6, 0}));
}

TEST(SectionMerge, ASectionExcludedAfterRegisteringLeavesItsPool)
{
  // Registered, then taken out of the output before the pool is made:
  // its record goes and the removal hook makes it an ordinary section
  // again; the other section keeps its string whole.
  MergeLink m({{std::string("hello\0", 6)}, {std::string("lo\0hi\0", 6)}});
  elf_link_hash_table *htab = m.link.htab();
  for (asection *sec : m.inputs) {
    ASSERT_TRUE(_oxl_add_merge_section(m.link.out, &htab->merge_info, sec, &elf_section_link(sec)->sec_info));
    sec->sec_info_type = SEC_INFO_TYPE_MERGE;
  }
  m.inputs[1]->flags |= OXL_SEC_EXCLUDE;
  ASSERT_TRUE(_oxl_merge_sections(m.link.out, &m.link.info, htab->merge_info, merge_sections_remove_hook));
  EXPECT_EQ(m.inputs[1]->sec_info_type, SEC_INFO_TYPE_NONE);
  EXPECT_EQ(elf_section_link(m.inputs[1])->sec_info, nullptr);
  EXPECT_EQ(m.inputs[0]->sec_info_type, SEC_INFO_TYPE_MERGE);
  EXPECT_EQ(m.inputs[0]->size, 6u);
  EXPECT_EQ(m.where(0, 3), "in0+3");
}

TEST(SectionMerge, SymbolsMoveIntoTheMergedPlace)
{
  MergeLink m({{std::string("hello\0", 6)}, {std::string("xx\0lo\0", 6)}});
  ASSERT_TRUE(m.merge());
  elf_link_hash_entry *h = m.link.entry("msg", true);
  ASSERT_NE(h, nullptr);
  h->root.state = LINK_HASH_DEFINED;
  h->root.def_section = m.inputs[1];
  h->root.def_value = 4;  // the "o" of "lo"
  elf_link_hash_traverse(m.link.htab(), _oxl_elf_link_sec_merge_syms, m.link.out);
  EXPECT_EQ(h->root.def_section, m.inputs[0]);
  EXPECT_EQ(h->root.def_value, 4u);
}

TEST(SectionMerge, KeptEntriesAreWrittenAtTheirAlignments)
{
  korvel_test::ScratchDir dir;
  MergeLink m({{std::string("a\0", 2), STRINGS, 1, 4},
               {std::string("bcd\0\0\0\0\0xyz\0a\0", 14), STRINGS, 1, 4},
               {std::string("cd\0", 3), STRINGS, 1, 4}});
  ASSERT_TRUE(m.merge());
  // "cd" ends "bcd", but at an offset its alignment does not allow.
  EXPECT_EQ(m.sizes(), (std::vector<oxl_size_type>{2, 12, 4}));
  EXPECT_EQ(m.where(1, 12), "in0+0");
  EXPECT_EQ(m.where(2, 1), "in2+1");

  // Written at the output section's file position plus each input's
  // output offset, into a plain file.
  const std::string path = dir.file("merged");
  oxl *out = oxl_openw(path.c_str(), "binary");
  ASSERT_NE(out, nullptr);
  asection *osec = m.osec;
  osec->filepos = 16;
  oxl_section_link(m.inputs[0])->output_offset = 0;
  oxl_section_link(m.inputs[1])->output_offset = 4;
  oxl_section_link(m.inputs[2])->output_offset = 16;
  for (asection *s : m.inputs)
    EXPECT_TRUE(_oxl_write_merged_section(out, s, elf_section_link(s)->sec_info));
  oxl_close_all_done(out);
  const std::string bytes = korvel_test::ScratchDir::read(path);
  ASSERT_EQ(bytes.size(), 16u + 20);
  // "bcd" at 0, the empty string at 4 (the first NUL at an offset that is
  // a multiple of 4), "xyz" at 8; "a" went to the first section; the last
  // section is padded to its alignment.
  EXPECT_EQ(bytes.substr(16), std::string("a\0\0\0bcd\0\0\0\0\0xyz\0cd\0\0", 20));
}

TEST(SectionMerge, AFailedPoolingFailsTheLink)
{
  MergeLink m({{std::string("one\0", 4)}, {std::string("two\0", 4)}});
  elf_link_hash_table *htab = m.link.htab();
  for (asection *s : m.inputs) {
    ASSERT_TRUE(_oxl_add_merge_section(m.link.out, &htab->merge_info, s, &elf_section_link(s)->sec_info));
    s->sec_info_type = SEC_INFO_TYPE_MERGE;
  }
  ASSERT_NE(htab->merge_info, nullptr);
  // No entry can be made.
  htab->merge_info->htab->table.newfunc = [](oxl_hash_entry *, oxl_hash_table *, const char *) -> oxl_hash_entry * {
    oxl_set_error(oxl_error_no_memory);
    return nullptr;
  };
  EXPECT_FALSE(m.merge());
  for (asection *s : m.inputs) {
    EXPECT_EQ(elf_section_link(s)->sec_info, nullptr);
    EXPECT_EQ(s->sec_info_type, static_cast<unsigned int>(SEC_INFO_TYPE_NONE));
    EXPECT_EQ(s->size, 4u);
  }
}

}  // namespace
