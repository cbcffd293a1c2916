#include "comment_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_files.h"
#include "test_bytes.h"

namespace {

// Feeds pieces to the rule as the tool does and returns what would be written.
std::string run_rule(const std::vector<std::string> &pieces) {
    comment_rule_state state;
    held_bytes held;
    std::string written;
    start_comment_rule(&state);
    auto put_held = [&] {
        written += std::string(held.spaces, ' ');
        written.append(reinterpret_cast<const char *>(held.marker), held.marker_length);
    };
    for (std::string piece : pieces) {
        uint8_t *bytes = reinterpret_cast<uint8_t *>(&piece[0]);
        if (apply_comment_rule(&state, bytes, piece.size(), &held) != COMMENT_WRITE) continue;
        put_held();
        written += piece;
    }
    if (finish_comment_rule(&state, &held) == COMMENT_WRITE) put_held();
    return written;
}

struct piece_case {
    const char *piece;
    const char *written;
};

TEST(CommentRule, JudgesSinglePieces) {
    const piece_case cases[] = {
        {"23 20 61 0A", ""},                         // "# a": a comment
        {"23 0A", ""},                               // "#" alone on its line
        {"23", ""},                                  // a lone "#" that ends the text
        {"20 20 23 61 0A", ""},                      // indented comment
        {"23 23 20 61 0A", "3B 20 20 61 0A"},        // "## a" becomes ";  a"
        {"20 20 23 23 61 0A", "20 20 3B 20 61 0A"},  // indentation kept in front of ";"
        {"23 23 23 0A", "3B 20 23 0A"},              // only the first two signs change
        {"23 23", "3B 20"},                          // "##" that ends the text
        {"09 23 20 61 0A", "09 23 20 61 0A"},        // a tab is not a space
        {"20 09 23 20 61 0A", "20 09 23 20 61 0A"},  // not after a space either
        {"20 20 09 23 23 61 0A", "20 20 09 23 23 61 0A"},
        {"61 20 23 20 62 0A", "61 20 23 20 62 0A"},  // a "#" after the marker position
        {"3B 20 61 0A", "3B 20 61 0A"},              // already a ";" comment
        {"0A", "0A"},                                // empty line
        {"20 20 20 0A", "20 20 20 0A"},              // spaces alone
        {"20 20 20", "20 20 20"},                    // spaces alone that end the text
        {"00 23 20 61 0A", "00 23 20 61 0A"},        // NUL is data, not a space
        {"23 00 0A", ""},                            // "#" then NUL: still a comment
        {"23 23 00 41 0A", "3B 20 00 41 0A"},        // bytes after a NUL are kept
    };
    for (const piece_case &c : cases) EXPECT_EQ(run_rule({hex(c.piece)}), hex(c.written)) << c.piece;
}

TEST(CommentRule, VerdictsOfSinglePieces) {
    comment_rule_state state;
    held_bytes held;
    struct verdict_case {
        const char *piece;
        comment_verdict verdict;
    } cases[] = {
        {"23 20 61 0A", COMMENT_DROP},
        {"23 23 0A", COMMENT_WRITE},
        {"61 0A", COMMENT_WRITE},
        {"20 20", COMMENT_HOLD},
        {"20 23", COMMENT_HOLD},
    };
    for (const verdict_case &c : cases) {
        std::string piece = hex(c.piece);
        start_comment_rule(&state);
        EXPECT_EQ(apply_comment_rule(&state, reinterpret_cast<uint8_t *>(&piece[0]), piece.size(), &held), c.verdict)
            << c.piece;
    }
}

// A line is judged as a whole, however many pieces carry it.
TEST(CommentRule, JudgesLinesAcrossPieces) {
    const std::string s79 = repeat(' ', 79), a79 = repeat('a', 79);
    struct lines_case {
        std::vector<std::string> pieces;
        std::string written;
    } cases[] = {
        {{s79, "                     # x\n", "k\n"}, "k\n"},                              // marker in a later piece
        {{s79, "  ## x\n"}, s79 + "  ;  x\n"},                                           // note in a later piece
        {{repeat(' ', 78) + "#", "#x\n"}, repeat(' ', 78) + "; x\n"},                    // "##" straddles
        {{repeat(' ', 78) + "#", " x\n"}, ""},                                           // "#" ends a piece
        {{repeat(' ', 78) + "#", "\n", "k\n"}, "k\n"},                                   // "#" alone, LF next
        {{repeat(' ', 78) + "#"}, ""},                                                   // "#" ends the text
        {{"#" + repeat('a', 78), "\n", "k\n"}, "k\n"},                                   // 79-character comment
        {{"# " + repeat('a', 77), a79, "aa # x\n"}, ""},                                 // long comment, all gone
        {{"## " + repeat('b', 76), "bb\n"}, ";  " + repeat('b', 76) + "bb\n"},          // long note
        {{a79, "# x\n"}, a79 + "# x\n"},                                                 // kept line: tail as read
        {{a79, "##\n"}, a79 + "##\n"},                                                   // only the marker changes
        {{s79, "\n", "# c\n"}, s79 + "\n"},                                              // spaces alone, then LF
        {{s79, s79, "  "}, s79 + s79 + "  "},                                            // spaces end the text
        {{s79, "x"}, s79 + "x"},                                                         // kept after held spaces
        {{"#", "#"}, "; "},                                                              // "##" split at the end
        {{s79, "\t# x\n"}, s79 + "\t# x\n"},                                           // a tab after held spaces
        {{repeat(' ', 78) + "#", "\t\n", "k\n"}, "k\n"},                                // "#" then a tab: a comment
    };
    for (const lines_case &c : cases) EXPECT_EQ(run_rule(c.pieces), c.written) << c.pieces[0] << "|" << c.pieces[1];
}

// The same, end to end through the reader's pieces: 100 spaces then "# x" is a comment line.
TEST(CommentRule, LongIndentationEndToEnd) {
    EXPECT_EQ(rewrite_in_memory(repeat(' ', 100) + "# x\r\nk\r\n"), "k\r\n");
    EXPECT_EQ(rewrite_in_memory(repeat(' ', 100) + "## x\r\n"), repeat(' ', 100) + ";  x\r\n");
    EXPECT_EQ(rewrite_in_memory(repeat(' ', 78) + "##x\r\n"), repeat(' ', 78) + "; x\r\n");
    EXPECT_EQ(rewrite_in_memory(repeat(' ', 5000) + "\r\n"), repeat(' ', 5000) + "\r\n");
}

}  // namespace
