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

// Where a sync reaches no disk (fusefat), a power cut after a run said done can leave an empty
// "$gorlu$" (its text lost) beside a cut "gorlu.dat": there an empty "$gorlu$" is removed only
// beside its complete rewrite, an empty "gorlu.dat", and beside any other both stay, said so.
// Elsewhere an empty "$gorlu$" is the rename's placeholder, removed before the run goes on.
TEST(Leftovers, AnEmptyTempWhereASyncReachesNoDisk) {
    struct empty_case {
        std::string data;
        bool not_durable;
        int status;
        folder_state after;
    } cases[] = {
        {BEFORE, false, EXIT_DONE, {{"gorlu.dat", "640:" + AFTER}}},
        {"keep\r\n", true, EXIT_FAILED, {{"gorlu.dat", "640:keep\r\n"}, {"$gorlu$", "640:"}}},
        {BEFORE, true, EXIT_FAILED, {{"gorlu.dat", "640:" + BEFORE}, {"$gorlu$", "640:"}}},
        {"", true, EXIT_DONE, {{"gorlu.dat", "640:"}}},
    };
    for (const empty_case &c : cases) {
        const std::string what =
            "beside " + std::to_string(c.data.size()) + " bytes" + (c.not_durable ? ", syncs reach no disk" : "");
        lay_out({{"gorlu.dat", c.data}, {"$gorlu$", ""}});
        memory_not_durable = c.not_durable;
        memory_run r = run(memory_file_services());
        EXPECT_EQ(r.status, c.status) << what << ": " << r.message;
        EXPECT_TRUE(same_folder(r.after, c.after)) << what;
        if (c.status == EXIT_FAILED) {
            EXPECT_NE(r.message.find("gorlu.dat: is longer than the rewrite of $gorlu$"), std::string::npos)
                << what << ": " << r.message;
        }
    }
}

}  // namespace

