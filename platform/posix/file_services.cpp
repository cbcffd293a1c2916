// File services over POSIX system calls.
#include "file_services.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "background_write.h"
#include "stop_signals.h"
#include "system_calls.h"

// The tool's paths must fit the buffers here; the tests also build it with DOS's smaller ones.
static_assert(PATH_BUFFER_SIZE <= PATH_MAX, "a path buffer is no longer than the system's paths");

namespace {

// A call cut short by a signal says "interrupted": the handlers set no SA_RESTART, so that
// only a stop signal makes a call return EINTR.
int failed(void) { return errno == EINTR ? FILE_INTERRUPTED : -errno; }

void fill_id(const struct stat &st, file_id *id) {
    id->device = st.st_dev;
    id->inode = st.st_ino;
}

// The length of path's folder part: up to and including its last '/', 0 for none.
size_t folder_length(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? static_cast<size_t>(slash - path) + 1 : 0;
}

// Writes the folder that holds path into folder and returns the length of path's folder part.
size_t folder_of(const char *path, char *folder) {
    size_t length = folder_length(path);
    if (length == 0) {
        strcpy(folder, ".");
    } else {
        memcpy(folder, path, length);
        folder[length] = '\0';
    }
    return length;
}

// The folder the run holds: its descriptor and the folder part that names it. A folder that
// may be searched but not read is held by an O_PATH descriptor, which cannot be synced: its
// names are made durable by syncing its whole file system, through the lock's descriptor on a
// file in it (no name is opened again for that).
struct held_folder {
    int fd;
    int sync_error;  // why fsync cannot reach the folder, or 0
    int sync_fd;     // where it cannot: a lock's descriptor of a file in it, for syncfs, or -1
    size_t length;
    char part[PATH_MAX];
} held = {-1, 0, -1, 0, {0}};

// The folder descriptor and the name under which the services reach path: the held folder
// for a path in it, else path itself from the current folder.
const char *reach(const char *path, int *dir) {
    size_t length = folder_length(path);
    if (held.fd >= 0 && length == held.length && memcmp(path, held.part, length) == 0) {
        *dir = held.fd;
        return path + length;
    }
    *dir = AT_FDCWD;
    return path;
}

void release_folder(void) {
    if (held.fd >= 0) posix_calls.close(held.fd);
    held.fd = held.sync_fd = -1;
}

int hold_folder(const char *path) {
    release_folder();
    char folder[PATH_MAX];
    size_t length = folder_of(path, folder);
    // The folder part is the user's own: a link in it is followed, as the user wrote it.
    int fd = posix_calls.openat(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    int sync_error = 0;
    if (fd < 0 && errno == EACCES) {
        sync_error = -EACCES;
        fd = posix_calls.openat(AT_FDCWD, folder, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    }
    if (fd < 0) return errno == ENOENT ? 1 : failed();
    held.fd = fd;
    held.sync_error = sync_error;
    held.length = length;
    memcpy(held.part, path, length);
    return 0;
}

int stat_file(const char *path, file_info *info) {
    int dir;
    const char *name = reach(path, &dir);
    struct stat st;
    // No following: a symbolic link under the name is not the data file itself.
    if (posix_calls.fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : failed();
    info->is_regular = S_ISREG(st.st_mode);
    info->is_folder = S_ISDIR(st.st_mode);
    info->is_link = S_ISLNK(st.st_mode);
    info->links = static_cast<uint32_t>(st.st_nlink);
    // A refusal means the user may not write (or read) it; any other error is a failed lookup.
    info->volume_error = 0;
    info->is_readable = info->is_writable = 0;
    if (info->is_regular) {
        if (posix_calls.faccessat(dir, name, W_OK, 0) == 0) {
            info->is_writable = 1;
        } else if (errno == ENOENT) {
            return 0;  // gone since the lookup: renamed by another run
        } else if (errno == EROFS) {
            info->volume_error = -EROFS;
        } else if (errno != EACCES && errno != EPERM) {
            return failed();
        }
        if (posix_calls.faccessat(dir, name, R_OK, 0) == 0) {
            info->is_readable = 1;
        } else if (errno == ENOENT) {
            return 0;
        } else if (errno != EACCES && errno != EPERM) {
            return failed();
        }
    }
    info->permissions = st.st_mode & 07777;
    info->owner = st.st_uid;
    info->group = st.st_gid;
    info->size = static_cast<uint64_t>(st.st_size);
    info->has_id = 1;
    fill_id(st, &info->id);
    return 1;
}

int lower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

bool equal_ignoring_case(const char *a, const char *b) {
    while (*a && lower(static_cast<unsigned char>(*a)) == lower(static_cast<unsigned char>(*b))) ++a, ++b;
    return *a == *b;
}

int find_ignoring_case(const char *path, char *found, size_t found_size) {
    int dir;
    reach(path, &dir);
    char folder[PATH_MAX];
    const size_t part = folder_of(path, folder);
    const char *name = path + part;
    // The held folder is listed through a descriptor of its own, opened from the one held.
    const int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    int fd = dir == AT_FDCWD ? posix_calls.openat(AT_FDCWD, folder, flags, 0) : posix_calls.openat(dir, ".", flags, 0);
    // A folder that may be searched but not listed still serves the exact names.
    if (fd < 0) return errno == EACCES ? 0 : failed();
    DIR *listing = posix_calls.fdopendir(fd);
    if (!listing) {
        int error = failed();
        posix_calls.close(fd);
        return error;
    }
    int matches = 0;
    errno = 0;
    while (struct dirent *entry = posix_calls.readdir(listing)) {
        if (!equal_ignoring_case(entry->d_name, name)) continue;
        // A folder that changes while it is listed may show one name twice: it counts once.
        if (matches > 0 && strcmp(entry->d_name, found + part) == 0) continue;
        ++matches;
        // The first as a path, then the second's name behind it, for the message.
        size_t at = matches == 1 ? 0 : part + strlen(found + part) + 1;
        if (matches <= 2 && at + part + strlen(entry->d_name) >= found_size) {
            posix_calls.closedir(listing);
            return -ENAMETOOLONG;
        }
        if (matches == 1) memcpy(found, path, part);
        if (matches <= 2) strcpy(found + (matches == 1 ? part : at), entry->d_name);
        errno = 0;
    }
    int error = errno;
    posix_calls.closedir(listing);
    if (error) return -error;
    return matches > 1 ? 2 : matches;
}

// Moves from to to through a placeholder that reserves the name: rename replaces only the
// empty file this call just made, never a file of someone else's.
int rename_over_placeholder(int dir, const char *from, const char *to, int *left) {
    int fd = posix_calls.openat(dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failed();
    posix_calls.close(fd);
    if (posix_calls.renameat(dir, from, dir, to) != 0) {
        int error = failed();
        if (posix_calls.unlinkat(dir, to, 0) != 0) *left = 1;
        return error;
    }
    return 0;
}

int rename_by_link(int dir, const char *from, const char *to, int *left) {
    if (posix_calls.linkat(dir, from, dir, to, 0) != 0) {
        if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK)
            return rename_over_placeholder(dir, from, to, left);
        return failed();
    }
    if (posix_calls.unlinkat(dir, from, 0) != 0) {
        int error = failed();
        if (posix_calls.unlinkat(dir, to, 0) != 0) *left = 1;
        return error;
    }
    return 0;
}

int rename_no_replace(const char *from, const char *to, int *left) {
    *left = 0;
    int dir, to_dir;
    const char *from_name = reach(from, &dir);
    const char *to_name = reach(to, &to_dir);
    if (to_dir != dir) return -EXDEV;  // the run renames within one folder only
    if (posix_calls.renameat2(dir, from_name, dir, to_name, RENAME_NOREPLACE) == 0) return 0;
    // Some file systems refuse the flag; fall back on calls that also never replace.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return rename_by_link(dir, from_name, to_name, left);
    return failed();
}

// Opens path for reading without following a link or blocking: should a FIFO or a device
// have taken the name since the lookup, opening it must not hang the run.
int open_no_follow(const char *path) {
    int dir;
    const char *name = reach(path, &dir);
    return posix_calls.openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
}

int lock_file(const char *path) {
    int fd = open_no_follow(path);
    if (fd < 0) return errno == ENOENT ? FILE_CHANGED : failed();
    int error = posix_calls.flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno == EWOULDBLOCK ? FILE_LOCKED : failed();
    // In a folder that cannot be synced itself, the lock is the run's way to sync its file
    // system, in hand before anything is moved; the run holds its locks until it ends.
    int dir;
    reach(path, &dir);
    if (error == 0 && held.sync_error && held.sync_fd < 0 && dir == held.fd) held.sync_fd = fd;
    if (error == 0) return fd;
    posix_calls.close(fd);
    return error;
}

int identify(int handle, file_id *id) {
    struct stat st;
    if (posix_calls.fstat(handle, &st) != 0) return failed();
    fill_id(st, id);
    return 1;
}

int identify_name(const char *path, file_id *id) {
    int dir;
    const char *name = reach(path, &dir);
    struct stat st;
    if (posix_calls.fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : failed();
    fill_id(st, id);
    return 1;
}

int stop_requested(void) { return stop_signal() != 0; }

// A stop signal cuts the sleep short: the handlers set no SA_RESTART.
void pause(unsigned milliseconds) {
    struct timespec wait = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    nanosleep(&wait, nullptr);
}

// How far each new file has been written, and handed to write-back, by descriptor.
enum { TRACKED_FILES = 1024, WRITE_BACK_HINT_MIN = 256 * 1024 };
// Write-back is started a few blocks at a time, so the kernel writes them in large requests.
enum { WRITE_BACK_STEP = 8 << 20 };
struct write_back {
    off_t written, started;
} write_backs[TRACKED_FILES];

int create_new(const char *path) {
    if (stop_requested()) return FILE_INTERRUPTED;
    int dir;
    const char *name = reach(path, &dir);
    int fd = posix_calls.openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failed();
    if (fd < TRACKED_FILES) write_backs[fd] = {0, 0};
    return fd;
}

// How far the last file opened for reading has been read, for a progress line on request.
uint64_t progress_done, progress_total;

int open_read(const char *path) {
    if (stop_requested()) return FILE_INTERRUPTED;
    int fd = open_no_follow(path);
    if (fd < 0) return failed();
    struct stat st;
    if (posix_calls.fstat(fd, &st) != 0) {
        int error = failed();
        posix_calls.close(fd);
        return error;
    }
    __atomic_store_n(&progress_total, static_cast<uint64_t>(st.st_size), __ATOMIC_RELAXED);
    __atomic_store_n(&progress_done, 0, __ATOMIC_RELAXED);
    return fd;
}

int32_t read_bytes(int handle, uint8_t *bytes, uint32_t count) {
    for (;;) {
        if (stop_requested()) return FILE_INTERRUPTED;
        ssize_t got = posix_calls.read(handle, bytes, count);
        if (got > 0) __atomic_fetch_add(&progress_done, static_cast<uint64_t>(got), __ATOMIC_RELAXED);
        if (got >= 0) return static_cast<int32_t>(got);
        if (errno != EINTR) return failed();
    }
}

int write_all(int handle, const uint8_t *bytes, uint32_t count) {
    const uint32_t written = count;
    const bool hint = count >= WRITE_BACK_HINT_MIN;
    while (count > 0) {
        if (stop_requested()) return FILE_INTERRUPTED;
        ssize_t put = posix_calls.write(handle, bytes, count);
        if (put < 0) {
            if (errno == EINTR) continue;
            return failed();
        }
        if (put == 0) return -ENOSPC;
        bytes += put;
        count -= static_cast<uint32_t>(put);
    }
    // Start writing the bytes back a few megabytes at a time, so that the disk works while the
    // text is rewritten and the final fsync has little left to wait for; a step of a few blocks
    // lets the kernel write them in large requests. Only a hint: fsync still decides. Just this
    // range: naming the whole file would walk all of it again each time. A small write (a
    // small file, or the last of a large one) comes right before the fsync anyway.
    if (handle < TRACKED_FILES) {
        write_back &file = write_backs[handle];
        file.written += written;
        if (hint && file.written - file.started >= WRITE_BACK_STEP) {
            posix_calls.sync_file_range(handle, file.started, file.written - file.started, SYNC_FILE_RANGE_WRITE);
            file.started = file.written;
        }
    }
    return 0;
}

int write_bytes(int handle, const uint8_t *bytes, uint32_t count) {
    if (stop_requested()) return FILE_INTERRUPTED;
    return write_in_background(handle, bytes, count, write_all);
}

// A refusal to give a file away: EPERM for a user who is not root, EINVAL for an owner that a
// user namespace does not map.
bool may_not_give_away(int code) { return code == EPERM || code == EINVAL; }
// A file system that keeps no owners or bits of its own (FAT through FUSE says so).
bool cannot_change(int code) { return code == ENOSYS || code == EOPNOTSUPP; }

// Gives the file the old owner and group where the user may. Returns 0, or <0 for a failure
// that is not a refusal; *refused is the errno of a refusal, else 0.
int give_owner(int handle, const file_info *from, int *refused) {
    *refused = 0;
    // Only root may give a file away; anyone else keeps the new file and, if a member, the
    // old group.
    if (posix_calls.fchown(handle, from->owner, from->group) == 0) return 0;
    if (!may_not_give_away(errno) && !cannot_change(errno)) return failed();
    if (may_not_give_away(errno) && posix_calls.fchown(handle, static_cast<uid_t>(-1), from->group) == 0) return 0;
    if (!may_not_give_away(errno) && !cannot_change(errno)) return failed();
    *refused = errno;
    return 0;
}

// The access ACL as Linux stores it: a 4-byte header, then 8-byte entries of a 16-bit tag, 16-bit
// permissions and a 32-bit id, little-endian.
enum { ACL_HEADER_SIZE = 4, ACL_ENTRY_SIZE = 8, ACL_TAG_GROUP_OWNER = 0x04, ACL_TAG_OTHERS = 0x20 };
const char ACCESS_ACL[] = "system.posix_acl_access";

// Narrows the owning group's entry to no more than the others' rights, as the bits are.
void narrow_group_entry(uint8_t *acl, size_t size) {
    unsigned others = 0;
    for (size_t at = ACL_HEADER_SIZE; at + ACL_ENTRY_SIZE <= size; at += ACL_ENTRY_SIZE)
        if ((acl[at] | acl[at + 1] << 8) == ACL_TAG_OTHERS) others = static_cast<unsigned>(acl[at + 2] | acl[at + 3] << 8);
    for (size_t at = ACL_HEADER_SIZE; at + ACL_ENTRY_SIZE <= size; at += ACL_ENTRY_SIZE) {
        if ((acl[at] | acl[at + 1] << 8) != ACL_TAG_GROUP_OWNER) continue;
        acl[at + 2] &= static_cast<uint8_t>(others);
        acl[at + 3] = 0;
    }
}

// A name's value on the old file and on the new one; the lists of names.
uint8_t old_value[XATTR_SIZE_MAX], new_value[XATTR_SIZE_MAX];
char attribute_names[XATTR_LIST_MAX];

bool starts_with(const char *text, const char *start) { return strncmp(text, start, strlen(start)) == 0; }

// Gives the new file each extended attribute of the old one: the ACL, user.*, and security.*
// and trusted.* where the user may set them. Returns 0, or <0 where one cannot be given: the
// new file would then not carry what the old one did.
int copy_extended_attributes(int to, int from, bool group_kept) {
    ssize_t listed = posix_calls.flistxattr(from, attribute_names, sizeof attribute_names);
    if (listed < 0) return errno == ENOTSUP ? 0 : failed();  // a file system without them
    for (ssize_t at = 0; at < listed; at += static_cast<ssize_t>(strlen(attribute_names + at)) + 1) {
        const char *name = attribute_names + at;
        if (strcmp(name, "system.posix_acl_default") == 0) continue;  // a folder's only
        ssize_t size = posix_calls.fgetxattr(from, name, old_value, sizeof old_value);
        if (size < 0 && errno == ENODATA) continue;  // removed since it was listed
        if (size < 0) return failed();
        if (!group_kept && strcmp(name, ACCESS_ACL) == 0) narrow_group_entry(old_value, static_cast<size_t>(size));
        if (posix_calls.fsetxattr(to, name, old_value, static_cast<size_t>(size), 0) == 0) continue;
        int refusal = errno;
        // The new file may carry it already (a label that the system gives every new file).
        ssize_t has = posix_calls.fgetxattr(to, name, new_value, sizeof new_value);
        if (has == size && memcmp(new_value, old_value, static_cast<size_t>(size)) == 0) continue;
        bool system_label = starts_with(name, "security.") || starts_with(name, "trusted.");
        if (system_label && (refusal == EPERM || refusal == EACCES)) continue;
        return refusal == EINTR ? FILE_INTERRUPTED : -refusal;
    }
    return 0;
}

int copy_attributes(int handle, int from_handle, const file_info *from) {
    // Owner first: fchown may clear set-id bits that fchmod then sets again.
    int refused;
    int result = give_owner(handle, from, &refused);
    if (result < 0) return result;
    struct stat now;
    if (posix_calls.fstat(handle, &now) != 0) return failed();
    // A file system that cannot change owners is no failure where the file has them already.
    bool owner_kept = now.st_uid == from->owner, group_kept = now.st_gid == from->group;
    if (refused && !may_not_give_away(refused) && !(owner_kept && group_kept)) return -refused;
    mode_t bits = static_cast<mode_t>(from->permissions) & 07777;
    // A group that cannot be kept gets no more than the others had, and no set-id bit goes to
    // an owner or group that did not have it.
    if (!group_kept) bits = (bits & ~static_cast<mode_t>(S_ISGID | 070)) | (bits & 070 & (bits & 07) << 3);
    if (!owner_kept) bits &= ~static_cast<mode_t>(S_ISUID);
    if (posix_calls.fchmod(handle, bits) != 0) {
        bool unchangeable = cannot_change(errno) || errno == EPERM;
        int error = failed();
        if (!unchangeable || posix_calls.fstat(handle, &now) != 0 || (now.st_mode & 07777) != bits) return error;
    }
    return from_handle >= 0 ? copy_extended_attributes(handle, from_handle, group_kept) : 0;
}

int sync_file(int handle) {
    int previous = finish_background_write(handle, false);
    if (previous < 0) return previous;
    if (stop_requested()) return FILE_INTERRUPTED;
    return posix_calls.fsync(handle) == 0 ? 0 : failed();
}

int close_file(int handle) {
    if (handle == held.sync_fd) held.sync_fd = -1;
    int previous = finish_background_write(handle, true);
    // The descriptor is released even when close reports an error, so it is never retried.
    int closed = posix_calls.close(handle) == 0 ? 0 : failed();
    return previous < 0 ? previous : closed;
}

int sync_folder(const char *path) {
    int dir;
    reach(path, &dir);
    int result;
    if (dir != AT_FDCWD && held.sync_error) {
        result = held.sync_fd < 0 ? held.sync_error : posix_calls.syncfs(held.sync_fd) == 0 ? 0 : failed();
    } else if (dir != AT_FDCWD) {
        result = posix_calls.fsync(dir) == 0 ? 0 : failed();
    } else {
        char folder[PATH_MAX];
        folder_of(path, folder);
        int fd = posix_calls.openat(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd < 0) return failed();
        result = posix_calls.fsync(fd) == 0 ? 0 : failed();
        posix_calls.close(fd);
    }
    // Some file systems cannot sync a folder; their names are then as durable as they get.
    return result == -EINVAL || result == -EROFS ? 0 : result;
}

int remove_file(const char *path) {
    int dir;
    const char *name = reach(path, &dir);
    return posix_calls.unlinkat(dir, name, 0) == 0 ? 0 : failed();
}

const char *error_text(int error) {
    if (const char *text = seam_error_text(error)) return text;
    return strerror(error < 0 ? -error : error);
}

int open_file(int dir, const char *name, int flags, mode_t mode) { return openat(dir, name, flags, mode); }

// Filled by field name, so that no two entries can change places unnoticed; constexpr, so
// that the table is constant data and needs no constructor.
constexpr file_services fill_posix_services() {
    file_services services{};
    services.hold_folder = hold_folder;
    services.release_folder = release_folder;
    services.stat_file = stat_file;
    services.find_ignoring_case = find_ignoring_case;
    services.rename_no_replace = rename_no_replace;
    services.lock = lock_file;
    services.identify = identify;
    services.identify_name = identify_name;
    services.stop_requested = stop_requested;
    services.create_new = create_new;
    services.open_read = open_read;
    services.read = read_bytes;
    services.write = write_bytes;
    services.copy_attributes = copy_attributes;
    services.sync = sync_file;
    services.close = close_file;
    services.sync_folder = sync_folder;
    services.remove = remove_file;
    services.error_text = error_text;
    services.pause = pause;
    return services;
}

constexpr file_services posix_services = fill_posix_services();

}  // namespace

const posix_system_calls POSIX_SYSTEM_CALLS = {
    fstatat,         faccessat, fdopendir, readdir, closedir, renameat2, linkat, renameat,   unlinkat,  open_file, read,   write,
    sync_file_range, fchown,    fchmod,    fsync,   close,    flock,     fstat,  flistxattr, fgetxattr, fsetxattr, syncfs,
};
posix_system_calls posix_calls = POSIX_SYSTEM_CALLS;

const file_services *platform_file_services(void) { return &posix_services; }

void read_progress(uint64_t *done, uint64_t *total) {
    *done = __atomic_load_n(&progress_done, __ATOMIC_RELAXED);
    *total = __atomic_load_n(&progress_total, __ATOMIC_RELAXED);
}
