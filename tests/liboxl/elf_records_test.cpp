// ELF32 records and the data model's helpers: symbol section indices,
// narrowed counts, addends, sign extension, the two name hashes, the
// per-file block, program-header queries, the contents checksum walk, the
// private-data listing, and the generic back end's link refusal.

#include "elf_testutil.h"

using namespace oxl_test;

namespace {

// Builds a 16-byte ELF32 symbol by hand: name at 0, value at 4, size at 8, info at 12, section
// index at 14. Size 4 and the global-function info are fixed, and byte 13 stays zero, so a round
// trip has to preserve those as well. The image serves just to choose the byte order.
std::string sym16(bool big, uint32_t name, uint32_t value, uint16_t shndx)
{
  ElfImage img;
  img.big = big;
  std::string e(16, '\0');
  img.put32(e, 0, name);
  img.put32(e, 4, value);
  img.put32(e, 8, 4);
  e[12] = static_cast<char>(ELF_ST_INFO(STB_GLOBAL, STT_FUNC));
  img.put16(e, 14, shndx);
  return e;
}

// A recognised little-endian object of the generic target.
struct Opened {
  // Declared before the handle's data so that it is destroyed last: the destructor body closes the
  // handle first, while the target list set up here is still in force.
  TargetListGuard guard{{&elf32_le_vec, &elf32_be_vec}, &elf32_le_vec};
  std::string bytes;
  oxl *abfd = nullptr;
  explicit Opened(ElfImage img)
  {
    // A constructor cannot use gtest's ASSERT macros, so a failed recognition is recorded with the
    // library's error text and the test body still runs.
    bytes = img.build();
    abfd = open_bytes(bytes);
    EXPECT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT)) << oxl_errmsg(oxl_get_error());
  }
  ~Opened() { oxl_close(abfd); }
};

// The built image has a null header in front of the given sections and the section-name table
// behind them, so .text has ELF index 1 here and the name table index 2. The same shift by one
// holds for the link, info and member numbers in the tests below.
ElfImage one_text(uint16_t machine = EM_386)
{
  ElfImage img;
  img.machine = machine;
  img.sections = {{.name = ".text", .flags = SHF_ALLOC | SHF_EXECINSTR, .data = "abcd"}};
  return img;
}

}  // namespace

TEST(ElfRecords, SymbolSectionIndices)
{
  Opened o(one_text());
  struct Case {
    uint16_t file;
    unsigned int internal;
  };
  // Reserved 16-bit indices are widened to the top of the 32-bit range, 0xff00 becoming
  // 0xffffff00, which leaves 0xff00 and up free for real sections in files with that many. 0xfeff
  // is the last value read as it stands.
  for (const Case &c :
       std::vector<Case>{{0xfff1, SHN_ABS}, {0xfff2, SHN_COMMON}, {0xff00, 0xffffff00}, {0xfeff, 0xfeff}, {1, 1}}) {
    SCOPED_TRACE(c.file);
    elf_internal_sym sym;
    // No extended-index table is passed, which is fine here because none of the cases has the
    // escape value 0xffff.
    ASSERT_TRUE(oxl_elf32_swap_symbol_in(o.abfd, sym16(false, 7, 0x100, c.file).data(), nullptr, &sym));
    EXPECT_EQ(sym.st_shndx, c.internal);
    EXPECT_EQ(sym.st_name, 7u);
    EXPECT_EQ(sym.st_value, 0x100u);
    EXPECT_EQ(sym.st_target_internal, 0u);

    // And back to the 16 bits of the file.
    std::string out(16, '\0');
    // Writing has to undo the widening, so 0xffffff00 goes back to 0xff00. The comparison covers
    // the 16 bytes, so size and info must survive too.
    oxl_elf32_swap_symbol_out(o.abfd, &sym, out.data(), nullptr);
    EXPECT_EQ(out, sym16(false, 7, 0x100, c.file));
  }

  elf_internal_sym sym;
  // 0xffff says that the real index stands in a separate table of 32-bit words. Without that table
  // the reader must fail rather than hand back 0xffff as a section number.
  EXPECT_FALSE(oxl_elf32_swap_symbol_in(o.abfd, sym16(false, 1, 0, 0xffff).data(), nullptr, &sym))
      << "an extended index needs its table";
  // 70000 does not fit in 16 bits, so it takes the escape route: the symbol holds 0xffff and this
  // four-byte word holds the index.
  std::string shndx = one_text().u32(70000);
  ASSERT_TRUE(oxl_elf32_swap_symbol_in(o.abfd, sym16(false, 1, 0, 0xffff).data(), shndx.data(), &sym));
  EXPECT_EQ(sym.st_shndx, 70000u);
  std::string out(16, '\0'), slot(4, '\0');
  // On the way out the writer needs a slot for the wide index: it puts 0xffff in the symbol and
  // 70000 in the slot, giving back the bytes that were read.
  oxl_elf32_swap_symbol_out(o.abfd, &sym, out.data(), slot.data());
  EXPECT_EQ(out, sym16(false, 1, 0, 0xffff));
  EXPECT_EQ(slot, shndx);
}

