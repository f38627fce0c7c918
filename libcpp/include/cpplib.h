// The C-family preprocessor library: its client interface.
//
// A client makes one reader per run (cpp_create_reader), sets options and
// hooks through cpp_get_options and cpp_get_callbacks, calls
// cpp_post_options, cpp_init_builtins, cpp_read_main_file, pulls tokens
// with cpp_get_token and ends with cpp_finish and cpp_destroy.  The library
// never prints: every message goes to the callbacks' diagnostic hook.
#ifndef CPPLIB_H
#define CPPLIB_H

#include <diag/line-map.h>
#include <diag/substring-locations.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <sys/types.h>

#include "symtab.h"

// cpp_reader, cpp_buffer, cpp_macro, _cpp_file and deps stay incomplete in this header, so a
// client that includes just this can hold pointers to them but not look inside.
struct cpp_reader;
struct cpp_buffer;
struct cpp_options;
struct cpp_token;
struct cpp_callbacks;
struct cpp_macro;
struct cpp_dir;
struct _cpp_file;
struct deps;
class rich_location;

// ---- Token kinds -------------------------------------------------------------
//
// OP(name, spelling) for the operators, TK(name, category) for the rest;
// the order is the kinds' values.
#define CPP_TTYPE_TABLE                 \
  OP(ASSIGN, "=")                       \
  OP(NOT, "!")                          \
  OP(GREATER, ">")                      \
  OP(LESS, "<")                         \
  OP(PLUS, "+")                         \
  OP(MINUS, "-")                        \
  OP(STAR, "*")                         \
  OP(SLASH, "/")                        \
  OP(PERCENT, "%")                      \
  OP(AMP, "&")                          \
  OP(BAR, "|")                          \
  OP(CARET, "^")                        \
  OP(SHIFT_RIGHT, ">>")                 \
  OP(SHIFT_LEFT, "<<")                  \
  OP(TILDE, "~")                        \
  OP(AMP_AMP, "&&")                     \
  OP(BAR_BAR, "||")                     \
  OP(QUESTION, "?")                     \
  OP(COLON, ":")                        \
  OP(COMMA, ",")                        \
  OP(OPEN_PAREN, "(")                   \
  OP(CLOSE_PAREN, ")")                  \
  TK(EOF, spell_none)                   \
  OP(EQUAL_EQUAL, "==")                 \
  OP(NOT_EQUAL, "!=")                   \
  OP(GREATER_EQUAL, ">=")               \
  OP(LESS_EQUAL, "<=")                  \
  OP(PLUS_ASSIGN, "+=")                 \
  OP(MINUS_ASSIGN, "-=")                \
  OP(STAR_ASSIGN, "*=")                 \
  OP(SLASH_ASSIGN, "/=")                \
  OP(PERCENT_ASSIGN, "%=")              \
  OP(AMP_ASSIGN, "&=")                  \
  OP(BAR_ASSIGN, "|=")                  \
  OP(CARET_ASSIGN, "^=")                \
  OP(SHIFT_RIGHT_ASSIGN, ">>=")         \
  OP(SHIFT_LEFT_ASSIGN, "<<=")          \
  OP(POUND, "#")                        \
  OP(POUND_POUND, "##")                 \
  OP(OPEN_BRACKET, "[")                 \
  OP(CLOSE_BRACKET, "]")                \
  OP(OPEN_BRACE, "{")                   \
  OP(CLOSE_BRACE, "}")                  \
  OP(SEMICOLON, ";")                    \
  OP(ELLIPSIS, "...")                   \
  OP(PLUS_PLUS, "++")                   \
  OP(MINUS_MINUS, "--")                 \
  OP(ARROW, "->")                       \
  OP(DOT, ".")                          \
  OP(COLON_COLON, "::")                 \
  OP(ARROW_STAR, "->*")                 \
  OP(DOT_STAR, ".*")                    \
  OP(AT_SIGN, "@")                      \
  TK(NAME, spell_ident)                 \
  TK(AT_NAME, spell_ident)              \
  TK(NUMBER, spell_literal)             \
  TK(CHAR, spell_literal)               \
  TK(WCHAR, spell_literal)              \
  TK(CHAR16, spell_literal)             \
  TK(CHAR32, spell_literal)             \
  TK(UTF8CHAR, spell_literal)           \
  TK(OTHER, spell_literal)              \
  TK(STRING, spell_literal)             \
  TK(WSTRING, spell_literal)            \
  TK(STRING16, spell_literal)           \
  TK(STRING32, spell_literal)           \
  TK(UTF8STRING, spell_literal)         \
  TK(OBJC_STRING, spell_literal)        \
  TK(HEADER_NAME, spell_literal)        \
  TK(CHAR_USERDEF, spell_literal)       \
  TK(WCHAR_USERDEF, spell_literal)      \
  TK(CHAR16_USERDEF, spell_literal)     \
  TK(CHAR32_USERDEF, spell_literal)     \
  TK(UTF8CHAR_USERDEF, spell_literal)   \
  TK(STRING_USERDEF, spell_literal)     \
  TK(WSTRING_USERDEF, spell_literal)    \
  TK(STRING16_USERDEF, spell_literal)   \
  TK(STRING32_USERDEF, spell_literal)   \
  TK(UTF8STRING_USERDEF, spell_literal) \
  TK(COMMENT, spell_literal)            \
  TK(MACRO_ARG, spell_none)             \
  TK(PRAGMA, spell_none)                \
  TK(PRAGMA_EOL, spell_none)            \
  TK(PADDING, spell_none)

