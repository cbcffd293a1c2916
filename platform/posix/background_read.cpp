// The reading thread and its one job. The job's fields are set under the lock before it is
// queued and left alone until it is done, so the thread reads them unlocked.
#include "background_read.h"

#include <pthread.h>
#include <signal.h>

namespace {

struct read_job {
    int handle;
    uint8_t *bytes;
    uint32_t count;
    read_call read;
    int32_t result;
    bool queued, done;
};

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
read_job job;
bool thread_started, thread_failed;  // touched by the calling thread only

void *read_jobs(void *) {
    pthread_setname_np(pthread_self(), "gorlurw-read");  // for the tests and a debugger; its own, by prctl
    pthread_mutex_lock(&lock);
    for (;;) {
        while (!job.queued) pthread_cond_wait(&changed, &lock);
        job.queued = false;
        const read_job taken = job;
        pthread_mutex_unlock(&lock);
        const int32_t result = taken.read(taken.handle, taken.bytes, taken.count);
        pthread_mutex_lock(&lock);
        job.result = result;
        job.done = true;
        pthread_cond_broadcast(&changed);
    }
    return nullptr;
}

}  // namespace

int start_background_read(int handle, uint8_t *bytes, uint32_t count, read_call read) {
    if (thread_failed) return -1;
    if (!thread_started) {
        // Every signal but a progress request stays blocked on the thread: a stop signal must
        // reach the main thread, whose calls it cuts short. A progress line is answered by
        // whichever thread takes it.
        sigset_t all, was;
        sigfillset(&all);
        sigdelset(&all, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &all, &was);
        pthread_t thread;
        const int result = pthread_create(&thread, nullptr, read_jobs, nullptr);
        pthread_sigmask(SIG_SETMASK, &was, nullptr);
        if (result != 0) {
            thread_failed = true;
            return -1;
        }
        pthread_detach(thread);
        thread_started = true;
    }
    pthread_mutex_lock(&lock);
    job = {handle, bytes, count, read, 0, true, false};
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
    return 0;
}

int32_t finish_background_read(void) {
    pthread_mutex_lock(&lock);
    while (!job.done) pthread_cond_wait(&changed, &lock);
    job.done = false;
    const int32_t result = job.result;
    pthread_mutex_unlock(&lock);
    return result;
}
