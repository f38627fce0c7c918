// TEMPORARY stand-in (see ../README): the reporting calls the coverage
// library makes, until the diagnostics engine is on main.
#ifndef INTERIM_DIAGNOSTIC_CORE_H
#define INTERIM_DIAGNOSTIC_CORE_H

#include <cstdio>

typedef unsigned int location_t;
extern location_t input_location;
extern const char *progname;
struct diagnostic_context;
extern diagnostic_context *global_dc;

void fnotice(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void fatal_error(location_t loc, const char *format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void internal_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fancy_abort(const char *file, int line, const char *function);
void velk_init_libintl();

#endif
