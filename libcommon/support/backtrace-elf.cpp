// The ELF reader of the backtrace library.  It reads the running
// executable and every shared object the dynamic loader reports: checks
// the header, registers the symbol table for address lookups, follows a
// build identifier or debug link to a separate debug file, collects the
// DWARF sections (inflating compressed ones) and hands them to the DWARF
// reader.  Only 64-bit files are read; fields are decoded in the file's
// own byte order, which is passed on to the DWARF reader.
//
// Every range a header gives is checked against the file's size before it
// is mapped; a section that lies outside the file counts as absent.
#include "backtrace-elf.h"

#include <trove/byte-reader.h>
#include <trove/elf-const.h>
#include <trove/elf-records.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <link.h>
#include <string_view>
#include <sys/stat.h>

namespace {

constexpr size_t MAX_LINK_NAME = 255;

// The 64-bit records as they lie in the file (trove/elf-records.h), read
// through the cursor in the file's byte order.
constexpr size_t EHDR_SIZE = sizeof(elf64_external_ehdr);
constexpr size_t SHDR_SIZE = sizeof(elf64_external_shdr);
constexpr size_t SYM_SIZE = sizeof(elf64_external_sym);
constexpr size_t CHDR_SIZE = sizeof(elf64_external_chdr);

// The order must match debug_section_names, since these values index that table and the section
// records alike.
enum { DEBUG_INFO, DEBUG_LINE, DEBUG_ABBREV, DEBUG_RANGES, DEBUG_STR, DEBUG_MAX };

// Index 5 + k is the compressed form of index k.
constexpr std::string_view debug_section_names[2 * DEBUG_MAX] = {
    ".debug_info",  ".debug_line",  ".debug_abbrev",  ".debug_ranges",  ".debug_str",
    ".zdebug_info", ".zdebug_line", ".zdebug_abbrev", ".zdebug_ranges", ".zdebug_str"};

// A size of 0 marks a section as absent, whatever the other fields hold; data is set once the
// shared view over the debug sections exists, or when a section is inflated.
struct debug_section_record {
  off_t offset;
  uint64_t size;
  const unsigned char *data;
  int compressed;
};

// address already includes the module's load address, so lookups compare program counters with it
// directly.
struct backtrace_elf_symbol {
  const char *name;  // in the mapped string table
  uintptr_t address;
  uintptr_t size;
};

struct backtrace_symbol_table {
  backtrace_symbol_table *next;
  backtrace_elf_symbol *symbols;
  size_t count;
};

// What phdr_callback needs for each module, passed through dl_iterate_phdr's single data pointer.
// found_sym, found_dwarf and fileline_fn point at variables of backtrace_initialize that collect
// the result over the whole scan.
struct module_scan_data {
  backtrace_context *state;
  backtrace_error_callback error_callback;
  void *data;
  backtrace_fileline_fn *fileline_fn;
  int *found_sym;
  int *found_dwarf;
  const char *exe_filename;
  int exe_descriptor;  // kept open when the executable's reading was deferred
};

// One section header, decoded.
struct section_header {
  uint32_t name;
  uint32_t type;
  uint64_t flags;
  uint64_t addr;
  uint64_t offset;
  uint64_t size;
  uint32_t link;
};

// p must point at SHDR_SIZE readable bytes, which is why the record is used without a null test.
section_header read_section_header(const unsigned char *p, bool big)
{
  byte_reader r(p, SHDR_SIZE, big);
  const elf64_external_shdr *rec = r.record<elf64_external_shdr>();
  section_header h;
  h.name = static_cast<uint32_t>(r.field(rec->sh_name));
  h.type = static_cast<uint32_t>(r.field(rec->sh_type));
  h.flags = r.field(rec->sh_flags);
  h.addr = r.field(rec->sh_addr);
  h.offset = r.field(rec->sh_offset);
  h.size = r.field(rec->sh_size);
  h.link = static_cast<uint32_t>(r.field(rec->sh_link));
  return h;
}

// Stands in as the line lookup while no DWARF data has been found; backtrace_initialize compares
// against its address to see whether a real reader is installed.
int elf_nodebug(backtrace_context *, uintptr_t, backtrace_full_callback, backtrace_error_callback error_callback,
                void *data)
{
  error_callback(data, "no debug info in ELF executable", -1);
  return 0;
}

void elf_nosyms(backtrace_context *, uintptr_t, backtrace_syminfo_callback, backtrace_error_callback error_callback,
                void *data)
{
  error_callback(data, "no symbol table in ELF executable", -1);
}

// Comparing instead of subtracting matters here: the difference of two 64-bit addresses need not
// fit the int result.
int elf_symbol_compare(const void *a, const void *b)
{
  auto *x = static_cast<const backtrace_elf_symbol *>(a);
  auto *y = static_cast<const backtrace_elf_symbol *>(b);
  return x->address < y->address ? -1 : x->address > y->address ? 1 : 0;
}

void elf_syminfo(backtrace_context *state, uintptr_t addr, backtrace_syminfo_callback callback,
                 backtrace_error_callback, void *data)
{
  auto *table = static_cast<backtrace_symbol_table *>(
      state->threaded ? backtrace_atomic<void *>(state->symbol_lookup_data).load(std::memory_order_acquire)
                      : state->symbol_lookup_data);
  for (; table != nullptr; table = table->next) {
    // The search needs the address order that read_symbols leaves. A symbol covers its address up
    // to, but not including, address + size: with address 0x1000 and size 0x20, 0x101f matches and
    // 0x1020 does not. The test for a lower pc comes first so that the subtraction cannot wrap,
    // and a symbol of size 0 matches nothing.
    const backtrace_elf_symbol *sym =
        backtrace_bsearch(addr, table->symbols, table->count, [](uintptr_t pc, const backtrace_elf_symbol &s) {
          if (pc < s.address)
            return -1;
          return pc - s.address >= s.size ? 1 : 0;
        });
    if (sym != nullptr) {
      callback(data, addr, sym->name, sym->address, sym->size);
      return;
    }
  }
  // A miss still calls back, with a null name and zeros, so the caller gets one answer per lookup
  // either way.
  callback(data, addr, nullptr, 0, 0);
}

// Appends a module's symbol table at the end of the state's list.
void add_symbol_table(backtrace_context *state, backtrace_symbol_table *table)
{
  if (!state->threaded) {
    backtrace_symbol_table **pp = reinterpret_cast<backtrace_symbol_table **>(&state->symbol_lookup_data);
    while (*pp != nullptr)
      pp = &(*pp)->next;
    *pp = table;
    return;
  }
  for (;;) {
    backtrace_symbol_table **pp = reinterpret_cast<backtrace_symbol_table **>(&state->symbol_lookup_data);
    for (;;) {
      backtrace_symbol_table *p = backtrace_atomic<backtrace_symbol_table *>(*pp).load(std::memory_order_acquire);
      if (p == nullptr)
        break;
      pp = &p->next;
    }
    backtrace_symbol_table *expected = nullptr;
    // The table is linked only if the last next pointer is still null. When another thread has
    // appended first, the exchange fails and the walk starts again from the head. Release order
    // publishes the table's fields, so its symbols must be sorted and its next null before this
    // point.
    if (backtrace_atomic<backtrace_symbol_table *>(*pp).compare_exchange_strong(expected, table,
                                                                                std::memory_order_release))
      return;
  }
}

// The views one file's reading holds, released together on every way out.
struct file_views {
  backtrace_context *state;
  backtrace_error_callback error_callback;
  void *data;
  backtrace_view shdrs{}, names{}, symtab{}, strtab{}, buildid{}, debuglink{}, opd{}, debug{};
  bool strtab_kept = false;  // its names are registered: never released

