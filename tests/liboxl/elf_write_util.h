// Helpers of the ELF writer tests: an output handle built section by
// section and symbol by symbol through the library, the summary of a file
// as our own reader sees it (sections, symbols, relocations), and the
// runs of the independent readers (llvm-readelf, llvm-objdump) whose
// warnings a written file must not cause.
#ifndef TESTS_LIBOXL_ELF_WRITE_UTIL_H
#define TESTS_LIBOXL_ELF_WRITE_UTIL_H

#include "elf-write.h"
#include "testutil.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace oxl_test {

struct ToolRun {
  int status = -1;
  std::string out;  // standard output and error together
};

// Runs a command line (words without blanks or quotes) through the shell.
inline ToolRun run_tool(const std::string &command)
{
  ToolRun r;
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr)
    return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
  return r;
}

// Whether an independent reader took a file without a complaint.
inline ::testing::AssertionResult read_cleanly(const std::string &tool_args, const std::string &path)
{
  ToolRun r = run_tool(tool_args + " " + path);
  std::string lower = r.out;
  for (char &c : lower)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (r.status != 0 || lower.find("warning") != std::string::npos || lower.find("error") != std::string::npos)
    return ::testing::AssertionFailure() << tool_args << " " << path << " (status " << r.status << "):\n" << r.out;
  return ::testing::AssertionSuccess();
}

// An output handle made through the library's interface.
class ElfOutput {
public:
  // vec: a target of no name in the list, used in place of the named one.
  ElfOutput(const std::string &path, const char *target, flagword file_flags = OXL_FILE_NO_FLAGS,
            const oxl_target *vec = nullptr)
  {
    abfd = oxl_openw(path.c_str(), target);
    EXPECT_NE(abfd, nullptr) << path << ": " << oxl_errmsg(oxl_get_error());
    if (abfd == nullptr)
      return;
    if (vec != nullptr)
      abfd->target = vec;
    EXPECT_TRUE(oxl_set_format(abfd, OXL_FORMAT_OBJECT));
    if (get_elf_backend_data(abfd)->arch != OXL_ARCH_UNKNOWN)
      EXPECT_TRUE(oxl_set_arch_mach(abfd, get_elf_backend_data(abfd)->arch, 0));
    if (file_flags != 0)
      EXPECT_TRUE(oxl_set_file_flags(abfd, file_flags));
  }
  ~ElfOutput()
  {
    if (abfd != nullptr)
      oxl_close_all_done(abfd);
  }

  asection *section(const char *name, flagword flags, oxl_size_type size, unsigned int align_power = 2,
                    oxl_vma vma = 0)
  {
    asection *s = oxl_make_section_anyway_with_flags(abfd, name, flags);
    EXPECT_NE(s, nullptr) << name;
    if (s == nullptr)
      return nullptr;
    EXPECT_TRUE(oxl_set_section_size(abfd, s, size));
    s->alignment_power = align_power;
    s->vma = s->lma = vma;
    return s;
  }

  asymbol *symbol(const char *name, asection *sec, oxl_vma value, flagword flags)
  {
    asymbol *sym = abfd->target->make_empty_symbol(abfd);
    sym->name = name;
    sym->section = sec;
    sym->value = value;
    sym->flags = flags;
    symbols.push_back(sym);
    return sym;
  }

  void reloc(asection *sec, oxl_vma address, asymbol *sym, const char *type, oxl_vma addend = 0)
  {
    auto &r = relocs[sec];
    r.push_back(std::make_unique<reloc_entry>());
    reloc_entry *e = r.back().get();
    e->address = address;
    e->addend = addend;
    e->howto = abfd->target->reloc_name_lookup(abfd, type);
    EXPECT_NE(e->howto, nullptr) << type;
    sym_slots.push_back(std::make_unique<asymbol *>(sym));
    e->sym_ptr_ptr = sym_slots.back().get();
    sec->flags |= OXL_SEC_RELOC;
  }

  // Hands the symbols and relocations to the handle (before any contents).
  void finish_tables()
  {
    symbols.push_back(nullptr);
    EXPECT_TRUE(oxl_set_symtab(abfd, symbols.data(), static_cast<unsigned int>(symbols.size() - 1)));
    for (auto &[sec, list] : relocs) {
      auto &ptrs = reloc_ptrs[sec];
      for (auto &e : list)
        ptrs.push_back(e.get());
      abfd->target->set_reloc(abfd, sec, ptrs.data(), static_cast<unsigned int>(ptrs.size()));
    }
  }

  bool contents(asection *sec, const std::string &bytes)
  {
    return oxl_set_section_contents(abfd, sec, bytes.data(), 0, bytes.size());
  }

