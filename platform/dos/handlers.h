// DOS's own interruptions, answered by the program: a critical error (int 24h, "Abort, Retry,
// Ignore, Fail?") always fails the call, so that it returns an error and the run undoes itself,
// instead of DOS ending the program mid-run (Abort) or passing a failed call for a good one
// (Ignore): answered Fail where DOS allows that, else by returning straight into the program
// with the call failed, since DOS turns a Fail it does not allow into Abort. Ctrl-C and
// Ctrl-Break (int 23h) are recorded, and the run ends as it does for a signal on POSIX systems.
#ifndef GORLURW_PLATFORM_DOS_HANDLERS_H
#define GORLURW_PLATFORM_DOS_HANDLERS_H

#include <stdint.h>

// Set by the int 23h handler.
extern "C" volatile uint8_t dos_break_requested;
// The device driver's error code (0 write-protected ... 0Ch general failure) of the last
// critical error answered Fail, plus one; 0 while there was none.
extern "C" volatile uint16_t dos_critical_error;

// Installs the handlers, keeping the vectors that were there.
void install_dos_handlers(void);
// Puts the kept vectors back, before the program ends.
void restore_dos_vectors(void);

#endif
