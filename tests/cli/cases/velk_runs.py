# velk++ running the stand-in programs of velkcommon.py: what each child is
# given (the stand-ins log their arguments to {work}/log), the files made
# and removed (no temporary file is left after success, failure or a
# signal), and the driver's exit status after a child fails or dies.
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from velkcommon import (RUN, T, bin_dir, checks, driver, exist, golden, link, no_temporaries,  # noqa: E402
                        script, setup, standins)

SETUP = setup
LOG = {"STANDIN_LOG": "{work}/log"}


def velk(name, *args, env=None, **kw):
    return driver(name, "velk++", *args, env=dict(LOG, **(env or {})), log=True, **kw)


def installed(how):
    """An installation tree in {work}/inst: the driver in bin/ (a copy or a
    symbolic link) and the stand-ins in libexec/velk/<target>/8.3.0/."""
    def make(path):
        root = os.path.dirname(os.path.dirname(path))
        standins(os.path.join(root, "libexec", "velk", T, "8.3.0"))
        src = os.path.join(bin_dir(), "velk++")
        if how == "copy":
            shutil.copy(src, path)
        else:
            os.symlink(src, path)
    return make


# A compiler proper whose final dump tells the two compilations of
# -fcompare-debug apart in a byte, not in length.
DUMP_BY_PASS = script('echo "$0 $*" >> log\ndump=; pass=1\nfor a; do case $a in -fdump-final-insns=*) '
                      'dump=${a#-fdump-final-insns=} ;; -fcompare-debug-second) pass=2 ;; esac; done\n'
                      '[ -z "$dump" ] || echo "pass $pass" > "$dump"\n')

# A compiler proper that fails with an internal error unless it only
# preprocesses.
ICE = script('echo "$0 $*" >> log\nfor a; do [ "$a" = -E ] && { echo "# preprocessed"; exit 0; }; done\n'
             'echo "internal compiler error" >&2\nexit 4\n')



def bug_report(work):
    """The one file the reruns keep: the compiler's messages as comments,
    then its command line."""
    kept = [n for n in os.listdir(work) if n.startswith("cc")]
    assert len(kept) == 1 and kept[0].endswith(".out"), "kept: " + " ".join(kept)
    text = open(os.path.join(work, kept[0])).read()
    assert text.startswith("// Target: " + T + "\n"), text
    assert "\n// internal compiler error\n" in text, text
    assert "\n\n// ice/velk1plus -quiet " in text, text
    # The preprocessed source follows the command line.
    assert text.endswith(" -frandom-seed=0 -fdump-noaddr\n\n# preprocessed\n"), text


