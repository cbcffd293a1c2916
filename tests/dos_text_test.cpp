#include "dos_text.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "driver.h"
#include "fault_injecting.h"
#include "memory_files.h"
#include "test_bytes.h"

namespace {

dos_text_reader reader;
dos_text_writer writer;

// Reads the memory file "f" holding disk, byte by byte with get_byte.
std::string read_by_byte(const std::string &disk) {
    memory_files["f"] = disk;
    EXPECT_EQ(open_dos_text_reader(&reader, memory_file_services(), "f"), 0);
    std::string text;
    int b;
    while ((b = get_byte(&reader)) >= 0) text += static_cast<char>(b);
    EXPECT_EQ(b, DOS_TEXT_END);
    EXPECT_EQ(get_byte(&reader), DOS_TEXT_END) << "the end is reported again";
    EXPECT_EQ(close_dos_text_reader(&reader), 0);
    return text;
}

// Reads it in runs of at most capacity bytes.
std::string read_by_run(const std::string &disk, uint32_t capacity) {
    memory_files["f"] = disk;
    EXPECT_EQ(open_dos_text_reader(&reader, memory_file_services(), "f"), 0);
    std::string text;
    uint8_t run[PIECE_BUFFER_SIZE];
    int32_t got;
    while ((got = get_text_run(&reader, run, capacity)) > 0) {
        EXPECT_LE(static_cast<uint32_t>(got), capacity);
        std::string piece(reinterpret_cast<char *>(run), got);
        EXPECT_EQ(piece.find('\n'), piece.size() == 0 || piece.back() == '\n' ? piece.size() - 1 : std::string::npos)
            << "a run ends at its first LF";
        text += piece;
    }
    EXPECT_EQ(got, 0);
    EXPECT_EQ(close_dos_text_reader(&reader), 0);
    return text;
}

std::string write_text(const std::string &text) {
    memory_files.erase("f");
    EXPECT_EQ(open_dos_text_writer(&writer, memory_file_services(), "f"), 0);
    EXPECT_EQ(put_bytes(&writer, reinterpret_cast<const uint8_t *>(text.data()), text.size()), 0);
    EXPECT_EQ(close_dos_text_writer(&writer), 0);
    return memory_files["f"];
}

struct text_case {
    const char *disk;  // the file's bytes
    const char *text;  // what the reader delivers
    const char *back;  // the file after the text is written back
};

const text_case TEXT_CASES[] = {
    {"61 0D 0A 62 0D 0A", "61 0A 62 0A", "61 0D 0A 62 0D 0A"},  // DOS line ends survive
    {"61 0A 62 0A", "61 0A 62 0A", "61 0D 0A 62 0D 0A"},        // LF alone becomes CR LF
    {"61 0D 62 0D 0A", "61 62 0A", "61 62 0D 0A"},              // a lone CR vanishes
    {"61 0D 0D 0A", "61 0A", "61 0D 0A"},                       // CR CR LF becomes CR LF
    {"61 0D 0A 1A", "61 0A", "61 0D 0A"},                       // Ctrl-Z end marker dropped
    {"61 1A 62 0D 0A", "61", "61"},                             // nothing behind a Ctrl-Z
    {"61 0D", "61", "61"},                                      // a final CR
    {"FF 80 00 0A", "FF 80 00 0A", "FF 80 00 0D 0A"},           // 0xFF and NUL are text
    {"1A", "", ""},                                             // Ctrl-Z alone
    {"", "", ""},                                               // empty file
    {"0D 0D 0D", "", ""},                                       // only CRs
    {"0A 1A 0A 1A", "0A", "0D 0A"},                             // the first Ctrl-Z counts
};

TEST(DosText, ReadsAndWritesTheConventions) {
    clear_memory_files();
    for (const text_case &c : TEXT_CASES) {
        EXPECT_EQ(read_by_byte(hex(c.disk)), hex(c.text)) << c.disk;
        EXPECT_EQ(write_text(hex(c.text)), hex(c.back)) << c.disk;
    }
}

// Blocks may end anywhere: between CR and LF, right before a Ctrl-Z, inside a run; and line
// bytes may stand anywhere within the reader's wide steps.
TEST(DosText, BlockBoundariesChangeNothing) {
    std::string disk, text;
    for (int i = 0; i < 120; ++i) {
        std::string line = repeat('x', (i * 7) % 101) + (i % 3 ? "" : "\ry");
        disk += line + (i % 5 ? "\r\n" : "\r\r\n");
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        text += line + "\n";
    }
    disk +=
        "tail\r\x1a"
        "after";
    text += "tail";
    for (size_t limit : {1, 2, 3, 5, 17, 64, 1000}) {
        clear_memory_files();
        memory_read_limit = limit;
        for (uint32_t capacity : {1u, 2u, 7u, 79u}) EXPECT_EQ(read_by_run(disk, capacity), text) << limit << " " << capacity;
        EXPECT_EQ(read_by_byte(disk), text) << limit;
    }
}

TEST(DosText, LargerThanOneBlockBothWays) {
    clear_memory_files();
    std::string text;
    for (int i = 0; text.size() < 3 * READ_BLOCK_SIZE; ++i) text += repeat(static_cast<char>('a' + i % 26), i % 300) + "\n";
    std::string disk = write_text(text);
    EXPECT_EQ(disk.size(), text.size() * 2 - text.size() + std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(read_by_run(disk, 79), text);
}

// A read error is never taken for the end of the text, and is reported again.
TEST(DosText, ReadErrorIsNotTheEnd) {
    clear_memory_files();
    memory_files["f"] = "abc\r\ndef\r\n";
    memory_read_limit = 4;
    // Calls: open 1, read 2 ("abc\r"), read 3 fails.
    const file_services *fs = fault_injecting_services(memory_file_services(), 3);
    ASSERT_EQ(open_dos_text_reader(&reader, fs, "f"), 0);
    uint8_t run[PIECE_BUFFER_SIZE];
    EXPECT_EQ(get_text_run(&reader, run, 79), DOS_TEXT_ERROR);
    EXPECT_LT(reader.error, 0);
    EXPECT_EQ(get_byte(&reader), DOS_TEXT_ERROR);
    close_dos_text_reader(&reader);
}

TEST(DosText, WriteErrorsAreReported) {
    clear_memory_files();
    std::string big(WRITE_BLOCK_SIZE + 10, 'z');
    // Calls: create 1, write 2 fails (the first full block).
    const file_services *fs = fault_injecting_services(memory_file_services(), 2);
    ASSERT_EQ(open_dos_text_writer(&writer, fs, "f"), 0);
    EXPECT_LT(put_bytes(&writer, reinterpret_cast<const uint8_t *>(big.data()), big.size()), 0);
    abandon_dos_text_writer(&writer);
    // The last block is written out by close, whose failure is reported too.
    for (long fail_at : {2, 3, 4}) {  // the write, the sync, the close
        memory_files.erase("f");
        fs = fault_injecting_services(memory_file_services(), fail_at);
        ASSERT_EQ(open_dos_text_writer(&writer, fs, "f"), 0);
        EXPECT_EQ(put_bytes(&writer, reinterpret_cast<const uint8_t *>("a\n"), 2), 0);
        EXPECT_LT(close_dos_text_writer(&writer), 0) << fail_at;
    }
}

TEST(DosText, EmptyRunsWriteNothing) {
    clear_memory_files();
    ASSERT_EQ(open_dos_text_writer(&writer, memory_file_services(), "f"), 0);
    EXPECT_EQ(put_text_run(&writer, reinterpret_cast<const uint8_t *>("a"), 0), 0);
    EXPECT_EQ(put_bytes(&writer, reinterpret_cast<const uint8_t *>("a"), 0), 0);
    EXPECT_EQ(close_dos_text_writer(&writer), 0);
    EXPECT_EQ(memory_files["f"], "");
}

TEST(DosText, WriterCreatesOnlyNewFiles) {
    clear_memory_files();
    memory_files["f"] = "keep";
    EXPECT_LT(open_dos_text_writer(&writer, memory_file_services(), "f"), 0);
    EXPECT_EQ(memory_files["f"], "keep");
}

// The writer's block edge: the block filled to its size less 0 to 3 bytes, then a run of 0 to
// 3 plain bytes and an LF, in the first block and (after a full block is written) in the
// second. The block never takes more than its size, and the bytes are exact.
TEST(DosText, WriterBlockEdge) {
    static struct {
        dos_text_writer writer;
        uint8_t guard[8];  // right behind the last block
    } guarded;
    dos_text_writer &w = guarded.writer;
    for (size_t lead : {size_t{0}, size_t{1}, size_t{WRITE_BLOCKS - 1}}) {
        for (size_t short_by : {0u, 1u, 2u, 3u}) {
            for (size_t plain : {0u, 1u, 2u, 3u}) {
                const std::string what = std::to_string(lead) + " blocks before, " + std::to_string(short_by) + " short, " +
                                         std::to_string(plain) + " plain";
                clear_memory_files();
                ASSERT_EQ(open_dos_text_writer(&w, memory_file_services(), "f"), 0);
                const std::string before(lead * WRITE_BLOCK_SIZE, 'p'), fill(WRITE_BLOCK_SIZE - short_by, 'f');
                const std::string run = repeat('r', plain) + "\n";
                ASSERT_EQ(put_bytes(&w, reinterpret_cast<const uint8_t *>(before.data()), before.size()), 0);
                ASSERT_EQ(put_text_run(&w, reinterpret_cast<const uint8_t *>(fill.data()), fill.size()), 0);
                ASSERT_EQ(w.used, fill.size()) << "the block holds the fill, unwritten";
                uint8_t *edge_block = w.block, *behind = w.block + WRITE_BLOCK_SIZE;
                ASSERT_EQ(edge_block, w.blocks[lead]) << what;
                memset(behind, 0xA5, 8);
                EXPECT_EQ(put_text_run(&w, reinterpret_cast<const uint8_t *>(run.data()), run.size()), 0);
                EXPECT_LE(w.used, static_cast<uint32_t>(WRITE_BLOCK_SIZE)) << what;
                // Behind a block is the next, which a write that moved on may fill.
                if (edge_block == w.blocks[WRITE_BLOCKS - 1] || w.block == edge_block) {
                    EXPECT_EQ(std::string(reinterpret_cast<char *>(behind), 8), std::string(8, '\xA5'))
                        << "the block overran: " << what;
                }
                EXPECT_EQ(close_dos_text_writer(&w), 0);
                EXPECT_EQ(memory_files["f"], before + fill + repeat('r', plain) + "\r\n") << what;
            }
        }
    }
}

}  // namespace
