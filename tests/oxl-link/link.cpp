// The link, phase by phase, in the order an ELF link takes the library's
// entries:
//
//   the inputs recognised; the output and the import libraries opened;
//   the link's settings and link_hash_table_create, the ARM back end's
//   parameters and the names the command line wants; section_already_linked
//   and link_add_symbols (every input, in order, the archives of a group
//   again until they load nothing); the inputs' private data and
//   properties merged; link_check_relocs (every input) and the
//   __start_/__stop_ symbols; gc_sections (when asked); the common
//   symbols; the ARM glue sections and the section map (glue.cpp,
//   layout.cpp); the TLS segment and oxl_elf_size_dynamic_sections; the
//   ARM erratum and glue scans, merge_sections and oxl_elf_discard_info
//   (sections.cpp); oxl_elf_size_dynsym_hash_dynstr, addresses, the TLS
//   segment's alignment, unwind tables, stubs and the entry point;
//   final_link.
//
// Each phase works on the link record and prints why it failed; the link
// runs them in order until one fails, then closes what it opened.  An
// output is written only whole: a failed link leaves a file of that name
// as it was.

#include "oxl-link.h"

#include "elf32-arm-linker.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace oxl_link {

namespace {

thread_local link_record *running = nullptr;

}  // namespace

link_record::link_record(const options &o) : opts(o)
{
  info.record = this;
  running = this;
}

link_record::~link_record()
{
  running = nullptr;
}

link_record *running_link()
{
  return running;
}

