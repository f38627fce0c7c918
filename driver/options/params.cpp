// Parameters: the registered table, lookups by name, and the values of an
// option state, checked against each parameter's bounds.
#include <options/opts.h>
#include <options/params.h>
#include <options/target-hooks.h>

#include <trove/libtrove.h>

#include <cstring>

#include "opts-internal.h"

// Keeps one growing table of parameter rows and a flag that splits its life into two phases. While
// the flag is clear, rows are appended and defaults edited; finish_params sets it, and from then
// on values may be written. Those values live in int arrays passed in by the caller, where a
// compiler_param indexes both the table and the array. params_c_finalize drops the table and
// returns to the first phase.
param_info *compiler_params;

namespace {

size_t num_compiler_params;
// Defaults may change and rows be added only before; values be set only after.
bool params_finished;

}  // namespace

void add_params(const param_info params[], size_t n)
{
  velk_assert(!params_finished);
  // The table may move here, so a pointer to a row does not outlive the next call. The copy is
  // shallow: strings the rows point to must outlive the table.
  compiler_params = xresizevec(compiler_params, num_compiler_params + n);
  memcpy(compiler_params + num_compiler_params, params, n * sizeof(param_info));
  num_compiler_params += n;
}

void global_init_params()
{
  velk_assert(!params_finished);
  // These rows go in first, so that row numbers match the enum; the target hook then finds them in
  // place.
  add_params(lang_independent_params, LAST_PARAM);
  targetm_common.default_params_hook();
}

void finish_params()
{
  params_finished = true;
}

void params_c_finalize()
{
  free(compiler_params);
  compiler_params = nullptr;
  num_compiler_params = 0;
  params_finished = false;
}

size_t get_num_compiler_params()
{
  return num_compiler_params;
}

bool find_param(const char *name, compiler_param *index)
{
  for (size_t i = 0; i < num_compiler_params; i++)
    if (strcmp(compiler_params[i].option, name) == 0) {
      *index = static_cast<compiler_param>(i);
      return true;
    }
  return false;
}

const char *find_param_fuzzy(const char *name)
{
  velk_assert(name);
  auto_vec<const char *> names;
  for (size_t i = 0; i < num_compiler_params; i++)
    names.safe_push(compiler_params[i].option);
  return find_closest_string(name, &names);
}

// The result says whether the parameter takes named values at all; an unknown name still returns
// true, with *value_p at -1.
bool param_string_value_p(compiler_param index, const char *value_name, int *value_p)
{
  velk_assert(static_cast<size_t>(index) < num_compiler_params);
  const char *const *names = compiler_params[index].value_names;
  if (!names)
    return false;
  *value_p = -1;
  for (int i = 0; names[i]; i++)
    if (strcmp(names[i], value_name) == 0) {
      *value_p = i;
      break;
    }
  return true;
}

void set_param_value(const char *name, int value, int *params, int *params_set)
{
  // -1 is the caller's "no value"; it never reaches here.
  velk_assert(value != -1);
  compiler_param i;
  if (!find_param(name, &i)) {
    error("invalid parameter %qs", name);
    return;
  }
  const param_info &p = compiler_params[i];
  if (value < p.min_value) {
    error("minimum value of parameter %qs is %u", p.option, p.min_value);
    return;
  }
  // A maximum not above the minimum means no upper bound: with both 0, a value of 5000 passes.
  if (p.max_value > p.min_value && value > p.max_value) {
    error("maximum value of parameter %qs is %u", p.option, p.max_value);
    return;
  }
  velk_assert(params_finished);
  params[i] = value;
  if (params_set)
    params_set[i] = 1;
}

void maybe_set_param_value(compiler_param num, int value, int *params, const int *params_set)
{
  velk_assert(params_finished && static_cast<size_t>(num) < num_compiler_params);
  // A value already marked as set wins over this one, and the mark is left alone.
  if (!params_set[num])
    params[num] = value;
}

void set_default_param_value(compiler_param num, int value)
{
  velk_assert(!params_finished && static_cast<size_t>(num) < num_compiler_params);
  compiler_params[num].default_value = value;
}

int default_param_value(compiler_param num)
{
  velk_assert(static_cast<size_t>(num) < num_compiler_params);
  return compiler_params[num].default_value;
}

void init_param_values(int *params)
{
  velk_assert(params_finished);
  for (size_t i = 0; i < num_compiler_params; i++)
    params[i] = compiler_params[i].default_value;
}
