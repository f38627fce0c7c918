// The dynamic sections of an ELF link: making them on the link's dynamic
// object, the linkage symbols, the GOT sections, appending a .dynamic
// entry, and the dynamic relocation sections of input sections.  Their
// sizing is in elflink-dynsize.cpp.

#include "elflink-private.h"

#include <cstdlib>

namespace {

// Returns the section of that name if it exists already, leaving its flags and alignment alone, so
// the creating functions can meet a section made earlier. A negative align_power keeps a new
// section's default alignment.
asection *make_linker_section(oxl *abfd, const char *name, flagword flags, int align_power)
{
  asection *s = oxl_get_linker_section(abfd, name);
  if (s != nullptr)
    return s;
  s = oxl_make_section_anyway_with_flags(abfd, name, flags);
  if (s != nullptr && align_power >= 0)
    s->alignment_power = static_cast<unsigned int>(align_power);
  return s;
}

}  // namespace

// Defines name at offset 0 of sec as a hidden object symbol made by the linker. It returns null if
// the symbol cannot be added, and callers treat that as a failed link step.
elf_link_hash_entry *_oxl_elf_define_linkage_sym(oxl *abfd, oxl_link_info *info, asection *sec, const char *name)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  // An entry that exists already is handed on through bh, so references made to it earlier end up
  // at this definition.
  elf_link_hash_entry *h = elf_link_hash_lookup(htab, name, false, false, false);
  oxl_link_hash_entry *bh = nullptr;
  if (h != nullptr) {
    // A definition from an as-needed library that was not linked goes.
    h->root.state = LINK_HASH_NEW;
    bh = &h->root;
  }
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  if (!_oxl_generic_link_add_one_symbol(info, abfd, name, OXL_SYM_GLOBAL, sec, 0, nullptr, false, bed->collect, &bh))
    return nullptr;
  h = elf_entry(bh);
  ELFLINK_ASSERT(h != nullptr);
  if (h == nullptr)
    return nullptr;
  h->def_regular = 1;
  h->non_elf = 0;
  h->root.builtin_def = 1;
  h->type = STT_OBJECT;
  // The low two bits of other hold the visibility. Internal is stricter than hidden and is kept;
  // default and protected become hidden.
  if (ELF_ST_VISIBILITY(h->other) != STV_INTERNAL)
    h->other = static_cast<unsigned char>((h->other & ~3u) | STV_HIDDEN);
  get_elf_link_backend_data(abfd)->hide_symbol(info, h, true);
  return h;
}

// Safe to call again: once got_section is set it returns at once. A back end may therefore ask for
// the GOT before the other dynamic sections exist.
bool _oxl_elf_create_got_section(oxl *abfd, oxl_link_info *info)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  if (htab->got_section != nullptr)
    return true;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const flagword flags = bed->dynamic_sec_flags;
  const int align = bed->s->log_file_align;

  asection *s =
      make_linker_section(abfd, bed->rela_plts_and_copies ? ".rela.got" : ".rel.got", flags | OXL_SEC_READONLY, align);
  if (s == nullptr)
    return false;
  htab->got_reloc_section = s;

  s = make_linker_section(abfd, ".got", flags, align);
  if (s == nullptr)
    return false;
  htab->got_section = s;

  // From here s is .got.plt where the back end wants one and .got otherwise. The reserved header
  // and _GLOBAL_OFFSET_TABLE_ both go to whichever s is, so they stay together.
  if (bed->want_got_plt) {
    s = make_linker_section(abfd, ".got.plt", flags, align);
    if (s == nullptr)
      return false;
    htab->got_plt_section = s;
  }
  // The header of the table the dynamic linker reads comes first.
  s->size += bed->got_header_size;

  if (bed->want_got_sym) {
    elf_link_hash_entry *h = _oxl_elf_define_linkage_sym(abfd, info, s, "_GLOBAL_OFFSET_TABLE_");
    htab->got_symbol = h;
    if (h == nullptr)
      return false;
  }
  return true;
}

