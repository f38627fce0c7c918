// Object attributes: build properties recorded as tag/value pairs per
// vendor.  Vendor 0 is the processor vendor named by the back end
// ("aeabi" for ARM), vendor 1 the generic vendor "zun".  Tags up to 70 sit
// in a fixed array per vendor; larger ones in a list kept in tag order.
//
// The section:
//   'A'
//   vendor subsection*:  u32 length (counting itself) | vendor name NUL |
//                        tag subsection*
//   tag subsection:      uleb128 tag (1 = whole file) | u32 length (counting
//                        the tag and itself) | attributes
//   attribute:           uleb128 tag | uleb128 integer and/or string NUL,
//                        by the tag's argument type
// Lengths are in the data byte order.  The writer makes one tag-1
// subsection per vendor, processor vendor first.

#include "elf-oxl.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *GENERIC_VENDOR = "zun";
constexpr unsigned int LAST_KNOWN_TAG = NUM_KNOWN_OBJ_ATTRIBUTES - 1;

const char *vendor_name(oxl *abfd, int vendor)
{
  return vendor == OBJ_ATTR_PROC ? get_elf_backend_data(abfd)->obj_attrs_vendor : GENERIC_VENDOR;
}

// The slot of a tag: the array for known tags (overwritten), a new list
// node after every node of a smaller or equal tag otherwise.
obj_attribute *elf_new_obj_attr(oxl *abfd, int vendor, unsigned int tag)
{
  if (tag <= LAST_KNOWN_TAG)
    return &elf_known_obj_attributes(abfd)[vendor][tag];
  auto *node = static_cast<obj_attribute_list *>(oxl_zalloc(abfd, sizeof(obj_attribute_list)));
  if (node == nullptr)
    return nullptr;
  node->tag = tag;
  obj_attribute_list **pp = &elf_other_obj_attributes(abfd)[vendor];
  while (*pp != nullptr && (*pp)->tag <= tag)
    pp = &(*pp)->next;
  node->next = *pp;
  *pp = node;
  return &node->attr;
}

bool is_default_attr(const obj_attribute *attr)
{
  if ((attr->type & ATTR_TYPE_FLAG_ERROR) != 0)
    return true;
  if ((attr->type & ATTR_TYPE_FLAG_INT_VAL) != 0 && attr->i != 0)
    return false;
  if ((attr->type & ATTR_TYPE_FLAG_STR_VAL) != 0 && attr->s != nullptr && *attr->s != 0)
    return false;
  return (attr->type & ATTR_TYPE_FLAG_NO_DEFAULT) == 0;
}

unsigned int uleb128_size(uint64_t value)
{
  unsigned int size = 1;
  while ((value >>= 7) != 0)
    size++;
  return size;
}

oxl_size_type obj_attr_size(unsigned int tag, const obj_attribute *attr)
{
  if (is_default_attr(attr))
    return 0;
  oxl_size_type size = uleb128_size(tag);
  if ((attr->type & ATTR_TYPE_FLAG_INT_VAL) != 0)
    size += uleb128_size(attr->i);
  if ((attr->type & ATTR_TYPE_FLAG_STR_VAL) != 0)
    size += (attr->s != nullptr ? strlen(attr->s) : 0) + 1;
  return size;
}

oxl_size_type vendor_obj_attr_size(oxl *abfd, int vendor)
{
  const char *name = vendor_name(abfd, vendor);
  if (name == nullptr)
    return 0;
  const obj_attribute *attr = elf_known_obj_attributes(abfd)[vendor];
  oxl_size_type size = 0;
  for (unsigned int tag = 2; tag <= LAST_KNOWN_TAG; tag++)
    size += obj_attr_size(tag, &attr[tag]);
  for (const obj_attribute_list *l = elf_other_obj_attributes(abfd)[vendor]; l != nullptr; l = l->next)
    size += obj_attr_size(l->tag, &l->attr);
  // Length word, name and NUL, subsection tag byte and length word.
  return size == 0 ? 0 : size + strlen(name) + 10;
}

