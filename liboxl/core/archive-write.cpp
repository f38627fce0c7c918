// Writing ar archives: member headers, the long-name tables, the symbol
// maps (SysV, 64-bit and BSD), and the whole archive.
//
// Layout written: the magic, the symbol map (when wanted and a member is
// an object), the long-name table (when a name does not fit its header),
// then each member's header and, in an ordinary archive, its data padded
// to an even length.  A map records the position of each defining
// member's header, so the positions follow from the sizes:
//   first header = 8 + 60 + map size + long-name member size
//   next header  = header + 60 + data size rounded up to even
// (a thin archive stores no data).  With the deterministic-output flag no
// date, owner or group is written anywhere, the maps included.

#include "oxl-internal.h"

#include <trove/ar-const.h>

#include <trove/libtrove.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace ar_format;

namespace {

// Member data is copied through a stack buffer of this size, so the memory needed does not grow
// with the member.
constexpr size_t COPY_BLOCK = 8192;

bool deterministic(const oxl *abfd)
{
  return (abfd->flags & OXL_FILE_DETERMINISTIC_OUTPUT) != 0;
}

bool write_all(oxl *abfd, const void *buf, oxl_size_type n)
{
  return oxl_bwrite(buf, n, abfd) == n;
}

// Zero padding of any length, sent in pieces of at most 8 bytes. A count of 0 writes nothing and
// succeeds, so callers can pass a padding length they have not tested.
bool write_zeros(oxl *abfd, oxl_size_type n)
{
  static const char zeros[8] = {};
  while (n != 0) {
    oxl_size_type amt = n < sizeof zeros ? n : sizeof zeros;
    if (!write_all(abfd, zeros, amt))
      return false;
    n -= amt;
  }
  return true;
}

// The longest name that may stay in a header: the target's own limit, but never more than the
// width of the header's name field. The truncation functions and the long-name passes all take
// their limit from here, and they must agree on it, or a name would be neither in the header nor
// in the table.
size_t name_field_max(const oxl *abfd)
{
  size_t n = abfd->target->ar_max_namelen;
  return n < NAME_LEN ? n : NAME_LEN;
}

// The digit test matters: the prefix has to be followed by a length, as in "#1/12", before the
// header counts as one whose name is stored in front of the member's data.
bool is_bsd44_name(const char *hdr)
{
  return memcmp(hdr, BSD44_PREFIX, BSD44_PREFIX_LEN) == 0 && hdr[3] >= '0' && hdr[3] <= '9';
}

// The field is blanked first and the name goes in without a NUL, because header fields are padded
// with spaces. A name longer than the field is cut silently, so a caller that cannot accept a cut
// must check the length beforehand.
void set_name_field(char *hdr, const char *name)
{
  memset(hdr + NAME_OFF, ' ', NAME_LEN);
  size_t len = strlen(name);
  memcpy(hdr + NAME_OFF, name, len < NAME_LEN ? len : NAME_LEN);
}

// Date, owner, group and mode of a member header.
void set_stat_fields(char *hdr, long mtime, long uid, long gid, unsigned long mode)
{
  _oxl_ar_spacepad(hdr + DATE_OFF, DATE_LEN, "%-12ld", mtime);
  _oxl_ar_spacepad(hdr + UID_OFF, UID_LEN, "%ld", uid);
  _oxl_ar_spacepad(hdr + GID_OFF, GID_LEN, "%ld", gid);
  _oxl_ar_spacepad(hdr + MODE_OFF, MODE_LEN, "%-8lo", static_cast<long>(mode));
}

// A map member's header: blanks, the name, date, owner 0, group 0, mode
// 0 and the size.
bool map_header(char *hdr, const char *name, oxl_size_type size, long date)
{
  memset(hdr, ' ', HDR_SIZE);
  set_name_field(hdr, name);
  _oxl_ar_spacepad(hdr + DATE_OFF, DATE_LEN, "%ld", date);
  _oxl_ar_spacepad(hdr + UID_OFF, UID_LEN, "%ld", 0);
  _oxl_ar_spacepad(hdr + GID_OFF, GID_LEN, "%ld", 0);
  _oxl_ar_spacepad(hdr + MODE_OFF, MODE_LEN, "%-7lo", 0);
  if (!_oxl_ar_sizepad(hdr + SIZE_OFF, SIZE_LEN, size))
    return false;
  memcpy(hdr + FMAG_OFF, ARFMAG, FMAG_LEN);
  return true;
}

// A new header for a member that has none: from its memory buffer or
// from the file it names.
bool ar_hdr_from_filesystem(oxl *arch, oxl *member)
{
  struct stat status;
  memset(&status, 0, sizeof status);
  // The iovec comparison proves that iostream points to an oxl_in_memory, which the cast below
  // relies on. A member in memory has no file to stat, so it gets the current time, the current
  // user and group, and mode 0644.
  if ((member->flags & OXL_FILE_IN_MEMORY) != 0 && member->iovec == &_oxl_memory_iovec &&
      member->iostream != nullptr) {
    status.st_mtime = time(nullptr);
    status.st_uid = getuid();
    status.st_gid = getgid();
    status.st_mode = 0644;
    status.st_size = static_cast<off_t>(static_cast<oxl_in_memory *>(member->iostream)->size);
  } else if (member->filename == nullptr || stat(member->filename, &status) != 0) {
    oxl_set_input_error(member, oxl_error_system_call);
    return false;
  }
  // The size stays as found; only the fields that vary from one run to the next are replaced.
  if (deterministic(arch)) {
    status.st_mtime = 0;
    status.st_uid = 0;
    status.st_gid = 0;
    status.st_mode = 0644;
  }

  // The record and its header text share one heap block, with the text right behind the record, so
  // freeing rec releases both. The extra byte stays zero after the header text.
  auto *rec = static_cast<archive_member_header *>(oxl_zmalloc(sizeof(archive_member_header) + HDR_SIZE + 1));
  if (rec == nullptr) {
    oxl_set_input_error(member, oxl_error_no_memory);
    return false;
  }
  char *hdr = reinterpret_cast<char *>(rec + 1);
  memset(hdr, ' ', HDR_SIZE);
  set_stat_fields(hdr, static_cast<long>(status.st_mtime), static_cast<long>(status.st_uid),
                  static_cast<long>(status.st_gid), static_cast<unsigned long>(status.st_mode));
  if (!_oxl_ar_sizepad(hdr + SIZE_OFF, SIZE_LEN, static_cast<oxl_size_type>(status.st_size))) {
    free(rec);
    oxl_set_input_error(member, oxl_error_file_too_big);
    return false;
  }
  memcpy(hdr + FMAG_OFF, ARFMAG, FMAG_LEN);
  rec->arch_header = hdr;
  rec->parsed_size = static_cast<oxl_size_type>(status.st_size);
  member->member_header = rec;
  return true;
}

// Calls put(record index, header position) for each map record in
// order; the records follow the member chain.
template <class F>
bool for_each_position(oxl *arch, unsigned int count, const orl *map, uint64_t first, bool with_extra, F put)
{
  uint64_t pos = first;
  unsigned int i = 0;
  for (oxl *cur = arch->first_member; cur != nullptr && i < count; cur = cur->next_member) {
    for (; i < count && map[i].abfd == cur; i++)
      if (!put(i, pos))
        return false;
    uint64_t size = HDR_SIZE;
    if (!arch->is_thin_archive) {
      // with_extra counts a BSD 4.4 name stored between header and data. For 5 data bytes and a
      // 12-byte name, 17 is rounded up to 18, and the next header lies 78 bytes further on.
      size += cur->member_header->parsed_size + (with_extra ? cur->member_header->extra_size : 0);
      size += size & 1;
    }
    pos += size;
  }
  // Records are consumed in chain order, so one that is out of order also ends here, not only one
  // whose member is absent.
  if (i != count) {
    // A record whose member is not in the chain.
    oxl_assert("archive", __LINE__);
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  return true;
}

// A dry run of the same walk, made before any byte of the map is written, so that a map format
// with 32-bit positions can still be given up for the 64-bit one. An empty map fits.
bool positions_fit_32(oxl *arch, unsigned int count, const orl *map, uint64_t first, bool with_extra)
{
  bool fit = true;
  bool ok = for_each_position(arch, count, map, first, with_extra, [&](unsigned int, uint64_t pos) {
    fit = fit && pos <= 0xffffffffu;
    return true;
  });
  return ok && fit;
}

// The names of the records, each with its NUL.
bool write_names(oxl *arch, const orl *map, unsigned int count)
{
  for (unsigned int i = 0; i < count; i++) {
    const char *name = *map[i].name;
    if (!write_all(arch, name, strlen(name) + 1))
      return false;
  }
  return true;
}

// ---- Relative paths of thin archives ------------------------------------------------

// The components of a path made absolute from the current directory, with
// "." and ".." resolved as text.
std::vector<std::string> absolute_components(const std::string &path)
{
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    const char *pwd = getpwd();
    if (pwd != nullptr)
      full = std::string(pwd) + "/" + full;
  }
  std::vector<std::string> out;
  size_t i = 0;
  // The bound includes full.size() so that the last component is handled too: there find returns
  // npos, j becomes the size, and i = j + 1 ends the loop. "/a/./b/../c" gives "a", "c".
  while (i <= full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos)
      j = full.size();
    std::string comp = full.substr(i, j - i);
    // A ".." removes the component before it. At the root of an absolute path it is dropped, since
    // nothing lies above. It is kept only when the path is still relative because the current
    // directory could not be found.
    if (comp == "..") {
      if (!out.empty() && out.back() != "..")
        out.pop_back();
      else if (full[0] != '/')
        out.push_back(comp);
    } else if (!comp.empty() && comp != ".") {
      out.push_back(comp);
    }
    i = j + 1;
  }
  return out;
}

