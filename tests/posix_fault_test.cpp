// The POSIX file services under their own system calls' failures: each call of a run fails
// in turn, in each world a file system may present, and the run must end exactly "done, with
// the right text and bits" (only where the failed call may pass unreported) or "failed, said
// so, and the folder as it was". Also the order in which a run makes its text durable.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "driver.h"
#include "message.h"
#include "folder_state.h"
#include "posix/stop_signals.h"
#include "posix/system_calls.h"
#include "sample_text.h"
#include "scratch_folder.h"
#include "memory_files.h"
#include "system_call_faults.h"

namespace {

folder_state state_of(const scratch_folder &dir) {
    folder_state state;
    for (auto &file : dir.contents()) state[file.first] = std::to_string(dir.mode(file.first)) + ":" + file.second;
    return state;
}

void lay_out(const scratch_folder &dir, const std::map<std::string, std::string> &files) {
    for (auto &file : files) dir.put(file.first, file.second, SAMPLE_MODE);
}

// The state of a folder laid out as files, to compare a run's folder with.
folder_state state_as_laid_out(const std::map<std::string, std::string> &files) {
    scratch_folder reference;
    lay_out(reference, files);
    return state_of(reference);
}

struct planned_run {
    int status;
    rewrite_outcome outcome;
    std::string message;
    folder_state after;
    std::vector<std::string> log;
};

planned_run run_planned(const std::map<std::string, std::string> &files, posix_world world, long fail_at, bool and_after = false,
                        bool interrupt = false) {
    scratch_folder dir;
    lay_out(dir, files);
    planned_run r;
    const char *argv[] = {"gorlurw", dir.path.c_str()};
    plan_system_call_fault(world, fail_at, and_after);
    if (interrupt) interrupt_instead();
    r.status = rewrite_data_file(2, argv, platform_file_services(), &r.outcome);
    end_system_call_plan();
    char line[MESSAGE_BUFFER_SIZE];
    r.message.assign(line, format_failure(&r.outcome, platform_file_services(), line, sizeof line));
    r.after = state_of(dir);
    r.log = system_call_log();
    return r;
}

// Fails every system call of a run from `files` in turn; returns how many it failed.
long fail_each_system_call(const std::map<std::string, std::string> &files, posix_world world) {
    const folder_state before = state_as_laid_out(files);
    const planned_run clean = run_planned(files, world, 0);
    EXPECT_EQ(clean.status, EXIT_DONE) << world_name(world) << ": " << clean.message;
    const failed_endings endings = endings_of(files, before, clean.after);
    long fail_at = 1;
    for (;; ++fail_at) {
        planned_run r = run_planned(files, world, fail_at);
        const std::string &call = failed_system_call();
        if (call.empty()) {
            EXPECT_EQ(r.status, EXIT_DONE);
            break;
        }
        std::string what = std::string(world_name(world)) + ": call " + std::to_string(fail_at) + " (" + call + ")";
        if (r.status == EXIT_DONE) {
            EXPECT_TRUE(failed_call_may_pass()) << what << " failed, yet the run reported success";
            EXPECT_TRUE(same_folder(r.after, clean.after)) << what;
            continue;
        }
        if (r.outcome.failure == FAILED_NOT_DELETED) {
            // the delete, or the look at the name before it, or on FUSE the letting go of the
            // lock on the name
            bool letting_go = world == WORLD_FUSE && (call == "fstat" || call == "openat" || call == "dup3");
            EXPECT_TRUE(call == "unlinkat" || call == "fstatat" || letting_go) << what;
        }
        check_failed_run(r.status, r.outcome, r.message, r.after, endings, what);
    }
    return fail_at - 1;
}

TEST(PosixFaults, EveryFailedSystemCallInEveryWorld) {
    const std::string text = sample_text();
    for (posix_world world : ALL_WORLDS) {
        EXPECT_GT(fail_each_system_call({{"gorlu.dat", text}, {"other", "x"}}, world), 20) << world_name(world);
        EXPECT_GT(fail_each_system_call({{"$gorlu$", text}}, world), 15) << world_name(world);
        fail_each_system_call({{"GORLU.DAT", "# a\r\nb\r\n"}}, world);
        fail_each_system_call({{"gorlu.dat", "b\r"}, {"$gorlu$", "# a\r\nb\r\n"}}, world);
        fail_each_system_call({{"gorlu.dat", "b\r\n"}, {"$gorlu$", "# a\r\nb\r\n"}}, world);
        fail_each_system_call({{"gorlu.dat", "# a\r\nb\r\n"}, {"$gorlu$", ""}}, world);
        fail_each_system_call({{"gorlu.dat", ""}}, world);
    }
}

// SIGINT arrives just before each system call of a run in turn: the run ends with the folder
// as found, saying so, or (once the new file is complete and synced) with the job done.
TEST(PosixFaults, EverySignalEndsClean) {
    const std::string text = sample_text();
    for (posix_world world : ALL_WORLDS) {
        const std::string partial = rewrite_in_memory(text).substr(0, 1000);
        const std::map<std::string, std::string> starts[] = {
            {{"gorlu.dat", text}}, {{"$gorlu$", text}}, {{"gorlu.dat", partial}, {"$gorlu$", text}}};
        for (const std::map<std::string, std::string> &files : starts) {
            const std::string start = files.size() > 1 ? "a partial rewrite" : files.begin()->first;
            const folder_state before = state_as_laid_out(files);
            const planned_run clean = run_planned(files, world, 0);
            int undone = 0, finished = 0, not_finished = 0;
            for (long at = 1;; ++at) {
                planned_run r = run_planned(files, world, at, false, true);
                if (failed_system_call().empty()) break;
                std::string what = std::string(world_name(world)) + ", " + start + ": SIGINT before call " + std::to_string(at) +
                                   " (" + failed_system_call() + ")";
                if (r.status == EXIT_DONE) {
                    ++finished;
                    EXPECT_TRUE(same_folder(r.after, clean.after)) << what;
                    continue;
                }
                ++undone;
                EXPECT_EQ(r.outcome.error, FILE_INTERRUPTED) << what << ": " << r.message;
                if (r.outcome.failure == FAILED_NOT_FINISHED) {
                    // Only a signal that comes with the removal of the partial rewrite (its first
                    // call is the unlink, or on FUSE the look at the name), or later, finds it
                    // gone; the run stops before that call for any earlier one.
                    if (not_finished++ == 0) {
                        EXPECT_EQ(failed_system_call(), world == WORLD_FUSE ? "fstatat" : "unlinkat") << what;
                    }
                    EXPECT_NE(r.message.find("gorlu.dat: interrupted; the partial "), std::string::npos) << what;
                    EXPECT_TRUE(same_folder(r.after, {{"$gorlu$", before.at("$gorlu$")}})) << what;
                    continue;
                }
                // Stopped once it has found the text aside alone, the run goes on to say where it is.
                EXPECT_NE(r.message.find("gorlu.dat: interrupted; nothing was changed"), std::string::npos) << what;
                EXPECT_TRUE(same_folder(r.after, before)) << what;
            }
            EXPECT_GT(undone, 5) << world_name(world);
            EXPECT_GT(finished, 0) << world_name(world);
        }
    }
}

// On FUSE through libfuse without use_ino (exfat-fuse), a file that no descriptor holds may come
// back under a new number: the run's files keep theirs while it runs, so that no check by
// identity takes the new file, the text aside or the file it undoes for another program's.
TEST(PosixFaults, NumbersThatChangeOnceAFileIsLetGoOf) {
    const std::string text = "# a\r\n## b\r\nc\r\n", rewritten = rewrite_in_memory(text);
    const struct {
        const char *what;
        std::map<std::string, std::string> files;
        const char *fails;  // a call whose first use fails, or none
        int status;
        std::map<std::string, std::string> after;
    } cases[] = {
        {"stored as GORLU.DAT", {{"GORLU.DAT", text}}, nullptr, EXIT_DONE, {{"GORLU.DAT", rewritten}}},
        {"the text aside alone", {{"$gorlu$", text}}, nullptr, EXIT_DONE, {{"gorlu.dat", rewritten}}},
        {"a partial rewrite",
         {{"gorlu.dat", rewritten.substr(0, 3)}, {"$gorlu$", text}},
         nullptr,
         EXIT_DONE,
         {{"gorlu.dat", rewritten}}},
        {"undone after a failed write", {{"gorlu.dat", text}}, "write", EXIT_FAILED, {{"gorlu.dat", text}}},
    };
    for (const auto &c : cases) {
        scratch_folder dir;
        lay_out(dir, c.files);
        const char *argv[] = {"gorlurw", dir.path.c_str()};
        static rewrite_outcome outcome;
        plan_system_call_fault(WORLD_NO_LINKS, 0);
        renumber_unheld_files();
        if (c.fails) fail_system_call(c.fails, ENOSPC);
        int status = rewrite_data_file(2, argv, platform_file_services(), &outcome);
        end_system_call_plan();
        char line[MESSAGE_BUFFER_SIZE];
        EXPECT_EQ(status, c.status) << c.what << ": "
                                    << std::string(line, format_failure(&outcome, platform_file_services(), line, sizeof line));
        if (c.fails) {
            EXPECT_EQ(outcome.failure, FAILED_UNCHANGED) << c.what;
        }
        EXPECT_EQ(dir.contents(), c.after) << c.what;
    }
}

// A file system that gives a freed number to the next file made (ext4 does at once): once the
// run has removed a file it locked, another program's new file under that name, with the same
// number, is not the run's to remove.
TEST(PosixFaults, AFreedNumberDoesNotVouchForAnotherFile) {
    scratch_folder dir;
    dir.put("$gorlu$", "");
    const file_services *fs = platform_file_services();
    const std::string temp = dir.path + "$gorlu$";
    plan_system_call_fault(WORLD_FUSE, 0);
    ASSERT_EQ(fs->hold_folder(temp.c_str()), 0);
    int lock = fs->lock(temp.c_str());
    ASSERT_GE(lock, 0);
    struct stat removed;
    ASSERT_EQ(stat(temp.c_str(), &removed), 0);
    EXPECT_EQ(fs->remove(temp.c_str()), 0);
    fs->close(lock);
    dir.put("$gorlu$", "saved\r\n");
    struct stat saved;
    ASSERT_EQ(stat(temp.c_str(), &saved), 0);
    if (saved.st_ino == removed.st_ino) {
        EXPECT_EQ(fs->remove(temp.c_str()), FILE_REPLACED);
    } else {
        printf("the file system gave the new file a number of its own: nothing to try\n");
    }
    fs->release_folder();
    end_system_call_plan();
    EXPECT_EQ(dir.contents(), (std::map<std::string, std::string>{{"$gorlu$", "saved\r\n"}}));
}

// A read-only file system has its own reason; a folder that may be searched but not listed
// serves by its exact names.
TEST(PosixFaults, ReadOnlyMountAndUnlistedFolder) {
    scratch_folder dir;
    dir.put("gorlu.dat", "# a\r\nb\r\n");
    const char *argv[] = {"gorlurw", dir.path.c_str()};
    static rewrite_outcome outcome;
    plan_system_call_fault(WORLD_AS_IS, 0);
    fail_system_call("faccessat", EROFS);
    int status = rewrite_data_file(2, argv, platform_file_services(), &outcome);
    end_system_call_plan();
    char line[MESSAGE_BUFFER_SIZE];
    EXPECT_EQ(status, EXIT_FAILED);
    EXPECT_EQ(std::string(line, format_failure(&outcome, platform_file_services(), line, sizeof line)),
              "gorlurw: " + dir.path + "gorlu.dat: cannot write it: Read-only file system\n");
    EXPECT_EQ(dir.get("gorlu.dat"), "# a\r\nb\r\n");
    plan_system_call_fault(WORLD_AS_IS, 0);
    for (long use = 1; use <= 3; ++use) fail_system_call("openat listing", EACCES, use);
    status = rewrite_data_file(2, argv, platform_file_services(), &outcome);
    end_system_call_plan();
    EXPECT_EQ(status, EXIT_DONE);
    EXPECT_EQ(dir.contents(), (std::map<std::string, std::string>{{"gorlu.dat", "b\r\n"}}));
}

// A folder that may be written and searched but not read cannot be synced itself: the run
// syncs its file system instead, through a file it holds there, and a failure of that leaves
// the folder as found.
TEST(PosixFaults, AnUnreadableFolderIsSyncedThroughItsFileSystem) {
    for (bool sync_fails : {false, true}) {
        scratch_folder dir;
        dir.put("gorlu.dat", "# a\r\nb\r\n");
        const char *argv[] = {"gorlurw", dir.path.c_str()};
        static rewrite_outcome outcome;
        plan_system_call_fault(WORLD_AS_IS, 0);
        fail_system_call("openat", EACCES, 1);  // the folder, for reading
        if (sync_fails) fail_system_call("syncfs", EIO, 1);
        int status = rewrite_data_file(2, argv, platform_file_services(), &outcome);
        end_system_call_plan();
        const std::vector<std::string> &log = system_call_log();
        const bool synced_fs =
            std::any_of(log.begin(), log.end(), [](const std::string &e) { return e.rfind("syncfs ", 0) == 0; });
        const bool synced_folder =
            std::any_of(log.begin(), log.end(), [](const std::string &e) { return e.rfind("fsync folder", 0) == 0; });
        EXPECT_FALSE(synced_folder);
        if (sync_fails) {
            EXPECT_EQ(status, EXIT_FAILED);
            EXPECT_EQ(dir.contents(), (std::map<std::string, std::string>{{"gorlu.dat", "# a\r\nb\r\n"}}));
            continue;
        }
        EXPECT_TRUE(synced_fs);
        EXPECT_EQ(status, EXIT_DONE);
        EXPECT_EQ(dir.contents(), (std::map<std::string, std::string>{{"gorlu.dat", "b\r\n"}}));
    }
}

// From call N on, every system call fails, so putting the folder back can fail too: the text
// must still stand whole in "$gorlu$", and where the message says nothing was changed, nothing was.
TEST(PosixFaults, ADyingDiskNeverLosesTheText) {
    const std::string text = sample_text();
    for (posix_world world : ALL_WORLDS) {
        for (const char *start : {"gorlu.dat", "$gorlu$"}) {
            const folder_state before = state_as_laid_out({{start, text}});
            for (long fail_from = 1;; ++fail_from) {
                planned_run r = run_planned({{start, text}}, world, fail_from, true);
                if (failed_system_call().empty()) break;
                std::string what = std::string(world_name(world)) + ", " + start + ": from call " + std::to_string(fail_from);
                if (r.status == EXIT_DONE) {
                    EXPECT_TRUE(failed_call_may_pass()) << what;
                    continue;
                }
                if (r.after == before) continue;
                EXPECT_NE(r.outcome.failure, FAILED_UNCHANGED) << what << ": the folder changed: " << r.message;
                if (r.outcome.failure == FAILED_TEMP_LEFT) {
                    EXPECT_TRUE(r.after["gorlu.dat"] == before.at(start) && r.after["$gorlu$"].size() < 10 + text.size())
                        << what << ": " << r.message;
                    EXPECT_NE(r.message.find("$gorlu$ may have been left beside it, with no text of its own: remove it\n"),
                              std::string::npos)
                        << r.message;
                    continue;
                }
                EXPECT_TRUE(r.after["$gorlu$"] == std::to_string(SAMPLE_MODE) + ":" + text || r.after == before)
                    << what << ": the text is not whole in $gorlu$: " << r.message;
            }
        }
    }
}

// Where entry stands last in log (the placeholder may have had the new file's inode before it).
size_t position(const std::vector<std::string> &log, const std::string &entry) {
    auto it = std::find(log.rbegin(), log.rend(), entry);
    return it == log.rend() ? log.size() : static_cast<size_t>(log.rend() - it - 1);
}

// The text's new name is on disk before "gorlu.dat" is used again, and the new file's bytes
// and name are on disk before the old text is deleted: the folder is synced after the rename
// aside; the new file is synced and closed, then its folder (not the file again) is synced,
// then "$gorlu$" is deleted, and nothing is synced after that.
TEST(PosixFaults, TextIsDurableBeforeTheOldOneGoes) {
    for (posix_world world : ALL_WORLDS) {
        scratch_folder dir;
        lay_out(dir, {{"gorlu.dat", "# a\r\nb\r\n"}});
        struct stat folder, file;
        ASSERT_EQ(stat(dir.path.c_str(), &folder), 0);
        const char *argv[] = {"gorlurw", dir.path.c_str()};
        static rewrite_outcome outcome;
        plan_system_call_fault(world, 0);
        EXPECT_EQ(rewrite_data_file(2, argv, platform_file_services(), &outcome), EXIT_DONE);
        end_system_call_plan();
        ASSERT_EQ(stat((dir.path + "gorlu.dat").c_str(), &file), 0);
        const std::vector<std::string> &log = system_call_log();
        std::string all;
        for (const std::string &entry : log) all += entry + "\n";
        const std::string folder_sync = "fsync folder " + std::to_string(folder.st_ino);
        size_t moved = position(log, "rename (folder)/gorlu.dat (folder)/$gorlu$");
        if (world == WORLD_NO_RENAME_NOREPLACE) moved = position(log, "unlink (folder)/gorlu.dat");
        size_t first_folder_sync = static_cast<size_t>(std::find(log.begin(), log.end(), folder_sync) - log.begin());
        // Made unnamed in the folder and linked, or where that cannot be, made by name.
        size_t created = std::min(position(log, "open file " + std::to_string(file.st_ino) + " (folder)/."),
                                  position(log, "open file " + std::to_string(file.st_ino) + " (folder)/gorlu.dat"));
        size_t synced = position(log, "fsync file " + std::to_string(file.st_ino));
        size_t closed = position(log, "close file " + std::to_string(file.st_ino));
        size_t folder_synced = position(log, folder_sync);
        size_t deleted = position(log, "unlink (folder)/$gorlu$");
        EXPECT_LT(moved, first_folder_sync) << world_name(world) << "\n" << all;
        EXPECT_LT(first_folder_sync, created) << world_name(world) << "\n" << all;
        EXPECT_LT(synced, closed) << world_name(world) << "\n" << all;
        EXPECT_LT(closed, folder_synced) << world_name(world) << "\n" << all;
        EXPECT_LT(folder_synced, deleted) << world_name(world) << "\n" << all;
        EXPECT_LT(deleted, log.size()) << world_name(world) << "\n" << all;
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string &e) { return e.rfind("fsync", 0) == 0; }), 3)
            << world_name(world) << "\n"
            << all;
    }
}

