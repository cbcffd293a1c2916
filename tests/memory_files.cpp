/*
 * Imitates a file system with maps keyed by path, so that the tool's driver can run on it through
 * a table of file services. Each service works on the same global maps, which a test fills
 * beforehand and looks at afterwards; open files and locks are entries in one vector, and a handle
 * is an index into it. Tests steer a run by flags for stops, locks and spelling, and by one
 * planned act that fires just before or after a named call. clear_memory_files wipes the files and
 * the settings alike, so a test must clear first and set up second. rewrite_in_memory does the
 * whole round: clear, lay out one file, run the driver, return the bytes.
 */
#include "memory_files.h"

#include <errno.h>
#include <string.h>

#include <functional>
#include <vector>

#include "driver.h"

std::map<std::string, std::string> memory_files;
std::map<std::string, bool> memory_read_only;
size_t memory_read_limit;
std::vector<std::string> memory_log;
std::map<std::string, unsigned> memory_permissions, memory_owners, memory_groups;
unsigned memory_runner;
int memory_folder_shared;
std::map<std::string, bool> memory_locked_elsewhere, memory_renamed_elsewhere;
bool memory_stop_requested;
std::map<std::string, uint64_t> memory_inodes;
memory_meanwhile_plan memory_meanwhile;
bool memory_ignores_case, memory_inode_per_spelling, memory_not_durable;
std::map<std::string, unsigned> memory_links;

