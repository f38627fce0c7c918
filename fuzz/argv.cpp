// Response files and argument vectors.  Each input is split by buildargv
// (and must survive a writeargv round trip), and is also written to a
// response file that expandargv expands on a small command line.
//
// So that nested expansion is reachable, the two bytes "@%" in the input
// become "@<dir>/nest", a fixed response file beside the input file.  The
// fatal paths (a directory, a self-including file, too many @-arguments)
// end the process by design and are left to the unit tests: inputs whose
// @-words name any other existing file are only split, not expanded.
// Links: trove
#include <trove/libtrove.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Words = std::vector<std::string>;

struct Files {
  std::string dir, in, nest, missing;
};

Files *files;

void remove_files()
{
  unlink(files->in.c_str());
  unlink(files->nest.c_str());
  rmdir(files->dir.c_str());
}

const Files &setup()
{
  if (files)
    return *files;
  std::string tmpl = std::string(choose_tmpdir()) + "korvel-fuzz-argv-XXXXXX";
  if (!mkdtemp(tmpl.data()))
    abort();
  files = new Files{tmpl, tmpl + "/in", tmpl + "/nest", tmpl + "/missing"};
  std::string nest = "n1 'n 2'\n\"n\\\"3\" @" + files->missing + "\n";
  FILE *f = fopen(files->nest.c_str(), "w");
  if (!f || fwrite(nest.data(), 1, nest.size(), f) != nest.size() || fclose(f) != 0)
    abort();
  atexit(remove_files);
  return *files;
}

Words words_of(char *const *argv)
{
  Words out;
  for (; argv && *argv; argv++)
    out.emplace_back(*argv);
  return out;
}

Words split(const std::string &text)
{
  char **argv = buildargv(text.c_str());
  Words out = words_of(argv);
  freeargv(argv);
  return out;
}

void check(bool ok)
{
  if (!ok)
    abort();
}

// writeargv's text splits back into the same words; empty words come back
// as the blank lines they were written as, which the reader skips.
void check_round_trip(char **argv)
{
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  check(f && writeargv(argv, f) == 0);
  fclose(f);
  std::string text(buf, len);
  free(buf);
  Words want;
  for (const std::string &w : words_of(argv))
    if (!w.empty())
      want.push_back(w);
  if (want.empty())
    want.push_back("");
  check(split(text) == want);
}

// The words expandargv takes from a file's text.
Words file_words(const std::string &text)
{
  if (text.find_first_not_of(" \t\n\v\f\r") == std::string::npos)
    return {};
  return split(text);
}

void expand_and_check(const Files &fs, std::string content)
{
  const std::string alias = "@%";
  const std::string nest_arg = "@" + fs.nest;
  for (size_t pos = 0; (pos = content.find(alias, pos)) != std::string::npos; pos += nest_arg.size())
    content.replace(pos, alias.size(), nest_arg);
  std::string text = content.substr(0, content.find('\0'));

  // Model: the file's words with every nest argument replaced by the nest
  // file's words, which in turn keep their argument for the missing file.
  const Words nest_words = file_words("n1 'n 2'\n\"n\\\"3\" @" + fs.missing);
  Words expected = {"prog"};
  size_t at_args = 0;
  for (const std::string &w : file_words(text)) {
    if (w == nest_arg) {
      expected.insert(expected.end(), nest_words.begin(), nest_words.end());
      at_args += 2;
      continue;
    }
    if (w[0] == '@') {
      struct stat st;
      if (stat(w.c_str() + 1, &st) == 0)
        return;  // would read some other file (or end the process)
      at_args++;
    }
    expected.push_back(w);
  }
  if (at_args > 1000)
    return;
  expected.push_back("tail");
  expected.insert(expected.end(), nest_words.begin(), nest_words.end());

  FILE *f = fopen(fs.in.c_str(), "w");
  check(f && fwrite(content.data(), 1, content.size(), f) == content.size());
  check(fclose(f) == 0);

  std::string a0 = "prog", a1 = "@" + fs.in, a2 = "tail", a3 = nest_arg;
  char *original[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  char *saved[5];
  memcpy(saved, original, sizeof saved);
  int argc = 4;
  char **argv = original;
  expandargv(&argc, &argv);

  check(argv != original);
  check(memcmp(saved, original, sizeof saved) == 0);
  check(a1 == "@" + fs.in && a3 == nest_arg);
  check(countargv(argv) == argc && argv[argc] == nullptr);
  check(words_of(argv) == expected);
  freeargv(argv);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const Files &fs = setup();
  std::string content(reinterpret_cast<const char *>(data), size);
  std::string text = content.substr(0, content.find('\0'));

  char **argv = buildargv(text.c_str());
  check(argv && argv[0]);
  check_round_trip(argv);
  char **copy = dupargv(argv);
  check(words_of(copy) == words_of(argv));
  freeargv(copy);
  freeargv(argv);

  expand_and_check(fs, content);
  return 0;
}
