// Core files written byte by byte: ARM Linux process-status and
// process-information notes, the ".reg" and thread sections they make,
// the core queries, the notes of other systems, and damaged notes.
#include "syms_testutil.h"

using namespace oxl_test;

namespace {

// Equality over all three fields lets a test compare a whole list of sections at once, so one that
// is missing, extra, moved or out of order fails it.
struct SecView {
  std::string name;
  oxl_size_type size;
  file_ptr filepos;
  bool operator==(const SecView &) const = default;
};

std::ostream &operator<<(std::ostream &os, const SecView &s)
{
  return os << s.name << ":" << std::hex << s.size << "@" << s.filepos;
}

// The sections made from notes (everything but the segments' own).
std::vector<SecView> note_sections(oxl *abfd)
{
  std::vector<SecView> out;
  // The result keeps the order of the handle's list, which the tests therefore check too. The
  // segments' own sections are told by the first four letters of their names.
  for (asection *s = abfd->sections; s != nullptr; s = s->next)
    if (strncmp(s->name, "note", 4) != 0 && strncmp(s->name, "load", 4) != 0)
      out.push_back({s->name, s->size, s->filepos});
  return out;
}

// Where the descriptor of the k-th note of the first note segment lies.
file_ptr desc_pos(const CoreImage &core, size_t k, const std::vector<std::string> &notes)
{
  // The notes start right after the 52-byte ELF header and the 32-byte program headers, one for
  // each segment. A note segment and a load segment give 52 + 2 * 32 = 116.
  file_ptr pos = 52 + static_cast<file_ptr>((core.note_segments.size() + core.loads.size()) * 32);
  for (size_t i = 0; i < k; i++)
    pos += static_cast<file_ptr>(notes[i].size());
  uint32_t namesz;
  memcpy(&namesz, notes[k].data(), 4);
  if (core.big)
    namesz = __builtin_bswap32(namesz);
  // Skips the 12-byte note header and the name, padded to 4 bytes. "CORE" with its NUL has length
  // 5, which rounds up to 8, so its descriptor lies 20 bytes into the note.
  return pos + 12 + ((namesz + 3) & ~3u);
}

}  // namespace

TEST(ArmCore, ThreadsRegistersAndProcess)
{
  for (bool big : {false, true}) {
    // The order matters: a thread's further notes belong to the status read last, so the ones with
    // 116 and 260 bytes come out under thread 101.
    std::vector<std::string> notes = {
        make_note("CORE", NT_PRSTATUS, arm_prstatus(11, 100, big), big),
        make_note("CORE", NT_PRSTATUS, arm_prstatus(0, 101, big), big),
        make_note("CORE", NT_FPREGSET, std::string(116, '\2'), big),
        make_note("CORE", NT_PRPSINFO, arm_psinfo(99, "app", "app -v ", big), big),
        make_note("CORE", NT_AUXV, std::string(16, '\3'), big),
        make_note("LINUX", 0x400, std::string(260, '\4'), big),
    };
    CoreImage core;
    core.big = big;
    std::string seg;
    for (const std::string &n : notes)
      seg += n;
    core.note_segments = {seg};
    core.loads = {{0x8000, 0x40, 0x100}};
    Handle h = open_as(core.build(), OXL_FORMAT_CORE, nullptr, "core");
    ASSERT_TRUE(h) << big;
    EXPECT_STREQ(h->target->target_name, big ? "elf32-bigarm" : "elf32-littlearm");
    const file_ptr p0 = desc_pos(core, 0, notes), p1 = desc_pos(core, 1, notes), p2 = desc_pos(core, 2, notes),
                   p4 = desc_pos(core, 4, notes), p5 = desc_pos(core, 5, notes);
    // Thread data gets a section named with the thread id, and the first of its kind also a plain
    // name over the same bytes. So ".reg" shows thread 100, while 101 adds no second one. The
    // registers are 72 bytes at offset 72 of the status.
    EXPECT_EQ(note_sections(h.get()), (std::vector<SecView>{
                                          {".reg/100", 72, p0 + 72},
                                          {".reg", 72, p0 + 72},
                                          {".reg/101", 72, p1 + 72},
                                          {".reg2/101", 116, p2},
                                          {".reg2", 116, p2},
                                          {".auxv", 16, p4},
                                          {".reg-arm-vfp/101", 260, p5},
                                          {".reg-arm-vfp", 260, p5},
                                      }))
        << big;
    asection *reg = oxl_get_section_by_name(h.get(), ".reg");
    EXPECT_EQ(reg->flags, OXL_SEC_HAS_CONTENTS);
    EXPECT_EQ(reg->alignment_power, 2u);
    EXPECT_EQ(oxl_get_section_by_name(h.get(), ".auxv")->alignment_power, 2u);
    std::string regs(72, '\0');
    ASSERT_TRUE(oxl_get_section_contents(h.get(), reg, regs.data(), 0, 72));
    EXPECT_EQ(regs, std::string(72, '\x11'));

    EXPECT_EQ(oxl_core_file_failing_signal(h.get()), 0);  // the last thread's
    // The process id is the 99 of the process information, not a thread id from the statuses.
    EXPECT_EQ(oxl_core_file_pid(h.get()), 99);
    EXPECT_STREQ(oxl_core_file_failing_command(h.get()), "app -v");
    EXPECT_STREQ(elf_tdata(h.get())->core->program, "app");
    EXPECT_EQ(elf_tdata(h.get())->core->lwpid, 101);
  }
}

