// File services over int 21h. DOS has no permission bits and ignores letter case itself.
#include "file_services.h"

#include "driver.h"  // TEMP_FILE_NAME
#include "error_text.h"
#include "handlers.h"
#include "int21.h"

namespace {

enum {
    DOS_FILE_NOT_FOUND = 0x02,
    DOS_PATH_NOT_FOUND = 0x03,
    DOS_DISK_FULL = 0x27,  // also what a short write means
    DOS_ATTRIBUTE_READ_ONLY = 0x01,
    DOS_ATTRIBUTE_HIDDEN = 0x02,
    DOS_ATTRIBUTE_SYSTEM = 0x04,
    DOS_ATTRIBUTE_VOLUME = 0x08,
    DOS_ATTRIBUTE_FOLDER = 0x10,
    DOS_ATTRIBUTE_ARCHIVE = 0x20,
};

// The driver's reason for the critical error that the int 24h handler failed during the last
// call, as an error code.
int critical_error() { return -(CRITICAL_ERROR_BASE + dos_critical_error - 1); }

// Runs r; returns ax, or minus the DOS error code. A call failed after a critical error gives
// the driver's reason, whatever code DOS returned: MS-DOS passes a failed critical error
// through each function's own codes (05h for a write, 02h for a lookup), FreeDOS has no
// code for it at all, so only the handler knows what went wrong.
int call(dos_registers *r) {
    dos_critical_error = 0;
    if (!int21(r)) return r->ax;
    return dos_critical_error ? critical_error() : -static_cast<int>(r->ax);
}

int on_path(uint16_t ax, const char *path) {
    dos_registers r = {ax, 0, 0, offset_of(path), 0};
    return call(&r);
}

int on_handle(uint16_t ax, int handle) {
    dos_registers r = {ax, static_cast<uint16_t>(handle), 0, 0, 0};
    int result = call(&r);
    return result < 0 ? result : 0;
}

int stat_file(const char *path, file_info *info) {
    dos_registers r = {0x4300, 0, 0, offset_of(path), 0};  // get attributes
    // Through call(), so that a critical error (no disk in the drive) is told by its reason,
    // not taken for the "file not found" that MS-DOS returns after it.
    int attributes = call(&r);
    if (attributes < 0) return attributes == -DOS_FILE_NOT_FOUND ? 0 : attributes;
    info->is_regular = (r.cx & (DOS_ATTRIBUTE_FOLDER | DOS_ATTRIBUTE_VOLUME)) == 0;
    info->is_folder = (r.cx & DOS_ATTRIBUTE_FOLDER) != 0;
    info->is_link = 0;
    info->is_writable = (r.cx & DOS_ATTRIBUTE_READ_ONLY) == 0;
    info->is_readable = 1;  // DOS has no right to read
    info->volume_error = 0;
    info->not_durable = 0;
    info->permissions = info->owner = info->group = 0;
    info->others_may_write = info->owned_by_another = info->is_immutable = 0;  // DOS has no owners
    info->modified = 0;
    info->has_id = 0;  // DOS cannot tell two names of one file apart; it has no links
    info->links = 1;
    // The size, from the directory entry: find first (4Eh) into a transfer area of our own.
    static uint8_t dta[43];
    dos_registers set_dta = {0x1A00, 0, 0, offset_of(dta), 0};
    int21(&set_dta);
    dos_registers find = {0x4E00, 0, 0x37, offset_of(path), 0};  // every kind of entry but a volume label
    int found = call(&find);
    if (found < 0) return found;
    info->size = dta[0x1A] | (static_cast<uint32_t>(dta[0x1B]) << 8) | (static_cast<uint32_t>(dta[0x1C]) << 16) |
                 (static_cast<uint32_t>(dta[0x1D]) << 24);
    return 1;
}

int find_ignoring_case(const char *, char *, size_t) { return 0; }

// DOS runs one program at a time.
int lock_file(const char *) { return FILE_NO_LOCKS; }
int identify(int, file_id *) { return 0; }
int identify_name(const char *, file_id *) { return 0; }
int stop_requested(void) { return dos_break_requested; }
void pause(unsigned) {}  // nothing else runs meanwhile, so nothing would change

// DOS has nothing to share a folder with while the run holds it: its names serve as they are.
int hold_folder(const char *) { return 0; }
void release_folder(void) {}

int rename_no_replace(const char *from, const char *to, int *left) {
    // DOS refuses to rename onto a name that stands, and its one call leaves nothing behind.
    *left = 0;
    dos_registers r = {0x5600, 0, 0, offset_of(from), offset_of(to)};
    int result = call(&r);
    return result < 0 ? result : 0;
}

// A new file is only ever the rewrite of the text that the run keeps beside it as "$gorlu$":
// it takes that file's hidden and system attributes, never read-only (the tool refuses such a
// file), and is marked archive: it changed, and a backup is to take it. They are given at the
// create, the one moment every DOS file system honours (DOSBox's FAT images ignore 4301h).
int create_new(const char *path) {
    if (dos_break_requested) return FILE_INTERRUPTED;
    char source[PATH_BUFFER_SIZE];
    size_t folder = 0, length = 0;
    for (; path[length]; ++length)
        if (path[length] == '\\' || path[length] == '/' || path[length] == ':') folder = length + 1;
    if (folder + sizeof TEMP_FILE_NAME > sizeof source) return -DOS_PATH_NOT_FOUND;
    __builtin_memcpy(source, path, folder);
    __builtin_memcpy(source + folder, TEMP_FILE_NAME, sizeof TEMP_FILE_NAME);
    dos_registers get = {0x4300, 0, 0, offset_of(source), 0};
    int found = call(&get);
    if (found < 0 && found != -DOS_FILE_NOT_FOUND) return found;
    uint16_t kept = found < 0 ? 0 : static_cast<uint16_t>(get.cx & (DOS_ATTRIBUTE_HIDDEN | DOS_ATTRIBUTE_SYSTEM));
    dos_registers r = {0x5B00, 0, static_cast<uint16_t>(kept | DOS_ATTRIBUTE_ARCHIVE), offset_of(path), 0};
    return call(&r);  // create, failing if it stands
}

int open_read(const char *path) { return dos_break_requested ? FILE_INTERRUPTED : on_path(0x3D00, path); }

int32_t read_bytes(int handle, uint8_t *bytes, uint32_t count) {
    if (dos_break_requested) return FILE_INTERRUPTED;
    dos_registers r = {0x3F00, static_cast<uint16_t>(handle), static_cast<uint16_t>(count), offset_of(bytes), 0};
    return call(&r);
}

int write_bytes(int handle, const uint8_t *bytes, uint32_t count) {
    if (dos_break_requested) return FILE_INTERRUPTED;
    dos_registers r = {0x4000, static_cast<uint16_t>(handle), static_cast<uint16_t>(count), offset_of(bytes), 0};
    int written = call(&r);
    if (written < 0) return written;
    if (static_cast<uint32_t>(written) == count) return 0;
    // A full disk shows as a short write, with no error; so may a sector failed meanwhile.
    return dos_critical_error ? critical_error() : -DOS_DISK_FULL;
}

int copy_attributes(int, int, const file_info *) { return 0; }  // given at the create; no owner or bits
int create_like(const char *path, int, const file_info *, int *giving_error) {
    *giving_error = 0;
    return create_new(path);
}
int sync_file(int handle) { return dos_break_requested ? FILE_INTERRUPTED : on_handle(0x6800, handle); }
int close_file(int handle) { return on_handle(0x3E00, handle); }
// The commit of a file (68h) does not write the folder's entries: a disk reset flushes all of
// DOS's buffers, those of the directory sectors among them.
int sync_folder(const char *) {
    dos_registers r = {0x0D00, 0, 0, 0, 0};
    // 0Dh returns no error, but a critical error met while it writes a buffer out means that
    // buffer is not on the disk: the names are not durable.
    call(&r);
    return dos_critical_error ? critical_error() : 0;
}
int remove_file(const char *path) {
    int result = on_path(0x4100, path);
    return result < 0 ? result : 0;
}

// Filled by field name, so that no two entries can change places unnoticed; constexpr, so
// that the table is constant data and needs no constructor.
constexpr file_services fill_dos_services() {
    file_services services{};
    services.hold_folder = hold_folder;
    services.release_folder = release_folder;
    services.folder_shared = no_shared_folders;
    services.stat_file = stat_file;
    services.find_ignoring_case = find_ignoring_case;
    services.rename_no_replace = rename_no_replace;
    services.lock = lock_file;
    services.identify = identify;
    services.identify_name = identify_name;
    services.stop_requested = stop_requested;
    services.create_new = create_new;
    services.create_like = create_like;
    services.open_read = open_read;
    services.unchanged_since = cannot_tell_changes;
    services.read = read_bytes;
    services.write = write_bytes;
    services.copy_attributes = copy_attributes;
    services.carries_attributes = no_owners_to_carry;
    services.sync = sync_file;
    services.close = close_file;
    services.sync_folder = sync_folder;
    services.remove = remove_file;
    services.error_text = dos_error_text;
    services.pause = pause;
    return services;
}

constexpr file_services dos_services = fill_dos_services();

}  // namespace

const file_services *platform_file_services(void) { return &dos_services; }
