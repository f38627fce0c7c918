// Spec files: entries, appends, commands, line ends and comments, compiler
// rows, and the malformed files with the place of the fault.
#include "driver_test.h"

#include <scratch_dir.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace driver_test;

namespace {

// Writes spec files into a scratch directory, lets read_specs load them in a run of their own, and
// compares the resulting specs, messages and exit status. spec_value walks the specs list and
// returns the stored text through ptr_spec, without expanding it, or a marker when the name is not
// there. The table covers the syntax one rule at a time. The later tests cover what needs more
// than one file, an expansion or a compiler lookup.
const char *spec_value(const char *name)
{
  for (spec_entry *sl = specs; sl; sl = sl->next)
    if (strcmp(sl->name, name) == 0)
      return *sl->ptr_spec;
  return "(undefined)";
}

struct file_case {
  const char *name;
  // A std::string, because one row holds a NUL. Its length of 13 is passed explicitly; without it
  // the text would end at the NUL before it ever reached the file.
  std::string text;
  std::vector<std::pair<const char *, const char *>> values;  // spec name, value after reading
  const char *err;                                            // standard error ("@" stands for the file's path)
  int status;
};

// An empty line ends an entry, and a lone carriage return counts as a line end, so two of them do
// the same. A comment is cut but the blank before it stays, which gives "foo \nbar". The character
// counts in the messages are offsets from the start of the file: "%rename cpp" is 11 characters
// long, and in the unknown command row "*a:\nb\n\n" takes up 7.
const std::vector<file_case> file_cases = {
    {"line ends and comments",
     "# a comment\r\n*a:\r\nfoo # rest\r\nbar\r\n\r\n*b:\r\n\tbaz\rqux\n",
     {{"a", "foo \nbar"}, {"b", "baz\nqux"}},
     "",
     0},
    {"two carriage returns are two line ends", "*a:\nx\r\r*b:\ny\n", {{"a", "x"}, {"b", "y"}}, "", 0},
    {"plus and a blank append", "*cpp_debug_options:\n+ -dX\n", {{"cpp_debug_options", "%{d*} -dX"}}, "", 0},
    {"plus without a blank replaces", "*cpp_debug_options:\n+x\n", {{"cpp_debug_options", "+x"}}, "", 0},
    {"a new spec", "*mine:\n-DMINE\n\n*mine2:\n%(mine) 2\n", {{"mine", "-DMINE"}, {"mine2", "%(mine) 2"}}, "", 0},
    {"backslash newline joins lines", "*a:\none \\\ntwo\n", {{"a", "one two"}}, "", 0},
    {"a NUL ends the text", std::string("*a:\nxy\0*b:\nz\n", 13), {{"a", "xy"}, {"b", "(undefined)"}}, "", 0},
    {"rename keeps the old text under the new name",
     "%rename cpp_debug_options old_debug\n*cpp_debug_options:\n%(old_debug) -dY\n",
     {{"cpp_debug_options", "%(old_debug) -dY"}, {"old_debug", "%{d*}"}},
     "",
     0},
    {"rename to the same name", "%rename cpp cpp\n", {{"cpp_debug_options", "%{d*}"}}, "", 0},
    {"the link command", "*link_command:\nlinkit %o\n", {}, "", 0},
    {"three line feeds",
     "*a:\nx\n\n\n*b:\ny\n",
     {},
     "velk++: fatal error: specs file malformed after 6 characters\ncompilation terminated.\n",
     1},
    {"no colon",
     "*a\nb:\nc\n",
     {},
     "velk++: fatal error: specs file malformed after 2 characters\ncompilation terminated.\n",
     1},
    {"one character at the end",
     "*a:\nx",
     {},
     "velk++: fatal error: specs file malformed after 4 characters\ncompilation terminated.\n",
     1},
    {"rename of an undefined spec",
     "%rename nosuch other\n",
     {},
     "velk++: fatal error: specs nosuch spec was not found to be renamed\ncompilation terminated.\n",
     1},
    {"rename onto a defined spec",
     "%rename cpp asm\n",
     {},
     "velk++: fatal error: @: attempt to rename spec 'cpp' to already defined spec 'asm'\ncompilation terminated.\n",
     1},
    {"rename without a new name",
     "%rename cpp\n",
     {},
     "velk++: fatal error: specs %rename syntax malformed after 11 characters\ncompilation terminated.\n",
     1},
    {"rename with a bad name",
     "%rename cpp 9x\n",
     {},
     "velk++: fatal error: specs %rename syntax malformed after 12 characters\ncompilation terminated.\n",
     1},
    {"unknown command",
     "*a:\nb\n\n%frob x\n",
     {},
     "velk++: fatal error: specs unknown % command after 7 characters\ncompilation terminated.\n",
     1},
    {"include without brackets",
     "%include inc.spec\n",
     {},
     "velk++: fatal error: specs %include syntax malformed after 9 characters\ncompilation terminated.\n",
     1},
    {"include without the closing bracket",
     "%include <inc.spec\n",
     {},
     "velk++: fatal error: specs %include syntax malformed after 9 characters\ncompilation terminated.\n",
     1},
};

TEST(SpecFiles, Table)
{
  for (const file_case &c : file_cases) {
    korvel_test::ScratchDir dir;
    std::string path = dir.write("test.spec", c.text);
    child_result r = run([&] {
      read_specs(path.c_str(), false, true);
      for (const auto &[name, value] : c.values)
        printf("%s=%s\n", name, spec_value(name));
      // The link command is read from its own variable here. The row is recognized by its name,
      // here and again below, so a new name for it must be changed in all three places or the
      // check silently disappears.
      if (strcmp(c.name, "the link command") == 0)
        printf("%s\n", link_command_spec);
    });
    std::string err = c.err;
    // The scratch path is known only at run time, so it is put into the expected message here.
    if (size_t at = err.find('@'); at != std::string::npos)
      err.replace(at, 1, path);
    std::string out;
    for (const auto &[name, value] : c.values)
      out += std::string(name) + "=" + value + "\n";
    if (strcmp(c.name, "the link command") == 0)
      out = "linkit %o\n";
    EXPECT_EQ(r.err, err) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    // A fatal row ends inside read_specs, before anything is printed.
    if (c.status == 0) {
      EXPECT_EQ(r.out, out) << c.name;
    }
  }
}

// Expanding the new text must reach the old one under its new name: %(old_debug) stands for %{d*},
// which gives -dfoo, and -dY follows. If the rename left both names on one text, the spec would
// refer to itself.
TEST(SpecFiles, RenamedSpecInsideTheNewOne)
{
  korvel_test::ScratchDir dir;
  std::string path =
      dir.write("test.spec", "%rename cpp_debug_options old_debug\n\n*cpp_debug_options:\n%(old_debug) -dY\n");
  child_result r = run([&] {
    read_specs(path.c_str(), false, true);
    set_switches({"-dfoo"});
    printf("%s\n", expand("%(cpp_debug_options)").c_str());
  });
  EXPECT_EQ(r.out, "-dfoo -dY\n");
}

TEST(SpecFiles, IncludeFromTheSearchList)
{
  korvel_test::ScratchDir dir;
  dir.write("inc.spec", "*inc:\nfrom include\n");
  std::string path = dir.write("test.spec", "%include <inc.spec>\n%include_noerr <absent.spec>\n*after:\nyes\n");
  child_result r = run([&] {
    // The prefix needs its slash, since the file name is added directly after it.
    add_prefix(&startfile_prefixes, (dir.path() + "/").c_str(), nullptr, PREFIX_PRIORITY_B_OPT, 0, 0);
    global_options.verbose_flag = 1;
    read_specs(path.c_str(), false, true);
    printf("%s|%s\n", spec_value("inc"), spec_value("after"));
  });
  // The entry after the absent file is still read, so %include_noerr does not stop the reading.
  EXPECT_EQ(r.out, "from include|yes\n");
  EXPECT_EQ(r.err, "Reading specs from " + path + "\nReading specs from " + dir.path() +
                       "/inc.spec\ncould not find specs file absent.spec\n");
}

TEST(SpecFiles, MissingIncludeEndsTheRun)
{
  korvel_test::ScratchDir dir;
  std::string path = dir.write("test.spec", "%include <" + dir.path() + "/absent.spec>\n");
  // An absolute name that cannot be opened ends the run with status 1, but as a plain error with
  // the system's reason and without the closing "compilation terminated" line.
  child_result r = run([&] { read_specs(path.c_str(), false, true); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "velk++: error: " + dir.path() + "/absent.spec: No such file or directory\n");
}

TEST(SpecFiles, IncludeNestingIsBounded)
{
  korvel_test::ScratchDir dir;
  // The path has to be known before the file is written, because the file includes itself by that
  // path.
  std::string path = dir.file("self.spec");
  dir.write("self.spec", "%include <" + path + ">\n");
  // The nesting starts from a spec function and goes on through the %include command, and the
  // limit has to hold across both.
  child_result r = run([&] { expand(("%:include(" + path + ")").c_str()); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "velk++: fatal error: spec files nested too deeply at " + path + "\ncompilation terminated.\n");
}

TEST(SpecFiles, MainFileHasNoCommands)
{
  korvel_test::ScratchDir dir;
  std::string path = dir.write("specs", "%include <x>\n");
  // Read as the main file, %include is not taken as a command. Its line is 12 characters long and
  // the fault is reported at its end, with the general message and not the one for %include.
  child_result r = run([&] { read_specs(path.c_str(), true, false); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "velk++: fatal error: specs file malformed after 12 characters\ncompilation terminated.\n");
}

TEST(SpecFiles, CompilerRowsComeFirst)
{
  // A row of a spec file wins over a built-in row of the same suffix.
  korvel_test::ScratchDir dir;
  std::string path = dir.write("test.spec", ".c:\nmy-cc %i\n\n.foo:\n@c\n");
  child_result r = run([&] {
    read_specs(path.c_str(), false, true);
    printf("%s\n", lookup_compiler("x.c", 3, nullptr)->spec);
    // The row for .foo only points to the language @c. The suffix printed is that of the row
    // finally found, which shows that the lookup followed the reference.
    printf("%s\n", lookup_compiler("x.foo", 5, nullptr)->suffix);
  });
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "my-cc %i\n@c\n");
}

}  // namespace
