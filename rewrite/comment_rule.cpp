#include "comment_rule.h"

static const uint8_t LF = 0x0A;
static const uint8_t SPACE = 0x20;
static const uint8_t HASH = 0x23;
// What "##" becomes: the only bytes the rule ever writes.
static const uint8_t NOTE_MARKER[2] = {0x3B, SPACE};

enum line_phase { LINE_INDENT, LINE_HELD_HASH, LINE_KEPT, LINE_DROPPED };

// How many spaces the first length bytes begin with: eight at a time, as a piece that the
// rule holds back may be all spaces.
static size_t leading_spaces(const uint8_t *bytes, size_t length) {
    const uint64_t EIGHT_SPACES = 0x2020202020202020u;
    size_t at = 0;
    for (uint64_t word; at + 8 <= length; at += 8) {
        __builtin_memcpy(&word, bytes + at, 8);
        if (word != EIGHT_SPACES) break;
    }
    while (at < length && bytes[at] == SPACE) ++at;
    return at;
}

void start_comment_rule(comment_rule_state *state) {
    state->phase = LINE_INDENT;
    state->held_spaces = 0;
}

// Judges a piece that starts while the line's indentation is still open.
static comment_verdict judge_indent(comment_rule_state *state, uint8_t *piece, size_t length) {
    size_t at = leading_spaces(piece, length);
    if (at == length || (piece[at] == HASH && at + 1 == length)) {
        // The marker, if any, lies in the next piece: hold the spaces and the "#".
        state->held_spaces += at;
        if (at < length) state->phase = LINE_HELD_HASH;
        return COMMENT_HOLD;
    }
    if (piece[at] != HASH) return COMMENT_WRITE;
    if (piece[at + 1] != HASH) return COMMENT_DROP;
    piece[at] = NOTE_MARKER[0];
    piece[at + 1] = NOTE_MARKER[1];
    return COMMENT_WRITE;
}

comment_verdict apply_comment_rule(comment_rule_state *state, uint8_t *piece, size_t length, held_bytes *held) {
    held->marker_length = 0;
    if (state->phase == LINE_INDENT && piece[0] != SPACE && piece[0] != HASH && state->held_spaces == 0) {
        // Most lines begin with their text: kept, and nothing is held.
        held->spaces = 0;
        if (piece[length - 1] != LF) state->phase = LINE_KEPT;
        return COMMENT_WRITE;
    }
    comment_verdict verdict;
    switch (state->phase) {
    case LINE_KEPT: verdict = COMMENT_WRITE; break;
    case LINE_DROPPED: verdict = COMMENT_DROP; break;
    case LINE_HELD_HASH:
        // The previous piece ended on the marker's "#"; a second one makes it a note.
        verdict = piece[0] == HASH ? COMMENT_WRITE : COMMENT_DROP;
        if (verdict == COMMENT_WRITE) {
            held->marker = NOTE_MARKER;
            held->marker_length = 1;
            piece[0] = NOTE_MARKER[1];
        }
        break;
    default:
        verdict = judge_indent(state, piece, length);
        if (verdict == COMMENT_HOLD) return verdict;
        break;
    }
    held->spaces = state->held_spaces;
    state->held_spaces = 0;
    state->phase = verdict == COMMENT_WRITE ? LINE_KEPT : LINE_DROPPED;
    if (piece[length - 1] == LF) state->phase = LINE_INDENT;
    return verdict;
}

comment_verdict judge_whole_line(uint8_t *line) {
    // The LF at the end is neither a space nor a "#": no look below goes past it. A byte at a
    // time: a whole line's indentation is short, mostly.
    size_t at = 0;
    while (line[at] == SPACE) ++at;
    if (line[at] != HASH) return COMMENT_WRITE;
    if (line[at + 1] != HASH) return COMMENT_DROP;
    line[at] = NOTE_MARKER[0];
    line[at + 1] = NOTE_MARKER[1];
    return COMMENT_WRITE;
}

comment_verdict finish_comment_rule(comment_rule_state *state, held_bytes *held) {
    held->spaces = state->held_spaces;
    held->marker_length = 0;
    // A final line of spaces alone is kept; one that ends on a lone "#" is a comment.
    comment_verdict verdict = state->phase == LINE_INDENT && state->held_spaces > 0 ? COMMENT_WRITE : COMMENT_DROP;
    start_comment_rule(state);
    return verdict;
}
