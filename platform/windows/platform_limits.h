// What Windows allows the tool's paths.
#ifndef GORLURW_PLATFORM_LIMITS_H
#define GORLURW_PLATFORM_LIMITS_H

// Paths are kept in UTF-8 (WTF-8 for names that are not valid UTF-16): 32,767 UTF-16 units,
// the most Windows takes in the \\?\ form, terminating zero included. A path whose characters
// need more than one byte each in UTF-8 may reach that limit in fewer characters.
#define PATH_BUFFER_SIZE 32768
// What ends a folder's part of a path, as the user writes it.
#define FOLDER_SEPARATOR "\\"
// How many writes the file services may still be writing out when another is asked for.
// Windows writes at once; the writer's second block is kept so the core is the same everywhere.
#define WRITES_UNDER_WAY 1

#endif
