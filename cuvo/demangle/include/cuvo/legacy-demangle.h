// The demangler of cuvo: the current demanglers of the support library
// first, then the C++ encodings that compilers used before the Itanium ABI
// (the older ZUN encoding and the Lucid, ARM, HP and EDG variants of the
// cfront encoding), with the style table and the old operator-name table.
#ifndef CUVO_LEGACY_DEMANGLE_H
#define CUVO_LEGACY_DEMANGLE_H

#include <trove/demangle.h>

#include <cstddef>

// Style bits of the older encodings, beside the support library's option
// word bits (DEMANGLE_PARAMS, DEMANGLE_ANSI, DEMANGLE_JAVA, DEMANGLE_AUTO,
// DEMANGLE_ZUN_V3, DEMANGLE_RUDA, DEMANGLE_DLANG, DEMANGLE_RUST).
constexpr int DEMANGLE_ZUN = 0x200;
constexpr int DEMANGLE_LUCID = 0x400;
constexpr int DEMANGLE_ARM = 0x800;
constexpr int DEMANGLE_HP = 0x1000;
constexpr int DEMANGLE_EDG = 0x2000;
// Every style bit, the Java bit among them.
constexpr int LEGACY_DEMANGLE_STYLE_MASK = DEMANGLE_AUTO | DEMANGLE_ZUN | DEMANGLE_LUCID | DEMANGLE_ARM | DEMANGLE_HP |
                                           DEMANGLE_EDG | DEMANGLE_ZUN_V3 | DEMANGLE_JAVA | DEMANGLE_RUDA |
                                           DEMANGLE_DLANG | DEMANGLE_RUST;
static_assert(LEGACY_DEMANGLE_STYLE_MASK == 0x3FF04);

// The style table: none, auto, zun, lucid, arm, hp, edg, zun-v3, java,
// ruda, dlang, rust, then a row with a null name and style 0.  The style
// in force when an option word names none is the support library's
// current_demangling_style.
extern const demangler_engine legacy_demanglers[];

// Demangles a symbol name: a new heap text the caller frees, or null when
// the name is not one we can demangle (the caller then shows it as it
// is).  Names from files are safe input: a crafted name gives null, never
// a crash or a long run.
char *legacy_cplus_demangle(const char *mangled, int options);

// When opname is an operator name of the older encodings ("__pl",
// "op$plus", "type$i", "__opi", ...), writes "operator" and the operator
// text into result (size bytes, terminator included) and returns 1.
// Returns 0 when it is not, or when the text would not fit; result then
// holds the empty text (when size is not 0).
int cplus_demangle_opname(const char *opname, char *result, size_t size, int options);

// The code of the first operator row whose text is opname and whose ANSI
// flag equals the DEMANGLE_ANSI bit of options; null when there is none.
const char *cplus_mangle_opname(const char *opname, int options);

// Replaces the first of the marker characters ('$' by default; '.' and
// '$' always count) that the older encodings put into special names.
void set_cplus_marker_for_demangling(int ch);

#endif
