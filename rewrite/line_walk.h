// The whole-line way's fast loop, for processors with AVX2 and BMI: the text goes through in
// 64-byte blocks, each stored to the writer's block as it stands and then put right line by
// line, walking the set bits of the block's LF mask (one tzcnt and one bit clear a line).
// A dropped line, a CR of its own taken out and a CR put in front of an LF alone each move the
// output back or on, and the rest of the block is stored again at the new place; a "##" becomes
// "; " in the output. One vector test tells the usual block: every CR stands before an LF, every
// LF behind a CR, and no Ctrl-Z. A comment line that runs on past its block is skipped to its
// LF without being stored.
#ifndef GORLURW_REWRITE_LINE_WALK_H
#define GORLURW_REWRITE_LINE_WALK_H

#include "window_rule.h"

#ifdef HAVE_WINDOW_RULE

enum {
    WALK_DENSE = 8,  // this many line ends (and CRs of their own) in a block: the window rule does better
    WALK_TAIL = 96,  // bytes left before the stretch's end where the walk stops (see below)
};

__attribute__((target("avx2"))) static inline void store_64(uint8_t *to, const uint8_t *from) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from)));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 32), _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + 32)));
}

// The first byte of the line at ls other than a space, for a line with no CR of its own before
// it: 32 bytes at a time, reading at most 31 bytes past it.
__attribute__((target("avx2,bmi"))) static inline const uint8_t *first_other_than_space(const uint8_t *ls, const __m256i spaces) {
    for (;; ls += 32) {
        const uint32_t other = ~static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(ls)), spaces)));
        if (other) return ls + __builtin_ctz(other);
    }
}

// The same for the start of a line whose end is not known yet: looks at 32 bytes only, and
// returns one past them where all are spaces.
__attribute__((target("avx2,bmi"))) static inline const uint8_t *first_other_than_space_near(const uint8_t *ls,
                                                                                             const __m256i spaces) {
    const uint32_t other = ~static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(ls)), spaces)));
    return other ? ls + __builtin_ctz(other) : ls + 32;
}

// Whether none of the 64 bytes is below 0x1B (none is a CR, an LF or a Ctrl-Z).
__attribute__((target("avx2"))) static inline bool is_plain_block(const __m256i v0, const __m256i v1, const __m256i plain_v) {
    const __m256i low = _mm256_or_si256(_mm256_subs_epu8(plain_v, v0), _mm256_subs_epu8(plain_v, v1));
    return _mm256_testz_si256(low, low);
}

// A vector of 32 copies of a byte, opaque to the compiler: it keeps it in a register or in
// memory rather than build it again inside the loops.
__attribute__((target("avx2"))) static inline __m256i walk_vector(char byte) {
    __m256i v = _mm256_set1_epi8(byte);
    __asm__("" : "+x"(v));
    return v;
}

// What the walk carries from block to block, for the careful way.
struct walk_state {
    uint8_t *ls;            // the start of the line being walked
    intptr_t d;             // the byte at x goes out at x + d
    intptr_t d_ls;          // d at ls, where CRs of their own were taken out of the line
    bool crs_in_line;       // the line at ls has had a CR of its own taken out
    const uint8_t *judged;  // a line start found kept, or to be judged at its LF, while its line ran on
};

