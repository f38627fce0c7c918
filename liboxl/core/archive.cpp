// Reading ar archives: recognition, the symbol maps, the long-name table,
// member headers, opening members, the member cache, and closing.
//
// An archive is the magic "!<arch>\n" (or "!<thin>\n") followed by members,
// each a 60-byte ASCII header and, in an ordinary archive, the member's
// data padded to an even length.  A thin archive stores only headers; its
// members are files named by path, possibly members of other archives
// (a name "/offset:origin" points at the member's header at origin inside
// the archive file the long name names).  The first member may be a symbol
// map, in one of three forms:
//   "/"         count N (4 bytes, big-endian), N member positions, N names
//   "/SYM64/"   the same with 8-byte numbers
//   "__.SYMDEF" byte size S of the entries, S/8 (name offset, position)
//               pairs in the target's header byte order, the string-area
//               size, the string area
// and the next may be a long-name table ("//" or "ARFILENAMES/") that
// names of the form "/offset" point into.  A name "#1/L" (BSD 4.4) means
// that the member's first L data bytes are its name.
//
// Every count and size read here is checked against what it describes and
// against the bytes the archive has, so that no allocation exceeds the
// file and no read leaves the buffers read.

#include "oxl-internal.h"

#include <trove/ar-const.h>
#include <trove/libtrove.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace ar_format;

namespace {

// Thin archives may name archives that name archives; a loop of them is
// refused at this depth.
constexpr int MAX_NESTING = 16;

// A short read: the given error unless the host reported one.
void short_read(oxl_error_type code)
{
  if (oxl_get_error() != oxl_error_system_call)
    oxl_set_error(code);
}

bool read_exact(oxl *abfd, void *buf, oxl_size_type n, oxl_error_type code)
{
  if (oxl_bread(buf, n, abfd) != n) {
    short_read(code);
    return false;
  }
  return true;
}

// Whether len bytes starting at the current position can lie inside the
// archive.
bool holds_from_here(oxl *abfd, oxl_size_type len)
{
  return oxl_file_holds(abfd, oxl_tell(abfd), len);
}

// Whether the archive ends at or before pos (never, when its size cannot
// be learnt).
bool ends_by(oxl *abfd, file_ptr pos)
{
  return !oxl_file_holds(abfd, static_cast<ufile_ptr>(pos), 1);
}

file_ptr round_even(file_ptr pos)
{
  return pos + (pos & 1);
}

// Unsigned decimal digits at text[0..len), stopping at the first
// non-digit; false when there is none or the value overflows.
bool parse_digits(const char *text, size_t len, uint64_t *value, size_t *used = nullptr)
{
  uint64_t v = 0;
  size_t i = 0;
  for (; i < len && text[i] >= '0' && text[i] <= '9'; i++) {
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, static_cast<uint64_t>(text[i] - '0'), &v))
      return false;
  }
  if (used != nullptr)
    *used = i;
  *value = v;
  return i != 0;
}

// The size field: leading blanks, then decimal digits.
bool parse_size_field(const char *field, uint64_t *value)
{
  size_t i = 0;
  while (i < SIZE_LEN && field[i] == ' ')
    i++;
  return parse_digits(field + i, SIZE_LEN - i, value);
}

size_t name_limit(const oxl *abfd)
{
  size_t n = abfd->target->ar_max_namelen;
  return n < NAME_LEN ? n : NAME_LEN;
}

archive_member_header *make_member_header(const char *raw, oxl_size_type parsed_size, oxl_size_type extra_size,
                                          const char *name, size_t namelen, bool copy_name, file_ptr origin)
{
  size_t amt = sizeof(archive_member_header) + HDR_SIZE + (copy_name ? namelen + 1 : 0);
  // The record's fields are zeroed; the bytes after it are all written.
  auto *rec = static_cast<archive_member_header *>(oxl_malloc(amt));
  if (rec == nullptr)
    return nullptr;
  *rec = archive_member_header{};
  char *copy = reinterpret_cast<char *>(rec + 1);
  memcpy(copy, raw, HDR_SIZE);
  rec->arch_header = copy;
  rec->parsed_size = parsed_size;
  rec->extra_size = extra_size;
  rec->origin = origin;
  if (copy_name) {
    char *text = copy + HDR_SIZE;
    memcpy(text, name, namelen);
    text[namelen] = '\0';
    rec->filename = text;
  } else {
    rec->filename = const_cast<char *>(name);
  }
  return rec;
}

// Whether the record holds its name in its own block (right after the
// header copy), rather than pointing into the long-name table.
bool member_owns_name(const archive_member_header *hdr)
{
  return hdr->filename == hdr->arch_header + HDR_SIZE;
}

// ---- The member cache ---------------------------------------------------------------

// The open members of an archive by the position of their headers: an open
// hash table of (position, member) pairs.  A walk over the members puts
// each in and takes it out again as it is closed, so a removal closes its
// gap at once rather than leaving a mark behind.  Only closing the archive
// marks slots (see close_all), so that a member closed meanwhile is still
// found.
struct member_cache {
  struct slot {
    file_ptr key;
    oxl *member;  // null: empty
  };
  size_t mask;   // slots - 1, a power of two less one
  size_t count;  // members held
  slot *slots;
};

