// Multilib selection: the variants of the target libraries are described
// by a few spec strings; the first variant whose options are all in force
// names the library subdirectory of this run.
//
//   multilib             "PATH OPT...;" entries (PATH "dir[:osdir[:multiarch]]",
//                        "." for none; OPT may start with '!')
//   multilib_matches     "OPTION REPLACEMENT;" - which command-line option
//                        counts as which multilib option
//   multilib_exclusions  "OPT...;" - option sets that select nothing
//   multilib_options     groups of exclusive options: "a/b c/d"
//   multilib_defaults    the options in force by default
#include <velk/driver.h>

#include <diag/diagnostic-core.h>
#include <trove/libtrove.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Null means that no directory was selected. multilib_os_dir may share its pointer with
// multilib_dir or point at a literal, so none of the three may be freed.
const char *multilib_dir;
const char *multilib_os_dir;
const char *multiarch_dir;
used_arg_t used_arg;

namespace {

struct default_switch {
  const char *str;
  int len;
};
default_switch *mdswitches;
int n_mdswitches;

// One "PATH OPT...;" or "OPT...;" entry.
struct multilib_entry {
  // The views point into the text given to parse_entries, which has to outlive the entries.
  std::string_view path;
  std::vector<std::string_view> words;
};

// Splits text into entries; false when one is malformed.
bool parse_entries(std::string_view text, bool with_path, std::vector<multilib_entry> *out)
{
  // Newlines between entries are skipped. With a path, ". ;" gives one entry with path "." and no
  // words, and "a/b m32;" gives path "a/b" and the word "m32". A missing blank after the path or a
  // missing ';' makes the text malformed; entries already read stay in out.
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\n') {
      i++;
      continue;
    }
    multilib_entry e;
    if (with_path) {
      size_t blank = text.find(' ', i);
      if (blank == std::string_view::npos)
        return false;
      e.path = text.substr(i, blank - i);
      i = blank + 1;
    }
    size_t semi = text.find(';', i);
    if (semi == std::string_view::npos)
      return false;
    std::string_view opts = text.substr(i, semi - i);
    for (size_t k = 0; k < opts.size();) {
      size_t end = opts.find(' ', k);
      if (end == std::string_view::npos)
        end = opts.size();
      // Repeated blanks produce no empty words, so callers may read the first character of a word
      // without checking its length.
      if (end > k)
        e.words.push_back(opts.substr(k, end - k));
      k = end + 1;
    }
    out->push_back(e);
    i = semi + 1;
  }
  return true;
}

// Tells whether a word's condition holds on this command line: "m32" needs the option in force,
// "!m32" needs it not to be.
bool word_used(std::string_view word)
{
  bool negated = !word.empty() && word[0] == '!';
  if (negated)
    word.remove_prefix(1);
  bool used = used_arg(word.data(), int(word.size()));
  return negated ? !used : used;
}

bool is_default(std::string_view word)
{
  // The '!' is dropped before the lookup, so "!m32" counts as a default whenever m32 is one.
  if (!word.empty() && word[0] == '!')
    word.remove_prefix(1);
  return default_arg(word.data(), int(word.size()));
}

}  // namespace

