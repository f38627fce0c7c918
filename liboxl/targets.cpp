// The library's face: the target list, which knows every vector of every
// layer, the default target and the table of configuration triplets.  The
// core looks targets up in these (core/targets.cpp) and knows no format
// itself; every program that opens files links this list whole.

#include "oxl.h"

// Positions in the list, used by the triplet table.
enum {
  SLOT_ARM_LE,
  SLOT_ARM_FDPIC_LE,
  SLOT_ARM_BE,
  SLOT_ARM_FDPIC_BE,
  SLOT_ELF32_LE,
  SLOT_ELF32_BE,
  SLOT_PLUGIN,
  SLOT_SREC,
  SLOT_SYMBOLSREC,
  SLOT_VERILOG,
  SLOT_TEKHEX,
  SLOT_BINARY,
  SLOT_IHEX,
  SLOT_COUNT,
};
static_assert(SLOT_COUNT + 1 == _oxl_target_vector_entries);

const oxl_target *_oxl_target_vector[_oxl_target_vector_entries] = {
    &arm_elf32_le_vec, &arm_elf32_fdpic_le_vec,
    &arm_elf32_be_vec, &arm_elf32_fdpic_be_vec,
    &elf32_le_vec,     &elf32_be_vec,
    &plugin_vec,       &srec_vec,
    &symbolsrec_vec,   &verilog_vec,
    &tekhex_vec,       &binary_vec,
    &ihex_vec,         nullptr,
};
const oxl_target *const *oxl_target_vector = _oxl_target_vector;
const oxl_target *oxl_default_vector[2] = {&arm_elf32_le_vec, nullptr};

const oxl_target_match_row oxl_target_match[] = {
    {"arm-*-fuchsia*", SLOT_ARM_LE},
    {"armeb-*-netbsdelf*", SLOT_ARM_BE},
    {"arm-*-netbsdelf*", SLOT_ARM_LE},
    {"arm-*-nto*", -1},
    {"nto*arm*", SLOT_ARM_LE},
    {"arm-*-phoenix*", SLOT_ARM_LE},
    {"armeb-*-elf", -1},
    {"arm*b-*-freebsd*", -1},
    {"arm*b-*-linux-*", -1},
    {"armeb-*-eabi*", SLOT_ARM_BE},
    {"arm-*-kaos*", SLOT_ARM_LE},
    {"arm-*-elf", -1},
    {"arm*-*-freebsd*", -1},
    {"arm*-*-linux-*", -1},
    {"arm*-*-conix*", -1},
    {"arm*-*-uclinux*", -1},
    {"arm-*-kfreebsd*-zun", -1},
    {"arm*-*-eabi*", -1},
    {"arm-*-rtems*", -1},
    {"arm*-*-uclinuxfdpiceabi", SLOT_ARM_LE},
    {"arm9e-*-elf", SLOT_ARM_LE},
};
const int oxl_target_match_count = sizeof oxl_target_match / sizeof oxl_target_match[0];
static_assert(sizeof oxl_target_match / sizeof oxl_target_match[0] == 21);
