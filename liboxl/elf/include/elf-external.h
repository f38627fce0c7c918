// The ELF records as they lie in a file, and their conversion to and from
// the host-order forms (the elf_internal_* records of elf-oxl.h).
//
// Each record is described once, by its field list in trove/elf-records.h,
// which makes the struct of byte arrays; the same lists make, here, one
// swap-in and one swap-out routine per record and class: elf_record_in and
// elf_record_out, overloaded on the external struct.  A field is decoded in
// the given byte order with the width its list gives it; an address field
// is sign-extended where the back end says so, a signed field always.  The
// special cases of a record (reserved section indices, counts too large
// for the header, the missing addend of a REL entry) are the business of
// the ELF32 routines of elf32-swap.cpp, which call these.
#ifndef ELF_EXTERNAL_H
#define ELF_EXTERNAL_H

#include "elf-oxl.h"

#include <trove/elf-records.h>

#include <cstring>

// The byte order of a file's records and whether its addresses are signed.
struct elf_record_order {
  bool big;
  bool sign_extend_vma;
};

namespace elf_record_fields {

template <bool Big, size_t N>
inline uint64_t load(const unsigned char (&f)[N])
{
  static_assert(N >= 1 && N <= 8);
  uint64_t v = 0;
  for (size_t i = 0; i < N; i++)
    v = v << 8 | f[Big ? i : N - 1 - i];
  return v;
}

template <bool Big, size_t N>
inline void store(uint64_t v, unsigned char (&f)[N])
{
  static_assert(N >= 1 && N <= 8);
  for (size_t i = 0; i < N; i++, v >>= 8)
    f[Big ? N - 1 - i : i] = static_cast<unsigned char>(v);
}

template <size_t N>
inline uint64_t load(bool big, const unsigned char (&f)[N])
{
  return big ? load<true>(f) : load<false>(f);
}

template <size_t N>
inline void store(bool big, uint64_t v, unsigned char (&f)[N])
{
  if (big)
    store<true>(v, f);
  else
    store<false>(v, f);
}

template <size_t N>
inline uint64_t sign_extend(uint64_t v)
{
  if constexpr (N >= 8) {
    return v;
  } else {
    const uint64_t sign = uint64_t{1} << (8 * N - 1);
    return (v ^ sign) - sign;
  }
}

// One reader and one writer per field kind (B, U, A, S of the lists).
template <bool Big, size_t N, class T>
inline void in_B(const unsigned char (&f)[N], T (&dst)[N], bool)
{
  memcpy(dst, f, N);
}
template <bool Big, size_t N, class T>
inline void in_U(const unsigned char (&f)[N], T &dst, bool)
{
  dst = static_cast<T>(load<Big>(f));
}
template <bool Big, size_t N, class T>
inline void in_A(const unsigned char (&f)[N], T &dst, bool sign_extend_vma)
{
  const uint64_t v = load<Big>(f);
  dst = static_cast<T>(sign_extend_vma ? sign_extend<N>(v) : v);
}
template <bool Big, size_t N, class T>
inline void in_S(const unsigned char (&f)[N], T &dst, bool)
{
  dst = static_cast<T>(sign_extend<N>(load<Big>(f)));
}

template <bool Big, size_t N, class T>
inline void out_B(const T (&src)[N], unsigned char (&f)[N])
{
  memcpy(f, src, N);
}
template <bool Big, size_t N, class T>
inline void out_U(const T &src, unsigned char (&f)[N])
{
  store<Big>(static_cast<uint64_t>(src), f);
}
template <bool Big, size_t N, class T>
inline void out_A(const T &src, unsigned char (&f)[N])
{
  store<Big>(static_cast<uint64_t>(src), f);
}
template <bool Big, size_t N, class T>
inline void out_S(const T &src, unsigned char (&f)[N])
{
  store<Big>(static_cast<uint64_t>(src), f);
}

}  // namespace elf_record_fields