  // Closes the handle, writing the file.
  bool close()
  {
    bool ok = oxl_close(abfd);
    if (ok)
      abfd = nullptr;
    return ok;
  }

  oxl *abfd = nullptr;
  std::vector<asymbol *> symbols;
  std::map<asection *, std::vector<std::unique_ptr<reloc_entry>>> relocs;
  std::map<asection *, std::vector<reloc_entry *>> reloc_ptrs;
  std::vector<std::unique_ptr<asymbol *>> sym_slots;
};

// A file as our reader sees it.
struct ReadBack {
  struct Sec {
    std::string name;
    unsigned int type;
    uint64_t flags, addr, size;
    std::string data;
  };
  struct Sym {
    std::string name, section;
    oxl_vma value;
    flagword flags;
    unsigned int info;
  };
  struct Rel {
    std::string section, symbol, type;
    oxl_vma address, addend;
  };
  bool ok = false;
  std::vector<Sec> sections;
  std::vector<Sym> symbols;
  std::vector<Rel> relocs;
  oxl *abfd = nullptr;

  explicit ReadBack(const std::string &path, oxl_format format = OXL_FORMAT_OBJECT)
  {
    abfd = oxl_openr(path.c_str(), nullptr);
    if (abfd == nullptr || !oxl_check_format(abfd, format)) {
      ADD_FAILURE() << path << ": " << oxl_errmsg(oxl_get_error());
      return;
    }
    if (format != OXL_FORMAT_OBJECT) {
      ok = true;
      return;
    }
    for (asection *s = abfd->sections; s != nullptr; s = s->next) {
      const elf_internal_shdr &h = elf_section_data_of(s)->this_hdr;
      Sec sec{s->name, h.sh_type, h.sh_flags, h.sh_addr, s->size, {}};
      if ((s->flags & OXL_SEC_HAS_CONTENTS) != 0 && s->size != 0) {
        sec.data.resize(s->size);
        EXPECT_TRUE(oxl_get_section_contents(abfd, s, sec.data.data(), 0, s->size)) << s->name;
      }
      sections.push_back(sec);
    }
    long bound = abfd->target->get_symtab_upper_bound(abfd);
    if (bound < 0)
      return;
    syms.assign(static_cast<size_t>(bound) / sizeof(asymbol *) + 1, nullptr);
    long n = abfd->target->canonicalize_symtab(abfd, syms.data());
    for (long i = 0; i < n; i++) {
      asymbol *s = syms[i];
      symbols.push_back({s->name, s->section->name, s->value, s->flags,
                         reinterpret_cast<elf_symbol *>(s)->internal_elf_sym.st_info});
    }
    for (asection *s = abfd->sections; s != nullptr; s = s->next) {
      long rb = oxl_get_reloc_upper_bound(abfd, s);
      if (rb <= 0)
        continue;
      std::vector<reloc_entry *> rel(static_cast<size_t>(rb) / sizeof(reloc_entry *) + 1);
      long rn = oxl_canonicalize_reloc(abfd, s, rel.data(), syms.data());
      for (long i = 0; i < rn; i++)
        relocs.push_back(
            {s->name, (*rel[i]->sym_ptr_ptr)->name, rel[i]->howto->name, rel[i]->address, rel[i]->addend});
    }
    ok = true;
  }
  ~ReadBack()
  {
    if (abfd != nullptr)
      oxl_close(abfd);
  }
  const Sec *find(const std::string &name) const
  {
    for (const Sec &s : sections)
      if (s.name == name)
        return &s;
    return nullptr;
  }
  const Sym *symbol(const std::string &name) const
  {
    for (const Sym &s : symbols)
      if (s.name == name)
        return &s;
    return nullptr;
  }

  std::vector<asymbol *> syms;
};

// Copies an ELF file into a new one in memory, as an object copier would:
// the sections with their addresses and contents, the symbols and the
// relocations, and what only ELF knows through the private-data copy.
// adjust may change the output sections before anything is written.  The
// result is the copy, made readable again (null on failure).
struct ElfCopy {
  oxl *out = nullptr;
  std::vector<asymbol *> syms, all_syms;
  std::vector<std::vector<reloc_entry *>> relocs;

