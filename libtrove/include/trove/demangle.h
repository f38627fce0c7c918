// The demanglers' public interface: the option word shared by every
// demangler, the styles and the dispatcher, and the entry points of the
// Itanium C++ (with its Java form), D, legacy Rust and Ada demanglers.
#ifndef TROVE_DEMANGLE_H
#define TROVE_DEMANGLE_H

#include <cstddef>

// Option word bits.
constexpr int DEMANGLE_NO_OPTS = 0;
constexpr int DEMANGLE_PARAMS = 0x1;
constexpr int DEMANGLE_ANSI = 0x2;
constexpr int DEMANGLE_JAVA = 0x4;
constexpr int DEMANGLE_VERBOSE = 0x8;
constexpr int DEMANGLE_TYPES = 0x10;
constexpr int DEMANGLE_RET_POSTFIX = 0x20;
constexpr int DEMANGLE_RET_DROP = 0x40;
constexpr int DEMANGLE_AUTO = 0x100;
constexpr int DEMANGLE_ZUN_V3 = 0x4000;
constexpr int DEMANGLE_RUDA = 0x8000;
constexpr int DEMANGLE_DLANG = 0x10000;
constexpr int DEMANGLE_RUST = 0x20000;
constexpr int DEMANGLE_NO_RECURSE_LIMIT = 0x40000;
constexpr int DEMANGLE_STYLE_MASK =
    DEMANGLE_AUTO | DEMANGLE_ZUN_V3 | DEMANGLE_JAVA | DEMANGLE_RUDA | DEMANGLE_DLANG | DEMANGLE_RUST;
static_assert(DEMANGLE_STYLE_MASK == 0x3C104);

// A demangling style is its style bits.
enum demangling_styles {
  no_demangling = -1,
  unknown_demangling = 0,
  auto_demangling = DEMANGLE_AUTO,
  zun_v3_demangling = DEMANGLE_ZUN_V3,
  java_demangling = DEMANGLE_JAVA,
  ruda_demangling = DEMANGLE_RUDA,
  dlang_demangling = DEMANGLE_DLANG,
  rust_demangling = DEMANGLE_RUST,
};

struct demangler_engine {
  const char *demangling_style_name;
  enum demangling_styles demangling_style;
  const char *demangling_style_doc;
};

// The style table, ended by a row with a null name.
extern const demangler_engine libtrove_demanglers[];
// The process-wide current style (initially auto).
extern enum demangling_styles current_demangling_style;

enum demangling_styles cplus_demangle_set_style(enum demangling_styles style);
enum demangling_styles cplus_demangle_name_to_style(const char *name);

// The dispatcher: a new heap string the caller frees, or null when nothing
// was demangled.
char *cplus_demangle(const char *mangled, int options);
// The demanglers of today's schemes that the style bits of options name
// (the C++ ABI with legacy Rust, Java, Ada, D), in that order: true when
// the answer is settled (*result, null when the name was refused), false
// when none claimed the name (*result null), so that an older scheme may
// still try.
bool cplus_demangle_current_schemes(const char *mangled, int options, char **result);

// Text arrives in pieces, each also zero-terminated.
typedef void (*demangle_callbackref)(const char *text, size_t len, void *opaque);

// Itanium C++ ABI and its Java form.
char *cplus_demangle_v3(const char *mangled, int options);
int cplus_demangle_v3_callback(const char *mangled, int options, demangle_callbackref callback, void *opaque);
char *java_demangle_v3(const char *mangled);
int java_demangle_v3_callback(const char *mangled, demangle_callbackref callback, void *opaque);

// Constructor and destructor kinds of a mangled name's innermost name.
enum zun_v3_ctor_kinds {
  zun_v3_complete_object_ctor = 1,
  zun_v3_base_object_ctor,
  zun_v3_complete_object_allocating_ctor,
  zun_v3_unified_ctor,
  zun_v3_object_ctor_group,
};
enum zun_v3_dtor_kinds {
  zun_v3_deleting_dtor = 1,
  zun_v3_complete_object_dtor,
  zun_v3_base_object_dtor,
  zun_v3_unified_dtor,
  zun_v3_object_dtor_group,
};
enum zun_v3_ctor_kinds is_zun_v3_mangled_ctor(const char *name);
enum zun_v3_dtor_kinds is_zun_v3_mangled_dtor(const char *name);

// D, legacy Rust and Ada.
char *dlang_demangle(const char *mangled, int options);
int rust_is_mangled(const char *sym);
void rust_demangle_sym(char *sym);
char *rust_demangle(const char *mangled, int options);
char *ada_demangle(const char *mangled, int options);

#endif
