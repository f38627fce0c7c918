// Exception frames in a link: .eh_frame sections of objects parsed, FDEs
// of discarded code dropped, equal CIEs of two objects merged, offsets
// mapped, the edited records written and the search table built.

#include "elflink_util.h"

#include "elf_object_builder.h"
#include "elf_write_util.h"
#include "elflink-ehframe.h"
#include "scratch_dir.h"
#include "elflink-gc.h"

#include <gtest/gtest.h>

using namespace elflink_test;
using korvel_test::Bytes;
using korvel_test::ElfObject;

namespace {

constexpr uint32_t R_ARM_ABS32 = 2, R_ARM_REL32 = 3;
constexpr uint32_t TEXT = SHF_ALLOC | SHF_EXECINSTR;

// An output target whose section writes land in the sections' buffers.
const oxl_target capture_vec = [] {
  oxl_target t = arm_elf32_le_vec;
  t.set_section_contents = [](oxl *, asection *, const void *, file_ptr, oxl_size_type) { return true; };
  return t;
}();

// CIE records: "zR" with a pc-relative FDE encoding, or another
// augmentation given whole (its data after the return register).
std::string cie(const std::string &aug, const std::string &aug_data, const std::string &insns, int version = 1)
{
  Bytes body;
  body.u32(0).u8(version);
  body.s += aug;
  body.s.push_back('\0');
  body.u8(1).u8(0x7c).u8(14);
  body.s += aug_data;
  body.s += insns;
  while ((body.size() + 4) % 4 != 0)
    body.u8(0);
  Bytes rec;
  rec.u32(body.size());
  rec.s += body.s;
  return rec.s;
}
const std::string def_cfa("\x0c\x0d\x00", 3);
std::string zr_cie()
{
  return cie("zR", std::string("\x01\x1b", 2), def_cfa);
}

// An FDE at offset at naming the CIE at cie_at; pc_begin and range of
// width 4; with 'z' an empty augmentation.
std::string fde(uint32_t at, uint32_t cie_at, uint32_t range, bool z = true, const std::string &insns = "\x44\x0e\x08")
{
  Bytes body;
  body.u32(at + 4 - cie_at).u32(0).u32(range);
  if (z)
    body.uleb(0);
  body.s += insns;
  while ((body.size() + 4) % 4 != 0)
    body.u8(0);
  Bytes rec;
  rec.u32(body.size());
  rec.s += body.s;
  return rec.s;
}

// An object with code sections of 8 bytes and one .eh_frame whose FDEs
// (one per code section, after one CIE) point at them.
struct FrameObject {
  ElfObject o;
  std::vector<int> code;
  int eh = -1;
  uint32_t fde_reloc = R_ARM_REL32;

  FrameObject(const std::vector<std::string> &funcs, const std::string &cie_bytes, bool z = true,
              uint32_t reloc_type = R_ARM_REL32)
  {
    std::string frames = cie_bytes;
    std::vector<uint32_t> at;
    for (const std::string &f : funcs) {
      const int s = o.add_section(".text." + f, SHT_PROGBITS, TEXT, std::string(8, '\0'), 4);
      code.push_back(s);
      o.add_symbol(f, s, 0, 1, STT_FUNC, 8);
      at.push_back(static_cast<uint32_t>(frames.size()));
      frames += fde(at.back(), 0, 8, z);
    }
    eh = o.add_section(".eh_frame", SHT_PROGBITS, SHF_ALLOC, frames, 4);
    for (size_t i = 0; i < funcs.size(); i++)
      o.reloc(eh, at[i] + 8, o.section_symbol(code[i]), reloc_type);
  }
};

class EhFrameLink : public ::testing::Test {
protected:
  explicit EhFrameLink(oxl_link_output_kind kind = output_pde, const oxl_target *target = &capture_vec)
      : link(target, kind)
  {
  }

  void SetUp() override
  {
    ASSERT_TRUE(link.ok);
    text = oxl_make_section_with_flags(link.out, ".text", OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS);
    frames = oxl_make_section_with_flags(link.out, ".eh_frame", OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS);
    hdr = oxl_make_section_with_flags(link.out, ".eh_frame_hdr", OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS);
    text->vma = 0x1000;
    frames->vma = 0x2000;
    link.htab()->eh_info.u.dwarf.table = true;
  }

  oxl *add(FrameObject &f, const char *name) { return place(link.open(f.o.build(), name)); }
  oxl *add_file(const std::string &path, const char *name)
  {
    return place(link.open(oxl_test::file_bytes(path), name));
  }

  // An input in the link: its frames go to .eh_frame, everything else it
  // allocates to .text, one after the other.
  oxl *place(oxl *abfd)
  {
    EXPECT_NE(abfd, nullptr);
    if (abfd == nullptr || !link.add(abfd))
      return nullptr;
    for (asection *s = abfd->sections; s != nullptr; s = s->next)
      if (strcmp(s->name, ".eh_frame") == 0) {
        oxl_section_link(s)->output_section = frames;
      } else if ((s->flags & OXL_SEC_ALLOC) != 0) {
        oxl_section_link(s)->output_section = text;
        oxl_section_link(s)->output_offset = text_used;
        text_used += s->size;
      }
    return abfd;
  }

