// The generic final link: the output is assembled from the link orders of
// its sections (input section contents, fill data, generated
// relocations), its symbol table from the inputs' symbols and the link
// hash table.  Also the link-once table, common symbol definition, start
// and stop symbols, symbols of excluded sections, the version-script
// lookup, and the stubs of targets that cannot link.

#include "oxl-internal.h"
#include "oxl-link.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Selects the symbols that are matched against the link hash table. The section tests are needed
// beside the flags because an undefined or common symbol may carry none of these flags.
bool is_link_symbol(const asymbol *p)
{
  return (p->flags & (OXL_SYM_INDIRECT | OXL_SYM_WARNING | OXL_SYM_GLOBAL | OXL_SYM_CONSTRUCTOR | OXL_SYM_WEAK)) !=
             0 ||
         oxl_is_und_section(p->section) || oxl_is_com_section(p->section) || oxl_is_ind_section(p->section);
}

// With strip_some the keep list decides, and a missing list keeps nothing. With any other setting
// than these two, no name is stripped here.
bool stripped(const oxl_link_info *info, const char *name)
{
  return info->strip == strip_all ||
         (info->strip == strip_some &&
          (info->keep_names == nullptr || oxl_hash_lookup(info->keep_names, name, false, false) == nullptr));
}

// The cast holds only for tables whose entries were allocated as oxl_generic_link_hash_entry, with
// the plain entry at the start.
oxl_generic_link_hash_entry *generic_entry(oxl_link_hash_entry *h)
{
  return reinterpret_cast<oxl_generic_link_hash_entry *>(h);
}

// The entry of an input symbol that takes part in the link.
oxl_link_hash_entry *entry_of_symbol(oxl *output_oxl, oxl_link_info *info, asymbol *sym)
{
  // An entry already attached to the symbol saves the lookup, and is used even where the name
  // would lead elsewhere.
  if (sym->udata.p != nullptr)
    return static_cast<oxl_link_hash_entry *>(sym->udata.p);
  if ((sym->flags & OXL_SYM_CONSTRUCTOR) != 0)
    return nullptr;
  // References go through the wrapping lookup and definitions through the plain one, so symbol
  // wrapping redirects the uses of a name but not its definition.
  if (oxl_is_und_section(sym->section))
    return oxl_wrapped_link_hash_lookup(output_oxl, info, sym->name, false, false, true);
  return oxl_link_hash_lookup(info->link_hash, sym->name, false, false, true);
}

// The entry an indirect or warning entry stands for.
oxl_link_hash_entry *real_of(oxl_link_hash_entry *h)
{
  // Chains may have several links, so the walk goes on until an entry holds a state of its own.
  // Both this loop and its callers rely on the chain having no cycle.
  while (h->state == LINK_HASH_INDIRECT || h->state == LINK_HASH_WARNING)
    h = h->real_entry;
  return h;
}

// Appends to the output's symbol array, whose capacity lives in *psymalloc and must be passed
// along unchanged between calls. Room grows from 124 to 248, 496 and so on. A null symbol is
// stored but not counted, which makes it the end marker; a later append would overwrite it. If
// growing fails, the old array stays in place for its owner to free.
bool generic_add_output_symbol(oxl *output_oxl, size_t *psymalloc, asymbol *sym)
{
  if (output_oxl->symcount >= *psymalloc) {
    size_t want = *psymalloc == 0 ? 124 : *psymalloc * 2;
    auto **newsyms = static_cast<asymbol **>(oxl_realloc2(output_oxl->outsymbols, want, sizeof(asymbol *)));
    if (newsyms == nullptr)
      return false;
    *psymalloc = want;
    output_oxl->outsymbols = newsyms;
  }
  output_oxl->outsymbols[output_oxl->symcount] = sym;
  if (sym != nullptr)
    ++output_oxl->symcount;
  return true;
}

// Copies the result of symbol resolution from the hash entry into the symbol. Flags are added but
// not cleared here, so a weak definition gains the weak flag while a strong one leaves an existing
// flag alone.
void set_symbol_from_hash(asymbol *sym, oxl_link_hash_entry *h)
{
  switch (h->state) {
  case LINK_HASH_NEW:
    // Only constructor-set symbols reach here without a state.
    if (sym->section == nullptr) {
      sym->section = oxl_abs_section_ptr;
      sym->flags |= OXL_SYM_CONSTRUCTOR;
      sym->value = 0;
    } else {
      OXL_ASSERT((sym->flags & OXL_SYM_CONSTRUCTOR) != 0);
    }
    break;
  case LINK_HASH_UNDEFINED:
    sym->section = oxl_und_section_ptr;
    sym->value = 0;
    break;
  case LINK_HASH_UNDEFWEAK:
    sym->section = oxl_und_section_ptr;
    sym->value = 0;
    sym->flags |= OXL_SYM_WEAK;
    break;
  case LINK_HASH_DEFINED:
    sym->section = h->def_section;
    sym->value = h->def_value;
    break;
  case LINK_HASH_DEFWEAK:
    sym->flags |= OXL_SYM_WEAK;
    sym->section = h->def_section;
    sym->value = h->def_value;
    break;
  case LINK_HASH_COMMON:
    // A common symbol has no address yet, so its value carries its size.
    sym->value = h->common_size;
    if (sym->section == nullptr) {
      // A symbol already in a common section keeps it, because a target may have common sections
      // besides the generic one. Only a symbol with no section, or an undefined one, is moved.
      sym->section = oxl_com_section_ptr;
    } else if (!oxl_is_com_section(sym->section)) {
      OXL_ASSERT(oxl_is_und_section(sym->section));
      sym->section = oxl_com_section_ptr;
    }
    break;
  // The symbol is left as it stands, since such an entry has no value of its own.
  case LINK_HASH_INDIRECT:
  case LINK_HASH_WARNING:
    break;
  default:
    OXL_ABORT();
  }
}

// A compiler's local label (by the target's naming rule).
bool is_local_label(oxl *abfd, const asymbol *sym)
{
  // Global, weak, section and file symbols are not compiler labels whatever their names look like,
  // so the target's naming rule is asked only about the rest.
  if ((sym->flags & (OXL_SYM_GLOBAL | OXL_SYM_WEAK | OXL_SYM_SECTION_SYM | OXL_SYM_FILE)) != 0 || sym->name == nullptr)
    return false;
  return abfd->target->is_local_label_name(abfd, sym->name);
}

