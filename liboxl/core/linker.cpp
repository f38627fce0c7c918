// The generic link hash table and symbol input.
//
// Every symbol name of a link has one entry.  An incoming symbol is
// classified (undefined, weak undefined, definition, weak definition,
// common, indirect, warning, set element); its class and the entry's
// state pick an action from link_action.  Indirect and warning entries
// stand for another entry (real_entry); lookups that follow them end at
// the entry they stand for, so the chains they form are kept free of
// loops.
//
// The undefined list holds every entry that was ever undefined, in order
// of addition; an entry stays on it when it becomes defined, and walkers
// skip what is no longer undefined.

#include "oxl-internal.h"
#include "oxl-link.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Rows: the kind of the incoming symbol.
enum link_row {
  // The values index the first dimension of link_action_table, so a new kind needs a new row at
  // the same position.
  INPUT_UNDEF = 0,
  INPUT_UNDEFWEAK = 1,
  INPUT_DEF = 2,
  INPUT_DEFWEAK = 3,
  INPUT_COMMON = 4,
  INPUT_INDIRECT = 5,
  INPUT_WARNING = 6,
  INPUT_SET = 7,
};

// What _oxl_generic_link_add_one_symbol does with the entry. The FOLLOW variants move on to the
// entry behind this one and look up the table again with the same row.
enum link_action {
  // Zero is also what a table slot without an initializer would hold, so a gap in the table ends
  // in OXL_ABORT.
  LINK_ACT_ABORT = 0,
  LINK_ACT_UNDEF = 1,
  LINK_ACT_UNDEFWEAK = 2,
  LINK_ACT_DEFINE = 3,
  LINK_ACT_DEFINE_WEAK = 4,
  LINK_ACT_COMMON = 5,
  LINK_ACT_REFERENCE = 6,
  LINK_ACT_COMMON_AFTER_DEF = 7,
  LINK_ACT_DEF_AFTER_COMMON = 8,
  LINK_ACT_NONE = 9,
  LINK_ACT_BIGGER_COMMON = 10,
  LINK_ACT_MULTIPLE_DEF = 11,
  LINK_ACT_MULTIPLE_INDIRECT = 12,
  LINK_ACT_INDIRECT = 13,
  LINK_ACT_INDIRECT_FROM_COMMON = 14,
  LINK_ACT_SET_ELEMENT = 15,
  LINK_ACT_MAKE_WARNING = 16,
  LINK_ACT_WARN = 17,
  LINK_ACT_FOLLOW = 18,
  LINK_ACT_REFERENCE_FOLLOW = 19,
  LINK_ACT_WARN_FOLLOW = 20,
};

// Columns are indexed by the entry's state, so their order has to match the numeric values of
// link_hash_type, as the rows match link_row. Example: a strong definition (row 2) that meets a
// common entry (column 5) gives DEF_AFTER_COMMON, while a weak one (row 3) gives NONE and the
// common stays.
#define A(x) LINK_ACT_##x
// clang-format off
constexpr link_action link_action_table[8][8] = {
  // new           undef          undefweak      def                defweak        common                   indirect              warning
  {A(UNDEF),       A(NONE),       A(UNDEF),      A(REFERENCE),      A(REFERENCE),  A(NONE),                 A(REFERENCE_FOLLOW),  A(WARN_FOLLOW)},  // undef
  {A(UNDEFWEAK),   A(NONE),       A(NONE),       A(REFERENCE),      A(REFERENCE),  A(NONE),                 A(REFERENCE_FOLLOW),  A(WARN_FOLLOW)},  // undefweak
  {A(DEFINE),      A(DEFINE),     A(DEFINE),     A(MULTIPLE_DEF),   A(DEFINE),     A(DEF_AFTER_COMMON),     A(MULTIPLE_DEF),      A(FOLLOW)},       // def
  {A(DEFINE_WEAK), A(DEFINE_WEAK), A(DEFINE_WEAK), A(NONE),         A(NONE),       A(NONE),                 A(NONE),              A(FOLLOW)},       // defweak
  {A(COMMON),      A(COMMON),     A(COMMON),     A(COMMON_AFTER_DEF), A(COMMON),   A(BIGGER_COMMON),        A(REFERENCE_FOLLOW),  A(WARN_FOLLOW)},  // common
  {A(INDIRECT),    A(INDIRECT),   A(INDIRECT),   A(MULTIPLE_DEF),   A(INDIRECT),   A(INDIRECT_FROM_COMMON), A(MULTIPLE_INDIRECT), A(FOLLOW)},       // indirect
  {A(MAKE_WARNING), A(WARN),      A(WARN),       A(WARN),           A(WARN),       A(WARN),                 A(WARN),              A(NONE)},         // warning
  {A(SET_ELEMENT), A(SET_ELEMENT), A(SET_ELEMENT), A(SET_ELEMENT),  A(SET_ELEMENT), A(SET_ELEMENT),         A(FOLLOW),            A(FOLLOW)},       // set
};
// clang-format on
#undef A

constexpr const char WRAP[] = "__wrap_";
// sizeof counts the terminating null, hence the minus one: 7 characters for "__wrap_".
constexpr size_t WRAP_LEN = sizeof WRAP - 1;
constexpr const char REAL[] = "__real_";
constexpr size_t REAL_LEN = sizeof REAL - 1;

