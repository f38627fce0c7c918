// How hdrtweak writes what it planned.
//
// The edits of one command-line file are planned first, by the file they
// change (the file itself, or the members and nested archives a thin
// archive names), and written only when all of them passed.  Each file is
// held under an exclusive lock (flock) from before it is read until its
// writes end, so that two runs on one file take turns instead of mixing
// their edits.  An archive is rewritten whole: the edited copy is written
// beside it and renamed into its place, keeping its mode and owner, so
// that it is never seen half edited.  Where that cannot be done (the
// archive has other links, its directory is not writable, its owner
// cannot be kept) and for a file of its own (a few bytes of its header),
// the bytes are written in place.  SIGINT, SIGTERM and SIGHUP are held
// while anything is written.
#ifndef HDRTWEAK_WRITE_H
#define HDRTWEAK_WRITE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace hdrtweak {

// One change: the bytes at an offset of a file, before and after.
struct file_edit {
  uint64_t offset;
  std::vector<unsigned char> old_bytes, new_bytes;
  std::string what;   // the name for messages (file or member)
  const char *field;  // "ELF header" or "PT_NOTE segment"
};

// Plans an edit of the file open on fd, which `path' names; `in_archive'
// when the bytes lie in an archive.  False after reporting a failed stat.
bool plan_edit(int fd, const char *path, bool in_archive, file_edit edit);
bool planned_edits();
void forget_plan();

// Opens the file named on the command line for reading and writing, with
// its lock held (waiting for another holder), and makes sure that the name
// still leads to the locked file.  Null with errno set on failure.
FILE *open_locked(const char *path);

enum class commit_result {
  written,  // every edit is in place
  changed,  // a file changed since it was read: nothing written, plan again
  failed,   // reported; nothing is left changed
};

// Writes the plan; `top' is the stream of open_locked, whose lock is
// held.  The other files of the plan are locked first, in one order for
// every run, and checked to be as they were read.
commit_result commit_plan(FILE *top);

}  // namespace hdrtweak

#endif
