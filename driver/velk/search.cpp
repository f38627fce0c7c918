// Program and file search: three lists of directory prefixes ordered by
// priority, each directory tried with the target-and-version suffix, the
// multilib directories and plain, in a fixed order.
#include <velk/driver.h>

#include <diag/diagnostic-core.h>
#include <trove/libtrove.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Builds the prefix lists and walks them to find a file or to print a search path. add_prefix
// stores translated directories by priority; for_each_path then forms each candidate in one shared
// buffer and passes it to a callback, which ends the walk by returning non-null. file_at_path
// stops at the first accessible file, while add_to_obstack keeps the walk going to collect
// directories. max_len sizes that buffer, so prefixes must enter a list through add_prefix.
path_prefix exec_prefixes = {nullptr, 0, "exec"};
path_prefix startfile_prefixes = {nullptr, 0, "startfile"};
path_prefix include_prefixes = {nullptr, 0, "include"};

// Entries of equal priority stay in the order they were added, since the scan passes every entry
// whose priority is not greater. With priorities 1, 2, 2, 3 a new 2 goes just before the 3.
void add_prefix(path_prefix *pprefix, const char *prefix, const char *component, int priority,
                int require_machine_suffix, int os_multilib)
{
  prefix_entry **prev = &pprefix->entries;
  while (*prev && (*prev)->priority <= priority)
    prev = &(*prev)->next;

  prefix_entry *pl = static_cast<prefix_entry *>(xmalloc(sizeof(prefix_entry)));
  pl->prefix = update_path(prefix, component);
  int len = static_cast<int>(strlen(pl->prefix));
  pprefix->max_len = std::max(pprefix->max_len, len);
  pl->machine_suffix_mode = require_machine_suffix;
  pl->priority = priority;
  pl->os_multilib = os_multilib;
  pl->next = *prev;
  *prev = pl;
}

// Under a system root the key is fixed to VELK and component goes unused.
void add_sysrooted_prefix(const char *prefix, const char *component)
{
  if (prefix[0] != '/')
    fatal_error(input_location, "system path %qs is not absolute", prefix);

  if (target_system_root) {
    char *root = xstrdup(target_system_root);
    size_t len = strlen(root);
    // prefix starts with a slash, as checked above, so one trailing slash is dropped here: /sr/
    // and /usr/lib/ give /sr/usr/lib/.
    if (len > 0 && root[len - 1] == '/')
      root[len - 1] = '\0';
    char *dir = concat(root, target_sysroot_suffix ? target_sysroot_suffix : "", prefix, nullptr);
    free(root);
    add_prefix(&startfile_prefixes, dir, "VELK", PREFIX_PRIORITY_LAST, 0, 1);
    free(dir);
  } else {
    add_prefix(&startfile_prefixes, prefix, component, PREFIX_PRIORITY_LAST, 0, 1);
  }
}

void path_prefix_reset(path_prefix *prefix)
{
  prefix_entry *iter = prefix->entries;
  while (iter) {
    prefix_entry *next = iter->next;
    free(iter->prefix);
    free(iter);
    iter = next;
  }
  prefix->entries = nullptr;
  prefix->max_len = 0;
}

// An entry's machine_suffix_mode selects its candidates: 0 also allows the multiarch and
// unsuffixed directories, nonzero leaves those out, and 2 adds the just_machine_suffix form.
// Returns the first non-null callback result, or null. extra_space is the room a callback may
// append to the path, not counting the terminator.
void *for_each_path(const path_prefix *paths, bool do_multi, size_t extra_space, void *(*callback)(char *, void *),
                    void *callback_info)
{
  const char *multi_dir = nullptr;
  const char *multi_os_dir = nullptr;
  const char *multiarch_suffix = nullptr;
  const char *multi_suffix = machine_suffix;
  const char *just_multi_suffix = just_machine_suffix;
  bool skip_multi_dir = false;
  bool skip_multi_os_dir = false;
  char *owned[5] = {};

  if (do_multi && multilib_dir && strcmp(multilib_dir, ".") != 0) {
    multi_dir = owned[0] = concat(multilib_dir, "/", nullptr);
    multi_suffix = owned[1] = concat(machine_suffix, multi_dir, nullptr);
    just_multi_suffix = owned[2] = concat(just_machine_suffix, multi_dir, nullptr);
  }
  if (do_multi && multilib_os_dir && strcmp(multilib_os_dir, ".") != 0)
    multi_os_dir = owned[3] = concat(multilib_os_dir, "/", nullptr);
  if (multiarch_dir)
    multiarch_suffix = owned[4] = concat(multiarch_dir, "/", nullptr);

  auto slen = [](const char *s) { return s ? strlen(s) : size_t(0); };
  // The suffixes of the second pass are no longer than these, so one buffer fits both passes.
  size_t suffix_room =
      std::max({slen(multi_suffix), slen(just_multi_suffix), slen(multi_os_dir), slen(multiarch_suffix)});
  char *path = static_cast<char *>(xmalloc(static_cast<size_t>(paths->max_len) + extra_space + 1 + suffix_room));
  void *ret = nullptr;

  for (;;) {
    for (const prefix_entry *pl = paths->entries; pl; pl = pl->next) {
      size_t len = strlen(pl->prefix);
      memcpy(path, pl->prefix, len);

      if (!skip_multi_dir) {
        strcpy(path + len, multi_suffix);
        if ((ret = callback(path, callback_info)))
          goto done;
      }
      if (!skip_multi_dir && pl->machine_suffix_mode == 2) {
        strcpy(path + len, just_multi_suffix);
        if ((ret = callback(path, callback_info)))
          goto done;
      }
      if (!skip_multi_dir && !pl->machine_suffix_mode && multiarch_suffix) {
        strcpy(path + len, multiarch_suffix);
        if ((ret = callback(path, callback_info)))
          goto done;
      }
      if (!pl->machine_suffix_mode && !(pl->os_multilib ? skip_multi_os_dir : skip_multi_dir)) {
        const char *this_multi = pl->os_multilib ? multi_os_dir : multi_dir;
        strcpy(path + len, this_multi ? this_multi : "");
        if ((ret = callback(path, callback_info)))
          goto done;
      }
    }
    if (!multi_dir && !multi_os_dir)
      break;

    // One more pass without the multilib directories, trying only what
    // the first pass did not.
    if (multi_dir) {
      // With multilib_dir 32 and no OS directory, an entry /p/ with machine_suffix t/9/ was tried
      // as /p/t/9/32/ and is now tried as /p/t/9/. An os_multilib entry already had its plain /p/
      // tried, so skip_multi_os_dir keeps that from happening twice. After this pass both pointers
      // are null and the loop ends.
      multi_dir = nullptr;
      multi_suffix = machine_suffix;
      just_multi_suffix = just_machine_suffix;
    } else {
      skip_multi_dir = true;
    }
    if (multi_os_dir)
      multi_os_dir = nullptr;
    else
      skip_multi_os_dir = true;
  }

done:
  // A callback that returns path itself passes the buffer on to the caller, who must free it.
  if (ret != path)
    free(path);
  for (char *s : owned)
    free(s);
  return ret;
}

