// The ways the processor check can send the piece loop, each forced by taking away what the
// processor is asked for (0: as the processor has it, 2: taken to be missing). On a processor
// without a feature, the ways that ask for it fall back to the next one down.
#ifndef GORLURW_TESTS_PROCESSOR_WAYS_H
#define GORLURW_TESTS_PROCESSOR_WAYS_H

#include "window_rule.h"

struct processor_way {
    const char *name;
    int walk, wide, shuffle;  // the line walk's BMI, AVX2's masks, SSSE3's byte shuffle
};

const processor_way PROCESSOR_WAYS[] = {
    {"the line walk", 0, 0, 0},
    {"AVX2 without the line walk", 2, 0, 0},
    {"the byte shuffle without AVX2", 2, 2, 0},
    {"SSE2 alone", 2, 2, 2},
};

inline void take_processor_way(const processor_way &way) {
#ifdef HAVE_WINDOW_RULE
    line_walk_known = way.walk;
    wide_masks_known = way.wide;
    byte_shuffle_known = way.shuffle;
#else
    (void)way;
#endif
}

// Back to asking the processor.
inline void take_every_processor_way() { take_processor_way(PROCESSOR_WAYS[0]); }

#endif
