// Itanium C++ ABI demangler, second pass: prints a component tree as C++
// (or Java) text through a 256-byte buffer to a callback.  Also the entry
// points, which classify a name, provide the parser's arrays, parse and
// print.
//
// Type modifiers (pointers, references, qualifiers, function and array
// types) print around the thing they modify: "int (*)(char)" puts the
// pointer between the return type and the parameters.  So a modifier is
// pushed on a stack of pending modifiers while its operand prints, and
// whoever knows the right place (a function or array type, a typed name)
// prints the pending ones there and marks them printed; a modifier that
// nobody printed prints itself afterwards.
//
// Template parameters print as their arguments, found through a stack of
// the templates in force.  A reference to a template parameter remembers
// the templates in force the first time it prints, so that a later use
// through a substitution resolves the same way.
//
// Guards: a component printed twice at once (substitution cycles), more
// than 1024 nested printing calls, and a budget of printing steps and of
// output, which stops a tree shared through substitutions from expanding
// without end, each fail the printing.
#include <trove/cp-demangle.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using dc = demangle_component;

// Compared in comp against the calls already in progress, so recursion stops in a controlled way
// before a deep tree can exhaust the call stack.
constexpr int kPrintDepthLimit = 1024;
// Printing steps and output allowed: a base, and for the entry points, a
// share per character of the mangled name, so that long names with the
// length limit lifted still print.
constexpr unsigned long kStepBase = 1ul << 18;
// A 1000-character name gets 262144 + 16 x 1000 = 278144 steps; a tree printed with length 0 gets
// the base alone.
constexpr unsigned long kStepsPerChar = 16;
// Four mebibytes, to which kOutputPerChar adds: a 1000-character name may print 4194304 + 64000
// characters before flush fails the printing.
constexpr size_t kOutputBase = size_t(1) << 22;
constexpr size_t kOutputPerChar = 64;
// find_pack recurses by itself and not through comp, so it needs a depth limit of its own.
constexpr int kFindPackDepthLimit = 2048;
// Template records that save_scope may copy during one printing, counted in records and not in
// bytes.
constexpr size_t kCopyLimit = size_t(1) << 20;

// Reads the binary member of the union without looking at the kind. Call it, and R, only on a
// non-null component whose kind keeps its operands there; with other kinds the bits belong to
// something else.
inline dc *L(const dc *p)
{
  return p->u.binary.left;
}
inline dc *R(const dc *p)
{
  return p->u.binary.right;
}

// Qualifiers that belong to a function as a whole and stand after its parameter list.
// typed_name_body peels them off the name, and mod_list holds them back until its suffix pass.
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

// The qualifiers that array moves from an array onto its element type.
bool is_cv(dc_kind k)
{
  return k == DC_RESTRICT || k == DC_VOLATILE || k == DC_CONST;
}

// A null op or a component that is not an operator gives false, so callers may test operands they
// have not checked.
bool is_operator_code(const dc *op, const char *code)
{
  return op && op->kind == DC_OPERATOR && op->u.op->code[0] == code[0] && op->u.op->code[1] == code[1];
}

// A template whose arguments template parameters refer to.
struct print_template {
  // The enclosing template's record, or null. Records sit in the call frames of typed_name_body
  // and conversion, or in the copies made by save_scope.
  print_template *next;
  // A DC_TEMPLATE component; its right operand is the argument list that parameters index.
  const dc *tmpl;
};

// A modifier waiting to be printed at the right place.
struct print_mod {
  // The modifier pushed before this one. Records live in the frame of the method that pushed them,
  // so that method must take them off the stack before it returns.
  print_mod *next;
  dc *mod;
  // Set by mod_list just before the modifier prints. The method that pushed the record reads it
  // afterwards to learn whether it must still print the modifier itself.
  int printed;
  print_template *templates;  // in force when it was pushed
};

// The comp calls in progress, innermost first, linked through their call frames. reference walks
// this chain to see what it is being printed beneath.
struct component_stack {
  const dc *comp;
  const component_stack *parent;
};

// The templates in force when a reference to a template parameter first
// printed.
struct saved_scope {
  // The template parameter component itself; scopes are matched by its address.
  const dc *container;
  // A copy of the stack, because the original records lie in frames that may have returned by the
  // time the scope is used again.
  print_template *templates;
};

// Storage for the copied template records, in blocks that never move.
struct copy_block {
  // Links the blocks, newest first; only the newest is asked for room, and the destructor frees
  // the whole chain.
  copy_block *next;
  size_t cap;
  size_t used;
  print_template *items() { return reinterpret_cast<print_template *>(this + 1); }
};
// items() places the records directly behind the header, so the header's size must keep them
// aligned.
static_assert(sizeof(copy_block) % alignof(print_template) == 0);

// One object serves one printing: comp walks the tree, flush hands over the last characters, and
// only then does failed give the final answer. The pending modifiers and the templates in force
// are linked lists through call frames, so each method that pushes a record restores the list
// before its frame goes away.
class printer {
public:
  printer(demangle_callbackref cb, void *op, size_t name_len)
      : callback(cb), opaque(op), step_limit(kStepBase + kStepsPerChar * name_len),
        output_limit(kOutputBase + kOutputPerChar * name_len)
  {
  }
  ~printer();
  // A copy would share the heap blocks, which both destructors would free, and its scopes pointer
  // could point into the other object's inline array.
  printer(const printer &) = delete;
  printer &operator=(const printer &) = delete;

  void comp(int options, dc *p);
  void flush();
  bool failed() const { return failure; }

private:
  // Holds at most 255 characters; the last byte is kept for the terminator that flush writes.
  char buf[256];
  size_t len = 0;
  // Kept apart from the buffer so that the tests for '<', '>', '(' and spaces still work just
  // after a flush has emptied it.
  char last_char = '\0';
  demangle_callbackref callback;
  void *opaque;
  // Innermost template first; parameters are looked up in the first record only.
  print_template *templates = nullptr;
  // Most recently pushed first, which is the modifier closest to the operand now printing.
  print_mod *modifiers = nullptr;
  // Once set it stays set: append and comp then return at once, so callers can carry on without
  // testing it after each step.
  bool failure = false;
  int depth = 0;
  // Above zero while a lambda's parameter list prints. Template parameters then print as auto:N
  // instead of being looked up.
  int lambda_arg_depth = 0;
  // Which element to take when a template parameter's argument turns out to be a pack;
  // pack_expansion sets it for each repetition of the pattern.
  int pack_index = 0;
  // Lets arglist see whether the buffer was emptied while it printed the rest of a list.
  unsigned long flush_count = 0;
  const component_stack *stack = nullptr;
  // The template whose name or arguments are being printed, set by template_comp and read by
  // conversion.
  const dc *current_template = nullptr;
  // Counted by both comp and find_pack, so searching for packs draws on the same budget as
  // printing.
  unsigned long steps = 0;
  // Characters already handed to the callback. Those still in the buffer are added, and the limit
  // tested, at the next flush.
  size_t total_out = 0;
  unsigned long step_limit;
  size_t output_limit;

  // The first eight scopes need no heap; save_scope moves to a heap array when a ninth is saved.
  saved_scope inline_scopes[8];
  saved_scope *scopes = inline_scopes;
  size_t n_scopes = 0, cap_scopes = 8;
  // The first 32 copied records come from here, before any block is allocated.
  print_template inline_copies[32];
  size_t inline_copies_used = 0;
  copy_block *blocks = nullptr;
  size_t copies_total = 0;

  void fail() { failure = true; }
  // Flushes before storing when 255 characters are held, so the byte for the terminator is never
  // overwritten.
  void append(char c)
  {
    if (failure)
      return;
    if (len == sizeof buf - 1)
      flush();
    buf[len++] = c;
    last_char = c;
  }
  void append(const char *s, size_t n);
  // N counts the literal's terminating zero, hence N - 1 characters.
  template <size_t N>
  void append_lit(const char (&s)[N])
  {
    append(s, N - 1);
  }
  void append_num(long n);
  void java_identifier(const char *s, int n);

  void comp_inner(int options, dc *p);
  void mod(int options, dc *m);
  void mod_list(int options, print_mod *mods, bool suffix);
  void typed_name(int options, dc *p);
  void typed_name_body(int options, dc *p);
  void function_type(int options, dc *p, print_mod *mods);
  void array(int options, dc *p);
  void array_type(int options, dc *p, print_mod *mods);
  void modifier(int options, dc *p);
  void reference(int options, dc *p);
  void pushed_mod(int options, dc *p, dc *inner);
  void conversion(int options, dc *p);
  void template_comp(int options, dc *p);
  void template_param(int options, dc *p);
  void subexpr(int options, dc *p);
  void expr_op(int options, dc *op);
  void unary(int options, dc *p);
  void binary(int options, dc *p);
  void trinary(int options, dc *p);
  bool fold(int options, dc *p);
  void literal(int options, dc *p);
  void pack_expansion(int options, dc *p);
  void arglist(int options, dc *p);
  void qualified(int options, dc *p);

