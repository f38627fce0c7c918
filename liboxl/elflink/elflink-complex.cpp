// Complex relocations: a symbol whose name is a prefix expression over
// symbols, sections, constants and the relocated field's address, and the
// self-describing relocation whose addend says which bits to patch.

#include "elflink-final.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Bounds the text still to be read at each step of eval_symbol, and sizes the buffer that a name
// is copied into.
constexpr size_t MAX_EXPR = 4096;

enum class op_kind {
  neg,
  com,
  lnot,
  shl,
  shr,
  eq,
  ne,
  le,
  ge,
  land,
  lor,
  mul,
  div,
  mod,
  bxor,
  bor,
  band,
  add,
  sub,
  lt,
  gt
};

// When unary is false, eval_symbol reads a second operand before it calls apply_op.
struct op_row {
  const char *text;
  op_kind kind;
  bool unary;
};

// Matched in this order: no operator is read as a shorter one.
constexpr op_row ops[] = {
    {"0-", op_kind::neg, true}, {"<<", op_kind::shl, false},  {">>", op_kind::shr, false},
    {"==", op_kind::eq, false}, {"!=", op_kind::ne, false},   {"<=", op_kind::le, false},
    {">=", op_kind::ge, false}, {"&&", op_kind::land, false}, {"||", op_kind::lor, false},
    {"~", op_kind::com, true},  {"!", op_kind::lnot, true},   {"*", op_kind::mul, false},
    {"/", op_kind::div, false}, {"%", op_kind::mod, false},   {"^", op_kind::bxor, false},
    {"|", op_kind::bor, false}, {"&", op_kind::band, false},  {"+", op_kind::add, false},
    {"-", op_kind::sub, false}, {"<", op_kind::lt, false},    {">", op_kind::gt, false},
};

// False for a division or remainder by zero, which has no value.
bool apply_op(op_kind k, oxl_vma a, oxl_vma b, bool signed_p, oxl_vma *out)
{
  // Signed views of the same bits, for the operations where the sign changes the answer. Addition,
  // subtraction and multiplication stay on the unsigned type, which wraps modulo 2^64 and gives
  // the same bits either way.
  const auto sa = static_cast<int64_t>(a), sb = static_cast<int64_t>(b);
  switch (k) {
  case op_kind::neg:
    *out = 0 - a;
    return true;
  case op_kind::com:
    *out = ~a;
    return true;
  case op_kind::lnot:
    *out = a == 0;
    return true;
  // The count is cut to 0..63, since a shift by the full width or more is undefined in C++. A
  // count of 65 shifts by 1.
  case op_kind::shl:
    *out = a << (b & 63);
    return true;
  // A signed shift copies the sign bit down: -8 >> 1 is -4, while the unsigned form gives
  // 0x7ffffffffffffffc.
  case op_kind::shr:
    *out = signed_p ? static_cast<oxl_vma>(sa >> (b & 63)) : a >> (b & 63);
    return true;
  case op_kind::eq:
    *out = a == b;
    return true;
  case op_kind::ne:
    *out = a != b;
    return true;
  case op_kind::le:
    *out = signed_p ? sa <= sb : a <= b;
    return true;
  case op_kind::ge:
    *out = signed_p ? sa >= sb : a >= b;
    return true;
  case op_kind::lt:
    *out = signed_p ? sa < sb : a < b;
    return true;
  case op_kind::gt:
    *out = signed_p ? sa > sb : a > b;
    return true;
  // Both operands were evaluated before this call, so nothing is short-circuited: an undefined
  // symbol on the right fails the expression even when the left side is 0.
  case op_kind::land:
    *out = a != 0 && b != 0;
    return true;
  case op_kind::lor:
    *out = a != 0 || b != 0;
    return true;
  case op_kind::mul:
    *out = a * b;
    return true;
  case op_kind::add:
    *out = a + b;
    return true;
  case op_kind::sub:
    *out = a - b;
    return true;
  case op_kind::band:
    *out = a & b;
    return true;
  case op_kind::bor:
    *out = a | b;
    return true;
  case op_kind::bxor:
    *out = a ^ b;
    return true;
  case op_kind::div:
  case op_kind::mod:
    if (b == 0)
      return false;
    // Signed division truncates toward zero and the remainder takes the dividend's sign: -7 by 2
    // gives -3 and -1.
    if (signed_p) {
      // The one signed quotient that overflows wraps.
      if (sa == INT64_MIN && sb == -1) {
        *out = k == op_kind::div ? a : 0;
        return true;
      }
      *out = static_cast<oxl_vma>(k == op_kind::div ? sa / sb : sa % sb);
    } else {
      *out = k == op_kind::div ? a / b : a % b;
    }
    return true;
  }
  return false;
}

}  // namespace

