// Unwind index tables of an ARM link.  Each .ARM.exidx entry is two words:
// a 31-bit place-relative offset to the function it covers, then 1
// (EXIDX_CANTUNWIND), an inline description (bit 31 set) or an offset to
// an .ARM.extab entry.  An entry covers code up to the next entry's
// function, so code without unwind data after code with some needs a
// CANTUNWIND entry of its own, and an entry equal to the one before it
// adds nothing.

#include "elf32-arm-exidx.h"

#include <algorithm>
#include <vector>

namespace {

constexpr unsigned int EXIDX_CANTUNWIND = 1;
constexpr unsigned int EXIDX_ENTRY = 8;

bool is_exidx(const asection *sec)
{
  return sec != nullptr && sec->section_data != nullptr && is_elf_handle(sec->owner) &&
         elf_section_data_of(sec)->this_hdr.sh_type == SHT_ARM_EXIDX;
}

// Appends an edit to the index section's list; an edit of entry 0 goes
// first.  Edits live in the index section's file arena, as long as its
// section data; false (nothing planned) when that has no room.
bool add_unwind_table_edit(asection *exidx_sec, arm_unwind_edit_type type, asection *linked, unsigned int index)
{
  elf32_arm_section_data *exidx_data = get_arm_elf_section_data(exidx_sec);
  auto *e = static_cast<arm_unwind_edit *>(oxl_zalloc(exidx_sec->owner, sizeof(arm_unwind_edit)));
  if (e == nullptr)
    return false;
  *e = arm_unwind_edit{type, linked, index, nullptr, false, false, 0, 0};
  arm_unwind_edit *&head = exidx_data->u.unwind.unwind_edit_list;
  arm_unwind_edit *&tail = exidx_data->u.unwind.unwind_edit_tail;
  if (index == 0) {
    e->next = head;
    if (head == nullptr)
      tail = e;
    head = e;
  } else {
    if (head == nullptr)
      head = e;
    else
      tail->next = e;
    tail = e;
  }
  return true;
}

void adjust_exidx_size(asection *exidx_sec, int64_t adjust)
{
  if (oxl_section_rawsize(exidx_sec) == 0)
    oxl_section_link(exidx_sec)->rawsize = exidx_sec->size;
  oxl_set_section_size(exidx_sec->owner, exidx_sec, static_cast<oxl_size_type>(exidx_sec->size + adjust));
  asection *out = oxl_output_section(exidx_sec);
  if (out != nullptr && !oxl_is_abs_section(out) && out->owner != nullptr)
    oxl_set_section_size(out->owner, out, static_cast<oxl_size_type>(out->size + adjust));
}

void insert_cantunwind_after(asection *text_sec, asection *exidx_sec)
{
  if (!add_unwind_table_edit(exidx_sec, ARM_UNWIND_INSERT_CANTUNWIND_AT_END, text_sec, UINT32_MAX))
    return;
  get_arm_elf_section_data(exidx_sec)->additional_reloc_count++;
  adjust_exidx_size(exidx_sec, EXIDX_ENTRY);
}

// A word that is a place-relative offset moves with its entry; bit 31 and
// the CANTUNWIND marker stay.
uint32_t moved_prel31(uint32_t w, int64_t offset)
{
  return (w & 0x80000000u) | (static_cast<uint32_t>(w + static_cast<uint32_t>(offset)) & 0x7fffffffu);
}

void copy_exidx_entry(oxl *output_oxl, oxl_byte *to, const oxl_byte *from, int64_t offset)
{
  uint32_t first = static_cast<uint32_t>(oxl_get_32(output_oxl, from));
  uint32_t second = static_cast<uint32_t>(oxl_get_32(output_oxl, from + 4));
  if ((first & 0x80000000u) == 0)
    first = moved_prel31(first, offset);
  if ((second & 0x80000000u) == 0 && second != EXIDX_CANTUNWIND)
    second = moved_prel31(second, offset);
  oxl_put_32(output_oxl, first, to);
  oxl_put_32(output_oxl, second, to + 4);
}

// The input records of an edited section among its output section's.
struct edited_records {
  asection *sec;
  arm_unwind_edit *edits;
  unsigned int first;
  unsigned int count;
};

}  // namespace

