# strings: the whole file, only the data sections of an ARM object, with
# offsets and file names, and 16-bit characters from standard input.
show "$BIN/strings" -n 8 arm/hello-le.o
show "$BIN/strings" -d -t x arm/hello-le.o
show "$BIN/strings" -d -f arm/hello-be.elf arm/sizes-le.o
echo
echo "\$ printf 'w\\0i\\0d\\0e\\0\\0\\0' | strings -e l -t d"
printf 'w\0i\0d\0e\0\0\0' | "$BIN/strings" -e l -t d

# An archive is scanned as one file, member headers, symbol map and
# long-name table included; with -d too, as an archive is no object.
show "$BIN/strings" -f -n 10 arm/samples.a
