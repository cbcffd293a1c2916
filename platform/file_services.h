// The operating system's file services, as the tool sees them. Each platform
// supplies one table; tests put a fake or a fault-injecting one in its place.
#ifndef GORLURW_PLATFORM_FILE_SERVICES_H
#define GORLURW_PLATFORM_FILE_SERVICES_H

#include <stddef.h>
#include <stdint.h>

#include "platform_limits.h"  // PATH_BUFFER_SIZE

// What the messages call a folder: "directory" in DOS's words.
#ifdef FOLDER_IS_DIRECTORY
#define FOLDER_WORD "directory"
#else
#define FOLDER_WORD "folder"
#endif

// Every call reports a failure as a negative platform error code
// (-errno on POSIX, minus the DOS error code on DOS), or one of these; error_text names it.
enum {
    FILE_INTERRUPTED = -30000,  // the user asked the run to stop (a signal, Ctrl-C)
    FILE_LOCKED = -30001,       // another run holds the file's lock
    FILE_NO_LOCKS = -30002,     // lock: the platform has no locks; nothing to release
    FILE_CHANGED = -30003,      // lock: nothing stands under the name any more
    FILE_REPLACED = -30004,     // open_read: no regular file stands under the name any more
    FILE_LINKED = -30005,       // lock: a symbolic link stands under the name, not followed
    FILE_PRIVILEGED = -30006,   // lock: the file carries a program's privileges (set-id bits, capabilities)
    FILE_MODIFIED = -30007,     // unchanged_since: another program wrote to the file meanwhile
    FILE_UNWRITABLE = -30008,   // stat_file: an attribute marks the file read-only (Windows)
};

// The text for one of the codes above that a platform's error_text is given; null for others.
inline const char *seam_error_text(int error) {
    if (error == FILE_INTERRUPTED) return "interrupted";
    if (error == FILE_LOCKED) return "another program holds its lock (another gorlurw rewriting it, or a tool such as flock)";
    if (error == FILE_MODIFIED) return "another program changed it during the run";
    if (error == FILE_UNWRITABLE) return "it is marked read-only";
    return nullptr;
}

// Which file a name stands for, where the platform can tell.
struct file_id {
    uint64_t device, inode;
};

inline int same_file_id(const file_id &a, const file_id &b) { return a.device == b.device && a.inode == b.inode; }

struct file_info {
    int is_regular;         // a plain file: not a folder, link or device
    int is_folder;          // a folder
    int is_link;            // a symbolic link (on Windows, any reparse point), not followed
    int is_readable;        // the user running the tool may read it
    int is_writable;        // the user running the tool may write it
    int volume_error;       // why no one may write it (a read-only file system or mark), else 0
    uint32_t permissions;   // permission bits, given to its replacement
    uint32_t owner, group;  // user and group ids, given to its replacement where the user may
    uint64_t size;          // its length in bytes
    int has_id;             // id is known: two names with equal ids may be one file
    file_id id;
    uint32_t links;  // how many names the file has, 0 where the platform cannot tell
    // Where files have owners: someone besides the owner may write it (the group or the others,
    // or a user an ACL names, whose rights the group bits bound), and its owner is not the user
    // running the tool. 0 where the platform has no owners.
    int others_may_write, owned_by_another;
    int is_immutable;   // marked immutable or append-only: no one may write it, not even root
    uint64_t modified;  // when its text last changed, in the platform's units; 0 where unknown
    // Its file system's sync reaches no disk (fusefat): what a run left there may have been cut
    // or emptied by a power cut after the run took it for durable.
    int not_durable;
};

