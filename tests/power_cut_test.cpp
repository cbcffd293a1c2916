// Power cuts at every point of a run, under a stated model of what a file system keeps, as
// ALICE and SQLite's crash tests do: for each state a crash may leave, the tool is run again,
// and the text must never be lost.
//
// The model. The disk holds, for the folder, the names as of its last sync_folder, and for
// each file, its bytes as of its last sync. A crash keeps:
// - of the folder's changes since its last sync (create, rename, remove, in the order made):
//   any subset, applied in order (a file system that writes names out of order, as ext2 or
//   vfat may; an ordered one keeps a prefix, which is one of the subsets);
// - of each file's bytes written since its last sync: none, all, the first half of them, or
//   as many zero bytes in their place (the size grew, the data never came).
// The rerun must finish the job wherever the state holds only the tool's own work (each name
// holds the old text, or a prefix of its rewrite), and refuse, changing nothing, otherwise.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver.h"
#include "memory_files.h"
#include "test_bytes.h"

namespace {

struct folder_change {
    enum { CREATE, RENAME, REMOVE } kind;
    std::string name, to;
    uint64_t inode;
};

// What the disk holds and what is still in flight, at one point of the run.
struct disk_point {
    std::map<std::string, uint64_t> names;            // the folder as of its last sync
    std::vector<folder_change> changes;               // since then
    std::map<uint64_t, std::string> synced, written;  // each file's bytes: on disk, and as written
};

const file_services *memory;
disk_point now;
std::vector<disk_point> points;

uint64_t inode_of(const char *path) {
    file_info info;
    return memory->stat_file(path, &info) == 1 ? info.id.inode : 0;
}

// Records the bytes of every file that has a name, then the point.
void record_point(void) {
    for (auto &file : memory_files) now.written[inode_of(file.first.c_str())] = file.second;
    points.push_back(now);
}

int create_new(const char *path) {
    int handle = memory->create_new(path);
    if (handle >= 0) now.changes.push_back({folder_change::CREATE, path, "", inode_of(path)});
    record_point();
    return handle;
}
int create_like(const char *path, int from_handle, const file_info *from, int *giving_error) {
    int handle = memory->create_like(path, from_handle, from, giving_error);
    if (handle >= 0) now.changes.push_back({folder_change::CREATE, path, "", inode_of(path)});
    record_point();
    return handle;
}
int rename_no_replace(const char *from, const char *to, int *left) {
    int result = memory->rename_no_replace(from, to, left);
    if (result == 0) now.changes.push_back({folder_change::RENAME, from, to, 0});
    record_point();
    return result;
}
int remove_file(const char *path) {
    int result = memory->remove(path);
    if (result == 0) now.changes.push_back({folder_change::REMOVE, path, "", 0});
    record_point();
    return result;
}
int write_bytes(int handle, const uint8_t *bytes, uint32_t count) {
    int result = memory->write(handle, bytes, count);
    record_point();
    return result;
}
int sync_file(int handle) {
    int result = memory->sync(handle);
    file_id id;
    memory->identify(handle, &id);
    record_point();
    if (result == 0) now.synced[id.inode] = now.written[id.inode];
    points.back() = now;
    return result;
}
int sync_folder(const char *path) {
    int result = memory->sync_folder(path);
    if (result == 0) {
        now.names.clear();
        for (auto &file : memory_files) now.names[file.first] = inode_of(file.first.c_str());
        now.changes.clear();
    }
    record_point();
    return result;
}

file_services recording;

// Every state a crash at point p may leave, as name -> bytes.
std::vector<std::map<std::string, std::string>> crash_states(const disk_point &p) {
    std::vector<std::map<std::string, std::string>> states;
    for (unsigned kept = 0; kept < (1u << p.changes.size()); ++kept) {
        std::map<std::string, uint64_t> names = p.names;
        for (size_t i = 0; i < p.changes.size(); ++i) {
            if (!(kept >> i & 1)) continue;
            const folder_change &c = p.changes[i];
            if (c.kind == folder_change::CREATE) names[c.name] = c.inode;
            if (c.kind == folder_change::REMOVE) names.erase(c.name);
            if (c.kind == folder_change::RENAME && names.count(c.name)) {
                names[c.to] = names[c.name];
                names.erase(c.name);
            }
        }
        // Each file's bytes, one of up to four ways, over all files at once.
        std::vector<std::map<std::string, std::string>> partial = {{}};
        for (auto &name : names) {
            std::string synced = p.synced.count(name.second) ? p.synced.at(name.second) : "";
            std::string written = p.written.count(name.second) ? p.written.at(name.second) : synced;
            std::vector<std::string> ways = {synced};
            if (written != synced && written.compare(0, synced.size(), synced) == 0) {
                size_t fresh = written.size() - synced.size();
                ways.push_back(written);
                ways.push_back(written.substr(0, synced.size() + fresh / 2));
                ways.push_back(synced + std::string(fresh, '\0'));
            }
            std::vector<std::map<std::string, std::string>> more;
            for (auto &state : partial)
                for (const std::string &way : ways) {
                    more.push_back(state);
                    more.back()[name.first] = way;
                }
            partial = more;
        }
        states.insert(states.end(), partial.begin(), partial.end());
    }
    return states;
}

bool own_work(const std::map<std::string, std::string> &state, const std::string &before, const std::string &after) {
    for (auto &file : state)
        if (file.second != before && after.compare(0, file.second.size(), file.second) != 0) return false;
    return true;
}

bool holds_text(const std::map<std::string, std::string> &state, const std::string &before, const std::string &after) {
    for (auto &file : state)
        if (file.second == before || (file.first == "gorlu.dat" && file.second == after)) return true;
    return false;
}

TEST(PowerCuts, TheTextSurvivesEveryCrashState) {
    std::string before;
    for (int i = 0; before.size() < 3 * WRITE_BLOCK_SIZE; ++i)
        before += (i % 3 ? "key" + std::to_string(i) + " = value\r\n" : "# comment " + std::to_string(i) + "\r\n");
    memory = memory_file_services();
    recording = *memory;
    recording.create_new = create_new;
    recording.create_like = create_like;
    recording.rename_no_replace = rename_no_replace;
    recording.remove = remove_file;
    recording.write = write_bytes;
    recording.sync = sync_file;
    recording.sync_folder = sync_folder;
    const std::string after = rewrite_in_memory(before);
    const std::map<std::string, std::string> starts[] = {
        {{"gorlu.dat", before}},
        {{"$gorlu$", before}},
        {{"gorlu.dat", after.substr(0, after.size() / 3)}, {"$gorlu$", before}},
        {{"gorlu.dat", after}, {"$gorlu$", before}},
        {{"gorlu.dat", before}, {"$gorlu$", ""}},
    };
    long tried = 0, finished = 0, refused = 0;
    for (const auto &start : starts) {
        clear_memory_files();
        for (auto &file : start) memory_files[file.first] = file.second;
        now = disk_point();
        points.clear();
        for (auto &file : start) {
            uint64_t inode = inode_of(file.first.c_str());
            now.names[file.first] = inode;
            now.synced[inode] = now.written[inode] = file.second;
        }
        static rewrite_outcome outcome;
        const char *argv[] = {"gorlurw", ""};
        ASSERT_EQ(rewrite_data_file(2, argv, &recording, &outcome), EXIT_DONE);
        for (size_t p = 0; p < points.size(); ++p) {
            for (const auto &state : crash_states(points[p])) {
                ++tried;
                std::string what = start.begin()->first + ": crash at point " + std::to_string(p) + ", names:";
                for (auto &file : state) what += " " + file.first + " (" + std::to_string(file.second.size()) + " bytes)";
                ASSERT_TRUE(holds_text(state, before, after)) << what << ": the text is lost";
                clear_memory_files();
                for (auto &file : state) memory_files[file.first] = file.second;
                int status = rewrite_data_file(2, argv, memory, &outcome);
                if (own_work(state, before, after)) {
                    EXPECT_EQ(status, EXIT_DONE) << what;
                    EXPECT_EQ(memory_files, (std::map<std::string, std::string>{{"gorlu.dat", after}})) << what;
                    ++finished;
                } else {
                    EXPECT_EQ(status, EXIT_FAILED) << what;
                    EXPECT_EQ(memory_files, state) << what << ": refused, yet changed";
                    ++refused;
                }
            }
        }
    }
    printf("power cuts: %ld crash states tried: %ld finished by the rerun, %ld refused unchanged\n", tried, finished, refused);
    EXPECT_GT(finished, 10);
}

}  // namespace
