// ELF symbol input on arbitrary bytes: the input, recognised as an object
// (relocatable or shared, as its header says) or an archive, is added to
// a shared-object link through the target's link_add_symbols slot, as the
// test link driver adds its inputs; then the dynamic sections are sized
// (versions, tags, hash tables).  Seeds: the
// link fixtures (objects, versioned and plain shared objects, an archive)
// and the dynamic ARM fixtures.
// Links: oxl oxl_elflink oxl_elf trove
#include <cstdint>
#include <cstring>

#include "elf-link.h"
#include "assertion_finding.h"
#include "memory_input.h"

static void quiet(const char *, va_list) {}
static void quiet_info(const char *, ...) {}
static void quiet_multiple(oxl_link_info *, oxl_link_hash_entry *, oxl *, asection *, oxl_vma) {}
static void quiet_common(oxl_link_info *, oxl_link_hash_entry *, oxl *, link_hash_type, oxl_vma) {}
static bool join_member(oxl_link_info *info, oxl *member, const char *, oxl **)
{
  *info->input_tail = member;
  info->input_tail = &member->link.next_input;
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool init = [] {
    oxl_init();
    oxl_set_error_handler(quiet);
    fuzz_findings::watch_assertions();
    return true;
  }();
  (void)init;

  oxl *in = open_memory_input(data, size, nullptr, "fuzz.so");
  if (in == nullptr)
    return 0;
  in->is_linker_input = 1;
  if ((!oxl_check_format(in, OXL_FORMAT_OBJECT) && !oxl_check_format(in, OXL_FORMAT_ARCHIVE)) ||
      in->target->flavour != OXL_FLAVOUR_ELF) {
    oxl_close(in);
    return 0;
  }

  oxl *out = _oxl_new_oxl();
  out->filename = strdup("out.so");
  out->target = in->target;
  out->direction = OXL_DIRECTION_WRITE;
  oxl_link_callbacks cb{};
  cb.einfo = quiet_info;
  cb.link_map_note = quiet_info;
  cb.multiple_definition = quiet_multiple;
  cb.common_conflict = quiet_common;
  cb.archive_member_wanted = join_member;
  oxl_link_info info{};
  info.output_oxl = out;
  info.output_kind = output_dll;
  info.input_tail = &info.input_oxls;
  info.link_callbacks = &cb;
  info.emit_hash = 1;
  info.emit_zun_hash = 1;
  info.spare_dynamic_tags = 1;
  if (oxl_set_format(out, OXL_FORMAT_OBJECT))
    info.link_hash = out->target->link_hash_table_create(out);
  if (info.link_hash != nullptr) {
    if (in->format == OXL_FORMAT_OBJECT) {
      *info.input_tail = in;
      info.input_tail = &in->link.next_input;
    }
    bool ok = in->target->link_add_symbols(in, &info);
    asection *interp = nullptr;
    ok = ok && oxl_elf_size_dynamic_sections(out, "libfuzz.so.1", "/opt/lib", nullptr, nullptr, nullptr, nullptr,
                                             &info, &interp);
    ok = ok && oxl_elf_size_dynsym_hash_dynstr(out, &info);
    (void)ok;
    info.link_hash->free_table(out);
  }
  oxl_close_all_done(out);
  // Archive members pulled in are closed with the archive.
  oxl_close(in);
  return 0;
}
