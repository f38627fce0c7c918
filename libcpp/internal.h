// The preprocessor's own records: the reader, input buffers, the buffer
// pool, token runs, macro contexts, converters.  Private to libcpp.
#ifndef CPP_INTERNAL_H
#define CPP_INTERNAL_H

#include "cpplib.h"

#include <diag/line-map.h>
#include <support/libsupport.h>
#include <support/obstack.h>
#include <trove/libtrove.h>
#include <trove/safe-ctype.h>

#include <cstdint>
#include <initializer_list>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <vector>

// ---- The buffer pool -----------------------------------------------------------------

// A block whose usable bytes come first and whose header sits at its end.
struct _cpp_buff {
  _cpp_buff *next;
  unsigned char *base, *cur, *limit;  // limit is the header's own address
};

_cpp_buff *_cpp_get_buff(cpp_reader *, size_t min_size);
void _cpp_release_buff(cpp_reader *, _cpp_buff *);
void _cpp_extend_buff(cpp_reader *, _cpp_buff **, size_t min_extra);
_cpp_buff *_cpp_append_extend_buff(cpp_reader *, _cpp_buff *, size_t min_extra);
void _cpp_free_buff(_cpp_buff *);
unsigned char *_cpp_aligned_alloc(cpp_reader *, size_t);
unsigned char *_cpp_unaligned_alloc(cpp_reader *, size_t);

inline size_t BUFF_ROOM(const _cpp_buff *b)
{
  return static_cast<size_t>(b->limit - b->cur);
}
inline unsigned char *&BUFF_FRONT(_cpp_buff *b)
{
  return b->cur;
}
inline unsigned char *BUFF_LIMIT(_cpp_buff *b)
{
  return b->limit;
}

// ---- Token runs and macro contexts -----------------------------------------------------

struct tokenrun {
  tokenrun *next, *prev;
  cpp_token *base, *limit;
};

enum context_tokens_kind { TOKENS_BY_POINTER = 0, TOKENS_IN_PLACE = 1, TOKENS_WITH_LOCATIONS = 2 };

// The virtual locations of an extended context: one per token pointer,
// with a cursor that moves with the context's own.  The record is part of
// its context (owner.mc points at it), which saves an allocation for each
// expansion.
struct expansion_locations {
  cpp_hashnode *macro_node;
  source_location *virt_locs;  // may be null; inside storage when that is set
  source_location *cur_virt_loc;
};

// A parenthesised group of an argument's tokens that gathering an
// invocation's arguments from them may take whole, without reading each
// token: nothing in it is pasted, a comment, a pragma, an end of file or a
// directive's "#", and its names (not marked never to expand) are of at
// most two identifiers, which are read as copies only while they are
// disabled macros.  Entries stand at the "(" tokens; span 0 marks a group
// that must be read token by token.
struct paren_group {
  unsigned span;  // the ")" is span tokens after the "("
  const cpp_hashnode *names[2];
};

// A popped context stays allocated as its enclosing context's spare, for
// the next push there: expansions push and pop contexts at a high rate.
struct cpp_context {
  cpp_context *enclosing;
  cpp_context *spare;
  // Tokens in place, token pointers or (traditional mode) bytes.
  union {
    const cpp_token *token;
    const cpp_token **ptoken;
    const unsigned char *text;
  } cur, end;
  _cpp_buff *storage;
  union {
    cpp_hashnode *macro;
    expansion_locations *mc;
  } owner;
  context_tokens_kind form;
  // An object-like macro's own tokens, in place, whose virtual locations
  // are those of one macro map in order: the token at cur is at
  // map_end - (end - cur).  0 for every other context.
  source_location map_end;
  expansion_locations locations;  // the record of the extended form
  // The pre-expansion of an argument: its tokens belong to the argument,
  // which outlives the context.
  bool argument;
  // An argument taken as a slice of another's tokens has no end-of-file
  // token after them: the context hands out the reader's at its end
  // (eof_state 1 until then, 2 after; 0 for every other context).
  unsigned char eof_state;
  // The groups of the argument's tokens, group_origin's token at index 0;
  // null when not known.
  const paren_group *groups;
  const cpp_token **group_origin;
};

