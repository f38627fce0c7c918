// Files: the file records and the caches that make lookups cheap (by name
// and starting directory, directories by name, paths known not to exist),
// the include search, per-directory remap files, reading a file into a
// padded, converted buffer, the decision whether to stack it (once-only
// files, include guards, precompiled headers, the same file under another
// name) and the report of files that would want an include guard.
#include "internal.h"

#include <mkdeps.h>

#include <trove/hashtab.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <libintl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Entries for one name hang in a list from a single hash slot, newest first. start_dir also tells
// which union member is live: file when it is set, dir when it is null, so it must be set before
// anything reads u.
struct file_cache_entry {
  file_cache_entry *next;
  cpp_dir *start_dir;  // null for an entry of the directory cache
  source_location location;
  union {
    _cpp_file *file;
    cpp_dir *dir;
  } u;
};
// With 8-byte pointers the two links, the padded location and the union pointer take 8 bytes
// apiece, 32 in all. A build with 4-byte pointers stops here.
static_assert(sizeof(file_cache_entry) == 32);

// Entries come from pools of 127; a pool's header counts the entries used
// and links the pool made before it.
constexpr unsigned POOL_ENTRIES = 127;
// Entries are not freed one by one: _cpp_cleanup_files frees whole pools. A pool is not moved or
// resized once made, so pointers to its entries stay good until then.
struct file_cache_pool {
  file_cache_pool *prev;
  unsigned used;
  file_cache_entry entries[POOL_ENTRIES];
};

// Hands out the next unused entry, zeroed because the pool comes from XCNEW. The 128th request
// finds used at 127 and puts a fresh pool in front.
file_cache_entry *new_file_cache_entry(cpp_reader *pfile)
{
  file_cache_pool *pool = static_cast<file_cache_pool *>(pfile->file_hash_entries);
  if (!pool || pool->used == POOL_ENTRIES) {
    file_cache_pool *fresh = XCNEW<file_cache_pool>();
    fresh->prev = pool;
    pfile->file_hash_entries = fresh;
    pool = fresh;
  }
  return &pool->entries[pool->used++];
}

htab_t file_table(void *p)
{
  return static_cast<htab_t>(p);
}

// Reads the union through start_dir, so the same hash and equality functions serve both the file
// table and the directory table.
const char *entry_name(const file_cache_entry *entry)
{
  return entry->start_dir ? entry->u.file->name : entry->u.dir->name;
}

// Must give the value that htab_hash_string gives for the plain name, since cache_head and
// cache_add pass that hash in themselves. The table calls this on stored entries when it grows, so
// the string an entry's name points to must stay alive and unchanged.
hashval_t file_hash_hash(const void *p)
{
  return htab_hash_string(entry_name(static_cast<const file_cache_entry *>(p)));
}

// The two arguments differ in kind: p is a stored entry, q the bare name being looked up. Lookups
// therefore have to pass a string as the key, not an entry.
int file_hash_eq(const void *p, const void *q)
{
  return filename_cmp(entry_name(static_cast<const file_cache_entry *>(p)), static_cast<const char *>(q)) == 0;
}

// Here the stored element is itself a path string, so both sides are compared as strings.
int nonexistent_file_hash_eq(const void *p, const void *q)
{
  return filename_cmp(static_cast<const char *>(p), static_cast<const char *>(q)) == 0;
}

// Picks the result that belongs to one starting directory, as the same name may lead to different
// files from different places. Returns null for an empty list or when no search for the name began
// there.
file_cache_entry *search_cache(file_cache_entry *head, const cpp_dir *start_dir)
{
  while (head && head->start_dir != start_dir)
    head = head->next;
  return head;
}

// Returns the newest entry for the name, or null when the name has no slot; callers walk on
// through next.
file_cache_entry *cache_head(htab_t table, const char *name)
{
  return static_cast<file_cache_entry *>(htab_find_with_hash(table, name, htab_hash_string(name)));
}

// The slot is either empty, which makes next null, or holds the current head, which the new entry
// then precedes. The name must equal the one entry_name gives for the entry, or later lookups
// would miss it.
void cache_add(cpp_reader *pfile, htab_t table, const char *name, file_cache_entry *entry)
{
  void **slot = htab_find_slot_with_hash(table, name, htab_hash_string(name), INSERT);
  entry->next = static_cast<file_cache_entry *>(*slot);
  *slot = entry;
  (void)pfile;
}

// The record starts with no path and no open descriptor; -1 marks that, since 0 stands for
// standard input. It counts as the main file when no buffer is stacked at this moment. The name is
// copied, so the caller's string may go away.
_cpp_file *make_cpp_file(cpp_reader *pfile, cpp_dir *dir, const char *fname)
{
  _cpp_file *file = XCNEW<_cpp_file>();
  file->fd = -1;
  file->found_in = dir;
  file->is_main = pfile->buffer == nullptr;
  file->name = xstrdup(fname);
  return file;
}

// Frees what the record owns. After a failed search path and name are the same pointer, and the
// comparison keeps that string from being freed twice. Cache entries that point to the record are
// not touched.
void destroy_cpp_file(_cpp_file *file)
{
  free(const_cast<unsigned char *>(file->contents_block));
  if (file->path != file->name)
    free(const_cast<char *>(file->path));
  free(const_cast<char *>(file->name));
  free(const_cast<char *>(file->pch_path));
  free(const_cast<char *>(file->containing_dir));
  // Descriptor 0 is standard input, which is not ours to close, and -1 means nothing is open.
  if (file->fd > 0)
    close(file->fd);
  free(file);
}

