// The Windows services' answers for files that wine cannot make (reparse points of any tag,
// EFS encryption, NTFS compression, 128-bit ReFS ids, a file system that refuses attributes,
// access lists, named streams and extended attributes, deletes that wait, a short write), with
// the calls that tell of them replaced, on a real folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "console_stop.h"
#include "driver.h"
#include "error_text.h"
#include "file_services.h"
#include "message.h"
#include "system_calls.h"

namespace {

// What the replaced calls report, and what they were asked.
DWORD extra_attributes;                // added to what Windows reports for every file
DWORD reparse_tag;                     // the tag of every reparse point
DWORD new_file_attributes;             // FileBasicInfo of every handle, where nonzero
bool refuse_settings;                  // SetFileInformationByHandle fails, as fusefat does under wine
std::vector<DWORD> set_attributes;     // what SetFileInformationByHandle(FileBasicInfo) was given
std::vector<DWORD> created_with;       // the attributes CreateFileW was given for CREATE_NEW
std::vector<DWORD> open_flags;         // the flags CreateFileW was given for a read
std::vector<USHORT> compressions;      // what FSCTL_SET_COMPRESSION was given
bool wide_ids;                         // ids of 128 bits whose low half is the same for every file
std::vector<std::wstring> streams;     // the named streams of every file, where not empty
ULONG ea_size;                         // the size of every file's extended attributes
int short_writes;                      // how many WriteFile calls from now on put one byte less
int grow_lock_after;                   // the size of the file grows by one byte from this many looks on
int pending_looks;                     // how many more looks at "$gorlu$" find it being deleted
bool pending_refused;                  // ... where "access denied" is a refusal, not a delete
NTSTATUS last_status;                  // what RtlGetLastNtStatus answers
bool no_change_times;                  // FileBasicInfo tells no change time, as FAT keeps none
bool no_posix_deletes;                 // FileDispositionInfoEx is refused, as before Windows 10
HANDLE viewer = INVALID_HANDLE_VALUE;  // another program's handle, let go at the viewer_looks'th look
int viewer_looks, looks;
std::wstring swap_on_reopen;  // a file renamed away, another put in its place, as it is locked again
bool swap_before_delete;      // "$gorlu$" renamed away, another put there, as it is opened to delete

bool ends_with(LPCWSTR name, const wchar_t *end) {
    size_t n = wcslen(name), m = wcslen(end);
    return n >= m && _wcsicmp(name + n - m, end) == 0;
}

BOOL WINAPI write_file(HANDLE handle, LPCVOID bytes, DWORD count, LPDWORD put, LPOVERLAPPED overlapped) {
    if (short_writes > 0 && count > 1) {
        --short_writes;
        return WriteFile(handle, bytes, count - 1, put, overlapped);
    }
    return WriteFile(handle, bytes, count, put, overlapped);
}

NTSTATUS NTAPI query_information_file(HANDLE handle, PIO_STATUS_BLOCK status, PVOID facts, ULONG size,
                                      FILE_INFORMATION_CLASS kind) {
    if (kind == static_cast<FILE_INFORMATION_CLASS>(7) && size >= sizeof(ULONG)) {  // FileEaInformation
        *static_cast<ULONG *>(facts) = ea_size;
        return 0;
    }
    return NtQueryInformationFile(handle, status, facts, size, kind);
}

NTSTATUS NTAPI last_nt_status(void) { return last_status; }
const char *wine_version;  // what the replaced wine_get_version answers: null, as on Windows
const char *replaced_wine_version(void) { return wine_version; }

BOOL WINAPI attributes_with_extra(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID facts) {
    if (pending_looks > 0 && ends_with(name, L"$gorlu$")) {
        // Being deleted until the last look, when the other program lets go and the name goes.
        if (--pending_looks == 0 && !pending_refused) DeleteFileW(name);
        if (pending_looks > 0 || pending_refused) {
            last_status = pending_refused ? static_cast<NTSTATUS>(0xC0000022) : static_cast<NTSTATUS>(0xC0000056);
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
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
    if (kind == FileBasicInfo && no_change_times) {
        if (!GetFileInformationByHandleEx(handle, kind, facts, size)) return FALSE;
        static_cast<FILE_BASIC_INFO *>(facts)->ChangeTime.QuadPart = 0;
        return TRUE;
    }
    if (kind == FileBasicInfo && new_file_attributes) {
        if (!GetFileInformationByHandleEx(handle, kind, facts, size)) return FALSE;
        static_cast<FILE_BASIC_INFO *>(facts)->FileAttributes = new_file_attributes;
        return TRUE;
    }
    if (kind == FileStreamInfo && !streams.empty()) {
        auto *at = static_cast<uint8_t *>(facts);
        FILE_STREAM_INFO *last = nullptr;
        for (const std::wstring &name : streams) {
            auto *stream = reinterpret_cast<FILE_STREAM_INFO *>(at);
            stream->NextEntryOffset = 0;
            stream->StreamNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
            stream->StreamSize.QuadPart = 10;
            stream->StreamAllocationSize.QuadPart = 16;
            memcpy(stream->StreamName, name.data(), stream->StreamNameLength);
            size_t used = (sizeof(FILE_STREAM_INFO) + stream->StreamNameLength + 7) & ~size_t(7);
            if (last) last->NextEntryOffset = static_cast<DWORD>(at - reinterpret_cast<uint8_t *>(last));
            last = stream;
            at += used;
        }
        return TRUE;
    }
    if (kind == FileStandardInfo && grow_lock_after > 0 && --grow_lock_after == 0) {
        grow_lock_after = 1;  // and from now on
        if (!GetFileInformationByHandleEx(handle, kind, facts, size)) return FALSE;
        static_cast<FILE_STANDARD_INFO *>(facts)->EndOfFile.QuadPart += 1;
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
    if (no_posix_deletes && kind == static_cast<FILE_INFO_BY_HANDLE_CLASS>(21)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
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
    if (access == 0 && viewer != INVALID_HANDLE_VALUE && ends_with(name, L"$gorlu$") && ++looks == viewer_looks) {
        CloseHandle(viewer);
        viewer = INVALID_HANDLE_VALUE;
    }
    if (swap_before_delete && access == DELETE && ends_with(name, L"$gorlu$")) {
        swap_before_delete = false;
        MoveFileW(name, (std::wstring(name) + L".moved").c_str());
        HANDLE other = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        DWORD put = 0;
        WriteFile(other, "another", 7, &put, nullptr);
        CloseHandle(other);
    }
    if (!swap_on_reopen.empty() && (access & DELETE) && (access & GENERIC_WRITE) && ends_with(name, L"\\gorlu.dat")) {
        MoveFileW(swap_on_reopen.c_str(), (swap_on_reopen + L".old").c_str());
        CloseHandle(CreateFileW(swap_on_reopen.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        swap_on_reopen.clear();
    }
    // Wine makes no encrypted files: the file is made plain.
    return CreateFileW(name, access, share, security, disposition, flags & ~FILE_ATTRIBUTE_ENCRYPTED, model);
}

BOOL WINAPI device_io_control(HANDLE, DWORD code, LPVOID in, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) {
    if (code != FSCTL_SET_COMPRESSION) return FALSE;
    compressions.push_back(*static_cast<USHORT *>(in));
    return TRUE;
}

// The old file's security as the replaced calls tell it: owned by SYSTEM, one entry, for the
// administrators; what the new file was given.
alignas(8) uint8_t old_security[512];
bool old_security_protected, no_security, refuse_security, new_has_old_security;
struct security_setting {
    SECURITY_INFORMATION what;
    bool is_protected;
    std::string list;  // the DACL's bytes
};
std::vector<security_setting> security_set;

void make_old_security() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID system = nullptr, admins = nullptr;
    AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
    AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins);
    alignas(8) static uint8_t list[256];
    InitializeAcl(reinterpret_cast<ACL *>(list), sizeof list, ACL_REVISION);
    AddAccessAllowedAce(reinterpret_cast<ACL *>(list), ACL_REVISION, FILE_ALL_ACCESS, admins);
    SECURITY_DESCRIPTOR absolute;
    InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorOwner(&absolute, system, FALSE);
    SetSecurityDescriptorGroup(&absolute, system, FALSE);
    SetSecurityDescriptorDacl(&absolute, TRUE, reinterpret_cast<ACL *>(list), FALSE);
    if (old_security_protected) SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    DWORD size = sizeof old_security;
    ASSERT_TRUE(MakeSelfRelativeSD(&absolute, old_security, &size));
    FreeSid(system);
    FreeSid(admins);
}

std::string list_of(PSECURITY_DESCRIPTOR security) {
    BOOL present = FALSE, defaulted = FALSE;
    ACL *list = nullptr;
    if (!GetSecurityDescriptorDacl(security, &present, &list, &defaulted) || !present || !list) return "";
    return std::string(reinterpret_cast<char *>(list), list->AclSize);
}

bool is_old_file(HANDLE handle) {
    wchar_t name[MAX_PATH * 2];
    DWORD units = GetFinalPathNameByHandleW(handle, name, MAX_PATH * 2, 0);
    return units > 0 && units < MAX_PATH * 2 && ends_with(name, L"\\gorlu.dat");
}

BOOL WINAPI get_security(HANDLE handle, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR security, DWORD size, LPDWORD needed) {
    bool old = is_old_file(handle);
    if (old && no_security) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (old || new_has_old_security) {
        DWORD length = GetSecurityDescriptorLength(old_security);
        *needed = length;
        if (size < length) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        memcpy(security, old_security, length);
        return TRUE;
    }
    return GetKernelObjectSecurity(handle, what, security, size, needed);
}

BOOL WINAPI set_security(HANDLE, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR security) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(security, &control, &revision);
    security_set.push_back({what, (control & SE_DACL_PROTECTED) != 0, list_of(security)});
    if (refuse_security) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

class ReplacedCalls : public ::testing::Test {
  protected:
    const file_services *fs = platform_file_services();
    std::string folder;

    void SetUp() override {
        extra_attributes = reparse_tag = new_file_attributes = 0;
        refuse_settings = wide_ids = pending_refused = no_posix_deletes = swap_before_delete = no_change_times = false;
        streams.clear();
        ea_size = 0;
        short_writes = grow_lock_after = pending_looks = viewer_looks = looks = 0;
        last_status = 0;
        swap_on_reopen.clear();
        set_attributes.clear(), created_with.clear(), open_flags.clear(), compressions.clear();
        windows_calls = {};
        windows_calls.create_file = create_file;
        windows_calls.get_file_attributes = attributes_with_extra;
        windows_calls.get_file_information = information_with_short_ids;
        windows_calls.get_file_information_ex = information_ex;
        windows_calls.set_file_information = set_information;
        windows_calls.device_io_control = device_io_control;
        windows_calls.write_file = write_file;
        windows_calls.query_information_file = query_information_file;
        windows_calls.last_nt_status = last_nt_status;
        windows_calls.wine_version = replaced_wine_version;
        wine_version = nullptr;
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
        static int count;
        folder =
            std::string(temp) + "gorlurw-calls-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count) + "\\";
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    }
    void TearDown() override {
        windows_calls = {};
        if (viewer != INVALID_HANDLE_VALUE) CloseHandle(viewer);
        viewer = INVALID_HANDLE_VALUE;
        for (const char *name : {"gorlu.dat", "$gorlu$", "new", "gorlu.dat.old", "$gorlu$.moved"})
            DeleteFileA((folder + name).c_str());
        RemoveDirectoryA(folder.c_str());
    }
    void put(const std::string &name, const std::string &text = "") {
        HANDLE made = CreateFileA((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(made, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        WriteFile(made, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
        CloseHandle(made);
    }
    std::string text_of(const std::string &name) {
        HANDLE file = CreateFileA((folder + name).c_str(), GENERIC_READ, 7, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return "(none)";
        std::string text;
        char bytes[4096];
        DWORD got = 0;
        while (ReadFile(file, bytes, sizeof bytes, &got, nullptr) && got > 0) text.append(bytes, got);
        CloseHandle(file);
        return text;
    }
    bool stands(const std::string &name) { return GetFileAttributesA((folder + name).c_str()) != INVALID_FILE_ATTRIBUTES; }
    std::string said;  // the message of the last run, if it failed
    int run(const file_services *with) {
        static rewrite_outcome outcome;
        const char *argv[] = {"gorlurw", folder.c_str()};
        int status = rewrite_data_file(2, argv, with, &outcome);
        static char line[MESSAGE_BUFFER_SIZE];
        said.assign(line, format_failure(&outcome, with, line, sizeof line));
        return status;
    }
    // copy_attributes for a new file from "gorlu.dat", through the lock on it.
    int copy_from_locked() {
        int lock = fs->lock((folder + "gorlu.dat").c_str());
        EXPECT_GE(lock, 0);
        int handle = fs->create_new((folder + "new").c_str());
        EXPECT_GE(handle, 0);
        file_info from = {};
        int result = fs->copy_attributes(handle, lock, &from);
        fs->close(handle);
        fs->close(lock);
        DeleteFileA((folder + "new").c_str());
        return result;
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
        {"a name surrogate of a later Windows", 0xA0000019, true},
        {"another name surrogate", 0xA0000027, true},
        {"a third name surrogate", 0xA0000010, true},
        {"a tag that names no other file", 0x80000023, false},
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

// The rewrite gets the old file's access list, protected from its folder's if the old one's was,
// before any text is written; one it cannot get is refused, unless the file system keeps no
// list of its own (FAT) and the new file has the old one's already. Under wine, where a list
// given widens the Unix permissions, a list the new file lacks is refused.
TEST_F(ReplacedCalls, TheRewriteGetsTheOldAccessList) {
    struct setting {
        const char *what;
        bool is_protected, none, refused, new_has_it;
        const char *wine;
        int result;
        bool list_given;
    } cases[] = {
        {"a protected list", true, false, false, false, nullptr, 0, true},
        {"a list that inherits", false, false, false, false, nullptr, 0, true},
        {"a list that cannot be given", true, false, true, false, nullptr, -static_cast<int>(ERROR_ACCESS_DENIED), true},
        {"a file system that keeps none of its own", false, false, true, true, nullptr, 0, true},
        {"no security on the file system", false, true, false, false, nullptr, 0, false},
        {"under wine, a list the new file lacks", false, false, false, false, "8.0", WINDOWS_WINE_WIDENS, false},
        {"under wine, the new file's own list", false, false, false, true, "8.0", 0, false},
    };
    put("gorlu.dat");
    windows_calls.get_security = get_security;
    windows_calls.set_security = set_security;
    for (const setting &c : cases) {
        old_security_protected = c.is_protected;
        no_security = c.none;
        refuse_security = c.refused;
        new_has_old_security = c.new_has_it;
        wine_version = c.wine;
        make_old_security();
        security_set.clear();
        EXPECT_EQ(copy_from_locked(), c.result) << c.what;
        bool given = false;
        for (const security_setting &set : security_set) {
            if (!(set.what & DACL_SECURITY_INFORMATION)) continue;
            given = true;
            EXPECT_EQ(set.is_protected, c.is_protected) << c.what;
            EXPECT_EQ(set.list, list_of(old_security)) << c.what << ": the old file's own list";
        }
        EXPECT_EQ(given, c.list_given) << c.what;
    }
}

// A file whose named streams or extended attributes a new file would not have is refused, and
// the run leaves the folder as it found it.
TEST_F(ReplacedCalls, WhatTheRewriteWouldLoseIsRefused) {
    struct carried {
        const char *what;
        std::vector<std::wstring> streams;
        ULONG ea_size;
        int result;
    } cases[] = {
        {"the text alone", {L"::$DATA"}, 0, 0},
        {"a Zone.Identifier stream", {L"::$DATA", L":Zone.Identifier:$DATA"}, 0, WINDOWS_HAS_STREAMS},
        {"notes beside the text", {L"::$DATA", L":notes:$DATA"}, 0, WINDOWS_HAS_STREAMS},
        {"WSL's extended attributes", {L"::$DATA"}, 48, WINDOWS_HAS_EAS},
    };
    put("gorlu.dat");
    for (const carried &c : cases) {
        streams = c.streams;
        ea_size = c.ea_size;
        EXPECT_EQ(copy_from_locked(), c.result) << c.what;
    }
    DeleteFileA((folder + "gorlu.dat").c_str());
    put("gorlu.dat", "# drop\r\nkeep\r\n");
    streams = {L"::$DATA", L":Zone.Identifier:$DATA"};
    ea_size = 0;
    EXPECT_EQ(run(fs), EXIT_FAILED);
    EXPECT_NE(said.find("gorlu.dat: cannot give it the old file's owner, permissions and attributes: the old file has named"
                        " streams"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("; nothing was changed"), std::string::npos) << said;
    EXPECT_EQ(text_of("gorlu.dat"), "# drop\r\nkeep\r\n");
    EXPECT_FALSE(stands("$gorlu$"));
}

// Where the file system keeps no change time (FAT), a same-size rewrite is told by its time of
// the last write.
TEST_F(ReplacedCalls, FatsWriteTimeTellsARewrite) {
    put("gorlu.dat", "some text");
    no_change_times = true;
    file_info info;
    ASSERT_EQ(fs->stat_file((folder + "gorlu.dat").c_str(), &info), 1);
    int reader = fs->open_read((folder + "gorlu.dat").c_str());
    ASSERT_GE(reader, 0);
    EXPECT_EQ(fs->unchanged_since(reader, &info), 0);
    HANDLE file = CreateFileA((folder + "gorlu.dat").c_str(), GENERIC_WRITE, 7, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD put = 0;
    WriteFile(file, "S", 1, &put, nullptr);
    FILETIME later = {0x12345678, 0x01d00000};
    SetFileTime(file, nullptr, nullptr, &later);
    CloseHandle(file);
    EXPECT_EQ(fs->unchanged_since(reader, &info), FILE_MODIFIED);
    fs->close(reader);
    fs->release_folder();
}

// A write that puts less than it was given fails the run, and the folder is as it was.
TEST_F(ReplacedCalls, AShortWriteFailsTheRun) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "# drop\r\nkeep " + std::to_string(i) + "\r\n";
    put("gorlu.dat", text);
    short_writes = 1;
    EXPECT_EQ(run(fs), EXIT_FAILED);
    EXPECT_NE(said.find(": disk full; nothing was changed"), std::string::npos) << said;
    EXPECT_EQ(text_of("gorlu.dat"), text);
    EXPECT_FALSE(stands("$gorlu$"));
    EXPECT_FALSE(stands("new"));
}

// A write that lands in the old text after the run has found it unchanged, while the rewrite
// is written out or while the delete waits for its last handle, keeps the old text: the delete
// looks once more, and again once it is asked for, where it can still be taken back.
TEST_F(ReplacedCalls, AWriteAfterTheCheckKeepsTheOldText) {
    // The check's look is the first; the delete's are the second and the third.
    for (int grown_at : {2, 3}) {
        put("gorlu.dat", "# drop\r\nkeep\r\n");
        grow_lock_after = grown_at;
        no_posix_deletes = true;
        EXPECT_EQ(run(fs), EXIT_FAILED) << grown_at;
        EXPECT_NE(said.find("$gorlu$: cannot delete: another program changed it during the run;"), std::string::npos) << said;
        EXPECT_EQ(text_of("gorlu.dat"), "keep\r\n") << grown_at;
        EXPECT_EQ(text_of("$gorlu$"), "# drop\r\nkeep\r\n") << grown_at;
        DeleteFileA((folder + "gorlu.dat").c_str());
        DeleteFileA((folder + "$gorlu$").c_str());
    }
}

// Where deletes are not POSIX ones, a name whose file is being deleted answers "access denied":
// it is taken for gone, once it has gone or after a second; a refusal is still one.
TEST_F(ReplacedCalls, ANameBeingDeletedIsGone) {
    struct pending {
        const char *what;
        int looks;
        bool refused;
        int result;
    } cases[] = {
        {"gone after three looks", 3, false, 0},
        {"still going after a second", 1000, false, 0},
        {"refused", 1000, true, -static_cast<int>(ERROR_ACCESS_DENIED)},
    };
    for (const pending &c : cases) {
        put("$gorlu$");
        pending_looks = c.looks;
        pending_refused = c.refused;
        file_info info;
        EXPECT_EQ(fs->stat_file((folder + "$gorlu$").c_str(), &info), c.result) << c.what;
        pending_looks = 0;
        DeleteFileA((folder + "$gorlu$").c_str());
    }
    // Another run's "$gorlu$", going as this run starts: the run goes on.
    put("gorlu.dat", "# drop\r\nkeep\r\n");
    put("$gorlu$", "another run's old text\r\n");
    pending_looks = 2;
    pending_refused = false;
    EXPECT_EQ(run(fs), EXIT_DONE) << said;
    EXPECT_EQ(text_of("gorlu.dat"), "keep\r\n");
    EXPECT_FALSE(stands("$gorlu$"));
}

// Where a delete waits for every handle on the file, another program's handle keeps the name
// a moment: the delete waits until it has gone.
TEST_F(ReplacedCalls, ADeleteWaitsUntilTheNameHasGone) {
    put("$gorlu$", "text");
    no_posix_deletes = true;
    viewer = CreateFileA((folder + "$gorlu$").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    viewer_looks = 5;  // the viewer lets go at the fifth look at the name
    int lock = fs->lock((folder + "$gorlu$").c_str());
    ASSERT_GE(lock, 0);
    EXPECT_EQ(fs->remove((folder + "$gorlu$").c_str()), 0);
    EXPECT_FALSE(stands("$gorlu$")) << "gone when the delete returns";
    EXPECT_GE(looks, 5);
    fs->close(lock);
}

// The name to delete is opened and checked to be the file locked: another file that another
// program put under it meanwhile is left alone.
TEST_F(ReplacedCalls, OnlyTheFileLockedIsDeleted) {
    put("gorlu.dat", "text");
    int lock = fs->lock((folder + "gorlu.dat").c_str());
    ASSERT_GE(lock, 0);
    int left = 0;
    ASSERT_EQ(fs->rename_no_replace((folder + "gorlu.dat").c_str(), (folder + "$gorlu$").c_str(), &left), 0);
    swap_before_delete = true;
    EXPECT_LT(fs->remove((folder + "$gorlu$").c_str()), 0);
    EXPECT_EQ(text_of("$gorlu$"), "another");
    EXPECT_EQ(text_of("$gorlu$.moved"), "text");
    fs->close(lock);
}

// Dropping a second name of a file whose first the run holds: the lock is taken again on the
// first once the second has gone, and only if the first still names the same file.
TEST_F(ReplacedCalls, TheLockIsTakenAgainOnlyOnTheSameFile) {
    put("gorlu.dat", "text");
    ASSERT_TRUE(CreateHardLinkA((folder + "$gorlu$").c_str(), (folder + "gorlu.dat").c_str(), nullptr));
    no_posix_deletes = true;
    ASSERT_EQ(fs->hold_folder((folder + "gorlu.dat").c_str()), 0);
    int lock = fs->lock((folder + "gorlu.dat").c_str());
    ASSERT_GE(lock, 0);
    std::string data = folder + "gorlu.dat";
    swap_on_reopen.assign(data.begin(), data.end());  // another program renames it away, saves another
    EXPECT_LT(fs->remove((folder + "$gorlu$").c_str()), 0) << "the file under the name is another";
    EXPECT_FALSE(stands("$gorlu$"));
    EXPECT_EQ(text_of("gorlu.dat.old"), "text");
    int other = fs->lock(data.c_str());
    EXPECT_GE(other, 0) << "no lock is held on the other file";
    fs->close(other);
    fs->close(lock);
    fs->release_folder();
}

// A console program that a service or a scheduled task runs is sent the logoff event whenever
// any user logs off: it does not stop the run.
TEST(ConsoleEvents, ALogoffIsNoStop) {
    EXPECT_FALSE(on_console_event(CTRL_LOGOFF_EVENT));
    EXPECT_FALSE(console_stop_requested());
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
