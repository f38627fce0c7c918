// The link-time-optimisation plugin target.  It takes part in every
// search with the worst match priority.  A file is claimed by a recogniser
// a linker registered, or by a plugin library: the one a program names,
// or, once a program has told its own name, the files of the directory
// "oxl-plugins" in the lib directory next to the program's installation.
// Nothing is loaded unless a program asks for it; no program of this
// system does.
//
// A plugin is a shared library with an "onload" entry that takes a
// transfer vector of (tag, value) pairs: the message function, the
// registration of its claim-file handler and the symbol-adding function.
// The handler is offered each file (name, descriptor, offset and size of
// the object within it) and, when it claims the file, hands its symbols
// back through the symbol-adding function.

#include "oxl-internal.h"
#include "oxl-plugin-api.h"

#include <korvel/config.h>
#include <trove/libtrove.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The records exchanged with a plugin are those of <oxl-plugin-api.h>.

// A claimed object's format data: the plugin's symbols (owned by it).
struct plugin_data {
  int32_t nsyms;
  const oxl_plugin_symbol *syms;
};

// A loaded plugin library; nodes are never freed.
struct plugin_list_entry {
  void *handle;
  oxl_plugin_claim_file_handler claim_file;
  plugin_list_entry *next;
};

// ---- Process-wide state --------------------------------------------------------

const char *plugin_program_name = nullptr;
const char *plugin_name = nullptr;
int has_plugin = -1;  // -1 not yet known, 0 none, 1 named or loaded
plugin_list_entry *plugin_list = nullptr;
oxl_plugin_claim_file_handler claim_file = nullptr;
const oxl_target *(*ld_plugin_object_p)(oxl *) = nullptr;

// ---- The functions a plugin calls ------------------------------------------------

int register_claim_file(oxl_plugin_claim_file_handler handler)
{
  claim_file = handler;
  return OXL_PLUGIN_OK;
}

int add_symbols(void *handle, int nsyms, const oxl_plugin_symbol *syms)
{
  auto *abfd = static_cast<oxl *>(handle);
  if (abfd == nullptr || nsyms < 0 || (nsyms > 0 && syms == nullptr))
    return OXL_PLUGIN_ERR;
  auto *data = static_cast<plugin_data *>(oxl_alloc(abfd, sizeof(plugin_data)));
  if (data == nullptr)
    return OXL_PLUGIN_ERR;
  data->nsyms = nsyms;
  data->syms = syms;
  if (nsyms != 0)
    abfd->flags |= OXL_FILE_HAS_SYMS;
  abfd->format_data = data;
  return OXL_PLUGIN_OK;
}

// The level is not shown.
int message(int, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  fputs("oxl plugin: ", stdout);
  vprintf(format, args);
  putchar('\n');
  va_end(args);
  return OXL_PLUGIN_OK;
}

// ---- Loading ---------------------------------------------------------------------

