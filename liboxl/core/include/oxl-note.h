// The header of an ELF note as it lies in a file.  The core reads a few
// notes itself (the build identifier of separate debug files, the ARM
// architecture note); the ELF layer walks every note section with it.
#ifndef OXL_NOTE_H
#define OXL_NOTE_H

// The owner name (namesz bytes) and the descriptor (descsz bytes) follow,
// each padded to the note's alignment.
struct oxl_external_note {
  unsigned char namesz[4];
  unsigned char descsz[4];
  unsigned char type[4];
};
static_assert(sizeof(oxl_external_note) == 12);

#endif