// Execute permission on a directory means that it can be searched, so directories are refused for
// X_OK; other modes accept them.
int access_check(const char *name, int mode)
{
  if (mode == X_OK) {
    struct stat st;
    if (stat(name, &st) < 0 || S_ISDIR(st.st_mode))
      return -1;
  }
  return access(name, mode);
}

namespace {

struct file_at_path_info {
  const char *name;
  size_t name_len;
  int mode;
};

void *file_at_path(char *path, void *data)
{
  file_at_path_info *info = static_cast<file_at_path_info *>(data);
  size_t len = strlen(path);
  memcpy(path + len, info->name, info->name_len + 1);
  if (access_check(path, info->mode) == 0)
    return path;
  return nullptr;
}

struct add_to_obstack_info {
  struct obstack *ob;
  bool check_dir;
  bool first_time;
};

void *add_to_obstack(char *path, void *data)
{
  add_to_obstack_info *info = static_cast<add_to_obstack_info *>(data);
  if (info->check_dir && !is_directory(path, false))
    return nullptr;
  if (!info->first_time)
    obstack_grow_byte(info->ob, ':');
  obstack_grow(info->ob, path, strlen(path));
  info->first_time = false;
  return nullptr;
}

}  // namespace

char *find_a_file(const path_prefix *pprefix, const char *name, int mode, bool do_multi)
{
  if (name[0] == '/')
    return access(name, mode) == 0 ? xstrdup(name) : nullptr;
  file_at_path_info info = {name, strlen(name), mode};
  return static_cast<char *>(for_each_path(pprefix, do_multi, info.name_len, file_at_path, &info));
}

// Falls back to name itself, so a miss does not show as null. The result must not be freed, as it
// may be the caller's own string.
const char *find_file(const char *name)
{
  char *newname = find_a_file(&startfile_prefixes, name, R_OK, true);
  if (!newname)
    return name;
  char *kept = perm_string(newname);
  free(newname);
  return kept;
}

// Yields prefix=dir1:dir2, or just prefix= when no directory qualifies. The string lives in
// collect_obstack and must not be passed to free.
char *build_search_list(const path_prefix *paths, const char *prefix, bool check_dir, bool do_multi)
{
  begin_driver_obstack(&collect_obstack);
  obstack_grow(&collect_obstack, prefix, strlen(prefix));
  obstack_grow_byte(&collect_obstack, '=');
  add_to_obstack_info info = {&collect_obstack, check_dir, true};
  for_each_path(paths, do_multi, 0, add_to_obstack, &info);
  obstack_grow_byte(&collect_obstack, '\0');
  return static_cast<char *>(obstack_finish(&collect_obstack));
}

// Both /lib and /lib/ become /lib/. before the test, which is why the linker check compares length
// 6, and 10 for /usr/lib/. with its dot. The 3 spare bytes hold slash, dot and terminator.
int is_directory(const char *path1, bool linker)
{
  size_t len1 = strlen(path1);
  char *path = static_cast<char *>(xmalloc(len1 + 3));
  memcpy(path, path1, len1);
  char *cp = path + len1;
  if (len1 == 0 || cp[-1] != '/')
    *cp++ = '/';
  *cp++ = '.';
  *cp = '\0';

  int result;
  // The linker searches these itself.
  if (linker && ((cp - path == 6 && filename_ncmp(path, "/lib/", 5) == 0) ||
                 (cp - path == 10 && filename_ncmp(path, "/usr/lib/", 9) == 0))) {
    result = 0;
  } else {
    struct stat st;
    result = stat(path, &st) >= 0 && S_ISDIR(st.st_mode);
  }
  free(path);
  return result;
}