// The careful way, from the block at q on, for blocks with an LF alone, a CR of its own or a
// Ctrl-Z, and for those behind them while a line that lost CRs runs on. Returns the first
// block that the usual way can take (q itself, perhaps, or one past last), or null where the
// walk must stop at s->ls.
__attribute__((noinline, target("avx2,bmi,bmi2,popcnt"))) static uint8_t *walk_carefully(walk_state *s, uint8_t *q,
                                                                                         const uint8_t *last) {
    const __m256i cr_v = walk_vector(0x0D), lf_v = walk_vector(0x0A), z_v = walk_vector(0x1A);
    const __m256i spaces_v = walk_vector(0x20);
    uint8_t *ls = s->ls;
    intptr_t d = s->d, d_ls = s->d_ls;
    bool crs_in_line = s->crs_in_line;
    uint8_t *result = nullptr;
    for (; q <= last; q += 64) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 32));
        const __m256i n0 = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 1)), lf_v);
        const __m256i n1 = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 33)), lf_v);
        const __m256i c0 = _mm256_cmpeq_epi8(v0, cr_v), c1 = _mm256_cmpeq_epi8(v1, cr_v);
        const __m256i z = _mm256_or_si256(_mm256_cmpeq_epi8(v0, z_v), _mm256_cmpeq_epi8(v1, z_v));
        const __m256i odd = _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(c0, n0), _mm256_xor_si256(c1, n1)), z);
        if (!crs_in_line && _mm256_testz_si256(odd, odd)) {
            result = q;
            break;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + d), v0);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + d + 32), v1);
        if (!_mm256_testz_si256(z, z)) break;
        const uint64_t lf = static_cast<uint32_t>(_mm256_movemask_epi8(n0)) |
                            static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(n1))) << 32;
        const uint64_t cr = static_cast<uint32_t>(_mm256_movemask_epi8(c0)) |
                            static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(c1))) << 32;
        const uint64_t lone_cr = cr & ~lf, lone_lf = lf & ~cr;
        uint64_t events = lf | lone_cr;  // bit t: a CR of its own at q + t, or an LF at q + t + 1
        if (__builtin_popcountll(events) >= WALK_DENSE) break;
        while (events) {
            const unsigned t = static_cast<unsigned>(__builtin_ctzll(events));
            const uint64_t bit = events & -events;
            events &= events - 1;
            if (lone_cr & bit) {                                                 // taken out: the bytes behind it move back one
                if (!crs_in_line) d_ls = d, crs_in_line = true, s->judged = ls;  // (judged at its LF)
                --d;
                store_64(q + t + 1 + d, q + t + 1);
                continue;
            }
            uint8_t *x = q + t + 1;  // the line from ls to its LF at x
            const intptr_t line_d = crs_in_line ? d_ls : d;
            bool dropped = false;
            if (crs_in_line) {  // judged as the reader has it, its CRs taken out
                const uint8_t *f = ls;
                intptr_t crs = 0;
                while (*f == 0x20 || *f == 0x0D) crs += *f++ == 0x0D;
                if (*f == 0x23) {
                    const uint8_t *g = f + 1;
                    while (*g == 0x0D) ++g;
                    if (*g == 0x23) {
                        const_cast<uint8_t *>(f)[line_d - crs] = 0x3B;
                        const_cast<uint8_t *>(g)[line_d - crs - (g - f - 1)] = 0x20;
                    } else {
                        dropped = true;
                    }
                }
            } else if ((*ls | 0x03) == 0x23) {
                const uint8_t *f = *ls == 0x20 ? first_other_than_space(ls, spaces_v) : ls;
                if (*f == 0x23) {
                    if (f[1] == 0x23) __builtin_memcpy(const_cast<uint8_t *>(f) + line_d, "; ", 2);
                    else dropped = true;
                }
            }
            crs_in_line = false;
            if (dropped) {  // the bytes behind it go where the line started
                d = ls + line_d - (x + 1);
                store_64(x + 1 + d, x + 1);
            } else if (lone_lf & bit) {  // a CR in front of the LF: the LF and all behind it move on one
                x[d] = 0x0D;
                ++d;
                store_64(x + d, x);
            }
            ls = x + 1;
        }
    }
    if (q > last) result = q;
    s->ls = ls;
    s->d = d;
    s->d_ls = d_ls;
    s->crs_in_line = crs_in_line;
    return result;
}

// A comment line from ls, whose first byte other than a space is a "#" and the next not (both
// before q + 64, and no CR of its own before them), runs on past the block at q: finds its LF
// from q + 64 without storing anything. Returns the LF, or null where a Ctrl-Z comes first or
// no LF before last + 64.
__attribute__((noinline, target("avx2,bmi,bmi2,popcnt"))) static uint8_t *skip_comment_line(uint8_t *q, const uint8_t *last) {
    const __m256i x10 = _mm256_set1_epi8(0x10), x1a = _mm256_set1_epi8(0x1A);
    for (uint8_t *s = q + 64; s <= last; s += 64) {
        const __m256i e0 = _mm256_cmpeq_epi8(_mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s)), x10), x1a);
        const __m256i e1 =
            _mm256_cmpeq_epi8(_mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 32)), x10), x1a);
        const __m256i either = _mm256_or_si256(e0, e1);
        if (!_mm256_testz_si256(either, either)) {  // (the mask only once found)
            const uint64_t m = static_cast<uint32_t>(_mm256_movemask_epi8(e0)) |
                               static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(e1))) << 32;
            s += __builtin_ctzll(m);
            return *s == 0x0A ? s : nullptr;  // a Ctrl-Z: the caller ends the text there
        }
    }
    return nullptr;
}

