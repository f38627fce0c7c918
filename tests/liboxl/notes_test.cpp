// Notes of objects: build identifiers, program properties and SDT notes,
// the record checks of the note walk, and writing properties back.
#include "syms_testutil.h"

#include "oxl-dwarf.h"

using namespace oxl_test;

namespace {

// An ARM object with one note section (and a code section).
Handle object_with_notes(const std::string &notes, uint32_t align = 4, const char *name = ".note.zun.property",
                         uint16_t machine = EM_ARM, bool big = false)
{
  // The caller lays out the note bytes beforehand, and align is merely what the section header
  // states about them. The two can therefore disagree on purpose. A handle that tests false means
  // the object as a whole was refused.
  ElfImage img;
  img.big = big;
  img.machine = machine;
  img.sections.push_back({.name = ".text", .flags = 6, .data = std::string(8, '\0')});
  img.sections.push_back({.name = name, .type = SHT_NOTE, .flags = 2, .align = align, .data = notes});
  return open_as(img.build(), OXL_FORMAT_OBJECT);
}

// Packs each pair as type, data size and data, padded to 4 as in ELF32. The size field holds the
// unpadded length: {0x1234, "zz"} has a size of 2 but takes 4 + 4 + 2 + 2 = 12 bytes.
std::string props(const std::vector<std::pair<uint32_t, std::string>> &list, bool big = false)
{
  Bytes b{big, {}};
  for (const auto &[type, data] : list)
    b.u32(type).u32(static_cast<uint32_t>(data.size())).raw(data).pad(4);
  return b.b;
}

std::string u32le(uint32_t v)
{
  return Bytes{false, {}}.u32(v).b;
}

// A flat copy of one property, so that a whole list can be compared with a literal vector through
// the defaulted operator.
struct PropView {
  unsigned int type, datasz;
  oxl_vma number;
  int kind;
  bool operator==(const PropView &) const = default;
};

// Keeps the link order of the list, so a comparison also checks the sorting and the number of
// nodes.
std::vector<PropView> property_list(oxl *abfd)
{
  std::vector<PropView> out;
  for (elf_property_list *p = elf_tdata(abfd)->properties; p != nullptr; p = p->next)
    out.push_back({p->property.pr_type, p->property.pr_datasz, p->property.u.number, p->property.pr_kind});
  return out;
}

}  // namespace

TEST(ObjectNotes, BuildIdentifier)
{
  // Ten bytes, so the descriptor needs padding in the note. The stored size must still be 10, not
  // the padded 12.
  const std::string id = "\x01\x23\x45\x67\x89\xab\xcd\xef\x10\x32";
  // The same bytes must parse under each of these section alignments: 0 and 1 are read with the
  // layout of 4.
  for (uint32_t align : {0u, 1u, 4u}) {
    Handle h = object_with_notes(make_note("ZUN", NT_ZUN_BUILD_ID, id), align, ".note.zun.build-id");
    ASSERT_TRUE(h) << align;
    ASSERT_NE(h->build_id, nullptr) << align;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(h->build_id->data), h->build_id->size), id);
  }
  // Eight-byte notes pad name and descriptor to 8.
  Handle h8 =
      object_with_notes(make_note("ZUN", 77, "abc", false, 8) + make_note("ZUN", NT_ZUN_BUILD_ID, id, false, 8), 8,
                        ".note.zun.build-id");
  // The identifier is the second note, so it is found only if the walk steps over the first with
  // the right padding. The first ends at 16 + 3 = 19, which rounds up to 24; with 4-byte padding
  // the walk would look at 20.
  ASSERT_TRUE(h8);
  ASSERT_NE(h8->build_id, nullptr);
  EXPECT_EQ(h8->build_id->size, id.size());
  // Big-endian headers.
  Handle hb = object_with_notes(make_note("ZUN", NT_ZUN_BUILD_ID, id, true), 4, ".note.zun.build-id", EM_ARM, true);
  ASSERT_TRUE(hb);
  ASSERT_NE(hb->build_id, nullptr);
}

