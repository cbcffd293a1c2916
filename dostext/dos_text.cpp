#include "dos_text.h"

static const uint8_t LF = 0x0A;
static const uint8_t CR = 0x0D;
static const uint8_t CTRL_Z = 0x1A;

int open_dos_text_reader(dos_text_reader *reader, const file_services *fs, const char *path) {
    reader->fs = fs;
    reader->error = 0;
    reader->ended = 0;
    reader->next = reader->end = 0;
    reader->handle = fs->open_read(path);
    return reader->handle < 0 ? reader->handle : 0;
}

// Fetches the next block. Returns 1 if it holds bytes, 0 at the end of the file or on error.
static int refill(dos_text_reader *reader) {
    int32_t got = reader->fs->read(reader->handle, reader->block, READ_BLOCK_SIZE);
    reader->next = 0;
    reader->end = got > 0 ? static_cast<uint32_t>(got) : 0;
    if (got > 0) return 1;
    reader->ended = 1;
    if (got < 0) reader->error = got;
    return 0;
}

// The first position from `from` on, before `to`, that holds an LF, a CR or a Ctrl-Z; else `to`.
static uint32_t find_line_byte(const uint8_t *block, uint32_t from, uint32_t to) {
    while (from < to) {
        uint8_t b = block[from];
        if (b == LF || b == CR || b == CTRL_Z) break;
        ++from;
    }
    return from;
}

int32_t get_text_run(dos_text_reader *reader, uint8_t *text, uint32_t capacity) {
    uint32_t stored = 0;
    while (stored < capacity && !reader->ended) {
        if (reader->next == reader->end && !refill(reader)) break;
        uint32_t limit = reader->end - reader->next;
        if (limit > capacity - stored) limit = capacity - stored;
        uint32_t at = find_line_byte(reader->block, reader->next, reader->next + limit);
        uint32_t plain = at - reader->next;
        __builtin_memcpy(text + stored, reader->block + reader->next, plain);
        stored += plain;
        reader->next = at;
        if (plain == limit) continue;
        uint8_t b = reader->block[at];
        reader->next = at + 1;
        if (b == LF) {
            text[stored++] = LF;
            break;
        }
        if (b == CTRL_Z) reader->ended = 1;
        // A CR is dropped wherever it stands.
    }
    return reader->error ? static_cast<int32_t>(DOS_TEXT_ERROR) : static_cast<int32_t>(stored);
}

int get_byte(dos_text_reader *reader) {
    uint8_t b;
    int32_t got = get_text_run(reader, &b, 1);
    if (got < 0) return DOS_TEXT_ERROR;
    return got == 0 ? static_cast<int>(DOS_TEXT_END) : b;
}

int close_dos_text_reader(dos_text_reader *reader) {
    int result = reader->fs->close(reader->handle);
    reader->handle = -1;
    return result;
}

int open_dos_text_writer(dos_text_writer *writer, const file_services *fs, const char *path) {
    writer->fs = fs;
    writer->used = 0;
    writer->handle = fs->create_new(path);
    return writer->handle < 0 ? writer->handle : 0;
}

static int flush_block(dos_text_writer *writer) {
    int result = writer->fs->write(writer->handle, writer->block, writer->used);
    writer->used = 0;
    return result;
}

// Appends bytes that hold no LF.
static int put_plain(dos_text_writer *writer, const uint8_t *bytes, size_t count) {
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

int put_bytes(dos_text_writer *writer, const uint8_t *text, size_t count) {
    static const uint8_t CR_LF[2] = {CR, LF};
    while (count > 0) {
        size_t plain = 0;
        while (plain < count && text[plain] != LF) ++plain;
        int result = put_plain(writer, text, plain);
        if (result == 0 && plain < count) {
            result = put_plain(writer, CR_LF, 2);
            ++plain;
        }
        if (result < 0) return result;
        text += plain;
        count -= plain;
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