oxl_byte *write_uleb128(oxl_byte *p, uint64_t value)
{
  do {
    oxl_byte c = value & 0x7f;
    value >>= 7;
    if (value != 0)
      c |= 0x80;
    *p++ = c;
  } while (value != 0);
  return p;
}

oxl_byte *write_obj_attribute(oxl_byte *p, unsigned int tag, const obj_attribute *attr)
{
  if (is_default_attr(attr))
    return p;
  p = write_uleb128(p, tag);
  if ((attr->type & ATTR_TYPE_FLAG_INT_VAL) != 0)
    p = write_uleb128(p, attr->i);
  if ((attr->type & ATTR_TYPE_FLAG_STR_VAL) != 0) {
    const char *s = attr->s != nullptr ? attr->s : "";
    size_t len = strlen(s) + 1;
    memcpy(p, s, len);
    p += len;
  }
  return p;
}

oxl_byte *write_vendor(oxl *abfd, oxl_byte *p, int vendor, oxl_size_type size)
{
  const char *name = vendor_name(abfd, vendor);
  const size_t namelen = strlen(name) + 1;
  const elf_backend_table *bed = get_elf_backend_data(abfd);

  oxl_put_32(abfd, size, p);
  p += 4;
  memcpy(p, name, namelen);
  p += namelen;
  *p++ = 1;
  oxl_put_32(abfd, size - 4 - namelen, p);
  p += 4;

  const obj_attribute *attr = elf_known_obj_attributes(abfd)[vendor];
  for (int pos = 2; pos <= static_cast<int>(LAST_KNOWN_TAG); pos++) {
    int tag = bed->obj_attrs_order != nullptr ? bed->obj_attrs_order(pos) : pos;
    if (tag < 0 || tag > static_cast<int>(LAST_KNOWN_TAG))
      continue;
    p = write_obj_attribute(p, static_cast<unsigned int>(tag), &attr[tag]);
  }
  for (const obj_attribute_list *l = elf_other_obj_attributes(abfd)[vendor]; l != nullptr; l = l->next)
    p = write_obj_attribute(p, l->tag, &l->attr);
  return p;
}

}  // namespace

// ---- Size and contents of the section --------------------------------------------------------

oxl_size_type oxl_elf_obj_attr_size(oxl *abfd)
{
  oxl_size_type size = vendor_obj_attr_size(abfd, OBJ_ATTR_PROC) + vendor_obj_attr_size(abfd, OBJ_ATTR_GEN);
  return size == 0 ? 0 : size + 1;
}

void oxl_elf_set_obj_attr_contents(oxl *abfd, oxl_byte *contents, oxl_size_type size)
{
  const oxl_size_type sizes[2] = {vendor_obj_attr_size(abfd, OBJ_ATTR_PROC), vendor_obj_attr_size(abfd, OBJ_ATTR_GEN)};
  // Checked before anything is written, so a wrong size never writes past
  // the caller's buffer.
  if (size != 1 + sizes[0] + sizes[1])
    _oxl_abort(__FILE__, __LINE__, "oxl_elf_set_obj_attr_contents");
  oxl_byte *p = contents;
  *p++ = 'A';
  for (int vendor = OBJ_ATTR_PROC; vendor <= OBJ_ATTR_GEN; vendor++)
    if (sizes[vendor] != 0)
      p = write_vendor(abfd, p, vendor, sizes[vendor]);
}

// ---- Queries and settings ----------------------------------------------------------------------

int _oxl_elf_obj_attrs_arg_type(oxl *abfd, int vendor, unsigned int tag)
{
  switch (vendor) {
  case OBJ_ATTR_PROC: {
    const elf_backend_table *bed = get_elf_backend_data(abfd);
    if (bed->obj_attrs_arg_type != nullptr)
      return bed->obj_attrs_arg_type(static_cast<int>(tag));
    // A back end without processor attributes: the generic rules.
    [[fallthrough]];
  }
  case OBJ_ATTR_GEN:
    if (tag == Tag_compatibility)
      return ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL;
    return (tag & 1) != 0 ? ATTR_TYPE_FLAG_STR_VAL : ATTR_TYPE_FLAG_INT_VAL;
  default:
    _oxl_abort(__FILE__, __LINE__, "_oxl_elf_obj_attrs_arg_type");
  }
}

