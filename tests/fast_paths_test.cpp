// Lines that the whole-line way and the window rule take without the pieces' way: lines with
// CRs of their own (which the reader drops, so that the rule sees the line without them) and
// indented comment lines, among runs of short lines and among long ones, so that each comes
// both one line at a time and inside a window.
#include <gtest/gtest.h>

#include <string>

#include "dos_text.h"
#include "line_model.h"
#include "memory_files.h"
#include "processor_ways.h"
#include "test_bytes.h"
#include "window_rule.h"

namespace {

// Lines where a CR of its own changes what the rule sees, or might seem to.
const char *const ODD_LINES[] = {
    "ab\rcd\r\n",    // kept, the CR taken out
    "  #x\r\r\n",    // a comment: its CR CR LF is one line end
    "\r#x\r\n",      // a comment once the CR is gone
    " \r# x\n",      // the same behind a space, with an LF end
    "\r\r## n\r\n",  // a note behind two CRs
    "#\r#\r\n",      // "##" once the CR is gone: a note, not a comment
    "#\r\r\n",       // a comment
    " #\r##\n",      // a comment: its first "#" stands alone
    "\r\r\n",        // an empty line
    "  \r \r\n",     // spaces alone: kept
    "x\r",           // a CR at the end of a line, then the next line
    "    # indented\r\n",
    "  ## indented note\n",
    "\t# a tab is no space\r\n",
};

TEST(FastPaths, OwnCrsAndIndentedCommentsAmongShortLines) {
    for (const processor_way &way : PROCESSOR_WAYS) {
        take_processor_way(way);
        for (const char *run : {"a\n", "k\r\n", "#\r\n", "\r\n", "ab\rc\r\n", " #\n"}) {
            for (const char *odd : ODD_LINES) {
                for (size_t lead : {0u, 3u, 7u}) {
                    // The odd line at every place of a window: after each count of short lines.
                    std::string disk = repeat('x', lead) + "\r\n";
                    for (int i = 0; i < 24; ++i) {
                        disk += run;
                        disk += odd;
                        disk += run;
                        disk += run;
                    }
                    EXPECT_EQ(rewrite_in_memory(disk), rewrite_by_lines(disk))
                        << run << " with " << odd << ", " << lead << ", " << way.name;
                }
            }
        }
    }
    take_every_processor_way();
}

// Random files of short lines, of every kind of byte that means something, through each way of
// the window rule and across block edges: each way's output must be the model's.
TEST(FastPaths, EveryWindowWayAgreesOnRandomFiles) {
    const char *const bytes[] = {"a", "a", "ab", " ", " ", "#", "#", "\r", "\n", "\n", "\r\n", "\r\n", "\t", "\xe9"};
    uint32_t seed = 20261221;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int file = 0; file < 300; ++file) {
        std::string disk;
        const size_t size = 64 + next(file % 10 == 0 ? 5000 : 700);
        while (disk.size() < size) disk += bytes[next(sizeof bytes / sizeof *bytes)];
        if (next(6) == 0) disk.insert(next(static_cast<uint32_t>(disk.size())), "\x1a");  // the text ends there
        const std::string want = rewrite_by_lines(disk);
        for (const processor_way &way : PROCESSOR_WAYS) {
            take_processor_way(way);
            for (size_t limit : {0u, 13u, 100u})
                ASSERT_EQ(rewrite_in_memory(disk, nullptr, limit), want) << file << ", " << way.name << ", " << limit;
        }
    }
    take_every_processor_way();
}

// Random files of lines of every length, most longer than a short line, so that the line walk
// takes them at its blocks' every offset: each way's output must be the model's, read whole
// and in short reads that cut its stretches anywhere.
TEST(FastPaths, EveryWayAgreesOnRandomFilesOfLongerLines) {
    const std::string words[] = {"key = value",
                                 "a",
                                 " ",
                                 "    ",
                                 "#",
                                 "##",
                                 "# comment",
                                 "\t",
                                 "\xe9",
                                 "\r",
                                 "\n",
                                 "\r\n",
                                 "a longer run of kept bytes, forty",
                                 repeat('c', 150)};
    const char *const ends[] = {"\r\n", "\r\n", "\r\n", "\r\n", "\n", "\r\r\n", "\r"};
    uint32_t seed = 20270103;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int file = 0; file < 200; ++file) {
        std::string disk;
        const size_t size = 200 + next(file % 10 == 0 ? 20000 : 1500);
        // Lines of a few pieces each, so that their ends come at every place of a block.
        while (disk.size() < size) {
            for (uint32_t n = next(6); n > 0; --n) disk += words[next(sizeof words / sizeof *words)];
            disk += ends[next(sizeof ends / sizeof *ends)];
        }
        if (next(4) == 0) disk.insert(next(static_cast<uint32_t>(disk.size())), "\x1a");  // perhaps in a long comment
        const std::string want = rewrite_by_lines(disk);
        for (const processor_way &way : PROCESSOR_WAYS) {
            take_processor_way(way);
            for (size_t limit : {0u, 97u, 250u})
                ASSERT_EQ(rewrite_in_memory(disk, nullptr, limit), want) << file << ", " << way.name << ", " << limit;
        }
    }
    take_every_processor_way();
}

