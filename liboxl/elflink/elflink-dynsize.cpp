// Sizing the dynamic sections of an ELF link, in the linker's two calls:
// oxl_elf_size_dynamic_sections once all inputs are read (versions, symbol
// fixing, the dynamic tags in their fixed order, the stack segment's
// flags), and oxl_elf_size_dynsym_hash_dynstr once section sizes are known
// (final numbering, .dynsym, .hash, .zun.hash, the finished .dynstr).
// Contents that depend on addresses are the final link's.

#include "elflink-gc.h"
#include "elflink-private.h"

#include <trove/libtrove.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

// Bucket counts of .hash and .zun.hash when the link does not search for
// the best one.
constexpr unsigned long elf_buckets[] = {1,   3,    17,   37,   67,   97,    131,   197, 263,
                                         521, 1031, 2053, 4099, 8209, 16411, 32771, 0};

elf_link_hash_table *table_of(oxl_link_info *info)
{
  return elf_hash_table(info);
}

// The entry holds the string's index, not its offset, because offsets exist only after the table
// is finalized. oxl_elf_size_dynsym_hash_dynstr converts the tags that string_tag lists.
bool add_string_tag(oxl_link_info *info, oxl_vma tag, const char *text)
{
  const size_t indx = _oxl_elf_strtab_add(table_of(info)->dynstr, text, true);
  return indx != ELF_STRTAB_FAILED && _oxl_elf_add_dynamic_entry(info, tag, indx);
}

bool export_step(elf_link_hash_entry *h, void *data)
{
  return _oxl_elf_export_symbol(h, data);
}
bool adjust_step(elf_link_hash_entry *h, void *data)
{
  return _oxl_elf_adjust_dynamic_symbol(h, data);
}

bool output_section_has_input(oxl *output, const char *name)
{
  const asection *s = oxl_get_section_by_name(output, name);
  return s != nullptr && s->linker_has_input;
}

bool has_section_of_type(oxl *abfd, unsigned int type)
{
  for (asection *s = abfd->sections; s != nullptr; s = s->next)
    if (elf_section_data_of(s) != nullptr && elf_section_data_of(s)->this_hdr.sh_type == type)
      return true;
  return false;
}

// The stack segment's flags from the link's switches and its inputs' notes.
void set_stack_flags(oxl *output, oxl_link_info *info)
{
  int &stack_flags = elf_tdata(output)->o->stack_flags;
  // The explicit switches settle the matter before the inputs are looked at, and execstack is
  // tested first.
  if (info->execstack) {
    stack_flags = PF_R | PF_W | PF_X;
    return;
  }
  if (info->noexecstack) {
    stack_flags = PF_R | PF_W;
    return;
  }
  asection *notesec = nullptr;
  bool exec = false;
  const elf_backend_table *bed = get_elf_backend_data(output);
  for (oxl *inp = info->input_oxls; inp != nullptr; inp = inp->link.next_input) {
    // Shared libraries, executables, plugin files and files made by the linker are passed over:
    // their notes do not speak for the code being linked in.
    if ((inp->flags & (OXL_FILE_DYNAMIC | OXL_FILE_EXEC | OXL_FILE_PLUGIN | OXL_FILE_LINKER_CREATED)) != 0)
      continue;
    if (inp->sections == nullptr || just_syms_input(inp))
      continue;
    // The note's code flag asks for an executable stack. A file without a note asks for one only
    // where that is the back end's default, and a single such file decides for the whole output.
    asection *s = oxl_get_section_by_name(inp, ".note.ZUN-stack");
    if (s != nullptr) {
      if ((s->flags & OXL_SEC_CODE) != 0)
        exec = true;
      notesec = s;
    } else if (bed->default_execstack) {
      exec = true;
    }
  }
  // With no note and no stack size given, stack_flags keeps its earlier value, even if a file
  // without a note set exec.
  if (notesec != nullptr || info->stacksize > 0)
    stack_flags = PF_R | PF_W | (exec ? PF_X : 0);
  // In a relocatable link the request must survive in the output's own note, or the next link
  // would not see it.
  if (notesec != nullptr && exec && oxl_link_relocatable(info) && oxl_output_section(notesec) != nullptr &&
      !oxl_is_abs_section(oxl_output_section(notesec)))
    oxl_output_section(notesec)->flags |= OXL_SEC_CODE;
}

// ---- .hash and .zun.hash --------------------------------------------------------------------

// The symbols with a .dynsym index, in the order a traversal of the link's
// table visits them: each pass below walks this list, not the whole table.
using dyn_sym_list = std::vector<elf_link_hash_entry *>;

// Runs step on each symbol of the list, with the next ones on their way
// from memory: the entries lie all over the table's arena.
template <typename Step>
void for_each_dynamic(const dyn_sym_list &list, Step step)
{
  constexpr size_t ahead = 8;
  for (size_t i = 0; i < list.size(); i++) {
    // Without this bound the look ahead would read past the end of the list during its last eight
    // steps.
    if (i + ahead < list.size()) {
      // An entry spans two or three lines.
      const char *e = reinterpret_cast<const char *>(list[i + ahead]);
      __builtin_prefetch(e);
      __builtin_prefetch(e + 64);
    }
    step(list[i]);
  }
}

// The .hash and .zun.hash codes of a symbol's name without its version,
// from one read of the name: the codes oxl_elf_hash and oxl_elf_zun_hash
// give for the name cut at its "@".
struct name_codes {
  uint32_t sysv;
  uint32_t zun;
};

