// Tokens back into text: spelling into a buffer or the pool, output to a
// stream or a string, token comparison, and whether two adjacent tokens
// need a blank between them so that printing them does not join them.
#include "internal.h"

// OP entries keep the operator's text as their name, so printing can copy it directly; TK entries
// use the enumerator's own name, which serves for messages such as the one for unspellable tokens.
#define OP(e, s) {spell_operator, s},
#define TK(e, s) {s, #e},
const token_spelling token_spellings[N_TTYPES] = {CPP_TTYPE_TABLE};
#undef OP
#undef TK

// Indexed by token kind minus CPP_FIRST_DIGRAPH, so the order here must follow the order of the
// digraph kinds in cpp_ttype.
const unsigned char *const digraph_spellings[] = {
    reinterpret_cast<const unsigned char *>("%:"), reinterpret_cast<const unsigned char *>("%:%:"),
    reinterpret_cast<const unsigned char *>("<:"), reinterpret_cast<const unsigned char *>(":>"),
    reinterpret_cast<const unsigned char *>("<%"), reinterpret_cast<const unsigned char *>("%>"),
};

namespace {

inline cpp_spell_category token_spell(cpp_ttype kind)
{
  return token_spellings[kind].category;
}

inline const char *token_name(cpp_ttype kind)
{
  return token_spellings[kind].name;
}

// One UTF-8 sequence of an identifier as "\U" and eight hexadecimal digits;
// returns the bytes consumed.
size_t utf8_to_ucn(unsigned char *buffer, const unsigned char *name)
{
  unsigned char c = *name;
  int ucn_len = 0;
  // The leading one bits of the first byte give the sequence length. For C3 A9, c is 11000011, so
  // ucn_len is 2 and nbytes is 1.
  for (unsigned char t = c; t & 0x80; t = static_cast<unsigned char>(t << 1))
    ucn_len++;
  int nbytes = ucn_len > 0 ? ucn_len - 1 : 0;  // continuation bytes
  // Drops the length bits: 0x7f >> 2 is 0x1f, so C3 leaves 3, and A9 then makes (3 << 6) + 0x29 =
  // 0xe9, written as \U000000e9.
  cppchar_t value = c & (0x7f >> (nbytes + 1));
  for (int i = 1; i <= nbytes; i++) {
    unsigned char cc = name[i];
    // Identifiers hold UTF-8; a sequence cut short ends here.
    if ((cc & 0xC0) != 0x80) {
      // Counts just the continuation bytes accepted so far, so the byte that broke the sequence is
      // left for the caller to read next.
      nbytes = i - 1;
      break;
    }
    value = (value << 6) + (cc & 0x3f);
  }
  static const char hex[] = "0123456789abcdef";
  *buffer++ = '\\';
  *buffer++ = 'U';
  // Highest digit first with leading zeros kept, so the result is ten bytes long whatever the
  // value; the callers advance by that fixed amount.
  for (int j = 7; j >= 0; j--)
    *buffer++ = static_cast<unsigned char>(hex[(value >> (j * 4)) & 0xF]);
  return static_cast<size_t>(nbytes + 1);
}

// Returns the new end and writes no terminator. The buffer needs up to ten bytes for each byte of
// the name, the bound that cpp_token_len uses.
unsigned char *spell_ident_ucns(unsigned char *buffer, const cpp_hashnode *node)
{
  const unsigned char *name = NODE_NAME(node);
  for (size_t i = 0; i < NODE_LEN(node);) {
    if (name[i] & 0x80) {
      i += utf8_to_ucn(buffer, name + i);
      buffer += 10;
    } else {
      *buffer++ = name[i++];
    }
  }
  return buffer;
}

}  // namespace

unsigned char *_cpp_spell_ident_ucns(unsigned char *buffer, cpp_hashnode *node)
{
  return spell_ident_ucns(buffer, node);
}

