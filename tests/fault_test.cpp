// Fails each file-service call of a run in turn. Every run must end exactly "done, with the
// right text" or "failed, said so, and the folder as it was"; a failed final delete may leave
// the complete new file beside the old text.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "driver.h"
#include "fault_injecting.h"
#include "scratch_folder.h"
#include "test_bytes.h"

namespace {

using folder_state = std::map<std::string, std::string>;

// A few blocks of text: comments, notes, long lines, indentation, a Ctrl-Z at the end.
std::string sample_text() {
    std::string text;
    for (int i = 0; text.size() < 3 * READ_BLOCK_SIZE; ++i) {
        switch (i % 6) {
        case 0: text += "# comment " + std::to_string(i) + "\r\n"; break;
        case 1: text += "  ## note " + std::to_string(i) + "\r\n"; break;
        case 2: text += "key" + std::to_string(i) + " = " + repeat('v', i % 200) + "\r\n"; break;
        case 3: text += repeat(' ', i % 100) + "# long indented comment\r\n"; break;
        case 4: text += "\r\n"; break;
        default: text += "value\xe9\r\n"; break;
        }
    }
    return text + "\x1a";
}

void put_all(const scratch_folder &dir, const folder_state &files) {
    for (auto &file : files) dir.put(file.first, file.second);
}

// Runs the campaign from the folder state `before`; returns how many faults it injected.
long fail_each_call(const folder_state &before) {
    folder_state expected;
    {
        scratch_folder dir;
        put_all(dir, before);
        static rewrite_outcome outcome;
        const char *argv[] = {"gorlurw", dir.path.c_str()};
        EXPECT_EQ(rewrite_data_file(2, argv, platform_file_services(), &outcome), EXIT_DONE);
        expected = dir.contents();
    }
    long fail_at = 1;
    for (;; ++fail_at) {
        scratch_folder dir;
        put_all(dir, before);
        static rewrite_outcome outcome;
        const char *argv[] = {"gorlurw", dir.path.c_str()};
        const file_services *fs = fault_injecting_services(platform_file_services(), fail_at);
        int status = rewrite_data_file(2, argv, fs, &outcome);
        if (!fault_plan_met()) {
            EXPECT_EQ(status, EXIT_DONE);
            EXPECT_EQ(dir.contents(), expected);
            break;
        }
        std::string call = fault_plan_failed_call();
        char line[3 * PATH_BUFFER_SIZE + 512];
        std::string message(line, format_failure(&outcome, fs, line, sizeof line));
        folder_state after = dir.contents();
        if (status == EXIT_DONE) {
            ADD_FAILURE() << "call " << fail_at << " (" << call << ") failed, yet the run reported success";
            continue;
        }
        EXPECT_EQ(status, EXIT_FAILED) << fail_at;
        EXPECT_EQ(message.rfind("gorlurw: ", 0), 0u) << message;
        EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
        if (outcome.failure == FAILED_NOT_DELETED) {
            EXPECT_EQ(call, "remove") << fail_at;
            folder_state left = expected;
            left["$gorlu$"] = before.count("gorlu.dat") ? before.at("gorlu.dat") : before.at("$gorlu$");
            EXPECT_EQ(after, left) << "call " << fail_at << ": " << message;
        } else {
            EXPECT_EQ(after, before) << "call " << fail_at << " (" << call << "): " << message;
        }
    }
    return fail_at - 1;
}

// From call N on, every call fails, so putting the folder back can fail too: the text must
// still stand whole somewhere, and the message must say where.
void dying_disk(const folder_state &before) {
    const std::string original = before.count("gorlu.dat") ? before.at("gorlu.dat") : before.at("$gorlu$");
    for (long fail_from = 1;; ++fail_from) {
        scratch_folder dir;
        put_all(dir, before);
        static rewrite_outcome outcome;
        const char *argv[] = {"gorlurw", dir.path.c_str()};
        const file_services *fs = fault_injecting_services(platform_file_services(), fail_from, true);
        int status = rewrite_data_file(2, argv, fs, &outcome);
        if (!fault_plan_met()) break;
        char line[3 * PATH_BUFFER_SIZE + 512];
        std::string message(line, format_failure(&outcome, fs, line, sizeof line));
        folder_state after = dir.contents();
        EXPECT_EQ(status, EXIT_FAILED) << fail_from;
        if (after == before) continue;
        if (outcome.failure == FAILED_NOT_RESTORED) {
            EXPECT_EQ(after["$gorlu$"], original) << fail_from;
            EXPECT_NE(message.find("the original text is in " + dir.path + "$gorlu$\n"), std::string::npos) << message;
        } else {
            EXPECT_EQ(outcome.failure, FAILED_NOT_DELETED) << fail_from << ": " << message;
            EXPECT_EQ(after["$gorlu$"], original) << fail_from;
        }
    }
}

TEST(Faults, ADyingDiskNeverLosesTheText) {
    dying_disk({{"gorlu.dat", sample_text()}});
    dying_disk({{"$gorlu$", sample_text()}});
}

TEST(Faults, EveryFailedCallLeavesTheTextWhole) {
    long faults = fail_each_call({{"gorlu.dat", sample_text()}, {"other", "x"}});
    EXPECT_GT(faults, 10);
}

TEST(Faults, EveryFailedCallWhileFinishingAnInterruptedRun) {
    long faults = fail_each_call({{"$gorlu$", sample_text()}});
    EXPECT_GT(faults, 10);
}

TEST(Faults, EmptyFile) { fail_each_call({{"gorlu.dat", ""}}); }

// Text whose kept lines fill the writer's block to `output` bytes, in lines of 64 bytes.
std::string filling(size_t output) {
    std::string text;
    for (; output >= 128; output -= 64) text += repeat('f', 62) + "\r\n";
    return text + repeat('f', output - 2) + "\r\n";
}

// The block is full just as held indentation is written (then just as the ";" of a note that
// began in an earlier piece is), so that it is that write which fails.
TEST(Faults, EveryFailedCallWhileWritingHeldIndentation) {
    fail_each_call({{"gorlu.dat", filling(WRITE_BLOCK_SIZE) + repeat(' ', 100) + "x\r\n"}});
    fail_each_call({{"gorlu.dat", filling(WRITE_BLOCK_SIZE - 78) + repeat(' ', 78) + "##x\r\n"}});
}

}  // namespace