unsigned int oxl_elf_get_obj_attr_int(oxl *abfd, int vendor, unsigned int tag)
{
  if (tag <= LAST_KNOWN_TAG)
    return elf_known_obj_attributes(abfd)[vendor][tag].i;
  for (const obj_attribute_list *l = elf_other_obj_attributes(abfd)[vendor]; l != nullptr && l->tag <= tag;
       l = l->next)
    if (l->tag == tag)
      return l->attr.i;
  return 0;
}

char *_oxl_elf_attr_strdup(oxl *abfd, const char *s)
{
  size_t len = strlen(s) + 1;
  auto *copy = static_cast<char *>(oxl_alloc(abfd, len));
  if (copy != nullptr)
    memcpy(copy, s, len);
  return copy;
}

// The add functions report an attribute that could not be stored (the
// arena is exhausted): false, with the error code saying so.  A string
// that cannot be copied leaves the slot as it was.
// An integer attribute whose argument type is known already.
static bool add_obj_attr_int_typed(oxl *abfd, int vendor, unsigned int tag, int type, unsigned int i)
{
  obj_attribute *attr = elf_new_obj_attr(abfd, vendor, tag);
  if (attr == nullptr)
    return false;
  attr->type = type;
  attr->i = i;
  return true;
}

bool oxl_elf_add_obj_attr_int(oxl *abfd, int vendor, unsigned int tag, unsigned int i)
{
  return add_obj_attr_int_typed(abfd, vendor, tag, _oxl_elf_obj_attrs_arg_type(abfd, vendor, tag), i);
}

bool oxl_elf_add_obj_attr_string(oxl *abfd, int vendor, unsigned int tag, const char *s)
{
  char *copy = _oxl_elf_attr_strdup(abfd, s);
  if (copy == nullptr)
    return false;
  obj_attribute *attr = elf_new_obj_attr(abfd, vendor, tag);
  if (attr == nullptr)
    return false;
  attr->type = _oxl_elf_obj_attrs_arg_type(abfd, vendor, tag);
  attr->s = copy;
  return true;
}

bool oxl_elf_add_obj_attr_int_string(oxl *abfd, int vendor, unsigned int tag, unsigned int i, const char *s)
{
  char *copy = _oxl_elf_attr_strdup(abfd, s);
  if (copy == nullptr)
    return false;
  obj_attribute *attr = elf_new_obj_attr(abfd, vendor, tag);
  if (attr == nullptr)
    return false;
  attr->type = _oxl_elf_obj_attrs_arg_type(abfd, vendor, tag);
  attr->i = i;
  attr->s = copy;
  return true;
}

void _oxl_elf_copy_obj_attributes(oxl *ibfd, oxl *obfd)
{
  if (oxl_get_flavour(ibfd) != OXL_FLAVOUR_ELF || oxl_get_flavour(obfd) != OXL_FLAVOUR_ELF)
    return;
  for (int vendor = OBJ_ATTR_PROC; vendor <= OBJ_ATTR_GEN; vendor++) {
    const obj_attribute *in = elf_known_obj_attributes(ibfd)[vendor];
    obj_attribute *out = elf_known_obj_attributes(obfd)[vendor];
    for (unsigned int tag = 2; tag <= LAST_KNOWN_TAG; tag++) {
      out[tag].type = in[tag].type;
      out[tag].i = in[tag].i;
      if (in[tag].s != nullptr && *in[tag].s != 0)
        out[tag].s = _oxl_elf_attr_strdup(obfd, in[tag].s);
    }
    for (const obj_attribute_list *l = elf_other_obj_attributes(ibfd)[vendor]; l != nullptr; l = l->next) {
      const int kind = l->attr.type & (ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL);
      if (kind == ATTR_TYPE_FLAG_STR_VAL)
        oxl_elf_add_obj_attr_string(obfd, vendor, l->tag, l->attr.s != nullptr ? l->attr.s : "");
      else if (kind == (ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL))
        oxl_elf_add_obj_attr_int_string(obfd, vendor, l->tag, l->attr.i, l->attr.s != nullptr ? l->attr.s : "");
      else if (kind == ATTR_TYPE_FLAG_INT_VAL)
        oxl_elf_add_obj_attr_int(obfd, vendor, l->tag, l->attr.i);
      else
        _oxl_abort(__FILE__, __LINE__, "_oxl_elf_copy_obj_attributes");
    }
  }
}

