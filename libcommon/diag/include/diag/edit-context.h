// The edit context: the fix-it hints of a run applied to in-memory copies
// of the source files, printed as a unified diff or handed out as edited
// content.  Only touched lines are copied; the others come from the
// source-line cache.  All or nothing: once one hint cannot be applied the
// context is invalid and yields no diff and no content.
#ifndef DIAG_EDIT_CONTEXT_H
#define DIAG_EDIT_CONTEXT_H

#include <diag/pretty-print.h>
#include <diag/rich-location.h>
#include <support/splay-tree.h>

class edited_file;

class edit_context {
public:
  edit_context();
  ~edit_context();
  edit_context(const edit_context &) = delete;
  edit_context &operator=(const edit_context &) = delete;

  bool valid_p() const { return m_valid; }
  // Applies the hints of the rich location in order.
  void add_fixits(rich_location *richloc);
  // The whole edited file in a new heap string, or null when invalid.
  char *get_content(const char *filename);
  // The column after the edits applied so far on that line.
  int get_effective_column(const char *filename, int line, int column);
  // The diff of every file in a new heap string, or null when invalid.
  char *generate_diff(bool show_filenames);
  // The diff of every file, in name order; nothing when invalid.
  void print_diff(pretty_printer *pp, bool show_filenames);

  bool apply_fixit(const fixit_hint *hint);
  edited_file *get_file(const char *filename);
  edited_file &get_or_insert_file(const char *filename);

private:
  bool m_valid;
  splay_tree m_files;  // file name -> edited_file
};

#endif
