// The spec interpreter: a spec text copies literal words, tests the command
// line (%{...}, spec-cond.cpp), calls spec functions (%:, spec-func.cpp),
// inserts other specs (%(name)), names temporary files, and at each
// newline hands the finished command to execute().
//
// Words are built in current_arg and finished by end_going_arg (blanks,
// tabs, newlines, '|'), which copies them into the driver's obstack, where
// every argument lives until the process ends: output names and input
// names handed to later commands point at them.
#include <velk/driver.h>

#include <diag/diagnostic-core.h>
#include <diag/intl.h>
#include <diag/mem-pool.h>
#include <trove/libtrove.h>
#include <trove/safe-ctype.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Interprets spec text and turns it into the argument vectors of commands. do_spec expands a whole
// spec and runs its last command through do_spec_2, which resets the word state, and do_spec_1,
// which walks the text and calls itself for inserted specs. All levels share argbuf, current_arg
// and the marks beside it, so code that starts a new expansion inside another has to save them
// first, as eval_spec_function does. The tables of temporary and output files outlast single
// commands until spec_finalize clears them.
struct obstack obstack;
struct obstack collect_obstack;

// One buffer, reused for each word. Its length leaves out the NUL that arg_append keeps after the
// text.
arg_text current_arg;
int arg_going;
// 1 after a generated temporary file name, 2 after %d, otherwise 0; blank() clears it with the
// marks below.
int delete_this_arg;
int this_is_output_file;
int this_is_library_file;
int this_is_linker_script;
int input_from_pipe;
// Extension set by %., dot included, that give_switch puts on switch arguments until do_spec_2
// clears it.
const char *suffix_subst;
int processing_spec_function;

const char *velk_input_filename;
size_t input_filename_length;
const char *input_basename;
size_t basename_length;
size_t suffixed_basename_length;
const char *input_suffix;
struct stat input_stat;
// 0 before the lookup, 1 when input_stat is valid, -1 when stat failed, so a failure is not tried
// again.
int input_stat_set;
compiler_entry *input_file_compiler;
int input_file_number;
// One slot per input plus the language's extra outputs; %o skips null slots.
const char **outfiles;
bool combine_inputs;
const char *temp_filename;
int temp_filename_length;
temp_file_entry *temp_names;

namespace {

// Specs that insert themselves (a spec file may define *a: %(a)) would
// otherwise recurse until the stack runs out.
constexpr int max_spec_depth = 1000;
int spec_depth;

}  // namespace

// A null current_chunk marks an obstack not yet started, so the allocators below can call this
// each time.
void begin_driver_obstack(struct obstack *ob)
{
  if (!ob->current_chunk)
    _obstack_begin(ob, memory_block_pool::block_size, 0, mempool_obstack_chunk_alloc, mempool_obstack_chunk_free);
}

// Frees every object at once, so pointers from perm_alloc and save_string on this obstack die
// here. Zeroing the struct lets begin_driver_obstack start it again.
void end_driver_obstack(struct obstack *ob)
{
  if (ob->current_chunk)
    _obstack_free(ob, nullptr);
  *ob = {};
}

void *perm_alloc(size_t size)
{
  begin_driver_obstack(&obstack);
  return obstack_alloc(&obstack, size);
}

char *save_string(const char *text, size_t len)
{
  begin_driver_obstack(&obstack);
  obstack_grow0(&obstack, text, len);
  return static_cast<char *>(obstack_finish(&obstack));
}

char *perm_string(const char *text)
{
  return save_string(text, strlen(text));
}

