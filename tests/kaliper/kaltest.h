// Test support: a clean analyser state per test, symbol tables built in
// place, profile data built byte by byte, and capture of what a piece of
// the analyser prints or how it ends a run.
#ifndef KALIPER_TEST_H
#define KALIPER_TEST_H

#include "cg.h"
#include "corefile.h"
#include "gmon.h"
#include "hist.h"
#include "kaliper.h"
#include "sym-ids.h"
#include "symtab.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

// How done() ends a run inside the tests.
struct run_ended {
  int status;
};

// Profile data in the tagged format, little-endian, 4-byte addresses.
class gmon_builder {
public:
  explicit gmon_builder(unsigned int version = 1);
  gmon_builder &hist(uint64_t low, uint64_t high, const std::vector<unsigned int> &bins, unsigned int rate = 100,
                     const char *dim = "seconds", char abbrev = 's');
  gmon_builder &arc(uint64_t from, uint64_t to, unsigned int count);
  gmon_builder &bb(const std::vector<std::pair<uint64_t, uint64_t>> &entries);
  gmon_builder &raw(const std::string &bytes);
  const std::string &bytes() const { return data_; }

private:
  void u32(uint32_t v);
  std::string data_;
};

struct test_sym {
  uint64_t addr;
  const char *name;
  bool local = false;
  bool func = true;
  source_file *file = nullptr;
  int line = 0;
};

class KaliperTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Builds and finalises symtab from the records; the last ends at text_end.
  void make_symtab(std::initializer_list<test_sym> syms, uint64_t text_end);
  // Reads the bytes as one profile file; the exit status of a run that
  // ended, -1 when it went on.
  int read_profile(const std::string &bytes, const char *name = "gmon.out");
  // What fn printed on standard output and standard error.
  std::string out;
  std::string err;
  int capture(const std::function<void()> &fn);
  sym_entry *sym(const char *name);
};

#endif