DRAFT = [
    velk("compile and link", "-Bsb", "hello.cc", "-o", "hello", check=checks(no_temporaries, exist("hello"))),
    velk("verbose run", "-v", "-Bsb", "-c", "hello.cc", check=checks(no_temporaries, exist("hello.o"))),
    velk("compiler fails", "-Bsb", "hello.cc", "-o", "hello", env={"STANDIN_FAIL": "velk1plus=1"},
         check=checks(no_temporaries, exist(absent=["hello"]))),
    velk("assembler fails, its output goes", "-Bsb", "-c", "hello.cc", "-o", "out.o", env={"STANDIN_FAIL": "as=1"},
         check=checks(no_temporaries, exist(absent=["out.o"]))),
    velk("pass-exit-codes", "-Bsb", "-pass-exit-codes", "-c", "hello.cc", env={"STANDIN_FAIL": "as=3"}),
    velk("exit code 4 without pass-exit-codes", "-Bsb", "-c", "hello.cc", env={"STANDIN_FAIL": "velk1plus=4"}),
    velk("exit code 4 with pass-exit-codes", "-Bsb", "-pass-exit-codes", "-c", "hello.cc",
         env={"STANDIN_FAIL": "velk1plus=4"}),
    velk("child killed by SIGSEGV", "-Bsb", "-c", "hello.cc", env={"STANDIN_KILL": "as=SEGV"},
         check=no_temporaries),
    velk("child killed by SIGTERM", "-Bsb", "-c", "hello.cc", env={"STANDIN_KILL": "velk1plus=TERM"},
         check=no_temporaries),
    velk("child killed by SIGPIPE", "-Bsb", "-c", "hello.cc", "a.cp", env={"STANDIN_KILL": "velk1plus=PIPE"},
         check=no_temporaries),
    velk("driver killed by SIGTERM", "-Bsb", "hello.cc", env={"STANDIN_KILL_PARENT": "as=TERM"},
         check=no_temporaries),
    velk("driver interrupted", "-Bsb", "hello.cc", env={"STANDIN_KILL_PARENT": "velk1plus=INT"},
         check=no_temporaries),
    velk("save-temps keeps the intermediate files", "-Bsb", "-save-temps", "hello.cc", "-o", "hello",
         check=checks(no_temporaries, exist("hello.ii", "hello.s", "hello.o", "hello"))),
    velk("save-temps beside the output", "-Bsb", "-save-temps=obj", "-c", "hello.cc", "-o", "out/h.o",
         files={"out/.keep": ""}, check=checks(no_temporaries, exist("out/h.ii", "out/h.s", "out/h.o"))),
    dict(velk("pipe", "-Bsb", "-pipe", "-c", "hello.cc", check=checks(no_temporaries, exist("hello.o"))),
         log="any order"),
    velk("two inputs share nothing but the link", "-Bsb", "hello.cc", "a.cp", "a.o", "-o", "prog",
         check=checks(no_temporaries, exist("prog"))),
    velk("environment of the children", "-Bsb", "hello.cc", "-o", "it's",
         env={"STANDIN_ENV": "COLLECT_VELK COLLECT_VELK_OPTIONS COLLECT_LTO_RELAY COMPILER_PATH LIBRARY_PATH",
              "COMPILER_PATH": "{work}/cp:", "LIBRARY_PATH": "{work}/ignored"},
         files={"cp/.keep": "", "ignored/.keep": ""}),
    velk("compare-debug from the environment", "-Bsb", "-c", "hello.cc", env={"VELK_COMPARE_DEBUG": "1"},
         check=no_temporaries),
    velk("compare-debug difference", "-Bsb", "-fcompare-debug", "-c", "hello.cc",
         env={"STANDIN_DUMP_DIFFERS": "1"}, check=no_temporaries),
    velk("compare-debug difference of the same length", "-Bcd", "-Bsb", "-fcompare-debug", "-c", "hello.cc",
         files={"cd/velk1plus": DUMP_BY_PASS}, check=no_temporaries),
    velk("compare-debug dump that the compiler did not write", "-Bcd", "-Bsb", "-fcompare-debug",
         "-fdump-final-insns=mine.gkd", "-c", "hello.cc", files={"cd/velk1plus": script('echo "$0 $*" >> log\n')},
         check=no_temporaries),
    velk("response file in the link is removed", "-Bsb", "@opts", "-o", "prog",
         files={"opts": "hello.cc a.o\n"}, check=checks(no_temporaries, exist("prog"))),
    velk("report-bug reruns the compiler", "-Bice", "-freport-bug", "-c", "hello.cc",
         files={"ice/velk1plus": ICE}, check=bug_report),
    velk("exec prefix from the environment", "-###", "hello.cc", "-c", env={"VELK_EXEC_PREFIX": "{work}/tc/lib/velk/"},
         files={"tc/libexec/velk/velk1plus": link("../../../sb/velk1plus"),
                "tc/libexec/velk/" + T + "/8.3.0/as": link("../../../../../sb/as")}),
    velk("programs on COMPILER_PATH", "-print-prog-name=as", env={"COMPILER_PATH": "{work}/none:{work}/sb"}),
    velk("VELK_ROOT and KORVEL_ROOT", "-print-search-dirs",
         env={"VELK_ROOT": "{work}/vroot", "KORVEL_ROOT": "{work}/kroot"}),
    dict(velk("relocated copy", "-###", "hello.cc", files={"inst/bin/velk++": installed("copy")}),
         cmd=["python3", RUN, "{work}/inst/bin/velk++", "-###", "hello.cc"]),
    dict(velk("relocated link without canonical prefixes", "-###", files={"inst/bin/velk++": installed("link")}),
         cmd=["python3", RUN, "{work}/inst/bin/velk++", "-###", "-no-canonical-prefixes", "-c", "hello.cc"]),
]

