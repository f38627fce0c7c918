# hdrtweak edits ELF headers in place, so it works on copies in a temporary
# directory; the header bytes are shown before and after (the OS ABI is
# byte 7, e_type bytes 16-17, e_machine bytes 18-19).
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp arm/hello-le.o arm/hello-be.elf "$tmp"/
cd "$tmp"
show od -A d -t x1 -N 20 hello-le.o
show "$BIN/hdrtweak" --input-type rel --output-osabi Linux hello-le.o
show od -A d -t x1 -N 20 hello-le.o
show od -A d -t x1 -N 20 hello-be.elf
show "$BIN/hdrtweak" --output-type dyn --output-osabi FreeBSD hello-be.elf
show od -A d -t x1 -N 20 hello-be.elf
# A file that does not match the input machine is reported and left alone.
show "$BIN/hdrtweak" --input-mach i386 --output-mach iamcu hello-le.o 2>&1
show "$BIN/hdrtweak" --enable-x86-feature ibt hello-be.elf 2>&1
