// What the notes of objects and core files mean.
//
// In objects: the build identifier and the program properties (owner
// "ZUN") and SDT probe notes ("stapsdt").  In core files the owner picks
// a reader: FreeBSD, NetBSD, OpenBSD, QNX and SPU notes have their own
// layouts, everything else (the Linux "CORE" and "LINUX" notes) goes to
// elfcore_grok_note.  Core notes become the core data of the handle
// (signal, process and thread ids, program and command line) and pseudo
// sections whose contents are the descriptor in the file: ".reg/<thread>"
// for the registers of each thread, the first thread's also as ".reg".
//
// A note reaches these readers only once elf_parse_notes has checked that
// its name and descriptor lie in the buffer; every reader checks the
// descriptor size before it reads a field.

#include "elf-oxl.h"
#include "oxl-dwarf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

elf_core_data *core_of(oxl *abfd)
{
  // This may be null; _oxl_elf_read_note tests it once before it calls a core reader, so the
  // readers it picks use the result without a test of their own.
  return elf_tdata(abfd)->core;
}

// Whether the owner name begins with text (the name's bytes may lack a NUL).
bool owner_starts(const elf_internal_note *note, const char *text)
{
  // The length is taken without the NUL, so "FreeBSD" matches a name of 7 bytes as well as the
  // usual 8. An empty text has length 0 and matches every owner, which the first row of
  // core_owners relies on.
  size_t len = strlen(text);
  return note->namesz >= len && memcmp(note->namedata, text, len) == 0;
}

// Whether the owner is exactly text, its NUL included.
bool owner_is(const elf_internal_note *note, const char *text)
{
  // The length must match too: "ZUN" needs a namesz of exactly 4, and a longer name that merely
  // begins with it is refused.
  size_t len = strlen(text) + 1;
  return note->namesz == len && memcmp(note->namedata, text, len) == 0;
}

// A number of the descriptor, in the data byte order; 0 beyond its end
// (every reader checks the size first).
uint64_t number(oxl *abfd, const elf_internal_note *note, size_t off, size_t width)
{
  return oxl_data_reader(abfd, note->descdata, note->descsz).uint_at(off, width);
}

uint64_t word(oxl *abfd, const elf_internal_note *note, size_t off)
{
  return number(abfd, note, off, 4);
}

char *arena_copy(oxl *abfd, const char *text)
{
  // Section names are formatted in buffers on the stack, which are gone when the reader returns;
  // the copy is allocated on the handle. Null means that the allocation failed, and callers pass
  // that on as false.
  size_t len = strlen(text) + 1;
  auto *copy = static_cast<char *>(oxl_alloc(abfd, len));
  if (copy != nullptr)
    memcpy(copy, text, len);
  return copy;
}

// A pseudo section of the whole descriptor.
bool note_pseudosection(oxl *abfd, const char *name, const elf_internal_note *note)
{
  return _oxl_elfcore_make_pseudosection(abfd, name, static_cast<size_t>(note->descsz),
                                         static_cast<file_ptr>(note->descpos));
}

// A plain section (not per thread).
bool plain_section(oxl *abfd, const char *name, oxl_size_type size, file_ptr pos, unsigned int align_power)
{
  // Unlike the pseudo section helpers this adds no "/thread" suffix and makes no twin. It suits
  // data that belongs to the whole process, such as the auxiliary vector.
  asection *sect = oxl_make_section_anyway_with_flags(abfd, name, OXL_SEC_HAS_CONTENTS);
  if (sect == nullptr)
    return false;
  sect->size = size;
  sect->filepos = pos;
  sect->alignment_power = align_power;
  return true;
}

unsigned int word_align_power(oxl *abfd)
{
  // Gives the power for one address-sized word: an arch_size of 32 yields 2, so 4 bytes, and 64
  // yields 3, so 8 bytes.
  return 1 + get_elf_backend_data(abfd)->s->arch_size / 32;
}

