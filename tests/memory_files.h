// File services over files held in memory, for tests that need no disk.
#ifndef GORLURW_TESTS_MEMORY_FILES_H
#define GORLURW_TESTS_MEMORY_FILES_H

#include <map>
#include <string>
#include <vector>

#include "file_services.h"

// The files by path. Folders are implied by the paths; a path ending in '/' is a folder entry.
extern std::map<std::string, std::string> memory_files;
// Paths that the user may not write; all others may be written.
extern std::map<std::string, bool> memory_read_only;
// At most this many bytes per read, to move block boundaries around; 0 for no limit.
extern size_t memory_read_limit;

// The calls that opened, changed, flushed or closed something, in order, as "sync gorlu.dat"
// or "rename gorlu.dat $gorlu$" (paths as given; "open" once a handle is made), and each pause
// as "pause 100"; reads, lookups and locks are left out.
extern std::vector<std::string> memory_log;
// Permission bits by path; absent paths are 0644. Owners and groups by path; absent paths are
// the runner's (memory_runner, 0 unless a test sets it) and group 0. A new file gets the old
// one's owner where the runner is root, as on POSIX, and its group and bits.
extern std::map<std::string, unsigned> memory_permissions, memory_owners, memory_groups;
extern unsigned memory_runner;
// What folder_shared answers: 0, FOLDER_SHARED or FOLDER_KEEPS_NAMES.
extern int memory_folder_shared;
// Paths whose lock another run holds, and paths another run renames each time this one takes
// their lock.
extern std::map<std::string, bool> memory_locked_elsewhere, memory_renamed_elsewhere;
// Set, the user has asked the run to stop: create, open_read, read, write and sync then fail
// with FILE_INTERRUPTED, as on POSIX.
extern bool memory_stop_requested;
// Each path's inode: files keep theirs across renames; a new file gets a new one.
extern std::map<std::string, uint64_t> memory_inodes;
// Another program acting during the run: act is called once, just before the uses-th call
// named before ("lock", "open_read", "unchanged_since", "remove" or "sync_folder") does its
// work, or ("after sync_folder") once it has. A file's time of change is a digest of its bytes:
// unchanged_since sees every change of them, as a file system that keeps times does.
struct memory_meanwhile_plan {
    std::string before;
    int uses = 1;
    void (*act)(void) = nullptr;
};
extern memory_meanwhile_plan memory_meanwhile;
// Link counts by path, where a test sets them (a file system that repeats ids); others count the
// paths that share the inode.
extern std::map<std::string, unsigned> memory_links;
// Set, the files ignore letter case as FAT does: any spelling finds the name as stored, and
// creating or renaming onto any spelling of a standing name fails. With inode_per_spelling,
// a lookup under another spelling reports an inode of its own (fusefat, exfat-fuse).
extern bool memory_ignores_case, memory_inode_per_spelling;
// Set, the files' sync reaches no disk, as on fusefat.
extern bool memory_not_durable;

// As on DOS, an open file can be neither removed nor renamed (EACCES); a lock, as on Windows,
// keeps neither from happening. Locks are not logged.
const file_services *memory_file_services(void);
void clear_memory_files(void);

// Runs the tool on a memory "gorlu.dat" holding disk, with reads of at most read_limit bytes
// (0: no limit), and returns the new file's bytes; status receives the exit status.
std::string rewrite_in_memory(const std::string &disk, int *status = nullptr, size_t read_limit = 0);

#endif
