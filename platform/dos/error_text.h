// What a DOS error code, or a critical error's, says to the user.
#ifndef GORLURW_PLATFORM_DOS_ERROR_TEXT_H
#define GORLURW_PLATFORM_DOS_ERROR_TEXT_H

// A critical error that the int 24h handler failed is told as minus (this + the driver's code).
enum { CRITICAL_ERROR_BASE = 0x100 };

// The text for a file service's error code: DOS's words for its codes and for a critical
// error's, and the number where DOS defines none.
const char *dos_error_text(int error);

#endif
