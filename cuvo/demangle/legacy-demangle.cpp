// The entry points of the older C++ demangler: the style table, the choice
// between the current demanglers and the older scheme, the operator table
// and its two look-ups, the marker characters, and the state helpers that
// every reader shares (text buffer, counters, remembered names).
#include "legacy-internal.h"

#include <trove/libtrove.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// Turns a symbol name into readable text, and maps operator codes to operator texts and back.
// legacy_cplus_demangle makes one demangle_limits for the whole call and hands it to dispatch,
// which asks the support library first and otherwise runs internal_cplus_demangle on a new
// work_stuff. A name inside a name comes in through demangle_nested with the same limits, so
// nested work spends the same budget. The text buffer and the remembered names charge that budget
// before they copy. The marker characters are global state that outlives a call.
constexpr demangling_styles style(int bits)
{
  return static_cast<demangling_styles>(bits);
}

}  // namespace

const demangler_engine legacy_demanglers[] = {
    {"none", no_demangling, "Demangling disabled"},
    {"auto", style(DEMANGLE_AUTO), "Automatic selection based on executable"},
    {"zun", style(DEMANGLE_ZUN), "ZUN (velk++) style demangling"},
    {"lucid", style(DEMANGLE_LUCID), "Lucid (lcc) style demangling"},
    {"arm", style(DEMANGLE_ARM), "ARM style demangling"},
    {"hp", style(DEMANGLE_HP), "HP (aCC) style demangling"},
    {"edg", style(DEMANGLE_EDG), "EDG style demangling"},
    {"zun-v3", style(DEMANGLE_ZUN_V3), "ZUN (velk++) V3 ABI-style demangling"},
    {"java", style(DEMANGLE_JAVA), "Java style demangling"},
    {"ruda", style(DEMANGLE_RUDA), "RUDA style demangling"},
    {"dlang", style(DEMANGLE_DLANG), "DLANG style demangling"},
    {"rust", style(DEMANGLE_RUST), "Rust style demangling"},
    {nullptr, unknown_demangling, nullptr},
};