LOGS = {
    'compile and link': '''velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -o $TMP1.s
as -march=armv5tej -mfloat-abi=soft -meabi=5 -o $TMP2.o $TMP1.s
gather2 -plugin sb/libwholeprog_plugin.so -plugin-opt=sb/lto-relay -plugin-opt=-fresolution=$TMP3.res -plugin-opt=-pass-through=-lvelk_s -plugin-opt=-pass-through=-lvelk -plugin-opt=-pass-through=-lc -plugin-opt=-pass-through=-lvelk_s -plugin-opt=-pass-through=-lvelk --sysroot=$SYSROOT --eh-frame-hdr -dynamic-linker /usr/lib/ld-uClibc.so.1 -X -m armelf_linux_eabi -o hello crt1.o crti.o crtbegin.o -Lsb $TMP2.o -lplusrt -lm -lvelk_s -lvelk -lc -lvelk_s -lvelk crtend.o crtn.o
''',
    'verbose run': '''velk1plus -quiet -v -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -version -o $TMP1.s
as -v -march=armv5tej -mfloat-abi=soft -meabi=5 -o hello.o $TMP1.s
''',
    'compiler fails': '''velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -o $TMP1.s
''',
    'assembler fails, its output goes': '''velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase-strip out.o -o $TMP1.s
as -march=armv5tej -mfloat-abi=soft -meabi=5 -o out.o $TMP1.s
''',
    'pass-exit-codes': '''velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -o $TMP1.s
as -march=armv5tej -mfloat-abi=soft -meabi=5 -o hello.o $TMP1.s
''',
    'exit code 4 without pass-exit-codes': '''velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -o $TMP1.s
''',
    'exit code 4 with pass-exit-codes': '''velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -o $TMP1.s
''',
    'child killed by SIGSEGV': '''velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -o $TMP1.s
as -march=armv5tej -mfloat-abi=soft -meabi=5 -o hello.o $TMP1.s
''',
    'child killed by SIGTERM': '''velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -o $TMP1.s
''',
    'child killed by SIGPIPE': '''velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -o $TMP1.s
velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE a.cp -quiet -dumpbase a.cp -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase a -o $TMP1.s
''',
    'driver killed by SIGTERM': '''velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -o $TMP1.s
as -march=armv5tej -mfloat-abi=soft -meabi=5 -o $TMP2.o $TMP1.s
''',
    'driver interrupted': '''velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -o $TMP1.s
''',
    'save-temps keeps the intermediate files': '''velk1plus -E -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -fpch-preprocess -o hello.ii
velk1plus -fpreprocessed hello.ii -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -o hello.s
as -march=armv5tej -mfloat-abi=soft -meabi=5 -o hello.o hello.s
gather2 -plugin sb/libwholeprog_plugin.so -plugin-opt=sb/lto-relay -plugin-opt=-fresolution=hello.res -plugin-opt=-pass-through=-lvelk_s -plugin-opt=-pass-through=-lvelk -plugin-opt=-pass-through=-lc -plugin-opt=-pass-through=-lvelk_s -plugin-opt=-pass-through=-lvelk --sysroot=$SYSROOT --eh-frame-hdr -dynamic-linker /usr/lib/ld-uClibc.so.1 -X -m armelf_linux_eabi -o hello crt1.o crti.o crtbegin.o -Lsb hello.o -lplusrt -lm -lvelk_s -lvelk -lc -lvelk_s -lvelk crtend.o crtn.o
''',
    'save-temps beside the output': '''velk1plus -E -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -fpch-preprocess -o out/h.ii
velk1plus -fpreprocessed out/h.ii -quiet -dumpbase out/h -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase-strip out/h.o -o out/h.s
as -march=armv5tej -mfloat-abi=soft -meabi=5 -o out/h.o out/h.s
''',
    'pipe': '''velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -o -
as -march=armv5tej -mfloat-abi=soft -meabi=5 -o hello.o
''',
    'two inputs share nothing but the link': '''velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -o $TMP1.s
as -march=armv5tej -mfloat-abi=soft -meabi=5 -o $TMP2.o $TMP1.s
velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE a.cp -quiet -dumpbase a.cp -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase a -o $TMP1.s
as -march=armv5tej -mfloat-abi=soft -meabi=5 -o $TMP3.o $TMP1.s
gather2 -plugin sb/libwholeprog_plugin.so -plugin-opt=sb/lto-relay -plugin-opt=-fresolution=$TMP4.res -plugin-opt=-pass-through=-lvelk_s -plugin-opt=-pass-through=-lvelk -plugin-opt=-pass-through=-lc -plugin-opt=-pass-through=-lvelk_s -plugin-opt=-pass-through=-lvelk --sysroot=$SYSROOT --eh-frame-hdr -dynamic-linker /usr/lib/ld-uClibc.so.1 -X -m armelf_linux_eabi -o prog crt1.o crti.o crtbegin.o -Lsb $TMP2.o $TMP3.o a.o -lplusrt -lm -lvelk_s -lvelk -lc -lvelk_s -lvelk crtend.o crtn.o
''',
    'environment of the children': r'''velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -o $TMP1.s
velk1plus: COLLECT_VELK={bin}/velk++
velk1plus: COLLECT_VELK_OPTIONS='-B' 'sb' '-o' 'it'\''s' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
velk1plus: COLLECT_LTO_RELAY=sb/lto-relay
velk1plus: COMPILER_PATH={work}/cp:
velk1plus: LIBRARY_PATH={work}/ignored
as -march=armv5tej -mfloat-abi=soft -meabi=5 -o $TMP2.o $TMP1.s
as: COLLECT_VELK={bin}/velk++
as: COLLECT_VELK_OPTIONS='-B' 'sb' '-o' 'it'\''s' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
as: COLLECT_LTO_RELAY=sb/lto-relay
as: COMPILER_PATH={work}/cp:
as: LIBRARY_PATH={work}/ignored
gather2 -plugin sb/libwholeprog_plugin.so -plugin-opt=sb/lto-relay -plugin-opt=-fresolution=$TMP3.res -plugin-opt=-pass-through=-lvelk_s -plugin-opt=-pass-through=-lvelk -plugin-opt=-pass-through=-lc -plugin-opt=-pass-through=-lvelk_s -plugin-opt=-pass-through=-lvelk --sysroot=$SYSROOT --eh-frame-hdr -dynamic-linker /usr/lib/ld-uClibc.so.1 -X -m armelf_linux_eabi -o it's crt1.o crti.o crtbegin.o -Lsb $TMP2.o -lplusrt -lm -lvelk_s -lvelk -lc -lvelk_s -lvelk crtend.o crtn.o
gather2: COLLECT_VELK={bin}/velk++
gather2: COLLECT_VELK_OPTIONS='-B' 'sb' '-o' 'it'\''s' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
gather2: COLLECT_LTO_RELAY=sb/lto-relay
gather2: COMPILER_PATH=sb/:{work}/cp/:./
gather2: LIBRARY_PATH=sb/
''',
    'compare-debug from the environment': '''velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -fcompare-debug=-gtoggle -frandom-seed=$SEED -fdump-final-insns=$TMP1.gkd -o $TMP2.s
as -march=armv5tej -mfloat-abi=soft -meabi=5 -o hello.o $TMP2.s
velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc.gk -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -gtoggle -w -fcompare-debug=-gtoggle -fcompare-debug-second -o /dev/null -frandom-seed=$SEED -fdump-final-insns=$TMP3.gk.gkd
''',
    'compare-debug difference': '''velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -fcompare-debug=-gtoggle -frandom-seed=$SEED -fdump-final-insns=$TMP1.gkd -o $TMP2.s
as -march=armv5tej -mfloat-abi=soft -meabi=5 -o hello.o $TMP2.s
velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc.gk -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -gtoggle -w -fcompare-debug=-gtoggle -fcompare-debug-second -o /dev/null -frandom-seed=$SEED -fdump-final-insns=$TMP3.gk.gkd
''',
    'response file in the link is removed': '''velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -o $TMP1.s
as -march=armv5tej -mfloat-abi=soft -meabi=5 -o $TMP2.o $TMP1.s
gather2 -plugin sb/libwholeprog_plugin.so -plugin-opt=sb/lto-relay -plugin-opt=-fresolution=$TMP3.res -plugin-opt=-pass-through=-lvelk_s -plugin-opt=-pass-through=-lvelk -plugin-opt=-pass-through=-lc -plugin-opt=-pass-through=-lvelk_s -plugin-opt=-pass-through=-lvelk --sysroot=$SYSROOT --eh-frame-hdr -dynamic-linker /usr/lib/ld-uClibc.so.1 -X -m armelf_linux_eabi -o prog crt1.o crti.o crtbegin.o -Lsb @$TMP4 -lvelk_s -lvelk -lc -lvelk_s -lvelk crtend.o crtn.o
''',
    'report-bug reruns the compiler': '''ice/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -freport-bug -o $TMP1.s
ice/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -freport-bug -o - -frandom-seed=0 -fdump-noaddr
ice/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -freport-bug -o - -frandom-seed=0 -fdump-noaddr
ice/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -freport-bug -o - -frandom-seed=0 -fdump-noaddr
ice/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -freport-bug -o - -frandom-seed=0 -fdump-noaddr -E
''',
    'compare-debug difference of the same length': '''cd/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -fcompare-debug=-gtoggle -frandom-seed=$SEED -fdump-final-insns=$TMP1.gkd -o $TMP2.s
as -march=armv5tej -mfloat-abi=soft -meabi=5 -o hello.o $TMP2.s
cd/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc.gk -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -gtoggle -w -fcompare-debug=-gtoggle -fcompare-debug-second -o /dev/null -frandom-seed=$SEED -fdump-final-insns=$TMP3.gk.gkd
''',
    'compare-debug dump that the compiler did not write': '''cd/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -fcompare-debug=-gtoggle -fdump-final-insns=mine.gkd -frandom-seed=$SEED -o $TMP1.s
as -march=armv5tej -mfloat-abi=soft -meabi=5 -o hello.o $TMP1.s
cd/velk1plus -quiet -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc.gk -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -gtoggle -w -fcompare-debug=-gtoggle -fcompare-debug-second -o /dev/null -frandom-seed=$SEED -fdump-final-insns=$TMP2.gk.gkd
''',
}

