// The generic final link over fake objects: output contents from link
// orders (input sections relocated, fill data, generated relocations),
// the output symbol table with its strip and discard rules, relocatable
// output, link-once sections, common and start symbols, symbols of
// excluded sections and the version-script lookup.

#include "link_fake.h"

#include <algorithm>
#include <set>

using namespace link_fake;
using namespace std::string_literals;
using oxl_test::capture_stderr;

namespace {

// The flags of ordinary loaded sections. OXL_SEC_HAS_CONTENTS is left out because the parser adds
// it for S lines, while output sections that need it name it themselves.
constexpr flagword CODE = OXL_SEC_CODE | OXL_SEC_ALLOC | OXL_SEC_LOAD;
constexpr flagword DATA = OXL_SEC_DATA | OXL_SEC_ALLOC | OXL_SEC_LOAD;
constexpr flagword G = OXL_SYM_GLOBAL;

// Two objects: a defines fa (and locals), b calls it and defines fb.
struct TwoInputs {
  // The World is declared first and the Link last, so on destruction the Link frees its hash table
  // while the output handle is still open.
  World w;
  oxl *a;
  oxl *b;
  oxl *out;
  asection *otext;
  std::unique_ptr<Link> link;

  TwoInputs()
  {
    Obj oa;
    oa.sec(".text", CODE, "\x01\x02\x03\x04\x05\x06\x07\x08"s)
        .sym("la", OXL_SYM_LOCAL, ".text", 0)
        .sym(".Lx", OXL_SYM_LOCAL, ".text", 2)
        .sym("fa", G, ".text", 4)
        .sym("dbg", OXL_SYM_LOCAL | OXL_SYM_DEBUGGING, ".text", 0);
    Obj ob;
    // Only b has relocations, and the file flag has to be given here because the parser does not
    // derive it from the R lines. Symbol "0" in them is b's own undefined fa, the first symbol
    // added.
    ob.file_flags(OXL_FILE_HAS_RELOC)
        .sec(".text", CODE, le32(0x10) + le32(0) + le32(0))
        .sym("fa", G, "*UND*")
        .sym("fb", G, ".text", 8)
        .sym("lb", OXL_SYM_LOCAL, ".text", 4)
        .rel(".text", 0, R_ABS32, "0")           // fa + 0x10
        .rel(".text", 4, R_PC32, "0")            // fa - here
        .rel(".text", 8, R_ABS32, "@.text", 4);  // b's .text + 4
    a = w.open(oa, "a.o");
    b = w.open(ob, "b.o");
    out = w.output();
    link = std::make_unique<Link>(out);
    // a is added before b, which fixes the order of the input list and with it the order of the
    // locals that the tests expect in the output.
    EXPECT_TRUE(link->add(a));
    EXPECT_TRUE(link->add(b));

    // .text at 0x1000: a's .text, 4 fill bytes, b's .text.
    otext = oxl_make_section_with_flags(out, ".text", CODE | OXL_SEC_HAS_CONTENTS);
    // The 24 bytes are a's text at 0x1000, the fill at 0x1008 and b's text at 0x100c. b's order is
    // made last here, and some tests rely on that when they fetch it from map_tail.
    otext->vma = 0x1000;
    otext->size = 8 + 4 + 12;
    place(a->sections, 0);
    static const oxl_byte fill[] = {0xaa, 0xbb};
    oxl_link_order *f = oxl_new_link_order(out, otext);
    f->type = LINK_ORDER_DATA;
    f->offset = 8;
    f->size = 4;
    f->u.data.size = 2;
    // The pattern is shorter than the order and is repeated to fill it: two bytes over four give
    // aa bb aa bb. It is static because the order keeps a pointer to it after the constructor
    // returns.
    f->u.data.contents = const_cast<oxl_byte *>(fill);
    place(b->sections, 12);
  }

  // Records a placement twice, with the same offset: on the input section, from which the
  // addresses of its symbols follow, and as an indirect order, which brings its contents into the
  // output.
  void place(asection *in, oxl_vma offset)
  {
    oxl_section_link(in)->output_section = otext;
    oxl_section_link(in)->output_offset = offset;
    oxl_link_order *o = oxl_new_link_order(out, otext);
    o->type = LINK_ORDER_INDIRECT;
    o->offset = offset;
    o->size = in->size;
    o->u.indirect.section = in;
  }

