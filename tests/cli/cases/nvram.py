"""nvram: command words, operands, hidden values, listings and the files of
the host settings store.  Every case gets a fresh store in {work}/store."""
import os
import stat

USAGE = "usage: nvram [get name] [set name=value] [unset name] [show] [commit] ...\n"
HIDDEN = ["wl_wpa_psk", "wl0_wpa_psk", "wla_preset_passphrase", "wla_passphrase"]
STORE = {"NVRAM_DIR": "{work}/store"}
NV = "{bin}/nvram"


def case(name, cmd, **kw):
    kw.setdefault("env", STORE)
    return dict(name=name, cmd=cmd, **kw)


def sh(name, script, **kw):
    """A case of several runs; $NV is the program."""
    return case(name, ["sh", "-c", "NV=" + NV + "; " + script], **kw)


def stale(text):
    """A store file last written long before this boot."""
    def make(path):
        with open(path, "w") as f:
            f.write(text)
        os.utime(path, (0, 0))
    return make


def SETUP(work):
    # The store refuses files that others may write: the files of a case
    # are made as a careful user makes them.
    os.umask(0o022)


def boot_id():
    try:
        with open("/proc/sys/kernel/random/boot_id") as f:
            return f.read().strip()
    except OSError:
        return ""


BOOT = boot_id()
OTHER_BOOT = "00000000-0000-4000-8000-000000000000"


def working(text):
    """The working file as a run of this boot writes it."""
    return ("@boot " + BOOT + "\n" if BOOT else "") + text


def chmod(mode, text=None):
    """A directory (no text) or a file with the given mode."""
    def make(path):
        if text is None:
            os.makedirs(path, exist_ok=True)
        else:
            with open(path, "w") as f:
                f.write(text)
        os.chmod(path, mode)
    return make


def symlink_to(target):
    def make(path):
        with open(path + ".target", "w") as f:
            f.write("a=other\n")
        os.symlink(os.path.basename(path) + ".target", path)
    return make


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def owner_only(store):
    def check(work):
        d = os.path.join(work, store)
        assert mode(d) == 0o700, f"directory mode {mode(d):o}"
        names = sorted(os.listdir(d))
        assert names == ["committed", "lock", "working"], names
        for n in names:
            assert mode(os.path.join(d, n)) == 0o600, f"{n} mode {mode(os.path.join(d, n)):o}"
    return check


def file_is(rel, text):
    def check(work):
        with open(os.path.join(work, rel)) as f:
            got = f.read()
        assert got == text, f"{rel} holds {got!r}"
    return check


def holds(rel, names):
    def check(work):
        got = sorted(os.listdir(os.path.join(work, rel)))
        assert got == names, f"{rel} holds {got}"
    return check


def absent(rel):
    def check(work):
        assert not os.path.exists(os.path.join(work, rel)), f"{rel} exists"
    return check


# Largest setting that fits: 20 + len("a=" + value) + 1 == 65536.
FULL_VALUE = "x" * (65536 - 20 - 3)

