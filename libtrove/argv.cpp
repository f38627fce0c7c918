// Argument vectors and response files.
//
// Response-file text: words separated by whitespace; a backslash makes the
// next character part of the word (also inside quotes) and is dropped;
// single and double quotes make runs in which whitespace and the other
// quote are ordinary, and join with the text around them; an unclosed run
// extends to the end.  A zero byte ends the text.
#include <trove/libtrove.h>
#include <trove/safe-ctype.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// Examining this many @-arguments in one expandargv call is taken for a
// response file that includes itself.
constexpr int kMaxResponseFiles = 2000;

const char *skip_space(const char *p)
{
  while (ISSPACE(*p))
    p++;
  return p;
}

bool only_space(const char *p)
{
  return *skip_space(p) == '\0';
}

// Reads the file's text up to its first zero byte; false when it cannot
// be read (which leaves the argument as it stands).  Memory grows with
// what is actually read, so a huge sparse file of zeros costs nothing.
bool read_response_file(FILE *f, char **text)
{
  if (fseek(f, 0, SEEK_END) != 0)
    return false;
  long end = ftell(f);
  if (end < 0 || fseek(f, 0, SEEK_SET) != 0)
    return false;
  size_t size = static_cast<size_t>(end);

  size_t room = size < 65536 ? size : 65536;
  char *buf = static_cast<char *>(xmalloc(room + 1));
  size_t len = 0;
  while (len < size) {
    if (len == room) {
      room = room * 2 < size ? room * 2 : size;
      buf = static_cast<char *>(xrealloc(buf, room + 1));
    }
    size_t got = fread(buf + len, 1, room - len, f);
    bool nul = memchr(buf + len, '\0', got) != nullptr;
    len += got;
    if (nul)
      break;
    if (got == 0) {
      if (ferror(f)) {
        free(buf);
        return false;
      }
      break;  // shorter than it seemed
    }
  }
  buf[len] = '\0';
  *text = buf;
  return true;
}

}  // namespace

char **buildargv(const char *input)
{
  if (!input)
    return nullptr;
  size_t room = 8;
  size_t argc = 0;
  char **argv = static_cast<char **>(xmalloc(room * sizeof(char *)));
  char *word = static_cast<char *>(xmalloc(strlen(input) + 1));

  const char *p = skip_space(input);
  do {
    if (argc + 1 >= room) {
      room *= 2;
      argv = static_cast<char **>(xrealloc(argv, room * sizeof(char *)));
    }
    bool squote = false, dquote = false, escaped = false;
    char *out = word;
    for (; *p; p++) {
      char c = *p;
      if (escaped) {
        escaped = false;
        *out++ = c;
      } else if (c == '\\') {
        escaped = true;
      } else if (squote) {
        if (c == '\'')
          squote = false;
        else
          *out++ = c;
      } else if (dquote) {
        if (c == '"')
          dquote = false;
        else
          *out++ = c;
      } else if (ISSPACE(c)) {
        break;
      } else if (c == '\'') {
        squote = true;
      } else if (c == '"') {
        dquote = true;
      } else {
        *out++ = c;
      }
    }
    *out = '\0';
    argv[argc++] = xstrdup(word);
    argv[argc] = nullptr;
    p = skip_space(p);
  } while (*p);

  free(word);
  return argv;
}

int writeargv(char *const *argv, FILE *f)
{
  if (!f)
    return 1;
  if (!argv)
    return 0;
  for (; *argv; argv++) {
    for (const char *a = *argv; *a; a++) {
      char c = *a;
      if ((ISSPACE(c) || c == '\\' || c == '\'' || c == '"') && fputc('\\', f) == EOF)
        return 1;
      if (fputc(c, f) == EOF)
        return 1;
    }
    if (fputc('\n', f) == EOF)
      return 1;
  }
  return 0;
}

char **dupargv(char *const *argv)
{
  if (!argv)
    return nullptr;
  int argc = countargv(argv);
  char **copy = static_cast<char **>(xmalloc((static_cast<size_t>(argc) + 1) * sizeof(char *)));
  for (int i = 0; i < argc; i++)
    copy[i] = xstrdup(argv[i]);
  copy[argc] = nullptr;
  return copy;
}

void freeargv(char **argv)
{
  if (!argv)
    return;
  for (char **a = argv; *a; a++)
    free(*a);
  free(argv);
}

int countargv(char *const *argv)
{
  if (!argv)
    return 0;
  int argc = 0;
  while (argv[argc])
    argc++;
  return argc;
}

void expandargv(int *argcp, char ***argvp)
{
  char **const original = *argvp;
  int remaining = kMaxResponseFiles;

  for (int i = 1; i < *argcp;) {
    char **argv = *argvp;
    const char *arg = argv[i];
    if (arg[0] != '@') {
      i++;
      continue;
    }
    if (--remaining == 0) {
      fprintf(stderr, "%s: error: too many @-files encountered\n", argv[0]);
      xexit(1);
    }

    const char *filename = arg + 1;
    struct stat st;
    if (stat(filename, &st) != 0) {
      i++;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      fprintf(stderr, "%s: error: @-file refers to a directory\n", argv[0]);
      xexit(1);
    }
    FILE *f = fopen(filename, "r");
    if (!f) {
      i++;
      continue;
    }
    char *text = nullptr;
    bool ok = read_response_file(f, &text);
    fclose(f);
    if (!ok) {
      i++;
      continue;
    }

    char **words = only_space(text) ? nullptr : buildargv(text);
    free(text);
    int nwords = countargv(words);

    if (argv == original) {
      argv = dupargv(argv);
      *argvp = argv;
    }
    // Entries after the argument, with the closing null, move by
    // nwords - 1; the words fill the gap.
    free(argv[i]);
    argv = static_cast<char **>(xrealloc(argv, (static_cast<size_t>(*argcp) + nwords + 1) * sizeof(char *)));
    memmove(argv + i + nwords, argv + i + 1, static_cast<size_t>(*argcp - i) * sizeof(char *));
    if (nwords)
      memcpy(argv + i, words, static_cast<size_t>(nwords) * sizeof(char *));
    *argcp += nwords - 1;
    *argvp = argv;
    free(words);
    // Examine the same index again: the first inserted word.
  }
}
