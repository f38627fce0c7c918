// Files: the file records, opening and reading a file into a padded,
// converted buffer, and stacking it as an input buffer.  The search chains,
// the caches and include handling build on these.
#include "internal.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

_cpp_file *make_cpp_file(cpp_reader *pfile, cpp_dir *dir, const char *fname)
{
  _cpp_file *file = XCNEW<_cpp_file>();
  file->fd = -1;
  file->found_in = dir;
  file->is_main = pfile->buffer == nullptr;
  file->name = xstrdup(fname);
  return file;
}

void destroy_cpp_file(_cpp_file *file)
{
  free(const_cast<unsigned char *>(file->contents_block));
  free(const_cast<char *>(file->name));
  if (file->path != file->name)
    free(const_cast<char *>(file->path));
  free(file);
}

// Opens the file's path; a directory, or a path through a non-directory,
// counts as missing.
bool open_file(_cpp_file *file)
{
  if (file->path[0] == '\0') {
    file->fd = 0;
  } else {
    file->fd = open(file->path, O_RDONLY | O_NOCTTY, 0666);
  }
  if (file->fd != -1) {
    if (fstat(file->fd, &file->stat) == 0) {
      if (!S_ISDIR(file->stat.st_mode)) {
        file->error = 0;
        return true;
      }
      errno = ENOENT;
    }
    int saved = errno;
    close(file->fd);
    file->fd = -1;
    errno = saved;
  } else if (errno == ENOTDIR) {
    errno = ENOENT;
  }
  file->error = errno;
  return false;
}

void open_file_failed(cpp_reader *pfile, _cpp_file *file, source_location loc)
{
  errno = file->error;
  // Without dependency output a file that cannot be opened is fatal.
  cpp_errno_filename(pfile, CPP_LEVEL_FATAL, file->path ? file->path : file->name, loc);
}

bool read_file_guts(cpp_reader *pfile, _cpp_file *file, source_location loc)
{
  if (S_ISBLK(file->stat.st_mode)) {
    cpp_error_at(pfile, CPP_LEVEL_ERROR, loc, "%s is a block device", file->path);
    return false;
  }
  bool regular = S_ISREG(file->stat.st_mode);
  size_t size;
  if (regular) {
    // A file too large to index is refused before anything is allocated.
    if (file->stat.st_size < 0 || static_cast<unsigned long long>(file->stat.st_size) > SIZE_MAX / 2) {
      errno = EFBIG;
      cpp_errno_filename(pfile, CPP_LEVEL_ERROR, file->path, loc);
      return false;
    }
    size = static_cast<size_t>(file->stat.st_size);
  } else {
    size = 8 * 1024;
  }
  unsigned char *buf = XNEWVEC<unsigned char>(size + CPP_BUFFER_PADDING);
  size_t total = 0;
  ssize_t count;
  while ((count = read(file->fd, buf + total, size - total)) > 0) {
    total += static_cast<size_t>(count);
    if (total == size) {
      if (regular)
        break;
      size *= 2;
      buf = XRESIZEVEC<unsigned char>(buf, size + CPP_BUFFER_PADDING);
    }
  }
  if (count < 0) {
    cpp_errno_filename(pfile, CPP_LEVEL_ERROR, file->path, loc);
    free(buf);
    return false;
  }
  if (regular && total != size)
    cpp_error_at(pfile, CPP_LEVEL_WARNING, loc, "%s is shorter than expected", file->path);

  const unsigned char *block;
  off_t converted;
  file->contents = _cpp_convert_input(pfile, pfile->opts.input_charset, buf, size + CPP_BUFFER_PADDING, total,
                                      &block, &converted);
  file->contents_block = block;
  file->stat.st_size = converted;
  file->contents_valid = true;
  return true;
}

bool read_file(cpp_reader *pfile, _cpp_file *file, source_location loc)
{
  if (file->contents_valid)
    return true;
  if (file->unreadable || file->error)
    return false;
  if (file->fd == -1 && !open_file(file)) {
    open_file_failed(pfile, file, loc);
    return false;
  }
  file->unreadable = !read_file_guts(pfile, file, loc);
  if (file->fd != 0)
    close(file->fd);
  file->fd = -1;
  return !file->unreadable;
}

}  // namespace

_cpp_file *_cpp_find_main_file(cpp_reader *pfile, const char *fname)
{
  _cpp_file *file = make_cpp_file(pfile, &pfile->no_search_path, fname);
  file->path = file->name;
  file->next = pfile->all_files;
  pfile->all_files = file;
  if (!open_file(file)) {
    open_file_failed(pfile, file, 0);
    return nullptr;
  }
  return file;
}

bool _cpp_stack_file(cpp_reader *pfile, _cpp_file *file, bool, source_location loc)
{
  if (file->once_only)
    return false;
  if (!read_file(pfile, file, loc))
    return false;
  unsigned char sysp = 0;
  if (pfile->buffer)
    sysp = pfile->buffer->sysp;
  if (file->found_in && file->found_in->system_kind > sysp)
    sysp = file->found_in->system_kind;
  file->contents_valid = false;
  file->times_stacked++;
  cpp_buffer *buffer =
      cpp_push_buffer(pfile, file->contents, static_cast<size_t>(file->stat.st_size),
                      pfile->opts.preprocessed && !pfile->opts.directives_only);
  buffer->file = file;
  buffer->sysp = sysp;
  buffer->to_free = file->contents_block;
  pfile->guard_valid = true;
  pfile->guard_macro = nullptr;
  _cpp_do_file_change(pfile, LC_ENTER, file->path, 1, sysp);
  return true;
}

void _cpp_pop_file_buffer(cpp_reader *pfile, _cpp_file *file, const unsigned char *to_free)
{
  if (pfile->guard_valid && !file->include_guard)
    file->include_guard = pfile->guard_macro;
  pfile->guard_valid = false;
  free(const_cast<unsigned char *>(to_free));
  if (to_free == file->contents_block) {
    file->contents_block = nullptr;
    file->contents = nullptr;
    file->contents_valid = false;
  }
}

void _cpp_cleanup_files(cpp_reader *pfile)
{
  for (_cpp_file *file = pfile->all_files; file;) {
    _cpp_file *next = file->next;
    destroy_cpp_file(file);
    file = next;
  }
  pfile->all_files = nullptr;
}
