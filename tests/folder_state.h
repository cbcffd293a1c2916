// A folder as the fault tests compare it: each name with its permission bits and bytes, as
// "416:bytes". Differences are told by name and size, never by printing whole files.
#ifndef GORLURW_TESTS_FOLDER_STATE_H
#define GORLURW_TESTS_FOLDER_STATE_H

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>

#include "driver.h"
#include "sample_text.h"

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

// What a failed run may leave besides the folder as found, each told by its own failure: the
// job done but the old text kept; a cut-short run's partial "gorlu.dat" removed; an empty or
// second-name "$gorlu$" removed.
struct failed_endings {
    folder_state before, not_deleted, not_finished, leftover_dropped;
};

// For a folder laid out as files (each with SAMPLE_MODE), found as before, and left as done by
// a run that met no failure.
inline failed_endings endings_of(const std::map<std::string, std::string> &files, const folder_state &before,
                                 const folder_state &done) {
    failed_endings e = {before, done, before, before};
    // The text is in "$gorlu$" where it stands and is not empty, else in the data file (which
    // sorts before other names but "$gorlu$").
    const bool text_aside = files.count("$gorlu$") && !files.at("$gorlu$").empty();
    auto data_file = files.begin()->first == "$gorlu$" ? std::next(files.begin()) : files.begin();
    e.not_deleted["$gorlu$"] = std::to_string(SAMPLE_MODE) + ":" + (text_aside ? files.at("$gorlu$") : data_file->second);
    e.not_finished.erase("gorlu.dat");
    e.leftover_dropped.erase("$gorlu$");
    return e;
}

// Checks a failed run: status 2, one line, and the folder as one of the endings that its
// failure tells. Returns true where the folder was put back as found.
inline bool check_failed_run(int status, const rewrite_outcome &outcome, const std::string &message, const folder_state &after,
                             const failed_endings &e, const std::string &what) {
    EXPECT_EQ(status, EXIT_FAILED) << what;
    EXPECT_EQ(message.rfind("gorlurw: ", 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
    if (outcome.failure == FAILED_NOT_DELETED) {
        EXPECT_TRUE(same_folder(after, e.not_deleted)) << what << ": " << message;
    } else if (outcome.dropped_leftover && outcome.failure == FAILED_UNCHANGED) {
        EXPECT_TRUE(same_folder(after, e.leftover_dropped)) << what << ": " << message;
        EXPECT_NE(message.find("; nothing was changed but the removal of "), std::string::npos) << message;
    } else if (outcome.failure == FAILED_NOT_FINISHED) {
        EXPECT_TRUE(same_folder(after, e.not_finished)) << what << ": " << message;
        EXPECT_NE(message.find("the text is whole in "), std::string::npos) << message;
    } else {
        EXPECT_TRUE(same_folder(after, e.before)) << what << ": " << message;
        return true;
    }
    return false;
}

#endif
