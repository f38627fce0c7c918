// Helpers of the symbol, relocation, note and core-file tests: byte
// builders for symbol tables, relocation tables, notes and ARM core files,
// and readers that go through a handle's target slots as programs do.
#ifndef TESTS_LIBOXL_SYMS_TESTUTIL_H
#define TESTS_LIBOXL_SYMS_TESTUTIL_H

#include "elf_testutil.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace oxl_test {

// Bytes of one byte order.
struct Bytes {
  bool big = false;
  std::string b;
  Bytes &u8(uint32_t v)
  {
    b += static_cast<char>(v);
    return *this;
  }
  Bytes &u16(uint32_t v)
  {
    for (int i = 0; i < 2; i++)
      b += static_cast<char>(big ? v >> (8 - 8 * i) : v >> (8 * i));
    return *this;
  }
  Bytes &u32(uint32_t v)
  {
    for (int i = 0; i < 4; i++)
      b += static_cast<char>(big ? v >> (24 - 8 * i) : v >> (8 * i));
    return *this;
  }
  Bytes &raw(const std::string &s)
  {
    b += s;
    return *this;
  }
  Bytes &pad(size_t align)
  {
    while (b.size() % align)
      b += '\0';
    return *this;
  }
};

// One ELF symbol record to write.
struct Sym {
  std::string name;
  uint32_t value = 0;
  uint32_t size = 0;
  unsigned char info = 0;  // ELF_ST_INFO(bind, type)
  unsigned char other = 0;
  uint16_t shndx = 0;  // file value (0xfff1 absolute, 0xfff2 common)
};

// A symbol table and its string table, as section data.
struct SymtabData {
  std::string symtab;
  std::string strtab;
};

inline SymtabData make_symtab(const std::vector<Sym> &syms, bool big)
{
  SymtabData d;
  d.strtab.assign(1, '\0');
  Bytes t{big, std::string(16, '\0')};
  for (const Sym &s : syms) {
    uint32_t name = 0;
    if (!s.name.empty()) {
      name = static_cast<uint32_t>(d.strtab.size());
      d.strtab += s.name;
      d.strtab += '\0';
    }
    t.u32(name).u32(s.value).u32(s.size).u8(s.info).u8(s.other).u16(s.shndx);
  }
  d.symtab = t.b;
  return d;
}

// One note record with its padding.
inline std::string make_note(const std::string &owner, uint32_t type, const std::string &desc, bool big = false,
                             size_t align = 4, int64_t namesz = -1)
{
  Bytes n{big, {}};
  n.u32(namesz >= 0 ? static_cast<uint32_t>(namesz) : static_cast<uint32_t>(owner.size() + 1))
      .u32(static_cast<uint32_t>(desc.size()))
      .u32(type)
      .raw(owner)
      .raw(std::string(1, '\0'))
      .pad(align)
      .raw(desc)
      .pad(align);
  return n.b;
}

// An ELF32 core file: the ELF header, program headers (one PT_NOTE per
// note segment, then PT_LOAD records), and the segments' bytes.
struct CoreImage {
  bool big = false;
  uint16_t machine = EM_ARM;
  unsigned char elfclass = 1;
  std::vector<std::string> note_segments;
  uint32_t note_align = 4;
  struct Load {
    uint32_t vaddr, filesz, memsz;
  };
  std::vector<Load> loads;

  std::string build() const
  {
    const size_t nph = note_segments.size() + loads.size();
    Bytes h{big, {}};
    h.raw(std::string("\x7f"
                      "ELF",
                      4))
        .u8(elfclass)
        .u8(big ? 2 : 1)
        .u8(1)
        .u8(0)
        .raw(std::string(8, '\0'));
    h.u16(ET_CORE).u16(machine).u32(1).u32(0).u32(52).u32(0).u32(0).u16(52).u16(32).u16(static_cast<uint32_t>(nph));
    h.u16(40).u16(0).u16(0);
    uint32_t off = static_cast<uint32_t>(52 + nph * 32);
    std::string body;
    for (const std::string &n : note_segments) {
      h.u32(PT_NOTE).u32(off + static_cast<uint32_t>(body.size())).u32(0).u32(0);
      h.u32(static_cast<uint32_t>(n.size())).u32(0).u32(PF_R).u32(note_align);
      body += n;
    }
    for (const Load &l : loads) {
      h.u32(PT_LOAD).u32(off + static_cast<uint32_t>(body.size())).u32(l.vaddr).u32(0);
      h.u32(l.filesz).u32(l.memsz).u32(PF_R | PF_W).u32(4);
      body += std::string(l.filesz, '\xaa');
    }
    return h.b + body;
  }
};