// Makes the PLT, the GOT and the copy relocation sections, and records each in the link's table,
// where later steps find them without a search by name. What was made before a failure stays.
bool _oxl_elf_create_dynamic_sections(oxl *abfd, oxl_link_info *info)
{
  elf_link_hash_table *htab = elf_hash_table(info);
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const flagword flags = bed->dynamic_sec_flags;
  const int align = bed->s->log_file_align;

  // A PLT that is not loaded must have no code, load or contents flag; otherwise these are added
  // to whatever the back end's common flags hold.
  flagword pltflags = flags;
  if (bed->plt_not_loaded)
    pltflags &= ~(OXL_SEC_CODE | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS);
  else
    pltflags |= OXL_SEC_ALLOC | OXL_SEC_CODE | OXL_SEC_LOAD;
  if (bed->plt_readonly)
    pltflags |= OXL_SEC_READONLY;

  asection *s = make_linker_section(abfd, ".plt", pltflags, bed->plt_alignment);
  if (s == nullptr)
    return false;
  htab->plt_section = s;
  if (bed->want_plt_sym) {
    htab->plt_symbol = _oxl_elf_define_linkage_sym(abfd, info, s, "_PROCEDURE_LINKAGE_TABLE_");
    if (htab->plt_symbol == nullptr)
      return false;
  }

  s = make_linker_section(abfd, bed->rela_plts_and_copies ? ".rela.plt" : ".rel.plt", flags | OXL_SEC_READONLY, align);
  if (s == nullptr)
    return false;
  htab->plt_reloc_section = s;

  if (!_oxl_elf_create_got_section(abfd, info))
    return false;

  if (bed->want_dynbss) {
    // Copy-relocated symbols: space the dynamic linker fills, so no
    // contents in the file.
    s = make_linker_section(abfd, ".dynbss", OXL_SEC_ALLOC | OXL_SEC_LINKER_CREATED, -1);
    if (s == nullptr)
      return false;
    htab->dynbss_section = s;
    // Copies of variables that become read-only after relocation are kept apart from .dynbss. This
    // section takes the back end's ordinary dynamic flags.
    if (bed->want_dynrelro) {
      s = make_linker_section(abfd, ".data.rel.ro", flags, -1);
      if (s == nullptr)
        return false;
      htab->dynrelro_section = s;
    }
    // Copy relocations belong to executables: a shared library reaches another library's variables
    // through its GOT, so it needs no relocation sections for copies.
    if (oxl_link_executable(info)) {
      s = make_linker_section(abfd, bed->rela_plts_and_copies ? ".rela.bss" : ".rel.bss", flags | OXL_SEC_READONLY,
                              align);
      if (s == nullptr)
        return false;
      htab->dynbss_reloc_section = s;
      if (bed->want_dynrelro) {
        s = make_linker_section(abfd, bed->rela_plts_and_copies ? ".rela.data.rel.ro" : ".rel.data.rel.ro",
                                flags | OXL_SEC_READONLY, align);
        if (s == nullptr)
          return false;
        htab->dynrelro_reloc_section = s;
      }
    }
  }
  return true;
}

