// The opcodes of a DWARF line program, written into a test's builder.  A
// builder derives from LineOps<itself> and gives the bytes the opcodes go
// to (`line_ops()`) and the size of an address (`line_addr_size()`); every
// opcode returns the builder, so calls chain with the builder's own ones.
#ifndef TESTS_COMMON_DWARF_LINE_OPS_H
#define TESTS_COMMON_DWARF_LINE_OPS_H

#include "byte_builder.h"

#include <cstdint>

namespace korvel_test {

template <class Self>
struct LineOps {
  Self &set_address(uint64_t a)
  {
    int n = self().line_addr_size();
    extended(1 + n, 2).un(a, n);
    return self();
  }
  Self &end_sequence()
  {
    extended(1, 1);
    return self();
  }
  Self &discriminator(uint64_t d)
  {
    extended(1 + Bytes().uleb(d).size(), 4).uleb(d);
    return self();
  }
  Self &copy()
  {
    out().u8(1);
    return self();
  }
  Self &advance_pc(uint64_t n)
  {
    out().u8(2).uleb(n);
    return self();
  }
  Self &advance_line(int64_t n)
  {
    out().u8(3).sleb(n);
    return self();
  }
  Self &set_file(uint64_t n)
  {
    out().u8(4).uleb(n);
    return self();
  }

private:
  Self &self() { return static_cast<Self &>(*this); }
  Bytes &out() { return self().line_ops(); }
  // An extended opcode of len bytes (the opcode included); its operands
  // follow.
  Bytes &extended(uint64_t len, uint8_t opcode) { return out().u8(0).uleb(len).u8(opcode); }
};

}  // namespace korvel_test

#endif