// Both macros drop their second argument, so the table yields the bare names in order, from
// CPP_ASSIGN = 0 up to CPP_PADDING = 83, and N_TTYPES comes out as the count, 84. A second
// expansion with other definitions of OP and TK can build a parallel table that stays in step.
#define OP(e, s) CPP_##e,
#define TK(e, s) CPP_##e,
enum cpp_ttype : unsigned char { CPP_TTYPE_TABLE N_TTYPES };
#undef OP
#undef TK

// The kinds 0 to 13 are the operators that take a following "=", and their "=" forms lie in the
// same order from CPP_EQUAL_EQUAL (23) on. Adding 23 therefore converts one to the other: CPP_PLUS
// is 4 and CPP_PLUS_ASSIGN is 27. Moving an entry in either run breaks this.
constexpr int CPP_LAST_EQ = CPP_SHIFT_LEFT;
// The six kinds from here, # ## [ ] { } (37 to 42), are the ones that have digraph spellings, so a
// table of digraphs can be indexed by kind minus this value.
constexpr int CPP_FIRST_DIGRAPH = CPP_POUND;
// Kinds 0 to 52 are the punctuators, except that CPP_EOF (22) lies among them and has no spelling.
constexpr int CPP_LAST_PUNCTUATOR = CPP_AT_SIGN;
// The range 0 to 26 takes in the operators of a #if expression and CPP_EOF, which ends one; the
// compound assignments begin just after it, at 27.
constexpr int CPP_LAST_CPP_OP = CPP_LESS_EQUAL;
// Pins the positions that the ranges above depend on. Inserting a kind shifts those after it and
// stops the build here until the ranges have been thought through again.
static_assert(N_TTYPES == 84 && CPP_EOF == 22 && CPP_NAME == 53 && CPP_COMMENT == 79 && CPP_PADDING == 83);

// Spelling categories of token_spellings.
enum cpp_spell_category : unsigned char { spell_operator = 0, spell_ident, spell_literal, spell_none };

// ---- Languages ---------------------------------------------------------------------

enum c_lang {
  // The values are row numbers of lang_defaults, so the order here and the order of the rows have
  // to change together.
  LANG_ZUNC89 = 0,
  LANG_ZUNC99,
  LANG_ZUNC11,
  LANG_ZUNC17,
  LANG_STDC89,
  LANG_STDC94,
  LANG_STDC99,
  LANG_STDC11,
  LANG_STDC17,
  // The C++ languages are the unbroken run from here (9) to LANG_CXX2A (18); the C ones are 0 to
  // 8.
  LANG_ZUNCXX,
  LANG_CXX98,
  LANG_ZUNCXX11,
  LANG_CXX11,
  LANG_ZUNCXX14,
  LANG_CXX14,
  LANG_ZUNCXX17,
  LANG_CXX17,
  LANG_ZUNCXX2A,
  LANG_CXX2A,
  LANG_ASM,
};
// Correct only while LANG_ASM stays the last enumerator. It gives 20, the number of rows in
// lang_defaults.
constexpr int N_C_LANGS = LANG_ASM + 1;

// ---- Tokens ------------------------------------------------------------------------

// Token flags.
constexpr unsigned short AFTER_WHITE = 1 << 0;        // white space or a comment before it
// The kind does not change with the spelling: "<:" is a CPP_OPEN_BRACKET with this flag, so a
// parser can ignore it and code that writes tokens can restore the original text.
constexpr unsigned short SPELLED_DIGRAPH = 1 << 1;    // an operator written as a digraph
constexpr unsigned short STRINGIFY = 1 << 2;          // a macro parameter that # takes
constexpr unsigned short PASTE_WITH_NEXT = 1 << 3;    // the left operand of ##
constexpr unsigned short NAMED_OPERATOR = 1 << 4;     // a C++ named operator
constexpr unsigned short AFTER_FALLTHROUGH = 1 << 5;  // a fall-through comment before it
constexpr unsigned short LINE_START = 1 << 6;         // first token of a logical line
// This flag and the two below lie above bit 7, so they need the full unsigned short of
// cpp_token::flags and are lost when the flags are narrowed to an unsigned char.
constexpr unsigned short OP_DIGRAPH = 1 << 8;         // the removed # or ## was a digraph
constexpr unsigned short OP_AFTER_WHITE = 1 << 9;     // white space before the removed # or ##
constexpr unsigned short NO_EXPAND = 1 << 10;         // never expand this identifier

// Two nodes are kept because one identifier can be written in more than one way. Compare node to
// test whether identifiers are the same; use spelling to reproduce the source text.
struct cpp_identifier {
  cpp_hashnode *node;      // the canonical node
  cpp_hashnode *spelling;  // the node of the identifier as written
};

