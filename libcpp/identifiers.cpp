// Binding an identifier table to a reader, and the reader's identifier
// interface.
#include "internal.h"

namespace {

// Zeroing the node makes it a node_void with no flags, so a new identifier starts out undefined.
// The address of ident is returned because the table knows just that part of the node; HT_NODE
// casts it back.
hashnode alloc_node(ht *table)
{
  cpp_hashnode *node = static_cast<cpp_hashnode *>(obstack_alloc(&table->reader->hash_ob, sizeof(cpp_hashnode)));
  memset(node, 0, sizeof(cpp_hashnode));
  return &node->ident;
}

cpp_hashnode *intern(cpp_reader *pfile, const char *name)
{
  return cpp_lookup(pfile, reinterpret_cast<const unsigned char *>(name), static_cast<unsigned>(strlen(name)));
}

}  // namespace

void _cpp_init_hashtable(cpp_reader *pfile, ht *table)
{
  if (!table) {
    // Records ownership: _cpp_destroy_hashtable frees the table and hash_ob when this is set, and
    // leaves a caller's table alone.
    pfile->our_hashtable = true;
    table = ht_create(13);
    table->node_allocator = alloc_node;
    obstack_specify_allocation(&pfile->hash_ob, 0, 0, xmalloc, free);
  }
  // Must come before the first lookup, since alloc_node reaches hash_ob through this pointer.
  table->reader = pfile;
  pfile->hash_table = table;

  _cpp_init_directives(pfile);
  _cpp_init_internal_pragmas(pfile);

  spec_nodes &s = pfile->special_nodes;
  s.n_defined = intern(pfile, "defined");
  s.n_true = intern(pfile, "true");
  s.n_false = intern(pfile, "false");
  s.n_va_args = intern(pfile, "__VA_ARGS__");
  s.n_va_args->flags |= NODE_DIAGNOSTIC;
  s.n_va_opt = intern(pfile, "__VA_OPT__");
  s.n_va_opt->flags |= NODE_DIAGNOSTIC;
  s.n_has_include = intern(pfile, "__has_include__");
  s.n_has_include_next = intern(pfile, "__has_include_next__");
}

void _cpp_destroy_hashtable(cpp_reader *pfile)
{
  if (pfile->our_hashtable) {
    ht_destroy(pfile->hash_table);
    obstack_free(&pfile->hash_ob, nullptr);
  }
}

cpp_hashnode *cpp_lookup(cpp_reader *pfile, const unsigned char *str, unsigned len)
{
  return HT_NODE(ht_lookup(pfile->hash_table, str, len, HT_INSERT));
}

int cpp_defined(cpp_reader *pfile, const unsigned char *str, int len)
{
  // HT_LOOKUP_ONLY keeps the query from adding a node; an unknown name gives null, which HT_NODE
  // passes through.
  cpp_hashnode *node = HT_NODE(ht_lookup(pfile->hash_table, str, static_cast<size_t>(len), HT_LOOKUP_ONLY));
  return node && node->type == node_macro;
}

namespace {

// ht_forall passes one pointer on to its step function, so this pair carries both the client's
// callback and its data.
struct forall_data {
  cpp_cb cb;
  void *data;
};

int forall_step(cpp_reader *pfile, hashnode node, const void *v)
{
  const forall_data *d = static_cast<const forall_data *>(v);
  return d->cb(pfile, HT_NODE(node), d->data);
}

}  // namespace

void cpp_forall_identifiers(cpp_reader *pfile, cpp_cb cb, void *v)
{
  forall_data d = {cb, v};
  ht_forall(pfile->hash_table, forall_step, &d);
}
