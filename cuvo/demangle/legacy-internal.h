// Shared pieces of the older C++ demangler: the limits of one demangling,
// the text buffer, the read cursor, the per-demangling state and the
// readers of each part of a name.
#ifndef CUVO_LEGACY_INTERNAL_H
#define CUVO_LEGACY_INTERNAL_H

#include <cuvo/legacy-demangle.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cuvo_legacy {

// Names come from files, and the encoding has constructs whose cost grows
// faster than the name: back-references that expand remembered types
// (which may themselves refer back), repeat counts, and the search for the
// split between a function name and its signature, which re-runs the
// signature reader once per "__".  One demangling (with every nested
// demangling it starts) shares a step budget, charged a step per item read
// and a step per byte copied, and a nesting limit; when either runs out the
// demangling fails.  The budget also bounds memory: nothing grows without
// being charged.
struct demangle_limits {
  static constexpr long kSteps = 1L << 22;
  static constexpr int kDepth = 160;

  long steps_left = kSteps;
  int depth = 0;
  bool blown = false;

  bool charge(size_t n)
  {
    if (blown)
      return false;
    if (n > static_cast<size_t>(steps_left)) {
      blown = true;
      steps_left = 0;
      return false;
    }
    steps_left -= static_cast<long>(n);
    return true;
  }
  bool step() { return charge(1); }
};

// Growable text: start, end of text, end of storage.  The first
// allocation is max(n, 32) bytes; later the storage becomes twice the
// needed total.  Every byte written or moved is charged to the limits;
// once they are exhausted the buffer stops changing.
class dm_string {
public:
  explicit dm_string(demangle_limits *lim) : lim_(lim) {}
  dm_string(const dm_string &) = delete;
  dm_string &operator=(const dm_string &) = delete;
  ~dm_string();

  size_t size() const { return static_cast<size_t>(p_ - b_); }
  bool empty() const { return p_ == b_; }
  std::string_view view() const { return {b_, size()}; }
  char front() const { return empty() ? 0 : *b_; }
  char back() const { return empty() ? 0 : p_[-1]; }

  void append(std::string_view s);
  void append(const dm_string &s) { append(s.view()); }
  void prepend(std::string_view s);
  void prepend(const dm_string &s) { prepend(s.view()); }
  void append_template_index(int index);  // "T%d"
  void assign(std::string_view s)
  {
    clear();
    append(s);
  }
  void clear() { p_ = b_; }
  void truncate(size_t n)
  {
    if (n < size())
      p_ = b_ + n;
  }
  // The text, zero-terminated, in storage that the caller frees.
  char *release();

private:
  void need(size_t n);

  demangle_limits *lim_;
  char *b_ = nullptr;
  char *p_ = nullptr;
  char *e_ = nullptr;
};

// A position in the text being read, with its end: every look goes
// through peek(), which yields 0 past the end, and every move is clamped,
// so no reader can leave the text whatever the counts inside it claim.
struct cursor {
  const char *p = nullptr;
  const char *end = nullptr;

  cursor() = default;
  cursor(const char *b, const char *e) : p(b), end(e) {}
  explicit cursor(std::string_view s) : p(s.data()), end(s.data() + s.size()) {}

  size_t left() const { return static_cast<size_t>(end - p); }
  bool empty() const { return p == end; }
  char peek(size_t k = 0) const { return k < left() ? p[k] : 0; }
  void skip(size_t n = 1) { p += n < left() ? n : left(); }
  void skip_all() { p = end; }
  bool starts(std::string_view s) const { return left() >= s.size() && std::memcmp(p, s.data(), s.size()) == 0; }
  std::string_view rest() const { return {p, left()}; }
};

inline bool is_digit(char c)
{
  return c >= '0' && c <= '9';
}
inline bool is_lower(char c)
{
  return c >= 'a' && c <= 'z';
}

// Kinds of type that do_type reports; template values are read by kind.
enum type_kind {
  tk_none = 0,
  tk_pointer = 1,
  tk_reference = 2,
  tk_rvalue_reference = 3,
  tk_integral = 4,
  tk_bool = 5,
  tk_char = 6,
  tk_real = 7,
};

// The state of one demangling.
struct work_stuff {
  explicit work_stuff(int opts, demangle_limits *l) : options(opts), lim(l) {}

  int options;
  demangle_limits *lim;

  std::vector<std::string> types;                  // T and N back-references
  std::vector<std::string> ktypes;                 // K back-references
  std::vector<std::optional<std::string>> btypes;  // B back-references; empty while reserved
  int constructor = 0;
  int destructor = 0;
  int static_member = 0;
  int template_start = 0;
  int type_qualifiers = 0;
  int imported = 0;
  bool has_template_args = false;
  std::vector<std::optional<std::string>> template_args;
  int forgetting_types = 0;
  std::optional<std::string> previous_argument;
  int repeat_count = 0;
  std::vector<int> processed_types;

