// The Windows file services on a real folder (under wine in the tests), and the UTF-8 and
// UTF-16 conversions that every path goes through.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "driver.h"
#include "file_services.h"
#include "message.h"
#include "wide_text.h"

namespace {

// Each row is checked in both directions: the wide text is encoded to its bytes, then the bytes
// are decoded back. A lone surrogate becomes its own three bytes (D800 gives ED A0 80), so that
// even a name that is not valid UTF-16 survives the trip. A proper pair becomes one character of
// four bytes: D83D DE00 is U+1F600, or F0 9F 98 80.
TEST(WideText, RoundTripsEveryKindOfName) {
    // Some literals in the table are split in two because a \x escape takes every hex digit after
    // it: in "\xa9es" the e would become part of the number.
    struct Case {
        const char *what;
        std::wstring wide;
        std::string bytes;
    } cases[] = {
        {"ASCII", L"gorlu.dat", "gorlu.dat"},
        {"two bytes", L"donn\u00e9es",
         "donn\xc3\xa9"
         "es"},
        {"three bytes", L"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"},
        {"a surrogate pair", L"\xd83d\xde00", "\xf0\x9f\x98\x80"},
        {"a lone high surrogate",
         L"a\xd800"
         L"b",
         "a\xed\xa0\x80"
         "b"},
        {"a lone low surrogate at the end", L"a\xdc00", "a\xed\xb0\x80"},
        {"empty", L"", ""},
    };
    for (const Case &c : cases) {
        char bytes[64];
        wchar_t wide[64];
        ASSERT_EQ(utf16_to_utf8(c.wide.data(), c.wide.size(), bytes, sizeof bytes, 0), static_cast<int>(c.bytes.size()))
            << c.what;
        // The result is read up to its first zero, so this also checks that the terminating zero
        // was written. The length returned above does not count that zero.
        EXPECT_EQ(std::string(bytes), c.bytes) << c.what;
        ASSERT_EQ(utf8_to_utf16(c.bytes.data(), c.bytes.size(), wide, 64), static_cast<int>(c.wide.size())) << c.what;
        EXPECT_EQ(std::wstring(wide), c.wide) << c.what;
    }
    char shown[16];
    const wchar_t lone[] = L"a\xd800";
    // With 1 as the last argument a lone surrogate is replaced instead of kept. The 4 is one byte
    // for the a and three for U+FFFD; the length of 2 leaves out the literal's own zero.
    ASSERT_EQ(utf16_to_utf8(lone, 2, shown, sizeof shown, 1), 4);
    EXPECT_EQ(std::string(shown), "a\xef\xbf\xbd") << "shown to people, a lone surrogate is U+FFFD";
}

TEST(WideText, RefusesWhatIsNotWtf8AndWhatDoesNotFit) {
    // In order: an overlong zero, a continuation byte with no lead, a character cut short, a lead
    // byte that UTF-8 does not use, U+110000 (one past the last code point), and an overlong
    // slash. Accepting an overlong form would give one name several spellings.
    const char *const refused[] = {"\xc0\x80", "\x80", "\xe6\x97", "\xf5\x80\x80\x80", "\xf4\x90\x80\x80", "\xe0\x80\xaf"};
    wchar_t wide[8];
    for (const char *bytes : refused) EXPECT_EQ(utf8_to_utf16(bytes, strlen(bytes), wide, 8), -1) << bytes;
    // Room for the text and its terminating zero, and not one unit less.
    EXPECT_EQ(utf8_to_utf16("abc", 3, wide, 4), 3);
    EXPECT_EQ(utf8_to_utf16("abc", 3, wide, 3), -1);
    // Room is counted in UTF-16 units, not characters: this one character needs two units and the
    // zero, so 3 is enough and 2 is not.
    EXPECT_EQ(utf8_to_utf16("\xf0\x9f\x98\x80", 4, wide, 3), 2);
    EXPECT_EQ(utf8_to_utf16("\xf0\x9f\x98\x80", 4, wide, 2), -1);
    char bytes[4];
    // The other direction counts bytes: three for the character and one for the zero.
    EXPECT_EQ(utf16_to_utf8(L"\u65e5", 1, bytes, 4, 0), 3);
    EXPECT_EQ(utf16_to_utf8(L"\u65e5", 1, bytes, 3, 0), -1);
}

class WindowsServices : public ::testing::Test {
  protected:
    const file_services *fs = platform_file_services();
    int left = 0;  // what a failed rename left
    std::string folder;

    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
        static int count;
        folder = std::string(temp) + "gorlurw-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count) + "\\";
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    }
    void TearDown() override {
        fs->release_folder();  // and what the services keep for a run
        WIN32_FIND_DATAA entry;
        HANDLE search = FindFirstFileA((folder + "*").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::string path = folder + entry.cFileName;
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path.c_str());
            } while (FindNextFileA(search, &entry));
            FindClose(search);
        }
        RemoveDirectoryA(folder.c_str());
    }
    void put(const std::string &name, const std::string &text) {
        int handle = fs->create_new((folder + name).c_str());
        ASSERT_GE(handle, 0) << name;
        ASSERT_EQ(fs->write(handle, reinterpret_cast<const uint8_t *>(text.data()), static_cast<uint32_t>(text.size())), 0);
        ASSERT_EQ(fs->close(handle), 0);
    }
    std::string text_of(const std::string &path) {
        int handle = fs->open_read(path.c_str());
        if (handle < 0) return "(" + std::string(fs->error_text(handle)) + ")";
        std::string text;
        uint8_t bytes[256];
        for (int32_t got; (got = fs->read(handle, bytes, sizeof bytes)) > 0;) text.append(reinterpret_cast<char *>(bytes), got);
        fs->close(handle);
        return text;
    }
};

