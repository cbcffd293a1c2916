#include "stop_signals.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The first stop signal, 0 while none came. Atomic: a signal may land on the writing thread,
// and the run's own thread reads it.
int requested;

void record(int signal) {
    int none = 0;
    __atomic_compare_exchange_n(&requested, &none, signal, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// SIGXCPU too: a soft CPU limit asks the run to end, and it ends whole.
const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU};

}  // namespace

int catch_stop_signals(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a slow read or write returns EINTR, and the services look at the record.
    action.sa_handler = record;
    for (int signal : STOP_SIGNALS) {
        // A signal that the caller set to be ignored stays ignored (nohup, a background job
        // of a script): the caller asked that it not end the run.
        struct sigaction was;
        if (sigaction(signal, nullptr, &was) != 0) return -errno;
        if (was.sa_handler == SIG_IGN) continue;
        if (sigaction(signal, &action, nullptr) != 0) return -errno;
    }
    action.sa_handler = SIG_IGN;
    if (sigaction(SIGPIPE, &action, nullptr) != 0 || sigaction(SIGXFSZ, &action, nullptr) != 0) return -errno;
    return 0;
}

int stop_signal(void) { return __atomic_load_n(&requested, __ATOMIC_SEQ_CST); }
void set_stop_signal(int signal) { __atomic_store_n(&requested, signal, __ATOMIC_SEQ_CST); }

namespace {
void (*progress_report)(void);
void answer_progress(int) {
    int saved = errno;  // the run's own call may be between its failure and the look at errno
    progress_report();
    errno = saved;
}
}  // namespace

int catch_progress_signal(void (*report)(void)) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    // Restarted: a progress line must not cut the run's own calls short.
    action.sa_flags = SA_RESTART;
    action.sa_handler = answer_progress;
    progress_report = report;
    return sigaction(SIGUSR1, &action, nullptr) == 0 ? 0 : -errno;
}

void end_by_signal(int signal) {
    // SIGQUIT's core file would land in the current folder, which may be the data's own: the
    // run ended as asked and has nothing to show.
    struct rlimit no_core = {0, 0};
    if (signal == SIGQUIT) setrlimit(RLIMIT_CORE, &no_core);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);  // a signal whose default is to be ignored
}
