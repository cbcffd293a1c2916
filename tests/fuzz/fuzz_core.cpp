// Fuzzes the whole core (reader, pieces, rule, writer, driver) over memory files and compares
// each result with a plain line-at-a-time reading of the same rules.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "memory_files.h"

namespace {

std::string rewrite_by_lines(const std::string &disk) {
    std::string text = disk.substr(0, disk.find('\x1a'));
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string::npos ? text.size() : lf;
        std::string line;
        for (size_t i = start; i < end; ++i)
            if (text[i] != '\r') line += text[i];
        start = lf == std::string::npos ? text.size() : lf + 1;
        if (lf == std::string::npos && line.empty()) break;  // only CRs after the last LF
        size_t marker = line.find_first_not_of(' ');
        bool hash = marker != std::string::npos && line[marker] == '#';
        bool note = hash && marker + 1 < line.size() && line[marker + 1] == '#';
        if (hash && !note) continue;
        if (note) line.replace(marker, 2, "; ");
        out += line + (lf == std::string::npos ? "" : "\r\n");
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string disk(reinterpret_cast<const char *>(data), size);
    // Short reads put block boundaries everywhere; the size picks how short.
    int status = -1;
    std::string out = rewrite_in_memory(disk, &status, size % 67);
    if (status != 0 || out != rewrite_by_lines(disk)) __builtin_trap();
    // A rewritten file comes through a second run unchanged.
    if (rewrite_in_memory(out, &status, size % 61) != out || status != 0) __builtin_trap();
    return 0;
}