  // Parses and edits one input's .eh_frame; lays it out after the last.
  bool edit(oxl *abfd)
  {
    asection *sec = oxl_get_section_by_name(abfd, ".eh_frame");
    elf_reloc_cookie cookie;
    if (!init_reloc_cookie_for_section(&cookie, &link.info, sec))
      return false;
    _oxl_elf_parse_eh_frame(abfd, &link.info, sec, &cookie);
    const bool changed =
        _oxl_elf_discard_section_eh_frame(abfd, &link.info, sec, oxl_elf_reloc_symbol_deleted_p, &cookie);
    fini_reloc_cookie_for_section(&cookie, sec);
    oxl_section_link(sec)->output_offset = frames_used;
    frames_used += sec->size;
    edited.push_back(sec);
    return changed;
  }

  // Writes every edited input into the output's buffer, each given the
  // pc-relative values the relocations would have put there.
  std::string write()
  {
    frames->size = frames_used;
    out.assign(frames_used, '\0');
    frames->contents = reinterpret_cast<oxl_byte *>(out.data());
    for (asection *sec : edited) {
      oxl_byte *raw = nullptr;
      EXPECT_TRUE(oxl_malloc_and_get_section(sec->owner, sec, &raw));
      std::string buf(reinterpret_cast<char *>(raw), oxl_section_rawsize(sec));
      free(raw);
      buf.resize(std::max(oxl_section_rawsize(sec), sec->size) + 16, '\0');
      elf_reloc_cookie cookie;
      EXPECT_TRUE(init_reloc_cookie_for_section(&cookie, &link.info, sec));
      for (const elf_internal_rela *r = cookie.rels; r < cookie.relend; ++r) {
        asection *target = oxl_section_from_elf_index(sec->owner, cookie.locsyms[r->r_info >> 8].st_shndx);
        const oxl_vma s = oxl_output_section(target)->vma + oxl_output_offset(target);
        const oxl_vma p = oxl_output_section(sec)->vma + oxl_output_offset(sec) + r->r_offset;
        const uint32_t v = (r->r_info & 0xff) == R_ARM_REL32 ? static_cast<uint32_t>(s - p) : static_cast<uint32_t>(s);
        memcpy(&buf[r->r_offset], &v, 4);
      }
      fini_reloc_cookie_for_section(&cookie, sec);
      EXPECT_TRUE(
          _oxl_elf_write_section_eh_frame(link.out, &link.info, sec, reinterpret_cast<oxl_byte *>(buf.data())));
    }
    frames->contents = nullptr;
    return out;
  }