// path, which is relative to the current directory, made relative to the
// directory of the archive ref_path.
std::string adjust_relative_path(const char *path, const char *ref_path)
{
  // lrealpath returns heap memory, which is copied and freed here. When it gives null, the path is
  // used as it was passed.
  auto real = [](const char *p) {
    char *r = lrealpath(p);
    std::string s = r != nullptr ? r : p;
    free(r);
    return s;
  };
  std::vector<std::string> pc = absolute_components(real(path));
  std::vector<std::string> rc = absolute_components(real(ref_path));
  if (!rc.empty())
    rc.pop_back();  // the archive itself
  size_t common = 0;
  // The test on common + 1 keeps the last component of path, its file name, out of the common
  // part, so the result is never empty for a path that has components. For /w/lib/x.o and the
  // archive /w/out/t.a, one component is common, one "../" climbs out of "out", and the result is
  // "../lib/x.o".
  while (common < rc.size() && common + 1 < pc.size() && filename_cmp(pc[common].c_str(), rc[common].c_str()) == 0)
    common++;
  std::string out;
  for (size_t i = common; i < rc.size(); i++)
    out += "../";
  for (size_t i = common; i < pc.size(); i++) {
    out += pc[i];
    if (i + 1 < pc.size())
      out += '/';
  }
  return out;
}

