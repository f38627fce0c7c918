// A layer whose references are strong: an undefined one is the link's to
// judge, and a weak definition of its own is no reference at all.
int lower_helper();

__attribute__((weak)) int lower_default()
{
  return 1;
}

int lower_entry()
{
  return lower_helper() + lower_default();
}