bool elf32_arm_fix_exidx_coverage(asection **text_section_order, unsigned int num_text_sections, oxl_link_info *info,
                                  bool merge_exidx_entries)
{
  // Each code section learns its index section.
  for (oxl *inp = info->input_oxls; inp != nullptr; inp = inp->link.next_input) {
    if (!is_arm_elf(inp) || (inp->flags & OXL_FILE_DYNAMIC) != 0)
      continue;
    for (asection *sec = inp->sections; sec != nullptr; sec = sec->next) {
      if (!is_exidx(sec))
        continue;
      const elf_section_data *esd = elf_section_data_of(sec);
      asection *linked = elf_section_link_peek(esd)->linked_to;
      if (linked == nullptr && (esd->this_hdr.sh_flags & SHF_LINK_ORDER) != 0 && esd->this_hdr.sh_link != 0 &&
          esd->this_hdr.sh_link < elf_numsections(inp))
        linked = oxl_section_from_elf_index(inp, esd->this_hdr.sh_link);
      elf32_arm_section_data *text_data = get_arm_elf_section_data(linked);
      if (text_data != nullptr && !is_exidx(linked))
        text_data->u.exidx_section = sec;
    }
  }

  const bool relocatable = oxl_link_relocatable(info);
  int last_unwind_type = -1;
  uint32_t last_second_word = 0;
  asection *last_exidx_sec = nullptr;
  asection *last_text_sec = nullptr;
  for (unsigned int i = 0; i < num_text_sections; i++) {
    asection *sec = text_section_order[i];
    elf32_arm_section_data *arm_data = get_arm_elf_section_data(sec);
    if (arm_data == nullptr || is_exidx(sec))
      continue;
    asection *exidx_sec = arm_data->u.exidx_section;
    if (exidx_sec == nullptr) {
      // Code without unwind data after code with some.
      if (last_unwind_type != 0 && last_exidx_sec != nullptr && sec->size != 0) {
        insert_cantunwind_after(last_text_sec, last_exidx_sec);
        last_unwind_type = 0;
      }
      continue;
    }
    elf32_arm_section_data *exidx_data = get_arm_elf_section_data(exidx_sec);
    if (exidx_data == nullptr || !is_exidx(exidx_sec) || oxl_output_section(exidx_sec) == nullptr ||
        oxl_is_abs_section(oxl_output_section(exidx_sec)))
      continue;
    oxl *ibfd = exidx_sec->owner;
    oxl_byte *contents = elf_section_data_of(exidx_sec)->this_hdr.contents;
    oxl_heap_bytes read;
    if (contents == nullptr) {
      oxl_byte *buf = nullptr;
      if (!oxl_malloc_and_get_section(ibfd, exidx_sec, &buf)) {
        free(buf);
        continue;
      }
      read.reset(buf);
      contents = buf;
    }
    const oxl_size_type size = oxl_get_section_limit(ibfd, exidx_sec);
    if (last_unwind_type > 0 && size >= 4 && static_cast<uint32_t>(oxl_get_32(ibfd, contents)) != sec->vma) {
      insert_cantunwind_after(last_text_sec, last_exidx_sec);
      last_unwind_type = 0;
    }

    // The planned deletions replace the section's list.
    exidx_data->u.unwind.unwind_edit_list = exidx_data->u.unwind.unwind_edit_tail = nullptr;
    oxl_size_type deleted = 0;
    for (oxl_size_type j = 0; j + EXIDX_ENTRY <= size; j += EXIDX_ENTRY) {
      const uint32_t second_word = static_cast<uint32_t>(oxl_get_32(ibfd, contents + j + 4));
      int unwind_type;
      bool elide = false;
      if (second_word == EXIDX_CANTUNWIND) {
        unwind_type = 0;
        elide = last_unwind_type == 0;
      } else if ((second_word & 0x80000000u) != 0) {
        unwind_type = 1;
        elide = merge_exidx_entries && last_unwind_type == 1 && last_second_word == second_word;
        last_second_word = second_word;
      } else {
        unwind_type = 2;
      }
      if (elide && !relocatable &&
          add_unwind_table_edit(exidx_sec, ARM_UNWIND_DELETE_ENTRY, nullptr,
                                static_cast<unsigned int>(j / EXIDX_ENTRY)))
        deleted += EXIDX_ENTRY;
      last_unwind_type = unwind_type;
    }
    if (deleted != 0)
      adjust_exidx_size(exidx_sec, -static_cast<int64_t>(deleted));
    last_exidx_sec = exidx_sec;
    last_text_sec = sec;
  }

  // The code after the last table ends unwinding.
  if (!relocatable && last_exidx_sec != nullptr && last_unwind_type != 0)
    insert_cantunwind_after(last_text_sec, last_exidx_sec);
  return true;
}

