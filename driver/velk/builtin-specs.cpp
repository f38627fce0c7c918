// The built-in specs: the named specs the driver reads through their
// variables, the target specs, the configured defaults turned into options,
// the driver's self specs, the link command and the compiler table that
// maps input suffixes and languages to compile specs.  In these texts a
// blank separates arguments and a newline ends a command.
#include <velk/driver.h>

#include <diag/diagnostic-core.h>
#include <trove/libtrove.h>

#include <cstdlib>
#include <cstring>
#include <string>

// Holds the driver's built-in configuration as spec texts and tables, plus the code that picks a
// compile spec for an input. A named spec normally has a constant default text, a variable that
// starts out pointing at it, and a row in static_specs that ties name, variable and default
// together, so replacing a text changes the variable and leaves the default intact. The texts pull
// each other in with %(name): a compile row expands velk1_options and invoke_as, and the link
// command expands linker, link_ssp and link_velk_c_sequence. lookup_compiler chooses a row from
// the live compilers array by language or suffix, and convert_white_space escapes blanks that
// would otherwise split an argument.
const char *spec_machine = configured_target;

// ---- The named specs, each with the variable the driver reads -------------------

namespace {

// Translates the -m switches for the assembler, for example -mbig-endian into -EB. The value
// -mfpu=auto is held back from the plain %{mfpu=*} copy because asm_cpu_spec replaces it with the
// result of asm_auto_mfpu.
constexpr const char default_asm_spec[] =
    "%{mbig-endian:-EB} %{mlittle-endian:-EL} %(asm_cpu_spec) %{mapcs-*:-mapcs-%*} %(subtarget_asm_float_spec) "
    "%{mthumb-interwork:-mthumb-interwork} %{mfloat-abi=*} %{!mfpu=auto: %{mfpu=*}} %(subtarget_extra_asm_spec)";
// Debug options count only at a debug level above 0, so -g0 adds nothing. -gstabs gives --gstabs
// and other -g forms give --gdwarf2; -fdebug-prefix-map=a=b turns into the two arguments
// --debug-prefix-map and a=b.
constexpr const char default_asm_debug[] =
    "%{%:debug-level-gt(0):%{gstabs*:--gstabs}%{!gstabs*:%{g*:--gdwarf2}}} %{fdebug-prefix-map=*:--debug-prefix-map "
    "%*}";
// Runs two reshaper commands for -gsplit-dwarf, with the newlines between them as separators.
// Extraction has to come first, since the second command strips the same debug sections from the
// object. With -c -o out.o the extracted file is out.dwo; without -o its name is built from %b.
constexpr const char default_asm_final_spec[] =
    "%{gsplit-dwarf: \n       reshaper --extract-dwo \t %{c:%{o*:%*}%{!o*:%b%O}}%{!c:%U%O} \t "
    "%{c:%{o*:%:replace-extension(%{o*:%*} "
    ".dwo)}%{!o*:%b.dwo}}%{!c:%b.dwo} \n       reshaper --strip-dwo \t %{c:%{o*:%*}%{!o*:%b%O}}%{!c:%U%O} "
    "    }";
// Chooses the object name as well as the flags. With -c it is the -o name, or %b%O when there is
// no -o; without -c it is %d%w%u%O, because -o then names the linked result and must not be taken
// for an object. A bare -gz counts as zlib.
constexpr const char default_asm_options[] =
    "%{-target-help:%:print-asm-header()} %{v} %{w:-W} %{I*}  %{gz|gz=zlib:--compress-debug-sections=zlib} "
    "%{gz=none:--compress-debug-sections=none} %{gz=zlib-zun:--compress-debug-sections=zlib-zun} %a %Y "
    "%{c:%W{o*}%{!o*:-o "
    "%w%b%O}}%{!c:-o %d%w%u%O}";
// Finishes a compile command that a table row has begun, so it must follow that command without a
// newline. Unless -S is given, "-o %|.s |" ends the compiler's arguments and the newline after the
// bar starts the as command, which reads %m.s. With -S nothing is added here and the assembler
// does not run.
constexpr const char default_invoke_as[] =
    "%{!fwpa*:   %{fcompare-debug=*|fdump-final-insns=*:%:compare-debug-dump-opt()}   %{!S:-o %|.s |\n as "
    "%(asm_options) %m.s %A }  }";
// The nested tests fire only when both switches of a contradictory pair are present, and %e then
// reports the message. -mbig-endian together with -mlittle-endian is such a pair.
constexpr const char default_cpp_spec[] =
    "%(subtarget_cpp_spec)\t\t\t\t\t%{mfloat-abi=soft:%{mfloat-abi=hard:\t\t\t\t\t\t%e-mfloat-abi=soft and "
    "-mfloat-abi=hard may not be used together}} %{mbig-endian:%{mlittle-endian:\t\t\t\t\t\t\t%e-mbig-endian "
    "and -mlittle-endian may not be used together}}";
// Used where preprocessing is a command of its own. A row that preprocesses and compiles in one
// velk1 command takes cpp_unique_options with velk1_options instead, since switch groups such as
// %{m*}, %{f*} and %{O*} stand in both texts and would be passed twice.
constexpr const char default_cpp_options[] =
    "%(cpp_unique_options) %1 %{m*} %{std*&ansi&trigraphs} %{W*&pedantic*} %{w} %{f*} %{g*:%{%:debug-level-gt(0):%{g*} "
    "%{!fno-working-directory:-fworking-directory}}} %{O*} %{undef} %{save-temps*:-fpch-preprocess}";
// Kept out of cpp_options because velk1_options passes %{d*} too. The rows add it for -E, -M and
// -MM, where no compile step follows to receive the -d switches.
constexpr const char default_cpp_debug_options[] = "%{d*}";
// Preprocessor switches that velk1_options does not repeat. With -MD and -o out.o the dependency
// file is out.d, and without -o it is %b.d; when compiling, -MQ out.o is added as well unless -MT
// or -MQ was given, so the rule names the real output. D, U and A share one pattern because their
// order matters: -DX -UX leaves X undefined, while -UX -DX defines it.
constexpr const char default_cpp_unique_options[] =
    "%{!Q:-quiet} %{nostdinc*} %{C} %{CC} %{v} %{I*&F*} %{P} %I %{MD:-MD %{!o:%b.d}%{o*:%.d%*}} %{MMD:-MMD "
    "%{!o:%b.d}%{o*:%.d%*}} %{M} %{MM} %{MF*} %{MG} %{MP} %{MQ*} %{MT*} %{!E:%{!M:%{!MM:%{!MT:%{!MQ:%{MD|MMD:%{o*:-MQ "
    "%*}}}}}}} %{remap} %{g3|gsleuth3|gstabs3|gxcoff3|gvms3:-dD} %{!iplugindir*:%{fplugin*:%:find-plugindir()}} "
    "%{H} %C %{D*&U*&A*} %{i*} %Z %i %{E|M|MM:%W{o*}}";
// Preprocessing is done by velk1 itself with -E. Both traditional spellings reach it as
// -traditional-cpp.
constexpr const char default_trad_capable_cpp[] = "velk1 -E %{traditional|traditional-cpp:-traditional-cpp}";
// The first arm applies without -mandroid or with -tno-android-cc. The Android arm adds -mbionic
// unless another C library was chosen, and -fPIC unless one of -fno-pic, -fno-PIC, -fpic or -fPIC
// was given, so an explicit choice wins.
constexpr const char default_velk1_spec[] =
    "%{!mandroid|tno-android-cc:%{profile:-p} %{%:sanitize(address):-funwind-tables};:%{profile:-p} "
    "%{%:sanitize(address):-funwind-tables} "
    "%{!mzunlibc:%{!muclibc:%{!mbionic: -mbionic}}} %{!fno-pic:%{!fno-PIC:%{!fpic:%{!fPIC: -fPIC}}}}}";
// The main option list of the compiler proper. The auxiliary base name follows the output only
// with -c or -S: there -o dir/x.o gives -auxbase-strip dir/x.o, and otherwise -auxbase %b is used.
// Only -S names an output file here, %b.s by default; other rows leave that to invoke_as, and
// -fsyntax-only sends the output to %j. With profiling and -pthread, atomic counter updates are
// preferred unless -fprofile-update=single is given.
constexpr const char default_velk1_options[] =
    "%{pg:%{fomit-frame-pointer:%e-pg and -fomit-frame-pointer are incompatible}} "
    "%{!iplugindir*:%{fplugin*:%:find-plugindir()}} "
    "%1 %{!Q:-quiet} %{!dumpbase:-dumpbase %B} %{d*} %{m*} %{aux-info*} "
    "%{fcompare-debug-second:%:compare-debug-auxbase-opt(%b)} "
    " %{!fcompare-debug-second:%{c|S:%{o*:-auxbase-strip %*}%{!o*:-auxbase %b}}}%{!c:%{!S:-auxbase %b}}  "
    "%{g*} %{O*} %{W*&pedantic*} %{w} %{std*&ansi&trigraphs} %{v:-version} %{pg:-p} %{p} %{f*} %{undef} "
    "%{Qn:-fno-ident} "
    "%{Qy:} %{-help:--help} %{-target-help:--target-help} %{-version:--version} %{-help=*:--help=%*} "
    "%{!fsyntax-only:%{S:%W{o*}%{!o*:-o "
    "%b.s}}} %{fsyntax-only:-o %j} %{-param*} %{coverage:-fprofile-arcs -ftest-coverage} "
    "%{fprofile-arcs|fprofile-generate*|coverage: "
    "  %{!fprofile-update=single:     %{pthread:-fprofile-update=prefer-atomic}}}";
// The first arm is empty on purpose: outside Android nothing is added. On Android exceptions and
// RTTI are turned off unless the user gave either form of the switch.
constexpr const char default_velk1plus_spec[] =
    "%{!mandroid|tno-android-cc:;:%{!fexceptions:%{!fno-exceptions: -fno-exceptions}} %{!frtti:%{!fno-rtti: "
    "-fno-rtti}}}";
// For static links %G and %L stand in one linker group, so archives that refer to each other are
// searched until nothing new resolves. Other links repeat %G after %L instead, which picks up what
// %L still needs from it.
constexpr const char default_link_velk_c_sequence_spec[] =
    "%{static|static-pie:--start-group} %G %L    %{static|static-pie:--end-group}%{!static:%{!static-pie:%G}}";
// The pattern has an empty body, so it matches the stack protector switches and adds nothing to
// the link line.
constexpr const char default_link_ssp_spec[] =
    "%{fstack-protector|fstack-protector-all|fstack-protector-strong|fstack-protector-explicit:}";
constexpr const char default_endfile_spec[] =
    "%{Ofast|ffast-math|funsafe-math-optimizations:crtfastmath.o%s} "
    "%{!mandroid|tno-android-ld:%{fvtable-verify=none:%s; "
    "     fvtable-verify=preinit:vtv_end_preinit.o%s;      fvtable-verify=std:vtv_end.o%s}    %{static:crtend.o%s; "
    "     shared|static-pie|pie:crtendS.o%s;      :crtend.o%s}    crtn.o%s    ;:%{shared: crtend_so%O%s;: "
    "crtend_android%O%s}}";
// The big part chooses the dynamic linker, and only when neither -static nor -shared is given. The
// C library switch decides first, then the float ABI and byte order fill in the name: -mmusl
// -mbig-endian -mfloat-abi=hard gives /lib/ld-musl-armebhf.so.1. The two arms, non-Android and
// Android, repeat this choice, so a change to a path belongs in both; the Android arm also adds
// -Bsymbolic for shared links.
constexpr const char default_link_spec[] =
    " %{mcpu=arm8|mcpu=arm810|mcpu=strongarm*|march=armv4|mcpu=fa526|mcpu=fa626:--fix-v4bx}%{!r:%{!mbe32:%:be8_linkopt("
    "%{mlittle-endian:little}\t\t\t "
    "      %{mbig-endian:big}\t\t\t       %{mbe8:be8}\t\t\t       %{march=*:arch "
    "%*})}}%{!mandroid|tno-android-ld:%{h*} "
    "   %{static:-Bstatic}    %{shared:-shared}    %{symbolic:-Bsymbolic}    %{!static:      "
    "%{rdynamic:-export-dynamic} "
    "     %{!shared:-dynamic-linker %{mzunlibc:%{mfloat-abi=hard:/lib/ld-linux-armhf.so.3}     "
    "%{mfloat-abi=soft*:/lib/ld-linux.so.3} "
    "    "
    "%{!mfloat-abi=*:/lib/ld-linux.so.3};:%{mbionic:/system/bin/linker;:%{mmusl:/lib/"
    "ld-musl-arm%{mbig-endian:eb}%{mfloat-abi=hard:hf}.so.1;:/usr/lib/ld-uClibc.so.1}}}}} "
    "   -X    %{mbig-endian:-EB} %{mlittle-endian:-EL} -m armelf_linux_eabi;:%{h*}    %{static:-Bstatic} "
    "   %{shared:-shared}    %{symbolic:-Bsymbolic}    %{!static:      %{rdynamic:-export-dynamic}      "
    "%{!shared:-dynamic-linker "
    "%{mzunlibc:%{mfloat-abi=hard:/lib/ld-linux-armhf.so.3}     %{mfloat-abi=soft*:/lib/ld-linux.so.3}   "
    "  "
    "%{!mfloat-abi=*:/lib/ld-linux.so.3};:%{mbionic:/system/bin/linker;:%{mmusl:/lib/"
    "ld-musl-arm%{mbig-endian:eb}%{mfloat-abi=hard:hf}.so.1;:/usr/lib/ld-uClibc.so.1}}}}} "
    "   -X    %{mbig-endian:-EB} %{mlittle-endian:-EL} -m armelf_linux_eabi %{shared: -Bsymbolic}}";
// A shared link takes -lc even with -profile, while a program built with -profile takes -lc_p. The
// Android arm has no -lpthread and adds -ldl unless the link is static.
constexpr const char default_lib_spec[] = "%{!mandroid|tno-android-ld:%{pthread:-lpthread} %{shared:-lc}    "
                                          "%{!shared:%{profile:-lc_p}%{!profile:-lc}};:%{shared:-lc} "
                                          "   %{!shared:%{profile:-lc_p}%{!profile:-lc}} %{!static: -ldl}}";
// The link command includes libzunomp.spec directly before it expands link_zunomp, so a definition
// made by that file can take the place of this empty text.
constexpr const char default_link_zunomp_spec[] = "";
constexpr const char default_libvelk_spec[] = "-lvelk";
// The first matching arm wins, so the order of the crt1 variants matters: -pg -static gives
// gcrt1.o, because the profiling arm stands before the static one. A shared library gets no crt1
// object, as it has no program entry. crti.o must come before the crtbegin object, mirroring the
// order at the end of the link line.
constexpr const char default_startfile_spec[] =
    "%{!mandroid|tno-android-ld:%{shared:;      pg|p|profile:%{static-pie:grcrt1.o%s;:gcrt1.o%s};      "
    "static:crt1.o%s; "
    "     static-pie:rcrt1.o%s;      pie:Scrt1.o%s;      :crt1.o%s}    crti.o%s    %{static:crtbeginT.o%s; "
    "     shared|static-pie|pie:crtbeginS.o%s;      :crtbegin.o%s}    %{fvtable-verify=none:%s;      "
    "fvtable-verify=preinit:vtv_start_preinit.o%s; "
    "     fvtable-verify=std:vtv_start.o%s}    ;:%{shared: crtbegin_so%O%s;:  %{static: crtbegin_static%O%s;: "
    "crtbegin_dynamic%O%s}}}";
// process_command compares this text with "0", so "1" keeps LIBRARY_PATH and LPATH out of the
// startfile search list.
constexpr const char default_cross_compile[] = "1";
constexpr const char default_multilib_extra[] = "";
constexpr const char default_multilib_options[] = "";
// Expanded by %(linker) as the first word of the link command, so it is the program that gets run.
constexpr const char default_linker_name_spec[] = "gather2";
constexpr const char default_linker_plugin_file_spec[] = "";
constexpr const char default_lto_relay_spec[] = "";
constexpr const char default_lto_velk_spec[] = "";
constexpr const char default_post_link_spec[] = "";
constexpr const char default_link_libvelk_spec[] = "%D";
constexpr const char default_md_exec_prefix[] = "";
constexpr const char default_md_startfile_prefix[] = "";
constexpr const char default_md_startfile_prefix_1[] = "";
constexpr const char default_startfile_prefix_spec[] = "";
constexpr const char default_sysroot_spec[] = "--sysroot=%R";
constexpr const char default_sysroot_suffix_spec[] = "";
constexpr const char default_sysroot_hdrs_suffix_spec[] = "";
constexpr const char default_self_spec[] = "";

}  // namespace

