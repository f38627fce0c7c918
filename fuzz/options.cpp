// Option decoding and handling over arbitrary command lines.  The first
// byte chooses the class mask (the driver's, or a C or C++ compiler's) and
// whether the optimisation-level defaults and final checks run; the rest,
// split at newlines and NULs, is the argument vector.  Every decoded option
// is handled through the driver's handler set; then the ARM spec functions
// see the -mcpu=, -march=, -mfpu= and -mfloat-abi= values that were given.
//
// Settings that end a run on the next error (-Wfatal-errors, -fmax-errors=)
// are undone after each option, -dH (core dumps for the whole process) is
// left out, and the option state is rebuilt and its allocations freed after
// each input.
// Links: options diag support trove
#include <options/arm.h>
#include <options/opts.h>
#include <options/params.h>
#include <options/target-hooks.h>

#include <diag/diagnostic.h>
#include <diag/pretty-print.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

FILE *sink;
void *obstack_mark;

bool accept_all(velk_options *, velk_options *, const cl_decoded_option *, unsigned int, int, source_location,
                const cl_option_handlers *, diagnostic_context *, void (*)())
{
  return true;
}

bool report_unknown(const cl_decoded_option *)
{
  return true;
}

void ignore_wrong_lang(const cl_decoded_option *, unsigned int) {}

const cl_option_handlers handlers = {
    report_unknown,
    ignore_wrong_lang,
    hook_void_void,
    3,
    {{accept_all, OPTION_CLASS_DRIVER},
     {common_handle_option, OPTION_CLASS_COMMON},
     {target_handle_option, OPTION_CLASS_TARGET}},
};

void reset_state()
{
  diagnostic_initialize(global_dc, 0);
  global_dc->printer->buffer->stream = sink;
  init_options_struct(&global_options, &global_options_set);
}

void free_state()
{
  auto free_vec = [](void *cell) {
    if (cell) {
      vec_free(*static_cast<deferred_option_cell *>(cell));
      free(cell);
    }
  };
  free_vec(global_options.common_deferred_options);
  for (void *list : {global_options.flag_instrument_functions_exclude_files,
                     global_options.flag_instrument_functions_exclude_functions}) {
    vec<char *> *v = static_cast<vec<char *> *>(list);
    vec_free(v);
  }
  free(global_options.help_printed);
  free(global_options.help_enum_printed);
  finalize_options_struct(&global_options);
  free(global_options_set.param_values);
  diagnostic_finish(global_dc);
  obstack_free(&opts_obstack, obstack_mark);
  obstack_mark = obstack_alloc(&opts_obstack, 1);
}

void spec_functions()
{
  const velk_options &o = global_options;
  std::vector<const char *> pairs;
  if (o.arm_cpu_string) {
    pairs.push_back("cpu");
    pairs.push_back(o.arm_cpu_string);
    arm_rewrite_selected_cpu(o.arm_cpu_string);
  }
  if (o.arm_arch_string) {
    pairs.push_back("arch");
    pairs.push_back(o.arm_arch_string);
    arm_rewrite_selected_arch(o.arm_arch_string);
    const char *arch[] = {"arch", o.arm_arch_string};
    arm_asm_auto_mfpu(2, arch);
    const char *be8[] = {"big", "arch", o.arm_arch_string};
    arm_be8_option(3, be8);
  }
  if (pairs.empty())
    return;
  arm_target_thumb_only(static_cast<int>(pairs.size()), pairs.data());
  const char *fpu;
  if (global_options_set.arm_fpu_index &&
      enum_value_to_arg(cl_enums[CL_ENUM_arm_fpu].values, &fpu, o.arm_fpu_index, OPTION_CLASS_DRIVER) && fpu) {
    pairs.push_back("fpu");
    pairs.push_back(fpu);
  }
  const char *abi;
  if (global_options_set.arm_float_abi &&
      enum_value_to_arg(cl_enums[CL_ENUM_float_abi_type].values, &abi, o.arm_float_abi, OPTION_CLASS_DRIVER) && abi) {
    pairs.push_back("abi");
    pairs.push_back(abi);
  }
  arm_canon_arch_option(static_cast<int>(pairs.size()), pairs.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  sink = fopen("/dev/null", "w");
  progname = "velk";
  global_init_params();
  finish_params();
  init_opts_obstack();
  obstack_mark = obstack_alloc(&opts_obstack, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size == 0 || size > 4096)
    return 0;
  static const unsigned int masks[] = {OPTION_CLASS_DRIVER, OPTION_CLASS_COMMON | OPTION_CLASS_TARGET | 0x10,
                                       OPTION_CLASS_COMMON | OPTION_CLASS_TARGET | 0x20, OPTION_CLASS_DRIVER};
  unsigned int mask = masks[data[0] & 3];
  bool optimize = data[0] & 4;

  std::vector<std::string> words = {"velk"};
  std::string word;
  for (size_t i = 1; i < size; i++) {
    char c = static_cast<char>(data[i]);
    if (c == '\n' || c == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  words.push_back(word);
  std::vector<const char *> argv;
  for (const std::string &w : words)
    argv.push_back(w.c_str());
  argv.push_back(nullptr);

  // Help listings go nowhere.
  fflush(stdout);
  int saved_stdout = dup(1);
  dup2(fileno(sink), 1);
  reset_state();
  cl_decoded_option *decoded;
  unsigned int count;
  decode_cmdline_options_to_array(static_cast<unsigned int>(words.size()), argv.data(), mask, &decoded, &count);
  if (optimize && mask != OPTION_CLASS_DRIVER)
    default_options_optimization(&global_options, &global_options_set, decoded, count, 0, mask, &handlers, global_dc);
  for (unsigned int i = 1; i < count; i++) {
    if (decoded[i].code == OPTION_CODE_INPUT_FILE)
      continue;
    // -dH sets up core dumps: the process's abort handling and limits.
    if (decoded[i].code == OPT_d && decoded[i].arg && strchr(decoded[i].arg, 'H'))
      continue;
    read_cmdline_option(&global_options, &global_options_set, &decoded[i], 0, mask, &handlers, global_dc);
    global_dc->fatal_errors = false;
    global_dc->max_errors = 0;
    global_dc->abort_on_error = false;
  }
  if (optimize && mask != OPTION_CLASS_DRIVER)
    finish_options(&global_options, &global_options_set, 0);
  spec_functions();
  free(decoded);
  free_state();
  fflush(stdout);
  dup2(saved_stdout, 1);
  close(saved_stdout);
  return 0;
}