  ElfLink link;
  asection *text = nullptr, *frames = nullptr, *hdr = nullptr;
  oxl_size_type text_used = 0, frames_used = 0;
  std::vector<asection *> edited;
  std::string out;
};

// What llvm-dwarfdump reads in frames written here, put in an object of
// their own: its listing, or a failure when it complains.
::testing::AssertionResult dwarfdump_reads(const std::string &frames, std::string *listing)
{
  ElfObject o;
  o.add_section(".eh_frame", SHT_PROGBITS, SHF_ALLOC, frames, 4);
  korvel_test::ScratchDir dir;
  const std::string path = dir.file("frames.o");
  FILE *f = fopen(path.c_str(), "wb");
  const std::string bytes = o.build();
  if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
    return ::testing::AssertionFailure() << "cannot write " << path;
  *listing = oxl_test::run_tool("llvm-dwarfdump --eh-frame " + path).out;
  return oxl_test::read_cleanly("llvm-dwarfdump --eh-frame", path);
}

size_t count_of(const std::string &text, const std::string &what)
{
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}

uint32_t word(const std::string &s, size_t at)
{
  uint32_t v;
  memcpy(&v, s.data() + at, 4);
  return v;
}

TEST_F(EhFrameLink, FramesOfDiscardedCodeGoAndEqualCiesMerge)
{
  FrameObject a({"f", "g"}, zr_cie()), b({"h"}, zr_cie());
  oxl *abfd = add(a, "a.o");
  oxl *bbfd = add(b, "b.o");
  ASSERT_NE(abfd, nullptr);
  ASSERT_NE(bbfd, nullptr);
  // g's code was discarded (another copy of it was kept).
  oxl_section_link(oxl_get_section_by_name(abfd, ".text.g"))->output_section = oxl_abs_section_ptr;

  EXPECT_TRUE(edit(abfd));
  EXPECT_TRUE(edit(bbfd));
  asection *aeh = edited[0], *beh = edited[1];
  // a keeps its CIE and f's FDE; b only h's FDE, pointing back at a's CIE.
  EXPECT_EQ(oxl_section_rawsize(aeh), 60u);
  EXPECT_EQ(aeh->size, 40u);
  EXPECT_EQ(oxl_section_rawsize(beh), 40u);
  EXPECT_EQ(beh->size, 20u);
  EXPECT_EQ(link.htab()->eh_info.u.dwarf.fde_count, 2u);
  EXPECT_TRUE(link.htab()->eh_info.u.dwarf.table);

  // Old offsets map to new ones; removed records answer -1.
  EXPECT_EQ(_oxl_elf_eh_frame_section_offset(link.out, &link.info, aeh, 28), 28u);
  EXPECT_EQ(_oxl_elf_eh_frame_section_offset(link.out, &link.info, aeh, 48), static_cast<oxl_vma>(-1));
  EXPECT_EQ(_oxl_elf_eh_frame_section_offset(link.out, &link.info, beh, 4), static_cast<oxl_vma>(-1));
  EXPECT_EQ(_oxl_elf_eh_frame_section_offset(link.out, &link.info, beh, 28), 8u);
  EXPECT_EQ(_oxl_elf_eh_frame_section_offset(link.out, &link.info, beh, 40), 20u);

  const std::string bytes = write();
  ASSERT_EQ(bytes.size(), 60u);
  EXPECT_EQ(bytes.substr(0, 20), zr_cie());
  // f's FDE: CIE pointer back to 0, pc_begin reaching .text+0.
  EXPECT_EQ(word(bytes, 20), 16u);
  EXPECT_EQ(word(bytes, 24), 24u);
  EXPECT_EQ(0x2000 + 28 + static_cast<int32_t>(word(bytes, 28)), 0x1000);
  // h's FDE at 40 of the output: its CIE pointer crosses into a's section,
  // and its pc_begin, moved up by 20 bytes, still reaches h at .text+16.
  EXPECT_EQ(word(bytes, 44), 44u);
  EXPECT_EQ(0x2000 + 48 + static_cast<int32_t>(word(bytes, 48)), 0x1010);
  std::string listing;
  EXPECT_TRUE(dwarfdump_reads(bytes, &listing));
  EXPECT_EQ(count_of(listing, " CIE\n"), 1u) << listing;
  EXPECT_EQ(count_of(listing, " FDE cie=00000000"), 2u) << listing;

  // The header: its search table over both FDEs, sorted by address.
  oxl_section_link(hdr)->output_section = hdr;
  hdr->vma = 0x3000;
  link.info.eh_frame_hdr_type = 1;
  link.htab()->eh_info.hdr_sec = hdr;
  ASSERT_TRUE(_oxl_elf_discard_section_eh_frame_hdr(link.out, &link.info));
  ASSERT_EQ(hdr->size, 28u);
  std::string hbytes(28, '\0');
  hdr->contents = reinterpret_cast<oxl_byte *>(hbytes.data());
  EXPECT_TRUE(_oxl_elf_write_section_eh_frame_hdr(link.out, &link.info));
  hdr->contents = nullptr;
  EXPECT_EQ(hbytes.substr(0, 4), std::string("\x01\x1b\x03\x3b", 4));
  EXPECT_EQ(static_cast<int32_t>(word(hbytes, 4)), 0x2000 - 0x3004);
  EXPECT_EQ(word(hbytes, 8), 2u);
  EXPECT_EQ(static_cast<int32_t>(word(hbytes, 12)), 0x1000 - 0x3000);
  EXPECT_EQ(static_cast<int32_t>(word(hbytes, 16)), 0x2014 - 0x3000);
  EXPECT_EQ(static_cast<int32_t>(word(hbytes, 20)), 0x1010 - 0x3000);
  EXPECT_EQ(static_cast<int32_t>(word(hbytes, 24)), 0x2028 - 0x3000);
}

TEST_F(EhFrameLink, DiscardInfoEditsEveryInputAndPadsAllButTheLast)
{
  FrameObject a({"f", "g"}, zr_cie()), b({"h"}, zr_cie());
  // Both end in a terminator; only the last input's stays.
  a.o.sections[static_cast<size_t>(a.eh)].data += std::string(4, '\0');
  b.o.sections[static_cast<size_t>(b.eh)].data += std::string(4, '\0');
  oxl *abfd = add(a, "a.o");
  oxl *bbfd = add(b, "b.o");
  ASSERT_TRUE(abfd && bbfd);
  oxl_link_order last{};
  last.type = LINK_ORDER_INDIRECT;
  last.u.indirect.section = oxl_get_section_by_name(bbfd, ".eh_frame");
  oxl_section_link(frames)->map_tail.link_order = &last;
  frames->alignment_power = 3;
  link.info.eh_frame_hdr_type = 1;
  link.htab()->eh_info.hdr_sec = hdr;
  oxl_section_link(hdr)->output_section = hdr;
  EXPECT_EQ(oxl_elf_discard_info(link.out, &link.info), 1);
  asection *aeh = oxl_get_section_by_name(abfd, ".eh_frame"), *beh = oxl_get_section_by_name(bbfd, ".eh_frame");
  // a keeps its 60 bytes of records and is padded to the output's
  // alignment; b, the last, loses its CIE to a's and keeps its FDE and
  // terminator unpadded.
  EXPECT_EQ(aeh->size, 64u);
  EXPECT_EQ(beh->size, 24u);
  EXPECT_EQ(hdr->size, 8u + 4 + 8 * 3);
  oxl_section_link(frames)->map_tail.link_order = nullptr;
}

TEST_F(EhFrameLink, AssembledFramesWithAPersonalityAndAnLsda)
{
  // "zR" and "zPLR" CIEs as the assembler makes them; the first function
  // is discarded, and its FDE and CIE with it.
  oxl *abfd = add_file(oxl_test::fixture("link-sections/frames.o"), "frames.o");
  ASSERT_NE(abfd, nullptr);
  oxl_section_link(oxl_get_section_by_name(abfd, ".text.first"))->output_section = oxl_abs_section_ptr;
  EXPECT_TRUE(edit(abfd));
  asection *sec = edited[0];
  ASSERT_EQ(sec->sec_info_type, static_cast<unsigned int>(SEC_INFO_TYPE_EH_FRAME));
  EXPECT_EQ(oxl_section_rawsize(sec), 0x60u);
  EXPECT_LT(sec->size, 0x60u - 40);
  EXPECT_EQ(_oxl_elf_eh_frame_section_offset(link.out, &link.info, sec, 0x1c), static_cast<oxl_vma>(-1));
  EXPECT_NE(_oxl_elf_eh_frame_section_offset(link.out, &link.info, sec, 0x50), static_cast<oxl_vma>(-1));
  EXPECT_EQ(link.htab()->eh_info.u.dwarf.fde_count, 1u);
  EXPECT_TRUE(reports().empty()) << reports()[0];

  const std::string bytes = write();
  std::string listing;
  EXPECT_TRUE(dwarfdump_reads(bytes, &listing));
  EXPECT_EQ(count_of(listing, " CIE\n"), 1u) << listing;
  EXPECT_EQ(count_of(listing, "Augmentation:          \"zPLR\""), 1u) << listing;
  EXPECT_EQ(count_of(listing, " FDE cie=00000000"), 1u) << listing;
}

TEST_F(EhFrameLink, CiesWithLongInstructionsNeverMerge)
{
  // 60 bytes of instructions that differ only after byte 50.
  std::string long1(60, '\x0b'), long2 = long1;
  long2[55] = '\x0a';
  FrameObject a({"f"}, cie("zR", std::string("\x01\x1b", 2), long1));
  FrameObject b({"h"}, cie("zR", std::string("\x01\x1b", 2), long1));
  FrameObject c({"k"}, cie("zR", std::string("\x01\x1b", 2), long2));
  oxl *abfd = add(a, "a.o"), *bbfd = add(b, "b.o"), *cbfd = add(c, "c.o");
  ASSERT_TRUE(abfd && bbfd && cbfd);
  edit(abfd);
  edit(bbfd);
  edit(cbfd);
  for (asection *s : edited)
    EXPECT_EQ(s->size, oxl_section_rawsize(s)) << s->owner->filename;
}

TEST_F(EhFrameLink, UnparsableSectionsAreLeftWholeAndStopTheTable)
{
  const std::string zr("\x01\x1b", 2);
  const struct {
    const char *what;
    std::string frames;
  } cases[] = {
      {"CIE version 2", cie("zR", zr, def_cfa, 2)},
      {"an augmentation of 20 characters", cie("zRRRRRRRRRRRRRRRRRRR", std::string("\x14\x1b", 2), def_cfa)},
      {"an unknown augmentation letter", cie("zQ", std::string("\x01\x00", 2), def_cfa)},
      {"two terminators in the middle", zr_cie() + std::string(8, '\0') + fde(28, 0, 8)},
      {"a set_loc in a CIE", cie("zR", zr, std::string("\x01\0\0\0\0", 5))},
      {"an FDE naming no CIE", fde(0, 8, 8)},
      {"a 64-bit length", std::string("\xff\xff\xff\xff", 4) + std::string(12, '\0')},
      {"a record running past the end", zr_cie().substr(0, 12)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ElfObject o;
    o.add_section(".eh_frame", SHT_PROGBITS, SHF_ALLOC, c.frames, 4);
    ElfLink l(&capture_vec);
    l.htab()->eh_info.u.dwarf.table = true;
    oxl *abfd = l.open(o.build(), "bad.o");
    ASSERT_NE(abfd, nullptr);
    ASSERT_TRUE(l.add(abfd));
    asection *sec = oxl_get_section_by_name(abfd, ".eh_frame");
    elf_reloc_cookie cookie;
    ASSERT_TRUE(init_reloc_cookie_for_section(&cookie, &l.info, sec));
    _oxl_elf_parse_eh_frame(abfd, &l.info, sec, &cookie);
    fini_reloc_cookie_for_section(&cookie, sec);
    EXPECT_EQ(sec->sec_info_type, static_cast<unsigned int>(SEC_INFO_TYPE_NONE));
    EXPECT_FALSE(l.htab()->eh_info.u.dwarf.table);
    EXPECT_EQ(reports(),
              std::vector<std::string>{"error in bad.o(.eh_frame); no .eh_frame_hdr table will be created"});
  }
}

TEST_F(EhFrameLink, AZeroRangeFdeIsDiscarded)
{
  FrameObject a({"f"}, zr_cie());
  // Range 0.
  std::string &data = a.o.sections[static_cast<size_t>(a.eh)].data;
  memset(&data[20 + 12], 0, 4);
  oxl *abfd = add(a, "a.o");
  ASSERT_NE(abfd, nullptr);
  edit(abfd);
  EXPECT_EQ(edited[0]->size, 0u);
  EXPECT_EQ(reports(), std::vector<std::string>{"note discarding zero address range FDE in a.o(.eh_frame).\n"});
}

TEST_F(EhFrameLink, DataRelativeFramesFailTheWrite)
{
  FrameObject a({"f"}, cie("zR", std::string("\x01\x3b", 2), def_cfa));
  oxl *abfd = add(a, "a.o");
  ASSERT_NE(abfd, nullptr);
  edit(abfd);
  asection *sec = edited[0];
  frames->size = frames_used;
  std::string outbuf(frames_used, '\0');
  frames->contents = reinterpret_cast<oxl_byte *>(outbuf.data());
  std::string buf = a.o.sections[static_cast<size_t>(a.eh)].data;
  buf[28] = 4;  // a non-zero data-relative value
  EXPECT_FALSE(_oxl_elf_write_section_eh_frame(link.out, &link.info, sec, reinterpret_cast<oxl_byte *>(buf.data())));
  frames->contents = nullptr;
  EXPECT_EQ(reports(), std::vector<std::string>{"DW_EH_PE_datarel unspecified for this architecture"});
}

TEST_F(EhFrameLink, TextRelativeFramesLeaveTheSearchTableOut)
{
  // Text-relative initial locations keep their values, but no address can
  // be computed for the table: the header is written without one.
  FrameObject a({"f"}, cie("zR", std::string("\x01\x23", 2), def_cfa));
  oxl *abfd = add(a, "a.o");
  ASSERT_NE(abfd, nullptr);
  edit(abfd);
  asection *sec = edited[0];
  frames->size = frames_used;
  std::string outbuf(frames_used, '\0');
  frames->contents = reinterpret_cast<oxl_byte *>(outbuf.data());
  std::string buf = a.o.sections[static_cast<size_t>(a.eh)].data;
  buf[28] = 4;  // a non-zero text-relative value
  EXPECT_TRUE(_oxl_elf_write_section_eh_frame(link.out, &link.info, sec, reinterpret_cast<oxl_byte *>(buf.data())));
  frames->contents = nullptr;
  EXPECT_EQ(word(outbuf, 28), 4u);
  EXPECT_EQ(link.htab()->eh_info.array_count, 0u);
  EXPECT_EQ(link.htab()->eh_info.u.dwarf.fde_count, 1u);

  oxl_section_link(hdr)->output_section = hdr;
  link.info.eh_frame_hdr_type = 1;
  link.htab()->eh_info.hdr_sec = hdr;
  ASSERT_TRUE(_oxl_elf_discard_section_eh_frame_hdr(link.out, &link.info));
  std::string hbytes(hdr->size, '\x55');
  hdr->contents = reinterpret_cast<oxl_byte *>(hbytes.data());
  EXPECT_TRUE(_oxl_elf_write_section_eh_frame_hdr(link.out, &link.info));
  hdr->contents = nullptr;
  EXPECT_EQ(hbytes.substr(0, 4), std::string("\x01\x1b\xff\xff", 4));
  EXPECT_EQ(reports(), std::vector<std::string>{});
}

class EhFramePicLink : public EhFrameLink {
protected:
  EhFramePicLink() : EhFrameLink(output_dll) {}
};

TEST_F(EhFramePicLink, AbsoluteFramesOfASharedObjectBecomePcRelative)
{
  // An empty augmentation and absolute pointers: 'z' and 'R' are added.
  FrameObject a({"f"}, cie("", "", def_cfa), false, R_ARM_ABS32);
  // A local label at the CIE's first instruction.
  a.o.add_symbol(".Lcfi", a.eh, 13, 0);
  oxl *abfd = add(a, "a.o");
  ASSERT_NE(abfd, nullptr);
  EXPECT_TRUE(edit(abfd));
  asection *sec = edited[0];
  // It moves past the two added letters and the two added data bytes.
  const elf_internal_shdr &symtab = elf_tdata(abfd)->symtab_hdr;
  ASSERT_NE(symtab.contents, nullptr);
  const auto *locals = reinterpret_cast<const elf_internal_sym *>(symtab.contents);
  const unsigned int eh_index = static_cast<unsigned int>(elf_section_data_of(sec)->this_idx);
  std::vector<oxl_vma> label_values;
  for (size_t i = 1; i < symtab.sh_info; i++)
    if (locals[i].st_shndx == eh_index && ELF_ST_TYPE(locals[i].st_info) == STT_NOTYPE)
      label_values.push_back(locals[i].st_value);
  EXPECT_EQ(label_values, std::vector<oxl_vma>{17});
  ASSERT_EQ(oxl_section_rawsize(sec), 36u);  // CIE 16, FDE 20
  // The CIE grows by 4 (two letters, two data bytes), the FDE by one
  // byte of augmentation size, rounded to 4.
  EXPECT_EQ(sec->size, 40u);
  // pc_begin needs no output relocation: the writer makes it relative.
  EXPECT_EQ(_oxl_elf_eh_frame_section_offset(link.out, &link.info, sec, 16 + 8), static_cast<oxl_vma>(-2));
  EXPECT_TRUE(link.htab()->eh_info.u.dwarf.table);

  const std::string bytes = write();
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(word(bytes, 0), 16u);
  EXPECT_EQ(bytes.substr(8, 4), std::string("\x01zR\0", 4));
  EXPECT_EQ(bytes.substr(15, 2), std::string("\x01\x1b", 2));
  EXPECT_EQ(bytes.substr(17, 3), def_cfa);
  EXPECT_EQ(word(bytes, 20), 16u);
  EXPECT_EQ(word(bytes, 24), 24u);
  EXPECT_EQ(0x2000 + 28 + static_cast<int32_t>(word(bytes, 28)), 0x1000);
  EXPECT_EQ(word(bytes, 32), 8u);
  EXPECT_EQ(bytes[36], '\0');    // the augmentation size
  EXPECT_EQ(bytes[37], '\x44');  // the instructions follow it
  std::string listing;
  EXPECT_TRUE(dwarfdump_reads(bytes, &listing));
  EXPECT_NE(listing.find("Augmentation:          \"zR\""), std::string::npos) << listing;
}

class EhFrameAlignedFdes : public EhFramePicLink {
protected:
  // Edits one input of twelve FDEs whose aligned encoding no search table
  // can hold; they stop the table with ten warnings and one more.
  void edit_and_expect_warnings()
  {
    std::vector<std::string> funcs;
    for (int i = 0; i < 12; i++)
      funcs.push_back("f" + std::to_string(i));
    FrameObject a(funcs, cie("zR", std::string("\x01\x50", 2), def_cfa), true, R_ARM_ABS32);
    oxl *abfd = add(a, "a.o");
    ASSERT_NE(abfd, nullptr);
    edit(abfd);
    EXPECT_FALSE(link.htab()->eh_info.u.dwarf.table);
    std::vector<std::string> want(10, "FDE encoding in a.o(.eh_frame) prevents .eh_frame_hdr table being created");
    want.push_back("further warnings about FDE encoding preventing .eh_frame_hdr generation dropped");
    EXPECT_EQ(reports(), want);
  }
};

TEST_F(EhFrameAlignedFdes, StopTheTableWithTenWarningsAndOneMore)
{
  edit_and_expect_warnings();
}

// The count of those warnings belongs to one link: the link of this test
// runs in the same process after the one above and warns as much.
TEST_F(EhFrameAlignedFdes, ALaterLinkOfTheProcessWarnsAsMuch)
{
  edit_and_expect_warnings();
}

TEST(EhFrameInstructions, SkippingAndLeb128)
{
  using namespace std::string_literals;
  const struct {
    std::string op;
    bool ok;
    size_t used;
  } cases[] = {
      {"\x00"s, true, 1},
      {"\x41"s, true, 1},
      {"\x8e\x02"s, true, 2},
      {"\x0c\x0d\x80\x01"s, true, 4},
      {"\x0f\x02\xaa\xbb"s, true, 4},
      {"\x10\x01\x01\x99"s, true, 4},
      {"\x01\x00\x00\x00\x00"s, true, 5},
      {"\x04\x00\x00"s, false, 3},
      {"\x1d"s + std::string(8, '\0'), true, 9},
      {"\x3f"s, false, 1},
      {"\x0e\x80"s, false, 2},
  };
  for (const auto &c : cases) {
    const auto *p = reinterpret_cast<const oxl_byte *>(c.op.data());
    const oxl_byte *q = p;
    EXPECT_EQ(skip_cfa_op(&q, p + c.op.size(), 4), c.ok) << testing::PrintToString(c.op);
    if (c.ok)
      EXPECT_EQ(static_cast<size_t>(q - p), c.used) << testing::PrintToString(c.op);
  }
  const std::string leb("\xe5\x8e\x26", 3);
  const auto *p = reinterpret_cast<const oxl_byte *>(leb.data());
  uint64_t v = 0;
  EXPECT_TRUE(read_uleb128(&p, p + 3, &v));
  EXPECT_EQ(v, 624485u);
  p = reinterpret_cast<const oxl_byte *>(leb.data());
  EXPECT_FALSE(read_uleb128(&p, p + 2, &v));
}

}  // namespace

namespace {

// Compact unwind tables: an .eh_frame_entry per code section.
class CompactLink : public EhFrameLink {
protected:
  explicit CompactLink(const oxl_target *target = &capture_vec) : EhFrameLink(output_pde, target) {}

