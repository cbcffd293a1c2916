// Buffer sizes on MS-DOS, where code, data and stack share one 64 KiB segment.
#ifndef GORLURW_PLATFORM_LIMITS_H
#define GORLURW_PLATFORM_LIMITS_H

// DOS paths hold at most 79 characters, terminating zero included.
#define PATH_BUFFER_SIZE 80
// Both blocks live on the stack, below the 64 KiB mark.
#define READ_BLOCK_SIZE 2048
#define WRITE_BLOCK_SIZE 2048

#endif
