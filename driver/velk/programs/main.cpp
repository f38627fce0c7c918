// velk++, velk and cpp: the driver run once; each program links its own
// language hook.
#include <velk/driver.h>

int main(int argc, char **argv)
{
  int status;
  {
    driver d(false, false);
    status = d.main(argc, argv);
  }
  return status;
}
