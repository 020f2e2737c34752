#ifndef TERVANE_CORE_WORDBUFFER_H
#define TERVANE_CORE_WORDBUFFER_H

#include <cstddef>
#include <cstdint>

// The data words of a transfer block: kept from one block (and one restart) to the next while
// the size stays the same, and not zero-filled, since every word is converted before it is sent
// (a cyclic pattern's 8 MB would otherwise be written twice).
//
// A pattern's words are written once per start into memory the process has just been given,
// where every 4 kB page costs a fault on first touch: a buffer of 2 MB or more asks for 2 MB
// pages (holding at most 2 MB more than the words), which took a cyclic start of eight channels
// from 10.3 to 8.8 ms on two processors (bench_sender prepare/restart8_cyclic, fresh memory),
// and makes them at once on the caller's thread, before the pool's threads write into them.
class WordBuffer
{
public:
    WordBuffer() = default;
    ~WordBuffer();
    WordBuffer(const WordBuffer&) = delete;
    WordBuffer& operator=(const WordBuffer&) = delete;

    // Makes room for size words; the contents are undefined after a change of size. False, with
    // no buffer, when the memory cannot be had.
    bool resize(std::size_t size);
    uint32_t* data() { return words; }
    const uint32_t* data() const { return words; }
    std::size_t size() const { return count; }

private:
    void release();

    uint32_t* words = nullptr;
    std::size_t count = 0;
};

#endif // TERVANE_CORE_WORDBUFFER_H