// The rename that moves the text aside never replaces a file, whichever way it has to go.
TEST(PosixFaults, RenameNeverReplaces) {
    for (posix_world world : ALL_WORLDS) {
        scratch_folder dir;
        dir.put("a", "one");
        dir.put("b", "two");
        const file_services *fs = platform_file_services();
        plan_system_call_fault(world, 0);
        int left_b, left_c;
        int onto_b = fs->rename_no_replace((dir.path + "a").c_str(), (dir.path + "b").c_str(), &left_b);
        int onto_c = fs->rename_no_replace((dir.path + "a").c_str(), (dir.path + "c").c_str(), &left_c);
        EXPECT_EQ(left_b + left_c, 0) << world_name(world);
        end_system_call_plan();
        EXPECT_EQ(onto_b, -EEXIST) << world_name(world);
        EXPECT_EQ(onto_c, 0) << world_name(world);
        EXPECT_EQ(dir.contents(), (std::map<std::string, std::string>{{"b", "two"}, {"c", "one"}})) << world_name(world);
    }
}

// create_new makes only a new file: one that stands is refused and left as it was.
TEST(PosixFaults, CreateRefusesAFileThatStands) {
    scratch_folder dir;
    dir.put("f", "keep", 0640);
    const file_services *fs = platform_file_services();
    EXPECT_EQ(fs->create_new((dir.path + "f").c_str()), -EEXIST);
    EXPECT_EQ(dir.get("f"), "keep");
    EXPECT_EQ(dir.mode("f"), 0640u);
    int handle = fs->create_new((dir.path + "g").c_str());
    ASSERT_GE(handle, 0);
    EXPECT_EQ(fs->close(handle), 0);
    EXPECT_EQ(dir.contents(), (std::map<std::string, std::string>{{"f", "keep"}, {"g", ""}}));
}

