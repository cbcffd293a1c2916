/*
 * Makes a folder of its own under TMPDIR, or /tmp when that is unset or empty, lets a test put
 * files there and read back bytes, kinds and permission bits, and deletes the whole tree when the
 * object goes.
 */
#include "scratch_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

scratch_folder::scratch_folder() {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/gorlurw-test-XXXXXX";
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
    path = pattern + "/";
}

scratch_folder::~scratch_folder() {
    std::string command = "rm -rf '" + path + "'";
    if (system(command.c_str()) != 0) {}
}

void scratch_folder::put(const std::string &name, const std::string &bytes, unsigned mode) const {
    std::string file = path + name;
    // Unlinking first gives the name a new inode, so another hard link or a symlink's target keeps
    // its old bytes.
    unlink(file.c_str());
    std::ofstream(file, std::ios::binary) << bytes;
    // The umask cuts the bits a stream creates its file with, so the exact mode is set afterwards.
    chmod(file.c_str(), mode);
}

std::string scratch_folder::get(const std::string &name) const {
    std::ifstream in(path + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::map<std::string, std::string> scratch_folder::contents() const {
    std::map<std::string, std::string> names;
    DIR *dir = opendir(path.c_str());
    while (dirent *entry = dir ? readdir(dir) : nullptr) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // A symlink is not followed: even one that leads to a regular file is listed as other.
        lstat((path + name).c_str(), &st);
        names[name] = S_ISREG(st.st_mode) ? get(name) : S_ISDIR(st.st_mode) ? "<folder>" : "<other>";
    }
    if (dir) closedir(dir);
    return names;
}

unsigned scratch_folder::mode(const std::string &name) const {
    struct stat st;
    return stat((path + name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
