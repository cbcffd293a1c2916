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
    jz 1f
    movb $3, %al                        # Fail
    iretw
# DOS turns a Fail that it does not allow into Abort, which would end the program mid-run.
# Instead the handler returns straight into the program, with the call failed, as programs did
# before DOS had Fail: it drops DOS's return address, takes back the registers that the
# program's int 21h had, and returns from that int 21h with the carry set. DOS is then settled
# again by the next call above 0Ch, which is every call the program makes.
1:  addw $6, %sp
    popw %ax
    popw %bx
    popw %cx
    popw %dx
    popw %si
    popw %di
    popw %bp
    popw %ds
    popw %es
    pushw %bp
    movw %sp, %bp
    orb $1, 6(%bp)                      # the carry in the flags that the iret takes back
    popw %bp
    movw $0x53, %ax                     # "fail on int 24h", as DOS itself answers a Fail
    iretw
break_handler:
    movb $1, %cs:dos_break_requested
    iretw                               # go on with the interrupted call
)");

extern "C" {
volatile uint8_t dos_break_requested;
volatile uint16_t dos_critical_error;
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
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %%cx\n\tpopw %%es"
                 : "+a"(ax), "=b"(bx), "=c"(segment)
                 :
                 : "memory", "cc");
    return {bx, segment};
}

// int 21h/25h takes DS:DX.
void set_vector(uint8_t number, far_pointer vector) {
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

void install_dos_handlers(void) {
    kept_23 = get_vector(0x23);
    kept_24 = get_vector(0x24);
    uint16_t cs = code_segment();
    set_vector(0x23, {offset_of(reinterpret_cast<const void *>(break_handler)), cs});
    set_vector(0x24, {offset_of(reinterpret_cast<const void *>(critical_error_handler)), cs});
}

void restore_dos_vectors(void) {
    // DOS also restores 22h to 24h from the PSP when a program ends; this does not rely on it.
    set_vector(0x23, kept_23);
    set_vector(0x24, kept_24);
}