const oxl_link_callbacks *callbacks(const oxl_link_info *info)
{
  return info->link_callbacks;
}

template <typename F, typename... Args>
void call_if(F fn, Args... args)
{
  if (fn != nullptr)
    fn(args...);
}

// Both the callback table and a single slot may be null; the call is then skipped. Whatever the
// callback returns is dropped, so this suits only notifications. A callback whose answer matters,
// such as symbol_noticed, is called directly.
#define LINK_CALLBACK(info, slot, ...)             \
  do {                                             \
    if (callbacks(info) != nullptr)                \
      call_if(callbacks(info)->slot, __VA_ARGS__); \
  } while (0)

// The lookup does not create, so asking about a name leaves the set as it was. A null set holds no
// names.
bool in_names(oxl_hash_table *names, const char *name)
{
  return names != nullptr && name != nullptr && oxl_hash_lookup(names, name, false, false) != nullptr;
}

char leading_char(const oxl *abfd)
{
  // '\0' stands for "no leading character". Callers test for the end of the name before comparing,
  // so an empty name does not match it.
  return abfd != nullptr ? abfd->target->symbol_leading_char : '\0';
}

// Symbols of an input that take part in the link.
bool is_link_symbol(const asymbol *p)
{
  // Undefined, common and indirect symbols are recognized by their section as well, since they may
  // carry none of these flags. What remains out is a symbol in an ordinary section with no flag of
  // the list, that is, a local one.
  return (p->flags & (OXL_SYM_INDIRECT | OXL_SYM_WARNING | OXL_SYM_GLOBAL | OXL_SYM_CONSTRUCTOR | OXL_SYM_WEAK)) !=
             0 ||
         oxl_is_und_section(p->section) || oxl_is_com_section(p->section) || oxl_is_ind_section(p->section);
}

bool is_referenced(const oxl_link_info *info, const oxl_link_hash_entry *h)
{
  const oxl_link_hash_table *table = info->link_hash;
  // A non-null next_undef means the entry is on the undefined list or was marked by
  // mark_referenced. The tail has a null link too, so it needs its own comparison. With an LTO
  // plugin active this evidence is not used and just the two ref_nonplugin flags count.
  return (!info->lto_plugin_active && (h->next_undef != nullptr || table->undef_tail == h)) ||
         h->ref_nonplugin_regular || h->ref_nonplugin_dynamic;
}

void mark_referenced(oxl_link_hash_table *table, oxl_link_hash_entry *h)
{
  // An entry outside the undefined list is marked by pointing to itself, which is_referenced sees
  // as a non-null link. An entry on the list already has a link or is the tail and must not be
  // touched, or the rest of the list would be cut off.
  if (h->next_undef == nullptr && table->undef_tail != h)
    h->next_undef = h;
}

// Whether following target through indirect and warning entries reaches h.
bool indirect_reaches(const oxl_link_hash_entry *target, const oxl_link_hash_entry *h)
{
  // The walk starts at the target itself, so a symbol made indirect to its own name is caught at
  // once. Example: with a standing for b, a request to make b stand for a starts at a, steps to b
  // and returns true. It terminates because the chains already present have no loops.
  for (const oxl_link_hash_entry *e = target; e != nullptr; e = e->real_entry) {
    if (e == h)
      return true;
    if (e->state != LINK_HASH_INDIRECT && e->state != LINK_HASH_WARNING)
      return false;
  }
  return false;
}

}  // namespace

// Alignment power of a common symbol of this size: at most 16 bytes.
unsigned int _oxl_link_common_power(oxl_vma size)
{
  // Size 8 gives power 3; size 4096 would give 12 and is cut to 4, which is 2^4 = 16 bytes.
  unsigned int power = oxl_log2(size);
  return power > 4 ? 4 : power;
}

// The section of abfd a common symbol will live in: "COMMON" for the
// standard common section, a section of the same name otherwise.
asection *_oxl_link_common_section(oxl *abfd, asection *symbol_section)
{
  const char *name = "COMMON";
  if (symbol_section != oxl_com_section_ptr) {
    // The new section keeps its name pointer: the text must live as long
    // as this handle, not the symbol's.
    size_t len = strlen(symbol_section->name) + 1;
    auto *copy = static_cast<char *>(oxl_alloc(abfd, len));
    if (copy == nullptr)
      return nullptr;
    memcpy(copy, symbol_section->name, len);
    name = copy;
  }
  asection *sec = oxl_make_section_old_way(abfd, name);
  // The pseudo sections are shared by every handle and stay as they are.
  if (sec != nullptr && !oxl_is_const_section(sec))
    sec->flags |= OXL_SEC_ALLOC;
  return sec;
}

// ---- Entries and the table --------------------------------------------------------------

oxl_hash_entry *_oxl_link_hash_newfunc(oxl_hash_entry *entry, oxl_hash_table *table, const char *name)
{
  // A null entry means that this function allocates. A function for a larger entry allocates its
  // own size first and passes the block in, so here only the initialization is left to do.
  if (entry == nullptr) {
    entry = static_cast<oxl_hash_entry *>(oxl_hash_allocate(table, sizeof(oxl_link_hash_entry)));
    if (entry == nullptr)
      return nullptr;
  }
  entry = oxl_hash_newfunc(entry, table, name);
  if (entry != nullptr) {
    auto *h = reinterpret_cast<oxl_link_hash_entry *>(entry);
    // Everything after the base entry starts out clear.
    memset(reinterpret_cast<char *>(h) + sizeof(oxl_hash_entry), 0,
           sizeof(oxl_link_hash_entry) - sizeof(oxl_hash_entry));
    h->state = LINK_HASH_NEW;
  }
  return entry;
}

