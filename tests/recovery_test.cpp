// Interrupted runs, what a cut-short run leaves, other runs and other programs: over memory
// files, whose log shows what each run did.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "driver.h"
#include "message.h"
#include "fault_injecting.h"
#include "folder_state.h"
#include "memory_files.h"
#include "test_bytes.h"

namespace {

const std::string BEFORE = "# drop\r\nkeep\r\n  ## note\r\n";
const std::string AFTER = "keep\r\n  ;  note\r\n";

// Each name with its permission bits in octal, as "640:", and its bytes.
folder_state memory_state() {
    folder_state state;
    for (auto &file : memory_files) {
        auto bits = memory_permissions.find(file.first);
        char octal[8];
        snprintf(octal, sizeof octal, "%o", bits == memory_permissions.end() ? 0644 : bits->second);
        state[file.first] = octal + (":" + file.second);
    }
    return state;
}

void lay_out(const folder_state &files) {
    clear_memory_files();
    for (auto &file : files) {
        memory_files[file.first] = file.second;
        memory_permissions[file.first] = 0640;
    }
}

struct memory_run {
    int status;
    rewrite_outcome outcome;
    std::string message;
    folder_state after;
};

memory_run run(const file_services *fs, const char *prefix = "") {
    memory_run r;
    const char *argv[] = {"gorlurw", prefix};
    r.status = rewrite_data_file(2, argv, fs, &r.outcome);
    char line[MESSAGE_BUFFER_SIZE];
    r.message.assign(line, format_failure(&r.outcome, fs, line, sizeof line));
    r.after = memory_state();
    return r;
}

bool logged(const std::string &entry) {
    for (const std::string &e : memory_log)
        if (e == entry) return true;
    return false;
}

// The user asks the run to stop just before each of its calls in turn. The run ends in one of
// its two clean states: the folder as found, said so, or (once the new file is complete and
// synced) the job done.
TEST(Interrupts, EveryMomentEndsClean) {
    const folder_state starts[] = {
        {{"gorlu.dat", BEFORE}, {"other", "x"}},
        {{"$gorlu$", BEFORE}},
    };
    for (const folder_state &start : starts) {
        lay_out(start);
        const folder_state before = memory_state();
        int undone = 0, finished = 0;
        for (long at = 1;; ++at) {
            lay_out(start);
            const file_services *fs = fault_injecting_services(memory_file_services(), at);
            fault_plan_interrupt();
            memory_run r = run(fs);
            if (!fault_plan_met()) break;
            std::string what = start.begin()->first + ": stop before call " + std::to_string(at);
            if (r.status == EXIT_DONE) {
                ++finished;
                EXPECT_EQ(r.after.at("gorlu.dat"), "640:" + AFTER) << what;
                EXPECT_EQ(r.after.count("$gorlu$"), 0u) << what;
                continue;
            }
            ++undone;
            EXPECT_EQ(r.outcome.error, FILE_INTERRUPTED) << what << ": " << r.message;
            // Stopped once it has found the text aside alone, the run says where it is.
            const std::string plain = "gorlurw: gorlu.dat: interrupted; nothing was changed";
            const std::string aside = plain + "; the text is whole in $gorlu$, where a run cut short left it: run again";
            EXPECT_TRUE(r.message == plain + "\n" || (start.count("$gorlu$") && r.message == aside + "\n"))
                << what << ": " << r.message;
            EXPECT_TRUE(same_folder(r.after, before)) << what;
        }
        EXPECT_GT(undone, 3);
        EXPECT_GT(finished, 0);
    }
}

// Both names stand: the run proves from the two files alone which holds the text.
TEST(Leftovers, BothStand) {
    struct leftover_case {
        const char *what;
        folder_state files;
        bool same_file;  // "$gorlu$" is a second name of "gorlu.dat"
        int status;
        std::string message;  // the whole line, after "gorlurw: "
        folder_state after;
    } cases[] = {
        {"a second name of the file",
         {{"gorlu.dat", BEFORE}, {"$gorlu$", BEFORE}},
         true,
         EXIT_DONE,
         "",
         {{"gorlu.dat", "640:" + AFTER}}},
        {"an empty leftover", {{"gorlu.dat", BEFORE}, {"$gorlu$", ""}}, false, EXIT_DONE, "", {{"gorlu.dat", "640:" + AFTER}}},
        {"an empty rewrite", {{"gorlu.dat", ""}, {"$gorlu$", BEFORE}}, false, EXIT_DONE, "", {{"gorlu.dat", "640:" + AFTER}}},
        {"one byte of the rewrite",
         {{"gorlu.dat", AFTER.substr(0, 1)}, {"$gorlu$", BEFORE}},
         false,
         EXIT_DONE,
         "",
         {{"gorlu.dat", "640:" + AFTER}}},
        {"all but its last byte",
         {{"gorlu.dat", AFTER.substr(0, AFTER.size() - 1)}, {"$gorlu$", BEFORE}},
         false,
         EXIT_DONE,
         "",
         {{"gorlu.dat", "640:" + AFTER}}},
        {"the complete rewrite",
         {{"gorlu.dat", AFTER}, {"$gorlu$", BEFORE}},
         false,
         EXIT_DONE,
         "",
         {{"gorlu.dat", "640:" + AFTER}}},
        {"edited by hand",
         {{"gorlu.dat", "keep\r\n  ;  NOTE\r\n"}, {"$gorlu$", BEFORE}},
         false,
         EXIT_FAILED,
         "gorlu.dat: differs from the rewrite of $gorlu$ at byte 11, so it is not what a run cut short left; $gorlu$ "
         "holds the whole original text: to finish the job, remove gorlu.dat and run again; if gorlu.dat holds newer "
         "text of your own, remove $gorlu$ instead\n",
         {{"gorlu.dat", "640:keep\r\n  ;  NOTE\r\n"}, {"$gorlu$", "640:" + BEFORE}}},
        {"a tail of zeros",
         {{"gorlu.dat", AFTER + std::string(4, '\0')}, {"$gorlu$", BEFORE}},
         false,
         EXIT_FAILED,
         "gorlu.dat: is longer than the rewrite of $gorlu$, so it is not what a run cut short left; $gorlu$ holds the "
         "whole original text: to finish the job, remove gorlu.dat and run again; if gorlu.dat holds newer text of your "
         "own, remove $gorlu$ instead\n",
         {{"gorlu.dat", "640:" + AFTER + std::string(4, '\0')}, {"$gorlu$", "640:" + BEFORE}}},
        {"two leftovers",
         {{"gorlu.dat", ""}, {"$GORLU$", BEFORE}, {"$gorlu$", BEFORE}},
         false,
         EXIT_FAILED,
         "$gorlu$: several names in its folder match it ignoring letter case ($gorlu$ and $GORLU$); keep one\n",
         {{"gorlu.dat", "640:"}, {"$GORLU$", "640:" + BEFORE}, {"$gorlu$", "640:" + BEFORE}}},
    };
    for (const leftover_case &c : cases) {
        lay_out(c.files);
        if (c.same_file) memory_inodes["$gorlu$"] = memory_inodes["gorlu.dat"] = 77;
        memory_run r = run(memory_file_services());
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.message;
        EXPECT_EQ(r.message, c.message.empty() ? "" : "gorlurw: " + c.message) << c.what;
        EXPECT_TRUE(same_folder(r.after, c.after)) << c.what;
        if (std::string(c.what) == "the complete rewrite") {
            EXPECT_FALSE(logged("create gorlu.dat")) << "a complete rewrite is kept, not made again";
            EXPECT_TRUE(logged("sync gorlu.dat"));
        }
    }
}

// A file system that repeats ids (ReFS's 64-bit index, some FUSE and network file systems):
// equal ids of two files that each have one name do not make them one file, so a partial
// rewrite is never kept as the result while the text beside it is deleted.
TEST(Leftovers, RepeatedIdsAreNotOneFile) {
    lay_out({{"gorlu.dat", AFTER.substr(0, 10)}, {"$gorlu$", BEFORE}});
    memory_inodes["$gorlu$"] = memory_inodes["gorlu.dat"] = 77;
    memory_links["$gorlu$"] = memory_links["gorlu.dat"] = 1;
    memory_run r = run(memory_file_services());
    EXPECT_EQ(r.status, EXIT_DONE) << r.message;
    EXPECT_TRUE(same_folder(r.after, {{"gorlu.dat", "640:" + AFTER}}));
}

// Another run holds a file's lock: this one changes nothing and says so.
TEST(Leftovers, ALockedFileIsAnotherRunsWork) {
    const folder_state starts[] = {{{"gorlu.dat", BEFORE}}, {{"$gorlu$", BEFORE}}, {{"gorlu.dat", ""}, {"$gorlu$", BEFORE}}};
    for (const folder_state &start : starts) {
        lay_out(start);
        const folder_state before = memory_state();
        memory_locked_elsewhere[start.count("$gorlu$") ? "$gorlu$" : "gorlu.dat"] = true;
        memory_run r = run(memory_file_services());
        EXPECT_EQ(r.status, EXIT_FAILED);
        EXPECT_EQ(r.message, std::string("gorlurw: ") + (start.count("$gorlu$") ? "$gorlu$" : "gorlu.dat") +
                                 ": another program holds its lock (another gorlurw rewriting it, or a tool such as flock)\n");
        EXPECT_TRUE(same_folder(r.after, before));
    }
}

// The names change each time the run takes a lock: after a few looks it gives up, unchanged.
TEST(Leftovers, NamesThatKeepChanging) {
    lay_out({{"gorlu.dat", BEFORE}});
    const folder_state before = memory_state();
    memory_renamed_elsewhere["gorlu.dat"] = true;
    memory_run r = run(memory_file_services());
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.message, "gorlurw: gorlu.dat: another program is renaming it now; run again later\n");
    EXPECT_TRUE(same_folder(r.after, before));
}

