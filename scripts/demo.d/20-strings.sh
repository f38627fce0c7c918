# strings: the whole file, only the data sections of an ARM object, with
# offsets and file names, and 16-bit characters from standard input.
show "$BIN/strings" -n 8 arm/hello-le.o
show "$BIN/strings" -d -t x arm/hello-le.o
show "$BIN/strings" -d -f arm/hello-be.elf arm/sizes-le.o
echo
echo "\$ printf 'w\\0i\\0d\\0e\\0\\0\\0' | strings -e l -t d"
printf 'w\0i\0d\0e\0\0\0' | "$BIN/strings" -e l -t d

# An archive is scanned as one file, member headers and all; with -d too,
# as an archive is no object.  The archive is put together here, header by
# header, from two samples.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '!<arch>\n' >"$tmp/samples.a"
for f in arm/sizes-le.o src/sizes.c; do
  size=$(stat -c %s "$f")
  printf '%-16s%-12s%-6s%-6s%-8s%-10s`\n' "$(basename "$f")/" 0 0 0 644 "$size" >>"$tmp/samples.a"
  cat "$f" >>"$tmp/samples.a"
  [ $((size % 2)) -eq 0 ] || printf '\n' >>"$tmp/samples.a"
done
cd "$tmp"
show "$BIN/strings" -d -t x -n 12 samples.a