oxl *const removed_member = reinterpret_cast<oxl *>(alignof(oxl));

size_t cache_home(const member_cache *c, file_ptr key)
{
  const uint64_t h = static_cast<uint64_t>(key) * 0x9e3779b97f4a7c15ULL;
  return static_cast<size_t>(h ^ (h >> 29)) & c->mask;
}

member_cache *cache_create()
{
  constexpr size_t initial = 16;
  auto *c = static_cast<member_cache *>(oxl_malloc(sizeof(member_cache)));
  if (c == nullptr)
    return nullptr;
  c->slots = static_cast<member_cache::slot *>(oxl_zmalloc2(initial, sizeof(member_cache::slot)));
  if (c->slots == nullptr) {
    free(c);
    return nullptr;
  }
  c->mask = initial - 1;
  c->count = 0;
  return c;
}

void cache_delete(member_cache *c)
{
  free(c->slots);
  free(c);
}

// The slot holding key, or null.
member_cache::slot *cache_find(member_cache *c, file_ptr key)
{
  size_t i = cache_home(c, key);
  // Marked slots may leave no empty one while the archive closes.
  for (size_t n = 0; n <= c->mask; n++, i = (i + 1) & c->mask) {
    member_cache::slot &s = c->slots[i];
    if (s.member == nullptr)
      return nullptr;
    if (s.member != removed_member && s.key == key)
      return &s;
  }
  return nullptr;
}

bool cache_grow(member_cache *c)
{
  const size_t old_size = c->mask + 1;
  auto *fresh = static_cast<member_cache::slot *>(oxl_zmalloc2(2 * old_size, sizeof(member_cache::slot)));
  if (fresh == nullptr)
    return false;
  member_cache::slot *old = c->slots;
  c->slots = fresh;
  c->mask = 2 * old_size - 1;
  for (size_t j = 0; j < old_size; j++) {
    if (old[j].member == nullptr || old[j].member == removed_member)
      continue;
    size_t i = cache_home(c, old[j].key);
    while (fresh[i].member != nullptr)
      i = (i + 1) & c->mask;
    fresh[i] = old[j];
  }
  free(old);
  return true;
}

// Puts member in at key, in place of one held there already.
bool cache_insert(member_cache *c, file_ptr key, oxl *member)
{
  if (member_cache::slot *s = cache_find(c, key)) {
    s->member = member;
    return true;
  }
  if (2 * (c->count + 1) > c->mask + 1 && !cache_grow(c)) {
    oxl_set_error(oxl_error_no_memory);
    return false;
  }
  size_t i = cache_home(c, key);
  while (c->slots[i].member != nullptr && c->slots[i].member != removed_member)
    i = (i + 1) & c->mask;
  c->slots[i] = {key, member};
  c->count++;
  return true;
}

// Empties slot s, moving back the members after it that belong before it.
void cache_remove(member_cache *c, member_cache::slot *s)
{
  c->count--;
  size_t hole = static_cast<size_t>(s - c->slots);
  size_t i = (hole + 1) & c->mask;
  for (size_t n = 0; n < c->mask; n++, i = (i + 1) & c->mask) {
    member_cache::slot &next = c->slots[i];
    if (next.member == nullptr)
      break;
    if (next.member == removed_member)
      continue;
    // Next may fill the hole unless its home lies after the hole, up to i.
    const size_t home = cache_home(c, next.key);
    if (((i - home) & c->mask) >= ((i - hole) & c->mask)) {
      c->slots[hole] = next;
      hole = i;
    }
  }
  c->slots[hole].member = nullptr;
}

// Closes every member still held.  Each slot is marked as its member goes
// (the table is not rearranged while members close): a member that closes
// another on its way out finds that one still in place.
void cache_close_all(member_cache *c)
{
  for (size_t i = 0; i <= c->mask; i++) {
    member_cache::slot &s = c->slots[i];
    if (s.member == nullptr || s.member == removed_member)
      continue;
    oxl *member = s.member;
    // Taken out first, so that neither its close nor a failed close
    // leaves it pointing at the table.
    if (member->member_header != nullptr)
      member->member_header->parent_cache = nullptr;
    s.member = removed_member;
    c->count--;
    oxl_close_all_done(member);
  }
}

// ---- Symbol maps ----------------------------------------------------------------------

// Reads a map member's header; its data size, checked against the archive.
bool read_map_header(oxl *abfd, oxl_size_type *size)
{
  auto *mapdata = static_cast<archive_member_header *>(abfd->target->read_ar_hdr(abfd));
  if (mapdata == nullptr)
    return false;
  *size = mapdata->parsed_size;
  free(mapdata);
  if (!holds_from_here(abfd, *size)) {
    oxl_set_error(oxl_error_malformed_archive);
    return false;
  }
  return true;
}

// After a map: where the next member starts, and the map is in force.
void finish_map(oxl *abfd, armap_entry *entries, symindex count)
{
  archive_data *ad = oxl_ardata(abfd);
  ad->symdefs = entries;
  ad->symdef_count = count;
  ad->first_file_filepos = round_even(static_cast<file_ptr>(oxl_tell(abfd)));
  abfd->has_armap = true;
}

