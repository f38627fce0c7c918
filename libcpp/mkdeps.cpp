// Dependency output: targets and prerequisites of a make rule, escaped for
// make and shortened by a vpath, the rule written with line wrapping, empty
// rules for the prerequisites, and the prerequisites saved and read back in
// a binary form (a 32-bit count, then each name as a size_t length and its
// bytes, in the host's layout).
#include <mkdeps.h>

#include <support/libsupport.h>
#include <trove/libtrove.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

struct deps {
  char **targets;
  unsigned int target_count;
  unsigned int target_capacity;
  char **prereqs;
  unsigned int prereq_count;
  unsigned int prereq_capacity;
  char **vpaths;
  size_t *vpath_lengths;
  unsigned int vpath_count;
  unsigned int vpath_capacity;
};

namespace {

// The name escaped for make: a blank or tab gets a backslash and the
// backslashes just before it are doubled, "$" becomes "$$", "#" gets a
// backslash.  Null for a name with a newline, which no rule can hold.
char *munge(const char *filename)
{
  size_t len = 0;
  for (const char *p = filename; *p; p++, len++) {
    switch (*p) {
    case '\n':
      return nullptr;
    case ' ':
    case '\t':
      for (const char *q = p - 1; filename <= q && *q == '\\'; q--)
        len++;
      len++;
      break;
    case '$':
    case '#':
      len++;
      break;
    default:
      break;
    }
  }
  char *buffer = static_cast<char *>(xmalloc(len + 1));
  char *dst = buffer;
  for (const char *p = filename; *p; p++, dst++) {
    switch (*p) {
    case ' ':
    case '\t':
      for (const char *q = p - 1; filename <= q && *q == '\\'; q--)
        *dst++ = '\\';
      *dst++ = '\\';
      break;
    case '$':
      *dst++ = '$';
      break;
    case '#':
      *dst++ = '\\';
      break;
    default:
      break;
    }
    *dst = *p;
  }
  *dst = '\0';
  return buffer;
}

const char *apply_vpath(const deps *d, const char *t)
{
  for (unsigned i = 0; i < d->vpath_count; i++) {
    if (filename_ncmp(d->vpaths[i], t, d->vpath_lengths[i]) != 0)
      continue;
    const char *p = t + d->vpath_lengths[i];
    if (*p != '/')
      continue;
    // A name that leaves the directory is kept whole.
    if (p[1] == '.' && p[2] == '.' && p[3] == '/')
      continue;
    t = p + 1;
    break;
  }
  while (t[0] == '.' && t[1] == '/') {
    t += 2;
    while (t[0] == '/')
      t++;
  }
  return t;
}

template <typename T>
void grow(T **array, unsigned int *capacity, unsigned int count, unsigned int extra)
{
  if (count < *capacity)
    return;
  *capacity = count * 2 + extra;
  *array = static_cast<T *>(xrealloc(*array, *capacity * sizeof(T)));
}

// Bytes left in a regular file from the stream's position; SIZE_MAX when
// that is not known.
size_t bytes_left(FILE *stream)
{
  struct stat st;
  if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode))
    return SIZE_MAX;
  off_t pos = ftello(stream);
  if (pos < 0 || pos > st.st_size)
    return SIZE_MAX;
  return static_cast<size_t>(st.st_size - pos);
}

}  // namespace

deps *deps_init()
{
  return static_cast<deps *>(xcalloc(1, sizeof(deps)));
}

void deps_free(deps *d)
{
  for (unsigned i = 0; i < d->target_count; i++)
    free(d->targets[i]);
  for (unsigned i = 0; i < d->prereq_count; i++)
    free(d->prereqs[i]);
  for (unsigned i = 0; i < d->vpath_count; i++)
    free(d->vpaths[i]);
  free(d->targets);
  free(d->prereqs);
  free(d->vpaths);
  free(d->vpath_lengths);
  free(d);
}

bool deps_add_target(deps *d, const char *name, int quote)
{
  name = apply_vpath(d, name);
  char *t;
  if (quote) {
    t = munge(name);
    if (!t)
      return false;
  } else {
    if (strchr(name, '\n'))
      return false;
    t = xstrdup(name);
  }
  grow(&d->targets, &d->target_capacity, d->target_count, 4);
  d->targets[d->target_count++] = t;
  return true;
}

bool deps_add_default_target(deps *d, const char *input)
{
  if (d->target_count)
    return true;
  if (input[0] == '\0')
    return deps_add_target(d, "-", 1);
  std::string o = lbasename(input);
  size_t dot = o.rfind('.');
  if (dot != std::string::npos)
    o.resize(dot);
  o += ".o";
  return deps_add_target(d, o.c_str(), 1);
}