void editor_saves(void) {
    memory_files["gorlu.dat"] = "the editor's text\r\n";
    memory_inodes["gorlu.dat"] = 424242;
    memory_permissions["gorlu.dat"] = 0644;
}

// An editor saves over "gorlu.dat" between the run's look at the name and its lock: the lock
// holds a file other than the one looked at, so the run looks again and rewrites the editor's text.
TEST(Leftovers, AFileReplacedBeforeTheLockIsLookedAtAgain) {
    lay_out({{"gorlu.dat", BEFORE}});
    memory_meanwhile = {"lock", 1, editor_saves};
    memory_run r = run(memory_file_services());
    EXPECT_EQ(r.status, EXIT_DONE) << r.message;
    EXPECT_TRUE(same_folder(r.after, {{"gorlu.dat", "644:the editor's text\r\n"}})) << r.message;
}

// An editor saves by renaming its file over "gorlu.dat" while the run writes it, and then the
// run fails: the editor's file is not removed, and the message says where each text is.
TEST(Leftovers, TheRestoreRemovesOnlyItsOwnFile) {
    int replaced = 0;
    for (long at = 1;; ++at) {
        lay_out({{"gorlu.dat", BEFORE}});
        const file_services *fs = fault_injecting_services(memory_file_services(), at);
        fault_plan_then(editor_saves);
        memory_run r = run(fs);
        if (!fault_plan_met()) break;
        if (r.outcome.failure != FAILED_REPLACED) continue;
        ++replaced;
        EXPECT_EQ(r.after.at("gorlu.dat"), "644:the editor's text\r\n") << at;
        EXPECT_EQ(r.after.at("$gorlu$"), "640:" + BEFORE) << at;
        EXPECT_NE(r.message.find("; another program put a file under gorlu.dat meanwhile: it is left as it is, and "
                                 "the original text is in $gorlu$\n"),
                  std::string::npos)
            << r.message;
    }
    EXPECT_GT(replaced, 3);
}

