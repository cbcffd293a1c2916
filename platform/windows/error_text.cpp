// Short reasons for the Windows error codes that a run may meet.
#include "error_text.h"

#include <windows.h>

#include "file_services.h"

namespace {

// Shared by each call that falls through to the number: the pointer returned stays valid, but the
// next such code overwrites its text. The longest text fits: 14 characters of head, 10 digits of a
// 32-bit number and the terminating zero make 25.
char unknown_error[32];

}  // namespace

// Tries the services' own refusals first, then the text common to the services, and last the
// Windows codes, whose sign is turned back for the switch: -5 is looked up as 5, access denied.
const char *windows_error_text(int error) {
    if (error == FILE_LOCKED)
        return "another program holds it open or locked (another gorlurw rewriting it, or a program writing it)";
    if (error == WINDOWS_HAS_STREAMS)
        return "the old file has named streams (dir /R lists them), which gorlurw does not carry over: remove them first";
    if (error == WINDOWS_HAS_EAS) return "the old file has extended attributes, which gorlurw does not carry over";
    if (error == WINDOWS_WINE_WIDENS)
        return "under wine no new file can have its permissions without giving its group what its owner has (the Linux"
               " build keeps them)";
    if (const char *text = seam_error_text(error)) return text;
    switch (-error) {
    case ERROR_INVALID_FUNCTION: return "not supported by the file system";
    case ERROR_FILE_NOT_FOUND: return "file not found";
    case ERROR_PATH_NOT_FOUND: return "path not found";
    // Also reported by the services themselves, when their handle slots or their table of wide ids
    // are full.
    case ERROR_TOO_MANY_OPEN_FILES: return "too many open files";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_INVALID_HANDLE: return "invalid handle";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "not enough memory";
    case ERROR_INVALID_DRIVE: return "invalid drive";
    case ERROR_WRITE_PROTECT: return "disk write-protected";
    case ERROR_NOT_READY: return "drive not ready";
    case ERROR_CRC: return "data error (CRC)";
    case ERROR_WRITE_FAULT: return "write fault";
    case ERROR_READ_FAULT: return "read fault";
    // Also stands for a call that failed while GetLastError gave 0.
    case ERROR_GEN_FAILURE: return "general failure";
    // Taking the lock turns this code into FILE_LOCKED, so this shorter reason serves other calls,
    // such as an open for deleting.
    case ERROR_SHARING_VIOLATION: return "another program is using it";
    case ERROR_LOCK_VIOLATION: return "another program has locked part of it";
    // A write that put fewer bytes than asked is reported as disk full too.
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL: return "disk full";
    case ERROR_NOT_SUPPORTED: return "not supported";
    case ERROR_BAD_NETPATH: return "network path not found";
    case ERROR_NETNAME_DELETED: return "network name no longer available";
    case ERROR_UNEXP_NET_ERR: return "unexpected network error";
    case ERROR_BAD_NET_NAME: return "network name not found";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return "file exists";
    case ERROR_INVALID_PARAMETER: return "invalid parameter";
    case ERROR_INVALID_NAME: return "invalid name";
    case ERROR_FILENAME_EXCED_RANGE: return "name too long";
    case ERROR_DIRECTORY: return "not a folder";
    case ERROR_CANT_ACCESS_FILE: return "cannot access the file";
    case ERROR_DELETE_PENDING: return "being deleted";
    case ERROR_IO_DEVICE: return "I/O device error";
    case ERROR_ENCRYPTION_FAILED: return "cannot encrypt it";
    default: break;
    }
    // "Windows error N", for a code this table does not name.
    static const char HEAD[] = "Windows error ";
    char digits[12];
    unsigned n = static_cast<unsigned>(-error), count = 0;
    // Digits come out last first, 1450 as 0, 5, 4, 1, so they are copied backwards below. The body
    // runs once even for 0, which gives one digit.
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    size_t at = 0;
    for (; HEAD[at]; ++at) unknown_error[at] = HEAD[at];
    while (count > 0) unknown_error[at++] = digits[--count];
    // Needed at each call: after 1450, a 995 without it would read 9950.
    unknown_error[at] = '\0';
    return unknown_error;
}
