// Writing archives: member headers and names, long-name tables, the
// SysV, 64-bit and BSD maps, deterministic output, thin archives, write
// failures, and reading back what was written.

#include "archive_builder.h"

#include <ctime>
#include <memory>

using namespace oxl_test;
using namespace std::string_literals;

namespace {

// Every test runs against a target list that holds only target_, which is also the default. Opened
// members and read-back archives are recorded here and closed in TearDown. Output handles are not
// recorded: each test closes its own, because that close is the step that writes the archive and
// whose result is under test.
class ArchiveWrite : public testing::Test {
protected:
  void SetUp() override
  {
    // The guard keeps the address of target_, so target_ is filled in first and has to stay in
    // place until the guard is reset.
    target_ = fake_ar_target("fake-ar");
    guard_ = std::make_unique<TargetListGuard>(std::vector<const oxl_target *>{&target_}, &target_);
  }
  void TearDown() override
  {
    // Handles are closed while the target list is still installed, the members last opened first
    // and then the archives read back. The guard goes only after them.
    for (auto it = members_.rbegin(); it != members_.rend(); ++it)
      oxl_close(*it);
    for (oxl *h : readers_)
      oxl_close(h);
    guard_.reset();
  }

  // A member from a file written now.
  oxl *file_member(const std::string &name, std::string_view bytes)
  {
    // The file is opened but not examined. Its header fields and data are fetched when the output
    // is closed, so the file has to stay on disk until then.
    std::string path = dir_.write(name, bytes);
    oxl *m = oxl_openr(path.c_str(), "fake-ar");
    EXPECT_NE(m, nullptr);
    members_.push_back(m);
    return m;
  }

  // A member whose bytes live in memory.
  oxl *memory_member(const char *name, std::string_view bytes)
  {
    // The handle is written first and then turned round with oxl_make_readable, since a member
    // still open for writing makes the archive write fail. There is no file to stat behind it, so
    // its header gets the current time, the caller's uid and mode 0644.
    oxl *m = oxl_create(name, nullptr);
    EXPECT_NE(m, nullptr);
    EXPECT_TRUE(oxl_make_writable(m));
    EXPECT_EQ(oxl_bwrite(bytes.data(), bytes.size(), m), bytes.size());
    EXPECT_TRUE(oxl_make_readable(m));
    members_.push_back(m);
    return m;
  }

  // Opens an archive for writing. The caller chains the members and closes the handle, and the
  // file is complete only after that close.
  oxl *output(const std::string &name, const oxl_target *target = nullptr, flagword flags = 0)
  {
    // The target is found by its name, so a test that passes its own target must have it in the
    // current list before it calls this.
    oxl *out = oxl_openw(dir_.file(name).c_str(), target ? target->target_name : "fake-ar");
    EXPECT_NE(out, nullptr);
    EXPECT_TRUE(oxl_set_format(out, OXL_FORMAT_ARCHIVE));
    // The flags are added after the format is set and keep whatever the handle already carries.
    out->flags |= flags;
    return out;
  }

  // Links a, b, c as a to b and b to c, with a as the head. The next_member of the last one is
  // left as it was, so a handle taken from an earlier chain would bring its old link along.
  static void chain(oxl *out, const std::vector<oxl *> &members)
  {
    oxl_set_archive_head(out, members.empty() ? nullptr : members[0]);
    // Written as i + 1 < size because size() - 1 would wrap round for an empty vector.
    for (size_t i = 0; i + 1 < members.size(); i++)
      members[i]->next_member = members[i + 1];
  }

  // The returned archive is closed in TearDown, after the test body. A target named here must
  // therefore outlive the body, which is why the BSD tests keep theirs static.
  oxl *read_back(const std::string &name, const char *target = "fake-ar")
  {
    oxl *abfd = oxl_openr(dir_.file(name).c_str(), target);
    EXPECT_NE(abfd, nullptr);
    EXPECT_TRUE(oxl_check_format(abfd, OXL_FORMAT_ARCHIVE)) << oxl_errmsg(oxl_get_error());
    readers_.push_back(abfd);
    return abfd;
  }