// Frees a context made outside the stack of a reader and the spares above
// it.
void _cpp_free_context_chain(cpp_context *context);

// ---- Lexer and directive state ---------------------------------------------------------

struct reader_state {
  unsigned char in_directive;
  unsigned char directive_wants_padding;
  unsigned char skipping;
  unsigned char angled_headers;
  unsigned char in_expression;
  unsigned char save_comments;
  unsigned char va_args_ok;
  unsigned char poisoned_ok;
  unsigned char prevent_expansion;
  unsigned char parsing_args;
  unsigned char in_has_include;
  unsigned char discarding_output;
  unsigned int skip_eval;
  unsigned char in_deferred_pragma;
  unsigned char pragma_allow_expansion;
};

struct spec_nodes {
  cpp_hashnode *n_defined;
  cpp_hashnode *n_true;
  cpp_hashnode *n_false;
  cpp_hashnode *n_va_args;
  cpp_hashnode *n_va_opt;
  cpp_hashnode *n_has_include;
  cpp_hashnode *n_has_include_next;
};

// ---- Character sets --------------------------------------------------------------------

struct _cpp_strbuf {
  unsigned char *text;
  size_t allocated;
  size_t used;
};

typedef bool (*convert_f)(void *handle, const unsigned char *from, size_t len, _cpp_strbuf *to);
struct cset_converter {
  convert_f convert;
  void *handle;  // an iconv descriptor, or the byte order of a built-in converter
  int width;     // bits of one unit of the target set
};

// How far an identifier stays in a normalisation form.
struct normalize_state {
  cppchar_t previous;
  unsigned char prev_class;
  cpp_normalize_level level;
};
constexpr normalize_state INITIAL_NORMALIZE_STATE = {0, 0, normalized_KC};
inline void NORMALIZE_STATE_UPDATE_IDNUM(normalize_state *st, cppchar_t c)
{
  st->previous = c;
  st->prev_class = 0;
}

// ---- Input buffers ---------------------------------------------------------------------

struct line_note {
  const unsigned char *pos;
  unsigned int type;
};

// One open #if, #ifdef or #ifndef of a buffer.
struct conditional_record {
  conditional_record *next;
  source_location line;             // of the opening directive
  const cpp_hashnode *guard_macro;  // candidate controlling macro
  bool skip_elses;                  // a group was taken, or all are skipped
  bool was_skipping;                // skipping when the conditional opened
  unsigned type;                    // directive number of the last directive
};

struct cpp_buffer {
  const unsigned char *cur;        // next byte to lex
  const unsigned char *line_base;  // start of the current line
  const unsigned char *next_line;  // start of the next line still to be cleaned
  const unsigned char *buf;        // start of the text
  const unsigned char *rlimit;     // end of the text: a newline sentinel stands there
  const unsigned char *to_free;    // freed when the buffer is popped (file buffers)
  line_note *notes;
  unsigned int cur_note;
  unsigned int notes_used;
  unsigned int notes_cap;
  cpp_buffer *prev;
  _cpp_file *file;
  const unsigned char *timestamp;
  conditional_record *conditionals;
  bool need_line;
  unsigned int comments_warned : 1;
  unsigned int from_stage3 : 1;
  unsigned int return_at_eof : 1;
  unsigned char sysp;
};

// Bytes after the end of an input text that the line search may read: the
// newline sentinel and padding up to the end of its 16-byte block.
constexpr size_t CPP_BUFFER_PADDING = 16;

// A heap copy of len bytes of text (none when text is null) for a buffer
// of its own: the newline sentinel at [len] and zero padding after it.
inline unsigned char *_cpp_text_buffer(const void *text, size_t len)
{
  unsigned char *buf = static_cast<unsigned char *>(xmalloc(len + CPP_BUFFER_PADDING));
  if (text)
    memcpy(buf, text, len);
  else
    memset(buf, 0, len);
  buf[len] = '\n';
  memset(buf + len + 1, 0, CPP_BUFFER_PADDING - 1);
  return buf;
}

