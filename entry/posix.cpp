// gorlurw on POSIX systems: rewrites PREFIX"gorlu.dat" in place; see gorlurw.1.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "driver.h"
#include "gorlurw_version.h"
#include "message.h"
#include "posix/stop_signals.h"

namespace {

// The data file as the user named it, for the progress line.
char data_path[PATH_BUFFER_SIZE];
char progress_line[MESSAGE_BUFFER_SIZE];

// From the SIGUSR1 handler: one line on standard error, and the run goes on.
void report_progress(void) {
    uint64_t done, total;
    read_progress(&done, &total);
    size_t length = format_progress(data_path, done, total, progress_line, sizeof progress_line);
    ssize_t ignored = write(STDERR_FILENO, progress_line, length);
    (void)ignored;
}

void print_failure(const rewrite_outcome *outcome, const file_services *fs) {
    static char line[MESSAGE_BUFFER_SIZE];
    size_t length = format_failure(outcome, fs, line, sizeof line);
    ssize_t ignored = write(STDERR_FILENO, line, length);
    (void)ignored;
}

// A caller that closed standard input, output or error would have the new data file take that
// descriptor, and a message or progress line written into the text: /dev/null takes it first.
bool standard_descriptors_open(void) {
    for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int null = open("/dev/null", O_RDWR);  // the lowest free descriptor: this one
        if (null != fd) return false;
    }
    return true;
}

const char VERSION_LINE[] = "gorlurw " GORLURW_VERSION "\n";
const char HELP_TEXT[] =
    "Usage: gorlurw PREFIX\n"
    "Rewrites PREFIXgorlu.dat in place: drops the lines marked #, turns the lines\n"
    "marked ## into ; comment lines, keeps every other line, and writes DOS text.\n"
    "PREFIX is joined to the name as it stands: a folder ends in /, and \"\" is the\n"
    "current folder. Status 0: rewritten; 1: no argument; 2: refused or failed.\n"
    "gorlurw --version prints the version. See gorlurw(1).\n";

// --version and --help as the only argument answer as every Linux tool does; with more
// arguments behind them they are refused, touching nothing; anything else, a file named
// "--versiongorlu.dat" too, is a prefix.
bool answers_option(int argc, char **argv, int *status) {
    if (argc > 2 && (strcmp(argv[1], "--version") == 0 || strcmp(argv[1], "--help") == 0)) {
        static const char version_alone[] = "gorlurw: --version takes nothing after it; give it alone\n";
        static const char help_alone[] = "gorlurw: --help takes nothing after it; give it alone\n";
        const bool version = argv[1][2] == 'v';
        ssize_t ignored = write(STDERR_FILENO, version ? version_alone : help_alone,
                                version ? sizeof version_alone - 1 : sizeof help_alone - 1);
        (void)ignored;
        *status = EXIT_FAILED;
        return true;
    }
    if (argc != 2) return false;
    const char *text;
    size_t length;
    if (strcmp(argv[1], "--version") == 0) {
        text = VERSION_LINE;
        length = sizeof VERSION_LINE - 1;
    } else if (strcmp(argv[1], "--help") == 0) {
        text = HELP_TEXT;
        length = sizeof HELP_TEXT - 1;
    } else {
        return false;
    }
    *status = EXIT_DONE;
    if (write(STDOUT_FILENO, text, length) != static_cast<ssize_t>(length)) {
        static const char failed[] = "gorlurw: cannot write to standard output\n";
        ssize_t ignored = write(STDERR_FILENO, failed, sizeof failed - 1);
        (void)ignored;
        *status = EXIT_FAILED;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    static rewrite_outcome outcome;
    const file_services *fs = platform_file_services();
    if (!standard_descriptors_open()) return EXIT_FAILED;  // with nowhere to say why
    if (argc < 2) return EXIT_NO_ARGUMENT;
    int option_status;
    if (answers_option(argc, argv, &option_status)) return option_status;
    // The path as far as it fits; a prefix too long for a path is refused by the run.
    size_t length = strlen(argv[1]);
    if (length > sizeof data_path - sizeof DATA_FILE_NAME) length = sizeof data_path - sizeof DATA_FILE_NAME;
    memcpy(data_path, argv[1], length);
    memcpy(data_path + length, DATA_FILE_NAME, sizeof DATA_FILE_NAME);
    int caught = catch_stop_signals();
    if (caught == 0) caught = catch_progress_signal(report_progress);
    if (caught < 0) {
        memcpy(outcome.data_path, data_path, sizeof data_path);
        outcome.failure = FAILED_UNCHANGED;
        outcome.action = "cannot catch signals";
        outcome.error = caught;
        print_failure(&outcome, fs);
        return EXIT_FAILED;
    }
    int status = rewrite_data_file(argc, argv, fs, &outcome);
    if (status == EXIT_FAILED) print_failure(&outcome, fs);
    // Asked to stop, the run has undone itself or finished; the caller learns of the signal.
    if (int signal = stop_signal()) end_by_signal(signal);
    return status;
}
