"""End to end: cpp-client preprocesses C and C++ files that include the ARM C
library's headers (/usr/arm-linux-gnueabi/include) with the target's usual
predefined macros, without a diagnostic, and the output compiles with
`clang --target=arm-linux-gnueabi -fsyntax-only`.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import target_env  # noqa: E402

PROGRAM = """\
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stdint.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>

int main(void)
{
  char buf[64];
  uint64_t big = UINT64_MAX;
  int8_t small = INT8_MIN;
  double r = sqrt(2.0) + fabs(-1.0) + HUGE_VAL * 0 + NAN;
  snprintf(buf, sizeof buf, "%d %ld %u", INT_MAX, LONG_MIN, (unsigned)CHAR_MAX);
  if (strlen(buf) > SIZE_MAX / 2 || isnan(r) || isinf(r) || big == 0)
    return EXIT_FAILURE;
  printf("%s %d %lu\\n", buf, small, (unsigned long)UINT32_MAX);
  qsort(buf, 1, 1, (int (*)(const void *, const void *))strcmp);
  return EXIT_SUCCESS;
}
"""


def SETUP(work):
    opts = target_env.write(work)
    with open(os.path.join(work, "opts"), "w") as f:
        f.write("\n".join(opts))
    for name in ("t.c", "t.cc"):
        with open(os.path.join(work, name), "w") as f:
            f.write(PROGRAM)


def compiles(lang, std):
    def check(work):
        out = os.path.join(work, "out")
        with open(out) as f:
            text = f.read()
        # Every header's declarations made it into the output.
        for decl in ("snprintf", "strtoul", "memcpy", "uint64_t", "sqrt", "int main"):
            assert decl in text, "%s is not in the output" % decl
        r = subprocess.run(["clang", "--target=arm-linux-gnueabi", "-fsyntax-only", "-x", lang, "-std=" + std,
                            "-Werror", "-Wno-pragma-system-header-outside-header", out],
                           capture_output=True, text=True)
        assert r.returncode == 0, "clang rejects the output:\n" + r.stderr[:4000]
    return check


def case(lang, std, client_std, source):
    return {
        "name": "the ARM C library's headers in %s (%s) preprocess cleanly and compile" % (lang, client_std),
        "cmd": ["sh", "-c", "{bin}/cpp-client -std=%s $(cat opts) %s > out" % (client_std, source)],
        "stdout": "",
        "stderr": "",
        "check": compiles(lang, std),
    }


CASES = [
    {
        # stdio.h defines stderr as itself: the name that may not expand
        # again must not lend its line to the __LINE__ after it.
        "name": "assert in a file that includes the ARM C library's headers names the line of the call",
        "cmd": ["sh", "-c", "{bin}/cpp-client $(cat opts) a.c | grep -o '__assert_fail (.*\"a.c\", [0-9]*'"],
        "files": {
            "a.c": ('#include <assert.h>\n'
                    '#include <stdio.h>\n'
                    '\n'
                    'int main(void) { assert(stderr != 0); return 0; }\n'),
        },
        "stdout": '__assert_fail ("stderr != 0", "a.c", 4\n',
        "stderr": "",
    },
    case("c", "c17", "zun17", "t.c"),
    case("c", "c99", "c99", "t.c"),
    case("c", "c89", "c89", "t.c"),
    case("c++", "c++14", "zun++14", "t.cc"),
    case("c++", "c++98", "c++98", "t.cc"),
]