// Whether an input symbol goes into the output where it stands.
bool output_symbol_here(oxl *input_oxl, const oxl_link_info *info, asymbol *sym)
{
  // The tests are ordered and the first that applies decides. A global with the debugging flag,
  // for example, is settled by the global test and does not reach the debugging one.
  const flagword flags = sym->flags;
  if (stripped(info, sym->name))
    return false;
  // Globals are written with the other globals, unless they ask to stay.
  if ((flags & (OXL_SYM_GLOBAL | OXL_SYM_WEAK | OXL_SYM_UNIQUE)) != 0)
    return sym->owner == input_oxl && (flags & OXL_SYM_NOT_AT_END) != 0;
  if (oxl_is_ind_section(sym->section))
    return false;
  if ((flags & OXL_SYM_DEBUGGING) != 0)
    return info->strip == strip_none;
  // Undefined and common symbols without a global flag are not written from here; the walk over
  // the hash table takes care of names that have an entry.
  if (oxl_is_und_section(sym->section) || oxl_is_com_section(sym->section))
    return false;
  if ((flags & OXL_SYM_LOCAL) != 0) {
    if ((flags & OXL_SYM_WARNING) != 0)
      return false;
    // discard_all drops every local, discard_l drops those named like compiler labels, and
    // discard_none keeps them all.
    switch (info->discard_locals) {
    case discard_all:
      return false;
    case discard_l:
      return !is_local_label(input_oxl, sym);
    case discard_none:
      return true;
    default:
      // In the remaining mode a local label is dropped only in a final link and only in a
      // mergeable section, where merging can fold together the data it marked.
      return oxl_link_relocatable(info) || (sym->section->flags & OXL_SEC_MERGE) == 0 ||
             !is_local_label(input_oxl, sym);
    }
  }
  if ((flags & OXL_SYM_CONSTRUCTOR) != 0)
    return info->strip != strip_all;
  // A symbol of no kind at all (a plugin's placeholder, or damage) is
  // left out.
  return false;
}

}  // namespace

// ---- Link orders ---------------------------------------------------------------------------

oxl_link_order *oxl_new_link_order(oxl *abfd, asection *section)
{
  // The order comes zeroed from the arena of abfd, so its next pointer is null and it ends the
  // list. The caller must still set a type, since _oxl_default_link_order aborts on an undefined
  // one.
  auto *order = static_cast<oxl_link_order *>(oxl_zalloc(abfd, sizeof(oxl_link_order)));
  if (order == nullptr)
    return nullptr;
  order->type = LINK_ORDER_UNDEFINED;
  // A null tail means the list is empty, in which case the order becomes the head as well.
  // Appending keeps the orders in the sequence they were requested.
  if (oxl_section_link(section)->map_tail.link_order != nullptr)
    oxl_section_link(section)->map_tail.link_order->next = order;
  else
    oxl_section_link(section)->map_head.link_order = order;
  oxl_section_link(section)->map_tail.link_order = order;
  return order;
}

// Counts the relocation orders alone. Relocations that come with indirect orders are not included
// and have to be counted from the input sections.
unsigned int _oxl_count_link_order_relocs(oxl_link_order *link_order)
{
  unsigned int c = 0;
  for (oxl_link_order *l = link_order; l != nullptr; l = l->next)
    if (l->type == LINK_ORDER_SECTION_RELOC || l->type == LINK_ORDER_SYMBOL_RELOC)
      ++c;
  return c;
}

static bool default_data_link_order(oxl *abfd, asection *sec, oxl_link_order *link_order)
{
  OXL_ASSERT((sec->flags & OXL_SEC_HAS_CONTENTS) != 0);
  oxl_size_type size = link_order->size;
  if (size == 0)
    return true;

  const oxl_byte *fill = link_order->u.data.contents;
  const oxl_size_type fill_size = link_order->u.data.size;
  oxl_heap_ptr<oxl_byte> made;
  // Without a pattern the architecture supplies the filler, and is told whether the section holds
  // code so that it can choose a fitting one.
  if (fill_size == 0) {
    auto fill_fn = abfd->arch_info->fill != nullptr ? abfd->arch_info->fill : oxl_arch_default_fill;
    made.reset(static_cast<oxl_byte *>(fill_fn(size, oxl_big_endian(abfd), (sec->flags & OXL_SEC_CODE) != 0)));
    if (made == nullptr)
      return false;
  } else if (fill_size == 1 || fill_size < size) {
    made.reset(static_cast<oxl_byte *>(oxl_malloc(size)));
    if (made == nullptr)
      return false;
    // One byte is spread with memset; a longer pattern is copied piecewise. A 3-byte pattern over
    // 8 bytes is copied at 0, 3 and 6, and the last copy is cut to 2 bytes.
    if (fill_size == 1) {
      memset(made.get(), fill[0], size);
    } else {
      // The pattern repeated, the last copy cut.
      for (oxl_size_type at = 0; at < size; at += fill_size)
        memcpy(made.get() + at, fill, std::min<oxl_size_type>(fill_size, size - at));
    }
  }
  // Nothing was made when the pattern has at least size bytes and is longer than one, so its first
  // size bytes are written directly.
  const oxl_byte *bytes = made != nullptr ? made.get() : fill;
  // The order's offset counts target bytes while the file position counts octets, and the two
  // differ on targets with wider bytes.
  file_ptr loc = static_cast<file_ptr>(link_order->offset * oxl_octets_per_byte(abfd));
  return oxl_set_section_contents(abfd, sec, bytes, loc, size);
}

