// The copy between the option state and the preprocessor's option block.
#include <cpp-options.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks the two directions of copying between velk_options and cpp_options.
// cpp_handle_option_auto takes one option code per call and moves that option's value to the
// preprocessor's block, and init_global_opts_from_cpp carries values back. The second half starts
// from what the first half left in both blocks.
TEST(OptionCopy, TwinsGoBothWays)
{
  velk_options opts;
  memset(&opts, 0, sizeof opts);
  cpp_options cpp;
  memset(&cpp, 0, sizeof cpp);
  opts.cpp_warn_comment = 1;
  opts.warn_c90_c99_compat = -1;
  opts.cpp_warn_invalid_pch = 5;
  opts.cpp_warn_normalize = normalized_none;
  opts.warn_cxx_compat = 1;
  opts.pedantic = 1;
  opts.cpp_warn_undef = 1;
  for (size_t code :
       {OPT_Wcomment, OPT_Wc90_c99_compat, OPT_Winvalid_pch, OPT_Wnormalized_, OPT_Wc___compat, OPT_Wpedantic})
    cpp_handle_option_auto(&opts, code, &cpp);
  // Not a twin: nothing.
  cpp_handle_option_auto(&opts, OPT_Wall, &cpp);
  EXPECT_EQ(cpp.warn_comments, 1);
  EXPECT_EQ(cpp.warn_c90_c99_compat, -1);
  EXPECT_EQ(cpp.warn_invalid_pch, true);
  EXPECT_EQ(cpp.warn_normalize, normalized_none);
  EXPECT_EQ(cpp.warn_cxx_operator_names, 1);
  EXPECT_EQ(cpp.pedantic, 1);
  // The option behind cpp_warn_undef was not among the codes passed, so the zero from memset
  // stays.
  EXPECT_EQ(cpp.warn_undef, 0);

  cpp.warn_variadic_macros = 1;
  cpp.warn_cxx11_compat = true;
  cpp.warn_undef = 0;
  init_global_opts_from_cpp(&opts, &cpp);
  EXPECT_EQ(opts.cpp_warn_variadic_macros, 1);
  EXPECT_EQ(opts.warn_cxx11_compat, 1);
  // The 5 became true on the way in, so it comes back as 1.
  EXPECT_EQ(opts.cpp_warn_invalid_pch, 1);
  EXPECT_EQ(opts.cpp_warn_undef, 0);
  EXPECT_EQ(opts.warn_c90_c99_compat, -1);
  EXPECT_EQ(opts.cpp_warn_normalize, normalized_none);
}

}  // namespace