namespace cuvo_legacy {

namespace {

// '$' may be replaced; '.' and '$' always count.
char cplus_markers[3] = {'$', '.', '$'};

// Marks the rows that cplus_mangle_opname may return when DEMANGLE_ANSI is set; rows with 0 answer
// when it is clear, so "+" gives "pl" or "plus". Row order counts too: "*=" stands under both
// "amu" and "aml", and the earlier "amu" is the answer.
constexpr int A = DEMANGLE_ANSI;

}  // namespace

// clang-format off
const optable_row optable[] = {
    {"nw", " new", A},         {"dl", " delete", A},     {"new", " new", 0},        {"delete", " delete", 0},
    {"vn", " new []", A},      {"vd", " delete []", A},  {"as", "=", A},            {"ne", "!=", A},
    {"eq", "==", A},           {"ge", ">=", A},          {"gt", ">", A},            {"le", "<=", A},
    {"lt", "<", A},            {"plus", "+", 0},         {"pl", "+", A},            {"apl", "+=", A},
    {"minus", "-", 0},         {"mi", "-", A},           {"ami", "-=", A},          {"mult", "*", 0},
    {"ml", "*", A},            {"amu", "*=", A},         {"aml", "*=", A},          {"convert", "+", 0},
    {"negate", "-", 0},        {"trunc_mod", "%", 0},    {"md", "%", A},            {"amd", "%=", A},
    {"trunc_div", "/", 0},     {"dv", "/", A},           {"adv", "/=", A},          {"truth_andif", "&&", 0},
    {"aa", "&&", A},           {"truth_orif", "||", 0},  {"oo", "||", A},           {"truth_not", "!", 0},
    {"nt", "!", A},            {"postincrement", "++", 0}, {"pp", "++", A},         {"postdecrement", "--", 0},
    {"mm", "--", A},           {"bit_ior", "|", 0},      {"or", "|", A},            {"aor", "|=", A},
    {"bit_xor", "^", 0},       {"er", "^", A},           {"aer", "^=", A},          {"bit_and", "&", 0},
    {"ad", "&", A},            {"aad", "&=", A},         {"bit_not", "~", 0},       {"co", "~", A},
    {"call", "()", 0},         {"cl", "()", A},          {"alshift", "<<", 0},      {"ls", "<<", A},
    {"als", "<<=", A},         {"arshift", ">>", 0},     {"rs", ">>", A},           {"ars", ">>=", A},
    {"component", "->", 0},    {"pt", "->", A},          {"rf", "->", A},           {"indirect", "*", 0},
    {"method_call", "->()", 0}, {"addr", "&", 0},        {"array", "[]", 0},        {"vc", "[]", A},
    {"compound", ", ", 0},     {"cm", ", ", A},          {"cond", "?:", 0},         {"cn", "?:", A},
    {"max", ">?", 0},          {"mx", ">?", A},          {"min", "<?", 0},          {"mn", "<?", A},
    {"nop", "", 0},            {"rm", "->*", A},         {"sz", "sizeof ", A},
};
// clang-format on
static_assert(sizeof optable / sizeof optable[0] == optable_size);

const optable_row *find_operator_code(std::string_view code)
{
  for (const optable_row &row : optable)
    if (code == row.in)
      return &row;
  return nullptr;
}

bool is_cplus_marker(char c)
{
  // The test for 0 matters because cursor::peek yields 0 past the end: if the replaceable marker
  // were set to 0, the end of a name would otherwise count as a marker.
  return c != 0 && std::find(std::begin(cplus_markers), std::end(cplus_markers), c) != std::end(cplus_markers);
}

size_t find_cplus_marker(std::string_view s)
{
  for (size_t i = 0; i < s.size(); i++)
    if (is_cplus_marker(s[i]))
      return i;
  return std::string_view::npos;
}

// ---- Text buffer -----------------------------------------------------------

dm_string::~dm_string()
{
  std::free(b_);
}

// Makes room for n more bytes after the text without changing it. With 30 of 32 bytes used and 5
// wanted, the storage grows to 2 * (30 + 5) = 70.
void dm_string::need(size_t n)
{
  // Allocating and growing cost more than the bytes they hold.
  if (!b_) {
    // The result is not tested: append and prepend have already paid for their bytes and write
    // them next, so the storage must exist even if this charge uses up the budget.
    lim_->charge(32);
    size_t size = std::max<size_t>(n, 32);
    if (size > 0x3FFFFFFF)
      xmalloc_failed(size);
    b_ = p_ = static_cast<char *>(xmalloc(size));
    e_ = b_ + size;
  } else if (static_cast<size_t>(e_ - p_) < n) {
    // Taken before the block can move, since p_ and e_ point into the old one and are rebuilt from
    // this offset.
    size_t used = size();
    size_t size = 2 * (used + n);
    lim_->charge(used + 32);
    if (size > 0x3FFFFFFF)
      xmalloc_failed(size);
    b_ = static_cast<char *>(xrealloc(b_, size));
    p_ = b_ + used;
    e_ = b_ + size;
  }
}

// s must not point into this buffer, because need may move the storage before the copy. When the
// budget is gone nothing is written, not even a part of s.
void dm_string::append(std::string_view s)
{
  if (s.empty() || !lim_->charge(s.size()))
    return;
  need(s.size());
  std::memcpy(p_, s.data(), s.size());
  p_ += s.size();
}

void dm_string::prepend(std::string_view s)
{
  // The existing text moves as well, so it is charged again: putting 3 bytes before 10 costs 13
  // steps. Repeated prepending to a long text is therefore what eats the budget fastest here.
  if (s.empty() || !lim_->charge(s.size() + size()))
    return;
  need(s.size());
  std::memmove(b_ + s.size(), b_, size());
  std::memcpy(b_, s.data(), s.size());
  p_ += s.size();
}

void dm_string::append_template_index(int index)
{
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "T%d", index);
  append(std::string_view(buf, static_cast<size_t>(n)));
}