  // Useful after a final link, which is what fills outsymbols and symcount.
  std::vector<std::string> symbol_names() const
  {
    std::vector<std::string> names;
    for (unsigned int i = 0; i < out->symcount; i++)
      names.push_back(out->outsymbols[i]->name);
    return names;
  }
  // Gives the first output symbol of that name, or null.
  asymbol *symbol(const char *name) const
  {
    for (unsigned int i = 0; i < out->symcount; i++)
      if (strcmp(out->outsymbols[i]->name, name) == 0)
        return out->outsymbols[i];
    return nullptr;
  }
};

TEST(FinalLink, ContentsAndSymbols)
{
  TwoInputs t;
  ASSERT_TRUE(_oxl_generic_final_link(t.out, &t.link->info)) << oxl_errmsg(oxl_get_error());
  // World::written gives the whole section, so offsets here are output offsets and b's first
  // relocated word is at 12. Its stored 0x10 is the addend that goes on top of fa's address.
  std::string bytes = World::written(t.out, t.otext);
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 12), "\x01\x02\x03\x04\x05\x06\x07\x08\xaa\xbb\xaa\xbb"s);
  // fa is at 0x1004; b's .text starts at 0x100c.
  EXPECT_EQ(oxl_getl32(bytes.data() + 12), 0x1014u);
  // The field lies at 0x100c + 4 = 0x1010, so the distance to fa is -0xc, which is stored as
  // 0xfffffff4.
  EXPECT_EQ(oxl_getl32(bytes.data() + 16), static_cast<uint32_t>(0x1004 - 0x1010));
  // This one goes through the section symbol: 0x100c for b's text plus 4, taken from b's contents,
  // if the field agrees with the entry's addend as the expected 0x1010 shows.
  EXPECT_EQ(oxl_getl32(bytes.data() + 20), 0x1010u);
  EXPECT_TRUE(t.a->sections->linker_mark);

  // Locals where they stand (debugging ones too), then the globals once.
  std::vector<std::string> names = t.symbol_names();
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"la", ".Lx", "dbg", "lb"}));
  // The globals are compared as a set because their order depends on the hash table. fa appears in
  // both inputs, as a definition and as a reference, yet is written once.
  EXPECT_EQ(std::set<std::string>(names.begin() + 4, names.end()), (std::set<std::string>{"fa", "fb"}));
  EXPECT_EQ(t.out->outsymbols[t.out->symcount], nullptr);
  asymbol *fa = t.symbol("fa");
  // An output symbol keeps its input section and its value within it: 4 in a's .text, not the
  // final address 0x1004.
  EXPECT_EQ(fa->section, t.a->sections);
  EXPECT_EQ(fa->value, 4u);
  EXPECT_NE(fa->flags & G, 0u);
  EXPECT_TRUE(events().empty());
}

TEST(FinalLink, StripAndDiscardRules)
{
  // With strip_some the names in keep decide, for locals and globals alike. strip_debugger takes
  // out dbg, discard_l takes out .Lx, and discard_all takes out the plain locals but leaves dbg,
  // which shows that discarding spares debugging symbols.
  struct {
    unsigned int strip;
    unsigned int discard;
    std::vector<std::string> want;  // locals in order, then globals in any order
  } cases[] = {
      {strip_all, discard_none, {}},
      {strip_debugger, discard_none, {"la", ".Lx", "lb", "fa", "fb"}},
      {strip_none, discard_l, {"la", "dbg", "lb", "fa", "fb"}},
      {strip_none, discard_all, {"dbg", "fa", "fb"}},
      {strip_some, discard_none, {"lb", "fb"}},
  };
  for (const auto &c : cases) {
    // A link changes its inputs and fills its output, so each case starts from new ones.
    TwoInputs t;
    // The table is handed over in each case, but the expected lists show that it limits the result
    // under strip_some alone: the discard_l row still has la and fa, which are not in it.
    oxl_hash_table keep{};
    ASSERT_TRUE(oxl_hash_table_init(&keep, oxl_hash_newfunc, sizeof(oxl_hash_entry)));
    oxl_hash_lookup(&keep, "lb", true, true);
    oxl_hash_lookup(&keep, "fb", true, true);
    t.link->info.keep_names = &keep;
    t.link->info.strip = c.strip;
    t.link->info.discard_locals = c.discard;
    ASSERT_TRUE(_oxl_generic_final_link(t.out, &t.link->info));
    std::vector<std::string> names = t.symbol_names();
    // Both lists are sorted, so the check is about which symbols remain and not about their order.
    std::sort(names.begin(), names.end());
    std::vector<std::string> want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want) << c.strip << " " << c.discard;
    oxl_hash_table_free(&keep);
  }
}

