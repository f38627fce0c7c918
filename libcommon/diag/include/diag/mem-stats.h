// Memory-usage statistics per allocation site: a facility that records
// usage when its registration calls are made and prints reports on
// request.  vec_mem_desc records heap vectors and hash_table_usage the
// tables made with gather_mem_stats; nothing registers by default, so the
// reports stay empty.
#ifndef DIAG_MEM_STATS_H
#define DIAG_MEM_STATS_H

#include <diag/hash-map.h>

#include <cstddef>
#include <cstdint>

struct mem_location {
  const char *filename;
  const char *function;
  int line;
  mem_alloc_origin origin;
  bool uses_velkgc;
};

struct mem_usage {
  uint64_t allocated;  // bytes now allocated
  uint64_t times;      // allocations
  uint64_t peak;       // largest allocated seen
  uint64_t instances;  // objects registered at the site

  void register_overhead(size_t bytes)
  {
    allocated += bytes;
    times++;
    if (peak < allocated)
      peak = allocated;
  }
  void release_overhead(size_t bytes)
  {
    velk_assert(bytes <= allocated);
    allocated -= bytes;
  }
  // Larger first: by allocated, then by peak; 0 when both are equal.
  static int compare(const mem_usage &a, const mem_usage &b)
  {
    if (a.allocated != b.allocated)
      return a.allocated > b.allocated ? -1 : 1;
    if (a.peak != b.peak)
      return a.peak > b.peak ? -1 : 1;
    return 0;
  }
};

struct vec_usage : mem_usage {
  uint64_t items;       // elements now allocated
  uint64_t items_peak;  // largest items seen
};

// mem_location keys compare by their file and function pointers and line.
struct mem_location_hash_traits {
  static hashval_t hash(mem_location *l);
  static bool equal_keys(mem_location *a, mem_location *b)
  {
    return a->filename == b->filename && a->function == b->function && a->line == b->line;
  }
  static bool is_empty(mem_location *l) { return l == nullptr; }
  static bool is_deleted(mem_location *l) { return reinterpret_cast<uintptr_t>(l) == 1; }
  static void mark_empty(mem_location *&l) { l = nullptr; }
  static void mark_deleted(mem_location *&l) { l = reinterpret_cast<mem_location *>(uintptr_t(1)); }
};

template <typename T>
class mem_alloc_description {
public:
  struct usage_pair {
    T *usage;
    size_t size;
  };
  typedef hash_map<const void *, usage_pair> reverse_object_map_type;
  typedef hash_map<mem_location *, T *, mem_location_hash_traits> map_type;
  typedef hash_map<const void *, usage_pair> reverse_map_type;

  mem_alloc_description()
      : map(new map_type(13, false, false, HASH_MAP_ORIGIN)),
        reverse_map(new reverse_map_type(13, false, false, HASH_MAP_ORIGIN)),
        reverse_object_map(new reverse_object_map_type(13, false, false, HASH_MAP_ORIGIN))
  {
  }
  ~mem_alloc_description()
  {
    for (auto &e : *map) {
      delete e.m_key;
      delete e.m_value;
    }
    delete map;
    delete reverse_map;
    delete reverse_object_map;
  }
  mem_alloc_description(const mem_alloc_description &) = delete;
  mem_alloc_description &operator=(const mem_alloc_description &) = delete;

  // Finds or makes the usage of the call site and, when the object is not
  // yet known, records it with 0 bytes.
  T *register_descriptor(const void *object, mem_alloc_origin origin, bool uses_velkgc, const char *filename, int line,
                         const char *function)
  {
    mem_location *l = new mem_location{filename, function, line, origin, uses_velkgc};
    bool existed;
    T *&usage = map->get_or_insert(l, &existed);
    if (existed) {
      delete l;
      usage->instances++;
    } else {
      usage = new T();
      usage->instances = 1;
    }
    T *result = usage;
    if (!reverse_map->get(object))
      reverse_map->put(object, usage_pair{result, 0});
    return result;
  }

  bool contains_descriptor_for_instance(const void *object) { return reverse_map->get(object) != nullptr; }

  // Adds bytes to the object's usage and returns the usage (null when the
  // object is not registered).
  T *register_instance_overhead(size_t bytes, const void *object)
  {
    usage_pair *slot = reverse_map->get(object);
    if (!slot)
      return nullptr;
    slot->usage->register_overhead(bytes);
    return slot->usage;
  }

  void release_instance_overhead(const void *object, size_t bytes, bool remove)
  {
    usage_pair *slot = reverse_map->get(object);
    if (!slot)
      return;
    slot->usage->release_overhead(bytes);
    if (remove)
      reverse_map->remove(object);
  }

  map_type *map;
  reverse_map_type *reverse_map;
  reverse_object_map_type *reverse_object_map;
  mem_location location;  // scratch record
};

extern mem_alloc_description<vec_usage> vec_mem_desc;
extern mem_alloc_description<mem_usage> hash_table_usage;

// The heap-vector report on standard error.
void dump_vec_loc_statistics();

#endif
