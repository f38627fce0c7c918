# velk-ar, velk-ranlib and velk-nm against stand-ins in a small installation
# tree built in the case's work directory:
#
#   inst/bin/                                  where the wrapper "runs"
#   inst/lib/velk/<triple>/8.3.0/              (only needed to exist)
#   inst/libexec/velk/<triple>/8.3.0/libwholeprog_plugin.so   empty plugin
#   inst/<triple>/bin/{ar,ranlib,nm}           stand-ins
#
# VELK_EXEC_PREFIX={work}/inst/bin/ relocates the wrapper there; a few cases
# copy or link the binary instead.  The stand-ins print $0 and each argument
# in brackets and exit with $STANDIN_STATUS.
import os
import shutil
import sys

T = "arm-kr22170-linux-uclibczuneabi"
PLUGIN = "libwholeprog_plugin.so"
PLUGIN_REL = "inst/libexec/velk/" + T + "/8.3.0/" + PLUGIN
PLUGIN_PATH = "{work}/inst/bin/../libexec/velk/" + T + "/8.3.0/" + PLUGIN
TOOLDIR = "{work}/inst/bin/../lib/velk/" + T + "/8.3.0/../../../../" + T + "/bin/"
EXEC_PREFIX = {"VELK_EXEC_PREFIX": "{work}/inst/bin/", "PATH": "{work}/nowhere"}
USAGE = "Usage: velk-ar [-B prefix] ar arguments ...\n"

ECHO = 'for a in "$0" "$@"; do printf \'[%s]\\n\' "$a"; done\nexit ${STANDIN_STATUS:-0}\n'


def script(body):
    """An executable stand-in; body None gives one whose interpreter is missing."""
    def make(path):
        with open(path, "w") as f:
            f.write("#!/korvel-no-such-dir/sh\n" if body is None else "#!/bin/sh\n" + body)
        os.chmod(path, 0o755)
    return make


def tree(tools=("ar", "ranlib", "nm"), plugin=True, body=ECHO):
    files = {"inst/bin/.keep": "", "inst/lib/velk/" + T + "/8.3.0/.keep": ""}
    if plugin:
        files[PLUGIN_REL] = ""
    for t in tools:
        files["inst/" + T + "/bin/" + t] = script(body)
    return files


def lines(*words):
    return "".join("[" + w + "]\n" for w in words)


def bin_dir():
    return os.path.abspath(sys.argv[sys.argv.index("--bin") + 1])


def installed(prog, how):
    """Puts the wrapper binary itself into inst/bin (copy or symbolic link)."""
    def make(path):
        src = os.path.join(bin_dir(), prog)
        if how == "link":
            os.symlink(src, path)
        else:
            shutil.copy(src, path)
    return make


def plugged(tool, *args):
    """The stand-in's output for a run of tool with the installed plugin."""
    return lines(TOOLDIR + tool, "--plugin", PLUGIN_PATH, *args)


