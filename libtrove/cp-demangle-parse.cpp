// Itanium C++ ABI demangler, first pass: a recursive-descent parser that
// turns a mangled name into a tree of components.
//
// Every production returns a component or null.  Components are taken from
// the caller's array; making one with operands checks them (see make_comp),
// so a failed sub-parse propagates as null without a test at every call
// site.  The substitution table records the candidates in the order they are
// completed; S_ / S<seq-id>_ return a recorded component.
//
// Two limits keep the native stack bounded: nested function types (lifted by
// DEMANGLE_NO_RECURSE_LIMIT) and the number of recursive productions open at
// once, which holds whatever the options.
#include <trove/cp-demangle.h>

#include <climits>
#include <cstring>
#include <initializer_list>

// Parses through one cursor in a demangle_parse_state that all productions share.
// cplus_demangle_init_info sets it up, the caller supplies arrays of num_comps and num_subs
// elements, and then cplus_demangle_mangled_name or cplus_demangle_type runs. Control goes from
// encoding to name or special_name and on to the parameter types, with type, template_args and
// expression calling each other for nested parts. Beside the tree, last_name supplies the class
// name of a constructor or destructor, and is_expression and is_conversion steer how cv and its
// type are read. Nodes point into the mangled text and these tables, so the text has to outlive
// the tree.
constexpr demangle_operator_info cplus_demangle_operators[DEMANGLE_OPERATOR_COUNT + 1] = {
    {"aN", "&=", 2, 2},
    {"aS", "=", 1, 2},
    {"aa", "&&", 2, 2},
    {"ad", "&", 1, 1},
    {"an", "&", 1, 2},
    {"at", "alignof ", 8, 1},
    {"az", "alignof ", 8, 1},
    {"cc", "const_cast", 10, 2},
    {"cl", "()", 2, 2},
    {"cm", ",", 1, 2},
    {"co", "~", 1, 1},
    {"dV", "/=", 2, 2},
    {"da", "delete[] ", 9, 1},
    {"dc", "dynamic_cast", 12, 2},
    {"de", "*", 1, 1},
    {"dl", "delete ", 7, 1},
    {"ds", ".*", 2, 2},
    {"dt", ".", 1, 2},
    {"dv", "/", 1, 2},
    {"eO", "^=", 2, 2},
    {"eo", "^", 1, 2},
    {"eq", "==", 2, 2},
    {"fL", "...", 3, 3},
    {"fR", "...", 3, 3},
    {"fl", "...", 3, 2},
    {"fr", "...", 3, 2},
    {"ge", ">=", 2, 2},
    {"gs", "::", 2, 1},
    {"gt", ">", 1, 2},
    {"ix", "[]", 2, 2},
    {"lS", "<<=", 3, 2},
    {"le", "<=", 2, 2},
    {"li", "operator\"\" ", 11, 1},
    {"ls", "<<", 2, 2},
    {"lt", "<", 1, 2},
    {"mI", "-=", 2, 2},
    {"mL", "*=", 2, 2},
    {"mi", "-", 1, 2},
    {"ml", "*", 1, 2},
    {"mm", "--", 2, 1},
    {"na", "new[]", 5, 3},
    {"ne", "!=", 2, 2},
    {"ng", "-", 1, 1},
    {"nt", "!", 1, 1},
    {"nw", "new", 3, 3},
    {"oR", "|=", 2, 2},
    {"oo", "||", 2, 2},
    {"or", "|", 1, 2},
    {"pL", "+=", 2, 2},
    {"pl", "+", 1, 2},
    {"pm", "->*", 3, 2},
    {"pp", "++", 2, 1},
    {"ps", "+", 1, 1},
    {"pt", "->", 2, 2},
    {"qu", "?", 1, 3},
    {"rM", "%=", 2, 2},
    {"rS", ">>=", 3, 2},
    {"rc", "reinterpret_cast", 16, 2},
    {"rm", "%", 1, 2},
    {"rs", ">>", 2, 2},
    {"sP", "sizeof...", 9, 1},
    {"sZ", "sizeof...", 9, 1},
    {"sc", "static_cast", 11, 2},
    {"st", "sizeof ", 7, 1},
    {"sz", "sizeof ", 7, 1},
    {"tr", "throw", 5, 0},
    {"tw", "throw ", 6, 1},
    {nullptr, nullptr, 0, 0},
};

// sizeof a literal counts its terminator, so one is taken off: "bool" gives 5 - 1 = 4. The
// arguments have to be literals, as a pointer would yield the size of the pointer.
#define BT(name, java, print)                           \
  {                                                     \
    name, sizeof name - 1, java, sizeof java - 1, print \
  }
// Fills the row of a letter that type does not treat as a builtin (k, p, q, r and u), so that the
// letters behind it keep their index.
#define BT_NONE                        \
  {                                    \
    nullptr, 0, nullptr, 0, BP_DEFAULT \
  }
// Rows 0 to 25 are indexed by letter minus 'a', so i is row 8 and v is row 21. Rows 26 to 32 are
// reached by the literal numbers in the D branch of type; moving a row means changing those
// numbers too.
const demangle_builtin_type_info cplus_demangle_builtin_types[DEMANGLE_BUILTIN_COUNT] = {
    BT("signed char", "signed char", BP_DEFAULT),                           // a
    BT("bool", "boolean", BP_BOOL),                                         // b
    BT("char", "byte", BP_DEFAULT),                                         // c
    BT("double", "double", BP_FLOAT),                                       // d
    BT("long double", "long double", BP_FLOAT),                             // e
    BT("float", "float", BP_FLOAT),                                         // f
    BT("__float128", "__float128", BP_FLOAT),                               // g
    BT("unsigned char", "unsigned char", BP_DEFAULT),                       // h
    BT("int", "int", BP_INT),                                               // i
    BT("unsigned int", "unsigned", BP_UNSIGNED),                            // j
    BT_NONE,                                                                // k
    BT("long", "long", BP_LONG),                                            // l
    BT("unsigned long", "unsigned long", BP_UNSIGNED_LONG),                 // m
    BT("__int128", "__int128", BP_DEFAULT),                                 // n
    BT("unsigned __int128", "unsigned __int128", BP_DEFAULT),               // o
    BT_NONE,                                                                // p
    BT_NONE,                                                                // q
    BT_NONE,                                                                // r
    BT("short", "short", BP_DEFAULT),                                       // s
    BT("unsigned short", "unsigned short", BP_DEFAULT),                     // t
    BT_NONE,                                                                // u
    BT("void", "void", BP_VOID),                                            // v
    BT("wchar_t", "char", BP_DEFAULT),                                      // w
    BT("long long", "long", BP_LONG_LONG),                                  // x
    BT("unsigned long long", "unsigned long long", BP_UNSIGNED_LONG_LONG),  // y
    BT("...", "...", BP_DEFAULT),                                           // z
    BT("decimal32", "decimal32", BP_DEFAULT),                               // Df
    BT("decimal64", "decimal64", BP_DEFAULT),                               // Dd
    BT("decimal128", "decimal128", BP_DEFAULT),                             // De
    BT("half", "half", BP_FLOAT),                                           // Dh
    BT("char16_t", "char16_t", BP_DEFAULT),                                 // Ds
    BT("char32_t", "char32_t", BP_DEFAULT),                                 // Di
    BT("decltype(nullptr)", "decltype(nullptr)", BP_DEFAULT),               // Dn
};
#undef BT
#undef BT_NONE

#define SS(code, simple, full, ctor)                                              \
  {                                                                               \
    code, simple, sizeof simple - 1, full, sizeof full - 1, ctor, sizeof ctor - 1 \
  }
// The t row is written out because SS takes the size of its ctor argument and std has no
// constructor name. For the others, the constructor name differs from the short name where that is
// a typedef: s prints as std::string but its constructor is basic_string.
const standard_sub_info standard_subs[STANDARD_SUB_COUNT] = {
    {'t', "std", 3, "std", 3, nullptr, 0},
    SS('a', "std::allocator", "std::allocator", "allocator"),
    SS('b', "std::basic_string", "std::basic_string", "basic_string"),
    SS('s', "std::string", "std::basic_string<char, std::char_traits<char>, std::allocator<char> >", "basic_string"),
    SS('i', "std::istream", "std::basic_istream<char, std::char_traits<char> >", "basic_istream"),
    SS('o', "std::ostream", "std::basic_ostream<char, std::char_traits<char> >", "basic_ostream"),
    SS('d', "std::iostream", "std::basic_iostream<char, std::char_traits<char> >", "basic_iostream"),
};
#undef SS