// A system call's planned failure: its error at its use-th call.
struct failure {
    const char *call;
    int error;
    long use;
};

// What stands under a name is looked at before anything is opened: a FIFO, a device or a
// folder swapped in is never opened (a tape or a watchdog acts on the open itself), a link is
// named as one, and only a regular file is opened, to lock or to read.
TEST(PosixServices, OnlyARegularFileIsOpened) {
    const file_services *fs = platform_file_services();
    struct kind_case {
        const char *what;
        std::function<void(const std::string &)> make;
        int lock, read;
    } cases[] = {
        {"a FIFO", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }, FILE_CHANGED, FILE_REPLACED},
        {"a folder", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, FILE_CHANGED, FILE_REPLACED},
        {"a symbolic link", [](const std::string &p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); }, FILE_LINKED,
         FILE_REPLACED},
        {"a device", [](const std::string &p) { ASSERT_EQ(mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); }, FILE_CHANGED,
         FILE_REPLACED},
        {"a regular file", [](const std::string &p) { ASSERT_EQ(close(open(p.c_str(), O_CREAT | O_WRONLY, 0644)), 0); }, 0, 0},
    };
    int need_root = 0;
    for (const kind_case &c : cases) {
        if (std::string(c.what) == "a device" && geteuid() != 0) {
            ++need_root;
            continue;
        }
        scratch_folder dir;
        const std::string path = dir.path + "gorlu.dat";
        c.make(path);
        plan_system_call_fault(WORLD_AS_IS, 0);
        int lock = fs->lock(path.c_str()), read = fs->open_read(path.c_str());
        end_system_call_plan();
        EXPECT_EQ(lock < 0 ? lock : 0, c.lock) << c.what;
        EXPECT_EQ(read < 0 ? read : 0, c.read) << c.what;
        if (lock >= 0) fs->close(lock);
        if (read >= 0) fs->close(read);
        int opened_by_name = 0;
        for (const std::string &entry : system_call_log())
            opened_by_name +=
                entry.rfind("open ", 0) == 0 && entry.size() > 9 && entry.compare(entry.size() - 9, 9, "gorlu.dat") == 0;
        EXPECT_EQ(opened_by_name, 0) << c.what << ": opened by its name, not through the look at it";
    }
    if (need_root) GTEST_SKIP() << "the device case needs root, who alone can make one; the other kinds were tried";
}

// A file with a program's privileges is not locked for a rewrite: set-id bits or capabilities.
TEST(PosixServices, APrivilegedFileIsRefused) {
    const file_services *fs = platform_file_services();
    for (unsigned mode : {04755u, 02755u, 06755u}) {
        scratch_folder dir;
        dir.put("gorlu.dat", "text", mode);
        ASSERT_EQ(chmod((dir.path + "gorlu.dat").c_str(), mode), 0);
        EXPECT_EQ(fs->lock((dir.path + "gorlu.dat").c_str()), FILE_PRIVILEGED) << std::oct << mode;
    }
}