// Walks whole lines from p, a line start, while at least WALK_TAIL bytes stand before end (the
// reads reach up to 64 bytes past end, and the writes, at most two bytes a byte read, stay
// within 2 * (end - p) bytes of *out). Writes at *out (moving it on) what the rule makes of the
// lines. Returns the line start where it stopped: the line there is left to the caller.
__attribute__((noinline, target("avx2,bmi,bmi2,popcnt"))) static uint8_t *walk_lines(uint8_t *p, const uint8_t *const end,
                                                                                     uint8_t **out) {
    const __m256i cr_v = walk_vector(0x0D), lf_v = walk_vector(0x0A), z_v = walk_vector(0x1A);
    const __m256i plain_v = walk_vector(0x1B), spaces_v = walk_vector(0x20);
    uint8_t *const out0 = *out;
    uint8_t *const last = const_cast<uint8_t *>(end) - WALK_TAIL;  // the last block starts at or before it
    walk_state s;
    s.d_ls = 0;
    s.crs_in_line = false;
    s.judged = nullptr;
    uint8_t *o = *out;
    uint8_t *ls, *q;
    intptr_t d;
restart:
    // From p, a line start with nothing pending, its output at o. The blocks' tests see an LF
    // only behind the byte it follows: LFs alone at p are put out here.
    if (*p == 0x0A) {
        uint8_t *const lfs = const_cast<uint8_t *>(skip_repeated(p, end, 0x0A));
        put_cr_lfs(o, static_cast<size_t>(lfs - p));  // (and up to 15 bytes behind, which the room allows)
        o += 2 * (lfs - p);
        p = lfs;
    }
    ls = q = p;
    d = o - p;
    while (q <= last) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + d), v0);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + d + 32), v1);
        // A block of plain bytes (none below 0x1B, nor at q + 64, whose LF this block would take)
        // in a line that runs on: only the line's judging and its length are looked at.
        if (!is_plain_block(v0, v1, plain_v) || q[64] <= 0x1A) {
            const __m256i n0 = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 1)), lf_v);
            const __m256i n1 = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 33)), lf_v);
            const __m256i c0 = _mm256_cmpeq_epi8(v0, cr_v), c1 = _mm256_cmpeq_epi8(v1, cr_v);
            const __m256i z = _mm256_or_si256(_mm256_cmpeq_epi8(v0, z_v), _mm256_cmpeq_epi8(v1, z_v));
            // Bit i: an LF at q + i + 1. The CR at q + i must go with it, and no Ctrl-Z be anywhere.
            uint64_t lf = static_cast<uint32_t>(_mm256_movemask_epi8(n0)) |
                          static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(n1))) << 32;
            const __m256i odd = _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(c0, n0), _mm256_xor_si256(c1, n1)), z);
            if (__builtin_expect(!_mm256_testz_si256(odd, odd), 0)) {
                s.ls = ls;
                s.d = d;
                q = walk_carefully(&s, q, last);
                ls = s.ls;
                d = s.d;
                if (!q) goto stop;
                continue;
            }
            if (lf) {
                if (__builtin_popcountll(lf) >= WALK_DENSE) goto stop;
                // The usual block: DOS lines, each judged at its LF.
                do {
                    uint8_t *const next = q + 2 + __builtin_ctzll(lf);  // behind the LF
                    if (__builtin_expect(static_cast<uint8_t>(*ls - 0x20) <= 3, 0)) {
                        const uint8_t *f = *ls == 0x20 ? first_other_than_space(ls, spaces_v) : ls;
                        if (*f == 0x23) {
                            if (f[1] != 0x23) {
                                d = ls - next + d;
                                ls = next;
                                lf = _blsr_u64(lf);
                                goto dropped;
                            }
                            __builtin_memcpy(const_cast<uint8_t *>(f) + d, "; ", 2);
                        }
                    }
                    ls = next;
                    lf = _blsr_u64(lf);
                } while (lf);
                q += 64;
                continue;
            dropped:
                // The bytes from moved on have yet to be stored where the drop put them: at the
                // next drop (none if it follows at once), before a "##" is written over them,
                // or at the block's end.
                {
                    uint8_t *moved = ls;
                    while (lf) {
                        uint8_t *const next = q + 2 + __builtin_ctzll(lf);
                        if (__builtin_expect(static_cast<uint8_t>(*ls - 0x20) <= 3, 0)) {
                            const uint8_t *f = *ls == 0x20 ? first_other_than_space(ls, spaces_v) : ls;
                            if (*f == 0x23) {
                                if (f[1] != 0x23) {
                                    if (moved != ls) store_64(moved + d, moved);  // the kept lines between
                                    d = ls - next + d;
                                } else {  // the note's own bytes too, and all to the block's end
                                    store_64(moved + d, moved);
                                    __builtin_memcpy(const_cast<uint8_t *>(f) + d, "; ", 2);
                                }
                                moved = next;
                            }
                        }
                        ls = next;
                        lf = _blsr_u64(lf);
                    }
                    store_64(moved + d, moved);
                }
                q += 64;
                continue;
            }
        }
        // No line ends here: a comment line is skipped to its end, a long kept line given back.
        if (ls != s.judged) {
            const uint8_t *f = *ls == 0x20 ? first_other_than_space_near(ls, spaces_v) : ls;
            if (f + 1 < q + 64 && *f == 0x23 && f[1] != 0x23) {
                uint8_t *lf_at = skip_comment_line(q, last);
                if (!lf_at) goto stop;
                o = ls + d;
                p = lf_at + 1;
                goto restart;
            }
            // Settled for the walk: a line kept, or a note. A line of only spaces so far is looked
            // at again, and given back once long: the per-line way holds spaces in bulk.
            if (f - ls < 32) s.judged = ls;
            else if (q - ls > 4096) goto stop;
        }
        q += 64;
    }
    // An LF walked at the last block's end (the next block's first byte) is stored by that
    // block, which did not come: here. If its line was dropped, the place is the last byte put
    // out, an LF too, unless nothing was put out.
    if (!s.crs_in_line && ls == q + 1 && q + d >= out0) q[d] = 0x0A;