struct cpp_macro_arg {
  unsigned arg_no;
  cpp_hashnode *spelling;
};

// Nothing in the union records which member is in use. It follows from the token's kind, and for
// operators also from NAMED_OPERATOR, so kind and flags have to be examined before a member is
// read.
union cpp_token_value {
  cpp_identifier node;      // identifier kinds and named operators
  const cpp_token *source;  // PADDING: the token whose white space it stands for
  cpp_string str;           // literal kinds; the text is followed by a NUL not counted
  cpp_macro_arg macro_arg;  // MACRO_ARG
  unsigned paste_index;     // POUND_POUND
  unsigned pragma_kind;     // PRAGMA
};

// The member of cpp_token_value that cpp_token_val_index names.
enum cpp_token_val_kind {
  // Two names differ from their members: CPP_TOKEN_FLD_ARG_NO stands for macro_arg and
  // CPP_TOKEN_FLD_TOKEN_NO for paste_index. CPP_TOKEN_FLD_NONE is for tokens with no value, such
  // as a plain "+".
  CPP_TOKEN_FLD_NODE = 0,
  CPP_TOKEN_FLD_SOURCE,
  CPP_TOKEN_FLD_STR,
  CPP_TOKEN_FLD_ARG_NO,
  CPP_TOKEN_FLD_TOKEN_NO,
  CPP_TOKEN_FLD_PRAGMA,
  CPP_TOKEN_FLD_NONE,
};

struct cpp_token {
  source_location location;
  cpp_ttype kind;
  unsigned short flags;
  cpp_token_value value;
};

// ---- Identifier nodes --------------------------------------------------------------

enum node_type : unsigned char { node_void = 0, node_macro = 1, node_assertion = 2 };

// Node flags (bits of cpp_hashnode::flags; in the 16-bit word shared with
// the type they sit six bits higher).
constexpr unsigned NODE_OPERATOR = 1 << 0;       // a C++ named operator
constexpr unsigned NODE_POISONED = 1 << 1;       // use of it is an error
constexpr unsigned NODE_BUILTIN = 1 << 2;        // a built-in macro
constexpr unsigned NODE_DIAGNOSTIC = 1 << 3;     // the lexer checks it
constexpr unsigned NODE_WARN = 1 << 4;           // warn when redefined or undefined
// Set on the node, this holds for the length of one expansion and stops a macro from expanding
// within itself, as in "#define f f". NO_EXPAND is its lasting counterpart on a single token.
constexpr unsigned NODE_DISABLED = 1 << 5;       // being expanded
// While this is set the node's value holds arg_index, which overlays macro. A parameter that
// shares its name with a macro therefore needs the old value saved before the definition is read
// and put back afterwards.
constexpr unsigned NODE_MACRO_ARG = 1 << 6;      // a parameter of the macro being defined
constexpr unsigned NODE_USED = 1 << 7;           // the macro has been used
constexpr unsigned NODE_CONDITIONAL = 1 << 8;    // a conditional macro
// This is bit 9, the last that the 10-bit flags field can hold; one more flag would be cut off
// unless the field grows. Shifted by six it is 0x8000, the top bit of the 16-bit word.
constexpr unsigned NODE_WARN_OPERATOR = 1 << 9;  // warn that it is a C++ operator name

// Kinds of the built-in macros.
enum cpp_builtin_type {
  BUILTIN_LINE = 0,
  BUILTIN_DATE = 1,
  BUILTIN_FILE = 2,
  BUILTIN_BASE_FILE = 3,
  BUILTIN_INCLUDE_LEVEL = 4,
  BUILTIN_TIME = 5,
  BUILTIN_STDC = 6,
  BUILTIN_PRAGMA = 7,
  BUILTIN_TIMESTAMP = 8,
  BUILTIN_COUNTER = 9,
  BUILTIN_HAS_ATTRIBUTE = 10,
};

struct answer;

// Test the node's type first, then NODE_BUILTIN. Built-in macros are node_macro too, so the type
// alone does not show that macro is a pointer: for BUILTIN_LINE the value stored is the number 0.
union cpp_hashnode_value {
  cpp_macro *macro;          // node_macro
  answer *answers;           // node_assertion
  cpp_builtin_type builtin;  // node_macro with NODE_BUILTIN
  unsigned short arg_index;  // while a macro parameter
};

// ident has to stay the first member, because the hash table deals in pointers to it and HT_NODE
// turns those into node pointers by a plain cast. The five bit-fields add up to 32 bits (1 + 7 + 8
// + 6 + 10), so widening one means taking bits from another.
struct cpp_hashnode {
  ht_identifier ident;
  unsigned int is_directive : 1;
  // Seven bits hold 0 to 127, enough for the 84 token kinds. The two uses share the field, so
  // is_directive or NODE_OPERATOR has to tell which one applies.
  unsigned int directive_index : 7;  // directive number, or the ttype of a named operator
  unsigned int front_end_code : 8;   // free for the front end
  unsigned int type : 6;             // a node_type
  unsigned int flags : 10;           // NODE_ flags
  cpp_hashnode_value value;
};

