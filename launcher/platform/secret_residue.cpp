#include "secret_residue.h"

#include <alloca.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Deeper than any call chain below the caller reaches (measured: about 30 KiB from start-up
// to the secret's hand-over, the dynamic linker's own work included).
constexpr size_t STACK_DEPTH = 64 * 1024;
constexpr size_t SMALLEST_PAGE = 4096;

// How many bytes below `from`, at most `depth`, the stack has mapped. Every page the calls
// before used is among them (the stack keeps the pages it grew into), and a small stack limit
// (ulimit -s) may refuse to map more: writing there would end the process with SIGSEGV.
size_t mapped_stack_below(uintptr_t from, size_t depth) {
    const uintptr_t page = static_cast<uintptr_t>(getpagesize());
    const uintptr_t deepest = from - depth;
    uintptr_t bottom = from & ~(page - 1);
    unsigned char resident[STACK_DEPTH / SMALLEST_PAGE + 1];
    uintptr_t whole = deepest & ~(page - 1);
    if (mincore(reinterpret_cast<void*>(whole), bottom - whole, resident) == 0) return depth;
    // mincore fails on any range that reaches past a mapping: find the lowest mapped page.
    while (bottom - page >= whole &&
           mincore(reinterpret_cast<void*>(bottom - page), page, resident) == 0) {
        bottom -= page;
    }
    return bottom > deepest ? static_cast<size_t>(from - bottom) : depth;
}

// Zero-fills the mapped stack below this frame, down to STACK_DEPTH. The block is wiped
// through a volatile pointer, without a call: no frame of a callee lies below it, so it may
// reach the lowest mapped page.
__attribute__((noinline)) void wipe_stack_below(void) {
    unsigned char here;
    size_t depth = mapped_stack_below(reinterpret_cast<uintptr_t>(&here), STACK_DEPTH);
    // This frame's own bytes lie between `here` and the block; keep clear of them.
    depth = depth > 256 ? (depth - 256) & ~size_t{7} : 0;
    volatile uint64_t* block = static_cast<volatile uint64_t*>(alloca(depth));
    for (size_t i = 0; i < depth / sizeof *block; ++i) block[i] = 0;
    // Keeps the block, and so the wipe, in place.
    asm volatile("" : : "r"(block) : "memory");
}

// glibc's copies run through xmm/ymm/zmm registers, zmm16-31 included on AVX-512 machines;
// the next lazily bound call would store whatever they hold on the stack.
__attribute__((noinline)) void wipe_vector_registers(void) {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f")) {
        asm volatile(
            "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
            "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
            "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
            "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
            "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
            "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
            "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
            "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31\n\t"
            "vzeroall" ::
                : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                  "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    } else if (__builtin_cpu_supports("avx")) {
        asm volatile("vzeroall" ::
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                           "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    } else {
        asm volatile(
            "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
            "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
            "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
            "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
            "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
            "pxor %%xmm15, %%xmm15" ::
                : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                  "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    }
#endif
}

}  // namespace

void wipe_secret_residue(void) {
    wipe_stack_below();
    wipe_vector_registers();
}
