// Format recognition over lists of fake targets and in-memory files.

#include "testutil.h"

#include <map>

using namespace oxl_test;

namespace {

// How a fake target's recogniser behaves.
struct Fake {
  // The address of this member is both the registry key and the entry in the target list, so a
  // Fake must not move once it has been added.
  oxl_target target;
  std::string magic;  // accepted when the file begins with it
  bool armap = true;  // archives: whether the map is there
  // The error decides what follows a refusal: with the wrong-format error the search goes on to
  // the next target, with another, such as truncated, it stops there.
  oxl_error_type refuse_error = oxl_error_wrong_format;
  // Counts only runs whose magic matched. With 1, the first such run finds 1, accepts and leaves
  // 0; the second finds 0 and refuses.
  int accept_calls = -1;  // accept only this many times (-1: always)
  int calls = 0;
  // What the handle looked like when the recogniser ran.
  unsigned int seen_sections = 0;
  // The seen fields are overwritten on each run, so after a rerun they describe the latest one.
  flagword seen_flags = 0;
  bool seen_format_data = false;
  bool seen_unknown_arch = true;
};

// A recogniser is a plain function that gets nothing but the handle, so this map leads from the
// handle's current target back to the Fake behind it.
std::map<const oxl_target *, Fake *> &registry()
{
  static std::map<const oxl_target *, Fake *> r;
  return r;
}

// Only its address is used, as a non-null value that a test can recognise on the handle.
int format_data_marker;

// Shared by all the fakes. It records the state it was given, dirties the handle, and only then
// decides, so refusing tries leave as much behind as matching ones. The current target must be
// registered, because at() throws otherwise.
const oxl_target *fake_p(oxl *abfd)
{
  Fake *f = registry().at(abfd->target);
  f->calls++;
  // Taken before the traces below are made, so it shows what earlier tries left rather than this
  // one's own section.
  f->seen_sections = abfd->section_count;
  f->seen_flags = abfd->flags;
  f->seen_format_data = abfd->format_data != nullptr;
  f->seen_unknown_arch = abfd->arch_info == &oxl_default_arch_struct;

  // Leave traces on the handle whatever the outcome.
  oxl_make_section_with_flags(abfd, f->target.target_name, OXL_SEC_HAS_CONTENTS);
  abfd->format_data = &format_data_marker;
  abfd->arch_info = &oxl_plugin_arch;
  // The two flags are treated differently by the reset between tries: the in-memory flag is kept
  // and the symbols flag is cleared, so a later fake can check both cases.
  abfd->flags |= OXL_FILE_HAS_SYMS | OXL_FILE_IN_MEMORY;
  void *scratch = oxl_alloc(abfd, 64);
  EXPECT_NE(scratch, nullptr);

  char buf[16] = {};
  size_t want = f->magic.size();
  // An empty magic reads and compares zero bytes and so accepts every file. A file shorter than
  // the magic gives a short count and is refused. The magic must fit the 16 bytes of buf.
  bool ok = oxl_bread(buf, want, abfd) == want && memcmp(buf, f->magic.data(), want) == 0;
  if (ok && f->accept_calls >= 0) {
    ok = f->accept_calls > 0;
    f->accept_calls--;
  }
  if (!ok) {
    // Must be set before the null return, since the caller tells a plain refusal from a real
    // failure by the error alone.
    oxl_set_error(f->refuse_error);
    return nullptr;
  }
  // Matters to archive checks, where a match without a map counts as partial. Object checks run
  // through here too and are not affected in these tests.
  abfd->has_armap = f->armap;
  return &f->target;
}

// A test adds its fakes, installs them, then opens and checks a handle. The fakes can still be
// changed after install, because the list holds pointers to them.
class FormatTest : public testing::Test {
protected:
  // The returned reference stays valid while more fakes are added: the vector may move its
  // unique_ptrs, but not the objects they own.
  Fake &add(const char *name, unsigned char priority, std::string magic)
  {
    auto f = std::make_unique<Fake>();
    f->target = make_target(name, priority);
    f->target.check_format[OXL_FORMAT_OBJECT] = fake_p;
    f->target.check_format[OXL_FORMAT_ARCHIVE] = fake_p;
    f->magic = std::move(magic);
    // Registered before the move below, which leaves f empty.
    registry()[&f->target] = f.get();
    fakes_.push_back(std::move(f));
    return *fakes_.back();
  }