void arg_append(const char *text, size_t len)
{
  // The extra 1 is room for the NUL. With 60 bytes held and 10 to add, 71 exceeds a capacity of
  // 64, which doubles to 128. The text must not point into this buffer, as xrealloc may move it.
  if (current_arg.length + len + 1 > current_arg.capacity) {
    size_t cap = current_arg.capacity ? current_arg.capacity : 64;
    while (cap < current_arg.length + len + 1)
      cap *= 2;
    current_arg.data = static_cast<char *>(xrealloc(current_arg.data, cap));
    current_arg.capacity = cap;
  }
  memcpy(current_arg.data + current_arg.length, text, len);
  current_arg.length += len;
  current_arg.data[current_arg.length] = '\0';
}

void arg_append_char(char c)
{
  arg_append(&c, 1);
}

// Null while outfiles is unset or the input number is out of range, so callers must test it before
// writing.
const char **output_slot()
{
  if (!outfiles || input_file_number < 0 || input_file_number >= n_infiles + lang_specific_extra_outfiles)
    return nullptr;
  return &outfiles[input_file_number];
}

namespace {

// Hides the global function inside this namespace, so calls here that pass a length need the ::
// prefix.
void arg_append(const char *text)
{
  ::arg_append(text, strlen(text));
}

// What a blank does: finish the word and forget its marks.
void blank()
{
  end_going_arg();
  delete_this_arg = 0;
  this_is_output_file = 0;
  this_is_library_file = 0;
  this_is_linker_script = 0;
}

// One whole argument.
void emit_arg(const char *text)
{
  // With inswitch set the text is copied as it is, so a '%' or blank in a file name is not
  // interpreted.
  do_spec_1(text, 1, nullptr);
  blank();
}

bool is_suffix_char(char c)
{
  return c == '.' || ISALNUM(c);
}

// The append length must also be given to for_each_path as extra room, because spec_path writes
// the subdirectory into the path buffer. With separate_options, -isystem and its directory are two
// words; without it, -L and the directory are one.
struct spec_path_options {
  const char *option;
  const char *append;
  size_t append_len;
  bool omit_relative;
  bool separate_options;
};

// Callback for for_each_path: extends path in place, emits the option only if the result is a
// directory, and cuts path back to its first length before returning.
void *spec_path(char *path, void *data)
{
  spec_path_options *info = static_cast<spec_path_options *>(data);
  if (info->omit_relative && path[0] != '/')
    return nullptr;

  size_t len = strlen(path);
  if (info->append_len != 0)
    memcpy(path + len, info->append, info->append_len + 1);
  if (!is_directory(path, true)) {
    path[len] = '\0';
    return nullptr;
  }

  do_spec_1(info->option, 1, nullptr);
  if (info->separate_options)
    blank();

  size_t full = strlen(path);
  char save = '\0';
  // A trailing slash is dropped just for the output, /usr/lib/ giving -L/usr/lib, and then put
  // back.
  if (info->append_len == 0 && full > 0 && path[full - 1] == '/') {
    save = path[full - 1];
    path[full - 1] = '\0';
  }
  emit_arg(path);
  if (save)
    path[full - 1] = save;
  path[len] = '\0';
  return nullptr;
}

// The name of a temporary file for %g %u %U %j (and %m %| without -pipe);
// p is just after the directive, which is c.
const char *temp_file_directive(const char *spec, const char *p, char c)
{
  // Unwanted output goes to /dev/null if that is a writable non-directory. The delete mark has to
  // be 0, or the device would be treated as a temporary file.
  if (c == 'j' && !save_temps_flag) {
    struct stat st;
    if (stat("/dev/null", &st) == 0 && !S_ISDIR(st.st_mode) && access("/dev/null", W_OK) == 0) {
      arg_append("/dev/null");
      arg_going = 1;
      delete_this_arg = 0;
      return p;
    }
  }

  const char *start = p;
  while (is_suffix_char(*p))
    p++;
  std::string suffix(start, p);
  // A %O right after the suffix belongs to it: %u.lto%O has the suffix .lto.o, which is also the
  // key for finding the file again.
  if (p[0] == '%' && p[1] == 'O') {
    p += 2;
    suffix += ".o";
    if (is_suffix_char(*p))
      fatal_error(input_location, "spec %qs has invalid %<%%0%c%>", spec, *p);
  }
  // Keeps the second compilation's files apart from the first's: .s becomes .gk.s.
  if (compare_debug < 0)
    suffix.insert(0, ".gk");

  if (save_temps_length) {
    ::arg_append(save_temps_prefix, save_temps_length);
    arg_append(suffix.c_str());
    arg_going = 1;
    delete_this_arg = 0;
    return p;
  }

  // A saved file is named after the input, foo plus .s, unless that is the input itself. Device
  // and inode catch links and other spellings of the same file; on a match a generated name is
  // used, so the input is not overwritten.
  if (save_temps_flag && input_basename) {
    std::string name(input_basename, basename_length);
    name += suffix;
    bool same = filename_cmp(name.c_str(), velk_input_filename) == 0;
    if (!same) {
      if (input_stat_set == 0)
        input_stat_set = stat(velk_input_filename, &input_stat) >= 0 ? 1 : -1;
      struct stat st;
      same = input_stat_set == 1 && stat(name.c_str(), &st) >= 0 && st.st_dev == input_stat.st_dev &&
             st.st_ino == input_stat.st_ino;
    }
    if (!same) {
      arg_append(name.c_str());
      arg_going = 1;
      delete_this_arg = 0;
      return p;
    }
  }

  // %g, %m and %| share one file per suffix, %u and %j make a new one, and %U reuses the latest of
  // those. Thus %u.s %U.s %u.s %U.s gives A, A, B, B, because a new name replaces the one in the
  // existing entry.
  int unique = c == 'u' || c == 'U' || c == 'j';
  temp_file_entry *t;
  for (t = temp_names; t; t = t->next)
    if (size_t(t->length) == suffix.size() && memcmp(t->suffix, suffix.data(), suffix.size()) == 0 &&
        t->unique == unique)
      break;
  if (!t || c == 'u' || c == 'j') {
    if (!t) {
      t = static_cast<temp_file_entry *>(xcalloc(1, sizeof(temp_file_entry)));
      t->next = temp_names;
      temp_names = t;
    }
    t->length = int(suffix.size());
    t->suffix = save_string(suffix.data(), suffix.size());
    t->unique = unique;
    char *made = make_driver_temp_file(t->suffix);
    // Queued at once: a fatal error before its argument is finished must
    // not leave it behind.
    record_temp_file(made, 1, 0);
    t->filename = perm_string(made);
    free(made);
    t->filename_length = int(strlen(t->filename));
  }
  ::arg_append(t->filename, size_t(t->filename_length));
  temp_filename = t->filename;
  temp_filename_length = t->filename_length;
  arg_going = 1;
  delete_this_arg = 1;
  return p;
}

// Skips the suffix of %m and %| under -pipe.
const char *skip_temp_suffix(const char *p)
{
  // Has to accept the same suffixes as temp_file_directive, so that the spec continues at the same
  // place with and without pipes.
  while (is_suffix_char(*p))
    p++;
  if (p[0] == '%' && p[1] == 'O')
    p += 2;
  return p;
}

void include_options()
{
  if (multilib_dir) {
    emit_arg("-imultilib");
    emit_arg(multilib_dir);
  }
  if (multiarch_dir) {
    emit_arg("-imultiarch");
    emit_arg(multiarch_dir);
  }
  if (velk_exec_prefix) {
    emit_arg("-iprefix");
    emit_arg(velk_exec_prefix);
  }
  // Left out unless the root was changed or its headers lie under a suffix; a null root counts as
  // empty text.
  if (target_system_root_changed || (target_system_root && target_sysroot_hdrs_suffix)) {
    emit_arg("-isysroot");
    std::string root = target_system_root ? target_system_root : "";
    if (target_sysroot_hdrs_suffix)
      root += target_sysroot_hdrs_suffix;
    emit_arg(root.c_str());
  }

  spec_path_options info = {"-isystem", "include", strlen("include"), false, true};
  for_each_path(&include_prefixes, false, info.append_len, spec_path, &info);

  // The second walk adds the include-fixed directories after the plain ones. info.append points
  // into this string, so it must stay unchanged until the walk is over.
  std::string fixed = "include-fixed";
  if (*sysroot_hdrs_suffix_spec) {
    fixed += '/';
    fixed += multilib_dir ? multilib_dir : "";
  }
  info.append = fixed.c_str();
  info.append_len = fixed.size();
  for_each_path(&include_prefixes, false, info.append_len, spec_path, &info);
}

void input_files_directive()
{
  if (!combine_inputs) {
    // Self specs are expanded before there is an input.
    if (velk_input_filename) {
      ::arg_append(velk_input_filename, input_filename_length);
      arg_going = 1;
    }
    return;
  }
  growvec<const char *> names = {};
  for (int i = 0; i < n_infiles; i++) {
    // Takes the inputs that share the current compiler, except languages starting with '*', and
    // marks them compiled because this one command covers them.
    if ((!infiles[i].language || infiles[i].language[0] != '*') && infiles[i].compiler == input_file_compiler) {
      if (at_file_supplied)
        names.push(infiles[i].name);
      else
        emit_arg(infiles[i].name);
      infiles[i].compiled = true;
    }
  }
  if (at_file_supplied) {
    names.push(nullptr);
    create_at_file(names.data);
  }
  names.release();
}

void output_files_directive()
{
  // A null outfiles gives a bound of 0, so neither loop reads it.
  int max = outfiles ? n_infiles + lang_specific_extra_outfiles : 0;
  if (at_file_supplied) {
    growvec<const char *> names = {};
    for (int i = 0; i < max; i++)
      if (outfiles[i])
        names.push(outfiles[i]);
    names.push(nullptr);
    create_at_file(names.data);
    names.release();
    return;
  }
  for (int i = 0; i < max; i++)
    if (outfiles[i])
      emit_arg(outfiles[i]);
}

// %< and %>: marks the named switches (a final '*' makes a prefix).
const char *remove_switches(const char *p, unsigned bits)
{
  const char *start = p;
  while (*p && *p != ' ' && *p != '\t')
    p++;
  size_t len = size_t(p - start);
  // MF* matches both MF and MFx, while a plain o needs the switch text to end right after the
  // compared length.
  bool wildcard = len > 0 && start[len - 1] == '*';
  if (wildcard)
    len--;
  for (int i = 0; i < n_switches; i++)
    if (strncmp(switches[i].text, start, len) == 0 && (wildcard || switches[i].text[len] == '\0')) {
      switches[i].state |= bits;
      if (switches[i].known)
        switches[i].validated = true;
    }
  return p;
}

// The text of %e and %n, up to the end of the line.
const char *line_text(const char *p, std::string *out)
{
  const char *start = p;
  while (*p && *p != '\n')
    p++;
  out->assign(start, p);
  return p;
}

const char *spec_by_name(const char *name, size_t len)
{
  for (spec_entry *sl = specs; sl; sl = sl->next)
    if (size_t(sl->name_len) == len && strncmp(sl->name, name, len) == 0)
      return *sl->ptr_spec;
  return nullptr;
}

// Counts nested do_spec_1 calls. The destructor lowers the count on error returns too, so a failed
// expansion uses up no depth. The 1001st level is fatal.
struct depth_guard {
  explicit depth_guard(const char *spec)
  {
    if (++spec_depth > max_spec_depth)
      fatal_error(input_location, "spec %qs nested too deeply", spec);
  }
  ~depth_guard() { spec_depth--; }
};

}  // namespace

