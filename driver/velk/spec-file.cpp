// Spec files and spec set-up.
//
// A spec file is a sequence of entries "NAME:" followed by a body that runs
// to the next blank line.  "*name" sets the named spec ("+ " in front of
// the body appends to it), "*link_command" the link step, and a NAME
// without '*' (".suffix" or "@language") adds a compiler row.  Lines that
// begin with '%' are commands: %include <file>, %include_noerr <file> and
// %rename OLD NEW.  Comments run from '#' to the end of the line.
//
// set_up_specs brings the command line, the specs, the search lists and
// the switches into their final state in a fixed order.
#include <velk/driver.h>

#include <diag/diagnostic-core.h>
#include <options/opts.h>
#include <support/libsupport.h>
#include <trove/libtrove.h>
#include <trove/safe-ctype.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

spec_entry *specs;
const char *machine_suffix = "";
const char *just_machine_suffix = "";
int specs_include_depth;
switch_entry *switches_debug_check[2];
int n_switches_debug_check[2];
int n_switches_alloc_debug_check[2];

namespace {

spec_entry extra_specs[4];
static_assert(sizeof extra_specs / sizeof extra_specs[0] >= 4);

void link_static_specs()
{
  spec_entry *next = nullptr;
  for (unsigned i = static_specs_count; i-- > 0;) {
    static_specs[i].next = next;
    next = &static_specs[i];
  }
  specs = next;
}

spec_entry *find_spec(const char *name)
{
  size_t len = strlen(name);
  for (spec_entry *sl = specs; sl; sl = sl->next)
    if (size_t(sl->name_len) == len && strcmp(sl->name, name) == 0)
      return sl;
  return nullptr;
}

// A file that grows while it is read could deliver text for ever.
constexpr size_t max_specs_size = size_t(64) << 20;

// The whole file, read to its end whatever the sizes of the reads, with
// carriage returns next to a line feed dropped and the others made line
// feeds; a NUL ends the text.
char *load_specs(const char *filename)
{
  // A spec file is a regular file: a FIFO or a device named as one (or
  // through %include) is refused without waiting for it.
  int desc = open_found_file(filename, O_RDONLY);
  if (desc < 0 && errno == EINVAL) {
    error("%s: not a regular file", filename);
    delete_temp_files();
    exit(1);
  }
  if (desc < 0)
    pfatal_with_name(filename);
  struct stat st;
  if (fstat(desc, &st) < 0)
    pfatal_with_name(filename);
  size_t capacity = st.st_size > 0 ? size_t(st.st_size) + 1 : 4096;
  char *buffer = static_cast<char *>(xmalloc(capacity));
  size_t size = 0;
  for (;;) {
    if (size + 1 >= capacity) {
      if (capacity > max_specs_size) {
        free(buffer);
        close(desc);
        fatal_error(input_location, "spec file %s is too large", filename);
      }
      capacity *= 2;
      buffer = static_cast<char *>(xrealloc(buffer, capacity));
    }
    ssize_t got = read(desc, buffer + size, capacity - size - 1);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      int saved = errno;
      free(buffer);
      close(desc);
      errno = saved;
      pfatal_with_name(filename);
    }
    if (got == 0)
      break;
    size += size_t(got);
  }
  close(desc);
  buffer[size] = '\0';

  // The neighbours tested are those of the file as read: the text is
  // rewritten in place, and a carriage return already turned into a line
  // feed must not make the next one vanish.
  char *out = buffer;
  char before = '\0';
  for (size_t i = 0; i < size && buffer[i]; i++) {
    char c = buffer[i];
    char read = c;
    if (c == '\r') {
      if (before == '\n' || (i + 1 < size && buffer[i + 1] == '\n'))
        c = '\0';
      else
        c = '\n';
    }
    before = read;
    if (c)
      *out++ = c;
  }
  *out = '\0';
  return buffer;
}

[[noreturn]] void malformed(const char *what, const char *buffer, const char *at)
{
  fatal_error(input_location, what, long(at - buffer));
}

// "%include <file>" and "%include_noerr <file>": the file name, or null
// when the syntax is wrong (q is then where the fault lies).
char *include_name(char *line, char *eol, size_t word_len, char **fault)
{
  char *q = line + word_len;
  while (*q == ' ' || *q == '\t')
    q++;
  *fault = q;
  if (*q != '<' || eol - q < 2 || eol[-1] != '>')
    return nullptr;
  eol[-1] = '\0';
  return q + 1;
}

