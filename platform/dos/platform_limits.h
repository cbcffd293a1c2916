// What MS-DOS allows the tool's paths.
#ifndef GORLURW_PLATFORM_LIMITS_H
#define GORLURW_PLATFORM_LIMITS_H

// DOS paths hold at most 79 characters, terminating zero included.
#define PATH_BUFFER_SIZE 80

#endif
