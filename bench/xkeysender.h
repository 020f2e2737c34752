#ifndef TERVANE_BENCH_XKEYSENDER_H
#define TERVANE_BENCH_XKEYSENDER_H

#include <cstdint>

// Presses a key as a user's keyboard does, through the X server (the XTest extension on a
// connection of its own, libraries loaded at run time): the program receives it as any key
// event, from its own X connection. Needs DISPLAY (Xvfb and a window manager in the bench).
class XKeySender
{
public:
    XKeySender();
    ~XKeySender();

    bool ready() const { return display != nullptr; }
    // Presses and releases the key of keysym; the steady-clock nanoseconds just before the
    // press went out, or -1.
    int64_t press(unsigned long keysym);

    static constexpr unsigned long returnKey = 0xff0d;

private:
    void* x11 = nullptr;
    void* xtst = nullptr;
    void* display = nullptr;
    int (*fakeKey)(void*, unsigned, int, unsigned long) = nullptr;
    unsigned char (*keycodeOf)(void*, unsigned long) = nullptr;
    int (*flush)(void*) = nullptr;
    int (*closeDisplay)(void*) = nullptr;
};

#endif // TERVANE_BENCH_XKEYSENDER_H
