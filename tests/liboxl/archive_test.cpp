// Reading archives: recognition, member names and padding, the symbol
// maps, long-name tables, nested and thin archives, the member cache, and
// damaged archives.  Every archive is written byte by byte here.

#include "archive_builder.h"

#include <memory>

using namespace oxl_test;
using namespace std::string_literals;

namespace {

class ArchiveRead : public testing::Test {
protected:
  void SetUp() override
  {
    target_ = fake_ar_target("fake-ar");
    guard_ = std::make_unique<TargetListGuard>(std::vector<const oxl_target *>{&target_}, &target_);
  }
  void TearDown() override
  {
    for (oxl *h : open_)
      oxl_close(h);
    guard_.reset();
  }

  // An archive handle over bytes in memory, recognised (or not).
  oxl *open(std::string bytes, bool expect = true, const char *target = "fake-ar")
  {
    files_.push_back(std::make_unique<MemFile>());
    files_.back()->bytes = std::move(bytes);
    oxl *abfd = open_memfile(*files_.back(), target, "dir/mem.a");
    EXPECT_NE(abfd, nullptr);
    open_.push_back(abfd);
    EXPECT_EQ(oxl_check_format(abfd, OXL_FORMAT_ARCHIVE), expect) << oxl_errmsg(oxl_get_error());
    return abfd;
  }

  // The recogniser alone on the bytes: its result and error.
  oxl_error_type recognise_error(std::string bytes)
  {
    files_.push_back(std::make_unique<MemFile>());
    files_.back()->bytes = std::move(bytes);
    oxl *abfd = open_memfile(*files_.back(), "fake-ar");
    open_.push_back(abfd);
    oxl_set_error(oxl_error_no_error);
    EXPECT_EQ(oxl_generic_archive_p(abfd), nullptr);
    EXPECT_EQ(abfd->format_data, nullptr) << "nothing read stays reachable";
    EXPECT_FALSE(abfd->has_armap);
    return oxl_get_error();
  }

  std::vector<std::string> map_of(oxl *abfd)
  {
    std::vector<std::string> out;
    armap_entry *e = nullptr;
    for (symindex i = oxl_get_next_mapent(abfd, ~0ul, &e); i != ~0ul; i = oxl_get_next_mapent(abfd, i, &e))
      out.push_back(std::string(e->name) + "@" + std::to_string(e->file_offset));
    return out;
  }

  oxl_target target_;
  std::unique_ptr<TargetListGuard> guard_;
  std::vector<std::unique_ptr<MemFile>> files_;
  std::vector<oxl *> open_;
};

TEST_F(ArchiveRead, EmptyArchiveHasNoMapNoNamesAndNoMembers)
{
  oxl *abfd = open("!<arch>\n");
  EXPECT_FALSE(abfd->has_armap);
  EXPECT_FALSE(abfd->is_thin_archive);
  EXPECT_EQ(oxl_ardata(abfd)->extended_names, nullptr);
  EXPECT_EQ(oxl_openr_next_archived_file(abfd, nullptr), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_no_more_archived_files);
  armap_entry *e;
  EXPECT_EQ(oxl_get_next_mapent(abfd, ~0ul, &e), ~0ul);
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
}

TEST_F(ArchiveRead, NotAnArchive)
{
  EXPECT_EQ(recognise_error("!<arch>"), oxl_error_wrong_format) << "short magic";
  EXPECT_EQ(recognise_error("!<arch>X"), oxl_error_wrong_format);
  EXPECT_EQ(recognise_error(std::string("\x7f"
                                        "ELF\1\1\1\0",
                                        8)),
            oxl_error_wrong_format);
}

TEST_F(ArchiveRead, MembersArePaddedToEvenOffsets)
{
  ArBuilder b;
  b.member("abc.o/", "xyz");  // 3 bytes and a pad byte
  size_t second = b.pos();
  b.member("two.o/", "0123456789");
  oxl *abfd = open(b.bytes());
  EXPECT_EQ(second % 2, 0u);

  Walk w = walk_archive(abfd);
  EXPECT_EQ(w.names, (std::vector<std::string>{"abc.o", "two.o"}));
  EXPECT_EQ(w.data, (std::vector<std::string>{"xyz", "0123456789"}));
  EXPECT_EQ(w.end, oxl_error_no_more_archived_files);

  oxl *first = oxl_openr_next_archived_file(abfd, nullptr);
  oxl *two = oxl_openr_next_archived_file(abfd, first);
  EXPECT_EQ(two->proxy_origin, second + 60);
  EXPECT_EQ(two->origin, two->proxy_origin);

  // A read that runs past a member's end is cut there.
  char buf[100];
  ASSERT_EQ(oxl_seek(two, 6, SEEK_SET), 0);
  EXPECT_EQ(oxl_bread(buf, sizeof buf, two), 4u);
}

TEST_F(ArchiveRead, MemberStatusComesFromItsHeader)
{
  ArBuilder b;
  b.raw(ar_header("m.o/", "5", "1700000000", "1000", "100", "100640")).raw("hello\n");
  oxl *abfd = open(b.bytes());
  oxl *m = oxl_openr_next_archived_file(abfd, nullptr);
  ASSERT_NE(m, nullptr);
  struct stat st;
  ASSERT_EQ(oxl_stat_arch_elt(m, &st), 0);
  EXPECT_EQ(st.st_mtime, 1700000000);
  EXPECT_EQ(st.st_uid, 1000u);
  EXPECT_EQ(st.st_gid, 100u);
  EXPECT_EQ(st.st_mode, 0100640u);
  EXPECT_EQ(st.st_size, 5);

  EXPECT_EQ(oxl_generic_stat_arch_elt(abfd, &st), -1) << "not a member";
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);

