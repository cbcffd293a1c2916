// A fresh folder on disk for one test, removed with everything in it afterwards.
#ifndef GORLURW_TESTS_SCRATCH_FOLDER_H
#define GORLURW_TESTS_SCRATCH_FOLDER_H

#include <map>
#include <string>

struct scratch_folder {
    std::string path;  // ends in '/'
    scratch_folder();
    ~scratch_folder();
    void put(const std::string &name, const std::string &bytes, unsigned mode = 0644) const;
    std::string get(const std::string &name) const;
    // Every name in the folder with its contents (a folder's contents are "<folder>").
    std::map<std::string, std::string> contents() const;
    unsigned mode(const std::string &name) const;
};

#endif