// The variables below are what can change; the arrays above are constant. Pointing a variable at
// another text therefore leaves its default available for the reset.
const char *asm_spec = default_asm_spec;
const char *asm_debug = default_asm_debug;
const char *asm_final_spec = default_asm_final_spec;
const char *asm_options = default_asm_options;
const char *invoke_as = default_invoke_as;
const char *cpp_spec = default_cpp_spec;
const char *cpp_options = default_cpp_options;
const char *cpp_debug_options = default_cpp_debug_options;
const char *cpp_unique_options = default_cpp_unique_options;
const char *trad_capable_cpp = default_trad_capable_cpp;
const char *velk1_spec = default_velk1_spec;
const char *velk1_options = default_velk1_options;
const char *velk1plus_spec = default_velk1plus_spec;
const char *link_velk_c_sequence_spec = default_link_velk_c_sequence_spec;
const char *link_ssp_spec = default_link_ssp_spec;
const char *endfile_spec = default_endfile_spec;
const char *link_spec = default_link_spec;
const char *lib_spec = default_lib_spec;
const char *link_zunomp_spec = default_link_zunomp_spec;
const char *libvelk_spec = default_libvelk_spec;
const char *startfile_spec = default_startfile_spec;
const char *cross_compile = default_cross_compile;
// Null until process_command stores spec_version here, and null again after cmdline_finalize. The
// table row holds the variable's address, so it follows these changes by itself.
const char *compiler_version;
// Starts null, with a null default in static_specs, which is different from the empty texts used
// elsewhere: code that reads it must allow for null, not just for an empty string.
const char *multilib_select;
const char *multilib_defaults;
const char *multilib_extra = default_multilib_extra;
const char *multilib_matches;
const char *multilib_exclusions;
const char *multilib_options = default_multilib_options;
const char *multilib_reuse;
const char *linker_name_spec = default_linker_name_spec;
const char *linker_plugin_file_spec = default_linker_plugin_file_spec;
const char *lto_relay_spec = default_lto_relay_spec;
const char *lto_velk_spec = default_lto_velk_spec;
const char *post_link_spec = default_post_link_spec;
const char *link_libvelk_spec = default_link_libvelk_spec;
const char *md_exec_prefix = default_md_exec_prefix;
const char *md_startfile_prefix = default_md_startfile_prefix;
const char *md_startfile_prefix_1 = default_md_startfile_prefix_1;
const char *startfile_prefix_spec = default_startfile_prefix_spec;
const char *sysroot_spec = default_sysroot_spec;
const char *sysroot_suffix_spec = default_sysroot_suffix_spec;
const char *sysroot_hdrs_suffix_spec = default_sysroot_hdrs_suffix_spec;
const char *self_spec = default_self_spec;

