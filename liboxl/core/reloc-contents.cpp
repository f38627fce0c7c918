// Section contents with their relocations applied: the generic reader
// behind every target's get_relocated_section_contents slot, and the
// simple reader the debug-information code uses on relocatable objects.
//
// The simple reader needs no real link.  It makes a throw-away one: the
// object is both the output and the only input, every debug section (and
// every section not yet placed) is its own output section at offset 0, so
// that relocations against it resolve to offsets within it, and the
// callbacks report nothing.  Whatever it changes on the object it puts
// back before it returns.

#include "oxl-internal.h"
#include "oxl-link.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// Whether a relocation no longer applies: its symbol's section was
// discarded, or (in the throw-away link) a debug section refers to an
// undefined symbol.
bool neutralised(const asymbol *symbol, const asection *input_section, const oxl_link_info *info)
{
  const asection *s = symbol->section;
  if (oxl_is_abs_section(s))
    return false;
  if (oxl_output_section(s) != nullptr && oxl_is_abs_section(oxl_output_section(s)) &&
      s->sec_info_type != SEC_INFO_TYPE_MERGE && s->sec_info_type != SEC_INFO_TYPE_JUST_SYMS)
    return true;
  return oxl_is_und_section(s) && (input_section->flags & OXL_SEC_DEBUGGING) != 0 &&
         info->output_oxl == info->input_oxls;
}

}  // namespace

oxl_byte *oxl_generic_get_relocated_section_contents(oxl *abfd, oxl_link_info *link_info, oxl_link_order *link_order,
                                                     oxl_byte *data, bool relocatable, asymbol **symbols)
{
  asection *input_section = link_order->u.indirect.section;
  oxl *input_oxl = input_section->owner;
  oxl_byte *orig_data = data;

  long reloc_size = oxl_get_reloc_upper_bound(input_oxl, input_section);
  if (reloc_size < 0)
    return nullptr;
  if (!oxl_get_full_section_contents(input_oxl, input_section, &data))
    return nullptr;
  if (data == nullptr)
    return nullptr;
  // A buffer this call made is the caller's only on success.
  auto fail = [&]() -> oxl_byte * {
    if (data != orig_data)
      free(data);
    return nullptr;
  };
  if (reloc_size == 0)
    return data;

  oxl_heap_ptr<reloc_entry *> relocs(static_cast<reloc_entry **>(oxl_malloc(static_cast<oxl_size_type>(reloc_size))));
  if (relocs == nullptr)
    return fail();
  long reloc_count = oxl_canonicalize_reloc(input_oxl, input_section, relocs.get(), symbols);
  if (reloc_count < 0)
    return fail();
  if (reloc_count == 0 || relocs.get()[0] == nullptr)
    return data;

  const unsigned int opb = oxl_octets_per_byte(input_oxl);
  for (long i = 0; i < reloc_count && relocs.get()[i] != nullptr; i++) {
    reloc_entry *entry = relocs.get()[i];
    char *error_message = nullptr;
    reloc_status r;

    asymbol *symbol = entry->sym_ptr_ptr != nullptr ? *entry->sym_ptr_ptr : nullptr;
    if (symbol == nullptr || symbol->section == nullptr) {
      oxl_link_einfo(link_info, "%X%P: %pB(%pA): error: relocation for offset %V has no value\n",
                     static_cast<void *>(abfd), static_cast<void *>(input_section), entry->address);
      return fail();
    }

    if (neutralised(symbol, input_section, link_info)) {
      if (entry->howto != nullptr) {
        // A field out of range is left alone; the entry is dropped all
        // the same.
        _oxl_clear_contents(entry->howto, input_oxl, input_section, data, entry->address * opb);
      }
      entry->sym_ptr_ptr = &oxl_section_link(oxl_abs_section_ptr)->symbol;
      entry->addend = 0;
      entry->howto = const_cast<reloc_howto *>(&oxl_empty_howto);
      r = RELOC_STATUS_OK;
    } else {
      r = oxl_perform_relocation(input_oxl, entry, data, input_section, relocatable ? abfd : nullptr, &error_message);
    }

    if (relocatable) {
      // The final link sized the output section's array for these.
      asection *os = oxl_output_section(input_section);
      OXL_ASSERT(os != nullptr && oxl_section_link(os)->out_relocation != nullptr);
      if (os != nullptr && oxl_section_link(os)->out_relocation != nullptr)
        oxl_section_link(os)->out_relocation[os->reloc_count++] = entry;
    }

    const oxl_link_callbacks *cb = link_info->link_callbacks;
    switch (r) {
    case RELOC_STATUS_OK:
      break;
    case RELOC_STATUS_UNDEFINED:
      if (cb != nullptr && cb->undefined_symbol != nullptr)
        cb->undefined_symbol(link_info, symbol->name, input_oxl, input_section, entry->address, true);
      break;
    case RELOC_STATUS_DANGEROUS:
      OXL_ASSERT(error_message != nullptr);
      if (cb != nullptr && cb->reloc_dangerous != nullptr)
        cb->reloc_dangerous(link_info, error_message, input_oxl, input_section, entry->address);
      break;
    case RELOC_STATUS_OVERFLOW:
      if (cb != nullptr && cb->reloc_overflow != nullptr)
        cb->reloc_overflow(link_info, nullptr, symbol->name, entry->howto->name, entry->addend, input_oxl,
                           input_section, entry->address);
      break;
    case RELOC_STATUS_OUT_OF_RANGE:
      oxl_link_einfo(link_info, "%X%P: %pB(%pA): relocation \"%pR\" goes out of range\n", static_cast<void *>(abfd),
                     static_cast<void *>(input_section), static_cast<void *>(entry));
      return fail();
    case RELOC_STATUS_NOT_SUPPORTED:
      oxl_link_einfo(link_info, "%X%P: %pB(%pA): relocation \"%pR\" is not supported\n", static_cast<void *>(abfd),
                     static_cast<void *>(input_section), static_cast<void *>(entry));
      return fail();
    default:
      oxl_link_einfo(link_info, "%X%P: %pB(%pA): relocation \"%pR\" returns an unrecognized value %x\n",
                     static_cast<void *>(abfd), static_cast<void *>(input_section), static_cast<void *>(entry),
                     static_cast<unsigned int>(r));
      break;
    }
  }
  return data;
}

