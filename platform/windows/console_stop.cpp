// The console handler runs on a thread of its own that Windows starts for the event; it only
// records the request, which the file services then see.
#include "console_stop.h"

#include <windows.h>

namespace {

volatile LONG stop_asked;
HANDLE run_ended;

}  // namespace

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: InterlockedExchange(&stop_asked, 1); return TRUE;
    // Windows sends the logoff event to every console program that a service or a scheduled
    // task runs whenever any user logs off: it is not this run's stop.
    case CTRL_LOGOFF_EVENT: return FALSE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        InterlockedExchange(&stop_asked, 1);
        // Windows ends the process when this returns (or after a few seconds regardless).
        WaitForSingleObject(run_ended, INFINITE);
        return TRUE;
    default: return FALSE;
    }
}

int catch_console_stops(void) {
    run_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!run_ended || !SetConsoleCtrlHandler(on_console_event, TRUE)) return -static_cast<int>(GetLastError());
    return 0;
}

int console_stop_requested(void) { return stop_asked != 0; }

void console_run_ended(void) {
    if (run_ended) SetEvent(run_ended);
}
