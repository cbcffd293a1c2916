// The writing thread and the one job it may hold. The job's fields are set under the lock
// before it is queued and left alone until it is done, so the thread reads them unlocked.
#include "background_write.h"

#include <pthread.h>

namespace {

// Below this a write is made at once: a small file has no next block to overlap.
enum { BACKGROUND_MIN = 256 * 1024 };

enum job_state { JOB_NONE, JOB_QUEUED, JOB_WRITING, JOB_DONE };

struct write_job {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    job_state state;
    int handle;
    const uint8_t *bytes;
    uint32_t count;
    write_call write_all;
    int result;
} job = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, JOB_NONE, -1, nullptr, 0, nullptr, 0};

bool thread_started;  // touched by the calling thread only

void *write_jobs(void *) {
    pthread_mutex_lock(&job.lock);
    for (;;) {
        while (job.state != JOB_QUEUED) pthread_cond_wait(&job.changed, &job.lock);
        job.state = JOB_WRITING;
        pthread_mutex_unlock(&job.lock);
        int result = job.write_all(job.handle, job.bytes, job.count);
        pthread_mutex_lock(&job.lock);
        job.result = result;
        job.state = JOB_DONE;
        pthread_cond_broadcast(&job.changed);
    }
}

}  // namespace

int write_in_background(int handle, const uint8_t *bytes, uint32_t count, write_call write_all) {
    if (!thread_started) {
        pthread_t thread;
        // Without a thread the write is made at once: slower, and just as safe.
        if (count < BACKGROUND_MIN || pthread_create(&thread, nullptr, write_jobs, nullptr) != 0)
            return write_all(handle, bytes, count);
        pthread_detach(thread);
        thread_started = true;
    }
    pthread_mutex_lock(&job.lock);
    while (job.state == JOB_QUEUED || job.state == JOB_WRITING) pthread_cond_wait(&job.changed, &job.lock);
    // Another file's failure that it has not yet learnt of stays for it.
    if (job.state == JOB_DONE && job.result < 0 && job.handle != handle) {
        pthread_mutex_unlock(&job.lock);
        return write_all(handle, bytes, count);
    }
    job.handle = handle;
    job.bytes = bytes;
    job.count = count;
    job.write_all = write_all;
    job.state = JOB_QUEUED;
    pthread_cond_broadcast(&job.changed);
    pthread_mutex_unlock(&job.lock);
    return 0;
}

int finish_background_write(int handle) {
    if (!thread_started) return 0;
    pthread_mutex_lock(&job.lock);
    while (job.handle == handle && (job.state == JOB_QUEUED || job.state == JOB_WRITING))
        pthread_cond_wait(&job.changed, &job.lock);
    int result = 0;
    if (job.handle == handle && job.state == JOB_DONE) {
        result = job.result;
        job.state = JOB_NONE;
    }
    pthread_mutex_unlock(&job.lock);
    return result;
}