// ---- Files -----------------------------------------------------------------------------

struct _cpp_file {
  const char *name;  // as written; "" is standard input
  const char *path;  // the path opened
  const char *pch_path;
  const char *containing_dir;
  _cpp_file *next;
  const unsigned char *contents;        // the converted contents
  const unsigned char *contents_block;  // the heap block that holds them
  const cpp_hashnode *include_guard;
  cpp_dir *found_in;
  struct stat stat;  // after reading, st_size is the converted length
  int fd;
  int error;
  unsigned short times_stacked;
  bool once_only;
  bool unreadable;
  bool is_main;
  bool contents_valid;
  bool implicit_include;
};

// ---- Macros ----------------------------------------------------------------------------

struct cpp_macro {
  cpp_hashnode **params;  // the parameters' nodes as spelled
  union {
    cpp_token *tokens;          // token form
    const unsigned char *text;  // text form (traditional mode)
  } expansion;
  source_location line;
  unsigned int count;  // tokens (moved "##" included) or bytes of text
  unsigned short param_count;
  unsigned int function_like : 1;
  unsigned int variadic : 1;
  unsigned int from_system_header : 1;
  unsigned int used : 1;
  unsigned int text_form : 1;
  unsigned int has_extra_pastes : 1;
  // The line table's location block of the tokens (each spelled where it
  // is defined), made at the first expansion that tracks locations: the
  // macro maps of an object-like macro share it, those of a function-like
  // one refer to it.
  const source_location *token_locations;
};

// The first token of a macro's expansion that expansion reads: moved
// "##" tokens of a definition stand after all the others.
inline unsigned macro_real_token_count(const cpp_macro *macro)
{
  if (!macro->has_extra_pastes)
    return macro->count;
  for (unsigned i = 0; i < macro->count; i++)
    if (macro->expansion.tokens[i].kind == CPP_POUND_POUND)
      return i;
  return macro->count;
}

// One #assert answer: count tokens, at least one.
struct answer {
  answer *next;
  unsigned int count;
  cpp_token first[1];
};

// ---- Expressions -------------------------------------------------------------------------

// An #if number is two parts of this many bits each.
constexpr unsigned CPP_NUM_PART_PRECISION = 64;

// num cut to its low precision bits.
inline cpp_num _cpp_num_trim(cpp_num num, size_t precision)
{
  if (precision > CPP_NUM_PART_PRECISION) {
    precision -= CPP_NUM_PART_PRECISION;
    if (precision < CPP_NUM_PART_PRECISION)
      num.high &= (cpp_num_part(1) << precision) - 1;
  } else {
    if (precision < CPP_NUM_PART_PRECISION)
      num.low &= (cpp_num_part(1) << precision) - 1;
    num.high = 0;
  }
  return num;
}

// Whether the sign bit of a precision-bit num is clear.
inline bool _cpp_num_positive(cpp_num num, size_t precision)
{
  if (precision > CPP_NUM_PART_PRECISION)
    return (num.high & cpp_num_part(1) << (precision - CPP_NUM_PART_PRECISION - 1)) == 0;
  return (num.low & cpp_num_part(1) << (precision - 1)) == 0;
}

struct expr_op {
  const cpp_token *token;
  cpp_num value;
  source_location loc;
  unsigned op;  // a cpp_ttype, or UNARY_PLUS / UNARY_MINUS
};

// ---- Pragmas -----------------------------------------------------------------------------

typedef void (*pragma_cb)(cpp_reader *);
struct pragma_entry {
  pragma_entry *next;
  const cpp_hashnode *pragma;
  bool is_nspace;
  bool is_internal;
  bool is_deferred;
  bool allow_expansion;
  union {
    pragma_cb handler;
    pragma_entry *space;
    unsigned int ident;
  } u;
};

// A pending #pragma push_macro.
struct def_pragma_macro {
  def_pragma_macro *next;
  char *name;
  unsigned char *definition;  // text of the definition, a newline and a NUL
  source_location line;
  unsigned int syshdr : 1;
  unsigned int used : 1;
  unsigned int is_undef : 1;
};

