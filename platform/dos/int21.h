// Calls into DOS (int 21h) from a .COM program, where every pointer is an offset in the one
// segment that DS and ES already name.
#ifndef GORLURW_PLATFORM_DOS_INT21_H
#define GORLURW_PLATFORM_DOS_INT21_H

#include <stdint.h>

struct dos_registers {
    uint16_t ax, bx, cx, dx, di;
};

// Calls int 21h with r and stores the registers it returns. Returns 1 if DOS set the carry
// flag (failure, its error code in ax), else 0.
static inline int int21(dos_registers *r) {
    uint8_t carry;
    // DOS keeps only the 16-bit halves of the registers it saves; a TSR or BIOS below it may
    // change the upper halves of ESI and EBP, which the compiled code keeps 32-bit values in.
    asm volatile("pushl %%esi\n\tpushl %%ebp\n\tint $0x21\n\tpopl %%ebp\n\tpopl %%esi\n\tsetc %0"
                 : "=qm"(carry), "+a"(r->ax), "+b"(r->bx), "+c"(r->cx), "+d"(r->dx), "+D"(r->di)
                 :
                 : "memory", "cc");
    return carry;
}

static inline uint16_t offset_of(const void *p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

#endif