oxl_hash_entry *_oxl_generic_link_hash_newfunc(oxl_hash_entry *entry, oxl_hash_table *table, const char *name)
{
  // The full size must be allocated here: the base function would reserve room for an
  // oxl_link_hash_entry alone.
  if (entry == nullptr) {
    entry = static_cast<oxl_hash_entry *>(oxl_hash_allocate(table, sizeof(oxl_generic_link_hash_entry)));
    if (entry == nullptr)
      return nullptr;
  }
  entry = _oxl_link_hash_newfunc(entry, table, name);
  if (entry != nullptr) {
    auto *ret = reinterpret_cast<oxl_generic_link_hash_entry *>(entry);
    // The base function clears no further than the end of oxl_link_hash_entry, so the fields added
    // after it are set here.
    ret->written = 0;
    ret->out_symbol = nullptr;
  }
  return entry;
}

// Prepares a table supplied by the caller and attaches it to abfd, which must not have one yet.
// entsize must be the size newfunc allocates, because warning entries are copied with that length.
// The name hash is replaced before any entry exists; changing it later would leave existing
// entries in the wrong buckets. On failure nothing is attached and the table's memory stays with
// the caller.
bool _oxl_link_hash_table_init(oxl_link_hash_table *table, oxl *abfd, oxl_hash_newfunc_type newfunc,
                               unsigned int entsize)
{
  OXL_ASSERT(!abfd->is_linker_output && abfd->link.hash_table == nullptr);
  table->undef_head = nullptr;
  table->undef_tail = nullptr;
  table->table_kind = OXL_GENERIC_LINK_HASH_TABLE;
  table->already_linked = nullptr;
  table->has_commons = false;
  // A link makes its symbols by the hundred thousand: the arena takes
  // them in large chunks, not a malloc for every few.
  constexpr size_t chunk_size = 64 * 1024 - 64;
  bool ret = _oxl_hash_table_init_chunked(&table->table, newfunc, entsize, oxl_default_hash_table_size, chunk_size);
  // The base table is already set up at this point, so a failure here has to release it before
  // reporting.
  if (ret && !oxl_hash_table_keep_order(&table->table)) {
    oxl_hash_table_free(&table->table);
    ret = false;
  }
  // Symbol names come in families the general key hash folds onto few
  // values; the table is walked in the order of making, never by bucket.
  if (ret)
    table->table.hash_func = _oxl_spread_name_hash;
  if (ret) {
    // Attaching hands the table over to the handle: this function later finds it through abfd and
    // releases it with free, so the table must be a malloc block.
    table->free_table = _oxl_generic_link_hash_table_free;
    abfd->link.hash_table = table;
    abfd->is_linker_output = 1;
    abfd->link_checks_watched = 1;
    abfd->link_check_failed = 0;
    abfd->link_assertion_mark = _oxl_assertion_count();
  }
  return ret;
}

oxl_link_hash_table *_oxl_generic_link_hash_table_create(oxl *abfd)
{
  auto *ret = static_cast<oxl_link_hash_table *>(oxl_zmalloc(sizeof(oxl_link_hash_table)));
  if (ret == nullptr)
    return nullptr;
  if (!_oxl_link_hash_table_init(ret, abfd, _oxl_generic_link_hash_newfunc, sizeof(oxl_generic_link_hash_entry))) {
    // A failed init has not attached the table, so it is still owned here.
    free(ret);
    return nullptr;
  }
  return ret;
}

// Releases the table attached to abfd. Entries and the common_info blocks live in the table's own
// memory, so pointers to them, including those left in the udata of input symbols, are dead
// afterwards.
void _oxl_generic_link_hash_table_free(oxl *abfd)
{
  OXL_ASSERT(abfd->is_linker_output && abfd->link.hash_table != nullptr);
  oxl_link_hash_table *table = abfd->link.hash_table;
  if (table == nullptr)
    return;
  // already_linked is a separate heap block with its own contents, so it takes two steps: contents
  // first, then the block.
  if (table->already_linked != nullptr) {
    oxl_hash_table_free(table->already_linked);
    free(table->already_linked);
  }
  oxl_hash_table_free(&table->table);
  free(table);
  // Back to the state that _oxl_link_hash_table_init asserts, so the handle could take a new
  // table.
  abfd->link.hash_table = nullptr;
  abfd->is_linker_output = 0;
}

// Returns null for a null table or name, and for an unknown name when create is false. With
// follow, the result is neither an indirect nor a warning entry; without it the caller gets the
// entry that stands in front, which code that changes the chain itself needs.
oxl_link_hash_entry *oxl_link_hash_lookup(oxl_link_hash_table *table, const char *name, bool create, bool copy,
                                          bool follow)
{
  if (table == nullptr || name == nullptr)
    return nullptr;
  auto *ret = reinterpret_cast<oxl_link_hash_entry *>(oxl_hash_lookup(&table->table, name, create, copy));
  if (follow && ret != nullptr)
    while (ret->state == LINK_HASH_INDIRECT || ret->state == LINK_HASH_WARNING)
      ret = ret->real_entry;
  return ret;
}

