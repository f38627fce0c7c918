// ARM relocation arithmetic: the table of fixtures/arm/relapply-cases.txt
// (words checked against the assembler by arm_relapply_check.py) in both
// byte orders, the types that are refused, fields that do not fit their
// section, the messages, and the group splitting.
#include "testutil.h"

#include "elf32-arm-relapply.h"

#include <fstream>
#include <set>
#include <sstream>

namespace {

using oxl_test::capture_stderr;

// One parsed row of the table. The line number and raw text are kept for failure messages, since
// one test walks the whole table and a bare value mismatch would not tell which row failed.
struct table_case {
  int line = 0;
  std::string text;
  elf32_arm_reloc r;
  elf32_arm_reloc_output out;
  unsigned int width = 0;
  bool thumb = false;
  uint32_t input = 0, expected = 0;
  reloc_status status = RELOC_STATUS_OK;
};

// Finds a type by asking elf_arm_reloc_name for each number in turn, because the name lookup goes
// from number to name. An unknown name records a non-fatal failure and yields 0, so the rest of
// the table is still read.
unsigned int type_named(const std::string &name)
{
  // An ELF32 r_info keeps the type in its low 8 bits, hence 256 candidates. Numbers without a name
  // return null and must be skipped before the comparison with a std::string.
  for (unsigned int t = 0; t < 256; t++)
    if (elf_arm_reloc_name(t) != nullptr && name == elf_arm_reloc_name(t))
      return t;
  ADD_FAILURE() << "no relocation " << name;
  return 0;
}

uint64_t num(const std::string &s)
{
  // Base 0 lets the prefix choose the radix: "0x10" is 16, "16" is 16, and "010" is 8. Text that
  // does not start with a number makes std::stoull throw, which ends the test that is reading the
  // table.
  return std::stoull(s, nullptr, 0);
}

// Applies one flag of the table's flags column. Facts about the relocation go into c.r, facts
// about the output into c.out; an unknown key is reported as a failure so that a misspelt flag
// cannot quietly test the default.
void set_flag(table_case &c, const std::string &flag)
{
  const size_t eq = flag.find('=');
  // Without '=' the key is the whole flag and the value is empty. The keys that take a number pass
  // the value to num, which throws on an empty string, so arch, v4bx, got, sb and tls need their
  // '='.
  const std::string key = flag.substr(0, eq), val = eq == std::string::npos ? "" : flag.substr(eq + 1);
  if (key == "undef")
    c.r.undefined_target = true;
  else if (key == "stub")
    c.r.via_stub = true;
  else if (key == "slot")
    c.r.from_got_tables = true;
  else if (key == "blx")
    c.out.use_blx = true;
  else if (key == "t2")
    c.out.thumb2 = true;
  else if (key == "t2bl")
    c.out.thumb2_bl = true;
  else if (key == "tonly")
    c.out.thumb_only = true;
  else if (key == "arch")
    c.out.cpu_arch = static_cast<unsigned int>(num(val));
  else if (key == "v4bx")
    c.out.v4bx_mode = static_cast<unsigned int>(num(val));
  else if (key == "shared")
    c.out.shared = true;
  else if (key == "tls") {
    c.out.has_tls = true;
    // The value has the form address/power: tls=0x20000/3 gives tls_vma 0x20000 and an alignment
    // of 2^3. The slash is required, because without one npos + 1 wraps to 0 and the address would
    // be read as the power too.
    c.out.tls_vma = num(val.substr(0, val.find('/')));
    c.out.tls_alignment_power = static_cast<unsigned int>(num(val.substr(val.find('/') + 1)));
  } else if (key == "got") {
    c.out.has_got = true;
    c.out.got_vma = num(val);
  } else if (key == "sb")
    c.r.SB = num(val);
  else
    ADD_FAILURE() << "unknown flag " << flag;
}

// Turns the fixture into cases, one for each line that is neither blank nor starts with '#'. Flags
// are applied through set_flag after the fixed columns.
std::vector<table_case> read_table()
{
  std::ifstream in(std::string(KORVEL_FIXTURES) + "/arm/relapply-cases.txt");
  // EXPECT rather than ASSERT, because the fatal form needs a function that returns void. With no
  // file the vector comes back empty and the caller's minimum size check stops the test.
  EXPECT_TRUE(in.good());
  std::vector<table_case> cases;
  std::string line;
  // Skipped lines are counted as well, so n matches the line number an editor shows for the
  // fixture.
  for (int n = 1; std::getline(in, line); n++) {
    if (line.empty() || line[0] == '#')
      continue;
    // What follows a ';' is a remark and is not parsed; if there is none, find returns npos and
    // the whole line is kept. c.text still holds the remark, which helps in a failure message.
    std::istringstream f(line.substr(0, line.find(';')));
    std::string type, s, p, a, t, isa, flags, input, expected, status;
    // Ten columns separated by white space, so no column may contain a blank; an empty flags
    // column is written "-". If the last column is missing, status stays empty and is caught by
    // the check at the end of the loop.
    f >> type >> s >> p >> a >> t >> isa >> flags >> input >> expected >> status;
    table_case c;
    c.line = n;
    c.text = line;
    c.r.type = type_named(type);
    c.r.S = num(s);
    c.r.P = num(p);
    // The word "rel" in the addend column sets r.rel and leaves A at its default. Anything else is
    // read as a signed number, so an explicit addend such as -8 can be written directly.
    c.r.rel = a == "rel";
    if (!c.r.rel)
      c.r.A = std::stoll(a, nullptr, 0);
    // Any text other than the three named ones selects ARM_BRANCH_TO_ARM.
    c.r.T = t == "thumb"     ? ARM_BRANCH_TO_THUMB
            : t == "long"    ? ARM_BRANCH_LONG
            : t == "unknown" ? ARM_BRANCH_UNKNOWN
                             : ARM_BRANCH_TO_ARM;
    c.thumb = isa == "t";
    // Splits at commas. For "blx,arch=10" the first comma is at 3, so i becomes 4; the next find
    // gives npos, which min turns into the length 11, and i = 12 ends the loop.
    for (size_t i = 0; flags != "-" && i < flags.size();) {
      const size_t comma = std::min(flags.find(',', i), flags.size());
      set_flag(c, flags.substr(i, comma - i));
      i = comma + 1;
    }
    // The number of hex digits sets the field width: "4478" is 2 bytes, "e3a00000" is 4. The
    // column therefore needs its leading zeros and no 0x prefix, which would count as another
    // byte.
    c.width = static_cast<unsigned int>(input.size() / 2);
    c.input = static_cast<uint32_t>(std::stoul(input, nullptr, 16));
    // "=" stands for a word that must come out unchanged, as in rows where the relocation is
    // refused.
    c.expected = expected == "=" ? c.input : static_cast<uint32_t>(std::stoul(expected, nullptr, 16));
    // RELOC_STATUS_CONTINUE serves as the mark for unknown status text, which the check below
    // reports. A row thus cannot expect CONTINUE itself.
    c.status = status == "ok"            ? RELOC_STATUS_OK
               : status == "overflow"    ? RELOC_STATUS_OVERFLOW
               : status == "unsupported" ? RELOC_STATUS_NOT_SUPPORTED
               : status == "dangerous"   ? RELOC_STATUS_DANGEROUS
                                         : RELOC_STATUS_CONTINUE;
    EXPECT_NE(c.status, RELOC_STATUS_CONTINUE) << line;
    cases.push_back(c);
  }
  return cases;
}

// The field at offset 4 of 12 bytes filled with 0xa5 around it.
struct place {
  // The view in contents points into this vector's buffer. A copied place would still write to the
  // source's bytes, so the tests build each one where it is used.
  std::vector<oxl_byte> bytes = std::vector<oxl_byte>(12, 0xa5);
  oxl_contents contents;
  bool thumb;
  unsigned int width;