// The SysV and 64-bit maps differ in the width of their numbers (w) and
// in what entries beyond the last name get.  The map's sizes are checked
// here, and that it lies in the file; its entries are read when first
// asked for (a program that only walks the members never needs them).
bool slurp_counted_armap(oxl *abfd, unsigned int w)
{
  oxl_size_type size;
  if (!read_map_header(abfd, &size))
    return false;

  oxl_byte count_buf[8];
  if (!read_exact(abfd, count_buf, w, oxl_error_malformed_archive))
    return false;
  uint64_t nsymz = byte_reader(count_buf, w, true).uint(w);

  // The positions must leave a string area (possibly empty) inside the
  // member.
  if (size < w || nsymz > (size - w) / w) {
    oxl_set_error(oxl_error_malformed_archive);
    return false;
  }
  oxl_size_type stringsize = size - w - w * nsymz;
  oxl_size_type carsym_size;
  oxl_size_type total;
  if (__builtin_mul_overflow(nsymz, sizeof(armap_entry), &carsym_size) ||
      __builtin_add_overflow(carsym_size, stringsize + 1, &total)) {
    oxl_set_error(oxl_error_malformed_archive);
    return false;
  }

  archive_data *ad = oxl_ardata(abfd);
  ad->map_body = static_cast<file_ptr>(oxl_tell(abfd));
  ad->map_width = w;
  ad->map_strings = stringsize;
  if (oxl_seek(abfd, ad->map_body + static_cast<file_ptr>(size - w), SEEK_SET) != 0)
    return false;
  finish_map(abfd, nullptr, nsymz);
  ad->map_unread = nsymz != 0;
  return true;
}

// The entries of a map checked by slurp_counted_armap.
bool read_counted_map(oxl *abfd, archive_data *ad)
{
  const unsigned int w = ad->map_width;
  const uint64_t nsymz = ad->symdef_count;
  const oxl_size_type stringsize = ad->map_strings;
  const oxl_size_type carsym_size = nsymz * sizeof(armap_entry);
  const ufile_ptr where = oxl_tell(abfd);
  if (oxl_seek(abfd, ad->map_body, SEEK_SET) != 0)
    return false;

  auto *block = static_cast<char *>(oxl_zalloc(abfd, carsym_size + stringsize + 1));
  if (block == nullptr)
    return false;
  auto *raw = static_cast<oxl_byte *>(oxl_alloc(abfd, w * nsymz));
  if (raw == nullptr) {
    oxl_release(abfd, block);
    return false;
  }
  if (!read_exact(abfd, raw, w * nsymz, oxl_error_malformed_archive) ||
      !read_exact(abfd, block + carsym_size, stringsize, oxl_error_malformed_archive)) {
    oxl_release(abfd, block);
    return false;
  }

  auto *carsyms = reinterpret_cast<armap_entry *>(block);
  char *stringbase = block + carsym_size;
  char *const stringend = stringbase + stringsize;  // a NUL lies here
  // The positions are big-endian whatever the target.
  byte_reader positions(raw, w * nsymz, true);
  for (uint64_t i = 0; i < nsymz; i++) {
    positions.seek(i * w);
    if (w == 4 && stringbase >= stringend) {
      // More entries than names: the rest are empty and point nowhere.
      carsyms[i].name = stringend;
      carsyms[i].file_offset = 0;
      continue;
    }
    carsyms[i].file_offset = static_cast<file_ptr>(positions.uint(w));
    carsyms[i].name = stringbase;
    if (stringbase < stringend) {
      stringbase += strnlen(stringbase, static_cast<size_t>(stringend - stringbase));
      if (stringbase < stringend)
        stringbase++;
    }
  }
  oxl_release(abfd, raw);
  ad->symdefs = carsyms;
  ad->map_unread = false;
  oxl_seek(abfd, static_cast<file_ptr>(where), SEEK_SET);
  return true;
}

bool do_slurp_coff_armap(oxl *abfd)
{
  if (!slurp_counted_armap(abfd, 4))
    return false;

  // A second SysV map right after the first is passed over.
  archive_data *ad = oxl_ardata(abfd);
  oxl_error_type saved = oxl_get_error();
  if (oxl_seek(abfd, ad->first_file_filepos, SEEK_SET) == 0) {
    auto *tmp = static_cast<archive_member_header *>(abfd->target->read_ar_hdr(abfd));
    if (tmp != nullptr) {
      bool second = tmp->arch_header[0] == '/' && tmp->arch_header[1] == ' ';
      oxl_size_type skip = tmp->parsed_size;
      free(tmp);
      if (second) {
        ufile_ptr next;
        if (skip > static_cast<oxl_size_type>(INT64_MAX) - HDR_SIZE - 1 ||
            __builtin_add_overflow(static_cast<ufile_ptr>(ad->first_file_filepos), skip + HDR_SIZE, &next) ||
            next >= static_cast<ufile_ptr>(INT64_MAX)) {
          oxl_set_error(oxl_error_malformed_archive);
          return false;
        }
        ad->first_file_filepos = round_even(static_cast<file_ptr>(next));
      }
    }
  }
  oxl_set_error(saved);
  return true;
}

