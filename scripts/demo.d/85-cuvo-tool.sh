# cuvo-tool and cuvo-dump: the counter data of the coverage sample (one run
# of cov.c, from tests/fixtures/cuvo/) taken as two profiles, merged with
# the second counted twice, compared, and scaled back; cuvo-dump shows the
# records of the files.
tmp=$(mktemp -d)
mkdir -p "$tmp/run1" "$tmp/run2"
cp cuvo/cov.cvda "$tmp/run1/"
cp cuvo/cov.cvda "$tmp/run2/"
cp cuvo/cov.c cuvo/cov.h "$tmp/"
(cd "$tmp" && show "$BIN/cuvo-dump" run1/cov.cvda &&
  show "$BIN/cuvo-tool" merge -w 1,2 run1 run2 &&
  show "$BIN/cuvo-dump" -l merged_profile/cov.cvda &&
  show "$BIN/cuvo-tool" overlap -o run1 merged_profile &&
  show "$BIN/cuvo-tool" rewrite -s 1/3 -o thirds merged_profile &&
  cp "$SAMPLES/cuvo/cov.cvno" thirds/ &&
  show "$BIN/cuvo" -n -o thirds cov.c)
rm -rf "$tmp"
