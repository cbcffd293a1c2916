// The Win32 calls whose answers depend on the file system under a file (its attributes, its
// reparse tag, its ids, encryption and compression, its security, streams and extended
// attributes, how a delete goes), in one table, so that a test can stand in for a file system
// that wine cannot make (NTFS with EFS, ReFS, a cloud-synced folder, Windows 7's deletes).
#ifndef GORLURW_PLATFORM_WINDOWS_SYSTEM_CALLS_H
#define GORLURW_PLATFORM_WINDOWS_SYSTEM_CALLS_H

#include <windows.h>
#include <winternl.h>

extern "C" NTSTATUS NTAPI RtlGetLastNtStatus(void);

struct windows_system_calls {
    decltype(&CreateFileW) create_file;
    decltype(&GetFileAttributesExW) get_file_attributes;
    decltype(&GetFileInformationByHandle) get_file_information;
    decltype(&GetFileInformationByHandleEx) get_file_information_ex;
    decltype(&SetFileInformationByHandle) set_file_information;
    decltype(&DeviceIoControl) device_io_control;
    decltype(&WriteFile) write_file;
    decltype(&GetKernelObjectSecurity) get_security;
    decltype(&SetKernelObjectSecurity) set_security;
    decltype(&NtQueryInformationFile) query_information_file;
    decltype(&RtlGetLastNtStatus) last_nt_status;
    const char *(*wine_version)(void);  // wine's version, null on Windows
};

// The calls a test has put in place of Windows's own; a null one is Windows's own. (A table
// of Windows's own would need a constructor, which a program without a C runtime never runs.)
extern windows_system_calls windows_calls;

#endif
