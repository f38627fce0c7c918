// whereat: turns code addresses (or offsets into one section) of an
// executable or object file into source file names and line numbers, with
// function names, demangled names and the callers that code was inlined
// into when asked.  The lookups are the target's nearest-line and inliner
// operations; this program reads the addresses and prints the answers.
#include "toolcomm.h"

#include <oxl.h>
#include <trove/demangle.h>
#include <trove/libtrove.h>

#include <korvel/config.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace {

bool unwind_inlines;  // -i
bool with_addresses;  // -a
bool with_functions;  // -f
bool do_demangle;     // -C
bool pretty_print;    // -p
bool base_names;      // -s
int demangle_flags = DEMANGLE_PARAMS | DEMANGLE_ANSI;

// Lookup state of the current address.
asymbol **syms;
// An address in the file's address space, or an offset from the section's start when -j names a
// section.
oxl_vma pc;
const char *filename;
const char *functionname;
// 0 stands for an unknown line and is printed as "?".
unsigned int line;
unsigned int discriminator;
// Set by the first lookup that succeeds. The section finders do nothing while it is true, so
// translate_one clears it for each address.
bool found;

// A style can be given only as --demangle=style; the short -C is declared without an argument and
// leaves optarg null.
const option long_options[] = {
    {"addresses", no_argument, nullptr, 'a'},
    {"basenames", no_argument, nullptr, 's'},
    {"demangle", optional_argument, nullptr, 'C'},
    {"exe", required_argument, nullptr, 'e'},
    {"functions", no_argument, nullptr, 'f'},
    {"inlines", no_argument, nullptr, 'i'},
    {"pretty-print", no_argument, nullptr, 'p'},
    {"recurse-limit", no_argument, nullptr, 'R'},
    {"recursion-limit", no_argument, nullptr, 'R'},
    {"no-recurse-limit", no_argument, nullptr, 'r'},
    {"no-recursion-limit", no_argument, nullptr, 'r'},
    {"section", required_argument, nullptr, 'j'},
    {"target", required_argument, nullptr, 'b'},
    {"help", no_argument, nullptr, 'H'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

[[noreturn]] void usage(FILE *stream, int status)
{
  std::fprintf(stream, "Usage: %s [option(s)] [addr(s)]\n", program_name);
  std::fprintf(stream, " Convert addresses into line number/file name pairs.\n");
  std::fprintf(stream, " If no addresses are specified on the command line, they will be read from stdin\n");
  std::fprintf(stream, " The options are:\n"
                       "  @<file>                Read options from <file>\n"
                       "  -a --addresses         Show addresses\n"
                       "  -b --target=<oxlname>  Set the binary file format\n"
                       "  -e --exe=<executable>  Set the input file name (default is a.out)\n"
                       "  -i --inlines           Unwind inlined functions\n"
                       "  -j --section=<name>    Read section-relative offsets instead of addresses\n"
                       "  -p --pretty-print      Make the output easier to read for humans\n"
                       "  -s --basenames         Strip directory names\n"
                       "  -f --functions         Show function names\n"
                       "  -C --demangle[=style]  Demangle function names\n"
                       "  -R --recurse-limit     Enable a limit on recursion whilst demangling.  [Default]\n"
                       "  -r --no-recurse-limit  Disable a limit on recursion whilst demangling\n"
                       "  -h --help              Display this information\n"
                       "  -v --version           Display the program's version\n"
                       "\n");
  list_supported_targets(program_name, stream);
  if (status == 0)
    std::fprintf(stream, "Report bugs to %s\n", KORVEL_BUGURL);
  std::exit(status);
}

// The symbol table, or the dynamic one for a stripped file; none when the
// file has no symbols at all.
void slurp_symtab(oxl *abfd)
{
  // syms stays null here, and the lookups then run without symbols.
  if ((abfd->flags & OXL_FILE_HAS_SYMS) == 0)
    return;

  bool dynamic = false;
  long storage = abfd->target->get_symtab_upper_bound(abfd);
  // The bound is a size in bytes. Zero sends the search to the dynamic table, and the single check
  // below catches a negative result from either call.
  if (storage == 0) {
    storage = abfd->target->get_dynamic_symtab_upper_bound(abfd);
    dynamic = true;
  }
  if (storage < 0)
    oxl_fatal(abfd->filename);

  syms = static_cast<asymbol **>(xmalloc(static_cast<size_t>(storage)));
  long symcount =
      dynamic ? abfd->target->canonicalize_dynamic_symtab(abfd, syms) : abfd->target->canonicalize_symtab(abfd, syms);
  if (symcount < 0)
    oxl_fatal(abfd->filename);

  // The bound can be above zero although no symbol comes out, so an empty regular table gets a
  // second try with the dynamic one.
  if (symcount == 0 && !dynamic) {
    storage = abfd->target->get_dynamic_symtab_upper_bound(abfd);
    // Unlike above, a failing bound is not fatal: the count stays 0 and the buffer is released
    // below.
    if (storage > 0) {
      std::free(syms);
      syms = static_cast<asymbol **>(xmalloc(static_cast<size_t>(storage)));
      symcount = abfd->target->canonicalize_dynamic_symtab(abfd, syms);
    }
  }

  // Covers a failed dynamic read too. syms must be null afterwards, because the lookups and
  // process_file go on using it.
  if (symcount <= 0) {
    std::free(syms);
    syms = nullptr;
  }
}

// Callback for oxl_map_over_sections, which has no way to stop early, so the found test skips the
// sections after a hit. Sections that are not allocated occupy no memory at run time and cannot
// hold the address.
void find_address_in_section(oxl *abfd, asection *section, void *)
{
  if (found || (section->flags & OXL_SEC_ALLOC) == 0)
    return;
  oxl_vma vma = section->vma;
  // Comparing the difference avoids computing vma + size, which could wrap. With vma 0x1000 and
  // size 0x200, pc 0x11ff is offset 0x1ff and accepted, while 0x1200 gives 0x200 and is refused.
  if (pc < vma || pc - vma >= section->size)
    return;
  // A section that covers pc but yields no line leaves found false, so a later section covering it
  // is still tried.
  found =
      abfd->target->find_nearest_line(abfd, syms, section, pc - vma, &filename, &functionname, &line, &discriminator);
}

// Here pc is already relative to the section, so it is compared with the size directly and vma is
// not subtracted.
void find_offset_in_section(oxl *abfd, asection *section)
{
  if (found || (section->flags & OXL_SEC_ALLOC) == 0 || pc >= section->size)
    return;
  found = abfd->target->find_nearest_line(abfd, syms, section, pc, &filename, &functionname, &line, &discriminator);
}

// An address as typed: hexadecimal with an optional "0x", cut to the
// file's address size and sign-extended where the format asks for it.
oxl_vma read_address(oxl *abfd, const char *text)
{
  // Nothing checks where the number ends, so the newline that fgets leaves on a line needs no
  // trimming.
  oxl_vma value = oxl_scan_vma(text, nullptr, 16);
  if (oxl_get_flavour(abfd) == OXL_FLAVOUR_ELF) {
    int bits = oxl_get_arch_size(abfd);
    // Zero or less would make the shift count below negative, and 64 bits need no cutting.
    if (bits > 0 && bits < 64) {
      // With 32 bits, sign is 0x80000000 and the mask 0xffffffff, so 0x180001000 becomes
      // 0x80001000. Sign extension then flips the top bit to 0x1000 and subtracts sign, giving
      // 0xffffffff80001000. A value with the top bit clear comes out unchanged.
      oxl_vma sign = static_cast<oxl_vma>(1) << (bits - 1);
      value &= (sign << 1) - 1;
      if (oxl_get_sign_extend_vma(abfd) == 1)
        value = (value ^ sign) - sign;
    }
  }
  return value;
}

// Prints the answer for the current address: the place itself, then with
// -i each caller it was inlined into.
void print_place(oxl *abfd)
{
  // Each pass prints the place held in the shared lookup variables. find_inliner_info then
  // overwrites them with the caller's, so the next pass prints one level further out.
  for (;;) {
    if (with_functions) {
      const char *name = functionname;
      char *alloc = nullptr;
      if (name == nullptr || *name == '\0')
        name = "??";
      else if (do_demangle) {
        // A null result means the name could not be demangled, and the raw one is printed.
        alloc = oxl_demangle(abfd, name, demangle_flags);
        if (alloc != nullptr)
          name = alloc;
      }
      std::fputs(name, stdout);
      std::fputs(pretty_print ? " at " : "\n", stdout);
      // Freed only after printing, because name may point into this buffer. It is null, which free
      // accepts, when nothing was demangled.
      std::free(alloc);
    }

    const char *file = filename;
    // Keeps what follows the last slash: "/src/lib/a.c" becomes "a.c", and a name without a slash
    // is left whole.
    if (file != nullptr && base_names) {
      const char *slash = std::strrchr(file, '/');
      if (slash != nullptr)
        file = slash + 1;
    }
    std::printf("%s:", file != nullptr ? file : "??");
    if (line == 0)
      std::puts("?");
    else if (discriminator != 0)
      std::printf("%u (discriminator %u)\n", line, discriminator);
    else
      std::printf("%u\n", line);

    if (!unwind_inlines)
      return;
    // False means there is no further caller, which is what ends the loop.
    if (!abfd->target->find_inliner_info(abfd, &filename, &functionname, &line))
      return;
    // A discriminator belongs to the address's own line, not to the call
    // sites of its callers.
    discriminator = 0;
    if (pretty_print)
      std::fputs(" (inlined by) ", stdout);
  }
}

void translate_one(oxl *abfd, asection *section, const char *text)
{
  pc = read_address(abfd, text);
  if (with_addresses) {
    std::fputs("0x", stdout);
    oxl_fprintf_vma(abfd, stdout, pc);
    std::fputs(pretty_print ? ": " : "\n", stdout);
  }

  // The previous address's answer is still in these variables. Without the reset, found would
  // block the search and old names could be printed for this address.
  found = false;
  filename = functionname = nullptr;
  line = discriminator = 0;
  if (section != nullptr)
    find_offset_in_section(abfd, section);
  else
    oxl_map_over_sections(abfd, find_address_in_section, nullptr);

  if (!found) {
    if (with_functions)
      std::fputs(pretty_print ? "?? " : "??\n", stdout);
    std::puts("??:0");
  } else
    print_place(abfd);
  // Flushed after each address, so a program feeding addresses through a pipe gets its answer
  // before sending the next.
  stdout_flush();
}

// The addresses of the command line, or else one per line of standard
// input (a longer line is taken in pieces).
void translate_addresses(oxl *abfd, asection *section, int naddr, char **addr)
{
  if (naddr > 0) {
    for (int i = 0; i < naddr; i++)
      translate_one(abfd, section, addr[i]);
    return;
  }
  // fgets takes at most 99 characters at a time, and the rest of a longer line is translated as
  // another address. A blank line is translated as well.
  char buf[100];
  while (std::fgets(buf, sizeof buf, stdin) != nullptr)
    translate_one(abfd, section, buf);
}

void process_file(const char *file_name, const char *section_name, const char *target, int naddr, char **addr)
{
  // An empty file is turned away here too, before the library opens it.
  if (get_file_size(file_name) < 1)
    xexit(1);

  oxl *abfd = oxl_openr(file_name, target);
  if (abfd == nullptr)
    oxl_fatal(file_name);
  // Set before the format checks, so it is in place by the time any section contents are read.
  abfd->flags |= OXL_FILE_DECOMPRESS;

  // An archive holds many members, each with its own addresses, so a bare address would not say
  // which one is meant.
  if (oxl_check_format(abfd, OXL_FORMAT_ARCHIVE))
    fatal("%s: cannot get addresses from archive", file_name);

  // Filled with the candidate formats when several match; the list is then ours to free.
  char **matching = nullptr;
  if (!oxl_check_format_matches(abfd, OXL_FORMAT_OBJECT, &matching)) {
    oxl_nonfatal(abfd->filename);
    if (oxl_get_error() == oxl_error_file_ambiguously_recognized) {
      list_matching_formats(matching);
      std::free(matching);
    }
    xexit(1);
  }

  // Null makes translate_one search all sections and treat the input as addresses, not offsets.
  asection *section = nullptr;
  if (section_name != nullptr) {
    section = oxl_get_section_by_name(abfd, section_name);
    if (section == nullptr)
      fatal("%s: cannot find section %s", file_name, section_name);
  }

  // Must come before the translation, because every lookup passes syms to the target.
  slurp_symtab(abfd);
  translate_addresses(abfd, section, naddr, addr);

  // Released only after the last lookup, and before the file it was read from is closed.
  std::free(syms);
  syms = nullptr;
  oxl_close(abfd);
}

}  // namespace

int main(int argc, char **argv)
{
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");

  program_name = argv[0];
  stdout_check_at_exit(program_name);
  xmalloc_set_program_name(program_name);
  oxl_set_error_program_name(program_name);
  char **given_argv = argv;
  expandargv(&argc, &argv);

  if (oxl_init() != OXL_INIT_MAGIC)
    fatal("fatal error: liboxl ABI mismatch");
  set_default_oxl_target();

  const char *file_name = nullptr;
  const char *section_name = nullptr;
  const char *target = nullptr;
  int c;
  while ((c = getopt_long(argc, argv, "ab:Ce:rRsfHhij:pVv", long_options, nullptr)) != EOF) {
    switch (c) {
    case 0:
      break;
    case 'a':
      with_addresses = true;
      break;
    case 'b':
      target = optarg;
      break;
    case 'C':
      do_demangle = true;
      // Null for the short -C, which keeps the current style.
      if (optarg != nullptr) {
        enum demangling_styles style = cplus_demangle_name_to_style(optarg);
        if (style == unknown_demangling)
          fatal("unknown demangling style `%s'", optarg);
        cplus_demangle_set_style(style);
      }
      break;
    case 'r':
      demangle_flags |= DEMANGLE_NO_RECURSE_LIMIT;
      break;
    case 'R':
      demangle_flags &= ~DEMANGLE_NO_RECURSE_LIMIT;
      break;
    case 'e':
      file_name = optarg;
      break;
    case 's':
      base_names = true;
      break;
    case 'f':
      with_functions = true;
      break;
    case 'p':
      pretty_print = true;
      break;
    case 'v':
    case 'V':
      print_version("whereat");
    case 'h':
    case 'H':
      usage(stdout, 0);
    case 'i':
      unwind_inlines = true;
      break;
    case 'j':
      section_name = optarg;
      break;
    default:
      usage(stderr, 1);
    }
  }

  // Filled in after parsing, so that it applies only when no -e was given.
  if (file_name == nullptr)
    file_name = "a.out";
  // GNU getopt_long moves operands behind the options, so the addresses start at optind even when
  // options were typed after them.
  process_file(file_name, section_name, target, argc - optind, argv + optind);
  if (argv != given_argv)
    freeargv(argv);
  // Addresses without an answer do not change the status; errors in the file itself have already
  // ended the program.
  return stdout_check(program_name, 0);
}
