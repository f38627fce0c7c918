// The registry of source files named by the image's line information, and
// the list of directories in which sources are looked for.
#include "kaliper.h"
#include "symtab.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <trove/libtrove.h>
#include <unordered_map>

source_file *first_src_file;
source_file non_existent_file = {nullptr, const_cast<char *>("<non-existent-file>"), 0, 0, nullptr};

namespace {
// Path lookups come once per symbol (and once per line at line
// granularity), so the registry keeps an index beside its list.
std::unordered_map<std::string, source_file *> &by_path()
{
  static std::unordered_map<std::string, source_file *> index;
  return index;
}
}  // namespace

source_file *source_file_lookup_path(const char *path)
{
  // File names compare byte for byte on this host.
  auto it = by_path().find(path);
  if (it != by_path().end())
    return it->second;
  auto *sf = static_cast<source_file *>(xcalloc(1, sizeof(source_file)));
  sf->name = xstrdup(path);
  sf->next = first_src_file;
  first_src_file = sf;
  by_path().emplace(path, sf);
  return sf;
}

source_file *source_file_lookup_name(const char *name)
{
  for (source_file *sf = first_src_file; sf; sf = sf->next) {
    const char *base = std::strrchr(sf->name, '/');
    base = base ? base + 1 : sf->name;
    if (filename_cmp(base, name) == 0)
      return sf;
  }
  return nullptr;
}

void search_list_append(search_list *list, const char *paths)
{
  for (;;) {
    const char *colon = std::strchr(paths, ':');
    size_t len = colon ? static_cast<size_t>(colon - paths) : std::strlen(paths);
    auto *dir = static_cast<search_dir *>(xcalloc(1, sizeof(search_dir)));
    dir->path = static_cast<char *>(xmalloc(len + 1));
    std::memcpy(dir->path, paths, len);
    dir->path[len] = '\0';
    if (list->tail)
      list->tail->next = dir;
    else
      list->head = dir;
    list->tail = dir;
    if (!colon)
      break;
    paths = colon + 1;
  }
}

void source_files_reset()
{
  for (source_file *sf = first_src_file; sf;) {
    source_file *next = sf->next;
    std::free(sf->name);
    line_table_free(sf->line);
    std::free(sf);
    sf = next;
  }
  first_src_file = nullptr;
  by_path().clear();
}