TEST(FinalLink, FileSymbolsAndRemovedSections)
{
  TwoInputs t;
  // Naming the output section here asks for a symbol with the file's name for the inputs placed in
  // it. a.o comes first because its file symbol precedes its locals.
  t.link->info.object_symbols_section = t.otext;
  ASSERT_TRUE(_oxl_generic_final_link(t.out, &t.link->info));
  std::vector<std::string> names = t.symbol_names();
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "a.o");
  EXPECT_NE(t.out->outsymbols[0]->flags & OXL_SYM_FILE, 0u);
  EXPECT_NE(std::find(names.begin(), names.end(), "b.o"), names.end());

  // A local of a section whose output section was taken off the list.
  TwoInputs u;
  // The new section is last in the list, so cutting it off takes two stores. Its own prev pointer
  // is left alone, and it is through this that the section is put back at the end.
  asection *gone = oxl_make_section_with_flags(u.out, ".gone", CODE);
  gone->prev->next = nullptr;
  u.out->section_last = gone->prev;
  // Index 2 in b's list is lb, after fa and fb.
  asymbol *lb = data_of(u.b).syms[2];
  // A section of its own lets lb point to the removed output section while b's .text, and fb with
  // it, stays in place.
  lb->section = oxl_make_section(u.b, ".tmp");
  oxl_section_link(lb->section)->output_section = gone;
  ASSERT_TRUE(_oxl_generic_final_link(u.out, &u.link->info));
  names = u.symbol_names();
  EXPECT_EQ(std::find(names.begin(), names.end(), "lb"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "la"), names.end());
  // The list is made whole again before the World closes the output.
  gone->prev->next = gone;
  u.out->section_last = gone;
}

TEST(FinalLink, IndirectAndWarningInputsComplete)
{
  // An indirection to a symbol nobody defines and a warning about one
  // nobody uses: the link completes, and nothing takes the value of an
  // entry that has none.
  World w;
  // The order of the symbols carries meaning: the one after an indirect symbol is its target, and
  // the one after a warning symbol is what the warning is about. So b must follow a, and x must
  // follow the warning text.
  oxl *in = w.open(Obj()
                       .sec(".text", CODE, "abcd"s)
                       .sym("a", OXL_SYM_INDIRECT | G, "*IND*")
                       .sym("b", 0, "*UND*")
                       .sym("do-not-use-x", OXL_SYM_WARNING, ".text")
                       .sym("x", G, ".text")
                       .sym("c", G, "*UND*"),
                   "i.o");
  oxl *out = w.output();
  Link l(out);
  ASSERT_TRUE(l.add(in));
  l.info.output_kind = output_pde;
  ASSERT_TRUE(_oxl_generic_final_link(out, &l.info));
  // The loop does not require b or c to be in the output. It checks that whatever was written has
  // a section, and that these two, if present, are still undefined.
  for (unsigned int i = 0; i < out->symcount; i++) {
    asymbol *sym = out->outsymbols[i];
    ASSERT_NE(sym->section, nullptr) << sym->name;
    if (strcmp(sym->name, "b") == 0 || strcmp(sym->name, "c") == 0) {
      EXPECT_EQ(sym->section, oxl_und_section_ptr) << sym->name;
    }
  }
  // The indirect symbol of the input stays undefined-by-proxy.
  EXPECT_EQ(data_of(in).syms[0]->section, oxl_ind_section_ptr);
}

TEST(FinalLink, RelocatableOutput)
{
  TwoInputs t;
  // From here the same inputs are linked with their relocations kept, so the orders added below
  // produce entries in the output.
  t.link->info.output_kind = output_relocatable;
  // A relocation against the output section and one against fb.
  link_order_reloc_spec to_section{OXL_RELOC_32, {}, 0x20};
  to_section.u.section = t.otext;
  link_order_reloc_spec to_symbol{OXL_RELOC_32_PCREL, {}, 6};
  to_symbol.u.name = "fb";
  oxl_link_order *r1 = oxl_new_link_order(t.out, t.otext);
  r1->type = LINK_ORDER_SECTION_RELOC;
  // Offset 8 is where the fill lies. This order was added after the fill order, so its addend
  // replaces the fill bytes there.
  r1->offset = 8;
  r1->u.reloc.p = &to_section;
  oxl_link_order *r2 = oxl_new_link_order(t.out, t.otext);
  r2->type = LINK_ORDER_SYMBOL_RELOC;
  r2->offset = 12;
  r2->u.reloc.p = &to_symbol;
  // Counts the orders that generate a relocation, which are r1 and r2. The three relocations
  // inside b's section are not part of it.
  EXPECT_EQ(_oxl_count_link_order_relocs(oxl_section_link(t.otext)->map_head.link_order), 2u);

  ASSERT_TRUE(_oxl_generic_final_link(t.out, &t.link->info)) << oxl_errmsg(oxl_get_error());
  // Three relocations from b and two from the orders. They appear in the sequence of the orders,
  // so b's take places 0 to 2 and the new ones 3 and 4.
  ASSERT_EQ(t.otext->reloc_count, 5u);
  EXPECT_NE(t.otext->flags & OXL_SEC_RELOC, 0u);
  reloc_entry **rel = oxl_section_link(t.otext)->out_relocation;
  // b's relocations moved by its place in the output.
  EXPECT_EQ(rel[0]->address, 12u);
  EXPECT_EQ(rel[1]->address, 16u);
  EXPECT_EQ(rel[2]->address, 20u);
  // The section order keeps its addend in place (written into the fill).
  EXPECT_EQ(rel[3]->address, 8u);
  // OXL_RELOC_32 maps to a howto that keeps its addend in the field, so the entry has 0 and the
  // 0x20 is found in the contents.
  EXPECT_EQ(rel[3]->addend, 0u);
  EXPECT_EQ(*rel[3]->sym_ptr_ptr, oxl_section_symbol_peek(t.otext));
  std::string bytes = World::written(t.out, t.otext);
  EXPECT_EQ(oxl_getl32(bytes.data() + 8), 0x20u);
  // The symbol order carries its addend in the entry.
  EXPECT_EQ(rel[4]->address, 12u);
  // OXL_RELOC_32_PCREL maps to R_ABS32_RELA in the fake target, whose addend belongs in the entry.
  EXPECT_EQ(rel[4]->addend, 6u);
  ASSERT_NE(*rel[4]->sym_ptr_ptr, nullptr);
  EXPECT_STREQ((*rel[4]->sym_ptr_ptr)->name, "fb");
}