// A built-in entry: the value lives in the named variable, whose first
// value is also the default restored by finalize.
constexpr spec_entry builtin_spec(const char *name, const char **value, const char *default_text)
{
  // The name length is computed with char_traits because strlen is not usable in a constant
  // expression; "asm" gives 3. The entry stores the address of the variable and not its text, so a
  // later change of the variable is seen through the entry.
  return {name, nullptr, value, nullptr, int(std::char_traits<char>::length(name)), false, false, default_text};
}

// The first column is the name used in spec texts, which often differs from the variable: %(link)
// reads link_spec and %(velk1) reads velk1_spec. A new named spec needs a default text, a variable
// and a row here, and its name must match what the texts write between the parentheses. The array
// is not const, unlike the other tables of this file.
spec_entry static_specs[] = {
    builtin_spec("asm", &asm_spec, default_asm_spec),
    builtin_spec("asm_debug", &asm_debug, default_asm_debug),
    builtin_spec("asm_final", &asm_final_spec, default_asm_final_spec),
    builtin_spec("asm_options", &asm_options, default_asm_options),
    builtin_spec("invoke_as", &invoke_as, default_invoke_as),
    builtin_spec("cpp", &cpp_spec, default_cpp_spec),
    builtin_spec("cpp_options", &cpp_options, default_cpp_options),
    builtin_spec("cpp_debug_options", &cpp_debug_options, default_cpp_debug_options),
    builtin_spec("cpp_unique_options", &cpp_unique_options, default_cpp_unique_options),
    builtin_spec("trad_capable_cpp", &trad_capable_cpp, default_trad_capable_cpp),
    builtin_spec("velk1", &velk1_spec, default_velk1_spec),
    builtin_spec("velk1_options", &velk1_options, default_velk1_options),
    builtin_spec("velk1plus", &velk1plus_spec, default_velk1plus_spec),
    builtin_spec("link_velk_c_sequence", &link_velk_c_sequence_spec, default_link_velk_c_sequence_spec),
    builtin_spec("link_ssp", &link_ssp_spec, default_link_ssp_spec),
    builtin_spec("endfile", &endfile_spec, default_endfile_spec),
    builtin_spec("link", &link_spec, default_link_spec),
    builtin_spec("lib", &lib_spec, default_lib_spec),
    builtin_spec("link_zunomp", &link_zunomp_spec, default_link_zunomp_spec),
    builtin_spec("libvelk", &libvelk_spec, default_libvelk_spec),
    builtin_spec("startfile", &startfile_spec, default_startfile_spec),
    builtin_spec("cross_compile", &cross_compile, default_cross_compile),
    builtin_spec("version", &compiler_version, nullptr),
    builtin_spec("multilib", &multilib_select, nullptr),
    builtin_spec("multilib_defaults", &multilib_defaults, nullptr),
    builtin_spec("multilib_extra", &multilib_extra, default_multilib_extra),
    builtin_spec("multilib_matches", &multilib_matches, nullptr),
    builtin_spec("multilib_exclusions", &multilib_exclusions, nullptr),
    builtin_spec("multilib_options", &multilib_options, default_multilib_options),
    builtin_spec("multilib_reuse", &multilib_reuse, nullptr),
    builtin_spec("linker", &linker_name_spec, default_linker_name_spec),
    builtin_spec("linker_plugin_file", &linker_plugin_file_spec, default_linker_plugin_file_spec),
    builtin_spec("lto_relay", &lto_relay_spec, default_lto_relay_spec),
    builtin_spec("lto_velk", &lto_velk_spec, default_lto_velk_spec),
    builtin_spec("post_link", &post_link_spec, default_post_link_spec),
    builtin_spec("link_libvelk", &link_libvelk_spec, default_link_libvelk_spec),
    builtin_spec("md_exec_prefix", &md_exec_prefix, default_md_exec_prefix),
    builtin_spec("md_startfile_prefix", &md_startfile_prefix, default_md_startfile_prefix),
    builtin_spec("md_startfile_prefix_1", &md_startfile_prefix_1, default_md_startfile_prefix_1),
    builtin_spec("startfile_prefix_spec", &startfile_prefix_spec, default_startfile_prefix_spec),
    builtin_spec("sysroot_spec", &sysroot_spec, default_sysroot_spec),
    builtin_spec("sysroot_suffix_spec", &sysroot_suffix_spec, default_sysroot_suffix_spec),
    builtin_spec("sysroot_hdrs_suffix_spec", &sysroot_hdrs_suffix_spec, default_sysroot_hdrs_suffix_spec),
    builtin_spec("self_spec", &self_spec, default_self_spec),
};
// Computed from the array, so adding a row needs no other change.
const unsigned static_specs_count = sizeof static_specs / sizeof static_specs[0];

