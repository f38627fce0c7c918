// Secure-gateway veneers and the import library (see elf32-arm-cmse.h).

#include "elf32-arm-cmse.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Finds secure entry functions, gives each a gateway veneer, keeps veneer addresses stable between
// links and picks the symbols for the output import library. The scan runs once per input and
// pairs special symbols with standard ones, creating stub entries keyed by the standard name. The
// import-library step must follow all scans, because it looks those entries up by name and pins
// them to their old offsets. It leaves the first free offset in new_cmse_stub_offset, from which
// the sizing start hook begins the veneer section. At symbol output the standard symbol is moved
// onto its veneer, while the special one goes on naming the function itself.
const char *sgstubs()
{
  return arm_dedicated_stub_output_section_name(arm_stub_cmse_branch_thumb_only);
}

// The veneer's size: 8 bytes (SG; B.W).
oxl_vma veneer_size()
{
  return static_cast<oxl_vma>(find_stub_size_and_template(arm_stub_cmse_branch_thumb_only, nullptr, nullptr));
}

bool is_function(const elf_link_hash_entry *h)
{
  // The type must be exactly STT_FUNC, so an old-ABI Thumb function (STT_ARM_TFUNC, 13) does not
  // count as one here.
  return elf_defined(h) && h->type == STT_FUNC;
}

// Whether one of the input's local symbols has this name.
bool has_local_named(oxl *input, const elf_internal_sym *locals, size_t nlocals, const char *name)
{
  const elf_internal_shdr *symtab_hdr = &elf_tdata(input)->symtab_hdr;
  // Index 0 is the reserved null symbol of every ELF symbol table. With nlocals at 0 the loop does
  // not run, so locals may then be null.
  for (size_t i = 1; i < nlocals; i++) {
    const char *n =
        oxl_elf_string_from_elf_section(input, symtab_hdr->sh_link, static_cast<unsigned int>(locals[i].st_name));
    if (n != nullptr && strcmp(n, name) == 0)
      return true;
  }
  return false;
}

// Whether a symbol is a secure entry function of its own: a defined
// function whose first word is SG.  The word is read within its section.
bool is_secure_entry_function(elf_link_hash_entry *h)
{
  if (!is_function(h))
    return false;
  asection *sec = h->root.def_section;
  if (sec == nullptr || sec->owner == nullptr || oxl_is_abs_section(sec) || oxl_is_und_section(sec) ||
      oxl_is_com_section(sec))
    return false;
  oxl_byte word[4];
  if (!oxl_get_section_contents(sec->owner, sec, word, static_cast<file_ptr>(h->root.def_value), sizeof word))
    return false;
  // Both halfwords of SG are 0xe97f, so the word reads the same whichever halfword is taken as the
  // high one.
  return oxl_get_32(sec->owner, word) == ARM_CMSE_SG_WORD;
}

}  // namespace

bool arm_cmse_is_special(const char *name, unsigned char target_internal)
{
  // The mark alone is enough, even with a null name; the prefix is the fallback for symbols that
  // were read without it.
  if ((target_internal & ARM_SYM_CMSE_SPECIAL) != 0)
    return true;
  return name != nullptr && strncmp(name, ARM_CMSE_PREFIX, ARM_CMSE_PREFIX_LEN) == 0;
}

bool arm_cmse_target_is_v8m(oxl *output_oxl)
{
  // Both tests are needed: ARMv8-R is 15 and falls below the limit of 16, and the profile
  // attribute, stored as a character, rules out other profiles with a higher number.
  return oxl_elf_get_obj_attr_int(output_oxl, OBJ_ATTR_PROC, Tag_CPU_arch) >= TAG_CPU_ARCH_V8M_BASE &&
         oxl_elf_get_obj_attr_int(output_oxl, OBJ_ATTR_PROC, Tag_CPU_arch_profile) == 'M';
}

