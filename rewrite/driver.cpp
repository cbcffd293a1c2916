// The run, told as the states that the two names pass through:
//
//   found           "gorlu.dat" holds the text (or "$gorlu$" alone: a run that was cut short
//     |               after moving the text aside; this run starts at moved aside)
//     | rename to "$gorlu$", never replacing a file
//   moved aside     "$gorlu$" holds the text
//     | create a new "gorlu.dat" (never over a file), give it the old owner and bits
//   created         "$gorlu$" and an empty "gorlu.dat"
//     | copy the text through the rule; write out, fsync and close; close "$gorlu$"
//   synced          "$gorlu$" and the complete new "gorlu.dat", its bytes on disk
//     | fsync the folder
//   folder synced   both names on disk too
//     | delete "$gorlu$"
//   deleted         "gorlu.dat" holds the rewrite: done
//
// A failed rename aside changes nothing, unless its fallback (link, or placeholder) could not
// clean up: the message then names the "$gorlu$" it left, which holds no text of its own.
// A failure from moved aside to folder synced closes both handles, removes the new file and
// renames "$gorlu$" back, so the folder stands as found; if that fails as well, the text is
// whole in "$gorlu$" and the message says so. A failed delete leaves the complete new file
// beside the old text, and the message says that.
// A crash leaves: in found, the folder as it was; in moved aside, "$gorlu$" alone, which the
// next run finishes; from created to folder synced, "$gorlu$" beside an empty, partial or
// complete "gorlu.dat", which the next run refuses, naming both; once deleted, the job done.
//
// Why so:
// - The text is moved aside first because DOS cannot rename over a file: the new file can
//   take the name only once the old one has left it.
// - The handles close before the restore because DOS cannot delete or rename an open file.
// - The folder is synced before the delete, so that the new name is on disk before the old
//   text goes. No sync follows the delete: a crash that loses it only brings "$gorlu$" back
//   beside the complete new file, and nothing is lost.
#include "driver.h"

static size_t text_length(const char *text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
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

// Records what failed when result is an error; returns result.
static int record_failure(rewrite_outcome *outcome, const char *action, int on_temp, int result) {
    if (result < 0) {
        outcome->action = action;
        outcome->failed_on_temp = static_cast<uint8_t>(on_temp);
        outcome->error = result;
    }
    return result;
}

static int fail(rewrite_outcome *outcome, rewrite_failure failure, int on_temp) {
    outcome->failure = failure;
    outcome->failed_on_temp = static_cast<uint8_t>(on_temp);
    return EXIT_FAILED;
}

// Finds the file that path means: the name itself or else the one name in its folder equal
// to it ignoring letter case, which then replaces path. Returns 1 if found (info filled in),
// 0 if not, 2 if several names match, <0 on error (noted).
static int locate(const file_services *fs, char *path, file_info *info, rewrite_outcome *outcome, int on_temp) {
    int found = record_failure(outcome, "cannot look it up", on_temp, fs->stat_file(path, info));
    if (found != 0) return found;
    char other[PATH_BUFFER_SIZE];
    found = record_failure(outcome, "cannot read its folder", on_temp, fs->find_ignoring_case(path, other, sizeof other));
    if (found != 1) return found;
    join_path(path, other, "");  // fits: other is no longer than path
    return record_failure(outcome, "cannot look it up", on_temp, fs->stat_file(path, info));
}

int read_piece(dos_text_reader *input, uint8_t piece[PIECE_BUFFER_SIZE], size_t *length) {
    int32_t got = get_text_run(input, piece, PIECE_BUFFER_SIZE - 1);
    if (got <= 0) return got;
    piece[got] = 0;
    *length = static_cast<size_t>(got);
    return 1;
}

static int put_held_bytes(dos_text_writer *output, const held_bytes *held) {
    static const uint8_t SPACES[64] = {
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    };
    uint64_t spaces = held->spaces;
    int result = 0;
    while (spaces > 0 && result == 0) {
        size_t n = spaces < sizeof SPACES ? static_cast<size_t>(spaces) : sizeof SPACES;
        result = put_bytes(output, SPACES, n);
        spaces -= n;
    }
    if (result == 0 && held->marker_length) result = put_bytes(output, held->marker, held->marker_length);
    return result;
}

// Copies the text from input to output, piece by piece, as the comment-line rule decides.
// Kept a function of its own, so that the compiler spends its inlining on this loop: the
// reader, the rule and the writer all go into it.
__attribute__((noinline)) static int copy_through_rule(dos_text_reader *input, dos_text_writer *output, rewrite_outcome *outcome) {
    uint8_t piece[PIECE_BUFFER_SIZE];
    size_t length;
    comment_rule_state rule;
    held_bytes held;
    start_comment_rule(&rule);
    int got;
    while ((got = read_piece(input, piece, &length)) > 0) {
        if (apply_comment_rule(&rule, piece, length, &held) != COMMENT_WRITE) continue;
        int result = held.spaces || held.marker_length ? put_held_bytes(output, &held) : 0;
        if (result == 0) result = put_text_run(output, piece, length);
        if (result < 0) return record_failure(outcome, "cannot write", 0, result);
    }
    // A failed read must never pass for the end of the text: that would lose the rest.
    if (got < 0) return record_failure(outcome, "cannot read", 1, input->error);
    if (finish_comment_rule(&rule, &held) != COMMENT_WRITE) return 0;
    return record_failure(outcome, "cannot write", 0, put_held_bytes(output, &held));
}

// After a failure: closes what is open, removes the new data file and moves the old one back,
// so that the folder stands as the run found it.
static int restore_folder(const file_services *fs, rewrite_outcome *outcome, dos_text_reader *input,
                    dos_text_writer *output, int created, int moved_aside) {
    if (output->handle >= 0) abandon_dos_text_writer(output);
    if (input->handle >= 0) close_dos_text_reader(input);
    int result = created ? fs->remove(outcome->data_path) : 0;
    if (result == 0 && moved_aside) result = fs->rename_no_replace(outcome->temp_path, outcome->data_path);
    outcome->restore_error = result;
    outcome->failure = result < 0 ? FAILED_NOT_RESTORED : FAILED_UNCHANGED;
    return EXIT_FAILED;
}

// Writes the new data file from the temporary one, then deletes the temporary one.
static int rewrite_from_temp(const file_services *fs, rewrite_outcome *outcome, const file_info *source, int moved_aside) {
    // Static, not on the stack: the blocks are large, and a small stack must not crash the
    // run halfway, after the rename.
    static dos_text_writer output;
    static dos_text_reader input;
    output.handle = input.handle = -1;
    int result = record_failure(outcome, "cannot create", 0, open_dos_text_writer(&output, fs, outcome->data_path));
    int created = result == 0;
    if (result == 0)
        result = record_failure(outcome, "cannot give the owner and permissions to", 0, fs->copy_attributes(output.handle, source));
    if (result == 0) result = record_failure(outcome, "cannot open", 1, open_dos_text_reader(&input, fs, outcome->temp_path));
    if (result == 0) result = copy_through_rule(&input, &output, outcome);
    if (result == 0) result = record_failure(outcome, "cannot write out", 0, close_dos_text_writer(&output));
    if (result == 0) result = record_failure(outcome, "cannot close", 1, close_dos_text_reader(&input));
    // The new name must be on disk before the old text goes.
    if (result == 0) result = record_failure(outcome, "cannot sync the folder of", 0, fs->sync_folder(outcome->data_path));
    if (result < 0) return restore_folder(fs, outcome, &input, &output, created, moved_aside);
    if (record_failure(outcome, "cannot delete", 1, fs->remove(outcome->temp_path)) < 0)
        return fail(outcome, FAILED_NOT_DELETED, 1);
    return EXIT_DONE;
}

int rewrite_data_file(int argc, const char *const *argv, const file_services *fs, rewrite_outcome *outcome) {
    outcome->data_path[0] = outcome->temp_path[0] = '\0';
    outcome->failure = NO_FAILURE;
    outcome->failed_on_temp = 0;
    outcome->action = 0;
    outcome->error = outcome->restore_error = 0;
    if (argc < 2) return EXIT_NO_ARGUMENT;
    static_assert(sizeof TEMP_FILE_NAME <= sizeof DATA_FILE_NAME, "the temporary path fits if the data path does");
    if (join_path(outcome->data_path, argv[1], DATA_FILE_NAME) < 0) return fail(outcome, FAILED_PREFIX_TOO_LONG, 0);
    join_path(outcome->temp_path, argv[1], TEMP_FILE_NAME);

    file_info data_info, temp_info;
    int data_found = locate(fs, outcome->data_path, &data_info, outcome, 0);
    if (data_found < 0) return fail(outcome, FAILED_LOOKUP, 0);
    if (data_found == 2) return fail(outcome, FAILED_SEVERAL_NAMES, 0);
    int temp_found = locate(fs, outcome->temp_path, &temp_info, outcome, 1);
    if (temp_found < 0) return fail(outcome, FAILED_LOOKUP, 1);
    if (temp_found == 2) return fail(outcome, FAILED_SEVERAL_NAMES, 1);
    if (data_found && temp_found) return fail(outcome, FAILED_BOTH_STAND, 0);
    if (!data_found && !temp_found) return fail(outcome, FAILED_NO_DATA_FILE, 0);

    // With only "$gorlu$" standing, an earlier run was cut short after moving the text aside:
    // this run finishes it.
    const file_info *source = data_found ? &data_info : &temp_info;
    if (!source->is_regular) return fail(outcome, FAILED_NOT_REGULAR, !data_found);
    if (!source->is_writable) return fail(outcome, FAILED_NOT_WRITABLE, !data_found);
    if (data_found &&
        record_failure(outcome, "cannot rename it to " TEMP_FILE_NAME, 0, fs->rename_no_replace(outcome->data_path, outcome->temp_path)) < 0) {
        // A rename by other means can fail halfway and be unable to clean up after itself.
        file_info left;
        return fail(outcome, fs->stat_file(outcome->temp_path, &left) == 0 ? FAILED_UNCHANGED : FAILED_TEMP_LEFT, 0);
    }
    return rewrite_from_temp(fs, outcome, source, data_found);
}
