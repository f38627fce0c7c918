# cuvo: line, branch and call coverage of a small program (cov.c and its
# header cov.h, with notes and counter data of one run written by
# tests/fixtures/cuvo/cov_sample.py), the annotated source, and the
# intermediate format.
tmp=$(mktemp -d)
cp cuvo/cov.c cuvo/cov.h cuvo/cov.cvno cuvo/cov.cvda "$tmp"/
(cd "$tmp" && show "$BIN/cuvo" -b cov.c && cat cov.c.cuvo &&
  show "$BIN/cuvo" -f -n cov.c &&
  show "$BIN/cuvo" -i cov.c && cat cov.c.cuvo)
rm -rf "$tmp"