  void release(backtrace_view &v) { backtrace_release_view(state, &v, error_callback, data); }
  void release_all()
  {
    release(shdrs);
    release(names);
    release(symtab);
    if (!strtab_kept)
      release(strtab);
    release(buildid);
    release(debuglink);
    release(opd);
    release(debug);
  }
};

bool map(file_views &fv, int descriptor, uint64_t offset, uint64_t size, backtrace_view &view)
{
  return backtrace_get_view(fv.state, descriptor, static_cast<off_t>(offset), size, fv.error_callback, fv.data,
                            &view) != 0;
}

// Registers the symbol table of a file: 1, or 0 after reporting.
int read_symbols(file_views &fv, int descriptor, bool big, uintptr_t base_address, const section_header &symtab,
                 const section_header &strtab, const unsigned char *opd, uint64_t opd_addr, uint64_t opd_size)
{
  backtrace_context *state = fv.state;
  if (!map(fv, descriptor, symtab.offset, symtab.size, fv.symtab) ||
      !map(fv, descriptor, strtab.offset, strtab.size, fv.strtab))
    return 0;
  // Bytes after the last whole symbol are ignored.
  const byte_reader syms(fv.symtab.data, symtab.size, big);
  auto *strs = static_cast<const char *>(fv.strtab.data);
  // Only defined data and function symbols are kept; the low four bits of st_info hold the type,
  // and section index 0 marks an undefined symbol. Both passes below must use this same test,
  // because the first sizes the array that the second fills.
  auto wanted = [&](const elf64_external_sym *sym) {
    unsigned type = sym->st_info[0] & 0xf;
    return (type == STT_OBJECT || type == STT_FUNC) && syms.field(sym->st_shndx) != 0;
  };
  size_t count = 0;
  for (byte_reader r = syms; const elf64_external_sym *sym = r.record<elf64_external_sym>();)
    count += wanted(sym);
  // Nothing to register is still success: strtab_kept stays false, and elf_add therefore leaves
  // found_sym at 0.
  if (count == 0) {
    fv.release(fv.symtab);
    fv.release(fv.strtab);
    return 1;
  }
  size_t bytes = count * sizeof(backtrace_elf_symbol);
  auto *elf_symbols = static_cast<backtrace_elf_symbol *>(backtrace_alloc(state, bytes, fv.error_callback, fv.data));
  if (elf_symbols == nullptr)
    return 0;
  size_t j = 0;
  for (byte_reader r = syms; const elf64_external_sym *sym = r.record<elf64_external_sym>();) {
    if (!wanted(sym))
      continue;
    uint64_t st_name = syms.field(sym->st_name);
    uint64_t st_value = syms.field(sym->st_value);
    uint64_t st_size = syms.field(sym->st_size);
    // The name must end inside the string table, since elf_syminfo later hands it out as a plain C
    // string. One bad index rejects all of the file's symbols and makes elf_add fail.
    if (st_name >= strtab.size || memchr(strs + st_name, '\0', strtab.size - st_name) == nullptr) {
      fv.error_callback(fv.data, "symbol string index out of range", 0);
      backtrace_free(state, elf_symbols, bytes, fv.error_callback, fv.data);
      return 0;
    }
    // A function descriptor holds the code address in its first word.
    if (opd != nullptr && st_value >= opd_addr) {
      // A new reader for each symbol keeps one out-of-range descriptor from spoiling the next
      // lookup; a value that lies past the end of opd is kept as it is. With opd_addr 0x20000, a
      // symbol value of 0x20018 reads the eight bytes at offset 0x18.
      byte_reader descriptor_words(opd, opd_size, big);
      uint64_t code = descriptor_words.uint_at(st_value - opd_addr, 8);
      if (descriptor_words.ok())
        st_value = code;
    }
    elf_symbols[j].name = strs + st_name;
    elf_symbols[j].address = static_cast<uintptr_t>(st_value) + base_address;
    elf_symbols[j].size = static_cast<uintptr_t>(st_size);
    j++;
  }
  backtrace_qsort(elf_symbols, count, sizeof(backtrace_elf_symbol), elf_symbol_compare);
  fv.release(fv.symtab);
  auto *table = static_cast<backtrace_symbol_table *>(
      backtrace_alloc(state, sizeof(backtrace_symbol_table), fv.error_callback, fv.data));
  if (table == nullptr) {
    backtrace_free(state, elf_symbols, bytes, fv.error_callback, fv.data);
    return 0;
  }
  // From here the names belong to the registered table, so the string view must outlive this
  // file's reading. Setting this only after the last allocation lets the earlier failures release
  // it.
  fv.strtab_kept = true;
  table->next = nullptr;
  table->symbols = elf_symbols;
  table->count = count;
  add_symbol_table(state, table);
  return 1;
}

// Declared early because read_debug_file and elf_add call each other. exe makes an ET_DYN file
// return -1 instead of being read. debuginfo marks a separate debug file: its symbols, build
// identifier and debug link are skipped, so the recursion goes one level deep, and the found flags
// of the first file are not reset.
int elf_add(backtrace_context *state, const char *filename, int descriptor, uintptr_t base_address,
            backtrace_error_callback error_callback, void *data, backtrace_fileline_fn *fileline_fn, int *found_sym,
            int *found_dwarf, int exe, int debuginfo);

// Inflates the compressed debug sections in place of their records: 1, or
// 0 when memory ran out.  Records of data that cannot be inflated are
// emptied.
int uncompress_sections(backtrace_context *state, debug_section_record *sections, bool big,
                        backtrace_error_callback error_callback, void *data)
{
  zlib_work_area *work = nullptr;
  // The work area is allocated on first need and shared by the sections, so a file without
  // compressed ones does not pay for it.
  auto get_work = [&]() {
    if (work == nullptr)
      work = static_cast<zlib_work_area *>(backtrace_alloc(state, sizeof(zlib_work_area), error_callback, data));
    return work;
  };
  int ret = 1;
  // The old form: a ".zdebug" section stands in for a missing ".debug" one.
  for (int k = 0; k < DEBUG_MAX && ret; k++) {
    debug_section_record &z = sections[DEBUG_MAX + k];
    // A plain section wins over its compressed twin. When the plain one is missing, the result is
    // stored under the plain index with compressed cleared, so the second loop passes over it.
    if (sections[k].size != 0 || z.size == 0)
      continue;
    if (get_work() == nullptr) {
      ret = 0;
      break;
    }
    unsigned char *out;
    size_t out_size;
    if (!elf_uncompress_zdebug(state, z.data, z.size, work, error_callback, data, &out, &out_size)) {
      ret = 0;
      break;
    }
    if (out != nullptr) {
      sections[k].data = out;
      sections[k].size = out_size;
      sections[k].compressed = 0;
    }
  }
  // The ELF form: a compression header in front of a zlib stream.
  for (int k = 0; k < DEBUG_MAX && ret; k++) {
    debug_section_record &s = sections[k];
    if (!s.compressed || s.size == 0)
      continue;
    s.compressed = 0;
    byte_reader r(s.data, s.size, big);
    const elf64_external_chdr *chdr = r.record<elf64_external_chdr>();
    uint64_t ch_size = chdr != nullptr ? r.field(chdr->ch_size) : 0;
    // The null test must come first: it proves that the section holds a whole header, without
    // which s.size - CHDR_SIZE would wrap. The claimed size is compared with the output limit for
    // that much input before it is allocated, so a false header costs only this one section.
    if (chdr == nullptr || r.field(chdr->ch_type) != ELFCOMPRESS_ZLIB || ch_size == 0 ||
        ch_size > zlib_max_output(s.size - CHDR_SIZE)) {
      s.size = 0;
      s.data = nullptr;
      continue;
    }
    if (get_work() == nullptr) {
      ret = 0;
      break;
    }
    auto *out = static_cast<unsigned char *>(backtrace_alloc(state, ch_size, error_callback, data));
    if (out == nullptr) {
      ret = 0;
      break;
    }
    if (!elf_zlib_inflate_and_verify(s.data + CHDR_SIZE, s.size - CHDR_SIZE, work, out, ch_size)) {
      backtrace_free(state, out, ch_size, error_callback, data);
      s.size = 0;
      s.data = nullptr;
      continue;
    }
    s.data = out;
    s.size = ch_size;
  }
  if (work != nullptr)
    backtrace_free(state, work, sizeof(zlib_work_area), error_callback, data);
  return ret;
}

// Reads a separate debug file in place of the file being read, which is
// then closed.
int read_debug_file(backtrace_context *state, const char *name, int d, int descriptor, uintptr_t base_address,
                    backtrace_error_callback error_callback, void *data, backtrace_fileline_fn *fileline_fn,
                    int *found_sym, int *found_dwarf)
{
  // elf_add closes d itself: with exe 0 it cannot return -1, the one result that leaves a
  // descriptor open. Only the first file's descriptor remains to be closed here.
  int ret = elf_add(state, name, d, base_address, error_callback, data, fileline_fn, found_sym, found_dwarf, 0, 1);
  backtrace_close(descriptor, error_callback, data);
  return ret;
}

// Reads one ELF file: 1 (read; descriptor closed), 0 (failed; descriptor
// closed) or -1 (an executable of type ET_DYN, to be read through the
// loader's module list; descriptor left open).
int elf_add(backtrace_context *state, const char *filename, int descriptor, uintptr_t base_address,
            backtrace_error_callback error_callback, void *data, backtrace_fileline_fn *fileline_fn, int *found_sym,
            int *found_dwarf, int exe, int debuginfo)
{
  file_views fv{state, error_callback, data};
  bool descriptor_open = true;
  debug_section_record sections[2 * DEBUG_MAX] = {};
  unsigned char *inflated[DEBUG_MAX] = {};
  size_t inflated_size[DEBUG_MAX] = {};

  // Failures below leave through here: it frees the inflated buffers recorded so far, releases the
  // views and closes the descriptor unless that has been done already.
  auto fail = [&]() {
    for (int k = 0; k < DEBUG_MAX; k++)
      if (inflated[k] != nullptr)
        backtrace_free(state, inflated[k], inflated_size[k], error_callback, data);
    fv.release_all();
    if (descriptor_open)
      backtrace_close(descriptor, error_callback, data);
    return 0;
  };

  if (!debuginfo) {
    *found_sym = 0;
    *found_dwarf = 0;
  }

  struct stat st;
  if (fstat(descriptor, &st) < 0) {
    error_callback(data, "fstat", errno);
    return fail();
  }
  // An extent of unknown size (0) admits any range: the size test of the
  // header comes first, and past it the size is known.
  const file_extent file{st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0};

  unsigned char ehdr[EHDR_SIZE];
  {
    if (file.size < EHDR_SIZE) {
      error_callback(data, "executable file is not ELF", 0);
      return fail();
    }
    backtrace_view v;
    if (!backtrace_get_view(state, descriptor, 0, EHDR_SIZE, error_callback, data, &v))
      return fail();
    memcpy(ehdr, v.data, EHDR_SIZE);
    backtrace_release_view(state, &v, error_callback, data);
  }
  if (memcmp(ehdr, "\177ELF", 4) != 0) {
    error_callback(data, "executable file is not ELF", 0);
    return fail();
  }
  if (ehdr[6] != 1) {
    error_callback(data, "executable file is unrecognized ELF version", 0);
    return fail();
  }
  if (ehdr[4] != 2) {
    error_callback(data, "executable file is unexpected ELF class", 0);
    return fail();
  }
  if (ehdr[5] != 1 && ehdr[5] != 2) {
    error_callback(data, "executable file has unknown endianness", 0);
    return fail();
  }
  bool big = ehdr[5] == 2;
  byte_reader hr(ehdr, EHDR_SIZE, big);
  const elf64_external_ehdr *eh = hr.record<elf64_external_ehdr>();
  uint64_t e_type = hr.field(eh->e_type);
  uint64_t e_machine = hr.field(eh->e_machine);
  uint64_t shoff = hr.field(eh->e_shoff);
  uint64_t e_flags = hr.field(eh->e_flags);
  uint64_t shnum = hr.field(eh->e_shnum);
  uint64_t shstrndx = hr.field(eh->e_shstrndx);

  // This must come before any view is stored in fv, since none is released on this return. The
  // load address of such a file is known only to the loader, so phdr_callback reads it again with
  // the same descriptor.
  if (exe && e_type == ET_DYN)
    return -1;

  // Counts and the name-table index that do not fit the header live in
  // the first section header.
  if ((shnum == 0 || shstrndx == 0xffff) && shoff != 0 && file.holds(shoff, SHDR_SIZE)) {
    backtrace_view v;
    if (!backtrace_get_view(state, descriptor, static_cast<off_t>(shoff), SHDR_SIZE, error_callback, data, &v))
      return fail();
    section_header first = read_section_header(static_cast<const unsigned char *>(v.data), big);
    backtrace_release_view(state, &v, error_callback, data);
    // A file with 70000 sections, for instance, has 0 in e_shnum and 70000 in the size field of
    // header 0.
    if (shnum == 0)
      shnum = first.size;
    if (shstrndx == 0xffff) {
      shstrndx = first.link;
      if (shstrndx >= shnum && shstrndx > 0xffff)
        shstrndx -= 0x100;
    }
  }
  // A section header table outside the file reads as no sections.
  if (shoff == 0 || shnum == 0 || shnum > file.size / SHDR_SIZE || !file.holds(shoff, shnum * SHDR_SIZE))
    shnum = 0;
  if (shnum != 0 && shstrndx >= shnum) {
    error_callback(data, "ELF section name out of range", 0);
    return fail();
  }

  // Header 0 is skipped, so the view starts at index 1. The product cannot overflow, because shnum
  // was limited to the number of headers the file has room for.
  if (shnum > 1 && !map(fv, descriptor, shoff + SHDR_SIZE, (shnum - 1) * SHDR_SIZE, fv.shdrs))
    return fail();
  auto *shdrs = static_cast<const unsigned char *>(fv.shdrs.data);
  // Valid for 1 <= i < shnum only; header 3 lies 2 * 64 = 128 bytes into the view.
  auto shdr = [&](uint64_t i) { return read_section_header(shdrs + (i - 1) * SHDR_SIZE, big); };

  // Index 0 means the file has no section names.
  const char *names = nullptr;
  uint64_t names_size = 0;
  if (shnum != 0 && shstrndx != 0) {
    section_header h = shdr(shstrndx);
    if (h.size != 0 && file.holds(h.offset, h.size)) {
      if (!map(fv, descriptor, h.offset, h.size, fv.names))
        return fail();
      names = static_cast<const char *>(fv.names.data);
      names_size = h.size;
    }
  }

  uint64_t symtab_shndx = 0, dynsym_shndx = 0;
  bool seen_buildid = false, seen_debuglink = false;
  const unsigned char *buildid = nullptr;
  size_t buildid_size = 0;
  const char *debuglink_name = nullptr;
  uint32_t debuglink_crc = 0;
  const unsigned char *opd = nullptr;
  uint64_t opd_addr = 0, opd_size = 0;
  // Function descriptors are used by the 64-bit PowerPC ABI before version 2, and the low two bits
  // of e_flags give that version, 0 meaning unspecified.
  bool want_opd = e_machine == EM_PPC64 && (e_flags & 3) < 2;

  for (uint64_t i = 1; i < shnum; i++) {
    section_header h = shdr(i);
    // Symbol tables are recognised by type, before the test for names, so they are found even in a
    // file without section names.
    if (h.type == SHT_SYMTAB)
      symtab_shndx = i;
    else if (h.type == SHT_DYNSYM)
      dynsym_shndx = i;
    if (names == nullptr)
      continue;
    if (h.name >= names_size) {
      error_callback(data, "ELF section name out of range", 0);
      return fail();
    }
    // strnlen stops at the end of the name table, so a last name without a NUL is cut there
    // instead of being read past it.
    std::string_view name(names + h.name, strnlen(names + h.name, names_size - h.name));
    bool present = h.size != 0 && h.type != SHT_NOBITS && file.holds(h.offset, h.size);

    for (int j = 0; j < 2 * DEBUG_MAX; j++) {
      if (name == debug_section_names[j]) {
        sections[j].offset = present ? static_cast<off_t>(h.offset) : 0;
        sections[j].size = present ? h.size : 0;
        sections[j].compressed = (h.flags & SHF_COMPRESSED) != 0;
        break;
      }
    }

    if (!debuginfo && name == ".note.zun.build-id" && !seen_buildid) {
      seen_buildid = true;
      // Sixteen bytes are the three 4-byte words of a note plus the owner "ZUN" with its NUL. A
      // descriptor size that runs past the section makes the reader fail, and the r.ok() test then
      // keeps desc from being used.
      if (present && h.size >= 16) {
        if (!map(fv, descriptor, h.offset, h.size, fv.buildid))
          return fail();
        byte_reader r(fv.buildid.data, h.size, big);
        const elf_external_note *note = r.record<elf_external_note>();
        const unsigned char *owner = r.take(4);
        uint64_t descsz = r.field(note->descsz);
        const unsigned char *desc = r.take(descsz);
        if (r.ok() && r.field(note->type) == NT_ZUN_BUILD_ID && r.field(note->namesz) == 4 &&
            memcmp(owner, "ZUN", 4) == 0 && descsz >= 1) {
          buildid = desc;
          buildid_size = descsz;
        } else {
          fv.release(fv.buildid);
        }
      }
    }

    if (!debuginfo && name == ".zun_debuglink" && !seen_debuglink) {
      seen_debuglink = true;
      if (present) {
        if (!map(fv, descriptor, h.offset, h.size, fv.debuglink))
          return fail();
        // The name is a file name of its own, NUL-terminated inside the
        // section, padded to 4, with the CRC after it.
        byte_reader r(fv.debuglink.data, h.size, big);
        const char *link = r.cstr();
        size_t len = link != nullptr ? strlen(link) : 0;
        // The rounding covers the NUL as well: a 9-character name takes 10 bytes and puts the CRC
        // at (9 + 4) & ~3 = 12, while an 11-character one fills 12 bytes exactly and gives 12 too.
        uint64_t crc = r.uint_at((static_cast<uint64_t>(len) + 4) & ~uint64_t{3}, 4);
        if (r.ok() && len > 0 && len <= MAX_LINK_NAME && memchr(link, '/', len) == nullptr) {
          debuglink_name = link;
          debuglink_crc = static_cast<uint32_t>(crc);
        } else {
          fv.release(fv.debuglink);
        }
      }
    }

    if (want_opd && opd == nullptr && h.type == SHT_PROGBITS && name == ".opd" && present) {
      if (!map(fv, descriptor, h.offset, h.size, fv.opd))
        return fail();
      opd = static_cast<const unsigned char *>(fv.opd.data);
      opd_addr = h.addr;
      opd_size = h.size;
    }
  }

  if (!debuginfo) {
    // The full table is preferred; the dynamic one, which holds only what linking at run time
    // needs, serves for stripped files. This waits until the loop is over because .opd may come
    // after the symbol table.
    uint64_t sym_shndx = symtab_shndx != 0 ? symtab_shndx : dynsym_shndx;
    if (sym_shndx != 0) {
      section_header symtab = shdr(sym_shndx);
      // Link 0 is refused along with links that are too large, since shdr cannot read header 0.
      if (symtab.link == 0 || symtab.link >= shnum) {
        error_callback(data, "ELF symbol table strtab link out of range", 0);
        return fail();
      }
      section_header strtab = shdr(symtab.link);
      if (symtab.size >= SYM_SIZE && strtab.size != 0 && file.holds(symtab.offset, symtab.size) &&
          file.holds(strtab.offset, strtab.size)) {
        if (!read_symbols(fv, descriptor, big, base_address, symtab, strtab, opd, opd_addr, opd_size))
          return fail();
        *found_sym = fv.strtab_kept ? 1 : *found_sym;
      }
    }
  }

  fv.release(fv.shdrs);
  fv.release(fv.names);

  // The build identifier is tried before the debug link, and it points into fv.buildid, so that
  // view is released only after the search. A file found either way replaces this one's own debug
  // sections, while the symbols registered above stay in use. The null file name is enough, as a
  // debug file's own links are not followed.
  if (buildid != nullptr) {
    int d = elf_open_debugfile_by_buildid(state, buildid, buildid_size, error_callback, data);
    if (d >= 0) {
      fv.release(fv.buildid);
      fv.release(fv.debuglink);
      fv.release(fv.opd);
      return read_debug_file(state, nullptr, d, descriptor, base_address, error_callback, data, fileline_fn, found_sym,
                             found_dwarf);
    }
  }
  fv.release(fv.buildid);
  fv.release(fv.opd);

  if (debuglink_name != nullptr && filename != nullptr) {
    int d = elf_find_debugfile_by_debuglink(state, filename, debuglink_name, debuglink_crc, error_callback, data);
    if (d >= 0) {
      fv.release(fv.debuglink);
      return read_debug_file(state, nullptr, d, descriptor, base_address, error_callback, data, fileline_fn, found_sym,
                             found_dwarf);
    }
  }
  fv.release(fv.debuglink);

  // One view over every debug section.
  uint64_t min_offset = 0, max_offset = 0;
  // For sections at 0x400 with 0x100 bytes and at 0x900 with 0x80, the view runs from 0x400 to
  // 0x980, and the second section begins 0x500 bytes into it. Whatever lies between them is mapped
  // as well.
  bool any = false;
  for (auto &s : sections) {
    if (s.size == 0)
      continue;
    uint64_t off = static_cast<uint64_t>(s.offset);
    if (!any || off < min_offset)
      min_offset = off;
    if (!any || off + s.size > max_offset)
      max_offset = off + s.size;
    any = true;
  }
  if (!any || min_offset == 0) {
    // Cleared before the close, so that fail() does not close the descriptor a second time when
    // closing reports an error.
    descriptor_open = false;
    if (!backtrace_close(descriptor, error_callback, data))
      return fail();
    return 1;
  }
  if (!map(fv, descriptor, min_offset, max_offset - min_offset, fv.debug))
    return fail();
  descriptor_open = false;
  if (!backtrace_close(descriptor, error_callback, data))
    return fail();
  auto *debug_base = static_cast<const unsigned char *>(fv.debug.data);
  for (auto &s : sections)
    if (s.size != 0)
      s.data = debug_base + (static_cast<uint64_t>(s.offset) - min_offset);

  if (!uncompress_sections(state, sections, big, error_callback, data))
    return fail();
  // An address inside the view belongs to a section used as it lies in the file; any other is an
  // inflated buffer, recorded so that fail() can free it. When everything was inflated, the
  // compressed bytes are no longer needed and the view goes.
  bool uses_view = false;
  for (int k = 0; k < DEBUG_MAX; k++) {
    const unsigned char *p = sections[k].data;
    if (sections[k].size == 0)
      continue;
    if (p >= debug_base && p < debug_base + (max_offset - min_offset)) {
      uses_view = true;
    } else {
      inflated[k] = const_cast<unsigned char *>(p);
      inflated_size[k] = sections[k].size;
    }
  }
  if (!uses_view)
    fv.release(fv.debug);

  auto part = [&](int k) { return sections[k].size != 0 ? sections[k].data : nullptr; };
  // Absent sections are passed as null with size 0. On success neither a view still in use nor the
  // inflated buffers are released, because the DWARF module keeps pointers into them for later
  // lookups.
  if (!backtrace_dwarf_add(state, base_address, part(DEBUG_INFO), sections[DEBUG_INFO].size, part(DEBUG_LINE),
                           sections[DEBUG_LINE].size, part(DEBUG_ABBREV), sections[DEBUG_ABBREV].size,
                           part(DEBUG_RANGES), sections[DEBUG_RANGES].size, part(DEBUG_STR), sections[DEBUG_STR].size,
                           big, error_callback, data, fileline_fn))
    return fail();
  *found_dwarf = 1;
  return 1;
}

// Returns 0 in every case, even when a module cannot be read, because any other value would end
// dl_iterate_phdr's walk.
int phdr_callback(dl_phdr_info *info, size_t, void *pdata)
{
  auto *pd = static_cast<module_scan_data *>(pdata);
  const char *filename;
  int descriptor;
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') {
    // The main program: read here only when its reading was deferred.
    if (pd->exe_descriptor == -1)
      return 0;
    filename = pd->exe_filename;
    descriptor = pd->exe_descriptor;
    pd->exe_descriptor = -1;
  } else {
    if (pd->exe_descriptor != -1) {
      backtrace_close(pd->exe_descriptor, pd->error_callback, pd->data);
      pd->exe_descriptor = -1;
    }
    filename = info->dlpi_name;
    int does_not_exist;
    descriptor = backtrace_open(filename, pd->error_callback, pd->data, &does_not_exist);
    if (descriptor < 0)
      return 0;
  }
  backtrace_fileline_fn fileline_fn = nullptr;
  // elf_add resets its found flags on entry, so each module gets its own pair and only successes
  // are carried over; otherwise a module without symbols would erase an earlier one's result.
  int found_sym = 0, found_dwarf = 0;
  if (elf_add(pd->state, filename, descriptor, info->dlpi_addr, pd->error_callback, pd->data, &fileline_fn, &found_sym,
              &found_dwarf, 0, 0) == 1) {
    if (found_sym)
      *pd->found_sym = 1;
    if (found_dwarf) {
      *pd->found_dwarf = 1;
      *pd->fileline_fn = fileline_fn;
    }
  }
  return 0;
}