name_codes codes_of_name(const elf_link_hash_entry *h)
{
  // For "a" the codes are 97 and 5381 * 33 + 97 = 177670, and "a@V1" gives the same, since the
  // loop stops at the version mark. Characters are read as unsigned: a signed char would change
  // the codes of bytes above 0x7f.
  uint32_t sysv = 0;
  uint32_t zun = 5381;
  for (const auto *p = reinterpret_cast<const unsigned char *>(h->root.root.string); *p != 0 && *p != '@'; p++) {
    sysv = (sysv << 4) + *p;
    // The top four bits are folded into lower ones and then cleared, so the code stays below 2^28
    // and the next shift loses nothing.
    const uint32_t g = sysv & 0xf0000000u;
    if (g != 0)
      sysv ^= g >> 24;
    sysv &= ~g;
    // Wraps modulo 2^32, which is part of the hash's definition.
    zun = zun * 33 + *p;
  }
  return {sysv, zun};
}

// The working state of building .zun.hash. The codes are collected first, then the buckets and the
// filter are sized from them, and last the symbols are moved one at a time, which uses up indx and
// counts.
struct zun_hash {
  oxl *output;
  std::vector<unsigned long> codes;   // in traversal order
  std::vector<uint32_t> hashval;      // per .dynsym index
  std::vector<long> indx;             // next index per bucket
  std::vector<unsigned long> counts;  // remaining per bucket
  // The Bloom filter, kept here until the last symbol has added its bits.
  std::vector<uint64_t> bitmask;
  oxl_byte *contents = nullptr;  // where the chain words start
  // The lowest .dynsym index among the hashed symbols, or -1 when there are none.
  long min_dynindx = -1;
  unsigned long bucketcount = 0;
  // The first .dynsym index of the hashed symbols in the final order; chain words are counted from
  // it.
  unsigned long symindx = 0;
  // The next index for an unhashed symbol that has to move down.
  long local_indx = 0;
  // shift1 is the log2 of the bits in one filter word; shift2 brings down the part of the code
  // that picks the second bit.
  unsigned int shift1 = 0, shift2 = 0;
  unsigned long mask = 0;
  // Filter bits in total, a power of two.
  unsigned long maskbits = 0;
};

// A dynamic symbol as the hash sections see it.
struct symbol_facts {
  name_codes codes;
  int32_t dynindx;  // its .dynsym index before .zun.hash orders them
  bool hashed;      // whether it goes in .zun.hash
};

void elf_collect_zun_hash_codes(const symbol_facts &f, zun_hash *s)
{
  if (!f.hashed)
    return;
  s->codes.push_back(f.codes.zun);
  // The same code is kept twice: densely in codes for choosing the bucket count, and by old
  // .dynsym index here for the move. Slots of unhashed symbols stay 0.
  s->hashval[static_cast<size_t>(f.dynindx)] = f.codes.zun;
  if (s->min_dynindx < 0 || f.dynindx < s->min_dynindx)
    s->min_dynindx = f.dynindx;
}

// The bucket of a code: a 32-bit division where it gives the same, which
// is most of the cost of a symbol's move.
inline unsigned long bucket_of(unsigned long code, unsigned long buckets)
{
  if (code <= UINT32_MAX && buckets <= UINT32_MAX)
    return static_cast<uint32_t>(code) % static_cast<uint32_t>(buckets);
  return code % buckets;
}

// Moves a symbol to its place in .zun.hash's order; known_code and
// known_bucket: a code whose bucket is known already.
void elf_renumber_zun_hash_syms(elf_link_hash_entry *h, bool hashed, zun_hash *s, unsigned long known_code,
                                unsigned long known_bucket)
{
  // Unhashed symbols below the first hashed one keep their index; later ones close up from there.
  // If indices 3 and 5 of 1..5 are hashed, the unhashed 4 becomes 3, and the hashed ones take 4
  // and 5.
  if (!hashed) {
    if (h->dynsym_index >= s->min_dynindx)
      h->dynsym_index = static_cast<int32_t>(s->local_indx++);
    return;
  }
  // Must be read before dynsym_index is overwritten below, as hashval goes by the old index.
  const unsigned long hv = s->hashval[static_cast<size_t>(h->dynsym_index)];
  const unsigned long bucket = hv == known_code && known_bucket != ~0ul ? known_bucket : bucket_of(hv, s->bucketcount);
  // The number of words is a power of two, so the mask below does the work of a remainder.
  const unsigned long maskwords = s->maskbits >> s->shift1;
  const unsigned long word = (hv >> s->shift1) & (maskwords - 1);
  // Each code sets two bits in one word. With one 64-bit word and both shifts 6, code 177670 sets
  // bits 6 and 24; the second may coincide with the first for other codes.
  s->bitmask[word] |= uint64_t{1} << (hv & s->mask);
  s->bitmask[word] |= uint64_t{1} << ((hv >> s->shift2) & s->mask);
  // The lowest bit of a chain word marks the end of its bucket, so the code's own lowest bit is
  // given up. 177670 is stored as 177671 when it is the last of its bucket. This relies on counts
  // not having been lowered yet.
  const unsigned long val = (hv & ~1ul) | (s->counts[bucket] == 1 ? 1 : 0);
  oxl_put_32(s->output, val, s->contents + (static_cast<unsigned long>(s->indx[bucket]) - s->symindx) * 4);
  --s->counts[bucket];
  // The bucket's next index goes to this symbol and then moves on, which keeps a bucket's symbols
  // next to each other in .dynsym.
  h->dynsym_index = static_cast<int32_t>(s->indx[bucket]++);
}

// Writes v in the output's byte order. The width comes from the section's entry size or the
// target's word size; another value is an internal error.
bool put_word(oxl *abfd, unsigned int width, oxl_byte *p, uint64_t v)
{
  switch (width) {
  case 1:
    *p = static_cast<oxl_byte>(v);
    return true;
  case 2:
    oxl_put_16(abfd, v, p);
    return true;
  case 4:
    oxl_put_32(abfd, v, p);
    return true;
  case 8:
    oxl_put_64(abfd, v, p);
    return true;
  default:
    return ELFLINK_INTERNAL_ERROR("oxl_elf_size_dynsym_hash_dynstr");
  }
}

