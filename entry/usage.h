// The short usage that "/?" asks for on DOS and Windows, where "/?" can be no prefix ('?' is a
// wildcard there). Its exit status is 1, as for a run without an argument: nothing is rewritten.
#ifndef GORLURW_ENTRY_USAGE_H
#define GORLURW_ENTRY_USAGE_H

#include "gorlurw_version.h"
#include "platform_limits.h"  // FOLDER_IS_DIRECTORY

#ifdef FOLDER_IS_DIRECTORY
#define USAGE_PREFIX_LINE "keeps every other line. PREFIX is joined to the name as it stands: a directory\r\n"
#else
#define USAGE_PREFIX_LINE "keeps every other line. PREFIX is joined to the name as it stands, so a folder\r\n"
#endif

static const char USAGE[] = "gorlurw " GORLURW_VERSION
                            ", MIT licence, (c) 2026 the gorlurw authors\r\n"
                            "Usage: GORLURW PREFIX    rewrites PREFIXgorlu.dat in place\r\n"
                            "Drops the lines marked #, turns the lines marked ## into ; comment lines and\r\n" USAGE_PREFIX_LINE
                            "ends in \\ or a drive's colon: GORLURW C:\\DATA\\ rewrites C:\\DATA\\GORLU.DAT.\r\n"
                            "ERRORLEVEL 0: rewritten. 1: nothing done (no prefix, or this help). 2: refused\r\n"
                            "or failed; a message says why.\r\n";

// Whether the argument asks for the usage.
static inline bool asks_for_usage(const char *argument) {
    return argument[0] == '/' && argument[1] == '?' && argument[2] == '\0';
}

#endif
