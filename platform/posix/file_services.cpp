// File services over POSIX system calls.
#include "file_services.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "background_read.h"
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

uint64_t modified_time(const struct stat &st) {
    return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec);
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
    bool hides;        // on FUSE, which keeps a removed name that is still open as a hidden file
    bool not_durable;  // on fusefat, whose fsync reaches no disk
} held = {-1, 0, -1, 0, {0}, false, false};

// The run's locks, so that a removal can let go of the one on the file it removes.
int locks[4] = {-1, -1, -1, -1};

// Every file the run has locked or made, so that a removal takes no name that stands for
// another file: a few per look, kept for the whole run.
enum { LOCKED_FILES = 16 };
file_id locked_files[LOCKED_FILES];
unsigned locked_count;

bool locked_by_run(const struct stat &st) {
    file_id id;
    fill_id(st, &id);
    for (unsigned i = 0; i < locked_count && i < LOCKED_FILES; ++i)
        if (same_file_id(locked_files[i], id)) return true;
    return false;
}

// Where removed open names hide (FUSE), each of those files is also held by an O_PATH
// descriptor until the run ends. A FUSE driver without use_ino numbers a file by the node that
// libfuse keeps for it while the kernel holds its inode: once the last descriptor closes, the
// kernel may drop the inode, and the same file then comes back under a new number, which every
// check by identity would take for another file. An O_PATH descriptor keeps the inode and opens
// nothing in the driver, so a removal of the name leaves no hidden file behind.
int pins[LOCKED_FILES] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

void let_go_of_pins(void) {
    for (int &pin : pins) {
        if (pin >= 0) posix_calls.close(pin);
        pin = -1;
    }
    locked_count = 0;
}

// Remembers the file that fd has open, st its status; pins it where the folder held is on FUSE.
// Without /proc it goes unpinned: the checks then stand as they are.
void remember_locked(const struct stat &st, int fd, int dir) {
    if (locked_by_run(st)) return;  // made by name: remembered, and pinned, at its lock
    const unsigned slot = locked_count++ % LOCKED_FILES;
    fill_id(st, &locked_files[slot]);
    if (pins[slot] >= 0) posix_calls.close(pins[slot]);
    pins[slot] = -1;
    if (dir == AT_FDCWD || dir != held.fd || !held.hides) return;
    char opened[32];
    snprintf(opened, sizeof opened, "/proc/self/fd/%d", fd);
    pins[slot] = posix_calls.openat(AT_FDCWD, opened, O_PATH | O_CLOEXEC, 0);
}

// Forgets a file the run has removed the last name of: once its descriptors close, the file
// system may give its number to a file another program makes, which must not pass for the run's.
void forget_removed(const struct stat &st) {
    file_id id;
    fill_id(st, &id);
    for (unsigned i = 0; i < locked_count && i < LOCKED_FILES; ++i) {
        if (!same_file_id(locked_files[i], id)) continue;
        locked_files[i] = {0, 0};
        if (pins[i] >= 0) posix_calls.close(pins[i]);
        pins[i] = -1;
    }
}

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

// File systems whose files all show the owner and bits that the mount gives them (FAT, exFAT
// and NTFS through the kernel): there they tell nothing of who made a file.
bool owners_are_the_mounts(long type) {
    const long MSDOS = 0x4d44, EXFAT = 0x2011BAB0, NTFS = 0x5346544e, NTFS3 = 0x7366746e;
    return type == MSDOS || type == EXFAT || type == NTFS || type == NTFS3;
}

const long FUSE_SUPER_MAGIC = 0x65735546;

// Judged by what the folder shows, whatever the file system: one whose files all show the
// mount's owner and bits shows every file alike, and the leftover rule then asks nothing that
// such files cannot pass.
int folder_shared(void) {
    if (held.fd < 0) return 0;
    struct stat st;
    if (posix_calls.fstat(held.fd, &st) != 0) return failed();
    // With an ACL the group bits are its mask: no named user may write where they say no.
    if (st.st_uid == geteuid() && (st.st_mode & 022) == 0) return 0;
    return st.st_mode & S_ISVTX ? FOLDER_KEEPS_NAMES : FOLDER_SHARED;
}

void release_folder(void) {
    let_go_of_pins();
    if (held.fd >= 0) posix_calls.close(held.fd);
    held.fd = held.sync_fd = -1;
}

