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
// may be searched but not read is held by an O_PATH descriptor, which cannot be synced.
struct held_folder {
    int fd;
    int sync_error;  // why fsync cannot reach the folder, or 0
    size_t length;
    char part[PATH_MAX];
} held = {-1, 0, 0, {0}};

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
    held.fd = -1;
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
        if (++matches == 1) {
            if (part + strlen(entry->d_name) >= found_size) {
                posix_calls.closedir(listing);
                return -ENAMETOOLONG;
            }
            memcpy(found, path, part);
            strcpy(found + part, entry->d_name);
        }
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
    if (posix_calls.flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    int error = errno == EWOULDBLOCK ? FILE_LOCKED : failed();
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

// How far each new file has been written, by descriptor: where the next write-back starts.
enum { TRACKED_FILES = 1024, WRITE_BACK_HINT_MIN = 256 * 1024 };
off_t written_so_far[TRACKED_FILES];

int create_new(const char *path) {
    if (stop_requested()) return FILE_INTERRUPTED;
    int dir;
    const char *name = reach(path, &dir);
    int fd = posix_calls.openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failed();
    if (fd < TRACKED_FILES) written_so_far[fd] = 0;
    return fd;
}

int open_read(const char *path) {
    if (stop_requested()) return FILE_INTERRUPTED;
    int fd = open_no_follow(path);
    return fd >= 0 ? fd : failed();
}

int32_t read_bytes(int handle, uint8_t *bytes, uint32_t count) {
    for (;;) {
        if (stop_requested()) return FILE_INTERRUPTED;
        ssize_t got = posix_calls.read(handle, bytes, count);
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
    // Start writing these bytes back now, so that the disk works while the text is rewritten
    // and the final fsync has little left to wait for. Only a hint: fsync still decides. Just
    // this range: naming the whole file would walk all of it again on every write. A small
    // write (a small file, or the last of a large one) comes right before the fsync anyway.
    if (handle < TRACKED_FILES) {
        off_t start = written_so_far[handle];
        written_so_far[handle] = start + written;
        if (hint) posix_calls.sync_file_range(handle, start, written, SYNC_FILE_RANGE_WRITE);
    }
    return 0;
}

int write_bytes(int handle, const uint8_t *bytes, uint32_t count) {
    int previous = finish_background_write(handle);
    if (previous < 0) return previous;
    if (stop_requested()) return FILE_INTERRUPTED;
    return write_in_background(handle, bytes, count, write_all);
}

// A refusal to give a file away: EPERM for a user who is not root, EINVAL for an owner that a
// user namespace does not map.
bool may_not_give_away(void) { return errno == EPERM || errno == EINVAL; }

int copy_attributes(int handle, const file_info *from) {
    // Only root may give a file away; anyone else keeps the new file and, if a member, the
    // old group. Owner first: fchown may clear set-id bits that fchmod then sets again.
    if (posix_calls.fchown(handle, from->owner, from->group) != 0) {
        if (!may_not_give_away()) return failed();
        if (posix_calls.fchown(handle, static_cast<uid_t>(-1), from->group) != 0 && !may_not_give_away()) return failed();
    }
    return posix_calls.fchmod(handle, static_cast<mode_t>(from->permissions)) == 0 ? 0 : failed();
}

int sync_file(int handle) {
    int previous = finish_background_write(handle);
    if (previous < 0) return previous;
    if (stop_requested()) return FILE_INTERRUPTED;
    return posix_calls.fsync(handle) == 0 ? 0 : failed();
}

int close_file(int handle) {
    int previous = finish_background_write(handle);
    // The descriptor is released even when close reports an error, so it is never retried.
    int closed = posix_calls.close(handle) == 0 ? 0 : failed();
    return previous < 0 ? previous : closed;
}

int sync_folder(const char *path) {
    int dir;
    reach(path, &dir);
    int result;
    if (dir != AT_FDCWD) {
        result = held.sync_error ? held.sync_error : posix_calls.fsync(dir) == 0 ? 0 : failed();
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
    if (error == FILE_INTERRUPTED) return "interrupted";
    if (error == FILE_LOCKED) return "another gorlurw is rewriting it now";
    return strerror(error < 0 ? -error : error);
}

int open_file(int dir, const char *name, int flags, mode_t mode) { return openat(dir, name, flags, mode); }

const file_services posix_services = {
    hold_folder, release_folder, stat_file,  find_ignoring_case, rename_no_replace, lock_file,
    identify,    identify_name,  stop_requested, create_new,     open_read,         read_bytes,
    write_bytes, copy_attributes, sync_file,  close_file,         sync_folder,       remove_file,
    error_text,
};

}  // namespace

const posix_system_calls POSIX_SYSTEM_CALLS = {
    fstatat, faccessat, fdopendir, readdir, closedir, renameat2, linkat, renameat, unlinkat, open_file,
    read, write, sync_file_range, fchown, fchmod, fsync, close, flock, fstat,
};
posix_system_calls posix_calls = POSIX_SYSTEM_CALLS;

const file_services *platform_file_services(void) { return &posix_services; }