// The file a thin archive's member names: a member of an ordinary
// archive is represented by that archive.
const char *thin_member_file(const oxl *member)
{
  if (member->parent_archive != nullptr && !member->parent_archive->is_thin_archive)
    return member->parent_archive->filename;
  return member->filename;
}

// A name is rewritten only when both it and the archive's own name are relative. If either is
// absolute, the member's name goes into the table unchanged.
std::string thin_table_name(const oxl *abfd, const char *filename)
{
  if (filename[0] != '/' && abfd->filename != nullptr && abfd->filename[0] != '/')
    return adjust_relative_path(filename, abfd->filename);
  return filename;
}

}  // namespace

// ---- Header fields --------------------------------------------------------------------

void _oxl_ar_spacepad(char *field, size_t length, const char *fmt, long value)
{
  char buf[20];
  int n = snprintf(buf, sizeof buf, fmt, value);
  // snprintf returns the length it wanted, which may exceed the buffer, so the count is clamped to
  // what buf holds before it is used for copying. Text wider than the field is then cut to the
  // field without an error; _oxl_ar_sizepad refuses instead.
  size_t len = n < 0 ? 0 : static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
  if (len > length)
    len = length;
  memcpy(field, buf, len);
  memset(field + len, ' ', length - len);
}

// A size has to be exact for a reader to find the next header, so one with too many digits is an
// error and leaves the field untouched. In a field of 10 characters, 9999999999 fits and
// 10000000000 fails. The buffer holds the 20 digits of the largest 64-bit value and the NUL.
bool _oxl_ar_sizepad(char *field, size_t length, oxl_size_type size)
{
  char buf[21];
  int n = snprintf(buf, sizeof buf, "%-10lu", static_cast<unsigned long>(size));
  size_t len = static_cast<size_t>(n);
  if (len > length) {
    oxl_set_error(oxl_error_file_too_big);
    return false;
  }
  memcpy(field, buf, len);
  memset(field + len, ' ', length - len);
  return true;
}

// ---- Setting up -------------------------------------------------------------------------

bool _oxl_generic_mkarchive(oxl *abfd)
{
  // The block is zeroed, so armap_update_failed starts out false; the check at the end of
  // _oxl_write_archive_contents depends on that.
  auto *ad = static_cast<archive_data *>(oxl_zalloc(abfd, sizeof(archive_data)));
  if (ad == nullptr)
    return false;
  abfd->format_data = ad;
  return true;
}

bool oxl_set_archive_head(oxl *output, oxl *new_head)
{
  // Only the head is stored. The writing passes reach the other members through next_member, so
  // those links must be in place before the archive is written.
  output->first_member = new_head;
  return true;
}

// ---- The whole archive -----------------------------------------------------------------

bool _oxl_write_archive_contents(oxl *arch)
{
  // The order of the steps is fixed by what each one needs: member headers must exist before the
  // long-name pass edits them, and the length of the long-name table must be known before the map
  // is written, because the map comes first in the file yet records positions that lie after the
  // table.
  const bool makemap = arch->has_armap;
  bool hasobjects = false;

  for (oxl *current = arch->first_member; current != nullptr; current = current->next_member) {
    // The data of a member is read back through its handle below, so a handle that is open for
    // writing cannot be a member.
    if (current->direction == OXL_DIRECTION_WRITE || current->direction == OXL_DIRECTION_BOTH) {
      oxl_set_input_error(current, oxl_error_invalid_operation);
      return false;
    }
    if (current->member_header == nullptr) {
      if (!ar_hdr_from_filesystem(arch, current))
        return false;
      if (current->filename != nullptr)
        arch->target->truncate_arname(arch, current->filename, current->member_header->arch_header);
    } else if (deterministic(arch) && current->member_header->arch_header != nullptr) {
      // A header taken from another archive keeps nothing that varies.
      set_stat_fields(current->member_header->arch_header, 0, 0, 0, 0644);
    }
    // One object is enough to ask for a map, so the format test stops at the first one found. An
    // archive without objects gets no map even when one was wanted.
    if (makemap && !hasobjects && oxl_check_format(current, OXL_FORMAT_OBJECT))
      hasobjects = true;
  }

  char *etable = nullptr;
  oxl_size_type elength = 0;
  const char *ename = nullptr;
  if (!arch->target->construct_extended_name_table(arch, &etable, &elength, &ename))
    return false;
  // The length is passed on as an unsigned int, and _oxl_compute_and_write_armap rounds it up to
  // even and adds a header size. This bound keeps both the narrowing and that sum from
  // overflowing.
  if (elength > UINT_MAX - HDR_SIZE - 2) {
    oxl_set_error(oxl_error_file_too_big);
    return false;
  }

  if (oxl_seek(arch, 0, SEEK_SET) != 0)
    return false;
  if (!write_all(arch, arch->is_thin_archive ? ARMAGT : ARMAG, SARMAG))
    return false;

  const bool writemap = makemap && hasobjects;
  if (writemap && !_oxl_compute_and_write_armap(arch, static_cast<unsigned int>(elength)))
    return false;

  if (elength != 0) {
    char hdr[HDR_SIZE];
    memset(hdr, ' ', HDR_SIZE);
    set_name_field(hdr, ename != nullptr ? ename : "");
    // The recorded size is already rounded up to even, and the newline below supplies the extra
    // byte: a table of 37 bytes is recorded as 38.
    if (!_oxl_ar_sizepad(hdr + SIZE_OFF, SIZE_LEN, (elength + 1) & ~static_cast<oxl_size_type>(1)))
      return false;
    memcpy(hdr + FMAG_OFF, ARFMAG, FMAG_LEN);
    if (!write_all(arch, hdr, HDR_SIZE) || !write_all(arch, etable, elength))
      return false;
    if ((elength & 1) != 0 && !write_all(arch, "\n", 1))
      return false;
  }

  for (oxl *current = arch->first_member; current != nullptr; current = current->next_member) {
    if (!arch->target->write_ar_hdr(arch, current))
      return false;
    if (arch->is_thin_archive)
      continue;
    // Earlier steps, such as the format check, may have moved the read position, so copying starts
    // again from the beginning of the member.
    if (oxl_seek(current, 0, SEEK_SET) != 0)
      return false;
    char buffer[COPY_BLOCK];
    oxl_size_type remaining = current->member_header->parsed_size;
    while (remaining != 0) {
      oxl_size_type amt = remaining < COPY_BLOCK ? remaining : COPY_BLOCK;
      // A short read means the member holds fewer bytes than its header promises. A system error
      // is kept as the reason; any other is reported as a truncated file.
      if (oxl_bread(buffer, amt, current) != amt) {
        oxl_error_type err = oxl_get_error();
        oxl_set_input_error(current, err == oxl_error_system_call ? err : oxl_error_file_truncated);
        return false;
      }
      if (!write_all(arch, buffer, amt))
        return false;
      remaining -= amt;
    }
    if ((current->member_header->parsed_size & 1) != 0 && !write_all(arch, "\n", 1))
      return false;
  }

  if (writemap) {
    // update_armap_timestamp returns true when there is nothing more to do and false after it has
    // rewritten the date, which itself changes the file's time and calls for another look. Five
    // rewrites are the limit; after that the last date written stays.
    for (int tries = 5; tries > 0; tries--) {
      if (arch->target->update_armap_timestamp(arch))
        break;
      _oxl_error_handler("warning: writing archive was slow: rewriting timestamp");
    }
    // A date that could not be checked or rewritten leaves a map that
    // may look out of date: the archive is not written as asked.
    archive_data *ad = oxl_ardata(arch);
    if (ad != nullptr && ad->armap_update_failed)
      return false;
  }
  return true;
}

