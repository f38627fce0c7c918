// Error codes, their texts, and the library's diagnostic printer.
//
// The printer understands the host's printf conversions (with positional
// arguments, at most nine of them) plus %pA (a section's name, with the
// name of its section group in brackets, from the format's hooks) and %pB (a handle's name, "archive(member)" for
// members of ordinary archives).  It scans the format once to learn every
// argument's type, fetches the arguments in index order, and then prints
// each conversion with a small format of its own.

#include "oxl-internal.h"

#include <korvel/config.h>
#include <trove/libtrove.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// Keeps the library's last error and prints its diagnostics. Error codes land in plain statics
// that a later oxl_errmsg or oxl_perror turns into text. Messages go through a replaceable
// handler, whose default parses the whole format, collects the arguments and only then writes to
// stderr. Assertion reports take a second replaceable handler, which by default feeds the first,
// and they also raise a counter that _oxl_link_checks_held compares with a mark stored on the
// output. _oxl_abort reports through the same message handler and then ends the process.
static oxl_error_type oxl_error = oxl_error_no_error;
static oxl *input_oxl = nullptr;
static oxl_error_type input_error = oxl_error_no_error;
static const char *_oxl_error_program_name = nullptr;

// Indexed directly by error code, so the order must follow the enum. The assertion below checks
// the number of entries, not their order.
static const char *const oxl_errmsgs[] = {
    "no error",
    "system call error",
    "invalid oxl target",
    "file in wrong format",
    "archive object file in wrong format",
    "invalid operation",
    "memory exhausted",
    "no symbols",
    "archive has no index; run ranlib to add one",
    "no more archived files",
    "malformed archive",
    "DSO missing from command line",
    "file format not recognized",
    "file format is ambiguous",
    "section has no contents",
    "nonrepresentable section on output",
    "symbol needs debug section which does not exist",
    "bad value",
    "file truncated",
    "file too big",
    "error reading %s: %s",
    "#<invalid error code>",
};
static_assert(sizeof oxl_errmsgs / sizeof oxl_errmsgs[0] == oxl_error_invalid_error_code + 1);

void oxl_set_error(oxl_error_type code)
{
  // oxl_error_on_input needs a handle and an inner code, so it can be set only through
  // oxl_set_input_error. The comparison also refuses every code above it.
  if (code >= oxl_error_on_input)
    OXL_ABORT();
  oxl_error = code;
}

void oxl_set_input_error(oxl *input, oxl_error_type code)
{
  // The inner code must lie below oxl_error_on_input, which keeps the recursion in oxl_errmsg to
  // one level.
  if (code >= oxl_error_on_input)
    OXL_ABORT();
  // Only the pointer is kept, and oxl_errmsg reads the filename through it later, so the handle
  // must still exist when the text is asked for.
  input_oxl = input;
  input_error = code;
  oxl_error = oxl_error_on_input;
}

oxl_error_type oxl_get_error()
{
  return oxl_error;
}

const char *oxl_errmsg(oxl_error_type code)
{
  if (code == oxl_error_on_input) {
    const char *name = input_oxl && input_oxl->filename ? input_oxl->filename : "";
    const char *inner = oxl_errmsg(input_error);
    char *buf;
    // If the combined text cannot be built, the inner error is still reported, without the file
    // name.
    if (asprintf(&buf, oxl_errmsgs[oxl_error_on_input], name, inner) == -1)
      return inner;
    return buf;
  }
  // errno is read here, not when the error was set, so a call in between that changes errno
  // changes the text.
  if (code == oxl_error_system_call)
    return xstrerror(errno);
  // The cast turns a negative code into a large unsigned value, so one comparison sends both ends
  // of the range to the last table entry.
  if (static_cast<unsigned int>(code) > oxl_error_invalid_error_code)
    code = oxl_error_invalid_error_code;
  return oxl_errmsgs[code];
}

void oxl_perror(const char *message)
{
  // Flushing stdout first keeps earlier normal output ahead of the message when both streams go to
  // the same place.
  fflush(stdout);
  if (message == nullptr || *message == '\0')
    fprintf(stderr, "%s\n", oxl_errmsg(oxl_get_error()));
  else
    fprintf(stderr, "%s: %s\n", message, oxl_errmsg(oxl_get_error()));
  fflush(stderr);
}

// ---- The printer -------------------------------------------------------------