// ---- Reading the section --------------------------------------------------------------------------

namespace {

// A string of the section at the cursor, which moves past its NUL.  The
// section's bytes are followed by a NUL, so the text of a string cut off
// by the end still ends there (and the cursor at the end).
const char *attribute_string(byte_reader &section)
{
  const char *s = reinterpret_cast<const char *>(section.here());
  section.skip(strnlen(s, section.left()) + 1);
  return s;
}

// A ULEB128 number at the cursor that may not run past limit.
unsigned int uleb_until(byte_reader &section, size_t limit)
{
  // Tags and most values are one byte.
  if (section.pos < limit && section.pos < section.length && section.data[section.pos] < 0x80)
    return section.data[section.pos++];
  byte_reader bounded = section.until(limit);
  const uint64_t v = bounded.uleb();
  section.seek(bounded.pos);
  return static_cast<unsigned int>(v);
}

// The argument type of a processor tag.  The back end's answer for the
// small tags is kept, per thread, for the last back end asked: a section
// names a few dozen tags, each file of a walk the same ones.
int proc_tag_type(int (*arg_type)(int), unsigned int tag)
{
  constexpr unsigned int kept = 128;
  struct type_table {
    int (*arg_type)(int);
    signed char types[kept];
  };
  thread_local type_table table{};
  if (tag >= kept)
    return arg_type(static_cast<int>(tag));
  if (table.arg_type != arg_type) {
    for (unsigned int t = 0; t < kept; t++)
      table.types[t] = static_cast<signed char>(arg_type(static_cast<int>(t)));
    table.arg_type = arg_type;
  }
  return table.types[tag];
}

// The attributes of a section's bytes (size of them, a NUL after them), as
// a sink takes them: into the store, or one tag's value looked for.
//
// "A", then vendor subsections: a 4-byte length (itself included), the
// vendor's name, and the vendor's subsections: a ULEB128 tag, a 4-byte
// length (the tag included) and, for tag 1 (the whole file), the
// attributes.  A length read below always has more than 4 bytes left
// after its position.
template <class Sink>
void walk_attributes(oxl *abfd, const oxl_byte *buf, oxl_size_type size, Sink &sink)
{
  const char *gvendor = get_elf_backend_data(abfd)->obj_attrs_vendor;
  byte_reader section = oxl_data_reader(abfd, buf, size);
  if (section.u8() != 'A')
    return;
  oxl_size_type remaining = size - 1;
  while (remaining != 0 && section.left() > 4) {
    const size_t p = section.pos;
    oxl_size_type section_len = section.u32();
    if (section_len == 0)
      break;
    if (section_len > remaining)
      section_len = remaining;
    if (section_len <= 4) {
      _oxl_error_handler("%pB: error: attribute section length too small: %ld", abfd, static_cast<long>(section_len));
      break;
    }
    const char *name = reinterpret_cast<const char *>(section.here());
    const oxl_size_type namelen = strnlen(name, static_cast<size_t>(section_len - 4)) + 1;
    if (namelen >= section_len - 4)
      break;
    int vendor;
    if (gvendor != nullptr && strcmp(name, gvendor) == 0)
      vendor = OBJ_ATTR_PROC;
    else if (strcmp(name, GENERIC_VENDOR) == 0)
      vendor = OBJ_ATTR_GEN;
    else {
      // Another vendor's subsection: skipped whole.
      section.seek(p + section_len);
      remaining -= section_len;
      continue;
    }

    oxl_size_type body = section_len - 4 - namelen;
    section.skip(namelen);
    bool done = false;
    while (!section.at_end() && body != 0) {
      const size_t tag_start = section.pos;
      const unsigned int subsection_tag = static_cast<unsigned int>(section.uleb());
      const size_t tag_bytes = section.pos - tag_start;
      if (section.left() <= 4) {
        done = true;
        break;
      }
      oxl_size_type subsection_len = section.u32();
      if (subsection_len == 0)
        break;
      if (subsection_len > body)
        subsection_len = body;
      // Where the subsection ends; never before where its attributes start.
      oxl_size_type subsection_end = tag_start + subsection_len;
      if (subsection_len < tag_bytes + 4)
        subsection_end = section.pos;
      if (subsection_end > size)
        subsection_end = size;
      if (subsection_tag == 1) {
        // The numbers end inside the subsection; a string may run past it.
        // The argument types of the processor's tags are the back end's.
        int (*const proc_arg_type)(int) =
            vendor == OBJ_ATTR_PROC ? get_elf_backend_data(abfd)->obj_attrs_arg_type : nullptr;
        while (section.pos < subsection_end) {
          const unsigned int tag = uleb_until(section, subsection_end);
          const int type = proc_arg_type != nullptr ? proc_tag_type(proc_arg_type, tag)
                                                    : _oxl_elf_obj_attrs_arg_type(abfd, vendor, tag);
          if ((type & (ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL)) == ATTR_TYPE_FLAG_INT_VAL &&
              tag <= LAST_KNOWN_TAG) {
            // The usual case, a known tag with a number: its slot directly.
            sink.known_int(vendor, tag, type, uleb_until(section, subsection_end));
            continue;
          }
          switch (type & (ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL)) {
          case ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL: {
            const unsigned int val = uleb_until(section, subsection_end);
            sink.int_string(vendor, tag, val, attribute_string(section));
            break;
          }
          case ATTR_TYPE_FLAG_STR_VAL:
            sink.string(vendor, tag, attribute_string(section));
            break;
          case ATTR_TYPE_FLAG_INT_VAL:
            sink.int_typed(vendor, tag, type, uleb_until(section, subsection_end));
            break;
          default:
            _oxl_abort(__FILE__, __LINE__, "_oxl_elf_parse_attributes");
          }
        }
      } else {
        section.seek(subsection_end);
      }
      body -= subsection_len;
    }
    if (done)
      break;
    // The next vendor subsection starts where this one's reading stopped.
    remaining -= section_len;
  }
}

// Into the store, which is ready.
struct store_sink {
  oxl *abfd;
  obj_attribute (*known)[NUM_KNOWN_OBJ_ATTRIBUTES];

