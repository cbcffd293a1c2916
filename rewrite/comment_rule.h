// The comment-line rule: a line whose first byte other than a space is a single "#" is
// dropped, a line that begins, after spaces, with "##" becomes a ";" comment line (the two
// signs turn into "; "), and every other line is kept byte for byte. Tabs are not spaces here.
//
// A line reaches the rule as one or more pieces (only the last ending in LF) and is judged as a
// whole: its marker may lie in a later piece, and "##" may straddle two pieces. While a line's
// leading spaces, and perhaps its first "#", have not yet settled its fate, the rule holds them
// back and the pieces that carry them are not written.
#ifndef GORLURW_REWRITE_COMMENT_RULE_H
#define GORLURW_REWRITE_COMMENT_RULE_H

#include <stddef.h>
#include <stdint.h>

enum comment_verdict {
    COMMENT_WRITE,  // write the held bytes, then the piece
    COMMENT_DROP,   // write nothing: the piece belongs to a dropped comment line
    COMMENT_HOLD,   // write nothing yet: the piece's bytes are held back
};

// Where the current line stands, carried from one of its pieces to the next.
struct comment_rule_state {
    uint8_t phase;         // still in the indentation, on a held "#", kept, or dropped
    uint64_t held_spaces;  // leading spaces held back so far
};

// What a written piece must be preceded by: the leading spaces held back from earlier pieces
// of its line, then marker_length bytes of marker (the ";" of a "##" that began in the
// previous piece, whose second "#" the piece now starts with a space in place of).
struct held_bytes {
    uint64_t spaces;
    const uint8_t *marker;
    uint8_t marker_length;
};

// Readies state for the first piece of the text.
void start_comment_rule(comment_rule_state *state);
// Judges the next piece of the text (length >= 1, no byte read beyond it). May rewrite the
// marker's bytes in place; on COMMENT_WRITE, held tells what goes in front of the piece.
comment_verdict apply_comment_rule(comment_rule_state *state, uint8_t *piece, size_t length, held_bytes *held);
// Judges a whole line at once, from its first byte to its LF, which must be there (a CR before
// the LF is as any other byte): the verdict that its pieces, one after another, would get, and
// the marker rewritten in place likewise. For a line that starts while nothing is held.
comment_verdict judge_whole_line(uint8_t *line);
// Judges what is still held when the text ends: COMMENT_WRITE (write held) or COMMENT_DROP.
comment_verdict finish_comment_rule(comment_rule_state *state, held_bytes *held);

#endif
