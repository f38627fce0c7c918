// Separate debug-information files: the CRC, debug links, build
// identifiers, the search order, alternate files, writing a debug link,
// and DWARF lookups answered from a separate file.

#include "dwarf_fake.h"
#include "testutil.h"

#include <filesystem>

using namespace dwarf_fake;
using oxl_test::ScratchDir;

namespace {

// Tests how the library finds and uses debug information kept outside an object file. Fixtures are
// written as real files in a scratch directory in the fake container format, opened through a fake
// target, and handed to the library's link readers, path searches and DWARF line lookup. The small
// builders make the expected section bytes, so the same helpers both feed the readers and check
// the writer. The search directory is either passed as an argument or, for the DWARF lookups,
// taken from a library global that a guard swaps for the length of a test.
uint32_t crc_of(const std::string &bytes)
{
  return oxl_calc_zun_debuglink_crc32(0, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

// Gives the name, its terminating zero, padding to a multiple of 4, then the CRC. "prog.debug"
// takes 11 bytes with its zero, is padded to 12, and the section ends at 16.
std::string debuglink(const std::string &name, uint32_t crc)
{
  Bytes b;
  b.str(name);
  while (b.size() % 4 != 0)
    b.u8(0);
  b.u32(crc);
  return b.s;
}

// The note has a 12-byte header (name size, identifier size, type), the 4-byte name and then the
// identifier. A 3-byte identifier ends at byte 19; the padding brings the note to 36 bytes, since
// one of 35 is refused.
std::string build_id_note(const std::string &id)
{
  Bytes b;
  b.u32(4).u32(id.size()).u32(3).raw(std::string("ZUN\0", 4)).raw(id);
  while (b.size() < 36)
    b.u8(0);
  return b.s;
}

// Opens files of the fake container format.
struct Files {
  // Declared before the list, which holds a pointer to it, so that on destruction the library's
  // own target list is back in place before this target goes away.
  FakeTarget target;
  TargetList list{{&target.target}};
  ScratchDir dir;

  // Creates the parent directories first, so a test may name a nested path directly. Returns the
  // full path of the file.
  std::string write(const std::string &rel, const std::vector<FileSection> &sections)
  {
    std::filesystem::create_directories(std::filesystem::path(dir.file(rel)).parent_path());
    return dir.write(rel, fake_file(sections));
  }
  // Passing no target name lets the default target, set by the list, recognise the file. Gives
  // null if the format check fails, with the handle already closed; otherwise the caller closes
  // it.
  oxl *open(const std::string &path)
  {
    oxl *abfd = oxl_openr(path.c_str(), nullptr);
    if (abfd != nullptr && !oxl_check_format(abfd, OXL_FORMAT_OBJECT)) {
      oxl_close(abfd);
      return nullptr;
    }
    return abfd;
  }
  // Turns "nothing found" into an empty string, and frees the path that the library allocated.
  std::string follow_link(const std::string &path, const char *debug_dir)
  {
    oxl *abfd = open(path);
    char *found = oxl_follow_zun_debuglink(abfd, debug_dir);
    std::string out = found != nullptr ? found : "";
    free(found);
    oxl_close(abfd);
    return out;
  }
};

TEST(DebugFile, Crc32)
{
  // The standard check value of CRC-32 for these nine digits.
  EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
  const unsigned char *p = reinterpret_cast<const unsigned char *>("123456789");
  // Feeding the first result back in as the start value must equal one pass over the whole, so a
  // file can be summed in blocks.
  EXPECT_EQ(oxl_calc_zun_debuglink_crc32(oxl_calc_zun_debuglink_crc32(0, p, 4), p + 4, 5), 0xCBF43926u);
  EXPECT_EQ(crc_of(""), 0u);
}

TEST(DebugFile, DebugLinkLayout)
{
  Files f;
  // 8 bytes: a 3-character name, its zero, the CRC at 4.
  std::string p1 = f.write("a", {{".zun_debuglink", std::string("abc\0", 4) + std::string("\x78\x56\x34\x12", 4)},
                                 {".pad", std::string(64, 'p')}});
  // A 4-character name would put the CRC at 8, past the section.
  std::string p2 = f.write("b", {{".zun_debuglink", std::string("abcd\0\0\0\0", 8)}, {".pad", std::string(64, 'p')}});
  oxl *a = f.open(p1);
  oxl *b = f.open(p2);
  uint32_t crc = 0;
  char *name = oxl_get_debug_link_info(a, &crc);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "abc");
  // The stored bytes 78 56 34 12 are read in the target's little-endian order.
  EXPECT_EQ(crc, 0x12345678u);
  free(name);
  EXPECT_EQ(oxl_get_debug_link_info(b, &crc), nullptr);
  oxl_close(a);
  oxl_close(b);
}

TEST(DebugFile, FollowDebugLinkInSearchOrder)
{
  Files f;
  // Kept under a name that the search does not try, so this copy cannot itself satisfy a lookup.
  std::string good = f.write("keep/prog.debug.src", {{".debug_info", "real debug info"}});
  std::string good_bytes = ScratchDir::read(good);
  // The link's CRC covers the whole debug file, container header included, not just its debug
  // sections.
  uint32_t crc = crc_of(good_bytes);
  std::string prog = f.write("opt/bin/prog", {{".zun_debuglink", debuglink("prog.debug", crc)}});

  // Next to the file.
  f.dir.write("opt/bin/prog.debug", good_bytes);
  EXPECT_EQ(f.follow_link(prog, "/nonexistent"), f.dir.file("opt/bin/prog.debug"));

  // A wrong CRC there and under .debug/: the debug directory, followed by
  // the file's own directory, is next.
  f.dir.write("opt/bin/prog.debug", "stale");
  std::filesystem::create_directories(f.dir.file("opt/bin/.debug"));
  f.dir.write("opt/bin/.debug/prog.debug", "stale too");
  // The debug directory is joined with the resolved absolute path of the program's directory, so
  // the expected path must use the canonical form too in case the scratch directory is reached
  // through a symbolic link.
  std::string canon = std::filesystem::canonical(f.dir.file("opt/bin")).string();
  std::filesystem::create_directories(f.dir.file("dbg") + canon);
  f.dir.write("dbg" + canon + "/prog.debug", good_bytes);
  EXPECT_EQ(f.follow_link(prog, f.dir.file("dbg").c_str()), f.dir.file("dbg") + canon + "/prog.debug");

  // Under .debug/ when it matches.
  f.dir.write("opt/bin/.debug/prog.debug", good_bytes);
  // The good copy under dbg is still there, so this shows that .debug/ is tried before the debug
  // directory.
  EXPECT_EQ(f.follow_link(prog, f.dir.file("dbg").c_str()), f.dir.file("opt/bin/.debug/prog.debug"));

  // Leaves just the stale file next to the program, whose CRC does not match, so the search must
  // come back empty.
  std::filesystem::remove_all(f.dir.file("dbg"));
  std::filesystem::remove(f.dir.file("opt/bin/.debug/prog.debug"));
  EXPECT_EQ(f.follow_link(prog, f.dir.file("dbg").c_str()), "");
}

TEST(DebugFile, BuildIdNamesAFileUnderTheDebugDirectory)
{
  Files f;
  // The first byte names the directory and the rest the file: ab cd ef becomes
  // .build-id/ab/cdef.debug.
  std::string id("\xab\xcd\xef", 3);
  std::string exe = f.write("exe", {{".note.zun.build-id", build_id_note(id)}});
  std::string other = f.write("dbg/.build-id/ab/cdef.debug", {{".note.zun.build-id", build_id_note("\xab\xcd\xee")}});
  oxl *abfd = f.open(exe);
  // A file of that name but another identifier is not taken.
  EXPECT_EQ(oxl_follow_build_id_debuglink(abfd, f.dir.file("dbg").c_str()), nullptr);
  // Replaces the file while the handle stays open; the second lookup must succeed, so the earlier
  // refusal may not stick to the handle.
  f.write("dbg/.build-id/ab/cdef.debug", {{".note.zun.build-id", build_id_note(id)}});
  char *found = oxl_follow_build_id_debuglink(abfd, f.dir.file("dbg").c_str());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), f.dir.file("dbg") + "/.build-id/ab/cdef.debug");
  free(found);
  oxl_close(abfd);
  (void)other;

