// What the tool must make of a file, a line at a time: the rule as the user reads it. The one
// model that the unit tests and the fuzzer compare the tool with.
#ifndef GORLURW_TESTS_LINE_MODEL_H
#define GORLURW_TESTS_LINE_MODEL_H

#include <string>

inline std::string rewrite_by_lines(const std::string &disk) {
    std::string text;
    for (char c : disk.substr(0, disk.find('\x1a')))
        if (c != '\r') text += c;
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t lf = text.find('\n', at);
        std::string line = text.substr(at, lf == std::string::npos ? std::string::npos : lf + 1 - at);
        at += line.size();
        size_t marker = line.find_first_not_of(' ');
        if (marker != std::string::npos && line[marker] == '#') {
            if (marker + 1 >= line.size() || line[marker + 1] != '#') continue;
            line.replace(marker, 2, "; ");
        }
        if (!line.empty() && line.back() == '\n') line.insert(line.size() - 1, "\r");
        out += line;
    }
    return out;
}

#endif