TEST(ElfRecords, CountsNarrowedOnOutput)
{
  Opened o(one_text());
  // A copy, so that the impossible counts never reach the header the open handle still uses.
  elf_internal_ehdr h = *elf_elfheader(o.abfd);
  h.e_shnum = 70000;
  h.e_shstrndx = 69999;
  h.e_phnum = 0xffff;
  oxl_byte out[52];
  elf_swap_ehdr_out(o.abfd, &h, out);
  // Offsets 48, 50 and 44 are the section count, the name-table index and the program-header
  // count. Each has its own escape: 70000 sections are written as 0, index 69999 as 0xffff, and
  // 0xffff program headers as 0xffff.
  EXPECT_EQ(oxl_getl16(out + 48), 0u);
  EXPECT_EQ(oxl_getl16(out + 50), 0xffffu);
  EXPECT_EQ(oxl_getl16(out + 44), 0xffffu);
  // 0xfeff is the largest section count and index written directly. The program-header count
  // 0x12345 must become 0xffff; plain truncation would leave 0x2345, a believable but wrong count.
  h.e_shnum = 0xfeff;
  h.e_shstrndx = 0xfeff;
  h.e_phnum = 0x12345;
  elf_swap_ehdr_out(o.abfd, &h, out);
  EXPECT_EQ(oxl_getl16(out + 48), 0xfeffu);
  EXPECT_EQ(oxl_getl16(out + 50), 0xfeffu);
  EXPECT_EQ(oxl_getl16(out + 44), 0xffffu);
}

TEST(ElfRecords, ExtendedCountsGoToSectionHeaderZeroWhenWritten)
{
  ScratchDir dir;
  oxl *abfd = oxl_openw(dir.file("out.o").c_str(), "elf32-big");
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(oxl_set_format(abfd, OXL_FORMAT_OBJECT));
  // The handle is given two section headers that live on this stack frame, a null one and one of
  // four bytes, so the writer can be run without making sections.
  elf_internal_shdr shdrs[2] = {};
  elf_internal_shdr *ptrs[2] = {&shdrs[0], &shdrs[1]};
  shdrs[1].sh_type = SHT_PROGBITS;
  shdrs[1].sh_size = 4;
  elf_object_data *t = elf_tdata(abfd);
  t->elf_sect_ptr = ptrs;
  t->num_elf_sections = 2;
  elf_internal_ehdr *h = elf_elfheader(abfd);
  // The identification bytes say 32-bit class (1), big-endian data (2) and version 1, in keeping
  // with the target the file was opened for.
  memcpy(h->e_ident, "\177ELF\1\2\1", 7);
  h->e_shnum = 2;
  h->e_shoff = 0x40;
  h->e_shentsize = 40;
  // 0xfffe still fits in the file header and leaves header 0 alone. 0xffff is itself the escape
  // value, so the true count must also go into sh_info of header 0. It comes last because the file
  // read back below holds the result of the final pass.
  for (unsigned int phnum : {0xfffeu, 0xffffu}) {
    SCOPED_TRACE(phnum);
    shdrs[0].sh_info = 0;
    h->e_phnum = phnum;
    ASSERT_TRUE(oxl_elf32_write_shdrs_and_ehdr(abfd));
    EXPECT_EQ(shdrs[0].sh_info, phnum == 0xffff ? 0xffffu : 0u);
  }
  // The pointers lead to local arrays, so they are taken out of the handle before it is closed.
  t->elf_sect_ptr = nullptr;
  oxl_close_all_done(abfd);

  std::string bytes = ScratchDir::read(dir.file("out.o"));
  // The headers start at 0x40 and take 2 * 40 bytes, so the file ends at 144. Below, 28 is the
  // place of sh_info within a header and 20 that of sh_size.
  ASSERT_EQ(bytes.size(), 0x40u + 80);
  EXPECT_EQ(oxl_getb16(bytes.data() + 44), 0xffffu);
  EXPECT_EQ(oxl_getb32(bytes.data() + 0x40 + 28), 0xffffu) << "sh_info of header 0";
  EXPECT_EQ(oxl_getb32(bytes.data() + 0x40 + 40 + 20), 4u);
}