// ---- Symbol maps ------------------------------------------------------------------------

bool _oxl_compute_and_write_armap(oxl *arch, unsigned int elength)
{
  // The map writers get the full space the long-name member takes: its table rounded up to even
  // plus its header. 37 bytes become 38 + 60 = 98; no table counts as 0.
  const unsigned int elength_view = elength != 0 ? ((elength + 1) & ~1u) + static_cast<unsigned int>(HDR_SIZE) : 0;

  unsigned int orl_max = 1024;
  auto *map = static_cast<orl *>(oxl_malloc2(orl_max, sizeof(orl)));
  if (map == nullptr)
    return false;
  // The name copies made below come from the archive's arena after this marker, so the single
  // release at the end gives them all back, on success and on failure. The record array and the
  // symbol buffer are on the heap because they are replaced as they grow.
  void *marker = oxl_alloc(arch, 1);
  if (marker == nullptr) {
    free(map);
    return false;
  }

  // An old map member is never a member of the new archive.
  while (arch->first_member != nullptr && arch->first_member->filename != nullptr &&
         strcmp(arch->first_member->filename, "__.SYMDEF") == 0)
    arch->first_member = arch->first_member->next_member;

  asymbol **syms = nullptr;
  long syms_max = 0;
  unsigned int orl_count = 0;
  uint64_t stridx = 0;
  bool ok = true;

  for (oxl *current = arch->first_member; ok && current != nullptr; current = current->next_member) {
    if (!oxl_check_format(current, OXL_FORMAT_OBJECT) || (current->flags & OXL_FILE_HAS_SYMS) == 0)
      continue;
    long storage = current->target->get_symtab_upper_bound(current);
    if (storage < 0) {
      ok = false;
      break;
    }
    if (storage != 0) {
      // One buffer serves all members and is replaced only when a member needs more bytes. The old
      // contents are not needed, so it is freed before the new allocation; if that fails, syms is
      // null and the final free is harmless.
      if (storage > syms_max) {
        free(syms);
        syms_max = storage;
        syms = static_cast<asymbol **>(oxl_malloc(static_cast<oxl_size_type>(syms_max)));
        if (syms == nullptr) {
          ok = false;
          break;
        }
      }
      long symcount = current->target->canonicalize_symtab(current, syms);
      if (symcount < 0) {
        ok = false;
        break;
      }
      for (long src = 0; ok && src < symcount; src++) {
        const asymbol *sym = syms[src];
        const asection *sec = sym->section;
        // The map lists what a member can supply to a link: global, weak, indirect and unique
        // symbols, and common ones whatever their flags. Undefined symbols are passed over even
        // when global, since the member only refers to them.
        bool wanted = (sym->flags & (OXL_SYM_GLOBAL | OXL_SYM_WEAK | OXL_SYM_INDIRECT | OXL_SYM_UNIQUE)) != 0 ||
                      (sec != nullptr && oxl_is_com_section(sec));
        if (!wanted || sec == nullptr || oxl_is_und_section(sec))
          continue;
        if (orl_count == orl_max) {
          // The array doubles from 1024 records: 2048, 4096 and so on. The test comes before the
          // doubling so that the unsigned count cannot wrap.
          if (orl_max > UINT_MAX / 2) {
            oxl_set_error(oxl_error_file_too_big);
            ok = false;
            break;
          }
          orl_max *= 2;
          auto *grown = static_cast<orl *>(oxl_realloc2(map, orl_max, sizeof(orl)));
          if (grown == nullptr) {
            ok = false;
            break;
          }
          map = grown;
        }
        const char *name = sym->name != nullptr ? sym->name : "";
        if (strcmp(name, "__zun_lto_slim") == 0 || strcmp(name, "___zun_lto_slim") == 0)
          _oxl_error_handler("%pB: plugin needed to handle lto object", current);
        size_t namelen = strlen(name);
        // The name is copied because free_cached_info is called on the member before write_armap
        // reads the names. The record points to a pointer, so that pointer needs arena space of
        // its own.
        auto **pname = static_cast<char **>(oxl_alloc(arch, sizeof(char *)));
        char *copy = pname != nullptr ? static_cast<char *>(oxl_alloc(arch, namelen + 1)) : nullptr;
        if (copy == nullptr) {
          ok = false;
          break;
        }
        memcpy(copy, name, namelen + 1);
        *pname = copy;
        map[orl_count].name = pname;
        map[orl_count].abfd = current;
        // The offset of this name in the string part, each name counted with its NUL: "ab" is at
        // 0, "c" at 3, and the total is 5. The check below keeps the running total within INT_MAX,
        // which makes this cast and the one in the final call exact.
        map[orl_count].namidx = static_cast<int>(stridx);
        stridx += namelen + 1;
        if (stridx > INT_MAX) {
          oxl_set_error(oxl_error_file_too_big);
          ok = false;
          break;
        }
        orl_count++;
      }
    }
    if (ok && !current->target->free_cached_info(current))
      ok = false;
  }

  if (ok)
    ok = arch->target->write_armap(arch, elength_view, map, orl_count, static_cast<int>(stridx));
  free(syms);
  free(map);
  oxl_release(arch, marker);
  return ok;
}

