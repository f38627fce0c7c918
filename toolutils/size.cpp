// size: lists the section sizes of object files, executables, archives and
// core files, as one Berkeley-style line per file (text, data and bss
// totals) or as a System V-style table per file (every section with its
// size and address).  Only section headers are read, never contents.
#include "toolcomm.h"

#include <oxl.h>
#include <trove/libtrove.h>

#include <korvel/config.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <getopt.h>

namespace {

enum radix_kind { decimal = 0, octal = 1, hex = 2 };

int berkeley_format = 1;
radix_kind radix = decimal;
int show_version = 0;
int show_help = 0;
int show_totals = 0;
int show_common = 0;
const char *target = nullptr;
int return_code = 0;

oxl_size_type common_size;
oxl_size_type total_bsssize, total_datasize, total_textsize;
oxl_size_type bsssize, datasize, textsize;
int berkeley_lines;

// The System V column state of one file.
int svi_namelen;
int svi_vmalen;
int svi_sizelen;
oxl_size_type svi_total;
oxl_vma svi_maxvma;

[[noreturn]] void usage(FILE *stream, int status)
{
  std::fprintf(stream, "Usage: %s [option(s)] [file(s)]\n", program_name);
  std::fprintf(stream, " Displays the sizes of sections inside binary files\n");
  std::fprintf(stream, " If no input file(s) are specified, a.out is assumed\n");
  std::fprintf(stream,
               " The options are:\n"
               "  -A|-B     --format={sysv|berkeley}  Select output style (default is %s)\n"
               "  -o|-d|-x  --radix={8|10|16}         Display numbers in octal, decimal or hex\n"
               "  -t        --totals                  Display the total sizes (Berkeley only)\n"
               "            --common                  Display total size for *COM* syms\n"
               "            --target=<oxlname>        Set the binary file format\n"
               "            @<file>                   Read options from <file>\n"
               "  -h        --help                    Display this information\n"
               "  -v        --version                 Display the program's version\n"
               "\n",
               "berkeley");
  list_supported_targets(program_name, stream);
  if (status == 0)
    std::fprintf(stream, "Report bugs to %s\n", KORVEL_BUGURL);
  std::exit(status);
}

enum { OPTION_FORMAT = 200, OPTION_RADIX, OPTION_TARGET };

const option long_options[] = {
    {"common", no_argument, &show_common, 1},
    {"format", required_argument, nullptr, OPTION_FORMAT},
    {"radix", required_argument, nullptr, OPTION_RADIX},
    {"target", required_argument, nullptr, OPTION_TARGET},
    {"totals", no_argument, &show_totals, 1},
    {"version", no_argument, &show_version, 1},
    {"help", no_argument, &show_help, 1},
    {nullptr, 0, nullptr, 0},
};

// The longest number printed, its prefix included.
constexpr size_t NUMBER_MAX = 26;

// The digits of v in base after prefix, into buf; the length back.
int format_digits(char *buf, unsigned long long v, unsigned int base, std::string_view prefix)
{
  char digits[24];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[v % base];
    v /= base;
  } while (v != 0);
  int len = 0;
  for (char c : prefix)
    buf[len++] = c;
  while (n > 0)
    buf[len++] = digits[--n];
  return len;
}

// A number in the chosen radix, as printed in the columns ("0" before
// octal, "0x" before hexadecimal), into buf; its length back.
int format_number(char *buf, oxl_size_type num)
{
  const unsigned int base = radix == octal ? 8 : radix == hex ? 16 : 10;
  return format_digits(buf, num, base, radix == octal ? "0" : radix == hex ? "0x" : "");
}

int size_number(oxl_size_type num)
{
  char buffer[NUMBER_MAX];
  return format_number(buffer, num);
}

// Appends text padded with spaces to width, on the left or the right.
void append_padded(std::string &out, std::string_view text, int width, bool right)
{
  const size_t pad =
      width > 0 && static_cast<size_t>(width) > text.size() ? static_cast<size_t>(width) - text.size() : 0;
  if (right)
    out.append(pad, ' ');
  out.append(text);
  if (!right)
    out.append(pad, ' ');
}

void append_number(std::string &out, int width, oxl_size_type num)
{
  char buffer[NUMBER_MAX];
  int len = format_number(buffer, num);
  append_padded(out, std::string_view(buffer, static_cast<size_t>(len)), width, true);
}