// A directory record for a name, from the directory cache or made new;
// a record made here continues along the quote chain.  The name must live
// as long as the cache.
cpp_dir *make_cpp_dir(cpp_reader *pfile, const char *dir_name, int sysp)
{
  // A directory already known keeps the system_kind it was first made with; sysp counts just for a
  // new record.
  for (file_cache_entry *entry = cache_head(file_table(pfile->dir_hash), dir_name); entry; entry = entry->next)
    if (!entry->start_dir)
      return entry->u.dir;
  cpp_dir *dir = XCNEW<cpp_dir>();
  // This link is what makes a search that begins beside the including file go on through the quote
  // directories.
  dir->next = pfile->quote_include;
  dir->name = const_cast<char *>(dir_name);
  dir->len = static_cast<unsigned>(strlen(dir_name));
  dir->system_kind = static_cast<unsigned char>(sysp);
  file_cache_entry *entry = new_file_cache_entry(pfile);
  entry->start_dir = nullptr;
  entry->location = pfile->line_table->highest_location;
  entry->u.dir = dir;
  cache_add(pfile, file_table(pfile->dir_hash), dir_name, entry);
  return dir;
}

// As make_cpp_dir for a heap name that the reader keeps.
cpp_dir *make_cpp_dir_owned(cpp_reader *pfile, char *dir_name, int sysp)
{
  // Takes over dir_name whatever happens: it is freed here on a hit, and on a miss once
  // _cpp_keep_line_name has supplied a string that lasts as long as the directory cache needs.
  for (file_cache_entry *entry = cache_head(file_table(pfile->dir_hash), dir_name); entry; entry = entry->next)
    if (!entry->start_dir) {
      free(dir_name);
      return entry->u.dir;
    }
  const char *kept = _cpp_keep_line_name(pfile, reinterpret_cast<unsigned char *>(dir_name), strlen(dir_name));
  free(dir_name);
  return make_cpp_dir(pfile, kept, sysp);
}

// Returns a heap path for the caller to free. For "inc" and "a.h", flen is 4 with the terminator,
// so 3 + 1 + 4 = 8 bytes hold "inc/a.h". A directory that ends in a slash gets no second one, and
// an empty directory name gives the file name alone.
char *append_file_to_dir(const char *fname, const cpp_dir *dir)
{
  size_t dlen = dir->len, flen = strlen(fname) + 1;
  char *path = XNEWVEC<char>(dlen + 1 + flen);
  memcpy(path, dir->name, dlen);
  if (dlen && path[dlen - 1] != '/')
    path[dlen++] = '/';
  memcpy(&path[dlen], fname, flen);
  return path;
}

// Keeps the slash: "src/a.c" gives "src/", while "a.c" gives an empty name. The string is made
// once and belongs to the record; make_cpp_dir uses it as a cache name, so it must not be replaced
// or freed while the directory cache lives.
const char *dir_name_of_file(_cpp_file *file)
{
  if (!file->containing_dir) {
    const char *path = file->path ? file->path : file->name;
    size_t len = static_cast<size_t>(lbasename(path) - path);
    file->containing_dir = xstrndup(path, len);
  }
  return file->containing_dir;
}

// ---- Remap files ------------------------------------------------------------------------

inline bool is_space(int c)
{
  // A zero byte counts as space, so it ends a name too. EOF does not, and loops that use this test
  // have to check for it separately.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '\0';
}

// Reads one name whose first character is already in ch and returns it on the heap. If ch is a
// space character the result is empty.
char *read_filename_string(int ch, FILE *f)
{
  size_t len = 20;
  char *alloc = XNEWVEC<char>(len + 1);
  char *set = alloc;
  if (!is_space(ch)) {
    *set++ = static_cast<char>(ch);
    while ((ch = getc(f)) != EOF && !is_space(ch)) {
      // The test comes before the store, and the buffer has len + 1 bytes, so the terminator has
      // room. At 20 characters len becomes 40, the buffer 41 bytes, and set is put back at offset
      // 20 because the block may have moved.
      if (static_cast<size_t>(set - alloc) == len) {
        len *= 2;
        alloc = XRESIZEVEC<char>(alloc, len + 1);
        set = alloc + len / 2;
      }
      *set++ = static_cast<char>(ch);
    }
  }
  *set = '\0';
  // The character that ended the name goes back to the stream, so that read_name_map still sees a
  // newline and does not skip the next line as well.
  ungetc(ch, f);
  return alloc;
}

// A remap file that is no regular file (a FIFO, a device) counts as
// missing: opening it must not wait, nor reading it go on for ever.
FILE *open_regular_file(const char *path)
{
  int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    return nullptr;
  struct stat st;
  // On success the stream owns the descriptor and fclose closes it. If fstat fails, the file is
  // not regular or fdopen fails, it is still ours and is closed below.
  FILE *f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "r") : nullptr;
  if (!f)
    close(fd);
  return f;
}

// Fills dir->remap with pairs of heap strings, a name and its replacement, ended by a null. The
// list is set even when there is no map file, so remap_filename does not try to open it again for
// this directory.
void read_name_map(cpp_dir *dir)
{
  static const char map_file[] = "header.velk";
  std::string name(dir->name, dir->len);
  if (!name.empty() && name.back() != '/')
    name += '/';
  name += map_file;
  size_t count = 0, room = 9;
  dir->remap = XNEWVEC<const char *>(room);
  if (FILE *f = open_regular_file(name.c_str())) {
    int ch;
    while ((ch = getc(f)) != EOF) {
      if (is_space(ch))
        continue;
      // One place is held back for the closing null. Room 9 takes four pairs; at count 8 the test
      // 10 > 8 raises it to 17, enough for eight.
      if (count + 2 > room - 1) {
        room += 8;
        dir->remap = XRESIZEVEC<const char *>(dir->remap, room);
      }
      dir->remap[count] = read_filename_string(ch, f);
      while ((ch = getc(f)) != EOF && (ch == ' ' || ch == '\t')) {
      }
      char *to = read_filename_string(ch, f);
      // A replacement that is not absolute is taken relative to the directory of the map: in
      // "inc", the line "a.h b.h" maps a.h to "inc/b.h". Either way the list ends up owning the
      // string.
      if (to[0] == '/') {
        dir->remap[count + 1] = to;
      } else {
        dir->remap[count + 1] = append_file_to_dir(to, dir);
        free(to);
      }
      count += 2;
      // Whatever follows the second name on the line is ignored.
      while ((ch = getc(f)) != '\n')
        if (ch == EOF)
          break;
    }
    fclose(f);
  }
  dir->remap[count] = nullptr;
}

