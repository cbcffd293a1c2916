#include "dos_text.h"

#include "text_scan.h"

static const uint8_t LF = 0x0A;
static const uint8_t CR = 0x0D;
static const uint8_t CTRL_Z = 0x1A;

int open_dos_text_reader(dos_text_reader *reader, const file_services *fs, const char *path) {
    reader->fs = fs;
    reader->error = 0;
    reader->ended = 0;
    reader->next = reader->end = 0;
    reader->turn = reader->ahead = 0;
    reader->handle = fs->open_read(path);
    return reader->handle < 0 ? reader->handle : 0;
}

// Fetches the next block. Returns 1 if it holds bytes, 0 at the end of the file or on error.
static int refill(dos_text_reader *reader) {
    int32_t got;
    if (reader->ahead) {  // read meanwhile into the next block
        got = reader->fs->finish_read(reader->handle);
        reader->ahead = 0;
        reader->turn = static_cast<uint8_t>((reader->turn + 1) % READ_BLOCKS);
    } else {
        got = reader->fs->read(reader->handle, reader->blocks[reader->turn], READ_BLOCK_SIZE);
    }
    // After a whole block, the next is read while this one is rewritten.
    if (READ_BLOCKS > 1 && got == READ_BLOCK_SIZE && reader->fs->start_read) {
        uint8_t *next_block = reader->blocks[(reader->turn + 1) % READ_BLOCKS];
        reader->ahead = reader->fs->start_read(reader->handle, next_block, READ_BLOCK_SIZE) == 0;
    }
    reader->next = 0;
    reader->end = got > 0 ? static_cast<uint32_t>(got) : 0;
    if (got > 0) return 1;
    reader->ended = 1;
    if (got < 0) reader->error = got;
    return 0;
}

// Copies bytes from `from` to `to` up to the first LF, CR or Ctrl-Z among the first `limit`;
// returns how many it copied (`limit` if none of them is a line byte). Bytes behind the
// returned count, up to `limit`, may be overwritten; none beyond `limit` is touched.
static inline uint32_t copy_to_line_byte(uint8_t *to, const uint8_t *from, uint32_t limit) {
    if (limit < SCAN_WIDTH) {
        uint32_t done = 0;
        for (; done < limit; ++done) {
            uint8_t b = from[done];
            if (b == LF || b == CR || b == CTRL_Z) break;
            to[done] = b;
        }
        return done;
    }
    uint32_t done = 0;
    while (limit - done >= SCAN_WIDTH) {
        copy_scan_width(to + done, from + done);
        uint32_t mask = line_byte_mask(from + done);
        if (mask) return done + static_cast<uint32_t>(__builtin_ctz(mask));
        done += SCAN_WIDTH;
    }
    if (done == limit) return done;
    // The rest is shorter than a step: take the last whole step, which overlaps bytes done.
    uint32_t last = limit - SCAN_WIDTH;
    copy_scan_width(to + last, from + last);
    uint32_t mask = line_byte_mask(from + last) >> (done - last);
    return mask ? done + static_cast<uint32_t>(__builtin_ctz(mask)) : limit;
}

int32_t get_text_run(dos_text_reader *reader, uint8_t *text, uint32_t capacity) {
    // Local copies: stores through `text` could otherwise alias the reader's fields.
    const uint8_t *block = reader->blocks[reader->turn];
    uint32_t next = reader->next, end = reader->end;
    uint32_t stored = 0;
    while (stored < capacity && !reader->ended) {
        if (next == end) {
            if (!refill(reader)) break;
            block = reader->blocks[reader->turn];
            next = 0;
            end = reader->end;
        }
        uint32_t limit = end - next;
        if (limit > capacity - stored) limit = capacity - stored;
        uint32_t plain = copy_to_line_byte(text + stored, block + next, limit);
        stored += plain;
        next += plain;
        if (plain == limit) continue;
        uint8_t b = block[next++];
        if (b == CR && next < end && block[next] == LF) {
            b = LF;  // the usual CR LF, taken in one step
            ++next;
        }
        if (b == LF) {
            text[stored++] = LF;
            break;
        }
        if (b == CTRL_Z) {
            reader->ended = 1;
        } else {  // a CR is dropped wherever it stands: a run of them at once
            next = static_cast<uint32_t>(skip_repeated(block + next, block + end, CR) - block);
        }
    }
    reader->next = next;
    return reader->error ? static_cast<int32_t>(DOS_TEXT_ERROR) : static_cast<int32_t>(stored);
}

uint32_t peek_disk_bytes(dos_text_reader *reader, uint8_t **bytes) {
    if (reader->ended || (reader->next == reader->end && !refill(reader))) return 0;
    *bytes = reader->blocks[reader->turn] + reader->next;
    return reader->end - reader->next;
}

int get_byte(dos_text_reader *reader) {
    uint8_t b;
    int32_t got = get_text_run(reader, &b, 1);
    if (got < 0) return DOS_TEXT_ERROR;
    return got == 0 ? static_cast<int>(DOS_TEXT_END) : b;
}

int close_dos_text_reader(dos_text_reader *reader) {
    if (reader->ahead) reader->fs->finish_read(reader->handle);  // no close under a read
    reader->ahead = 0;
    int result = reader->fs->close(reader->handle);
    reader->handle = -1;
    return result;
}

#if WRITE_BLOCK_GUARD
uint32_t write_guard_breaches;
static const uint8_t GUARD_BYTE = 0xA5;

