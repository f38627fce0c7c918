// Recognition of ELF32 objects and core files for one ELF target, handles
// made from another process's memory, and strings of string-table
// sections.
//
// An object is read in this order: the 52-byte ELF header; section header
// 0, which holds the counts that do not fit the ELF header (section count
// in sh_size, section-name table index in sh_link, program-header count in
// sh_info); the last section header, to know the table lies inside the
// file before anything is allocated; all section headers; the program
// headers; then the sections made from the headers.  Only headers are
// read; section contents are read later, on demand (string tables, group
// tables and notes excepted).

#include "elf-external.h"
#include "elf-private.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

namespace {

constexpr unsigned int EHDR_SIZE = sizeof(elf32_external_ehdr);
constexpr unsigned int SHDR_SIZE = sizeof(elf32_external_shdr);
constexpr unsigned int PHDR_SIZE = sizeof(elf32_external_phdr);
// The largest section count whose internal headers fit in 32 bits.
constexpr unsigned int MAX_SHNUM = 0x3333333;
constexpr unsigned int MAX_CORE_PHNUM = 0x3ffffff;
// Section headers read at a time.
constexpr unsigned int SHDR_BATCH = 1024;
// Section headers after the first that are read onto the stack.
constexpr unsigned int SMALL_SHDRS = 64;

// Whether a header of this type never makes a section where it lies
// (see the block of headers below).
bool stands_alone(unsigned int type)
{
  return type == SHT_NULL || type == SHT_REL || type == SHT_RELA || type == SHT_SYMTAB || type == SHT_SYMTAB_SHNDX;
}

const oxl_target *wrong_format()
{
  oxl_set_error(oxl_error_wrong_format);
  return nullptr;
}

bool is_elf_magic(const oxl_byte *ident)
{
  return ident[EI_MAG0] == ELFMAG0 && ident[EI_MAG1] == ELFMAG1 && ident[EI_MAG2] == ELFMAG2 &&
         ident[EI_MAG3] == ELFMAG3;
}

// Whether the data-order byte agrees with a byte order of the target.
bool order_matches(unsigned char data, oxl_endian order)
{
  return (data == ELFDATA2MSB && order == OXL_ENDIAN_BIG) || (data == ELFDATA2LSB && order == OXL_ENDIAN_LITTLE);
}

bool machine_matches(const elf_backend_table *bed, unsigned int machine)
{
  return machine == static_cast<unsigned int>(bed->elf_machine_code) ||
         (bed->elf_machine_alt1 != 0 && machine == static_cast<unsigned int>(bed->elf_machine_alt1)) ||
         (bed->elf_machine_alt2 != 0 && machine == static_cast<unsigned int>(bed->elf_machine_alt2));
}

// Sets the back end's architecture.  The generic back end (machine 0)
// reads files of any machine and goes on when its architecture is
// unknown, with the preset error kept.
bool set_backend_arch(oxl *abfd, const elf_backend_table *bed)
{
  if (bed->arch == OXL_ARCH_UNKNOWN) {
    abfd->arch_info = &oxl_default_arch_struct;
    return true;
  }
  if (oxl_default_set_arch_mach(abfd, bed->arch, 0))
    return true;
  if (bed->elf_machine_code == 0) {
    oxl_set_error(oxl_error_wrong_format);
    return true;
  }
  return false;
}

// Machines whose section headers may link to the reserved indices
// 0xff00 and 0xff01 (their "before"/"after" ordering marks).
bool machine_allows_reserved_link(int machine)
{
  switch (machine) {
  case 2:
  case 3:
  case 6:
  case 11:
  case 18:
  case 43:
  case 62:
    return true;
  default:
    return false;
  }
}

// Reads the 52-byte header; false with the error set as recognition wants.
bool read_ehdr(oxl *abfd, oxl_byte *x_ehdr)
{
  if (oxl_bread(x_ehdr, EHDR_SIZE, abfd) == EHDR_SIZE)
    return true;
  if (oxl_get_error() != oxl_error_system_call)
    oxl_set_error(oxl_error_wrong_format);
  return false;
}

bool read_at(oxl *abfd, file_ptr where, void *buf, oxl_size_type size)
{
  return oxl_seek(abfd, where, SEEK_SET) == 0 && oxl_bread(buf, size, abfd) == size;
}

// Reads and converts n program headers at the current position.
bool read_phdrs(oxl *abfd, elf_internal_phdr *phdrs, unsigned int n)
{
  if (n == 0)
    return true;
  oxl_size_type amt = static_cast<oxl_size_type>(n) * PHDR_SIZE;
  oxl_heap_bytes buf(static_cast<oxl_byte *>(oxl_malloc(amt)));
  if (!buf || oxl_bread(buf.get(), amt, abfd) != amt)
    return false;
  byte_reader table = oxl_header_reader(abfd, buf.get(), amt);
  for (unsigned int i = 0; i < n; i++)
    oxl_elf32_swap_phdr_in(abfd, table.take(PHDR_SIZE), &phdrs[i]);
  return table.ok();
}

}  // namespace

