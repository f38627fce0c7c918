// A tiny ELF32 section extractor for the debug-information tests: it puts
// the sections of a fixture into a fake handle (compressed ones prepared
// for reading) and lists its function symbols, so that the readers can be
// run on real compiler output before the library reads ELF itself.
#ifndef TESTS_LIBOXL_DWARF_ELF_H
#define TESTS_LIBOXL_DWARF_ELF_H

#include "dwarf_fake.h"

#include <fstream>
#include <iterator>
#include <map>
#include <memory>

namespace dwarf_fake {

// Reads an ELF32 file whole and rebuilds it as a fake handle for the debug readers. The
// constructor does all the work: it checks the header, picks the byte order, copies each section
// into the handle, then walks the symbol tables to record functions by name. Sections come before
// symbols because a function entry points at its section.
struct ElfFunction {
  asection *section;
  oxl_vma value;  // Thumb bit cleared
  oxl_vma size;
};

// Test ok() first: a file that cannot be read or is not ELF32 leaves no object, and object() must
// not be called then.
class ElfFixture {
public:
  explicit ElfFixture(const std::string &path)
  {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    if (bytes_.size() < 52 ||
        bytes_.compare(0, 4,
                       "\x7f"
                       "ELF") != 0 ||
        bytes_[4] != 1)
      return;
    // Must be set before the first get(), which depends on the byte order.
    big_ = bytes_[5] == 2;
    target_ = std::make_unique<FakeTarget>(big_);
    uint64_t type = get(16, 2);
    flagword flags = type == 1 ? OXL_FILE_HAS_RELOC : OXL_FILE_EXEC;
    obj_ = std::make_unique<Object>(new_handle(*target_, flags, path.c_str()));
    uint64_t shoff = get(0x20, 4), shentsize = get(0x2e, 2), shnum = get(0x30, 2), shstrndx = get(0x32, 2);
    struct Hdr {
      uint64_t name, type, flags, addr, offset, size, link;
    };
    std::vector<Hdr> hdrs;
    for (uint64_t i = 0; i < shnum; i++) {
      uint64_t h = shoff + i * shentsize;
      hdrs.push_back(
          {get(h, 4), get(h + 4, 4), get(h + 8, 4), get(h + 12, 4), get(h + 16, 4), get(h + 20, 4), get(h + 24, 4)});
    }
    // Indexed like the file's section headers, so a symbol's section number finds its section
    // directly. Entry 0 stays null.
    std::vector<asection *> secs(shnum, nullptr);
    for (uint64_t i = 1; i < shnum; i++) {
      const Hdr &h = hdrs[i];
      std::string name = cstr(hdrs[shstrndx].offset + h.name);
      flagword f = 0;
      if (h.flags & 2)
        f |= OXL_SEC_ALLOC;
      if (h.flags & 4)
        f |= OXL_SEC_CODE;
      if (name.rfind(".debug", 0) == 0 || name.rfind(".zdebug", 0) == 0 || name == ".stab" || name == ".stabstr")
        f |= OXL_SEC_DEBUGGING;
      // Type 8 sections occupy no space in the file, so zeros of the stated size stand in.
      std::string contents = h.type == 8 ? std::string(h.size, '\0') : bytes_.substr(h.offset, h.size);
      asection *sec = obj_->add(name.c_str(), contents, f, h.addr);
      // Set before the decompression setup, so that the call finds the header flags in place.
      elf_section_data_of(sec)->this_hdr.sh_flags = h.flags;
      if ((h.flags & SHF_COMPRESSED) != 0)
        oxl_init_section_decompress_status(obj_->abfd, sec);
      secs[i] = sec;
    }
    for (uint64_t i = 1; i < shnum; i++) {
      if (hdrs[i].type != 2)  // SHT_SYMTAB
        continue;
      uint64_t strtab = hdrs[hdrs[i].link].offset;
      // Symbols are 16 bytes each; the first is the reserved null symbol and is skipped.
      for (uint64_t at = hdrs[i].offset + 16; at + 16 <= hdrs[i].offset + hdrs[i].size; at += 16) {
        uint64_t info = get(at + 12, 1), shndx = get(at + 14, 2);
        if ((info & 0xf) != 2 || shndx == 0 || shndx >= shnum)  // STT_FUNC in a section
          continue;
        // A later function of the same name replaces the earlier one. The value is a section
        // offset in relocatable files and an address otherwise.
        functions_[cstr(strtab + get(at, 4))] = {secs[shndx], get(at + 4, 4) & ~static_cast<oxl_vma>(1),
                                                 get(at + 8, 4)};
      }
    }
  }

  bool ok() const { return obj_ != nullptr; }
  Object &object() { return *obj_; }
  const std::map<std::string, ElfFunction> &functions() const { return functions_; }

private:
  // Reads from the most significant byte down: little-endian 34 12 is taken from its end and gives
  // 0x1234.
  uint64_t get(uint64_t at, int n) const
  {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) {
      auto b = static_cast<unsigned char>(bytes_[at + (big_ ? i : n - 1 - i)]);
      v = (v << 8) | b;
    }
    return v;
  }
  std::string cstr(uint64_t at) const { return std::string(bytes_.c_str() + at); }

  std::string bytes_;
  bool big_ = false;
  // Declared before obj_, so the handle is closed while its target still exists.
  std::unique_ptr<FakeTarget> target_;
  std::unique_ptr<Object> obj_;
  std::map<std::string, ElfFunction> functions_;
};

}  // namespace dwarf_fake

#endif
