// File services that pass each call on to real ones, except that the Nth call fails with the
// error that such a call really reports (EIO for a read, ENOSPC for a write, ...).
#ifndef GORLURW_TESTS_FAULT_INJECTING_H
#define GORLURW_TESTS_FAULT_INJECTING_H

#include "file_services.h"

// Services over base whose call number fail_at (counted from 1) fails, and with and_after
// every later call too (a disk that dies); fail_at 0 fails none. One plan is in force at a
// time: each call of this function starts a new count.
const file_services *fault_injecting_services(const file_services *base, long fail_at, bool and_after = false);
// Once the planned failure has happened, every later call named call fails as well.
void fault_plan_also_fail(const char *call);
// Instead of failing call fail_at, the user asks the run to stop just before it: from then on
// stop_requested reports it, and create, open_read, read, write and sync fail with
// FILE_INTERRUPTED, as the POSIX services do after a signal.
void fault_plan_interrupt(void);
// Runs hook once, right after the planned failure (to let another program act meanwhile).
void fault_plan_then(void (*hook)(void));
// Whether the planned failure happened.
bool fault_plan_met(void);
// The name of the (first) call that failed, as "write", or null if none did.
const char *fault_plan_failed_call(void);

#endif
