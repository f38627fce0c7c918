// The core-note writers: the note record, the ARM process information and
// status, the register notes, a core file written from them and read back
// by our core reader, and who owns the caller's buffer after a failure
// (the process information and status writers free it, the others leave
// it whole; never freed twice, never leaked).
#include "elf_write_util.h"

#include <cstring>

using namespace oxl_test;

namespace {

// Each test gets a new handle with the little-endian ARM target selected, because the note writers
// take their byte order and process hooks from the handle's target. TearDown deletes the handle
// but not the note buffers, which each test has to free.
class ElfCoreWrite : public ::testing::Test {
protected:
  void SetUp() override
  {
    oxl_init();
    abfd_ = oxl_create("core", nullptr);
    ASSERT_NE(abfd_, nullptr);
    ASSERT_NE(oxl_find_target("elf32-littlearm", abfd_), nullptr);
  }
  void TearDown() override { _oxl_delete_oxl(abfd_); }
  ScratchDir dir_;
  oxl *abfd_ = nullptr;
  elf_internal_linux_prpsinfo info_{};
};

// Reads one little-endian 32-bit field. A note starts with three of them: owner size at 0,
// descriptor size at 4 and type at 8, with the owner's text at 12.
uint32_t word(const char *p)
{
  return static_cast<uint32_t>(oxl_getl32(p));
}

}  // namespace

TEST_F(ElfCoreWrite, NotesArePaddedToWordsAndAppended)
{
  // "CORE" with its NUL is 5 bytes, padded to 8, and 5 descriptor bytes also pad to 8, so the note
  // takes 28. The last two cases both grow by 16 for different reasons: a null owner takes no room
  // and its 3 descriptor bytes pad to 4, while an empty owner still has a NUL that pads to 4 and
  // has no descriptor.
  struct {
    const char *owner;
    int size;
    int grows_by;  // header, owner padded, descriptor padded
  } cases[] = {{"CORE", 5, 12 + 8 + 8}, {"LINUX", 4, 12 + 8 + 4}, {nullptr, 3, 12 + 4}, {"", 0, 12 + 4}};
  char *buf = nullptr;
  int size = 0;
  for (const auto &c : cases) {
    const int before = size;
    // The writer may move the buffer as it grows, so its result replaces buf, and the new note is
    // found by its offset, the size before the call.
    buf = elfcore_write_note(abfd_, buf, &size, c.owner, 7, "abcde", c.size);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(size - before, c.grows_by) << (c.owner != nullptr ? c.owner : "(none)");
    const char *note = buf + before;
    // The size fields hold the lengths before padding: 5 for "CORE", not 8.
    EXPECT_EQ(word(note), c.owner != nullptr ? strlen(c.owner) + 1 : 0u);
    EXPECT_EQ(word(note + 4), static_cast<uint32_t>(c.size));
    EXPECT_EQ(word(note + 8), 7u);
    if (c.owner != nullptr)
      EXPECT_STREQ(note + 12, c.owner);
  }
  free(buf);
}

TEST_F(ElfCoreWrite, AFailedWriterFreesOnlyWhatItOwns)
{
  // The sanitized tree's leak checker sees a buffer nobody freed, and a
  // second free aborts it.
  oxl *generic = oxl_create("core", nullptr);
  // This target has no process hooks, which the last two cases need.
  ASSERT_NE(oxl_find_target("elf32-little", generic), nullptr);
  struct {
    const char *what;
    std::function<char *(char *, int *)> write;
    bool frees;  // the writer freed the buffer
  } cases[] = {
      {"a note of negative size", [&](char *b, int *n) { return elfcore_write_note(abfd_, b, n, "CORE", 1, "x", -1); },
       false},
      {"a note past the largest buffer",
       [&](char *b, int *n) {
         *n = INT32_MAX - 8;
         // Only 8 more bytes fit in an int here, less than the 12-byte header alone. The real
         // buffer holds 24 bytes, so the writer has to refuse before it touches the claimed end.
         return elfcore_write_note(abfd_, b, n, "CORE", 1, "x", 1);
       },
       false},
      {"an unknown register note",
       [&](char *b, int *n) { return elfcore_write_register_note(abfd_, b, n, ".reg-unknown", "x", 1); }, false},
      {"process information past the largest buffer",
       [&](char *b, int *n) {
         *n = INT32_MAX - 8;
         return elfcore_write_linux_prpsinfo32(abfd_, b, n, &info_);
       },
       false},
      {"the back end's process information past the largest buffer",
       [&](char *b, int *n) {
         *n = INT32_MAX - 8;
         // The same overflow as in the case above, but reached through the target's hook, and on
         // this path the buffer is freed.
         return elfcore_write_prpsinfo(abfd_, b, n, "app", "app -v");
       },
       true},
      {"the back end's process status past the largest buffer",
       [&](char *b, int *n) {
         *n = INT32_MAX - 8;
         return elfcore_write_prstatus(abfd_, b, n, 1, 2, nullptr);
       },
       true},
      {"process information of a target without the hook",
       [&](char *b, int *n) { return elfcore_write_prpsinfo(generic, b, n, "app", "app -v"); }, true},
      {"process status of a target without the hook",
       [&](char *b, int *n) { return elfcore_write_prstatus(generic, b, n, 1, 2, nullptr); }, true},
  };
  for (const auto &c : cases) {
    char *buf = nullptr;
    int size = 0;
    buf = elfcore_write_note(abfd_, buf, &size, "CORE", 1, "abcd", 4);
    ASSERT_NE(buf, nullptr);
    const std::string before(buf, static_cast<size_t>(size));
    // The cases overwrite the size they are given, so they get a copy.
    int n = size;
    EXPECT_EQ(c.write(buf, &n), nullptr) << c.what;
    // Where the writer frees, buf now dangles and must be neither read nor freed here.
    if (!c.frees) {
      // Left whole: the caller can still write out what it has.
      EXPECT_EQ(std::string(buf, before.size()), before) << c.what;
      free(buf);
    }
  }
  _oxl_delete_oxl(generic);
}