#define ELF_RECORD_FIELD_IN(name, width, kind) elf_record_fields::in_##kind<Big>(x->name, dst->name, sext);
#define ELF_RECORD_FIELD_OUT(name, width, kind) elf_record_fields::out_##kind<Big>(src->name, x->name);
#define ELF_RECORD_SWAP(Ext, Int, FIELDS)                                \
  template <bool Big>                                                    \
  inline void elf_record_in_as(const Ext *x, Int *dst, bool sext)        \
  {                                                                      \
    (void)sext;                                                          \
    FIELDS(ELF_RECORD_FIELD_IN)                                          \
  }                                                                      \
  inline void elf_record_in(const Ext *x, Int *dst, elf_record_order o)  \
  {                                                                      \
    if (o.big)                                                           \
      elf_record_in_as<true>(x, dst, o.sign_extend_vma);                 \
    else                                                                 \
      elf_record_in_as<false>(x, dst, o.sign_extend_vma);                \
  }                                                                      \
  template <bool Big>                                                    \
  inline void elf_record_out_as(const Int *src, Ext *x)                  \
  {                                                                      \
    FIELDS(ELF_RECORD_FIELD_OUT)                                         \
  }                                                                      \
  inline void elf_record_out(const Int *src, Ext *x, elf_record_order o) \
  {                                                                      \
    if (o.big)                                                           \
      elf_record_out_as<true>(src, x);                                   \
    else                                                                 \
      elf_record_out_as<false>(src, x);                                  \
  }

ELF_RECORD_SWAP(elf32_external_ehdr, elf_internal_ehdr, ELF32_EHDR_FIELDS)
ELF_RECORD_SWAP(elf64_external_ehdr, elf_internal_ehdr, ELF64_EHDR_FIELDS)
ELF_RECORD_SWAP(elf32_external_shdr, elf_internal_shdr, ELF32_SHDR_FIELDS)
ELF_RECORD_SWAP(elf64_external_shdr, elf_internal_shdr, ELF64_SHDR_FIELDS)
ELF_RECORD_SWAP(elf32_external_phdr, elf_internal_phdr, ELF32_PHDR_FIELDS)
ELF_RECORD_SWAP(elf64_external_phdr, elf_internal_phdr, ELF64_PHDR_FIELDS)
ELF_RECORD_SWAP(elf32_external_sym, elf_internal_sym, ELF32_SYM_FIELDS)
ELF_RECORD_SWAP(elf64_external_sym, elf_internal_sym, ELF64_SYM_FIELDS)
ELF_RECORD_SWAP(elf32_external_rel, elf_internal_rela, ELF32_REL_FIELDS)
ELF_RECORD_SWAP(elf32_external_rela, elf_internal_rela, ELF32_RELA_FIELDS)
ELF_RECORD_SWAP(elf64_external_rel, elf_internal_rela, ELF64_REL_FIELDS)
ELF_RECORD_SWAP(elf64_external_rela, elf_internal_rela, ELF64_RELA_FIELDS)
ELF_RECORD_SWAP(elf32_external_dyn, elf_internal_dyn, ELF32_DYN_FIELDS)
ELF_RECORD_SWAP(elf64_external_dyn, elf_internal_dyn, ELF64_DYN_FIELDS)
ELF_RECORD_SWAP(elf_external_verdef, elf_internal_verdef, ELF_VERDEF_FIELDS)
ELF_RECORD_SWAP(elf_external_verdaux, elf_internal_verdaux, ELF_VERDAUX_FIELDS)
ELF_RECORD_SWAP(elf_external_verneed, elf_internal_verneed, ELF_VERNEED_FIELDS)
ELF_RECORD_SWAP(elf_external_vernaux, elf_internal_vernaux, ELF_VERNAUX_FIELDS)
ELF_RECORD_SWAP(elf_external_versym, elf_internal_versym, ELF_VERSYM_FIELDS)

#undef ELF_RECORD_SWAP
#undef ELF_RECORD_FIELD_OUT
#undef ELF_RECORD_FIELD_IN

// The record order of a handle: its header byte order, and its back end's
// rule for addresses.
inline elf_record_order elf_record_order_of(const oxl *abfd)
{
  return {oxl_header_big_endian(abfd), get_elf_backend_data(abfd)->sign_extend_vma != 0};
}

#endif
