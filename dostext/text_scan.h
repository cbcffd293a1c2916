// Finding a DOS text file's line bytes (LF, CR, Ctrl-Z): 16 bytes at a time with SSE2, which
// every x86-64 processor has, else (DOS's 386, or DOS_TEXT_BYTEWISE_SCAN) one byte at a time.
#ifndef GORLURW_DOSTEXT_TEXT_SCAN_H
#define GORLURW_DOSTEXT_TEXT_SCAN_H

#include <stdint.h>

#if defined(__SSE2__) && !defined(DOS_TEXT_BYTEWISE_SCAN)

#include <emmintrin.h>

enum { SCAN_WIDTH = 16 };

// Bit i is set when bytes[i] is an LF, a CR or a Ctrl-Z, for i below SCAN_WIDTH.
static inline uint32_t line_byte_mask(const uint8_t *bytes) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    // b | 0x10 is 0x1A for exactly two bytes: LF (0x0A) and Ctrl-Z (0x1A).
    __m128i lf_or_ctrl_z = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x10)), _mm_set1_epi8(0x1A));
    __m128i cr = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x0D));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(lf_or_ctrl_z, cr)));
}

// Copies SCAN_WIDTH bytes.
static inline void copy_scan_width(uint8_t *to, const uint8_t *from) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
}

#else

enum { SCAN_WIDTH = 1 };

static inline uint32_t line_byte_mask(const uint8_t *bytes) {
    return *bytes == 0x0A || *bytes == 0x0D || *bytes == 0x1A;
}

static inline void copy_scan_width(uint8_t *to, const uint8_t *from) { *to = *from; }

#endif

#endif
