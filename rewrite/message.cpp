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

// A byte as \xNN, cut like any text where the line ends.
void add_escaped(line_builder *line, uint8_t b) {
    static const char HEX[] = "0123456789abcdef";
    const char escape[] = {'\\', 'x', HEX[b >> 4], HEX[b & 15], '\0'};
    add(line, escape);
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
        add(line, " is a " FOLDER_WORD ": end the prefix with " FOLDER_SEPARATOR);
        break;
    case HINT_FILE_NAME:
        add(line, "; the prefix already ends in " DATA_FILE_NAME ", which gorlurw adds itself: give its " FOLDER_WORD
                  ", ending"
                  " in " FOLDER_SEPARATOR);
        break;
    case HINT_OPTION: add(line, "; gorlurw takes no options: its one argument is the start of the file's path"); break;
    default: break;
    }
}

}  // namespace

namespace {

// The messages, as forms in which a brace names what the outcome fills in: {D} the data file,
// {T} the temporary file, {S} the file the failure concerns, {A} what failed (with its colon),
// {R} why, {E} why putting the folder back failed too, {N} the byte where two files differ,
// {L} the prefix's limit, {0} and {1} two names that match or two owners, {H} a hint at the
// prefix. A message is one form for what happened and, after a failed call, one or two for
// where the text stands now.
// After a pair is refused: "$gorlu$" read to its end, or not looked into.
const char *const WHOLE_TEMP_ADVICE =
    TEMP_FILE_NAME " holds the whole original text: to finish the job, remove " DATA_FILE_NAME
                   " and run again; if " DATA_FILE_NAME " holds newer text of your own, remove " TEMP_FILE_NAME " instead";
const char *const UNREAD_TEMP_ADVICE =
    "a run cut short leaves the whole original text in " TEMP_FILE_NAME ": if it is yours, remove " DATA_FILE_NAME
    " and run again to finish the job; if not, remove " TEMP_FILE_NAME;

struct message_form {
    uint8_t failure;
    const char *form;
};

// What happened, where the failure tells it all.
const message_form WHAT_HAPPENED[] = {
    {FAILED_PREFIX_TOO_LONG, "prefix: too long (at most {L} bytes)"},
    {FAILED_TEMP_REPLACED,
     "{T}: another program put another file under this name during the run; it is left as it stands, and the text this"
     " run had moved there is no longer under that name"},
    {FAILED_DONE_TEMP_REPLACED,
     "{D}: is rewritten, but another program put another file under {T} during the run: it is left as"
     " it stands"},
    {FAILED_SEVERAL_NAMES, "{S}: several names in its folder match it ignoring letter case ({0} and {1}); keep one"},
    {FAILED_NEW_FILE_GONE,
     "{D}: another program removed or renamed the rewrite during the run; the original text is in {T}, and a new run"
     " rewrites it"},
    {FAILED_NO_DATA_FILE, "{S}: no such file{H}"},
    {FAILED_NOT_REGULAR, "{S}: not a regular file"},
    {FAILED_NOT_WRITABLE, "{S}: no permission to write it"},
    {FAILED_NOT_READABLE, "{S}: no permission to read it"},
    {FAILED_IMMUTABLE, "{S}: it is marked immutable or append-only (lsattr shows it), so no one may write it"},
    {FAILED_PRIVILEGED,
     "{S}: it carries set-user-id or set-group-id bits or file capabilities, which programs have and text files never do;"
     " gorlurw leaves it alone"},
    {FAILED_LOCKED, "{S}: {R}"},
    {FAILED_LINK, "{S}: a symbolic link stands under this name, and gorlurw does not follow links"},
    {FAILED_CHANGED, "{S}: another program is renaming it now; run again later"},
};

// Where the text stands after a failed call, "{S}: {A}{R}".
const message_form WHERE_THE_TEXT_IS[] = {
    {FAILED_UNCHANGED, "; nothing was changed"},
    {FAILED_TEMP_LEFT, "; it is unchanged, but {T} may have been left beside it, with no text of its own: remove it"},
    {FAILED_NOT_RESTORED, "; putting it back failed too ({E}): the original text is in {T}"},
    {FAILED_REPLACED, "; another program put a file under {D} meanwhile: it is left as it is, and the original text is in {T}"},
    {FAILED_NOT_FINISHED, "; the partial {D} that a cut-short run left is removed, and the text is whole in {T}: run again"},
    {FAILED_NOT_DELETED, "; {D} is complete and the old text is still in {T}"},
};

const char *form_of(const message_form *forms, size_t count, uint8_t failure) {
    for (size_t i = 0; i < count; ++i)
        if (forms[i].failure == failure) return forms[i].form;
    return nullptr;
}

// The forms of the message for outcome, in order, into forms (room for four); returns how many.
size_t choose_forms(const rewrite_outcome *outcome, const char **forms) {
    size_t n = 0;
    const uint8_t failure = outcome->failure;
    if (failure == FAILED_BOTH_STAND) {
        forms[n++] =
            outcome->data_longer ? "{D}: is longer than the rewrite of {T}" : "{D}: differs from the rewrite of {T} at byte {N}";
        forms[n++] = ", so it is not what a run cut short left; ";
        forms[n++] = WHOLE_TEMP_ADVICE;
        return n;
    }
    if (failure == FAILED_NOT_OWN_LEFTOVER) {
        const uint8_t doubt = outcome->leftover_doubt;
        const bool two_owners = outcome->owners[0] != outcome->owners[1];
        if (outcome->found_aside) {
            forms[n++] = doubt == DOUBT_LINKS
                             ? "{T}: not what a run cut short leaves: it has other names as well, in a folder that"
                               " others may write, so it may be another file linked in"
                             : "{T}: not what a run cut short leaves: user {1} owns it, in a folder where others"
                               " may make names and only a file's owner may remove it";
            forms[n++] =
                "; nothing was changed: a run cut short leaves the whole original text there: if it is yours, rename it"
                " to " DATA_FILE_NAME " and run again";
            return n;
        }
        forms[n++] = "{D}: stands beside {T}, but the two are not what a run cut short leaves: ";
        forms[n++] =
            doubt == DOUBT_LINKS ? TEMP_FILE_NAME
                " has other names as well, in a folder that others may write, so it may be"
                " another file linked in"
            : doubt == DOUBT_OWNERS ? "user {0} owns the one and user {1} the other, in a folder where others may make names"
                                      " and only a file's owner may remove it"
            : two_owners ? "user {0} owns the one and user {1} the other, and the one lacks the owner, group or permissions"
                           " that a rewrite of the other gets"
                         : DATA_FILE_NAME " lacks the group, permissions or ACL that a rewrite of " TEMP_FILE_NAME " gets";
        forms[n++] = "; nothing was changed: ";
        forms[n++] = UNREAD_TEMP_ADVICE;
        return n;
    }
    if (failure == FAILED_REPLACED && outcome->error == 0) {
        forms[n++] =
            "{D}: another program put a file under this name during the run: it is left as it is, and the original text"
            " is in {T}";
        return n;
    }
    if (const char *form = form_of(WHAT_HAPPENED, sizeof WHAT_HAPPENED / sizeof WHAT_HAPPENED[0], failure)) {
        forms[n++] = form;
        return n;
    }
    forms[n++] = "{S}: {A}{R}";  // a failed call: what it was, why, and where the text stands now
    if (const char *form = form_of(WHERE_THE_TEXT_IS, sizeof WHERE_THE_TEXT_IS / sizeof WHERE_THE_TEXT_IS[0], failure))
        forms[n++] = form;
    if (failure == FAILED_UNCHANGED && outcome->dropped_leftover)
        forms[n++] = " but the removal of {T}, which held no text of its own";
    // True, but the folder was found without the user's file: say where the text is.
    if (failure == FAILED_UNCHANGED && outcome->found_aside)
        forms[n++] = "; the text is whole in {T}, where a run cut short left it: run again";
    // On a read-only medium, a copy taken off it must be the right file.
    if (failure == FAILED_READ_ONLY_VOLUME && outcome->failed_on_temp) {
        forms[n++] = "; the whole text is in it, where a run cut short left it";
    } else if (failure == FAILED_READ_ONLY_VOLUME && outcome->temp_stands) {
        forms[n++] = "; beside it stands {T}, where a run cut short leaves the whole text: this file may be partial";
    }
    return n;
}

// Adds form to line, each brace filled in from outcome.
void add_form(line_builder *line, const char *form, const rewrite_outcome *outcome, const file_services *fs) {
    const bool interrupted = outcome->error == FILE_INTERRUPTED;
    for (const char *at = form; *at && line->at < line->end; ++at) {
        if (*at != '{' || !at[1] || at[2] != '}') {
            *line->at++ = *at;
            continue;
        }
        switch (*++at) {
        case 'D': add_path(line, outcome->data_path); break;
        case 'T': add_path(line, outcome->temp_path); break;
        case 'S': add_path(line, outcome->failed_on_temp && !interrupted ? outcome->temp_path : outcome->data_path); break;
        case 'A':
            if (outcome->action && !interrupted) {
                add(line, outcome->action);
                add(line, ": ");
            }
            break;
        case 'R': add(line, reason_for(fs, outcome->error)); break;
        case 'E': add(line, reason_for(fs, outcome->restore_error)); break;
        case 'N': add_number(line, outcome->differs_at); break;
        case 'L': add_number(line, PATH_BUFFER_SIZE - 1 - (sizeof DATA_FILE_NAME - 1)); break;
        case '0':
        case '1': {
            const int which = *at - '0';
            if (outcome->failure == FAILED_NOT_OWN_LEFTOVER) {
                add_number(line, outcome->owners[which]);
            } else {
                add_path(line, outcome->several[which]);
            }
            break;
        }
        case 'H': add_hint(line, outcome); break;
        default: break;
        }
        ++at;  // the closing brace
    }
}

}  // namespace

size_t format_failure(const rewrite_outcome *outcome, const file_services *fs, char *text, size_t size) {
    if (size == 0 || outcome->failure == NO_FAILURE) return 0;
    line_builder line = {text, text + size - 1};
    add(&line, "gorlurw: ");
    const char *forms[4];
    const size_t count = choose_forms(outcome, forms);
    for (size_t i = 0; i < count; ++i) add_form(&line, forms[i], outcome, fs);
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
