// The ar archive reader of hdrtweak.
//
// An archive is the magic "!<arch>\n" (or "!<thin>\n" for a thin archive)
// followed by members, each a 60-byte header (name 16, date 12, uid 6,
// gid 6, mode 8, decimal size 10, "`\n") and, in a regular archive, its
// data padded to an even length.  Thin archives keep only the headers; the
// data is in files named relative to the archive.  Special members:
//   "/" + 15 blanks       symbol index, 4-byte big-endian count and offsets,
//                         then NUL-terminated names; "/SYM64/" + 9 blanks is
//                         the same with 8-byte fields;
//   "//" + 14 blanks      long-name table; "/N" names the entry at offset N
//                         (ended by a newline, NUL or the table end, one
//                         trailing '/' dropped); in a thin archive "/N:M"
//                         names a member whose header is at offset M inside
//                         another (nested) archive named by entry N.
// Other names end at their first '/'.
#include "elfcomm.h"

#include <trove/libtrove.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace elfcomm {

// Reads archives through an archive_state, which holds the stream, the current header, the symbol
// index and the long-name table. setup_archive must come first: it loads or skips the special
// members and leaves next_arhdr_offset after them. Names are then found from the current header,
// or by get_archive_member_name_at from a header at a given offset; a thin archive may lead to a
// second state for a nested archive. release_archive frees the buffers but leaves the stream to
// its owner. The filter here, when set, can refuse a path before open_archive_named_file opens it.
bool (*archive_path_filter)(const char *path) = nullptr;

// Header fields have no NUL, so the text is copied and ended before strtol sees it. The number
// stops at the first character that is not a digit, so "1234" followed by blanks gives 1234 and a
// blank field gives 0. A minus sign is taken too, hence the callers' checks for negative sizes.
long ar_field_value(const char *field, size_t len)
{
  char buf[32];
  if (len >= sizeof buf)
    len = sizeof buf - 1;
  std::memcpy(buf, field, len);
  buf[len] = '\0';
  return std::strtol(buf, nullptr, 10);
}

// The size field of the current header.
static long arhdr_size(const archive_state *arch)
{
  return ar_field_value(arch->arhdr.ar_size, sizeof arch->arhdr.ar_size);
}

// Bytes of the stream from its current position to its end, or -1.
static long long bytes_left(FILE *file)
{
  // Sizes in an archive come from the file, so callers compare them with this before they
  // allocate. A stream that cannot tell its position gives -1, and a position past the end gives
  // 0.
  long long pos = ftello(file);
  struct stat st;
  if (pos < 0 || fstat(fileno(file), &st) != 0)
    return -1;
  return st.st_size > pos ? st.st_size - pos : 0;
}

// All bytes of the field are compared, so the text must be padded with blanks to 16 characters.
static bool name_is(const ar_hdr &h, const char *text)
{
  return std::memcmp(h.ar_name, text, sizeof h.ar_name) == 0;
}