// The SysV map: a count, one 32-bit position for each symbol, then the names in the same order,
// with numbers big-endian whatever the target. Three symbols with 15 bytes of names use 4 + 12 +
// 15 = 31 bytes, padded to 32; without a long-name table the first member header then lies at 8 +
// 60 + 32 = 100.
bool _oxl_coff_write_armap(oxl *arch, unsigned int elength, orl *map, unsigned int symbol_count, int stridx)
{
  const uint64_t used = 4 + 4 * static_cast<uint64_t>(symbol_count) + static_cast<uint64_t>(stridx);
  const uint64_t mapsize = used + (used & 1);
  const uint64_t first = SARMAG + HDR_SIZE + mapsize + elength;

  // Decided before the first byte goes out. The 64-bit writer works out its own size and first
  // position, because its map is larger and moves the members further back.
  if (!positions_fit_32(arch, symbol_count, map, first, false))
    return _oxl_archive_64_bit_write_armap(arch, elength, map, symbol_count, stridx);

  char hdr[HDR_SIZE];
  long date = deterministic(arch) ? 0 : static_cast<long>(time(nullptr));
  if (!map_header(hdr, "/", mapsize, date) || !write_all(arch, hdr, HDR_SIZE))
    return false;
  if (!oxl_write_bigendian_4byte_int(arch, symbol_count))
    return false;
  bool ok = for_each_position(arch, symbol_count, map, first, false, [&](unsigned int, uint64_t pos) {
    if (pos > 0xffffffffu) {
      oxl_set_error(oxl_error_file_truncated);
      return false;
    }
    return oxl_write_bigendian_4byte_int(arch, static_cast<unsigned int>(pos));
  });
  if (!ok || !write_names(arch, map, symbol_count))
    return false;
  return (used & 1) == 0 || write_zeros(arch, 1);
}

// The same layout as the SysV map, but with an 8-byte count and 8-byte positions, and the whole
// padded to a multiple of 8. Three symbols with 15 bytes of names use 32 + 15 = 47 bytes, so one
// zero byte brings the map to 48. The 32-bit writers also fall back to it.
bool _oxl_archive_64_bit_write_armap(oxl *arch, unsigned int elength, orl *map, unsigned int symbol_count, int stridx)
{
  const uint64_t used = 8 * (static_cast<uint64_t>(symbol_count) + 1) + static_cast<uint64_t>(stridx);
  const uint64_t mapsize = (used + 7) & ~static_cast<uint64_t>(7);
  const uint64_t first = SARMAG + HDR_SIZE + mapsize + elength;

  char hdr[HDR_SIZE];
  long date = deterministic(arch) ? 0 : static_cast<long>(time(nullptr));
  if (!map_header(hdr, "/SYM64/", mapsize, date) || !write_all(arch, hdr, HDR_SIZE))
    return false;
  oxl_byte buf[8];
  oxl_putb64(symbol_count, buf);
  if (!write_all(arch, buf, 8))
    return false;
  bool ok = for_each_position(arch, symbol_count, map, first, false, [&](unsigned int, uint64_t pos) {
    oxl_putb64(pos, buf);
    return write_all(arch, buf, 8);
  });
  if (!ok || !write_names(arch, map, symbol_count))
    return false;
  return write_zeros(arch, mapsize - used);
}

