// The ARM target options of the driver: parsing -mcpu=, -march= and
// -mfpu= values and their "+feature" lists, and the spec functions that
// rewrite those options for the assembler and the linker and reduce any
// combination of them to one canonical architecture string.
//
// Feature sets are bitmaps of isa_num_bits bits.  A core's features are
// its architecture's plus an FPU's plus a few of its own; an extension row
// sets (or, for a "no..." row, clears) its features.  The canonical string
// names the architecture and the fewest extension rows whose features
// together give the selected ones.
#include <options/arm.h>
#include <options/opts.h>

#include <diag/diagnostic-core.h>
#include <support/libsupport.h>
#include <trove/libtrove.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Releases with free(), so only a bitmap that is a single heap block may be put in an isa_bitmap.
struct bitmap_deleter {
  void operator()(simple_bitmap_def *b) const { free(b); }
};
using isa_bitmap = std::unique_ptr<simple_bitmap_def, bitmap_deleter>;

// Allocation alone does not promise zeroed bits, so the set is cleared here and callers can start
// adding to it at once.
isa_bitmap new_isa()
{
  isa_bitmap b(sbitmap_alloc(isa_num_bits));
  bitmap_clear(b.get());
  return b;
}

isa_bitmap isa_of(const isa_feature *list)
{
  isa_bitmap b = new_isa();
  arm_initialize_isa(b.get(), list);
  return b;
}

// The result texts of the spec functions, each kept until the next call
// of the same function.
char output_buf[21];
// Each of these slots is null or owns heap text. The functions that fill them free and null their
// slot on entry, so an early return leaves no dangling pointer for the next call to free again.
char *asm_arch;
char *canonical_arch;
char *auto_fpu;

// A heap copy that replaces *slot, freeing what it held.
const char *keep(char *&slot, const std::string &text)
{
  // The old text goes before the new one is copied, so the argument must not point into *slot; a
  // std::string with its own copy meets that.
  free(slot);
  slot = xstrdup(text.c_str());
  return slot;
}

// Reports a name that no row of a table matches, with the table's names
// as the list of valid arguments.
void report_unknown(const char *what_format, const char *optname, const char *text,
                    const std::vector<const char *> &names)
{
  // The format must fit the call: two conversions when optname is given, one when it is null, as
  // for -mfpu.
  if (optname)
    error_at(input_location, what_format, optname, text);
  else
    error_at(input_location, what_format, text);
  auto_vec<const char *> candidates;
  for (const char *n : names)
    candidates.safe_push(n);
  // The list is heap text that this function has to free, and only after the messages have used
  // it.
  char *list;
  const char *hint = candidates_list_and_hint(text, list, candidates);
  if (hint)
    inform(input_location, "valid arguments are: %s; did you mean %qs?", list, hint);
  else
    inform(input_location, "valid arguments are: %s", list);
  free(list);
}

// Looks up the part of target before any "+", in a table that ends with a null name. The lengths
// must agree as well as the characters: "armv7-a+fp" is looked up with length 7, so a row "armv7"
// does not match it as a mere prefix. With complain false a miss is silent and just gives null.
template <typename Row>
const Row *parse_option_name(const Row *list, const char *optname, const char *target, bool complain)
{
  const char *plus = strchr(target, '+');
  size_t len = plus ? static_cast<size_t>(plus - target) : strlen(target);
  for (const Row *row = list; row->common.name; row++)
    if (strlen(row->common.name) == len && strncmp(row->common.name, target, len) == 0)
      return row;
  if (complain) {
    std::vector<const char *> names;
    for (const Row *row = list; row->common.name; row++)
      names.push_back(row->common.name);
    report_unknown("unrecognized %s target: %s", optname, target, names);
  }
  return nullptr;
}

