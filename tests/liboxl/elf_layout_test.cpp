// The segment map and the layout of executables: which sections share a
// PT_LOAD, the other segments the writer makes (notes, thread-local
// storage, interpreter and program headers, properties, stack, exception
// frames, read-only after relocation), the offsets of the loaded sections,
// and the layouts the writer refuses.

#include "elf_write_util.h"

#include "oxl-link.h"

namespace {

using namespace oxl_test;

constexpr flagword CODE = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY | OXL_SEC_CODE;
constexpr flagword RODATA = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY;
constexpr flagword DATA = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS;
constexpr flagword BSS = OXL_SEC_ALLOC;
constexpr flagword TDATA = DATA | OXL_SEC_THREAD_LOCAL;
constexpr flagword TBSS = BSS | OXL_SEC_THREAD_LOCAL;

struct Sec {
  const char *name;
  flagword flags;
  oxl_vma vma;
  oxl_size_type size;
  unsigned int align_power = 2;
  unsigned int type = 0;  // a preset ELF type (notes)
};

// The writer's map: each segment's type and sections, "+H" for one that
// holds the file and program headers.
std::string describe(oxl *abfd)
{
  std::string s;
  for (const elf_segment_map *m = elf_seg_map(abfd); m != nullptr; m = m->next) {
    const char *type = get_segment_type(static_cast<unsigned int>(m->p_type));
    char buf[32];
    if (type == nullptr) {
      snprintf(buf, sizeof buf, "%#lx", m->p_type);
      type = buf;
    }
    if (!s.empty())
      s += ' ';
    s += type;
    if (m->includes_filehdr && m->includes_phdrs)
      s += "+H";
    s += '[';
    for (unsigned int i = 0; i < m->count; i++)
      s += (i != 0 ? " " : "") + std::string(m->sections[i]->name);
    s += ']';
  }
  return s;
}

// Makes the sections of an executable (paged, the ARM page size of 64 KiB)
// and lays it out through its first contents.
struct Executable {
  ScratchDir dir;
  std::string path = dir.file("a.out");
  ElfOutput out{path, "elf32-littlearm", OXL_FILE_EXEC | OXL_FILE_PAGED};
  std::vector<asection *> secs;

