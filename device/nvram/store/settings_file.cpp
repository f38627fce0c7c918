/*
 * Turns a map of named settings into escaped text and back, and works out how much store room the
 * map needs. Parsing cuts the text at raw newlines and at the first raw "=" before it undoes any
 * escape, which works because writing escapes the newlines inside fields. The map keeps names
 * sorted, so equal maps give the same text.
 */
#include "settings_file.h"

#include "nvram_store.h"

namespace nvstore {

namespace {

// Undoes the escapes of one field; false on a stray backslash or a NUL.
bool unescape(std::string_view in, std::string &out)
{
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '\0')
      return false;
    if (c != '\\') {
      out += c;
      continue;
    }
    // Steps onto the second character of the pair; the loop's own increment then passes it.
    if (++i == in.size())
      return false;
    if (in[i] == '\\')
      out += '\\';
    else if (in[i] == 'n')
      out += '\n';
    else
      return false;
  }
  return true;
}

void escape(std::string_view in, std::string &out)
{
  for (char c : in) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
}

}  // namespace

bool parse_settings(std::string_view text, Settings &out)
{
  out.clear();
  std::string name, value;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Without a final newline nl is npos, and npos + 1 would wrap to 0 and the loop would never
    // end.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty())
      continue;
    // An escaped name never holds a raw "=", so the first one splits.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      return false;
    if (!unescape(line.substr(0, eq), name) || !unescape(line.substr(eq + 1), value))
      return false;
    out.insert_or_assign(name, value);
  }
  return true;
}

std::string format_settings(const Settings &s)
{
  std::string out;
  for (const auto &[name, value] : s) {
    escape(name, out);
    out += '=';
    escape(value, out);
    out += '\n';
  }
  return out;
}

std::size_t settings_room(const Settings &s)
{
  // Counts unescaped bytes: "a" set to "xy" adds 1 + 1 + 2 + 1 = 5 to the header.
  std::size_t n = NVRAM_HEADER_SIZE;
  for (const auto &[name, value] : s)
    n += name.size() + 1 + value.size() + 1;
  return n;
}

}  // namespace nvstore