TEST(FinalLink, RelocationOrderFailures)
{
  TwoInputs t;
  t.link->info.output_kind = output_relocatable;
  link_order_reloc_spec unknown{OXL_RELOC_32, {}, 0};
  // No input mentions this name, so the lookup in the link's hash table finds nothing. The
  // callback reports it, and the link fails as well.
  unknown.u.name = "nowhere";
  oxl_link_order *r = oxl_new_link_order(t.out, t.otext);
  r->type = LINK_ORDER_SYMBOL_RELOC;
  r->offset = 0;
  r->u.reloc.p = &unknown;
  EXPECT_FALSE(_oxl_generic_final_link(t.out, &t.link->info));
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
  EXPECT_EQ(events(), std::vector<std::string>{"unattached nowhere"});

  // The events of the first link had to be checked before this, because making a new Link clears
  // the shared list.
  TwoInputs u;
  u.link->info.output_kind = output_relocatable;
  // fake_reloc_type_lookup has no case for this code and passes it to the library's default, which
  // finds no howto either.
  link_order_reloc_spec nohowto{OXL_RELOC_HI22, {}, 0};
  nohowto.u.section = u.otext;
  oxl_link_order *r2 = oxl_new_link_order(u.out, u.otext);
  r2->type = LINK_ORDER_SECTION_RELOC;
  r2->u.reloc.p = &nohowto;
  // The failure also prints a message, which is captured to keep the test's output quiet; its text
  // is not checked.
  capture_stderr([&] { EXPECT_FALSE(_oxl_generic_final_link(u.out, &u.link->info)); });
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
}

TEST(FinalLink, RelocatableLinkNeedsARelocationArray)
{
  TwoInputs t;
  t.link->info.output_kind = output_relocatable;
  oxl_link_order *order = oxl_section_link(t.otext)->map_tail.link_order;  // b's .text
  std::string err =
      capture_stderr([&] { EXPECT_FALSE(_oxl_default_link_order(t.out, &t.link->info, t.otext, order)); });
  EXPECT_NE(err.find("attempt to do relocatable link with fake-link input and fake-link output"), std::string::npos);
  EXPECT_EQ(oxl_get_error(), oxl_error_wrong_format);
}

TEST(FinalLink, AFailedInternalCheckFailsTheLink)
{
  // Reading the inputs met a state the library holds impossible: the
  // report alone would let the link end in success.
  TwoInputs t;
  std::string err = capture_stderr([&] {
    // Reports a failed check by hand. The inputs are the ones that link well in
    // ContentsAndSymbols, so the failure expected next can come only from this report.
    oxl_assert("linker", 1);
    EXPECT_FALSE(_oxl_generic_final_link(t.out, &t.link->info));
  });
  EXPECT_NE(err.find("the link failed an internal check"), std::string::npos) << err;
  EXPECT_EQ(oxl_get_error(), oxl_error_bad_value);
}

// A fill function that records what it was asked for.
bool asked_code;
// Returns a new buffer of count bytes with a value that tells the cases apart: 0xcc for code, 0
// for data. The flag is noted as well, so the test can check what was asked for.
void *recording_fill(oxl_size_type count, bool, bool code)
{
  asked_code = code;
  auto *p = static_cast<oxl_byte *>(oxl_malloc(count));
  memset(p, code ? 0xcc : 0x00, count);
  return p;
}

