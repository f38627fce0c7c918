// The handle queries that only ELF files answer: the small-data (gp)
// settings, recorded program headers, the alternative machine codes and
// the page sizes of a named ELF target; they do nothing for other
// flavours.  And the format hooks through which generic code asks an ELF
// handle its address size, sign extension, section groups and compression
// headers (oxl_format_hooks, filled in oxl_elf32_target_defaults).

#include "elf-oxl.h"

#include <cstring>

static bool is_elf(const oxl *abfd)
{
  return abfd->target != nullptr && abfd->target->flavour == OXL_FLAVOUR_ELF;
}

// An ELF object handle whose ELF data exists.
static bool is_elf_object(const oxl *abfd)
{
  return is_elf(abfd) && abfd->format == OXL_FORMAT_OBJECT && abfd->format_data != nullptr;
}

unsigned int oxl_get_gp_size(oxl *abfd)
{
  if (is_elf_object(abfd))
    return elf_tdata(abfd)->gp_size;
  return 0;
}

void oxl_set_gp_size(oxl *abfd, unsigned int size)
{
  if (is_elf_object(abfd))
    elf_tdata(abfd)->gp_size = size;
}

oxl_vma _oxl_get_gp_value(oxl *abfd)
{
  if (abfd != nullptr && is_elf_object(abfd))
    return elf_tdata(abfd)->gp;
  return 0;
}

void _oxl_set_gp_value(oxl *abfd, oxl_vma value)
{
  if (abfd == nullptr)
    OXL_ABORT();
  if (is_elf_object(abfd))
    elf_tdata(abfd)->gp = value;
}

bool oxl_record_phdr(oxl *abfd, unsigned long type, bool flags_valid, flagword flags, bool at_valid, oxl_vma at,
                     bool includes_filehdr, bool includes_phdrs, unsigned int count, asection **secs)
{
  if (!is_elf(abfd))
    return true;
  if (abfd->format_data == nullptr || elf_tdata(abfd)->o == nullptr) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  oxl_size_type amt = sizeof(elf_segment_map) + (count > 0 ? count - 1 : 0) * sizeof(asection *);
  auto *m = static_cast<elf_segment_map *>(oxl_zalloc(abfd, amt));
  if (m == nullptr)
    return false;
  m->p_type = type;
  m->p_flags = flags;
  m->p_paddr = at;
  m->p_flags_valid = flags_valid;
  m->p_paddr_valid = at_valid;
  m->includes_filehdr = includes_filehdr;
  m->includes_phdrs = includes_phdrs;
  m->count = count;
  if (count > 0)
    memcpy(m->sections, secs, count * sizeof(asection *));

  elf_segment_map **pm = &elf_seg_map(abfd);
  while (*pm != nullptr)
    pm = &(*pm)->next;
  *pm = m;
  return true;
}

bool oxl_alt_mach_code(oxl *abfd, int alternative)
{
  if (!is_elf(abfd) || abfd->format_data == nullptr)
    return false;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  int code;
  switch (alternative) {
  case 0:
    code = bed->elf_machine_code;
    break;
  case 1:
    code = bed->elf_machine_alt1;
    break;
  case 2:
    code = bed->elf_machine_alt2;
    break;
  default:
    return false;
  }
  if (code == 0)
    return false;
  elf_elfheader(abfd)->e_machine = static_cast<unsigned short>(code);
  return true;
}

static const elf_backend_table *backend_of(const oxl_target *target)
{
  return static_cast<const elf_backend_table *>(target->backend_data);
}

static const oxl_target *elf_target_named(const char *name)
{
  const oxl_target *target = oxl_find_target(name, nullptr);
  if (target == nullptr || target->flavour != OXL_FLAVOUR_ELF || target->backend_data == nullptr)
    return nullptr;
  return target;
}

// Runs fn on the back end of the named target and of every target reached
// through alternative_target, until the chain ends or comes back.
template <typename Fn>
static void for_each_alternative(const char *name, Fn fn)
{
  const oxl_target *start = elf_target_named(name);
  const oxl_target *target = start;
  while (target != nullptr) {
    if (target->flavour == OXL_FLAVOUR_ELF && target->backend_data != nullptr)
      fn(backend_of(target));
    target = target->alternative_target;
    if (target == start)
      break;
  }
}

oxl_vma oxl_emul_get_maxpagesize(const char *name)
{
  const oxl_target *target = elf_target_named(name);
  return target != nullptr ? backend_of(target)->maxpagesize : 0;
}

void oxl_emul_set_maxpagesize(const char *name, oxl_vma size)
{
  for_each_alternative(name, [size](const elf_backend_table *bed) { bed->maxpagesize = size; });
}

oxl_vma oxl_emul_get_commonpagesize(const char *name, bool relro)
{
  const oxl_target *target = elf_target_named(name);
  if (target == nullptr)
    return 0;
  const elf_backend_table *bed = backend_of(target);
  return relro ? bed->relropagesize : bed->commonpagesize;
}

void oxl_emul_set_commonpagesize(const char *name, oxl_vma size)
{
  for_each_alternative(name, [size](const elf_backend_table *bed) { bed->commonpagesize = size; });
}

// ---- Format hooks -----------------------------------------------------------------

namespace {

// The sizes of the handle's class; every ELF target has a back end, and
// every back end its sizes.
const elf_size_info *size_info(const oxl *abfd)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  return bed != nullptr ? bed->s : nullptr;
}

int elf_arch_size(const oxl *abfd)
{
  const elf_size_info *s = size_info(abfd);
  return s != nullptr ? s->arch_size : 32;
}

bool elf_is_32bit(const oxl *abfd)
{
  const elf_size_info *s = size_info(abfd);
  return s == nullptr || s->elfclass == ELFCLASS32;
}

int elf_sign_extend_vma(const oxl *abfd)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  return bed != nullptr && bed->sign_extend_vma ? 1 : 0;
}

// A member of a section group, other than the group section itself; a
// group without a name gives the empty text.
const char *elf_section_group_name(const asection *sec)
{
  if (sec->section_data == nullptr || elf_next_in_group(sec) == nullptr || (sec->flags & OXL_SEC_GROUP) != 0)
    return nullptr;
  const char *group = elf_group_name(sec);
  return group != nullptr ? group : "";
}

}  // namespace

const oxl_format_hooks _oxl_elf_format_hooks = {
    .arch_size = elf_arch_size,
    .is_32bit = elf_is_32bit,
    .sign_extend_vma = elf_sign_extend_vma,
    .section_group_name = elf_section_group_name,
    .compression_header_size = _oxl_elf_compression_header_size,
    .check_compression_header = _oxl_elf_check_compression_header,
    .update_compression_header = _oxl_elf_update_compression_header,
    .find_function = _oxl_elf_find_function,
    .fill_section_link = _oxl_elf_fill_section_link,
};
