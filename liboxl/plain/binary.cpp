// The raw-binary target: the whole file is one section ".data" at address
// 0, with three symbols for its start, end and size.  The format search
// never picks it; a caller names it.  Written, every loaded section lands
// at its load address less the lowest one.

#include "plain.h"

#include <cstring>

namespace {

constexpr unsigned int BIN_SYMS = 3;

const oxl_target *binary_object_p(oxl *abfd)
{
  if (abfd->target_defaulted) {
    oxl_set_error(oxl_error_wrong_format);
    return nullptr;
  }
  abfd->symcount = BIN_SYMS;

  struct stat statbuf;
  if (oxl_stat(abfd, &statbuf) < 0) {
    oxl_set_error(oxl_error_system_call);
    return nullptr;
  }
  oxl_size_type size = statbuf.st_size > 0 ? static_cast<oxl_size_type>(statbuf.st_size) : 0;
  // A member of an archive is its own bytes, not the whole archive's.
  if (abfd->member_header != nullptr && abfd->parent_archive != nullptr && !abfd->parent_archive->is_thin_archive)
    size = abfd->member_header->parsed_size;

  asection *sec =
      oxl_make_section_with_flags(abfd, ".data", OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_DATA | OXL_SEC_HAS_CONTENTS);
  if (sec == nullptr)
    return nullptr;
  sec->vma = 0;
  sec->size = size;
  sec->filepos = 0;
  abfd->format_data = sec;
  return abfd->target;
}

bool binary_mkobject(oxl *)
{
  return true;
}

bool binary_get_section_contents(oxl *abfd, asection *section, void *location, file_ptr offset, oxl_size_type count)
{
  return oxl_seek(abfd, section->filepos + offset, SEEK_SET) == 0 && oxl_bread(location, count, abfd) == count;
}

long binary_get_symtab_upper_bound(oxl *)
{
  return (BIN_SYMS + 1) * sizeof(asymbol *);
}

// "_binary_<file name>_<suffix>" with every character that is not a letter
// or digit made a '_'.
const char *mangle_name(oxl *abfd, const char *suffix)
{
  const char *file = abfd->filename != nullptr ? abfd->filename : "";
  oxl_size_type size = strlen(file) + strlen(suffix) + sizeof "_binary__";
  auto *buf = static_cast<char *>(oxl_alloc(abfd, size));
  if (buf == nullptr)
    return "";
  snprintf(buf, static_cast<size_t>(size), "_binary_%s_%s", file, suffix);
  for (char *p = buf; *p; p++)
    if (!ISALNUM(*p))
      *p = '_';
  return buf;
}

long binary_canonicalize_symtab(oxl *abfd, asymbol **alocation)
{
  auto *sec = static_cast<asection *>(abfd->format_data);
  if (sec == nullptr) {
    // An output handle has no file section to name.
    alocation[0] = nullptr;
    return 0;
  }
  auto *syms = static_cast<asymbol *>(oxl_alloc2(abfd, BIN_SYMS, sizeof(asymbol)));
  if (syms == nullptr)
    return -1;

  struct {
    const char *suffix;
    oxl_vma value;
    asection *section;
  } const table[BIN_SYMS] = {
      {"start", 0, sec},
      {"end", sec->size, sec},
      {"size", sec->size, oxl_abs_section_ptr},
  };
  for (unsigned int i = 0; i < BIN_SYMS; i++) {
    asymbol &s = syms[i];
    s.owner = abfd;
    s.name = mangle_name(abfd, table[i].suffix);
    s.value = table[i].value;
    s.flags = OXL_SYM_GLOBAL;
    s.section = table[i].section;
    s.udata.p = nullptr;
    alocation[i] = &s;
  }
  alocation[BIN_SYMS] = nullptr;
  return BIN_SYMS;
}

void binary_get_symbol_info(oxl *, asymbol *symbol, symbol_info *ret)
{
  oxl_symbol_info(symbol, ret);
}

bool binary_set_section_contents(oxl *abfd, asection *sec, const void *data, file_ptr offset, oxl_size_type size)
{
  if (size == 0)
    return true;

  if (!abfd->output_has_begun) {
    // The lowest loaded address becomes the start of the file.
    bool found_low = false;
    oxl_vma low = 0;
    constexpr flagword loaded = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS;
    for (asection *s = abfd->sections; s != nullptr; s = s->next)
      if ((s->flags & (loaded | OXL_SEC_NEVER_LOAD)) == loaded && s->size > 0 && (!found_low || s->lma < low)) {
        low = s->lma;
        found_low = true;
      }

    unsigned int opb = oxl_octets_per_byte(abfd);
    for (asection *s = abfd->sections; s != nullptr; s = s->next) {
      s->filepos = static_cast<file_ptr>((s->lma - low) * opb);
      // Sections that occupy no file space need no warning.
      if ((s->flags & (OXL_SEC_HAS_CONTENTS | OXL_SEC_ALLOC | OXL_SEC_NEVER_LOAD)) !=
              (OXL_SEC_HAS_CONTENTS | OXL_SEC_ALLOC) ||
          s->size == 0)
        continue;
      // Load addresses below the lowest loaded one cannot be placed.
      if (s->filepos < 0)
        _oxl_error_handler("warning: writing section `%pA' at huge (ie negative) file offset", s);
    }
    abfd->output_has_begun = true;
  }

  // Contents of sections that are neither loaded nor allocated mean
  // nothing in this format.
  if ((sec->flags & (OXL_SEC_LOAD | OXL_SEC_ALLOC)) == 0 || (sec->flags & OXL_SEC_NEVER_LOAD) != 0)
    return true;

  file_ptr end;
  if (sec->filepos < 0 || offset < 0 || __builtin_add_overflow(sec->filepos, offset, &end)) {
    oxl_set_error(oxl_error_nonrepresentable_section);
    return false;
  }
  return _oxl_generic_set_section_contents(abfd, sec, data, offset, size);
}

constexpr oxl_target make_binary_vec()
{
  oxl_target t = oxl_target_defaults("binary", OXL_FLAVOUR_UNKNOWN, OXL_ENDIAN_UNKNOWN);
  t.object_flags = OXL_FILE_EXEC;
  t.section_flags = OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_READONLY | OXL_SEC_CODE | OXL_SEC_DATA | OXL_SEC_ROM |
                    OXL_SEC_HAS_CONTENTS;
  t.match_priority = 255;
  t.check_format[OXL_FORMAT_OBJECT] = binary_object_p;
  t.set_format[OXL_FORMAT_OBJECT] = binary_mkobject;
  t.write_contents[OXL_FORMAT_OBJECT] = _oxl_bool_oxl_true;
  t.get_section_contents = binary_get_section_contents;
  t.get_symtab_upper_bound = binary_get_symtab_upper_bound;
  t.canonicalize_symtab = binary_canonicalize_symtab;
  t.get_symbol_info = binary_get_symbol_info;
  t.is_local_label_name = oxl_generic_is_local_label_name;
  t.read_minisymbols = _oxl_generic_read_minisymbols;
  t.minisymbol_to_symbol = _oxl_generic_minisymbol_to_symbol;
  t.set_section_contents = binary_set_section_contents;
  return t;
}

}  // namespace

constinit const oxl_target binary_vec = make_binary_vec();