// Reports a feature that target has no row for. The extension table must not be null, which
// arm_parse_option_features checks before it gets here.
void arm_unrecognized_feature(const char *opt, size_t len, const cpu_arch_option *target)
{
  // opt points into the middle of a "+a+b" text and has no NUL at its end, so the messages need a
  // copy of just len characters.
  std::string feature(opt, len);
  error_at(input_location, "%qs does not support feature %qs", target->name, feature.c_str());
  auto_vec<const char *> candidates;
  for (const option_extension *e = target->extensions; e->name; e++)
    candidates.safe_push(e->name);
  char *list;
  const char *hint = candidates_list_and_hint(feature.c_str(), list, candidates);
  if (hint)
    inform(input_location, "valid feature names are: %s; did you mean %qs?", list, hint);
  else
    inform(input_location, "valid feature names are: %s", list);
  free(list);
}

// The extension row of exactly that name, or null.
const option_extension *find_extension(const cpu_arch_option *target, const char *name, size_t len)
{
  if (!target->extensions)
    return nullptr;
  for (const option_extension *e = target->extensions; e->name; e++)
    if (strlen(e->name) == len && strncmp(e->name, name, len) == 0)
      return e;
  return nullptr;
}

// Calls fn(start, length) for each feature of a "+a+b" text.
template <typename Fn>
void for_each_feature(const char *text, Fn fn)
{
  velk_assert(text && text[0] == '+');
  // For "+fp+simd" fn gets ("fp+simd", 2) and then ("simd", 4), so it must go by the length. An
  // empty feature, as in "+" or "++fp", is passed on with length 0 for fn to judge.
  for (const char *p = text; *p == '+';) {
    const char *start = p + 1;
    const char *end = strchr(start, '+');
    if (!end)
      end = start + strlen(start);
    fn(start, static_cast<size_t>(end - start));
    p = end;
  }
}

// True when the list holds nothing outside fp_all; a list without features therefore counts as
// floating point too.
bool fpu_bits_p(const isa_feature *features, const_sbitmap fp_all)
{
  for (const isa_feature *f = features; *f != isa_nobit; f++)
    if (!bitmap_bit_p(fp_all, *f))
      return false;
  return true;
}

}  // namespace

// Replaces the contents of isa rather than adding to them. Callers that want a union fill a second
// bitmap and join the two with bitmap_ior.
void arm_initialize_isa(sbitmap isa, const isa_feature *data)
{
  bitmap_clear(isa);
  for (; *data != isa_nobit; data++)
    bitmap_set_bit(isa, *data);
}

const cpu_option *arm_parse_cpu_option_name(const cpu_option *list, const char *optname, const char *target,
                                            bool complain)
{
  return parse_option_name(list, optname, target, complain);
}

const arch_option *arm_parse_arch_option_name(const arch_option *list, const char *optname, const char *target,
                                              bool complain)
{
  return parse_option_name(list, optname, target, complain);
}

// Matches the whole text, since an FPU name takes no "+feature" list, and walks all_fpus by its
// count instead of looking for an end row.
const fpu_option *arm_parse_fpu_option(const char *opt)
{
  for (unsigned int i = 0; i < all_fpus_count; i++)
    if (strcmp(all_fpus[i].name, opt) == 0)
      return &all_fpus[i];
  std::vector<const char *> names;
  for (unsigned int i = 0; i < all_fpus_count; i++)
    names.push_back(all_fpus[i].name);
  report_unknown("unrecognized -mfpu target: %s", nullptr, opt, names);
  return nullptr;
}

// Applies a "+a+b" list to isa from left to right, so a later feature overrides an earlier one: a
// row that removes what the row before it added leaves those bits clear. opts_in may be null,
// which lets callers pass the result of strchr(name, '+') unchecked. An unknown feature is
// reported and the rest still applied.
void arm_parse_option_features(sbitmap isa, const cpu_arch_option *target, const char *opts_in)
{
  if (!opts_in)
    return;
  if (!target->extensions) {
    error_at(input_location, "%s does not take any feature options", target->name);
    return;
  }
  for_each_feature(opts_in, [&](const char *name, size_t len) {
    const option_extension *e = find_extension(target, name, len);
    if (!e) {
      arm_unrecognized_feature(name, len, target);
      return;
    }
    // A null isa asks only for the names to be checked and reported.
    if (!isa)
      return;
    for (const isa_feature *f = e->features; *f != isa_nobit; f++) {
      if (e->remove)
        bitmap_clear_bit(isa, *f);
      else
        bitmap_set_bit(isa, *f);
    }
  });
}

