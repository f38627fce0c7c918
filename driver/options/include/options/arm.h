// The ARM target options: the tables of cores, architectures, FPUs and
// their "+feature" extensions (generated from arm-cpus.def), the parsers of
// -mcpu=, -march= and -mfpu= values with their diagnostics, and the spec
// functions through which the driver's specs rewrite those options.
//
// Feature sets are bitmaps of isa_num_bits bits; a feature list is an array
// of feature numbers ended by isa_nobit.  The spec functions return a text
// that stays valid until the next call of the same function.
#ifndef OPTIONS_ARM_H
#define OPTIONS_ARM_H

#include <options/arm-isa.h>
#include <options/sbitmap.h>

struct velk_options;

struct option_extension {
  const char *name;  // null ends a table
  bool remove;       // clears its features (a no... entry)
  bool alias;        // an alternative spelling, never produced
  isa_feature features[isa_num_bits];
};

struct cpu_arch_option {
  const char *name;                    // null ends a table
  const option_extension *extensions;  // null: no "+feature" is accepted
  isa_feature features[isa_num_bits];
};

struct arch_option {
  cpu_arch_option common;
  const char *arch_code;  // short architecture code, e.g. "7A"
  int base_arch;
  int profile;    // 'A', 'R', 'M' or 0
  int tune_core;  // index in all_cores
};

struct cpu_option {
  cpu_arch_option common;
  int arch;  // index in all_architectures
};

struct fpu_option {
  const char *name;
  isa_feature features[isa_num_bits];
};

extern const cpu_option all_cores[];  // and an end row
extern const unsigned int all_cores_count;
extern const arch_option all_architectures[];  // and an end row
extern const unsigned int all_architectures_count;
extern const fpu_option all_fpus[];  // no end row
extern const unsigned int all_fpus_count;
// Every FPU feature bit: the features of "crypto-neon-fp-armv8".
extern const isa_feature fpu_bitlist[];

// The row whose name is the text before its first '+', or null (reported
// when complain is true; optname is "-mcpu" or "-march" for the message).
const cpu_option *arm_parse_cpu_option_name(const cpu_option *list, const char *optname, const char *target,
                                            bool complain = true);
const arch_option *arm_parse_arch_option_name(const arch_option *list, const char *optname, const char *target,
                                              bool complain = true);
// The FPU of that exact name, or null after reporting.
const fpu_option *arm_parse_fpu_option(const char *opt);
// Applies (isa non-null) or only checks the feature text, which begins at
// its first '+' (or is null).
void arm_parse_option_features(sbitmap isa, const cpu_arch_option *target, const char *opts_in);
void arm_initialize_isa(sbitmap isa, const isa_feature *data);
const char *arm_rewrite_selected_cpu(const char *name);
const char *arm_rewrite_selected_arch(const char *arch);
int compare_opt_names(const void *a, const void *b);
// The unwind-information kind of a compilation (3 or 0).
int arm_except_unwind_info(velk_options *opts);

// The spec functions: (argument count, argument vector) -> text.
const char *arm_rewrite_mcpu(int argc, const char **argv);
const char *arm_rewrite_march(int argc, const char **argv);
const char *arm_asm_auto_mfpu(int argc, const char **argv);
const char *arm_canon_arch_option(int argc, const char **argv);
const char *arm_target_thumb_only(int argc, const char **argv);
const char *arm_be8_option(int argc, const char **argv);

#endif