TEST_F(WindowsServices, RenameAndCreateNeverReplace) {
    put("gorlu.dat", "text");
    put("$gorlu$", "other");
    // Failures come back as the negated Windows error code, which leaves zero and above for
    // success.
    EXPECT_EQ(fs->rename_no_replace((folder + "gorlu.dat").c_str(), (folder + "$gorlu$").c_str(), &left), -ERROR_ALREADY_EXISTS);
    // The target differs from the existing name in letter case alone, and still counts as taken.
    EXPECT_EQ(fs->rename_no_replace((folder + "gorlu.dat").c_str(), (folder + "$GORLU$").c_str(), &left), -ERROR_ALREADY_EXISTS);
    EXPECT_EQ(fs->create_new((folder + "GORLU.DAT").c_str()), -ERROR_FILE_EXISTS);
    // Both texts are read back to show that the refused calls changed neither file.
    EXPECT_EQ(text_of(folder + "gorlu.dat"), "text");
    EXPECT_EQ(text_of(folder + "$gorlu$"), "other");
    EXPECT_EQ(fs->remove((folder + "$gorlu$").c_str()), 0);
    // The same rename as the first one above, now that the target's name is free.
    EXPECT_EQ(fs->rename_no_replace((folder + "gorlu.dat").c_str(), (folder + "$gorlu$").c_str(), &left), 0);
    EXPECT_EQ(text_of(folder + "$gorlu$"), "text");
    EXPECT_EQ(fs->rename_no_replace((folder + "missing").c_str(), (folder + "x").c_str(), &left), -ERROR_FILE_NOT_FOUND);
}

