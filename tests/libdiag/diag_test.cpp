#include "diag_test.h"

#include "child_capture.h"

#include <cstdio>
#include <cstdlib>

namespace {

bool in_child = false;

}  // namespace

// Children leave through the engine's exit paths with their allocations
// live; the leak check belongs to the parent only.
extern "C" int __lsan_is_turned_off()
{
  return in_child;
}

namespace diag_test {

child_result run_child(const std::function<void()> &fn)
{
  korvel_test::captured_run c = korvel_test::run_captured([&] {
    in_child = true;
    fn();
  });
  child_result r;
  r.status = c.status;
  r.err = std::move(c.err);
  r.out = std::move(c.out);
  return r;
}

void init_engine(int option_count)
{
  progname = "prog";
  diagnostic_initialize(global_dc, option_count);
  // The engine's tests print no backtrace of their own; the walk is tested
  // on programs of its own (backtrace_ice_test.cpp).
  global_dc->print_backtrace = nullptr;
  diagnostic_color_init(global_dc, DIAGNOSTICS_COLOR_NO);
}

test_line_table::test_line_table(unsigned default_range_bits) : m_table(), m_saved(line_table)
{
  linemap_init(&m_table, BUILTINS_LOCATION);
  m_table.default_range_bits = default_range_bits;
  line_table = &m_table;
}

test_line_table::~test_line_table()
{
  linemap_free_maps(&m_table);
  line_table = m_saved;
}

void test_line_table::enter_file(const char *name, unsigned lines, unsigned column_hint)
{
  linemap_add(&m_table, LC_ENTER, 0, name, 1);
  for (unsigned l = 1; l <= lines; l++)
    linemap_line_start(&m_table, l, column_hint);
}

source_location test_line_table::at(unsigned line, unsigned column)
{
  return linemap_position_for_line_and_column(&m_table, LINEMAPS_LAST_ORDINARY_MAP(&m_table), line, column);
}

source_location test_line_table::range(unsigned line, unsigned start_column, unsigned finish_column)
{
  source_location start = at(line, start_column);
  return make_location(start, start, at(line, finish_column));
}

}  // namespace diag_test