bool do_slurp_bsd_armap(oxl *abfd)
{
  oxl_size_type parsed_size;
  if (!read_map_header(abfd, &parsed_size))
    return false;
  if (parsed_size < 4) {
    oxl_set_error(oxl_error_malformed_archive);
    return false;
  }
  // One more byte: a NUL after the string area ends every name in it.
  auto *raw_armap = static_cast<oxl_byte *>(oxl_zalloc(abfd, parsed_size + 1));
  if (raw_armap == nullptr)
    return false;
  if (!read_exact(abfd, raw_armap, parsed_size, oxl_error_malformed_archive)) {
    oxl_release(abfd, raw_armap);
    return false;
  }

  // The byte size of the (name offset, position) pairs in the target's
  // header byte order, the pairs, the string area's size and the strings.
  byte_reader map = oxl_header_reader(abfd, raw_armap, parsed_size);
  uint64_t count = map.u32() / 8;
  if (8 * count > parsed_size - 4) {
    oxl_release(abfd, raw_armap);
    oxl_set_error(oxl_error_wrong_format);
    return false;
  }
  // The string area follows the pairs and its own 4-byte size.
  oxl_size_type strings_at = 4 + 8 * count + 4;
  oxl_size_type strings_len = strings_at <= parsed_size ? parsed_size - strings_at : 0;
  const char *stringbase = reinterpret_cast<const char *>(raw_armap) + strings_at;

  auto *set = static_cast<armap_entry *>(oxl_zalloc2(abfd, count, sizeof(armap_entry)));
  if (set == nullptr) {
    oxl_release(abfd, raw_armap);
    return false;
  }
  for (uint64_t i = 0; i < count; i++) {
    uint64_t name_off = map.u32();
    if (name_off >= strings_len) {
      oxl_release(abfd, raw_armap);
      oxl_set_error(oxl_error_malformed_archive);
      return false;
    }
    set[i].name = stringbase + name_off;
    set[i].file_offset = static_cast<file_ptr>(map.u32());
  }
  finish_map(abfd, set, count);
  return true;
}

bool name_is(const char *field, const char *name)
{
  return memcmp(field, name, NAME_LEN) == 0;
}

// Reads the 16-byte name field at the first member position and steps
// back.  0: no member there; 1: read; -1: failure.
int peek_name(oxl *abfd, char *nextname)
{
  archive_data *ad = oxl_ardata(abfd);
  if (oxl_seek(abfd, ad->first_file_filepos, SEEK_SET) != 0)
    return -1;
  // At the very end of an archive that is itself a member, a read is
  // refused rather than short.
  if (ends_by(abfd, ad->first_file_filepos))
    return 0;
  oxl_size_type i = oxl_bread(nextname, NAME_LEN, abfd);
  if (i == 0)
    return 0;
  if (i != NAME_LEN)
    return -1;
  if (oxl_seek(abfd, -static_cast<file_ptr>(NAME_LEN), SEEK_CUR) != 0)
    return -1;
  return 1;
}

// ---- Opening members -------------------------------------------------------------------

int nesting_depth(const oxl *abfd)
{
  int depth = 0;
  for (const oxl *p = abfd; p->parent_archive != nullptr; p = p->parent_archive)
    depth++;
  return depth;
}

oxl *open_nested_file(const char *filename, oxl *archive)
{
  if (nesting_depth(archive) >= MAX_NESTING) {
    oxl_set_error(oxl_error_malformed_archive);
    return nullptr;
  }
  const char *target = archive->target_defaulted ? nullptr : archive->target->target_name;
  oxl *n = _oxl_openr_found(filename, target);
  if (n != nullptr) {
    n->parent_archive = archive;
    n->no_export = archive->no_export;
    n->lto_output = archive->lto_output;
  }
  return n;
}

oxl *find_nested_archive(oxl *archive, const char *filename)
{
  for (oxl *n = archive->nested_archives; n != nullptr; n = n->next_member)
    if (n->filename != nullptr && filename_cmp(n->filename, filename) == 0)
      return n;
  return nullptr;
}

}  // namespace

// ---- Recognition ----------------------------------------------------------------------