  // Map entries as "name=member".
  std::vector<std::string> map_members(oxl *abfd)
  {
    std::vector<std::string> out;
    armap_entry *e = nullptr;
    // The value ~0ul serves twice: passed in, it asks for the first entry, and returned, it says
    // that there are no more.
    for (symindex i = oxl_get_next_mapent(abfd, ~0ul, &e); i != ~0ul; i = oxl_get_next_mapent(abfd, i, &e)) {
      // Each entry is followed to its member through the offset stored in the map. A wrong offset
      // thus shows up as another name or as "?" and not just as odd bytes.
      oxl *m = _oxl_generic_get_elt_at_index(abfd, i);
      out.push_back(std::string(e->name) + "=" + (m ? m->filename : "?"));
    }
    return out;
  }

  std::string bytes_of(const std::string &name) { return ScratchDir::read(dir_.file(name)); }

  oxl_target target_;
  std::unique_ptr<TargetListGuard> guard_;
  ScratchDir dir_;
  // In order of opening. A test that runs several rounds finds the members of all earlier rounds
  // here too.
  std::vector<oxl *> members_;
  std::vector<oxl *> readers_;
};

// Fixes the whole layout. A name of up to 15 characters fits the 16-byte field with its closing
// slash, so "fifteen-chars.o" stays in the header, while the 16 characters of "a-sixteen-char.o"
// send it to the table.
TEST_F(ArchiveWrite, DeterministicArchiveByteForByte)
{
  oxl *out = output("det.a", nullptr, OXL_FILE_DETERMINISTIC_OUTPUT);
  chain(out, {file_member("a.o", "abc"), file_member("fifteen-chars.o", "15"), file_member("a-sixteen-char.o", "16!"),
              file_member("another-long-name.o", "x"), memory_member("mem.o", "z")});
  ASSERT_TRUE(oxl_close(out)) << oxl_errmsg(oxl_get_error());

  // The first entry takes 16 + 2 = 18 bytes, which puts the second at offset 18, hence "/18"
  // below. The second takes 19 + 2 = 21, so the table is 39 bytes long.
  std::string table = "a-sixteen-char.o/\nanother-long-name.o/\n";
  ArBuilder expect;
  // The table is brought to an even length by a newline that its size field counts: 39 becomes 40.
  expect.raw(ar_header("//", "40", "", "", "", "")).raw(table + "\n");
  auto member = [&](std::string name, std::string data) {
    expect.raw(ar_header(name, std::to_string(data.size()), "0", "0", "0", "644")).raw(data);
    // For a member the pad is not counted. "abc" has size 3 in its header and a newline after it,
    // while "15" needs none.
    if (data.size() % 2)
      expect.raw("\n");
  };
  member("a.o/", "abc");
  member("fifteen-chars.o/", "15");
  member("/0", "16!");
  member("/18", "x");
  member("mem.o/", "z");
  EXPECT_EQ(bytes_of("det.a"), expect.bytes());

  oxl *back = read_back("det.a");
  Walk w = walk_archive(back);
  EXPECT_EQ(w.names,
            (std::vector<std::string>{"a.o", "fifteen-chars.o", "a-sixteen-char.o", "another-long-name.o", "mem.o"}));
  EXPECT_EQ(w.data, (std::vector<std::string>{"abc", "15", "16!", "x", "z"}));
}

// Compares the two sources of header fields: stat for a member with a file, made-up values for one
// that lives in memory.
TEST_F(ArchiveWrite, HeadersFromTheFileSystem)
{
  std::string path = dir_.write("m.o", "12345");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  oxl *out = output("fs.a");
  oxl *m = oxl_openr(path.c_str(), "fake-ar");
  members_.push_back(m);
  oxl *mem = memory_member("inmem.o", "qq");
  chain(out, {m, mem});
  // Taken before the close because the in-memory member gets its date during the close. A later
  // reading could be greater than that date.
  time_t before = time(nullptr);
  ASSERT_TRUE(oxl_close(out));

  oxl *back = read_back("fs.a");
  oxl *first = oxl_openr_next_archived_file(back, nullptr);
  struct stat got;
  ASSERT_EQ(oxl_stat_arch_elt(first, &got), 0);
  EXPECT_EQ(got.st_mtime, st.st_mtime);
  EXPECT_EQ(got.st_uid, st.st_uid);
  // The whole st_mode is compared, so the file type bits have to survive too. The in-memory member
  // below has the bare permission bits 0644.
  EXPECT_EQ(got.st_mode, st.st_mode);
  EXPECT_EQ(got.st_size, 5);
  oxl *second = oxl_openr_next_archived_file(back, first);
  ASSERT_EQ(oxl_stat_arch_elt(second, &got), 0);
  EXPECT_GE(got.st_mtime, before);
  EXPECT_EQ(got.st_uid, getuid());
  EXPECT_EQ(got.st_mode, 0644u);
  EXPECT_EQ(got.st_size, 2);
}

// Global, weak and common symbols enter the map; local and undefined ones do not. The entries
// follow the order of the members and, inside a member, the order of its symbols.
TEST_F(ArchiveWrite, SysvMapNamesTheDefiningMembers)
{
  oxl *out = output("map.a");
  // Asks for a map. The writer still leaves it out when no member is an object.
  out->has_armap = true;
  chain(out, {file_member("one.o", fake_object({"G alpha", "L local", "U undef", "W weak1"})),
              file_member("odd.txt", "1"),  // not an object; its pad moves the next member
              file_member("two.o", fake_object({"C common1", "G beta"}))});
  ASSERT_TRUE(oxl_close(out)) << oxl_errmsg(oxl_get_error());

  std::string bytes = bytes_of("map.a");
  // 68 is the 8 bytes of magic and one 60-byte header, the least that the substr calls below need.
  ASSERT_GE(bytes.size(), 68u);
  EXPECT_EQ(bytes.substr(8, 16), field("/", 16));
  long date = std::stol(bytes.substr(24, 12));
  EXPECT_NEAR(static_cast<double>(date), static_cast<double>(time(nullptr)), 100.0);
  // Uid, gid and mode of the map sit at 8 + 28 = 36 and are plain zeros even without deterministic
  // output. Only the date is real.
  EXPECT_EQ(bytes.substr(36, 20), field("0", 6) + field("0", 6) + field("0", 8));

  oxl *back = read_back("map.a");
  EXPECT_TRUE(back->has_armap);
  // "common1=two.o" resolves only if the stored offset counts the pad byte after the one-byte
  // odd.txt.
  EXPECT_EQ(map_members(back),
            (std::vector<std::string>{"alpha=one.o", "weak1=one.o", "common1=two.o", "beta=two.o"}));
  EXPECT_EQ(walk_archive(back).names, (std::vector<std::string>{"one.o", "odd.txt", "two.o"}));
}

TEST_F(ArchiveWrite, MapsWithoutSymbolsAndWithoutObjects)
{
  // Objects but no global symbols: an empty map all the same.
  oxl *out = output("empty-map.a");
  out->has_armap = true;
  chain(out, {file_member("l.o", fake_object({"L x", "U y"}))});
  ASSERT_TRUE(oxl_close(out));
  std::string bytes = bytes_of("empty-map.a");
  EXPECT_EQ(bytes.substr(8, 16), field("/", 16));
  // The size field starts at 8 + 48 = 56. An empty map is just its four-byte count of zero, found
  // at 68 behind the header.
  EXPECT_EQ(bytes.substr(56, 10), field("4", 10));
  EXPECT_EQ(bytes.substr(68, 4), be32(0));
  EXPECT_TRUE(read_back("empty-map.a")->has_armap);

  // No object at all: no map.
  oxl *out2 = output("no-map.a");
  out2->has_armap = true;
  chain(out2, {file_member("data.bin", "plain data")});
  ASSERT_TRUE(oxl_close(out2));
  EXPECT_EQ(bytes_of("no-map.a").substr(8, 16), field("data.bin/", 16));
}

TEST_F(ArchiveWrite, Map64AndDeterministicDates)
{
  oxl_target t64 = fake_ar_target("fake-64");
  t64.write_armap = _oxl_archive_64_bit_write_armap;
  TargetListGuard list({&target_, &t64}, &target_);

  // Both rounds use the same inputs, so the flag alone accounts for the difference in the dates.
  for (bool det : {false, true}) {
    std::string name = det ? "det64.a" : "now64.a";
    oxl *out = output(name, &t64, det ? OXL_FILE_DETERMINISTIC_OUTPUT : 0);
    out->has_armap = true;
    chain(out, {file_member("p.o", fake_object({"G p1", "G p2"})), file_member("q.o", fake_object({"W q1"}))});
    ASSERT_TRUE(oxl_close(out));
    // The handles stay open until TearDown. Cutting the links keeps p.o of a finished round from
    // still pointing at its q.o.
    for (oxl *m : members_)
      m->next_member = nullptr;

    std::string bytes = bytes_of(name);
    EXPECT_EQ(bytes.substr(8, 16), field("/SYM64/", 16));
    long date = std::stol(bytes.substr(24, 12));
    if (det)
      EXPECT_EQ(date, 0) << "no date anywhere";
    else
      EXPECT_NEAR(static_cast<double>(date), static_cast<double>(time(nullptr)), 100.0);
    // Size: 8 x (count + 1) and the names, to a multiple of 8.
    EXPECT_EQ(std::stoul(bytes.substr(56, 10)), (8 * 4 + 9 + 7) / 8 * 8u);

    oxl *back = read_back(name);
    EXPECT_EQ(map_members(back), (std::vector<std::string>{"p1=p.o", "p2=p.o", "q1=q.o"}));
    if (det) {
      for (oxl *m = oxl_openr_next_archived_file(back, nullptr); m; m = oxl_openr_next_archived_file(back, m))
        EXPECT_EQ(std::string(m->member_header->arch_header + 16, 32),
                  field("0", 12) + field("0", 6) + field("0", 6) + field("644", 8))
            << m->filename;
    }
  }
}

TEST_F(ArchiveWrite, HeadersTakenFromAnotherArchive)
{
  // Members copied from an archive keep their names, lose their old
  // table references and, in deterministic output, their dates.
  ArBuilder old;
  // The source archive uses both long-name forms: a "//" table with a "/0" reference, and a "#1/8"
  // name stored in front of the data. For the latter the size 10 is 8 bytes of name and 2 of data.
  old.member("//", "first-long-member-name.o/\n");
  old.raw(ar_header("/0", "3", "1234567", "55", "66", "100600")).raw("abc\n");
  // The s suffix keeps the embedded nuls. A plain char pointer would end the string after "bsd.o".
  old.raw(ar_header("#1/8", "10", "7654321"))
      .raw("bsd.o\0\0\0"
           "xy"s);
  dir_.write("old.a", old.bytes());
  oxl *src = read_back("old.a");
  oxl *m1 = oxl_openr_next_archived_file(src, nullptr);
  oxl *m2 = oxl_openr_next_archived_file(src, m1);
  ASSERT_NE(m2, nullptr);

  oxl *out = output("copy.a", nullptr, OXL_FILE_DETERMINISTIC_OUTPUT);
  // The elements are chained directly, so src has to stay open through the close, as their data is
  // still read from it.
  chain(out, {m1, m2});
  ASSERT_TRUE(oxl_close(out)) << oxl_errmsg(oxl_get_error());

  ArBuilder expect;
  expect.raw(ar_header("//", "26", "", "", "", "")).raw("first-long-member-name.o/\n");
  expect.raw(ar_header("/0", "3", "0", "0", "0", "644")).raw("abc\n");
  // The name bytes no longer count as data, so the size drops from 10 to 2, and "bsd.o/" is short
  // enough for the header itself.
  expect.raw(ar_header("bsd.o/", "2", "0", "0", "0", "644")).raw("xy");
  EXPECT_EQ(bytes_of("copy.a"), expect.bytes());
}

TEST_F(ArchiveWrite, BsdFormsRoundTrip)
{
  // Static: the read-back handle is closed in TearDown, after this body.
  static oxl_target bsd;
  bsd = fake_ar_target("fake-bsd");
  bsd.construct_extended_name_table = _oxl_archive_bsd44_construct_extended_name_table;
  bsd.write_ar_hdr = _oxl_bsd44_write_ar_hdr;
  bsd.write_armap = _oxl_bsd_write_armap;
  bsd.update_armap_timestamp = _oxl_archive_bsd_update_armap_timestamp;
  bsd.truncate_arname = oxl_bsd_truncate_arname;
  // file_member still opens its files as "fake-ar", so target_ stays in the list beside the new
  // default.
  TargetListGuard list({&bsd, &target_}, &bsd);

  oxl *out = output("bsd.a", &bsd);
  out->has_armap = true;
  oxl *a = file_member("short.o", fake_object({"G s1"}));
  oxl *b = file_member("a name with blanks.o", "odd");
  oxl *c = file_member("very-long-member-name.o", fake_object({"G v1", "G v2"}));
  chain(out, {a, b, c});
  ASSERT_TRUE(oxl_close(out)) << oxl_errmsg(oxl_get_error());

  std::string bytes = bytes_of("bsd.a");
  EXPECT_EQ(bytes.substr(8, 16), field("__.SYMDEF", 16));
  struct stat st;
  ASSERT_EQ(stat(dir_.file("bsd.a").c_str(), &st), 0);
  // The map's date is compared with the archive's own modification time, which moves as the file
  // is written. update_armap_timestamp exists to bring the stored date up to it.
  EXPECT_GE(std::stol(bytes.substr(24, 12)), static_cast<long>(st.st_mtime)) << "the map is never older";
  // "a name with blanks.o" has exactly 20 characters. The name of the third member has 23 and is
  // filled with one nul to 24, so the count in "#1/24" includes the fill.
  EXPECT_NE(bytes.find(field("#1/20", 16)), std::string::npos);
  EXPECT_NE(bytes.find(field("#1/24", 16)), std::string::npos);
  EXPECT_NE(bytes.find(std::string("very-long-member-name.o\0", 24)), std::string::npos);

  oxl *back = read_back("bsd.a", "fake-bsd");
  EXPECT_EQ(map_members(back),
            (std::vector<std::string>{"s1=short.o", "v1=very-long-member-name.o", "v2=very-long-member-name.o"}));
  Walk w = walk_archive(back);
  EXPECT_EQ(w.names, (std::vector<std::string>{"short.o", "a name with blanks.o", "very-long-member-name.o"}));
  EXPECT_EQ(w.data[1], "odd");
}

TEST_F(ArchiveWrite, BsdLongNameTable)
{
  // Static: the read-back handle is closed in TearDown, after this body.
  static oxl_target bsd;
  bsd = fake_ar_target("fake-bsdnames");
  bsd.construct_extended_name_table = _oxl_archive_bsd_construct_extended_name_table;
  TargetListGuard list({&bsd, &target_}, &bsd);
  oxl *out = output("names.a", &bsd, OXL_FILE_DETERMINISTIC_OUTPUT);
  chain(out, {file_member("a-rather-long-name.o", "1"), file_member("b-rather-long-name.o", "2")});
  ASSERT_TRUE(oxl_close(out));
  std::string bytes = bytes_of("names.a");
  // Each name takes 20 characters and a newline, 42 bytes for both. Here no slash ends a name, and
  // the even total needs no pad.
  EXPECT_EQ(bytes.substr(8, 60), ar_header("ARFILENAMES/", "42", "", "", "", ""));
  EXPECT_EQ(bytes.substr(68, 42), "a-rather-long-name.o\nb-rather-long-name.o\n");
  EXPECT_EQ(walk_archive(read_back("names.a", "fake-bsdnames")).names,
            (std::vector<std::string>{"a-rather-long-name.o", "b-rather-long-name.o"}));
}

TEST_F(ArchiveWrite, TraditionalFormatCutsLongNames)
{
  oxl *out = output("trad.a", nullptr, OXL_FILE_TRADITIONAL_FORMAT | OXL_FILE_DETERMINISTIC_OUTPUT);
  chain(out, {file_member("a-name-of-twenty-c.o", "1")});
  ASSERT_TRUE(oxl_close(out));
  std::string bytes = bytes_of("trad.a");
  // Cut to the limit, and the pad after it as for any name that fits.
  EXPECT_EQ(bytes.substr(8, 16), "a-name-of-twent/");
  // Magic, one header, then one data byte with its pad. A long-name table would add at least
  // another 60 bytes.
  EXPECT_EQ(bytes.size(), 8u + 60 + 2) << "no long-name table";
}

// Changes the working directory for one scope, so that the thin archive test can open files by
// relative names. The destructor goes back before later tests run.
class ChangeDir {
public:
  explicit ChangeDir(const std::string &dir)
  {
    char buf[4096];
    // If the current directory cannot be read, saved_ stays empty and the destructor leaves the
    // directory alone.
    if (getcwd(buf, sizeof buf) != nullptr)
      saved_ = buf;
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~ChangeDir()
  {
    if (!saved_.empty() && chdir(saved_.c_str()) != 0)
      ADD_FAILURE() << "chdir back failed";
  }

private:
  std::string saved_;
};

// A thin archive holds headers and names but no member data. The test mixes a plain file, a file
// given by absolute path and two members that are themselves inside an ordinary archive.
TEST_F(ArchiveWrite, ThinArchiveNamesItsFilesFromItsOwnDirectory)
{
  std::filesystem::create_directories(dir_.file("src"));
  std::filesystem::create_directories(dir_.file("lib"));
  std::string abs_path = dir_.write("abs.o", "ABS");
  ArBuilder ord;
  ord.member("x.o/", "xxx");
  // Position of y's header inside ord.a: 8 of magic, 60 of header, 3 of data and 1 of pad make 72.
  size_t y_at = ord.pos();
  ord.member("y.o/", "yy");
  dir_.write("src/ord.a", ord.bytes());
  dir_.write("src/a.o", "AAAA");

  ChangeDir cd(dir_.path());
  oxl *ord_a = oxl_openr("src/ord.a", "fake-ar");
  // The archive has to be recognised before its members can be taken from it.
  ASSERT_TRUE(oxl_check_format(ord_a, OXL_FORMAT_ARCHIVE));
  readers_.push_back(ord_a);
  oxl *x = oxl_openr_next_archived_file(ord_a, nullptr);
  oxl *y = oxl_openr_next_archived_file(ord_a, x);
  oxl *a = oxl_openr("src/a.o", "fake-ar");
  members_.push_back(a);
  oxl *abs = oxl_openr(abs_path.c_str(), "fake-ar");
  members_.push_back(abs);

  oxl *out = oxl_openw("lib/thin.a", "fake-ar");
  ASSERT_TRUE(oxl_set_format(out, OXL_FORMAT_ARCHIVE));
  out->is_thin_archive = true;
  out->flags |= OXL_FILE_DETERMINISTIC_OUTPUT;
  chain(out, {a, abs, x, y});
  ASSERT_TRUE(oxl_close(out)) << oxl_errmsg(oxl_get_error());

  // Paths are rewritten relative to lib/, where the archive lies, so "src/a.o" becomes
  // "../src/a.o". The absolute path stays as it is, and ord.a is listed once although two members
  // come from it.
  std::string table = "../src/a.o/\n" + abs_path + "/\n../src/ord.a/\n";
  // "../src/a.o/" and its newline take 12 bytes, and the absolute path adds its length and 2 more.
  size_t ord_off = 12 + abs_path.size() + 2;
  ArBuilder expect(true);
  expect.raw(ar_header("//", std::to_string(table.size() + table.size() % 2), "", "", "", "")).raw(table);
  if (table.size() % 2)
    expect.raw("\n");
  expect.header_only("/0", 4);
  expect.raw(ar_header("/12", "3", "0", "0", "0", "644"));
  // A member of another archive is named by the table offset of that archive, a colon and the
  // position of the member's header in it. For x that is 8, right after the magic.
  expect.raw(ar_header("/" + std::to_string(ord_off) + ":8", "3", "0", "0", "0", "644"));
  expect.raw(ar_header("/" + std::to_string(ord_off) + ":" + std::to_string(y_at), "2", "0", "0", "0", "644"));
  EXPECT_EQ(ScratchDir::read(dir_.file("lib/thin.a")), expect.bytes());

  oxl *back = oxl_openr("lib/thin.a", "fake-ar");
  ASSERT_TRUE(oxl_check_format(back, OXL_FORMAT_ARCHIVE));
  readers_.push_back(back);
  Walk w = walk_archive(back);
  // The bytes come from the files the archive names, so this also proves that the relative paths
  // lead back to them.
  EXPECT_EQ(w.data, (std::vector<std::string>{"AAAA", "ABS", "xxx", "yy"}));
}

TEST_F(ArchiveWrite, FailuresNameTheMember)
{
  // A member whose file is gone by the time its header is made.
  oxl *gone = file_member("gone.o", "x");
  std::filesystem::remove(dir_.file("gone.o"));
  oxl *out = output("fail.a");
  chain(out, {gone});
  // A failed close leaves the handle open, and oxl_close_all_done below releases it.
  EXPECT_FALSE(oxl_close(out));
  EXPECT_EQ(oxl_get_error(), oxl_error_on_input);
  // The text for this error names the member and is built on the heap, so the test takes it
  // without const and frees it.
  char *msg = const_cast<char *>(oxl_errmsg(oxl_error_on_input));
  EXPECT_NE(std::string(msg).find("gone.o"), std::string::npos) << msg;
  free(msg);
  EXPECT_TRUE(oxl_close_all_done(out));

  // A member still open for writing.
  oxl *w = oxl_openw(dir_.file("w.o").c_str(), "fake-ar");
  oxl *out2 = output("fail2.a");
  chain(out2, {w});
  EXPECT_FALSE(oxl_close(out2));
  EXPECT_EQ(oxl_get_error(), oxl_error_on_input);
  msg = const_cast<char *>(oxl_errmsg(oxl_error_on_input));
  EXPECT_NE(std::string(msg).find("invalid operation"), std::string::npos) << msg;
  free(msg);
  EXPECT_TRUE(oxl_close_all_done(out2));
  // This handle was never put in members_, so the test has to close it.
  EXPECT_TRUE(oxl_close_all_done(w));
}

// Stands in for bstat in a copied function table. It sets errno as a failing system call would.
int failing_stat(oxl *, struct stat *)
{
  errno = EIO;
  return -1;
}

TEST_F(ArchiveWrite, FailedStatOfTheMapDateFailsTheWrite)
{
  oxl_target bsd = fake_ar_target("fake-bsdtime");
  bsd.write_armap = _oxl_bsd_write_armap;
  bsd.update_armap_timestamp = _oxl_archive_bsd_update_armap_timestamp;
  TargetListGuard list({&bsd, &target_}, &bsd);

  oxl *m = memory_member("obj.o", fake_object({"G f"}));
  oxl *out = oxl_create("out.a", m);
  out->format = OXL_FORMAT_UNKNOWN;
  ASSERT_TRUE(oxl_set_format(out, OXL_FORMAT_ARCHIVE));
  ASSERT_TRUE(oxl_make_writable(out));
  static oxl_iovec no_stat;
  // All other operations are copied from the handle's own table, so the stat is the only one that
  // fails.
  no_stat = *out->iovec;
  no_stat.bstat = failing_stat;
  out->iovec = &no_stat;
  out->has_armap = true;
  chain(out, {m});

  std::string err = capture_stderr([&] { EXPECT_FALSE(oxl_close(out)); });
  EXPECT_EQ(oxl_get_error(), oxl_error_system_call);
  EXPECT_NE(err.find("Reading archive file mod timestamp"), std::string::npos) << err;
  // The memory table is put back before the handle is released.
  out->iovec = &_oxl_memory_iovec;
  EXPECT_TRUE(oxl_close_all_done(out));
}

int slow_calls = 0;
// Answers false twice and then true. On false the archive writer reports that it was slow and asks
// again, so one close makes three calls and prints two messages.
bool slow_update(oxl *)
{
  return ++slow_calls > 2;
}

TEST_F(ArchiveWrite, SlowWritesRewriteTheMapDate)
{
  oxl_target slow = fake_ar_target("fake-slow");
  slow.update_armap_timestamp = slow_update;
  TargetListGuard list({&slow, &target_}, &slow);
  oxl *out = output("slow.a", &slow);
  out->has_armap = true;
  chain(out, {file_member("s.o", fake_object({"G s"}))});
  slow_calls = 0;
  std::string err = capture_stderr([&] { EXPECT_TRUE(oxl_close(out)); });
  EXPECT_EQ(slow_calls, 3);
  size_t n = 0;
  for (size_t at = err.find("writing archive was slow"); at != std::string::npos;
       at = err.find("writing archive was slow", at + 1))
    n++;
  EXPECT_EQ(n, 2u) << err;
}

// Calls the map writer directly with hand-made members, so an offset beyond 4 GB can be tested
// without writing that much data.
TEST_F(ArchiveWrite, PositionsBeyond32BitsMoveTheMapTo64Bits)
{
  oxl *out = oxl_create("big.a", nullptr);
  out->format = OXL_FORMAT_UNKNOWN;
  ASSERT_TRUE(oxl_set_format(out, OXL_FORMAT_ARCHIVE));
  ASSERT_TRUE(oxl_make_writable(out));
  out->is_thin_archive = false;
  // Two members with headers only; the first claims 5 GB of data.
  archive_member_header hdrs[2] = {};
  char raw[2][60];
  oxl members[2] = {};
  for (int i = 0; i < 2; i++) {
    hdrs[i].arch_header = raw[i];
    members[i].member_header = &hdrs[i];
  }
  hdrs[0].parsed_size = 5ull << 30;
  members[0].next_member = &members[1];
  out->first_member = &members[0];
  char n1[] = "low", n2[] = "high";
  char *p1 = n1, *p2 = n2;
  // Each entry holds the name, the member and the offset of the name in the string area. "low" and
  // its nul fill bytes 0 to 3, so "high" starts at 4, and the total of 9 is passed to the writer.
  orl map[2] = {{&p1, &members[0], 0}, {&p2, &members[1], 4}};
  ASSERT_TRUE(_oxl_coff_write_armap(out, 0, map, 2, 9));

  auto *bim = static_cast<oxl_in_memory *>(out->iostream);
  // Only the map is written, with no archive magic before it, so its header starts at 0 and its
  // data at 60. The positions stored in it still count the 8 bytes of magic.
  std::string bytes(reinterpret_cast<char *>(bim->buffer), bim->size);
  EXPECT_EQ(bytes.substr(0, 16), field("/SYM64/", 16));
  // 24 + 9 = 33 rounds up to 40. The first member is then at 108 and the second at 168 +
  // 5368709120, which no longer fits in 32 bits.
  uint64_t mapsize = (8 * 3 + 9 + 7) / 8 * 8;
  EXPECT_EQ(bytes.substr(60, 8), be64(2));
  EXPECT_EQ(bytes.substr(68, 8), be64(8 + 60 + mapsize));
  EXPECT_EQ(bytes.substr(76, 8), be64(8 + 60 + mapsize + 60 + (5ull << 30)));
  // The members live on this stack frame, so they are unhooked before the handle is released.
  out->first_member = nullptr;
  EXPECT_TRUE(oxl_close_all_done(out));
}

TEST(ArchiveNames, HeaderNamePlacement)
{
  oxl_target t = make_target("names");
  oxl_target blank = make_target("blank-names");
  blank.ar_pad_char = ' ';
  blank.ar_max_namelen = 16;
  oxl abfd{};
  // One call of a placement function and the exact 16 characters it must leave in the name field.
  // Where a name does not fit, oxl_dont_truncate_arname leaves the field blank, the BSD form cuts
  // at 15, and oxl_zun_truncate_arname also cuts but keeps a final ".o".
  struct Case {
    void (*place)(oxl *, const char *, char *);
    const oxl_target *target;
    flagword flags;
    const char *path;
    const char *field;
  } cases[] = {
      {oxl_dont_truncate_arname, &t, 0, "dir/abc.o", "abc.o/          "},
      {oxl_dont_truncate_arname, &t, 0, "fifteen-chars.o", "fifteen-chars.o/"},
      {oxl_dont_truncate_arname, &t, 0, "a-sixteen-char.o", "                "},
      {oxl_dont_truncate_arname, &blank, 0, "a-sixteen-char.o", "a-sixteen-char.o"},
      {oxl_dont_truncate_arname, &t, OXL_FILE_TRADITIONAL_FORMAT, "a-sixteen-char.o", "a-sixteen-char. "},
      {oxl_bsd_truncate_arname, &t, 0, "abc.o", "abc.o/          "},
      {oxl_bsd_truncate_arname, &t, 0, "twenty-characters.oo", "twenty-characte "},
      {oxl_zun_truncate_arname, &t, 0, "very-long-name-here.o", "very-long-nam.o/"},
      {oxl_zun_truncate_arname, &t, 0, "very-long-name-here.c", "very-long-name-/"},
      {oxl_zun_truncate_arname, &t, 0, "ab.o", "ab.o/           "},
  };
  for (const Case &c : cases) {
    abfd.target = c.target;
    abfd.flags = c.flags;
    char hdr[61];
    // The functions write only the name and its pad character, so the blanks after them must
    // already be there.
    memset(hdr, ' ', 60);
    hdr[60] = '\0';
    c.place(&abfd, c.path, hdr);
    EXPECT_EQ(std::string(hdr, 16), c.field) << c.path;
    EXPECT_EQ(std::string(hdr + 16, 44), std::string(44, ' ')) << "only the name field";
  }
}

TEST(ArchiveNames, FieldPadding)
{
  char f[12];
  ASSERT_TRUE(_oxl_ar_sizepad(f, 10, 1234567890));
  EXPECT_EQ(std::string(f, 10), "1234567890");
  ASSERT_TRUE(_oxl_ar_sizepad(f, 10, 7));
  EXPECT_EQ(std::string(f, 10), "7         ");
  // Eleven digits do not fit ten columns. A size is refused and never cut, since a shortened
  // number would be a wrong but readable size.
  EXPECT_FALSE(_oxl_ar_sizepad(f, 10, 12345678901ull));
  EXPECT_EQ(oxl_get_error(), oxl_error_file_too_big);
  // The general formatter cuts without an error, so the caller has to know that the value fits.
  // Neither function leaves a nul, hence the explicit lengths here.
  _oxl_ar_spacepad(f, 6, "%ld", 12345678);
  EXPECT_EQ(std::string(f, 6), "123456") << "cut to the field";
  _oxl_ar_spacepad(f, 8, "%-8lo", 0100644);
  EXPECT_EQ(std::string(f, 8), "100644  ");
}

}  // namespace