  bool auto_style() const { return options & DEMANGLE_AUTO; }
  bool zun() const { return options & DEMANGLE_ZUN; }
  bool lucid() const { return options & DEMANGLE_LUCID; }
  bool arm() const { return options & DEMANGLE_ARM; }
  bool hp() const { return options & DEMANGLE_HP; }
  bool edg() const { return options & DEMANGLE_EDG; }
  bool zun_like() const { return options & (DEMANGLE_AUTO | DEMANGLE_ZUN); }
  bool cfront_like() const { return options & (DEMANGLE_LUCID | DEMANGLE_ARM | DEMANGLE_HP | DEMANGLE_EDG); }
  bool java() const { return options & DEMANGLE_JAVA; }
  bool params() const { return options & DEMANGLE_PARAMS; }
  bool ansi() const { return options & DEMANGLE_ANSI; }
  std::string_view scope() const { return java() ? "." : "::"; }
};

// One level of nesting for the readers that recurse; false when the
// nesting limit is reached (the demangling then fails).
class depth_guard {
public:
  explicit depth_guard(work_stuff &work) : lim_(work.lim)
  {
    if (++lim_->depth > demangle_limits::kDepth)
      lim_->blown = true;
  }
  ~depth_guard() { --lim_->depth; }
  depth_guard(const depth_guard &) = delete;
  depth_guard &operator=(const depth_guard &) = delete;
  explicit operator bool() const { return !lim_->blown; }

private:
  demangle_limits *lim_;
};

// The operator table.
struct optable_row {
  const char *in;   // the code in the name
  const char *out;  // the operator text
  int flags;        // DEMANGLE_ANSI for the codes of the newer scheme
};
constexpr size_t optable_size = 79;
extern const optable_row optable[];
// The first row whose code is exactly code, or null.
const optable_row *find_operator_code(std::string_view code);

bool is_cplus_marker(char c);
size_t find_cplus_marker(std::string_view s);  // npos when none

// Counters.
int consume_count(cursor &m);
int consume_count_with_underscores(cursor &m);
bool get_count(cursor &m, int &count);

// Remembered names.
void remember_type(work_stuff &work, const char *start, size_t len);
void remember_Ktype(work_stuff &work, std::string_view text);
int register_Btype(work_stuff &work);
void remember_Btype(work_stuff &work, std::string_view text, int index);
void forget_types(work_stuff &work);
void push_processed_type(work_stuff &work, int index);
void pop_processed_type(work_stuff &work);
void work_stuff_copy_to_from(work_stuff &to, const work_stuff &from);
void delete_non_B_K_work_stuff(work_stuff &work);
void squangle_mop_up(work_stuff &work);
int code_for_qualifier(char c);
const char *qualifier_string(int type_quals);

// A symbol name inside another one, demangled on its own (with the
// current demanglers first) under the same limits; null when it does not
// demangle.
char *demangle_nested(std::string_view name, int options, demangle_limits *lim);

// The readers of names and signatures.
char *internal_cplus_demangle(work_stuff &work, cursor name);
bool zun_special(work_stuff &work, cursor &m, dm_string &decl);
bool demangle_prefix(work_stuff &work, cursor &m, dm_string &decl);
bool demangle_signature(work_stuff &work, cursor &m, dm_string &decl);
bool iterate_demangle_function(work_stuff &work, cursor &m, dm_string &decl, const char *scan);
bool demangle_function_name(work_stuff &work, cursor &m, dm_string &decl, const char *scan);

// The readers of types, arguments and templates.
bool demangle_args(work_stuff &work, cursor &m, dm_string &decl);
bool demangle_nested_args(work_stuff &work, cursor &m, dm_string &decl);
bool do_arg(work_stuff &work, cursor &m, dm_string &result);
int do_type(work_stuff &work, cursor &m, dm_string &result);
bool demangle_qualified(work_stuff &work, cursor &m, dm_string &result, bool isfuncname, bool append);
bool demangle_class_name(work_stuff &work, cursor &m, dm_string &decl);
bool demangle_template(work_stuff &work, cursor &m, dm_string &tname, dm_string *trawname, bool is_type,
                       bool remember);
bool demangle_template_template_parm(work_stuff &work, cursor &m, dm_string &tname);
bool demangle_template_value_parm(work_stuff &work, cursor &m, dm_string &s, int kind);
bool demangle_expression(work_stuff &work, cursor &m, dm_string &s, int kind);
bool demangle_arm_hp_template(work_stuff &work, cursor &m, size_t n, dm_string &decl);
bool snarf_numeric_literal(cursor &m, dm_string &arg);

}  // namespace cuvo_legacy

#endif
