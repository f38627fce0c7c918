// The profiled image: opening it, its symbols, the three ways of building
// the symbol table, source positions, the function-to-file mapping file and
// the copy of the text section that the call finders scan.
#ifndef KALIPER_COREFILE_H
#define KALIPER_COREFILE_H

#include <cstdint>

struct oxl;
struct asection;
struct asymbol;

// What the profile reader and the call finders need to know of the image;
// set from the image when it is opened (tests set it directly).
struct image_info {
  bool big_endian;    // byte order of the image's data
  int address_bits;   // 32 or 64 (anything else is refused when used)
  int sign_extend;    // 1 when 4-byte addresses are sign-extended
  char leading_char;  // the target's symbol leading character, or 0
  int arch;           // oxl_architecture
  const char *arch_name;
  bool function_flags;  // the format marks functions
};
extern image_info core_info;

extern oxl *core_oxl;
extern asection *core_text_sect;
extern asymbol **core_syms;
extern long core_num_syms;
extern int min_insn_size;
extern int offset_to_code;

// Copy of the text section for the call finders, its address and size.
extern unsigned char *core_text_space;
extern uint64_t core_text_vma;
extern uint64_t core_text_size;

struct symbol_map_entry {
  char *function_name;
  char *file_name;
  int is_first;
};
extern symbol_map_entry *symbol_map;
extern unsigned int symbol_map_count;

void core_init(const char *aout_name);
int core_sym_class(asymbol *sym);
void core_create_function_syms();
void core_create_line_syms();
// The bytes of the text section that the image file holds: at most its
// size, none for a section without contents.
uint64_t core_text_bytes_held();
void core_create_syms_from(const char *sym_table_file);
void core_get_text_space(oxl *abfd);
int get_src_info(uint64_t addr, const char **filename, const char **name, int *line_num);
// Where get_src_info asks; null means the image's nearest-line operation
// (tests install their own line map).
extern int (*src_info_lookup)(uint64_t addr, const char **file, const char **func, unsigned int *line);
void read_function_mappings(const char *filename);
void core_reset();

// The class letter rules on a bare name (used by core_sym_class after the
// target has said that the symbol is a local text symbol): 't' or 0.
int local_function_name_class(const char *name);

#endif
