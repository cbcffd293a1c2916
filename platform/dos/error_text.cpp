// The words for DOS's error codes, as DOS's own messages give them.
#include "error_text.h"

#include "file_services.h"

namespace {

// DOS's own words for its error codes (01h to 5Ah), null where it defines none.
// clang-format off
const char *const DOS_ERRORS[] = {
    /* 00h */ nullptr, "invalid function", "file not found", "path not found", "too many open files", "access denied",
    /* 06h */ "invalid handle", "memory control blocks destroyed",
    /* 08h */ "not enough memory", "invalid memory block address", "invalid environment", "invalid format",
    /* 0Ch */ "invalid access code", "invalid data", nullptr, "invalid drive",
    /* 10h */ "cannot remove the current directory", "not the same device", "no more files", "disk write-protected",
    /* 14h */ "unknown unit", "drive not ready", "unknown command", "data error (CRC)",
    /* 18h */ "bad request structure length", "seek error", "unknown media type", "sector not found",
    /* 1Ch */ "printer out of paper", "write fault", "read fault", "general failure",
    /* 20h */ "sharing violation", "lock violation", "invalid disk change", "FCB unavailable",
    /* 24h */ "sharing buffer overflow", "code page mismatch", "end of input", "disk full",
    /* 28h */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 30h */ nullptr, nullptr, "network request not supported", "remote computer not listening",
    /* 34h */ "duplicate name on the network", "network name not found", "network busy",
    /* 37h */ "network device no longer exists",
    /* 38h */ "network command limit exceeded", "network adapter hardware error",
    /* 3Ah */ "incorrect response from the network", "unexpected network error", "incompatible remote adapter",
    /* 3Dh */ "print queue full", "no room for the print file", "print file deleted",
    /* 40h */ "network name deleted", "network access denied", "network device type incorrect",
    /* 43h */ "network name not found", "network name limit exceeded", "network session limit exceeded",
    /* 46h */ "temporarily paused", "network request not accepted",
    /* 48h */ "redirection paused", "invalid network version", "account expired", "password expired",
    /* 4Ch */ "login not allowed at this time", "network disk limit exceeded", "not logged in", nullptr,
    /* 50h */ "file exists", nullptr, "cannot make the directory", "fail on critical error", "too many redirections",
    /* 55h */ "duplicate redirection", "invalid password", "invalid parameter",
    /* 58h */ "network write fault", "function not supported on the network",
    /* 5Ah */ "required system component not installed",
};
// A device driver's words for a critical error's code (00h to 0Fh), null where it has none.
const char *const CRITICAL_ERRORS[] = {
    /* 00h */ "disk write-protected", "unknown unit", "drive not ready", "unknown command", "data error (CRC)",
    /* 05h */ "bad request", "seek error", "unknown media type",
    /* 08h */ "sector not found", "printer out of paper", "write fault", "read fault", "general failure", nullptr,
    /* 0Eh */ nullptr, "invalid disk change",
};
// clang-format on

// "what NNh" (two hex digits, or four for a larger code), for a code that has no words.
const char *numbered(const char *what, unsigned code) {
    static char text[32];
    static const char HEX[] = "0123456789ABCDEF";
    size_t length = 0;
    while (what[length]) {
        text[length] = what[length];
        ++length;
    }
    text[length++] = ' ';
    for (int shift = code > 0xFF ? 12 : 4; shift >= 0; shift -= 4) text[length++] = HEX[(code >> shift) & 15];
    text[length++] = 'h';
    text[length] = '\0';
    return text;
}

}  // namespace

const char *dos_error_text(int error) {
    if (const char *text = seam_error_text(error)) return text;
    int critical = -error - CRITICAL_ERROR_BASE;
    if (critical >= 0) {
        unsigned code = static_cast<unsigned>(critical);  // the handler keeps only DI's low byte
        const char *text = code < sizeof CRITICAL_ERRORS / sizeof *CRITICAL_ERRORS ? CRITICAL_ERRORS[code] : nullptr;
        return text ? text : numbered("critical error", code);
    }
    unsigned code = static_cast<unsigned>(-error);
    const char *text = code < sizeof DOS_ERRORS / sizeof *DOS_ERRORS ? DOS_ERRORS[code] : nullptr;
    return text ? text : numbered("DOS error", code & 0xFFFF);
}
