// The ELF data model's helpers: the per-file and per-section blocks, empty
// symbols, lookups by section index, the two symbol-name hashes, and the
// library defaults that every back-end table installs.

#include "elf-oxl.h"
#include "elf-write.h"
#include "oxl-dwarf.h"

#include <cstring>

bool oxl_elf_allocate_object(oxl *abfd, size_t object_size, int object_id)
{
  // A back end's block begins with the generic one; a smaller request is
  // a programming error, and the generic fields must still fit.
  if (object_size < sizeof(elf_object_data)) {
    OXL_ASSERT(object_size >= sizeof(elf_object_data));
    object_size = sizeof(elf_object_data);
  }
  auto *tdata = static_cast<elf_object_data *>(oxl_alloc(abfd, object_size));
  if (tdata == nullptr)
    return false;
  memset(tdata, 0, object_size);
  tdata->object_id = static_cast<unsigned int>(object_id) & 0x3f;
  if (abfd->direction != OXL_DIRECTION_READ) {
    auto *o = static_cast<elf_output_data *>(oxl_zalloc(abfd, sizeof(elf_output_data)));
    if (o == nullptr) {
      oxl_release(abfd, tdata);
      return false;
    }
    o->program_header_size = static_cast<oxl_size_type>(-1);
    tdata->o = o;
  }
  abfd->format_data = tdata;
  return true;
}

elf_dynamic_headers *_oxl_elf_dynamic_headers(oxl *abfd)
{
  elf_object_data *tdata = elf_tdata(abfd);
  if (tdata->dyn_hdrs == nullptr)
    tdata->dyn_hdrs = static_cast<elf_dynamic_headers *>(oxl_zalloc(abfd, sizeof(elf_dynamic_headers)));
  return tdata->dyn_hdrs;
}

bool oxl_elf_make_object(oxl *abfd)
{
  return oxl_elf_allocate_object(abfd, sizeof(elf_object_data), get_elf_backend_data(abfd)->target_id);
}

bool oxl_elf_mkcorefile(oxl *abfd)
{
  if (!abfd->target->set_format[OXL_FORMAT_OBJECT](abfd))
    return false;
  auto *core = static_cast<elf_core_data *>(oxl_zalloc(abfd, sizeof(elf_core_data)));
  if (core == nullptr)
    return false;
  elf_tdata(abfd)->core = core;
  return true;
}

const elf_section_link_data elf_section_link_zero{};

elf_section_link_data *_oxl_elf_make_section_link(elf_section_data *esd)
{
  const asection *sec = esd->this_hdr.oxl_section;
  if (sec == nullptr || sec->owner == nullptr)
    OXL_ABORT();
  oxl_section_link_data *l = oxl_section_link(sec);
  if (l->format_link == nullptr) {
    l->format_link = oxl_zalloc(sec->owner, sizeof(elf_section_link_data));
    // Callers hold no way to report a failure here; a block this small not
    // being had means the process is out of memory.
    if (l->format_link == nullptr)
      OXL_ABORT();
  }
  return static_cast<elf_section_link_data *>(l->format_link);
}

// What a reader left for the making of the link blocks (elf-sections.cpp):
// the relocation header taken for the section, and its linked section.
// The section's core block has just been made.
void _oxl_elf_fill_section_link(asection *sec)
{
  auto *esd = elf_section_data_of(sec);
  if (esd == nullptr || sec->owner == nullptr || !is_elf_handle(sec->owner))
    return;
  elf_section_link_data *l = elf_section_link(esd);
  if (esd->deferred_reloc_idx != 0 && esd->deferred_reloc_idx < elf_numsections(sec->owner)) {
    elf_internal_shdr *rel = elf_elfsections(sec->owner)[esd->deferred_reloc_idx];
    (rel->sh_type == SHT_RELA ? l->rela.hdr : l->rel.hdr) = rel;
    sec->link->rel_filepos = rel->sh_offset;
  }
  if (esd->deferred_linked_to)
    l->linked_to = oxl_section_from_elf_index(sec->owner, esd->this_hdr.sh_link);
  esd->deferred_reloc_idx = 0;
  esd->deferred_linked_to = 0;
}

bool _oxl_elf_new_section_hook(oxl *abfd, asection *sec)
{
  if (sec->section_data == nullptr) {
    void *sdata = oxl_zalloc(abfd, sizeof(elf_section_data));
    if (sdata == nullptr)
      return false;
    sec->section_data = sdata;
  }
  elf_section_data_of(sec)->this_hdr.oxl_section = sec;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  sec->use_rela_p = bed->default_use_rela;

  // Output sections with well-known names get their ELF type and flags
  // preset; sections read from a file take theirs from the header.
  if (abfd->direction != OXL_DIRECTION_READ || (sec->flags & OXL_SEC_LINKER_CREATED) != 0) {
    const elf_special_section *ssect = bed->get_sec_type_attr(abfd, sec);
    if (ssect != nullptr && (sec->flags == 0 || (sec->flags & OXL_SEC_LINKER_CREATED) != 0 ||
                             ssect->type == SHT_INIT_ARRAY || ssect->type == SHT_FINI_ARRAY)) {
      elf_section_data_of(sec)->this_hdr.sh_type = ssect->type;
      elf_section_data_of(sec)->this_hdr.sh_flags = ssect->attr;
    }
  }
  // A section read from a file gets its symbol when first asked for
  // (oxl_section_symbol): most are never asked, and a file may hold
  // hundreds of thousands.
  if (abfd->direction == OXL_DIRECTION_READ && (sec->flags & OXL_SEC_LINKER_CREATED) == 0)
    return true;
  return _oxl_generic_new_section_hook(abfd, sec);
}

