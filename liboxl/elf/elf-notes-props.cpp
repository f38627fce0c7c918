// Program properties: the descriptor of a "ZUN" note of type 5 in
// ".note.zun.property" is a run of properties, each u32 type, u32 data
// size, the data, padded to the class's alignment (4 in ELF32, 8 in
// ELF64).  A file keeps one node per type, sorted by type.  Type 1 is the
// stack size (an address-sized number), type 2 "no copy on protected"
// (no data); types from 0xc0000000 belong to the processor, from
// 0xe0000000 to users.
//
// Written back, the section is a note header (namesz 4, descsz, type 5),
// "ZUN\0", then every property not marked for removal.

#include "elf-oxl.h"

#include <cstdlib>
#include <cstring>

namespace {

unsigned int property_align(const oxl *abfd)
{
  return get_elf_backend_data(abfd)->s->elfclass == ELFCLASS64 ? 8 : 4;
}

oxl_size_type round_up(oxl_size_type v, unsigned int align)
{
  return (v + align - 1) & ~static_cast<oxl_size_type>(align - 1);
}

// The data size a property is written with.
unsigned int written_size(const elf_property &p, unsigned int align)
{
  return p.pr_type == ZUN_PROPERTY_STACK_SIZE ? align : p.pr_datasz;
}

}  // namespace

elf_property *_oxl_elf_get_property(oxl *abfd, unsigned int type, unsigned int datasz)
{
  if (!is_elf_handle(abfd)) {
    // A caller's mistake: reported, and the caller gives up.
    oxl_assert(__FILE__, __LINE__);
    oxl_set_error(oxl_error_invalid_operation);
    return nullptr;
  }
  elf_property_list **link = &elf_tdata(abfd)->properties;
  for (; *link != nullptr; link = &(*link)->next) {
    elf_property &p = (*link)->property;
    if (p.pr_type == type) {
      if (datasz > p.pr_datasz)
        p.pr_datasz = datasz;
      return &p;
    }
    if (p.pr_type > type)
      break;
  }
  auto *node = static_cast<elf_property_list *>(oxl_zalloc(abfd, sizeof(elf_property_list)));
  if (node == nullptr) {
    _oxl_error_handler("%pB: out of memory in _oxl_elf_get_property", abfd);
    return nullptr;
  }
  node->property.pr_type = type;
  node->property.pr_datasz = datasz;
  node->next = *link;
  *link = node;
  return &node->property;
}

bool _oxl_elf_parse_zun_properties(oxl *abfd, elf_internal_note *note)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const unsigned int align = property_align(abfd);
  auto bad_size = [&] {
    _oxl_error_handler("warning: %pB: corrupt ZUN_PROPERTY_TYPE (%ld) size: %#lx", abfd, static_cast<long>(note->type),
                       static_cast<unsigned long>(note->descsz));
    return false;
  };
  auto corrupt = [&] {
    elf_tdata(abfd)->properties = nullptr;
    return false;
  };
  if (note->descsz < 8 || note->descsz % align != 0)
    return bad_size();

  byte_reader props = oxl_header_reader(abfd, note->descdata, note->descsz);
  while (!props.at_end()) {
    if (!props.has(8))
      return bad_size();
    const unsigned int type = props.u32();
    const unsigned int datasz = props.u32();
    if (!props.has(datasz)) {
      _oxl_error_handler("warning: %pB: corrupt ZUN_PROPERTY_TYPE (%ld) type (0x%x) datasz: 0x%x", abfd,
                         static_cast<long>(note->type), type, datasz);
      return corrupt();
    }

    bool handled = false;
    if (type >= ZUN_PROPERTY_LOPROC) {
      if (bed->elf_machine_code == EM_NONE) {
        handled = true;  // no machine, no processor properties: ignored silently
      } else if (type < ZUN_PROPERTY_LOUSER && bed->parse_zun_properties != nullptr) {
        const int kind = bed->parse_zun_properties(abfd, type, const_cast<oxl_byte *>(props.here()), datasz);
        if (kind == property_corrupt)
          return corrupt();
        handled = kind != property_ignored;
      }
    } else if (type == ZUN_PROPERTY_STACK_SIZE) {
      if (datasz != align) {
        _oxl_error_handler("warning: %pB: corrupt stack size: 0x%x", abfd, datasz);
        return corrupt();
      }
      elf_property *prop = _oxl_elf_get_property(abfd, type, datasz);
      if (prop == nullptr)
        return false;
      prop->u.number = props.uint_at(props.pos, align);
      prop->pr_kind = property_number;
      handled = true;
    } else if (type == ZUN_PROPERTY_NO_COPY_ON_PROTECTED) {
      if (datasz != 0) {
        _oxl_error_handler("warning: %pB: corrupt no copy on protected size: 0x%x", abfd, datasz);
        return corrupt();
      }
      elf_property *prop = _oxl_elf_get_property(abfd, type, datasz);
      if (prop == nullptr)
        return false;
      elf_tdata(abfd)->has_no_copy_on_protected = 1;
      prop->pr_kind = property_number;
      handled = true;
    }
    if (!handled)
      _oxl_error_handler("warning: %pB: unsupported ZUN_PROPERTY_TYPE (%ld) type: 0x%x", abfd,
                         static_cast<long>(note->type), type);
    // What is left is a multiple of the alignment, so the padding fits.
    props.skip(round_up(datasz, align));
  }
  return true;
}

