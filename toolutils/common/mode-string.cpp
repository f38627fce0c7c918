// The ls-style mode string of a file's mode bits.
#include "toolcomm.h"

#include <sys/stat.h>

namespace {

char file_type_letter(unsigned long mode)
{
  if (S_ISDIR(mode))
    return 'd';
  if (S_ISLNK(mode))
    return 'l';
  if (S_ISBLK(mode))
    return 'b';
  if (S_ISCHR(mode))
    return 'c';
  if (S_ISSOCK(mode))
    return 's';
  if (S_ISFIFO(mode))
    return 'p';
  return '-';
}

// One rwx triple; a special bit shows in the execute place, lower case
// when the execute bit is also set.
void triple(unsigned long mode, unsigned shift, bool special, char special_letter, char *out)
{
  out[0] = (mode >> shift) & 4 ? 'r' : '-';
  out[1] = (mode >> shift) & 2 ? 'w' : '-';
  bool exec = (mode >> shift) & 1;
  if (special)
    out[2] = exec ? special_letter : static_cast<char>(special_letter - 'a' + 'A');
  else
    out[2] = exec ? 'x' : '-';
}

}  // namespace

void mode_string(unsigned long mode, char *buf)
{
  buf[0] = file_type_letter(mode);
  triple(mode, 6, mode & S_ISUID, 's', buf + 1);
  triple(mode, 3, mode & S_ISGID, 's', buf + 4);
  triple(mode, 0, mode & S_ISVTX, 't', buf + 7);
}
