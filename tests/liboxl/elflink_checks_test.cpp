// A link that met a failed internal check fails: the report alone would
// let it go on to a written output and success.  The check may fail while
// the inputs are read, in the final link or while the output is written
// at its close; a failure before the link began is not the link's.

#include "scratch_dir.h"

#include "elf-link.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

enum class when { never, before_the_link, while_linking, while_writing };

TEST(ElfLinkChecks, AFailedInternalCheckFailsTheLinkAndLeavesNoOutput)
{
  const struct {
    const char *what;
    when check_fails;
    bool final_link_ok, close_ok;
  } cases[] = {
      {"no check fails", when::never, true, true},
      {"a check failed before the link began", when::before_the_link, true, true},
      {"a check fails while the link runs", when::while_linking, false, false},
      {"a check fails while the output is written", when::while_writing, true, false},
  };
  oxl_init();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    korvel_test::ScratchDir dir;
    const std::string path = dir.file("out");
    testing::internal::CaptureStderr();
    oxl *out = oxl_openw(path.c_str(), "elf32-littlearm");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(oxl_set_format(out, OXL_FORMAT_OBJECT));
    if (c.check_fails == when::before_the_link)
      oxl_assert("elflink", 1);
    oxl_link_info info{};
    oxl_link_callbacks callbacks{};
    info.output_oxl = out;
    info.output_kind = output_pde;
    info.resolve_section_groups = 1;
    info.link_callbacks = &callbacks;
    info.input_tail = &info.input_oxls;
    info.link_hash = out->target->link_hash_table_create(out);
    ASSERT_NE(info.link_hash, nullptr);
    if (c.check_fails == when::while_linking)
      oxl_assert("elflink", 2);
    const bool linked = out->target->final_link(out, &info);
    EXPECT_EQ(linked, c.final_link_ok);
    info.link_hash->free_table(out);
    if (c.check_fails == when::while_writing)
      oxl_assert("elflink", 3);
    const bool closed = linked && oxl_close(out);
    if (!linked)
      oxl_close_all_done(out);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(closed, c.close_ok);
    EXPECT_EQ(std::filesystem::exists(path), c.close_ok);
    // The link's failure is said once, whichever step met it.
    const std::string says = path + ": the link failed an internal check";
    const size_t at = err.find(says);
    EXPECT_EQ(at != std::string::npos, !c.close_ok) << err;
    if (at != std::string::npos)
      EXPECT_EQ(err.find(says, at + 1), std::string::npos) << err;
    if (!c.close_ok)
      EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
  }
}

}  // namespace