  void known_int(int vendor, unsigned int tag, int type, unsigned int val)
  {
    known[vendor][tag].type = type;
    known[vendor][tag].i = val;
  }
  void int_string(int vendor, unsigned int tag, unsigned int val, const char *s)
  {
    oxl_elf_add_obj_attr_int_string(abfd, vendor, tag, val, s);
  }
  void string(int vendor, unsigned int tag, const char *s) { oxl_elf_add_obj_attr_string(abfd, vendor, tag, s); }
  void int_typed(int vendor, unsigned int tag, int type, unsigned int val)
  {
    add_obj_attr_int_typed(abfd, vendor, tag, type, val);
  }
};

// What the store would hold for one tag of the fixed array: the last
// number and the last string given it, each kept by the kinds of
// attribute that set it.
struct peek_sink {
  int vendor;
  unsigned int tag;
  unsigned int i = 0;
  const char *s = nullptr;

  bool mine(int v, unsigned int t) const { return v == vendor && t == tag; }
  void known_int(int v, unsigned int t, int, unsigned int val)
  {
    if (mine(v, t))
      i = val;
  }
  void int_string(int v, unsigned int t, unsigned int val, const char *str)
  {
    if (mine(v, t)) {
      i = val;
      s = str;
    }
  }
  void string(int v, unsigned int t, const char *str)
  {
    if (mine(v, t))
      s = str;
  }
  void int_typed(int v, unsigned int t, int, unsigned int val)
  {
    if (mine(v, t))
      i = val;
  }
};

// Whether reading these bytes can say nothing and stop at nothing but
// their end: "A" and one vendor subsection that runs to the end (or
// nothing the loop would read).  Such a section may be read later, with
// the same outcome.
bool reads_quietly(oxl *abfd, const oxl_byte *buf, oxl_size_type size)
{
  if (size < 6 || buf[0] != 'A')
    return true;
  byte_reader section = oxl_data_reader(abfd, buf, size);
  section.skip(1);
  const oxl_size_type len = section.u32();
  return len == 0 || len >= size - 1;
}

bool peekable(const oxl *abfd, int vendor, unsigned int tag)
{
  return (vendor == OBJ_ATTR_PROC || vendor == OBJ_ATTR_GEN) && tag <= LAST_KNOWN_TAG &&
         !elf_tdata(abfd)->obj_attrs_ready;
}

}  // namespace