TEST(ElfRecords, RelocationsAndDynamicEntries)
{
  Opened o(one_text());
  // Little-endian fields: offset 0x10, info 0x502 and addend 0xfffffffc. The info splits into
  // symbol 5 (0x502 >> 8) and type 2 (the low byte), and the addend is read as signed, giving -4.
  const oxl_byte rela[12] = {0x10, 0, 0, 0, 0x02, 0x05, 0, 0, 0xfc, 0xff, 0xff, 0xff};
  elf_internal_rela r;
  oxl_elf32_swap_reloca_in(o.abfd, rela, &r);
  EXPECT_EQ(r.r_offset, 0x10u);
  EXPECT_EQ(elf32_r_sym(r.r_info), 5u);
  EXPECT_EQ(elf32_r_type(r.r_info), 2u);
  EXPECT_EQ(r.r_addend, -4);
  oxl_byte back[12];
  oxl_elf32_swap_reloca_out(o.abfd, &r, back);
  EXPECT_EQ(memcmp(back, rela, 12), 0);
  // The same bytes read as a REL entry, which has no addend field. The reader must store 0 itself,
  // since r still holds the -4 of the previous call.
  oxl_elf32_swap_reloc_in(o.abfd, rela, &r);
  EXPECT_EQ(r.r_addend, 0);
  // The type is cut to its low byte, so 0x102 counts as 2 and the result is 5 * 256 + 2.
  EXPECT_EQ(elf32_r_info(5, 0x102), 0x502u);

  const oxl_byte dyn[8] = {0xfe, 0xff, 0xff, 0x6f, 0x00, 0x00, 0x00, 0x80};
  elf_internal_dyn d;
  oxl_elf32_swap_dyn_in(o.abfd, dyn, &d);
  EXPECT_EQ(d.d_tag, 0x6ffffffeu);
  EXPECT_EQ(d.d_val, 0x80000000u) << "zero-extended";
}

TEST(ElfRecords, AddressesSignExtendedWhereTheBackEndSays)
{
  FakeElfTarget fake(EM_386);
  // Set before the image is recognised, because the addresses are widened while the headers are
  // read. With bit 31 set, 0x80000000 turns into 0xffffffff80000000; the dynamic value in the test
  // above stays zero-extended under the generic target.
  fake.bed.sign_extend_vma = 1;
  // Declared after the fake target so that the list naming it goes away first.
  TargetListGuard guard({&fake.le}, &fake.le);
  ElfImage img = one_text();
  img.type = ET_EXEC;
  img.entry = 0x80000000;
  img.sections[0].addr = 0x80001000;
  oxl *abfd = open_bytes(img.build());
  ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
  EXPECT_EQ(abfd->start_address, 0xffffffff80000000u);
  EXPECT_EQ(oxl_get_section_by_name(abfd, ".text")->vma, 0xffffffff80001000u);
  oxl_close(abfd);
}