// The qsort callback gets pointers to the array elements, which are themselves string pointers,
// hence the extra dereference.
int compare_opt_names(const void *a, const void *b)
{
  return strcmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
}

// Cuts a core name at its first "." or "+". "cortex-a15.cortex-a7+crc" is first held to the 20
// characters the buffer has room for, "cortex-a15.cortex-a7", and then cut at the dot to
// "cortex-a15".
const char *arm_rewrite_selected_cpu(const char *name)
{
  strncpy(output_buf, name, sizeof(output_buf) - 1);
  output_buf[sizeof(output_buf) - 1] = '\0';
  if (char *dot = strchr(output_buf, '.'))
    *dot = '\0';
  if (char *plus = strchr(output_buf, '+'))
    *plus = '\0';
  return output_buf;
}

// Rewrites an -march value for the assembler: the architecture name, then those features that are
// more than floating point, sorted by name. The FP features are left out here, while
// arm_asm_auto_mfpu expresses them as an -mfpu= option. Without a "+" the caller's own pointer
// comes back, not a copy.
const char *arm_rewrite_selected_arch(const char *arch)
{
  free(asm_arch);
  asm_arch = nullptr;
  const char *plus = strchr(arch, '+');
  if (!plus)
    return arch;
  const arch_option *row = arm_parse_arch_option_name(all_architectures, "-march", arch);
  asm_arch = xstrndup(arch, static_cast<size_t>(plus - arch));
  // An unknown architecture, one without extensions, or a feature that
  // takes features away has no settled rewrite: the bare name stands.
  if (!row || !row->common.extensions)
    return asm_arch;
  isa_bitmap fp_all = isa_of(fpu_bitlist);
  std::vector<const char *> kept;
  bool bare = false;
  // A name without a row is passed over without a message. One row that removes features is enough
  // to make the whole result the bare name, whatever else was kept.
  for_each_feature(plus, [&](const char *name, size_t len) {
    const option_extension *e = find_extension(&row->common, name, len);
    if (!e)
      return;
    if (e->remove)
      bare = true;
    else if (!fpu_bits_p(e->features, fp_all.get()))
      kept.push_back(e->name);
  });
  if (bare || kept.empty())
    return asm_arch;
  // Sorting makes the result independent of the order in which the user wrote the features.
  qsort(kept.data(), kept.size(), sizeof(kept[0]), compare_opt_names);
  // Copies the bare name out of asm_arch, which keep() frees before it stores the longer text.
  std::string out = asm_arch;
  for (const char *name : kept)
    out += std::string("+") + name;
  return keep(asm_arch, out);
}

// The spec functions below are called from spec files too, with whatever
// words those give them: missing or unknown words are the spec file's
// error, reported as the other spec functions report theirs.

const char *arm_rewrite_mcpu(int argc, const char **argv)
{
  if (argc == 0)
    fatal_error(input_location, "too few arguments to %%:rewrite_mcpu");
  // Only the last word counts, so a later -mcpu overrides an earlier one.
  return arm_rewrite_selected_cpu(argv[argc - 1]);
}

const char *arm_rewrite_march(int argc, const char **argv)
{
  if (argc == 0)
    fatal_error(input_location, "too few arguments to %%:rewrite_march");
  return arm_rewrite_selected_arch(argv[argc - 1]);
}