// Returns 1 when the option is in force, either given on the command line or supplied by default.
// The list is built on the first call and reused until finalize, so the switches and the default
// options must be settled before that call.
int used_arg_t::operator()(const char *p, int len)
{
  if (!matched_switches) {
    // Which options of the command line count, through multilib_matches.
    struct match {
      std::string_view str, replace;
    };
    std::vector<match> matches;
    std::string_view text = multilib_matches ? multilib_matches : "";
    for (size_t i = 0; i < text.size();) {
      size_t blank = text.find(' ', i);
      // Each entry needs a blank before its ';'. In "m64 m32;" the blank is at 3 and the ';' at 7,
      // so the option is "m64", its replacement "m32", and the next entry starts at 8. The last
      // ';' may be missing.
      size_t semi = text.find(';', i);
      if (blank == std::string_view::npos || (semi != std::string_view::npos && semi < blank))
        fatal_error(input_location, "multilib spec %qs is invalid", multilib_matches);
      size_t end = semi == std::string_view::npos ? text.size() : semi;
      std::string_view replace = text.substr(blank + 1, end - blank - 1);
      if (replace.find(' ') != std::string_view::npos)
        fatal_error(input_location, "multilib spec %qs is invalid", multilib_matches);
      matches.push_back({text.substr(i, blank - i), replace});
      i = end + (end < text.size() ? 1 : 0);
    }

    // Each switch and each default adds at most one element, so this size is enough. It is never
    // zero, because a non-null pointer is also what marks the list as built.
    matched_switches = static_cast<multilib_switch *>(
        xmalloc(sizeof(multilib_switch) * size_t(n_mdswitches + (n_switches ? n_switches : 1))));
    n_matched_switches = 0;
    for (int i = 0; i < n_switches; i++) {
      if (switches[i].state & SWITCH_IGNORE)
        continue;
      std::string_view sw = switches[i].text;
      for (const match &m : matches)
        if (sw == m.str) {
          // The element points into multilib_matches instead of owning a copy, so that string must
          // stay in place while the list is in use.
          matched_switches[n_matched_switches++] = {m.replace.data(), nullptr, int(m.replace.size()), 0};
          break;
        }
    }

    // A default counts unless an option of its group is already in force.
    std::string_view options = multilib_options ? multilib_options : "";
    for (int i = 0; i < n_mdswitches; i++) {
      std::string_view def(mdswitches[i].str, size_t(mdswitches[i].len));
      for (size_t g = 0; g < options.size();) {
        size_t gend = options.find(' ', g);
        if (gend == std::string_view::npos)
          gend = options.size();
        std::string_view group = options.substr(g, gend - g);
        g = gend + 1;
        // Take the group "m32/m64" with m64 as the default: if m32 is already in the list the
        // default is dropped, and if neither is there m64 is added. A default that appears in no
        // group is not added.
        std::vector<std::string_view> members;
        for (size_t k = 0; k <= group.size();) {
          size_t kend = group.find('/', k);
          if (kend == std::string_view::npos)
            kend = group.size();
          members.push_back(group.substr(k, kend - k));
          k = kend + 1;
        }
        bool in_group = false;
        for (std::string_view m : members)
          in_group |= m == def;
        if (!in_group)
          continue;
        bool taken = false;
        // The operator calls itself while the list is still being built. This does not start over,
        // because matched_switches is already set, and the inner call searches the elements added
        // so far.
        for (std::string_view m : members)
          if ((*this)(m.data(), int(m.size()))) {
            taken = true;
            break;
          }
        if (!taken)
          matched_switches[n_matched_switches++] = {mdswitches[i].str, nullptr, mdswitches[i].len, 0};
        break;
      }
    }
  }

  // The texts are pieces of longer strings without a terminator of their own, so the lengths must
  // agree before the characters are compared.
  for (int i = 0; i < n_matched_switches; i++)
    if (len == matched_switches[i].len && strncmp(p, matched_switches[i].str, size_t(len)) == 0)
      return 1;
  return 0;
}

// Only the array is owned; the texts its elements point to belong to others. The null pointer
// makes the next call build the list afresh.
void used_arg_t::finalize()
{
  free(matched_switches);
  matched_switches = nullptr;
  n_matched_switches = 0;
}

int default_arg(const char *p, int len)
{
  for (int i = 0; i < n_mdswitches; i++)
    if (len == mdswitches[i].len && strncmp(p, mdswitches[i].str, size_t(len)) == 0)
      return 1;
  return 0;
}

void driver::build_multilib_strings() const
{
  // This describes a single variant with path "." and no options. It always matches, so
  // set_multilib_dir leaves all the directories null and print_multilib_info starts its only line
  // with ".;".
  multilib_select = ". ;";
  multilib_matches = "";
  multilib_exclusions = "";
  multilib_reuse = "";
  multilib_defaults = "";
}

// Takes multilib_dir from the first entry whose words are in force or are defaults. The OS
// directory comes from the first entry that has a ':' part and holds without the help of defaults,
// so the two may come from different entries.
void set_multilib_dir()
{
  // The default options, as words.
  free(mdswitches);
  mdswitches = nullptr;
  n_mdswitches = 0;
  std::string_view defaults = multilib_defaults ? multilib_defaults : "";
  std::vector<std::string_view> words;
  for (size_t i = 0; i < defaults.size();) {
    while (i < defaults.size() && (defaults[i] == ' ' || defaults[i] == '\t'))
      i++;
    size_t start = i;
    while (i < defaults.size() && defaults[i] != ' ' && defaults[i] != '\t')
      i++;
    if (i > start)
      words.push_back(defaults.substr(start, i - start));
  }
  if (!words.empty()) {
    mdswitches = static_cast<default_switch *>(xmalloc(sizeof(default_switch) * words.size()));
    for (std::string_view w : words)
      mdswitches[n_mdswitches++] = {save_string(w.data(), w.size()), int(w.size())};
  }

  std::vector<multilib_entry> exclusions;
  if (!parse_entries(multilib_exclusions ? multilib_exclusions : "", false, &exclusions))
    fatal_error(input_location, "multilib exclusions %qs is invalid", multilib_exclusions);
  // An exclusion applies when all of its words hold; the function then returns with the
  // directories as they were.
  for (const multilib_entry &e : exclusions) {
    bool all = true;
    for (std::string_view w : e.words)
      if (!word_used(w)) {
        all = false;
        break;
      }
    if (all)
      return;
  }

  std::string select = multilib_select ? multilib_select : "";
  if (multilib_reuse && *multilib_reuse)
    select += multilib_reuse;
  std::vector<multilib_entry> entries;
  if (!parse_entries(select, true, &entries))
    fatal_error(input_location, "multilib select %qs %qs is invalid", multilib_select,
                multilib_reuse ? multilib_reuse : "");

  bool first = true;
  for (const multilib_entry &e : entries) {
    bool ok = true;
    bool ok_without_defaults = true;
    for (std::string_view w : e.words) {
      bool used = word_used(w);
      if (!used)
        ok_without_defaults = false;
      // A word that is not in force may still be accepted as a default, but it has already ruled
      // the entry out for the OS directory.
      if (!used && !is_default(w)) {
        ok = false;
        break;
      }
    }
    if (ok && first) {
      if (e.path != ".") {
        std::string_view dir = e.path.substr(0, e.path.find(':'));
        multilib_dir = save_string(dir.data(), dir.size());
      }
      first = false;
    }
    if (ok_without_defaults) {
      size_t colon = e.path.find(':');
      // The path "a:../lib:c" gives "a" as multilib_dir, "../lib" as the OS directory and "c" as
      // multiarch_dir. An empty middle part, as in "a::c", becomes ".". An entry without ':' does
      // not end the search.
      if (colon != std::string_view::npos) {
        std::string_view rest = e.path.substr(colon + 1);
        size_t colon2 = rest.find(':');
        std::string_view os = rest.substr(0, colon2);
        multilib_os_dir = os.empty() ? "." : save_string(os.data(), os.size());
        if (colon2 != std::string_view::npos) {
          std::string_view arch = rest.substr(colon2 + 1);
          multiarch_dir = save_string(arch.data(), arch.size());
        }
        break;
      }
    }
  }

  // An OS directory of "." with no multilib directory is the plain case and is stored as null.
  // Otherwise a missing OS directory follows multilib_dir.
  if (!multilib_dir && multilib_os_dir && strcmp(multilib_os_dir, ".") == 0)
    multilib_os_dir = nullptr;
  else if (multilib_dir && !multilib_os_dir)
    multilib_os_dir = multilib_dir;
}