bool command_is(const char *line, const char *word)
{
  size_t len = strlen(word);
  return strncmp(line, word, len) == 0 && (line[len] == ' ' || line[len] == '\t');
}

void rename_spec(const char *filename, const char *buffer, char *line, char *eol, bool user_p)
{
  auto fault = [&](const char *at) { malformed("specs %%rename syntax malformed after %ld characters", buffer, at); };
  auto skip_blanks = [](char *p) {
    while (*p == ' ' || *p == '\t')
      p++;
    return p;
  };
  // A name: a letter, then everything up to white space.
  auto name_end = [&](char *p) {
    if (!ISALPHA(*p))
      fault(p);
    while (*p && !ISSPACE(*p))
      p++;
    return p;
  };

  char *p1 = skip_blanks(line + strlen("%rename"));
  char *p2 = name_end(p1);
  if (*p2 != ' ' && *p2 != '\t')
    fault(p2);
  *p2++ = '\0';
  p2 = skip_blanks(p2);
  char *p3 = name_end(p2);
  if (p3 != eol)
    fault(p3);

  spec_entry *old = find_spec(p1);
  if (!old)
    fatal_error(input_location, "specs %s spec was not found to be renamed", p1);
  if (strcmp(p1, p2) == 0)
    return;
  if (find_spec(p2))
    fatal_error(input_location, "%s: attempt to rename spec %qs to already defined spec %qs", filename, p1, p2);
  if (global_options.verbose_flag)
    fnotice(stderr, "rename spec %s to %s\n", p1, p2);
  set_spec(p2, *old->ptr_spec ? *old->ptr_spec : "", user_p);
  *old->ptr_spec = "";
  old->alloc_p = false;
}

// A body without its backslash-newlines and '#' comments.
char *clean_body(const char *start, const char *end)
{
  std::string text;
  for (const char *p = start; p < end; p++) {
    if (p[0] == '\\' && p + 1 < end && p[1] == '\n') {
      p++;
      continue;
    }
    text += *p;
  }
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '#') {
      while (i < text.size() && text[i] != '\n')
        i++;
      if (i < text.size())
        out += '\n';
      continue;
    }
    out += text[i];
  }
  return save_string(out.data(), out.size());
}

void add_compiler_row(const char *suffix, const char *spec)
{
  compilers = static_cast<compiler_entry **>(xrealloc(compilers, sizeof(compiler_entry *) * (n_compilers + 1)));
  compiler_entry *row = static_cast<compiler_entry *>(perm_alloc(sizeof(compiler_entry)));
  *row = {suffix, spec, nullptr, 0, 0};
  compilers[n_compilers++] = row;
}

struct include_depth_guard {
  explicit include_depth_guard(const char *filename)
  {
    if (++specs_include_depth > SPECS_INCLUDE_LIMIT)
      fatal_error(input_location, "spec files nested too deeply at %s", filename);
  }
  ~include_depth_guard() { specs_include_depth--; }
};

}  // namespace

char *skip_whitespace(char *p)
{
  for (;;) {
    // A blank line ends an entry and is not whitespace.
    if (p[0] == '\n' && p[1] == '\n' && p[2] == '\n')
      return p + 1;
    if (*p == '\n' || *p == ' ' || *p == '\t') {
      p++;
    } else if (*p == '#') {
      while (*p && *p != '\n')
        p++;
      if (*p)
        p++;
    } else {
      return p;
    }
  }
}

void set_spec(const char *name, const char *spec, bool user_p)
{
  if (!specs)
    link_static_specs();

  spec_entry *sl = find_spec(name);
  if (!sl) {
    sl = static_cast<spec_entry *>(perm_alloc(sizeof(spec_entry)));
    *sl = {};
    sl->name = perm_string(name);
    sl->name_len = int(strlen(name));
    sl->ptr = "";
    sl->ptr_spec = &sl->ptr;
    sl->next = specs;
    specs = sl;
  }

  // Old values are never freed: an expansion in progress may still read
  // the text a spec file read by %:include replaces.
  const char *old = *sl->ptr_spec ? *sl->ptr_spec : "";
  if (spec[0] == '+' && ISSPACE(spec[1]))
    *sl->ptr_spec = perm_string((std::string(old) + (spec + 1)).c_str());
  else
    *sl->ptr_spec = perm_string(spec);
  sl->user_p = user_p;
  sl->alloc_p = true;
}

