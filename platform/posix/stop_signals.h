// Ctrl-C and its kin. A signal that asks the run to stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGXCPU), unless the caller had it ignored, is only recorded: the file services then refuse
// to move the run forward, the run undoes itself (or finishes, once its new file is safe), and
// the entry point ends the process by that signal. SIGPIPE and SIGXFSZ are ignored, so that
// they come back as errors instead.
#ifndef GORLURW_PLATFORM_POSIX_STOP_SIGNALS_H
#define GORLURW_PLATFORM_POSIX_STOP_SIGNALS_H

#include <stdint.h>

// Installs the handlers. Returns 0 or a negative errno.
int catch_stop_signals(void);
// The signal that asked the run to stop (the first one), or 0.
int stop_signal(void);
// Records signal as if it had arrived, for tests; 0 forgets it.
void set_stop_signal(int signal);
// Ends the process by signal, with its default action, as if it had not been caught.
void end_by_signal(int signal);
// Answers SIGUSR1 (the progress signal users know from dd) by calling report, from the signal
// handler: report must be async-signal-safe. Returns 0 or a negative errno.
int catch_progress_signal(void (*report)(void));
// How far the file being read has been read, and its size, in bytes; async-signal-safe.
void read_progress(uint64_t *done, uint64_t *total);

#endif
