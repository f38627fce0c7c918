// Sections: making, finding and walking them, the pseudo sections, and
// their contents.

#include "testutil.h"

using namespace oxl_test;

namespace {

// Fixture giving each test a fresh read handle over an in-memory file, opened while a target list
// holding just the fixture's own fake target is in force. The tests make sections on that handle
// and check the list, the name table, the counters and the contents against each other. The handle
// is opened in the constructor body, once all members exist, and closed in the destructor body,
// before the guard and the target go away.
class SectionTest : public testing::Test {
protected:
  SectionTest() : target_(make_target("fake-obj")), guard_({&target_}, &target_) { abfd_ = open_memfile(file_); }
  ~SectionTest() override { oxl_close(abfd_); }
  // The sections of a name, as the lookups give them: the first, then
  // each next one.
  std::vector<asection *> named(const char *name)
  {
    // Passing a null handle to the next lookup keeps the walk inside this one handle; with a
    // handle it would go on into the following link inputs.
    std::vector<asection *> got;
    for (asection *s = oxl_get_section_by_name(abfd_, name); s != nullptr;
         s = oxl_get_next_section_by_name(nullptr, s))
      got.push_back(s);
    return got;
  }
  // Declared before guard_ because members are built in declaration order and the guard takes this
  // object's address. Being a member, it can have its hooks swapped by one test without touching
  // the next.
  oxl_target target_;
  TargetListGuard guard_;
  // Tests replace the bytes after the handle is open, and later reads see the new ones.
  MemFile file_{std::string(200, 'x')};
  oxl *abfd_;
};

TEST(SectionIds, FirstSectionOfAProcessGetsSixteen)
{
  // The threadsafe style runs the test binary afresh for the child, so no section made by an
  // earlier test has moved the process-wide id counter.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 0 when the first section got id 16 and the counter
  // stands at 17, 3 otherwise. _exit leaves at once, without running exit handlers.
  EXPECT_EXIT(
      {
        MemFile m{"x"};
        oxl *abfd = open_memfile(m, "plugin");
        asection *s = oxl_make_section(abfd, ".text");
        _exit(s != nullptr && s->id == 16 && _oxl_section_id == 17 ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

TEST(SectionIds, PseudoSections)
{
  const char *names[] = {"*COM*", "*UND*", "*ABS*", "*IND*"};
  // The position in the array is also the id: common 0, undefined 1, absolute 2, indirect 3. These
  // stay clear of real sections, whose ids start at 16.
  for (int i = 0; i < 4; i++) {
    asection *s = &_oxl_std_section[i];
    EXPECT_STREQ(s->name, names[i]);
    EXPECT_EQ(s->id, i);
    // A pseudo section is its own output section and has no owner, so code that follows the output
    // section needs no special case for it.
    EXPECT_EQ(oxl_output_section(s), s);
    EXPECT_EQ(s->owner, nullptr);
    EXPECT_TRUE(s->gc_mark);
    ASSERT_NE(oxl_section_symbol_peek(s), nullptr);
    EXPECT_STREQ(oxl_section_symbol_peek(s)->name, names[i]);
    EXPECT_EQ(oxl_section_symbol_peek(s)->flags, OXL_SYM_SECTION_SYM);
    EXPECT_EQ(oxl_section_symbol_peek(s)->section, s);
    // The symbol pointer is the address of the slot in the section's link record, not of a copy,
    // so whoever holds it sees a later change of the symbol.
    EXPECT_EQ(oxl_section_symbol_ptr(s), &oxl_section_link(s)->symbol);
  }
  EXPECT_EQ(oxl_com_section_ptr->flags, OXL_SEC_IS_COMMON);
  EXPECT_TRUE(oxl_is_und_section(oxl_und_section_ptr));
  EXPECT_TRUE(oxl_is_abs_section(oxl_abs_section_ptr));
  EXPECT_TRUE(oxl_is_ind_section(oxl_ind_section_ptr));
  EXPECT_TRUE(oxl_is_com_section(oxl_com_section_ptr));
}

TEST_F(SectionTest, MakeAndFind)
{
  asection *text = oxl_make_section_with_flags(abfd_, ".text", OXL_SEC_CODE);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->owner, abfd_);
  EXPECT_EQ(text->index, 0);
  EXPECT_EQ(text->flags, OXL_SEC_CODE);
  ASSERT_NE(oxl_section_symbol_peek(text), nullptr) << "the generic hook gives a section symbol";
  EXPECT_STREQ(oxl_section_symbol_peek(text)->name, ".text");
  EXPECT_EQ(oxl_section_symbol_peek(text)->section, text);
  EXPECT_EQ(oxl_section_symbol_peek(text)->flags, OXL_SYM_SECTION_SYM);
  EXPECT_EQ(oxl_section_symbol_ptr(text), &oxl_section_link(text)->symbol);

  asection *data = oxl_make_section(abfd_, ".data");
  EXPECT_EQ(data->index, 1);
  // The index counts within the handle from 0, while the id goes on counting across all handles;
  // only the difference between two ids is fixed here.
  EXPECT_EQ(data->id, text->id + 1);
  EXPECT_EQ(abfd_->sections, text);
  EXPECT_EQ(abfd_->section_last, data);
  EXPECT_EQ(text->next, data);
  EXPECT_EQ(data->prev, text);
  EXPECT_EQ(abfd_->section_count, 2u);

  // The error is set to a known value first, so that finding it unchanged shows the null result
  // came without an error being raised. Callers can thus tell a taken name from a real failure.
  oxl_set_error(oxl_error_bad_value);
  EXPECT_EQ(oxl_make_section(abfd_, ".text"), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value) << "an existing name is no error";
  EXPECT_EQ(oxl_make_section(abfd_, "*UND*"), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);

  EXPECT_EQ(oxl_get_section_by_name(abfd_, ".text"), text);
  EXPECT_EQ(oxl_get_section_by_name(abfd_, ".bss"), nullptr);
  // Unlike oxl_make_section, the old way hands back the section that already has the name and
  // makes one only when there is none.
  EXPECT_EQ(oxl_make_section_old_way(abfd_, ".data"), data);
  asection *bss = oxl_make_section_old_way(abfd_, ".bss");
  ASSERT_NE(bss, nullptr);
  EXPECT_EQ(bss->index, 2);

  // For the four reserved names the old way returns the shared pseudo sections. They belong to no
  // handle, so they must not be given a symbol owned by this one.
  for (const char *name : {"*UND*", "*ABS*", "*COM*", "*IND*"}) {
    asection *s = oxl_make_section_old_way(abfd_, name);
    EXPECT_TRUE(oxl_is_const_section(s)) << name;
    EXPECT_STREQ(s->name, name);
    EXPECT_EQ(oxl_section_symbol_peek(s)->owner, nullptr) << "the shared symbol stays";
  }
  // Only .text, .data and .bss count; refused names and pseudo sections add nothing.
  EXPECT_EQ(abfd_->section_count, 3u);
}

// Three sections share one name here. A new one is linked right behind the first, so the chain is
// first, second and then first, third, second.
TEST_F(SectionTest, SameNameTwice)
{
  asection *first = oxl_make_section_anyway(abfd_, ".text");
  asection *second = oxl_make_section_anyway(abfd_, ".text");
  asection *third = oxl_make_section_anyway_with_flags(abfd_, ".text", OXL_SEC_LINKER_CREATED);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(second->id, first->id + 1);
  EXPECT_EQ(oxl_get_section_by_name(abfd_, ".text"), first);
  // Later ones are walked newest first.
  EXPECT_EQ(oxl_get_next_section_by_name(nullptr, first), third);
  EXPECT_EQ(oxl_get_next_section_by_name(nullptr, third), second);
  EXPECT_EQ(oxl_get_next_section_by_name(nullptr, second), nullptr);
  // The linker lookup passes over sections without the linker-created flag. Only the third has it,
  // though a plain lookup gives the first.
  EXPECT_EQ(oxl_get_linker_section(abfd_, ".text"), third);
  EXPECT_EQ(oxl_get_linker_section(abfd_, ".data"), nullptr);
  EXPECT_EQ(abfd_->section_count, 3u);

  // The predicate compares against the data pointer, which shows that the search goes past the
  // first section of the name when that one is turned down.
  auto is_second = [](oxl *, asection *s, void *data) { return s == data; };
  EXPECT_EQ(oxl_get_section_by_name_if(abfd_, ".text", is_second, second), second);
  EXPECT_EQ(oxl_get_section_by_name_if(abfd_, ".nope", is_second, second), nullptr);
}

TEST_F(SectionTest, NextByNameGoesOnInTheFollowingLinkInputs)
{
  MemFile m2{"y"};
  oxl *other = open_memfile(m2);
  // Inputs are chained through link.next_input. The walk crosses to the next input only when a
  // handle is passed, as the two lookups below show.
  abfd_->link.next_input = other;
  asection *mine = oxl_make_section(abfd_, ".ctors");
  asection *theirs = oxl_make_section(other, ".ctors");
  EXPECT_EQ(oxl_get_next_section_by_name(abfd_, mine), theirs);
  EXPECT_EQ(oxl_get_next_section_by_name(nullptr, mine), nullptr);
  // The link is cut before the other handle is closed, so the fixture's handle is not left
  // pointing at a closed one.
  abfd_->link.next_input = nullptr;
  oxl_close(other);
}

TEST_F(SectionTest, UniqueNames)
{
  oxl_make_section(abfd_, ".text.1");
  // Counting starts at 1, but .text.1 is taken, so .text.2 is given and the counter is left at 3,
  // the next number to try. A caller can pass it again without retrying the used ones.
  int count = 1;
  char *name = oxl_get_unique_section_name(abfd_, ".text", &count);
  EXPECT_STREQ(name, ".text.2");
  EXPECT_EQ(count, 3);
  free(name);
  // Without a counter the numbering starts at 1. The name is malloced either way and the caller
  // frees it.
  name = oxl_get_unique_section_name(abfd_, ".data", nullptr);
  EXPECT_STREQ(name, ".data.1");
  free(name);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Numbers end at 999999: starting at 1000000 stops the process with exit code 1 instead of
  // giving a name.
  EXPECT_EXIT(
      {
        int big = 1000000;
        oxl_get_unique_section_name(abfd_, ".x", &big);
      },
      testing::ExitedWithCode(1), "internal error");
  // Here the start is still allowed but its name is taken, so the search steps to 1000000 and must
  // stop there as well.
  EXPECT_EXIT(
      {
        oxl_make_section(abfd_, ".y.999999");
        int last = 999999;
        oxl_get_unique_section_name(abfd_, ".y", &last);
      },
      testing::ExitedWithCode(1), "internal error");
}

TEST_F(SectionTest, RenameMovesTheTableEntry)
{
  asection *s = oxl_make_section(abfd_, ".old");
  oxl_rename_section(abfd_, s, ".new");
  EXPECT_STREQ(s->name, ".new");
  EXPECT_EQ(oxl_get_section_by_name(abfd_, ".new"), s);
  EXPECT_EQ(oxl_get_section_by_name(abfd_, ".old"), nullptr);
}

TEST_F(SectionTest, WalksAndClear)
{
  for (const char *n : {"a", "b", "c"})
    oxl_make_section(abfd_, n);
  // The walk follows the order of creation, and the data pointer carries the result out of the
  // callback.
  std::string order;
  oxl_map_over_sections(
      abfd_, [](oxl *, asection *s, void *data) { *static_cast<std::string *>(data) += s->name; }, &order);
  EXPECT_EQ(order, "abc");
  auto named_b = [](oxl *, asection *s, void *) { return strcmp(s->name, "b") == 0; };
  EXPECT_STREQ(oxl_sections_find_if(abfd_, named_b, nullptr)->name, "b");

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The walk checks the number of sections it visited against section_count. Three sections with a
  // count of 7 end the process. The count is changed in the child only, so the parent goes on with
  // 3.
  EXPECT_EXIT(
      {
        abfd_->section_count = 7;
        oxl_map_over_sections(
            abfd_, [](oxl *, asection *, void *) {}, nullptr);
      },
      testing::ExitedWithCode(1), "internal error");

  // Clearing must empty the list, the count and the name table together; a name left in the table
  // would lead to a section no longer in the list.
  oxl_section_list_clear(abfd_);
  EXPECT_EQ(abfd_->sections, nullptr);
  EXPECT_EQ(abfd_->section_count, 0u);
  EXPECT_EQ(oxl_get_section_by_name(abfd_, "a"), nullptr);
  EXPECT_EQ(oxl_sections_find_if(abfd_, named_b, nullptr), nullptr);
}

TEST_F(SectionTest, FailedHookMakesNoSection)
{
  target_.new_section_hook = [](oxl *, asection *) { return false; };
  // The id is remembered because a failed creation must not use one up. The name must not stay
  // taken either, or the retry at the end would return null.
  int id = _oxl_section_id;
  EXPECT_EQ(oxl_make_section(abfd_, ".text"), nullptr);
  EXPECT_EQ(abfd_->section_count, 0u);
  EXPECT_EQ(_oxl_section_id, id);
  EXPECT_EQ(oxl_get_section_by_name(abfd_, ".text"), nullptr);
  target_.new_section_hook = _oxl_generic_new_section_hook;
  EXPECT_NE(oxl_make_section(abfd_, ".text"), nullptr) << "the name can be made later";
}

TEST_F(SectionTest, NothingIsMadeOrResizedOnceOutputHasBegun)
{
  asection *s = oxl_make_section(abfd_, ".text");
  // The flag is set by hand here; in WritingContents the first write sets it. From then on neither
  // new sections nor new sizes are accepted, by any of the three ways of making one.
  abfd_->output_has_begun = true;
  EXPECT_EQ(oxl_make_section(abfd_, ".data"), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
  EXPECT_EQ(oxl_make_section_anyway(abfd_, ".data"), nullptr);
  EXPECT_EQ(oxl_make_section_old_way(abfd_, ".data"), nullptr);
  EXPECT_FALSE(oxl_set_section_size(abfd_, s, 10));
  abfd_->output_has_begun = false;
  EXPECT_TRUE(oxl_set_section_size(abfd_, s, 10));
  EXPECT_EQ(s->size, 10u);
  EXPECT_TRUE(oxl_set_section_flags(abfd_, s, OXL_SEC_DATA));
  EXPECT_EQ(s->flags, OXL_SEC_DATA);
  // A null handle or a null name gives a null section rather than a crash.
  EXPECT_EQ(oxl_make_section(nullptr, ".x"), nullptr);
  EXPECT_EQ(oxl_make_section(abfd_, nullptr), nullptr);
}

TEST_F(SectionTest, ReadingContents)
{
  file_.bytes = "0123456789abcdefghij";
  asection *s = oxl_make_section_with_flags(abfd_, ".data", OXL_SEC_HAS_CONTENTS);
  s->size = 10;
  // File position 5 plus offset 2 is byte 7, so four bytes read as 789a.
  s->filepos = 5;
  char buf[16];
  ASSERT_TRUE(oxl_get_section_contents(abfd_, s, buf, 2, 4));
  EXPECT_EQ(std::string(buf, 4), "789a");
  // 8 + 4 = 12 runs past the size of 10. Below, offset 10 with a count of 0 is accepted, since an
  // empty read may sit exactly at the end.
  EXPECT_FALSE(oxl_get_section_contents(abfd_, s, buf, 8, 4));
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
  EXPECT_FALSE(oxl_get_section_contents(abfd_, s, buf, -1, 1));
  EXPECT_TRUE(oxl_get_section_contents(abfd_, s, buf, 10, 0));

  oxl_section_link(s)->rawsize = 4;  // before relaxation: reads respect it
  // 2 + 4 = 6 is within the size of 10 but past the raw size of 4, which is the limit while it is
  // nonzero.
  EXPECT_FALSE(oxl_get_section_contents(abfd_, s, buf, 2, 4));
  oxl_section_link(s)->rawsize = 0;

  // The read counter is kept to prove that neither a constructor section nor one without contents
  // reaches the file. The buffer is filled with z each time so that the zeros must come from the
  // call.
  int preads = file_.preads;
  s->flags |= OXL_SEC_CONSTRUCTOR;
  memset(buf, 'z', sizeof buf);
  EXPECT_TRUE(oxl_get_section_contents(abfd_, s, buf, 0, 4));
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
  s->flags = 0;
  memset(buf, 'z', sizeof buf);
  EXPECT_TRUE(oxl_get_section_contents(abfd_, s, buf, 0, 4));
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0')) << "no contents reads as zeros";
  EXPECT_EQ(file_.preads, preads) << "without touching the file";

  s->flags = OXL_SEC_HAS_CONTENTS | OXL_SEC_IN_MEMORY;
  oxl_byte held[10] = {'H', 'E', 'L', 'D'};
  s->contents = held;
  EXPECT_TRUE(oxl_get_section_contents(abfd_, s, buf, 0, 4));
  EXPECT_EQ(std::string(buf, 4), "HELD");
  // In-memory without a buffer is a contradiction: the read fails and also drops the flag.
  s->contents = nullptr;
  EXPECT_FALSE(oxl_get_section_contents(abfd_, s, buf, 0, 4));
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
  EXPECT_FALSE(s->flags & OXL_SEC_IN_MEMORY);
}

TEST_F(SectionTest, WholeContents)
{
  file_.bytes = "0123456789";
  asection *s = oxl_make_section_with_flags(abfd_, ".data", OXL_SEC_HAS_CONTENTS);
  s->size = 6;
  s->filepos = 2;
  // A junk pointer shows that the call sets the buffer itself and does not use what was there. For
  // size 0 below, the old pointer must likewise be replaced by null.
  oxl_byte *buf = reinterpret_cast<oxl_byte *>(1);
  ASSERT_TRUE(oxl_malloc_and_get_section(abfd_, s, &buf));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 6), "234567");
  free(buf);

  s->size = 0;
  ASSERT_TRUE(oxl_malloc_and_get_section(abfd_, s, &buf));
  EXPECT_EQ(buf, nullptr);

  s->size = 20;  // runs past the file
  EXPECT_FALSE(oxl_malloc_and_get_section(abfd_, s, &buf));
}

TEST_F(SectionTest, WritingContents)
{
  oxl *out = oxl_create("out", nullptr);
  ASSERT_TRUE(oxl_make_writable(out));
  asection *s = oxl_make_section_with_flags(out, ".data", OXL_SEC_HAS_CONTENTS);
  s->size = 8;
  s->filepos = 4;
  // File position 4 plus offset 2 puts the bytes at 6 in the output buffer, which is where they
  // are looked for below.
  ASSERT_TRUE(oxl_set_section_contents(out, s, "abcd", 2, 4));
  EXPECT_TRUE(out->output_has_begun);
  auto *bim = static_cast<oxl_in_memory *>(out->iostream);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(bim->buffer) + 6, 4), "abcd");
  EXPECT_FALSE(oxl_set_section_contents(out, s, "abcd", 6, 4));
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);

