// The settings store as the nvram command sees it: named text settings, a
// working set that every change goes to, a committed copy that outlives a
// restart, and a defaults file to start again from.
//
// On the device this is the system's own library.  This host build keeps the
// store in files under one directory: $NVRAM_DIR when set and not empty, else
// KORVEL_NVRAM_DIR of the build (default "~/.korvel-nvram", a leading "~"
// meaning the user's home directory).  See nvram_store.cpp for the files.
//
// Every call returns 0 (or a non-null text) on success and -1 (or null) with
// errno set on failure.  A store that someone else could change (see
// nvram_store.cpp) fails with EPERM, its reason written to standard error.
// Not thread-safe; concurrent processes are serialised by a lock file.
#ifndef KORVEL_NVRAM_STORE_H
#define KORVEL_NVRAM_STORE_H

#include <cstddef>

// Room of the store in bytes: NVRAM_HEADER_SIZE plus, per setting,
// "NAME=VALUE" and its NUL never exceed it.  A listing of every setting with
// its closing NUL therefore always fits a buffer of NVRAM_SPACE bytes.
inline constexpr std::size_t NVRAM_SPACE = 65536;
inline constexpr std::size_t NVRAM_HEADER_SIZE = 20;

// The value of NAME, or null.  Null with errno 0 means the setting has no
// value; null with errno set means the store could not be read.  The text
// stays valid until the next call into the store.
const char *nvram_get(const char *name);

// Sets NAME to VALUE (a null VALUE sets the empty text).  NAME may be empty
// but holds no "=" (EINVAL).  ENOSPC when the store's room would be exceeded.
int nvram_set(const char *name, const char *value);

// Removes NAME; removing a setting that has no value succeeds.
int nvram_unset(const char *name);

// Fills BUF with one NUL-terminated "NAME=VALUE" per setting, in byte order
// of the names, and one more NUL after the last.  ENOBUFS (and an empty list
// when SIZE > 0) when they do not fit in SIZE bytes.
int nvram_getall(char *buf, std::size_t size);

// Makes the working settings the committed copy, replacing the old copy
// atomically.
int nvram_commit();

// Replaces the working settings by the defaults file (ENOENT when there is
// none).  Like any change, it lasts past a restart only after nvram_commit.
int nvram_loaddefault();

#endif