oxl_link_hash_entry *oxl_wrapped_link_hash_lookup(oxl *abfd, oxl_link_info *info, const char *name, bool create,
                                                  bool copy, bool follow)
{
  if (info->wrap_names == nullptr || name == nullptr)
    return oxl_link_hash_lookup(info->link_hash, name, create, copy, follow);

  // One leading character is set aside and put back in front of the translated name. With "malloc"
  // wrapped, "malloc" becomes "__wrap_malloc" and "__real_malloc" becomes "malloc". If the leading
  // character is '_', "_malloc" becomes "___wrap_malloc" and "___real_malloc" becomes "_malloc".
  const char *l = name;
  std::string prefix;
  if (*l != '\0' && (*l == leading_char(abfd) || *l == info->wrap_prefix_char)) {
    prefix.assign(1, *l);
    ++l;
  }

  // References to a wrapped name go to its wrapper; "__real_" + name
  // reaches the name itself.
  std::string n;
  if (in_names(info->wrap_names, l))
    n = prefix + WRAP + l;
  else if (strncmp(l, REAL, REAL_LEN) == 0 && in_names(info->wrap_names, l + REAL_LEN))
    n = prefix + (l + REAL_LEN);
  else
    return oxl_link_hash_lookup(info->link_hash, name, create, copy, follow);
  // The name is copied whatever the caller asked for: n is a local string, and a new entry
  // pointing into it would dangle after the return.
  return oxl_link_hash_lookup(info->link_hash, n.c_str(), create, true, follow);
}

// The reverse of the wrapping lookup: from the entry of "__wrap_" + name to the entry of name,
// keeping a leading character. Any other entry comes back unchanged.
oxl_link_hash_entry *unwrap_hash_lookup(oxl_link_info *info, oxl *input_oxl, oxl_link_hash_entry *h)
{
  const char *l = h->root.string;
  std::string prefix;
  if (*l != '\0' && (*l == leading_char(input_oxl) || *l == info->wrap_prefix_char)) {
    prefix.assign(1, *l);
    ++l;
  }
  if (strncmp(l, WRAP, WRAP_LEN) != 0 || !in_names(info->wrap_names, l + WRAP_LEN))
    return h;
  std::string n = prefix + (l + WRAP_LEN);
  // Nothing is created, so the result is null when the plain name has no entry. Callers have to
  // allow for that. It also makes it harmless not to copy the local string.
  return oxl_link_hash_lookup(info->link_hash, n.c_str(), false, false, false);
}

void oxl_link_hash_traverse(oxl_link_hash_table *table, bool (*func)(oxl_link_hash_entry *, void *), void *data)
{
  // The function pointer and its data are bound into one callable for the walk, which receives
  // func's result as its own.
  oxl_link_hash_walk(table, [func, data](oxl_link_hash_entry *h) { return func(h, data); });
}

// Appends at the tail. The entry must not be on the list already. The assertion catches a repeat
// in the middle, but the tail has a null link like a fresh entry, and adding it again would link
// it to itself and make walkers loop.
void oxl_link_add_undef(oxl_link_hash_table *table, oxl_link_hash_entry *h)
{
  OXL_ASSERT(h->next_undef == nullptr || h->next_undef == h);
  // An entry marked referenced points to itself; on the list it must not.
  if (h->next_undef == h)
    h->next_undef = nullptr;
  // The old tail is linked before undef_tail moves; an empty list has no tail and gets its head
  // set instead.
  if (table->undef_tail != nullptr)
    table->undef_tail->next_undef = h;
  else
    table->undef_head = h;
  table->undef_tail = h;
}

// Takes entries that are new or weakly undefined off the list, as when their state was set back
// after they had been added. Entries in other states, defined ones included, stay in their order.
void oxl_link_repair_undef_list(oxl_link_hash_table *table)
{
  oxl_link_hash_entry *prev = nullptr;
  // pun points at the link that leads to the current entry, be it undef_head or some next_undef,
  // so the first entry is removed like any other. prev trails one kept entry behind, to become the
  // tail if the last one goes.
  oxl_link_hash_entry **pun = &table->undef_head;
  while (*pun != nullptr) {
    oxl_link_hash_entry *h = *pun;
    if (h->state == LINK_HASH_NEW || h->state == LINK_HASH_UNDEFWEAK) {
      *pun = h->next_undef;
      // Cleared only after the link before it has taken over the successor. A null link lets
      // oxl_link_add_undef accept the entry again, and it also removes the mark that is_referenced
      // looks for.
      h->next_undef = nullptr;
      if (h == table->undef_tail)
        table->undef_tail = prev;
    } else {
      prev = h;
      pun = &h->next_undef;
    }
  }
}

// ---- Reading an input's symbols --------------------------------------------------------------

bool oxl_generic_link_read_symbols(oxl *abfd)
{
  // The symbols are read once per handle; later calls reuse the array.
  if (abfd->outsymbols != nullptr)
    return true;
  // The bound is in bytes, not in symbols, and negative on failure.
  long symsize = abfd->target->get_symtab_upper_bound(abfd);
  if (symsize < 0)
    return false;
  // Room for the null that ends the table even when the target asks for none.
  oxl_size_type bytes = static_cast<oxl_size_type>(symsize);
  if (bytes < sizeof(asymbol *))
    bytes = sizeof(asymbol *);
  auto **syms = static_cast<asymbol **>(oxl_alloc(abfd, bytes));
  if (syms == nullptr)
    return false;
  long symcount = abfd->target->canonicalize_symtab(abfd, syms);
  if (symcount < 0)
    return false;
  // Stored only after the whole read has succeeded, so that a failed read is not taken for a
  // finished one by the test at the top.
  abfd->outsymbols = syms;
  abfd->symcount = static_cast<unsigned int>(symcount);
  return true;
}