  oxl_byte held[8] = {};
  s->contents = held;
  ASSERT_TRUE(oxl_set_section_contents(out, s, "xy", 0, 2));
  EXPECT_EQ(held[0], 'x') << "held contents follow";

  // This section is made on the read handle because output on the other has begun, and no section
  // can be made there any more.
  asection *empty = oxl_make_section_with_flags(abfd_, ".bss", 0);
  EXPECT_FALSE(oxl_set_section_contents(out, empty, "x", 0, 1));
  EXPECT_EQ(oxl_get_error(), oxl_error_no_contents);
  oxl_close_all_done(out);

  asection *in = oxl_make_section_with_flags(abfd_, ".in", OXL_SEC_HAS_CONTENTS);
  in->size = 4;
  EXPECT_FALSE(oxl_set_section_contents(abfd_, in, "x", 0, 1)) << "a read handle";
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
}

TEST_F(SectionTest, SectionTableGrowsAtTheTenthSection)
{
  EXPECT_EQ(abfd_->section_table.size, 13u);
  // All names are built before the first section is made: a growing vector may move its short
  // strings, and c_str() pointers already handed out would go stale.
  std::vector<std::string> names;
  for (int i = 0; i < 10; i++)
    names.push_back(".s" + std::to_string(i));
  // Nine sections leave the table at 13 slots, and the tenth takes it to 31. The lookups
  // afterwards check that growth moved every entry.
  for (int i = 0; i < 9; i++)
    oxl_make_section(abfd_, names[i].c_str());
  EXPECT_EQ(abfd_->section_table.size, 13u);
  oxl_make_section(abfd_, names[9].c_str());
  EXPECT_EQ(abfd_->section_table.size, 31u);
  for (const std::string &n : names)
    EXPECT_NE(oxl_get_section_by_name(abfd_, n.c_str()), nullptr) << n;
}

