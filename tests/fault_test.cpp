// Fails each file-service call of a run in turn, over memory files that log every call. Every
// run must end exactly "done, with the right text" or "failed, said so, and the folder as it
// was" (a failed final delete may leave the complete new file beside the old text), and the
// log must show the order that makes that so.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "driver.h"
#include "message.h"
#include "folder_state.h"
#include "fault_injecting.h"
#include "memory_files.h"
#include "sample_text.h"
#include "test_bytes.h"

namespace {

folder_state memory_state() {
    folder_state state;
    for (auto &file : memory_files) {
        auto bits = memory_permissions.find(file.first);
        state[file.first] = std::to_string(bits == memory_permissions.end() ? 0644 : bits->second) + ":" + file.second;
    }
    return state;
}

void lay_out(const std::map<std::string, std::string> &files) {
    clear_memory_files();
    for (auto &file : files) {
        memory_files[file.first] = file.second;
        memory_permissions[file.first] = SAMPLE_MODE;
    }
}

struct faulty_run {
    int status;
    rewrite_outcome outcome;
    std::string message;
    folder_state after;
    std::string failed_call;
    bool failed_after_the_end;  // the failed call came after the run's last change: closing a lock
};

size_t log_at_failure;
void (*then_meanwhile)(void);  // what another program does right after the planned failure
void note_log_at_failure(void) {
    log_at_failure = memory_log.size();
    if (then_meanwhile) then_meanwhile();
}

faulty_run run_faulty(const std::map<std::string, std::string> &files, long fail_at, bool and_after = false,
                      const char *also_fail = nullptr, void (*meanwhile)(void) = nullptr) {
    lay_out(files);
    faulty_run r;
    const file_services *fs = fault_injecting_services(memory_file_services(), fail_at, and_after);
    if (also_fail) fault_plan_also_fail(also_fail);
    then_meanwhile = meanwhile;
    fault_plan_then(note_log_at_failure);
    const char *argv[] = {"gorlurw", ""};
    r.status = rewrite_data_file(2, argv, fs, &r.outcome);
    char line[MESSAGE_BUFFER_SIZE];
    r.message.assign(line, format_failure(&r.outcome, fs, line, sizeof line));
    r.after = memory_state();
    r.failed_call = fault_plan_met() ? fault_plan_failed_call() : "";
    r.failed_after_the_end = fault_plan_met() && log_at_failure == memory_log.size() && r.failed_call == "close";
    return r;
}

size_t first(const std::string &entry, size_t from = 0) {
    return static_cast<size_t>(std::find(memory_log.begin() + from, memory_log.end(), entry) - memory_log.begin());
}

size_t last(const std::string &entry) {
    auto it = std::find(memory_log.rbegin(), memory_log.rend(), entry);
    return it == memory_log.rend() ? memory_log.size() : static_cast<size_t>(memory_log.rend() - it - 1);
}

std::string log_text() {
    std::string text;
    for (const std::string &entry : memory_log) text += entry + "\n";
    return text;
}

// A completed run: the new file synced, then closed, then its folder synced, then the old
// text deleted, last.
void expect_durable_order(const std::string &what) {
    size_t synced = last("sync gorlu.dat"), closed = last("close gorlu.dat");
    size_t folder_synced = last("sync_folder "), deleted = last("remove $gorlu$");
    EXPECT_LT(synced, closed) << what << "\n" << log_text();
    EXPECT_LT(closed, folder_synced) << what << "\n" << log_text();
    EXPECT_LT(folder_synced, deleted) << what << "\n" << log_text();
    EXPECT_EQ(deleted, memory_log.size() - 1) << what << "\n" << log_text();
}

// A failed run: every handle it opened is closed before its first step of putting the
// folder back (DOS cannot remove or rename an open file).
void expect_closed_before_restore(const std::string &what) {
    size_t restore = std::min(first("remove gorlu.dat"), first("rename $gorlu$ gorlu.dat"));
    auto counted = [&](const char *kind) {
        return std::count_if(memory_log.begin(), memory_log.begin() + restore,
                             [&](const std::string &e) { return e.rfind(kind, 0) == 0; });
    };
    EXPECT_EQ(counted("open "), counted("close ")) << what << "\n" << log_text();
}

// Runs the campaign from `files`; returns how many faults it injected.
long fail_each_call(const std::map<std::string, std::string> &files) {
    const faulty_run clean = run_faulty(files, 0);
    EXPECT_EQ(clean.status, EXIT_DONE) << clean.message;
    expect_durable_order("clean run");
    lay_out(files);
    const folder_state before = memory_state();
    const failed_endings endings = endings_of(files, before, clean.after);
    long fail_at = 1;
    for (;; ++fail_at) {
        faulty_run r = run_faulty(files, fail_at);
        std::string what = "call " + std::to_string(fail_at) + " (" + r.failed_call + ")";
        if (r.failed_call.empty()) {
            EXPECT_EQ(r.status, EXIT_DONE);
            EXPECT_TRUE(same_folder(r.after, clean.after));
            break;
        }
        // Letting go of a lock once the job is done loses nothing.
        if (r.failed_after_the_end && r.status == EXIT_DONE) {
            EXPECT_TRUE(same_folder(r.after, clean.after)) << what;
            continue;
        }
        if (r.outcome.failure == FAILED_NOT_DELETED) {  // the delete, or the look at the name before it
            EXPECT_TRUE(r.failed_call == "remove" || r.failed_call == "identify_name") << what;
        }
        // A failed read is told as one, with its reason, whichever file it was reading.
        if (r.failed_call == "read") {
            EXPECT_NE(r.message.find(": cannot read: " + std::string(strerror(EIO))), std::string::npos)
                << what << ": " << r.message;
        }
        // Undone, the text is back under the name the user knows, and the message names that.
        if (r.failed_call == "read" && !files.count("$gorlu$") && r.outcome.failure == FAILED_UNCHANGED) {
            EXPECT_EQ(r.message.rfind("gorlurw: gorlu.dat: cannot read: ", 0), 0u) << what << ": " << r.message;
        }
        if (check_failed_run(r.status, r.outcome, r.message, r.after, endings, what)) expect_closed_before_restore(what);
    }
    return fail_at - 1;
}

TEST(Faults, EveryFailedCallLeavesTheTextWhole) { EXPECT_GT(fail_each_call({{"gorlu.dat", sample_text()}, {"other", "x"}}), 10); }

TEST(Faults, EveryFailedCallWhileFinishingAnInterruptedRun) { EXPECT_GT(fail_each_call({{"$gorlu$", sample_text()}}), 10); }

TEST(Faults, EmptyFile) { fail_each_call({{"gorlu.dat", ""}}); }
// Lines longer than a block, kept and dropped, whose rest goes from the reader to the writer
// without pieces: a write fails from within such a line too.
TEST(Faults, EveryFailedCallInLinesLongerThanABlock) {
    fail_each_call(
        {{"gorlu.dat", "key = " + repeat('v', 3 * READ_BLOCK_SIZE) + "\r\n# " + repeat('c', READ_BLOCK_SIZE) + "\r\nend\r\n"}});
}

// What a cut-short run left, settled while calls fail: an empty placeholder, a partial and a
// complete rewrite beside the text moved aside.
TEST(Faults, EveryFailedCallWhileSettlingALeftover) {
    const std::string text = sample_text(), rewritten = rewrite_in_memory(text);
    EXPECT_GT(fail_each_call({{"gorlu.dat", text}, {"$gorlu$", ""}}), 10);
    EXPECT_GT(fail_each_call({{"gorlu.dat", rewritten.substr(0, rewritten.size() / 2)}, {"$gorlu$", text}}), 10);
    EXPECT_GT(fail_each_call({{"gorlu.dat", rewritten}, {"$gorlu$", text}}), 5);
}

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

// From call N on, every call fails, so putting the folder back can fail too: the text must
// still stand whole somewhere, and the message must say where.
TEST(Faults, ADyingDiskNeverLosesTheText) {
    for (const char *start : {"gorlu.dat", "$gorlu$"}) {
        const std::map<std::string, std::string> files = {{start, sample_text()}};
        lay_out(files);
        const folder_state before = memory_state();
        for (long fail_from = 1;; ++fail_from) {
            faulty_run r = run_faulty(files, fail_from, true);
            if (r.failed_call.empty()) break;
            if (r.failed_after_the_end && r.status == EXIT_DONE) continue;
            EXPECT_EQ(r.status, EXIT_FAILED) << fail_from;
            if (r.after == before) continue;
            EXPECT_TRUE(r.after["$gorlu$"] == std::to_string(SAMPLE_MODE) + ":" + files.at(start))
                << "from call " << fail_from << ": the text is not whole in $gorlu$: " << r.message;
            if (r.outcome.failure == FAILED_NOT_RESTORED) {
                EXPECT_NE(r.message.find("the original text is in $gorlu$\n"), std::string::npos) << r.message;
            } else {
                EXPECT_EQ(r.outcome.failure, FAILED_NOT_DELETED) << fail_from << ": " << r.message;
            }
        }
    }
}

// When removing the new file fails during the restore, the old one is not renamed back (its
// name is still taken), and the message gives the removal's own reason.
TEST(Faults, FailedRemovalStopsTheRestore) {
    const std::map<std::string, std::string> files = {{"gorlu.dat", sample_text()}};
    int restores = 0;
    for (long fail_at = 1;; ++fail_at) {
        faulty_run r = run_faulty(files, fail_at, false, "remove");
        if (r.failed_call.empty()) break;
        if (r.outcome.failure != FAILED_NOT_RESTORED) continue;
        ++restores;
        EXPECT_EQ(r.outcome.restore_error, -EACCES) << fail_at;
        EXPECT_NE(r.message.find("; putting it back failed too (Permission denied): the original text is in $gorlu$\n"),
                  std::string::npos)
            << r.message;
        EXPECT_EQ(first("rename $gorlu$ gorlu.dat"), memory_log.size()) << "call " << fail_at << "\n" << log_text();
        EXPECT_TRUE(r.after.at("$gorlu$") == std::to_string(SAMPLE_MODE) + ":" + files.at("gorlu.dat")) << fail_at;
    }
    EXPECT_GT(restores, 5);
}

}  // namespace

