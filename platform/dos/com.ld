/* A flat .COM program: one segment, loaded at offset 0x100, after the PSP. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

__psp = 0;  /* the Program Segment Prefix, for the command tail */

SECTIONS
{
    . = 0x100;
    .text : { *(.text.start) *(.text .text.*) }
    .rodata : { *(.rodata.start) *(.rodata .rodata.*) }
    .init_array : { __init_array_start = .; KEEP(*(.init_array .init_array.*)) __init_array_end = .; }
    .data : { *(.data .data.*) }
    .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.*) *(COMMON) __bss_end = .; }
    /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) }
}

/* The start-up code runs no constructors: there must be none. */
ASSERT(__init_array_end == __init_array_start, "gorlurw.com: global constructors are not run")
/* The stack grows down from 0xFFFE, below the buffers in .bss (the reader's and writer's
   blocks are static); the deepest calls need well under 16 KiB of it. */
ASSERT(__bss_end <= 0xFFFE - 0x4000, "gorlurw.com: less than 16 KiB left for the stack")