// Helper texts that the specs above refer to by name. In asm_cpu_spec the arms are tried in order,
// so the generic form must precede the plain one: -mcpu=generic-armv7-a hands "armv7-a" to
// rewrite_march, and only other -mcpu values reach rewrite_mcpu. An -march switch wins over such a
// plain -mcpu. The ABI arm gives -meabi=5 unless apcs-zun or atpcs was asked for.
const default_spec extra_specs_1[] = {
    {"subtarget_cpp_spec", "%{posix:-D_POSIX_SOURCE} %{pthread:-D_REENTRANT}"},
    {"asm_cpu_spec", " %{mfpu=auto:%<mfpu=auto %:asm_auto_mfpu(%{march=*: arch %*})} "
                     "%{mcpu=generic-*:-march=%:rewrite_march(%{mcpu=generic-*:%*}); "
                     "  march=*:-march=%:rewrite_march(%{march=*:%*});   mcpu=*:-mcpu=%:rewrite_mcpu(%{mcpu=*:%*}) }"},
    {"subtarget_extra_asm_spec",
     "%{mabi=apcs-zun|mabi=atpcs:-meabi=zun;:-meabi=5} "
     "%{mcpu=arm8|mcpu=arm810|mcpu=strongarm*|march=armv4|mcpu=fa526|mcpu=fa626:--fix-v4bx}"},
    {"subtarget_asm_float_spec", "%{mapcs-float:-mfloat}"},
};
const unsigned extra_specs_count = sizeof extra_specs_1 / sizeof extra_specs_1[0];

