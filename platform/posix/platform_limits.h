// Buffer sizes on POSIX systems.
#ifndef GORLURW_PLATFORM_LIMITS_H
#define GORLURW_PLATFORM_LIMITS_H

// A path as long as the system allows (PATH_MAX), terminating zero included.
#define PATH_BUFFER_SIZE 4096
// Large blocks keep the number of system calls per megabyte small; two of them are most
// of the tool's memory.
#define READ_BLOCK_SIZE (512 * 1024)
#define WRITE_BLOCK_SIZE (512 * 1024)

#endif
