// hdrtweak's own small reader: message helpers, integer getters and putters
// for either byte order, and a reader of ar archives (regular and thin, with their
// symbol index, long-name table and nested archives) that yields member
// names and positions.  It does not use the object-file library: what it
// reads from files goes through the support library's bounded cursor
// (trove/byte-reader.h), like everything else that reads outside bytes.
#ifndef ELFCOMM_H
#define ELFCOMM_H

#include <trove/ar-const.h>
#include <trove/byte-reader.h>

#include <cstdint>
#include <cstdio>

namespace elfcomm {

// Messages: standard output is flushed, then "<program>: Error: " or
// "<program>: Warning: " and the message (which carries its own line end)
// go to standard error.  The program name is `program_name` (toolcomm.h).
void error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void warn(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The unsigned value of a field of 1 to 8 bytes (already read into memory)
// in that byte order; any other size is an internal error that ends the
// process.
uint64_t byte_get_little_endian(const unsigned char *field, int size);
uint64_t byte_get_big_endian(const unsigned char *field, int size);

// Stores the low bytes of the value in 1, 2, 3, 4 or 8 bytes; any other
// size is an internal error that ends the process.
void byte_put_little_endian(unsigned char *field, uint64_t value, int size);
void byte_put_big_endian(unsigned char *field, uint64_t value, int size);

// Chosen per file by its byte order (select_byte_order).
extern uint64_t (*byte_get)(const unsigned char *field, int size);
extern void (*byte_put)(unsigned char *field, uint64_t value, int size);
void select_byte_order(bool big_endian);

// byte_get sign-extended from 1, 2, 3 or 4 bytes; 5 to 8 bytes as read.
int64_t byte_get_signed(const unsigned char *field, int size);
// The two 32-bit halves of an 8-byte field in the byte order chosen: the
// first four bytes are the high half of a big-endian file, the last four
// of a little-endian one.
void byte_get_64(const unsigned char *field, uint64_t *high, uint64_t *low);

// Archive layout: the format's own constants and member header.
using namespace ar_format;

// The state of one archive being read.
struct archive_state {
  char *file_name;        // malloc'd copy
  FILE *file;             // the caller's stream (a nested archive's is ours)
  uint64_t index_num;     // entries of the symbol index
  uint64_t *index_array;  // member-header offsets, malloc'd
  char *sym_table;        // symbol names, malloc'd
  unsigned long sym_size;
  char *longnames;  // long-name table, malloc'd, one extra NUL
  unsigned long longnames_size;
  uint64_t next_arhdr_offset;  // where the next member header is read
  uint64_t nested_member_origin;
  bool is_thin_archive;
  bool uses_64bit_indices;
  ar_hdr arhdr;         // the member header read last
  char short_name[17];  // a 16-character short name, terminated
};

// Prepares the state for the archive open on the stream: reads the symbol
// index (with its names when asked) and the long-name table.  0 on
// success, 1 on failure (reported).
int setup_archive(archive_state *arch, const char *file_name, FILE *file, bool is_thin_archive, bool read_symbols);
// Frees what the state owns apart from the stream.
void release_archive(archive_state *arch);
// Opens (or keeps, when it is already the one open) the nested archive of
// that name.  0 on success, 1 on failure (reported).
int setup_nested_archive(archive_state *nested_arch, const char *nested_name);
// Reads the symbol index whose header is the state's current header, with
// entries of that size; then the next member header.
bool process_archive_index_and_symbols(archive_state *arch, unsigned int sizeof_ar_index, bool read_symbols);

// The name of the member whose header was read last, or null after an
// error (reported).  The text lives in the state (or in the nested state)
// until its next header is read.
const char *get_archive_member_name(archive_state *arch, archive_state *nested_arch);
// The same for the member whose header is at that offset.
const char *get_archive_member_name_at(archive_state *arch, uint64_t offset, archive_state *nested_arch);
// "archive(member)", "archive[nested(member)]" or "archive[member]", new
// heap text; null when out of memory (reported).
char *make_qualified_name(const archive_state *arch, const archive_state *nested_arch, const char *member_name);
// The member name taken relative to the archive's directory, new heap text;
// null on failure (reported).
char *adjust_relative_path(const char *file_name, const char *name, unsigned long name_len);

// Opens a file that an archive names (a thin member or a nested archive)
// with the given stdio mode, only when it is an ordinary file: naming a
// device or a FIFO must not block or act on it.  On failure reports
// "Input file '%s' is not readable" or "'%s' is not an ordinary file" and
// returns null.
FILE *open_archive_named_file(const char *path, const char *mode);
// When set, only paths it accepts are opened through open_archive_named_file
// (the fuzz target confines itself to its own directory with it).
extern bool (*archive_path_filter)(const char *path);

// The decimal value of an archive header field, read like strtol up to the
// field's end.
long ar_field_value(const char *field, size_t len);

}  // namespace elfcomm

#endif
