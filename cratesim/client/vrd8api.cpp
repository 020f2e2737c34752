// vrd8api over the crate service protocol: one connection per opened module, every call
// one request and its reply (VRD8_Send: one per chunk of at most kMaxDataWords words, written
// straight from the caller's array; VRD8_DACStopRequest: its reply read by the next call),
// serialised by the descriptor's lock. VRD8_CreateLChannel, VRD8_ProcessData and
// VRD8_GetErrorString are local.
#include "vrd8api.h"

#include "connection.h"
#include "conversion.h"

#include <algorithm>
#include <cstring>

using cratesim::client::CallStatus;
using cratesim::client::RecordLock;
namespace protocol = cratesim::protocol;
namespace transport = cratesim::transport;

namespace {

constexpr uint32_t kDescriptorMagic = 0x38445256u; // "VRD8"
constexpr int kSlots = 16;
constexpr uint32_t kOutputMask = 0x0Fu;
constexpr uint32_t kDividerBit = 0x10u;
// TVRD8::configured after a VRD8_Config: which mode it set up.
constexpr uint8_t kConfiguredStream = 1;
constexpr uint8_t kConfiguredRing = 2;

// Must pass before the lock is touched: the mutex exists only after VRD8_Init, and the magic is
// the sign that it has run.
int checkDescriptor(const TVRD8* d)
{
    if (!d)
        return VRD8_E_ARGUMENT;
    if (d->magic != kDescriptorMagic)
        return VRD8_E_NOT_INITIALISED;
    return VRD8_OK;
}

int codeOf(CallStatus status)
{
    switch (status) {
    case CallStatus::Ok:
        return VRD8_OK;
    case CallStatus::Timeout:
        return VRD8_E_TIMEOUT;
    case CallStatus::Closed:
        return VRD8_E_CLOSED;
    case CallStatus::Protocol:
        return VRD8_E_PROTOCOL;
    case CallStatus::Connect:
        return VRD8_E_CONNECT;
    }
    // Reached only by a value outside the enumerators, as each of the five returns above.
    return VRD8_E_PROTOCOL;
}

// Clears the snapshot only. The caller's own settings, such as channelTable and channelCount,
// survive, so VRD8_Config can send them again after a reset or a new open.
void forgetModule(TVRD8* d)
{
    d->configured = 0;
    d->configuredChannels = 0;
    std::memset(d->configuredTable, 0, sizeof d->configuredTable);
}

void closeDescriptor(TVRD8* d)
{
    cratesim::client::dropConnection(d->link);
    d->stopAnswerDue = 0;
    forgetModule(d);
}

// A connection the service has closed is released here, so that it counts as not open.
bool connectionOpen(TVRD8* d)
{
    // Callers hold the lock, since this may delete the link that another call would be using.
    if (!d->link)
        return false;
    if (!cratesim::client::peerGone(d->link))
        return true;
    closeDescriptor(d);
    return false;
}

// The result of an exchange: the code the service sent, which must be one of ours. A failed
// exchange or a foreign code leaves the record closed (no link).
int replyCode(TVRD8* d, CallStatus status, const protocol::Reply& reply)
{
    // The exchange has already closed the link when it fails, so only the snapshot is left to
    // clear.
    if (status != CallStatus::Ok) {
        forgetModule(d);
        return codeOf(status);
    }
    // Accepts 0 and the codes from VRD8_E_ALREADY_OPENED up to VRD8_E_NOT_INITIALISED, so those
    // two must remain the lowest and highest error codes. A positive code has to be refused
    // because VRD8_Send returns positive numbers as word counts. An accepted error code leaves the
    // connection open.
    if (reply.result > 0 || (reply.result != 0 && (reply.result < VRD8_E_ALREADY_OPENED ||
                                                   reply.result > VRD8_E_NOT_INITIALISED))) {
        closeDescriptor(d);
        return VRD8_E_PROTOCOL;
    }
    return reply.result;
}

// A stop request goes out without waiting for its answer (the caller ignores it and waits for
// the stop itself): the next call on the record reads that answer first. An answer that does not
// come, or is not one, fails that call as its own exchange would fail.
int settleStopRequest(TVRD8* d)
{
    if (d->stopAnswerDue == 0)
        return VRD8_OK;
    protocol::Reply reply;
    const CallStatus status = cratesim::client::receiveReply(
        d->link, protocol::MessageType::StopRequest, d->stopAnswerDue,
        transport::deadlineAfter(VRD8_CALL_TIMEOUT_MS), reply);
    d->stopAnswerDue = 0;
    const int rc = replyCode(d, status, reply);
    // The request's own result is of no use to anyone; a failed read fails this call.
    return d->link ? VRD8_OK : rc;
}

// Exchanges an encoded request for its reply; replyWaitMs bounds the wait for the reply.
int callFrame(TVRD8* d, const std::vector<uint8_t>& frame, protocol::MessageType type,
              uint32_t sequence, int64_t replyWaitMs, protocol::Reply& reply)
{
    if (const int rc = settleStopRequest(d))
        return rc;
    return replyCode(d,
                     cratesim::client::exchange(d->link, frame.data(), frame.size(), nullptr, 0,
                                                type, sequence,
                                                transport::deadlineAfter(replyWaitMs), reply),
                     reply);
}

// Sends the data frame of words [from, from + chunk) of a call of count words; false when the
// connection failed (rc then says how; the record is closed).
bool sendDataFrame(TVRD8* d, const uint32_t* words, int count, int from, uint32_t chunk,
                   uint32_t sequence, int left, transport::Deadline until, int& rc)
{
    // Marks where a call begins; the later frames of the same call go without the flag.
    const uint32_t flags = from == 0 ? protocol::kDataFirstOfCall : 0u;
    CallStatus status = CallStatus::Ok;
    if (protocol::kWordsAsOnWire) {
        // The words go out from the caller's array, behind a header of their own.
        uint8_t prefix[protocol::kDataPrefixSize];
        // The word count given here includes this chunk: with count 10 and from 4 it is 6.
        protocol::encodeDataPrefix(sequence, static_cast<uint32_t>(left),
                                   static_cast<uint32_t>(count - from), flags, chunk, prefix);
        status = cratesim::client::sendFrame(d->link, prefix, sizeof prefix,
                                             reinterpret_cast<const uint8_t*>(words + from),
                                             4 * size_t(chunk), until);
    } else {
        // Here the words in memory do not have the wire's layout, so the encoder builds a complete
        // frame in a buffer of its own.
        const std::vector<uint8_t> frame = protocol::encodeDataRequest(
            sequence, static_cast<uint32_t>(left), static_cast<uint32_t>(count - from), flags,
            words + from, chunk);
        status =
            cratesim::client::sendFrame(d->link, frame.data(), frame.size(), nullptr, 0, until);
    }
    if (status == CallStatus::Ok)
        return true;
    // sendFrame has closed the link by now, so the snapshot must go too.
    forgetModule(d);
    rc = codeOf(status);
    return false;
}

// Numbers the request and sends it. The counter starts at 0 in VRD8_Init, so the first request
// carries 1; closing and reopening do not restart it, and the data frames of VRD8_Send draw on the
// same counter. The reply is matched by type and number.
int call(TVRD8* d, protocol::Request& request, protocol::Reply& reply,
         int64_t replyWaitMs = VRD8_CALL_TIMEOUT_MS)
{
    request.sequence = ++d->sequence;
    return callFrame(d, protocol::encodeRequest(request), request.type, request.sequence,
                     replyWaitMs, reply);
}

// A request without arguments on an open module.
int simpleCall(TVRD8* d, protocol::MessageType type)
{
    // The caller must already hold the lock; it is not taken here.
    if (!connectionOpen(d))
        return VRD8_E_NOT_OPENED;
    protocol::Request request;
    request.type = type;
    protocol::Reply reply;
    return call(d, request, reply);
}

// Zeroing first and copying at most size - 1 bytes keeps the field terminated and free of remains
// of a longer earlier text. A text of 10 characters in a field of 8 keeps its first 7.
void copyText(char* field, size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// Only the output number and the divider bit may be set. With 8 outputs, 0x13 passes as output 3
// through the divider, 0x23 fails for its stray bit 5, and 0x00 fails because outputs start at 1.
bool validChannelWord(uint32_t word, int outputs)
{
    const uint32_t output = word & kOutputMask;
    return (word & ~(kOutputMask | kDividerBit)) == 0 && output >= 1 &&
           output <= static_cast<uint32_t>(outputs);
}

bool validConfig(const TVRD8* d)
{
    const int count = d->channelCount;
    // VRD8_Config divides by 64 minus this value, so the bound protects that division as well.
    if (d->frequencyDivider > VRD8_MAX_DIVIDER)
        return false;
    // These counts all divide 8, which lets convertVolts reuse the same scales and positions for
    // each run of eight words.
    if ((count != 1 && count != 2 && count != 4 && count != 8) || count > d->moduleChannelCount)
        return false;
    unsigned used = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t word = d->channelTable[i];
        if (!validChannelWord(word, d->moduleChannelCount))
            return false;
        // The divider bit is masked off, so one output listed both with and without the divider
        // counts as a duplicate: 0x02 and 0x12 both select bit 2.
        const unsigned bit = 1u << (word & kOutputMask);
        if (used & bit)
            return false;
        used |= bit;
    }
    return true;
}

} // namespace