// ---- Objects ------------------------------------------------------------------------------

const oxl_target *oxl_elf32_object_p(oxl *abfd)
{
  const oxl_target *target = abfd->target;
  const elf_backend_table *ebd = get_elf_backend_data(abfd);

  oxl_byte x_ehdr[EHDR_SIZE];
  if (!read_ehdr(abfd, x_ehdr))
    return nullptr;
  if (!is_elf_magic(x_ehdr) || x_ehdr[EI_VERSION] != EV_CURRENT || x_ehdr[EI_CLASS] != ELFCLASS32 ||
      !order_matches(x_ehdr[EI_DATA], target->header_byteorder))
    return wrong_format();

  if (!target->set_format[OXL_FORMAT_OBJECT](abfd))
    return nullptr;

  elf_internal_ehdr *i_ehdrp = elf_elfheader(abfd);
  elf_swap_ehdr_in(abfd, x_ehdr, i_ehdrp);

  if (i_ehdrp->e_type == ET_CORE || (i_ehdrp->e_shoff == 0 && i_ehdrp->e_type == ET_REL) ||
      (i_ehdrp->e_shentsize != SHDR_SIZE && i_ehdrp->e_shnum != 0) ||
      (i_ehdrp->e_shoff == 0 && i_ehdrp->e_shnum != 0) || ebd->s->arch_size != 32 ||
      (ebd->elf_machine_code != 0 && !machine_matches(ebd, i_ehdrp->e_machine)))
    return wrong_format();

  if (i_ehdrp->e_type == ET_EXEC)
    abfd->flags |= OXL_FILE_EXEC;
  else if (i_ehdrp->e_type == ET_DYN)
    abfd->flags |= OXL_FILE_DYNAMIC;
  if (i_ehdrp->e_phnum != 0)
    abfd->flags |= OXL_FILE_PAGED;

  if (!set_backend_arch(abfd, ebd))
    return nullptr;

  if (ebd->elf_machine_code != 0 && ebd->elf_osabi != 0 &&
      i_ehdrp->e_ident[EI_OSABI] != static_cast<unsigned int>(ebd->elf_osabi))
    return wrong_format();

  const oxl_file_extent file = oxl_file_extent_of(abfd);
  elf_internal_shdr i_shdr{};
  // A small table (the usual object's) is read onto the stack.
  oxl_byte small_shdrs[SMALL_SHDRS * SHDR_SIZE];
  oxl_heap_bytes first_shdrs;
  const oxl_byte *first = nullptr;
  // The size of a large table's section-name table, read ahead so that
  // the table finds room in the block of the headers (see below).
  oxl_size_type names_size = 0;
  if (i_ehdrp->e_shoff != 0) {
    oxl_byte x_shdr[SHDR_SIZE];
    if (!read_at(abfd, static_cast<file_ptr>(i_ehdrp->e_shoff), x_shdr, SHDR_SIZE))
      return nullptr;
    _oxl_elf_swap_shdr_in_sized(abfd, x_shdr, &i_shdr, file, elf_record_order_of(abfd));

    if (i_ehdrp->e_shnum == 0) {
      if (i_shdr.sh_size == 0 || i_shdr.sh_size >= SHN_LORESERVE || i_shdr.sh_size > UINT32_MAX)
        return wrong_format();
      i_ehdrp->e_shnum = static_cast<unsigned int>(i_shdr.sh_size);
    }
    if (i_ehdrp->e_shstrndx == ELF_FILE_SHN_XINDEX)
      i_ehdrp->e_shstrndx = i_shdr.sh_link;
    if (i_ehdrp->e_phnum == PN_XNUM && i_shdr.sh_info != 0)
      i_ehdrp->e_phnum = i_shdr.sh_info;

    if (i_ehdrp->e_shnum != 1) {
      if (i_ehdrp->e_shnum > MAX_SHNUM)
        return wrong_format();
      file_ptr last =
          static_cast<file_ptr>(i_ehdrp->e_shoff) + static_cast<file_ptr>(i_ehdrp->e_shnum - 1) * SHDR_SIZE;
      if (last <= static_cast<file_ptr>(i_ehdrp->e_shoff))
        return wrong_format();
      // The whole table must be there before it is allocated: a small one
      // is read whole now (the next records follow header 0), a large one
      // by its last record first.
      if (i_ehdrp->e_shnum - 1 <= SHDR_BATCH) {
        const oxl_size_type amt = static_cast<oxl_size_type>(i_ehdrp->e_shnum - 1) * SHDR_SIZE;
        oxl_byte *into = small_shdrs;
        if (i_ehdrp->e_shnum - 1 > SMALL_SHDRS) {
          first_shdrs.reset(static_cast<oxl_byte *>(oxl_malloc(amt)));
          into = first_shdrs.get();
        }
        if (into == nullptr || oxl_bread(into, amt, abfd) != amt)
          return nullptr;
        first = into;
      } else {
        oxl_byte x_last[SHDR_SIZE];
        if (!read_at(abfd, last, x_last, SHDR_SIZE))
          return nullptr;
        // The names' header lies between header 0 and the last: readable.
        const unsigned int names = i_ehdrp->e_shstrndx;
        if (names != 0 && names < i_ehdrp->e_shnum &&
            read_at(abfd, static_cast<file_ptr>(i_ehdrp->e_shoff) + static_cast<file_ptr>(names) * SHDR_SIZE, x_last,
                    SHDR_SIZE)) {
          elf_internal_shdr names_hdr;
          elf_record_in(reinterpret_cast<const elf32_external_shdr *>(x_last), &names_hdr, elf_record_order_of(abfd));
          if (names_hdr.sh_type == SHT_STRTAB && file.holds(0, names_hdr.sh_size))
            names_size = names_hdr.sh_size;
        }
        if (oxl_seek(abfd, static_cast<file_ptr>(i_ehdrp->e_shoff) + SHDR_SIZE, SEEK_SET) != 0)
          return nullptr;
      }
    }
  }

  elf_object_data *tdata = elf_tdata(abfd);
  if (i_ehdrp->e_shnum != 0) {
    const unsigned int num = i_ehdrp->e_shnum;
    // Each header that may make a section is read into the block that
    // becomes the format block of the section made from it (its first
    // field is the section's own header), after room for the section
    // record: one allocation, no second copy of every header, and a section
    // read beside its header.  Those slots follow the table of header
    // pointers; headers that never make a section where they lie
    // (relocations, which join their target; symbol tables, which are
    // copied) take only their own size, downwards from the table, in room
    // kept for all of them before it: what is touched is one run of the
    // block.  A large block comes zeroed from the system for nothing, and
    // the rest of it is never touched; a small one is cleared a section at
    // a time, as sections are made.
    constexpr size_t align = elf_slot_align;
    static_assert(align % alignof(elf_internal_shdr *) == 0);
    static_assert(sizeof(elf_internal_shdr) % align == 0);
    const size_t slot_size =
        elf_slot_section_room +
        ((std::max<size_t>(ebd->section_data_size, sizeof(elf_section_data)) + align - 1) & ~(align - 1));
    // A table read whole is counted first: the block takes just the room
    // its headers need (half the headers of the usual object are of the
    // kinds that stand alone), and one of thousands of inputs costs no
    // more than it holds.  A large table is read a batch at a time, so
    // room is kept for every header being of either kind.
    size_t alone = num;
    size_t in_slots = num;
    if (first != nullptr) {
      alone = 1;
      for (unsigned int i = 1; i < num; i++) {
        const auto *x = reinterpret_cast<const elf32_external_shdr *>(first + static_cast<size_t>(i - 1) * SHDR_SIZE);
        const auto type =
            static_cast<unsigned int>(elf_record_order_of(abfd).big ? elf_record_fields::load<true>(x->sh_type)
                                                                    : elf_record_fields::load<false>(x->sh_type));
        if (stands_alone(type))
          alone++;
      }
      in_slots = num - alone;
    }
    // num is at most MAX_SHNUM: no product here overflows.
    const size_t alone_room = alone * sizeof(elf_internal_shdr);
    const size_t head = (static_cast<size_t>(num) * sizeof(elf_internal_shdr *) + align - 1) & ~(align - 1);
    // Room for the section-name table after the slots: it is read into
    // the block's untouched rest, next to the last slot, when it fits
    // there (the file's size bounds names_size).
    const size_t names_room = names_size != 0 ? (static_cast<size_t>(names_size) + align) & ~(align - 1) : 0;
    const size_t total = alone_room + head + in_slots * slot_size + names_room;
    const bool clear = total >= 65536;
    auto *block = static_cast<char *>(clear ? oxl_zalloc(abfd, total) : oxl_alloc(abfd, total));
    if (block == nullptr)
      return nullptr;
    auto **sect_ptr = reinterpret_cast<elf_internal_shdr **>(block + alone_room);
    char *const slots = block + alone_room + head + elf_slot_section_room;
    char *next_slot = slots;
    char *next_alone = block + alone_room;
    tdata->section_slots = slots;
    tdata->section_slot_size = slot_size;
    tdata->section_slots_clear = clear;
    tdata->section_block_end = block + total;
    auto header_for = [&](unsigned int type) {
      if (stands_alone(type)) {
        next_alone -= sizeof(elf_internal_shdr);
        return reinterpret_cast<elf_internal_shdr *>(next_alone);
      }
      auto *esd = reinterpret_cast<elf_section_data *>(next_slot);
      next_slot += slot_size;
      if (!clear)
        esd->this_idx = 0;
      return &esd->this_hdr;
    };
    tdata->elf_sect_ptr = sect_ptr;
    tdata->num_elf_sections = num;
    sect_ptr[0] = header_for(SHT_NULL);
    *sect_ptr[0] = i_shdr;

    // The rest of the table: read above when small, else a batch of
    // records at a time through one small buffer.
    const unsigned int batch = num - 1 < SHDR_BATCH ? num - 1 : SHDR_BATCH;
    const bool read_already = first != nullptr;
    oxl_heap_bytes x_shdrs;
    if (!read_already && batch != 0) {
      x_shdrs.reset(static_cast<oxl_byte *>(oxl_malloc(batch * SHDR_SIZE)));
      if (!x_shdrs)
        return nullptr;
    }
    const oxl_byte *x_next = read_already ? first : x_shdrs.get();
    unsigned int x_left = read_already ? num - 1 : 0;
    const elf_record_order order = elf_record_order_of(abfd);
    // The page size is a power of two on every target, but the test is
    // made for any.
    const oxl_vma page = ebd->minpagesize;
    const bool page_pow2 = page != 0 && (page & (page - 1)) == 0;
    const bool reserved_links = machine_allows_reserved_link(ebd->elf_machine_code);
    // One loop for each byte order, so that a header is decoded field by
    // field with no test of the order: a table may hold hundreds of
    // thousands.
    auto read_all = [&]<bool Big>() -> bool {
      for (unsigned int i = 1; i < num; i++) {
        if (x_left == 0) {
          x_left = num - i < batch ? num - i : batch;
          const oxl_size_type amt = static_cast<oxl_size_type>(x_left) * SHDR_SIZE;
          if (oxl_bread(x_shdrs.get(), amt, abfd) != amt)
            return false;
          x_next = x_shdrs.get();
        }
        const auto *x = reinterpret_cast<const elf32_external_shdr *>(x_next);
        elf_internal_shdr *hdr = header_for(static_cast<unsigned int>(elf_record_fields::load<Big>(x->sh_type)));
        elf_record_in_as<Big>(x, hdr, order.sign_extend_vma);
        hdr->oxl_section = nullptr;
        hdr->contents = nullptr;
        elf_check_shdr_size(abfd, hdr, file);
        x_next += SHDR_SIZE;
        x_left--;
        sect_ptr[i] = hdr;

        if (hdr->sh_link >= num && !(reserved_links && (hdr->sh_link == ELF_FILE_SHN_LORESERVE ||
                                                        hdr->sh_link == ELF_FILE_SHN_LORESERVE + 1))) {
          wrong_format();
          return false;
        }
        const bool is_reloc = hdr->sh_type == SHT_RELA || hdr->sh_type == SHT_REL;
        if (((hdr->sh_flags & SHF_INFO_LINK) != 0 || is_reloc) && hdr->sh_info >= num) {
          wrong_format();
          return false;
        }
        if ((abfd->flags & OXL_FILE_PAGED) != 0 && hdr->sh_size != 0 && (hdr->sh_flags & SHF_ALLOC) != 0 &&
            hdr->sh_type != SHT_NOBITS &&
            (page_pow2 ? ((hdr->sh_addr - static_cast<oxl_vma>(hdr->sh_offset)) & (page - 1))
                       : ((hdr->sh_addr - static_cast<oxl_vma>(hdr->sh_offset)) % page)) != 0)
          abfd->flags &= ~OXL_FILE_PAGED;
      }
      return true;
    };
    if (!(order.big ? read_all.operator()<true>() : read_all.operator()<false>()))
      return nullptr;
    tdata->section_slots_end = next_slot;
    // Made true here; sections made from the headers clear it when they
    // need the set-up walk.
    tdata->sections_plain = true;
    if (i_ehdrp->e_shstrndx >= num) {
      _oxl_error_handler("warning: %pB has a corrupt string table index - ignoring", abfd);
      i_ehdrp->e_shstrndx = 0;
    }
  } else if (i_ehdrp->e_shstrndx != 0) {
    return wrong_format();
  }

  if (i_ehdrp->e_phnum != 0) {
    const unsigned int num = i_ehdrp->e_phnum;
    if (!file.holds(0, num))
      return nullptr;
    // The table must lie in the file: what its read would find, told
    // before anything is allocated for it.
    if (!file.holds(i_ehdrp->e_phoff, static_cast<oxl_size_type>(num) * PHDR_SIZE)) {
      oxl_set_error(oxl_error_file_truncated);
      return nullptr;
    }
    auto *phdrs = static_cast<elf_internal_phdr *>(oxl_alloc2(abfd, num, sizeof(elf_internal_phdr)));
    if (phdrs == nullptr)
      return nullptr;
    tdata->phdr = phdrs;
    if (oxl_seek(abfd, static_cast<file_ptr>(i_ehdrp->e_phoff), SEEK_SET) != 0 || !read_phdrs(abfd, phdrs, num))
      return nullptr;
  }

  if (i_ehdrp->e_shstrndx != 0 && i_ehdrp->e_shoff != 0) {
    // A section's name is read as the section is made, and names lie in
    // their table in no order of the headers (a producer shares the tails
    // of names): a large table's headers, read long before, and then their
    // names are asked for some headers ahead.
    constexpr unsigned int AHEAD = 16;
    const unsigned int num = i_ehdrp->e_shnum;
    elf_internal_shdr **headers = elf_elfsections(abfd);
    for (unsigned int i = 1; i < num; i++) {
      if (i + 2 * AHEAD < num) {
        const char *h = reinterpret_cast<const char *>(headers[i + 2 * AHEAD]);
        __builtin_prefetch(h);
        __builtin_prefetch(h + 64);
        __builtin_prefetch(h - 64, 1);
        __builtin_prefetch(h - 128, 1);
        const elf_internal_shdr *names = headers[i_ehdrp->e_shstrndx];
        const unsigned int at = headers[i + AHEAD]->sh_name;
        if (names->contents != nullptr && at < names->sh_size)
          __builtin_prefetch(names->contents + at);
      }
      if (!oxl_section_from_shdr(abfd, i))
        return nullptr;
    }
    if (!_oxl_elf_setup_sections(abfd))
      return wrong_format();
  }

  if (ebd->object_p != nullptr && !ebd->object_p(abfd))
    return wrong_format();

  abfd->start_address = i_ehdrp->e_entry;
  return target;
}

