// hdrtweak's edits.
//
// A file is edited in two phases.  First every check is made and every
// change is computed from the file as it is: the new ELF header of the file
// or of each archive member, and the new x86 feature word of a program's
// property note.  Only when the whole file (with all the members and files
// an archive names) passed is anything written, as hdrtweak-write.h tells.
//
// The property note lives in a PT_NOTE segment: notes of
//   namesz(4) descsz(4) type(4) name (padded to the segment alignment)
//   descriptor (padded likewise)
// and the program-property note (owner "ZUN", type 5) holds properties of
//   type(4) datasz(4) data (padded to the alignment)
// of which 0xc0000002 is the x86 feature-1 AND word.
#include "hdrtweak-edit.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "elfcomm.h"
#include "hdrtweak-write.h"

#include <trove/elf-const.h>
#include <trove/elf-records.h>

using namespace elfcomm;

int input_elf_machine = -1;
int output_elf_machine = -1;
int input_elf_class = -1;
int output_elf_class = -1;
int input_elf_type = -1;
int output_elf_type = -1;
int input_elf_osabi = -1;
int output_elf_osabi = -1;
int enable_x86_features = 0;
int disable_x86_features = 0;

namespace {

struct machine_row {
  const char *name;
  int machine;
  int elf_class;
};
constexpr machine_row machines[] = {
    {"i386", EM_386, ELF_CLASS_32},  {"iamcu", EM_IAMCU, ELF_CLASS_32},     {"l1om", EM_L1OM, ELF_CLASS_64},
    {"k1om", EM_K1OM, ELF_CLASS_64}, {"x86_64", EM_X86_64, ELF_CLASS_BOTH}, {"x86-64", EM_X86_64, ELF_CLASS_BOTH},
    {"none", 0, ELF_CLASS_BOTH},
};

struct name_value {
  const char *name;
  int value;
};
constexpr name_value types[] = {{"rel", 1}, {"exec", 2}, {"dyn", 3}, {"none", 0}};
constexpr name_value osabis[] = {
    {"none", 0},     {"HPUX", 1}, {"NetBSD", 2},  {"ZUN", 3},      {"Linux", 3},    {"Solaris", 6},
    {"AIX", 7},      {"Irix", 8}, {"FreeBSD", 9}, {"TRU64", 10},   {"Modesto", 11}, {"OpenBSD", 12},
    {"OpenVMS", 13}, {"NSK", 14}, {"AROS", 15},   {"FenixOS", 16},
};
static_assert(sizeof osabis / sizeof osabis[0] == 16);
constexpr name_value x86_features[] = {{"ibt", ZUN_PROPERTY_X86_FEATURE_1_IBT},
                                       {"shstk", ZUN_PROPERTY_X86_FEATURE_1_SHSTK}};

// Case-blind in ASCII only: the user's locale must not change which names
// match.
bool same_name(const char *a, const char *b)
{
  for (;; a++, b++) {
    unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z')
      ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z')
      cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb)
      return false;
    if (ca == 0)
      return true;
  }
}

template <typename Table>
int lookup(const Table &table, const char *name, int missing)
{
  for (const auto &row : table)
    if (same_name(row.name, name))
      return row.value;
  return missing;
}

// The records as they lie in a file (trove/elf-records.h); fields are
// decoded in the file's byte order.
constexpr int EHDR32_SIZE = sizeof(elf32_external_ehdr);
constexpr int EHDR64_SIZE = sizeof(elf64_external_ehdr);
constexpr int PHDR32_SIZE = sizeof(elf32_external_phdr);
constexpr int PHDR64_SIZE = sizeof(elf64_external_phdr);
// The two fields the header step rewrites lie alike in both classes.
static_assert(offsetof(elf32_external_ehdr, e_type) == offsetof(elf64_external_ehdr, e_type) &&
              offsetof(elf32_external_ehdr, e_machine) == offsetof(elf64_external_ehdr, e_machine));

