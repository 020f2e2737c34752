#include "wordbuffer.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t hugePage = std::size_t(1) << 21;
constexpr std::size_t smallPage = 4096;

// Whether the system gives 2 MB pages to a block that asks for them ("always" or "madvise").
bool hugePagesOnRequest()
{
    static const bool on = [] {
        std::FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
        if (!file)
            return false;
        char text[128] = {};
        const bool read = std::fgets(text, sizeof text, file) != nullptr;
        std::fclose(file);
        return read && std::strstr(text, "[never]") == nullptr;
    }();
    return on;
}

// Makes the 2 MB pages now, on this thread: when the pool's threads met them fresh together, one
// of them sometimes waited about 1 ms for a page another was making, and the whole start with it.
// (Without such pages the pool's threads share the faults of the small ones, and nothing is done
// here.)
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
        if (block && hugePagesOnRequest())
            touchPages(static_cast<unsigned char*>(block), bytes);
    } else {
        block = std::malloc(bytes);
    }
    words = static_cast<uint32_t*>(block);
    if (!words)
        return false;
    count = size;
    return true;
}