// ---- Core files ---------------------------------------------------------------------------------

const oxl_target *oxl_elf32_core_file_p(oxl *abfd)
{
  const oxl_target *target = abfd->target;
  const elf_backend_table *ebd = get_elf_backend_data(abfd);

  oxl_byte x_ehdr[EHDR_SIZE];
  if (!read_ehdr(abfd, x_ehdr))
    return nullptr;
  if (!is_elf_magic(x_ehdr) || x_ehdr[EI_CLASS] != ELFCLASS32 || !order_matches(x_ehdr[EI_DATA], target->byteorder))
    return wrong_format();

  if (!target->set_format[OXL_FORMAT_CORE](abfd))
    return nullptr;
  elf_internal_ehdr *i_ehdrp = elf_elfheader(abfd);
  elf_swap_ehdr_in(abfd, x_ehdr, i_ehdrp);

  if (!machine_matches(ebd, i_ehdrp->e_machine)) {
    if (ebd->elf_machine_code != 0)
      return wrong_format();
    // The generic back end leaves machines that a specific target names.
    for (const oxl_target *const *t = oxl_target_vector; *t != nullptr; t++) {
      if ((*t)->flavour != OXL_FLAVOUR_ELF || (*t)->backend_data == nullptr)
        continue;
      const auto *back = static_cast<const elf_backend_table *>((*t)->backend_data);
      if (back->s->arch_size == 32 && back->elf_machine_code != 0 && machine_matches(back, i_ehdrp->e_machine))
        return wrong_format();
    }
  }

  if (i_ehdrp->e_phoff == 0 || i_ehdrp->e_type != ET_CORE || i_ehdrp->e_phentsize != PHDR_SIZE)
    return wrong_format();

  if (i_ehdrp->e_shoff != 0 && i_ehdrp->e_phnum == PN_XNUM) {
    oxl_byte x_shdr[SHDR_SIZE];
    if (!read_at(abfd, static_cast<file_ptr>(i_ehdrp->e_shoff), x_shdr, SHDR_SIZE))
      return nullptr;
    elf_internal_shdr i_shdr;
    _oxl_elf_swap_shdr_in_sized(abfd, x_shdr, &i_shdr, oxl_file_extent{}, elf_record_order_of(abfd));
    if (i_shdr.sh_info != 0)
      i_ehdrp->e_phnum = i_shdr.sh_info;
  }

  const unsigned int phnum = i_ehdrp->e_phnum;
  if (phnum > 1) {
    if (phnum > MAX_CORE_PHNUM)
      return wrong_format();
    file_ptr last = static_cast<file_ptr>(i_ehdrp->e_phoff) + static_cast<file_ptr>(phnum - 1) * PHDR_SIZE;
    if (last <= static_cast<file_ptr>(i_ehdrp->e_phoff))
      return wrong_format();
    oxl_byte x_phdr[PHDR_SIZE];
    if (!read_at(abfd, last, x_phdr, PHDR_SIZE))
      return nullptr;
  }

  if (oxl_seek(abfd, static_cast<file_ptr>(i_ehdrp->e_phoff), SEEK_SET) != 0)
    return wrong_format();
  elf_object_data *tdata = elf_tdata(abfd);
  if (phnum != 0) {
    auto *phdrs = static_cast<elf_internal_phdr *>(oxl_alloc2(abfd, phnum, sizeof(elf_internal_phdr)));
    if (phdrs == nullptr)
      return nullptr;
    tdata->phdr = phdrs;
    if (!read_phdrs(abfd, phdrs, phnum))
      return nullptr;
  }

  if (!set_backend_arch(abfd, ebd))
    return nullptr;

  // The machine must be known before the notes are read.
  if (ebd->object_p != nullptr && !ebd->object_p(abfd))
    return wrong_format();

  for (unsigned int i = 0; i < phnum; i++)
    if (!oxl_section_from_phdr(abfd, &tdata->phdr[i], static_cast<int>(i)))
      return nullptr;

  // A core file whose segments end beyond the file is still read.
  oxl_vma high = 0;
  for (unsigned int i = 0; i < phnum; i++) {
    const elf_internal_phdr &p = tdata->phdr[i];
    if (p.p_filesz != 0 && p.p_offset + p.p_filesz > high)
      high = p.p_offset + p.p_filesz;
  }
  const oxl_file_extent file = oxl_file_extent_of(abfd);
  if (!file.holds(0, high))
    _oxl_error_handler("warning: %pB is truncated: expected core file size >= %lu, found: %lu", abfd,
                       static_cast<unsigned long>(high), static_cast<unsigned long>(file.size));

  abfd->start_address = i_ehdrp->e_entry;
  return target;
}

