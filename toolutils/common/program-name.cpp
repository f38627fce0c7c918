// The name every message of a utility begins with, set first thing in each
// program's main.  On its own so that hdrtweak, whose reader shares it,
// links none of the helpers that need the object-file library.
#include "toolcomm.h"

const char *program_name = "";
