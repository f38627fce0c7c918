// The section editing of a link, for bench/link-sections.
//
//   link-sections-bench merge N
//     merges N strings in 8 sections of 8 objects: half of them repeat an
//     earlier string, and many are tails of longer ones;
//   link-sections-bench fde N
//     parses, edits and writes 100 objects' .eh_frame sections holding N
//     FDEs in all, and writes the search table over them.
//
// Each prints one line: "seconds <time> peak-kb <peak resident size>".
#include "elf-link.h"
#include "elflink-ehframe.h"
#include "elflink-gc.h"
#include "elflink-merge.h"
#include "elf_object_builder.h"
#include "oxl-internal.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

// A copy of the ARM little-endian target whose contents hook drops the data and reports success.
// The output therefore needs no real file behind it, and the times leave out writing one.
const oxl_target capture_vec = [] {
  oxl_target t = arm_elf32_le_vec;
  t.set_section_contents = [](oxl *, asection *, const void *, file_ptr, oxl_size_type) { return true; };
  return t;
}();

// The least state a link needs: an output, the link information and its hash table. It must stay
// where it was built, since info holds pointers to its own input list and to cb; a copy would
// still point into the original.
struct Link {
  Link()
  {
    out = _oxl_new_oxl();
    out->filename = strdup("out");
    // The target is set before the format and the hash table, as the table is created through it.
    out->target = &capture_vec;
    out->direction = OXL_DIRECTION_WRITE;
    oxl_set_format(out, OXL_FORMAT_OBJECT);
    info.output_oxl = out;
    info.output_kind = output_pde;
    // The tail points at the slot that takes the next input: at first the list head, then the link
    // field of the input added last. This keeps inputs in the order they were added.
    info.input_tail = &info.input_oxls;
    info.link_callbacks = &cb;
    info.link_hash = out->target->link_hash_table_create(out);
  }
  // Writes the object to a file and reads it back through the library, so the input is opened as
  // in a real link. Returns null on any failure, and the callers then give up.
  oxl *add(const std::string &bytes, const std::string &path)
  {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
      return nullptr;
    oxl *abfd = oxl_openr(path.c_str(), "elf32-littlearm");
    if (abfd == nullptr || !oxl_check_format(abfd, OXL_FORMAT_OBJECT))
      return nullptr;
    *info.input_tail = abfd;
    info.input_tail = &abfd->link.next_input;
    return abfd->target->link_add_symbols(abfd, &info) ? abfd : nullptr;
  }
  oxl *out = nullptr;
  oxl_link_info info{};
  // Every callback is null, so the inputs must not cause a report such as a multiple definition;
  // fde gives its function symbols distinct names for each object.
  oxl_link_callbacks cb{};
};

long peak_kb()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::string word(unsigned long i)
{
  // Distinct words whose tails are other words: "x<i>" ends "<i>"-like
  // strings of shorter numbers sharing the last digits.
  return "str" + std::to_string(i);
}

