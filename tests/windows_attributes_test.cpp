// The Windows services' answers for files that wine cannot make (reparse points of any tag,
// EFS encryption, NTFS compression, 128-bit ReFS ids, a file system that refuses attributes),
// with the calls that tell of them replaced, on a real folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "file_services.h"
#include "system_calls.h"

namespace {

// What the replaced calls report, and what they were asked.
DWORD extra_attributes;             // added to what Windows reports for every file
DWORD reparse_tag;                  // the tag of every reparse point
DWORD new_file_attributes;          // FileBasicInfo of every handle, where nonzero
bool refuse_settings;               // SetFileInformationByHandle fails, as fusefat does under wine
std::vector<DWORD> set_attributes;  // what SetFileInformationByHandle(FileBasicInfo) was given
std::vector<DWORD> created_with;    // the attributes CreateFileW was given for CREATE_NEW
std::vector<DWORD> open_flags;      // the flags CreateFileW was given for a read
std::vector<USHORT> compressions;   // what FSCTL_SET_COMPRESSION was given
bool wide_ids;                      // ids of 128 bits whose low half is the same for every file

BOOL WINAPI attributes_with_extra(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID facts) {
    if (!GetFileAttributesExW(name, level, facts)) return FALSE;
    static_cast<WIN32_FILE_ATTRIBUTE_DATA *>(facts)->dwFileAttributes |= extra_attributes;
    return TRUE;
}

BOOL WINAPI information_ex(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID facts, DWORD size) {
    if (kind == FileAttributeTagInfo) {
        auto *tag = static_cast<FILE_ATTRIBUTE_TAG_INFO *>(facts);
        tag->FileAttributes = FILE_ATTRIBUTE_ARCHIVE | extra_attributes;
        tag->ReparseTag = reparse_tag;
        return TRUE;
    }
    if (kind == FileBasicInfo && new_file_attributes) {
        if (!GetFileInformationByHandleEx(handle, kind, facts, size)) return FALSE;
        static_cast<FILE_BASIC_INFO *>(facts)->FileAttributes = new_file_attributes;
        return TRUE;
    }
    if (kind == FileIdInfo && wide_ids) {
        BY_HANDLE_FILE_INFORMATION real;
        if (!GetFileInformationByHandle(handle, &real)) return FALSE;
        auto *id = static_cast<FILE_ID_INFO *>(facts);
        id->VolumeSerialNumber = real.dwVolumeSerialNumber;
        uint64_t low = 7, high = static_cast<uint64_t>(real.nFileIndexHigh) << 32 | real.nFileIndexLow;
        memcpy(id->FileId.Identifier, &low, 8);
        memcpy(id->FileId.Identifier + 8, &high, 8);
        return TRUE;
    }
    return GetFileInformationByHandleEx(handle, kind, facts, size);
}

BOOL WINAPI information_with_short_ids(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION facts) {
    if (!GetFileInformationByHandle(handle, facts)) return FALSE;
    if (wide_ids) facts->nFileIndexHigh = 0, facts->nFileIndexLow = 7;  // what ReFS leaves of a 128-bit id
    return TRUE;
}

BOOL WINAPI set_information(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID facts, DWORD size) {
    if (kind == FileBasicInfo) {
        set_attributes.push_back(static_cast<FILE_BASIC_INFO *>(facts)->FileAttributes);
        if (refuse_settings) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
    }
    return SetFileInformationByHandle(handle, kind, facts, size);
}

HANDLE WINAPI create_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                          HANDLE model) {
    if (disposition == CREATE_NEW) created_with.push_back(flags);
    if (access == GENERIC_READ) open_flags.push_back(flags);
    // Wine makes no encrypted files: the file is made plain.
    return CreateFileW(name, access, share, security, disposition, flags & ~FILE_ATTRIBUTE_ENCRYPTED, model);
}

BOOL WINAPI device_io_control(HANDLE, DWORD code, LPVOID in, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) {
    if (code != FSCTL_SET_COMPRESSION) return FALSE;
    compressions.push_back(*static_cast<USHORT *>(in));
    return TRUE;
}

