// Prints the way the processor check sends the piece loop on this processor, by the names the
// tests force them by: run under emulated processor models, it shows that each model takes the
// way meant for it.
#include <stdio.h>

#include "processor_ways.h"

int main() {
#ifdef HAVE_WINDOW_RULE
    const int way = has_line_walk() ? 0 : has_wide_masks() ? 1 : has_byte_shuffle() ? 2 : 3;
    puts(PROCESSOR_WAYS[way].name);
#else
    puts("bytes one at a time");
#endif
    return 0;
}