// The file list of a loaded precompiled header (pch.cpp): per file its
// size, the MD5 digest of its contents and whether it was once-only, in
// the order of the saved list.
struct pch_file_entry {
  int64_t size;
  unsigned char digest[16];
  bool once_only;
};
struct pch_file_list {
  std::vector<pch_file_entry> entries;
  bool any_once_only;
};

// ---- The reader ------------------------------------------------------------------------

struct directive_entry;

struct cpp_reader {
  cpp_buffer *buffer;
  cpp_buffer *overlaid_buffer;
  reader_state state;
  line_maps *line_table;
  source_location directive_line;
  _cpp_buff *aligned_buff;    // records
  _cpp_buff *unaligned_buff;  // spellings of literals, numbers and comments
  _cpp_buff *free_buffs;
  cpp_context base_context;
  cpp_context *context;
  const directive_entry *directive;
  cpp_token directive_result;
  source_location invocation_location;
  cpp_hashnode *top_most_macro_node;
  bool about_to_expand_macro;
  cpp_dir *quote_include;
  cpp_dir *bracket_include;
  cpp_dir no_search_path;
  _cpp_file *all_files;
  _cpp_file *main_file;
  void *file_hash;
  void *dir_hash;
  void *file_hash_entries;
  void *missing_file_hash;
  obstack missing_file_ob;
  bool quote_ignores_source_dir;
  bool seen_once_only;
  const cpp_hashnode *guard_macro;
  const cpp_hashnode *guard_candidate;
  bool guard_valid;
  cpp_token *cur_token;
  tokenrun base_run, *cur_run;
  unsigned int lookaheads;
  unsigned int keep_tokens;
  unsigned char *macro_buffer;
  unsigned int macro_buffer_len;
  cset_converter narrow_cset;
  cset_converter utf8_cset;
  cset_converter char16_cset;
  cset_converter char32_cset;
  cset_converter wide_cset;
  const unsigned char *date_text;
  const unsigned char *time_text;
  long long source_date_epoch;
  cpp_token avoid_paste;
  cpp_token eof_token;
  struct deps *deps;
  obstack hash_ob;
  obstack buffer_ob;
  pragma_entry *pragmas;
  cpp_callbacks cb;
  ht *hash_table;
  expr_op *op_stack, *op_limit;
  cpp_options opts;
  spec_nodes special_nodes;
  bool our_hashtable;
  struct {
    unsigned char *base;
    unsigned char *limit;
    unsigned char *cur;
    source_location first_line;
  } out;
  const unsigned char *saved_cur, *saved_rlimit, *saved_line_base;
  void *savedstate;
  unsigned int counter;
  cpp_comment_table comments;
  def_pragma_macro *pushed_macros;
  source_location *forced_token_location;

