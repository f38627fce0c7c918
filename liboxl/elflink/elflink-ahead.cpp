// Relocation ahead of the final link's walk over its inputs.  Worker
// threads copy the sections of the next few inputs out of their files'
// windows and relocate the copies, where the back end finds every
// relocation of a section plain (it needs nothing but symbol values and
// output places, fixed by then).  The walk, and everything that writes
// the link's state, the output or a message, stays on the main thread in
// its order: it takes a finished copy in place of reading and relocating
// the section, and does every other section the ordinary way, so that a
// link writes and says the same whatever the timing.  An input no worker
// has started when the walk comes to it is the main thread's: it links it
// itself rather than wait.
//
// A worker reads only what nothing writes while it runs: the input's
// sections, symbols and file bytes (a file held whole by its read window,
// which is never refilled, or read by the worker through a descriptor of
// its own once it has checked the name still leads to that file), the
// symbol table's entries and the output's places.  It writes only its own copies and its job's record, and calls
// nothing that sets the library's error or prints.

#include "elflink-final.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Links of fewer inputs go without threads: with small inputs, starting
// the workers and copying the sections costs about what they save.  Large
// inputs (objects with debugging data) are worth it from fewer on.
constexpr size_t ahead_min_inputs = 500;
constexpr size_t ahead_min_large_inputs = 128;
constexpr ufile_ptr ahead_min_bytes = ufile_ptr{16} << 20;
constexpr unsigned int ahead_max_threads = 4;
// Inputs handed out ahead of the walk, per worker: enough to keep the
// workers busy, few enough that the copies waiting stay small.
constexpr size_t ahead_per_thread = 8;
// A file not held whole is read by the worker up to this size.
constexpr off_t ahead_read_max = off_t{64} << 20;

enum : unsigned char { job_free, job_worker, job_main };

struct ahead_section {
  asection *o;
  oxl_byte *contents;  // malloc'd, relocated
};

struct ahead_job {
  oxl *input = nullptr;
  // Set on the main thread before the job is handed out; null: nothing
  // for a worker to do.
  const oxl_byte *file = nullptr;
  ufile_ptr file_size = 0;
  // Or the file to read, and the status it had when the link opened it.
  const char *path = nullptr;
  struct stat st;
  // The worker's: the bytes it reads the input from, while it runs.
  const oxl_byte *bytes = nullptr;
  ufile_ptr bytes_size = 0;
  // Filled by the worker: the sections relocated, in the input's order.
  ahead_section *done = nullptr;
  size_t done_count = 0;
  // The input's local symbols as the worker read them from the file
  // (malloc'd), or null: the main thread's, once the job is done.
  elf_internal_sym *syms = nullptr;
  size_t taken = 0;  // main thread: those taken so far
  // Who has the job: no one yet, a worker, or the main thread, which
  // takes a job no worker has started rather than wait for one.
  std::atomic<unsigned char> owner{job_free};
  std::atomic<bool> ready{false};
};

}  // namespace

struct elf_reloc_ahead {
  elf_final_link_state *flinfo = nullptr;
  const elf_link_backend_table *lbed = nullptr;
  const elf_backend_table *bed = nullptr;
  ahead_job *jobs = nullptr;
  size_t count = 0;
  size_t window = 0;
  std::atomic<size_t> next{0};      // the next job a worker takes
  std::atomic<size_t> released{0};  // jobs below it may be worked on
  std::atomic<bool> stop{false};
  // Waits block (a spinning wait takes the CPU from the threads that
  // work): the workers' for jobs handed out, the main thread's for the job
  // it comes to (main_waits_for, or SIZE_MAX).  Changes of released, stop
  // and ready are made under the lock.
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t handed_out = PTHREAD_COND_INITIALIZER;
  pthread_cond_t finished = PTHREAD_COND_INITIALIZER;
  size_t main_waits_for = SIZE_MAX;
  size_t cursor = 0;  // main thread: the job of the next input of the walk
  pthread_t threads[ahead_max_threads];
  unsigned int thread_count = 0;
};

