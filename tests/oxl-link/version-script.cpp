// Version scripts, as far as the link tests need them:
//
//   script   := node* | "{" body "}" ";"          (one anonymous node)
//   node     := NAME "{" body "}" NAME* ";"       (the names it depends on)
//   body     := (("global" | "local") ":" | PATTERN ";")*
//
// A pattern is an exact name, or a glob of "*", "?" and "[...]" matched
// with fnmatch.  Comments are "#" to the end of the line and "/* */".
// Named nodes are numbered from 1 in order; the anonymous node has 0.

#include "oxl-link.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace oxl_link {

namespace {

bool is_glob(const std::string &p)
{
  return p.find_first_of("*?[") != std::string::npos;
}

// The pattern after prev (or the first) that matches name.
oxl_elf_version_expr *match_pattern(oxl_elf_version_expr_head *head, oxl_elf_version_expr *prev, const char *name)
{
  for (oxl_elf_version_expr *e = prev != nullptr ? prev->next : head->list; e != nullptr; e = e->next) {
    if (e->literal ? strcmp(e->pattern, name) == 0 : fnmatch(e->pattern, name, 0) == 0)
      return e;
  }
  return nullptr;
}

struct lexer {
  const std::string &s;
  size_t i = 0;
  unsigned int line = 1;

  // The next token: a punctuation character or a word; "" at the end.
  std::string next()
  {
    for (;;) {
      while (i < s.size() && isspace(static_cast<unsigned char>(s[i]))) {
        if (s[i] == '\n')
          ++line;
        ++i;
      }
      if (i < s.size() && s[i] == '#') {
        while (i < s.size() && s[i] != '\n')
          ++i;
        continue;
      }
      if (i + 1 < s.size() && s[i] == '/' && s[i + 1] == '*') {
        size_t end = s.find("*/", i + 2);
        for (size_t k = i; k < (end == std::string::npos ? s.size() : end); k++)
          if (s[k] == '\n')
            ++line;
        i = end == std::string::npos ? s.size() : end + 2;
        continue;
      }
      break;
    }
    if (i >= s.size())
      return "";
    if (strchr("{};:", s[i]) != nullptr)
      return std::string(1, s[i++]);
    size_t start = i;
    if (s[i] == '"') {
      size_t end = s.find('"', i + 1);
      i = end == std::string::npos ? s.size() : end + 1;
      return s.substr(start, i - start);
    }
    while (i < s.size() && !isspace(static_cast<unsigned char>(s[i])) && strchr("{};:#", s[i]) == nullptr)
      ++i;
    return s.substr(start, i - start);
  }
};

}  // namespace

bool parse_version_script(const std::string &text, const std::string &where, version_script &script)
{
  lexer lex{text};
  auto fail = [&](const char *what) {
    error("%s:%u: %s in version script", where.c_str(), lex.line, what);
    return false;
  };
  oxl_elf_version_tree **tail = &script.head;
  unsigned int vernum = 0;
  bool anonymous = false;
  for (std::string tok = lex.next(); !tok.empty(); tok = lex.next()) {
    std::string name;
    if (tok != "{") {
      name = tok;
      if (lex.next() != "{")
        return fail("syntax error");
    }
    if (name.empty() && (script.head != nullptr || anonymous))
      return fail("anonymous version tag cannot be combined with other version tags");
    if (!name.empty() && anonymous)
      return fail("anonymous version tag cannot be combined with other version tags");

    oxl_elf_version_tree &node = script.nodes.emplace_back();
    node = {};
    script.texts.push_back(name);
    node.name = script.texts.back().c_str();
    node.vernum = name.empty() ? 0 : ++vernum;
    node.name_indx = ~0u;
    node.match = match_pattern;
    anonymous = name.empty();

    oxl_elf_version_expr_head *current = &node.globals;
    oxl_elf_version_expr **gtail = &node.globals.list, **ltail = &node.locals.list;
    for (;;) {
      tok = lex.next();
      if (tok.empty())
        return fail("unexpected end of file");
      if (tok == "}")
        break;
      if (tok == "global" || tok == "local") {
        std::string colon = lex.next();
        if (colon == ":") {
          current = tok == "global" ? &node.globals : &node.locals;
          continue;
        }
        // A symbol named "global" or "local".
        if (colon != ";")
          return fail("syntax error");
      } else if (tok == "extern") {
        return fail("extern blocks are not supported");
      } else if (lex.next() != ";") {
        return fail("syntax error");
      }
      std::string pattern = tok;
      if (pattern.size() >= 2 && pattern.front() == '"' && pattern.back() == '"')
        pattern = pattern.substr(1, pattern.size() - 2);
      oxl_elf_version_expr &e = script.exprs.emplace_back();
      e = {};
      script.texts.push_back(pattern);
      e.pattern = script.texts.back().c_str();
      e.literal = !is_glob(tok) || tok.front() == '"';
      oxl_elf_version_expr **&t = current == &node.globals ? gtail : ltail;
      *t = &e;
      t = &e.next;
      current->mask |= e.literal ? 1u : 2u;
      if (!e.literal)
        current->remaining = current->remaining != nullptr ? current->remaining : &e;
    }
    // The versions this one depends on, by name.
    oxl_elf_version_deps **dtail = &node.deps;
    for (tok = lex.next(); tok != ";"; tok = lex.next()) {
      if (tok.empty() || tok == "{" || tok == "}" || tok == ":")
        return fail("syntax error");
      oxl_elf_version_tree *dep = nullptr;
      for (oxl_elf_version_tree *t = script.head; t != nullptr; t = t->next)
        if (tok == t->name)
          dep = t;
      if (dep == nullptr) {
        error("%s:%u: dependency on unknown version `%s' in version script", where.c_str(), lex.line, tok.c_str());
        return false;
      }
      oxl_elf_version_deps &d = script.deps.emplace_back();
      d = {};
      d.version_needed = dep;
      *dtail = &d;
      dtail = &d.next;
    }
    for (oxl_elf_version_tree *t = script.head; t != nullptr; t = t->next)
      if (!name.empty() && name == t->name) {
        error("%s:%u: duplicate version tag `%s'", where.c_str(), lex.line, name.c_str());
        return false;
      }
    *tail = &node;
    tail = &node.next;
  }
  return true;
}

bool read_version_script(const std::string &path, version_script &script)
{
  // Only a regular file is read, and never waited for: a FIFO or a
  // terminal would block, /dev/zero never ends, a directory reads as
  // nothing.
  constexpr off_t max_size = 64 << 20;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error("cannot open version script %s: %s", path.c_str(), strerror(errno));
    return false;
  }
  struct stat st;
  const char *why = nullptr;
  if (fstat(fd, &st) != 0)
    why = strerror(errno);
  else if (S_ISDIR(st.st_mode))
    why = strerror(EISDIR);
  else if (!S_ISREG(st.st_mode))
    why = "not a regular file";
  else if (st.st_size > max_size)
    why = "file too big";
  std::string text;
  if (why == nullptr) {
    // Read up to one byte past the size: a file that grows meanwhile is
    // too big as well.
    text.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        if (n < 0)
          why = strerror(errno);
        break;
      }
      got += static_cast<size_t>(n);
    }
    if (why == nullptr && got > static_cast<size_t>(max_size))
      why = "file too big";
    text.resize(got);
  }
  close(fd);
  if (why != nullptr) {
    error("cannot read version script %s: %s", path.c_str(), why);
    return false;
  }
  return parse_version_script(text, path, script);
}

}  // namespace oxl_link
