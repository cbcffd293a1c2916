#include "comment_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver.h"  // PIECE_BUFFER_SIZE
#include "line_model.h"
#include "window_rule.h"
#include "memory_files.h"
#include "sample_text.h"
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
        {"23 20 61 0A", COMMENT_DROP}, {"23 23 0A", COMMENT_WRITE}, {"61 0A", COMMENT_WRITE},
        {"20 20", COMMENT_HOLD},       {"20 23", COMMENT_HOLD},
    };
    for (const verdict_case &c : cases) {
        std::string piece = hex(c.piece);
        start_comment_rule(&state);
        EXPECT_EQ(apply_comment_rule(&state, reinterpret_cast<uint8_t *>(&piece[0]), piece.size(), &held), c.verdict) << c.piece;
    }
}

// A line is judged as a whole, however many pieces carry it.
TEST(CommentRule, JudgesLinesAcrossPieces) {
    const std::string s79 = repeat(' ', 79), a79 = repeat('a', 79);
    struct lines_case {
        std::vector<std::string> pieces;
        std::string written;
    } cases[] = {
        {{s79, "                     # x\n", "k\n"}, "k\n"},                    // marker in a later piece
        {{s79, "  ## x\n"}, s79 + "  ;  x\n"},                                  // note in a later piece
        {{repeat(' ', 78) + "#", "#x\n"}, repeat(' ', 78) + "; x\n"},           // "##" straddles
        {{repeat(' ', 78) + "#", " x\n"}, ""},                                  // "#" ends a piece
        {{repeat(' ', 78) + "#", "\n", "k\n"}, "k\n"},                          // "#" alone, LF next
        {{repeat(' ', 78) + "#"}, ""},                                          // "#" ends the text
        {{"#" + repeat('a', 78), "\n", "k\n"}, "k\n"},                          // 79-character comment
        {{"# " + repeat('a', 77), a79, "aa # x\n"}, ""},                        // long comment, all gone
        {{"## " + repeat('b', 76), "bb\n"}, ";  " + repeat('b', 76) + "bb\n"},  // long note
        {{a79, "# x\n"}, a79 + "# x\n"},                                        // kept line: tail as read
        {{a79, "##\n"}, a79 + "##\n"},                                          // only the marker changes
        {{s79, "\n", "# c\n"}, s79 + "\n"},                                     // spaces alone, then LF
        {{s79, s79, "  "}, s79 + s79 + "  "},                                   // spaces end the text
        {{s79, "x"}, s79 + "x"},                                                // kept after held spaces
        {{"#", "#"}, "; "},                                                     // "##" split at the end
        {{s79, "\t# x\n"}, s79 + "\t# x\n"},                                    // a tab after held spaces
        {{repeat(' ', 78) + "#", "\t\n", "k\n"}, "k\n"},                        // "#" then a tab: a comment
    };
    for (const lines_case &c : cases) EXPECT_EQ(run_rule(c.pieces), c.written) << c.pieces[0] << "|" << c.pieces[1];
}

// The tool judges a line that stands whole in its read block at once: the verdict, and the
// marker's rewrite, must be those of the line's pieces however it is cut. A CR before the LF
// is a byte like any other to both.
TEST(CommentRule, AWholeLineGetsItsPiecesVerdict) {
    const std::string s78 = repeat(' ', 78), s79 = repeat(' ', 79);
    const std::string lines[] = {
        "# a\n",
        "#\n",
        "##\n",
        "###\n",
        "## a\n",
        "  # a\n",
        "  ##a\n",
        " \t# a\n",
        "\t## a\n",
        "a # b\n",
        "; a\n",
        "\n",
        "   \n",
        "#\r\n",
        "##\r\n",
        "  \r\n",
        "\r\n",
        s78 + "##x\n",
        s78 + "# x\n",
        s79 + "# x\n",
        s79 + "## x\n",
        s79 + s79 + "\n",
        "#" + repeat('c', 300) + "\n",
        "## " + repeat('n', 300) + "\n",
        repeat('a', 79) + "## x\n",
        std::string("\0# x\n", 5),
        "#\t\n",
        "x\n",
    };
    for (const std::string &line : lines) {
        std::string whole = line;
        comment_verdict verdict = judge_whole_line(reinterpret_cast<uint8_t *>(&whole[0]));
        ASSERT_NE(verdict, COMMENT_HOLD) << line;
        const std::string want = verdict == COMMENT_WRITE ? whole : "";
        for (size_t size = 1; size < PIECE_BUFFER_SIZE; ++size) {
            std::vector<std::string> pieces;
            for (size_t at = 0; at < line.size(); at += size) pieces.push_back(line.substr(at, size));
            EXPECT_EQ(run_rule(pieces), want) << "pieces of " << size << ": " << line;
        }
    }
}