CASES = [
    # Words and operands.
    case("no-arguments", ["nvram"], stdout="", stderr=USAGE),
    case("unknown-word", ["nvram", "Show"], stdout="", stderr=USAGE),
    case("commit-then-unknown", ["nvram", "commit", "bogus"], stdout="", stderr=USAGE,
         check=file_is("store/committed", "")),
    sh("unknown-word-stops-the-run", "$NV set a=1 bogus set b=2; $NV dump",
       stdout="a=1\n", stderr=USAGE),
    case("get-without-operand", ["nvram", "get"], stdout="", stderr=""),
    case("set-without-operand", ["nvram", "set"], stdout="", stderr="", check=absent("store")),
    case("unset-without-operand", ["nvram", "unset"], stdout="", stderr="", check=absent("store")),
    case("loaddefault-prefix", ["nvram", "loaddefaults", "loaddefaultX", "dump"],
         files={"store/defaults": "lan_ipaddr=192.168.1.1\n"},
         stdout="loaddefault finished\nloaddefault finished\nlan_ipaddr=192.168.1.1\n", stderr=""),
    case("version-prefix", ["nvram", "versions"],
         stdout="Boot Loader Version : KBL \nOS Version : Linux \n\n", stderr=""),
    case("version-too-short", ["nvram", "versio"], stdout="", stderr=USAGE),

    # get and set.
    case("get-values", ["nvram", "get", "a", "get", "missing", "get", "b"],
         files={"store/working": "a=1\nb=two words\n"}, stdout="1\ntwo words\n", stderr=""),
    case("set-splits-at-first-equals", ["nvram", "set", "a=b=c", "get", "a"], stdout="b=c\n"),
    case("set-without-equals-is-empty", ["nvram", "set", "a", "get", "a", "dump"],
         stdout="\na=\n", stderr=""),
    case("set-empty-name", ["nvram", "set", "=x", "get", "", "dump"], stdout="x\n=x\n", stderr=""),
    sh("value-with-newline-and-backslash", "$NV set 'a=x\ny\\z' && $NV get a",
       stdout="x\ny\\z\n", stderr="", check=file_is("store/working", working("a=x\\ny\\\\z\n"))),
    case("set-operand-too-long", ["nvram", "set", "a=" + "x" * 65534, "show"],
         stdout="", stderr="nvram: set: operand too long (at most 65535 bytes)\n", status=1,
         check=absent("store")),
    case("set-beyond-store-room", ["nvram", "set", "a=" + FULL_VALUE + "y", "show"],
         stdout="", stderr="nvram: set a: No space left on device\n", status=1),
    case("set-fills-store-room", ["nvram", "set", "a=" + FULL_VALUE, "show"],
         stdout="a=" + FULL_VALUE + "\n", stderr="size: 65536 bytes (0 left)\n"),
    case("unset", ["nvram", "unset", "a", "unset", "missing", "get", "a", "dump"],
         files={"store/working": "a=1\nb=2\n"}, stdout="b=2\n", stderr=""),

    # Hidden values.
    case("show-hides-passphrase", ["nvram", "show"],
         files={"store/working": "a=1\nwl0_wpa_psk=secret\n"},
         # 20 + len("a=1") + 1 + len("wl0_wpa_psk=secret") + 1
         stdout="a=1\nwl0_wpa_psk=\n", stderr="size: 43 bytes (65493 left)\n"),
    case("dump-hides-every-listed-name", ["nvram", "dump"],
         files={"store/working": "".join(n + "=s\n" for n in HIDDEN)
                + "WL_WPA_PSK=v\nwl_wpa_psk2=v\nwl_wpa=v\n"},
         stdout="WL_WPA_PSK=v\nwl0_wpa_psk=\nwl_wpa=v\nwl_wpa_psk=\nwl_wpa_psk2=v\n"
                "wla_passphrase=\nwla_preset_passphrase=\n",
         stderr=""),
    case("get-unset-hidden-goes-on", ["nvram", "get", "wl_wpa_psk", "show"],
         files={"store/working": "a=1\n"}, stdout="a=1\n", stderr="size: 24 bytes (65512 left)\n"),
    case("get-hidden-near-misses", ["nvram", "get", "WL_WPA_PSK", "get", "wl_wpa_psk2"],
         files={"store/working": "WL_WPA_PSK=v1\nwl_wpa_psk2=v2\n"}, stdout="v1\nv2\n"),
] + [
    case(f"get-hidden-{n}", ["nvram", "get", n, "show"], files={"store/working": n + "=secret\n"},
         stdout="\n", stderr="")
    for n in HIDDEN
] + [
    # Listings and versions.
    case("show-empty-store", ["nvram", "show"], stdout="", stderr="size: 20 bytes (65516 left)\n"),
    case("dump-empty-store", ["nvram", "dump"], stdout="", stderr=""),
    case("version", ["nvram", "version"],
         files={"store/working": "pmon_ver=2.1.7\nos_version=5.4.0 #1\n"},
         stdout="Boot Loader Version : KBL 2.1.7\nOS Version : Linux 5.4.0 #1\n\n", stderr=""),
    # Larger than any store room; the text is composed without a fixed limit.
    case("version-long-texts", ["nvram", "version"],
         files={"store/working": "pmon_ver=" + "p" * 70000 + "\nos_version=" + "o" * 70000 + "\n"},
         stdout="Boot Loader Version : KBL " + "p" * 70000 + "\nOS Version : Linux "
                + "o" * 70000 + "\n\n", stderr=""),

    # Persistence: the working settings last until the machine restarts, the
    # committed copy beyond.
    sh("set-commit-next-run", "$NV set a=1 && $NV commit && $NV get a", stdout="1\n", stderr="",
       check=file_is("store/committed", "a=1\n")),
    sh("working-lasts-between-runs", "$NV set a=1 && $NV unset b && $NV dump",
       files={"store/committed": "b=2\n"}, stdout="a=1\n", stderr="",
       check=file_is("store/committed", "b=2\n")),
    case("uncommitted-unset-gone-after-restart", ["nvram", "get", "a"],
         files={"store/committed": "a=1\n", "store/working": stale("")}, stdout="1\n"),
    case("uncommitted-set-gone-after-restart", ["nvram", "dump"],
         files={"store/committed": "b=2\n", "store/working": stale("a=1\nb=2\n")}, stdout="b=2\n"),
    case("change-after-restart-starts-from-committed", ["nvram", "set", "c=3", "dump"],
         files={"store/committed": "b=2\n", "store/working": stale("a=1\n")},
         stdout="b=2\nc=3\n"),
    case("loaddefault-is-not-committed", ["nvram", "set", "a=1", "loaddefault", "dump"],
         files={"store/defaults": "\nx=1\n\ny=a\\\\b\\nc"},
         stdout="loaddefault finished\nx=1\ny=a\\b\nc\n", stderr="", check=absent("store/committed")),
    sh("files-owner-only", "umask 000 && $NV set wl_wpa_psk=secret commit",
       stdout="", stderr="", check=owner_only("store")),
    case("default-directory", ["nvram", "set", "a=1", "commit"], env={}, stdout="", stderr="",
         check=owner_only(".korvel-nvram")),
    case("empty-variable-uses-default", ["nvram", "set", "a=1", "commit"], env={"NVRAM_DIR": ""},
         check=owner_only(".korvel-nvram")),
    sh("concurrent-changes", "for i in 0 1 2 3 4 5 6 7 8 9; do $NV set k$i=$i & done; wait; $NV dump",
       stdout="".join(f"k{i}={i}\n" for i in range(10)), stderr=""),

    # Failing store calls are reported and end the run.
    case("loaddefault-without-defaults", ["nvram", "loaddefault", "show"], stdout="",
         stderr="nvram: loaddefault: No such file or directory\n", status=1),
    case("loaddefault-damaged", ["nvram", "loaddefault"], files={"store/defaults": "a=1\nb\n"},
         stdout="", stderr="nvram: loaddefault: Bad message\n", status=1),
    case("loaddefault-bad-escape", ["nvram", "loaddefault"], files={"store/defaults": "a=1\\t\n"},
         stdout="", stderr="nvram: loaddefault: Bad message\n", status=1),
    case("get-damaged-store", ["nvram", "get", "a"], files={"store/working": "a=1\0\n"},
         stdout="", stderr="nvram: get a: Bad message\n", status=1),
    case("show-damaged-committed", ["nvram", "show"],
         files={"store/committed": "x\n"}, stdout="",
         stderr="nvram: show: Bad message\n", status=1),
    case("version-damaged-store", ["nvram", "version"], files={"store/working": "\\"},
         stdout="", stderr="nvram: version: Bad message\n", status=1),
    case("set-failure-stops-the-run", ["nvram", "set", "a=1", "show"],
         files={"store": "not a directory"},
         stdout="", stderr="nvram: set a: Not a directory\n", status=1),
    case("unset-failure", ["nvram", "unset", "a"], files={"store": ""},
         stdout="", stderr="nvram: unset a: Not a directory\n", status=1),
    case("commit-failure", ["nvram", "commit"], env={"NVRAM_DIR": "{work}/no/store"},
         stdout="", stderr="nvram: commit: No such file or directory\n", status=1),
    case("get-unreadable-store", ["nvram", "get", "a"], files={"store": ""},
         stdout="", stderr="nvram: get a: Not a directory\n", status=1),
    case("commit-leaves-old-copy-on-failure", ["nvram", "commit"],
         files={"store/committed": "a=1\n", "store/working": "a=\\q\n"},
         stdout="", stderr="nvram: commit: Bad message\n", status=1,
         check=file_is("store/committed", "a=1\n")),

    # Temporary copies left by a killed run (one may hold a passphrase since
    # unset) are removed when the store is next used; other files stay.
    case("stale-copies-removed-by-a-reading", ["nvram", "get", "a"],
         files={"store/working": "a=1\n", "store/lock": "", "store/.working.Ab3dE9": "wl_wpa_psk=old\n",
                "store/.committed.000000": "wl_wpa_psk=old\n", "store/.working.toolong7": "",
                "store/notes": ""},
         stdout="1\n", stderr="", check=holds("store", [".working.toolong7", "lock", "notes", "working"])),
    case("stale-copies-removed-by-a-change", ["nvram", "unset", "wl_wpa_psk", "commit"],
         files={"store/working": "wl_wpa_psk=s\n", "store/.committed.q1W2e3": "wl_wpa_psk=s\n"},
         stdout="", stderr="", check=absent("store/.committed.q1W2e3")),

    # A store that someone else could change is not used.
    case("directory-writable-by-others", ["nvram", "get", "a"],
         files={"store": chmod(0o777), "store/working": "a=1\n"}, stdout="",
         stderr="nvram: {work}/store: writable by group or others; the store is not used (chmod go-w)\n"
                "nvram: get a: Operation not permitted\n", status=1),
    case("directory-writable-by-group-refused-for-a-change", ["nvram", "set", "a=1"],
         files={"store": chmod(0o770)}, stdout="",
         stderr="nvram: {work}/store: writable by group or others; the store is not used (chmod go-w)\n"
                "nvram: set a: Operation not permitted\n", status=1, check=absent("store/working")),
    case("file-writable-by-others", ["nvram", "dump"],
         files={"store/committed": chmod(0o666, "a=1\n")}, stdout="",
         stderr="nvram: {work}/store/committed: writable by group or others; the store is not used (chmod go-w)\n"
                "nvram: dump: Operation not permitted\n", status=1),
    case("file-that-is-a-symbolic-link", ["nvram", "get", "a"],
         files={"store/working": symlink_to("working.target")}, stdout="",
         stderr="nvram: {work}/store/working: a symbolic link; the store is not used\n"
                "nvram: get a: Operation not permitted\n", status=1),
] + ([
    # Only the superuser can give a file away.
    case("directory-of-another-user", ["nvram", "get", "a"],
         files={"store": lambda p: (os.makedirs(p), os.chown(p, 4321, 4321))}, stdout="",
         stderr="nvram: {work}/store: not owned by you; the store is not used\n"
                "nvram: get a: Operation not permitted\n", status=1),
] if os.geteuid() == 0 else []) + [
    # Made usable whatever the umask.
    sh("restrictive-umask", "umask 0277 && $NV set wl_wpa_psk=secret commit && $NV set a=1 && $NV dump",
       stdout="a=1\nwl_wpa_psk=\n", stderr="", check=owner_only("store")),

    # The working settings belong to the boot they were set in, whatever the
    # clock says.
    case("working-of-this-boot-kept-when-the-clock-steps", ["nvram", "get", "a"],
         files={"store/committed": "a=old\n", "store/working": stale(working("a=1\n"))},
         stdout="1\n" if BOOT else "old\n"),
    case("working-of-another-boot-gone", ["nvram", "get", "a"],
         files={"store/committed": "a=old\n", "store/working": "@boot " + OTHER_BOOT + "\na=1\n"},
         stdout="old\n" if BOOT else "1\n"),
    sh("output-write-failure", "$NV get a >/dev/full", files={"store/working": "a=1\n"},
       stdout="", stderr="nvram: cannot write standard output: No space left on device\n", status=1),
]