// Since ident is at offset 0, a null pointer stays null, and cpp_defined relies on that for names
// the table does not hold.
inline cpp_hashnode *HT_NODE(ht_identifier *id)
{
  return reinterpret_cast<cpp_hashnode *>(id);
}
inline const unsigned char *NODE_NAME(const cpp_hashnode *n)
{
  return n->ident.name;
}
inline unsigned NODE_LEN(const cpp_hashnode *n)
{
  return n->ident.len;
}

// ---- Diagnostics -------------------------------------------------------------------

enum cpp_diagnostic_level {
  // The values are not a scale of severity: CPP_LEVEL_NOTE (5) is above CPP_LEVEL_ERROR (3), so a
  // test for level >= CPP_LEVEL_ERROR would count notes as errors. Compare with the separate
  // names.
  CPP_LEVEL_WARNING = 0,
  CPP_LEVEL_WARNING_SYSHDR = 1,
  CPP_LEVEL_PEDWARN = 2,
  CPP_LEVEL_ERROR = 3,
  CPP_LEVEL_ICE = 4,
  CPP_LEVEL_NOTE = 5,
  CPP_LEVEL_FATAL = 6,
};

enum cpp_warning_reason {
  // The numbers have gaps (3, 9, 12 and 17 are absent), so the number of reasons cannot be taken
  // from the last value.
  CPP_REASON_NONE = 0,
  CPP_REASON_DEPRECATED = 1,
  CPP_REASON_COMMENTS = 2,
  CPP_REASON_TRIGRAPHS = 4,
  CPP_REASON_MULTICHAR = 5,
  CPP_REASON_TRADITIONAL = 6,
  CPP_REASON_LONG_LONG = 7,
  CPP_REASON_ENDIF_LABELS = 8,
  CPP_REASON_VARIADIC_MACROS = 10,
  CPP_REASON_BUILTIN_MACRO_REDEFINED = 11,
  CPP_REASON_UNDEF = 13,
  CPP_REASON_UNUSED_MACROS = 14,
  CPP_REASON_CXX_OPERATOR_NAMES = 15,
  CPP_REASON_NORMALIZE = 16,
  CPP_REASON_WARNING_DIRECTIVE = 18,
  CPP_REASON_LITERAL_SUFFIX = 19,
  CPP_REASON_DATE_TIME = 20,
  CPP_REASON_PEDANTIC = 21,
  CPP_REASON_C90_C99_COMPAT = 22,
  CPP_REASON_CXX11_COMPAT = 23,
  CPP_REASON_EXPANSION_TO_DEFINED = 24,
};

// The second argument is a cpp_diagnostic_level here but a cpp_warning_reason in the three calls
// below. Both are passed as int, so the compiler accepts a mix-up: CPP_LEVEL_PEDWARN given to
// cpp_warning would be read as CPP_REASON_COMMENTS, both being 2. The format attribute names msgid
// as argument 3 and has the values checked from argument 4.
bool cpp_error(cpp_reader *pfile, int level, const char *msgid, ...) __attribute__((format(printf, 3, 4)));
bool cpp_warning(cpp_reader *pfile, int reason, const char *msgid, ...) __attribute__((format(printf, 3, 4)));
bool cpp_pedwarning(cpp_reader *pfile, int reason, const char *msgid, ...) __attribute__((format(printf, 3, 4)));
bool cpp_warning_syshdr(cpp_reader *pfile, int reason, const char *msgid, ...) __attribute__((format(printf, 3, 4)));
// The column is an argument of its own here, separate from src_loc, which moves msgid to fifth
// place and changes the attribute's numbers to 5 and 6.
bool cpp_error_with_line(cpp_reader *pfile, int level, source_location src_loc, unsigned column, const char *msgid,
                         ...) __attribute__((format(printf, 5, 6)));
bool cpp_warning_with_line(cpp_reader *pfile, int reason, source_location src_loc, unsigned column, const char *msgid,
                           ...) __attribute__((format(printf, 5, 6)));
bool cpp_pedwarning_with_line(cpp_reader *pfile, int reason, source_location src_loc, unsigned column,
                              const char *msgid, ...) __attribute__((format(printf, 5, 6)));
bool cpp_warning_with_line_syshdr(cpp_reader *pfile, int reason, source_location src_loc, unsigned column,
                                  const char *msgid, ...) __attribute__((format(printf, 5, 6)));
bool cpp_error_at(cpp_reader *pfile, int level, source_location src_loc, const char *msgid, ...)
    __attribute__((format(printf, 4, 5)));
bool cpp_error_at(cpp_reader *pfile, int level, rich_location *richloc, const char *msgid, ...)
    __attribute__((format(printf, 4, 5)));
// No arguments follow msgid, unlike the calls above, so a conversion in it would have nothing to
// print.
bool cpp_errno(cpp_reader *pfile, int level, const char *msgid);
bool cpp_errno_filename(cpp_reader *pfile, int level, const char *filename, source_location loc);

// ---- Options -----------------------------------------------------------------------