// A version section's string fields, rewritten from .dynstr indices to
// offsets.
void adjust_version_strings(oxl *dynobj, elf_strtab_hash *dynstr, asection *s, bool defs)
{
  // A field that does not lie wholly in the section is left alone.
  auto fix = [&](oxl_size_type at) {
    if (at + 4 > s->size)
      return;
    const size_t indx = static_cast<size_t>(oxl_get_32(dynobj, s->contents + at));
    oxl_put_32(dynobj, _oxl_elf_strtab_offset(dynstr, indx), s->contents + at);
  };
  // A read beyond the section gives 0, which the loops below take as the end of a chain.
  auto get16 = [&](oxl_size_type at) { return at + 2 <= s->size ? oxl_get_16(dynobj, s->contents + at) : 0; };
  auto get32 = [&](oxl_size_type at) { return at + 4 <= s->size ? oxl_get_32(dynobj, s->contents + at) : 0; };
  oxl_size_type at = 0;
  if (defs) {
    // Definitions (20 bytes) followed directly by their auxiliary entries.
    while (at + 20 <= s->size) {
      // Count, offset of the auxiliary entries, and offset of the next definition; both offsets
      // are relative to this record. With a count of 2 the names converted are at 20 and 28.
      const uint64_t cnt = get16(at + 6), aux = get32(at + 12), next = get32(at + 16);
      if (aux == 20)
        for (uint64_t i = 0; i < cnt; i++)
          fix(at + 20 + i * 8);
      if (next == 0)
        break;
      at += next;
    }
    return;
  }
  while (at + 16 <= s->size) {
    // The same scheme for requirements, in records of 16 bytes. The library's name is at 4, and
    // each auxiliary entry has its version name at 8 and the distance to the next one at 12.
    const uint64_t cnt = get16(at + 2), aux = get32(at + 8), next = get32(at + 12);
    fix(at + 4);
    oxl_size_type a = at + aux;
    // The chain ends at the stated count, at a zero link or at the section's end, whichever comes
    // first.
    for (uint64_t i = 0; i < cnt && a + 16 <= s->size; i++) {
      fix(a + 8);
      const uint64_t anext = get32(a + 12);
      if (anext == 0)
        break;
      a += anext;
    }
    if (next == 0)
      break;
    at += next;
  }
}

// The tags whose value is a .dynstr index until the table is finalized. A tag added through
// add_string_tag but absent here would keep its index where an offset belongs.
bool string_tag(oxl_vma tag)
{
  switch (tag) {
  case DT_NEEDED:
  case DT_SONAME:
  case DT_RPATH:
  case DT_RUNPATH:
  case DT_FILTER:
  case DT_AUXILIARY:
  case DT_AUDIT:
  case DT_DEPAUDIT:
    return true;
  default:
    return false;
  }
}

}  // namespace

// Picks a bucket count for nsyms codes. For .hash, 0 can mean an empty table as well as failed
// memory, so that caller also looks at the number of symbols; with zun set the result is 0 only on
// failure.
size_t compute_bucket_count(oxl_link_info *info, const unsigned long *hashcodes, unsigned long nsyms, bool zun)
{
  // Takes the largest listed count that is not above nsyms: 100 symbols get 97 buckets, 16 get 3.
  if (!info->optimize) {
    unsigned long best = elf_buckets[0];
    for (size_t i = 0; elf_buckets[i] != 0; i++) {
      best = elf_buckets[i];
      if (elf_buckets[i + 1] == 0 || nsyms < elf_buckets[i + 1])
        break;
    }
    if (zun && best < 2)
      best = 2;
    return best;
  }

  elf_link_hash_table *htab = table_of(info);
  const elf_backend_table *bed = get_elf_backend_data(htab->dynobj != nullptr ? htab->dynobj : info->output_oxl);
  const uint64_t entsize = bed->s->sizeof_hash_entry;
  // The search runs from a quarter of the symbols to just under twice their number: 25 to 199 for
  // 100 symbols.
  unsigned long minsize = nsyms / 4;
  if (minsize == 0)
    minsize = 1;
  if (zun && minsize < 2)
    minsize = 2;
  const unsigned long maxsize = nsyms * 2;
  unsigned long best_size = maxsize;
  // Also turns the 0 of an empty table into 1.
  if (zun && (best_size & 31) == 0)
    ++best_size;
  std::unique_ptr<uint64_t[]> counts(new (std::nothrow) uint64_t[maxsize + 1]);
  if (!counts)
    return 0;
  uint64_t best_chlen = ~uint64_t{0};
  // Counts tried in a row without a better cost. The hundredth ends the search, which bounds the
  // work on large tables.
  unsigned int no_improvement = 0;
  for (unsigned long i = minsize; i < maxsize; ++i) {
    // With a multiple of 32, the bucket would fix the low five bits of the code, which the filter
    // tests as well.
    if (zun && (i & 31) == 0)
      continue;
    // Only the first i counters are in use this time round.
    std::fill(counts.get(), counts.get() + i, 0);
    for (unsigned long j = 0; j < nsyms; ++j)
      ++counts[hashcodes[j] % i];
    // The cost is a fixed part plus the squares of the chain lengths, so uneven chains cost more:
    // four symbols split 2 and 2 add 8, split 3 and 1 they add 10.
    uint64_t max = (2 + htab->dynsymcount) * entsize;
    for (unsigned long j = 0; j < i; ++j)
      max += counts[j] * counts[j];
    // Larger tables are penalized in steps. With 4-byte entries the factor is 1 up to 1023 buckets
    // and 2 from 1024, where the cost is multiplied by 4.
    const uint64_t fact = i / (4096 / entsize) + 1;
    max *= fact * fact;
    // The comparison is strict, so of two equal costs the smaller count stays.
    if (max < best_chlen) {
      best_chlen = max;
      best_size = i;
      no_improvement = 0;
    } else if (++no_improvement == 100) {
      break;
    }
  }
  return best_size;
}

