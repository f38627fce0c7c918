// oxl-plt-symbols FILE [TARGET]: the synthetic "NAME@plt" symbols the
// library makes for a linked file's PLT entries, one "ADDRESS NAME" line
// each, for the link tests that check them against the PLT the link wrote;
// TARGET reads the file as one of the ARM variants that the format search
// does not try (NaCl, VxWorks, Symbian), as the link driver's --oformat
// names them.  Test code.

#include "elf32-arm.h"
#include "oxl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const oxl_target *variant(const char *name)
{
  for (const oxl_target *t : {&arm_elf32_nacl_le_vec, &arm_elf32_nacl_be_vec, &arm_elf32_vxworks_le_vec,
                              &arm_elf32_vxworks_be_vec, &arm_elf32_symbian_le_vec, &arm_elf32_symbian_be_vec})
    if (strcmp(name, t->target_name) == 0)
      return t;
  return nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc < 2 || argc > 3 || oxl_init() != OXL_INIT_MAGIC) {
    fprintf(stderr, "usage: oxl-plt-symbols FILE [TARGET]\n");
    return 2;
  }
  const oxl_target *as = argc == 3 ? variant(argv[2]) : nullptr;
  if (argc == 3 && as == nullptr) {
    fprintf(stderr, "oxl-plt-symbols: %s: no such ARM variant\n", argv[2]);
    return 2;
  }
  oxl *file = oxl_openr(argv[1], nullptr);
  if (file == nullptr || !oxl_check_format(file, OXL_FORMAT_OBJECT)) {
    fprintf(stderr, "oxl-plt-symbols: %s: %s\n", argv[1], oxl_errmsg(oxl_get_error()));
    if (file != nullptr)
      oxl_close(file);
    return 1;
  }
  // An ARM file read as its variant keeps its ARM format data.
  if (as != nullptr && is_arm_elf(file) && as->byteorder == file->target->byteorder)
    file->target = as;
  const oxl_target *t = file->target;
  const long bound = t->get_dynamic_symtab_upper_bound(file);
  std::vector<asymbol *> dyn(bound > 0 ? static_cast<size_t>(bound) / sizeof(asymbol *) + 1 : 1, nullptr);
  const long ndyn = bound > 0 ? t->canonicalize_dynamic_symtab(file, dyn.data()) : 0;
  asymbol *synth = nullptr;
  const long n = t->get_synthetic_symtab != nullptr && ndyn >= 0
                     ? t->get_synthetic_symtab(file, 0, nullptr, ndyn, dyn.data(), &synth)
                     : -1;
  for (long i = 0; i < n; i++)
    printf("%08llx %s\n", static_cast<unsigned long long>(synth[i].value + synth[i].section->vma), synth[i].name);
  free(synth);
  oxl_close(file);
  return n < 0 ? 1 : 0;
}
