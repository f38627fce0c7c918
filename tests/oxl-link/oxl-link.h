// The test link driver: a small linker over the library's ELF link
// entries, for the link tests.  It is test code, built by the test build
// into build/tests/bin/oxl-link and never installed.
//
// main.cpp reads the command line and calls the library's entries in the
// order an ELF link takes them; messages.cpp holds the link callbacks and
// the formatter of the library's link messages; layout.cpp maps input
// sections to the fixed output sections of an ARM Linux executable or
// shared object and gives them addresses; glue.cpp drives the ARM
// interworking glue; version-script.cpp reads version
// scripts (exact names and simple globs); report.cpp prints what the link
// decided about dynamic symbols, tags and versions (--print-dynamic).
#ifndef OXL_LINK_DRIVER_H
#define OXL_LINK_DRIVER_H

#include "elf-link.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace oxl_link {

constexpr const char PROGRAM[] = "oxl-link";

enum class hash_style { sysv, zun, both };

// One input of the command line, in order.
struct input_spec {
  std::string name;       // a path, or the NAME of -l NAME
  bool library = false;   // -l
  bool as_needed = false;
  bool static_only = false;  // -Bstatic was in force
  bool whole_archive = false;  // --whole-archive: every member of an archive is linked
  unsigned int group = 0;      // the --start-group ... --end-group it is in (0: none)
};

struct options {
  std::string output = "a.out";
  std::vector<input_spec> inputs;
  std::vector<std::string> lib_dirs;
  bool shared = false;
  bool pie = false;
  bool relocatable = false;
  bool static_link = false;
  std::string entry;
  bool entry_given = false;
  std::string dynamic_linker = "/lib/ld-linux.so.3";
  std::string soname;
  std::string version_script;
  std::vector<std::string> rpath;
  std::vector<std::string> undefined;  // -u
  bool new_dtags = false;
  bool gc_sections = false;
  bool print_gc_sections = false;
  bool export_dynamic = false;
  bool symbolic = false;
  bool z_now = false;
  bool z_relro = true;
  bool execstack = false;
  bool noexecstack = false;
  bool eh_frame_hdr = false;
  bool allow_undefined_version = true;
  bool default_symver = false;
  bool default_imported_symver = false;
  bool optimize = false;
  bool warn_common = false;
  bool print_map = false;
  bool print_dynamic = false;
  bool print_symbols = false;
  bool no_final_link = false;  // stop after sizing, write nothing
  bool emit_relocs = false;    // -q: a final link keeps its relocations
  bool be8 = false;            // ARM: a BE8 image (little-endian code)
  int64_t stub_group_size = 1; // ARM: --stub-group-size (1: the default)
  // ARM interworking glue: R_ARM_V4BX as MOV PC (1, --fix-v4bx) or through
  // BX veneers (2, --fix-v4bx-interworking); position-independent glue and
  // stubs (--pic-veneer).
  int v4bx_mode = 0;
  bool pic_veneer = false;
  // ARM: what R_ARM_TARGET2 stands for (--target2=rel|abs|got-rel).  The
  // ARM Linux unwinder reads type-table entries GOT-relative.
  std::string target2 = "got-rel";
  // ARM erratum workarounds: Cortex-A8 (-1: by the architecture), VFP11
  // (vfp11_fix_type) and STM32L4XX (stm32l4xx_fix_type).
  int fix_cortex_a8 = -1;
  unsigned int vfp11_fix = 0;
  unsigned int stm32l4xx_fix = 0;
  // Undefined references of the objects are errors in programs and left to
  // the dynamic linker in shared objects, unless -z defs or --no-undefined.
  bool no_undefined = false;
  // Undefined references of shared inputs are left to the dynamic linker
  // by default, in programs too: their own dependencies (the dynamic
  // linker of the C library, say) are not read by this driver.
  bool allow_shlib_undefined = true;
  bool strip_all = false;       // -s: no symbol table in the output
  bool discard_locals = false;  // -X: no compiler-made local labels (.L...)
  bool long_plt = false;  // ARM: 16-byte PLT entries, which reach any GOT word
  std::string oformat;    // the output target by name (default: the first object's)
  int dynamic_undefined_weak = -1;
  unsigned int spare_dynamic_tags = 5;
  oxl_vma max_page_size = 0;
  oxl_vma common_page_size = 0;
  int64_t stack_size = 0;
  hash_style hash = hash_style::both;
  flagword flags_1 = 0;
  std::string init = "_init";
  std::string fini = "_fini";
  // ---- ARMv8-M secure-gateway veneers
  bool cmse_implib = false;  // --cmse-implib: the import library is a secure-gateway one
  std::string in_implib;     // --in-implib: the previous import library
  std::string out_implib;    // --out-implib: the import library to write
  // ---- Final link: text relocations (-z text, -z notext, --warn-shared-textrel)
  bool error_textrel = false;
  bool warn_shared_textrel = false;
};

// Set when a callback reported an error that fails the link.
extern bool link_failed;

