// Reporting: every message goes to the client's diagnostic hook with a
// level, a warning reason and a location; the library never prints.
#include "internal.h"

#include <diag/rich-location.h>

#include <cerrno>
#include <libintl.h>

namespace {

// The location of the last token lexed (0 before any token of the current
// run); in traditional mode the directive's line or the current line.
source_location automatic_location(cpp_reader *pfile)
{
  // Traditional mode takes its place from the line table, not from the token run, so this test has
  // to come before cur_token is touched.
  if (pfile->opts.traditional) {
    if (pfile->state.in_directive)
      return pfile->directive_line;
    return pfile->line_table->highest_line;
  }
  // At the base of the run there is no previous token, and cur_token - 1 would point outside the
  // run.
  if (pfile->cur_token == pfile->cur_run->base)
    return 0;
  // A temporary token may carry the location of what it copies, from a
  // macro's definition: the location it inherited is where lexing is.
  const cpp_token *last = pfile->cur_token - 1;
  return last == pfile->temp_slot ? pfile->temp_location : last->location;
}

// Builds a rich_location from a plain one for the hook. The result is the hook's own answer, and
// false also stands for "no hook installed", so callers can't tell the two apart.
bool cpp_diagnostic_with_line(cpp_reader *pfile, int level, int reason, source_location loc, unsigned column,
                              const char *msgid, va_list *ap)
{
  // A reader without a hook has nobody to tell.
  if (!pfile->cb.diagnostic)
    return false;
  rich_location richloc(pfile->line_table, loc);
  // Column 0 means "no column given" and leaves the column that loc itself implies.
  if (column)
    richloc.override_column(static_cast<int>(column));
  return pfile->cb.diagnostic(pfile, level, reason, &richloc, dgettext("duvedu", msgid), ap);
}

}  // namespace

// For callers that already hold a rich_location: it goes to the hook as it is, with no column
// override.
bool cpp_diagnostic_at(cpp_reader *pfile, int level, int reason, rich_location *richloc, const char *msgid,
                       va_list *ap)
{
  if (!pfile->cb.diagnostic)
    return false;
  return pfile->cb.diagnostic(pfile, level, reason, richloc, dgettext("duvedu", msgid), ap);
}

// Needs the enclosing function to have parameters named pfile and msgid, with msgid the last one
// before the "...". It declares locals and returns, so it must be the whole body. va_end runs
// before the return because ret holds the result.
#define REPORT(level, reason, loc, column)                                            \
  va_list ap;                                                                         \
  va_start(ap, msgid);                                                                \
  bool ret = cpp_diagnostic_with_line(pfile, level, reason, loc, column, msgid, &ap); \
  va_end(ap);                                                                         \
  return ret

// Places the message at the last token lexed; callers that know a better place use
// cpp_error_with_line or cpp_error_at.
bool cpp_error(cpp_reader *pfile, int level, const char *msgid, ...)
{
  REPORT(level, CPP_REASON_NONE, automatic_location(pfile), 0);
}

// Reports an internal error with the source position handed in; it returns like other reports and
// does not stop the program.
bool _cpp_internal_error(cpp_reader *pfile, const char *file, int line, const char *function)
{
  return cpp_error(pfile, CPP_LEVEL_ICE, "in %s, at %s:%d", function, file, line);
}

bool cpp_warning(cpp_reader *pfile, int reason, const char *msgid, ...)
{
  REPORT(CPP_LEVEL_WARNING, reason, automatic_location(pfile), 0);
}

bool cpp_pedwarning(cpp_reader *pfile, int reason, const char *msgid, ...)
{
  REPORT(CPP_LEVEL_PEDWARN, reason, automatic_location(pfile), 0);
}

bool cpp_warning_syshdr(cpp_reader *pfile, int reason, const char *msgid, ...)
{
  REPORT(CPP_LEVEL_WARNING_SYSHDR, reason, automatic_location(pfile), 0);
}

// Here the caller supplies the location, so the state of the lexer plays no part; a column of 0
// keeps the location's own.
bool cpp_error_with_line(cpp_reader *pfile, int level, source_location src_loc, unsigned column, const char *msgid,
                         ...)
{
  REPORT(level, CPP_REASON_NONE, src_loc, column);
}

bool cpp_warning_with_line(cpp_reader *pfile, int reason, source_location src_loc, unsigned column, const char *msgid,
                           ...)
{
  REPORT(CPP_LEVEL_WARNING, reason, src_loc, column);
}

bool cpp_pedwarning_with_line(cpp_reader *pfile, int reason, source_location src_loc, unsigned column,
                              const char *msgid, ...)
{
  REPORT(CPP_LEVEL_PEDWARN, reason, src_loc, column);
}

bool cpp_warning_with_line_syshdr(cpp_reader *pfile, int reason, source_location src_loc, unsigned column,
                                  const char *msgid, ...)
{
  REPORT(CPP_LEVEL_WARNING_SYSHDR, reason, src_loc, column);
}

bool cpp_error_at(cpp_reader *pfile, int level, source_location src_loc, const char *msgid, ...)
{
  REPORT(level, CPP_REASON_NONE, src_loc, 0);
}

// Written out without REPORT because that macro goes through cpp_diagnostic_with_line, which
// accepts only a plain source_location.
bool cpp_error_at(cpp_reader *pfile, int level, rich_location *richloc, const char *msgid, ...)
{
  va_list ap;
  va_start(ap, msgid);
  bool ret = cpp_diagnostic_at(pfile, level, CPP_REASON_NONE, richloc, msgid, &ap);
  va_end(ap);
  return ret;
}

#undef REPORT

// The translated message is passed as an argument to "%s: %s", so a percent sign in it is not read
// as a format. errno must still hold the failure when this is called.
bool cpp_errno(cpp_reader *pfile, int level, const char *msgid)
{
  return cpp_error(pfile, level, "%s: %s", dgettext("duvedu", msgid), xstrerror(errno));
}

bool cpp_errno_filename(cpp_reader *pfile, int level, const char *filename, source_location loc)
{
  // A null or empty name is shown as standard output, so the message still names a target.
  if (!filename || !*filename)
    filename = dgettext("duvedu", "stdout");
  return cpp_error_at(pfile, level, loc, "%s: %s", filename, xstrerror(errno));
}