// The BSD map: the byte size of the records, pairs of name offset and header position, the byte
// size of the strings, then the strings. Three records with 15 bytes of names take 24 + 16 + 8 =
// 48 bytes, the 8 being the two size words. Numbers are in the target's header byte order.
bool _oxl_bsd_write_armap(oxl *arch, unsigned int elength, orl *map, unsigned int orl_count, int stridx)
{
  const uint64_t padit = stridx & 1;
  const uint64_t stringsize = static_cast<uint64_t>(stridx) + padit;
  const uint64_t entries_size = 8 * static_cast<uint64_t>(orl_count);
  const uint64_t mapsize = entries_size + stringsize + 8;
  const uint64_t first = SARMAG + HDR_SIZE + mapsize + elength;

  // Extra name bytes are counted here and in the walk below, because this map may precede members
  // whose BSD 4.4 names lie in front of their data. Leaving them out would make the positions
  // after such a member too low.
  if (!positions_fit_32(arch, orl_count, map, first, true) || entries_size > 0xffffffffu || stringsize > 0xffffffffu)
    return _oxl_archive_64_bit_write_armap(arch, elength, map, orl_count, stridx);

  long timestamp = 0;
  long uid = 0;
  long gid = 0;
  // The map's date is set past the file's current modification time, since a map dated earlier
  // than its file is taken as out of date. If the stat fails the date stays 0, and the earlier
  // error code is restored so that this attempt leaves no trace.
  if (!deterministic(arch)) {
    struct stat statbuf;
    oxl_error_type saved = oxl_get_error();
    if (oxl_stat(arch, &statbuf) == 0)
      timestamp = static_cast<long>(statbuf.st_mtime) + ARMAP_TIME_OFFSET;
    else
      oxl_set_error(saved);
    uid = static_cast<long>(getuid());
    gid = static_cast<long>(getgid());
  }
  archive_data *ad = oxl_ardata(arch);
  // Kept for _oxl_archive_bsd_update_armap_timestamp, which compares this date with the file's
  // time once the whole archive is written.
  if (ad != nullptr) {
    ad->armap_timestamp = timestamp;
    ad->armap_datepos = ARMAP_DATE_POS;
  }

  char hdr[HDR_SIZE];
  memset(hdr, ' ', HDR_SIZE);
  set_name_field(hdr, "__.SYMDEF");
  _oxl_ar_spacepad(hdr + DATE_OFF, DATE_LEN, "%ld", timestamp);
  _oxl_ar_spacepad(hdr + UID_OFF, UID_LEN, "%ld", uid);
  _oxl_ar_spacepad(hdr + GID_OFF, GID_LEN, "%ld", gid);
  if (!_oxl_ar_sizepad(hdr + SIZE_OFF, SIZE_LEN, mapsize))
    return false;
  memcpy(hdr + FMAG_OFF, ARFMAG, FMAG_LEN);
  if (!write_all(arch, hdr, HDR_SIZE))
    return false;

  oxl_byte temp[4];
  // This word holds the size of the records in bytes, not their number: 24 for three symbols.
  arch->target->header_put_32(entries_size, temp);
  if (!write_all(arch, temp, 4))
    return false;
  bool ok = for_each_position(arch, orl_count, map, first, true, [&](unsigned int i, uint64_t pos) {
    if (pos > 0xffffffffu) {
      oxl_set_error(oxl_error_file_truncated);
      return false;
    }
    oxl_byte buf[8];
    arch->target->header_put_32(static_cast<uint64_t>(map[i].namidx), buf);
    arch->target->header_put_32(pos, buf + 4);
    return write_all(arch, buf, 8);
  });
  if (!ok)
    return false;
  arch->target->header_put_32(stringsize, temp);
  if (!write_all(arch, temp, 4) || !write_names(arch, map, orl_count))
    return false;
  return padit == 0 || write_zeros(arch, 1);
}

// Targets without archives write no map, and that counts as success.
bool _oxl_noarchive_write_armap(oxl *, unsigned int, orl *, unsigned int, int)
{
  return true;
}

// Returns true when the date is good, does not matter, or could not be handled, and false when it
// was rewritten and must be checked again. A failure is passed on through armap_update_failed,
// because returning false would only make the caller try again.
bool _oxl_archive_bsd_update_armap_timestamp(oxl *arch)
{
  if (deterministic(arch))
    return true;
  archive_data *ad = oxl_ardata(arch);
  if (ad == nullptr)
    return true;

  // Buffered output must reach the file first; otherwise a later write could move the modification
  // time past the date checked here.
  oxl_flush(arch);
  struct stat archstat;
  if (oxl_stat(arch, &archstat) == -1) {
    oxl_perror("Reading archive file mod timestamp");
    ad->armap_update_failed = true;
    return true;
  }
  if (static_cast<long>(archstat.st_mtime) <= ad->armap_timestamp)
    return true;

  ad->armap_timestamp = static_cast<long>(archstat.st_mtime) + ARMAP_TIME_OFFSET;
  char hdr_date[DATE_LEN];
  _oxl_ar_spacepad(hdr_date, DATE_LEN, "%ld", ad->armap_timestamp);
  ad->armap_datepos = ARMAP_DATE_POS;
  // Only the date field is overwritten in place. Its position is fixed because the map is the
  // first member, directly after the magic.
  if (oxl_seek(arch, ad->armap_datepos, SEEK_SET) != 0 || !write_all(arch, hdr_date, DATE_LEN)) {
    oxl_perror("Writing updated armap timestamp");
    ad->armap_update_failed = true;
    return true;
  }
  // Writing changed the file's date: look again.
  return false;
}

// ---- Member names ----------------------------------------------------------------------

void oxl_dont_truncate_arname(oxl *abfd, const char *pathname, char *arhdr)
{
  if ((abfd->flags & OXL_FILE_TRADITIONAL_FORMAT) != 0) {
    oxl_bsd_truncate_arname(abfd, pathname, arhdr);
    return;
  }
  const char *filename = lbasename(pathname);
  size_t length = strlen(filename);
  // A name that is too long is not copied at all; the header keeps its blanks until
  // _oxl_construct_extended_name_table puts the table offset there. The padding character follows
  // the name only where the field has room: with a limit of 15 in a 16-byte field a 15-character
  // name still gets it, but a name that fills the field does not.
  size_t maxlen = name_field_max(abfd);
  if (length <= maxlen)
    memcpy(arhdr, filename, length);
  if (length < maxlen || (length == maxlen && length < NAME_LEN))
    arhdr[length] = abfd->target->ar_pad_char;
}

