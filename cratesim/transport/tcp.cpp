// The TCP transport: the crate service on 127.0.0.1 and a port.
#include "transports.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

namespace cratesim::transport {
namespace {

// NODELAY, keepalive, non-blocking (close-on-exec comes with the socket).
void configure(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // The first probe goes out after 10 idle seconds and 3 unanswered ones 5 seconds apart end the
    // connection, so a vanished peer is noticed in about 25 seconds.
    const int idle = 10, interval = 5, count = 3;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::string addressText(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// Passed to the Listener as its Prepare, so each accepted socket gets the same options as one
// opened by connectTcp.
std::string prepareAccepted(int fd)
{
    configure(fd);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
    return addressText(peer);
}

} // namespace

IoStatus connectTcp(uint32_t address, uint16_t port, Deadline deadline, Link& link)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return IoStatus::Error;
    configure(fd);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(address);
    // Link::connect takes fd over whatever the result, so it must not be closed here.
    return Link::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target, deadline,
                         link);
}

bool listenTcp(uint16_t port, Listener& listener, std::string& error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Has to be set before bind: it lets a restarted service take its port again while old
    // connections linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        // The text is built before close, which could change errno.
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // With port 0 the kernel picks a free one, so the bound address is read back to give the
    // Listener the real port.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // adopt owns fd from here, also when it fails.
    return Listener::adopt(fd, addressText(address), ntohs(address.sin_port), prepareAccepted,
                           listener, error);
}

} // namespace cratesim::transport
