# FAULT.COM: runs a DOS program as a child with a fault at the Nth int 21h call of one function.
#   FAULT FF NNNN K EE PROGRAM ARGUMENTS
# FF: the function (AH, two hex digits); NNNN: which call of it (hex, from 1; 0 for none);
# K: A fail it with error EE (carry set, AX = EE); S a short write (nothing written, no error);
#    B a critical error EE through int 24h, answered as DOS would; E the same where DOS allows no
#    Fail, which DOS then turns into Abort; C Ctrl-Break through int 23h; D end the child there
#    with 4Ch (status 9), as a reset would; V (FF unused) answer 30h with NNNN as AL major, AH
#    minor from the high and low byte, and below 2 refuse every call above 2Eh as DOS 1 does;
#    M (FF unused) take all memory but NNNN paragraphs before the child is loaded.
# Writes "F" to standard output if the fault was met, "-" if not; exits with the child's status.
    .code16
    .text
    .globl _start
_start:
    cld
    movw $stack_top, %sp
    movw $0x4a00, %ax               # keep 4 KiB, so that the child can be loaded
    movw $0x100, %bx
    int $0x21
    jc give_up
    movw $0x82, %si                 # the tail, after its leading space
    movw $2, %cx
    call read_hex
    movb %dl, target
    incw %si
    movw $4, %cx
    call read_hex
    movw %dx, countdown
    incw %si
    lodsb
    movb %al, kind
    incw %si
    movw $2, %cx
    call read_hex
    movb %dl, error_code
    incw %si
    movw $child_path, %di
1:  lodsb
    cmpb $' ', %al
    je 2f
    cmpb $0x0d, %al
    je 3f
    stosb
    jmp 1b
3:  decw %si
2:  movb $0, (%di)
    movw $child_tail + 1, %di
    xorw %cx, %cx
4:  lodsb
    cmpb $0x0d, %al
    je 5f
    stosb
    incw %cx
    jmp 4b
5:  movb $0x0d, (%di)
    movb %cl, child_tail
    movw $0x3523, %ax               # keep int 23h's and int 24h's vectors: a child cut short
    int $0x21                       # leaves its own in them, pointing into freed memory
    movw %bx, old23
    movw %es, old23 + 2
    movw $0x3524, %ax
    int $0x21
    movw %bx, old24
    movw %es, old24 + 2
    movw $0x3521, %ax               # keep int 21h's vector, and hook it
    int $0x21
    movw %bx, old21
    movw %es, old21 + 2
    pushw %ds
    popw %es
    movw $0x2521, %ax
    movw $hook, %dx
    int $0x21
    cmpb $'M', kind
    jne 2f
    movb $0x48, %ah                 # the largest free block, in BX
    movw $0xffff, %bx
    int $0x21
    subw countdown, %bx
    jbe 1f
    movb $0x48, %ah                 # taken; it goes when this program ends
    int $0x21
    movb $1, fired
1:  movw $0, countdown
2:  movw %cs, %ax
    movw %ax, tail_segment
    movw %ax, fcb1_segment
    movw %ax, fcb2_segment
    movw %sp, saved_sp
    movw $0x4b00, %ax               # run the child, past the hook
    movw $child_path, %dx
    movw $parameters, %bx
    pushf
    lcall *old21
    movw %cs, %bx                   # DOS keeps no registers across 4Bh
    movw %bx, %ds
    movw %bx, %es
    movw %bx, %ss
    movw saved_sp, %sp
    movw $0, countdown              # the parent's own calls are never faulted
    movb $0, kind
    pushw %ds
    movw $0x2523, %ax
    movw old23, %dx
    movw old23 + 2, %ds
    int $0x21
    popw %ds
    pushw %ds
    movw $0x2524, %ax
    movw old24, %dx
    movw old24 + 2, %ds
    int $0x21
    popw %ds
    pushw %ds
    movw $0x2521, %ax
    movw old21, %dx
    movw old21 + 2, %ds
    int $0x21
    popw %ds
    movb $'-', %dl
    cmpb $0, fired
    je 6f
    movb $'F', %dl
6:  movb $0x02, %ah
    int $0x21
    movb $0x4d, %ah                 # the child's status
    int $0x21
    movb $0x4c, %ah
    int $0x21