static bool generic_link_add_object_symbols(oxl *abfd, oxl_link_info *info)
{
  if (!oxl_generic_link_read_symbols(abfd))
    return false;
  // out_symbol exists only in oxl_generic_link_hash_entry. The input's target being that of the
  // output stands for the table having such entries; without this test the cast below could reach
  // past the end of a smaller entry.
  const bool generic_table = info->output_oxl->target == abfd->target;
  asymbol **syms = abfd->outsymbols;
  const unsigned int count = abfd->symcount;

  for (unsigned int i = 0; i < count; i++) {
    asymbol *p = syms[i];
    if (p == nullptr || p->section == nullptr || !is_link_symbol(p))
      continue;

    // name is the entry to work on, string the second text some kinds need. An indirect "foo"
    // followed by "bar" gives name "foo" and string "bar"; a warning "do not use" followed by
    // "gets" gives name "gets" and string "do not use". The second symbol is consumed by the extra
    // ++i and not added by itself. With no next symbol both stay the symbol's own name.
    const char *name = p->name;
    const char *string = p->name;
    if ((p->flags & OXL_SYM_INDIRECT) != 0 || oxl_is_ind_section(p->section)) {
      // The next symbol names the target.
      if (i + 1 < count && syms[i + 1] != nullptr)
        string = syms[++i]->name;
    } else if ((p->flags & OXL_SYM_WARNING) != 0) {
      // The warning's text is this symbol's name; it applies to the next.
      if (i + 1 < count && syms[i + 1] != nullptr)
        name = syms[++i]->name;
    }

    // Must start null for each symbol: a non-null entry would be used as it is, without a lookup.
    // Since copy is false, a warning entry keeps a pointer to the symbol's text, which therefore
    // has to outlive the table's use of it.
    oxl_link_hash_entry *h = nullptr;
    if (!_oxl_generic_link_add_one_symbol(info, abfd, name, p->flags, p->section, p->value, string, false, false, &h))
      return false;

    // A set element does not change the entry's state, so an entry that is still new has neither a
    // definition nor a reference to tie this symbol to.
    if ((p->flags & OXL_SYM_CONSTRUCTOR) != 0 && h->state == LINK_HASH_NEW) {
      p->udata.p = nullptr;
      continue;
    }

    if (generic_table) {
      auto *gh = reinterpret_cast<oxl_generic_link_hash_entry *>(h);
      // A defined symbol represents the entry in preference to a common
      // one, a common one in preference to a reference.
      if (gh->out_symbol == nullptr ||
          (!oxl_is_und_section(p->section) &&
           (!oxl_is_com_section(p->section) || oxl_is_und_section(gh->out_symbol->section)))) {
        // The first symbol is taken whatever it is. After that a common replaces a reference, and
        // a definition replaces anything, an earlier definition included. With the order
        // reference, common, definition, common, the definition is left as out_symbol.
        gh->out_symbol = p;
        if (oxl_is_com_section(p->section))
          p->flags |= OXL_SYM_WAS_COMMON;
      }
    }
    // Lets later steps get from the input symbol to its entry. This is the entry in front,
    // possibly an indirect or warning one, not the one it stands for.
    p->udata.p = h;
  }
  return true;
}

bool _oxl_generic_link_add_symbols(oxl *abfd, oxl_link_info *info)
{
  switch (abfd->format) {
  case OXL_FORMAT_OBJECT:
    return generic_link_add_object_symbols(abfd, info);
  case OXL_FORMAT_ARCHIVE:
    return _oxl_generic_link_add_archive_symbols(abfd, info, generic_link_check_archive_element);
  default:
    oxl_set_error(oxl_error_wrong_format);
    return false;
  }
}

// ---- Adding one symbol ------------------------------------------------------------------------

namespace {

// A name of the form "_GLOBAL_" sep ('I' | 'D') sep ...: a global
// constructor or destructor.
bool constructor_name(const char *name, bool *constructor)
{
  // Any number of further underscores is accepted after the first. "_GLOBAL_.I.foo" has '.' at
  // s[7], 'I' at s[8] and '.' again at s[9], so it is a constructor; 'D' makes it a destructor. On
  // false, *constructor is left unset.
  if (name[0] != '_')
    return false;
  const char *s = name + 1;
  while (*s == '_')
    ++s;
  if (strncmp(s, "GLOBAL_", 7) != 0)
    return false;
  // The null test is needed because strchr also finds the terminator. The tests go from left to
  // right and stop at the first mismatch, so a short name is not read past its end.
  char sep = s[7];
  if (sep == '\0' || strchr(".$_", sep) == nullptr || (s[8] != 'I' && s[8] != 'D') || s[9] != sep)
    return false;
  *constructor = s[8] == 'I';
  return true;
}

// Common state with a new size: alignment and section follow the size.
bool set_common(oxl_link_info *info, oxl *abfd, oxl_link_hash_entry *h, asection *section, oxl_vma value)
{
  // A growing common reuses its block; an entry coming from another state gets one from the
  // table's memory, which is freed with the table and not singly.
  if (h->state != LINK_HASH_COMMON || h->common_info == nullptr) {
    auto *ci = static_cast<link_common_info *>(oxl_hash_allocate(&info->link_hash->table, sizeof(link_common_info)));
    if (ci == nullptr)
      return false;
    h->state = LINK_HASH_COMMON;
    h->common_info = ci;
    info->link_hash->has_commons = true;
  }
  h->common_size = value;
  h->common_info->alignment_power = _oxl_link_common_power(value);
  asection *sec = section;
  // A section that abfd itself owns is used directly. The shared common section, or one of another
  // handle, is mapped to a section of abfd, so that the owner of the recorded section is the input
  // that gave this size.
  if (section == oxl_com_section_ptr || section->owner != abfd) {
    sec = _oxl_link_common_section(abfd, section);
    if (sec == nullptr)
      return false;
  }
  h->common_info->section = sec;
  return true;
}

}  // namespace