  explicit Executable(const std::vector<Sec> &list)
  {
    for (const Sec &s : list) {
      secs.push_back(out.section(s.name, s.flags, s.size, s.align_power, s.vma));
      if (s.type != 0)
        elf_section_data_of(secs.back())->this_hdr.sh_type = s.type;
      // An unwind index table is linked to the code before it.
      if (std::string(s.name) == ".ARM.exidx")
        elf_section_link(elf_section_data_of(secs.back()))->linked_to = secs.front();
    }
  }
  bool lay_out() { return _oxl_elf_compute_section_file_positions(out.abfd, nullptr); }
  // Writes every section's contents and the file: zeros, or notes of an
  // empty "ZUN" descriptor (16 bytes each) in a note section.
  bool write()
  {
    for (asection *s : secs) {
      if ((s->flags & OXL_SEC_HAS_CONTENTS) == 0)
        continue;
      std::string bytes(s->size, '\0');
      if (elf_section_data_of(s)->this_hdr.sh_type == SHT_NOTE)
        for (size_t at = 0; at + 16 <= bytes.size(); at += 16)
          bytes.replace(at, 16, std::string("\4\0\0\0\0\0\0\0\1\0\0\0ZUN\0", 16));
      if (!out.contents(s, bytes))
        return false;
    }
    return out.close();
  }
};

TEST(ElfLayout, SegmentsOfTheSectionsByTheirAddressesAndKinds)
{
  const oxl_vma P = 0x10000;
  struct {
    const char *what;
    std::vector<Sec> sections;
    std::string map;
  } cases[] = {
      {"code and data on different pages",
       {{".text", CODE, P + 0x100, 0x100}, {".data", DATA, 2 * P, 8}},
       "LOAD+H[.text] LOAD[.data]"},
      {"data on the page where code ends",
       {{".text", CODE, P + 0x100, 0x100}, {".data", DATA, P + 0x200, 8}},
       "LOAD+H[.text .data]"},
      {"contents after a .bss on the next page",
       {{".data", DATA, P + 0x100, 0x10}, {".bss", BSS, P + 0x110, 0x10}, {".data2", DATA, 2 * P + 0x100, 4}},
       "LOAD+H[.data .bss] LOAD[.data2]"},
      {"contents after a .bss on its page: the .bss is given file space",
       {{".data", DATA, P + 0x100, 0x10}, {".bss", BSS, P + 0x110, 0x10}, {".data2", DATA, P + 0x120, 4}},
       "LOAD+H[.data .bss .data2]"},
      {"thread-local storage",
       {{".text", CODE, P + 0x100, 4}, {".tdata", TDATA, 2 * P, 8}, {".tbss", TBSS, 2 * P + 8, 8}},
       "LOAD+H[.text] LOAD[.tdata .tbss] TLS[.tdata .tbss]"},
      {"a .tbss alone takes no PT_LOAD",
       {{".text", CODE, P + 0x100, 4}, {".tbss", TBSS, 2 * P, 8}},
       "LOAD+H[.text] TLS[.tbss]"},
      {"an interpreter: the program headers come first",
       {{".interp", RODATA, P + 0x100, 0x10, 0}, {".text", CODE, P + 0x110, 4}},
       "PHDR[] INTERP[.interp] LOAD+H[.interp .text]"},
      {"adjacent notes of one alignment share a segment",
       {{".note.a", RODATA, P + 0x100, 0x10, 2, SHT_NOTE}, {".note.b", RODATA, P + 0x110, 0x10, 2, SHT_NOTE}},
       "LOAD+H[.note.a .note.b] NOTE[.note.a .note.b]"},
      {"notes of different alignments do not",
       {{".note.a", RODATA, P + 0x100, 0x10, 2, SHT_NOTE}, {".note.b", RODATA, P + 0x110, 0x10, 3, SHT_NOTE}},
       "LOAD+H[.note.a .note.b] NOTE[.note.a] NOTE[.note.b]"},
      {"program properties",
       {{".text", CODE, P + 0x100, 4}, {".note.zun.property", RODATA, P + 0x108, 0x10, 2, SHT_NOTE}},
       "LOAD+H[.text .note.zun.property] NOTE[.note.zun.property] 0x6474e553[.note.zun.property]"},
      {"an unwind index table gets its own segment first",
       {{".text", CODE, P + 0x100, 8}, {".ARM.exidx", RODATA, P + 0x108, 8}},
       "0x70000001[.ARM.exidx] LOAD+H[.text .ARM.exidx]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Executable exe(c.sections);
    ASSERT_TRUE(exe.lay_out()) << oxl_errmsg(oxl_get_error());
    EXPECT_EQ(describe(exe.out.abfd), c.map);
    ASSERT_TRUE(exe.write()) << oxl_errmsg(oxl_get_error());
    EXPECT_TRUE(read_cleanly("llvm-readelf -a -W", exe.path));
  }
}

TEST(ElfLayout, LoadedSectionsLieAtOffsetsCongruentToTheirAddresses)
{
  Executable exe({{".text", CODE, 0x10100, 0x30}, {".data", DATA, 0x23456, 6, 1}, {".bss", BSS, 0x50000, 0x10}});
  ASSERT_TRUE(exe.write());
  ReadBack back(exe.path);
  ASSERT_TRUE(back.ok);
  const elf_internal_ehdr *eh = elf_elfheader(back.abfd);
  ASSERT_EQ(eh->e_phnum, 3u);
  const elf_internal_phdr *ph = elf_tdata(back.abfd)->phdr;
  for (unsigned int i = 0; i < eh->e_phnum; i++) {
    EXPECT_EQ(ph[i].p_type, PT_LOAD);
    EXPECT_EQ(ph[i].p_align, 0x10000u);
    EXPECT_EQ(ph[i].p_offset % 0x10000, ph[i].p_vaddr % 0x10000) << i;
  }
  // The first segment starts with the headers; a segment of NOBITS
  // sections only is aligned but takes no file space.
  EXPECT_EQ(ph[0].p_offset, 0u);
  EXPECT_EQ(ph[0].p_vaddr, 0x10000u);
  EXPECT_EQ(ph[2].p_filesz, 0u);
  EXPECT_EQ(ph[2].p_memsz, 0x10u);
  EXPECT_TRUE(read_cleanly("llvm-readelf -a -W", exe.path));
}

// After the layout each allocated section is found in the program header
// of its segment; a section of no segment is in none.
TEST(ElfLayout, TheSegmentOfASection)
{
  Executable exe({{".text", CODE, 0x10100, 0x30},
                  {".data", DATA, 0x23456, 6, 1},
                  {".bss", BSS, 0x50000, 0x10},
                  {".comment", OXL_SEC_HAS_CONTENTS, 0, 4, 0}});
  ASSERT_TRUE(exe.lay_out()) << oxl_errmsg(oxl_get_error());
  oxl *abfd = exe.out.abfd;
  struct {
    size_t sec;
    oxl_vma vaddr;
  } cases[] = {{0, 0x10000}, {1, 0x23456}, {2, 0x50000}};
  for (const auto &c : cases) {
    elf_internal_phdr *ph = _oxl_elf_find_segment_containing_section(abfd, exe.secs[c.sec]);
    ASSERT_NE(ph, nullptr) << exe.secs[c.sec]->name;
    EXPECT_EQ(ph->p_type, PT_LOAD);
    EXPECT_EQ(ph->p_vaddr, c.vaddr) << exe.secs[c.sec]->name;
  }
  EXPECT_EQ(_oxl_elf_find_segment_containing_section(abfd, exe.secs[3]), nullptr);
}

TEST(ElfLayout, ThreadLocalSectionsMustBeAdjacent)
{
  Executable exe({{".tdata", TDATA, 0x10100, 4}, {".data", DATA, 0x10104, 4}, {".tbss", TBSS, 0x10108, 4}});
  std::string err = capture_stderr([&] { EXPECT_FALSE(exe.lay_out()); });
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
  EXPECT_NE(err.find("TLS sections are not adjacent:\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\t    TLS: .tdata\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\tnon-TLS: .data\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\t    TLS: .tbss\n"), std::string::npos) << err;
}

TEST(ElfLayout, StackAndExceptionFrameSegments)
{
  Executable exe({{".text", CODE, 0x10100, 8}, {".eh_frame_hdr", RODATA, 0x10108, 8}});
  elf_output_data *o = elf_tdata(exe.out.abfd)->o;
  o->stack_flags = PF_R | PF_W;
  o->eh_frame_hdr = exe.secs[1];
  oxl_section_link(exe.secs[1])->output_section = exe.secs[1];
  ASSERT_TRUE(exe.lay_out());
  EXPECT_EQ(describe(exe.out.abfd), "LOAD+H[.text .eh_frame_hdr] EH_FRAME[.eh_frame_hdr] STACK[]");
  const elf_internal_phdr *ph = elf_tdata(exe.out.abfd)->phdr;
  EXPECT_EQ(ph[2].p_flags, PF_R | PF_W);
  EXPECT_EQ(ph[2].p_align, 16u);
  ASSERT_TRUE(exe.write());
  // (The exception-frame table holds zeros: only the headers are judged.)
  EXPECT_TRUE(read_cleanly("llvm-readelf -h -l -S -W", exe.path));
}

TEST(ElfLayout, ALinkGetsItsReadOnlyAfterRelocationSegmentAndTheHeaderSymbol)
{
  Executable exe({{".text", CODE, 0x10100, 8}, {".data.rel.ro", DATA, 0x20000, 8}, {".data", DATA, 0x20008, 8}});
  oxl *abfd = exe.out.abfd;
  oxl_link_info info{};
  info.output_kind = output_pde;
  info.output_oxl = abfd;
  info.relro = 1;
  info.relro_start = 0x20000;
  info.relro_end = 0x20008;
  info.link_hash = _oxl_generic_link_hash_table_create(abfd);
  ASSERT_NE(info.link_hash, nullptr);
  oxl_link_hash_entry *ehdr = oxl_link_hash_lookup(info.link_hash, "__ehdr_start", true, false, false);
  ehdr->state = LINK_HASH_UNDEFINED;

  ASSERT_TRUE(_oxl_elf_map_sections_to_segments(abfd, &info));
  ASSERT_TRUE(_oxl_elf_compute_section_file_positions(abfd, &info)) << oxl_errmsg(oxl_get_error());
  EXPECT_EQ(describe(abfd), "LOAD+H[.text] LOAD[.data.rel.ro .data] RELRO[]");
  const elf_internal_phdr *ph = elf_tdata(abfd)->phdr;
  EXPECT_EQ(ph[2].p_vaddr, 0x20000u);
  EXPECT_EQ(ph[2].p_memsz, 8u);
  EXPECT_EQ(ph[2].p_flags, PF_R);
  // "__ehdr_start" is defined at the ELF header, relative to .text.
  EXPECT_EQ(ehdr->state, LINK_HASH_DEFINED);
  EXPECT_EQ(ehdr->def_section, exe.secs[0]);
  EXPECT_EQ(ehdr->def_section->vma + ehdr->def_value, 0x10000u);
  abfd->link.hash_table->free_table(abfd);
}

TEST(ElfLayout, TheLayoutsTheWriterRefuses)
{
  // A program header table first that the first PT_LOAD does not cover.
  {
    Executable exe({{".text", CODE, 0x10100, 8}});
    oxl *abfd = exe.out.abfd;
    asection *text = exe.secs[0];
    ASSERT_TRUE(oxl_record_phdr(abfd, PT_PHDR, false, 0, true, 0x100, false, true, 0, nullptr));
    ASSERT_TRUE(oxl_record_phdr(abfd, PT_LOAD, false, 0, false, 0, false, false, 1, &text));
    std::string err = capture_stderr([&] { EXPECT_FALSE(exe.lay_out()); });
    EXPECT_NE(err.find("error: PHDR segment not covered by LOAD segment"), std::string::npos) << err;
  }
  // Room set aside for fewer program headers than the map has.
  {
    Executable exe({{".text", CODE, 0x10100, 8}, {".data", DATA, 0x20000, 8}});
    oxl *abfd = exe.out.abfd;
    oxl_link_info info{};
    info.output_oxl = abfd;
    ASSERT_TRUE(_oxl_elf_map_sections_to_segments(abfd, &info));
    elf_tdata(abfd)->o->program_header_size = 32;
    std::string err = capture_stderr([&] { EXPECT_FALSE(_oxl_elf_compute_section_file_positions(abfd, &info)); });
    EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
    EXPECT_NE(err.find("32 bytes were set aside for program headers, but 2 need 64"), std::string::npos) << err;
  }
  // A section that its segment cannot hold (its address lies elsewhere):
  // the write fails instead of making a file whose loader maps something
  // else, and no file is left.
  {
    Executable exe({{".a", DATA, 0x10100, 8}, {".b", DATA, 0x50000, 8}});
    oxl *abfd = exe.out.abfd;
    exe.secs[1]->lma = 0x10108;  // loaded right after .a, run elsewhere
    asection *both[] = {exe.secs[0], exe.secs[1]};
    ASSERT_TRUE(oxl_record_phdr(abfd, PT_LOAD, false, 0, false, 0, true, true, 2, both));
    std::string err = capture_stderr([&] { EXPECT_FALSE(exe.write()); });
    EXPECT_NE(err.find("section `.b' can't be allocated in segment 0\nLOAD: .a .b\n"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(exe.path));
  }
}

TEST(ElfLayout, SegmentTypeNames)
{
  EXPECT_STREQ(get_segment_type(PT_LOAD), "LOAD");
  EXPECT_STREQ(get_segment_type(PT_ZUN_RELRO), "RELRO");
  EXPECT_EQ(get_segment_type(0x70000001), nullptr) << "the ARM unwind segment has no name here";
}

}  // namespace