void editor_moves_it_away(void) {
    memory_files["gorlu.dat.bak"] = memory_files["gorlu.dat"];
    memory_files.erase("gorlu.dat");
}

// Another program removes or renames the new file once it is complete and before the old text
// goes: the old text stays, and the message says so truthfully.
TEST(Leftovers, ANewFileTakenAwayKeepsTheOldText) {
    lay_out({{"gorlu.dat", BEFORE}});
    memory_meanwhile = {"sync_folder", 2, editor_moves_it_away};
    memory_run r = run(memory_file_services());
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.message,
              "gorlurw: gorlu.dat: another program removed or renamed the rewrite during the run; the "
              "original text is in $gorlu$, and a new run rewrites it\n");
    EXPECT_EQ(r.after.at("$gorlu$"), "640:" + BEFORE);
    memory_run again = run(memory_file_services());
    EXPECT_EQ(again.status, EXIT_DONE) << again.message;
    EXPECT_EQ(again.after.at("gorlu.dat"), "640:" + AFTER);
}

void other_program_takes_temp(void) {
    memory_files["$gorlu$"] = "another program's own\r\n";
    memory_inodes["$gorlu$"] = 434343;
}

// Another program acts at the very end of a run, once the folder is synced and before the old
// text is deleted: whatever it put under either name stays, and the message says where each
// text is.
TEST(Leftovers, AnotherProgramAtTheVeryEnd) {
    struct end_case {
        const char *what;
        folder_state files;
        int sync;  // which folder sync it comes after
        void (*act)(void);
        const char *message;
        folder_state after;
    } cases[] = {
        {"an editor saves gorlu.dat",
         {{"gorlu.dat", BEFORE}},
         2,
         editor_saves,
         "gorlurw: gorlu.dat: another program put a file under this name during the run: it is left as it is, and the"
         " original text is in $gorlu$\n",
         {{"gorlu.dat", "644:the editor's text\r\n"}, {"$gorlu$", "640:" + BEFORE}}},
        {"an editor saves gorlu.dat while a leftover is finished",
         {{"$gorlu$", BEFORE}},
         1,
         editor_saves,
         "gorlurw: gorlu.dat: another program put a file under this name during the run: it is left as it is, and the"
         " original text is in $gorlu$\n",
         {{"gorlu.dat", "644:the editor's text\r\n"}, {"$gorlu$", "640:" + BEFORE}}},
        {"another program's file under $gorlu$",
         {{"gorlu.dat", BEFORE}},
         2,
         other_program_takes_temp,
         "gorlurw: gorlu.dat: is rewritten, but another program put another file under $gorlu$ during the run: it is left"
         " as it stands\n",
         {{"gorlu.dat", "640:" + AFTER}, {"$gorlu$", "640:another program's own\r\n"}}},
        {"the rewrite taken away",
         {{"gorlu.dat", BEFORE}},
         2,
         editor_moves_it_away,
         "gorlurw: gorlu.dat: another program removed or renamed the rewrite during the run; the original text is in"
         " $gorlu$, and a new run rewrites it\n",
         {{"gorlu.dat.bak", "644:" + AFTER}, {"$gorlu$", "640:" + BEFORE}}},
    };
    for (const end_case &c : cases) {
        lay_out(c.files);
        memory_meanwhile = {"after sync_folder", c.sync, c.act};
        memory_run r = run(memory_file_services());
        EXPECT_EQ(r.status, EXIT_FAILED) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
        EXPECT_TRUE(same_folder(r.after, c.after)) << c.what << ": " << r.message;
    }
}

