// Fuzzes the whole core (reader, pieces, rule, writer, driver) over memory files and compares
// each result with a plain line-at-a-time reading of the same rules.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "dos_text.h"
#include "line_model.h"
#include "memory_files.h"
#include "window_rule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string disk(reinterpret_cast<const char *>(data), size);
#ifdef HAVE_WINDOW_RULE
    // The size picks the window rule's way too: with AVX2 and the byte shuffle where the
    // processor has them, without AVX2, or without either; each must give the model's output.
    wide_masks_known = size % 3 == 0 ? 0 : 2;
    byte_shuffle_known = size % 3 == 2 ? 2 : 0;
#endif
    // Short reads put block boundaries everywhere; the size picks how short.
    int status = -1;
    std::string out = rewrite_in_memory(disk, &status, size % 67);
    if (status != 0 || out != rewrite_by_lines(disk)) __builtin_trap();
    // A rewritten file comes through a second run unchanged.
    if (rewrite_in_memory(out, &status, size % 61) != out || status != 0) __builtin_trap();
#if WRITE_BLOCK_GUARD
    if (write_guard_breaches != 0) __builtin_trap();  // a store ran past a write block
#endif
    return 0;
}