  // Installs the fakes as the target list, in the order added.
  void install(const Fake *deflt)
  {
    // Call this after the last add, since the list is built from the fakes present now.
    // Declaration order matters to the tests, which count who ran before whom.
    std::vector<const oxl_target *> list;
    for (auto &f : fakes_)
      list.push_back(&f->target);
    guard_ = std::make_unique<TargetListGuard>(list, deflt ? &deflt->target : nullptr);
  }

  oxl *open(const char *bytes, const char *target = nullptr)
  {
    // There is one in-memory file for the whole fixture, so a test closes its handle before it
    // opens the next with other bytes.
    file_.bytes = bytes;
    oxl *abfd = open_memfile(file_, target);
    EXPECT_NE(abfd, nullptr);
    return abfd;
  }

  void TearDown() override
  {
    // The guard goes first, while the targets its list points to are still alive. The registry
    // outlives the test, so its entries must go before the fakes do.
    guard_.reset();
    for (auto &f : fakes_)
      registry().erase(&f->target);
  }

  // Declared before the guard and so destroyed after it, which keeps the listed targets alive for
  // as long as the guard.
  std::vector<std::unique_ptr<Fake>> fakes_;
  std::unique_ptr<TargetListGuard> guard_;
  MemFile file_;
  Fake *none_ = nullptr;
};

// Copies the strings, so the caller may free the list afterwards. A null list gives an empty
// vector, otherwise a null entry ends it.
std::vector<std::string> names(char **list)
{
  std::vector<std::string> out;
  for (char **p = list; p && *p; p++)
    out.push_back(*p);
  return out;
}

// Both fakes would accept the file, so the zero count of fake-a shows that no search took place
// once the named target matched.
TEST_F(FormatTest, NamedTargetIsTriedFirstAndAloneWhenItMatches)
{
  Fake &a = add("fake-a", 1, "AB");
  Fake &b = add("fake-b", 1, "AB");
  install(nullptr);
  oxl *abfd = open("ABCD", "fake-b");
  EXPECT_FALSE(abfd->target_defaulted);
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  EXPECT_EQ(abfd->target, &b.target);
  EXPECT_EQ(a.calls, 0);
  EXPECT_EQ(b.calls, 1);
  EXPECT_EQ(abfd->format, OXL_FORMAT_OBJECT);
  oxl_close(abfd);
}

// The single call of fake-a is its try as the named target; a search that included it again would
// make two. The default, fake-c, refuses, which leaves fake-b as the only match.
TEST_F(FormatTest, NamedTargetThatRefusesFallsBackToTheSearchWithoutItself)
{
  Fake &a = add("fake-a", 1, "XY");
  Fake &b = add("fake-b", 1, "AB");
  Fake &c = add("fake-c", 2, "XY");
  install(&c);
  oxl *abfd = open("ABCD", "fake-a");
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  EXPECT_EQ(abfd->target, &b.target);
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(b.calls, 1);
  EXPECT_EQ(c.calls, 1);
  oxl_close(abfd);
}

// The tries run as match, refusal, match, so fake-b sees the handle after a success and fake-c
// sees it after a failure. Fake-c is both the best and the last match, so its state is kept
// without a rerun.
TEST_F(FormatTest, HandleIsResetBeforeEachTry)
{
  Fake &a = add("fake-a", 2, "AB");
  Fake &b = add("fake-b", 3, "XY");
  Fake &c = add("fake-c", 1, "AB");
  install(nullptr);
  oxl *abfd = open("ABCD");
  // The relocation flag is planted to show that even the first try starts from cleaned flags, not
  // only the ones after it.
  abfd->flags = OXL_FILE_DECOMPRESS | OXL_FILE_HAS_RELOC;
  // Each of the three tries makes a section. The winner still gets this id and the counter ends
  // just one higher, so ids used by dropped tries are handed out again.
  int id0 = _oxl_section_id;
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));

  EXPECT_EQ(a.seen_flags, OXL_FILE_DECOMPRESS) << "flags outside the kept set are cleared";
  for (Fake *f : {&b, &c}) {
    EXPECT_EQ(f->seen_sections, 0u) << f->target.target_name;
    EXPECT_FALSE(f->seen_format_data) << f->target.target_name;
    EXPECT_TRUE(f->seen_unknown_arch) << f->target.target_name;
    // The kept flag set by an earlier try survives; the other does not.
    EXPECT_EQ(f->seen_flags, OXL_FILE_DECOMPRESS | OXL_FILE_IN_MEMORY) << f->target.target_name;
  }
  // The winner's own state is what the handle keeps.
  EXPECT_EQ(abfd->target, &c.target);
  ASSERT_EQ(abfd->section_count, 1u);
  EXPECT_STREQ(abfd->sections->name, "fake-c");
  EXPECT_EQ(abfd->sections->id, id0);
  EXPECT_EQ(_oxl_section_id, id0 + 1);
  // The lookup by name has to forget dropped sections too, not only the section list.
  EXPECT_EQ(oxl_get_section_by_name(abfd, "fake-a"), nullptr);
  oxl_close(abfd);
}

