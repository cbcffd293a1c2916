// File services over the Win32 wide-character API. Paths arrive as UTF-8 and are handed to
// Windows as UTF-16, in the \\?\ form once they are too long for the plain one.
#include "file_services.h"

#include <windows.h>

#include "console_stop.h"
#include "error_text.h"
#include "system_calls.h"
#include "wide_text.h"

windows_system_calls windows_calls;

namespace {

// The call that the table holds, else Windows's own.
template <typename Call>
Call chosen(Call replaced, Call own) {
    return replaced ? replaced : own;
}

// Win32 codes are small and positive; the seam's errors are their negatives.
int last_error() {
    DWORD code = GetLastError();
    return code == 0 ? -static_cast<int>(ERROR_GEN_FAILURE) : -static_cast<int>(code);
}

bool missing(int error) {
    return error == -static_cast<int>(ERROR_FILE_NOT_FOUND) || error == -static_cast<int>(ERROR_PATH_NOT_FOUND);
}

// How often, and how long apart, a name whose file is being deleted is looked at until it goes:
// where deletes wait for the file's last handle, another program (a viewer, an indexer, another
// run) keeps the name a moment.
enum { DELETE_WAITS = 100, DELETE_WAIT_MS = 10 };

const NTSTATUS DELETE_PENDING_STATUS = static_cast<NTSTATUS>(0xC0000056);

// Whether the call that has just failed with code met a name whose file is being deleted. Where
// deletes are not POSIX ones (FAT, exFAT, SMB, Windows before 10), Windows says "access denied"
// for it, and only the call's own status tells it from a refusal.
bool delete_pending(DWORD code) {
    if (code == ERROR_DELETE_PENDING) return true;
    return code == ERROR_ACCESS_DENIED && chosen(windows_calls.last_nt_status, RtlGetLastNtStatus)() == DELETE_PENDING_STATUS;
}

bool is_separator(char c) { return c == '\\' || c == '/' || c == ':'; }

// The length of path's folder part, separator included (0 for a bare name).
size_t folder_length(const char *path) {
    size_t length = 0;
    for (size_t i = 0; path[i]; ++i)
        if (is_separator(path[i])) length = i + 1;
    return length;
}

size_t text_length(const char *text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// Beyond this many units the plain form of a path may fail (MAX_PATH, less room for a name
// that a folder's path must leave); the \\?\ form takes up to WIDE_PATH_SIZE.
enum { PLAIN_PATH_LIMIT = 248 };

wchar_t given[WIDE_PATH_SIZE];
wchar_t system_paths[2][WIDE_PATH_SIZE];

// The first length bytes of path as Windows takes them, in slot (0 or 1) of the static
// buffers; null with *error set if it cannot be.
const wchar_t *system_path(const char *path, size_t length, int slot, int *error) {
    wchar_t *out = system_paths[slot];
    int units = utf8_to_utf16(path, length, out, WIDE_PATH_SIZE);
    if (units < 0) {
        *error = -static_cast<int>(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    bool extended = out[0] == L'\\' && out[1] == L'\\' && (out[2] == L'?' || out[2] == L'.') && out[3] == L'\\';
    if (extended) {
        // Windows takes such a path as it stands, where "/" is no separator and no name may hold it.
        for (int i = 4; i < units; ++i)
            if (out[i] == L'/') {
                *error = -static_cast<int>(ERROR_INVALID_NAME);
                return nullptr;
            }
        return out;
    }
    // A relative path is as long as the current folder makes it.
    bool relative = !(out[0] == L'\\' || out[0] == L'/' || (out[0] && out[1] == L':' && (out[2] == L'\\' || out[2] == L'/')));
    if (units < PLAIN_PATH_LIMIT && (!relative || GetFullPathNameW(out, 0, nullptr, nullptr) < PLAIN_PATH_LIMIT)) return out;
    // The \\?\ form is taken as it stands, so the path is made absolute and plain first.
    for (int i = 0; i <= units; ++i) given[i] = out[i];
    DWORD full = GetFullPathNameW(given, WIDE_PATH_SIZE - 8, out + 4, nullptr);
    if (full == 0 || full >= WIDE_PATH_SIZE - 8) {
        *error = full == 0 ? last_error() : -static_cast<int>(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    const wchar_t *head = L"\\\\?\\";
    if (out[4] == L'\\' && out[5] == L'\\') {  // \\server\share\... becomes \\?\UNC\server\share\...
        if (full + 6 >= WIDE_PATH_SIZE) {
            *error = -static_cast<int>(ERROR_FILENAME_EXCED_RANGE);
            return nullptr;
        }
        for (DWORD i = full + 1; i-- > 2;) out[i + 6] = out[i + 4];
        head = L"\\\\?\\UNC\\";
    }
    for (int i = 0; head[i]; ++i) out[i] = head[i];
    return out;
}

const wchar_t *whole_path(const char *path, int slot, int *error) { return system_path(path, text_length(path), slot, error); }

// The tool's small handles stand for Windows handles, with what each is for: flushing a read
// handle needs a second handle that may write, and deleting a locked file goes through its lock.
enum { HANDLE_SLOTS = 16 };
enum handle_use { FOR_WRITING, FOR_READING, FOR_LOCKING };
// A lock whose file was deleted through it: the slot stays taken until the tool closes it.
HANDLE const RELEASED = INVALID_HANDLE_VALUE;
struct open_file {
    HANDLE handle;
    handle_use use;
    LONGLONG written, changed;  // a read handle's file: its last write and change times when opened
    // A lock's file, as identified when the lock was taken: wine loses a handle's volume once
    // another handle renames its file, so it is not asked again.
    int has_id;
    file_id id;
} files[HANDLE_SLOTS];

// What this run last found a file unchanged as, by id: its delete checks once more, so that a
// write made while the rewrite was written out is not deleted with the old text.
struct checked_file {
    int known;
    file_id id;
    LONGLONG size, written, changed;
} checked[2];  // the text aside, and the data file it was compared with

int keep_handle(HANDLE handle, handle_use use) {
    for (int i = 0; i < HANDLE_SLOTS; ++i) {
        if (files[i].handle) continue;
        files[i].handle = handle;
        files[i].use = use;
        files[i].written = files[i].changed = 0;
        files[i].has_id = 0;
        return i;
    }
    CloseHandle(handle);
    return -static_cast<int>(ERROR_TOO_MANY_OPEN_FILES);
}

HANDLE handle_of(int handle) {
    HANDLE h = handle >= 0 && handle < HANDLE_SLOTS ? files[handle].handle : nullptr;
    return h == RELEASED ? nullptr : h;
}

const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ReFS numbers its files in 128 bits, which the tool's 64-bit ids cannot hold: such an id gets
// the number of its entry in this table, which a run starts afresh (hold_folder), so that two
// files are never taken for one. The 32-bit volume serial of the other ids is below 2^32.
enum { WIDE_IDS = 64 };
const uint64_t WIDE_ID_DEVICE = 1ull << 32;
struct wide_id {
    uint64_t volume, low, high;
} wide_ids[WIDE_IDS];
int wide_id_count;

int number_wide_id(const FILE_ID_INFO &facts, file_id *id) {
    uint64_t low = 0, high = 0;
    __builtin_memcpy(&low, facts.FileId.Identifier, 8);
    __builtin_memcpy(&high, facts.FileId.Identifier + 8, 8);
    int i = 0;
    while (i < wide_id_count &&
           !(wide_ids[i].volume == facts.VolumeSerialNumber && wide_ids[i].low == low && wide_ids[i].high == high))
        ++i;
    if (i == WIDE_IDS) return -static_cast<int>(ERROR_TOO_MANY_OPEN_FILES);
    if (i == wide_id_count) wide_ids[wide_id_count++] = {facts.VolumeSerialNumber, low, high};
    id->device = WIDE_ID_DEVICE;
    id->inode = static_cast<uint64_t>(i);
    return 1;
}

int identify_handle(HANDLE handle, file_id *id, uint32_t *links = nullptr) {
    BY_HANDLE_FILE_INFORMATION facts;
    if (!chosen(windows_calls.get_file_information, GetFileInformationByHandle)(handle, &facts)) return last_error();
    id->device = facts.dwVolumeSerialNumber;
    id->inode = static_cast<uint64_t>(facts.nFileIndexHigh) << 32 | facts.nFileIndexLow;
    if (links) *links = facts.nNumberOfLinks;
    // The whole id, where the volume gives it (Windows 8 and later): on ReFS, nFileIndex is
    // only part of it.
    FILE_ID_INFO whole;
    if (!chosen(windows_calls.get_file_information_ex, GetFileInformationByHandleEx)(handle, FileIdInfo, &whole, sizeof whole))
        return 1;
    uint64_t high = 0;
    __builtin_memcpy(&high, whole.FileId.Identifier + 8, 8);
    if (high != 0) return number_wide_id(whole, id);
    __builtin_memcpy(&id->inode, whole.FileId.Identifier, 8);
    return 1;
}

// The id of the file that file (a lock) holds: 1, 0 where the platform cannot tell, or <0.
int locked_id(const open_file &file, file_id *id) {
    if (!file.has_id) return identify_handle(file.handle, id);
    *id = file.id;
    return 1;
}

int identify(int handle, file_id *id) {
    if (handle_of(handle) && files[handle].use == FOR_LOCKING) return locked_id(files[handle], id);
    return identify_handle(handle_of(handle), id);
}

// Fills id (and links) for what stands under the Windows path wide: 1, 0 if nothing does, or <0.
int identify_wide(const wchar_t *wide, file_id *id, uint32_t *links) {
    int error = 0;
    // No access asked: only the file's identity is read, whoever holds it open.
    HANDLE handle = chosen(windows_calls.create_file, CreateFileW)(
        wide, 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        error = last_error();
        return missing(error) || delete_pending(code) ? 0 : error;  // a file being deleted is gone
    }
    int result = identify_handle(handle, id, links);
    CloseHandle(handle);
    return result;
}

int identify_name_links(const char *path, file_id *id, uint32_t *links) {
    int error = 0;
    const wchar_t *wide = whole_path(path, 0, &error);
    return wide ? identify_wide(wide, id, links) : error;
}

int identify_name(const char *path, file_id *id) { return identify_name_links(path, id, nullptr); }

// Whether the reparse point at path is a link: 1, 0, or <0.
int is_link_tagged(const char *path) {
    int error = 0;
    const wchar_t *wide = whole_path(path, 1, &error);
    if (!wide) return error;
    HANDLE handle = chosen(windows_calls.create_file, CreateFileW)(
        wide, 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        return delete_pending(code) ? -static_cast<int>(ERROR_FILE_NOT_FOUND) : last_error();
    }
    FILE_ATTRIBUTE_TAG_INFO facts;
    bool known = chosen(windows_calls.get_file_information_ex, GetFileInformationByHandleEx)(handle, FileAttributeTagInfo, &facts,
                                                                                             sizeof facts);
    int result = known ? 0 : last_error();
    CloseHandle(handle);
    if (result < 0) return result;
    // A tag that names another file (a symbolic link, a junction, WSL's and AppX's links, and
    // any that Windows adds) marks a link; the others (OneDrive's placeholders, deduplicated
    // files, HSM) mark files that a filter driver serves as ordinary files.
    return (facts.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(facts.ReparseTag);
}

int stat_file(const char *path, file_info *info) {
    int error = 0;
    const wchar_t *wide = whole_path(path, 0, &error);
    if (!wide) return error;
    WIN32_FILE_ATTRIBUTE_DATA facts;
    // A name whose file is being deleted (another run's "$gorlu$") stands a moment longer; once
    // it has not gone in a second it is taken for gone all the same, as Windows will remove it.
    for (int tries = 0; !chosen(windows_calls.get_file_attributes, GetFileAttributesExW)(wide, GetFileExInfoStandard, &facts);
         ++tries) {
        DWORD code = GetLastError();
        error = last_error();
        if (!delete_pending(code)) return missing(error) ? 0 : error;
        if (tries + 1 >= DELETE_WAITS) return 0;
        Sleep(DELETE_WAIT_MS);
    }
    DWORD attributes = facts.dwFileAttributes;
    // A link (a reparse point of a link's tag) under the name is not the data file itself.
    int link = attributes & FILE_ATTRIBUTE_REPARSE_POINT ? is_link_tagged(path) : 0;
    if (link < 0) return missing(link) ? 0 : link;
    info->is_link = link;
    info->is_regular = !link && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    info->is_folder = !link && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info->is_writable = !(attributes & FILE_ATTRIBUTE_READONLY);
    info->is_readable = 1;  // a file that may not be read is refused when its lock is taken
    // The read-only attribute stops every writer, whoever may write the file.
    info->volume_error = info->is_regular && !info->is_writable ? FILE_UNWRITABLE : 0;
    info->not_durable = 0;
    info->permissions = attributes;
    info->owner = info->group = 0;
    info->others_may_write = info->owned_by_another = info->is_immutable = 0;  // owners are not compared here
    info->modified = static_cast<uint64_t>(facts.ftLastWriteTime.dwHighDateTime) << 32 | facts.ftLastWriteTime.dwLowDateTime;
    info->size = static_cast<uint64_t>(facts.nFileSizeHigh) << 32 | facts.nFileSizeLow;
    info->has_id = 0;
    info->links = 0;
    if (info->is_regular) {
        int known = identify_name_links(path, &info->id, &info->links);
        if (known == 0) return 0;  // gone since: renamed by another run
        if (known < 0) return known;
        info->has_id = 1;
    }
    return 1;
}

wchar_t wanted[WIDE_PATH_SIZE], first_name[MAX_PATH];

// Counts the names that a search for pattern finds equal to wanted ignoring case, writing
// them to found as find_ignoring_case does. Returns the count (at most 2) or <0.
int count_matches(const char *pattern, const char *path, size_t folder, char *found, size_t found_size) {
    int error = 0;
    const wchar_t *wide = whole_path(pattern, 0, &error);
    if (!wide) return error;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(wide, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        error = last_error();
        // No names at all (wine may say "no more files" for a name that went meanwhile), no
        // folder, or a folder that may not be listed: the exact name serves.
        bool none = missing(error) || error == -static_cast<int>(ERROR_NO_MORE_FILES);
        return none || error == -static_cast<int>(ERROR_ACCESS_DENIED) ? 0 : error;
    }
    int matches = 0;
    size_t at = 0;
    bool written_all = true;
    do {
        // A search also matches short 8.3 names: only the long name counts. A folder that
        // changes while it is listed may show one name twice: it counts once.
        if (CompareStringOrdinal(entry.cFileName, -1, wanted, -1, TRUE) != CSTR_EQUAL) continue;
        if (matches > 0 && CompareStringOrdinal(entry.cFileName, -1, first_name, -1, FALSE) == CSTR_EQUAL) continue;
        if (matches == 0) {
            size_t i = 0;
            for (; entry.cFileName[i] && i + 1 < MAX_PATH; ++i) first_name[i] = entry.cFileName[i];
            first_name[i] = 0;
        }
        if (++matches > 2) continue;
        if (matches == 1) {
            if (folder >= found_size) written_all = false;
            if (!written_all) break;
            __builtin_memcpy(found, path, folder);
            at = folder;
        }
        size_t units = 0;
        while (entry.cFileName[units]) ++units;
        int written = utf16_to_utf8(entry.cFileName, units, found + at, found_size - at, 0);
        written_all = written >= 0;
        if (!written_all) break;
        at += static_cast<size_t>(written) + 1;
    } while (FindNextFileW(search, &entry));
    error = !written_all                            ? -static_cast<int>(ERROR_FILENAME_EXCED_RANGE)
            : GetLastError() == ERROR_NO_MORE_FILES ? 0
                                                    : last_error();
    FindClose(search);
    if (error) return error;
    return matches > 1 ? 2 : matches;
}

char pattern[PATH_BUFFER_SIZE + 2];
int find_ignoring_case(const char *path, char *found, size_t found_size) {
    size_t folder = folder_length(path);
    if (folder + 2 > sizeof pattern) return -static_cast<int>(ERROR_FILENAME_EXCED_RANGE);
    const char *name = path + folder;
    if (utf8_to_utf16(name, text_length(name), wanted, WIDE_PATH_SIZE) < 0) return -static_cast<int>(ERROR_INVALID_NAME);
    // The name with its last letter a wildcard: a search that yields the names as stored (one
    // for the name itself yields the name as asked, under wine), and that NTFS serves from its
    // index without reading the folder; a folder that tells case apart is listed whole.
    size_t length = text_length(path);
    if (length > folder && length + 1 < sizeof pattern) {
        __builtin_memcpy(pattern, path, length);
        pattern[length - 1] = '?';
        pattern[length] = '\0';
        int matches = count_matches(pattern, path, folder, found, found_size);
        if (matches != 0) return matches;
    }
    __builtin_memcpy(pattern, path, folder);
    pattern[folder] = '*';
    pattern[folder + 1] = '\0';
    return count_matches(pattern, path, folder, found, found_size);
}

char folder_path[PATH_BUFFER_SIZE + 2];

// The Windows path of path's folder: its folder part as it stands, separator and all, so that
// Windows trims no space or dot from the folder's name ("b \") and a volume's root stays its
// root folder ("\\.\D:\", "\\?\Volume{...}\"); "." for the current folder, "C:." for the
// current one on C:.
const wchar_t *folder_of(const char *path, int *error) {
    size_t folder = folder_length(path);
    __builtin_memcpy(folder_path, path, folder);
    size_t end = folder;
    if (folder == 0 || path[folder - 1] == ':') folder_path[end++] = '.';
    folder_path[end] = '\0';
    return whole_path(folder_path, 0, error);
}

// Windows reaches names by path, so the folder is held by a handle that shares no delete:
// while it is open, no other program can rename the folder away or delete it, and the path
// keeps naming it. Listing access makes the sharing count (an open for attributes alone is
// not checked against it).
HANDLE held_folder = INVALID_HANDLE_VALUE;

void release_folder(void) {
    if (held_folder != INVALID_HANDLE_VALUE) CloseHandle(held_folder);
    held_folder = INVALID_HANDLE_VALUE;
    checked[0].known = checked[1].known = 0;  // the run's
}

int hold_folder(const char *path) {
    release_folder();
    wide_id_count = 0;  // a new run
    int error = 0;
    const wchar_t *wide = folder_of(path, &error);
    if (!wide) return error;
    held_folder = chosen(windows_calls.create_file, CreateFileW)(wide, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (held_folder != INVALID_HANDLE_VALUE) return 0;
    DWORD code = GetLastError();
    // A folder the user may not list, or one that another program holds with the right to
    // delete it, is reached by its path as it stands; the run's checks of identity stand guard.
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) return 0;
    return missing(-static_cast<int>(code)) ? 1 : last_error();
}

int rename_no_replace(const char *from, const char *to, int *left) {
    *left = 0;  // one call, which leaves nothing behind
    int error = 0;
    const wchar_t *wide_from = whole_path(from, 0, &error);
    const wchar_t *wide_to = wide_from ? whole_path(to, 1, &error) : nullptr;
    if (!wide_to) return error;
    // Without MOVEFILE_REPLACE_EXISTING the move fails if anything stands under to.
    return MoveFileExW(wide_from, wide_to, 0) ? 0 : last_error();
}

// The lock is a byte far past the end of any file, locked exclusively: it keeps out other
// runs, and no reader or writer of the text itself.
const DWORD LOCK_OFFSET_HIGH = 0x40000000;  // 2^62

wchar_t final_file[WIDE_PATH_SIZE], final_folder[WIDE_PATH_SIZE];

// Whether the file open as handle is under path's name in the folder held, as its final path
// tells: 1, 0, or -1 where Windows gives no final path (or none of the folder) to compare. The
// folder is compared by id: wine gives a folder whose name ends in a space a final path
// without it.
int names_compared(HANDLE handle, const char *path) {
    DWORD units = GetFinalPathNameByHandleW(handle, final_file, WIDE_PATH_SIZE, FILE_NAME_NORMALIZED);
    if (units == 0 || units >= WIDE_PATH_SIZE) return -1;
    DWORD name = units;
    while (name > 0 && final_file[name - 1] != L'\\') --name;
    const char *asked = path + folder_length(path);
    if (utf8_to_utf16(asked, text_length(asked), wanted, WIDE_PATH_SIZE) < 0) return 0;
    if (CompareStringOrdinal(final_file + name, -1, wanted, -1, TRUE) != CSTR_EQUAL) return 0;
    if (held_folder == INVALID_HANDLE_VALUE || name == 0) return -1;
    for (DWORD i = 0; i < name; ++i) final_folder[i] = final_file[i];
    final_folder[name] = 0;
    file_id held, folder;
    if (identify_handle(held_folder, &held) != 1) return -1;
    int known = identify_wide(final_folder, &folder, nullptr);
    return known < 0 ? -1 : known == 1 && same_file_id(held, folder);
}

// Whether the file open as handle is the one its name stands for in the folder held, and not one
// that a link under the name leads to (wine follows a Unix symbolic link as if it were the file,
// and reports a plain file). Where there is nothing to compare, it is.
bool opened_under_its_name(HANDLE handle, const char *path) { return names_compared(handle, path) != 0; }

int lock_file(const char *path) {
    int error = 0;
    const wchar_t *wide = whole_path(path, 0, &error);
    if (!wide) return error;
    // The run renames and deletes the file it holds, so the lock shares delete; it may delete,
    // so that the run deletes the file through it. It shares no writes: while the run holds
    // the file, no program can open it to write, and one that has it open so already (a log
    // writer, another run making it) keeps the run out, as a lock would, so that no write made
    // during the run lands in the text that the run then deletes.
    // It may write, so that the run can flush the file through it: a handle that may write is
    // needed for that, and no other can be opened while the lock is held.
    HANDLE handle = chosen(windows_calls.create_file, CreateFileW)(wide, GENERIC_READ | GENERIC_WRITE | DELETE,
                                                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        error = last_error();
        if (code == ERROR_SHARING_VIOLATION) return FILE_LOCKED;
        return missing(error) || delete_pending(code) ? FILE_CHANGED : error;
    }
    if (!opened_under_its_name(handle, path)) {
        CloseHandle(handle);
        return FILE_LINKED;
    }
    OVERLAPPED at = {};
    at.OffsetHigh = LOCK_OFFSET_HIGH;
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        error = GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING ? FILE_LOCKED : last_error();
        CloseHandle(handle);
        return error;
    }
    int kept = keep_handle(handle, FOR_LOCKING);
    if (kept >= 0) files[kept].has_id = identify_handle(handle, &files[kept].id) == 1;
    return kept;
}

int stop_requested(void) { return console_stop_requested(); }
void pause(unsigned milliseconds) {
    for (unsigned waited = 0; waited < milliseconds && !stop_requested(); waited += 10) Sleep(10);
}

// Whether a file this run holds the lock of (the text it rewrites) is encrypted (EFS): a file
// is encrypted only as it is created, so the new one is created so.
bool locked_file_encrypted() {
    for (open_file &file : files) {
        if (!file.handle || file.handle == RELEASED || file.use != FOR_LOCKING) continue;
        FILE_BASIC_INFO facts;
        if (chosen(windows_calls.get_file_information_ex, GetFileInformationByHandleEx)(file.handle, FileBasicInfo, &facts,
                                                                                        sizeof facts) &&
            (facts.FileAttributes & FILE_ATTRIBUTE_ENCRYPTED))
            return true;
    }
    return false;
}

int create_new(const char *path) {
    if (stop_requested()) return FILE_INTERRUPTED;
    int error = 0;
    const wchar_t *wide = whole_path(path, 0, &error);
    if (!wide) return error;
    // Shared for delete: another run must be able to open it for its lock, and find it locked.
    // Read as well as write: setting its compression takes both.
    DWORD attributes = locked_file_encrypted() ? FILE_ATTRIBUTE_ENCRYPTED : FILE_ATTRIBUTE_NORMAL;
    // WRITE_DAC, which its owner always has: it gets the old file's access list.
    HANDLE handle = chosen(windows_calls.create_file, CreateFileW)(wide, GENERIC_READ | GENERIC_WRITE | WRITE_DAC,
                                                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                                                   attributes, nullptr);
    return handle == INVALID_HANDLE_VALUE ? last_error() : keep_handle(handle, FOR_WRITING);
}

int open_read(const char *path) {
    if (stop_requested()) return FILE_INTERRUPTED;
    int error = 0;
    const wchar_t *wide = whole_path(path, 0, &error);
    if (!wide) return error;
    // Opened as a program opens a file, so that a filter that serves it (a cloud placeholder, a
    // deduplicated file) gives its text; what is opened is checked against the file locked.
    HANDLE handle = chosen(windows_calls.create_file, CreateFileW)(wide, GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                                                   FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    FILE_BASIC_INFO facts;
    if (!chosen(windows_calls.get_file_information_ex, GetFileInformationByHandleEx)(handle, FileBasicInfo, &facts,
                                                                                     sizeof facts)) {
        error = last_error();
        CloseHandle(handle);
        return error;
    }
    int kept = keep_handle(handle, FOR_READING);
    if (kept >= 0) {
        files[kept].written = facts.LastWriteTime.QuadPart;
        files[kept].changed = facts.ChangeTime.QuadPart;
    }
    return kept;
}

// The size and times of the file open as handle, into facts: 0 or <0.
int file_state(HANDLE handle, checked_file *facts) {
    FILE_STANDARD_INFO standard;
    FILE_BASIC_INFO basic;
    auto get = chosen(windows_calls.get_file_information_ex, GetFileInformationByHandleEx);
    if (!get(handle, FileStandardInfo, &standard, sizeof standard) || !get(handle, FileBasicInfo, &basic, sizeof basic))
        return last_error();
    facts->size = standard.EndOfFile.QuadPart;
    facts->written = basic.LastWriteTime.QuadPart;
    facts->changed = basic.ChangeTime.QuadPart;
    return 0;
}

// The text read through handle is the text that info describes: the same size, and neither
// written nor changed since the handle was opened. The times are compared with the handle's own
// at its open, not with the look-up's: a FAT driver gives a renamed file the time of the rename
// (fusefat, under wine), and while the run holds the file no program can open it to write.
int unchanged_since(int handle, const file_info *info) {
    HANDLE h = handle_of(handle);
    if (!h) return -static_cast<int>(ERROR_INVALID_HANDLE);
    checked_file now = {};
    int result = file_state(h, &now);
    if (result < 0) return result;
    if (static_cast<uint64_t>(now.size) != info->size) return FILE_MODIFIED;
    if (files[handle].use == FOR_READING && (now.written != files[handle].written || now.changed != files[handle].changed))
        return FILE_MODIFIED;
    now.known = identify_handle(h, &now.id) == 1;
    if (checked[0].known && !(now.known && same_file_id(checked[0].id, now.id))) checked[1] = checked[0];
    checked[0] = now;
    return 0;
}

int32_t read_bytes(int handle, uint8_t *bytes, uint32_t count) {
    if (stop_requested()) return FILE_INTERRUPTED;
    DWORD got = 0;
    if (!ReadFile(handle_of(handle), bytes, count, &got, nullptr)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : last_error();
    return static_cast<int32_t>(got);
}

int write_bytes(int handle, const uint8_t *bytes, uint32_t count) {
    if (stop_requested()) return FILE_INTERRUPTED;
    DWORD put = 0;
    if (!chosen(windows_calls.write_file, WriteFile)(handle_of(handle), bytes, count, &put, nullptr)) return last_error();
    return put == count ? 0 : -static_cast<int>(ERROR_DISK_FULL);
}

alignas(8) uint8_t old_security[64 * 1024], new_security[64 * 1024], streams[64 * 1024];
const SECURITY_INFORMATION OWNER_AND_GROUP = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;

// The access list of the security descriptor at security: its size, 0 for none.
const ACL *access_list(void *security, DWORD *size) {
    BOOL present = FALSE, defaulted = FALSE;
    ACL *acl = nullptr;
    *size = 0;
    if (!GetSecurityDescriptorDacl(security, &present, &acl, &defaulted) || !present || !acl) return nullptr;
    *size = acl->AclSize;
    return acl;
}

// Wine's version where the program runs under wine, else null.
const char *wine_version() {
    using version_call = const char *(CDECL *)(void);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto call =
        ntdll ? reinterpret_cast<version_call>(reinterpret_cast<void *>(GetProcAddress(ntdll, "wine_get_version"))) : nullptr;
    return call ? call() : nullptr;
}

// Gives the file open as to the owner, group and access list (DACL) of the file open as from,
// protected from its folder's if the old one's was: never does the rewrite let more people read
// it than the old file did. The owner and group are given where the user may (an administrator
// who restores files), else stay the user's, who could write the old file already. A file system
// that keeps no access lists of its own (FAT) fails nothing where the new file has the old one's.
int copy_security(HANDLE to, HANDLE from) {
    auto get = chosen(windows_calls.get_security, GetKernelObjectSecurity);
    auto set = chosen(windows_calls.set_security, SetKernelObjectSecurity);
    const SECURITY_INFORMATION ALL = OWNER_AND_GROUP | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    if (!get(from, ALL, old_security, sizeof old_security, &needed)) {
        DWORD code = GetLastError();
        return code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ? 0 : last_error();
    }
    if (!get(to, ALL, new_security, sizeof new_security, &needed)) return last_error();
    DWORD old_size = 0, new_size = 0;
    const ACL *old_list = access_list(old_security, &old_size), *new_list = access_list(new_security, &new_size);
    const bool same = old_size == new_size && (old_size == 0 || __builtin_memcmp(old_list, new_list, old_size) == 0);
    // Wine's lists are a view of the Unix permission bits that shows no group, and setting one
    // gives the group what it gives the owner (a 0600 file would become 0770): there a list
    // that is not the new file's own already cannot be given without widening.
    if (chosen(windows_calls.wine_version, wine_version)()) return same ? 0 : WINDOWS_WINE_WIDENS;
    PSID old_owner = nullptr, new_owner = nullptr;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorOwner(old_security, &old_owner, &defaulted);
    GetSecurityDescriptorOwner(new_security, &new_owner, &defaulted);
    if (old_owner && new_owner && !EqualSid(old_owner, new_owner)) {
        HANDLE owner = ReOpenFile(to, WRITE_OWNER, SHARE_ALL, 0);
        if (owner != INVALID_HANDLE_VALUE) {
            set(owner, OWNER_AND_GROUP, old_security);
            CloseHandle(owner);
        }
    }
    // The descriptor as read carries whether its list is protected, which the setting keeps.
    if (set(to, DACL_SECURITY_INFORMATION, old_security)) return 0;
    return same ? 0 : last_error();
}

// Refuses a file whose named streams or extended attributes the rewrite, a new file, would
// lose (a Zone.Identifier stream, notes kept beside the text, WSL's metadata). A file system or
// a Windows that has neither says so by refusing the question.
int refuse_what_would_be_lost(HANDLE from) {
    if (chosen(windows_calls.get_file_information_ex, GetFileInformationByHandleEx)(from, FileStreamInfo, streams,
                                                                                    sizeof streams)) {
        for (DWORD at = 0;;) {
            const FILE_STREAM_INFO *stream = reinterpret_cast<const FILE_STREAM_INFO *>(streams + at);
            static const wchar_t TEXT[] = L"::$DATA";
            DWORD units = stream->StreamNameLength / sizeof(wchar_t);
            bool text =
                units == sizeof TEXT / sizeof TEXT[0] - 1 && __builtin_memcmp(stream->StreamName, TEXT, sizeof TEXT - 2) == 0;
            if (!text) return WINDOWS_HAS_STREAMS;
            if (stream->NextEntryOffset == 0) break;
            at += stream->NextEntryOffset;
            if (at >= sizeof streams) break;
        }
    } else if (GetLastError() == ERROR_MORE_DATA) {
        return WINDOWS_HAS_STREAMS;  // more than fits: streams beside the text
    }
    IO_STATUS_BLOCK status = {};
    ULONG ea_size = 0;  // FILE_EA_INFORMATION
    const FILE_INFORMATION_CLASS EA_INFORMATION = static_cast<FILE_INFORMATION_CLASS>(7);
    NTSTATUS got = chosen(windows_calls.query_information_file, NtQueryInformationFile)(from, &status, &ea_size, sizeof ea_size,
                                                                                        EA_INFORMATION);
    return got >= 0 && ea_size > 0 ? WINDOWS_HAS_EAS : 0;
}

int copy_attributes(int handle, int from_handle, const file_info *from) {
    // The new file takes the old file's security, as far as the user may give it, and the
    // attributes that say how to treat it, and the archive bit that any changed file gets, for
    // backups that go by it. Only what differs is set: some file systems (FAT through FUSE,
    // under wine) refuse any setting at all.
    const DWORD KEPT =
        FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    HANDLE h = handle_of(handle);
    if (HANDLE old = handle_of(from_handle)) {
        int result = refuse_what_would_be_lost(old);
        if (result == 0) result = copy_security(h, old);
        if (result < 0) return result;
    }
    FILE_BASIC_INFO now;
    if (!chosen(windows_calls.get_file_information_ex, GetFileInformationByHandleEx)(h, FileBasicInfo, &now, sizeof now))
        return last_error();
    // The text is no less protected than it was: an encrypted file's rewrite is encrypted too.
    if ((from->permissions & FILE_ATTRIBUTE_ENCRYPTED) && !(now.FileAttributes & FILE_ATTRIBUTE_ENCRYPTED))
        return -static_cast<int>(ERROR_ENCRYPTION_FAILED);
    if ((from->permissions & FILE_ATTRIBUTE_COMPRESSED) && !(now.FileAttributes & FILE_ATTRIBUTE_COMPRESSED)) {
        USHORT format = COMPRESSION_FORMAT_DEFAULT;
        DWORD returned = 0;
        if (!chosen(windows_calls.device_io_control, DeviceIoControl)(h, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr,
                                                                      0, &returned, nullptr))
            return last_error();
    }
    DWORD kept = (from->permissions & KEPT) | FILE_ATTRIBUTE_ARCHIVE;
    if ((now.FileAttributes & KEPT) == kept) return 0;
    FILE_BASIC_INFO basic = {};  // times of 0: left as they are
    basic.FileAttributes = kept;
    return chosen(windows_calls.set_file_information, SetFileInformationByHandle)(h, FileBasicInfo, &basic, sizeof basic)
               ? 0
               : last_error();
}

// Windows makes no file without a name: the attributes follow the create at once.
int create_like(const char *path, int from_handle, const file_info *from, int *giving_error) {
    int handle = create_new(path);
    *giving_error = handle < 0 ? 0 : copy_attributes(handle, from_handle, from);
    return handle;
}

int sync_file(int handle) {
    if (stop_requested()) return FILE_INTERRUPTED;
    HANDLE h = handle_of(handle);
    if (!h) return -static_cast<int>(ERROR_INVALID_HANDLE);
    if (files[handle].use != FOR_READING) return FlushFileBuffers(h) ? 0 : last_error();
    // A handle that only reads cannot be flushed: flush the same file through one that may write,
    // this run's lock where it holds the file (which lets no other write), else a new one.
    file_id id, locked;
    if (identify_handle(h, &id) == 1)
        for (open_file &file : files)
            if (file.handle && file.handle != RELEASED && file.use == FOR_LOCKING && locked_id(file, &locked) == 1 &&
                same_file_id(id, locked))
                return FlushFileBuffers(file.handle) ? 0 : last_error();
    HANDLE writer = ReOpenFile(h, GENERIC_WRITE, SHARE_ALL, 0);
    if (writer == INVALID_HANDLE_VALUE) return last_error();
    int result = FlushFileBuffers(writer) ? 0 : last_error();
    CloseHandle(writer);
    return result;
}

int close_file(int handle) {
    if (handle < 0 || handle >= HANDLE_SLOTS || !files[handle].handle) return -static_cast<int>(ERROR_INVALID_HANDLE);
    HANDLE h = files[handle].handle;
    files[handle].handle = nullptr;
    return h == RELEASED || CloseHandle(h) ? 0 : last_error();
}

// Flushes the file at path, where it may be opened for that; a file that cannot be is left to
// its file system.
int flush_named_file(const char *path) {
    int error = 0;
    const wchar_t *wide = whole_path(path, 1, &error);
    if (!wide) return error;
    HANDLE handle = chosen(windows_calls.create_file, CreateFileW)(wide, GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    int result = FlushFileBuffers(handle) ? 0 : last_error();
    CloseHandle(handle);
    return result;
}

int sync_folder(const char *path) {
    int error = 0;
    const wchar_t *wide = folder_of(path, &error);
    if (!wide) return error;
    HANDLE handle = chosen(windows_calls.create_file, CreateFileW)(wide, GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr,
                                                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Where the user may not open the folder so, or another program holds it sharing no
    // writes, the file named is flushed, which on NTFS writes out the journal that holds its
    // name; beyond that its names are as durable as the file system makes them.
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? flush_named_file(path) : last_error();
    }
    int result = 0;
    if (!FlushFileBuffers(handle)) {
        DWORD code = GetLastError();
        if (code != ERROR_INVALID_FUNCTION && code != ERROR_NOT_SUPPORTED && code != ERROR_ACCESS_DENIED) result = last_error();
    }
    CloseHandle(handle);
    return result;
}

// Windows 10's FileDispositionInfoEx (class 21) and its flags, which the headers for older
// Windows lack; an older Windows refuses the class, and the classic delete serves.
const FILE_INFO_BY_HANDLE_CLASS DISPOSITION_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct disposition_ex {
    DWORD flags;
};
enum : DWORD { DISPOSITION_DELETE = 0x1, DISPOSITION_POSIX_SEMANTICS = 0x2 };

// Deletes the name that the file open as handle was opened by, or renamed to since: as POSIX
// does (the name goes at once, whoever holds the file open) where Windows offers that, else as
// Windows always has (the name goes when the last handle on the file closes). Its other names
// stay. Returns 0 or <0.
int delete_through(HANDLE handle) {
    auto set = chosen(windows_calls.set_file_information, SetFileInformationByHandle);
    disposition_ex posix = {DISPOSITION_DELETE | DISPOSITION_POSIX_SEMANTICS};
    if (set(handle, DISPOSITION_EX, &posix, sizeof posix)) return 0;
    FILE_DISPOSITION_INFO classic = {TRUE};
    return set(handle, FileDispositionInfo, &classic, sizeof classic) ? 0 : last_error();
}

// Opens the name wide to delete it, refusing a link's target. Returns the handle, or
// INVALID_HANDLE_VALUE with *error set.
HANDLE open_to_delete(const wchar_t *wide, int *error) {
    HANDLE handle = chosen(windows_calls.create_file, CreateFileW)(
        wide, DELETE, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) *error = last_error();
    return handle;
}

// Waits until the name path no longer stands for the file id: where a delete waits for the
// file's last handle, another program that holds it (a viewer, an indexer) keeps the name a
// moment. Returns whether it went.
bool wait_until_gone(const char *path, const file_id &id) {
    file_id now = {0, 0};
    for (int tries = 0; tries < DELETE_WAITS; ++tries) {
        int stands = identify_name(path, &now);
        if (stands == 0 || (stands == 1 && !same_file_id(now, id))) return true;
        Sleep(DELETE_WAIT_MS);
    }
    return false;
}

// Whether the lock file holds is on another name of the file, which stands, than the name path
// just deleted: its final path names it (wine's final path of a handle stays the name it was
// opened by, even once the file is renamed, so what stands there is looked at too).
bool lock_on_another_name(open_file &file, const char *path, const file_id &id) {
    if (names_compared(file.handle, path) != 0) return false;
    DWORD units = GetFinalPathNameByHandleW(file.handle, final_file, WIDE_PATH_SIZE, FILE_NAME_NORMALIZED);
    if (units == 0 || units >= WIDE_PATH_SIZE) return false;
    file_id there = {0, 0};
    return identify_wide(final_file, &there, nullptr) == 1 && same_file_id(there, id);
}

// Takes the lock that file holds again through its final path (as lock_on_another_name left it
// in final_file), another name of the file than
// the name path just deleted, once that name is gone: where a delete waits for every handle on
// the file to close (wine, and Windows before POSIX deletes), the lock's own handle keeps the
// deleted name standing.
int lock_again_elsewhere(open_file &file, const char *path, const file_id &id) {
    CloseHandle(file.handle);
    file.handle = RELEASED;
    if (!wait_until_gone(path, id)) return -static_cast<int>(ERROR_SHARING_VIOLATION);
    HANDLE handle = chosen(windows_calls.create_file, CreateFileW)(final_file, GENERIC_READ | GENERIC_WRITE | DELETE,
                                                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    // Another program may have renamed the file meanwhile: it is no longer found there.
    file_id now = {0, 0};
    int known = identify_handle(handle, &now);
    OVERLAPPED at = {};
    at.OffsetHigh = LOCK_OFFSET_HIGH;
    int result = known < 0 ? known : !same_file_id(now, id) ? -static_cast<int>(ERROR_FILE_NOT_FOUND) : 0;
    if (result == 0 && !LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        result = GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING ? FILE_LOCKED : last_error();
    if (result < 0) {
        CloseHandle(handle);
        return result;
    }
    file.handle = handle;
    return 1;
}

// Whether the file open as handle was written since this run last found it unchanged: 0,
// FILE_MODIFIED, or <0.
int written_since_checked(HANDLE handle, const file_id &id) {
    for (const checked_file &before : checked) {
        if (!before.known || !same_file_id(before.id, id)) continue;
        checked_file now = {};
        int result = file_state(handle, &now);
        if (result < 0) return result;
        bool same = now.size == before.size && now.written == before.written && now.changed == before.changed;
        return same ? 0 : FILE_MODIFIED;
    }
    return 0;
}

// Deletes the file that this run holds a lock on through the lock's own handle where the lock
// is on that name, and else through a handle on the name that is checked to be the same file,
// so that no other file put under the name meanwhile is deleted. Once Windows has accepted the
// delete the run is done, even while another program (a viewer, an indexer) that holds the file
// keeps the name for a while. The lock stays on a file that keeps the name the lock is on (a
// second name being dropped), and that delete is done only once the name is gone.
// Returns 1 if the run held a lock on the file (and its name is deleted), 0 if it held none,
// <0 on error.
int remove_locked(const char *path, const wchar_t *wide) {
    file_id id, locked = {0, 0};
    if (identify_name(path, &id) != 1) return 0;
    for (open_file &file : files) {
        if (!file.handle || file.handle == RELEASED || file.use != FOR_LOCKING) continue;
        if (locked_id(file, &locked) != 1 || !same_file_id(locked, id)) continue;
        int result = written_since_checked(file.handle, id);
        if (result < 0) return result;
        const bool lock_on_name = names_compared(file.handle, path) == 1;
        HANDLE target = lock_on_name ? file.handle : open_to_delete(wide, &result);
        if (target == INVALID_HANDLE_VALUE) return result;
        if (!lock_on_name && (identify_handle(target, &locked) != 1 || !same_file_id(locked, id)))
            result = -static_cast<int>(ERROR_FILE_NOT_FOUND);  // another file stands there now
        if (result == 0) result = delete_through(target);
        int stands = result < 0 ? 0 : identify_name(path, &locked);
        // Where the name stands until the last handle lets go, a write made since the look
        // above can still keep the text: the delete is taken back.
        if (stands == 1 && same_file_id(locked, id) && written_since_checked(file.handle, id) != 0) {
            FILE_DISPOSITION_INFO keep = {FALSE};
            chosen(windows_calls.set_file_information, SetFileInformationByHandle)(target, FileDispositionInfo, &keep,
                                                                                   sizeof keep);
            result = FILE_MODIFIED;
        }
        if (!lock_on_name) CloseHandle(target);
        if (result < 0) return result;
        if (stands == 0 || (stands == 1 && !same_file_id(locked, id))) return 1;
        if (!lock_on_name && lock_on_another_name(file, path, id)) return lock_again_elsewhere(file, path, id);
        // The name goes once the lock lets go, and the lock guards nothing more: the file leaves
        // the run with this name.
        CloseHandle(file.handle);
        file.handle = RELEASED;
        wait_until_gone(path, id);
        return 1;
    }
    return 0;
}

int remove_file(const char *path) {
    int error = 0;
    const wchar_t *wide = whole_path(path, 1, &error);
    if (!wide) return error;
    int deleted = remove_locked(path, wide);
    if (deleted != 0) return deleted < 0 ? deleted : 0;
    HANDLE handle = open_to_delete(wide, &error);
    if (handle == INVALID_HANDLE_VALUE) return error;
    error = delete_through(handle);
    CloseHandle(handle);
    return error;
}

// Filled by field name, so that no two entries can change places unnoticed; constexpr, so
// that the table is constant data and needs no constructor.
constexpr file_services fill_windows_services() {
    file_services services{};
    services.hold_folder = hold_folder;
    services.release_folder = release_folder;
    services.folder_shared = no_shared_folders;
    services.stat_file = stat_file;
    services.find_ignoring_case = find_ignoring_case;
    services.rename_no_replace = rename_no_replace;
    services.lock = lock_file;
    services.identify = identify;
    services.identify_name = identify_name;
    services.stop_requested = stop_requested;
    services.create_new = create_new;
    services.create_like = create_like;
    services.open_read = open_read;
    services.unchanged_since = unchanged_since;
    services.read = read_bytes;
    services.write = write_bytes;
    services.copy_attributes = copy_attributes;
    services.carries_attributes = no_owners_to_carry;
    services.sync = sync_file;
    services.close = close_file;
    services.sync_folder = sync_folder;
    services.remove = remove_file;
    services.error_text = windows_error_text;
    services.pause = pause;
    return services;
}

constexpr file_services windows_services = fill_windows_services();

}  // namespace

const file_services *platform_file_services(void) { return &windows_services; }