// Both halves of a pair are heap strings, so the walk goes by ones up to the null. Clearing remap
// allows a second call and makes a later lookup read the map afresh.
void free_name_map(cpp_dir *dir)
{
  if (!dir->remap)
    return;
  for (size_t i = 0; dir->remap[i]; i++)
    free(const_cast<char *>(dir->remap[i]));
  free(dir->remap);
  dir->remap = nullptr;
}

// The replacement path for a file in a directory from the remap files of
// the directory and its subdirectories along the name, or null.
char *remap_filename(cpp_reader *pfile, _cpp_file *file)
{
  cpp_dir *dir = file->found_in;
  const char *fname = file->name;
  for (;;) {
    // The map is read on first use. For "sys/a.h" in "inc", the map of "inc" is asked for
    // "sys/a.h", then that of "inc/sys/" for "a.h". The first match wins, and the caller gets a
    // copy to free.
    if (!dir->remap)
      read_name_map(dir);
    for (size_t i = 0; dir->remap[i]; i += 2)
      if (!filename_cmp(dir->remap[i], fname))
        return xstrdup(dir->remap[i + 1]);
    // Stops for an absolute name and also when a doubled slash leaves a remainder that begins with
    // one, as "a//b.h" does after its first step.
    if (fname[0] == '/')
      return nullptr;
    const char *p = strchr(fname, '/');
    if (!p || p == fname)
      return nullptr;
    std::string new_dir(dir->name, dir->len);
    if (dir->len && dir->name[dir->len - 1] != '/')
      new_dir += '/';
    new_dir.append(fname, static_cast<size_t>(p - fname + 1));
    dir = make_cpp_dir_owned(pfile, xstrdup(new_dir.c_str()), dir->system_kind);
    fname = p + 1;
  }
}

// ---- Opening and reading --------------------------------------------------------------

bool read_file_guts(cpp_reader *pfile, _cpp_file *file, source_location loc)
{
  // Fills contents, contents_block and the size from the open descriptor, or reports the trouble
  // and returns false. It relies on the stat data that _cpp_open_file stored and leaves the
  // descriptor to read_file.
  if (S_ISBLK(file->stat.st_mode)) {
    cpp_error_at(pfile, CPP_LEVEL_ERROR, loc, "%s is a block device", file->path);
    return false;
  }
  bool regular = S_ISREG(file->stat.st_mode);
  // A device or a FIFO may never end (/dev/zero) or never say anything:
  // only standard input is read whatever it is.
  if (!regular && file->path[0] != '\0') {
    cpp_error_at(pfile, CPP_LEVEL_ERROR, loc, "%s is not a regular file", file->path);
    return false;
  }
  size_t size;
  if (regular) {
    // A file too large to index is refused before anything is allocated.
    if (file->stat.st_size < 0 || static_cast<unsigned long long>(file->stat.st_size) > SIZE_MAX / 2) {
      errno = EFBIG;
      cpp_errno_filename(pfile, CPP_LEVEL_ERROR, file->path, loc);
      return false;
    }
    // The bound above keeps the later addition of the padding from wrapping around.
    size = static_cast<size_t>(file->stat.st_size);
  } else {
    size = 8 * 1024;
  }
  unsigned char *buf = XNEWVEC<unsigned char>(size + CPP_BUFFER_PADDING);
  size_t total = 0;
  ssize_t count;
  // A regular file is read up to the size fstat gave, so text added since is not taken. Other
  // input doubles its buffer when full, 8192 to 16384 and so on, which keeps the requested count
  // above zero; a zero count there would look like the end of input.
  while ((count = read(file->fd, buf + total, size - total)) > 0) {
    total += static_cast<size_t>(count);
    if (total == size) {
      if (regular)
        break;
      size *= 2;
      buf = XRESIZEVEC<unsigned char>(buf, size + CPP_BUFFER_PADDING);
    }
  }
  // Reported before the free, so that errno still belongs to the failed read.
  if (count < 0) {
    cpp_errno_filename(pfile, CPP_LEVEL_ERROR, file->path, loc);
    free(buf);
    return false;
  }
  if (regular && total != size)
    cpp_error_at(pfile, CPP_LEVEL_WARNING, loc, "%s is shorter than expected", file->path);

  const unsigned char *block;
  off_t converted;
  // buf is given up to the conversion and not used here again. The block that comes back is the
  // one to free, while contents is where the text starts.
  file->contents =
      _cpp_convert_input(pfile, pfile->opts.input_charset, buf, size + CPP_BUFFER_PADDING, total, &block, &converted);
  file->contents_block = block;
  // From here st_size is the length of the converted text, no longer the size on disk.
  // _cpp_stack_file and the comparison in may_stack depend on that.
  file->stat.st_size = converted;
  file->contents_valid = true;
  return true;
}

// Makes the contents available, reusing them if still valid. A failure is remembered in
// unreadable, so a second try returns false without another message.
bool read_file(cpp_reader *pfile, _cpp_file *file, source_location loc)
{
  if (file->contents_valid)
    return true;
  if (file->unreadable || file->error || !file->path)
    return false;
  if (file->fd == -1 && !_cpp_open_file(file)) {
    _cpp_open_file_failed(pfile, file, 0, loc);
    return false;
  }
  file->unreadable = !read_file_guts(pfile, file, loc);
  // Standard input stays open, but the record lets go of it as of any other descriptor. With fd at
  // -1 a later read opens the file again.
  if (file->fd != 0)
    close(file->fd);
  file->fd = -1;
  return !file->unreadable;
}