// Whose pair it is, where people share folders: finishing must give no one a power over the
// data file that they did not have. What a run cut short leaves heals; what another user
// could have planted or linked in is refused, changing nothing.
TEST(Leftovers, WhoCouldHaveLeftThem) {
    const std::string partial = AFTER.substr(0, 5), comments = "# only a comment\r\n";
    struct attributes {
        unsigned owner, group, bits;
    };
    const attributes own_0664 = {2001, 3000, 0664}, own_0660 = {2001, 3000, 0660}, colleague_0664 = {2002, 3000, 0664},
                     roots_0666 = {0, 0, 0666}, roots_new = {0, 0, 0600}, own_0600 = {2001, 3000, 0600},
                     own_other_group = {2001, 3001, 0664};
    const attributes *const NONE = nullptr;
    struct whose_case {
        const char *what;
        unsigned runner;
        int shared;
        std::string data;  // "gorlu.dat"'s bytes, or "-" for none
        const attributes *data_attributes;
        std::string temp;
        const attributes *temp_attributes;
        unsigned temp_links;      // 0: as the names count
        const char *refusal;      // a part of the message, or null where it heals
        const attributes *after;  // what the finished "gorlu.dat" carries
    } cases[] = {
        {"a setgid folder, the user's 0664 file", 2001, FOLDER_SHARED, partial, &own_0664, BEFORE, &own_0664, 0, nullptr,
         &own_0664},
        {"a setgid folder, the user's 0660 file", 2001, FOLDER_SHARED, AFTER, &own_0660, BEFORE, &own_0660, 0, nullptr,
         &own_0660},
        {"a setgid folder, a colleague's 0664 file", 2001, FOLDER_SHARED, partial, &own_0664, BEFORE, &colleague_0664, 0, nullptr,
         &own_0664},
        {"a sticky folder, root's 0666 file", 0, FOLDER_KEEPS_NAMES, partial, &roots_0666, BEFORE, &roots_0666, 0, nullptr,
         &roots_0666},
        {"root's new file before its owner, in the user's folder", 0, FOLDER_SHARED, "", &roots_new, BEFORE, &own_0664, 0,
         nullptr, &own_0664},
        {"root's new file given its owner, not its bits", 0, FOLDER_SHARED, "", &own_0600, BEFORE, &own_0664, 0, nullptr,
         &own_0664},
        {"an empty rewrite before its owner, in the user's folder", 0, FOLDER_SHARED, "", &roots_new, comments, &own_0664, 0,
         nullptr, &own_0664},
        {"a group's new file before its bits", 2001, FOLDER_SHARED, "", &own_0600, comments, &own_0664, 0, nullptr, &own_0664},
        {"a linked-in $gorlu$ in a private folder", 2001, 0, partial, &own_0664, BEFORE, &own_0664, 2, nullptr, &own_0664},
        {"$gorlu$ that the group may write, gorlu.dat not", 2001, FOLDER_SHARED, partial, &own_0660, BEFORE, &own_0664, 0,
         "gorlu.dat lacks the group, permissions or ACL that a rewrite of $gorlu$ gets", NONE},
        {"$gorlu$ of another group", 2001, FOLDER_SHARED, partial, &own_0664, BEFORE, &own_other_group, 0,
         "gorlu.dat lacks the group, permissions or ACL", NONE},
        {"a colleague's $gorlu$ in a sticky folder", 2001, FOLDER_KEEPS_NAMES, partial, &own_0664, BEFORE, &colleague_0664, 0,
         "user 2001 owns the one and user 2002 the other, in a folder where others may make names", NONE},
        {"another's $gorlu$ beside root's new file, in a sticky folder", 0, FOLDER_KEEPS_NAMES, "", &roots_new, BEFORE, &own_0664,
         0, "user 0 owns the one and user 2001 the other, in a folder where others may make names", NONE},
        {"another's $gorlu$ beside root's file", 0, FOLDER_SHARED, partial, &roots_0666, BEFORE, &own_0664, 0,
         "user 0 owns the one and user 2001 the other, and the one lacks", NONE},
        {"a linked-in $gorlu$ in a setgid folder", 2001, FOLDER_SHARED, partial, &own_0664, BEFORE, &own_0664, 2,
         "$gorlu$ has other names as well", NONE},
        {"a colleague's empty $gorlu$ in a sticky folder", 2001, FOLDER_KEEPS_NAMES, AFTER, &own_0664, "", &colleague_0664, 0,
         "in a folder where others may make names", NONE},
        {"an empty $gorlu$ linked in", 2001, FOLDER_SHARED, AFTER, &own_0664, "", &own_0600, 2, "$gorlu$ has other names as well",
         NONE},
        {"the user's empty $gorlu$ in a sticky folder", 2001, FOLDER_KEEPS_NAMES, BEFORE, &own_0664, "", &own_0600, 0, nullptr,
         &own_0664},
        {"a lone $gorlu$ linked in", 2001, FOLDER_SHARED, "-", NONE, BEFORE, &own_0664, 2,
         "$gorlu$: not what a run cut short leaves: it has other names as well", NONE},
        {"a colleague's lone $gorlu$ in a sticky folder", 2001, FOLDER_KEEPS_NAMES, "-", NONE, BEFORE, &colleague_0664, 0,
         "$gorlu$: not what a run cut short leaves: user 2002 owns it", NONE},
        {"root finishing a user's lone $gorlu$ in a sticky folder", 0, FOLDER_KEEPS_NAMES, "-", NONE, BEFORE, &own_0664, 0,
         nullptr, &own_0664},
        {"a colleague's lone $gorlu$ in a setgid folder", 2001, FOLDER_SHARED, "-", NONE, BEFORE, &colleague_0664, 0, nullptr,
         &own_0664},
    };
    for (const whose_case &c : cases) {
        clear_memory_files();
        memory_runner = c.runner;
        memory_folder_shared = c.shared;
        const std::pair<std::string, const attributes *> files[] = {{"gorlu.dat", c.data_attributes},
                                                                    {"$gorlu$", c.temp_attributes}};
        for (const auto &file : files) {
            const std::string &bytes = file.first == "gorlu.dat" ? c.data : c.temp;
            if (bytes == "-") continue;
            memory_files[file.first] = bytes;
            memory_owners[file.first] = file.second->owner;
            memory_groups[file.first] = file.second->group;
            memory_permissions[file.first] = file.second->bits;
        }
        if (c.temp_links) memory_links["$gorlu$"] = c.temp_links;
        const folder_state before = memory_state();
        memory_run r = run(memory_file_services());
        if (c.refusal) {
            EXPECT_EQ(r.status, EXIT_FAILED) << c.what;
            EXPECT_NE(r.message.find(c.refusal), std::string::npos) << c.what << ": " << r.message;
            // Not read: the message says where a run leaves the whole text, and what to remove.
            EXPECT_NE(r.message.find("the whole original text"), std::string::npos) << c.what << ": " << r.message;
            EXPECT_TRUE(same_folder(r.after, before)) << c.what;
            continue;
        }
        EXPECT_EQ(r.status, EXIT_DONE) << c.what << ": " << r.message;
        char bits[8];
        snprintf(bits, sizeof bits, "%o:", c.after->bits);
        const std::string text = c.temp == comments ? "" : AFTER;
        EXPECT_TRUE(same_folder(r.after, {{"gorlu.dat", bits + text}})) << c.what;
        EXPECT_EQ(memory_owners["gorlu.dat"], c.after->owner) << c.what;
        EXPECT_EQ(memory_groups["gorlu.dat"], c.after->group) << c.what;
    }
}

