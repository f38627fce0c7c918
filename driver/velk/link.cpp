// Input files and the link step: each input's compiler row is expanded in
// command-line order (twice, with the final dumps compared, under
// -fcompare-debug); then the link command runs when there is linker input
// and no error, with the linker plugin and the search paths exported for
// the link program.
#include <velk/driver.h>

#include <diag/diagnostic.h>
#include <diag/intl.h>
#include <trove/libtrove.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Splits the name into the globals used during spec expansion. For "dir/a.tar.c" the base name is
// "a.tar.c", suffixed_basename_length 7, basename_length 5 and the suffix "c"; ".c" has no suffix
// and keeps its full length of 2. The globals point into filename, so it must outlive them. A null
// name leaves the previous input in place.
void set_input(const char *filename)
{
  if (!filename)
    return;
  velk_input_filename = filename;
  input_filename_length = strlen(filename);
  input_basename = lbasename(filename);
  basename_length = strlen(input_basename);
  suffixed_basename_length = basename_length;
  // The suffix starts at the last '.', not counting one that begins the name.
  const char *p = input_basename + basename_length;
  while (p != input_basename && *p != '.')
    p--;
  if (*p == '.' && p != input_basename) {
    basename_length = size_t(p - input_basename);
    input_suffix = p + 1;
  } else {
    input_suffix = "";
  }
  // Any file status remembered for the previous input no longer applies.
  input_stat_set = 0;
}

namespace {

// Marks the run as failed without printing anything, for failures whose message has already been
// given elsewhere.
void count_error()
{
  global_dc->kind_counts[DIAG_ERROR]++;
}

// Compares the final dumps of the two compilations; true when they differ
// or cannot be compared (after reporting).
bool compare_files(const char *const cmpfile[2])
{
  int ret = 0;
  void *map[2] = {nullptr, nullptr};
  size_t length[2] = {0, 0};
  for (int i = 0; i < 2; i++) {
    struct stat st;
    if (stat(cmpfile[i], &st) < 0 || !S_ISREG(st.st_mode)) {
      error("%s: could not determine length of compare-debug file %s", velk_input_filename, cmpfile[i]);
      ret = 1;
      break;
    }
    length[i] = size_t(st.st_size);
  }
  // Different lengths settle the matter without reading the files, and equal ones let a single
  // length serve for the comparison below.
  if (!ret && length[0] != length[1]) {
    error("%s: -fcompare-debug failure (length)", velk_input_filename);
    ret = 1;
  }
  if (!ret) {
    for (int i = 0; i < 2; i++) {
      int fd = open(cmpfile[i], O_RDONLY);
      if (fd < 0) {
        error("%s: could not open compare-debug file %s", velk_input_filename, cmpfile[i]);
        ret = 1;
        break;
      }
      // mmap refuses a length of zero, so an empty file is left unmapped. A failed mapping also
      // stays null, which selects the stdio comparison further down.
      if (length[i] > 0) {
        void *m = mmap(nullptr, length[i], PROT_READ, MAP_PRIVATE, fd, 0);
        map[i] = m == MAP_FAILED ? nullptr : m;
      }
      // The mapping remains valid after its descriptor is closed.
      close(fd);
    }
  }
  if (!ret) {
    if (length[0] == 0) {
      // Both empty: nothing to compare.
    } else if (map[0] && map[1]) {
      if (memcmp(map[0], map[1], length[0]) != 0) {
        error("%s: -fcompare-debug failure", velk_input_filename);
        ret = 1;
      }
    } else {
      FILE *f0 = fopen(cmpfile[0], "r");
      FILE *f1 = f0 ? fopen(cmpfile[1], "r") : nullptr;
      if (!f0 || !f1) {
        // The second file is opened only if the first one was, so a non-null f0 means that the
        // second is the one to name.
        error("%s: could not open compare-debug file %s", velk_input_filename, cmpfile[f0 ? 1 : 0]);
        ret = 1;
      } else {
        for (;;) {
          int c0 = fgetc(f0);
          int c1 = fgetc(f1);
          // One file ending early also counts as a difference, because EOF never equals a byte
          // value.
          if (c0 != c1) {
            error("%s: -fcompare-debug failure", velk_input_filename);
            ret = 1;
            break;
          }
          if (c0 == EOF)
            break;
        }
      }
      if (f0)
        fclose(f0);
      if (f1)
        fclose(f1);
    }
  }
  // This is reached after errors as well: when the second file could not be opened, the first may
  // still be mapped.
  for (int i = 0; i < 2; i++)
    if (map[i])
      munmap(map[i], length[i]);
  return ret != 0;
}

// The count, the allocated size and the table describe one list and have to change together. List
// 0 is the normal one and list 1 that of the -fcompare-debug recompilation.
void use_switch_list(int which)
{
  n_switches = n_switches_debug_check[which];
  n_switches_alloc = n_switches_alloc_debug_check[which];
  switches = switches_debug_check[which];
}

bool live_switch(const char *text)
{
  for (int i = 0; i < n_switches; i++)
    if (strcmp(switches[i].text, text) == 0 && check_live_switch(i, -1))
      return true;
  return false;
}

}  // namespace

