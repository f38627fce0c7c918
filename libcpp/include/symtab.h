// An open-addressing hash table of identifiers.  Entries begin with an
// ht_identifier; the table's owner supplies the allocator of entries, so a
// front end may keep larger records whose head is the identifier.
#ifndef CPP_SYMTAB_H
#define CPP_SYMTAB_H

#include <support/obstack.h>

#include <cstddef>

struct cpp_reader;

struct ht_identifier {
  const unsigned char *name;  // NUL-terminated, owned by the table
  unsigned int len;
  unsigned int hash;
};

struct ht;
typedef ht_identifier *hashnode;

enum ht_lookup_option { HT_LOOKUP_ONLY = 0, HT_INSERT = 1 };

struct ht {
  obstack strings;  // the entries' texts, packed (alignment mask 0)
  hashnode *slots;
  hashnode (*node_allocator)(ht *);
  void *(*string_allocator)(size_t);  // null: texts go into strings
  unsigned int slot_count;            // a power of two
  unsigned int entry_count;           // entries inserted
  cpp_reader *reader;
  unsigned int search_count;
  unsigned int collision_count;
  bool owns_slots;
};

// The marker of a slot whose entry was purged.
inline hashnode HT_DELETED()
{
  return reinterpret_cast<hashnode>(~static_cast<unsigned long>(0));
}

// The hash of a text, as the lexer computes it while scanning.
inline unsigned int HT_HASHSTEP(unsigned int r, unsigned char c)
{
  return r * 67 + (c - 113);
}
inline unsigned int HT_HASHFINISH(unsigned int r, size_t len)
{
  return r + static_cast<unsigned int>(len);
}

ht *ht_create(unsigned int order);
void ht_destroy(ht *table);
hashnode ht_lookup(ht *table, const unsigned char *text, size_t len, ht_lookup_option option);
hashnode ht_lookup_with_hash(ht *table, const unsigned char *text, size_t len, unsigned int hash,
                             ht_lookup_option option);
typedef int (*ht_cb)(cpp_reader *, hashnode, const void *);
void ht_forall(ht *table, ht_cb cb, const void *data);
// Whether two texts of len bytes are equal; identifiers are short, and a
// loop over words beats a call.
inline bool ht_same_text(const unsigned char *a, const unsigned char *b, size_t len)
{
  while (len >= 8) {
    unsigned long long x, y;
    __builtin_memcpy(&x, a, 8);
    __builtin_memcpy(&y, b, 8);
    if (x != y)
      return false;
    a += 8;
    b += 8;
    len -= 8;
  }
  for (; len; len--)
    if (*a++ != *b++)
      return false;
  return true;
}

// ht_lookup_with_hash, with the common case of an entry in its home slot
// answered inline.
inline hashnode ht_lookup_inline(ht *table, const unsigned char *text, size_t len, unsigned int hash,
                                 ht_lookup_option option)
{
  hashnode node = table->slots[hash & (table->slot_count - 1)];
  if (node && node != HT_DELETED() && node->hash == hash && node->len == len && ht_same_text(node->name, text, len)) {
    table->search_count++;
    return node;
  }
  return ht_lookup_with_hash(table, text, len, hash, option);
}
void ht_purge(ht *table, ht_cb cb, const void *data);
void ht_load(ht *table, hashnode *entries, unsigned int slot_count, unsigned int entry_count, bool owned);
void ht_dump_statistics(ht *table);

#endif