// ---- Windows process status ------------------------------------------------------

bool grok_win32pstatus(oxl *abfd, const elf_internal_note *note)
{
  // 728 is the 12 bytes before the register block plus its 716 bytes, so the fixed offsets below
  // all lie in the descriptor. A shorter note, or one of another owner, is skipped without failing
  // the core file.
  if (note->descsz < 728 || !owner_starts(note, "win32"))
    return true;
  elf_core_data *core = core_of(abfd);
  char buf[40];
  switch (word(abfd, note, 0)) {
  case 1:  // process
    core->pid = static_cast<int>(word(abfd, note, 8));
    core->failing_signal = static_cast<int>(word(abfd, note, 12));
    return true;
  case 2: {  // thread
    const uint64_t tid = word(abfd, note, 8);
    snprintf(buf, sizeof buf, ".reg/%ld", static_cast<long>(tid));
    char *name = arena_copy(abfd, buf);
    if (name == nullptr)
      return false;
    asection *sect = oxl_make_section_anyway_with_flags(abfd, name, OXL_SEC_HAS_CONTENTS);
    if (sect == nullptr)
      return false;
    // The block starts 12 bytes into the descriptor and ends at 12 + 716 = 728, just what the size
    // check above guarantees.
    sect->size = 716;
    sect->filepos = static_cast<file_ptr>(note->descpos + 12);
    sect->alignment_power = 2;
    return tid == 0 || elfcore_maybe_make_sect(abfd, ".reg", sect);
  }
  case 3: {  // module
    // The word at offset 4 becomes eight hex digits, so 0x400000 gives ".module/00400000". The
    // section covers the whole descriptor, its leading words included.
    snprintf(buf, sizeof buf, ".module/%08lx", static_cast<unsigned long>(word(abfd, note, 4)));
    char *name = arena_copy(abfd, buf);
    return name != nullptr && plain_section(abfd, name, note->descsz, static_cast<file_ptr>(note->descpos), 2);
  }
  default:
    return true;
  }
}

// ---- Linux and every owner without a reader of its own --------------------------------

struct linux_note_name {
  unsigned int type;
  const char *name;
};

// elfcore_grok_note searches these rows only for the owner "LINUX", and only after its own switch
// has let the type through. A row whose type is also a case of that switch would therefore never
// be reached.
constexpr linux_note_name linux_notes[] = {
    {NT_PRXFPREG, ".reg-xfp"},        {NT_X86_XSTATE, ".reg-xstate"}, {0x100, ".reg-ppc-vmx"},
    {0x102, ".reg-ppc-vsx"},          {0x103, ".reg-ppc-tar"},        {0x104, ".reg-ppc-ppr"},
    {0x105, ".reg-ppc-dscr"},         {0x106, ".reg-ppc-ebb"},        {0x107, ".reg-ppc-pmu"},
    {0x108, ".reg-ppc-tm-cgpr"},      {0x109, ".reg-ppc-tm-cfpr"},    {0x10a, ".reg-ppc-tm-cvmx"},
    {0x10b, ".reg-ppc-tm-cvsx"},      {0x10c, ".reg-ppc-tm-spr"},     {0x10d, ".reg-ppc-tm-ctar"},
    {0x10e, ".reg-ppc-tm-cppr"},      {0x10f, ".reg-ppc-tm-cdscr"},   {0x300, ".reg-s390-high-gprs"},
    {0x301, ".reg-s390-timer"},       {0x302, ".reg-s390-todcmp"},    {0x303, ".reg-s390-todpreg"},
    {0x304, ".reg-s390-ctrs"},        {0x305, ".reg-s390-prefix"},    {0x306, ".reg-s390-last-break"},
    {0x307, ".reg-s390-system-call"}, {0x308, ".reg-s390-tdb"},       {0x309, ".reg-s390-vxrs-low"},
    {0x30a, ".reg-s390-vxrs-high"},   {0x30b, ".reg-s390-gs-cb"},     {0x30c, ".reg-s390-gs-bc"},
    {NT_ARM_VFP, ".reg-arm-vfp"},     {0x401, ".reg-aarch-tls"},      {0x402, ".reg-aarch-hw-break"},
    {0x403, ".reg-aarch-hw-watch"},   {0x405, ".reg-aarch-sve"},
};

