// Legacy Rust symbols: the test on demangled text and its rewriting, and
// the whole path from a mangled name.
#include <trove/demangle.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const std::string hash = "::h0123456789abcdee";  // 15 distinct digits

std::string rewrite(std::string text)
{
  std::string buf = text;
  rust_demangle_sym(buf.data());
  return buf.c_str();
}

std::string demangled(char *r)
{
  std::string s = r ? r : "<null>";
  std::free(r);
  return s;
}

// An identifier with its length in front.
std::string L(const std::string &s)
{
  return std::to_string(s.size()) + s;
}

TEST(RustDemangle, Recognition)
{
  const std::pair<std::string, int> cases[] = {
      {"a::b::h0123456789abcdef", 0},  // all 16 digit values: not a hash
      {"a::b::h0123456789abcdee", 1},
      {"a::b::h0123456789ABCDee", 0},
      {"ab::h0000000000000000", 0},  // 1 distinct
      {"ab::h0123012301230123", 0},  // 4 distinct
      {"ab::h0123401234012340", 1},  // 5 distinct
      {"::h0123456789abcdee", 0},    // exactly 19 characters
      {"a::h0123456789abcdee", 1},
      {"a:b::h0123456789abcde", 0},  // no "::h" 19 from the end
      {"a.b" + hash, 1},
      {"a..b" + hash, 1},
      {"a...b" + hash, 0},
      {"a$XX$b" + hash, 0},
      {"a$LT" + hash, 0},
      {"a b" + hash, 0},
      {"a-b" + hash, 0},
      {"a\xc3\xa9" + hash, 0},
      {"_$LT$a$u20$as$u20$b$GT$::f" + hash, 1},
  };
  for (const auto &[text, want] : cases)
    EXPECT_EQ(rust_is_mangled(text.c_str()), want) << text;
  EXPECT_EQ(rust_is_mangled(nullptr), 0);
}

TEST(RustDemangle, Rewriting)
{
  const std::pair<std::string, const char *> cases[] = {
      {"a::b::h0123456789abcdee", "a::b"},
      {"_$LT$a$u20$as$u20$b$GT$::f" + hash, "<a as b>::f"},
      {"a.b" + hash, "a-b"},
      {"a..b" + hash, "a::b"},
      {"a::_$LT$b$GT$" + hash, "a::<b>"},
      {"a_b::_c" + hash, "a_b::_c"},
      {"$C$$SP$$BP$$RF$$LT$$GT$$LP$$RP$$u20$$u22$$u27$$u2b$$u3b$$u5b$$u5d$$u7b$$u7d$$u7e$" + hash,
       ",@*&<>() \"'+;[]{}~"},
      // Called directly on text the test would refuse.
      {"a$XX$b" + hash, "a?"},
      {"a b" + hash, "a?"},
      {"short", "short"},
  };
  for (const auto &[text, want] : cases)
    EXPECT_EQ(rewrite(text), want) << text;
  rust_demangle_sym(nullptr);
}

TEST(RustDemangle, FromMangledNames)
{
  std::string drop = "_ZN4core3ptr13drop_in_place17h0123456789abcdeeE";
  EXPECT_EQ(demangled(rust_demangle(drop.c_str(), DEMANGLE_PARAMS)), "core::ptr::drop_in_place");
  std::string impl = "_ZN" + L("_$LT$alloc..vec..Vec$LT$T$GT$$u20$as$u20$core..ops..Drop$GT$") + "4drop" +
                     L("h0123456789abcdee") + "E";
  EXPECT_EQ(demangled(rust_demangle(impl.c_str(), DEMANGLE_PARAMS)), "<alloc::vec::Vec<T> as core::ops::Drop>::drop");
  // A C++ name that is no Rust symbol.
  EXPECT_EQ(demangled(rust_demangle("_ZN3foo3barEv", DEMANGLE_PARAMS)), "<null>");
  EXPECT_EQ(demangled(rust_demangle("not mangled", DEMANGLE_PARAMS)), "<null>");

  // Through the dispatcher: rewritten under auto and rust, left as C++
  // under the Itanium style.
  EXPECT_EQ(demangled(cplus_demangle(drop.c_str(), DEMANGLE_AUTO)), "core::ptr::drop_in_place");
  EXPECT_EQ(demangled(cplus_demangle(drop.c_str(), DEMANGLE_RUST)), "core::ptr::drop_in_place");
  EXPECT_EQ(demangled(cplus_demangle(drop.c_str(), DEMANGLE_ZUN_V3)), "core::ptr::drop_in_place::h0123456789abcdee");
  EXPECT_EQ(demangled(cplus_demangle("_ZN3foo3barEv", DEMANGLE_RUST | DEMANGLE_PARAMS)), "<null>");
  EXPECT_EQ(demangled(cplus_demangle("_ZN3foo3barEv", DEMANGLE_AUTO | DEMANGLE_PARAMS)), "foo::bar()");
}

}  // namespace