// How the services read each error of the system calls: which ones mean "not there", "may not
// write", "take the other way" or "nothing to do", and which are failures; and the retries.
TEST(PosixServices, ReadTheSystemCallsErrors) {
    const file_services *fs = platform_file_services();
    struct errno_case {
        const char *what;
        posix_world world;
        std::vector<failure> failures;
        std::function<int(const scratch_folder &)> operation;
        int result;
        std::map<std::string, std::string> after;  // the folder, when it matters
    };
    auto stat_f = [fs](const scratch_folder &dir) {
        file_info info;
        int found = fs->stat_file((dir.path + "f").c_str(), &info);
        // 11 readable and writable, 10 readable only, 20 writable only
        return found == 1 ? (info.is_readable ? (info.is_writable ? 11 : 10) : 20) : found;
    };
    auto rename_f = [fs](const scratch_folder &dir) {
        int left;
        return fs->rename_no_replace((dir.path + "f").c_str(), (dir.path + "g").c_str(), &left);
    };
    auto open_f = [fs](const scratch_folder &dir) {
        int handle = fs->open_read((dir.path + "f").c_str());
        if (handle >= 0) fs->close(handle);
        return handle < 0 ? handle : 0;
    };
    auto write_f = [fs](const scratch_folder &dir) {
        int handle = fs->create_new((dir.path + "g").c_str());
        int result = fs->write(handle, reinterpret_cast<const uint8_t *>("0123456789"), 10);
        // A write may still be under way when it returns; the next call tells how it ended.
        int closed = fs->close(handle);
        return result < 0 ? result : closed;
    };
    auto read_f = [fs](const scratch_folder &dir) {
        int handle = fs->open_read((dir.path + "f").c_str());
        uint8_t bytes[8];
        int32_t got = fs->read(handle, bytes, sizeof bytes);
        fs->close(handle);
        return static_cast<int>(got);
    };
    auto attributes_f = [fs](const scratch_folder &dir) {
        int handle = fs->create_new((dir.path + "g").c_str());
        file_info from = {};
        from.is_regular = from.is_writable = 1;
        from.permissions = 0640;
        // The running user's own: root's would be another's for anyone else.
        from.owner = geteuid();
        from.group = getegid();
        int result = fs->copy_attributes(handle, -1, &from);
        fs->close(handle);
        return result;
    };
    auto sync_folder_f = [fs](const scratch_folder &dir) { return fs->sync_folder((dir.path + "f").c_str()); };
    auto find_f = [fs](size_t size) {
        return [fs, size](const scratch_folder &dir) {
            char found[PATH_BUFFER_SIZE];
            return fs->find_ignoring_case((dir.path + "F").c_str(), found, size);
        };
    };
    const std::map<std::string, std::string> as_was = {{"f", "text"}}, moved = {{"g", "text"}};
    const std::map<std::string, std::string> written = {{"f", "text"}, {"g", "0123456789"}};
    const errno_case cases[] = {
        {"lstat: nothing there", WORLD_AS_IS, {{"fstatat", ENOENT, 1}}, stat_f, 0, as_was},
        {"lstat fails", WORLD_AS_IS, {{"fstatat", EIO, 1}}, stat_f, -EIO, as_was},
        {"access refused", WORLD_AS_IS, {{"faccessat", EACCES, 1}}, stat_f, 10, as_was},
        {"access: not permitted", WORLD_AS_IS, {{"faccessat", EPERM, 1}}, stat_f, 10, as_was},
        {"access: read-only mount", WORLD_AS_IS, {{"faccessat", EROFS, 1}}, stat_f, 10, as_was},
        {"access fails", WORLD_AS_IS, {{"faccessat", EIO, 1}}, stat_f, -EIO, as_was},
        {"gone since the lstat", WORLD_AS_IS, {{"faccessat", ENOENT, 1}}, stat_f, 0, as_was},
        {"renameat2 without the flag: EINVAL", WORLD_AS_IS, {{"renameat2", EINVAL, 1}}, rename_f, 0, moved},
        {"renameat2 without the flag: ENOSYS", WORLD_AS_IS, {{"renameat2", ENOSYS, 1}}, rename_f, 0, moved},
        {"renameat2 without the flag: EOPNOTSUPP", WORLD_AS_IS, {{"renameat2", EOPNOTSUPP, 1}}, rename_f, 0, moved},
        {"renameat2 fails", WORLD_AS_IS, {{"renameat2", EXDEV, 1}}, rename_f, -EXDEV, as_was},
        {"links refused: EPERM", WORLD_NO_RENAME_NOREPLACE, {{"linkat", EPERM, 1}}, rename_f, 0, moved},
        {"links refused: EOPNOTSUPP", WORLD_NO_RENAME_NOREPLACE, {{"linkat", EOPNOTSUPP, 1}}, rename_f, 0, moved},
        {"links refused: ENOSYS", WORLD_NO_RENAME_NOREPLACE, {{"linkat", ENOSYS, 1}}, rename_f, 0, moved},
        {"links refused: EMLINK", WORLD_NO_RENAME_NOREPLACE, {{"linkat", EMLINK, 1}}, rename_f, 0, moved},
        {"link fails", WORLD_NO_RENAME_NOREPLACE, {{"linkat", EACCES, 1}}, rename_f, -EACCES, as_was},
        {"unlink after link fails", WORLD_NO_RENAME_NOREPLACE, {{"unlinkat", EIO, 1}}, rename_f, -EIO, as_was},
        {"placeholder cannot be made", WORLD_NO_LINKS, {{"openat", EACCES, 1}}, rename_f, -EACCES, as_was},
        {"rename over the placeholder fails", WORLD_NO_LINKS, {{"renameat", EIO, 1}}, rename_f, -EIO, as_was},
        {"read interrupted", WORLD_AS_IS, {{"read", EINTR, 1}}, read_f, 4, as_was},
        {"write interrupted", WORLD_AS_IS, {{"write", EINTR, 1}}, write_f, 0, written},
        {"write puts nothing", WORLD_AS_IS, {{"write", 0, 1}}, write_f, -ENOSPC, {}},
        {"not root: the group kept", WORLD_NOT_ROOT, {}, attributes_f, 0, {}},
        {"not root, not a member", WORLD_NOT_ROOT, {{"fchown", EPERM, 2}}, attributes_f, 0, {}},
        {"not root, group fails", WORLD_NOT_ROOT, {{"fchown", EIO, 2}}, attributes_f, -EIO, {}},
        {"fchown fails", WORLD_AS_IS, {{"fchown", EIO, 1}}, attributes_f, -EIO, {}},
        {"owner not mapped in a user namespace", WORLD_AS_IS, {{"fchown", EINVAL, 1}}, attributes_f, 0, {}},
        {"open cut short by a signal", WORLD_AS_IS, {{"openat", EINTR, 1}}, open_f, FILE_INTERRUPTED, as_was},
        {"lookup cut short by a signal", WORLD_AS_IS, {{"fstatat", EINTR, 1}}, stat_f, FILE_INTERRUPTED, as_was},
        {"write-only file", WORLD_AS_IS, {{"faccessat", EACCES, 2}}, stat_f, 20, as_was},
        {"fchmod fails", WORLD_AS_IS, {{"fchmod", EPERM, 1}}, attributes_f, -EPERM, {}},
        {"folder cannot be opened", WORLD_AS_IS, {{"openat", EACCES, 1}}, sync_folder_f, -EACCES, as_was},
        {"folder cannot be synced: EINVAL", WORLD_AS_IS, {{"fsync", EINVAL, 1}}, sync_folder_f, 0, as_was},
        {"folder cannot be synced: EROFS", WORLD_AS_IS, {{"fsync", EROFS, 1}}, sync_folder_f, 0, as_was},
        {"folder sync fails", WORLD_AS_IS, {{"fsync", EIO, 1}}, sync_folder_f, -EIO, as_was},
        {"found name too long", WORLD_AS_IS, {}, find_f(PATH_BUFFER_SIZE > 8 ? 8 : 1), -ENAMETOOLONG, as_was},
        {"found name fits", WORLD_AS_IS, {}, find_f(PATH_BUFFER_SIZE), 1, as_was},
        {"folder may be searched, not listed", WORLD_AS_IS, {{"openat listing", EACCES, 1}}, find_f(PATH_BUFFER_SIZE), 0, as_was},
        {"folder cannot be opened to list", WORLD_AS_IS, {{"openat listing", EIO, 1}}, find_f(PATH_BUFFER_SIZE), -EIO, as_was},
        {"listing fails", WORLD_AS_IS, {{"readdir", EIO, 1}}, find_f(PATH_BUFFER_SIZE), -EIO, as_was},
    };
    for (const errno_case &c : cases) {
        scratch_folder dir;
        dir.put("f", "text");
        plan_system_call_fault(c.world, 0);
        limit_writes(3);  // every write is short: the services must go on until all is written
        for (const failure &f : c.failures) fail_system_call(f.call, f.error, f.use);
        int result = c.operation(dir);
        end_system_call_plan();
        EXPECT_EQ(result, c.result) << c.what;
        if (!c.after.empty()) {
            EXPECT_EQ(dir.contents(), c.after) << c.what;
        }
    }
}