// A damaged note costs the object its build identifier and nothing more: it still opens and its
// section can still be looked up.
TEST(ObjectNotes, BadRecordsFailOnlyTheParse)
{
  const std::string id = "\xaa\xbb\xcc\xdd";
  std::string good = make_note("ZUN", NT_ZUN_BUILD_ID, id);
  // The alignment case uses a sound note, so the section header alone causes the refusal. The
  // empty identifier is a well-formed record whose descriptor has no bytes. Of the broken sizes,
  // 0x7fffffff would pass the signed 32-bit range if rounded up to 4, and the 5-byte record ends
  // inside the 12-byte note header.
  struct Case {
    const char *what;
    std::string notes;
    uint32_t align;
  } cases[] = {
      {"empty build id", make_note("ZUN", NT_ZUN_BUILD_ID, ""), 4},
      {"alignment 16", good, 16},
      {"descriptor past the section", good.substr(0, good.size() - 2), 4},
      {"name past the section", Bytes{false, {}}.u32(200).u32(0).u32(3).raw("ZUN").b, 4},
      {"descriptor size past the section",
       Bytes{false, {}}.u32(4).u32(0x7fffffff).u32(3).raw(std::string("ZUN\0", 4)).b, 4},
      {"short record", std::string("\x04\x00\x00\x00\x04", 5), 4},
  };
  for (const Case &c : cases) {
    Handle h = object_with_notes(c.notes, c.align, ".note.zun.build-id");
    ASSERT_TRUE(h) << c.what;
    EXPECT_EQ(h->build_id, nullptr) << c.what;
    EXPECT_NE(oxl_get_section_by_name(h.get(), ".note.zun.build-id"), nullptr) << c.what;
  }
  // A build identifier owned by anyone else is not the file's.
  Handle other = object_with_notes(make_note("ZUNX", NT_ZUN_BUILD_ID, id) + make_note("ZU", NT_ZUN_BUILD_ID, id), 4,
                                   ".note.zun.build-id");
  ASSERT_TRUE(other);
  // One owner name is longer than ZUN and the other shorter, so a match on a common prefix is not
  // enough.
  EXPECT_EQ(other->build_id, nullptr);
}

TEST(ObjectNotes, ProbeNotesNewestFirst)
{
  Handle h = object_with_notes(make_note("stapsdt", 3, "first") + make_note("stapsdt", 4, "skipped") +
                                   make_note("stapsdt", 3, "second!"),
                               4, ".note.stapsdt");
  ASSERT_TRUE(h);
  // Each accepted note becomes the new head of a singly linked list, so file order first, second
  // reads back as second, first. The type 4 note between them leaves no node.
  elf_sdt_note *n = elf_tdata(h.get())->sdt_note_head;
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(n->data), n->size), "second!");
  ASSERT_NE(n->next, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(n->next->data), n->next->size), "first");
  EXPECT_EQ(n->next->next, nullptr);
}

TEST(ProgramProperties, StackSizeAndNoCopyOnProtected)
{
  // The types stand in the order 2, 1 in the file but must come out sorted. The unknown 0x1234
  // costs a warning and gets no node, while the two known properties are kept.
  std::string desc = props({{2, ""}, {1, u32le(0x20000)}, {0x1234, "zz"}});
  Handle h;
  // The properties are parsed while the object is being opened, so the capture has to surround the
  // open itself.
  std::string err = capture_stderr([&] { h = object_with_notes(make_note("ZUN", 5, desc)); });
  ASSERT_TRUE(h);
  EXPECT_EQ(property_list(h.get()),
            (std::vector<PropView>{{1, 4, 0x20000, property_number}, {2, 0, 0, property_number}}));
  EXPECT_EQ(elf_tdata(h.get())->has_no_copy_on_protected, 1u);
  EXPECT_NE(err.find("warning: mem.o: unsupported ZUN_PROPERTY_TYPE (5) type: 0x1234"), std::string::npos) << err;
}

