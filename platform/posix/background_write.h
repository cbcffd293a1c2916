// The writes of a large file go out on a thread of their own, so that the kernel's copy of one
// block, and the start of its write-back, overlap the rewriting of the next. At most one write
// is under way at a time, and every later call on its file waits for it and learns its outcome.
#ifndef GORLURW_PLATFORM_POSIX_BACKGROUND_WRITE_H
#define GORLURW_PLATFORM_POSIX_BACKGROUND_WRITE_H

#include <stdint.h>

typedef int (*write_call)(int handle, const uint8_t *bytes, uint32_t count);

// Writes count bytes to handle by write_all: on the writing thread, started by the first write
// of a whole block (a small file's writes are made at once and start no thread). Returns 0
// once the write is under way (or its result, if made at once).
int write_in_background(int handle, const uint8_t *bytes, uint32_t count, write_call write_all);
// Waits until no write to handle is under way. Returns the failure of the last one, or 0.
int finish_background_write(int handle);

#endif