// The decoded ELF header of the object being looked at.
struct elf_internal_ehdr {
  unsigned char e_ident[EI_NIDENT];
  uint64_t e_type, e_machine, e_version, e_entry, e_phoff, e_shoff, e_flags;
  uint64_t e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx;
};
elf_internal_ehdr elf_header;
unsigned char ehdr32[EHDR32_SIZE];
unsigned char ehdr64[EHDR64_SIZE];

bool big_endian_object()
{
  return elf_header.e_ident[EI_DATA] == ELFDATA2MSB;
}

template <class Ehdr>
void decode_ehdr(const unsigned char *raw)
{
  byte_reader r(raw, sizeof(Ehdr), big_endian_object());
  const Ehdr *x = r.record<Ehdr>();
  elf_header.e_type = r.field(x->e_type);
  elf_header.e_machine = r.field(x->e_machine);
  elf_header.e_version = r.field(x->e_version);
  elf_header.e_entry = r.field(x->e_entry);
  elf_header.e_phoff = r.field(x->e_phoff);
  elf_header.e_shoff = r.field(x->e_shoff);
  elf_header.e_flags = r.field(x->e_flags);
  elf_header.e_ehsize = r.field(x->e_ehsize);
  elf_header.e_phentsize = r.field(x->e_phentsize);
  elf_header.e_phnum = r.field(x->e_phnum);
  elf_header.e_shentsize = r.field(x->e_shentsize);
  elf_header.e_shnum = r.field(x->e_shnum);
  elf_header.e_shstrndx = r.field(x->e_shstrndx);
}

// Where the object lies: its offset and (even-rounded) size in an archive,
// 0 for a file of its own.
uint64_t archive_file_offset;
uint64_t archive_file_size;

// Plans one edit of the object being looked at.
bool add_edit(FILE *file, const char *path, const char *what, const char *field, uint64_t offset,
              const unsigned char *old_bytes, const unsigned char *new_bytes, size_t len)
{
  return hdrtweak::plan_edit(fileno(file), path, archive_file_offset != 0,
                             hdrtweak::file_edit{offset, std::vector<unsigned char>(old_bytes, old_bytes + len),
                                                 std::vector<unsigned char>(new_bytes, new_bytes + len), what, field});
}

// Rounds up to a power of two; the saturated result lies past any segment.
uint64_t align_up(uint64_t v, uint64_t align)
{
  if (v > UINT64_MAX - (align - 1))
    return UINT64_MAX;
  return (v + align - 1) & ~(align - 1);
}

