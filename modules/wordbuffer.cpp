#include "wordbuffer.h"

#include <sys/mman.h>

#include <cstdlib>

namespace {

constexpr std::size_t hugePage = std::size_t(1) << 21;
constexpr std::size_t smallPage = 4096;

// Makes the pages now, on this thread: when the pool's threads met the fresh 2 MB pages
// together, one of them sometimes waited about 1 ms for a page another was making, and the
// whole start with it.
void touchPages(unsigned char* block, std::size_t bytes)
{
    for (std::size_t at = 0; at < bytes; at += smallPage)
        *static_cast<volatile unsigned char*>(block + at) = 0;
}

} // namespace

WordBuffer::~WordBuffer()
{
    release();
}

void WordBuffer::release()
{
    std::free(words);
    words = nullptr;
    count = 0;
}

bool WordBuffer::resize(std::size_t size)
{
    if (size == count)
        return true;
    release(); // the old block goes before the new one is made
    if (size == 0)
        return true;
    const std::size_t bytes = size * sizeof(uint32_t);
    void* block = nullptr;
    if (bytes >= hugePage) {
        // Whole 2 MB pages, asked for as such (a hint only: without them it works the same).
        const std::size_t rounded = (bytes + hugePage - 1) & ~(hugePage - 1);
        if (posix_memalign(&block, hugePage, rounded) != 0)
            block = nullptr;
#ifdef MADV_HUGEPAGE
        if (block)
            madvise(block, rounded, MADV_HUGEPAGE);
#endif
        if (block)
            touchPages(static_cast<unsigned char*>(block), rounded);
    } else {
        block = std::malloc(bytes);
    }
    words = static_cast<uint32_t*>(block);
    if (!words)
        return false;
    count = size;
    return true;
}