// Tries one directory; true when the search ends (found, or an error
// other than a missing file, already reported).
bool try_directory(cpp_reader *pfile, _cpp_file *file, bool *invalid_pch, source_location loc)
{
  char *path = nullptr;
  if (pfile->opts.remap)
    path = remap_filename(pfile, file);
  if (!path) {
    if (file->found_in->make_path)
      path = file->found_in->make_path(file->name, file->found_in);
    else
      path = append_file_to_dir(file->name, file->found_in);
  }
  if (!path) {
    file->error = ENOENT;
    file->path = nullptr;
    return false;
  }
  // For system directories the resolved path is taken just when it is shorter, as
  // "/usr/include/a.h" is for "/usr/lib/../include/a.h". Otherwise the path as built is kept.
  if (pfile->opts.canonical_system_headers && file->found_in->system_kind) {
    char *canonical = lrealpath(path);
    if (canonical && strlen(canonical) < strlen(path)) {
      free(path);
      path = canonical;
    } else {
      free(canonical);
    }
  }
  // A path that was once missing is skipped without asking the file system. A header created later
  // at that path is thus not seen until the cache is cleared.
  hashval_t hv = htab_hash_string(path);
  htab_t missing = file_table(pfile->missing_file_hash);
  if (htab_find_with_hash(missing, path, hv)) {
    free(path);
    file->error = ENOENT;
    // Sharing the name's pointer marks a failed search while leaving a path that messages can
    // print.
    file->path = file->name;
    return false;
  }
  file->path = path;
  if (probe_pch(pfile, file, invalid_pch))
    return true;
  if (_cpp_open_file(file))
    return true;
  // Errors such as a denied permission end the search instead of letting a later directory supply
  // another file. The caller learns of them from file->error.
  if (file->error != ENOENT) {
    _cpp_open_file_failed(pfile, file, 0, loc);
    return true;
  }
  // The table keeps the pointer it is given, so the path is copied to the obstack that lives as
  // long as the table.
  char *copy = obstack_copy_string(&pfile->missing_file_ob, path, strlen(path));
  free(path);
  *htab_find_slot_with_hash(missing, copy, hv, INSERT) = copy;
  file->path = file->name;
  return false;
}

// The missing-header hook's answer, when it has one that opens.
bool search_path_exhausted(cpp_reader *pfile, const char *header, _cpp_file *file)
{
  if (!pfile->cb.header_missing)
    return false;
  // The record takes over the path the hook returns: it is freed below if it does not open,
  // otherwise by destroy_cpp_file. The hook may also change found_in.
  if ((file->path = pfile->cb.header_missing(pfile, header, &file->found_in)) != nullptr) {
    if (_cpp_open_file(file))
      return true;
    free(const_cast<char *>(file->path));
  }
  file->path = file->name;
  return false;
}

// Where a lookup starts; null (after the error) when there is nowhere.
cpp_dir *search_path_head(cpp_reader *pfile, const char *fname, int angle_brackets, include_type type)
{
  // Names with a leading slash share this one starting directory, so their cache entries do not
  // depend on who includes them.
  if (fname[0] == '/')
    return &pfile->no_search_path;
  _cpp_file *file = pfile->buffer && pfile->buffer->file ? pfile->buffer->file : pfile->main_file;
  cpp_dir *dir;
  // The search resumes just after the directory that held the current file. If that was the last
  // one, dir is null and the error below is given. A file without a search directory falls through
  // to the ordinary rules.
  if (type == INCLUDE_NEXT && file && file->found_in && file->found_in != &pfile->no_search_path)
    dir = file->found_in->next;
  else if (angle_brackets)
    dir = pfile->bracket_include;
  else if (type == INCLUDE_CMDLINE)
    return make_cpp_dir(pfile, "./", 0);
  else if (pfile->quote_ignores_source_dir || !file)
    dir = pfile->quote_include;
  else
    return make_cpp_dir(pfile, dir_name_of_file(file), pfile->buffer ? pfile->buffer->sysp : 0);
  if (!dir)
    cpp_error(pfile, CPP_LEVEL_ERROR, "no include path in which to search for %s", fname);
  return dir;
}