// The header step: checks the ELF header at the stream's position against
// the settings and plans its new contents.  `path` is the file the stream
// reads, `limit` how many bytes the object has from there.
int process_object(const char *file_name, FILE *file, const char *path, uint64_t limit)
{
  off_t offset = ftello(file);
  unsigned char *raw = ehdr64;
  if (offset < 0 || limit < EI_NIDENT || std::fread(raw, EI_NIDENT, 1, file) != 1 ||
      std::memcmp(raw, "\177ELF", 4) != 0) {
    error("%s: Failed to read ELF header\n", file_name);
    return 1;
  }
  std::memcpy(elf_header.e_ident, raw, EI_NIDENT);
  select_byte_order(big_endian_object());

  int ei_class = raw[EI_CLASS];
  int size = ei_class == ELF_CLASS_32 ? EHDR32_SIZE : ei_class == ELF_CLASS_64 ? EHDR64_SIZE : 0;
  if (size != 0) {
    raw = ei_class == ELF_CLASS_32 ? ehdr32 : ehdr64;
    std::memcpy(raw, elf_header.e_ident, EI_NIDENT);
  }
  if (size == 0 || limit < static_cast<uint64_t>(size) ||
      std::fread(raw + EI_NIDENT, size - EI_NIDENT, 1, file) != 1) {
    error("%s: Failed to read ELF header\n", file_name);
    return 1;
  }
  if (ei_class == ELF_CLASS_32)
    decode_ehdr<elf32_external_ehdr>(raw);
  else
    decode_ehdr<elf64_external_ehdr>(raw);

  if (fseeko(file, offset, SEEK_SET) != 0) {
    error("%s: Failed to seek to ELF header\n", file_name);
    return 1;
  }
  if (elf_header.e_ident[EI_VERSION] != EV_CURRENT) {
    error("%s: Unsupported EI_VERSION: %d is not %d\n", file_name, elf_header.e_ident[EI_VERSION], EV_CURRENT);
    return 1;
  }

  // A machine that is already the output machine still gets the other
  // edits; the expected input class comes from this file's own machine
  // unless the input machine was given.
  int machine = static_cast<int>(elf_header.e_machine);
  int in_class = input_elf_class != ELF_CLASS_UNKNOWN ? input_elf_class : elf_class(machine);
  if (in_class != ELF_CLASS_BOTH && in_class != ei_class) {
    error("%s: Unmatched input EI_CLASS: %d is not %d\n", file_name, ei_class, in_class);
    return 1;
  }
  if (output_elf_class != ELF_CLASS_UNKNOWN && output_elf_class != ELF_CLASS_BOTH && output_elf_class != ei_class) {
    error("%s: Unmatched output EI_CLASS: %d is not %d\n", file_name, ei_class, output_elf_class);
    return 1;
  }
  if (input_elf_machine != -1 && machine != input_elf_machine) {
    error("%s: Unmatched e_machine: %d is not %d\n", file_name, machine, input_elf_machine);
    return 1;
  }
  int type = static_cast<int>(elf_header.e_type);
  if (input_elf_type != -1 && type != input_elf_type) {
    error("%s: Unmatched e_type: %d is not %d\n", file_name, type, input_elf_type);
    return 1;
  }
  int osabi = elf_header.e_ident[EI_OSABI];
  if (input_elf_osabi != -1 && osabi != input_elf_osabi) {
    error("%s: Unmatched EI_OSABI: %d is not %d\n", file_name, osabi, input_elf_osabi);
    return 1;
  }

  unsigned char updated[EHDR64_SIZE];
  std::memcpy(updated, raw, size);
  if (output_elf_machine != -1)
    byte_put(updated + offsetof(elf32_external_ehdr, e_machine), static_cast<uint64_t>(output_elf_machine), 2);
  if (output_elf_type != -1)
    byte_put(updated + offsetof(elf32_external_ehdr, e_type), static_cast<uint64_t>(output_elf_type), 2);
  if (output_elf_osabi != -1)
    updated[EI_OSABI] = static_cast<unsigned char>(output_elf_osabi);
  if (std::memcmp(updated, raw, size) != 0 &&
      !add_edit(file, path, file_name, "ELF header", static_cast<uint64_t>(offset), raw, updated,
                static_cast<size_t>(size)))
    return 1;
  return 0;
}

struct program_header {
  uint64_t p_type, p_offset, p_filesz, p_align;
};

// The next program header of the table (which holds them all).
template <class Phdr>
program_header decode_phdr(byte_reader &table)
{
  const Phdr *x = table.record<Phdr>();
  return {table.field(x->p_type), table.field(x->p_offset), table.field(x->p_filesz), table.field(x->p_align)};
}

