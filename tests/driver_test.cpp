#include "driver.h"
#include "message.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "folder_state.h"
#include "memory_files.h"
#include "scratch_folder.h"
#include "test_bytes.h"

namespace {

// One line of each kind: a comment that goes, a plain line that stays, and an indented note whose
// "##" turns into "; ". The space already behind "##" is kept, which is why AFTER has two spaces
// in front of "note".
const std::string BEFORE = "# drop\r\nkeep\r\n  ## note\r\n";
// No line here has "#" as its first character after spaces, so rewriting AFTER gives AFTER again.
// A folder that ends with this text therefore cannot show whether the rewrite ran once or twice.
const std::string AFTER = "keep\r\n  ;  note\r\n";

// A copy of what a test needs from the outcome, because the outcome itself is overwritten by the
// next run.
struct run_result {
    int status;
    uint8_t failure;
    std::string message;  // the line the tool would print if it failed
};

// The argv pointers borrow the strings in args, which outlive the call. No null pointer is added
// behind the last one, so the count alone bounds the array; with no arguments at all the count is
// 0.
run_result run(const std::vector<std::string> &args, const file_services *fs = platform_file_services()) {
    static rewrite_outcome outcome;
    std::vector<const char *> argv;
    for (const std::string &arg : args) argv.push_back(arg.c_str());
    run_result result;
    result.status = rewrite_data_file(static_cast<int>(argv.size()), argv.data(), fs, &outcome);
    result.failure = outcome.failure;
    char line[MESSAGE_BUFFER_SIZE];
    // The text is taken by the returned length, not up to a zero byte. It is also asked for after
    // a successful run, where the length must be 0 and the message empty.
    result.message.assign(line, format_failure(&outcome, fs, line, sizeof line));
    return result;
}

TEST(Driver, RewritesInPlace) {
    scratch_folder dir;
    dir.put("gorlu.dat", BEFORE);
    dir.put("other.txt", "# untouched\r\n");
    ASSERT_EQ(mkdir((dir.path + "second").c_str(), 0755), 0);
    dir.put("second/gorlu.dat", BEFORE);
    // The second folder and the last argument must have no effect. The second folder lies inside
    // the first, whose listing shows it only as "<folder>", so its file is compared separately
    // below.
    run_result r = run({"gorlurw", dir.path, dir.path + "second/", "also ignored"});
    EXPECT_EQ(r.status, EXIT_DONE);
    EXPECT_EQ(r.failure, NO_FAILURE);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(dir.contents(), (folder_state{{"gorlu.dat", AFTER}, {"other.txt", "# untouched\r\n"}, {"second", "<folder>"}}));
    EXPECT_EQ(dir.get("second/gorlu.dat"), BEFORE);
}

// The current folder moved to a scratch folder for a while, and back to where the tests run
// (a folder that an ordinary user may write, which "/" is not).
struct working_in {
    int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    explicit working_in(const std::string &folder) { EXPECT_EQ(chdir(folder.c_str()), 0); }
    ~working_in() {
        EXPECT_EQ(fchdir(back), 0);
        close(back);
    }
};

TEST(Driver, NoArgumentTouchesNothing) {
    scratch_folder dir;
    dir.put("gorlu.dat", BEFORE);
    working_in here(dir.path);
    EXPECT_EQ(run({"gorlurw"}).status, EXIT_NO_ARGUMENT);
    EXPECT_EQ(run({}).status, EXIT_NO_ARGUMENT);
    EXPECT_EQ(dir.contents(), (folder_state{{"gorlu.dat", BEFORE}}));
}

TEST(Driver, EmptyPrefixMeansTheCurrentFolder) {
    scratch_folder dir;
    dir.put("gorlu.dat", BEFORE);
    {
        working_in here(dir.path);
        EXPECT_EQ(run({"gorlurw", ""}).status, EXIT_DONE);
    }
    EXPECT_EQ(dir.contents(), (folder_state{{"gorlu.dat", AFTER}}));
}

// No separator is added: the prefix "dir/sub" names "dir/subgorlu.dat", even where "dir/sub"
// is a folder with a "gorlu.dat" of its own, which stays untouched.
TEST(Driver, PrefixIsJoinedWithoutSeparator) {
    scratch_folder dir;
    dir.put("subgorlu.dat", BEFORE);
    ASSERT_EQ(mkdir((dir.path + "sub").c_str(), 0755), 0);
    dir.put("sub/gorlu.dat", BEFORE);
    EXPECT_EQ(run({"gorlurw", dir.path + "sub"}).status, EXIT_DONE);
    EXPECT_EQ(dir.contents(), (folder_state{{"sub", "<folder>"}, {"subgorlu.dat", AFTER}}));
    EXPECT_EQ(dir.get("sub/gorlu.dat"), BEFORE);
}

TEST(Driver, EmptyDataFile) {
    scratch_folder dir;
    dir.put("gorlu.dat", "");
    EXPECT_EQ(run({"gorlurw", dir.path}).status, EXIT_DONE);
    EXPECT_EQ(dir.contents(), (folder_state{{"gorlu.dat", ""}}));
}

// The message with the two names of "(A and B)" in sorted order: a folder lists them in an
// order of its own.
std::string names_sorted(const std::string &message) {
    // Each search starts where the one before it ended. If " (" is missing, the later searches
    // start at npos and fail too, so one test of all three sends any other message back unchanged.
    size_t open = message.find(" ("), middle = message.find(" and ", open), close = message.find(')', middle);
    if (open == std::string::npos || middle == std::string::npos || close == std::string::npos) return message;
    // The 2 skips " (" and the 5 skips " and ". For "(gorlu.dat and GORLU.DAT)" the names are
    // swapped, since upper-case letters sort before lower-case ones in byte order.
    std::string a = message.substr(open + 2, middle - open - 2), b = message.substr(middle + 5, close - middle - 5);
    if (b < a) std::swap(a, b);
    return message.substr(0, open + 2) + a + " and " + b + message.substr(close);
}

// Refusals: status 2, one line naming the file and the reason, and nothing changed.
TEST(Driver, RefusesAndChangesNothing) {
    struct refusal {
        const char *what;
        folder_state before;
        std::string message_end;
    } cases[] = {
        {"no file", {{"other", "x"}}, "gorlu.dat: no such file\n"},
        {"both stand",
         {{"gorlu.dat", BEFORE}, {"$gorlu$", "old"}},
         "$gorlu$ at byte 0, so it is not what a run cut short left; $gorlu$ holds the whole original text: to finish "
         "the job, remove gorlu.dat and run again; if gorlu.dat holds newer text of your own, remove $gorlu$ instead\n"},
        {"folder", {{"gorlu.dat", "<folder>"}}, "gorlu.dat: not a regular file\n"},
        {"temp is a folder", {{"$gorlu$", "<folder>"}}, "$gorlu$: not a regular file\n"},
        {"two names in other case",
         {{"GORLU.DAT", BEFORE}, {"Gorlu.Dat", BEFORE}},
         "gorlu.dat: several names in its folder match it ignoring letter case (GORLU.DAT and Gorlu.Dat); keep one\n"},
        {"two leftovers, as the tool and as DOS name them",
         {{"$GORLU$", BEFORE}, {"$gorlu$", BEFORE}},
         "$gorlu$: several names in its folder match it ignoring letter case ($GORLU$ and $gorlu$); keep one\n"},
        {"the data file in two cases",
         {{"gorlu.dat", BEFORE}, {"GORLU.DAT", BEFORE}},
         "gorlu.dat: several names in its folder match it ignoring letter case (GORLU.DAT and gorlu.dat); keep one\n"},
    };
    for (const refusal &c : cases) {
        scratch_folder dir;
        for (auto &file : c.before) {
            if (file.second == "<folder>") mkdir((dir.path + file.first).c_str(), 0755);
            else dir.put(file.first, file.second);
        }
        run_result r = run({"gorlurw", dir.path});
        EXPECT_EQ(r.status, EXIT_FAILED) << c.what;
        EXPECT_EQ(r.message.rfind("gorlurw: " + dir.path, 0), 0u) << r.message;
        const std::string message = names_sorted(r.message);
        EXPECT_EQ(message.substr(message.size() - std::min(message.size(), c.message_end.size())), c.message_end) << c.what;
        EXPECT_EQ(dir.contents(), c.before) << c.what;
    }
}

// The likeliest slips in a prefix get a hint beside "no such file"; the prefix means what it did.
TEST(Driver, HintsAtAPrefixThatLooksWrong) {
    scratch_folder dir;
    mkdir((dir.path + "data").c_str(), 0755);
    dir.put("data/gorlu.dat", BEFORE);
    struct hint_case {
        std::string prefix, message_end;
    } cases[] = {
        {dir.path + "data",
         "datagorlu.dat: no such file; " + dir.path + "data is a " FOLDER_WORD ": end the prefix with " FOLDER_SEPARATOR "\n"},
        {dir.path + "data/gorlu.dat",
         "gorlu.datgorlu.dat: no such file; the prefix already ends in gorlu.dat, which gorlurw "
         "adds itself: give its " FOLDER_WORD ", ending in " FOLDER_SEPARATOR "\n"},
        {"-h", "-hgorlu.dat: no such file; gorlurw takes no options: its one argument is the start of the file's path\n"},
        {dir.path + "nothing", "nothinggorlu.dat: no such file\n"},
    };
    for (const hint_case &c : cases) {
        run_result r = run({"gorlurw", c.prefix.c_str()});
        EXPECT_EQ(r.status, EXIT_FAILED) << c.prefix;
        EXPECT_EQ(r.message.substr(r.message.size() - std::min(r.message.size(), c.message_end.size())), c.message_end);
    }
    EXPECT_EQ(dir.get("data/gorlu.dat"), BEFORE);
}

TEST(Driver, RefusesASymbolicLink) {
    scratch_folder dir;
    dir.put("real.dat", BEFORE);
    // The link's target is relative, so it leads to real.dat in the same folder. "<other>" in the
    // listing below shows that the link still stands and was not replaced by a regular file.
    ASSERT_EQ(symlink("real.dat", (dir.path + "gorlu.dat").c_str()), 0);
    run_result r = run({"gorlurw", dir.path});
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.message, "gorlurw: " + dir.path +
                             "gorlu.dat: a symbolic link stands under this name, and gorlurw does not "
                             "follow links\n");
    EXPECT_EQ(dir.contents(), (folder_state{{"gorlu.dat", "<other>"}, {"real.dat", BEFORE}}));
}