stop:
    *out = ls + (s.crs_in_line ? s.d_ls : d);
    return ls;
}

// The rest of a line whose fate is settled (KEPT: its bytes go to *out, its CRs taken out;
// dropped: nothing goes), in 64-byte blocks while at least 128 bytes stand before end (reads
// reach no further; writes stay within end - p bytes of *out). Stops behind the line's LF,
// having put CR LF for it if kept (*ended 1), or at a Ctrl-Z (*ended 0); else returns where
// it stopped, *ended untouched.
template <bool KEPT>
__attribute__((target("avx2,bmi,bmi2,popcnt,ssse3"))) static inline const uint8_t *settle_line_blocks_with(
    const uint8_t *p, const uint8_t *const end, uint8_t **out, int *ended) {
    const __m256i cr_v = walk_vector(0x0D), x10 = walk_vector(0x10), x1a = walk_vector(0x1A), plain_v = walk_vector(0x1B);
    uint8_t *o = *out;
    const uint8_t *const last = end - 128;
    for (; p <= last;) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
        if (KEPT) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), v0);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 32), v1);
        }
        const __m256i low = _mm256_or_si256(_mm256_subs_epu8(plain_v, v0), _mm256_subs_epu8(plain_v, v1));
        if (_mm256_testz_si256(low, low)) {  // none of CR, LF, Ctrl-Z
            p += 64;
            if (KEPT) o += 64;
            continue;
        }
        const __m256i e0 = _mm256_cmpeq_epi8(_mm256_or_si256(v0, x10), x1a);  // LF or Ctrl-Z
        const __m256i e1 = _mm256_cmpeq_epi8(_mm256_or_si256(v1, x10), x1a);
        const uint64_t stops = static_cast<uint32_t>(_mm256_movemask_epi8(e0)) |
                               static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(e1))) << 32;
        const unsigned before = stops ? static_cast<unsigned>(__builtin_ctzll(stops)) : 64;  // bytes before the stop
        if (KEPT) {
            uint64_t crs = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, cr_v))) |
                           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, cr_v)))) << 32;
            if (before < 64) crs = _bzhi_u64(crs, before);
            if (crs == 0) {
                o += before;
            } else if (__builtin_popcountll(crs) >= 6) {                    // many: the kept bytes closed up by shuffles
                o = put_kept_bytes(o, p, before, _bzhi_u64(~crs, before));  // (none behind the stop)
            } else {  // few: the bytes behind each CR stored again, one back
                uint8_t *at = o;
                size_t from = 0;
                do {
                    const size_t cr = static_cast<size_t>(__builtin_ctzll(crs));
                    at += cr - from;
                    store_64(at, p + cr + 1);
                    from = cr + 1;
                    crs = _blsr_u64(crs);
                } while (crs);
                o = at + (before - from);
            }
        }
        if (before < 64) {
            if (p[before] == 0x0A) {
                if (KEPT) __builtin_memcpy(o, "\r\n", 2), o += 2;
                p += before + 1;
                *ended = 1;
            } else {
                p += before;
                *ended = 0;
            }
            break;
        }
        p += 64;
    }
    *out = o;
    return p;
}

__attribute__((noinline, target("avx2,bmi,bmi2,popcnt,ssse3"))) static const uint8_t *settle_line_blocks(const uint8_t *p,
                                                                                                         const uint8_t *const end,
                                                                                                         uint8_t **out, bool kept,
                                                                                                         int *ended) {
    return kept ? settle_line_blocks_with<true>(p, end, out, ended) : settle_line_blocks_with<false>(p, end, out, ended);
}

#endif

#endif