// Installs the symbol lookup after a file was read.
void install_symbol_lookup(backtrace_context *state, bool found_sym)
{
  // A found table installs elf_syminfo, replacing elf_nosyms if that was there. Without one,
  // elf_nosyms goes in only if the slot is empty, so that it cannot displace a lookup that works;
  // in threaded mode the exchange makes that test and the store one step.
  if (found_sym) {
    if (state->threaded)
      backtrace_atomic<backtrace_syminfo_fn>(state->symbol_lookup).store(elf_syminfo, std::memory_order_release);
    else
      state->symbol_lookup = elf_syminfo;
    return;
  }
  if (state->threaded) {
    backtrace_syminfo_fn expected = nullptr;
    backtrace_atomic<backtrace_syminfo_fn>(state->symbol_lookup).compare_exchange_strong(expected, elf_nosyms);
  } else if (state->symbol_lookup == nullptr) {
    state->symbol_lookup = elf_nosyms;
  }
}

}  // namespace

int backtrace_initialize(backtrace_context *state, const char *filename, int descriptor,
                         backtrace_error_callback error_callback, void *data, backtrace_fileline_fn *fileline_fn)
{
  backtrace_fileline_fn elf_fileline_fn = elf_nodebug;
  int found_sym = 0, found_dwarf = 0;
  int ret =
      elf_add(state, filename, descriptor, 0, error_callback, data, &elf_fileline_fn, &found_sym, &found_dwarf, 1, 0);
  // A result of -1 is not a failure: the descriptor then travels on in pd to be read with its load
  // address. After 1 the executable is done, and the -1 stored in pd makes phdr_callback skip the
  // main program's entry.
  if (ret == 0)
    return 0;
  module_scan_data pd{state,      error_callback, data,     &elf_fileline_fn,
                      &found_sym, &found_dwarf,   filename, ret < 0 ? descriptor : -1};
  dl_iterate_phdr(phdr_callback, &pd);
  if (pd.exe_descriptor != -1)
    backtrace_close(pd.exe_descriptor, error_callback, data);

  install_symbol_lookup(state, found_sym != 0);
  // A lookup already installed by an earlier reading wins, unless it is only the elf_nodebug
  // placeholder.
  backtrace_fileline_fn current =
      state->threaded ? backtrace_atomic<backtrace_fileline_fn>(state->fileline_lookup).load(std::memory_order_acquire)
                      : state->fileline_lookup;
  *fileline_fn = current == nullptr || current == elf_nodebug ? elf_fileline_fn : current;
  return 1;
}

// With exe 0 an ET_DYN file is read directly, so elf_add cannot return -1 and closes the
// descriptor itself. The load address is 0: symbols and lines are stored at the addresses the file
// itself gives.
int backtrace_add_elf_file(backtrace_context *state, const char *filename, backtrace_error_callback error_callback,
                           void *data)
{
  int descriptor = backtrace_open(filename, error_callback, data, nullptr);
  if (descriptor < 0)
    return 0;
  backtrace_fileline_fn fileline_fn = elf_nodebug;
  int found_sym = 0, found_dwarf = 0;
  if (elf_add(state, filename, descriptor, 0, error_callback, data, &fileline_fn, &found_sym, &found_dwarf, 0, 0) != 1)
    return 0;
  install_symbol_lookup(state, found_sym != 0);
  state->fileline_lookup = found_dwarf ? fileline_fn : elf_nodebug;
  return 1;
}
