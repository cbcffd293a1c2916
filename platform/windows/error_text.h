// The reason for a Windows error code (negated, as the file services report it), short, as
// "access denied"; "Windows error N" for a code it does not name. Never null.
#ifndef GORLURW_PLATFORM_WINDOWS_ERROR_TEXT_H
#define GORLURW_PLATFORM_WINDOWS_ERROR_TEXT_H

const char *windows_error_text(int error);

#endif