  // The fall-through mark, which lives while one token is lexed.
  bool pending_fallthrough;
  // Contexts above the base one, counted by push and pop.
  unsigned int context_depth;
  // File names that #line and linemarkers gave: the line table keeps
  // pointers to them, so they live as long as the reader.
  char **line_names;
  unsigned int line_names_count;
  unsigned int line_names_cap;
  // A test hook: a preprocessor's output may grow exponentially with its
  // input (a macro that doubles its argument, nested), so fuzzing sets
  // a budget here (0, the default, is none): the tokens (in traditional
  // mode the bytes) that expansions may still produce.  Once it is spent,
  // names stay unexpanded.
  size_t expansion_budget;
  bool expansions_spent;
  // Padding tokens are temporary tokens that differ only in their source
  // and location, and nothing writes to one once made: one made for a
  // source serves every later request for it that a new one would give the
  // same location, while the token runs keep it (until the runs are next
  // reused, which bumps token_generation).  Without this a line of many
  // expansions would keep a padding token for each.
  struct padding_slot {
    const cpp_token *source;
    const cpp_token *padding;
    unsigned int generation;
  };
  padding_slot padding_cache[256];
  unsigned int token_generation;
  // Where the token that _cpp_lex_token handed out last was spelled.  A
  // built-in inside a function-like expansion takes this location (the
  // closing parenthesis of the invocation); the token slot before the
  // current one will not do, since temporary tokens (copies of names that
  // may not expand again, pasted and stringified tokens) take slots too.
  source_location lexed_location;
  // The slot that _cpp_temp_token handed out last, and the location it
  // inherited from the token before it.  The temporary token itself may
  // then take the location of what it copies (a name from a macro's
  // definition, say), but a diagnostic located at the last token lexed,
  // or a later temporary token, takes the inherited one.  A token lexed
  // into that slot ends this.
  const cpp_token *temp_slot;
  source_location temp_location;
  // Where the newline that ends the directive being read stands: every
  // end-of-line token of the directive takes it, also one lexed after the
  // first (into a slot that may hold an older token's location).
  source_location directive_eol_location;
  // Set by an #include nested too deeply: every file still open ends
  // there.  Files that include themselves twice make the include tree
  // exponential, so only ending them all bounds the run.
  bool input_abandoned;
  // The file list of the precompiled header loaded last, or null.
  pch_file_list *pch_files;
};

// The lexer starts again at the beginning of its token runs: temporary
// tokens made before are given up.
inline void _cpp_reuse_token_runs(cpp_reader *pfile)
{
  pfile->token_generation++;
}

inline void _cpp_charge_expansion(cpp_reader *pfile, size_t n)
{
  if (pfile->expansion_budget == 0)
    return;
  if (n >= pfile->expansion_budget) {
    pfile->expansion_budget = 0;
    pfile->expansions_spent = true;
  } else {
    pfile->expansion_budget -= n;
  }
}

inline bool CPP_OPTION_CPLUSPLUS(const cpp_reader *p)
{
  return p->opts.cplusplus != 0;
}
#define CPP_OPTION(PFILE, OPTION) ((PFILE)->opts.OPTION)
inline bool CPP_PEDANTIC(const cpp_reader *p)
{
  return p->opts.pedantic != 0;
}
inline bool CPP_WTRADITIONAL(const cpp_reader *p)
{
  return p->opts.warn_traditional != 0;
}
inline bool CPP_IN_SYSTEM_HEADER(const cpp_reader *p)
{
  return p->buffer && p->buffer->sysp;
}

// Allocation of one record on the heap, zero-filled.
template <typename T>
T *XCNEW()
{
  return static_cast<T *>(xcalloc(1, sizeof(T)));
}
template <typename T>
T *XNEWVEC(size_t n)
{
  return static_cast<T *>(xmalloc(n * sizeof(T)));
}
template <typename T>
T *XRESIZEVEC(T *p, size_t n)
{
  return static_cast<T *>(xrealloc(p, n * sizeof(T)));
}

// ---- Shared functions ------------------------------------------------------------------

// Diagnostics with the level and reason already chosen.
bool cpp_diagnostic_at(cpp_reader *, int level, int reason, rich_location *, const char *msgid, va_list *);
// An inconsistency of the library's own state: an internal error through
// the reader's diagnostic hook, naming the function and the source file;
// the caller then goes on as best it can (the library never ends the
// process, and needs no diagnostic context of the program's).
bool _cpp_internal_error(cpp_reader *, const char *file, int line, const char *function);
#define CPP_INTERNAL_ERROR(pfile) _cpp_internal_error((pfile), __FILE_NAME__, __LINE__, __func__)

// Character sets.
extern const char *_cpp_default_encoding();
void _cpp_destroy_iconv(cpp_reader *);
unsigned char *_cpp_convert_input(cpp_reader *, const char *input_charset, unsigned char *buffer, size_t size,
                                  size_t len, const unsigned char **buffer_start, off_t *st_size);
