// DOS text files: CR LF line ends on disk, LF alone in the text, and a Ctrl-Z that ends the
// text. The reader drops every CR and stops at the first Ctrl-Z; the writer turns LF into CR LF.
#ifndef GORLURW_DOSTEXT_DOS_TEXT_H
#define GORLURW_DOSTEXT_DOS_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include "file_services.h"

// The reader's and the writer's blocks. Large ones keep the system calls per megabyte few, and
// the two blocks are most of the tool's memory; a build for a small memory (DOS, where code,
// data and stack share one 64 KiB segment) sets DOS_TEXT_BLOCK_SIZE lower.
#ifndef DOS_TEXT_BLOCK_SIZE
#define DOS_TEXT_BLOCK_SIZE (512 * 1024)
#endif
#define READ_BLOCK_SIZE DOS_TEXT_BLOCK_SIZE
#define WRITE_BLOCK_SIZE DOS_TEXT_BLOCK_SIZE
// Bytes behind the read block that a wide scan may read (and ignore).
#define READ_BLOCK_LOOKAHEAD 64

enum {
    DOS_TEXT_END = -1,    // get_byte: the text has ended
    DOS_TEXT_ERROR = -2,  // a read failed; the platform's code is in the reader's error
};

// Where the file services read on a thread of their own (the platform's READS_AHEAD), the next
// block is read into another while the one before it is rewritten.
#ifndef READS_AHEAD
#define READS_AHEAD 0
#endif
#define READ_BLOCKS (READS_AHEAD + 1)

struct dos_text_reader {
    const file_services *fs;
    int handle;
    int error;           // the failed read's platform error code, 0 while none failed
    uint8_t ended;       // the text has ended or a read failed: nothing more is delivered
    uint8_t turn;        // the block being delivered is blocks[turn]
    uint8_t ahead;       // a read into the next block is under way
    uint32_t next, end;  // the block's bytes not yet delivered: block[next] to block[end - 1]
    uint8_t blocks[READ_BLOCKS][READ_BLOCK_SIZE + READ_BLOCK_LOOKAHEAD];
};

// Opens an existing file for reading. Returns 0 or a negative platform error code.
int open_dos_text_reader(dos_text_reader *reader, const file_services *fs, const char *path);
// Returns the next text byte (0 to 255), DOS_TEXT_END, or DOS_TEXT_ERROR.
int get_byte(dos_text_reader *reader);
// Stores text bytes into text until it has stored an LF or capacity bytes, or the text ends.
// Returns the number stored (0 once the text has ended) or DOS_TEXT_ERROR. The bytes of text
// behind those stored, up to capacity, may be overwritten.
int32_t get_text_run(dos_text_reader *reader, uint8_t *text, uint32_t capacity);
// The reader's next bytes as they stand in the file, CRs and Ctrl-Z included, reading the next
// block when none are left: sets *bytes and returns how many (at most READ_BLOCK_SIZE, with
// READ_BLOCK_LOOKAHEAD readable bytes behind them); 0 once the text has ended or a read failed
// (get_text_run then tells which). They may be changed in place before they are skipped.
uint32_t peek_disk_bytes(dos_text_reader *reader, uint8_t **bytes);
// Takes the first count of those bytes as read.
static inline void skip_disk_bytes(dos_text_reader *reader, uint32_t count) { reader->next += count; }
// Closes the file. Returns 0 or a negative platform error code.
int close_dos_text_reader(dos_text_reader *reader);

// The blocks, in turn: the file services may still be writing out the last WRITES_UNDER_WAY
// given them while the writer fills the next.
#define WRITE_BLOCKS (WRITES_UNDER_WAY + 1)
// A test build sets WRITE_BLOCK_GUARD: each block is then followed by that many bytes of a known
// value, checked each time the block is written out, so that a write past a block's end (into
// the next block, which the file services may still be sending) is caught, not silently mixed
// into the output. write_guard_breaches counts the blocks found with a guard changed.
#ifndef WRITE_BLOCK_GUARD
#define WRITE_BLOCK_GUARD 0
#endif
#if WRITE_BLOCK_GUARD
extern uint32_t write_guard_breaches;
#endif
struct dos_text_writer {
    const file_services *fs;
    int handle;
    uint32_t used;   // bytes waiting in block
    uint8_t *block;  // the block being filled: blocks[turn]
    uint32_t turn;
    uint8_t blocks[WRITE_BLOCKS][WRITE_BLOCK_SIZE + WRITE_BLOCK_GUARD];
};

// Creates path as a new, empty file; fails if a file stands under it. Returns 0 or <0.
int open_dos_text_writer(dos_text_writer *writer, const file_services *fs, const char *path);
// Readies the writer for the file already open as handle.
void attach_dos_text_writer(dos_text_writer *writer, const file_services *fs, int handle);
// Appends count text bytes, each LF as CR LF. Returns 0 or a negative platform error code.
int put_bytes(dos_text_writer *writer, const uint8_t *text, size_t count);
// Appends count spaces. Returns 0 or <0.
int put_spaces(dos_text_writer *writer, uint64_t count);
// Writes the block out if fewer than want bytes (at most WRITE_BLOCK_SIZE) are free in it, so
// that a caller may fill block[used] onwards itself. Returns 0 or <0.
int make_room(dos_text_writer *writer, uint32_t want);
// put_text_run's way when the run does not fit the block: plain bytes, then a line end if
// ends_line, writing the block out as it fills.
int put_text_run_flushing(dos_text_writer *writer, const uint8_t *text, size_t plain, int ends_line);

// put_bytes for a run that holds no LF but perhaps as its last byte, as get_text_run stores
// them: it needs no search for LFs. Inline, since it is the one call made for each piece.
static inline int put_text_run(dos_text_writer *writer, const uint8_t *text, size_t count) {
    if (count == 0) return 0;
    size_t plain = text[count - 1] == 0x0A ? count - 1 : count;
    uint32_t used = writer->used;
    if (WRITE_BLOCK_SIZE - used < plain + 2) return put_text_run_flushing(writer, text, plain, plain < count);
    __builtin_memcpy(writer->block + used, text, plain);
    used += static_cast<uint32_t>(plain);
    if (plain < count) {
        writer->block[used++] = 0x0D;  // an LF goes to the file as CR LF
        writer->block[used++] = 0x0A;
    }
    writer->used = used;
    return 0;
}
// Writes out what is waiting, flushes the file to stable storage and closes it.
// Returns 0 once everything put is safely in the file, else the first error.
int close_dos_text_writer(dos_text_writer *writer);
// Closes the file without writing out what is waiting, after a failure.
void abandon_dos_text_writer(dos_text_writer *writer);

#endif