// The table lives beside the handle's other memory: releasing a block made
// before its sections (a reader's failed try does) and reusing the room
// leaves every section findable, after growth too.
TEST_F(SectionTest, ReleasedHandleMemoryLeavesTheSectionTable)
{
  // The block comes first because releasing it also gives back everything allocated on the handle
  // after it, so table entries kept there would be lost.
  void *block = oxl_alloc(abfd_, 16);
  ASSERT_NE(block, nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < 40; i++)
    names.push_back(".t" + std::to_string(i));
  std::vector<asection *> made;
  for (const std::string &n : names)
    made.push_back(oxl_make_section(abfd_, n.c_str()));
  oxl_release(abfd_, block);
  // The new block is filled with a pattern to overwrite the released room, so that any entry still
  // living there would be damaged and its lookup fail.
  void *reused = oxl_alloc(abfd_, 8192);
  ASSERT_NE(reused, nullptr);
  memset(reused, 0xa5, 8192);
  for (size_t i = 0; i < names.size(); i++)
    EXPECT_EQ(oxl_get_section_by_name(abfd_, names[i].c_str()), made[i]) << names[i];
}

// Names alike in all but their number, many of which the general key hash
// gives one value, are each found, after room was reserved for them as
// well as when the table grows; a second section of a name stays behind
// the first and a renamed one is found by its new name only.
TEST_F(SectionTest, ManyAlikeNamesAreEachFound)
{
  std::vector<std::string> names;
  for (int i = 0; i < 20000; i++)
    names.push_back("part_" + std::to_string(i));
  // Room for 10000 entries at three quarters full takes 13333.3 slots, hence at least 13334. The
  // 20000 names then go beyond what was reserved.
  oxl_hash_table_reserve(&abfd_->section_table, 10000);
  EXPECT_GE(abfd_->section_table.size, 13334u);
  std::vector<asection *> made;
  for (const std::string &n : names)
    made.push_back(oxl_make_section_anyway(abfd_, n.c_str()));
  for (size_t i = 0; i < names.size(); i++)
    ASSERT_EQ(oxl_get_section_by_name(abfd_, names[i].c_str()), made[i]) << names[i];
  asection *again = oxl_make_section_anyway(abfd_, names[7].c_str());
  EXPECT_EQ(oxl_get_section_by_name(abfd_, names[7].c_str()), made[7]);
  EXPECT_EQ(oxl_get_next_section_by_name(nullptr, made[7]), again);
  // The neighbouring name has one section only, so its walk must end rather than return a
  // different name from the same chain.
  EXPECT_EQ(oxl_get_next_section_by_name(nullptr, made[8]), nullptr);
  oxl_rename_section(abfd_, made[9], "renamed");
  EXPECT_EQ(oxl_get_section_by_name(abfd_, "renamed"), made[9]);
  EXPECT_EQ(oxl_get_section_by_name(abfd_, names[9].c_str()), nullptr);
}

