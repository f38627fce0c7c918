// oxl-link: the test link driver.  It reads the usual linker spellings,
// fills the link's settings, and calls the library's entries in the order
// an ELF link takes them:
//
//   link_hash_table_create, section_already_linked and link_add_symbols
//   (every input, in order), link_check_relocs (every input), the
//   __start_/__stop_ symbols, gc_sections (when asked), the common
//   symbols, the ARM glue sections and the section map (glue.cpp,
//   layout.cpp), oxl_elf_size_dynamic_sections, the ARM glue scan,
//   merge_sections and oxl_elf_discard_info (sections.cpp),
//   oxl_elf_size_dynsym_hash_dynstr, addresses, final_link.
//
// An error prints a message and ends with status 1.

#include "oxl-link.h"

#include "elf32-arm-link.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace oxl_link {

namespace {

// The temporaries removed, the signal (its default action restored on
// entry) ends the program once the handler returns.
void end_on_signal(int sig)
{
  oxl_unlink_pending_outputs();
  raise(sig);
}

[[noreturn]] void usage_error(const char *fmt, const char *arg)
{
  fprintf(stderr, "%s: ", PROGRAM);
  fprintf(stderr, fmt, arg);
  fputc('\n', stderr);
  exit(1);
}

bool parse_number(const std::string &text, oxl_vma *out)
{
  if (text.empty())
    return false;
  char *end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0')
    return false;
  *out = v;
  return true;
}

void z_option(options &o, const std::string &kw)
{
  oxl_vma n = 0;
  auto value = [&](const char *prefix) -> bool {
    const size_t len = strlen(prefix);
    if (kw.compare(0, len, prefix) != 0)
      return false;
    if (!parse_number(kw.substr(len), &n))
      usage_error("invalid number in -z %s", kw.c_str());
    return true;
  };
  if (kw == "now")
    o.z_now = true;
  else if (kw == "lazy")
    o.z_now = false;
  else if (kw == "relro")
    o.z_relro = true;
  else if (kw == "norelro")
    o.z_relro = false;
  else if (kw == "execstack")
    o.execstack = true, o.noexecstack = false;
  else if (kw == "noexecstack")
    o.noexecstack = true, o.execstack = false;
  else if (kw == "defs")
    o.no_undefined = true;
  else if (kw == "undefs")
    o.no_undefined = false;
  else if (kw == "nodelete")
    o.flags_1 |= DF_1_NODELETE;
  else if (kw == "initfirst")
    o.flags_1 |= DF_1_INITFIRST;
  else if (kw == "nodlopen")
    o.flags_1 |= DF_1_NOOPEN;
  else if (kw == "origin")
    o.flags_1 |= DF_1_ORIGIN;
  else if (kw == "dynamic-undefined-weak")
    o.dynamic_undefined_weak = 1;
  else if (kw == "nodynamic-undefined-weak")
    o.dynamic_undefined_weak = 0;
  else if (kw == "text")
    o.error_textrel = true;
  else if (kw == "notext" || kw == "textoff")
    o.error_textrel = false;
  else if (value("max-page-size="))
    o.max_page_size = n;
  else if (value("common-page-size="))
    o.common_page_size = n;
  else if (value("stack-size="))
    o.stack_size = static_cast<int64_t>(n);
  else
    usage_error("unknown -z option: %s", kw.c_str());
}

// The spelling of a plugin option a is (with its value in the next word,
// after "=" or glued on), or null.
const char *plugin_option(const std::string &a)
{
  for (const char *opt : {"-plugin-opt", "--plugin-opt", "-plugin", "--plugin"}) {
    const size_t n = strlen(opt);
    if (a.compare(0, n, opt) == 0 && (a.size() == n || a[n] == '='))
      return opt;
  }
  return nullptr;
}

options parse_args(int argc, char **argv)
{
  options o;
  bool as_needed = false;
  bool static_only = false;
  bool whole_archive = false;
  unsigned int group = 0, groups = 0;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // The value of an option in its own word, after "=", or glued on.
    auto value = [&](const char *opt) -> std::string {
      if (a == opt) {
        if (i + 1 >= argc)
          usage_error("option '%s' requires an argument", opt);
        return argv[++i];
      }
      return a.substr(strlen(opt) + (a[strlen(opt)] == '=' ? 1 : 0));
    };
    auto has = [&](const char *opt, bool glued) {
      const size_t n = strlen(opt);
      if (a == opt)
        return true;
      if (a.compare(0, n, opt) != 0)
        return false;
      return a[n] == '=' || (glued && a.size() > n);
    };
    if (a == "--export-dynamic" || a == "-E" || a == "-export-dynamic")
      o.export_dynamic = true;
    else if (a == "-o" || has("--output", false) || (a.compare(0, 2, "-o") == 0 && a.size() > 2 && a[2] != 'O'))
      o.output = a == "-o" || has("--output", false) ? value(a == "-o" ? "-o" : "--output") : a.substr(2);
    else if (has("-L", true) || has("--library-path", false))
      o.lib_dirs.push_back(value(a.compare(0, 2, "-L") == 0 ? "-L" : "--library-path"));
    else if (has("-l", true) || has("--library", false))
      o.inputs.push_back({value(a.compare(0, 2, "-l") == 0 ? "-l" : "--library"), true, as_needed,
                          static_only || o.static_link, whole_archive, group});
    else if (a == "-shared" || a == "--shared" || a == "-Bshareable")
      o.shared = true;
    else if (a == "-pie" || a == "--pie")
      o.pie = true;
    else if (a == "-no-pie" || a == "--no-pie")
      o.pie = false;
    else if (a == "-static" || a == "--static" || a == "-Bstatic" || a == "-dn" || a == "-non_shared") {
      static_only = true;
      if (a == "-static" || a == "--static")
        o.static_link = true;
    } else if (a == "-Bdynamic" || a == "-dy" || a == "-call_shared")
      static_only = false;
    else if (a == "-r" || a == "--relocatable" || a == "-i")
      o.relocatable = true;
    else if (has("-e", true) || has("--entry", false)) {
      o.entry = value(a.compare(0, 2, "-e") == 0 && a.compare(0, 3, "-e=") != 0 ? "-e" : "--entry");
      o.entry_given = true;
    } else if (has("--dynamic-linker", false) || has("-dynamic-linker", false))
      o.dynamic_linker = value(a.compare(0, 2, "--") == 0 ? "--dynamic-linker" : "-dynamic-linker");
    else if (has("-soname", false) || has("--soname", false) || a == "-h")
      o.soname = value(a == "-h" ? "-h" : a.compare(0, 2, "--") == 0 ? "--soname" : "-soname");
    else if (has("--version-script", false))
      o.version_script = value("--version-script");
    else if (has("-rpath", false) || has("--rpath", false) || a == "-R")
      o.rpath.push_back(value(a == "-R" ? "-R" : a.compare(0, 2, "--") == 0 ? "--rpath" : "-rpath"));
    else if (a == "--enable-new-dtags")
      o.new_dtags = true;
    else if (a == "--disable-new-dtags")
      o.new_dtags = false;
    else if (a == "--as-needed")
      as_needed = true;
    else if (a == "--no-as-needed")
      as_needed = false;
    else if (a == "--gc-sections")
      o.gc_sections = true;
    else if (a == "--no-gc-sections")
      o.gc_sections = false;
    else if (a == "--print-gc-sections")
      o.print_gc_sections = true;
    else if (a == "-z")
      z_option(o, value("-z"));
    else if (a.compare(0, 2, "-z") == 0 && a.size() > 2)
      z_option(o, a.substr(2));
    else if (a == "--no-export-dynamic")
      o.export_dynamic = false;
    else if (a == "-Bsymbolic")
      o.symbolic = true;
    else if (has("--hash-style", false)) {
      std::string v = value("--hash-style");
      if (v == "sysv")
        o.hash = hash_style::sysv;
      else if (v == "zun")
        o.hash = hash_style::zun;
      else if (v == "both")
        o.hash = hash_style::both;
      else
        usage_error("unknown hash style: %s", v.c_str());
    } else if (a == "--eh-frame-hdr")
      o.eh_frame_hdr = true;
    else if (a == "--no-eh-frame-hdr")
      o.eh_frame_hdr = false;
    else if (a == "--no-undefined-version")
      o.allow_undefined_version = false;
    else if (a == "--undefined-version")
      o.allow_undefined_version = true;
    else if (a == "--default-symver")
      o.default_symver = true;
    else if (a == "--default-imported-symver")
      o.default_imported_symver = true;
    else if (a.compare(0, 2, "-O") == 0)
      o.optimize = a.size() > 2 && a[2] != '0';
    else if (a == "--be8")
      o.be8 = true;
    else if (has("--stub-group-size", false)) {
      const std::string v = value("--stub-group-size");
      char *end = nullptr;
      o.stub_group_size = strtoll(v.c_str(), &end, 0);
      if (v.empty() || *end != '\0' || o.stub_group_size == 0)
        usage_error("invalid --stub-group-size: %s", v.c_str());
    }
    else if (a == "--fix-v4bx")
      o.v4bx_mode = 1;
    else if (a == "--fix-v4bx-interworking")
      o.v4bx_mode = 2;
    else if (a == "--pic-veneer")
      o.pic_veneer = true;
    else if (has("--target2", false)) {
      o.target2 = value("--target2");
      if (o.target2 != "rel" && o.target2 != "abs" && o.target2 != "got-rel")
        usage_error("unrecognized --target2 type '%s'", o.target2.c_str());
    }
    else if (a == "--long-plt")
      o.long_plt = true;
    else if (a == "--cmse-implib")
      o.cmse_implib = true;
    else if (has("--in-implib", false))
      o.in_implib = value("--in-implib");
    else if (has("--out-implib", false))
      o.out_implib = value("--out-implib");
    else if (has("--oformat", false))
      o.oformat = value("--oformat");
    else if (a == "--fix-cortex-a8" || a == "--no-fix-cortex-a8")
      o.fix_cortex_a8 = a == "--fix-cortex-a8";
    else if (has("--vfp11-denorm-fix", false)) {
      const std::string v = value("--vfp11-denorm-fix");
      o.vfp11_fix = v == "none" ? 1 : v == "scalar" ? 2 : v == "vector" ? 3 : 0;
      if (o.vfp11_fix == 0)
        usage_error("unrecognized VFP11 fix type '%s'", v.c_str());
    } else if (a == "--fix-stm32l4xx-629360" || a.compare(0, 23, "--fix-stm32l4xx-629360=") == 0) {
      const std::string v = a.size() > 22 ? a.substr(23) : "default";
      o.stm32l4xx_fix = v == "none" ? 0 : v == "default" ? 1 : v == "all" ? 2 : 3;
      if (o.stm32l4xx_fix == 3)
        usage_error("unrecognized STM32L4XX fix type '%s'", v.c_str());
    }
    else if (a == "--warn-common")
      o.warn_common = true;
    else if (a == "-M" || a == "--print-map")
      o.print_map = true;
    else if (a == "--print-dynamic")
      o.print_dynamic = true;
    else if (a == "--print-symbols")
      o.print_symbols = true;
    else if (a == "-q" || a == "--emit-relocs")
      o.emit_relocs = true;
    else if (a == "--warn-shared-textrel")
      o.warn_shared_textrel = true;
    else if (a == "--no-final-link")
      o.no_final_link = true;
    else if (a == "--allow-shlib-undefined")
      o.allow_shlib_undefined = true;
    else if (a == "--no-allow-shlib-undefined")
      o.allow_shlib_undefined = false;
    else if (a == "--no-undefined")
      o.no_undefined = true;
    else if (a == "--start-group" || a == "-(") {
      if (group != 0)
        usage_error("%s", "nested --start-group");
      group = ++groups;
    } else if (a == "--end-group" || a == "-)") {
      if (group == 0)
        usage_error("%s", "--end-group without --start-group");
      group = 0;
    } else if (a == "--whole-archive")
      whole_archive = true;
    else if (a == "--no-whole-archive")
      whole_archive = false;
    else if (a == "-s" || a == "--strip-all")
      o.strip_all = true;
    else if (a == "-X" || a == "--discard-locals")
      o.discard_locals = true;
    else if (a == "-m" || (a.compare(0, 2, "-m") == 0 && a.size() > 2)) {
      // The emulation: this driver links ARM Linux EABI objects of either
      // byte order, as the inputs have them.
      const std::string emulation = a == "-m" ? value("-m") : a.substr(2);
      if (emulation != "armelf_linux_eabi" && emulation != "armelfb_linux_eabi")
        usage_error("unrecognised emulation mode: %s", emulation.c_str());
    } else if (a == "-EL" || a == "-EB") {
      // The byte order is the inputs'; objects of the other one fail their
      // merge with a message.
    } else if (const char *opt = plugin_option(a)) {
      // A link-time-optimisation plugin and its options are not loaded:
      // an input only a plugin could read stays "file format not
      // recognized".
      value(opt);
    } else if (has("--sysroot", false)) {
      // No path of this driver's searches is relative to a system root.
    }
    else if (has("-u", true) || has("--undefined", false))
      o.undefined.push_back(value(a.compare(0, 2, "-u") == 0 ? "-u" : "--undefined"));
    else if (has("-init", false))
      o.init = value("-init");
    else if (has("-fini", false))
      o.fini = value("-fini");
    else if (has("--spare-dynamic-tags", false)) {
      oxl_vma n;
      if (!parse_number(value("--spare-dynamic-tags"), &n))
        usage_error("invalid number: %s", a.c_str());
      o.spare_dynamic_tags = static_cast<unsigned int>(n);
    } else if (a == "--help") {
      printf("Usage: %s [options] file...\n", PROGRAM);
      exit(0);
    } else if (a.size() > 1 && a[0] == '-')
      usage_error("unrecognized option '%s'", a.c_str());
    else
      o.inputs.push_back({a, false, as_needed, false, whole_archive, group});
  }
  if (o.shared && o.relocatable)
    usage_error("%s", "-shared and -r may not be used together");
  if (o.pie && o.relocatable)
    usage_error("%s", "-pie and -r may not be used together");
  if (o.shared)
    o.pie = false;
  if (!o.entry_given)
    o.entry = "_start";
  return o;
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

// The output target by name: one of the target list, or one of the ARM
// variants that the list leaves out (NaCl, VxWorks, Symbian).
const oxl_target *output_target(const std::string &name)
{
  if (name.empty())
    return nullptr;
  if (const oxl_target *t = oxl_find_target(name.c_str(), nullptr); t != nullptr)
    return t;
  static const oxl_target *const variants[] = {&arm_elf32_nacl_le_vec,    &arm_elf32_nacl_be_vec,
                                               &arm_elf32_vxworks_le_vec, &arm_elf32_vxworks_be_vec,
                                               &arm_elf32_symbian_le_vec, &arm_elf32_symbian_be_vec};
  for (const oxl_target *t : variants)
    if (name == t->target_name)
      return t;
  usage_error("unknown output target: %s", name.c_str());
}

// Closes an output handle without giving it contents.
void drop_output(oxl *output)
{
  output->write_failed = 1;
  oxl_close_all_done(output);
}

struct input_file {
  oxl *abfd;
  const input_spec *spec;
  std::string path;
};

// The file a link reads that the output (or import library) named by out
// would replace, or null.  Any name of the same file counts: the same
// path, a symbolic or a hard link.
const std::string *same_file(const std::string &out, const std::vector<std::string> &reads)
{
  struct stat o;
  const bool exists = stat(out.c_str(), &o) == 0;
  for (const std::string &r : reads) {
    struct stat s;
    if (r == out || (exists && stat(r.c_str(), &s) == 0 && s.st_dev == o.st_dev && s.st_ino == o.st_ino))
      return &r;
  }
  return nullptr;
}

// Every member of an archive named after --whole-archive joins the link as
// an object named on the command line.
bool add_whole_archive(oxl *archive, oxl_link_info *info)
{
  for (oxl *m = oxl_openr_next_archived_file(archive, nullptr); m != nullptr;
       m = oxl_openr_next_archived_file(archive, m)) {
    if (!oxl_check_format(m, OXL_FORMAT_OBJECT)) {
      error("%s: member %s in archive is not an object", handle_name(archive).c_str(), handle_name(m).c_str());
      return false;
    }
    m->is_linker_input = 1;
    *info->input_tail = m;
    info->input_tail = &m->link.next_input;
    keep_once(info, m);
    if (!m->target->link_add_symbols(m, info)) {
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

int link(const options &o, version_script &script)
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

  // A version script is read whole before any input.
  if (!o.version_script.empty() && !read_version_script(o.version_script, script))
    return 1;

  const oxl_target *oformat = output_target(o.oformat);
  // The inputs, recognised.
  std::vector<input_file> inputs;
  auto close_inputs = [&] {
    for (input_file &f : inputs)
      oxl_close(f.abfd);
  };
  for (const input_spec &in : o.inputs) {
    std::string path = find_input(o, in);
    if (path.empty()) {
      error("cannot find -l%s", in.name.c_str());
      close_inputs();
      return 1;
    }
    // Inputs are read as the output's target when one is named: a variant
    // output (FDPIC, VxWorks, ...) links objects of that variant.
    oxl *abfd = oxl_openr(path.c_str(), nullptr);
    if (abfd != nullptr && oformat != nullptr) {
      abfd->target = oformat;
      abfd->target_defaulted = false;
    }
    if (abfd == nullptr) {
      error("cannot open %s: %s", path.c_str(), oxl_errmsg(oxl_get_error()));
      close_inputs();
      return 1;
    }
    abfd->is_linker_input = 1;
    if (!oxl_check_format(abfd, OXL_FORMAT_OBJECT) && !oxl_check_format(abfd, OXL_FORMAT_ARCHIVE)) {
      error("%s: file format not recognized", path.c_str());
      oxl_close(abfd);
      close_inputs();
      return 1;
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
      close_inputs();
      return 1;
    }
    inputs.push_back({abfd, &in, path});
  }

  // Nothing the link reads may be replaced by what it writes; only the
  // import library may be updated in place (it is read whole before the
  // new one replaces it).
  auto clashes = [&](const std::string &out, const std::vector<std::string> &files, const char *what) {
    const std::string *r = same_file(out, files);
    if (r != nullptr)
      error("cannot write %s: it is also %s (%s)", out.c_str(), what, r->c_str());
    return r != nullptr;
  };
  std::vector<std::string> reads;
  for (const input_file &f : inputs)
    reads.push_back(f.path);
  if (!o.version_script.empty())
    reads.push_back(o.version_script);
  if (!o.out_implib.empty() &&
      (clashes(o.out_implib, {o.output}, "the output") || clashes(o.out_implib, reads, "an input"))) {
    close_inputs();
    return 1;
  }
  if (!o.in_implib.empty())
    reads.push_back(o.in_implib);
  if (clashes(o.output, reads, "an input")) {
    close_inputs();
    return 1;
  }

  // The output takes the target of the first ELF object.
  const char *target = nullptr;
  for (const input_file &f : inputs)
    if (f.abfd->format == OXL_FORMAT_OBJECT && f.abfd->target->flavour == OXL_FLAVOUR_ELF) {
      target = f.abfd->target->target_name;
      break;
    }
  oxl *output = oxl_openw(o.output.c_str(), oformat != nullptr ? nullptr : target);
  if (output != nullptr && oformat != nullptr)
    output->target = oformat;
  if (output == nullptr || !oxl_set_format(output, OXL_FORMAT_OBJECT)) {
    error("cannot open output file %s: %s", o.output.c_str(), oxl_errmsg(oxl_get_error()));
    if (output != nullptr)
      drop_output(output);
    close_inputs();
    return 1;
  }
  // The output takes the machine of the first ELF object (the final link's
  // area: the ELF header's machine and flags come from the inputs).
  for (const input_file &f : inputs)
    if (f.abfd->format == OXL_FORMAT_OBJECT && f.abfd->target->flavour == OXL_FLAVOUR_ELF) {
      oxl_set_arch_mach(output, oxl_get_arch(f.abfd), oxl_get_mach(f.abfd));
      break;
    }
  flagword file_flags = OXL_FILE_HAS_SYMS;
  if (o.relocatable)
    file_flags |= OXL_FILE_HAS_RELOC;
  else if (o.shared || o.pie)
    file_flags |= OXL_FILE_DYNAMIC | OXL_FILE_PAGED | (o.pie ? OXL_FILE_EXEC : 0);
  else
    file_flags |= OXL_FILE_EXEC | OXL_FILE_PAGED;
  oxl_set_file_flags(output, file_flags);

  // The import libraries: the previous one read, the new one written by
  // the final link (which closes it when it is written).
  oxl *in_implib = nullptr;
  oxl *out_implib = nullptr;
  // An import library is written only whole, when the final link closes
  // it; an unwritten one is dropped (a file of that name stays as it was).
  auto close_implibs = [&](oxl_link_info *info) {
    if (in_implib != nullptr)
      oxl_close(in_implib);
    oxl *unwritten = info != nullptr ? info->out_implib_oxl : out_implib;
    if (unwritten != nullptr) {
      unwritten->write_failed = 1;
      oxl_close_all_done(unwritten);
    }
  };
  // An import library that cannot be opened stops the link before it
  // starts: no output is left.
  auto implib_failure = [&] {
    close_implibs(nullptr);
    drop_output(output);
    close_inputs();
    return 1;
  };
  if (!o.in_implib.empty()) {
    in_implib = oxl_openr(o.in_implib.c_str(), nullptr);
    if (in_implib == nullptr || !oxl_check_format(in_implib, OXL_FORMAT_OBJECT)) {
      error("%s: cannot read the import library: %s", o.in_implib.c_str(), oxl_errmsg(oxl_get_error()));
      return implib_failure();
    }
  }
  if (!o.out_implib.empty()) {
    out_implib = oxl_openw(o.out_implib.c_str(), target);
    if (out_implib == nullptr) {
      error("cannot open output file %s: %s", o.out_implib.c_str(), oxl_errmsg(oxl_get_error()));
      return implib_failure();
    }
  }

  bool ok = true;
  auto fail = [&](const char *fmt, const std::string &arg) {
    fprintf(stderr, "%s: ", PROGRAM);
    fprintf(stderr, fmt, arg.c_str(), oxl_errmsg(oxl_get_error()));
    fputc('\n', stderr);
    ok = false;
  };

  // ---- The link's settings.
  oxl_link_callbacks callbacks = make_callbacks(o);
  oxl_link_info info{};
  info.output_kind = o.relocatable ? output_relocatable : o.shared ? output_dll : o.pie ? output_pie : output_pde;
  info.link_callbacks = &callbacks;
  info.output_oxl = output;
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
  info.keep_memory = 1;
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
  info.out_implib_oxl = out_implib;
  info.error_textrel = o.error_textrel;
  info.warn_shared_textrel = o.warn_shared_textrel;

  info.version_info = script.head;

  // The ARM PLT entry size is chosen before the link's table is made.
  if (o.long_plt)
    oxl_elf32_arm_use_long_plt();
  info.link_hash = output->target->link_hash_table_create(output);
  if (info.link_hash == nullptr) {
    error("cannot make the link hash table: %s", oxl_errmsg(oxl_get_error()));
    drop_output(output);
    close_implibs(&info);
    close_inputs();
    return 1;
  }

  // The ARM back end's parameters, as a linker hands them in before the
  // inputs are read.
  if (oxl_get_arch(output) == OXL_ARCH_ARM && output->target->flavour == OXL_FLAVOUR_ELF) {
    oxl_elf32_arm_set_byteswap_code(&info, o.be8);
    elf32_arm_params params{};
    params.target2_type = o.target2.c_str();
    params.cmse_implib = o.cmse_implib;
    params.in_implib_oxl = in_implib;
    params.fix_v4bx = o.v4bx_mode;
    params.pic_veneer = o.pic_veneer;
    params.fix_cortex_a8 = o.fix_cortex_a8;
    params.vfp11_denorm_fix = o.vfp11_fix;
    params.stm32l4xx_fix = o.stm32l4xx_fix;
    if (!oxl_elf32_arm_set_target_params(output, &info, &params))
      ok = false;
  }

  // Names the command line wants: -u and the entry point pull archive
  // members like any reference.
  std::vector<std::string> wanted = o.undefined;
  if (!o.relocatable && !o.shared)
    wanted.push_back(o.entry);
  for (const std::string &name : wanted) {
    oxl_link_hash_entry *h = oxl_link_hash_lookup(info.link_hash, name.c_str(), true, true, false);
    if (h == nullptr) {
      fail("%s: %s", name);
      break;
    }
    if (h->state == LINK_HASH_NEW) {
      h->state = LINK_HASH_UNDEFINED;
      h->ref_owner = nullptr;
      oxl_link_add_undef(info.link_hash, h);
    }
  }

  // ---- Symbols of every input, in command-line order.  The archives of
  // a group are searched again, in order, once its last input is in,
  // until a whole pass over them loads no member.
  for (size_t i = 0; i < inputs.size() && ok; i++) {
    oxl *abfd = inputs[i].abfd;
    if (abfd->format == OXL_FORMAT_OBJECT) {
      *info.input_tail = abfd;
      info.input_tail = &abfd->link.next_input;
      if ((abfd->flags & OXL_FILE_DYNAMIC) != 0 && inputs[i].spec->as_needed)
        oxl_elf_set_dyn_lib_class(abfd, DYN_AS_NEEDED);
      keep_once(&info, abfd);
    }
    if (abfd->format == OXL_FORMAT_ARCHIVE && inputs[i].spec->whole_archive) {
      ok = add_whole_archive(abfd, &info);
      continue;
    }
    if (!abfd->target->link_add_symbols(abfd, &info))
      fail("%s: error adding symbols: %s", handle_name(abfd));
    const unsigned int group = inputs[i].spec->group;
    if (group == 0 || (i + 1 < inputs.size() && inputs[i + 1].spec->group == group))
      continue;
    size_t first = i;
    while (first > 0 && inputs[first - 1].spec->group == group)
      --first;
    for (oxl **loaded = nullptr; ok && loaded != info.input_tail;) {
      loaded = info.input_tail;
      for (size_t k = first; k <= i && ok; k++) {
        oxl *member_of = inputs[k].abfd;
        if (member_of->format == OXL_FORMAT_ARCHIVE && !inputs[k].spec->whole_archive &&
            !member_of->target->link_add_symbols(member_of, &info))
          fail("%s: error adding symbols: %s", handle_name(member_of));
      }
    }
  }

  if (ok && !add_erratum_veneer_sections(output, &info, o))
    ok = false;

  // ---- The inputs' private data (ELF flags, attributes) merged into the
  // output's (the final link's area).
  for (oxl *abfd = info.input_oxls; ok && abfd != nullptr; abfd = abfd->link.next_input)
    if ((abfd->flags & OXL_FILE_DYNAMIC) == 0 && abfd->target->flavour == OXL_FLAVOUR_ELF &&
        !output->target->merge_private_oxl_data(abfd, &info))
      fail("%s: failed to merge target specific data: %s", handle_name(abfd));
  if (ok)
    choose_erratum_fixes(output, &info, o);

  // ---- The inputs' program properties, merged into one note before the
  // sections are laid out (the others are left out of the output).
  if (ok && output->target->flavour == OXL_FLAVOUR_ELF)
    get_elf_link_backend_data(output)->setup_zun_properties(&info);

  // ---- The first pass over relocations.
  for (oxl *abfd = info.input_oxls; ok && abfd != nullptr; abfd = abfd->link.next_input)
    if (!oxl_link_check_relocs(abfd, &info))
      fail("%s: error scanning relocations: %s", handle_name(abfd));

  if (ok && (!make_eh_frame_hdr(&info) || !define_section_start_stop(output, &info)))
    ok = false;
  if (o.gc_sections)
    keep_layout_roots(&info);

  // The entry's section is where collection starts.
  elf_gc_sym_name gc_entry{nullptr, o.entry.c_str()};
  if (info.gc_sym_list == nullptr)
    info.gc_sym_list = &gc_entry;
  if (ok && o.gc_sections && !output->target->gc_sections(output, &info))
    fail("%s%s", std::string("section garbage collection failed: "));

  // ---- Common symbols get their space.
  if (ok && !o.relocatable) {
    struct commons {
      oxl *output;
      oxl_link_info *info;
      bool failed;
    } c{output, &info, false};
    oxl_link_hash_traverse(
        info.link_hash,
        [](oxl_link_hash_entry *h, void *p) {
          auto *c = static_cast<commons *>(p);
          if (h->state == LINK_HASH_COMMON && !c->output->target->define_common_symbol(c->output, c->info, h))
            c->failed = true;
          return !c->failed;
        },
        &c);
    if (c.failed)
      fail("%s%s", std::string("common symbols: "));
  }

  // ---- The section map: dynamic sizing asks which output sections have
  // input.
  layout lay;
  if (ok && !make_glue_sections(output, &info, o))
    ok = false;
  if (ok && !map_sections(output, &info, o, lay))
    ok = false;

  // ---- Dynamic sizing.
  asection *sinterp = nullptr;
  if (ok && (!record_start_stop_symbols(output, &info) ||
             !oxl_elf_stack_segment_size(output, &info, "__stacksize", 0)))
    fail("%s%s", std::string("cannot define the layout's symbols: "));
  // The TLS segment, which sizing may define symbols in (its alignment is
  // known once the addresses are given, below).
  if (ok && !o.relocatable && is_elf_hash_table(info.link_hash))
    _oxl_elf_tls_setup(output, &info);
  std::string rpath;
  for (const std::string &r : o.rpath)
    rpath += (rpath.empty() ? "" : ":") + r;
  if (ok && !oxl_elf_size_dynamic_sections(output, o.soname.empty() ? nullptr : o.soname.c_str(),
                                            rpath.empty() ? nullptr : rpath.c_str(), nullptr, nullptr, nullptr,
                                            nullptr, &info, &sinterp))
    fail("%s%s", std::string("failed to set dynamic section sizes: "));
  if (ok && sinterp != nullptr) {
    const size_t len = o.dynamic_linker.size() + 1;
    sinterp->contents = static_cast<oxl_byte *>(oxl_alloc(sinterp->owner, len));
    if (sinterp->contents == nullptr) {
      fail("%s%s", std::string("out of memory: "));
    } else {
      memcpy(sinterp->contents, o.dynamic_linker.c_str(), len);
      sinterp->size = len;
      sinterp->flags |= OXL_SEC_HAS_CONTENTS | OXL_SEC_IN_MEMORY;
    }
  }

  // The erratum scans record veneers that the glue's sizing gives room.
  if (ok && !scan_errata(output, &info, o))
    ok = false;
  if (ok && !size_glue(output, &info, o))
    ok = false;
  if (ok && !edit_section_contents(output, &info))
    ok = false;

  // ---- Layout, final numbering of dynamic symbols, addresses.
  if (ok && !drop_unused_sections(output, &info, lay))
    ok = false;
  if (ok && !oxl_elf_size_dynsym_hash_dynstr(output, &info))
    fail("%s%s", std::string("failed to size the dynamic symbol table: "));
  if (ok && o.print_dynamic)
    print_dynamic_report(output, &info);
  if (ok && o.print_symbols)
    print_symbols_report(&info);
  if (ok && !assign_addresses(output, &info, o, lay))
    ok = false;
  if (ok && !o.relocatable && is_elf_hash_table(info.link_hash))
    _oxl_elf_tls_setup(output, &info);
  if (ok && !fix_unwind_tables(output, &info, o, lay))
    ok = false;
  if (ok && !size_and_build_stubs(output, &info, o, lay))
    ok = false;
  if (ok && !place_erratum_veneers(output, &info, o))
    ok = false;
  if (ok) {
    define_start_stop_symbols(output, &info);
    place_section_start_stop();
    if (!o.relocatable) {
      oxl_link_hash_entry *h = oxl_link_hash_lookup(info.link_hash, o.entry.c_str(), false, false, true);
      oxl_vma start = 0;
      if (h != nullptr && (h->state == LINK_HASH_DEFINED || h->state == LINK_HASH_DEFWEAK) &&
          oxl_output_section(h->def_section) != nullptr) {
        start = oxl_output_section(h->def_section)->vma + oxl_output_offset(h->def_section) + h->def_value;
        // A Thumb entry point starts the program in Thumb state.
        if (elf32_arm_hash_table(&info) != nullptr &&
            arm_get_sym_branch_type(reinterpret_cast<elf_link_hash_entry *>(h)->target_internal) ==
                ARM_BRANCH_TO_THUMB)
          start |= 1;
      } else if (!parse_number(o.entry, &start) && !o.shared) {
        asection *text = oxl_get_section_by_name(output, ".text");
        start = text != nullptr ? text->vma : 0;
        if (o.entry_given || !o.shared)
          error("warning: cannot find entry symbol %s; defaulting to %08llx", o.entry.c_str(),
                static_cast<unsigned long long>(start));
      }
      oxl_set_start_address(output, start);
    }
  }

  // ---- The final link.
  if (ok && o.no_final_link) {
    // Nothing is written: the output handle is dropped unfinished.
    info.link_hash->free_table(output);
    drop_output(output);
    close_implibs(&info);
    close_inputs();
    return link_failed ? 1 : 0;
  }
  if (ok && !output->target->final_link(output, &info))
    fail("%s%s", std::string("final link failed: "));
  if (link_failed)
    ok = false;

  info.link_hash->free_table(output);
  // A failed link writes nothing of its output: a file of that name stays
  // as it was.
  if (ok && !oxl_close(output)) {
    error("%s: cannot write the output: %s", o.output.c_str(), oxl_errmsg(oxl_get_error()));
    ok = false;
  } else if (!ok) {
    drop_output(output);
  }
  close_implibs(&info);
  close_inputs();
  return ok ? 0 : 1;
}

}  // namespace

}  // namespace oxl_link

int main(int argc, char **argv)
{
  // An output being written leaves no temporary file behind when the link
  // ends early: a fatal link message (which exits), or a signal that ends
  // the program (SIGXFSZ: an output over the file-size limit).  Signals
  // ignored when the link started stay ignored.
  atexit(oxl_unlink_pending_outputs);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
      continue;
    struct sigaction sa {};
    sa.sa_handler = oxl_link::end_on_signal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
  oxl_link::options o = oxl_link::parse_args(argc, argv);
  oxl_link::version_script script;
  return oxl_link::link(o, script);
}