bool deps_add_dep(deps *d, const char *name)
{
  char *t = munge(apply_vpath(d, name));
  if (!t)
    return false;
  grow(&d->prereqs, &d->prereq_capacity, d->prereq_count, 8);
  d->prereqs[d->prereq_count++] = t;
  return true;
}

void deps_add_vpath(deps *d, const char *list)
{
  const char *elem = list;
  while (*elem) {
    const char *end = strchr(elem, ':');
    if (!end)
      end = elem + strlen(elem);
    size_t len = static_cast<size_t>(end - elem);
    if (d->vpath_count == d->vpath_capacity) {
      d->vpath_capacity = d->vpath_count * 2 + 8;
      d->vpaths = static_cast<char **>(xrealloc(d->vpaths, d->vpath_capacity * sizeof(char *)));
      d->vpath_lengths = static_cast<size_t *>(xrealloc(d->vpath_lengths, d->vpath_capacity * sizeof(size_t)));
    }
    d->vpaths[d->vpath_count] = xstrndup(elem, len);
    d->vpath_lengths[d->vpath_count] = len;
    d->vpath_count++;
    if (!*end)
      break;
    elem = end + 1;
  }
}

void deps_write(const deps *d, FILE *fp, unsigned int colmax)
{
  unsigned column = 0;
  if (colmax && colmax < 34)
    colmax = 34;
  auto separate = [&](size_t size) {
    if (colmax && column > colmax) {
      fputs(" \\\n ", fp);
      column = static_cast<unsigned>(size) + 1;
    } else {
      putc(' ', fp);
      column++;
    }
  };
  for (unsigned i = 0; i < d->target_count; i++) {
    size_t size = strlen(d->targets[i]);
    column += static_cast<unsigned>(size);
    if (i)
      separate(size);
    fputs(d->targets[i], fp);
  }
  putc(':', fp);
  column++;
  for (unsigned i = 0; i < d->prereq_count; i++) {
    size_t size = strlen(d->prereqs[i]);
    column += static_cast<unsigned>(size);
    separate(size);
    fputs(d->prereqs[i], fp);
  }
  putc('\n', fp);
}

void deps_phony_targets(const deps *d, FILE *fp)
{
  for (unsigned i = 1; i < d->prereq_count; i++) {
    putc('\n', fp);
    fputs(d->prereqs[i], fp);
    putc(':', fp);
    putc('\n', fp);
  }
}

int deps_save(deps *d, FILE *f)
{
  uint32_t count = d->prereq_count;
  if (fwrite(&count, sizeof count, 1, f) != 1)
    return -1;
  for (unsigned i = 0; i < d->prereq_count; i++) {
    size_t len = strlen(d->prereqs[i]);
    if (fwrite(&len, sizeof len, 1, f) != 1)
      return -1;
    if (len && fwrite(d->prereqs[i], len, 1, f) != 1)
      return -1;
  }
  return 0;
}

int deps_restore(deps *d, FILE *fd, const char *self)
{
  uint32_t count;
  if (fread(&count, 1, sizeof count, fd) != sizeof count)
    return -1;
  // Each length is checked against what the stream still holds when that
  // is known; otherwise the name is read in pieces, so that no length read
  // from the stream decides an allocation alone.
  constexpr size_t PIECE = 64 * 1024;
  size_t buf_size = 512;
  char *buf = static_cast<char *>(xmalloc(buf_size));
  int result = 0;
  for (uint32_t i = 0; i < count; i++) {
    size_t num_read;
    if (fread(&num_read, 1, sizeof num_read, fd) != sizeof num_read || num_read > bytes_left(fd) ||
        num_read >= SIZE_MAX - 128) {
      result = -1;
      break;
    }
    size_t have = 0;
    while (have < num_read) {
      size_t piece = num_read - have < PIECE ? num_read - have : PIECE;
      if (buf_size < have + piece + 1) {
        buf_size = have + piece + 1 + 127;
        buf = static_cast<char *>(xrealloc(buf, buf_size));
      }
      if (fread(buf + have, 1, piece, fd) != piece)
        break;
      have += piece;
    }
    // A saved name holds no NUL: one that does is no list of ours.
    if (have != num_read || memchr(buf, '\0', num_read)) {
      result = -1;
      break;
    }
    buf[num_read] = '\0';
    if (self && filename_cmp(buf, self) != 0)
      deps_add_dep(d, buf);
  }
  free(buf);
  return result;
}
