// gorlurw as a DOS .COM program: the arguments come from the command tail in the PSP, and a
// failure's message goes to stderr (handle 2) with a DOS line end.
#include "driver.h"
#include "message.h"
#include "handlers.h"
#include "int21.h"
#include "usage.h"

extern "C" const uint8_t __psp[256];  // the Program Segment Prefix, at offset 0

// The string instructions run in their 16-bit form (CX counts): no copy may reach 64 KiB.
static_assert(READ_BLOCK_SIZE < 65536 && WRITE_BLOCK_SIZE < 65536, "blocks fit the 16-bit string instructions");

namespace {

enum { MAX_ARGUMENTS = 64 };  // a 127-byte tail holds no more

char tail[128];
const char *arguments[MAX_ARGUMENTS];
rewrite_outcome outcome;

// Splits the command tail on spaces and tabs, as DOS C compilers' start-up code did: text in
// double quotes stays one argument, and the quotes are not part of it ("" is an empty one).
int split_command_tail() {
    int count = 0;
    arguments[count++] = "gorlurw";
    uint8_t length = __psp[0x80];
    if (length > 127) length = 127;
    int n = 0;
    for (; n < length && __psp[0x81 + n] != '\r'; ++n) tail[n] = static_cast<char>(__psp[0x81 + n]);
    tail[n] = '\0';
    char *from = tail, *to = tail;
    for (;;) {
        while (*from == ' ' || *from == '\t') ++from;
        if (*from == '\0' || count == MAX_ARGUMENTS) return count;
        arguments[count++] = to;
        bool quoted = false;
        for (; *from != '\0' && (quoted || (*from != ' ' && *from != '\t')); ++from) {
            if (*from == '"') quoted = !quoted;
            else *to++ = *from;
        }
        if (*from != '\0') ++from;
        *to++ = '\0';  // never past from: each argument ends where a separator or quote was
    }
}

void print(const char *text, size_t length, uint16_t handle = 2) {
    dos_registers r = {0x4000, handle, static_cast<uint16_t>(length), offset_of(text), 0};
    int21(&r);
}

// Whether handle 2 is a device (the console, a printer, a terminal), not a file: IOCTL 4400h
// sets bit 7 of DX for a device.
bool errors_to_device() {
    dos_registers r = {0x4400, 2, 0, 0, 0};
    return !int21(&r) && (r.dx & 0x80) != 0;
}

// The console wraps at column 80 wherever that falls, mid-word: a longer message is broken
// at its last blank before that column instead, each row at most 79 characters, so that no
// row fills the width and leaves an empty one behind it. A file gets it as one line.
void print_message(const char *text, size_t length) {
    enum { ROW = 79 };
    while (length > ROW && errors_to_device()) {
        size_t cut = ROW;
        while (cut > 0 && text[cut] != ' ') --cut;
        size_t next = cut + 1;
        if (cut == 0) cut = next = ROW;  // one word fills the row: it is broken where it must be
        print(text, cut);
        print("\r\n", 2);
        text += next;
        length -= next;
    }
    print(text, length);
    print("\r\n", 2);
}

// DOS cuts every name to 8.3 without a word: the prefix's last part (after the last \, / or :)
// must leave both names as the tool means them, so it may be one character at most, not ".".
bool names_stay_whole(const char *prefix) {
    const char *last = prefix;
    for (const char *p = prefix; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
    int length = 0;
    for (const char *p = last; *p; ++p, ++length)
        if (*p == '.') return false;
    return length <= 1;
}

// DOS takes * and ? in any part of a path as wildcards and goes on with the first name that
// matches: the folder part of A:\S*\ is some folder, not one that the user named.
bool has_wildcard(const char *prefix) {
    for (const char *p = prefix; *p; ++p)
        if (*p == '*' || *p == '?') return true;
    return false;
}

// How a user who expects an option writes one: "-h", "/HELP". Such a prefix is refused anyway;
// the message then says why the tool did not do what was asked.
bool looks_like_option(const char *prefix) { return prefix[0] == '-' || prefix[0] == '/'; }

// A DOS switch: a slash and letters, with no separator after them ("/Q", "/HELP"). As a prefix
// it would name a file in the current drive's root ("/Q" is \QGORLU.DAT), which no user means.
bool is_switch(const char *argument) {
    if (argument[0] != '/' || argument[1] == '\0') return false;
    for (const char *p = argument + 1; *p; ++p)
        if ((*p | 0x20) < 'a' || (*p | 0x20) > 'z') return false;
    return true;
}

}  // namespace

// Called by the start-up code in start.cpp.
extern "C" int dos_main(void);

extern "C" int dos_main(void) {
    static const char CUT_TAIL[] =
        "gorlurw: command line: 126 characters or more, all that DOS keeps of it, so DOS may have"
        " cut the prefix; nothing was changed";
    static const char CUT_NAMES[] =
        "gorlurw: prefix: DOS would cut the names it makes to other files' names; end it"
        " with \\ or a drive's colon";
    static const char WILDCARD[] =
        "gorlurw: prefix: * and ? are wildcards in DOS, so the prefix would name whatever matches"
        " them; no part of it may hold them";
    static const char NO_OPTIONS[] = "gorlurw: gorlurw takes no options; GORLURW /? shows how it is used";
    // The version, the processor and the memory are checked by the start-up code.
    // DOS keeps at most 126 characters of the tail and cuts the rest without a word: a tail
    // of that length may end in the middle of a path, which then names another file.
    if (__psp[0x80] >= 126) {
        print_message(CUT_TAIL, sizeof CUT_TAIL - 1);
        return EXIT_FAILED;
    }
    int count = split_command_tail();
    if (count >= 2 && asks_for_usage(arguments[1])) {
        print(USAGE, sizeof USAGE - 1, 1);
        return EXIT_NO_ARGUMENT;
    }
    if (count >= 2) {
        const char *prefix = arguments[1];
        const char *refusal = has_wildcard(prefix) ? WILDCARD : names_stay_whole(prefix) ? nullptr : CUT_NAMES;
        if ((refusal && looks_like_option(prefix)) || is_switch(prefix)) refusal = NO_OPTIONS;
        if (refusal) {
            size_t length = 0;
            while (refusal[length]) ++length;
            print_message(refusal, length);
            return EXIT_FAILED;
        }
    }
    install_dos_handlers();
    const file_services *fs = platform_file_services();
    int status = rewrite_data_file(count, arguments, fs, &outcome);
    if (status == EXIT_FAILED) {
        static char line[MESSAGE_BUFFER_SIZE];
        size_t length = format_failure(&outcome, fs, line, sizeof line);
        if (length > 0) --length;  // without its LF
        print_message(line, length);
    }
    restore_dos_vectors();
    return status;
}
