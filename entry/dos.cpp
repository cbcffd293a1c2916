// gorlurw as a DOS .COM program: the arguments come from the command tail in the PSP, and a
// failure's message goes to stderr (handle 2) with a DOS line end.
#include "driver.h"
#include "int21.h"

extern "C" const uint8_t __psp[256];  // the Program Segment Prefix, at offset 0

namespace {

enum { MAX_ARGUMENTS = 64 };  // a 127-byte tail holds no more

char tail[128];
const char *arguments[MAX_ARGUMENTS];
rewrite_outcome outcome;

// Splits the command tail on spaces and tabs, as DOS programs do; quotes mean nothing.
int split_command_tail() {
    int count = 0;
    arguments[count++] = "gorlurw";
    uint8_t length = __psp[0x80];
    if (length > 127) length = 127;
    int n = 0;
    for (; n < length && __psp[0x81 + n] != '\r'; ++n) tail[n] = static_cast<char>(__psp[0x81 + n]);
    tail[n] = '\0';
    char *p = tail;
    for (;;) {
        while (*p == ' ' || *p == '\t') *p++ = '\0';
        if (*p == '\0' || count == MAX_ARGUMENTS) return count;
        arguments[count++] = p;
        while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    }
}

}  // namespace

extern "C" int dos_main(void) {
    int count = split_command_tail();
    const file_services *fs = platform_file_services();
    int status = rewrite_data_file(count, arguments, fs, &outcome);
    if (status == EXIT_FAILED) {
        char line[3 * PATH_BUFFER_SIZE + 256];
        size_t length = format_failure(&outcome, fs, line, sizeof line - 1);
        if (length > 0) {
            line[length - 1] = '\r';
            line[length++] = '\n';
        }
        dos_registers r = {0x4000, 2, static_cast<uint16_t>(length), offset_of(line), 0};
        int21(&r);
    }
    return status;
}