void rprint_number(int width, oxl_size_type num)
{
  std::string out;
  append_number(out, width, num);
  std::fwrite(out.data(), 1, out.size(), stdout);
}

void calculate_common_size(oxl *abfd)
{
  common_size = 0;
  if ((abfd->flags & (OXL_FILE_EXEC | OXL_FILE_DYNAMIC)) != 0 || (abfd->flags & OXL_FILE_HAS_SYMS) == 0)
    return;
  long storage = abfd->target->get_symtab_upper_bound(abfd);
  if (storage < 0)
    oxl_fatal(abfd->filename);
  auto **syms = static_cast<asymbol **>(xmalloc(static_cast<size_t>(storage)));
  long symcount = abfd->target->canonicalize_symtab(abfd, syms);
  if (symcount < 0) {
    std::free(syms);
    oxl_fatal(abfd->filename);
  }
  for (long i = 0; i < symcount; i++) {
    const asymbol *sym = syms[i];
    if (sym->section != nullptr && oxl_is_com_section(sym->section) && (sym->flags & OXL_SYM_SECTION_SYM) == 0)
      common_size += sym->value;
  }
  std::free(syms);
}

// ---- Berkeley layout ---------------------------------------------------------------

void berkeley_sum(oxl *, asection *sec, void *)
{
  flagword flags = sec->flags;
  if ((flags & OXL_SEC_ALLOC) == 0)
    return;
  if (flags & (OXL_SEC_CODE | OXL_SEC_READONLY))
    textsize += sec->size;
  else if (flags & OXL_SEC_HAS_CONTENTS)
    datasize += sec->size;
  else
    bsssize += sec->size;
}

// The digits of 0..99, two by two.
constexpr char digit_pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

template <unsigned int base>
int digit_count(unsigned long long v)
{
  int n = 1;
  if constexpr (base == 10) {
    for (unsigned long long bound = 10; v >= bound; bound *= 10) {
      if (++n == 20)
        break;
    }
  } else {
    constexpr unsigned int shift = base == 16 ? 4 : 3;
    for (v >>= shift; v != 0; v >>= shift)
      n++;
  }
  return n;
}

// Writes v in base after prefix, right-aligned to width, at p; the end
// back.  A Berkeley line is written by hand, with no library call for its
// numbers: an archive may hold tens of thousands of members.
template <unsigned int base>
char *put_right(char *p, int width, unsigned long long v, std::string_view prefix)
{
  const int n = digit_count<base>(v);
  const int pad = width - n - static_cast<int>(prefix.size());
  if (pad > 0) {
    // Eight blanks at once: the buffer has room past any number (see
    // COLUMNS_MAX), and what follows overwrites the rest.
    if (pad <= 8)
      memcpy(p, "        ", 8);
    else
      memset(p, ' ', static_cast<size_t>(pad));
    p += pad;
  }
  for (char c : prefix)
    *p++ = c;
  char *const end = p + n;
  char *d = end;
  if constexpr (base == 10) {
    // Two digits a division.
    while (v >= 100) {
      const unsigned int pair = static_cast<unsigned int>(v % 100);
      v /= 100;
      d -= 2;
      d[0] = digit_pairs[2 * pair];
      d[1] = digit_pairs[2 * pair + 1];
    }
    if (v >= 10) {
      d[-2] = digit_pairs[2 * v];
      d[-1] = digit_pairs[2 * v + 1];
    } else {
      d[-1] = static_cast<char>('0' + v);
    }
  } else {
    do {
      *--d = "0123456789abcdef"[v % base];
      v /= base;
    } while (v != 0);
  }
  return end;
}

// The columns of a Berkeley line before the file name: text, data and bss
// in the radix, then their sum in decimal (octal) and hexadecimal; room
// for eight blanks written past the last.
constexpr size_t COLUMNS_MAX = 5 * (NUMBER_MAX + 1) + 1 + 8;

