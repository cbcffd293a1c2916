// What MS-DOS allows the tool's paths.
#ifndef GORLURW_PLATFORM_LIMITS_H
#define GORLURW_PLATFORM_LIMITS_H

// DOS paths hold at most 79 characters, terminating zero included.
#define PATH_BUFFER_SIZE 80
// What ends a folder's part of a path, as the user writes it.
#define FOLDER_SEPARATOR "\\"
// How many writes the file services may still be writing out when another is asked for. DOS
// writes at once, so the writer needs one block. (The tests that run the core as DOS builds it
// on POSIX's file services, which write in the background, set one.)
#ifndef WRITES_UNDER_WAY
#define WRITES_UNDER_WAY 0
#endif

// DOS finds a name in any letter case itself, and a folder cannot hold two spellings of one:
// the lookups of the other spellings are left out. (Not in the tests that run the core as DOS
// builds it on a POSIX file system, which tells case apart.)
#ifndef NAMES_KEEP_CASE
#define NAMES_IGNORE_CASE
#endif

// DOS's texts say "directory" where others say "folder".
#define FOLDER_IS_DIRECTORY

// The console shows bytes 0x80 to 0xFF as letters of its code page: no C1 controls.
#define CONSOLE_SHOWS_HIGH_BYTES

#endif
