// A folder as the fault tests compare it: each name with its permission bits and bytes, as
// "416:bytes". Differences are told by name and size, never by printing whole files.
#ifndef GORLURW_TESTS_FOLDER_STATE_H
#define GORLURW_TESTS_FOLDER_STATE_H

#include <gtest/gtest.h>

#include <map>
#include <string>

using folder_state = std::map<std::string, std::string>;

inline std::string told(const folder_state &state) {
    std::string text;
    for (auto &file : state) {
        size_t colon = file.second.find(':');
        text += " " + file.first + " (bits " + file.second.substr(0, colon) + ", " +
                std::to_string(file.second.size() - colon - 1) + " bytes)";
    }
    return text.empty() ? " nothing" : text;
}

inline ::testing::AssertionResult same_folder(const folder_state &got, const folder_state &want) {
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the folder holds" << told(got) << "; expected" << told(want);
}

#endif
