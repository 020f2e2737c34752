// Volts to data words as VRD8_ProcessData converts them, at the widest vector width the processor
// runs: every width gives the same words (code = lround(volts x 32767 / path range), NaN as 0,
// saturated at +-32767, the table position in bits 16..18).
#ifndef TERVANE_CRATESIM_CLIENT_CONVERSION_H
#define TERVANE_CRATESIM_CLIENT_CONVERSION_H

#include "protocol/vectorwidth.h"

#include <cstdint>

namespace cratesim::client {

// Words of count volts for a channel table of channels entries (1..8), whose bit 4 marks an
// output through the 1:10 divider (range 10 V, otherwise 1 V), at a width the processor runs:
// four lanes (in two SSE2 halves, or one AVX2 register) or eight (AVX-512).
void convertVolts(protocol::VectorWidth width, const double* volts, uint32_t* words, int count,
                  const uint32_t* table, unsigned channels);

} // namespace cratesim::client

#endif // TERVANE_CRATESIM_CLIENT_CONVERSION_H