bool elf_merge_zun_properties(oxl_link_info *info, oxl *abfd, elf_property *aprop, elf_property *bprop)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const unsigned int type = aprop != nullptr ? aprop->pr_type : bprop->pr_type;
  if (type >= ZUN_PROPERTY_LOPROC && type < ZUN_PROPERTY_LOUSER && bed->merge_zun_properties != nullptr)
    return bed->merge_zun_properties(info, abfd, aprop, bprop);
  switch (type) {
  case ZUN_PROPERTY_STACK_SIZE:
    if (aprop != nullptr && bprop != nullptr) {
      if (bprop->u.number > aprop->u.number) {
        aprop->u.number = bprop->u.number;
        return true;
      }
      return false;
    }
    return aprop == nullptr;
  case ZUN_PROPERTY_NO_COPY_ON_PROTECTED:
    return aprop == nullptr;
  default:
    // A type no merge rule covers is not kept (and reported: the parser
    // keeps no such property).
    oxl_assert(__FILE__, __LINE__);
    return false;
  }
}

oxl_size_type elf_zun_property_section_size(elf_property_list *list, unsigned int align)
{
  oxl_size_type size = 16;
  for (; list != nullptr; list = list->next)
    if (list->property.pr_kind != property_remove)
      size += round_up(8 + static_cast<oxl_size_type>(written_size(list->property, align)), align);
  return size;
}

void elf_write_zun_properties(oxl *abfd, oxl_byte *contents, elf_property_list *list, oxl_size_type size,
                              unsigned int align)
{
  const oxl_target *t = abfd->target;
  if (size < 16)
    return;
  t->header_put_32(4, contents);
  t->header_put_32(size - 16, contents + 4);
  t->header_put_32(NT_ZUN_PROPERTY_TYPE_0, contents + 8);
  memcpy(contents + 12, "ZUN", 4);
  oxl_size_type off = 16;
  for (; list != nullptr; list = list->next) {
    const elf_property &p = list->property;
    if (p.pr_kind == property_remove)
      continue;
    const unsigned int datasz = written_size(p, align);
    const oxl_size_type room = round_up(8 + static_cast<oxl_size_type>(datasz), align);
    if (room > size - off) {
      OXL_ASSERT(room <= size - off);
      return;
    }
    t->header_put_32(p.pr_type, contents + off);
    t->header_put_32(datasz, contents + off + 4);
    if (datasz == 4)
      t->header_put_32(p.u.number, contents + off + 8);
    else if (datasz == 8)
      t->header_put_64(p.u.number, contents + off + 8);
    off += room;
  }
}

oxl_size_type _oxl_elf_convert_zun_property_size(oxl *ibfd, oxl *obfd)
{
  return elf_zun_property_section_size(elf_tdata(ibfd)->properties, property_align(obfd));
}

bool _oxl_elf_convert_zun_properties(oxl *ibfd, asection *isec, oxl *obfd, oxl_byte **ptr, oxl_size_type *ptr_size)
{
  asection *osec = oxl_output_section(isec);
  if (osec == nullptr)
    return true;
  const unsigned int align = property_align(obfd);
  const oxl_size_type size = osec->size;
  if (isec->size < size || *ptr == nullptr) {
    auto *grown = static_cast<oxl_byte *>(oxl_malloc(size == 0 ? 1 : size));
    if (grown == nullptr)
      return false;
    free(*ptr);
    *ptr = grown;
  }
  *ptr_size = size;
  osec->alignment_power = align == 8 ? 3 : 2;
  memset(*ptr, 0, static_cast<size_t>(size));
  elf_write_zun_properties(obfd, *ptr, elf_tdata(ibfd)->properties, size, align);
  return true;
}