// Words left after the last newline form a final command, which runs here; a '|' at its end has
// nothing to feed and is dropped. After a failed expansion nothing more runs.
int do_spec(const char *spec)
{
  int value = do_spec_2(spec);
  if (value == 0) {
    // Force out the last command, even when it ends in "|".
    if (!argbuf.empty() && strcmp(argbuf.last(), "|") == 0)
      argbuf.length--;
    set_collect_velk_options();
    if (!argbuf.empty())
      value = execute();
  }
  return value;
}

// Leaves the finished words in argbuf for the caller to use or run. Whatever argbuf held before is
// lost.
int do_spec_2(const char *spec)
{
  argbuf.truncate(0);
  forget_named_outputs();
  arg_going = 0;
  current_arg.length = 0;
  delete_this_arg = 0;
  this_is_output_file = 0;
  this_is_library_file = 0;
  this_is_linker_script = 0;
  input_from_pipe = 0;
  suffix_subst = nullptr;
  int result = do_spec_1(spec, 0, nullptr);
  end_going_arg();
  return result;
}

void do_specs_vec(const growvec<const char *> &vec)
{
  for (unsigned i = 0; i < vec.length; i++)
    emit_arg(vec[i]);
}

// Returns 0 on success; a nonzero value comes from a failed directive or command.
// soft_matched_part is the text %* stands for, or null outside a pattern match.
int do_spec_1(const char *spec, int inswitch, const char *soft_matched_part)
{
  if (inswitch) {
    arg_append(spec);
    arg_going = 1;
    return 0;
  }

  depth_guard guard(spec);
  const char *p = spec;
  int value;
  char c;
  while ((c = *p++) != '\0') {
    switch (c) {
    case '\n':
      // A command ends at a newline, which the words handed to a spec
      // function (or its result) cannot hold: a spec file's fault.
      if (processing_spec_function)
        fatal_error(input_location, "malformed spec function arguments");
      end_going_arg();
      if (!argbuf.empty() && strcmp(argbuf.last(), "|") == 0) {
        // Under use_pipes the '|' stays in argbuf and the next line's words follow it, so one
        // execute() call gets the whole pipeline. Without pipes each command runs by itself.
        if (use_pipes) {
          input_from_pipe = 1;
          break;
        }
        argbuf.length--;
      }
      set_collect_velk_options();
      if (!argbuf.empty()) {
        value = execute();
        if (value)
          return value;
      }
      argbuf.truncate(0);
      arg_going = 0;
      delete_this_arg = 0;
      this_is_output_file = 0;
      this_is_library_file = 0;
      this_is_linker_script = 0;
      input_from_pipe = 0;
      break;

    case '|':
      // The '|' has to start a new word, because the newline case and do_spec look for it as the
      // last word of argbuf.
      end_going_arg();
      arg_append_char('|');
      arg_going = 1;
      break;

    case '\t':
    case ' ':
      blank();
      break;

    case '\\':
      // A backslash at the very end escapes nothing.
      if (*p == '\0')
        break;
      // \% gives a plain percent sign, and an escaped blank stays inside the word; getenv relies
      // on this.
      arg_append_char(*p++);
      arg_going = 1;
      break;

    case '%':
      switch (c = *p++) {
      case '\0':
        fatal_error(input_location, "spec %qs invalid", spec);

      case 'b':
      case 'B':
        if (save_temps_length)
          ::arg_append(save_temps_prefix, save_temps_length);
        else if (input_basename)
          ::arg_append(input_basename, c == 'b' ? basename_length : suffixed_basename_length);
        // compare-debug-auxbase-opt expects this ending and strips it.
        if (compare_debug < 0)
          arg_append(".gk");
        arg_going = 1;
        break;

      case 'd':
        delete_this_arg = 2;
        break;

      case 'D': {
        spec_path_options info = {"-L", nullptr, 0, false, false};
        for_each_path(&startfile_prefixes, true, 0, spec_path, &info);
        break;
      }

      case 'e': {
        std::string text;
        p = line_text(p, &text);
        error("%s", _(text.c_str()));
        return -1;
      }

      case 'n': {
        std::string text;
        p = line_text(p, &text);
        inform(0, "%s", _(text.c_str()));
        // Steps over the newline that line_text stops at, which would otherwise end the command
        // being built.
        if (*p)
          p++;
        break;
      }

      case 'j':
      case 'g':
      case 'u':
      case 'U':
        p = temp_file_directive(spec, p, c);
        break;

      case 'm':
        // Without pipes %m and %| both ask for a %g file, so with equal suffixes writer and reader
        // name the same one. With pipes %| becomes - and %m adds nothing.
        if (use_pipes)
          p = skip_temp_suffix(p);
        else
          p = temp_file_directive(spec, p, 'g');
        break;

      case '|':
        if (use_pipes) {
          arg_append("-");
          arg_going = 1;
          delete_this_arg = 0;
          p = skip_temp_suffix(p);
        } else {
          p = temp_file_directive(spec, p, 'g');
        }
        break;

      case 'i':
        input_files_directive();
        break;

      case 'I':
        include_options();
        break;

      case 'o':
        output_files_directive();
        break;

      case 'O':
        arg_append(".o");
        arg_going = 1;
        break;

      case 's':
        this_is_library_file = 1;
        break;

      case 'T':
        this_is_linker_script = 1;
        break;

      case 'V':
        // Clears the current input's slot, so a later %o leaves it out.
        if (const char **slot = output_slot())
          *slot = nullptr;
        break;

      case 'w':
        this_is_output_file = 1;
        break;

      case 'W': {
        if (*p != '{')
          fatal_error(input_location, "spec %qs has invalid %<%%W%c%>", spec, *p);
        // The braces may add no word; comparing the count avoids registering an earlier argument
        // or reading an empty argbuf.
        unsigned before = argbuf.length;
        p = handle_braces(p + 1);
        if (!p)
          return -1;
        end_going_arg();
        // The file the conditional named goes when this compilation fails.
        if (argbuf.length != before)
          record_temp_file(argbuf.last(), 0, 1);
        break;
      }

      case 'x': {
        if (*p != '{')
          fatal_error(input_location, "spec %qs has invalid %<%%x%c%>", spec, *p);
        // The option is taken as it stands up to '}'; directives in it are not expanded here.
        const char *start = ++p;
        while (*p && *p != '}')
          p++;
        size_t len = size_t(p - start);
        if (*p)
          p++;
        // A repeated option is not added twice; the rest of the spec goes on.
        bool seen = false;
        for (unsigned i = 0; i < linker_options.length && !seen; i++)
          seen = strlen(linker_options[i]) == len && memcmp(linker_options[i], start, len) == 0;
        if (!seen)
          add_linker_option(start, int(len));
        break;
      }

      case 'X':
        do_specs_vec(linker_options);
        break;

      case 'Y':
        do_specs_vec(assembler_options);
        break;

      case 'Z':
        do_specs_vec(preprocessor_options);
        break;

      case '1':
      case '2':
      case 'a':
      case 'A':
      case 'C':
      case 'E':
      case 'G':
      case 'L':
      case 'l':
      case 'S': {
        const char *sub;
        switch (c) {
        case '1':
          sub = velk1_spec;
          break;
        case '2':
          sub = velk1plus_spec;
          break;
        case 'a':
          sub = asm_spec;
          break;
        case 'A':
          sub = asm_final_spec;
          break;
        case 'C':
          sub = input_file_compiler && input_file_compiler->cpp_spec ? input_file_compiler->cpp_spec : cpp_spec;
          break;
        case 'E':
          sub = endfile_spec;
          break;
        case 'G':
          sub = libvelk_spec;
          break;
        case 'L':
          sub = lib_spec;
          break;
        case 'l':
          sub = link_spec;
          break;
        default:
          sub = startfile_spec;
          break;
        }
        // The inserted text shares the word state, so it can complete a word begun before it. A
        // nonzero value ends the outer levels as well.
        value = do_spec_1(sub, 0, nullptr);
        if (value != 0)
          return value;
        break;
      }

      case 'M':
        arg_append(multilib_os_dir ? multilib_os_dir : ".");
        break;

      case 'R':
        if (target_system_root) {
          arg_append(target_system_root);
          if (target_sysroot_suffix)
            arg_append(target_sysroot_suffix);
        }
        break;

      case '(': {
        const char *name = p;
        while (*p && *p != ')')
          p++;
        // An unknown name inserts nothing and is not reported.
        if (const char *text = spec_by_name(name, size_t(p - name))) {
          value = do_spec_1(text, 0, nullptr);
          if (value != 0)
            return value;
        }
        if (*p)
          p++;
        break;
      }

      case ':':
        p = handle_spec_function(p, nullptr);
        if (!p)
          return -1;
        break;

      case '%':
        arg_append_char('%');
        break;

      case '.': {
        const char *start = p;
        while (*p && *p != ' ' && *p != '%')
          p++;
        // p was already past the dot, so start - 1 takes it in: %.o saves .o, with length 1 + 1.
        suffix_subst = save_string(start - 1, size_t(p - start) + 1);
        break;
      }

      case '<':
        p = remove_switches(p, SWITCH_IGNORE);
        break;

      case '>':
        p = remove_switches(p, SWITCH_IGNORE | SWITCH_KEEP_FOR_DRIVER);
        break;

      case '*':
        if (soft_matched_part) {
          if (soft_matched_part[0]) {
            arg_append(soft_matched_part);
            arg_going = 1;
          }
          // At the end of the text or of a braced body the matched word is finished at once, so a
          // later match does not run into it.
          if (*p == '\0' || *p == '}')
            end_going_arg();
        } else {
          error("spec failure: %<%%*%> has not been initialized by pattern match");
        }
        break;

      case '{':
        p = handle_braces(p);
        if (!p)
          return -1;
        break;

      default:
        // Reported without stopping, so the rest of the text is still expanded.
        error("spec failure: unrecognized spec option %qc", c);
        break;
      }
      break;

    default:
      arg_append_char(c);
      arg_going = 1;
      break;
    }
  }

  // A spec function reads its arguments from argbuf, so the last word must be complete when the
  // text ends; its result is finished the same way.
  if (processing_spec_function)
    end_going_arg();
  return 0;
}