  dc *lookup_template_argument(const dc *param);
  dc *find_pack(dc *p, int level);
  int args_length(dc *p);
  saved_scope *get_saved_scope(const dc *container);
  void save_scope(const dc *container);
  print_template *alloc_copies(size_t n);
};

// The scopes array is freed only if it has moved off the inline one; the blocks hold the template
// copies those scopes point to.
printer::~printer()
{
  if (scopes != inline_scopes)
    std::free(scopes);
  while (blocks) {
    copy_block *next = blocks->next;
    std::free(blocks);
    blocks = next;
  }
}

// Calls back even with an empty buffer and even after a failure. A callback can therefore receive
// the start of a name whose printing fails in the end, and only the entry point's result tells the
// two apart.
void printer::flush()
{
  buf[len] = '\0';
  callback(buf, len, opaque);
  total_out += len;
  len = 0;
  flush_count++;
  if (total_out > output_limit)
    fail();
}

void printer::append(const char *s, size_t n)
{
  if (failure || n == 0)
    return;
  last_char = s[n - 1];
  if (n <= sizeof buf - 1 - len) {
    std::memcpy(buf + len, s, n);
    len += n;
    return;
  }
  // Text that does not fit is split. With 250 characters held and 10 to add, 5 fill the buffer to
  // 255, it is flushed, and the other 5 start the next piece.
  while (n > 0) {
    if (len == sizeof buf - 1)
      flush();
    size_t k = sizeof buf - 1 - len;
    if (k > n)
      k = n;
    std::memcpy(buf + len, s, k);
    len += k;
    s += k;
    n -= k;
  }
}

void printer::append_num(long n)
{
  char tmp[24];
  char *e = tmp + sizeof tmp, *p = e;
  // Negating as unsigned also works for the smallest long, whose positive value a long cannot
  // hold.
  unsigned long u = n < 0 ? 0ul - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
  // The digits come out last first, so they are written backwards from the end of tmp; the loop
  // runs once even for 0, which prints "0".
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (n < 0)
    *--p = '-';
  append(p, static_cast<size_t>(e - p));
}