// Walks one PT_NOTE segment.  0 when it is sound (with *done set once the
// feature word was handled), 1 when it is not.
int walk_notes(const char *file_name, FILE *file, const unsigned char *map, uint64_t map_size,
               const program_header &ph, bool *done)
{
  uint64_t align = ph.p_align;
  if (align == 0 || (align & (align - 1)) != 0 || ph.p_offset > map_size || ph.p_filesz > map_size - ph.p_offset)
    return 1;
  const unsigned char *seg = map + ph.p_offset;
  const uint64_t size = ph.p_filesz;
  const bool big = big_endian_object();
  byte_reader notes(seg, size, big);
  while (!notes.at_end()) {
    const uint64_t pos = notes.pos;
    const elf_external_note *head = notes.record<elf_external_note>();
    if (head == nullptr)
      return 1;
    const uint64_t namesz = notes.field(head->namesz);
    const uint64_t descsz = notes.field(head->descsz);
    const uint64_t type = notes.field(head->type);
    const unsigned char *name = notes.take(namesz);
    if (name == nullptr)
      return 1;
    uint64_t desc = align_up(pos + sizeof *head + namesz, align);
    if (descsz != 0 && (desc >= size || descsz > size - desc))
      return 1;
    if (namesz == 4 && std::memcmp(name, "ZUN", 4) == 0 && type == NT_ZUN_PROPERTY_TYPE_0) {
      if (descsz < 8 || descsz % align != 0)
        return 1;
      // Properties: type, data size, the data padded to the alignment.
      byte_reader props(seg + desc, descsz, big);
      while (props.left() >= 8) {
        uint64_t pr_type = props.u32();
        uint64_t pr_datasz = props.u32();
        if (pr_datasz > props.left())
          return 1;
        if (pr_type == ZUN_PROPERTY_X86_FEATURE_1_AND) {
          if (pr_datasz != 4)
            return 1;
          const unsigned char *word = props.here();
          uint64_t old_value = props.u32();
          uint64_t new_value =
              (old_value | static_cast<uint64_t>(enable_x86_features)) & ~static_cast<uint64_t>(disable_x86_features);
          if (new_value != old_value) {
            unsigned char bytes[4];
            byte_put(bytes, new_value, 4);
            if (!add_edit(file, file_name, file_name, "PT_NOTE segment", static_cast<uint64_t>(word - map), word,
                          bytes, 4))
              return 1;
          }
          *done = true;
          return 0;
        }
        uint64_t step = align_up(pr_datasz, align);
        if (step > props.left())
          break;
        props.skip(step);
      }
    }
    uint64_t next = align_up(desc + descsz, align);
    if (next <= pos)
      return 1;
    if (next >= size)
      break;
    notes.seek(next);
  }
  return 0;
}

// The x86 feature step on a whole file: finds the feature word in the
// property note and plans its new value.
int update_x86_feature_property(const char *file_name, FILE *file)
{
  int machine = static_cast<int>(elf_header.e_machine);
  if (machine != EM_X86_64 && machine != EM_386) {
    error("%s: Not an i386 nor x86-64 ELF file\n", file_name);
    return 1;
  }
  struct stat st;
  if (fstat(fileno(file), &st) != 0) {
    error("%s: stat () failed\n", file_name);
    return 1;
  }
  uint64_t map_size = static_cast<uint64_t>(st.st_size);
  // Only read through the map: the new word is written with the rest of
  // the file's edits.
  void *map = map_size ? mmap(nullptr, map_size, PROT_READ, MAP_SHARED, fileno(file), 0) : MAP_FAILED;
  if (map == MAP_FAILED) {
    error("%s: mmap () failed\n", file_name);
    return 1;
  }
  const unsigned char *bytes = static_cast<const unsigned char *>(map);

  bool is32 = elf_header.e_ident[EI_CLASS] == ELF_CLASS_32;
  uint64_t entsize = is32 ? PHDR32_SIZE : PHDR64_SIZE;
  uint64_t phoff = elf_header.e_phoff, phnum = elf_header.e_phnum;
  int result = 0;
  if (phoff > map_size || phnum > (map_size - phoff) / entsize) {
    error("%s: Invalid program headers\n", file_name);
    result = 1;
  } else {
    byte_reader table(bytes + phoff, phnum * entsize, big_endian_object());
    std::vector<program_header> phdrs(phnum);
    for (program_header &ph : phdrs)
      ph = is32 ? decode_phdr<elf32_external_phdr>(table) : decode_phdr<elf64_external_phdr>(table);
    bool done = false;
    for (const auto &ph : phdrs) {
      if (ph.p_type != PT_NOTE)
        continue;
      if (walk_notes(file_name, file, bytes, map_size, ph, &done) != 0) {
        error("%s: Invalid PT_NOTE segment\n", file_name);
        result = 1;
        break;
      }
      if (done)
        break;
    }
  }
  munmap(map, map_size);
  return result;
}

