// The piece loop: the text from the reader, through the comment-line rule, to the writer.
//
// Most of the text goes a faster way with the same result: whole lines that stand in the
// reader's block are judged there by the rule, at once and in place, and what is kept
// goes from the block to the writer's block in runs of many lines, in one copy. On disk a kept
// line of DOS text is already what the writer would make of it. The pieces' way takes over
// for what that cannot take: a line that runs past the block, a CR that is not a line end's,
// a Ctrl-Z.
#include "run_steps.h"
#include "text_scan.h"
#include "window_rule.h"
#include "line_walk.h"

static const uint8_t LF = 0x0A;
static const uint8_t CR = 0x0D;
static const uint8_t SPACE = 0x20;
static const uint8_t HASH = 0x23;

int read_piece(dos_text_reader *input, uint8_t piece[PIECE_BUFFER_SIZE], size_t *length) {
    int32_t got = get_text_run(input, piece, PIECE_BUFFER_SIZE - 1);
    if (got <= 0) return got;
    piece[got] = 0;
    *length = static_cast<size_t>(got);
    return 1;
}

static int put_held_bytes(dos_text_writer *output, const held_bytes *held) {
    int result = held->spaces ? put_spaces(output, held->spaces) : 0;
    if (result == 0 && held->marker_length) result = put_bytes(output, held->marker, held->marker_length);
    return result;
}

#ifdef HAVE_WINDOW_RULE
int byte_shuffle_known, wide_masks_known, line_walk_known;
#endif

// A line this short costs more to find than to copy: a few in a row try the window rule.
enum { SHORT_LINE = 16 };

#ifdef HAVE_WINDOW_RULE
// Judges windows of short lines from p, a line start, while they last and end - p leaves
// one; writes at *out. Returns where it stopped, a line start. Kept out of line, so that the
// per-line loop keeps its registers.
__attribute__((noinline)) static uint8_t *judge_windows_narrow(uint8_t *p, const uint8_t *end, uint8_t **out) {
    window_masks m;
    uint32_t judged;
    for (; end - p >= 64; p += judged) {
        find_window_masks(p, &m);
        if ((judged = judge_window(p, m, out)) == 0) break;
    }
    return p;
}

// The same where the processor has AVX2: the masks 32 bytes at a time, and the byte shuffles
// inline.
__attribute__((noinline, flatten, target("avx2"))) static uint8_t *judge_windows_wide(uint8_t *p, const uint8_t *end,
                                                                                      uint8_t **out) {
    window_masks m;
    uint32_t judged;
    for (; end - p >= 64; p += judged) {
        find_window_masks_wide(p, &m);
        if ((judged = judge_window(p, m, out)) == 0) break;
    }
    return p;
}

static inline uint8_t *judge_windows(uint8_t *p, const uint8_t *end, uint8_t **out) {
    return has_wide_masks() ? judge_windows_wide(p, end, out) : judge_windows_narrow(p, end, out);
}
#endif

// The line walk's backoff, kept from stretch to stretch of one run: bytes still to pass before
// it is tried again, and how far on it is tried after it stopped without getting far.
struct walk_backoff {
    size_t skip, step;
};

#ifdef HAVE_WINDOW_RULE
// Where in the stretch from start to end the walk is tried next: offset bytes on, or its end.
static inline uint8_t *walk_point(uint8_t *start, const uint8_t *end, size_t offset) {
    return offset < static_cast<size_t>(end - start) ? start + offset : const_cast<uint8_t *>(end);
}
#endif

// Room left behind the writer's bytes for copy_run's overrun.
enum { COPY_OVERRUN = SCAN_WIDTH };
static_assert(READ_BLOCK_LOOKAHEAD >= COPY_OVERRUN, "copy_run may read past the read block");

// The first byte of the line at p other than a space: a long indentation is skipped SCAN_WIDTH
// bytes at a time, which the rule would look at one by one.
static inline uint8_t *after_spaces(uint8_t *p, const uint8_t *line_end) {
    return *p == SPACE && p[1] == SPACE ? const_cast<uint8_t *>(skip_repeated(p, line_end, SPACE)) : p;
}