asymbol *_oxl_elf_make_empty_symbol(oxl *abfd)
{
  auto *sym = static_cast<elf_symbol *>(oxl_zalloc(abfd, sizeof(elf_symbol)));
  if (sym == nullptr)
    return nullptr;
  sym->symbol.owner = abfd;
  return &sym->symbol;
}

asection *oxl_section_from_elf_index(oxl *abfd, unsigned int index)
{
  if (index >= elf_numsections(abfd))
    return nullptr;
  return elf_elfsections(abfd)[index]->oxl_section;
}

bool oxl_elf_is_group_section(oxl *, const asection *sec)
{
  return sec->section_data != nullptr && elf_next_in_group(sec) != nullptr;
}

elf_internal_shdr *_oxl_elf_single_rel_hdr(asection *sec)
{
  const elf_section_link_data *d = elf_section_link_peek(sec);
  if (d->rel.hdr == nullptr)
    return d->rela.hdr;
  if (d->rela.hdr == nullptr)
    return d->rel.hdr;
  OXL_ASSERT(false);
  return d->rel.hdr;
}

unsigned int oxl_elf_get_default_section_type(flagword flags)
{
  if ((flags & (OXL_SEC_ALLOC | OXL_SEC_IS_COMMON)) != 0 && (flags & (OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS)) == 0)
    return SHT_NOBITS;
  return SHT_PROGBITS;
}

long oxl_get_elf_phdr_upper_bound(oxl *abfd)
{
  if (!is_elf_handle(abfd)) {
    oxl_set_error(oxl_error_wrong_format);
    return -1;
  }
  return static_cast<long>(elf_elfheader(abfd)->e_phnum * sizeof(elf_internal_phdr));
}

int oxl_get_elf_phdrs(oxl *abfd, void *phdrs)
{
  if (!is_elf_handle(abfd)) {
    oxl_set_error(oxl_error_wrong_format);
    return -1;
  }
  unsigned int num = elf_elfheader(abfd)->e_phnum;
  if (num != 0 && elf_tdata(abfd)->phdr != nullptr)
    memcpy(phdrs, elf_tdata(abfd)->phdr, num * sizeof(elf_internal_phdr));
  return static_cast<int>(num);
}

const char *oxl_elf_get_dt_soname(oxl *abfd)
{
  if (is_elf_handle(abfd) && abfd->format == OXL_FORMAT_OBJECT)
    return elf_tdata(abfd)->dt_name;
  return nullptr;
}

unsigned long oxl_elf_hash(const char *name)
{
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
    h = (h << 4) + *p;
    uint32_t g = h & 0xf0000000u;
    if (g != 0)
      h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

unsigned long oxl_elf_zun_hash(const char *name)
{
  uint32_t h = 5381;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++)
    h = h * 33 + *p;
  return h;
}

bool _oxl_elf_close_and_cleanup(oxl *abfd)
{
  // The DWARF reader keeps heap buffers (and perhaps a separate debug
  // file) behind its arena block; the other caches hung on the blocks live
  // in the arena and go with it.  Archives close their member cache, and a
  // member leaves its archive's.
  if ((abfd->format == OXL_FORMAT_OBJECT || abfd->format == OXL_FORMAT_CORE) && is_elf_handle(abfd)) {
    elf_output_data *o = elf_tdata(abfd)->o;
    if (o != nullptr) {
      _oxl_elf_strtab_free(o->strtab_ptr);
      o->strtab_ptr = nullptr;
    }
  }
  if (abfd->format == OXL_FORMAT_OBJECT && is_elf_handle(abfd))
    _oxl_dwarf2_cleanup_debug_info(abfd, &elf_tdata(abfd)->dwarf2_find_line_info);
  return _oxl_archive_close_and_cleanup(abfd);
}

bool _oxl_elf_set_arch_mach(oxl *abfd, oxl_architecture arch, unsigned long machine)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  if (arch != bed->arch && arch != OXL_ARCH_UNKNOWN && bed->arch != OXL_ARCH_UNKNOWN)
    return false;
  // The unknown architecture has no record of its own in the list.
  if (arch == OXL_ARCH_UNKNOWN) {
    abfd->arch_info = &oxl_default_arch_struct;
    return true;
  }
  return oxl_default_set_arch_mach(abfd, arch, machine);
}

// ---- Library defaults of the always-present hooks ------------------------------------------

oxl_size_type _oxl_elf_maybe_function_sym(const asymbol *sym, asection *sec, oxl_vma *code_off)
{
  constexpr flagword not_code =
      OXL_SYM_SECTION_SYM | OXL_SYM_FILE | OXL_SYM_OBJECT | OXL_SYM_THREAD_LOCAL | OXL_SYM_RELC | OXL_SYM_SRELC;
  if ((sym->flags & not_code) != 0 || sym->section != sec)
    return 0;
  *code_off = sym->value;
  oxl_size_type size = 0;
  if ((sym->flags & OXL_SYM_SYNTHETIC) == 0)
    size = reinterpret_cast<const elf_symbol *>(sym)->internal_elf_sym.st_size;
  return size == 0 ? 1 : size;
}