// Gives the switch and each of its arguments as separate words, or the arguments alone with
// omit_first_word. A switch removed by %< yields nothing and is not marked validated here.
void give_switch(int switchnum, int omit_first_word)
{
  switch_entry &sw = switches[switchnum];
  if (sw.state & SWITCH_IGNORE)
    return;
  if (!omit_first_word) {
    do_spec_1("-", 0, nullptr);
    do_spec_1(sw.text, 1, nullptr);
  }
  if (sw.args) {
    for (const char **arg = sw.args; *arg; arg++) {
      blank();
      if (suffix_subst) {
        // Swaps the extension after the last slash: with .o, dir/foo.c gives dir/foo.o. If that
        // part has no dot, the suffix is added, so a.b/foo gives a.b/foo.o.
        const char *a = *arg;
        size_t length = strlen(a);
        size_t dot = length;
        for (size_t k = length; k > 0; k--) {
          if (a[k - 1] == '/')
            break;
          if (a[k - 1] == '.') {
            dot = k - 1;
            break;
          }
        }
        ::arg_append(a, dot);
        arg_append(suffix_subst);
        arg_going = 1;
      } else {
        do_spec_1(*arg, 1, nullptr);
      }
    }
  }
  blank();
  sw.validated = true;
}

// Expands spec and handles the resulting words like command-line options. The switch marks are
// settled before the test for an empty argbuf, because a spec that just removes switches yields no
// words.
void do_self_spec(const char *spec)
{
  do_spec_2(spec);
  blank();

  // %< in a self spec removes a switch for the rest of the run.
  for (int i = 0; i < n_switches; i++)
    if (switches[i].state & SWITCH_IGNORE)
      switches[i].state |= SWITCH_IGNORE_ALWAYS;

  if (argbuf.empty())
    return;

  // Slot 0 takes the place of the program name and a null ends the array, so two words give argc 3
  // and four pointers. The decoded options are read from index 1 for the same reason.
  unsigned argc = argbuf.length + 1;
  const char **argv = static_cast<const char **>(xmalloc(sizeof(const char *) * (argc + 1)));
  argv[0] = "";
  memcpy(argv + 1, argbuf.data, sizeof(const char *) * argbuf.length);
  argv[argc] = nullptr;
  cl_decoded_option *decoded;
  unsigned int decoded_count;
  decode_cmdline_options_to_array(argc, argv, OPTION_CLASS_DRIVER, &decoded, &decoded_count);
  free(argv);

  cl_option_handlers handlers;
  set_option_handlers(&handlers);
  for (unsigned j = 1; j < decoded_count; j++) {
    cl_decoded_option &d = decoded[j];
    switch (d.code) {
    case OPTION_CODE_INPUT_FILE:
      // Specs make options, never input files.
      if (strcmp(d.arg, "-") == 0)
        fatal_error(input_location, "spec-generated switch is just %<-%>");
      fatal_error(input_location, "switch %qs does not start with %<-%>", d.arg);
    case OPT_fcompare_debug_second:
    case OPT_fcompare_debug:
    case OPT_fcompare_debug_:
    case OPT_o:
      // Handled once on the command line; only kept for the specs here.
      save_switch(d.canonical[0], d.canonical_count - 1, &d.canonical[1], false, true);
      break;
    default:
      read_cmdline_option(&global_options, &global_options_set, &d, 0, OPTION_CLASS_DRIVER, &handlers, global_dc);
      break;
    }
  }
  free(decoded);
  // Makes room past the last switch for a blank entry that n_switches does not count.
  alloc_switch();
  switches[n_switches] = {};
}