bool elf32_arm_write_exidx(oxl *output_oxl, oxl_link_info *info, asection *sec, oxl_byte *contents)
{
  if (!is_exidx(sec))
    return false;
  elf32_arm_section_data *arm_data = get_arm_elf_section_data(sec);
  arm_unwind_edit *edit = arm_data != nullptr ? arm_data->u.unwind.unwind_edit_list : nullptr;
  asection *out = oxl_output_section(sec);
  if (out == nullptr || oxl_is_abs_section(out))
    return false;

  // Where this section's kept relocations landed, for update_relocs: they
  // were written just before the section itself.
  const elf_section_data *esdi = elf_section_data_of(sec);
  const elf_section_data *esdo = elf_section_data_of(out);
  if (edit != nullptr && esdo != nullptr && (oxl_link_relocatable(info) || info->emitrelocations)) {
    // A table without relocations of its own still gets one per insertion.
    const elf_section_link_data *li = elf_section_link_peek(esdi);
    const elf_section_link_data *lo = elf_section_link_peek(esdo);
    const elf_internal_shdr *in = (sec->flags & OXL_SEC_RELOC) == 0 ? nullptr
                                  : li->rel.hdr != nullptr          ? li->rel.hdr
                                                                    : li->rela.hdr;
    const bool rela = lo->rel.hdr == nullptr;
    const unsigned int written = rela ? lo->rela.count : lo->rel.count;
    const unsigned int n =
        in != nullptr && in->sh_entsize != 0 ? static_cast<unsigned int>(in->sh_size / in->sh_entsize) : 0;
    if (n <= written) {
      edit->records_known = true;
      edit->records_rela = rela;
      edit->records_first = written - n;
      edit->records_count = n;
    }
  }

  const bool relocatable = oxl_link_relocatable(info);
  const oxl_vma base = out->vma + oxl_output_offset(sec);
  const oxl_size_type in_size = oxl_section_rawsize(sec) != 0 ? oxl_section_rawsize(sec) : sec->size;
  const oxl_size_type in_entries = in_size / EXIDX_ENTRY;
  const oxl_size_type out_entries = sec->size / EXIDX_ENTRY;
  std::vector<oxl_byte> edited(static_cast<size_t>(sec->size), 0);
  oxl_size_type in_index = 0, out_index = 0;
  int64_t add_to_offsets = 0;
  auto copy = [&](oxl_size_type upto) {
    for (; in_index < upto && in_index < in_entries; in_index++) {
      if (out_index < out_entries)
        copy_exidx_entry(output_oxl, edited.data() + out_index * EXIDX_ENTRY, contents + in_index * EXIDX_ENTRY,
                         add_to_offsets);
      out_index++;
    }
  };
  for (; edit != nullptr; edit = edit->next) {
    if (edit->type == ARM_UNWIND_DELETE_ENTRY) {
      copy(edit->index);
      if (in_index == edit->index && in_index < in_entries) {
        in_index++;
        add_to_offsets += EXIDX_ENTRY;
      }
      continue;
    }
    // A CANTUNWIND entry at the end, covering from the end of its code
    // section; a relocatable output has the relocation finish it.
    copy(in_entries);
    asection *text = edit->linked_section;
    if (out_index < out_entries && text != nullptr && oxl_output_section(text) != nullptr) {
      const oxl_vma text_end = relocatable ? oxl_output_offset(text) + text->size
                                           : oxl_output_section(text)->vma + oxl_output_offset(text) + text->size;
      const oxl_vma place = base + out_index * EXIDX_ENTRY;
      const uint32_t first = static_cast<uint32_t>(relocatable ? text_end : (text_end - place)) & 0x7fffffffu;
      oxl_put_32(output_oxl, first, edited.data() + out_index * EXIDX_ENTRY);
      oxl_put_32(output_oxl, EXIDX_CANTUNWIND, edited.data() + out_index * EXIDX_ENTRY + 4);
    }
    out_index++;
    add_to_offsets -= EXIDX_ENTRY;
  }
  copy(in_entries);

  if ((sec->flags & (OXL_SEC_EXCLUDE | OXL_SEC_NEVER_LOAD)) == 0 && sec->size != 0 &&
      !oxl_set_section_contents(output_oxl, out, edited.data(), static_cast<file_ptr>(oxl_output_offset(sec)),
                                sec->size))
    oxl_link_einfo(info, "%X%P: %pB: cannot write the unwind table %pA: %E\n", sec->owner, sec);
  return true;
}

