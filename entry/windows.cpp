// gorlurw as a Windows console program: the arguments come from GetCommandLineW in UTF-16 and
// reach the tool as UTF-8, so that any name works; a failure's message goes to stderr, through
// WriteConsoleW on a console and as UTF-8 bytes where stderr is redirected.
#include <windows.h>
#include <shellapi.h>

#include "driver.h"
#include "message.h"
#include "usage.h"
#include "windows/console_stop.h"
#include "windows/wide_text.h"

namespace {

char prefix[3 * WIDE_PATH_SIZE];  // any argument a command line can hold, as UTF-8
rewrite_outcome outcome;
char line[MESSAGE_BUFFER_SIZE];
wchar_t wide_line[sizeof line];
char shown_line[sizeof line];

void print(const char *text, size_t length, DWORD stream = STD_ERROR_HANDLE) {
    HANDLE err = GetStdHandle(stream);
    int units = utf8_to_utf16(text, length, wide_line, sizeof wide_line / sizeof wide_line[0]);
    DWORD mode, put;
    if (units < 0) {  // not text that converts: the bytes as they are, rather than no message
        WriteFile(err, text, static_cast<DWORD>(length), &put, nullptr);
        return;
    }
    if (GetConsoleMode(err, &mode)) {
        WriteConsoleW(err, wide_line, static_cast<DWORD>(units), &put, nullptr);
        return;
    }
    // A name that is not valid UTF-16 is shown with U+FFFD in place of its lone surrogate.
    int bytes = utf16_to_utf8(wide_line, static_cast<size_t>(units), shown_line, sizeof shown_line, 1);
    if (bytes > 0) WriteFile(err, shown_line, static_cast<DWORD>(bytes), &put, nullptr);
}

int run() {
    static const char NO_SIGNALS[] = "gorlurw: cannot catch Ctrl-C\r\n";
    static const char NO_ARGUMENTS[] = "gorlurw: cannot read the command line\r\n";
    if (catch_console_stops() < 0) {
        print(NO_SIGNALS, sizeof NO_SIGNALS - 1);
        return EXIT_FAILED;
    }
    int count = 0;
    wchar_t **wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide_arguments) {
        print(NO_ARGUMENTS, sizeof NO_ARGUMENTS - 1);
        return EXIT_FAILED;
    }
    const char *arguments[2] = {"gorlurw", prefix};
    if (count >= 2) {
        size_t units = 0;
        while (wide_arguments[1][units]) ++units;
        if (utf16_to_utf8(wide_arguments[1], units, prefix, sizeof prefix, 0) < 0) {
            print(NO_ARGUMENTS, sizeof NO_ARGUMENTS - 1);
            return EXIT_FAILED;
        }
    }
    LocalFree(wide_arguments);
    if (count >= 2 && asks_for_usage(prefix)) {
        // Windows's own status for a run that Ctrl-C stopped is negative, below every ERRORLEVEL.
        static const char STOPPED[] =
            "Stopped by Ctrl-C, it ends with -1073741510, which IF ERRORLEVEL 1 misses:\r\n"
            "IF %ERRORLEVEL% NEQ 0 catches every run that did not finish.\r\n";
        print(USAGE, sizeof USAGE - 1, STD_OUTPUT_HANDLE);
        print(STOPPED, sizeof STOPPED - 1, STD_OUTPUT_HANDLE);
        return EXIT_NO_ARGUMENT;
    }
    const file_services *fs = platform_file_services();
    int status = rewrite_data_file(count < 2 ? count : 2, arguments, fs, &outcome);
    if (status == EXIT_FAILED) {
        size_t length = format_failure(&outcome, fs, line, sizeof line - 1);
        if (length > 0) {  // a Windows line end
            line[length - 1] = '\r';
            line[length++] = '\n';
        }
        print(line, length);
    }
    return status;
}

}  // namespace

// The entry point: there is no C runtime to start.
extern "C" void __stdcall gorlurw_start(void);
extern "C" void __stdcall gorlurw_start(void) {
    int status = run();
    console_run_ended();
    // Asked to stop, the run has undone itself or finished; the caller learns of the stop.
    ExitProcess(console_stop_requested() ? EXIT_STOPPED_BY_CONSOLE : static_cast<UINT>(status));
}