const oxl_target *oxl_generic_archive_p(oxl *abfd)
{
  char armag[SARMAG];
  if (!read_exact(abfd, armag, SARMAG, oxl_error_wrong_format))
    return nullptr;

  const bool was_thin = abfd->is_thin_archive;
  const bool had_armap = abfd->has_armap;
  bool thin;
  if (!is_archive_magic(armag, &thin)) {
    oxl_set_error(oxl_error_wrong_format);
    return nullptr;
  }
  abfd->is_thin_archive = thin;
  abfd->has_armap = false;  // until a map is read

  void *save = abfd->format_data;
  auto *ad = static_cast<archive_data *>(oxl_zalloc(abfd, sizeof(archive_data)));
  if (ad == nullptr) {
    abfd->is_thin_archive = was_thin;
    return nullptr;
  }
  abfd->format_data = ad;
  ad->first_file_filepos = SARMAG;

  if (!abfd->target->slurp_armap(abfd) || !abfd->target->slurp_extended_name_table(abfd)) {
    if (oxl_get_error() != oxl_error_system_call)
      oxl_set_error(oxl_error_wrong_format);
    oxl_release(abfd, ad);
    abfd->format_data = save;
    abfd->is_thin_archive = was_thin;
    abfd->has_armap = had_armap;
    return nullptr;
  }

  if (abfd->target_defaulted && abfd->has_armap) {
    // Any archive target reads any archive; a map suggests the members
    // are objects, so the first one must be this target's.  It is closed
    // again: this try may lose to another target's, which would drop the
    // cache holding it.
    oxl_error_type saved = oxl_get_error();
    bool wrong = false;
    oxl *first = oxl_openr_next_archived_file(abfd, nullptr);
    if (first != nullptr) {
      first->target_defaulted = false;
      wrong = oxl_check_format(first, OXL_FORMAT_OBJECT) && first->target != abfd->target;
      oxl_close_all_done(first);
      if (ad->cache != nullptr && static_cast<member_cache *>(ad->cache)->count == 0) {
        cache_delete(static_cast<member_cache *>(ad->cache));
        ad->cache = nullptr;
      }
    }
    oxl_set_error(wrong ? oxl_error_wrong_object_format : saved);
  }
  return abfd->target;
}

// ---- Symbol maps ---------------------------------------------------------------------------

bool oxl_slurp_armap(oxl *abfd)
{
  char nextname[NAME_LEN];
  int got = peek_name(abfd, nextname);
  if (got <= 0)
    return got == 0;

  if (name_is(nextname, BSD_MAP_NAME) || name_is(nextname, BSD_MAP_NAME_SLASH))
    return do_slurp_bsd_armap(abfd);
  if (name_is(nextname, SYSV_MAP_NAME))
    return do_slurp_coff_armap(abfd);
  if (name_is(nextname, SYM64_MAP_NAME))
    return _oxl_archive_64_bit_slurp_armap(abfd);
  if (name_is(nextname, BSD44_MAP_FIELD)) {
    char hdr[HDR_SIZE + 20];
    if (!read_exact(abfd, hdr, sizeof hdr, oxl_error_malformed_archive))
      return false;
    if (oxl_seek(abfd, -static_cast<file_ptr>(sizeof hdr), SEEK_CUR) != 0)
      return false;
    if (memcmp(hdr + HDR_SIZE, "__.SYMDEF", 9) == 0)
      return do_slurp_bsd_armap(abfd);
  }
  abfd->has_armap = false;
  return true;
}

bool _oxl_archive_64_bit_slurp_armap(oxl *abfd)
{
  char nextname[NAME_LEN];
  int got = peek_name(abfd, nextname);
  if (got <= 0)
    return got == 0;
  if (name_is(nextname, SYSV_MAP_NAME))
    return do_slurp_coff_armap(abfd);
  if (!name_is(nextname, SYM64_MAP_NAME)) {
    abfd->has_armap = false;
    return true;
  }
  return slurp_counted_armap(abfd, 8);
}

bool _oxl_archive_read_map(oxl *abfd)
{
  archive_data *ad = oxl_ardata(abfd);
  return ad == nullptr || !ad->map_unread || read_counted_map(abfd, ad);
}

symindex oxl_get_next_mapent(oxl *abfd, symindex prev, armap_entry **entry)
{
  constexpr symindex none = ~static_cast<symindex>(0);
  archive_data *ad = oxl_ardata(abfd);
  if (!abfd->has_armap || abfd->format != OXL_FORMAT_ARCHIVE || ad == nullptr) {
    oxl_set_error(oxl_error_invalid_operation);
    return none;
  }
  if (!_oxl_archive_read_map(abfd))
    return none;
  prev = prev == none ? 0 : prev + 1;
  if (prev >= ad->symdef_count)
    return none;
  *entry = ad->symdefs + prev;
  return prev;
}

// ---- The long-name table ----------------------------------------------------------------

