// The link-time-optimisation plugin target.  It takes part in every
// search with the worst match priority.  A file is claimed only by a
// recogniser a linker registered or by a loaded plugin; this library loads
// no plugin unless a program names one, so here it claims nothing.
//
// It recognises archives like the ELF targets.  The slots a claimed
// object would use but that belong to the symbol and link layers hold safe
// refusals until those layers exist.

#include "oxl-internal.h"

#include <cstring>

static const char *plugin_program_name = nullptr;
static const char *plugin_name = nullptr;
static int has_plugin = -1;  // -1 not yet known, 0 none, 1 named
static const oxl_target *(*ld_plugin_object_p)(oxl *) = nullptr;

void oxl_plugin_set_program_name(const char *name) { plugin_program_name = name; }

bool oxl_plugin_set_plugin(const char *name)
{
  plugin_name = name;
  has_plugin = name != nullptr;
  return has_plugin;
}

bool oxl_plugin_specified_p() { return has_plugin > 0; }

bool oxl_plugin_target_p(const oxl_target *target) { return target == &plugin_vec; }

void register_ld_plugin_object_p(const oxl_target *(*object_p)(oxl *)) { ld_plugin_object_p = object_p; }

bool oxl_link_plugin_object_p(oxl *abfd) { return ld_plugin_object_p != nullptr && ld_plugin_object_p(abfd) != nullptr; }

const oxl_target *oxl_plugin_object_p(oxl *abfd)
{
  if (ld_plugin_object_p != nullptr)
    return ld_plugin_object_p(abfd);
  if (abfd->plugin_format != 0)
    return abfd->plugin_format == 1 ? &plugin_vec : nullptr;
  // Without a plugin that claimed the file, it is refused; the error code
  // stays what the search set.
  return nullptr;
}

namespace {

// A claimed object's data: the plugin's symbols.
struct plugin_data {
  int nsyms;
  const void *syms;
};

// These must never run for plugin objects.
bool plugin_copy_private_oxl_data(oxl *, oxl *)
{
  oxl_assert("plugin", __LINE__);
  return true;
}
bool plugin_copy_private_section_data(oxl *, asection *, oxl *, asection *)
{
  oxl_assert("plugin", __LINE__);
  return true;
}
bool plugin_copy_private_symbol_data(oxl *, asymbol *, oxl *, asymbol *)
{
  oxl_assert("plugin", __LINE__);
  return true;
}
bool plugin_print_private_oxl_data(oxl *, FILE *)
{
  oxl_assert("plugin", __LINE__);
  return true;
}
void plugin_print_symbol(oxl *, FILE *, asymbol *, oxl_print_symbol_type) { oxl_assert("plugin", __LINE__); }
int plugin_sizeof_headers(oxl *, oxl_link_info *)
{
  oxl_assert("plugin", __LINE__);
  return 0;
}
char *plugin_core_file_failing_command(oxl *)
{
  oxl_assert("plugin", __LINE__);
  return nullptr;
}
int plugin_core_file_failing_signal(oxl *)
{
  oxl_assert("plugin", __LINE__);
  return 0;
}
int plugin_core_file_pid(oxl *)
{
  oxl_assert("plugin", __LINE__);
  return 0;
}

long plugin_get_symtab_upper_bound(oxl *abfd)
{
  auto *data = static_cast<plugin_data *>(abfd->format_data);
  long nsyms = data != nullptr ? data->nsyms : 0;
  OXL_ASSERT(nsyms >= 0);
  return (nsyms + 1) * static_cast<long>(sizeof(asymbol *));
}

long plugin_canonicalize_symtab(oxl *abfd, asymbol **)
{
  auto *data = static_cast<plugin_data *>(abfd->format_data);
  return data != nullptr ? data->nsyms : 0;
}

asymbol *plugin_make_empty_symbol(oxl *abfd)
{
  auto *sym = static_cast<asymbol *>(oxl_zalloc(abfd, sizeof(asymbol)));
  if (sym != nullptr)
    sym->owner = abfd;
  return sym;
}

void plugin_get_symbol_info(oxl *, asymbol *symbol, symbol_info *ret)
{
  ret->value = 0;
  ret->type = oxl_is_und_section(symbol->section) ? 'U' : '?';
  ret->name = symbol->name;
}

// Refusals for the layers not linked in yet.
const char *no_version_string(oxl *, asymbol *, bool *hidden)
{
  *hidden = false;
  return nullptr;
}
alent *no_lineno(oxl *, asymbol *) { return nullptr; }
bool no_nearest_line(oxl *, asymbol **, asection *, oxl_vma, const char **, const char **, unsigned int *,
                     unsigned int *)
{
  return false;
}
bool no_find_line(oxl *, asymbol **, asymbol *, const char **, unsigned int *) { return false; }
bool no_inliner_info(oxl *, const char **, const char **, unsigned int *) { return false; }
asymbol *no_debug_symbol(oxl *, void *, unsigned long)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}
long no_minisymbols(oxl *, bool, void **, unsigned int *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return -1;
}
asymbol *no_minisymbol_to_symbol(oxl *, bool, const void *, asymbol *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}
reloc_howto *no_reloc_type_lookup(oxl *, oxl_reloc_code_real)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}
reloc_howto *no_reloc_name_lookup(oxl *, const char *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}
oxl_byte *no_relocated_contents(oxl *, oxl_link_info *, oxl_link_order *, oxl_byte *, bool, asymbol **)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}
bool no_relax(oxl *, asection *, oxl_link_info *, bool *again)
{
  *again = false;
  return true;
}
oxl_link_hash_table *no_link_hash_table(oxl *)
{
  oxl_set_error(oxl_error_invalid_operation);
  return nullptr;
}
void no_link_just_syms(asection *, oxl_link_info *) {}
void no_copy_symbol_type(oxl *, oxl_link_hash_entry *, oxl_link_hash_entry *) {}
bool no_split_section(oxl *, asection *) { return false; }
bool no_lookup_section_flags(oxl_link_info *, flag_info *, asection *) { return true; }
bool no_already_linked(oxl *, asection *, oxl_link_info *) { return false; }
bool no_define_common(oxl *, oxl_link_info *, oxl_link_hash_entry *) { return true; }
void no_hide_symbol(oxl *, oxl_link_info *, oxl_link_hash_entry *) {}
oxl_link_hash_entry *no_start_stop(oxl_link_info *, const char *, asection *) { return nullptr; }
long no_dynamic_symtab(oxl *, asymbol **)
{
  oxl_set_error(oxl_error_invalid_operation);
  return -1;
}
long no_synthetic_symtab(oxl *, long, asymbol **, long, asymbol **, asymbol **ret)
{
  *ret = nullptr;
  return 0;
}
long no_dynamic_reloc(oxl *, reloc_entry **, asymbol **)
{
  oxl_set_error(oxl_error_invalid_operation);
  return -1;
}

}  // namespace