class ReplacedCalls : public ::testing::Test {
  protected:
    const file_services *fs = platform_file_services();
    std::string folder;

    void SetUp() override {
        extra_attributes = reparse_tag = new_file_attributes = 0;
        refuse_settings = wide_ids = false;
        set_attributes.clear(), created_with.clear(), open_flags.clear(), compressions.clear();
        windows_calls = {};
        windows_calls.create_file = create_file;
        windows_calls.get_file_attributes = attributes_with_extra;
        windows_calls.get_file_information = information_with_short_ids;
        windows_calls.get_file_information_ex = information_ex;
        windows_calls.set_file_information = set_information;
        windows_calls.device_io_control = device_io_control;
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
        static int count;
        folder =
            std::string(temp) + "gorlurw-calls-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count) + "\\";
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    }
    void TearDown() override {
        windows_calls = {};
        for (const char *name : {"gorlu.dat", "$gorlu$", "new"}) DeleteFileA((folder + name).c_str());
        RemoveDirectoryA(folder.c_str());
    }
    void put(const std::string &name) {
        HANDLE made = CreateFileA((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(made, INVALID_HANDLE_VALUE);
        CloseHandle(made);
    }
    // copy_attributes for a new file, from a file with attributes old.
    int copy_from(DWORD old) {
        int handle = fs->create_new((folder + "new").c_str());
        EXPECT_GE(handle, 0);
        file_info from = {};
        from.permissions = old;
        int result = fs->copy_attributes(handle, -1, &from);
        fs->close(handle);
        DeleteFileA((folder + "new").c_str());
        return result;
    }
};

// Only the tags of links make a reparse point a link; a file that a cloud or deduplication
// filter serves is an ordinary file, and is read as a program reads it, through its filter.
TEST_F(ReplacedCalls, OnlyLinkTagsAreLinks) {
    put("gorlu.dat");
    struct tagged {
        const char *what;
        DWORD tag;
        bool link;
    } cases[] = {
        {"a symbolic link", IO_REPARSE_TAG_SYMLINK, true},
        {"a junction", IO_REPARSE_TAG_MOUNT_POINT, true},
        {"a WSL symbolic link", 0xA000001D, true},
        {"a OneDrive placeholder", 0x9000601A, false},
        {"a deduplicated file", IO_REPARSE_TAG_DEDUP, false},
        {"a file kept by HSM", IO_REPARSE_TAG_HSM, false},
    };
    extra_attributes = FILE_ATTRIBUTE_REPARSE_POINT;
    for (const tagged &c : cases) {
        reparse_tag = c.tag;
        file_info info;
        ASSERT_EQ(fs->stat_file((folder + "gorlu.dat").c_str(), &info), 1) << c.what;
        EXPECT_EQ(info.is_link != 0, c.link) << c.what;
        EXPECT_EQ(info.is_regular != 0, !c.link) << c.what;
        EXPECT_FALSE(info.is_folder) << c.what;
    }
    int handle = fs->open_read((folder + "gorlu.dat").c_str());
    ASSERT_GE(handle, 0);
    fs->close(handle);
    ASSERT_EQ(open_flags.size(), 1u);
    EXPECT_FALSE(open_flags[0] & FILE_FLAG_OPEN_REPARSE_POINT) << "the text is read through the filter that serves it";
}

// An encrypted file's rewrite is created encrypted, and one that cannot be is refused before
// any text is written.
TEST_F(ReplacedCalls, AnEncryptedFileStaysEncrypted) {
    put("gorlu.dat");
    new_file_attributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_ENCRYPTED;
    int lock = fs->lock((folder + "gorlu.dat").c_str());
    ASSERT_GE(lock, 0);
    int handle = fs->create_new((folder + "new").c_str());
    ASSERT_GE(handle, 0);
    fs->close(handle);
    DeleteFileA((folder + "new").c_str());
    fs->close(lock);
    ASSERT_EQ(created_with.size(), 1u);
    EXPECT_TRUE(created_with[0] & FILE_ATTRIBUTE_ENCRYPTED) << "created with the attribute";

    EXPECT_EQ(copy_from(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_ENCRYPTED), 0) << "encrypted like the old one";
    new_file_attributes = FILE_ATTRIBUTE_ARCHIVE;
    EXPECT_EQ(copy_from(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_ENCRYPTED), -static_cast<int>(ERROR_ENCRYPTION_FAILED))
        << "a plain rewrite of an encrypted file";
    created_with.clear();
    put("$gorlu$");
    handle = fs->create_new((folder + "new").c_str());
    fs->close(handle);
    EXPECT_FALSE(created_with.at(0) & FILE_ATTRIBUTE_ENCRYPTED) << "no lock held on an encrypted file";
}

TEST_F(ReplacedCalls, ACompressedFileStaysCompressed) {
    new_file_attributes = FILE_ATTRIBUTE_ARCHIVE;
    EXPECT_EQ(copy_from(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_COMPRESSED), 0);
    EXPECT_EQ(compressions, (std::vector<USHORT>{COMPRESSION_FORMAT_DEFAULT}));
    compressions.clear();
    new_file_attributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_COMPRESSED;  // a compressed folder's
    EXPECT_EQ(copy_from(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_COMPRESSED), 0);
    EXPECT_EQ(copy_from(FILE_ATTRIBUTE_ARCHIVE), 0);
    EXPECT_TRUE(compressions.empty()) << "compressed already, or as its folder has it";
}

// The attributes are set only where they differ, and the changed file gets its archive bit;
// a file system that refuses every setting fails only where something had to be set.
TEST_F(ReplacedCalls, AttributesAreSetOnlyWhereTheyDiffer) {
    struct setting {
        const char *what;
        DWORD old_file, new_file;
        bool refused;
        std::vector<DWORD> set;
        int result;
    } cases[] = {
        {"as it is", FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE, true, {}, 0},
        {"a backup cleared the old file's archive bit", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_ARCHIVE, true, {}, 0},
        {"the new file lacks its archive bit", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL, false, {FILE_ATTRIBUTE_ARCHIVE}, 0},
        {"hidden and system",
         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
         FILE_ATTRIBUTE_ARCHIVE,
         false,
         {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
         0},
        {"hidden, refused",
         FILE_ATTRIBUTE_HIDDEN,
         FILE_ATTRIBUTE_ARCHIVE,
         true,
         {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
         -static_cast<int>(ERROR_GEN_FAILURE)},
        {"read-only is not given", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE, true, {}, 0},
    };
    for (const setting &c : cases) {
        set_attributes.clear();
        new_file_attributes = c.new_file;
        refuse_settings = c.refused;
        EXPECT_EQ(copy_from(c.old_file), c.result) << c.what;
        EXPECT_EQ(set_attributes, c.set) << c.what;
    }
}

// Where ids are 128 bits (ReFS), files whose 64-bit ids agree are still told apart, and two
// names of one file are still one.
TEST_F(ReplacedCalls, WideIdsTellFilesApart) {
    wide_ids = true;
    put("gorlu.dat");
    put("new");
    ASSERT_TRUE(CreateHardLinkA((folder + "$gorlu$").c_str(), (folder + "gorlu.dat").c_str(), nullptr));
    ASSERT_EQ(fs->hold_folder((folder + "gorlu.dat").c_str()), 0);
    file_info data, other, link;
    ASSERT_EQ(fs->stat_file((folder + "gorlu.dat").c_str(), &data), 1);
    ASSERT_EQ(fs->stat_file((folder + "new").c_str(), &other), 1);
    ASSERT_EQ(fs->stat_file((folder + "$gorlu$").c_str(), &link), 1);
    fs->release_folder();
    EXPECT_FALSE(same_file_id(data.id, other.id)) << "two files";
    EXPECT_TRUE(same_file_id(data.id, link.id)) << "two names of one file";
    EXPECT_EQ(data.links, 2u);
}

}  // namespace
