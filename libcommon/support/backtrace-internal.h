// What the files of the backtrace library share: the allocator, growable
// vectors, file views, the sort, and the entry points of the ELF, inflater
// and DWARF files.  The tests and fuzz targets reach the readers through
// the few entries marked for them.
#ifndef SUPPORT_BACKTRACE_INTERNAL_H
#define SUPPORT_BACKTRACE_INTERNAL_H

#include <support/backtrace.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Atomic access to a field of the plain state records that threads share
// (the lookup functions and their data, the lists of modules and tables),
// in the shape of std::atomic_ref, which the C++ library we build with
// does not provide yet.
template <typename T>
class backtrace_atomic {
public:
  explicit backtrace_atomic(T &field) : field_(&field) {}
  T load(std::memory_order order) const { return __atomic_load_n(field_, static_cast<int>(order)); }
  void store(T value, std::memory_order order) { __atomic_store_n(field_, value, static_cast<int>(order)); }
  T exchange(T value, std::memory_order order) { return __atomic_exchange_n(field_, value, static_cast<int>(order)); }
  bool compare_exchange_strong(T &expected, T desired, std::memory_order order = std::memory_order_seq_cst)
  {
    const int failure = order == std::memory_order_release   ? __ATOMIC_RELAXED
                        : order == std::memory_order_acq_rel ? __ATOMIC_ACQUIRE
                                                             : static_cast<int>(order);
    return __atomic_compare_exchange_n(field_, &expected, desired, false, static_cast<int>(order), failure);
  }

private:
  static_assert(static_cast<int>(std::memory_order_acquire) == __ATOMIC_ACQUIRE &&
                static_cast<int>(std::memory_order_release) == __ATOMIC_RELEASE &&
                static_cast<int>(std::memory_order_seq_cst) == __ATOMIC_SEQ_CST);
  T *field_;
};

// A block on the allocator's free list, written into the freed memory
// itself; smaller blocks cannot be listed and are dropped.
struct backtrace_free_block {
  backtrace_free_block *next;
  size_t size;
};

// The free list never holds more blocks than this.
constexpr int BACKTRACE_FREE_LIST_MAX = 16;

// A growable array of bytes: used bytes, then spare room.  A zeroed vector
// is empty.
struct backtrace_vector {
  void *base;
  size_t size;
  size_t spare;
};

// A read-only mapping of part of a file.
struct backtrace_view {
  const void *data;  // the first byte asked for
  void *base;        // start of the mapping
  size_t length;     // length of the mapping
};

// ---- Allocator ---------------------------------------------------------------

// At least size bytes aligned to 8, or null after telling error_callback
// (when given) "mmap".
void *backtrace_alloc(backtrace_context *state, size_t size, backtrace_error_callback error_callback, void *data);

// Gives a block of the given size back; never reports.
void backtrace_free(backtrace_context *state, void *addr, size_t size, backtrace_error_callback error_callback,
                    void *data);

// size new bytes at the end of the vector (whose base may move), or null
// with the vector unchanged.
void *backtrace_vector_grow(backtrace_context *state, size_t size, backtrace_error_callback error_callback, void *data,
                            backtrace_vector *vec);

// The vector's contents; the vector is left empty, its spare room kept.
void *backtrace_vector_finish(backtrace_context *state, backtrace_vector *vec, backtrace_error_callback error_callback,
                              void *data);

// Gives the spare room back; 1.
int backtrace_vector_release(backtrace_context *state, backtrace_vector *vec, backtrace_error_callback error_callback,
                             void *data);

// ---- Files -------------------------------------------------------------------

// A descriptor open for reading, or -1.  With does_not_exist given, a
// missing file only sets it; every other failure is reported.
int backtrace_open(const char *filename, backtrace_error_callback error_callback, void *data, int *does_not_exist);

// 1, or 0 after reporting "close".
int backtrace_close(int descriptor, backtrace_error_callback error_callback, void *data);

// Maps size bytes of the file from offset: 1, or 0 after reporting "mmap".
int backtrace_get_view(backtrace_context *state, int descriptor, off_t offset, uint64_t size,
                       backtrace_error_callback error_callback, void *data, backtrace_view *view);

void backtrace_release_view(backtrace_context *state, backtrace_view *view, backtrace_error_callback error_callback,
                            void *data);

