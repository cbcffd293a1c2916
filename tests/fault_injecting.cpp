/*
 * Wraps a base table of file services so that a test can make one numbered call go wrong. Each
 * counted wrapper asks fails or stops first and then either returns a negative error code, leaving
 * the base uncalled, or forwards the call; closing a handle reverses that order. All wrappers
 * share the single static plan, which fault_injecting_services resets, so the fault_plan_ setters
 * must come after it and before the run under test. Letting the folder go, asking for a stop,
 * error texts and pauses pass through uncounted, so they do not shift the numbering.
 */
#include "fault_injecting.h"

#include <errno.h>
#include <string.h>

namespace {

struct fault_plan {
    const file_services *base;
    long fail_at;
    bool and_after;
    long calls;
    // Doubles as the flag that the planned point was reached: null before it, then the name of
    // that call, kept even when later calls fail too.
    const char *failed_call;
    // Compared with the names given to fails, such as "lock" or "read", not with the wrappers'
    // names. The pointer is kept, not the text, so the string must outlive the run.
    const char *also_fail;
    bool interrupt;  // the planned failure is a request to stop
    bool stopped;
    void (*hook)(void);
} plan;

// Counts a call; returns true when it is the one to fail.
bool fails(const char *call) {
    ++plan.calls;
    // Needs failed_call set, so calls of this name before the planned failure still succeed.
    if (plan.failed_call && plan.also_fail && strcmp(call, plan.also_fail) == 0) return true;
    // With fail_at 3, calls 1 and 2 pass, 3 fails and 4 passes again; with and_after, 4 and later
    // fail as well.
    if (plan.fail_at == 0 || plan.calls < plan.fail_at || (plan.calls > plan.fail_at && !plan.and_after)) return false;
    if (!plan.failed_call) {
        // Set before the hook runs and guarded by the test above, so under and_after the first
        // name stays and the hook runs once.
        plan.failed_call = call;
        if (plan.hook) plan.hook();
    }
    if (plan.interrupt) {
        plan.stopped = true;
        // The call itself is not failed here: stops sees the flag just set and fails it, while a
        // wrapper that uses fails alone still forwards it.
        return false;
    }
    return true;
}

// For the calls that move a run forward: fails them once the run is asked to stop.
bool stops(const char *call) { return fails(call) || plan.stopped; }

// Must be evaluated after stops, which may be what sets stopped.
int stopped_error(int error) { return plan.stopped ? FILE_INTERRUPTED : error; }

int stat_file(const char *path, file_info *info) { return fails("stat_file") ? -EACCES : plan.base->stat_file(path, info); }
int find_ignoring_case(const char *path, char *found, size_t size) {
    return fails("find_ignoring_case") ? -EACCES : plan.base->find_ignoring_case(path, found, size);
}
int hold_folder(const char *path) { return fails("hold_folder") ? -EACCES : plan.base->hold_folder(path); }
void release_folder(void) { plan.base->release_folder(); }
int rename_no_replace(const char *from, const char *to, int *left) {
    *left = 0;
    // The base is not reached on a failure, so left is zeroed beforehand to give the caller a
    // defined value.
    return fails("rename_no_replace") ? -EACCES : plan.base->rename_no_replace(from, to, left);
}
int lock_file(const char *path) { return fails("lock") ? -EACCES : plan.base->lock(path); }
int identify(int handle, file_id *id) { return fails("identify") ? -EIO : plan.base->identify(handle, id); }
int identify_name(const char *path, file_id *id) { return fails("identify_name") ? -EIO : plan.base->identify_name(path, id); }
int stop_requested(void) { return plan.stopped || plan.base->stop_requested(); }
int create_new(const char *path) { return stops("create_new") ? stopped_error(-ENOSPC) : plan.base->create_new(path); }
int open_read(const char *path) { return stops("open_read") ? stopped_error(-EACCES) : plan.base->open_read(path); }
int32_t read_bytes(int handle, uint8_t *bytes, uint32_t count) {
    return stops("read") ? stopped_error(-EIO) : plan.base->read(handle, bytes, count);
}
int write_bytes(int handle, const uint8_t *bytes, uint32_t count) {
    return stops("write") ? stopped_error(-ENOSPC) : plan.base->write(handle, bytes, count);
}
int create_like(const char *path, int from_handle, const file_info *from, int *giving_error) {
    *giving_error = 0;
    if (stops("create_new")) return stopped_error(-ENOSPC);
    int handle = plan.base->create_like(path, from_handle, from, giving_error);
    // A second count within one service call: if the creation is call 7, giving the attributes is
    // call 8. Failing call 8 leaves the file created and its handle open, with the error in
    // giving_error, so the caller still has to close it.
    if (handle >= 0 && !*giving_error && fails("copy_attributes")) *giving_error = -EPERM;
    return handle;
}
int carries_attributes(int handle, const file_info *info, int from_handle, const file_info *from) {
    return fails("carries_attributes") ? -EIO : plan.base->carries_attributes(handle, info, from_handle, from);
}
int copy_attributes(int handle, int from_handle, const file_info *from) {
    return fails("copy_attributes") ? -EPERM : plan.base->copy_attributes(handle, from_handle, from);
}
int sync_file(int handle) { return stops("sync") ? stopped_error(-EIO) : plan.base->sync(handle); }
int close_file(int handle) {
    // A failed close still releases the handle, as on POSIX.
    int result = plan.base->close(handle);
    return fails("close") ? -EIO : result;
}
int folder_shared(void) { return fails("folder_shared") ? -EIO : plan.base->folder_shared(); }
int unchanged_since(int handle, const file_info *info) {
    return fails("unchanged_since") ? -EIO : plan.base->unchanged_since(handle, info);
}
int sync_folder(const char *path) { return fails("sync_folder") ? -EIO : plan.base->sync_folder(path); }
int remove_file(const char *path) { return fails("remove") ? -EACCES : plan.base->remove(path); }
const char *error_text(int error) { return plan.base->error_text(error); }
void pause(unsigned milliseconds) { plan.base->pause(milliseconds); }

// Filled by field name, so that no two entries can change places unnoticed; constexpr, so
// that the table is constant data and needs no constructor.
constexpr file_services fill_fault_injecting() {
    // Value-initialised, so a service without an assignment below would be a null pointer.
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

constexpr file_services fault_injecting = fill_fault_injecting();

}  // namespace

// Returns the same table each time, so a pointer from an earlier call follows the new plan too.
const file_services *fault_injecting_services(const file_services *base, long fail_at, bool and_after) {
    plan.base = base;
    plan.fail_at = fail_at;
    plan.and_after = and_after;
    plan.calls = 0;
    plan.failed_call = nullptr;
    plan.also_fail = nullptr;
    plan.interrupt = plan.stopped = false;
    plan.hook = nullptr;
    return &fault_injecting;
}

void fault_plan_interrupt(void) { plan.interrupt = true; }
void fault_plan_then(void (*hook)(void)) { plan.hook = hook; }

void fault_plan_also_fail(const char *call) { plan.also_fail = call; }

// Also true once a planned interruption has struck, even if the call it struck was forwarded and
// succeeded.
bool fault_plan_met(void) { return plan.failed_call != nullptr; }
const char *fault_plan_failed_call(void) { return plan.failed_call; }