bool oxl_elf_size_dynamic_sections(oxl *output_oxl, const char *soname, const char *rpath, const char *filter_shlib,
                                   const char *audit, const char *depaudit, const char *const *auxiliary_filters,
                                   oxl_link_info *info, asection **sinterpptr)
{
  // Cleared before the early returns, so the caller never reads a stale pointer.
  if (sinterpptr != nullptr)
    *sinterpptr = nullptr;
  if (!is_elf_hash_table(info->link_hash))
    return true;
  elf_link_hash_table *htab = table_of(info);
  const elf_backend_table *bed = get_elf_backend_data(output_oxl);
  const elf_link_backend_table *lbed = get_elf_link_backend_data(output_oxl);
  oxl *dynobj = htab->dynobj;

  if (dynobj != nullptr && htab->dynamic_sections_created) {
    if (info->export_dynamic || (oxl_link_executable(info) && info->dynamic_list != nullptr)) {
      elf_info_failed eif{info, false};
      elf_link_hash_traverse(htab, export_step, &eif);
      if (eif.failed)
        return false;
    }
    // Keeps the failure value when there is no soname, and goes to the version definitions in that
    // state.
    size_t soname_indx = ELF_STRTAB_FAILED;
    if (soname != nullptr) {
      soname_indx = _oxl_elf_strtab_add(htab->dynstr, soname, true);
      if (soname_indx == ELF_STRTAB_FAILED || !_oxl_elf_add_dynamic_entry(info, DT_SONAME, soname_indx))
        return false;
    }
    if (!elf_version_definitions(output_oxl, info, soname, soname_indx))
      return false;
  }

  // Runs ahead of the version requirements, which are then gathered from the table as the sweep
  // leaves it.
  if (info->gc_sections && bed->can_gc_sections) {
    elf_gc_sweep_symbol_info si{info, lbed->hide_symbol};
    elf_link_hash_traverse(htab, elf_gc_sweep_symbol, &si);
  }

  if (dynobj != nullptr && htab->dynamic_sections_created && !elf_version_requirements(output_oxl, info))
    return false;

  htab->init_got_refcount = htab->init_got_offset;
  htab->init_plt_refcount = htab->init_plt_offset;

  if (oxl_link_relocatable(info) && !_oxl_elf_size_group_sections(info))
    return false;
  if (lbed->always_size_sections != nullptr && !lbed->always_size_sections(output_oxl, info))
    return false;

  // Placed before the return for links without a dynamic object, since a static program needs its
  // stack flags as well.
  set_stack_flags(output_oxl, info);

  if (dynobj == nullptr)
    return _oxl_elf_maybe_strip_eh_frame_hdr(info);

  if (htab->dynamic_sections_created) {
    asection *interp = oxl_get_linker_section(dynobj, ".interp");
    if (sinterpptr != nullptr)
      *sinterpptr = interp;
    ELFLINK_ASSERT(interp != nullptr || !oxl_link_executable(info) || info->nointerp);

    // The request is recorded twice: as a tag of its own and as a bit for DT_FLAGS, which is
    // written further down.
    if (info->symbolic) {
      if (!_oxl_elf_add_dynamic_entry(info, DT_SYMBOLIC, 0))
        return false;
      info->flags |= DF_SYMBOLIC;
    }
    if (rpath != nullptr && !add_string_tag(info, info->new_dtags ? DT_RUNPATH : DT_RPATH, rpath))
      return false;
    if (filter_shlib != nullptr && !add_string_tag(info, DT_FILTER, filter_shlib))
      return false;
    if (auxiliary_filters != nullptr)
      for (const char *const *p = auxiliary_filters; *p != nullptr; ++p)
        if (!add_string_tag(info, DT_AUXILIARY, *p))
          return false;
    if (audit != nullptr && !add_string_tag(info, DT_AUDIT, audit))
      return false;
    if (depaudit != nullptr && !add_string_tag(info, DT_DEPAUDIT, depaudit))
      return false;

    // The back end settles each dynamic symbol here, before its size_dynamic_sections hook runs
    // below.
    elf_info_failed eif{info, false};
    elf_link_hash_traverse(htab, adjust_step, &eif);
    if (eif.failed)
      return false;

    // A name counts only if a regular object refers to it or defines it. One known just from a
    // shared library gets no DT_INIT or DT_FINI.
    auto named_entry_used = [&](const char *name) {
      if (name == nullptr)
        return false;
      elf_link_hash_entry *h = elf_link_hash_lookup(htab, name, false, false, false);
      return h != nullptr && (h->ref_regular || h->def_regular);
    };
    if (named_entry_used(info->init_function) && !_oxl_elf_add_dynamic_entry(info, DT_INIT, 0))
      return false;
    if (named_entry_used(info->fini_function) && !_oxl_elf_add_dynamic_entry(info, DT_FINI, 0))
      return false;

    // Only an executable may have this array. For a shared library the message names the first
    // input that brought such a section; the link fails even if none is found.
    if (output_section_has_input(output_oxl, ".preinit_array")) {
      if (!oxl_link_executable(info)) {
        for (oxl *inp = info->input_oxls; inp != nullptr; inp = inp->link.next_input)
          if (is_elf_handle(inp) && !just_syms_input(inp) && has_section_of_type(inp, SHT_PREINIT_ARRAY)) {
            _oxl_error_handler("%pB: .preinit_array section is not allowed in DSO", inp);
            break;
          }
        oxl_set_error(oxl_error_nonrepresentable_section);
        return false;
      }
      if (!_oxl_elf_add_dynamic_entry(info, DT_PREINIT_ARRAY, 0) ||
          !_oxl_elf_add_dynamic_entry(info, DT_PREINIT_ARRAYSZ, 0))
        return false;
    }
    if (output_section_has_input(output_oxl, ".init_array") &&
        (!_oxl_elf_add_dynamic_entry(info, DT_INIT_ARRAY, 0) || !_oxl_elf_add_dynamic_entry(info, DT_INIT_ARRAYSZ, 0)))
      return false;
    if (output_section_has_input(output_oxl, ".fini_array") &&
        (!_oxl_elf_add_dynamic_entry(info, DT_FINI_ARRAY, 0) || !_oxl_elf_add_dynamic_entry(info, DT_FINI_ARRAYSZ, 0)))
      return false;

    asection *dynstr = oxl_get_linker_section(dynobj, ".dynstr");
    asection *dynstr_out = dynstr != nullptr ? oxl_output_section(dynstr) : nullptr;
    // An output section that is the absolute one means .dynstr was discarded, and then the tags
    // for the tables are left out. Without an output section the test is made on .dynstr itself.
    if (dynstr != nullptr && !oxl_is_abs_section(dynstr_out != nullptr ? dynstr_out : dynstr)) {
      if (info->emit_hash && !_oxl_elf_add_dynamic_entry(info, DT_HASH, 0))
        return false;
      if (info->emit_zun_hash && !_oxl_elf_add_dynamic_entry(info, DT_ZUN_HASH, 0))
        return false;
      // The addresses are 0 for now and the string size is provisional: the later sizing call
      // writes the final one over DT_STRSZ.
      if (!_oxl_elf_add_dynamic_entry(info, DT_STRTAB, 0) || !_oxl_elf_add_dynamic_entry(info, DT_SYMTAB, 0) ||
          !_oxl_elf_add_dynamic_entry(info, DT_STRSZ, _oxl_elf_strtab_size(htab->dynstr)) ||
          !_oxl_elf_add_dynamic_entry(info, DT_SYMENT, bed->s->sizeof_sym))
        return false;
    }
  }

  if (!_oxl_elf_maybe_strip_eh_frame_hdr(info))
    return false;
  if (lbed->size_dynamic_sections != nullptr && !lbed->size_dynamic_sections(output_oxl, info))
    return false;

  if (htab->dynamic_sections_created) {
    // Read after the back end's hook, which is given both the output and info, so that its changes
    // to the flags are seen in the tags below.
    const unsigned int cverdefs = elf_tdata(output_oxl)->cverdefs;
    const unsigned int cverrefs = elf_tdata(output_oxl)->cverrefs;
    if (cverdefs != 0 &&
        (!_oxl_elf_add_dynamic_entry(info, DT_VERDEF, 0) || !_oxl_elf_add_dynamic_entry(info, DT_VERDEFNUM, cverdefs)))
      return false;
    // Static TLS has no tag of its own, so it forces DT_FLAGS even with the old style of tags.
    // Immediate binding does have one, which serves when DT_FLAGS is not written.
    if ((info->new_dtags && info->flags != 0) || (info->flags & DF_STATIC_TLS) != 0) {
      if (!_oxl_elf_add_dynamic_entry(info, DT_FLAGS, info->flags))
        return false;
    } else if ((info->flags & DF_BIND_NOW) != 0) {
      if (!_oxl_elf_add_dynamic_entry(info, DT_BIND_NOW, 0))
        return false;
    }
    if (info->flags_1 != 0) {
      // These three flags concern libraries that are loaded or opened at run time and mean nothing
      // for an executable.
      if (oxl_link_executable(info))
        info->flags_1 &= ~(DF_1_INITFIRST | DF_1_NODELETE | DF_1_NOOPEN);
      if (!_oxl_elf_add_dynamic_entry(info, DT_FLAGS_1, info->flags_1))
        return false;
    }
    if (cverrefs != 0 && (!_oxl_elf_add_dynamic_entry(info, DT_VERNEED, 0) ||
                          !_oxl_elf_add_dynamic_entry(info, DT_VERNEEDNUM, cverrefs)))
      return false;
    asection *versym = oxl_get_linker_section(dynobj, ".zun.version");
    // Without versions, or with nothing but the null symbol numbered, the section is dropped. The
    // later sizing call tests the flag and then adds no DT_VERSYM.
    if (versym != nullptr &&
        ((cverdefs == 0 && cverrefs == 0) || _oxl_elf_link_renumber_dynsyms(output_oxl, info, nullptr) <= 1))
      versym->flags |= OXL_SEC_EXCLUDE;
  }
  return true;
}