GOLDEN = {
    'compile and link': (0,
        '',
        ''),
    'verbose run': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-v' '-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/velk1plus -quiet -v -iprefix {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc -mcpu=arm926ej-s -mfloat-abi=soft -mabi=aapcs-linux -marm -mtls-dialect=zun -march=armv5tej -auxbase hello -version -o $TMP1.s
COLLECT_VELK_OPTIONS='-v' '-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 sb/as -v -march=armv5tej -mfloat-abi=soft -meabi=5 -o hello.o $TMP1.s
COMPILER_PATH=sb/
LIBRARY_PATH=sb/
COLLECT_VELK_OPTIONS='-v' '-B' 'sb' '-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'compiler fails': (1,
        '',
        ''),
    'assembler fails, its output goes': (1,
        '',
        ''),
    'pass-exit-codes': (3,
        '',
        ''),
    'exit code 4 without pass-exit-codes': (1,
        '',
        ''),
    'exit code 4 with pass-exit-codes': (4,
        '',
        ''),
    'child killed by SIGSEGV': (4,
        '',
        '''velk++: internal compiler error: Segmentation fault signal terminated program as
Please submit a full bug report,
with preprocessed source if appropriate.
See <https://bugs.korvel.invalid/> for instructions.
'''),
    'child killed by SIGTERM': (1,
        '',
        '''velk++: fatal error: Terminated signal terminated program velk1plus
compilation terminated.
'''),
    'child killed by SIGPIPE': (2,
        '',
        ''),
    'driver killed by SIGTERM': (143,
        '',
        ''),
    'driver interrupted': (130,
        '',
        ''),
    'save-temps keeps the intermediate files': (0,
        '',
        ''),
    'save-temps beside the output': (0,
        '',
        ''),
    'pipe': (0,
        '',
        ''),
    'two inputs share nothing but the link': (0,
        '',
        ''),
    'environment of the children': (0,
        '',
        ''),
    'compare-debug from the environment': (0,
        '',
        ''),
    'compare-debug difference': (1,
        '',
        '''velk++: error: hello.cc: -fcompare-debug failure (length)
'''),
    'response file in the link is removed': (0,
        '',
        ''),
    'report-bug reruns the compiler': (1,
        '',
        '''internal compiler error
Preprocessed source stored into $TMP1.out file, please attach this to your bugreport.
'''),
    'exec prefix from the environment': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={bin}/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 {work}/tc/libexec/velk/velk1plus -quiet -iprefix {work}/tc/lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -o $TMP1.s
COLLECT_VELK_OPTIONS='-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 {work}/tc/libexec/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o hello.o $TMP1.s
COMPILER_PATH={work}/tc/libexec/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/:{work}/tc/libexec/velk/
LIBRARY_PATH=
COLLECT_VELK_OPTIONS='-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'programs on COMPILER_PATH': (0,
        '''{work}/sb/as
''',
        ''),
    'VELK_ROOT and KORVEL_ROOT': (0,
        '''install: {bin}/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/
programs: ={work}/vroot/libexec/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/:{work}/vroot/libexec/velk/:{work}/kroot/arm-kr22170-linux-uclibczuneabi/bin/arm-kr22170-linux-uclibczuneabi/8.3.0/:{work}/kroot/arm-kr22170-linux-uclibczuneabi/bin/
libraries: ={work}/vroot/lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/:{work}/vroot/lib/velk/:{work}/kroot/arm-kr22170-linux-uclibczuneabi/lib/arm-kr22170-linux-uclibczuneabi/8.3.0/:{work}/kroot/arm-kr22170-linux-uclibczuneabi/lib/:$SYSROOT/lib/arm-kr22170-linux-uclibczuneabi/8.3.0/:$SYSROOT/lib/:$SYSROOT/usr/lib/arm-kr22170-linux-uclibczuneabi/8.3.0/:$SYSROOT/usr/lib/
''',
        ''),
    'relocated copy': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={work}/inst/bin/velk++