cset_converter init_iconv_desc(cpp_reader *, const char *to, const char *from);
cset_converter converter_for_type(cpp_reader *, cpp_ttype);
bool convert_no_conversion(void *, const unsigned char *, size_t, _cpp_strbuf *);
int one_cppchar_to_utf8(cppchar_t c, unsigned char **outbufp, size_t *outbytesleftp);
int one_utf8_to_cppchar(const unsigned char **inbufp, size_t *inbytesleftp, cppchar_t *cp);
bool noop_error_cb(cpp_reader *, int, int, rich_location *, const char *, va_list *);
bool emit_numeric_escape(cpp_reader *, cppchar_t n, _cpp_strbuf *tbuf, cset_converter cvt);

// Universal character names.
bool _cpp_valid_ucn(cpp_reader *, const unsigned char **pstr, const unsigned char *limit, int identifier_pos,
                    normalize_state *nst, cppchar_t *cp, source_range *char_range,
                    cpp_string_location_reader *loc_reader);
cpp_hashnode *_cpp_interpret_identifier(cpp_reader *, const unsigned char *id, size_t len);
// Identifier tables of the Unicode ranges (for tests).
struct ucnrange {
  unsigned short flags;
  unsigned char combine;
  cppchar_t end;
};
extern const ucnrange ucnranges[];
extern const unsigned ucnranges_count;
const ucnrange *_cpp_ucn_lookup(cppchar_t c);
bool check_nfc(cppchar_t previous, cppchar_t c, bool *known);
enum ucn_flag : unsigned short {
  valid_c99 = 0x001,
  start_invalid_c99 = 0x002,
  valid_cxx = 0x004,
  valid_c11 = 0x008,
  start_invalid_c11 = 0x010,
  in_id_form = 0x020,
  in_nfc = 0x040,
  in_nfkc = 0x080,
  context_dependent = 0x100,
};

// Line cleaning, buffers and the token stream.
extern unsigned char _cpp_trigraph_map[256];
void _cpp_init_lexer();
void _cpp_clean_line(cpp_reader *);
void _cpp_process_line_notes(cpp_reader *, int in_comment);
bool _cpp_get_fresh_line(cpp_reader *);
cpp_token *_cpp_lex_direct(cpp_reader *);
cpp_token *_cpp_temp_token(cpp_reader *);
source_location _cpp_temp_token_location(cpp_reader *);
void _cpp_init_tokenrun(tokenrun *, unsigned int count);
tokenrun *next_tokenrun(tokenrun *);
bool _cpp_skip_block_comment(cpp_reader *);
cpp_hashnode *_cpp_lex_identifier(cpp_reader *, const char *name);
int _cpp_remaining_tokens_num_in_context(cpp_context *);
void _cpp_free_line_notes(cpp_buffer *);
// The line search of the cleaner: the first '\n', '\r', '\\' or '?' at or
// after s.  The byte at end is a newline and the search never reads before
// the buffer's start (see line.cpp).
extern const unsigned char *(*search_line_fast)(const unsigned char *s, const unsigned char *end);
const unsigned char *search_line_acc_char(const unsigned char *s, const unsigned char *end);
const unsigned char *search_line_sse2(const unsigned char *s, const unsigned char *end);

// Spelling.
unsigned char *_cpp_spell_ident_ucns(unsigned char *buffer, cpp_hashnode *node);
bool _cpp_equiv_tokens(const cpp_token *, const cpp_token *);
extern const struct token_spelling {
  cpp_spell_category category;
  const char *name;
} token_spellings[N_TTYPES];
extern const unsigned char *const digraph_spellings[];

// Identifiers.
void _cpp_init_hashtable(cpp_reader *, ht *);
void _cpp_destroy_hashtable(cpp_reader *);

