// The Itanium C++ demangler's tree level: the component tree that the parser
// builds and the printer walks, the constant tables both share, the parse
// state and the entry points below the string-level interface of
// <trove/demangle.h>.
//
// A parse allocates nothing itself: the caller attaches a component array
// of twice the name's length and a substitution array of the name's length
// to the parse state.  The tree points into those arrays and into the
// mangled string, which must outlive the printing.
#ifndef TROVE_CP_DEMANGLE_H
#define TROVE_CP_DEMANGLE_H

#include <cstddef>

#include <trove/demangle.h>

// Component kinds; the numbering is part of the interface.
enum dc_kind : int {
  DC_NAME,            // text
  DC_QUAL_NAME,       // L scope, R member
  DC_LOCAL_NAME,      // L function encoding, R entity
  DC_TYPED_NAME,      // L name, R type
  DC_TEMPLATE,        // L template name, R argument list
  DC_TEMPLATE_PARAM,  // number
  DC_FUNCTION_PARAM,  // number (0 is `this')
  DC_CTOR,            // kind, name
  DC_DTOR,            // kind, name
  DC_VTABLE,
  DC_VTT,
  DC_CONSTRUCTION_VTABLE,  // L base type, R derived type
  DC_TYPEINFO,
  DC_TYPEINFO_NAME,
  DC_TYPEINFO_FN,
  DC_THUNK,
  DC_VIRTUAL_THUNK,
  DC_COVARIANT_THUNK,
  DC_JAVA_CLASS,
  DC_GUARD,
  DC_TLS_INIT,
  DC_TLS_WRAPPER,
  DC_REFTEMP,  // L name, R number
  DC_HIDDEN_ALIAS,
  DC_SUB_STD,  // text
  DC_RESTRICT,
  DC_VOLATILE,
  DC_CONST,
  DC_RESTRICT_THIS,
  DC_VOLATILE_THIS,
  DC_CONST_THIS,
  DC_REFERENCE_THIS,
  DC_RVALUE_REFERENCE_THIS,
  DC_VENDOR_TYPE_QUAL,  // L type, R qualifier name
  DC_POINTER,
  DC_REFERENCE,
  DC_RVALUE_REFERENCE,
  DC_COMPLEX,
  DC_IMAGINARY,
  DC_BUILTIN_TYPE,  // table row
  DC_VENDOR_TYPE,
  DC_FUNCTION_TYPE,     // L return type (may be null), R parameters
  DC_ARRAY_TYPE,        // L dimension (may be null), R element type
  DC_PTRMEM_TYPE,       // L class type, R member type
  DC_FIXED_TYPE,        // length type, accum, saturating
  DC_VECTOR_TYPE,       // L dimension, R element type
  DC_ARGLIST,           // L item, R rest
  DC_TEMPLATE_ARGLIST,  // L argument, R rest
  DC_TPARM_OBJ,
  DC_INITIALIZER_LIST,   // L type (may be null), R expression list
  DC_OPERATOR,           // table row
  DC_EXTENDED_OPERATOR,  // operand count, name
  DC_CAST,
  DC_CONVERSION,
  DC_NULLARY,
  DC_UNARY,   // L operator, R operand
  DC_BINARY,  // L operator, R binary arguments
  DC_BINARY_ARGS,
  DC_TRINARY,  // L operator, R trinary argument 1
  DC_TRINARY_ARG1,
  DC_TRINARY_ARG2,
  DC_LITERAL,  // L type, R value name
  DC_LITERAL_NEG,
  DC_JAVA_RESOURCE,
  DC_COMPOUND_NAME,
  DC_CHARACTER,  // one character
  DC_NUMBER,     // long
  DC_DECLTYPE,
  DC_GLOBAL_CONSTRUCTORS,
  DC_GLOBAL_DESTRUCTORS,
  DC_LAMBDA,        // parameter list, number
  DC_DEFAULT_ARG,   // name, number
  DC_UNNAMED_TYPE,  // number
  DC_TRANSACTION_CLONE,
  DC_NONTRANSACTION_CLONE,
  DC_PACK_EXPANSION,
  DC_TAGGED_NAME,  // L name, R tag
  DC_TRANSACTION_SAFE,
  DC_CLONE,       // L encoding, R suffix
  DC_NOEXCEPT,    // L function, R expression (may be null)
  DC_THROW_SPEC,  // L function, R type list (may be null)
  DC_KIND_COUNT
};
static_assert(DC_KIND_COUNT == 81);

// One row of the operator table.
struct demangle_operator_info {
  const char *code;  // two letters
  const char *name;  // printed text
  int len;           // length of name
  int args;          // operand count
};