void read_specs(const char *filename, bool main_p, bool user_p)
{
  include_depth_guard guard(filename);
  if (global_options.verbose_flag)
    fnotice(stderr, "Reading specs from %s\n", filename);

  char *buffer = load_specs(filename);
  char *p = buffer;
  for (;;) {
    p = skip_whitespace(p);
    if (*p == '\0')
      break;

    if (*p == '%' && !main_p) {
      char *line = p;
      char *eol = strchr(p, '\n');
      if (!eol)
        eol = p + strlen(p);
      p = *eol ? eol + 1 : eol;
      *eol = '\0';

      char *fault;
      if (command_is(line, "%include")) {
        char *name = include_name(line, eol, strlen("%include"), &fault);
        if (!name)
          malformed("specs %%include syntax malformed after %ld characters", buffer, fault);
        char *found = find_a_file(&startfile_prefixes, name, R_OK, true);
        read_specs(found ? found : name, false, user_p);
        free(found);
        continue;
      }
      if (command_is(line, "%include_noerr")) {
        char *name = include_name(line, eol, strlen("%include_noerr"), &fault);
        if (!name)
          malformed("specs %%include syntax malformed after %ld characters", buffer, fault);
        if (char *found = find_a_file(&startfile_prefixes, name, R_OK, true)) {
          read_specs(found, false, user_p);
          free(found);
        } else if (global_options.verbose_flag) {
          fnotice(stderr, "could not find specs file %s\n", name);
        }
        continue;
      }
      if (command_is(line, "%rename")) {
        rename_spec(filename, buffer, line, eol, user_p);
        continue;
      }
      malformed("specs unknown %% command after %ld characters", buffer, line);
    }

    // NAME ':' body
    char *colon = p;
    while (*colon && *colon != ':' && *colon != '\n')
      colon++;
    if (*colon != ':')
      malformed("specs file malformed after %ld characters", buffer, colon);
    char *name_end = colon;
    while (name_end > p && (name_end[-1] == ' ' || name_end[-1] == '\t'))
      name_end--;
    const char *suffix = save_string(p, size_t(name_end - p));

    p = skip_whitespace(colon + 1);
    if (p[0] == '\0' || p[1] == '\0')
      malformed("specs file malformed after %ld characters", buffer, p);
    char *end = p;
    while (*end && !(end[0] == '\n' && (end[1] == '\n' || end[1] == '\0')))
      end++;
    const char *spec = clean_body(p, end);
    p = end;

    if (suffix[0] == '*') {
      if (strcmp(suffix, "*link_command") == 0)
        link_command_spec = spec;
      else
        set_spec(suffix + 1, spec, user_p);
    } else {
      add_compiler_row(suffix, spec);
    }
    if (suffix[0] == '\0')
      link_command_spec = spec;
  }
  free(buffer);

  if (!link_command_spec)
    fatal_error(input_location, "spec file has no spec for linking");
}

void init_velk_specs(struct obstack *ob, const char *static_name, const char *eh_name)
{
  std::string text = std::string("%{static|static-libvelk|static-pie:") + static_name + " " + eh_name +
                     "}%{!static:%{!static-libvelk:%{!static-pie:%{!shared-libvelk:" + static_name +
                     " --as-needed -lvelk_s --no-as-needed}%{shared-libvelk:-lvelk_s%{!shared: " + static_name +
                     "}}}}}";
  obstack_grow(ob, text.data(), text.size());
}