// The file a plugin reads for abfd: the outermost container up to a thin
// archive, whose members are files of their own.
bool oxl_plugin_open_input(oxl *ibfd, oxl_plugin_input_file *file)
{
  oxl *iobfd = ibfd;
  int64_t offset = 0;
  while (iobfd->parent_archive != nullptr && !iobfd->parent_archive->is_thin_archive) {
    offset += static_cast<int64_t>(iobfd->origin);
    iobfd = iobfd->parent_archive;
  }
  // Bytes in memory or behind caller callbacks have no file to hand on;
  // their name may well be that of an unrelated one.
  if ((iobfd->flags & OXL_FILE_IN_MEMORY) != 0 || _oxl_uses_opncls(iobfd) || iobfd->filename == nullptr)
    return false;
  file->name = iobfd->filename;
  if (iobfd->iostream == nullptr && oxl_open_file(iobfd) == nullptr)
    return false;

  int fd = open(file->name, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  if (iobfd == ibfd) {
    struct stat stat_buf;
    if (fstat(fd, &stat_buf) != 0) {
      close(fd);
      return false;
    }
    file->offset = 0;
    file->filesize = stat_buf.st_size;
  } else {
    file->offset = offset;
    file->filesize = ibfd->member_header != nullptr ? static_cast<int64_t>(ibfd->member_header->parsed_size) : 0;
  }
  file->fd = fd;
  file->handle = ibfd;
  return true;
}

// Loads the plugin at pname (once per process) and offers it abfd;
// *has_plugin_p tells whether a usable plugin was there.
bool try_load_plugin(const char *pname, oxl *abfd, int *has_plugin_p)
{
  *has_plugin_p = 0;
  void *plugin_handle = dlopen(pname, RTLD_NOW);
  if (plugin_handle == nullptr) {
    const char *text = dlerror();
    _oxl_error_handler("%s\n", text != nullptr ? text : pname);
    return false;
  }

  plugin_list_entry *entry = nullptr;
  for (plugin_list_entry *i = plugin_list; i != nullptr; i = i->next)
    if (i->handle == plugin_handle) {
      // Loaded before: the extra reference goes again.
      dlclose(plugin_handle);
      if (i->claim_file == nullptr)
        return false;
      entry = i;
      break;
    }

  if (entry == nullptr) {
    entry = static_cast<plugin_list_entry *>(xmalloc(sizeof(plugin_list_entry)));
    entry->handle = plugin_handle;
    entry->claim_file = nullptr;
    entry->next = plugin_list;
    plugin_list = entry;

    auto onload = reinterpret_cast<oxl_plugin_onload>(dlsym(plugin_handle, "onload"));
    if (onload == nullptr)
      return false;
    oxl_plugin_transfer_vector tv[4];
    tv[0].tag = OXL_PLUGIN_TAG_MESSAGE;
    tv[0].v.message = message;
    tv[1].tag = OXL_PLUGIN_TAG_REGISTER_CLAIM_FILE;
    tv[1].v.register_claim_file = register_claim_file;
    tv[2].tag = OXL_PLUGIN_TAG_ADD_SYMBOLS;
    tv[2].v.add_symbols = add_symbols;
    tv[3].tag = OXL_PLUGIN_TAG_NULL;
    tv[3].v.val = 0;
    claim_file = nullptr;
    if (onload(tv) != OXL_PLUGIN_OK)
      return false;
    entry->claim_file = claim_file;
  }

  *has_plugin_p = 1;
  abfd->plugin_format = 2;
  if (entry->claim_file == nullptr)
    return false;
  claim_file = entry->claim_file;

  oxl_plugin_input_file file;
  if (!oxl_plugin_open_input(abfd, &file))
    return false;
  int claimed = 0;
  if (claim_file(&file, &claimed) != OXL_PLUGIN_OK)
    claimed = 0;
  close(file.fd);
  if (!claimed)
    return false;
  abfd->plugin_format = 1;
  return true;
}

// Tries the files of the plugin directory in turn until one claims abfd.
bool search_plugin_directory(oxl *abfd)
{
  char *plugin_directory = oxl_plugin_standard_directory();
  if (plugin_directory == nullptr)
    return false;
  DIR *d = opendir(plugin_directory);
  if (d == nullptr) {
    free(plugin_directory);
    return false;
  }
  bool found = false;
  while (struct dirent *ent = readdir(d)) {
    char *full_name = concat(plugin_directory, "/", ent->d_name, nullptr);
    struct stat s;
    if (stat(full_name, &s) == 0 && S_ISREG(s.st_mode)) {
      int valid_plugin = 0;
      found = try_load_plugin(full_name, abfd, &valid_plugin);
      if (has_plugin <= 0)
        has_plugin = valid_plugin;
    }
    free(full_name);
    if (found)
      break;
  }
  closedir(d);
  free(plugin_directory);
  return found;
}

// ---- Slots -------------------------------------------------------------------------

// These must never run for plugin objects.
bool oxl_plugin_oxl_copy_private_oxl_data(oxl *, oxl *)
{
  oxl_assert("plugin", __LINE__);
  return true;
}
bool oxl_plugin_oxl_copy_private_section_data(oxl *, asection *, oxl *, asection *)
{
  oxl_assert("plugin", __LINE__);
  return true;
}
bool oxl_plugin_oxl_copy_private_symbol_data(oxl *, asymbol *, oxl *, asymbol *)
{
  oxl_assert("plugin", __LINE__);
  return true;
}
bool oxl_plugin_oxl_print_private_oxl_data(oxl *, FILE *)
{
  oxl_assert("plugin", __LINE__);
  return true;
}
void oxl_plugin_print_symbol(oxl *, FILE *, asymbol *, oxl_print_symbol_type)
{
  oxl_assert("plugin", __LINE__);
}
void oxl_plugin_get_symbol_info(oxl *, asymbol *symbol, symbol_info *ret)
{
  oxl_symbol_info(symbol, ret);
}
asymbol *oxl_plugin_make_empty_symbol(oxl *abfd)
{
  auto *s = static_cast<asymbol *>(oxl_zalloc(abfd, sizeof(asymbol)));
  if (s != nullptr)
    s->owner = abfd;
  return s;
}
int oxl_plugin_sizeof_headers(oxl *, oxl_link_info *)
{
  oxl_assert("plugin", __LINE__);
  return 0;
}
char *oxl_plugin_core_file_failing_command(oxl *)
{
  oxl_assert("plugin", __LINE__);
  return nullptr;
}
int oxl_plugin_core_file_failing_signal(oxl *)
{
  oxl_assert("plugin", __LINE__);
  return 0;
}
int oxl_plugin_core_file_pid(oxl *)
{
  oxl_assert("plugin", __LINE__);
  return 0;
}

long oxl_plugin_get_symtab_upper_bound(oxl *abfd)
{
  auto *data = abfd->plugin_format == 1 ? static_cast<plugin_data *>(abfd->format_data) : nullptr;
  long nsyms = data != nullptr ? data->nsyms : 0;
  OXL_ASSERT(nsyms >= 0);
  if (nsyms < 0)
    nsyms = 0;
  return (nsyms + 1) * static_cast<long>(sizeof(asymbol *));
}

// The sections of a claimed object's symbols.
asection fake_text_section = {.name = ".text"};
asection fake_common_section = {.name = "", .flags = OXL_SEC_IS_COMMON};

flagword convert_flags(const oxl_plugin_symbol *sym)
{
  switch (sym->def) {
  case OXL_PLUGIN_DEF:
  case OXL_PLUGIN_COMMON:
  case OXL_PLUGIN_UNDEF:
    return OXL_SYM_GLOBAL;
  case OXL_PLUGIN_WEAKUNDEF:
  case OXL_PLUGIN_WEAKDEF:
    return OXL_SYM_GLOBAL | OXL_SYM_WEAK;
  default:
    OXL_ASSERT(false);
    return 0;
  }
}

long oxl_plugin_canonicalize_symtab(oxl *abfd, asymbol **alocation)
{
  auto *data = abfd->plugin_format == 1 ? static_cast<plugin_data *>(abfd->format_data) : nullptr;
  long nsyms = data != nullptr && data->nsyms > 0 ? data->nsyms : 0;
  for (long i = 0; i < nsyms; i++) {
    const oxl_plugin_symbol &ps = data->syms[i];
    auto *s = static_cast<asymbol *>(oxl_alloc(abfd, sizeof(asymbol)));
    if (s == nullptr)
      return -1;
    alocation[i] = s;
    s->owner = abfd;
    s->name = ps.name;
    s->value = 0;
    s->flags = convert_flags(&ps);
    switch (ps.def) {
    case OXL_PLUGIN_COMMON:
      s->section = &fake_common_section;
      break;
    case OXL_PLUGIN_UNDEF:
    case OXL_PLUGIN_WEAKUNDEF:
      s->section = oxl_und_section_ptr;
      break;
    case OXL_PLUGIN_DEF:
    case OXL_PLUGIN_WEAKDEF:
      s->section = &fake_text_section;
      break;
    default:
      OXL_ASSERT(false);
      s->section = oxl_und_section_ptr;
      break;
    }
    s->udata.p = const_cast<oxl_plugin_symbol *>(&ps);
  }
  // The upper bound leaves room for the end marker.
  alocation[nsyms] = nullptr;
  return nsyms;
}

}  // namespace

