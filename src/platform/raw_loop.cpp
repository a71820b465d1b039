// The processor's own delay loop (TAPRIX_DELAY=loop). One out-of-line copy
// whose inner loop starts on a 64-byte boundary: a loop that straddles a
// cache line runs about twice as slowly on some processors, so copies inlined
// at different alignments gave units of different lengths in one sending.
#include "platform/delay_clock.h"

namespace taprix {

__attribute__((noinline)) void raw_delay_loop(int32_t unit_count) noexcept {
    if (unit_count <= 0) return;
#if defined(__x86_64__) || defined(__i386__)
    int32_t outer = unit_count;
    int32_t inner = 0;
    asm volatile(
        "1:\n\t"
        "movl $1000, %1\n\t"
        "jmp 2f\n\t"
        ".p2align 6\n"
        "2:\n\t"
        "decl %1\n\t"
        "jnz 2b\n\t"
        "decl %0\n\t"
        "jnz 1b\n\t"
        : "+r"(outer), "=&r"(inner)
        :
        : "cc");
#else
    // The empty asm keeps the compiler from dropping the iterations.
    for (int32_t count = 0; count < unit_count; ++count)
        for (int32_t inner = 0; inner < 1000; ++inner) asm volatile("" : "+r"(inner));
#endif
}

}  // namespace taprix