// Works through the inputs in command-line order. A failure is counted but does not stop the loop,
// so later inputs are still compiled and can report their own errors; the count keeps the link
// from running.
void driver::do_spec_on_infiles() const
{
  for (int i = 0; i < n_infiles; i++) {
    bool this_file_error = false;
    input_file_number = i;
    set_input(infiles[i].name);
    if (infiles[i].compiled)
      continue;
    // The slot starts as the input's own name, which is what a file meant only for the linker is
    // known by later, including in the unused-file warning.
    outfiles[i] = velk_input_filename;

    // An unknown -x language was reported when the inputs were prepared.
    const char *language = infiles[i].language;
    if (!infiles[i].compiler && language && language[0] != '*')
      input_file_compiler = nullptr;
    else
      input_file_compiler = lookup_compiler(infiles[i].name, input_filename_length, language);
    if (!input_file_compiler) {
      linker_input_flags[i] = 1;
    } else if (input_file_compiler->spec[0] == '#') {
      // A spec beginning with '#' stands for a compiler that is not installed; the text after the
      // '#' is its name for the message.
      error("%s: %s compiler not installed on this system", velk_input_filename, input_file_compiler->spec + 1);
      this_file_error = true;
    } else {
      // Cleared first, so that a non-null first entry after do_spec shows that this very
      // compilation named a dump.
      if (compare_debug)
        debug_check_temp_file[0] = debug_check_temp_file[1] = nullptr;
      int value = do_spec(input_file_compiler->spec);
      infiles[i].compiled = true;
      if (value < 0) {
        this_file_error = true;
      } else if (compare_debug && debug_check_temp_file[0]) {
        if (global_options.verbose_flag)
          inform(0, "recompiling with -fcompare-debug");
        // The negative value marks the second compilation while still testing as true. The sign
        // and the switch list are both put back before the result is examined, so a failure leaves
        // the normal state for the next input.
        compare_debug = -compare_debug;
        use_switch_list(1);
        value = do_spec(input_file_compiler->spec);
        compare_debug = -compare_debug;
        use_switch_list(0);
        if (value < 0) {
          error("during -fcompare-debug recompilation");
          this_file_error = true;
        }
        // Comparing a file with itself would always succeed, so the second dump must exist and
        // have a different name.
        velk_assert(debug_check_temp_file[1] && filename_cmp(debug_check_temp_file[0], debug_check_temp_file[1]));
        if (global_options.verbose_flag)
          inform(0, "comparing final insns dumps");
        if (compare_files(debug_check_temp_file))
          this_file_error = true;
      }
      if (compare_debug)
        debug_check_temp_file[0] = debug_check_temp_file[1] = nullptr;
    }

    // The outputs of a failed compilation go; those of a good one stay.
    if (this_file_error) {
      delete_failure_queue();
      count_error();
    }
    // Clearing after every input limits the queue to one compilation: an error in the second file
    // does not remove the finished output of the first.
    clear_failure_queue();
  }

  // %b and its relatives in the link command refer to the first input
  // that was compiled, or was given a language.
  if (n_infiles > 0) {
    int i;
    for (i = 0; i < n_infiles; i++)
      if (infiles[i].compiler || (infiles[i].language && infiles[i].language[0] != '*')) {
        set_input(infiles[i].name);
        break;
      }
  }

  if (!seen_error()) {
    // The index just past the inputs is the first of the extra outfiles slots reserved by
    // prepare_infiles.
    input_file_number = n_infiles;
    if (lang_specific_pre_link())
      count_error();
  }
}

// Runs the link if there is something to link, and otherwise warns about linker inputs that went
// unused.
void driver::maybe_run_linker(const char *argv0) const
{
  int num_linker_inputs = 0;
  for (int i = 0; i < n_infiles; i++)
    if (linker_input_flags[i] || outfiles[i])
      num_linker_inputs++;

  if (num_linker_inputs > 0 && !seen_error() && print_subprocess_help < 2) {
    // Comparing the count afterwards shows whether the link spec ran a command. If it ran none,
    // control reaches the warnings below.
    int before = execution_count;
    if (!have_c) {
      // Only the default name falls back to "ld"; a linker name set by other means is left alone.
      if (strcmp(linker_name_spec, "gather2") == 0) {
        char *s = find_a_file(&exec_prefixes, "gather2", X_OK, false);
        if (!s)
          linker_name_spec = "ld";
        free(s);
      }
      // The plugin is required unless a live -fno-use-linker-plugin turns it off, so failing to
      // find it ends the run.
      if (!live_switch("fno-use-linker-plugin")) {
        static const char plugin[] = "libwholeprog_plugin.so";
        char *temp_spec = find_a_file(&exec_prefixes, plugin, R_OK, false);
        if (!temp_spec)
          fatal_error(input_location, "-fuse-linker-plugin, but %s not found", plugin);
        char *converted = convert_white_space(temp_spec);
        linker_plugin_file_spec = perm_string(converted);
        free(converted);
      }
      // The pointer is stored without a copy, so argv[0] must remain valid while the link specs
      // are expanded.
      lto_velk_spec = argv0;
    }

    env.xput(build_search_list(&exec_prefixes, "COMPILER_PATH", true, false));
    env.xput(build_search_list(&startfile_prefixes, "LIBRARY_PATH", true, true));

    if (print_subprocess_help == 1) {
      printf("%s", _("\nLinker options\n==============\n\n"));
      printf("%s", _("Use \"-Wl,OPTION\" to pass \"OPTION\" to the linker.\n\n"));
      fflush(stdout);
    }
    // Any non-zero count makes get_exit_code report failure, so setting it to 1 is enough.
    if (do_spec(link_command_spec) < 0)
      global_dc->kind_counts[DIAG_ERROR] = 1;
    if (execution_count != before)
      return;
  }

  // With "-c x.o" nothing uses the object file, and the user is told so. Entries whose language
  // begins with '*' are passed over, and after an error the warning would only add noise.
  if (!seen_error())
    for (int i = 0; i < n_infiles; i++)
      if (linker_input_flags[i] && (!infiles[i].language || infiles[i].language[0] != '*'))
        warning(0, "%s: linker input file unused because linking not done", outfiles[i]);
}