// An access ACL as Linux stores it: the owner rw-, user 65534 rw-, the group r--, a mask of
// rw-, the others ---; and the same with the group's entry given the others' rights.
std::string access_acl(unsigned group_rights) {
    std::string acl("\x02\x00\x00\x00", 4);
    auto entry = [&](unsigned tag, unsigned rights, uint32_t id) {
        const char bytes[8] = {char(tag), 0, char(rights), 0, char(id), char(id >> 8), char(id >> 16), char(id >> 24)};
        acl.append(bytes, 8);
    };
    entry(0x01, 6, 0xFFFFFFFF);
    entry(0x02, 6, 65534);
    entry(0x04, group_rights, 0xFFFFFFFF);
    entry(0x10, 6, 0xFFFFFFFF);
    entry(0x20, 0, 0xFFFFFFFF);
    return acl;
}

std::string attribute(const std::string &path, const char *name) {
    char value[256];
    ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? "(none)" : std::string(value, static_cast<size_t>(size));
}

// The new file carries what the old one did: owner, group (or no more access for a group that
// cannot be kept), bits, ACL and extended attributes; what a file system cannot change is no
// failure where the new file has it already, and anything that cannot be given fails.
TEST(PosixServices, TheNewFileCarriesWhatTheOldOneDid) {
    const file_services *fs = platform_file_services();
    struct carry_case {
        const char *what;
        std::vector<failure> failures;
        unsigned mode;          // the old file's bits
        unsigned group;         // its group
        unsigned owner_wanted;  // the owner asked for, if not the old file's
        std::string attribute;  // an attribute it carries, "name=value"
        bool acl;               // it carries the access ACL above
        int result;
        unsigned new_mode;    // the new file's bits where the result is 0
        std::string new_acl;  // the new file's ACL where the old has one
    } cases[] = {
        {"an ACL and a user attribute", {}, 0640, 0, 0, "user.station=north", true, 0, 0660, access_acl(4)},
        {"a group that cannot be kept gets the others' rights",
         {{"fchown", EPERM, 1}, {"fchown", EPERM, 2}},
         02664,
         4242,
         0,
         "",
         false,
         0,
         0644,
         ""},
        {"and its ACL entry as well",
         {{"fchown", EPERM, 1}, {"fchown", EPERM, 2}},
         0640,
         4242,
         0,
         "",
         true,
         0,
         0660,
         access_acl(0)},
        {"an owner that cannot be kept gets no set-user-id", {{"fchown", EPERM, 1}}, 04755, 0, 4242, "", false, 0, 0755, ""},
        {"an attribute that cannot be set",
         {{"fsetxattr", EOPNOTSUPP, 1}},
         0640,
         0,
         0,
         "user.station=north",
         false,
         -EOPNOTSUPP,
         0,
         ""},
        {"a user attribute refused", {{"fsetxattr", EPERM, 1}}, 0640, 0, 0, "user.station=north", false, -EPERM, 0, ""},
        {"a security label the user may not set",
         {{"fsetxattr", EPERM, 1}},
         0640,
         0,
         0,
         "security.gorlurw=x",
         false,
         0,
         0640,
         ""},
        {"a file system without attributes", {{"flistxattr", ENOTSUP, 1}}, 0640, 0, 0, "", false, 0, 0640, ""},
        {"attributes cannot be listed", {{"flistxattr", EIO, 1}}, 0640, 0, 0, "", false, -EIO, 0, ""},
        {"no owners or bits, and the file has them already",
         {{"fchown", ENOSYS, 1}, {"fchmod", ENOSYS, 1}},
         0600,
         0,
         0,
         "",
         false,
         0,
         0600,
         ""},
        {"no bits, and the file has others",
         {{"fchown", ENOSYS, 1}, {"fchmod", ENOSYS, 1}},
         0640,
         0,
         0,
         "",
         false,
         -ENOSYS,
         0,
         ""},
        {"no owners, and the file has another", {{"fchown", ENOSYS, 1}}, 0600, 0, 4242, "", false, -ENOSYS, 0, ""},
        {"bits refused, the file has them already", {{"fchmod", EPERM, 1}}, 0600, 0, 0, "", false, 0, 0600, ""},
    };
    // Anyone but root can try only the cases in which the old file is their own, in their own
    // group, with no security label: group 0 stands for the user's own group then.
    const bool root = geteuid() == 0;
    int need_root = 0;
    for (const carry_case &c : cases) {
        if (!root && (c.group != 0 || c.owner_wanted != 0 || c.attribute.rfind("security.", 0) == 0)) {
            ++need_root;
            continue;
        }
        scratch_folder dir;
        const std::string old_path = dir.path + "f", new_path = dir.path + "g";
        dir.put("f", "text", c.mode);
        ASSERT_EQ(chown(old_path.c_str(), root ? 0 : geteuid(), root ? c.group : getegid()), 0) << c.what;
        ASSERT_EQ(chmod(old_path.c_str(), c.mode), 0) << c.what;
        const std::string acl = access_acl(4);
        if (c.acl) {
            ASSERT_EQ(setxattr(old_path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << c.what;
        }
        if (!c.attribute.empty()) {
            size_t equals = c.attribute.find('=');
            const std::string name = c.attribute.substr(0, equals), value = c.attribute.substr(equals + 1);
            ASSERT_EQ(setxattr(old_path.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << c.what;
        }
        struct stat st;
        ASSERT_EQ(stat(old_path.c_str(), &st), 0);
        file_info from = {};
        from.is_regular = from.is_writable = from.is_readable = 1;
        from.permissions = st.st_mode & 07777;
        from.owner = c.owner_wanted ? c.owner_wanted : st.st_uid;
        from.group = st.st_gid;
        int old_file = fs->open_read(old_path.c_str()), new_file = fs->create_new(new_path.c_str());
        ASSERT_GE(old_file, 0);
        ASSERT_GE(new_file, 0);
        plan_system_call_fault(WORLD_AS_IS, 0);
        for (const failure &f : c.failures) fail_system_call(f.call, f.error, f.use);
        int result = fs->copy_attributes(new_file, old_file, &from);
        end_system_call_plan();
        fs->close(old_file);
        fs->close(new_file);
        EXPECT_EQ(result, c.result) << c.what;
        if (c.result != 0) continue;
        EXPECT_EQ(dir.mode("g"), c.new_mode) << c.what;
        if (c.acl) {
            EXPECT_EQ(attribute(new_path, "system.posix_acl_access"), c.new_acl) << c.what;
        }
        if (!c.attribute.empty()) {
            size_t equals = c.attribute.find('=');
            const std::string name = c.attribute.substr(0, equals);
            bool label = name.rfind("security.", 0) == 0;
            EXPECT_EQ(attribute(new_path, name.c_str()), label ? "(none)" : c.attribute.substr(equals + 1)) << c.what;
        }
    }
    if (need_root)
        GTEST_SKIP() << need_root << " of the cases need root, to give the old file another owner, group or a "
                     << "security label; the others were tried";
}

// The blocks of a large file go out on the writing thread: a write's failure comes back from
// a later call on the file, the sync or close at the latest, and a failed write is never taken
// for done. Once one has failed, no later write of the queue reaches the file, and every later
// write call fails.
TEST(PosixServices, AWriteOnTheWritingThreadReportsItsFailureLater) {
    const file_services *fs = platform_file_services();
    const std::string block(512 * 1024, 'b');
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(block.data());
    const uint32_t count = static_cast<uint32_t>(block.size());
    for (const std::string next : {"sync", "close", "write"}) {
        scratch_folder dir;
        plan_system_call_fault(WORLD_AS_IS, 0);
        fail_system_call("write", EIO, 2);
        int handle = fs->create_new((dir.path + "g").c_str());
        ASSERT_GE(handle, 0);
        EXPECT_EQ(fs->write(handle, bytes, count), 0) << next;
        int result = 0;
        if (next == "write") {
            // The failure is learnt of within the queue's depth or so; every write after fails too.
            int writes = 0;
            while (result == 0 && writes < 64) result = fs->write(handle, bytes, count), ++writes;
            EXPECT_LE(writes, WRITES_UNDER_WAY + 2);
            EXPECT_EQ(fs->write(handle, bytes, count), -EIO) << "a write after a failed one";
        } else {
            result = fs->write(handle, bytes, count);
            if (result == 0) result = next == "sync" ? fs->sync(handle) : fs->close(handle);
        }
        EXPECT_EQ(result, -EIO) << next << ": the failed write must be reported by the " << next << " at the latest";
        if (next != "close") {
            EXPECT_EQ(fs->close(handle), -EIO) << "the close too reports the failure";
        }
        end_system_call_plan();
        EXPECT_EQ(dir.get("g"), block) << next << ": nothing behind the failed write reached the file";
    }
}

// The handlers only record: the first signal is the one the run ends by, and a second one
// changes nothing. SIGPIPE is ignored.
TEST(StopSignals, TheFirstSignalCounts) {
    struct sigaction saved[3];
    const int signals[] = {SIGINT, SIGTERM, SIGPIPE};
    for (int i = 0; i < 3; ++i) sigaction(signals[i], nullptr, &saved[i]);
    ASSERT_EQ(catch_stop_signals(), 0);
    EXPECT_EQ(stop_signal(), 0);
    raise(SIGINT);
    raise(SIGTERM);
    raise(SIGPIPE);
    EXPECT_EQ(stop_signal(), SIGINT);
    EXPECT_NE(platform_file_services()->stop_requested(), 0);
    set_stop_signal(0);
    for (int i = 0; i < 3; ++i) sigaction(signals[i], &saved[i], nullptr);
}

// A stop signal that the caller set to be ignored stays ignored (nohup, a script's background
// job); the others, SIGXCPU among them, are caught.
TEST(StopSignals, IgnoredStaysIgnored) {
    const int signals[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGXCPU};
    struct sigaction saved[5];
    for (int i = 0; i < 5; ++i) sigaction(signals[i], nullptr, &saved[i]);
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGXCPU, SIG_DFL);
    ASSERT_EQ(catch_stop_signals(), 0);
    struct sigaction now;
    for (int s : {SIGHUP, SIGINT}) {
        sigaction(s, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_IGN) << strsignal(s);
    }
    for (int s : {SIGTERM, SIGQUIT, SIGXCPU}) {
        sigaction(s, nullptr, &now);
        EXPECT_NE(now.sa_handler, SIG_IGN) << strsignal(s);
        EXPECT_NE(now.sa_handler, SIG_DFL) << strsignal(s);
    }
    raise(SIGXCPU);
    EXPECT_EQ(stop_signal(), SIGXCPU);
    set_stop_signal(0);
    for (int i = 0; i < 5; ++i) sigaction(signals[i], &saved[i], nullptr);
}

}  // namespace

// The writing thread takes no signal: each stop signal must reach the main thread, whose calls
// it cuts short, and only the main thread formats the progress line.
// The name of the thread of /proc/self/task/N.
std::string thread_name(const std::filesystem::path &task) {
    std::ifstream comm(task / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The signals that thread of /proc/self/task/N blocks, bit n - 1 for signal n.
unsigned long long blocked_signals(const std::filesystem::path &task) {
    std::ifstream status(task / "status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

// A file of whole blocks is read a block ahead on the reading thread: a failed read there comes
// back from the wait for it, and the file's other blocks are read whole, in order. The thread
// takes no stop signal, which must reach the main thread; a progress request it answers.
TEST(PosixServices, TheReadingThreadReadsAheadAndReportsItsFailure) {
    const file_services *fs = platform_file_services();
    const uint32_t block = 512 * 1024;
    std::string text;
    for (char c : {'a', 'b', 'c'}) text += std::string(block, c);
    scratch_folder dir;
    dir.put("g", text + "end");
    for (long failing : {0L, 2L, 3L}) {
        plan_system_call_fault(WORLD_AS_IS, 0);
        if (failing) fail_system_call("read", EIO, failing);
        const int handle = fs->open_read((dir.path + "g").c_str());
        ASSERT_GE(handle, 0);
        std::string bytes(block, 0), got;
        int32_t result = fs->read(handle, reinterpret_cast<uint8_t *>(&bytes[0]), block);
        while (result > 0) {
            got.append(bytes, 0, static_cast<size_t>(result));
            ASSERT_EQ(fs->start_read(handle, reinterpret_cast<uint8_t *>(&bytes[0]), block), 0);
            result = fs->finish_read(handle);
        }
        end_system_call_plan();
        EXPECT_EQ(fs->close(handle), 0);
        if (failing) {
            EXPECT_EQ(result, -EIO) << "read " << failing;
            EXPECT_EQ(got, text.substr(0, block * static_cast<size_t>(failing - 1))) << "read " << failing;
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(got, text + "end");
        }
    }
    int readers = 0;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (thread_name(task.path()) != "gorlurw-read") continue;
        const unsigned long long blocked = blocked_signals(task.path());
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU})
            EXPECT_TRUE(blocked >> (signal - 1) & 1) << "signal " << signal << " reaches the reading thread";
        EXPECT_FALSE(blocked >> (SIGUSR1 - 1) & 1) << "the reading thread does not answer a progress request";
        ++readers;
    }
    EXPECT_EQ(readers, 1) << "not one reading thread";
}

TEST(PosixServices, TheWritingThreadTakesNoSignal) {
    const file_services *fs = platform_file_services();
    const std::string block(512 * 1024, 'b');
    scratch_folder dir;
    int handle = fs->create_new((dir.path + "g").c_str());
    ASSERT_GE(handle, 0);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(fs->write(handle, reinterpret_cast<const uint8_t *>(block.data()), static_cast<uint32_t>(block.size())), 0);
    int others = 0;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == std::to_string(getpid()) || thread_name(task.path()) == "gorlurw-read") continue;
        const unsigned long long blocked = blocked_signals(task.path());
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGUSR1})
            EXPECT_TRUE(blocked >> (signal - 1) & 1) << "signal " << signal << " reaches the writing thread";
        ++others;
    }
    EXPECT_EQ(fs->close(handle), 0);
    EXPECT_GE(others, 1) << "no writing thread was started";
}