// How a builtin type prints as the type of a literal.
enum builtin_print_class : int {
  BP_DEFAULT,
  BP_INT,
  BP_UNSIGNED,
  BP_LONG,
  BP_UNSIGNED_LONG,
  BP_LONG_LONG,
  BP_UNSIGNED_LONG_LONG,
  BP_BOOL,
  BP_FLOAT,
  BP_VOID
};

// One row of the builtin-type table.
struct demangle_builtin_type_info {
  const char *name;
  int len;
  const char *java_name;
  int java_len;
  builtin_print_class print;
};

// One row of the standard-substitution table.
struct standard_sub_info {
  char code;
  const char *simple;
  int simple_len;
  const char *full;
  int full_len;
  const char *ctor_name;  // named by a following ctor/dtor; null for none
  int ctor_name_len;
};

constexpr int DEMANGLE_OPERATOR_COUNT = 67;
constexpr int DEMANGLE_BUILTIN_COUNT = 33;
constexpr int STANDARD_SUB_COUNT = 7;

// Sorted by code in byte order, ended by a row of nulls.
extern const demangle_operator_info cplus_demangle_operators[DEMANGLE_OPERATOR_COUNT + 1];
// Indexed by type letter ('a' is row 0), then the D codes from row 26.
extern const demangle_builtin_type_info cplus_demangle_builtin_types[DEMANGLE_BUILTIN_COUNT];
extern const standard_sub_info standard_subs[STANDARD_SUB_COUNT];

// One node of the tree.
struct demangle_component {
  dc_kind kind;
  // How many times the printer is currently inside this node.
  int printing;
  union {
    struct {
      demangle_component *left;
      demangle_component *right;
    } binary;
    struct {  // DC_NAME
      const char *s;
      int len;
    } name;
    struct {  // DC_SUB_STD
      const char *s;
      int len;
    } text;
    const demangle_operator_info *op;
    struct {
      int args;
      demangle_component *name;
    } ext_op;
    struct {  // DC_CTOR (zun_v3_ctor_kinds) and DC_DTOR (zun_v3_dtor_kinds)
      int kind;
      demangle_component *name;
    } xtor;
    const demangle_builtin_type_info *builtin;
    long number;  // template and function parameters, DC_NUMBER
    int character;
    struct {
      demangle_component *length;
      short accum;
      short sat;
    } fixed;
    struct {  // lambdas, default arguments
      demangle_component *sub;
      int num;
    } num_comp;
  } u;
};

// The state of one parse.
struct demangle_parse_state {
  const char *s;     // first character of the mangled name
  const char *send;  // one past its last character
  int options;
  const char *n;  // next character to read
  demangle_component *comps;
  int next_comp;
  int num_comps;
  demangle_component **subs;
  int next_sub;
  int num_subs;
  // The most recent source name or standard substitution, which names a
  // following constructor or destructor.
  demangle_component *last_name;
  int is_expression;
  int is_conversion;
  // Function types currently open (the nesting limit).
  unsigned int fn_depth;
  // Recursive productions currently open (the native-stack guard) and
  // entered so far (the time guard); both hold whatever the options.
  unsigned int depth;
  size_t steps;
};

// Sets up a parse of the first `len` characters of `mangled` (which must be
// zero-terminated after them).  The caller then attaches `comps` (2 * len
// entries) and `subs` (len entries).
void cplus_demangle_init_info(const char *mangled, int options, size_t len, demangle_parse_state *ps);
// <mangled-name>; top_level also accepts clone suffixes (with DEMANGLE_PARAMS).
demangle_component *cplus_demangle_mangled_name(demangle_parse_state *ps, int top_level);
// <type>
demangle_component *cplus_demangle_type(demangle_parse_state *ps);

// Fill a caller-owned component; 0 when the arguments are refused.
int cplus_demangle_fill_name(demangle_component *p, const char *s, int len);
int cplus_demangle_fill_extended_operator(demangle_component *p, int args, demangle_component *name);
int cplus_demangle_fill_ctor(demangle_component *p, enum zun_v3_ctor_kinds kind, demangle_component *name);
int cplus_demangle_fill_dtor(demangle_component *p, enum zun_v3_dtor_kinds kind, demangle_component *name);

// Print a tree into a new heap string the caller frees.  The buffer is first
// sized from `estimate`.  *palc gets the allocated size, 1 when memory ran
// out, 0 when printing failed.
char *cplus_demangle_print(int options, demangle_component *tree, int estimate, size_t *palc);
// Print a tree through a callback; 1 unless printing failed.
int cplus_demangle_print_callback(int options, demangle_component *tree, demangle_callbackref callback, void *opaque);

#endif