// A path given to the services is a folder part (up to its last separator, perhaps empty)
// followed by a name. Once hold_folder has held a folder, every path with that folder part
// reaches the folder held, wherever its folder part may point by then.
struct file_services {
    // Opens the folder of path and holds it until release_folder, so that another program that
    // renames the folder or puts a link in its place cannot send the run's later steps
    // elsewhere. Returns 0, 1 if the folder does not exist (nothing is held), or <0; a
    // platform that cannot hold a folder returns 0.
    int (*hold_folder)(const char *path);
    // Lets go of the folder held, if any.
    void (*release_folder)(void);
    // Returns FOLDER_SHARED if someone besides the user running the tool may make or remove
    // names in the folder held (its owner is another, or its group or the others or an ACL may
    // write it), FOLDER_KEEPS_NAMES if so but a name may be removed or replaced only by its
    // file's owner (the sticky bit), 0 if neither or where the platform has no owners, <0 on error.
    int (*folder_shared)(void);
    // Returns 0 if nothing stands under path, 1 if something does (info filled in), <0 on error.
    int (*stat_file)(const char *path, file_info *info);
    // Returns 0 if no name in path's folder equals path's last part ignoring letter case (or the
    // folder may not be listed), 1 if exactly one does (its path, folder part kept, written to
    // found), 2 if several (the first's path, then the second's name alone, each ending in a
    // zero byte, written to found), <0 on error.
    int (*find_ignoring_case)(const char *path, char *found, size_t found_size);
    // Renames from to to, never replacing a file under to. Returns 0 or <0. *left is set to 1
    // where a failed rename left a name to of its own making that it could not remove again
    // (an empty placeholder, or a second name of from), else to 0.
    int (*rename_no_replace)(const char *from, const char *to, int *left);
    // Takes this run's exclusive lock on the file at path, held until the handle is closed or
    // the process ends. Returns a handle >= 0, FILE_LOCKED if another run holds it,
    // FILE_NO_LOCKS where the platform has none, FILE_CHANGED if the name is gone, FILE_LINKED
    // if what it opened is another file that a link under the name leads to, or <0.
    int (*lock)(const char *path);
    // Fills id for the open file: 1, 0 where the platform cannot tell files apart, or <0.
    int (*identify)(int handle, file_id *id);
    // Fills id for what stands under path (a link itself, not what it names): 1, 0 if nothing
    // stands there, or <0. Only where identify can tell files apart.
    int (*identify_name)(const char *path, file_id *id);
    // Returns nonzero once the user has asked the run to stop. The calls that move a run
    // forward (create, read, write, sync) then fail with FILE_INTERRUPTED; the others, which
    // also undo a run, go on working.
    int (*stop_requested)(void);
    // Creates path as an empty file open for writing, that only its owner may open, holding
    // this run's lock from before anyone else can open it under its name; fails if it stands.
    // Returns a handle >= 0 or <0.
    int (*create_new)(const char *path);
    // As create_new, but the file carries what copy_attributes gives it from the file that
    // from describes, open as from_handle, before anyone can open it under its name: given
    // while it has no name where the platform can make one without, else right after its
    // create, so that a stop between the two leaves it empty and its owner's alone. Returns a
    // handle >= 0 or <0; *giving_error is 0, or why giving them failed: with a handle, the
    // file stands under its name all the same, and the caller removes it.
    int (*create_like)(const char *path, int from_handle, const file_info *from, int *giving_error);
    // Opens an existing file for reading. Returns a handle >= 0 or <0.
    int (*open_read)(const char *path);
    // Whether the open file still has the size and the time of its last change that info
    // told when it was looked up: 0 if so (or the platform cannot tell), FILE_MODIFIED if not, <0.
    int (*unchanged_since)(int handle, const file_info *info);
    // Reads up to count bytes. Returns the number read, 0 at the end of the file, or <0.
    int32_t (*read)(int handle, uint8_t *bytes, uint32_t count);
    // Optional (null where reads are made at once): starts reading up to count bytes into
    // bytes, which the caller leaves alone until finish_read has returned what read would have.
    // Returns 0, or <0 where it cannot (the caller then reads at once).
    int (*start_read)(int handle, uint8_t *bytes, uint32_t count);
    int32_t (*finish_read)(int handle);
    // Writes all count bytes. Returns 0 or <0; a short write is reported as a full disk. The
    // services may still be writing them out when it returns: the caller leaves the bytes as
    // they are until WRITES_UNDER_WAY later writes on the handle, or a sync or close, have
    // returned. A failure of this write is reported by a later call on the handle, by the sync
    // or close at the latest, and every later write then fails with it.
    int (*write)(int handle, const uint8_t *bytes, uint32_t count);
    // Gives the open file what the file described, open as from_handle, carries: its owner and
    // group (as far as the user may give files away; a group that cannot be kept gets no more
    // than the others), its extended attributes and exactly its ACL, and last its permission
    // bits: until then no one but its owner may open it. What a file system cannot change is no
    // failure where the file has it already. Returns 0 or <0.
    int (*copy_attributes)(int handle, int from_handle, const file_info *from);
    // Whether the open file, as info describes it, carries what create_like gives a new file
    // from the one from describes, open as from_handle (its owner, group, permission bits and
    // ACL): CARRIES_ATTRIBUTES if exactly so, CARRIES_NONE_YET if it is still as the create
    // makes it before giving them all (empty, the user's own or already the old owner's, no
    // one else's to open), 0 if
    // neither, <0 on error.
    int (*carries_attributes)(int handle, const file_info *info, int from_handle, const file_info *from);
    // Flushes the file's contents to stable storage. Returns 0 or <0.
    int (*sync)(int handle);
    // Closes the handle. Returns 0 or <0; the handle is gone either way.
    int (*close)(int handle);
    // Flushes the names made or removed in path's folder to stable storage. Returns 0 or <0.
    int (*sync_folder)(const char *path);
    // Deletes the file. Returns 0 or <0.
    int (*remove)(const char *path);
    // A short reason for an error code, such as "No space left on device"; never null.
    const char *(*error_text)(int error);
    // Waits about milliseconds, or less once the user asks the run to stop.
    void (*pause)(unsigned milliseconds);
};

enum { FOLDER_SHARED = 1, FOLDER_KEEPS_NAMES = 2 };     // folder_shared
enum { CARRIES_ATTRIBUTES = 1, CARRIES_NONE_YET = 2 };  // carries_attributes

// For a platform whose files have no owners, or no times it can compare.
inline int no_shared_folders(void) { return 0; }
inline int no_owners_to_carry(int, const file_info *, int, const file_info *) { return CARRIES_ATTRIBUTES; }
inline int cannot_tell_changes(int, const file_info *) { return 0; }

// The running platform's services.
const file_services *platform_file_services(void);

#endif