CASES = [
    # The argument rewrite: only velk-ar puts '-' before its key letters.
    dict(name="ar-key-letters", cmd=["velk-ar", "rcs", "lib.a", "x.o"], env=EXEC_PREFIX,
         files=tree(), stdout=plugged("ar", "-rcs", "lib.a", "x.o"), stderr=""),
    dict(name="ar-dash-kept", cmd=["velk-ar", "-t", "lib.a"], env=EXEC_PREFIX,
         files=tree(), stdout=plugged("ar", "-t", "lib.a"), stderr=""),
    dict(name="ar-only-first", cmd=["velk-ar", "x", "lib.a", "a b"], env=EXEC_PREFIX,
         files=tree(), stdout=plugged("ar", "-x", "lib.a", "a b"), stderr=""),
    dict(name="ar-no-arguments", cmd=["velk-ar"], env=EXEC_PREFIX,
         files=tree(), stdout=plugged("ar"), stderr=""),
    dict(name="nm-unchanged", cmd=["velk-nm", "x.o", "y.o"], env=EXEC_PREFIX,
         files=tree(), stdout=plugged("nm", "x.o", "y.o"), stderr=""),
    dict(name="ranlib-unchanged", cmd=["velk-ranlib", "lib.a"], env=EXEC_PREFIX,
         files=tree(), stdout=plugged("ranlib", "lib.a"), stderr=""),

    # The wrapped program's exit status comes back.
    dict(name="status-passed-on", cmd=["velk-nm", "x.o"],
         env=dict(EXEC_PREFIX, STANDIN_STATUS="2"), files=tree(),
         stdout=plugged("nm", "x.o"), stderr="", status=2),
    dict(name="status-high", cmd=["velk-ranlib", "l.a"],
         env=dict(EXEC_PREFIX, STANDIN_STATUS="200"), files=tree(),
         stdout=plugged("ranlib", "l.a"), stderr="", status=200),

    # -B: separate or joined, searched first for plugin and program, a '/'
    # added; only the first one is taken.
    dict(name="B-separate", cmd=["velk-ar", "-B", "{work}/mine", "rcs", "l.a"], env=EXEC_PREFIX,
         files=dict(tree(), **{"mine/ar": script(ECHO), "mine/" + PLUGIN: ""}),
         stdout=lines("{work}/mine/ar", "--plugin", "{work}/mine/" + PLUGIN, "-rcs", "l.a"),
         stderr=""),
    dict(name="B-joined", cmd=["velk-ar", "-B{work}/mine/", "rcs", "l.a"], env=EXEC_PREFIX,
         files=dict(tree(), **{"mine/ar": script(ECHO), "mine/" + PLUGIN: ""}),
         stdout=lines("{work}/mine/ar", "--plugin", "{work}/mine/" + PLUGIN, "-rcs", "l.a"),
         stderr=""),
    dict(name="B-after-arguments", cmd=["velk-nm", "x.o", "-B", "{work}/mine"], env=EXEC_PREFIX,
         files=dict(tree(), **{"mine/nm": script(ECHO)}),
         stdout=lines("{work}/mine/nm", "--plugin", PLUGIN_PATH, "x.o"), stderr=""),
    dict(name="B-only-first", cmd=["velk-nm", "-B{work}/mine", "-B", "x.o"], env=EXEC_PREFIX,
         files=dict(tree(), **{"mine/nm": script(ECHO)}),
         stdout=lines("{work}/mine/nm", "--plugin", PLUGIN_PATH, "-B", "x.o"), stderr=""),
    dict(name="B-trailing", cmd=["velk-nm", "x.o", "-B"], env=EXEC_PREFIX, files=tree(),
         stdout="", stderr=USAGE, status=1),
    dict(name="B-trailing-ar", cmd=["velk-ar", "-B"], env=EXEC_PREFIX, files=tree(),
         stdout="", stderr=USAGE, status=1),
    # A one-character directory is used as it stands: "m" + name, relative
    # to the current directory; the program is then run through PATH.
    dict(name="B-one-character", cmd=["velk-nm", "-B", "m", "x.o"],
         env=dict(EXEC_PREFIX, PATH="."),
         files=dict(tree(), **{"mnm": script(ECHO), "m" + PLUGIN: ""}),
         stdout=lines("./mnm", "--plugin", "m" + PLUGIN, "x.o"), stderr=""),

    # The plugin is required; without it nothing runs.
    dict(name="no-plugin", cmd=["velk-ar", "rcs", "l.a"], env=EXEC_PREFIX,
         files=tree(plugin=False), stdout="",
         stderr="{bin}/velk-ar: Cannot find plugin '" + PLUGIN + "'\n", status=1),

    # The program: own directories first, then PATH with the target prefix;
    # an empty PATH element is the current directory.
    dict(name="program-on-path", cmd=["velk-nm", "x.o"],
         env=dict(EXEC_PREFIX, PATH="{work}/nowhere:{work}/path"),
         files=dict(tree(tools=()), **{"path/" + T + "-nm": script(ECHO)}),
         stdout=lines("{work}/path/" + T + "-nm", "--plugin", PLUGIN_PATH, "x.o"), stderr=""),
    dict(name="own-directory-before-path", cmd=["velk-nm", "x.o"],
         env=dict(EXEC_PREFIX, PATH="{work}/path"),
         files=dict(tree(), **{"path/" + T + "-nm": script("exit 9\n")}),
         stdout=plugged("nm", "x.o"), stderr=""),
    dict(name="path-empty-element", cmd=["velk-ranlib", "l.a"],
         env=dict(EXEC_PREFIX, PATH="{work}/nowhere::"),
         files=dict(tree(tools=()), **{T + "-ranlib": script(ECHO)}),
         stdout=lines("./" + T + "-ranlib", "--plugin", PLUGIN_PATH, "l.a"), stderr=""),
    dict(name="no-program", cmd=["velk-nm", "x.o"], env=EXEC_PREFIX,
         files=tree(tools=("ar",)), stdout="",
         stderr="{bin}/velk-nm: Cannot find binary '" + T + "-nm'\n", status=1),
    dict(name="program-not-executable", cmd=["velk-ar", "t"], env=EXEC_PREFIX,
         files=dict(tree(tools=()), **{"inst/" + T + "/bin/ar": "#!/bin/sh\n"}), stdout="",
         stderr="{bin}/velk-ar: Cannot find binary '" + T + "-ar'\n", status=1),
    dict(name="program-directory-skipped", cmd=["velk-ar", "t"], env=EXEC_PREFIX,
         files=dict(tree(tools=()), **{"inst/" + T + "/bin/ar/.keep": ""}), stdout="",
         stderr="{bin}/velk-ar: Cannot find binary '" + T + "-ar'\n", status=1),

    # A program killed by a signal, and one that cannot be started.
    dict(name="signal", cmd=["velk-ar", "t", "l.a"], env=EXEC_PREFIX,
         files=tree(tools=("ar",), body="ulimit -c 0\nkill -SEGV $$\n"), stdout="",
         stderr=TOOLDIR + "ar terminated with signal 11 [Segmentation fault]\n", status=1),
    dict(name="signal-kill", cmd=["velk-nm", "x.o"], env=EXEC_PREFIX,
         files=tree(tools=("nm",), body="kill -KILL $$\n"), stdout="",
         stderr=TOOLDIR + "nm terminated with signal 9 [Killed]\n", status=1),
    # A program whose interpreter is missing passes the search but cannot
    # be started: the child says so and exits with 255.
    dict(name="exec-fails", cmd=["velk-ranlib", "l.a"], env=EXEC_PREFIX,
         files=tree(tools=("ranlib",), body=None), stdout="",
         stderr="velk-" + TOOLDIR + "ranlib: error trying to exec '" + TOOLDIR
                + "ranlib': execvp: No such file or directory\n",
         status=255),

    # Relocation from the program's own location, symbolic links resolved.
    dict(name="relocated-by-argv0", cmd=["{work}/inst/bin/velk-ar", "rcs", "l.a"],
         env={"PATH": "{work}/nowhere"}, unset=["VELK_EXEC_PREFIX"],
         files=dict(tree(), **{"inst/bin/velk-ar": installed("velk-ar", "copy")}),
         stdout=plugged("ar", "-rcs", "l.a"), stderr=""),
    dict(name="link-resolved", cmd=["{work}/inst/bin/velk-nm", "x.o"],
         env={"PATH": "{work}/nowhere"}, unset=["VELK_EXEC_PREFIX"],
         files=dict(tree(), **{"inst/bin/velk-nm": installed("velk-nm", "link")}),
         stdout="", stderr="{work}/inst/bin/velk-nm: Cannot find plugin '" + PLUGIN + "'\n",
         status=1),
]

