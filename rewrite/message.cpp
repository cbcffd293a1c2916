// The one line that tells the user why a run failed and where the text stands.
#include "message.h"

namespace {

struct line_builder {
    char *at;
    char *end;  // one before the buffer's end: room is kept for the final LF
};

void add(line_builder *line, const char *text) {
    while (*text && line->at < line->end) *line->at++ = *text++;
}

void add_escaped(line_builder *line, uint8_t b) {
    static const char HEX[] = "0123456789abcdef";
    if (line->end - line->at < 4) {
        line->at = line->end;
        return;
    }
    *line->at++ = '\\';
    *line->at++ = 'x';
    *line->at++ = HEX[b >> 4];
    *line->at++ = HEX[b & 15];
}

#ifndef CONSOLE_SHOWS_HIGH_BYTES
// The length of the well-formed UTF-8 sequence that starts at text, or 0.
size_t utf8_length(const uint8_t *text) {
    size_t length = text[0] >= 0xF0 && text[0] <= 0xF4 ? 4 : text[0] >= 0xE0 ? 3 : text[0] >= 0xC2 ? 2 : 0;
    if (text[0] > 0xF4) return 0;
    for (size_t i = 1; i < length; ++i)
        if (text[i] < 0x80 || text[i] > 0xBF) return 0;
    return length;
}
#endif

// A path as given, but with control bytes shown as \xNN: a newline in a name must not split
// the one line, nor an escape sequence move the terminal's cursor. The C1 controls count too
// (0x80 to 0x9F alone, or U+0080 to U+009F in UTF-8), except where the console shows those
// bytes as letters (DOS's code pages).
void add_path(line_builder *line, const char *path) {
    const uint8_t *at = reinterpret_cast<const uint8_t *>(path);
    while (*at && line->at < line->end) {
        size_t length = 1;
        bool control = *at < 0x20 || *at == 0x7F;
#ifndef CONSOLE_SHOWS_HIGH_BYTES
        if (*at >= 0x80) {
            length = utf8_length(at);
            control = length == 0 ? *at <= 0x9F : length == 2 && at[0] == 0xC2 && at[1] <= 0x9F;
            if (length == 0) length = 1;
        }
#endif
        for (size_t i = 0; i < length; ++i) {
            if (control) {
                add_escaped(line, at[i]);
            } else if (line->at < line->end) {
                *line->at++ = static_cast<char>(at[i]);
            }
        }
        at += length;
    }
}

// Divides n by 10 and returns the remainder, in 32-bit steps: 16-bit DOS code has no 64-bit
// division.
uint32_t divide_by_10(uint64_t *n) {
    uint32_t high = static_cast<uint32_t>(*n >> 32), low = static_cast<uint32_t>(*n);
    uint32_t high_quotient = high / 10;
    uint32_t middle = (high % 10) << 16 | low >> 16;
    uint32_t middle_quotient = middle / 10;
    uint32_t bottom = (middle % 10) << 16 | (low & 0xFFFF);
    *n = static_cast<uint64_t>(high_quotient) << 32 | middle_quotient << 16 | bottom / 10;
    return bottom % 10;
}

void add_number(line_builder *line, uint64_t n) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + divide_by_10(&n));
    } while (n > 0);
    while (count > 0 && line->at < line->end) *line->at++ = digits[--count];
}

// The reason for a refusal that the file's name and a fixed text tell in full, or null.
const char *fixed_reason(uint8_t failure) {
    switch (failure) {
    case FAILED_NO_DATA_FILE: return "no such file";
    case FAILED_NOT_REGULAR: return "not a regular file";
    case FAILED_NOT_WRITABLE: return "no permission to write it";
    case FAILED_NOT_READABLE: return "no permission to read it";
    case FAILED_IMMUTABLE: return "it is marked immutable or append-only (lsattr shows it), so no one may write it";
    case FAILED_PRIVILEGED:
        return "it carries set-user-id or set-group-id bits or file capabilities, which programs have and text files"
               " never do; gorlurw leaves it alone";
    case FAILED_LOCKED: return "another program holds its lock (another gorlurw rewriting it, or a tool such as flock)";
    case FAILED_LINK: return "a symbolic link stands under this name, and gorlurw does not follow links";
    case FAILED_CHANGED: return "another program is renaming it now; run again later";
    default: return nullptr;
    }
}