// Expects the index's header in arhdr and the stream just behind it. On success arhdr holds the
// header that follows, or zeros at the end of the file. On failure, buffers already stored in the
// state stay there for release_archive.
bool process_archive_index_and_symbols(archive_state *arch, unsigned int sizeof_ar_index, bool read_symbols)
{
  long size = arhdr_size(arch);
  if (size < 0) {
    error("%s: invalid archive header size: %ld\n", arch->file_name, size);
    return false;
  }
  unsigned long usize = static_cast<unsigned long>(size);
  // Data is padded to an even length: a size of 7 takes 8 bytes, and the next header is then 68
  // bytes after this one.
  unsigned long padded = usize + (usize & 1);
  arch->next_arhdr_offset += HDR_SIZE + padded;

  if (!read_symbols) {
    if (fseeko(arch->file, static_cast<off_t>(padded), SEEK_CUR) != 0) {
      error("%s: failed to skip archive symbol table\n", arch->file_name);
      return false;
    }
  } else {
    // The width comes from the caller, not from the file, and must fit the 8-byte count buffer.
    if (sizeof_ar_index > 8)
      std::abort();
    if (usize < sizeof_ar_index) {
      error("%s: the archive index is empty\n", arch->file_name);
      return false;
    }
    unsigned char count[8];
    if (std::fread(count, sizeof_ar_index, 1, arch->file) != 1) {
      error("%s: failed to read archive index\n", arch->file_name);
      return false;
    }
    // Big-endian numbers whatever the objects are.
    arch->index_num = byte_reader(count, sizeof_ar_index, true).uint(sizeof_ar_index);
    usize -= sizeof_ar_index;
    // Dividing avoids a product that could overflow. With 20 bytes left and 4-byte entries, 5
    // entries pass and 6 do not. Once this holds, index_bytes is at most usize, so the later
    // subtraction cannot wrap.
    if (usize / sizeof_ar_index < arch->index_num || usize < arch->index_num) {
      error("%s: the archive index is supposed to have 0x%lx entries of %d bytes, but the size is only 0x%lx\n",
            arch->file_name, static_cast<unsigned long>(arch->index_num), sizeof_ar_index,
            static_cast<unsigned long>(usize));
      return false;
    }
    // The entries must also be in the file before they are allocated for.
    unsigned long index_bytes = static_cast<unsigned long>(arch->index_num) * sizeof_ar_index;
    long long left = bytes_left(arch->file);
    if (left < 0 || static_cast<unsigned long long>(left) < index_bytes) {
      error("%s: failed to read archive index\n", arch->file_name);
      return false;
    }
    // malloc(0) may return null, which would look like lack of memory, so at least one byte is
    // asked for.
    unsigned char *index_buffer = static_cast<unsigned char *>(std::malloc(index_bytes ? index_bytes : 1));
    if (index_buffer == nullptr) {
      error("Out of memory whilst trying to read archive symbol index\n");
      return false;
    }
    if (index_bytes && std::fread(index_buffer, index_bytes, 1, arch->file) != 1) {
      std::free(index_buffer);
      error("%s: failed to read archive index\n", arch->file_name);
      return false;
    }
    usize -= index_bytes;
    // Entries are widened to 64 bits here, so users of the array need not know their width in the
    // file.
    arch->index_array =
        static_cast<uint64_t *>(std::malloc((arch->index_num ? arch->index_num : 1) * sizeof(uint64_t)));
    if (arch->index_array == nullptr) {
      std::free(index_buffer);
      error("Out of memory whilst trying to convert the archive symbol index\n");
      return false;
    }
    byte_reader index(index_buffer, index_bytes, true);
    for (uint64_t i = 0; i < arch->index_num; i++)
      arch->index_array[i] = index.uint(sizeof_ar_index);
    std::free(index_buffer);

    // An index must be followed by names, so even one with a count of zero is refused if nothing
    // comes after it.
    if (usize < 1) {
      error("%s: the archive has an index but no symbols\n", arch->file_name);
      return false;
    }
    left = bytes_left(arch->file);
    if (left < 0 || static_cast<unsigned long long>(left) < usize) {
      error("%s: failed to read archive index symbol table\n", arch->file_name);
      return false;
    }
    // No NUL is added after the names, so readers of the table must keep within sym_size.
    arch->sym_table = static_cast<char *>(std::malloc(usize));
    if (arch->sym_table == nullptr) {
      error("Out of memory whilst trying to read archive index symbol table\n");
      return false;
    }
    arch->sym_size = usize;
    if (std::fread(arch->sym_table, usize, 1, arch->file) != 1) {
      error("%s: failed to read archive index symbol table\n", arch->file_name);
      return false;
    }
    // usize has been reduced by now, so the pad byte is judged by the size in the header.
    if ((size & 1) && fseeko(arch->file, 1, SEEK_CUR) != 0) {
      error("%s: failed to read archive index symbol table\n", arch->file_name);
      return false;
    }
  }

  // Reading single bytes makes the result a byte count, which tells the end of the archive (0)
  // from a header cut short.
  size_t got = std::fread(&arch->arhdr, 1, HDR_SIZE, arch->file);
  if (got != 0 && got != HDR_SIZE) {
    error("%s: failed to read archive header following archive index\n", arch->file_name);
    return false;
  }
  // Otherwise the index's own header would remain and be taken for the next member's.
  if (got == 0)
    std::memset(&arch->arhdr, 0, sizeof arch->arhdr);
  return true;
}