namespace {

constexpr int MAX_ARGS = 9;

// No entries for char, short or float: variadic calls promote these to int and double.
enum arg_type { ARG_NONE, ARG_INT, ARG_LONG, ARG_LONG_LONG, ARG_DOUBLE, ARG_LONG_DOUBLE, ARG_PTR };

// The member to read is decided by the type stored at the same index in printer_args.
union arg_value {
  int i;
  long l;
  long long ll;
  double d;
  long double ld;
  const void *p;
};

struct printer_args {
  arg_type type[MAX_ARGS] = {};
  arg_value value[MAX_ARGS] = {};
  int count = 0;  // conversions and '*' fields
};

bool is_flag(char c)
{
  // strchr also finds the terminating null, so without the first test a flag loop would run past
  // the end of the format.
  return c != '\0' && strchr("-+ #0'I", c) != nullptr;
}
bool is_digit(char c)
{
  return c >= '0' && c <= '9';
}

// An optional "N$" at p: the argument index, or -1.
int position_at(const char *&p)
{
  // Only a single digit followed by '$' counts, so "2$" gives index 1, while a width such as "25"
  // leaves p where it was for the caller to read.
  if (p[0] >= '1' && p[0] <= '9' && p[1] == '$') {
    int index = p[0] - '1';
    p += 2;
    return index;
  }
  return -1;
}

void set_type(printer_args &args, int index, arg_type type)
{
  // Guards both arrays: a tenth argument in sequence arrives as index 9 and aborts here.
  if (index < 0 || index >= MAX_ARGS)
    OXL_ABORT();
  args.type[index] = type;
}

// A width or precision: digits, or '*' with an optional position.
void scan_star(const char *&p, printer_args &args, int &next)
{
  if (*p == '*') {
    ++p;
    int index = position_at(p);
    // An unnumbered star takes its argument before the conversion does: in "%*d" the width is
    // argument 0 and the value argument 1.
    if (index < 0)
      index = next++;
    set_type(args, index, ARG_INT);
    args.count++;
  } else {
    while (is_digit(*p))
      ++p;
  }
}

// Pass 1: the type of every argument.
void scan_format(const char *fmt, printer_args &args)
{
  int next = 0;
  for (const char *p = fmt; *p;) {
    if (*p++ != '%')
      continue;
    if (*p == '%') {
      ++p;
      continue;
    }
    int index = position_at(p);
    while (is_flag(*p))
      ++p;
    scan_star(p, args, next);
    if (*p == '.') {
      ++p;
      scan_star(p, args, next);
    }
    if (index < 0)
      index = next;
    // Advances for numbered conversions too, so in "%1$d %d" the second conversion reads index 1.
    // print_format must count the same way, or it would print other arguments than were typed
    // here.
    next++;
    args.count++;
    int longs = 0;
    bool big_l = false;
    if (*p == 'h') {
      ++p;
    } else if (*p == 'l') {
      ++p;
      longs = 1;
      if (*p == 'l') {
        ++p;
        longs = 2;
      }
    } else if (*p == 'L') {
      // 'L' serves two families: long long before an integer conversion, long double before a
      // floating one.
      ++p;
      big_l = true;
      longs = 2;
    }
    switch (*p++) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'c':
      set_type(args, index, longs == 0 ? ARG_INT : longs == 1 ? ARG_LONG : ARG_LONG_LONG);
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
      set_type(args, index, big_l ? ARG_LONG_DOUBLE : ARG_DOUBLE);
      break;
    case 'p':
      // The letter after 'p' belongs to the conversion, so a plain %p cannot be followed directly
      // by a literal 'A' or 'B'.
      if (*p == 'A' || *p == 'B')
        ++p;
      [[fallthrough]];
    case 's':
      set_type(args, index, ARG_PTR);
      break;
    default:
      OXL_ABORT();
    }
  }
}

