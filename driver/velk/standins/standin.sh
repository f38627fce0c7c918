#!/bin/sh
# A stand-in for the programs the compiler drivers start (the compiler
# proper velk1/velk1plus/wholeprog1, the assembler "as", the link programs
# gather2 and ld, lto-relay, reshaper), none of which is part of Korvel.
# Install it under those names (copies or symbolic links) in a directory
# given to the driver with -B.  It does no translation; it only
#   - appends its name and arguments as one line to $STANDIN_LOG,
#   - appends "NAME: VAR=value" for each variable named in $STANDIN_ENV,
#   - writes the file named by -o (standard output for "-o -"; a.out for a
#     link without -o), the precompiled header of --output-pch= and the
#     final dump of -fdump-final-insns= (which differs between the two
#     compilations of -fcompare-debug when $STANDIN_DUMP_DIFFERS is set),
#   - reads its standard input when it is the assembler of a pipeline,
#   - ends as asked by $STANDIN_FAIL ("NAME=STATUS ..."), $STANDIN_KILL
#     ("NAME=SIGNAL ...": it kills itself) or $STANDIN_KILL_PARENT
#     ("NAME=SIGNAL ...": it signals the driver after writing its output).
name=${0##*/}

if [ -n "$STANDIN_LOG" ]; then
  line=$name
  for a in "$@"; do
    if [ -z "$a" ]; then line="$line ''"; else line="$line $a"; fi
  done
  printf '%s\n' "$line" >> "$STANDIN_LOG"
  for v in $STANDIN_ENV; do
    eval "val=\${$v-}"
    printf '%s: %s=%s\n' "$name" "$v" "$val" >> "$STANDIN_LOG"
  done
fi

# What NAME=VALUE of the list in $1 says about this program.
lookup() {
  for pair in $1; do
    case $pair in
      "$name="*) printf '%s' "${pair#*=}"; return 0 ;;
    esac
  done
  return 1
}

if sig=$(lookup "$STANDIN_KILL"); then
  kill -s "$sig" $$
  exit 99
fi

out=
dump=
toggled=
inputs=0
prev=
for a in "$@"; do
  [ "$a" = -gtoggle ] && toggled=" -gtoggle"
done
for a in "$@"; do
  if [ "$prev" = "-o" ]; then
    out=$a
  else
    case $a in
      -o) ;;
      -o*) out=${a#-o} ;;
      --output-pch=*) printf '%s precompiled header\n' "$name" > "${a#--output-pch=}" ;;
      -fdump-final-insns=*) dump=${a#-fdump-final-insns=} ;;
      -*) ;;
      *) inputs=$((inputs + 1)) ;;
    esac
  fi
  prev=$a
done
case $name in
  gather2|ld|ld.*) [ -n "$out" ] || out=a.out ;;
esac

# The assembler of a pipeline reads the compiler's output.
if [ "$name" = as ] && [ "$inputs" -eq 0 ]; then
  cat > /dev/null
fi

if [ "$out" = - ]; then
  printf '%s output\n' "$name"
elif [ -n "$out" ]; then
  printf '%s output\n' "$name" > "$out"
fi

if [ -n "$dump" ]; then
  [ -n "$STANDIN_DUMP_DIFFERS" ] || toggled=
  printf '%s dump%s\n' "$name" "$toggled" > "$dump"
fi

if sig=$(lookup "$STANDIN_KILL_PARENT"); then
  kill -s "$sig" "$PPID"
  exit 0
fi

if status=$(lookup "$STANDIN_FAIL"); then
  exit "$status"
fi
exit 0