namespace {

using dc = demangle_component;
using state = demangle_parse_state;

// function_type refuses once fn_depth is above this, so depths 0 to 2048 get in. A nesting step
// such as PF opens two calls of type, so 2049 levels take 4098 of the open productions allowed
// below.
constexpr unsigned kFunctionTypeLimit = 2048;
// Recursive productions open at once.  Far above what a name within the
// length limit needs (at most two per character), and large enough for the
// 2049 nested function types that the nesting limit admits.
constexpr unsigned kParseDepthLimit = 4200;
// Recursive productions in all.  A parse reads each character a few times
// at most; only the template arguments of a conversion operator's type are
// read again after a look-ahead, and nesting those would take time
// exponential in the length.
constexpr size_t kParseStepBase = 4096;
// Added to the base for each character of the whole text: a name of 100 characters may take 4096 +
// 800 = 4896 steps.
constexpr size_t kParseStepsPerChar = 8;

constexpr bool is_digit(char c)
{
  return c >= '0' && c <= '9';
}
constexpr bool is_upper(char c)
{
  return c >= 'A' && c <= 'Z';
}
constexpr bool is_lower(char c)
{
  return c >= 'a' && c <= 'z';
}

// Compares neighbouring codes by first letter, then by second, and asks for strict growth, so a
// duplicate fails as well. Capitals sort before small letters, which is why aN and aS stand ahead
// of aa. The last test ties DEMANGLE_OPERATOR_COUNT to the row with the null code, which the
// search leaves out.
constexpr bool constexpr_operators_sorted()
{
  for (int i = 1; i < DEMANGLE_OPERATOR_COUNT; i++) {
    const char *a = cplus_demangle_operators[i - 1].code, *b = cplus_demangle_operators[i].code;
    if (a[0] > b[0] || (a[0] == b[0] && a[1] >= b[1]))
      return false;
  }
  return cplus_demangle_operators[DEMANGLE_OPERATOR_COUNT].code == nullptr;
}
static_assert(constexpr_operators_sorted(), "the operator search needs the table sorted by code");

// The reading interface: the terminating zero is never consumed.
inline char peek(const state *ps)
{
  return *ps->n;
}
// Looks at the current character first, so at the end of the text it does not read beyond the
// terminator.
inline char peek_next(const state *ps)
{
  return ps->n[0] ? ps->n[1] : '\0';
}
inline char next_char(state *ps)
{
  char c = *ps->n;
  if (c)
    ps->n++;
  return c;
}
// A c of zero is refused because matching it would move the cursor over the terminator.
inline bool check_char(state *ps, char c)
{
  if (*ps->n != c || c == '\0')
    return false;
  ps->n++;
  return true;
}
// Only for characters already seen by peek.
inline void advance(state *ps, int k)
{
  ps->n += k;
}

// Counts one recursive production open, and one step of the parse;
// refused beyond the depth limit or the step budget.
struct depth_guard {
  state *ps;
  explicit depth_guard(state *p) : ps(p)
  {
    // Counts even when a limit is passed, which keeps the destructor's decrement paired. The
    // production that owns the guard tests ok() straight away and returns null.
    ps->depth++;
    ps->steps++;
  }
  // Only the depth goes back down; steps keeps growing for the whole parse, including work that a
  // look-ahead later throws away.
  ~depth_guard() { ps->depth--; }
  bool ok() const
  {
    // A depth of exactly 4200 still passes. The budget uses the full length of the text, not what
    // is left, so it stays the same throughout a parse.
    return ps->depth <= kParseDepthLimit &&
           ps->steps <= kParseStepBase + kParseStepsPerChar * static_cast<size_t>(ps->send - ps->s);
  }
};

// Hands out the next slot of the caller's array, or null when it is full. Kind and payload are
// left for the maker to set. Slots come back only when type lowers next_comp after a look-ahead.
dc *make_empty(state *ps)
{
  if (ps->next_comp >= ps->num_comps)
    return nullptr;
  dc *p = &ps->comps[ps->next_comp++];
  p->printing = 0;
  return p;
}

// Which operands a kind made from operands requires.
enum operand_rule : unsigned char { OR_PAYLOAD, OR_BOTH, OR_RIGHT, OR_NONE, OR_LEFT };

// Starts all kinds at OR_LEFT and then overrides the exceptions, so a kind added to the enum
// without an entry here needs a left operand and has its right one accepted unchecked.
constexpr auto make_operand_rules()
{
  struct table {
    operand_rule r[DC_KIND_COUNT];
  } t{};
  for (auto &r : t.r)
    r = OR_LEFT;
  // Kinds with a payload of their own have dedicated makers.
  for (dc_kind k :
       {DC_NAME, DC_TEMPLATE_PARAM, DC_FUNCTION_PARAM, DC_CTOR, DC_DTOR, DC_SUB_STD, DC_BUILTIN_TYPE, DC_FIXED_TYPE,
        DC_OPERATOR, DC_EXTENDED_OPERATOR, DC_CHARACTER, DC_NUMBER, DC_LAMBDA, DC_DEFAULT_ARG, DC_UNNAMED_TYPE})
    t.r[k] = OR_PAYLOAD;
  for (dc_kind k :
       {DC_QUAL_NAME, DC_LOCAL_NAME, DC_TYPED_NAME, DC_TEMPLATE, DC_CONSTRUCTION_VTABLE, DC_VENDOR_TYPE_QUAL,
        DC_PTRMEM_TYPE, DC_VECTOR_TYPE, DC_UNARY, DC_BINARY, DC_BINARY_ARGS, DC_TRINARY, DC_TRINARY_ARG1, DC_LITERAL,
        DC_LITERAL_NEG, DC_COMPOUND_NAME, DC_TAGGED_NAME, DC_CLONE})
    t.r[k] = OR_BOTH;
  // An array may lack a dimension and a braced list may lack a type, so just the element type or
  // the list itself is required.
  for (dc_kind k : {DC_ARRAY_TYPE, DC_INITIALIZER_LIST})
    t.r[k] = OR_RIGHT;
  // These may be built without operands: cv_qualifiers makes a qualifier first and its left side
  // is filled in later, and an argument list with a null left side stands for an empty list.
  for (dc_kind k : {DC_RESTRICT, DC_VOLATILE, DC_CONST, DC_RESTRICT_THIS, DC_VOLATILE_THIS, DC_CONST_THIS,
                    DC_REFERENCE_THIS, DC_RVALUE_REFERENCE_THIS, DC_FUNCTION_TYPE, DC_ARGLIST, DC_TEMPLATE_ARGLIST,
                    DC_TRANSACTION_SAFE, DC_NOEXCEPT, DC_THROW_SPEC})
    t.r[k] = OR_NONE;
  return t;
}
constexpr auto kOperandRules = make_operand_rules();
static_assert(kOperandRules.r[DC_VTABLE] == OR_LEFT && kOperandRules.r[DC_PACK_EXPANSION] == OR_LEFT &&
              kOperandRules.r[DC_TRINARY_ARG2] == OR_LEFT && kOperandRules.r[DC_THROW_SPEC] == OR_NONE);

// A component with operands; null when a required operand is missing.
dc *make_comp(state *ps, dc_kind kind, dc *left, dc *right)
{
  switch (kOperandRules.r[kind]) {
  // Such a kind keeps something other than two child pointers in the union, so making it here
  // would leave its own payload unset.
  case OR_PAYLOAD:
    return nullptr;
  case OR_BOTH:
    if (!left || !right)
      return nullptr;
    break;
  case OR_RIGHT:
    if (!right)
      return nullptr;
    break;
  case OR_NONE:
    break;
  case OR_LEFT:
    if (!left)
      return nullptr;
    break;
  }
  // The operands are tested before a slot is taken, so a failed sub-parse does not use one up.
  dc *p = make_empty(ps);
  if (p) {
    p->kind = kind;
    p->u.binary.left = left;
    p->u.binary.right = right;
  }
  return p;
}

// The node keeps the pointer, not a copy, so s has to be part of the mangled text or a literal.
// The slot is taken before cplus_demangle_fill_name tests the length, so a zero length gives null
// yet still costs a slot.
dc *make_name(state *ps, const char *s, int len)
{
  dc *p = make_empty(ps);
  if (!cplus_demangle_fill_name(p, s, len))
    return nullptr;
  return p;
}

// The row is used unchecked and has to be within 0 to 32; type passes a letter's index only for
// letters whose row is filled.
dc *make_builtin_type(state *ps, int row)
{
  dc *p = make_empty(ps);
  if (p) {
    p->kind = DC_BUILTIN_TYPE;
    p->u.builtin = &cplus_demangle_builtin_types[row];
  }
  return p;
}

dc *make_operator(state *ps, const demangle_operator_info *op)
{
  dc *p = make_empty(ps);
  if (p) {
    p->kind = DC_OPERATOR;
    p->u.op = op;
  }
  return p;
}

dc *make_extended_operator(state *ps, int args, dc *name)
{
  dc *p = make_empty(ps);
  if (!cplus_demangle_fill_extended_operator(p, args, name))
    return nullptr;
  return p;
}

dc *make_sub(state *ps, const char *s, int len)
{
  dc *p = make_empty(ps);
  if (p) {
    p->kind = DC_SUB_STD;
    p->u.text.s = s;
    p->u.text.len = len;
  }
  return p;
}

dc *make_number_kind(state *ps, dc_kind kind, long n)
{
  dc *p = make_empty(ps);
  if (p) {
    p->kind = kind;
    p->u.number = n;
  }
  return p;
}

dc *make_num_comp(state *ps, dc_kind kind, dc *sub, int num)
{
  // An unnamed type comes with a null sub on purpose, having nothing but its number, so the test
  // is limited to the default argument kind, which must wrap an entity.
  if (!sub && kind == DC_DEFAULT_ARG)
    return nullptr;
  dc *p = make_empty(ps);
  if (p) {
    p->kind = kind;
    p->u.num_comp.sub = sub;
    p->u.num_comp.num = num;
  }
  return p;
}

dc *make_character(state *ps, int c)
{
  dc *p = make_empty(ps);
  if (p) {
    p->kind = DC_CHARACTER;
    p->u.character = c;
  }
  return p;
}

// Callers may pass a parse result unchecked: a null component and a full table both give false.
// The order of the calls sets the numbering, so the first component added is S_ and the second is
// S0_.
bool add_substitution(state *ps, dc *p)
{
  if (!p || ps->next_sub >= ps->num_subs)
    return false;
  ps->subs[ps->next_sub++] = p;
  return true;
}

// These kinds wrap a function or its name and keep it in the left operand, which is how
// has_return_type and encoding step through them.
bool is_fnqual(dc_kind k)
{
  switch (k) {
  case DC_RESTRICT_THIS:
  case DC_VOLATILE_THIS:
  case DC_CONST_THIS:
  case DC_REFERENCE_THIS:
  case DC_RVALUE_REFERENCE_THIS:
  case DC_TRANSACTION_SAFE:
  case DC_NOEXCEPT:
  case DC_THROW_SPEC:
    return true;
  default:
    return false;
  }
}

// ---- numbers -------------------------------------------------------------

// <number> ::= [n] <non-negative decimal integer>;  -1 on overflow.
int parse_number(state *ps)
{
  bool negative = false;
  char c = peek(ps);
  if (c == 'n') {
    negative = true;
    advance(ps, 1);
    c = peek(ps);
  }
  // Without a digit the loop does not run and the result is 0, so a caller that needs a positive
  // count has to test for it.
  int ret = 0;
  while (is_digit(c)) {
    // Written as a division so that the test itself cannot overflow. For a last digit of 7 the
    // bound is 214748364 and 2147483647 passes; for 8 it is 214748363 and 2147483648 gives -1.
    if (ret > (INT_MAX - (c - '0')) / 10)
      return -1;
    ret = ret * 10 + (c - '0');
    advance(ps, 1);
    c = peek(ps);
  }
  return negative ? -ret : ret;
}

// _ is 0; <number> _ is number + 1; -1 on any fault.
int compact_number(state *ps)
{
  int num;
  if (peek(ps) == '_')
    num = 0;
  else if (peek(ps) == 'n')
    return -1;
  else {
    num = parse_number(ps);
    // INT_MAX is refused because the increment would overflow. Digits are shifted up by one to
    // keep 0 for the bare underscore: _ is 0, 0_ is 1 and 1_ is 2.
    if (num < 0 || num == INT_MAX)
      return -1;
    num++;
  }
  if (!check_char(ps, '_'))
    return -1;
  return num;
}

dc *number_component(state *ps)
{
  return make_number_kind(ps, DC_NUMBER, parse_number(ps));
}

// ---- forward declarations ------------------------------------------------

dc *encoding(state *ps, bool top_level);
dc *name(state *ps);
dc *type(state *ps);
dc *expression(state *ps);
dc *expression_1(state *ps);
dc *template_args(state *ps);
dc *template_args_1(state *ps);
dc *template_arg(state *ps);
dc *unqualified_name(state *ps);
dc *operator_name(state *ps);
dc *substitution(state *ps, bool prefix);
dc *parmlist(state *ps);
dc *bare_function_type(state *ps, bool has_return_type);
dc *function_type(state *ps);
dc *expr_primary(state *ps);

// ---- names ---------------------------------------------------------------

// <identifier> of len characters.
dc *identifier(state *ps, int len)
{
  const char *s = ps->n;
  // Compared with the end of the text before the cursor moves, so a count of 9 with 3 characters
  // left returns null.
  if (ps->send - s < len)
    return nullptr;
  advance(ps, len);
  // A Java name may carry a '$' after a C++ keyword, outside the count.
  if ((ps->options & DEMANGLE_JAVA) && peek(ps) == '$')
    advance(ps, 1);
  // The compiler's spelling of an anonymous namespace.
  if (len >= 10 && std::memcmp(s, "_GLOBAL_", 8) == 0 && (s[8] == '.' || s[8] == '_' || s[8] == '$') && s[9] == 'N')
    return make_name(ps, "(anonymous namespace)", sizeof "(anonymous namespace)" - 1);
  return make_name(ps, s, len);
}

// <source-name> ::= <positive length number> <identifier>
dc *source_name(state *ps)
{
  int len = parse_number(ps);
  dc *ret = len > 0 ? identifier(ps, len) : nullptr;
  // Stored on failure too, where it becomes null, so that a constructor cannot pick up an older
  // name. In N3FooC1E the C1 takes Foo from here.
  ps->last_name = ret;
  return ret;
}

// <abi-tags> ::= <abi-tag>*;  <abi-tag> ::= B <source-name>
dc *abi_tags(state *ps, dc *p)
{
  // Tags are read by source_name, which overwrites last_name. Putting the old value back lets the
  // C1 in N3FooB1xC1E still be named Foo rather than x.
  dc *hold = ps->last_name;
  while (peek(ps) == 'B') {
    advance(ps, 1);
    dc *tag = source_name(ps);
    // A bad tag makes p null, and it stays null through any further tags because DC_TAGGED_NAME
    // needs both operands.
    p = make_comp(ps, DC_TAGGED_NAME, p, tag);
  }
  ps->last_name = hold;
  return p;
}

// <discriminator> ::= _ <number> | __ <number> _   (absent is fine)
bool discriminator(state *ps)
{
  if (peek(ps) != '_')
    return true;
  advance(ps, 1);
  bool two = false;
  if (peek(ps) == '_') {
    two = true;
    advance(ps, 1);
  }
  int num = parse_number(ps);
  if (num < 0)
    return false;
  // The closing underscore is asked for only after a double underscore and a value of 10 or more:
  // __12_ needs it, _5 does not. The value itself is not kept.
  if (two && num >= 10 && !check_char(ps, '_'))
    return false;
  return true;
}

// <ctor-dtor-name> ::= C1 | C2 | C3 | C4 | C5 | CI1 <type> ... | D0 | D1 | D2 | D4 | D5
dc *ctor_dtor_name(state *ps)
{
  if (peek(ps) == 'C') {
    bool inheriting = false;
    if (peek_next(ps) == 'I') {
      inheriting = true;
      // Moves onto the I, so that the kind digit is the next character for CI1 just as it is for
      // C1.
      advance(ps, 1);
    }
    char k = peek_next(ps);
    if (k < '1' || k > '5')
      return nullptr;
    advance(ps, 2);
    if (inheriting)
      type(ps);  // the base class; not printed
    dc *p = make_empty(ps);
    // The digit is used directly as the enumerator's value, so the enum has to keep numbers that
    // match the digits. The destructor branch below maps its digits one by one instead.
    if (!cplus_demangle_fill_ctor(p, static_cast<zun_v3_ctor_kinds>(k - '0'), ps->last_name))
      return nullptr;
    return p;
  }
  if (peek(ps) == 'D') {
    int kind;
    switch (peek_next(ps)) {
    case '0':
      kind = zun_v3_deleting_dtor;
      break;
    case '1':
      kind = zun_v3_complete_object_dtor;
      break;
    case '2':
      kind = zun_v3_base_object_dtor;
      break;
    case '4':
      kind = zun_v3_unified_dtor;
      break;
    case '5':
      kind = zun_v3_object_dtor_group;
      break;
    default:
      return nullptr;
    }
    advance(ps, 2);
    dc *p = make_empty(ps);
    if (!cplus_demangle_fill_dtor(p, static_cast<zun_v3_dtor_kinds>(kind), ps->last_name))
      return nullptr;
    return p;
  }
  return nullptr;
}

// <lambda-sig> ::= Ul <parameter types> E [<number>] _
dc *lambda(state *ps)
{
  advance(ps, 2);
  dc *params = parmlist(ps);
  // parmlist returns null when there is no type at all, so a lambda without parameters has to
  // carry v: UlvE_ gets number 0 and UlvE0_ gets number 1.
  if (!params || !check_char(ps, 'E'))
    return nullptr;
  int num = compact_number(ps);
  if (num < 0)
    return nullptr;
  dc *p = make_num_comp(ps, DC_LAMBDA, params, num);
  if (!add_substitution(ps, p))
    return nullptr;
  return p;
}

// <unnamed-type-name> ::= Ut [<number>] _
dc *unnamed_type(state *ps)
{
  advance(ps, 2);
  int num = compact_number(ps);
  if (num < 0)
    return nullptr;
  dc *p = make_num_comp(ps, DC_UNNAMED_TYPE, nullptr, num);
  if (!add_substitution(ps, p))
    return nullptr;
  return p;
}

// <unqualified-name> ::= <operator-name> | <ctor-dtor-name> | <source-name>
//                    ::= L <source-name> [<discriminator>] | <unnamed-type-name>
//                    ::= <unqualified-name> <abi-tags>
dc *unqualified_name(state *ps)
{
  dc *ret;
  char c = peek(ps);
  if (is_digit(c))
    ret = source_name(ps);
  else if (is_lower(c)) {
    int was_expression = ps->is_expression;
    if (c == 'o' && peek_next(ps) == 'n') {
      advance(ps, 2);
      // An operator-function-id names a conversion, not a cast.
      ps->is_expression = 0;
    }
    ret = operator_name(ps);
    // Restored whichever way the branch went, so the text after the operator is read in the mode
    // that held before it.
    ps->is_expression = was_expression;
    // A literal operator is followed by its suffix as a source name: li2_x becomes a DC_UNARY of
    // the li operator and the name _x.
    if (ret && ret->kind == DC_OPERATOR && std::strcmp(ret->u.op->code, "li") == 0)
      ret = make_comp(ps, DC_UNARY, ret, source_name(ps));
  } else if (c == 'C' || c == 'D')
    ret = ctor_dtor_name(ps);
  else if (c == 'L') {
    // The L and the discriminator are read past and leave no trace in the tree.
    advance(ps, 1);
    ret = source_name(ps);
    if (!ret || !discriminator(ps))
      return nullptr;
  } else if (c == 'U') {
    char k = peek_next(ps);
    if (k == 'l')
      ret = lambda(ps);
    else if (k == 't')
      ret = unnamed_type(ps);
    else
      return nullptr;
  } else
    return nullptr;
  if (peek(ps) == 'B')
    ret = abi_tags(ps, ret);
  return ret;
}

// <operator-name> ::= <two-letter code> | cv <type> | v <digit> <source-name>
dc *operator_name(state *ps)
{
  char c1 = next_char(ps);
  char c2 = next_char(ps);
  // The single digit is the operand count and the rest is the name, so v13foo is an operator foo
  // with one operand, not a name of 13 characters.
  if (c1 == 'v' && is_digit(c2))
    return make_extended_operator(ps, c2 - '0', source_name(ps));
  if (c1 == 'c' && c2 == 'v') {
    int was_conversion = ps->is_conversion;
    ps->is_conversion = !ps->is_expression;
    dc *t = type(ps);
    dc *res = make_comp(ps, ps->is_conversion ? DC_CONVERSION : DC_CAST, t, nullptr);
    ps->is_conversion = was_conversion;
    return res;
  }
  // Searches the half-open range from low to high. Starting high at the count leaves out the
  // closing row, whose null code must not be read.
  int low = 0, high = DEMANGLE_OPERATOR_COUNT;
  while (low < high) {
    int i = low + (high - low) / 2;
    const demangle_operator_info *p = &cplus_demangle_operators[i];
    if (c1 == p->code[0] && c2 == p->code[1])
      return make_operator(ps, p);
    if (c1 < p->code[0] || (c1 == p->code[0] && c2 < p->code[1]))
      high = i;
    else
      low = i + 1;
  }
  return nullptr;
}

// <substitution> ::= S <seq-id> _ | S_ | St | Sa | Sb | Ss | Si | So | Sd
dc *substitution(state *ps, bool prefix)
{
  if (!check_char(ps, 'S'))
    return nullptr;
  char c = next_char(ps);
  if (c == '_' || is_digit(c) || is_upper(c)) {
    // Base 36 with digits before capitals, then one more because S_ is entry 0: S0_ is entry 1,
    // SA_ is 10 + 1 = 11 and S10_ is 36 + 1 = 37.
    unsigned id = 0;
    if (c != '_') {
      do {
        unsigned digit;
        if (is_digit(c))
          digit = c - '0';
        else if (is_upper(c))
          digit = c - 'A' + 10;
        else
          return nullptr;
        if (id > (UINT_MAX - digit) / 36)
          return nullptr;
        id = id * 36 + digit;
        c = next_char(ps);
      } while (c != '_');
      // The increment would wrap this value to 0 and return the first entry instead of failing.
      if (id == UINT_MAX)
        return nullptr;
      id++;
    }
    // Only recorded entries can be named; a component still being read has no number yet.
    if (id >= static_cast<unsigned>(ps->next_sub))
      return nullptr;
    // The node itself is returned, not a copy, so one component may have several parents and a
    // change made to it shows in all those places.
    return ps->subs[id];
  }
  bool verbose = (ps->options & DEMANGLE_VERBOSE) != 0;
  // A constructor or destructor of a standard class names the class in full.
  if (!verbose && prefix && (peek(ps) == 'C' || peek(ps) == 'D'))
    verbose = true;
  for (const standard_sub_info &row : standard_subs) {
    if (row.code != c)
      continue;
    // Lets a constructor that follows find its class, so Ss and then C1 gives basic_string. The t
    // row has no such name and leaves last_name as it was.
    if (row.ctor_name)
      ps->last_name = make_sub(ps, row.ctor_name, row.ctor_name_len);
    dc *p = verbose ? make_sub(ps, row.full, row.full_len) : make_sub(ps, row.simple, row.simple_len);
    // A standard abbreviation by itself takes no number in the table, but with an ABI tag it is a
    // new component and does.
    if (peek(ps) == 'B') {
      p = abi_tags(ps, p);
      if (!add_substitution(ps, p))
        return nullptr;
    }
    return p;
  }
  return nullptr;
}

// <template-param> ::= T_ | T <number> _
dc *template_param(state *ps)
{
  if (!check_char(ps, 'T'))
    return nullptr;
  int param = compact_number(ps);
  if (param < 0)
    return nullptr;
  return make_number_kind(ps, DC_TEMPLATE_PARAM, param);
}

// After a D only x, o, O and w are qualifiers; other letters start a type such as decltype. Both
// characters are looked at before either is consumed.
bool next_is_type_qual(const state *ps)
{
  char c = peek(ps);
  if (c == 'r' || c == 'V' || c == 'K')
    return true;
  if (c == 'D') {
    c = peek_next(ps);
    return c == 'x' || c == 'o' || c == 'O' || c == 'w';
  }
  return false;
}

// <CV-qualifiers> ::= [r] [V] [K] plus the function qualifiers Dx, Do,
// DO <expression> E, Dw <types> E.  Each qualifier is the parent of the
// next; returns where the innermost operand goes.
dc **cv_qualifiers(state *ps, dc **pret, bool member_fn)
{
  // Remembers the head of the chain while pret moves down it, for the second walk at the end.
  dc **pstart = pret;
  char c = peek(ps);
  while (next_is_type_qual(ps)) {
    dc_kind kind;
    dc *right = nullptr;
    // For a qualifier of two characters this takes the D; its second letter is read in the last
    // branch.
    advance(ps, 1);
    if (c == 'r')
      kind = member_fn ? DC_RESTRICT_THIS : DC_RESTRICT;
    else if (c == 'V')
      kind = member_fn ? DC_VOLATILE_THIS : DC_VOLATILE;
    else if (c == 'K')
      kind = member_fn ? DC_CONST_THIS : DC_CONST;
    else {
      c = next_char(ps);
      if (c == 'x')
        kind = DC_TRANSACTION_SAFE;
      else if (c == 'o' || c == 'O') {
        kind = DC_NOEXCEPT;
        if (c == 'O') {
          right = expression(ps);
          if (!right || !check_char(ps, 'E'))
            return nullptr;
        }
      } else if (c == 'w') {
        kind = DC_THROW_SPEC;
        right = parmlist(ps);
        if (!right || !check_char(ps, 'E'))
          return nullptr;
      } else
        return nullptr;
    }
    *pret = make_comp(ps, kind, nullptr, right);
    if (!*pret)
      return nullptr;
    pret = &(*pret)->u.binary.left;
    c = peek(ps);
  }
  // Qualifiers in front of a function type apply to `this'.
  if (!member_fn && c == 'F') {
    // The F shows up only behind the last qualifier, by which time the chain is built with the
    // plain kinds. For KF the DC_CONST is turned into DC_CONST_THIS in place; the D qualifiers
    // already have kinds that belong to functions.
    for (; pstart != pret; pstart = &(*pstart)->u.binary.left) {
      switch ((*pstart)->kind) {
      case DC_RESTRICT:
        (*pstart)->kind = DC_RESTRICT_THIS;
        break;
      case DC_VOLATILE:
        (*pstart)->kind = DC_VOLATILE_THIS;
        break;
      case DC_CONST:
        (*pstart)->kind = DC_CONST_THIS;
        break;
      default:
        break;
      }
    }
  }
  return pret;
}

// <ref-qualifier> ::= R | O, wrapped around sub.
dc *ref_qualifier(state *ps, dc *sub)
{
  char c = peek(ps);
  if (c == 'R' || c == 'O') {
    advance(ps, 1);
    // sub may be null here: nested_name meets the qualifier before the name and fills in the left
    // operand afterwards.
    return make_comp(ps, c == 'R' ? DC_REFERENCE_THIS : DC_RVALUE_REFERENCE_THIS, sub, nullptr);
  }
  return sub;
}

// <prefix> pieces up to the E of a <nested-name>.
dc *prefix(state *ps)
{
  dc *ret = nullptr;
  for (;;) {
    char c = peek(ps);
    if (c == '\0')
      return nullptr;
    dc_kind comb = DC_QUAL_NAME;
    dc *piece;
    if (c == 'D') {
      char c2 = peek_next(ps);
      if (c2 == 'T' || c2 == 't')
        piece = type(ps);  // decltype
      else
        piece = unqualified_name(ps);
    } else if (is_digit(c) || is_lower(c) || c == 'C' || c == 'U' || c == 'L')
      piece = unqualified_name(ps);
    else if (c == 'S')
      piece = substitution(ps, true);
    else if (c == 'I') {
      // Template arguments need something to apply to, so a prefix cannot begin with them.
      if (!ret)
        return nullptr;
      comb = DC_TEMPLATE;
      piece = template_args(ps);
    } else if (c == 'T')
      piece = template_param(ps);
    else if (c == 'E')
      return ret;
    else if (c == 'M') {
      // The scope of a lambda's initializer; the name alone reads well.
      if (!ret)
        return nullptr;
      advance(ps, 1);
      continue;
    } else
      return nullptr;

    // Folds to the left, so 1a1b1c becomes (a::b)::c. A null piece makes ret null, and the add or
    // the next turn's checks have to deal with that.
    ret = ret ? make_comp(ps, comb, ret, piece) : piece;
    // Each longer prefix is a candidate in turn, but the complete name is not: N1a1b1cE records a
    // and a::b, and type records a::b::c if the name stands for a type. A substitution piece is
    // not recorded again.
    if (c != 'S' && peek(ps) != 'E') {
      if (!add_substitution(ps, ret))
        return nullptr;
    }
  }
}

// <nested-name> ::= N [<CV-qualifiers>] [<ref-qualifier>] <prefix> E
dc *nested_name(state *ps)
{
  if (!check_char(ps, 'N'))
    return nullptr;
  dc *ret = nullptr;
  dc **pret = cv_qualifiers(ps, &ret, true);
  if (!pret)
    return nullptr;
  // The ref-qualifier goes outside the cv-qualifiers once it has an operand.
  dc *rqual = ref_qualifier(ps, nullptr);
  *pret = prefix(ps);
  if (!*pret)
    return nullptr;
  if (rqual) {
    // ret is the head of the qualifier chain, or the plain name when there is none. NKR1a1fE thus
    // becomes the reference qualifier over const over a::f.
    rqual->u.binary.left = ret;
    ret = rqual;
  }
  if (!check_char(ps, 'E'))
    return nullptr;
  return ret;
}

// <local-name> ::= Z <encoding> E <entity name> [<discriminator>]
//              ::= Z <encoding> E s [<discriminator>]
//              ::= Z <encoding> E d [<number>] _ <entity name>
dc *local_name(state *ps)
{
  if (!check_char(ps, 'Z'))
    return nullptr;
  dc *function = encoding(ps, false);
  if (!function || !check_char(ps, 'E'))
    return nullptr;
  dc *entity;
  if (peek(ps) == 's') {
    advance(ps, 1);
    if (!discriminator(ps))
      return nullptr;
    entity = make_name(ps, "string literal", sizeof "string literal" - 1);
  } else {
    int num = -1;
    if (peek(ps) == 'd') {
      advance(ps, 1);
      num = compact_number(ps);
      if (num < 0)
        return nullptr;
    }
    entity = name(ps);
    // Lambdas and unnamed types carry their own numbers.
    if (entity && entity->kind != DC_LAMBDA && entity->kind != DC_UNNAMED_TYPE && !discriminator(ps))
      return nullptr;
    // num stays -1 unless a d was read, so the 0 that d_ gives still wraps the entity.
    if (num >= 0)
      entity = make_num_comp(ps, DC_DEFAULT_ARG, entity, num);
  }
  // The enclosing function's return type would read as the entity's.
  if (function->kind == DC_TYPED_NAME && function->u.binary.right->kind == DC_FUNCTION_TYPE)
    function->u.binary.right->u.binary.left = nullptr;
  return make_comp(ps, DC_LOCAL_NAME, function, entity);
}

// <name> ::= <nested-name> | <local-name> | <unscoped-template-name> <template-args>
//        ::= <unscoped-name> | St <unqualified-name> | <substitution> [<template-args>]
dc *name(state *ps)
{
  depth_guard guard(ps);
  if (!guard.ok())
    return nullptr;
  switch (peek(ps)) {
  case 'N':
    return nested_name(ps);
  case 'Z':
    return local_name(ps);
  case 'U':
    return unqualified_name(ps);
  case 'S': {
    dc *p;
    bool from_sub;
    // St is a std:: prefix for the name behind it, not a finished component, so St3foo is built as
    // a qualified name here instead of going through substitution.
    if (peek_next(ps) != 't') {
      p = substitution(ps, false);
      from_sub = true;
    } else {
      advance(ps, 2);
      dc *std_name = make_name(ps, "std", 3);
      p = make_comp(ps, DC_QUAL_NAME, std_name, unqualified_name(ps));
      from_sub = false;
    }
    if (peek(ps) == 'I') {
      // The template name must get its number before its arguments are read. One that came from a
      // substitution is not recorded again.
      if (!from_sub && !add_substitution(ps, p))
        return nullptr;
      p = make_comp(ps, DC_TEMPLATE, p, template_args(ps));
    }
    return p;
  }
  default: {
    dc *p = unqualified_name(ps);
    if (peek(ps) == 'I') {
      // Recorded ahead of the arguments, which may add candidates of their own: in 3fooI1aE, foo
      // is S_ and a is S0_.
      if (!add_substitution(ps, p))
        return nullptr;
      p = make_comp(ps, DC_TEMPLATE, p, template_args(ps));
    }
    return p;
  }
  }
}

// ---- special names -------------------------------------------------------

// <call-offset> ::= h <number> _ | v <number> _ <number> _
bool call_offset(state *ps, char c)
{
  // Zero means the letter is still unread, as for Tc, whose two offsets each bring their own; for
  // Th and Tv special_name has already taken it.
  if (c == '\0')
    c = next_char(ps);
  if (c == 'h')
    parse_number(ps);
  else if (c == 'v') {
    // The offsets are read past to reach the encoding; no component holds them.
    parse_number(ps);
    if (!check_char(ps, '_'))
      return false;
    parse_number(ps);
  } else
    return false;
  return check_char(ps, '_');
}

// Gr <number> _ <text>: a Java resource, $S $_ $$ escaping / . $.
dc *java_resource(state *ps)
{
  int len = parse_number(ps);
  // The count includes the underscore, so it has to be at least 2, and it drops by one once the
  // underscore is read.
  if (len <= 1 || next_char(ps) != '_')
    return nullptr;
  len--;
  dc *p = nullptr;
  while (len > 0) {
    const char *s = ps->n;
    dc *piece;
    if (*s == '\0')
      return nullptr;
    if (*s == '$') {
      int c;
      switch (s[1]) {
      case 'S':
        c = '/';
        break;
      case '_':
        c = '.';
        break;
      case '$':
        c = '$';
        break;
      default:
        return nullptr;
      }
      // An escape uses two of the counted characters, so one that the count would cut in half is
      // refused.
      if (len < 2)
        return nullptr;
      advance(ps, 2);
      len -= 2;
      piece = make_character(ps, c);
    } else {
      int i = 0;
      // Stops at the next escape, the end of the count or the end of the text. The current
      // character is neither zero nor $ here, so at least one is taken and the outer loop moves
      // on.
      while (i < len && s[i] && s[i] != '$')
        i++;
      advance(ps, i);
      len -= i;
      piece = make_name(ps, s, i);
    }
    // Pieces are chained to the left: a$Sb becomes a and / joined, and that joined with b.
    p = p ? make_comp(ps, DC_COMPOUND_NAME, p, piece) : piece;
    if (!p)
      return nullptr;
  }
  return make_comp(ps, DC_JAVA_RESOURCE, p, nullptr);
}

// <special-name> ::= T V|T|I|S|F|J <type> | T H|W <name> | T A <template-arg>
//                ::= T h <call-offset> <encoding> | T v ... | T c <call-offset>{2} <encoding>
//                ::= T C <type> <number> _ <type>
//                ::= G V <name> | G R <name> <number> | G A <encoding>
//                ::= G T [t|n] <encoding> | G r <java resource>
dc *special_name(state *ps)
{
  if (check_char(ps, 'T')) {
    switch (next_char(ps)) {
    case 'V':
      return make_comp(ps, DC_VTABLE, type(ps), nullptr);
    case 'T':
      return make_comp(ps, DC_VTT, type(ps), nullptr);
    case 'I':
      return make_comp(ps, DC_TYPEINFO, type(ps), nullptr);
    case 'S':
      return make_comp(ps, DC_TYPEINFO_NAME, type(ps), nullptr);
    case 'F':
      return make_comp(ps, DC_TYPEINFO_FN, type(ps), nullptr);
    case 'J':
      return make_comp(ps, DC_JAVA_CLASS, type(ps), nullptr);
    case 'H':
      return make_comp(ps, DC_TLS_INIT, name(ps), nullptr);
    case 'W':
      return make_comp(ps, DC_TLS_WRAPPER, name(ps), nullptr);
    case 'A':
      return make_comp(ps, DC_TPARM_OBJ, template_arg(ps), nullptr);
    case 'h':
      if (!call_offset(ps, 'h'))
        return nullptr;
      return make_comp(ps, DC_THUNK, encoding(ps, false), nullptr);
    case 'v':
      if (!call_offset(ps, 'v'))
        return nullptr;
      return make_comp(ps, DC_VIRTUAL_THUNK, encoding(ps, false), nullptr);
    case 'c':
      if (!call_offset(ps, '\0') || !call_offset(ps, '\0'))
        return nullptr;
      return make_comp(ps, DC_COVARIANT_THUNK, encoding(ps, false), nullptr);
    case 'C': {
      dc *derived = type(ps);
      if (parse_number(ps) < 0 || !check_char(ps, '_'))
        return nullptr;
      dc *base = type(ps);
      // The text gives the derived class first, while the node holds the base on the left. The
      // offset between the two is checked for being non-negative and then dropped.
      return make_comp(ps, DC_CONSTRUCTION_VTABLE, base, derived);
    }
    default:
      return nullptr;
    }
  }
  if (check_char(ps, 'G')) {
    switch (next_char(ps)) {
    case 'V':
      return make_comp(ps, DC_GUARD, name(ps), nullptr);
    case 'R': {
      dc *n = name(ps);
      // The name is read in a statement of its own because C++ does not fix the order in which
      // call arguments are evaluated, and the number follows the name in the text.
      return make_comp(ps, DC_REFTEMP, n, number_component(ps));
    }
    case 'A':
      return make_comp(ps, DC_HIDDEN_ALIAS, encoding(ps, false), nullptr);
    case 'T':
      if (next_char(ps) == 'n')
        return make_comp(ps, DC_NONTRANSACTION_CLONE, encoding(ps, false), nullptr);
      // Other letters are further kinds of transactional clone.
      return make_comp(ps, DC_TRANSACTION_CLONE, encoding(ps, false), nullptr);
    case 'r':
      return java_resource(ps);
    default:
      return nullptr;
    }
  }
  return nullptr;
}

// ---- encodings -----------------------------------------------------------

// Whether the function type of a name carries its return type: templates
// do, except constructors, destructors and conversions.
bool has_return_type(dc *p)
{
  // Walks inward to the part that decides: the entity of a local name, or the name beneath
  // qualifiers of this.
  while (p) {
    if (p->kind == DC_LOCAL_NAME)
      p = p->u.binary.right;
    else if (is_fnqual(p->kind))
      p = p->u.binary.left;
    else if (p->kind == DC_TEMPLATE) {
      // Looks at the last part of the template's name, so A::foo<int> carries a return type and a
      // constructor template of A does not.
      for (dc *q = p->u.binary.left; q;) {
        if (q->kind == DC_QUAL_NAME || q->kind == DC_LOCAL_NAME)
          q = q->u.binary.right;
        else
          return !(q->kind == DC_CTOR || q->kind == DC_DTOR || q->kind == DC_CONVERSION);
      }
      return true;
    } else
      return false;
  }
  return false;
}

// <encoding> ::= <function name> <bare-function-type> | <data name> | <special-name>
dc *encoding(state *ps, bool top_level)
{
  depth_guard guard(ps);
  if (!guard.ok())
    return nullptr;
  char c = peek(ps);
  // No name can start with either letter, so one character is enough to decide.
  if (c == 'G' || c == 'T')
    return special_name(ps);
  dc *p = name(ps);
  if (!p)
    return nullptr;
  if (top_level && !(ps->options & DEMANGLE_PARAMS)) {
    // Without parameters the qualifiers of `this' have nothing to follow.
    while (p && is_fnqual(p->kind))
      p = p->u.binary.left;
    if (p && p->kind == DC_LOCAL_NAME) {
      // A reference to the operand slot, so that taking off the qualifiers changes the tree and
      // not a local copy.
      dc *&right = p->u.binary.right;
      while (right && is_fnqual(right->kind))
        right = right->u.binary.left;
      if (!right)
        p = nullptr;
    }
    // Returns with any parameter types still unread, so in this mode the cursor may stop short of
    // the end of the text.
    return p;
  }
  c = peek(ps);
  // No types follow, as for a variable. The E belongs to an enclosing local name or literal, which
  // checks for it.
  if (c == '\0' || c == 'E')
    return p;
  // In 3fooIiEvT_ the v is the return type and T_ the parameter, whereas in 3foov the v is the
  // whole parameter list.
  dc *ftype = bare_function_type(ps, has_return_type(p));
  if (!ftype)
    return nullptr;
  // A local name's enclosing function type would read as ours.
  if (!top_level && p->kind == DC_LOCAL_NAME && ftype->kind == DC_FUNCTION_TYPE)
    ftype->u.binary.left = nullptr;
  return make_comp(ps, DC_TYPED_NAME, p, ftype);
}

// Clone suffix: . [a-z_]+ (. [0-9]+)*, or (. [0-9]+)+
dc *clone_suffix(state *ps, dc *enc)
{
  const char *suffix = ps->n;
  const char *pend = suffix;
  // Takes one optional word and then any groups of digits: .part.1 is one suffix. For .part.1.cold
  // the caller comes round again, which gives two nested DC_CLONE nodes.
  if (*pend == '.' && (is_lower(pend[1]) || pend[1] == '_')) {
    pend += 2;
    while (is_lower(*pend) || *pend == '_')
      pend++;
  }
  while (*pend == '.' && is_digit(pend[1])) {
    pend += 2;
    while (is_digit(*pend))
      pend++;
  }
  advance(ps, static_cast<int>(pend - suffix));
  dc *n = make_name(ps, suffix, static_cast<int>(pend - suffix));
  return make_comp(ps, DC_CLONE, enc, n);
}

// ---- types ---------------------------------------------------------------

// <parameter types>: until the end, '.', E, or a ref-qualifier's RE / OE.
dc *parmlist(state *ps)
{
  dc *list = nullptr;
  dc **tail = &list;
  for (;;) {
    char c = peek(ps);
    if (c == '\0' || c == '.' || c == 'E')
      break;
    // R and O also start reference types, so only an E right behind them marks the ref-qualifier:
    // in RiE the R belongs to int&, in RE it ends the list.
    if ((c == 'R' || c == 'O') && peek_next(ps) == 'E')
      break;
    dc *t = type(ps);
    if (!t)
      return nullptr;
    *tail = make_comp(ps, DC_ARGLIST, t, nullptr);
    if (!*tail)
      return nullptr;
    tail = &(*tail)->u.binary.right;
  }
  // An empty parameter list is mangled as v, so finding no type at all is an error.
  if (!list)
    return nullptr;
  // (void) is the empty list.
  dc *only = list->u.binary.left;
  // Only a lone v counts. The node is kept with a null operand because callers take a null list
  // for a failure.
  if (!list->u.binary.right && only->kind == DC_BUILTIN_TYPE && only->u.builtin->print == BP_VOID)
    list->u.binary.left = nullptr;
  return list;
}

// <bare-function-type> ::= [J] [<return type>] <parameter types>
dc *bare_function_type(state *ps, bool has_ret)
{
  if (peek(ps) == 'J') {
    // J says that a return type follows, whatever the caller worked out from the name.
    advance(ps, 1);
    has_ret = true;
  }
  dc *ret = nullptr;
  if (has_ret) {
    ret = type(ps);
    if (!ret)
      return nullptr;
  }
  dc *params = parmlist(ps);
  if (!params)
    return nullptr;
  return make_comp(ps, DC_FUNCTION_TYPE, ret, params);
}

// <function-type> ::= F [Y] <bare-function-type> [<ref-qualifier>] E
dc *function_type(state *ps)
{
  bool limited = !(ps->options & DEMANGLE_NO_RECURSE_LIMIT);
  if (limited) {
    // Tested before the increment, so this return leaves the counter balanced. From here on a
    // failure sets ret to null instead of returning, so that the decrement at the end is reached.
    if (ps->fn_depth > kFunctionTypeLimit)
      return nullptr;
    ps->fn_depth++;
  }
  dc *ret = nullptr;
  if (check_char(ps, 'F')) {
    if (peek(ps) == 'Y')
      advance(ps, 1);  // extern "C": not shown
    // A function type carries its return type at all times, unlike a function's name: in FivE, i
    // is the result and v the empty parameter list.
    ret = bare_function_type(ps, true);
    ret = ref_qualifier(ps, ret);
    if (!check_char(ps, 'E'))
      ret = nullptr;
  }
  if (limited)
    ps->fn_depth--;
  return ret;
}

// <array-type> ::= A [<dimension number>] _ <type> | A <expression> _ <type>
dc *array_type(state *ps)
{
  if (!check_char(ps, 'A'))
    return nullptr;
  // Stays null for A_i, an array without a bound, which the operand rule for arrays allows.
  dc *dim = nullptr;
  char c = peek(ps);
  if (is_digit(c)) {
    const char *s = ps->n;
    while (is_digit(peek(ps)))
      advance(ps, 1);
    // The digits are kept as text and not converted, so a large bound cannot overflow.
    dim = make_name(ps, s, static_cast<int>(ps->n - s));
    if (!dim)
      return nullptr;
  } else if (c != '_') {
    dim = expression(ps);
    if (!dim)
      return nullptr;
  }
  if (!check_char(ps, '_'))
    return nullptr;
  return make_comp(ps, DC_ARRAY_TYPE, dim, type(ps));
}

// <vector-type> ::= Dv <number> _ <type> | Dv _ <expression> _ <type>
dc *vector_type(state *ps)
{
  dc *dim;
  // An underscore right behind Dv announces an expression as the size, and a second one ends it;
  // Dv4_f has a plain number and just the closing one.
  if (peek(ps) == '_') {
    advance(ps, 1);
    dim = expression(ps);
  } else
    dim = number_component(ps);
  if (!dim || !check_char(ps, '_'))
    return nullptr;
  return make_comp(ps, DC_VECTOR_TYPE, dim, type(ps));
}

// <pointer-to-member-type> ::= M <class type> <member type>
dc *pointer_to_member_type(state *ps)
{
  if (!check_char(ps, 'M'))
    return nullptr;
  dc *cl = type(ps);
  if (!cl)
    return nullptr;
  dc *mem = type(ps);
  if (!mem)
    return nullptr;
  return make_comp(ps, DC_PTRMEM_TYPE, cl, mem);
}

// <type>
dc *type(state *ps)
{
  depth_guard guard(ps);
  if (!guard.ok())
    return nullptr;

  if (next_is_type_qual(ps)) {
    dc *ret = nullptr;
    dc **pret = cv_qualifiers(ps, &ret, false);
    if (!pret)
      return nullptr;
    // Qualifiers in front of a function type apply to `this', so the bare
    // function type is no substitution candidate.
    *pret = peek(ps) == 'F' ? function_type(ps) : type(ps);
    if (!*pret)
      return nullptr;
    if ((*pret)->kind == DC_REFERENCE_THIS || (*pret)->kind == DC_RVALUE_REFERENCE_THIS) {
      // The ref-qualifier prints after the cv-qualifiers.
      dc *fn = (*pret)->u.binary.left;
      (*pret)->u.binary.left = ret;
      // Has to come before the next assignment, which overwrites the slot that still points to the
      // ref-qualifier. For KFvvRE the chain const, reference, function becomes reference, const,
      // function.
      ret = *pret;
      *pret = fn;
    }
    // The qualifiers count as a unit: VKi records the volatile const int, and const int gets no
    // number of its own.
    if (!add_substitution(ps, ret))
      return nullptr;
    return ret;
  }

  // Cleared where the result is builtin or already has a number. The rest are recorded once at the
  // end, after their parts: PKi records const int first and the pointer to it second.
  bool can_subst = true;
  dc *ret;
  char c = peek(ps);
  switch (c) {
  case 'a':
  case 'b':
  case 'c':
  case 'd':
  case 'e':
  case 'f':
  case 'g':
  case 'h':
  case 'i':
  case 'j':
  case 'l':
  case 'm':
  case 'n':
  case 'o':
  case 's':
  case 't':
  case 'v':
  case 'w':
  case 'x':
  case 'y':
  case 'z':
    advance(ps, 1);
    // Returns past the substitution step, since a one-letter builtin is no candidate.
    return make_builtin_type(ps, c - 'a');

  case 'u':
    advance(ps, 1);
    ret = make_comp(ps, DC_VENDOR_TYPE, source_name(ps), nullptr);
    break;

  case 'F':
    ret = function_type(ps);
    break;

  case '0':
  case '1':
  case '2':
  case '3':
  case '4':
  case '5':
  case '6':
  case '7':
  case '8':
  case '9':
  case 'N':
  case 'Z':
    ret = name(ps);
    break;

  case 'A':
    ret = array_type(ps);
    break;

  case 'M':
    ret = pointer_to_member_type(ps);
    break;

  case 'T':
    ret = template_param(ps);
    if (peek(ps) == 'I') {
      // A template template parameter with its arguments.  In the type of
      // a conversion operator the arguments belong to the operator's
      // template unless a second list follows.
      if (!ps->is_conversion) {
        if (!add_substitution(ps, ret))
          return nullptr;
        ret = make_comp(ps, DC_TEMPLATE, ret, template_args(ps));
      } else {
        // Saved so that the attempt can be undone. After cv, T_IiE leaves IiE to the operator's
        // own template, while in T_IiEIcE the first list belongs to T_ and the second to the
        // operator.
        const char *hold_n = ps->n;
        int hold_comp = ps->next_comp, hold_sub = ps->next_sub;
        dc *args = template_args(ps);
        if (peek(ps) == 'I') {
          if (!add_substitution(ps, ret))
            return nullptr;
          ret = make_comp(ps, DC_TEMPLATE, ret, args);
        } else {
          // Drops the nodes and candidates that the attempt made; the arguments will be read again
          // by the operator's caller. The step count is not rolled back, so repeated look-aheads
          // still use up the budget.
          ps->n = hold_n;
          ps->next_comp = hold_comp;
          ps->next_sub = hold_sub;
        }
      }
    }
    break;

  case 'P':
  case 'R':
  case 'O':
  case 'C':
  case 'G': {
    advance(ps, 1);
    dc_kind kind = c == 'P'   ? DC_POINTER
                   : c == 'R' ? DC_REFERENCE
                   : c == 'O' ? DC_RVALUE_REFERENCE
                   : c == 'C' ? DC_COMPLEX
                              : DC_IMAGINARY;
    ret = make_comp(ps, kind, type(ps), nullptr);
    break;
  }

  case 'U': {
    advance(ps, 1);
    dc *qual = source_name(ps);
    if (peek(ps) == 'I')
      qual = make_comp(ps, DC_TEMPLATE, qual, template_args(ps));
    // The qualifier comes first in the text, but the node holds the type on the left.
    ret = make_comp(ps, DC_VENDOR_TYPE_QUAL, type(ps), qual);
    break;
  }

  case 'S': {
    char c2 = peek_next(ps);
    // Tells numbered references such as S_ and S0_ from the letter forms, St or Sa for instance,
    // which name handles along with any template arguments.
    if (is_digit(c2) || c2 == '_' || is_upper(c2)) {
      ret = substitution(ps, false);
      // A substituted template name may take arguments.
      if (peek(ps) == 'I')
        ret = make_comp(ps, DC_TEMPLATE, ret, template_args(ps));
      else
        can_subst = false;
    } else {
      ret = name(ps);
      // A bare standard substitution is a complete type already.
      if (ret && ret->kind == DC_SUB_STD)
        can_subst = false;
    }
    break;
  }

  case 'D':
    // Most of these are builtin or fixed spellings; decltype, pack expansions and vector types
    // turn it back on.
    can_subst = false;
    advance(ps, 1);
    c = next_char(ps);
    switch (c) {
    case 'T':
    case 't':
      ret = make_comp(ps, DC_DECLTYPE, expression(ps), nullptr);
      if (ret && next_char(ps) != 'E')
        ret = nullptr;
      can_subst = true;
      break;
    case 'p':
      ret = make_comp(ps, DC_PACK_EXPANSION, type(ps), nullptr);
      can_subst = true;
      break;
    case 'a':
      ret = make_name(ps, "auto", 4);
      break;
    case 'c':
      ret = make_name(ps, "decltype(auto)", 14);
      break;
    case 'f':
      ret = make_builtin_type(ps, 26);
      break;
    case 'd':
      ret = make_builtin_type(ps, 27);
      break;
    case 'e':
      ret = make_builtin_type(ps, 28);
      break;
    case 'h':
      ret = make_builtin_type(ps, 29);
      break;
    case 's':
      ret = make_builtin_type(ps, 30);
      break;
    case 'i':
      ret = make_builtin_type(ps, 31);
      break;
    case 'n':
      ret = make_builtin_type(ps, 32);
      break;
    case 'F': {
      // DF [<int bits>] <length type> <fract bits> <saturating>
      ret = make_empty(ps);
      if (!ret)
        return nullptr;
      ret->kind = DC_FIXED_TYPE;
      // A digit ahead of the length type is what makes this an accum; the bit counts are read past
      // and not stored.
      ret->u.fixed.accum = is_digit(peek(ps));
      if (ret->u.fixed.accum)
        parse_number(ps);
      ret->u.fixed.length = type(ps);
      if (!ret->u.fixed.length)
        return nullptr;
      parse_number(ps);
      ret->u.fixed.sat = next_char(ps) == 's';
      break;
    }
    case 'v':
      ret = vector_type(ps);
      can_subst = true;
      break;
    default:
      return nullptr;
    }
    break;

  default:
    return nullptr;
  }

  // A null result from a branch above fails here too, because add_substitution refuses it; with
  // can_subst cleared the null is returned below.
  if (can_subst && !add_substitution(ps, ret))
    return nullptr;
  return ret;
}

// ---- template arguments --------------------------------------------------

// The arguments after the opening I or J, up to E.
dc *template_args_1(state *ps)
{
  // Names inside the arguments do not name a following constructor.
  dc *hold_last_name = ps->last_name;
  if (peek(ps) == 'E') {
    advance(ps, 1);  // an empty pack
    // A null left operand marks the empty pack, since a null return would mean failure.
    return make_comp(ps, DC_TEMPLATE_ARGLIST, nullptr, nullptr);
  }
  dc *list = nullptr;
  dc **tail = &list;
  for (;;) {
    dc *a = template_arg(ps);
    if (!a)
      return nullptr;
    *tail = make_comp(ps, DC_TEMPLATE_ARGLIST, a, nullptr);
    if (!*tail)
      return nullptr;
    tail = &(*tail)->u.binary.right;
    if (check_char(ps, 'E'))
      break;
  }
  ps->last_name = hold_last_name;
  return list;
}

// <template-args> ::= I <template-arg>+ E
dc *template_args(state *ps)
{
  depth_guard guard(ps);
  if (!guard.ok())
    return nullptr;
  char c = peek(ps);
  // J is accepted as well because template_arg sends an argument pack here, where it becomes a
  // nested list.
  if (c != 'I' && c != 'J')
    return nullptr;
  advance(ps, 1);
  return template_args_1(ps);
}

// <template-arg> ::= <type> | X <expression> E | <expr-primary> | J <template-arg>* E
dc *template_arg(state *ps)
{
  switch (peek(ps)) {
  case 'X': {
    advance(ps, 1);
    dc *p = expression(ps);
    if (!check_char(ps, 'E'))
      return nullptr;
    return p;
  }
  case 'L':
    return expr_primary(ps);
  case 'I':
  case 'J':
    return template_args(ps);
  default:
    return type(ps);
  }
}

// ---- expressions ---------------------------------------------------------

// Expressions up to the terminator, which is consumed.
dc *exprlist(state *ps, char terminator)
{
  // No expressions still gives a node, with a null operand, so cl1fE is a call of f without
  // arguments and not a failure.
  if (peek(ps) == terminator) {
    advance(ps, 1);
    return make_comp(ps, DC_ARGLIST, nullptr, nullptr);
  }
  dc *list = nullptr;
  dc **tail = &list;
  for (;;) {
    dc *arg = expression(ps);
    if (!arg)
      return nullptr;
    *tail = make_comp(ps, DC_ARGLIST, arg, nullptr);
    if (!*tail)
      return nullptr;
    tail = &(*tail)->u.binary.right;
    // E ends call arguments and _ the placement arguments of new. If the text runs out first,
    // expression returns null and the loop ends that way.
    if (peek(ps) == terminator) {
      advance(ps, 1);
      return list;
    }
  }
}

// True for sc, dc, cc and rc, whose first operand is a type instead of an expression.
bool op_is_new_cast(const dc *op)
{
  if (op->kind != DC_OPERATOR)
    return false;
  const char *code = op->u.op->code;
  return code[1] == 'c' && (code[0] == 's' || code[0] == 'd' || code[0] == 'c' || code[0] == 'r');
}

// <expression>
dc *expression_1(state *ps)
{
  depth_guard guard(ps);
  if (!guard.ok())
    return nullptr;
  char c = peek(ps);
  char c2 = peek_next(ps);
  // The forms tested ahead of operator_name have no row in its table: L, T and digits stand alone,
  // and sr, sp, fp, on, il and tl are not listed there.
  if (c == 'L')
    return expr_primary(ps);
  if (c == 'T')
    return template_param(ps);
  if (c == 's' && c2 == 'r') {
    advance(ps, 2);
    dc *t = type(ps);
    dc *n = unqualified_name(ps);
    if (peek(ps) == 'I')
      n = make_comp(ps, DC_TEMPLATE, n, template_args(ps));
    return make_comp(ps, DC_QUAL_NAME, t, n);
  }
  if (c == 's' && c2 == 'p') {
    advance(ps, 2);
    return make_comp(ps, DC_PACK_EXPANSION, expression_1(ps), nullptr);
  }
  if (c == 'f' && c2 == 'p') {
    // A function parameter, in a late-specified return type.
    advance(ps, 2);
    int index;
    if (peek(ps) == 'T') {
      advance(ps, 1);
      index = 0;  // `this'
    } else {
      index = compact_number(ps);
      if (index < 0 || index == INT_MAX)
        return nullptr;
      // Index 0 is taken by this, so fp_ is parameter 1 and fp0_ is parameter 2.
      index++;
    }
    return make_number_kind(ps, DC_FUNCTION_PARAM, index);
  }
  if (is_digit(c) || (c == 'o' && c2 == 'n')) {
    // An unqualified name, as in a dependent call: decltype(f(t)); the
    // unqualified name skips the `on' of operator+(t).
    dc *n = unqualified_name(ps);
    if (!n)
      return nullptr;
    if (peek(ps) == 'I')
      return make_comp(ps, DC_TEMPLATE, n, template_args(ps));
    return n;
  }
  if ((c == 'i' || c == 't') && c2 == 'l') {
    // A braced initializer list, untyped or typed.
    advance(ps, 2);
    dc *t = nullptr;
    if (c == 't')
      t = type(ps);
    if (!peek(ps) || !peek_next(ps))
      return nullptr;
    return make_comp(ps, DC_INITIALIZER_LIST, t, exprlist(ps, 'E'));
  }

  dc *op = operator_name(ps);
  if (!op)
    return nullptr;
  const char *code = nullptr;
  int args;
  switch (op->kind) {
  case DC_OPERATOR:
    code = op->u.op->code;
    // st takes a type, while sz, which prints the same, takes an expression. The operand count
    // cannot tell them apart, so st is finished here.
    if (std::strcmp(code, "st") == 0)
      return make_comp(ps, DC_UNARY, op, type(ps));
    args = op->u.op->args;
    break;
  case DC_EXTENDED_OPERATOR:
    args = op->u.ext_op.args;
    break;
  case DC_CAST:
    args = 1;
    break;
  default:
    return nullptr;
  }

  switch (args) {
  case 0:
    return make_comp(ps, DC_NULLARY, op, nullptr);
  case 1: {
    bool suffix = false;
    // pp_ and mm_ are the prefix forms.
    if (code && (code[0] == 'p' || code[0] == 'm') && code[1] == code[0])
      suffix = !check_char(ps, '_');
    // A cast followed by _ takes a list, so cvi_E is int with no arguments. sP takes a pack
    // without an opening letter, which is why template_args_1 is called directly.
    dc *operand;
    if (op->kind == DC_CAST && check_char(ps, '_'))
      operand = exprlist(ps, 'E');
    else if (code && std::strcmp(code, "sP") == 0)
      operand = template_args_1(ps);
    else
      operand = expression_1(ps);
    // A postfix operator is marked by pairing the operand with itself; both sides point to the
    // same node.
    if (suffix)
      operand = make_comp(ps, DC_BINARY_ARGS, operand, operand);
    return make_comp(ps, DC_UNARY, op, operand);
  }
  case 2: {
    // code is null for a v operator, so one declared with two operands is refused, while one with
    // none or one is accepted.
    if (!code)
      return nullptr;
    dc *left;
    // A named cast begins with its target type and a fold with the operator it repeats; the others
    // begin with an expression.
    if (op_is_new_cast(op))
      left = type(ps);
    else if (code[0] == 'f')
      left = operator_name(ps);  // a fold's operator
    else
      left = expression_1(ps);
    dc *right;
    if (std::strcmp(code, "cl") == 0)
      right = exprlist(ps, 'E');
    else if (std::strcmp(code, "dt") == 0 || std::strcmp(code, "pt") == 0) {
      // What follows . or -> is a member's name, not an expression, and may have template
      // arguments of its own.
      right = unqualified_name(ps);
      if (peek(ps) == 'I')
        right = make_comp(ps, DC_TEMPLATE, right, template_args(ps));
    } else
      right = expression_1(ps);
    // Both sides were read in separate statements to keep them in text order. A missing one makes
    // the inner node null, and the outer call then refuses it.
    return make_comp(ps, DC_BINARY, op, make_comp(ps, DC_BINARY_ARGS, left, right));
  }
  case 3: {
    if (!code)
      return nullptr;
    dc *first, *second, *third;
    if (std::strcmp(code, "qu") == 0) {
      first = expression_1(ps);
      second = expression_1(ps);
      third = expression_1(ps);
      // DC_TRINARY_ARG2 accepts a null right operand because new may lack an initializer, so a
      // missing third operand has to be caught here.
      if (!third)
        return nullptr;
    } else if (code[0] == 'f') {
      first = operator_name(ps);  // a fold's operator
      second = expression_1(ps);
      third = expression_1(ps);
      if (!third)
        return nullptr;
    } else if (code[0] == 'n') {
      // new [placement] _ type [initializer]
      first = exprlist(ps, '_');
      second = type(ps);
      if (peek(ps) == 'E') {
        advance(ps, 1);
        third = nullptr;
      } else if (peek(ps) == 'p' && peek_next(ps) == 'i') {
        // pi opens a parenthesised initializer and is skipped, while for il the cursor stays put
        // because expression_1 reads those letters itself. Both consume the closing E.
        advance(ps, 2);
        third = exprlist(ps, 'E');
      } else if (peek(ps) == 'i' && peek_next(ps) == 'l')
        third = expression_1(ps);
      else
        return nullptr;
    } else
      return nullptr;
    return make_comp(ps, DC_TRINARY, op,
                     make_comp(ps, DC_TRINARY_ARG1, first, make_comp(ps, DC_TRINARY_ARG2, second, third)));
  }
  default:
    return nullptr;
  }
}

// Entry from outside an expression: sets the flag that makes cv read as a cast and puts it back on
// failure too. Nested operands call expression_1 directly, as the flag is already set.
dc *expression(state *ps)
{
  int was_expression = ps->is_expression;
  ps->is_expression = 1;
  dc *p = expression_1(ps);
  ps->is_expression = was_expression;
  return p;
}

// <expr-primary> ::= L <type> [n] <value> E | L _Z <encoding> E | L Z <encoding> E
dc *expr_primary(state *ps)
{
  if (!check_char(ps, 'L'))
    return nullptr;
  dc *ret;
  // The literal names an entity, as in L_Z3foovE. Passing 0 makes encoding read the parameter
  // types whatever the options, and leaves clone suffixes alone.
  if (peek(ps) == '_' || peek(ps) == 'Z')
    ret = cplus_demangle_mangled_name(ps, 0);
  else {
    dc *t = type(ps);
    if (!t)
      return nullptr;
    dc_kind kind = DC_LITERAL;
    // The sign goes into the kind and not the text: Lin5E is DC_LITERAL_NEG with the value 5.
    if (peek(ps) == 'n') {
      kind = DC_LITERAL_NEG;
      advance(ps, 1);
    }
    // The value is kept as text up to the E.
    const char *s = ps->n;
    while (peek(ps) != 'E') {
      // advance has no check of its own, so without this test a text lacking the E would be read
      // past its end.
      if (peek(ps) == '\0')
        return nullptr;
      advance(ps, 1);
    }
    ret = make_comp(ps, kind, t, make_name(ps, s, static_cast<int>(ps->n - s)));
  }
  if (!check_char(ps, 'E'))
    return nullptr;
  return ret;
}

}  // namespace