// Goes over the locals first, then the globals. An error does not end the scan: the remaining
// symbols are still checked so that one link reports them all, but from the first error on no more
// veneers are made for this input.
bool elf32_arm_cmse_scan(oxl *input, elf32_arm_link_hash_table *htab, oxl *output_oxl, int *cmse_stub_created)
{
  const bool v8m = arm_cmse_target_is_v8m(output_oxl);
  elf_internal_shdr *symtab_hdr = &elf_tdata(input)->symtab_hdr;
  // A zero entry size would divide by zero, so it counts as an empty table. With sh_size 160 and
  // sh_entsize 16 there are 10 symbols; sh_info 4 then gives 4 locals and 6 globals, while sh_info
  // 12 is cut to 10 and leaves no globals.
  const size_t nsyms =
      symtab_hdr->sh_entsize != 0 ? static_cast<size_t>(symtab_hdr->sh_size / symtab_hdr->sh_entsize) : 0;
  // A local count past the table counts the table.
  const size_t nlocals = std::min(static_cast<size_t>(symtab_hdr->sh_info), nsyms);
  const size_t nglobals = nsyms > nlocals ? nsyms - nlocals : 0;
  elf_link_hash_entry **sym_hashes = elf_tdata(input)->sym_hashes;

  // Symbols already held with the header are used in place and not freed here; otherwise only the
  // locals are read, and owned releases them on return.
  elf_internal_sym *locals = reinterpret_cast<elf_internal_sym *>(symtab_hdr->contents);
  oxl_heap_ptr<elf_internal_sym[]> owned;
  if (locals == nullptr && nlocals != 0) {
    owned.reset(oxl_elf_get_elf_syms(input, symtab_hdr, nlocals, 0, nullptr, nullptr, nullptr));
    locals = owned.get();
    if (locals == nullptr)
      return false;
  }

  bool ret = true;
  bool arch_reported = false;
  // The architecture message appears once per input, but every special symbol found for a wrong
  // target makes the scan fail.
  auto check_arch = [&](const char *name) {
    if (v8m)
      return;
    if (!arch_reported)
      _oxl_error_handler("%pB: special symbol `%s' only allowed for ARMv8-M architecture or later", input,
                         name != nullptr ? name : "");
    arch_reported = true;
    ret = false;
  };

  // Special symbols must be global: a local one is only reported.
  for (size_t i = 1; i < nlocals; i++) {
    const elf_internal_sym &sym = locals[i];
    const char *name =
        oxl_elf_string_from_elf_section(input, symtab_hdr->sh_link, static_cast<unsigned int>(sym.st_name));
    if (!arm_cmse_is_special(name, sym.st_target_internal))
      continue;
    check_arch(name);
    _oxl_error_handler("%pB: invalid special symbol `%s'; it must be a global or weak function symbol", input,
                       name != nullptr ? name : "");
    ret = false;
  }

  // sym_hashes holds globals only, so entry 0 belongs to symbol number nlocals of the table.
  for (size_t i = 0; sym_hashes != nullptr && i < nglobals; i++) {
    elf_link_hash_entry *cmse_hash = sym_hashes[i];
    if (cmse_hash == nullptr)
      continue;
    // Taken before elf_real_entry replaces the entry, so that the messages and the standard name
    // come from the entry this input refers to.
    const char *name = cmse_hash->root.root.string;
    cmse_hash = elf_real_entry(cmse_hash);
    if (!arm_cmse_is_special(name, cmse_hash->target_internal))
      continue;
    // A special symbol is examined with the input that defines it; others
    // only refer to it.
    if (elf_defined(cmse_hash) && cmse_hash->root.def_section != nullptr &&
        cmse_hash->root.def_section->owner != input)
      continue;
    check_arch(name);
    // No skip here: the standard symbol is still checked, so that faults in both halves of the
    // pair are reported together.
    if (!is_function(cmse_hash)) {
      _oxl_error_handler("%pB: invalid special symbol `%s'; it must be a global or weak function symbol", input, name);
      ret = false;
    }

    // "__acle_se_foo" gives "foo", the prefix being 10 characters long.
    const char *std_name = name + ARM_CMSE_PREFIX_LEN;
    elf_link_hash_entry *hash = elf_link_hash_lookup(&htab->root, std_name, false, false, true);
    if (hash != nullptr)
      hash = elf_real_entry(hash);
    if (hash == nullptr || !is_function(hash)) {
      // Separates a symbol of the wrong sort from a missing one. If foo exists only as a local, or
      // as a global that is not a defined function, it is invalid; if it is found nowhere, it is
      // absent. The locals are searched only when the global lookup finds nothing.
      if ((hash == nullptr && has_local_named(input, locals, nlocals, std_name)) || hash != nullptr)
        _oxl_error_handler("%pB: invalid standard symbol `%s'; it must be a global or weak function symbol", input,
                           std_name);
      else
        _oxl_error_handler("%pB: absent standard symbol `%s'", input, std_name);
      ret = false;
      // Only defined symbols have a section to compare.
      if (hash == nullptr || !elf_defined(hash))
        continue;
    }
    if (!elf_defined(cmse_hash))
      continue;

    asection *section = hash->root.def_section;
    if (cmse_hash->root.def_section != section) {
      _oxl_error_handler("%pB: `%s' and its special symbol are in different sections", input, std_name);
      ret = false;
    }
    // Only a pair at one address gets a veneer. A standard symbol with an address of its own is
    // left alone without a report; the import-library step later accepts it if its code begins
    // with SG.
    if (cmse_hash->root.def_value != hash->root.def_value)
      continue;
    asection *osec = section != nullptr ? oxl_output_section(section) : nullptr;
    if (osec == nullptr || oxl_is_abs_section(osec)) {
      // Reported, but not counted as an error: a function that is not in the output needs no
      // veneer.
      _oxl_error_handler("%pB: entry function `%s' not output", input, std_name);
      continue;
    }
    if (hash->size == 0) {
      _oxl_error_handler("%pB: entry function `%s' is empty", input, std_name);
      ret = false;
    }
    // ret also carries errors of earlier symbols, so one bad symbol stops veneers for the good
    // ones after it. Those made before it remain.
    if (!ret)
      continue;
    bool is_new = false;
    // The stub is filed under the standard name, which is how the import-library step finds it. It
    // also receives the function's section and value now, before elf32_arm_cmse_claim_symbol
    // overwrites them in the symbol.
    elf32_arm_stub_hash_entry *e =
        elf32_arm_create_stub(htab, arm_stub_cmse_branch_thumb_only, nullptr, nullptr, section, hash, std_name,
                              hash->root.def_value, arm_get_sym_branch_type(hash->target_internal), &is_new);
    if (e == nullptr) {
      ret = false;
      continue;
    }
    OXL_ASSERT(is_new);
    (*cmse_stub_created)++;
  }
  if (!ret)
    oxl_set_error(oxl_error_bad_value);
  return ret;
}

