// What the tests of cuvo-tool's library share: profiles read from scratch
// directories and freed at the end, the counters of an entry as a vector,
// and the diagnostics set up as the programs set them up.
#ifndef TESTS_CUVO_PROFILE_SUPPORT_H
#define TESTS_CUVO_PROFILE_SUPPORT_H

#include "cuvo_writer.h"
#include "scratch_dir.h"

#include <cuvo/cuvo-profile.h>
#include <diag/diagnostic.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvel_test {

inline void set_up_diagnostics()
{
  progname = "test_cuvo";
  diagnostic_initialize(global_dc, 0);
}

struct ProfileFree {
  void operator()(cuvo_info *list) const { cuvo_free_profile(list); }
};
using Profile = std::unique_ptr<cuvo_info, ProfileFree>;

inline Profile read_profile(const std::string &dir)
{
  return Profile(cuvo_read_profile_dir(dir.c_str(), 0));
}

// Writes bytes under dir at rel, making the directories on the way.
inline void put_file(const ScratchDir &dir, const std::string &rel, const std::string &bytes)
{
  std::filesystem::create_directories(std::filesystem::path(dir.file(rel)).parent_path());
  dir.write(rel, bytes);
}

inline std::vector<cuvo_info *> objects(const Profile &p)
{
  std::vector<cuvo_info *> v;
  for (cuvo_info *o = p.get(); o; o = o->next)
    v.push_back(o);
  return v;
}

inline std::vector<int64_t> counters(const cuvo_info *obj, uint32_t fn, unsigned int kind)
{
  const cuvo_fn_info *f = obj->functions[fn];
  const cuvo_ctr_info &c = f->ctrs[kind];
  return std::vector<int64_t>(c.values, c.values + c.num);
}

}  // namespace korvel_test

#endif