TEST(ProgramProperties, CorruptPropertiesEmptyTheList)
{
  // In the first two cases a valid property precedes the bad one, and it must be dropped too. The
  // sizes in the warnings follow from the bytes: a datasz of 12 (0xc) with 4 bytes left, a
  // descriptor of 12 + 2 = 14 (0xe), and one of 4 bytes, too short for a type and a size.
  struct Case {
    const char *what;
    std::string desc;
    const char *warning;
  } cases[] = {
      {"stack size of 8 bytes in ELF32", props({{2, ""}, {1, std::string(8, '\1')}}),
       "warning: mem.o: corrupt stack size: 0x8"},
      {"no copy on protected with data", props({{1, u32le(16)}, {2, "abcd"}}),
       "warning: mem.o: corrupt no copy on protected size: 0x4"},
      {"data past the descriptor", Bytes{false, {}}.u32(1).u32(12).u32(0).b,
       "warning: mem.o: corrupt ZUN_PROPERTY_TYPE (5) type (0x1) datasz: 0xc"},
      {"descriptor not a multiple of 4", props({{1, u32le(16)}}) + "ab",
       "warning: mem.o: corrupt ZUN_PROPERTY_TYPE (5) size: 0xe"},
      {"descriptor under 8 bytes", u32le(1), "warning: mem.o: corrupt ZUN_PROPERTY_TYPE (5) size: 0x4"},
  };
  for (const Case &c : cases) {
    Handle h;
    std::string err = capture_stderr([&] { h = object_with_notes(make_note("ZUN", 5, c.desc)); });
    ASSERT_TRUE(h) << c.what;
    EXPECT_NE(err.find(c.warning), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(elf_tdata(h.get())->properties, nullptr) << c.what;
  }
}

TEST(ProgramProperties, ProcessorPropertiesNeedAMachine)
{
  std::string desc = props({{0xc0000002, u32le(3)}, {0xe0000000, u32le(1)}});
  // The ARM back end knows no processor properties of its own.
  std::string err = capture_stderr([&] { EXPECT_TRUE(object_with_notes(make_note("ZUN", 5, desc))); });
  // Each unsupported type gets its own warning, so the first one does not stop the walk over the
  // descriptor.
  EXPECT_NE(err.find("unsupported ZUN_PROPERTY_TYPE (5) type: 0xc0000002"), std::string::npos) << err;
  EXPECT_NE(err.find("unsupported ZUN_PROPERTY_TYPE (5) type: 0xe0000000"), std::string::npos) << err;
  // The generic back end (no machine) passes them over in silence.
  err = capture_stderr(
      [&] { EXPECT_TRUE(object_with_notes(make_note("ZUN", 5, desc), 4, ".note.zun.property", EM_386)); });
  EXPECT_EQ(err, "");
}

TEST(ProgramProperties, TheListStaysSortedOneNodePerType)
{
  Handle h = object_with_notes("");
  ASSERT_TRUE(h);
  // Inserting 5, 1, 3 covers an empty list, a new head and a place between two nodes.
  elf_property *p5 = _oxl_elf_get_property(h.get(), 5, 4);
  elf_property *p1 = _oxl_elf_get_property(h.get(), 1, 4);
  elf_property *p3 = _oxl_elf_get_property(h.get(), 3, 0);
  // A type that is already present gives back its existing node, whose data size can grow but not
  // shrink: 4 becomes 8, and a later request for 2 leaves it at 8.
  EXPECT_EQ(_oxl_elf_get_property(h.get(), 5, 8), p5);
  EXPECT_EQ(p5->pr_datasz, 8u);
  EXPECT_EQ(_oxl_elf_get_property(h.get(), 5, 2), p5);
  EXPECT_EQ(p5->pr_datasz, 8u);
  std::vector<unsigned int> types;
  for (elf_property_list *n = elf_tdata(h.get())->properties; n != nullptr; n = n->next)
    types.push_back(n->property.pr_type);
  EXPECT_EQ(types, (std::vector<unsigned int>{1, 3, 5}));
  // A fresh node has an unknown kind and a number of 0. The caller sets both, as WrittenBack does.
  EXPECT_EQ(p1->pr_kind, property_unknown);
  EXPECT_EQ(p3->u.number, 0u);
}

// Misuse and impossible states are reported and the caller goes on: the
// library never ends the process.
TEST(ProgramProperties, MisuseIsReportedNotFatal)
{
  // Static because a lambda without captures, which is what converts to the plain function pointer
  // of the handler, cannot reach an automatic variable. It is reset below so that a repeated run
  // starts from 0.
  static int asserts;
  asserts = 0;
  oxl_assert_handler_type saved =
      oxl_set_assert_handler([](const char *, const char *, const char *, int) { asserts++; });
  // A raw binary handle carries no ELF data, so there is no property list to search. The call must
  // return null with an error instead of touching one.
  Handle bin = open_as("ABCD", OXL_FORMAT_OBJECT, "binary", "a.bin");
  ASSERT_TRUE(bin);
  EXPECT_EQ(_oxl_elf_get_property(bin.get(), 1, 4), nullptr);
  EXPECT_EQ(oxl_get_error(), oxl_error_invalid_operation);
  // A generic type without a merge rule.
  Handle h = object_with_notes("");
  ASSERT_TRUE(h);
  elf_property unknown{};
  unknown.pr_type = 5;
  EXPECT_FALSE(elf_merge_zun_properties(nullptr, h.get(), &unknown, nullptr));
  // The handler is global to the process, so it is put back before the last check and later tests
  // get the previous one.
  oxl_set_assert_handler(saved);
  EXPECT_EQ(asserts, 2);
}

TEST(ProgramProperties, WrittenBack)
{
  Handle h = object_with_notes("");
  ASSERT_TRUE(h);
  elf_property *stack = _oxl_elf_get_property(h.get(), 1, 4);
  stack->u.number = 0x20000;
  stack->pr_kind = property_number;
  elf_property_list *list = elf_tdata(h.get())->properties;
  // 12 bytes of note header, 4 of name, then 4 + 4 + 4 for the type, size and value of the one
  // property.
  ASSERT_EQ(elf_zun_property_section_size(list, 4), 28u);
  std::string out(28, '\x55');
  memset(out.data(), 0, out.size());
  elf_write_zun_properties(h.get(), reinterpret_cast<oxl_byte *>(out.data()), list, 28, 4);
  const std::string want =
      Bytes{false, {}}.u32(4).u32(12).u32(5).raw(std::string("ZUN\0", 4)).u32(1).u32(4).u32(0x20000).b;
  EXPECT_EQ(out, want);

  // A removed node takes no room; another with data is padded.
  elf_property *nocopy = _oxl_elf_get_property(h.get(), 2, 0);
  nocopy->pr_kind = property_remove;
  elf_property *user = _oxl_elf_get_property(h.get(), 0xe0000001, 8);
  user->u.number = 0x1122334455667788ull;
  user->pr_kind = property_number;
  list = elf_tdata(h.get())->properties;
  // The removed node adds nothing, and the new one adds 8 + 8 bytes: 28 + 16 = 44. With an
  // alignment of 8 the stack size entry is padded from 12 to 16 bytes, which gives 48.
  EXPECT_EQ(elf_zun_property_section_size(list, 4), 44u);
  EXPECT_EQ(elf_zun_property_section_size(list, 8), 16u + 16u + 16u);
  std::string out2(44, '\0');
  elf_write_zun_properties(h.get(), reinterpret_cast<oxl_byte *>(out2.data()), list, 44, 4);
  // The 64-bit value is little-endian, so its low word comes first. The entry starts at offset 28,
  // directly behind the stack size, although the removed type 2 sorts between them.
  const std::string user_bytes = Bytes{false, {}}.u32(0xe0000001).u32(8).u32(0x55667788).u32(0x11223344).b;
  EXPECT_EQ(out2.substr(28), user_bytes);

  // Conversion for an output of the same class.
  EXPECT_EQ(_oxl_elf_convert_zun_property_size(h.get(), h.get()), 44u);
  asection out_sec{};
  out_sec.size = 44;
  asection in_sec{};
  in_sec.size = 28;
  oxl_section_link(&in_sec)->output_section = &out_sec;
  // The buffer comes from malloc because the conversion may replace it: 28 bytes go in and 44 come
  // out. Its content is left unset, since the result is made from the property list of the handle.
  // The caller frees whatever buf points to afterwards.
  auto *buf = static_cast<oxl_byte *>(malloc(28));
  oxl_size_type size = 0;
  ASSERT_TRUE(_oxl_elf_convert_zun_properties(h.get(), &in_sec, h.get(), &buf, &size));
  EXPECT_EQ(size, 44u);
  EXPECT_EQ(out_sec.alignment_power, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 44), out2);
  free(buf);
}