// Returns 0 on success and 1 after reporting an error. The fields are overwritten without being
// freed, so a state in use must be released first. The stream is stored but not closed on failure;
// that is left to the caller.
int setup_archive(archive_state *arch, const char *file_name, FILE *file, bool is_thin_archive, bool read_symbols)
{
  arch->file_name = strdup(file_name);
  arch->file = file;
  arch->index_num = 0;
  arch->index_array = nullptr;
  arch->sym_table = nullptr;
  arch->sym_size = 0;
  arch->longnames = nullptr;
  arch->longnames_size = 0;
  arch->nested_member_origin = 0;
  arch->is_thin_archive = is_thin_archive;
  arch->uses_64bit_indices = false;
  arch->next_arhdr_offset = SARMAG;
  std::memset(&arch->arhdr, 0, sizeof arch->arhdr);
  arch->short_name[0] = '\0';
  if (arch->file_name == nullptr) {
    error("Out of memory\n");
    return 1;
  }

  // The magic is stepped over, not examined; whether the archive is thin is the caller's
  // statement.
  if (fseeko(file, SARMAG, SEEK_SET) != 0) {
    error("%s: failed to seek to first archive header\n", file_name);
    return 1;
  }
  size_t got = std::fread(&arch->arhdr, 1, HDR_SIZE, file);
  // An archive with no members is valid, and arhdr stays zeroed.
  if (got == 0)
    return 0;
  if (got != HDR_SIZE) {
    error("%s: failed to read archive header\n", file_name);
    return 1;
  }

  if (name_is(arch->arhdr, "/               ")) {
    if (!process_archive_index_and_symbols(arch, 4, read_symbols))
      return 1;
  } else if (name_is(arch->arhdr, "/SYM64/         ")) {
    arch->uses_64bit_indices = true;
    if (!process_archive_index_and_symbols(arch, 8, read_symbols))
      return 1;
  } else if (read_symbols) {
    std::printf("%s has no archive index\n", file_name);
  }

  // If there was an index, arhdr now holds the header after it, so this test serves archives with
  // and without one.
  if (name_is(arch->arhdr, "//              ")) {
    long size = ar_field_value(arch->arhdr.ar_size, sizeof arch->arhdr.ar_size);
    if (size < 0) {
      error("%s: long name table is too big, (size = 0x%lx)\n", file_name, static_cast<unsigned long>(size));
      return 1;
    }
    if (size < 8) {
      error("%s: long name table is too small, (size = %ld)\n", file_name, size);
      return 1;
    }
    unsigned long usize = static_cast<unsigned long>(size);
    // The offset now passes both special members. With an index of 14 bytes and a table of 30, it
    // is 8 + 74 + 90 = 172.
    arch->next_arhdr_offset += HDR_SIZE + usize + (usize & 1);
    // A table larger than the rest of the file cannot be read; do not
    // allocate for it.
    long long left = bytes_left(file);
    if (left < 0 || static_cast<unsigned long long>(left) < usize) {
      error("%s: failed to read long symbol name string table\n", file_name);
      return 1;
    }
    // The extra byte lets a name that runs to the end of the table be terminated in place.
    arch->longnames = static_cast<char *>(std::malloc(usize + 1));
    if (arch->longnames == nullptr) {
      error("Out of memory reading long symbol names in archive\n");
      return 1;
    }
    arch->longnames_size = usize;
    if (std::fread(arch->longnames, usize, 1, file) != 1) {
      std::free(arch->longnames);
      arch->longnames = nullptr;
      arch->longnames_size = 0;
      error("%s: failed to read long symbol name string table\n", file_name);
      return 1;
    }
    // The result is ignored, so a table that ends the file without its pad byte is accepted.
    if (usize & 1)
      (void)std::getc(file);
    arch->longnames[usize] = '\0';
  }
  return 0;
}

// Pointers are cleared as they are freed, so a second call does no harm and setup_nested_archive
// sees a state without a name. The stream is not closed here.
void release_archive(archive_state *arch)
{
  std::free(arch->file_name);
  std::free(arch->index_array);
  std::free(arch->sym_table);
  std::free(arch->longnames);
  arch->file_name = nullptr;
  arch->index_array = nullptr;
  arch->sym_table = nullptr;
  arch->longnames = nullptr;
  arch->index_num = 0;
  arch->sym_size = 0;
  arch->longnames_size = 0;
}