  place(bool big_endian, bool thumb_code, unsigned int field_width) : thumb(thumb_code), width(field_width)
  {
    contents = {bytes.data(), bytes.size(), big_endian};
  }
  void put(uint32_t word)
  {
    // A 32-bit Thumb instruction is two halfwords, the leading one at the lower address, each in
    // the byte order of the data. In little-endian 0xf000e800 is stored as 00 f0 00 e8, while a
    // single 4-byte store would give 00 e8 00 f0.
    if (thumb && width == 4) {
      contents.put(4, 2, word >> 16);
      contents.put(6, 2, word & 0xffff);
    } else {
      contents.put(4, width, word);
    }
  }
  uint32_t get() const
  {
    // Mirrors put, so that a word reads back as it was written in either byte order. Both halves
    // start at 0 to give a defined result even if a read stores nothing.
    uint64_t hi = 0, lo = 0;
    if (thumb && width == 4) {
      contents.get(4, 2, &hi);
      contents.get(6, 2, &lo);
      return static_cast<uint32_t>(hi << 16 | lo);
    }
    contents.get(4, width, &hi);
    return static_cast<uint32_t>(hi);
  }
  bool surroundings_untouched() const
  {
    // For a field of width 2 this checks bytes 0 to 3 and 6 to 11. It catches a relocation that
    // writes four bytes where the instruction has two, or one that writes at the wrong end.
    for (size_t i = 0; i < bytes.size(); i++)
      if ((i < 4 || i >= 4 + width) && bytes[i] != 0xa5)
        return false;
    return true;
  }
};

TEST(ArmRelApply, TableOfWordsInBothByteOrders)
{
  const std::vector<table_case> cases = read_table();
  // An empty or cut-off table would let the loop below pass without testing much, so a minimum
  // number of rows is demanded first.
  ASSERT_GT(cases.size(), 100u);
  std::set<unsigned int> covered;
  for (const table_case &c : cases) {
    covered.insert(c.r.type);
    for (bool big : {false, true}) {
      // A fresh place for each byte order, because applying the relocation changes the bytes and
      // the second run must start from the input word again.
      place at(big, c.thumb, c.width);
      at.put(c.input);
      elf32_arm_reloc_result res{};
      // Rows that fail may print diagnostics; capturing them keeps the test log readable. Their
      // wording is checked in MessagesNameThePlaceAndTheRelocation.
      const std::string err = capture_stderr([&] { res = elf32_arm_apply_reloc(c.out, c.r, at.contents, 4); });
      EXPECT_EQ(res.status, c.status) << "line " << c.line << (big ? " (big-endian): " : ": ") << c.text;
      // Checked for failing rows too, since the expected column also fixes what an overflow or a
      // refusal leaves in the field.
      EXPECT_EQ(at.get(), c.expected) << std::hex << "line " << std::dec << c.line << (big ? " (big-endian): " : ": ")
                                      << c.text;
      EXPECT_TRUE(at.surroundings_untouched()) << "line " << c.line;
      // Ties status and message together in both directions: success carries no message, and every
      // other status must carry one.
      EXPECT_EQ(res.status == RELOC_STATUS_OK, res.message == nullptr) << "line " << c.line;
    }
  }
  // Every type the arithmetic applies has a case (R_ARM_TLS_GOTDESC, which
  // reads an instruction elsewhere in the section, has its own test).
  for (unsigned int t = 0; t < 256; t++) {
    const arm_reloc_apply a = elf32_arm_reloc_apply_row(t).apply;
    if (a != arm_reloc_apply::NONE && a != arm_reloc_apply::UNSUPPORTED && a != arm_reloc_apply::TLS_GOTDESC)
      EXPECT_TRUE(covered.count(t)) << elf_arm_reloc_name(t) << " has no case";
  }
}

TEST(ArmRelApply, RefusedAndIgnoredTypes)
{
  // The types no final link computes, and types without a row.
  const std::set<unsigned int> refused = {R_ARM_SBREL32,
                                          R_ARM_BREL_ADJ,
                                          R_ARM_TLS_DESC,
                                          R_ARM_SWI8,
                                          R_ARM_TLS_DTPMOD32,
                                          R_ARM_TLS_DTPOFF32,
                                          R_ARM_TLS_TPOFF32,
                                          R_ARM_COPY,
                                          R_ARM_GLOB_DAT,
                                          R_ARM_JUMP_SLOT,
                                          R_ARM_RELATIVE,
                                          R_ARM_BASE_ABS,
                                          R_ARM_LDR_SBREL_11_0,
                                          R_ARM_ALU_SBREL_19_12,
                                          R_ARM_ALU_SBREL_27_20,
                                          R_ARM_TARGET1,
                                          R_ARM_TARGET2,
                                          R_ARM_ROSEGREL32,
                                          R_ARM_PLT32_ABS,
                                          R_ARM_GOT_ABS,
                                          R_ARM_GOT_BREL12,
                                          R_ARM_GOTOFF12,
                                          R_ARM_TLS_LDO12,
                                          R_ARM_TLS_LE12,
                                          R_ARM_TLS_IE12GP,
                                          R_ARM_IRELATIVE,
                                          R_ARM_FUNCDESC_VALUE,
                                          R_ARM_RREL32,
                                          R_ARM_RABS32,
                                          R_ARM_RPC24,
                                          R_ARM_RBASE};
  // The TLS sequence marks do their work only when a link relaxes them.
  const std::set<unsigned int> ignored = {R_ARM_NONE, R_ARM_ZUN_VTENTRY, R_ARM_ZUN_VTINHERIT, R_ARM_TLS_DESCSEQ,
                                          R_ARM_THM_TLS_DESCSEQ};
  // Counted apart from the checks by number: the total is compared with the size of the refused
  // set, so an entry whose number the loop does not reach would show up as a difference.
  unsigned int unsupported_rows = 0;
  // Runs past 255 on purpose, so that numbers too large for an ELF32 type are seen to get the
  // UNSUPPORTED row. The name lookup is guarded by t < 256.
  for (unsigned int t = 0; t < 300; t++) {
    const arm_reloc_apply a = elf32_arm_reloc_apply_row(t).apply;
    const bool named = t < 256 && elf_arm_reloc_name(t) != nullptr;
    if (named && a == arm_reloc_apply::UNSUPPORTED)
      unsupported_rows++;
    // Compares two truths rather than testing one way, so the test fails both when a refused type
    // gains a row and when another named type loses its row.
    EXPECT_EQ(named && a == arm_reloc_apply::UNSUPPORTED, refused.count(t) == 1) << t;
    EXPECT_EQ(a == arm_reloc_apply::NONE, ignored.count(t) == 1) << t;
    if (!named)
      EXPECT_EQ(a, arm_reloc_apply::UNSUPPORTED) << t;

    std::vector<oxl_byte> bytes(8, 0x5a);
    elf32_arm_reloc r;
    r.type = t;
    r.S = 0x9000;
    r.P = 0x8000;
    // The default output has neither TLS segment nor GOT address, and r.from_got_tables is not
    // set. Types that depend on such tables must then be refused instead of computing from zeros.
    const auto res = elf32_arm_apply_reloc({}, r, {bytes.data(), bytes.size(), false}, 0);
    const bool needs_tables = a == arm_reloc_apply::GOT_SLOT || a == arm_reloc_apply::STORE ||
                              a == arm_reloc_apply::TLS_GOTDESC || a == arm_reloc_apply::TLS_CALL ||
                              a == arm_reloc_apply::THM_TLS_CALL;
    if (ignored.count(t)) {
      EXPECT_EQ(res.status, RELOC_STATUS_OK) << t;
    } else if (refused.count(t) || !named || needs_tables) {
      // Never "ok" with the place untouched.
      EXPECT_EQ(res.status, RELOC_STATUS_NOT_SUPPORTED) << t;
      EXPECT_NE(res.message, nullptr);
    }
    // The remaining types may rewrite the field here, so their bytes are not compared; their
    // results are covered by the table.
    if (ignored.count(t) || refused.count(t) || !named || needs_tables)
      EXPECT_EQ(bytes, std::vector<oxl_byte>(8, 0x5a)) << t;
  }
  EXPECT_EQ(unsupported_rows, refused.size());
}

// The families of the apply column, against the dispatch of the relocation
// kinds: the group relocations take base, group and check from their names.
TEST(ArmRelApply, ApplyRowsFollowTheKinds)
{
  using A = arm_reloc_apply;
  auto apply = [](unsigned int t) { return elf32_arm_reloc_apply_row(t).apply; };
  for (unsigned int t : {R_ARM_ABS32, R_ARM_REL32, R_ARM_ABS32_NOI, R_ARM_REL32_NOI})
    EXPECT_EQ(apply(t), A::DATA32) << t;
  for (unsigned int t : {R_ARM_PC24, R_ARM_JUMP24, R_ARM_PLT32})
    EXPECT_EQ(apply(t), A::ARM_BRANCH) << t;
  EXPECT_EQ(apply(R_ARM_CALL), A::ARM_CALL);
  EXPECT_EQ(apply(R_ARM_XPC25), A::ARM_BLX);
  EXPECT_EQ(apply(R_ARM_THM_CALL), A::THM_CALL);
  EXPECT_EQ(apply(R_ARM_THM_JUMP24), A::THM_BRANCH);
  EXPECT_EQ(apply(R_ARM_THM_XPC22), A::THM_BLX);
  // Relies on these types having consecutive numbers. The expected row is derived from the name:
  // THM picks the encoding, PREL the base, and MOVT part 1, the upper 16 bits, against part 0 for
  // the lower half.
  for (unsigned int t = R_ARM_MOVW_ABS_NC; t <= R_ARM_THM_MOVT_PREL; t++) {
    const arm_reloc_apply_row row = elf32_arm_reloc_apply_row(t);
    const std::string name = elf_arm_reloc_name(t);
    EXPECT_EQ(row.apply, name.find("THM") != std::string::npos ? A::THM_MOVW : A::MOVW) << name;
    EXPECT_EQ(row.base, name.find("PREL") != std::string::npos ? arm_reloc_base::PC : arm_reloc_base::ABS) << name;
    EXPECT_EQ(row.part, name.find("MOVT") != std::string::npos ? 1 : 0) << name;
    EXPECT_FALSE(row.check) << name;
  }
  for (unsigned int t = R_ARM_MOVW_BREL_NC; t <= R_ARM_THM_MOVW_BREL; t++) {
    const arm_reloc_apply_row row = elf32_arm_reloc_apply_row(t);
    const std::string name = elf_arm_reloc_name(t);
    EXPECT_EQ(row.base, arm_reloc_base::ABS) << name;
    EXPECT_EQ(row.part, name.find("MOVT") != std::string::npos ? 1 : 0) << name;
    // The two types are listed because the name does not decide it here: R_ARM_MOVT_BREL has no
    // _NC suffix either, yet its row must not ask for a check.
    EXPECT_EQ(row.check, t == R_ARM_MOVW_BREL || t == R_ARM_THM_MOVW_BREL) << name;
  }
  // R_ARM_LDR_PC_G0 has a number apart from the other group relocations, which form one run, so it
  // is added by hand.
  std::vector<unsigned int> groups = {R_ARM_LDR_PC_G0};
  for (unsigned int t = R_ARM_ALU_PC_G0_NC; t <= R_ARM_LDC_SB_G2; t++)
    groups.push_back(t);
  for (unsigned int t : groups) {
    const arm_reloc_apply_row row = elf32_arm_reloc_apply_row(t);
    const std::string name = elf_arm_reloc_name(t);
    // Skips the six characters of "R_ARM_" and takes the text up to the next underscore. In
    // R_ARM_LDRS_PC_G0 that underscore is at 10, which gives the four letters LDRS.
    const std::string family = name.substr(6, name.find('_', 6) - 6);
    const A want = family == "ALU"    ? A::ALU_GROUP
                   : family == "LDR"  ? A::LDR_GROUP
                   : family == "LDRS" ? A::LDRS_GROUP
                                      : A::LDC_GROUP;
    EXPECT_EQ(row.apply, want) << name;
    EXPECT_EQ(row.base, name.find("_PC_") != std::string::npos ? arm_reloc_base::PC : arm_reloc_base::SB) << name;
    // The digit after "_G" is the group number: R_ARM_ALU_PC_G1_NC must have part 1.
    EXPECT_EQ(row.part, name[name.find("_G") + 2] - '0') << name;
    EXPECT_EQ(row.check, name.find("_NC") == std::string::npos) << name;
    // Among the group families just the ALU rows carry tbit; the load and store families must
    // leave it clear.
    EXPECT_EQ(row.tbit, family == "ALU") << name;
  }
  // Four consecutive types, G0 to G3, whose part must equal their position in the run.
  for (unsigned int k = 0; k < 4; k++) {
    EXPECT_EQ(apply(R_ARM_THM_ALU_ABS_G0_NC + k), A::THM_ALU_ABS);
    EXPECT_EQ(elf32_arm_reloc_apply_row(R_ARM_THM_ALU_ABS_G0_NC + k).part, k);
  }
  for (unsigned int k = 0; k < 3; k++) {
    EXPECT_EQ(apply(R_ARM_ALU_PCREL_7_0 + k), A::ALU_PCREL);
    EXPECT_EQ(elf32_arm_reloc_apply_row(R_ARM_ALU_PCREL_7_0 + k).part, k);
  }
}

// A field that runs past the end of the contents is refused whole: the
// place's offset plus the family's width must lie inside.
TEST(ArmRelApply, FieldOutsideTheSectionIsOutOfRange)
{
  struct {
    unsigned int type;
    oxl_size_type offset;
  } cases[] = {
      {R_ARM_ABS32, 5},           {R_ARM_ABS32, 8}, {R_ARM_CALL, 6},    {R_ARM_THM_CALL, 6},
      {R_ARM_THM_MOVW_ABS_NC, 5}, {R_ARM_ABS16, 7}, {R_ARM_THM_PC8, 7}, {R_ARM_ABS8, 8},
      {R_ARM_LDR_PC_G0, 6},       {R_ARM_ABS12, 5}, {R_ARM_V4BX, 6},    {R_ARM_ABS32, ~oxl_size_type{0}},
  };
  // The contents are 8 bytes long. A 4-byte field at 5 would end at 9, a halfword at 7 also at 9,
  // and a byte at 8 lies just past the end. With offset ~0 the sum offset + 4 wraps to 3, so a
  // check that adds before comparing would accept it.
  for (const auto &c : cases) {
    std::vector<oxl_byte> bytes(8, 0);
    elf32_arm_reloc_output out;
    out.v4bx_mode = 1;
    elf32_arm_reloc r;
    r.type = c.type;
    r.S = 4;
    const auto res = elf32_arm_apply_reloc(out, r, {bytes.data(), bytes.size(), false}, c.offset);
    EXPECT_EQ(res.status, RELOC_STATUS_OUT_OF_RANGE) << elf_arm_reloc_name(c.type) << " at " << c.offset;
    EXPECT_EQ(bytes, std::vector<oxl_byte>(8, 0)) << elf_arm_reloc_name(c.type);
  }
  // The last whole field still fits.
  std::vector<oxl_byte> bytes(8, 0);
  elf32_arm_reloc r;
  r.type = R_ARM_ABS32;
  r.S = 0x11223344;
  EXPECT_EQ(elf32_arm_apply_reloc({}, r, {bytes.data(), bytes.size(), false}, 4).status, RELOC_STATUS_OK);
  // Little-endian 0x11223344 at offset 4 puts its top byte 0x11 in the last byte of the contents,
  // which shows that the whole field was written.
  EXPECT_EQ(bytes[7], 0x11);
}

TEST(ArmRelApply, MessagesNameThePlaceAndTheRelocation)
{
  oxl_test::MemFile m{"x"};
  oxl *abfd = oxl_test::open_memfile(m, "elf32-littlearm", "in.o");
  ASSERT_NE(abfd, nullptr);
  asection *text = oxl_make_section(abfd, ".text");
  ASSERT_NE(text, nullptr);
  // The first overflow is 0x9345 - 0x8004 = 0x1341: group 0 can take 0x1340, and the remaining 1
  // has no place in a checked relocation. The LDC row has 0x12042 - 0x8004 = 0xa03e; group 0 takes
  // 0xa000 and leaves 0x3e, which is no multiple of 4 as an LDC offset must be. Both messages show
  // the full value, not the remainder.
  struct {
    unsigned int type;
    uint32_t word;
    oxl_vma S;
    const char *symbol;
    arm_branch_type T;
    bool shared;
    reloc_status status;
    const char *message;
  } cases[] = {
      {R_ARM_ALU_PC_G0, 0xe2800000, 0x9345, nullptr, ARM_BRANCH_TO_ARM, false, RELOC_STATUS_OVERFLOW,
       "in.o(.text+0x4): overflow whilst splitting 0x1341 for group relocation R_ARM_ALU_PC_G0\n"},
      {R_ARM_LDC_SB_G1, 0xed905e00, 0x12042, nullptr, ARM_BRANCH_TO_ARM, false, RELOC_STATUS_OVERFLOW,
       "in.o(.text+0x4): overflow whilst splitting 0xa03e for group relocation R_ARM_LDC_SB_G1\n"},
      {R_ARM_ALU_PC_G1_NC, 0xe3a00000, 0x9000, nullptr, ARM_BRANCH_TO_ARM, false, RELOC_STATUS_OVERFLOW,
       "in.o(.text+0x4): only ADD or SUB instructions are allowed for ALU group relocations\n"},
      {R_ARM_ALU_PCREL_15_8, 0xe1a00000, 0x9000, nullptr, ARM_BRANCH_TO_ARM, false, RELOC_STATUS_OVERFLOW,
       "in.o(.text+0x4): only ADD or SUB instructions are allowed for ALU group relocations\n"},
      {R_ARM_XPC25, 0xfafffffe, 0x9000, "f", ARM_BRANCH_TO_ARM, false, RELOC_STATUS_OK,
       "in.o: warning: ARM BLX instruction targets ARM function 'f'\n"},
      {R_ARM_THM_XPC22, 0xf7ffeffe, 0x9000, nullptr, ARM_BRANCH_TO_THUMB, false, RELOC_STATUS_OK,
       "in.o: warning: Thumb BLX instruction targets Thumb function '(local)'\n"},
      {R_ARM_TLS_LE32, 0, 0x20000, "t", ARM_BRANCH_TO_ARM, true, RELOC_STATUS_NOT_SUPPORTED,
       "in.o(.text+0x4): R_ARM_TLS_LE32 relocation not permitted in shared object\n"},
  };
  for (const auto &c : cases) {
    std::vector<oxl_byte> bytes(12, 0);
    oxl_contents contents{bytes.data(), bytes.size(), false};
    const bool thumb = c.type == R_ARM_THM_XPC22;
    // The field sits at offset 4, which is where the +0x4 in the messages comes from. The Thumb
    // word goes in as two halfwords, leading one first.
    contents.put(4, thumb ? 2 : 4, thumb ? c.word >> 16 : c.word);
    if (thumb)
      contents.put(6, 2, c.word & 0xffff);
    elf32_arm_reloc_output out;
    out.shared = c.shared;
    // A TLS segment is present for all rows, so the refusal of R_ARM_TLS_LE32 comes from the
    // shared flag and not from missing TLS data.
    out.has_tls = true;
    out.tls_vma = 0x20000;
    elf32_arm_reloc r;
    r.type = c.type;
    r.S = c.S;
    r.P = 0x8004;
    r.SB = 0x8004;
    r.T = c.T;
    r.input = abfd;
    r.section = text;
    // Null in the Thumb BLX row; the message then has to say '(local)' in place of a name.
    r.symbol_name = c.symbol;
    elf32_arm_reloc_result res{};
    const std::string err = capture_stderr([&] { res = elf32_arm_apply_reloc(out, r, contents, 4); });
    EXPECT_EQ(res.status, c.status) << c.message;
    // A search rather than a comparison, so other output around the message does not matter.
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  oxl_close(abfd);
}

// The literal of a descriptor access points back at the instruction that
// adds it to the PC (ARM ADD, Thumb ADD or BL/BLX): the value is the
// descriptor's address as that instruction reads the PC.
TEST(ArmRelApply, TlsGotdescFindsItsInstruction)
{
  // With S - P = 0x17ff8 and a distance of 8, the ARM rows show adjustments of -8 for ADD and -4
  // for BL. With the Thumb distance of 9 they are -5 for ADD and -6 for BLX: 0x17ff8 + 9 - 5 =
  // 0x17ffc. Refused rows keep the distance in the literal.
  struct {
    bool thumb;
    uint32_t insn;  // at offset 0 (0x8000); the literal at offset 8 (P 0x8008)
    reloc_status status;
    uint32_t word;  // the literal after: adjustment + S - P + distance
  } cases[] = {
      {false, 0xe08f0000, RELOC_STATUS_OK, 0x17ff8},  // ADD r0, pc, r0: PC 0x8008 + word = S
      {false, 0xeb000000, RELOC_STATUS_OK, 0x17ffc},  // BL
      {true, 0x4478, RELOC_STATUS_OK, 0x17ffc},       // ADD r0, pc: PC 0x8004 + word = S
      {true, 0xf000e800, RELOC_STATUS_OK, 0x17ffb},   // BLX
      {false, 0xe1a00000, RELOC_STATUS_NOT_SUPPORTED, 8}, {true, 0xf3af8000, RELOC_STATUS_NOT_SUPPORTED, 9},
  };
  for (const auto &c : cases) {
    std::vector<oxl_byte> bytes(12, 0);
    oxl_contents contents{bytes.data(), bytes.size(), false};
    // The value tells the length of a Thumb instruction: above 0xffff it needs two halfwords,
    // while 0x4478 is a single one at offset 0.
    if (c.thumb && c.insn > 0xffff) {
      contents.put(0, 2, c.insn >> 16);
      contents.put(2, 2, c.insn & 0xffff);
    } else {
      contents.put(0, c.thumb ? 2 : 4, c.insn);
    }
    contents.put(8, 4, c.thumb ? 9 : 8);  // the distance back, bit 0 for Thumb
    elf32_arm_reloc r;
    r.type = R_ARM_TLS_GOTDESC;
    r.S = 0x20000;
    r.P = 0x8008;
    r.from_got_tables = true;
    EXPECT_EQ(elf32_arm_apply_reloc({}, r, contents, 8).status, c.status) << std::hex << c.insn;
    uint64_t word = 0;
    contents.get(8, 4, &word);
    EXPECT_EQ(word, c.word) << std::hex << c.insn;
  }
  // A distance reaching before the section.
  std::vector<oxl_byte> bytes(8, 0);
  oxl_contents contents{bytes.data(), bytes.size(), false};
  // From offset 4 a distance of 12 leads to -8. The instruction must not be fetched from there, so
  // the result is out of range rather than an unsupported instruction.
  contents.put(4, 4, 12);
  elf32_arm_reloc r;
  r.type = R_ARM_TLS_GOTDESC;
  r.from_got_tables = true;
  EXPECT_EQ(elf32_arm_apply_reloc({}, r, contents, 4).status, RELOC_STATUS_OUT_OF_RANGE);
}

// The rewrites of a relaxed descriptor sequence, global symbol (to
// initial-exec) and local (to local-exec).
TEST(ArmRelApply, TlsDescriptorSequencesRelax)
{
  // In the global R_ARM_TLS_GOTDESC rows the literal is lowered by the same adjustments as for
  // ADD: 0x10 - 8 = 0x08 for ARM and 0x11 - 5 = 0x0c when bit 0 marks Thumb. A local symbol gives
  // 0. These rows expect CONTINUE, not OK.
  struct {
    unsigned int type;
    bool local, thumb2;
    unsigned int width;  // of the word, bytes; 4 with a Thumb type: two halfwords
    uint32_t before, after;
    reloc_status status;
  } cases[] = {
      {R_ARM_TLS_GOTDESC, false, false, 4, 0x10, 0x08, RELOC_STATUS_CONTINUE},
      {R_ARM_TLS_GOTDESC, false, false, 4, 0x11, 0x0c, RELOC_STATUS_CONTINUE},
      {R_ARM_TLS_GOTDESC, true, false, 4, 0x11, 0, RELOC_STATUS_CONTINUE},
      {R_ARM_TLS_CALL, false, false, 4, 0xfa000000, 0xe79f0000, RELOC_STATUS_OK},
      {R_ARM_TLS_CALL, true, false, 4, 0xfa000000, 0xe1a00000, RELOC_STATUS_OK},
      {R_ARM_THM_TLS_CALL, false, true, 4, 0xf000e800, 0x44786800, RELOC_STATUS_OK},
      {R_ARM_THM_TLS_CALL, true, true, 4, 0xf000e800, 0xf3af8000, RELOC_STATUS_OK},
      {R_ARM_THM_TLS_CALL, true, false, 4, 0xf000e800, 0xbf00bf00, RELOC_STATUS_OK},
      {R_ARM_TLS_DESCSEQ, false, false, 4, 0xe08f2001, 0xe08f2001, RELOC_STATUS_OK},  // add r2, pc, r1
      {R_ARM_TLS_DESCSEQ, true, false, 4, 0xe08f2001, 0xe1a02001, RELOC_STATUS_OK},   // mov r2, r1
      {R_ARM_TLS_DESCSEQ, false, false, 4, 0xe5921004, 0xe5921000, RELOC_STATUS_OK},  // ldr r1, [r2]
      {R_ARM_TLS_DESCSEQ, true, false, 4, 0xe5921004, 0xe1a00000, RELOC_STATUS_OK},
      {R_ARM_TLS_DESCSEQ, false, false, 4, 0xe12fff31, 0xe1a00001, RELOC_STATUS_OK},  // mov r0, r1
      {R_ARM_TLS_DESCSEQ, true, false, 4, 0xe12fff31, 0xe1a00000, RELOC_STATUS_OK},
      {R_ARM_TLS_DESCSEQ, false, false, 4, 0xe3a00000, 0xe3a00000, RELOC_STATUS_NOT_SUPPORTED},
      {R_ARM_THM_TLS_DESCSEQ, false, false, 2, 0x447a, 0x447a, RELOC_STATUS_OK},  // add r2, pc
      {R_ARM_THM_TLS_DESCSEQ, true, false, 2, 0x447a, 0x46c0, RELOC_STATUS_OK},
      {R_ARM_THM_TLS_DESCSEQ, false, false, 2, 0x6851, 0x6811, RELOC_STATUS_OK},  // ldr r1, [r2]
      {R_ARM_THM_TLS_DESCSEQ, true, false, 2, 0x6851, 0x46c0, RELOC_STATUS_OK},
      {R_ARM_THM_TLS_DESCSEQ, false, false, 2, 0x4788, 0x4608, RELOC_STATUS_OK},  // mov r0, r1
      {R_ARM_THM_TLS_DESCSEQ, true, false, 2, 0x4788, 0x46c0, RELOC_STATUS_OK},
      {R_ARM_THM_TLS_DESCSEQ, false, false, 2, 0xbf00, 0xbf00, RELOC_STATUS_NOT_SUPPORTED},
      {R_ARM_TLS_LE32, false, false, 4, 0, 0, RELOC_STATUS_NOT_SUPPORTED},
  };
  for (const auto &c : cases) {
    std::vector<oxl_byte> bytes(4, 0);
    // Big-endian here, so the relaxations are also seen to respect the byte order; a fixed
    // little-endian access would misread the instruction.
    oxl_contents contents{bytes.data(), bytes.size(), true};
    // Of the 4-byte rows just R_ARM_THM_TLS_CALL is stored as two halfwords. The literals and the
    // ARM instructions are plain 32-bit words.
    const bool pair = c.width == 4 && c.type == R_ARM_THM_TLS_CALL;
    auto get = [&] {
      uint64_t hi = 0, lo = 0;
      contents.get(0, pair ? 2 : c.width, &hi);
      if (pair)
        contents.get(2, 2, &lo);
      return static_cast<uint32_t>(pair ? hi << 16 | lo : hi);
    };
    if (pair) {
      contents.put(0, 2, c.before >> 16);
      contents.put(2, 2, c.before & 0xffff);
    } else {
      contents.put(0, c.width, c.before);
    }
    elf32_arm_reloc_output out;
    // Decides the filler for a local Thumb call: one wide 0xf3af8000 with thumb2, two halfwords
    // 0xbf00 without.
    out.thumb2 = c.thumb2;
    elf32_arm_reloc r;
    r.type = c.type;
    EXPECT_EQ(elf32_arm_tls_relax(out, r, c.local, contents, 0).status, c.status) << std::hex << c.before;
    // Also compared for refused rows, whose word must be the same before and after.
    EXPECT_EQ(get(), c.after) << std::hex << elf_arm_reloc_name(c.type) << " " << c.before;
  }
}

TEST(ArmRelApply, TlsTrampolineMessagesShowTheInstruction)
{
  oxl_test::MemFile m{"x"};
  oxl *abfd = oxl_test::open_memfile(m, "elf32-littlearm", "in.o");
  ASSERT_NE(abfd, nullptr);
  asection *text = oxl_make_section(abfd, ".text");
  ASSERT_NE(text, nullptr);
  // Little-endian, these bytes read as the ARM word 0xbf00bf00 at offset 0 and as the Thumb
  // halfwords 0xf3af and 0x8000 at offset 4, so one buffer serves all the messages.
  std::vector<oxl_byte> bytes = {0x00, 0xbf, 0x00, 0xbf, 0xaf, 0xf3, 0x00, 0x80};
  oxl_contents contents{bytes.data(), bytes.size(), false};
  elf32_arm_reloc r;
  r.type = R_ARM_THM_TLS_DESCSEQ;
  r.input = abfd;
  r.section = text;
  std::string err = capture_stderr([&] { elf32_arm_tls_relax({}, r, false, contents, 4); });
  // The message must show both halfwords of a 32-bit Thumb instruction, although the sequence
  // instructions that can be relaxed are 2 bytes long.
  EXPECT_NE(err.find("in.o(.text+0x4): unexpected Thumb instruction '0xf3af8000' in TLS trampoline"),
            std::string::npos)
      << err;
  r.type = R_ARM_TLS_DESCSEQ;
  err = capture_stderr([&] { elf32_arm_tls_relax({}, r, false, contents, 0); });
  EXPECT_NE(err.find("in.o(.text+0): unexpected ARM instruction '0xbf00bf00' in TLS trampoline"), std::string::npos)
      << err;
  r.type = R_ARM_TLS_GOTDESC;
  r.from_got_tables = true;
  // Replaces the Thumb instruction with a literal whose distance of 4 leads back to offset 0; bit
  // 0 is clear, so that word is reported as ARM. This has to come after the Thumb check above,
  // which still needs the old bytes.
  contents.put(4, 4, 4);
  err = capture_stderr([&] { elf32_arm_apply_reloc({}, r, contents, 4); });
  EXPECT_NE(err.find("in.o(.text+0x4): unexpected ARM instruction '0xbf00bf00' referenced by TLS_GOTDESC"),
            std::string::npos)
      << err;
  oxl_close(abfd);
}

// A TLS block at 0x20000 aligned to 2^power; the thread pointer lies 8
// bytes (rounded up to the alignment) before it.
TEST(ArmRelApply, StaticTlsWords)
{
  elf32_arm_reloc_output out;
  // Without a TLS segment the offset is 0, whatever address is passed in.
  EXPECT_EQ(elf32_arm_static_tls_words(out, 0x20010).ie_offset, 0u);
  out.has_tls = true;
  out.tls_vma = 0x20000;
  // The symbol lies 0x10 into the block. For powers 2 and 3 the 8 bytes stay 8, giving 0x18; for
  // power 4 they round up to 16, giving 0x20.
  for (const auto &[power, ie] : {std::pair{2u, 0x18u}, std::pair{3u, 0x18u}, std::pair{4u, 0x20u}}) {
    out.tls_alignment_power = power;
    const elf32_arm_static_tls w = elf32_arm_static_tls_words(out, 0x20010);
    EXPECT_EQ(w.gd_module, 1u);
    EXPECT_EQ(w.gd_offset, 0x10u);
    EXPECT_EQ(w.ie_offset, ie) << power;
  }
}

// Descriptors go behind the jump table of .got.plt, inside it.
TEST(ArmRelApply, TlsDescriptorsStayInsideGotPlt)
{
  oxl_test::MemFile m{"x"};
  oxl *out = oxl_test::open_memfile(m, "elf32-bigarm", "out");
  ASSERT_NE(out, nullptr);
  asection *gotplt = oxl_make_section(out, ".got.plt");
  ASSERT_NE(gotplt, nullptr);
  std::vector<oxl_byte> bytes(24, 0xee);
  // The section borrows the vector's buffer. The pointer is cleared again before oxl_close, so
  // that the library is not left holding memory that the vector owns.
  gotplt->contents = bytes.data();
  gotplt->size = bytes.size();
  // The descriptor starts at 12 + 4 = 16 and takes 8 bytes, ending exactly at the section size of
  // 24. Its first word is zero filled over 0xee and the second... holds the argument in big-endian
  // order.
  EXPECT_TRUE(elf32_arm_put_tlsdesc(out, gotplt, 12, 4, 0x80000003));
  EXPECT_EQ(bytes, (std::vector<oxl_byte>{0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee,
                                          0xee, 0xee, 0xee, 0xee, 0x80, 0x00, 0x00, 0x03, 0,    0,    0,    0}));
  EXPECT_FALSE(elf32_arm_put_tlsdesc(out, gotplt, 12, 8, 0));
  // 12 plus this offset wraps around to 7, which would look as if it lay well inside the section.
  // The call must be refused nevertheless.
  EXPECT_FALSE(elf32_arm_put_tlsdesc(out, gotplt, 12, ~oxl_vma{0} - 4, 0));
  EXPECT_EQ(bytes[23], 0);
  gotplt->contents = nullptr;
  oxl_close(out);
}

// Fixups are written in the output's byte order until the section is full.
TEST(ArmRelApply, RofixupsStayInsideTheirSection)
{
  for (const char *target : {"elf32-littlearm", "elf32-bigarm"}) {
    oxl_test::MemFile m{"x"};
    oxl *out = oxl_test::open_memfile(m, target, "out");
    ASSERT_NE(out, nullptr);
    asection *fix = oxl_make_section(out, ".rofixup");
    ASSERT_NE(fix, nullptr);
    // Room for exactly two 4-byte fixups, so the third call meets a full section. It must fail
    // without raising reloc_count.
    std::vector<oxl_byte> bytes(8, 0);
    fix->contents = bytes.data();
    fix->size = bytes.size();
    EXPECT_TRUE(arm_elf_add_rofixup(out, fix, 0x11223344));
    EXPECT_TRUE(arm_elf_add_rofixup(out, fix, 0x55667788));
    EXPECT_FALSE(arm_elf_add_rofixup(out, fix, 0x99));
    EXPECT_EQ(fix->reloc_count, 2u);
    const bool big = std::string(target) == "elf32-bigarm";
    // The first byte belongs to the first fixup and the last byte to the second, so the two checks
    // cover order in the section as well as byte order.
    EXPECT_EQ(bytes[0], big ? 0x11 : 0x44) << target;
    EXPECT_EQ(bytes[7], big ? 0x88 : 0x55) << target;
    // Detaches the vector's buffer before oxl_close. The call in between must return false with no
    // contents to write to.
    fix->contents = nullptr;
    EXPECT_FALSE(arm_elf_add_rofixup(out, fix, 0x99));
    oxl_close(out);
  }
}

// tst r3, #1 / moveq pc, r3 / bx r3, as llvm-mc encodes them.
TEST(ArmRelApply, V4bxVeneerBodies)
{
  std::vector<oxl_byte> bytes(16, 0);
  oxl_contents veneers{bytes.data(), bytes.size(), false};
  // The body is three ARM instructions, 12 bytes, so at offset 4 it just fills the 16 bytes and at
  // offset 8 it would end at 20 and is refused. The register number 3 appears in each word:
  // 0xe3130001, 0x01a0f003 and 0xe12fff13.
  EXPECT_TRUE(elf32_arm_put_v4bx_veneer(veneers, 4, 3));
  EXPECT_EQ(bytes, (std::vector<oxl_byte>{0, 0, 0, 0, 0x01, 0x00, 0x13, 0xe3, 0x03, 0xf0, 0xa0, 0x01, 0x13, 0xff, 0x2f,
                                          0xe1}));
  EXPECT_FALSE(elf32_arm_put_v4bx_veneer(veneers, 8, 3));
}

// hello-le.o is built for ARMv7-A, hello-thumb.o for ARMv7-M, arch-v4t.o
// for ARMv4T.
TEST(ArmRelApply, OutputFactsComeFromTheAttributes)
{
  struct {
    const char *file;
    bool thumb2, thumb2_bl, thumb_only;
    unsigned int arch;
  } cases[] = {
      {"hello-le.o", true, true, false, TAG_CPU_ARCH_V7},
      {"hello-thumb.o", true, true, true, TAG_CPU_ARCH_V7},
      {"arch-v4t.o", false, false, false, TAG_CPU_ARCH_V4T},
  };
  for (const auto &c : cases) {
    const std::string path = std::string(KORVEL_FIXTURES) + "/arm/" + c.file;
    oxl *abfd = oxl_openr(path.c_str(), nullptr);
    ASSERT_NE(abfd, nullptr);
    ASSERT_TRUE(oxl_check_format(abfd, OXL_FORMAT_OBJECT));
    const elf32_arm_reloc_output out = elf32_arm_reloc_output_of(abfd);
    EXPECT_EQ(out.thumb2, c.thumb2) << c.file;
    EXPECT_EQ(out.thumb2_bl, c.thumb2_bl) << c.file;
    EXPECT_EQ(out.thumb_only, c.thumb_only) << c.file;
    EXPECT_EQ(out.cpu_arch, c.arch) << c.file;
    // Stays false for all three files, the ARMv7 ones included, so a caller cannot take it from
    // the attributes this way.
    EXPECT_FALSE(out.use_blx);
    oxl_close(abfd);
  }
}

// Each step takes the highest set bit, widens it to an even bit position and cuts out 8 bits. For
// 0x12345 group 0 is 0x12000 with 0x345 left, group 1 is 0x344 with 1 left, and group 2 takes the
// 1.
TEST(ArmRelApply, GroupSplitting)
{
  struct {
    uint32_t value;
    // The number of the last group to split off; -1 splits nothing and returns the value itself as
    // the residual.
    int n;
    // The encoding is an ARM immediate: a 4-bit rotation, counted in steps of two, above 8 bits.
    // 0x12000 is 0x48 shifted left by 10, a rotation right by 22, so the result is 0xb48.
    uint32_t encoded, residual;
  } cases[] = {
      {0x12345, -1, 0, 0x12345},
      {0x12345, 0, 0xb48, 0x345},
      {0x12345, 1, 0xfd1, 0x1},
      {0x12345, 2, 0x001, 0},
      {0, 2, 0, 0},
      {0xff, 0, 0xff, 0},
      {0xc0000003, 0, 0x4c0, 3},
      {0x1fe, 0, 0xf7f, 2},
      {0x80000000, 0, 0x480, 0},
  };
  for (const auto &c : cases) {
    // A value that no row expects, so a call that leaves the residual unwritten is noticed.
    uint32_t residual = 0xdead;
    EXPECT_EQ(calculate_group_reloc_mask(c.value, c.n, &residual), c.encoded) << std::hex << c.value << " " << c.n;
    EXPECT_EQ(residual, c.residual) << std::hex << c.value << " " << c.n;
  }
}

TEST(ArmRelApply, RelAddendsAsTheFieldsEncodeThem)
{
  // The MOV rows show that the 16-bit immediate is signed: 0xa000 in the MOVT gives -0x6000, and
  // 0xfff0 gives -16. ALU and LDRS take their sign from the instruction, a SUB or a cleared up
  // bit, and ABS32 is sign-extended to 64 bits.
  struct {
    unsigned int type;
    bool thumb;
    uint32_t word;
    int64_t addend;
  } cases[] = {
      {R_ARM_CALL, false, 0xebfffffe, -8},
      {R_ARM_THM_CALL, true, 0xf7fffffe, -4},
      {R_ARM_THM_JUMP19, true, 0xf43faffe, -4},
      {R_ARM_MOVT_ABS, false, 0xe34a0000, -0x6000},
      {R_ARM_THM_MOVW_ABS_NC, true, 0xf64f79f0, -16},
      {R_ARM_ALU_PC_G0_NC, false, 0xe24f0008, -8},
      {R_ARM_LDRS_PC_G0, false, 0xe14f00d8, -8},
      {R_ARM_THM_PC8, false, 0x48ff, -4},
      {R_ARM_ABS32, false, 0x80000000, -0x80000000LL},
  };
  for (const auto &c : cases) {
    std::vector<oxl_byte> bytes(4, 0);
    oxl_contents contents{bytes.data(), bytes.size(), false};
    // The flag means two halfwords here, not Thumb code as such: R_ARM_THM_PC8 has it false
    // because its instruction is a single halfword, stored with width 2 below.
    if (c.thumb) {
      contents.put(0, 2, c.word >> 16);
      contents.put(2, 2, c.word & 0xffff);
    } else {
      contents.put(0, c.type == R_ARM_THM_PC8 ? 2 : 4, c.word);
    }
    int64_t addend = 0;
    EXPECT_TRUE(elf32_arm_rel_addend(c.type, contents, 0, &addend)) << elf_arm_reloc_name(c.type);
    EXPECT_EQ(addend, c.addend) << elf_arm_reloc_name(c.type);
  }
  std::vector<oxl_byte> bytes(4, 0);
  int64_t addend = 1;
  // A 4-byte field at offset 2 would end at 6 in 4 bytes. The call returns false and must still
  // set the addend to 0, which is why it starts at 1.
  EXPECT_FALSE(elf32_arm_rel_addend(R_ARM_ABS32, {bytes.data(), bytes.size(), false}, 2, &addend));
  EXPECT_EQ(addend, 0);
}

}  // namespace
