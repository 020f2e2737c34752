// The vector widths at which data words are handled (the word check in messages.h, the client's
// conversion of volts): every width gives the same results, and each part uses the widest the
// processor runs.
#ifndef TERVANE_CRATESIM_PROTOCOL_VECTORWIDTH_H
#define TERVANE_CRATESIM_PROTOCOL_VECTORWIDTH_H

#include <vector>

namespace cratesim::protocol {

enum class VectorWidth
{
    Sse2,   // 16 bytes: any x86-64
    Avx2,   // 32 bytes
    Avx512, // 64 bytes
};

// The widest this processor runs, looked up once.
VectorWidth widestVectorWidth();
// Every width this processor runs, narrowest first (for the tests, which hold them together).
std::vector<VectorWidth> supportedVectorWidths();

} // namespace cratesim::protocol

#endif // TERVANE_CRATESIM_PROTOCOL_VECTORWIDTH_H
