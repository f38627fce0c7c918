// Colours of diagnostics: ANSI SGR sequences by capability name.
//
// color_dict holds each capability's start sequence (ESC [ params m ESC [K);
// VELK_COLORS ("error=01;31:warning=01;35:...") overrides them, and a
// VELK_COLORS that is set but empty turns colour off.  Callers pass the
// printer's colour flag to colorize_start and colorize_stop, which give
// empty strings when it is off.
#ifndef DIAG_DIAGNOSTIC_COLOR_H
#define DIAG_DIAGNOSTIC_COLOR_H

#include <cstddef>
#include <cstring>

// The values of -fdiagnostics-color=.
enum diagnostic_color_rule_t {
  DIAGNOSTICS_COLOR_NO = 0,
  DIAGNOSTICS_COLOR_YES = 1,
  DIAGNOSTICS_COLOR_AUTO = 2,
};

struct color_capability {
  const char *name;
  const char *value;
  unsigned char name_length;
  bool owns_value;  // value allocated by parse_velk_colors
};

// The capabilities in table order, ended by a row with a null name.
extern color_capability color_dict[];

const char *colorize_start(bool show_color, const char *name, size_t name_length);
inline const char *colorize_start(bool show_color, const char *name)
{
  return colorize_start(show_color, name, strlen(name));
}
const char *colorize_stop(bool show_color);
// Whether to colour under the rule; reads VELK_COLORS when colour may be on.
bool colorize_init(diagnostic_color_rule_t rule);
// Applies VELK_COLORS to color_dict; whether colour stays on.
bool parse_velk_colors();

#endif