// An upper bound for what cpp_spell_token writes, not the exact length; callers add room for a
// blank or a terminator themselves.
unsigned cpp_token_len(const cpp_token *token)
{
  switch (token_spell(token->kind)) {
  case spell_literal:
    return token->value.str.len;
  case spell_ident:
    return NODE_LEN(token->value.node.node) * 10;
  default:
    // Covers operators, digraphs and named operators, whose longest names, such as "bitand", have
    // six letters.
    return 6;
  }
}

// Returns the position after the spelling, without a terminator. With forstring the bytes of
// value.node.spelling are copied unchanged; otherwise value.node.node is written with its
// non-ASCII characters as UCNs.
unsigned char *cpp_spell_token(cpp_reader *pfile, const cpp_token *token, unsigned char *buffer, bool forstring)
{
  switch (token_spell(token->kind)) {
  case spell_operator: {
    const unsigned char *spelling;
    if (token->flags & SPELLED_DIGRAPH) {
      spelling = digraph_spellings[token->kind - CPP_FIRST_DIGRAPH];
    } else if (token->flags & NAMED_OPERATOR) {
      // A named operator such as "and" has an operator kind but carries a node like an identifier.
      // The table holds its symbol, so the letters must come from the node.
      goto spell_ident;
    } else {
      spelling = reinterpret_cast<const unsigned char *>(token_name(token->kind));
    }
    for (size_t i = 0; spelling[i]; i++)
      *buffer++ = spelling[i];
    break;
  }
  spell_ident:
  case spell_ident:
    if (forstring) {
      memcpy(buffer, NODE_NAME(token->value.node.spelling), NODE_LEN(token->value.node.spelling));
      buffer += NODE_LEN(token->value.node.spelling);
    } else {
      buffer = spell_ident_ucns(buffer, token->value.node.node);
    }
    break;
  case spell_literal:
    memcpy(buffer, token->value.str.text, token->value.str.len);
    buffer += token->value.str.len;
    break;
  case spell_none:
    // Nothing is written in this case, so the returned pointer equals the buffer passed in.
    cpp_error(pfile, CPP_LEVEL_ICE, "unspellable token %s", token_name(token->kind));
    break;
  }
  return buffer;
}

unsigned char *cpp_token_as_text(cpp_reader *pfile, const cpp_token *token)
{
  cpp_spell_category cat = token_spell(token->kind);
  // One byte more than cpp_token_len, for the terminator; the fixed 6 for operators gives 7.
  unsigned len = cat == spell_operator || cat == spell_none ? 7 : cpp_token_len(token) + 1;
  if (cat == spell_operator && (token->flags & NAMED_OPERATOR))
    len = cpp_token_len(token) + 1 > 7 ? cpp_token_len(token) + 1 : 7;
  unsigned char *start = _cpp_unaligned_alloc(pfile, len);
  unsigned char *end = cpp_spell_token(pfile, token, start, false);
  *end = '\0';
  return start;
}

const char *cpp_type2name(cpp_ttype type, unsigned char flags)
{
  if (flags & SPELLED_DIGRAPH)
    return reinterpret_cast<const char *>(digraph_spellings[type - CPP_FIRST_DIGRAPH]);
  if (flags & NAMED_OPERATOR)
    return cpp_named_operator2name(type);
  return token_name(type);
}

// Gives the spellings of cpp_spell_token with forstring false, but needs no size estimate; a token
// without a spelling prints nothing and raises no error.
void cpp_output_token(const cpp_token *token, FILE *fp)
{
  switch (token_spell(token->kind)) {
  case spell_operator: {
    if (token->flags & SPELLED_DIGRAPH) {
      fputs(reinterpret_cast<const char *>(digraph_spellings[token->kind - CPP_FIRST_DIGRAPH]), fp);
      break;
    }
    if (token->flags & NAMED_OPERATOR)
      goto spell_ident;
    fputs(token_name(token->kind), fp);
    break;
  }
  spell_ident:
  case spell_ident: {
    const cpp_hashnode *node = token->value.node.node;
    const unsigned char *name = NODE_NAME(node);
    for (size_t i = 0; i < NODE_LEN(node);) {
      if (name[i] & 0x80) {
        unsigned char buf[10];
        i += utf8_to_ucn(buf, name + i);
        fwrite(buf, 1, 10, fp);
      } else {
        putc(name[i++], fp);
      }
    }
    break;
  }
  case spell_literal:
    fwrite(token->value.str.text, 1, token->value.str.len, fp);
    break;
  case spell_none:
    break;
  }
}

