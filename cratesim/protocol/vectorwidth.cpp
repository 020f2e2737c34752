/*
 * Finds the widest vector width the processor supports, asking it once on first use, so that
 * validDataWords can choose its code by it.
 */
#include "vectorwidth.h"

namespace cratesim::protocol {

VectorWidth widestVectorWidth()
{
    static const VectorWidth widest = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f"))
            return VectorWidth::Avx512;
        if (__builtin_cpu_supports("avx2"))
            return VectorWidth::Avx2;
        return VectorWidth::Sse2;
    }();
    return widest;
}

std::vector<VectorWidth> supportedVectorWidths()
{
    std::vector<VectorWidth> widths;
    // The comparison needs enumerator values that rise with the width.
    for (const VectorWidth width : {VectorWidth::Sse2, VectorWidth::Avx2, VectorWidth::Avx512})
        if (int(width) <= int(widestVectorWidth()))
            widths.push_back(width);
    return widths;
}

} // namespace cratesim::protocol
