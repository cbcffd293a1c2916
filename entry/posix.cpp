// gorlurw on POSIX systems: rewrites PREFIX"gorlu.dat" in place; see gorlurw.1.
#include <unistd.h>

#include "driver.h"

int main(int argc, char **argv) {
    static rewrite_outcome outcome;
    const file_services *fs = platform_file_services();
    int status = rewrite_data_file(argc, argv, fs, &outcome);
    if (status == EXIT_FAILED) {
        static char line[3 * PATH_BUFFER_SIZE + 512];
        size_t length = format_failure(&outcome, fs, line, sizeof line);
        ssize_t ignored = write(STDERR_FILENO, line, length);
        (void)ignored;
    }
    return status;
}