bool oxl_elf_size_dynsym_hash_dynstr(oxl *output_oxl, oxl_link_info *info)
{
  if (!is_elf_hash_table(info->link_hash))
    return true;
  elf_link_hash_table *htab = table_of(info);
  const elf_link_backend_table *lbed = get_elf_link_backend_data(output_oxl);
  const elf_backend_table *bed = get_elf_backend_data(output_oxl);
  lbed->init_index_section(output_oxl, info);

  if (!htab->dynamic_sections_created && !bed->always_renumber_dynsyms)
    return true;
  unsigned long section_sym_count = 0;
  // No pass below gives or takes a .dynsym index, so the list holds.
  dyn_sym_list dyn_syms;
  dyn_syms.reserve(htab->dynsymcount);
  // The fresh count replaces the old one, and the sections below are sized from it. The list is
  // filled in the same pass, so it agrees with the numbering.
  htab->dynsymcount = elf_link_renumber_listing_dynsyms(output_oxl, info, &section_sym_count, dyn_syms);
  // A back end may want the numbering alone; without dynamic sections there is nothing to size.
  if (!htab->dynamic_sections_created)
    return true;

  oxl *dynobj = htab->dynobj;
  const size_t dynsymcount = htab->dynsymcount;

  asection *s = oxl_get_linker_section(dynobj, ".zun.version");
  ELFLINK_ASSERT(s != nullptr);
  if (s == nullptr)
    return false;
  if ((s->flags & OXL_SEC_EXCLUDE) == 0) {
    // Two bytes for each .dynsym entry, zeroed here.
    s->size = dynsymcount * 2;
    s->contents = static_cast<oxl_byte *>(oxl_zalloc(output_oxl, s->size));
    if (s->contents == nullptr || !_oxl_elf_add_dynamic_entry(info, DT_VERSYM, 0))
      return false;
  }

  s = htab->dynsym_section;
  ELFLINK_ASSERT(s != nullptr);
  if (s == nullptr)
    return false;
  s->size = dynsymcount * bed->s->sizeof_sym;
  s->contents = static_cast<oxl_byte *>(oxl_zalloc(output_oxl, s->size));
  if (s->contents == nullptr)
    return false;

  // .dynstr is finished: indices become offsets everywhere they were kept.
  asection *dynstr_sec = oxl_get_linker_section(dynobj, ".dynstr");
  ELFLINK_ASSERT(dynstr_sec != nullptr);
  if (dynstr_sec == nullptr)
    return false;
  elf_strtab_hash *dynstr = htab->dynstr;
  if (!_oxl_elf_strtab_settle(dynstr))
    return false;
  // From here on a string's index can be turned into its offset, and no further string may be
  // added.
  _oxl_elf_strtab_finalize(dynstr);

  // Shorter than the distance at which for_each_dynamic fetches entries, so the entry is likely to
  // have arrived when its name pointer is read.
  constexpr size_t name_ahead = 4;
  // What the hash sections need of each symbol, in the list's order, from
  // one visit of each entry: they lie all over the table's arena, and each
  // visit of them all waits on memory.
  const bool codes_needed = info->emit_hash || info->emit_zun_hash;
  // Each slot is written before it is read: a large link's megabytes of
  // them take no clearing pass of their own.
  const size_t nfacts = codes_needed ? dyn_syms.size() : 0;
  // The extra slot keeps the request from being for zero bytes, whose null result would look like
  // failed memory.
  oxl_heap_ptr<symbol_facts[]> facts_room(static_cast<symbol_facts *>(oxl_malloc2(nfacts + 1, sizeof(symbol_facts))));
  if (!facts_room)
    return false;
  const std::span<symbol_facts> facts(facts_room.get(), nfacts);
  size_t at = 0;
  for_each_dynamic(dyn_syms, [&](elf_link_hash_entry *h) {
    // The name lies apart from its entry, which came ahead of its turn.
    if (codes_needed && at + name_ahead < dyn_syms.size())
      __builtin_prefetch(dyn_syms[at + name_ahead]->root.root.string);
    if (codes_needed) {
      symbol_facts &f = facts[at++];
      f.codes = codes_of_name(h);
      // The old index is saved because the move below changes dynsym_index.
      f.dynindx = h->dynsym_index;
      f.hashed = info->emit_zun_hash && lbed->hash_symbol(h);
      if (info->emit_hash)
        h->u.elf_hash_value = f.codes.sysv;
    }
    // Replaces the index by the offset in the same field, so it must happen exactly once per
    // symbol.
    h->dynstr_index = static_cast<uint32_t>(_oxl_elf_strtab_offset(dynstr, h->dynstr_index));
  });

  htab->bucketcount = 0;
  if (info->emit_hash) {
    oxl_heap_ptr<unsigned long[]> sysv(
        static_cast<unsigned long *>(oxl_malloc2(facts.size() + 1, sizeof(unsigned long))));
    if (!sysv)
      return false;
    for (size_t i = 0; i < facts.size(); i++)
      sysv[i] = facts[i].codes.sysv;
    const size_t nbucket = compute_bucket_count(info, sysv.get(), facts.size(), false);
    // Zero buckets is an acceptable answer for a table without symbols.
    if (nbucket == 0 && !facts.empty())
      return false;
    htab->bucketcount = nbucket;
    asection *hash = oxl_get_linker_section(dynobj, ".hash");
    ELFLINK_ASSERT(hash != nullptr);
    if (hash == nullptr)
      return false;
    const unsigned int entsize = static_cast<unsigned int>(elf_section_data_of(hash)->this_hdr.sh_entsize);
    // Two header words, one word per bucket and one per .dynsym entry. With 4-byte words, 3
    // buckets and 10 symbols that is 60 bytes. The buckets and chains are left zero here.
    hash->size = entsize * (2 + nbucket + dynsymcount);
    hash->contents = static_cast<oxl_byte *>(oxl_zalloc(output_oxl, hash->size));
    if (hash->contents == nullptr)
      return false;
    if (!put_word(output_oxl, entsize, hash->contents, nbucket) ||
        !put_word(output_oxl, entsize, hash->contents + entsize, dynsymcount))
      return false;
  }

  if (info->emit_zun_hash) {
    zun_hash zh;
    zh.output = output_oxl;
    zh.hashval.assign(dynsymcount, 0);
    zh.codes.reserve(facts.size());
    for (const symbol_facts &f : facts)
      elf_collect_zun_hash_codes(f, &zh);
    const unsigned long n = zh.codes.size();
    const size_t nbuckets = compute_bucket_count(info, zh.codes.data(), n, true);
    if (nbuckets == 0)
      return false;
    asection *zs = oxl_get_linker_section(dynobj, ".zun.hash");
    ELFLINK_ASSERT(zs != nullptr);
    if (zs == nullptr)
      return false;
    const unsigned int arch_bytes = bed->s->arch_size / 8;
    // Nothing to hash: one bucket and one filter word, both zero, so a lookup fails at the filter.
    // That is 28 bytes on a 64-bit target.
    if (n == 0) {
      ELFLINK_ASSERT(zh.min_dynindx == -1);
      zs->size = 5 * 4 + arch_bytes;
      zs->contents = static_cast<oxl_byte *>(oxl_zalloc(output_oxl, zs->size));
      if (zs->contents == nullptr)
        return false;
      oxl_put_32(output_oxl, 1, zs->contents);      // nbuckets
      oxl_put_32(output_oxl, 1, zs->contents + 4);  // symndx
      oxl_put_32(output_oxl, 1, zs->contents + 8);  // maskwords
    } else {
      // Becomes the log2 of the filter's size in bits. For n = 100 it starts at 7; the bit below
      // the top one in n is set, so 3 is added, which gives 1024 bits. For n = 64 that bit is
      // clear, 2 is added, and there are 512.
      unsigned long maskbitslog2 = 1;
      for (unsigned long v = n; v >>= 1;)
        ++maskbitslog2;
      if (maskbitslog2 < 3)
        maskbitslog2 = 5;
      else if (((n >> (maskbitslog2 - 2)) & 1) != 0)
        maskbitslog2 += 3;
      else
        maskbitslog2 += 2;
      if (bed->s->arch_size == 64) {
        // Up to three symbols would get 32 bits, less than one 64-bit word.
        if (maskbitslog2 == 5)
          maskbitslog2 = 6;
        zh.shift1 = 6;
      } else {
        zh.shift1 = 5;
      }
      zh.mask = (1ul << zh.shift1) - 1;
      zh.shift2 = static_cast<unsigned int>(maskbitslog2);
      zh.maskbits = 1ul << maskbitslog2;
      // 1024 bits make 16 words of 64 bits or 32 words of 32.
      const unsigned long maskwords = 1ul << (maskbitslog2 - zh.shift1);
      zh.bucketcount = nbuckets;
      zh.counts.assign(nbuckets, 0);
      zh.indx.assign(nbuckets, 0);
      zh.bitmask.assign(maskwords, 0);
      for (unsigned long code : zh.codes)
        ++zh.counts[bucket_of(code, nbuckets)];
      // The hashed symbols take the last n places of .dynsym, grouped by bucket.
      zh.symindx = dynsymcount - n;
      // A running sum gives each bucket its first index: counts 2, 0, 3 from symindx 10 give 10,
      // none and 12, and cnt ends at 15.
      unsigned long cnt = zh.symindx;
      for (size_t i = 0; i < nbuckets; ++i)
        if (zh.counts[i] != 0) {
          zh.indx[i] = static_cast<long>(cnt);
          cnt += zh.counts[i];
        }
      ELFLINK_ASSERT(cnt == dynsymcount);
      zs->size = (4 + nbuckets + n) * 4 + zh.maskbits / 8;
      zs->contents = static_cast<oxl_byte *>(oxl_zalloc(output_oxl, zs->size));
      if (zs->contents == nullptr)
        return false;
      oxl_put_32(output_oxl, nbuckets, zs->contents);
      oxl_put_32(output_oxl, zh.symindx, zs->contents + 4);
      oxl_put_32(output_oxl, maskwords, zs->contents + 8);
      oxl_put_32(output_oxl, zh.shift2, zs->contents + 12);
      oxl_byte *p = zs->contents + 16 + zh.maskbits / 8;
      // Must come before the symbols are moved, as that advances indx past each bucket's start. An
      // empty bucket is written as 0.
      for (size_t i = 0; i < nbuckets; ++i)
        oxl_put_32(output_oxl, zh.counts[i] != 0 ? static_cast<unsigned long>(zh.indx[i]) : 0, p + i * 4);
      zh.contents = p + nbuckets * 4;
      zh.local_indx = zh.min_dynindx;
      // A symbol's bucket words, bloom word and chain word lie anywhere in
      // their arrays: they are fetched ahead, from its code in the list (a
      // hint: the move itself goes by the code of its .dynsym index).
      constexpr size_t ahead = 8;
      // Holds the buckets of the next eight symbols, so the division is not repeated when their
      // turn comes.
      unsigned long ring[ahead] = {};
      const auto look_ahead = [&](size_t i, bool chain) {
        const symbol_facts &f = facts[i];
        if (!f.hashed)
          return;
        if (chain) {
          // The bucket's next free place as it stands now. Symbols in between may still move it,
          // which costs no more than a wasted fetch.
          const auto slot = static_cast<unsigned long>(zh.indx[ring[i % ahead]]);
          if (slot >= zh.symindx && slot < dynsymcount)
            __builtin_prefetch(zh.contents + (slot - zh.symindx) * 4, 1);
          return;
        }
        const unsigned long b = bucket_of(f.codes.zun, nbuckets);
        ring[i % ahead] = b;
        __builtin_prefetch(&zh.counts[b], 1);
        __builtin_prefetch(&zh.indx[b], 1);
        __builtin_prefetch(&zh.bitmask[(f.codes.zun >> zh.shift1) & (maskwords - 1)], 1);
      };
      // Fills the ring for the first eight symbols, which no earlier step could look ahead to.
      for (size_t i = 0; i < ahead && i < facts.size(); i++)
        look_ahead(i, false);
      at = 0;
      for_each_dynamic(dyn_syms, [&](elf_link_hash_entry *h) {
        const symbol_facts &f = facts[at];
        // Taken before the ring's slot goes to the symbol ahead.
        const unsigned long bucket = f.hashed ? ring[at % ahead] : ~0ul;
        if (at + ahead < facts.size())
          look_ahead(at + ahead, false);
        // Half way to its turn, a symbol's indx word has had time to arrive and can give the place
        // of the chain word.
        if (at + ahead / 2 < facts.size())
          look_ahead(at + ahead / 2, true);
        elf_renumber_zun_hash_syms(h, f.hashed, &zh, f.codes.zun, bucket);
        ++at;
      });
      // Written last, once the loop above has gathered the bits of the hashed symbols.
      for (unsigned long i = 0; i < maskwords; ++i)
        if (!put_word(output_oxl, arch_bytes, zs->contents + 16 + i * arch_bytes, zh.bitmask[i]))
          return false;
    }
  }

  // Gone before .dynstr is kept as bytes, near the link's peak of memory.
  facts_room.reset();
  const oxl_size_type strsize = _oxl_elf_strtab_size(dynstr);
  asection *dynamic = oxl_get_linker_section(dynobj, ".dynamic");
  ELFLINK_ASSERT(dynamic != nullptr);
  if (dynamic == nullptr)
    return false;
  const oxl_size_type dynent = bed->s->sizeof_dyn;
  // Converts the entries added so far from string indices to offsets and puts the final size in
  // DT_STRSZ. It must run once only, since an offset would then be read as an index.
  for (oxl_size_type at = 0; dynamic->contents != nullptr && at + dynent <= dynamic->size; at += dynent) {
    elf_internal_dyn dyn;
    bed->s->swap_dyn_in(dynobj, dynamic->contents + at, &dyn);
    if (dyn.d_tag == DT_STRSZ)
      dyn.d_val = strsize;
    else if (string_tag(dyn.d_tag))
      dyn.d_val = _oxl_elf_strtab_offset(dynstr, static_cast<size_t>(dyn.d_val));
    else
      continue;
    bed->s->swap_dyn_out(dynobj, &dyn, dynamic->contents + at);
  }
  // Local dynamic symbols are kept in their own list, outside the table walked above, and need the
  // same conversion.
  for (elf_link_local_dynamic_entry *e = htab->dynlocal; e != nullptr; e = e->next)
    e->isym.st_name = _oxl_elf_strtab_offset(dynstr, static_cast<size_t>(e->isym.st_name));
  if (elf_tdata(output_oxl)->cverdefs != 0) {
    asection *vd = oxl_get_linker_section(dynobj, ".zun.version_d");
    if (vd != nullptr && vd->contents != nullptr)
      adjust_version_strings(output_oxl, dynstr, vd, true);
  }
  if (elf_tdata(output_oxl)->cverrefs != 0) {
    asection *vr = oxl_get_linker_section(dynobj, ".zun.version_r");
    if (vr != nullptr && vr->contents != nullptr)
      adjust_version_strings(output_oxl, dynstr, vr, false);
  }
  dynstr_sec->size = strsize;
  // It is written only at the end of the final link, long after.
  _oxl_elf_strtab_keep_bytes(dynstr);

  // The loop includes its bound, so there is one more null entry than the spare ones asked for,
  // and .dynamic is terminated even when that number is 0.
  for (unsigned int i = 0; i <= info->spare_dynamic_tags; ++i)
    if (!_oxl_elf_add_dynamic_entry(info, DT_NULL, 0))
      return false;
  return true;
}