  ElfCopy(oxl *in, const std::function<void(oxl *in, oxl *out)> &adjust = nullptr)
  {
    out = oxl_create("copy.o", in);
    if (out == nullptr || !oxl_make_writable(out)) {
      ADD_FAILURE() << "no output: " << oxl_errmsg(oxl_get_error());
      return;
    }
    // The file's flags, and the output's own that it lives in memory.
    EXPECT_TRUE(oxl_set_file_flags(out, in->flags & out->target->object_flags));
    out->flags |= OXL_FILE_IN_MEMORY;
    EXPECT_TRUE(oxl_set_start_address(out, in->start_address));
    EXPECT_TRUE(oxl_set_arch_mach(out, oxl_get_arch(in), oxl_get_mach(in)));
    long bound = in->target->get_symtab_upper_bound(in);
    syms.assign(bound > 0 ? static_cast<size_t>(bound) / sizeof(asymbol *) + 1 : 1, nullptr);
    const long nsyms = std::max(bound > 0 ? in->target->canonicalize_symtab(in, syms.data()) : 0, 0L);
    all_syms = syms;
    for (asection *isec = in->sections; isec != nullptr; isec = isec->next) {
      // A group's signature is the symbol its header names.
      const elf_internal_shdr &ih = elf_section_data_of(isec)->this_hdr;
      if ((isec->flags & OXL_SEC_GROUP) != 0 && ih.sh_info >= 1 && ih.sh_info <= static_cast<unsigned long>(nsyms))
        elf_section_link(isec)->group.id = syms[ih.sh_info - 1];
      asection *osec = oxl_make_section_anyway_with_flags(out, isec->name, isec->flags);
      if (osec == nullptr) {
        ADD_FAILURE() << isec->name;
        return;
      }
      EXPECT_TRUE(oxl_set_section_size(out, osec, isec->size));
      osec->vma = isec->vma;
      osec->lma = isec->lma;
      osec->alignment_power = isec->alignment_power;
      osec->entsize = isec->entsize;
      oxl_section_link(isec)->output_section = osec;
      oxl_section_link(isec)->output_offset = 0;
      EXPECT_TRUE(out->target->copy_private_section_data(in, isec, out, osec)) << isec->name;
    }
    if (adjust)
      adjust(in, out);
    EXPECT_TRUE(out->target->copy_private_header_data(in, out)) << oxl_errmsg(oxl_get_error());

    // The symbols of sections left out go too.
    long kept = 0;
    for (long i = 0; i < nsyms; i++)
      if (oxl_is_const_section(syms[i]->section) || oxl_output_section(syms[i]->section) != nullptr)
        syms[kept++] = syms[i];
    syms[kept] = nullptr;
    for (long i = 0; i < kept; i++)
      EXPECT_TRUE(out->target->copy_private_symbol_data(in, syms[i], out, syms[i]));
    EXPECT_TRUE(oxl_set_symtab(out, syms.data(), static_cast<unsigned int>(kept)));
    for (asection *isec = in->sections; isec != nullptr; isec = isec->next) {
      long rb = oxl_get_reloc_upper_bound(in, isec);
      if (rb <= 0 || oxl_output_section(isec) == nullptr || (isec->flags & OXL_SEC_RELOC) == 0)
        continue;
      relocs.emplace_back(static_cast<size_t>(rb) / sizeof(reloc_entry *) + 1);
      long rn = oxl_canonicalize_reloc(in, isec, relocs.back().data(), all_syms.data());
      if (rn > 0)
        out->target->set_reloc(out, oxl_output_section(isec), relocs.back().data(), static_cast<unsigned int>(rn));
    }
    for (asection *isec = in->sections; isec != nullptr; isec = isec->next) {
      asection *osec = oxl_output_section(isec);
      // A group's contents are the writer's to make.
      if (osec == nullptr || (isec->flags & OXL_SEC_HAS_CONTENTS) == 0 || isec->size == 0 ||
          (osec->flags & OXL_SEC_HAS_CONTENTS) == 0 || (osec->flags & OXL_SEC_GROUP) != 0)
        continue;
      std::string bytes(isec->size, '\0');
      EXPECT_TRUE(oxl_get_section_contents(in, isec, bytes.data(), 0, isec->size)) << isec->name;
      EXPECT_TRUE(oxl_set_section_contents(out, osec, bytes.data(), 0, osec->size))
          << isec->name << ": " << oxl_errmsg(oxl_get_error());
    }
    EXPECT_TRUE(out->target->copy_private_oxl_data(in, out));
    if (!oxl_make_readable(out) || out->format != OXL_FORMAT_OBJECT) {
      ADD_FAILURE() << "the copy does not read back: " << oxl_errmsg(oxl_get_error());
      oxl_close(out);
      out = nullptr;
    }
  }
  ~ElfCopy()
  {
    if (out != nullptr)
      oxl_close(out);
  }
  // The bytes of the copy, into a file.
  void save(const std::string &path) const
  {
    const auto *bim = static_cast<const oxl_in_memory *>(out->iostream);
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bim->buffer), static_cast<std::streamsize>(bim->size));
  }
};

}  // namespace oxl_test

#endif
