// Fault plans for the system calls of the POSIX file services (posix/system_calls.h): the Nth
// call, all kinds counted together, fails with an error that such a call really reports, in
// one of the worlds that a file system may present. Every call is logged.
#ifndef GORLURW_TESTS_SYSTEM_CALL_FAULTS_H
#define GORLURW_TESTS_SYSTEM_CALL_FAULTS_H

#include <string>
#include <vector>

enum posix_world {
    WORLD_AS_IS,                // the system as it is
    WORLD_NO_RENAME_NOREPLACE,  // renameat2 refuses RENAME_NOREPLACE: link, then unlink
    WORLD_NO_LINKS,             // link is refused as well: the placeholder
    WORLD_NOT_ROOT,             // giving a file away is refused (EPERM), as for any user but root
    WORLD_FUSE,                 // FUSE without /proc: no O_TMPFILE, RENAME_NOREPLACE or links; open names hide
};
extern const posix_world ALL_WORLDS[5];
const char *world_name(posix_world world);

// Puts the plan in force: in world, call number fail_at (from 1; 0 for none) fails, and with
// and_after every later call too (a disk that dies).
void plan_system_call_fault(posix_world world, long fail_at, bool and_after = false);
// Under the plan in force, also makes use number `use` (from 1) of the named call fail with
// error; for "write", error 0 means that the use writes nothing and returns 0.
void fail_system_call(const char *call, int error, long use = 1);
// Under the plan in force, call fail_at does not fail: a signal asking the run to stop
// (SIGINT) arrives just before it, as the handler records one.
void interrupt_instead(void);
// Under the plan in force, call fail_at does not fail: another program acts just before it.
void act_instead(void (*action)(void));
// Under the plan in force, lets each write put at most limit bytes.
void limit_writes(size_t limit);
// Under the plan in force, the folder reports FUSE (with /proc serving) and numbers its files as
// exfat-fuse does, through libfuse without use_ino: a file that no descriptor holds any longer
// comes back from every later look under a new number, as when the kernel drops its inode.
void renumber_unheld_files(void);
// Puts the system's own calls back.
void end_system_call_plan(void);
// The call that failed as planned, as "fsync", or "" if none has.
const std::string &failed_system_call(void);
// Whether that failure may pass unreported: the call was only a hint (sync_file_range
// for the write-back start, the lock on a new file made by name), or closed a descriptor that carried no text (a
// folder's, a lock's, or the rename's empty placeholder), or refused to list a folder whose
// exact names serve.
bool failed_call_may_pass(void);
// Every call counted under the plan, by name, in order: call N is entry N - 1.
const std::vector<std::string> &system_call_names(void);
// The calls made under the plan, as "fsync folder 1234" or "close file 5678" (by inode), "look
// file 5678 NAME" for an O_PATH open,
// "unlink PATH", "rename FROM TO".
const std::vector<std::string> &system_call_log(void);

#endif