TEST(ElfRecords, NameHashes)
{
  EXPECT_EQ(oxl_elf_hash(""), 0u);
  // The second hash starts from 5381, which the empty name returns unchanged; the first starts
  // from 0.
  EXPECT_EQ(oxl_elf_zun_hash(""), 5381u);
  EXPECT_EQ(oxl_elf_hash("printf"), 0x077905a6u);
  EXPECT_EQ(oxl_elf_zun_hash("printf"), 0x156b2bb8u);
  // Each character shifts the first hash left by four bits, so a name this long overflows 28 bits
  // many times and tests the folding that short names barely reach.
  EXPECT_EQ(oxl_elf_hash("abcdefghijklmnopqrstuvwxyz"), 0x08d1e00au) << "high bits folded back";
}

TEST(ElfDataModel, PerFileBlockIsNeverSmallerThanTheGenericOne)
{
  Opened o(one_text());
  // Eight bytes are far too few for the generic block. The request is reported as a failed
  // assertion but still succeeds, with the size raised to that of the generic block.
  std::string err = capture_stderr([&] { EXPECT_TRUE(oxl_elf_allocate_object(o.abfd, 8, 4)); });
  EXPECT_NE(err.find("assertion fail"), std::string::npos) << err;
  elf_object_data *t = elf_tdata(o.abfd);
  EXPECT_EQ(t->object_id, 4u);
  EXPECT_EQ(t->o, nullptr) << "read-only handles get no output block";
  // Every field of the generic block is there to use.
  memset(t, 0, sizeof *t);
}

TEST(ElfDataModel, ProgramHeaderQueries)
{
  ElfImage img = one_text();
  img.type = ET_EXEC;
  img.segments = {{.type = PT_LOAD, .offset = 0, .vaddr = 0x1000, .filesz = 0x40, .memsz = 0x40}};
  Opened exe(img);
  // The bound is in bytes, one internal header here, while the call after it returns a count of
  // headers.
  EXPECT_EQ(oxl_get_elf_phdr_upper_bound(exe.abfd), static_cast<long>(sizeof(elf_internal_phdr)));
  elf_internal_phdr p[2] = {};
  EXPECT_EQ(oxl_get_elf_phdrs(exe.abfd, p), 1);
  EXPECT_EQ(p[0].p_vaddr, 0x1000u);

  Opened obj(one_text());
  // A marker value: an object without program headers must return 0 and leave the caller's array
  // as it was.
  p[0].p_vaddr = 7;
  EXPECT_EQ(oxl_get_elf_phdrs(obj.abfd, p), 0);
  EXPECT_EQ(p[0].p_vaddr, 7u) << "nothing written";

  // A bare handle with a target that is not ELF. The two header queries answer -1, not 0, so
  // callers can tell a wrong kind of file from an ELF file without program headers; the name query
  // answers null.
  oxl *plain = _oxl_new_oxl();
  oxl_target t = make_target("plain");
  plain->target = &t;
  EXPECT_EQ(oxl_get_elf_phdr_upper_bound(plain), -1);
  EXPECT_EQ(oxl_get_error(), oxl_error_wrong_format);
  EXPECT_EQ(oxl_get_elf_phdrs(plain, p), -1);
  EXPECT_EQ(oxl_elf_get_dt_soname(plain), nullptr);
  _oxl_delete_oxl(plain);
}

TEST(ElfDataModel, DefaultSectionTypes)
{
  // Allocated space with neither loading nor contents takes no room in the file, hence NOBITS.
  // Either of those two flags is enough to turn it into PROGBITS, which is also the answer when no
  // flag is given.
  EXPECT_EQ(oxl_elf_get_default_section_type(OXL_SEC_ALLOC), SHT_NOBITS);
  EXPECT_EQ(oxl_elf_get_default_section_type(OXL_SEC_IS_COMMON), SHT_NOBITS);
  EXPECT_EQ(oxl_elf_get_default_section_type(OXL_SEC_ALLOC | OXL_SEC_LOAD), SHT_PROGBITS);
  EXPECT_EQ(oxl_elf_get_default_section_type(OXL_SEC_ALLOC | OXL_SEC_HAS_CONTENTS), SHT_PROGBITS);
  EXPECT_EQ(oxl_elf_get_default_section_type(0), SHT_PROGBITS);
}

