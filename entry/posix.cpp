// gorlurw on POSIX systems: rewrites PREFIX"gorlu.dat" in place; see gorlurw.1.
#include <unistd.h>

#include "driver.h"
#include "posix/stop_signals.h"

int main(int argc, char **argv) {
    static rewrite_outcome outcome;
    const file_services *fs = platform_file_services();
    if (catch_stop_signals() < 0) {
        static const char line[] = "gorlurw: cannot catch signals\n";
        ssize_t ignored = write(STDERR_FILENO, line, sizeof line - 1);
        (void)ignored;
        return EXIT_FAILED;
    }
    int status = rewrite_data_file(argc, argv, fs, &outcome);
    if (status == EXIT_FAILED) {
        static char line[4 * 3 * PATH_BUFFER_SIZE + 512];  // control bytes in a path take four
        size_t length = format_failure(&outcome, fs, line, sizeof line);
        ssize_t ignored = write(STDERR_FILENO, line, length);
        (void)ignored;
    }
    // Asked to stop, the run has undone itself or finished; the caller learns of the signal.
    if (int signal = stop_signal()) end_by_signal(signal);
    return status;
}
