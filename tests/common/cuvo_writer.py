"""Writer of coverage notes (.cvno) and counter-data (.cvda) files for tests.

No compiler on this machine writes these files, so every fixture of the
coverage tools comes from here: a test describes each function (its blocks,
the arcs between them with the number of times each was taken, and the
source lines of each block), and the writer lays out both files in the
host's byte order or in the other one.

    f = Function("main", "prog.c", 1, 5)
    b = f.block(2, 3)                  # a block on lines 2 and 3 of prog.c
    f.arc(0, b, 1, fall=True)          # entry -> b, taken once
    f.arc(b, EXIT, 1)
    notes([f])  -> bytes of the notes file
    data([f])   -> bytes of the counter-data file

Block 0 is the entry and block 1 the exit; block() numbers the others from
2.  Unless arcs are marked with tree= explicitly, the writer chooses the
spanning tree itself (arcs in the order given, entry and exit taken as
joined, as an instrumenting compiler does), so that only the arcs off the
tree get counters and the reader must derive the rest.  The counters are
written per source block in block order, within a block in arc order.

Lower-level pieces (Words, record, string) build damaged files by hand.
"""
import struct
import sys

NOTE_MAGIC = 0x63766E6F  # "cvno"
DATA_MAGIC = 0x63766461  # "cvda"
VERSION = 0x4138332A     # "A83*"

TAG_FUNCTION = 0x01000000
TAG_BLOCKS = 0x01410000
TAG_ARCS = 0x01430000
TAG_LINES = 0x01450000
TAG_COUNTER_BASE = 0x01A10000
TAG_OBJECT_SUMMARY = 0xA1000000
TAG_PROGRAM_SUMMARY = 0xA3000000

TREE, FAKE, FALL = 1, 2, 4
ENTRY, EXIT = 0, 1

COUNTER_KINDS = ["arcs", "interval", "pow2", "single", "indirect_call", "average", "ior",
                 "time_profiler", "indirect_call_topn"]


def counter_tag(kind):
    return TAG_COUNTER_BASE + (kind << 17)


def text_word(text):
    """The word whose bytes, most significant first, are the four characters."""
    return int.from_bytes(text.encode("latin-1"), "big")