bool cpp_ideq(const cpp_token *token, const char *string)
{
  // The kind is tested first because value.node is meaningful here only for a name.
  if (token->kind != CPP_NAME)
    return false;
  return strcmp(reinterpret_cast<const char *>(NODE_NAME(token->value.node.node)), string) == 0;
}

void cpp_output_line(cpp_reader *pfile, FILE *fp)
{
  const cpp_token *token = cpp_get_token(pfile);
  while (token->kind != CPP_EOF) {
    cpp_output_token(token, fp);
    token = cpp_get_token(pfile);
    // The blank belongs before the token just fetched, so it is written before the loop prints
    // that token. White space before the first token is not reproduced.
    if (token->flags & AFTER_WHITE)
      putc(' ', fp);
  }
  putc('\n', fp);
}

// Returns an xmalloc'd string that the caller frees. A non-null dir_name puts "#name " in front of
// the tokens.
unsigned char *cpp_output_line_to_string(cpp_reader *pfile, const unsigned char *dir_name)
{
  size_t alloced = 120, used = 0;
  if (dir_name)
    alloced += strlen(reinterpret_cast<const char *>(dir_name));
  unsigned char *result = static_cast<unsigned char *>(xmalloc(alloced));
  if (dir_name) {
    int n = snprintf(reinterpret_cast<char *>(result), alloced, "#%s ", dir_name);
    used = static_cast<size_t>(n);
  }
  const cpp_token *token = cpp_get_token(pfile);
  while (token->kind != CPP_EOF) {
    // The two extra bytes are for a blank after the token and the final terminator.
    size_t needed = used + cpp_token_len(token) + 2;
    if (needed > alloced) {
      // Doubling keeps reallocations rare, but one long token may need more: from 120, a need of
      // 130 gives 240 and a need of 300 gives 300.
      alloced = 2 * alloced > needed ? 2 * alloced : needed;
      result = static_cast<unsigned char *>(xrealloc(result, alloced));
    }
    used = static_cast<size_t>(cpp_spell_token(pfile, token, result + used, false) - result);
    token = cpp_get_token(pfile);
    if (token->flags & AFTER_WHITE)
      result[used++] = ' ';
  }
  result[used] = '\0';
  return result;
}

// Flags count as well, so tokens that differ in preceding white space or in digraph spelling are
// not equivalent.
bool _cpp_equiv_tokens(const cpp_token *a, const cpp_token *b)
{
  if (a->kind != b->kind || a->flags != b->flags)
    return false;
  switch (token_spell(a->kind)) {
  default:
  case spell_operator:
    return a->kind != CPP_POUND_POUND || a->value.paste_index == b->value.paste_index;
  case spell_none:
    return a->kind != CPP_MACRO_ARG || (a->value.macro_arg.arg_no == b->value.macro_arg.arg_no &&
                                        a->value.macro_arg.spelling == b->value.macro_arg.spelling);
  case spell_ident:
    // Comparing spelling too keeps apart two ways of writing the same identifier.
    return a->value.node.node == b->value.node.node && a->value.node.spelling == b->value.node.spelling;
  case spell_literal:
    return a->value.str.len == b->value.str.len && !memcmp(a->value.str.text, b->value.str.text, a->value.str.len);
  }
}

