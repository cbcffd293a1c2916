#include "comment_rule.h"

static const uint8_t LF = 0x0A;
static const uint8_t SPACE = 0x20;
static const uint8_t HASH = 0x23;
static const uint8_t SEMICOLON = 0x3B;

enum line_phase { LINE_INDENT, LINE_HELD_HASH, LINE_KEPT, LINE_DROPPED };

void start_comment_rule(comment_line *line) {
    line->phase = LINE_INDENT;
    line->held_spaces = 0;
}

// Judges a piece that starts while the line's indentation is still open.
static comment_verdict judge_indent(comment_line *line, uint8_t *piece, size_t length) {
    size_t at = 0;
    while (at < length && piece[at] == SPACE) ++at;
    if (at == length || (piece[at] == HASH && at + 1 == length)) {
        // The marker, if any, lies in the next piece: hold the spaces and the "#".
        line->held_spaces += at;
        if (at < length) line->phase = LINE_HELD_HASH;
        return COMMENT_HOLD;
    }
    if (piece[at] != HASH) return COMMENT_WRITE;
    if (piece[at + 1] != HASH) return COMMENT_DROP;
    piece[at] = SEMICOLON;
    piece[at + 1] = SPACE;
    return COMMENT_WRITE;
}

comment_verdict apply_comment_rule(comment_line *line, uint8_t *piece, size_t length, held_indent *held) {
    held->semicolon = 0;
    if (line->phase == LINE_INDENT && piece[0] != SPACE && piece[0] != HASH && line->held_spaces == 0) {
        // Most lines begin with their text: kept, and nothing is held.
        held->spaces = 0;
        if (piece[length - 1] != LF) line->phase = LINE_KEPT;
        return COMMENT_WRITE;
    }
    comment_verdict verdict;
    switch (line->phase) {
    case LINE_KEPT:
        verdict = COMMENT_WRITE;
        break;
    case LINE_DROPPED:
        verdict = COMMENT_DROP;
        break;
    case LINE_HELD_HASH:
        // The previous piece ended on the marker's "#"; a second one makes it a note.
        verdict = piece[0] == HASH ? COMMENT_WRITE : COMMENT_DROP;
        if (verdict == COMMENT_WRITE) {
            held->semicolon = 1;
            piece[0] = SPACE;
        }
        break;
    default:
        verdict = judge_indent(line, piece, length);
        if (verdict == COMMENT_HOLD) return verdict;
        break;
    }
    held->spaces = line->held_spaces;
    line->held_spaces = 0;
    line->phase = verdict == COMMENT_WRITE ? LINE_KEPT : LINE_DROPPED;
    if (piece[length - 1] == LF) line->phase = LINE_INDENT;
    return verdict;
}

comment_verdict finish_comment_rule(comment_line *line, held_indent *held) {
    held->spaces = line->held_spaces;
    held->semicolon = 0;
    // A final line of spaces alone is kept; one that ends on a lone "#" is a comment.
    comment_verdict verdict = line->phase == LINE_INDENT && line->held_spaces > 0 ? COMMENT_WRITE : COMMENT_DROP;
    start_comment_rule(line);
    return verdict;
}
