// What both client libraries do on the wire: connect to the service, exchange one request for
// its reply within a deadline. Any failure leaves the socket closed, because a stream that
// timed out or carried a malformed reply can no longer be trusted to stay in step.
#ifndef TERVANE_CRATESIM_CLIENT_CONNECTION_H
#define TERVANE_CRATESIM_CLIENT_CONNECTION_H

#include "protocol/messages.h"
#include "transport/socketio.h"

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

// Connects; fd is -1 unless Ok. Refused or unreachable: Connect.
CallStatus connectService(uint32_t address, uint16_t port, transport::Deadline deadline, int& fd);

// Writes frame and reads the reply to (type, sequence) into reply. On anything but Ok the
// socket is closed and fd set to -1.
CallStatus exchange(int& fd, const std::vector<uint8_t>& frame, protocol::MessageType type,
                    uint32_t sequence, transport::Deadline deadline, protocol::Reply& reply);
// The two halves of an exchange, for requests sent ahead of their replies: a frame in two
// parts, head and then tail, written without joining them; and the reply to (type, sequence).
// On anything but Ok the socket is closed.
CallStatus sendFrame(int& fd, const uint8_t* head, size_t headSize, const uint8_t* tail,
                     size_t tailSize, transport::Deadline deadline);
CallStatus receiveReply(int& fd, protocol::MessageType type, uint32_t sequence,
                        transport::Deadline deadline, protocol::Reply& reply);
// Both, for a frame in two parts.
CallStatus exchange(int& fd, const uint8_t* head, size_t headSize, const uint8_t* tail,
                    size_t tailSize, protocol::MessageType type, uint32_t sequence,
                    transport::Deadline deadline, protocol::Reply& reply);

// The record's socket, read by VRD8_IsOpened while another thread may hold the lock.
inline int loadFd(const int* fd)
{
    return __atomic_load_n(fd, __ATOMIC_ACQUIRE);
}
inline void storeFd(int* fd, int value)
{
    __atomic_store_n(fd, value, __ATOMIC_RELEASE);
}
// Closes the record's socket, if any, and marks it closed.
void dropConnection(int& fd);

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
