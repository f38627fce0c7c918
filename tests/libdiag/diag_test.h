// Helpers of the diagnostics tests.  The engine's state is process-wide and
// its fatal paths exit, so each behaviour runs in a forked child whose
// standard error and exit status come back to the test.
#ifndef TESTS_LIBDIAG_DIAG_TEST_H
#define TESTS_LIBDIAG_DIAG_TEST_H

#include <gtest/gtest.h>

#include "scratch_dir.h"

#include <diag/diagnostic.h>
#include <diag/input.h>
#include <diag/line-map.h>

#include <functional>
#include <string>
#include <utility>

namespace diag_test {

using ScratchDir = korvel_test::ScratchDir;

struct child_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string err;  // standard error
  std::string out;  // standard output

  // Expected results name the status and standard error only.
  child_result(int status_ = -1, std::string err_ = {}, std::string out_ = {})
      : status(status_), err(std::move(err_)), out(std::move(out_))
  {
  }

  // Status and standard error together, for golden comparisons.
  friend bool operator==(const child_result &a, const child_result &b)
  {
    return a.status == b.status && a.err == b.err;
  }
};

inline std::ostream &operator<<(std::ostream &os, const child_result &r)
{
  return os << "{status " << r.status << ", stderr \"" << r.err << "\"}";
}

// Runs fn in a forked child with standard error and output captured; a
// child that returns exits with status 0.
child_result run_child(const std::function<void()> &fn);

// The engine as the programs set it up: progname "prog", no option codes
// (or the given number), no colour.
void init_engine(int option_count = 0);

// A line table for tests: main file name, lines with the given column
// hint, and locations by line and column.
class test_line_table {
public:
  explicit test_line_table(unsigned default_range_bits = 0);
  ~test_line_table();
  test_line_table(const test_line_table &) = delete;
  test_line_table &operator=(const test_line_table &) = delete;

  line_maps *table() { return &m_table; }
  // Enters the file at line 1 and starts lines 1..lines with the hint.
  void enter_file(const char *name, unsigned lines, unsigned column_hint = 100);
  // The location of a column on a line of the last map.
  source_location at(unsigned line, unsigned column);
  source_location range(unsigned line, unsigned start_column, unsigned finish_column);

private:
  line_maps m_table;
  line_maps *m_saved;
};

}  // namespace diag_test

#endif