// A whole line from p whose first line byte, at cr, is a CR of its own: the reader drops every
// CR, so the line is written at out with them taken out (and its end as CR LF), then judged
// there as the reader's line would be. Returns where the line's bytes written end (out itself
// for a dropped line), and sets *line_end behind its LF; returns null, having kept nothing,
// where a Ctrl-Z or the stretch's end comes before an LF.
static uint8_t *put_line_without_crs(line_scan *scan, const uint8_t *p, const uint8_t *cr, const uint8_t *end, uint8_t *out,
                                     const uint8_t **line_end) {
    uint8_t *o = out;
    for (const uint8_t *from = p, *line_byte = cr;;) {
        copy_run(o, from, static_cast<size_t>(line_byte - from));
        o += line_byte - from;
        if (*line_byte == LF) {
            *line_end = line_byte + 1;
            break;
        }
        from = line_byte[1] == CR ? skip_repeated(line_byte + 1, end, CR) : line_byte + 1;  // a run of them at once
        line_byte = next_line_byte(scan, from, end);
        if (line_byte == end || (*line_byte != CR && *line_byte != LF)) return nullptr;
    }
    *o = CR;
    o[1] = LF;
    return judge_whole_line(out) == COMMENT_DROP ? out : o + 2;
}

// Copies the whole lines that stand in the reader's blocks straight into the writer's block,
// as the rule judges them, from a line's start; stops at a line start where the pieces' way
// must go on. The kept bytes of a stretch of lines go out in one run, up to a dropped line or
// an LF alone (which goes out as CR LF). A stretch is cut to what the writer's block has room
// for, its LFs doubled. Returns 0 or a failed write's error.
// WIDE: line bytes found with AVX2, in the copy built for it.
template <bool WIDE>
static inline int copy_whole_lines_with(dos_text_reader *input, dos_text_writer *output, walk_backoff *backoff) {
#ifndef HAVE_WINDOW_RULE
    (void)backoff;  // no walk without the window rule's vectors
#endif
    uint8_t *start;
    uint32_t count;
    while ((count = peek_disk_bytes(input, &start)) > 0) {
        int result = make_room(output, WRITE_BLOCK_SIZE / 2);
        if (result < 0) return result;
        uint32_t room = (WRITE_BLOCK_SIZE - output->used - COPY_OVERRUN) / 2;
        bool cut = room < count;  // the stretch ends where the room does, not the block
        uint8_t *p = start, *const end = start + (cut ? room : count);
        uint8_t *kept = start;  // the bytes from kept to p go out as they stand
        uint8_t *out = output->block + output->used;
        line_scan scan;
        start_line_scan<WIDE>(&scan, p);
#ifdef HAVE_WINDOW_RULE
        unsigned short_lines = 0;  // lines of at most SHORT_LINE bytes in a row
        // Where the line walk is tried next (walk_next bytes from the stretch's start, perhaps
        // beyond its end, backoff->skip carrying the rest to the next stretch), and how far on once
        // it stops without getting far: the text may be of the kinds that the per-line way and
        // the window rule do better.
        const bool walk = WIDE && has_line_walk();
        size_t walk_next = walk ? backoff->skip : ~size_t{0};
        uint8_t *walk_at = walk_point(start, end, walk_next);
    // The walk is tried at the stretch's start, and after a line longer than SHORT_LINE once
    // its backoff has passed: short lines are the per-line way's and the window rule's.
    try_walk:
        if (p >= walk_at && p < end && *p != LF && *p != CR) {  // (runs of empty lines the per-line way takes)
            copy_run(out, kept, static_cast<size_t>(p - kept));
            out += p - kept;
            uint8_t *stop = end - p >= WALK_TAIL ? walk_lines(p, end, &out) : p;
            if (stop - p >= 256) backoff->step = 64;
            else if (backoff->step < (1u << 20)) backoff->step *= 2;
            walk_next = static_cast<size_t>(stop - start) + backoff->step;
            walk_at = walk_point(start, end, walk_next);
            kept = p = stop;
            short_lines = 0;
        }
#endif
        while (p < end) {
            if (*p == LF) {  // empty lines ending in LF alone: each goes out as CR LF
                copy_run(out, kept, static_cast<size_t>(p - kept));
                out += p - kept;
                kept = const_cast<uint8_t *>(skip_repeated(p, end, LF));
                put_cr_lfs(out, static_cast<size_t>(kept - p));
                out += 2 * (kept - p);
                p = kept;
                continue;
            }
            if (*p == CR) {  // empty DOS lines, as they stand
                p = const_cast<uint8_t *>(skip_cr_lfs(p, end));
                if (p == end) break;
            }
            uint8_t *line_byte = const_cast<uint8_t *>(next_line_byte<WIDE>(&scan, p, end));
            uint8_t *line_end;
            if (line_byte == end) break;  // the line runs on past the stretch
            if (*line_byte == CR && line_byte + 1 < end && line_byte[1] == LF) line_end = line_byte + 2;
            else if (*line_byte == LF) line_end = line_byte + 1;
            else if (*line_byte != CR) break;  // a Ctrl-Z: the text ends there
            else {                             // a CR of its own, or a CR LF cut by the stretch's end
                copy_run(out, kept, static_cast<size_t>(p - kept));
                out += p - kept;
                kept = p;
                const uint8_t *after;
                uint8_t *written = put_line_without_crs(&scan, p, line_byte, end, out, &after);
                if (!written) break;
                out = written;
                line_end = const_cast<uint8_t *>(after);
#ifdef HAVE_WINDOW_RULE
                if (line_end - p > SHORT_LINE) {
                    short_lines = 0;
                    if (line_end >= walk_at) {
                        kept = p = line_end;
                        goto try_walk;
                    }
                } else if (++short_lines >= WINDOW_MIN_LINES && end - line_end >= 64) {
                    line_end = judge_windows(line_end, end, &out);
                    short_lines = 0;
                }
#endif
                kept = p = line_end;
                continue;
            }
            // A line that starts with a space or "#" goes to the rule (with "!" and '"', which share
            // the test's one comparison and which the rule keeps).
            if ((*p | 0x03) == HASH && judge_whole_line(after_spaces(p, line_end)) == COMMENT_DROP) {
                copy_run(out, kept, static_cast<size_t>(p - kept));
                out += p - kept;
                kept = line_end;
            } else if (*line_byte == LF) {  // a line end of LF alone goes out as CR LF
                copy_run(out, kept, static_cast<size_t>(line_byte - kept));
                out += line_byte - kept;
                *out++ = CR;
                *out++ = LF;
                kept = line_end;
            }
#ifdef HAVE_WINDOW_RULE
            // After a few short lines, whole windows of them at once while they last.
            if (line_end - p > SHORT_LINE) {
                short_lines = 0;
                if (line_end >= walk_at) {
                    p = line_end;
                    goto try_walk;
                }
            } else if (++short_lines >= WINDOW_MIN_LINES && end - line_end >= 64) {
                copy_run(out, kept, static_cast<size_t>(line_end - kept));
                out += line_end - kept;
                kept = line_end = judge_windows(line_end, end, &out);
                short_lines = 0;
            }
#endif
            p = line_end;
        }
        copy_run(out, kept, static_cast<size_t>(p - kept));
        out += p - kept;
#ifdef HAVE_WINDOW_RULE
        if (walk) backoff->skip = walk_next > static_cast<size_t>(p - start) ? walk_next - static_cast<size_t>(p - start) : 0;
#endif
        output->used = static_cast<uint32_t>(out - output->block);
        skip_disk_bytes(input, static_cast<uint32_t>(p - start));
        // A stretch cut short by the room goes on once the block is written out; one that
        // stopped at a line that runs past the block, or at a byte the rule must see, is done.
        if (p == start || (p < end && !cut)) return 0;
    }
    return 0;
}