// Two refusing tries dirty the handle after fake-b matched, so its sections, format data and
// architecture can only be right if they were saved and put back.
TEST_F(FormatTest, SavedStateOfTheLastMatchSurvivesLaterFailingTries)
{
  Fake &a = add("fake-a", 2, "AB");
  Fake &b = add("fake-b", 1, "AB");
  add("fake-c", 1, "XY");
  add("fake-d", 1, "XY");
  install(nullptr);
  oxl *abfd = open("ABCD");
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  EXPECT_EQ(abfd->target, &b.target);
  EXPECT_EQ(b.calls, 1) << "the last match is kept, not run again";
  EXPECT_EQ(a.calls, 1);
  ASSERT_EQ(abfd->section_count, 1u);
  EXPECT_STREQ(abfd->sections->name, "fake-b");
  EXPECT_EQ(oxl_get_section_by_name(abfd, "fake-c"), nullptr);
  EXPECT_EQ(abfd->format_data, &format_data_marker);
  EXPECT_EQ(abfd->arch_info, &oxl_plugin_arch);
  oxl_close(abfd);
}

// Fake-a has already matched with the better priority 5 when the default, with 9, is reached. The
// default still wins and ends the search before fake-c.
TEST_F(FormatTest, DefaultTargetMatchIsAcceptedAtOnce)
{
  Fake &a = add("fake-a", 5, "AB");
  Fake &b = add("fake-b", 9, "AB");
  Fake &c = add("fake-c", 1, "AB");
  install(&b);
  oxl *abfd = open("ABCD");
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  EXPECT_EQ(abfd->target, &b.target) << "despite its worse priority";
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(c.calls, 0);
  EXPECT_STREQ(abfd->sections->name, "fake-b");
  oxl_close(abfd);
}

// A lower number is better. Only the state of the latest match is kept, so when an earlier match
// wins, its recogniser has to run a second time to rebuild sections and format data.
TEST_F(FormatTest, LowestPriorityWinsAndIsRunAgainWhenNotLast)
{
  Fake &a = add("fake-a", 1, "AB");
  Fake &b = add("fake-b", 2, "AB");
  install(nullptr);
  oxl *abfd = open("ABCD");
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  EXPECT_EQ(abfd->target, &a.target);
  EXPECT_EQ(a.calls, 2) << "b matched last, so a builds its state again";
  EXPECT_EQ(b.calls, 1);
  ASSERT_EQ(abfd->section_count, 1u);
  EXPECT_STREQ(abfd->sections->name, "fake-a");
  oxl_close(abfd);
}

