// velk++, velk and cpp: the driver run once; each program links its own
// language hook.
#include <velk/driver.h>

#include <trove/libtrove.h>

int main(int argc, char **argv)
{
  // What the driver prints itself (help, versions, specs, search paths)
  // counts as written only when standard output took it; an exit from
  // inside the run is checked too.
  const char *name = argc > 0 ? lbasename(argv[0]) : "velk";
  stdout_check_at_exit(name);
  int status;
  {
    driver d(false, false);
    status = d.main(argc, argv);
  }
  return stdout_check(name, status);
}