TEST_F(WindowsServices, TellsWhatStandsUnderAName) {
    put("gorlu.dat", "12345");
    put("other", "x");
    file_info info, other;
    // stat_file answers 1 when something stands under the name, 0 when nothing does.
    ASSERT_EQ(fs->stat_file((folder + "GORLU.DAT").c_str(), &info), 1) << "the file system ignores letter case";
    EXPECT_TRUE(info.is_regular);
    EXPECT_TRUE(info.is_writable);
    EXPECT_EQ(info.size, 5u);
    ASSERT_TRUE(info.has_id);
    ASSERT_EQ(fs->stat_file((folder + "other").c_str(), &other), 1);
    EXPECT_FALSE(other.id.device == info.id.device && other.id.inode == info.id.inode) << "two files, two ids";
    file_id same;
    // Asked by the other spelling, identify_name must give the id that stat_file found under the
    // upper-case one.
    ASSERT_EQ(fs->identify_name((folder + "gorlu.dat").c_str(), &same), 1);
    EXPECT_TRUE(same.device == info.id.device && same.inode == info.id.inode);

    ASSERT_TRUE(SetFileAttributesA((folder + "other").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(fs->stat_file((folder + "other").c_str(), &other), 1);
    EXPECT_FALSE(other.is_writable) << "the read-only attribute";
    ASSERT_TRUE(CreateDirectoryA((folder + "sub").c_str(), nullptr));
    ASSERT_EQ(fs->stat_file((folder + "sub").c_str(), &other), 1);
    EXPECT_FALSE(other.is_regular) << "a folder";
    RemoveDirectoryA((folder + "sub").c_str());
    EXPECT_EQ(fs->stat_file((folder + "missing").c_str(), &other), 0);
    // A missing folder on the way counts as "nothing there", just like a missing file, and not as
    // an error.
    EXPECT_EQ(fs->stat_file((folder + "no-folder\\gorlu.dat").c_str(), &other), 0);
    EXPECT_EQ(fs->identify_name((folder + "missing").c_str(), &same), 0);
}

TEST_F(WindowsServices, FindsTheOneNameThatMatchesIgnoringCase) {
    put("GORLU.DAT", "text");
    char found[PATH_BUFFER_SIZE];
    // The name is handed back as the disk spells it, not as it was asked for.
    ASSERT_EQ(fs->find_ignoring_case((folder + "gorlu.dat").c_str(), found, sizeof found), 1);
    EXPECT_EQ(std::string(found), folder + "GORLU.DAT");
    EXPECT_EQ(fs->find_ignoring_case((folder + "$gorlu$").c_str(), found, sizeof found), 0);
    EXPECT_EQ(fs->find_ignoring_case((folder + "no-folder\\gorlu.dat").c_str(), found, sizeof found), 0);
    // A buffer of folder.size() bytes cannot hold even the folder and a terminating zero, so the
    // call must fail rather than hand back a shortened path.
    EXPECT_LT(fs->find_ignoring_case((folder + "gorlu.dat").c_str(), found, folder.size()), 0) << "no room for the name";
}

TEST_F(WindowsServices, OneRunAtATimeHoldsTheLock) {
    put("gorlu.dat", "text");
    std::string path = folder + "gorlu.dat";
    int lock = fs->lock(path.c_str());
    ASSERT_GE(lock, 0);
    // The lock belongs to the open handle and not to the process, so a second attempt from this
    // same process is refused as another run's would be. That lets one process play both runs.
    EXPECT_EQ(fs->lock(path.c_str()), FILE_LOCKED);
    EXPECT_EQ(text_of(path), "text") << "the lock keeps out other runs, not readers";
    EXPECT_EQ(fs->rename_no_replace(path.c_str(), (folder + "$gorlu$").c_str(), &left), 0) << "the run renames what it holds";
    EXPECT_EQ(fs->lock((folder + "$gorlu$").c_str()), FILE_LOCKED) << "the lock goes with the file";
    EXPECT_EQ(fs->close(lock), 0);
    lock = fs->lock((folder + "$gorlu$").c_str());
    EXPECT_GE(lock, 0);
    EXPECT_EQ(fs->close(lock), 0);
    // The file was renamed above, so nothing stands under this path any more. lock reports that as
    // FILE_CHANGED and not as a Windows error.
    EXPECT_EQ(fs->lock(path.c_str()), FILE_CHANGED);
}

// No program can open the file for writing while a run holds it, and one that has it open so
// already keeps the run out: no write made during a run lands in the text that it deletes.
TEST_F(WindowsServices, TheLockSharesNoWrites) {
    put("gorlu.dat", "text");
    std::string path = folder + "gorlu.dat";
    int lock = fs->lock(path.c_str());
    ASSERT_GE(lock, 0);
    const DWORD ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE writer = CreateFileA(path.c_str(), FILE_APPEND_DATA, ALL, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "opened for writing while the run holds it";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_EQ(text_of(path), "text") << "readers are welcome";
    EXPECT_EQ(fs->close(lock), 0);
    writer = CreateFileA(path.c_str(), FILE_APPEND_DATA, ALL, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(fs->lock(path.c_str()), FILE_LOCKED) << "a program has it open for writing";
    CloseHandle(writer);
    EXPECT_STREQ(fs->error_text(FILE_LOCKED),
                 "another program holds it open or locked (another gorlurw rewriting it, or a program writing it)");
}

// What was read is what was looked up: a size other than the look-up's, or a time of the last
// write or of any change other than at the open, tells of another program's write; times that
// moved before the open (a FAT driver gives a renamed file the time of the rename) do not.
TEST_F(WindowsServices, TellsAChangeSinceTheLookUp) {
    std::string path = folder + "gorlu.dat";
    const LONGLONG SECOND = 10000000, START = 13300000000LL * SECOND;
    struct change {
        const char *what;
        int appended;            // bytes appended after the open; before it, where negative
        LONGLONG written;        // the time of the last write set after it, where nonzero
        LONGLONG moved;          // the time of the last write moved to this before the open
        bool attribute_changed;  // an attribute set after the open, the write time put back
        int result;
    } cases[] = {
        {"untouched", 0, 0, 0, false, 0},
        {"a byte appended", 1, 0, 0, false, FILE_MODIFIED},
        {"a byte appended before the open", -1, 0, 0, false, FILE_MODIFIED},
        {"rewritten in place, the same size", 0, START + 3 * SECOND, 0, false, FILE_MODIFIED},
        {"its times moved before the open", 0, 0, START + 7 * SECOND, false, 0},
        {"changed since it was opened", 0, 0, 0, true, FILE_MODIFIED},
    };
    for (const change &c : cases) {
        put("gorlu.dat", "some text\r\n");
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                                  0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        FILETIME start;
        start.dwLowDateTime = static_cast<DWORD>(START + SECOND / 2);
        start.dwHighDateTime = static_cast<DWORD>((START + SECOND / 2) >> 32);
        ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &start));
        file_info info;
        ASSERT_EQ(fs->stat_file(path.c_str(), &info), 1);
        if (c.moved) {
            FILETIME when = {static_cast<DWORD>(c.moved), static_cast<DWORD>(c.moved >> 32)};
            SetFileTime(file, nullptr, nullptr, &when);
        }
        DWORD put = 0;
        if (c.appended < 0) {
            SetFilePointer(file, 0, nullptr, FILE_END);
            WriteFile(file, "x", 1, &put, nullptr);
        }
        int reader = fs->open_read(path.c_str());
        ASSERT_GE(reader, 0);
        if (c.appended > 0) {
            SetFilePointer(file, 0, nullptr, FILE_END);
            WriteFile(file, "x", 1, &put, nullptr);
        }
        if (c.written) {
            FILETIME when = {static_cast<DWORD>(c.written), static_cast<DWORD>(c.written >> 32)};
            SetFilePointer(file, 0, nullptr, FILE_BEGIN);
            WriteFile(file, "S", 1, &put, nullptr);
            SetFileTime(file, nullptr, nullptr, &when);
        }
        if (c.attribute_changed) {
            Sleep(20);  // the change time has its own tick
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN);
            SetFileTime(file, nullptr, nullptr, &start);
        }
        CloseHandle(file);
        EXPECT_EQ(fs->unchanged_since(reader, &info), c.result) << c.what;
        fs->close(reader);
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
    }
}

TEST_F(WindowsServices, DeletesALockedFileWhileHoldingItsLock) {
    put("$gorlu$", "text");
    std::string path = folder + "$gorlu$";
    int lock = fs->lock(path.c_str());
    ASSERT_GE(lock, 0);
    ASSERT_EQ(fs->remove(path.c_str()), 0);
    file_info info;
    EXPECT_EQ(fs->stat_file(path.c_str(), &info), 0) << "the name is gone at once";
    int other = fs->create_new((folder + "new").c_str());
    ASSERT_GE(other, 0);
    // If the delete freed the number, the new file could receive it, and the run's later close of
    // its lock would close the new file instead.
    EXPECT_NE(other, lock) << "the lock's handle stays taken until the run closes it";
    EXPECT_EQ(fs->close(lock), 0);
    EXPECT_EQ(fs->close(other), 0);
    // A second close of the same number is an error, which shows that the first one really gave it
    // up.
    EXPECT_EQ(fs->close(lock), -ERROR_INVALID_HANDLE);
}

// Another program holds the file open with full sharing (a viewer, an indexer): the delete
// that Windows accepts is the job done, and the name goes, at once or once that program lets go.
TEST_F(WindowsServices, ADeleteThatWindowsAcceptsIsDone) {
    put("$gorlu$", "text");
    std::string path = folder + "$gorlu$";
    // Sharing deletes matters here: without FILE_SHARE_DELETE Windows would refuse the delete with
    // a sharing violation.
    HANDLE viewer = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    int lock = fs->lock(path.c_str());
    ASSERT_GE(lock, 0);
    EXPECT_EQ(fs->remove(path.c_str()), 0) << "Windows accepted the delete";
    // The name may stand until the last handle is closed, so both the lock and the viewer go
    // before the name is checked.
    EXPECT_EQ(fs->close(lock), 0);
    CloseHandle(viewer);
    file_info info;
    EXPECT_EQ(fs->stat_file(path.c_str(), &info), 0) << "the name is gone once the viewer has let go";
}

// A second name of a file that keeps its first: deleting it leaves the lock on the file, so that
// no other run takes the file meanwhile.
TEST_F(WindowsServices, DroppingASecondNameKeepsTheLock) {
    put("gorlu.dat", "text");
    ASSERT_TRUE(CreateHardLinkA((folder + "$gorlu$").c_str(), (folder + "gorlu.dat").c_str(), nullptr));
    int lock = fs->lock((folder + "gorlu.dat").c_str());
    ASSERT_GE(lock, 0);
    EXPECT_EQ(fs->remove((folder + "$gorlu$").c_str()), 0);
    file_info info;
    EXPECT_EQ(fs->stat_file((folder + "$gorlu$").c_str(), &info), 0) << "the second name is gone once the delete is done";
    // Asked through the name that stays, because the lock is on the file and not on the name that
    // was deleted.
    EXPECT_EQ(fs->lock((folder + "gorlu.dat").c_str()), FILE_LOCKED) << "the lock still holds the file";
    EXPECT_EQ(fs->close(lock), 0);
    EXPECT_EQ(text_of(folder + "gorlu.dat"), "text");
}

TEST_F(WindowsServices, FlushesFilesFoldersAndReadHandles) {
    put("gorlu.dat", "text");
    int handle = fs->open_read((folder + "gorlu.dat").c_str());
    ASSERT_GE(handle, 0);
    // Windows flushes a file only through a handle with write access, which the handle from
    // open_read need not have.
    EXPECT_EQ(fs->sync(handle), 0) << "a read handle is flushed through one that may write";
    EXPECT_EQ(fs->close(handle), 0);
    // sync_folder takes the path of a file and flushes the folder that holds it.
    EXPECT_EQ(fs->sync_folder((folder + "gorlu.dat").c_str()), 0);
    file_info source = {};
    // Two attributes with different fates: hidden is carried over to the new file, read-only is
    // left out.
    source.permissions = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;
    handle = fs->create_new((folder + "copy").c_str());
    ASSERT_GE(handle, 0);
    EXPECT_EQ(fs->copy_attributes(handle, -1, &source), 0);
    EXPECT_EQ(fs->close(handle), 0);
    DWORD attributes = GetFileAttributesA((folder + "copy").c_str());
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_FALSE(attributes & FILE_ATTRIBUTE_READONLY) << "the new file must stay writable";
}

// While the run holds its folder, no other program can rename it away, so that the path keeps
// naming the folder the run looked at.
TEST_F(WindowsServices, AHeldFolderCannotBeRenamedAway) {
    put("gorlu.dat", "text");
    // The path without its closing backslash, so that "-moved" extends the folder's own name
    // instead of naming something inside it.
    std::string held = folder.substr(0, folder.size() - 1), moved = held + "-moved";
    ASSERT_EQ(fs->hold_folder((folder + "gorlu.dat").c_str()), 0);
    EXPECT_FALSE(MoveFileA(held.c_str(), moved.c_str())) << "renamed while held";
    EXPECT_EQ(fs->rename_no_replace((folder + "gorlu.dat").c_str(), (folder + "$gorlu$").c_str(), &left), 0)
        << "the run itself renames in it";
    EXPECT_EQ(fs->sync_folder((folder + "$gorlu$").c_str()), 0);
    fs->release_folder();
    ASSERT_TRUE(MoveFileA(held.c_str(), moved.c_str())) << "free once let go";
    // Moved back so that TearDown finds the folder under its first name.
    ASSERT_TRUE(MoveFileA(moved.c_str(), held.c_str()));
    EXPECT_EQ(fs->hold_folder((folder + "no-folder\\gorlu.dat").c_str()), 1) << "no such folder";
}

TEST_F(WindowsServices, TakesPathsBeyondTheOldLimit) {
    std::string deep = folder;
    // Each pass adds 29 characters, so the path ends between 300 and 328, past the 260 of
    // MAX_PATH.
    while (deep.size() < 300) {
        deep += "a-folder-name-of-some-length\\";
        // The prefix lifts the length limit for this direct call. The services below get the path
        // without it and have to cope with the length themselves.
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + std::wstring(deep.begin(), deep.end())).c_str(), nullptr)) << deep.size();
    }
    std::string path = deep + "gorlu.dat";
    int handle = fs->create_new(path.c_str());
    ASSERT_GE(handle, 0) << fs->error_text(handle);
    ASSERT_EQ(fs->close(handle), 0);
    file_info info;
    EXPECT_EQ(fs->stat_file(path.c_str(), &info), 1);
    EXPECT_EQ(fs->rename_no_replace(path.c_str(), (deep + "$gorlu$").c_str(), &left), 0);
    EXPECT_EQ(fs->sync_folder((deep + "$gorlu$").c_str()), 0);
    EXPECT_EQ(fs->remove((deep + "$gorlu$").c_str()), 0);
    // Takes the folders away from the innermost outwards, since each must be empty to go. The
    // search starts before the closing backslash and keeps the one it finds: "C:\t\a\" becomes
    // "C:\t\". It stops at the fixture's own folder, which TearDown removes.
    while (deep.size() > folder.size()) {
        RemoveDirectoryW((L"\\\\?\\" + std::wstring(deep.begin(), deep.end())).c_str());
        deep.erase(deep.rfind('\\', deep.size() - 2) + 1);
    }
}