enum cpp_normalize_level {
  // The levels run from the strictest to the one that asks for nothing: text in normal form KC is
  // also in form C, so what satisfies level 0 satisfies level 1 too.
  normalized_KC = 0,
  normalized_C = 1,
  normalized_identifier_C = 2,
  normalized_none = 3,
};

struct cpp_options {
  unsigned int tabstop;
  c_lang lang;
  unsigned char cplusplus;
  unsigned char objc;
  unsigned char discard_comments;
  unsigned char discard_comments_in_macro_exp;
  unsigned char trigraphs;
  unsigned char digraphs;
  unsigned char extended_numbers;
  unsigned char uliterals;
  unsigned char utf8_char_literals;
  unsigned char rliterals;
  unsigned char print_include_names;
  unsigned char warn_deprecated;
  unsigned char warn_comments;
  unsigned char warn_date_time;
  unsigned char warn_missing_include_dirs;
  unsigned char warn_trigraphs;
  unsigned char warn_multichar;
  unsigned char warn_traditional;
  unsigned char warn_long_long;
  unsigned char warn_endif_labels;
  unsigned char warn_num_sign_change;
  unsigned char warn_variadic_macros;
  unsigned char warn_builtin_macro_redefined;
  unsigned char warn_implicit_fallthrough;
  unsigned char remap;
  unsigned char dollars_in_ident;
  unsigned char extended_identifiers;
  unsigned char warn_dollars;
  unsigned char warn_undef;
  unsigned char warn_expansion_to_defined;
  unsigned char warn_unused_macros;
  unsigned char c99;
  unsigned char std;
  unsigned char pedantic;
  unsigned char preprocessed;
  unsigned char track_macro_expansion;
  unsigned char operator_names;
  unsigned char warn_cxx_operator_names;
  unsigned char traditional;
  unsigned char user_literals;
  unsigned char warn_literal_suffix;
  unsigned char ext_numeric_literals;
  unsigned char c11_identifiers;
  unsigned char binary_constants;
  unsigned char digit_separators;
  unsigned char va_opt;
  const char *narrow_charset;
  const char *wide_charset;
  const char *input_charset;
  cpp_normalize_level warn_normalize;
  bool warn_invalid_pch;
  // A signed char rather than a bool, so that a negative value can be kept apart from plain 0 and
  // 1; do not test it as if it had two states.
  signed char warn_c90_c99_compat;
  bool warn_cxx11_compat;
  unsigned int deps_style;
  bool deps_missing_files;
  bool deps_phony_targets;
  bool deps_ignore_main_file;
  bool deps_need_preprocessor_output;
  // These are widths of the target's types, which may differ from the host's. A cpp_num has two
  // cpp_num_part halves, so with 64-bit parts it can represent at most 128 bits of precision.
  size_t precision;
  size_t char_precision;
  size_t int_precision;
  size_t wchar_precision;
  bool unsigned_char;
  bool unsigned_wchar;
  bool bytes_big_endian;
  unsigned char stdc_0_in_system_headers;
  bool directives_only;
  bool canonical_system_headers;
};

// ---- Callbacks ---------------------------------------------------------------------

struct cpp_callbacks {
  // The hooks are plain function pointers without a closure argument. They get the reader instead,
  // apart from filename_remap at the end, which receives just the name and so has no way to reach
  // a particular reader's state.
  void (*new_line)(cpp_reader *, const cpp_token *, int parsing_args);
  void (*file_changed)(cpp_reader *, const line_map_ordinary *);
  void (*original_dir)(cpp_reader *, const char *);
  void (*include_seen)(cpp_reader *, source_location, const unsigned char *directive, const char *name,
                       int angle_brackets, const cpp_token **comments);
  void (*macro_defined)(cpp_reader *, source_location, cpp_hashnode *);
  void (*macro_undefined)(cpp_reader *, source_location, cpp_hashnode *);
  void (*ident_seen)(cpp_reader *, source_location, const cpp_string *);
  void (*unknown_pragma)(cpp_reader *, source_location);
  int (*pch_valid)(cpp_reader *, const char *name, int fd);
  void (*pch_read)(cpp_reader *, const char *path, int fd, const char *orig_name);
  // start_dir is passed by address, so the hook can change the caller's directory as well as
  // return a name.
  const char *(*header_missing)(cpp_reader *, const char *header, cpp_dir **start_dir);
  cpp_hashnode *(*lazy_macro_filter)(cpp_reader *, const cpp_token *);
  // The argument list comes as a pointer because va_list is an array type on some platforms, and
  // because the caller can then go on from wherever the hook stopped reading.
  bool (*diagnostic)(cpp_reader *, int level, int reason, rich_location *, const char *msgid, va_list *);
  void (*defined_macro_used)(cpp_reader *, source_location, cpp_hashnode *);
  void (*undefined_macro_used)(cpp_reader *, source_location, cpp_hashnode *);
  void (*before_macro_change)(cpp_reader *);
  void (*macro_used)(cpp_reader *, source_location, cpp_hashnode *);
  int (*has_attribute)(cpp_reader *);
  bool (*builtin_requested)(cpp_reader *, cpp_hashnode *);
  long long (*date_epoch_query)(cpp_reader *);
  // No count comes with candidates, so the end of the list has to be marked inside the array
  // itself.
  const char *(*directive_suggestion)(cpp_reader *, const char *name, const char *const *candidates);
  void (*comment_seen)(cpp_reader *, source_location, const unsigned char *text, size_t len);
  const char *(*filename_remap)(const char *name);
};