void init_spec()
{
  if (specs)
    return;
  if (global_options.verbose_flag)
    fnotice(stderr, "Using built-in specs.\n");

  spec_entry *next = nullptr;
  for (unsigned i = extra_specs_count; i-- > 0;) {
    spec_entry *sl = &extra_specs[i];
    *sl = {};
    sl->name = extra_specs_1[i].name;
    sl->ptr = extra_specs_1[i].spec;
    sl->ptr_spec = &sl->ptr;
    sl->name_len = int(strlen(sl->name));
    sl->default_ptr = sl->ptr;
    sl->next = next;
    next = sl;
  }
  for (unsigned i = static_specs_count; i-- > 0;) {
    static_specs[i].next = next;
    next = &static_specs[i];
  }
  specs = next;

  // Each reference to the run-time library becomes its static, shared and
  // as-needed forms.
  begin_driver_obstack(&obstack);
  struct obstack *ob = &obstack;
  const char *p = libvelk_spec;
  bool in_sep = true;
  while (*p) {
    if (in_sep && strncmp(p, "-lvelk", 6) == 0) {
      init_velk_specs(ob, "-lvelk", "-lvelk_eh");
      p += 6;
      in_sep = false;
    } else if (in_sep && strncmp(p, "libvelk.a%s", 11) == 0) {
      init_velk_specs(ob, "libvelk.a%s", "libvelk_eh.a%s");
      p += 11;
      in_sep = false;
    } else {
      obstack_grow_byte(ob, *p);
      in_sep = *p == ' ';
      p++;
    }
  }
  obstack_grow_byte(ob, '\0');
  libvelk_spec = static_cast<const char *>(obstack_finish(ob));

  link_spec = perm_string((std::string("%{!static|static-pie:--eh-frame-hdr} ") + link_spec).c_str());
}

void init_compilers()
{
  free(compilers);
  compilers = static_cast<compiler_entry **>(xmalloc(sizeof(compiler_entry *) * n_default_compilers));
  for (unsigned i = 0; i < n_default_compilers; i++) {
    compiler_entry *row = static_cast<compiler_entry *>(perm_alloc(sizeof(compiler_entry)));
    *row = default_compilers[i];
    compilers[i] = row;
  }
  n_compilers = int(n_default_compilers);
}

void dump_specs()
{
  if (!specs)
    init_spec();
  // Flushed entry by entry, so that a failed write keeps its reason for
  // the check of standard output at exit.
  for (spec_entry *sl = specs; sl; sl = sl->next) {
    printf("*%s:\n%s\n\n", sl->name, *sl->ptr_spec ? *sl->ptr_spec : "");
    stdout_flush();
  }
  if (link_command_spec)
    printf("*link_command:\n%s\n\n", link_command_spec);
  stdout_flush();
}