// Sections made one after another (as a reader makes them) are found the
// same way, one name at a time or after many lookups, by every lookup:
// the first of a name, then the others of it, and sections made by name
// later see them.
TEST_F(SectionTest, SectionsMadeInARowAreFoundAlikeBeforeAndAfterManyLookups)
{
  asection *a1 = oxl_make_section_anyway(abfd_, ".a");
  asection *b = oxl_make_section_anyway(abfd_, ".b");
  asection *a2 = oxl_make_section_anyway(abfd_, ".a");
  asection *a3 = oxl_make_section_anyway(abfd_, ".a");
  ASSERT_TRUE(a1 && b && a2 && a3);
  EXPECT_EQ(oxl_get_section_by_name(abfd_, ".b"), b);
  EXPECT_EQ(oxl_get_section_by_name(abfd_, ".a"), a1);
  EXPECT_EQ(oxl_get_section_by_name(abfd_, ".none"), nullptr);
  const std::vector<asection *> first = named(".a");
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(first.front(), a1);
  // Repeated misses take the handle past the point where lookups change from a few to many; the
  // walk over the name must give the same sections in the same order afterwards.
  for (int i = 0; i < 20; i++)
    EXPECT_EQ(oxl_get_section_by_name(abfd_, ".none"), nullptr);
  EXPECT_EQ(named(".a"), first);
  EXPECT_EQ(oxl_make_section_old_way(abfd_, ".b"), b);
  EXPECT_EQ(oxl_make_section(abfd_, ".a"), nullptr) << "the name is taken";
  asection *c = oxl_make_section_anyway(abfd_, ".c");
  EXPECT_EQ(oxl_get_section_by_name(abfd_, ".c"), c);
  // Four made at first plus .c; the old-way lookup and the refused name added none.
  EXPECT_EQ(abfd_->section_count, 5u);
}

