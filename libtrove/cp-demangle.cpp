// Entry points of the Itanium C++ demangler: classify the name, provide the
// parser's arrays for the call, parse, print.
#include <trove/cp-demangle.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Names longer than this are refused unless DEMANGLE_NO_RECURSE_LIMIT.
constexpr size_t kLengthLimit = 1024;
// Names up to this length parse with arrays in the call frame; longer ones
// take them from the heap.
constexpr size_t kInlineLength = 128;

// The component array (2 x length) and substitution array (length) of one
// call, released on return.
class parse_storage {
public:
  parse_storage() = default;
  parse_storage(const parse_storage &) = delete;
  parse_storage &operator=(const parse_storage &) = delete;
  ~parse_storage() { std::free(heap); }

  bool attach(demangle_parse_state *ps, size_t len)
  {
    if (len <= kInlineLength) {
      ps->comps = inline_comps;
      ps->subs = inline_subs;
      return true;
    }
    constexpr size_t per_char = 2 * sizeof(demangle_component) + sizeof(demangle_component *);
    if (len > static_cast<size_t>(INT_MAX / 2) || len > SIZE_MAX / per_char)
      return false;
    heap = std::malloc(len * per_char);
    if (!heap)
      return false;
    ps->comps = static_cast<demangle_component *>(heap);
    ps->subs = reinterpret_cast<demangle_component **>(ps->comps + 2 * len);
    return true;
  }

private:
  demangle_component inline_comps[2 * kInlineLength];
  demangle_component *inline_subs[kInlineLength];
  void *heap = nullptr;
};

demangle_component *take_component(demangle_parse_state *ps)
{
  if (ps->next_comp >= ps->num_comps)
    return nullptr;
  demangle_component *p = &ps->comps[ps->next_comp++];
  p->printing = 0;
  return p;
}

// _GLOBAL_ [._$] I|D _ <rest>: the static constructors or destructors of a
// file, keyed to a mangled encoding or a plain name.
demangle_component *global_xtors(demangle_parse_state *ps, bool ctors)
{
  ps->n = ps->s + 11;
  demangle_component *inner;
  if (ps->n[0] == '_' && ps->n[1] == 'Z')
    inner = cplus_demangle_mangled_name(ps, 0);
  else {
    inner = take_component(ps);
    if (!cplus_demangle_fill_name(inner, ps->n, static_cast<int>(ps->send - ps->n)))
      inner = nullptr;
  }
  ps->n = ps->send;
  demangle_component *p = inner ? take_component(ps) : nullptr;
  if (!p)
    return nullptr;
  p->kind = ctors ? DC_GLOBAL_CONSTRUCTORS : DC_GLOBAL_DESTRUCTORS;
  p->u.binary.left = inner;
  p->u.binary.right = nullptr;
  return p;
}

// Parses a name as the demangling entry points do; null when it does not
// demangle.
demangle_component *parse(const char *mangled, int options, demangle_parse_state *ps, parse_storage &storage)
{
  if (!mangled)
    return nullptr;
  enum { as_type, as_mangled, as_ctors, as_dtors } form;
  if (mangled[0] == '_' && mangled[1] == 'Z')
    form = as_mangled;
  else if (std::strncmp(mangled, "_GLOBAL_", 8) == 0 &&
           (mangled[8] == '.' || mangled[8] == '_' || mangled[8] == '$') &&
           (mangled[9] == 'I' || mangled[9] == 'D') && mangled[10] == '_')
    form = mangled[9] == 'I' ? as_ctors : as_dtors;
  else if (options & DEMANGLE_TYPES)
    form = as_type;
  else
    return nullptr;

  size_t len = std::strlen(mangled);
  if (!(options & DEMANGLE_NO_RECURSE_LIMIT) && len > kLengthLimit)
    return nullptr;
  cplus_demangle_init_info(mangled, options, len, ps);
  if (!storage.attach(ps, len))
    return nullptr;

  demangle_component *tree;
  switch (form) {
  case as_type:
    tree = cplus_demangle_type(ps);
    break;
  case as_mangled:
    tree = cplus_demangle_mangled_name(ps, 1);
    break;
  default:
    tree = global_xtors(ps, form == as_ctors);
    break;
  }
  // With parameters the whole name must be used; without, the parameters
  // were not looked at.
  if ((options & DEMANGLE_PARAMS) && *ps->n != '\0')
    return nullptr;
  return tree;
}

// The innermost name of a mangled name, when it is a constructor or
// destructor.
const demangle_component *innermost_xtor(const char *mangled, demangle_parse_state *ps, parse_storage &storage)
{
  if (!mangled)
    return nullptr;
  cplus_demangle_init_info(mangled, DEMANGLE_ZUN_V3, std::strlen(mangled), ps);
  if (!storage.attach(ps, std::strlen(mangled)))
    return nullptr;
  const demangle_component *p = cplus_demangle_mangled_name(ps, 1);
  while (p) {
    switch (p->kind) {
    case DC_TYPED_NAME:
    case DC_TEMPLATE:
      p = p->u.binary.left;
      break;
    case DC_QUAL_NAME:
    case DC_LOCAL_NAME:
      p = p->u.binary.right;
      break;
    case DC_CTOR:
    case DC_DTOR:
      return p;
    default:
      return nullptr;
    }
  }
  return nullptr;
}

}  // namespace

char *cplus_demangle_v3(const char *mangled, int options)
{
  demangle_parse_state ps;
  parse_storage storage;
  demangle_component *tree = parse(mangled, options, &ps, storage);
  if (!tree)
    return nullptr;
  size_t alc;
  return cplus_demangle_print(options, tree, 0, &alc);
}

int cplus_demangle_v3_callback(const char *mangled, int options, demangle_callbackref callback, void *opaque)
{
  demangle_parse_state ps;
  parse_storage storage;
  demangle_component *tree = parse(mangled, options, &ps, storage);
  if (!tree)
    return 0;
  return cplus_demangle_print_callback(options, tree, callback, opaque);
}

constexpr int kJavaOptions = DEMANGLE_PARAMS | DEMANGLE_JAVA | DEMANGLE_RET_POSTFIX;
static_assert(kJavaOptions == 37);

char *java_demangle_v3(const char *mangled) { return cplus_demangle_v3(mangled, kJavaOptions); }

int java_demangle_v3_callback(const char *mangled, demangle_callbackref callback, void *opaque)
{
  return cplus_demangle_v3_callback(mangled, kJavaOptions, callback, opaque);
}

enum zun_v3_ctor_kinds is_zun_v3_mangled_ctor(const char *name)
{
  demangle_parse_state ps;
  parse_storage storage;
  const demangle_component *p = innermost_xtor(name, &ps, storage);
  if (!p || p->kind != DC_CTOR)
    return static_cast<zun_v3_ctor_kinds>(0);
  return static_cast<zun_v3_ctor_kinds>(p->u.xtor.kind);
}

enum zun_v3_dtor_kinds is_zun_v3_mangled_dtor(const char *name)
{
  demangle_parse_state ps;
  parse_storage storage;
  const demangle_component *p = innermost_xtor(name, &ps, storage);
  if (!p || p->kind != DC_DTOR)
    return static_cast<zun_v3_dtor_kinds>(0);
  return static_cast<zun_v3_dtor_kinds>(p->u.xtor.kind);
}