void oxl_bsd_truncate_arname(oxl *abfd, const char *pathname, char *arhdr)
{
  const char *filename = lbasename(pathname);
  size_t length = strlen(filename);
  size_t maxlen = name_field_max(abfd);
  // A name that reaches the limit is cut to it and gets no padding character, even when it fits
  // exactly. Shorter names are followed by the character.
  if (length >= maxlen) {
    memcpy(arhdr, filename, maxlen);
    return;
  }
  memcpy(arhdr, filename, length);
  arhdr[length] = abfd->target->ar_pad_char;
}

void oxl_zun_truncate_arname(oxl *abfd, const char *pathname, char *arhdr)
{
  const char *filename = lbasename(pathname);
  size_t length = strlen(filename);
  size_t maxlen = name_field_max(abfd);
  // With a limit of 15, "averyverylongname.o" is first cut to "averyverylongna", and then its last
  // two characters are replaced to give "averyverylong.o". Setting length to the limit lets the
  // padding test below handle cut and uncut names alike.
  if (length > maxlen) {
    memcpy(arhdr, filename, maxlen);
    // An object keeps its ".o" when its name is cut.
    if (maxlen >= 2 && filename[length - 2] == '.' && filename[length - 1] == 'o') {
      arhdr[maxlen - 2] = '.';
      arhdr[maxlen - 1] = 'o';
    }
    length = maxlen;
  } else {
    memcpy(arhdr, filename, length);
  }
  if (length < NAME_LEN)
    arhdr[length] = abfd->target->ar_pad_char;
}

void _oxl_noarchive_truncate_arname(oxl *, const char *, char *) {}

// ---- Long-name tables ---------------------------------------------------------------------

bool _oxl_construct_extended_name_table(oxl *abfd, bool trailing_slash, char **tabloc, oxl_size_type *tablen)
{
  *tabloc = nullptr;
  *tablen = 0;
  const size_t maxname = name_field_max(abfd);
  const bool traditional = (abfd->flags & OXL_FILE_TRADITIONAL_FORMAT) != 0;
  // Bytes added after each name in the table: a slash and a newline, or the newline alone. Both
  // passes must count the same ending.
  const uint64_t ending = trailing_slash ? 2 : 1;

  // First pass: how long the table gets; names that stay in the header
  // are made right there.
  uint64_t total_namelen = 0;
  const char *last_filename = nullptr;
  for (oxl *current = abfd->first_member; current != nullptr; current = current->next_member) {
    // In a thin archive every name goes into the table, however short, since it is the path to the
    // member's file. Only neighbouring members with the same file share an entry; the same file
    // met again later in the chain gets another.
    if (abfd->is_thin_archive) {
      const char *filename = thin_member_file(current);
      if (filename == nullptr)
        continue;
      if (last_filename != nullptr && filename_cmp(last_filename, filename) == 0)
        continue;
      last_filename = filename;
      total_namelen += thin_table_name(abfd, filename).size() + ending;
      continue;
    }
    const char *normal = lbasename(current->filename != nullptr ? current->filename : "");
    size_t thislen = strlen(normal);
    // In the traditional format a long name stays in the header, cut to the limit, and takes no
    // table space; the second pass skips it by the same test.
    if (thislen > maxname && !traditional) {
      total_namelen += thislen + ending;
      continue;
    }
    if (thislen > maxname)
      thislen = maxname;
    char *hdr = current->member_header->arch_header;
    const char pad = current->target->ar_pad_char;
    // A header that already holds this name and its padding is left alone. One that differs, for
    // example because it was taken from another archive under another name, is blanked and filled
    // again.
    if (strncmp(normal, hdr, thislen) != 0 || (thislen < NAME_LEN && hdr[thislen] != pad)) {
      memset(hdr, ' ', NAME_LEN);
      memcpy(hdr, normal, thislen);
      if (thislen < maxname || (thislen == maxname && thislen < NAME_LEN))
        hdr[thislen] = pad;
    }
  }

  if (total_namelen == 0)
    return true;
  if (total_namelen > static_cast<uint64_t>(INT_MAX)) {
    oxl_set_error(oxl_error_file_too_big);
    return false;
  }
  // The table belongs to the archive's arena, so the caller does not free it.
  auto *table = static_cast<char *>(oxl_zalloc(abfd, total_namelen));
  if (table == nullptr)
    return false;

  // Second pass: the names and their offsets in the headers.
  char *strptr = table;
  last_filename = nullptr;
  long last_stroff = 0;
  for (oxl *current = abfd->first_member; current != nullptr; current = current->next_member) {
    std::string name;
    bool append = true;
    // The offset is taken before the name is added. When the first entry is a 19-character name
    // ending in a slash and a newline, the second starts at 21, and with "/" as the padding
    // character its header says "/21".
    long stroff = static_cast<long>(strptr - table);
    if (abfd->is_thin_archive) {
      const char *filename = thin_member_file(current);
      if (filename == nullptr)
        continue;
      if (last_filename != nullptr && filename_cmp(last_filename, filename) == 0) {
        // Members of one archive share its entry.
        stroff = last_stroff;
        append = false;
      } else {
        last_filename = filename;
        name = thin_table_name(abfd, filename);
        last_stroff = stroff;
      }
    } else {
      const char *normal = lbasename(current->filename != nullptr ? current->filename : "");
      if (strlen(normal) <= maxname || traditional)
        continue;
      name = normal;
    }
    if (append) {
      // Thin names are worked out anew from the file system in this pass, so they can come out
      // longer than was counted. The check keeps the copy inside the allocated table.
      if (name.size() + ending > total_namelen - static_cast<uint64_t>(strptr - table)) {
        // A name changed between the passes (a file renamed meanwhile).
        oxl_set_error(oxl_error_invalid_operation);
        return false;
      }
      memcpy(strptr, name.data(), name.size());
      strptr += name.size();
      if (trailing_slash)
        *strptr++ = '/';
      *strptr++ = '\n';
    }

    char *hdr = current->member_header->arch_header;
    std::string field(1, current->target->ar_pad_char);
    field += std::to_string(stroff);
    if (abfd->is_thin_archive && current->parent_archive != nullptr && !current->parent_archive->is_thin_archive) {
      // Where the member's header lies in its archive.
      field += ':';
      field += std::to_string(static_cast<int64_t>(current->origin - HDR_SIZE - current->member_header->extra_size));
    }
    // set_name_field would silently cut a field that is too long, leaving a wrong offset or
    // position, so the length is checked first.
    if (field.size() > NAME_LEN) {
      oxl_set_error(oxl_error_file_too_big);
      return false;
    }
    set_name_field(hdr, field.c_str());
  }

  *tabloc = table;
  *tablen = static_cast<oxl_size_type>(strptr - table);
  return true;
}

