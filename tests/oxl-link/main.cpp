// oxl-link: the test link driver's command line.  It reads the usual
// linker spellings into the options and runs the link (link.cpp).  An
// error prints a message and ends with status 1.

#include "oxl-link.h"

#include "elf32-arm-linker.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace oxl_link {

namespace {

// The temporaries removed, the signal (its default action restored on
// entry) ends the program once the handler returns.
void end_on_signal(int sig)
{
  oxl_unlink_pending_outputs();
  // The signal is blocked while its own handler runs, so this raise stays pending until the
  // return. The parent then sees a death by signal, not an exit status.
  raise(sig);
}

// The format must hold exactly one %s, which takes arg. A message with no argument of its own
// passes "%s" as the format and its text as arg. The exit runs the atexit handlers, and since this
// never returns, callers need no fallback value after it.
[[noreturn]] void usage_error(const char *fmt, const char *arg)
{
  fprintf(stderr, "%s: ", PROGRAM);
  fprintf(stderr, fmt, arg);
  fputc('\n', stderr);
  exit(1);
}

}  // namespace

// Base 0 lets the prefix choose the base: "0x10" gives 16, "010" gives 8 and "10" gives 10. On
// failure *out is left untouched, so a caller may read it only after true.
bool parse_number(const std::string &text, oxl_vma *out)
{
  // With no characters to convert, strtoull leaves end on the terminator, so without this test an
  // empty text would pass as 0.
  if (text.empty())
    return false;
  char *end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a value left by an
  // earlier call would look like a failure here.
  errno = 0;
  unsigned long long v = strtoull(text.c_str(), &end, 0);
  // The whole text must be used up: "4k" stops with end on the 'k' and is refused, and "abc" stops
  // at its first letter.
  if (errno != 0 || *end != '\0')
    return false;
  *out = v;
  return true;
}

namespace {

// Takes the keyword of one -z option, with "-z" already removed. Opposite keywords write the same
// fields, so the last one on the command line wins, while the DF_1 keywords add bits to flags_1
// and have no opposite here.
void z_option(options &o, const std::string &kw)
{
  // Carries the number from value() to the branch that value() selects. It is read only after
  // value() has returned true.
  oxl_vma n = 0;
  // A prefix that does not match returns false, so the else-if chain moves on to the next keyword.
  // A match with a bad number ends the program. For "stack-size=0x10000" the prefix is 11
  // characters long, the rest is "0x10000" and n becomes 65536.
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
    // The end of the word or an '=' must follow the spelling. "-plugin-opt=x" therefore does not
    // match "-plugin", whose next character would be '-', and the order of the list does not
    // matter.
    if (a.compare(0, n, opt) == 0 && (a.size() == n || a[n] == '='))
      return opt;
  }
  return nullptr;
}

