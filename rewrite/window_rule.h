// The comment-line rule over a 64-byte window of short lines at once, for text where lines of a
// few bytes follow one another: one mask per kind of byte tells every line's start, its first
// byte other than a space and its end, and the kept bytes go out in runs. The per-line way
// costs some 40 instructions a line, which is most of the work when lines are 2 or 3 bytes.
#ifndef GORLURW_REWRITE_WINDOW_RULE_H
#define GORLURW_REWRITE_WINDOW_RULE_H

#include <stdint.h>

#include "text_scan.h"

#if defined(__SSE2__) && !defined(DOS_TEXT_BYTEWISE_SCAN)
#define HAVE_WINDOW_RULE 1

#include <cpuid.h>
#include <immintrin.h>

// For each set of LFs among 8 bytes (bit i: byte i is an LF alone), the shuffle that puts a CR
// (lane 15) in front of each, and how many CRs that adds; for each set of kept bytes among 8,
// the shuffle that closes them up, and how many they are.
struct byte_shuffles {
    uint8_t lanes[256][16];
    uint8_t added[256];
    uint8_t kept_lanes[256][16];
    uint8_t kept[256];
};

constexpr byte_shuffles make_byte_shuffles() {
    byte_shuffles table{};
    for (unsigned lfs = 0; lfs < 256; ++lfs) {
        unsigned out = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if (lfs >> lane & 1) table.lanes[lfs][out++] = 15;
            table.lanes[lfs][out++] = static_cast<uint8_t>(lane);
        }
        while (out < 16) table.lanes[lfs][out++] = 0x80;  // nothing: a zero byte
        unsigned added = 0;
        for (unsigned lane = 0; lane < 8; ++lane) added += lfs >> lane & 1;
        table.added[lfs] = static_cast<uint8_t>(added);
        unsigned kept = 0;
        for (unsigned lane = 0; lane < 8; ++lane)
            if (lfs >> lane & 1) table.kept_lanes[lfs][kept++] = static_cast<uint8_t>(lane);
        table.kept[lfs] = static_cast<uint8_t>(kept);
        while (kept < 16) table.kept_lanes[lfs][kept++] = 0x80;
    }
    return table;
}

static constexpr byte_shuffles BYTE_SHUFFLES = make_byte_shuffles();

// Whether the processor has SSSE3's byte shuffle: 0 until asked, then 1 (it has) or 2. The
// tests set 2 to take the way without it.
extern int byte_shuffle_known;

static inline bool has_byte_shuffle() {
    if (byte_shuffle_known == 0) {
        unsigned a, b, c, d;
        byte_shuffle_known = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3) ? 1 : 2;
    }
    return byte_shuffle_known == 1;
}

// Writes the n bytes at from (1 <= n <= 64) to o with a CR in front of each LF that lfs marks (bit i
// for from[i]), 8 bytes at a time by a shuffle; up to 16 bytes behind the end are written too.
// Returns where the bytes written end.
__attribute__((target("ssse3"))) static inline uint8_t *put_run_adding_crs(uint8_t *o, const uint8_t *from, size_t n,
                                                                           uint64_t lfs) {
    const __m128i cr = _mm_set_epi8(0x0D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    size_t at = 0;
    for (;; at += 8) {
        const unsigned group = static_cast<unsigned>(lfs >> at) & 0xFF;
        __m128i bytes = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(from + at)), cr);
        __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(BYTE_SHUFFLES.lanes[group]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_shuffle_epi8(bytes, lanes));
        if (n - at <= 8) return o + (n - at) + BYTE_SHUFFLES.added[group];  // the last group, perhaps short
        o += 8 + BYTE_SHUFFLES.added[group];
    }
}

// Copies a run of at most 64 bytes SCAN_WIDTH at a time, as copy_run does without its memcpy;
// the first SCAN_WIDTH bytes are copied even for a shorter run (or none).
static inline void copy_window_run(uint8_t *to, const uint8_t *from, size_t n) {
    copy_scan_width(to, from);
    if (__builtin_expect(n > SCAN_WIDTH, 0)) {
        for (size_t done = SCAN_WIDTH; done < n; done += SCAN_WIDTH) copy_scan_width(to + done, from + done);
    }
}

enum { WINDOW_MIN_LINES = 4 };  // fewer line ends than this in a window: the per-line way

