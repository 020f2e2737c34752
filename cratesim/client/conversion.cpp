#include "conversion.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace cratesim::client {
namespace {

constexpr uint32_t kDividerBit = 0x10u;
constexpr int kMaxCode = 32767;

// Lanes doubles, 64-bit and 32-bit integers as the compiler's vector types: the conversion runs
// four words at a time (two SSE2 halves or one AVX2 register) or eight (one AVX-512 register).
template <int lanes>
struct Lanes;
template <>
struct Lanes<4>
{
    typedef double Doubles __attribute__((vector_size(32)));
    typedef long long Longs __attribute__((vector_size(32)));
    typedef int Ints __attribute__((vector_size(16)));
};
template <>
struct Lanes<8>
{
    typedef double Doubles __attribute__((vector_size(64)));
    typedef long long Longs __attribute__((vector_size(64)));
    typedef int Ints __attribute__((vector_size(32)));
};

// Words of as many volts as there are lanes: scaled to DAC codes, NaN as 0 V, saturated at the
// path's limit and rounded half away from zero, exactly as lround does: adding the largest double
// below one half, with the value's sign, and truncating gives lround for every value below 2^52 in
// size (a value just below n + 1/2 stays below n + 1 after the addition, since the addition
// rounds to nearest). The table positions go in bits 16..18.
template <int lanes>
__attribute__((always_inline)) inline void
someWords(const double* volts, const typename Lanes<lanes>::Doubles& scale,
          const typename Lanes<lanes>::Ints& position, uint32_t* words)
{
    using Doubles = typename Lanes<lanes>::Doubles;
    using Longs = typename Lanes<lanes>::Longs;
    using Ints = typename Lanes<lanes>::Ints;
    const Doubles limit = Doubles{} + 32767.0;
    const Doubles zero = Doubles{};
    const Longs signBit = Longs{} + LLONG_MIN;
    const Doubles almostHalf = Doubles{} + 0.49999999999999994;
    Doubles x;
    std::memcpy(&x, volts, sizeof x);
    x *= scale;
    x = x == x ? x : zero;
    x = x < -limit ? -limit : x;
    x = x > limit ? limit : x;
    const Doubles bias = (Doubles)(((Longs)x & signBit) | (Longs)almostHalf);
    const Ints code = __builtin_convertvector(x + bias, Ints); // truncates toward zero
    const Ints word = (code & 0xFFFF) | position;
    std::memcpy(words, &word, sizeof word);
}

// Words of volts for a channel table of channels entries. With 1, 2, 4 or 8 entries (they
// divide 8) every run of eight words has the same scales and positions.
template <int lanes>
__attribute__((always_inline)) inline void convertLoop(const double* volts, uint32_t* words,
                                                       int count, const uint32_t* table,
                                                       unsigned channels)
{
    double scale[8];
    int position[8];
    for (unsigned j = 0; j < 8; ++j) {
        const unsigned c = j % channels;
        scale[j] = (table[c] & kDividerBit) ? kMaxCode / 1.0 : kMaxCode / 10.0;
        position[j] = int(c << 16);
    }
    int i = 0;
    if (8 % channels == 0) {
        constexpr int parts = 8 / lanes;
        typename Lanes<lanes>::Doubles scales[parts];
        typename Lanes<lanes>::Ints positions[parts];
        for (int h = 0; h < parts; ++h) {
            std::memcpy(&scales[h], scale + h * lanes, sizeof scales[h]);
            std::memcpy(&positions[h], position + h * lanes, sizeof positions[h]);
        }
        for (; i + 8 <= count; i += 8)
            for (int h = 0; h < parts; ++h)
                someWords<lanes>(volts + i + h * lanes, scales[h], positions[h],
                                 words + i + h * lanes);
    }
    for (; i < count; ++i) {
        const unsigned c = unsigned(i) % channels;
        const double scaled = volts[i] * scale[c];
        const long code =
            std::isnan(scaled) ? 0 : std::lround(std::clamp(scaled, -32767.0, 32767.0));
        words[i] = (static_cast<uint32_t>(code) & 0xFFFFu) | (c << 16);
    }
}

void convertPortable(const double* volts, uint32_t* words, int count, const uint32_t* table,
                     unsigned channels)
{
    convertLoop<4>(volts, words, count, table, channels);
}

__attribute__((target("avx2"))) void convertAvx2(const double* volts, uint32_t* words, int count,
                                                 const uint32_t* table, unsigned channels)
{
    convertLoop<4>(volts, words, count, table, channels);
}

// Eight lanes: about 1.5 times the AVX2 rate on a processor with full-width AVX-512 (2 M words
// in 0.47 ms against 0.73 ms, AMD EPYC).
__attribute__((target("avx512f"))) void convertAvx512(const double* volts, uint32_t* words,
                                                      int count, const uint32_t* table,
                                                      unsigned channels)
{
    convertLoop<8>(volts, words, count, table, channels);
}

} // namespace

void convertVolts(protocol::VectorWidth width, const double* volts, uint32_t* words, int count,
                  const uint32_t* table, unsigned channels)
{
    switch (width) {
    case protocol::VectorWidth::Avx512:
        return convertAvx512(volts, words, count, table, channels);
    case protocol::VectorWidth::Avx2:
        return convertAvx2(volts, words, count, table, channels);
    case protocol::VectorWidth::Sse2:
        break;
    }
    convertPortable(volts, words, count, table, channels);
}

} // namespace cratesim::client
