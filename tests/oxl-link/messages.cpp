// The link callbacks of the driver and the formatter of the messages the
// library hands to einfo and link_map_note.
//
// Conversions of link messages: %P the program name, %F end the link
// after the message, %X mark the link failed, %E the text of the library's
// error code, %pA a section (with its group), %pB a file (an archive member
// as archive(member)), %pT a symbol name, %pR a relocation descriptor's
// name, %V and %W an address; the others as printf has them.

#include "oxl-link.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace oxl_link {

namespace {

// A null section gives a placeholder, so callers need not test for it. A section in a group gets
// the group's name in brackets, as in ".text.f[f]".
std::string section_name(const asection *sec)
{
  if (sec == nullptr)
    return "*unknown*";
  std::string s = sec->name != nullptr ? sec->name : "";
  // The order matters: the owner is tested for null before its format is asked, and the ELF
  // section data is read only once the owner is known to be an ELF file.
  if (sec->owner != nullptr && is_elf_handle(sec->owner) && elf_section_data_of(sec) != nullptr &&
      (elf_section_data_of(sec)->this_hdr.sh_flags & SHF_GROUP) != 0 && elf_group_name(sec) != nullptr)
    s += "[" + std::string(elf_group_name(sec)) + "]";
  return s;
}

}  // namespace

std::string handle_name(const oxl *abfd)
{
  if (abfd == nullptr)
    return "*unknown*";
  std::string name = abfd->filename != nullptr ? abfd->filename : "";
  // A member of an ordinary archive reads "libx.a(y.o)". A thin archive only refers to its
  // members, which are files of their own, so the member's name is enough.
  if (abfd->parent_archive != nullptr && !abfd->parent_archive->is_thin_archive)
    return std::string(abfd->parent_archive->filename != nullptr ? abfd->parent_archive->filename : "") + "(" + name +
           ")";
  return name;
}

// Builds the whole message in text and writes it once. It does not act on %F or %X itself but
// returns them as marks, leaving the caller to fail or end the link. Arguments are taken in the
// order of the conversions, and the caller still owns ap and must call va_end.
message_marks print_link_message(FILE *out, const char *fmt, va_list ap)
{
  message_marks marks;
  std::string text;
  for (const char *p = fmt; *p != '\0'; ++p) {
    if (*p != '%') {
      text += *p;
      continue;
    }
    ++p;
    switch (*p) {
    case '\0':
      // The format ends in a lone '%'. Stepping back lets the loop's own increment land on the
      // terminator; otherwise it would run past it. The '%' is dropped.
      --p;
      continue;
    case '%':
      text += '%';
      continue;
    case 'P':
      text += PROGRAM;
      continue;
    case 'F':
      // A fatal message is also a failed one. Neither mark adds text or takes an argument, and the
      // rest of the message is still formatted.
      marks.fatal = marks.failed = true;
      continue;
    case 'X':
      marks.failed = true;
      continue;
    case 'E':
      text += oxl_errmsg(oxl_get_error());
      continue;
    case '!':
      // An as-needed library that became needed: the map's line.
      text += "as-needed library included";
      continue;
    case 'V':
    case 'W': {
      char buf[32];
      snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(va_arg(ap, oxl_vma)));
      text += buf;
      continue;
    }
    case 'p': {
      // Only these four letters belong to the conversion. Any other character after %p stays in
      // the format and is copied as text: "%p)" prints the pointer and then ")".
      const char kind = p[1];
      if (kind == 'A' || kind == 'B' || kind == 'T' || kind == 'R') {
        ++p;
        void *arg = va_arg(ap, void *);
        if (kind == 'A')
          text += section_name(static_cast<const asection *>(arg));
        else if (kind == 'B')
          text += handle_name(static_cast<const oxl *>(arg));
        else if (kind == 'T')
          text += arg != nullptr ? static_cast<const char *>(arg) : "";
        else
          text += arg != nullptr ? static_cast<const reloc_howto *>(arg)->name : "*unknown*";
        continue;
      }
      char buf[32];
      snprintf(buf, sizeof buf, "%p", va_arg(ap, void *));
      text += buf;
      continue;
    }
    default:
      break;
    }
    // A printf conversion: flags, width, precision and length, then one
    // argument of the type the conversion names.
    std::string spec = "%";
    // strchr also finds the terminator of its set, so the end of the format has to be tested
    // first.
    while (*p != '\0' && strchr("-+ #0123456789.", *p) != nullptr)
      spec += *p++;
    int longs = 0;
    // Counts the length of the argument to fetch. 'h' adds nothing because a short is passed as an
    // int, and 'z' counts as one long. "%-8lu" gives longs 1 and the spec "%-8lu".
    while (*p == 'l' || *p == 'h' || *p == 'z') {
      if (*p == 'l' || *p == 'z')
        ++longs;
      spec += *p++;
    }
    // The format ended inside a conversion. This break leaves the loop, not the switch, so the
    // text gathered so far is still printed.
    if (*p == '\0')
      break;
    const char conv = *p;
    if (conv == 'v') {
      // A vma: hexadecimal.
      char buf[32];
      // Prints no "0x", unlike %V and %W, and drops any flags or width collected in spec.
      snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(va_arg(ap, oxl_vma)));
      text += buf;
      continue;
    }
    spec += conv;
    // Limits one printf conversion to 511 characters. The %p forms for names append to text
    // directly and have no such limit.
    char buf[512];
    if (conv == 's') {
      const char *s = va_arg(ap, const char *);
      // printf leaves a null %s argument undefined, so a fixed text replaces it.
      snprintf(buf, sizeof buf, spec.c_str(), s != nullptr ? s : "(null)");
    } else if (strchr("diouxXc", conv) != nullptr) {
      if (longs >= 2)
        snprintf(buf, sizeof buf, spec.c_str(), va_arg(ap, long long));
      else if (longs == 1)
        snprintf(buf, sizeof buf, spec.c_str(), va_arg(ap, long));
      else
        snprintf(buf, sizeof buf, spec.c_str(), va_arg(ap, int));
    } else {
      // An unknown conversion is printed as it was written and takes no argument, so the next
      // conversion gets the argument that follows the last one used.
      snprintf(buf, sizeof buf, "%s", spec.c_str());
    }
    text += buf;
  }
  // The finished text is not used as a format, so a '%' in a file or symbol name prints as itself.
  // No newline is added.
  fputs(text.c_str(), out);
  return marks;
}

