// Symbol versions of dynamic ELF files.
//
// Version requirements (SHT_ZUN_verneed): a chain of 16-byte records, one
// per needed file (vn_file names it), each with vn_cnt 16-byte aux records
// (vna_other: the version index the file's symbols use, vna_name its
// text).  Version definitions (SHT_ZUN_verdef): a chain of 20-byte
// records (vd_ndx: the index they define) with vd_cnt 8-byte aux records,
// the first naming the version.  Offsets to the next record and to the
// aux records are relative to the record holding them; sh_info counts the
// records and sh_link names the string table.  The versym table holds one
// 16-bit index per dynamic symbol (bit 15: hidden).
//
// Definitions land in an array indexed by version index - 1; requirements
// in a list in file order.  Every offset is checked to leave a whole
// record inside the section before the record is read.

#include "elf-external.h"
#include "elf-oxl.h"

#include <cstdlib>
#include <memory>

namespace {

constexpr unsigned int VERNEED_SIZE = sizeof(elf_external_verneed);
constexpr unsigned int VERNAUX_SIZE = sizeof(elf_external_vernaux);
constexpr unsigned int VERDEF_SIZE = sizeof(elf_external_verdef);
constexpr unsigned int VERDAUX_SIZE = sizeof(elf_external_verdaux);

// The whole section, or null (error set).
oxl_heap_bytes read_section(oxl *abfd, const elf_internal_shdr *hdr)
{
  return oxl_heap_bytes(oxl_malloc_file_range(abfd, hdr->sh_offset, hdr->sh_size));
}

const char *string_at(oxl *abfd, unsigned int strtab, unsigned long offset)
{
  if (offset > UINT32_MAX)
    return nullptr;
  return oxl_elf_string_from_elf_section(abfd, strtab, static_cast<unsigned int>(offset));
}

// The recsize bytes of the record that lies step bytes after pos (the
// start of a record inside the section), or null when they do not lie
// inside the section.
const oxl_byte *record_at(byte_reader section, oxl_size_type pos, uint64_t step, unsigned int recsize)
{
  return section.seek(static_cast<size_t>(pos + step)) ? section.take(recsize) : nullptr;
}

// Reads the requirements; sets *freeidx to the largest index they use.
bool slurp_verref(oxl *abfd, unsigned int *freeidx)
{
  elf_object_data *tdata = elf_tdata(abfd);
  const elf_internal_shdr *hdr = &tdata->dyn_hdrs->dynverref_hdr;
  auto invalid = [&] {
    _oxl_error_handler("%pB: .zun.version_r invalid entry", abfd);
    oxl_set_error(oxl_error_bad_value);
    return false;
  };
  if (hdr->sh_info == 0 || hdr->sh_info > hdr->sh_size / VERNEED_SIZE)
    return invalid();

  oxl_heap_bytes contents = read_section(abfd, hdr);
  auto fail = [&](bool report) {
    tdata->verref = nullptr;
    tdata->cverrefs = 0;
    return report ? invalid() : false;
  };
  if (!contents)
    return fail(false);
  const oxl_size_type size = hdr->sh_size;
  const byte_reader section = oxl_header_reader(abfd, contents.get(), size);
  auto *verref = static_cast<elf_internal_verneed *>(oxl_zalloc2(abfd, hdr->sh_info, sizeof(elf_internal_verneed)));
  if (verref == nullptr)
    return fail(false);
  tdata->verref = verref;

  // Aux records are not shared in any sound file: together they cannot
  // outnumber what the section holds.
  oxl_size_type aux_budget = size / VERNAUX_SIZE;
  unsigned int cverrefs = hdr->sh_info;
  oxl_size_type pos = 0;
  const oxl_byte *rec = record_at(section, 0, 0, VERNEED_SIZE);  // sh_info says one is there
  for (unsigned int i = 0; i < hdr->sh_info; i++) {
    elf_internal_verneed *need = &verref[i];
    _oxl_elf_swap_verneed_in(abfd, rec, need);
    need->vn_owner = abfd;
    need->vn_file_text = string_at(abfd, hdr->sh_link, need->vn_file);
    if (need->vn_file_text == nullptr)
      return fail(true);
    if (need->vn_cnt == 0) {
      need->vn_aux_list = nullptr;
    } else {
      if (need->vn_cnt > aux_budget)
        return fail(true);
      aux_budget -= need->vn_cnt;
      need->vn_aux_list =
          static_cast<elf_internal_vernaux *>(oxl_zalloc2(abfd, need->vn_cnt, sizeof(elf_internal_vernaux)));
      if (need->vn_aux_list == nullptr)
        return fail(false);
    }
    const oxl_byte *arec = record_at(section, pos, need->vn_aux, VERNAUX_SIZE);
    if (arec == nullptr)
      return fail(true);

    oxl_size_type apos = pos + need->vn_aux;
    for (unsigned int j = 0; j < need->vn_cnt; j++) {
      elf_internal_vernaux *aux = &need->vn_aux_list[j];
      _oxl_elf_swap_vernaux_in(abfd, arec, aux);
      aux->vna_name_text = string_at(abfd, hdr->sh_link, aux->vna_name);
      if (aux->vna_name_text == nullptr)
        return fail(true);
      if (aux->vna_other > *freeidx)
        *freeidx = aux->vna_other;
      if (aux->vna_next == 0) {
        need->vn_cnt = static_cast<unsigned short>(j + 1);
        break;
      }
      if (j + 1 < need->vn_cnt)
        aux->vna_next_aux = aux + 1;
      arec = record_at(section, apos, aux->vna_next, VERNAUX_SIZE);
      if (arec == nullptr)
        return fail(true);
      apos += aux->vna_next;
    }

    if (need->vn_next == 0) {
      cverrefs = i;
      break;
    }
    if (i + 1 < hdr->sh_info)
      need->vn_next_need = need + 1;
    rec = record_at(section, pos, need->vn_next, VERNEED_SIZE);
    if (rec == nullptr)
      return fail(true);
    pos += need->vn_next;
  }
  tdata->cverrefs = cverrefs;
  return true;
}

bool slurp_verdef(oxl *abfd, bool add_default, unsigned int *freeidx)
{
  elf_object_data *tdata = elf_tdata(abfd);
  const elf_internal_shdr *hdr = &tdata->dyn_hdrs->dynverdef_hdr;
  auto invalid = [&] {
    _oxl_error_handler("%pB: .zun.version_d invalid entry", abfd);
    oxl_set_error(oxl_error_bad_value);
    return false;
  };
  if (hdr->sh_info == 0 || hdr->sh_size < VERDEF_SIZE)
    return invalid();
  oxl_heap_bytes contents = read_section(abfd, hdr);
  auto fail = [&](bool report) {
    tdata->verdef = nullptr;
    tdata->cverdefs = 0;
    return report ? invalid() : false;
  };
  if (!contents)
    return fail(false);
  const oxl_size_type size = hdr->sh_size;
  const byte_reader section = oxl_header_reader(abfd, contents.get(), size);

  // First pass: the largest index defined.
  unsigned int maxidx = 0;
  oxl_size_type pos = 0;
  const oxl_byte *rec = record_at(section, 0, 0, VERDEF_SIZE);  // the size says one is there
  for (unsigned int i = 0; i < hdr->sh_info; i++) {
    elf_internal_verdef def{};
    _oxl_elf_swap_verdef_in(abfd, rec, &def);
    const unsigned int ndx = def.vd_ndx & VERSYM_VERSION;
    if (ndx == 0)
      return fail(true);
    if (ndx > maxidx)
      maxidx = ndx;
    if (def.vd_next == 0)
      break;
    rec = record_at(section, pos, def.vd_next, VERDEF_SIZE);
    if (rec == nullptr)
      return fail(true);
    pos += def.vd_next;
  }

  if (add_default) {
    if (*freeidx > maxidx)
      maxidx = ++*freeidx;
    else
      *freeidx = ++maxidx;
  }
  auto *verdef = static_cast<elf_internal_verdef *>(oxl_zalloc2(abfd, maxidx, sizeof(elf_internal_verdef)));
  if (verdef == nullptr)
    return fail(false);
  tdata->verdef = verdef;
  tdata->cverdefs = maxidx;

  oxl_size_type aux_budget = size / VERDAUX_SIZE;
  pos = 0;
  rec = record_at(section, 0, 0, VERDEF_SIZE);
  for (unsigned int i = 0; i < hdr->sh_info; i++) {
    elf_internal_verdef mem{};
    _oxl_elf_swap_verdef_in(abfd, rec, &mem);
    const unsigned int ndx = mem.vd_ndx & VERSYM_VERSION;
    if (ndx == 0 || ndx > maxidx)
      return fail(true);
    elf_internal_verdef *def = &verdef[ndx - 1];
    *def = mem;
    def->vd_owner = abfd;
    if (def->vd_cnt == 0) {
      def->vd_aux_list = nullptr;
    } else {
      if (def->vd_cnt > aux_budget)
        return fail(true);
      aux_budget -= def->vd_cnt;
      def->vd_aux_list =
          static_cast<elf_internal_verdaux *>(oxl_zalloc2(abfd, def->vd_cnt, sizeof(elf_internal_verdaux)));
      if (def->vd_aux_list == nullptr)
        return fail(false);
    }
    const oxl_byte *arec = record_at(section, pos, def->vd_aux, VERDAUX_SIZE);
    if (arec == nullptr)
      return fail(true);

    oxl_size_type apos = pos + def->vd_aux;
    for (unsigned int j = 0; j < def->vd_cnt; j++) {
      elf_internal_verdaux *aux = &def->vd_aux_list[j];
      _oxl_elf_swap_verdaux_in(abfd, arec, aux);
      aux->vda_name_text = string_at(abfd, hdr->sh_link, aux->vda_name);
      if (aux->vda_name_text == nullptr)
        return fail(true);
      if (aux->vda_next == 0) {
        def->vd_cnt = static_cast<unsigned short>(j + 1);
        break;
      }
      if (j + 1 < def->vd_cnt)
        aux->vda_next_aux = aux + 1;
      arec = record_at(section, apos, aux->vda_next, VERDAUX_SIZE);
      if (arec == nullptr)
        return fail(true);
      apos += aux->vda_next;
    }
    def->vd_name_text = def->vd_cnt != 0 ? def->vd_aux_list[0].vda_name_text : nullptr;

    if (def->vd_next == 0)
      break;
    if (ndx < maxidx)
      def->vd_next_def = def + 1;
    rec = record_at(section, pos, def->vd_next, VERDEF_SIZE);
    if (rec == nullptr)
      return fail(true);
    pos += def->vd_next;
  }
  return true;
}

}  // namespace

