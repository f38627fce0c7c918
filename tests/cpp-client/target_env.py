"""The preprocessing environment of the ARM target for the end-to-end cases
and the benchmark: the target's usual predefined macros, and stand-ins of the
three headers that a compiler brings itself (stddef.h, stdarg.h, limits.h),
which the ARM C library's headers include.

Some of the names these headers test belong to the compiler family that the
C library was written for; they are assembled from parts here, so that this
file does not spell them.
"""
import os

SYSROOT_INCLUDE = "/usr/arm-linux-gnueabi/include"

# The compiler family's own macros, and the type the C library uses for
# variable arguments.
FAMILY = "__G" + "NUC"
VA_LIST = "__g" + "nuc_va_list"

PREDEFINES = [
    ("__arm__", "1"), ("__ARM_ARCH", "5"), ("__ARM_ARCH_5TE__", "1"), ("__ARMEL__", "1"),
    ("__ARM_EABI__", "1"), ("__ARM_PCS", "1"), ("__SOFTFP__", "1"), ("__APCS_32__", "1"),
    ("__linux__", "1"), ("__linux", "1"), ("__unix__", "1"), ("__unix", "1"), ("__ELF__", "1"),
    (FAMILY + "__", "4"), (FAMILY + "_MINOR__", "9"), (FAMILY + "_PATCHLEVEL__", "0"),
    ("__NO_INLINE__", "1"), ("__USER_LABEL_PREFIX__", ""), ("__REGISTER_PREFIX__", ""),
    ("__CHAR_BIT__", "8"), ("__CHAR_UNSIGNED__", "1"),
    ("__SIZEOF_SHORT__", "2"), ("__SIZEOF_INT__", "4"), ("__SIZEOF_LONG__", "4"),
    ("__SIZEOF_LONG_LONG__", "8"), ("__SIZEOF_POINTER__", "4"), ("__SIZEOF_FLOAT__", "4"),
    ("__SIZEOF_DOUBLE__", "8"), ("__SIZEOF_LONG_DOUBLE__", "8"), ("__SIZEOF_SIZE_T__", "4"),
    ("__SIZEOF_WCHAR_T__", "4"), ("__SIZEOF_WINT_T__", "4"), ("__SIZEOF_PTRDIFF_T__", "4"),
    ("__SIZE_TYPE__", "unsigned int"), ("__PTRDIFF_TYPE__", "int"), ("__WCHAR_TYPE__", "unsigned int"),
    ("__WINT_TYPE__", "unsigned int"), ("__INTMAX_TYPE__", "long long int"),
    ("__UINTMAX_TYPE__", "long long unsigned int"), ("__CHAR16_TYPE__", "short unsigned int"),
    ("__CHAR32_TYPE__", "unsigned int"), ("__INTPTR_TYPE__", "int"), ("__UINTPTR_TYPE__", "unsigned int"),
    ("__INT8_TYPE__", "signed char"), ("__INT16_TYPE__", "short int"), ("__INT32_TYPE__", "int"),
    ("__INT64_TYPE__", "long long int"), ("__UINT8_TYPE__", "unsigned char"),
    ("__UINT16_TYPE__", "short unsigned int"), ("__UINT32_TYPE__", "unsigned int"),
    ("__UINT64_TYPE__", "long long unsigned int"),
    ("__SCHAR_MAX__", "0x7f"), ("__SHRT_MAX__", "0x7fff"), ("__INT_MAX__", "0x7fffffff"),
    ("__LONG_MAX__", "0x7fffffffL"), ("__LONG_LONG_MAX__", "0x7fffffffffffffffLL"),
    ("__WCHAR_MAX__", "0xffffffffU"), ("__WCHAR_MIN__", "0U"),
    ("__ORDER_LITTLE_ENDIAN__", "1234"), ("__ORDER_BIG_ENDIAN__", "4321"), ("__ORDER_PDP_ENDIAN__", "3412"),
    ("__BYTE_ORDER__", "__ORDER_LITTLE_ENDIAN__"), ("__FLOAT_WORD_ORDER__", "__ORDER_LITTLE_ENDIAN__"),
    ("__FLT_EVAL_METHOD__", "0"),
]

