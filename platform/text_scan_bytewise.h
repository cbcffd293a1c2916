// Finding a DOS text file's line bytes (LF, CR, Ctrl-Z) one byte at a time: for targets
// without wide compares, DOS among them.
#ifndef GORLURW_PLATFORM_TEXT_SCAN_BYTEWISE_H
#define GORLURW_PLATFORM_TEXT_SCAN_BYTEWISE_H

#include <stdint.h>

enum { SCAN_WIDTH = 1 };

// Bit i is set when bytes[i] is an LF, a CR or a Ctrl-Z, for i below SCAN_WIDTH.
static inline uint32_t line_byte_mask(const uint8_t *bytes) {
    return *bytes == 0x0A || *bytes == 0x0D || *bytes == 0x1A;
}

// Copies SCAN_WIDTH bytes.
static inline void copy_scan_width(uint8_t *to, const uint8_t *from) { *to = *from; }

#endif
