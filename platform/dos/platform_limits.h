// What MS-DOS allows the tool's paths.
#ifndef GORLURW_PLATFORM_LIMITS_H
#define GORLURW_PLATFORM_LIMITS_H

// DOS paths hold at most 79 characters, terminating zero included.
#define PATH_BUFFER_SIZE 80
// What ends a folder's part of a path, as the user writes it.
#define FOLDER_SEPARATOR "\\"

// The console shows bytes 0x80 to 0xFF as letters of its code page: no C1 controls.
#define CONSOLE_SHOWS_HIGH_BYTES

#endif
