// Links: libcpp libcpp_internals diag support trove
// The preprocessor over any bytes, in token and in traditional mode: the
// main file and one header come from the input; a few fixed headers wait
// in a temporary include directory (a guarded one, a once-only one, one
// that goes on with #include_next, a directory shadowing a header name, a
// remap file, a precompiled-header candidate).  Pragmas are registered and
// deferred, the client hooks are set, dependency output is written.
// Expansions have a budget (the reader's test hook): a macro that doubles
// its argument, nested, makes the output exponential in the input.
//
// Input: an options byte, a language byte (modulo the 20 languages), then
// the main file; the bytes after the first 0xff 0xff pair become the
// header "f.h".  Options: 0x01 traditional (cpp_traditional.cpp always
// sets it and this target never does), 0x02 pedantic, 0x04 comments
// kept, 0x08 comments kept in macros, 0x10 no location tracking, 0x20
// dependency output, 0x40 remap files, 0x80 -Wtraditional and friends.
#include <cpplib.h>
#include <mkdeps.h>

#include "internal.h"

#include <diag/line-map.h>
#include <diag/rich-location.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string dir;

void write_file(const std::string &path, const void *data, size_t size)
{
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size))
    abort();
  close(fd);
}

void write_file(const std::string &path, const char *text)
{
  write_file(path, text, strlen(text));
}

void remove_dir()
{
  const char *names[] = {"main.c",     "f.h",         "g.h", "once.h",  "next.h",
                         "sys/next.h", "header.velk", "p.h", "p.h.vch", "real.h"};
  for (const char *n : names)
    unlink((dir + "/" + n).c_str());
  rmdir((dir + "/shadow.h").c_str());
  rmdir((dir + "/sys").c_str());
  rmdir(dir.c_str());
}

void make_dir()
{
  char tmpl[] = "/tmp/cpp-preprocess-fuzz-XXXXXX";
  if (!mkdtemp(tmpl))
    abort();
  dir = tmpl;
  mkdir((dir + "/sys").c_str(), 0755);
  mkdir((dir + "/shadow.h").c_str(), 0755);
  write_file(dir + "/g.h", "#ifndef G_H\n#define G_H\nint g;\n#define GM(x, ...) x __VA_ARGS__\n#endif\n");
  write_file(dir + "/once.h", "#pragma once\n#define ONCE 1\n");
  write_file(dir + "/next.h", "#include_next <next.h>\n#define NEXT_A\n");
  write_file(dir + "/sys/next.h", "#pragma VELK system_header\n#define NEXT_B __FILE__\n");
  write_file(dir + "/header.velk", "remapped.h real.h\nself.h\n");
  write_file(dir + "/real.h", "#define REAL 1\n");
  write_file(dir + "/p.h", "#define P 1\n");
  write_file(dir + "/p.h.vch", "vch-ok");
  atexit(remove_dir);
}

bool on_diagnostic(cpp_reader *, int, int, rich_location *richloc, const char *msgid, va_list *ap)
{
  char text[512];
  va_list copy;
  va_copy(copy, *ap);
  vsnprintf(text, sizeof text, msgid, copy);
  va_end(copy);
  if (richloc->get_loc() > BUILTINS_LOCATION)
    richloc->get_expanded_location(0);
  return true;
}

void read_line(cpp_reader *pfile)
{
  for (const cpp_token *t = cpp_get_token(pfile); t->kind != CPP_EOF; t = cpp_get_token(pfile))
    if (t->kind != CPP_PADDING)
      cpp_token_as_text(pfile, t);
}

void on_unknown_pragma(cpp_reader *pfile, source_location)
{
  read_line(pfile);
}

int has_attribute(cpp_reader *pfile)
{
  // The argument's tokens, as a front end would read them.
  read_line(pfile);
  return 1;
}

int pch_valid(cpp_reader *, const char *, int fd)
{
  char c;
  return pread(fd, &c, 1, 0) == 1 && c == 'v';
}

void pch_read(cpp_reader *, const char *, int fd, const char *)
{
  close(fd);
}

// Files that include each other twice make the include tree exponential
// (up to the nesting limit of 200): past a few hundred includes, the rest
// of the input counts as preprocessed already, whose #include lines are
// text.
unsigned includes_seen;
void on_include(cpp_reader *pfile, source_location, const unsigned char *, const char *, int, const cpp_token **)
{
  if (++includes_seen > 300)
    cpp_get_options(pfile)->preprocessed = 1;
}

long long date_epoch(cpp_reader *)
{
  return 253402300800LL;  // past the year 9999
}

const char *suggest(cpp_reader *, const char *, const char *const *candidates)
{
  return candidates[0];
}