// Accepts both cases of letters; -1 marks the end of the digits for java_identifier.
int hex_value(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Java names spell characters as __U<hex>_; codes from 1 to 255 print as
// the character.
void printer::java_identifier(const char *s, int n)
{
  const char *end = s + n;
  for (const char *p = s; p < end; p++) {
    // More than three characters must be left, so that at least one follows "__U".
    if (end - p > 3 && p[0] == '_' && p[1] == '_' && p[2] == 'U') {
      unsigned long c = 0;
      const char *q = p + 3;
      for (; q < end; q++) {
        int d = hex_value(*q);
        if (d < 0)
          break;
        // Digits are still skipped once c reaches 256, but no longer added. This keeps a long run
        // from overflowing back into the accepted range.
        if (c < 256)
          c = c * 16 + static_cast<unsigned long>(d);
      }
      // A zero would cut the text short; it stays spelled out.
      if (q > p + 3 && q < end && *q == '_' && c > 0 && c < 256) {
        append(static_cast<char>(c));
        // p is left on the closing underscore and the loop steps past it. For "__U24_" the digits
        // give 2 x 16 + 4 = 36, which appends '$', and scanning goes on after the six characters.
        p = q;
        continue;
      }
    }
    // Without a valid escape only this one character is copied, so an escape that starts at the
    // next underscore is still found.
    append(*p);
  }
}

// ---- saved scopes --------------------------------------------------------

saved_scope *printer::get_saved_scope(const dc *container)
{
  // Compares addresses: two separate parameter components with the same number have separate
  // scopes, while one shared through a substitution finds its own again.
  for (size_t i = 0; i < n_scopes; i++)
    if (scopes[i].container == container)
      return &scopes[i];
  return nullptr;
}

// Hands out n adjacent records from the inline array, else from the newest block, else from a new
// block. Earlier records stay where they are, so pointers to them remain valid. Null means the
// limit was reached or memory ran out.
print_template *printer::alloc_copies(size_t n)
{
  if (copies_total + n > kCopyLimit)
    return nullptr;
  print_template *p;
  if (inline_copies_used + n <= sizeof inline_copies / sizeof inline_copies[0]) {
    p = inline_copies + inline_copies_used;
    inline_copies_used += n;
  } else if (blocks && blocks->cap - blocks->used >= n) {
    p = blocks->items() + blocks->used;
    blocks->used += n;
  } else {
    // Blocks double from 128 records. A request larger than that gets a block of its own size: 300
    // records as the first block make a capacity of 300.
    size_t cap = blocks ? blocks->cap * 2 : 128;
    if (cap < n)
      cap = n;
    auto *b = static_cast<copy_block *>(std::malloc(sizeof(copy_block) + cap * sizeof(print_template)));
    if (!b)
      return nullptr;
    b->next = blocks;
    b->cap = cap;
    b->used = n;
    blocks = b;
    p = b->items();
  }
  copies_total += n;
  return p;
}

// Copies the entire stack of templates in force and files it under the parameter component. An
// empty stack is saved as a null list.
void printer::save_scope(const dc *container)
{
  // Growing moves the array, so a pointer from get_saved_scope must not be used after this call.
  // The template records are stored elsewhere and do not move.
  if (n_scopes == cap_scopes) {
    size_t cap = cap_scopes * 2;
    auto *grown = static_cast<saved_scope *>(std::malloc(cap * sizeof(saved_scope)));
    if (!grown) {
      fail();
      return;
    }
    std::memcpy(grown, scopes, n_scopes * sizeof(saved_scope));
    if (scopes != inline_scopes)
      std::free(scopes);
    scopes = grown;
    cap_scopes = cap;
  }
  size_t count = 0;
  for (print_template *t = templates; t; t = t->next)
    count++;
  print_template *copies = nullptr;
  if (count) {
    copies = alloc_copies(count);
    if (!copies) {
      fail();
      return;
    }
    size_t i = 0;
    for (print_template *t = templates; t; t = t->next, i++) {
      copies[i].tmpl = t->tmpl;
      // The copies are linked to one another and not to the originals, in the same innermost-first
      // order.
      copies[i].next = i + 1 < count ? &copies[i + 1] : nullptr;
    }
  }
  scopes[n_scopes].container = container;
  scopes[n_scopes].templates = copies;
  n_scopes++;
}

// ---- template arguments and packs ----------------------------------------

// Element i of a template argument list, or null.
dc *index_template_argument(dc *args, long i)
{
  // Each right link leads one element on: for i = 2 the loop takes two steps and returns the left
  // operand there. A list that ends sooner, or a component of another kind on the way, gives null.
  dc *a = args;
  for (; a; a = R(a)) {
    if (a->kind != DC_TEMPLATE_ARGLIST)
      return nullptr;
    if (i <= 0)
      break;
    i--;
  }
  if (i != 0 || !a)
    return nullptr;
  return L(a);
}

// Looks in the innermost template only. Having no template in force fails the printing, but a
// number beyond the argument list just returns null and leaves the decision to the caller.
dc *printer::lookup_template_argument(const dc *param)
{
  if (!templates) {
    fail();
    return nullptr;
  }
  const dc *t = templates->tmpl;
  return index_template_argument(R(t), param->u.number);
}

// The number of elements of a pack.
int pack_length(const dc *p)
{
  int count = 0;
  // A list component with no left operand ends the count, so an empty pack made of one bare
  // component has length 0, as does a null p.
  while (p && p->kind == DC_TEMPLATE_ARGLIST && L(p)) {
    count++;
    p = R(p);
  }
  return count;
}

// A template parameter under p whose argument is a pack.
dc *printer::find_pack(dc *p, int level)
{
  if (!p)
    return nullptr;
  // A search can visit shared subtrees again and again, so it is charged to the step budget as
  // well as limited in depth.
  if (level > kFindPackDepthLimit || ++steps > step_limit) {
    fail();
    return nullptr;
  }
  switch (p->kind) {
  case DC_TEMPLATE_PARAM: {
    // A parameter whose argument is a single type or value is no pack; the search then goes on in
    // the neighbouring operands.
    dc *a = lookup_template_argument(p);
    if (a && a->kind == DC_TEMPLATE_ARGLIST)
      return a;
    return nullptr;
  }
  // Nothing to search in these. A nested expansion deals with its own packs, and several of the
  // others, such as names and numbers, keep other data where the default case would read child
  // pointers.
  case DC_PACK_EXPANSION:
  case DC_LAMBDA:
  case DC_NAME:
  case DC_TAGGED_NAME:
  case DC_OPERATOR:
  case DC_BUILTIN_TYPE:
  case DC_SUB_STD:
  case DC_CHARACTER:
  case DC_FUNCTION_PARAM:
  case DC_UNNAMED_TYPE:
  case DC_FIXED_TYPE:
  case DC_DEFAULT_ARG:
  case DC_NUMBER:
    return nullptr;
  // The child of these kinds lies in another member of the union, so L and R would misread it.
  case DC_EXTENDED_OPERATOR:
    return find_pack(p->u.ext_op.name, level + 1);
  case DC_CTOR:
  case DC_DTOR:
    return find_pack(p->u.xtor.name, level + 1);
  // Treats any other kind as having two operands and takes the first pack found, left before
  // right. A new kind that stores anything else must be listed above.
  default:
    if (dc *a = find_pack(L(p), level + 1))
      return a;
    return find_pack(R(p), level + 1);
  }
}

// The number of template arguments, each pack expansion counted as its
// pack's length.
int printer::args_length(dc *p)
{
  int count = 0;
  for (; p && p->kind == DC_TEMPLATE_ARGLIST; p = R(p)) {
    dc *elt = L(p);
    if (!elt)
      break;
    // With arguments int and an expansion of a three-element pack the result is 1 + 3 = 4. An
    // expansion in which no pack is found adds 0.
    if (elt->kind == DC_PACK_EXPANSION)
      count += pack_length(find_pack(L(elt), 0));
    else
      count++;
  }
  return count;
}

// ---- the guarded step ----------------------------------------------------

void printer::comp(int options, dc *p)
{
  if (failure)
    return;
  // A component may be entered again while it prints, since reference resolves that case through
  // its saved scope; a third nested entry is taken for a cycle. A null operand fails here too,
  // which is why most callers pass operands on unchecked.
  if (!p || p->printing > 1 || depth > kPrintDepthLimit || ++steps > step_limit) {
    fail();
    return;
  }
  // The count is kept in the tree itself. It must come back down on the way out, and two printings
  // of one tree must not overlap.
  p->printing++;
  depth++;
  // Recorded in this frame and unlinked below, before the frame ends.
  component_stack self{p, stack};
  stack = &self;
  comp_inner(options, p);
  stack = self.parent;
  depth--;
  p->printing--;
}

// Kinds without a prefix give null and leave *n alone. The case list in comp_inner must name the
// same kinds: one missing here would print its operand with no prefix, as append ignores a zero
// length.
const char *special_prefix(dc_kind k, size_t *n)
{
  const char *s;
  switch (k) {
  case DC_VTABLE:
    s = "vtable for ";
    break;
  case DC_VTT:
    s = "VTT for ";
    break;
  case DC_TYPEINFO:
    s = "typeinfo for ";
    break;
  case DC_TYPEINFO_NAME:
    s = "typeinfo name for ";
    break;
  case DC_TYPEINFO_FN:
    s = "typeinfo fn for ";
    break;
  case DC_THUNK:
    s = "non-virtual thunk to ";
    break;
  case DC_VIRTUAL_THUNK:
    s = "virtual thunk to ";
    break;
  case DC_COVARIANT_THUNK:
    s = "covariant return thunk to ";
    break;
  case DC_JAVA_CLASS:
    s = "java Class for ";
    break;
  case DC_GUARD:
    s = "guard variable for ";
    break;
  case DC_TLS_INIT:
    s = "TLS init function for ";
    break;
  case DC_TLS_WRAPPER:
    s = "TLS wrapper function for ";
    break;
  case DC_HIDDEN_ALIAS:
    s = "hidden alias for ";
    break;
  case DC_TPARM_OBJ:
    s = "template parameter object for ";
    break;
  case DC_JAVA_RESOURCE:
    s = "java resource ";
    break;
  case DC_GLOBAL_CONSTRUCTORS:
    s = "global constructors keyed to ";
    break;
  case DC_GLOBAL_DESTRUCTORS:
    s = "global destructors keyed to ";
    break;
  case DC_TRANSACTION_CLONE:
    s = "transaction clone for ";
    break;
  case DC_NONTRANSACTION_CLONE:
    s = "non-transaction clone for ";
    break;
  default:
    return nullptr;
  }
  *n = std::strlen(s);
  return s;
}

// Chooses the text for one component by its kind. It is entered through comp alone, and must print
// operands through comp as well, or the cycle, depth and step guards would be bypassed.
void printer::comp_inner(int options, dc *p)
{
  const bool java = (options & DEMANGLE_JAVA) != 0;
  switch (p->kind) {
  case DC_NAME:
    if (java)
      java_identifier(p->u.name.s, p->u.name.len);
    else
      append(p->u.name.s, static_cast<size_t>(p->u.name.len));
    return;

  case DC_TAGGED_NAME:
    comp(options, L(p));
    append_lit("[abi:");
    comp(options, R(p));
    append(']');
    return;

  case DC_QUAL_NAME:
  case DC_LOCAL_NAME:
    qualified(options, p);
    return;

  case DC_TYPED_NAME:
    typed_name(options, p);
    return;

  case DC_TEMPLATE:
    template_comp(options, p);
    return;

  case DC_TEMPLATE_PARAM:
    template_param(options, p);
    return;

  // Number 0 stands for the object parameter; others print as stored, so 1 gives "{parm#1}".
  case DC_FUNCTION_PARAM:
    if (p->u.number == 0)
      append_lit("this");
    else {
      append_lit("{parm#");
      append_num(p->u.number);
      append('}');
    }
    return;

  case DC_CTOR:
    comp(options, p->u.xtor.name);
    return;

  case DC_DTOR:
    append('~');
    comp(options, p->u.xtor.name);
    return;

  case DC_VTABLE:
  case DC_VTT:
  case DC_TYPEINFO:
  case DC_TYPEINFO_NAME:
  case DC_TYPEINFO_FN:
  case DC_THUNK:
  case DC_VIRTUAL_THUNK:
  case DC_COVARIANT_THUNK:
  case DC_JAVA_CLASS:
  case DC_GUARD:
  case DC_TLS_INIT:
  case DC_TLS_WRAPPER:
  case DC_HIDDEN_ALIAS:
  case DC_TPARM_OBJ:
  case DC_JAVA_RESOURCE:
  case DC_GLOBAL_CONSTRUCTORS:
  case DC_GLOBAL_DESTRUCTORS:
  case DC_TRANSACTION_CLONE:
  case DC_NONTRANSACTION_CLONE: {
    size_t n = 0;
    const char *s = special_prefix(p->kind, &n);
    append(s, n);
    comp(options, L(p));
    return;
  }

  case DC_CONSTRUCTION_VTABLE:
    append_lit("construction vtable for ");
    comp(options, L(p));
    append_lit("-in-");
    comp(options, R(p));
    return;

  // The operands print in reverse: the right one is the number, the left one the name it belongs
  // to.
  case DC_REFTEMP:
    append_lit("reference temporary #");
    comp(options, R(p));
    append_lit(" for ");
    comp(options, L(p));
    return;

  case DC_SUB_STD:
    append(p->u.text.s, static_cast<size_t>(p->u.text.len));
    return;

  case DC_RESTRICT:
  case DC_VOLATILE:
  case DC_CONST:
    // In arrays the same qualifier can be pending twice; print it once.
    for (print_mod *m = modifiers; m; m = m->next) {
      if (m->printed)
        continue;
      // Only the unbroken run of pending cv-qualifiers counts. Past a pointer, say, the same
      // qualifier applies to another type and has to print again.
      if (!is_cv(m->mod->kind))
        break;
      if (m->mod->kind == p->kind) {
        comp(options, L(p));
        return;
      }
    }
    modifier(options, p);
    return;

  case DC_REFERENCE:
  case DC_RVALUE_REFERENCE:
    reference(options, p);
    return;

  case DC_RESTRICT_THIS:
  case DC_VOLATILE_THIS:
  case DC_CONST_THIS:
  case DC_REFERENCE_THIS:
  case DC_RVALUE_REFERENCE_THIS:
  case DC_TRANSACTION_SAFE:
  case DC_NOEXCEPT:
  case DC_THROW_SPEC:
  case DC_VENDOR_TYPE_QUAL:
  case DC_POINTER:
  case DC_COMPLEX:
  case DC_IMAGINARY:
    modifier(options, p);
    return;

  // A type without a name cannot be printed and fails, whichever language is asked for.
  case DC_BUILTIN_TYPE:
    if (!p->u.builtin->name) {
      fail();
      return;
    }
    if (java)
      append(p->u.builtin->java_name, static_cast<size_t>(p->u.builtin->java_len));
    else
      append(p->u.builtin->name, static_cast<size_t>(p->u.builtin->len));
    return;

  case DC_VENDOR_TYPE:
    comp(options, L(p));
    return;

  case DC_FUNCTION_TYPE: {
    // The two return-type options apply to the outermost function only; function types among its
    // parameters or in its return type print in the normal form.
    const int inner = options & ~(DEMANGLE_RET_POSTFIX | DEMANGLE_RET_DROP);
    // Postfix form: name and parameters first and the return type directly behind them, as in
    // "f(char)int".
    if (options & DEMANGLE_RET_POSTFIX) {
      function_type(inner, p, modifiers);
      if (L(p))
        comp(inner, L(p));
      return;
    }
    if (L(p) && !(options & DEMANGLE_RET_DROP)) {
      // The function type is a modifier of its return type: a pointer to
      // function prints it inside the return type's text.
      print_mod self{modifiers, p, 0, templates};
      modifiers = &self;
      comp(inner, L(p));
      modifiers = self.next;
      // Something inside the return type has already printed this function. For f taking char and
      // returning a pointer to a function, the inner type's mod_list reaches this record and the
      // result is "void (*f(char))()". Otherwise the return type stands alone so far, and a space
      // and the rest follow.
      if (self.printed)
        return;
      append(' ');
    }
    function_type(inner, p, modifiers);
    return;
  }

  case DC_ARRAY_TYPE:
    array(options, p);
    return;

  case DC_PTRMEM_TYPE:
  case DC_VECTOR_TYPE: {
    // Works as pushed_mod does, but the modified type is the right operand and the left holds the
    // class or the vector size. A member function type finds the record pending and prints "int
    // (A::*)(char)".
    print_mod self{modifiers, p, 0, templates};
    modifiers = &self;
    comp(options, R(p));
    if (!self.printed)
      mod(options, p);
    modifiers = self.next;
    return;
  }

  // Prints for example "_Sat short _Fract". A missing length goes to comp as null and fails the
  // printing.
  case DC_FIXED_TYPE: {
    if (p->u.fixed.sat)
      append_lit("_Sat ");
    const dc *length = p->u.fixed.length;
    // "int _Accum" reads as "_Accum".
    if (!length || length->kind != DC_BUILTIN_TYPE || length->u.builtin != &cplus_demangle_builtin_types['i' - 'a']) {
      comp(options, p->u.fixed.length);
      append(' ');
    }
    if (p->u.fixed.accum)
      append_lit("_Accum");
    else
      append_lit("_Fract");
    return;
  }

  case DC_ARGLIST:
  case DC_TEMPLATE_ARGLIST:
    arglist(options, p);
    return;

  // The type in front is optional, but the list is not: a null right operand fails in comp.
  case DC_INITIALIZER_LIST:
    if (L(p))
      comp(options, L(p));
    append('{');
    comp(options, R(p));
    append('}');
    return;

  case DC_OPERATOR: {
    const demangle_operator_info *op = p->u.op;
    int n = op->len;
    append_lit("operator");
    // "operator new", "operator sizeof".
    if (op->name[0] >= 'a' && op->name[0] <= 'z')
      append(' ');
    // expr_op prints a stored trailing space to separate the operand; after "operator" there is
    // none, so it is dropped.
    if (n > 0 && op->name[n - 1] == ' ')
      n--;
    append(op->name, static_cast<size_t>(n));
    return;
  }

  case DC_EXTENDED_OPERATOR:
    append_lit("operator ");
    comp(options, p->u.ext_op.name);
    return;

  case DC_CONVERSION:
    append_lit("operator ");
    conversion(options, p);
    return;

  case DC_NULLARY:
    expr_op(options, L(p));
    return;

  case DC_UNARY:
    unary(options, p);
    return;

  case DC_BINARY:
    binary(options, p);
    return;

  case DC_TRINARY:
    trinary(options, p);
    return;

  case DC_LITERAL:
  case DC_LITERAL_NEG:
    literal(options, p);
    return;

  case DC_COMPOUND_NAME:
    comp(options, L(p));
    comp(options, R(p));
    return;

  case DC_CHARACTER:
    append(static_cast<char>(p->u.character));
    return;

  case DC_NUMBER:
    append_num(p->u.number);
    return;

  case DC_DECLTYPE:
    append_lit("decltype (");
    comp(options, L(p));
    append(')');
    return;

  case DC_LAMBDA:
    append_lit("{lambda(");
    // A generic lambda's parameters are template parameters: auto:N.
    lambda_arg_depth++;
    comp(options, p->u.num_comp.sub);
    lambda_arg_depth--;
    append_lit(")#");
    // Stored numbers start at 0 and printed ones at 1; unnamed types and default arguments are
    // shifted the same way.
    append_num(static_cast<long>(p->u.num_comp.num) + 1);
    append('}');
    return;

  case DC_UNNAMED_TYPE:
    append_lit("{unnamed type#");
    append_num(static_cast<long>(p->u.num_comp.num) + 1);
    append('}');
    return;

  case DC_PACK_EXPANSION:
    pack_expansion(options, p);
    return;

  case DC_CLONE:
    comp(options, L(p));
    append_lit(" [clone ");
    comp(options, R(p));
    append(']');
    return;

  default:
    // Casts, default arguments and the argument nodes of expressions
    // never print on their own.
    fail();
    return;
  }
}

// Prints scope, separator and member. For a default argument, "{default arg#1}::" (stored number
// 0) comes before the entity declared inside it.
void printer::qualified(int options, dc *p)
{
  comp(options, L(p));
  if (options & DEMANGLE_JAVA)
    append('.');
  else
    append_lit("::");
  dc *member = R(p);
  if (member && member->kind == DC_DEFAULT_ARG) {
    append_lit("{default arg#");
    append_num(static_cast<long>(member->u.num_comp.num) + 1);
    append_lit("}::");
    member = member->u.num_comp.sub;
  }
  comp(options, member);
}

void printer::arglist(int options, dc *p)
{
  if (L(p))
    comp(options, L(p));
  if (!R(p) || failure)
    return;
  // ", " stays in the buffer until the rest is printed, so that it can be
  // taken back when the rest is an empty pack.
  if (len >= sizeof buf - 2)
    flush();
  // At most 253 characters are held here, so both new ones fit in the 255 without a flush and can
  // still be removed.
  append_lit(", ");
  size_t hold_len = len;
  // The length alone is not enough: after a flush the buffer could fill up to the same length
  // again.
  unsigned long hold_flushes = flush_count;
  comp(options, R(p));
  if (!failure && flush_count == hold_flushes && len == hold_len)
    len -= 2;
}

// ---- modifiers -----------------------------------------------------------

// A modifier printed on its own.
void printer::mod(int options, dc *m)
{
  // Spacing is part of the modifier: qualifiers bring a leading space, while '*' and '&' attach
  // directly. Neither the printed flag nor the stack is touched; that is left to the callers.
  switch (m->kind) {
  case DC_RESTRICT:
  case DC_RESTRICT_THIS:
    append_lit(" restrict");
    return;
  case DC_VOLATILE:
  case DC_VOLATILE_THIS:
    append_lit(" volatile");
    return;
  case DC_CONST:
  case DC_CONST_THIS:
    append_lit(" const");
    return;
  case DC_TRANSACTION_SAFE:
    append_lit(" transaction_safe");
    return;
  case DC_NOEXCEPT:
    append_lit(" noexcept");
    if (R(m)) {
      append('(');
      comp(options, R(m));
      append(')');
    }
    return;
  case DC_THROW_SPEC:
    append_lit(" throw");
    if (R(m)) {
      append('(');
      comp(options, R(m));
      append(')');
    }
    return;
  case DC_VENDOR_TYPE_QUAL:
    append(' ');
    comp(options, R(m));
    return;
  // Java text shows no pointers, so the modifier prints as nothing.
  case DC_POINTER:
    if (!(options & DEMANGLE_JAVA))
      append('*');
    return;
  case DC_REFERENCE_THIS:
    append_lit(" &");
    return;
  case DC_REFERENCE:
    append('&');
    return;
  case DC_RVALUE_REFERENCE_THIS:
    append_lit(" &&");
    return;
  case DC_RVALUE_REFERENCE:
    append_lit("&&");
    return;
  case DC_COMPLEX:
    append_lit("complex ");
    return;
  case DC_IMAGINARY:
    append_lit("imaginary ");
    return;
  // Gives "int A::*" after a type, but "(A::*" right behind an opening parenthesis.
  case DC_PTRMEM_TYPE:
    if (last_char != '(')
      append(' ');
    comp(options, L(m));
    append_lit("::*");
    return;
  // As a modifier a typed name gives only its name; its type is left out.
  case DC_TYPED_NAME:
    comp(options, L(m));
    return;
  case DC_VECTOR_TYPE:
    append_lit(" __vector(");
    comp(options, L(m));
    append(')');
    return;
  // Names end up here: typed_name_body pushes the function's or variable's name as a modifier, and
  // it prints like any other component.
  default:
    comp(options, m);
    return;
  }
}

// Prints the pending modifiers from the top; function qualifiers only when
// `suffix'.
void printer::mod_list(int options, print_mod *mods, bool suffix)
{
  for (; mods && !failure; mods = mods->next) {
    // Function qualifiers are skipped without being marked, so that the suffix pass of
    // function_type still finds them.
    if (mods->printed || (!suffix && is_fnqual(mods->mod->kind)))
      continue;
    // Marked before printing, because printing the modifier may lead back to this same list.
    mods->printed = 1;
    print_template *hold = templates;
    // Parameters inside a modifier must resolve against the templates in force when it was pushed,
    // not those of the type now printing.
    templates = mods->templates;
    dc *m = mods->mod;
    // A function or array type must place the remaining modifiers inside its own text, so it
    // receives the rest of the list and this walk ends.
    if (m->kind == DC_FUNCTION_TYPE) {
      function_type(options, m, mods->next);
      templates = hold;
      return;
    }
    if (m->kind == DC_ARRAY_TYPE) {
      array_type(options, m, mods->next);
      templates = hold;
      return;
    }
    // The enclosing function prints with no modifiers pending, or its own type would pick up those
    // meant for the local entity.
    if (m->kind == DC_LOCAL_NAME) {
      print_mod *hold_mods = modifiers;
      modifiers = nullptr;
      comp(options, L(m));
      modifiers = hold_mods;
      if (options & DEMANGLE_JAVA)
        append('.');
      else
        append_lit("::");
      dc *entity = R(m);
      if (entity && entity->kind == DC_DEFAULT_ARG) {
        append_lit("{default arg#");
        append_num(static_cast<long>(entity->u.num_comp.num) + 1);
        append_lit("}::");
        entity = entity->u.num_comp.sub;
      }
      // typed_name_body has pushed these qualifiers as modifiers of their own; left here, they
      // would print twice.
      while (entity && is_fnqual(entity->kind))
        entity = L(entity);
      comp(options, entity);
      templates = hold;
      return;
    }
    mod(options, m);
    templates = hold;
  }
}

// Push p as a pending modifier while `inner' prints; print p afterwards if
// nobody did.
void printer::pushed_mod(int options, dc *p, dc *inner)
{
  // For a pointer to const char, the pointer is pushed, then const, then "char" prints. Nobody
  // took either, so " const" and "*" follow as the calls return, giving "char const*".
  print_mod self{modifiers, p, 0, templates};
  modifiers = &self;
  comp(options, inner);
  if (!self.printed)
    mod(options, p);
  modifiers = self.next;
}

void printer::modifier(int options, dc *p)
{
  pushed_mod(options, p, L(p));
}

// References collapse: & & and & && are &, && && is &&.  A reference to a
// template parameter resolves the parameter first, with the templates that
// were in force when it first printed.
__attribute__((noinline)) void printer::reference(int options, dc *p)
{
  dc *sub = L(p);
  dc *inner = nullptr;
  bool restore = false;
  print_template *hold = nullptr;
  // In a lambda's parameter list the parameter prints as auto:N and has no argument to resolve.
  if (sub && sub->kind == DC_TEMPLATE_PARAM && lambda_arg_depth == 0) {
    saved_scope *scope = get_saved_scope(sub);
    if (!scope) {
      save_scope(sub);
      if (failure)
        return;
    } else {
      // Reentered through a substitution: unless beneath the parameter or
      // this same reference, resolve with the templates saved then.
      bool found = false;
      // Searches the comp calls in progress, starting with the one that led here.
      for (const component_stack *s = stack; s; s = s->parent) {
        // The top of the stack is the present call and matches p trivially, so only a deeper entry
        // for p counts as reentry.
        if (s->comp == sub || (s->comp == p && s != stack)) {
          found = true;
          break;
        }
      }
      if (!found) {
        hold = templates;
        templates = scope->templates;
        restore = true;
      }
    }
    // Looked up here, ahead of printing, only to see whether the argument is itself a reference.
    dc *a = lookup_template_argument(sub);
    if (a && a->kind == DC_TEMPLATE_ARGLIST)
      a = index_template_argument(a, pack_index);
    if (!a) {
      if (restore)
        templates = hold;
      fail();
      return;
    }
    sub = a;
  }
  // With T = int&, T&& takes over the inner reference and prints "int&". With T = int&&, T& keeps
  // its own kind and skips to the type beneath, also "int&". If the argument is no reference, the
  // parameter prints in the usual way through L(p).
  if (sub) {
    if (sub->kind == DC_REFERENCE || sub->kind == p->kind)
      p = sub;
    else if (sub->kind == DC_RVALUE_REFERENCE)
      inner = L(sub);
  }
  pushed_mod(options, p, inner ? inner : L(p));
  if (restore)
    templates = hold;
}

// A function, variable or template with its type.  The name and the
// qualifiers of `this' above it become pending modifiers, which the type
// prints in place (a function type between its return type and its
// parameters).
__attribute__((noinline)) void printer::typed_name(int options, dc *p)
{
  // The body has several early returns that leave modifiers pointing into its own frame. Restoring
  // here covers them all.
  print_mod *hold_modifiers = modifiers;
  typed_name_body(options, p);
  modifiers = hold_modifiers;
}

void printer::typed_name_body(int options, dc *p)
{
  // Modifiers pending outside do not apply to this entity's name or type.
  modifiers = nullptr;
  // Room for the name and three qualifiers; more than that fails.
  print_mod adpm[4];
  int i = 0;
  dc *name = L(p);
  // The name is pushed last and so lies on top. For "A::f() const" the stack is A::f above const:
  // the function type prints the name, then "()", and its suffix pass adds " const".
  while (name) {
    if (i >= 4)
      return fail();
    adpm[i] = {modifiers, name, 0, templates};
    modifiers = &adpm[i];
    i++;
    if (!is_fnqual(name->kind))
      break;
    name = L(name);
  }
  if (!name)
    return fail();
  // A class local to a function: qualifiers on the entity apply here.
  if (name->kind == DC_LOCAL_NAME) {
    dc *entity = R(name);
    if (entity && entity->kind == DC_DEFAULT_ARG)
      entity = entity->u.num_comp.sub;
    if (!entity)
      return fail();
    while (is_fnqual(entity->kind)) {
      if (i >= 4)
        return fail();
      // The name has to stay on top, so its record moves up one place and the qualifier takes the
      // place it left. The link to the record below is already right in the vacated slot.
      adpm[i] = adpm[i - 1];
      adpm[i].next = &adpm[i - 1];
      modifiers = &adpm[i];
      adpm[i - 1].mod = entity;
      adpm[i - 1].printed = 0;
      adpm[i - 1].templates = templates;
      i++;
      entity = L(entity);
      if (!entity)
        return fail();
    }
    name = entity;
  }
  // A template's arguments (the entity's, for a local name) are in force for
  // its type too.
  print_template dpt;
  if (name->kind == DC_TEMPLATE) {
    dpt.next = templates;
    dpt.tmpl = name;
    templates = &dpt;
  }
  // Printing the type also prints the pending name and qualifiers, if the type has a place for
  // them.
  comp(options, R(p));
  if (name->kind == DC_TEMPLATE)
    templates = dpt.next;
  // Types without such a place leave their modifiers unprinted. They follow from the top down, so
  // the name still comes before its qualifiers.
  while (i > 0) {
    i--;
    if (!adpm[i].printed) {
      append(' ');
      mod(options, adpm[i].mod);
    }
  }
}

// The parameter part of a function type, with the pending modifiers mods
// between the return type and the parameters.
void printer::function_type(int options, dc *p, print_mod *mods)
{
  bool need_paren = false, need_space = false;
  // Parentheses are needed when a pointer, reference or similar modifier applies to the function
  // type, as in "int (*)(char)". A plain name needs none: "int f(char)". Printed records end the
  // search.
  for (print_mod *m = mods; m; m = m->next) {
    if (m->printed)
      break;
    switch (m->mod->kind) {
    case DC_POINTER:
    case DC_REFERENCE:
    case DC_RVALUE_REFERENCE:
      need_paren = true;
      break;
    case DC_RESTRICT:
    case DC_VOLATILE:
    case DC_CONST:
    case DC_VENDOR_TYPE_QUAL:
    case DC_COMPLEX:
    case DC_IMAGINARY:
    case DC_PTRMEM_TYPE:
      need_space = true;
      need_paren = true;
      break;
    default:
      break;
    }
    if (need_paren)
      break;
  }
  if (need_paren) {
    // A pointer or reference wants a space before its parenthesis, except after '(' or '*'; the
    // test below avoids a second one.
    if (!need_space && last_char != '(' && last_char != '*')
      need_space = true;
    if (need_space && last_char != ' ')
      append(' ');
    append('(');
  }
  // Hidden while the parameters print, so that a parameter's type cannot take a modifier meant for
  // this function. The list in mods is still used for the two passes around them.
  print_mod *hold_modifiers = modifiers;
  modifiers = nullptr;
  mod_list(options, mods, false);
  if (need_paren)
    append(')');
  append('(');
  if (R(p))
    comp(options, R(p));
  append(')');
  // The second pass prints what the first held back: the qualifiers that follow the parameter
  // list.
  mod_list(options, mods, true);
  modifiers = hold_modifiers;
}

// An array type; the cv-qualifiers pending directly below it belong to its
// element type and print before the brackets.
__attribute__((noinline)) void printer::array(int options, dc *p)
{
  print_mod *hold_modifiers = modifiers;
  print_mod adpm[4];
  // The array is itself a modifier of its element type, so an element that is a pointer to
  // function can print the brackets in the right place.
  adpm[0] = {hold_modifiers, p, 0, templates};
  modifiers = &adpm[0];
  int i = 1;
  for (print_mod *m = hold_modifiers; m && is_cv(m->mod->kind); m = m->next) {
    if (m->printed)
      continue;
    if (i >= 4) {
      modifiers = hold_modifiers;
      fail();
      return;
    }
    // A copy goes above the array record, where the element type sees it. A const array of three
    // ints thus prints "int const [3]".
    adpm[i] = *m;
    adpm[i].next = modifiers;
    modifiers = &adpm[i];
    // The original is marked so that the method which pushed it does not print the qualifier
    // again.
    m->printed = 1;
    i++;
  }
  comp(options, R(p));
  modifiers = hold_modifiers;
  // The element type has printed the array, and with it the copied qualifiers lying above it.
  if (adpm[0].printed)
    return;
  while (i > 1) {
    i--;
    mod(options, adpm[i].mod);
  }
  array_type(options, p, modifiers);
}

void printer::array_type(int options, dc *p, print_mod *mods)
{
  bool need_space = true;
  if (mods) {
    bool need_paren = false;
    for (print_mod *m = mods; m; m = m->next) {
      // The first unprinted modifier decides the layout. A pointer gives "int (*) [3]". An outer
      // array prints its brackets first and needs no space: for two arrays of three, " [2]" comes
      // from the pending outer one and "[3]" follows.
      if (m->printed)
        continue;
      if (m->mod->kind == DC_ARRAY_TYPE)
        need_space = false;
      else
        need_paren = true;
      break;
    }
    if (need_paren)
      append_lit(" (");
    mod_list(options, mods, false);
    if (need_paren)
      append(')');
  }
  if (need_space)
    append(' ');
  append('[');
  // An array without a bound prints as "[]".
  if (L(p))
    comp(options, L(p));
  append(']');
}

// ---- templates -----------------------------------------------------------

void printer::template_comp(int options, dc *p)
{
  // A conversion operator inside may need this template's arguments.
  const dc *hold_current = current_template;
  current_template = p;
  // Modifiers outside do not reach into the arguments.
  print_mod *hold_modifiers = modifiers;
  modifiers = nullptr;
  dc *name = L(p);
  // In Java text this one template is spelled as an array: its argument followed by "[]".
  if ((options & DEMANGLE_JAVA) && name && name->kind == DC_NAME && name->u.name.len == 6 &&
      std::memcmp(name->u.name.s, "JArray", 6) == 0) {
    comp(options, R(p));
    append_lit("[]");
  } else {
    comp(options, name);
    // After a name such as "operator<" a space keeps the two signs from reading as "<<".
    if (last_char == '<')
      append(' ');
    append('<');
    comp(options, R(p));
    // ">>" would read as a shift.
    if (last_char == '>')
      append(' ');
    append('>');
  }
  modifiers = hold_modifiers;
  current_template = hold_current;
}

void printer::template_param(int options, dc *p)
{
  // Numbers are stored from 0, so the first parameter prints as "auto:1".
  if (lambda_arg_depth > 0) {
    append_lit("auto:");
    append_num(p->u.number + 1);
    return;
  }
  dc *a = lookup_template_argument(p);
  if (a && a->kind == DC_TEMPLATE_ARGLIST)
    a = index_template_argument(a, pack_index);
  if (!a) {
    fail();
    return;
  }
  // The argument may refer to parameters of an outer template.
  print_template *hold = templates;
  // Dropping one level also keeps an argument that mentions a parameter from being looked up in
  // its own list. hold is not null here: with no template in force the lookup returned null and
  // the method has already left.
  templates = hold->next;
  comp(options, a);
  templates = hold;
}

void printer::conversion(int options, dc *p)
{
  // The type of a conversion operator sees the enclosing template's
  // parameters.
  print_template dpt;
  const bool push = current_template != nullptr;
  if (push) {
    dpt.next = templates;
    dpt.tmpl = current_template;
    templates = &dpt;
  }
  dc *t = L(p);
  // Without a template of its own the whole type prints under the pushed scope. A null type fails
  // in comp.
  if (!t || t->kind != DC_TEMPLATE) {
    comp(options, t);
    if (push)
      templates = dpt.next;
    return;
  }
  // A templated conversion: its own arguments print outside that scope.
  comp(options, L(t));
  // Popped between name and arguments, since only the name part may use the enclosing template's
  // parameters.
  if (push)
    templates = dpt.next;
  if (last_char == '<')
    append(' ');
  append('<');
  comp(options, R(t));
  if (last_char == '>')
    append(' ');
  append('>');
}

void printer::pack_expansion(int options, dc *p)
{
  // The pack found fixes how often the pattern repeats; the search takes the first parameter under
  // the pattern whose argument is a pack.
  dc *a = find_pack(L(p), 0);
  if (!a) {
    // Only function parameter packs: the pattern and "...".
    subexpr(options, L(p));
    append_lit("...");
    return;
  }
  // An empty pack prints nothing at all, which is what lets arglist take back the comma before it.
  int n = pack_length(a);
  dc *pattern = L(p);
  for (int i = 0; i < n; i++) {
    // The pattern is the same component each time; only this index changes what its parameters
    // print. A pack of int and char with the pattern T gives "int, char".
    pack_index = i;
    comp(options, pattern);
    if (i < n - 1)
      append_lit(", ");
  }
}

// ---- expressions ---------------------------------------------------------

void printer::subexpr(int options, dc *p)
{
  // Anything else gets parentheses, literals included: adding 1 and 2 prints "(1)+(2)". This saves
  // working out precedence.
  bool simple = p && (p->kind == DC_NAME || p->kind == DC_QUAL_NAME || p->kind == DC_INITIALIZER_LIST ||
                      p->kind == DC_FUNCTION_PARAM);
  if (!simple)
    append('(');
  comp(options, p);
  if (!simple)
    append(')');
}

void printer::expr_op(int options, dc *op)
{
  // Prints the bare name, without the word "operator" that a DC_OPERATOR gets through comp.
  if (op && op->kind == DC_OPERATOR)
    append(op->u.op->name, static_cast<size_t>(op->u.op->len));
  else
    comp(options, op);
}

void printer::unary(int options, dc *p)
{
  dc *op = L(p);
  dc *operand = R(p);
  if (!op || !operand) {
    fail();
    return;
  }
  if (op->kind == DC_OPERATOR) {
    // The address of a function: no parameter list.
    if (is_operator_code(op, "ad") && operand->kind == DC_TYPED_NAME && L(operand) &&
        L(operand)->kind == DC_QUAL_NAME && R(operand) && R(operand)->kind == DC_FUNCTION_TYPE)
      operand = L(operand);
    // An operand wrapped in an argument pair marks the postfix form; its left half is the real
    // operand, printed before the operator.
    if (operand->kind == DC_BINARY_ARGS) {
      // A postfix operator.
      subexpr(options, L(operand));
      expr_op(options, op);
      return;
    }
  }
  // The result is the number of elements, not the expression: for a pack of three it prints "3".
  if (is_operator_code(op, "sZ")) {
    append_num(pack_length(find_pack(operand, 0)));
    return;
  }
  // Here the operand is an argument list, in which expansions count with the length of their
  // packs.
  if (is_operator_code(op, "sP")) {
    append_num(args_length(operand));
    return;
  }
  // A cast prints as "(T)" and the operand; comp could not print the cast component on its own.
  if (op->kind == DC_CAST) {
    append('(');
    comp(options, L(op));
    append(')');
  } else
    expr_op(options, op);
  // The first of these operators takes its operand bare. The second puts parentheses around any
  // operand, where subexpr would leave them off a plain name.
  if (is_operator_code(op, "gs"))
    comp(options, operand);
  else if (is_operator_code(op, "st")) {
    append('(');
    comp(options, operand);
    append(')');
  } else
    subexpr(options, operand);
}

// Handles fold expressions for both binary and trinary, whose argument components it reads alike.
// False means the operator is no fold, nothing was printed and the caller goes on.
bool printer::fold(int options, dc *p)
{
  dc *op = L(p);
  if (!op || op->kind != DC_OPERATOR || op->u.op->code[0] != 'f')
    return false;
  dc *args = R(p);
  dc *oper = L(args);
  dc *op1 = R(args);
  dc *op2 = nullptr;
  // The forms with an initial value carry two operands, packed in a second argument component; the
  // others have op1 directly.
  if (op1 && op1->kind == DC_TRINARY_ARG2) {
    op2 = R(op1);
    op1 = L(op1);
  }
  // The whole pack prints.
  int hold_index = pack_index;
  pack_index = -1;
  switch (op->u.op->code[1]) {
  case 'l':  // (... + X)
    append_lit("(...");
    expr_op(options, oper);
    subexpr(options, op1);
    append(')');
    break;
  case 'r':  // (X + ...)
    append('(');
    subexpr(options, op1);
    expr_op(options, oper);
    append_lit("...)");
    break;
  // Both forms print their operands in stored order, for example "(a+...+b)".
  case 'L':  // (A + ... + X)
  case 'R':  // (X + ... + A)
    append('(');
    subexpr(options, op1);
    expr_op(options, oper);
    append_lit("...");
    expr_op(options, oper);
    subexpr(options, op2);
    append(')');
    break;
  }
  pack_index = hold_index;
  return true;
}

void printer::binary(int options, dc *p)
{
  dc *op = L(p);
  dc *args = R(p);
  if (!op || !args || args->kind != DC_BINARY_ARGS) {
    fail();
    return;
  }
  // Two blanks match none of the codes tested below when op is not a plain operator.
  const char *code = op->kind == DC_OPERATOR ? op->u.op->code : "  ";
  if (code[1] == 'c' && (code[0] == 'c' || code[0] == 'd' || code[0] == 'r' || code[0] == 's')) {
    // static_cast<T>(e) and its kin.
    expr_op(options, op);
    append('<');
    comp(options, L(args));
    append_lit(">(");
    comp(options, R(args));
    append(')');
    return;
  }
  // Must come before the general form, which would print the fold's inner operator as an operand.
  if (fold(options, p))
    return;
  // a > b inside template arguments would close them.
  const bool greater = op->kind == DC_OPERATOR && op->u.op->len == 1 && op->u.op->name[0] == '>';
  if (greater)
    append('(');
  const bool call = is_operator_code(op, "cl");
  dc *left = L(args);
  if (call && left && left->kind == DC_TYPED_NAME) {
    // A call prints the function's name, not its parameter types.
    if (!R(left) || R(left)->kind != DC_FUNCTION_TYPE)
      fail();
    subexpr(options, L(left));
  } else
    subexpr(options, left);
  // Subscripts print as "a[i]"; the operator's own name is not used.
  if (is_operator_code(op, "ix")) {
    append('[');
    comp(options, R(args));
    append(']');
  } else {
    // In a call the operator has no text. The argument list gets its parentheses from subexpr,
    // which gives "f(x, y)".
    if (!call)
      expr_op(options, op);
    subexpr(options, R(args));
  }
  if (greater)
    append(')');
}

void printer::trinary(int options, dc *p)
{
  dc *op = L(p);
  dc *a1 = R(p);
  // Checks the shape op, (first, (second, third)) before any operand is read.
  if (!op || !a1 || a1->kind != DC_TRINARY_ARG1 || !R(a1) || R(a1)->kind != DC_TRINARY_ARG2) {
    fail();
    return;
  }
  if (fold(options, p))
    return;
  dc *first = L(a1);
  dc *second = L(R(a1));
  dc *third = R(R(a1));
  if (is_operator_code(op, "qu")) {
    subexpr(options, first);
    expr_op(options, op);
    subexpr(options, second);
    append_lit(" : ");
    subexpr(options, third);
    return;
  }
  // Operators other than the conditional one print as a new expression: first is the placement
  // list, second the type, third the initializer. With all three present the result reads "new (p)
  // T(x)".
  append_lit("new ");
  // An argument list with no left operand is empty, and an empty placement list leaves no trace in
  // the text.
  if (first && L(first)) {
    subexpr(options, first);
    append(' ');
  }
  comp(options, second);
  if (third)
    subexpr(options, third);
}

// Integers print as C++ spells them, with a suffix in place of the type: 5 as unsigned is "5u", a
// negative long "-5l". bool prints as a word. Whatever fits neither falls through to the form
// "(type)value".
void printer::literal(int options, dc *p)
{
  dc *t = L(p);
  dc *value = R(p);
  const bool negative = p->kind == DC_LITERAL_NEG;
  builtin_print_class pc = BP_DEFAULT;
  if (t && t->kind == DC_BUILTIN_TYPE) {
    pc = t->u.builtin->print;
    switch (pc) {
    case BP_INT:
    case BP_UNSIGNED:
    case BP_LONG:
    case BP_UNSIGNED_LONG:
    case BP_LONG_LONG:
    case BP_UNSIGNED_LONG_LONG:
      if (value && value->kind == DC_NAME) {
        if (negative)
          append('-');
        comp(options, value);
        switch (pc) {
        case BP_UNSIGNED:
          append('u');
          break;
        case BP_LONG:
          append('l');
          break;
        case BP_UNSIGNED_LONG:
          append_lit("ul");
          break;
        case BP_LONG_LONG:
          append_lit("ll");
          break;
        case BP_UNSIGNED_LONG_LONG:
          append_lit("ull");
          break;
        default:
          break;
        }
        return;
      }
      break;
    case BP_BOOL:
      // Only a single '0' or '1' becomes a word; a bool literal with the value 2 prints as
      // "(bool)2".
      if (value && value->kind == DC_NAME && value->u.name.len == 1 && !negative) {
        if (value->u.name.s[0] == '0') {
          append_lit("false");
          return;
        }
        if (value->u.name.s[0] == '1') {
          append_lit("true");
          return;
        }
      }
      break;
    default:
      break;
    }
  }
  append('(');
  comp(options, t);
  append(')');
  if (negative)
    append('-');
  // The brackets mark a value printed just as it stands in the mangled name, not converted to
  // decimal.
  if (pc == BP_FLOAT)
    append('[');
  comp(options, value);
  if (pc == BP_FLOAT)
    append(']');
}

}  // namespace