#ifdef HAVE_WINDOW_RULE
// The whole-line way for a processor with AVX2, every call in it built for it.
__attribute__((flatten, target("avx2"))) static int copy_whole_lines_wide(dos_text_reader *input, dos_text_writer *output,
                                                                          walk_backoff *backoff) {
    return copy_whole_lines_with<true>(input, output, backoff);
}
#endif

static int copy_whole_lines(dos_text_reader *input, dos_text_writer *output, walk_backoff *backoff) {
#ifdef HAVE_WINDOW_RULE
    if (has_wide_masks()) return copy_whole_lines_wide(input, output, backoff);
#endif
    return copy_whole_lines_with<false>(input, output, backoff);
}

// The rest of a line whose fate the rule has settled, kept (to the writer) or dropped, straight
// from the reader's blocks with its CRs taken out and its LF written as CR LF, as its pieces
// would go. Returns 1 once the line's LF is taken, 0 where a Ctrl-Z or the end of the text (or
// a failed read) comes first, or a failed write's error.
__attribute__((noinline)) static int finish_settled_line(dos_text_reader *input, dos_text_writer *output, bool kept) {
    uint8_t *start;
    uint32_t count;
    while ((count = peek_disk_bytes(input, &start)) > 0) {
        int result = make_room(output, WRITE_BLOCK_SIZE / 2);
        if (result < 0) return result;
        // The line's CR LF needs no room of its own: it goes where the bytes before its LF would,
        // and the LF's own byte of the stretch holds its second byte.
        const uint32_t room = WRITE_BLOCK_SIZE - output->used - COPY_OVERRUN;
        const uint8_t *p = start, *const end = start + (room < count ? room : count);
        uint8_t *out = output->block + output->used;
        int ended = -1;  // 1 at the line's LF, 0 at a Ctrl-Z
#ifdef HAVE_WINDOW_RULE
        if (has_line_walk()) p = settle_line_blocks(p, end, &out, kept, &ended);
#endif
        line_scan scan;
        start_line_scan(&scan, p);
        while (ended < 0 && p < end) {
            const uint8_t *line_byte = next_line_byte(&scan, p, end);
            if (kept) {
                copy_run(out, p, static_cast<size_t>(line_byte - p));
                out += line_byte - p;
            }
            if (line_byte == end) {
                p = end;
            } else if (*line_byte == LF) {
                if (kept) *out++ = CR, *out++ = LF;
                p = line_byte + 1;
                ended = 1;
                break;
            } else if (*line_byte == CR) {
                p = skip_repeated(line_byte, end, CR);
            } else {
                p = line_byte;
                ended = 0;
                break;
            }
        }
        output->used = static_cast<uint32_t>(out - output->block);
        skip_disk_bytes(input, static_cast<uint32_t>(p - start));
        if (ended >= 0) return ended;
    }
    return 0;
}

