// What the run's steps share: the record of a failure and the checks on names.
#include "run_steps.h"

int record_failure(rewrite_outcome *outcome, const char *action, int on_temp, int result) {
    // Zero and positive results leave the outcome untouched, so a caller can wrap a call in this
    // and still tell 0 from 1 in what comes back, as check_name does.
    if (result < 0) {
        outcome->action = action;
        outcome->failed_on_temp = static_cast<uint8_t>(on_temp);
        outcome->error = result;
    }
    return result;
}

// Leaves action and error as record_failure last set them, so a failed call has to be recorded
// before this is called.
step_result fail(rewrite_outcome *outcome, rewrite_failure failure, int on_temp) {
    outcome->failure = failure;
    outcome->failed_on_temp = static_cast<uint8_t>(on_temp);
    return STEP_FAILED;
}

int check_stop(const file_services *fs, rewrite_outcome *outcome) {
    return fs->stop_requested() ? record_failure(outcome, 0, 0, FILE_INTERRUPTED) : 0;
}

int check_name(const file_services *fs, rewrite_outcome *outcome, const char *path, int on_temp, const file_info *info) {
    if (!info->has_id) return NAME_STANDS;
    file_id now;
    int stands = record_failure(outcome, "cannot look it up", on_temp, fs->identify_name(path, &now));
    if (stands < 0) return stands;
    // Here 0 is no error but a name with nothing under it; now is compared only after a positive
    // result.
    if (stands == 0) return NAME_GONE;
    return same_file_id(now, info->id) ? NAME_STANDS : NAME_TAKEN;
}

int check_opened(const file_services *fs, rewrite_outcome *outcome, int handle, int on_temp, const file_info *info) {
    if (!info->has_id) return 0;
    file_id opened;
    int known = record_failure(outcome, "cannot look it up", on_temp, fs->identify(handle, &opened));
    if (known < 0) return known;
    // A handle whose id cannot be had (known is 0) passes as the same file.
    return known == 1 && !same_file_id(opened, info->id) ? 1 : 0;
}

step_result remove_text_aside(const file_services *fs, rewrite_outcome *outcome, const file_info *text) {
    // Linux has no unlink-if-inode: between this look and the delete lies one call.
    int other = check_name(fs, outcome, outcome->temp_path, 1, text);
    if (other > 0) return fail(outcome, FAILED_DONE_TEMP_REPLACED, 1);
    // After a failed look-up the || stops before the delete, and the look-up's error stays
    // recorded.
    if (other < 0 || record_failure(outcome, "cannot delete", 1, fs->remove(outcome->temp_path)) < 0)
        return fail(outcome, FAILED_NOT_DELETED, 1);
    return STEP_DONE;
}