void _oxl_elf_ready_obj_attributes(oxl *abfd)
{
  elf_object_data *tdata = elf_tdata(abfd);
  if (tdata->obj_attrs_ready)
    return;
  using known_arrays = obj_attribute[2][NUM_KNOWN_OBJ_ATTRIBUTES];
  auto *known = static_cast<known_arrays *>(oxl_zalloc(abfd, sizeof(known_arrays)));
  if (known == nullptr) {
    // Out of memory (the error is set): the attributes read as none, from
    // a block of no handle's, cleared again at each such ask.
    thread_local known_arrays none;
    memset(none, 0, sizeof none);
    tdata->known_obj_attributes = none;
    return;
  }
  tdata->known_obj_attributes = *known;
  tdata->obj_attrs_ready = true;
  if (const oxl_byte *bytes = tdata->obj_attrs_pending) {
    tdata->obj_attrs_pending = nullptr;
    store_sink sink{abfd, tdata->known_obj_attributes};
    walk_attributes(abfd, bytes, tdata->obj_attrs_pending_size, sink);
  }
}

namespace {

// The answers of the last looks into a section's bytes, per thread: the
// members of an archive mostly carry the same attributes, byte for byte,
// and a look depends on nothing but the bytes and the target (its byte
// order, vendor name and argument types).
struct peek_memo {
  static constexpr size_t max_bytes = 256;
  static constexpr int max_answers = 4;
  const oxl_target *target = nullptr;
  oxl_size_type size = 0;
  oxl_byte bytes[max_bytes];
  int answers = 0;
  struct found {
    int vendor;
    unsigned int tag;
    unsigned int i;
    ptrdiff_t s;  // offset of the string in the bytes, or -1
  } answer[max_answers];
};

// The last number and string of a tag in the pending bytes of abfd.
void peek_pending(oxl *abfd, int vendor, unsigned int tag, unsigned int *i, const char **s)
{
  const elf_object_data *tdata = elf_tdata(abfd);
  const oxl_byte *bytes = tdata->obj_attrs_pending;
  const oxl_size_type size = tdata->obj_attrs_pending_size;
  thread_local peek_memo memo;
  const bool same = memo.target == abfd->target && memo.size == size && memcmp(memo.bytes, bytes, size) == 0;
  if (same) {
    for (int k = 0; k < memo.answers; k++) {
      const peek_memo::found &a = memo.answer[k];
      if (a.vendor == vendor && a.tag == tag) {
        *i = a.i;
        *s = a.s < 0 ? nullptr : reinterpret_cast<const char *>(bytes) + a.s;
        return;
      }
    }
  }
  peek_sink sink{vendor, tag};
  walk_attributes(abfd, bytes, size, sink);
  *i = sink.i;
  *s = sink.s;
  if (size > peek_memo::max_bytes)
    return;
  if (!same) {
    memo.target = abfd->target;
    memo.size = size;
    memcpy(memo.bytes, bytes, size);
    memo.answers = 0;
  }
  if (memo.answers < peek_memo::max_answers)
    memo.answer[memo.answers++] = {vendor, tag, sink.i,
                                   sink.s == nullptr ? -1 : reinterpret_cast<const oxl_byte *>(sink.s) - bytes};
}

}  // namespace

