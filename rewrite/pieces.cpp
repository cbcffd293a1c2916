// The piece loop: the text from the reader, through the comment-line rule, to the writer.
#include "run_steps.h"

int read_piece(dos_text_reader *input, uint8_t piece[PIECE_BUFFER_SIZE], size_t *length) {
    int32_t got = get_text_run(input, piece, PIECE_BUFFER_SIZE - 1);
    if (got <= 0) return got;
    piece[got] = 0;
    *length = static_cast<size_t>(got);
    return 1;
}

static int put_held_bytes(dos_text_writer *output, const held_bytes *held) {
    static const uint8_t SPACES[64] = {
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    };
    uint64_t spaces = held->spaces;
    int result = 0;
    while (spaces > 0 && result == 0) {
        size_t n = spaces < sizeof SPACES ? static_cast<size_t>(spaces) : sizeof SPACES;
        result = put_bytes(output, SPACES, n);
        spaces -= n;
    }
    if (result == 0 && held->marker_length) result = put_bytes(output, held->marker, held->marker_length);
    return result;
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
    while ((got = read_piece(input, piece, &length)) > 0) {
        if (apply_comment_rule(&rule, piece, length, &held) != COMMENT_WRITE) continue;
        int result = held.spaces || held.marker_length ? put_held_bytes(output, &held) : 0;
        if (result == 0) result = put_text_run(output, piece, length);
        if (result < 0) return record_failure(outcome, "cannot write", 0, result);
    }
    // A failed read must never pass for the end of the text: that would lose the rest.
    if (got < 0) return record_failure(outcome, "cannot read", 1, input->error);
    if (finish_comment_rule(&rule, &held) != COMMENT_WRITE) return 0;
    return record_failure(outcome, "cannot write", 0, put_held_bytes(output, &held));
}
