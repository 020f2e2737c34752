// vrtapi over the crate service protocol: one connection per record, every call one
// request and its reply, serialised by the record's lock.
#include "vrtapi.h"

#include "connection.h"

#include <cstring>

using cratesim::client::CallStatus;
using cratesim::client::RecordLock;
namespace protocol = cratesim::protocol;
namespace transport = cratesim::transport;

namespace {

// Opens a record's connection for one of two purposes, service control or a single crate, and lets
// only the matching query run on it: VRT_GetCrates for control, VRT_GetCrateModules for a crate.
// The open calls share one path that connects and sends the first request, and they set the kind
// only after the service agrees. Every path that closes the link also resets the kind. The caller
// owns the record and must initialise it before any other call, since the lock and the magic are
// created there.
constexpr uint32_t kRecordMagic = 0x31545256u; // "VRT1"
constexpr int kKindNone = 0;
constexpr int kKindControl = 1;
constexpr int kKindCrate = 2;

// Goes ahead of the lock, which is usable only once VRT_Init has set the magic.
int checkRecord(const TVRT* record)
{
    if (!record)
        return VRT_E_ARGUMENT;
    if (record->magic != kRecordMagic)
        return VRT_E_NOT_INITIALISED;
    return VRT_OK;
}

int codeOf(CallStatus status)
{
    switch (status) {
    case CallStatus::Ok:
        return VRT_OK;
    case CallStatus::Timeout:
        return VRT_E_TIMEOUT;
    case CallStatus::Closed:
        return VRT_E_CLOSED;
    case CallStatus::Protocol:
        return VRT_E_PROTOCOL;
    case CallStatus::Connect:
        return VRT_E_CONNECT;
    }
    return VRT_E_PROTOCOL;
}

// A connection the service has closed is released here, so that it counts as not open.
bool connectionOpen(TVRT* record)
{
    if (!record->link)
        return false;
    if (!cratesim::client::peerGone(record->link))
        return true;
    cratesim::client::dropConnection(record->link);
    record->kind = kKindNone;
    return false;
}

// Also wipes the crate serial, which connectionOpen leaves in place when it releases a lost
// connection.
void closeRecord(TVRT* record)
{
    cratesim::client::dropConnection(record->link);
    record->kind = kKindNone;
    std::memset(record->crateSerial, 0, sizeof record->crateSerial);
}

// One request and its reply; the result code the service sent must be one of ours.
int call(TVRT* record, protocol::Request& request, protocol::Reply& reply)
{
    request.sequence = ++record->sequence;
    const CallStatus status = cratesim::client::exchange(
        record->link, protocol::encodeRequest(request), request.type, request.sequence,
        transport::deadlineAfter(VRT_CALL_TIMEOUT_MS), reply);
    if (status != CallStatus::Ok) {
        // The exchange has already closed the link, so only the kind needs resetting.
        record->kind = kKindNone;
        return codeOf(status);
    }
    // Zero and the codes from VRT_E_ALREADY_OPENED up to VRT_E_NOT_INITIALISED pass, so those two
    // must stay the ends of the range. Such an error code leaves the connection open.
    if (reply.result > 0 || (reply.result != 0 && (reply.result < VRT_E_ALREADY_OPENED ||
                                                   reply.result > VRT_E_NOT_INITIALISED))) {
        closeRecord(record);
        return VRT_E_PROTOCOL;
    }
    return reply.result;
}

// Connects and sends the connection's first request (its kind).
int openConnection(TVRT* record, uint32_t address, uint16_t port, protocol::Request& request)
{
    if (connectionOpen(record))
        return VRT_E_ALREADY_OPENED;
    port = cratesim::client::servicePort(port);
    // Tested after servicePort, which may have replaced a passed 0 with the port from the
    // environment.
    if (port == 0)
        return VRT_E_ARGUMENT;
    const CallStatus status = cratesim::client::connectService(
        address, port, transport::deadlineAfter(VRT_CALL_TIMEOUT_MS), record->link);
    if (status != CallStatus::Ok)
        return codeOf(status);
    protocol::Reply reply;
    const int rc = call(record, request, reply);
    // Without this, a refused first request would leave a link with no kind, and the next open
    // would answer already opened.
    if (rc != VRT_OK)
        closeRecord(record);
    return rc;
}

} // namespace

