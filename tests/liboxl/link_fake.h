// A fake object format with sections, symbols and relocations for the
// relocation and link tests: objects are written as short text (so that
// they can also be archive members), read by a fake target whose link
// slots are the generic ones, and outputs keep what is written to their
// sections in memory.
//
// An object is "FAKELNK\n" followed by lines:
//   F <flags>                               file flags (hex)
//   S <name> <flags> <vma> <hex bytes | ->  a section with contents
//   Z <name> <flags> <vma> <size>           a section without contents
//   Y <name> <flags> <section> <value>      a symbol (section: a name or
//                                           *UND*, *COM*, *ABS*, *IND*)
//   R <section> <offset> <howto> <sym> <addend>
//                                           a relocation; sym is a symbol
//                                           index or @section for the
//                                           section's own symbol
// Numbers are hex except the howto and symbol indices.
#ifndef TESTS_LIBOXL_LINK_FAKE_H
#define TESTS_LIBOXL_LINK_FAKE_H

#include "oxl-link.h"
#include "testutil.h"

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace link_fake {

// ---- Howtos of the fake target ---------------------------------------------------

enum : unsigned int {
  // The values double as indexes into the table of howtos() and as the decimal howto number on an
  // R line, so a new one needs its row at the same position and must stay ahead of R_COUNT, which
  // bounds the lookups.
  R_NONE,
  R_ABS32,       // addend in the field
  R_ABS32_RELA,  // addend in the entry
  R_PC32,
  R_ABS16,
  R_ABS8,
  R_ABS24,
  R_ABS64,
  R_BRANCH24,  // pc-relative, word offsets in the low 24 bits
  R_NIBBLE,    // 8 bits at bit 4 of a 16-bit field
  R_SPECIAL,   // special function that answers for itself
  R_NEGATED,
  R_COUNT,
};

// Stands in the special_function slot of the R_SPECIAL row. The message is set whatever the answer
// is, and it points to a static writable buffer, so it outlives the call and fits the plain char
// pointer of the signature.
inline reloc_status special_answer(oxl *, reloc_entry *entry, asymbol *, void *, asection *, oxl *, char **msg)
{
  // The addend chooses the answer, so that tests can ask for any.
  static char text[] = "dangerous";
  *msg = text;
  return static_cast<reloc_status>(entry->addend);
}

constexpr reloc_howto howto_row(unsigned int type, unsigned int size, unsigned int bits, unsigned int shift,
                                unsigned int pos, overflow_complaint rule, bool pcrel, bool inplace, uint64_t src,
                                uint64_t dst, const char *name, bool negate = false, bool pcrel_offset = false)
{
  // Value initialisation leaves the fields without a parameter at zero or null, among them
  // special_function, which howtos() fills in later for one row.
  reloc_howto h{};
  h.type = type;
  h.size = size;
  h.bitsize = bits;
  h.rightshift = shift;
  h.bitpos = pos;
  h.complain_on_overflow = rule;
  h.negate = negate;
  h.pc_relative = pcrel;
  h.partial_inplace = inplace;
  h.pcrel_offset = pcrel_offset;
  h.src_mask = src;
  h.dst_mask = dst;
  h.name = name;
  return h;
}

inline reloc_howto *howtos()
{
  // One table serves the whole program, so the addresses handed out by the lookups and stored in
  // relocation entries stay valid. The second argument is a size code, not a byte count: 0 goes
  // with 8-bit fields, 1 with 16, 2 with 32, 4 with 64, 5 with 24, and 3 with the row that has no
  // field. In R_BRANCH24 the shift of 2 turns a byte distance of 0x100 into a stored 0x40.
  static reloc_howto table[R_COUNT] = {
      howto_row(R_NONE, 3, 0, 0, 0, OVERFLOW_DONT, false, false, 0, 0, "R_NONE"),
      howto_row(R_ABS32, 2, 32, 0, 0, OVERFLOW_BITFIELD, false, true, 0xffffffff, 0xffffffff, "R_ABS32"),
      howto_row(R_ABS32_RELA, 2, 32, 0, 0, OVERFLOW_BITFIELD, false, false, 0, 0xffffffff, "R_ABS32_RELA"),
      howto_row(R_PC32, 2, 32, 0, 0, OVERFLOW_SIGNED, true, true, 0xffffffff, 0xffffffff, "R_PC32", false, true),
      howto_row(R_ABS16, 1, 16, 0, 0, OVERFLOW_UNSIGNED, false, true, 0xffff, 0xffff, "R_ABS16"),
      howto_row(R_ABS8, 0, 8, 0, 0, OVERFLOW_SIGNED, false, true, 0xff, 0xff, "R_ABS8"),
      howto_row(R_ABS24, 5, 24, 0, 0, OVERFLOW_DONT, false, true, 0xffffff, 0xffffff, "R_ABS24"),
      howto_row(R_ABS64, 4, 64, 0, 0, OVERFLOW_DONT, false, true, ~uint64_t{0}, ~uint64_t{0}, "R_ABS64"),
      howto_row(R_BRANCH24, 2, 24, 2, 0, OVERFLOW_SIGNED, true, true, 0x00ffffff, 0x00ffffff, "R_BRANCH24", false,
                true),
      howto_row(R_NIBBLE, 1, 8, 0, 4, OVERFLOW_UNSIGNED, false, true, 0x0ff0, 0x0ff0, "R_NIBBLE"),
      howto_row(R_SPECIAL, 2, 32, 0, 0, OVERFLOW_DONT, false, false, 0, 0xffffffff, "R_SPECIAL"),
      howto_row(R_NEGATED, 2, 32, 0, 0, OVERFLOW_DONT, false, true, 0xffffffff, 0xffffffff, "R_NEGATED", true),
  };
  // howto_row has no parameter for this field, so it is stored after the table is built. The store
  // repeats on each call with the same value.
  table[R_SPECIAL].special_function = special_answer;
  return table;
}

// ---- Per-handle and per-section data -------------------------------------------------

struct RelSpec {
  // One R line, kept as parsed. The symbol stays text until fake_canonicalize_reloc turns it into
  // a pointer, because an index may name a symbol whose Y line comes later and the caller may
  // bring its own symbol array.
  std::string section;
  oxl_vma offset;
  unsigned int howto;
  std::string sym;  // index or @section
  oxl_vma addend;
};

// What the fake format knows about one section: contents, relocations as written, and the entries
// built from them.
struct SectionData {
  std::string bytes;  // stored contents (input) or written contents (output)
  std::vector<RelSpec> rels;
  // fake_canonicalize_reloc hands out pointers into this vector, so it must not change size once
  // it has been filled.
  std::vector<reloc_entry> entries;  // made on the first read, kept as a format keeps them
};

struct ObjectData {
  // In Y line order, so a position here is the symbol index that R lines use. After parsing, the
  // closing null makes the size one more than the symbol count; for an output handle the list is
  // simply empty.
  std::vector<asymbol *> syms;  // null-ended
  // References into a std::map survive later insertions, which lets callers hold one section's
  // data while another section's entry is created.
  std::map<asection *, SectionData> sections;
};

// Every handle's data, by handle; entries go when the test's Link ends.
inline std::map<const oxl *, std::unique_ptr<ObjectData>> &registry()
{
  // The key is a handle's address, and addresses can be reused after a close. World therefore
  // erases an entry just before it closes the handle, and new handles start by erasing what may be
  // left under their address.
  static std::map<const oxl *, std::unique_ptr<ObjectData>> r;
  return r;
}

inline ObjectData &data_of(const oxl *abfd)
{
  // A missing entry is made on first use, so the result is a valid reference even for a handle
  // that was not parsed, such as an output. It holds until the entry is erased.
  auto &p = registry()[abfd];
  if (!p)
    p = std::make_unique<ObjectData>();
  return *p;
}

inline asection *section_named(oxl *abfd, const std::string &name)
{
  // The starred names lead to the library's shared special sections. Other names are looked up in
  // the handle at the moment of the call, so the S or Z line of a section must come before the Y
  // and R lines that name it.
  if (name == "*UND*")
    return oxl_und_section_ptr;
  if (name == "*COM*")
    return oxl_com_section_ptr;
  if (name == "*ABS*")
    return oxl_abs_section_ptr;
  if (name == "*IND*")
    return oxl_ind_section_ptr;
  return oxl_get_section_by_name(abfd, name.c_str());
}

inline const char *keep(oxl *abfd, const std::string &s)
{
  // Section and symbol names are stored as bare pointers while the parser's strings end with each
  // loop turn, so the text, with its terminator, is copied into memory obtained from the handle.
  auto *p = static_cast<char *>(oxl_alloc(abfd, s.size() + 1));
  memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Undoes hexbytes: "4142" gives "AB". The dash stands for no bytes because a token read with >>
// cannot be empty. Digits are taken in pairs, and a last digit without a partner is left out.
inline std::string unhex(const std::string &h)
{
  std::string out;
  if (h == "-")
    return out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<char>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Recognises the format and parses the object in one pass, building sections and symbols on the
// handle and putting the rest in the registry. It returns the handle's target, or null with
// wrong_format set when the text is not a fake object.
inline const oxl_target *fake_link_object_p(oxl *abfd)
{
  ufile_ptr size = oxl_get_file_size(abfd);
  std::string text(size, '\0');
  // The conditions run left to right: a size under the 8 bytes of the tag or over 1 MiB (1 << 20)
  // is turned down before any seek or read, and the tag is compared last, on bytes that were
  // really read.
  if (size < 8 || size > (1 << 20) || oxl_seek(abfd, 0, SEEK_SET) != 0 || oxl_bread(text.data(), size, abfd) != size ||
      text.compare(0, 8, "FAKELNK\n") != 0) {
    oxl_set_error(oxl_error_wrong_format);
    return nullptr;
  }
  // Without this, a second parse under the same address would append its symbols to the old list
  // and shift the indexes that R lines use.
  registry().erase(abfd);
  ObjectData &d = data_of(abfd);
  // Fields are split at white space, so a name cannot contain a blank.
  std::istringstream in(text.substr(8));
  std::string kind;
  while (in >> kind) {
    if (kind == "F") {
      std::string f;
      in >> f;
      // Flags are added to those the handle has. R lines do not set a file flag, so an object that
      // should be marked as having relocations must say so in an F line.
      abfd->flags |= static_cast<flagword>(std::stoul(f, nullptr, 16));
    } else if (kind == "S" || kind == "Z") {
      std::string name, flags, vma, rest;
      in >> name >> flags >> vma >> rest;
      flagword fl = static_cast<flagword>(std::stoul(flags, nullptr, 16));
      // The kind of line decides this flag, so the flags field of an S line need not carry it.
      if (kind == "S")
        fl |= OXL_SEC_HAS_CONTENTS;
      asection *sec = oxl_make_section_anyway_with_flags(abfd, keep(abfd, name), fl);
      sec->vma = sec->lma = std::stoull(vma, nullptr, 16);
      if (kind == "S") {
        // The size comes from the decoded bytes, so contents and section size agree. A Z section
        // gets a size but no bytes, and reading a nonzero count from it fails in
        // fake_get_section_contents.
        d.sections[sec].bytes = unhex(rest);
        sec->size = d.sections[sec].bytes.size();
      } else {
        sec->size = std::stoull(rest, nullptr, 16);
      }
    } else if (kind == "Y") {
      std::string name, flags, secname, value;
      in >> name >> flags >> secname >> value;
      // Going through the target slot gives a zeroed symbol that already has its owner.
      auto *sym = abfd->target->make_empty_symbol(abfd);
      sym->name = keep(abfd, name);
      sym->flags = static_cast<flagword>(std::stoul(flags, nullptr, 16));
      sym->section = section_named(abfd, secname);
      sym->value = std::stoull(value, nullptr, 16);
      d.syms.push_back(sym);
    } else if (kind == "R") {
      RelSpec r;
      std::string off, addend;
      in >> r.section >> off >> r.howto >> r.sym >> addend;
      // The howto above was read by the stream as a decimal number, so R_SPECIAL is written 10,
      // while offset and addend are read as hex.
      r.offset = std::stoull(off, nullptr, 16);
      r.addend = std::stoull(addend, nullptr, 16);
      asection *sec = section_named(abfd, r.section);
      // The section's flag and count are kept in step with rels, since code outside the fake
      // format looks at the section and not at the registry.
      sec->flags |= OXL_SEC_RELOC;
      sec->reloc_count++;
      d.sections[sec].rels.push_back(r);
    } else {
      oxl_set_error(oxl_error_wrong_format);
      return nullptr;
    }
  }
  // This test must come before the null is added, because from then on the list is not empty even
  // for an object without symbols.
  if (!d.syms.empty())
    abfd->flags |= OXL_FILE_HAS_SYMS;
  d.syms.push_back(nullptr);
  return abfd->target;
}

// Room in bytes for the symbols and the closing null: four symbols take five slots, 40 bytes with
// 8-byte pointers. The minimum of one covers a handle that was not parsed, for which
// fake_canonicalize_symtab still writes one null.
inline long fake_symtab_upper_bound(oxl *abfd)
{
  return static_cast<long>(std::max<size_t>(data_of(abfd).syms.size(), 1) * sizeof(asymbol *));
}

inline long fake_canonicalize_symtab(oxl *abfd, asymbol **out)
{
  ObjectData &d = data_of(abfd);
  if (d.syms.empty()) {
    out[0] = nullptr;
    return 0;
  }
  // The stored pointers themselves are copied, terminator included, so a change the link makes to
  // a symbol shows in the registry too, where tests look for it. The count returned leaves the
  // null out.
  for (size_t i = 0; i < d.syms.size(); i++)
    out[i] = d.syms[i];
  return static_cast<long>(d.syms.size() - 1);
}

inline asymbol *fake_make_empty_symbol(oxl *abfd)
{
  // Zeroed memory leaves name, section, flags and value empty for the caller to fill. Null is
  // passed on if the allocation fails.
  auto *sym = static_cast<asymbol *>(oxl_zalloc(abfd, sizeof(asymbol)));
  if (sym != nullptr)
    sym->owner = abfd;
  return sym;
}

inline bool fake_get_section_contents(oxl *abfd, asection *sec, void *buf, file_ptr offset, oxl_size_type count)
{
  const std::string &bytes = data_of(abfd).sections[sec].bytes;
  // The offset is checked first, so the subtraction cannot wrap. With 8 stored bytes, offset 4 and
  // count 4 pass, count 5 fails, and offset 8 passes only with count 0.
  if (offset < 0 || static_cast<oxl_size_type>(offset) > bytes.size() ||
      count > bytes.size() - static_cast<oxl_size_type>(offset)) {
    oxl_set_error(oxl_error_file_truncated);
    return false;
  }
  memcpy(buf, bytes.data() + offset, count);
  return true;
}

inline bool fake_set_section_contents(oxl *abfd, asection *sec, const void *buf, file_ptr offset, oxl_size_type count)
{
  std::string &bytes = data_of(abfd).sections[sec].bytes;
  // The first write brings the buffer to the full section size, so sec->size must be set before
  // any write. Parts not written read back as zeros: a write at offset 2 leaves two zero bytes in
  // front.
  if (bytes.size() < sec->size)
    bytes.resize(sec->size, '\0');
  if (offset < 0 || static_cast<oxl_size_type>(offset) > sec->size ||
      count > sec->size - static_cast<oxl_size_type>(offset)) {
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  memcpy(bytes.data() + offset, buf, count);
  return true;
}

inline long fake_reloc_upper_bound(oxl *abfd, asection *sec)
{
  return static_cast<long>((data_of(abfd).sections[sec].rels.size() + 1) * sizeof(reloc_entry *));
}

// Gives out pointers to entries built on the first call. Later calls return the same entries and
// do not look at their symbols argument, so the array passed first must live as long as the
// entries are used.
inline long fake_canonicalize_reloc(oxl *abfd, asection *sec, reloc_entry **out, asymbol **symbols)
{
  SectionData &sd = data_of(abfd).sections[sec];
  ObjectData &d = data_of(abfd);
  // Equal sizes mean the entries exist already, or that there is nothing to build. Sizing the
  // vector once, before any address is taken, keeps the pointers given out valid.
  if (sd.entries.size() != sd.rels.size()) {
    sd.entries.assign(sd.rels.size(), reloc_entry{});
    for (size_t i = 0; i < sd.rels.size(); i++) {
      const RelSpec &r = sd.rels[i];
      reloc_entry &e = sd.entries[i];
      e.address = r.offset;
      e.addend = r.addend;
      // A number past the table gives a null howto instead of an access out of bounds, so an
      // object can carry a relocation of unknown type.
      e.howto = r.howto < R_COUNT ? &howtos()[r.howto] : nullptr;
      if (r.sym[0] == '@') {
        asection *target = section_named(abfd, r.sym.substr(1));
        // Points at the section's own symbol slot, or is null when the handle has no section of
        // that name.
        e.sym_ptr_ptr = target != nullptr ? &oxl_section_link(target)->symbol : nullptr;
      } else if (r.sym == "-") {
        e.sym_ptr_ptr = nullptr;
      } else {
        size_t index = std::stoul(r.sym);
        // The extra one keeps the closing null out of reach: with three symbols the list has size
        // 4, so index 2 passes and index 3 gives a null pointer. Without a caller's array the
        // handle's own list is used.
        e.sym_ptr_ptr = index + 1 < d.syms.size() ? (symbols != nullptr ? symbols : d.syms.data()) + index : nullptr;
      }
    }
  }
  for (size_t i = 0; i < sd.entries.size(); i++)
    out[i] = &sd.entries[i];
  out[sd.entries.size()] = nullptr;
  return static_cast<long>(sd.entries.size());
}

inline reloc_howto *fake_reloc_type_lookup(oxl *abfd, oxl_reloc_code_real code)
{
  switch (code) {
  case OXL_RELOC_32:
    return &howtos()[R_ABS32];
  case OXL_RELOC_16:
    return &howtos()[R_ABS16];
  case OXL_RELOC_8:
    return &howtos()[R_ABS8];
  case OXL_RELOC_64:
    return &howtos()[R_ABS64];
  case OXL_RELOC_32_PCREL:
    // This code gets the row that keeps its addend in the entry, unlike OXL_RELOC_32, whose row
    // keeps it in the field. RelocatableOutput uses the pair to see both ways of storing an
    // addend.
    return &howtos()[R_ABS32_RELA];
  default:
    return oxl_default_reloc_type_lookup(abfd, code);
  }
}

inline reloc_howto *fake_reloc_name_lookup(oxl *, const char *name)
{
  // Compares the exact name, case included, and relies on each row below R_COUNT having one.
  for (unsigned int i = 0; i < R_COUNT; i++)
    if (strcmp(howtos()[i].name, name) == 0)
      return &howtos()[i];
  return nullptr;
}

inline void fake_set_reloc(oxl *abfd, asection *sec, reloc_entry **rel, unsigned int count)
{
  _oxl_generic_set_reloc(abfd, sec, rel, count);
}

// The fake target in one byte order.
inline oxl_target fake_link_target(const char *name = "fake-link", bool big = false)
{
  oxl_target t = oxl_test::make_target(name);
  t.byteorder = t.header_byteorder = big ? OXL_ENDIAN_BIG : OXL_ENDIAN_LITTLE;
  // The accessors are replaced together with the byte order, since a target whose stated order and
  // accessors differ would read back other values than it wrote.
  if (big) {
    t.data_get_64 = t.header_get_64 = oxl_getb64;
    t.data_put_64 = t.header_put_64 = oxl_putb64;
    t.data_get_32 = t.header_get_32 = oxl_getb32;
    t.data_put_32 = t.header_put_32 = oxl_putb32;
    t.data_get_16 = t.header_get_16 = oxl_getb16;
    t.data_put_16 = t.header_put_16 = oxl_putb16;
  }
  // The reading and writing slots go to the functions above and the link slots to the library's
  // generic ones, so link tests run library code over fake data. Slots not assigned here keep what
  // make_target gave them.
  t.check_format[OXL_FORMAT_OBJECT] = fake_link_object_p;
  t.check_format[OXL_FORMAT_ARCHIVE] = oxl_generic_archive_p;
  t.set_format[OXL_FORMAT_ARCHIVE] = _oxl_generic_mkarchive;
  t.close_and_cleanup = _oxl_archive_close_and_cleanup;
  t.get_section_contents = fake_get_section_contents;
  t.set_section_contents = fake_set_section_contents;
  t.get_symtab_upper_bound = fake_symtab_upper_bound;
  t.canonicalize_symtab = fake_canonicalize_symtab;
  t.make_empty_symbol = fake_make_empty_symbol;
  t.get_reloc_upper_bound = fake_reloc_upper_bound;
  t.canonicalize_reloc = fake_canonicalize_reloc;
  t.set_reloc = fake_set_reloc;
  t.reloc_type_lookup = fake_reloc_type_lookup;
  t.reloc_name_lookup = fake_reloc_name_lookup;
  t.get_relocated_section_contents = oxl_generic_get_relocated_section_contents;
  t.link_hash_table_create = _oxl_generic_link_hash_table_create;
  t.link_add_symbols = _oxl_generic_link_add_symbols;
  t.final_link = _oxl_generic_final_link;
  t.link_check_relocs = _oxl_generic_link_check_relocs;
  t.section_already_linked = _oxl_generic_section_already_linked;
  t.define_common_symbol = oxl_generic_define_common_symbol;
  t.define_start_stop = oxl_generic_define_start_stop;
  return t;
}

// ---- Writing objects ----------------------------------------------------------------

inline std::string hex(uint64_t v)
{
  std::ostringstream o;
  o << std::hex << v;
  return o.str();
}

inline std::string hexbytes(const std::string &b)
{
  if (b.empty())
    return "-";
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned loop variable matters: a byte such as 0xaa gives index 10 twice, where a signed
  // char could give a negative index.
  for (unsigned char c : b) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Builds the text of an object, one line per call, and returns itself for chaining. The order of
// calls is the order of lines: sections go before the symbols and relocations that name them, and
// symbols are numbered from 0 as they are added.
struct Obj {
  std::string text = "FAKELNK\n";
  Obj &file_flags(flagword f)
  {
    text += "F " + hex(f) + "\n";
    return *this;
  }
  Obj &sec(const std::string &name, flagword flags, const std::string &bytes, oxl_vma vma = 0)
  {
    text += "S " + name + " " + hex(flags) + " " + hex(vma) + " " + hexbytes(bytes) + "\n";
    return *this;
  }
  Obj &bss(const std::string &name, flagword flags, oxl_size_type size, oxl_vma vma = 0)
  {
    text += "Z " + name + " " + hex(flags) + " " + hex(vma) + " " + hex(size) + "\n";
    return *this;
  }
  Obj &sym(const std::string &name, flagword flags, const std::string &section, oxl_vma value = 0)
  {
    text += "Y " + name + " " + hex(flags) + " " + section + " " + hex(value) + "\n";
    return *this;
  }
  Obj &rel(const std::string &section, oxl_vma offset, unsigned int howto, const std::string &sym, oxl_vma addend = 0)
  {
    // rel(".text", 8, R_ABS32, "@.text", 4) writes "R .text 8 1 @.text 4"; the howto goes out in
    // decimal, as the parser expects.
    text += "R " + section + " " + hex(offset) + " " + std::to_string(howto) + " " + sym + " " + hex(addend) + "\n";
    return *this;
  }
};

// Little-endian bytes of a 32-bit value.
inline std::string le32(uint32_t v)
{
  std::string s(4, '\0');
  oxl_putl32(v, s.data());
  return s;
}

// The target list, open handles and their data for one test.
class World {
public:
  explicit World(bool big = false) : target_(fake_link_target("fake-link", big))
  {
    // The guard takes the address of target_, and output handles point to it as well, which is why
    // a World cannot be copied.
    guard_ = std::make_unique<oxl_test::TargetListGuard>(std::vector<const oxl_target *>{&target_}, &target_);
  }
  ~World()
  {
    // Handles are closed before the guard is reset, because they still use the target. The files
    // behind them are members and go after this body has run. A Link must have ended by now, since
    // it reaches into its output handle.
    for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) {
      registry().erase(*it);
      oxl_close(*it);
    }
    for (oxl *h : outputs_) {
      registry().erase(h);
      // A failed close (a failed link) leaves the handle to be let go.
      if (!oxl_close(h))
        oxl_close_all_done(h);
    }
    guard_.reset();
  }
  World(const World &) = delete;
  World &operator=(const World &) = delete;

  const oxl_target &target() const { return target_; }

  // An object or archive over bytes in memory, recognised.
  oxl *open(const std::string &bytes, const char *name = "in.o", oxl_format format = OXL_FORMAT_OBJECT)
  {
    // Each file is allocated on its own, so its address stays the same when the vector grows with
    // later inputs.
    files_.push_back(std::make_unique<oxl_test::MemFile>());
    files_.back()->bytes = bytes;
    oxl *abfd = oxl_test::open_memfile(*files_.back(), "fake-link", name);
    if (abfd == nullptr)
      return nullptr;
    // Recorded before the format check, so a handle that is not recognised is still closed by the
    // destructor.
    handles_.push_back(abfd);
    if (!oxl_check_format(abfd, format)) {
      ADD_FAILURE() << "not recognised: " << oxl_errmsg(oxl_get_error());
      return nullptr;
    }
    return abfd;
  }
  oxl *open(const Obj &o, const char *name = "in.o") { return open(o.text, name); }

  // An output handle of the fake target that keeps its sections' bytes.
  oxl *output(const char *name = "out")
  {
    // Assembled by hand, with no file behind it: writes to sections end up in the registry through
    // fake_set_section_contents.
    oxl *abfd = _oxl_new_oxl();
    abfd->target = &target_;
    abfd->filename = strdup(name);
    abfd->direction = OXL_DIRECTION_WRITE;
    abfd->format = OXL_FORMAT_OBJECT;
    registry().erase(abfd);
    outputs_.push_back(abfd);
    return abfd;
  }

  // What an output section holds.
  static std::string written(const oxl *abfd, asection *sec) { return data_of(abfd).sections[sec].bytes; }

private:
  oxl_target target_;
  std::unique_ptr<oxl_test::TargetListGuard> guard_;
  std::vector<std::unique_ptr<oxl_test::MemFile>> files_;
  std::vector<oxl *> handles_;
  std::vector<oxl *> outputs_;
};

// ---- Recording callbacks ------------------------------------------------------------

// What the callbacks of a link were called with, as text lines.
inline std::vector<std::string> &events()
{
  // One list is shared by all links. Link clears it at its start and end, so events must be
  // checked before another Link is made.
  static std::vector<std::string> e;
  return e;
}

inline std::string name_of(const oxl *abfd)
{
  return abfd != nullptr && abfd->filename ? abfd->filename : "-";
}

inline void rec_multiple_definition(oxl_link_info *, oxl_link_hash_entry *h, oxl *abfd, asection *, oxl_vma v)
{
  events().push_back("multiple " + std::string(h->root.string) + " " + name_of(abfd) + " " + hex(v));
}
inline void rec_common_conflict(oxl_link_info *, oxl_link_hash_entry *h, oxl *abfd, link_hash_type kind, oxl_vma size)
{
  events().push_back("common " + std::string(h->root.string) + " " + name_of(abfd) + " " + std::to_string(kind) + " " +
                     hex(size));
}
inline void rec_warning(oxl_link_info *, const char *warning, const char *symbol, oxl *abfd, asection *, oxl_vma)
{
  // Null strings are recorded as a dash, so the fields of a line keep their places.
  events().push_back("warning " + std::string(warning ? warning : "-") + " " + (symbol ? symbol : "-") + " " +
                     name_of(abfd));
}
inline void rec_undefined(oxl_link_info *, const char *name, oxl *abfd, asection *sec, oxl_vma address, bool)
{
  events().push_back("undefined " + std::string(name) + " " + name_of(abfd) + " " + sec->name + " " + hex(address));
}
inline void rec_overflow(oxl_link_info *, oxl_link_hash_entry *, const char *name, const char *reloc_name,
                         oxl_vma addend, oxl *, asection *, oxl_vma address)
{
  events().push_back("overflow " + std::string(name ? name : "-") + " " + reloc_name + " " + hex(addend) + " " +
                     hex(address));
}
inline void rec_dangerous(oxl_link_info *, const char *message, oxl *, asection *, oxl_vma address)
{
  events().push_back("dangerous " + std::string(message ? message : "-") + " " + hex(address));
}
inline void rec_unattached(oxl_link_info *, const char *name, oxl *, asection *, oxl_vma)
{
  events().push_back("unattached " + std::string(name));
}
inline void rec_set_element(oxl_link_info *, oxl_link_hash_entry *h, oxl_reloc_code_real code, oxl *, asection *,
                            oxl_vma v)
{
  events().push_back("set " + std::string(h->root.string) + " " + std::to_string(code) + " " + hex(v));
}
inline void rec_einfo(const char *fmt, ...)
{
  // The format is recorded as it stands and the arguments are left unread, so expected texts
  // contain %pB and %pA literally.
  events().push_back(std::string("einfo ") + fmt);
}

// Members pulled from archives join the link's inputs.
inline bool rec_member_wanted(oxl_link_info *info, oxl *member, const char *name, oxl **)
{
  events().push_back("member " + name_of(member) + " " + name);
  *info->input_tail = member;
  // The tail is the address of the last link field, so the store above appended the member and
  // this moves the tail to the member's own field. True accepts the member.
  info->input_tail = &member->link.next_input;
  return true;
}

inline oxl_link_callbacks recording_callbacks()
{
  oxl_link_callbacks cb{};
  cb.archive_member_wanted = rec_member_wanted;
  cb.multiple_definition = rec_multiple_definition;
  cb.common_conflict = rec_common_conflict;
  cb.set_element = rec_set_element;
  cb.warning = rec_warning;
  cb.undefined_symbol = rec_undefined;
  cb.reloc_overflow = rec_overflow;
  cb.reloc_dangerous = rec_dangerous;
  cb.unattached_reloc = rec_unattached;
  cb.einfo = rec_einfo;
  return cb;
}

// A link into out: its table, the recording callbacks, the input list.
class Link {
public:
  // Ties info to the output, the callbacks and a new hash table made by the output's target. The
  // empty input list has its tail at its own head. As info holds addresses inside this object, it
  // cannot be copied.
  explicit Link(oxl *out) : out_(out), callbacks_(recording_callbacks())
  {
    events().clear();
    info.output_oxl = out;
    info.link_callbacks = &callbacks_;
    info.input_tail = &info.input_oxls;
    info.link_hash = out->target->link_hash_table_create(out);
  }
  ~Link()
  {
    // The table is freed through the output handle, so a Link has to end before the World that
    // owns the handle; declaring it after the World gives that order.
    if (out_->is_linker_output)
      out_->link.hash_table->free_table(out_);
    events().clear();
  }
  Link(const Link &) = delete;
  Link &operator=(const Link &) = delete;

  // Adds an input's symbols (objects join the input list).
  bool add(oxl *input)
  {
    // An archive does not join the list itself; the members it supplies are appended by
    // rec_member_wanted.
    if (input->format == OXL_FORMAT_OBJECT) {
      *info.input_tail = input;
      info.input_tail = &input->link.next_input;
    }
    return input->target->link_add_symbols(input, &info);
  }

  oxl_link_hash_entry *entry(const char *name, bool follow = true)
  {
    // Looks up without creating, so an unknown name gives null.
    return oxl_link_hash_lookup(info.link_hash, name, false, false, follow);
  }

  oxl_link_info info{};

private:
  oxl *out_;
  oxl_link_callbacks callbacks_;
};

}  // namespace link_fake

#endif