// Makes the dynamic sections common to ELF targets, then has the back end add its own. Repeated
// calls return early once dynamic_sections_created is set.
bool _oxl_elf_link_create_dynamic_sections(oxl *abfd, oxl_link_info *info)
{
  if (!is_elf_hash_table(info->link_hash))
    return false;
  elf_link_hash_table *htab = elf_hash_table(info);
  if (htab->dynamic_sections_created)
    return true;
  if (!_oxl_elf_link_create_dynstrtab(abfd, info))
    return false;
  // From here on the sections go on the link's dynamic object, which need not be the file passed
  // in.
  abfd = htab->dynobj;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const flagword flags = bed->dynamic_sec_flags;
  const int align = bed->s->log_file_align;

  // A program interpreter is named only by an executable, and not when the link asked for none.
  if (oxl_link_executable(info) && !info->nointerp &&
      make_linker_section(abfd, ".interp", flags | OXL_SEC_READONLY, -1) == nullptr)
    return false;
  // Made even when no versions will be written: sizing excludes what stays
  // empty.
  if (make_linker_section(abfd, ".zun.version_d", flags | OXL_SEC_READONLY, align) == nullptr)
    return false;
  // Alignment power 1 means 2 bytes, the size of one entry: the section holds a 16-bit version
  // index per dynamic symbol.
  if (make_linker_section(abfd, ".zun.version", flags | OXL_SEC_READONLY, 1) == nullptr)
    return false;
  if (make_linker_section(abfd, ".zun.version_r", flags | OXL_SEC_READONLY, align) == nullptr)
    return false;
  asection *s = make_linker_section(abfd, ".dynsym", flags | OXL_SEC_READONLY, align);
  if (s == nullptr)
    return false;
  htab->dynsym_section = s;
  if (make_linker_section(abfd, ".dynstr", flags | OXL_SEC_READONLY, -1) == nullptr)
    return false;
  s = make_linker_section(abfd, ".dynamic", flags, align);
  if (s == nullptr)
    return false;
  // _DYNAMIC marks the start of .dynamic.
  htab->dynamic_symbol = _oxl_elf_define_linkage_sym(abfd, info, s, "_DYNAMIC");
  if (htab->dynamic_symbol == nullptr)
    return false;
  if (info->emit_hash) {
    s = make_linker_section(abfd, ".hash", flags | OXL_SEC_READONLY, align);
    if (s == nullptr)
      return false;
    // The sizing pass reads this entry size back to choose the width of the words it writes in
    // .hash.
    elf_section_data_of(s)->this_hdr.sh_entsize = bed->s->sizeof_hash_entry;
  }
  if (info->emit_zun_hash) {
    s = make_linker_section(abfd, ".zun.hash", flags | OXL_SEC_READONLY, align);
    if (s == nullptr)
      return false;
    // On a 64-bit target the table mixes 8-byte filter words with 4-byte words, so no single entry
    // size fits and 0 is recorded. On a 32-bit one they are all 4 bytes.
    elf_section_data_of(s)->this_hdr.sh_entsize = bed->s->arch_size == 64 ? 0 : 4;
  }

  // The back end's own sections (GOT, PLT, copy relocations) are required.
  const elf_link_backend_table *lbed = get_elf_link_backend_data(abfd);
  if (lbed->create_dynamic_sections == nullptr || !lbed->create_dynamic_sections(abfd, info))
    return false;
  // Set last, so an attempt that failed half way is not taken for a finished one. Another try
  // would find the sections already made by name.
  htab->dynamic_sections_created = true;
  return true;
}

// Appends one entry at the end of .dynamic. Callers often pass 0 or a provisional value, to be
// filled in when addresses and string offsets are known.
bool _oxl_elf_add_dynamic_entry(oxl_link_info *info, oxl_vma tag, oxl_vma val)
{
  if (!is_elf_hash_table(info->link_hash))
    return false;
  elf_link_hash_table *htab = elf_hash_table(info);
  if (tag == DT_RELA || tag == DT_REL)
    htab->dynamic_relocs = true;
  asection *s = htab->dynobj != nullptr ? oxl_get_linker_section(htab->dynobj, ".dynamic") : nullptr;
  ELFLINK_ASSERT(s != nullptr);
  if (s == nullptr)
    return false;
  const elf_backend_table *bed = get_elf_backend_data(htab->dynobj);
  const oxl_size_type entsize = bed->s->sizeof_dyn;
  // The contents live in the dynamic object's arena and grow by doubling:
  // a section holding n entries has room for the next power of two.
  const oxl_size_type n = s->size / entsize;
  // No capacity is stored: it follows from the count. With 4 entries held, the buffer is replaced
  // by one with room for 8, and the appends made with 5, 6 and 7 held write in place.
  const bool full = n == 0 || (n & (n - 1)) == 0;
  if (s->contents == nullptr || full) {
    const oxl_size_type room = n == 0 ? 8 : 2 * n;
    auto *grown = static_cast<oxl_byte *>(oxl_zalloc2(htab->dynobj, room, entsize));
    if (grown == nullptr)
      return false;
    // On the first call there are no old contents to copy.
    if (s->size != 0)
      memcpy(grown, s->contents, s->size);
    s->contents = grown;
  }
  elf_internal_dyn dyn{tag, val};
  bed->s->swap_dyn_out(htab->dynobj, &dyn, s->contents + s->size);
  s->size += entsize;
  return true;
}

// Tells whether a symbol can be found through .zun.hash. One made local, one left undefined, or
// one defined in a section that is not in the output offers nothing to a lookup.
bool _oxl_elf_hash_symbol(elf_link_hash_entry *h)
{
  if (h->forced_local)
    return false;
  if (elf_undefined(h))
    return false;
  if (elf_defined(h) && oxl_output_section(h->root.def_section) == nullptr)
    return false;
  return true;
}

