// What a run cut short leaves beside "gorlu.dat": a "$gorlu$" that is the text moved aside, or
// the rename's placeholder, or a second name of the same file. The proof runs the rewrite of
// "$gorlu$" against "gorlu.dat" without writing a byte: a writer whose "write" compares.
#include "run_steps.h"

namespace {

enum { COMPARE_CHUNK = WRITE_BLOCK_SIZE / 8 };
// Codes that stop the comparing copy; no platform reports them.
enum { COMPARE_DIFFERS = -30100, COMPARE_DATA_ENDED = -30101 };
enum comparison_result {
    REWRITE_COMPLETE,
    REWRITE_PREFIX,
    REWRITE_DIFFERS,
    REWRITE_SHORTER,
    REWRITE_NOT_LOOKED_UP,  // a file opened is not the one looked up: another program swapped it
};

// The comparison under way: the services the comparing writer stands on (its "write"
// compares), the data file's handle, and how far the two agree. One at a time, since the
// writer's calls carry nothing but a handle.
struct comparison {
    file_services comparing;
    const file_services *fs;
    int data_handle;
    uint64_t matched;  // bytes of the rewrite that "gorlu.dat" holds, in order
    int read_error;    // reading "gorlu.dat" failed
    uint8_t chunk[COMPARE_CHUNK];
} against;

// The comparing writer's write: the next count bytes of the rewrite against the data file's.
int compare_bytes(int, const uint8_t *bytes, uint32_t count) {
    uint8_t *chunk = against.chunk;
    while (count > 0) {
        uint32_t want = count < COMPARE_CHUNK ? count : static_cast<uint32_t>(COMPARE_CHUNK);
        int32_t got = against.fs->read(against.data_handle, chunk, want);
        if (got < 0) return against.read_error = got;
        if (got == 0) return COMPARE_DATA_ENDED;
        if (__builtin_memcmp(chunk, bytes, static_cast<size_t>(got)) != 0) {
            int32_t i = 0;
            while (chunk[i] == bytes[i]) ++i;
            against.matched += static_cast<uint64_t>(i);
            return COMPARE_DIFFERS;
        }
        against.matched += static_cast<uint64_t>(got);
        bytes += got;
        count -= static_cast<uint32_t>(got);
    }
    return 0;
}
int sync_nothing(int) { return 0; }
int close_nothing(int) { return 0; }

// Compares "gorlu.dat" with the rewrite of "$gorlu$", each the file looked up. Returns a
// comparison_result, or <0.
int compare_with_rewrite(file_replacement *run) {
    const file_services *fs = run->fs;
    rewrite_outcome *outcome = run->outcome;
    const file_info *data = &run->data, *temp = &run->temp;
    int handle = record_failure(outcome, "cannot open", 0, fs->open_read(outcome->data_path));
    if (handle < 0) return handle;
    int other = check_opened(fs, outcome, handle, 0, data);
    if (other != 0) {
        fs->close(handle);
        return other < 0 ? other : REWRITE_NOT_LOOKED_UP;
    }
    against.fs = fs;
    against.data_handle = handle;
    against.matched = 0;
    against.read_error = 0;
    against.comparing = *fs;
    against.comparing.write = compare_bytes;
    against.comparing.sync = sync_nothing;
    against.comparing.close = close_nothing;
    attach_dos_text_writer(&run->output, &against.comparing, handle);
    int result = record_failure(outcome, "cannot open", 1, open_dos_text_reader(&run->input, fs, outcome->temp_path));
    if (result == 0) {
        other = check_opened(fs, outcome, run->input.handle, 1, temp);
        result = other == 1 ? REWRITE_NOT_LOOKED_UP : other;
    }
    if (result == 0) result = copy_through_rule(&run->input, &run->output, outcome);
    if (result == 0) result = close_dos_text_writer(&run->output);  // compares what the block still holds
    // What was compared is what the rewrite then reads: neither file written meanwhile.
    if (result == 0) result = record_failure(outcome, "cannot read", 1, fs->unchanged_since(run->input.handle, temp));
    if (result == 0) result = record_failure(outcome, "cannot read", 0, fs->unchanged_since(handle, data));
    if (result == 0) {
        uint8_t more;
        int32_t got = record_failure(outcome, "cannot read", 0, fs->read(handle, &more, 1));
        result = got < 0 ? got : got > 0 ? REWRITE_SHORTER : REWRITE_COMPLETE;
    } else if (against.read_error) {
        // copy_through_rule took it for a failed write: it was a failed read of "gorlu.dat".
        record_failure(outcome, "cannot read", 0, against.read_error);
    } else if (result == COMPARE_DATA_ENDED || result == COMPARE_DIFFERS) {
        // The comparing writer's answers, which copy_through_rule recorded as failed writes.
        result = result == COMPARE_DATA_ENDED ? REWRITE_PREFIX : REWRITE_DIFFERS;
        outcome->action = 0;
        outcome->error = 0;
    }
    // Any failed call fails the run, even a close that loses nothing: nothing has changed yet.
    int closed = run->input.handle >= 0 ? close_dos_text_reader(&run->input) : 0;
    if (result >= 0 && record_failure(outcome, "cannot close", 1, closed) < 0) result = closed;
    closed = fs->close(handle);
    if (result >= 0 && record_failure(outcome, "cannot close", 0, closed) < 0) result = closed;
    run->output.handle = -1;
    return result;
}

// The data file is the complete rewrite: once it is on disk, the old text may go.
step_result finish_complete(file_replacement *run) {
    const file_services *fs = run->fs;
    rewrite_outcome *outcome = run->outcome;
    const file_info *data = &run->data, *temp = &run->temp;
    int handle = record_failure(outcome, "cannot open", 0, fs->open_read(outcome->data_path));
    if (handle < 0) return fail(outcome, FAILED_UNCHANGED, 0);
    int other = check_opened(fs, outcome, handle, 0, data);
    if (other != 0) {
        fs->close(handle);
        return fail(outcome, other < 0 ? FAILED_UNCHANGED : FAILED_CHANGED, 0);
    }
    int result = record_failure(outcome, "cannot sync", 0, fs->sync(handle));
    int closed = fs->close(handle);
    if (result == 0) result = record_failure(outcome, "cannot close", 0, closed);
    if (result == 0) result = record_failure(outcome, "cannot sync its " FOLDER_WORD, 0, fs->sync_folder(outcome->data_path));
    if (result < 0) return fail(outcome, FAILED_UNCHANGED, 0);
    if (remove_text_aside(fs, outcome, temp) != STEP_DONE) return STEP_FAILED;
    return LEFTOVER_DONE;
}

// Why "$gorlu$" is not what a run could have left, in a folder shared as folder_shared tells:
// DOUBT_NONE if it could be. A run leaves the text it moved aside under one name, and where
// the folder keeps names for their owners no one else could have put it there beside the
// data file's owner's "gorlu.dat".
leftover_doubt doubt_about_temp(const file_info *data, const file_info *temp, int shared) {
    if (shared && temp->links > 1) return DOUBT_LINKS;
    if (shared == FOLDER_KEEPS_NAMES && data && temp->owner != data->owner) return DOUBT_OWNERS;
    return DOUBT_NONE;
}

// Whether finishing the two could give anyone a power over the data file that they did not
// have: "gorlu.dat" must carry exactly what this run gives a rewrite of "$gorlu$" (carries, as
// carries_attributes tells), so whoever may open the finished file could open it before, and
// "$gorlu$" must be one a run could have left. A genuine leftover, whose new file carried all
// of it from the moment it had a name, always passes; a file another user planted or linked in
// does not. An empty "$gorlu$" holds no text that could take the data file's place: in a shared
// folder it goes only where it is the runner's (the placeholder of a rename) or the data file's
// owner's.
leftover_doubt doubt_about_pair(const file_info *data, const file_info *temp, int carries, int shared) {
    if (temp->size == 0) {
        if (shared && temp->links > 1) return DOUBT_LINKS;
        return !shared || !temp->owned_by_another || temp->owner == data->owner ? DOUBT_NONE : DOUBT_OWNERS;
    }
    if (!carries) return DOUBT_ATTRIBUTES;
    return doubt_about_temp(data, temp, shared);
}

step_result refuse_leftover(rewrite_outcome *outcome, const file_info *data, const file_info *temp, leftover_doubt doubt) {
    outcome->owners[0] = data ? data->owner : temp->owner;
    outcome->owners[1] = temp->owner;
    outcome->leftover_doubt = static_cast<uint8_t>(doubt);
    return fail(outcome, FAILED_NOT_OWN_LEFTOVER, data ? 0 : 1);
}

}  // namespace

step_result judge_lone_leftover(file_replacement *run) {
    rewrite_outcome *outcome = run->outcome;
    int shared = record_failure(outcome, "cannot look it up", 1, run->fs->folder_shared());
    if (shared < 0) return fail(outcome, FAILED_LOOKUP, 1);
    // Where the folder keeps names for their owners, another user's file is finished only as
    // theirs: where the run gives the new file all that "$gorlu$" carries, its owner too (root's
    // run), which it does when "$gorlu$" carries what a rewrite of itself gets.
    leftover_doubt doubt = doubt_about_temp(nullptr, &run->temp, shared);
    if (doubt == DOUBT_NONE && shared == FOLDER_KEEPS_NAMES && run->temp.owned_by_another) {
        int kept = record_failure(outcome, "cannot look it up", 1,
                                  run->fs->carries_attributes(run->temp_lock, &run->temp, run->temp_lock, &run->temp));
        if (kept < 0) return fail(outcome, FAILED_LOOKUP, 1);
        if (kept != CARRIES_ATTRIBUTES) doubt = DOUBT_OWNERS;
    }
    return doubt == DOUBT_NONE ? STEP_DONE : refuse_leftover(outcome, nullptr, &run->temp, doubt);
}

step_result settle_leftover(file_replacement *run) {
    const file_services *fs = run->fs;
    rewrite_outcome *outcome = run->outcome;
    const file_info *data = &run->data, *temp = &run->temp;
    // Two names of one file (a rename by link, cut short before the unlink): removing the
    // second gives no one anything.
    const bool one_file = two_names_of_one_file(data, temp);
    int carries = 0;
    if (!one_file) {
        int shared = record_failure(outcome, "cannot look it up", 0, fs->folder_shared());
        if (shared < 0) return fail(outcome, FAILED_LOOKUP, 0);
        // Not two names of one file: "$gorlu$" has a lock of its own, where the platform has locks.
        if (temp->size > 0)
            carries = record_failure(outcome, "cannot look it up", 0,
                                     fs->carries_attributes(run->data_lock, data, run->temp_lock, temp));
        if (carries < 0) return fail(outcome, FAILED_LOOKUP, 0);
        leftover_doubt doubt = doubt_about_pair(data, temp, carries, shared);
        if (doubt != DOUBT_NONE) return refuse_leftover(outcome, data, temp, doubt);
    }
    // An empty "$gorlu$" (the placeholder, or an empty file's leftover) or a second name of
    // "gorlu.dat" holds no text of its own. Where a sync reaches no disk, an empty "$gorlu$" may
    // be the text a power cut lost: it goes only beside its complete rewrite, an empty "gorlu.dat".
    if (one_file || (temp->size == 0 && !temp->not_durable)) {
        int other = check_name(fs, outcome, outcome->temp_path, 1, temp);
        if (other != 0) return fail(outcome, other < 0 ? FAILED_LOOKUP : FAILED_CHANGED, 1);
        if (record_failure(outcome, "cannot delete", 1, fs->remove(outcome->temp_path)) < 0)
            return fail(outcome, FAILED_UNCHANGED, 1);
        outcome->dropped_leftover = 1;
        return LEFTOVER_DROPPED;
    }
    int compared = compare_with_rewrite(run);
    if (compared < 0)
        return fail(outcome, compared == FILE_INTERRUPTED ? FAILED_UNCHANGED : FAILED_LOOKUP, outcome->failed_on_temp);
    if (compared == REWRITE_NOT_LOOKED_UP) return fail(outcome, FAILED_CHANGED, outcome->failed_on_temp);
    // A complete rewrite that the create had not yet given the old file's attributes (an empty
    // one) is made again, as a partial one is: a finished file carries them, however finished.
    if (compared == REWRITE_COMPLETE && carries == CARRIES_ATTRIBUTES) return finish_complete(run);
    if (compared == REWRITE_PREFIX || compared == REWRITE_COMPLETE) {
        // An empty or partial rewrite holds nothing that "$gorlu$" lacks: it goes, unless
        // another program (an editor saving by rename) has put its own file there since.
        int other = check_name(fs, outcome, outcome->data_path, 0, data);
        if (other != 0) return fail(outcome, other < 0 ? FAILED_LOOKUP : FAILED_CHANGED, 0);
        if (check_stop(fs, outcome) < 0) return fail(outcome, FAILED_UNCHANGED, 0);
        if (record_failure(outcome, "cannot delete", 0, fs->remove(outcome->data_path)) < 0)
            return fail(outcome, FAILED_UNCHANGED, 0);
        return LEFTOVER_FINISH;
    }
    outcome->data_longer = compared == REWRITE_SHORTER;
    outcome->differs_at = against.matched;
    return fail(outcome, FAILED_BOTH_STAND, 0);
}