// The longest prefix leaves room for "gorlu.dat" and the terminating zero; one character more
// is refused with the folder untouched. Extra slashes pad a real folder's path to the length.
TEST(Driver, PrefixLimit) {
    // The size of the name literal counts its terminating zero, hence the inner minus 1. With the
    // 9 characters of "gorlu.dat" this comes to PATH_BUFFER_SIZE - 10.
    const size_t longest = PATH_BUFFER_SIZE - 1 - (sizeof DATA_FILE_NAME - 1);
    struct limit_case {
        size_t length;
        int status;
        const char *after;
    } cases[] = {{longest, EXIT_DONE, "after"}, {longest + 1, EXIT_FAILED, "before"}};
    for (const limit_case &c : cases) {
        scratch_folder dir;
        dir.put("gorlu.dat", BEFORE);
        // The padding length below is an unsigned difference, which would wrap around to a huge
        // count if the scratch path were already longer than the limit.
        ASSERT_LT(dir.path.size(), longest);
        std::string prefix = dir.path + std::string(c.length - dir.path.size(), '/');
        run_result r = run({"gorlurw", prefix});
        EXPECT_EQ(r.status, c.status) << c.length << ": " << r.message;
        EXPECT_EQ(dir.contents(), (folder_state{{"gorlu.dat", c.status == EXIT_DONE ? AFTER : BEFORE}})) << c.length;
        if (c.status == EXIT_FAILED) {
            EXPECT_EQ(r.message, "gorlurw: prefix: too long (at most " + std::to_string(longest) + " bytes)\n");
        }
    }
}