void oxl_plugin_set_program_name(const char *name)
{
  plugin_program_name = name;
}

bool oxl_plugin_set_plugin(const char *name)
{
  plugin_name = name;
  has_plugin = name != nullptr;
  return has_plugin;
}

char *oxl_plugin_standard_directory()
{
  if (plugin_program_name == nullptr)
    return nullptr;
  static const char bindir[] = KORVEL_PREFIX "/bin";
  char *dir = concat(bindir, "/../lib/oxl-plugins", nullptr);
  // No relocated form means the program runs where it was installed, so
  // the directory is the installed one.
  if (char *moved = make_relative_prefix(plugin_program_name, bindir, dir)) {
    free(dir);
    return moved;
  }
  return dir;
}

bool oxl_plugin_specified_p()
{
  return has_plugin > 0;
}

bool oxl_plugin_target_p(const oxl_target *target)
{
  return target == &plugin_vec;
}

void register_ld_plugin_object_p(const oxl_target *(*object_p)(oxl *))
{
  ld_plugin_object_p = object_p;
}

bool oxl_link_plugin_object_p(oxl *abfd)
{
  return ld_plugin_object_p != nullptr && ld_plugin_object_p(abfd) != nullptr;
}

const oxl_target *oxl_plugin_object_p(oxl *abfd)
{
  if (ld_plugin_object_p != nullptr)
    return ld_plugin_object_p(abfd);
  if (abfd->plugin_format == 0) {
    // Every refusal leaves the error code as the search set it.
    oxl_error_type err = oxl_get_error();
    if (has_plugin == 0)
      return nullptr;
    if (plugin_name != nullptr)
      try_load_plugin(plugin_name, abfd, &has_plugin);
    else if (plugin_program_name != nullptr)
      search_plugin_directory(abfd);
    oxl_set_error(err);
  }
  return abfd->plugin_format == 1 ? &plugin_vec : nullptr;
}

