// The writes of a large file go out on a thread of their own, so that the kernel's copy of a
// block, and its write-back, overlap the rewriting of the next ones. Up to WRITES_UNDER_WAY
// writes of one file wait or are under way at a time; the first that fails ends the queue.
#ifndef GORLURW_PLATFORM_POSIX_BACKGROUND_WRITE_H
#define GORLURW_PLATFORM_POSIX_BACKGROUND_WRITE_H

#include <stdint.h>

typedef int (*write_call)(int handle, const uint8_t *bytes, uint32_t count);

// Writes count bytes to handle by write_all: on the writing thread, started by the first write
// of a whole block (a small file's writes are made at once and start no thread). Waits while
// the queue is full. Returns 0 once the write is queued (or its result, if made at once), or
// the failure of an earlier write to handle, which has then ended the queue.
int write_in_background(int handle, const uint8_t *bytes, uint32_t count, write_call write_all);
// Waits until no write to handle waits or is under way. Returns the first failure of its
// writes, or 0; a failure stays until closing says the handle is being closed.
int finish_background_write(int handle, bool closing);

#endif