// An offset of all ones means not yet placed. Veneers matched with the old import library have an
// offset by the time this runs, so only new ones are printed.
bool arm_list_new_cmse_stub(elf32_arm_stub_hash_entry *e, void *)
{
  if (e->stub_type == arm_stub_cmse_branch_thumb_only && e->stub_offset == static_cast<oxl_vma>(-1))
    _oxl_error_handler("  %s", e->output_name != nullptr ? e->output_name : "");
  return true;
}

// Each symbol of the old library meets one of three cases: its veneer exists and gets the old
// offset back; its function is gone and an empty slot is reserved; or it is a function with its
// own SG and needs no slot. Placement is relative to the start of the veneer output section, so
// that section must already have its address.
bool elf32_arm_cmse_import_lib(oxl_link_info *info, elf32_arm_link_hash_table *htab, int cmse_stub_created, int *made)
{
  *made = 0;
  oxl *in_implib = htab->input_import_lib;
  if (in_implib == nullptr)
    return true;
  if (htab->cmse_import_lib == 0) {
    _oxl_error_handler("%pB: --in-implib only supported for Secure Gateway import libraries", in_implib);
    oxl_set_error(oxl_error_bad_value);
    return false;
  }

  // The bound is in bytes, not symbols, and goes to the allocation as it is; a negative value
  // signals failure.
  const long bound = in_implib->target->get_symtab_upper_bound(in_implib);
  if (bound < 0)
    return false;
  oxl_heap_ptr<asymbol *[]> syms(static_cast<asymbol **>(oxl_malloc(static_cast<oxl_size_type>(bound))));
  if (syms == nullptr)
    return false;
  const long count = in_implib->target->canonicalize_symtab(in_implib, syms.get());
  if (count < 0)
    return false;

  htab->new_cmse_stub_offset = 0;
  const oxl_vma size = veneer_size();
  asection *out = oxl_get_section_by_name(htab->output_handle, sgstubs());
  const oxl_vma base = out != nullptr ? out->vma : 0;
  // Starts with all veneers from the scans and drops by one for each old entry placed, so what
  // remains is new. Three scanned and two found in the library leave 1.
  int new_veneers = cmse_stub_created;
  // All ones lets the first accepted address win. If none is accepted it stays so, and the
  // comparison with base at the end reports a changed start.
  oxl_vma lowest = ~static_cast<oxl_vma>(0);
  bool ret = true;

  for (long i = 0; i < count; i++) {
    asymbol *sym = syms[i];
    const char *name = sym->name != nullptr ? sym->name : "";
    const elf_symbol *esym = is_elf_handle(in_implib) ? elf_symbol_from(sym) : nullptr;
    // Library entries carry final addresses, hence the absolute section; a bad one is reported and
    // skipped so that the rest are still checked.
    if (esym == nullptr || !oxl_is_abs_section(sym->section) || (sym->flags & (OXL_SYM_GLOBAL | OXL_SYM_WEAK)) == 0 ||
        (sym->flags & OXL_SYM_FUNCTION) == 0 ||
        arm_get_sym_branch_type(esym->internal_elf_sym.st_target_internal) != ARM_BRANCH_TO_THUMB) {
      _oxl_error_handler("%pB: invalid import library entry: `%s'; symbol should be absolute, global and refer to "
                         "Thumb functions",
                         in_implib, name);
      ret = false;
      continue;
    }

    const oxl_vma veneer_addr = sym->value;
    // With base 0x10000000 and a veneer at 0x10000010 the offset is 16, the third 8-byte slot. The
    // subtraction is unsigned and wraps for an address below base, which is caught further down.
    oxl_vma offset = veneer_addr - base;
    elf32_arm_stub_hash_entry *e = elf32_arm_find_stub(htab, name);
    elf_link_hash_entry *hash = elf_link_hash_lookup(&htab->root, name, false, false, true);

    if (e == nullptr && hash == nullptr) {
      // Its slot stays, zero-filled, so that the others keep their places.
      _oxl_error_handler("entry function `%s' disappeared from secure code", name);
      // This lookup creates the symbol, since the reserved stub needs an entry to refer to.
      hash = elf_link_hash_lookup(&htab->root, name, true, true, true);
      if (hash == nullptr) {
        ret = false;
        continue;
      }
      bool is_new = false;
      e = elf32_arm_create_stub(htab, arm_stub_cmse_branch_thumb_only, nullptr, nullptr, oxl_abs_section_ptr, hash,
                                name, veneer_addr, ARM_BRANCH_TO_THUMB, &is_new);
      if (e == nullptr) {
        ret = false;
        continue;
      }
      OXL_ASSERT(is_new);
      cmse_stub_created++;
      // Balances the decrement made when the slot is placed, so a reserved slot does not count as
      // a new veneer.
      new_veneers++;
      (*made)++;
      // Size 0 means there is no code to emit, but the slot still takes a full veneer's room
      // because the next free offset is computed from size, not stub_size.
      e->stub_size = 0;
      e->stub_template_size = 0;
      e->stub_offset = offset;
    } else if (e == nullptr) {
      if (!is_secure_entry_function(elf_real_entry(hash))) {
        _oxl_error_handler("`%s' refers to a non entry function", name);
        ret = false;
      }
      // A function with its own SG takes no part in the placement: neither the lowest address nor
      // the next free offset counts it.
      continue;
    } else {
      OXL_ASSERT(e->stub_type == arm_stub_cmse_branch_thumb_only);
      // A change between strong and weak is only reported; the veneer keeps its place and the link
      // goes on.
      if (e->symbol != nullptr &&
          ((sym->flags & OXL_SYM_GLOBAL) != 0) != (elf_real_entry(e->symbol)->root.state == LINK_HASH_DEFINED))
        _oxl_error_handler("%pB: visibility of symbol `%s' has changed", in_implib, name);
      e->stub_offset = offset;
    }

    if (esym->internal_elf_sym.st_size != size) {
      _oxl_error_handler("%pB: incorrect size for symbol `%s'", in_implib, name);
      ret = false;
    }
    if (veneer_addr < base) {
      // The offset would wrap: the veneer cannot be placed.
      _oxl_error_handler("%pB: veneer of entry function `%s' at 0x%08lx lies below the start of `%s' at 0x%08lx",
                         in_implib, name, static_cast<unsigned long>(veneer_addr), sgstubs(),
                         static_cast<unsigned long>(base));
      // Offset 0 replaces the wrapped value and passes the multiple-of-size test below, so only
      // the one message appears; ret is already false, so the offset is not used for placement.
      e->stub_offset = 0;
      offset = 0;
      ret = false;
    }
    if (offset % size != 0) {
      _oxl_error_handler("offset of veneer for entry function `%s' not a multiple of its size", name);
      ret = false;
    }
    // ret covers the whole loop, so after any error the placement totals stop changing.
    if (ret) {
      new_veneers--;
      lowest = std::min(lowest, veneer_addr);
      // The end of this veneer, rounded up to 8: offset 16 gives (16 + 8 + 7) & ~7 = 24. The
      // maximum is kept because the symbols may come in any order.
      htab->new_cmse_stub_offset = std::max(htab->new_cmse_stub_offset, (offset + size + 7) & ~oxl_vma{7});
    }
  }

  // Without an output library the new addresses would not reach the non-secure side. The names are
  // listed, but ret is unchanged, so this alone does not fail the step.
  if (info->out_implib_oxl == nullptr && new_veneers != 0) {
    OXL_ASSERT(new_veneers > 0);
    _oxl_error_handler("new entry function(s) introduced but no output import library specified:");
    elf32_arm_stub_traverse(htab, arm_list_new_cmse_stub, info);
  }
  // The lowest old veneer must sit exactly at the section's start; otherwise the section has
  // moved, or the old library's first slot is not among the accepted ones.
  if (lowest != base) {
    _oxl_error_handler("start address of `%s' is different from previous link", sgstubs());
    ret = false;
  }
  if (!ret)
    oxl_set_error(oxl_error_bad_value);
  return ret;
}