// Reads the words once, from left to right. The else-if chain takes the first branch that fits, so
// exact spellings must stand before a glued form that would also match them. A word that does not
// start with '-', or a lone "-", becomes an input.
options parse_args(int argc, char **argv)
{
  options o;
  // These switches, and the group below, depend on position. Each input copies their current
  // values when it is pushed, so an option affects only the inputs after it.
  bool as_needed = false;
  bool static_only = false;
  bool whole_archive = false;
  // group is the number of the open group, 0 outside of one, and groups counts those opened so
  // far. The count is not reset when a group closes, so two separate groups get 1 and 2.
  unsigned int group = 0, groups = 0;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // The value of an option in its own word, after "=", or glued on.
    auto value = [&](const char *opt) -> std::string {
      // The value is the next word, and stepping i past it keeps the loop from reading it again as
      // an option or input. Hence value() may be called only once for an option.
      if (a == opt) {
        if (i + 1 >= argc)
          usage_error("option '%s' requires an argument", opt);
        return argv[++i];
      }
      // The word must start with opt, which the caller has to test first. One '=' after it is
      // skipped: "-lfoo" and "-l=foo" both give "foo".
      return a.substr(strlen(opt) + (a[strlen(opt)] == '=' ? 1 : 0));
    };
    // Tells whether the word is opt alone, opt with "=value" or, if glued is set, opt with
    // anything after it. It consumes nothing, so it can be asked again before value() is called.
    auto has = [&](const char *opt, bool glued) {
      const size_t n = strlen(opt);
      if (a == opt)
        return true;
      if (a.compare(0, n, opt) != 0)
        return false;
      return a[n] == '=' || (glued && a.size() > n);
    };
    // Must come before the "-e" test below, which accepts glued values and would read
    // "-export-dynamic" as the entry symbol "xport-dynamic".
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
      // static_only is the switch that -Bdynamic turns off again for later libraries. static_link
      // stays set once -static is seen, and each later -l takes either of them: after "-static
      // -Bdynamic", "-lfoo" is still marked static.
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
      // Base 0 accepts hexadecimal, so "0x1000" gives 4096. The parse is signed, unlike that of
      // parse_number, so a leading minus is accepted. Zero is refused, as is any text left after
      // the number.
      o.stub_group_size = strtoll(v.c_str(), &end, 0);
      if (v.empty() || *end != '\0' || o.stub_group_size == 0)
        usage_error("invalid --stub-group-size: %s", v.c_str());
    } else if (a == "--fix-v4bx")
      o.v4bx_mode = 1;
    else if (a == "--fix-v4bx-interworking")
      o.v4bx_mode = 2;
    else if (a == "--pic-veneer")
      o.pic_veneer = true;
    else if (has("--target2", false)) {
      o.target2 = value("--target2");
      if (o.target2 != "rel" && o.target2 != "abs" && o.target2 != "got-rel")
        usage_error("unrecognized --target2 type '%s'", o.target2.c_str());
    } else if (a == "--long-plt")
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
      // 0 is kept as the mark of an unknown name, so an accepted option leaves 1, 2 or 3; "none"
      // is stored as 1.
      o.vfp11_fix = v == "none" ? 1 : v == "scalar" ? 2 : v == "vector" ? 3 : 0;
      if (o.vfp11_fix == 0)
        usage_error("unrecognized VFP11 fix type '%s'", v.c_str());
    } else if (a == "--fix-stm32l4xx-629360" || a.compare(0, 23, "--fix-stm32l4xx-629360=") == 0) {
      // The option name is 22 characters long, so a longer word has its '=' at index 22 and its
      // value from 23 on. "=all" gives 2, and the bare option counts as "default" and gives 1.
      const std::string v = a.size() > 22 ? a.substr(23) : "default";
      o.stm32l4xx_fix = v == "none" ? 0 : v == "default" ? 1 : v == "all" ? 2 : 3;
      // Here "none" is stored as 0, so 3 is the mark of an unknown name instead. An empty value
      // after '=' ends up here too.
      if (o.stm32l4xx_fix == 3)
        usage_error("unrecognized STM32L4XX fix type '%s'", v.c_str());
    } else if (a == "--warn-common")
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
      // A single number is held for the open group, so an inner group would lose the outer one's;
      // nesting is refused for that reason.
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
      // The name is only checked and nothing is stored in the options, so both accepted emulations
      // lead to the same link.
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
    } else if (has("-u", true) || has("--undefined", false))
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
      // Ends the program with status 0 at once: the words after --help are not looked at, while an
      // error in a word before it has already been reported.
      printf("Usage: %s [options] file...\n", PROGRAM);
      exit(0);
    } else if (a.size() > 1 && a[0] == '-')
      usage_error("unrecognized option '%s'", a.c_str());
    else
      o.inputs.push_back({a, false, as_needed, false, whole_archive, group});
  }
  // Conflicts are tested after the loop because the options may come in either order.
  if (o.shared && o.relocatable)
    usage_error("%s", "-shared and -r may not be used together");
  if (o.pie && o.relocatable)
    usage_error("%s", "-pie and -r may not be used together");
  // -shared wins over -pie wherever the two stand on the command line, so later code never sees
  // both set.
  if (o.shared)
    o.pie = false;
  // Filled in last so that it cannot replace a name from the command line. entry_given stays
  // false, which still tells the default from an entry that was asked for.
  if (!o.entry_given)
    o.entry = "_start";
  return o;
}

}  // namespace

// The output target by name: one of the target list, or one of the ARM
// variants that the list leaves out (NaCl, VxWorks, Symbian).
const oxl_target *output_target(const std::string &name)
{
  // An empty name is not an error. The caller gets null and must be ready for it; an unknown name
  // ends the program instead.
  if (name.empty())
    return nullptr;
  // The library's list is asked first, so the variants below are compared only when it has no
  // match.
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
    // With a null new action, sigaction only reads the current one, so the signal's setting is
    // still untouched when the loop skips it.
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
      continue;
    struct sigaction sa {};
    sa.sa_handler = oxl_link::end_on_signal;
    // Restores the default action before the handler is entered. Without it, the raise in
    // end_on_signal would call the handler again instead of ending the program.
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
  const oxl_link::options o = oxl_link::parse_args(argc, argv);
  // The result of the link is the exit status. Returning from main runs the atexit handler as
  // well, so it is called after a normal link too.
  return oxl_link::link(o);
}
