// A fault behind a six-byte word: a blind search would hardly reach it,
// while a search guided by edge coverage and compared constants finds it
// in a few thousand runs.
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size >= 6 && data[0] == 'K' && data[1] == 'o' && data[2] == 'r' && data[3] == 'v' && data[4] == 'e' &&
      data[5] == 'l')
    abort();
  return 0;
}
