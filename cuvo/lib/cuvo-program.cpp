/*
 * Sets up the process-wide state of a cuvo program at its start, and prints the version text. The
 * start routine sets the program name first, then the standard streams and translations, and
 * initialises diagnostics last.
 */
#include <cuvo/cuvo-program.h>

#include <cuvo/cuvo.h>

#include <diag/diagnostic.h>
#include <support/libsupport.h>
#include <trove/libtrove.h>

#include <korvel/config.h>

#include <cstdio>
#include <cstring>

void cuvo_program_start(const char *argv0)
{
  const char *p = strrchr(argv0, '/');
  // Points into argv0, so that string must outlive progname.
  progname = p ? p + 1 : argv0;
  xmalloc_set_program_name(progname);
  hold_standard_descriptors();
  unlock_std_streams();
  velk_init_libintl();
  diagnostic_initialize(global_dc, 0);
}

void cuvo_print_version(const char *name)
{
  fnotice(stdout, "%s %s%s\n", name, KORVEL_PKGVERSION, cuvo_version_text);
  fnotice(stdout, "Copyright (C) 2026 The Korvel toolchain developers.\n");
  fnotice(stdout, "This program is free software; you may redistribute it under the terms of\n"
                  "the licence that comes with its sources.\n"
                  "This program has absolutely no warranty.\n");
}