// ---- The owner table --------------------------------------------------------------------

struct core_owner {
  // A prefix and not a full name, because owners may carry a suffix, as "NetBSD-CORE@12" does for
  // a thread.
  const char *prefix;
  // False reports a failure, such as a descriptor too short for its type or a failed allocation; a
  // note type the reader does not know gives true.
  bool (*reader)(oxl *, elf_internal_note *);
};

// Searched from the last row; the empty prefix takes every other owner.
constexpr core_owner core_owners[] = {
    {"", elfcore_grok_note},
    {"FreeBSD", elfcore_grok_freebsd_note},
    {"NetBSD-CORE", elfcore_grok_netbsd_note},
    {"OpenBSD", elfcore_grok_openbsd_note},
    {"QNX", elfcore_grok_nto_note},
    {"SPU/", elfcore_grok_spu_note},
};

// Unknown owners and types count as success, so an object with foreign notes can still be read.
// False is kept for an empty build identifier, a failed allocation or a failed property parse.
bool read_object_note(oxl *abfd, elf_internal_note *note)
{
  if (owner_is(note, "ZUN")) {
    switch (note->type) {
    case NT_ZUN_BUILD_ID: {
      if (note->descsz == 0)
        return false;
      // The bytes of the identifier follow the structure in the same allocation, hence the sum of
      // both sizes.
      auto *id = static_cast<oxl_build_id *>(oxl_alloc(abfd, sizeof(oxl_build_id) + note->descsz));
      if (id == nullptr)
        return false;
      id->size = note->descsz;
      memcpy(id->data, note->descdata, static_cast<size_t>(note->descsz));
      // A later build identifier note replaces the one stored before it.
      abfd->build_id = id;
      return true;
    }
    case NT_ZUN_PROPERTY_TYPE_0:
      return _oxl_elf_parse_zun_properties(abfd, note);
    default:
      return true;
    }
  }
  if (owner_is(note, "stapsdt") && note->type == 3) {
    // As with the build identifier, structure and descriptor share one allocation. An empty
    // descriptor still gets a list entry, with size 0 and no copy made.
    auto *sdt = static_cast<elf_sdt_note *>(oxl_alloc(abfd, sizeof(elf_sdt_note) + note->descsz));
    if (sdt == nullptr)
      return false;
    sdt->size = note->descsz;
    if (note->descsz != 0)
      memcpy(sdt->data, note->descdata, static_cast<size_t>(note->descsz));
    // Each probe is pushed at the head, so the list runs in the reverse order of the notes in the
    // file.
    sdt->next = elf_tdata(abfd)->sdt_note_head;
    elf_tdata(abfd)->sdt_note_head = sdt;
  }
  return true;
}

// The thread a per-thread section belongs to.
int core_thread_id(oxl *abfd)
{
  // The thread id wins when one is known; a core whose notes gave none falls back to the process
  // id. Since the answer depends on the notes read so far, a reader must store the ids before it
  // makes a section named by them.
  const elf_core_data *core = core_of(abfd);
  return core->lwpid != 0 ? core->lwpid : core->pid;
}