namespace {

constexpr oxl_target make_plugin_vec()
{
  oxl_target t = oxl_target_defaults("plugin", OXL_FLAVOUR_UNKNOWN, OXL_ENDIAN_LITTLE);
  t.object_flags = 0x1ff;
  t.section_flags = 0x177;
  t.ar_pad_char = '/';
  t.ar_max_namelen = 15;
  t.match_priority = 255;
  t.check_format[OXL_FORMAT_OBJECT] = oxl_plugin_object_p;
  oxl_target_generic_archives(t);
  t.close_and_cleanup = _oxl_archive_close_and_cleanup;
  t.copy_private_oxl_data = oxl_plugin_oxl_copy_private_oxl_data;
  t.copy_private_section_data = oxl_plugin_oxl_copy_private_section_data;
  t.copy_private_symbol_data = oxl_plugin_oxl_copy_private_symbol_data;
  t.print_private_oxl_data = oxl_plugin_oxl_print_private_oxl_data;
  t.core_file_failing_command = oxl_plugin_core_file_failing_command;
  t.core_file_failing_signal = oxl_plugin_core_file_failing_signal;
  t.core_file_matches_executable = generic_core_file_matches_executable_p;
  t.core_file_pid = oxl_plugin_core_file_pid;
  t.get_symtab_upper_bound = oxl_plugin_get_symtab_upper_bound;
  t.canonicalize_symtab = oxl_plugin_canonicalize_symtab;
  t.print_symbol = oxl_plugin_print_symbol;
  t.make_empty_symbol = oxl_plugin_make_empty_symbol;
  t.get_symbol_info = oxl_plugin_get_symbol_info;
  t.is_local_label_name = oxl_generic_is_local_label_name;
  t.read_minisymbols = _oxl_generic_read_minisymbols;
  t.minisymbol_to_symbol = _oxl_generic_minisymbol_to_symbol;
  t.set_section_contents = _oxl_generic_set_section_contents;
  t.sizeof_headers = oxl_plugin_sizeof_headers;
  return t;
}

}  // namespace

constinit const oxl_target plugin_vec = make_plugin_vec();