FILE *open_archive_named_file(const char *path, const char *mode)
{
  if (archive_path_filter && !archive_path_filter(path)) {
    error("Input file '%s' is not readable\n", path);
    return nullptr;
  }
  // The name comes from the archive: a FIFO or device it leads to is
  // refused without waiting in the open.
  FILE *file = fopen_found_file(path, mode);
  if (file == nullptr) {
    // errno must be read before anything else can change it; these two values tell a wrong kind of
    // file from one that cannot be opened.
    if (errno == EINVAL || errno == EISDIR)
      error("'%s' is not an ordinary file\n", path);
    else
      error("Input file '%s' is not readable\n", path);
  }
  return file;
}

// Keeps the last nested archive open, so a run of members from the same one opens it once. A
// matching name without a stream records an earlier failed setup and fails again without another
// report.
int setup_nested_archive(archive_state *nested_arch, const char *nested_name)
{
  if (nested_arch->file_name != nullptr && std::strcmp(nested_arch->file_name, nested_name) == 0)
    return nested_arch->file != nullptr ? 0 : 1;
  if (nested_arch->file != nullptr)
    std::fclose(nested_arch->file);
  nested_arch->file = nullptr;
  release_archive(nested_arch);

  FILE *file = open_archive_named_file(nested_name, "rb");
  if (file == nullptr)
    return 1;
  // The nested archive is read as a regular one. Its symbol index is skipped, but its long-name
  // table is loaded, since member names may need it.
  if (setup_archive(nested_arch, nested_name, file, false, false) != 0) {
    // The name stays, without a stream, so that later members of the same
    // archive fail at once.
    std::fclose(file);
    nested_arch->file = nullptr;
    return 1;
  }
  return 0;
}

// A relative name is taken from the archive's directory: "lib/t.a" with "m.o" gives "lib/m.o". An
// absolute name, or an archive path without a slash, leaves the name as it is. The name needs no
// NUL, and the caller frees the result.
char *adjust_relative_path(const char *file_name, const char *name, unsigned long name_len)
{
  const char *base = std::strrchr(file_name, '/');
  unsigned long dir_len = 0;
  if (name_len > 0 && name[0] != '/' && base != nullptr)
    dir_len = static_cast<unsigned long>(base - file_name) + 1;
  // Written as a subtraction so that the sum given to malloc cannot wrap to a small number.
  if (name_len > ULONG_MAX - dir_len - 1) {
    error("Abnormal length of thin archive member name: %lx\n", name_len);
    return nullptr;
  }
  char *path = static_cast<char *>(std::malloc(dir_len + name_len + 1));
  if (path == nullptr) {
    error("Out of memory\n");
    return nullptr;
  }
  std::memcpy(path, file_name, dir_len);
  std::memcpy(path + dir_len, name, name_len);
  path[dir_len + name_len] = '\0';
  return path;
}

// Reads a run of decimal digits after optional blanks, as far as `end`.
static unsigned long long decimal_at(const char *p, const char *end, const char **stop)
{
  while (p < end && (*p == ' ' || *p == '\t'))
    p++;
  unsigned long long v = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    unsigned d = static_cast<unsigned>(*p - '0');
    // Too large a number sticks at ULLONG_MAX instead of wrapping, so it cannot turn into an index
    // or offset that looks valid.
    v = v > (ULLONG_MAX - d) / 10 ? ULLONG_MAX : v * 10 + d;
    p++;
  }
  *stop = p;
  return v;
}