// Kept a function of its own, so that the compiler spends its inlining on this loop: the
// reader, the rule and the writer all go into it.
__attribute__((noinline)) int copy_through_rule(dos_text_reader *input, dos_text_writer *output, rewrite_outcome *outcome) {
    uint8_t piece[PIECE_BUFFER_SIZE];
    size_t length;
    comment_rule_state rule;
    held_bytes held;
    start_comment_rule(&rule);
    int got;
    bool line_start = true;
    walk_backoff backoff = {0, 64};  // the walk is tried at the text's start
    for (;;) {
        if (line_start) {
            int result = copy_whole_lines(input, output, &backoff);
            if (result < 0) return record_failure(outcome, "cannot write", 0, result);
        }
        if ((got = read_piece(input, piece, &length)) <= 0) break;
        // Only a piece that ends its line can end in LF; the rule then holds nothing.
        line_start = piece[length - 1] == LF;
        const comment_verdict verdict = apply_comment_rule(&rule, piece, length, &held);
        int result = 0;
        if (verdict == COMMENT_WRITE) {
            result = held.spaces || held.marker_length ? put_held_bytes(output, &held) : 0;
            if (result == 0) result = put_text_run(output, piece, length);
        }
        // A line the rule has settled on goes on without pieces, to its end.
        if (result == 0 && !line_start && verdict != COMMENT_HOLD) {
            result = finish_settled_line(input, output, verdict == COMMENT_WRITE);
            if (result == 1) {
                start_comment_rule(&rule);
                line_start = true;
                result = 0;
            }
        }
        if (result < 0) return record_failure(outcome, "cannot write", 0, result);
    }
    // A failed read must never pass for the end of the text: that would lose the rest.
    if (got < 0) return record_failure(outcome, "cannot read", 1, input->error);
    if (finish_comment_rule(&rule, &held) != COMMENT_WRITE) return 0;
    return record_failure(outcome, "cannot write", 0, put_held_bytes(output, &held));
}