bool _oxl_elf_slurp_version_tables(oxl *abfd, bool default_imported_symver)
{
  elf_object_data *tdata = elf_tdata(abfd);
  unsigned int freeidx = 0;

  if (tdata->dynverref_section != 0 && !slurp_verref(abfd, &freeidx))
    return false;

  if (tdata->dynverdef_section != 0) {
    if (!slurp_verdef(abfd, default_imported_symver, &freeidx))
      return false;
  } else if (default_imported_symver) {
    freeidx = freeidx < 3 ? 3 : freeidx + 1;
    auto *verdef = static_cast<elf_internal_verdef *>(oxl_zalloc2(abfd, freeidx, sizeof(elf_internal_verdef)));
    if (verdef == nullptr)
      return false;
    tdata->verdef = verdef;
    tdata->cverdefs = freeidx;
  }

  if (default_imported_symver) {
    // The file's own default version, named by its DT_SONAME.
    elf_internal_verdef *def = &tdata->verdef[freeidx - 1];
    const char *soname = oxl_elf_get_dt_soname(abfd);
    auto *aux = soname != nullptr ? static_cast<elf_internal_verdaux *>(oxl_zalloc(abfd, sizeof(elf_internal_verdaux)))
                                  : nullptr;
    if (aux == nullptr) {
      tdata->verdef = nullptr;
      tdata->cverdefs = 0;
      return false;
    }
    def->vd_version = 1;
    def->vd_flags = 0;
    def->vd_ndx = static_cast<unsigned short>(freeidx);
    def->vd_cnt = 1;
    def->vd_owner = abfd;
    def->vd_name_text = soname;
    def->vd_next_def = nullptr;
    aux->vda_name_text = soname;
    def->vd_aux_list = aux;
  }
  return true;
}

