// The system-independent half of process execution: the pipeline record,
// how each stage gets its input, output and error descriptors, temporary
// files between stages, and collecting statuses and times.  Every system
// action goes through the pipeline's pex_ops table.
#include <support/pex.h>

#include <trove/libtrove.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// A heap copy of a followed by b.
char *join(const char *a, const char *b)
{
  return xstrdup((std::string(a) + b).c_str());
}

// A stage's output file name; owned when it was made here (null: none
// could be made).
struct temp_name {
  char *name;
  bool owned;
};

// Names a stage's output file from the temporary base, the run flags and the
// output name the caller gave.
temp_name temp_file(const char *base, int flags, const char *name)
{
  if (name == nullptr) {
    if (base == nullptr)
      return {make_temp_file(nullptr), true};
    size_t len = strlen(base);
    // The length test keeps base + len - 6 inside the string. A base "foo" becomes "fooXXXXXX",
    // while one already ending in six X's is copied as it is.
    char *tmpl = len >= 6 && strcmp(base + len - 6, "XXXXXX") == 0 ? xstrdup(base) : join(base, "XXXXXX");
    // mkstemps creates the file and writes the chosen name into tmpl. Only the name is wanted, so
    // the descriptor is closed; the file stays and keeps the name taken until open_write opens it
    // again.
    int fd = mkstemps(tmpl, 0);
    if (fd < 0) {
      free(tmpl);
      return {nullptr, false};
    }
    close(fd);
    return {tmpl, true};
  }
  if (flags & PEX_OUTPUT_SUFFIX) {
    if (base == nullptr)
      return {make_temp_file(name), true};
    return {join(base, name), true};
  }
  // Not owned: the caller's text, never freed here.
  return {const_cast<char *>(name), false};
}

// Takes over name, which must come from malloc: pex_free removes the file and then frees the
// string.
void add_remove_name(pex_pipeline *obj, char *name)
{
  obj->remove_names = static_cast<char **>(xrealloc(obj->remove_names, (obj->remove_count + 1) * sizeof(char *)));
  obj->remove_names[obj->remove_count++] = name;
}

// Waits for every child not yet waited for, in starting order; with done
// set each gets SIGTERM first.  0 when a wait failed (the others are still
// collected), with that wait's text and number.
int pex_get_status_and_time(pex_pipeline *obj, int done, const char **errmsg, int *err)
{
  // With nothing left to wait for, errmsg and err are not written.
  if (obj->waited_count >= obj->child_count)
    return 1;
  size_t n = obj->child_count;
  // The arrays grow to cover every child; entries from earlier calls keep their values, and the
  // loop fills in only the new ones.
  obj->wait_statuses = static_cast<int *>(xrealloc(obj->wait_statuses, n * sizeof(int)));
  bool times = (obj->flags & PEX_RECORD_TIMES) != 0;
  if (times)
    obj->child_times = static_cast<pex_child_times *>(xrealloc(obj->child_times, n * sizeof(pex_child_times)));
  int ret = 1;
  for (int i = obj->waited_count; i < obj->child_count; ++i) {
    // A failed wait leaves zeros, not stale memory, for later queries.
    obj->wait_statuses[i] = 0;
    pex_child_times *t = nullptr;
    if (times) {
      t = &obj->child_times[i];
      *t = pex_child_times{};
    }
    if (obj->ops->wait(obj, obj->child_pids[i], &obj->wait_statuses[i], t, done, errmsg, err) < 0)
      ret = 0;
  }
  // Advanced even after a failed wait, so no child is waited for twice; a later call then returns
  // 1.
  obj->waited_count = obj->child_count;
  return ret;
}

}  // namespace

pex_pipeline *pex_init_common(int flags, const char *caller_name, const char *temp_base, const pex_ops *ops)
{
  auto *obj = static_cast<pex_pipeline *>(xmalloc(sizeof(pex_pipeline)));
  *obj = pex_pipeline{};
  obj->flags = flags;
  // Both strings are kept as pointers, not copied, so they must outlive the pipeline.
  obj->caller_name = caller_name;
  obj->temp_base = temp_base;
  // Descriptor 0 stands for input not yet redirected. The pipeline does not own it, which is why
  // the tests elsewhere ask for more than 0 before closing.
  obj->next_input_fd = STDIN_FILENO;
  obj->stderr_read_fd = -1;
  obj->ops = ops;
  return obj;
}

const char *pex_run(pex_pipeline *obj, int flags, const char *executable, char *const *argv, const char *outname,
                    const char *errname, int *err)
{
  // A null environment leaves the child with the parent's.
  return pex_run_in_environment(obj, flags, executable, argv, nullptr, outname, errname, err);
}

