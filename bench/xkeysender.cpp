/*
 * Loads the X client libraries at run time and sends fake key events over a display connection of
 * its own.
 */
#include "xkeysender.h"

#include "servicelogwatch.h"

#include <dlfcn.h>

XKeySender::XKeySender()
{
    x11 = dlopen("libX11.so.6", RTLD_NOW);
    xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (x11 == nullptr || xtst == nullptr)
        return;
    auto openDisplay = reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
    fakeKey = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(
        dlsym(xtst, "XTestFakeKeyEvent"));
    keycodeOf =
        reinterpret_cast<unsigned char (*)(void*, unsigned long)>(dlsym(x11, "XKeysymToKeycode"));
    flush = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XFlush"));
    closeDisplay = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XCloseDisplay"));
    // The display is opened only when all five functions were found, so a non-null display means
    // that each pointer can be called.
    if (openDisplay && fakeKey && keycodeOf && flush && closeDisplay)
        display = openDisplay(nullptr);
}

XKeySender::~XKeySender()
{
    // The connection is closed while the library that holds closeDisplay is still loaded.
    if (display != nullptr)
        closeDisplay(display);
    if (xtst != nullptr)
        dlclose(xtst);
    if (x11 != nullptr)
        dlclose(x11);
}

int64_t XKeySender::press(unsigned long keysym)
{
    if (display == nullptr)
        return -1;
    const unsigned code = keycodeOf(display, keysym);
    // Taken after the keycode lookup, so the lookup does not count towards the time from the key
    // press.
    const int64_t at = ServiceLogWatch::now();
    fakeKey(display, code, 1, 0);
    flush(display);
    fakeKey(display, code, 0, 0);
    flush(display);
    return at;
}