// Values for the templates in option_default_specs, matched by name. There is no entry for arch,
// tune or fpu, so those three templates have no configured value to insert.
const default_spec configure_default_options[] = {
    {"abi", "aapcs-linux"}, {"cpu", "arm926ej-s"}, {"float", "soft"}, {"mode", "arm"}, {"tls", "zun"},
};
const unsigned configure_default_options_count =
    sizeof configure_default_options / sizeof configure_default_options[0];

// Each template tests for the user's own switch before it inserts the configured value for
// %(VALUE). The cpu entry turns arm926ej-s into -mcpu=arm926ej-s, but not when -march= or -mcpu=
// was given, since a default processor would conflict with either. The mode entry gives -marm
// unless -marm or -mthumb is present.
const default_spec option_default_specs[] = {
    {"arch", "%{!march=*:%{!mcpu=*:-march=%(VALUE)}}"},
    {"cpu", "%{!march=*:%{!mcpu=*:-mcpu=%(VALUE)}}"},
    {"tune", "%{!mcpu=*:%{!mtune=*:-mtune=%(VALUE)}}"},
    {"float", "%{!mfloat-abi=*:-mfloat-abi=%(VALUE)}"},
    {"fpu", "%{!mfpu=*:-mfpu=%(VALUE)}"},
    {"abi", "%{!mabi=*:-mabi=%(VALUE)}"},
    {"mode", "%{!marm:%{!mthumb:-m%(VALUE)}}"},
    {"tls", "%{!mtls-dialect=*:-mtls-dialect=%(VALUE)}"},
};
const unsigned option_default_specs_count = sizeof option_default_specs / sizeof option_default_specs[0];

// Rewrites the driver's own switches. A bare -fdump-final-insns becomes the form with "=." and is
// then removed with %<. The canon_arch line computes one -march from the cpu, arch, fpu and float
// ABI switches and drops the -march it came from, so two do not remain. -fopenmp, -fopenacc or
// more than one parallel loop thread implies -pthread, which lib_spec later turns into -lpthread
// outside Android.
const char *const driver_self_specs[] = {
    "%{fdump-final-insns:-fdump-final-insns=.} %<fdump-final-insns",
    "",
    " %{!marm:%{!mthumb:%:target_mode_check(%{march=*:arch %*;mcpu=*:cpu %*;:})}}",
    (" -march=%:canon_arch(%{mcpu=*: cpu %*}                      %{march=*: arch %*}                     "
     " %{mfpu=*: fpu %*}                      %{mfloat-abi=*: abi %*}                     %<march=*) "),
    "",
    "%{fopenacc|fopenmp|%:gt(%{ftree-parallelize-loops=*:%*} 1): -pthread}",
    "%{fzun-tm: -pthread}",
};
const unsigned driver_self_specs_count = sizeof driver_self_specs / sizeof driver_self_specs[0];