namespace {

// NTFS through ntfs-3g keeps the DOS attributes in system.ntfs_attrib_be; a stand-in for it
// keeps them here by inode. ntfs-3g marks each new file archive itself, so only a stand-in
// that makes it without shows the services' own mark.
std::map<ino_t, uint8_t> ntfs_bits;
int ntfs_sets;
ino_t inode_of(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}
ssize_t ntfs_fgetxattr(int fd, const char *name, void *value, size_t size) {
    if (strcmp(name, "system.ntfs_attrib_be") != 0) return POSIX_SYSTEM_CALLS.fgetxattr(fd, name, value, size);
    if (size < 4) return errno = ERANGE, -1;
    const uint8_t bits[4] = {0, 0, 0, ntfs_bits[inode_of(fd)]};
    memcpy(value, bits, sizeof bits);
    return sizeof bits;
}
int ntfs_fsetxattr(int fd, const char *name, const void *value, size_t size, int flags) {
    if (strcmp(name, "system.ntfs_attrib_be") != 0) return POSIX_SYSTEM_CALLS.fsetxattr(fd, name, value, size, flags);
    if (size != 4) return errno = EINVAL, -1;
    ntfs_bits[inode_of(fd)] = static_cast<const uint8_t *>(value)[3];
    ++ntfs_sets;
    return 0;
}

// The new file keeps the old one's hidden and system attributes, only those, and is marked
// archive: it changed. What it has already is not set again.
TEST(PosixServices, AnNtfsFileKeepsHiddenAndSystemAndIsMarkedArchive) {
    const file_services *fs = platform_file_services();
    struct ntfs_case {
        uint8_t old_bits, made, wanted;  // archive 0x20, system 0x04, hidden 0x02
        int sets;
    } cases[] = {
        {0x00, 0x00, 0x20, 1}, {0x06, 0x00, 0x26, 1}, {0x22, 0x04, 0x22, 1}, {0x04, 0x20, 0x24, 1}, {0x20, 0x20, 0x20, 0}};
    for (const ntfs_case &c : cases) {
        scratch_folder dir;
        dir.put("f", "text", 0644);
        file_info from = {};
        from.is_regular = from.is_writable = from.is_readable = 1;
        from.permissions = 0644;
        from.owner = geteuid();
        from.group = getegid();
        ASSERT_EQ(fs->hold_folder((dir.path + "f").c_str()), 0);
        int old_file = fs->open_read((dir.path + "f").c_str()), new_file = fs->create_new((dir.path + "g").c_str());
        ASSERT_GE(old_file, 0);
        ASSERT_GE(new_file, 0);
        ntfs_bits = {{inode_of(old_file), c.old_bits}, {inode_of(new_file), c.made}};
        const ino_t made = inode_of(new_file);
        ntfs_sets = 0;
        posix_calls.fgetxattr = ntfs_fgetxattr;
        posix_calls.fsetxattr = ntfs_fsetxattr;
        int result = fs->copy_attributes(new_file, old_file, &from);
        posix_calls = POSIX_SYSTEM_CALLS;
        fs->close(old_file);
        fs->close(new_file);
        fs->release_folder();
        EXPECT_EQ(result, 0) << int(c.old_bits);
        EXPECT_EQ(int(ntfs_bits[made]), int(c.wanted)) << "from " << int(c.old_bits) << " and " << int(c.made);
        EXPECT_EQ(ntfs_sets, c.sets) << "from " << int(c.old_bits) << " and " << int(c.made);
    }
}

// Putting the text back after a failure is made as durable as moving it aside was: the
// folder is synced once the name is back, whichever way the rename goes.
TEST(PosixFaults, TheTextPutBackIsDurable) {
    for (posix_world world : ALL_WORLDS) {
        scratch_folder dir;
        lay_out(dir, {{"gorlu.dat", "# a\r\nb\r\n"}});
        struct stat folder;
        ASSERT_EQ(stat(dir.path.c_str(), &folder), 0);
        const char *argv[] = {"gorlurw", dir.path.c_str()};
        static rewrite_outcome outcome;
        plan_system_call_fault(world, 0);
        fail_system_call("read", EIO, 1);  // the text, once it stands aside
        EXPECT_EQ(rewrite_data_file(2, argv, platform_file_services(), &outcome), EXIT_FAILED) << world_name(world);
        end_system_call_plan();
        EXPECT_EQ(outcome.failure, FAILED_UNCHANGED) << world_name(world);
        EXPECT_TRUE(same_folder(state_of(dir), state_as_laid_out({{"gorlu.dat", "# a\r\nb\r\n"}}))) << world_name(world);
        const std::vector<std::string> &log = system_call_log();
        std::string all;
        for (const std::string &entry : log) all += entry + "\n";
        // By link, the name is back once the link is made and "$gorlu$" is unlinked.
        size_t back = world == WORLD_NO_RENAME_NOREPLACE ? position(log, "unlink (folder)/$gorlu$")
                                                         : position(log, "rename (folder)/$gorlu$ (folder)/gorlu.dat");
        ASSERT_LT(back, log.size()) << world_name(world) << "\n" << all;
        EXPECT_LT(back, position(log, "fsync folder " + std::to_string(folder.st_ino))) << world_name(world) << "\n" << all;
    }
}

// What another program does at a new file while it is made, in tests that stand in for it.
std::string other_path;  // the new file's path
int other_fd = -1;       // a descriptor the other program keeps, with its lock
bool other_wrote;        // it wrote its line into the file

void other_writes(bool keeps_lock) {
    int fd = open(other_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;  // nothing stands there yet
    other_wrote = flock(fd, LOCK_EX | LOCK_NB) == 0 && write(fd, "other\r\n", 7) == 7;
    if (keeps_lock) {
        other_fd = fd;
    } else {
        close(fd);
    }
}
void other_appends(void) { other_writes(false); }
void other_writes_and_holds_the_lock(void) { other_writes(true); }
void other_holds_the_lock(void) {
    other_fd = open(other_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (other_fd >= 0 && flock(other_fd, LOCK_EX | LOCK_NB) != 0) close(other_fd), other_fd = -1;
}
void other_puts_its_own(void) {
    const std::string aside = other_path + ".saved";
    int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    other_wrote = fd >= 0 && write(fd, "other\r\n", 7) == 7;
    if (fd >= 0) close(fd);
    other_wrote = other_wrote && rename(aside.c_str(), other_path.c_str()) == 0;
}

// create_new makes only a new file, whichever way it makes it (unnamed and then linked, or by
// name where a file system cannot): a file that stands, empty or not, is refused and left as it
// was; and another program that acts at the name at any call of the create (writes a line and
// lets go, holds the lock, or puts its own file there) leaves the run either an empty file
// under the name that it alone holds, or a failure, with what the other program wrote kept.
TEST(PosixFaults, EveryCreateWayMakesOnlyItsOwnFile) {
    const file_services *fs = platform_file_services();
    struct create_way {
        const char *what;
        posix_world world;
        bool by_name;
    } ways[] = {{"unnamed, then linked", WORLD_AS_IS, false}, {"by name", WORLD_FUSE, true}};
    struct other_program {
        const char *what;
        void (*act)(void);
        int by_name_result;  // what it must come to at least once where the file is made by name
    } others[] = {
        {"appends a line and lets go", other_appends, FILE_MODIFIED},
        {"holds the lock", other_holds_the_lock, FILE_LOCKED},
        {"writes a line and holds the lock", other_writes_and_holds_the_lock, FILE_MODIFIED},
        {"puts its own file there", other_puts_its_own, FILE_REPLACED},
    };
    for (const create_way &way : ways) {
        for (const std::string standing : {"keep", ""}) {
            scratch_folder dir;
            dir.put("f", standing, 0640);
            plan_system_call_fault(way.world, 0);
            EXPECT_EQ(fs->create_new((dir.path + "f").c_str()), -EEXIST) << way.what;
            end_system_call_plan();
            EXPECT_EQ(dir.contents(), (std::map<std::string, std::string>{{"f", standing}})) << way.what;
            EXPECT_EQ(dir.mode("f"), 0640u) << way.what;
        }
        for (const other_program &other : others) {
            std::map<int, int> results;
            for (long at = 1;; ++at) {
                scratch_folder dir;
                other_path = dir.path + "gorlu.dat";
                other_wrote = false;
                plan_system_call_fault(way.world, at);
                act_instead(other.act);
                int made = fs->create_new(other_path.c_str());
                const std::string call = failed_system_call();
                end_system_call_plan();
                const std::string what = std::string(way.what) + ", another program " + other.what + " at call " +
                                         std::to_string(at) + " (" + call + "): " + std::to_string(made);
                struct stat named, mine;
                const bool stands = stat(other_path.c_str(), &named) == 0;
                if (made >= 0) {
                    ASSERT_EQ(fstat(made, &mine), 0);
                    EXPECT_TRUE(stands && named.st_ino == mine.st_ino) << what << ": not the file under the name";
                    EXPECT_EQ(mine.st_size, 0) << what << ": not empty";
                    int probe = open(other_path.c_str(), O_RDONLY | O_CLOEXEC);
                    EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0) << what << ": the lock is not the run's";
                    close(probe);
                    fs->close(made);
                } else if (other_wrote) {
                    EXPECT_NE(dir.get("gorlu.dat").find("other\r\n"), std::string::npos) << what << ": its line is lost";
                } else if (made == FILE_LOCKED) {
                    EXPECT_FALSE(stands) << what << ": the run's empty file is left under the name";
                }
                if (other_fd >= 0) close(other_fd), other_fd = -1;
                if (call.empty()) break;
                ++results[made >= 0 ? 0 : made];
            }
            if (way.by_name) {
                EXPECT_GT(results[other.by_name_result], 0) << way.what << ", another program " << other.what;
            }
        }
    }
}

// Another program saves its own file under a name at each call of a run in turn, the way an
// editor saves (a new file renamed over the name): whatever the run does, it never removes
// that file, except where the save lands in the one instant that no call can close, right
// before the unlink itself or the rename over a placeholder (and the placeholder's close).
std::string saved_path;
const char SAVED[] = "# saved by another program\r\nsaved\r\n";

void another_program_saves(void) {
    const std::string aside = saved_path + ".saving";
    int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, SAVED, sizeof SAVED - 1), static_cast<ssize_t>(sizeof SAVED - 1));
    close(fd);
    ASSERT_EQ(rename(aside.c_str(), saved_path.c_str()), 0);
}

