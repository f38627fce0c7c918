// A small link driver over the generic link: it reads our ARM fixtures (a
// main object and an archive of two library objects written by our
// archive writer), enters their symbols in a generic link hash table,
// pulls the member the main object needs through the archive map, lays
// out .text, .rodata, .data and .bss itself, and assembles a generic
// ELF32 output in memory with the generic final link.  The result is
// checked through our own readers: the symbols of the output and the
// instructions and words its sections hold.
//
// The inputs keep their ARM targets, with the generic link operations in
// the link slots (the ELF link code would use its own).  The output is a
// generic little-endian ELF32 handle whose sections are kept in memory.

#include "elf_write_util.h"

#include "elf-oxl.h"
#include "oxl-link.h"

#include <map>
#include <string>
#include <vector>

namespace {

using oxl_test::ScratchDir;

std::string fixture(const char *name)
{
  return std::string(KORVEL_FIXTURES) + "/arm/" + name;
}

// What the output's sections hold.
std::map<const asection *, std::string> &written()
{
  static std::map<const asection *, std::string> w;
  return w;
}

bool memory_set_section_contents(oxl *, asection *sec, const void *buf, file_ptr offset, oxl_size_type count)
{
  std::string &bytes = written()[sec];
  bytes.resize(sec->size, '\0');
  if (offset < 0 || static_cast<oxl_size_type>(offset) > sec->size ||
      count > sec->size - static_cast<oxl_size_type>(offset)) {
    oxl_set_error(oxl_error_bad_value);
    return false;
  }
  memcpy(bytes.data() + offset, buf, count);
  return true;
}

// A target with the generic link operations in its link slots.
oxl_target with_generic_link(const oxl_target &base)
{
  oxl_target t = base;
  t.link_hash_table_create = _oxl_generic_link_hash_table_create;
  t.link_add_symbols = _oxl_generic_link_add_symbols;
  t.link_just_syms = _oxl_generic_link_just_syms;
  t.final_link = _oxl_generic_final_link;
  t.link_split_section = _oxl_generic_link_split_section;
  t.section_already_linked = _oxl_generic_section_already_linked;
  t.define_common_symbol = oxl_generic_define_common_symbol;
  t.define_start_stop = oxl_generic_define_start_stop;
  t.get_relocated_section_contents = oxl_generic_get_relocated_section_contents;
  return t;
}

std::vector<std::string> &members_pulled()
{
  static std::vector<std::string> m;
  return m;
}

bool member_wanted(oxl_link_info *info, oxl *member, const char *name, oxl **)
{
  members_pulled().push_back(std::string(member->filename) + ":" + name);
  *info->input_tail = member;
  info->input_tail = &member->link.next_input;
  return true;
}

std::vector<std::string> &reports()
{
  static std::vector<std::string> r;
  return r;
}

void report_undefined(oxl_link_info *, const char *name, oxl *, asection *, oxl_vma, bool)
{
  reports().push_back(std::string("undefined ") + name);
}
void report_multiple(oxl_link_info *, oxl_link_hash_entry *h, oxl *, asection *, oxl_vma)
{
  reports().push_back(std::string("multiple ") + h->root.string);
}
void report_einfo(const char *fmt, ...)
{
  reports().push_back(fmt);
}

class LinkDriver : public testing::Test {
protected:
  void SetUp() override
  {
    written().clear();
    members_pulled().clear();
    reports().clear();
    arm_ = with_generic_link(arm_elf32_le_vec);
    out_target_ = with_generic_link(elf32_le_vec);
    out_target_.set_section_contents = memory_set_section_contents;
    callbacks_.archive_member_wanted = member_wanted;
    callbacks_.undefined_symbol = report_undefined;
    callbacks_.multiple_definition = report_multiple;
    callbacks_.einfo = report_einfo;
  }
  void TearDown() override
  {
    if (out_ != nullptr) {
      if (out_->is_linker_output)
        out_->link.hash_table->free_table(out_);
      // Nothing is written: the output lives in memory only.
      oxl_close_all_done(out_);
    }
    for (auto it = handles_.rbegin(); it != handles_.rend(); ++it)
      oxl_close(*it);
    written().clear();
  }