// Whether the mount under one line of /proc/self/mountinfo ("ID PARENT MAJOR:MINOR ROOT POINT
// OPTIONS... - TYPE SOURCE OPTIONS") is device's, by fusefat.
bool fusefat_line(const char *line, const char *device) {
    const char *at = strchr(line, ' ');
    at = at ? strchr(at + 1, ' ') : nullptr;
    if (!at || strncmp(at + 1, device, strlen(device)) != 0) return false;
    const char *type = strstr(at, " - ");
    return type && strncmp(type + 3, "fuse.fusefat ", 13) == 0;
}

// fusefat's fsync returns at once and sends nothing to the disk: the text reaches it at the
// unmount. Told by the mount's type; where the mounts cannot be read, the driver is taken to sync.
bool syncs_nothing(int folder) {
    int fd = posix_calls.openat(AT_FDCWD, "/proc/self/mountinfo", O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat st;
    bool found = false;
    if (posix_calls.fstat(folder, &st) == 0) {
        char device[32], line[1024], chunk[4096];
        snprintf(device, sizeof device, "%u:%u ", major(st.st_dev), minor(st.st_dev));
        size_t length = 0;
        ssize_t got;
        while (!found && (got = posix_calls.read(fd, chunk, sizeof chunk)) > 0) {
            for (ssize_t i = 0; i < got && !found; ++i) {
                if (chunk[i] != '\n') {
                    if (length + 1 < sizeof line) line[length++] = chunk[i];  // a longer line is cut
                    continue;
                }
                line[length] = '\0';
                found = fusefat_line(line, device);
                length = 0;
            }
        }
    }
    posix_calls.close(fd);
    return found;
}

int hold_folder(const char *path) {
    release_folder();  // a new run: nothing locked yet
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
    // Asked once, so that no call need lie between a removal's last look and the removal.
    struct statfs volume;
    if (posix_calls.fstatfs(fd, &volume) != 0) {
        int error = failed();
        posix_calls.close(fd);
        return error;
    }
    held.hides = volume.f_type == 0x65735546;  // FUSE_SUPER_MAGIC
    held.not_durable = held.hides && syncs_nothing(fd);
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
    info->is_readable = info->is_writable = info->is_immutable = 0;
    if (info->is_regular) {
        // chattr +i or +a: no one may write it, or rename or remove it, not even root.
        struct statx flags;
        const uint64_t FIXED = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
        if (posix_calls.statx(dir, name, AT_SYMLINK_NOFOLLOW, 0, &flags) != 0) return errno == ENOENT ? 0 : failed();
        if (flags.stx_attributes & flags.stx_attributes_mask & FIXED) info->is_immutable = 1;
        if (posix_calls.faccessat(dir, name, W_OK, 0) == 0) {
            info->is_writable = 1;
        } else if (errno == ENOENT) {
            return 0;  // gone since the lookup: renamed by another run
        } else if (errno == EROFS) {
            info->volume_error = -EROFS;
        } else if (errno == EPERM) {
            info->is_immutable = 1;  // what access answers for chattr +i or +a, even to root
        } else if (errno != EACCES) {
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
    // With an ACL the group bits are its mask, which bounds every user and group it names.
    info->others_may_write = (st.st_mode & 022) != 0;
    info->owned_by_another = st.st_uid != geteuid();
    info->modified = modified_time(st);
    info->size = static_cast<uint64_t>(st.st_size);
    info->has_id = 1;
    fill_id(st, &info->id);
    info->not_durable = dir == held.fd && held.not_durable;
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
        size_t at = matches == 1 ? part : part + strlen(found + part) + 1;
        if (matches <= 2 && at + strlen(entry->d_name) >= found_size) {
            posix_calls.closedir(listing);
            return -ENAMETOOLONG;
        }
        if (matches == 1) memcpy(found, path, part);
        if (matches <= 2) strcpy(found + at, entry->d_name);
        errno = 0;
    }
    int error = errno;
    posix_calls.closedir(listing);
    if (error) return -error;
    return matches > 1 ? 2 : matches;
}

// Moves from to to through a placeholder that reserves the name: the rename replaces the empty
// file this call just made. Between the two lies one call in which another program that may
// write the folder could put its own file there, which would then be replaced; file systems
// with neither RENAME_NOREPLACE nor links (FAT through FUSE) offer nothing narrower.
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

// FUSE keeps a removed name that is still open as a hidden file (".fuse_hidden..."), which
// stays for good if the driver dies before the last close: a run removes no name it holds open
// there. The services' own tests call them with no folder held.
bool keeps_open_names(int dir) { return dir != AT_FDCWD && dir == held.fd && held.hides; }

int rename_no_replace(const char *from, const char *to, int *left) {
    *left = 0;
    int dir, to_dir;
    const char *from_name = reach(from, &dir);
    const char *to_name = reach(to, &to_dir);
    if (to_dir != dir) return -EXDEV;  // the run renames within one folder only
    if (posix_calls.renameat2(dir, from_name, dir, to_name, RENAME_NOREPLACE) == 0) return 0;
    // Some file systems refuse the flag; fall back on calls that also never replace. The
    // link's way removes the old name, which the run's lock holds open.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return failed();
    return keeps_open_names(dir) ? rename_over_placeholder(dir, from_name, to_name, left)
                                 : rename_by_link(dir, from_name, to_name, left);
}

// Opens the regular file under path for reading, and nothing else: what stands there is looked
// at through an O_PATH descriptor first, which opens no device or FIFO, and only a regular
// file is then opened, through that descriptor, so that nothing swapped in between the look
// and the open is opened in its place. Returns a descriptor, FILE_LINKED for a symbolic link,
// FILE_CHANGED for anything else but a regular file, or <0 (-ENOENT if nothing stands there);
// looked is what the descriptor opens.
int open_regular(const char *path, struct stat *looked_at) {
    int dir;
    const char *name = reach(path, &dir);
    int probe = posix_calls.openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (probe < 0) return failed();
    struct stat &looked = *looked_at;
    int result = posix_calls.fstat(probe, &looked) == 0 ? 0 : failed();
    if (result == 0 && !S_ISREG(looked.st_mode)) result = S_ISLNK(looked.st_mode) ? FILE_LINKED : FILE_CHANGED;
    if (result == 0) {
        char reopen[32];
        snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", probe);
        result = posix_calls.openat(AT_FDCWD, reopen, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
        if (result < 0 && errno == ENOENT) {
            // No /proc: by name once more, and only if it is still the file looked at. What was
            // swapped in meanwhile is opened without waiting (a FIFO with no writer, a device
            // that would block), and closed again unread.
            result = posix_calls.openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
            struct stat opened;
            int seen = result >= 0 && posix_calls.fstat(result, &opened) != 0 ? failed() : 0;
            if (result >= 0 &&
                (seen < 0 || !S_ISREG(opened.st_mode) || opened.st_dev != looked.st_dev || opened.st_ino != looked.st_ino)) {
                posix_calls.close(result);
                result = seen < 0 ? seen : FILE_CHANGED;
            } else if (result < 0) {
                result = failed();
            }
        } else if (result < 0) {
            result = failed();
        }
    }
    posix_calls.close(probe);
    return result;
}

// A set-user-id or set-group-id bit, or file capabilities: a program's, never a text file's.
int carries_privileges(int fd) {
    struct stat st;
    if (posix_calls.fstat(fd, &st) != 0) return failed();
    if (st.st_mode & (S_ISUID | S_ISGID)) return 1;
    if (posix_calls.fgetxattr(fd, "security.capability", nullptr, 0) >= 0) return 1;
    return errno == ENODATA || errno == ENOTSUP ? 0 : failed();
}

int lock_file(const char *path) {
    struct stat looked;
    int fd = open_regular(path, &looked);
    if (fd == -ENOENT) return FILE_CHANGED;
    if (fd < 0) return fd;
    int error = posix_calls.flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno == EWOULDBLOCK ? FILE_LOCKED : failed();
    if (error == 0) {
        int privileged = carries_privileges(fd);
        error = privileged == 1 ? FILE_PRIVILEGED : privileged;
    }
    // In a folder that cannot be synced itself, the lock is the run's way to sync its file
    // system, in hand before anything is moved; the run holds its locks until it ends.
    int dir;
    reach(path, &dir);
    if (error == 0 && held.sync_error && held.sync_fd < 0 && dir == held.fd) held.sync_fd = fd;
    if (error == 0) {
        remember_locked(looked, fd, dir);
        for (int &lock : locks)
            if (lock < 0) {
                lock = fd;
                break;
            }
        return fd;
    }
    posix_calls.close(fd);
    return error;
}

// The last file create_new made, until it is identified: the run identifies it at once; and
// the folder it was made in.
int made_handle = -1, made_in = AT_FDCWD;

int identify(int handle, file_id *id) {
    struct stat st;
    if (posix_calls.fstat(handle, &st) != 0) return failed();
    fill_id(st, id);
    if (handle == made_handle) remember_locked(st, handle, made_in);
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

int copy_attributes(int handle, int from_handle, const file_info *from);

// What a new file is to carry before it has its name: what copy_attributes gives it from the
// old file, or nothing (a file only its owner may open).
struct new_file_source {
    int handle;
    const file_info *info;
    int *giving_error;
};

int give_new_file(int fd, const new_file_source &source) {
    if (!source.info) return 0;
    return *source.giving_error = copy_attributes(fd, source.handle, source.info);
}

// Makes the file unnamed in the folder, locks it, gives it everything it is to carry, and only
// then its name, which never replaces a file: no other program can open it under that name
// before the lock holds, nor find it with an owner, bits or ACL that it is not to have (a stop
// at any moment leaves no file, or the finished one). Returns 0 with the descriptor in *fd,
// <0, or 1 where the file system or the system cannot (no O_TMPFILE, no /proc, a file system
// without links): the caller then creates it by name.
int create_locked_unnamed(int dir, const char *name, const new_file_source &source, int *fd) {
    // Without a folder held, name is the whole path: the file is made in its folder.
    char folder[PATH_MAX];
    if (dir == AT_FDCWD) folder_of(name, folder);
    *fd = posix_calls.openat(dir, dir == AT_FDCWD ? folder : ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (*fd < 0) return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT ? 1 : failed();
    int result = posix_calls.flock(*fd, LOCK_EX | LOCK_NB) == 0 ? 0 : failed();
    if (result == 0) result = give_new_file(*fd, source);
    if (result == 0) {
        char unnamed[32];
        snprintf(unnamed, sizeof unnamed, "/proc/self/fd/%d", *fd);
        if (posix_calls.linkat(AT_FDCWD, unnamed, dir, name, AT_SYMLINK_FOLLOW) == 0) return 0;
        bool cannot = errno == ENOENT || errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV || errno == EMLINK;
        result = cannot ? 1 : failed();
    }
    posix_calls.close(*fd);  // unnamed, it goes with its descriptor
    return result;
}

// The file fd just made by name, locked at once: a program that opened it in that one call
// and took the lock first makes the run fail rather than share the file; one that wrote to it
// and let go, or put another file under the name, too. (A lock or a look that fails otherwise
// guards against no one: the run goes on, and removes the file if it fails.) Returns 0 or <0.
int create_by_name_locked(int dir, const char *name, int fd) {
    int locked = posix_calls.flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? FILE_LOCKED : 0;
    struct stat made, named;
    if (posix_calls.fstat(fd, &made) != 0) return locked;
    if (posix_calls.fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? FILE_REPLACED : locked;
    if (made.st_dev != named.st_dev || made.st_ino != named.st_ino) return FILE_REPLACED;
    if (made.st_size != 0) return FILE_MODIFIED;
    // Still empty and this run's own: it goes, while its name stands for it.
    if (locked) {
        posix_calls.unlinkat(dir, name, 0);
        return locked;
    }
    remember_locked(made, fd, dir);
    return 0;
}

// Creates name by name, never over a file. Root giving the file away makes it as its owner
// (the file system's user and group of this thread, where the owner may make names in the
// folder), so that no stop between the create and the owner can leave a file of root's
// beside that user's text.
int create_by_name(int dir, const char *name, const new_file_source &source) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    if (source.info && geteuid() == 0 && source.info->owner != 0) {
        setfsgid(static_cast<gid_t>(source.info->group));
        setfsuid(static_cast<uid_t>(source.info->owner));
        int fd = posix_calls.openat(dir, name, flags, 0600);
        int refusal = errno;
        setfsuid(0);
        setfsgid(getegid());
        if (fd >= 0 || (refusal != EACCES && refusal != EPERM)) {
            errno = refusal;
            return fd;
        }
    }
    return posix_calls.openat(dir, name, flags, 0600);
}

int create_from(const char *path, const new_file_source &source) {
    if (stop_requested()) return FILE_INTERRUPTED;
    int dir;
    const char *name = reach(path, &dir);
    int fd;
    int result = create_locked_unnamed(dir, name, source, &fd);
    if (result < 0) return result;
    if (result == 1) {
        fd = create_by_name(dir, name, source);
        if (fd < 0) return failed();
        result = create_by_name_locked(dir, name, fd);
        if (result < 0) {
            posix_calls.close(fd);
            return result;
        }
        // Its owner and the rest right after: a stop in between leaves it empty and its
        // owner's alone, which the next run recognises; a failure leaves it to the caller.
        give_new_file(fd, source);
    }
    made_handle = fd;
    made_in = dir;
    if (fd < TRACKED_FILES) write_backs[fd] = {0, 0};
    return fd;
}

int create_new(const char *path) { return create_from(path, {-1, nullptr, nullptr}); }

int create_like(const char *path, int from_handle, const file_info *from, int *giving_error) {
    *giving_error = 0;
    return create_from(path, {from_handle, from, giving_error});
}

// How far the last file opened for reading has been read, for a progress line on request.
uint64_t progress_done, progress_total;

int open_read(const char *path) {
    if (stop_requested()) return FILE_INTERRUPTED;
    struct stat looked;
    int fd = open_regular(path, &looked);
    if (fd == FILE_CHANGED || fd == FILE_LINKED) return FILE_REPLACED;
    if (fd < 0) return fd;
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

int unchanged_since(int handle, const file_info *info) {
    struct stat st;
    if (posix_calls.fstat(handle, &st) != 0) return failed();
    if (static_cast<uint64_t>(st.st_size) != info->size) return FILE_MODIFIED;
    // FAT's times move by themselves through some drivers (a rename, its two-second steps).
    struct statfs volume;
    if (posix_calls.fstatfs(handle, &volume) != 0) return failed();
    if (owners_are_the_mounts(static_cast<long>(volume.f_type))) return 0;
    // FUSE drivers for FAT and exFAT keep times in whole hundredths of a second at best: a
    // time that is finer is one the file system keeps, as bindfs or sshfs pass them on.
    if (volume.f_type == FUSE_SUPER_MAGIC && info->modified % 10000000u == 0) return 0;
    return modified_time(st) == info->modified ? 0 : FILE_MODIFIED;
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

// The next block is read on the reading thread while the caller rewrites the one before.
int start_read(int handle, uint8_t *bytes, uint32_t count) {
    if (stop_requested()) return FILE_INTERRUPTED;
    return start_background_read(handle, bytes, count, read_bytes);
}

int32_t finish_read(int) { return finish_background_read(); }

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
enum { ACL_HEADER_SIZE = 4, ACL_ENTRY_SIZE = 8, ACL_TAG_GROUP_OWNER = 0x04, ACL_TAG_MASK = 0x10, ACL_TAG_OTHERS = 0x20 };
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

unsigned acl_tag(const uint8_t *entry) { return static_cast<unsigned>(entry[0] | entry[1] << 8); }

// Shuts the entries that the permission bits stand for (the mask, or the group's entry where
// there is none, and the others'): given as they are, the ACL would open the file before its
// bits are set, which set them last. Returns whether the ACL has a mask.
bool shut_until_bits(uint8_t *acl, size_t size) {
    bool mask = false;
    for (size_t at = ACL_HEADER_SIZE; at + ACL_ENTRY_SIZE <= size; at += ACL_ENTRY_SIZE)
        mask |= acl_tag(acl + at) == ACL_TAG_MASK;
    for (size_t at = ACL_HEADER_SIZE; at + ACL_ENTRY_SIZE <= size; at += ACL_ENTRY_SIZE) {
        unsigned tag = acl_tag(acl + at);
        if (tag == ACL_TAG_MASK || tag == ACL_TAG_OTHERS || (!mask && tag == ACL_TAG_GROUP_OWNER)) acl[at + 2] = acl[at + 3] = 0;
    }
    return mask;
}

// Whether a removal of the ACL that failed found none to remove: some file systems refuse
// (EPERM) the removal of one that is not there (ntfs-3g, for anyone but the owner).
bool has_no_acl(int fd) {
    int refusal = errno;
    if (refusal == ENODATA || refusal == ENOTSUP) return true;
    if (refusal != EPERM && refusal != EACCES) return false;
    bool none = posix_calls.fgetxattr(fd, ACCESS_ACL, nullptr, 0) < 0 && (errno == ENODATA || errno == ENOTSUP);
    errno = refusal;
    return none;
}

// A name's value on the old file and on the new one; the lists of names.
uint8_t old_value[XATTR_SIZE_MAX], new_value[XATTR_SIZE_MAX];
char attribute_names[XATTR_LIST_MAX];

bool starts_with(const char *text, const char *start) { return strncmp(text, start, strlen(start)) == 0; }

// Gives the new file each extended attribute of the old one: the ACL, user.*, and security.*
// and trusted.* where the user may set them; a new file that the folder's default ACL gave
// an ACL loses it where the old file had none. *acl_mask tells whether the ACL given has a
// mask, which the group bits then stand for. Returns 0, or <0 where one cannot be given: the
// new file would then not carry what the old one did.
int copy_extended_attributes(int to, int from, bool group_kept, bool *acl_mask) {
    *acl_mask = false;
    bool acl_given = false;
    ssize_t listed = posix_calls.flistxattr(from, attribute_names, sizeof attribute_names);
    if (listed < 0 && errno == ENOTSUP) return 0;  // a file system without them, nor a default ACL
    if (listed < 0) return failed();
    for (ssize_t at = 0; at < listed; at += static_cast<ssize_t>(strlen(attribute_names + at)) + 1) {
        const char *name = attribute_names + at;
        if (strcmp(name, "system.posix_acl_default") == 0) continue;  // a folder's only
        ssize_t size = posix_calls.fgetxattr(from, name, old_value, sizeof old_value);
        if (size < 0 && errno == ENODATA) continue;  // removed since it was listed
        if (size < 0) return failed();
        if (strcmp(name, ACCESS_ACL) == 0) {
            if (!group_kept) narrow_group_entry(old_value, static_cast<size_t>(size));
            *acl_mask = shut_until_bits(old_value, static_cast<size_t>(size));
            acl_given = true;
        }
        if (posix_calls.fsetxattr(to, name, old_value, static_cast<size_t>(size), 0) == 0) continue;
        int refusal = errno;
        // The new file may carry it already (a label that the system gives every new file).
        ssize_t has = posix_calls.fgetxattr(to, name, new_value, sizeof new_value);
        if (has == size && memcmp(new_value, old_value, static_cast<size_t>(size)) == 0) continue;
        bool system_label = starts_with(name, "security.") || starts_with(name, "trusted.");
        if (system_label && (refusal == EPERM || refusal == EACCES)) continue;
        return refusal == EINTR ? FILE_INTERRUPTED : -refusal;
    }
    if (!acl_given && posix_calls.fremovexattr(to, ACCESS_ACL) != 0 && !has_no_acl(to)) return failed();
    return 0;
}

// The file flags (chattr) that a user sets on a data file and that widen no one's access: no
// atime, no dump, no copy on write (settable only before the first write), secure deletion,
// undeletion, synchronous updates, compression. Immutable and append-only files are refused.
const int KEPT_FLAGS = FS_NOATIME_FL | FS_NODUMP_FL | FS_NOCOW_FL | FS_SECRM_FL | FS_UNRM_FL | FS_SYNC_FL | FS_COMPR_FL;

int copy_file_flags(int to, int from) {
    int flags = 0;
    if (posix_calls.file_flags(from, FS_IOC_GETFLAGS, &flags) != 0)
        return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS ? 0 : failed();
    if ((flags & KEPT_FLAGS) == 0) return 0;
    int now = 0;
    if (posix_calls.file_flags(to, FS_IOC_GETFLAGS, &now) != 0) return failed();
    now |= flags & KEPT_FLAGS;
    return posix_calls.file_flags(to, FS_IOC_SETFLAGS, &now) == 0 ? 0 : failed();
}

// NTFS through ntfs-3g keeps the DOS attributes in an attribute that no listing shows: hidden
// and system are kept, and archive set, as Windows does for a changed file.
const char NTFS_ATTRIBUTES[] = "system.ntfs_attrib_be";
enum { NTFS_HIDDEN = 0x02, NTFS_SYSTEM = 0x04, NTFS_ARCHIVE = 0x20 };

int copy_ntfs_attributes(int to, int from) {
    uint8_t old_bits[4], new_bits[4];
    ssize_t size = posix_calls.fgetxattr(from, NTFS_ATTRIBUTES, old_bits, sizeof old_bits);
    if (size < 0 && (errno == ENODATA || errno == ENOTSUP || errno == ERANGE)) return 0;  // not NTFS
    if (size < 0) return failed();
    if (size != 4) return 0;
    if (posix_calls.fgetxattr(to, NTFS_ATTRIBUTES, new_bits, sizeof new_bits) != 4) return failed();
    uint8_t wanted = static_cast<uint8_t>((new_bits[3] & ~(NTFS_HIDDEN | NTFS_SYSTEM)) |
                                          (old_bits[3] & (NTFS_HIDDEN | NTFS_SYSTEM)) | NTFS_ARCHIVE);
    if (wanted == new_bits[3]) return 0;
    new_bits[3] = wanted;
    return posix_calls.fsetxattr(to, NTFS_ATTRIBUTES, new_bits, sizeof new_bits, 0) == 0 ? 0 : failed();
}

// The permission bits a new file is given from bits: a group that cannot be kept gets no more
// than the others had (where the bits stand for an ACL's mask, its own entry is narrowed
// instead), and no set-id bit goes to an owner or group that did not have it.
mode_t bits_given(uint32_t bits_of_old, bool owner_kept, bool group_kept, bool acl_mask) {
    mode_t bits = static_cast<mode_t>(bits_of_old) & 07777;
    if (!group_kept) bits &= ~static_cast<mode_t>(S_ISGID);
    if (!group_kept && !acl_mask) bits = (bits & ~static_cast<mode_t>(070)) | (bits & 070 & (bits & 07) << 3);
    if (!owner_kept) bits &= ~static_cast<mode_t>(S_ISUID);
    return bits;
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
    // The flags, attributes and ACL while the new file is still its owner's alone; the bits last.
    bool acl_mask = false;
    if (from_handle >= 0) {
        result = copy_file_flags(handle, from_handle);
        if (result == 0) result = copy_ntfs_attributes(handle, from_handle);
        if (result < 0) return result;
        result = copy_extended_attributes(handle, from_handle, group_kept, &acl_mask);
        if (result < 0) return result;
    }
    mode_t bits = bits_given(from->permissions, owner_kept, group_kept, acl_mask);
    if (posix_calls.fchmod(handle, bits) != 0) {
        bool unchangeable = cannot_change(errno) || errno == EPERM;
        int error = failed();
        if (!unchangeable || posix_calls.fstat(handle, &now) != 0 || (now.st_mode & 07777) != bits) return error;
    }
    return 0;
}

// Whether the user running the tool may give a file group: root, or a member.
bool may_give_group(gid_t group) {
    static gid_t groups[1024];
    if (geteuid() == 0 || group == getegid()) return true;
    int count = getgroups(sizeof groups / sizeof groups[0], groups);
    if (count < 0) return true;  // too many to list: taken for a member, so that more must match
    for (int i = 0; i < count; ++i)
        if (groups[i] == group) return true;
    return false;
}

// Reads fd's access ACL into value: its size, -1 for none, or <0 below that on error.
ssize_t access_acl(int fd, uint8_t *value, size_t size) {
    ssize_t got = posix_calls.fgetxattr(fd, ACCESS_ACL, value, size);
    if (got >= 0) return got;
    return errno == ENODATA || errno == ENOTSUP ? -1 : -1 - errno;
}

int carries_attributes(int handle, const file_info *, int from_handle, const file_info *from) {
    struct stat now;
    if (posix_calls.fstat(handle, &now) != 0) return failed();
    const uid_t runner = geteuid();
    const mode_t mode = now.st_mode & 07777;
    // The by-name create's file before it has everything: empty, the runner's or already the
    // old owner's, and (its bits bounding any ACL it has by then) no one else's to open.
    const bool owners = now.st_uid == runner || now.st_uid == from->owner;
    const int none_yet = now.st_size == 0 && owners && (mode & 077) == 0 && now.st_nlink <= 1 ? CARRIES_NONE_YET : 0;
    const bool owner_kept = now.st_uid == from->owner, group_kept = now.st_gid == from->group;
    // Only root may give a file away, and only a member of a group may give it that group.
    if (!owner_kept && (now.st_uid != runner || runner == 0)) return none_yet;
    if (!group_kept && may_give_group(from->group)) return none_yet;
    if (now.st_nlink > 1) return none_yet;
    ssize_t old_size = access_acl(from_handle, old_value, sizeof old_value);
    ssize_t new_size = access_acl(handle, new_value, sizeof new_value);
    if (old_size < -1 || new_size < -1) return static_cast<int>(old_size < -1 ? old_size : new_size) + 1;
    bool acl_mask = false;
    if (old_size >= 0) {
        if (!group_kept) narrow_group_entry(old_value, static_cast<size_t>(old_size));
        for (ssize_t at = ACL_HEADER_SIZE; at + ACL_ENTRY_SIZE <= old_size; at += ACL_ENTRY_SIZE)
            acl_mask |= acl_tag(old_value + at) == ACL_TAG_MASK;
    }
    if (mode != bits_given(from->permissions, owner_kept, group_kept, acl_mask)) return none_yet;
    if (old_size != new_size) return none_yet;
    if (old_size > 0 && memcmp(old_value, new_value, static_cast<size_t>(old_size)) != 0) return none_yet;
    return CARRIES_ATTRIBUTES;
}

int sync_file(int handle) {
    int previous = finish_background_write(handle, false);
    if (previous < 0) return previous;
    if (stop_requested()) return FILE_INTERRUPTED;
    return posix_calls.fsync(handle) == 0 ? 0 : failed();
}

int close_file(int handle) {
    if (handle == held.sync_fd) held.sync_fd = -1;
    for (int &lock : locks)
        if (lock == handle) lock = -1;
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

// Where removed open names stay hidden, the run's lock on the file's last name lets go of it
// first: its descriptor is made /dev/null's, so that the run's own close of it later closes
// nothing else.
int let_go_of_locks_on(const struct stat &named) {
    if (named.st_nlink > 1) return 0;  // the file keeps another name: nothing is hidden
    for (int &lock : locks) {
        struct stat locked;
        if (lock < 0) continue;
        if (posix_calls.fstat(lock, &locked) != 0) return failed();
        if (locked.st_dev != named.st_dev || locked.st_ino != named.st_ino) continue;
        int null = posix_calls.openat(AT_FDCWD, "/dev/null", O_RDONLY | O_CLOEXEC, 0);
        if (null < 0) return failed();
        int moved = posix_calls.dup3(null, lock, O_CLOEXEC) < 0 ? failed() : 0;
        posix_calls.close(null);
        if (moved < 0) return moved;
        if (lock == held.sync_fd) held.sync_fd = -1;
        lock = -1;
    }
    return 0;
}

// Where letting go of a lock takes calls of its own, the name is removed only while it stands
// for a file this run has locked or made, and is looked at once more right before the removal:
// no call lies between that look and the unlink.
int remove_file(const char *path) {
    int dir;
    const char *name = reach(path, &dir);
    if (keeps_open_names(dir)) {
        struct stat named, now;
        if (posix_calls.fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return failed();
        if (!locked_by_run(named)) return FILE_REPLACED;
        int result = let_go_of_locks_on(named);
        if (result < 0) return result;
        if (posix_calls.fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) != 0) return failed();
        if (now.st_dev != named.st_dev || now.st_ino != named.st_ino) return FILE_REPLACED;
        if (posix_calls.unlinkat(dir, name, 0) != 0) return failed();
        if (named.st_nlink <= 1) forget_removed(named);
        return 0;
    }
    return posix_calls.unlinkat(dir, name, 0) == 0 ? 0 : failed();
}

const char *error_text(int error) {
    if (const char *text = seam_error_text(error)) return text;
    return strerror(error < 0 ? -error : error);
}

int open_file(int dir, const char *name, int flags, mode_t mode) { return openat(dir, name, flags, mode); }
int file_flags(int fd, unsigned long request, int *flags) { return ioctl(fd, request, flags); }

// Filled by field name, so that no two entries can change places unnoticed; constexpr, so
// that the table is constant data and needs no constructor.
constexpr file_services fill_posix_services() {
    file_services services{};
    services.hold_folder = hold_folder;
    services.release_folder = release_folder;
    services.folder_shared = folder_shared;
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
    services.start_read = start_read;
    services.finish_read = finish_read;
    services.write = write_bytes;
    services.copy_attributes = copy_attributes;
    services.carries_attributes = carries_attributes;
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

// Filled by field name, as the services are: calls of one type cannot change places unseen.
constexpr posix_system_calls fill_system_calls() {
    posix_system_calls calls{};
    calls.fstatat = fstatat;
    calls.statx = statx;
    calls.faccessat = faccessat;
    calls.fdopendir = fdopendir;
    calls.readdir = readdir;
    calls.closedir = closedir;
    calls.renameat2 = renameat2;
    calls.linkat = linkat;
    calls.renameat = renameat;
    calls.unlinkat = unlinkat;
    calls.openat = open_file;
    calls.read = read;
    calls.write = write;
    calls.sync_file_range = sync_file_range;
    calls.fchown = fchown;
    calls.fchmod = fchmod;
    calls.fsync = fsync;
    calls.close = close;
    calls.flock = flock;
    calls.fstat = fstat;
    calls.fstatfs = fstatfs;
    calls.dup3 = dup3;
    calls.file_flags = file_flags;
    calls.flistxattr = flistxattr;
    calls.fgetxattr = fgetxattr;
    calls.fsetxattr = fsetxattr;
    calls.fremovexattr = fremovexattr;
    calls.syncfs = syncfs;
    return calls;
}

const posix_system_calls POSIX_SYSTEM_CALLS = fill_system_calls();
posix_system_calls posix_calls = POSIX_SYSTEM_CALLS;

const file_services *platform_file_services(void) { return &posix_services; }

void read_progress(uint64_t *done, uint64_t *total) {
    *done = __atomic_load_n(&progress_done, __ATOMIC_RELAXED);
    *total = __atomic_load_n(&progress_total, __ATOMIC_RELAXED);
}