void no_pause(unsigned) {}

TEST(PosixFaults, NoRunRemovesAFileAnotherProgramSaved) {
    // A run that finds the names changed looks again at once: the pauses only wait for a clock.
    file_services quick = *platform_file_services();
    quick.pause = no_pause;
    const std::string text = "# a\r\nb\r\n", saved(SAVED), saved_rewritten = rewrite_in_memory(saved);
    struct start {
        const char *what;
        std::map<std::string, std::string> files;
        const char *saved_as;
        const char *fails;  // a call that fails, so that the run puts the folder back
    } starts[] = {
        {"a data file", {{"gorlu.dat", text}}, "gorlu.dat", nullptr},
        {"a data file whose rewrite cannot be synced", {{"gorlu.dat", text}}, "gorlu.dat", "fsync"},
        {"the text aside", {{"$gorlu$", text}}, "gorlu.dat", nullptr},
        {"a partial rewrite", {{"gorlu.dat", "b\r"}, {"$gorlu$", text}}, "gorlu.dat", nullptr},
        {"an empty $gorlu$", {{"gorlu.dat", text}, {"$gorlu$", ""}}, "$gorlu$", nullptr},
    };
    for (posix_world world : ALL_WORLDS) {
        for (const start &s : starts) {
            int instants = 0;
            for (long at = 1;; ++at) {
                scratch_folder dir;
                lay_out(dir, s.files);
                saved_path = dir.path + s.saved_as;
                const char *argv[] = {"gorlurw", dir.path.c_str()};
                static rewrite_outcome outcome;
                plan_system_call_fault(world, at);
                act_instead(another_program_saves);
                if (s.fails) fail_system_call(s.fails, EIO, 2);  // the new file's, after the folder's
                int status = rewrite_data_file(2, argv, &quick, &outcome);
                const std::string call = failed_system_call();
                const std::vector<std::string> names = system_call_names();
                end_system_call_plan();
                if (call.empty()) break;
                const std::string next = static_cast<size_t>(at) < names.size() ? names[static_cast<size_t>(at)] : "";
                if (call == "unlinkat" || call == "renameat" || (call == "close" && next == "renameat")) {
                    ++instants;
                    continue;
                }
                bool kept = false;
                for (auto &file : dir.contents()) kept |= file.second == saved || file.second == saved_rewritten;
                char line[MESSAGE_BUFFER_SIZE];
                EXPECT_TRUE(kept) << world_name(world) << ", " << s.what << ": saved before call " << at << " (" << call
                                  << "), status " << status << ": "
                                  << std::string(line, format_failure(&outcome, &quick, line, sizeof line))
                                  << " the folder: " << told(state_of(dir));
            }
            EXPECT_GT(instants, 0) << world_name(world) << ", " << s.what;
        }
    }
}

