// Text between the tool, which keeps paths and messages as bytes (UTF-8), and Windows, which
// takes UTF-16. Names that are not valid UTF-16 (a lone surrogate) go through as WTF-8, so
// that every name Windows can hold reaches the file it names.
#ifndef GORLURW_PLATFORM_WINDOWS_WIDE_TEXT_H
#define GORLURW_PLATFORM_WINDOWS_WIDE_TEXT_H

#include <stddef.h>
#include <stdint.h>

// The most UTF-16 units a path may have, terminating zero included.
enum { WIDE_PATH_SIZE = 32768 };

// Writes the WTF-8 form of the first length units of wide into bytes, zero-terminated; with
// strict, a lone surrogate becomes U+FFFD (for text shown to people). Returns the number of
// bytes written (without the zero), or -1 if they do not fit size.
int utf16_to_utf8(const wchar_t *wide, size_t length, char *bytes, size_t size, int strict);

// Writes the UTF-16 form of the first length bytes of WTF-8 text into wide, zero-terminated.
// Returns the number of units written (without the zero), or -1 if they do not fit size or
// bytes is not WTF-8.
int utf8_to_utf16(const char *bytes, size_t length, wchar_t *wide, size_t size);

#endif