namespace {

// clear_memory_files leaves this counter running, so a number handed out in one run is not handed
// out again in a later one.
uint64_t next_inode = 1000;

// A path's inode, made on first sight for files laid out by a test.
uint64_t inode_of(const std::string &path) {
    auto it = memory_inodes.find(path);
    if (it != memory_inodes.end()) return it->second;
    return memory_inodes[path] = next_inode++;
}

// path is the stored name at the time of opening and does not follow a rename; inode does, which
// is how name_of_open finds the file's present name.
struct open_file {
    std::string path;
    uint64_t inode;
    size_t position;
    bool writing;
    bool open;
    bool lock;  // a lock follows its file and, as on Windows, keeps no name from a rename or delete
};
// A closed entry keeps its place, so the other handles stay valid and a closed number is not given
// out again before the next clear. Lookups use at(), which throws on a negative or unknown handle.
std::vector<open_file> handles;

// Keeps the closing slash: "a/b.dat" gives "a/", and a bare "b.dat" gives "".
std::string folder_part(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string stored(const std::string &path);

bool is_open(const std::string &path) {
    // Locks are passed over, so a file that is merely locked can still be renamed or removed.
    for (const open_file &file : handles)
        if (file.open && !file.lock && file.path == stored(path)) return true;
    return false;
}

// Runs the planned act of another program if call is the one it comes before.
void meanwhile(const char *call) {
    memory_meanwhile_plan &plan = memory_meanwhile;
    // uses counts down only on calls of the planned name: with uses 2, the first such call brings
    // it to 1 and returns, the second brings it to 0 and acts.
    if (!plan.act || plan.before != call || --plan.uses > 0) return;
    // The plan is disarmed before the act runs, so an act that itself goes through these services
    // does not set itself off again, and one that lays a new plan keeps it.
    void (*act)(void) = plan.act;
    plan.act = nullptr;
    act();
}

// The name as stored for path: itself, or where the files ignore case the one that matches.
std::string stored(const std::string &path) {
    // An exact spelling wins without a search. Otherwise only the last part of the path ignores
    // case, as the folder parts must be equal, and the first match in the map's order is taken.
    if (!memory_ignores_case || memory_files.count(path)) return path;
    for (auto &file : memory_files)
        if (file.first.size() == path.size() && folder_part(file.first) == folder_part(path) &&
            strcasecmp(file.first.c_str(), path.c_str()) == 0)
            return file.first;
    // With no match the path comes back as given, so callers still have to check that the file
    // exists.
    return path;
}

// The inode as a lookup of path reports it: some file systems that ignore case give each
// spelling of a file an inode of its own.
uint64_t spelled_inode(const std::string &path) {
    const std::string name = stored(path);
    uint64_t inode = inode_of(name);
    // The number is the same each time for one spelling and at least a million above the file's
    // own: a file numbered 1000 shows as something from 1001000 to 2000999.
    if (memory_inode_per_spelling && name != path) inode += 1000000 + std::hash<std::string>()(path) % 1000000;
    return inode;
}

unsigned owner_of(const std::string &path) {
    auto it = memory_owners.find(path);
    return it == memory_owners.end() ? memory_runner : it->second;
}
unsigned group_of(const std::string &path) {
    auto it = memory_groups.find(path);
    return it == memory_groups.end() ? 0 : it->second;
}

// The name that the open file has now, or "" once it has none.
std::string name_of_open(const open_file &file) {
    // Where several names share the inode, the first in path order is returned.
    for (auto &named : memory_files)
        if (inode_of(named.first) == file.inode) return named.first;
    return "";
}

void log(const std::string &what, const std::string &path, const std::string &other = "") {
    memory_log.push_back(what + " " + path + (other.empty() ? "" : " " + other));
}

int stat_file(const char *given, file_info *info) {
    // Contents and attributes are looked up by the stored name, but the id below by the spelling
    // given, so that memory_inode_per_spelling can show.
    const std::string name = stored(given);
    const char *path = name.c_str();
    auto it = memory_files.find(path);
    if (it == memory_files.end()) return 0;
    info->is_regular = path[strlen(path) - 1] != '/';
    info->is_folder = !info->is_regular;
    info->is_link = 0;
    info->is_writable = !memory_read_only[path];
    info->is_readable = 1;
    auto bits = memory_permissions.find(path);
    info->permissions = bits == memory_permissions.end() ? 0644 : bits->second;
    info->owner = owner_of(path);
    info->group = group_of(path);
    // 022 covers the group's write bit as well as the others': 0644 gives 0, while 0664 leaves 020
    // and sets the flag.
    info->others_may_write = (info->permissions & 022) != 0;
    info->owned_by_another = info->owner != memory_runner;
    info->is_immutable = 0;
    info->modified = std::hash<std::string>()(it->second);
    info->volume_error = 0;
    info->not_durable = memory_not_durable;
    info->size = it->second.size();
    info->has_id = 1;
    info->id.device = 1;
    info->id.inode = spelled_inode(given);
    auto links = memory_links.find(path);
    info->links = 0;
    // A count set by the test wins; without one, the file itself is among the names counted, so
    // the result is at least 1.
    if (links != memory_links.end()) info->links = links->second;
    else
        for (auto &file : memory_files) info->links += inode_of(file.first) == inode_of(path);
    return 1;
}

int find_ignoring_case(const char *path, char *found, size_t found_size) {
    std::string folder = folder_part(path);
    int matches = 0;
    for (auto &file : memory_files) {
        if (folder_part(file.first) != folder || file.first.size() != strlen(path)) continue;
        if (strcasecmp(file.first.c_str(), path) != 0) continue;
        if (++matches == 1 && file.first.size() < found_size) strcpy(found, file.first.c_str());
        if (matches == 2) strcpy(found + strlen(found) + 1, file.first.substr(folder.size()).c_str());
    }
    // 2 stands for two or more matches; a name spelled exactly as path counts as a match too.
    return matches > 1 ? 2 : matches;
}

int hold_folder(const char *path) {
    log("hold_folder", folder_part(path));
    return 0;
}
void release_folder(void) {}
int folder_shared(void) { return memory_folder_shared; }

int rename_no_replace(const char *given_from, const char *to, int *left) {
    log("rename", given_from, to);
    *left = 0;
    // Comparing stored names tells another file in the way from the same file under a new
    // spelling: where case is ignored, "GORLU.DAT" may become "gorlu.dat".
    const std::string from_name = stored(given_from), to_stored = stored(to);
    const char *from = from_name.c_str();
    if (memory_files.count(to_stored) && to_stored != from_name) return -EEXIST;
    if (!memory_files.count(from)) return -ENOENT;
    if (is_open(from)) return -EACCES;
    // Catches a rename of a file onto its own exact name, which passes the first check; going on
    // would erase the entry just written.
    if (memory_files.count(to)) return -EEXIST;
    memory_files[to] = memory_files[from];
    memory_files.erase(from);
    // Only attributes that were set are moved, so the defaults go on applying to the rest.
    // memory_read_only and memory_links stay with the old path.
    for (auto *attributes : {&memory_permissions, &memory_owners, &memory_groups}) {
        if (attributes->count(from)) (*attributes)[to] = (*attributes)[from];
        attributes->erase(from);
    }
    // The inode moves with the file, made now if it had none, so a lock taken under the old name
    // still leads to it.
    memory_inodes[to] = inode_of(from);
    memory_inodes.erase(from);
    return 0;
}

// Callers check first that the file stands, or have just made it. The log entry therefore means
// that a handle was really given.
int open_handle(const char *path, bool writing) {
    log("open", path);
    handles.push_back({stored(path), spelled_inode(path), 0, writing, true, false});
    return static_cast<int>(handles.size() - 1);
}

int lock_file(const char *path) {
    // The planned act comes before the checks, so that a file it removes or replaces is seen as it
    // then stands.
    meanwhile("lock");
    if (!memory_files.count(stored(path)) || memory_renamed_elsewhere[path]) return FILE_CHANGED;
    if (memory_locked_elsewhere[path]) return FILE_LOCKED;
    // Pushed here and not through open_handle, which would log it and make it count as an open
    // file.
    handles.push_back({stored(path), spelled_inode(path), 0, false, true, true});
    return static_cast<int>(handles.size() - 1);
}

int identify(int handle, file_id *id) {
    id->device = 1;
    // The number noted at opening, so the answer stays the same after a rename.
    id->inode = handles.at(handle).inode;
    return 1;
}

int identify_name(const char *path, file_id *id) {
    if (!memory_files.count(stored(path))) return 0;
    id->device = 1;
    id->inode = spelled_inode(path);
    return 1;
}

int stop_requested(void) { return memory_stop_requested; }
void pause(unsigned milliseconds) { log("pause", std::to_string(milliseconds)); }

int create_new(const char *path) {
    log("create", path);
    if (memory_stop_requested) return FILE_INTERRUPTED;
    if (memory_files.count(stored(path))) return -EEXIST;
    memory_files[path] = "";
    memory_permissions[path] = 0600;  // as the POSIX services create it
    memory_owners[path] = memory_runner;
    memory_groups[path] = 0;
    // A number of its own even if the path had a file before, so a file removed and made again is
    // told from the first.
    memory_inodes[path] = next_inode++;
    return open_handle(path, true);
}

// What a new file carries from from, as the POSIX services give it: the owner only where the
// runner is root (or is the owner), the group and the bits always.
void give(const std::string &path, const file_info *from) {
    memory_permissions[path] = from->permissions;
    memory_owners[path] = memory_runner == 0 ? from->owner : memory_runner;
    memory_groups[path] = from->group;
}

int create_like(const char *path, int, const file_info *from, int *giving_error) {
    *giving_error = 0;
    int handle = create_new(path);
    // Skipped when the create failed: after -EEXIST it would change the owner and bits of the file
    // that stands there.
    if (handle >= 0) give(path, from);
    return handle;
}

int carries_attributes(int handle, const file_info *, int, const file_info *from) {
    const std::string path = name_of_open(handles.at(handle));
    if (path.empty()) return -ENOENT;
    const unsigned bits = memory_permissions.count(path) ? memory_permissions[path] : 0644;
    const unsigned owner = memory_runner == 0 ? from->owner : memory_runner;
    // Compares with what give would have set, so a runner who is not root is expected to own the
    // file himself.
    if (bits == from->permissions && owner_of(path) == owner && group_of(path) == from->group) return CARRIES_ATTRIBUTES;
    const bool owners = owner_of(path) == memory_runner || owner_of(path) == from->owner;
    // A file fresh from create_new passes: it is empty and 0600 & 077 is 0. One with 0644 leaves
    // 044 and does not.
    const bool none_yet = memory_files[path].empty() && owners && (bits & 077) == 0;
    return none_yet ? CARRIES_NONE_YET : 0;
}

int open_read(const char *path) {
    meanwhile("open_read");
    if (memory_stop_requested) return FILE_INTERRUPTED;
    if (!memory_files.count(stored(path))) return -ENOENT;
    return open_handle(path, false);
}

int32_t read_bytes(int handle, uint8_t *bytes, uint32_t count) {
    if (memory_stop_requested) return FILE_INTERRUPTED;
    open_file &file = handles.at(handle);
    const std::string &data = memory_files.at(file.path);
    if (memory_read_limit > 0 && count > memory_read_limit) count = static_cast<uint32_t>(memory_read_limit);
    // The position is capped at the file's size, so a file cut short meanwhile reads as ended and
    // the subtraction cannot wrap. With 10 bytes and a limit of 4, reads give 4, 4, 2 and then 0.
    size_t n = std::min<size_t>(count, data.size() - std::min(file.position, data.size()));
    memcpy(bytes, data.data() + file.position, n);
    file.position += n;
    return static_cast<int32_t>(n);
}

int write_bytes(int handle, const uint8_t *bytes, uint32_t count) {
    // Logged before the stop check, so an interrupted write appears in the log although it adds no
    // bytes.
    log("write", handles.at(handle).path);
    if (memory_stop_requested) return FILE_INTERRUPTED;
    // Writes go to the end of the file; the handle's position plays no part.
    memory_files.at(handles.at(handle).path).append(reinterpret_cast<const char *>(bytes), count);
    return 0;
}

int copy_attributes(int handle, int, const file_info *from) {
    log("copy_attributes", handles.at(handle).path);
    give(handles.at(handle).path, from);
    return 0;
}

// Compares the file's bytes now, under whatever name it has, with the digest looked up.
int unchanged_since(int handle, const file_info *info) {
    meanwhile("unchanged_since");
    // Found by inode, since the file may have been renamed after it was opened.
    const std::string path = name_of_open(handles.at(handle));
    if (path.empty()) return 0;  // removed: its bytes are gone with its last name
    const std::string &bytes = memory_files[path];
    // Size and digest must both match what stat_file reported; bytes changed and then put back
    // count as unchanged.
    return bytes.size() == info->size && std::hash<std::string>()(bytes) == info->modified ? 0 : FILE_MODIFIED;
}

int sync_file(int handle) {
    log("sync", handles.at(handle).path);
    if (memory_stop_requested) return FILE_INTERRUPTED;
    return handles.at(handle).open ? 0 : -EBADF;
}
int close_file(int handle) {
    if (!handles.at(handle).lock) log("close", handles.at(handle).path);
    // A second close fails, as does a sync after the close. Once closed, the file no longer blocks
    // a rename or a removal.
    if (!handles.at(handle).open) return -EBADF;
    handles[handle].open = false;
    return 0;
}
int sync_folder(const char *path) {
    meanwhile("sync_folder");
    log("sync_folder", folder_part(path));
    meanwhile("after sync_folder");
    return 0;
}
int remove_file(const char *given) {
    meanwhile("remove");
    log("remove", given);
    const std::string name = stored(given);
    const char *path = name.c_str();
    if (is_open(path)) return -EACCES;
    // Everything known of the path goes with the file, so a later file of that name does not
    // inherit its bits, owner or inode.
    memory_permissions.erase(path);
    memory_owners.erase(path);
    memory_groups.erase(path);
    memory_inodes.erase(path);
    return memory_files.erase(path) ? 0 : -ENOENT;
}
const char *error_text(int error) {
    if (const char *text = seam_error_text(error)) return text;
    // The services return errno values negated, so -ENOENT is turned back to ENOENT for strerror;
    // seam_error_text is asked first.
    return strerror(-error);
}

// Filled by field name, so that no two entries can change places unnoticed.
constexpr file_services fill_services() {
    // Entries not assigned below, such as start_read and finish_read, keep the value that {} gives
    // them, which is null for a plain pointer.
    file_services filled{};
    filled.hold_folder = hold_folder;
    filled.release_folder = release_folder;
    filled.folder_shared = folder_shared;
    filled.stat_file = stat_file;
    filled.find_ignoring_case = find_ignoring_case;
    filled.rename_no_replace = rename_no_replace;
    filled.lock = lock_file;
    filled.identify = identify;
    filled.identify_name = identify_name;
    filled.stop_requested = stop_requested;
    filled.create_new = create_new;
    filled.create_like = create_like;
    filled.open_read = open_read;
    filled.unchanged_since = unchanged_since;
    filled.read = read_bytes;
    filled.write = write_bytes;
    filled.copy_attributes = copy_attributes;
    filled.carries_attributes = carries_attributes;
    filled.sync = sync_file;
    filled.close = close_file;
    filled.sync_folder = sync_folder;
    filled.remove = remove_file;
    filled.error_text = error_text;
    filled.pause = pause;
    return filled;
}

constexpr file_services services = fill_services();

}  // namespace

const file_services *memory_file_services(void) { return &services; }

void clear_memory_files(void) {
    memory_files.clear();
    memory_permissions.clear();
    memory_owners.clear();
    memory_groups.clear();
    memory_runner = 0;
    memory_folder_shared = 0;
    memory_read_only.clear();
    memory_read_limit = 0;
    memory_log.clear();
    memory_locked_elsewhere.clear();
    memory_renamed_elsewhere.clear();
    memory_stop_requested = false;
    memory_inodes.clear();
    memory_meanwhile = memory_meanwhile_plan();
    memory_ignores_case = memory_inode_per_spelling = memory_not_durable = false;
    memory_links.clear();
    // Handles from before the clear are void, and numbering starts again at 0.
    handles.clear();
}

std::string rewrite_in_memory(const std::string &disk, int *status, size_t read_limit) {
    clear_memory_files();
    // Has to follow the clear, which sets the limit back to 0. Any other setting made before this
    // call is lost for the same reason.
    memory_read_limit = read_limit;
    memory_files["gorlu.dat"] = disk;
    // One outcome is shared by successive calls, so two runs must not overlap.
    static rewrite_outcome outcome;
    const char *argv[] = {"gorlurw", ""};
    int result = rewrite_data_file(2, argv, &services, &outcome);
    if (status) *status = result;
    // If the run left no file of this name, [] makes an empty one, so only the status tells that
    // from an empty result.
    return memory_files["gorlu.dat"];
}
