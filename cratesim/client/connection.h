// What both client libraries do on the wire: connect to the service, exchange one request for
// its reply within a deadline. Any failure leaves the connection closed, because a stream that
// timed out or carried a malformed reply can no longer be trusted to stay in step.
//
// A record's connection is a transport::Link behind the record's opaque handle (void*), null
// while not connected; these functions create it, use it and delete it.
#ifndef TERVANE_CRATESIM_CLIENT_CONNECTION_H
#define TERVANE_CRATESIM_CLIENT_CONNECTION_H

#include "protocol/messages.h"
#include "transport/link.h"

#include <cstdint>
#include <pthread.h>
#include <vector>

namespace cratesim::client {

enum class CallStatus
{
    Ok,
    Timeout,
    Closed,
    Protocol,
    Connect,
};

// The port to use: VRT_SERVICE_PORT from the environment when it holds a valid port,
// otherwise the one the program passed.
uint16_t servicePort(uint16_t requested);

// Connects; connection is null unless Ok. Refused or unreachable: Connect.
CallStatus connectService(uint32_t address, uint16_t port, transport::Deadline deadline,
                          void*& connection);

// Writes frame and reads the reply to (type, sequence) into reply. On anything but Ok the
// connection is closed and set to null.
CallStatus exchange(void*& connection, const std::vector<uint8_t>& frame,
                    protocol::MessageType type, uint32_t sequence, transport::Deadline deadline,
                    protocol::Reply& reply);
// The two halves of an exchange, for requests sent ahead of their replies: a frame in two
// parts, head and then tail, written without joining them; and the reply to (type, sequence).
// On anything but Ok the connection is closed.
CallStatus sendFrame(void*& connection, const uint8_t* head, size_t headSize, const uint8_t* tail,
                     size_t tailSize, transport::Deadline deadline);
CallStatus receiveReply(void*& connection, protocol::MessageType type, uint32_t sequence,
                        transport::Deadline deadline, protocol::Reply& reply);
// Both, for a frame in two parts.
CallStatus exchange(void*& connection, const uint8_t* head, size_t headSize, const uint8_t* tail,
                    size_t tailSize, protocol::MessageType type, uint32_t sequence,
                    transport::Deadline deadline, protocol::Reply& reply);

// Whether the record holds a connection, read by VRD8_IsOpened while another thread may hold
// the lock (it only looks at the handle, never behind it).
inline bool hasConnection(void* const* connection)
{
    return __atomic_load_n(connection, __ATOMIC_ACQUIRE) != nullptr;
}
// True when there is no connection or the service has closed it; never blocks.
bool peerGone(const void* connection);
// Closes the record's connection, if any, and marks it closed.
void dropConnection(void*& connection);

// pthread mutex held for one scope.
class RecordLock
{
public:
    explicit RecordLock(pthread_mutex_t* mutex) : mutex(mutex) { pthread_mutex_lock(mutex); }
    ~RecordLock() { pthread_mutex_unlock(mutex); }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

private:
    pthread_mutex_t* mutex;
};

} // namespace cratesim::client

#endif // TERVANE_CRATESIM_CLIENT_CONNECTION_H
