// Erratum workarounds inside an ARM link (see elf32-arm-errata-link.h).
//
// A VFP11 or STM32L4XX veneer is recorded as a pair of records (one on the
// code section, one on the veneer section) and two local symbols: the
// veneer's own, in the veneer section, and its return point, after the
// replaced instruction.  Once addresses are final the records take their
// addresses from those symbols; the section writer then turns them into a
// branch and a veneer body.  Anything that cannot be written as planned
// fails the link rather than leaving code that branches nowhere.

#include "elf32-arm-errata-link.h"

#include "elf32-arm-const.h"
#include "elf32-arm-glue.h"
#include "elf32-arm-mapsyms.h"
#include "elf32-arm-stub-link.h"
#include "elf32-arm-veneers.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

elf32_arm_errata_state *elf32_arm_errata_state_of(elf32_arm_link_hash_table *htab)
{
  // Created lazily, so a link that never needs the state leaves errata null. The nothrow form
  // turns an allocation failure into a null return with the library's error set; errata is then
  // still null, and a later call tries again.
  if (htab->errata == nullptr) {
    htab->errata = new (std::nothrow) elf32_arm_errata_state;
    if (htab->errata == nullptr)
      oxl_set_error(oxl_error_no_memory);
  }
  return htab->errata;
}

void elf32_arm_free_errata_state(elf32_arm_link_hash_table *htab)
{
  // The maps are freed before the state is deleted, because the set naming their inputs is part of
  // the state. The loop walks each input's section list, so the inputs must still be open here.
  if (htab->errata != nullptr)
    for (oxl *input : htab->errata->mapped_inputs)
      for (asection *s = input->sections; s != nullptr; s = s->next)
        elf32_arm_section_map_free(s);
  delete htab->errata;
  // Clearing the pointer makes a second call harmless: the loop is skipped and deleting null does
  // nothing.
  htab->errata = nullptr;
}

void elf32_arm_errata_collect_maps(elf32_arm_link_hash_table *htab, oxl *input)
{
  elf32_arm_errata_state *st = elf32_arm_errata_state_of(htab);
  if (st != nullptr) {
    try {
      // insert().second is false when the input is already in the set, so its maps are not
      // collected twice. When the state is null or the insert throws, control still reaches
      // oxl_elf32_arm_init_maps: a scan skips sections without a map, so collecting matters more
      // than remembering the input.
      if (!st->mapped_inputs.insert(input).second)
        return;
    } catch (const std::bad_alloc &) {
      // Then the maps are only freed by the final link.
    }
  }
  oxl_elf32_arm_init_maps(input);
}

