// MD5 message digests (RFC 1321): of a memory block, of a stream, or
// incrementally through a context.  The 16-byte digest is the four chaining
// words a, b, c, d, each least significant byte first.
#ifndef SUPPORT_MD5_H
#define SUPPORT_MD5_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct md5_context {
  uint32_t chain_a;
  uint32_t chain_b;
  uint32_t chain_c;
  uint32_t chain_d;
  uint32_t byte_count_low;  // the 64-bit count of bytes hashed, low word
  uint32_t byte_count_high;
  uint32_t buffered;  // bytes waiting in block_buffer (0 to 128)
  alignas(uint32_t) unsigned char block_buffer[128];
};

void md5_init_ctx(md5_context *ctx);

// Hashes length / 64 whole blocks straight from buffer (length is a
// multiple of 64) and adds length to the count.
void md5_process_block(const void *buffer, size_t length, md5_context *ctx);

// Feeds any number of bytes; fragments wait in the context.
void md5_process_bytes(const void *buffer, size_t length, md5_context *ctx);

// Pads, hashes the rest and writes the digest; the context is spent.
void *md5_finish_ctx(md5_context *ctx, void *digest);

// The current chaining words as a digest (meaningful after finishing).
void *md5_read_ctx(const md5_context *ctx, void *digest);

void *md5_buffer(const char *buffer, size_t length, void *digest);

// The digest of everything readable from stream: 0, or 1 on a read error
// (the digest is then not written).  The stream is neither closed nor
// rewound.
int md5_stream(FILE *stream, void *digest);

#endif
