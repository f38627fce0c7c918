#include "options_test.h"

#include <options/params.h>
#include <options/target-hooks.h>

#include <diag/diagnostic.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace options_test {

namespace {

std::string slurp(int fd)
{
  std::string text;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(n));
  return text;
}

int temp_file()
{
  char name[] = "/tmp/options-test-XXXXXX";
  int fd = mkstemp(name);
  unlink(name);
  return fd;
}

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
  fflush(stdout);
  fflush(stderr);
  int out = temp_file(), err = temp_file();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    dup2(err, 2);
    start_options();
    fn();
    fflush(stdout);
    fflush(stderr);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  child_result r{slurp(out), slurp(err), WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
  close(out);
  close(err);
  return r;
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
  decode_cmdline_options_to_array(static_cast<unsigned int>(argv.size() - 1), argv.data(), mask, &decoded, &count);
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
