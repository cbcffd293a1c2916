// Start-up of the .COM program. DOS loads it at offset 0x100 of one segment that CS, DS, ES
// and SS all name, with SP near the top; nothing else is set up for us.
//
// Everything up to the processor check is 8086 code (the assembler refuses anything else in
// it), so that an 8086 or a 286 says why it cannot run the program instead of running garbage;
// and every way out before that check works on DOS 1, which has neither 40h nor 4Ch.
#include "gorlurw_version.h"

// The rest of the program is packed: the name and release stay readable in the file.
asm(".section .rodata.start, \"a\"\n\t.ascii \"gorlurw " GORLURW_VERSION
    ", MIT licence, (c) 2026 the gorlurw authors\"\n\t.previous");

asm(R"(
    .section .text.start, "ax"
    .code16
    .arch i8086
    .globl _start
_start:
    cld
    movb $0x30, %ah             # DOS 1 leaves AL at 0
    int $0x21
    movw %ax, %bp               # AL the major version, AH the minor; kept for the ways out
    movw $0x81, %si             # a tail of blanks asks for nothing: status 1 on any machine
    movb 0x80, %cl
    xorb %ch, %ch
    cmpb $126, %cl              # unless DOS may have cut what it asked for, which is refused
    jae 4f
    jcxz 2f
1:  lodsb
    cmpb $' ', %al
    je 3f
    cmpb $'\t', %al
    je 3f
    cmpb $'\r', %al
    je 2f
    jmp 4f
3:  loop 1b
2:  xorw %dx, %dx
    movb $1, %bl
    jmp early_exit
4:  pushf                       # an 8086, 8088 or 80186 keeps flags bits 12 to 15 set
    popw %cx
    movw %cx, %ax
    andw $0x0fff, %ax
    pushw %ax
    popf
    pushf
    popw %ax
    andw $0xf000, %ax
    cmpw $0xf000, %ax
    je 5f
    movw %cx, %ax               # a 286 in real mode keeps bits 12 to 14 clear
    orw $0x7000, %ax
    pushw %ax
    popf
    pushf
    popw %ax
    pushw %cx                   # the flags as they were
    popf
    testw $0x7000, %ax
    jnz 6f
5:  pushw %cx
    popf
    movw $needs_386, %dx
    movw $needs_386_end - needs_386, %cx
    jmp failure_exit
6:  movw %bp, %ax               # 68h (commit) and an int 24h answer of Fail come with DOS 3.3
    cmpb $3, %al
    jb 7f
    ja 8f
    cmpb $30, %ah
    jae 8f
7:  movw $needs_dos_3, %dx
    movw $needs_dos_3_end - needs_dos_3, %cx
    jmp failure_exit
8:  movw 2, %ax                 # PSP:2, the first segment after the memory DOS gave us
    movw %cs, %bx
    subw %bx, %ax
    cmpw $__memory_paragraphs, %ax  # the program, its buffers and its stack (com.ld)
    jae checked
    movw $short_of_memory, %dx
    movw $short_of_memory_end - short_of_memory, %cx
failure_exit:
    movb $2, %bl
# Ends the program with status BL, after the message at DX (CX bytes, then a '$'), if any:
# on DOS 2 and later through stderr and 4Ch; on DOS 1 through 09h and int 20h.
early_exit:
    movw %bp, %ax
    cmpb $2, %al
    jb 9f
    testw %dx, %dx
    jz 1f
    pushw %bx
    movw $2, %bx
    movb $0x40, %ah
    int $0x21
    popw %bx
1:  movb %bl, %al
    movb $0x4c, %ah
    int $0x21
9:  testw %dx, %dx
    jz 1f
    movb $0x09, %ah
    int $0x21
1:  int $0x20

    .arch i386
    .code16gcc
checked:
    cld
    movw $__memory_top, %sp     # the stack at the top of what the program uses
    movzwl %sp, %esp            # the upper half of ESP must be zero before 32-bit stack use
    movb $0x4a, %ah             # and the rest of the memory back to DOS (ES is the PSP's)
    movw $__memory_paragraphs, %bx
    int $0x21
    .code16
# Everything after the start-up code is packed (pack_com.py): the stream is moved up, from its
# end down, to end at pack_info's second word, then unpacked forward to where it was linked.
    movw pack_info, %cx         # the stream's length
    movw pack_info + 2, %di     # where it is to end
    movw $__packed_start, %si
    addw %cx, %si
    decw %si
    decw %di
    std
    rep movsb
    cld
    incw %di
    movw %di, %si
    movw $__packed_start, %di
1:  lodsb                       # eight items' flags
    movb %al, %dl
    movb $8, %dh
2:  cmpw $__packed_end, %di
    jae 4f
    shrb $1, %dl
    jnc 3f
    movsb                       # a literal
    jmp 5f
3:  lodsw                       # a match: 12 bits back, 4 bits of length less 3
    movw %ax, %bx
    andw $0x0fff, %bx
    movb %ah, %cl
    shrb $4, %cl
    xorb %ch, %ch
    addw $3, %cx
    pushw %si
    movw %di, %si
    subw %bx, %si
    rep movsb
    popw %si
5:  decb %dh
    jnz 2b
    jmp 1b
4:
    .code16gcc
    movw $__bss_start, %di      # DOS leaves whatever was in memory: clear .bss
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    call dos_main
    movb $0x4c, %ah             # exit with the status in AL
    int $0x21

    .section .rodata.start, "a"
    .balign 2
    .globl pack_info
pack_info:                      # the packed stream's length and end, set by pack_com.py
    .ascii "PACK"
needs_386:
    .ascii "gorlurw: needs a 386 or later\r\n"
needs_386_end:
    .ascii "$"
needs_dos_3:
    .ascii "gorlurw: needs DOS 3.3 or later\r\n"
needs_dos_3_end:
    .ascii "$"
short_of_memory:
    .ascii "gorlurw: not enough memory\r\n"
short_of_memory_end:
    .ascii "$"
)");