// ---- The throw-away link --------------------------------------------------------------------

namespace {

void simple_dummy_warning(oxl_link_info *, const char *, const char *, oxl *, asection *, oxl_vma) {}
void simple_dummy_undefined_symbol(oxl_link_info *, const char *, oxl *, asection *, oxl_vma, bool) {}
void simple_dummy_reloc_overflow(oxl_link_info *, oxl_link_hash_entry *, const char *, const char *, oxl_vma, oxl *,
                                 asection *, oxl_vma)
{
}
void simple_dummy_reloc_dangerous(oxl_link_info *, const char *, oxl *, asection *, oxl_vma) {}
void simple_dummy_unattached_reloc(oxl_link_info *, const char *, oxl *, asection *, oxl_vma) {}
void simple_dummy_multiple_definition(oxl_link_info *, oxl_link_hash_entry *, oxl *, asection *, oxl_vma) {}
void simple_dummy_einfo(const char *, ...) {}

oxl_link_callbacks make_simple_callbacks()
{
  oxl_link_callbacks cb{};
  cb.warning = simple_dummy_warning;
  cb.undefined_symbol = simple_dummy_undefined_symbol;
  cb.reloc_overflow = simple_dummy_reloc_overflow;
  cb.reloc_dangerous = simple_dummy_reloc_dangerous;
  cb.unattached_reloc = simple_dummy_unattached_reloc;
  cb.multiple_definition = simple_dummy_multiple_definition;
  cb.einfo = simple_dummy_einfo;
  return cb;
}

const oxl_link_callbacks simple_callbacks = make_simple_callbacks();

struct saved_output_info {
  oxl_vma offset;
  asection *section;
};

// Sections as they were before the throw-away link, by section index.
struct saved_outputs {
  oxl_heap_ptr<saved_output_info> slots;
  unsigned int count = 0;
};

bool simple_save_output_info(oxl *abfd, saved_outputs *saved)
{
  saved->count = abfd->section_count;
  saved->slots.reset(
      static_cast<saved_output_info *>(oxl_zmalloc2(saved->count ? saved->count : 1, sizeof(saved_output_info))));
  if (saved->slots == nullptr)
    return false;
  for (asection *sec = abfd->sections; sec != nullptr; sec = sec->next) {
    if (sec->index >= 0 && static_cast<unsigned int>(sec->index) < saved->count) {
      saved->slots.get()[sec->index] = {oxl_output_offset(sec), oxl_output_section(sec)};
    }
    if ((sec->flags & OXL_SEC_DEBUGGING) != 0 || oxl_output_section(sec) == nullptr) {
      oxl_section_link(sec)->output_section = sec;
      oxl_section_link(sec)->output_offset = 0;
    }
  }
  return true;
}

void simple_restore_output_info(oxl *abfd, const saved_outputs &saved)
{
  for (asection *sec = abfd->sections; sec != nullptr; sec = sec->next)
    if (sec->index >= 0 && static_cast<unsigned int>(sec->index) < saved.count) {
      oxl_section_link(sec)->output_section = saved.slots.get()[sec->index].section;
      oxl_section_link(sec)->output_offset = saved.slots.get()[sec->index].offset;
    }
}

}  // namespace