  ArBuilder bad;
  bad.raw(ar_header("m.o/", "2", "", "1", "1", "644")).raw("hi");
  oxl *abfd2 = open(bad.bytes());
  oxl *m2 = oxl_openr_next_archived_file(abfd2, nullptr);
  ASSERT_NE(m2, nullptr);
  // A blank date runs on into the owner field, as the host's conversion
  // would read it.
  ASSERT_EQ(oxl_stat_arch_elt(m2, &st), 0);
  EXPECT_EQ(st.st_mtime, 1);
  ArBuilder worse;
  worse.raw(ar_header("m.o/", "2", "x")).raw("hi");
  oxl *abfd3 = open(worse.bytes());
  oxl *m3 = oxl_openr_next_archived_file(abfd3, nullptr);
  ASSERT_NE(m3, nullptr);
  EXPECT_EQ(oxl_stat_arch_elt(m3, &st), -1);
}

TEST_F(ArchiveRead, NameForms)
{
  // The SysV long-name table: names end with "/" and a newline.
  std::string table = "a-very-long-member-name.o/\nsecond-long-name.o/\n";
  ArBuilder b;
  b.member("//", table);
  b.member("hello.o/", "1");
  b.member("hello.o", "2");           // blank-ended
  b.member("abcdefghijklmnop", "3");  // 16 characters: the first 15
  b.member("/0", "4");
  b.member("/27", "5");
  b.member("#1/12",
           "named.o\0\0\0\0\0"
           "data"s,
           true);
  b.raw(ar_header(std::string("nul.o\0/", 7), "1")).raw("6\n");
  oxl *abfd = open(b.bytes());
  EXPECT_EQ(oxl_ardata(abfd)->extended_names_size, table.size());

  Walk w = walk_archive(abfd);
  EXPECT_EQ(w.names, (std::vector<std::string>{"hello.o", "hello.o", "abcdefghijklmno", "a-very-long-member-name.o",
                                               "second-long-name.o", "named.o", "nul.o"}));
  EXPECT_EQ(w.data, (std::vector<std::string>{"1", "2", "3", "4", "5", "data", "6"}));
  EXPECT_EQ(w.end, oxl_error_no_more_archived_files);

  // The BSD 4.4 name is not part of the member's data.
  oxl *m = nullptr;
  for (int i = 0; i < 6; i++)
    m = oxl_openr_next_archived_file(abfd, m);
  EXPECT_EQ(m->member_header->parsed_size, 4u);
  EXPECT_EQ(m->member_header->extra_size, 12u);
}

TEST_F(ArchiveRead, BsdLongNameTableAndDosSeparators)
{
  ArBuilder b;
  b.member("ARFILENAMES/", "dir\\sub\\long-name-number-one.o\nx.o\n");
  b.member(" 0", "1");
  b.member(" 31", "2");
  oxl *abfd = open(b.bytes());
  Walk w = walk_archive(abfd);
  EXPECT_EQ(w.names, (std::vector<std::string>{"dir/sub/long-name-number-one.o", "x.o"}));
}