// The usual column, a number of at most seven characters blank-padded on
// the left and its tab, as eight bytes made in a register and stored at
// once; false (nothing written) for a longer one.
template <unsigned int base>
bool put_column(char *p, unsigned long long v, std::string_view prefix)
{
  if constexpr (std::endian::native != std::endian::little)
    return false;
  uint64_t word = uint64_t{'\t'} << 56;
  int at = 6;
  if constexpr (base == 10) {
    // Seven decimal digits at most, two a division, in 32 bits.
    if (v >= 10000000)
      return false;
    auto x = static_cast<uint32_t>(v);
    while (x >= 100) {
      const uint32_t pair = x % 100;
      x /= 100;
      word |= uint64_t{static_cast<unsigned char>(digit_pairs[2 * pair + 1])} << (8 * at) |
              uint64_t{static_cast<unsigned char>(digit_pairs[2 * pair])} << (8 * (at - 1));
      at -= 2;
    }
    if (x >= 10) {
      word |= uint64_t{static_cast<unsigned char>(digit_pairs[2 * x + 1])} << (8 * at) |
              uint64_t{static_cast<unsigned char>(digit_pairs[2 * x])} << (8 * (at - 1));
      at -= 2;
    } else {
      word |= uint64_t{static_cast<unsigned char>('0' + x)} << (8 * at--);
    }
  } else {
    do {
      if (at < 0)
        return false;
      word |= uint64_t{static_cast<unsigned char>("0123456789abcdef"[v % base])} << (8 * at--);
      v /= base;
    } while (v != 0);
  }
  for (size_t k = prefix.size(); k-- > 0;) {
    if (at < 0)
      return false;
    word |= uint64_t{static_cast<unsigned char>(prefix[k])} << (8 * at--);
  }
  // Blanks in the bytes left.
  if (at >= 0)
    word |= 0x2020202020202020ULL & ((uint64_t{1} << (8 * (at + 1))) - 1);
  memcpy(p, &word, sizeof word);
  return true;
}

template <unsigned int base>
char *column(char *p, unsigned long long v, std::string_view prefix)
{
  if (put_column<base>(p, v, prefix))
    return p + 8;
  p = put_right<base>(p, 7, v, prefix);
  *p++ = '\t';
  return p;
}

char *radix_column(char *p, unsigned long long v)
{
  switch (radix) {
  case octal:
    return column<8>(p, v, "0");
  case hex:
    return column<16>(p, v, "0x");
  default:
    return column<10>(p, v, "");
  }
}

size_t berkeley_columns(char *buf, oxl_size_type text, oxl_size_type data, oxl_size_type bss)
{
  char *p = buf;
  p = radix_column(p, text);
  p = radix_column(p, data);
  p = radix_column(p, bss);
  const unsigned long long total = text + data + bss;
  p = radix == octal ? column<8>(p, total, "") : column<10>(p, total, "");
  p = column<16>(p, total, "");
  return static_cast<size_t>(p - buf);
}

std::string berkeley_line;

// The line of one file; a newline after it when newline is set.
void print_berkeley_format(oxl *abfd, bool newline)
{
  bsssize = datasize = textsize = 0;
  oxl_map_over_sections(abfd, berkeley_sum, nullptr);
  bsssize += common_size;

  if (show_totals) {
    total_textsize += textsize;
    total_datasize += datasize;
    total_bsssize += bsssize;
  }
  const char *heading = nullptr;
  if (berkeley_lines++ == 0)
    heading = radix == octal ? "   text\t   data\t    bss\t    oct\t    hex\tfilename\n"
                             : "   text\t   data\t    bss\t    dec\t    hex\tfilename\n";
  const char *name = abfd->filename;
  const char *parent = abfd->parent_archive != nullptr ? abfd->parent_archive->filename : nullptr;
  const size_t name_len = std::strlen(name);
  const size_t parent_len = parent != nullptr ? std::strlen(parent) : 0;

  // The usual line is put together in place; a long one in a string.
  char buf[512];
  if (heading == nullptr && COLUMNS_MAX + name_len + parent_len + 8 <= sizeof buf) {
    char *p = buf + berkeley_columns(buf, textsize, datasize, bsssize);
    memcpy(p, name, name_len);
    p += name_len;
    if (parent != nullptr) {
      memcpy(p, " (ex ", 5);
      memcpy(p + 5, parent, parent_len);
      p += 5 + parent_len;
      *p++ = ')';
    }
    if (newline)
      *p++ = '\n';
    std::fwrite(buf, 1, static_cast<size_t>(p - buf), stdout);
    return;
  }
  std::string &line = berkeley_line;
  line.clear();
  if (heading != nullptr)
    line += heading;
  char columns[COLUMNS_MAX];
  line.append(columns, berkeley_columns(columns, textsize, datasize, bsssize));
  line.append(name, name_len);
  if (parent != nullptr) {
    line += " (ex ";
    line.append(parent, parent_len);
    line += ')';
  }
  if (newline)
    line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
}

