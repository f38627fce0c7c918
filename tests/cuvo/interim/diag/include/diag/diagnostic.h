// TEMPORARY stand-in (see ../README).
#ifndef INTERIM_DIAGNOSTIC_H
#define INTERIM_DIAGNOSTIC_H

#include <diag/diagnostic-core.h>

void diagnostic_initialize(diagnostic_context *context, int n_opts);

#endif