// Settles the stack size from the link's setting, the legacy symbol or the default, then gives
// that symbol a definition if the program refers to it without having one.
bool oxl_elf_stack_segment_size(oxl *output_oxl, oxl_link_info *info, const char *legacy_symbol, oxl_vma default_size)
{
  elf_link_hash_table *htab = table_of(info);
  elf_link_hash_entry *h = nullptr;
  if (legacy_symbol != nullptr)
    h = elf_link_hash_lookup(htab, legacy_symbol, false, false, false);
  // The symbol counts only when a regular object defines it as data or without a type; a function
  // or a library's definition is ignored.
  if (h != nullptr && elf_defined(h) && h->def_regular && (h->type == STT_NOTYPE || h->type == STT_OBJECT)) {
    h->type = STT_OBJECT;
    // Two sources of the stack size, or one that is not a number, fail
    // the link: the segment would get a size nobody asked for.
    if (info->stacksize != 0) {
      _oxl_error_handler("%pB: stack size specified and %s set", output_oxl, legacy_symbol);
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    // The symbol's value is a size, so one that would move with a section makes no sense.
    if (!oxl_is_abs_section(h->root.def_section)) {
      _oxl_error_handler("%pB: %s not absolute", output_oxl, legacy_symbol);
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    info->stacksize = static_cast<int64_t>(h->root.def_value);
  }
  // Zero means that nothing was set. A negative size is not replaced by the default.
  if (info->stacksize == 0)
    info->stacksize = static_cast<int64_t>(default_size);
  if (h != nullptr && elf_undefined(h)) {
    oxl_link_hash_entry *bh = &h->root;
    const elf_backend_table *bed = get_elf_backend_data(output_oxl);
    // A negative size appears to the program as 0.
    const oxl_vma value = info->stacksize < 0 ? 0 : static_cast<oxl_vma>(info->stacksize);
    if (!_oxl_generic_link_add_one_symbol(info, output_oxl, legacy_symbol, OXL_SYM_GLOBAL, oxl_abs_section_ptr, value,
                                          nullptr, false, bed->collect, &bh))
      return false;
    h = elf_entry(bh);
    h->def_regular = 1;
    h->type = STT_OBJECT;
  }
  return true;
}

// Goes over the ELF inputs that have sections, leaving out those read just for their symbols, and
// stops at the first failure.
bool _oxl_elf_size_group_sections(oxl_link_info *info)
{
  for (oxl *ibfd = info->input_oxls; ibfd != nullptr; ibfd = ibfd->link.next_input)
    if (is_elf_handle(ibfd) && ibfd->sections != nullptr && !just_syms_input(ibfd) &&
        !_oxl_elf_fixup_group_sections(ibfd, oxl_abs_section_ptr))
      return false;
  return true;
}