// Directives and buffers.
void _cpp_init_directives(cpp_reader *);
int _cpp_handle_directive(cpp_reader *, bool indented);
void _cpp_pop_buffer(cpp_reader *);
void _cpp_do_file_change(cpp_reader *, lc_reason reason, const char *to_file, unsigned file_line, unsigned sysp);
void _cpp_define_builtin(cpp_reader *, const char *);
int _cpp_test_assertion(cpp_reader *, unsigned int *value);
char *_cpp_bracket_include(cpp_reader *);
// The pieces of directive handling that pragmas reuse.
void _cpp_start_directive(cpp_reader *);
void _cpp_end_directive(cpp_reader *, bool skip_line);
void _cpp_skip_rest_of_line(cpp_reader *);
void _cpp_check_eol(cpp_reader *, bool expand, int reason = CPP_REASON_NONE);
const directive_entry *_cpp_pragma_directive();
const char *_cpp_directive_name(const directive_entry *);
// A header name for #include and #pragma dependency: a heap text, or null
// after an error.
char *_cpp_parse_include(cpp_reader *, int *pangle_brackets, const cpp_token ***buf, source_location *location,
                         bool for_pragma);
// A file name that the line table may point to for the reader's life.
const char *_cpp_keep_line_name(cpp_reader *, const unsigned char *text, size_t len);
void do_pragma(cpp_reader *);

// Pragmas.
void _cpp_init_internal_pragmas(cpp_reader *);
char **_cpp_save_pragma_names(cpp_reader *);
void _cpp_restore_pragma_names(cpp_reader *, char **);
int _cpp_do__Pragma(cpp_reader *, source_location expansion_loc);

// #if expressions.
bool _cpp_parse_expr(cpp_reader *, bool is_if);
expr_op *_cpp_expand_op_stack(cpp_reader *);

// Files.
enum include_type { INCLUDE_PLAIN = 0, INCLUDE_NEXT, INCLUDE_IMPORT, INCLUDE_CMDLINE, INCLUDE_DEFAULT };
void _cpp_init_files(cpp_reader *);
void _cpp_cleanup_files(cpp_reader *);
_cpp_file *_cpp_find_file(cpp_reader *, const char *fname, cpp_dir *start_dir, bool fake, int angle_brackets,
                          bool implicit_include, source_location loc);
bool _cpp_find_failed(_cpp_file *);
bool _cpp_stack_file(cpp_reader *, _cpp_file *, bool import, source_location loc);
bool _cpp_stack_include(cpp_reader *, const char *fname, int angle_brackets, include_type type, source_location loc);
void _cpp_mark_file_once_only(cpp_reader *, _cpp_file *);
void _cpp_fake_include(cpp_reader *, const char *fname);
int _cpp_compare_file_date(cpp_reader *, const char *fname, int angle_brackets);
bool _cpp_has_header(cpp_reader *, const char *fname, int angle_brackets, include_type type);
void _cpp_pop_file_buffer(cpp_reader *, _cpp_file *, const unsigned char *to_free);
void _cpp_report_missing_guards(cpp_reader *);
const char *_cpp_get_file_name(_cpp_file *);
struct stat *_cpp_get_file_stat(_cpp_file *);
bool _cpp_open_file(_cpp_file *);
void _cpp_open_file_failed(cpp_reader *, _cpp_file *, int angle_brackets, source_location loc);

// Precompiled headers: the file list of a precompiled header, written and
// read in the host's layout.
bool _cpp_save_file_entries(cpp_reader *, FILE *stream);
bool _cpp_read_file_entries(cpp_reader *, FILE *stream);
bool probe_pch(cpp_reader *, _cpp_file *, bool *invalid_pch);
bool matches_pch_entries(cpp_reader *, _cpp_file *, bool import);

// Macros.
void _cpp_push_token_context(cpp_reader *, cpp_hashnode *, const cpp_token *, unsigned int count);
void _cpp_push_text_context(cpp_reader *, cpp_hashnode *, const unsigned char *text, size_t len);
void _cpp_pop_context(cpp_reader *);
void _cpp_backup_tokens(cpp_reader *, unsigned int count);
void _cpp_backup_tokens_direct(cpp_reader *, unsigned int count);
bool _cpp_arguments_ok(cpp_reader *, cpp_macro *, const cpp_hashnode *, unsigned int argc);
const unsigned char *_cpp_builtin_macro_text(cpp_reader *, cpp_hashnode *, source_location loc);
int _cpp_warn_if_unused_macro(cpp_reader *, cpp_hashnode *, void *);
// #ifdef, #ifndef and "defined" note a macro's use.
void _cpp_mark_macro_used(cpp_reader *, cpp_hashnode *);
bool _cpp_create_definition(cpp_reader *, cpp_hashnode *);
void _cpp_free_definition(cpp_hashnode *);
bool _cpp_save_parameter(cpp_reader *, cpp_macro *, cpp_hashnode *, cpp_hashnode *);
// Ends a definition's parameters: the nodes get back their values.
void _cpp_restore_parameters(cpp_reader *, unsigned count);

