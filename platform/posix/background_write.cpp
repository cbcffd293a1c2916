// The writing thread and its queue. A job's fields are set under the lock before it is queued
// and left alone until it is done, so the thread reads them unlocked.
//
// The queue serves one file at a time: a write to another file waits until the queue is empty,
// and is made at once while the first file has not yet learnt of a failure of its own.
#include "background_write.h"

#include <pthread.h>
#include <signal.h>

#include "platform_limits.h"

namespace {

// Below this a write is made at once: a small file has no next block to overlap.
enum { BACKGROUND_MIN = 256 * 1024 };

struct write_job {
    const uint8_t *bytes;
    uint32_t count;
    write_call write_all;
};

struct write_queue {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    int handle;                        // the file whose writes are queued
    write_job jobs[WRITES_UNDER_WAY];  // a ring: jobs[first] is the oldest
    unsigned first, waiting;           // waiting counts the job under way too
    int result;                        // the first failure of handle's writes, else 0
} queue = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, -1, {}, 0, 0, 0};

bool thread_started;  // touched by the calling thread only

void *write_jobs(void *) {
    pthread_mutex_lock(&queue.lock);
    for (;;) {
        while (queue.waiting == 0) pthread_cond_wait(&queue.changed, &queue.lock);
        const write_job job = queue.jobs[queue.first];
        const int handle = queue.handle;
        // After a failure the rest of the queue is dropped: the file is abandoned anyway.
        bool skip = queue.result < 0;
        pthread_mutex_unlock(&queue.lock);
        int result = skip ? 0 : job.write_all(handle, job.bytes, job.count);
        pthread_mutex_lock(&queue.lock);
        if (result < 0 && queue.result == 0) queue.result = result;
        queue.first = (queue.first + 1) % WRITES_UNDER_WAY;
        --queue.waiting;
        pthread_cond_broadcast(&queue.changed);
    }
}

}  // namespace

int write_in_background(int handle, const uint8_t *bytes, uint32_t count, write_call write_all) {
    if (!thread_started) {
        if (count < BACKGROUND_MIN) return write_all(handle, bytes, count);
        // The writing thread takes no signal: a stop signal must cut short the main thread's
        // call, and the progress line is formatted by one thread only. It inherits the mask.
        sigset_t all, was;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &was);
        pthread_t thread;
        int started = pthread_create(&thread, nullptr, write_jobs, nullptr);
        pthread_sigmask(SIG_SETMASK, &was, nullptr);
        // Without a thread the write is made at once: slower, and just as safe.
        if (started != 0) return write_all(handle, bytes, count);
        pthread_detach(thread);
        thread_started = true;
    }
    pthread_mutex_lock(&queue.lock);
    if (queue.handle != handle) {
        while (queue.waiting > 0) pthread_cond_wait(&queue.changed, &queue.lock);
        // Another file's failure that it has not yet learnt of stays for it.
        if (queue.result < 0) {
            pthread_mutex_unlock(&queue.lock);
            return write_all(handle, bytes, count);
        }
        queue.handle = handle;
    }
    while (queue.waiting == WRITES_UNDER_WAY && queue.result == 0) pthread_cond_wait(&queue.changed, &queue.lock);
    // A failure stays until the file is finished: every later write fails with it.
    int result = queue.result;
    if (result == 0) {
        queue.jobs[(queue.first + queue.waiting) % WRITES_UNDER_WAY] = {bytes, count, write_all};
        ++queue.waiting;
        pthread_cond_broadcast(&queue.changed);
    }
    pthread_mutex_unlock(&queue.lock);
    return result;
}

int finish_background_write(int handle, bool closing) {
    if (!thread_started) return 0;
    pthread_mutex_lock(&queue.lock);
    int result = 0;
    if (queue.handle == handle) {
        while (queue.waiting > 0) pthread_cond_wait(&queue.changed, &queue.lock);
        result = queue.result;
        if (closing) queue.result = 0, queue.handle = -1;
    }
    pthread_mutex_unlock(&queue.lock);
    return result;
}
