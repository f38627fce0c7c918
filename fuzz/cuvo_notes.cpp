// Fuzz target: cuvo over an arbitrary notes file, as though its counter
// data were missing (so that every function is solved and reported).  The
// first byte picks the report options.
// Links: cuvo_lib diag support trove
#include "cuvo_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  cuvo_fuzz::in_scratch here;
  cuvo_fuzz::write_file("in.cvno", data + 1, size - 1);
  cuvo_fuzz::run(data[0], true);
  return 0;
}