// ---- The reader --------------------------------------------------------------------

cpp_reader *cpp_create_reader(c_lang lang, ht *table, line_maps *line_table);
void cpp_set_lang(cpp_reader *pfile, c_lang lang);
void cpp_set_line_map(cpp_reader *pfile, line_maps *line_table);
cpp_options *cpp_get_options(cpp_reader *pfile);
cpp_callbacks *cpp_get_callbacks(cpp_reader *pfile);
void cpp_set_callbacks(cpp_reader *pfile, cpp_callbacks *cb);
void cpp_post_options(cpp_reader *pfile);
void cpp_init_special_builtins(cpp_reader *pfile);
void cpp_init_builtins(cpp_reader *pfile, int hosted);
const char *cpp_read_main_file(cpp_reader *pfile, const char *fname);
void cpp_finish(cpp_reader *pfile, FILE *deps_stream);
void cpp_destroy(cpp_reader *pfile);
const char *cpp_named_operator2name(cpp_ttype type);

// The language table: the 15 flags of each language.
struct lang_flag_row {
  // Each of these flags has a member of the same name in cpp_options. A new one needs a place in
  // both structs and a value in the rows of lang_defaults, where positional initialisers depend on
  // this order.
  unsigned char c99, cplusplus, extended_numbers, extended_identifiers, c11_identifiers, std, digraphs, uliterals,
      rliterals, user_literals, binary_constants, digit_separators, trigraphs, utf8_char_literals, va_opt;
};
extern const lang_flag_row lang_defaults[N_C_LANGS];

// ---- Character sets and literals ---------------------------------------------------

typedef unsigned int cppchar_t;
typedef int cppchar_signed_t;

void cpp_init_iconv(cpp_reader *pfile);
cppchar_t cpp_host_to_exec_charset(cpp_reader *pfile, cppchar_t c);
// Several strings go in and one comes out, because adjacent literals are joined: "a" "b" is passed
// as two elements with count 2 and becomes the single string "ab".
bool cpp_interpret_string(cpp_reader *pfile, const cpp_string *from, size_t count, cpp_string *to, cpp_ttype type);
bool cpp_interpret_string_notranslate(cpp_reader *pfile, const cpp_string *from, size_t count, cpp_string *to,
                                      cpp_ttype type);
// count is the only length passed for the inputs, so from and loc_readers must both have that many
// elements, matched by index.
const char *cpp_interpret_string_ranges(cpp_reader *pfile, const cpp_string *from,
                                        cpp_string_location_reader *loc_readers, size_t count,
                                        cpp_substring_ranges *out, cpp_ttype type);
// The value comes back as unsigned bits. When *unsignedp is set to zero the caller has to read
// them as cppchar_signed_t, so that 0xFFFFFFFF means -1.
cppchar_t cpp_interpret_charconst(cpp_reader *pfile, const cpp_token *token, unsigned *pchars_seen, int *unsignedp);
// In the token table the five plain string kinds, 62 to 66, lie 12 below their user-defined forms,
// while the five character kinds, 56 to 60, lie 13 below theirs. The conversions are therefore
// separate functions and must not be swapped. CPP_OBJC_STRING and CPP_HEADER_NAME have no such
// form.
cpp_ttype cpp_userdef_string_add_type(cpp_ttype type);
cpp_ttype cpp_userdef_char_add_type(cpp_ttype type);

// ---- Tokens ------------------------------------------------------------------------

const cpp_token *cpp_get_token(cpp_reader *pfile);
const cpp_token *cpp_get_token_with_location(cpp_reader *pfile, source_location *loc);
const cpp_token *cpp_peek_token(cpp_reader *pfile, int index);
// The reader is given a pointer, so the variable behind loc has to stay alive until
// cpp_stop_forcing_token_locations is called.
void cpp_force_token_locations(cpp_reader *pfile, source_location *loc);
void cpp_stop_forcing_token_locations(cpp_reader *pfile);

unsigned cpp_token_len(const cpp_token *token);
// No buffer size is passed, so the caller must provide enough room beforehand; cpp_token_len on
// the same token is the call to size it with.
unsigned char *cpp_spell_token(cpp_reader *pfile, const cpp_token *token, unsigned char *buffer, bool forstring);
unsigned char *cpp_token_as_text(cpp_reader *pfile, const cpp_token *token);
void cpp_output_token(const cpp_token *token, FILE *fp);
void cpp_output_line(cpp_reader *pfile, FILE *fp);
unsigned char *cpp_output_line_to_string(cpp_reader *pfile, const unsigned char *dir_name);
// flags has room for the low eight token flags, which include SPELLED_DIGRAPH (2) and
// NAMED_OPERATOR (16), the two that change how an operator is spelled.
const char *cpp_type2name(cpp_ttype type, unsigned char flags);
bool cpp_ideq(const cpp_token *token, const char *string);
// Needed when tokens are written out as text: two separate "+" tokens printed side by side would
// be read back as one "++", so a space has to go between them.
bool cpp_avoid_paste(cpp_reader *pfile, const cpp_token *token1, const cpp_token *token2);
cpp_token_val_kind cpp_token_val_index(const cpp_token *token);