bool _oxl_slurp_extended_name_table(oxl *abfd)
{
  archive_data *ad = oxl_ardata(abfd);
  if (oxl_seek(abfd, ad->first_file_filepos, SEEK_SET) != 0)
    return false;
  char nextname[NAME_LEN];
  oxl_error_type saved = oxl_get_error();
  if (ends_by(abfd, ad->first_file_filepos) || oxl_bread(nextname, NAME_LEN, abfd) != NAME_LEN) {
    // Too short for another header: no table.
    oxl_set_error(saved);
    return true;
  }
  if (oxl_seek(abfd, -static_cast<file_ptr>(NAME_LEN), SEEK_CUR) != 0)
    return false;

  if (!name_is(nextname, BSD_NAMES_NAME) && !name_is(nextname, SYSV_NAMES_NAME)) {
    ad->extended_names = nullptr;
    ad->extended_names_size = 0;
    return true;
  }

  oxl_size_type amt;
  if (!read_map_header(abfd, &amt))
    return false;
  if (amt == static_cast<oxl_size_type>(-1)) {
    oxl_set_error(oxl_error_malformed_archive);
    return false;
  }
  auto *names = static_cast<char *>(oxl_zalloc(abfd, amt + 1));
  if (names == nullptr)
    return false;
  if (!read_exact(abfd, names, amt, oxl_error_malformed_archive)) {
    oxl_release(abfd, names);
    ad->extended_names = nullptr;
    ad->extended_names_size = 0;
    return false;
  }

  // Each name ends at its newline, or at the "/" before it; DOS
  // separators become "/".
  for (oxl_size_type i = 0; i < amt; i++) {
    if (names[i] == '\n') {
      if (i > 0 && names[i - 1] == '/')
        names[i - 1] = '\0';
      else
        names[i] = '\0';
    }
    if (names[i] == '\\')
      names[i] = '/';
  }
  names[amt] = '\0';
  ad->extended_names = names;
  ad->extended_names_size = amt;
  ad->first_file_filepos = round_even(static_cast<file_ptr>(oxl_tell(abfd)));
  return true;
}

// ---- Member headers --------------------------------------------------------------------------

void *_oxl_generic_read_ar_hdr(oxl *abfd)
{
  return _oxl_generic_read_ar_hdr_mag(abfd, nullptr);
}

void *_oxl_generic_read_ar_hdr_mag(oxl *abfd, const char *mag)
{
  char hdr[HDR_SIZE];
  // Only the archive's end ends the members; a header cut short is a
  // damaged archive.
  if (ends_by(abfd, static_cast<file_ptr>(oxl_tell(abfd)))) {
    oxl_set_error(oxl_error_no_more_archived_files);
    return nullptr;
  }
  if (!read_exact(abfd, hdr, HDR_SIZE, oxl_error_malformed_archive))
    return nullptr;
  if (memcmp(hdr + FMAG_OFF, ARFMAG, FMAG_LEN) != 0 &&
      (mag == nullptr || memcmp(hdr + FMAG_OFF, mag, FMAG_LEN) != 0)) {
    oxl_set_error(oxl_error_malformed_archive);
    return nullptr;
  }
  uint64_t parsed_size;
  if (!parse_size_field(hdr + SIZE_OFF, &parsed_size)) {
    oxl_set_error(oxl_error_malformed_archive);
    return nullptr;
  }

  archive_data *ad = oxl_ardata(abfd);
  const size_t maxlen = name_limit(abfd);
  bool long_name = hdr[0] == '/' || (hdr[0] == ' ' && memchr(hdr, '/', maxlen) == nullptr);

  if (long_name && ad != nullptr && ad->extended_names != nullptr) {
    // "/offset" into the long-name table; in a thin archive
    // "/offset:origin" for a member of a nested archive.
    uint64_t off;
    size_t used;
    if (!parse_digits(hdr + 1, NAME_LEN - 1, &off, &used) || off >= ad->extended_names_size) {
      oxl_set_error(oxl_error_malformed_archive);
      return nullptr;
    }
    uint64_t origin = 0;
    size_t colon = 1 + used;
    if (abfd->is_thin_archive && hdr[colon] == ':') {
      if (!parse_digits(hdr + colon + 1, SIZE_OFF - colon - 1, &origin) || origin > static_cast<uint64_t>(INT64_MAX)) {
        oxl_set_error(oxl_error_malformed_archive);
        return nullptr;
      }
    }
    const char *name = ad->extended_names + off;
    auto *rec = make_member_header(hdr, parsed_size, 0, name, strlen(name), false, static_cast<file_ptr>(origin));
    return rec;
  }

  if (memcmp(hdr, BSD44_PREFIX, BSD44_PREFIX_LEN) == 0 && hdr[3] >= '0' && hdr[3] <= '9') {
    // "#1/L": the name is the first L bytes of the data.
    uint64_t namelen;
    if (!parse_digits(hdr + BSD44_PREFIX_LEN, NAME_LEN - BSD44_PREFIX_LEN, &namelen) || namelen > parsed_size ||
        !holds_from_here(abfd, namelen)) {
      oxl_set_error(oxl_error_malformed_archive);
      return nullptr;
    }
    auto *name = static_cast<char *>(oxl_malloc(namelen + 1));
    if (name == nullptr)
      return nullptr;
    if (!read_exact(abfd, name, namelen, oxl_error_malformed_archive)) {
      free(name);
      return nullptr;
    }
    name[namelen] = '\0';
    auto *rec = make_member_header(hdr, parsed_size - namelen, namelen, name, strlen(name), true, 0);
    free(name);
    return rec;
  }

  // A plain name ends at a NUL, else at a "/", else at a blank.
  const char *e = static_cast<const char *>(memchr(hdr, '\0', maxlen));
  if (e == nullptr)
    e = static_cast<const char *>(memchr(hdr, '/', maxlen));
  if (e == nullptr)
    e = static_cast<const char *>(memchr(hdr, ' ', maxlen));
  size_t namelen = e != nullptr ? static_cast<size_t>(e - hdr) : maxlen;
  return make_member_header(hdr, parsed_size, 0, hdr, namelen, true, 0);
}

