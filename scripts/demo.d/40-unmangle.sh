# unmangle: names as arguments, then a line of text through the filter.
show "$BIN/unmangle" _ZN3foo3barEv _ZNK3foo3barEv _Z1fPFviE _ZTV3foo not_mangled
show "$BIN/unmangle" -p _ZN3foo3barEv
show "$BIN/unmangle" -s dlang _D3foo3barFiZv
show "$BIN/unmangle" -s ruda pkg__typeSR
show "$BIN/unmangle" _ZN4core3ptr13drop_in_place17h0123456789abcdeeE
echo
echo '$ echo "  bl _ZN3foo3barEv @ x=_Z1fv;" | unmangle'
echo "  bl _ZN3foo3barEv @ x=_Z1fv;" | "$BIN/unmangle"