const char *_oxl_elf_get_symbol_version_string(oxl *abfd, asymbol *symbol, bool *hidden)
{
  if (!is_elf_handle(abfd))
    return nullptr;
  elf_object_data *tdata = elf_tdata(abfd);
  if (tdata->dynversym_section == 0 || (tdata->dynverdef_section == 0 && tdata->dynverref_section == 0))
    return nullptr;
  const elf_symbol *esym = elf_symbol_from(symbol);
  if (esym == nullptr)
    return nullptr;

  unsigned int vernum = esym->version;
  if (hidden != nullptr)
    *hidden = (vernum & VERSYM_HIDDEN) != 0;
  vernum &= VERSYM_VERSION;
  if (vernum == 0)
    return "";
  if (vernum == 1 && (tdata->cverdefs == 0 || tdata->verdef[0].vd_flags == VER_FLG_BASE))
    return "Base";
  if (vernum <= tdata->cverdefs && tdata->verdef[vernum - 1].vd_name_text != nullptr)
    return tdata->verdef[vernum - 1].vd_name_text;

  // An index no definition uses may be a requirement's; the last
  // requirement that names it wins.
  const char *found = nullptr;
  for (const elf_internal_verneed *need = tdata->verref; need != nullptr; need = need->vn_next_need)
    for (const elf_internal_vernaux *aux = need->vn_aux_list; aux != nullptr; aux = aux->vna_next_aux)
      if (aux->vna_other == vernum) {
        found = aux->vna_name_text;
        break;
      }
  if (found != nullptr)
    return found;
  // A definition slot that no definition filled has no name to give.
  return vernum <= tdata->cverdefs ? nullptr : "<corrupt>";
}