// ".name/tid" sections of QNX notes, with the plain twin when asked.
bool nto_section(oxl *abfd, const elf_internal_note *note, const char *base, long tid, bool twin)
{
  // This differs from _oxl_elfcore_make_pseudosection in that the thread id is handed in: a QNX
  // register note belongs to the thread of the last status note, which need not be the thread in
  // lwpid.
  char buf[100];
  snprintf(buf, sizeof buf, "%s/%ld", base, tid);
  char *name = arena_copy(abfd, buf);
  if (name == nullptr)
    return false;
  asection *sect = oxl_make_section_anyway_with_flags(abfd, name, OXL_SEC_HAS_CONTENTS);
  if (sect == nullptr)
    return false;
  sect->size = note->descsz;
  sect->filepos = static_cast<file_ptr>(note->descpos);
  sect->alignment_power = 2;
  // Without the twin, success means just that the threaded section was made. With it, base names a
  // second section over the same bytes unless one exists already.
  return !twin || elfcore_maybe_make_sect(abfd, base, sect);
}

// The current QNX thread, kept from one note and one file to the next.
long nto_current_tid = 1;

}  // namespace

bool _oxl_elf_read_note(oxl *abfd, elf_internal_note *note)
{
  switch (abfd->format) {
  case OXL_FORMAT_OBJECT:
    return read_object_note(abfd, note);
  case OXL_FORMAT_CORE:
    // A core handle without core data has nowhere to store the results, so its notes are passed
    // over as success.
    if (core_of(abfd) == nullptr)
      return true;
    // Going backwards tries the named owners first and row 0, whose empty prefix matches
    // everything, last. In the forward direction elfcore_grok_note would take every note.
    for (size_t i = sizeof core_owners / sizeof core_owners[0]; i-- > 0;)
      if (owner_starts(note, core_owners[i].prefix))
        return core_owners[i].reader(abfd, note);
    return true;
  default:
    return true;
  }
}

bool _oxl_elfcore_make_pseudosection(oxl *abfd, const char *name, size_t size, file_ptr filepos)
{
  char buf[100];
  // With lwpid 1234 the name ".reg2" becomes ".reg2/1234"; with lwpid 0 and pid 1200 it becomes
  // ".reg2/1200".
  snprintf(buf, sizeof buf, "%s/%d", name, core_thread_id(abfd));
  char *threaded_name = arena_copy(abfd, buf);
  if (threaded_name == nullptr)
    return false;
  asection *sect = oxl_make_section_anyway_with_flags(abfd, threaded_name, OXL_SEC_HAS_CONTENTS);
  if (sect == nullptr)
    return false;
  sect->size = size;
  sect->filepos = filepos;
  sect->alignment_power = 2;
  // The plain name goes to the first thread that asks for it. Later threads add just their own
  // threaded section.
  return elfcore_maybe_make_sect(abfd, name, sect);
}

bool elfcore_maybe_make_sect(oxl *abfd, const char *name, asection *sect)
{
  // An existing section of this name is left untouched and counts as success, which is how the
  // first thread keeps the plain ".reg".
  if (oxl_get_section_by_name(abfd, name) != nullptr)
    return true;
  asection *twin = oxl_make_section_anyway_with_flags(abfd, name, sect->flags);
  if (twin == nullptr)
    return false;
  // The twin is a second view of the same bytes in the file; no contents are copied.
  twin->size = sect->size;
  twin->filepos = sect->filepos;
  twin->alignment_power = sect->alignment_power;
  return true;
}

char *_oxl_elfcore_strndup(oxl *abfd, const char *start, size_t max)
{
  // The search is bounded by max, so a fixed-width field that fills its whole width without a NUL
  // is handled: 17 such bytes give 17 characters and an allocation of 18. The caller must have
  // checked that max bytes exist at start.
  const void *end = memchr(start, '\0', max);
  const size_t len = end != nullptr ? static_cast<size_t>(static_cast<const char *>(end) - start) : max;
  auto *dup = static_cast<char *>(oxl_alloc(abfd, len + 1));
  if (dup == nullptr)
    return nullptr;
  memcpy(dup, start, len);
  dup[len] = '\0';
  return dup;
}