// Works out the -mfpu= option that corresponds to the FP features of an architecture with its
// extensions. The operands are pairs of "arch" and a value, of which the last pair wins. An
// unknown architecture gives an empty string after its error.
const char *arm_asm_auto_mfpu(int argc, const char **argv)
{
  free(auto_fpu);
  auto_fpu = nullptr;
  const char *arch = nullptr;
  for (int i = 0; i < argc; i += 2) {
    if (strcmp(argv[i], "arch") != 0)
      fatal_error(input_location, "unrecognized operand to %%:asm_auto_mfpu");
    if (i + 1 >= argc)
      fatal_error(input_location, "too few arguments to %%:asm_auto_mfpu");
    arch = argv[i + 1];
  }
  if (!arch)
    fatal_error(input_location, "too few arguments to %%:asm_auto_mfpu");
  const arch_option *row = arm_parse_arch_option_name(all_architectures, "-march", arch);
  if (!row)
    return "";
  isa_bitmap isa = isa_of(row->common.features);
  arm_parse_option_features(isa.get(), &row->common, strchr(arch, '+'));
  isa_bitmap fp_all = isa_of(fpu_bitlist);
  isa_bitmap fpubits = new_isa();
  // Only the FP part of the selection is compared with the units, as other features say nothing
  // about the choice of FPU.
  bitmap_and(fpubits.get(), isa.get(), fp_all.get());

  // Decided on every call: no FP bits is the soft-float unit.
  const char *name = "softvfp";
  if (!bitmap_empty_p(fpubits.get())) {
    name = nullptr;
    isa_bitmap candidate = new_isa();
    for (unsigned int i = 0; i < all_fpus_count && !name; i++) {
      arm_initialize_isa(candidate.get(), all_fpus[i].features);
      // The sets must be equal: a unit with one feature more or less is passed over. Among units
      // with the same features the first in all_fpus gives the name.
      if (bitmap_equal_p(fpubits.get(), candidate.get()))
        name = all_fpus[i].name;
    }
    if (!name) {
      error_at(input_location, "no floating-point unit has the floating-point features of %qs", arch);
      return "";
    }
  }
  return keep(auto_fpu, std::string("-mfpu=") + name);
}

// Gives "--be8" to the linker for big-endian output if "be8" was passed or the architecture has
// isa_be8. Of several "little" and "big" words the last decides, while "be8" holds wherever it
// stands.
const char *arm_be8_option(int argc, const char **argv)
{
  if (argc == 0)
    return "";
  bool big = false, be8 = false;
  const char *arch = nullptr;
  for (int i = 0; i < argc; i++) {
    if (strcmp(argv[i], "little") == 0)
      big = false;
    else if (strcmp(argv[i], "big") == 0)
      big = true;
    else if (strcmp(argv[i], "be8") == 0)
      be8 = true;
    else if (strcmp(argv[i], "arch") == 0) {
      if (i + 1 >= argc)
        fatal_error(input_location, "too few arguments to %%:be8_linkopt");
      arch = argv[++i];
    } else {
      fatal_error(input_location, "unrecognized operand to %%:be8_linkopt");
    }
  }
  if (!big)
    return "";
  if (be8)
    return "--be8";
  if (arch) {
    const arch_option *row = arm_parse_arch_option_name(all_architectures, "-march", arch);
    if (row) {
      // Looks at the architecture's own features only; a "+feature" list in the value has no
      // effect here.
      for (const isa_feature *f = row->common.features; *f != isa_nobit; f++)
        if (*f == isa_be8)
          return "--be8";
    }
  }
  return "";
}

namespace {

// A working record of the canonical-architecture search: an extension row
// that may be written, with its features.
struct candidate_extension {
  // Points into the extension table, so comparing two of these pointers compares the positions of
  // their rows.
  const option_extension *extension;
  isa_bitmap features;
  bool required;  // still to be written after pruning
};

bool has_feature(const isa_feature *features, isa_feature bit)
{
  for (const isa_feature *f = features; *f != isa_nobit; f++)
    if (*f == bit)
      return true;
  return false;
}

}  // namespace