// Writes the bytes among the n at from (n <= 64) that keep marks (bit i for from[i]) to o,
// closed up, 8 at a time by a shuffle; up to 16 bytes behind the end are written too. Returns
// where the bytes written end.
__attribute__((target("ssse3"))) static inline uint8_t *put_kept_bytes(uint8_t *o, const uint8_t *from, size_t n, uint64_t keep) {
    for (size_t at = 0; at < n; at += 8) {
        const unsigned group = static_cast<unsigned>(keep >> at) & 0xFF;
        __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(from + at));
        __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(BYTE_SHUFFLES.kept_lanes[group]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_shuffle_epi8(bytes, lanes));
        o += BYTE_SHUFFLES.kept[group];
    }
    return o;
}

// Whether the processor has AVX2, which finds a window's masks 32 bytes at a time, and the
// system saves its registers: 0 until asked, then 1 (it has) or 2. The tests set 2 to take the
// way without it.
extern int wide_masks_known;

static inline bool has_wide_masks() {
#ifdef _WIN32
    // GCC for 64-bit Windows keeps the stack aligned to 16 bytes only, but may spill AVX
    // registers with moves that need 32: the Windows program keeps to SSE2.
    wide_masks_known = 2;
#endif
    if (wide_masks_known == 0) {
        unsigned a, b, c, d, xcr0 = 0, xcr0_high;
        const unsigned ymm_saved = 6;  // the system saves the SSE and the AVX registers
        bool avx = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_OSXSAVE) && (c & bit_AVX);
        if (avx) __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
        bool avx2 = avx && (xcr0 & ymm_saved) == ymm_saved && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
        wide_masks_known = avx2 ? 1 : 2;
    }
    return wide_masks_known == 1;
}

// Whether the processor has what the line walk (line_walk.h) uses besides AVX2 and the byte
// shuffle: BMI1, BMI2 and POPCNT. 0 until asked, then 1 (it has) or 2. The tests set 2 to take
// the ways without the walk; without AVX2 or the byte shuffle it is left out too.
extern int line_walk_known;

static inline bool has_line_walk() {
    if (line_walk_known == 0) {
        unsigned a, b, c, d;
        const bool popcnt = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_POPCNT);
        const bool bmi = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_BMI) && (b & bit_BMI2);
        line_walk_known = popcnt && bmi ? 1 : 2;
    }
    return line_walk_known == 1 && has_wide_masks() && has_byte_shuffle();
}

// find_window_masks with AVX2: the same masks, 32 bytes at a time.
__attribute__((target("avx2"))) static inline uint64_t equal_mask_wide(const __m256i v[2], char value) {
    const __m256i x = _mm256_set1_epi8(value);
    const uint64_t low = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v[0], x)));
    return low | static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v[1], x)))) << 32;
}

__attribute__((target("avx2"))) static inline void find_window_masks_wide(const uint8_t *at, window_masks *masks) {
    __m256i v[2];
    v[0] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    v[1] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 32));
    masks->lf = equal_mask_wide(v, 0x0A);
    masks->cr = equal_mask_wide(v, 0x0D);
    masks->hash = equal_mask_wide(v, 0x23);
    masks->space = equal_mask_wide(v, 0x20);
    const __m256i z = _mm256_set1_epi8(0x1A);
    masks->has_ctrl_z =
        !_mm256_testz_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v[0], z), _mm256_cmpeq_epi8(v[1], z)), _mm256_set1_epi8(-1));
}

