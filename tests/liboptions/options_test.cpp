/*
 * Gives the option tests a freshly prepared process and a short way to feed it command lines.
 * run() starts a child, prepares it with start_options(), calls the test's function and returns
 * the output and status collected. Within that function, handle() decodes the arguments through
 * decode() and passes each option on with the set from test_handlers(). The results land in the
 * process-wide option records, so handle() relies on start_options() having run before it.
 */
#include "options_test.h"

#include "child_capture.h"

#include <options/params.h>
#include <options/target-hooks.h>

#include <diag/diagnostic.h>

#include <cstdio>
#include <cstdlib>

namespace options_test {

namespace {

bool accept_all(velk_options *, velk_options *, const cl_decoded_option *, unsigned int, int, source_location,
                const cl_option_handlers *, diagnostic_context *, void (*)())
{
  return true;
}

bool report_unknown(const cl_decoded_option *)
{
  return true;
}

void note_wrong_lang(const cl_decoded_option *decoded, unsigned int)
{
  printf("wrong-lang %s\n", decoded->orig_text);
}

}  // namespace

child_result run(const std::function<void()> &fn)
{
  korvel_test::captured_run c = korvel_test::run_captured([&] {
    start_options();
    fn();
  });
  return {std::move(c.out), std::move(c.err), c.status};
}

void start_options()
{
  progname = "velk";
  diagnostic_initialize(global_dc, 0);
  global_init_params();
  finish_params();
  init_opts_obstack();
  init_options_struct(&global_options, &global_options_set);
}

const cl_option_handlers *test_handlers()
{
  // Static, so the pointer returned stays valid. The 3 counts the handler and mask pairs and must
  // change with them.
  static const cl_option_handlers handlers = {
      report_unknown,
      note_wrong_lang,
      hook_void_void,
      3,
      {{accept_all, OPTION_CLASS_DRIVER},
       {common_handle_option, OPTION_CLASS_COMMON},
       {target_handle_option, OPTION_CLASS_TARGET}},
  };
  return &handlers;
}

std::vector<cl_decoded_option> decode(const std::vector<const char *> &args, unsigned int mask)
{
  std::vector<const char *> argv = {"velk"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);
  cl_decoded_option *decoded;
  unsigned int count;
  // The count leaves out the closing null: one argument makes three entries, and 2 is passed.
  decode_cmdline_options_to_array(static_cast<unsigned int>(argv.size() - 1), argv.data(), mask, &decoded, &count);
  // Copies the records so the array can be freed; the strings they point to are not copied.
  std::vector<cl_decoded_option> result(decoded, decoded + count);
  free(decoded);
  return result;
}

void handle(const std::vector<const char *> &args, unsigned int mask)
{
  std::vector<cl_decoded_option> decoded = decode(args, mask);
  for (size_t i = 1; i < decoded.size(); i++)
    read_cmdline_option(&global_options, &global_options_set, &decoded[i], 0, mask, test_handlers(), global_dc);
}

std::string code_text(size_t code)
{
  // Tested first, so the table is indexed only within its bounds.
  if (code < cl_options_count)
    return cl_options[code].text;
  switch (code) {
  case OPTION_CODE_UNKNOWN:
    return "<unknown>";
  case OPTION_CODE_IGNORE:
    return "<ignore>";
  case OPTION_CODE_PROGRAM_NAME:
    return "<program>";
  case OPTION_CODE_INPUT_FILE:
    return "<input>";
  }
  return "<" + std::to_string(code) + ">";
}

}  // namespace options_test