  // A note of 35 bytes is refused.
  std::string shortnote = f.write("short", {{".note.zun.build-id", build_id_note(id).substr(0, 35)}});
  abfd = f.open(shortnote);
  EXPECT_EQ(oxl_follow_build_id_debuglink(abfd, f.dir.file("dbg").c_str()), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
  oxl_close(abfd);
}

TEST(DebugFile, CreateAndFillDebugLink)
{
  FakeTarget t;
  // Static because the callback below is a plain function pointer, and a lambda that captures a
  // local cannot become one.
  static std::string written;
  t.target.set_section_contents = [](oxl *, asection *, const void *buf, file_ptr off, oxl_size_type count) {
    written.assign(static_cast<const char *>(buf) + off, count);
    return true;
  };
  Object o(new_handle(t));
  asection *sec = oxl_create_zun_debuglink_section(o.abfd, "/tmp/x.debug");
  ASSERT_NE(sec, nullptr);
  // "x.debug" and its zero fill 8 bytes, and the CRC adds 4. The directory part of the path is not
  // stored.
  EXPECT_EQ(sec->size, 12u);
  EXPECT_EQ(sec->alignment_power, 2u);
  // A handle takes one debug link section; a second request fails even under another name.
  EXPECT_EQ(oxl_create_zun_debuglink_section(o.abfd, "/tmp/y.debug"), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);

  Object o2(new_handle(t));
  // "xy.debug" needs 9 bytes with its zero, padded to 12, plus 4 for the CRC.
  EXPECT_EQ(oxl_create_zun_debuglink_section(o2.abfd, "dir/xy.debug")->size, 16u);

  ScratchDir dir;
  std::string path = dir.write("x.debug", "the debug file");
  // The handle was made for reading; it is switched to writing for the fill and set back before
  // the Object destructor closes it.
  o.abfd->direction = OXL_DIRECTION_WRITE;
  ASSERT_TRUE(oxl_fill_in_zun_debuglink_section(o.abfd, sec, path.c_str()));
  EXPECT_EQ(written, debuglink("x.debug", crc_of("the debug file")));
  EXPECT_FALSE(oxl_fill_in_zun_debuglink_section(o.abfd, sec, dir.file("missing").c_str()));
  EXPECT_EQ(oxl_get_error(), oxl_error_system_call);
  o.abfd->direction = OXL_DIRECTION_READ;
}

// A unit of one function in .debug_info/.debug_abbrev/.debug_line.
std::vector<FileSection> dwarf_sections(const char *func, unsigned int line_no, unsigned int name_form = 0x08)
{
  // The order of attributes here fixes the order of the values written below; changing one without
  // the other shifts everything after it.
  std::string abbrev = abbrev_table({{1, 0x11, true, {{0x03, 0x08}, {0x13, 0x0b}, {0x10, 0x06}}},
                                     {2, 0x2e, false, {{0x03, name_form}, {0x11, 0x01}, {0x12, 0x06}}}});
  Bytes d;
  d.uleb(1).str("sep.c").u8(12).u32(0).uleb(2);
  // Form 0x08 holds the text inline. Any other form gets a 4-byte offset of 0, and func is then
  // ignored.
  if (name_form == 0x08)
    d.str(func);
  else
    d.u32(0);
  // Start 0x1000 and length 0x20 give [0x1000, 0x1020), the same range that the line sequence
  // covers. The last zero ends the unit's list of children.
  d.u32(0x1000).u32(0x20).uleb(0);
  // The line register of a DWARF sequence starts at 1, so the row is encoded as a step from there.
  unsigned int reg = 1;
  Ops ops;
  ops.row(0x1000, line_no, &reg).set_address(0x1020).end_sequence();
  return {{".debug_info", info_unit(4, 4, 0, d.s)},
          {".debug_abbrev", abbrev},
          {".debug_line", line_program(4, {}, {{"sep.c", 0}}, ops.b.s)}};
}

// Points the library's global directory at a string that the guard itself owns, and restores the
// old pointer when it ends. It must outlive the lookups that depend on the directory.
struct DebugDirGuard {
  const char *saved = _oxl_debug_file_directory;
  std::string dir;
  explicit DebugDirGuard(std::string d) : dir(std::move(d)) { _oxl_debug_file_directory = dir.c_str(); }
  ~DebugDirGuard() { _oxl_debug_file_directory = saved; }
};

TEST(DebugFile, LookupsReadTheSeparateFile)
{
  Files f;
  DebugDirGuard guard(f.dir.file("dbg"));
  std::string id("\x01\x02\x03\x04", 4);
  // Has code and an identifier but no DWARF, so an answer can come only from the separate file.
  std::string exe = f.write("exe", {{".text", std::string(0x20, '\0'), OXL_SEC_CODE | OXL_SEC_ALLOC, 0x1000},
                                    {".note.zun.build-id", build_id_note(id)}});
  std::vector<FileSection> dbg = dwarf_sections("from_debug_file", 77);
  dbg.push_back({".note.zun.build-id", build_id_note(id)});
  f.write("dbg/.build-id/01/020304.debug", dbg);

  Object o(f.open(exe));
  asection *text = oxl_get_section_by_name(o.abfd, ".text");
  const char *file, *func;
  unsigned int line;
  // The second pass reuses the state kept in o.dwarf2 and must give the same answer. Offset 4 is
  // address 0x1004, inside the function.
  for (int i = 0; i < 2; i++) {
    ASSERT_TRUE(_oxl_dwarf2_find_nearest_line(o.abfd, nullptr, nullptr, text, 4, &file, &func, &line, nullptr,
                                              dwarf_debug_sections, 0, &o.dwarf2));
    EXPECT_STREQ(func, "from_debug_file");
    EXPECT_EQ(line, 77u);
  }

  // Without such a file every lookup answers false.
  std::string lonely = f.write("lonely", {{".text", std::string(0x20, '\0'), OXL_SEC_CODE, 0x1000},
                                          {".note.zun.build-id", build_id_note("\x09\x09")}});
  Object l(f.open(lonely));
  text = oxl_get_section_by_name(l.abfd, ".text");
  // The second call starts from the state left by the first failure and must fail as well.
  for (int i = 0; i < 2; i++)
    EXPECT_FALSE(_oxl_dwarf2_find_nearest_line(l.abfd, nullptr, nullptr, text, 4, &file, &func, &line, nullptr,
                                               dwarf_debug_sections, 0, &l.dwarf2));
}

TEST(DebugFile, AlternateFileStrings)
{
  Files f;
  DebugDirGuard guard(f.dir.file("dbg"));
  // The function's name is a string in the alternate file's .debug_str.
  std::vector<FileSection> sections = dwarf_sections("", 5, 0x1f21);
  sections.push_back({".text", std::string(0x20, '\0'), OXL_SEC_CODE, 0x1000});
  // The file name, its zero and a 2-byte identifier: 12 + 1 + 2 = 15. The explicit length keeps
  // the bytes after the embedded zero.
  sections.push_back({".zun_debugaltlink", std::string("shared.debug\0\x11\x22", 15)});
  std::string exe = f.write("bin/exe", sections);
  f.write("bin/shared.debug", {{".debug_str", std::string("alt_func\0", 9)}});

  oxl *abfd = f.open(exe);
  oxl_size_type len;
  oxl_byte *id;
  char *name = oxl_get_alt_debug_link_info(abfd, &len, &id);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "shared.debug");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(id), len), "\x11\x22");
  free(name);
  free(id);
  char *path = oxl_follow_zun_debugaltlink(abfd, nullptr);
  ASSERT_NE(path, nullptr);
  // The name is resolved against the directory of the file that holds the link.
  EXPECT_EQ(std::string(path), f.dir.file("bin/shared.debug"));
  free(path);

  // Takes over the handle opened above, so the test does not close it itself.
  Object o(abfd);
  asection *text = oxl_get_section_by_name(abfd, ".text");
  const char *file, *func;
  unsigned int line;
  ASSERT_TRUE(_oxl_dwarf2_find_nearest_line(abfd, nullptr, nullptr, text, 0, &file, &func, &line, nullptr,
                                            dwarf_debug_sections, 0, &o.dwarf2));
  EXPECT_STREQ(func, "alt_func");
  // The function's name comes from the alternate file, while the file name still comes from the
  // executable's own line table.
  EXPECT_STREQ(file, "sep.c");
}

}  // namespace