TEST_F(ElfCoreWrite, RegisterNotesTakeTheirOwnersAndTypes)
{
  struct {
    const char *section, *owner;
    unsigned int type;
  } cases[] = {{".reg2", "CORE", NT_FPREGSET},
               {".reg-arm-vfp", "LINUX", NT_ARM_VFP},
               {".reg-xstate", "LINUX", NT_X86_XSTATE}};
  // The section name alone picks owner and type: even the x86 state note is written for this ARM
  // target. A null buffer with size 0 starts a new one.
  for (const auto &c : cases) {
    int size = 0;
    char *buf = elfcore_write_register_note(abfd_, nullptr, &size, c.section, "abcd", 4);
    ASSERT_NE(buf, nullptr) << c.section;
    EXPECT_EQ(word(buf + 8), c.type) << c.section;
    EXPECT_STREQ(buf + 12, c.owner) << c.section;
    free(buf);
  }
}

TEST_F(ElfCoreWrite, AWrittenArmCoreFileReadsBack)
{
  // Process information of both forms, the status with its registers, and
  // the VFP registers, in one note segment.
  char *buf = nullptr;
  int size = 0;
  elf_internal_linux_prpsinfo info{};
  info.pr_pid = 77;
  strcpy(info.pr_fname, "app");
  // The trailing space is deliberate: the reader drops it, as the failing command checked below
  // shows.
  strcpy(info.pr_psargs, "app -v ");
  buf = elfcore_write_linux_prpsinfo32(abfd_, buf, &size, &info);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(word(buf + 4), 124u) << "the ARM form has 16-bit ids";
  EXPECT_EQ(word(buf + 8), NT_PRPSINFO);
  // The descriptor starts at 20, after the 12-byte header and "CORE" padded to 8. The pid lies 12
  // bytes in, after four single bytes, a 4-byte flag word and two 16-bit ids.
  EXPECT_EQ(word(buf + 20 + 12), 77u) << "pr_pid";
  // The hook's note goes to a buffer of its own, so the core file holds only one process
  // information note.
  int hook_size = 0;
  char *hook = elfcore_write_prpsinfo(abfd_, nullptr, &hook_size, "app", "app -v ");
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(word(hook + 4), 124u);
  EXPECT_EQ(std::string(hook + 20 + 28), "app");
  free(hook);

  uint32_t regs[18];
  // Every register gets a different value, 0x1000 to 0x1011, so a swapped or shifted one shows up
  // in the comparison.
  for (unsigned int i = 0; i < 18; i++)
    regs[i] = 0x1000 + i;
  buf = elfcore_write_prstatus(abfd_, buf, &size, 77, 11, regs);
  std::string vfp(260, 'v');
  buf = elfcore_write_register_note(abfd_, buf, &size, ".reg-arm-vfp", vfp.data(), static_cast<int>(vfp.size()));
  ASSERT_NE(buf, nullptr);

  const std::string path = dir_.file("core");
  {
    oxl *out = oxl_openw(path.c_str(), "elf32-littlearm");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(oxl_set_format(out, OXL_FORMAT_CORE));
    ASSERT_TRUE(oxl_set_arch_mach(out, OXL_ARCH_ARM, 0));
    asection *note = oxl_make_section_anyway_with_flags(out, "note0", OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY);
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(oxl_set_section_size(out, note, static_cast<oxl_size_type>(size)));
    // The segment and the section's size are set before the contents, since writing contents needs
    // the file's layout.
    ASSERT_TRUE(oxl_record_phdr(out, PT_NOTE, false, 0, false, 0, false, false, 1, &note));
    ASSERT_TRUE(oxl_set_section_contents(out, note, buf, 0, static_cast<oxl_size_type>(size)));
    ASSERT_TRUE(oxl_close(out)) << oxl_errmsg(oxl_get_error());
  }
  free(buf);
  EXPECT_TRUE(read_cleanly("llvm-readelf -a -W", path));

  ReadBack back(path, OXL_FORMAT_CORE);
  ASSERT_TRUE(back.ok);
  // Both notes carry pid 77, but the signal comes only from the status and the command only from
  // the process information.
  EXPECT_EQ(oxl_core_file_pid(back.abfd), 77);
  EXPECT_EQ(oxl_core_file_failing_signal(back.abfd), 11);
  EXPECT_STREQ(oxl_core_file_failing_command(back.abfd), "app -v");
  // The file was written with a single section, "note0"; the reader makes the register sections
  // from the notes inside it.
  asection *reg = oxl_get_section_by_name(back.abfd, ".reg");
  ASSERT_NE(reg, nullptr);
  // 18 registers of 4 bytes: just the register block of the status note, not its whole descriptor.
  ASSERT_EQ(reg->size, 72u);
  uint32_t got[18];
  ASSERT_TRUE(oxl_get_section_contents(back.abfd, reg, got, 0, sizeof got));
  EXPECT_EQ(memcmp(got, regs, sizeof got), 0);
  asection *vfp_sec = oxl_get_section_by_name(back.abfd, ".reg-arm-vfp");
  ASSERT_NE(vfp_sec, nullptr);
  EXPECT_EQ(vfp_sec->size, 260u);
}
