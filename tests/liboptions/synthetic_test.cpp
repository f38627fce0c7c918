// The decoder on a small table of its own: binary search and prefix
// chains, the choice among rows of other classes, abbreviations, several
// separate arguments, the alias kinds, ignored options, the class rule of
// target options and cancelling rings.
#include "options_test.h"
#include "opts-internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace options_test;

namespace {

constexpr unsigned int D = OPTION_CLASS_DRIVER, T = OPTION_CLASS_TARGET, K = OPTION_CLASS_COMMON, J = OPTION_JOINED,
                       S = OPTION_SEPARATE;
constexpr unsigned short COUNT = 15, IGNORE = COUNT + 2;

cl_option row(const char *text, unsigned int flags, unsigned short prefix_chain = COUNT, int ring = -1,
              unsigned short alias = COUNT)
{
  cl_option o{};
  o.text = text;
  o.alias_target = alias;
  o.prefix_chain = prefix_chain;
  o.text_length = static_cast<unsigned char>(strlen(text) - 1);
  o.cancel_link = ring;
  o.flags = flags;
  o.var_offset = OPTION_NO_VARIABLE;
  o.var_kind = OPTION_VAR_BOOLEAN;
  o.range_max = -1;
  return o;
}

std::vector<cl_option> make_table()
{
  std::vector<cl_option> t = {
      row("-#", D),                // 0
      row("--long", D),            // 1
      row("--long=", D | J),       // 2
      row("--longer", D),          // 3
      row("-a", D, COUNT, 5),      // 4
      row("-b", D, COUNT, 4),      // 5
      row("-fx", D | J),           // 6
      row("-fxy", K, 6),           // 7
      row("-fxyz", T | 0x10, 6),   // 8
      row("-m2", D | S),           // 9
      row("-n", D, COUNT, -1, 4),  // 10: -a with the opposite value
      row("-p", D | J | S),        // 11: -q only with a separate argument
      row("-q", D | J),            // 12
      row("-r", D, COUNT, -1, IGNORE),
      row("-s", D | T),  // 14
  };
  t[5].warn_message = "switch %qs is old";
  t[9].separate_nargs = 1;
  t[10].negative_alias = 1;
  t[11].separate_alias = 1;
  t[11].alias_target = 12;
  return t;
}

std::string show(const cl_decoded_option &d)
{
  static const char *names[] = {"-#",   "--long", "--long=",   "--longer", "-a",        "-b",     "-fx",
                                "-fxy", "-fxyz",  "-m2",       "-n",       "-p",        "-q",     "-r",
                                "-s",   "",       "<unknown>", "<ignore>", "<program>", "<input>"};
  std::string s = d.code < 20 ? names[d.code] : "?";
  s += " arg=" + (d.arg ? "'" + std::string(d.arg) + "'" : std::string("null"));
  s += " v=" + std::to_string(d.value) + " e=" + std::to_string(d.errors) + " c=";
  for (size_t i = 0; i < d.canonical_count; i++)
    s += (i ? "|" : "") + std::string(d.canonical[i] ? d.canonical[i] : "null");
  if (d.warn_message)
    s += " w";
  return s + " o=" + d.orig_text;
}

std::vector<std::string> decode_with(const std::vector<const char *> &args, unsigned int mask)
{
  std::vector<std::string> lines;
  child_result r = run([&] {
    std::vector<cl_option> table = make_table();
    option_table t = {table.data(), COUNT, cl_enums, COUNT};
    std::vector<const char *> argv = {"prog"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    cl_decoded_option *decoded;
    unsigned int n;
    decode_cmdline_options_in(t, static_cast<unsigned int>(argv.size() - 1), argv.data(), mask, &decoded, &n);
    for (unsigned int i = 1; i < n; i++)
      printf("%s\n", show(decoded[i]).c_str());
    free(decoded);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  size_t start = 0;
  for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(r.out.substr(start, nl - start));
  return lines;
}

TEST(SyntheticTable, Decoding)
{
  struct Case {
    std::vector<const char *> args;
    unsigned int mask;
    std::vector<std::string> want;
  } cases[] = {
      // Abbreviations: a row and its joined twin are one option.
      {{"--lon"}, D, {"<unknown> arg='--lon' v=1 e=0 c=--lon o=--lon"}},
      {{"--longe"}, D, {"--longer arg=null v=1 e=0 c=--longer o=--longe"}},
      {{"--long", "--long=x"},
       D,
       {"--long arg=null v=1 e=0 c=--long o=--long", "--long= arg='x' v=1 e=0 c=--long=x o=--long=x"}},
      // The prefix chain: a shorter joined row of the right class wins
      // over a longer one of another class; among other classes, the longest.
      {{"-fxyzz"}, D, {"-fx arg='yzz' v=1 e=0 c=-fxyzz o=-fxyzz"}},
      {{"-fxy"}, D, {"-fx arg='y' v=1 e=0 c=-fxy o=-fxy"}},
      {{"-fxy"}, K, {"-fxy arg=null v=1 e=0 c=-fxy o=-fxy"}},
      {{"-fxyz"}, 0x1, {"-fxyz arg=null v=1 e=4 c=-fxyz o=-fxyz"}},
      // A target option that names the driver needs the driver class.
      {{"-s"}, T, {"-s arg=null v=1 e=4 c=-s o=-s"}},
      {{"-s"}, D, {"-s arg=null v=1 e=0 c=-s o=-s"}},
      // Two separate arguments.
      {{"-m2", "a", "b", "c"}, D, {"-m2 arg='a' v=1 e=0 c=-m2|a|b o=-m2 a b", "<input> arg='c' v=1 e=0 c=c o=c"}},
      {{"-m2", "a"}, D, {"-m2 arg='a' v=1 e=2 c=-m2|a o=-m2 a"}},
      // Aliases: an opposite value, an alias only with a separate argument,
      // an ignored option.
      {{"-n"}, D, {"-a arg=null v=0 e=0 c=-a o=-n"}},
      {{"-pX", "-p", "Y"}, D, {"-p arg='X' v=1 e=0 c=-pX o=-pX", "-q arg='Y' v=1 e=0 c=-qY o=-p Y"}},
      {{"-r"}, D, {"<ignore> arg=null v=1 e=0 c=null o=-r"}},
      // The ring of -a and -b; a warning travels with the record.
      {{"-a", "-b"}, D, {"-b arg=null v=1 e=0 c=-b w o=-b"}},
      {{"-b", "-a", "-a"}, D, {"-a arg=null v=1 e=0 c=-a o=-a"}},
  };
  for (const Case &c : cases) {
    std::string what;
    for (const char *a : c.args)
      what += std::string(a) + " ";
    EXPECT_EQ(decode_with(c.args, c.mask), c.want) << what;
  }
}

}  // namespace
