# FAULT.COM: runs a DOS program as a child with a fault at the Nth int 21h call of one function.
#   FAULT FF NNNN K EE PROGRAM ARGUMENTS
# FF: the function (AH, two hex digits); NNNN: which call of it (hex, from 1; 0 for none);
# K: A fail it with error EE (carry set, AX = EE); S a short write (nothing written, no error);
#    L a write one byte short (all but the last byte written, no error);
#    B a critical error EE through int 24h, a Fail answered as MS-DOS does, with the function's
#    own code (05h for a write, 02h for a lookup...); X the same with 53h; E the same where DOS
#    allows no Fail, which DOS then turns into Abort; O a critical error EE where no Fail is
#    allowed, raised as a cache or TSR would from a frame that is not the child's int 21h (NNNN
#    high byte 0: on the launcher's own stack, 1: on the child's, with the launcher's CS:IP,
#    2: on the child's, returning into the child but not just after an int 21h), after which
#    the call goes through; C Ctrl-Break through int 23h; D end the child there
#    with 4Ch (status 9), as a reset would; V (FF unused) answer 30h with NNNN as AL major, AH
#    minor from the high and low byte, and below 2 refuse every call above 2Eh as DOS 1 does;
#    M (FF unused) take all memory but NNNN paragraphs before the child is loaded; R (FF unused)
#    send the child's handle 2 to the file STDERR.TXT in the current directory.
# Writes "F" to standard output if the fault was met, "-" if not, then "!" if the child took
# it wrongly: after a direct return from int 24h its next call was not a harmless one (19h),
# or a frame not its own was not answered Fail by IRET. Exits with the child's status.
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
    cmpb $'O', 1(%si)
    jne 1f
    movb %dh, variant               # O: the high byte says where the frame is, the low the call
    movb $0, countdown + 1
1:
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
2:  cmpb $'R', kind
    jne 2f
    movb $0x3c, %ah                 # handle 2 to a file, as a shell's 2> does
    xorw %cx, %cx
    movw $stderr_name, %dx
    int $0x21
    jc give_up
    movw %ax, stderr_file
    movb $0x45, %ah                 # keep the old handle 2
    movw $2, %bx
    int $0x21
    jc give_up
    movw %ax, stderr_kept
    movb $0x46, %ah
    movw stderr_file, %bx
    movw $2, %cx
    int $0x21
    jc give_up
    movb $1, fired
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
    movb $0, watching
    cmpb $'R', kind
    jne 1f
    movb $0x46, %ah                 # handle 2 back as it was
    movw stderr_kept, %bx
    movw $2, %cx
    int $0x21
    movb $0x3e, %ah
    movw stderr_kept, %bx
    int $0x21
    movb $0x3e, %ah
    movw stderr_file, %bx
    int $0x21
1:  movb $0, kind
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
    cmpb $0, wrong
    je 6f
    movb $'!', %dl
    movb $0x02, %ah
    int $0x21
6:  movb $0x4d, %ah                 # the child's status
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
    cmpb $0, %cs:pending            # the handler took a frame not its own for its int 21h
    je 1f
    movb $0, %cs:pending
    movb $1, %cs:wrong
1:  cmpb $0, %cs:watching           # the first call after a direct return from int 24h
    je 1f
    movb $0, %cs:watching
    cmpb $0x19, %ah
    je 1f
    movb $1, %cs:wrong
1:  cmpb $'V', %cs:kind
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
    cmpb $'L', %cs:kind
    je one_byte_short
    cmpb $'B', %cs:kind
    je critical_error
    cmpb $'X', %cs:kind
    je critical_error
    cmpb $'E', %cs:kind
    je critical_error
    cmpb $'O', %cs:kind
    je foreign_frame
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
one_byte_short:
    jcxz chain
    decw %cx                        # all but the last byte, and no error: DOS's word for a full disk
    pushf
    lcall *%cs:old21
    jc return_carry
    incw %cx
    jmp return_no_carry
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
    movb $0x5a, %ah                 # DOS leaves DI's high byte as it was: only its low byte counts
    movw %ax, %di
    movw $0x3902, %ax               # AH: disk error, write, fail/retry/ignore allowed; drive C:
    cmpb $'E', %cs:kind
    jne 1f
    movb $0x31, %ah                 # retry and ignore allowed, fail not
    movb $1, %cs:watching           # the handler returns into the child, not here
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
7:  cmpb $'X', %cs:kind
    jne 1f
    movw $0x53, %ax                 # Fail: "fail on int 24h", as 59h tells it
    jmp return_carry