TEST(Driver, ReportsAFolderThatCannotBeRead) {
    scratch_folder dir;
    run_result r = run({"gorlurw", dir.path + "missing/"});
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.message, "gorlurw: " + dir.path + "missing/gorlu.dat: no such file\n") << "as on DOS and Windows";
    // A missing folder counts as a missing file, but a regular file used as a folder is a
    // different error and must show the system's own text for it.
    dir.put("plain", "x");
    r = run({"gorlurw", dir.path + "plain/"});
    EXPECT_EQ(r.message, "gorlurw: " + dir.path + "plain/gorlu.dat: cannot open its folder: Not a directory\n");
}

// A leftover "$gorlu$" alone is the text of a run that was cut short: the run is finished.
TEST(Driver, FinishesAnInterruptedRun) {
    for (const char *temp : {"$gorlu$", "$GORLU$"}) {
        scratch_folder dir;
        // The leftover gets a mode of its own so that the finished file can be checked for it.
        // Whichever spelling the leftover has, the result is named "gorlu.dat" in lower case and
        // no leftover remains.
        dir.put(temp, BEFORE, 0640);
        EXPECT_EQ(run({"gorlurw", dir.path}).status, EXIT_DONE);
        EXPECT_EQ(dir.contents(), (folder_state{{"gorlu.dat", AFTER}})) << temp;
        EXPECT_EQ(dir.mode("gorlu.dat"), 0640u);
    }
}

