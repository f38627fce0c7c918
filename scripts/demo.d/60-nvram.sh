# nvram on a throw-away settings store (NVRAM_DIR names its directory).
NVRAM_DIR=$(mktemp -d "${TMPDIR:-/tmp}/nvram-demo.XXXXXX") || exit 1
export NVRAM_DIR
trap 'rm -rf "$NVRAM_DIR"' EXIT
echo "(NVRAM_DIR is a fresh directory)"
show "$BIN/nvram" set lan_ipaddr=192.168.1.1 set pmon_ver=2.1.7 set os_version=5.4.0
show "$BIN/nvram" set wl_wpa_psk=correct-horse-battery
show "$BIN/nvram" show
show "$BIN/nvram" commit
show "$BIN/nvram" get lan_ipaddr
show "$BIN/nvram" get wl_wpa_psk
show "$BIN/nvram" version