// An in-place quicksort; not stable.
void backtrace_qsort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *));

// The element of a sorted array for which compare(key, element) is 0, or
// null; like bsearch, without the C library.
template <typename T, typename K, typename F>
T *backtrace_bsearch(const K &key, T *base, size_t count, F compare)
{
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int c = compare(key, base[mid]);
    if (c == 0)
      return base + mid;
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return nullptr;
}

// Test hooks: every mapping the library makes or removes is told to the
// observer (when set), so that a fuzz target can give back what a state
// kept; and the root under which separate debug files are looked for
// (default "/usr/lib/debug").
extern void (*backtrace_map_observer)(void *base, size_t length, int mapped);
void backtrace_set_debug_root(const char *root);
const char *backtrace_debug_root();

// ---- ELF ---------------------------------------------------------------------

// Reads the executable open on descriptor and every loaded shared object:
// 1 with the file/line lookup to install, or 0.
int backtrace_initialize(backtrace_context *state, const char *filename, int descriptor,
                         backtrace_error_callback error_callback, void *data, backtrace_fileline_fn *fileline_fn);

// Test entry: reads one ELF file by name (load address 0, not as the
// executable) and installs its lookups in the state: 1, or 0.
int backtrace_add_elf_file(backtrace_context *state, const char *filename, backtrace_error_callback error_callback,
                           void *data);

// The CRC-32 of ISO-HDLC (reflected 0xEDB88320, all-ones start, final
// complement), continued from crc.
uint32_t backtrace_crc32(uint32_t crc, const unsigned char *buf, size_t len);

// ---- Inflater ----------------------------------------------------------------

// Work area of the inflater: the literal/length (or code-length) table,
// the distance table, link slots and code lengths.
constexpr size_t ZLIB_TABLE_SIZE = 1024;
constexpr size_t ZLIB_LINK_SLOTS = 316;
struct zlib_work_area {
  uint16_t table[ZLIB_TABLE_SIZE];
  uint16_t dist_table[ZLIB_TABLE_SIZE];
  uint16_t links[ZLIB_LINK_SLOTS];
  unsigned char lengths[286 + 30];
};
static_assert(sizeof(zlib_work_area) == 5044);

extern const uint16_t elf_zlib_default_table[368];
extern const uint16_t elf_zlib_default_dist_table[256];

// Builds a decoding table from count code lengths: 1, or 0 when they do not
// form a usable code.
int elf_zlib_inflate_table(const unsigned char *codes, size_t count, zlib_work_area *work, uint16_t *table);

// Inflates a zlib stream into exactly out_size bytes and checks its
// Adler-32: 1, or 0.
int elf_zlib_inflate_and_verify(const unsigned char *in, size_t in_size, zlib_work_area *work, unsigned char *out,
                                size_t out_size);

// The largest uncompressed size that deflate data of in_size bytes can
// yield; larger declared sizes are damage.
uint64_t zlib_max_output(uint64_t in_size);

// A ".zdebug" body ("ZLIB", 8-byte big-endian size, zlib stream): 1 with
// *out the new buffer, or null when the body is not usable; 0 when memory
// ran out.
int elf_uncompress_zdebug(backtrace_context *state, const unsigned char *compressed, size_t compressed_size,
                          zlib_work_area *work, backtrace_error_callback error_callback, void *data,
                          unsigned char **out, size_t *out_size);
int backtrace_uncompress_zdebug(backtrace_context *state, const unsigned char *compressed, size_t compressed_size,
                                backtrace_error_callback error_callback, void *data, unsigned char **out,
                                size_t *out_size);

// ---- DWARF -------------------------------------------------------------------

// Registers one module's debug sections and stores the DWARF lookup in
// *fileline_fn: 1, or 0 (the module is dropped).
int backtrace_dwarf_add(backtrace_context *state, uintptr_t base_address, const unsigned char *dwarf_info,
                        size_t dwarf_info_size, const unsigned char *dwarf_line, size_t dwarf_line_size,
                        const unsigned char *dwarf_abbrev, size_t dwarf_abbrev_size, const unsigned char *dwarf_ranges,
                        size_t dwarf_ranges_size, const unsigned char *dwarf_str, size_t dwarf_str_size,
                        int is_bigendian, backtrace_error_callback error_callback, void *data,
                        backtrace_fileline_fn *fileline_fn);

#endif