// ---- Opening members ------------------------------------------------------------------------

oxl *_oxl_create_empty_archive_element_shell(oxl *archive)
{
  return _oxl_new_oxl_contained_in(archive);
}

char *_oxl_append_relative_path(oxl *archive, const char *name)
{
  const char *arch_name = archive->filename != nullptr ? archive->filename : "";
  const char *base = lbasename(arch_name);
  if (base == arch_name)
    return xstrdup(name);
  size_t prefix = static_cast<size_t>(base - arch_name);
  size_t len = strlen(name);
  auto *path = static_cast<char *>(xmalloc(prefix + len + 1));
  memcpy(path, arch_name, prefix);
  memcpy(path + prefix, name, len + 1);
  return path;
}

oxl *_oxl_look_for_oxl_in_cache(oxl *archive, file_ptr filepos)
{
  archive_data *ad = oxl_ardata(archive);
  if (ad == nullptr || ad->cache == nullptr)
    return nullptr;
  member_cache::slot *s = cache_find(static_cast<member_cache *>(ad->cache), filepos);
  if (s == nullptr)
    return nullptr;
  s->member->no_export = archive->no_export;
  return s->member;
}

bool _oxl_add_oxl_to_archive_cache(oxl *archive, file_ptr filepos, oxl *member)
{
  archive_data *ad = oxl_ardata(archive);
  if (ad->cache == nullptr) {
    ad->cache = cache_create();
    if (ad->cache == nullptr) {
      oxl_set_error(oxl_error_no_memory);
      return false;
    }
  }
  if (!cache_insert(static_cast<member_cache *>(ad->cache), filepos, member))
    return false;
  if (member->member_header != nullptr) {
    member->member_header->parent_cache = ad->cache;
    member->member_header->key = filepos;
  }
  return true;
}

void _oxl_unlink_from_archive_parent(oxl *abfd)
{
  archive_member_header *hdr = abfd->member_header;
  if (hdr == nullptr || hdr->parent_cache == nullptr)
    return;
  auto *cache = static_cast<member_cache *>(hdr->parent_cache);
  if (member_cache::slot *s = cache_find(cache, hdr->key)) {
    if (s->member != abfd)
      oxl_assert("archive", __LINE__);
    else
      cache_remove(cache, s);
  }
  hdr->parent_cache = nullptr;
}

oxl *_oxl_get_elt_at_filepos(oxl *archive, file_ptr filepos)
{
  oxl *n = _oxl_look_for_oxl_in_cache(archive, filepos);
  if (n != nullptr)
    return n;

  if (oxl_seek(archive, filepos, SEEK_SET) != 0)
    return nullptr;
  auto *hdr = static_cast<archive_member_header *>(archive->target->read_ar_hdr(archive));
  if (hdr == nullptr)
    return nullptr;
  const file_ptr after_hdr = static_cast<file_ptr>(oxl_tell(archive));

  if (!archive->is_thin_archive) {
    // The member's data must lie inside the archive.
    if (!holds_from_here(archive, hdr->parsed_size)) {
      free(hdr);
      oxl_set_error(oxl_error_malformed_archive);
      return nullptr;
    }
    n = _oxl_create_empty_archive_element_shell(archive);
    if (n == nullptr) {
      free(hdr);
      return nullptr;
    }
    n->proxy_origin = static_cast<ufile_ptr>(after_hdr);
    n->origin = n->proxy_origin;
    // A name copied into the header record is the member's own, kept as
    // long as the record (see _oxl_delete_oxl); one in the long-name
    // table is copied.
    n->filename = member_owns_name(hdr) ? hdr->filename : xstrdup(hdr->filename);
  } else {
    char *filename =
        hdr->filename[0] == '/' ? xstrdup(hdr->filename) : _oxl_append_relative_path(archive, hdr->filename);
    if (hdr->origin > 0) {
      // A member of another archive, opened once and kept with this one.
      if (archive->filename != nullptr && filename_cmp(filename, archive->filename) == 0) {
        free(filename);
        free(hdr);
        oxl_set_error(oxl_error_malformed_archive);
        return nullptr;
      }
      oxl *ext_arch = find_nested_archive(archive, filename);
      if (ext_arch == nullptr) {
        ext_arch = open_nested_file(filename, archive);
        if (ext_arch != nullptr) {
          ext_arch->next_member = archive->nested_archives;
          archive->nested_archives = ext_arch;
        }
      }
      file_ptr origin = hdr->origin;
      free(filename);
      free(hdr);
      if (ext_arch == nullptr || !oxl_check_format(ext_arch, OXL_FORMAT_ARCHIVE))
        return nullptr;
      n = _oxl_get_elt_at_filepos(ext_arch, origin);
      if (n != nullptr)
        n->proxy_origin = static_cast<ufile_ptr>(after_hdr);
      return n;
    }
    n = open_nested_file(filename, archive);
    free(filename);
    if (n == nullptr) {
      free(hdr);
      if (oxl_get_error() != oxl_error_malformed_archive)
        oxl_set_error(oxl_error_malformed_archive);
      return nullptr;
    }
    n->proxy_origin = static_cast<ufile_ptr>(after_hdr);
    n->origin = 0;
  }

  n->member_header = hdr;
  n->flags |= archive->flags & (OXL_FILE_COMPRESS | OXL_FILE_DECOMPRESS | OXL_FILE_COMPRESS_ELF_HEADER);
  n->is_linker_input = archive->is_linker_input;
  if (_oxl_add_oxl_to_archive_cache(archive, filepos, n))
    return n;

  if (n->filename == hdr->filename)
    n->filename = nullptr;
  free(hdr);
  n->member_header = nullptr;
  oxl_close_all_done(n);
  return nullptr;
}