// ---- printing entry points -----------------------------------------------

namespace {

// Prints a tree parsed from a name of name_len characters (0 for a tree
// built otherwise).
int print_callback(int options, demangle_component *tree, demangle_callbackref callback, void *opaque, size_t name_len)
{
  printer pr(callback, opaque, name_len);
  pr.comp(options, tree);
  // The last flush can itself pass the output limit, so failed is read after it.
  pr.flush();
  return !pr.failed();
}

// Collects the callback's pieces into one string from realloc. It never frees the buffer on
// success; print_string passes it to its caller.
struct growable_string {
  char *buf = nullptr;
  size_t len = 0;
  size_t alc = 0;
  // Stays set, so later pieces are ignored and a string with a gap in it is never returned.
  bool allocation_failure = false;

  // Doubles from the present size, or from 2: a need of 5 goes 2, 4, 8. If memory runs out, the
  // text gathered so far is dropped.
  void resize(size_t need)
  {
    if (allocation_failure)
      return;
    size_t newalc = alc > 0 ? alc : 2;
    while (newalc < need)
      newalc <<= 1;
    char *grown = static_cast<char *>(std::realloc(buf, newalc));
    if (!grown) {
      std::free(buf);
      buf = nullptr;
      len = 0;
      alc = 0;
      allocation_failure = true;
      return;
    }
    buf = grown;
    alc = newalc;
  }