// Two failures in one run: the first is the one reported, by its own words; the undo's failure
// is told only as the reason that putting the folder back failed too.
TEST(Faults, TheFirstFailureIsTheOneReported) {
    const std::string text = sample_text();
    struct two_failures {
        const char *first;      // the call that fails first, at its first use
        const char *undo_call;  // fails from then on, during the undo
        const char *message;    // the message, after the prefix ""
    } cases[] = {
        {"write", "identify_name",
         "gorlurw: gorlu.dat: cannot write: No space left on device; putting it back failed too (Input/output error): the"
         " original text is in $gorlu$\n"},
        {"sync", "rename_no_replace",
         "gorlurw: gorlu.dat: cannot write out: Input/output error; putting it back failed too (Permission denied): the"
         " original text is in $gorlu$\n"},
    };
    for (const two_failures &c : cases) {
        bool met = false;
        for (long fail_at = 1; !met; ++fail_at) {
            faulty_run r = run_faulty({{"gorlu.dat", text}}, fail_at, false, c.undo_call);
            ASSERT_FALSE(r.failed_call.empty()) << c.first << ": never failed";
            if (r.failed_call != c.first) continue;
            met = true;
            EXPECT_EQ(r.status, EXIT_FAILED) << c.first;
            EXPECT_EQ(r.outcome.failure, FAILED_NOT_RESTORED) << c.first << ": " << r.message;
            EXPECT_EQ(r.message, c.message) << c.first;
            EXPECT_EQ(r.after.at("$gorlu$"), std::to_string(SAMPLE_MODE) + ":" + text) << c.first;
        }
    }
}