int merge(unsigned long n, const char *dir)
{
  Link link;
  asection *osec =
      oxl_make_section_with_flags(link.out, ".rodata", OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS);
  std::vector<std::string> data(8);
  for (unsigned long i = 0; i < n; i++) {
    // The strings for 4k+1 and 4k+3 are both "str<k>": 9 and 11 give "str2", and 4 gives its tail
    // "tr2". The remaining ones, such as 6 with "str3", are whole words.
    std::string s;
    if (i % 2 == 1)
      s = word(i / 4);  // a repeat of an earlier string
    else if (i % 4 == 0)
      s = word(i / 2).substr(1);  // a tail of "str<k>"
    else
      s = word(i / 2);
    // Strings are dealt out in turn, so 9 and 11 land in sections 1 and 3 and their tail in
    // section 4: sharing has to work across objects.
    data[i % 8] += s;
    // Appending a std::string leaves out its terminator, which a SHF_STRINGS section needs after
    // each string.
    data[i % 8].push_back('\0');
  }
  std::vector<asection *> inputs;
  for (size_t k = 0; k < data.size(); k++) {
    korvel_test::ElfObject o;
    o.add_section(".rodata.str", SHT_PROGBITS, SHF_ALLOC | SHF_MERGE | SHF_STRINGS, data[k], 1, 1);
    oxl *abfd = link.add(o.build(), std::string(dir) + "/m" + std::to_string(k) + ".o");
    if (abfd == nullptr)
      return 1;
    asection *s = oxl_get_section_by_name(abfd, ".rodata.str");
    // All eight inputs get the same output section before the merge runs.
    oxl_section_link(s)->output_section = osec;
    inputs.push_back(s);
  }
  // Building and reading the objects is done by now, so the time covers the merge and the lookups;
  // the peak memory still includes both.
  const auto t0 = Clock::now();
  if (!_oxl_elf_merge_sections(link.out, &link.info))
    return 1;
  // Every string's offset translated, as relocations would.
  for (asection *s : inputs) {
    void *secinfo = elf_section_link(s)->sec_info;
    // Offsets refer to the input as it was before merging, hence the raw size. Steps of 7 also
    // land inside strings, not just at their starts. The lookup may redirect p, so each one starts
    // again from s.
    for (oxl_vma off = 0; off < oxl_section_rawsize(s); off += 7) {
      asection *p = s;
      _oxl_merged_section_offset(link.out, &p, secinfo, off);
    }
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  printf("seconds %.3f peak-kb %ld\n", secs, peak_kb());
  return 0;
}

// Builds a CIE of 20 bytes followed by FDEs of 20 bytes each. Numbers are appended in host byte
// order, so the host must be little-endian to match the target.
std::string frames_of(unsigned long count)
{
  std::string f;
  auto u32 = [&f](uint32_t v) { f.append(reinterpret_cast<const char *>(&v), 4); };
  // A record's length leaves out the length field itself: 4 bytes of id and 12 of data make 16.
  u32(16);
  u32(0);
  // The explicit length keeps the zero bytes inside the literal, which would otherwise end the
  // string early.
  f += std::string("\x01zR\0\x01\x7c\x0e\x01\x1b\x0c\x0d\x00", 12);
  for (unsigned long i = 0; i < count; i++) {
    const uint32_t at = static_cast<uint32_t>(f.size());
    u32(16);
    // The CIE pointer is the distance from this field back to the CIE at offset 0. The first FDE
    // starts at 20, so its field is at 24 and holds 24; the second holds 44.
    u32(at + 4);
    u32(static_cast<uint32_t>(i * 8));  // the addend: the function's place in .text
    u32(8);
    f += std::string("\x00\x44\x0e\x08", 4);
  }
  return f;
}

int fde(unsigned long n, const char *dir)
{
  Link link;
  asection *text = oxl_make_section_with_flags(link.out, ".text", OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS);
  asection *osec =
      oxl_make_section_with_flags(link.out, ".eh_frame", OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS);
  asection *hdr =
      oxl_make_section_with_flags(link.out, ".eh_frame_hdr", OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS);
  // The header section is created directly in the output, so it is its own output section.
  oxl_section_link(hdr)->output_section = hdr;
  // No layout pass runs here, so the addresses are set by hand.
  text->vma = 0x10000;
  osec->vma = 0x800000;
  hdr->vma = 0x900000;
  // The frame calls below share state through the hash table's eh_info, so the search table is
  // requested and its section named before the first of them.
  elf_hash_table(&link.info)->eh_info.u.dwarf.table = true;
  elf_hash_table(&link.info)->eh_info.hdr_sec = hdr;
  link.info.eh_frame_hdr_type = 1;
  // N is rounded down to a multiple of 100: 1050 gives 10 FDEs in each object, 1000 in all.
  const unsigned long objects = 100, per = n / objects;
  std::vector<asection *> frames;
  std::vector<oxl_size_type> text_at;
  oxl_size_type text_used = 0;
  for (unsigned long k = 0; k < objects; k++) {
    korvel_test::ElfObject o;
    const int t = o.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, std::string(per * 8, '\0'), 4);
    o.add_symbol("f" + std::to_string(k), t, 0, 1, STT_FUNC);
    const int eh = o.add_section(".eh_frame", SHT_PROGBITS, SHF_ALLOC, frames_of(per), 4);
    const int sym = o.section_symbol(t);
    // The relocated field is the function address, 8 bytes into its FDE: offsets 28, 48 and so on.
    for (unsigned long i = 0; i < per; i++)
      o.reloc(eh, static_cast<uint32_t>(20 + i * 20 + 8), sym, 3);
    oxl *abfd = link.add(o.build(), std::string(dir) + "/f" + std::to_string(k) + ".o");
    if (abfd == nullptr)
      return 1;
    asection *ts = oxl_get_section_by_name(abfd, ".text");
    oxl_section_link(ts)->output_section = text;
    // Code is laid end to end, and text_at keeps each start for computing the function addresses
    // later.
    oxl_section_link(ts)->output_offset = text_used;
    text_at.push_back(text_used);
    text_used += ts->size;
    asection *es = oxl_get_section_by_name(abfd, ".eh_frame");
    oxl_section_link(es)->output_section = osec;
    frames.push_back(es);
  }
  const auto t0 = Clock::now();
  oxl_size_type used = 0;
  for (asection *sec : frames) {
    elf_reloc_cookie cookie;
    if (!init_reloc_cookie_for_section(&cookie, &link.info, sec))
      return 1;
    _oxl_elf_parse_eh_frame(sec->owner, &link.info, sec, &cookie);
    // Editing relies on the parse before it and reads relocations through the cookie, which is
    // released only afterwards. The section's size is added to used after that, so offsets follow
    // the edited sizes.
    _oxl_elf_discard_section_eh_frame(sec->owner, &link.info, sec, oxl_elf_reloc_symbol_deleted_p, &cookie);
    fini_reloc_cookie_for_section(&cookie, sec);
    oxl_section_link(sec)->output_offset = used;
    used += sec->size;
  }
  osec->size = used;
  std::vector<oxl_byte> out(used);
  osec->contents = out.data();
  for (size_t k = 0; k < frames.size(); k++) {
    asection *sec = frames[k];
    oxl_byte *raw = nullptr;
    if (!oxl_malloc_and_get_section(sec->owner, sec, &raw))
      return 1;
    // What the relocations put there: each FDE's function, pc-relative.
    for (unsigned long i = 0; i < per; i++) {
      const oxl_vma field = 20 + i * 20 + 8;
      // For the first FDE of the first object this is 0x10000 - (0x800000 + 28), which wraps to
      // 0xff80ffe4.
      const uint32_t v =
          static_cast<uint32_t>((text->vma + text_at[k] + i * 8) - (osec->vma + oxl_output_offset(sec) + field));
      memcpy(raw + field, &v, 4);
    }
    if (!_oxl_elf_write_section_eh_frame(link.out, &link.info, sec, raw))
      return 1;
    free(raw);
  }
  // The vector owns the buffer, so the section must not keep a pointer to it.
  osec->contents = nullptr;
  // Runs before the buffer below is allocated, because that takes its length from hdr->size.
  if (!_oxl_elf_discard_section_eh_frame_hdr(link.out, &link.info))
    return 1;
  std::vector<oxl_byte> hbytes(hdr->size);
  hdr->contents = hbytes.data();
  if (!_oxl_elf_write_section_eh_frame_hdr(link.out, &link.info))
    return 1;
  hdr->contents = nullptr;
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  printf("seconds %.3f peak-kb %ld\n", secs, peak_kb());
  return 0;
}

}  // namespace

int main(int argc, char **argv)
{
  // DIR must already exist: the object files are created in it, but the directory is not.
  if (argc != 4) {
    fprintf(stderr, "usage: link-sections-bench merge|fde N DIR\n");
    return 2;
  }
  const unsigned long n = strtoul(argv[2], nullptr, 10);
  if (strcmp(argv[1], "merge") == 0)
    return merge(n, argv[3]);
  if (strcmp(argv[1], "fde") == 0)
    return fde(n, argv[3]);
  return 2;
}