// ---- the interface -------------------------------------------------------

int cplus_demangle_fill_name(demangle_component *p, const char *s, int len)
{
  // make_name passes the result of make_empty unchecked, so a null p here can mean a full array.
  // On refusal nothing is written.
  if (!p || !s || len == 0)
    return 0;
  p->printing = 0;
  p->kind = DC_NAME;
  p->u.name.s = s;
  p->u.name.len = len;
  return 1;
}

int cplus_demangle_fill_extended_operator(demangle_component *p, int args, demangle_component *name)
{
  if (!p || args < 0 || !name)
    return 0;
  p->printing = 0;
  p->kind = DC_EXTENDED_OPERATOR;
  p->u.ext_op.args = args;
  p->u.ext_op.name = name;
  return 1;
}

int cplus_demangle_fill_ctor(demangle_component *p, enum zun_v3_ctor_kinds kind, demangle_component *name)
{
  // The parser casts a digit to the enum, so the range is checked here. A null name means that no
  // class name came before the constructor.
  if (!p || !name || kind < zun_v3_complete_object_ctor || kind > zun_v3_object_ctor_group)
    return 0;
  p->printing = 0;
  p->kind = DC_CTOR;
  p->u.xtor.kind = kind;
  p->u.xtor.name = name;
  return 1;
}

