// Dependency output: the targets and prerequisites of a make rule, written
// with make's quoting and line wrapping, and a binary form of the
// prerequisites that a precompiled header carries.
#ifndef CPP_MKDEPS_H
#define CPP_MKDEPS_H

#include <cstdio>

struct deps;

deps *deps_init();
void deps_free(deps *d);
// Adds a target, escaped for make when quote is non-zero.  False when the
// name cannot be written in a rule (it holds a newline) and was left out.
bool deps_add_target(deps *d, const char *name, int quote);
// The object file of an input: its base name with ".o" for its suffix;
// only when there is no target yet.  False as for deps_add_target.
bool deps_add_default_target(deps *d, const char *input);
// Adds a prerequisite, shortened by the vpath and escaped; false as for
// deps_add_target.
bool deps_add_dep(deps *d, const char *name);
// Directories (":"-separated) whose prefix is dropped from prerequisites.
void deps_add_vpath(deps *d, const char *list);
// The rule, wrapped past max_column (0: never; below 34 counts as 34).
void deps_write(const deps *d, FILE *stream, unsigned int max_column);
// An empty rule for each prerequisite but the first.
void deps_phony_targets(const deps *d, FILE *stream);
// The prerequisites in binary form: 0, or -1 when a write fails.
int deps_save(deps *d, FILE *stream);
// Reads back what deps_save wrote, adding each prerequisite other than
// self; without a self name the list is read and checked but nothing is
// added.  0, or -1 for a short or malformed list.
int deps_restore(deps *d, FILE *stream, const char *self);

#endif
