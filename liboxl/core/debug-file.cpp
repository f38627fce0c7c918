// Separate debug-information files: reading the debug link (file name and
// CRC-32 of the debug file), the alternate debug link (file name and build
// identifier) and the build-identifier note, searching the candidate
// places for the file they name, and writing a debug link section.

#include "oxl-internal.h"

#include <trove/elf-const.h>
#include <trove/elf-records.h>

#include <trove/libtrove.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// ---- CRC-32 ---------------------------------------------------------------------

namespace {

// The table for CRC-32 taken a byte at a time, built by the compiler. Entry i is what the byte i
// becomes after eight single-bit steps with the reflected polynomial 0xEDB88320.
struct crc_table {
  uint32_t v[256];
  constexpr crc_table() : v()
  {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++)
        c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      v[i] = c;
    }
  }
};

constexpr crc_table crc32_table;
// Two known entries of the standard table, checked when compiling, so a slip in the generator
// cannot go unnoticed.
static_assert(crc32_table.v[1] == 0x77073096u && crc32_table.v[255] == 0x2D02EF8Du);

constexpr const char debuglink_name[] = ".zun_debuglink";
constexpr const char debugaltlink_name[] = ".zun_debugaltlink";
constexpr const char build_id_note_name[] = ".note.zun.build-id";
constexpr const char extra_debug_root1[] = "/usr/lib/debug";
constexpr const char extra_debug_root2[] = "/usr/lib/debug/usr";

}  // namespace