  static void append(const char *s, size_t n, void *opaque)
  {
    auto *g = static_cast<growable_string *>(opaque);
    // One more for the terminator, which is rewritten after each piece. Even an empty piece
    // allocates, so an empty result is "" and not null.
    size_t need = g->len + n + 1;
    if (need > g->alc)
      g->resize(need);
    if (g->allocation_failure)
      return;
    std::memcpy(g->buf + g->len, s, n);
    g->buf[g->len + n] = '\0';
    g->len += n;
  }
};

// The result is the caller's to free. Null comes with *palc 0 when printing failed and 1 when
// memory ran out; otherwise *palc is the allocated size, which can exceed the text.
char *print_string(int options, demangle_component *tree, int estimate, size_t *palc, size_t name_len)
{
  growable_string g;
  if (estimate > 0)
    g.resize(static_cast<size_t>(estimate));
  if (!print_callback(options, tree, growable_string::append, &g, name_len)) {
    std::free(g.buf);
    *palc = 0;
    return nullptr;
  }
  *palc = g.allocation_failure ? 1 : g.alc;
  return g.buf;
}

}  // namespace

// The length of the mangled name is not known here, so only the base budgets apply.
int cplus_demangle_print_callback(int options, demangle_component *tree, demangle_callbackref callback, void *opaque)
{
  return print_callback(options, tree, callback, opaque, 0);
}