TEST_F(ArchiveRead, SysvMap)
{
  // The map's positions are those of the members' headers.
  std::string map = sysv_map_data({{0, "alpha"}, {0, "beta"}, {0, "gamma"}});
  size_t first = ArBuilder().member("/", map).pos();  // an odd map is padded
  EXPECT_EQ(first, 8 + 60 + map.size() + 1);
  size_t second = first + 60 + 2;
  map = sysv_map_data({{uint32_t(first), "alpha"}, {uint32_t(second), "beta"}, {uint32_t(second), "gamma"}});
  ArBuilder b;
  b.member("/", map).member("one.o/", "1").member("two.o/", "22");
  ASSERT_EQ(b.bytes().size(), second + 62);
  oxl *abfd = open(b.bytes());
  EXPECT_TRUE(abfd->has_armap);
  EXPECT_EQ(oxl_ardata(abfd)->first_file_filepos, static_cast<file_ptr>(first));
  EXPECT_EQ(map_of(abfd), (std::vector<std::string>{"alpha@" + std::to_string(first), "beta@" + std::to_string(second),
                                                    "gamma@" + std::to_string(second)}));

  // The same member twice through the map is the same handle.
  oxl *by_beta = _oxl_generic_get_elt_at_index(abfd, 1);
  oxl *by_gamma = _oxl_generic_get_elt_at_index(abfd, 2);
  ASSERT_NE(by_beta, nullptr);
  EXPECT_EQ(by_beta, by_gamma);
  EXPECT_STREQ(by_beta->filename, "two.o");
  EXPECT_EQ(_oxl_generic_get_elt_at_index(abfd, 3), nullptr);

  // Walking starts after the map.
  EXPECT_EQ(walk_archive(abfd).names, (std::vector<std::string>{"one.o", "two.o"}));
  EXPECT_EQ(oxl_openr_next_archived_file(abfd, by_beta), nullptr);
}

TEST_F(ArchiveRead, SysvMapWithMoreEntriesThanNamesAndASecondMap)
{
  // Count 3 but one name: the others are empty and point nowhere.
  std::string map = be32(3) + be32(100) + be32(200) + be32(300) + std::string("only\0", 5);
  ArBuilder b;
  b.member("/", map);
  b.member("/", sysv_map_data({{1, "skipped"}}));
  b.member("m.o/", "x");
  oxl *abfd = open(b.bytes());
  EXPECT_EQ(map_of(abfd), (std::vector<std::string>{"only@100", "@0", "@0"}));
  EXPECT_EQ(walk_archive(abfd).names, (std::vector<std::string>{"m.o"}));
}

TEST_F(ArchiveRead, Map64)
{
  std::string map = sym64_map_data({{0x123456789ull, "far"}, {8, "near"}});
  ArBuilder b;
  b.member("/SYM64/", map).member("m.o/", "x");
  oxl *abfd = open(b.bytes());
  EXPECT_TRUE(abfd->has_armap);
  EXPECT_EQ(map_of(abfd), (std::vector<std::string>{"far@4886718345", "near@8"}));
  EXPECT_EQ(walk_archive(abfd).names, (std::vector<std::string>{"m.o"}));

  // Surplus entries keep their positions and share the empty last name.
  std::string surplus = be64(2) + be64(5) + be64(6) + std::string("a\0", 2);
  ArBuilder c;
  c.member("/SYM64/", surplus);
  EXPECT_EQ(map_of(open(c.bytes())), (std::vector<std::string>{"a@5", "@6"}));
}

TEST_F(ArchiveRead, BsdMaps)
{
  // In the target's header byte order (little-endian here).
  auto bsd = [](const std::vector<std::pair<uint32_t, uint32_t>> &pairs, const std::string &strings) {
    std::string s = le32(static_cast<uint32_t>(8 * pairs.size()));
    for (auto &[name, pos] : pairs)
      s += le32(name) + le32(pos);
    return s + le32(static_cast<uint32_t>(strings.size())) + strings;
  };
  std::string strings("foo\0bar\0", 8);
  ArBuilder b;
  b.member("__.SYMDEF", bsd({{0, 100}, {4, 200}}, strings)).member("m.o/", "x");
  oxl *abfd = open(b.bytes());
  EXPECT_EQ(map_of(abfd), (std::vector<std::string>{"foo@100", "bar@200"}));
  EXPECT_EQ(walk_archive(abfd).names, (std::vector<std::string>{"m.o"}));

  ArBuilder s;
  std::string data = bsd({{4, 8}}, strings);
  s.member("#1/20", "__.SYMDEF SORTED\0\0\0\0"s + data).member("m.o/", "y");
  oxl *sorted = open(s.bytes());
  EXPECT_EQ(map_of(sorted), (std::vector<std::string>{"bar@8"}));
  EXPECT_EQ(walk_archive(sorted).names, (std::vector<std::string>{"m.o"}));

  ArBuilder slash;
  slash.member("__.SYMDEF/", bsd({}, ""));
  EXPECT_TRUE(open(slash.bytes())->has_armap);
}