void driver::set_up_specs() const
{
  process_command(decoded_count, decoded_options);
  init_compilers();

  machine_suffix = perm_string((std::string(configured_target) + "/" + spec_version + "/").c_str());
  just_machine_suffix = perm_string((std::string(spec_machine) + "/").c_str());

  char *specs_file = find_a_file(&startfile_prefixes, "specs", R_OK, true);
  if (specs_file && strcmp(specs_file, "specs") != 0)
    read_specs(specs_file, true, false);
  else
    init_spec();
  free(specs_file);

  std::string target_specs = std::string(standard_exec_prefix) + just_machine_suffix + "specs";
  if (access(target_specs.c_str(), R_OK) == 0)
    read_specs(target_specs.c_str(), true, false);

  for (unsigned i = 0; i < option_default_specs_count; i++)
    do_option_spec(option_default_specs[i].name, option_default_specs[i].spec);
  for (unsigned i = 0; i < driver_self_specs_count; i++)
    do_self_spec(driver_self_specs[i]);

  bool native = cross_compile[0] == '0';
  if (native && *md_exec_prefix)
    add_prefix(&exec_prefixes, md_exec_prefix, "VELK", PREFIX_PRIORITY_LAST, 0, 0);

  if (*sysroot_suffix_spec && !global_options.no_sysroot_suffix && do_spec_2(sysroot_suffix_spec) == 0) {
    if (argbuf.length > 1)
      error("spec failure: more than one arg to SYSROOT_SUFFIX_SPEC");
    else if (argbuf.length == 1)
      target_sysroot_suffix = argbuf.last();
  }

  if (target_system_root)
    set_spec("link", (std::string("%(sysroot_spec) ") + link_spec).c_str(), false);

  if (*sysroot_hdrs_suffix_spec && do_spec_2(sysroot_hdrs_suffix_spec) == 0) {
    if (argbuf.length > 1)
      error("spec failure: more than one arg to SYSROOT_HEADERS_SUFFIX_SPEC");
    else if (argbuf.length == 1)
      target_sysroot_hdrs_suffix = argbuf.last();
  }

  if (*startfile_prefix_spec && do_spec_2(startfile_prefix_spec) == 0 && do_spec_1(" ", 0, nullptr) == 0) {
    for (unsigned i = 0; i < argbuf.length; i++)
      add_sysrooted_prefix(argbuf[i], "KORVEL");
  } else if (native || target_system_root) {
    if (*md_startfile_prefix)
      add_sysrooted_prefix(md_startfile_prefix, "VELK");
    if (*md_startfile_prefix_1)
      add_sysrooted_prefix(md_startfile_prefix_1, "VELK");
    if (native) {
      std::string dir =
          std::string(velk_exec_prefix ? velk_exec_prefix : standard_exec_prefix) + machine_suffix + "../../../";
      add_prefix(&startfile_prefixes, dir.c_str(), nullptr, PREFIX_PRIORITY_LAST, 0, 1);
    }
    add_sysrooted_prefix("/lib/", "KORVEL");
    add_sysrooted_prefix("/usr/lib/", "KORVEL");
  }

  for (user_spec_entry *uptr = user_specs_head; uptr; uptr = uptr->next) {
    char *filename = find_a_file(&startfile_prefixes, uptr->filename, R_OK, true);
    read_specs(filename ? filename : uptr->filename, false, true);
    free(filename);
  }

  if (self_spec && *self_spec)
    do_self_spec(self_spec);

  if (compare_debug) {
    if (!compare_debug_second) {
      // The first compilation keeps the list as it is; the second gets a
      // copy changed by the compare-debug self spec.
      n_switches_debug_check[1] = n_switches;
      n_switches_alloc_debug_check[1] = n_switches_alloc;
      switches_debug_check[1] = static_cast<switch_entry *>(xmemdup(
          switches, sizeof(switch_entry) * size_t(n_switches_alloc), sizeof(switch_entry) * size_t(n_switches_alloc)));
      do_self_spec("%:compare-debug-self-opt()");
      n_switches_debug_check[0] = n_switches;
      n_switches_alloc_debug_check[0] = n_switches_alloc;
      switches_debug_check[0] = switches;
      n_switches = n_switches_debug_check[1];
      n_switches_alloc = n_switches_alloc_debug_check[1];
      switches = switches_debug_check[1];
      // The copy is the current list now, which the self spec below may
      // move; it is the second list again once that is done.
      switches_debug_check[1] = nullptr;
    }
    int save = save_temps_flag;
    save_temps_flag = 0;
    compare_debug = -compare_debug;
    do_self_spec("%:compare-debug-self-opt()");
    save_temps_flag = save;
    if (!compare_debug_second) {
      n_switches_debug_check[1] = n_switches;
      n_switches_alloc_debug_check[1] = n_switches_alloc;
      switches_debug_check[1] = switches;
      compare_debug = -compare_debug;
      n_switches = n_switches_debug_check[0];
      n_switches_alloc = n_switches_alloc_debug_check[0];
      switches = switches_debug_check[0];
    }
  }

  if (velk_exec_prefix) {
    char *with_suffix = concat(velk_exec_prefix, machine_suffix, nullptr);
    free(velk_exec_prefix);
    velk_exec_prefix = with_suffix;
  }

  validate_all_switches();
  set_multilib_dir();
}

void specs_finalize()
{
  for (unsigned i = 0; i < static_specs_count; i++) {
    static_specs[i].next = nullptr;
    static_specs[i].user_p = false;
    static_specs[i].alloc_p = false;
    *static_specs[i].ptr_spec = static_specs[i].default_ptr;
  }
  specs = nullptr;
  link_command_spec = default_link_command_spec;
  free(compilers);
  compilers = nullptr;
  n_compilers = 0;
  machine_suffix = just_machine_suffix = "";
  specs_include_depth = 0;
  for (int i = 0; i < 2; i++) {
    if (switches_debug_check[i] != switches)
      free(switches_debug_check[i]);
    switches_debug_check[i] = nullptr;
    n_switches_debug_check[i] = n_switches_alloc_debug_check[i] = 0;
  }
}