TEST(FastPaths, OwnCrsInLongLines) {
    for (const processor_way &way : PROCESSOR_WAYS) {
        take_processor_way(way);
        for (const char *odd : ODD_LINES) {
            std::string disk;
            for (int i = 0; i < 20; ++i)
                disk += std::string("key_") + std::to_string(i) + " = a longer value than a short line\r\n" + odd;
            // A CR of its own in the middle of a long line, and runs of them.
            disk += repeat('a', 70) + "\r" + repeat('b', 70) + "\r\r\r\r\n";
            disk += repeat(' ', 40) + "\r\r# comment behind blanks and CRs\r\n";
            EXPECT_EQ(rewrite_in_memory(disk), rewrite_by_lines(disk)) << odd;
            for (size_t limit : {7u, 64u, 100u})
                EXPECT_EQ(rewrite_in_memory(disk, nullptr, limit), rewrite_by_lines(disk)) << odd;
        }
    }
    take_every_processor_way();
}

// A line with CRs of its own that the block's end or a Ctrl-Z cuts: the pieces' way takes it.
TEST(FastPaths, OwnCrsCutByTheEnd) {
    for (const std::string tail : {"ab\rcd", "ab\rcd\r", "#\r", "ab\r\x1a# gone\r\n", "  \r#\x1a"}) {
        std::string disk;
        while (disk.size() < READ_BLOCK_SIZE - 3) disk += "a\r\n";
        disk += tail;
        EXPECT_EQ(rewrite_in_memory(disk), rewrite_by_lines(disk)) << tail;
        EXPECT_EQ(rewrite_in_memory("k\r\n" + tail), rewrite_by_lines("k\r\n" + tail)) << tail;
    }
}

// A line that the pieces' way begins, once the rule has settled it (kept, dropped, a note), goes
// on straight from the reader's blocks to its end: through CRs of its own, across block edges,
// up to a Ctrl-Z or the end of the text.
TEST(FastPaths, SettledLinesAcrossBlockEdges) {
    const std::string lines[] = {
        "key = " + repeat('v', 300) + "\r\n",
        "key = " + repeat('v', 150) + "\r" + repeat('w', 150) + "\r\r\n",
        "# " + repeat('c', 300) + "\r\n",
        "#\r" + repeat('c', 300) + "\n",
        "  ## " + repeat('n', 300) + "\n",
        repeat(' ', 90) + "#" + repeat('c', 90) + "\r\n",
        repeat(' ', 90) + "\r#\r#" + repeat('n', 90) + "\r\n",
        "x\ry\r" + repeat('z', 200) + "\r",  // ends in a CR: runs on into the next line
    };
    for (const processor_way &way : PROCESSOR_WAYS) {
        take_processor_way(way);
        for (const char *tail : {"", "last", "# last", "last\x1a# gone\r\n",
                                 "lo"
                                 "ng\rer\x1a"}) {
            std::string disk;
            for (const std::string &line : lines) disk += line + "k\r\n" + line;
            disk += repeat('q', 200) + "\x1a" + "# gone\r\n";
            const std::string cut = lines[1] + lines[2] + "key = " + repeat('v', 200) + tail;
            for (const std::string &text : {disk, cut}) {
                for (size_t limit : {1u, 7u, 64u, 79u, 80u, 81u, 333u, 0u})
                    EXPECT_EQ(rewrite_in_memory(text, nullptr, limit), rewrite_by_lines(text))
                        << limit << ", " << tail << ", " << way.name;
            }
        }
    }
    take_every_processor_way();
}

}  // namespace
