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

// Copies a run of at most 64 bytes SCAN_WIDTH at a time, as copy_run does without its memcpy;
// the first SCAN_WIDTH bytes are copied even for a shorter run (or none).
static inline void copy_window_run(uint8_t *to, const uint8_t *from, size_t n) {
    copy_scan_width(to, from);
    if (__builtin_expect(n > SCAN_WIDTH, 0)) {
        for (size_t done = SCAN_WIDTH; done < n; done += SCAN_WIDTH) copy_scan_width(to + done, from + done);
    }
}

enum { WINDOW_MIN_LINES = 4 };  // fewer line ends than this in a window: the per-line way

// Judges the whole lines of the 64 bytes at p, a line start with nothing held, and writes what
// they become at *out (moving it on; up to 2 bytes a byte judged, and SCAN_WIDTH - 1 behind).
// Returns how many bytes were judged, or 0 where the window is not for this way: fewer than
// WINDOW_MIN_LINES line ends, a CR that does not end a line, a Ctrl-Z, or a comment line with
// indentation. Rewrites the "##" of note lines in place.
static inline uint32_t judge_window(uint8_t *p, uint8_t **out) {
    window_masks m;
    find_window_masks(p, &m);
    uint64_t few = m.lf & (m.lf - 1);
    few &= few - 1;
    few &= few - 1;
    if (few == 0) return 0;  // at most three line ends
    const int last = 63 - __builtin_clzll(m.lf);
    const uint64_t region = last == 63 ? ~uint64_t{0} : (uint64_t{2} << last) - 1;  // whole lines
    // A Ctrl-Z anywhere in the window leaves it to the pieces' way, even one behind its lines.
    if (m.has_ctrl_z || (m.cr & ~(m.lf >> 1) & region)) return 0;
    const uint64_t ends = m.lf & region;
    const uint64_t starts = ((ends << 1) | 1) & region;
    // Adding a line's start bit to its run of leading spaces carries to the first other byte.
    const uint64_t first = (m.space + starts) & ~m.space & region;
    const uint64_t hash_first = m.hash & first, hash_next = m.hash >> 1;
    const uint64_t notes = hash_first & hash_next, drops = hash_first & ~hash_next;
    if (drops & ~starts) return 0;
    // Subtracting a dropped line's start borrows up to its end: the xor is the line, LF included.
    const uint64_t dropped = (ends - drops) ^ ends;
    for (uint64_t n = notes; n; n &= n - 1) {
        const int at = __builtin_ctzll(n);
        p[at] = ';';
        p[at + 1] = ' ';
    }
    uint64_t keep = region & ~dropped;
    const uint64_t lone_lfs = ends & ~(m.cr << 1) & keep;  // these go out as CR LF
    uint8_t *o = *out;
    static const uint8_t CR_LF[2] = {0x0D, 0x0A};
    while (keep) {
        const size_t from = static_cast<size_t>(__builtin_ctzll(keep));
        const uint64_t rest = ~(keep >> from);
        const size_t length = rest ? static_cast<size_t>(__builtin_ctzll(rest)) : 64 - from;
        const uint64_t run = length == 64 ? ~uint64_t{0} : ((uint64_t{1} << length) - 1) << from;
        size_t at = from;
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
