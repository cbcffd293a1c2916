// The steps the driver's files share: the file being replaced, recording a failure, the piece
// loop, and the checks on names.
#ifndef GORLURW_REWRITE_RUN_STEPS_H
#define GORLURW_REWRITE_RUN_STEPS_H

#include "driver.h"

// The file being replaced, owned by one run from its lock to the commit or the roll back (the
// states at the top of driver.cpp): what stood under the two names and this run's locks on
// them, the old text's reader, the new file's writer, and what the run has moved and made.
// Static, not on the stack: the blocks are large, and a small stack must not crash a run
// halfway, after the rename.
struct file_replacement {
    const file_services *fs;
    rewrite_outcome *outcome;
    file_info data, temp;  // what stood under "gorlu.dat" and "$gorlu$" when looked up
    int data_found, temp_found;
    int data_lock, temp_lock;  // this run's locks on them, or -1
    dos_text_reader input;     // the old text, while it is read
    dos_text_writer output;    // the new file, while it is written (or compared)
    int moved_aside;           // this run renamed "gorlu.dat" to "$gorlu$"
    int created;               // this run made the new "gorlu.dat"; made tells which file that is
    file_info made;
};

// Records what failed when result is an error; returns result.
int record_failure(rewrite_outcome *outcome, const char *action, int on_temp, int result);
// What a step of the run comes to. Only rewrite_data_file turns it into an exit status; the
// platform's error codes stay in the outcome.
enum step_result {
    STEP_DONE,         // the step is done: the run goes on, or is complete
    STEP_FAILED,       // the run failed: the outcome tells why and where the text stands
    STEP_LOOK_AGAIN,   // the names changed while the run looked at them: look them up anew
    LEFTOVER_DROPPED,  // settle_leftover: "$gorlu$" held no text of its own and is gone: go on with "gorlu.dat"
    LEFTOVER_FINISH,   // settle_leftover: "gorlu.dat" held nothing "$gorlu$" lacks and is gone: finish from "$gorlu$"
    LEFTOVER_DONE,     // settle_leftover: "gorlu.dat" was the complete rewrite: synced, and "$gorlu$" deleted
};

// Ends the run with failure; returns STEP_FAILED.
step_result fail(rewrite_outcome *outcome, rewrite_failure failure, int on_temp);
// Before a step that changes the folder: FILE_INTERRUPTED (recorded) if the user has asked the
// run to stop, else 0.
int check_stop(const file_services *fs, rewrite_outcome *outcome);
// Copies the text from input to output, piece by piece, as the comment-line rule decides.
// Returns 0 or the failed call's error (recorded).
int copy_through_rule(dos_text_reader *input, dos_text_writer *output, rewrite_outcome *outcome);

// Whether two names are one file: equal ids, and each name's file has another name. Ids alone
// do not prove it, since some file systems repeat them (ReFS, FUSE, network file systems).
inline int two_names_of_one_file(const file_info *a, const file_info *b) {
    return a->has_id && b->has_id && same_file_id(a->id, b->id) && a->links >= 2 && b->links >= 2;
}

// Whether path still stands for the file that info describes: NAME_STANDS if it does (or files
// cannot be told apart), NAME_TAKEN if another file stands there, NAME_GONE if nothing does, <0
// on error (recorded). Checked before each removal or rename by name, so that the run never
// acts on a file that another program put under the name meanwhile.
enum name_check { NAME_STANDS = 0, NAME_TAKEN = 1, NAME_GONE = 2 };
int check_name(const file_services *fs, rewrite_outcome *outcome, const char *path, int on_temp, const file_info *info);
// Whether the open handle is the file that info describes: 0, 1 if another, <0 (recorded).
// Checked after each open by name.
int check_opened(const file_services *fs, rewrite_outcome *outcome, int handle, int on_temp, const file_info *info);
// Deletes "$gorlu$", the old text that text describes, once the new "gorlu.dat" is complete
// and on disk. Returns STEP_DONE, or STEP_FAILED (another file under the name is left alone).
step_result remove_text_aside(const file_services *fs, rewrite_outcome *outcome, const file_info *text);

// With both names standing, proves which holds the text (reading both, writing nothing until
// it has decided) and settles it. Returns one of the LEFTOVER_ results, or STEP_FAILED.
step_result settle_leftover(file_replacement *run);
// With "$gorlu$" alone: STEP_DONE if it could be what a run cut short left, else STEP_FAILED.
step_result judge_lone_leftover(file_replacement *run);

#endif
