// The ar archive format, shared by every reader and writer of archives
// (the object library's core and hdrtweak's small reader): the magic
// strings, the member header as it lies in the file with the offset and
// length of each field, and the names of the special members.  All header
// fields are ASCII, padded with blanks.
#ifndef TROVE_AR_CONST_H
#define TROVE_AR_CONST_H

#include <cstddef>
#include <cstring>

namespace ar_format {

constexpr char ARMAG[] = "!<arch>\n";   // ordinary archive
constexpr char ARMAGT[] = "!<thin>\n";  // thin archive: members stay in their own files
constexpr size_t SARMAG = 8;
constexpr char ARFMAG[] = "`\n";  // ends every member header

// Whether the SARMAG bytes at magic open an archive; *thin says which kind.
inline bool is_archive_magic(const char *magic, bool *thin)
{
  *thin = std::memcmp(magic, ARMAGT, SARMAG) == 0;
  return *thin || std::memcmp(magic, ARMAG, SARMAG) == 0;
}

// One member header: name, date, owner, group, mode, size, "`\n".
struct ar_hdr {
  char ar_name[16];
  char ar_date[12];  // decimal seconds
  char ar_uid[6];    // decimal
  char ar_gid[6];    // decimal
  char ar_mode[8];   // octal
  char ar_size[10];  // decimal
  char ar_fmag[2];
};

// The same fields as offsets and lengths, for code that fills a header in
// place.
constexpr size_t NAME_OFF = offsetof(ar_hdr, ar_name), NAME_LEN = sizeof ar_hdr::ar_name;
constexpr size_t DATE_OFF = offsetof(ar_hdr, ar_date), DATE_LEN = sizeof ar_hdr::ar_date;
constexpr size_t UID_OFF = offsetof(ar_hdr, ar_uid), UID_LEN = sizeof ar_hdr::ar_uid;
constexpr size_t GID_OFF = offsetof(ar_hdr, ar_gid), GID_LEN = sizeof ar_hdr::ar_gid;
constexpr size_t MODE_OFF = offsetof(ar_hdr, ar_mode), MODE_LEN = sizeof ar_hdr::ar_mode;
constexpr size_t SIZE_OFF = offsetof(ar_hdr, ar_size), SIZE_LEN = sizeof ar_hdr::ar_size;
constexpr size_t FMAG_OFF = offsetof(ar_hdr, ar_fmag), FMAG_LEN = sizeof ar_hdr::ar_fmag;
constexpr size_t HDR_SIZE = sizeof(ar_hdr);
static_assert(HDR_SIZE == 60 && FMAG_OFF == 58 && SIZE_OFF == 48 && MODE_OFF == 40 && DATE_OFF == 16);

// Name fields (16 bytes each, blank-padded) of the special members.
constexpr char SYSV_MAP_NAME[] = "/               ";
constexpr char SYM64_MAP_NAME[] = "/SYM64/         ";
constexpr char BSD_MAP_NAME[] = "__.SYMDEF       ";
constexpr char BSD_MAP_NAME_SLASH[] = "__.SYMDEF/      ";
constexpr char BSD44_MAP_FIELD[] = "#1/20           ";  // "__.SYMDEF SORTED" as a BSD 4.4 name
constexpr char SYSV_NAMES_NAME[] = "//              ";
constexpr char BSD_NAMES_NAME[] = "ARFILENAMES/    ";
static_assert(sizeof SYSV_MAP_NAME - 1 == NAME_LEN && sizeof SYM64_MAP_NAME - 1 == NAME_LEN &&
              sizeof BSD_MAP_NAME - 1 == NAME_LEN && sizeof BSD_MAP_NAME_SLASH - 1 == NAME_LEN &&
              sizeof BSD44_MAP_FIELD - 1 == NAME_LEN && sizeof SYSV_NAMES_NAME - 1 == NAME_LEN &&
              sizeof BSD_NAMES_NAME - 1 == NAME_LEN);

// A BSD 4.4 name: "#1/" and the length of the name stored at the data start.
constexpr char BSD44_PREFIX[] = "#1/";
constexpr size_t BSD44_PREFIX_LEN = 3;

// The BSD map's date is kept this many seconds ahead of the file's
// modification time, so that the map never looks older than the archive.
constexpr long ARMAP_TIME_OFFSET = 60;

// Where the map's date field lies in the file: right after the magic.
constexpr size_t ARMAP_DATE_POS = SARMAG + DATE_OFF;

}  // namespace ar_format

#endif
