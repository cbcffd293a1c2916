// The run, told as the states that the two names pass through, which one file_replacement
// (run_steps.h) carries it through: hold, move aside, create, commit, or roll back.
//
//   found           "gorlu.dat" holds the text; the run takes its lock, which stays on that
//     |               file (under either name) until the run ends
//     | rename to "$gorlu$", never replacing a file; sync the folder
//   moved aside     "$gorlu$" holds the text, on disk under that name
//     | create a new "gorlu.dat" (never over a file), give it the old owner and bits
//   created         "$gorlu$" and an empty "gorlu.dat"
//     | copy the text through the rule; write out, fsync and close; close "$gorlu$"
//   synced          "$gorlu$" and the complete new "gorlu.dat", its bytes on disk
//     | fsync the folder
//   folder synced   both names on disk too
//     | delete "$gorlu$"
//   deleted         "gorlu.dat" holds the rewrite: done
//
// A run that finds what a cut-short one left starts further on: "$gorlu$" alone, at moved
// aside; "$gorlu$" beside a "gorlu.dat" that is an empty or partial rewrite of it, at moved
// aside once that "gorlu.dat" is removed; beside the complete rewrite, at synced. A "$gorlu$"
// with no text of its own (empty, or a second name of "gorlu.dat") is removed first.
//
// A failed rename aside changes nothing, unless its fallback (link, or placeholder) could not
// clean up: the message then names the "$gorlu$" it left, which holds no text of its own.
// A failure from moved aside to folder synced (or a signal before synced) closes both handles,
// removes the new file if it is still the one this run made, and renames "$gorlu$" back, so
// the folder stands as found; if that fails as well, the text is whole in "$gorlu$" and the
// message says so. A signal from synced on no longer stops the run: the new file is safe, and
// the job is finished. A failed delete leaves the complete new file beside the old text, and
// the message says that.
// A crash leaves: in found, the folder as it was; from moved aside to folder synced,
// "$gorlu$", perhaps beside an empty, partial or complete "gorlu.dat": the next run finishes
// it; once deleted, the job done.
//
// Why so:
// - The text is moved aside first because DOS cannot rename over a file: the new file can
//   take the name only once the old one has left it.
// - The folder is synced after the rename, before the name "gorlu.dat" is used again: a file
//   system that writes names out of order could otherwise keep the new "gorlu.dat" after a
//   power cut and lose "$gorlu$", the old text's only name.
// - The handles close before the restore because DOS cannot delete or rename an open file.
// - The folder is synced before the delete, so that the new name is on disk before the old
//   text goes. No sync follows the delete: a crash that loses it only brings "$gorlu$" back
//   beside the complete new file, which the next run recognises and finishes.
#include "driver.h"

#include "run_steps.h"

static size_t text_length(const char *text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

static int same_text(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// Joins prefix and name into path. Returns 0, or -1 if they do not fit.
static int join_path(char *path, const char *prefix, const char *name) {
    size_t prefix_length = text_length(prefix);
    size_t name_length = text_length(name);
    if (prefix_length + name_length >= PATH_BUFFER_SIZE) return -1;
    __builtin_memcpy(path, prefix, prefix_length);
    __builtin_memcpy(path + prefix_length, name, name_length + 1);
    return 0;
}

// The last part of path.
static const char *name_of(const char *path) {
    const char *name = path + text_length(path);
    while (name > path && name[-1] != '/' && name[-1] != '\\' && name[-1] != ':') --name;
    return name;
}

// What looking up one of the two names came to, where it did not fail (<0, an error code).
enum name_lookup {
    NAME_ABSENT = 0,    // nothing stands under it
    NAME_FOUND = 1,     // the name as stored, and what stands there
    NAMES_SEVERAL = 2,  // several names match it ignoring letter case (noted for the message)
    NAMES_CHANGED = 3,  // the names changed while they were looked up
};

// Keeps two names that match ignoring case, for the message.
static void note_several(rewrite_outcome *outcome, const char *first, const char *second) {
    for (int i = 0; i < 2; ++i) {
        const char *name = i ? second : first;
        size_t length = text_length(name);
        if (length >= sizeof outcome->several[i]) length = sizeof outcome->several[i] - 1;
        __builtin_memcpy(outcome->several[i], name, length);
        outcome->several[i][length] = '\0';
    }
}

// path and upper, looked up as info and other, look like two files: NAMES_SEVERAL if they
// still do, NAMES_CHANGED if another run renamed one meanwhile, <0 on error (noted).
static int two_files(const file_services *fs, const char *path, const file_info *info, const char *upper, const file_info *other,
                     int on_temp, rewrite_outcome *outcome) {
    file_info path_now, upper_now;
    int stands = record_failure(outcome, "cannot look it up", on_temp, fs->stat_file(path, &path_now));
    int upper_stands = record_failure(outcome, "cannot look it up", on_temp, fs->stat_file(upper, &upper_now));
    if (stands < 0 || upper_stands < 0) return stands < 0 ? stands : upper_stands;
    if (!stands || !upper_stands || !same_file_id(path_now.id, info->id) || !same_file_id(upper_now.id, other->id))
        return NAMES_CHANGED;
    // The message names the spellings on disk, which a lookup that ignores case may not have used.
    // The name asked for comes first where it is one of them.
    char found[2 * PATH_BUFFER_SIZE];
    if (fs->find_ignoring_case(path, found, sizeof found) == 2) {
        const char *first = name_of(found), *second = found + text_length(found) + 1;
        if (same_text(second, name_of(path))) note_several(outcome, second, first);
        else note_several(outcome, first, second);
    } else {
        note_several(outcome, name_of(path), name_of(upper));
    }
    return NAMES_SEVERAL;
}

// Both path and upper, its upper-case spelling, stand. On a file system that ignores letter
// case they are one name, and a spelling that no one writes (odd) stands as well; some such
// file systems report another inode for each spelling, so ids cannot tell. The name as stored
// is then the one the folder lists; where it lists none, or repeats a name, path serves. On a
// file system that tells case apart their ids tell one file from two. Returns NAME_FOUND with
// path and info become the name as stored, NAMES_SEVERAL, NAMES_CHANGED, or <0 (noted).
static int one_name_for_both(const file_services *fs, char *path, file_info *info, const char *upper, const file_info *other,
                             const char *odd, int on_temp, rewrite_outcome *outcome) {
    file_info odd_info;
    int ignores_case = record_failure(outcome, "cannot look it up", on_temp, fs->stat_file(odd, &odd_info));
    if (ignores_case < 0) return ignores_case;
    if (!ignores_case) {
        if (!(info->has_id && other->has_id) || two_names_of_one_file(info, other)) return NAME_FOUND;
        return two_files(fs, path, info, upper, other, on_temp, outcome);
    }
    // Looked up ignoring case in a folder that tells case apart (wine on Linux), two files
    // stand under the two spellings, and the odd one finds one of them: two names. (A file
    // system that gives each spelling of one file an inode of its own gives the odd one a third.)
    if (info->has_id && other->has_id && odd_info.has_id && !same_file_id(info->id, other->id) &&
        (same_file_id(odd_info.id, info->id) || same_file_id(odd_info.id, other->id)))
        return two_files(fs, path, info, upper, other, on_temp, outcome);
    char found[2 * PATH_BUFFER_SIZE];
    int listed = record_failure(outcome, "cannot read its folder", on_temp, fs->find_ignoring_case(path, found, sizeof found));
    // Two names found are two files, whatever the lookups by name said: the folder tells case apart.
    if (listed == 2) note_several(outcome, name_of(found), found + text_length(found) + 1);
    if (listed < 0) return listed;
    if (listed != 1) return listed == 2 ? NAMES_SEVERAL : NAME_FOUND;
    join_path(path, found, "");  // fits: as long as path
    int stands = record_failure(outcome, "cannot look it up", on_temp, fs->stat_file(path, info));
    return stands < 0 ? stands : NAME_FOUND;  // gone meanwhile: the lock finds that out and looks again
}

// Finds what path means, in its folder at prefix, where upper_name and odd_name are its name
// in upper case and in a mixture no one writes: the name as stored, which on a file system
// that ignores letter case may differ from path and from upper. path becomes the name found. Returns a name_lookup (NAME_FOUND with info filled
// in), or <0 on error (noted). The folder is listed only where two spellings
// stand or the name itself does not, so a large folder costs nothing on a file system that
// tells letter case apart.
static int locate(const file_services *fs, char *path, const char *prefix, const char *upper_name, const char *odd_name,
                  file_info *info, int on_temp, rewrite_outcome *outcome) {
    int found = record_failure(outcome, "cannot look it up", on_temp, fs->stat_file(path, info));
    if (found < 0) return found;
#ifdef NAMES_IGNORE_CASE
    // The system finds a name in any letter case, and a folder holds one spelling of it.
    return found ? NAME_FOUND : NAME_ABSENT;
#endif
    char upper[PATH_BUFFER_SIZE];
    join_path(upper, prefix, upper_name);  // fits: as long as path
    if (found || on_temp) {
        file_info other;
        int found_upper = record_failure(outcome, "cannot look it up", on_temp, fs->stat_file(upper, found ? &other : info));
        if (found_upper < 0) return found_upper;
        if (found && found_upper) {
            char odd[PATH_BUFFER_SIZE];
            join_path(odd, prefix, odd_name);  // fits: as long as path
            return one_name_for_both(fs, path, info, upper, &other, odd, on_temp, outcome);
        }
        if (found_upper) join_path(path, upper, "");
        return found || found_upper ? NAME_FOUND : NAME_ABSENT;
    }
    // The data file may stand in any mixture of letter cases ("GORLU.DAT", "Gorlu.Dat").
    char stored[2 * PATH_BUFFER_SIZE];
    found = record_failure(outcome, "cannot read its folder", 0, fs->find_ignoring_case(path, stored, sizeof stored));
    if (found < 0) return found;
    if (found == 2) {
        note_several(outcome, name_of(stored), stored + text_length(stored) + 1);
        return NAMES_SEVERAL;
    }
    // None listed: a folder that may be searched but not listed still answers to the spelling
    // DOS writes.
    if (found == 0) join_path(stored, upper, "");
    int stands = record_failure(outcome, "cannot look it up", 0, fs->stat_file(stored, info));
    if (found == 1 || stands == 1) join_path(path, stored, "");  // fits: as long as path
    return stands < 0 ? stands : stands ? NAME_FOUND : NAME_ABSENT;
}

// Takes the lock of the file found at path, into *handle (left -1 where the platform has none).
// Returns STEP_DONE, STEP_FAILED (another run holds it), or STEP_LOOK_AGAIN: the name no longer
// stands for the file looked up (another run renamed it meanwhile).
static step_result take_lock(const file_services *fs, rewrite_outcome *outcome, const char *path, const file_info *info,
                             int on_temp, int *handle) {
    int result = fs->lock(path);
    if (result == FILE_NO_LOCKS) return STEP_DONE;
    if (result == FILE_LOCKED) {
        // The platform's words say who may hold it: another run, or a program that has it open.
        record_failure(outcome, 0, on_temp, result);
        return fail(outcome, FAILED_LOCKED, on_temp);
    }
    if (result == FILE_CHANGED) return STEP_LOOK_AGAIN;
    if (result == FILE_LINKED) return fail(outcome, FAILED_LINK, on_temp);
    if (result == FILE_PRIVILEGED) return fail(outcome, FAILED_PRIVILEGED, on_temp);
    if (record_failure(outcome, "cannot lock", on_temp, result) < 0) return fail(outcome, FAILED_LOOKUP, on_temp);
    *handle = result;
    // The lock must hold the file that was looked at, and the name must still stand for it once
    // the lock is held (another run may have renamed or deleted it, and let go of it, meanwhile).
    file_id id;
    int known = record_failure(outcome, "cannot look it up", on_temp, fs->identify(result, &id));
    if (known < 0) return fail(outcome, FAILED_LOOKUP, on_temp);
    if (known == 0) return STEP_DONE;
    file_id now;
    int stands = record_failure(outcome, "cannot look it up", on_temp, fs->identify_name(path, &now));
    if (stands < 0) return fail(outcome, FAILED_LOOKUP, on_temp);
    if (stands == 0) return STEP_LOOK_AGAIN;  // gone meanwhile
    if ((info->has_id && !same_file_id(id, info->id)) || !same_file_id(id, now)) return STEP_LOOK_AGAIN;
    return STEP_DONE;
}

// Looks up both names and locks what stands under them. Returns STEP_DONE, STEP_FAILED or
// STEP_LOOK_AGAIN.
static step_result hold(file_replacement *run, const char *prefix) {
    const file_services *fs = run->fs;
    rewrite_outcome *outcome = run->outcome;
    run->data_lock = run->temp_lock = -1;
    join_path(outcome->data_path, prefix, DATA_FILE_NAME);
    join_path(outcome->temp_path, prefix, TEMP_FILE_NAME);
    file_info &data = run->data, &temp = run->temp;
    int data_found = run->data_found =
        locate(fs, outcome->data_path, prefix, DATA_FILE_NAME_UPPER, DATA_FILE_NAME_ODD, &data, 0, outcome);
    if (data_found == NAMES_CHANGED) return STEP_LOOK_AGAIN;
    if (data_found < 0) return fail(outcome, FAILED_LOOKUP, 0);
    if (data_found == NAMES_SEVERAL) return fail(outcome, FAILED_SEVERAL_NAMES, 0);
    int temp_found = run->temp_found =
        locate(fs, outcome->temp_path, prefix, TEMP_FILE_NAME_UPPER, TEMP_FILE_NAME_ODD, &temp, 1, outcome);
    if (temp_found == NAMES_CHANGED) return STEP_LOOK_AGAIN;
    if (temp_found < 0) return fail(outcome, FAILED_LOOKUP, 1);
    if (temp_found == NAMES_SEVERAL) return fail(outcome, FAILED_SEVERAL_NAMES, 1);
    // Between two lookups another run may have moved the text on from one name to the other.
    if (!data_found && !temp_found) return STEP_LOOK_AGAIN;
    outcome->temp_stands = temp_found != 0;
    outcome->found_aside = temp_found && !data_found;
    for (int on_temp = 0; on_temp < 2; ++on_temp) {
        const file_info *info = on_temp ? &temp : &data;
        if (!(on_temp ? temp_found : data_found)) continue;
        if (info->is_link) return fail(outcome, FAILED_LINK, on_temp);
        if (!info->is_regular) return fail(outcome, FAILED_NOT_REGULAR, on_temp);
        if (info->volume_error) {
            record_failure(outcome, "cannot write it", on_temp, info->volume_error);
            return fail(outcome, FAILED_READ_ONLY_VOLUME, on_temp);
        }
        if (info->is_immutable) return fail(outcome, FAILED_IMMUTABLE, on_temp);
        if (!info->is_writable) return fail(outcome, FAILED_NOT_WRITABLE, on_temp);
        if (!info->is_readable) return fail(outcome, FAILED_NOT_READABLE, on_temp);
    }
    step_result status = data_found ? take_lock(fs, outcome, outcome->data_path, &data, 0, &run->data_lock) : STEP_DONE;
    // Two names of one file share its one lock.
    int one_file = data_found && temp_found && two_names_of_one_file(&data, &temp);
    if (status == STEP_DONE && temp_found && !one_file)
        status = take_lock(fs, outcome, outcome->temp_path, &temp, 1, &run->temp_lock);
    // With only "$gorlu$" found, another run may have finished meanwhile: its new "gorlu.dat"
    // stands, and its "$gorlu$" only until its delete is done.
    if (status == STEP_DONE && !data_found) {
        file_info now;
        int stands = record_failure(outcome, "cannot look it up", 0, fs->stat_file(outcome->data_path, &now));
        if (stands < 0) return fail(outcome, FAILED_LOOKUP, 0);
        if (stands) return STEP_LOOK_AGAIN;
    }
    return status;
}

// Lets go of the locks, last: until then another run sees this one's files as taken.
static void let_go(file_replacement *run) {
    if (run->data_lock >= 0) run->fs->close(run->data_lock);
    if (run->temp_lock >= 0) run->fs->close(run->temp_lock);
    run->data_lock = run->temp_lock = -1;
}

// After a failure: closes what is open, removes the new data file (only if it is still the
// one this run made) and moves the old one back (only if "$gorlu$" still holds it, as text
// describes it), so that the folder stands as the run found it.
static step_result undo_run(file_replacement *run, const file_info *text) {
    const file_services *fs = run->fs;
    rewrite_outcome *outcome = run->outcome;
    if (run->output.handle >= 0) abandon_dos_text_writer(&run->output);
    if (run->input.handle >= 0) close_dos_text_reader(&run->input);
    int result = 0, created = run->created;
    if (created) {
        result = check_name(fs, outcome, outcome->data_path, 0, &run->made);
        // Something else under the name: another program saved a file there meanwhile.
        if (result == NAME_TAKEN) return fail(outcome, FAILED_REPLACED, 0);
        if (result == NAME_GONE) created = result = 0;
    }
    if (created && result == 0) result = fs->remove(outcome->data_path);
    if (result == 0 && run->moved_aside) {
        int other = check_name(fs, outcome, outcome->temp_path, 1, text);
        if (other > 0) return fail(outcome, FAILED_TEMP_REPLACED, 1);
        int left;
        result = other < 0 ? other : fs->rename_no_replace(outcome->temp_path, outcome->data_path, &left);
        // The text is back under the name the user knows: the message names that. The name is
        // made durable as the rename aside was; should that fail, a power cut can only bring
        // back "$gorlu$" alone, which the next run finishes, and the first failure is the one told.
        if (result == 0) {
            outcome->failed_on_temp = 0;
            fs->sync_folder(outcome->data_path);
        }
    }
    outcome->restore_error = result;
    return fail(outcome, result < 0 ? FAILED_NOT_RESTORED : FAILED_UNCHANGED, outcome->failed_on_temp);
}

// The undo, with the failure that brought the run there kept as the one reported: the undo's
// own lookups record theirs, which only restore_error tells. The message names the file that
// failed where it stands now: under "gorlu.dat" once this run has put the text back there.
static step_result roll_back(file_replacement *run, const file_info *text) {
    rewrite_outcome *outcome = run->outcome;
    const char *action = outcome->action;
    const int error = outcome->error, on_temp = outcome->failed_on_temp;
    step_result status = undo_run(run, text);
    outcome->action = action;
    outcome->error = error;
    const int put_back = outcome->failure == FAILED_UNCHANGED && run->moved_aside;
    outcome->failed_on_temp = static_cast<uint8_t>(put_back ? 0 : on_temp);
    return status;
}

// The new file is complete and on disk, and so is its name: the old text, as text describes
// it, may go, unless another program has saved its own "gorlu.dat" over the new one
// meanwhile (the old text is then the only copy of the rewrite's source, and it stays).
static step_result commit(file_replacement *run, const file_info *text) {
    int replaced = check_name(run->fs, run->outcome, run->outcome->data_path, 0, &run->made);
    if (replaced < 0) return fail(run->outcome, FAILED_NOT_DELETED, 0);
    if (replaced == NAME_GONE) return fail(run->outcome, FAILED_NEW_FILE_GONE, 0);
    if (replaced == NAME_TAKEN) return fail(run->outcome, FAILED_REPLACED, 0);
    return remove_text_aside(run->fs, run->outcome, text);
}

static const char ATTRIBUTES_NOT_GIVEN[] = "cannot give it the old file's owner, permissions and attributes";

// Writes the new data file from the temporary one, whose text source describes and
// source_lock holds, then commits.
static step_result rewrite_from_temp(file_replacement *run, const file_info *source, int source_lock) {
    const file_services *fs = run->fs;
    rewrite_outcome *outcome = run->outcome;
    // Carrying, from before it has its name, what the old file carries (taken through the
    // lock's handle): a new file that cannot carry it is not the old one rewritten.
    int giving_error = 0;
    int made = fs->create_like(outcome->data_path, source_lock, source, &giving_error);
    attach_dos_text_writer(&run->output, fs, made);
    run->created = made >= 0;
    // Which file this run made, so that the restore removes no other.
    run->made.has_id = 0;
    int result = made < 0 ? record_failure(outcome, giving_error ? ATTRIBUTES_NOT_GIVEN : "cannot create", 0, made) : 0;
    if (result == 0) {
        int known = record_failure(outcome, "cannot look it up", 0, fs->identify(run->output.handle, &run->made.id));
        if (known < 0) result = known;
        run->made.has_id = known == 1;
    }
    if (result == 0) result = record_failure(outcome, ATTRIBUTES_NOT_GIVEN, 0, giving_error);
    if (result == 0)
        result = record_failure(outcome, "cannot open", 1, open_dos_text_reader(&run->input, fs, outcome->temp_path));
    // The text is read from the file that was looked up and locked, never from one that
    // another program put under its name since.
    if (result == 0) {
        int other = check_opened(fs, outcome, run->input.handle, 1, source);
        result = other == 1 ? record_failure(outcome, "cannot read", 1, FILE_REPLACED) : other;
    }
    if (result == 0) result = copy_through_rule(&run->input, &run->output, outcome);
    // What was read is the text looked up: not shortened, lengthened or written meanwhile.
    if (result == 0) result = record_failure(outcome, "cannot read", 1, fs->unchanged_since(run->input.handle, source));
    if (result == 0) result = record_failure(outcome, "cannot write out", 0, close_dos_text_writer(&run->output));
    // The new file is complete and on disk: no signal stops the run from here on.
    if (result == 0) result = record_failure(outcome, "cannot close", 1, close_dos_text_reader(&run->input));
    if (result == 0) result = record_failure(outcome, "cannot sync its " FOLDER_WORD, 0, fs->sync_folder(outcome->data_path));
    if (result < 0) return roll_back(run, source);
    return commit(run, source);
}

// The run once the names are found and locked.
static step_result rewrite_found(file_replacement *run) {
    const file_services *fs = run->fs;
    rewrite_outcome *outcome = run->outcome;
    // The text is taken from "$gorlu$" only where it is a file of its own, under its own lock:
    // a second name of "gorlu.dat" holds no text of its own and is dropped first.
    if (run->data_found && run->temp_found) {
        step_result settled = settle_leftover(run);
        if (settled == STEP_FAILED) return settled;
        if (settled == LEFTOVER_DONE) return STEP_DONE;
        if (settled == LEFTOVER_FINISH) {
            step_result status = rewrite_from_temp(run, &run->temp, run->temp_lock);
            // The folder is not quite as found: the partial "gorlu.dat" is gone.
            if (outcome->failure == FAILED_UNCHANGED && outcome->error != FILE_REPLACED) outcome->failure = FAILED_NOT_FINISHED;
            return status;
        }
    }
    // With only "$gorlu$" standing, an earlier run was cut short after moving the text aside:
    // this run finishes it.
    if (!run->data_found) {
        if (judge_lone_leftover(run) != STEP_DONE) return STEP_FAILED;
        return rewrite_from_temp(run, &run->temp, run->temp_lock);
    }
    if (check_stop(fs, outcome) < 0) return fail(outcome, FAILED_UNCHANGED, 0);
    // A rename by other means can fail halfway and be unable to clean up after itself.
    int left = 0;
    if (record_failure(outcome, "cannot rename it to " TEMP_FILE_NAME, 0,
                       fs->rename_no_replace(outcome->data_path, outcome->temp_path, &left)) < 0)
        return fail(outcome, left ? FAILED_TEMP_LEFT : FAILED_UNCHANGED, 0);
    run->moved_aside = 1;
    if (record_failure(outcome, "cannot sync its " FOLDER_WORD, 1, fs->sync_folder(outcome->temp_path)) < 0)
        return roll_back(run, &run->data);
    return rewrite_from_temp(run, &run->data, run->data_lock);
}

static int ends_with_ignoring_case(const char *text, const char *end) {
    size_t text_size = text_length(text), end_size = text_length(end);
    if (text_size < end_size) return 0;
    for (size_t i = 0; i < end_size; ++i) {
        char a = text[text_size - end_size + i], b = end[i];
        if ((a >= 'A' && a <= 'Z' ? a + 32 : a) != (b >= 'A' && b <= 'Z' ? b + 32 : b)) return 0;
    }
    return 1;
}

// Neither file stands: says why the prefix may be wrong, where that is plain. What the prefix
// means does not change.
static step_result no_data_file(const file_services *fs, rewrite_outcome *outcome, const char *prefix) {
    size_t length = text_length(prefix);
    char last = length ? prefix[length - 1] : '/';
    file_info info;
    if (prefix[0] == '-') {
        outcome->hint = HINT_OPTION;
    } else if (ends_with_ignoring_case(prefix, DATA_FILE_NAME)) {
        outcome->hint = HINT_FILE_NAME;
    } else if (last != '/' && last != '\\' && last != ':' && fs->stat_file(prefix, &info) == 1 && info.is_folder) {
        outcome->hint = HINT_FOLDER;
    }
    return fail(outcome, FAILED_NO_DATA_FILE, 0);
}

// The exit status a run's last step comes to.
static int exit_status(step_result result) { return result == STEP_DONE ? EXIT_DONE : EXIT_FAILED; }

int rewrite_data_file(int argc, const char *const *argv, const file_services *fs, rewrite_outcome *outcome) {
    outcome->data_path[0] = outcome->temp_path[0] = '\0';
    outcome->failure = NO_FAILURE;
    outcome->failed_on_temp = 0;
    outcome->action = 0;
    outcome->error = outcome->restore_error = 0;
    outcome->data_longer = outcome->dropped_leftover = 0;
    outcome->differs_at = 0;
    outcome->hint = NO_HINT;
    outcome->temp_stands = outcome->leftover_doubt = 0;
    outcome->owners[0] = outcome->owners[1] = 0;
    outcome->found_aside = 0;
    outcome->prefix = argc >= 2 ? argv[1] : "";
    if (argc < 2) return EXIT_NO_ARGUMENT;
    static_assert(sizeof TEMP_FILE_NAME <= sizeof DATA_FILE_NAME, "the temporary path fits if the data path does");
    if (join_path(outcome->data_path, argv[1], DATA_FILE_NAME) < 0) return exit_status(fail(outcome, FAILED_PREFIX_TOO_LONG, 0));
    // Every later step reaches the folder opened here, even once its path names another.
    int held = record_failure(outcome, "cannot open its folder", 0, fs->hold_folder(outcome->data_path));
    if (held < 0) return exit_status(fail(outcome, FAILED_LOOKUP, 0));
    if (held == 1) return exit_status(no_data_file(fs, outcome, argv[1]));  // no folder, so no file in it

    static file_replacement run;
    run.fs = fs;
    run.outcome = outcome;
    step_result status = STEP_LOOK_AGAIN;
    // Another run renaming the files settles within moments. So does a file system that keeps
    // a spelling it looked up for a second after the file has gone (FUSE drivers that ignore
    // letter case): the later looks wait for it.
    static const unsigned PAUSES[] = {0, 100, 400, 1100};  // milliseconds before each look
    for (int tries = 0; status == STEP_LOOK_AGAIN && tries < 4; ++tries) {
        if (tries > 0) fs->pause(PAUSES[tries]);
        if (tries > 0 && check_stop(fs, outcome) < 0) {
            status = fail(outcome, FAILED_UNCHANGED, 0);
            break;
        }
        run.input.handle = run.output.handle = -1;
        run.moved_aside = run.created = 0;
        status = hold(&run, argv[1]);
        if (status == STEP_DONE) status = rewrite_found(&run);
        let_go(&run);
    }
    if (status == STEP_LOOK_AGAIN) {
        status = run.data_found || run.temp_found ? fail(outcome, FAILED_CHANGED, 0) : no_data_file(fs, outcome, argv[1]);
    }
    fs->release_folder();
    return exit_status(status);
}