// Classifies the symbol into a row, finds its entry, then runs actions until one does not ask for
// another round. string is the target's name for an indirect symbol and the text for a warning.
// hashp may be null; if it points to an entry, that entry is used without a lookup, and on success
// it holds the entry found or the warning entry put in its place. collect turns on the recognition
// of constructor names.
bool _oxl_generic_link_add_one_symbol(oxl_link_info *info, oxl *abfd, const char *name, flagword flags,
                                      asection *section, oxl_vma value, const char *string, bool copy, bool collect,
                                      oxl_link_hash_entry **hashp)
{
  oxl_link_hash_table *table = info->link_hash;
  OXL_ASSERT(section != nullptr);
  if (section == nullptr)
    section = oxl_und_section_ptr;
  if (name == nullptr)
    name = "";

  link_row row;
  oxl_link_hash_entry *inh = nullptr;
  // The order of the tests decides when several apply: an indirect symbol is not looked at as a
  // warning, and a weak symbol in a common section counts as a weak definition, not as a common.
  if (oxl_is_ind_section(section) || (flags & OXL_SYM_INDIRECT) != 0) {
    row = INPUT_INDIRECT;
    // The target is created if missing but not followed: the loop check further down needs to see
    // the chain from its first entry.
    inh = oxl_wrapped_link_hash_lookup(abfd, info, string != nullptr ? string : name, true, copy, false);
    if (inh == nullptr)
      return false;
  } else if ((flags & OXL_SYM_WARNING) != 0) {
    row = INPUT_WARNING;
  } else if ((flags & OXL_SYM_CONSTRUCTOR) != 0) {
    row = INPUT_SET;
  } else if (oxl_is_und_section(section)) {
    row = (flags & OXL_SYM_WEAK) != 0 ? INPUT_UNDEFWEAK : INPUT_UNDEF;
  } else if ((flags & OXL_SYM_WEAK) != 0) {
    row = INPUT_DEFWEAK;
  } else if (oxl_is_com_section(section)) {
    row = INPUT_COMMON;
    // This reports and nothing more; the marker symbol is still entered as a common. A relocatable
    // link passes it in silence.
    if (!oxl_link_relocatable(info) && (strcmp(name, "__zun_lto_slim") == 0 || strcmp(name, "___zun_lto_slim") == 0))
      _oxl_error_handler("%pB: plugin needed to handle lto object", static_cast<void *>(abfd));
  } else {
    row = INPUT_DEF;
  }

  oxl_link_hash_entry *h;
  // Only references go through wrapping. A definition of a wrapped "malloc" is entered under
  // "malloc", which is where references to "__real_malloc" end up.
  if (hashp != nullptr && *hashp != nullptr)
    h = *hashp;
  else if (row == INPUT_UNDEF || row == INPUT_UNDEFWEAK)
    h = oxl_wrapped_link_hash_lookup(abfd, info, name, true, copy, false);
  else
    h = oxl_link_hash_lookup(table, name, true, copy, false);
  if (h == nullptr) {
    if (hashp != nullptr)
      *hashp = nullptr;
    return false;
  }

  // Called before the entry's state changes, so the callback sees what was known before this
  // symbol. A false result stops the addition, though the entry itself may just have been created.
  if (info->notice_every_symbol || in_names(info->notice_names, name)) {
    const oxl_link_callbacks *cb = callbacks(info);
    if (cb != nullptr && cb->symbol_noticed != nullptr &&
        !cb->symbol_noticed(info, h, inh, abfd, section, value, flags))
      return false;
  }

  // Set before the loop, because following changes h: the caller gets the entry of the name, not
  // the one at the end of the chain.
  if (hashp != nullptr)
    *hashp = h;

  bool cycle;
  // Each round takes one action for the current row and entry. Example: an undefined reference to
  // a warning entry gives its text and moves to the entry behind; if that is new, the second round
  // makes it undefined and ends. Since chains are free of loops, following ends too.
  do {
    cycle = false;
    // An entry with script_def set is treated as undefined whatever its state, so an input's
    // definition replaces it through DEFINE rather than being reported as a multiple definition.
    link_hash_type column = h->script_def ? LINK_HASH_UNDEFINED : static_cast<link_hash_type>(h->state);
    link_action action = link_action_table[row][column];
    switch (action) {
    case LINK_ACT_ABORT:
      OXL_ABORT();

    case LINK_ACT_NONE:
      break;

    case LINK_ACT_UNDEF:
      h->state = LINK_HASH_UNDEFINED;
      h->ref_owner = abfd;
      oxl_link_add_undef(table, h);
      break;

    case LINK_ACT_UNDEFWEAK:
      // A weak reference does not go on the undefined list. A later strong one finds column
      // undefweak, takes LINK_ACT_UNDEF and adds the entry then.
      h->state = LINK_HASH_UNDEFWEAK;
      h->ref_owner = abfd;
      break;

    case LINK_ACT_DEF_AFTER_COMMON:
      OXL_ASSERT(h->state == LINK_HASH_COMMON);
      // Runs before the state is overwritten, so the callback can still read the common's size
      // from h.
      LINK_CALLBACK(info, common_conflict, info, h, abfd, LINK_HASH_DEFINED, oxl_vma{0});
      [[fallthrough]];
    case LINK_ACT_DEFINE:
    case LINK_ACT_DEFINE_WEAK: {
      // Saved first, as the next line overwrites the state. It is needed for the constructor case
      // below: a collected name may already have been reported for its weak definition, and a
      // second definition on top of that aborts.
      const bool was_defweak = h->state == LINK_HASH_DEFWEAK;
      h->state = action == LINK_ACT_DEFINE_WEAK ? LINK_HASH_DEFWEAK : LINK_HASH_DEFINED;
      h->def_section = section;
      h->def_value = value;
      h->builtin_def = 0;
      h->script_def = 0;
      bool constructor;
      if (collect && constructor_name(name, &constructor)) {
        if (was_defweak)
          OXL_ABORT();
        LINK_CALLBACK(info, constructor_seen, info, constructor, h->root.string, abfd, section, value);
      }
      break;
    }

    case LINK_ACT_COMMON:
      // A new common goes on the undefined list as well, although it was not undefined. The test
      // must come before set_common, which changes the state; an entry that was undefined is on
      // the list already.
      if (h->state == LINK_HASH_NEW)
        oxl_link_add_undef(table, h);
      if (!set_common(info, abfd, h, section, value))
        return false;
      h->builtin_def = 0;
      h->script_def = 0;
      break;

    case LINK_ACT_REFERENCE:
      mark_referenced(table, h);
      break;

    case LINK_ACT_COMMON_AFTER_DEF:
      // The definition stays as it is; the callback merely learns of the common and its size.
      LINK_CALLBACK(info, common_conflict, info, h, abfd, LINK_HASH_COMMON, value);
      break;

    case LINK_ACT_BIGGER_COMMON:
      OXL_ASSERT(h->state == LINK_HASH_COMMON);
      LINK_CALLBACK(info, common_conflict, info, h, abfd, LINK_HASH_COMMON, value);
      // Only a larger size changes the entry: 8 followed by 16 moves size, alignment and section
      // to the new input, while 16 followed by 8, or equal sizes, keep the first. The state is
      // tested again because the callback had h in hand.
      if (h->state == LINK_HASH_COMMON && value > h->common_size && !set_common(info, abfd, h, section, value))
        return false;
      break;

    case LINK_ACT_MULTIPLE_INDIRECT:
      // Repeating the same indirection is no conflict. A different target is reported like a
      // second definition.
      if (h->real_entry != nullptr && string != nullptr && strcmp(h->real_entry->root.string, string) == 0)
        break;
      [[fallthrough]];
    case LINK_ACT_MULTIPLE_DEF:
      // The entry is left untouched, so the first definition remains in force whatever the
      // callback does with the report.
      LINK_CALLBACK(info, multiple_definition, info, h, abfd, section, value);
      break;

    case LINK_ACT_INDIRECT_FROM_COMMON:
      OXL_ASSERT(h->state == LINK_HASH_COMMON);
      LINK_CALLBACK(info, common_conflict, info, h, abfd, LINK_HASH_INDIRECT, oxl_vma{0});
      [[fallthrough]];
    case LINK_ACT_INDIRECT: {
      // An indirection that would lead back to this entry is refused, so
      // that following never loops.
      if (indirect_reaches(inh, h)) {
        _oxl_error_handler("%pB: indirect symbol `%s' to `%s' is a loop", static_cast<void *>(abfd), name,
                           string != nullptr ? string : name);
        oxl_set_error(oxl_error_invalid_operation);
        return false;
      }
      // The indirection counts as a reference to its target, so a target not heard of before
      // becomes undefined and goes on the list to be resolved.
      if (inh->state == LINK_HASH_NEW) {
        inh->state = LINK_HASH_UNDEFINED;
        inh->ref_owner = abfd;
        oxl_link_add_undef(table, inh);
      }
      // References already made to this name move to the target.
      if (h->state != LINK_HASH_NEW) {
        row = INPUT_UNDEF;
        cycle = true;
      }
      h->state = LINK_HASH_INDIRECT;
      h->real_entry = inh;
      h->warning_text = nullptr;
      break;
    }

    case LINK_ACT_SET_ELEMENT:
      // The element is passed on to the callback; the entry's own state does not change, which is
      // why a set name can still be new afterwards.
      LINK_CALLBACK(info, set_element, info, h, OXL_RELOC_CTOR, abfd, section, value);
      break;

    case LINK_ACT_WARN_FOLLOW:
      // A reference from a plugin file does not use up the text, so it is still there for a
      // reference from an ordinary input. Definitions reach a warning entry through
      // LINK_ACT_FOLLOW and do not trigger it.
      if (h->state == LINK_HASH_WARNING && h->warning_text != nullptr && (abfd->flags & OXL_FILE_PLUGIN) == 0) {
        LINK_CALLBACK(info, warning, info, h->warning_text, h->root.string, abfd, static_cast<asection *>(nullptr),
                      oxl_vma{0});
        // Given once.
        h->warning_text = nullptr;
      }
      [[fallthrough]];
    case LINK_ACT_FOLLOW:
      h = h->real_entry;
      cycle = true;
      break;

    case LINK_ACT_REFERENCE_FOLLOW:
      // The mark goes on the indirect entry itself, so a warning that arrives later for this name
      // knows it was referenced.
      mark_referenced(table, h);
      h = h->real_entry;
      cycle = true;
      break;

    case LINK_ACT_WARN:
      // The name was referenced before its warning came, so the text is given now, with the input
      // found through the entry's state as the culprit, and no warning entry is made. An indirect
      // entry yields no owner. Without a reference, control falls through and the text is kept for
      // later.
      if (is_referenced(info, h)) {
        oxl *owner = nullptr;
        switch (h->state) {
        case LINK_HASH_UNDEFINED:
        case LINK_HASH_UNDEFWEAK:
          owner = h->ref_owner;
          break;
        case LINK_HASH_DEFINED:
        case LINK_HASH_DEFWEAK:
          owner = h->def_section != nullptr ? h->def_section->owner : nullptr;
          break;
        case LINK_HASH_COMMON:
          owner = h->common_info != nullptr && h->common_info->section != nullptr ? h->common_info->section->owner
                                                                                  : nullptr;
          break;
        default:
          break;
        }
        LINK_CALLBACK(info, warning, info, string, h->root.string, owner, static_cast<asection *>(nullptr),
                      oxl_vma{0});
        break;
      }
      [[fallthrough]];
    case LINK_ACT_MAKE_WARNING: {
      // A warning entry in front of the entry: it keeps the text until a
      // reference gives it.
      auto *sub =
          reinterpret_cast<oxl_link_hash_entry *>(table->table.newfunc(nullptr, &table->table, h->root.string));
      if (sub == nullptr)
        return false;
      // Copies the full entry size, so fields of a larger entry type come along; the warning's own
      // fields have to be set after this.
      memcpy(static_cast<void *>(sub), h, table->table.entsize);
      sub->state = LINK_HASH_WARNING;
      sub->real_entry = h;
      if (!copy || string == nullptr) {
        // The text is kept by pointer here, so it must live as long as the entry.
        sub->warning_text = string;
      } else {
        size_t len = strlen(string) + 1;
        auto *w = static_cast<char *>(oxl_hash_allocate(&table->table, static_cast<unsigned int>(len)));
        if (w == nullptr)
          return false;
        memcpy(w, string, len);
        sub->warning_text = w;
      }
      // The table now finds sub under this name. The old entry stays at its address, so pointers
      // to it remain valid, but a lookup reaches it only through sub->real_entry.
      oxl_hash_replace(&table->table, &h->root, &sub->root);
      if (hashp != nullptr)
        *hashp = sub;
      break;
    }
    }
  } while (cycle);
  return true;
}

// ---- Small operations --------------------------------------------------------------------------

void _oxl_generic_link_just_syms(asection *sec, oxl_link_info *)
{
  // The section contributes symbols but no contents. Its output place is the absolute section at
  // an offset of its own vma, so addresses stay as they were: a symbol at 0x20 in a section at
  // 0x1000 comes out at 0x1020.
  sec->sec_info_type = SEC_INFO_TYPE_JUST_SYMS;
  oxl_section_link(sec)->output_section = oxl_abs_section_ptr;
  oxl_section_link(sec)->output_offset = sec->vma;
}

void _oxl_generic_copy_link_hash_symbol_type(oxl *, oxl_link_hash_entry *, oxl_link_hash_entry *) {}
void _oxl_generic_link_hide_symbol(oxl *, oxl_link_info *, oxl_link_hash_entry *) {}
bool _oxl_generic_link_check_relocs(oxl *, oxl_link_info *)
{
  return true;
}

bool oxl_link_check_relocs(oxl *abfd, oxl_link_info *info)
{
  return abfd->target->link_check_relocs(abfd, info);
}

bool _oxl_generic_verify_endian_match(oxl *ibfd, oxl_link_info *info)
{
  // A target of unknown byte order goes with either, so an error needs both orders known and
  // different. The error is both printed and set, and the false result tells the caller to reject
  // the input.
  const oxl_endian in = ibfd->target->byteorder;
  const oxl_endian out = info->output_oxl->target->byteorder;
  if (in != out && in != OXL_ENDIAN_UNKNOWN && out != OXL_ENDIAN_UNKNOWN) {
    if (in == OXL_ENDIAN_BIG)
      _oxl_error_handler("%pB: compiled for a big endian system and target is little endian",
                         static_cast<void *>(ibfd));
    else
      _oxl_error_handler("%pB: compiled for a little endian system and target is big endian",
                         static_cast<void *>(ibfd));
    oxl_set_error(oxl_error_wrong_format);
    return false;
  }
  return true;
}