// Fake-c is the default but refuses, so it neither wins nor breaks the tie between the other two.
TEST_F(FormatTest, EqualBestPrioritiesAreAmbiguousWithTheCandidateList)
{
  add("fake-a", 1, "AB");
  add("fake-b", 1, "AB");
  Fake &c = add("fake-c", 1, "XY");
  install(&c);
  oxl *abfd = open("ABCD", nullptr);
  const oxl_target *before = abfd->target;

  // A junk start value shows that the call writes the pointer itself and does not rely on the
  // caller to clear it.
  char **list = reinterpret_cast<char **>(1);
  EXPECT_FALSE(oxl_check_format_matches(abfd, OXL_FORMAT_OBJECT, &list));
  EXPECT_EQ(oxl_get_error(), oxl_error_file_ambiguously_recognized);
  EXPECT_STREQ(oxl_errmsg(oxl_get_error()), "file format is ambiguous");
  EXPECT_EQ(names(list), (std::vector<std::string>{"fake-a", "fake-b"}));
  // The caller owns the returned list and releases it with one free.
  free(list);
  // An ambiguous result puts the handle back to where it was, which is why the same handle can be
  // checked again below.
  EXPECT_EQ(abfd->format, OXL_FORMAT_UNKNOWN);
  EXPECT_EQ(abfd->target, before);

  EXPECT_FALSE(oxl_check_format(abfd, OXL_FORMAT_OBJECT)) << "ambiguous without a list too";
  EXPECT_EQ(oxl_get_error(), oxl_error_file_ambiguously_recognized);
  oxl_close(abfd);
}

// Three targets match and two share the best priority. Asking for a list then yields the first of
// the best instead of an error, unlike the test above, where every match was among the best.
// Without a list the same file stays ambiguous.
TEST_F(FormatTest, WithAWorseThirdMatchTheListPicksTheFirstBest)
{
  add("fake-worse", 3, "AB");
  Fake &a = add("fake-a", 1, "AB");
  add("fake-b", 1, "AB");
  install(nullptr);

  oxl *abfd = open("ABCD");
  char **list = nullptr;
  ASSERT_TRUE(oxl_check_format_matches(abfd, OXL_FORMAT_OBJECT, &list));
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(abfd->target, &a.target);
  EXPECT_STREQ(abfd->sections->name, "fake-a");
  oxl_close(abfd);

  // A fresh handle is needed, because the first one now has a known format and would be answered
  // without a search.
  abfd = open("ABCD");
  EXPECT_FALSE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  EXPECT_EQ(oxl_get_error(), oxl_error_file_ambiguously_recognized);
  oxl_close(abfd);
}

TEST_F(FormatTest, NothingMatchingIsNotRecognized)
{
  add("fake-a", 1, "XY");
  install(nullptr);
  oxl *abfd = open("ABCD");
  EXPECT_FALSE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  EXPECT_EQ(oxl_get_error(), oxl_error_file_not_recognized);
  EXPECT_EQ(abfd->format, OXL_FORMAT_UNKNOWN);
  EXPECT_EQ(abfd->section_count, 0u) << "a refusing try leaves nothing behind";
  EXPECT_EQ(abfd->format_data, nullptr);
  oxl_close(abfd);
}

// The truncated error reaches the caller unchanged. Fake-b would have matched, so its zero count
// proves that the search stopped at fake-a.
TEST_F(FormatTest, AnErrorOtherThanWrongFormatEndsTheSearch)
{
  Fake &a = add("fake-a", 1, "XY");
  a.refuse_error = oxl_error_file_truncated;
  Fake &b = add("fake-b", 1, "AB");
  install(nullptr);
  oxl *abfd = open("ABCD");
  EXPECT_FALSE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  EXPECT_EQ(oxl_get_error(), oxl_error_file_truncated);
  EXPECT_EQ(b.calls, 0);
  oxl_close(abfd);
}

// The three rounds change the fakes in place under one installed list: one partial and one full
// match, two partial matches, then a single partial one.
TEST_F(FormatTest, PartialArchiveMatchCountsOnlyWhenNothingElseMatched)
{
  Fake &a = add("fake-a", 1, "!<");
  a.armap = false;
  Fake &b = add("fake-b", 2, "!<");
  install(nullptr);
  oxl *abfd = open("!<arch>\n");
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_ARCHIVE));
  EXPECT_EQ(abfd->target, &b.target) << "a full match beats a better partial one";
  oxl_close(abfd);

  // Priorities 1 and 2 differ here, yet they do not settle a contest between partial matches.
  b.armap = false;
  abfd = open("!<arch>\n");
  EXPECT_FALSE(oxl_check_format(abfd, OXL_FORMAT_ARCHIVE)) << "two partial matches";
  EXPECT_EQ(oxl_get_error(), oxl_error_file_ambiguously_recognized);
  oxl_close(abfd);

  b.magic = "XY";
  abfd = open("!<arch>\n");
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_ARCHIVE));
  EXPECT_EQ(abfd->target, &a.target) << "the only, partial, match";
  oxl_close(abfd);
}