// Relocates one input section and writes it into its place in the output. generic_linker is true
// when _oxl_generic_final_link calls, which has already brought the input's symbols up to date;
// otherwise this is done here first.
static bool default_indirect_link_order(oxl *output_oxl, oxl_link_info *info, asection *output_section,
                                        oxl_link_order *link_order, bool generic_linker)
{
  asection *input_section = link_order->u.indirect.section;
  oxl *input_oxl = input_section->owner;
  // An input without contents (.bss, a common's space) has nothing to
  // write; its output section may well have none either.
  if (input_section->size == 0 || (input_section->flags & OXL_SEC_HAS_CONTENTS) == 0)
    return true;
  // The order, the input section and the output section must agree on placement and size, because
  // the write below takes its position from the input section rather than from the order.
  OXL_ASSERT((output_section->flags & OXL_SEC_HAS_CONTENTS) != 0);
  OXL_ASSERT(oxl_output_section(input_section) == output_section);
  OXL_ASSERT(oxl_output_offset(input_section) == link_order->offset);
  OXL_ASSERT(input_section->size == link_order->size);

  // A relocatable link must carry the relocations over, which needs the array that
  // _oxl_generic_final_link allocates. Its absence means the two formats do not fit together this
  // way.
  if (oxl_link_relocatable(info) && input_section->reloc_count > 0 &&
      oxl_section_link_peek(output_section)->out_relocation == nullptr) {
    _oxl_error_handler("attempt to do relocatable link with %s input and %s output", input_oxl->target->target_name,
                       output_oxl->target->target_name);
    oxl_set_error(oxl_error_wrong_format);
    return false;
  }

  // The relocation step below is handed the input's symbol array, so it has to be loaded by now.
  if (!oxl_generic_link_read_symbols(input_oxl))
    return false;
  if (!generic_linker) {
    // Another linker's input: its symbols take their values from the table.
    asymbol **syms = input_oxl->outsymbols;
    for (unsigned int i = 0; i < input_oxl->symcount; i++) {
      asymbol *sym = syms[i];
      if (sym == nullptr || sym->section == nullptr || !is_link_symbol(sym))
        continue;
      oxl_link_hash_entry *h = entry_of_symbol(output_oxl, info, sym);
      if (h != nullptr)
        set_symbol_from_hash(sym, h);
    }
  }

  oxl_heap_ptr<oxl_byte> contents;
  const oxl_byte *new_contents;
  // Matches group sections that the linker did not create itself. A created one takes the ordinary
  // path in the other branch.
  if ((output_section->flags & (OXL_SEC_GROUP | OXL_SEC_LINKER_CREATED)) == OXL_SEC_GROUP) {
    // A group section's contents come from the output section itself; an
    // empty write makes the format prepare them.
    if (!output_oxl->output_has_begun) {
      static const oxl_byte one = 0;
      if (!oxl_set_section_contents(output_oxl, output_section, &one, 0, 1))
        return false;
    }
    new_contents = output_section->contents;
    OXL_ASSERT(new_contents != nullptr);
    OXL_ASSERT(oxl_output_offset(input_section) == 0);
    if (new_contents == nullptr)
      return false;
  } else {
    // The section may have become smaller than its original bytes, which are still read in full,
    // so the buffer has to hold the larger of the two sizes.
    oxl_size_type sec_size = std::max(input_section->size, oxl_section_rawsize(input_section));
    // Stored bytes cannot outnumber the file's.
    if ((input_section->flags & OXL_SEC_HAS_CONTENTS) != 0 &&
        !oxl_section_fits_file(input_oxl, input_section, sec_size)) {
      oxl_set_error(oxl_error_file_truncated);
      return false;
    }
    contents.reset(static_cast<oxl_byte *>(oxl_malloc(sec_size != 0 ? sec_size : 1)));
    if (contents == nullptr)
      return false;
    // The returned pointer is what gets written. The buffer passed in stays owned by contents,
    // which frees it on every return.
    new_contents = oxl_get_relocated_section_contents(output_oxl, info, link_order, contents.get(),
                                                      oxl_link_relocatable(info), input_oxl->outsymbols);
    if (new_contents == nullptr)
      return false;
  }

  file_ptr loc = static_cast<file_ptr>(oxl_output_offset(input_section) * oxl_octets_per_byte(output_oxl));
  // Writes the final size, which can be less than the buffer holds.
  return oxl_set_section_contents(output_oxl, output_section, new_contents, loc, input_section->size);
}

// Handles contents and fill data. Relocation orders abort here, so a final link has to send them
// to _oxl_generic_reloc_link_order first.
bool _oxl_default_link_order(oxl *abfd, oxl_link_info *info, asection *sec, oxl_link_order *link_order)
{
  switch (link_order->type) {
  case LINK_ORDER_INDIRECT:
    return default_indirect_link_order(abfd, info, sec, link_order, false);
  case LINK_ORDER_DATA:
    return default_data_link_order(abfd, sec, link_order);
  default:
    OXL_ABORT();
  }
}

