/*
 * Decides on the first call, thread-safely, whether kernels run eight lanes wide, and keeps that
 * answer for the process.
 */
#include "pipeline/lanes.h"

#if defined(__SSE2__)
#include <cstdlib>
#include <cstring>

namespace tvx {

bool wide_lanes() {
    static const bool wide = [] {
        const char* asked = std::getenv("TAVIX_SIMD");
        if (asked && std::strcmp(asked, "sse2") == 0) return false;
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return wide;
}

}  // namespace tvx
#endif