// A file copied from a DOS disk keeps its upper-case name.
TEST(Driver, FindsTheDataFileInAnyLetterCase) {
    scratch_folder dir;
    dir.put("GORLU.DAT", BEFORE);
    EXPECT_EQ(run({"gorlurw", dir.path}).status, EXIT_DONE);
    EXPECT_EQ(dir.contents(), (folder_state{{"GORLU.DAT", AFTER}}));
    // The data file now holds AFTER, which starts with "k", while the rewrite of "old" starts with
    // "o": they differ at byte 0. The message must give both names as they are spelled on disk.
    dir.put("$GORLU$", "old");
    run_result r = run({"gorlurw", dir.path});
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_NE(r.message.find("GORLU.DAT: differs from the rewrite of " + dir.path + "$GORLU$ at byte 0"), std::string::npos)
        << r.message;
}

// The folder is read only where gorlu.dat does not stand under its own name: a listing costs
// time in proportion to the folder, on every run. "$gorlu$" is looked for as the tool and as
// DOS write it, never in other letter cases.
TEST(Driver, ReadsTheFolderOnlyForAnotherLetterCase) {
    // Static, so that the lambda below can count without capturing anything; a lambda with
    // captures would not convert to a plain function pointer.
    static int listings;
    // A copy of the platform's table with one entry replaced. The counting entry passes the call
    // on, so the run behaves as usual.
    file_services counting = *platform_file_services();
    counting.find_ignoring_case = [](const char *path, char *found, size_t size) {
        ++listings;
        return platform_file_services()->find_ignoring_case(path, found, size);
    };
    // Where both files stand, the data file equals the rewrite of the leftover, so the run
    // succeeds and the leftover goes. With "$GORLU$" alone one listing is still expected, because
    // "gorlu.dat" is missing under its own name.
    struct listing_case {
        const char *what;
        folder_state before;
        int listings;
        folder_state after;
    } cases[] = {
        {"gorlu.dat", {{"gorlu.dat", BEFORE}}, 0, {{"gorlu.dat", AFTER}}},
        {"beside the complete rewrite, $GORLU$", {{"gorlu.dat", AFTER}, {"$GORLU$", BEFORE}}, 0, {{"gorlu.dat", AFTER}}},
        {"a name no one writes is left alone",
         {{"gorlu.dat", BEFORE}, {"$Gorlu$", "old"}},
         0,
         {{"gorlu.dat", AFTER}, {"$Gorlu$", "old"}}},
        {"GORLU.DAT", {{"GORLU.DAT", BEFORE}}, 1, {{"GORLU.DAT", AFTER}}},
        {"GORLU.DAT beside $GORLU$, from DOS", {{"GORLU.DAT", AFTER}, {"$GORLU$", BEFORE}}, 1, {{"GORLU.DAT", AFTER}}},
        {"$GORLU$ alone", {{"$GORLU$", BEFORE}}, 1, {{"gorlu.dat", AFTER}}},
    };
    for (const listing_case &c : cases) {
        scratch_folder dir;
        for (auto &file : c.before) dir.put(file.first, file.second);
        listings = 0;
        EXPECT_EQ(run({"gorlurw", dir.path}, &counting).status, EXIT_DONE) << c.what;
        EXPECT_EQ(listings, c.listings) << c.what;
        EXPECT_EQ(dir.contents(), c.after) << c.what;
    }
}

// A read-only file is rewritten, read-only still, only by root, who may write it; anyone
// else is told so and finds it as it was.
TEST(Driver, KeepsPermissionBits) {
    for (unsigned mode : {0600u, 0640u, 0664u, 0444u}) {
        scratch_folder dir;
        dir.put("gorlu.dat", BEFORE, mode);
        const run_result r = run({"gorlurw", dir.path});
        const bool writable = (mode & 0200) != 0 || geteuid() == 0;
        EXPECT_EQ(r.status, writable ? EXIT_DONE : EXIT_FAILED) << std::oct << mode;
        EXPECT_EQ(r.message, writable ? "" : "gorlurw: " + dir.path + "gorlu.dat: no permission to write it\n")
            << std::oct << mode;
        EXPECT_EQ(dir.mode("gorlu.dat"), mode);
        EXPECT_EQ(dir.get("gorlu.dat"), writable ? AFTER : BEFORE) << std::oct << mode;
        EXPECT_EQ(dir.contents().size(), 1u);
    }
}