// Returns the address of the field rather than its value, so that the caller can store a newly
// made section through it.
asection **arm_dedicated_stub_input_section_ptr(elf32_arm_link_hash_table *htab, elf32_arm_stub_type kind)
{
  if (!arm_dedicated_stub_output_section_required(kind))
    return nullptr;
  return kind == arm_stub_cmse_branch_thumb_only ? &htab->cmse_stub_section : nullptr;
}

oxl_vma *arm_new_stubs_start_offset_ptr(elf32_arm_link_hash_table *htab, elf32_arm_stub_type kind)
{
  if (!arm_dedicated_stub_output_section_required(kind))
    return nullptr;
  return kind == arm_stub_cmse_branch_thumb_only ? &htab->new_cmse_stub_offset : nullptr;
}

asection *elf32_arm_cmse_stub_section(elf32_arm_link_hash_table *htab)
{
  constexpr elf32_arm_stub_type kind = arm_stub_cmse_branch_thumb_only;
  asection **slot = arm_dedicated_stub_input_section_ptr(htab, kind);
  if (*slot != nullptr)
    return *slot;
  const char *out_name = arm_dedicated_stub_output_section_name(kind);
  oxl *owner = elf32_arm_stub_owner(htab);
  asection *out = oxl_get_section_by_name(htab->output_handle, out_name);
  // The output section has to exist already; it is looked up here, not created.
  if (out == nullptr || owner == nullptr) {
    _oxl_error_handler("no address assigned to the veneers output section %s", out_name);
    oxl_set_error(oxl_error_bad_value);
    return nullptr;
  }
  const std::string name = std::string(out_name) + STUB_SUFFIX;
  // The name is copied into the owner's memory because the local string is gone on return, while
  // the section goes on using the name.
  auto *copy = static_cast<char *>(oxl_alloc(owner, name.size() + 1));
  if (copy == nullptr)
    return nullptr;
  memcpy(copy, name.c_str(), name.size() + 1);
  // 32-byte aligned, as the section's size is a multiple of 32.
  *slot = elf32_arm_add_stub_section(htab, copy, out, nullptr, 5);
  return *slot;
}