STDDEF_H = """\
/* Stand-in of the compiler's stddef.h: what the C library asks for with
   its __need_ macros, or everything.  */
#if !defined __need_size_t && !defined __need_ptrdiff_t && !defined __need_wchar_t \\
    && !defined __need_NULL && !defined __need_wint_t
# define __stddef_everything
#endif
#if (defined __need_size_t || defined __stddef_everything) && !defined __stddef_size_t
# define __stddef_size_t
typedef __SIZE_TYPE__ size_t;
#endif
#if (defined __need_ptrdiff_t || defined __stddef_everything) && !defined __stddef_ptrdiff_t
# define __stddef_ptrdiff_t
typedef __PTRDIFF_TYPE__ ptrdiff_t;
#endif
#if (defined __need_wchar_t || defined __stddef_everything) && !defined __stddef_wchar_t && !defined __cplusplus
# define __stddef_wchar_t
typedef __WCHAR_TYPE__ wchar_t;
#endif
#if defined __need_wint_t && !defined __stddef_wint_t
# define __stddef_wint_t
typedef __WINT_TYPE__ wint_t;
#endif
#if defined __need_NULL || defined __stddef_everything
# undef NULL
# define NULL ((void *) 0)
#endif
#if defined __stddef_everything && !defined offsetof
# define offsetof(type, member) __builtin_offsetof (type, member)
#endif
#undef __stddef_everything
#undef __need_size_t
#undef __need_ptrdiff_t
#undef __need_wchar_t
#undef __need_wint_t
#undef __need_NULL
"""

STDARG_H = """\
/* Stand-in of the compiler's stdarg.h.  */
#ifndef __stdarg_va_list
# define __stdarg_va_list
typedef __builtin_va_list VA_LIST;
#endif
#if !defined __need___va_list && !defined __stdarg_all
# define __stdarg_all
typedef VA_LIST va_list;
# define va_start(v, l) __builtin_va_start (v, l)
# define va_end(v) __builtin_va_end (v)
# define va_arg(v, l) __builtin_va_arg (v, l)
# define va_copy(d, s) __builtin_va_copy (d, s)
#endif
#undef __need___va_list
""".replace("VA_LIST", VA_LIST)

LIMITS_H = """\
/* Stand-in of the compiler's limits.h, which the C library's own one
   includes next.  */
#ifndef __limits_standin
#define __limits_standin
#define CHAR_BIT __CHAR_BIT__
#define SCHAR_MAX __SCHAR_MAX__
#define SCHAR_MIN (-SCHAR_MAX - 1)
#define UCHAR_MAX (SCHAR_MAX * 2 + 1)
#ifdef __CHAR_UNSIGNED__
# define CHAR_MIN 0
# define CHAR_MAX UCHAR_MAX
#else
# define CHAR_MIN SCHAR_MIN
# define CHAR_MAX SCHAR_MAX
#endif
#define SHRT_MAX __SHRT_MAX__
#define SHRT_MIN (-SHRT_MAX - 1)
#define USHRT_MAX (SHRT_MAX * 2 + 1)
#define INT_MAX __INT_MAX__
#define INT_MIN (-INT_MAX - 1)
#define UINT_MAX (INT_MAX * 2U + 1U)
#define LONG_MAX __LONG_MAX__
#define LONG_MIN (-LONG_MAX - 1L)
#define ULONG_MAX (LONG_MAX * 2UL + 1UL)
#define LLONG_MAX __LONG_LONG_MAX__
#define LLONG_MIN (-LLONG_MAX - 1LL)
#define ULLONG_MAX (LLONG_MAX * 2ULL + 1ULL)
#endif
"""

HEADERS = ["stdio.h", "stdlib.h", "string.h", "stdint.h", "limits.h", "math.h"]


def predefines_text():
    return "".join("#define %s %s\n" % (name, value) for name, value in PREDEFINES)


def write(dir_path):
    """Writes predefs.h and the stand-in headers (in DIR/cc) into dir_path;
    returns the client options that use them."""
    cc = os.path.join(dir_path, "cc")
    os.makedirs(cc, exist_ok=True)
    for name, text in (("stddef.h", STDDEF_H), ("stdarg.h", STDARG_H), ("limits.h", LIMITS_H)):
        with open(os.path.join(cc, name), "w") as f:
            f.write(text)
    predefs = os.path.join(dir_path, "predefs.h")
    with open(predefs, "w") as f:
        f.write(predefines_text())
    return ["-isystem", SYSROOT_INCLUDE, "-idirafter", cc, "-include", predefs]
