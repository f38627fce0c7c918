// Helpers of the object-file library tests: scratch directories, handles
// over in-memory bytes, fake targets, and capturing standard error.
#ifndef TESTS_LIBOXL_TESTUTIL_H
#define TESTS_LIBOXL_TESTUTIL_H

#include <gtest/gtest.h>

#include "scratch_dir.h"

#include "oxl-internal.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace oxl_test {

using ScratchDir = korvel_test::ScratchDir;

// Bytes a caller-callback handle reads; counts its calls.
struct MemFile {
  std::string bytes;
  int opens = 0;
  int closes = 0;
  int preads = 0;
};

inline void *memfile_open(oxl *, void *closure)
{
  auto *m = static_cast<MemFile *>(closure);
  m->opens++;
  return m;
}

inline file_ptr memfile_pread(oxl *, void *stream, void *buf, file_ptr nbytes, file_ptr offset)
{
  auto *m = static_cast<MemFile *>(stream);
  m->preads++;
  if (offset < 0 || static_cast<size_t>(offset) >= m->bytes.size())
    return 0;
  size_t n = std::min(static_cast<size_t>(nbytes), m->bytes.size() - static_cast<size_t>(offset));
  memcpy(buf, m->bytes.data() + offset, n);
  return static_cast<file_ptr>(n);
}

inline int memfile_close(oxl *, void *stream)
{
  static_cast<MemFile *>(stream)->closes++;
  return 0;
}

inline int memfile_stat(oxl *, void *stream, struct stat *sb)
{
  sb->st_size = static_cast<off_t>(static_cast<MemFile *>(stream)->bytes.size());
  return 0;
}

// A read handle over the bytes of m.
inline oxl *open_memfile(MemFile &m, const char *target = nullptr, const char *name = "mem.o")
{
  return oxl_openr_iovec(name, target, memfile_open, &m, memfile_pread, memfile_close, memfile_stat);
}

// Standard error produced while fn runs.
inline std::string capture_stderr(const std::function<void()> &fn)
{
  fflush(stderr);
  testing::internal::CaptureStderr();
  fn();
  fflush(stderr);
  return testing::internal::GetCapturedStderr();
}

// A target record with safe operations in every slot, to be adjusted by
// a test.
inline oxl_target make_target(const char *name, unsigned char priority = 1)
{
  oxl_target t = plugin_vec;
  t.target_name = name;
  t.match_priority = priority;
  t.flavour = OXL_FLAVOUR_UNKNOWN;
  for (auto &f : t.check_format)
    f = _oxl_dummy_target;
  for (auto &f : t.set_format)
    f = _oxl_bool_oxl_true;
  for (auto &f : t.write_contents)
    f = _oxl_bool_oxl_true;
  // Fake recognisers leave format data of their own, which the archive
  // clean-up must not read as an archive's.
  t.close_and_cleanup = _oxl_bool_oxl_true;
  return t;
}

// Puts a list of targets in place of the library's for one test.
class TargetListGuard {
public:
  explicit TargetListGuard(std::vector<const oxl_target *> list, const oxl_target *deflt)
      : list_(std::move(list)), saved_list_(oxl_target_vector), saved_default_(oxl_default_vector[0])
  {
    list_.push_back(nullptr);
    oxl_target_vector = list_.data();
    oxl_default_vector[0] = deflt;
  }
  ~TargetListGuard()
  {
    oxl_target_vector = saved_list_;
    oxl_default_vector[0] = saved_default_;
  }

private:
  std::vector<const oxl_target *> list_;
  const oxl_target *const *saved_list_;
  const oxl_target *saved_default_;
};

}  // namespace oxl_test

#endif