namespace {

// fn on the section and start offset of every kind with a section of its own.
template <typename Fn>
void for_each_dedicated_section(elf32_arm_link_hash_table *htab, Fn fn)
{
  for (int k = arm_stub_none + 1; k < max_stub_type; k++) {
    const auto kind = static_cast<elf32_arm_stub_type>(k);
    if (!arm_dedicated_stub_output_section_required(kind))
      continue;
    asection **slot = arm_dedicated_stub_input_section_ptr(htab, kind);
    oxl_vma *start = arm_new_stubs_start_offset_ptr(htab, kind);
    // A kind that gets its own output section must also be known to both pointer functions above;
    // the assertion catches one added without them.
    if (slot == nullptr || start == nullptr) {
      OXL_ASSERT(false);
      continue;
    }
    // The section is made on first use, so a link without veneers has none to visit.
    if (*slot != nullptr)
      fn(*slot, *start);
  }
}

}  // namespace

void elf32_arm_cmse_size_start(elf32_arm_link_hash_table *htab)
{
  // Sets the size afresh rather than adding to it, so a repeated sizing round does not build on
  // the padded size of the last. With old veneers ending at 24, new ones start at 24.
  for_each_dedicated_section(htab, [](asection *s, oxl_vma start) { s->size = start; });
}