TEST(ArmCore, SignalOfTheFailingThread)
{
  CoreImage core;
  // A later status replaces the signal of an earlier one, so -1 gives way to 6. In the test above
  // a later 0 replaced 11 in the same way.
  core.note_segments = {make_note("CORE", NT_PRSTATUS, arm_prstatus(-1, 7)) +
                        make_note("CORE", NT_PRSTATUS, arm_prstatus(6, 8))};
  Handle h = open_as(core.build(), OXL_FORMAT_CORE);
  ASSERT_TRUE(h);
  EXPECT_EQ(oxl_core_file_failing_signal(h.get()), 6);
  // Without a process-information note the thread id names the sections.
  EXPECT_NE(oxl_get_section_by_name(h.get(), ".reg/7"), nullptr);
  EXPECT_NE(oxl_get_section_by_name(h.get(), ".reg/8"), nullptr);
  EXPECT_EQ(oxl_core_file_failing_command(h.get()), nullptr);
  EXPECT_EQ(oxl_core_file_pid(h.get()), 0);
}

TEST(ArmCore, DescriptorsOfOtherSizesAreLeftAlone)
{
  // Four bytes more than the size the reader knows, so the status is passed over: no registers and
  // no signal, yet the file opens. The 100-byte process information is skipped too, and the values
  // of the one before it stay.
  std::string long_status = arm_prstatus(11, 100) + std::string(4, '\0');
  std::string psinfo = arm_psinfo(5, "prog", "prog arg  ");
  CoreImage core;
  core.note_segments = {make_note("CORE", NT_PRSTATUS, long_status) + make_note("CORE", NT_PRPSINFO, psinfo) +
                        make_note("CORE", NT_PRPSINFO, std::string(100, 'x'))};
  Handle h = open_as(core.build(), OXL_FORMAT_CORE);
  ASSERT_TRUE(h);
  EXPECT_EQ(oxl_get_section_by_name(h.get(), ".reg"), nullptr);
  EXPECT_EQ(oxl_core_file_failing_signal(h.get()), 0);
  // Two trailing blanks: one is taken off.
  EXPECT_STREQ(oxl_core_file_failing_command(h.get()), "prog arg ");
  EXPECT_EQ(oxl_core_file_pid(h.get()), 5);

  // A program name and command line that fill their fields are ended.
  CoreImage full;
  // Sixteen and eighty characters leave no room for a NUL in the record, so the reader must stop
  // at the field's end and add its own, or the name would run on into what follows.
  full.note_segments = {make_note("CORE", NT_PRPSINFO, arm_psinfo(1, std::string(16, 'p'), std::string(80, 'c')))};
  h = open_as(full.build(), OXL_FORMAT_CORE);
  ASSERT_TRUE(h);
  EXPECT_EQ(std::string(elf_tdata(h.get())->core->program), std::string(16, 'p'));
  EXPECT_EQ(std::string(oxl_core_file_failing_command(h.get())), std::string(80, 'c'));
}