extern "C" {

int VRT_Init(TVRT* record)
{
    if (!record)
        return VRT_E_ARGUMENT;
    // Overwrites the handle without closing it, so an open record must be closed before it is
    // initialised again.
    record->link = nullptr;
    record->kind = kKindNone;
    record->sequence = 0;
    std::memset(record->crateSerial, 0, sizeof record->crateSerial);
    pthread_mutex_init(&record->lock, nullptr);
    // Written last, once the lock it vouches for exists.
    record->magic = kRecordMagic;
    return VRT_OK;
}

int VRT_IsOpened(TVRT* record)
{
    if (const int rc = checkRecord(record))
        return rc;
    // Waits for a call in progress on another thread, unlike VRD8_IsOpened, which only tries the
    // lock.
    RecordLock lock(&record->lock);
    return connectionOpen(record) ? VRT_OK : VRT_E_NOT_OPENED;
}

int VRT_OpenSvcControl(TVRT* record, uint32_t address, uint16_t port)
{
    if (const int rc = checkRecord(record))
        return rc;
    RecordLock lock(&record->lock);
    protocol::Request request;
    request.type = protocol::MessageType::OpenControl;
    const int rc = openConnection(record, address, port, request);
    if (rc == VRT_OK)
        record->kind = kKindControl;
    return rc;
}

int VRT_GetCrates(TVRT* record, char crates[VRT_MAX_CRATES][VRT_SERIAL_SIZE])
{
    if (const int rc = checkRecord(record))
        return rc;
    if (!crates)
        return VRT_E_ARGUMENT;
    RecordLock lock(&record->lock);
    // The service is not probed here; a connection it has closed shows up as a failure of the
    // exchange.
    if (!record->link || record->kind != kKindControl)
        return VRT_E_NOT_OPENED;
    protocol::Request request;
    request.type = protocol::MessageType::ListCrates;
    protocol::Reply reply;
    const int rc = call(record, request, reply);
    if (rc != VRT_OK)
        return rc;
    // The decoder has checked the count and that every serial fits with its terminator.
    for (size_t i = 0; i < reply.crates.size() && i < VRT_MAX_CRATES; ++i) {
        // Only the rows named in the reply are written and their number is not returned, so the
        // caller should zero the array first to see where the list ends.
        std::memset(crates[i], 0, VRT_SERIAL_SIZE);
        std::memcpy(crates[i], reply.crates[i].data(), reply.crates[i].size());
    }
    return VRT_OK;
}

int VRT_OpenCrate(TVRT* record, uint32_t address, uint16_t port, int reserved, const char* serial)
{
    if (const int rc = checkRecord(record))
        return rc;
    if (!serial || reserved != 0)
        return VRT_E_ARGUMENT;
    RecordLock lock(&record->lock);
    // openConnection tests this again, but here it makes an open record answer already opened
    // whatever the length of the serial.
    if (connectionOpen(record))
        return VRT_E_ALREADY_OPENED;
    const size_t length = std::strlen(serial);
    if (length == 0 || length >= VRT_SERIAL_SIZE)
        return VRT_E_NO_CRATE; // no crate can carry a serial that does not fit
    protocol::Request request;
    request.type = protocol::MessageType::OpenCrate;
    request.serial = serial;
    const int rc = openConnection(record, address, port, request);
    if (rc == VRT_OK) {
        record->kind = kKindCrate;
        // The extra byte is the terminator, and the length test above leaves room for it.
        std::memcpy(record->crateSerial, serial, length + 1);
    }
    return rc;
}

int VRT_GetCrateModules(TVRT* record, uint16_t modules[VRT_MAX_SLOTS])
{
    if (const int rc = checkRecord(record))
        return rc;
    if (!modules)
        return VRT_E_ARGUMENT;
    RecordLock lock(&record->lock);
    if (!record->link || record->kind != kKindCrate)
        return VRT_E_NOT_OPENED;
    protocol::Request request;
    request.type = protocol::MessageType::GetModules;
    protocol::Reply reply;
    const int rc = call(record, request, reply);
    if (rc != VRT_OK)
        return rc;
    // All slots are written, and only after success; on an error the caller's array is untouched.
    for (int i = 0; i < VRT_MAX_SLOTS; ++i)
        modules[i] = reply.modules[i];
    return VRT_OK;
}

int VRT_Close(TVRT* record)
{
    if (const int rc = checkRecord(record))
        return rc;
    RecordLock lock(&record->lock);
    // A handle is enough: closing a connection the service has already dropped still succeeds.
    if (!record->link)
        return VRT_E_NOT_OPENED;
    // No request is sent first, unlike VRD8_Close, so the service cannot refuse the close.
    closeRecord(record);
    return VRT_OK;
}

} // extern "C"