void elf32_arm_cmse_size_end(elf32_arm_link_hash_table *htab)
{
  // Must run after the stubs are sized: a section of 40 bytes becomes 64, and a stub added later
  // would land behind the padding.
  for_each_dedicated_section(htab, [](asection *s, oxl_vma) { s->size = arm_dedicated_stub_section_size(s->size); });
}

void elf32_arm_cmse_claim_symbol(const elf32_arm_stub_hash_entry *e)
{
  if (e->symbol == nullptr) {
    OXL_ASSERT(false);
    return;
  }
  elf_link_hash_entry *h = e->symbol;
  // From here the standard name resolves to the veneer. The value is an offset within the stub
  // section, and a reserved slot leaves the symbol with size 0.
  h->root.def_section = e->stub_section;
  h->root.def_value = e->stub_offset;
  h->size = static_cast<oxl_size_type>(e->stub_size);
}

unsigned int elf32_arm_filter_implib_symbols(oxl *abfd, oxl_link_info *info, asymbol **syms, long count)
{
  if (info->out_implib_oxl != nullptr && (info->out_implib_oxl->flags & OXL_FILE_DYNAMIC) != 0)
    OXL_ASSERT(false);
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  // Without the secure-gateway option the import library is an ordinary one, and the generic
  // filter chooses its symbols.
  if (htab == nullptr || htab->cmse_import_lib == 0)
    return _oxl_elf_filter_global_symbols(abfd, info, syms, count);
  if (count < 0)
    count = 0;
  const oxl *owner = elf32_arm_stub_owner(htab);
  unsigned int kept = 0;
  if (owner != nullptr && owner->sections != nullptr) {
    std::string name;
    for (long i = 0; i < count; i++) {
      asymbol *sym = syms[i];
      if ((sym->flags & OXL_SYM_FUNCTION) == 0 || (sym->flags & (OXL_SYM_GLOBAL | OXL_SYM_WEAK)) == 0 ||
          sym->name == nullptr)
        continue;
      // Exported are the entry functions: those with a special symbol.
      name.assign(ARM_CMSE_PREFIX).append(sym->name);
      elf_link_hash_entry *h = elf_link_hash_lookup(&htab->root, name.c_str(), false, false, true);
      if (h == nullptr)
        continue;
      h = elf_real_entry(h);
      // Kept symbols are packed in place; kept is at most i, so no unread entry is overwritten.
      if (is_function(h) && arm_cmse_is_special(name.c_str(), h->target_internal))
        syms[kept++] = sym;
    }
  }
  // Written even when nothing is kept, so syms needs room for count + 1 pointers.
  syms[kept] = nullptr;
  return kept;
}
