// Finding a DOS text file's line bytes (LF, CR, Ctrl-Z): 16 bytes at a time with SSE2, which
// every x86-64 processor has, else (DOS's 386, or DOS_TEXT_BYTEWISE_SCAN) one byte at a time.
#ifndef GORLURW_DOSTEXT_TEXT_SCAN_H
#define GORLURW_DOSTEXT_TEXT_SCAN_H

#include <stddef.h>
#include <stdint.h>

#if defined(__SSE2__) && !defined(DOS_TEXT_BYTEWISE_SCAN)

#include <immintrin.h>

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

// The first byte at or after p that is not value, or end. Reads up to SCAN_WIDTH - 1 bytes
// beyond end, which must be there.
static inline const uint8_t *skip_repeated(const uint8_t *p, const uint8_t *end, uint8_t value) {
    while (p < end) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        uint32_t same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(value)))));
        uint32_t other = same ^ 0xFFFFu;
        if (other) {
            p += __builtin_ctz(other);
            return p < end ? p : end;
        }
        p += SCAN_WIDTH;
    }
    return end;
}

// The first place at or after p, an even number of bytes on, where no CR LF stands before end.
// Reads up to SCAN_WIDTH - 1 bytes beyond end, which must be there.
static inline const uint8_t *skip_cr_lfs(const uint8_t *p, const uint8_t *end) {
    const __m128i pairs = _mm_set1_epi16(0x0A0D);
    for (;;) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        uint32_t other = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, pairs))) ^ 0xFFFFu;
        const uint8_t *stop = p + (other ? static_cast<uint32_t>(__builtin_ctz(other)) & ~1u : uint32_t{SCAN_WIDTH});
        if (end - stop < 2) {  // the last pair must end by end
            while (end - p >= 2 && p[0] == 0x0D && p[1] == 0x0A) p += 2;
            return p;
        }
        if (other) return stop;
        p = stop;
    }
}

// Writes count CR LF pairs from to, and up to SCAN_WIDTH - 1 bytes behind them.
static inline void put_cr_lfs(uint8_t *to, size_t count) {
    const __m128i pairs = _mm_set1_epi16(0x0A0D);
    for (size_t done = 0; done < 2 * count; done += SCAN_WIDTH) _mm_storeu_si128(reinterpret_cast<__m128i *>(to + done), pairs);
}

enum { SCAN_LOOKAHEAD = 64 };  // next_line_byte reads this far past any byte it looks at

// Finds line bytes 64 at a time: the mask of a 64-byte window, whose set bits are walked one
// line byte after another, so that a short line costs no new scan.
struct line_scan {
    const uint8_t *base;  // the window's first byte
    uint64_t bits;        // bit i set when base[i] is a line byte
};

static inline uint64_t window_mask(const uint8_t *at) {
    return static_cast<uint64_t>(line_byte_mask(at)) | static_cast<uint64_t>(line_byte_mask(at + 16)) << 16 |
           static_cast<uint64_t>(line_byte_mask(at + 32)) << 32 | static_cast<uint64_t>(line_byte_mask(at + 48)) << 48;
}

// The bytes of a 64-byte window that a short line's judging looks at: one mask for each kind,
// and whether a Ctrl-Z is among them.
struct window_masks {
    uint64_t lf, cr, hash, space;
    bool has_ctrl_z;
};

static inline uint64_t equal_mask(const __m128i v[4], char value) {
    const __m128i x = _mm_set1_epi8(value);
    uint64_t m0 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[0], x)));
    uint64_t m1 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[1], x)));
    uint64_t m2 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[2], x)));
    uint64_t m3 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[3], x)));
    return m0 | m1 << 16 | m2 << 32 | m3 << 48;
}

static inline void find_window_masks(const uint8_t *at, window_masks *masks) {
    __m128i v[4];
    for (int chunk = 0; chunk < 4; ++chunk) v[chunk] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 16 * chunk));
    masks->lf = equal_mask(v, 0x0A);
    masks->cr = equal_mask(v, 0x0D);
    masks->hash = equal_mask(v, 0x23);
    masks->space = equal_mask(v, 0x20);
    const __m128i z = _mm_set1_epi8(0x1A);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v[0], z), _mm_cmpeq_epi8(v[1], z)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v[2], z), _mm_cmpeq_epi8(v[3], z)));
    masks->has_ctrl_z = _mm_movemask_epi8(any) != 0;
}

