// The system calls that the POSIX file services make, in one table (as SQLite's os_unix.c
// keeps its own), so that a test can put a failing call in place of any of them and run the
// services' own error paths and fallbacks in-process. The calls on names take a folder's
// descriptor: the services reach every name through the folder they hold.
#ifndef GORLURW_PLATFORM_POSIX_SYSTEM_CALLS_H
#define GORLURW_PLATFORM_POSIX_SYSTEM_CALLS_H

#include <dirent.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/types.h>

struct posix_system_calls {
    int (*fstatat)(int dir, const char *name, struct stat *st, int flags);
    int (*statx)(int dir, const char *name, int flags, unsigned mask, struct statx *st);
    int (*faccessat)(int dir, const char *name, int mode, int flags);
    DIR *(*fdopendir)(int fd);
    struct dirent *(*readdir)(DIR *dir);
    int (*closedir)(DIR *dir);
    int (*renameat2)(int from_dir, const char *from, int to_dir, const char *to, unsigned flags);
    int (*linkat)(int from_dir, const char *from, int to_dir, const char *to, int flags);
    int (*renameat)(int from_dir, const char *from, int to_dir, const char *to);
    int (*unlinkat)(int dir, const char *name, int flags);
    int (*openat)(int dir, const char *name, int flags, mode_t mode);
    ssize_t (*read)(int fd, void *bytes, size_t count);
    ssize_t (*write)(int fd, const void *bytes, size_t count);
    int (*sync_file_range)(int fd, off_t offset, off_t count, unsigned flags);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*flock)(int fd, int operation);
    int (*fstat)(int fd, struct stat *st);
    int (*fstatfs)(int fd, struct statfs *st);
    int (*dup3)(int from, int to, int flags);
    int (*file_flags)(int fd, unsigned long request, int *flags);  // ioctl FS_IOC_GETFLAGS or SETFLAGS
    ssize_t (*flistxattr)(int fd, char *names, size_t size);
    ssize_t (*fgetxattr)(int fd, const char *name, void *value, size_t size);
    int (*fsetxattr)(int fd, const char *name, const void *value, size_t size, int flags);
    int (*fremovexattr)(int fd, const char *name);
    int (*syncfs)(int fd);
};

// The calls in use: the system's own unless a test has replaced some.
extern posix_system_calls posix_calls;
// The system's own calls, for a test to restore or to pass calls on to.
extern const posix_system_calls POSIX_SYSTEM_CALLS;

#endif