TEST(ArmCore, MatchesExecutableByProgramName)
{
  CoreImage core;
  core.note_segments = {make_note("CORE", NT_PRPSINFO, arm_psinfo(5, "app", "app"))};
  Handle c = open_as(core.build(), OXL_FORMAT_CORE);
  ASSERT_TRUE(c);
  std::string exe = file_bytes(fixture("arm/hello-le.elf"));
  // The same bytes are opened under two names, so the last part of the path decides. "app" must
  // not match /bin/app2 merely because that begins the same.
  Handle app = open_as(exe, OXL_FORMAT_OBJECT, nullptr, "/bin/app");
  Handle app2 = open_as(exe, OXL_FORMAT_OBJECT, nullptr, "/bin/app2");
  Handle big = open_fixture("arm/hello-be.elf");
  ASSERT_TRUE(app && app2 && big);
  EXPECT_TRUE(core_file_matches_executable_p(c.get(), app.get()));
  EXPECT_FALSE(core_file_matches_executable_p(c.get(), app2.get()));
  // Cleared so that the error checked below comes from the next call and not from an earlier one.
  oxl_set_error(oxl_error_no_error);
  EXPECT_FALSE(core_file_matches_executable_p(c.get(), big.get()));
  EXPECT_EQ(oxl_get_error(), oxl_error_system_call);

  // A core that names no program matches any executable of its target.
  CoreImage anon;
  anon.note_segments = {make_note("CORE", NT_PRSTATUS, arm_prstatus(1, 2))};
  Handle a = open_as(anon.build(), OXL_FORMAT_CORE);
  ASSERT_TRUE(a);
  EXPECT_TRUE(core_file_matches_executable_p(a.get(), app2.get()));
}

TEST(ArmCore, DamagedNotesRejectTheCoreFile)
{
  std::string status = make_note("CORE", NT_PRSTATUS, arm_prstatus(11, 100));
  // The first case drops 4 descriptor bytes while the header states the full length. The next two
  // state lengths of 0x10000 and 0x100 with a few bytes behind them. The last leaves 8 bytes after
  // a whole note, too few for a 12-byte header. One bad note is enough to refuse the file.
  struct Case {
    const char *what;
    std::string notes;
    uint32_t align;
  } cases[] = {
      {"descriptor past the segment", status.substr(0, status.size() - 4), 4},
      {"length past the segment", Bytes{false, {}}.u32(5).u32(0x10000).u32(1).raw(std::string("CORE\0\0\0\0", 8)).b,
       4},
      {"name past the segment", Bytes{false, {}}.u32(0x100).u32(0).u32(1).raw("CORE").b, 4},
      {"alignment 16", status, 16},
      {"record shorter than a header", status + std::string(8, '\0'), 4},
  };
  for (const Case &c : cases) {
    CoreImage core;
    core.note_segments = {c.notes};
    core.note_align = c.align;
    EXPECT_FALSE(open_as(core.build(), OXL_FORMAT_CORE)) << c.what;
  }
  // A segment that ends beyond the file.
  CoreImage core;
  core.note_segments = {status};
  // Cut after it is built, so the program header still states the segment's full length, 10 bytes
  // more than the file holds.
  std::string bytes = core.build();
  bytes.resize(bytes.size() - 10);
  EXPECT_FALSE(open_as(bytes, OXL_FORMAT_CORE));
  // Alignment 0 to 3 reads as 4.
  core.note_align = 1;
  EXPECT_TRUE(open_as(core.build(), OXL_FORMAT_CORE));
}