void print_berkeley_totals()
{
  char columns[COLUMNS_MAX];
  std::string line(columns, berkeley_columns(columns, total_textsize, total_datasize, total_bsssize));
  line += "(TOTALS)\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// ---- System V layout ---------------------------------------------------------------

bool sysv_listed(const asection *sec)
{
  return !oxl_is_abs_section(sec) && !oxl_is_com_section(sec) && !oxl_is_und_section(sec);
}

void sysv_internal_sizer(oxl *, asection *sec, void *)
{
  if (!sysv_listed(sec))
    return;
  int namelen = static_cast<int>(std::strlen(sec->name));
  if (namelen > svi_namelen)
    svi_namelen = namelen;
  svi_total += sec->size;
  if (sec->vma > svi_maxvma)
    svi_maxvma = sec->vma;
}

// Each line is put together by hand and written at once: a file may list
// tens of thousands of sections.
void sysv_one_line(oxl *, asection *sec, void *data)
{
  if (!sysv_listed(sec))
    return;
  std::string &line = *static_cast<std::string *>(data);
  line.clear();
  append_padded(line, sec->name, svi_namelen, false);
  line += "   ";
  append_number(line, svi_sizelen, sec->size);
  line += "   ";
  append_number(line, svi_vmalen, sec->vma);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
}

void print_sysv_format(oxl *abfd)
{
  svi_namelen = 0;
  svi_total = 0;
  svi_maxvma = 0;
  if (show_common) {
    svi_total = common_size;
    svi_namelen = static_cast<int>(std::strlen("*COM*"));
  }
  oxl_map_over_sections(abfd, sysv_internal_sizer, nullptr);

  svi_vmalen = size_number(svi_maxvma);
  if (svi_vmalen < 4)
    svi_vmalen = 4;
  svi_sizelen = size_number(svi_total);
  if (svi_sizelen < 4)
    svi_sizelen = 4;

  std::printf("%s  ", abfd->filename);
  if (abfd->parent_archive != nullptr)
    std::printf(" (ex %s)", abfd->parent_archive->filename);
  std::printf(":\n%-*s   %*s   %*s\n", svi_namelen, "section", svi_sizelen, "size", svi_vmalen, "addr");

  std::string line;
  oxl_map_over_sections(abfd, sysv_one_line, &line);
  if (show_common) {
    std::printf("%-*s   ", svi_namelen, "*COM*");
    rprint_number(svi_sizelen, common_size);
    std::fputs("   ", stdout);
    rprint_number(svi_vmalen, 0);
    std::putchar('\n');
  }
  std::printf("%-*s   ", svi_namelen, "Total");
  rprint_number(svi_sizelen, svi_total);
  std::fputs("\n\n", stdout);
}

// The sizes of one file, and a newline after them when newline is set.
void print_sizes(oxl *file, bool newline)
{
  if (show_common)
    calculate_common_size(file);
  if (berkeley_format) {
    print_berkeley_format(file, newline);
    return;
  }
  print_sysv_format(file);
  if (newline)
    std::putchar('\n');
}

// ---- Files --------------------------------------------------------------------------

void display_oxl(oxl *abfd)
{
  // Objects first: most files are, and no object format reads an
  // archive's bytes (the raw-binary one, which reads anything, never reads
  // archives), so the order changes no outcome.
  char **matching = nullptr;
  if (oxl_check_format_matches(abfd, OXL_FORMAT_OBJECT, &matching)) {
    print_sizes(abfd, true);
    return;
  }
  if (oxl_get_error() == oxl_error_file_ambiguously_recognized) {
    oxl_nonfatal(abfd->filename);
    list_matching_formats(matching);
    std::free(matching);
    return_code = 3;
    return;
  }
  // A nested archive is skipped.
  if (oxl_check_format(abfd, OXL_FORMAT_ARCHIVE))
    return;
  if (oxl_check_format_matches(abfd, OXL_FORMAT_CORE, &matching)) {
    print_sizes(abfd, false);
    std::fputs(" (core file", stdout);
    const char *core_cmd = oxl_core_file_failing_command(abfd);
    if (core_cmd != nullptr)
      std::printf(" invoked as %s", core_cmd);
    std::puts(")");
    return;
  }
  oxl_nonfatal(abfd->filename);
  if (oxl_get_error() == oxl_error_file_ambiguously_recognized) {
    list_matching_formats(matching);
    std::free(matching);
  }
  return_code = 3;
}

void display_archive(oxl *file)
{
  oxl *last_arfile = nullptr;
  for (;;) {
    oxl_set_error(oxl_error_no_error);
    oxl *arfile = oxl_openr_next_archived_file(file, last_arfile);
    if (arfile == nullptr) {
      if (oxl_get_error() != oxl_error_no_more_archived_files) {
        oxl_nonfatal(file->filename);
        return_code = 2;
      }
      break;
    }
    // A member that comes back twice would loop for ever.
    if (arfile == last_arfile)
      break;
    display_oxl(arfile);
    if (last_arfile != nullptr)
      oxl_close(last_arfile);
    last_arfile = arfile;
  }
  if (last_arfile != nullptr)
    oxl_close(last_arfile);
}

void display_file(const char *filename)
{
  // Opened first (the open never waits) and then judged by the status of
  // what was opened: one look-up of the name per file.
  oxl *file = oxl_openr(filename, target);
  if (file == nullptr) {
    // The name itself says best what is wrong; failing that, the open does.
    const oxl_error_type err = oxl_get_error();
    const int saved_errno = errno;
    if (get_file_size(filename) >= 1) {
      errno = saved_errno;
      oxl_set_error(err);
      oxl_nonfatal(filename);
    }
    return_code = 1;
    return;
  }
  struct stat st;
  const off_t size = oxl_stat(file, &st) == 0 ? file_status_size(filename, st) : get_file_size(filename);
  if (size < 1) {
    oxl_close(file);
    return_code = 1;
    return;
  }
  if (oxl_check_format(file, OXL_FORMAT_ARCHIVE))
    display_archive(file);
  else
    display_oxl(file);
  if (!oxl_close(file)) {
    oxl_nonfatal(filename);
    return_code = 1;
  }
}

// A whole decimal number, or -1.
long parse_radix(const char *text)
{
  if (text == nullptr || *text == '\0')
    return -1;
  errno = 0;
  char *end;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || errno != 0)
    return -1;
  return value;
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
  char **const given_argv = argv;
  expandargv(&argc, &argv);

  if (oxl_init() != OXL_INIT_MAGIC)
    fatal("fatal error: liboxl ABI mismatch");
  set_default_oxl_target();

  int c;
  while ((c = getopt_long(argc, argv, "ABHhVvdfotx", long_options, nullptr)) != EOF) {
    switch (c) {
    case OPTION_FORMAT:
      switch (*optarg) {
      case 'B':
      case 'b':
        berkeley_format = 1;
        break;
      case 'S':
      case 's':
        berkeley_format = 0;
        break;
      default:
        non_fatal("invalid argument to --format: %s", optarg);
        usage(stderr, 1);
      }
      break;
    case OPTION_TARGET:
      target = optarg;
      break;
    case OPTION_RADIX:
      switch (parse_radix(optarg)) {
      case 10:
        radix = decimal;
        break;
      case 8:
        radix = octal;
        break;
      case 16:
        radix = hex;
        break;
      default:
        non_fatal("Invalid radix: %s\n", optarg);
        usage(stderr, 1);
      }
      break;
    case 'A':
      berkeley_format = 0;
      break;
    case 'B':
      berkeley_format = 1;
      break;
    case 'v':
    case 'V':
      show_version = 1;
      break;
    case 'd':
      radix = decimal;
      break;
    case 'x':
      radix = hex;
      break;
    case 'o':
      radix = octal;
      break;
    case 't':
      show_totals = 1;
      break;
    case 'f':
      // Accepted for compatibility; it changes nothing.
      break;
    case 0:
      break;
    default:
      usage(stderr, 1);
    }
  }

  if (show_version)
    print_version("size");
  if (show_help)
    usage(stdout, 0);

  if (optind == argc)
    display_file("a.out");
  else
    for (; optind < argc; optind++)
      display_file(argv[optind]);

  if (show_totals && berkeley_format)
    print_berkeley_totals();

  if (argv != given_argv)
    freeargv(argv);
  return stdout_check(program_name, return_code);
}