// The SysV form: the table member is called "//" and its entries end in a slash and a newline.
bool _oxl_archive_coff_construct_extended_name_table(oxl *abfd, char **tabloc, oxl_size_type *tablen,
                                                     const char **name)
{
  *name = "//";
  return _oxl_construct_extended_name_table(abfd, true, tabloc, tablen);
}

bool _oxl_archive_bsd_construct_extended_name_table(oxl *abfd, char **tabloc, oxl_size_type *tablen, const char **name)
{
  *name = "ARFILENAMES/";
  return _oxl_construct_extended_name_table(abfd, false, tabloc, tablen);
}

// BSD 4.4 archives have no table, so the table length stays 0. A long name is stored in front of
// the member's data and the header only gives its padded length. A name with a space goes the same
// way, because spaces pad the header field.
bool _oxl_archive_bsd44_construct_extended_name_table(oxl *abfd, char **tabloc, oxl_size_type *tablen,
                                                      const char **name)
{
  *tabloc = nullptr;
  *tablen = 0;
  *name = nullptr;
  const size_t maxname = name_field_max(abfd);
  for (oxl *current = abfd->first_member; current != nullptr; current = current->next_member) {
    const char *normal = lbasename(current->filename != nullptr ? current->filename : "");
    size_t len = strlen(normal);
    if (len > maxname || strchr(normal, ' ') != nullptr) {
      // Rounded up to a multiple of 4: "my file.o" has 9 characters, so extra_size is 12 and the
      // header says "#1/12". The map positions and _oxl_bsd44_write_ar_hdr both rely on this
      // value.
      oxl_size_type extra = (len + 3) & ~static_cast<oxl_size_type>(3);
      current->member_header->extra_size = extra;
      char *hdr = current->member_header->arch_header;
      memset(hdr, ' ', NAME_LEN);
      _oxl_ar_spacepad(hdr, NAME_LEN, "#1/%lu", static_cast<long>(extra));
    }
  }
  return true;
}

// Succeeds with no table, so the caller writes no long-name member.
bool _oxl_noarchive_construct_extended_name_table(oxl *, char **tabloc, oxl_size_type *tablen, const char **name)
{
  *tabloc = nullptr;
  *tablen = 0;
  *name = nullptr;
  return true;
}

// ---- Member headers ------------------------------------------------------------------------

bool _oxl_generic_write_ar_hdr(oxl *archive, oxl *abfd)
{
  archive_member_header *rec = abfd->member_header;
  // A header read from an archive with BSD 4.4 names counted the name in
  // its size; the data written here is the member's alone.
  if (!is_bsd44_name(rec->arch_header) && !_oxl_ar_sizepad(rec->arch_header + SIZE_OFF, SIZE_LEN, rec->parsed_size))
    return false;
  return write_all(archive, rec->arch_header, HDR_SIZE);
}

// Writes the header and, for a "#1/" name, the name with its zero padding; the caller then adds
// the data. Since the padded name is a multiple of 4 bytes, the caller can decide on the final
// newline from the data size alone.
bool _oxl_bsd44_write_ar_hdr(oxl *archive, oxl *abfd)
{
  archive_member_header *rec = abfd->member_header;
  char *hdr = rec->arch_header;
  if (!is_bsd44_name(hdr))
    return _oxl_generic_write_ar_hdr(archive, abfd);

  const char *fullname = lbasename(abfd->filename != nullptr ? abfd->filename : "");
  size_t len = strlen(fullname);
  oxl_size_type padded_len = (len + 3) & ~static_cast<oxl_size_type>(3);
  // The name must still have the padded length that the long-name pass recorded, because the map
  // already written has counted it. A mismatch would shift every later member away from its
  // recorded position.
  if (rec->extra_size != padded_len) {
    oxl_assert("archive", __LINE__);
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  // The size field covers name and data together: 100 bytes of data behind a 12-byte padded name
  // are recorded as 112. parsed_size itself stays the size of the data, which the copy loop needs.
  if (!_oxl_ar_sizepad(hdr + SIZE_OFF, SIZE_LEN, rec->parsed_size + padded_len))
    return false;
  return write_all(archive, hdr, HDR_SIZE) && write_all(archive, fullname, len) &&
         write_zeros(archive, padded_len - len);
}

bool _oxl_noarchive_write_ar_hdr(oxl *, oxl *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}
