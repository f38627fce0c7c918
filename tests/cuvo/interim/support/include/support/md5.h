// TEMPORARY stand-in (see ../README): the digest is not computed.
#ifndef INTERIM_MD5_H
#define INTERIM_MD5_H

#include <cstddef>

void *md5_buffer(const char *buffer, size_t len, void *resblock);

#endif
