// The edits of hdrtweak: ELF header fields (machine, type, OS ABI) of files
// and archive members, and the x86 feature property of executables and
// shared objects.  The program's command line sets the settings below and
// hands each file to process_file; the fuzz target does the same on copies.
#ifndef HDRTWEAK_EDIT_H
#define HDRTWEAK_EDIT_H

// Classes of the machine table.
constexpr int ELF_CLASS_UNKNOWN = -1;
constexpr int ELF_CLASS_32 = 1;
constexpr int ELF_CLASS_64 = 2;
constexpr int ELF_CLASS_BOTH = 3;

// The settings, -1 when not given (the feature sets empty).
extern int input_elf_machine;
extern int output_elf_machine;
extern int input_elf_class;
extern int output_elf_class;
extern int input_elf_type;
extern int output_elf_type;
extern int input_elf_osabi;
extern int output_elf_osabi;
// The feature sets hold bits of the x86 feature property
// (ZUN_PROPERTY_X86_FEATURE_1_*, trove/elf-const.h).
extern int enable_x86_features;
extern int disable_x86_features;

// The name tables, matched ignoring case; -1 (0 for a feature) when the
// name is unknown.
int elf_machine(const char *name);
int elf_class(int machine);
int elf_type(const char *name);
int elf_osabi(const char *name);
int elf_x86_feature(const char *name);

// Edits one file named on the command line: a plain ELF file, or every
// member of a regular or thin archive.  All checks of a file (and of the
// members and files its archive names) are made before anything is
// written, so a file is either edited completely or left as it was.
// 0 on success, 1 after any error (reported).
int process_file(const char *file_name);

#endif