namespace {

// What differs between the two kinds of veneer.
struct veneer_kind {
  const char *what;  // for messages
  const char *section_name;
  // The two pointers to members let record_veneer update either kind's counters with the same
  // code. The size is the number of bytes reserved so far, and so the offset of the next veneer;
  // the count is the next veneer's number.
  oxl_vma elf32_arm_link_hash_table::*size;
  unsigned int elf32_arm_link_hash_table::*count;
  // Passing false gives the name of the veneer's own symbol, true the name of the return symbol
  // with its "_r" ending.
  std::string (*name_of)(unsigned int number, bool return_symbol);
  bool (*add_records)(oxl *owner, asection *code, asection *veneers, uint32_t insn, unsigned int number);
  char map_type;  // the code of the veneers
  const char *map_name;
};

// VFP11 veneers are ARM code, so they are mapped with 'a' and "$a". The STM32L4XX ones below are
// Thumb code and use 't' and "$t"; the map type and the map name have to agree within an entry.
const veneer_kind VFP11_KIND = {"VFP11",
                                VFP11_ERRATUM_VENEER_SECTION_NAME,
                                &elf32_arm_link_hash_table::vfp11_veneer_size,
                                &elf32_arm_link_hash_table::vfp11_fix_count,
                                arm_vfp11_veneer_name,
                                arm_vfp11_add_records,
                                'a',
                                "$a"};
const veneer_kind STM32L4XX_KIND = {"STM32L4XX",
                                    STM32L4XX_ERRATUM_VENEER_SECTION_NAME,
                                    &elf32_arm_link_hash_table::stm32l4xx_veneer_size,
                                    &elf32_arm_link_hash_table::stm32l4xx_fix_count,
                                    arm_stm32l4xx_veneer_name,
                                    arm_stm32l4xx_add_records,
                                    't',
                                    "$t"};

asection *veneer_section(const elf32_arm_link_hash_table *htab, const char *name)
{
  // Null has two causes, no glue owner chosen yet or no such section in it, and callers must
  // handle both.
  return htab->glue_owner != nullptr ? oxl_get_linker_section(htab->glue_owner, name) : nullptr;
}

arm_erratum_scan_settings scan_settings(const oxl_link_info *info, const elf32_arm_link_hash_table *htab)
{
  // The settings are copied out of the table at each scan, so the choice of workaround has to be
  // made before the first scan runs.
  arm_erratum_scan_settings s;
  s.relocatable = oxl_link_relocatable(info);
  s.vfp11_fix = static_cast<vfp11_fix_type>(htab->vfp11_fix);
  s.stm32l4xx_fix = static_cast<stm32l4xx_fix_type>(htab->stm32l4xx_fix);
  return s;
}

// Whether a name is already known to the link, defined or referred to.
bool name_taken(elf32_arm_link_hash_table *htab, const char *name)
{
  const elf_link_hash_entry *h = elf_link_hash_lookup(&htab->root, name, false, false, false);
  // An entry that exists but is still LINK_HASH_NEW has been neither defined nor referred to, so
  // its name counts as free.
  return h != nullptr && h->root.state != LINK_HASH_NEW;
}

// A local symbol of the link (forced local, so it reaches the output's
// symbol table as a local one).
bool add_local_symbol(oxl_link_info *info, oxl *owner, const char *name, asection *sec, oxl_vma value,
                      unsigned char type)
{
  oxl_link_hash_entry *bh = nullptr;
  if (!_oxl_generic_link_add_one_symbol(info, owner, name, OXL_SYM_LOCAL, sec, value, nullptr, true, false, &bh) ||
      bh == nullptr)
    return false;
  // The link's table is an ELF one, so the generic entry handed back is the root part of an
  // elf_link_hash_entry and can be cast to it. The null test above has to come first.
  auto *h = reinterpret_cast<elf_link_hash_entry *>(bh);
  h->type = type;
  h->def_regular = 1;
  get_elf_link_backend_data(info->output_oxl)->hide_symbol(info, h, true);
  return true;
}

// Records one veneer for the instruction insn at offset of code: its
// symbols, its record pair and its room in the veneer section.
bool record_veneer(oxl_link_info *info, oxl *input, asection *code, oxl_vma offset, uint32_t insn,
                   oxl_size_type veneer_size, const veneer_kind &k)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  asection *vsec = veneer_section(htab, k.section_name);
  // A hit with no section to hold its veneer fails the scan, since the faulty instruction would
  // otherwise stay in the output unnoticed.
  if (vsec == nullptr) {
    OXL_ASSERT(false);
    _oxl_error_handler("%pB(%pA+%#lx): error: no %s veneer section to put a veneer in", input, code,
                       static_cast<unsigned long>(offset), k.what);
    return false;
  }
  // The number is the count before this veneer is added: the first VFP11 veneer is 0, with the
  // symbols "__vfp11_veneer_0" and "__vfp11_veneer_0_r". fix_locations later rebuilds these names
  // from the number kept in the veneer's record.
  const unsigned int number = htab->*k.count;
  const std::string name = k.name_of(number, false);
  const std::string back = k.name_of(number, true);
  // Both names are tested before either symbol is added, so a clash is reported while the link's
  // table is still untouched by this veneer.
  for (const std::string *n : {&name, &back})
    if (name_taken(htab, n->c_str())) {
      // An input that defines or names it would be sent into the veneer.
      _oxl_error_handler("%pB: error: cannot make the %s veneer symbol `%s': the name is in use", input, k.what,
                         n->c_str());
      return false;
    }
  // The bytes reserved so far are the new veneer's offset in its section. Its symbol is defined
  // there and belongs to the glue owner, while the return symbol belongs to the input and lies
  // just after the replaced 4-byte instruction: a hit at offset 0x100 returns to 0x104.
  const oxl_vma at = htab->*k.size;
  if (!add_local_symbol(info, htab->glue_owner, name.c_str(), vsec, at, STT_FUNC) ||
      !k.add_records(htab->glue_owner, code, vsec, insn, number) ||
      !add_local_symbol(info, input, back.c_str(), code, offset + 4, STT_FUNC))
    return false;
  // Offset 0 means this is the first veneer of its kind. One mapping at the start covers the whole
  // section, as its veneers are all of one code type. The mapping symbol is skipped when the name
  // is already known to the link, but the section's own map entry is added either way.
  if (at == 0) {
    // Later scans and the BE8 swap see the veneers as code.
    if (!name_taken(htab, k.map_name) && !add_local_symbol(info, htab->glue_owner, k.map_name, vsec, 0, STT_NOTYPE))
      return false;
    if (!elf32_arm_section_map_add(vsec, k.map_type, 0))
      return false;
  }
  // The section size and the table's counter grow by the same amount, which the allocation step
  // asserts. They and the count move only after every step above has succeeded.
  vsec->size += veneer_size;
  htab->*k.size += veneer_size;
  htab->*k.count += 1;
  return true;
}