char *cplus_demangle_print(int options, demangle_component *tree, int estimate, size_t *palc)
{
  return print_string(options, tree, estimate, palc, 0);
}

// ---- demangling entry points ---------------------------------------------

namespace {

// Names longer than this are refused unless DEMANGLE_NO_RECURSE_LIMIT.
constexpr size_t kLengthLimit = 1024;
// Names up to this length parse with arrays in the call frame; longer ones
// take them from the heap.
constexpr size_t kInlineLength = 128;

// The component array (2 x length) and substitution array (length) of one
// call, released on return.
class parse_storage {
public:
  parse_storage() = default;
  parse_storage(const parse_storage &) = delete;
  parse_storage &operator=(const parse_storage &) = delete;
  ~parse_storage() { std::free(heap); }

  // Gives ps its two arrays. They belong to this object, and the parsed tree lies in them, so the
  // object must outlive any use of the tree. Call it once per object, as a second heap block would
  // replace the pointer to the first.
  bool attach(demangle_parse_state *ps, size_t len)
  {
    if (len <= kInlineLength) {
      ps->comps = inline_comps;
      ps->subs = inline_subs;
      return true;
    }
    constexpr size_t per_char = 2 * sizeof(demangle_component) + sizeof(demangle_component *);
    // Keeps 2 x len within an int and the byte count within size_t.
    if (len > static_cast<size_t>(INT_MAX / 2) || len > SIZE_MAX / per_char)
      return false;
    heap = std::malloc(len * per_char);
    if (!heap)
      return false;
    ps->comps = static_cast<demangle_component *>(heap);
    // One block serves both arrays: for 200 characters, 400 components come first and 200
    // substitution pointers follow.
    ps->subs = reinterpret_cast<demangle_component **>(ps->comps + 2 * len);
    return true;
  }

private:
  demangle_component inline_comps[2 * kInlineLength];
  demangle_component *inline_subs[kInlineLength];
  // Null while the inline arrays serve, which makes the free in the destructor a no-op.
  void *heap = nullptr;
};

// Hands out components in order and gives null when the array is used up.
demangle_component *take_component(demangle_parse_state *ps)
{
  if (ps->next_comp >= ps->num_comps)
    return nullptr;
  demangle_component *p = &ps->comps[ps->next_comp++];
  // The array is not initialized, and comp relies on this count starting at 0. Kind and operands
  // are left for the caller to set.
  p->printing = 0;
  return p;
}

// _GLOBAL_ [._$] I|D _ <rest>: the static constructors or destructors of a
// file, keyed to a mangled encoding or a plain name.
demangle_component *global_xtors(demangle_parse_state *ps, bool ctors)
{
  // Skips the 8 characters of "_GLOBAL_", the separator, the letter and the underscore.
  ps->n = ps->s + 11;
  demangle_component *inner;
  if (ps->n[0] == '_' && ps->n[1] == 'Z')
    inner = cplus_demangle_mangled_name(ps, 0);
  else {
    inner = take_component(ps);
    if (!cplus_demangle_fill_name(inner, ps->n, static_cast<int>(ps->send - ps->n)))
      inner = nullptr;
  }
  // The key counts as fully read, so the end-of-name test in parse holds for these names.
  ps->n = ps->send;
  demangle_component *p = inner ? take_component(ps) : nullptr;
  if (!p)
    return nullptr;
  p->kind = ctors ? DC_GLOBAL_CONSTRUCTORS : DC_GLOBAL_DESTRUCTORS;
  p->u.binary.left = inner;
  p->u.binary.right = nullptr;
  return p;
}

// Parses a name as the demangling entry points do; null when it does not
// demangle.
demangle_component *parse(const char *mangled, int options, demangle_parse_state *ps, parse_storage &storage)
{
  if (!mangled)
    return nullptr;
  // The form is settled by the prefix alone before anything is set up. A string without a known
  // prefix is read as a type, and only if the options allow it.
  enum { as_type, as_mangled, as_ctors, as_dtors } form;
  if (mangled[0] == '_' && mangled[1] == 'Z')
    form = as_mangled;
  else if (std::strncmp(mangled, "_GLOBAL_", 8) == 0 &&
           (mangled[8] == '.' || mangled[8] == '_' || mangled[8] == '$') && (mangled[9] == 'I' || mangled[9] == 'D') &&
           mangled[10] == '_')
    form = mangled[9] == 'I' ? as_ctors : as_dtors;
  else if (options & DEMANGLE_TYPES)
    form = as_type;
  else
    return nullptr;

  size_t len = std::strlen(mangled);
  if (!(options & DEMANGLE_NO_RECURSE_LIMIT) && len > kLengthLimit)
    return nullptr;
  // Comes before attach, which then enters the arrays into the state it has set up.
  cplus_demangle_init_info(mangled, options, len, ps);
  if (!storage.attach(ps, len))
    return nullptr;

  demangle_component *tree;
  switch (form) {
  case as_type:
    tree = cplus_demangle_type(ps);
    break;
  case as_mangled:
    tree = cplus_demangle_mangled_name(ps, 1);
    break;
  default:
    tree = global_xtors(ps, form == as_ctors);
    break;
  }
  // With parameters the whole name must be used; without, the parameters
  // were not looked at.
  if ((options & DEMANGLE_PARAMS) && *ps->n != '\0')
    return nullptr;
  return tree;
}

// The innermost name of a mangled name, when it is a constructor or
// destructor.
const demangle_component *innermost_xtor(const char *mangled, demangle_parse_state *ps, parse_storage &storage)
{
  // Parses the name and then descends without printing anything. The result points into storage,
  // so it must be read before storage is destroyed.
  if (!mangled)
    return nullptr;
  cplus_demangle_init_info(mangled, DEMANGLE_ZUN_V3, std::strlen(mangled), ps);
  if (!storage.attach(ps, std::strlen(mangled)))
    return nullptr;
  const demangle_component *p = cplus_demangle_mangled_name(ps, 1);
  // For a constructor "A::A(int)" the walk goes from the typed name left to the qualified name,
  // then right to the constructor. Any other kind on the way means the name is neither.
  while (p) {
    switch (p->kind) {
    case DC_TYPED_NAME:
    case DC_TEMPLATE:
      p = p->u.binary.left;
      break;
    case DC_QUAL_NAME:
    case DC_LOCAL_NAME:
      p = p->u.binary.right;
      break;
    case DC_CTOR:
    case DC_DTOR:
      return p;
    default:
      return nullptr;
    }
  }
  return nullptr;
}

}  // namespace