// Chooses "-mthumb" for an architecture or core that lacks isa_arm_state and "-marm" in the other
// cases, among them unknown names. An architecture takes precedence over a core. The lookups are
// told not to complain, so a bad name causes no message from here.
const char *arm_target_thumb_only(int argc, const char **argv)
{
  // An even count guarantees that argv[i + 1] exists for each keyword below.
  if (argc % 2)
    fatal_error(input_location, "%%:target_mode_check takes an even number of parameters");
  if (argc == 0)
    return "-marm";
  const char *arch = nullptr, *cpu = nullptr;
  for (int i = 0; i < argc; i += 2) {
    if (strcmp(argv[i], "arch") == 0)
      arch = argv[i + 1];
    else if (strcmp(argv[i], "cpu") == 0)
      cpu = argv[i + 1];
    else
      fatal_error(input_location, "unrecognized option passed to %%:target_mode_check");
  }
  if (arch) {
    const arch_option *row = arm_parse_arch_option_name(all_architectures, "-march", arch, false);
    return row && !has_feature(row->common.features, isa_arm_state) ? "-mthumb" : "-marm";
  }
  if (cpu) {
    const cpu_option *row = arm_parse_cpu_option_name(all_cores, "-mcpu", cpu, false);
    return row && !has_feature(row->common.features, isa_arm_state) ? "-mthumb" : "-marm";
  }
  return "-marm";
}

