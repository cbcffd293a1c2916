// What POSIX systems allow the tool's paths.
#ifndef GORLURW_PLATFORM_LIMITS_H
#define GORLURW_PLATFORM_LIMITS_H

// A path as long as the system allows (PATH_MAX), terminating zero included.
#define PATH_BUFFER_SIZE 4096
// What ends a folder's part of a path, as the user writes it.
#define FOLDER_SEPARATOR "/"

#endif
