// A throw-away ELF link for the fuzz targets of the section editing: an
// ARM output whose section writes land in the sections' buffers, and ARM
// objects made in memory from a few sections and relocations.
#ifndef KORVEL_FUZZ_LINK_HARNESS_H
#define KORVEL_FUZZ_LINK_HARNESS_H

#include "elf-link.h"
#include "assertion_finding.h"
#include "elf_object_builder.h"
#include "memory_input.h"
#include "oxl-internal.h"

#include <cstdarg>
#include <string>
#include <vector>

extern const oxl_target arm_elf32_le_vec;

namespace link_harness {

inline void quiet(const char *, va_list) {}
inline void quiet_info(const char *, ...) {}

inline const oxl_target *capture_vec()
{
  static const oxl_target t = [] {
    oxl_target v = arm_elf32_le_vec;
    v.set_section_contents = [](oxl *, asection *, const void *, file_ptr, oxl_size_type) { return true; };
    return v;
  }();
  return &t;
}

struct Link {
  explicit Link(oxl_link_output_kind kind)
  {
    oxl_set_error_handler(quiet);
    fuzz_findings::watch_assertions();
    cb.einfo = quiet_info;
    cb.link_map_note = quiet_info;
    out = _oxl_new_oxl();
    out->filename = strdup("out");
    out->target = capture_vec();
    out->direction = OXL_DIRECTION_WRITE;
    ok = oxl_set_format(out, OXL_FORMAT_OBJECT);
    info.output_oxl = out;
    info.output_kind = kind;
    info.input_tail = &info.input_oxls;
    info.link_callbacks = &cb;
    info.link_hash = out->target->link_hash_table_create(out);
    ok = ok && info.link_hash != nullptr;
  }
  ~Link()
  {
    if (info.link_hash != nullptr)
      info.link_hash->free_table(out);
    oxl_close_all_done(out);
    for (oxl *abfd : inputs)
      oxl_close(abfd);
  }
  // An object of the bytes, its symbols in the link.
  oxl *add(const std::string &bytes)
  {
    images.push_back(bytes);
    oxl *abfd = open_memory_input(reinterpret_cast<const uint8_t *>(images.back().data()), images.back().size(),
                                  "elf32-littlearm", "in.o");
    if (abfd == nullptr)
      return nullptr;
    inputs.push_back(abfd);
    if (!oxl_check_format(abfd, OXL_FORMAT_OBJECT))
      return nullptr;
    *info.input_tail = abfd;
    info.input_tail = &abfd->link.next_input;
    return abfd->target->link_add_symbols(abfd, &info) ? abfd : nullptr;
  }
  elf_link_hash_table *htab() { return elf_hash_table(&info); }

  oxl *out = nullptr;
  oxl_link_info info{};
  oxl_link_callbacks cb{};
  bool ok = false;
  std::vector<oxl *> inputs;
  std::vector<std::string> images;
};

}  // namespace link_harness

#endif
