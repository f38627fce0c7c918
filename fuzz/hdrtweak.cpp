// hdrtweak's reader and edits on copies of arbitrary bytes.
//
// Input: one byte that picks the settings, then the file; when the marker
// ff 'S' 'E' 'P' follows somewhere, the bytes after it are a second file
// "m" beside the first, which a thin archive may name as a member or as a
// nested archive.  Only these two files may be opened through archive
// names.  After each run a failed edit must have left both files as they
// were.  Seeds: `python3 tests/cli/cases/hdrtweak.py <dir>`.
// Links: toolcomm trove
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "elfcomm.h"
#include "hdrtweak-edit.h"

#include <trove/elf-const.h>

using namespace elfcomm;

static std::string dir, main_path, second_path;

static bool inside(const char *path)
{
  return path == main_path || path == second_path;
}

static void put(const std::string &path, std::string_view bytes)
{
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    std::abort();
}

static std::string get(const std::string &path)
{
  std::string s;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    return s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    s.append(buf, n);
  std::fclose(f);
  return s;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  const char *tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/hdrtweak-fuzz-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr)
    std::abort();
  dir = name.data();
  main_path = dir + "/f";
  second_path = dir + "/m";
  archive_path_filter = inside;
  std::atexit([] {
    unlink(main_path.c_str());
    unlink(second_path.c_str());
    rmdir(dir.c_str());
  });
  // The messages are not what is tested; the fuzzer's own reports go to
  // the descriptor, not to this stream.
  if (FILE *sink = std::fopen("/dev/null", "w"))
    stderr = sink;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  unsigned sel = data[0];
  std::string_view body(reinterpret_cast<const char *>(data + 1), size - 1);
  std::string_view second;
  size_t cut = body.find(std::string_view("\xff"
                                          "SEP",
                                          4));
  bool has_second = cut != std::string_view::npos;
  if (has_second) {
    second = body.substr(cut + 4);
    body = body.substr(0, cut);
  }
  put(main_path, body);
  if (has_second)
    put(second_path, second);
  else
    unlink(second_path.c_str());

  static const int machines[4] = {-1, 3, 62, 180};
  output_elf_machine = machines[sel & 3];
  output_elf_class = output_elf_machine < 0 ? -1 : elf_class(output_elf_machine);
  input_elf_machine = (sel & 4) ? ((sel & 1) ? 62 : 3) : -1;
  input_elf_class = input_elf_machine < 0 ? -1 : elf_class(input_elf_machine);
  output_elf_type = (sel & 8) ? 3 : -1;
  input_elf_type = (sel & 16) ? 2 : -1;
  output_elf_osabi = (sel & 32) ? 3 : -1;
  input_elf_osabi = -1;
  disable_x86_features = (sel & 128) ? ZUN_PROPERTY_X86_FEATURE_1_SHSTK : 0;
  enable_x86_features =
      (sel & 64) ? (ZUN_PROPERTY_X86_FEATURE_1_IBT | ZUN_PROPERTY_X86_FEATURE_1_SHSTK) & ~disable_x86_features : 0;

  int ret = process_file(main_path.c_str());

  // Nothing is written unless the whole file passed; an edit never changes
  // a file's size.
  std::string after = get(main_path);
  if (after.size() != body.size() || (ret != 0 && after != body))
    std::abort();
  if (has_second) {
    std::string m = get(second_path);
    if (m.size() != second.size() || (ret != 0 && m != second))
      std::abort();
  }
  return 0;
}