extern "C" {

int VRD8_Init(TVRD8* d)
{
    if (!d)
        return VRD8_E_ARGUMENT;
    std::memset(d->channelTable, 0, sizeof d->channelTable);
    d->frequencyDivider = 0;
    d->channelCount = 0;
    d->configFlag1 = d->configFlag2 = d->configFlag3 = 0;
    d->ringMode = 0;
    d->dacFrequency = 0.0f;
    std::memset(d->moduleSerial, 0, sizeof d->moduleSerial);
    std::memset(d->versionText1, 0, sizeof d->versionText1);
    std::memset(d->versionText2, 0, sizeof d->versionText2);
    d->moduleChannelCount = 0;
    d->link = nullptr;
    d->sequence = 0;
    d->stopAnswerDue = 0;
    forgetModule(d);
    pthread_mutex_init(&d->lock, nullptr);
    d->magic = kDescriptorMagic;
    return VRD8_OK;
}

int VRD8_Open(TVRD8* d, uint32_t address, uint16_t port, const char* crateSerial, int slot)
{
    if (const int rc = checkDescriptor(d))
        return rc;
    if (!crateSerial || slot < 1 || slot > kSlots)
        return VRD8_E_ARGUMENT;
    RecordLock lock(&d->lock);
    if (connectionOpen(d))
        return VRD8_E_ALREADY_OPENED;
    const size_t length = std::strlen(crateSerial);
    if (length == 0 || length >= protocol::kCrateSerialField)
        return VRD8_E_NO_CRATE; // no crate can carry a serial that does not fit
    port = cratesim::client::servicePort(port);
    if (port == 0)
        return VRD8_E_ARGUMENT;
    const CallStatus status = cratesim::client::connectService(
        address, port, transport::deadlineAfter(VRD8_CALL_TIMEOUT_MS), d->link);
    if (status != CallStatus::Ok)
        return codeOf(status);
    d->stopAnswerDue = 0;
    forgetModule(d);
    protocol::Request request;
    request.type = protocol::MessageType::OpenModule;
    request.serial = crateSerial;
    request.slot = static_cast<uint16_t>(slot);
    protocol::Reply reply;
    const int rc = call(d, request, reply);
    if (rc != VRD8_OK) {
        closeDescriptor(d);
        return rc;
    }
    copyText(d->moduleSerial, sizeof d->moduleSerial, reply.module.serial);
    copyText(d->versionText1, sizeof d->versionText1, reply.module.version1);
    copyText(d->versionText2, sizeof d->versionText2, reply.module.version2);
    d->moduleChannelCount = reply.module.outputs;
    return VRD8_OK;
}

int VRD8_IsOpened(TVRD8* d)
{
    if (const int rc = checkDescriptor(d))
        return rc;
    // A call in progress (a blocking send, say) holds the lock: report whether it has a connection
    // rather than wait for it.
    if (pthread_mutex_trylock(&d->lock) != 0)
        return cratesim::client::hasConnection(&d->link) ? VRD8_OK : VRD8_E_NOT_OPENED;
    // With the lock in hand the fuller test can run, which also notices and releases a connection
    // the service has closed.
    const bool open = connectionOpen(d);
    pthread_mutex_unlock(&d->lock);
    return open ? VRD8_OK : VRD8_E_NOT_OPENED;
}

int VRD8_Close(TVRD8* d)
{
    if (const int rc = checkDescriptor(d))
        return rc;
    RecordLock lock(&d->lock);
    if (!d->link)
        return VRD8_E_NOT_OPENED;
    if (cratesim::client::peerGone(d->link)) {
        closeDescriptor(d); // the service has already released the module
        return VRD8_OK;
    }
    protocol::Request request;
    request.type = protocol::MessageType::CloseModule;
    protocol::Reply reply;
    const int rc = call(d, request, reply);
    // Closed whatever the module answered: a connection kept after a failed close would hold
    // the module for this client until it exits, and nobody could open it (VRD8_E_BUSY). The
    // service releases a module whose connection ends.
    closeDescriptor(d);
    return rc == VRD8_E_CLOSED ? VRD8_OK : rc;
}

int VRD8_Reset(TVRD8* d)
{
    if (const int rc = checkDescriptor(d))
        return rc;
    RecordLock lock(&d->lock);
    const int rc = simpleCall(d, protocol::MessageType::Reset);
    // A refused reset keeps the configuration; a failed exchange has already cleared it in
    // replyCode.
    if (rc == VRD8_OK)
        forgetModule(d);
    return rc;
}

uint32_t VRD8_CreateLChannel(int channel, bool divider)
{
    if (channel < 1 || channel > VRD8_MAX_CHANNELS)
        return 0;
    return static_cast<uint32_t>(channel) | (divider ? kDividerBit : 0u);
}

int VRD8_Config(TVRD8* d)
{
    if (const int rc = checkDescriptor(d))
        return rc;
    RecordLock lock(&d->lock);
    if (!connectionOpen(d))
        return VRD8_E_NOT_OPENED;
    if (!validConfig(d))
        return VRD8_E_CONFIG;
    protocol::Request request;
    request.type = protocol::MessageType::Config;
    request.config.frequencyDivider = d->frequencyDivider;
    request.config.channelCount = d->channelCount;
    request.config.flags[0] = d->configFlag1;
    request.config.flags[1] = d->configFlag2;
    request.config.flags[2] = d->configFlag3;
    request.config.ringMode = d->ringMode ? 1 : 0;
    for (int i = 0; i < d->channelCount; ++i)
        request.config.channelTable[i] = d->channelTable[i];
    protocol::Reply reply;
    const int rc = call(d, request, reply);
    if (rc != VRD8_OK)
        return rc;
    d->dacFrequency =
        static_cast<float>(2000000.0 / ((64.0 - d->frequencyDivider) * d->channelCount));
    d->configured = d->ringMode ? kConfiguredRing : kConfiguredStream;
    d->configuredChannels = d->channelCount;
    std::memset(d->configuredTable, 0, sizeof d->configuredTable);
    std::memcpy(d->configuredTable, d->channelTable, sizeof(uint32_t) * d->channelCount);
    return VRD8_OK;
}

int VRD8_DACStart(TVRD8* d)
{
    if (const int rc = checkDescriptor(d))
        return rc;
    RecordLock lock(&d->lock);
    // Comes before the configuration test because a closed descriptor has no snapshot either and
    // would otherwise answer not configured.
    if (!connectionOpen(d))
        return VRD8_E_NOT_OPENED;
    if (!d->configured)
        return VRD8_E_NOT_CONFIGURED;
    return simpleCall(d, protocol::MessageType::Start);
}

int VRD8_DACStopRequest(TVRD8* d)
{
    if (const int rc = checkDescriptor(d))
        return rc;
    RecordLock lock(&d->lock);
    if (!connectionOpen(d))
        return VRD8_E_NOT_OPENED;
    if (const int rc = settleStopRequest(d))
        return rc;
    // Sent, not answered: the stop wait (or whatever call comes next) reads the answer.
    protocol::Request request;
    request.type = protocol::MessageType::StopRequest;
    request.sequence = ++d->sequence;
    const std::vector<uint8_t> frame = protocol::encodeRequest(request);
    const CallStatus status =
        cratesim::client::sendFrame(d->link, frame.data(), frame.size(), nullptr, 0,
                                    transport::deadlineAfter(VRD8_CALL_TIMEOUT_MS));
    if (status != CallStatus::Ok) {
        forgetModule(d);
        return codeOf(status);
    }
    d->stopAnswerDue = request.sequence;
    return VRD8_OK;
}

int VRD8_DACStopResponseWait(TVRD8* d, int timeoutMs)
{
    if (const int rc = checkDescriptor(d))
        return rc;
    RecordLock lock(&d->lock);
    if (!connectionOpen(d))
        return VRD8_E_NOT_OPENED;
    // A negative wait (a computed one after a failed send) is taken as none.
    const uint32_t wait = timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : 0u;
    protocol::Request request;
    request.type = protocol::MessageType::StopWait;
    request.timeoutMs = wait;
    protocol::Reply reply;
    // The reply is allowed the requested wait plus the usual call time, so the service can use the
    // full wait and still answer in time. Widening to 64 bits first keeps the sum from overflowing
    // for a very large timeout. The lock is held throughout.
    return call(d, request, reply, int64_t(wait) + VRD8_CALL_TIMEOUT_MS);
}

// Word i takes table entry i % channels, counted from the start of each call. A block split over
// several calls must therefore be cut at multiples of the channel count: with 4 channels, a part
// starting at word 6 would be tagged from entry 0 instead of 2.
int VRD8_ProcessData(TVRD8* d, const double* volts, uint32_t* words, int count, int flags)
{
    if (const int rc = checkDescriptor(d))
        return rc;
    if (count < 0 || flags != 1 || (count > 0 && (!volts || !words)))
        return VRD8_E_ARGUMENT;
    uint32_t table[VRD8_MAX_CHANNELS];
    unsigned channels = 0;
    {
        RecordLock lock(&d->lock);
        // Looks at the handle without probing the service, so conversion goes on until another
        // call notices that the connection has been closed.
        if (!d->link)
            return VRD8_E_NOT_OPENED;
        if (!d->configured || d->configuredChannels == 0)
            return VRD8_E_NOT_CONFIGURED;
        // A private copy, so a VRD8_Config on another thread cannot change the table during the
        // conversion.
        std::memcpy(table, d->configuredTable, sizeof table);
        channels = d->configuredChannels;
    }
    // Converted outside the lock, so that parts of one block convert on several threads at once.
    cratesim::client::convertVolts(protocol::widestVectorWidth(), volts, words, count, table,
                                   channels);
    return VRD8_OK;
}

int VRD8_Send(TVRD8* d, const uint32_t* words, int count, int timeoutMs)
{
    if (const int rc = checkDescriptor(d))
        return rc;
    if (count < 0 || (count > 0 && !words))
        return VRD8_E_ARGUMENT;
    RecordLock lock(&d->lock);
    if (!connectionOpen(d))
        return VRD8_E_NOT_OPENED;
    if (const int rc = settleStopRequest(d))
        return rc;
    if (!d->configured)
        return VRD8_E_NOT_CONFIGURED;
    // A streamed word is played as it arrives: the whole call is checked before any of it leaves.
    // A ring module checks each frame where it lands and keeps nothing of a call it refuses, so
    // that the words go out at once (a pass over 2 MB made by other processors costs more than
    // 100 us before the first frame).
    if (d->configured != kConfiguredRing &&
        !protocol::validDataWords(words, size_t(count), d->configuredChannels))
        return VRD8_E_ARGUMENT;
    const int64_t budget = timeoutMs > 0 ? timeoutMs : 0;
    const transport::Deadline deadline = transport::deadlineAfter(budget);
    // Frames sent and not yet answered, oldest first: the next frame goes out while the service
    // takes the previous one. Once a frame is not taken whole (or fails), no more are sent; the
    // service takes nothing of those already on their way.
    struct Pending
    {
        uint32_t sequence;
        uint32_t chunk;
        transport::Deadline replyBy;
    };
    Pending pending[protocol::kDataFramesInFlight];
    int oldest = 0, inFlight = 0;
    int sent = 0, total = 0, failure = VRD8_OK;
    bool cut = false;
    for (;;) {
        while (!cut && inFlight < int(protocol::kDataFramesInFlight) && sent < count) {
            const uint32_t chunk =
                std::min<uint32_t>(static_cast<uint32_t>(count - sent), protocol::kMaxDataWords);
            const int left = transport::remainingMs(deadline);
            const Pending frame{++d->sequence, chunk,
                                transport::deadlineAfter(int64_t(left) + VRD8_CALL_TIMEOUT_MS)};
            int rc = VRD8_OK;
            if (!sendDataFrame(d, words, count, sent, chunk, frame.sequence, left, frame.replyBy,
                               rc))
                return rc;
            pending[(oldest + inFlight) % protocol::kDataFramesInFlight] = frame;
            ++inFlight;
            sent += int(chunk);
        }
        if (inFlight == 0)
            break;
        const Pending frame = pending[oldest];
        oldest = (oldest + 1) % protocol::kDataFramesInFlight;
        --inFlight;
        protocol::Reply reply;
        const int rc =
            replyCode(d,
                      cratesim::client::receiveReply(d->link, protocol::MessageType::Data,
                                                     frame.sequence, frame.replyBy, reply),
                      reply);
        if (!d->link)
            return rc;
        if (rc != VRD8_OK) {
            if (failure == VRD8_OK)
                failure = rc;
            cut = true;
            continue;
        }
        if (reply.accepted > frame.chunk || (cut && reply.accepted > 0)) {
            closeDescriptor(d);
            return VRD8_E_PROTOCOL;
        }
        total += static_cast<int>(reply.accepted);
        if (reply.accepted < frame.chunk)
            cut = true;
    }
    return failure != VRD8_OK ? failure : total;
}

} // extern "C"