  oxl *open(const std::string &path, oxl_format format)
  {
    oxl *abfd = oxl_openr(path.c_str(), "elf32-littlearm");
    EXPECT_NE(abfd, nullptr) << path;
    if (abfd == nullptr)
      return nullptr;
    handles_.push_back(abfd);
    EXPECT_TRUE(oxl_check_format(abfd, format)) << path << ": " << oxl_errmsg(oxl_get_error());
    // The same target, linking generically; members inherit it.
    abfd->target = &arm_;
    return abfd;
  }

  // An archive of the library objects, written by our archive writer.
  std::string write_library()
  {
    std::string path = dir_.file("liblink.a");
    oxl *ar = oxl_openw(path.c_str(), "elf32-littlearm");
    EXPECT_NE(ar, nullptr);
    EXPECT_TRUE(oxl_set_format(ar, OXL_FORMAT_ARCHIVE));
    oxl *lib = oxl_openr(fixture("link-lib.o").c_str(), "elf32-littlearm");
    oxl *unused = oxl_openr(fixture("link-unused.o").c_str(), "elf32-littlearm");
    EXPECT_TRUE(oxl_check_format(lib, OXL_FORMAT_OBJECT));
    EXPECT_TRUE(oxl_check_format(unused, OXL_FORMAT_OBJECT));
    ar->has_armap = 1;
    oxl_set_archive_head(ar, unused);
    unused->next_member = lib;
    EXPECT_TRUE(oxl_close(ar)) << oxl_errmsg(oxl_get_error());
    oxl_close(lib);
    oxl_close(unused);
    return path;
  }

  // Places every allocated input section of the inputs in the output
  // section of its name, in input order.
  void lay_out(oxl_link_info &info)
  {
    const struct {
      const char *name;
      flagword flags;
      oxl_vma vma;
    } outputs[] = {
        {".text", OXL_SEC_CODE | OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY, 0x8000},
        {".rodata", OXL_SEC_DATA | OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS | OXL_SEC_READONLY, 0},
        {".data", OXL_SEC_DATA | OXL_SEC_ALLOC | OXL_SEC_LOAD | OXL_SEC_HAS_CONTENTS, 0x10000},
        {".bss", OXL_SEC_ALLOC, 0},
    };
    oxl_vma next_vma = 0;
    for (const auto &o : outputs) {
      asection *os = oxl_make_section_with_flags(out_, o.name, o.flags);
      ASSERT_NE(os, nullptr);
      os->vma = os->lma = o.vma != 0 ? o.vma : next_vma;
      for (oxl *in = info.input_oxls; in != nullptr; in = in->link.next_input)
        for (asection *s = in->sections; s != nullptr; s = s->next) {
          if (strcmp(s->name, o.name) != 0 || (s->flags & OXL_SEC_ALLOC) == 0)
            continue;
          oxl_vma align = oxl_vma{1} << s->alignment_power;
          os->size = (os->size + align - 1) & ~(align - 1);
          if (s->alignment_power > os->alignment_power)
            os->alignment_power = s->alignment_power;
          oxl_section_link(s)->output_section = os;
          oxl_section_link(s)->output_offset = os->size;
          if ((s->flags & OXL_SEC_HAS_CONTENTS) != 0) {
            oxl_link_order *order = oxl_new_link_order(out_, os);
            ASSERT_NE(order, nullptr);
            order->type = LINK_ORDER_INDIRECT;
            order->offset = oxl_output_offset(s);
            order->size = s->size;
            order->u.indirect.section = s;
          }
          os->size += s->size;
        }
      next_vma = (os->vma + os->size + 15) & ~oxl_vma{15};
    }
  }