// Pass 2: fetch the arguments in index order.
void fetch_args(printer_args &args, va_list ap)
{
  if (args.count > MAX_ARGS)
    OXL_ABORT();
  // A numbered argument beyond the count means a lower one is unused: "%2$d" alone has count 1 but
  // a type at index 1, and aborts.
  for (int i = 0; i < MAX_ARGS; i++)
    if (args.type[i] != ARG_NONE && i >= args.count)
      OXL_ABORT();
  // va_arg can only step forward and needs the right type each time, so "%2$s %1$d" must fetch the
  // int before the pointer.
  for (int i = 0; i < args.count; i++) {
    switch (args.type[i]) {
    case ARG_INT:
      args.value[i].i = va_arg(ap, int);
      break;
    case ARG_LONG:
      args.value[i].l = va_arg(ap, long);
      break;
    case ARG_LONG_LONG:
      args.value[i].ll = va_arg(ap, long long);
      break;
    case ARG_DOUBLE:
      args.value[i].d = va_arg(ap, double);
      break;
    case ARG_LONG_DOUBLE:
      args.value[i].ld = va_arg(ap, long double);
      break;
    case ARG_PTR:
      args.value[i].p = va_arg(ap, const void *);
      break;
    case ARG_NONE:
      // A gap inside the count has no known type to step over. Naming one argument twice ends here
      // too: "%1$d %1$d" counts 2 but types only index 0.
      OXL_ABORT();
    }
  }
}

// The text %pA prints for a section.
std::string section_text(const asection *sec)
{
  if (sec == nullptr)
    OXL_ABORT();
  std::string text = sec->name ? sec->name : "";
  const oxl_format_hooks *hooks = oxl_format_hooks_of(sec->owner);
  // Formats without hooks, or without this one, print the bare section name.
  const char *group =
      hooks != nullptr && hooks->section_group_name != nullptr ? hooks->section_group_name(sec) : nullptr;
  if (group != nullptr) {
    text += "[";
    text += group;
    text += "]";
  }
  return text;
}

// The text %pB prints for a handle.
std::string handle_text(const oxl *abfd)
{
  if (abfd == nullptr)
    OXL_ABORT();
  const char *name = abfd->filename ? abfd->filename : "";
  // A thin archive holds no member contents, only references to files, so its members go by their
  // own filename.
  if (abfd->parent_archive && !abfd->parent_archive->is_thin_archive) {
    const char *arch = abfd->parent_archive->filename ? abfd->parent_archive->filename : "";
    return std::string(arch) + "(" + name + ")";
  }
  return name;
}

// Pass 3: print.
void print_format(const char *fmt, const printer_args &args)
{
  int next = 0;
  const char *p = fmt;
  while (*p) {
    const char *text = p;
    while (*p && *p != '%')
      ++p;
    // A short write drops the rest of the message; the caller still ends the line and flushes.
    if (p != text && fwrite(text, 1, static_cast<size_t>(p - text), stderr) != static_cast<size_t>(p - text))
      return;
    if (*p == '\0')
      break;
    ++p;
    if (*p == '%') {
      ++p;
      if (fputc('%', stderr) == EOF)
        return;
      continue;
    }
    // Rebuild the conversion without positions, stars filled in.
    std::string spec = "%";
    // The position is consumed but not copied to spec, because each fprintf below passes exactly
    // one argument.
    int index = position_at(p);
    while (is_flag(*p))
      spec += *p++;
    auto star = [&]() {
      if (*p == '*') {
        ++p;
        int i = position_at(p);
        if (i < 0)
          i = next++;
        // The star's value becomes digits: "%*d" with width 8 is printed with "%8d". A negative
        // width yields a '-' flag, which left-justifies as printf does for a star.
        spec += std::to_string(args.value[i].i);
      } else {
        while (is_digit(*p))
          spec += *p++;
      }
    };
    star();
    if (*p == '.') {
      spec += *p++;
      star();
    }
    if (index < 0)
      index = next;
    next++;
    while (*p == 'h' || *p == 'l' || *p == 'L')
      spec += *p++;
    char conv = *p++;
    const arg_value &v = args.value[index];
    int rc = 0;
    if (conv == 'p' && (*p == 'A' || *p == 'B')) {
      std::string s =
          *p == 'A' ? section_text(static_cast<const asection *>(v.p)) : handle_text(static_cast<const oxl *>(v.p));
      ++p;
      // Flags, width and precision already in spec apply to the built text, so "%20pB" is printed
      // with "%20s".
      spec += 's';
      rc = fprintf(stderr, spec.c_str(), s.c_str());
    } else {
      spec += conv;
      switch (args.type[index]) {
      case ARG_INT:
        rc = fprintf(stderr, spec.c_str(), v.i);
        break;
      case ARG_LONG:
        rc = fprintf(stderr, spec.c_str(), v.l);
        break;
      case ARG_LONG_LONG:
        rc = fprintf(stderr, spec.c_str(), v.ll);
        break;
      case ARG_DOUBLE:
        rc = fprintf(stderr, spec.c_str(), v.d);
        break;
      case ARG_LONG_DOUBLE:
        rc = fprintf(stderr, spec.c_str(), v.ld);
        break;
      case ARG_PTR:
        rc = fprintf(stderr, spec.c_str(), v.p);
        break;
      case ARG_NONE:
        OXL_ABORT();
      }
    }
    if (rc == -1)
      return;
  }
}

}  // namespace