// Carries the link and the input through the scanner's untyped data pointer. It lives on the stack
// of scan_for_veneers, so a callback must not keep it.
struct scan_context {
  oxl_link_info *info;
  oxl *input;
};

bool found_vfp11(void *data, asection *sec, const arm_vfp11_hit &hit)
{
  auto *c = static_cast<scan_context *>(data);
  // Every VFP11 veneer takes the same room, so the size is a constant here. An STM32L4XX hit
  // brings its own size, since the two load forms need different veneers.
  return record_veneer(c->info, c->input, sec, hit.offset, hit.insn, VFP11_ERRATUM_VENEER_SIZE, VFP11_KIND);
}

bool found_stm32l4xx(void *data, asection *sec, const arm_stm32l4xx_hit &hit)
{
  auto *c = static_cast<scan_context *>(data);
  return record_veneer(c->info, c->input, sec, hit.offset, hit.insn, hit.veneer_size, STM32L4XX_KIND);
}

// One scan of an input, each hit recorded as a veneer as it is found.
template <typename Hit>
bool scan_for_veneers(oxl *input, oxl_link_info *info, const elf32_arm_link_hash_table *htab,
                      bool (*scan)(oxl *, const arm_erratum_scan_settings &, bool (*)(void *, asection *, const Hit &),
                                   void *),
                      bool (*found)(void *, asection *, const Hit &))
{
  scan_context c{info, input};
  // The scans and the recording build vectors and strings, which may throw. The exception is
  // turned into the library's no-memory error here, so the callers need only test the result.
  try {
    return scan(input, scan_settings(info, htab), found, &c);
  } catch (const std::bad_alloc &) {
    oxl_set_error(oxl_error_no_memory);
    return false;
  }
}

// A veneer symbol's address in the output.
bool symbol_address(void *data, const char *name, oxl_vma *address)
{
  auto *htab = static_cast<elf32_arm_link_hash_table *>(data);
  const elf_link_hash_entry *h = elf_link_hash_lookup(&htab->root, name, false, false, true);
  // Only a defined symbol, strong or weak, has the section and value read below. On false the
  // caller reports the veneer by name.
  if (h == nullptr || (h->root.state != LINK_HASH_DEFINED && h->root.state != LINK_HASH_DEFWEAK))
    return false;
  // The address is the output section's address plus this section's offset in it plus the symbol's
  // value, for instance 0x8000 + 0x200 + 0x10 = 0x8210. A section with no output section, or one
  // sent to the absolute section, has no place in the image and so gives no address.
  const asection *sec = h->root.def_section;
  if (sec == nullptr || oxl_output_section(sec) == nullptr || oxl_is_abs_section(oxl_output_section(sec)))
    return false;
  *address = oxl_output_section(sec)->vma + oxl_output_offset(sec) + h->root.def_value;
  return true;
}

int output_attr(oxl *output, unsigned int tag)
{
  return static_cast<int>(oxl_elf_get_obj_attr_int(output, OBJ_ATTR_PROC, tag));
}

}  // namespace

// ---- Linker entries -------------------------------------------------------------------

bool oxl_elf32_arm_add_erratum_veneer_sections(oxl *input, oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr || oxl_link_relocatable(info))
    return true;
  OXL_ASSERT((input->flags & OXL_FILE_DYNAMIC) == 0);
  // The first input to arrive here becomes the glue owner if none is set, and later inputs leave
  // it alone. Both kinds of veneer section are then made in that one object, whichever input a hit
  // comes from.
  if (htab->glue_owner == nullptr)
    htab->glue_owner = input;
  oxl *owner = htab->glue_owner;
  // The VFP11 section is made whatever the setting, which may still be undecided at this point; an
  // empty one is excluded at allocation. The STM32L4XX section is made only on request, so that
  // setting must already be in the table when inputs are loaded.
  const char *names[] = {VFP11_ERRATUM_VENEER_SECTION_NAME,
                         htab->stm32l4xx_fix != STM32L4XX_FIX_NONE ? STM32L4XX_ERRATUM_VENEER_SECTION_NAME : nullptr};
  for (const char *name : names)
    if (name != nullptr && !arm_add_linker_code_section(owner, name))
      return false;
  return true;
}

