// Verilog memory images, written only: for each block of loaded bytes an
// address line "@XXXXXXXX", then lines of up to 16 bytes, each byte two
// upper-case digits and a blank; every line ends with CR LF.  The target
// has no recogniser, so it is used only when named for output.

#include "plain.h"

namespace {

// Bytes per line.
constexpr oxl_size_type VERILOG_LINE = 16;

using verilog_data = plain::block_list;

bool verilog_mkobject(oxl *abfd)
{
  auto *tdata = static_cast<verilog_data *>(oxl_zalloc(abfd, sizeof(verilog_data)));
  if (tdata == nullptr)
    return false;
  abfd->format_data = tdata;
  return true;
}

bool verilog_set_arch_mach(oxl *abfd, oxl_architecture arch, unsigned long mach)
{
  if (arch == OXL_ARCH_UNKNOWN) {
    abfd->arch_info = &oxl_default_arch_struct;
    return true;
  }
  return oxl_default_set_arch_mach(abfd, arch, mach);
}

bool verilog_set_section_contents(oxl *abfd, asection *section, const void *location, file_ptr offset,
                                  oxl_size_type count)
{
  if (count == 0 || (section->flags & (OXL_SEC_ALLOC | OXL_SEC_LOAD)) != (OXL_SEC_ALLOC | OXL_SEC_LOAD))
    return true;
  auto *tdata = static_cast<verilog_data *>(abfd->format_data);
  return plain::add_block(abfd, tdata, section->lma + static_cast<oxl_vma>(offset), location, count);
}

bool verilog_write_address(oxl *abfd, oxl_vma address)
{
  char buffer[12];
  buffer[0] = '@';
  for (int i = 0; i < 4; i++)
    plain::put_hex2(buffer + 1 + 2 * i, static_cast<unsigned int>(address >> (24 - 8 * i)) & 0xff);
  buffer[9] = '\r';
  buffer[10] = '\n';
  return oxl_bwrite(buffer, 11, abfd) == 11;
}

bool verilog_write_record(oxl *abfd, const oxl_byte *data, oxl_size_type count)
{
  char buffer[VERILOG_LINE * 3 + 2];
  char *dst = buffer;
  for (oxl_size_type i = 0; i < count; i++) {
    plain::put_hex2(dst, data[i]);
    dst[2] = ' ';
    dst += 3;
  }
  *dst++ = '\r';
  *dst++ = '\n';
  oxl_size_type wrote = static_cast<oxl_size_type>(dst - buffer);
  return oxl_bwrite(buffer, wrote, abfd) == wrote;
}

bool verilog_write_object_contents(oxl *abfd)
{
  auto *tdata = static_cast<verilog_data *>(abfd->format_data);
  for (plain::data_block *list = tdata->head; list != nullptr; list = list->next) {
    if (!verilog_write_address(abfd, list->where))
      return false;
    const oxl_byte *p = list->data;
    for (oxl_size_type left = list->size; left > 0;) {
      oxl_size_type now = left < VERILOG_LINE ? left : VERILOG_LINE;
      if (!verilog_write_record(abfd, p, now))
        return false;
      p += now;
      left -= now;
    }
  }
  return true;
}

// Written only: no recogniser, and links are refused.
constexpr oxl_target make_verilog_vec()
{
  oxl_target t = oxl_target_defaults("verilog", OXL_FLAVOUR_VERILOG, OXL_ENDIAN_UNKNOWN);
  t.object_flags = 0x1bf;
  t.section_flags = 0x177;
  t.set_format[OXL_FORMAT_OBJECT] = verilog_mkobject;
  t.write_contents[OXL_FORMAT_OBJECT] = verilog_write_object_contents;
  t.get_symtab_upper_bound = _oxl_long_oxl_n1_error;
  t.set_arch_mach = verilog_set_arch_mach;
  t.set_section_contents = verilog_set_section_contents;
  oxl_target_refuse_links(t);
  return t;
}

}  // namespace

constinit const oxl_target verilog_vec = make_verilog_vec();
