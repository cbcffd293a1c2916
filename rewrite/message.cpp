// The one line that tells the user why a run failed and where the text stands.
#include "driver.h"

namespace {

struct line_builder {
    char *at;
    char *end;  // one before the buffer's end: room is kept for the final LF
};

void add(line_builder *line, const char *text) {
    while (*text && line->at < line->end) *line->at++ = *text++;
}

void add_number(line_builder *line, uint32_t n) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (count > 0 && line->at < line->end) *line->at++ = digits[--count];
}

// The reason for a refusal that the file's name and a fixed text tell in full, or null.
const char *fixed_reason(uint8_t failure) {
    switch (failure) {
    case FAILED_NO_DATA_FILE: return "no such file";
    case FAILED_SEVERAL_NAMES: return "several names in its folder match it ignoring letter case; keep one";
    case FAILED_NOT_REGULAR: return "not a regular file";
    case FAILED_NOT_WRITABLE: return "no permission to write it";
    default: return nullptr;
    }
}

}  // namespace

size_t format_failure(const rewrite_outcome *outcome, const file_services *fs, char *text, size_t size) {
    if (size == 0 || outcome->failure == NO_FAILURE) return 0;
    line_builder line = {text, text + size - 1};
    const char *subject = outcome->failed_on_temp ? outcome->temp_path : outcome->data_path;
    add(&line, "gorlurw: ");
    if (outcome->failure == FAILED_PREFIX_TOO_LONG) {
        add(&line, "prefix: too long (at most ");
        add_number(&line, PATH_BUFFER_SIZE - 1 - (sizeof DATA_FILE_NAME - 1));
        add(&line, " characters)");
    } else if (outcome->failure == FAILED_BOTH_STAND) {
        add(&line, outcome->data_path);
        add(&line, ": ");
        add(&line, outcome->temp_path);
        add(&line, " stands beside it, left by a run that was cut short; keep the one that holds"
                   " your text, remove the other, and run again");
    } else if (const char *reason = fixed_reason(outcome->failure)) {
        add(&line, subject);
        add(&line, ": ");
        add(&line, reason);
    } else if (outcome->failure == FAILED_NOT_DELETED) {
        add(&line, subject);
        add(&line, ": cannot delete: ");
        add(&line, fs->error_text(outcome->error));
        add(&line, "; ");
        add(&line, outcome->data_path);
        add(&line, " is complete and the old text is still in ");
        add(&line, outcome->temp_path);
    } else {  // a failed call: what it was, why, and where the text stands now
        add(&line, subject);
        add(&line, ": ");
        add(&line, outcome->action);
        add(&line, ": ");
        add(&line, fs->error_text(outcome->error));
        if (outcome->failure == FAILED_UNCHANGED) {
            add(&line, "; nothing was changed");
        } else if (outcome->failure == FAILED_TEMP_LEFT) {
            add(&line, "; it is unchanged, but ");
            add(&line, outcome->temp_path);
            add(&line, " may have been left beside it, with no text of its own: remove it");
        } else if (outcome->failure == FAILED_NOT_RESTORED) {
            add(&line, "; putting it back failed too (");
            add(&line, fs->error_text(outcome->restore_error));
            add(&line, "): the original text is in ");
            add(&line, outcome->temp_path);
        }
    }
    *line.at++ = '\n';
    return static_cast<size_t>(line.at - text);
}
