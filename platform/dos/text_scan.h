// DOS code goes byte by byte.
#ifndef GORLURW_PLATFORM_TEXT_SCAN_H
#define GORLURW_PLATFORM_TEXT_SCAN_H
#include "text_scan_bytewise.h"
#endif
