// The profiled image: opening it through the object-file library, its
// symbols and which of them are functions, source positions, and the
// three ways of building the symbol table (per function, per source line,
// from a text symbol file), plus the function-to-file mapping file.
#include "corefile.h"

#include "kaliper.h"
#include "symtab.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <oxl.h>
#include <string>
#include <trove/libtrove.h>
#include <trove/safe-ctype.h>
#include <vector>

// Opens an image and turns its symbols into the table of sym_entry records that the reports use.
// core_init comes first: it leaves the image, its text section and one array of regular plus
// synthetic symbols in globals, and the per-function and per-line builders read those. The
// per-line builder runs the per-function one, then walks the text address by address through
// get_src_info and merges both sets. Building from a text symbol file needs no image. A builder
// fills the global symtab in two passes, one to count and one to store, and hands it to
// symtab_finalize. Failures print a message and end in done(1); core_reset releases the state.
image_info core_info = {false, 32, 0, '\0', OXL_ARCH_ARM, "arm", true};

oxl *core_oxl;
asection *core_text_sect;
asymbol **core_syms;
long core_num_syms;
int min_insn_size = 1;
int offset_to_code;

// Sorted by function_name, because find_mapping searches it by bisection. The array and both
// strings of an entry are owned here and freed in core_reset.
symbol_map_entry *symbol_map;
unsigned int symbol_map_count;

// Base of the block that get_synthetic_symtab returned. The tail of core_syms points into it, so
// it is kept for core_reset to free and must not go earlier.
static asymbol *core_synthsyms;
// The dynamic symbols; the PLT relocations read for the synthetic symbols
// point into this array, so it lives as long as the image.
static std::vector<asymbol *> core_dynsyms;

// Where source positions come from: the image's nearest-line operation,
// or what a test installs.
int (*src_info_lookup)(uint64_t addr, const char **file, const char **func, unsigned int *line);

namespace {

int image_nearest_line(uint64_t addr, const char **file, const char **func, unsigned int *line)
{
  // A target may come without a nearest-line operation; the address then simply has no source
  // position.
  if (!core_oxl || !core_text_sect || !core_oxl->target->find_nearest_line)
    return 0;
  // The operation takes an offset into the section, not an address: with .text at 0x8000, address
  // 0x8010 is asked for as 0x10.
  return core_oxl->target->find_nearest_line(core_oxl, core_syms, core_text_sect, addr - core_text_sect->vma, file,
                                             func, line, nullptr);
}

[[noreturn]] void oxl_failed(const char *aout_name)
{
  std::fprintf(stderr, "%s: %s: %s\n", whoami, aout_name, oxl_errmsg(oxl_get_error()));
  done(1);
}

}  // namespace

