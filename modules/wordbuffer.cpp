#include "wordbuffer.h"

#include <cstdlib>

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
    words = static_cast<uint32_t*>(std::malloc(size * sizeof(uint32_t)));
    if (!words)
        return false;
    count = size;
    return true;
}
