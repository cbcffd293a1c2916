// What the run's steps share: its reader and writer, and the record of a failure.
#include "run_steps.h"

dos_text_reader run_input;
dos_text_writer run_output;

int record_failure(rewrite_outcome *outcome, const char *action, int on_temp, int result) {
    if (result < 0) {
        outcome->action = action;
        outcome->failed_on_temp = static_cast<uint8_t>(on_temp);
        outcome->error = result;
    }
    return result;
}

int fail(rewrite_outcome *outcome, rewrite_failure failure, int on_temp) {
    outcome->failure = failure;
    outcome->failed_on_temp = static_cast<uint8_t>(on_temp);
    return EXIT_FAILED;
}

int check_stop(const file_services *fs, rewrite_outcome *outcome) {
    return fs->stop_requested() ? record_failure(outcome, 0, 0, FILE_INTERRUPTED) : 0;
}