  // An object with one code section of size bytes and its entry table of
  // n entries, the first relocated against the code.
  oxl *add_code(const char *name, uint32_t size, oxl_vma at, unsigned int n = 1)
  {
    ElfObject o;
    const int t = o.add_section(std::string(".text.") + name, SHT_PROGBITS, TEXT, std::string(size, '\0'), 2);
    const int e =
        o.add_section(std::string(".eh_frame_entry.") + name, SHT_PROGBITS, SHF_ALLOC, std::string(8 * n, '\0'), 4);
    o.reloc(e, 0, o.section_symbol(t), R_ARM_REL32);
    oxl *abfd = link.open(o.build(), name);
    EXPECT_TRUE(abfd != nullptr && link.add(abfd));
    asection *ts = oxl_get_section_by_name(abfd, (std::string(".text.") + name).c_str());
    oxl_section_link(ts)->output_section = text;
    oxl_section_link(ts)->output_offset = at;
    asection *es = oxl_get_section_by_name(abfd, (std::string(".eh_frame_entry.") + name).c_str());
    oxl_section_link(es)->output_section = hdr;
    return abfd;
  }
  asection *entry_of(oxl *abfd)
  {
    for (asection *s = abfd->sections; s != nullptr; s = s->next)
      if (strncmp(s->name, ".eh_frame_entry", 15) == 0)
        return s;
    return nullptr;
  }
};

TEST_F(CompactLink, EntriesSortByCodeAndGapsGetTerminators)
{
  link.info.eh_frame_hdr_type = 2;
  // Added out of order; b follows a directly, c leaves a gap.
  oxl *c = add_code("c", 8, 32), *a = add_code("a", 8, 0), *b = add_code("b", 8, 8);
  ASSERT_TRUE(oxl_elf_parse_eh_frame_entries(link.out, &link.info));
  ASSERT_TRUE(_oxl_elf_end_eh_frame_parsing(&link.info));
  const eh_frame_hdr_info &eh = link.htab()->eh_info;
  ASSERT_TRUE(eh.frame_hdr_is_compact);
  ASSERT_EQ(eh.array_count, 3u);
  EXPECT_EQ(eh.u.compact.entries[0], entry_of(a));
  EXPECT_EQ(eh.u.compact.entries[1], entry_of(b));
  EXPECT_EQ(eh.u.compact.entries[2], entry_of(c));
  EXPECT_EQ(entry_of(a)->size, 8u);
  EXPECT_EQ(entry_of(b)->size, 16u);
  EXPECT_EQ(entry_of(c)->size, 16u);
}

TEST_F(CompactLink, TheEntriesOfDiscardedCodeLeaveTheTable)
{
  link.info.eh_frame_hdr_type = 2;
  oxl *a = add_code("a", 8, 0), *b = add_code("b", 8, 8), *c = add_code("c", 8, 16);
  oxl_section_link(oxl_get_section_by_name(b, ".text.b"))->output_section = oxl_abs_section_ptr;
  ASSERT_TRUE(oxl_elf_parse_eh_frame_entries(link.out, &link.info));
  ASSERT_TRUE(_oxl_elf_end_eh_frame_parsing(&link.info));
  EXPECT_EQ(link.htab()->eh_info.array_count, 2u);
  EXPECT_NE(entry_of(b)->flags & OXL_SEC_EXCLUDE, 0u);
  // a's code no longer runs on into the next entry's.
  EXPECT_EQ(entry_of(a)->size, 16u);
  EXPECT_EQ(entry_of(c)->size, 16u);
}

// A back end of the compact form: its header's encoding byte and the
// unwind data of a terminator.
const oxl_target compact_vec = [] {
  static elf_link_backend_table lb = *static_cast<const elf_backend_table *>(capture_vec.backend_data)->link;
  lb.compact_eh_encoding = [](oxl_link_info *) { return 0x1b; };
  lb.cant_unwind_opcode = [](oxl_link_info *) { return 0x15; };
  static elf_backend_table bed = *static_cast<const elf_backend_table *>(capture_vec.backend_data);
  bed.link = &lb;
  oxl_target t = capture_vec;
  t.backend_data = &bed;
  return t;
}();

class CompactHeaderLink : public CompactLink {
protected:
  CompactHeaderLink() : CompactLink(&compact_vec) {}
  // The header the link makes, placed at the start of the output section
  // that the entries follow; and one link order per entry section.
  void lay_out(const std::vector<oxl *> &inputs)
  {
    header = oxl_make_section_with_flags(link.out, ".eh_frame_hdr.hdr", OXL_SEC_ALLOC | OXL_SEC_LINKER_CREATED);
    ASSERT_NE(header, nullptr);
    header->size = 8;
    oxl_section_link(header)->output_section = hdr;
    link.htab()->eh_info.hdr_sec = header;
    for (oxl *abfd : inputs) {
      oxl_link_order *p = oxl_new_link_order(link.out, hdr);
      p->type = LINK_ORDER_INDIRECT;
      p->u.indirect.section = entry_of(abfd);
      p->size = entry_of(abfd)->size;
    }
  }
  asection *header = nullptr;
};

TEST_F(CompactHeaderLink, TheHeaderCountsTheEntriesThatFollowItInCodeOrder)
{
  link.info.eh_frame_hdr_type = 2;
  oxl *c = add_code("c", 8, 32), *a = add_code("a", 8, 0), *b = add_code("b", 8, 8);
  ASSERT_TRUE(oxl_elf_parse_eh_frame_entries(link.out, &link.info));
  ASSERT_TRUE(_oxl_elf_end_eh_frame_parsing(&link.info));
  lay_out({c, a, b});
  ASSERT_TRUE(_oxl_elf_fixup_eh_frame_hdr(&link.info));
  // In code order after the 8-byte header, whatever the link orders said.
  EXPECT_EQ(oxl_output_offset(entry_of(a)), 8u);
  EXPECT_EQ(oxl_output_offset(entry_of(b)), 16u);
  EXPECT_EQ(oxl_output_offset(entry_of(c)), 32u);
  for (oxl_link_order *p = oxl_section_link(hdr)->map_head.link_order; p != nullptr; p = p->next)
    EXPECT_EQ(p->offset, oxl_output_offset(p->u.indirect.section));

  hdr->size = 48;
  std::string bytes(48, '\0');
  hdr->contents = reinterpret_cast<oxl_byte *>(bytes.data());
  EXPECT_TRUE(_oxl_elf_write_section_eh_frame_hdr(link.out, &link.info));
  hdr->contents = nullptr;
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x02\x1b\x00\x00", 4));
  EXPECT_EQ(word(bytes, 4), 5u);  // (48 - 8) / 8 entries follow

  // b's code is followed by a gap: after its one entry comes a terminator
  // that points just past the code and cannot be unwound through.
  hdr->vma = 0x3000;
  Bytes entry;
  entry.u32(static_cast<uint32_t>(0x1008 - (0x3000 + 16))).u32(0x80);
  hdr->contents = reinterpret_cast<oxl_byte *>(bytes.data());
  EXPECT_TRUE(_oxl_elf_write_section_eh_frame_entry(link.out, &link.info, entry_of(b),
                                                    reinterpret_cast<oxl_byte *>(entry.s.data())));
  hdr->contents = nullptr;
  EXPECT_EQ(word(bytes, 16), static_cast<uint32_t>(0x1008 - (0x3000 + 16)));
  EXPECT_EQ(static_cast<int32_t>(word(bytes, 24)), 0x1010 - (0x3000 + 24));
  EXPECT_EQ(word(bytes, 28), 0x15u);
  EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(CompactHeaderLink, EntriesOutsideTheHeadersSectionOrOtherContentsFail)
{
  link.info.eh_frame_hdr_type = 2;
  oxl *a = add_code("a", 8, 0), *b = add_code("b", 8, 8);
  ASSERT_TRUE(oxl_elf_parse_eh_frame_entries(link.out, &link.info));
  ASSERT_TRUE(_oxl_elf_end_eh_frame_parsing(&link.info));
  lay_out({a, b});
  // Something else in the header's section besides the entries.
  oxl_link_order *extra = oxl_new_link_order(link.out, hdr);
  extra->type = LINK_ORDER_INDIRECT;
  extra->u.indirect.section = oxl_get_section_by_name(a, ".text.a");
  EXPECT_FALSE(_oxl_elf_fixup_eh_frame_hdr(&link.info));
  // An entry placed in another output section.
  oxl_section_link(entry_of(b))->output_section = text;
  EXPECT_FALSE(_oxl_elf_fixup_eh_frame_hdr(&link.info));
  EXPECT_EQ(reports(), (std::vector<std::string>{"invalid contents in .eh_frame_hdr section",
                                                 "invalid output section for .eh_frame_entry: .text"}));
}

TEST_F(CompactLink, EntriesAreThereOnlyInSectionsOfThatExactName)
{
  for (const char *name : {".eh_frame_entry", ".eh_frame_entry.f"}) {
    SCOPED_TRACE(name);
    ElfObject o;
    o.add_section(name, SHT_PROGBITS, SHF_ALLOC, std::string(8, '\0'), 4);
    oxl *abfd = link.open(o.build(), name);
    ASSERT_TRUE(abfd != nullptr && link.add(abfd));
    asection *e = oxl_get_section_by_name(abfd, name);
    oxl_section_link(e)->output_section = hdr;
    EXPECT_EQ(_oxl_elf_eh_frame_entry_present(&link.info), strcmp(name, ".eh_frame_entry") == 0);
    // One that the link discards does not count.
    oxl_section_link(e)->output_section = oxl_abs_section_ptr;
    EXPECT_FALSE(_oxl_elf_eh_frame_entry_present(&link.info));
  }
}

TEST_F(CompactLink, EntriesMustRiseAndStayInsideTheirCode)
{
  link.info.eh_frame_hdr_type = 2;
  oxl *a = add_code("a", 16, 0, 2);
  ASSERT_TRUE(oxl_elf_parse_eh_frame_entries(link.out, &link.info));
  asection *e = entry_of(a);
  hdr->size = 64;
  oxl_section_link(e)->output_offset = 8;
  hdr->vma = 0x1000 + 64;  // the code ends at 0x1010, before the table
  std::string out(64, '\0');
  hdr->contents = reinterpret_cast<oxl_byte *>(out.data());
  const auto table = [](int32_t first, int32_t second) {
    Bytes b;
    b.u32(static_cast<uint32_t>(first)).u32(0).u32(static_cast<uint32_t>(second)).u32(0);
    return b.s;
  };
  const int32_t code = 0x1000 - (0x1000 + 64 + 8);
  std::string ok = table(code, code - 8 + 4), backwards = table(code + 4, code - 8), past = table(code, code + 16);
  EXPECT_TRUE(_oxl_elf_write_section_eh_frame_entry(link.out, &link.info, e, reinterpret_cast<oxl_byte *>(ok.data())));
  EXPECT_FALSE(
      _oxl_elf_write_section_eh_frame_entry(link.out, &link.info, e, reinterpret_cast<oxl_byte *>(backwards.data())));
  EXPECT_FALSE(
      _oxl_elf_write_section_eh_frame_entry(link.out, &link.info, e, reinterpret_cast<oxl_byte *>(past.data())));
  hdr->contents = nullptr;
  EXPECT_EQ(reports(), (std::vector<std::string>{"a: .eh_frame_entry.a not in order",
                                                 "a: .eh_frame_entry.a points past end of text section"}));
}

}  // namespace
