#ifndef TERVANE_TESTS_SUPPORT_UNUSEDPORT_H
#define TERVANE_TESTS_SUPPORT_UNUSEDPORT_H

#include <QByteArray>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A loopback port nothing listens on (taken from the system and given back at once), so that a
// test without a crate service never reaches a real one on the fixed port.
inline quint16 unusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    quint16 port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Points the crate libraries at a port without a service.
inline void useNoService()
{
    qputenv("VRT_SERVICE_PORT", QByteArray::number(unusedPort()));
}

#endif // TERVANE_TESTS_SUPPORT_UNUSEDPORT_H