// Archive member sizes are decimal text; a negative one is refused.
bool member_size(const char *archive_name, const ar_hdr &hdr, uint64_t *size)
{
  long v = ar_field_value(hdr.ar_size, sizeof hdr.ar_size);
  if (v < 0) {
    error("%s: invalid archive header size: %ld\n", archive_name, v);
    return false;
  }
  *size = static_cast<uint64_t>(v);
  return true;
}

int process_archive(const char *file_name, FILE *file, bool is_thin_archive)
{
  archive_state arch{};
  archive_state nested_arch{};
  int ret = 0;
  if (setup_archive(&arch, file_name, file, is_thin_archive, false) != 0) {
    ret = 1;
  } else {
    for (;;) {
      if (arch.next_arhdr_offset > static_cast<uint64_t>(INT64_MAX) ||
          fseeko(file, static_cast<off_t>(arch.next_arhdr_offset), SEEK_SET) != 0) {
        error("%s: failed to seek to next archive header\n", file_name);
        ret = 1;
        break;
      }
      size_t got = std::fread(&arch.arhdr, 1, HDR_SIZE, file);
      if (got == 0)
        break;
      if (got != HDR_SIZE) {
        error("%s: failed to read archive header\n", file_name);
        ret = 1;
        break;
      }
      if (std::memcmp(arch.arhdr.ar_fmag, ARFMAG, 2) != 0) {
        error("%s: did not find a valid archive header\n", arch.file_name);
        ret = 1;
        break;
      }
      arch.next_arhdr_offset += HDR_SIZE;
      uint64_t size;
      if (!member_size(file_name, arch.arhdr, &size)) {
        ret = 1;
        break;
      }
      archive_file_size = size + (size & 1);

      const char *name = get_archive_member_name(&arch, &nested_arch);
      char *qualified = name ? make_qualified_name(&arch, &nested_arch, name) : nullptr;
      if (qualified == nullptr) {
        error("%s: bad archive file name\n", file_name);
        ret = 1;
        break;
      }

      int member_ret = 0;
      if (!arch.is_thin_archive) {
        archive_file_offset = arch.next_arhdr_offset;
        arch.next_arhdr_offset += archive_file_size;
        if (fseeko(file, static_cast<off_t>(archive_file_offset), SEEK_SET) != 0) {
          error("%s: failed to seek to archive member\n", file_name);
          member_ret = 1;
        } else {
          member_ret = process_object(qualified, file, file_name, size);
        }
      } else if (arch.nested_member_origin != 0) {
        // The name lookup positioned the nested archive on the member's
        // header and read it.
        uint64_t nested_size;
        if (!member_size(nested_arch.file_name, nested_arch.arhdr, &nested_size)) {
          member_ret = 1;
        } else {
          archive_file_offset = arch.nested_member_origin + HDR_SIZE;
          if (archive_file_offset > static_cast<uint64_t>(INT64_MAX) ||
              fseeko(nested_arch.file, static_cast<off_t>(archive_file_offset), SEEK_SET) != 0) {
            error("%s: failed to seek to archive member\n", nested_arch.file_name);
            std::free(qualified);
            ret = 1;
            break;
          }
          member_ret = process_object(qualified, nested_arch.file, nested_arch.file_name, nested_size);
        }
      } else {
        char *member_path = adjust_relative_path(file_name, name, std::strlen(name));
        FILE *member_file = member_path ? open_archive_named_file(member_path, "r+b") : nullptr;
        if (member_file == nullptr) {
          std::free(member_path);
          std::free(qualified);
          ret = 1;
          break;
        }
        archive_file_offset = 0;
        member_ret = process_object(qualified, member_file, member_path, UINT64_MAX);
        std::fclose(member_file);
        std::free(member_path);
      }
      std::free(qualified);
      ret |= member_ret;
    }
  }
  if (nested_arch.file != nullptr)
    std::fclose(nested_arch.file);
  release_archive(&nested_arch);
  release_archive(&arch);
  return ret;
}

