// Format recognition: which target reads a file, and as what.
//
// A named target is tried first; otherwise (or when it refuses) every
// target of the list is tried in order, the raw-binary target excepted.
// A recogniser builds sections, format data and an architecture on the
// live handle, so the handle is reset before each try, and the state left
// by the last successful try is saved aside (with an arena marker) so that
// later failing tries cannot destroy it.  A match by the default target is
// taken at once; otherwise the lowest match priority wins, and a tie is
// "file format is ambiguous".  An archive without a symbol map is only a
// partial match, counted when nothing matched fully.

#include "oxl-internal.h"

#include <trove/ar-const.h>

#include <cstdlib>
#include <cstring>

namespace {

// What one successful try left on the handle.
struct saved_state {
  void *format_data;
  const oxl_arch_info *arch_info;
  flagword flags;
  asection *sections;
  asection *section_last;
  unsigned int section_count;
  int section_id;
  oxl_hash_table section_table;
  oxl_build_id *build_id;
  void *marker;
};

bool save_state(oxl *abfd, saved_state &s)
{
  s.marker = oxl_alloc(abfd, 1);
  if (s.marker == nullptr)
    return false;
  s.format_data = abfd->format_data;
  s.arch_info = abfd->arch_info;
  s.flags = abfd->flags;
  s.sections = abfd->sections;
  s.section_last = abfd->section_last;
  s.section_count = abfd->section_count;
  s.section_id = _oxl_section_id;
  s.section_table = abfd->section_table;
  s.build_id = abfd->build_id;
  // The next try starts on a fresh table (small: a reader that knows how
  // many sections come gives their entries room of its own); the saved one
  // stays whole.  Its buckets come after the marker, so a failed try's
  // release takes them along.
  if (!_oxl_section_table_init(&abfd->section_table, 13, static_cast<objalloc *>(abfd->arena))) {
    abfd->section_table = s.section_table;
    oxl_release(abfd, s.marker);
    return false;
  }
  abfd->sections = nullptr;
  abfd->section_last = nullptr;
  abfd->section_count = 0;
  return true;
}

void restore_state(oxl *abfd, saved_state &s)
{
  oxl_hash_table_free(&abfd->section_table);
  abfd->format_data = s.format_data;
  abfd->arch_info = s.arch_info;
  abfd->flags = s.flags;
  abfd->section_table = s.section_table;
  abfd->sections = s.sections;
  abfd->section_last = s.section_last;
  abfd->section_count = s.section_count;
  _oxl_section_id = s.section_id;
  abfd->build_id = s.build_id;
  oxl_release(abfd, s.marker);
}

int priority_of(const oxl_target *target)
{
  if (target == &plugin_vec)
    return 255;
  return target->match_priority;
}

// Whether the first bytes of the file are no archive's magic, so that the
// generic archive reader would refuse it under every target: read once here
// rather than by each try.  A failed read rules nothing out.
bool no_archive_magic(oxl *abfd)
{
  using namespace ar_format;
  char magic[SARMAG];
  if (oxl_seek(abfd, 0, SEEK_SET) != 0 || oxl_bread(magic, SARMAG, abfd) != SARMAG)
    return false;
  bool thin;
  return !is_archive_magic(magic, &thin);
}

}  // namespace

void _oxl_reset_for_probe(oxl *abfd, int initial_section_id)
{
  abfd->flags &= OXL_FILE_FLAGS_KEPT;
  abfd->format_data = nullptr;
  abfd->arch_info = &oxl_default_arch_struct;
  oxl_section_list_clear(abfd);
  _oxl_section_id = initial_section_id;
}

bool oxl_check_format(oxl *abfd, oxl_format format)
{
  return oxl_check_format_matches(abfd, format, nullptr);
}

