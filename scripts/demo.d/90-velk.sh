# velk++: the command lines of a compile and link.  The compiler proper,
# the assembler and the linker are not part of this toolchain; here the
# stand-ins of driver/velk/standins (scripts that log their arguments and
# write their outputs) play them, found through COMPILER_PATH.
top=$(cd "$SAMPLES/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/standins"
for p in velk1plus as gather2 lto-relay; do
  ln -s "$top/driver/velk/standins/standin.sh" "$work/standins/$p"
done
: > "$work/standins/libwholeprog_plugin.so"
cp src/hello.c "$work/hello.cc"
cd "$work"
export COMPILER_PATH=$work/standins TMPDIR=$work STANDIN_LOG=$work/log

# -v shows the configuration and -### the commands, quoted, without
# running them.
show "$BIN/velk++" -v -### hello.cc -o hello 2>&1 | sed "s|$work/||g"
# A real run: each stand-in logs how it was called; the temporary files
# are gone afterwards.
show "$BIN/velk++" hello.cc -o hello
show cat log 2>&1 | sed "s|$work/||g"
show ls