namespace {

// Another program saves its own file under "gorlu.dat".
void save_another_data_file(void) {
    memory_files["gorlu.dat"] = "theirs\r\n";
    memory_inodes["gorlu.dat"] = 999999;
}

// Each message names the file that the failed call was on, where that file stands once the run
// has ended: the old text read as "$gorlu$" is named so unless the run has put it back.
TEST(Faults, EachMessageNamesTheFileItFailedOn) {
    const std::string text = sample_text();
    const std::map<std::string, std::string> found = {{"gorlu.dat", text}}, aside = {{"$gorlu$", text}};
    const std::string kept = "; nothing was changed\n";
    const std::string replaced =
        "; another program put a file under gorlu.dat meanwhile: it is left as it is, and the original text is in $gorlu$\n";
    struct named_case {
        const std::map<std::string, std::string> *files;
        const char *call;  // fails at its first use
        const char *also_fail;
        void (*meanwhile)(void);
        std::string message;  // after "gorlurw: "
    } cases[] = {
        {&found, "lock", nullptr, nullptr, "gorlu.dat: cannot lock: Permission denied\n"},
        {&found, "rename_no_replace", nullptr, nullptr, "gorlu.dat: cannot rename it to $gorlu$: Permission denied" + kept},
        {&found, "sync_folder", nullptr, nullptr, "gorlu.dat: cannot sync its " FOLDER_WORD ": Input/output error" + kept},
        {&found, "create_new", nullptr, nullptr, "gorlu.dat: cannot create: No space left on device" + kept},
        {&found, "copy_attributes", nullptr, nullptr,
         "gorlu.dat: cannot give it the old file's owner, permissions and attributes: Operation not permitted" + kept},
        {&found, "open_read", nullptr, nullptr, "gorlu.dat: cannot open: Permission denied" + kept},
        {&found, "read", nullptr, nullptr, "gorlu.dat: cannot read: Input/output error" + kept},
        {&found, "write", nullptr, nullptr, "gorlu.dat: cannot write: No space left on device" + kept},
        {&found, "sync", nullptr, nullptr, "gorlu.dat: cannot write out: Input/output error" + kept},
        {&found, "remove", nullptr, nullptr,
         "$gorlu$: cannot delete: Permission denied; gorlu.dat is complete and the old text is still in $gorlu$\n"},
        // The text stays in "$gorlu$": the failed read is told as that file's.
        {&found, "open_read", nullptr, save_another_data_file, "$gorlu$: cannot open: Permission denied" + replaced},
        {&found, "read", nullptr, save_another_data_file, "$gorlu$: cannot read: Input/output error" + replaced},
        {&found, "write", nullptr, save_another_data_file, "gorlu.dat: cannot write: No space left on device" + replaced},
        {&found, "read", "rename_no_replace", nullptr,
         "$gorlu$: cannot read: Input/output error; putting it back failed too (Permission denied): the original text is"
         " in $gorlu$\n"},
        {&aside, "read", nullptr, nullptr,
         "$gorlu$: cannot read: Input/output error; nothing was changed; the text is whole in $gorlu$, where a run cut"
         " short left it: run again\n"},
        {&aside, "write", nullptr, nullptr,
         "gorlu.dat: cannot write: No space left on device; nothing was changed; the text is whole in $gorlu$, where a run"
         " cut short left it: run again\n"},
    };
    for (const named_case &c : cases) {
        faulty_run r;
        long fail_at = 1;
        for (;; ++fail_at) {
            r = run_faulty(*c.files, fail_at, false, c.also_fail, c.meanwhile);
            ASSERT_FALSE(r.failed_call.empty()) << c.call << ": never failed";
            if (r.failed_call == c.call) break;
        }
        EXPECT_EQ(r.status, EXIT_FAILED) << c.call;
        EXPECT_EQ(r.message, "gorlurw: " + c.message) << c.call << " at call " << fail_at;
    }
}

}  // namespace
