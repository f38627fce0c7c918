// Commands: the echo of -v and -###, -wrapper, the queues of files to
// delete, and the environment.
#include "driver_test.h"

#include <scratch_dir.h>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

using namespace driver_test;

namespace {

// Replaces the pending command: argbuf is emptied first, so words of an earlier command in the
// same child do not run into this one.
void set_args(const std::vector<const char *> &args)
{
  argbuf.truncate(0);
  for (const char *a : args)
    store_arg(a, 0, 0);
}

TEST(Execute, EchoQuoting)
{
  // -### quotes what a shell would not take as it is (a backquote would
  // run a command); -v writes it plain; an empty word is "" in both.
  for (int only : {1, 0}) {
    child_result r = run([&] {
      global_options.verbose_flag = 1;
      verbose_only_flag = only;
      set_args({"/bin/true", "a=b", "", "x y", "q\"$\\", "`id`", "plain-1.0_/x", "|", "/bin/true", "-"});
      execute();
    });
    EXPECT_EQ(r.status, 0);
    if (only)
      EXPECT_EQ(r.err, " /bin/true \"a=b\" \"\" \"x y\" \"q\\\"\\$\\\\\" \"\\`id\\`\" plain-1.0_/x |\n /bin/true -\n");
    else
      EXPECT_EQ(r.err, " /bin/true a=b \"\" x y q\"$\\ `id` plain-1.0_/x |\n /bin/true -\n");
  }
}

TEST(Execute, Wrapper)
{
  korvel_test::ScratchDir dir;
  dir.write("prog", "#!/bin/sh\n");
  chmod(dir.file("prog").c_str(), 0755);
  std::string d = dir.path() + "/";
  child_result r = run([&] {
    // The prefix lets the bare name "prog" be found in the scratch directory, which is why the
    // echo shows its full path. It ends in a slash because the name is joined straight onto it.
    add_prefix(&exec_prefixes, d.c_str(), nullptr, PREFIX_PRIORITY_LAST, 0, 0);
    global_options.verbose_flag = 1;
    verbose_only_flag = 1;
    // Commas separate the wrapper's words. The leading and doubled ones add nothing, but the
    // trailing one leaves an empty word, so the echo reads gdb --args "" and then the command.
    global_options.wrapper_string = ",,gdb,,--args,";
    set_args({"prog", "x"});
    execute();
  });
  EXPECT_EQ(r.err, " gdb --args \"\" " + d + "prog x\n");
}

// The three commands share one child, so the counters carry over: exit 3 gives -1 and a greatest
// status of 3, the clean second command is execution number 2, and the SIGPIPE death gives -1 with
// signal_count 1. That last one prints no message, unlike the signals in SignalledChild.
TEST(Execute, ChildStatus)
{
  // A failing child makes the result -1 and raises the greatest status.
  child_result r = run([] {
    set_args({"/bin/sh", "-c", "exit 3"});
    int result = execute();
    printf("%d %d\n", result, greatest_status);
    set_args({"/bin/sh", "-c", "exit 0"});
    result = execute();
    printf("%d %d\n", result, execution_count);
    set_args({"/bin/sh", "-c", "kill -PIPE $$"});
    result = execute();
    printf("%d %d\n", result, signal_count);
  });
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "-1 3\n0 2\n-1 1\n");
}

