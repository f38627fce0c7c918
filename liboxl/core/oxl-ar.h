// The ar archive format: magic strings, the member header's fields and
// the names of the special members.  All header fields are ASCII, padded
// with blanks.
#ifndef OXL_AR_H
#define OXL_AR_H

#include <cstddef>
#include <cstring>

namespace oxl_ar {

constexpr char ARMAG[] = "!<arch>\n";   // ordinary archive
constexpr char ARMAGT[] = "!<thin>\n";  // thin archive: members stay in their own files
constexpr size_t SARMAG = 8;
constexpr char ARFMAG[] = "`\n";        // ends every member header

// Whether the SARMAG bytes at magic open an archive; *thin says which kind.
inline bool is_archive_magic(const char *magic, bool *thin)
{
  *thin = std::memcmp(magic, ARMAGT, SARMAG) == 0;
  return *thin || std::memcmp(magic, ARMAG, SARMAG) == 0;
}

// Member header: offset and length of each field.
constexpr size_t NAME_OFF = 0, NAME_LEN = 16;
constexpr size_t DATE_OFF = 16, DATE_LEN = 12;  // decimal seconds
constexpr size_t UID_OFF = 28, UID_LEN = 6;     // decimal
constexpr size_t GID_OFF = 34, GID_LEN = 6;     // decimal
constexpr size_t MODE_OFF = 40, MODE_LEN = 8;   // octal
constexpr size_t SIZE_OFF = 48, SIZE_LEN = 10;  // decimal
constexpr size_t FMAG_OFF = 58, FMAG_LEN = 2;
constexpr size_t HDR_SIZE = 60;
static_assert(FMAG_OFF + FMAG_LEN == HDR_SIZE);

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

}  // namespace oxl_ar

#endif