// Runs the search along the chain from file->found_in; stores the caches
// of the bracket and quote heads met on the way.
_cpp_file *search_chain(cpp_reader *pfile, _cpp_file *file, const char *fname, cpp_dir *start_dir, int angle_brackets,
                        bool implicit_include, source_location loc, bool *new_record)
{
  // Takes a fresh record and either lists it or destroys it in favour of one already cached, so
  // callers must go on with the returned pointer.
  bool invalid_pch = false, saw_bracket_include = false, saw_quote_include = false;
  cpp_dir *found_in_cache = nullptr;
  file_cache_entry *entry = nullptr;
  *new_record = true;
  for (;;) {
    // True also covers an error already reported; the record is cached in both cases, so the same
    // lookup does not search again.
    if (try_directory(pfile, file, &invalid_pch, loc))
      break;
    file->found_in = file->found_in->next;
    if (!file->found_in) {
      if (search_path_exhausted(pfile, fname, file)) {
        // The answer may depend on the including file: it is not cached,
        // but #import needs it in the list of all files.
        file->next = pfile->all_files;
        pfile->all_files = file;
        *new_record = false;
        return file;
      }
      if (invalid_pch) {
        cpp_error(pfile, CPP_LEVEL_ERROR, "one or more PCH files were found, but they were invalid");
        if (!cpp_get_options(pfile)->warn_invalid_pch)
          cpp_error(pfile, CPP_LEVEL_ERROR, "use -Winvalid-pch for more information");
      }
      if (implicit_include) {
        // A missing implicit include is no error: the record goes, nothing is cached and the
        // caller gets null.
        destroy_cpp_file(file);
        *new_record = false;
        return nullptr;
      }
      // The failed record is still listed and cached below, and later lookups get it with its
      // error set.
      _cpp_open_file_failed(pfile, file, angle_brackets, loc);
      break;
    }
    // Only the chain heads can start other searches.
    if (file->found_in == pfile->bracket_include)
      saw_bracket_include = true;
    else if (file->found_in == pfile->quote_include)
      saw_quote_include = true;
    else
      continue;
    // If an earlier search for this name passed through or began at this head, the rest of the
    // chain would only repeat it, so its result is taken.
    entry = search_cache(cache_head(file_table(pfile->file_hash), fname), file->found_in);
    if (entry) {
      found_in_cache = file->found_in;
      break;
    }
  }

  if (entry) {
    destroy_cpp_file(file);
    file = entry->u.file;
  } else {
    file->next = pfile->all_files;
    pfile->all_files = file;
  }
  htab_t table = file_table(pfile->file_hash);
  // The entry is filed under the record's own copy of the name, which lives as long as the record;
  // fname may not. The location is what cpp_included_before compares with.
  auto add = [&](cpp_dir *dir) {
    file_cache_entry *e = new_file_cache_entry(pfile);
    e->start_dir = dir;
    e->location = pfile->line_table->highest_location;
    e->u.file = file;
    cache_add(pfile, table, file->name, e);
  };
  add(start_dir);
  // A head passed on the way gets an entry too, unless it was the start or already had one. A
  // search from "src/" that finds its file beyond the quote head thus also answers later searches
  // from that head.
  if (saw_bracket_include && pfile->bracket_include != start_dir && found_in_cache != pfile->bracket_include)
    add(pfile->bracket_include);
  if (saw_quote_include && pfile->quote_include != start_dir && found_in_cache != pfile->quote_include)
    add(pfile->quote_include);
  return file;
}

// Whether the file is to be entered: once-only files, defined include
// guards, precompiled headers and the same contents seen under another
// name are not.
bool may_stack(cpp_reader *pfile, _cpp_file *file, bool import, source_location loc)
{
  if (file->once_only)
    return false;
  if (import) {
    // Marked before the guard test, so that undefining the guard cannot
    // let the file in again.
    _cpp_mark_file_once_only(pfile, file);
    if (file->times_stacked)
      return false;
  }
  // The guard counts only while it is a defined macro; after an #undef the file can be entered
  // again.
  if (file->include_guard && file->include_guard->type == node_macro)
    return false;
  if (file->pch_path) {
    if (pfile->cb.pch_read)
      pfile->cb.pch_read(pfile, file->pch_path, file->fd, file->path);
    else if (file->fd > 0)
      close(file->fd);
    // The descriptor was passed to the hook or closed, so the record must forget it. Clearing
    // pch_path makes a later include read the text itself.
    file->fd = -1;
    free(const_cast<char *>(file->pch_path));
    file->pch_path = nullptr;
    return false;
  }
  if (!read_file(pfile, file, loc))
    return false;
  if (matches_pch_entries(pfile, file, import)) {
    if (!import)
      _cpp_mark_file_once_only(pfile, file);
    return false;
  }
  // Without any once-only file no other record could bar this one. An import has set the flag
  // above, so it goes on to the comparison.
  if (!pfile->seen_once_only)
    return true;

  _cpp_file *f;
  for (f = pfile->all_files; f; f = f->next) {
    if (f == file)
      continue;
    // Time and size are a cheap first sieve; contents are read just for records that agree in
    // both. An import is compared with every usable record, a plain include with the once-only
    // ones.
    if ((import || f->once_only) && f->error == 0 && f->path && f->stat.st_mtime == file->stat.st_mtime &&
        f->stat.st_size == file->stat.st_size) {
      // A file still stacked has no valid contents: read it again
      // through a record of its own.
      bool stacked = f->contents_block && !f->contents_valid;
      _cpp_file *ref_file = f;
      if (stacked) {
        ref_file = make_cpp_file(pfile, f->found_in, f->name);
        // The path is borrowed from f, which is why it is cleared before ref_file is destroyed.
        ref_file->path = f->path;
      }
      bool same_file = read_file(pfile, ref_file, loc) && ref_file->stat.st_size == file->stat.st_size &&
                       !memcmp(ref_file->contents, file->contents, static_cast<size_t>(file->stat.st_size));
      if (stacked) {
        ref_file->path = nullptr;
        destroy_cpp_file(ref_file);
      }
      if (same_file)
        break;
    }
  }
  // The loop reaches the end, with f null, when no record had the same contents.
  return f == nullptr;
}

// Looks at the newest entry of a slot, so one name gives at most one path. Files entered more than
// once are left out, as are the main file and files with a guard. Returning 1 keeps the traversal
// going.
int report_missing_guard_slot(void **slot, void *data)
{
  auto *paths = static_cast<std::vector<const char *> *>(data);
  const file_cache_entry *entry = static_cast<const file_cache_entry *>(*slot);
  if (entry->start_dir) {
    const _cpp_file *file = entry->u.file;
    if (!file->once_only && !file->include_guard && file->times_stacked == 1 && !file->is_main && file->path)
      paths->push_back(file->path);
  }
  return 1;
}

// Frees the directories and their remap lists, not the entries, which belong to the pools, nor the
// names, which are owned elsewhere.
int free_dir_slot(void **slot, void *)
{
  for (file_cache_entry *entry = static_cast<file_cache_entry *>(*slot); entry; entry = entry->next)
    if (!entry->start_dir) {
      free_name_map(entry->u.dir);
      free(entry->u.dir);
    }
  return 1;
}

}  // namespace

// ---- The file cache ------------------------------------------------------------------------