int cplus_demangle_fill_dtor(demangle_component *p, enum zun_v3_dtor_kinds kind, demangle_component *name)
{
  if (!p || !name || kind < zun_v3_deleting_dtor || kind > zun_v3_object_dtor_group)
    return 0;
  p->printing = 0;
  p->kind = DC_DTOR;
  p->u.xtor.kind = kind;
  p->u.xtor.name = name;
  return 1;
}

void cplus_demangle_init_info(const char *mangled, int options, size_t len, demangle_parse_state *ps)
{
  ps->s = mangled;
  // Both ends matter: identifier compares lengths with send, while peek and the loops built on it
  // rely on a zero character at that position.
  ps->send = mangled + len;
  ps->options = options;
  ps->n = mangled;
  ps->comps = nullptr;
  ps->next_comp = 0;
  // Allows two components per character, clamped so that doubling cannot overflow an int: a text
  // of 30 characters gets 60 components and 30 substitutions.
  ps->num_comps = len > static_cast<size_t>(INT_MAX / 2) ? INT_MAX : static_cast<int>(2 * len);
  ps->subs = nullptr;
  ps->next_sub = 0;
  ps->num_subs = len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
  ps->last_name = nullptr;
  ps->is_expression = 0;
  ps->is_conversion = 0;
  ps->fn_depth = 0;
  ps->depth = 0;
  ps->steps = 0;
}