static void error_handler_internal(const char *fmt, va_list ap)
{
  // Both passes finish before anything is written, so a format they reject aborts without leaving
  // half a message.
  printer_args args;
  scan_format(fmt, args);
  fetch_args(args, ap);

  fflush(stdout);
  if (_oxl_error_program_name != nullptr)
    fprintf(stderr, "%s: ", _oxl_error_program_name);
  else
    fprintf(stderr, "OXL: ");
  print_format(fmt, args);
  putc('\n', stderr);
  fflush(stderr);
}

// Called without a null check, so it must always hold a function. A replacement gets the raw
// format and must handle %pA and %pB itself.
static oxl_error_handler_type _oxl_error_internal = error_handler_internal;

void _oxl_error_handler(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  _oxl_error_internal(fmt, ap);
  va_end(ap);
}

oxl_error_handler_type oxl_set_error_handler(oxl_error_handler_type handler)
{
  // The old handler is returned so that a caller can put it back afterwards.
  oxl_error_handler_type old = _oxl_error_internal;
  _oxl_error_internal = handler;
  return old;
}

void oxl_set_error_program_name(const char *name)
{
  // The pointer is stored, not the text, so the string must outlive every later message.
  _oxl_error_program_name = name;
}

static void _oxl_default_assert_handler(const char *fmt, const char *pkg, const char *file, int line)
{
  _oxl_error_handler(fmt, pkg, file, line);
}

static oxl_assert_handler_type _oxl_assert_handler = _oxl_default_assert_handler;

oxl_assert_handler_type oxl_set_assert_handler(oxl_assert_handler_type handler)
{
  oxl_assert_handler_type old = _oxl_assert_handler;
  _oxl_assert_handler = handler;
  return old;
}

// Counted whatever handler prints them, so that a link that met one fails
// (each link compares the count with its own mark).  Atomic: a report on
// another thread must not tear the count a link compares.
static std::atomic<unsigned long> _oxl_assertion_reports{0};

void oxl_assert(const char *file, int line)
{
  // Counted before the handler runs, so a handler that prints nothing or does not return cannot
  // hide the failure.
  _oxl_assertion_reports.fetch_add(1, std::memory_order_relaxed);
  _oxl_assert_handler("OXL %s assertion fail %s:%d", KORVEL_VERSION_TEXT, file, line);
}

unsigned long _oxl_assertion_count()
{
  return _oxl_assertion_reports.load(std::memory_order_relaxed);
}

bool _oxl_link_checks_held(oxl *output)
{
  if (output == nullptr || !output->link_checks_watched)
    return true;
  // With a mark of 2 and a count of 3, an assertion has been reported since the mark was taken.
  // The count is process-wide, so a report from other work in that time also fails this output.
  if (!output->link_check_failed && output->link_assertion_mark != _oxl_assertion_count()) {
    // Said once; the output keeps the failure until it is closed.
    output->link_check_failed = 1;
    _oxl_error_handler("%pB: the link failed an internal check", output);
  }
  if (!output->link_check_failed)
    return true;
  // Set on every failing call, not just the one that prints, and after the message so that the
  // handler cannot replace the code.
  oxl_set_error(oxl_error_bad_value);
  return false;
}

void _oxl_abort(const char *file, int line, const char *fn)
{
  if (fn != nullptr)
    _oxl_error_handler("OXL %s internal error, aborting at %s:%d in %s\n", KORVEL_VERSION_TEXT, file, line, fn);
  else
    _oxl_error_handler("OXL %s internal error, aborting at %s:%d\n", KORVEL_VERSION_TEXT, file, line);
  _oxl_error_handler("Please report this bug.\n");
  // _exit skips atexit handlers and stdio flushing, so the messages rely on the handler having
  // flushed them, as the default one does.
  _exit(1);
}
