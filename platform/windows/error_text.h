// The reason for a Windows error code (negated, as the file services report it), short, as
// "access denied"; "Windows error N" for a code it does not name. Never null.
#ifndef GORLURW_PLATFORM_WINDOWS_ERROR_TEXT_H
#define GORLURW_PLATFORM_WINDOWS_ERROR_TEXT_H

// The services' own refusals, in the range Windows leaves to programs (bit 29 set).
enum {
    WINDOWS_HAS_STREAMS = -(0x20000000 | 1),  // the file has named streams, which the rewrite would lose
    WINDOWS_HAS_EAS = -(0x20000000 | 2),      // the file has extended attributes, likewise
    WINDOWS_WINE_WIDENS = -(0x20000000 | 3),  // under wine, the rewrite would let more people at it
};

const char *windows_error_text(int error);

#endif
