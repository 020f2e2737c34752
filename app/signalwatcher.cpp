#include "signalwatcher.h"

#include <QMetaObject>
#include <QObject>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

const int watchedSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe the handler writes to; -1 while no watcher exists.
volatile sig_atomic_t signalPipe = -1;

// Byte 0 in the pipe ends the watching thread; a signal is its number.
constexpr unsigned char stopByte = 0;

extern "C" void onSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (signalPipe >= 0) {
        const ssize_t written = ::write(signalPipe, &byte, 1);
        static_cast<void>(written); // a full pipe already holds a signal for the watcher
    }
    errno = saved;
}

const char* signalName(int number)
{
    switch (number) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    }
    return "?";
}

void install(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Calls interrupted in other threads go on: the handler only notes the signal.
    action.sa_flags = SA_RESTART;
    for (int number : watchedSignals)
        sigaction(number, &action, nullptr);
}

} // namespace

SignalWatcher::SignalWatcher(int limitMs) : limitMs(limitMs)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("Сигналы завершения не перехватываются: %s", std::strerror(errno));
        return;
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    // The reading end blocks in poll only; the writing end never blocks a handler.
    signalPipe = writeEnd;
    thread = std::thread([this] { watch(); });
    install(onSignal);
    // A terminal's Ctrl-C also ends a pager or tee reading the standard error: writing to it
    // then must not end the program before the outputs are zeroed.
    std::signal(SIGPIPE, SIG_IGN);
}

SignalWatcher::~SignalWatcher()
{
    if (readEnd < 0)
        return;
    install(SIG_DFL);
    signalPipe = -1;
    const ssize_t written = ::write(writeEnd, &stopByte, 1);
    static_cast<void>(written);
    thread.join();
    ::close(readEnd);
    ::close(writeEnd);
}

void SignalWatcher::onShutdownRequest(QObject* owner, std::function<void()> run)
{
    const std::lock_guard<std::mutex> hold(lock);
    context = owner;
    request = std::move(run);
    if (requested)
        runRequest();
}

void SignalWatcher::runRequest()
{
    if (ran || context.isNull() || !request)
        return;
    ran = true;
    QMetaObject::invokeMethod(context.data(), request, Qt::QueuedConnection);
}

void SignalWatcher::firstSignal(int number)
{
    qInfo("Получен сигнал %s", signalName(number));
    const std::lock_guard<std::mutex> hold(lock);
    requested = true;
    runRequest();
}

// The watching thread: waits for signals, and after the first one for at most limitMs.
void SignalWatcher::watch()
{
    using Clock = std::chrono::steady_clock;
    bool first = true;
    Clock::time_point deadline;
    for (;;) {
        int waitMs = -1;
        if (!first) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            waitMs = int(std::max<long long>(0, left.count()));
        }
        pollfd entry = {readEnd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            giveUp("завершение не уложилось в отведённое время");
        }
        unsigned char byte = stopByte;
        if (::read(readEnd, &byte, 1) != 1)
            continue;
        if (byte == stopByte)
            return;
        if (first) {
            first = false;
            deadline = Clock::now() + std::chrono::milliseconds(limitMs);
            firstSignal(byte);
        } else {
            char reason[64];
            std::snprintf(reason, sizeof reason, "повторный сигнал %s", signalName(byte));
            giveUp(reason);
        }
    }
}

void SignalWatcher::giveUp(const char* reason)
{
    qCritical("Завершение работы прервано (%s): выходы модуля не обнулены", reason);
    std::fflush(stderr);
    // The rest of the program may be stuck in the very calls that would have zeroed the outputs:
    // no destructor runs.
    ::_exit(1);
}