// Sections made in room their maker gives (as a reader of many sections
// makes them) mixed with ones made in the table's own blocks: every lookup
// finds them (each later one of a name right behind the first, as for the
// others), before and after the table is linked, and a renamed one by its
// new name only.
TEST_F(SectionTest, SectionsInTheirMakersRoomAreFoundLikeTheOthers)
{
  // The vector is sized once and never grown, since the handle links to its elements by address.
  std::vector<asection> room(4);  // zeroed
  asection *a1 = _oxl_make_section_anyway_with_data(abfd_, ".a", 0, nullptr, &room[0]);
  asection *b = _oxl_make_section_anyway_with_data(abfd_, ".b", 0, nullptr, &room[1]);
  asection *a2 = oxl_make_section_anyway(abfd_, ".a");
  asection *a3 = _oxl_make_section_anyway_with_data(abfd_, ".a", 0, nullptr, &room[2]);
  asection *c = _oxl_make_section_anyway_with_data(abfd_, ".c", 0, nullptr, &room[3]);
  ASSERT_TRUE(a1 && b && a2 && a3 && c);
  EXPECT_EQ(a1, &room[0]);
  // A few lookups while they wait, then enough to link them.
  EXPECT_EQ(oxl_get_section_by_name(abfd_, ".b"), b);
  EXPECT_EQ(oxl_get_section_by_name(abfd_, ".a"), a1);
  for (int i = 0; i < 10; i++)
    EXPECT_EQ(oxl_get_section_by_name(abfd_, ".none"), nullptr);
  // a2 was put behind a1, then a3 right behind a1 again, so a3 comes before a2 wherever each of
  // them was stored.
  EXPECT_EQ(named(".a"), (std::vector<asection *>{a1, a3, a2}));
  EXPECT_EQ(oxl_get_section_by_name(abfd_, ".c"), c);
  EXPECT_EQ(oxl_make_section_old_way(abfd_, ".b"), b);
  // Renaming a section from the middle of a chain must leave the rest joined, so .a still walks
  // from a1 to a2.
  oxl_rename_section(abfd_, a3, ".d");
  EXPECT_EQ(oxl_get_section_by_name(abfd_, ".d"), a3);
  EXPECT_EQ(named(".a"), (std::vector<asection *>{a1, a2}));
  oxl_rename_section(abfd_, b, ".e");
  EXPECT_EQ(oxl_get_section_by_name(abfd_, ".b"), nullptr);
  EXPECT_EQ(oxl_get_section_by_name(abfd_, ".e"), b);
  EXPECT_EQ(oxl_get_next_section_by_name(nullptr, b), nullptr);
}

// A waiting section is found whatever its name starts with, an empty or
// one-character name too, and absent names stay absent.
TEST_F(SectionTest, WaitingSectionsAreFoundByAnyName)
{
  // The last name has a byte above 0x7f, which is negative where char is signed, so it tests that
  // such a byte is handled alike when stored and when looked up.
  const char *const names[] = {"", "x", ".text", "part_7", "\xff\x01"};
  std::vector<asection *> made;
  for (const char *n : names)
    made.push_back(oxl_make_section_anyway(abfd_, n));
  // Several absent names are near misses: part is the start of part_7, x. extends x, and the
  // single byte begins the two-byte name. Only a comparison of whole names turns them down.
  for (const char *absent : {"y", ".data", "part", "x.", "\xff"})
    EXPECT_EQ(oxl_get_section_by_name(abfd_, absent), nullptr) << absent;
  for (size_t i = 0; i < made.size(); i++)
    EXPECT_EQ(oxl_get_section_by_name(abfd_, names[i]), made[i]) << names[i];
}

}  // namespace
