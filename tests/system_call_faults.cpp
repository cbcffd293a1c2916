#include "system_call_faults.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "driver.h"
#include "posix/stop_signals.h"
#include "posix/system_calls.h"

const posix_world ALL_WORLDS[5] = {WORLD_AS_IS, WORLD_NO_RENAME_NOREPLACE, WORLD_NO_LINKS, WORLD_NOT_ROOT, WORLD_FUSE};

const char *world_name(posix_world world) {
    switch (world) {
    case WORLD_AS_IS: return "as is";
    case WORLD_NO_RENAME_NOREPLACE: return "without RENAME_NOREPLACE";
    case WORLD_NO_LINKS: return "without RENAME_NOREPLACE or links";
    case WORLD_FUSE: return "FUSE without /proc";
    default: return "not root";
    }
}

namespace {

// Refers to the constant table, not to posix_calls, which holds these wrappers while a plan runs:
// calling through that one would recurse.
const posix_system_calls &real = POSIX_SYSTEM_CALLS;

// A failure chosen by the call's name and which use of it, counted from 1: "fsync" with use 2
// fails the second fsync, whatever other calls come between.
struct named_failure {
    std::string call;
    int error;
    long use;
};

struct plan_state {
    posix_world world;
    long fail_at;
    bool and_after;
    long calls;
    std::string failed;
    bool may_pass;
    std::vector<std::string> log;
    std::vector<std::string> names;  // every call counted, in order
    std::vector<named_failure> named;
    std::map<std::string, long> uses;
    size_t write_limit;
    bool interrupt;                     // call fail_at is preceded by SIGINT instead of failing
    void (*action)(void);               // or by another program's action
    bool new_file_locked;               // the last call locked a new file made by name
    std::map<int, std::string> opened;  // descriptor -> the path it was opened on, for writing
    std::map<int, bool> locks;          // descriptors that hold a lock, and nothing else
    std::map<int, bool> looks;          // O_PATH descriptors, which only look at a name
    std::map<int, bool> unnamed;        // O_TMPFILE descriptors not yet given a name
    bool renumbers;                     // FUSE that numbers a file anew once nothing holds it
    std::map<int, ino_t> held_files;    // descriptor -> the file it holds, where it renumbers
    std::map<ino_t, int> holders;       // file -> how many descriptors hold it
    std::map<ino_t, ino_t> numbering;   // file -> how many times it was let go of entirely
} plan;

// The writing thread makes its calls beside the run's own.
std::mutex plan_lock;

// Counts a call; true when it is the one to fail, whose error is then set.
bool fails(const char *call, int error, bool may_pass = false) {
    std::lock_guard<std::mutex> hold(plan_lock);
    // The looks that check a new file made by name right after its lock guard as little as it.
    bool look = strcmp(call, "fstat") == 0 || strcmp(call, "fstatat") == 0;
    if (look && plan.new_file_locked) may_pass = true;
    if (!look) plan.new_file_locked = false;
    long use = ++plan.uses[call];
    for (const named_failure &named : plan.named) {
        if (named.call == call && named.use == use) {
            errno = named.error;
            return true;
        }
    }
    ++plan.calls;
    plan.names.push_back(call);
    if (plan.fail_at == 0 || plan.calls < plan.fail_at || (plan.calls > plan.fail_at && !plan.and_after)) return false;
    if (plan.failed.empty()) {
        plan.failed = call;
        plan.may_pass = may_pass;
    }
    if (plan.interrupt) {
        set_stop_signal(SIGINT);
        return false;
    }
    if (plan.action) {
        void (*action)(void) = plan.action;
        plan.action = nullptr;  // once: the other program's calls are not the run's
        action();
        return false;
    }
    errno = error;
    return true;
}

// Names a descriptor by kind and inode, as descriptor numbers are reused and would not tell files
// apart in the log. close_ relies on the "folder" prefix.
std::string described(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return "bad " + std::to_string(fd);
    return (S_ISDIR(st.st_mode) ? "folder " : "file ") + std::to_string(st.st_ino);
}

void log(const std::string &entry) { plan.log.push_back(entry); }

bool ends_with(const std::string &text, const char *end) {
    size_t n = strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// A name as the log tells it: the held folder's descriptor is left out.
std::string named(int dir, const char *name) { return dir == AT_FDCWD ? name : std::string("(folder)/") + name; }

// Where files are renumbered: fd now holds its file, or none (-1), and the number it showed.
void hold(int fd) {
    struct stat st;
    if (!plan.renumbers || fd < 0 || real.fstat(fd, &st) != 0) return;
    std::lock_guard<std::mutex> guard(plan_lock);
    plan.held_files[fd] = st.st_ino;
    ++plan.holders[st.st_ino];
}
void let_go_of(int fd) {
    std::lock_guard<std::mutex> guard(plan_lock);
    auto it = plan.held_files.find(fd);
    if (it == plan.held_files.end()) return;
    if (--plan.holders[it->second] == 0) ++plan.numbering[it->second];
    plan.held_files.erase(it);
}
int shown(int result, struct stat *st) {
    if (result != 0 || !plan.renumbers) return result;
    std::lock_guard<std::mutex> guard(plan_lock);
    auto it = plan.numbering.find(st->st_ino);
    if (it != plan.numbering.end()) st->st_ino += it->second << 40;
    return 0;
}

int fstatat_(int dir, const char *name, struct stat *st, int flags) {
    return fails("fstatat", EIO) ? -1 : shown(real.fstatat(dir, name, st, flags), st);
}
int statx_(int dir, const char *name, int flags, unsigned mask, struct statx *st) {
    return fails("statx", EIO) ? -1 : real.statx(dir, name, flags, mask, st);
}
int faccessat_(int dir, const char *name, int mode, int flags) {
    return fails("faccessat", EIO) ? -1 : real.faccessat(dir, name, mode, flags);
}
DIR *fdopendir_(int fd) { return fails("fdopendir", EIO) ? nullptr : real.fdopendir(fd); }
struct dirent *readdir_(DIR *dir) {
    return fails("readdir", EIO) ? nullptr : real.readdir(dir);
}
int closedir_(DIR *dir) {
    let_go_of(dirfd(dir));
    int result = real.closedir(dir);  // released either way, as close does
    return fails("closedir", EIO, true) ? -1 : result;
}
int renameat2_(int from_dir, const char *from, int to_dir, const char *to, unsigned flags) {
    if (fails("renameat2", EACCES)) return -1;
    if (plan.world == WORLD_NO_RENAME_NOREPLACE || plan.world == WORLD_NO_LINKS || plan.world == WORLD_FUSE)
        return errno = EINVAL, -1;
    log("rename " + named(from_dir, from) + " " + named(to_dir, to));
    return real.renameat2(from_dir, from, to_dir, to, flags);
}
int linkat_(int from_dir, const char *from, int to_dir, const char *to, int flags) {
    if (fails("linkat", EACCES)) return -1;
    if (plan.world == WORLD_NO_LINKS || plan.world == WORLD_FUSE) return errno = EPERM, -1;
    log("link " + named(from_dir, from) + " " + named(to_dir, to));
    int result = real.linkat(from_dir, from, to_dir, to, flags);
    const char *unnamed = "/proc/self/fd/";
    if (result == 0 && strncmp(from, unnamed, strlen(unnamed)) == 0) plan.unnamed.erase(atoi(from + strlen(unnamed)));
    return result;
}
int renameat_(int from_dir, const char *from, int to_dir, const char *to) {
    if (fails("renameat", EACCES)) return -1;
    log("rename " + named(from_dir, from) + " " + named(to_dir, to));
    return real.renameat(from_dir, from, to_dir, to);
}
int unlinkat_(int dir, const char *name, int flags) {
    if (fails("unlinkat", EACCES)) return -1;
    log("unlink " + named(dir, name));
    return real.unlinkat(dir, name, flags);
}
int openat_(int dir, const char *name, int flags, mode_t mode) {
    // EACCES on a listing: a folder that may be searched but not listed; the exact names serve.
    // EACCES on the folder held: one that may be searched, not read; its file system is synced.
    bool listing = (flags & O_DIRECTORY) && (flags & O_NONBLOCK);
    bool folder = (flags & O_DIRECTORY) && !listing && !(flags & O_PATH);
    // EACCES on /proc: the look at the mounts may fail unreported (the driver is then taken to
    // sync); the reopen of a file looked at fails the run.
    bool proc = strncmp(name, "/proc/", 6) == 0;
    if (fails(listing ? "openat listing" : "openat", EACCES, listing || folder || proc)) return -1;
    if (plan.world == WORLD_FUSE && (flags & O_TMPFILE) == O_TMPFILE) return errno = EOPNOTSUPP, -1;
    if (plan.world == WORLD_FUSE && strncmp(name, "/proc/", 6) == 0) return errno = ENOENT, -1;
    int fd = real.openat(dir, name, flags, mode);
    hold(fd);
    if (fd >= 0 && ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)) plan.opened[fd] = name;
    if (fd >= 0 && ((flags & O_PATH) || strcmp(name, "/dev/null") == 0)) plan.looks[fd] = true;
    if (fd >= 0 && (flags & O_TMPFILE) == O_TMPFILE) plan.unnamed[fd] = true;
    if (fd >= 0) log((flags & O_PATH ? "look " : "open ") + described(fd) + " " + named(dir, name));
    return fd;
}
ssize_t read_(int fd, void *bytes, size_t count) { return fails("read", EIO) ? -1 : real.read(fd, bytes, count); }
ssize_t write_(int fd, const void *bytes, size_t count) {
    if (fails("write", ENOSPC)) return errno == 0 ? 0 : -1;
    if (plan.write_limit && count > plan.write_limit) count = plan.write_limit;
    return real.write(fd, bytes, count);
}
int sync_file_range_(int fd, off_t offset, off_t count, unsigned flags) {
    return fails("sync_file_range", EIO, true) ? -1 : real.sync_file_range(fd, offset, count, flags);
}
int fchown_(int fd, uid_t owner, gid_t group) {
    if (fails("fchown", EIO)) return -1;
    if (plan.world == WORLD_NOT_ROOT && owner != static_cast<uid_t>(-1)) return errno = EPERM, -1;
    return real.fchown(fd, owner, group);
}
int fchmod_(int fd, mode_t mode) { return fails("fchmod", EPERM) ? -1 : real.fchmod(fd, mode); }
int fsync_(int fd) {
    if (fails("fsync", EIO)) return -1;
    log("fsync " + described(fd));
    return real.fsync(fd);
}
int close_(int fd) {
    std::string what = described(fd);
    auto it = plan.opened.find(fd);
    bool placeholder = it != plan.opened.end() && ends_with(it->second, TEMP_FILE_NAME);
    if (it != plan.opened.end()) plan.opened.erase(it);
    bool lock = plan.locks.erase(fd) > 0, look = plan.looks.erase(fd) > 0 || plan.unnamed.erase(fd) > 0;
    log("close " + what);
    let_go_of(fd);
    int result = real.close(fd);  // the descriptor is released even when close fails
    return fails("close", EIO, what.rfind("folder", 0) == 0 || placeholder || lock || look) ? -1 : result;
}

int flock_(int fd, int operation) {
    // A new file's lock, taken right after it is made by name, guards only against a program
    // that locks it in between; failing otherwise, it leaves the run as sound as without it.
    auto made = plan.opened.find(fd);
    bool guard = made != plan.opened.end() && made->second != ".";
    if (fails("flock", EIO, guard)) return -1;
    {
        std::lock_guard<std::mutex> hold(plan_lock);
        plan.new_file_locked = guard;
    }
    if (!plan.opened.count(fd)) plan.locks[fd] = true;  // a new file's lock: its close carries text
    return real.flock(fd, operation);
}
int fstat_(int fd, struct stat *st) { return fails("fstat", EIO) ? -1 : shown(real.fstat(fd, st), st); }
int fstatfs_(int fd, struct statfs *st) {
    if (fails("fstatfs", EIO) || real.fstatfs(fd, st) != 0) return -1;
    if (plan.world == WORLD_FUSE || plan.renumbers) st->f_type = 0x65735546;  // FUSE_SUPER_MAGIC
    return 0;
}
int dup3_(int from, int to, int flags) {
    if (fails("dup3", EMFILE)) return -1;
    int result = real.dup3(from, to, flags);
    if (result >= 0) {
        let_go_of(to);  // closed by the dup, now holding from's file
        hold(to);
    }
    return result;
}
int file_flags_(int fd, unsigned long request, int *flags) {
    return fails("file_flags", EIO) ? -1 : real.file_flags(fd, request, flags);
}
ssize_t flistxattr_(int fd, char *names, size_t size) { return fails("flistxattr", EIO) ? -1 : real.flistxattr(fd, names, size); }
ssize_t fgetxattr_(int fd, const char *name, void *value, size_t size) {
    return fails("fgetxattr", EIO) ? -1 : real.fgetxattr(fd, name, value, size);
}
int fsetxattr_(int fd, const char *name, const void *value, size_t size, int flags) {
    return fails("fsetxattr", EIO) ? -1 : real.fsetxattr(fd, name, value, size, flags);
}
int fremovexattr_(int fd, const char *name) { return fails("fremovexattr", EIO) ? -1 : real.fremovexattr(fd, name); }
int syncfs_(int fd) {
    if (fails("syncfs", EIO)) return -1;
    log("syncfs " + described(fd));
    return real.syncfs(fd);
}

constexpr posix_system_calls fill_planned_calls() {
    posix_system_calls calls{};
    calls.fstatat = fstatat_;
    calls.statx = statx_;
    calls.faccessat = faccessat_;
    calls.fdopendir = fdopendir_;
    calls.readdir = readdir_;
    calls.closedir = closedir_;
    calls.renameat2 = renameat2_;
    calls.linkat = linkat_;
    calls.renameat = renameat_;
    calls.unlinkat = unlinkat_;
    calls.openat = openat_;
    calls.read = read_;
    calls.write = write_;
    calls.sync_file_range = sync_file_range_;
    calls.fchown = fchown_;
    calls.fchmod = fchmod_;
    calls.fsync = fsync_;
    calls.close = close_;
    calls.flock = flock_;
    calls.fstat = fstat_;
    calls.fstatfs = fstatfs_;
    calls.dup3 = dup3_;
    calls.file_flags = file_flags_;
    calls.flistxattr = flistxattr_;
    calls.fgetxattr = fgetxattr_;
    calls.fsetxattr = fsetxattr_;
    calls.fremovexattr = fremovexattr_;
    calls.syncfs = syncfs_;
    return calls;
}
const posix_system_calls PLANNED = fill_planned_calls();

}  // namespace

// Call this first: it resets the log, the counts and the settings made by the three functions
// below, then routes the program's calls through the wrappers.
void plan_system_call_fault(posix_world world, long fail_at, bool and_after) {
    plan = plan_state();
    plan.world = world;
    plan.fail_at = fail_at;
    plan.and_after = and_after;
    posix_calls = PLANNED;
}

void fail_system_call(const char *call, int error, long use) { plan.named.push_back({call, error, use}); }
void limit_writes(size_t limit) { plan.write_limit = limit; }
void renumber_unheld_files(void) { plan.renumbers = true; }
void interrupt_instead(void) { plan.interrupt = true; }
void act_instead(void (*action)(void)) { plan.action = action; }

void end_system_call_plan(void) {
    posix_calls = POSIX_SYSTEM_CALLS;
    set_stop_signal(0);
}
const std::string &failed_system_call(void) { return plan.failed; }
bool failed_call_may_pass(void) { return plan.may_pass; }
const std::vector<std::string> &system_call_log(void) { return plan.log; }
const std::vector<std::string> &system_call_names(void) { return plan.names; }
