// Helpers of the ELF link tests: an ELF link into an output handle that is
// never written, with callbacks that record what the library reports.
#ifndef TESTS_LIBOXL_ELFLINK_UTIL_H
#define TESTS_LIBOXL_ELFLINK_UTIL_H

#include "elf-link.h"
#include "elf_testutil.h"
#include "oxl-internal.h"

#include <cstdarg>
#include <string>
#include <vector>

namespace elflink_test {

// What the link's callbacks and the library's error handler printed.
inline std::vector<std::string> &reports()
{
  // One list for the whole program, shared by every file that includes this header. Each new
  // ElfLink empties it, so read it before starting another link.
  static std::vector<std::string> r;
  return r;
}

// Expands the library's own conversions and hands the rest to snprintf. Each branch has to take
// exactly the argument its conversion stands for, or every later one would be read wrongly.
inline std::string vformat(const char *fmt, va_list ap)
{
  // The link conversions the tests meet are printed by their letters.
  std::string out;
  for (const char *p = fmt; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    ++p;
    // %pA prints a section's name, %pB a handle's file name and %pT a plain string. The second
    // letter is consumed here as well.
    if (*p == 'p' && (p[1] == 'A' || p[1] == 'B' || p[1] == 'T')) {
      const char kind = *++p;
      void *arg = va_arg(ap, void *);
      if (kind == 'A')
        out += static_cast<asection *>(arg)->name;
      else if (kind == 'B')
        out += static_cast<oxl *>(arg)->filename;
      else
        out += static_cast<const char *>(arg);
      continue;
    }
    std::string spec = "%";
    // Gathers flags, width, precision and length, so "%#lx" is rebuilt whole before its conversion
    // letter is added.
    while (*p != '\0' && strchr("-+ #0123456789.l", *p) != nullptr)
      spec += *p++;
    spec += *p;
    char buf[256];
    // The letters P, F and X take no argument and are printed back as they stand. Otherwise an l
    // selects long, and anything else is read as int. Output beyond 255 characters is cut off.
    if (*p == 's')
      snprintf(buf, sizeof buf, spec.c_str(), va_arg(ap, const char *));
    else if (*p == 'P' || *p == 'F' || *p == 'X')
      snprintf(buf, sizeof buf, "%%%c", *p);
    else if (spec.find('l') != std::string::npos)
      snprintf(buf, sizeof buf, spec.c_str(), va_arg(ap, long));
    else
      snprintf(buf, sizeof buf, spec.c_str(), va_arg(ap, int));
    out += buf;
  }
  return out;
}

inline void record_error(const char *fmt, va_list ap)
{
  reports().push_back(vformat(fmt, ap));
}

// The prefix distinguishes this callback's messages from those of the error handler, which are
// stored bare.
inline void record_einfo(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  reports().push_back("einfo " + vformat(fmt, ap));
  va_end(ap);
}

inline void record_multiple(oxl_link_info *, oxl_link_hash_entry *h, oxl *abfd, asection *, oxl_vma)
{
  reports().push_back(std::string("multiple definition of ") + h->root.string + " in " + abfd->filename);
}

inline void record_common(oxl_link_info *, oxl_link_hash_entry *h, oxl *abfd, link_hash_type kind, oxl_vma size)
{
  reports().push_back(std::string("common ") + h->root.string + " in " + abfd->filename + " kind " +
                      std::to_string(kind) + " size " + std::to_string(size));
}

inline void record_note(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  reports().push_back("note " + vformat(fmt, ap));
  va_end(ap);
}

// Members pulled from archives join the inputs.
inline bool join_member(oxl_link_info *info, oxl *member, const char *name, oxl **)
{
  // The member is stored through the tail pointer, which then moves to the member's own link, so
  // the list keeps the order in which members were pulled in.
  reports().push_back(std::string("member ") + member->filename + " for " + name);
  *info->input_tail = member;
  info->input_tail = &member->link.next_input;
  return true;
}

// An ELF link into an output handle of the target (never written).
class ElfLink {
public:
  explicit ElfLink(const oxl_target *target = &arm_elf32_le_vec, oxl_link_output_kind kind = output_dll)
  {
    reports().clear();
    // The previous handler is saved and put back by the destructor, so links may be nested as long
    // as the inner one ends first.
    old_handler_ = oxl_set_error_handler(record_error);
    cb_.multiple_definition = record_multiple;
    cb_.common_conflict = record_common;
    cb_.einfo = record_einfo;
    cb_.link_map_note = record_note;
    cb_.archive_member_wanted = join_member;
    out = _oxl_new_oxl();
    out->filename = strdup("out");
    // The target has to be set before the format is chosen and the hash table is created, since
    // both depend on it.
    out->target = target;
    out->direction = OXL_DIRECTION_WRITE;
    ok = oxl_set_format(out, OXL_FORMAT_OBJECT);
    info.output_oxl = out;
    info.output_kind = kind;
    // The tail starts at the list head itself, so the first append needs no special case.
    info.input_tail = &info.input_oxls;
    info.link_callbacks = &cb_;
    info.emit_hash = 1;
    info.emit_zun_hash = 1;
    info.link_hash = target->link_hash_table_create(out);
    ok = ok && info.link_hash != nullptr;
  }
  ~ElfLink()
  {
    // The hash table is released while the output handle still exists, because the call needs it.
    // Inputs are closed after the output, newest first.
    if (info.link_hash != nullptr)
      info.link_hash->free_table(out);
    oxl_close_all_done(out);
    for (auto it = inputs_.rbegin(); it != inputs_.rend(); ++it)
      oxl_close(*it);
    oxl_set_error_handler(old_handler_);
  }
  // A copy would be wrong: info holds pointers to its own list head and to cb_, which would still
  // lead into the first object.
  ElfLink(const ElfLink &) = delete;
  ElfLink &operator=(const ElfLink &) = delete;

  elf_link_hash_table *htab() { return elf_hash_table(&info); }
  elf_link_hash_entry *entry(const char *name, bool create = false, bool follow = false)
  {
    return elf_link_hash_lookup(htab(), name, create, true, follow);
  }

  // A handle over bytes, recognised as an object or archive, kept until the
  // link ends.
  oxl *open(const std::string &bytes, const char *name)
  {
    oxl *abfd = oxl_test::open_bytes(bytes, nullptr, name);
    if (abfd == nullptr)
      return nullptr;
    // Registered before the format check, so a handle that is refused is still closed with the
    // link.
    inputs_.push_back(abfd);
    if (!oxl_check_format(abfd, OXL_FORMAT_OBJECT) && !oxl_check_format(abfd, OXL_FORMAT_ARCHIVE))
      return nullptr;
    return abfd;
  }

  // Adds an input's symbols; objects join the input list first.
  bool add(oxl *abfd)
  {
    // An archive does not join the list itself; the members it supplies are appended by
    // join_member.
    if (abfd->format == OXL_FORMAT_OBJECT) {
      *info.input_tail = abfd;
      info.input_tail = &abfd->link.next_input;
    }
    return abfd->target->link_add_symbols(abfd, &info);
  }
  bool add(const std::string &bytes, const char *name)
  {
    oxl *abfd = open(bytes, name);
    return abfd != nullptr && add(abfd);
  }

  oxl *out = nullptr;
  oxl_link_info info{};
  bool ok = false;

private:
  oxl_link_callbacks cb_{};
  oxl_error_handler_type old_handler_ = nullptr;
  std::vector<oxl *> inputs_;
};

}  // namespace elflink_test

#endif