// Judges the whole lines of the 64 bytes at p, a line start with nothing held, whose masks are
// m, and writes what they become at *out (moving it on; up to 2 bytes a byte judged, and
// SCAN_WIDTH - 1 behind). Returns how many bytes were judged, or 0 where the window is not for
// this way: fewer than WINDOW_MIN_LINES line ends or a Ctrl-Z. Rewrites the "##" of note lines
// in place.
static inline uint32_t judge_window(uint8_t *p, const window_masks &m, uint8_t **out) {
    uint64_t beyond = m.lf;  // the line ends after the first WINDOW_MIN_LINES - 1
    for (int i = 1; i < WINDOW_MIN_LINES; ++i) beyond &= beyond - 1;
    if (beyond == 0) return 0;
    const int last = 63 - __builtin_clzll(m.lf);
    const uint64_t region = last == 63 ? ~uint64_t{0} : (uint64_t{2} << last) - 1;  // whole lines
    // A Ctrl-Z anywhere in the window leaves it to the pieces' way, even one behind its lines.
    if (m.has_ctrl_z) return 0;
    const uint64_t ends = m.lf & region;
    const uint64_t starts = ((ends << 1) | 1) & region;
    // CRs of their own are dropped, as the reader drops them: the rule looks through them.
    const uint64_t lone_crs = m.cr & ~(m.lf >> 1) & region, blank = m.space | lone_crs;
    // Adding a line's start bit to its run of leading blanks carries to the first other byte.
    const uint64_t first = (blank + starts) & ~blank & region;
    const uint64_t hash_first = m.hash & first, hash_next = m.hash >> 1;
    const uint64_t notes = hash_first & hash_next;
    uint64_t drops = hash_first & ~hash_next;
    // A "#" that CRs of their own follow: the byte behind them tells, as the reader drops them
    // (another "#": a note, its second sign behind the CRs).
    for (uint64_t n = drops & (lone_crs >> 1); __builtin_expect(n != 0, 0); n &= n - 1) {
        const int at = __builtin_ctzll(n);
        const int next = at + 1 + __builtin_ctzll(~(lone_crs >> (at + 1)));
        if (p[next] != '#') continue;
        drops &= ~(uint64_t{1} << at);
        p[at] = ';';
        p[next] = ' ';
    }
    // Each dropped line's start: for an indented one, the last line start before its "#".
    uint64_t drop_starts = drops & starts;
    for (uint64_t n = drops & ~starts; __builtin_expect(n != 0, 0); n &= n - 1) {
        const uint64_t before = starts & ((uint64_t{2} << __builtin_ctzll(n)) - 1);
        drop_starts |= uint64_t{1} << (63 - __builtin_clzll(before));
    }
    // Subtracting a dropped line's start borrows up to its end: the xor is the line, LF included.
    const uint64_t dropped = (ends - drop_starts) ^ ends;
    for (uint64_t n = notes; n; n &= n - 1) {
        const int at = __builtin_ctzll(n);
        p[at] = ';';
        p[at + 1] = ' ';
    }
    uint64_t keep = region & ~dropped & ~lone_crs;
    const uint64_t lone_lfs = ends & ~(m.cr << 1) & keep;  // these go out as CR LF
    uint8_t *o = *out;
    // Many kept runs among dropped CR LF lines: the kept bytes closed up by shuffles, not run by run.
    uint64_t runs = keep & ~(keep << 1);  // where each kept run starts
    runs &= runs - 1;
    runs &= runs - 1;
    if (runs != 0 && has_byte_shuffle()) {
        if (lone_lfs == 0) {
            *out = put_kept_bytes(o, p, static_cast<size_t>(last + 1), keep);
            return static_cast<uint32_t>(last + 1);
        }
        // With LFs alone among them, closed up first, then a CR put in front of each LF that no
        // CR stands before there (every CR kept is a CR LF's, whose LF stays right behind it).
        uint8_t closed[64 + SCAN_WIDTH] = {};
        const size_t count = static_cast<size_t>(put_kept_bytes(closed, p, static_cast<size_t>(last + 1), keep) - closed);
        __m128i v[4];
        for (int chunk = 0; chunk < 4; ++chunk)
            v[chunk] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(closed + 16 * chunk));
        const uint64_t present = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
        *out = put_run_adding_crs(o, closed, count, equal_mask(v, 0x0A) & ~(equal_mask(v, 0x0D) << 1) & present);
        return static_cast<uint32_t>(last + 1);
    }
    static const uint8_t CR_LF[2] = {0x0D, 0x0A};
    while (keep) {
        const size_t from = static_cast<size_t>(__builtin_ctzll(keep));
        const uint64_t rest = ~(keep >> from);
        const size_t length = rest ? static_cast<size_t>(__builtin_ctzll(rest)) : 64 - from;
        const uint64_t run = length == 64 ? ~uint64_t{0} : ((uint64_t{1} << length) - 1) << from;
        size_t at = from;
        if ((lone_lfs & run) && has_byte_shuffle()) {
            o = put_run_adding_crs(o, p + from, length, (lone_lfs & run) >> from);
            keep &= ~run;
            continue;
        }
        for (uint64_t lfs = lone_lfs & run; lfs; lfs &= lfs - 1) {
            const size_t lf = static_cast<size_t>(__builtin_ctzll(lfs)), n = lf - at;
            copy_window_run(o, p + at, n);
            __builtin_memcpy(o + n, CR_LF, 2);  // over what the copy wrote behind the run
            o += n + 2;
            at = lf + 1;
        }
        copy_window_run(o, p + at, from + length - at);
        o += from + length - at;
        keep &= ~run;
    }
    *out = o;
    return static_cast<uint32_t>(last + 1);
}

#endif

#endif