// ---- messages.cpp ------------------------------------------------------------------------

oxl_link_callbacks make_callbacks(const options &opts);
// "oxl-link: " + the formatted message.
void error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The library's link-message formatter (%P %F %X %E %pA %pB %pT ...) to
// stderr; returns whether a %F asked to end the link.
bool print_link_message(FILE *out, const char *fmt, va_list ap);
std::string handle_name(const oxl *abfd);

// ---- version-script.cpp --------------------------------------------------------------------

// The version nodes of a script, owned here for the link's life.
struct version_script {
  std::deque<oxl_elf_version_tree> nodes;
  std::deque<oxl_elf_version_expr> exprs;
  std::deque<oxl_elf_version_deps> deps;
  std::deque<std::string> texts;
  oxl_elf_version_tree *head = nullptr;
};
// Reads a script; false after printing why.
bool read_version_script(const std::string &path, version_script &script);
bool parse_version_script(const std::string &text, const std::string &where, version_script &script);

// ---- layout.cpp -------------------------------------------------------------------------------

struct layout {
  std::vector<asection *> output_sections;  // in address order
  asection *relro_first = nullptr;
  asection *relro_last = nullptr;
};
// Makes the output sections and assigns every input section to one.
bool map_sections(oxl *output, oxl_link_info *info, const options &opts, layout &lay);
// After dynamic sizing: the sections the link made and left empty, and
// those sizing excluded, leave the map (and their output sections).
bool drop_unused_sections(oxl *output, oxl_link_info *info, layout &lay);
// Sizes the output sections from their inputs and gives them addresses.
bool assign_addresses(oxl *output, oxl_link_info *info, const options &opts, layout &lay);
// The start and stop symbols the link defines, before dynamic sizing.
bool record_start_stop_symbols(oxl *output, oxl_link_info *info);
// Their values, once sections have addresses.
void define_start_stop_symbols(oxl *output, oxl_link_info *info);

// Puts a section the link made into the map right after link_section.
bool place_input_after(asection *link_section, asection *added);
// Puts a section the link made last into an output section of the map.
bool place_input_last(asection *output_section, asection *added);
// Every input section of the map, in placement order.
void for_each_placed_input(const std::function<void(asection *)> &fn);

// ---- stubs.cpp -------------------------------------------------------------------------------

// ARM long-branch stubs: decided and sized after the first layout (which
// they redo), then written; false after printing why.
bool size_and_build_stubs(oxl *output, oxl_link_info *info, const options &opts, layout &lay);

// ---- glue.cpp --------------------------------------------------------------------------------

// ARM interworking glue: the sections, made in the first ARM object before
// the section map; then, after dynamic sizing, recorded from every input
// and given contents.  False after printing why.
bool make_glue_sections(oxl *output, oxl_link_info *info, const options &opts);
bool size_glue(oxl *output, oxl_link_info *info, const options &opts);
// ---- errata.cpp ------------------------------------------------------------------------------

// ARM erratum workarounds: the veneer sections in the first ARM object
// (while inputs are loaded), the workarounds for the merged attributes,
// the scans (before addresses) and the veneer addresses (once final);
// false after printing why.
bool add_erratum_veneer_sections(oxl *output, oxl_link_info *info, const options &opts);
void choose_erratum_fixes(oxl *output, oxl_link_info *info, const options &opts);
bool scan_errata(oxl *output, oxl_link_info *info, const options &opts);
bool place_erratum_veneers(oxl *output, oxl_link_info *info, const options &opts);

// ---- report.cpp ------------------------------------------------------------------------------

void print_dynamic_report(oxl *output, oxl_link_info *info);

// ---- symbols.cpp -----------------------------------------------------------------------------

void print_symbols_report(oxl_link_info *info);

// ---- sections.cpp ----------------------------------------------------------------------------

// Before an object's symbols are added: its COMDAT groups and link-once
// sections already linked from another input leave the link.
void keep_once(oxl_link_info *info, oxl *abfd);
// Before collection: __start_NAME/__stop_NAME for every section NAME that
// is a C identifier, when an input refers to them.
bool define_section_start_stop(oxl *output, oxl_link_info *info);
// Once sections have addresses: those symbols mark their output section.
void place_section_start_stop();
// Before collection: the sections a link keeps whether or not anything
// refers to them (constructors, .init/.fini, .eh_frame).
void keep_layout_roots(oxl_link_info *info);
// The .eh_frame_hdr input the link fills, when asked for one.
bool make_eh_frame_hdr(oxl_link_info *info);
// After the map, before sizing: SHF_MERGE pools, stabs and exception
// frames edited.
bool edit_section_contents(oxl *output, oxl_link_info *info);

// ---- exidx.cpp -------------------------------------------------------------------------

// ARM: the unwind index tables edited to cover every code range (after the
// first layout), and the output laid out again.
bool fix_unwind_tables(oxl *output, oxl_link_info *info, const options &opts, layout &lay);

}  // namespace oxl_link

#endif
