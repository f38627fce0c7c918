# size: section sizes of ARM objects and executables of both byte orders,
# first as one Berkeley line per file with a totals line, then as System V
# tables, in hexadecimal for the executable.
show "$BIN/size" -t arm/hello-le.o arm/hello-be.o arm/hello-thumb.o arm/sizes-le.elf arm/sizes-be.elf
show "$BIN/size" -A arm/sizes-le.o
show "$BIN/size" -A -x arm/hello-le.elf
# An archive: one line per member, each named with its archive.
show "$BIN/size" -t arm/samples.a
# A file of another machine is read by the generic ELF targets; a file that
# is no object at all is reported, with exit status 3.
show "$BIN/size" generic/hello-i386.elf generic/hello-ppc.elf
show "$BIN/size" src/hello.c