void oxl_elf32_arm_set_cortex_a8_fix(oxl *output, oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return;
  htab->fix_cortex_a8 = arm_cortex_a8_fix_for(htab->fix_cortex_a8, output_attr(output, Tag_CPU_arch),
                                              output_attr(output, Tag_CPU_arch_profile));
}

void oxl_elf32_arm_set_vfp11_fix(oxl *output, oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return;
  // The result is written back over the setting, so a default becomes a definite choice. The VFP11
  // scan asserts that this has happened.
  htab->vfp11_fix =
      arm_vfp11_fix_for(output, static_cast<vfp11_fix_type>(htab->vfp11_fix), output_attr(output, Tag_CPU_arch));
}

void oxl_elf32_arm_set_stm32l4xx_fix(oxl *output, oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return;
  arm_check_stm32l4xx_fix(output, static_cast<stm32l4xx_fix_type>(htab->stm32l4xx_fix),
                          output_attr(output, Tag_CPU_arch), output_attr(output, Tag_CPU_arch_profile));
}

bool oxl_elf32_arm_vfp11_erratum_scan(oxl *input, oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  return htab == nullptr || scan_for_veneers(input, info, htab, arm_vfp11_erratum_scan_input, found_vfp11);
}

bool oxl_elf32_arm_stm32l4xx_erratum_scan(oxl *input, oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  return htab != nullptr && scan_for_veneers(input, info, htab, arm_stm32l4xx_erratum_scan_input, found_stm32l4xx);
}

bool oxl_elf32_arm_erratum_scan_inputs(oxl *, oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr || oxl_link_relocatable(info))
    return true;
  bool ok = true;
  for (oxl *input = info->input_oxls; input != nullptr; input = input->link.next_input) {
    // Non-ARM inputs and shared objects are passed over before any map is collected for them.
    if (!is_arm_elf(input) || (input->flags & OXL_FILE_DYNAMIC) != 0)
      continue;
    // The maps come first: both scans skip a section without mapping symbols, so without this step
    // they would find nothing to do.
    elf32_arm_errata_collect_maps(htab, input);
    // Both scans run, so that every fault of the input is reported.
    const bool vfp11 = oxl_elf32_arm_vfp11_erratum_scan(input, info);
    const bool stm32l4xx = oxl_elf32_arm_stm32l4xx_erratum_scan(input, info);
    // A failing input does not stop the loop, so one run reports the faults of all inputs. The
    // error code is set once after the loop and replaces whatever a scan left behind.
    if (!vfp11 || !stm32l4xx) {
      _oxl_error_handler("errors encountered processing file %pB", input);
      ok = false;
    }
  }
  if (!ok)
    oxl_set_error(oxl_error_bad_value);
  return ok;
}

bool oxl_elf32_arm_allocate_erratum_veneer_sections(oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr)
    return true;
  for (const veneer_kind *k : {&VFP11_KIND, &STM32L4XX_KIND}) {
    asection *s = veneer_section(htab, k->section_name);
    const oxl_vma size = htab->*k->size;
    // No veneer of this kind was recorded, so its section, if one was made, is kept out of the
    // output.
    if (size == 0) {
      if (s != nullptr)
        s->flags |= OXL_SEC_EXCLUDE;
      continue;
    }
    if (s == nullptr) {
      OXL_ASSERT(false);
      continue;
    }
    // The section and the counter must agree, because the contents are allocated from the counter
    // and later written by the section's size. This has to run after the last scan: another veneer
    // would grow the section beyond its contents.
    OXL_ASSERT(s->size == size);
    // Zero-filled: the section writer fills each veneer.
    s->contents = static_cast<oxl_byte *>(oxl_zalloc(htab->glue_owner, size));
    if (s->contents == nullptr)
      return false;
  }
  return true;
}