give_up:
    movw $0x4c7f, %ax
    int $0x21

# CX hex digits (upper case) at DS:SI into DX.
read_hex:
    xorw %dx, %dx
1:  lodsb
    subb $'0', %al
    cmpb $9, %al
    jbe 2f
    subb $7, %al
2:  shlw $4, %dx
    orb %al, %dl
    loop 1b
    ret

hook:
    cmpb $'V', %cs:kind
    je version
    cmpb %cs:target, %ah
    jne chain
    cmpw $0, %cs:countdown
    je chain
    decw %cs:countdown
    jnz chain
    movb $1, %cs:fired
    cmpb $'A', %cs:kind
    je fail_call
    cmpb $'S', %cs:kind
    je short_write
    cmpb $'B', %cs:kind
    je critical_error
    cmpb $'E', %cs:kind
    je critical_error
    cmpb $'C', %cs:kind
    je ctrl_break
    cmpb $'D', %cs:kind
    je cut
chain:
    ljmp *%cs:old21
fail_call:
    movb %cs:error_code, %al
    movb $0, %ah
return_carry:
    pushw %bp
    movw %sp, %bp
    orw $1, 6(%bp)
    popw %bp
    iret
short_write:
    xorw %ax, %ax
return_no_carry:
    pushw %bp
    movw %sp, %bp
    andw $0xfffe, 6(%bp)
    popw %bp
    iret
critical_error:
    pushw %es                       # as DOS does: the caller's registers, AX on top
    pushw %ds
    pushw %bp
    pushw %di
    pushw %si
    pushw %dx
    pushw %cx
    pushw %bx
    pushw %ax
    movb %cs:error_code, %al
    movb $0, %ah
    movw %ax, %di
    movw $0x3902, %ax               # AH: disk error, write, fail/retry/ignore allowed; drive C:
    cmpb $'E', %cs:kind
    jne 1f
    movb $0x31, %ah                 # retry and ignore allowed, fail not
1:  xorw %si, %si
    movw %si, %bp
    int $0x24
    cmpb $'E', %cs:kind             # DOS's rule: a Fail that it does not allow is Abort
    jne 2f
    cmpb $3, %al
    jne 2f
    movb $2, %al
2:  movb %al, %cs:answer
    popw %ax
    popw %bx
    popw %cx
    popw %dx
    popw %si
    popw %di
    popw %bp
    popw %ds
    popw %es
    cmpb $3, %cs:answer
    je 7f
    cmpb $1, %cs:answer
    je chain                        # Retry: the call goes through
    cmpb $0, %cs:answer
    je 9f
    movw $0x4c00, %ax               # Abort: DOS ends the program, status 0
    pushf
    lcall *%cs:old21
7:  movw $0x53, %ax                 # Fail
    jmp return_carry
9:  movw %cx, %ax                   # Ignore: the call looks done
    jmp return_no_carry
ctrl_break:
    int $0x23                       # the program's handler returns: the call goes on
    jmp chain
cut:
    movw $0x4c09, %ax
    pushf
    lcall *%cs:old21
version:
    cmpb $0x30, %ah
    jne 1f
    movb $1, %cs:fired
    movw %cs:countdown, %ax
    xchgb %al, %ah
    xorw %bx, %bx
    xorw %cx, %cx
    iret
1:  cmpb $2, %cs:countdown + 1
    jae chain
    cmpb $0x2e, %ah
    jbe chain
    movb $0, %al                    # DOS 1: a function it does not have does nothing
    iret

target:     .byte 0
kind:       .byte 0
error_code: .byte 0
fired:      .byte 0
answer:     .byte 0
countdown:  .word 0
old21:      .word 0, 0
old23:      .word 0, 0
old24:      .word 0, 0
saved_sp:   .word 0
parameters:
            .word 0                 # the environment: the parent's
            .word child_tail
tail_segment: .word 0
            .word fcb
fcb1_segment: .word 0
            .word fcb
fcb2_segment: .word 0
fcb:        .fill 37, 1, 0
child_tail: .fill 130, 1, 0
child_path: .fill 80, 1, 0
            .balign 2
            .fill 1024, 1, 0
stack_top:
