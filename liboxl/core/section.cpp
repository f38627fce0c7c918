// Sections: the ordered list and the by-name table of each handle, the
// four pseudo sections shared by all handles, and reading and writing
// section contents through the handle's target.

#include "oxl-internal.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int _oxl_section_id = 16;

static asymbol std_symbols[4] = {
    {nullptr, "*COM*", 0, OXL_SYM_SECTION_SYM, &_oxl_std_section[0], {nullptr}},
    {nullptr, "*UND*", 0, OXL_SYM_SECTION_SYM, &_oxl_std_section[1], {nullptr}},
    {nullptr, "*ABS*", 0, OXL_SYM_SECTION_SYM, &_oxl_std_section[2], {nullptr}},
    {nullptr, "*IND*", 0, OXL_SYM_SECTION_SYM, &_oxl_std_section[3], {nullptr}},
};

// The pseudo sections are their own output sections and keep their shared
// symbols, in link blocks that live as long as the process.
static oxl_section_link_data std_links[4] = {
    {.output_section = &_oxl_std_section[0], .symbol = &std_symbols[0]},
    {.output_section = &_oxl_std_section[1], .symbol = &std_symbols[1]},
    {.output_section = &_oxl_std_section[2], .symbol = &std_symbols[2]},
    {.output_section = &_oxl_std_section[3], .symbol = &std_symbols[3]},
};

#define STD_SECTION(IDX, NAME, FLAGS)                                              \
  {                                                                                \
    .name = NAME, .id = IDX, .flags = FLAGS, .gc_mark = 1, .link = &std_links[IDX] \
  }

asection _oxl_std_section[4] = {
    STD_SECTION(0, "*COM*", OXL_SEC_IS_COMMON),
    STD_SECTION(1, "*UND*", 0),
    STD_SECTION(2, "*ABS*", 0),
    STD_SECTION(3, "*IND*", 0),
};

const oxl_section_link_data oxl_section_link_zero{};

namespace {
// Link blocks of sections no handle owns (the pseudo sections, records
// made by hand), kept for the life of the process.
struct ownerless_link {
  ownerless_link *next;
  oxl_section_link_data data;
};
ownerless_link *ownerless_links;
}  // namespace

oxl_section_link_data *oxl_section_link(const asection *csec)
{
  auto *sec = const_cast<asection *>(csec);
  if (sec->link != nullptr)
    return sec->link;
  if (sec->owner != nullptr) {
    sec->link = static_cast<oxl_section_link_data *>(oxl_zalloc(sec->owner, sizeof(oxl_section_link_data)));
  } else if (auto *l = static_cast<ownerless_link *>(calloc(1, sizeof(ownerless_link)))) {
    l->next = ownerless_links;
    ownerless_links = l;
    sec->link = &l->data;
  }
  // Callers hold no way to report a failure here; a block this small not
  // being had means the process is out of memory.
  if (sec->link == nullptr)
    OXL_ABORT();
  if (sec->link_deferred) {
    sec->link_deferred = 0;
    const oxl_format_hooks *hooks = oxl_format_hooks_of(sec->owner);
    if (hooks != nullptr && hooks->fill_section_link != nullptr)
      hooks->fill_section_link(sec);
  }
  return sec->link;
}

namespace {
// A section made through the table, in one block with its entry.
struct section_hash_block {
  section_hash_entry entry;
  asection section;
};
}  // namespace

static uint64_t name_hash(const oxl_hash_table *table, const char *name)
{
  return table->hash_func != nullptr ? table->hash_func(name, nullptr) : oxl_hash_hash(name, nullptr);
}

// The table entry of a section that is in the table (not waiting): the
// one before it in its block, or for a section in its maker's room the
// one of its bucket that names it.  Null when the table holds none.
static section_hash_entry *entry_of(asection *sec)
{
  if (!sec->own_room)
    return &reinterpret_cast<section_hash_block *>(reinterpret_cast<char *>(sec) -
                                                   offsetof(section_hash_block, section))
                ->entry;
  const oxl_hash_table *table = &sec->owner->section_table;
  for (oxl_hash_entry *e = table->table[name_hash(table, sec->name) % table->size]; e != nullptr; e = e->next)
    if (reinterpret_cast<section_hash_entry *>(e)->section == sec)
      return reinterpret_cast<section_hash_entry *>(e);
  return nullptr;
}

static section_hash_entry *section_hash_lookup(oxl_hash_table *table, const char *name, bool create, bool copy)
{
  return reinterpret_cast<section_hash_entry *>(oxl_hash_lookup(table, name, create, copy));
}

// Sections made by oxl_make_section_anyway wait outside the buckets until
// the first lookup by name (name_pending), so that a reader making many
// sections pays for no table when nothing asks for one by name.

// The bit of pending_starts for a name: its first two characters.
static uint64_t start_bit(const char *name)
{
  const auto c0 = static_cast<unsigned char>(name[0]);
  const unsigned int c1 = c0 != 0 ? static_cast<unsigned char>(name[1]) : 0;
  return uint64_t{1} << ((c0 * 31 + c1) & 63);
}

// Links the waiting sections in list order, a second of a name right after
// the first, as oxl_make_section_anyway_with_flags would have.
static void link_pending(oxl *abfd)
{
  oxl_hash_table *table = &abfd->section_table;
  if (table->pending == 0)
    return;
  // They are the last ones made, unless the list was rearranged since.
  asection *from = abfd->section_last;
  unsigned int seen = 0;
  for (; from != nullptr; from = from->prev)
    if (from->name_pending && ++seen == table->pending)
      break;
  if (from == nullptr)
    from = abfd->sections;
  oxl_hash_table_reserve(table, table->count + table->pending);
  table->pending = 0;
  table->pending_lookups = 0;
  table->pending_starts = 0;
  for (asection *sec = from; sec != nullptr; sec = sec->next) {
    if (!sec->name_pending)
      continue;
    sec->name_pending = 0;
    section_hash_entry *sh;
    if (sec->own_room) {
      sh = static_cast<section_hash_entry *>(oxl_hash_allocate(table, sizeof(section_hash_entry)));
      // Lookups have no way to report a failure; an entry this small not
      // being had means the process is out of memory.
      if (sh == nullptr)
        OXL_ABORT();
      sh->section = sec;
    } else {
      sh = entry_of(sec);
    }
    const char *name = sec->name;
    const uint64_t hash = name_hash(table, name);
    sh->root.string = name;
    sh->root.hash = hash;
    oxl_hash_entry **bucket = &table->table[hash % table->size];
    oxl_hash_entry *first = *bucket;
    while (first != nullptr && !(first->hash == hash && strcmp(first->string, name) == 0))
      first = first->next;
    if (first != nullptr) {
      sh->root.next = first->next;
      first->next = &sh->root;
    } else {
      sh->root.next = *bucket;
      *bucket = &sh->root;
      table->count++;
    }
  }
}

oxl_hash_entry *oxl_section_hash_newfunc(oxl_hash_entry *entry, oxl_hash_table *table, const char *string)
{
  if (entry == nullptr) {
    entry = static_cast<oxl_hash_entry *>(oxl_hash_allocate(table, sizeof(section_hash_block)));
    if (entry == nullptr)
      return nullptr;
  }
  entry = oxl_hash_newfunc(entry, table, string);
  if (entry != nullptr) {
    auto *block = reinterpret_cast<section_hash_block *>(entry);
    memset(&block->section, 0, sizeof(asection));
    block->entry.section = &block->section;
  }
  return entry;
}

// The section names of one file are often alike ("part_1", "part_2",
// ...), and so are the symbol names of a program; the general key hash
// gives many of them one value: their tables spread them with this one.
uint64_t _oxl_spread_name_hash(const char *name, unsigned int *lenp)
{
  const auto *s = reinterpret_cast<const unsigned char *>(name);
  uint64_t h = 0xcbf29ce484222325ull;
  unsigned int len = 0;
  for (; s[len] != '\0'; len++)
    h = (h ^ s[len]) * 0x100000001b3ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  if (lenp != nullptr)
    *lenp = len;
  return h;
}

bool _oxl_section_table_init(oxl_hash_table *table, unsigned int size, objalloc *room)
{
  // A reader that makes its sections in room of its own leaves the table
  // only its buckets, and those come from the handle's arena: each of
  // thousands of input files then costs no arena, page or free of its own
  // for its table.  A table that makes entries gets a chunk that holds a
  // small object's, room set aside for them included.
  constexpr size_t chunk_size = 8192 - 32;
  if (!_oxl_hash_table_init_chunked(table, oxl_section_hash_newfunc, sizeof(section_hash_block), size, chunk_size,
                                    room))
    return false;
  table->hash_func = _oxl_spread_name_hash;
  return true;
}

// Gives a new section its id and index, runs the target's hook and
// appends it to the list.
static asection *oxl_section_init(oxl *abfd, asection *newsect)
{
  newsect->id = _oxl_section_id;
  newsect->index = static_cast<int>(abfd->section_count);
  newsect->owner = abfd;
  if (!abfd->target->new_section_hook(abfd, newsect)) {
    // Not made: a later lookup must not find a half-made section.
    newsect->name = nullptr;
    return nullptr;
  }
  _oxl_section_id++;
  abfd->section_count++;
  newsect->next = nullptr;
  newsect->prev = abfd->section_last;
  if (abfd->section_last != nullptr)
    abfd->section_last->next = newsect;
  else
    abfd->sections = newsect;
  abfd->section_last = newsect;
  return newsect;
}

static asection *pseudo_section(const char *name)
{
  for (asection &s : _oxl_std_section)
    if (strcmp(name, s.name) == 0)
      return &s;
  return nullptr;
}

asection *oxl_get_section_by_name(oxl *abfd, const char *name)
{
  if (name == nullptr)
    return nullptr;
  // A reader asks for a few well-known names as it opens a file: while
  // sections wait, that many lookups walk the list, which costs less than
  // linking them all.
  oxl_hash_table *table = &abfd->section_table;
  if (table->pending != 0 && table->pending_lookups >= 8)
    link_pending(abfd);
  section_hash_entry *sh = section_hash_lookup(table, name, false, false);
  if (sh != nullptr)
    return sh->section->name != nullptr ? sh->section : nullptr;
  if (table->pending == 0 || (table->pending_starts & start_bit(name)) == 0)
    return nullptr;
  table->pending_lookups++;
  for (asection *sec = abfd->sections; sec != nullptr; sec = sec->next) {
    // Most names share their first character: the second is compared too
    // (both strings hold it, their NUL at the latest).
    const char *key = sec->name;
    if (sec->name_pending && key[0] == name[0] && (name[0] == '\0' || key[1] == name[1]) && strcmp(key, name) == 0)
      return sec;
  }
  return nullptr;
}

asection *oxl_get_next_section_by_name(oxl *ibfd, asection *sec)
{
  if (oxl_is_const_section(sec))
    return nullptr;
  if (sec->owner != nullptr)
    link_pending(sec->owner);
  const char *name = sec->name;
  section_hash_entry *sh = entry_of(sec);
  const uint64_t hash = sh != nullptr ? sh->root.hash : 0;
  for (sh = sh != nullptr ? reinterpret_cast<section_hash_entry *>(sh->root.next) : nullptr; sh != nullptr;
       sh = reinterpret_cast<section_hash_entry *>(sh->root.next))
    if (sh->root.hash == hash && strcmp(sh->root.string, name) == 0 && sh->section->name != nullptr)
      return sh->section;

  if (ibfd != nullptr) {
    for (ibfd = ibfd->link.next_input; ibfd != nullptr; ibfd = ibfd->link.next_input) {
      asection *s = oxl_get_section_by_name(ibfd, name);
      if (s != nullptr)
        return s;
    }
  }
  return nullptr;
}

asection *oxl_get_linker_section(oxl *abfd, const char *name)
{
  asection *sec = oxl_get_section_by_name(abfd, name);
  while (sec != nullptr && (sec->flags & OXL_SEC_LINKER_CREATED) == 0)
    sec = oxl_get_next_section_by_name(nullptr, sec);
  return sec;
}

asection *oxl_get_section_by_name_if(oxl *abfd, const char *name, bool (*pred)(oxl *, asection *, void *), void *data)
{
  if (name == nullptr)
    return nullptr;
  link_pending(abfd);
  section_hash_entry *sh = section_hash_lookup(&abfd->section_table, name, false, false);
  if (sh == nullptr)
    return nullptr;
  uint64_t hash = sh->root.hash;
  for (; sh != nullptr; sh = reinterpret_cast<section_hash_entry *>(sh->root.next))
    if (sh->root.hash == hash && strcmp(sh->root.string, name) == 0 && sh->section->name != nullptr &&
        pred(abfd, sh->section, data))
      return sh->section;
  return nullptr;
}

char *oxl_get_unique_section_name(oxl *abfd, const char *templat, int *count)
{
  size_t len = strlen(templat);
  auto *sname = static_cast<char *>(oxl_malloc(len + 8));
  if (sname == nullptr)
    return nullptr;
  memcpy(sname, templat, len);
  int num = count != nullptr ? *count : 1;
  for (;;) {
    if (num < 0 || num > 999999)
      OXL_ABORT();
    snprintf(sname + len, 8, ".%d", num);
    if (oxl_get_section_by_name(abfd, sname) == nullptr)
      break;
    num++;
  }
  if (count != nullptr)
    *count = num + 1;
  return sname;
}

asection *oxl_make_section_old_way(oxl *abfd, const char *name)
{
  if (abfd->output_has_begun) {
    oxl_set_error(oxl_error_invalid_operation);
    return nullptr;
  }
  // The pseudo sections are shared by every handle: no handle's hook may
  // hang its own data (in its own arena) on them.
  if (asection *std = pseudo_section(name))
    return std;

  link_pending(abfd);
  section_hash_entry *sh = section_hash_lookup(&abfd->section_table, name, true, false);
  if (sh == nullptr)
    return nullptr;
  asection *newsect = sh->section;
  if (newsect->name != nullptr)
    return newsect;
  newsect->name = name;
  return oxl_section_init(abfd, newsect);
}

asection *oxl_make_section_anyway_with_flags(oxl *abfd, const char *name, flagword flags)
{
  return _oxl_make_section_anyway_with_data(abfd, name, flags, nullptr, nullptr);
}

asection *_oxl_make_section_anyway_with_data(oxl *abfd, const char *name, flagword flags, void *section_data,
                                             asection *place)
{
  if (abfd->output_has_begun) {
    oxl_set_error(oxl_error_invalid_operation);
    return nullptr;
  }
  oxl_hash_table *table = &abfd->section_table;
  if (name == nullptr) {
    oxl_assert(__FILE__, __LINE__);
    name = "";
  }
  if (table->table == nullptr) {
    oxl_set_error(oxl_error_no_memory);
    return nullptr;
  }
  // Made outside the buckets: linked at the first lookup by name, a second
  // section of a name right after the first so that lookups keep finding
  // the first.  Room given is already zero.
  asection *newsect = place;
  if (newsect != nullptr) {
    newsect->own_room = 1;
  } else {
    auto *sh = reinterpret_cast<section_hash_entry *>(table->newfunc(nullptr, table, name));
    if (sh == nullptr)
      return nullptr;
    sh->root.next = nullptr;
    newsect = sh->section;
  }
  newsect->name_pending = 1;
  newsect->flags = flags;
  newsect->name = name;
  newsect->section_data = section_data;
  if (oxl_section_init(abfd, newsect) == nullptr)
    return nullptr;
  table->pending++;
  table->pending_starts |= start_bit(name);
  return newsect;
}

asection *oxl_make_section_anyway(oxl *abfd, const char *name)
{
  return oxl_make_section_anyway_with_flags(abfd, name, 0);
}

asection *oxl_make_section_with_flags(oxl *abfd, const char *name, flagword flags)
{
  if (abfd == nullptr || name == nullptr || abfd->output_has_begun) {
    oxl_set_error(oxl_error_invalid_operation);
    return nullptr;
  }
  if (pseudo_section(name) != nullptr)
    return nullptr;
  link_pending(abfd);
  section_hash_entry *sh = section_hash_lookup(&abfd->section_table, name, true, false);
  if (sh == nullptr)
    return nullptr;
  asection *newsect = sh->section;
  if (newsect->name != nullptr)
    return nullptr;
  newsect->name = name;
  newsect->flags = flags;
  return oxl_section_init(abfd, newsect);
}

asection *oxl_make_section(oxl *abfd, const char *name)
{
  return oxl_make_section_with_flags(abfd, name, 0);
}

bool oxl_set_section_size(oxl *abfd, asection *sec, oxl_size_type size)
{
  if (abfd->output_has_begun) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  sec->size = size;
  return true;
}

void oxl_rename_section(oxl *abfd, asection *sec, const char *newname)
{
  link_pending(abfd);
  section_hash_entry *sh = entry_of(sec);
  sec->name = newname;
  if (sh != nullptr)
    oxl_hash_rename(&abfd->section_table, newname, &sh->root);
}

// The sections a reader makes usually lie in one block, evenly spaced
// and in list order: a walk asks for the records a few ahead on that
// guess before it reaches them (a wrong guess costs a wasted fetch).
static void prefetch_ahead(const asection *sect, const asection *next)
{
  constexpr uintptr_t AHEAD = 6;
  const auto at = reinterpret_cast<uintptr_t>(next);
  const uintptr_t ahead = at + AHEAD * (at - reinterpret_cast<uintptr_t>(sect));
  __builtin_prefetch(reinterpret_cast<const void *>(ahead));
  __builtin_prefetch(reinterpret_cast<const void *>(ahead + offsetof(asection, size)));
}