// Applies a configured default: the first entry called name supplies the value, and without one
// nothing happens. A value of v7 turns -march=%(VALUE) into -march=v7 before do_self_spec expands
// it.
void do_option_spec(const char *name, const char *spec)
{
  const char *value = nullptr;
  for (unsigned i = 0; i < configure_default_options_count; i++)
    if (strcmp(configure_default_options[i].name, name) == 0) {
      value = configure_default_options[i].spec;
      break;
    }
  if (!value)
    return;

  std::string text;
  static const char var[] = "%(VALUE)";
  for (const char *p = spec; *p;) {
    if (strncmp(p, var, sizeof var - 1) == 0) {
      text += value;
      p += sizeof var - 1;
    } else {
      text += *p++;
    }
  }
  do_self_spec(perm_string(text.c_str()));
}

// Puts the interpreter back to its starting state. Names and suffixes in temp_names belong to the
// obstack, so only the list entries are freed, each after its next pointer has been read.
void spec_finalize()
{
  free(current_arg.data);
  current_arg = {};
  arg_going = delete_this_arg = this_is_output_file = this_is_library_file = this_is_linker_script = 0;
  input_from_pipe = 0;
  suffix_subst = nullptr;
  processing_spec_function = 0;
  spec_depth = 0;
  velk_input_filename = nullptr;
  input_filename_length = 0;
  input_basename = nullptr;
  basename_length = suffixed_basename_length = 0;
  input_suffix = nullptr;
  input_stat_set = 0;
  input_file_compiler = nullptr;
  input_file_number = 0;
  free(outfiles);
  outfiles = nullptr;
  combine_inputs = false;
  temp_filename = nullptr;
  temp_filename_length = 0;
  while (temp_file_entry *t = temp_names) {
    temp_names = t->next;
    free(t);
  }
}
