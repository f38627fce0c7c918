# kaliper: the flat profile, call graph and index of a small program with
# recursion and a cycle, a sum of two runs, and the suggested order of its
# functions.
show "$BIN/kaliper" -b arm/kaliper-prog.elf kaliper/prog.gmon
tmp=$(mktemp -d)
cp kaliper/prog.gmon kaliper/prog-2.gmon "$tmp"/
(cd "$tmp" && show "$BIN/kaliper" -s -i "$SAMPLES/arm/kaliper-prog.elf" prog.gmon prog-2.gmon &&
  show "$BIN/kaliper" -b -p "$SAMPLES/arm/kaliper-prog.elf" gmon.sum)
rm -rf "$tmp"
show "$BIN/kaliper" -r arm/kaliper-prog.elf kaliper/prog.gmon