// ---- Relocation sections --------------------------------------------------------------------

bool _oxl_elf_link_size_reloc_section(oxl *abfd, elf_reloc_data *reldata)
{
  // The count of relocations must be final, since both the contents and the array of symbols are
  // sized from it.
  elf_internal_shdr *rel_hdr = reldata->hdr;
  rel_hdr->sh_size = rel_hdr->sh_entsize * reldata->count;
  rel_hdr->contents = static_cast<unsigned char *>(oxl_zalloc(abfd, rel_hdr->sh_size));
  // A null result counts as a failure only when bytes were asked for: a section without
  // relocations has size 0.
  if (rel_hdr->contents == nullptr && rel_hdr->sh_size != 0)
    return false;
  // One slot per relocation, zeroed. An array that is already there is kept. It comes from the
  // heap, unlike the contents, which are in the file's arena.
  if (reldata->hashes == nullptr && reldata->count != 0) {
    reldata->hashes = static_cast<elf_link_hash_entry **>(oxl_zmalloc2(reldata->count, sizeof(elf_link_hash_entry *)));
    if (reldata->hashes == nullptr)
      return false;
  }
  return true;
}

// Puts the prefix before the whole section name: ".text" gives ".rela.text" or ".rel.text". The
// string is allocated from abfd, so the caller does not free it.
const char *get_dynamic_reloc_section_name(oxl *abfd, asection *sec, bool is_rela)
{
  const char *old_name = sec->name;
  if (old_name == nullptr)
    return nullptr;
  const char *prefix = is_rela ? ".rela" : ".rel";
  const size_t plen = strlen(prefix), olen = strlen(old_name);
  auto *name = static_cast<char *>(oxl_alloc(abfd, plen + olen + 1));
  if (name == nullptr)
    return nullptr;
  memcpy(name, prefix, plen);
  // olen + 1 takes the terminator along.
  memcpy(name + plen, old_name, olen + 1);
  return name;
}

// Looks up without creating. A section that is found is remembered in sreloc for the next call;
// null means that none has been made yet.
asection *_oxl_elf_get_dynamic_reloc_section(oxl *abfd, asection *sec, bool is_rela)
{
  asection *reloc_sec = elf_section_link(sec)->sreloc;
  if (reloc_sec == nullptr) {
    const char *name = get_dynamic_reloc_section_name(abfd, sec, is_rela);
    if (name != nullptr) {
      reloc_sec = oxl_get_linker_section(abfd, name);
      if (reloc_sec != nullptr)
        elf_section_link(sec)->sreloc = reloc_sec;
    }
  }
  return reloc_sec;
}

// Finds or creates the section on dynobj that takes the dynamic relocations for sec. Input
// sections of the same name and form share one section, since the name is the key.
asection *_oxl_elf_make_dynamic_reloc_section(asection *sec, oxl *dynobj, unsigned int alignment, oxl *abfd,
                                              bool is_rela)
{
  asection *reloc_sec = elf_section_link(sec)->sreloc;
  if (reloc_sec == nullptr) {
    const char *name = get_dynamic_reloc_section_name(abfd, sec, is_rela);
    if (name == nullptr)
      return nullptr;
    reloc_sec = oxl_get_linker_section(dynobj, name);
    if (reloc_sec == nullptr) {
      flagword flags = OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY | OXL_SEC_IN_MEMORY | OXL_SEC_LINKER_CREATED;
      // Relocations for a section that is not in memory at run time, such as debug information,
      // need not be loaded either.
      if ((sec->flags & OXL_SEC_ALLOC) != 0)
        flags |= OXL_SEC_ALLOC | OXL_SEC_LOAD;
      reloc_sec = oxl_make_section_anyway_with_flags(dynobj, name, flags);
      if (reloc_sec != nullptr) {
        // The type follows the relocation form, whatever the name says.
        elf_section_data_of(reloc_sec)->this_hdr.sh_type = is_rela ? SHT_RELA : SHT_REL;
        reloc_sec->alignment_power = alignment;
      }
    }
    // If creation failed this stores null, which the test at the top reads as not made yet.
    elf_section_link(sec)->sreloc = reloc_sec;
  }
  return reloc_sec;
}