void _cpp_init_files(cpp_reader *pfile)
{
  // No delete function is given, because entries live in pools and missing paths in the obstack;
  // deleting a table frees just the table.
  pfile->file_hash = htab_create_alloc(127, file_hash_hash, file_hash_eq, nullptr, xcalloc, free);
  pfile->dir_hash = htab_create_alloc(127, file_hash_hash, file_hash_eq, nullptr, xcalloc, free);
  pfile->missing_file_hash =
      htab_create_alloc(127, htab_hash_string, nonexistent_file_hash_eq, nullptr, xcalloc, free);
  pfile->file_hash_entries = nullptr;
  obstack_specify_allocation(&pfile->missing_file_ob, 0, 0, xmalloc, free);
}

// The directory table is walked while its entries still exist, so this comes before the pools are
// freed. The quote chain is walked too, so the client's directories must still be alive. Pointers
// are cleared, which makes a second call harmless.
void _cpp_cleanup_files(cpp_reader *pfile)
{
  if (pfile->dir_hash) {
    htab_traverse(file_table(pfile->dir_hash), free_dir_slot, nullptr);
    htab_delete(file_table(pfile->dir_hash));
  }
  if (pfile->file_hash)
    htab_delete(file_table(pfile->file_hash));
  if (pfile->missing_file_hash) {
    htab_delete(file_table(pfile->missing_file_hash));
    obstack_free(&pfile->missing_file_ob, nullptr);
  }
  pfile->file_hash = pfile->dir_hash = pfile->missing_file_hash = nullptr;
  for (file_cache_pool *pool = static_cast<file_cache_pool *>(pfile->file_hash_entries); pool;) {
    file_cache_pool *prev = pool->prev;
    free(pool);
    pool = prev;
  }
  pfile->file_hash_entries = nullptr;
  for (_cpp_file *file = pfile->all_files; file;) {
    _cpp_file *next = file->next;
    destroy_cpp_file(file);
    file = next;
  }
  pfile->all_files = nullptr;
  // The remap lists read for the client's directories are ours.
  for (cpp_dir *dir = pfile->quote_include; dir; dir = dir->next)
    free_name_map(dir);
  // Lookups of absolute names can read a map for this directory too, and it is in neither the
  // chain nor the cache.
  free_name_map(&pfile->no_search_path);
}

// Destroys the file records, so no buffer that points to one may still be stacked, and pointers
// from earlier lookups are dead afterwards.
void cpp_clear_file_cache(cpp_reader *pfile)
{
  _cpp_cleanup_files(pfile);
  pfile->main_file = nullptr;
  _cpp_init_files(pfile);
}

// Bracket must be a directory within the quote chain: for quote A, B, C and bracket B, angle
// lookups start at B and quoted ones at A. If it is not met on the walk, both start at A. The walk
// also sets len and remap, so the client need not.
void cpp_set_include_chains(cpp_reader *pfile, cpp_dir *quote, cpp_dir *bracket, int quote_ignores_source_dir)
{
  pfile->quote_include = quote;
  pfile->bracket_include = quote;
  pfile->quote_ignores_source_dir = quote_ignores_source_dir != 0;
  for (; quote; quote = quote->next) {
    quote->remap = nullptr;
    quote->len = static_cast<unsigned>(strlen(quote->name));
    if (quote == bracket)
      pfile->bracket_include = bracket;
  }
}

// Returns the record for a name and starting directory. A failed search normally still gives a
// record, with error set; null comes back for a missing start_dir or an implicit include that was
// not found. A fake lookup leaves the disk alone and yields a record with neither path nor error.
_cpp_file *_cpp_find_file(cpp_reader *pfile, const char *fname, cpp_dir *start_dir, bool fake, int angle_brackets,
                          bool implicit_include, source_location loc)
{
  if (!start_dir) {
    cpp_error_at(pfile, CPP_LEVEL_ICE, loc, "NULL directory in find_file");
    return nullptr;
  }
  file_cache_entry *entry = search_cache(cache_head(file_table(pfile->file_hash), fname), start_dir);
  if (entry) {
    _cpp_file *file = entry->u.file;
    // A record that a linemarker only named is searched for when it is
    // first really wanted.
    if (!fake && !file->path && !file->error) {
      file->found_in = start_dir;
      bool invalid_pch = false;
      for (;;) {
        if (try_directory(pfile, file, &invalid_pch, loc))
          break;
        file->found_in = file->found_in->next;
        if (!file->found_in) {
          // With a path set the record no longer looks unsearched, so the failure is reported
          // once.
          file->path = file->name;
          _cpp_open_file_failed(pfile, file, angle_brackets, loc);
          break;
        }
      }
    }
    return file;
  }

  _cpp_file *file = make_cpp_file(pfile, start_dir, fname);
  // The mark passes on to files included from an implicit include.
  file->implicit_include =
      implicit_include || (pfile->buffer && pfile->buffer->file && pfile->buffer->file->implicit_include);
  if (fake) {
    file->next = pfile->all_files;
    pfile->all_files = file;
    file_cache_entry *e = new_file_cache_entry(pfile);
    e->start_dir = start_dir;
    e->location = pfile->line_table->highest_location;
    e->u.file = file;
    cache_add(pfile, file_table(pfile->file_hash), file->name, e);
    return file;
  }
  bool new_record;
  return search_chain(pfile, file, fname, start_dir, angle_brackets, implicit_include, loc, &new_record);
}

bool _cpp_find_failed(_cpp_file *file)
{
  return file->error != 0;
}

