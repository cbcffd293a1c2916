// Ctrl-C, Ctrl-Break, the closing of the console window and the system's shutdown: each asks
// the run to stop, and the run then undoes itself or finishes, as for a signal on POSIX. A
// user's logoff is no stop.
#ifndef GORLURW_PLATFORM_WINDOWS_CONSOLE_STOP_H
#define GORLURW_PLATFORM_WINDOWS_CONSOLE_STOP_H

// Installs the console handler. Returns 0 or <0 (minus the Windows error code).
int catch_console_stops(void);
// Nonzero once the user has asked the run to stop.
int console_stop_requested(void);
// Tells a waiting handler that the run has ended: Windows ends the process once a handler for
// the console's closing returns, so it waits until the folder is settled.
void console_run_ended(void);
// The handler itself, which Windows calls on a thread of its own: TRUE for an event it takes.
#include <windows.h>
BOOL WINAPI on_console_event(DWORD event);

// The status of a program that Ctrl-C ended (STATUS_CONTROL_C_EXIT).
#define EXIT_STOPPED_BY_CONSOLE 0xC000013Au

#endif
