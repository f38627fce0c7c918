// Path translation of configured prefixes: a configured directory that
// begins with the standard prefix is rewritten through a key ("VELK",
// "KORVEL") whose environment variable (VELK_ROOT, KORVEL_ROOT) may name the
// place the tool chain was moved to, and steps "dir/../" whose directory is
// not accessible are removed.
#include <velk/driver.h>

#include <options/target-hooks.h>
#include <support/libsupport.h>
#include <korvel/config.h>
#include <trove/libtrove.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

char *std_prefix;  // null: the configured installation prefix

// A value naming itself (VELK_ROOT=@VELK/...) would be translated for ever.
constexpr int max_translations = 32;

const char *current_std_prefix()
{
  return std_prefix ? std_prefix : configured_prefix;
}

}  // namespace

void set_std_prefix(const char *prefix, int len)
{
  free(std_prefix);
  std_prefix = xstrndup(prefix, static_cast<size_t>(len));
}

void prefix_finalize()
{
  free(std_prefix);
  std_prefix = nullptr;
}

char *translate_name(char *name)
{
  for (int round = 0; round < max_translations && (name[0] == '@' || name[0] == '$'); round++) {
    char code = name[0];
    const char *key = name + 1;
    const char *rest = strchr(key, '/');
    if (!rest)
      rest = key + strlen(key);
    char *keyname = xstrndup(key, static_cast<size_t>(rest - key));
    const char *value;
    if (code == '@') {
      char *var = concat(keyname, "_ROOT", nullptr);
      value = env.get(var);
      free(var);
      if (!value)
        value = current_std_prefix();
    } else {
      value = env.get(keyname);
      if (!value)
        value = configured_prefix;
    }
    free(keyname);
    char *old = name;
    name = concat(value, rest, nullptr);
    free(old);
  }
  return name;
}

char *update_path(const char *path, const char *key)
{
  char *result;
  const char *prefix = current_std_prefix();
  size_t len = strlen(prefix);
  if (key && filename_ncmp(path, prefix, len) == 0 && (path[len] == '/' || path[len] == '\0')) {
    char *text = key[0] == '$' ? concat(key, path + len, nullptr) : concat("@", key, path + len, nullptr);
    result = translate_name(text);
  } else {
    result = xstrdup(path);
  }

  // Remove "dir/../" steps whose dir cannot be searched, so that a moved
  // tree still names real directories.
  char *p = result;
  while ((p = strchr(p, '.')) != nullptr) {
    if (!(p > result && p[-1] == '/' && p[1] == '.' && p[2] == '/')) {
      p++;
      continue;
    }
    *p = '\0';
    if (!targetm_common.always_strip_dotdot && access(result, X_OK) == 0) {
      *p = '.';
      break;
    }
    // The component before "/..", skipping "." components.
    char *q = p - 1;
    for (;;) {
      while (q > result && *q == '/')
        q--;
      while (q > result && q[-1] != '/')
        q--;
      if (q > result && q[0] == '.' && q[1] == '/')
        q--;
      else
        break;
    }
    if (*q == '.' || *q == '/') {
      *p = '.';
      break;
    }
    char *after = p + 3;
    while (*after == '/')
      after++;
    memmove(q, after, strlen(after) + 1);
    p = q;
  }
  return result;
}