int process_file_unguarded(const char *file_name)
{
  struct stat st;
  if (stat(file_name, &st) < 0) {
    if (errno == ENOENT)
      error("'%s': No such file\n", file_name);
    else
      error("Could not locate '%s'.  System error message: %s\n", file_name, std::strerror(errno));
    return 1;
  }
  if (!S_ISREG(st.st_mode)) {
    error("'%s' is not an ordinary file\n", file_name);
    return 1;
  }
  // Read, checked and written under the file's lock.  When a file that an
  // archive names changed between its reading and its lock, all is read
  // again; only the files themselves are ever locked.
  for (int attempt = 1;; attempt++) {
    FILE *file = hdrtweak::open_locked(file_name);
    if (file == nullptr) {
      if (errno == EINVAL || errno == EISDIR)
        error("'%s' is not an ordinary file\n", file_name);
      else
        error("Input file '%s' is not readable\n", file_name);
      return 1;
    }
    struct stat now;
    int ret = fstat(fileno(file), &now) != 0;
    char magic[SARMAG];
    if (ret != 0) {
      error("%s: stat () failed\n", file_name);
    } else if (std::fread(magic, SARMAG, 1, file) != 1) {
      error("%s: Failed to read file's magic number\n", file_name);
      ret = 1;
    } else if (std::memcmp(magic, ARMAG, SARMAG) == 0) {
      ret = process_archive(file_name, file, false);
    } else if (std::memcmp(magic, ARMAGT, SARMAG) == 0) {
      ret = process_archive(file_name, file, true);
    } else {
      std::rewind(file);
      archive_file_offset = archive_file_size = 0;
      ret = process_object(file_name, file, file_name, static_cast<uint64_t>(now.st_size));
      if (ret == 0 && (elf_header.e_type == ET_EXEC || elf_header.e_type == ET_DYN) &&
          (enable_x86_features != 0 || disable_x86_features != 0))
        ret = update_x86_feature_property(file_name, file);
    }

    if (ret == 0 && hdrtweak::planned_edits()) {
      switch (hdrtweak::commit_plan(file)) {
      case hdrtweak::commit_result::written:
        break;
      case hdrtweak::commit_result::changed:
        if (attempt < 3) {
          std::fclose(file);
          hdrtweak::forget_plan();
          continue;
        }
        error("%s: Failed to update the file: the file changed while it was being edited\n", file_name);
        ret = 1;
        break;
      case hdrtweak::commit_result::failed:
        ret = 1;
        break;
      }
    } else if (ret != 0 && hdrtweak::planned_edits()) {
      warn("%s: left unchanged because of the errors above\n", file_name);
    }
    // The lock goes with the stream.
    std::fclose(file);
    return ret;
  }
}

}  // namespace

int elf_machine(const char *name)
{
  for (const auto &row : machines)
    if (same_name(row.name, name))
      return row.machine;
  return -1;
}

int elf_class(int machine)
{
  for (const auto &row : machines)
    if (row.machine == machine)
      return row.elf_class;
  return ELF_CLASS_BOTH;
}

int elf_type(const char *name)
{
  return lookup(types, name, -1);
}

int elf_osabi(const char *name)
{
  return lookup(osabis, name, -1);
}

int elf_x86_feature(const char *name)
{
  return lookup(x86_features, name, 0);
}

int process_file(const char *file_name)
{
  int ret;
  try {
    ret = process_file_unguarded(file_name);
  } catch (const std::bad_alloc &) {
    error("Out of memory\n");
    ret = 1;
  }
  hdrtweak::forget_plan();
  return ret;
}
