// One layer alone: this program is linked with every object of one layer
// and with the layers below it, so that it fails to link as soon as the
// layer reaches a layer above it.  An empty target list stands in for the
// face's, the one place that knows every layer.

#include "oxl.h"

const oxl_target *_oxl_target_vector[_oxl_target_vector_entries] = {};
const oxl_target *const *oxl_target_vector = _oxl_target_vector;
const oxl_target *oxl_default_vector[2] = {};
const oxl_target_match_row oxl_target_match[1] = {};
const int oxl_target_match_count = 0;

int main()
{
  return 0;
}
