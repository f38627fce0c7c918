// kaliper: the call-graph profile analyser.  Everything but the entry lives
// in the library, so that the tests can run it piece by piece.
#include "kaliper.h"

int main(int argc, char **argv)
{
  return kaliper_main(argc, argv);
}