  // The address a linked symbol ends up at.
  static oxl_vma address_of(const asymbol *sym)
  {
    const asection *s = sym->section;
    return (oxl_output_section(s) != nullptr ? oxl_output_section(s)->vma : 0) + oxl_output_offset(s) + sym->value;
  }

  asymbol *output_symbol(const char *name)
  {
    for (unsigned int i = 0; i < out_->symcount; i++)
      if (strcmp(out_->outsymbols[i]->name, name) == 0)
        return out_->outsymbols[i];
    return nullptr;
  }

  uint32_t word_at(const char *section, oxl_vma address)
  {
    asection *os = oxl_get_section_by_name(out_, section);
    const std::string &bytes = written()[os];
    oxl_vma at = address - os->vma;
    EXPECT_LE(at + 4, bytes.size());
    return at + 4 <= bytes.size() ? static_cast<uint32_t>(oxl_getl32(bytes.data() + at)) : 0;
  }

  ScratchDir dir_;
  oxl_target arm_{};
  oxl_target out_target_{};
  oxl_link_callbacks callbacks_{};
  std::vector<oxl *> handles_;
  oxl *out_ = nullptr;
};

TEST_F(LinkDriver, MainObjectAndLibraryArchive)
{
  std::string lib_path = write_library();
  oxl *main_o = open(fixture("link-main.o"), OXL_FORMAT_OBJECT);
  oxl *lib = open(lib_path, OXL_FORMAT_ARCHIVE);
  ASSERT_NE(main_o, nullptr);
  ASSERT_NE(lib, nullptr);
  ASSERT_TRUE(lib->has_armap);

  out_ = _oxl_new_oxl();
  out_->filename = strdup("linked.elf");
  out_->target = &out_target_;
  out_->direction = OXL_DIRECTION_WRITE;
  ASSERT_TRUE(oxl_set_format(out_, OXL_FORMAT_OBJECT));

  oxl_link_info info{};
  info.output_kind = output_pde;
  info.output_oxl = out_;
  info.link_callbacks = &callbacks_;
  info.input_tail = &info.input_oxls;
  info.link_hash = out_->target->link_hash_table_create(out_);
  ASSERT_NE(info.link_hash, nullptr);

  // The main object, then the archive: only the member that defines what
  // main needs is pulled.
  *info.input_tail = main_o;
  info.input_tail = &main_o->link.next_input;
  ASSERT_TRUE(main_o->target->link_add_symbols(main_o, &info)) << oxl_errmsg(oxl_get_error());
  ASSERT_TRUE(lib->target->link_add_symbols(lib, &info)) << oxl_errmsg(oxl_get_error());
  ASSERT_EQ(members_pulled().size(), 1u);
  EXPECT_EQ(members_pulled()[0].substr(0, members_pulled()[0].find(':')), "link-lib.o");
  EXPECT_EQ(oxl_link_hash_lookup(info.link_hash, "unused_fn", false, false, true), nullptr);
  for (const char *name : {"lib_add", "lib_counter", "main", "result"}) {
    oxl_link_hash_entry *h = oxl_link_hash_lookup(info.link_hash, name, false, false, true);
    ASSERT_NE(h, nullptr) << name;
    EXPECT_EQ(h->state, LINK_HASH_DEFINED) << name;
  }

  lay_out(info);
  ASSERT_TRUE(out_->target->final_link(out_, &info)) << oxl_errmsg(oxl_get_error());
  EXPECT_EQ(reports(), std::vector<std::string>{});

  // Every global once, at the address of its definition.
  std::map<std::string, oxl_vma> where;
  for (const char *name : {"main", "_start", "lib_add", "lib_counter", "result", "counter_ptr", "entry_table"}) {
    asymbol *sym = output_symbol(name);
    ASSERT_NE(sym, nullptr) << name;
    EXPECT_NE(sym->flags & OXL_SYM_GLOBAL, 0u) << name;
    where[name] = address_of(sym);
  }
  EXPECT_EQ(output_symbol("unused_fn"), nullptr);
  asection *text = oxl_get_section_by_name(out_, ".text");
  asection *data = oxl_get_section_by_name(out_, ".data");
  asection *bss = oxl_get_section_by_name(out_, ".bss");
  EXPECT_EQ(where["main"], 0x8000u);
  EXPECT_GE(where["lib_add"], text->vma + 0x58);
  EXPECT_LT(where["lib_add"], text->vma + text->size);
  EXPECT_GE(where["lib_counter"], data->vma);
  EXPECT_LT(where["lib_counter"], data->vma + data->size);
  EXPECT_GE(where["result"], bss->vma);

  // main calls lib_add: the BL at main+0x14 reaches it.
  uint32_t bl = word_at(".text", where["main"] + 0x14);
  EXPECT_EQ(bl >> 24, 0xebu);
  int32_t imm = static_cast<int32_t>(bl << 8) >> 8;
  EXPECT_EQ(where["main"] + 0x14 + 8 + static_cast<oxl_vma>(static_cast<int64_t>(imm) * 4), where["lib_add"]);
  // Its literal pool holds the addresses of lib_counter and result.
  EXPECT_EQ(word_at(".text", where["main"] + 0x24), where["lib_counter"]);
  EXPECT_EQ(word_at(".text", where["main"] + 0x28), where["result"]);
  // Data and read-only data point where they should.
  EXPECT_EQ(word_at(".data", where["counter_ptr"]), where["lib_counter"]);
  EXPECT_EQ(word_at(".rodata", where["entry_table"]), where["main"]);
  EXPECT_EQ(word_at(".rodata", where["entry_table"] + 4), where["main"]);
  // lib_counter keeps its initial value; lib_add is "add r0, r1, r0; bx lr".
  EXPECT_EQ(word_at(".data", where["lib_counter"]), 40u);
  EXPECT_EQ(word_at(".text", where["lib_add"] + 4), 0xe12fff1eu);
}

TEST_F(LinkDriver, RelocatableOutputKeepsTheRelocations)
{
  oxl *main_o = open(fixture("link-main.o"), OXL_FORMAT_OBJECT);
  oxl *lib_o = open(fixture("link-lib.o"), OXL_FORMAT_OBJECT);
  ASSERT_NE(main_o, nullptr);
  ASSERT_NE(lib_o, nullptr);
  out_ = _oxl_new_oxl();
  out_->filename = strdup("linked.o");
  out_->target = &out_target_;
  out_->direction = OXL_DIRECTION_WRITE;
  ASSERT_TRUE(oxl_set_format(out_, OXL_FORMAT_OBJECT));

  oxl_link_info info{};
  info.output_kind = output_relocatable;
  info.output_oxl = out_;
  info.link_callbacks = &callbacks_;
  info.input_tail = &info.input_oxls;
  info.link_hash = out_->target->link_hash_table_create(out_);
  for (oxl *in : {main_o, lib_o}) {
    *info.input_tail = in;
    info.input_tail = &in->link.next_input;
    ASSERT_TRUE(in->target->link_add_symbols(in, &info));
  }
  lay_out(info);
  ASSERT_TRUE(out_->target->final_link(out_, &info)) << oxl_errmsg(oxl_get_error());
  EXPECT_EQ(reports(), std::vector<std::string>{});

  // main's six .text relocations, at their places in the output.
  asection *text = oxl_get_section_by_name(out_, ".text");
  ASSERT_EQ(text->reloc_count, 6u);
  EXPECT_NE(text->flags & OXL_SEC_RELOC, 0u);
  std::vector<oxl_vma> addresses;
  for (unsigned int i = 0; i < text->reloc_count; i++)
    addresses.push_back(oxl_section_link(text)->out_relocation[i]->address);
  EXPECT_EQ(addresses, (std::vector<oxl_vma>{0x14, 0x24, 0x28, 0x40, 0x50, 0x54}));
  asection *data = oxl_get_section_by_name(out_, ".data");
  ASSERT_EQ(data->reloc_count, 1u);
  EXPECT_EQ(oxl_section_link(data)->out_relocation[0]->address, 0u);
  EXPECT_STREQ((*oxl_section_link(data)->out_relocation[0]->sym_ptr_ptr)->name, "lib_counter");
}

TEST_F(LinkDriver, TheLinkedExecutableIsWrittenToAFile)
{
  // The same link, into an ELF file written by the library: it passes
  // llvm-readelf and reads back through our reader with the words the
  // link put there.
  std::string lib_path = write_library();
  oxl *main_o = open(fixture("link-main.o"), OXL_FORMAT_OBJECT);
  oxl *lib = open(lib_path, OXL_FORMAT_ARCHIVE);
  ASSERT_NE(main_o, nullptr);
  ASSERT_NE(lib, nullptr);
  const std::string path = dir_.file("linked.elf");
  out_ = oxl_openw(path.c_str(), "elf32-littlearm");
  ASSERT_NE(out_, nullptr);
  oxl_target out_target = arm_;
  out_->target = &out_target;
  ASSERT_TRUE(oxl_set_format(out_, OXL_FORMAT_OBJECT));
  ASSERT_TRUE(oxl_set_arch_mach(out_, OXL_ARCH_ARM, 0));
  ASSERT_TRUE(oxl_set_file_flags(out_, OXL_FILE_EXEC | OXL_FILE_PAGED));

  oxl_link_info info{};
  info.output_kind = output_pde;
  info.output_oxl = out_;
  info.link_callbacks = &callbacks_;
  info.input_tail = &info.input_oxls;
  info.link_hash = out_->target->link_hash_table_create(out_);
  ASSERT_NE(info.link_hash, nullptr);
  *info.input_tail = main_o;
  info.input_tail = &main_o->link.next_input;
  ASSERT_TRUE(main_o->target->link_add_symbols(main_o, &info));
  ASSERT_TRUE(lib->target->link_add_symbols(lib, &info));
  lay_out(info);
  ASSERT_TRUE(out_->target->final_link(out_, &info)) << oxl_errmsg(oxl_get_error());
  EXPECT_EQ(reports(), std::vector<std::string>{});
  asymbol *start = output_symbol("_start");
  ASSERT_NE(start, nullptr);
  const oxl_vma entry = address_of(start);
  ASSERT_TRUE(oxl_set_start_address(out_, entry));
  std::map<std::string, oxl_vma> where;
  for (const char *name : {"main", "lib_counter", "counter_ptr"})
    where[name] = address_of(output_symbol(name));

  out_->link.hash_table->free_table(out_);
  // The output's symbol array is its own: the close frees it.
  const bool closed = oxl_close(out_);
  if (closed)
    out_ = nullptr;
  ASSERT_TRUE(closed) << oxl_errmsg(oxl_get_error());

  EXPECT_TRUE(oxl_test::read_cleanly("llvm-readelf -a -W", path));
  oxl *back = oxl_openr(path.c_str(), nullptr);
  ASSERT_TRUE(oxl_check_format(back, OXL_FORMAT_OBJECT)) << oxl_errmsg(oxl_get_error());
  EXPECT_EQ(back->start_address, entry);
  EXPECT_NE(back->flags & OXL_FILE_EXEC, 0u);
  asection *data = oxl_get_section_by_name(back, ".data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->vma, 0x10000u);
  char word[4];
  ASSERT_TRUE(oxl_get_section_contents(back, data, word, where["counter_ptr"] - data->vma, 4));
  EXPECT_EQ(oxl_getl32(word), where["lib_counter"]);
  ASSERT_TRUE(oxl_get_section_contents(back, data, word, where["lib_counter"] - data->vma, 4));
  EXPECT_EQ(oxl_getl32(word), 40u);
  EXPECT_NE(elf_elfheader(back)->e_phnum, 0u) << "an executable has its segments";
  oxl_close(back);
}

}  // namespace
