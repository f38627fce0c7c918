// The test link driver: a small linker over the library's ELF link
// entries, for the link tests.  It is test code, built by the test build
// into build/tests/bin/oxl-link and never installed.
//
// A link is one value, the link_record: the command line's options, the
// library's link settings and table, the handles it opened, and whatever
// the driver decides on the way (the section map, the start and stop
// symbols, the stub owner, whether a message failed the link).  Every
// step is a function of that record; nothing of a link outlives it.
//
// main.cpp reads the command line; link.cpp runs the link phase by phase
// and closes what it opened; messages.cpp holds the link callbacks and the
// formatter of the library's link messages; layout.cpp maps input
// sections to the fixed output sections of an ARM Linux executable or
// shared object and gives them addresses; sections.cpp the section-level
// steps (link-once sections, __start_/__stop_ symbols, merging); glue.cpp,
// errata.cpp, exidx.cpp and stubs.cpp drive the ARM back end's linker
// entries (elf32-arm-linker.h); version-script.cpp reads version scripts
// (exact names and simple globs); report.cpp and symbols.cpp print what the
// link decided (--print-dynamic, --print-symbols).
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
  std::string name;      // a path, or the NAME of -l NAME
  bool library = false;  // -l
  bool as_needed = false;
  bool static_only = false;    // -Bstatic was in force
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
  bool no_final_link = false;   // stop after sizing, write nothing
  bool emit_relocs = false;     // -q: a final link keeps its relocations
  bool be8 = false;             // ARM: a BE8 image (little-endian code)
  int64_t stub_group_size = 1;  // ARM: --stub-group-size (1: the default)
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
  bool long_plt = false;        // ARM: 16-byte PLT entries, which reach any GOT word
  std::string oformat;          // the output target by name (default: the first object's)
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

// ---- main.cpp ------------------------------------------------------------------------------

// A number as the command line writes it (decimal, 0x hexadecimal, 0 octal).
bool parse_number(const std::string &text, oxl_vma *out);
// The output target by name (null for none); an unknown name ends the
// program with a usage message.
const oxl_target *output_target(const std::string &name);

// ---- messages.cpp ------------------------------------------------------------------------

// The link callbacks; they find their link through the link info they are
// given, or, for the ones the library gives none, as the running link.
oxl_link_callbacks make_callbacks();
// "oxl-link: " + the formatted message.
void error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// What the conversions of a link message asked for: %F to end the link,
// %X (and %F) to fail it.
struct message_marks {
  bool fatal = false;
  bool failed = false;
};
// The library's link-message formatter (%P %F %X %E %pA %pB %pT ...).
message_marks print_link_message(FILE *out, const char *fmt, va_list ap);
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

// ---- The link record ------------------------------------------------------------------------

struct link_record;

// The library's settings and state of the link, with the way back to its
// record for the callbacks the library hands them to.
struct driver_link_info : oxl_link_info {
  link_record *record = nullptr;
};

// One input of the link, in command-line order.
struct input_file {
  oxl *abfd;
  const input_spec *spec;
  std::string path;
};

// The kinds of output sections, in the order the layout places them.
enum section_kind { K_RO_HEAD, K_CODE, K_RODATA, K_TLS, K_RELRO, K_DATA, K_BSS, K_NONALLOC };

// One output section of the map and its input sections, in placement
// order.
struct output_slot {
  std::string name;
  section_kind k;
  int order;  // row index, or rows count + orphan number
  asection *osec = nullptr;
  std::vector<asection *> inputs;
};

// A __start_NAME or __stop_NAME symbol the link defined, placed once
// sections have addresses.
struct start_stop_symbol {
  oxl_link_hash_entry *h;
  bool at_end;
};

// One link: the options it runs with, the handles it opened, the library's
// settings and table, and what the driver decided on the way.  link.cpp
// makes it, runs the phases over it and closes what it opened.
struct link_record {
  explicit link_record(const options &o);
  ~link_record();
  link_record(const link_record &) = delete;
  link_record &operator=(const link_record &) = delete;

  const options &opts;
  version_script script;                // read whole before any input
  const oxl_target *oformat = nullptr;  // the output target named, or null
  std::vector<input_file> inputs;
  oxl *output = nullptr;
  // The previous import library, read; the one to write is
  // info.out_implib_oxl until the final link writes it.
  oxl *in_implib = nullptr;

  oxl_link_callbacks callbacks{};
  driver_link_info info{};
  elf_gc_sym_name gc_entry{};  // where collection starts: the entry's name

  // ---- The section map (layout.cpp)
  std::vector<output_slot> slots;  // in address order once mapped
  // ---- The __start_/__stop_ symbols of sections with C names (sections.cpp)
  std::vector<start_stop_symbol> start_stop;
  // ---- ARM long-branch stubs (stubs.cpp): the handle that owns them
  oxl *stub_owner = nullptr;

  // A callback reported an error that fails the link.
  bool failed = false;
};

// The record of the link info a callback was given.
inline link_record &record_of(oxl_link_info *info)
{
  return *static_cast<driver_link_info *>(info)->record;
}

// The link this thread runs, or null: for the callbacks that are given no
// link info (the library's einfo and link_map_note, the ARM stub
// callbacks).  A record is the running link from its construction to its
// destruction.
link_record *running_link();

// ---- link.cpp ------------------------------------------------------------------------------

// Runs the link of the command line; the exit status.
int link(const options &o);

// ---- layout.cpp -------------------------------------------------------------------------------

// Makes the output sections and assigns every input section to one.
bool map_sections(link_record &lr);
// After dynamic sizing: the sections the link made and left empty, and
// those sizing excluded, leave the map (and their output sections).
bool drop_unused_sections(link_record &lr);
// Sizes the output sections from their inputs and gives them addresses.
bool assign_addresses(link_record &lr);
// The start and stop symbols the link defines, before dynamic sizing.
bool record_start_stop_symbols(link_record &lr);
// Their values, once sections have addresses.
void define_start_stop_symbols(link_record &lr);

// Puts a section the link made into the map right after link_section.
bool place_input_after(link_record &lr, asection *link_section, asection *added);
// Puts a section the link made last into an output section of the map.
bool place_input_last(link_record &lr, asection *output_section, asection *added);
// Every input section of the map, in placement order.
void for_each_placed_input(const link_record &lr, const std::function<void(asection *)> &fn);

// ---- stubs.cpp -------------------------------------------------------------------------------

// ARM long-branch stubs: decided and sized after the first layout (which
// they redo), then written; false after printing why.
bool size_and_build_stubs(link_record &lr);

// ---- glue.cpp --------------------------------------------------------------------------------

// Whether the link's table is the ARM back end's.
bool arm_link_table(const oxl_link_info *info);
// ARM interworking glue: the sections, made in the first ARM object before
// the section map; then, after dynamic sizing, recorded from every input
// and given contents.  False after printing why.
bool make_glue_sections(link_record &lr);
bool size_glue(link_record &lr);

// ---- errata.cpp ------------------------------------------------------------------------------

// ARM erratum workarounds: the veneer sections in the first ARM object
// (while inputs are loaded), the workarounds for the merged attributes,
// the scans (before addresses) and the veneer addresses (once final);
// false after printing why.
bool add_erratum_veneer_sections(link_record &lr);
void choose_erratum_fixes(link_record &lr);
bool scan_errata(link_record &lr);
bool place_erratum_veneers(link_record &lr);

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
bool define_section_start_stop(link_record &lr);
// Once sections have addresses: those symbols mark their output section.
void place_section_start_stop(const link_record &lr);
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
bool fix_unwind_tables(link_record &lr);

}  // namespace oxl_link

#endif
