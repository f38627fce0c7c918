// The C language hook of velk: Objective-C sources get -shared-libvelk
// unless the run-time library is linked statically.
#include <velk/driver.h>

#include <cstdlib>
#include <cstring>

// Scans the decoded options for an Objective-C input and, if one is found with no static option
// beside it, hands the driver a copy of the option array with one more entry at its end; otherwise
// array and count stay as they were.
int lang_specific_extra_outfiles = 0;

void lang_specific_driver(cl_decoded_option **in_decoded_options, unsigned int *in_decoded_options_count, int *)
{
  unsigned int count = *in_decoded_options_count;
  cl_decoded_option *decoded = *in_decoded_options;
  if (count < 2)
    return;

  bool objc = false;
  for (unsigned i = 1; i < count; i++) {
    if (decoded[i].code == OPT_static || decoded[i].code == OPT_static_libvelk)
      return;
    if (decoded[i].code == OPTION_CODE_INPUT_FILE) {
      const char *arg = decoded[i].arg;
      size_t len = strlen(arg);
      if ((len > 2 && strcmp(arg + len - 2, ".m") == 0) || (len > 3 && strcmp(arg + len - 3, ".mi") == 0))
        objc = true;
    }
  }
  if (!objc)
    return;

  // With velk a.m the count is 2, so the copy has 3 entries and the new option takes index 2.
  cl_decoded_option *new_decoded = static_cast<cl_decoded_option *>(xcalloc(count + 1, sizeof(cl_decoded_option)));
  memcpy(new_decoded, decoded, sizeof(cl_decoded_option) * count);
  generate_option(OPT_shared_libvelk, nullptr, 1, OPTION_CLASS_DRIVER, &new_decoded[count]);
  *in_decoded_options_count = count + 1;
  *in_decoded_options = new_decoded;
}

int lang_specific_pre_link()
{
  return 0;
}