namespace {

// "oxl-link: " + fmt with arg and the text of the library's error; false.
bool fail(const char *fmt, const std::string &arg)
{
  fprintf(stderr, "%s: ", PROGRAM);
  fprintf(stderr, fmt, arg.c_str(), oxl_errmsg(oxl_get_error()));
  fputc('\n', stderr);
  return false;
}

bool is_regular_file(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The path of an input: a file, or -l NAME found on the search path
// (NAME.so before NAME.a unless static; -l:FILE names the file itself).
std::string find_input(const options &o, const input_spec &in)
{
  if (!in.library)
    return in.name;
  std::vector<std::string> names;
  if (!in.name.empty() && in.name[0] == ':') {
    names.push_back(in.name.substr(1));
  } else {
    if (!in.static_only && !o.static_link)
      names.push_back("lib" + in.name + ".so");
    names.push_back("lib" + in.name + ".a");
  }
  for (const std::string &dir : o.lib_dirs)
    for (const std::string &n : names) {
      std::string p = dir + "/" + n;
      if (is_regular_file(p))
        return p;
    }
  return "";
}

// Closes an output handle without giving it contents.
void drop_output(oxl *output)
{
  output->write_failed = 1;
  oxl_close_all_done(output);
}

// A file the link reads, by the name it was given, with its handle when
// it is open: the handle holds the file's status from its opening, which
// spares asking again by name for each of thousands of inputs.
struct read_file {
  std::string path;
  oxl *abfd = nullptr;
};

// The file a link reads that the output (or import library) named by out
// would replace, or null.  Any name of the same file counts: the same
// path, a symbolic or a hard link.
const std::string *same_file(const std::string &out, const std::vector<read_file> &reads)
{
  struct stat o;
  const bool exists = stat(out.c_str(), &o) == 0;
  for (const read_file &r : reads) {
    if (r.path == out)
      return &r.path;
    if (!exists)
      continue;
    struct stat s;
    const bool known = r.abfd != nullptr ? oxl_stat(r.abfd, &s) == 0 : stat(r.path.c_str(), &s) == 0;
    if (known && s.st_dev == o.st_dev && s.st_ino == o.st_ino)
      return &r.path;
  }
  return nullptr;
}

// The target of the first ELF object, which the output takes, or null.
const oxl *first_elf_object(const link_record &lr)
{
  for (const input_file &f : lr.inputs)
    if (f.abfd->format == OXL_FORMAT_OBJECT && f.abfd->target->flavour == OXL_FLAVOUR_ELF)
      return f.abfd;
  return nullptr;
}

bool is_arm_elf_link(const link_record &lr)
{
  return oxl_get_arch(lr.output) == OXL_ARCH_ARM && lr.output->target->flavour == OXL_FLAVOUR_ELF;
}

// ---- Before the link ----------------------------------------------------------------------

// Every input opened and recognised, in command-line order.  The paths
// are known first, so that the library reads the small files ahead on
// other threads while this one recognises them in turn.
bool open_inputs(link_record &lr)
{
  const options &o = lr.opts;
  std::vector<std::string> paths;
  paths.reserve(o.inputs.size());
  std::vector<const char *> names;
  names.reserve(o.inputs.size());
  for (const input_spec &in : o.inputs) {
    paths.push_back(find_input(o, in));
    if (!paths.back().empty())
      names.push_back(paths.back().c_str());
  }
  _oxl_cache_read_ahead(names.data(), names.size());
  struct reading_ahead {
    ~reading_ahead() { _oxl_cache_drop_read_ahead(); }
  } dropped_at_end;
  for (size_t i = 0; i < o.inputs.size(); ++i) {
    const input_spec &in = o.inputs[i];
    std::string &path = paths[i];
    if (path.empty()) {
      error("cannot find -l%s", in.name.c_str());
      return false;
    }
    // Inputs are read as the output's target when one is named: a variant
    // output (FDPIC, VxWorks, ...) links objects of that variant.
    oxl *abfd = oxl_openr(path.c_str(), nullptr);
    if (abfd != nullptr && lr.oformat != nullptr) {
      abfd->target = lr.oformat;
      abfd->target_defaulted = false;
    }
    if (abfd == nullptr) {
      error("cannot open %s: %s", path.c_str(), oxl_errmsg(oxl_get_error()));
      return false;
    }
    abfd->is_linker_input = 1;
    if (!oxl_check_format(abfd, OXL_FORMAT_OBJECT) && !oxl_check_format(abfd, OXL_FORMAT_ARCHIVE)) {
      error("%s: file format not recognized", path.c_str());
      oxl_close(abfd);
      return false;
    }
    if (in.library && (abfd->flags & OXL_FILE_DYNAMIC) != 0) {
      // A library found on the search path is needed by its file name.
      const char *base = strrchr(path.c_str(), '/');
      base = base != nullptr ? base + 1 : path.c_str();
      auto *copy = static_cast<char *>(oxl_alloc(abfd, strlen(base) + 1));
      if (copy != nullptr) {
        strcpy(copy, base);
        oxl_elf_set_dt_needed_name(abfd, copy);
      }
    }
    if ((abfd->flags & OXL_FILE_DYNAMIC) != 0 && (o.static_link || in.static_only) && in.library) {
      error("attempted static link of dynamic object `%s'", path.c_str());
      oxl_close(abfd);
      return false;
    }
    lr.inputs.push_back({abfd, &in, std::move(path)});
  }
  return true;
}

// Nothing the link reads may be replaced by what it writes; only the
// import library may be updated in place (it is read whole before the new
// one replaces it).
bool nothing_read_is_written(const link_record &lr)
{
  const options &o = lr.opts;
  auto clashes = [&](const std::string &out, const std::vector<read_file> &files, const char *what) {
    const std::string *r = same_file(out, files);
    if (r != nullptr)
      error("cannot write %s: it is also %s (%s)", out.c_str(), what, r->c_str());
    return r != nullptr;
  };
  std::vector<read_file> reads;
  reads.reserve(lr.inputs.size() + 2);
  for (const input_file &f : lr.inputs)
    reads.push_back({f.path, f.abfd});
  if (!o.version_script.empty())
    reads.push_back({o.version_script});
  if (!o.out_implib.empty() &&
      (clashes(o.out_implib, {{o.output}}, "the output") || clashes(o.out_implib, reads, "an input")))
    return false;
  if (!o.in_implib.empty())
    reads.push_back({o.in_implib});
  return !clashes(o.output, reads, "an input");
}

// The output takes the target of the first ELF object (unless one is
// named) and its machine (the final link's area: the ELF header's machine
// and flags come from the inputs).
bool open_output(link_record &lr)
{
  const options &o = lr.opts;
  const oxl *first = first_elf_object(lr);
  const char *target = first != nullptr ? first->target->target_name : nullptr;
  lr.output = oxl_openw(o.output.c_str(), lr.oformat != nullptr ? nullptr : target);
  if (lr.output != nullptr && lr.oformat != nullptr)
    lr.output->target = lr.oformat;
  if (lr.output == nullptr || !oxl_set_format(lr.output, OXL_FORMAT_OBJECT)) {
    error("cannot open output file %s: %s", o.output.c_str(), oxl_errmsg(oxl_get_error()));
    return false;
  }
  if (first != nullptr)
    oxl_set_arch_mach(lr.output, oxl_get_arch(first), oxl_get_mach(first));
  flagword file_flags = OXL_FILE_HAS_SYMS;
  if (o.relocatable)
    file_flags |= OXL_FILE_HAS_RELOC;
  else if (o.shared || o.pie)
    file_flags |= OXL_FILE_DYNAMIC | OXL_FILE_PAGED | (o.pie ? OXL_FILE_EXEC : 0);
  else
    file_flags |= OXL_FILE_EXEC | OXL_FILE_PAGED;
  oxl_set_file_flags(lr.output, file_flags);
  return true;
}

// The import libraries: the previous one read, the new one written by the
// final link (which closes it when it is written).  One that cannot be
// opened stops the link before it starts.
bool open_import_libraries(link_record &lr)
{
  const options &o = lr.opts;
  if (!o.in_implib.empty()) {
    lr.in_implib = oxl_openr(o.in_implib.c_str(), nullptr);
    if (lr.in_implib == nullptr || !oxl_check_format(lr.in_implib, OXL_FORMAT_OBJECT)) {
      error("%s: cannot read the import library: %s", o.in_implib.c_str(), oxl_errmsg(oxl_get_error()));
      return false;
    }
  }
  if (!o.out_implib.empty()) {
    const oxl *first = first_elf_object(lr);
    lr.info.out_implib_oxl = oxl_openw(o.out_implib.c_str(), first != nullptr ? first->target->target_name : nullptr);
    if (lr.info.out_implib_oxl == nullptr) {
      error("cannot open output file %s: %s", o.out_implib.c_str(), oxl_errmsg(oxl_get_error()));
      return false;
    }
  }
  return true;
}

// ---- The link's settings ------------------------------------------------------------------

// The library's settings from the command line, and the link's table.
bool set_up_link(link_record &lr)
{
  const options &o = lr.opts;
  oxl_link_info &info = lr.info;
  lr.callbacks = make_callbacks();
  info.output_kind = o.relocatable ? output_relocatable : o.shared ? output_dll : o.pie ? output_pie : output_pde;
  info.link_callbacks = &lr.callbacks;
  info.output_oxl = lr.output;
  info.input_tail = &info.input_oxls;
  info.symbolic = o.symbolic;
  info.export_dynamic = o.export_dynamic;
  info.nointerp = o.shared || o.static_link;
  info.new_dtags = o.new_dtags;
  info.execstack = o.execstack;
  info.noexecstack = o.noexecstack;
  info.optimize = o.optimize;
  info.allow_undefined_version = o.allow_undefined_version;
  info.create_default_symver = o.default_symver;
  info.default_imported_symver = o.default_imported_symver;
  info.emit_hash = o.hash != hash_style::zun;
  info.emit_zun_hash = o.hash != hash_style::sysv;
  info.gc_sections = o.gc_sections;
  info.print_gc_sections = o.print_gc_sections;
  // Relocations are decoded again each time a pass needs them rather than
  // kept for the whole link: a small input's file is held whole in memory
  // already, so a new reading costs no system call, while the records kept
  // would take three times the bytes of its relocation sections, for every
  // input at once.
  info.keep_memory = 0;
  info.strip_discarded = 1;
  info.emitrelocations = o.emit_relocs;
  info.load_phdrs = 1;
  info.dynamic_undefined_weak = o.dynamic_undefined_weak;
  info.unresolved_syms_in_objects = o.shared && !o.no_undefined ? unresolved_ignore : unresolved_error;
  info.unresolved_syms_in_shared_libs = o.allow_shlib_undefined ? unresolved_ignore : unresolved_error;
  if (o.strip_all)
    info.strip = strip_all;
  if (o.discard_locals)
    info.discard_locals = discard_l;
  info.extern_protected_data = -1;
  info.stacksize = o.stack_size;
  info.spare_dynamic_tags = o.spare_dynamic_tags;
  info.flags_1 = o.flags_1;
  if (o.z_now) {
    info.flags |= DF_BIND_NOW;
    info.flags_1 |= DF_1_NOW;
  }
  if (o.pie)
    info.flags_1 |= DF_1_PIE;
  info.init_function = o.init.c_str();
  info.fini_function = o.fini.c_str();
  info.maxpagesize = o.max_page_size;
  // The final link's area: a final link resolves its groups.
  info.resolve_section_groups = !o.relocatable;
  info.commonpagesize = o.common_page_size;
  info.eh_frame_hdr_type = o.eh_frame_hdr ? 1 : 0;
  info.error_textrel = o.error_textrel;
  info.warn_shared_textrel = o.warn_shared_textrel;
  info.version_info = lr.script.head;

  info.link_hash = lr.output->target->link_hash_table_create(lr.output);
  if (info.link_hash == nullptr) {
    error("cannot make the link hash table: %s", oxl_errmsg(oxl_get_error()));
    return false;
  }
  // The ARM PLT entry size is this link's choice, made before any input is read.
  if (o.long_plt)
    oxl_elf32_arm_use_long_plt(&info);
  return true;
}

// The ARM back end's parameters, as a linker hands them in before the
// inputs are read; and the names the command line wants: -u and the entry
// point pull archive members like any reference.
bool hand_in_parameters(link_record &lr)
{
  const options &o = lr.opts;
  bool ok = true;
  if (is_arm_elf_link(lr)) {
    oxl_elf32_arm_set_byteswap_code(&lr.info, o.be8);
    elf32_arm_params params{};
    params.target2_type = o.target2.c_str();
    params.cmse_implib = o.cmse_implib;
    params.in_implib_oxl = lr.in_implib;
    params.fix_v4bx = o.v4bx_mode;
    params.pic_veneer = o.pic_veneer;
    params.fix_cortex_a8 = o.fix_cortex_a8;
    params.vfp11_denorm_fix = o.vfp11_fix;
    params.stm32l4xx_fix = o.stm32l4xx_fix;
    ok = oxl_elf32_arm_set_target_params(lr.output, &lr.info, &params);
  }
  std::vector<std::string> wanted = o.undefined;
  if (!o.relocatable && !o.shared)
    wanted.push_back(o.entry);
  for (const std::string &name : wanted) {
    oxl_link_hash_entry *h = oxl_link_hash_lookup(lr.info.link_hash, name.c_str(), true, true, false);
    if (h == nullptr)
      return fail("%s: %s", name);
    if (h->state == LINK_HASH_NEW) {
      h->state = LINK_HASH_UNDEFINED;
      h->ref_owner = nullptr;
      oxl_link_add_undef(lr.info.link_hash, h);
    }
  }
  return ok;
}

// ---- Symbols --------------------------------------------------------------------------------

// Appends an object to the link's inputs.
void join_inputs(oxl_link_info &info, oxl *abfd)
{
  *info.input_tail = abfd;
  info.input_tail = &abfd->link.next_input;
}

// Every member of an archive named after --whole-archive joins the link as
// an object named on the command line.
bool add_whole_archive(link_record &lr, oxl *archive)
{
  for (oxl *m = oxl_openr_next_archived_file(archive, nullptr); m != nullptr;
       m = oxl_openr_next_archived_file(archive, m)) {
    if (!oxl_check_format(m, OXL_FORMAT_OBJECT)) {
      error("%s: member %s in archive is not an object", handle_name(archive).c_str(), handle_name(m).c_str());
      return false;
    }
    m->is_linker_input = 1;
    join_inputs(lr.info, m);
    keep_once(&lr.info, m);
    if (!m->target->link_add_symbols(m, &lr.info)) {
      error("%s: error adding symbols: %s", handle_name(m).c_str(), oxl_errmsg(oxl_get_error()));
      return false;
    }
  }
  if (oxl_get_error() != oxl_error_no_more_archived_files) {
    error("%s: %s", handle_name(archive).c_str(), oxl_errmsg(oxl_get_error()));
    return false;
  }
  return true;
}

// The archives of the group that ends at input last, searched again in
// order until a whole pass over them loads no member.
bool search_group_again(link_record &lr, size_t last)
{
  const unsigned int group = lr.inputs[last].spec->group;
  size_t first = last;
  while (first > 0 && lr.inputs[first - 1].spec->group == group)
    --first;
  for (oxl **loaded = nullptr; loaded != lr.info.input_tail;) {
    loaded = lr.info.input_tail;
    for (size_t k = first; k <= last; k++) {
      oxl *member_of = lr.inputs[k].abfd;
      if (member_of->format == OXL_FORMAT_ARCHIVE && !lr.inputs[k].spec->whole_archive &&
          !member_of->target->link_add_symbols(member_of, &lr.info))
        return fail("%s: error adding symbols: %s", handle_name(member_of));
    }
  }
  return true;
}

// The symbols of every input, in command-line order.
bool load_symbols(link_record &lr)
{
  for (size_t i = 0; i < lr.inputs.size(); i++) {
    oxl *abfd = lr.inputs[i].abfd;
    const input_spec &spec = *lr.inputs[i].spec;
    if (abfd->format == OXL_FORMAT_OBJECT) {
      join_inputs(lr.info, abfd);
      if ((abfd->flags & OXL_FILE_DYNAMIC) != 0 && spec.as_needed)
        oxl_elf_set_dyn_lib_class(abfd, DYN_AS_NEEDED);
      keep_once(&lr.info, abfd);
    }
    if (abfd->format == OXL_FORMAT_ARCHIVE && spec.whole_archive) {
      if (!add_whole_archive(lr, abfd))
        return false;
      continue;
    }
    if (!abfd->target->link_add_symbols(abfd, &lr.info))
      return fail("%s: error adding symbols: %s", handle_name(abfd));
    const bool group_ends =
        spec.group != 0 && (i + 1 == lr.inputs.size() || lr.inputs[i + 1].spec->group != spec.group);
    if (group_ends && !search_group_again(lr, i))
      return false;
  }
  return true;
}

// ---- The inputs merged and scanned --------------------------------------------------------

// The inputs' private data (ELF flags, attributes) merged into the
// output's (the final link's area), the erratum workarounds chosen for the
// result, and the inputs' program properties merged into one note before
// the sections are laid out (the others are left out of the output).
bool merge_inputs(link_record &lr)
{
  if (!add_erratum_veneer_sections(lr))
    return false;
  oxl *output = lr.output;
  for (oxl *abfd = lr.info.input_oxls; abfd != nullptr; abfd = abfd->link.next_input)
    if ((abfd->flags & OXL_FILE_DYNAMIC) == 0 && abfd->target->flavour == OXL_FLAVOUR_ELF &&
        !output->target->merge_private_oxl_data(abfd, &lr.info))
      return fail("%s: failed to merge target specific data: %s", handle_name(abfd));
  choose_erratum_fixes(lr);
  if (output->target->flavour == OXL_FLAVOUR_ELF)
    get_elf_link_backend_data(output)->setup_zun_properties(&lr.info);
  return true;
}

// The first pass over relocations, then the sections the link fills or
// marks before collection.
bool scan_relocations(link_record &lr)
{
  for (oxl *abfd = lr.info.input_oxls; abfd != nullptr; abfd = abfd->link.next_input)
    if (!oxl_link_check_relocs(abfd, &lr.info))
      return fail("%s: error scanning relocations: %s", handle_name(abfd));
  return make_eh_frame_hdr(&lr.info) && define_section_start_stop(lr);
}

// Section garbage collection, when asked for: it starts at the entry's
// section and the sections a link always keeps.
bool collect_garbage(link_record &lr)
{
  if (!lr.opts.gc_sections)
    return true;
  keep_layout_roots(&lr.info);
  lr.gc_entry = {nullptr, lr.opts.entry.c_str()};
  if (lr.info.gc_sym_list == nullptr)
    lr.info.gc_sym_list = &lr.gc_entry;
  if (!lr.output->target->gc_sections(lr.output, &lr.info))
    return fail("%s%s", "section garbage collection failed: ");
  return true;
}

// Common symbols get their space.
bool allocate_commons(link_record &lr)
{
  if (lr.opts.relocatable || !lr.info.link_hash->has_commons)
    return true;
  bool failed = false;
  auto define = [&](oxl_link_hash_entry *h) {
    if (h->state == LINK_HASH_COMMON && !lr.output->target->define_common_symbol(lr.output, &lr.info, h))
      failed = true;
    return !failed;
  };
  oxl_link_hash_traverse(
      lr.info.link_hash, [](oxl_link_hash_entry *h, void *p) { return (*static_cast<decltype(define) *>(p))(h); },
      &define);
  return !failed || fail("%s%s", "common symbols: ");
}

// ---- Sizing ---------------------------------------------------------------------------------

// The TLS segment of a final ELF link: its first section, and its
// alignment once the sections have addresses.
void set_up_tls(link_record &lr)
{
  if (!lr.opts.relocatable && is_elf_hash_table(lr.info.link_hash))
    _oxl_elf_tls_setup(lr.output, &lr.info);
}

// The ARM glue sections and the section map: dynamic sizing asks which
// output sections have input.
bool make_section_map(link_record &lr)
{
  return make_glue_sections(lr) && map_sections(lr);
}

// The layout's symbols, the dynamic sections and the program interpreter.
bool size_dynamic_sections(link_record &lr)
{
  const options &o = lr.opts;
  if (!record_start_stop_symbols(lr) || !oxl_elf_stack_segment_size(lr.output, &lr.info, "__stacksize", 0))
    return fail("%s%s", "cannot define the layout's symbols: ");
  // The TLS segment, which sizing may define symbols in (its alignment is
  // known once the addresses are given, in lay_out).
  set_up_tls(lr);
  std::string rpath;
  for (const std::string &r : o.rpath)
    rpath += (rpath.empty() ? "" : ":") + r;
  asection *sinterp = nullptr;
  if (!oxl_elf_size_dynamic_sections(lr.output, o.soname.empty() ? nullptr : o.soname.c_str(),
                                     rpath.empty() ? nullptr : rpath.c_str(), nullptr, nullptr, nullptr, nullptr,
                                     &lr.info, &sinterp))
    return fail("%s%s", "failed to set dynamic section sizes: ");
  if (sinterp != nullptr) {
    const size_t len = o.dynamic_linker.size() + 1;
    sinterp->contents = static_cast<oxl_byte *>(oxl_alloc(sinterp->owner, len));
    if (sinterp->contents == nullptr)
      return fail("%s%s", "out of memory: ");
    memcpy(sinterp->contents, o.dynamic_linker.c_str(), len);
    sinterp->size = len;
    sinterp->flags |= OXL_SEC_HAS_CONTENTS | OXL_SEC_IN_MEMORY;
  }
  return true;
}

// What the link makes and edits once the PLT is decided, before
// addresses: the ARM erratum veneers and glue (the erratum scans record
// veneers that the glue's sizing gives room), merged and edited sections.
bool size_linker_sections(link_record &lr)
{
  return scan_errata(lr) && size_glue(lr) && edit_section_contents(lr.output, &lr.info);
}

// ---- Layout ---------------------------------------------------------------------------------

// The final numbering of dynamic symbols (and the reports of what the
// link decided), the addresses, then what the addresses decide: the
// unwind tables, the stubs and the erratum veneers, laid out again.
bool lay_out(link_record &lr)
{
  const options &o = lr.opts;
  if (!drop_unused_sections(lr))
    return false;
  if (!oxl_elf_size_dynsym_hash_dynstr(lr.output, &lr.info))
    return fail("%s%s", "failed to size the dynamic symbol table: ");
  if (o.print_dynamic)
    print_dynamic_report(lr.output, &lr.info);
  if (o.print_symbols)
    print_symbols_report(&lr.info);
  if (!assign_addresses(lr))
    return false;
  set_up_tls(lr);
  return fix_unwind_tables(lr) && size_and_build_stubs(lr) && place_erratum_veneers(lr);
}

// The symbols that mark sections, and the entry point: the entry symbol's
// address, a number, or the start of .text.
void set_entry(link_record &lr)
{
  const options &o = lr.opts;
  define_start_stop_symbols(lr);
  place_section_start_stop(lr);
  if (o.relocatable)
    return;
  oxl_link_hash_entry *h = oxl_link_hash_lookup(lr.info.link_hash, o.entry.c_str(), false, false, true);
  oxl_vma start = 0;
  if (h != nullptr && (h->state == LINK_HASH_DEFINED || h->state == LINK_HASH_DEFWEAK) &&
      oxl_output_section(h->def_section) != nullptr) {
    start = oxl_output_section(h->def_section)->vma + oxl_output_offset(h->def_section) + h->def_value;
    // A Thumb entry point starts the program in Thumb state.
    if (arm_link_table(&lr.info) &&
        arm_get_sym_branch_type(reinterpret_cast<elf_link_hash_entry *>(h)->target_internal) == ARM_BRANCH_TO_THUMB)
      start |= 1;
  } else if (!parse_number(o.entry, &start) && !o.shared) {
    asection *text = oxl_get_section_by_name(lr.output, ".text");
    start = text != nullptr ? text->vma : 0;
    if (o.entry_given || !o.shared)
      error("warning: cannot find entry symbol %s; defaulting to %08llx", o.entry.c_str(),
            static_cast<unsigned long long>(start));
  }
  oxl_set_start_address(lr.output, start);
}

// ---- The end --------------------------------------------------------------------------------

// The final link; a message that failed the link fails it too.
bool final_link(link_record &lr)
{
  // A large link's output is written on another thread while this one
  // goes on; a write that failed there fails the final link all the same.
  _oxl_cache_write_behind(lr.output, lr.inputs.size());
  if (!lr.output->target->final_link(lr.output, &lr.info) || !_oxl_cache_wait_writes(lr.output))
    return fail("%s%s", "final link failed: ");
  return !lr.failed;
}

// Closes what the link opened: the output written when write is true (the
// result: whether it was), else dropped; an import library the final link
// did not write is dropped too (a file of that name stays as it was).
bool close_link(link_record &lr, bool write)
{
  // A large link gives back its memory and the output it replaces on
  // another thread while this one closes the rest.
  _oxl_cache_release_behind(lr.inputs.size());
  if (lr.info.link_hash != nullptr)
    lr.info.link_hash->free_table(lr.output);
  if (lr.output != nullptr) {
    if (write && !oxl_close(lr.output)) {
      error("%s: cannot write the output: %s", lr.opts.output.c_str(), oxl_errmsg(oxl_get_error()));
      write = false;
    } else if (!write) {
      drop_output(lr.output);
    }
  }
  if (lr.in_implib != nullptr)
    oxl_close(lr.in_implib);
  if (oxl *unwritten = lr.info.out_implib_oxl; unwritten != nullptr) {
    unwritten->write_failed = 1;
    oxl_close_all_done(unwritten);
  }
  for (input_file &f : lr.inputs)
    oxl_close(f.abfd);
  _oxl_cache_wait_released();
  return write;
}

}  // namespace

int link(const options &o)
{
  if (oxl_init() != OXL_INIT_MAGIC) {
    error("liboxl ABI mismatch");
    return 1;
  }
  oxl_set_error_program_name(PROGRAM);
  if (o.inputs.empty()) {
    error("no input files");
    return 1;
  }
  link_record lr(o);
  // A version script is read whole before any input.
  if (!o.version_script.empty() && !read_version_script(o.version_script, lr.script))
    return 1;
  lr.oformat = output_target(o.oformat);

  const bool ok = open_inputs(lr) && nothing_read_is_written(lr) && open_output(lr) && open_import_libraries(lr) &&
                  set_up_link(lr) && hand_in_parameters(lr) && load_symbols(lr) && merge_inputs(lr) &&
                  scan_relocations(lr) && collect_garbage(lr) && allocate_commons(lr) && make_section_map(lr) &&
                  size_dynamic_sections(lr) && size_linker_sections(lr) && lay_out(lr);
  if (ok)
    set_entry(lr);
  if (ok && o.no_final_link) {
    // Nothing is written: the output handle is dropped unfinished.
    close_link(lr, false);
    return lr.failed ? 1 : 0;
  }
  return close_link(lr, ok && final_link(lr)) ? 0 : 1;
}

}  // namespace oxl_link