COLLECT_LTO_RELAY={work}/inst/bin/../libexec/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/lto-relay
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 {work}/inst/bin/../libexec/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/velk1plus -quiet -iprefix {work}/inst/bin/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -o $TMP1.s
COLLECT_VELK_OPTIONS='-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 {work}/inst/bin/../libexec/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o $TMP2.o $TMP1.s
COMPILER_PATH={work}/inst/bin/../libexec/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/:{work}/inst/bin/../libexec/velk/
LIBRARY_PATH=
COLLECT_VELK_OPTIONS='-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 {work}/inst/bin/../libexec/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/gather2 -plugin {work}/inst/bin/../libexec/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/libwholeprog_plugin.so "-plugin-opt={work}/inst/bin/../libexec/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/lto-relay" "-plugin-opt=-fresolution=$TMP3.res" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "-plugin-opt=-pass-through=-lc" "-plugin-opt=-pass-through=-lvelk_s" "-plugin-opt=-pass-through=-lvelk" "--sysroot=$SYSROOT" --eh-frame-hdr -dynamic-linker /usr/lib/ld-uClibc.so.1 -X -m armelf_linux_eabi crt1.o crti.o crtbegin.o $TMP2.o -lplusrt -lm -lvelk_s -lvelk -lc -lvelk_s -lvelk crtend.o crtn.o
COLLECT_VELK_OPTIONS='-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'relocated link without canonical prefixes': (0,
        '',
        '''Using built-in specs.
COLLECT_VELK={work}/inst/bin/velk++
Target: arm-kr22170-linux-uclibczuneabi
Configured with: $CONFIGURATION
Thread model: posix
velk version 8.3.0 (ZUN Korvel) 
COLLECT_VELK_OPTIONS='-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 {work}/inst/bin/../libexec/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/velk1plus -quiet -iprefix {work}/inst/bin/../lib/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/ -D_ZUN_SOURCE hello.cc -quiet -dumpbase hello.cc "-mcpu=arm926ej-s" "-mfloat-abi=soft" "-mabi=aapcs-linux" -marm "-mtls-dialect=zun" "-march=armv5tej" -auxbase hello -o $TMP1.s
COLLECT_VELK_OPTIONS='-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
 {work}/inst/bin/../libexec/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/as "-march=armv5tej" "-mfloat-abi=soft" "-meabi=5" -o hello.o $TMP1.s
COMPILER_PATH={work}/inst/bin/../libexec/velk/arm-kr22170-linux-uclibczuneabi/8.3.0/:{work}/inst/bin/../libexec/velk/
LIBRARY_PATH=
COLLECT_VELK_OPTIONS='-c' '-shared-libvelk' '-mcpu=arm926ej-s' '-mfloat-abi=soft' '-mabi=aapcs-linux' '-marm' '-mtls-dialect=zun' '-march=armv5tej'
'''),
    'compare-debug difference of the same length': (1,
        '',
        '''velk++: error: hello.cc: -fcompare-debug failure
'''),
    'compare-debug dump that the compiler did not write': (1,
        '',
        '''velk++: error: hello.cc: could not determine length of compare-debug file mine.gkd
'''),
}

CASES = golden(DRAFT, GOLDEN, LOGS)