// Starts one stage. It settles in, out and errdes in that order, then passes them to exec_child.
// Null means success; otherwise the result is a message, with *err left 0 when no system call
// failed, as for conflicting flags.
const char *pex_run_in_environment(pex_pipeline *obj, int flags, const char *executable, char *const *argv,
                                   char *const *env, const char *orig_outname, const char *errname, int *err)
{
  const pex_ops *ops = obj->ops;
  const char *errmsg = nullptr;
  int in = -1, out = -1, errdes = -1;
  char *outname = nullptr;
  bool outname_owned = false;
  int p[2];
  pid_t pid;
  *err = 0;

  // Closing the stream from pex_input_file flushes what the caller wrote before the first stage
  // opens the file. The field is cleared even when fclose fails, so that pex_free does not close
  // it again.
  if (obj->input_stream != nullptr) {
    int rc = fclose(obj->input_stream);
    obj->input_stream = nullptr;
    if (rc != 0) {
      *err = errno;
      return "closing pipeline input file";
    }
  }

  // Input.
  if (obj->next_input_name != nullptr) {
    // The file is complete only when the stage writing it has ended, so stages joined by files run
    // one after another, unlike those joined by pipes.
    if (!pex_get_status_and_time(obj, 0, &errmsg, err))
      goto error_exit;
    in = ops->open_read(obj, obj->next_input_name, (flags & PEX_BINARY_INPUT) != 0);
    if (in < 0) {
      *err = errno;
      errmsg = "open temporary file";
      goto error_exit;
    }
    if (obj->next_input_name_owned)
      free(obj->next_input_name);
    obj->next_input_name = nullptr;
    obj->next_input_name_owned = 0;
  } else {
    in = obj->next_input_fd;
    // Negative after a last stage has run, or once pex_read_output has taken the descriptor.
    if (in < 0) {
      errmsg = "pipeline already complete";
      goto error_exit;
    }
    // The descriptor now belongs to this run: a failure below closes it,
    // and the pipeline must not close it a second time.
    if (in > 0)
      obj->next_input_fd = -1;
  }

  // Output.
  if (flags & PEX_LAST_STAGE) {
    if (orig_outname == nullptr) {
      out = STDOUT_FILENO;
    } else if (flags & PEX_OUTPUT_SUFFIX) {
      // This name never enters remove_names, so the last stage's output survives pex_free.
      outname = join(obj->temp_base ? obj->temp_base : "", orig_outname);
      outname_owned = true;
    } else {
      outname = const_cast<char *>(orig_outname);
    }
    obj->next_input_fd = -1;
  } else if (obj->flags & PEX_USE_PIPES) {
    if (ops->pipe(obj, p, (flags & PEX_BINARY_OUTPUT) != 0) < 0) {
      *err = errno;
      errmsg = "pipe";
      goto error_exit;
    }
    // The write end becomes this stage's output and the read end waits as the next stage's input.
    // If a later step fails, error_exit closes the write end and pex_free the read end.
    out = p[1];
    obj->next_input_fd = p[0];
  } else {
    temp_name t = temp_file(obj->temp_base, flags, orig_outname);
    if (t.name == nullptr) {
      errmsg = "could not create temporary file";
      goto error_exit;
    }
    outname = t.name;
    bool owned = t.owned;
    if (!(obj->flags & PEX_SAVE_TEMPS)) {
      // The removal list frees its entries, so a caller's name is copied for it, while a name made
      // here is handed over. In that case the list and next_input_name share one string, and
      // clearing owned keeps it from being freed twice.
      add_remove_name(obj, owned ? outname : xstrdup(outname));
      owned = false;
    }
    // The pipeline keeps the name as the next stage's input (and frees it
    // when it owns it); outname only borrows it from here on.
    obj->next_input_name = outname;
    obj->next_input_name_owned = owned;
  }
  // Still null when the output is standard output or a pipe, which need no opening.
  if (outname != nullptr) {
    out = ops->open_write(obj, outname, (flags & PEX_BINARY_OUTPUT) != 0, (flags & PEX_APPEND_STDOUT) != 0);
    if (out < 0) {
      *err = errno;
      errmsg = "open temporary output file";
      goto error_exit;
    }
    // Owned only for a last stage with a suffix. Both variables are reset so that error_exit does
    // not free the string again.
    if (outname_owned)
      free(outname);
    outname = nullptr;
    outname_owned = false;
  }

  // Standard error.
  if (errname != nullptr && (flags & PEX_STDERR_TO_PIPE)) {
    errmsg = "both ERRNAME and PEX_STDERR_TO_PIPE specified.";
    goto error_exit;
  }
  // An earlier stage's error pipe is still unread, so that stage had to be the last one.
  if (obj->stderr_read_fd != -1) {
    errmsg = "PEX_STDERR_TO_PIPE used in the middle of pipeline";
    goto error_exit;
  }
  if (errname == nullptr) {
    if (flags & PEX_STDERR_TO_PIPE) {
      if (ops->pipe(obj, p, (flags & PEX_BINARY_ERROR) != 0) < 0) {
        *err = errno;
        errmsg = "pipe";
        goto error_exit;
      }
      // p can be used again because both ends of any output pipe have already been stored in out
      // and next_input_fd.
      errdes = p[1];
      obj->stderr_read_fd = p[0];
    } else {
      errdes = STDERR_FILENO;
    }
  } else {
    errdes = ops->open_write(obj, errname, (flags & PEX_BINARY_ERROR) != 0, (flags & PEX_APPEND_STDERR) != 0);
    if (errdes < 0) {
      *err = errno;
      errmsg = "open error file";
      goto error_exit;
    }
  }

  // Under pipes the child must not hold the read end of its own output.
  pid = ops->exec_child(obj, flags, executable, argv, env, in, out, errdes,
                        (obj->flags & PEX_USE_PIPES) ? obj->next_input_fd : -1, &errmsg, err);
  if (pid < 0)
    goto error_exit;

  // On success exec_child has already closed the parent's copies of in, out and errdes, except the
  // standard ones, so nothing is closed here.
  obj->child_pids = static_cast<pid_t *>(xrealloc(obj->child_pids, (obj->child_count + 1) * sizeof(pid_t)));
  obj->child_pids[obj->child_count++] = pid;
  return nullptr;

error_exit:
  // The limits spare the parent's own standard descriptors as well as the -1 of one never opened.
  if (in > 0)
    ops->close(obj, in);
  if (out > 1)
    ops->close(obj, out);
  if (errdes > 2)
    ops->close(obj, errdes);
  if (outname_owned)
    free(outname);
  return errmsg;
}

