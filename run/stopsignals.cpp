/*
 * Carries signals out of the handler through a non-blocking pipe, whose read end wakes a socket
 * notifier that emits arrived() from the event loop.
 */
#include "stopsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// At file scope because a handler gets no object; -1 means no pipe, so a second StopSignals beside
// a working one installs nothing.
int pipeEnds[2] = {-1, -1};
const int watched[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int number)
{
    const unsigned char byte = static_cast<unsigned char>(number);
    // Nothing to do about a full pipe: one byte in it already ends the run.
    [[maybe_unused]] const ssize_t written = write(pipeEnds[1], &byte, 1);
}

} // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent)
{
    if (pipeEnds[0] >= 0 || pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &StopSignals::readPipe);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : watched)
        sigaction(number, &action, nullptr);
}

StopSignals::~StopSignals()
{
    if (notifier == nullptr)
        return;
    // The handlers go before the pipe closes, or a late signal would write to a closed descriptor.
    for (int number : watched)
        std::signal(number, SIG_DFL);
    delete notifier;
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void StopSignals::readPipe()
{
    unsigned char byte = 0;
    // Drains the pipe; once empty, read() fails instead of blocking.
    while (read(pipeEnds[0], &byte, 1) == 1)
        emit arrived(int(byte));
}