namespace {

// Every section of input through one kind's placing of its veneers; a
// link that recorded none of the kind has nothing to place.
bool fix_veneer_locations(oxl *input, oxl_link_info *info, const veneer_kind &k,
                          bool (*fix)(const oxl *, asection *, arm_veneer_symbol_lookup, void *))
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr || htab->*k.count == 0 || oxl_link_relocatable(info) || !is_arm_elf(input))
    return true;
  bool ok = true;
  try {
    // The sections include the veneer sections when the input is the glue owner, and that call
    // matters: a veneer's record stores the return address into its branch's record. If the glue
    // owner is left out, the branch records keep no address and writing them fails. No section is
    // skipped after a failure, so each missing symbol is reported.
    for (asection *sec = input->sections; sec != nullptr; sec = sec->next)
      ok &= fix(input, sec, symbol_address, htab);
  } catch (const std::bad_alloc &) {
    oxl_set_error(oxl_error_no_memory);
    return false;
  }
  return ok;
}

}  // namespace

bool oxl_elf32_arm_vfp11_fix_veneer_locations(oxl *input, oxl_link_info *info)
{
  return fix_veneer_locations(input, info, VFP11_KIND, arm_vfp11_fix_veneer_locations);
}

bool oxl_elf32_arm_stm32l4xx_fix_veneer_locations(oxl *input, oxl_link_info *info)
{
  return fix_veneer_locations(input, info, STM32L4XX_KIND, arm_stm32l4xx_fix_veneer_locations);
}

// ---- The final link's side ------------------------------------------------------------

namespace {

// A record pair's addresses, both set; else a report.
template <typename Rec>
bool addresses_known(const asection *sec, const Rec *r, unsigned int number, const char *what)
{
  // All ones is the value add_record_pair gives an address before the symbols are looked up. The
  // partner pointer is tested first because its address is read next.
  if (r->other != nullptr && r->vma != static_cast<oxl_vma>(-1) && r->other->vma != static_cast<oxl_vma>(-1))
    return true;
  _oxl_error_handler("%pB(%pA): error: %s veneer %u has no address", sec->owner, sec, what, number);
  return false;
}

// The offset in the section of an address, when at least width bytes
// from it lie in the section.
bool offset_in(const asection *sec, oxl_vma base, oxl_vma address, oxl_size_type width, oxl_vma *offset)
{
  // The low bound is tested before the subtraction so that it cannot wrap, and width is compared
  // with the bytes left rather than added to the address. With base 0x8000 and size 0x20, address
  // 0x801c has room for 4 bytes, while 0x801e has only 2 left and fails.
  if (address < base || address - base > sec->size || sec->size - (address - base) < width) {
    _oxl_error_handler("%pB(%pA): error: an erratum veneer or branch at %#lx lies outside its section", sec->owner,
                       sec, static_cast<unsigned long>(address));
    return false;
  }
  *offset = address - base;
  return true;
}

bool write_vfp11_record(oxl *output, const asection *sec, oxl_contents c, oxl_vma base,
                        const elf32_vfp11_erratum_list *r)
{
  switch (r->type) {
  case VFP11_ERRATUM_BRANCH_TO_ARM_VENEER: {
    // A branch record's address is its return point, so the instruction to replace starts 4 bytes
    // before it. Its word is the original instruction; the veneer's number, used only in the
    // message, is in the partner record.
    oxl_vma at = 0;
    if (!addresses_known(sec, r, r->other != nullptr ? r->other->word : 0, "VFP11") ||
        !offset_in(sec, base, r->vma - 4, 4, &at))
      return false;
    return arm_vfp11_patch_branch(output, c, at, r->word, r->vma, r->other->vma);
  }
  case VFP11_ERRATUM_ARM_VENEER: {
    // The fields are the other way round for a veneer: its own word is its number, its own address
    // is where the body starts, and the partner holds the original instruction and the address to
    // return to.
    oxl_vma at = 0;
    if (!addresses_known(sec, r, r->word, "VFP11") || !offset_in(sec, base, r->vma, VFP11_ERRATUM_VENEER_SIZE, &at))
      return false;
    return arm_vfp11_write_veneer(output, c, at, r->other->word, r->vma, r->other->vma);
  }
  default:
    // add_record_pair makes records of the two types above only, so another value means the list
    // is damaged.
    OXL_ABORT();
  }
}

bool write_stm32l4xx_record(oxl *output, const asection *sec, oxl_contents c, oxl_vma base,
                            const elf32_stm32l4xx_erratum_list *r)
{
  switch (r->type) {
  case STM32L4XX_ERRATUM_BRANCH_TO_VENEER: {
    // As for VFP11, the load to replace ends at the record's address. Patching this branch needs
    // only the two addresses, not the original instruction.
    oxl_vma at = 0;
    if (!addresses_known(sec, r, r->other != nullptr ? r->other->word : 0, "STM32L4XX") ||
        !offset_in(sec, base, r->vma - 4, 4, &at))
      return false;
    return arm_stm32l4xx_patch_branch(output, c, at, r->vma, r->other->vma);
  }
  case STM32L4XX_ERRATUM_VENEER: {
    oxl_vma at = 0;
    if (!addresses_known(sec, r, r->word, "STM32L4XX") ||
        !offset_in(sec, base, r->vma, STM32L4XX_ERRATUM_LDM_VENEER_SIZE, &at))
      return false;
    return arm_stm32l4xx_write_veneer(output, c, at, r->other->word, r->vma, r->other->vma);
  }
  default:
    OXL_ABORT();
  }
}

}  // namespace