int print_macro(cpp_reader *pfile, cpp_hashnode *node, void *)
{
  if (node->type == node_macro && !(node->flags & NODE_BUILTIN))
    cpp_macro_definition(pfile, node);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2)
    return 0;
  if (dir.empty())
    make_dir();
  uint8_t f = data[0];
  const uint8_t *text = data + 2, *end = data + size;
  const uint8_t *split = end;
  for (const uint8_t *p = text; p + 1 < end; p++)
    if (p[0] == 0xff && p[1] == 0xff) {
      split = p;
      break;
    }
  std::string main_path = dir + "/main.c";
  write_file(main_path, text, static_cast<size_t>(split - text));
  const uint8_t *header = split < end ? split + 2 : end;
  write_file(dir + "/f.h", header, static_cast<size_t>(end - header));

  line_maps table;
  linemap_init(&table, BUILTINS_LOCATION);
  table.default_range_bits = 5;
  cpp_reader *pfile = cpp_create_reader(static_cast<c_lang>(data[1] % N_C_LANGS), nullptr, &table);
  pfile->expansion_budget = 1 << 18;
  cpp_options *o = cpp_get_options(pfile);
  cpp_callbacks *cb = cpp_get_callbacks(pfile);
  cb->diagnostic = on_diagnostic;
  cb->unknown_pragma = on_unknown_pragma;
  cb->has_attribute = has_attribute;
  cb->pch_valid = pch_valid;
  cb->pch_read = pch_read;
  cb->date_epoch_query = date_epoch;
  cb->directive_suggestion = suggest;
  cb->include_seen = on_include;
  includes_seen = 0;
#ifdef FUZZ_TRADITIONAL
  o->traditional = 1;
#else
  o->traditional = 0;
#endif
  o->pedantic = (f & 0x02) != 0;
  o->discard_comments = !(f & 0x04);
  o->discard_comments_in_macro_exp = !(f & 0x08);
  o->track_macro_expansion = (f & 0x10) ? 0 : 2;
  o->remap = (f & 0x40) != 0;
  if (f & 0x80) {
    o->warn_traditional = 1;
    o->warn_undef = 1;
    o->warn_unused_macros = 1;
    o->warn_num_sign_change = 1;
    o->warn_expansion_to_defined = 1;
    o->warn_date_time = 1;
    o->warn_long_long = 1;
    o->warn_c90_c99_compat = 1;
  }
  FILE *deps_stream = nullptr;
  if (f & 0x20) {
    o->deps_style = 2;
    o->deps_missing_files = true;
    o->deps_phony_targets = true;
    deps_stream = fopen("/dev/null", "w");
    deps_add_vpath(cpp_get_deps(pfile), dir.c_str());
  }

  cpp_dir sys = {};
  std::string sys_name = dir + "/sys";
  sys.name = const_cast<char *>(sys_name.c_str());
  sys.system_kind = 1;
  cpp_dir inc = {};
  inc.name = const_cast<char *>(dir.c_str());
  inc.next = &sys;
  cpp_set_include_chains(pfile, &inc, &inc, 0);
  cpp_register_deferred_pragma(pfile, "omp", "parallel", 1, true, false);
  cpp_register_deferred_pragma(pfile, nullptr, "deferred", 2, false, false);
  cpp_register_pragma(pfile, "VELK", "client", read_line, false);

  cpp_post_options(pfile);
  cpp_init_iconv(pfile);
  cpp_init_builtins(pfile, 1);
  cpp_define(pfile, "F(a,...)=a __VA_ARGS__ #a");
  cpp_define(pfile, "V(x,...)=x __VA_OPT__(, ## __VA_ARGS__) ## x");
  cpp_assert(pfile, "machine=arm");

  if (cpp_read_main_file(pfile, main_path.c_str())) {
    if (o->traditional) {
      const unsigned char *line;
      size_t len;
      while (cpp_read_logical_line_trad(pfile, &line, &len)) {
      }
    } else {
      const cpp_token *prev = nullptr;
      for (;;) {
        source_location loc;
        const cpp_token *token = cpp_get_token_with_location(pfile, &loc);
        if (token->kind == CPP_EOF)
          break;
        if (token->kind == CPP_PADDING || token->kind == CPP_PRAGMA || token->kind == CPP_PRAGMA_EOL)
          continue;
        cpp_token_as_text(pfile, token);
        if (prev)
          cpp_avoid_paste(pfile, prev, token);
        prev = token;
        if (token->kind == CPP_NUMBER) {
          unsigned flags = cpp_classify_number(pfile, token, nullptr, loc);
          if ((flags & CPP_N_CATEGORY) == CPP_NUM_INTEGER)
            cpp_interpret_integer(pfile, token, flags);
        }
      }
    }
    cpp_forall_identifiers(pfile, print_macro, nullptr);
  }
  cpp_finish(pfile, deps_stream);
  cpp_destroy(pfile);
  if (deps_stream)
    fclose(deps_stream);
  linemap_free_maps(&table);
  return 0;
}