bool elfcore_grok_note(oxl *abfd, elf_internal_note *note)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  // These types are taken from any owner that has no reader of its own, "CORE" included. The owner
  // is tested only after the switch, for the types listed in linux_notes.
  switch (note->type) {
  case NT_PRSTATUS:
    // A layout the back end does not know is left alone.
    if (bed->grok_prstatus != nullptr)
      bed->grok_prstatus(abfd, note);
    return true;
  case NT_FPREGSET:
    return note_pseudosection(abfd, ".reg2", note);
  case NT_PRPSINFO:
  case NT_PSINFO:
    if (bed->grok_psinfo != nullptr)
      bed->grok_psinfo(abfd, note);
    return true;
  case NT_AUXV:
    // The auxiliary vector describes the process and not a thread, so it gets a plain section,
    // aligned for the address-sized words it holds.
    return plain_section(abfd, ".auxv", note->descsz, static_cast<file_ptr>(note->descpos), word_align_power(abfd));
  case NT_WIN32PSTATUS:
    return grok_win32pstatus(abfd, note);
  case NT_FILE:
    return note_pseudosection(abfd, ".note.linuxcore.file", note);
  case NT_SIGINFO:
    return note_pseudosection(abfd, ".note.linuxcore.siginfo", note);
  default:
    break;
  }
  // Other owners may use the same type numbers for something else, so the table applies to "LINUX"
  // alone.
  if (!owner_is(note, "LINUX"))
    return true;
  for (const linux_note_name &row : linux_notes)
    if (row.type == note->type)
      return note_pseudosection(abfd, row.name, note);
  return true;
}

bool elfcore_grok_freebsd_note(oxl *abfd, elf_internal_note *note)
{
  const elf_backend_table *bed = get_elf_backend_data(abfd);
  elf_core_data *core = core_of(abfd);
  const unsigned char elfclass = elf_elfheader(abfd)->e_ident[EI_CLASS];
  const bool is32 = elfclass == ELFCLASS32;
  const bool known_class = is32 || elfclass == ELFCLASS64;
  // The size fields are as wide as an address of the file's class: 4 bytes for 32-bit files and 8
  // for 64-bit ones.
  auto wide = [&](size_t off) { return number(abfd, note, off, is32 ? 4 : 8); };

  switch (note->type) {
  case NT_PRSTATUS: {
    // The back end goes first; when it has no reader or declines the note, the generic layout
    // below is tried.
    if (bed->grok_freebsd_prstatus != nullptr && bed->grok_freebsd_prstatus(abfd, note))
      return true;
    if (!known_class)
      return false;
    // version, status size, register-set size, FP-register-set size,
    // osreldate, signal, thread id, registers.
    const size_t min = is32 ? 28 : 48;
    if (note->descsz < min || word(abfd, note, 0) != 1)
      return false;
    const size_t sizes = is32 ? 4 : 8;
    const uint64_t regsize = wide(is32 ? 8 : 16);
    // In a 32-bit note the two sizes start at 8 and end at 16, so the signal is at 20, the thread
    // id at 24 and the registers at 28. In a 64-bit note they end at 32, which gives 36, 40 and,
    // after 4 bytes of padding, 48.
    const size_t after_sizes = (is32 ? 8 : 16) + 2 * sizes;
    // The first nonzero signal is kept; status notes of further threads do not replace it.
    if (core->failing_signal == 0)
      core->failing_signal = static_cast<int>(word(abfd, note, after_sizes + 4));
    // This must be stored before the section is made below, as the ".reg/<thread>" name is built
    // from it.
    core->lwpid = static_cast<int>(word(abfd, note, after_sizes + 8));
    const size_t regs = after_sizes + 12 + (is32 ? 0 : 4);
    // regs equals the minimum checked above, so the subtraction cannot wrap, while adding a huge
    // regsize to regs could.
    if (regsize > note->descsz - regs)
      return false;
    return _oxl_elfcore_make_pseudosection(abfd, ".reg", static_cast<size_t>(regsize),
                                           static_cast<file_ptr>(note->descpos + regs));
  }
  case NT_FPREGSET:
    return note_pseudosection(abfd, ".reg2", note);
  case NT_PRPSINFO: {
    const size_t min = is32 ? 108 : 120;
    if (!known_class || note->descsz < min || word(abfd, note, 0) != 1)
      return false;
    // The name field of 17 bytes and the command field of 81 follow each other. In a 32-bit note
    // they run from 8 to 106, and in a 64-bit one from 16 to 114, both inside the minimum size.
    const size_t name = is32 ? 8 : 16;
    core->program = _oxl_elfcore_strndup(abfd, note->descdata + name, 17);
    core->command = _oxl_elfcore_strndup(abfd, note->descdata + name + 17, 81);
    if (core->program == nullptr || core->command == nullptr)
      return false;
    // A 32-bit note of 108 to 111 bytes is accepted but has no room for the process id at 108, so
    // pid keeps its value.
    if (is32 && note->descsz >= 112)
      core->pid = static_cast<int>(word(abfd, note, 108));
    else if (!is32 && note->descsz >= 120)
      core->pid = static_cast<int>(word(abfd, note, 116));
    return true;
  }
  case 7:
    // The owner was matched by prefix only; 8 is the length of "FreeBSD" with its NUL. A longer or
    // shorter name is ignored and counts as success.
    return note->namesz != 8 || note_pseudosection(abfd, ".thrmisc", note);
  case 8:
    return note_pseudosection(abfd, ".note.freebsdcore.proc", note);
  case 9:
    return note_pseudosection(abfd, ".note.freebsdcore.files", note);
  case 10:
    return note_pseudosection(abfd, ".note.freebsdcore.vmmap", note);
  case 16:
    // The first 4 bytes are not part of the vector and are skipped. Without this check a shorter
    // descriptor would make the size below wrap.
    if (note->descsz < 4)
      return false;
    return plain_section(abfd, ".auxv", note->descsz - 4, static_cast<file_ptr>(note->descpos + 4),
                         word_align_power(abfd));
  case 17:
    return note_pseudosection(abfd, ".note.freebsdcore.lwpinfo", note);
  case NT_X86_XSTATE:
    return note->namesz != 8 || note_pseudosection(abfd, ".reg-xstate", note);
  case NT_ARM_VFP:
    return note_pseudosection(abfd, ".reg-arm-vfp", note);
  default:
    return true;
  }
}

