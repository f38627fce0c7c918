// A layer that calls a function of the layer above it through a weak
// declaration: it links alone, and the layer check must refuse it.
int upper_hook() __attribute__((weak));

int lower_entry()
{
  return upper_hook() + 1;
}