namespace {

// The bytes of the section read and relocated: up to its size before an
// edit changed it (an unwind index that lost or gained entries), as the
// main thread reads them.
oxl_size_type read_limit(const asection *o)
{
  return o->link->rawsize != 0 ? o->link->rawsize : o->size;
}

bool in_file(const ahead_job &job, const asection *o)
{
  return o->filepos >= 0 && static_cast<ufile_ptr>(o->filepos) <= job.bytes_size &&
         read_limit(o) <= job.bytes_size - static_cast<ufile_ptr>(o->filepos);
}

// Whether a worker may copy the section and relocate it: an ordinary one
// with REL relocations or none, edited by no pass but the back end's
// writer, whose bytes and relocations lie in the file as it is held.
bool ahead_section_ok(const elf_reloc_ahead *a, const ahead_job &job, const asection *o)
{
  const flagword f = o->flags;
  if (!o->linker_mark || (f & OXL_SEC_HAS_CONTENTS) == 0 || (o->size == 0 && (f & OXL_SEC_RELOC) == 0) ||
      (f & (OXL_SEC_LINKER_CREATED | OXL_SEC_GROUP | OXL_SEC_CONSTRUCTOR | OXL_SEC_IN_MEMORY | OXL_SEC_EXCLUDE)) != 0)
    return false;
  // (An unwind index whose entries all went is still relocated.)
  if (o->link_deferred || o->link == nullptr || o->link->output_section == nullptr || read_limit(o) == 0 ||
      o->sec_info_type != SEC_INFO_TYPE_NONE || o->compress_status != SECTION_NOT_COMPRESSED ||
      o->section_data == nullptr)
    return false;
  if (std::max(o->size, read_limit(o)) > a->flinfo->contents_size || o->reloc_count > a->flinfo->internal_reloc_count)
    return false;
  const elf_section_data *esd = elf_section_data_of(o);
  if (esd->this_hdr.contents != nullptr)
    return false;
  if ((f & OXL_SEC_RELOC) == 0)
    return in_file(job, o);
  const elf_section_link_data *esl = static_cast<const elf_section_link_data *>(o->link->format_link);
  if (esl == nullptr || esl->rela.hdr != nullptr || esl->rel.hdr == nullptr)
    return false;
  const elf_internal_shdr *rh = esl->rel.hdr;
  if (rh->sh_entsize != a->bed->s->sizeof_rel ||
      rh->sh_size != static_cast<oxl_size_type>(o->reloc_count) * rh->sh_entsize || rh->sh_offset < 0 ||
      static_cast<ufile_ptr>(rh->sh_offset) > job.bytes_size ||
      rh->sh_size > job.bytes_size - static_cast<ufile_ptr>(rh->sh_offset))
    return false;
  return in_file(job, o);
}

// The section's relocations decoded into rels (room for its count), or
// the ones the link keeps; null when an index names no symbol (the
// ordinary read reports it).
const elf_internal_rela *ahead_relocs(const elf_reloc_ahead *a, const ahead_job &job, const asection *o,
                                      elf_internal_rela *rels)
{
  const elf_section_link_data *esl = static_cast<const elf_section_link_data *>(o->link->format_link);
  if (esl->relocs != nullptr)
    return esl->relocs;
  const elf_internal_shdr *rh = esl->rel.hdr;
  const oxl_byte *src = job.bytes + rh->sh_offset;
  const elf_internal_shdr &symtab = elf_tdata(job.input)->symtab_hdr;
  const oxl_size_type nsyms = symtab.sh_entsize != 0 ? symtab.sh_size / symtab.sh_entsize : 0;
  const int shift = a->bed->s->arch_size == 64 ? 32 : 8;
  for (unsigned int i = 0; i < o->reloc_count; i++, src += rh->sh_entsize) {
    a->bed->s->swap_reloc_in(job.input, src, rels + i);
    const oxl_vma r_symndx = rels[i].r_info >> shift;
    if (nsyms == 0 ? r_symndx != 0 : r_symndx >= nsyms)
      return nullptr;
  }
  return rels;
}

// The input's local symbols read from its file as the main thread reads
// them (malloc'd), or null.
elf_internal_sym *local_symbols(const ahead_job &job, size_t nlocals)
{
  oxl *input = job.input;
  const elf_internal_shdr &symtab = elf_tdata(input)->symtab_hdr;
  const elf_backend_table *ibed = get_elf_backend_data(input);
  const size_t symsize = ibed->s->sizeof_sym;
  if (symtab.sh_offset < 0 || static_cast<ufile_ptr>(symtab.sh_offset) > job.bytes_size ||
      nlocals > (job.bytes_size - static_cast<ufile_ptr>(symtab.sh_offset)) / symsize)
    return nullptr;
  auto *syms = static_cast<elf_internal_sym *>(malloc(nlocals * sizeof(elf_internal_sym)));
  if (syms == nullptr)
    return nullptr;
  const oxl_byte *src = job.bytes + symtab.sh_offset;
  for (size_t i = 0; i < nlocals; i++)
    if (!ibed->s->swap_symbol_in(input, src + i * symsize, nullptr, &syms[i])) {
      free(syms);
      return nullptr;
    }
  return syms;
}

// The worker's part of one input.  Whatever fails leaves its sections to
// the main thread.
void run_job(const elf_reloc_ahead *a, ahead_job &job)
{
  if (job.bytes == nullptr)
    return;
  oxl *input = job.input;
  const elf_final_link_state *flinfo = a->flinfo;
  elf_object_data *it = elf_tdata(input);
  const size_t nlocals = elf_local_symbol_count(input);
  size_t candidates = 0;
  unsigned int most_relocs = 0;
  for (asection *o = input->sections; o != nullptr; o = o->next)
    if (ahead_section_ok(a, job, o)) {
      candidates++;
      if ((o->flags & OXL_SEC_RELOC) != 0)
        most_relocs = std::max(most_relocs, o->reloc_count);
    }
  if (candidates == 0)
    return;
  const elf_internal_sym *isym = reinterpret_cast<const elf_internal_sym *>(it->symtab_hdr.contents);
  elf_internal_sym *own_syms = nullptr;
  if (isym == nullptr && nlocals != 0) {
    if ((own_syms = local_symbols(job, nlocals)) == nullptr)
      return;
    isym = own_syms;
  }
  auto *sections = static_cast<asection **>(malloc(std::max<size_t>(nlocals, 1) * sizeof(asection *)));
  auto *rels = static_cast<elf_internal_rela *>(malloc(std::max<size_t>(most_relocs, 1) * sizeof(elf_internal_rela)));
  job.done = static_cast<ahead_section *>(malloc(candidates * sizeof(ahead_section)));
  if (sections != nullptr && rels != nullptr && job.done != nullptr) {
    // Where each local symbol is, as the main thread finds it.
    for (size_t i = 0; i < nlocals; i++)
      sections[i] = _oxl_elf_local_section(input, &isym[i]);
    for (asection *o = input->sections; o != nullptr; o = o->next) {
      if (!ahead_section_ok(a, job, o))
        continue;
      const bool relocated = (o->flags & OXL_SEC_RELOC) != 0;
      const elf_internal_rela *relocs = relocated ? ahead_relocs(a, job, o, rels) : nullptr;
      if (relocated && relocs == nullptr)
        continue;
      // A tail past what is read (a section that grew) is zeros.
      const oxl_size_type limit = read_limit(o);
      auto *contents = static_cast<oxl_byte *>(malloc(static_cast<size_t>(std::max(o->size, limit))));
      if (contents == nullptr)
        break;
      memcpy(contents, job.bytes + o->filepos, static_cast<size_t>(limit));
      if (o->size > limit)
        memset(contents + limit, 0, static_cast<size_t>(o->size - limit));
      if (relocated && !a->lbed->relocate_section_ahead(flinfo->output_oxl, flinfo->info, input, o, contents, relocs,
                                                        isym, sections, job.bytes_size)) {
        free(contents);
        continue;
      }
      job.done[job.done_count++] = {o, contents};
    }
  }
  free(sections);
  free(rels);
  job.syms = own_syms;
}

// The whole of a file the worker reads itself, malloc'd, when the name
// still leads to the file the link opened (same device, inode, size and
// time); null else.
oxl_byte *read_own(const ahead_job &job)
{
  if (job.st.st_size <= 0 || job.st.st_size > ahead_read_max)
    return nullptr;
  const int fd = open(job.path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return nullptr;
  struct stat now;
  oxl_byte *bytes = nullptr;
  if (fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == job.st.st_dev && now.st_ino == job.st.st_ino &&
      now.st_size == job.st.st_size && now.st_mtim.tv_sec == job.st.st_mtim.tv_sec &&
      now.st_mtim.tv_nsec == job.st.st_mtim.tv_nsec) {
    const auto size = static_cast<size_t>(now.st_size);
    bytes = static_cast<oxl_byte *>(malloc(size));
    size_t got = 0;
    while (bytes != nullptr && got < size) {
      const ssize_t n = pread(fd, bytes + got, size - got, static_cast<off_t>(got));
      if (n <= 0) {
        if (n < 0 && errno == EINTR)
          continue;
        free(bytes);
        bytes = nullptr;
        break;
      }
      got += static_cast<size_t>(n);
    }
  }
  close(fd);
  return bytes;
}

void *ahead_worker(void *arg)
{
  auto *a = static_cast<elf_reloc_ahead *>(arg);
  for (;;) {
    const size_t j = a->next.fetch_add(1, std::memory_order_relaxed);
    if (j >= a->count)
      break;
    if (a->released.load(std::memory_order_acquire) <= j) {
      pthread_mutex_lock(&a->lock);
      while (a->released.load(std::memory_order_relaxed) <= j && !a->stop.load(std::memory_order_relaxed))
        pthread_cond_wait(&a->handed_out, &a->lock);
      pthread_mutex_unlock(&a->lock);
    }
    if (a->stop.load(std::memory_order_acquire))
      break;
    ahead_job &job = a->jobs[j];
    // The main thread came to it first.
    if (unsigned char none = job_free; !job.owner.compare_exchange_strong(none, job_worker, std::memory_order_acq_rel))
      continue;
    oxl_byte *own = nullptr;
    job.bytes = job.file;
    job.bytes_size = job.file_size;
    if (job.file == nullptr && job.path != nullptr && (own = read_own(job)) != nullptr) {
      job.bytes = own;
      job.bytes_size = static_cast<ufile_ptr>(job.st.st_size);
    }
    run_job(a, job);
    free(own);
    job.bytes = nullptr;
    pthread_mutex_lock(&a->lock);
    a->jobs[j].ready.store(true, std::memory_order_release);
    if (a->main_waits_for == j)
      pthread_cond_signal(&a->finished);
    pthread_mutex_unlock(&a->lock);
  }
  return nullptr;
}

// Main thread: whether a worker may take the input at all, and the bytes
// it reads them from.
void prepare_job(elf_reloc_ahead *a, ahead_job &job)
{
  oxl *input = job.input;
  if ((input->flags & OXL_FILE_DYNAMIC) != 0 || input->origin != 0 ||
      input->target->get_section_contents != _oxl_generic_get_section_contents)
    return;
  const elf_object_data *it = elf_tdata(input);
  // Symbols not held are read from the file, where there is no index
  // table beside them.
  if (it->bad_symtab || (it->symtab_hdr.contents == nullptr && it->symtab_shndx_list != nullptr) ||
      elf_local_symbol_count(input) > a->flinfo->local_sym_capacity ||
      !a->lbed->relocate_ahead_p(a->flinfo->info, input))
    return;
  ufile_ptr size = 0;
  if (const unsigned char *file = _oxl_cache_whole_file(input, &size); file != nullptr) {
    job.file = file;
    job.file_size = size;
  } else if (input->filename != nullptr && input->parent_archive == nullptr &&
             _oxl_cache_window_stat(input, &job.st)) {
    job.path = input->filename;
  }
}

// Main thread: the jobs up to limit handed out.
void release_jobs(elf_reloc_ahead *a, size_t limit)
{
  size_t r = a->released.load(std::memory_order_relaxed);
  if (limit > a->count)
    limit = a->count;
  if (limit <= r)
    return;
  for (size_t k = r; k < limit; k++)
    prepare_job(a, a->jobs[k]);
  pthread_mutex_lock(&a->lock);
  a->released.store(limit, std::memory_order_release);
  pthread_mutex_unlock(&a->lock);
  pthread_cond_broadcast(&a->handed_out);
}

void halt_workers(elf_reloc_ahead *a)
{
  pthread_mutex_lock(&a->lock);
  a->stop.store(true, std::memory_order_release);
  a->released.store(a->count, std::memory_order_release);
  pthread_mutex_unlock(&a->lock);
  pthread_cond_broadcast(&a->handed_out);
  for (unsigned int i = 0; i < a->thread_count; i++)
    pthread_join(a->threads[i], nullptr);
  a->thread_count = 0;
}

void free_job(ahead_job &job)
{
  for (size_t i = job.taken; i < job.done_count; i++)
    free(job.done[i].contents);
  free(job.done);
  job.done = nullptr;
  free(job.syms);
  job.syms = nullptr;
  job.done_count = job.taken = 0;
}

}  // namespace

elf_reloc_ahead *elf_reloc_ahead_start(elf_final_link_state *flinfo, oxl *const *inputs, size_t count)
{
  oxl_link_info *info = flinfo->info;
  const elf_link_backend_table *lbed = get_elf_link_backend_data(flinfo->output_oxl);
  if (count < ahead_min_large_inputs || lbed->relocate_section_ahead == nullptr || lbed->relocate_ahead_p == nullptr ||
      oxl_link_relocatable(info) || info->emitrelocations)
    return nullptr;
  // A plugin's symbols are redefined as the walk meets them.
  for (const oxl *sub = info->input_oxls; sub != nullptr; sub = sub->link.next_input)
    if ((sub->flags & OXL_FILE_PLUGIN) != 0)
      return nullptr;
  // Too few inputs the back end may relocate ahead are not worth the
  // threads.
  size_t eligible = 0;
  ufile_ptr bytes = 0;
  for (size_t i = 0; i < count; i++)
    if (lbed->relocate_ahead_p(info, inputs[i])) {
      eligible++;
      if (ufile_ptr size = 0; _oxl_cache_window_size(inputs[i], &size))
        bytes += size;
    }
  if (eligible < ahead_min_inputs && (eligible < ahead_min_large_inputs || bytes < ahead_min_bytes))
    return nullptr;
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  const unsigned int want = static_cast<unsigned int>(std::min<long>(ahead_max_threads, cpus > 1 ? cpus - 1 : 0));
  if (want == 0)
    return nullptr;
  auto *a = new (std::nothrow) elf_reloc_ahead;
  if (a == nullptr)
    return nullptr;
  a->jobs = new (std::nothrow) ahead_job[count];
  if (a->jobs == nullptr) {
    delete a;
    return nullptr;
  }
  for (size_t i = 0; i < count; i++)
    a->jobs[i].input = inputs[i];
  a->flinfo = flinfo;
  a->lbed = lbed;
  a->bed = get_elf_backend_data(flinfo->output_oxl);
  a->count = count;
  a->window = ahead_per_thread * want;
  release_jobs(a, a->window);
  a->thread_count = _oxl_start_workers(a->threads, want, ahead_worker, a, 64 * 1024, 0);
  if (a->thread_count == 0) {
    elf_reloc_ahead_stop(a);
    return nullptr;
  }
  return a;
}

void elf_reloc_ahead_stop(elf_reloc_ahead *a)
{
  if (a == nullptr)
    return;
  halt_workers(a);
  for (size_t i = 0; i < a->count; i++)
    free_job(a->jobs[i]);
  delete[] a->jobs;
  pthread_cond_destroy(&a->handed_out);
  pthread_cond_destroy(&a->finished);
  pthread_mutex_destroy(&a->lock);
  delete a;
}

elf_reloc_ahead_input *elf_reloc_ahead_begin(elf_reloc_ahead *a, oxl *input)
{
  if (a == nullptr || a->cursor >= a->count)
    return nullptr;
  if (a->jobs[a->cursor].input != input) {
    // Not the walk's order after all: the workers stop, so that none can
    // be reading an input the main thread links, and the rest of the walk
    // goes the ordinary way.
    halt_workers(a);
    a->cursor = a->count;
    return nullptr;
  }
  const size_t j = a->cursor++;
  // Handed out half a window at a time: each hand-out wakes the workers.
  if (a->released.load(std::memory_order_relaxed) <= j + 1 + a->window / 2)
    release_jobs(a, j + 1 + a->window);
  ahead_job &job = a->jobs[j];
  if (job.file == nullptr && job.path == nullptr)
    return nullptr;
  // Not started: the main thread links the input itself.
  if (unsigned char none = job_free; job.owner.compare_exchange_strong(none, job_main, std::memory_order_acq_rel))
    return nullptr;
  if (!job.ready.load(std::memory_order_acquire)) {
    pthread_mutex_lock(&a->lock);
    a->main_waits_for = j;
    while (!job.ready.load(std::memory_order_relaxed))
      pthread_cond_wait(&a->finished, &a->lock);
    a->main_waits_for = SIZE_MAX;
    pthread_mutex_unlock(&a->lock);
  }
  return reinterpret_cast<elf_reloc_ahead_input *>(&job);
}

oxl_byte *elf_reloc_ahead_take(elf_reloc_ahead_input *in, const asection *o)
{
  auto *job = reinterpret_cast<ahead_job *>(in);
  if (job == nullptr || job->taken >= job->done_count || job->done[job->taken].o != o)
    return nullptr;
  return job->done[job->taken++].contents;
}

elf_internal_sym *elf_reloc_ahead_local_syms(elf_reloc_ahead_input *in)
{
  return in != nullptr ? reinterpret_cast<ahead_job *>(in)->syms : nullptr;
}

void elf_reloc_ahead_end(elf_reloc_ahead_input *in)
{
  if (in != nullptr)
    free_job(*reinterpret_cast<ahead_job *>(in));
}
