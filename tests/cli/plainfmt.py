"""Hand-written Intel hex, S-record and Tektronix hex files for the program
cases, with the record checksums computed here.

Intel hex: ":" count, address (2 bytes), type, data, and a checksum that
makes all bytes of the record add up to 0 modulo 256.  S-records: "S" type,
count (of address, data and checksum bytes), address (2, 3 or 4 bytes),
data, and the ones' complement of the low byte of the sum of count,
address and data.  Tektronix hex: "%", the length (characters after the
"%" up to the end of the data), the type, a checksum (low byte of the sum
of the digit values of length, type and data: 0-9, A-Z 10-35, "$" 36, "%"
37, "." 38, "_" 39, a-z 40-65) and the data; a number is a digit giving
its count of digits and then the digits; a name likewise.
"""


def ihex(addr, rtype, data=b""):
    body = bytes([len(data), addr >> 8, addr & 0xFF, rtype]) + data
    return ":" + body.hex().upper() + "%02X" % (-sum(body) & 0xFF)


SREC_ADDRESS_BYTES = {0: 2, 1: 2, 2: 3, 3: 4, 5: 2, 7: 4, 8: 3, 9: 2}


def srec(rtype, addr, data=b""):
    n = SREC_ADDRESS_BYTES[rtype]
    body = bytes([n + len(data) + 1]) + addr.to_bytes(n, "big") + data
    return "S%d" % rtype + body.hex().upper() + "%02X" % (~sum(body) & 0xFF)


def tek_value(v):
    digits = "%X" % v
    return "%X" % (len(digits) & 0xF) + digits


def tek_name(s):
    return "%X" % (len(s) & 0xF) + s


def tek_digit(c):
    if c.isdigit():
        return ord(c) - ord("0")
    if "A" <= c <= "Z":
        return ord(c) - ord("A") + 10
    if "a" <= c <= "z":
        return ord(c) - ord("a") + 40
    return {"$": 36, "%": 37, ".": 38, "_": 39}.get(c, 0)


def tek(rtype, data):
    length = "%02X" % (len(data) + 5)
    return "%" + length + rtype + "%02X" % (sum(map(tek_digit, length + rtype + data)) & 0xFF) + data


# Records worked out by hand, so that the helpers above are checked too.
assert ihex(0, 4, b"\x08\x00") == ":020000040800F2"
assert ihex(0, 1) == ":00000001FF"
assert srec(9, 0x1000) == "S9031000EC"
assert tek("8", "10") == "%0781010"

FLASH = b"Hello from flash\0"
CHECKED = b"checksum test 42"

# .sec1: 32 bytes at 0 (two records), .sec2: 4 bytes at 0x30.
TWO_SECTIONS = "\n".join([ihex(0x00, 0, bytes(range(16))), ihex(0x10, 0, FLASH[:16]),
                          ihex(0x30, 0, b"\xde\xad\xbe\xef"), ihex(0, 1)]) + "\n"
# An extended linear address record puts the data at 0x08000000; CR LF ends.
EXTENDED = "\r\n".join([ihex(0, 4, b"\x08\x00"), ihex(0, 0, b"ARM!" * 4), ihex(0, 1)]) + "\r\n"
EXTENDED_DATA_AT = len(ihex(0, 4, b"\x08\x00")) + 2
# The second record's checksum is one too high: the count, address, type and
# data bytes sum to 0x5D9 (1497), so 39 would bring them to 0 mod 256.
_GOOD = ihex(0x10, 0, CHECKED)
BAD_CHECKSUM = "\n".join([ihex(0, 0, b"first record ok!"), _GOOD[:-2] + "%02X" % (int(_GOOD[-2:], 16) + 1),
                          ihex(0, 1)]) + "\n"
BAD_CHECKSUM_VALUES = (39, 40)
assert int(_GOOD[-2:], 16) == 39
# The file ends inside the second record's header.
TRUNCATED = ihex(0, 0, b"first record ok!") + "\n" + ihex(0x10, 0, b"second")[:7]

# S1 records at 0x1000 and 0x1010, contiguous, but an S5 between them ends
# the first section.
SREC_SPLIT = "\r\n".join([srec(0, 0, b"hdr"), srec(1, 0x1000, b"0123456789abcdef"), srec(5, 2),
                          srec(1, 0x1010, b"ghijklmnopqrstuv"), srec(9, 0x1000)]) + "\r\n"
SREC_CONTIGUOUS = "\r\n".join([srec(1, 0x1000, b"0123456789abcdef"), srec(1, 0x1010, b"ghijklmnopqrstuv"),
                               srec(9, 0x1000)]) + "\r\n"

# A data record of 20 bytes at 0x1000 and the section record that makes
# .text of them, with a global symbol; then the end record.
TEK_DATA = b"Tektronix hex\0\x01\x02\x03\x04\x05\x06"
TEKHEX = "\n".join([
    tek("6", tek_value(0x1000) + TEK_DATA.hex().upper()),
    tek("3", tek_name(".text") + "1" + tek_value(0x1000) + tek_value(0x1000 + len(TEK_DATA))
        + "0" + tek_name("start") + tek_value(0x1000)),
    "%0781010",
]) + "\n"

RAW = b"\x00\x01raw bytes here\x00\xff" * 3
