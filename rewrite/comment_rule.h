// The comment-line rule: a line whose first byte other than a space is a single "#" is
// dropped, a line that begins, after spaces, with "##" becomes a ";" comment line (the two
// signs turn into "; "), and every other line is kept byte for byte. Tabs are not spaces here.
//
// A line reaches the rule as one or more pieces (PIECE_BUFFER_SIZE - 1 bytes at most, only the
// last ending in LF) and is judged as a whole: its marker may lie in a later piece, and "##" may
// straddle two pieces. While a line's leading spaces, and perhaps its first "#", have not yet
// settled its fate, the rule holds them back and the pieces that carry them are not written.
#ifndef GORLURW_REWRITE_COMMENT_RULE_H
#define GORLURW_REWRITE_COMMENT_RULE_H

#include <stddef.h>
#include <stdint.h>

enum { PIECE_BUFFER_SIZE = 80 };

enum comment_verdict {
    COMMENT_WRITE,  // write the held indentation, then the piece
    COMMENT_DROP,   // write nothing: the piece belongs to a dropped comment line
    COMMENT_HOLD,   // write nothing yet: the piece's bytes are held as indentation
};

// Where the current line stands, carried from one of its pieces to the next.
struct comment_line {
    uint8_t phase;          // still in the indentation, on a held "#", kept, or dropped
    uint64_t held_spaces;   // leading spaces held back so far
};

// What a written piece must be preceded by: the leading spaces held back from earlier
// pieces of its line, then a ";" when the "##" marker began in the previous piece.
struct held_indent {
    uint64_t spaces;
    uint8_t semicolon;
};

// Readies line for the first piece of the text.
void start_comment_rule(comment_line *line);
// Judges the next piece of the text (length >= 1, no byte read beyond it). May rewrite the
// marker's bytes in place; on COMMENT_WRITE, held tells what goes in front of the piece.
comment_verdict apply_comment_rule(comment_line *line, uint8_t *piece, size_t length, held_indent *held);
// Judges what is still held when the text ends: COMMENT_WRITE (write held) or COMMENT_DROP.
comment_verdict finish_comment_rule(comment_line *line, held_indent *held);

#endif