// Exact names are tried over the whole list first, so a section really called "x.end" wins over
// the end address of a section "x".
bool resolve_section(const char *name, asection *sections, oxl_vma *result, oxl *abfd)
{
  for (asection *s = sections; s != nullptr; s = s->next)
    if (strcmp(s->name, name) == 0) {
      *result = s->vma;
      return true;
    }
  for (asection *s = sections; s != nullptr; s = s->next) {
    // With .text at 0x1000 and a size of 0x200 octets, ".text.end" gives 0x1200 on a target with
    // one octet per byte. The prefix match on len characters also ensures that name + len is still
    // within the string.
    const size_t len = strlen(s->name);
    if (strncmp(s->name, name, len) == 0 && strncmp(name + len, ".end", 4) == 0) {
      *result = s->vma + s->size / oxl_octets_per_byte(abfd);
      return true;
    }
  }
  return false;
}

// The input file's own local symbols come first, then the link's global table, so a local hides a
// global of the same name. The result is an address in the output, and *result is set only when
// true is returned.
bool resolve_symbol(const char *name, oxl *input_oxl, elf_final_link_state *flinfo, oxl_vma *result,
                    elf_internal_sym *isymbuf, size_t locsymcount)
{
  if (input_oxl == nullptr || flinfo->info == nullptr || flinfo->info->link_hash == nullptr)
    return false;
  elf_internal_shdr *symtab_hdr = &elf_tdata(input_oxl)->symtab_hdr;
  for (size_t i = 0; isymbuf != nullptr && i < locsymcount; i++) {
    elf_internal_sym *sym = isymbuf + i;
    // The buffer can hold symbols that are not local; those are left to the global lookup below.
    if (ELF_ST_BIND(sym->st_info) != STB_LOCAL)
      continue;
    const char *candidate =
        oxl_elf_string_from_elf_section(input_oxl, symtab_hdr->sh_link, static_cast<unsigned int>(sym->st_name));
    if (candidate == nullptr || strcmp(candidate, name) != 0)
      continue;
    // flinfo->sections runs parallel to isymbuf: both are indexed by the symbol's number.
    asection *sec = flinfo->sections != nullptr ? flinfo->sections[i] : nullptr;
    *result = _oxl_elf_rel_local_sym(input_oxl, sym, &sec, 0);
    // Moves the value from its input section to the output. A value of 0x10 in a section placed at
    // offset 0x40 of an output section at 0x1000 becomes 0x1050.
    if (sec != nullptr && oxl_output_section(sec) != nullptr)
      *result += oxl_output_offset(sec) + oxl_output_section(sec)->vma;
    return true;
  }
  oxl_link_hash_entry *h = oxl_link_hash_lookup(flinfo->info->link_hash, name, false, false, true);
  // A symbol in another state, such as undefined or common, has no address to give, so the lookup
  // fails.
  if (h != nullptr && (h->state == LINK_HASH_DEFINED || h->state == LINK_HASH_DEFWEAK)) {
    *result = h->def_value;
    if (oxl_output_section(h->def_section) != nullptr)
      *result += oxl_output_section(h->def_section)->vma + oxl_output_offset(h->def_section);
    return true;
  }
  return false;
}