TEST(ElfRecords, ChecksumWalkSeesHeadersAndContents)
{
  ElfImage img = one_text();
  img.sections.push_back({.name = ".bss", .type = SHT_NOBITS, .flags = SHF_ALLOC | SHF_WRITE, .size = 0x100});
  Opened o(img);
  std::string seen;
  // The lambda captures nothing, so it converts to the plain function pointer the walk takes; the
  // string to append to travels through arg.
  auto feed = [](const void *p, size_t n, void *arg) {
    static_cast<std::string *>(arg)->append(static_cast<const char *>(p), n);
  };
  ASSERT_TRUE(oxl_elf32_checksum_contents(o.abfd, feed, &seen));
  // Header (52), four section headers (40 each), .text's 4 bytes and the
  // section-name table; nothing for .bss.
  const size_t shstrtab = elf_elfsections(o.abfd)[3]->sh_size;
  EXPECT_EQ(seen.size(), 52 + 4 * 40 + 4 + shstrtab);
  // Offset 32 of the header is e_shoff. It is fed as zero so that the checksum does not depend on
  // where the section headers were placed.
  EXPECT_EQ(oxl_getl32(seen.data() + 32), 0u) << "the section table's place is left out";
  EXPECT_NE(seen.find("abcd"), std::string::npos);
}

TEST(ElfPrivateData, ProgramHeadersAndDynamicSection)
{
  ElfImage img = one_text();
  img.type = ET_DYN;
  // The length is given because the string starts with a NUL. Offset 1 is \"libc.so\" and the
  // table is 9 bytes long, the size DT_STRSZ states below.
  std::string dynstr("\0libc.so\0", 9);
  img.sections = {
      {.name = ".dynstr", .type = SHT_STRTAB, .flags = SHF_ALLOC, .data = dynstr},
      {.name = ".dynamic", .type = SHT_DYNAMIC, .flags = SHF_ALLOC | SHF_WRITE, .link = 1, .entsize = 8},
  };
  auto entry = [&](uint32_t tag, uint32_t val) { return img.u32(tag) + img.u32(val); };
  // The second DT_NEEDED follows DT_NULL, so it must not be listed. The tag 0x70000001 has no name
  // in the generic back end and is printed as a number.
  img.sections[1].data =
      entry(DT_NEEDED, 1) + entry(DT_STRSZ, 9) + entry(0x70000001, 0x44) + entry(DT_NULL, 0) + entry(DT_NEEDED, 1);
  // The segments cover the listing's variants: an alignment shown as a power of two (0x10000 is
  // 2**16), flag bits beyond r, w and x printed after them as a number, and a segment type without
  // a name.
  img.segments = {
      {.type = PT_LOAD,
       .offset = 0,
       .vaddr = 0x10000,
       .paddr = 0x10000,
       .filesz = 0x100,
       .memsz = 0x200,
       .flags = PF_R | PF_X,
       .align = 0x10000},
      {.type = PT_LOAD,
       .offset = 0x100,
       .vaddr = 0x20100,
       .paddr = 0x20100,
       .filesz = 0x10,
       .memsz = 0x10,
       .flags = 0x80000000 | PF_R | PF_X,
       .align = 4},
      {.type = 0x70000001,
       .offset = 0x40,
       .vaddr = 0x10040,
       .paddr = 0x10040,
       .filesz = 8,
       .memsz = 8,
       .flags = PF_R,
       .align = 4},
  };
  Opened o(img);
  char *text = nullptr;
  size_t len = 0;
  // The stream sets text and len when it is closed, so they are read after fclose; the buffer is
  // then the caller's to free.
  FILE *f = open_memstream(&text, &len);
  EXPECT_TRUE(o.abfd->target->print_private_oxl_data(o.abfd, f));
  fclose(f);
  EXPECT_EQ(std::string(text, len), "\nProgram Header:\n"
                                    "    LOAD off    0x00000000 vaddr 0x00010000 paddr 0x00010000 align 2**16\n"
                                    "         filesz 0x00000100 memsz 0x00000200 flags r-x\n"
                                    "    LOAD off    0x00000100 vaddr 0x00020100 paddr 0x00020100 align 2**2\n"
                                    "         filesz 0x00000010 memsz 0x00000010 flags r-x 80000000\n"
                                    "0x70000001 off    0x00000040 vaddr 0x00010040 paddr 0x00010040 align 2**2\n"
                                    "         filesz 0x00000008 memsz 0x00000008 flags r--\n"
                                    "\nDynamic Section:\n"
                                    "  NEEDED               libc.so\n"
                                    "  STRSZ                0x00000009\n"
                                    "  0x70000001           0x00000044\n");
  free(text);
}