void elf32_arm_errata_write_section(oxl *output, oxl_link_info *info, asection *sec, oxl_byte *contents)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  const elf32_arm_section_data *sd = get_arm_elf_section_data(sec);
  if (htab == nullptr || sd == nullptr || oxl_output_section(sec) == nullptr || oxl_link_relocatable(info))
    return;
  // Only a positive Cortex-A8 setting counts as on, since -1 stands for a choice not yet made.
  // Sections without records leave here when that fix is off.
  if (sd->vfp11_erratum_list == nullptr && sd->stm32l4xx_erratum_list == nullptr && htab->fix_cortex_a8 <= 0)
    return;
  // This is the same sum that symbol_address uses, without the symbol's value, so subtracting it
  // from a record's address gives back the offset in the section.
  const oxl_vma base = oxl_output_section(sec)->vma + oxl_output_offset(sec);
  // Words land in the output's byte order; a BE8 image's code is swapped
  // afterwards with the rest of the section's code.
  const oxl_contents c = oxl_contents_of(output, contents, sec->size);
  bool ok = true;
  for (const elf32_vfp11_erratum_list *r = sd->vfp11_erratum_list; r != nullptr; r = r->next)
    ok &= write_vfp11_record(output, sec, c, base, r);
  for (const elf32_stm32l4xx_erratum_list *r = sd->stm32l4xx_erratum_list; r != nullptr; r = r->next)
    ok &= write_stm32l4xx_record(output, sec, c, base, r);
  // The branches to Cortex-A8 stubs go through a second view of the same bytes, made for the
  // section's owner instead of the output.
  if (htab->fix_cortex_a8 > 0)
    ok &= elf32_arm_a8_branches_to_stubs(info, sec, oxl_contents_of(sec->owner, contents, sec->size));
  // There is no return value to carry a failure, so it is kept in the link's state, where
  // elf32_arm_errata_write_ok finds it after the sections are written.
  if (!ok) {
    elf32_arm_errata_state *st = elf32_arm_errata_state_of(htab);
    // Without the state the link cannot even say so: end it.
    if (st == nullptr)
      OXL_ABORT();
    st->write_failed = true;
  }
}

bool elf32_arm_write_erratum_veneer_sections(oxl *output, oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  if (htab == nullptr || htab->glue_owner == nullptr || oxl_link_relocatable(info))
    return true;
  for (const veneer_kind *k : {&VFP11_KIND, &STM32L4XX_KIND}) {
    asection *s = veneer_section(htab, k->section_name);
    // Skips a section that was never made, was excluded as empty, has no contents, or has no real
    // place in the output.
    if (s == nullptr || (s->flags & OXL_SEC_EXCLUDE) != 0 || s->size == 0 || s->contents == nullptr ||
        oxl_output_section(s) == nullptr || oxl_is_abs_section(oxl_output_section(s)))
      continue;
    // A true result means that nothing is left to do for the section. Otherwise its contents, with
    // the veneers now filled in, are copied to the output below.
    if (elf32_arm_write_section(output, info, s, s->contents))
      continue;
    const oxl_section_link_data *l = oxl_section_link_peek(s);
    if (!oxl_set_section_contents(output, l->output_section, s->contents, static_cast<file_ptr>(l->output_offset),
                                  s->size))
      return false;
  }
  return true;
}

bool elf32_arm_errata_write_ok(oxl_link_info *info)
{
  elf32_arm_link_hash_table *htab = elf32_arm_hash_table(info);
  // A missing state means success, because a failed write creates the state in order to set the
  // flag. The answer is final only once the veneer sections have been written too.
  return htab == nullptr || htab->errata == nullptr || !htab->errata->write_failed;
}
