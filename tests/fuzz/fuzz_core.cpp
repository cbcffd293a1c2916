// Fuzzes the whole core (reader, pieces, rule, writer, driver) over memory files and compares
// each result with a plain line-at-a-time reading of the same rules.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "dos_text.h"
#include "line_model.h"
#include "memory_files.h"
#include "processor_ways.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string disk(reinterpret_cast<const char *>(data), size);
    // The size picks the way the processor check takes: the line walk, AVX2 without it, the
    // byte shuffle without AVX2, or SSE2 alone; each must give the model's output.
    take_processor_way(PROCESSOR_WAYS[size % 4]);
    // Short reads put block boundaries everywhere; the size picks how short: a few bytes, a
    // little over a line walk's blocks, or whole blocks.
    const size_t limits[] = {size % 67, 96 + size % 131, 0};
    int status = -1;
    std::string out = rewrite_in_memory(disk, &status, limits[size / 4 % 3]);
    if (status != 0 || out != rewrite_by_lines(disk)) __builtin_trap();
    // A rewritten file comes through a second run unchanged.
    if (rewrite_in_memory(out, &status, size % 61) != out || status != 0) __builtin_trap();
#if WRITE_BLOCK_GUARD
    if (write_guard_breaches != 0) __builtin_trap();  // a store ran past a write block
#endif
    return 0;
}