bool elfcore_grok_netbsd_note(oxl *abfd, elf_internal_note *note)
{
  elf_core_data *core = core_of(abfd);
  // "NetBSD-CORE@<lwp>" names the thread of the note.
  const void *at = memchr(note->namedata, '@', static_cast<size_t>(note->namesz));
  if (at != nullptr) {
    const char *p = static_cast<const char *>(at) + 1;
    const char *end = note->namedata + note->namesz;
    long lwp = 0;
    // The name may lack a NUL, so the loop also stops at its end. The limit lets the last step
    // start from at most 99999999, so the result stays below 1000000000 and fits an int. "@12"
    // gives 12, and no digits give 0, which makes the process id name the sections.
    while (p < end && *p >= '0' && *p <= '9' && lwp < 100000000)
      lwp = lwp * 10 + (*p++ - '0');
    core->lwpid = static_cast<int>(lwp);
  }

  if (note->type == 1) {
    if (note->descsz < 156)
      return false;
    core->failing_signal = static_cast<int>(word(abfd, note, 8));
    // The process id is stored before the section below is made, because it names the section when
    // no thread id is known.
    core->pid = static_cast<int>(word(abfd, note, 80));
    core->command = _oxl_elfcore_strndup(abfd, note->descdata + 124, 31);
    if (core->command == nullptr)
      return false;
    return note_pseudosection(abfd, ".note.netbsdcore.procinfo", note);
  }
  if (note->type < 32)
    return true;
  // The register notes are numbered per machine family.
  const unsigned int machine = elf_elfheader(abfd)->e_machine;
  const bool sparc_or_alpha = machine == EM_SPARC || machine == 18 || machine == 43 || machine == 0x9026;
  // The floating-point registers are numbered two above the general ones: 32 and 34 for the
  // machines tested above, 33 and 35 for the others.
  const unsigned int reg = sparc_or_alpha ? 32 : 33;
  if (note->type == reg)
    return note_pseudosection(abfd, ".reg", note);
  if (note->type == reg + 2)
    return note_pseudosection(abfd, ".reg2", note);
  return true;
}