unsigned int _oxl_elf_peek_obj_attr_int(oxl *abfd, int vendor, unsigned int tag)
{
  if (!peekable(abfd, vendor, tag))
    return oxl_elf_get_obj_attr_int(abfd, vendor, tag);
  if (elf_tdata(abfd)->obj_attrs_pending == nullptr)
    return 0;
  unsigned int i;
  const char *s;
  peek_pending(abfd, vendor, tag, &i, &s);
  return i;
}

const char *_oxl_elf_peek_obj_attr_string(oxl *abfd, int vendor, unsigned int tag)
{
  if (!peekable(abfd, vendor, tag))
    return elf_known_obj_attributes(abfd)[vendor][tag].s;
  if (elf_tdata(abfd)->obj_attrs_pending == nullptr)
    return nullptr;
  unsigned int i;
  const char *s;
  peek_pending(abfd, vendor, tag, &i, &s);
  return s;
}

void _oxl_elf_parse_attributes(oxl *abfd, elf_internal_shdr *hdr)
{
  const oxl_size_type size = hdr->sh_size;
  if (size == 0)
    return;
  if (!oxl_file_holds(abfd, 0, size)) {
    _oxl_error_handler("%pB: error: attribute section '%pA' too big: %#llx", abfd, hdr->oxl_section,
                       static_cast<unsigned long long>(size));
    oxl_set_error(oxl_error_invalid_operation);
    return;
  }
  // One NUL past the end, so that no string read below runs off it.  The
  // usual section is a few dozen bytes: it is read onto the stack.
  oxl_byte local[256];
  oxl_heap_ptr<oxl_byte> heap;
  oxl_byte *buf = local;
  if (size >= sizeof local) {
    heap.reset(static_cast<oxl_byte *>(oxl_malloc(size + 1)));
    if (!heap)
      return;
    buf = heap.get();
  }
  if (hdr->oxl_section == nullptr || !oxl_get_section_contents(abfd, hdr->oxl_section, buf, 0, size))
    return;
  buf[size] = 0;

  // The usual file has one small section whose reading could report
  // nothing: it is read when the attributes are first asked for, from a
  // copy (most files read are never asked).
  elf_object_data *tdata = elf_tdata(abfd);
  if (!tdata->obj_attrs_ready && tdata->obj_attrs_pending == nullptr && buf == local &&
      reads_quietly(abfd, buf, size)) {
    if (auto *copy = static_cast<oxl_byte *>(oxl_alloc(abfd, size + 1))) {
      memcpy(copy, buf, static_cast<size_t>(size) + 1);
      tdata->obj_attrs_pending = copy;
      tdata->obj_attrs_pending_size = size;
      return;
    }
  }
  store_sink sink{abfd, elf_known_obj_attributes(abfd)};
  walk_attributes(abfd, buf, size, sink);
}

// ---- Merging during a link -------------------------------------------------------------------