bool cpp_avoid_paste(cpp_reader *pfile, const cpp_token *token1, const cpp_token *token2)
{
  cpp_ttype a = token1->kind, b = token2->kind;
  // Named operators print as letters, so they join their neighbours the way names do.
  if (token1->flags & NAMED_OPERATOR)
    a = CPP_NAME;
  if (token2->flags & NAMED_OPERATOR)
    b = CPP_NAME;
  // Stays EOF when token2 is not an operator, and EOF equals none of the characters tested below.
  int c = EOF;
  if (token2->flags & SPELLED_DIGRAPH)
    c = digraph_spellings[b - CPP_FIRST_DIGRAPH][0];
  else if (token_spell(b) == spell_operator)
    c = token_name(b)[0];

  // Relies on the enumeration keeping the kinds that can absorb '=' at or below CPP_LAST_EQ. For
  // example, '+' before "==" would read as "+=" and "=".
  if (c == '=' && a <= CPP_LAST_EQ)
    return true;

  switch (a) {
  case CPP_GREATER:
    return c == '>';
  case CPP_LESS:
    // Besides "<<" and "<=", this keeps '<' from forming the digraphs "<%" and "<:".
    return c == '<' || c == '%' || c == ':';
  case CPP_PLUS:
    return c == '+';
  case CPP_MINUS:
    return c == '-' || c == '>';
  case CPP_SLASH:
    return c == '/' || c == '*';
  case CPP_PERCENT:
  case CPP_COLON:
    return c == ':' || c == '>';
  case CPP_AMP:
    return c == '&';
  case CPP_BAR:
    return c == '|';
  case CPP_POUND:
    return c == '#' || c == '%';
  case CPP_ARROW:
    return c == '*';
  case CPP_DOT:
    return c == '.' || c == '%' || b == CPP_NUMBER;
  case CPP_NAME: {
    // A name such as L directly before a character or string would become its encoding prefix.
    if (b == CPP_NAME || b == CPP_CHAR || b == CPP_STRING)
      return true;
    if (b != CPP_NUMBER)
      return false;
    // A name before a number that is all identifier characters joins it.
    for (unsigned i = 0; i < token2->value.str.len; i++) {
      unsigned char ch = token2->value.str.text[i];
      if (!ISIDNUM(ch) && !(ch == '$' && pfile->opts.dollars_in_ident))
        return false;
    }
    return true;
  }
  case CPP_NUMBER:
    // A preprocessing number absorbs letters, digits and dots, and a sign after an exponent
    // letter: "1e" before "+" would become "1e+".
    return b == CPP_NUMBER || b == CPP_NAME || c == '+' || c == '.' || c == '-';
  case CPP_OTHER:
    // A stray backslash before a name such as u00e9 would form a UCN.
    if (token1->value.str.text[0] == '\\' && b == CPP_NAME)
      return true;
    if (pfile->opts.objc && token1->value.str.text[0] == '@' && (b == CPP_NAME || b == CPP_STRING))
      return true;
    return false;
  case CPP_STRING:
  case CPP_WSTRING:
  case CPP_STRING16:
  case CPP_STRING32:
  case CPP_UTF8STRING:
    if (!pfile->opts.user_literals)
      return false;
    // With user-defined literals, a name straight after the closing quote would be read as the
    // literal's suffix.
    return b == CPP_NAME || (token_spell(b) == spell_literal && (ISIDST(token2->value.str.text[0])));
  default:
    return false;
  }
}

// Tells which member of the token's value is in use. The tests must agree with how the spelling
// functions read it: a named operator holds a node.
cpp_token_val_kind cpp_token_val_index(const cpp_token *tok)
{
  switch (token_spell(tok->kind)) {
  case spell_ident:
    return CPP_TOKEN_FLD_NODE;
  case spell_literal:
    return CPP_TOKEN_FLD_STR;
  case spell_operator:
    if (tok->kind == CPP_POUND_POUND)
      return CPP_TOKEN_FLD_TOKEN_NO;
    if (tok->flags & NAMED_OPERATOR)
      return CPP_TOKEN_FLD_NODE;
    return CPP_TOKEN_FLD_NONE;
  case spell_none:
    if (tok->kind == CPP_MACRO_ARG)
      return CPP_TOKEN_FLD_ARG_NO;
    if (tok->kind == CPP_PADDING)
      return CPP_TOKEN_FLD_SOURCE;
    if (tok->kind == CPP_PRAGMA)
      return CPP_TOKEN_FLD_PRAGMA;
    return CPP_TOKEN_FLD_NONE;
  }
  return CPP_TOKEN_FLD_NONE;
}