// Opens the record's path and fills its stat data; on failure error holds the cause and fd is -1.
// An empty path means standard input.
bool _cpp_open_file(_cpp_file *file)
{
  if (file->path[0] == '\0')
    file->fd = 0;
  else
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    file->fd = open(file->path, O_RDONLY | O_NOCTTY | O_NONBLOCK, 0666);
  if (file->fd != -1) {
    if (fstat(file->fd, &file->stat) == 0) {
      if (!S_ISDIR(file->stat.st_mode)) {
        file->error = 0;
        return true;
      }
      // A directory of that name: the file may be further on.
      errno = ENOENT;
    }
    // close may overwrite errno, which still has to reach file->error.
    int saved = errno;
    if (file->fd != 0)
      close(file->fd);
    file->fd = -1;
    errno = saved;
  } else if (errno == ENOTDIR) {
    // In "a/b.h" the part a may be a plain file here; that counts as missing, so the search moves
    // on.
    errno = ENOENT;
  }
  file->error = errno;
  return false;
}

void _cpp_open_file_failed(cpp_reader *pfile, _cpp_file *file, int angle_brackets, source_location loc)
{
  // A failed __has_include is an answer, not an error.
  if (pfile->state.in_has_include)
    return;
  int sysp = pfile->line_table->highest_line > 1 && pfile->buffer ? pfile->buffer->sysp : 0;
  // Style 1 covers headers outside the system ones, style 2 both: a quoted include from user code
  // gives 1 > 0, an angled one 1 > 1, which fails, or 2 > 1.
  bool print_dep = pfile->opts.deps_style > static_cast<unsigned>(angle_brackets || sysp ? 1 : 0);
  const char *name = file->path ? file->path : file->name;
  errno = file->error;
  // A missing header that belongs in the dependencies is listed as one instead of being an error,
  // unless preprocessed output is wanted as well.
  if (print_dep && pfile->opts.deps_missing_files && file->error == ENOENT) {
    deps_add_dep(cpp_get_deps(pfile), file->name);
    if (pfile->opts.deps_need_preprocessor_output) {
      // Set again because deps_add_dep may have changed errno, from which the message takes its
      // text.
      errno = file->error;
      cpp_errno_filename(pfile, CPP_LEVEL_FATAL, name, loc);
    }
  } else if (pfile->opts.deps_style == 0 || print_dep || pfile->opts.deps_need_preprocessor_output) {
    cpp_errno_filename(pfile, CPP_LEVEL_FATAL, name, loc);
  } else {
    // The header would not have been listed and no output needs it, so a warning is enough.
    cpp_errno_filename(pfile, CPP_LEVEL_WARNING, name, loc);
  }
}

bool _cpp_stack_file(cpp_reader *pfile, _cpp_file *file, bool import, source_location loc)
{
  if (!may_stack(pfile, file, import, loc))
    return false;
  // A file counts as system if its directory or its includer does, so headers pulled in by a
  // system header stay system ones. The first file, with no buffer below it, gets 0.
  unsigned sysp = 0;
  if (pfile->buffer && file->found_in)
    sysp = std::max<unsigned>(pfile->buffer->sysp, file->found_in->system_kind);
  // times_stacked is still zero on first entry, so a file entered repeatedly is listed once. It
  // must be tested before the increment below.
  if (pfile->opts.deps_style > (sysp ? 1u : 0u) && !file->times_stacked &&
      (!file->is_main || !pfile->opts.deps_ignore_main_file)) {
    if (!deps_add_dep(cpp_get_deps(pfile), file->path))
      cpp_error(pfile, CPP_LEVEL_WARNING, "%s: a file name with a newline is left out of the dependencies",
                file->name);
  }
  // Line cleaning writes into the contents while the file is stacked.
  file->contents_valid = false;
  file->times_stacked++;
  cpp_buffer *buffer = cpp_push_buffer(pfile, file->contents, static_cast<size_t>(file->stat.st_size),
                                       pfile->opts.preprocessed && !pfile->opts.directives_only);
  buffer->file = file;
  buffer->sysp = static_cast<unsigned char>(sysp);
  // The block travels with the buffer and comes back to _cpp_pop_file_buffer as to_free.
  buffer->to_free = file->contents_block;
  // Guard detection starts anew for this file; the pop reads the outcome from these two fields.
  pfile->guard_valid = true;
  pfile->guard_macro = nullptr;
  _cpp_do_file_change(pfile, LC_ENTER, file->path, 1, sysp);
  return true;
}

bool _cpp_stack_include(cpp_reader *pfile, const char *fname, int angle_brackets, include_type type,
                        source_location loc)
{
  // A command-line include reached from the lexer has no location.
  if (type == INCLUDE_CMDLINE && pfile->cur_token != pfile->cur_run->base) {
    pfile->cur_token[-1].location = 0;
    pfile->temp_slot = nullptr;
  }
  cpp_dir *dir = search_path_head(pfile, fname, angle_brackets, type);
  if (!dir)
    return false;
  _cpp_file *file = _cpp_find_file(pfile, fname, dir, false, angle_brackets, type == INCLUDE_DEFAULT, loc);
  if (!file)
    return false;
  // The line after an #include has no location of its own until the file
  // is left.
  bool decremented = false;
  // Tested before stacking, because may_stack clears pch_path.
  if (!file->pch_path && file->error == 0 && type != INCLUDE_CMDLINE && type != INCLUDE_DEFAULT) {
    pfile->line_table->highest_location--;
    decremented = true;
  }
  // If nothing was entered there is no file to leave, so the step back is undone below.
  bool stacked = _cpp_stack_file(pfile, file, type == INCLUDE_IMPORT, loc);
  if (decremented && !stacked)
    pfile->line_table->highest_location++;
  return stacked;
}

// The reader-wide flag switches on the search for equal contents in may_stack.
void _cpp_mark_file_once_only(cpp_reader *pfile, _cpp_file *file)
{
  pfile->seen_once_only = true;
  file->once_only = true;
}

bool cpp_push_include(cpp_reader *pfile, const char *fname)
{
  return _cpp_stack_include(pfile, fname, false, INCLUDE_CMDLINE, 0);
}