class Words:
    """A run of 32-bit words; bytes() lays them out in the chosen order."""

    def __init__(self, swapped=False):
        self.swapped = swapped
        self.words = []

    @property
    def order(self):
        native = sys.byteorder
        return ("big" if native == "little" else "little") if self.swapped else native

    def word(self, *ws):
        for w in ws:
            self.words.append(w & 0xFFFFFFFF)
        return self

    def counter(self, value):
        v = value & 0xFFFFFFFFFFFFFFFF
        return self.word(v & 0xFFFFFFFF, v >> 32)

    def string(self, text, nul=True):
        """A counted string; None is the null string.  The text's bytes keep
        their order in either byte order of the file.  nul=False leaves out
        the terminating NUL when the text fills its last word."""
        if text is None:
            return self.word(0)
        raw = text.encode("utf-8") if isinstance(text, str) else bytes(text)
        pad = 4 - len(raw) % 4 if nul or len(raw) % 4 else 0
        raw += b"\0" * pad
        self.word(len(raw) // 4)
        for i in range(0, len(raw), 4):
            self.word(int.from_bytes(raw[i:i + 4], self.order))
        return self

    def record(self, tag, body, length=None):
        """A record; length overrides the body's true length."""
        b = body.words if isinstance(body, Words) else list(body)
        self.word(tag, len(b) if length is None else length)
        self.words.extend(w & 0xFFFFFFFF for w in b)
        return self

    def extend(self, other):
        self.words.extend(other.words)
        return self

    def bytes(self):
        fmt = ("<" if self.order == "little" else ">") + "I" * len(self.words)
        return struct.pack(fmt, *self.words)


class Arc:
    def __init__(self, src, dst, count, flags, tree):
        self.src, self.dst, self.count, self.flags, self.tree = src, dst, count, flags, tree


class Function:
    """One function: its identity, its blocks with their lines, its arcs."""

    def __init__(self, name, source, start_line, end_line=None, start_column=1, ident=None,
                 lineno_checksum=None, cfg_checksum=None, artificial=False):
        self.name, self.source = name, source
        self.start_line, self.start_column = start_line, start_column
        self.end_line = start_line if end_line is None else end_line
        self.ident, self.artificial = ident, artificial
        self.lineno_checksum, self.cfg_checksum = lineno_checksum, cfg_checksum
        self.blocks = 2
        self.arcs = []
        self.lines = {}  # block -> [(file, [line, ...]), ...]

    def block(self, *lines, file=None):
        """A new block on the lines (of the function's source unless file is
        given); returns its number."""
        n = self.blocks
        self.blocks += 1
        if lines:
            self.line(n, *lines, file=file)
        return n

    def line(self, block, *lines, file=None):
        """More lines of a block, as a new location (a file name followed by
        its line numbers) in the block's LINES record."""
        self.lines.setdefault(block, []).append((file or self.source, list(lines)))
        return self

    def arc(self, src, dst, count=0, fake=False, fall=False, tree=None):
        flags = (FAKE if fake else 0) | (FALL if fall else 0)
        self.arcs.append(Arc(src, dst, count, flags, tree))
        return self

    def tree_arcs(self):
        """The set of arc indexes on the spanning tree."""
        if any(a.tree is not None for a in self.arcs):
            return {i for i, a in enumerate(self.arcs) if a.tree}
        parent = list(range(self.blocks))

        def root(x):
            while parent[x] != x:
                parent[x] = parent[parent[x]]
                x = parent[x]
            return x

        if self.blocks > 1:
            parent[root(EXIT)] = root(ENTRY)
        tree = set()
        for i, a in enumerate(self.arcs):
            if a.src >= self.blocks or a.dst >= self.blocks:
                continue
            ra, rb = root(a.src), root(a.dst)
            if ra != rb:
                parent[ra] = rb
                tree.add(i)
        return tree

    def arcs_by_block(self):
        by = {}
        for i, a in enumerate(self.arcs):
            by.setdefault(a.src, []).append(i)
        return [(src, by[src]) for src in sorted(by)]

    def counters(self):
        """The arcs counters, in the order the program counts them."""
        tree = self.tree_arcs()
        return [self.arcs[i].count for _, idx in self.arcs_by_block() for i in idx if i not in tree]


def _assign_idents(functions):
    for n, f in enumerate(functions, 1):
        if f.ident is None:
            f.ident = n
        if f.lineno_checksum is None:
            f.lineno_checksum = 0x10000 + f.ident
        if f.cfg_checksum is None:
            f.cfg_checksum = 0x20000 + f.ident


def function_records(f, swapped=False):
    """The records of one function in a notes file."""
    w = Words(swapped)
    body = Words(swapped).word(f.ident, f.lineno_checksum, f.cfg_checksum).string(f.name)
    body.word(1 if f.artificial else 0).string(f.source).word(f.start_line, f.start_column, f.end_line)
    w.record(TAG_FUNCTION, body)
    w.record(TAG_BLOCKS, [f.blocks])
    tree = f.tree_arcs()
    for src, idx in f.arcs_by_block():
        body = [src]
        for i in idx:
            a = f.arcs[i]
            body += [a.dst, a.flags | (TREE if i in tree else 0)]
        w.record(TAG_ARCS, body)
    for block in sorted(f.lines):
        body = Words(swapped).word(block)
        for file, lines in f.lines[block]:
            body.word(0).string(file)
            body.word(*lines)
        body.word(0).string(None)
        w.record(TAG_LINES, body)
    return w


def notes(functions, stamp=0x5EED, swapped=False, version=VERSION, unexecuted=1, tail=None):
    """The bytes of a notes file; tail (Words) is appended after the
    functions."""
    _assign_idents(functions)
    w = Words(swapped).word(NOTE_MAGIC, version, stamp, unexecuted)
    for f in functions:
        w.extend(function_records(f, swapped))
    if tail is not None:
        w.extend(tail)
    return w.bytes()


def summary_body(swapped=False, checksum=0, num=0, runs=1, sum_all=0, run_max=0, sum_max=0, histogram=None):
    """A summary record body; histogram maps bucket -> (num, min, cum)."""
    histogram = histogram or {}
    bits = [0] * 8
    for b in histogram:
        bits[b // 32] |= 1 << (b % 32)
    w = Words(swapped).word(checksum, num, runs).counter(sum_all).counter(run_max).counter(sum_max)
    w.word(*bits)
    for b in sorted(histogram):
        n, lo, cum = histogram[b]
        w.word(n).counter(lo).counter(cum)
    return w


def data(functions, stamp=0x5EED, swapped=False, version=VERSION, runs=1, summaries=1, tail=None):
    """The bytes of a counter-data file: summaries program summaries (from
    the functions' counters), then each function's arcs counters."""
    _assign_idents(functions)
    w = Words(swapped).word(DATA_MAGIC, version, stamp)
    all_counts = [c for f in functions for c in f.counters()]
    for _ in range(summaries):
        w.record(TAG_PROGRAM_SUMMARY, summary_body(
            swapped, num=len(all_counts), runs=runs, sum_all=sum(all_counts),
            run_max=max(all_counts, default=0), sum_max=max(all_counts, default=0)))
    for f in functions:
        w.record(TAG_FUNCTION, [f.ident, f.lineno_checksum, f.cfg_checksum])
        cw = Words(swapped)
        for c in f.counters():
            cw.counter(c)
        w.record(counter_tag(0), cw)
    if tail is not None:
        w.extend(tail)
    return w.bytes()


# ---- Counter-data files by their counters -----------------------------------
#
# cuvo-tool works on counter data alone: a DataFunction names a function's
# identifying words and its counters of each kind directly.

class DataFunction:
    """One function of a counter-data file: counters maps a kind (0 to 8)
    to its list of values; placeholder=True makes an empty FUNCTION
    record (a function without data)."""

    def __init__(self, ident, counters=None, lineno_checksum=None, cfg_checksum=None, placeholder=False):
        self.ident = ident
        self.counters = counters or {}
        self.lineno_checksum = 0x10000 + ident if lineno_checksum is None else lineno_checksum
        self.cfg_checksum = 0x20000 + ident if cfg_checksum is None else cfg_checksum
        self.placeholder = placeholder


def function_data_records(functions, swapped=False):
    """The FUNCTION and COUNTERS records of the functions: every function
    has a COUNTERS record of each kind that any function of the file has,
    in kind order (an empty one where it has no counters of the kind), as
    the instrumented program writes them."""
    kinds = sorted({k for f in functions for k in f.counters})
    w = Words(swapped)
    for f in functions:
        if f.placeholder:
            w.record(TAG_FUNCTION, [])
            continue
        w.record(TAG_FUNCTION, [f.ident, f.lineno_checksum, f.cfg_checksum])
        for k in kinds:
            cw = Words(swapped)
            for v in f.counters.get(k, []):
                cw.counter(v)
            w.record(counter_tag(k), cw)
    return w


def counter_data(functions, stamp=0x5EED, swapped=False, version=VERSION, summaries=(), tail=None):
    """The bytes of a counter-data file: the header, a PROGRAM_SUMMARY
    record per entry of summaries (keyword arguments of summary_body), the
    functions' records, the end word (unless tail replaces it)."""
    w = Words(swapped).word(DATA_MAGIC, version, stamp)
    for s in summaries:
        w.record(TAG_PROGRAM_SUMMARY, summary_body(swapped, **s))
    w.extend(function_data_records(functions, swapped))
    if tail is None:
        w.word(0)
    else:
        w.extend(tail)
    return w.bytes()


def histogram_index(value):
    """The summary bucket of a counter value (taken as unsigned 64-bit)."""
    v = value & 0xFFFFFFFFFFFFFFFF
    if v < 4:
        return v
    p = v.bit_length() - 1
    return (p - 1) * 4 + ((v >> (p - 2)) & 3)


def crc32_words(words, crc=0):
    """CRC over 32-bit words: polynomial 0x04c11db7, most significant bit
    first, starting from crc, no final inversion."""
    for word in words:
        for _ in range(32):
            top = (crc ^ word) & 0x80000000
            crc = ((crc << 1) ^ 0x04C11DB7 if top else crc << 1) & 0xFFFFFFFF
            word = (word << 1) & 0xFFFFFFFF
    return crc


def profile_summary(objects):
    """The program summary that cuvo-tool writes for a profile: objects
    is the list of (stamp, [DataFunction]) in the profile's list order.
    Returns summary_body keyword arguments for one run."""
    words, arcs = [], []
    for stamp, functions in objects:
        has_arcs = any(0 in f.counters for f in functions)
        words += [stamp, len(functions)]
        for f in functions:
            if f.placeholder:
                words += [0, 0]
                continue
            words += [f.cfg_checksum, f.lineno_checksum]
            if has_arcs:
                words.append(len(f.counters.get(0, [])))
                arcs += f.counters.get(0, [])
    run_max = max([0] + arcs)
    histogram = {}
    for v in arcs:
        n, lo, cum = histogram.get(histogram_index(v), (0, run_max, 0))
        histogram[histogram_index(v)] = (n + 1, min(lo, v), cum + v)
    return dict(checksum=crc32_words(words), num=len(arcs), runs=1, sum_all=sum(arcs), run_max=run_max,
                sum_max=run_max, histogram=histogram)
