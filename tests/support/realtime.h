#ifndef TERVANE_TESTS_SUPPORT_REALTIME_H
#define TERVANE_TESTS_SUPPORT_REALTIME_H

#include <QTest>
#include <QtGlobal>

// False under a sanitizer build (scripts/sanitize sets TERVANE_SANITIZED): the code then runs
// several times slower than the DAC consumes words, so figures that depend on keeping pace with
// it, such as a stream's underrun count, say nothing about the program.
inline bool realTimeFigures()
{
    return !qEnvironmentVariableIsSet("TERVANE_SANITIZED");
}

// False under a sanitizer build as well: its allocator keeps freed memory in quarantine and
// reserves address space of its own, so a process's resident size, or how it fares under an
// address-space limit, says nothing about the code.
inline bool memoryFigures()
{
    return !qEnvironmentVariableIsSet("TERVANE_SANITIZED");
}

// A stream's underrun count must be 0: asserted in the ordinary build, logged under a sanitizer.
#define VERIFY_NO_UNDERRUNS(count)                                                                 \
    do {                                                                                           \
        const qint64 underrunCount = (count);                                                      \
        if (realTimeFigures())                                                                     \
            QCOMPARE(underrunCount, qint64(0));                                                    \
        else                                                                                       \
            qInfo("underruns: %lld", static_cast<long long>(underrunCount));                       \
    } while (false)

#endif // TERVANE_TESTS_SUPPORT_REALTIME_H