// Run by root on someone else's file, the new file is still theirs.
TEST(Driver, KeepsOwnerAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give files away";
    scratch_folder dir;
    dir.put("gorlu.dat", BEFORE, 0640);
    // The user and group numbers differ from each other, so a run that mixed them up would be
    // noticed.
    ASSERT_EQ(chown((dir.path + "gorlu.dat").c_str(), 65534, 65533), 0);
    EXPECT_EQ(run({"gorlurw", dir.path}).status, EXIT_DONE);
    struct stat st;
    ASSERT_EQ(stat((dir.path + "gorlu.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65533u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.get("gorlu.dat"), AFTER);
}

// A file its user may not write is refused (shown through memory files: as root, every file
// is writable).
TEST(Driver, RefusesAFileTheUserMayNotWrite) {
    clear_memory_files();
    memory_files["d/gorlu.dat"] = BEFORE;
    memory_read_only["d/gorlu.dat"] = true;
    run_result r = run({"gorlurw", "d/"}, memory_file_services());
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.message, "gorlurw: d/gorlu.dat: no permission to write it\n");
    // Comparing the whole map also shows that no temporary file was left beside the refused one.
    EXPECT_EQ(memory_files, (std::map<std::string, std::string>{{"d/gorlu.dat", BEFORE}}));
}

// A folder that tells case apart, looked up by a layer that ignores it (wine on Linux): a
// spelling that is not stored finds one of the stored ones, whichever the folder lists first.
// Two names found by the listing are two files, refused with both spellings on disk named.
bool wine_takes_last;
// An exact spelling wins. Otherwise the sorted map is searched ignoring case, keeping the first
// match or, with wine_takes_last, the last. If "d/Gorlu.Dat" and "d/gORLU.dat" are stored, a
// lookup of "d/gorlu.dat" gives the former or the latter, since "G" sorts before "g". With no
// match the answer is 0.
int stat_as_wine(const char *path, file_info *info) {
    if (memory_files.count(path)) return memory_file_services()->stat_file(path, info);
    std::string chosen;
    for (auto &file : memory_files)
        if (file.first.size() == strlen(path) && strcasecmp(file.first.c_str(), path) == 0 && (chosen.empty() || wine_takes_last))
            chosen = file.first;
    return chosen.empty() ? 0 : memory_file_services()->stat_file(chosen.c_str(), info);
}

TEST(Driver, RefusesTwoSpellingsThatLookupsTakeForOne) {
    file_services as_wine = *memory_file_services();
    as_wine.stat_file = stat_as_wine;
    // In most pairs one name has the tool's own spelling; in the third neither has, so even the
    // first lookup of "gorlu.dat" lands on one of the two. The last pair does the same for the
    // temporary name.
    const char *const pairs[][2] = {
        {"gorlu.dat", "Gorlu.Dat"}, {"gorlu.dat", "gorlu.daT"}, {"Gorlu.Dat", "gORLU.dat"},
        {"gorlu.dat", "GORLU.DAT"}, {"$gorlu$", "$Gorlu$"},
    };
    for (const auto &pair : pairs) {
        for (bool last : {false, true}) {
            clear_memory_files();
            wine_takes_last = last;
            // The two files hold different text, so a run that took one for the other, or rewrote
            // either, would change the map compared at the end.
            const std::map<std::string, std::string> before = {{std::string("d/") + pair[0], BEFORE},
                                                               {std::string("d/") + pair[1], "other\r\n"}};
            memory_files = before;
            run_result r = run({"gorlurw", "d/"}, &as_wine);
            std::string what = std::string(pair[0]) + " + " + pair[1] + (last ? ", the last listed" : ", the first listed");
            EXPECT_EQ(r.status, EXIT_FAILED) << what;
            std::string a = pair[0], b = pair[1];
            if (b < a) std::swap(a, b);
            // The message starts with the tool's own lower-case name even where no file is spelled
            // so; the names on disk appear only in the brackets.
            std::string subject = pair[0][0] == '$' ? "d/$gorlu$" : "d/gorlu.dat";
            EXPECT_EQ(names_sorted(r.message), "gorlurw: " + subject +
                                                   ": several names in its folder match it ignoring letter case (" + a + " and " +
                                                   b + "); keep one\n")
                << what;
            EXPECT_EQ(memory_files, before) << what;
        }
    }
}

// Two spellings on a file system that tells case apart are looked up once more before they
// are refused: another program may have removed one meanwhile, and then the run looks again
// and goes on. The message names the spellings the folder lists, or where it cannot be
// listed, the two looked up.
int upper_lookups;
bool remove_upper_at_second_look, folder_unlistable;
int stat_while_changing(const char *path, file_info *info) {
    if (strcmp(path, "d/GORLU.DAT") == 0 && ++upper_lookups == 2 && remove_upper_at_second_look)
        memory_files.erase("d/GORLU.DAT");
    return memory_file_services()->stat_file(path, info);
}
int list_unless_unlistable(const char *path, char *found, size_t size) {
    return folder_unlistable ? 0 : memory_file_services()->find_ignoring_case(path, found, size);
}

TEST(Driver, LooksAtTwoSpellingsOnceMore) {
    file_services changing = *memory_file_services();
    changing.stat_file = stat_while_changing;
    changing.find_ignoring_case = list_unless_unlistable;
    struct spelling_case {
        const char *what;
        bool removed, unlistable;
        int status;
        std::string message;
        std::map<std::string, std::string> after;
    } cases[] = {
        {"both stand",
         false,
         false,
         EXIT_FAILED,
         "gorlurw: d/gorlu.dat: several names in its folder match it ignoring letter case (gorlu.dat and GORLU.DAT); keep one\n",
         {{"d/GORLU.DAT", "other\r\n"}, {"d/gorlu.dat", BEFORE}}},
        {"both stand, in a folder that cannot be listed",
         false,
         true,
         EXIT_FAILED,
         "gorlurw: d/gorlu.dat: several names in its folder match it ignoring letter case (gorlu.dat and GORLU.DAT); keep one\n",
         {{"d/GORLU.DAT", "other\r\n"}, {"d/gorlu.dat", BEFORE}}},
        {"GORLU.DAT removed meanwhile", true, false, EXIT_DONE, "", {{"d/gorlu.dat", AFTER}}},
    };
    for (const spelling_case &c : cases) {
        clear_memory_files();
        memory_files = {{"d/gorlu.dat", BEFORE}, {"d/GORLU.DAT", "other\r\n"}};
        upper_lookups = 0;
        remove_upper_at_second_look = c.removed;
        folder_unlistable = c.unlistable;
        run_result r = run({"gorlurw", "d/"}, &changing);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
        EXPECT_EQ(memory_files, c.after) << c.what;
    }
}

// Once the lock is held, it must hold the file looked up, and the name must still stand for
// that file; where another program has moved or replaced it meanwhile, the run looks again
// (once, here) and goes on.
enum lock_surprise { NAME_GONE_UNDER_LOCK, OTHER_FILE_UNDER_LOCK, REPLACED_BEFORE_LOCK } surprise;
bool surprised;  // the first look at the name once locked has been answered
int identify_surprised(int handle, file_id *id) {
    int known = memory_file_services()->identify(handle, id);
    if (surprise == REPLACED_BEFORE_LOCK && !surprised) id->inode += 777;
    return known;
}
int identify_name_surprised(const char *path, file_id *id) {
    int stands = memory_file_services()->identify_name(path, id);
    if (surprised) return stands;
    surprised = true;
    if (surprise != NAME_GONE_UNDER_LOCK) id->inode += 777;
    return surprise == NAME_GONE_UNDER_LOCK ? 0 : stands;  // gone, though id holds the file's own
}

TEST(Driver, LooksAgainWhenTheLockedNameMoved) {
    file_services moving = *memory_file_services();
    moving.identify = identify_surprised;
    moving.identify_name = identify_name_surprised;
    for (lock_surprise c : {NAME_GONE_UNDER_LOCK, OTHER_FILE_UNDER_LOCK, REPLACED_BEFORE_LOCK}) {
        clear_memory_files();
        memory_files["d/gorlu.dat"] = BEFORE;
        surprise = c;
        surprised = false;
        run_result r = run({"gorlurw", "d/"}, &moving);
        EXPECT_EQ(r.status, EXIT_DONE) << c << ": " << r.message;
        EXPECT_EQ(std::count(memory_log.begin(), memory_log.end(), "pause 100"), 1) << c;
        EXPECT_EQ(memory_files, (std::map<std::string, std::string>{{"d/gorlu.dat", AFTER}})) << c;
    }
}

// Asked to stop while it waits to look again, the run stops there, and says so.
void stop_in_pause(unsigned milliseconds) {
    memory_file_services()->pause(milliseconds);
    memory_stop_requested = true;
}

TEST(Driver, StopsWhileWaitingToLookAgain) {
    clear_memory_files();
    memory_files["d/gorlu.dat"] = BEFORE;
    memory_renamed_elsewhere["d/gorlu.dat"] = true;  // each lock finds the name gone
    file_services stopping = *memory_file_services();
    stopping.pause = stop_in_pause;
    run_result r = run({"gorlurw", "d/"}, &stopping);
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.message, "gorlurw: d/gorlu.dat: interrupted; nothing was changed\n");
    EXPECT_EQ(std::count(memory_log.begin(), memory_log.end(), "pause 100"), 1);
    EXPECT_EQ(std::count(memory_log.begin(), memory_log.end(), "pause 400"), 0);
    EXPECT_EQ(memory_files, (std::map<std::string, std::string>{{"d/gorlu.dat", BEFORE}}));
}

}  // namespace