// Takes plain printf conversions, not those of print_link_message, and adds the program name and
// the newline. It does not mark the link failed; a caller that reports an error sets that itself.
void error(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  fprintf(stderr, "%s: ", PROGRAM);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
}

namespace {

// ---- The callbacks ------------------------------------------------------------------------------

oxl *definition_owner(const oxl_link_hash_entry *h)
{
  if ((h->state == LINK_HASH_DEFINED || h->state == LINK_HASH_DEFWEAK) && h->def_section != nullptr)
    return h->def_section->owner;
  return nullptr;
}

bool member_wanted(oxl_link_info *info, oxl *member, const char *name, oxl **)
{
  if (record_of(info).opts.print_map)
    printf("%s needed for %s\n", handle_name(member).c_str(), name);
  keep_once(info, member);
  // A pulled member joins the inputs, as if named after its archive.
  *info->input_tail = member;
  // input_tail points to the link field that ends the list, which the store above has just filled.
  // Moving it to the member's own field makes the next pulled member follow this one.
  info->input_tail = &member->link.next_input;
  return true;
}

void multiple_definition(oxl_link_info *info, oxl_link_hash_entry *h, oxl *abfd, asection *, oxl_vma)
{
  oxl *first = definition_owner(h);
  if (first != nullptr)
    error("%s: multiple definition of `%s'; first defined in %s", handle_name(abfd).c_str(), h->root.string,
          handle_name(first).c_str());
  else
    error("%s: multiple definition of `%s'", handle_name(abfd).c_str(), h->root.string);
  // Only marks the failure and returns, so the link can go on and report further errors.
  record_of(info).failed = true;
}

void common_conflict(oxl_link_info *info, oxl_link_hash_entry *h, oxl *abfd, link_hash_type kind, oxl_vma size)
{
  // Silent unless --warn-common was given. The message is only a warning, so failed is not set.
  if (!record_of(info).opts.warn_common)
    return;
  const char *what = kind == LINK_HASH_COMMON ? "common" : kind == LINK_HASH_DEFINED ? "definition" : "indirection";
  error("%s: warning: common of `%s' meets a %s (size %llu)", handle_name(abfd).c_str(), h->root.string, what,
        static_cast<unsigned long long>(size));
}

void warning(oxl_link_info *, const char *text, const char *, oxl *abfd, asection *, oxl_vma)
{
  if (abfd != nullptr)
    error("%s: warning: %s", handle_name(abfd).c_str(), text);
  else
    error("warning: %s", text);
}

void undefined_symbol(oxl_link_info *info, const char *name, oxl *abfd, asection *sec, oxl_vma, bool is_error)
{
  // Without a section the ':' is left out as well. The strings behind the c_str() pointers are
  // temporaries that last until the whole call has ended.
  error("%s%s%s: %sundefined reference to `%s'", handle_name(abfd).c_str(), sec != nullptr ? ":" : "",
        sec != nullptr ? section_name(sec).c_str() : "", is_error ? "" : "warning: ", name);
  if (is_error)
    record_of(info).failed = true;
}

void reloc_overflow(oxl_link_info *info, oxl_link_hash_entry *, const char *name, const char *reloc_name, oxl_vma,
                    oxl *abfd, asection *sec, oxl_vma address)
{
  error("%s:(%s+0x%llx): relocation truncated to fit: %s against `%s'", handle_name(abfd).c_str(),
        section_name(sec).c_str(), static_cast<unsigned long long>(address), reloc_name, name != nullptr ? name : "");
  record_of(info).failed = true;
}

void reloc_dangerous(oxl_link_info *info, const char *message, oxl *abfd, asection *sec, oxl_vma address)
{
  error("%s:(%s+0x%llx): dangerous relocation: %s", handle_name(abfd).c_str(), section_name(sec).c_str(),
        static_cast<unsigned long long>(address), message);
  record_of(info).failed = true;
}

void unattached_reloc(oxl_link_info *info, const char *name, oxl *abfd, asection *sec, oxl_vma address)
{
  error("%s:(%s+0x%llx): reloc refers to symbol `%s' which is not being output", handle_name(abfd).c_str(),
        section_name(sec).c_str(), static_cast<unsigned long long>(address), name);
  record_of(info).failed = true;
}

bool symbol_noticed(oxl_link_info *, oxl_link_hash_entry *, oxl_link_hash_entry *, oxl *, asection *, oxl_vma,
                    flagword)
{
  return true;
}

// The running link's: the library gives these two no link info.
void einfo(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  const message_marks marks = print_link_message(stderr, fmt, ap);
  va_end(ap);
  // There may be no running link. The message has been printed by then, and only the mark is
  // skipped.
  if (marks.failed && running_link() != nullptr)
    running_link()->failed = true;
  // The exit comes last, after the message is out, and runs the atexit handler that removes
  // pending outputs.
  if (marks.fatal) {
    fflush(stderr);
    exit(1);
  }
}

void map_note(const char *fmt, ...)
{
  link_record *lr = running_link();
  // Without a map the note is dropped before it is formatted, so a %X in it has no effect then.
  if (lr == nullptr || !lr->opts.print_map)
    return;
  va_list ap;
  va_start(ap, fmt);
  if (print_link_message(stdout, fmt, ap).failed)
    lr->failed = true;
  va_end(ap);
  // A note is a line, whether or not it ends one itself.
  const size_t n = strlen(fmt);
  // Looks at the format, not at the printed text, so a newline that comes from an argument does
  // not count. The empty format is tested first because it has no last character.
  if (n == 0 || fmt[n - 1] != '\n')
    fputc('\n', stdout);
}

}  // namespace

oxl_link_callbacks make_callbacks()
{
  // Value-initialised, so a callback that is not set below is null rather than indeterminate.
  oxl_link_callbacks cb{};
  cb.archive_member_wanted = member_wanted;
  cb.multiple_definition = multiple_definition;
  cb.common_conflict = common_conflict;
  cb.warning = warning;
  cb.undefined_symbol = undefined_symbol;
  cb.reloc_overflow = reloc_overflow;
  cb.reloc_dangerous = reloc_dangerous;
  cb.unattached_reloc = unattached_reloc;
  cb.symbol_noticed = symbol_noticed;
  cb.einfo = einfo;
  cb.link_map_note = map_note;
  return cb;
}

}  // namespace oxl_link
