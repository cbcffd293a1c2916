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

void print(const char *line, size_t length, uint16_t handle = 2) {
    dos_registers r = {0x4000, handle, static_cast<uint16_t>(length), offset_of(line), 0};
    int21(&r);
}

// DOS cuts every name to 8.3 without a word: the prefix's last part (after the last \, / or :)
// must leave both names as the tool means them, so it may be one character at most, and no
// "." or wildcard.
bool names_stay_whole(const char *prefix) {
    const char *last = prefix;
    for (const char *p = prefix; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
    int length = 0;
    for (const char *p = last; *p; ++p, ++length)
        if (*p == '.' || *p == '*' || *p == '?') return false;
    return length <= 1;
}

}  // namespace

// Called by the start-up code in start.cpp.
extern "C" int dos_main(void);

extern "C" int dos_main(void) {
    static const char OLD_DOS[] = "gorlurw: needs DOS 3.3 or later\r\n";
    static const char CUT_NAMES[] =
        "gorlurw: prefix: DOS would cut the names it makes to other files' names; end it"
        " with \\ or a drive's colon\r\n";
    // 68h (commit) and an int 24h answer of Fail come with DOS 3.3.
    dos_registers version = {0x3000, 0, 0, 0, 0};
    int21(&version);
    uint8_t major = static_cast<uint8_t>(version.ax), minor = static_cast<uint8_t>(version.ax >> 8);
    if (major < 3 || (major == 3 && minor < 30)) {
        print(OLD_DOS, sizeof OLD_DOS - 1);
        return EXIT_FAILED;
    }
    int count = split_command_tail();
    if (count >= 2 && asks_for_usage(arguments[1])) {
        print(USAGE, sizeof USAGE - 1, 1);
        return EXIT_NO_ARGUMENT;
    }
    if (count >= 2 && !names_stay_whole(arguments[1])) {
        print(CUT_NAMES, sizeof CUT_NAMES - 1);
        return EXIT_FAILED;
    }
    install_dos_handlers();
    const file_services *fs = platform_file_services();
    int status = rewrite_data_file(count, arguments, fs, &outcome);
    if (status == EXIT_FAILED) {
        static char line[MESSAGE_BUFFER_SIZE];
        size_t length = format_failure(&outcome, fs, line, sizeof line - 1);
        if (length > 0) {
            line[length - 1] = '\r';
            line[length++] = '\n';
        }
        print(line, length);
    }
    restore_dos_vectors();
    return status;
}
