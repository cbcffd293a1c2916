// A data file for the fault tests: a few of the reader's blocks of comments, notes, long
// lines, indentation and high bytes, ending in a Ctrl-Z.
#ifndef GORLURW_TESTS_SAMPLE_TEXT_H
#define GORLURW_TESTS_SAMPLE_TEXT_H

#include <string>

#include "dos_text.h"
#include "test_bytes.h"

inline std::string sample_text() {
    std::string text;
    for (int i = 0; text.size() < 3 * READ_BLOCK_SIZE; ++i) {
        switch (i % 6) {
        case 0: text += "# comment " + std::to_string(i) + "\r\n"; break;
        case 1: text += "  ## note " + std::to_string(i) + "\r\n"; break;
        case 2: text += "key" + std::to_string(i) + " = " + repeat('v', i % 200) + "\r\n"; break;
        case 3: text += repeat(' ', i % 100) + "# long indented comment\r\n"; break;
        case 4: text += "\r\n"; break;
        default: text += "value\xe9\r\n"; break;
        }
    }
    return text + "\x1a";
}

// Bits that a new file would not get by default, so that losing them shows.
enum { SAMPLE_MODE = 0640 };

#endif