// Works on the header already in arhdr. The result points into one of the two states and must not
// be freed; a short name lasts only until the next one is stored.
const char *get_archive_member_name(archive_state *arch, archive_state *nested_arch)
{
  ar_hdr &h = arch->arhdr;
  if (h.ar_name[0] == '/') {
    if (arch->longnames == nullptr || arch->longnames_size == 0) {
      error("Archive member uses long names, but no longname table found\n");
      return nullptr;
    }
    arch->nested_member_origin = 0;
    const char *hdr = reinterpret_cast<const char *>(&h);
    // The header has no NUL to stop the scan, so it is bounded by the header's closing mark.
    const char *hdr_end = hdr + offsetof(ar_hdr, ar_fmag);
    const char *stop;
    unsigned long long k = decimal_at(h.ar_name + 1, hdr_end, &stop);
    // In a thin archive "/18:1000" gives table offset 18 and a header at 1000 in the nested
    // archive.
    if (arch->is_thin_archive && stop < hdr_end && *stop == ':')
      arch->nested_member_origin = decimal_at(stop + 1, hdr_end, &stop);
    // An index equal to the table's size passes and gives an empty name, since the added NUL lies
    // there.
    if (k > arch->longnames_size) {
      error("Found long name index (%ld) beyond end of long name table\n",
            static_cast<long>(k > LONG_MAX ? LONG_MAX : k));
      return nullptr;
    }
    // For a table starting "long.o/", newline, "next.o/", newline, "/0" finds the newline at 7,
    // steps back over the slash and writes a NUL at 6. "/8" gives "next.o". Looking up "/0" again
    // stops at that NUL and gives the same name.
    char *name = arch->longnames + k;
    char *end = name;
    char *table_end = arch->longnames + arch->longnames_size;
    while (end < table_end && *end != '\n' && *end != '\0')
      end++;
    if (end > name && end[-1] == '/')
      end--;
    *end = '\0';

    if (!arch->is_thin_archive || arch->nested_member_origin == 0)
      return name;

    // A member of a nested archive: its name is the one in that archive.
    if (*name == '\0') {
      error("Invalid Thin archive member name\n");
      return nullptr;
    }
    // The call below for the nested archive passes null here, so the search goes no deeper than
    // one level.
    if (nested_arch == nullptr) {
      error("%s: archive member lies in another archive\n", arch->file_name);
      return nullptr;
    }
    char *nested_name = adjust_relative_path(arch->file_name, name, static_cast<unsigned long>(end - name));
    if (nested_name == nullptr)
      return nullptr;
    int failed = setup_nested_archive(nested_arch, nested_name);
    std::free(nested_name);
    if (failed)
      return nullptr;
    return get_archive_member_name_at(nested_arch, arch->nested_member_origin, nullptr);
  }

  // A name filling all 16 bytes has no slash and is taken whole, so short_name needs room for 17.
  const char *slash = static_cast<const char *>(std::memchr(h.ar_name, '/', sizeof h.ar_name));
  size_t len = slash ? static_cast<size_t>(slash - h.ar_name) : sizeof h.ar_name;
  std::memcpy(arch->short_name, h.ar_name, len);
  arch->short_name[len] = '\0';
  return arch->short_name;
}

// Moves the stream and replaces arhdr, so anything needed from the previous header must be taken
// before the call.
const char *get_archive_member_name_at(archive_state *arch, uint64_t offset, archive_state *nested_arch)
{
  // Offsets may come straight from an archive's text, and one above LLONG_MAX would turn negative
  // as an off_t.
  if (offset > static_cast<uint64_t>(LLONG_MAX) || fseeko(arch->file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    error("%s: failed to seek to next file name\n", arch->file_name);
    return nullptr;
  }
  if (std::fread(&arch->arhdr, 1, HDR_SIZE, arch->file) != HDR_SIZE) {
    error("%s: failed to read archive header\n", arch->file_name);
    return nullptr;
  }
  // The closing mark shows whether the offset really leads to a header and not into a member's
  // data.
  if (std::memcmp(arch->arhdr.ar_fmag, ARFMAG, 2) != 0) {
    error("%s: did not find a valid archive header\n", arch->file_name);
    return nullptr;
  }
  return get_archive_member_name(arch, nested_arch);
}

// Gives "lib.a(m.o)" for a regular archive, "thin.a[m.o]" for a thin one and
// "thin.a[inner.a(m.o)]" for a nested member. The caller frees the result.
char *make_qualified_name(const archive_state *arch, const archive_state *nested_arch, const char *member_name)
{
  const char *nested = nested_arch && nested_arch->file_name ? nested_arch->file_name : "<corrupt>";
  bool in_nested = arch->is_thin_archive && arch->nested_member_origin != 0;
  // The 5 covers the longest form: two brackets, two parentheses and the NUL.
  size_t len = std::strlen(arch->file_name) + std::strlen(member_name) + (in_nested ? std::strlen(nested) : 0) + 5;
  char *out = static_cast<char *>(std::malloc(len));
  if (out == nullptr) {
    error("Out of memory\n");
    return nullptr;
  }
  if (!arch->is_thin_archive)
    std::snprintf(out, len, "%s(%s)", arch->file_name, member_name);
  else if (in_nested)
    std::snprintf(out, len, "%s[%s(%s)]", arch->file_name, nested, member_name);
  else
    std::snprintf(out, len, "%s[%s]", arch->file_name, member_name);
  return out;
}

}  // namespace elfcomm