// The bytes window_mask_wide compares with, 32 of each.
alignas(32) static const uint8_t SCAN_BYTES[3][32] = {
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
     0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10},
    {0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A,
     0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A},
    {0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D,
     0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D},
};

// window_mask with AVX2, 32 bytes at a time, for code built for it (the caller asks cpuid). The
// bytes compared with are taken from memory, through a pointer the compiler cannot see into:
// built in registers, they would be built again for every line of the loops that call this.
__attribute__((target("avx2"))) static inline uint64_t window_mask_wide(const uint8_t *at) {
    const uint8_t(*bytes)[32] = SCAN_BYTES;
    __asm__("" : "+r"(bytes));
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 32));
    const __m256i x10 = _mm256_load_si256(reinterpret_cast<const __m256i *>(bytes[0]));
    const __m256i x1a = _mm256_load_si256(reinterpret_cast<const __m256i *>(bytes[1]));
    const __m256i cr = _mm256_load_si256(reinterpret_cast<const __m256i *>(bytes[2]));
    const __m256i low_bytes = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_or_si256(low, x10), x1a), _mm256_cmpeq_epi8(low, cr));
    const __m256i high_bytes = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_or_si256(high, x10), x1a), _mm256_cmpeq_epi8(high, cr));
    return static_cast<uint32_t>(_mm256_movemask_epi8(low_bytes)) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high_bytes))) << 32;
}

// WIDE: the masks by window_mask_wide, for code built for AVX2.
template <bool WIDE = false>
static inline void start_line_scan(line_scan *scan, const uint8_t *at) {
    scan->base = at;
    if constexpr (WIDE) scan->bits = window_mask_wide(at);
    else scan->bits = window_mask(at);
}

// The first line byte at or after p (p at or after the last call's), or end if none is before
// it. Reads up to SCAN_LOOKAHEAD bytes beyond end, which must be there (and are ignored).
template <bool WIDE = false>
static inline const uint8_t *next_line_byte(line_scan *scan, const uint8_t *p, const uint8_t *end) {
    for (;;) {
        size_t offset = static_cast<size_t>(p - scan->base);
        if (offset < 64) {
            uint64_t bits = scan->bits >> offset;
            if (bits) {
                const uint8_t *found = p + __builtin_ctzll(bits);
                return found < end ? found : end;
            }
            p = scan->base + 64;
        }
        if (p >= end) return end;
        start_line_scan<WIDE>(scan, p);
    }
}

#else

enum { SCAN_WIDTH = 1, SCAN_LOOKAHEAD = 0 };

struct line_scan {};

template <bool WIDE = false>
static inline void start_line_scan(line_scan *, const uint8_t *) {}

template <bool WIDE = false>
static inline const uint8_t *next_line_byte(line_scan *, const uint8_t *p, const uint8_t *end) {
    while (p < end && *p != 0x0A && *p != 0x0D && *p != 0x1A) ++p;
    return p;
}

static inline uint32_t line_byte_mask(const uint8_t *bytes) { return *bytes == 0x0A || *bytes == 0x0D || *bytes == 0x1A; }

static inline void copy_scan_width(uint8_t *to, const uint8_t *from) { *to = *from; }

static inline const uint8_t *skip_repeated(const uint8_t *p, const uint8_t *end, uint8_t value) {
    while (p < end && *p == value) ++p;
    return p;
}

static inline const uint8_t *skip_cr_lfs(const uint8_t *p, const uint8_t *end) {
    while (end - p >= 2 && p[0] == 0x0D && p[1] == 0x0A) p += 2;
    return p;
}

static inline void put_cr_lfs(uint8_t *to, size_t count) {
    for (size_t i = 0; i < count; ++i) to[2 * i] = 0x0D, to[2 * i + 1] = 0x0A;
}

#endif

// Copies n bytes, as short runs mostly are, SCAN_WIDTH bytes at a time: up to SCAN_WIDTH - 1
// bytes behind each run are read and written too, which the callers leave room for.
static inline void copy_run(uint8_t *to, const uint8_t *from, size_t n) {
    if (n > 4 * SCAN_WIDTH) {
        __builtin_memcpy(to, from, n);
        return;
    }
    for (size_t done = 0; done < n; done += SCAN_WIDTH) copy_scan_width(to + done, from + done);
}

#endif