namespace {

// A message longer than the buffer is cut, never overrun, and still ends the line.
TEST(Driver, MessageFitsItsBuffer) {
    static rewrite_outcome outcome;
    const char *argv[] = {"gorlurw", "/nowhere/at/all/"};
    ASSERT_EQ(rewrite_data_file(2, argv, platform_file_services(), &outcome), EXIT_FAILED);
    char line[24];
    line[sizeof line - 1] = 'x';
    EXPECT_EQ(format_failure(&outcome, platform_file_services(), line, sizeof line - 1), sizeof line - 1);
    EXPECT_EQ(std::string(line, sizeof line), "gorlurw: /nowhere/at/a\nx");
    EXPECT_EQ(format_failure(&outcome, platform_file_services(), line, 0), 0u);
    // Cut inside a number too.
    std::string prefix(PATH_BUFFER_SIZE, 'p');
    const char *too_long[] = {"gorlurw", prefix.c_str()};
    ASSERT_EQ(rewrite_data_file(2, too_long, platform_file_services(), &outcome), EXIT_FAILED);
    const std::string start = "gorlurw: prefix: too long (at most ";
    char cut[64];
    ASSERT_EQ(format_failure(&outcome, platform_file_services(), cut, start.size() + 2), start.size() + 2);
    EXPECT_EQ(std::string(cut, start.size() + 2), start + std::to_string(PATH_BUFFER_SIZE - 10)[0] + "\n");
    // And inside an escape.
    outcome = rewrite_outcome();
    outcome.failure = FAILED_NOT_REGULAR;
    strcpy(outcome.data_path, "\x1bgorlu.dat");
    memset(cut, 'x', sizeof cut);
    ASSERT_EQ(format_failure(&outcome, platform_file_services(), cut, 12), 12u);
    EXPECT_EQ(std::string(cut, 13), "gorlurw: \\x\nx");
}

// Names reach a terminal: every control byte in them is escaped, the C1 ones too (alone, or
// as UTF-8), while other UTF-8 and bytes that stand for letters pass.
TEST(Message, EscapesControlsAndPrintsBigNumbers) {
    static rewrite_outcome outcome;
    struct name_case {
        std::string path, shown;
        bool c1;  // a C1 control, which a DOS console shows as a letter
    } cases[] = {
        {"a\nb/", "a\\x0ab/", false},
        {"\x1b[2J/", "\\x1b[2J/", false},
        {"a\x7f/", "a\\x7f/", false},
        {"\x9b"
         "2J/",
         "\\x9b2J/", true},
        {"\xc2\x9b"
         "2J/",
         "\\xc2\\x9b2J/", true},
        {"\xc2\x85/", "\\xc2\\x85/", true},
        // The C1 range's ends, in both encodings, and the first bytes past them.
        {"\x80\x9f\xa0/", "\\x80\\x9f\xa0/", true},
        {"\xc2\x80\xc2\x9f\xc2\xa0/", "\\xc2\\x80\\xc2\\x9f\xc2\xa0/", true},
        // A sequence cut short, or one that no UTF-8 starts with, is no character: the C1
        // control after it counts alone.
        {"\xe2\xc2\x9b"
         "2J/",
         "\xe2\\xc2\\x9b2J/", true},
        {"\xf5\x80\x9b/", "\xf5\\x80\\x9b/", true},
        {"\xc1\x9b/", "\xc1\\x9b/", true},
        {"\xc2\x1b/", "\xc2\\x1b/", false},
        // A character whose later bytes lie in 80 to 9F is no control.
        {"\xe2\x80\x9b\xf0\x9f\x98\x80/", "\xe2\x80\x9b\xf0\x9f\x98\x80/", false},
        {"caf\xc3\xa9/", "caf\xc3\xa9/", false},
        {"\xe2\x82\xac/", "\xe2\x82\xac/", false},
        {"\xe9t\xe9/", "\xe9t\xe9/", false},
        {"\xc2/", "\xc2/", false},
    };
    for (const name_case &c : cases) {
#ifdef CONSOLE_SHOWS_HIGH_BYTES
        if (c.c1) continue;
#endif
        outcome = rewrite_outcome();
        outcome.failure = FAILED_NOT_REGULAR;
        snprintf(outcome.data_path, sizeof outcome.data_path, "%sgorlu.dat", c.path.c_str());
        char line[256];
        std::string got(line, format_failure(&outcome, platform_file_services(), line, sizeof line));
        EXPECT_EQ(got, "gorlurw: " + c.shown + "gorlu.dat: not a regular file\n") << c.shown;
    }
    for (uint64_t at : {uint64_t(4294967296u) + 7, ~uint64_t(0)}) {
        outcome = rewrite_outcome();
        outcome.failure = FAILED_BOTH_STAND;
        strcpy(outcome.data_path, "gorlu.dat");
        strcpy(outcome.temp_path, "$gorlu$");
        outcome.differs_at = at;
        char line[512];
        std::string got(line, format_failure(&outcome, platform_file_services(), line, sizeof line));
        EXPECT_NE(got.find(" at byte " + std::to_string(at) + ","), std::string::npos) << got;
    }
}

}  // namespace

