// What MS-DOS allows the tool's paths.
#ifndef GORLURW_PLATFORM_LIMITS_H
#define GORLURW_PLATFORM_LIMITS_H

// DOS paths hold at most 79 characters, terminating zero included.
#define PATH_BUFFER_SIZE 80
// What ends a folder's part of a path, as the user writes it.
#define FOLDER_SEPARATOR "\\"
// How many writes the file services may still be writing out when another is asked for. DOS
// writes at once; the writer's second block is kept so the core is the same everywhere.
#define WRITES_UNDER_WAY 1

// The console shows bytes 0x80 to 0xFF as letters of its code page: no C1 controls.
#define CONSOLE_SHOWS_HIGH_BYTES

#endif