bool elfcore_grok_openbsd_note(oxl *abfd, elf_internal_note *note)
{
  elf_core_data *core = core_of(abfd);
  switch (note->type) {
  case 10:
    // The last field read is the command, 31 bytes from offset 72, which ends at 103 and so within
    // the 104 required here.
    if (note->descsz < 104)
      return false;
    core->failing_signal = static_cast<int>(word(abfd, note, 8));
    core->pid = static_cast<int>(word(abfd, note, 32));
    core->command = _oxl_elfcore_strndup(abfd, note->descdata + 72, 31);
    return core->command != nullptr;
  case 20:
    return note_pseudosection(abfd, ".reg", note);
  case 21:
    return note_pseudosection(abfd, ".reg2", note);
  case 22:
    return note_pseudosection(abfd, ".reg-xfp", note);
  case 11:
    return plain_section(abfd, ".auxv", note->descsz, static_cast<file_ptr>(note->descpos), word_align_power(abfd));
  case 23:
    return plain_section(abfd, ".wcookie", note->descsz, static_cast<file_ptr>(note->descpos), word_align_power(abfd));
  default:
    return true;
  }
}

bool elfcore_grok_nto_note(oxl *abfd, elf_internal_note *note)
{
  elf_core_data *core = core_of(abfd);
  switch (note->type) {
  case 7:  // core information
    return note_pseudosection(abfd, ".qnx_core_info", note);
  case 8: {  // thread status
    if (note->descsz < 16)
      return false;
    core->pid = static_cast<int>(word(abfd, note, 0));
    // The register notes carry no thread id that is read here. They use this value, so a thread's
    // status note has to come before its registers.
    nto_current_tid = static_cast<long>(word(abfd, note, 4));
    const uint64_t flags = word(abfd, note, 8);
    // The 16 bits are read as signed, so 0xffff is -1 and counts as no signal.
    const int64_t sig = static_cast<int16_t>(number(abfd, note, 14, 2));
    if (sig > 0) {
      core->failing_signal = static_cast<int>(sig);
      core->lwpid = static_cast<int>(nto_current_tid);
    }
    // This flag selects the thread even without a signal. The choice matters later, when lwpid
    // decides whose registers also get the plain names.
    if ((flags & 0x80) != 0)
      core->lwpid = static_cast<int>(nto_current_tid);
    return nto_section(abfd, note, ".qnx_core_status", nto_current_tid, true);
  }
  case 9:
  case 10: {  // general and floating-point registers
    const char *base = note->type == 9 ? ".reg" : ".reg2";
    // The plain ".reg" or ".reg2" is made just for the thread that lwpid names, not for whichever
    // thread comes first in the file.
    return nto_section(abfd, note, base, nto_current_tid, nto_current_tid == core->lwpid);
  }
  default:
    return true;
  }
}

bool elfcore_grok_spu_note(oxl *abfd, elf_internal_note *note)
{
  // The section is named by the owner name, its last byte made a NUL.
  auto *name = static_cast<char *>(oxl_alloc(abfd, note->namesz + 1));
  if (name == nullptr)
    return false;
  memcpy(name, note->namedata, static_cast<size_t>(note->namesz));
  // For an empty name the index is 0, which is why one byte more than namesz is allocated.
  name[note->namesz != 0 ? note->namesz - 1 : 0] = '\0';
  return plain_section(abfd, name, note->descsz, static_cast<file_ptr>(note->descpos), 1);
}