// Reduces core, architecture, FPU and ABI to one architecture string in four steps: collect the
// wanted features, take away those of the bare architecture, find the extension rows that give the
// rest, and drop the rows that others make needless. An architecture takes precedence over a core;
// a bad name gives an empty string.
const char *arm_canon_arch_option(int argc, const char **argv)
{
  free(canonical_arch);
  canonical_arch = nullptr;
  if (argc % 2 || argc == 0)
    fatal_error(input_location, "%%:canon_for_mlib takes 1 or more pairs of parameters");
  const char *cpu = nullptr, *arch = nullptr, *fpu = "auto", *abi = "soft";
  for (int i = 0; i < argc; i += 2) {
    if (strcmp(argv[i], "cpu") == 0)
      cpu = argv[i + 1];
    else if (strcmp(argv[i], "arch") == 0)
      arch = argv[i + 1];
    else if (strcmp(argv[i], "fpu") == 0)
      fpu = argv[i + 1];
    else if (strcmp(argv[i], "abi") == 0)
      abi = argv[i + 1];
    else
      fatal_error(input_location, "unrecognized operand to %%:canon_for_mlib");
  }
  if (!cpu && !arch)
    fatal_error(input_location, "%%:canon_for_mlib needs a cpu or arch parameter");

  // target collects the wanted features. fpu_isa holds those of an explicitly named FPU and stays
  // empty for "auto", which later switches off the search for a covering row.
  isa_bitmap target = new_isa(), fpu_isa = new_isa();
  const arch_option *selected_arch;
  bool fpu_auto = strcmp(fpu, "auto") == 0;
  if (arch) {
    selected_arch = arm_parse_arch_option_name(all_architectures, "-march", arch);
    if (!selected_arch)
      return "";
    arm_initialize_isa(target.get(), selected_arch->common.features);
    arm_parse_option_features(target.get(), &selected_arch->common, strchr(arch, '+'));
    if (!fpu_auto) {
      const fpu_option *f = arm_parse_fpu_option(fpu);
      if (!f)
        return "";
      arm_initialize_isa(fpu_isa.get(), f->features);
      // With an architecture the named FPU adds to what the "+feature" list gave; with a core,
      // below, it first displaces the core's own.
      bitmap_ior(target.get(), target.get(), fpu_isa.get());
    }
  } else {
    const cpu_option *selected_cpu = arm_parse_cpu_option_name(all_cores, "-mcpu", cpu);
    if (!selected_cpu)
      return "";
    arm_initialize_isa(target.get(), selected_cpu->common.features);
    arm_parse_option_features(target.get(), &selected_cpu->common, strchr(cpu, '+'));
    if (!fpu_auto) {
      // The named FPU replaces the core's own floating point.
      bool removed = false;
      // The core's rows that remove isa_vfpv2 tell which features belong to its floating point. If
      // there are none, everything in fpu_bitlist is taken away instead.
      if (selected_cpu->common.extensions)
        for (const option_extension *e = selected_cpu->common.extensions; e->name; e++)
          if (e->remove && has_feature(e->features, isa_vfpv2)) {
            // fpu_isa serves as scratch space here; arm_initialize_isa clears it again before the
            // named FPU goes in.
            arm_initialize_isa(fpu_isa.get(), e->features);
            bitmap_and_compl(target.get(), target.get(), fpu_isa.get());
            removed = true;
          }
      if (!removed) {
        isa_bitmap fp_all = isa_of(fpu_bitlist);
        bitmap_and_compl(target.get(), target.get(), fp_all.get());
      }
      const fpu_option *f = arm_parse_fpu_option(fpu);
      if (!f)
        return "";
      arm_initialize_isa(fpu_isa.get(), f->features);
      bitmap_ior(target.get(), target.get(), fpu_isa.get());
    }
    // The core row stores an index, so the order of all_architectures must agree with the values
    // in all_cores. From here on the core's own extension table plays no part.
    selected_arch = &all_architectures[selected_cpu->arch];
  }

  // Without a hardware FPU no extension that builds on one can match.
  if (strcmp(abi, "soft") == 0)
    bitmap_clear_bit(target.get(), isa_vfpv2);

  const option_extension *table = selected_arch->common.extensions;
  if (!table)
    return keep(canonical_arch, selected_arch->common.name);
  isa_bitmap base = isa_of(selected_arch->common.features);
  // The architecture's name already implies its base features, so only the surplus needs extension
  // rows.
  bitmap_and_compl(target.get(), target.get(), base.get());
  if (bitmap_empty_p(target.get()))
    return keep(canonical_arch, selected_arch->common.name);

  // Candidates in table order: every row whose features all remain wanted.
  std::vector<candidate_extension> candidates;
  // Holds the wanted features that no candidate gives yet; target itself stays whole, so rows may
  // overlap.
  isa_bitmap remaining = new_isa();
  bitmap_copy(remaining.get(), target.get());
  for (const option_extension *e = table; e->name; e++) {
    if (e->remove || e->alias)
      continue;
    isa_bitmap features = isa_of(e->features);
    if (!bitmap_subset_p(features.get(), target.get()))
      continue;
    bitmap_and_compl(remaining.get(), remaining.get(), features.get());
    candidates.push_back({e, std::move(features), true});
  }

  // An FPU that no row matched exactly: the first row that covers it.
  if (bitmap_bit_p(remaining.get(), isa_vfpv2) && bitmap_bit_p(fpu_isa.get(), isa_vfpv2)) {
    for (const option_extension *e = table; e->name; e++) {
      if (e->remove || e->alias)
        continue;
      isa_bitmap features = isa_of(e->features);
      if (!bitmap_subset_p(fpu_isa.get(), features.get()))
        continue;
      auto at = candidates.begin();
      // Inserts at the row's place in the table, because both the pruning and the output below
      // rely on table order.
      while (at != candidates.end() && at->extension < e)
        at++;
      if (at == candidates.end() || at->extension != e)
        candidates.insert(at, candidate_extension{e, std::move(features), true});
      break;
    }
  }

  // From the end, a candidate whose features the later ones give is left out.
  isa_bitmap accumulated = new_isa();
  // If an earlier row gives {a, b} and a later one {a, b, c}, the later is seen first and kept,
  // accumulated becomes {a, b, c}, and the earlier is a subset of it and dropped. Pruning thus
  // favours rows that stand later in the table.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    if (bitmap_subset_p(it->features.get(), accumulated.get()))
      it->required = false;
    else
      bitmap_ior(accumulated.get(), accumulated.get(), it->features.get());
  }

  std::string out = selected_arch->common.name;
  for (const candidate_extension &c : candidates)
    if (c.required)
      out += std::string("+") + c.extension->name;
  return keep(canonical_arch, out);
}

// Either flag is enough to ask for unwind information. targetm_common holds this function as its
// hook, so the answer follows the options at the time of the call.
int arm_except_unwind_info(velk_options *opts)
{
  return opts->flag_exceptions || opts->flag_unwind_tables ? 3 : 0;
}