TEST(LinkOrders, DataFills)
{
  // A pattern is repeated and cut to the size of the order: "ABCD" over 10 bytes gives two copies
  // and "AB", and six bytes over 4 lose their end. With no pattern the architecture's fill
  // function supplies the bytes.
  struct {
    std::string pattern;
    oxl_size_type size;
    flagword flags;
    std::string want;
  } cases[] = {
      {"ABCD", 10, DATA, "ABCDABCDAB"}, {"Z", 5, DATA, "ZZZZZ"},  {"ABCDEF", 4, DATA, "ABCD"},
      {"", 3, CODE, "\xcc\xcc\xcc"},    {"", 3, DATA, "\0\0\0"s},
  };
  for (const auto &c : cases) {
    World w;
    oxl *out = w.output();
    // The fill function is replaced in a copy, so the shared default description stays as it was.
    oxl_arch_info arch = oxl_default_arch_struct;
    arch.fill = recording_fill;
    out->arch_info = &arch;
    asection *sec = oxl_make_section_with_flags(out, ".s", c.flags | OXL_SEC_HAS_CONTENTS);
    // Two bytes more than the order needs, with the order at offset 2, show that the offset is
    // honoured; the comparison skips those two.
    sec->size = 2 + c.size;
    oxl_link_order *o = oxl_new_link_order(out, sec);
    o->type = LINK_ORDER_DATA;
    o->offset = 2;
    o->size = c.size;
    o->u.data.size = static_cast<unsigned int>(c.pattern.size());
    o->u.data.contents = reinterpret_cast<oxl_byte *>(const_cast<char *>(c.pattern.data()));
    oxl_link_info info{};
    // The variable is global, so a value from the previous case must not be taken for an answer in
    // this one.
    asked_code = false;
    ASSERT_TRUE(_oxl_default_link_order(out, &info, sec, o));
    EXPECT_EQ(World::written(out, sec).substr(2), c.want) << c.pattern;
    if (c.pattern.empty()) {
      EXPECT_EQ(asked_code, (c.flags & OXL_SEC_CODE) != 0);
    }
    // arch ends before the World does, so the handle gets the static description back before it is
    // closed.
    out->arch_info = &oxl_default_arch_struct;
  }
}

TEST(LinkOrders, IndirectOrderOutsideTheGenericLinker)
{
  // Another linker's input: its global symbols take their values from
  // the table before the contents are relocated.
  TwoInputs t;
  oxl_link_hash_entry *fa = t.link->entry("fa");
  // fa stands at 4 in its object. Changing the table's value to 6 makes it visible which of the
  // two the relocation used.
  fa->def_value = 6;
  oxl_link_order *order = oxl_section_link(t.otext)->map_tail.link_order;
  ASSERT_TRUE(_oxl_default_link_order(t.out, &t.link->info, t.otext, order));
  // Symbol 0 of b is its undefined reference to fa, which should now have taken the section and
  // value of the definition.
  asymbol *ref = data_of(t.b).syms[0];
  EXPECT_EQ(ref->section, t.a->sections);
  EXPECT_EQ(ref->value, 6u);
  std::string bytes = World::written(t.out, t.otext);
  // 0x1000 for a's text, plus 6 from the table, plus the 0x10 stored in b.
  EXPECT_EQ(oxl_getl32(bytes.data() + 12), 0x1016u);
}

// ---- Link-once sections ----------------------------------------------------------------------