TEST(ElfPrivateData, BrokenDynamicSections)
{
  struct Case {
    const char *what;
    std::string dynamic;
    const char *listing;
    const char *message;
  };
  ElfImage base = one_text();
  auto entry = [&](uint32_t tag, uint32_t val) { return base.u32(tag) + base.u32(val); };
  // Four bytes cannot hold an 8-byte entry, so the listing stops after its heading. In the second
  // case the label SONAME is already printed when the lookup of offset 64 in a 9-byte table fails,
  // which is why the expected text ends in the padding.
  const std::vector<Case> cases = {
      {"shorter than one entry", "1234", "\nDynamic Section:\n", ""},
      {"a name past the strings", entry(DT_STRSZ, 9) + entry(DT_SONAME, 0x40),
       "\nDynamic Section:\n  STRSZ                0x00000009\n  SONAME               ",
       "mem.o: invalid string offset 64 >= 9 for section `.dynstr'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ElfImage img = one_text();
    img.sections = {
        {.name = ".dynstr", .type = SHT_STRTAB, .flags = SHF_ALLOC, .data = std::string("\0libc.so\0", 9)},
        {.name = ".dynamic",
         .type = SHT_DYNAMIC,
         .flags = SHF_ALLOC | SHF_WRITE,
         .link = 1,
         .entsize = 8,
         .data = c.dynamic},
    };
    Opened o(img);
    char *text = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&text, &len);
    std::string err = capture_stderr([&] { EXPECT_FALSE(_oxl_elf_print_private_oxl_data(o.abfd, f)); });
    fclose(f);
    EXPECT_EQ(std::string(text, len), c.listing);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    free(text);
  }

  // A relocatable file without either prints nothing.
  Opened plain(one_text());
  char *text = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&text, &len);
  EXPECT_TRUE(_oxl_elf_print_private_oxl_data(plain.abfd, f));
  fclose(f);
  EXPECT_EQ(len, 0u);
  free(text);
}

TEST(ElfGeneric, LinksRefuseRelocations)
{
  ElfImage img = one_text();
  // The ELF indices are .text 1, .rel.text 2, .symtab 3, .strtab 4, .data 5 and .rel.data 6, so
  // both relocation tables use symbol table 3 and apply to sections 1 and 5.
  img.sections = {
      {.name = ".text", .flags = SHF_ALLOC | SHF_EXECINSTR, .data = "abcd"},
      {.name = ".rel.text", .type = SHT_REL, .link = 3, .info = 1, .entsize = 8, .data = std::string(8, '\0')},
      {.name = ".symtab", .type = SHT_SYMTAB, .link = 4, .entsize = 16, .data = std::string(16, '\0')},
      {.name = ".strtab", .type = SHT_STRTAB, .data = std::string(1, '\0')},
      {.name = ".data", .flags = SHF_ALLOC | SHF_WRITE, .data = "dddd"},
      {.name = ".rel.data", .type = SHT_REL, .link = 3, .info = 5, .entsize = 8, .data = std::string(8, '\0')},
  };
  Opened o(img);
  std::string err;
  err = capture_stderr([&] { EXPECT_FALSE(o.abfd->target->link_add_symbols(o.abfd, nullptr)); });
  // The message appears twice, once for .text and once for .data: the check goes on after the
  // first offending section and fails at the end. EM 3 is EM_386, the machine one_text sets by
  // default.
  EXPECT_EQ(err, "OXL: mem.o: relocations in generic ELF (EM: 3)\nOXL: mem.o: relocations in generic ELF (EM: 3)\n");
  EXPECT_EQ(oxl_get_error(), oxl_error_wrong_format);
}