// Order matters here: the symbols are read before the synthetic ones, which are derived from them,
// and the function mappings come last but still before a symbol table is built. It returns only
// when the image is usable, so the text section is non-null from then on.
void core_init(const char *aout_name)
{
  core_oxl = oxl_openr(aout_name, nullptr);
  if (!core_oxl) {
    std::perror(aout_name);
    done(1);
  }
  core_oxl->flags |= OXL_FILE_DECOMPRESS;
  if (!oxl_check_format(core_oxl, OXL_FORMAT_OBJECT)) {
    std::fprintf(stderr, "%s: %s: not in executable format\n", whoami, aout_name);
    done(1);
  }

  core_text_sect = oxl_get_section_by_name(core_oxl, ".text");
  if (!core_text_sect)
    core_text_sect = oxl_get_section_by_name(core_oxl, "$CODE$");
  if (!core_text_sect) {
    std::fprintf(stderr, "%s: can't find .text section in %s\n", whoami, aout_name);
    done(1);
  }

  const oxl_target *t = core_oxl->target;
  // An upper bound in bytes, not a count of symbols; a negative value reports failure and must be
  // caught before the cast to size_t. One pointer more than the bound is allocated.
  long core_sym_bytes = t->get_symtab_upper_bound(core_oxl);
  if (core_sym_bytes < 0)
    oxl_failed(aout_name);
  core_syms = static_cast<asymbol **>(xmalloc(static_cast<size_t>(core_sym_bytes) + sizeof(asymbol *)));
  core_num_syms = t->canonicalize_symtab(core_oxl, core_syms);
  if (core_num_syms < 0)
    oxl_failed(aout_name);

  // The PLT entries of a dynamically linked image are named from its
  // dynamic relocations, which refer to the dynamic symbols: without them
  // no entry gets a symbol and calls through the PLT would go to whatever
  // function precedes it.
  std::vector<asymbol *> &dynsyms = core_dynsyms;
  dynsyms.clear();
  long dyn_bytes = t->get_dynamic_symtab_upper_bound ? t->get_dynamic_symtab_upper_bound(core_oxl) : 0;
  if (dyn_bytes > 0) {
    // Bytes become slots, with one to spare: a bound of 80 with 8-byte pointers gives 11. The
    // vector is then cut to the number really read, and a failed read leaves it empty.
    dynsyms.resize(static_cast<size_t>(dyn_bytes) / sizeof(asymbol *) + 1);
    long n = t->canonicalize_dynamic_symtab(core_oxl, dynsyms.data());
    dynsyms.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  asymbol *synthsyms = nullptr;
  // The vector must have its final size by now, since the result may refer to its elements and a
  // later reallocation would move them.
  long synth_count =
      t->get_synthetic_symtab
          ? t->get_synthetic_symtab(core_oxl, core_num_syms, core_syms, static_cast<long>(dynsyms.size()),
                                    dynsyms.empty() ? nullptr : dynsyms.data(), &synthsyms)
          : 0;
  if (synth_count > 0) {
    // The extra slot is for the null pointer that ends the grown array; core_num_syms itself
    // counts the symbols without it.
    core_syms = static_cast<asymbol **>(
        xrealloc(core_syms, sizeof(asymbol *) * static_cast<size_t>(core_num_syms + synth_count + 1)));
    for (long i = 0; i < synth_count; i++)
      core_syms[core_num_syms++] = &synthsyms[i];
    core_syms[core_num_syms] = nullptr;
    core_synthsyms = synthsyms;
  } else {
    std::free(synthsyms);
  }

  min_insn_size = 1;
  offset_to_code = 0;

  core_info.big_endian = oxl_big_endian(core_oxl);
  int bits = oxl_get_arch_size(core_oxl);
  // A size of -1 means that the format does not tell, so the width comes from the architecture's
  // bits per address instead.
  core_info.address_bits = bits == -1 ? static_cast<int>(oxl_arch_bits_per_address(core_oxl)) : bits;
  core_info.sign_extend = oxl_get_sign_extend_vma(core_oxl);
  core_info.leading_char = t->symbol_leading_char;
  core_info.arch = oxl_get_arch(core_oxl);
  core_info.arch_name = oxl_printable_name(core_oxl);
  oxl_flavour fl = oxl_get_flavour(core_oxl);
  // Where this ends up false, core_create_function_syms cannot rely on the function flag and takes
  // an accepted symbol for a function.
  core_info.function_flags = fl == OXL_FLAVOUR_COFF || fl == OXL_FLAVOUR_ECOFF || fl == OXL_FLAVOUR_XCOFF ||
                             fl == OXL_FLAVOUR_ELF || fl == OXL_FLAVOUR_SOM;
  // Inclusive, the address of the last byte: a section at 0x1000 of size 0x200 ends at 0x11ff.
  text_section_end = core_text_sect->vma + core_text_sect->size - 1;

  if (function_mapping_file)
    read_function_mappings(function_mapping_file);
}

// Walks the name once, stopping at dots. A dot must be followed by digits up to the next dot or
// the end, so "foo.12" passes while "foo.part.0" fails at the 'p'. A '$' anywhere rejects the
// name, as does a missing leading character on targets that have one.
int local_function_name_class(const char *name)
{
  if (!name || name[0] == '\0')
    return 0;
  // Nested subprograms end in ".NNN"; compiler clones add ".clone.N" or
  // ".constprop.N", possibly several times.
  for (const char *p = name; *p;) {
    if (*p == '$')
      return 0;
    if (*p != '.') {
      p++;
      continue;
    }
    // The length tests ask for at least one character after the prefix. The pointer then moves to
    // the prefix's second dot, so "foo.clone.3" goes on as if it were "foo.3", and the digit loop
    // below handles both forms.
    size_t rem = std::strlen(p);
    if (rem > 7 && std::strncmp(p, ".clone.", 7) == 0)
      p += 6;
    else if (rem > 11 && std::strncmp(p, ".constprop.", 11) == 0)
      p += 10;
    bool digit_seen = false;
    for (p++; *p && *p != '.'; p++) {
      if (!ISDIGIT(*p))
        return 0;
      digit_seen = true;
    }
    // An empty number between two dots is refused. After a good one the outer loop resumes at this
    // dot, which is how "foo.constprop.0.clone.2" gets through.
    if (*p == '.' && !digit_seen)
      return 0;
  }
  if (core_info.leading_char && name[0] != core_info.leading_char)
    return 0;
  if (std::strncmp(name, "__zun_compiled", 14) == 0 || std::strncmp(name, "___zun_compiled", 15) == 0)
    return 0;
  return 't';
}

// Gives 'T' for a global or weak text symbol, 't' for a static one and 0 for a symbol that stays
// out of the table. Both passes of core_create_function_syms call it, so for a given symbol its
// answer must not change between them.
int core_sym_class(asymbol *sym)
{
  if (!sym->section || (sym->flags & OXL_SYM_DEBUGGING))
    return 0;
  if (ignore_static_funcs && (sym->flags & OXL_SYM_LOCAL)) {
    DBG(AOUTDEBUG, std::printf("[core_sym_class] %s: not a function\n", sym->name ? sym->name : ""));
    return 0;
  }
  symbol_info syminfo{};
  core_oxl->target->get_symbol_info(core_oxl, sym, &syminfo);
  int i = syminfo.type;
  if (i == 'T' || i == 'W')
    return 'T';
  if (i != 't') {
    DBG(AOUTDEBUG, std::printf("[core_sym_class] %s is of class %c\n", sym->name ? sym->name : "", i));
    return 0;
  }
  // Catches the local text symbols that the target classes as 't' without having set the local
  // flag tested above.
  if (ignore_static_funcs)
    return 0;
  if (!local_function_name_class(sym->name))
    return 0;
  if (ignore_non_functions && !(sym->flags & OXL_SYM_FUNCTION))
    return 0;
  return 't';
}

// Succeeds when file, function and a nonzero line are all known. If one of them is missing the
// output parameters are left untouched, so callers must not read them after a 0.
int get_src_info(uint64_t addr, const char **filename, const char **name, int *line_num)
{
  const char *fname = nullptr, *func_name = nullptr;
  unsigned int l = 0;
  auto lookup = src_info_lookup ? src_info_lookup : image_nearest_line;
  if (lookup(addr, &fname, &func_name, &l) && fname && func_name && l) {
    DBG(AOUTDEBUG, std::printf("[get_src_info] 0x%lx -> %s:%d (%s)\n", static_cast<unsigned long>(addr), fname,
                               static_cast<int>(l), func_name));
    *filename = fname;
    *name = func_name;
    // Line numbers come from the image; one beyond any real file counts
    // as unknown rather than turning negative.
    *line_num = l > INT_MAX ? 0 : static_cast<int>(l);
    return *line_num != 0;
  }
  DBG(AOUTDEBUG, std::printf("[get_src_info] no info for 0x%lx (%s:%d,%s)\n", static_cast<unsigned long>(addr),
                             fname ? fname : "<unknown>", static_cast<int>(l), func_name ? func_name : "<unknown>"));
  return 0;
}

namespace {

// Returns the first entry with the name, or null. As the sort is stable, that is the earliest row
// of the mapping file when a function is listed twice.
symbol_map_entry *find_mapping(const char *name)
{
  if (!symbol_map_count || !name)
    return nullptr;
  symbol_map_entry *end = symbol_map + symbol_map_count;
  symbol_map_entry *it = std::lower_bound(symbol_map, end, name, [](const symbol_map_entry &e, const char *n) {
    return std::strcmp(e.function_name, n) < 0;
  });
  return it != end && std::strcmp(it->function_name, name) == 0 ? it : nullptr;
}

}  // namespace

// A symbol without a mapping gets its own entry. Mapped functions collapse into one entry per run
// of rows of the same file: with rows "a.o: f" and "a.o: g", the symbol f becomes an entry named
// "a.o" and g gets none.
void core_create_function_syms()
{
  symtab.len = 0;
  for (long i = 0; i < core_num_syms; ++i) {
    if (!core_sym_class(core_syms[i]))
      continue;
    // This test must match the one in the filling pass, or the allocation and the number of stored
    // entries drift apart.
    symbol_map_entry *found = find_mapping(core_syms[i]->name);
    if (!found || found->is_first)
      ++symtab.len;
  }
  if (symtab.len == 0) {
    std::fprintf(stderr, "%s: file `%s' has no symbols\n", whoami, a_out_name);
    done(1);
  }

  std::free(symtab.base);
  symtab.base = static_cast<sym_entry *>(xmalloc(symtab.len * sizeof(sym_entry)));
  prefer_huge_pages(symtab.base, symtab.len * sizeof(sym_entry));
  sym_entry *limit = symtab.base;
  for (long i = 0; i < core_num_syms; ++i) {
    asymbol *s = core_syms[i];
    int cxxclass = core_sym_class(s);
    if (!cxxclass) {
      DBG(AOUTDEBUG, std::printf("[core_create_function_syms] rejecting: 0x%lx %s\n",
                                 static_cast<unsigned long>(s->value), s->name ? s->name : ""));
      continue;
    }
    symbol_map_entry *found = find_mapping(s->name);
    if (found && !found->is_first)
      continue;
    // Keeps the filling pass inside the allocation even if it should accept more symbols than were
    // counted.
    if (limit == symtab.base + symtab.len)
      break;
    sym_init(limit);
    // Symbol values are relative to their section: 0x40 in a section at 0x8000 gives 0x8040.
    limit->addr = s->value + (s->section ? s->section->vma : 0);
    if (found) {
      // The name is borrowed from symbol_map, not copied, so the map has to outlive the use of the
      // table.
      limit->name = found->file_name;
      limit->mapped = 1;
    } else {
      limit->name = s->name ? s->name : "";
    }
    const char *filename, *func_name;
    // The line number goes straight into the entry; on failure the entry keeps what sym_init put
    // there.
    if (get_src_info(limit->addr, &filename, &func_name, &limit->line_num))
      limit->file = source_file_lookup_path(filename);
    limit->is_func = !core_info.function_flags || (s->flags & OXL_SYM_FUNCTION) != 0;
    limit->is_bb_head = 1;
    if (cxxclass == 't')
      limit->is_static = 1;
    DBG(AOUTDEBUG, std::printf("[core_create_function_syms] %ld %s 0x%lx\n", static_cast<long>(limit - symtab.base),
                               limit->name, static_cast<unsigned long>(limit->addr)));
    ++limit;
  }
  // The length is taken again from what was stored, and limit and len are both set before
  // symtab_finalize gets the table.
  symtab.limit = limit;
  symtab.len = static_cast<unsigned int>(limit - symtab.base);
  symtab_finalize(&symtab);
}

uint64_t core_text_bytes_held()
{
  if (!core_text_sect || !(core_text_sect->flags & OXL_SEC_HAS_CONTENTS) || core_text_sect->filepos < 0)
    return 0;
  uint64_t file_size = oxl_get_file_size(core_oxl);
  uint64_t at = static_cast<uint64_t>(core_text_sect->filepos);
  // Without this test the subtraction below would wrap. A section of 0x1000 bytes at file offset
  // 0x800 in a file of 0xc00 bytes holds 0x400.
  if (at >= file_size)
    return 0;
  return std::min<uint64_t>(core_text_sect->size, file_size - at);
}

// Produces a table with both line symbols and function symbols. The function table is built first
// because the line symbols take their static mark from it and because it is appended to them at
// the end.
void core_create_line_syms()
{
  core_create_function_syms();

  // Every address of the text is looked up, so only those of the bytes the
  // file holds: a damaged header may claim gigabytes.
  uint64_t vma_low = core_text_sect ? core_text_sect->vma : 0;
  uint64_t held = core_text_bytes_held();
  // Saturates instead of wrapping when the section reaches the top of the address space.
  uint64_t vma_high = held > UINT64_MAX - vma_low ? UINT64_MAX : vma_low + held;

  // A new line symbol starts wherever line, function or file changes.
  std::string prev_name, prev_filename;
  int prev_line_num = 0;
  bool have_prev = false;
  unsigned long count = 0;
  for (uint64_t vma = vma_low; vma < vma_high; vma += static_cast<uint64_t>(min_insn_size)) {
    const char *filename, *name;
    int line_num;
    if (!get_src_info(vma, &filename, &name, &line_num))
      continue;
    if (have_prev && prev_line_num == line_num && prev_name == name &&
        filename_cmp(prev_filename.c_str(), filename) == 0)
      continue;
    // Kept as copies, so the comparison does not depend on how long the lookup's own strings stay
    // valid.
    prev_name = name;
    prev_filename = filename;
    prev_line_num = line_num;
    have_prev = true;
    ++count;
  }

  sym_table ltab;
  ltab.len = static_cast<unsigned int>(count + symtab.len);
  ltab.base = static_cast<sym_entry *>(xmalloc((ltab.len ? ltab.len : 1) * sizeof(sym_entry)));
  sym_entry *limit = ltab.base;
  sym_entry *prev = nullptr;
  for (uint64_t vma = vma_low; vma < vma_high; vma += static_cast<uint64_t>(min_insn_size)) {
    const char *filename, *name;
    int line_num;
    if (!get_src_info(vma, &filename, &name, &line_num))
      continue;
    // The same change test as in the counting pass, made here against the entry stored last.
    if (prev && prev->line_num == line_num && std::strcmp(prev->name, name) == 0 &&
        filename_cmp(prev->file->name, filename) == 0)
      continue;
    if (limit == ltab.base + count)
      break;
    sym_init(limit);
    limit->name = kal_strdup(name);
    limit->line_num = line_num;
    limit->file = source_file_lookup_path(filename);
    limit->addr = vma;
    // Within one function and file the mark is carried over, which saves a lookup for each further
    // line.
    if (prev && limit->file == prev->file && std::strcmp(limit->name, prev->name) == 0) {
      limit->is_static = prev->is_static;
    } else {
      // The global symtab is still the finalized function table here; it is replaced at the very
      // end.
      sym_entry *sym = sym_lookup(&symtab, limit->addr);
      if (sym)
        limit->is_static = sym->is_static;
    }
    prev = limit;
    DBG(AOUTDEBUG, std::printf("[core_create_line_syms] %lu %s 0x%lx\n", static_cast<unsigned long>(limit - ltab.base),
                               limit->name, static_cast<unsigned long>(limit->addr)));
    ++limit;
  }

  // The entries are moved as raw bytes, and whatever they point to goes with them. That is why the
  // old array is freed alone below, without its strings.
  if (symtab.len)
    std::memcpy(static_cast<void *>(limit), symtab.base, symtab.len * sizeof(sym_entry));
  limit += symtab.len;
  // Fails if the two walks over the text disagreed, since the table would otherwise have a gap or
  // a wrong length.
  if (static_cast<unsigned int>(limit - ltab.base) != ltab.len) {
    std::fprintf(stderr, "%s: somebody miscounted: ltab.len=%d instead of %ld\n", whoami, static_cast<int>(ltab.len),
                 static_cast<long>(limit - ltab.base));
    done(1);
  }
  ltab.limit = limit;
  symtab_finalize(&ltab);
  std::free(symtab.base);
  symtab = ltab;
}

// Takes lines of address, type letter and name, such as "00001234 T main", and keeps those of type
// t or T. The address is read as hexadecimal and used as it is, with no section base added; t
// marks the symbol static. Other lines are skipped in both passes.
void core_create_syms_from(const char *sym_table_file)
{
  FILE *f = std::fopen(sym_table_file, "r");
  if (!f) {
    std::fprintf(stderr, "%s: could not open %s.\n", whoami, sym_table_file);
    done(1);
  }
  constexpr int BUFSIZE = 1024;
  char buf[BUFSIZE], address[BUFSIZE], name[BUFSIZE];
  char type;
  unsigned long count = 0;
  while (!std::feof(f) && std::fgets(buf, BUFSIZE - 1, f))
    if (std::sscanf(buf, "%1023s %c %1023s", address, &type, name) == 3 && (type == 't' || type == 'T'))
      ++count;
  // Checked before the count is multiplied into an allocation size.
  if (count > 12485369) {
    std::fprintf(stderr, "%s: file `%s' has too many symbols\n", whoami, sym_table_file);
    done(1);
  }
  if (count == 0) {
    std::fprintf(stderr, "%s: file `%s' has no symbols\n", whoami, sym_table_file);
    done(1);
  }
  if (std::fseek(f, 0, SEEK_SET) != 0) {
    std::perror(sym_table_file);
    done(1);
  }
  std::clearerr(f);

  std::free(symtab.base);
  symtab.base = static_cast<sym_entry *>(xmalloc(count * sizeof(sym_entry)));
  sym_entry *limit = symtab.base;
  // The bound on limit guards the array if the file gained lines between the passes.
  while (limit < symtab.base + count && !std::feof(f) && std::fgets(buf, BUFSIZE - 1, f)) {
    if (std::sscanf(buf, "%1023s %c %1023s", address, &type, name) != 3)
      continue;
    if (type != 't' && type != 'T')
      continue;
    sym_init(limit);
    unsigned long addr = 0;
    std::sscanf(address, "%lx", &addr);
    limit->addr = addr;
    limit->name = kal_strdup(name);
    limit->is_func = 1;
    limit->is_bb_head = 1;
    limit->is_static = type == 't';
    ++limit;
  }
  std::fclose(f);
  symtab.limit = limit;
  symtab.len = static_cast<unsigned int>(limit - symtab.base);
  symtab_finalize(&symtab);
}

namespace {

[[noreturn]] void parse_error(const char *filename)
{
  std::fprintf(stderr, "%s: unable to parse mapping file %s.\n", whoami, filename);
  done(1);
}

}  // namespace

// Reads the whole file into memory, splits it into rows, then builds symbol_map in file order and
// sorts it. A malformed row ends the program.
void read_function_mappings(const char *filename)
{
  FILE *file = std::fopen(filename, "r");
  if (!file) {
    std::fprintf(stderr, "%s: could not open %s.\n", whoami, filename);
    done(1);
  }
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    text.append(chunk, n);
  std::fclose(file);

  // Each row is "file: ... function": the file part runs to a colon or the
  // line end, the function is the last word of the rest.  Rows about
  // objects without symbols are skipped.
  struct row {
    std::string file, function;
  };
  std::vector<row> rows;
  size_t pos = 0, len = text.size();
  // Also swallows newlines, so blank lines between rows do no harm and the next row starts at a
  // visible character.
  auto skip_space = [&] {
    while (pos < len && ISSPACE(text[pos]))
      pos++;
  };
  while (pos < len) {
    size_t start = pos;
    while (pos < len && text[pos] != '\n' && text[pos] != ':' && pos - start < 1023)
      pos++;
    // A row that starts with a colon has no file name.
    if (pos == start)
      parse_error(filename);
    std::string file_part = text.substr(start, pos - start);
    if (file_part.compare(0, 14, "No symbols in ") == 0) {
      skip_space();
      if (pos == len)
        parse_error(filename);
      continue;
    }
    start = pos;
    while (pos < len && text[pos] != '\n' && pos - start < 1023)
      pos++;
    // Reached with nothing to read when the file part ended at a newline, that is, when the row
    // had no colon.
    if (pos == start)
      parse_error(filename);
    std::string rest = text.substr(start, pos - start);
    skip_space();
    // For "x.o: 0010 T main" the rest is ": 0010 T main" and the function is "main".
    size_t blank = rest.rfind(' ');
    std::string function;
    if (blank != std::string::npos) {
      function = rest.substr(blank + 1);
    } else {
      // No blank: the text after the colon.
      size_t from = rest[0] == ':' ? 1 : 0;
      function = rest.substr(from);
    }
    rows.push_back({file_part, function});
  }

  symbol_map = static_cast<symbol_map_entry *>(xcalloc(rows.size() ? rows.size() : 1, sizeof(symbol_map_entry)));
  symbol_map_count = static_cast<unsigned int>(rows.size());
  for (size_t i = 0; i < rows.size(); i++) {
    symbol_map[i].file_name = xstrdup(rows[i].file.c_str());
    symbol_map[i].function_name = xstrdup(rows[i].function.c_str());
    // Compares neighbouring rows in file order, so it must be done before the sort. Files a.o,
    // a.o, b.o give 1, 0, 1; a file whose rows are split by another file's gets a first row in
    // each part.
    symbol_map[i].is_first = i == 0 || filename_cmp(rows[i].file.c_str(), rows[i - 1].file.c_str()) != 0;
  }
  std::stable_sort(symbol_map, symbol_map + symbol_map_count,
                   [](const symbol_map_entry &l, const symbol_map_entry &r) {
                     return std::strcmp(l.function_name, r.function_name) < 0;
                   });
}

// Puts the globals back to their starting values so that another image can be opened in the same
// process. Pointers are nulled after being freed, which makes a second call harmless for them.
void core_reset()
{
  if (core_oxl)
    oxl_close(core_oxl);
  core_oxl = nullptr;
  core_text_sect = nullptr;
  std::free(core_syms);
  core_syms = nullptr;
  std::free(core_synthsyms);
  core_synthsyms = nullptr;
  core_dynsyms.clear();
  core_dynsyms.shrink_to_fit();
  core_num_syms = 0;
  min_insn_size = 1;
  offset_to_code = 0;
  for (unsigned int i = 0; i < symbol_map_count; i++) {
    std::free(symbol_map[i].file_name);
    std::free(symbol_map[i].function_name);
  }
  std::free(symbol_map);
  symbol_map = nullptr;
  symbol_map_count = 0;
  // The text copy is made by core_get_text_space but released here; findcall_reset does not touch
  // it.
  std::free(core_text_space);
  core_text_space = nullptr;
  core_text_vma = core_text_size = 0;
  // Must stay the same as the initial value at the top.
  core_info = {false, 32, 0, '\0', OXL_ARCH_ARM, "arm", true};
  src_info_lookup = nullptr;
  sym_table_free(&symtab);
  text_section_end = 0;
}