// The fast way through whole lines in the read block and the pieces' way must meet at every
// block edge: reads that return a few bytes at a time put an edge in every place, among CR
// LF pairs, lone CRs and LFs, markers, indentation and a Ctrl-Z.
TEST(PieceLoop, EveryBlockEdgeChangesNothing) {
    std::string disk;
    const char *const lines[] = {
        "key = value\r\n", "# comment\r\n", "  ## note\r\n",      "\r\n",         "lf only\n",   "\n\n", "a\rb\r\n", "\r\r\n",
        "   \r\n",         "#\r\n",         "\r# after a CR\r\n", "  \r## x\r\n", "\t# tab\r\n", "x\r"};
    for (int round = 0; round < 3; ++round)
        for (const char *line : lines) disk += line;
    disk += repeat(' ', 200) + "# long indentation\r\n" + repeat('a', 300) + "\r\n" + "last\x1a# gone\r\n";
    const std::string want = rewrite_by_lines(disk);
    for (size_t limit : {1u, 2u, 3u, 5u, 8u, 13u, 64u, 79u, 80u, 0u})
        EXPECT_EQ(rewrite_in_memory(disk, nullptr, limit), want) << limit;
    // The last read is short, and what stands in the block behind its end is the block before:
    // here an LF right behind a final CR, which must not pass for its line end, whether the CR
    // ends a line's text or stands where an empty line would start.
    for (const std::string tail : {"last one\r", "k\r\n\r", "\r\n\r"}) {
        // A first block of whole lines whose byte right behind where the tail will end is an LF.
        std::string two_blocks = repeat('a', tail.size() - 1) + "\r\n";
        while (two_blocks.size() < READ_BLOCK_SIZE) two_blocks += "key = value\r\n";
        two_blocks.resize(READ_BLOCK_SIZE - 2);
        two_blocks += "\r\n" + tail;
        ASSERT_EQ(two_blocks[tail.size()], '\n');
        EXPECT_EQ(rewrite_in_memory(two_blocks), rewrite_by_lines(two_blocks)) << tail.size();
    }
    const std::string sample = sample_text();
    EXPECT_EQ(rewrite_in_memory(sample), rewrite_by_lines(sample));
}

// Files of short lines go through windows of 64 bytes at once, where a few short lines in a
// row are found: each kind of short line, and each byte that sends a window back to the
// per-line way, at every place of a window and after every count of short lines before it.
TEST(PieceLoop, WindowsOfShortLinesChangeNothing) {
#ifdef HAVE_WINDOW_RULE
    // With the processor's byte shuffle and without it: the two ways must agree.
    for (int shuffle : {0, 2}) {
        byte_shuffle_known = shuffle;
#endif
        const char *const runs[] = {"#\r\n", "##\r\n", "a\n", "a\r\n", "k\r\n#\r\n", "\n", "\r\n", "#\n", "##\n", "ab\r\n"};
        const char *const breaks[] = {"",        " #\r\n", "  ##\r\n", "a\rb\r\n", "\x1a# gone\r\n",
                                      "x\r",     "#a\r\n", " \r\n",    "\t#\r\n",  "a longer line than a short one\r\n",
                                      "###\r\n", "# \r\n"};
        for (const char *run : runs) {
            for (const char *odd : breaks) {
                for (size_t lead : {0u, 1u, 5u, 13u}) {
                    std::string disk = repeat('x', lead) + "\r\n";
                    for (int i = 0; i < 40; ++i) disk += run;
                    disk += odd;
                    for (int i = 0; i < 40; ++i) disk += run;
                    EXPECT_EQ(rewrite_in_memory(disk), rewrite_by_lines(disk)) << run << " around " << odd << ", " << lead;
                }
            }
        }
#ifdef HAVE_WINDOW_RULE
    }
    byte_shuffle_known = 0;
#endif
}

// The same, end to end through the reader's pieces: 100 spaces then "# x" is a comment line.
TEST(CommentRule, LongIndentationEndToEnd) {
    EXPECT_EQ(rewrite_in_memory(repeat(' ', 100) + "# x\r\nk\r\n"), "k\r\n");
    EXPECT_EQ(rewrite_in_memory(repeat(' ', 100) + "## x\r\n"), repeat(' ', 100) + ";  x\r\n");
    EXPECT_EQ(rewrite_in_memory(repeat(' ', 78) + "##x\r\n"), repeat(' ', 78) + "; x\r\n");
    EXPECT_EQ(rewrite_in_memory(repeat(' ', 5000) + "\r\n"), repeat(' ', 5000) + "\r\n");
}

}  // namespace
