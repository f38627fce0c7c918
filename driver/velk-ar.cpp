// velk-ar, velk-ranlib and velk-nm: run the target's archiver, archive
// indexer or symbol lister with "--plugin" and the link-time-optimisation
// plugin in front of the user's arguments, so that archives of such objects
// get a usable index and listing.  One source built three times; the build
// constant VELK_PERSONALITY names the wrapped program.
//
// The plugin and the program are looked up on two small search lists: the
// toolchain's own directories (relocated to where this program runs) and
// PATH, where the program carries the target prefix.
#include <support/pex.h>
#include <korvel/config.h>
#include <trove/libtrove.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef VELK_PERSONALITY
#error "VELK_PERSONALITY must name the wrapped program"
#endif

namespace {

constexpr std::string_view personality = VELK_PERSONALITY;
constexpr bool is_archiver = personality == "ar";
constexpr const char *own_name = "velk-" VELK_PERSONALITY;
constexpr const char *target_name = KORVEL_TARGET_TRIPLE;
constexpr const char *target_version = "8.3.0";
constexpr const char *plugin_name = "libwholeprog_plugin.so";

// Where an unmoved installation keeps its programs and libraries; the same
// directories as the compiler driver's.
constexpr const char *standard_bin_prefix = KORVEL_PREFIX "/bin/";
constexpr const char *standard_exec_prefix = KORVEL_PREFIX "/lib/velk/";
constexpr const char *standard_libexec_prefix = KORVEL_PREFIX "/libexec/velk/";

struct prefix_entry {
  std::string prefix;  // normally ends in '/'
};

struct path_prefix {
  std::list<prefix_entry> entries;
  size_t max_len = 0;
};

path_prefix target_path;  // the toolchain's own directories
path_prefix path;         // from PATH

bool debug = false;

[[maybe_unused]] void find_file_set_debug(bool on)
{
  debug = on;
}

void do_add_prefix(path_prefix &list, std::string_view dir, bool at_front)
{
  list.max_len = std::max(list.max_len, dir.size());
  if (at_front)
    list.entries.push_front({std::string(dir)});
  else
    list.entries.push_back({std::string(dir)});
}

void add_prefix(path_prefix &list, std::string_view dir)
{
  do_add_prefix(list, dir, false);
}

void add_prefix_begin(path_prefix &list, std::string_view dir)
{
  do_add_prefix(list, dir, true);
}

// Appends each ':'-separated element of text to the list, with a trailing
// '/'; an empty element is the current directory.
void prefix_from_string(const char *text, path_prefix &list)
{
  if (debug)
    fprintf(stderr, "Convert string '%s' into prefixes, separator = '%c'\n", text, ':');
  std::string_view rest = text;
  for (;;) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty())
      dir = "./";
    else if (dir.back() != '/')
      dir += '/';
    if (debug)
      fprintf(stderr, "  - add prefix: %s\n", dir.c_str());
    add_prefix(list, dir);
    if (colon == std::string_view::npos)
      break;
    rest.remove_prefix(colon + 1);
  }
}

void prefix_from_env(const char *variable, path_prefix &list)
{
  if (const char *value = getenv(variable))
    prefix_from_string(value, list);
}

// The first entry + name that exists, is not a directory and passes
// access(mode); an absolute name stands for itself.
std::optional<std::string> find_a_file(const path_prefix &list, const std::string &name, int mode)
{
  if (debug)
    fprintf(stderr, "Looking for '%s'\n", name.c_str());
  if (!name.empty() && name[0] == '/') {
    if (access(name.c_str(), mode) == 0) {
      if (debug)
        fputs("  - found: absolute path\n", stderr);
      return name;
    }
    if (debug)
      fputs("  - failed to locate using absolute path\n", stderr);
    return std::nullopt;
  }
  if (list.entries.empty()) {
    if (debug)
      fputs("  - failed: no entries in prefix list\n", stderr);
    return std::nullopt;
  }
  for (const prefix_entry &e : list.entries) {
    std::string candidate = e.prefix + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && access(candidate.c_str(), mode) == 0)
      return candidate;
  }
  return std::nullopt;
}