unsigned int elf32_arm_count_additional_relocs(asection *sec)
{
  const elf32_arm_section_data *arm_data = get_arm_elf_section_data(sec);
  return arm_data != nullptr ? arm_data->additional_reloc_count : 0;
}

void elf32_arm_update_relocs(asection *o, elf_reloc_data *reldata)
{
  oxl *abfd = o->owner;
  if (!is_arm_elf(abfd) || elf_section_data_of(o)->this_hdr.sh_type != SHT_ARM_EXIDX)
    return;
  elf_internal_shdr *rel_hdr = reldata->hdr;
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  const elf_reloc_swaps swaps = elf_reloc_swaps_for(bed, rel_hdr->sh_entsize);
  if (swaps.in == nullptr)
    OXL_ABORT();
  const auto swap_in = swaps.in;
  const auto swap_out = swaps.out;
  const bool rela = rel_hdr->sh_entsize == bed->s->sizeof_rela && rel_hdr->sh_entsize != bed->s->sizeof_rel;

  // The edited inputs whose records are known, in record order.
  std::vector<edited_records> edited;
  for (oxl_link_order *p = oxl_section_link(o)->map_head.link_order; p != nullptr; p = p->next) {
    if (p->type != LINK_ORDER_INDIRECT || !is_exidx(p->u.indirect.section))
      continue;
    asection *sec = p->u.indirect.section;
    elf32_arm_section_data *arm_data = get_arm_elf_section_data(sec);
    arm_unwind_edit *edits = arm_data != nullptr ? arm_data->u.unwind.unwind_edit_list : nullptr;
    if (edits == nullptr || !edits->records_known || edits->records_rela != rela ||
        edits->records_first + edits->records_count > reldata->count)
      continue;
    edited.push_back({sec, edits, edits->records_first, edits->records_count});
  }
  if (edited.empty())
    return;
  std::sort(edited.begin(), edited.end(),
            [](const edited_records &a, const edited_records &b) { return a.first < b.first; });

  // The buffer holds what the edits really give: every record written
  // plus one per insertion, and no more than the section was sized for.
  size_t insertions = 0;
  for (const edited_records &e : edited)
    for (const arm_unwind_edit *x = e.edits; x != nullptr; x = x->next)
      insertions += x->type == ARM_UNWIND_INSERT_CANTUNWIND_AT_END ? 1 : 0;
  const size_t capacity = static_cast<size_t>(rel_hdr->sh_size / rel_hdr->sh_entsize);
  const size_t per = bed->s->int_rels_per_ext_rel;
  if (rel_hdr->contents == nullptr || reldata->count > capacity || insertions > capacity - reldata->count) {
    _oxl_error_handler("%pB: the relocations of the edited unwind table %pA do not fit their section", abfd, o);
    return;
  }
  std::vector<elf_internal_rela> out((reldata->count + insertions) * per);
  size_t n_out = 0;
  const unsigned int r_sym_shift = bed->s->arch_size == 32 ? 8 : 32;
  auto take = [&](unsigned int i) {
    swap_in(abfd, rel_hdr->contents + static_cast<size_t>(i) * rel_hdr->sh_entsize, &out[n_out * per]);
    n_out++;
  };

  unsigned int i = 0;
  for (const edited_records &e : edited) {
    for (; i < e.first; i++)
      take(i);
    const oxl_vma base = o->vma + oxl_output_offset(e.sec);
    const arm_unwind_edit *last_insert = nullptr;
    // The edits by index, for a search per record.
    std::vector<const arm_unwind_edit *> by_index;
    for (const arm_unwind_edit *x = e.edits; x != nullptr; x = x->next) {
      by_index.push_back(x);
      if (x->type == ARM_UNWIND_INSERT_CANTUNWIND_AT_END)
        last_insert = x;
    }
    std::stable_sort(by_index.begin(), by_index.end(),
                     [](const arm_unwind_edit *a, const arm_unwind_edit *b) { return a->index < b->index; });
    for (; i < e.first + e.count; i++) {
      take(i);
      elf_internal_rela *r = &out[(n_out - 1) * per];
      const oxl_vma entry = (r->r_offset - base) / EXIDX_ENTRY;
      // The edits at or below the entry move it down; the last of them may
      // delete the entry itself.
      const size_t bias =
          static_cast<size_t>(std::upper_bound(by_index.begin(), by_index.end(), entry,
                                               [](oxl_vma v, const arm_unwind_edit *x) { return v < x->index; }) -
                              by_index.begin());
      const arm_unwind_edit *last = bias != 0 ? by_index[bias - 1] : nullptr;
      if (last != nullptr && last->type == ARM_UNWIND_DELETE_ENTRY && last->index == entry) {
        n_out--;  // the entry went, and its relocation with it
        continue;
      }
      for (size_t k = 0; k < per; k++)
        r[k].r_offset -= static_cast<oxl_vma>(bias) * EXIDX_ENTRY;
    }
    // The inserted entry's word is completed against its code's output
    // section.
    if (last_insert != nullptr && last_insert->linked_section != nullptr &&
        oxl_output_section(last_insert->linked_section) != nullptr) {
      elf_internal_rela *r = &out[n_out * per];
      for (size_t k = 0; k < per; k++)
        r[k] = elf_internal_rela{};
      r->r_offset = base + e.sec->size - EXIDX_ENTRY;
      r->r_info =
          (static_cast<oxl_vma>(oxl_output_section(last_insert->linked_section)->target_index) << r_sym_shift) |
          R_ARM_PREL31;
      r->r_addend = 0;
      n_out++;
    }
  }
  for (; i < reldata->count; i++)
    take(i);

  for (size_t k = 0; k < n_out; k++)
    swap_out(abfd, &out[k * per], rel_hdr->contents + k * rel_hdr->sh_entsize);
  reldata->count = static_cast<unsigned int>(n_out);
  rel_hdr->sh_size = static_cast<oxl_size_type>(n_out) * rel_hdr->sh_entsize;
  free(reldata->hashes);
  reldata->hashes = nullptr;
}