// The outer tests suppress linking for -fsyntax-only, -c, -M, -MM, -E and -S. The order of the
// parts matters to the linker: start files, then -L paths, the inputs (%o), the run-time
// libraries, link_velk_c_sequence and the end files, because archives are searched for symbols
// that earlier files left undefined. Address and thread sanitizers refuse -static through %e. The
// newline near the end makes post_link a command of its own.
const char *const default_link_command_spec =
    "%{!fsyntax-only:%{!c:%{!M:%{!MM:%{!E:%{!S:    %(linker) %{!fno-use-linker-plugin:%{!fno-lto:     -plugin "
    "%(linker_plugin_file)     -plugin-opt=%(lto_relay)     -plugin-opt=-fresolution=%u.res     "
    "%{!nostdlib:%{!nodefaultlibs:%:pass-through-libs(%(link_velk_c_sequence))}} "
    "    }}%{flto|flto=*:%<fcompare-debug*}     %{flto} %{fno-lto} %{flto=*} %l %{static|shared|r:;pie:-pie} "
    "%{fuse-ld=*:-fuse-ld=%*}  %{gz|gz=zlib:--compress-debug-sections=zlib} %{gz=none:--compress-debug-sections=none} "
    "%{gz=zlib-zun:--compress-debug-sections=zlib-zun} %X %{o*} %{e*} %{N} %{n} %{r}    %{s} %{t} %{u*} %{z} "
    "%{Z} %{!nostdlib:%{!nostartfiles:%S}}     %{static|no-pie|static-pie:} %{L*} %(mfwrap) %(link_libvelk) "
    "%{fvtable-verify=none:} %{fvtable-verify=std:   %e-fvtable-verify=std is not supported in this configuration} "
    "%{fvtable-verify=preinit:   %e-fvtable-verify=preinit is not supported in this configuration} "
    "%{!nostdlib:%{!nodefaultlibs:%{%:sanitize(address):%{!shared:libasan_preinit%O%s} "
    "%{static-libasan:%{!shared:-Bstatic --whole-archive -lasan --no-whole-archive "
    "-Bdynamic}}%{!static-libasan:-lasan}} "
    "    %{%:sanitize(thread):%{!shared:libtsan_preinit%O%s} %{static-libtsan:%{!shared:-Bstatic --whole-archive "
    "-ltsan --no-whole-archive -Bdynamic}}%{!static-libtsan:-ltsan}}     "
    "%{%:sanitize(leak):%{!shared:liblsan_preinit%O%s} "
    "%{static-liblsan:%{!shared:-Bstatic --whole-archive -llsan --no-whole-archive "
    "-Bdynamic}}%{!static-liblsan:-llsan}}}} "
    "%o      %{fopenacc|fopenmp|%:gt(%{ftree-parallelize-loops=*:%*} 1):\t%:include(libzunomp.spec)%(link_zunomp)} "
    "   %{fzun-tm:%:include(libitm.spec)%(link_itm)}    %(mflib)  %{fsplit-stack: --wrap=pthread_create} "
    "   %{fprofile-arcs|fprofile-generate*|coverage:-lcuvo} %{!nostdlib:%{!nodefaultlibs:%{%:sanitize(address): "
    "%{static-libasan|static:%:include(libsanitizer.spec)%(link_libasan)}    %{static:%ecannot specify -static "
    "with -fsanitize=address}}    %{%:sanitize(thread): "
    "%{static-libtsan|static:%:include(libsanitizer.spec)%(link_libtsan)} "
    "   %{static:%ecannot specify -static with -fsanitize=thread}}    "
    "%{%:sanitize(undefined):%{static-libubsan:-Bstatic} "
    "-lubsan %{static-libubsan:-Bdynamic} %{static-libubsan|static:%:include(libsanitizer.spec)%(link_libubsan)}} "
    "   %{%:sanitize(leak): %{static-liblsan|static:%:include(libsanitizer.spec)%(link_liblsan)}}}}     "
    "%{!nostdlib:%{!nodefaultlibs:%(link_ssp) "
    "%(link_velk_c_sequence)}}    %{!nostdlib:%{!nostartfiles:%E}} %{T*}  \n%(post_link) }}}}}}";
// Has no row in static_specs, so %(name) does not reach it; the separate default constant serves
// to restore it.
const char *link_command_spec = default_link_command_spec;

// ---- The compiler table --------------------------------------------------------------
// Searched from the end: later rows (and rows added by spec files) win.
// A spec "@lang" makes the row an alias of that language's row; "#Lang"
// names a language whose compiler is not installed.

// A row of either kind: no preprocessor spec, not combinable.
constexpr compiler_entry alias(const char *suffix, const char *language)
{
  return {suffix, language, nullptr, 0, 0};
}