static void set_guards(dos_text_writer *writer) {
    for (uint32_t turn = 0; turn < WRITE_BLOCKS; ++turn)
        __builtin_memset(writer->blocks[turn] + WRITE_BLOCK_SIZE, GUARD_BYTE, WRITE_BLOCK_GUARD);
}

// Counts a breach of the guard behind the block being written out, and sets it again.
static void check_guard(dos_text_writer *writer) {
    uint8_t *guard = writer->block + WRITE_BLOCK_SIZE;
    for (uint32_t i = 0; i < WRITE_BLOCK_GUARD; ++i) {
        if (guard[i] != GUARD_BYTE) {
            ++write_guard_breaches;
            break;
        }
    }
    __builtin_memset(guard, GUARD_BYTE, WRITE_BLOCK_GUARD);
}
#else
static void set_guards(dos_text_writer *) {}
static void check_guard(dos_text_writer *) {}
#endif

void attach_dos_text_writer(dos_text_writer *writer, const file_services *fs, int handle) {
    writer->fs = fs;
    writer->handle = handle;
    writer->used = 0;
    writer->turn = 0;
    writer->block = writer->blocks[0];
    set_guards(writer);
}

int open_dos_text_writer(dos_text_writer *writer, const file_services *fs, const char *path) {
    attach_dos_text_writer(writer, fs, fs->create_new(path));
    return writer->handle < 0 ? writer->handle : 0;
}

// Gives the block to the file services and goes on in the next one, the oldest they were
// given, which they are done with once this write call has returned.
static int flush_block(dos_text_writer *writer) {
    check_guard(writer);
    int result = writer->fs->write(writer->handle, writer->block, writer->used);
    writer->used = 0;
    writer->turn = (writer->turn + 1) % WRITE_BLOCKS;
    writer->block = writer->blocks[writer->turn];
    return result;
}

int make_room(dos_text_writer *writer, uint32_t want) {
    return WRITE_BLOCK_SIZE - writer->used < want && writer->used > 0 ? flush_block(writer) : 0;
}

static_assert(READ_BLOCK_LOOKAHEAD >= SCAN_LOOKAHEAD, "the read block has room for the scan to look ahead");

// Appends bytes that are DOS text already (each LF behind a CR, no other CR, no Ctrl-Z), as
// they stand. Returns 0 or a negative platform error code.
static int put_dos_bytes(dos_text_writer *writer, const uint8_t *bytes, size_t count) {
    while (count > 0) {
        if (writer->used == WRITE_BLOCK_SIZE) {
            int result = flush_block(writer);
            if (result < 0) return result;
        }
        size_t room = WRITE_BLOCK_SIZE - writer->used;
        size_t n = count < room ? count : room;
        __builtin_memcpy(writer->block + writer->used, bytes, n);
        writer->used += static_cast<uint32_t>(n);
        bytes += n;
        count -= n;
    }
    return 0;
}

// Appends count copies of the pattern's period (1 or 2) bytes.
static int put_repeated(dos_text_writer *writer, const uint8_t *pattern, uint32_t period, uint64_t count) {
    while (count > 0) {
        if (WRITE_BLOCK_SIZE - writer->used < period) {
            int result = flush_block(writer);
            if (result < 0) return result;
        }
        uint64_t room = (WRITE_BLOCK_SIZE - writer->used) / period;
        uint32_t n = static_cast<uint32_t>(count < room ? count : room);
        uint8_t *to = writer->block + writer->used;
        if (period == 1) {
            __builtin_memset(to, pattern[0], n);
        } else {
            for (uint32_t i = 0; i < n; ++i, to += 2) to[0] = pattern[0], to[1] = pattern[1];
        }
        writer->used += n * period;
        count -= n;
    }
    return 0;
}

// Appends count line ends (CR LF each). Returns 0 or <0.
static int put_line_ends(dos_text_writer *writer, size_t count) {
    static const uint8_t CR_LF[2] = {CR, LF};
    return put_repeated(writer, CR_LF, 2, count);
}

int put_spaces(dos_text_writer *writer, uint64_t count) {
    static const uint8_t SPACE[1] = {0x20};
    return put_repeated(writer, SPACE, 1, count);
}

int put_text_run_flushing(dos_text_writer *writer, const uint8_t *text, size_t plain, int ends_line) {
    int result = put_dos_bytes(writer, text, plain);
    if (result == 0 && ends_line) result = put_line_ends(writer, 1);
    return result;
}

int put_bytes(dos_text_writer *writer, const uint8_t *text, size_t count) {
    while (count > 0) {
        const void *lf = __builtin_memchr(text, LF, count);
        size_t run = lf ? static_cast<size_t>(static_cast<const uint8_t *>(lf) - text) + 1 : count;
        int result = put_text_run(writer, text, run);
        if (result < 0) return result;
        text += run;
        count -= run;
    }
    return 0;
}

int close_dos_text_writer(dos_text_writer *writer) {
    const file_services *fs = writer->fs;
    int result = writer->used > 0 ? flush_block(writer) : 0;
    if (result == 0) result = fs->sync(writer->handle);
    int closed = fs->close(writer->handle);
    writer->handle = -1;
    return result < 0 ? result : closed;
}

void abandon_dos_text_writer(dos_text_writer *writer) {
    writer->fs->close(writer->handle);
    writer->handle = -1;
}