TEST(CoreNotes, LinuxOnlyTypesNeedTheLinuxOwner)
{
  CoreImage core;
  // Type 0x400 makes no section here, since "CORE" and "LINUXX" are not exactly "LINUX". Such
  // notes, and the unknown 0x1234, are passed over without refusing the file.
  core.note_segments = {make_note("CORE", NT_PRSTATUS, arm_prstatus(1, 3)) + make_note("CORE", 0x400, "vfp!") +
                        make_note("LINUX", 0x202, "xstate") + make_note("LINUXX", 0x400, "no") +
                        make_note("CORE", 0x46494c45, "files") + make_note("CORE", 0x53494749, "siginfo") +
                        make_note("CORE", 0x1234, "ignored")};
  Handle h = open_as(core.build(), OXL_FORMAT_CORE);
  ASSERT_TRUE(h);
  std::vector<std::string> names;
  for (const SecView &s : note_sections(h.get()))
    names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{".reg/3", ".reg", ".reg-xstate/3", ".reg-xstate",
                                             ".note.linuxcore.file/3", ".note.linuxcore.file",
                                             ".note.linuxcore.siginfo/3", ".note.linuxcore.siginfo"}));
}

TEST(CoreNotes, OtherSystemsOwners)
{
  // FreeBSD: process status (ELF32), process information, and an owner
  // that only begins with the name.
  Bytes fstatus{false, {}};
  // Seven words take 28 bytes and the registers 68, together the 96 in the second word. The third
  // word is the register length and the seventh the thread id.
  fstatus.u32(1).u32(96).u32(68).u32(0).u32(1100000).u32(9).u32(42).raw(std::string(68, '\5'));
  Bytes fpsinfo{false, {}};
  // The name field is 6 letters and 11 NULs, so the command starts at 8 + 17 = 25. Padding to 108
  // puts the process id in the last 4 of the 112 bytes.
  fpsinfo.u32(1).u32(112).raw("daemon").raw(std::string(11, '\0')).raw("daemon -f");
  fpsinfo.raw(std::string(108 - fpsinfo.b.size(), '\0')).u32(4242);
  // NetBSD: the thread is named in the owner.
  Bytes nproc{false, std::string(156, '\0')};
  // The signal is at offset 8, the process id at 80 and the command at 124.
  nproc.b.replace(8, 4, Bytes{false, {}}.u32(15).b);
  nproc.b.replace(80, 4, Bytes{false, {}}.u32(321).b);
  nproc.b.replace(124, 4, "nbsd");

  CoreImage core;
  core.note_segments = {make_note("FreeBSD", NT_PRSTATUS, fstatus.b) + make_note("FreeBSD", NT_PRPSINFO, fpsinfo.b) +
                        make_note("FreeBSD-extra", 8, "proc") + make_note("FreeBSD", 7, "thrmisc") +
                        make_note("NetBSD-CORE@7", 33, "regs") + make_note("NetBSD-CORE", 1, nproc.b) +
                        make_note("SPU/3/regs", 1, "spu!")};
  Handle h = open_as(core.build(), OXL_FORMAT_CORE);
  ASSERT_TRUE(h);
  std::vector<std::string> names;
  for (const SecView &s : note_sections(h.get()))
    names.push_back(s.name);
  // FreeBSD's thread 42 has already taken the plain ".reg", so ".reg/7" gets no plain twin; the
  // size 68 below shows whose registers it holds.
  EXPECT_EQ(names, (std::vector<std::string>{".reg/42", ".reg", ".note.freebsdcore.proc/42", ".note.freebsdcore.proc",
                                             ".thrmisc/42", ".thrmisc", ".reg/7", ".note.netbsdcore.procinfo/7",
                                             ".note.netbsdcore.procinfo", "SPU/3/regs"}));
  EXPECT_EQ(oxl_get_section_by_name(h.get(), ".reg")->size, 68u);
  elf_core_data *cd = elf_tdata(h.get())->core;
  // All these notes fill one set of core data, so the later NetBSD values stand: process 321, not
  // 4242, and "nbsd", not "daemon -f". The program name stays as FreeBSD gave it.
  EXPECT_EQ(cd->failing_signal, 15);
  EXPECT_EQ(cd->lwpid, 7);
  EXPECT_EQ(cd->pid, 321);
  EXPECT_STREQ(cd->program, "daemon");
  EXPECT_STREQ(cd->command, "nbsd");
  EXPECT_EQ(oxl_get_section_by_name(h.get(), "SPU/3/regs")->alignment_power, 1u);
}