// SIGTERM ends the driver with a fatal error and status 1, SIGSEGV with an internal compiler error
// and status 4. Neither execute() returns to the case.
TEST(Execute, SignalledChild)
{
  child_result r = run([] {
    set_args({"/bin/sh", "-c", "kill -TERM $$"});
    execute();
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "velk++: fatal error: Terminated signal terminated program /bin/sh\ncompilation terminated.\n");
  r = run([] {
    set_args({"/bin/sh", "-c", "kill -SEGV $$"});
    execute();
  });
  EXPECT_EQ(r.status, 4);
  // The first 88 characters cover the whole message line and the "Pl" that opens the next one; the
  // text after that is not compared.
  EXPECT_EQ(r.err.substr(0, 88),
            "velk++: internal compiler error: Segmentation fault signal terminated program /bin/sh\nPl");
}

// A program that cannot be started is reported but not fatal: execute() returns -1 and the case
// goes on to print it. The comparison stops at the colon after the name, before the reason for the
// failure.
TEST(Execute, MissingProgram)
{
  child_result r = run([] {
    set_args({"korvel-no-such-program", "x"});
    printf("%d\n", execute());
  });
  EXPECT_EQ(r.out, "-1\n");
  EXPECT_EQ(r.err.substr(0, 54), "velk++: error trying to exec 'korvel-no-such-program':");
}

TEST(Execute, DeleteQueues)
{
  korvel_test::ScratchDir dir;
  std::string a = dir.write("a", "x"), b = dir.write("b", "x");
  std::string sub = dir.file("sub");
  mkdir(sub.c_str(), 0700);
  child_result r = run([&] {
    // The flags after the name choose the always-delete queue and the failure queue. Recording a
    // again adds no second entry, so the always queue ends up with a and sub, which is the first 2
    // printed.
    record_temp_file(a.c_str(), 1, 1);
    record_temp_file(a.c_str(), 1, 0);
    record_temp_file(sub.c_str(), 1, 0);
    std::string opt = "-fdump=" + b;
    // The last argument puts the word's file in the failure queue. The name taken is the part
    // after '=', so b is queued, not "-fdump=" and b. New entries go to the head, hence the check
    // of the first name.
    store_arg(perm_string(opt.c_str()), 0, 1);
    int always = 0, failure = 0;
    for (temp_file_node *t = always_delete_queue; t; t = t->next)
      always++;
    for (temp_file_node *t = failure_delete_queue; t; t = t->next)
      failure++;
    printf("%d %d %s\n", always, failure, failure_delete_queue->name == b ? "b" : failure_delete_queue->name);
    // Removes a and b, so both access tests print 0. The always queue still lists a, and deleting
    // it a second time below must stay silent.
    delete_failure_queue();
    printf("%d %d\n", access(a.c_str(), F_OK) == 0, access(b.c_str(), F_OK) == 0);
    clear_failure_queue();
    delete_temp_files();
    // The directory sub survives, since only ordinary files are removed: 1 for sub, 0 for a, and a
    // null head for the emptied queue.
    printf("%d %d %p\n", access(sub.c_str(), F_OK) == 0, access(a.c_str(), F_OK) == 0,
           static_cast<void *>(always_delete_queue));
  });
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "2 2 b\n0 0\n1 0 (nil)\n");
}

TEST(Execute, ResponseFiles)
{
  // With response files in use, the inputs of a command go through one.
  child_result r = run([] {
    at_file_supplied = true;
    set_switches({"a.o", "b c.o"});
    set_input_file("a.o");
    // %o expands to the output names, so both slots are filled before the expansion.
    outfiles[0] = "a.o";
    outfiles[1] = "b c.o";
    expand("%o");
    // The single word is '@' and the file's name, so the name starts at the second character. The
    // file holds one name per line, with the blank in "b c.o" escaped by a backslash. It is read
    // here, before run() calls delete_temp_files().
    std::string at = argbuf[0];
    printf("%c ", at[0]);
    FILE *f = fopen(at.c_str() + 1, "r");
    char line[64];
    while (fgets(line, sizeof line, f))
      printf("[%s]", line);
    fclose(f);
    printf("\n");
  });
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "@ [a.o\n][b\\ c.o\n]\n");
}

TEST(Execute, Environment)
{
  child_result r = run([] {
    // The first argument turns on restoring, the second tracing. With verbose_flag set, xput()
    // also echoes each assignment to standard error.
    env.init(true, false);
    setenv("DRIVER_TEST_OLD", "old", 1);
    unsetenv("DRIVER_TEST_NEW");
    global_options.verbose_flag = 1;
    env.xput("DRIVER_TEST_OLD=new");
    env.xput("DRIVER_TEST_NEW=1");
    printf("%s %s\n", getenv("DRIVER_TEST_OLD"), getenv("DRIVER_TEST_NEW"));
    // Puts back the value saved by xput(): "old" returns, and the variable that had none is unset
    // again.
    env.restore();
    printf("%s %s\n", getenv("DRIVER_TEST_OLD"), getenv("DRIVER_TEST_NEW") ? "set" : "unset");
  });
  EXPECT_EQ(r.err, "DRIVER_TEST_OLD=new\nDRIVER_TEST_NEW=1\n");
  EXPECT_EQ(r.out, "new 1\nold unset\n");
  // With tracing every read, write, saved value and restored key is told.
  r = run([] {
    env.init(true, true);
    setenv("DRIVER_TEST_OLD", "old", 1);
    unsetenv("DRIVER_TEST_NEW");
    env.get("DRIVER_TEST_OLD");
    env.get("DRIVER_TEST_NEW");
    env.xput("DRIVER_TEST_OLD=new");
    env.xput("DRIVER_TEST_NEW=1");
    // Keys are restored last saved first, so NEW comes before OLD. These lines go to standard
    // output, whereas the other traces go to standard error, so the two are checked separately.
    env.restore();
  });
  EXPECT_EQ(r.err, "env_manager::getenv (DRIVER_TEST_OLD) -> old\nenv_manager::getenv (DRIVER_TEST_NEW) -> (null)\n"
                   "env_manager::xput (DRIVER_TEST_OLD=new)\nsaving old value: old\n"
                   "env_manager::xput (DRIVER_TEST_NEW=1)\nsaving old value: (null)\n");
  EXPECT_EQ(r.out, "restoring saved key: DRIVER_TEST_NEW value: (null)\n"
                   "restoring saved key: DRIVER_TEST_OLD value: old\n");
}

}  // namespace