// Never gives null: a buffer that was never allocated yields a one-byte empty text. The pointers
// are cleared afterwards, so the destructor frees nothing and the storage belongs to the caller
// alone.
char *dm_string::release()
{
  if (!b_) {
    b_ = p_ = static_cast<char *>(xmalloc(1));
    e_ = b_ + 1;
  } else {
    // May charge the budget when the storage is exactly full, so the limits can run out here,
    // after the reader's own last check.
    need(1);
  }
  *p_ = 0;
  char *r = b_;
  b_ = p_ = e_ = nullptr;
  return r;
}

// ---- Counters --------------------------------------------------------------

int consume_count(cursor &m)
{
  // Without a digit the cursor stays where it is, so -1 here differs from the overflow case, which
  // has moved past the digits.
  if (!is_digit(m.peek()))
    return -1;
  long count = 0;
  bool overflow = false;
  while (is_digit(m.peek())) {
    if (!overflow) {
      count = count * 10 + (m.peek() - '0');
      // 2147483647 is still accepted and 2147483648 is not. After that the digits are skipped
      // without being added, so count stops growing while the cursor still reaches the end of the
      // number.
      overflow = count > INT_MAX;
    }
    m.skip();
  }
  return overflow ? -1 : static_cast<int>(count);
}

// Reads either one bare digit or a longer number between underscores: "_12_" gives 12, while "12"
// gives 1 and leaves "2" unread. A missing digit or closing underscore gives -1, with the cursor
// already moved.
int consume_count_with_underscores(cursor &m)
{
  if (m.peek() == '_') {
    m.skip();
    if (!is_digit(m.peek()))
      return -1;
    int count = consume_count(m);
    if (m.peek() != '_')
      return -1;
    m.skip();
    return count;
  }
  if (!is_digit(m.peek()))
    return -1;
  int count = m.peek() - '0';
  m.skip();
  return count;
}

// Settles an ambiguity between a one-digit count and a longer one: "12_" gives 12 and moves past
// the underscore, but "12i" gives 1 and leaves "2i" for the next reader. A number that overflows
// is also read as its first digit alone.
bool get_count(cursor &m, int &count)
{
  if (!is_digit(m.peek()))
    return false;
  count = m.peek() - '0';
  m.skip();
  if (!is_digit(m.peek()))
    return true;
  // More digits: the whole number only when an underscore ends it.
  cursor c = m;
  long n = count;
  bool overflow = false;
  while (is_digit(c.peek())) {
    if (!overflow) {
      n = n * 10 + (c.peek() - '0');
      overflow = n > INT_MAX;
    }
    c.skip();
  }
  if (c.peek() == '_' && !overflow) {
    c.skip();
    // Only now does the caller's cursor take the longer reading; until here the copy c looks ahead
    // and can simply be dropped.
    m = c;
    count = static_cast<int>(n);
  }
  return true;
}

// ---- Remembered names ------------------------------------------------------

void remember_type(work_stuff &work, const char *start, size_t len)
{
  // The extra step makes an empty text cost something too, so the list cannot grow for free.
  if (work.forgetting_types || !work.lim->charge(len + 1))
    return;
  work.types.emplace_back(start, len);
}

void remember_Ktype(work_stuff &work, std::string_view text)
{
  if (work.lim->charge(text.size() + 1))
    work.ktypes.emplace_back(text);
}

// Reserves a slot before the type is read, so that an outer type gets a lower index than the types
// inside it. demangle_class takes its index first and fills the slot through remember_Btype once
// the name is known.
int register_Btype(work_stuff &work)
{
  work.lim->step();
  work.btypes.emplace_back();
  return static_cast<int>(work.btypes.size() - 1);
}

