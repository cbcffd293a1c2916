// The reading thread: the next block of the file being rewritten is read while the block before
// it is rewritten. One read is under way at a time.
#ifndef GORLURW_PLATFORM_POSIX_BACKGROUND_READ_H
#define GORLURW_PLATFORM_POSIX_BACKGROUND_READ_H

#include <stdint.h>

typedef int32_t (*read_call)(int handle, uint8_t *bytes, uint32_t count);

// Starts reading up to count bytes of handle into bytes by read, on the reading thread (started
// by the first such read; it takes no signals). Returns 0, or -1 where no thread could be
// started: the caller then reads at once.
int start_background_read(int handle, uint8_t *bytes, uint32_t count, read_call read);
// Waits for the read started and returns its result, as read returned it.
int32_t finish_background_read(void);

#endif