// Evaluates one prefix expression by recursion and leaves *symp just after the text it used, which
// is where the caller goes on. For "+:#10:#8" the operator is read, the first call takes "#10" and
// stops at the colon, the colon is skipped, the second call takes "#8", and the result is 0x18.
bool eval_symbol(oxl_vma *result, const char **symp, oxl *input_oxl, elf_final_link_state *flinfo, oxl_vma dot,
                 elf_internal_sym *isymbuf, size_t locsymcount, bool signed_p)
{
  const char *sym = *symp;
  // Measuring one character beyond the limit tells a text of exactly MAX_EXPR from a longer one.
  // Nested calls measure again, so an empty operand is refused here too.
  const size_t left = strnlen(sym, MAX_EXPR + 1);
  if (left < 1 || left > MAX_EXPR) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  if (*sym == '.') {
    *result = dot;
    *symp = sym + 1;
    return true;
  }
  // Constants are hexadecimal, with no 0x needed.
  if (*sym == '#') {
    char *end;
    *result = strtoull(sym + 1, &end, 16);
    *symp = end;
    return true;
  }
  // A name is written as its length, one separator and its characters, as in "S3:foo". The
  // letter's case decides which table is tried first; the other one is the fallback.
  if (*sym == 'S' || *sym == 's') {
    const bool section_first = *sym == 'S';
    char *end;
    // strtoll reports overflow through errno and does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    const long long len = strtoll(sym + 1, &end, 10);
    // The name lies wholly inside the text that is left.
    const size_t consumed = static_cast<size_t>(end - sym);
    // The extra 1 is the separator. "S3:foo" has 6 characters and needs 2 + 1 + 3, which fits;
    // "S4:foo" would need 7 and is refused. When end is still at sym + 1, there were no digits.
    if (errno != 0 || len < 0 || end == sym + 1 || static_cast<unsigned long long>(len) + 1 > MAX_EXPR ||
        consumed + 1 + static_cast<size_t>(len) > left) {
      oxl_set_error(oxl_error_invalid_operation);
      return false;
    }
    char name[MAX_EXPR + 1];
    // The copy supplies the terminator that the lookups need, as the name in the expression runs
    // straight on into the rest of the text.
    memcpy(name, end + 1, static_cast<size_t>(len));
    name[len] = '\0';
    *symp = end + 1 + len;
    // The output's sections are searched, because the expression needs final addresses.
    asection *osecs = flinfo->output_oxl->sections;
    bool found;
    if (section_first)
      found = resolve_section(name, osecs, result, input_oxl) ||
              resolve_symbol(name, input_oxl, flinfo, result, isymbuf, locsymcount);
    else
      found = resolve_symbol(name, input_oxl, flinfo, result, isymbuf, locsymcount) ||
              resolve_section(name, osecs, result, input_oxl);
    if (!found) {
      _oxl_error_handler("undefined %s reference in complex symbol: %s", section_first ? "section" : "symbol", name);
      // The link fails on it: it must say why.
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    return true;
  }
  for (const op_row &op : ops) {
    const size_t n = strlen(op.text);
    if (strncmp(sym, op.text, n) != 0)
      continue;
    sym += n;
    if (*sym == ':')
      sym++;
    // b keeps its 0 for a unary operator, where apply_op does not look at it.
    oxl_vma a, b = 0;
    *symp = sym;
    if (!eval_symbol(&a, symp, input_oxl, flinfo, dot, isymbuf, locsymcount, signed_p))
      return false;
    if (!op.unary) {
      // The text ended after the first operand. Without this test the step over the separator
      // would pass the terminator.
      if (**symp == '\0') {
        oxl_set_error(oxl_error_invalid_operation);
        return false;
      }
      ++*symp;
      if (!eval_symbol(&b, symp, input_oxl, flinfo, dot, isymbuf, locsymcount, signed_p))
        return false;
    }
    if (!apply_op(op.kind, a, b, signed_p, result)) {
      _oxl_error_handler("division by zero in complex symbol");
      oxl_set_error(oxl_error_bad_value);
      return false;
    }
    return true;
  }
  _oxl_error_handler("unknown operator '%c' in complex symbol", *sym);
  oxl_set_error(oxl_error_invalid_operation);
  return false;
}

// Reads the addressed word chunk by chunk, replaces the field the addend describes, and writes the
// word back. The range is checked before the contents are touched.
reloc_status oxl_elf_perform_complex_relocation(oxl *input_oxl, asection *input_section, oxl_byte *contents,
                                                elf_internal_rela *rel, oxl_vma relocation)
{
  // The addend is a packed descriptor. 0x900204, for example, means start 4, length 8, a 4-byte
  // word and 2-byte chunks, with the three flags clear.
  const oxl_vma d = static_cast<oxl_vma>(rel->r_addend);
  const unsigned int start = d & 63;
  const unsigned int len = (d >> 6) & 63;
  const unsigned int wordsz = (d >> 18) & 15;
  const unsigned int chunksz = (d >> 22) & 15;
  const bool lsb0_p = ((d >> 27) & 1) != 0;
  const bool signed_p = ((d >> 28) & 1) != 0;
  const bool trunc_p = ((d >> 29) & 1) != 0;
  // The word must be a whole number of chunks. An 8-byte chunk fills x alone, so it goes only with
  // an 8-byte word.
  const bool chunk_ok = chunksz == 1 || chunksz == 2 || chunksz == 4 || chunksz == 8;
  if (contents == nullptr || input_oxl == nullptr || !chunk_ok || wordsz < chunksz || wordsz % chunksz != 0 ||
      (chunksz == 8 && wordsz != 8)) {
    ELFLINK_ASSERT(false);
    return RELOC_STATUS_NOT_SUPPORTED;
  }
  // The word must lie inside the section.
  const unsigned int opb = oxl_octets_per_byte(input_oxl);
  const oxl_size_type octet = rel->r_offset * opb;
  const oxl_size_type limit =
      input_section != nullptr ? std::max(input_section->size, oxl_section_rawsize(input_section)) * opb : 0;
  // Subtracting after the first test avoids a sum that could wrap. With a limit of 8 and octet 6,
  // a 4-byte word is refused because only 2 octets are left. A null section has a limit of 0 and
  // fails here.
  if (octet > limit || wordsz > limit - octet)
    return RELOC_STATUS_OUT_OF_RANGE;

  const oxl_vma mask = N_ONES(len);
  // With lsb0_p, start numbers the field's top bit from the low end: start 7 and length 8 give
  // shift 0. Otherwise it numbers the top bit from the high end: start 4 and length 8 in a 4-byte
  // word give 32 - 12 = 20.
  const unsigned int shift = (lsb0_p ? start + 1 - len : 8 * wordsz - (start + len)) & 63;
  oxl_byte *loc = contents + octet;
  const bool big = input_oxl->target->byteorder == OXL_ENDIAN_BIG;
  const int cbits = static_cast<int>(8 * chunksz);
  oxl_vma x = 0;
  // Chunks are joined with the most significant first, while the target's byte order applies
  // inside a chunk. Little-endian bytes 34 12 78 56 in 2-byte chunks give 0x12345678.
  for (unsigned int i = 0; i < wordsz; i += chunksz) {
    const uint64_t c = oxl_get_bits(loc + i, cbits, big);
    // Shifting a 64-bit value by 64 is undefined, so an 8-byte chunk is taken as it is.
    x = chunksz == 8 ? c : (x << cbits) | c;
  }
  reloc_status r = RELOC_STATUS_OK;
  if (!trunc_p)
    r = oxl_check_overflow(signed_p ? OVERFLOW_SIGNED : OVERFLOW_UNSIGNED, len, 0, 8 * wordsz, relocation);
  // Clears the field, then inserts the low bits of the value. With shift 20 and length 8, putting
  // 0xab into 0x12345678 gives 0x1ab45678.
  x = (x & ~(mask << shift)) | ((relocation & mask) << shift);
  // Goes from the last chunk to the first, since the last one holds the lowest bits of x.
  for (unsigned int i = wordsz; i >= chunksz; i -= chunksz) {
    oxl_put_bits(x, loc + i - chunksz, cbits, big);
    x = chunksz == 8 ? 0 : x >> cbits;
  }
  // An overflow is reported after the truncated value has been stored, so the contents are changed
  // in that case too.
  return r;
}
