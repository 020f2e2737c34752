// Where the crate service waits for its clients: a listening socket of some transport
// (transports.h) that hands out one Link per client, and a wake-up so that the thread waiting
// in accept() returns at once when the service stops.
#ifndef TERVANE_CRATESIM_TRANSPORT_LISTENER_H
#define TERVANE_CRATESIM_TRANSPORT_LISTENER_H

#include "link.h"

#include <cstdint>
#include <string>

namespace cratesim::transport {

class Listener
{
public:
    // Sets up a connection the listener accepted the transport's way (socket options) and
    // returns its peer's name for the log.
    using Prepare = std::string (*)(int descriptor);

    Listener() = default; // listens nowhere
    ~Listener() { close(); }
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Takes over a bound, listening, close-on-exec socket; name (for the log) and port (0
    // when the transport has none) say where it listens. False with error set, the socket
    // closed, when the wake-up cannot be made.
    static bool adopt(int descriptor, std::string name, uint16_t port, Prepare prepare,
                      Listener& listener, std::string& error);

    // Waits until deadline for a client: Ok with link and peer set; Timeout when none came or
    // after interrupt(); Error (error says why) when one could not be taken; Closed (error says
    // why) when the listener cannot wait any more.
    IoStatus accept(Deadline deadline, Link& link, std::string& peer, std::string& error);
    // Any thread: every accept() from now on returns at once.
    void interrupt();
    // Takes no more clients, but keeps the wake-up: another thread may still be about to
    // interrupt(), and a closed descriptor's number may already belong to something else.
    void stopListening();
    void close();

    const std::string& name() const { return where; }
    uint16_t port() const { return boundPort; }

private:
    int descriptor = -1;
    int wake[2] = {-1, -1};
    std::string where;
    uint16_t boundPort = 0;
    Prepare prepare = nullptr;
};

} // namespace cratesim::transport

#endif // TERVANE_CRATESIM_TRANSPORT_LISTENER_H