TEST(LinkOnce, DuplicateRules)
{
  // The second copy is dropped under each rule; the rules differ in what is reported. DISCARD
  // stays silent about sizes 8 and 12, ONE_ONLY reports even an equal copy, SAME_SIZE ignores
  // other contents of equal length, and SAME_CONTENTS notices a change in the last byte.
  struct {
    flagword rule;
    std::string first, second;
    bool report;
    const char *message;
  } cases[] = {
      {OXL_SEC_LINK_DUPLICATES_DISCARD, "12345678", "123456789abc", false, ""},
      {OXL_SEC_LINK_DUPLICATES_ONE_ONLY, "1234", "1234", true, "einfo %pB: ignoring duplicate section `%pA'\n"},
      {OXL_SEC_LINK_DUPLICATES_SAME_SIZE, "12345678", "123456789abc", true,
       "einfo %pB: duplicate section `%pA' has different size\n"},
      {OXL_SEC_LINK_DUPLICATES_SAME_SIZE, "12345678", "abcdefgh", false, ""},
      {OXL_SEC_LINK_DUPLICATES_SAME_CONTENTS, "12345678", "12345679", true,
       "einfo %pB: duplicate section `%pA' has different contents\n"},
      {OXL_SEC_LINK_DUPLICATES_SAME_CONTENTS, "12345678", "12345678", false, ""},
  };
  for (const auto &c : cases) {
    World w;
    oxl *a = w.open(Obj().sec(".once.f", OXL_SEC_LINK_ONCE | c.rule | CODE, c.first), "a.o");
    oxl *b = w.open(Obj().sec(".once.f", OXL_SEC_LINK_ONCE | c.rule | CODE, c.second), "b.o");
    oxl *out = w.output();
    Link l(out);
    // False means the section is the first of its name and is kept; true means an earlier one
    // exists and this one is dropped.
    EXPECT_FALSE(_oxl_generic_section_already_linked(a, a->sections, &l.info));
    EXPECT_TRUE(_oxl_generic_section_already_linked(b, b->sections, &l.info));
    // A dropped section is recognised by having the absolute section as its output, and
    // kept_section leads to the copy that stays in its place.
    EXPECT_EQ(oxl_output_section(b->sections), oxl_abs_section_ptr);
    EXPECT_EQ(oxl_section_link(b->sections)->kept_section, a->sections);
    EXPECT_EQ(events().size(), c.report ? 1u : 0u) << c.rule;
    if (c.report && !events().empty()) {
      // The message still has its format directives, because rec_einfo stores the format without
      // its arguments.
      EXPECT_EQ(events()[0], c.message);
    }
    // Sections that are not link-once, or that are groups, are not looked at.
    asection *plain = oxl_make_section_with_flags(b, ".plain", CODE);
    EXPECT_FALSE(_oxl_generic_section_already_linked(b, plain, &l.info));
  }
}

TEST(LinkOnce, TableOperations)
{
  World w;
  // The two sections serve as distinct pointers to store; their contents play no part.
  oxl *a = w.open(Obj().sec(".x", CODE, "1"s).sec(".y", CODE, "2"s));
  Link l(w.output());
  Link other(w.output("out2"));
  ASSERT_TRUE(oxl_section_already_linked_table_init(&l.info));
  // Looking up a new key creates its entry, with an empty list of sections.
  oxl_section_already_linked_hash_entry *e = oxl_section_already_linked_table_lookup(&l.info, "k");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->entry, nullptr);
  ASSERT_TRUE(oxl_section_already_linked_table_insert(&l.info, e, a->sections));
  ASSERT_TRUE(oxl_section_already_linked_table_insert(&l.info, e, a->sections->next));
  EXPECT_EQ(e->entry->sec, a->sections->next) << "newest first";
  EXPECT_EQ(oxl_section_already_linked_table_lookup(&l.info, "k"), e);
  // Each link keeps its own table.
  oxl_section_already_linked_hash_entry *o = oxl_section_already_linked_table_lookup(&other.info, "k");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->entry, nullptr);
  int count = 0;
  oxl_section_already_linked_table_traverse(
      &l.info,
      [](oxl_section_already_linked_hash_entry *, void *p) {
        ++*static_cast<int *>(p);
        return true;
      },
      &count);
  // The traversal visits keys, not sections: two sections were stored under "k", and it counts as
  // one.
  EXPECT_EQ(count, 1);
  // The table goes with the link; freeing it early is allowed too.
  oxl_section_already_linked_table_free(&l.info);
  // The pointer has to be cleared, so that the end of the link does not free the same table again.
  EXPECT_EQ(l.info.link_hash->already_linked, nullptr);
}

// ---- After layout ----------------------------------------------------------------------------------

struct Layout {
  // An output with sections only, with no inputs or link. w is declared before out because out is
  // made from it.
  World w;
  oxl *out = w.output();
  asection *add(const char *name, flagword flags, oxl_vma vma)
  {
    asection *s = oxl_make_section_with_flags(out, name, flags);
    s->vma = vma;
    return s;
  }
  // Takes s out of the list, with care for both ends, but leaves its own prev and next as they
  // were. A dropped section thus still knows its former neighbours.
  void remove(asection *s)
  {
    if (s->prev != nullptr)
      s->prev->next = s->next;
    else
      out->sections = s->next;
    if (s->next != nullptr)
      s->next->prev = s->prev;
    else
      out->section_last = s->prev;
  }
};

