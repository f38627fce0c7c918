// Text form of a set of settings, shared by the store's working, committed
// and defaults files.
//
// One line per setting: NAME "=" VALUE "\n".  NAME holds no "=".  In NAME and
// VALUE a backslash is written "\\" and a newline "\n" (backslash, n); every
// other byte but NUL stands as it is.  Empty lines are skipped, so a
// hand-written file may have them; the last line may lack its newline.
// Anything else (a line without "=", another backslash pair, a NUL) makes the
// file damaged.  Of two lines with one name the later wins.
#ifndef KORVEL_NVRAM_SETTINGS_FILE_H
#define KORVEL_NVRAM_SETTINGS_FILE_H

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace nvstore {

using Settings = std::map<std::string, std::string, std::less<>>;

// Replaces OUT by the settings of TEXT; false (OUT unspecified) when TEXT is
// damaged.
bool parse_settings(std::string_view text, Settings &out);

std::string format_settings(const Settings &s);

// The room the settings take in the store: the fixed header and each
// "NAME=VALUE" with its NUL.
std::size_t settings_room(const Settings &s);

}  // namespace nvstore

#endif
