// Parameters: named integer tuning values given as "--param NAME=VALUE".
// The built-in table is registered once at start-up; every option state
// carries its own array of values (param_values), and the set-record's
// array marks those set explicitly.
#ifndef OPTIONS_PARAMS_H
#define OPTIONS_PARAMS_H

#include <options/params-enum.h>

#include <cstddef>

struct param_info {
  const char *option;  // the name after "--param"; null ends a table
  int default_value;
  int min_value;
  int max_value;  // checked only when above min_value
  const char *help;
  const char *const *value_names;  // null, or names that stand for their index
};

extern const param_info lang_independent_params[];  // LAST_PARAM rows and an end row
extern param_info *compiler_params;

// Registers the built-in table, then the target's parameter hook.
void global_init_params();
void add_params(const param_info params[], size_t n);
// After this, defaults are fixed and values may be set.
void finish_params();
void params_c_finalize();
size_t get_num_compiler_params();
bool find_param(const char *name, compiler_param *index);
// The closest registered name, or null.
const char *find_param_fuzzy(const char *name);
// False when the parameter has no value names; else true with the index of
// the first equal name, or -1.
bool param_string_value_p(compiler_param index, const char *value_name, int *value_p);
// Reports a value out of range or an unknown name.
void set_param_value(const char *name, int value, int *params, int *params_set);
void maybe_set_param_value(compiler_param num, int value, int *params, const int *params_set);
void set_default_param_value(compiler_param num, int value);
int default_param_value(compiler_param num);
void init_param_values(int *params);

#endif
