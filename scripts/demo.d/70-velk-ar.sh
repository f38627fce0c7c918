# The wrappers need the target's ar, ranlib and nm and the plugin, which are
# not part of this toolchain: a throw-away installation tree gets stand-ins
# that only say how they were called.
triple=arm-kr22170-linux-uclibczuneabi
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/bin" "$tree/lib/velk/$triple/8.3.0" "$tree/libexec/velk/$triple/8.3.0" "$tree/$triple/bin"
: > "$tree/libexec/velk/$triple/8.3.0/libwholeprog_plugin.so"
for tool in ar ranlib nm; do
  cat > "$tree/$triple/bin/$tool" <<'SCRIPT'
#!/bin/sh
printf '%s called with:' "${0##*/}"
for a in "$@"; do printf ' %s' "${a##*/}"; done
printf '\n'
SCRIPT
  chmod +x "$tree/$triple/bin/$tool"
done
export VELK_EXEC_PREFIX=$tree/bin/

show "$BIN/velk-ar" rcs libhello.a arm/hello-le.o
show "$BIN/velk-ranlib" libhello.a
show "$BIN/velk-nm" arm/hello-le.o
# Without the plugin nothing is run.
rm -f "$tree/libexec/velk/$triple/8.3.0/libwholeprog_plugin.so"
show "$BIN/velk-nm" arm/hello-le.o 2>&1 | sed "s|$BIN/||"