// ---- Images in another process's memory ---------------------------------------------------------

oxl *oxl_elf_oxl_from_remote_memory(oxl *templ, oxl_vma ehdr_vma, oxl_size_type size, oxl_vma *loadbasep,
                                    elf_remote_reader_fn reader)
{
  return get_elf_backend_data(templ)->from_remote_memory(templ, ehdr_vma, size, loadbasep, reader);
}

namespace {

bool remote_read(elf_remote_reader_fn reader, oxl_vma addr, oxl_byte *buf, oxl_size_type len)
{
  int err = reader(addr, buf, len);
  if (err == 0)
    return true;
  oxl_set_error(oxl_error_system_call);
  errno = err;
  return false;
}

oxl_vma round_down(oxl_vma v, oxl_vma align)
{
  return align > 1 ? v & ~(align - 1) : v;
}

}  // namespace

oxl *_oxl_elf32_oxl_from_remote_memory(oxl *templ, oxl_vma ehdr_vma, oxl_size_type size, oxl_vma *loadbasep,
                                       elf_remote_reader_fn reader)
{
  oxl_byte x_ehdr[EHDR_SIZE];
  if (!remote_read(reader, ehdr_vma, x_ehdr, EHDR_SIZE))
    return nullptr;
  if (!is_elf_magic(x_ehdr) || x_ehdr[EI_VERSION] != EV_CURRENT || x_ehdr[EI_CLASS] != ELFCLASS32 ||
      !order_matches(x_ehdr[EI_DATA], templ->target->header_byteorder)) {
    oxl_set_error(oxl_error_wrong_format);
    return nullptr;
  }
  elf_internal_ehdr i_ehdr;
  elf_swap_ehdr_in(templ, x_ehdr, &i_ehdr);
  if (i_ehdr.e_phentsize != PHDR_SIZE || i_ehdr.e_phnum == 0) {
    oxl_set_error(oxl_error_wrong_format);
    return nullptr;
  }

  const unsigned int phnum = i_ehdr.e_phnum;
  oxl_size_type amt = static_cast<oxl_size_type>(phnum) * PHDR_SIZE;
  oxl_heap_bytes x_phdrs(static_cast<oxl_byte *>(oxl_malloc(amt)));
  oxl_heap_ptr<elf_internal_phdr[]> phdrs(
      static_cast<elf_internal_phdr *>(oxl_malloc2(phnum, sizeof(elf_internal_phdr))));
  if (!x_phdrs || !phdrs)
    return nullptr;
  if (!remote_read(reader, ehdr_vma + i_ehdr.e_phoff, x_phdrs.get(), amt))
    return nullptr;
  byte_reader table = oxl_header_reader(templ, x_phdrs.get(), amt);
  for (unsigned int i = 0; i < phnum; i++)
    oxl_elf32_swap_phdr_in(templ, table.take(PHDR_SIZE), &phdrs[i]);

  const elf_internal_phdr *first = nullptr, *last = nullptr;
  oxl_vma high = 0, loadbase = 0;
  for (unsigned int i = 0; i < phnum; i++) {
    const elf_internal_phdr &p = phdrs[i];
    if (p.p_type != PT_LOAD)
      continue;
    oxl_vma end = p.p_offset + p.p_filesz;
    if (end > high) {
      high = end;
      last = &p;
    }
    if (first == nullptr && round_down(p.p_offset, p.p_align) == 0) {
      first = &p;
      loadbase = ehdr_vma - round_down(p.p_vaddr, p.p_align);
    }
  }
  if (high == 0 || last == nullptr) {
    oxl_set_error(oxl_error_wrong_format);
    return nullptr;
  }

  oxl_vma contents_size = high;
  oxl_vma shdr_end = 0;
  if (i_ehdr.e_shoff != 0 && i_ehdr.e_shnum != 0 && i_ehdr.e_shentsize != 0) {
    shdr_end = i_ehdr.e_shoff + static_cast<oxl_vma>(i_ehdr.e_shnum) * i_ehdr.e_shentsize;
    const oxl_vma minpage = get_elf_backend_data(templ)->minpagesize;
    if (last->p_filesz == last->p_memsz) {
      if (size >= shdr_end)
        contents_size = size;
      else if (minpage > 1 && high < shdr_end && ((high + minpage - 1) & ~(minpage - 1)) >= shdr_end)
        contents_size = shdr_end;
    }
  }

  // A memory stream's buffer is zero up to its capacity.
  oxl_size_type capacity = (contents_size + OXL_MEMORY_STEP - 1) & ~(OXL_MEMORY_STEP - 1);
  if (capacity < contents_size) {
    oxl_set_error(oxl_error_no_memory);
    return nullptr;
  }
  oxl_heap_bytes contents(static_cast<oxl_byte *>(oxl_zmalloc(capacity)));
  if (!contents)
    return nullptr;

  for (unsigned int i = 0; i < phnum; i++) {
    const elf_internal_phdr &p = phdrs[i];
    if (p.p_type != PT_LOAD)
      continue;
    oxl_vma start = p.p_offset;
    oxl_vma end = p.p_offset + p.p_filesz;
    oxl_vma vaddr = p.p_vaddr;
    if (&p == first) {
      // Read from offset 0, so that the headers come too.
      vaddr -= start - round_down(start, p.p_align);
      start = round_down(start, p.p_align);
    }
    if (&p == last)
      end = contents_size;
    if (end > contents_size || start >= end)
      continue;
    if (!remote_read(reader, loadbase + vaddr, contents.get() + start, end - start))
      return nullptr;
  }

  if (contents_size < shdr_end) {
    // The section headers were not loaded: the image has none.
    auto *x = reinterpret_cast<elf32_external_ehdr *>(x_ehdr);
    memset(x->e_shoff, 0, sizeof x->e_shoff);
    memset(x->e_shnum, 0, sizeof x->e_shnum);
    memset(x->e_shstrndx, 0, sizeof x->e_shstrndx);
  }
  if (contents_size >= EHDR_SIZE)
    memcpy(contents.get(), x_ehdr, EHDR_SIZE);

  auto *bim = static_cast<oxl_in_memory *>(oxl_zmalloc(sizeof(oxl_in_memory)));
  if (bim == nullptr)
    return nullptr;
  oxl *nbfd = _oxl_new_oxl();
  if (nbfd == nullptr) {
    free(bim);
    return nullptr;
  }
  nbfd->filename = strdup("<in-memory>");
  if (nbfd->filename == nullptr) {
    free(bim);
    _oxl_delete_oxl(nbfd);
    oxl_set_error(oxl_error_no_memory);
    return nullptr;
  }
  nbfd->target = templ->target;
  bim->size = contents_size;
  bim->buffer = contents.release();
  nbfd->iostream = bim;
  nbfd->iovec = &_oxl_memory_iovec;
  nbfd->flags = OXL_FILE_IN_MEMORY;
  nbfd->direction = OXL_DIRECTION_READ;
  nbfd->mtime = static_cast<int64_t>(time(nullptr));
  nbfd->mtime_set = true;
  if (loadbasep != nullptr)
    *loadbasep = loadbase;
  return nbfd;
}

