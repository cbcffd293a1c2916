// The tool's messages: the one line a failed run prints, and the progress line asked for.
// Only the entry points print; they and the tests size their lines by MESSAGE_BUFFER_SIZE.
#ifndef GORLURW_REWRITE_MESSAGE_H
#define GORLURW_REWRITE_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

#include "driver.h"

// Room for any message: up to three paths, each byte of them shown as at most four (a control
// byte as an escape, a byte of a multi-byte character as itself), and the words around them.
enum { MESSAGE_BUFFER_SIZE = 4 * 3 * PATH_BUFFER_SIZE + 512 };

// Writes the one-line message for a failed run, LF included, into line (truncated to fit);
// returns its length, 0 when the run did not fail.
size_t format_failure(const rewrite_outcome *outcome, const file_services *fs, char *line, size_t size);
// Writes the progress line, "gorlurw: PATH: 1.2 GiB of 4.0 GiB read" and LF, into line (size
// bytes); returns its length. Safe to call from a signal handler.
size_t format_progress(const char *path, uint64_t done, uint64_t total, char *line, size_t size);

#endif