TEST(AfterLayout, NearbySection)
{
  // By address alone, 0x1500 gives the previous section and 0x2000, where the next one starts,
  // gives the next. Rows that want the previous section at 0x2000 therefore show that a difference
  // in flags outweighs the address.
  struct {
    flagword prev_flags, next_flags, s_flags;
    oxl_vma addr;
    bool want_prev;
  } cases[] = {
      // Same kinds: by address.
      {CODE, CODE, CODE, 0x1500, true},
      {CODE, CODE, CODE, 0x2000, false},
      // The next is not allocated like s.
      {CODE, OXL_SEC_DEBUGGING, CODE, 0x2000, true},
      // The previous is loaded and the next is not.
      {DATA, OXL_SEC_ALLOC, OXL_SEC_ALLOC, 0x2000, true},
      {OXL_SEC_ALLOC, DATA, OXL_SEC_ALLOC | OXL_SEC_LOAD, 0x2000, false},
      // Read-only and code differ: the one like s.
      {DATA | OXL_SEC_READONLY, DATA, DATA, 0x2000, false},
      {DATA | OXL_SEC_READONLY, DATA, DATA | OXL_SEC_READONLY, 0x2000, true},
      {CODE, DATA, CODE, 0x2000, true},
      {DATA, CODE, DATA, 0x1000, true},
  };
  for (const auto &c : cases) {
    Layout l;
    asection *prev = l.add(".p", c.prev_flags, 0x1000);
    asection *s = l.add(".s", c.s_flags | OXL_SEC_EXCLUDE, 0x1800);
    asection *next = l.add(".n", c.next_flags, 0x2000);
    // Removed after .n was added, so that s has neighbours on both sides to point to.
    l.remove(s);
    EXPECT_EQ(_oxl_nearby_section(l.out, s, c.addr), c.want_prev ? prev : next)
        << std::hex << c.prev_flags << " " << c.next_flags << " " << c.s_flags;
  }
  Layout one;
  asection *only = one.add(".only", CODE, 0);
  // This one stays in the list and is marked as excluded. With nothing after it, the previous
  // section is the one choice.
  asection *ex = one.add(".ex", CODE | OXL_SEC_EXCLUDE, 0x10);
  EXPECT_EQ(_oxl_nearby_section(one.out, ex, 0x10), only);
  Layout none;
  asection *lone = none.add(".lone", CODE | OXL_SEC_EXCLUDE, 0);
  none.remove(lone);
  EXPECT_EQ(_oxl_nearby_section(none.out, lone, 0), oxl_abs_section_ptr) << "nothing is kept";
}

TEST(AfterLayout, SymbolsOfExcludedSectionsMove)
{
  TwoInputs t;
  asection *excl = oxl_make_section_with_flags(t.out, ".excl", CODE | OXL_SEC_EXCLUDE);
  excl->vma = 0x1100;
  asection *data = oxl_make_section_with_flags(t.out, ".data", DATA);
  data->vma = 0x2000;
  // fb's section was placed in .excl at 0x10, which was then dropped.
  asection *bt = t.b->sections;
  oxl_section_link(bt)->output_section = excl;
  oxl_section_link(bt)->output_offset = 0x10;
  // .excl is unlinked by hand between .text and .data and keeps its own pointers, as
  // Layout::remove would leave it.
  excl->prev->next = data;
  data->prev = excl->prev;
  _oxl_fix_excluded_sec_syms(t.out, &t.link->info);
  oxl_link_hash_entry *fb = t.link->entry("fb");
  EXPECT_EQ(fb->def_section, t.otext);
  // The address is kept and expressed from the new section: 0x1100 + 0x10 + 8 is 0x1118, which is
  // 0x118 into .text at 0x1000.
  EXPECT_EQ(fb->def_value, 0x1100u + 0x10 + 8 - 0x1000);
  // fa's section is kept: untouched.
  EXPECT_EQ(t.link->entry("fa")->def_section, t.a->sections);
  // The list and b's placement are restored, so that the inputs and output are consistent when
  // they are torn down.
  excl->prev->next = excl;
  data->prev = excl;
  oxl_section_link(bt)->output_section = t.otext;
  oxl_section_link(bt)->output_offset = 12;
}