TEST(CoreNotes, OpenBsdQnxAndWindows)
{
  Bytes oproc{false, std::string(104, '\0')};
  // The signal is at offset 8, the process id at 32 and the command at 72. With no thread known
  // yet, the process id 77 names the register section.
  oproc.b.replace(8, 4, Bytes{false, {}}.u32(4).b);
  oproc.b.replace(32, 4, Bytes{false, {}}.u32(77).b);
  oproc.b.replace(72, 5, "obsd!");
  // QNX thread status: pid, thread id 3, flags, signal 0 at 14; then
  // registers of that thread.
  Bytes qstatus{false, {}};
  qstatus.u32(55).u32(3).u32(0x80).u16(0).u16(0);
  Bytes wthread{false, std::string(728, '\0')};
  wthread.b.replace(0, 4, Bytes{false, {}}.u32(2).b);
  wthread.b.replace(8, 4, Bytes{false, {}}.u32(5).b);

  CoreImage core;
  core.note_segments = {make_note("OpenBSD", 10, oproc.b) + make_note("OpenBSD", 20, "oregs") +
                        make_note("OpenBSD", 11, "auxv") + make_note("QNX", 8, qstatus.b) +
                        make_note("QNX", 9, "qregs") + make_note("win32thread", 18, wthread.b)};
  Handle h = open_as(core.build(), OXL_FORMAT_CORE);
  ASSERT_TRUE(h);
  std::vector<std::string> names;
  for (const SecView &s : note_sections(h.get()))
    names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{".reg/77", ".reg", ".auxv", ".qnx_core_status/3", ".qnx_core_status",
                                             ".reg/3", ".reg/5"}));
  elf_core_data *cd = elf_tdata(h.get())->core;
  // The QNX status replaces process 77 with 55, but its signal 0 leaves OpenBSD's 4 standing. The
  // Windows note names its section after thread 5 without changing lwpid.
  EXPECT_EQ(cd->pid, 55);
  EXPECT_EQ(cd->lwpid, 3);
  EXPECT_EQ(cd->failing_signal, 4);
  EXPECT_STREQ(cd->command, "obsd!");
  // The 728-byte record less the 12 bytes before its registers.
  EXPECT_EQ(oxl_get_section_by_name(h.get(), ".reg/5")->size, 716u);
}

TEST(CoreNotes, ShortDescriptorsOfOtherSystemsRejectTheFile)
{
  // Unlike an ARM Linux status of unknown size, which is skipped, these refuse the file. NetBSD's
  // 100 bytes end before the command at 124 and OpenBSD's 50 before the one at 72. The register
  // case states 0x1000 bytes with 40 behind it, and the version case has 2 in place of 1.
  const std::pair<const char *, std::string> cases[] = {
      {"FreeBSD", make_note("FreeBSD", NT_PRSTATUS, std::string(20, '\0'))},
      {"FreeBSD version", make_note("FreeBSD", NT_PRSTATUS, Bytes{false, {}}.u32(2).raw(std::string(40, '\0')).b)},
      {"FreeBSD registers",
       make_note("FreeBSD", NT_PRSTATUS, Bytes{false, {}}.u32(1).u32(0).u32(0x1000).raw(std::string(40, '\0')).b)},
      {"NetBSD", make_note("NetBSD-CORE", 1, std::string(100, '\0'))},
      {"OpenBSD", make_note("OpenBSD", 10, std::string(50, '\0'))},
      {"QNX", make_note("QNX", 8, std::string(8, '\0'))},
  };
  for (const auto &[what, notes] : cases) {
    CoreImage core;
    core.note_segments = {notes};
    EXPECT_FALSE(open_as(core.build(), OXL_FORMAT_CORE)) << what;
  }
}

TEST(CoreNotes, CoreNotesInAnObjectAreNotRead)
{
  ElfImage img;
  // The note itself is sound, so it is the object format that keeps it unread, and the handle gets
  // no core data at all.
  img.sections.push_back(
      {.name = ".note", .type = SHT_NOTE, .align = 4, .data = make_note("CORE", NT_PRSTATUS, arm_prstatus(1, 2))});
  Handle h = open_as(img.build(), OXL_FORMAT_OBJECT);
  ASSERT_TRUE(h);
  EXPECT_EQ(oxl_get_section_by_name(h.get(), ".reg"), nullptr);
  EXPECT_EQ(elf_tdata(h.get())->core, nullptr);
}