// ---- Strings of string tables --------------------------------------------------------------------

char *_oxl_elf_string_from_elf_section_read(oxl *abfd, unsigned int shindex, unsigned int strindex)
{
  if (strindex == 0)
    return const_cast<char *>("");
  if (elf_elfsections(abfd) == nullptr || shindex >= elf_numsections(abfd))
    return nullptr;

  elf_internal_shdr *hdr = elf_elfsections(abfd)[shindex];
  if (hdr->contents == nullptr) {
    if (hdr->sh_type != SHT_STRTAB && hdr->sh_type < SHT_LOOS) {
      _oxl_error_handler("%pB: attempt to load strings from a non-string section (number %d)", abfd,
                         static_cast<int>(shindex));
      return nullptr;
    }
    oxl_size_type size = hdr->sh_size;
    if (size == 0 || size == static_cast<oxl_size_type>(-1) || !oxl_file_holds(abfd, 0, size))
      return nullptr;
    if (oxl_seek(abfd, hdr->sh_offset, SEEK_SET) != 0)
      return nullptr;
    // The section names of a large header table go to the untouched rest
    // of its block, after the last slot, where recognition left room.
    elf_object_data *tdata = elf_tdata(abfd);
    oxl_byte *buf = nullptr;
    bool in_block = false;
    if (shindex == elf_elfheader(abfd)->e_shstrndx && tdata->section_slots_clear &&
        tdata->section_slots_end != nullptr) {
      char *at = tdata->section_slots_end;
      if (at <= tdata->section_block_end && size < static_cast<oxl_size_type>(tdata->section_block_end - at)) {
        buf = reinterpret_cast<oxl_byte *>(at);
        in_block = true;
      }
    }
    if (buf == nullptr)
      buf = static_cast<oxl_byte *>(oxl_alloc(abfd, size + 1));
    if (buf == nullptr)
      return nullptr;
    if (oxl_bread(buf, size, abfd) != size) {
      if (oxl_get_error() != oxl_error_system_call)
        oxl_set_error(oxl_error_file_truncated);
      if (!in_block)
        oxl_release(abfd, buf);
      // No further attempt on this table.
      hdr->sh_size = 0;
      return nullptr;
    }
    buf[size] = 0;
    hdr->contents = buf;
  }

  if (strindex >= hdr->sh_size) {
    unsigned int shstrndx = elf_elfheader(abfd)->e_shstrndx;
    const char *name = (shindex == shstrndx && strindex == hdr->sh_name)
                           ? ".shstrtab"
                           : oxl_elf_string_from_elf_section(abfd, shstrndx, hdr->sh_name);
    _oxl_error_handler("%pB: invalid string offset %u >= %lu for section `%s'", abfd, strindex,
                       static_cast<unsigned long>(hdr->sh_size), name != nullptr ? name : "");
    return nullptr;
  }
  return reinterpret_cast<char *>(hdr->contents) + strindex;
}