1:  pushw %si                       # MS-DOS gives the function's own code instead
    movw $own_codes, %si
8:  cmpb $0, %cs:(%si)
    je 8f
    cmpb %cs:(%si), %ah
    je 8f
    addw $2, %si
    jmp 8b
8:  movb %cs:1(%si), %al
    movb $0, %ah
    popw %si
    jmp return_carry
9:  movw %cx, %ax                   # Ignore: the call looks done
    jmp return_no_carry
# A critical error raised by another program's code during the child's call: the handler must
# answer it Fail by IRET, whatever DOS allows, and not take the frame for the child's int 21h.
foreign_frame:
    cmpb $2, %cs:variant
    je inside_child
    movw %ax, %cs:child_ax
    movw %ss, %cs:child_ss
    movw %sp, %cs:child_sp
    cmpb $0, %cs:variant
    jne 1f
    movw %cs, %sp                   # the launcher's own stack
    movw %sp, %ss
    movw $foreign_stack_top, %sp
1:  pushf                           # a frame as DOS builds it, for a call from the launcher
    pushw %cs
    pushw $wrong_return
    pushw %es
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
    movw $0x3102, %ax               # a disk error on a write, fail not allowed; drive C:
    int $0x24
    cmpb $3, %al
    je 2f
    movb $1, %cs:wrong
2:  popw %ax
    popw %bx
    popw %cx
    popw %dx
    popw %si
    popw %di
    popw %bp
    popw %ds
    popw %es
    movw %cs:child_ss, %ss          # back on the child's stack, its call untouched: it goes through
    movw %cs:child_sp, %sp
    jmp chain
wrong_return:                       # the handler took the frame for the child's: it is wrong
    movb $1, %cs:wrong
    movw %cs:child_ss, %ss
    movw %cs:child_sp, %sp
    movw %cs:child_ax, %ax
    jmp chain
# The frame returns into the child, at its int 21h instruction itself (two bytes back), which
# does not follow one: a handler that wrongly returns there makes the child issue the call
# again, which the hook notes (pending) and lets through.
inside_child:
    popw %cs:real_ip                # the child's int 21h frame, to be rebuilt after
    popw %cs:real_cs
    popw %cs:real_flags
    pushw %cs:real_flags
    pushw %cs:real_cs
    subw $2, %cs:real_ip
    pushw %cs:real_ip
    addw $2, %cs:real_ip
    pushw %es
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
    movw $0x3102, %ax               # a disk error on a write, fail not allowed; drive C:
    movb $1, %cs:pending
    int $0x24
    movb $0, %cs:pending
    cmpb $3, %al
    je 1f
    movb $1, %cs:wrong
1:  popw %ax
    popw %bx
    popw %cx
    popw %dx
    popw %si
    popw %di
    popw %bp
    popw %ds
    popw %es
    addw $6, %sp
    pushw %cs:real_flags
    pushw %cs:real_cs
    pushw %cs:real_ip
    jmp chain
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

# What MS-DOS returns for a failed critical error, by function: its first allowed code.
own_codes:  .byte 0x3d, 0x05, 0x3f, 0x05, 0x40, 0x05, 0x41, 0x05, 0x5b, 0x05, 0x3c, 0x05
            .byte 0x3e, 0x06, 0x68, 0x06, 0x43, 0x02, 0x4e, 0x02, 0x56, 0x03, 0, 0x05
stderr_name: .asciz "STDERR.TXT"
stderr_file: .word 0
stderr_kept: .word 0
variant:    .byte 0
pending:    .byte 0
real_ip:    .word 0
real_cs:    .word 0
real_flags: .word 0
watching:   .byte 0
wrong:      .byte 0
child_ax:   .word 0
child_ss:   .word 0
child_sp:   .word 0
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
            .fill 256, 1, 0
foreign_stack_top:
