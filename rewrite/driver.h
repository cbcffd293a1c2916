// The whole run of gorlurw: move "gorlu.dat" aside as "$gorlu$", write a new "gorlu.dat" from
// it through the comment-line rule, delete "$gorlu$". Whatever fails, the folder is left as
// the run found it, or the message says exactly where the text stands.
#ifndef GORLURW_REWRITE_DRIVER_H
#define GORLURW_REWRITE_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#include "comment_rule.h"
#include "dos_text.h"
#include "file_services.h"

#define DATA_FILE_NAME "gorlu.dat"
#define TEMP_FILE_NAME "$gorlu$"
#define DATA_FILE_NAME_UPPER "GORLU.DAT"  // as DOS writes them
#define TEMP_FILE_NAME_UPPER "$GORLU$"
#define DATA_FILE_NAME_ODD "gOrLu.DaT"  // as no one writes them: found only where case is ignored
#define TEMP_FILE_NAME_ODD "$gOrLu$"

// A piece: at most PIECE_BUFFER_SIZE - 1 bytes of text and a terminating zero byte.
enum { PIECE_BUFFER_SIZE = 80 };

enum { EXIT_DONE = 0, EXIT_NO_ARGUMENT = 1, EXIT_FAILED = 2 };

// Why a run failed; each has its own message.
enum rewrite_failure {
    NO_FAILURE = 0,             // the run has not failed
    FAILED_PREFIX_TOO_LONG,     // the prefix and a name do not fit a path buffer
    FAILED_NO_DATA_FILE,        // neither file stands
    FAILED_BOTH_STAND,          // "$gorlu$" stands beside a "gorlu.dat" that a cut-short run did not leave
    FAILED_NOT_OWN_LEFTOVER,    // both stand, but their owners or who may write them say no run left them
    FAILED_SEVERAL_NAMES,       // several names equal the file's ignoring letter case
    FAILED_NOT_REGULAR,         // the file is a folder or a device
    FAILED_LINK,                // a symbolic link stands under the name
    FAILED_NOT_WRITABLE,        // the user may not write the file
    FAILED_NOT_READABLE,        // the user may not read the file
    FAILED_IMMUTABLE,           // the file is marked immutable or append-only
    FAILED_PRIVILEGED,          // the file carries set-id bits or capabilities: a program's, not text's
    FAILED_READ_ONLY_VOLUME,    // no one may: its file system takes no writes (error tells)
    FAILED_LOCKED,              // another run is rewriting the file now
    FAILED_CHANGED,             // the names kept changing while this run looked at them
    FAILED_LOOKUP,              // looking the names up failed; nothing was changed
    FAILED_UNCHANGED,           // a step failed (or the run was interrupted); the folder is as found
    FAILED_TEMP_LEFT,           // moving the file aside failed and may have left a name "$gorlu$"
                                // of no text of its own (an empty placeholder or a second link)
    FAILED_NOT_RESTORED,        // a step failed and so did putting the folder back
    FAILED_REPLACED,            // a step failed, and another program had put a file under the data
                                // file's name meanwhile: both are left as they stand
    FAILED_NOT_FINISHED,        // finishing a cut-short run failed after removing its partial
                                // "gorlu.dat": the text is whole in "$gorlu$"
    FAILED_NOT_DELETED,         // the new file is complete, but "$gorlu$" could not be deleted
    FAILED_TEMP_REPLACED,       // another program put another file under "$gorlu$" once the text
                                // stood there: that file is left, the new "gorlu.dat" removed
    FAILED_DONE_TEMP_REPLACED,  // the new file is complete, but "$gorlu$" is another program's
                                // file by now: it is left as it stands
    FAILED_NEW_FILE_GONE,       // the new file is complete, but another program removed or renamed
                                // it before "$gorlu$" was deleted: "$gorlu$" is kept
};

// The run's record: the paths it used and, after a failure, what failed and why.
struct rewrite_outcome {
    char data_path[PATH_BUFFER_SIZE];
    char temp_path[PATH_BUFFER_SIZE];
    uint8_t failure;           // a rewrite_failure
    uint8_t failed_on_temp;    // the failed call concerned temp_path rather than data_path
    const char *action;        // what failed, as "cannot create"; null where the failure says it all
    int error;                 // the failed call's platform error code (or FILE_INTERRUPTED), 0 if none
    int restore_error;         // with FAILED_NOT_RESTORED: why putting the folder back failed
    uint8_t dropped_leftover;  // a "$gorlu$" with no text of its own was removed before the failure
    uint8_t data_longer;       // with FAILED_BOTH_STAND: "gorlu.dat" goes on past the rewrite's end
    uint64_t differs_at;       // with FAILED_BOTH_STAND otherwise: the first byte where they differ
    char several[2][16];       // with FAILED_SEVERAL_NAMES: two of the names that match
    const char *prefix;        // the prefix as given
    uint8_t hint;              // with FAILED_NO_DATA_FILE: a prefix_hint
    uint8_t temp_stands;       // a "$gorlu$" was found beside the data file, or alone
    uint8_t leftover_doubt;    // with FAILED_NOT_OWN_LEFTOVER: a leftover_doubt, why not
    uint32_t owners[2];        // with FAILED_NOT_OWN_LEFTOVER: who owns "gorlu.dat" and "$gorlu$"
    uint8_t found_aside;       // the run found "$gorlu$" alone: the text is there, not under the
                               // data file's name, even where nothing was changed
};

// Why a pair, or a lone "$gorlu$", is not taken for what a run cut short left.
enum leftover_doubt {
    DOUBT_NONE = 0,
    DOUBT_ATTRIBUTES,  // "gorlu.dat" lacks the owner, group, bits or ACL a rewrite of "$gorlu$" gets
    DOUBT_OWNERS,      // in a folder that keeps names for their owners, the two have two owners
    DOUBT_LINKS,       // in a folder others may write, "$gorlu$" has other names as well
};

// The likeliest slips in a prefix, told beside "no such file".
enum prefix_hint {
    NO_HINT = 0,
    HINT_FOLDER,     // the prefix names a folder but lacks the separator behind it
    HINT_FILE_NAME,  // the prefix ends in the data file's name, which the tool adds itself
    HINT_OPTION,     // the prefix starts with '-', as an option would
};

// Fills piece with the next piece of input: text up to and including the next LF, at most
// PIECE_BUFFER_SIZE - 1 bytes, followed by a zero byte. Returns 1 with its length in length,
// 0 when the text has ended, DOS_TEXT_ERROR when a read failed.
int read_piece(dos_text_reader *input, uint8_t piece[PIECE_BUFFER_SIZE], size_t *length);

// Runs the tool on argv[1] as the folder prefix (argv[0] is the program's name) and returns the
// exit status: EXIT_DONE, EXIT_NO_ARGUMENT (nothing touched) or EXIT_FAILED (outcome tells why).
int rewrite_data_file(int argc, const char *const *argv, const file_services *fs, rewrite_outcome *outcome);

#endif