bool _oxl_generic_reloc_link_order(oxl *abfd, oxl_link_info *info, asection *sec, oxl_link_order *link_order)
{
  // These orders make sense only when relocations are written out, and the array that receives the
  // entry must already exist.
  if (!oxl_link_relocatable(info) || oxl_section_link(sec)->out_relocation == nullptr)
    OXL_ABORT();
  link_order_reloc_spec *spec = link_order->u.reloc.p;

  // The entry is kept by pointer in the output's relocation array, so it lives in the output's
  // arena and not on the heap or stack.
  auto *r = static_cast<reloc_entry *>(oxl_alloc(abfd, sizeof(reloc_entry)));
  if (r == nullptr)
    return false;
  r->address = link_order->offset;
  r->howto = oxl_reloc_type_lookup(abfd, spec->reloc);
  // A null howto means the output's target has no relocation of the requested kind.
  if (r->howto == nullptr) {
    oxl_set_error(oxl_error_bad_value);
    return false;
  }

  const char *name;
  if (link_order->type == LINK_ORDER_SECTION_RELOC) {
    OXL_ASSERT(spec->u.section != nullptr);
    if (spec->u.section == nullptr)
      return false;
    r->sym_ptr_ptr = oxl_section_symbol_ptr(spec->u.section);
    if (r->sym_ptr_ptr == nullptr)
      return false;
    name = spec->u.section->name;
  } else {
    name = spec->u.name;
    auto *h = generic_entry(oxl_wrapped_link_hash_lookup(abfd, info, name, false, false, true));
    // The written mark is set while output symbols are produced, so this has to run after the
    // symbol passes. A name that is unknown or not yet handled is reported and fails the link.
    if (h == nullptr || !h->written) {
      const oxl_link_callbacks *cb = info->link_callbacks;
      if (cb != nullptr && cb->unattached_reloc != nullptr)
        cb->unattached_reloc(info, name, nullptr, nullptr, 0);
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    // Points at the field inside the hash entry, so the hash table must outlive the relocation.
    r->sym_ptr_ptr = &h->out_symbol;
  }

  if (r->howto->partial_inplace) {
    // The addend goes into the contents.
    oxl_size_type size = oxl_get_reloc_size(r->howto);
    // The buffer starts zeroed, so that the contents stored afterwards hold the addend and nothing
    // else.
    oxl_heap_ptr<oxl_byte> buf(static_cast<oxl_byte *>(oxl_zmalloc(size != 0 ? size : 1)));
    if (buf == nullptr)
      return false;
    switch (_oxl_relocate_contents(r->howto, abfd, spec->addend, oxl_contents_of(abfd, buf.get(), size), 0)) {
    case RELOC_STATUS_OK:
      break;
    // An overflow is reported through the callback but does not stop the link, and the bytes are
    // still written.
    case RELOC_STATUS_OVERFLOW: {
      const oxl_link_callbacks *cb = info->link_callbacks;
      if (cb != nullptr && cb->reloc_overflow != nullptr)
        cb->reloc_overflow(info, nullptr, name, r->howto->name, spec->addend, nullptr, nullptr, 0);
      break;
    }
    default:
      OXL_ABORT();
    }
    file_ptr loc = static_cast<file_ptr>(link_order->offset * oxl_octets_per_byte(abfd));
    if (!oxl_set_section_contents(abfd, sec, buf.get(), loc, size))
      return false;
    // The addend now sits in the section contents; leaving it here as well would apply it twice.
    r->addend = 0;
  } else {
    r->addend = spec->addend;
  }

  // reloc_count serves as the next free index. _oxl_generic_final_link sized the array by counting
  // these orders beforehand and then reset the count to zero.
  oxl_section_link(sec)->out_relocation[sec->reloc_count] = r;
  ++sec->reloc_count;
  return true;
}

// ---- Output symbols ---------------------------------------------------------------------------

bool _oxl_generic_link_output_symbols(oxl *output_oxl, oxl *input_oxl, oxl_link_info *info, size_t *psymalloc)
{
  if (!oxl_generic_link_read_symbols(input_oxl))
    return false;

  // A file-name symbol for an input with a section in the chosen section.
  if (info->object_symbols_section != nullptr) {
    // The search stops at the first matching section, so an input gets at most one file-name
    // symbol however many of its sections end up there.
    for (asection *sec = input_oxl->sections; sec != nullptr; sec = sec->next)
      if (oxl_output_section(sec) == info->object_symbols_section) {
        asymbol *newsym = input_oxl->target->make_empty_symbol(input_oxl);
        if (newsym == nullptr)
          return false;
        newsym->name = input_oxl->filename;
        newsym->value = 0;
        newsym->flags = OXL_SYM_LOCAL | OXL_SYM_FILE;
        newsym->section = sec;
        if (!generic_add_output_symbol(output_oxl, psymalloc, newsym))
          return false;
        break;
      }
  }

  asymbol **sym_ptr = input_oxl->outsymbols;
  for (unsigned int i = 0; i < input_oxl->symcount; i++) {
    asymbol *sym = sym_ptr[i];
    if (sym == nullptr || sym->section == nullptr)
      continue;

    oxl_link_hash_entry *h = nullptr;
    if (is_link_symbol(sym)) {
      h = entry_of_symbol(output_oxl, info, sym);
      if (h != nullptr) {
        // Inputs of the output's own format share one symbol object per name. Storing it back into
        // the input's array makes the relocations read later through that array refer to the
        // shared symbol.
        if (output_oxl->target == input_oxl->target && generic_entry(h)->out_symbol != nullptr) {
          sym = generic_entry(h)->out_symbol;
          sym_ptr[i] = sym;
        }
        // Indirect and warning entries give the value of the entry they
        // stand for, whatever its state.
        oxl_link_hash_entry *real = real_of(h);
        switch (real->state) {
        case LINK_HASH_NEW:
        case LINK_HASH_UNDEFINED:
          break;
        case LINK_HASH_UNDEFWEAK:
          sym->flags |= OXL_SYM_WEAK;
          break;
        // Even a mere reference in this input takes on the section and value of the definition
        // found elsewhere. The weak and constructor flags go, because the strong definition has
        // settled the name.
        case LINK_HASH_DEFINED:
          sym->flags |= OXL_SYM_GLOBAL;
          sym->flags &= ~(OXL_SYM_WEAK | OXL_SYM_CONSTRUCTOR);
          sym->value = real->def_value;
          sym->section = real->def_section;
          break;
        case LINK_HASH_DEFWEAK:
          sym->flags |= OXL_SYM_WEAK;
          sym->flags &= ~OXL_SYM_CONSTRUCTOR;
          sym->value = real->def_value;
          sym->section = real->def_section;
          break;
        // As in set_symbol_from_hash, the value becomes the size and an existing common section is
        // kept.
        case LINK_HASH_COMMON:
          sym->value = real->common_size;
          sym->flags |= OXL_SYM_GLOBAL;
          if (!oxl_is_com_section(sym->section)) {
            OXL_ASSERT(oxl_is_und_section(sym->section));
            sym->section = oxl_com_section_ptr;
          }
          break;
        default:
          OXL_ABORT();
        }
      }
    }

    // The test comes after the update above, which may have changed both the flags and the
    // section.
    bool output = sym->section != nullptr && output_symbol_here(input_oxl, info, sym);
    // Nothing of a section dropped from the output is written.
    if (output && !oxl_is_abs_section(sym->section)) {
      // An absolute symbol has no section to lose. Any other is skipped when its section has no
      // output section, or when that one was taken off the output's list.
      asection *os = oxl_output_section(sym->section);
      if (os == nullptr || oxl_section_removed_from_list(output_oxl, os))
        output = false;
    }
    if (output) {
      if (!generic_add_output_symbol(output_oxl, psymalloc, sym))
        return false;
      if (h != nullptr) {
        // The mark keeps _oxl_generic_link_write_global_symbol from writing the name again, and
        // the stored symbol is what relocation orders and later inputs will find.
        generic_entry(h)->written = 1;
        if (generic_entry(h)->out_symbol == nullptr)
          generic_entry(h)->out_symbol = sym;
      }
    }
  }
  return true;
}

// Callback for the walk over the hash table: true continues, false stops. It writes the names that
// no input pass has written, so it must run after _oxl_generic_link_output_symbols has seen all
// inputs.
bool _oxl_generic_link_write_global_symbol(oxl_link_hash_entry *h, void *data)
{
  auto *wginfo = static_cast<generic_write_global_symbol_info *>(data);
  oxl_generic_link_hash_entry *gh = generic_entry(h);
  if (gh->written)
    return true;
  gh->written = 1;
  if (stripped(wginfo->info, h->root.string))
    return true;

  asymbol *sym = gh->out_symbol;
  // No input supplied a symbol object for this entry, so an empty one is made and everything but
  // its name is filled in from the entry's state.
  if (sym == nullptr) {
    sym = wginfo->output_oxl->target->make_empty_symbol(wginfo->output_oxl);
    if (sym == nullptr) {
      // The caller learns of the failure through this flag, since stopping the walk alone does not
      // tell it why.
      wginfo->failed = true;
      return false;
    }
    sym->name = h->root.string;
    sym->flags = 0;
    // Relocation orders against the name find it here.
    gh->out_symbol = sym;
  }
  set_symbol_from_hash(sym, h);
  sym->flags |= OXL_SYM_GLOBAL;
  if (!generic_add_output_symbol(wginfo->output_oxl, wginfo->psymalloc, sym))
    OXL_ABORT();
  return true;
}

namespace {

// The output's symbol array grows on the heap while it is made; the
// writer reads it when the output is laid out or closed, and may replace
// it by its own copy, so the finished array moves into the output's
// arena, which the close frees.
struct output_symbols_guard {
  // Null once the array has been handed over, which turns the destructor into a no-op.
  oxl *abfd;
  ~output_symbols_guard()
  {
    // On an early return the heap array is freed and both fields are reset, so the output is not
    // left with a dangling pointer or a count without symbols.
    if (abfd != nullptr) {
      free(abfd->outsymbols);
      abfd->outsymbols = nullptr;
      abfd->symcount = 0;
    }
  }
  // Moves the array into the arena. If that allocation fails the guard stays armed and the
  // destructor still frees the heap copy.
  bool keep()
  {
    asymbol **heap = abfd->outsymbols;
    // One more than the count, so that the null end marker is copied too. It must have been
    // appended before this call.
    const size_t n = static_cast<size_t>(abfd->symcount) + 1;
    auto **kept = static_cast<asymbol **>(oxl_alloc2(abfd, n, sizeof(asymbol *)));
    if (kept == nullptr)
      return false;
    memcpy(kept, heap, n * sizeof(asymbol *));
    free(heap);
    abfd->outsymbols = kept;
    abfd = nullptr;
    return true;
  }
};

}  // namespace

// The steps depend on each other: input symbols first, then the remaining globals, then relocation
// counts and arrays, and the link orders last. Relocation orders need the symbols to be marked as
// written, and both kinds of relocation need the arrays.
bool _oxl_generic_final_link(oxl *abfd, oxl_link_info *info)
{
  abfd->outsymbols = nullptr;
  abfd->symcount = 0;
  // The capacity of the symbol array, shared by both symbol passes so that they grow the same
  // array.
  size_t outsymalloc = 0;
  output_symbols_guard symbols{abfd};

  // Mark every input section that is part of the output.
  for (asection *o = abfd->sections; o != nullptr; o = o->next)
    for (oxl_link_order *p = oxl_section_link(o)->map_head.link_order; p != nullptr; p = p->next)
      if (p->type == LINK_ORDER_INDIRECT)
        p->u.indirect.section->linker_mark = 1;

  for (oxl *sub = info->input_oxls; sub != nullptr; sub = sub->link.next_input)
    if (!_oxl_generic_link_output_symbols(abfd, sub, info, &outsymalloc))
      return false;

  generic_write_global_symbol_info wginfo{info, abfd, &outsymalloc, false};
  oxl_link_hash_traverse(info->link_hash, _oxl_generic_link_write_global_symbol, &wginfo);
  if (wginfo.failed)
    return false;

  // The end marker, not counted.
  if (!generic_add_output_symbol(abfd, &outsymalloc, nullptr) || !symbols.keep())
    return false;

  // Counts first and allocates once per section. A section with one relocation order and inputs
  // with 3 and 5 relocations gets room for 9 pointers.
  if (oxl_link_relocatable(info)) {
    for (asection *o = abfd->sections; o != nullptr; o = o->next) {
      o->reloc_count = 0;
      for (oxl_link_order *p = oxl_section_link(o)->map_head.link_order; p != nullptr; p = p->next) {
        if (p->type == LINK_ORDER_SECTION_RELOC || p->type == LINK_ORDER_SYMBOL_RELOC) {
          ++o->reloc_count;
        } else if (p->type == LINK_ORDER_INDIRECT) {
          asection *input_section = p->u.indirect.section;
          oxl *input_oxl = input_section->owner;
          long relsize = oxl_get_reloc_upper_bound(input_oxl, input_section);
          if (relsize < 0)
            return false;
          // The array is needed just long enough to learn the exact count and is freed at the end
          // of the iteration. At least one byte is requested, so that null can mean failure.
          oxl_heap_ptr<reloc_entry *> relocs(
              static_cast<reloc_entry **>(oxl_malloc(relsize != 0 ? static_cast<oxl_size_type>(relsize) : 1)));
          if (relocs == nullptr)
            return false;
          long reloc_count = oxl_canonicalize_reloc(input_oxl, input_section, relocs.get(), input_oxl->outsymbols);
          if (reloc_count < 0)
            return false;
          OXL_ASSERT(static_cast<unsigned long>(reloc_count) == input_section->reloc_count);
          o->reloc_count += static_cast<unsigned int>(reloc_count);
        }
      }
      if (o->reloc_count > 0) {
        // A reference to the section's own field, so the assignment below is what makes the array
        // visible to the relocation steps.
        reloc_entry **&out = oxl_section_link(o)->out_relocation;
        out = static_cast<reloc_entry **>(oxl_alloc2(abfd, o->reloc_count, sizeof(reloc_entry *)));
        if (out == nullptr)
          return false;
        o->flags |= OXL_SEC_RELOC;
        // Reset to serve as the fill index.
        o->reloc_count = 0;
      }
    }
  }

  for (asection *o = abfd->sections; o != nullptr; o = o->next)
    for (oxl_link_order *p = oxl_section_link(o)->map_head.link_order; p != nullptr; p = p->next) {
      bool ok;
      switch (p->type) {
      case LINK_ORDER_SECTION_RELOC:
      case LINK_ORDER_SYMBOL_RELOC:
        ok = _oxl_generic_reloc_link_order(abfd, info, o, p);
        break;
      case LINK_ORDER_INDIRECT:
        // Passing true skips the symbol update, which the input pass above has already done.
        ok = default_indirect_link_order(abfd, info, o, p, true);
        break;
      default:
        ok = _oxl_default_link_order(abfd, info, o, p);
        break;
      }
      if (!ok)
        return false;
    }
  return _oxl_link_checks_held(abfd);
}

bool _oxl_generic_link_split_section(oxl *, asection *)
{
  // False tells the caller that the section is not to be split.
  return false;
}

// ---- Link-once sections -----------------------------------------------------------------------------

static oxl_hash_entry *already_linked_newfunc(oxl_hash_entry *, oxl_hash_table *table, const char *)
{
  // A new entry is allocated from the table's memory whatever entry was passed in. Its empty list
  // is how _oxl_generic_section_already_linked recognizes a name seen for the first time.
  auto *ret = static_cast<oxl_section_already_linked_hash_entry *>(
      oxl_hash_allocate(table, sizeof(oxl_section_already_linked_hash_entry)));
  if (ret == nullptr)
    return nullptr;
  ret->entry = nullptr;
  return &ret->root;
}

// Creates the table on first use and does nothing when it exists, so lookup and insert can both
// call it without regard to order.
bool oxl_section_already_linked_table_init(oxl_link_info *info)
{
  oxl_link_hash_table *link = info->link_hash;
  if (link == nullptr) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  if (link->already_linked != nullptr)
    return true;
  auto *table = static_cast<oxl_hash_table *>(oxl_zmalloc(sizeof(oxl_hash_table)));
  if (table == nullptr)
    return false;
  // If initialization fails, the bare structure is freed and the link table keeps its null
  // pointer, so a later call can try again.
  if (!oxl_hash_table_init_n(table, already_linked_newfunc, sizeof(oxl_section_already_linked_hash_entry), 42)) {
    free(table);
    return false;
  }
  link->already_linked = table;
  return true;
}

void oxl_section_already_linked_table_free(oxl_link_info *info)
{
  oxl_link_hash_table *link = info->link_hash;
  if (link == nullptr || link->already_linked == nullptr)
    return;
  oxl_hash_table_free(link->already_linked);
  free(link->already_linked);
  // Clearing the pointer makes a second call harmless and lets a later lookup start a new table.
  link->already_linked = nullptr;
}

oxl_section_already_linked_hash_entry *oxl_section_already_linked_table_lookup(oxl_link_info *info, const char *name)
{
  // Null from this function means failure, not an absent name: a name not seen before yields an
  // entry whose list is empty.
  if (!oxl_section_already_linked_table_init(info))
    return nullptr;
  return reinterpret_cast<oxl_section_already_linked_hash_entry *>(
      oxl_hash_lookup(info->link_hash->already_linked, name, true, false));
}

bool oxl_section_already_linked_table_insert(oxl_link_info *info, oxl_section_already_linked_hash_entry *entry,
                                             asection *sec)
{
  if (!oxl_section_already_linked_table_init(info))
    return false;
  // The list node comes from the table's own memory, so it disappears with the table and is not
  // freed separately.
  auto *l = static_cast<oxl_section_already_linked *>(
      oxl_hash_allocate(info->link_hash->already_linked, sizeof(oxl_section_already_linked)));
  if (l == nullptr)
    return false;
  l->sec = sec;
  // New sections go to the front of the list, so entry->entry is the one inserted last.
  l->next = entry->entry;
  entry->entry = l;
  return true;
}

void oxl_section_already_linked_table_traverse(oxl_link_info *info,
                                               bool (*func)(oxl_section_already_linked_hash_entry *, void *),
                                               void *data)
{
  // A table that was not created has nothing to visit, and is not created for the sake of the
  // walk.
  if (info->link_hash == nullptr || info->link_hash->already_linked == nullptr)
    return;
  // The step is called through a function of the table's own type.
  struct step {
    bool (*func)(oxl_section_already_linked_hash_entry *, void *);
    void *data;
  } s{func, data};
  oxl_hash_traverse(
      info->link_hash->already_linked,
      [](oxl_hash_entry *h, void *p) {
        // The function and its data travel together through the single data pointer. The structure
        // sits on this function's stack, which is enough because the walk ends before it returns.
        const step *s = static_cast<const step *>(p);
        return s->func(reinterpret_cast<oxl_section_already_linked_hash_entry *>(h), s->data);
      },
      &s);
}

// Returns true when sec is dropped in favour of the earlier section and false when sec is to be
// kept. The messages about differing duplicates do not change that outcome: after any of them sec
// is still dropped.
bool _oxl_handle_already_linked(asection *sec, oxl_section_already_linked *l, oxl_link_info *info)
{
  const bool earlier_is_plugin = (l->sec->owner->flags & OXL_FILE_PLUGIN) != 0;
  switch (sec->flags & OXL_SEC_LINK_DUPLICATES) {
  case OXL_SEC_LINK_DUPLICATES_DISCARD:
    // A plugin's real output replaces the placeholder section.
    if (sec->owner->lto_output && earlier_is_plugin) {
      // The list entry itself is redirected, so that later duplicates are compared with, and
      // replaced by, the real section.
      l->sec = sec;
      return false;
    }
    break;

  case OXL_SEC_LINK_DUPLICATES_ONE_ONLY:
    oxl_link_einfo(info, "%pB: ignoring duplicate section `%pA'\n", static_cast<void *>(sec->owner),
                   static_cast<void *>(sec));
    break;

  case OXL_SEC_LINK_DUPLICATES_SAME_SIZE:
    // A plugin's placeholder does not have the size of the code it stands for, so comparing
    // against it would give false warnings.
    if (!earlier_is_plugin && sec->size != l->sec->size)
      oxl_link_einfo(info, "%pB: duplicate section `%pA' has different size\n", static_cast<void *>(sec->owner),
                     static_cast<void *>(sec));
    break;

  default:  // same contents
    if (earlier_is_plugin)
      break;
    // Sizes are compared first, so the memcmp below stays within both buffers. Two empty sections
    // are equal without being read.
    if (sec->size != l->sec->size) {
      oxl_link_einfo(info, "%pB: duplicate section `%pA' has different size\n", static_cast<void *>(sec->owner),
                     static_cast<void *>(sec));
    } else if (sec->size != 0) {
      oxl_byte *sec_raw = nullptr;
      oxl_byte *l_raw = nullptr;
      // The chain stops at the first step that fails, so at most one message appears. A buffer
      // that was not filled starts out null, which free accepts.
      if (!oxl_malloc_and_get_section(sec->owner, sec, &sec_raw))
        oxl_link_einfo(info, "%pB: could not read contents of section `%pA'\n", static_cast<void *>(sec->owner),
                       static_cast<void *>(sec));
      else if (!oxl_malloc_and_get_section(l->sec->owner, l->sec, &l_raw))
        oxl_link_einfo(info, "%pB: could not read contents of section `%pA'\n", static_cast<void *>(l->sec->owner),
                       static_cast<void *>(l->sec));
      else if (memcmp(sec_raw, l_raw, sec->size) != 0)
        oxl_link_einfo(info, "%pB: duplicate section `%pA' has different contents\n", static_cast<void *>(sec->owner),
                       static_cast<void *>(sec));
      free(sec_raw);
      free(l_raw);
    }
    break;
  }

  // Discarded: its symbols resolve to the section kept in its place.
  oxl_section_link(sec)->output_section = oxl_abs_section_ptr;
  oxl_section_link(sec)->kept_section = l->sec;
  return true;
}

bool _oxl_generic_section_already_linked(oxl *, asection *sec, oxl_link_info *info)
{
  // Group sections are left out even if marked link-once, because the name of one section is not
  // enough to match a whole group.
  if ((sec->flags & OXL_SEC_LINK_ONCE) == 0 || (sec->flags & OXL_SEC_GROUP) != 0)
    return false;
  // Sections are matched by name alone. The first one of a name is recorded and kept, and later
  // ones are judged against it.
  oxl_section_already_linked_hash_entry *list = oxl_section_already_linked_table_lookup(info, sec->name);
  if (list != nullptr && list->entry != nullptr)
    return _oxl_handle_already_linked(sec, list->entry, info);
  if (list == nullptr || !oxl_section_already_linked_table_insert(info, list, sec))
    oxl_link_einfo(info, "%F%P: already_linked_table: %E\n");
  return false;
}

// ---- Sections and symbols after layout ------------------------------------------------------------

asection *_oxl_nearby_section(oxl *obfd, asection *s, oxl_vma addr)
{
  // A neighbour qualifies only if it is neither excluded nor already off the output's list.
  auto kept = [obfd](asection *p) {
    return (p->flags & OXL_SEC_EXCLUDE) == 0 && !oxl_section_removed_from_list(obfd, p);
  };
  asection *prev = s->prev;
  while (prev != nullptr && !kept(prev))
    prev = prev->prev;
  // The forward search starts from the surviving predecessor and not from s, because s may be off
  // the list itself and its own next pointer out of date.
  asection *next = prev != nullptr ? prev->next : obfd->sections;
  while (next != nullptr && !kept(next))
    next = next->next;

  // With a neighbour on one side only, that one is taken; with none at all the symbol becomes
  // absolute.
  if (prev == nullptr)
    return next != nullptr ? next : oxl_abs_section_ptr;
  if (next == nullptr)
    return prev;

  // Prefer the section that is like s in the ways that matter, in order.
  const flagword loaded = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_THREAD_LOCAL;
  if (((prev->flags ^ next->flags) & loaded) != 0) {
    // The previous section wins if the next one differs from s in being allocated or thread-local,
    // or if only the previous one is loaded.
    if (((next->flags ^ s->flags) & (OXL_SEC_ALLOC | OXL_SEC_THREAD_LOCAL)) != 0 ||
        ((prev->flags & OXL_SEC_LOAD) != 0 && (next->flags & OXL_SEC_LOAD) == 0))
      return prev;
  } else if (((prev->flags ^ next->flags) & OXL_SEC_READONLY) != 0) {
    // The two differ in being read-only, so exactly one of them matches s and that one is taken.
    // The code flag is treated alike below.
    if (((next->flags ^ s->flags) & OXL_SEC_READONLY) != 0)
      return prev;
  } else if (((prev->flags ^ next->flags) & OXL_SEC_CODE) != 0) {
    if (((next->flags ^ s->flags) & OXL_SEC_CODE) != 0)
      return prev;
  } else if (addr < next->vma) {
    return prev;
  }
  return next;
}

namespace {

struct fix_excluded_info {
  oxl *obfd;
};

// Moves a defined symbol out of a removed output section without changing its address. It returns
// true in all cases, so the walk covers the whole table.
bool fix_syms(oxl_link_hash_entry *h, void *data)
{
  oxl *obfd = static_cast<fix_excluded_info *>(data)->obfd;
  if (h->state != LINK_HASH_DEFINED && h->state != LINK_HASH_DEFWEAK)
    return true;
  asection *s = h->def_section;
  if (s == nullptr || oxl_output_section(s) == nullptr)
    return true;
  asection *op = oxl_output_section(s);
  if ((op->flags & OXL_SEC_EXCLUDE) != 0 && oxl_section_removed_from_list(obfd, op)) {
    // The value becomes an absolute address and then an offset from the new section. Value 0x10 at
    // output offset 0x20 in a section at 0x1000 gives 0x1030, and with a neighbour at 0x800 the
    // new value is 0x830.
    oxl_vma val = h->def_value + oxl_output_offset(s) + op->vma;
    asection *n = _oxl_nearby_section(obfd, op, val);
    h->def_value = val - n->vma;
    h->def_section = n;
  }
  return true;
}

}  // namespace

void _oxl_fix_excluded_sec_syms(oxl *obfd, oxl_link_info *info)
{
  fix_excluded_info data{obfd};
  oxl_link_hash_traverse(info->link_hash, fix_syms, &data);
}

// Turns a common symbol into a definition at the end of its common section. Calls for an entry in
// another state change nothing and report success.
bool oxl_generic_define_common_symbol(oxl *output_oxl, oxl_link_info *, oxl_link_hash_entry *h)
{
  OXL_ASSERT(h->state == LINK_HASH_COMMON);
  if (h->state != LINK_HASH_COMMON || h->common_info == nullptr)
    return true;
  // The state data is about to be overwritten.
  const oxl_vma size = h->common_size;
  const unsigned int power = h->common_info->alignment_power;
  asection *section = h->common_info->section;

  // The shift is done only for powers below 32, where it is defined; larger ones give 0, which
  // skips the rounding below. With power 3, one octet per byte and a section size of 13, the size
  // is rounded to 16. A symbol of 4 bytes then gets value 16 and the section ends at 20.
  uint32_t alignment = power < 32 ? static_cast<uint32_t>(oxl_octets_per_byte(output_oxl)) << power : 0;
  OXL_ASSERT(alignment != 0 && (alignment & (alignment - 1)) == 0);
  if (alignment != 0 && (alignment & (alignment - 1)) == 0)
    section->size = (section->size + alignment - 1) & ~oxl_size_type{alignment - 1};
  // The offset is aligned only relative to the section, so the section itself must be aligned at
  // least as strictly.
  if (power > section->alignment_power)
    section->alignment_power = power;

  h->state = LINK_HASH_DEFINED;
  h->def_section = section;
  h->def_value = section->size;
  section->size += size;
  // The section now takes up memory but has no stored bytes, which is why
  // default_indirect_link_order writes nothing for it.
  section->flags |= OXL_SEC_ALLOC;
  section->flags &= ~(OXL_SEC_IS_COMMON | OXL_SEC_HAS_CONTENTS);
  return true;
}

oxl_link_hash_entry *oxl_generic_define_start_stop(oxl_link_info *info, const char *symbol, asection *sec)
{
  // The lookup does not create an entry, so the symbol is defined only if something in the link
  // refers to it and nothing has defined it. Null tells the caller that there was no such
  // reference.
  oxl_link_hash_entry *h = oxl_link_hash_lookup(info->link_hash, symbol, false, false, true);
  if (h != nullptr && (h->state == LINK_HASH_UNDEFINED || h->state == LINK_HASH_UNDEFWEAK)) {
    h->state = LINK_HASH_DEFINED;
    h->def_section = sec;
    h->def_value = 0;
    return h;
  }
  return nullptr;
}

// ---- Version scripts -------------------------------------------------------------------------------

oxl_elf_version_tree *oxl_find_version_for_sym(oxl_elf_version_tree *verdefs, const char *sym_name, bool *hide)
{
  // Matches are kept by strength. A pattern other than "*" beats "*", and at equal strength global
  // beats local. So a local "foo*" wins over a global "*", but not over a global "f*".
  oxl_elf_version_tree *global_ver = nullptr, *local_ver = nullptr;
  oxl_elf_version_tree *star_global_ver = nullptr, *star_local_ver = nullptr, *exist_ver = nullptr;

  for (oxl_elf_version_tree *t = verdefs; t != nullptr; t = t->next) {
    if (t->globals.list != nullptr && t->match != nullptr) {
      oxl_elf_version_expr *d = nullptr;
      // Passing the previous match back in continues the search behind it, so each matching
      // expression of the version is seen.
      while ((d = t->match(&t->globals, d, sym_name)) != nullptr) {
        if (d->literal || strcmp(d->pattern, "*") != 0)
          global_ver = t;
        else
          star_global_ver = t;
        if (d->symver)
          exist_ver = t;
        d->script = 1;
        // A literal match settles it.
        if (d->literal)
          break;
      }
      // The loop ends with d null unless a literal match broke out of it, so this stops the walk
      // over the versions for literals alone. Otherwise later versions overwrite earlier matches
      // of the same kind.
      if (d != nullptr)
        break;
    }
    if (t->locals.list != nullptr && t->match != nullptr) {
      oxl_elf_version_expr *d = nullptr;
      while ((d = t->match(&t->locals, d, sym_name)) != nullptr) {
        if (d->literal || strcmp(d->pattern, "*") != 0)
          local_ver = t;
        else
          star_local_ver = t;
        d->script = 1;
        // A literal local name overrides global patterns found so far, so these are forgotten
        // before the search ends.
        if (d->literal) {
          global_ver = nullptr;
          star_global_ver = nullptr;
          break;
        }
      }
      if (d != nullptr)
        break;
    }
  }

  if (global_ver == nullptr && local_ver == nullptr)
    global_ver = star_global_ver;
  // A global match hides the symbol only when the last version with a symver match is this same
  // one.
  if (global_ver != nullptr) {
    *hide = exist_ver == global_ver;
    return global_ver;
  }
  if (local_ver == nullptr)
    local_ver = star_local_ver;
  if (local_ver != nullptr) {
    *hide = true;
    return local_ver;
  }
  // Without a match *hide is left untouched, so the caller has to initialize it.
  return nullptr;
}

bool oxl_hide_sym_by_version(oxl_elf_version_tree *verdefs, const char *sym_name)
{
  // The starting value is the answer for a symbol that no version mentions.
  bool hide = false;
  oxl_find_version_for_sym(verdefs, sym_name, &hide);
  return hide;
}

// ---- Stubs of targets that cannot link -------------------------------------------------------------

namespace {

// Sets the error and passes the value through, so each stub below can fail in one statement with
// whatever its return type uses for failure.
template <typename T>
T refuse(T value)
{
  oxl_set_error(oxl_error_invalid_operation);
  return value;
}

}  // namespace

int _oxl_nolink_sizeof_headers(oxl *, oxl_link_info *)
{
  return refuse(0);
}
bool _oxl_nolink_oxl_relax_section(oxl *, asection *, oxl_link_info *, bool *)
{
  return refuse(false);
}
oxl_byte *_oxl_nolink_oxl_get_relocated_section_contents(oxl *, oxl_link_info *, oxl_link_order *, oxl_byte *, bool,
                                                         asymbol **)
{
  return refuse<oxl_byte *>(nullptr);
}
bool _oxl_nolink_oxl_lookup_section_flags(oxl_link_info *, flag_info *, asection *)
{
  return refuse(false);
}
bool _oxl_nolink_oxl_is_group_section(oxl *, const asection *)
{
  return refuse(false);
}
bool _oxl_nolink_oxl_discard_group(oxl *, asection *)
{
  return refuse(false);
}
oxl_link_hash_table *_oxl_nolink_oxl_link_hash_table_create(oxl *)
{
  return refuse<oxl_link_hash_table *>(nullptr);
}
// These two have no result through which to report anything, so they do nothing and leave the
// error unset.
void _oxl_nolink_oxl_link_just_syms(asection *, oxl_link_info *) {}
void _oxl_nolink_oxl_copy_link_hash_symbol_type(oxl *, oxl_link_hash_entry *, oxl_link_hash_entry *) {}
bool _oxl_nolink_oxl_link_split_section(oxl *, asection *)
{
  return refuse(false);
}
bool _oxl_nolink_section_already_linked(oxl *, asection *, oxl_link_info *)
{
  // For the generic function false means that the section is kept, so here the error code is what
  // marks the refusal.
  return refuse(false);
}
bool _oxl_nolink_oxl_define_common_symbol(oxl *, oxl_link_info *, oxl_link_hash_entry *)
{
  return refuse(false);
}
oxl_link_hash_entry *_oxl_nolink_oxl_define_start_stop(oxl_link_info *, const char *, asection *)
{
  // Null is also the ordinary answer of oxl_generic_define_start_stop when nothing refers to the
  // symbol; only the error set here tells the two apart.
  return refuse<oxl_link_hash_entry *>(nullptr);
}