// <mangled-name> ::= _Z <encoding> [<clone suffix>]*
demangle_component *cplus_demangle_mangled_name(demangle_parse_state *ps, int top_level)
{
  // A name nested in a literal may lack the underscore.
  if (!check_char(ps, '_') && top_level)
    return nullptr;
  if (!check_char(ps, 'Z'))
    return nullptr;
  demangle_component *p = encoding(ps, top_level != 0);
  // Without DEMANGLE_PARAMS, encoding stops ahead of the parameter types, so the cursor need not
  // be at a suffix.
  if (top_level && (ps->options & DEMANGLE_PARAMS)) {
    // The test guarantees that clone_suffix consumes at least the dot and the character behind it,
    // so the loop ends. A null p stays null because DC_CLONE needs both operands.
    while (peek(ps) == '.' && (is_lower(peek_next(ps)) || peek_next(ps) == '_' || is_digit(peek_next(ps))))
      p = clone_suffix(ps, p);
  }
  // Text left over is not treated as an error here; the cursor shows the caller how far the parse
  // got.
  return p;
}

// Reads a type without the _Z prefix, such as PKc for a pointer to const char, on a state prepared
// in the same way.
demangle_component *cplus_demangle_type(demangle_parse_state *ps)
{
  return type(ps);
}
