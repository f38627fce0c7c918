// Helpers shared by the files of cuvo-tool's profile code, not part of the
// library's interface.
#ifndef CUVO_PROFILE_INTERNAL_H
#define CUVO_PROFILE_INTERNAL_H

#include <cuvo/cuvo-profile.h>

#include <diag/diagnostic-core.h>

// An internal error that names the module of the profile code it belongs
// to ("libcuvo-util", "libcuvo-merge", "libcuvo-driver") and the function.
#define cuvo_module_assert(MODULE, EXPR) ((void)(!(EXPR) ? fancy_abort(MODULE, __LINE__, __func__), 0 : 0))

// Frees one function entry and its counter arrays.
void cuvo_free_fn_info(cuvo_fn_info *fn);

#endif