// A 148-byte ARM process-status descriptor.
inline std::string arm_prstatus(int signal, uint32_t lwp, bool big = false, uint8_t reg_fill = 0x11)
{
  Bytes d{big, std::string(12, '\0')};
  d.u16(static_cast<uint32_t>(signal)).raw(std::string(10, '\0')).u32(lwp);
  d.raw(std::string(72 - d.b.size(), '\0'));
  d.raw(std::string(72, static_cast<char>(reg_fill)));
  d.raw(std::string(148 - d.b.size(), '\0'));
  return d.b;
}

// A 124-byte ARM process-information descriptor.
inline std::string arm_psinfo(uint32_t pid, const std::string &program, const std::string &command, bool big = false)
{
  Bytes d{big, std::string(12, '\0')};
  d.u32(pid);
  d.raw(std::string(28 - d.b.size(), '\0')).raw(program.substr(0, 16));
  d.raw(std::string(44 - d.b.size(), '\0')).raw(command.substr(0, 80));
  d.raw(std::string(124 - d.b.size(), '\0'));
  return d.b;
}

struct OxlCloser {
  void operator()(oxl *abfd) const
  {
    if (abfd != nullptr)
      oxl_close(abfd);
  }
};
using Handle = std::unique_ptr<oxl, OxlCloser>;

// A handle over bytes, recognised as the format asked for (null when not).
inline Handle open_as(const std::string &bytes, oxl_format format, const char *target = nullptr,
                      const char *name = "mem.o")
{
  Handle h(open_bytes(bytes, target, name));
  if (!h || !oxl_check_format(h.get(), format))
    return nullptr;
  return h;
}

inline Handle open_fixture(const std::string &rel, oxl_format format = OXL_FORMAT_OBJECT)
{
  Handle h(oxl_openr(fixture(rel).c_str(), nullptr));
  if (!h || !oxl_check_format(h.get(), format))
    return nullptr;
  return h;
}

// A symbol table read through the target, as a program would.
struct SymbolTable {
  std::vector<asymbol *> ptrs;
  long count = -1;
  asymbol *operator[](size_t i) const { return ptrs[i]; }
  asymbol *find(const std::string &name) const
  {
    for (long i = 0; i < count; i++)
      if (name == ptrs[i]->name)
        return ptrs[i];
    return nullptr;
  }
  asymbol **data() { return ptrs.data(); }
};

inline SymbolTable read_symbols(oxl *abfd, bool dynamic = false)
{
  SymbolTable t;
  const oxl_target *tg = abfd->target;
  long bound = dynamic ? tg->get_dynamic_symtab_upper_bound(abfd) : tg->get_symtab_upper_bound(abfd);
  if (bound < 0)
    return t;
  t.ptrs.assign(static_cast<size_t>(bound) / sizeof(asymbol *) + 1, nullptr);
  t.count =
      dynamic ? tg->canonicalize_dynamic_symtab(abfd, t.ptrs.data()) : tg->canonicalize_symtab(abfd, t.ptrs.data());
  return t;
}

// The relocations of one section (-1 count on failure).
inline std::vector<reloc_entry *> read_relocs(oxl *abfd, asection *sec, asymbol **syms, long *count)
{
  std::vector<reloc_entry *> out;
  long bound = abfd->target->get_reloc_upper_bound(abfd, sec);
  if (bound < 0) {
    *count = -1;
    return out;
  }
  out.assign(static_cast<size_t>(bound) / sizeof(reloc_entry *) + 1, nullptr);
  *count = abfd->target->canonicalize_reloc(abfd, sec, out.data(), syms);
  if (*count >= 0)
    out.resize(static_cast<size_t>(*count));
  return out;
}

// Standard output produced while fn runs into a memory stream.
template <typename Fn>
std::string print_to_string(Fn fn)
{
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  fn(f);
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

}  // namespace oxl_test

#endif
