// The strings scanner over any bytes.  The first byte picks the encoding and
// the settings, the second the minimum length, the third the size of the
// pieces the rest arrives in.  The output must match the one-character
// model, whether the input comes whole or cut into pieces, on the portable
// scan and on the 512-bit one where the processor has it.
// Links: toolcomm trove
#include "strings-model.h"
#include "strings-scan.h"

#include <cstdint>
#include <string>

namespace {

void append(void *context, const char *data, size_t size)
{
  static_cast<std::string *>(context)->append(data, size);
}

std::string run(const strings_settings &s, const uint8_t *data, size_t size, size_t piece, uint64_t offset)
{
  std::string out;
  strings_scanner scanner(s, append, &out);
  scanner.begin(offset);
  for (size_t i = 0; i < size; i += piece)
    scanner.feed(data + i, std::min(piece, size - i));
  scanner.finish();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 3)
    return 0;
  static const char encodings[] = "sSblBLsS";
  static const int radixes[] = {0, 8, 10, 16};
  strings_settings s;
  s.encoding = encodings[data[0] & 7];
  s.include_all_whitespace = (data[0] & 0x08) != 0;
  s.address_radix = radixes[data[0] >> 4 & 3];
  s.filename = (data[0] & 0x40) != 0 ? "f" : nullptr;
  s.output_separator = (data[0] & 0x80) == 0 ? nullptr : (data[2] & 1) != 0 ? "<>" : "|";
  s.string_min = data[1] % 80 + 1;
  const size_t piece = data[2] % 97 + 1;
  const uint64_t offset = data[2] * 977u;

  const uint8_t *in = data + 3;
  const size_t n = size - 3;
  const std::string want = strings_model::scan(s, in, n, offset);
  static const bool vector512 = strings_scan_vector512;
  strings_scan_vector512 = vector512;
  if (run(s, in, n, n + 1, offset) != want || run(s, in, n, piece, offset) != want)
    __builtin_trap();
  if (vector512) {
    strings_scan_vector512 = false;
    const bool same = run(s, in, n, piece, offset) == want;
    strings_scan_vector512 = true;
    if (!same)
      __builtin_trap();
  }
  return 0;
}
