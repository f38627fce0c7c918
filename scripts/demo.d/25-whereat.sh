# whereat: source file, line and function of code addresses (the
# samples' symbol tables give the functions' addresses).  First an
# executable built with DWARF 4, then optimised code whose inlined callers
# -i unwinds, a relocatable object whose functions each have a section of
# their own (-j: offsets into one), Thumb code, and C++ names as the
# debugging information gives them and demangled.
show "$BIN/whereat" -f -e arm/dwarf-v4.elf 0x20124 0x201a8 0x2022c
show "$BIN/whereat" -a -p -f -i -s -e arm/dwarf-inline.elf 0x2010c 0x20130
show "$BIN/whereat" -p -f -s -j .text.second_function -e arm/dwarf-v4.o 0 0x20
show "$BIN/whereat" -p -f -s -e arm/dwarf-thumb.elf 0x20124 0x20168
show "$BIN/whereat" -p -f -s -e arm/whereat-cxx.elf 0x20100 0x201d0
show "$BIN/whereat" -p -f -s -C -e arm/whereat-cxx.elf 0x20100 0x201d0
# Addresses on standard input; an unknown one prints "??".
echo
echo '$ printf "0x20188\n0x10\n" | whereat -f -e arm/dwarf-v2.elf'
printf '0x20188\n0x10\n' | "$BIN/whereat" -f -e arm/dwarf-v2.elf