FILE *pex_input_file(pex_pipeline *obj, int flags, const char *in_name)
{
  // Input can be set once, and only before the first stage: a positive descriptor or a name means
  // it has been set already.
  if (obj->child_count != 0 || obj->next_input_fd > 0 || obj->next_input_name != nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  temp_name t = temp_file(obj->temp_base, flags, in_name);
  if (t.name == nullptr)
    return nullptr;
  FILE *f = fopen(t.name, (flags & PEX_BINARY_OUTPUT) ? "wb" : "w");
  if (f == nullptr) {
    // errno is saved because free may change it before the caller reads it.
    int e = errno;
    if (t.owned)
      free(t.name);
    errno = e;
    return nullptr;
  }
  // A file made here is one of the pipeline's temporary files.
  if (t.owned && !(obj->flags & PEX_SAVE_TEMPS)) {
    add_remove_name(obj, t.name);
    t.owned = false;
  }
  // The pipeline closes this stream, at the next pex_run or in pex_free, so the caller writes to
  // it but must not close it.
  obj->input_stream = f;
  obj->next_input_name = t.name;
  obj->next_input_name_owned = t.owned;
  return f;
}

FILE *pex_input_pipe(pex_pipeline *obj, int binary)
{
  if (obj->child_count != 0 || !(obj->flags & PEX_USE_PIPES) || obj->next_input_fd > 0 ||
      obj->next_input_name != nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  int p[2];
  if (obj->ops->pipe(obj, p, binary != 0) < 0)
    return nullptr;
  // fdopenw marks the write end close-on-exec. A child that inherited it would hold its own input
  // open and never see the end of it.
  FILE *f = obj->ops->fdopenw(obj, p[1], binary != 0);
  if (f == nullptr) {
    int e = errno;
    obj->ops->close(obj, p[0]);
    obj->ops->close(obj, p[1]);
    errno = e;
    return nullptr;
  }
  // Unlike the stream of pex_input_file, f is not recorded in obj: the caller must close it, or
  // the first stage waits for more input.
  obj->next_input_fd = p[0];
  return f;
}

FILE *pex_read_output(pex_pipeline *obj, int binary)
{
  if (obj->next_input_name != nullptr) {
    const char *errmsg;
    int err;
    // Reading starts only after every child has ended, since the last one may still be writing the
    // file.
    if (!pex_get_status_and_time(obj, 0, &errmsg, &err)) {
      errno = err;
      return nullptr;
    }
    obj->output_stream = fopen(obj->next_input_name, binary ? "rb" : "r");
    // The name is dropped even if fopen failed, so a second call finds no file to open.
    if (obj->next_input_name_owned)
      free(obj->next_input_name);
    obj->next_input_name = nullptr;
    obj->next_input_name_owned = 0;
    return obj->output_stream;
  }
  if (obj->next_input_fd > 0) {
    int fd = obj->next_input_fd;
    // The descriptor passes to the stream, which pex_free closes; left here, it would be closed
    // twice.
    obj->next_input_fd = -1;
    obj->output_stream = obj->ops->fdopenr(obj, fd, binary != 0);
    if (obj->output_stream == nullptr)
      obj->ops->close(obj, fd);
    return obj->output_stream;
  }
  return nullptr;
}

FILE *pex_read_err(pex_pipeline *obj, int binary)
{
  if (obj->stderr_read_fd <= 0)
    return nullptr;
  int fd = obj->stderr_read_fd;
  // Cleared at once, so the error output can be taken only once and a second call returns null.
  obj->stderr_read_fd = -1;
  obj->error_stream = obj->ops->fdopenr(obj, fd, binary != 0);
  if (obj->error_stream == nullptr)
    obj->ops->close(obj, fd);
  return obj->error_stream;
}

int pex_get_status(pex_pipeline *obj, int count, int *vector)
{
  const char *errmsg;
  int err;
  if (!pex_get_status_and_time(obj, 0, &errmsg, &err))
    return 0;
  // With count 5 and three children, three statuses are copied and the last two entries set to 0.
  // A negative count gives have 0 and writes nothing.
  int have = std::clamp(count, 0, obj->child_count);
  std::fill(vector + have, vector + std::max(count, have), 0);
  std::copy_n(obj->wait_statuses, have, vector);
  return 1;
}

int pex_get_times(pex_pipeline *obj, int count, pex_child_times *vector)
{
  const char *errmsg;
  int err;
  if (!pex_get_status_and_time(obj, 0, &errmsg, &err))
    return 0;
  // Null when the pipeline was made without PEX_RECORD_TIMES or has run no child.
  if (obj->child_times == nullptr)
    return 0;
  int have = std::clamp(count, 0, obj->child_count);
  std::fill(vector + have, vector + std::max(count, have), pex_child_times{});
  std::copy_n(obj->child_times, have, vector);
  return 1;
}

void pex_free(pex_pipeline *obj)
{
  // The pipeline's ends are closed before the wait below, so a child blocked on one of these pipes
  // sees end of input or a write error.
  if (obj->next_input_fd > 0)
    obj->ops->close(obj, obj->next_input_fd);
  if (obj->stderr_read_fd > 0)
    obj->ops->close(obj, obj->stderr_read_fd);
  if (obj->input_stream != nullptr)
    fclose(obj->input_stream);
  if (obj->output_stream != nullptr)
    fclose(obj->output_stream);
  if (obj->error_stream != nullptr)
    fclose(obj->error_stream);

  if (obj->waited_count < obj->child_count) {
    const char *errmsg;
    int err;
    // Nobody can ask for times any more, so none are collected. The result of the wait is ignored
    // too: the children get SIGTERM and freeing goes on regardless.
    obj->flags &= ~PEX_RECORD_TIMES;
    pex_get_status_and_time(obj, 1, &errmsg, &err);
  }

  if (obj->next_input_name_owned)
    free(obj->next_input_name);
  free(obj->child_pids);
  free(obj->wait_statuses);
  free(obj->child_times);
  // Files go only after the children have been waited for, as these may still be using them.
  for (int i = 0; i < obj->remove_count; ++i) {
    remove(obj->remove_names[i]);
    free(obj->remove_names[i]);
  }
  free(obj->remove_names);
  if (obj->ops->cleanup != nullptr)
    obj->ops->cleanup(obj);
  free(obj);
}

const char *pex_one(int flags, const char *executable, char *const *argv, const char *pname, const char *outname,
                    const char *errname, int *status, int *err)
{
  // The pipeline has no flags, so unless flags holds PEX_LAST_STAGE the output goes to a file that
  // pex_free removes.
  pex_pipeline *obj = pex_init(0, pname, nullptr);
  const char *errmsg = pex_run(obj, flags, executable, argv, outname, errname, err);
  if (errmsg == nullptr && !pex_get_status(obj, 1, status)) {
    *err = 0;
    errmsg = "pex_get_status failed";
  }
  // errmsg stays valid after this, since the messages are string literals and not part of obj.
  pex_free(obj);
  return errmsg;
}