// Two partial matches would be ambiguous as in the test above; being the default is what decides
// for fake-b.
TEST_F(FormatTest, PartialMatchOfTheDefaultTargetIsTaken)
{
  Fake &a = add("fake-a", 1, "!<");
  a.armap = false;
  Fake &b = add("fake-b", 1, "!<");
  b.armap = false;
  install(&b);
  oxl *abfd = open("!<arch>\n");
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_ARCHIVE));
  EXPECT_EQ(abfd->target, &b.target);
  oxl_close(abfd);
}

// Targets that read archives the generic way are passed over when the file
// holds no archive magic; the others are still tried, in order, and the
// outcome is what every try refusing would give.
TEST_F(FormatTest, FileWithoutArchiveMagicSkipsOnlyTheGenericArchiveReaders)
{
  Fake &g1 = add("generic-1", 1, "");
  Fake &f = add("fake-f", 1, "AB");
  Fake &g2 = add("generic-2", 1, "");
  // These two no longer go through fake_p for archives, so their own call counts say nothing here;
  // only the count of fake-f is checked.
  g1.target.check_format[OXL_FORMAT_ARCHIVE] = oxl_generic_archive_p;
  g2.target.check_format[OXL_FORMAT_ARCHIVE] = oxl_generic_archive_p;
  // Fake-f stands between the generic readers, so passing over the first must not end the walk
  // through the list.
  install(nullptr);
  struct Case {
    const char *bytes;
    bool found;
    oxl_error_type error;
  };
  // The first two cases are 8 bytes long, the length of the archive magic, and so are long enough
  // to show that it is absent.
  const Case cases[] = {
      {"ABCDEFGH", true, oxl_error_no_error},              // the fake one matches
      {"XYZWXYZW", false, oxl_error_file_not_recognized},  // nothing does
      {"!<", false, oxl_error_file_not_recognized},        // too short to tell: all tried
      {"!<arch>", false, oxl_error_file_not_recognized},   // one byte short of the magic
  };
  for (const Case &c : cases) {
    // Cleared so that an error left by the previous round cannot satisfy the check in this one.
    oxl_set_error(oxl_error_no_error);
    int f_calls = f.calls;
    oxl *abfd = open(c.bytes);
    EXPECT_EQ(oxl_check_format(abfd, OXL_FORMAT_ARCHIVE), c.found) << c.bytes;
    if (c.found)
      EXPECT_EQ(abfd->target, &f.target) << c.bytes;
    else
      EXPECT_EQ(oxl_get_error(), c.error) << c.bytes;
    // Compared with the count before the round, so each case must run fake-f exactly once, whether
    // or not the generic readers are skipped.
    EXPECT_EQ(f.calls, f_calls + 1) << c.bytes;
    EXPECT_EQ(abfd->format, c.found ? OXL_FORMAT_ARCHIVE : OXL_FORMAT_UNKNOWN) << c.bytes;
    EXPECT_EQ(abfd->section_count, c.found ? 1u : 0u) << c.bytes;
    oxl_close(abfd);
  }
}

// With an empty magic and priority 0 this target would accept any bytes and beat every other, so
// its zero count shows that it was left out.
TEST_F(FormatTest, RawBinaryIsNeverSearched)
{
  Fake &bin = add("binary", 0, "");
  Fake &a = add("fake-a", 1, "XY");
  install(&a);
  oxl *abfd = open("ABCD");
  EXPECT_FALSE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  EXPECT_EQ(bin.calls, 0);
  oxl_close(abfd);

  // Named, it reads objects; an archive is never searched for under it.
  abfd = open("ABCD", "binary");
  EXPECT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  oxl_close(abfd);
  // Now the named target refuses. For other names a refusal leads on to a search, but here fake-a
  // must not be called.
  bin.magic = "XY";
  abfd = open("ABCD", "binary");
  int a_calls = a.calls;
  EXPECT_FALSE(oxl_check_format(abfd, OXL_FORMAT_ARCHIVE));
  EXPECT_EQ(oxl_get_error(), oxl_error_file_not_recognized);
  EXPECT_EQ(a.calls, a_calls);
  oxl_close(abfd);
}

