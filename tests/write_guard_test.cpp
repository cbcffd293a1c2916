// The fast ways of the piece loop write into the writer's block up to its end, some of them a
// little past the bytes they mean (whole 16-byte stores). Built on a core whose write blocks
// are each followed by a guard, these tests fill blocks as far as each way goes, with line
// ends that double (LF alone becomes CR LF), and check that no store reached behind a block:
// such a store lands in the next block, which the writing thread may still be sending.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "dos_text.h"
#include "line_model.h"
#include "memory_files.h"
#include "processor_ways.h"
#include "test_bytes.h"
#include "window_rule.h"

static_assert(WRITE_BLOCK_GUARD >= 64, "these tests run on a core built with guarded write blocks");

namespace {

// A stretch of whole lines is cut to what the write block has room for, counting each byte as
// two: a stretch of empty LF lines fills the block exactly, up to what the fast way keeps free
// behind its last store. Each segment here is such a stretch, of about half a block, ending in
// repeats of unit: the last stores into the block are the way's own. Shifting the segment's
// length by shift puts the cut a few bytes into or before those lines.
std::string filling(const std::string &unit, int repeats, int shift) {
    std::string tail;
    for (int i = 0; i < repeats; ++i) tail += unit;
    const size_t segment = WRITE_BLOCK_SIZE / 2 - 8 + static_cast<size_t>(shift);
    std::string disk;
    for (int block = 0; block < 3; ++block) disk += std::string(segment - tail.size(), '\n') + tail;
    return disk + "last\n";
}

struct filling_case {
    const char *way;   // the fast way the unit takes
    const char *unit;  // the lines that end each block's stretch
    int repeats;       // how many times: once where a way may reach the block's end, more to
                       // bring the window rule in
};

// Each way the whole-line path writes, and each way of the window rule, with LF line ends that
// double where a way can take them.
const filling_case CASES[] = {
    {"empty LF lines, each a CR LF", "\n", 1},
    {"a kept line and an empty one, LF ends", "ab\n\n", 1},
    {"kept LF lines, one CR LF each", "key = value\n", 1},
    {"long kept LF lines", "a line of more than sixty-four bytes, so that its copy is not cut short\n", 1},
    {"empty DOS lines as they stand", "\r\n", 1},
    {"kept DOS lines in one copy", "key = value\r\n", 1},
    {"dropped and kept LF lines", "# x\nab\n", 1},
    {"notes with LF ends", "## n\n", 1},
    {"windows of one-byte LF lines", "a\n", 40},
    {"windows of empty and one-byte LF lines", "a\n\n\n", 40},
    {"windows of kept and dropped DOS lines", "k\r\n#\r\n", 40},
    {"windows of dropped and kept LF lines", "#\nk\n\n", 40},
    {"windows of notes", "##\n", 40},
    // The line walk: whole 64-byte stores, a block's rest stored again after each change.
    {"kept DOS lines walked", "key = value, a line for the walk\r\n", 4},
    {"dropped DOS lines walked", "# a comment line for the walk, gone\r\n", 4},
    {"notes walked behind drops", "# x\r\n## a note line for the walk\r\n", 4},
    {"LF lines walked, a CR put in each", "key = value, a line for the walk\n", 4},
    {"lines walked with CRs of their own", "ab\rcd = a longer line for the walk\r\r\n", 4},
    {"long comment lines skipped",
     "# a comment line of more than a block: "
     "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
     "ccccccccccccc\r\n",
     2},
    {"long kept lines settled, CRs of their own",
     "k = a kept line of many blocks\r"
     "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv"
     "vvvvvvvvvvvvvvvvvvvvvvvvvvvv\r\r\r\r\r\r\rw\n",
     3},
};

// Each way the processor check can take fills its blocks as far as it goes (a test of its own
// for each way, so that they run side by side).
class WriteGuardWays : public testing::TestWithParam<processor_way> {};

TEST_P(WriteGuardWays, EveryFastWayStaysInsideItsBlock) {
    const processor_way &way = GetParam();
    take_processor_way(way);
    for (const filling_case &c : CASES) {
        for (int shift = -12; shift <= 12; ++shift) {
            const std::string disk = filling(c.unit, c.repeats, shift);
            const uint32_t breaches = write_guard_breaches;
            int status = -1;
            const std::string out = rewrite_in_memory(disk, &status);
            ASSERT_EQ(status, 0) << c.way << ", shift " << shift << ", " << way.name;
            EXPECT_EQ(write_guard_breaches, breaches)
                << c.way << ", shift " << shift << ", " << way.name << ": a store ran past a write block";
            ASSERT_EQ(out, rewrite_by_lines(disk)) << c.way << ", shift " << shift << ", " << way.name;
        }
    }
    take_every_processor_way();
}

INSTANTIATE_TEST_SUITE_P(EachProcessorWay, WriteGuardWays, testing::ValuesIn(PROCESSOR_WAYS),
                         [](const testing::TestParamInfo<processor_way> &info) {
                             std::string name;
                             for (const char *c = info.param.name; *c; ++c)
                                 if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')) name += *c;
                             return name;
                         });

// Reads that stop short cut the stretches at other places than the room does.
TEST(WriteGuard, ShortReadsMoveTheCuts) {
    for (size_t limit : {4093u, 65537u}) {
        for (const char *unit : {"\n", "ab\n\n", "a\n", "k\r\n#\r\n"}) {
            const std::string disk = filling(unit, 40, 3);
            const uint32_t breaches = write_guard_breaches;
            EXPECT_EQ(rewrite_in_memory(disk, nullptr, limit), rewrite_by_lines(disk)) << unit << ", " << limit;
            EXPECT_EQ(write_guard_breaches, breaches) << unit << ", " << limit;
        }
    }
}

// A line longer than a block, whose rest goes straight from the reader's blocks once the rule
// has settled it: its LF at each place near the end of the stretch, where the CR LF written for
// it comes closest to the block's end (an LF alone, as here, takes one byte more out than in).
TEST(WriteGuard, SettledLinesEndNearTheBlocksEnd) {
    for (const processor_way &way : {PROCESSOR_WAYS[0], PROCESSOR_WAYS[3]}) {
        take_processor_way(way);
        for (const char *start : {"k", "   ## "}) {
            for (size_t before = WRITE_BLOCK_SIZE - 40; before <= WRITE_BLOCK_SIZE + 4; ++before) {
                std::string disk = start + repeat('v', before - strlen(start)) + "\n";
                disk += disk + "last\n";
                const uint32_t breaches = write_guard_breaches;
                EXPECT_EQ(rewrite_in_memory(disk), rewrite_by_lines(disk)) << before << ", " << way.name;
                EXPECT_EQ(write_guard_breaches, breaches) << before << ", " << way.name << ": a store ran past a write block";
            }
        }
    }
    take_every_processor_way();
}

}  // namespace