// As an implicit include, a file that is not found gives false without a message.
bool cpp_push_default_include(cpp_reader *pfile, const char *fname)
{
  return _cpp_stack_include(pfile, fname, true, INCLUDE_DEFAULT, 0);
}

// Registers the name under the current file's directory, so that cpp_included finds it though
// nothing was opened.
void _cpp_fake_include(cpp_reader *pfile, const char *fname)
{
  cpp_dir *dir = pfile->buffer && pfile->buffer->file && pfile->buffer->file->found_in ? pfile->buffer->file->found_in
                                                                                       : &pfile->no_search_path;
  _cpp_find_file(pfile, fname, dir, true, 0, false, 0);
}

// Skips failed lookups. A file that was found but not entered counts, and so does one registered
// by _cpp_fake_include.
bool cpp_included(cpp_reader *pfile, const char *fname)
{
  file_cache_entry *entry = cache_head(file_table(pfile->file_hash), fname);
  while (entry && (!entry->start_dir || entry->u.file->error))
    entry = entry->next;
  return entry != nullptr;
}

bool cpp_included_before(cpp_reader *pfile, const char *fname, source_location location)
{
  // The comparison below needs a plain location, not an ad hoc one. An entry counts if it was made
  // at or before that point.
  if (IS_ADHOC_LOC(location))
    location = get_location_from_adhoc_loc(pfile->line_table, location);
  file_cache_entry *entry = cache_head(file_table(pfile->file_hash), fname);
  while (entry && (!entry->start_dir || entry->u.file->error || entry->location > location))
    entry = entry->next;
  return entry != nullptr;
}

// Returns 1 if the named file is newer than the current one, 0 if it is not or there is no current
// file, and -1 if it cannot be found.
int _cpp_compare_file_date(cpp_reader *pfile, const char *fname, int angle_brackets)
{
  cpp_dir *dir = search_path_head(pfile, fname, angle_brackets, INCLUDE_PLAIN);
  if (!dir)
    return -1;
  _cpp_file *file = _cpp_find_file(pfile, fname, dir, false, angle_brackets, false, 0);
  if (!file || file->error)
    return -1;
  // Nothing is read now, so the descriptor need not stay open; read_file opens the file again when
  // it is wanted.
  if (file->fd > 0) {
    close(file->fd);
    file->fd = -1;
  }
  _cpp_file *current = pfile->buffer ? pfile->buffer->file : nullptr;
  if (!current)
    return 0;
  return file->stat.st_mtime > current->stat.st_mtime;
}

bool _cpp_has_header(cpp_reader *pfile, const char *fname, int angle_brackets, include_type type)
{
  cpp_dir *start_dir = search_path_head(pfile, fname, angle_brackets, type);
  if (!start_dir)
    return false;
  _cpp_file *file = _cpp_find_file(pfile, fname, start_dir, false, angle_brackets, false, 0);
  // A file that exists but cannot be opened, for want of permission say, still counts as present.
  return file && file->error != ENOENT;
}

void _cpp_pop_file_buffer(cpp_reader *pfile, _cpp_file *file, const unsigned char *to_free)
{
  // The whole file was one conditional on a macro: that is its guard.
  if (pfile->guard_valid && !file->include_guard)
    file->include_guard = pfile->guard_macro;
  // The flag is shared by the stacked files, so this file's result must not pass to the one that
  // included it.
  pfile->guard_valid = false;
  free(const_cast<unsigned char *>(to_free));
  // Once its block is gone the record must not offer the old contents; the next include reads the
  // file again.
  if (to_free == file->contents_block) {
    file->contents_block = nullptr;
    file->contents = nullptr;
    file->contents_valid = false;
  }
}

// Paths are gathered first and sorted, since the order of a hash table would make the report vary.
void _cpp_report_missing_guards(cpp_reader *pfile)
{
  std::vector<const char *> paths;
  htab_t table = file_table(pfile->file_hash);
  paths.reserve(htab_elements(table));
  htab_traverse_noresize(table, report_missing_guard_slot, &paths);
  if (paths.empty())
    return;
  std::sort(paths.begin(), paths.end(), [](const char *a, const char *b) { return strcmp(a, b) < 0; });
  fputs(dgettext("duvedu", "Multiple include guards may be useful for:\n"), stderr);
  for (const char *p : paths) {
    fputs(p, stderr);
    putc('\n', stderr);
  }
}

void cpp_make_system_header(cpp_reader *pfile, int syshdr, int externc)
{
  // Gives 0 for user code, 1 for a system header and 2 for one with externc set; externc has no
  // effect when syshdr is 0.
  int flags = syshdr ? 1 + (externc != 0) : 0;
  if (!pfile->buffer)
    return;
  pfile->buffer->sysp = static_cast<unsigned char>(flags);
  const line_map_ordinary *map = LINEMAPS_LAST_ORDINARY_MAP(pfile->line_table);
  if (!map)
    return;
  // The rename keeps the file name and the current line, so the new flags hold from here on and
  // earlier lines keep theirs.
  _cpp_do_file_change(pfile, LC_RENAME, map->file_name, SOURCE_LINE(map, pfile->line_table->highest_line),
                      static_cast<unsigned>(flags));
}

void cpp_change_file(cpp_reader *pfile, lc_reason reason, const char *new_name)
{
  _cpp_do_file_change(pfile, reason, new_name, 1, 0);
}

// Null for a record not yet searched for, and the plain name after a failed search.
const char *cpp_get_path(_cpp_file *file)
{
  return file->path;
}

cpp_dir *cpp_get_dir(_cpp_file *file)
{
  return file->found_in;
}

const char *_cpp_get_file_name(_cpp_file *file)
{
  return file->name;
}

// After the file has been read, st_size here is the length of the converted text.
struct stat *_cpp_get_file_stat(_cpp_file *file)
{
  return &file->stat;
}
