// Links: libcpp libcpp_internals diag support trove
// The preprocessor over any bytes, in every language: lexing, spelling,
// the avoid-paste rule, literal interpretation with source ranges,
// #define and #undef lines, and the printed definitions.
//
// Input: a language byte (modulo the 20 languages), an options byte, a
// character-set byte, then the file's bytes.  Options: 0x01 trigraphs,
// 0x02 pedantic, 0x04 comments kept, 0x08 "/*" and multi-line comment
// warnings, 0x10 no '$' in identifiers, 0x20 no extended identifiers,
// 0x40 traditional, 0x80 preprocessed; the fall-through level is the
// character-set byte's top three bits.  Character sets: bits 0-2 pick the
// input set, bit 3 the narrow execution set, bit 4 16-bit wide characters.
// Expansions have a budget (the reader's test hook), as in cpp_preprocess:
// nested macros whose arguments double make the output exponential.
#include <cpplib.h>

#include "internal.h"

#include <diag/line-map.h>
#include <diag/rich-location.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

char path[] = "/tmp/cpp-lex-fuzz-XXXXXX";
int fd = -1;

bool on_diagnostic(cpp_reader *, int, int, rich_location *, const char *msgid, va_list *ap)
{
  char text[512];
  va_list copy;
  va_copy(copy, *ap);
  vsnprintf(text, sizeof text, msgid, copy);
  va_end(copy);
  return true;
}

const char *const input_sets[] = {"UTF-8",    "UTF-16LE",   "UTF-16BE", "UTF-32LE",
                                  "UTF-32BE", "ISO-8859-1", "utf-8",    "NO-SUCH-SET"};

int count_macro(cpp_reader *pfile, cpp_hashnode *node, void *)
{
  if (node->type == node_macro && !(node->flags & NODE_BUILTIN))
    cpp_macro_definition(pfile, node);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 3)
    return 0;
  if (fd < 0) {
    fd = mkstemp(path);
    if (fd < 0)
      abort();
  }
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data + 3, size - 3, 0) != static_cast<ssize_t>(size - 3))
    abort();

  line_maps table;
  linemap_init(&table, BUILTINS_LOCATION);
  table.default_range_bits = 5;
  cpp_reader *pfile = cpp_create_reader(static_cast<c_lang>(data[0] % N_C_LANGS), nullptr, &table);
  pfile->expansion_budget = 1 << 18;
  cpp_options *o = cpp_get_options(pfile);
  cpp_get_callbacks(pfile)->diagnostic = on_diagnostic;
  uint8_t f = data[1], cs = data[2];
  o->trigraphs = f & 0x01;
  o->pedantic = (f & 0x02) != 0;
  o->discard_comments = !(f & 0x04);
  o->warn_comments = (f & 0x08) != 0;
  o->dollars_in_ident = !(f & 0x10);
  if (f & 0x20)
    o->extended_identifiers = 0;
  o->traditional = (f & 0x40) != 0;
  o->preprocessed = (f & 0x80) != 0;
  o->warn_implicit_fallthrough = cs >> 5;
  o->input_charset = input_sets[cs & 7];
  if (cs & 0x08)
    o->narrow_charset = "UTF-16LE";
  if (cs & 0x10)
    o->wchar_precision = 16;
  o->warn_traditional = (cs & 0x10) != 0;
  cpp_post_options(pfile);
  cpp_init_iconv(pfile);
  cpp_init_builtins(pfile, 1);
  cpp_define(pfile, "F(a,...)=a __VA_ARGS__ #a");

  if (cpp_read_main_file(pfile, path)) {
    const cpp_token *prev = nullptr;
    for (;;) {
      const cpp_token *token = cpp_get_token(pfile);
      if (token->kind == CPP_EOF)
        break;
      if (token->kind == CPP_PADDING)
        continue;
      cpp_token_as_text(pfile, token);
      if (prev)
        cpp_avoid_paste(pfile, prev, token);
      prev = token;
      switch (token->kind) {
      case CPP_STRING:
      case CPP_WSTRING:
      case CPP_STRING16:
      case CPP_STRING32:
      case CPP_UTF8STRING: {
        cpp_string out = {0, nullptr};
        if (cpp_interpret_string(pfile, &token->value.str, 1, &out, token->kind))
          free(const_cast<unsigned char *>(out.text));
        cpp_string_location_reader reader(token->location, &table);
        cpp_substring_ranges ranges;
        cpp_interpret_string_ranges(pfile, &token->value.str, &reader, 1, &ranges, token->kind);
        break;
      }
      case CPP_CHAR:
      case CPP_WCHAR:
      case CPP_CHAR16:
      case CPP_CHAR32:
      case CPP_UTF8CHAR: {
        unsigned seen;
        int unsignedp;
        cpp_interpret_charconst(pfile, token, &seen, &unsignedp);
        break;
      }
      default:
        break;
      }
    }
    cpp_forall_identifiers(pfile, count_macro, nullptr);
  }
  cpp_finish(pfile, nullptr);
  cpp_destroy(pfile);
  linemap_free_maps(&table);
  return 0;
}