// Fake-b matches last, so fake-a, the better one, has to run again, and this time it refuses. The
// check must then fail and leave the handle clean instead of half built.
TEST_F(FormatTest, FailedRunAgainOfTheChosenTargetIsAFailure)
{
  Fake &a = add("fake-a", 1, "AB");
  a.accept_calls = 1;  // matches in the search, refuses the second run
  add("fake-b", 2, "AB");
  install(nullptr);
  oxl *abfd = open("ABCD");
  // Starts as true so that the false seen below must come from the call inside the lambda.
  bool ok = true;
  std::string err = capture_stderr([&] { ok = oxl_check_format(abfd, OXL_FORMAT_OBJECT); });
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("assertion fail"), std::string::npos) << err;
  EXPECT_EQ(abfd->format, OXL_FORMAT_UNKNOWN);
  EXPECT_EQ(abfd->section_count, 0u);
  EXPECT_EQ(abfd->format_data, nullptr);
  oxl_close(abfd);
}

// The format is set by hand. The answer is then a plain comparison with it, and the planted error
// shows that neither answer touches the error state.
TEST_F(FormatTest, KnownFormatShortCutsWithoutRunningRecognisers)
{
  Fake &a = add("fake-a", 1, "AB");
  install(nullptr);
  oxl *abfd = open("ABCD");
  abfd->format = OXL_FORMAT_ARCHIVE;
  oxl_set_error(oxl_error_bad_value);
  EXPECT_FALSE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  EXPECT_TRUE(oxl_check_format(abfd, OXL_FORMAT_ARCHIVE));
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
  EXPECT_EQ(a.calls, 0);
  oxl_close(abfd);
}

TEST_F(FormatTest, OnlyReadHandlesAndValidFormatsAreRecognised)
{
  Fake &a = add("fake-a", 1, "AB");
  install(&a);
  oxl *abfd = open("ABCD");
  EXPECT_FALSE(oxl_check_format(abfd, static_cast<oxl_format>(4)));
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
  abfd->direction = OXL_DIRECTION_WRITE;
  EXPECT_FALSE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
  // Restored so that the close treats the handle as the reader it was opened as.
  abfd->direction = OXL_DIRECTION_READ;
  oxl_close(abfd);
}

// On a handle whose format is known, setting a format only compares: object agrees and archive
// does not. The target's hook comes into play once the format is unknown.
TEST_F(FormatTest, SetFormatCallsTheTargetAndUndoesAFailure)
{
  Fake &a = add("fake-a", 1, "AB");
  a.target.set_format[OXL_FORMAT_CORE] = _oxl_bool_oxl_false_error;
  install(&a);
  oxl *abfd = oxl_create("out.o", nullptr);
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(abfd->target, &a.target);
  EXPECT_EQ(abfd->format, OXL_FORMAT_OBJECT);
  EXPECT_TRUE(oxl_set_format(abfd, OXL_FORMAT_OBJECT));
  EXPECT_FALSE(oxl_set_format(abfd, OXL_FORMAT_ARCHIVE));
  // Back to unknown by hand, so that the failing core hook is really called and the format it was
  // given has to be undone.
  abfd->format = OXL_FORMAT_UNKNOWN;
  EXPECT_FALSE(oxl_set_format(abfd, OXL_FORMAT_CORE));
  EXPECT_EQ(abfd->format, OXL_FORMAT_UNKNOWN);
  oxl_close(abfd);

  // A handle opened for reading cannot be given a format; it has to be recognised.
  MemFile m{"AB"};
  abfd = open_memfile(m);
  EXPECT_FALSE(oxl_set_format(abfd, OXL_FORMAT_OBJECT));
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
  oxl_close(abfd);
}

// A value outside the enumeration yields a string too, not null.
TEST(FormatString, NamesEveryFormat)
{
  EXPECT_STREQ(oxl_format_string(OXL_FORMAT_UNKNOWN), "unknown");
  EXPECT_STREQ(oxl_format_string(OXL_FORMAT_OBJECT), "object");
  EXPECT_STREQ(oxl_format_string(OXL_FORMAT_ARCHIVE), "archive");
  EXPECT_STREQ(oxl_format_string(OXL_FORMAT_CORE), "core");
  EXPECT_STREQ(oxl_format_string(static_cast<oxl_format>(7)), "invalid");
}

}  // namespace