// On a file system that ignores letter case, with one inode per file and with one per spelling
// (fusefat, exfat-fuse): the name keeps its stored case, two spellings are one name, what a
// cut-short run left is finished, and a failed run leaves the names exactly as found.
TEST(IgnoringCase, TheStoredNameIsKeptAndSpellingsAreOneName) {
    const std::string partial = AFTER.substr(0, AFTER.size() / 2);
    struct case_case {
        folder_state before, after;
    } cases[] = {
        {{{"GORLU.DAT", BEFORE}}, {{"GORLU.DAT", "640:" + AFTER}}},
        {{{"Gorlu.Dat", BEFORE}}, {{"Gorlu.Dat", "640:" + AFTER}}},
        {{{"$GORLU$", BEFORE}}, {{"gorlu.dat", "640:" + AFTER}}},
        {{{"GORLU.DAT", partial}, {"$GORLU$", BEFORE}}, {{"GORLU.DAT", "640:" + AFTER}}},
        {{{"GORLU.DAT", BEFORE}, {"$Gorlu$", ""}}, {{"GORLU.DAT", "640:" + AFTER}}},
    };
    for (bool per_spelling : {false, true}) {
        for (const case_case &c : cases) {
            const std::string what = c.before.begin()->first + (per_spelling ? ", an inode per spelling" : "");
            lay_out(c.before);
            memory_ignores_case = true;
            memory_inode_per_spelling = per_spelling;
            const folder_state before = memory_state();
            memory_run r = run(memory_file_services());
            EXPECT_EQ(r.status, EXIT_DONE) << what << ": " << r.message;
            EXPECT_TRUE(same_folder(r.after, c.after)) << what;
            int undone = 0;
            for (long at = 1;; ++at) {
                lay_out(c.before);
                memory_ignores_case = true;
                memory_inode_per_spelling = per_spelling;
                memory_run failed = run(fault_injecting_services(memory_file_services(), at));
                if (!fault_plan_met()) break;
                if (failed.outcome.failure != FAILED_UNCHANGED || failed.outcome.dropped_leftover) continue;
                ++undone;
                EXPECT_TRUE(same_folder(failed.after, before)) << what << ", call " << at << " failed: " << failed.message;
            }
            EXPECT_GT(undone, 0) << what;
        }
    }
}

// A control byte in a path is shown escaped: the message stays one line.
TEST(Messages, ControlBytesInAPathAreEscaped) {
    clear_memory_files();
    memory_run r = run(memory_file_services(), "a\nb\x7f/");
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.message, "gorlurw: a\\x0ab\\x7f/gorlu.dat: no such file\n");
}

}  // namespace
