/*
 * Takes over two DOS interrupt vectors for the length of a run and turns what arrives there into
 * two variables that the file services read. Installing keeps the old vectors and points both at
 * the assembly below; restoring puts the old ones back. A critical error leaves its code in
 * dos_critical_error and makes the interrupted DOS call fail, while a break only sets a flag and
 * lets the call go on. The file services' call() clears the error before int 21h and looks at it
 * when the carry comes back set.
 */
#include "handlers.h"

#include "int21.h"

// Both handlers run with DS pointing wherever DOS left it: they reach the program's data
// through CS, which is the program's one segment.
asm(R"(
    .text
critical_error_handler:
    movw %di, %cs:dos_critical_error    # the low byte of DI is the driver's error code
    movb $0, %cs:dos_critical_error+1
    incw %cs:dos_critical_error
    testb $0x08, %ah                    # may the call fail?
    jnz 3f
# DOS turns a Fail that it does not allow into Abort, which would end the program mid-run.
# Instead the handler returns straight into the program, with the call failed, as programs did
# before DOS had Fail: it drops DOS's return address, takes back the registers that the
# program's int 21h had, and returns from that int 21h with the carry set. Only from the
# program's own int 21h, though: a cache or TSR that raises int 24h from its own code and stack
# gets Fail, by IRET, as DOS expects.
    pushw %ax
    pushw %si
    pushw %bp
    movw %sp, %bp                       # 0 bp, 2 si, 4 ax, 6 DOS's return, 12 the program's
    movw %ss, %si                       # registers, 30 the program's int 21h return
    movw %cs, %ax
    cmpw %ax, %si                       # the program's own stack
    jne 2f
    cmpw %ax, 32(%bp)                   # returning into the program
    jne 2f
    movw 30(%bp), %si
    cmpw $0x21cd, %cs:-2(%si)           # just after an int 21h
    jne 2f
    popw %bp
    popw %si
    popw %ax
    addw $6, %sp
    popw %ax
    popw %bx
    popw %cx
    popw %dx
    popw %si
    popw %di
    popw %bp
    popw %ds
    popw %es
# One harmless call above 0Ch: it ends MS-DOS's critical section, and FreeDOS, which runs the
# call after a direct return on its critical-error stack, runs it on this one, not the next
# real call (which may be the undo's rename).
    movb $0x19, %ah                     # current drive
    int $0x21
    pushw %bp
    movw %sp, %bp
    orb $1, 6(%bp)                      # the carry in the flags that the iret takes back
    popw %bp
    movw $0x53, %ax                     # "fail on int 24h", as DOS itself answers a Fail
    iretw
2:  popw %bp
    popw %si
    popw %ax
3:  movb $3, %al                        # Fail
    iretw
break_handler:
    movb $1, %cs:dos_break_requested
    iretw                               # go on with the interrupted call
)");

extern "C" {
// Nothing in this file clears it: once set, later opens, reads and writes return FILE_INTERRUPTED,
// while closing, renaming and removing still work, so an undo can run.
volatile uint8_t dos_break_requested;
// Sixteen bits, so that adding one to a low byte of FFh gives 100h and not the 0 that means no
// error. Code 0 is stored as 1, and critical_error() takes the one off again.
volatile uint16_t dos_critical_error;
// Declared only so that their addresses can be taken: both end in iret, so a plain call from C++
// would unbalance the stack. C linkage makes the names match the assembly labels.
void critical_error_handler(void);
void break_handler(void);
}

namespace {

struct far_pointer {
    uint16_t offset, segment;
} kept_23, kept_24;

// int 21h/35h answers in ES:BX; ES is put back, since string instructions rely on it.
far_pointer get_vector(uint8_t number) {
    uint16_t ax = static_cast<uint16_t>(0x3500 | number), bx, segment;
    // ES has to reach CX before the pop overwrites it.
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %%cx\n\tpopw %%es"
                 : "+a"(ax), "=b"(bx), "=c"(segment)
                 :
                 : "memory", "cc");
    return {bx, segment};
}

// int 21h/25h takes DS:DX.
void set_vector(uint8_t number, far_pointer vector) {
    // The inputs are all in registers before DS changes, so nothing is read from memory through
    // the wrong segment.
    asm volatile("pushw %%ds\n\tmovw %%bx, %%ds\n\tint $0x21\n\tpopw %%ds"
                 :
                 : "a"(static_cast<uint16_t>(0x2500 | number)), "d"(vector.offset), "b"(vector.segment)
                 : "memory", "cc");
}

uint16_t code_segment() {
    uint16_t segment;
    asm("movw %%cs, %0" : "=r"(segment));
    return segment;
}

}  // namespace

// Call it once: a second call would keep this program's own handlers as the old vectors.
void install_dos_handlers(void) {
    kept_23 = get_vector(0x23);
    kept_24 = get_vector(0x24);
    uint16_t cs = code_segment();
    set_vector(0x23, {offset_of(reinterpret_cast<const void *>(break_handler)), cs});
    set_vector(0x24, {offset_of(reinterpret_cast<const void *>(critical_error_handler)), cs});
}

// Needs install_dos_handlers first; until then the kept vectors are zero, and 0000:0000 would be
// installed.
void restore_dos_vectors(void) {
    // DOS also restores 22h to 24h from the PSP when a program ends; this does not rely on it.
    set_vector(0x23, kept_23);
    set_vector(0x24, kept_24);
}
