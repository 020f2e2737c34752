// How each transport opens links: one source file per transport (tcp.cpp, …), all declared
// here. Whatever opened it, a Link or a Listener then works the same way.
#ifndef TERVANE_CRATESIM_TRANSPORT_TRANSPORTS_H
#define TERVANE_CRATESIM_TRANSPORT_TRANSPORTS_H

#include "link.h"
#include "listener.h"

#include <cstdint>
#include <string>

namespace cratesim::transport {

// TCP (tcp.cpp), with NODELAY and keepalive (so that a vanished peer is noticed).
// Connects to address (IPv4, host byte order) and port; link is left as it was unless Ok.
// Timeout when the deadline passes, Closed when the connection is refused.
IoStatus connectTcp(uint32_t address, uint16_t port, Deadline deadline, Link& link);
// Listens on 127.0.0.1:port (0: a free port, then listener.port() tells which).
bool listenTcp(uint16_t port, Listener& listener, std::string& error);

} // namespace cratesim::transport

#endif // TERVANE_CRATESIM_TRANSPORT_TRANSPORTS_H