void oxl_map_over_sections(oxl *abfd, void (*func)(oxl *, asection *, void *), void *data)
{
  unsigned int count = 0;
  for (asection *sect = abfd->sections; sect != nullptr; sect = sect->next, count++) {
    if (sect->next != nullptr)
      prefetch_ahead(sect, sect->next);
    func(abfd, sect, data);
  }
  if (count != abfd->section_count)
    OXL_ABORT();
}

asection *oxl_sections_find_if(oxl *abfd, bool (*pred)(oxl *, asection *, void *), void *data)
{
  for (asection *sect = abfd->sections; sect != nullptr; sect = sect->next)
    if (pred(abfd, sect, data))
      return sect;
  return nullptr;
}

void oxl_section_list_clear(oxl *abfd)
{
  abfd->sections = nullptr;
  abfd->section_last = nullptr;
  abfd->section_count = 0;
  if (abfd->section_table.table != nullptr)
    memset(abfd->section_table.table, 0, abfd->section_table.size * sizeof(oxl_hash_entry *));
  abfd->section_table.count = 0;
  abfd->section_table.pending = 0;
  abfd->section_table.pending_lookups = 0;
  abfd->section_table.pending_starts = 0;
}

bool oxl_get_section_contents(oxl *abfd, asection *section, void *location, file_ptr offset, oxl_size_type count)
{
  if ((section->flags & OXL_SEC_CONSTRUCTOR) != 0) {
    memset(location, 0, static_cast<size_t>(count));
    return true;
  }
  oxl_size_type sz = oxl_get_section_limit(abfd, section);
  oxl_size_type off = static_cast<oxl_size_type>(offset);
  if (offset < 0 || off > sz || count > sz || count > sz - off) {
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  if (count == 0)
    return true;
  if ((section->flags & OXL_SEC_HAS_CONTENTS) == 0) {
    memset(location, 0, static_cast<size_t>(count));
    return true;
  }
  if ((section->flags & OXL_SEC_IN_MEMORY) == 0)
    return abfd->target->get_section_contents(abfd, section, location, offset, count);
  if (section->contents == nullptr) {
    section->flags &= ~OXL_SEC_IN_MEMORY;
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  memmove(location, section->contents + off, static_cast<size_t>(count));
  return true;
}

bool oxl_set_section_contents(oxl *abfd, asection *section, const void *location, file_ptr offset, oxl_size_type count)
{
  if ((section->flags & OXL_SEC_HAS_CONTENTS) == 0) {
    oxl_set_error(oxl_error_no_contents);
    return false;
  }
  oxl_size_type sz = section->size;
  oxl_size_type off = static_cast<oxl_size_type>(offset);
  if (offset < 0 || off > sz || count > sz || count > sz - off) {
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  if (abfd->direction != OXL_DIRECTION_WRITE && abfd->direction != OXL_DIRECTION_BOTH) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  if (section->contents != nullptr && location != section->contents + off)
    memcpy(section->contents + off, location, static_cast<size_t>(count));
  if (abfd->target->set_section_contents(abfd, section, location, offset, count)) {
    abfd->output_has_begun = true;
    return true;
  }
  return false;
}

bool oxl_malloc_and_get_section(oxl *abfd, asection *sec, oxl_byte **buf)
{
  *buf = nullptr;
  return oxl_get_full_section_contents(abfd, sec, buf);
}

asymbol **oxl_section_symbol_ptr(asection *sec)
{
  if (oxl_section_symbol_peek(sec) == nullptr &&
      (sec->owner == nullptr || !_oxl_generic_new_section_hook(sec->owner, sec)))
    return nullptr;
  return &oxl_section_link(sec)->symbol;
}

asymbol *oxl_section_symbol(asection *sec)
{
  asymbol **p = oxl_section_symbol_ptr(sec);
  return p != nullptr ? *p : nullptr;
}

bool _oxl_generic_new_section_hook(oxl *abfd, asection *newsect)
{
  asymbol *sym = abfd->target->make_empty_symbol(abfd);
  if (sym == nullptr)
    return false;
  sym->name = newsect->name;
  sym->value = 0;
  sym->section = newsect;
  sym->flags = OXL_SYM_SECTION_SYM;
  oxl_section_link(newsect)->symbol = sym;
  return true;
}
