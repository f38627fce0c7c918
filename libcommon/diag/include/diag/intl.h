// The message catalogue: _() translates a message, N_() marks one for
// translation where it is defined, G_() marks engine formats.
#ifndef DIAG_INTL_H
#define DIAG_INTL_H

#include <libintl.h>

#define _(msgid) gettext(msgid)
#define N_(msgid) msgid
#define G_(msgid) msgid

#endif
