// Small format-independent queries on a handle: file flags, relocation
// counts, address size, the start address, small-data settings, address
// printing, recorded program headers, alternative machine codes, the page
// sizes of ELF targets, and the core-file queries.  The ELF ones reach
// the target's back-end table and the handle's ELF data and do nothing
// for other flavours.

#include "elf-oxl.h"
#include "oxl-internal.h"

#include <trove/libtrove.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>

static bool is_elf(const oxl *abfd) { return abfd->target != nullptr && abfd->target->flavour == OXL_FLAVOUR_ELF; }

// An ELF object handle whose ELF data exists.
static bool is_elf_object(const oxl *abfd)
{
  return is_elf(abfd) && abfd->format == OXL_FORMAT_OBJECT && abfd->format_data != nullptr;
}

bool oxl_set_file_flags(oxl *abfd, flagword flags)
{
  if (abfd->format != OXL_FORMAT_OBJECT) {
    oxl_set_error(oxl_error_wrong_format);
    return false;
  }
  if (abfd->direction == OXL_DIRECTION_READ || abfd->direction == OXL_DIRECTION_BOTH) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  // Flags the target cannot carry are refused before anything is stored.
  if ((flags & ~abfd->target->object_flags) != 0) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  abfd->flags = flags;
  return true;
}

long oxl_canonicalize_reloc(oxl *abfd, asection *sec, reloc_entry **relocs, asymbol **symbols)
{
  if (abfd->format != OXL_FORMAT_OBJECT) {
    oxl_set_error(oxl_error_invalid_operation);
    return -1;
  }
  return abfd->target->canonicalize_reloc(abfd, sec, relocs, symbols);
}

long oxl_get_reloc_upper_bound(oxl *abfd, asection *sec)
{
  if (abfd->format != OXL_FORMAT_OBJECT) {
    oxl_set_error(oxl_error_invalid_operation);
    return -1;
  }
  return abfd->target->get_reloc_upper_bound(abfd, sec);
}

int oxl_get_arch_size(oxl *abfd)
{
  if (is_elf(abfd))
    return get_elf_backend_data(abfd)->s->arch_size;
  return abfd->arch_info->bits_per_address <= 32 ? 32 : 64;
}

int oxl_get_sign_extend_vma(oxl *abfd)
{
  if (is_elf(abfd))
    return get_elf_backend_data(abfd)->sign_extend_vma;
  oxl_set_error(oxl_error_wrong_format);
  return -1;
}

bool oxl_set_start_address(oxl *abfd, oxl_vma vma)
{
  abfd->start_address = vma;
  return true;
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

oxl_vma oxl_scan_vma(const char *text, const char **end, int base)
{
  char *stop;
  oxl_vma value = strtoull(text, &stop, base);
  if (end != nullptr)
    *end = stop;
  return value;
}

static bool is32bit(const oxl *abfd)
{
  if (is_elf(abfd))
    return get_elf_backend_data(abfd)->s->elfclass == ELFCLASS32;
  return abfd->arch_info->bits_per_address <= 32;
}

void oxl_sprintf_vma(oxl *abfd, char *buf, oxl_vma value)
{
  if (is32bit(abfd))
    sprintf(buf, "%08lx", static_cast<unsigned long>(value & 0xffffffff));
  else
    sprintf(buf, "%016lx", static_cast<unsigned long>(value));
}

void oxl_fprintf_vma(oxl *abfd, FILE *stream, oxl_vma value)
{
  if (is32bit(abfd))
    fprintf(stream, "%08lx", static_cast<unsigned long>(value & 0xffffffff));
  else
    fprintf(stream, "%016lx", static_cast<unsigned long>(value));
}

oxl_byte *oxl_get_relocated_section_contents(oxl *abfd, oxl_link_info *info, oxl_link_order *order,
                                             oxl_byte *data, bool relocatable, asymbol **symbols)
{
  oxl *owner = abfd;
  if (order->type == LINK_ORDER_INDIRECT && order->u.indirect.section->owner != nullptr)
    owner = order->u.indirect.section->owner;
  return owner->target->get_relocated_section_contents(abfd, info, order, data, relocatable, symbols);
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

// The page sizes live in the back-end tables, which are writable for
// exactly this.
static elf_backend_table *writable_backend(const oxl_target *target)
{
  return const_cast<elf_backend_table *>(static_cast<const elf_backend_table *>(target->backend_data));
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
      fn(writable_backend(target));
    target = target->alternative_target;
    if (target == start)
      break;
  }
}

oxl_vma oxl_emul_get_maxpagesize(const char *name)
{
  const oxl_target *target = elf_target_named(name);
  return target != nullptr ? writable_backend(target)->maxpagesize : 0;
}

void oxl_emul_set_maxpagesize(const char *name, oxl_vma size)
{
  for_each_alternative(name, [size](elf_backend_table *bed) { bed->maxpagesize = size; });
}

oxl_vma oxl_emul_get_commonpagesize(const char *name, bool relro)
{
  const oxl_target *target = elf_target_named(name);
  if (target == nullptr)
    return 0;
  const elf_backend_table *bed = writable_backend(target);
  return relro ? bed->relropagesize : bed->commonpagesize;
}

void oxl_emul_set_commonpagesize(const char *name, oxl_vma size)
{
  for_each_alternative(name, [size](elf_backend_table *bed) { bed->commonpagesize = size; });
}

// ---- Core files ---------------------------------------------------------------------

char *oxl_core_file_failing_command(oxl *abfd)
{
  if (abfd->format != OXL_FORMAT_CORE) {
    oxl_set_error(oxl_error_invalid_operation);
    return nullptr;
  }
  return abfd->target->core_file_failing_command(abfd);
}

int oxl_core_file_failing_signal(oxl *abfd)
{
  if (abfd->format != OXL_FORMAT_CORE) {
    oxl_set_error(oxl_error_invalid_operation);
    return 0;
  }
  return abfd->target->core_file_failing_signal(abfd);
}

int oxl_core_file_pid(oxl *abfd)
{
  if (abfd->format != OXL_FORMAT_CORE) {
    oxl_set_error(oxl_error_invalid_operation);
    return 0;
  }
  return abfd->target->core_file_pid(abfd);
}

bool core_file_matches_executable_p(oxl *core_oxl, oxl *exec_oxl)
{
  if (core_oxl->format != OXL_FORMAT_CORE || exec_oxl->format != OXL_FORMAT_OBJECT) {
    oxl_set_error(oxl_error_wrong_format);
    return false;
  }
  return core_oxl->target->core_file_matches_executable(core_oxl, exec_oxl);
}

bool generic_core_file_matches_executable_p(oxl *core_oxl, oxl *exec_oxl)
{
  if (core_oxl == nullptr || exec_oxl == nullptr)
    return true;
  const char *core = oxl_core_file_failing_command(core_oxl);
  if (core == nullptr)
    return true;
  const char *exec = exec_oxl->filename;
  if (exec == nullptr)
    return true;
  const char *p = strrchr(core, '/');
  if (p != nullptr)
    core = p + 1;
  p = strrchr(exec, '/');
  if (p != nullptr)
    exec = p + 1;
  return filename_cmp(core, exec) == 0;
}