TEST_F(ArchiveRead, NestedArchiveMembersReadThroughBothLevels)
{
  ArBuilder inner;
  inner.member("deep.o/", "deep data").member("deeper.o/", "zz");
  ArBuilder outer;
  outer.member("first.o/", "abc").member("inner.a/", inner.bytes()).member("last.o/", "end");
  oxl *abfd = open(outer.bytes());

  oxl *first = oxl_openr_next_archived_file(abfd, nullptr);
  oxl *nested = oxl_openr_next_archived_file(abfd, first);
  ASSERT_NE(nested, nullptr);
  ASSERT_TRUE(oxl_check_format(nested, OXL_FORMAT_ARCHIVE));
  Walk w = walk_archive(nested);
  EXPECT_EQ(w.names, (std::vector<std::string>{"deep.o", "deeper.o"}));
  EXPECT_EQ(w.data, (std::vector<std::string>{"deep data", "zz"}));
  EXPECT_EQ(w.end, oxl_error_no_more_archived_files) << "the end of the nested archive, not of the outer one";
  EXPECT_EQ(walk_archive(abfd).names, (std::vector<std::string>{"first.o", "inner.a", "last.o"}));
}

TEST_F(ArchiveRead, MemberCacheKeepsOneHandlePerMember)
{
  ArBuilder b;
  b.member("a.o/", "1").member("b.o/", "2");
  oxl *abfd = open(b.bytes());
  oxl *a1 = oxl_openr_next_archived_file(abfd, nullptr);
  oxl *a2 = oxl_openr_next_archived_file(abfd, nullptr);
  EXPECT_EQ(a1, a2);
  oxl *b1 = oxl_openr_next_archived_file(abfd, a1);
  EXPECT_EQ(_oxl_look_for_oxl_in_cache(abfd, 70), b1);

  // A closed member leaves the cache; asking again gives a new handle.
  ASSERT_TRUE(oxl_close(b1));
  EXPECT_EQ(_oxl_look_for_oxl_in_cache(abfd, 70), nullptr);
  oxl *b2 = oxl_openr_next_archived_file(abfd, a1);
  ASSERT_NE(b2, nullptr);
  EXPECT_STREQ(b2->filename, "b.o");
  // The archive closes the members still open (a1, b2) with it.
}

TEST_F(ArchiveRead, MemberCacheHoldsManyMembersClosedInAnyOrder)
{
  // Enough members open at once for the table to grow several times, then
  // taken out in an order that leaves gaps inside runs of neighbours.
  constexpr int count = 300;
  ArBuilder b;
  for (int i = 0; i < count; i++)
    b.member("m" + std::to_string(i) + ".o/", std::string(1 + i % 5, 'x'));
  oxl *abfd = open(b.bytes());
  std::vector<oxl *> members;
  std::vector<file_ptr> where;
  for (oxl *prev = nullptr;;) {
    oxl *m = oxl_openr_next_archived_file(abfd, prev);
    if (m == nullptr)
      break;
    members.push_back(m);
    where.push_back(static_cast<file_ptr>(m->proxy_origin) - 60);
    prev = m;
  }
  ASSERT_EQ(members.size(), static_cast<size_t>(count));
  std::vector<bool> open(count, true);
  for (int step = 0; step < count / 2; step++) {
    const int i = (step * 7919) % count;
    if (!open[i])
      continue;
    ASSERT_TRUE(oxl_close(members[i]));
    open[i] = false;
  }
  for (int i = 0; i < count; i++)
    EXPECT_EQ(_oxl_look_for_oxl_in_cache(abfd, where[i]), open[i] ? members[i] : nullptr) << i;
  // A closed member opens again as a new handle, found in its place.
  for (int i = 0; i < count; i++)
    if (!open[i]) {
      oxl *m = _oxl_get_elt_at_filepos(abfd, where[i]);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->filename, "m" + std::to_string(i) + ".o");
      EXPECT_EQ(_oxl_look_for_oxl_in_cache(abfd, where[i]), m);
    }
  // Closing the archive closes every member still open.
}