// Start with crc 0 and pass each result to the next call to go on over further data. The
// complement on return is undone by the one on entry, so the CRC of two pieces in turn equals that
// of the whole. With len 0 the value comes back unchanged.
uint32_t oxl_calc_zun_debuglink_crc32(uint32_t crc, const unsigned char *buf, oxl_size_type len)
{
  crc = ~crc;
  for (oxl_size_type i = 0; i < len; i++)
    crc = crc32_table.v[(crc ^ buf[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

// CRC-32 of a whole file; false when it cannot be opened or read.
static bool file_crc32(const char *name, uint32_t *crc)
{
  // The name came from inside an input: a FIFO, a device or a directory
  // would block the open or never end.
  int fd = open_found_file(name, O_RDONLY);
  if (fd < 0)
    return false;
  unsigned char buf[8192];
  uint32_t c = 0;
  ssize_t n;
  // Short reads are fine, as the CRC runs on over any split. The loop ends at 0 for the end of the
  // file or below 0 for an error, which is told apart after closing. An empty file gives CRC 0.
  while ((n = read(fd, buf, sizeof buf)) > 0)
    c = oxl_calc_zun_debuglink_crc32(c, buf, static_cast<oxl_size_type>(n));
  close(fd);
  if (n < 0)
    return false;
  *crc = c;
  return true;
}

// ---- Reading the links -------------------------------------------------------------

// A link section that may be read: at least 8 bytes, smaller than its file.
static asection *usable_link_section(oxl *abfd, const char *name)
{
  asection *sect = oxl_get_section_by_name(abfd, name);
  if (sect == nullptr)
    return nullptr;
  // Eight bytes are the least a debug link can take: a name of up to 3 characters with its
  // terminator, then 4 bytes of CRC. A section not smaller than its file has a damaged size and is
  // dropped before anything is allocated for it.
  if (sect->size < 8 || sect->size >= oxl_get_size(abfd))
    return nullptr;
  return sect;
}

// The returned name is the section's whole contents, which begin with it, so no copy is made and
// the caller frees the pointer. *crc is written only on success.
char *oxl_get_debug_link_info(oxl *abfd, uint32_t *crc)
{
  asection *sect = usable_link_section(abfd, debuglink_name);
  if (sect == nullptr)
    return nullptr;
  oxl_byte *contents = nullptr;
  if (!oxl_malloc_and_get_section(abfd, sect, &contents) || contents == nullptr)
    return nullptr;
  // The name, padded with NULs to a multiple of 4, then its file's CRC.
  byte_reader link = oxl_data_reader(abfd, contents, sect->size);
  // The offset counts the terminator and is then rounded up to 4. For "foo.debug", 9 characters,
  // it goes from 10 to 12. A name without a terminator gives an offset beyond the section, and the
  // read of the CRC fails.
  oxl_size_type crc_offset = strnlen(reinterpret_cast<char *>(contents), link.length) + 1;
  crc_offset = (crc_offset + 3) & ~static_cast<oxl_size_type>(3);
  link.seek(crc_offset);
  const uint32_t value = link.u32();
  if (!link.ok()) {
    free(contents);
    return nullptr;
  }
  *crc = value;
  return reinterpret_cast<char *>(contents);
}

// On success the caller owns two buffers, the name returned and the identifier in *buildid_out.
char *oxl_get_alt_debug_link_info(oxl *abfd, oxl_size_type *buildid_len, oxl_byte **buildid_out)
{
  asection *sect = usable_link_section(abfd, debugaltlink_name);
  if (sect == nullptr)
    return nullptr;
  oxl_byte *contents = nullptr;
  if (!oxl_malloc_and_get_section(abfd, sect, &contents) || contents == nullptr)
    return nullptr;
  // The name with its NUL, then the build identifier to the end.
  byte_reader link = oxl_data_reader(abfd, contents, sect->size);
  // A name without its terminator is refused, and so is one with nothing after it; the identifier
  // therefore has at least one byte.
  if (link.cstr() == nullptr || link.at_end()) {
    free(contents);
    return nullptr;
  }
  *buildid_len = link.left();
  *buildid_out = static_cast<oxl_byte *>(oxl_malloc(*buildid_len));
  if (*buildid_out == nullptr) {
    free(contents);
    return nullptr;
  }
  memcpy(*buildid_out, link.here(), *buildid_len);
  return reinterpret_cast<char *>(contents);
}

static const oxl_build_id *get_build_id(oxl *abfd)
{
  // The identifier is parsed once and kept on the handle. It is allocated with oxl_alloc and
  // belongs to the handle, so callers must not free it.
  if (abfd->build_id != nullptr && abfd->build_id->size != 0)
    return abfd->build_id;
  asection *sect = oxl_get_section_by_name(abfd, build_id_note_name);
  if (sect == nullptr) {
    oxl_set_error(oxl_error_no_debug_section);
    return nullptr;
  }
  oxl_size_type size = sect->size;
  // This minimum also guarantees that the header record read below is there, which is why head is
  // used without a test for null.
  if (size < 36) {
    oxl_set_error(oxl_error_invalid_operation);
    return nullptr;
  }
  oxl_byte *contents = nullptr;
  if (!oxl_malloc_and_get_section(abfd, sect, &contents) || contents == nullptr)
    return nullptr;
  // One note (the section holds at least its header and name): owner
  // "ZUN", the identifier as its descriptor.
  byte_reader note = oxl_header_reader(abfd, contents, size);
  const auto *head = note.record<elf_external_note>();
  const uint64_t namesz = note.field(head->namesz);
  const uint64_t descsz = note.field(head->descsz);
  const uint64_t type = note.field(head->type);
  const oxl_byte *name = note.here();
  // The name's field is padded to a multiple of 4, so the descriptor starts after the rounded
  // size: 4 stays 4, 5 would become 8.
  note.seek(sizeof *head + ((namesz + 3) & ~static_cast<uint64_t>(3)));
  const oxl_byte *desc = note.take(descsz);
  // The name size must be tested before memcmp reads 4 bytes. An empty identifier is refused
  // because get_build_id_name uses its first byte as the directory.
  if (desc == nullptr || !note.ok() || namesz != 4 || memcmp(name, "ZUN", 4) != 0 || type != NT_ZUN_BUILD_ID ||
      descsz == 0 || descsz > 0x7ffffffe) {
    free(contents);
    oxl_set_error(oxl_error_invalid_operation);
    return nullptr;
  }
  auto *build_id = static_cast<oxl_build_id *>(oxl_alloc(abfd, sizeof(oxl_build_id) + descsz));
  if (build_id == nullptr) {
    free(contents);
    return nullptr;
  }
  build_id->size = descsz;
  memcpy(build_id->data, desc, descsz);
  abfd->build_id = build_id;
  free(contents);
  return build_id;
}

// ".build-id/ab/cdef.debug" for the handle's build identifier.
static char *get_build_id_name(oxl *abfd, const oxl_build_id **build_id_out)
{
  // Returns a string the caller frees, while *build_id_out points to the identifier that the
  // handle keeps.
  if (abfd == nullptr || abfd->filename == nullptr || build_id_out == nullptr) {
    oxl_set_error(oxl_error_invalid_operation);
    return nullptr;
  }
  const oxl_build_id *id = get_build_id(abfd);
  if (id == nullptr)
    return nullptr;
  // Two digits for each byte, plus 10 for ".build-id/", 1 for the slash, 6 for ".debug" and 1 for
  // the terminator, which makes 18. An identifier of 20 bytes needs 58.
  size_t len = 2 * id->size + 18;
  auto *name = static_cast<char *>(oxl_malloc(len));
  if (name == nullptr)
    return nullptr;
  char *p = name + snprintf(name, len, ".build-id/%02x/", id->data[0]);
  for (oxl_size_type i = 1; i < id->size; i++)
    p += snprintf(p, len - static_cast<size_t>(p - name), "%02x", id->data[i]);
  snprintf(p, len - static_cast<size_t>(p - name), ".debug");
  *build_id_out = id;
  return name;
}

// ---- The search -----------------------------------------------------------------------

typedef char *(*get_func_type)(oxl *abfd, void *data);
// The search hands the same data pointer to both callbacks: the first stores there what the wanted
// file must match, the second compares each candidate with it.
typedef bool (*check_func_type)(const char *name, void *data);

// Tries five places and returns the first path that check_func accepts, as a string the caller
// frees, or null. For /usr/bin/ls and the name ls.debug these are /usr/bin/ls.debug,
// /usr/bin/.debug/ls.debug, then /usr/bin/ls.debug below each of the two fixed roots and last
// below the caller's directory. Without include_dirs the file's own directory is left out of all
// of them.
static char *find_separate_debug_file(oxl *abfd, const char *debug_file_directory, bool include_dirs,
                                      get_func_type get_func, check_func_type check_func, void *func_data)
{
  if (abfd->filename == nullptr) {
    oxl_set_error(oxl_error_invalid_operation);
    return nullptr;
  }
  if (debug_file_directory == nullptr)
    debug_file_directory = ".";
  char *base = get_func(abfd, func_data);
  if (base == nullptr)
    return nullptr;
  if (base[0] == 0) {
    free(base);
    oxl_set_error(oxl_error_no_debug_section);
    return nullptr;
  }

  // The length up to the last component, with its slash, so names can be appended directly. A
  // filename without a directory gives 0 and the search starts in the current one.
  size_t dirlen = include_dirs ? static_cast<size_t>(lbasename(abfd->filename) - abfd->filename) : 0;
  char *dir = static_cast<char *>(oxl_malloc(dirlen + 1));
  char *canon_dir = lrealpath(abfd->filename);
  if (dir == nullptr || canon_dir == nullptr) {
    free(base);
    free(dir);
    free(canon_dir);
    return nullptr;
  }
  memcpy(dir, abfd->filename, dirlen);
  dir[dirlen] = 0;
  // Cut after the last slash in the same way. This is the resolved path, so under the debug roots
  // a file opened through a link is looked up by its real directory.
  size_t canon_dirlen = static_cast<size_t>(lbasename(canon_dir) - canon_dir);
  canon_dir[canon_dirlen] = 0;

  // One size serves all five forms. Beyond the variable parts the longest adds the 18 characters
  // of the second root, a slash and the terminator, 20 in all, which fits in the 41.
  size_t len = strlen(debug_file_directory) + std::max(dirlen, canon_dirlen) + strlen(base) + 41;
  auto *debugfile = static_cast<char *>(oxl_malloc(len));
  char *result = nullptr;
  if (debugfile != nullptr) {
    const char *root_dir = include_dirs ? canon_dir : "/";
    auto try_path = [&]() { return check_func(debugfile, func_data); };
    bool found = false;
    snprintf(debugfile, len, "%s%s", dir, base);
    found = try_path();
    if (!found) {
      snprintf(debugfile, len, "%s.debug/%s", dir, base);
      found = try_path();
    }
    if (!found) {
      snprintf(debugfile, len, "%s%s%s", extra_debug_root1, root_dir, base);
      found = try_path();
    }
    if (!found) {
      snprintf(debugfile, len, "%s%s%s", extra_debug_root2, root_dir, base);
      found = try_path();
    }
    if (!found) {
      size_t ddl = strlen(debug_file_directory);
      // A slash is added only where neither side brings one. "/opt/debug" joined with "/usr/bin/"
      // needs none, while "/opt/debug" directly before ".build-id/" does.
      bool slash = ddl > 1 && debug_file_directory[ddl - 1] != '/' && (!include_dirs || canon_dir[0] != '/');
      snprintf(debugfile, len, "%s%s%s%s", debug_file_directory, slash ? "/" : "", include_dirs ? canon_dir : "",
               base);
      found = try_path();
    }
    if (found)
      result = debugfile;
    else
      free(debugfile);
  }
  free(base);
  free(dir);
  free(canon_dir);
  return result;
}

static char *get_debug_link_name(oxl *abfd, void *data)
{
  return oxl_get_debug_link_info(abfd, static_cast<uint32_t *>(data));
}

// Reads the candidate to its end, so a file with the right name but other contents is passed over
// and the search goes on.
static bool separate_debug_file_exists(const char *name, void *data)
{
  uint32_t crc;
  return file_crc32(name, &crc) && crc == *static_cast<uint32_t *>(data);
}

// Only the name matters to this search, so the identifier is freed at once; it is null, which free
// accepts, when the link could not be read.
static char *get_alt_debug_link_name(oxl *abfd, void *)
{
  oxl_size_type len;
  oxl_byte *build_id = nullptr;
  char *name = oxl_get_alt_debug_link_info(abfd, &len, &build_id);
  free(build_id);
  return name;
}

// Being able to open the file is the whole test here.
static bool separate_alt_debug_file_exists(const char *name, void *)
{
  int fd = open_found_file(name, O_RDONLY);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

static char *get_build_id_file_name(oxl *abfd, void *data)
{
  return get_build_id_name(abfd, static_cast<const oxl_build_id **>(data));
}

// The first callback has left the wanted identifier in data before any candidate is checked. The
// candidate must be recognized as an object file before its note is looked up.
static bool check_build_id_file(const char *name, void *data)
{
  const oxl_build_id *wanted = *static_cast<const oxl_build_id **>(data);
  oxl *file = _oxl_openr_found(name, nullptr);
  if (file == nullptr)
    return false;
  bool same = false;
  if (oxl_check_format(file, OXL_FORMAT_OBJECT)) {
    const oxl_build_id *id = get_build_id(file);
    same = id != nullptr && id->size == wanted->size && memcmp(id->data, wanted->data, id->size) == 0;
  }
  // The candidate's identifier lives in its handle, so the comparison has to be finished before
  // the handle is closed.
  oxl_close(file);
  return same;
}

char *oxl_follow_zun_debuglink(oxl *abfd, const char *dir)
{
  // Carries the CRC from the link to the check of each candidate and is not needed after the call.
  uint32_t crc = 0;
  return find_separate_debug_file(abfd, dir, true, get_debug_link_name, separate_debug_file_exists, &crc);
}

char *oxl_follow_zun_debugaltlink(oxl *abfd, const char *dir)
{
  return find_separate_debug_file(abfd, dir, true, get_alt_debug_link_name, separate_alt_debug_file_exists, nullptr);
}

char *oxl_follow_build_id_debuglink(oxl *abfd, const char *dir)
{
  const oxl_build_id *build_id = nullptr;
  // The name already holds its own directories, so the directories of the object file are left
  // out.
  return find_separate_debug_file(abfd, dir, false, get_build_id_file_name, check_build_id_file, &build_id);
}

// ---- Writing a debug link ----------------------------------------------------------------

asection *oxl_create_zun_debuglink_section(oxl *abfd, const char *filename)
{
  // A file gets one debug link, so a second call is refused.
  if (abfd == nullptr || filename == nullptr || oxl_get_section_by_name(abfd, debuglink_name) != nullptr) {
    oxl_set_error(oxl_error_invalid_operation);
    return nullptr;
  }
  const char *base = lbasename(filename);
  asection *sect =
      oxl_make_section_with_flags(abfd, debuglink_name, OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY | OXL_SEC_DEBUGGING);
  if (sect == nullptr)
    return nullptr;
  // The name, at least one zero up to a multiple of 4, and the CRC.
  oxl_size_type size = (strlen(base) & ~static_cast<size_t>(3)) + 8;
  // Must agree with what oxl_fill_in_zun_debuglink_section writes. A name of 7 characters gives 4
  // + 8 = 12 here and a CRC at offset 8 there; one of 8 gives 16 and offset 12. Both calls
  // therefore need the same file name.
  if (!oxl_set_section_size(abfd, sect, size))
    return nullptr;
  sect->alignment_power = 2;
  return sect;
}

// Comes after the section is created and once the debug file is complete, since the CRC is taken
// from the file as it stands now. The path is used to open it, but only its last component is
// stored.
bool oxl_fill_in_zun_debuglink_section(oxl *abfd, asection *sect, const char *filename)
{
  if (abfd == nullptr || sect == nullptr || filename == nullptr) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  uint32_t crc;
  if (!file_crc32(filename, &crc)) {
    oxl_set_error(oxl_error_system_call);
    return false;
  }
  const char *base = lbasename(filename);
  size_t namelen = strlen(base);
  size_t crc_offset = (namelen + 4) & ~static_cast<size_t>(3);
  // Zeroed memory supplies the terminator and the padding between the name and the CRC.
  auto *contents = static_cast<oxl_byte *>(oxl_zmalloc(crc_offset + 4));
  if (contents == nullptr)
    return false;
  memcpy(contents, base, namelen);
  oxl_put_32(abfd, crc, contents + crc_offset);
  bool ok = oxl_set_section_contents(abfd, sect, contents, 0, crc_offset + 4);
  free(contents);
  return ok;
}