const oxl_target plugin_vec = {
    "plugin",
    OXL_FLAVOUR_UNKNOWN,
    OXL_ENDIAN_LITTLE,
    OXL_ENDIAN_LITTLE,
    0x1ff,
    0x177,
    0,
    '/',
    15,
    255,
    oxl_getl64, oxl_getl_signed_64, oxl_putl64,
    oxl_getl32, oxl_getl_signed_32, oxl_putl32,
    oxl_getl16, oxl_getl_signed_16, oxl_putl16,
    oxl_getl64, oxl_getl_signed_64, oxl_putl64,
    oxl_getl32, oxl_getl_signed_32, oxl_putl32,
    oxl_getl16, oxl_getl_signed_16, oxl_putl16,
    {_oxl_dummy_target, oxl_plugin_object_p, oxl_generic_archive_p, _oxl_dummy_target},
    {_oxl_bool_oxl_false_error, _oxl_bool_oxl_false_error, _oxl_generic_mkarchive, _oxl_bool_oxl_false_error},
    {_oxl_bool_oxl_false_error, _oxl_bool_oxl_false_error, _oxl_write_archive_contents, _oxl_bool_oxl_false_error},
    _oxl_archive_close_and_cleanup,
    _oxl_free_cached_info,
    _oxl_generic_new_section_hook,
    _oxl_generic_get_section_contents,
    _oxl_generic_get_section_contents_in_window,
    plugin_copy_private_oxl_data,
    _oxl_bool_oxl_link_true,
    _oxl_generic_init_private_section_data,
    plugin_copy_private_section_data,
    plugin_copy_private_symbol_data,
    _oxl_bool_oxl_oxl_true,
    _oxl_bool_oxl_uint_true,
    plugin_print_private_oxl_data,
    plugin_core_file_failing_command,
    plugin_core_file_failing_signal,
    generic_core_file_matches_executable_p,
    plugin_core_file_pid,
    oxl_slurp_armap,
    _oxl_slurp_extended_name_table,
    _oxl_archive_coff_construct_extended_name_table,
    oxl_dont_truncate_arname,
    _oxl_coff_write_armap,
    _oxl_generic_read_ar_hdr,
    _oxl_generic_write_ar_hdr,
    oxl_generic_openr_next_archived_file,
    _oxl_generic_get_elt_at_index,
    oxl_generic_stat_arch_elt,
    _oxl_bool_oxl_true,
    plugin_get_symtab_upper_bound,
    plugin_canonicalize_symtab,
    plugin_make_empty_symbol,
    plugin_print_symbol,
    plugin_get_symbol_info,
    no_version_string,
    oxl_generic_is_local_label_name,
    _oxl_bool_oxl_asymbol_false,
    no_lineno,
    no_nearest_line,
    no_find_line,
    no_inliner_info,
    no_debug_symbol,
    no_minisymbols,
    no_minisymbol_to_symbol,
    _oxl_norelocs_get_reloc_upper_bound,
    _oxl_norelocs_canonicalize_reloc,
    _oxl_norelocs_set_reloc,
    no_reloc_type_lookup,
    no_reloc_name_lookup,
    oxl_default_set_arch_mach,
    _oxl_generic_set_section_contents,
    plugin_sizeof_headers,
    no_relocated_contents,
    no_relax,
    no_link_hash_table,
    _oxl_bool_oxl_link_false_error,
    no_link_just_syms,
    no_copy_symbol_type,
    _oxl_bool_oxl_link_false_error,
    no_split_section,
    _oxl_bool_oxl_link_true,
    _oxl_bool_oxl_link_true,
    no_lookup_section_flags,
    _oxl_bool_oxl_link_true,
    oxl_generic_is_group_section,
    oxl_generic_discard_group,
    no_already_linked,
    no_define_common,
    no_hide_symbol,
    no_start_stop,
    _oxl_long_oxl_n1_error,
    no_dynamic_symtab,
    no_synthetic_symtab,
    _oxl_long_oxl_n1_error,
    no_dynamic_reloc,
    nullptr,
    nullptr,
};