void empty_the_data_file(void) { memory_files["gorlu.dat"] = ""; }
void append_to_temp(void) { memory_files["$gorlu$"] += "more = 1\r\n"; }
void swap_temp(void) {
    memory_files["$gorlu$"] = BEFORE + "swapped = 1\r\n";
    memory_inodes["$gorlu$"] = 515151;
}
void swap_data(void) {
    memory_files["gorlu.dat"] = "kex\r\n";  // differs from the rewrite at byte 2
    memory_inodes["gorlu.dat"] = 525252;
}

// Another program acts while a leftover is proved and finished: whatever it changed or put in
// place is seen before anything is removed, and the text stays whole.
TEST(Leftovers, ChangesWhileProvingAreSeen) {
    struct change_case {
        const char *what;
        std::string data;
        const char *before_call;
        int uses;
        void (*act)(void);
    } cases[] = {
        // The complete rewrite, emptied right after the proof read it.
        {"gorlu.dat emptied after the proof", AFTER, "unchanged_since", 1, empty_the_data_file},
        // Text appended to "$gorlu$" once the reader reached its end.
        {"$gorlu$ appended to after the proof", AFTER, "unchanged_since", 1, append_to_temp},
        // An editor's save by rename as the complete rewrite is opened to be synced.
        {"gorlu.dat saved over before it is synced", AFTER, "open_read", 3, editor_saves},
        // Another file under each name as the proof opens it.
        {"$gorlu$ swapped as the proof opens it", AFTER.substr(0, 3), "open_read", 2, swap_temp},
        {"gorlu.dat swapped as the proof opens it", AFTER.substr(0, 4), "open_read", 1, swap_data},
    };
    for (const change_case &c : cases) {
        lay_out({{"gorlu.dat", c.data}, {"$gorlu$", BEFORE}});
        memory_meanwhile = {c.before_call, c.uses, c.act};
        memory_run r = run(memory_file_services());
        EXPECT_EQ(r.status, EXIT_FAILED) << c.what << ": " << r.message;
        EXPECT_TRUE(r.outcome.failure == FAILED_CHANGED || r.outcome.error == FILE_MODIFIED) << c.what << ": " << r.message;
        EXPECT_EQ(r.message.find("differs"), std::string::npos) << c.what << ": " << r.message;
        EXPECT_TRUE(r.after.count("$gorlu$")) << c.what << ": " << r.message;
        EXPECT_EQ(r.after.at("$gorlu$").substr(4, BEFORE.size()), BEFORE) << c.what;
    }
}