// The reason for an error code: the services' own text, or the driver's for its own code.
const char *reason_for(const file_services *fs, int error) {
    return error == FILE_REPLACED ? "another program put another file under its name" : fs->error_text(error);
}

// A hint at the likeliest slip in the prefix, after "no such file".
void add_hint(line_builder *line, const rewrite_outcome *outcome) {
    switch (outcome->hint) {
    case HINT_FOLDER:
        add(line, "; ");
        add_path(line, outcome->prefix);
        add(line, " is a folder: end the prefix with " FOLDER_SEPARATOR);
        break;
    case HINT_FILE_NAME:
        add(line, "; the prefix already ends in " DATA_FILE_NAME
                  ", which gorlurw adds itself: give its folder, ending"
                  " in " FOLDER_SEPARATOR);
        break;
    case HINT_OPTION: add(line, "; gorlurw takes no options: its one argument is the start of the file's path"); break;
    default: break;
    }
}

}  // namespace

size_t format_failure(const rewrite_outcome *outcome, const file_services *fs, char *text, size_t size) {
    if (size == 0 || outcome->failure == NO_FAILURE) return 0;
    line_builder line = {text, text + size - 1};
    const bool interrupted = outcome->error == FILE_INTERRUPTED;
    const char *subject = outcome->failed_on_temp && !interrupted ? outcome->temp_path : outcome->data_path;
    add(&line, "gorlurw: ");
    if (outcome->failure == FAILED_PREFIX_TOO_LONG) {
        add(&line, "prefix: too long (at most ");
        add_number(&line, PATH_BUFFER_SIZE - 1 - (sizeof DATA_FILE_NAME - 1));
        add(&line, " bytes)");
    } else if (outcome->failure == FAILED_BOTH_STAND) {
        add_path(&line, outcome->data_path);
        if (outcome->data_longer) {
            add(&line, ": is longer than the rewrite of ");
            add_path(&line, outcome->temp_path);
        } else {
            add(&line, ": differs from the rewrite of ");
            add_path(&line, outcome->temp_path);
            add(&line, " at byte ");
            add_number(&line, outcome->differs_at);
        }
        add(&line,
            ", so it is not what a run cut short left; keep the one that holds your text, remove the"
            " other, and run again");
    } else if (outcome->failure == FAILED_NOT_OWN_LEFTOVER) {
        add_path(&line, outcome->data_path);
        add(&line, ": stands beside ");
        add_path(&line, outcome->temp_path);
        add(&line, ", but the two are not what a run cut short leaves: ");
        if (outcome->owners[0] != outcome->owners[1]) {
            add(&line, "user ");
            add_number(&line, outcome->owners[0]);
            add(&line, " owns the one and user ");
            add_number(&line, outcome->owners[1]);
            add(&line, " the other");
        } else {
            add(&line, outcome->others_may_write == 3   ? "others than their owner may write both"
                       : outcome->others_may_write == 1 ? "others than its owner may write the first"
                                                        : "others than its owner may write the second");
            add(&line, ", in a folder that others may write");
        }
        add(&line, "; nothing was changed: keep the one that holds your text, remove the other, and run again");
    } else if (outcome->failure == FAILED_TEMP_REPLACED) {
        add_path(&line, outcome->temp_path);
        add(&line,
            ": another program put another file under this name during the run; it is left as it stands,"
            " and the text this run had moved there is no longer under that name");
    } else if (outcome->failure == FAILED_REPLACED && outcome->error == 0) {
        add_path(&line, outcome->data_path);
        add(&line,
            ": another program put a file under this name during the run: it is left as it is, and the"
            " original text is in ");
        add_path(&line, outcome->temp_path);
    } else if (outcome->failure == FAILED_DONE_TEMP_REPLACED) {
        add_path(&line, outcome->data_path);
        add(&line, ": is rewritten, but another program put another file under ");
        add_path(&line, outcome->temp_path);
        add(&line, " during the run: it is left as it stands");
    } else if (outcome->failure == FAILED_SEVERAL_NAMES) {
        add_path(&line, subject);
        add(&line, ": several names in its folder match it ignoring letter case (");
        add_path(&line, outcome->several[0]);
        add(&line, " and ");
        add_path(&line, outcome->several[1]);
        add(&line, "); keep one");
    } else if (outcome->failure == FAILED_NEW_FILE_GONE) {
        add_path(&line, outcome->data_path);
        add(&line, ": another program removed or renamed the rewrite during the run; the original text is in ");
        add_path(&line, outcome->temp_path);
        add(&line, ", and a new run rewrites it");
    } else if (const char *reason = fixed_reason(outcome->failure)) {
        add_path(&line, subject);
        add(&line, ": ");
        add(&line, reason);
        if (outcome->failure == FAILED_NO_DATA_FILE) add_hint(&line, outcome);
    } else {  // a failed call: what it was, why, and where the text stands now
        add_path(&line, subject);
        add(&line, ": ");
        if (outcome->action && !interrupted) {
            add(&line, outcome->action);
            add(&line, ": ");
        }
        add(&line, reason_for(fs, outcome->error));
        switch (outcome->failure) {
        case FAILED_UNCHANGED:
            add(&line, "; nothing was changed");
            if (outcome->dropped_leftover) {
                add(&line, " but the removal of ");
                add_path(&line, outcome->temp_path);
                add(&line, ", which held no text of its own");
            }
            // True, but the folder was found without the user's file: say where the text is.
            if (outcome->found_aside) {
                add(&line, "; the text is whole in ");
                add_path(&line, outcome->temp_path);
                add(&line, ", where a run cut short left it: run again");
            }
            break;
        case FAILED_TEMP_LEFT:
            add(&line, "; it is unchanged, but ");
            add_path(&line, outcome->temp_path);
            add(&line, " may have been left beside it, with no text of its own: remove it");
            break;
        case FAILED_NOT_RESTORED:
            add(&line, "; putting it back failed too (");
            add(&line, reason_for(fs, outcome->restore_error));
            add(&line, "): the original text is in ");
            add_path(&line, outcome->temp_path);
            break;
        case FAILED_REPLACED:
            add(&line, "; another program put a file under ");
            add_path(&line, outcome->data_path);
            add(&line, " meanwhile: it is left as it is, and the original text is in ");
            add_path(&line, outcome->temp_path);
            break;
        case FAILED_NOT_FINISHED:
            add(&line, "; the partial ");
            add_path(&line, outcome->data_path);
            add(&line, " that a cut-short run left is removed, and the text is whole in ");
            add_path(&line, outcome->temp_path);
            add(&line, ": run again");
            break;
        case FAILED_NOT_DELETED:
            add(&line, "; ");
            add_path(&line, outcome->data_path);
            add(&line, " is complete and the old text is still in ");
            add_path(&line, outcome->temp_path);
            break;
        case FAILED_READ_ONLY_VOLUME:
            // A copy taken off the medium must be the right file.
            if (outcome->failed_on_temp) {
                add(&line, "; the whole text is in it, where a run cut short left it");
            } else if (outcome->temp_stands) {
                add(&line, "; beside it stands ");
                add_path(&line, outcome->temp_path);
                add(&line, ", where a run cut short leaves the whole text: this file may be partial");
            }
            break;
        default:  // FAILED_LOOKUP: nothing was touched
            break;
        }
    }
    *line.at++ = '\n';
    return static_cast<size_t>(line.at - text);
}

namespace {
// A size as people read it: bytes below a KiB, else one decimal of the largest unit that fits.
void add_size(line_builder *line, uint64_t bytes) {
    static const char *const UNITS[] = {" KiB", " MiB", " GiB", " TiB"};
    if (bytes < 1024) {
        add_number(line, bytes);
        add(line, " bytes");
        return;
    }
    int unit = 0;
    uint64_t tenths = bytes * 10 / 1024;  // fits: sizes stay far below 2^60
    while (tenths >= 10240 && unit < 3) {
        tenths /= 1024;
        ++unit;
    }
    uint64_t whole = tenths;
    uint32_t tenth = divide_by_10(&whole);
    add_number(line, whole);
    add(line, ".");
    add_number(line, tenth);
    add(line, UNITS[unit]);
}
}  // namespace

size_t format_progress(const char *path, uint64_t done, uint64_t total, char *text, size_t size) {
    if (size == 0) return 0;
    line_builder line = {text, text + size - 1};
    add(&line, "gorlurw: ");
    add_path(&line, path);
    add(&line, ": ");
    add_size(&line, done);
    add(&line, " of ");
    add_size(&line, total);
    add(&line, " read");
    *line.at++ = '\n';
    return static_cast<size_t>(line.at - text);
}