// Where there is no /proc, the file looked at is opened by its name once more: a FIFO that
// the folder's owner swaps in at any call meanwhile is opened without waiting, never read,
// and the open fails as for a file that changed. (A hang here is the FIFO's open waiting for a
// writer: the alarm turns it into a failure.)
std::string swapped_path;
void swap_in_a_fifo(void) {
    const std::string aside = swapped_path + ".fifo";
    ASSERT_EQ(mkfifo(aside.c_str(), 0666), 0);
    ASSERT_EQ(rename(aside.c_str(), swapped_path.c_str()), 0);
}

TEST(PosixServices, WithoutProcAFifoSwappedInIsNotRead) {
    const file_services *fs = platform_file_services();
    for (bool lock : {true, false}) {
        int swapped = 0;
        for (long at = 1;; ++at) {
            scratch_folder dir;
            swapped_path = dir.path + "gorlu.dat";
            dir.put("gorlu.dat", "text");
            plan_system_call_fault(WORLD_FUSE, at);
            act_instead(swap_in_a_fifo);
            alarm(60);
            int handle = lock ? fs->lock(swapped_path.c_str()) : fs->open_read(swapped_path.c_str());
            alarm(0);
            const std::string call = failed_system_call();
            end_system_call_plan();
            const std::string what =
                std::string(lock ? "lock" : "open_read") + ", swapped before call " + std::to_string(at) + " (" + call + ")";
            if (handle >= 0) {
                struct stat st;
                ASSERT_EQ(fstat(handle, &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode)) << what << ": opened what is not the file";
                fs->close(handle);
            } else {
                EXPECT_EQ(handle, lock ? FILE_CHANGED : FILE_REPLACED) << what;
                ++swapped;
            }
            if (call.empty()) break;
        }
        EXPECT_GT(swapped, 1) << (lock ? "lock" : "open_read");
    }
}

// The change check (unchanged_since) sees what another program did to the file after it was
// looked up, where the file system keeps it. The folder is the one given in
// GORLURW_TEST_FOLDER (a mount to try), else a scratch folder.
struct change_case {
    const char *what;
    const char *text;           // written in place over the file's "text", if any
    long seconds, nanoseconds;  // then its time is set to the old one plus these
    int result;
};

void check_changes(const std::vector<change_case> &cases) {
    const file_services *fs = platform_file_services();
    const char *given = getenv("GORLURW_TEST_FOLDER");
    scratch_folder scratch;
    const std::string path = (given ? std::string(given) + "/" : scratch.path) + "gorlu.dat";
    // Finer than a hundredth of a second, as NTFS keeps times: FAT's and exFAT's drivers keep none such.
    const long OLD_SECONDS = 1700000000, OLD_NANOSECONDS = 500000100;
    for (const change_case &c : cases) {
        {
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file << "text";
        }
        struct timespec old_times[2] = {{0, UTIME_OMIT}, {OLD_SECONDS, OLD_NANOSECONDS}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0) << c.what;
        file_info info;
        ASSERT_EQ(fs->stat_file(path.c_str(), &info), 1) << c.what;
        int handle = fs->open_read(path.c_str());
        ASSERT_GE(handle, 0) << c.what;
        if (c.text) {
            int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(pwrite(fd, c.text, strlen(c.text), 0), static_cast<ssize_t>(strlen(c.text)));
            close(fd);
        }
        struct timespec new_times[2] = {{0, UTIME_OMIT}, {OLD_SECONDS + c.seconds, OLD_NANOSECONDS + c.nanoseconds}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), new_times, 0), 0) << c.what;
        struct stat now;
        ASSERT_EQ(stat(path.c_str(), &now), 0);
        const bool moved = now.st_mtim.tv_sec != OLD_SECONDS || now.st_mtim.tv_nsec != OLD_NANOSECONDS;
        if (moved || (c.seconds == 0 && c.nanoseconds == 0)) {
            EXPECT_EQ(fs->unchanged_since(handle, &info), c.result) << c.what;
        } else {
            printf("%s: the file system does not keep such a time\n", c.what);
        }
        fs->close(handle);
        unlink(path.c_str());
    }
}

// A new size is a change whatever the time says: the one check on media whose times move by
// themselves.
TEST(PosixServices, TheChangeCheckSeesANewSize) {
    check_changes(
        {{"nothing changed", nullptr, 0, 0, 0}, {"a longer text under the old time", "text and more", 0, 0, FILE_MODIFIED}});
}

// A same-size rewrite in place leaves only a later time, even one only nanoseconds later.
TEST(PosixServices, TheChangeCheckSeesARewriteInPlace) {
    check_changes({{"a same-size rewrite in place, a second later", "TEXT", 1, 0, FILE_MODIFIED},
                   {"a same-size rewrite in place, nanoseconds later", "TEXT", 0, 1000, FILE_MODIFIED}});
}

}  // namespace