TEST(ProgramProperties, MergeRules)
{
  Handle h = object_with_notes("");
  ASSERT_TRUE(h);
  // The result tells whether the first property changed or, when there is no first, whether the
  // second is to be taken over. For a stack size the larger value wins: 0x100 and 0x200 give 0x200
  // and true, and merging again changes nothing and gives false.
  elf_property a{1, 4, {0x100}, property_number};
  elf_property b{1, 4, {0x200}, property_number};
  EXPECT_TRUE(elf_merge_zun_properties(nullptr, h.get(), &a, &b));
  EXPECT_EQ(a.u.number, 0x200u);
  EXPECT_FALSE(elf_merge_zun_properties(nullptr, h.get(), &a, &b));
  EXPECT_FALSE(elf_merge_zun_properties(nullptr, h.get(), &a, nullptr));
  EXPECT_TRUE(elf_merge_zun_properties(nullptr, h.get(), nullptr, &b));
  // This type has no data, so its presence is all there is to merge: it is news when the first
  // side lacks it and no change when both have it.
  elf_property n{2, 0, {0}, property_number};
  EXPECT_TRUE(elf_merge_zun_properties(nullptr, h.get(), nullptr, &n));
  EXPECT_FALSE(elf_merge_zun_properties(nullptr, h.get(), &n, &n));
}
