// Stand-ins for two routines of the relocation and link code, used until
// that code is linked into the library: the definitions there replace
// these (they are weak).  Relocating debug sections of relocatable objects
// needs the relocation engine; without it such a read fails rather than
// handing out unrelocated bytes.

#include "oxl-dwarf.h"
#include "oxl-internal.h"

__attribute__((weak)) oxl_byte *oxl_simple_get_relocated_section_contents(oxl *abfd, asection *sec, oxl_byte *buf,
                                                                          asymbol **)
{
  if ((abfd->flags & (OXL_FILE_HAS_RELOC | OXL_FILE_EXEC | OXL_FILE_DYNAMIC)) == OXL_FILE_HAS_RELOC &&
      (sec->flags & OXL_SEC_RELOC) != 0) {
    oxl_set_error(oxl_error_invalid_operation);
    return nullptr;
  }
  oxl_byte *p = buf;
  if (!oxl_get_full_section_contents(abfd, sec, &p))
    return nullptr;
  return p != nullptr ? p : buf;
}

__attribute__((weak)) bool oxl_generic_link_read_symbols(oxl *abfd)
{
  if (abfd->outsymbols != nullptr)
    return true;
  long size = abfd->target->get_symtab_upper_bound(abfd);
  if (size < 0)
    return false;
  auto **syms = static_cast<asymbol **>(oxl_alloc(abfd, static_cast<oxl_size_type>(size)));
  if (syms == nullptr && size != 0)
    return false;
  long count = abfd->target->canonicalize_symtab(abfd, syms);
  if (count < 0)
    return false;
  abfd->outsymbols = syms;
  abfd->symcount = static_cast<unsigned int>(count);
  return true;
}