// Returns a string the caller must free, or null if the name does not demangle, the printing fails
// or memory runs out. The tree lives in this frame's storage, so it is printed before returning.
char *cplus_demangle_v3(const char *mangled, int options)
{
  demangle_parse_state ps;
  parse_storage storage;
  demangle_component *tree = parse(mangled, options, &ps, storage);
  if (!tree)
    return nullptr;
  size_t alc;
  return print_string(options, tree, 0, &alc, std::strlen(mangled));
}

// Returns 1 on success and 0 otherwise. Text arrives in pieces of up to 255 characters, some
// perhaps before a failure, so a caller must discard them when the result is 0.
int cplus_demangle_v3_callback(const char *mangled, int options, demangle_callbackref callback, void *opaque)
{
  demangle_parse_state ps;
  parse_storage storage;
  demangle_component *tree = parse(mangled, options, &ps, storage);
  if (!tree)
    return 0;
  return print_callback(options, tree, callback, opaque, std::strlen(mangled));
}

constexpr int kJavaOptions = DEMANGLE_PARAMS | DEMANGLE_JAVA | DEMANGLE_RET_POSTFIX;
// Stops the build if the value of one of these options changes the sum.
static_assert(kJavaOptions == 37);

char *java_demangle_v3(const char *mangled)
{
  return cplus_demangle_v3(mangled, kJavaOptions);
}

int java_demangle_v3_callback(const char *mangled, demangle_callbackref callback, void *opaque)
{
  return cplus_demangle_v3_callback(mangled, kJavaOptions, callback, opaque);
}

// Gives the constructor's kind, or 0 when the name is not a constructor or does not parse.
enum zun_v3_ctor_kinds is_zun_v3_mangled_ctor(const char *name)
{
  demangle_parse_state ps;
  parse_storage storage;
  const demangle_component *p = innermost_xtor(name, &ps, storage);
  if (!p || p->kind != DC_CTOR)
    return static_cast<zun_v3_ctor_kinds>(0);
  return static_cast<zun_v3_ctor_kinds>(p->u.xtor.kind);
}

// The counterpart for destructors, with 0 likewise for any other name.
enum zun_v3_dtor_kinds is_zun_v3_mangled_dtor(const char *name)
{
  demangle_parse_state ps;
  parse_storage storage;
  const demangle_component *p = innermost_xtor(name, &ps, storage);
  if (!p || p->kind != DC_DTOR)
    return static_cast<zun_v3_dtor_kinds>(0);
  return static_cast<zun_v3_dtor_kinds>(p->u.xtor.kind);
}