bool oxl_check_format_matches(oxl *abfd, oxl_format format, char ***matching)
{
  if (matching != nullptr)
    *matching = nullptr;
  if ((abfd->direction != OXL_DIRECTION_READ && abfd->direction != OXL_DIRECTION_BOTH) ||
      static_cast<unsigned int>(format) >= OXL_FORMAT_TYPE_END) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  if (abfd->format != OXL_FORMAT_UNKNOWN)
    return abfd->format == format;

  constexpr int entries = _oxl_target_vector_entries;
  // Made at the first candidate to record: most files are taken at once
  // by the default target.
  const oxl_target **matching_vector = nullptr;
  auto make_vector = [&matching_vector]() {
    matching_vector = static_cast<const oxl_target **>(oxl_zmalloc2(2 * entries, sizeof(oxl_target *)));
    return matching_vector != nullptr;
  };

  const oxl_target *save_targ = abfd->target;
  const int initial_section_id = _oxl_section_id;
  const oxl_target *const deflt = oxl_default_vector[0];
  abfd->format = format;

  saved_state preserve{};
  bool have_saved = false;
  const oxl_target *right_targ = nullptr;
  const oxl_target *ar_right_targ = nullptr;
  const oxl_target *match_targ = nullptr;
  int match_count = 0;
  int best_count = 0;
  int best_match = 256;
  int ar_match_index = entries;
  bool skip_generic_archive = false;

  if (!abfd->target_defaulted) {
    if (oxl_seek(abfd, 0, SEEK_SET) != 0)
      goto err_ret;
    right_targ = abfd->target->check_format[format](abfd);
    if (right_targ != nullptr)
      goto ok_ret;
    // An archive is never searched for under the raw-binary name.
    if (format == OXL_FORMAT_ARCHIVE && _oxl_target_is_binary(save_targ)) {
      oxl_set_error(oxl_error_file_not_recognized);
      goto err_ret;
    }
  }

  skip_generic_archive = format == OXL_FORMAT_ARCHIVE && no_archive_magic(abfd);
  for (const oxl_target *const *t = oxl_target_vector; *t; t++) {
    const oxl_target *target = *t;
    // The cheapest tests first: every member of an archive is asked
    // whether it is an archive, and most targets' answer is the generic
    // reader's.
    const oxl_check_format_fn check = target->check_format[format];
    if (skip_generic_archive && check == oxl_generic_archive_p)
      continue;
    // A target that reads no file of this format would only say so.
    if (check == _oxl_dummy_target)
      continue;
    if (!abfd->target_defaulted && target == save_targ)
      continue;
    if (_oxl_target_is_binary(target))
      continue;

    _oxl_reset_for_probe(abfd, initial_section_id);
    abfd->target = target;
    if (oxl_seek(abfd, 0, SEEK_SET) != 0)
      goto err_ret;
    oxl_set_error(oxl_error_wrong_format);
    const oxl_target *temp = target->check_format[format](abfd);
    if (temp == nullptr) {
      // A damaged file or a host error ends the search.
      if (oxl_get_error() != oxl_error_wrong_format)
        goto err_ret;
      continue;
    }

    int match_priority = priority_of(temp);
    if (have_saved) {
      oxl_hash_table_free(&preserve.section_table);
      have_saved = false;
    }

    if (format != OXL_FORMAT_ARCHIVE || (abfd->has_armap && oxl_get_error() != oxl_error_wrong_object_format)) {
      if (temp == deflt) {
        abfd->target = temp;
        goto ok_ret;
      }
      if (matching != nullptr && matching_vector == nullptr && !make_vector())
        goto err_ret;
      if (matching_vector != nullptr && match_count < entries)
        matching_vector[match_count] = temp;
      match_count++;
      if (match_priority < best_match) {
        best_match = match_priority;
        best_count = 1;
        right_targ = temp;
      } else if (match_priority == best_match) {
        best_count++;
        right_targ = temp;
      }
    } else {
      if (ar_right_targ == nullptr || ar_right_targ != deflt)
        ar_right_targ = temp;
      if (matching != nullptr && matching_vector == nullptr && !make_vector())
        goto err_ret;
      if (matching_vector != nullptr && ar_match_index < 2 * entries)
        matching_vector[ar_match_index] = temp;
      ar_match_index++;
    }

    if (!save_state(abfd, preserve))
      goto err_ret;
    have_saved = true;
    match_targ = temp;
  }

  if (best_count == 1)
    match_count = 1;

  if (match_count == 0) {
    if (ar_right_targ != nullptr && ar_right_targ == deflt) {
      match_count = 1;
    } else {
      match_count = ar_match_index - entries;
      if (matching_vector != nullptr && match_count > 1)
        memmove(matching_vector, matching_vector + entries, static_cast<size_t>(match_count) * sizeof(oxl_target *));
    }
    right_targ = ar_right_targ;
  }

  // Asked for the candidates but some were worse than the best: the first
  // of the best is taken.
  if (match_count > 1 && matching_vector != nullptr && best_count != match_count) {
    for (int i = 0; i < match_count && i < entries; i++)
      if (priority_of(matching_vector[i]) <= best_match) {
        right_targ = matching_vector[i];
        break;
      }
    match_count = 1;
  }

  if (have_saved) {
    restore_state(abfd, preserve);
    have_saved = false;
  }

  if (match_count == 1) {
    abfd->target = right_targ;
    if (right_targ != match_targ) {
      // The state kept is another target's: run the chosen one again.
      _oxl_reset_for_probe(abfd, initial_section_id);
      if (oxl_seek(abfd, 0, SEEK_SET) != 0)
        goto err_ret;
      oxl_set_error(oxl_error_wrong_format);
      if (right_targ->check_format[format](abfd) == nullptr) {
        oxl_assert(__FILE__, __LINE__);
        goto err_ret;
      }
    }
    goto ok_ret;
  }

  if (match_count == 0) {
    oxl_set_error(oxl_error_file_not_recognized);
    goto err_ret;
  }

  abfd->format = OXL_FORMAT_UNKNOWN;
  abfd->target = save_targ;
  oxl_set_error(oxl_error_file_ambiguously_recognized);
  if (matching != nullptr) {
    // The vector becomes the list of candidate names.
    int n = match_count < entries ? match_count : entries - 1;
    for (int i = 0; i < n; i++) {
      const char *name = matching_vector[i]->target_name;
      memcpy(&matching_vector[i], &name, sizeof name);
    }
    const char *end = nullptr;
    memcpy(&matching_vector[n], &end, sizeof end);
    *matching = reinterpret_cast<char **>(const_cast<oxl_target **>(matching_vector));
  }
  return false;

ok_ret:
  if (abfd->direction == OXL_DIRECTION_BOTH)
    abfd->output_has_begun = true;
  free(matching_vector);
  return true;

err_ret:
  abfd->format = OXL_FORMAT_UNKNOWN;
  abfd->target = save_targ;
  free(matching_vector);
  if (have_saved)
    restore_state(abfd, preserve);
  else
    // Nothing matched: what a refusing recogniser left behind is not
    // kept under the old target.
    _oxl_reset_for_probe(abfd, initial_section_id);
  return false;
}

bool oxl_set_format(oxl *abfd, oxl_format format)
{
  if (abfd->direction == OXL_DIRECTION_READ || abfd->direction == OXL_DIRECTION_BOTH ||
      static_cast<unsigned int>(format) >= OXL_FORMAT_TYPE_END) {
    oxl_set_error(oxl_error_invalid_operation);
    return false;
  }
  if (abfd->format != OXL_FORMAT_UNKNOWN)
    return abfd->format == format;
  abfd->format = format;
  if (!abfd->target->set_format[format](abfd)) {
    abfd->format = OXL_FORMAT_UNKNOWN;
    return false;
  }
  return true;
}

const char *oxl_format_string(oxl_format format)
{
  switch (static_cast<unsigned int>(format)) {
  case OXL_FORMAT_UNKNOWN:
    return "unknown";
  case OXL_FORMAT_OBJECT:
    return "object";
  case OXL_FORMAT_ARCHIVE:
    return "archive";
  case OXL_FORMAT_CORE:
    return "core";
  default:
    return "invalid";
  }
}