TEST_F(ArchiveRead, WalkRefusesHandlesThatAreNoReadableArchive)
{
  MemFile m;
  m.bytes = "not an archive";
  oxl *abfd = open_memfile(m, "fake-ar");
  EXPECT_EQ(oxl_openr_next_archived_file(abfd, nullptr), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
  oxl_close(abfd);
}

TEST_F(ArchiveRead, DefaultedTargetChecksTheFirstMemberIsItsOwn)
{
  oxl_target other = fake_ar_target("fake-other", 2);
  other.check_format[OXL_FORMAT_ARCHIVE] = _oxl_dummy_target;
  other.check_format[OXL_FORMAT_OBJECT] = [](oxl *abfd) -> const oxl_target * {
    char buf[5];
    if (oxl_bread(buf, 5, abfd) == 5 && memcmp(buf, "OTHER", 5) == 0)
      return abfd->target;
    oxl_set_error(oxl_error_wrong_format);
    return nullptr;
  };
  TargetListGuard list({&target_, &other}, &target_);

  std::string map = sysv_map_data({{8 + 60 + 12, "sym"}});
  ArBuilder theirs;
  theirs.member("/", map).member("o.o/", "OTHER");
  MemFile f;
  f.bytes = theirs.bytes();
  oxl *abfd = open_memfile(f, nullptr);
  ASSERT_TRUE(abfd->target_defaulted);
  // As the search runs it: the format is set while the recogniser runs.
  abfd->format = OXL_FORMAT_ARCHIVE;
  oxl_set_error(oxl_error_wrong_format);
  EXPECT_EQ(oxl_generic_archive_p(abfd), &target_);
  EXPECT_EQ(oxl_get_error(), oxl_error_wrong_object_format);
  EXPECT_EQ(oxl_ardata(abfd)->cache, nullptr) << "the first member was closed again";
  oxl_close(abfd);

  ArBuilder ours;
  ours.member("/", map).member("o.o/", fake_object({"G sym"}));
  f.bytes = ours.bytes();
  abfd = open_memfile(f, nullptr);
  abfd->format = OXL_FORMAT_ARCHIVE;
  oxl_set_error(oxl_error_wrong_format);
  EXPECT_EQ(oxl_generic_archive_p(abfd), &target_);
  EXPECT_EQ(oxl_get_error(), oxl_error_wrong_format) << "the error is left as it was";
  oxl_close(abfd);
}

// ---- Thin archives -------------------------------------------------------------------

class ThinArchive : public ArchiveRead {
protected:
  oxl *open_file(const std::string &path)
  {
    oxl *abfd = oxl_openr(path.c_str(), "fake-ar");
    EXPECT_NE(abfd, nullptr);
    EXPECT_TRUE(oxl_check_format(abfd, OXL_FORMAT_ARCHIVE)) << oxl_errmsg(oxl_get_error());
    open_.push_back(abfd);
    return abfd;
  }
  ScratchDir dir_;
};

TEST_F(ThinArchive, MembersAreFoundBesideTheArchive)
{
  std::filesystem::create_directories(dir_.file("lib/sub"));
  dir_.write("lib/a.o", "AAAA");
  dir_.write("lib/sub/long-member-name.o", "BB");
  ArBuilder b(true);
  b.member("//", "sub/long-member-name.o/\n");
  b.header_only("a.o/", 4).header_only("/0", 2);
  std::string path = dir_.write("lib/thin.a", b.bytes());
  oxl *abfd = open_file(path);
  EXPECT_TRUE(abfd->is_thin_archive);

  Walk w = walk_archive(abfd);
  EXPECT_EQ(w.names, (std::vector<std::string>{dir_.file("lib/a.o"), dir_.file("lib/sub/long-member-name.o")}));
  EXPECT_EQ(w.data, (std::vector<std::string>{"AAAA", "BB"}));
  EXPECT_EQ(w.end, oxl_error_no_more_archived_files);
  oxl *a = oxl_openr_next_archived_file(abfd, nullptr);
  EXPECT_EQ(a->origin, 0u);
  EXPECT_EQ(a->parent_archive, abfd);
}

TEST_F(ThinArchive, NestedMembersShareTheirArchive)
{
  ArBuilder inner;
  inner.member("x.o/", "xxx");
  size_t y_at = inner.pos();
  inner.member("y.o/", "yy");
  dir_.write("inner.a", inner.bytes());

  ArBuilder b(true);
  b.member("//", "inner.a/\n");
  b.header_only("/0:8", 3).header_only("/0:" + std::to_string(y_at), 2);
  std::string path = dir_.write("thin.a", b.bytes());
  oxl *abfd = open_file(path);

  Walk w = walk_archive(abfd);
  EXPECT_EQ(w.names, (std::vector<std::string>{"x.o", "y.o"}));
  EXPECT_EQ(w.data, (std::vector<std::string>{"xxx", "yy"}));
  ASSERT_NE(abfd->nested_archives, nullptr);
  EXPECT_EQ(abfd->nested_archives->next_member, nullptr) << "opened once";
  oxl *x = oxl_openr_next_archived_file(abfd, nullptr);
  EXPECT_EQ(x->parent_archive, abfd->nested_archives);
  EXPECT_EQ(x->proxy_origin, 8u + 60 + 10 + 60) << "the next header of the thin archive";
}

TEST_F(ThinArchive, DamagedThinArchives)
{
  // A thin archive that names itself as a nested archive, and one whose
  // member is missing.
  ArBuilder self(true);
  self.member("//", "self.a/\n").header_only("/0:8", 1);
  oxl *abfd = open_file(dir_.write("self.a", self.bytes()));
  EXPECT_EQ(walk_archive(abfd).end, oxl_error_malformed_archive);

  ArBuilder missing(true);
  missing.header_only("gone.o/", 1);
  oxl *m = open_file(dir_.write("missing.a", missing.bytes()));
  EXPECT_EQ(walk_archive(m).end, oxl_error_malformed_archive);

  // Two thin archives whose members lie in each other go round no
  // further than a limit.
  ArBuilder a(true);
  a.member("//", "b.a/\n").header_only("/0:74", 1);
  ArBuilder bb(true);
  bb.member("//", "a.a/\n").header_only("/0:74", 1);
  ASSERT_EQ(bb.pos(), 74u + 60);
  dir_.write("b.a", bb.bytes());
  oxl *loop = open_file(dir_.write("a.a", a.bytes()));
  EXPECT_EQ(walk_archive(loop).end, oxl_error_malformed_archive);
}

// ---- Damaged archives --------------------------------------------------------------

struct Damage {
  const char *what;
  std::string bytes;
  oxl_error_type walk_error;  // the error that ends the walk
};

TEST_F(ArchiveRead, DamagedMembersEndTheWalkWithTheirError)
{
  auto arch = [](std::string rest) { return "!<arch>\n" + rest; };
  const Damage cases[] = {
      {"size past the archive's end", arch(ar_header("a.o/", "100") + "short"), oxl_error_malformed_archive},
      {"header cut short", arch(ar_header("a.o/", "1") + "x\n" + ar_header("b.o/", "1").substr(0, 30)),
       oxl_error_malformed_archive},
      {"clean end after an odd member's pad", arch(ar_header("a.o/", "1") + "x\n"), oxl_error_no_more_archived_files},
      {"bad header magic", arch(ar_header("a.o/", "1", "0", "0", "0", "644", "xx") + "x\n"),
       oxl_error_malformed_archive},
      {"size not a number", arch(ar_header("a.o/", "ten") + "x\n"), oxl_error_malformed_archive},
      {"BSD name longer than the member", arch(ar_header("#1/24", "4") + "abcd"), oxl_error_malformed_archive},
      {"BSD name past the archive's end", arch(ar_header("#1/24", "30") + "abcd"), oxl_error_malformed_archive},
      {"odd member without its pad", arch(ar_header("a.o/", "1") + "x" + ar_header("b.o/", "1") + "y\n"),
       oxl_error_malformed_archive},
      {"long name without a table", arch(ar_header("/0", "1") + "x\n"), oxl_error_no_error},
  };
  for (const Damage &d : cases) {
    oxl *abfd = open(d.bytes);
    Walk w = walk_archive(abfd);
    if (d.walk_error == oxl_error_no_error)
      EXPECT_EQ(w.names.size(), 1u) << d.what;
    else
      EXPECT_EQ(w.end, d.walk_error) << d.what << ": " << oxl_errmsg(w.end);
  }

  ArBuilder table;
  table.member("//", "name.o/\n");
  const std::string bad_refs[] = {"/x", "/8", "/99999999999999999999", "/"};
  for (const std::string &ref : bad_refs) {
    oxl *abfd = open(table.bytes() + ar_header(ref, "1") + "x\n");
    EXPECT_EQ(walk_archive(abfd).end, oxl_error_malformed_archive) << ref;
  }
}

TEST_F(ArchiveRead, DamagedMapsAndTablesAreRefused)
{
  auto arch = [](std::string rest) { return "!<arch>\n" + rest; };
  auto member = [](std::string name, std::string data) { return ar_header(name, std::to_string(data.size())) + data; };
  const std::pair<const char *, std::string> cases[] = {
      {"SysV count underflows the strings", arch(member("/", be32(5) + be32(1)))},
      {"SysV count huge", arch(member("/", be32(0xffffffff) + "abcd"))},
      {"SysV map too short for a count", arch(member("/", "ab"))},
      {"SysV map past the end", arch(ar_header("/", "4000") + be32(0))},
      {"64-bit count underflows", arch(member("/SYM64/", be64(3) + be64(1)))},
      {"64-bit count overflows", arch(member("/SYM64/", be64(0x2000000000000001ull) + be64(0)))},
      {"BSD map below 4 bytes", arch(member("__.SYMDEF", "ab"))},
      {"BSD entries past the map", arch(member("__.SYMDEF", le32(800) + le32(0) + le32(0)))},
      {"BSD name offset out of range",
       arch(member("__.SYMDEF", le32(8) + le32(50) + le32(8) + le32(4) + "abc"s + '\0'))},
      {"BSD name offset past a missing area", arch(member("__.SYMDEF", le32(8) + le32(0) + le32(8)))},
      {"long-name table past the end", arch(ar_header("//", "500") + "a/\n")},
      {"map header damaged", arch(ar_header("/", "4", "0", "0", "0", "0", "!!") + be32(0))},
  };
  for (auto &[what, bytes] : cases) {
    oxl_error_type e = recognise_error(bytes);
    EXPECT_EQ(e, oxl_error_wrong_format) << what << ": " << oxl_errmsg(e);
  }

  // Read directly, the map reader names the damage.
  MemFile f;
  f.bytes = arch(member("/", be32(5) + be32(1)));
  oxl *abfd = open_memfile(f, "fake-ar");
  auto *ad = static_cast<archive_data *>(oxl_zalloc(abfd, sizeof(archive_data)));
  ad->first_file_filepos = 8;
  abfd->format_data = ad;
  EXPECT_FALSE(oxl_slurp_armap(abfd));
  EXPECT_EQ(oxl_get_error(), oxl_error_malformed_archive);
  f.bytes = arch(member("__.SYMDEF", le32(8) + le32(50) + le32(8) + le32(4) + "abc"s + '\0'));
  EXPECT_FALSE(oxl_slurp_armap(abfd));
  EXPECT_EQ(oxl_get_error(), oxl_error_malformed_archive);
  abfd->format_data = nullptr;
  oxl_close(abfd);
}

TEST_F(ArchiveRead, MapPositionsOutsideTheArchiveFailToOpen)
{
  ArBuilder b;
  b.member("/", sysv_map_data({{1000000, "far"}, {9, "odd"}})).member("m.o/", "x");
  oxl *abfd = open(b.bytes());
  EXPECT_EQ(_oxl_generic_get_elt_at_index(abfd, 0), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_no_more_archived_files);
  EXPECT_EQ(_oxl_generic_get_elt_at_index(abfd, 1), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_malformed_archive);
}

TEST_F(ArchiveRead, ArchiveFileOnDisk)
{
  ScratchDir dir;
  ArBuilder b;
  b.member("/", sysv_map_data({{8 + 60 + 10, "s"}})).member("f.o/", fake_object({"G s"}));
  std::string path = dir.write("disk.a", b.bytes());
  oxl *abfd = oxl_openr(path.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  // Found by the search, the first member checked as this target's.
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_ARCHIVE));
  oxl *m = _oxl_generic_get_elt_at_index(abfd, 0);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(oxl_check_format(m, OXL_FORMAT_OBJECT));
  EXPECT_EQ(m->target, &target_);
  EXPECT_TRUE(oxl_close(abfd));
}

}  // namespace