namespace {

dos_text_reader reader;

// read_piece: a piece ends after its LF or at 79 bytes.
TEST(ReadPiece, SplitsAt79Bytes) {
    // Lengths count the LF but not the CR, which the reader drops. 78 letters and the LF make one
    // piece of 79; with 79 letters the LF no longer fits and becomes a piece of 1. After 158
    // letters come two full pieces, the LF alone, then "b".
    struct piece_case {
        std::string disk;
        std::vector<size_t> lengths;
    } cases[] = {
        {repeat('a', 78) + "\r\n", {79}},    {repeat('a', 79) + "\r\n", {79, 1}},
        {repeat('a', 80) + "\r\n", {79, 2}}, {repeat('a', 158) + "\r\n" + "b", {79, 79, 1, 1}},
        {"a\r\n\r\nb", {2, 1, 1}},           {hex("61 00 62 0D 0A 00"), {4, 1}},  // NUL is counted and kept
    };
    for (const piece_case &c : cases) {
        clear_memory_files();
        memory_files["f"] = c.disk;
        ASSERT_EQ(open_dos_text_reader(&reader, memory_file_services(), "f"), 0);
        uint8_t piece[PIECE_BUFFER_SIZE];
        size_t length;
        std::vector<size_t> lengths;
        std::string text;
        while (read_piece(&reader, piece, &length) == 1) {
            // A zero follows the piece's last byte, which is why the buffer must hold more than
            // the 79 bytes of the longest piece. The length is still needed, as a piece may
            // contain zeros of its own.
            EXPECT_EQ(piece[length], 0);
            lengths.push_back(length);
            text.append(reinterpret_cast<char *>(piece), length);
        }
        EXPECT_EQ(lengths, c.lengths) << c.disk;
        // None of the inputs holds a Ctrl-Z, so dropping the CRs is the only change the reader
        // makes to them, and the joined pieces must equal the rest.
        std::string without_cr = c.disk;
        without_cr.erase(std::remove(without_cr.begin(), without_cr.end(), '\r'), without_cr.end());
        EXPECT_EQ(text, without_cr) << "the pieces hold the text, in order";
        close_dos_text_reader(&reader);
    }
}

}  // namespace