void remember_Btype(work_stuff &work, std::string_view text, int index)
{
  // The index may be out of date, as squangle_mop_up can empty the list between reserving and
  // filling; such an index is ignored.
  if (index >= 0 && static_cast<size_t>(index) < work.btypes.size() && work.lim->charge(text.size()))
    work.btypes[static_cast<size_t>(index)] = std::string(text);
}

void forget_types(work_stuff &work)
{
  work.types.clear();
}

void push_processed_type(work_stuff &work, int index)
{
  work.lim->step();
  work.processed_types.push_back(index);
}

void pop_processed_type(work_stuff &work)
{
  if (!work.processed_types.empty())
    work.processed_types.pop_back();
}

namespace {

template <typename T>
size_t text_size(const std::vector<T> &v)
{
  size_t n = v.size();
  for (const auto &s : v) {
    if constexpr (std::is_same_v<T, std::string>)
      n += s.size();
    else
      n += s ? s->size() : 0;
  }
  return n;
}

}  // namespace

// Saves or restores the state around each try of iterate_demangle_function. The lim pointer is
// copied as well, so both states keep spending one budget and a restore gives no steps back.
void work_stuff_copy_to_from(work_stuff &to, const work_stuff &from)
{
  size_t cost = text_size(from.types) + text_size(from.ktypes) + text_size(from.btypes) +
                text_size(from.template_args) + from.processed_types.size() +
                (from.previous_argument ? from.previous_argument->size() : 0);
  // Charged before copying, because every tried split copies all the lists again. On failure the
  // target keeps its old content, and the exhausted limits make the demangling fail.
  if (!from.lim->charge(cost + 1))
    return;
  to = from;
}

// Drops what belongs to a single name but keeps the K and B lists, which squangle_mop_up clears
// separately. The constructor, destructor and qualifier fields are not touched;
// internal_cplus_demangle restores those itself.
void delete_non_B_K_work_stuff(work_stuff &work)
{
  work.types.clear();
  work.has_template_args = false;
  work.template_args.clear();
  work.previous_argument.reset();
  work.repeat_count = 0;
  work.processed_types.clear();
}

void squangle_mop_up(work_stuff &work)
{
  work.ktypes.clear();
  work.btypes.clear();
}

// Each qualifier is a bit of its own, so the caller can OR them together: C and V give 1 | 2 = 3,
// which qualifier_string turns into "const volatile". Other characters add nothing.
int code_for_qualifier(char c)
{
  switch (c) {
  case 'C':
    return 1;
  case 'V':
    return 2;
  case 'u':
    return 4;
  default:
    return 0;
  }
}

const char *qualifier_string(int type_quals)
{
  static constexpr const char *texts[8] = {
      "",
      "const",
      "volatile",
      "const volatile",
      "__restrict",
      "const __restrict",
      "volatile __restrict",
      "const volatile __restrict",
  };
  return texts[type_quals & 7];
}

// ---- Choosing a demangler --------------------------------------------------

namespace {

// The current demanglers first (the option word as given), then the older
// scheme.
char *dispatch(const char *mangled, int options, demangle_limits *lim)
{
  // A copy rather than the name itself, since callers free whatever they get.
  if (current_demangling_style == no_demangling)
    return xstrdup(mangled);
  if ((options & LEGACY_DEMANGLE_STYLE_MASK) == 0)
    options |= current_demangling_style & LEGACY_DEMANGLE_STYLE_MASK;

  char *ret;
  // When this returns true, ret is the final answer and the older scheme is not tried.
  if (cplus_demangle_current_schemes(mangled, options, &ret))
    return ret;

  work_stuff work(options, lim);
  ret = internal_cplus_demangle(work, cursor(std::string_view(mangled)));
  squangle_mop_up(work);
  return ret;
}

}  // namespace

char *demangle_nested(std::string_view name, int options, demangle_limits *lim)
{
  if (!lim->charge(name.size() + 1) || lim->depth >= demangle_limits::kDepth)
    return nullptr;
  ++lim->depth;
  // dispatch needs a zero-terminated name, and a view into a longer symbol has no terminator at
  // its end.
  std::string text(name);
  char *r = dispatch(text.c_str(), options, lim);
  --lim->depth;
  return r;
}

}  // namespace cuvo_legacy