// Whole runs on a real folder, as gorlurw.exe makes them.
class WindowsRuns : public WindowsServices {
  protected:
    const std::string BEFORE = "# drop\r\nkeep\r\n";
    const std::string AFTER = "keep\r\n";
    std::string said;  // the message of the last run, if it failed
    int run(const file_services *with) {
        static rewrite_outcome outcome;
        const char *argv[] = {"gorlurw", folder.c_str()};
        int status = rewrite_data_file(2, argv, with, &outcome);
        static char line[MESSAGE_BUFFER_SIZE];
        said.assign(line, format_failure(&outcome, with, line, sizeof line));
        return status;
    }
    bool stands(const std::string &name) { return GetFileAttributesA((folder + name).c_str()) != INVALID_FILE_ATTRIBUTES; }
};

// A program (an explorer window, a backup tool) that holds the folder open sharing only reads:
// the folder cannot be flushed, and the run goes on as where the user may not flush it.
TEST_F(WindowsRuns, GoOnWhileAnotherProgramHoldsTheFolderSharingReads) {
    put("gorlu.dat", BEFORE);
    HANDLE holder =
        CreateFileA(folder.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(run(fs), EXIT_DONE) << said;
    CloseHandle(holder);
    EXPECT_EQ(text_of(folder + "gorlu.dat"), AFTER);
    EXPECT_FALSE(stands("$gorlu$"));
}

// Another run has moved the text aside; this one finds only "$gorlu$". Just before this run
// takes its lock, the other one writes its new "gorlu.dat" and deletes its "$gorlu$", whose name
// stands until a viewer that holds the file lets go: that "$gorlu$" is no leftover to finish,
// and this run looks again rather than meeting the other's new file.
std::string pending_folder;
// Kept outside the fixture because the replacement services are plain functions with no object to
// hold state. other_run is also the trigger: while it is a valid handle, the other run has yet to
// act.
HANDLE other_run = INVALID_HANDLE_VALUE, viewer = INVALID_HANDLE_VALUE;

// Stands in for the lock service and plays the other run once, at the first attempt to lock
// "$gorlu$", before passing the call on to the real lock. Locks on other paths go straight
// through.
int lock_after_the_other_run(const char *path) {
    std::string temp = pending_folder + "$gorlu$";
    if (other_run != INVALID_HANDLE_VALUE && temp == path) {
        HANDLE made = CreateFileA((pending_folder + "gorlu.dat").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        DWORD put = 0;
        WriteFile(made, "keep\r\n", 6, &put, nullptr);
        CloseHandle(made);
        // The viewer must open the file before the delete, because a file marked for deletion
        // cannot be opened again.
        viewer = CreateFileA(temp.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        DeleteFileA(temp.c_str());
        // With the other run's handle closed, the viewer is the last to hold the file, so the
        // pending name now depends on it alone.
        CloseHandle(other_run);
        other_run = INVALID_HANDLE_VALUE;
    }
    return platform_file_services()->lock(path);
}

// The viewer lets go at the run's first pause, so the pending name goes away once the run waits
// before looking again.
void pause_while_the_viewer_lets_go(unsigned milliseconds) {
    if (viewer != INVALID_HANDLE_VALUE) CloseHandle(viewer);
    viewer = INVALID_HANDLE_VALUE;
    platform_file_services()->pause(milliseconds);
}

TEST_F(WindowsRuns, TakeNoOtherRunsPendingDeleteForALeftover) {
    put("$gorlu$", BEFORE);
    pending_folder = folder;
    other_run = CreateFileA((folder + "$gorlu$").c_str(), GENERIC_READ | DELETE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other_run, INVALID_HANDLE_VALUE);
    file_services racing = *fs;
    racing.lock = lock_after_the_other_run;
    racing.pause = pause_while_the_viewer_lets_go;
    EXPECT_EQ(run(&racing), EXIT_DONE) << said;
    EXPECT_EQ(text_of(folder + "gorlu.dat"), AFTER);
    EXPECT_FALSE(stands("$gorlu$"));
    EXPECT_EQ(other_run, INVALID_HANDLE_VALUE) << "the other run acted";
}

TEST(WindowsErrors, HaveShortReasons) {
    const file_services *fs = platform_file_services();
    // error_text takes a failure just as a service returned it, negative sign included.
    EXPECT_STREQ(fs->error_text(-ERROR_DISK_FULL), "disk full");
    EXPECT_STREQ(fs->error_text(-ERROR_SHARING_VIOLATION), "another program is using it");
    EXPECT_STREQ(fs->error_text(FILE_INTERRUPTED), "interrupted");
    // A code without a text of its own is shown by its number, with the sign removed.
    EXPECT_STREQ(fs->error_text(-12345), "Windows error 12345");
}

}  // namespace