// The state of __VA_OPT__ in a replacement list: 0 outside, 1 after the
// name, 2 after its "(", higher inside nested parentheses.
class vaopt_state {
public:
  enum update_type { ERROR, DROP, INCLUDE, BEGIN, END };
  vaopt_state(cpp_reader *pfile, bool variadic, bool any_args)
      : m_pfile(pfile), m_variadic(variadic), m_any_args(any_args)
  {
  }
  update_type update(const cpp_token *token);
  // At the end of a definition; false (after the error) when a group is
  // still open.
  bool completed();

private:
  cpp_reader *m_pfile;
  bool m_variadic;
  bool m_any_args;
  int m_state = 0;
  bool m_last_was_paste = false;
  source_location m_location = 0;
};

// Traditional mode.
bool _cpp_scan_out_logical_line(cpp_reader *, cpp_macro *, bool builtin_call);
bool _cpp_read_logical_line_trad(cpp_reader *);
bool _cpp_create_trad_definition(cpp_reader *, cpp_macro *);
bool _cpp_expansions_different_trad(const cpp_macro *, const cpp_macro *);
size_t _cpp_replacement_text_len(const cpp_macro *);
unsigned char *_cpp_copy_replacement_text(const cpp_macro *, unsigned char *dest);
void _cpp_overlay_buffer(cpp_reader *, const unsigned char *, size_t);
void _cpp_remove_overlay(cpp_reader *);

// Literal suffixes (number classification).
bool cpp_userdef_string_p(cpp_ttype type);
bool cpp_userdef_char_p(cpp_ttype type);

// The next token for directives and macro expansion (inline: every token
// of the input passes here).
inline const cpp_token *_cpp_lex_token(cpp_reader *pfile)
{
  const cpp_token *result;
  for (;;) {
    if (pfile->cur_token == pfile->cur_run->limit) {
      pfile->cur_run = next_tokenrun(pfile->cur_run);
      pfile->cur_token = pfile->cur_run->base;
    }
    if (pfile->cur_token < pfile->cur_run->base || pfile->cur_token >= pfile->cur_run->limit) {
      CPP_INTERNAL_ERROR(pfile);
      pfile->cur_token = pfile->cur_run->base;
      pfile->lookaheads = 0;
    }

    if (pfile->lookaheads) {
      pfile->lookaheads--;
      result = pfile->cur_token++;
    } else {
      result = _cpp_lex_direct(pfile);
    }

    if (result->flags & LINE_START) {
      // A '#' that starts a line is a directive, except while looking for
      // the '(' of a function-like macro.
      if (result->kind == CPP_POUND && pfile->state.parsing_args != 1) {
        if (_cpp_handle_directive(pfile, (result->flags & AFTER_WHITE) != 0)) {
          if (pfile->directive_result.kind == CPP_PADDING)
            continue;
          result = &pfile->directive_result;
        }
      } else if (pfile->state.in_deferred_pragma) {
        result = &pfile->directive_result;
      }
      if (pfile->cb.new_line && !pfile->state.skipping)
        pfile->cb.new_line(pfile, result, pfile->state.parsing_args);
    }

    if (pfile->state.in_directive || pfile->state.in_deferred_pragma)
      break;
    pfile->guard_valid = false;
    if (!pfile->state.skipping || result->kind == CPP_EOF)
      break;
  }
  pfile->lexed_location = result->location;
  return result;
}

inline bool cpp_in_system_header(cpp_reader *pfile)
{
  return pfile->buffer ? pfile->buffer->sysp != 0 : false;
}

#endif