using namespace cuvo_legacy;

char *legacy_cplus_demangle(const char *mangled, int options)
{
  if (!mangled)
    return nullptr;
  demangle_limits lim;
  char *r = dispatch(mangled, options, &lim);
  // A result can exist although the budget ran out, for example when dm_string::release made the
  // last charge; it is freed so that exhausted limits always mean null.
  if (r && lim.blown) {
    std::free(r);
    return nullptr;
  }
  return r;
}

void set_cplus_marker_for_demangling(int ch)
{
  cplus_markers[0] = static_cast<char>(ch);
}

namespace {

// "operator" and the text, into result when it fits.
int put_operator(char *result, size_t size, std::string_view a, std::string_view b)
{
  size_t n = 8 + a.size() + b.size();
  // n leaves out the terminator, so equality is already too long: "operator+" has 9 characters and
  // needs a size of 10.
  if (n >= size)
    return 0;
  char *p = result;
  for (std::string_view part : {std::string_view("operator"), a, b})
    p = std::copy(part.begin(), part.end(), p);
  *p = 0;
  return 1;
}

// "operator " and the type that begins text.
int put_conversion(char *result, size_t size, std::string_view text, int options)
{
  // This look-up is a demangling of its own, with a full budget that nothing else shares.
  demangle_limits lim;
  work_stuff work(options, &lim);
  dm_string type(&lim);
  cursor m(text);
  int ok = do_type(work, m, type) && !lim.blown ? put_operator(result, size, " ", type.view()) : 0;
  squangle_mop_up(work);
  return ok;
}

}  // namespace

int cplus_demangle_opname(const char *opname, char *result, size_t size, int options)
{
  if (size > 0)
    result[0] = 0;
  if (!opname || size == 0)
    return 0;
  std::string_view s(opname);
  // Must come before the test for two lower-case letters, which "__opi" would also pass; there it
  // would be looked up as an operator code and rejected.
  if (s.starts_with("__op"))
    return put_conversion(result, size, s.substr(4), options);
  if (s.size() >= 4 && s.starts_with("__") && is_lower(s[2]) && is_lower(s[3])) {
    const optable_row *row = nullptr;
    if (s.size() == 4)
      row = find_operator_code(s.substr(2, 2));
    else if (s.size() == 5 && s[2] == 'a')
      row = find_operator_code(s.substr(2, 3));
    return row ? put_operator(result, size, row->out, "") : 0;
  }
  if (s.size() <= 2)
    return 0;
  if (s[0] == 'o' && s[1] == 'p' && is_cplus_marker(s[2])) {
    // The operator is looked up without its prefix and "=" is added: "op$assign_plus" finds "plus"
    // and gives "operator+=". With nothing after the underscore the code is empty, matches no row
    // and gives 0.
    if (s.size() >= 10 && s.substr(3, 7) == "assign_") {
      const optable_row *row = find_operator_code(s.substr(10));
      return row ? put_operator(result, size, row->out, "=") : 0;
    }
    const optable_row *row = find_operator_code(s.substr(3));
    return row ? put_operator(result, size, row->out, "") : 0;
  }
  if (s.size() >= 5 && s.starts_with("type") && is_cplus_marker(s[4]))
    return put_conversion(result, size, s.substr(5), options);
  return 0;
}

// The text must match the table exactly, with its spaces: " new" is found but "new" is not. The
// result points into the static table, so the caller must not free it.
const char *cplus_mangle_opname(const char *opname, int options)
{
  if (!opname)
    return nullptr;
  std::string_view s(opname);
  for (const optable_row &row : optable)
    if (s == row.out && (options & DEMANGLE_ANSI) == (row.flags & DEMANGLE_ANSI))
      return row.in;
  return nullptr;
}
