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

void fill_id(const struct stat &st, file_id *id) {
    id->device = st.st_dev;
    id->inode = st.st_ino;
}

int stat_file(const char *path, file_info *info) {
    struct stat st;
    // lstat: a symbolic link under the name is not the data file itself.
    if (posix_calls.lstat(path, &st) != 0) return errno == ENOENT ? 0 : -errno;
    info->is_regular = S_ISREG(st.st_mode);
    // A refusal means the user may not write it; any other error is a failed lookup.
    info->volume_error = 0;
    if (posix_calls.access(path, W_OK) == 0) {
        info->is_writable = 1;
    } else if (errno == ENOENT) {
        return 0;  // gone since the lstat: renamed by another run
    } else if (errno == EACCES || errno == EPERM || errno == EROFS) {
        info->is_writable = 0;
        if (errno == EROFS) info->volume_error = -EROFS;
    } else {
        return -errno;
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

// Writes the folder that holds path into folder and returns the length of path's folder part.
size_t folder_of(const char *path, char *folder) {
    const char *slash = strrchr(path, '/');
    size_t length = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    if (length == 0) {
        strcpy(folder, ".");
    } else {
        memcpy(folder, path, length);
        folder[length] = '\0';
    }
    return length;
}

int find_ignoring_case(const char *path, char *found, size_t found_size) {
    char folder[PATH_MAX];
    size_t folder_length = folder_of(path, folder);
    const char *name = path + folder_length;
    DIR *dir = posix_calls.opendir(folder);
    // A folder that may be searched but not listed still serves the exact names.
    if (!dir) return errno == EACCES ? 0 : -errno;
    int matches = 0;
    errno = 0;
    while (struct dirent *entry = posix_calls.readdir(dir)) {
        if (!equal_ignoring_case(entry->d_name, name)) continue;
        if (++matches == 1) {
            if (folder_length + strlen(entry->d_name) >= found_size) {
                posix_calls.closedir(dir);
                return -ENAMETOOLONG;
            }
            memcpy(found, path, folder_length);
            strcpy(found + folder_length, entry->d_name);
        }
        errno = 0;
    }
    int error = errno;
    posix_calls.closedir(dir);
    if (error) return -error;
    return matches > 1 ? 2 : matches;
}

// Moves from to to through a placeholder that reserves the name: rename replaces only the
// empty file this call just made, never a file of someone else's.
int rename_over_placeholder(const char *from, const char *to) {
    int fd = posix_calls.open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -errno;
    posix_calls.close(fd);
    if (posix_calls.rename(from, to) != 0) {
        int error = errno;
        posix_calls.unlink(to);
        return -error;
    }
    return 0;
}

int rename_by_link(const char *from, const char *to) {
    if (posix_calls.link(from, to) != 0) {
        if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK)
            return rename_over_placeholder(from, to);
        return -errno;
    }
    if (posix_calls.unlink(from) != 0) {
        int error = errno;
        posix_calls.unlink(to);
        return -error;
    }
    return 0;
}

int rename_no_replace(const char *from, const char *to) {
    if (posix_calls.renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // Some file systems refuse the flag; fall back on calls that also never replace.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return rename_by_link(from, to);
    return -errno;
}

int lock_file(const char *path) {
    // O_NONBLOCK: should a FIFO have taken the name since the lookup, opening it must not hang.
    int fd = posix_calls.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return errno == ENOENT ? FILE_CHANGED : -errno;
    if (posix_calls.flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    int error = errno == EWOULDBLOCK ? FILE_LOCKED : -errno;
    posix_calls.close(fd);
    return error;
}

int identify(int handle, file_id *id) {
    struct stat st;
    if (posix_calls.fstat(handle, &st) != 0) return -errno;
    fill_id(st, id);
    return 1;
}

int identify_name(const char *path, file_id *id) {
    struct stat st;
    if (posix_calls.lstat(path, &st) != 0) return errno == ENOENT ? 0 : -errno;
    fill_id(st, id);
    return 1;
}

int stop_requested(void) { return stop_signal() != 0; }

// How far each new file has been written, by descriptor: where the next write-back starts.
enum { TRACKED_FILES = 1024, WRITE_BACK_HINT_MIN = 256 * 1024 };
off_t written_so_far[TRACKED_FILES];

int create_new(const char *path) {
    if (stop_requested()) return FILE_INTERRUPTED;
    int fd = posix_calls.open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -errno;
    if (fd < TRACKED_FILES) written_so_far[fd] = 0;
    return fd;
}

int open_read(const char *path) {
    if (stop_requested()) return FILE_INTERRUPTED;
    int fd = posix_calls.open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    return fd >= 0 ? fd : -errno;
}

int32_t read_bytes(int handle, uint8_t *bytes, uint32_t count) {
    for (;;) {
        if (stop_requested()) return FILE_INTERRUPTED;
        ssize_t got = posix_calls.read(handle, bytes, count);
        if (got >= 0) return static_cast<int32_t>(got);
        if (errno != EINTR) return -errno;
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
            return -errno;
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

int copy_attributes(int handle, const file_info *from) {
    // Only root may give a file away; anyone else keeps the new file and, if a member, the
    // old group. Owner first: fchown may clear set-id bits that fchmod then sets again.
    if (posix_calls.fchown(handle, from->owner, from->group) != 0) {
        if (errno != EPERM) return -errno;
        if (posix_calls.fchown(handle, static_cast<uid_t>(-1), from->group) != 0 && errno != EPERM) return -errno;
    }
    return posix_calls.fchmod(handle, static_cast<mode_t>(from->permissions)) == 0 ? 0 : -errno;
}

int sync_file(int handle) {
    int previous = finish_background_write(handle);
    if (previous < 0) return previous;
    if (stop_requested()) return FILE_INTERRUPTED;
    return posix_calls.fsync(handle) == 0 ? 0 : -errno;
}

int close_file(int handle) {
    int previous = finish_background_write(handle);
    // The descriptor is released even when close reports an error, so it is never retried.
    int closed = posix_calls.close(handle) == 0 ? 0 : -errno;
    return previous < 0 ? previous : closed;
}

int sync_folder(const char *path) {
    char folder[PATH_MAX];
    folder_of(path, folder);
    int fd = posix_calls.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return -errno;
    int result = posix_calls.fsync(fd) == 0 ? 0 : -errno;
    posix_calls.close(fd);
    // Some file systems cannot sync a folder; their names are then as durable as they get.
    return result == -EINVAL || result == -EROFS ? 0 : result;
}

int remove_file(const char *path) { return posix_calls.unlink(path) == 0 ? 0 : -errno; }

const char *error_text(int error) {
    if (error == FILE_INTERRUPTED) return "interrupted";
    if (error == FILE_LOCKED) return "another gorlurw is rewriting it now";
    return strerror(error < 0 ? -error : error);
}

int open_file(const char *path, int flags, mode_t mode) { return open(path, flags, mode); }

const file_services posix_services = {
    stat_file,  find_ignoring_case, rename_no_replace, lock_file,   identify,        identify_name,
    stop_requested, create_new,     open_read,         read_bytes,  write_bytes,     copy_attributes,
    sync_file,  close_file,         sync_folder,       remove_file, error_text,
};

}  // namespace

const posix_system_calls POSIX_SYSTEM_CALLS = {
    lstat, access, opendir, readdir, closedir, renameat2, link, rename, unlink, open_file,
    read, write, sync_file_range, fchown, fchmod, fsync, close, flock, fstat,
};
posix_system_calls posix_calls = POSIX_SYSTEM_CALLS;

const file_services *platform_file_services(void) { return &posix_services; }