// make_relative_prefix of the program's location, or the configured
// directory when the program was not moved.
std::string relocated(const char *location, const char *standard)
{
  char *p = make_relative_prefix(location, standard_bin_prefix, standard);
  if (p == nullptr)
    return standard;
  std::string s = p;
  free(p);
  return s;
}

}  // namespace

int main(int argc, char **argv)
{
  const char *progname = argc > 0 && argv[0] != nullptr ? argv[0] : own_name;

  std::string location = progname;
  if (const char *exec_prefix = getenv("VELK_EXEC_PREFIX"))
    location = std::string(exec_prefix) + own_name;

  std::string self_exec_prefix = relocated(location.c_str(), standard_exec_prefix);
  std::string self_libexec_prefix = relocated(location.c_str(), standard_libexec_prefix);
  std::string version_dir = std::string(target_name) + "/" + target_version + "/";
  std::string self_tooldir_prefix = self_exec_prefix + version_dir + "../../../../" + target_name + "/";
  add_prefix(target_path, self_tooldir_prefix + "bin/");
  self_libexec_prefix += version_dir;
  add_prefix(target_path, self_libexec_prefix);
  prefix_from_env("PATH", path);

  // The first -B (joined or followed by its directory) goes in front of
  // both lists; later ones are the wrapped program's.
  std::vector<char *> args(argv, argv + std::max(argc, 0));
  for (size_t i = 0; i < args.size(); ++i) {
    if (strncmp(args[i], "-B", 2) != 0)
      continue;
    std::string dir;
    if (args[i][2] != '\0') {
      dir = args[i] + 2;
      args.erase(args.begin() + i);
    } else if (i + 1 < args.size()) {
      dir = args[i + 1];
      args.erase(args.begin() + i, args.begin() + i + 2);
    } else {
      fputs("Usage: velk-ar [-B prefix] ar arguments ...\n", stderr);
      return 1;
    }
    if (dir.size() >= 2 && dir.back() != '/')
      dir += '/';
    add_prefix_begin(path, dir);
    add_prefix_begin(target_path, dir);
    break;
  }

  std::optional<std::string> plugin = find_a_file(target_path, plugin_name, R_OK);
  if (!plugin) {
    fprintf(stderr, "%s: Cannot find plugin '%s'\n", progname, plugin_name);
    return 1;
  }

  std::string prefixed_name = std::string(target_name) + "-" + std::string(personality);
  std::optional<std::string> exe = find_a_file(target_path, std::string(personality), X_OK);
  if (!exe)
    exe = find_a_file(path, prefixed_name, X_OK);
  if (!exe) {
    fprintf(stderr, "%s: Cannot find binary '%s'\n", progname, prefixed_name.c_str());
    return 1;
  }

  // The archiver takes its key letters with or without '-'; with --plugin
  // in front they must carry it.
  std::string first_with_dash;
  std::vector<char *> nargv = {exe->data(), const_cast<char *>("--plugin"), plugin->data()};
  for (size_t i = 1; i < args.size(); ++i) {
    if (is_archiver && i == 1 && args[i][0] != '-') {
      first_with_dash = std::string("-") + args[i];
      nargv.push_back(first_with_dash.data());
    } else {
      nargv.push_back(args[i]);
    }
  }
  nargv.push_back(nullptr);

  std::string pname = "velk-" + *exe;
  int status = 0, err = 0;
  const char *errmsg = pex_one(PEX_LAST_STAGE | PEX_SEARCH_PATH, exe->c_str(), nargv.data(), pname.c_str(), nullptr,
                               nullptr, &status, &err);
  if (errmsg != nullptr) {
    fprintf(stderr, "Error running %s: %s\n", exe->c_str(), errmsg);
    return 1;
  }
  if (status == 0)
    return 0;
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    fprintf(stderr, "%s terminated with signal %d [%s]%s\n", exe->c_str(), sig, strsignal(sig),
            WCOREDUMP(status) ? ", core dumped" : "");
    return 1;
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return 1;
}