bool _oxl_elf_merge_compat_attributes(oxl *ibfd, oxl *obfd)
{
  for (int vendor = OBJ_ATTR_PROC; vendor <= OBJ_ATTR_GEN; vendor++) {
    const obj_attribute &in = elf_known_obj_attributes(ibfd)[vendor][Tag_compatibility];
    const obj_attribute &out = elf_known_obj_attributes(obfd)[vendor][Tag_compatibility];
    if (in.i != 0 && (in.s == nullptr || strcmp(in.s, GENERIC_VENDOR) != 0)) {
      _oxl_error_handler(
          "error: %pB: object has vendor-specific contents that must be processed by the '%s' toolchain", ibfd,
          in.s != nullptr ? in.s : "");
      return false;
    }
    const bool strings_differ =
        (in.s == nullptr) != (out.s == nullptr) || (in.s != nullptr && out.s != nullptr && strcmp(in.s, out.s) != 0);
    if (in.i != out.i || (in.i != 0 && strings_differ)) {
      _oxl_error_handler("error: %pB: object tag '%d, %s' is incompatible with tag '%d, %s'", ibfd,
                         static_cast<int>(in.i), in.s != nullptr ? in.s : "", static_cast<int>(out.i),
                         out.s != nullptr ? out.s : "");
      return false;
    }
  }
  return true;
}

bool _oxl_elf_merge_object_attributes(oxl *ibfd, oxl_link_info *info)
{
  if (info == nullptr || info->output_oxl == nullptr || !is_elf_handle(ibfd) || !is_elf_handle(info->output_oxl))
    return true;
  return _oxl_elf_merge_compat_attributes(ibfd, info->output_oxl);
}

// The unknown-tag judgement of a handle's back end; a back end without
// processor attributes has no tags it could not know.
static bool handle_unknown(oxl *abfd, int tag)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  return bed->obj_attrs_handle_unknown == nullptr || bed->obj_attrs_handle_unknown(abfd, tag);
}

bool _oxl_elf_merge_unknown_attribute_low(oxl *ibfd, oxl *obfd, int tag)
{
  if (tag < 0 || tag > static_cast<int>(LAST_KNOWN_TAG))
    return true;
  obj_attribute *in = &elf_known_obj_attributes_proc(ibfd)[tag];
  obj_attribute *out = &elf_known_obj_attributes_proc(obfd)[tag];
  bool result;
  if (out->i != 0 || out->s != nullptr)
    result = handle_unknown(obfd, tag);
  else if (in->i != 0 || in->s != nullptr)
    result = handle_unknown(ibfd, tag);
  else
    return true;

  const bool strings_differ = (in->s == nullptr) != (out->s == nullptr) ||
                              (in->s != nullptr && out->s != nullptr && strcmp(in->s, out->s) != 0);
  if (in->i != out->i || strings_differ) {
    out->i = 0;
    out->s = nullptr;
  }
  return result;
}

bool _oxl_elf_merge_unknown_attribute_list(oxl *ibfd, oxl *obfd)
{
  bool result = true;
  auto ask = [&](oxl *abfd, unsigned int tag) {
    if (result)
      result = handle_unknown(abfd, static_cast<int>(tag));
  };
  const obj_attribute_list *in = elf_other_obj_attributes(ibfd)[OBJ_ATTR_PROC];
  obj_attribute_list **outp = &elf_other_obj_attributes(obfd)[OBJ_ATTR_PROC];
  while (in != nullptr || *outp != nullptr) {
    obj_attribute_list *out = *outp;
    if (out != nullptr && (in == nullptr || out->tag < in->tag)) {
      ask(obfd, out->tag);
      *outp = out->next;  // unlinked
    } else if (in != nullptr && (out == nullptr || in->tag < out->tag)) {
      ask(ibfd, in->tag);
      in = in->next;
    } else {
      ask(obfd, out->tag);
      const bool same_strings =
          (in->attr.s == nullptr && out->attr.s == nullptr) ||
          (in->attr.s != nullptr && out->attr.s != nullptr && strcmp(in->attr.s, out->attr.s) == 0);
      if (in->attr.i == out->attr.i && same_strings)
        outp = &out->next;
      else
        *outp = out->next;
      in = in->next;
    }
  }
  return result;
}
