// Start-up of the .COM program. DOS loads it at offset 0x100 of one segment that CS, DS, ES
// and SS all name, with SP near the top; nothing else is set up for us.
asm(R"(
    .section .text.start, "ax"
    .globl _start
_start:
    cld
    movzwl %sp, %esp            # the upper half of ESP must be zero before 32-bit stack use
    movw 2, %ax                 # PSP:2, the first segment after the memory DOS gave us
    movw %cs, %bx
    subw %bx, %ax
    cmpw $0x1000, %ax           # the whole 64 KiB segment is needed
    jb 1f
    movw $__bss_start, %di      # DOS leaves whatever was in memory: clear .bss
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    call dos_main
    movb $0x4c, %ah             # exit with the status in AL
    int $0x21
1:  movw $2, %bx
    movw $short_of_memory_end - short_of_memory, %cx
    movw $short_of_memory, %dx
    movb $0x40, %ah
    int $0x21
    movw $0x4c02, %ax
    int $0x21

    .section .rodata.start, "a"
short_of_memory:
    .ascii "gorlurw: not enough memory\r\n"
short_of_memory_end:
)");
