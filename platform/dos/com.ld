/* A flat .COM program: one segment, loaded at offset 0x100, after the PSP. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

__psp = 0;  /* the Program Segment Prefix, for the command tail */

SECTIONS
{
    . = 0x100;
    /* The start-up code and its messages, which run before the rest is unpacked. */
    .start : { *(.text.start) *(.rodata.start) }
    __packed_start = .;
    .text : { *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .init_array : { __init_array_start = .; KEEP(*(.init_array .init_array.*)) __init_array_end = .; }
    .data : { *(.data .data.*) }
    __packed_end = .;
    .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.*) *(COMMON) __bss_end = .; }
    /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) }
}

/* The start-up code runs no constructors: there must be none. */
ASSERT(__init_array_end == __init_array_start, "gorlurw.com: global constructors are not run")
/* The memory the program asks DOS for: code, data, the buffers in .bss (the reader's and
   writer's blocks are static) and, above them, the stack. The deepest calls need under 2 KiB
   of it; the rest is for the interrupts and resident programs that run on it. */
__stack_size = 0x2000;
__memory_top = ALIGN(__bss_end, 16) + __stack_size;
__memory_paragraphs = __memory_top / 16;
/* The DOS document promises that 44 KiB of free memory is enough, the PSP included. */
ASSERT(__memory_top <= 0xB000, "gorlurw.com: needs more than the 44 KiB that its document promises")
