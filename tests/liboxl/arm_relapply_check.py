#!/usr/bin/env python3
"""Checks the words of the ARM relocation table (tests/fixtures/arm/relapply-cases.txt)
against the assembler: every case's input word must be what llvm-mc makes of its
input text (assembled against an undefined `ext`, so that a REL addend stays in
place), and its expected word what llvm-mc makes of its expected text.  Both are
assembled at P modulo 4; pc-relative expected texts give the offset from the PC
that the instruction reads (P + 8 for ARM, P + 4 for Thumb, aligned for BLX and
literal loads), as the assembler's '#offset' operands do.  The table test of the library then
applies the relocations and compares with these words.

  arm_relapply_check.py CASES [LLVM_MC]          check; exit 1 on a difference
  arm_relapply_check.py --fill CASES [LLVM_MC]   print the table with the words the
                                                 assembler gives (for '?' placeholders)
  arm_relapply_check.py --seeds DIR CASES        write each case as a seed of the
                                                 fuzz/arm_relapply.cpp target into DIR

A case line: type S P A T isa flags input expected status ; input text ; expected text.
isa is a (ARM) or t (Thumb); a 4-byte Thumb word is two halfwords, the first high.
An expected word '=' means the place is left as it was.  Texts are instructions or
directives, several joined by ' / '; '-' skips the check.
"""
import os
import struct
import subprocess
import sys
import tempfile


def parse(path):
    cases = []
    with open(path) as f:
        for n, line in enumerate(f, 1):
            body = line.split('#', 1)[0] if line.lstrip().startswith('#') else line
            if not body.strip():
                continue
            parts = [p.strip() for p in line.rstrip('\n').split(';')]
            if len(parts) != 3:
                sys.exit(f'{path}:{n}: expected three ;-separated parts')
            fields = parts[0].split()
            if len(fields) != 10:
                sys.exit(f'{path}:{n}: expected 10 fields, got {len(fields)}')
            cases.append({'line': n, 'text': line.rstrip('\n'), 'fields': fields,
                          'in_text': parts[1], 'ex_text': parts[2]})
    return cases


def sections(obj):
    """Section name -> bytes of a little-endian ELF32 file."""
    data = open(obj, 'rb').read()
    shoff, = struct.unpack_from('<I', data, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from('<HHH', data, 0x2e)
    hdrs = [struct.unpack_from('<IIIIIIIIII', data, shoff + i * shentsize) for i in range(shnum)]
    strtab = hdrs[shstrndx]
    out = {}
    for h in hdrs:
        end = data.index(b'\0', strtab[4] + h[0])
        name = data[strtab[4] + h[0]:end].decode()
        out[name] = data[h[4]:h[4] + h[5]] if h[1] != 8 else b''
    return out


def insns(text, isa):
    return ('.arm' if isa == 'a' else '.thumb') + '\n' + '\n'.join(text.split(' / '))


def word_of(blob, off, width, isa):
    b = blob[off:off + width]
    if len(b) < width:
        return None
    if width == 1:
        return b[0]
    if width == 2:
        return struct.unpack('<H', b)[0]
    if isa == 't':
        hi, lo = struct.unpack('<HH', b)
        return hi << 16 | lo
    return struct.unpack('<I', b)[0]


def arm_immediate(w):
    """The value of an ARM data-processing immediate word, or None."""
    if w >> 25 & 7 != 1 or w >> 20 & 0xfb == 0x30:  # not immediate, or MOVW/MOVT
        return None
    rot = 2 * (w >> 8 & 0xf)
    return ((w & 0xff) >> rot | (w & 0xff) << (32 - rot)) & 0xffffffff


def same_instruction(a, b, isa, width):
    """Equal words, or ARM immediates of one value rotated differently."""
    if a == b:
        return True
    if isa != 'a' or width != 4 or (a & ~0xfff) != (b & ~0xfff):
        return False
    va, vb = arm_immediate(a), arm_immediate(b)
    return va is not None and va == vb


def assemble(cases, llvm_mc):
    src = ['.syntax unified']
    plan = []
    for i, c in enumerate(cases):
        f = c['fields']
        p, isa = int(f[2], 0), f[5]
        width = len(f[7]) // 2
        entry = {'width': width, 'isa': isa}
        if c['in_text'] != '-':
            src += [f'.section .text.in{i},"ax",%progbits', '.p2align 2', f'.space {p & 3}',
                    insns(c['in_text'], isa)]
            entry['in'] = (f'.text.in{i}', p & 3)
        if c['ex_text'] != '-':
            src += [f'.section .text.ex{i},"ax",%progbits', '.p2align 2', f'.space {p & 3}',
                    insns(c['ex_text'], isa)]
            entry['ex'] = (f'.text.ex{i}', p & 3)
        plan.append(entry)
    with tempfile.TemporaryDirectory() as tmp:
        asm, obj = os.path.join(tmp, 'cases.s'), os.path.join(tmp, 'cases.o')
        open(asm, 'w').write('\n'.join(src) + '\n')
        r = subprocess.run([llvm_mc, '-triple=armv7a-none-eabi', '-mattr=+mp,+virtualization', '-filetype=obj',
                            asm, '-o', obj], capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit('llvm-mc failed:\n' + r.stderr)
        secs = sections(obj)
    words = []
    for e in plan:
        w = {}
        for k in ('in', 'ex'):
            if k in e:
                name, off = e[k]
                w[k] = word_of(secs[name], off, e['width'], e['isa'])
        words.append(w)
    return words


TYPES = None


def type_number(name):
    """The number of a relocation type, from the library's relocation list."""
    global TYPES
    if TYPES is None:
        import re
        here = os.path.dirname(os.path.abspath(__file__))
        text = open(os.path.join(here, '..', '..', 'liboxl', 'arm', 'elf-arm-relocs.def')).read()
        TYPES = {m.group(1): int(m.group(2)) for m in re.finditer(r'^ARM_RELOC\((R_ARM_\w+),\s*(\d+)', text, re.M)}
    return TYPES[name]


def write_seeds(cases, out_dir):
    import hashlib
    os.makedirs(out_dir, exist_ok=True)
    kinds = {'arm': 0, 'thumb': 1, 'long': 2, 'unknown': 3}
    for c in cases:
        f = c['fields']
        flags = {k: v for k, v in (x.partition('=')[::2] for x in f[6].split(',')) if k != '-'}
        bits = (f[3] == 'rel') | ('undef' in flags) << 1 | ('stub' in flags) << 2 | ('blx' in flags) << 3 | \
            ('t2' in flags) << 4 | ('t2bl' in flags) << 5 | ('tonly' in flags) << 6 | ('shared' in flags) << 7
        settings = kinds[f[4]] | int(flags.get('v4bx', '0')) << 2 | ('tls' in flags) << 4 | ('got' in flags) << 5
        addr, power = 0, 0
        if 'tls' in flags:
            a, p = flags['tls'].split('/')
            addr, power = int(a, 0), int(p)
        elif 'got' in flags:
            addr = int(flags['got'], 0)
        addend = 0 if f[3] == 'rel' else int(f[3], 0)
        width = len(f[7]) // 2
        word = int(f[7], 16)
        if f[5] == 't' and width == 4:
            field = struct.pack('<HH', word >> 16, word & 0xffff)
        else:
            field = word.to_bytes(width, 'little')
        body = b'\xa5' * 4 + field + b'\xa5' * (8 - width)
        arch = int(flags.get('arch', '0')) | ('slot' in flags) << 7
        seed = struct.pack('<BBBBIIiIIBB', type_number(f[0]), bits, settings, arch,
                           int(f[1], 0) & 0xffffffff, int(f[2], 0), addend, int(flags.get('sb', '0'), 0), addr,
                           power, 4) + body
        with open(os.path.join(out_dir, hashlib.sha1(seed).hexdigest()), 'wb') as out:
            out.write(seed)


def main():
    args = sys.argv[1:]
    if args[:1] == ['--seeds']:
        write_seeds(parse(args[2]), args[1])
        return 0
    fill = args[:1] == ['--fill']
    if fill:
        args = args[1:]
    path = args[0]
    llvm_mc = args[1] if len(args) > 1 else 'llvm-mc'
    cases = parse(path)
    words = assemble(cases, llvm_mc)
    bad = 0
    filled = {}
    for c, w in zip(cases, words):
        f = c['fields']
        digits = len(f[7])
        got_in = w.get('in')
        got_ex = w.get('ex')
        if fill:
            if got_in is not None and '?' in f[7]:
                f[7] = '%0*x' % (digits, got_in)
            if got_ex is not None and '?' in f[8]:
                f[8] = '%0*x' % (digits, got_ex)
            filled[c['line']] = ' '.join(f) + ' ; ' + c['in_text'] + ' ; ' + c['ex_text']
            continue
        if got_in is not None and got_in != int(f[7], 16):
            print(f'{path}:{c["line"]}: input word {f[7]}, the assembler gives {got_in:0{digits}x}')
            bad += 1
        if got_ex is not None:
            want = int(f[7], 16) if f[8] == '=' else int(f[8], 16)
            if not same_instruction(got_ex, want, f[5], digits // 2):
                print(f'{path}:{c["line"]}: expected word {f[8]}, the assembler gives {got_ex:0{digits}x}')
                bad += 1
    if fill:
        with open(path) as f:
            for n, line in enumerate(f, 1):
                print(filled.get(n, line.rstrip('\n')))
        return 0
    print(f'{len(cases)} cases, {bad} differences')
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