// The "#" rows stand first so that real rows can override them. For a .cc file the search from the
// end meets the "@c++" alias before it gets to "#C++", while .go has just its "#Go" row. Suffixes
// are compared with case: .s is assembled directly and .S is preprocessed first, .c is C and .C is
// C++. The text in the third column of the C++ rows adds -D_ZUN_SOURCE.
const compiler_entry default_compilers[] = {
    alias(".m", "#Objective-C"),
    alias(".mi", "#Objective-C"),
    alias(".mm", "#Objective-C++"),
    alias(".M", "#Objective-C++"),
    alias(".mii", "#Objective-C++"),
    alias(".cc", "#C++"),
    alias(".cxx", "#C++"),
    alias(".cpp", "#C++"),
    alias(".cp", "#C++"),
    alias(".c++", "#C++"),
    alias(".C", "#C++"),
    alias(".CPP", "#C++"),
    alias(".ii", "#C++"),
    alias(".ads", "#Ada"),
    alias(".adb", "#Ada"),
    alias(".f", "#Fortran"),
    alias(".F", "#Fortran"),
    alias(".for", "#Fortran"),
    alias(".FOR", "#Fortran"),
    alias(".ftn", "#Fortran"),
    alias(".FTN", "#Fortran"),
    alias(".fpp", "#Fortran"),
    alias(".FPP", "#Fortran"),
    alias(".f90", "#Fortran"),
    alias(".F90", "#Fortran"),
    alias(".f95", "#Fortran"),
    alias(".F95", "#Fortran"),
    alias(".f03", "#Fortran"),
    alias(".F03", "#Fortran"),
    alias(".f08", "#Fortran"),
    alias(".F08", "#Fortran"),
    alias(".r", "#Ratfor"),
    {".go", "#Go", nullptr, 1, 0},
    {".c", "@c", nullptr, 0, 1},
    {"@c",
     "%{E|M|MM:%(trad_capable_cpp) %(cpp_options) %(cpp_debug_options)}      %{!E:%{!M:%{!MM:         "
     " %{traditional:%eZUN C no longer supports -traditional without -E}      "
     "%{save-temps*|traditional-cpp|no-integrated-cpp:%(trad_capable_cpp) "
     "\t  %(cpp_options) -o %{save-temps*:%b.i} %{!save-temps*:%g.i} \n\t    velk1 -fpreprocessed %{save-temps*:%b.i} "
     "%{!save-temps*:%g.i} \t  %(velk1_options)}      %{!save-temps*:%{!traditional-cpp:%{!no-integrated-cpp:\t "
     " velk1 %(cpp_unique_options) %(velk1_options)}}}      %{!fsyntax-only:%(invoke_as)}}}}",
     nullptr, 0, 1},
    {"-",
     "%{!E:%e-E or -x required when input is from standard input}    %(trad_capable_cpp) %(cpp_options) "
     "%(cpp_debug_options)",
     nullptr, 0, 0},
    alias(".h", "@c-header"),
    {"@c-header",
     "%{E|M|MM:%(trad_capable_cpp) %(cpp_options) %(cpp_debug_options)}      %{!E:%{!M:%{!MM:\t  "
     "%{save-temps*|traditional-cpp|no-integrated-cpp:%(trad_capable_cpp) "
     "\t\t%(cpp_options) -o %{save-temps*:%b.i} %{!save-temps*:%g.i} \n\t\t    velk1 -fpreprocessed "
     "%{save-temps*:%b.i} "
     "%{!save-temps*:%g.i} \t\t\t%(velk1_options)\t\t\t%{!fsyntax-only:%{!S:-o %g.s} \t\t\t    "
     "%{!fdump-ada-spec*:%{!o*:--output-pch=%i.vch}\t\t\t\t\t "
     "      %W{o*:--output-pch=%*}}%V}}\t  %{!save-temps*:%{!traditional-cpp:%{!no-integrated-cpp:\t\tvelk1 "
     "%(cpp_unique_options) %(velk1_options)\t\t    %{!fsyntax-only:%{!S:-o %g.s} \t\t        "
     "%{!fdump-ada-spec*:%{!o*:--output-pch=%i.vch}\t\t\t\t\t "
     "  %W{o*:--output-pch=%*}}%V}}}}}}}",
     nullptr, 0, 0},
    alias(".i", "@cpp-output"),
    {"@cpp-output", "%{!M:%{!MM:%{!E:velk1 -fpreprocessed %i %(velk1_options) %{!fsyntax-only:%(invoke_as)}}}}",
     nullptr, 0, 0},
    alias(".s", "@assembler"),
    {"@assembler", "%{!M:%{!MM:%{!E:%{!S:as %(asm_debug) %(asm_options) %i %A }}}}", nullptr, 0, 0},
    alias(".sx", "@assembler-with-cpp"),
    alias(".S", "@assembler-with-cpp"),
    {"@assembler-with-cpp",
     "%(trad_capable_cpp) -lang-asm %(cpp_options) -fno-directives-only      %{E|M|MM:%(cpp_debug_options)} "
     "     %{!M:%{!MM:%{!E:%{!S:-o %|.s |\n       as %(asm_debug) %(asm_options) %m.s %A }}}}",
     nullptr, 0, 0},
    alias(".cc", "@c++"),
    alias(".cp", "@c++"),
    alias(".cxx", "@c++"),
    alias(".cpp", "@c++"),
    alias(".c++", "@c++"),
    alias(".C", "@c++"),
    alias(".CPP", "@c++"),
    alias(".H", "@c++-header"),
    alias(".hpp", "@c++-header"),
    alias(".hp", "@c++-header"),
    alias(".hxx", "@c++-header"),
    alias(".h++", "@c++-header"),
    alias(".HPP", "@c++-header"),
    alias(".tcc", "@c++-header"),
    alias(".hh", "@c++-header"),
    {"@c++-header",
     "%{E|M|MM:velk1plus -E %(cpp_options) %2 %(cpp_debug_options)}     %{!E:%{!M:%{!MM:       "
     "%{save-temps*|no-integrated-cpp:velk1plus "
     "-E\t\t%(cpp_options) %2 -o %{save-temps*:%b.ii} %{!save-temps*:%g.ii} \n}      velk1plus "
     "%{save-temps*|no-integrated-cpp:-fpreprocessed "
     "%{save-temps*:%b.ii} %{!save-temps*:%g.ii}}\t      "
     "%{!save-temps*:%{!no-integrated-cpp:%(cpp_unique_options)}}\t%(velk1_options) "
     "%2\t%{!fsyntax-only:%{!S:-o %g.s} \t    %{!fdump-ada-spec*:%{!o*:--output-pch=%i.vch}\t\t\t     "
     "  %W{o*:--output-pch=%*}}%V}}}}",
     "-D_ZUN_SOURCE %(cpp)", 0, 0},
    {"@c++",
     "%{E|M|MM:velk1plus -E %(cpp_options) %2 %(cpp_debug_options)}     %{!E:%{!M:%{!MM:       "
     "%{save-temps*|no-integrated-cpp:velk1plus "
     "-E\t\t%(cpp_options) %2 -o %{save-temps*:%b.ii} %{!save-temps*:%g.ii} \n}      velk1plus "
     "%{save-temps*|no-integrated-cpp:-fpreprocessed "
     "%{save-temps*:%b.ii} %{!save-temps*:%g.ii}}\t      "
     "%{!save-temps*:%{!no-integrated-cpp:%(cpp_unique_options)}}\t%(velk1_options) "
     "%2       %{!fsyntax-only:%(invoke_as)}}}}",
     "-D_ZUN_SOURCE %(cpp)", 0, 0},
    alias(".ii", "@c++-cpp-output"),
    {"@c++-cpp-output",
     "%{!M:%{!MM:%{!E:    velk1plus -fpreprocessed %i %(velk1_options) %2    %{!fsyntax-only:%(invoke_as)}}}}",
     nullptr, 0, 0},
    {"@lto", "wholeprog1 %(velk1_options) %i %{!fsyntax-only:%(invoke_as)}", nullptr, 1, 0},
};
// The starting count; the live count is n_compilers, which can grow beyond it.
const unsigned n_default_compilers = sizeof default_compilers / sizeof default_compilers[0];
// Stops the build when a row is added or lost by accident. A deliberate change to the table must
// change this number too.
static_assert(sizeof default_compilers / sizeof default_compilers[0] == 65);

