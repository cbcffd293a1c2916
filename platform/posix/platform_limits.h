// What POSIX systems allow the tool's paths.
#ifndef GORLURW_PLATFORM_LIMITS_H
#define GORLURW_PLATFORM_LIMITS_H

// A path as long as the system allows (PATH_MAX), terminating zero included.
#define PATH_BUFFER_SIZE 4096
// What ends a folder's part of a path, as the user writes it.
#define FOLDER_SEPARATOR "/"
// How many writes the file services may still be writing out when another is asked for: a
// queue this deep keeps the disk busy while the text is rewritten. A build of these services
// for a core with fewer write blocks sets it to match.
#ifndef WRITES_UNDER_WAY
#define WRITES_UNDER_WAY 3
#endif
// How many blocks the file services read ahead of the one being rewritten, on a thread.
#define READS_AHEAD 1

#endif