// Saved comments (options discard_comments clear).
struct cpp_comment {
  char *comment;
  source_location sloc;
};
// count is the number of entries in use and allocated the room there is. Keep an index rather than
// a pointer into entries while reading goes on, since growing the array may move it.
struct cpp_comment_table {
  cpp_comment *entries;
  int count;
  int allocated;
};
cpp_comment_table *cpp_get_comments(cpp_reader *pfile);

// ---- Identifiers -------------------------------------------------------------------

cpp_hashnode *cpp_lookup(cpp_reader *pfile, const unsigned char *text, unsigned len);
// Built-in macros count as defined, because they are node_macro as well; names that have only
// assertions do not.
int cpp_defined(cpp_reader *pfile, const unsigned char *text, int len);
typedef int (*cpp_cb)(cpp_reader *, cpp_hashnode *, void *);
void cpp_forall_identifiers(cpp_reader *pfile, cpp_cb cb, void *data);

// ---- Definitions -------------------------------------------------------------------

void cpp_define(cpp_reader *pfile, const char *text);
// The text goes through printf formatting, so a literal percent sign must be doubled here, which
// cpp_define does not require.
void cpp_define_formatted(cpp_reader *pfile, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void cpp_undef(cpp_reader *pfile, const char *name);
const unsigned char *cpp_macro_definition(cpp_reader *pfile, cpp_hashnode *node);
bool cpp_fun_like_macro_p(cpp_hashnode *node);
source_location cpp_macro_definition_location(cpp_hashnode *node);

void cpp_assert(cpp_reader *pfile, const char *text);
void cpp_unassert(cpp_reader *pfile, const char *text);
void cpp_undef_all(cpp_reader *pfile);
bool cpp_sys_macro_p(cpp_reader *pfile);
// Copies len bytes, a backslash before each '"' and '\\', a newline as
// "\\n"; returns the end (no terminator).
unsigned char *cpp_quote_string(unsigned char *dest, const unsigned char *src, unsigned int len);
// Reads to the end of the current buffer without output or expansion.
void cpp_scan_nooutput(cpp_reader *pfile);
// Traditional mode: the next logical line of output text (not
// terminated; valid until the next call), false at the end of input.
bool cpp_read_logical_line_trad(cpp_reader *pfile, const unsigned char **text, size_t *len);

// ---- Pragmas -----------------------------------------------------------------------

typedef void (*pragma_cb)(cpp_reader *);
void cpp_register_pragma(cpp_reader *pfile, const char *space, const char *name, pragma_cb handler,
                         bool allow_expansion);
void cpp_register_deferred_pragma(cpp_reader *pfile, const char *space, const char *name, unsigned int ident,
                                  bool allow_expansion, bool allow_name_expansion);

// ---- Numbers -----------------------------------------------------------------------

typedef unsigned long long cpp_num_part;
// One integer in two halves: with 64-bit parts its value is high * 2^64 + low, so high = 1 and low
// = 0 is 2^64. The bits alone do not tell a negative number from a large one; unsignedp does.
struct cpp_num {
  cpp_num_part high;
  cpp_num_part low;
  bool unsignedp;
  bool overflow;
};

// Classification flags of a preprocessing number.
constexpr unsigned CPP_N_CATEGORY = 0x000F;
// Zero is not a bit that can be tested. Mask with CPP_N_CATEGORY and compare the result with this,
// as "flags & CPP_NUM_INVALID" is 0 for every number.
constexpr unsigned CPP_NUM_INVALID = 0x0000;
constexpr unsigned CPP_NUM_INTEGER = 0x0001;
constexpr unsigned CPP_NUM_FLOATING = 0x0002;
// The CPP_N_ masks pick one field out of the word. For example, 0x1121 is CPP_NUM_INTEGER,
// CPP_NUM_MEDIUM, CPP_NUM_DECIMAL and CPP_NUM_UNSIGNED together, and masking it with CPP_N_RADIX
// leaves 0x0100, CPP_NUM_DECIMAL.
constexpr unsigned CPP_N_WIDTH = 0x00F0;
constexpr unsigned CPP_NUM_SMALL = 0x0010;
constexpr unsigned CPP_NUM_MEDIUM = 0x0020;
constexpr unsigned CPP_NUM_LARGE = 0x0040;
constexpr unsigned CPP_N_RADIX = 0x0F00;
constexpr unsigned CPP_NUM_DECIMAL = 0x0100;
constexpr unsigned CPP_NUM_HEX = 0x0200;
constexpr unsigned CPP_NUM_OCTAL = 0x0400;
constexpr unsigned CPP_NUM_BINARY = 0x0800;
constexpr unsigned CPP_NUM_UNSIGNED = 0x1000;
constexpr unsigned CPP_NUM_IMAGINARY = 0x2000;
constexpr unsigned CPP_NUM_DFLOAT = 0x4000;
constexpr unsigned CPP_NUM_DEFAULT = 0x8000;
constexpr unsigned CPP_N_WIDTH_MD = 0xF0000;
constexpr unsigned CPP_NUM_MD_W = 0x10000;
constexpr unsigned CPP_NUM_MD_Q = 0x20000;
constexpr unsigned CPP_NUM_FRACT = 0x100000;
constexpr unsigned CPP_NUM_ACCUM = 0x200000;
constexpr unsigned CPP_NUM_FLOATN = 0x400000;
constexpr unsigned CPP_NUM_FLOATNX = 0x800000;
constexpr unsigned CPP_NUM_USERDEF = 0x1000000;
// A width that is a multiple of 16 has four zero bits at its low end, so after this shift it stays
// clear of CPP_NUM_USERDEF at bit 24: 128 << 24 is 0x80000000.
constexpr unsigned CPP_FLOATN_SHIFT = 24;
// The largest multiple of 16 that still fits a 32-bit word after the shift: 0xF0 << 24 is
// 0xF0000000, while 0x100 << 24 would overflow.
constexpr unsigned CPP_FLOATN_MAX = 0xF0;

unsigned cpp_classify_number(cpp_reader *pfile, const cpp_token *token, const char **ud_suffix,
                             source_location virtual_location);
// type is the word that cpp_classify_number returned for the same token, so classify first and
// come here only when the category is CPP_NUM_INTEGER.
cpp_num cpp_interpret_integer(cpp_reader *pfile, const cpp_token *token, unsigned int type);
// The length is explicit because s can point into the middle of a number: for 10UL it would be at
// the "U" with len 2.
unsigned cpp_interpret_int_suffix(cpp_reader *pfile, const char *s, size_t len);
unsigned cpp_interpret_float_suffix(cpp_reader *pfile, const char *s, size_t len);
// Copies the top bit of the given precision into the bits above it. For a signed number with
// precision 8 and low = 0x80, the result has high all ones and low = 0xFFFFFFFFFFFFFF80 in 64-bit
// parts, which is -128.
cpp_num cpp_num_sign_extend(cpp_num num, size_t precision);
const char *cpp_get_userdef_suffix(const cpp_token *token);
bool cpp_userdef_string_p(cpp_ttype type);
bool cpp_userdef_char_p(cpp_ttype type);
// Reverses cpp_userdef_string_add_type; check the kind with cpp_userdef_string_p first, since the
// offset of 12 has a meaning for those five kinds alone.
cpp_ttype cpp_userdef_string_remove_type(cpp_ttype type);
cpp_ttype cpp_userdef_char_remove_type(cpp_ttype type);

// ---- Buffers and files -------------------------------------------------------------

cpp_buffer *cpp_push_buffer(cpp_reader *pfile, const unsigned char *text, size_t len, int from_stage3);
cpp_buffer *cpp_get_buffer(cpp_reader *pfile);
_cpp_file *cpp_get_file(cpp_buffer *buffer);
// The buffers form a stack. Starting from cpp_get_buffer, repeated calls lead from the innermost
// buffer out to the ones that were being read before it.
cpp_buffer *cpp_get_prev(cpp_buffer *buffer);
const char *cpp_get_path(_cpp_file *file);
cpp_dir *cpp_get_dir(_cpp_file *file);

// A search directory.  The chains are the client's; the library reads
// them and makes records of its own for the directories of files.
struct cpp_dir {
  cpp_dir *next;
  char *name;
  unsigned int len;
  unsigned char system_kind;  // 0 ordinary, 1 system, 2 system with C linkage
  bool user_given;
  char *canonical_name;
  // Walk it two entries at a time: remap[0] is a name, remap[1] its replacement, remap[2] the next
  // name. A null in a name's place ends the list.
  const char **remap;  // pairs of name and replacement, null-terminated
  char *(*make_path)(const char *name, cpp_dir *dir);
  // An inode number is unique only within one device, so ino and dev must both match before two
  // entries with different names can be taken for the same directory.
  ino_t ino;
  dev_t dev;
};

// Both lists are linked through next, so the quote list can run on into the bracket list without
// copying it. The records belong to the client and have to stay valid while the reader can still
// search them.
void cpp_set_include_chains(cpp_reader *pfile, cpp_dir *quote, cpp_dir *bracket, int quote_ignores_source_dir);
bool cpp_push_include(cpp_reader *pfile, const char *fname);
bool cpp_push_default_include(cpp_reader *pfile, const char *fname);
bool cpp_included(cpp_reader *pfile, const char *fname);
bool cpp_included_before(cpp_reader *pfile, const char *fname, source_location location);
void cpp_clear_file_cache(cpp_reader *pfile);
void cpp_make_system_header(cpp_reader *pfile, int syshdr, int externc);
void cpp_change_file(cpp_reader *pfile, lc_reason reason, const char *new_name);
// deps is an incomplete type here; work with the result through the functions of mkdeps.h.
deps *cpp_get_deps(cpp_reader *pfile);

#endif