// Prints one line per variant in the form "dir;@opt@opt", judged from the tables and defaults and
// not from this command line. Path "32:../lib32" with the words "m32 !m64" gives "32;@m32" if m32
// is not a default.
void print_multilib_info()
{
  std::vector<multilib_entry> entries;
  if (!parse_entries(multilib_select ? multilib_select : "", true, &entries))
    fatal_error(input_location, "multilib select %qs is invalid", multilib_select);
  std::vector<multilib_entry> exclusions;
  if (!parse_entries(multilib_exclusions ? multilib_exclusions : "", false, &exclusions))
    fatal_error(input_location, "multilib exclusion %qs is invalid", multilib_exclusions);

  std::string_view last_path;
  bool have_last = false;
  for (const multilib_entry &e : entries) {
    // Entries ".:osdir" only find the OS directory.
    bool skip = e.path.size() >= 2 && e.path[0] == '.' && e.path[1] == ':' && (e.path.size() < 3 || e.path[2] != ':');

    for (const multilib_entry &x : exclusions) {
      if (skip)
        break;
      // An exclusion removes the entry when each of its words is a default or is written
      // identically in the entry.
      bool all = true;
      for (std::string_view w : x.words) {
        bool found = default_arg(w.data(), int(w.size()));
        for (std::string_view ew : e.words)
          found |= ew == w;
        if (!found) {
          all = false;
          break;
        }
      }
      if (all)
        skip = true;
    }

    if (!skip) {
      // Only neighbouring entries with the same path are merged, and the first of them is the one
      // considered for printing. The path is remembered even when the entry is skipped further
      // down.
      skip = have_last && last_path.size() == e.path.size() &&
             filename_ncmp(last_path.data(), e.path.data(), e.path.size()) == 0;
      last_path = e.path;
      have_last = true;
    }

    // An entry that asks for a default option describes what happens without that option too, so
    // it gets no line of its own.
    if (!skip)
      for (std::string_view w : e.words)
        if (w[0] != '!' && default_arg(w.data(), int(w.size()))) {
          skip = true;
          break;
        }

    if (skip)
      continue;
    std::string line(e.path.substr(0, e.path.find(':')));
    line += ';';
    for (std::string_view w : e.words)
      if (w[0] != '!') {
        line += '@';
        line += w;
      }
    if (multilib_extra && *multilib_extra) {
      // Each blank-separated word gets one '@' in front: "x yy" becomes "@x@yy". Repeated or
      // trailing blanks add nothing, because the '@' waits for the next character.
      bool print_at = true;
      for (const char *q = multilib_extra; *q; q++) {
        if (*q == ' ') {
          print_at = true;
        } else {
          if (print_at)
            line += '@';
          line += *q;
          print_at = false;
        }
      }
    }
    line += '\n';
    fputs(line.c_str(), stdout);
  }
}

void multilib_finalize()
{
  used_arg.finalize();
  free(mdswitches);
  mdswitches = nullptr;
  n_mdswitches = 0;
  // These are only forgotten, since they may be shared or point at a literal.
  multilib_dir = multilib_os_dir = multiarch_dir = nullptr;
}