oxl *_oxl_generic_get_elt_at_index(oxl *archive, symindex index)
{
  archive_data *ad = oxl_ardata(archive);
  if (ad == nullptr || index >= ad->symdef_count) {
    oxl_set_error(oxl_error_invalid_operation);
    return nullptr;
  }
  if (!_oxl_archive_read_map(archive))
    return nullptr;
  return _oxl_get_elt_at_filepos(archive, ad->symdefs[index].file_offset);
}

oxl *oxl_openr_next_archived_file(oxl *archive, oxl *last_file)
{
  if (archive->format != OXL_FORMAT_ARCHIVE || archive->direction == OXL_DIRECTION_WRITE ||
      oxl_ardata(archive) == nullptr) {
    oxl_set_error(oxl_error_invalid_operation);
    return nullptr;
  }
  return archive->target->openr_next_archived_file(archive, last_file);
}

oxl *oxl_generic_openr_next_archived_file(oxl *archive, oxl *last_file)
{
  archive_data *ad = oxl_ardata(archive);
  if (last_file == nullptr)
    return _oxl_get_elt_at_filepos(archive, ad->first_file_filepos);
  if (last_file->member_header == nullptr) {
    oxl_set_error(oxl_error_invalid_operation);
    return nullptr;
  }

  ufile_ptr filestart = last_file->proxy_origin;
  if (!archive->is_thin_archive) {
    ufile_ptr next;
    if (__builtin_add_overflow(filestart, last_file->member_header->parsed_size, &next) ||
        __builtin_add_overflow(next, next & 1, &next) || next < last_file->proxy_origin ||
        next > static_cast<ufile_ptr>(INT64_MAX)) {
      oxl_set_error(oxl_error_malformed_archive);
      return nullptr;
    }
    filestart = next;
  }
  return _oxl_get_elt_at_filepos(archive, static_cast<file_ptr>(filestart));
}

oxl *_oxl_noarchive_get_elt_at_index(oxl *, symindex)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

oxl *_oxl_noarchive_openr_next_archived_file(oxl *, oxl *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}

// ---- Member status ----------------------------------------------------------------------------

int oxl_generic_stat_arch_elt(oxl *abfd, struct stat *buf)
{
  archive_member_header *hdr = abfd->member_header;
  if (hdr == nullptr) {
    oxl_set_error(oxl_error_invalid_operation);
    return -1;
  }
  if (hdr->arch_header == nullptr)
    return -1;

  // Each field is read as the host's number conversion would read it
  // from the header: blanks skipped, digits possibly running on into the
  // next field, but never past the header's end.
  char text[HDR_SIZE + 1];
  memcpy(text, hdr->arch_header, HDR_SIZE);
  text[HDR_SIZE] = '\0';
  long values[4];
  static constexpr struct {
    size_t off;
    int base;
  } fields[4] = {{DATE_OFF, 10}, {UID_OFF, 10}, {GID_OFF, 10}, {MODE_OFF, 8}};
  for (int i = 0; i < 4; i++) {
    char *end;
    errno = 0;
    values[i] = strtol(text + fields[i].off, &end, fields[i].base);
    if (end == text + fields[i].off)
      return -1;
  }
  memset(buf, 0, sizeof *buf);
  buf->st_mtime = values[0];
  buf->st_uid = static_cast<uid_t>(values[1]);
  buf->st_gid = static_cast<gid_t>(values[2]);
  buf->st_mode = static_cast<mode_t>(values[3]);
  buf->st_size = static_cast<off_t>(hdr->parsed_size);
  return 0;
}

// ---- Closing ----------------------------------------------------------------------------------

bool _oxl_archive_close_and_cleanup(oxl *abfd)
{
  if (abfd->direction == OXL_DIRECTION_READ || abfd->direction == OXL_DIRECTION_BOTH) {
    for (oxl *n = abfd->nested_archives, *next; n != nullptr; n = next) {
      next = n->next_member;
      n->next_member = nullptr;
      oxl_close(n);
    }
    abfd->nested_archives = nullptr;
    archive_data *ad = abfd->format == OXL_FORMAT_ARCHIVE ? oxl_ardata(abfd) : nullptr;
    if (ad != nullptr && ad->cache != nullptr) {
      cache_close_all(static_cast<member_cache *>(ad->cache));
      cache_delete(static_cast<member_cache *>(ad->cache));
      ad->cache = nullptr;
    }
  }
  _oxl_unlink_from_archive_parent(abfd);
  return true;
}