TEST(AfterLayout, CommonAndStartStopSymbols)
{
  World w;
  oxl *a = w.open(Obj()
                      .sec(".text", CODE, "x"s)
                      .sym("c", 0, "*COM*", 6)
                      .sym("__start_s", G, "*UND*")
                      .sym("__stop_s", OXL_SYM_WEAK, "*UND*")
                      .sym("d", G, ".text", 0));
  Link l(w.output());
  ASSERT_TRUE(l.add(a));
  oxl_link_hash_entry *c = l.entry("c");
  ASSERT_EQ(c->state, LINK_HASH_COMMON);
  // The alignment follows from the size: 6 bytes round up to 8, which is 2 to the power 3.
  EXPECT_EQ(c->common_info->alignment_power, 3u);
  asection *common = c->common_info->section;
  // A size that is not a multiple of 8 makes the padding visible: 13 is rounded up to 16 for the
  // symbol's value, and 6 more bytes give the new size 22.
  common->size = 13;
  // Both flags are set so that the test can see them cleared: once it holds the symbol, the
  // section is allocated space without contents.
  common->flags |= OXL_SEC_IS_COMMON | OXL_SEC_HAS_CONTENTS;
  ASSERT_TRUE(oxl_generic_define_common_symbol(l.info.output_oxl, &l.info, c));
  EXPECT_EQ(c->state, LINK_HASH_DEFINED);
  EXPECT_EQ(c->def_section, common);
  EXPECT_EQ(c->def_value, 16u);
  EXPECT_EQ(common->size, 22u);
  EXPECT_EQ(common->alignment_power, 3u);
  EXPECT_EQ(common->flags & (OXL_SEC_IS_COMMON | OXL_SEC_HAS_CONTENTS), 0u);
  EXPECT_NE(common->flags & OXL_SEC_ALLOC, 0u);

  asection *s = a->sections;
  // A symbol is defined here only if the link has it undefined, and a weak reference counts too.
  // One already defined, or a name the link does not know, gives null.
  EXPECT_EQ(oxl_generic_define_start_stop(&l.info, "__start_s", s), l.entry("__start_s"));
  EXPECT_EQ(l.entry("__start_s")->def_section, s);
  EXPECT_EQ(l.entry("__start_s")->def_value, 0u);
  EXPECT_NE(oxl_generic_define_start_stop(&l.info, "__stop_s", s), nullptr);
  EXPECT_EQ(oxl_generic_define_start_stop(&l.info, "d", s), nullptr) << "already defined";
  EXPECT_EQ(oxl_generic_define_start_stop(&l.info, "nothing", s), nullptr);
}

// ---- Version scripts -------------------------------------------------------------------------------

// Patterns: a literal name or "*" (everything).
oxl_elf_version_expr *simple_match(oxl_elf_version_expr_head *head, oxl_elf_version_expr *prev, const char *name)
{
  // Starting after prev lets a caller go through all matches by passing in the last result; null
  // starts at the head of the list.
  for (oxl_elf_version_expr *e = prev != nullptr ? prev->next : head->list; e != nullptr; e = e->next)
    if (strcmp(e->pattern, "*") == 0 || strcmp(e->pattern, name) == 0)
      return e;
  return nullptr;
}

TEST(VersionScripts, FindVersionForSymbol)
{
  // The 1 marks a literal name and the 0 in star a wildcard, a difference that the search between
  // nodes below depends on.
  oxl_elf_version_expr foo{nullptr, "foo", 1, 0, 0, 0};
  oxl_elf_version_expr star{nullptr, "*", 0, 0, 0, 0};
  oxl_elf_version_tree v1{};
  v1.name = "V1";
  v1.globals.list = &foo;
  v1.locals.list = &star;
  v1.match = simple_match;
  // Starts as true so that the false expected for foo shows the function wrote it.
  bool hide = true;
  EXPECT_EQ(oxl_find_version_for_sym(&v1, "foo", &hide), &v1);
  EXPECT_FALSE(hide);
  EXPECT_TRUE(foo.script);
  // bar matches just the local "*": the node is still returned, and hide tells that the symbol is
  // local.
  EXPECT_EQ(oxl_find_version_for_sym(&v1, "bar", &hide), &v1);
  EXPECT_TRUE(hide);
  EXPECT_TRUE(oxl_hide_sym_by_version(&v1, "bar"));
  EXPECT_FALSE(oxl_hide_sym_by_version(&v1, "foo"));

  // A definition of the name in its version hides the plain name.
  foo.symver = 1;
  EXPECT_EQ(oxl_find_version_for_sym(&v1, "foo", &hide), &v1);
  EXPECT_TRUE(hide);

  // A literal local match wins over a global "*" of an earlier node.
  oxl_elf_version_expr gstar{nullptr, "*", 0, 0, 0, 0};
  oxl_elf_version_expr lbar{nullptr, "bar", 1, 0, 0, 0};
  oxl_elf_version_tree v2{};
  v2.name = "V2";
  v2.locals.list = &lbar;
  v2.match = simple_match;
  oxl_elf_version_tree v0{};
  v0.name = "V0";
  v0.next = &v2;
  v0.globals.list = &gstar;
  v0.match = simple_match;
  // The search does not stop at the "*" of V0 but goes on to V2, where the literal name is found
  // in the locals. baz has no literal match, so V0's "*" decides and it stays visible.
  EXPECT_EQ(oxl_find_version_for_sym(&v0, "bar", &hide), &v2);
  EXPECT_TRUE(hide);
  EXPECT_EQ(oxl_find_version_for_sym(&v0, "baz", &hide), &v0);
  EXPECT_FALSE(hide);
  // Both lists and the match function are null here, so the function must return null without
  // calling match.
  oxl_elf_version_tree empty{};
  EXPECT_EQ(oxl_find_version_for_sym(&empty, "x", &hide), nullptr);
}

}  // namespace