oxl_byte *oxl_simple_get_relocated_section_contents(oxl *abfd, asection *sec, oxl_byte *outbuf, asymbol **symbol_table)
{
  // Executables and shared objects are never relocated here.
  if ((abfd->flags & (OXL_FILE_HAS_RELOC | OXL_FILE_EXEC | OXL_FILE_DYNAMIC)) != OXL_FILE_HAS_RELOC ||
      (sec->flags & OXL_SEC_RELOC) == 0) {
    oxl_byte *p = outbuf;
    if (!oxl_get_full_section_contents(abfd, sec, &p))
      return nullptr;
    return outbuf != nullptr ? outbuf : p;
  }

  oxl_link_info link_info{};
  link_info.output_oxl = abfd;
  link_info.input_oxls = abfd;
  link_info.input_tail = &abfd->link.next_input;
  link_info.link_callbacks = &simple_callbacks;

  oxl *saved_next = abfd->link.next_input;
  abfd->link.next_input = nullptr;
  link_info.link_hash = _oxl_generic_link_hash_table_create(abfd);
  if (link_info.link_hash == nullptr) {
    abfd->link.next_input = saved_next;
    return nullptr;
  }

  oxl_link_order link_order{};
  link_order.type = LINK_ORDER_INDIRECT;
  link_order.offset = 0;
  link_order.size = sec->size;
  link_order.u.indirect.section = sec;

  oxl_byte *data = nullptr;
  saved_outputs saved;
  bool ready = simple_save_output_info(abfd, &saved);
  if (ready && symbol_table == nullptr) {
    // The entries the format reads now and keeps on the section point
    // into this table, so it lives as long as the handle.
    ready = _oxl_generic_link_add_symbols(abfd, &link_info);
    long storage = ready ? abfd->target->get_symtab_upper_bound(abfd) : -1;
    if (storage < 0) {
      ready = false;
    } else {
      // Room for the null that ends the table in any case.
      oxl_size_type bytes = std::max(static_cast<oxl_size_type>(storage), oxl_size_type{sizeof(asymbol *)});
      symbol_table = static_cast<asymbol **>(oxl_alloc(abfd, bytes));
      ready = symbol_table != nullptr && abfd->target->canonicalize_symtab(abfd, symbol_table) >= 0;
    }
  }
  if (ready) {
    // Without a caller's buffer the reader allocates one of the section's
    // size, checked against the file, and frees it itself on failure.
    data = oxl_get_relocated_section_contents(abfd, &link_info, &link_order, outbuf, false, symbol_table);
  }

  if (saved.slots != nullptr)
    simple_restore_output_info(abfd, saved);
  _oxl_generic_link_hash_table_free(abfd);
  abfd->link.next_input = saved_next;
  return data;
}
