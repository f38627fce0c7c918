// The version banner every binary utility prints for --version.
#include "toolcomm.h"

#include <cstdio>
#include <cstdlib>

#include <korvel/config.h>

void print_version(const char *name)
{
  std::printf("ZUN %s %s\n", name, KORVEL_VERSION_TEXT);
  std::printf("Copyright (C) 2026 The Korvel toolchain developers.\n");
  std::printf("This program is free software; you may redistribute it under the terms of\n"
              "the licence that comes with its sources.\n"
              "This program has absolutely no warranty.\n");
  std::exit(0);
}