// The live table that lookup_compiler searches, an array of pointers to rows. It starts null with
// a count of 0, so a lookup made before it is filled finds no row.
compiler_entry **compilers;
int n_compilers;

// Finds the row for an input. A language decides alone and the name is then used just for the "-"
// check, so name may be null in that case; without a language, name must be valid and length must
// be its strlen. The result points into the table and is not the caller's to free. A row whose
// spec starts with "#" is returned like others, so the caller has to look at the first character
// of the spec.
compiler_entry *lookup_compiler(const char *name, size_t length, const char *language)
{
  // A linker input named on the command line.
  if (language && language[0] == '*')
    return nullptr;

  // An explicit language overrides the suffix: with -x c a file named data.txt uses the "@c" row.
  if (language) {
    for (int i = n_compilers - 1; i >= 0; i--) {
      compiler_entry *cp = compilers[i];
      // Language rows carry their name after the "@", so "c" matches the suffix "@c". Plain suffix
      // rows cannot match here.
      if (cp->suffix[0] == '@' && strcmp(cp->suffix + 1, language) == 0) {
        // The header rows name the precompiled output after the input file, and standard input has
        // no such name. With -E nothing is precompiled, so "-" is accepted then.
        if (name && strcmp(name, "-") == 0 &&
            (strcmp(cp->suffix, "@c-header") == 0 || strcmp(cp->suffix, "@c++-header") == 0) && !have_E)
          fatal_error(input_location, "cannot use %<-%> as input filename for a precompiled header");
        return cp;
      }
    }
    // Reached for an unknown -x language and also for an alias whose "@" row does not exist. The
    // error is reported here, so callers get null with the message already given.
    error("language %s not recognized", language);
    return nullptr;
  }

  for (int i = n_compilers - 1; i >= 0; i--) {
    compiler_entry *cp = compilers[i];
    size_t slen = strlen(cp->suffix);
    // "-" matches just the row of that name. For other names the suffix must be shorter than the
    // name: main.cpp (8) ends in .cpp (4) and matches, while a file called just ".c" has no stem
    // and does not.
    bool match = strcmp(name, "-") == 0 ? strcmp(cp->suffix, "-") == 0
                                        : slen < length && strcmp(cp->suffix, name + length - slen) == 0;
    if (!match)
      continue;
    if (cp->spec[0] == '@')
      // An alias of a language row; a language that has no row of its own
      // is reported like an unknown -x language.
      return lookup_compiler(nullptr, 0, cp->spec + 1);
    return cp;
  }
  // An unknown suffix is not an error here. Null comes back without a message, unlike the case of
  // an unknown language.
  return nullptr;
}

// Puts a backslash before each blank or tab. The argument must come from malloc, and ownership
// passes through: the result is either the same pointer or a new block with the old one freed, so
// callers must go on with the returned pointer.
char *convert_white_space(char *orig)
{
  // Counted first so that the new block can be sized exactly, one extra byte for each blank.
  size_t blanks = 0;
  for (const char *p = orig; *p; p++)
    if (*p == ' ' || *p == '\t')
      blanks++;
  if (!blanks)
    return orig;
  // For "my file.c" this is 9 + 1 + 1 = 11 bytes: the text, one backslash and the terminator.
  char *result = static_cast<char *>(xmalloc(strlen(orig) + blanks + 1));
  char *q = result;
  for (const char *p = orig; *p; p++) {
    // The backslash goes in ahead of the blank, and the blank itself is copied by the next
    // statement.
    if (*p == ' ' || *p == '\t')
      *q++ = '\\';
    *q++ = *p;
  }
  *q = '\0';
  free(orig);
  return result;
}
