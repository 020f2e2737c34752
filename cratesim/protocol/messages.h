// Messages of the crate service protocol: what each request and reply carries, how it is
// encoded into a frame and decoded from one. Both sides use these functions, so the limits
// (text sizes, counts, exact body sizes) are enforced the same way by the libraries and the
// service. The layout of every message is described in docs/protocol.md.
#ifndef TERVANE_CRATESIM_PROTOCOL_MESSAGES_H
#define TERVANE_CRATESIM_PROTOCOL_MESSAGES_H

#include "frame.h"
#include "vectorwidth.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cratesim::protocol {

constexpr uint16_t kProtocolVersion = 1;
constexpr uint16_t kReplyBit = 0x8000;

enum class MessageType : uint16_t
{
    OpenControl = 0x0001, // first frame of a control connection
    ListCrates = 0x0002,
    OpenCrate = 0x0003, // first frame of a crate connection
    GetModules = 0x0004,
    OpenModule = 0x0010, // first frame of a module connection
    CloseModule = 0x0011,
    Reset = 0x0012,
    Config = 0x0013,
    Start = 0x0014,
    StopRequest = 0x0015,
    StopWait = 0x0016,
    Data = 0x0017,
    OpenMonitor = 0x0020,  // first frame of a monitor connection: read-only, never takes the module
    MonitorBlock = 0x0021, // sent by the service only, with kReplyBit, after OpenMonitor's reply
};

// Field sizes on the wire, terminating 0 included.
constexpr size_t kCrateSerialField = 16;
constexpr size_t kModuleSerialField = 24;
constexpr size_t kVersionField = 8;
constexpr uint32_t kMaxCrates = 16;
constexpr uint32_t kSlots = 16;
constexpr uint32_t kMaxChannels = 8;

// Largest reply body: a full crate list.
constexpr uint32_t kMaxReplyBody = 8 + 16 * 16;

// Data request flag: the frame is the first of one VRD8_Send call.
constexpr uint32_t kDataFirstOfCall = 1u;
// Data frames of one call a client sends before it reads the first one's reply (2 MB of words):
// with only 2, the client slept for almost every reply, and waking it cost the service about as
// long as taking the frame's words.
constexpr unsigned kDataFramesInFlight = 8;

struct ModuleConfig
{
    uint8_t frequencyDivider = 0;
    uint8_t channelCount = 0;
    uint8_t flags[3] = {0, 0, 0};
    uint8_t ringMode = 0;
    uint32_t channelTable[kMaxChannels] = {};
};

struct Request
{
    MessageType type = MessageType::OpenControl;
    uint32_t sequence = 0;
    uint16_t version = kProtocolVersion; // OpenControl, OpenCrate, OpenModule
    uint16_t slot = 0;                   // OpenModule, OpenMonitor
    std::string serial;                  // OpenCrate, OpenModule, OpenMonitor: crate serial
    ModuleConfig config;                 // Config
    uint32_t timeoutMs = 0;              // StopWait, Data
    uint32_t callRemaining = 0;          // Data: words of the call from this frame on
    uint32_t dataFlags = 0;              // Data
    std::vector<uint32_t> words;         // Data
};

struct ModuleInfo
{
    uint8_t outputs = 0;
    std::string serial;
    std::string version1;
    std::string version2;
};

struct Reply
{
    int32_t result = 0; // 0, or the library's error code; nothing else follows when not 0
    std::vector<std::string> crates; // ListCrates
    uint16_t modules[kSlots] = {};   // GetModules
    ModuleInfo module;               // OpenModule; OpenMonitor: outputs only
    uint32_t accepted = 0;           // Data
};

enum class DecodeStatus
{
    Ok,
    UnknownType,
    BadSize,    // body size not what the type needs
    BadField,   // a field out of its range (text without terminator, count above its limit …)
    Unexpected, // a reply of another type or sequence than the request
};

const char* decodeStatusText(DecodeStatus status);
const char* messageTypeName(uint16_t type);

// A whole frame (header and body) for a request or reply.
std::vector<uint8_t> encodeRequest(const Request& request);
// Data request built straight from the caller's words, count at most kMaxDataWords.
std::vector<uint8_t> encodeDataRequest(uint32_t sequence, uint32_t timeoutMs,
                                       uint32_t callRemaining, uint32_t flags,
                                       const uint32_t* words, uint32_t count);
// A data request's header and fixed fields: the kDataPrefixSize bytes in front of its words.
// On a little-endian host the words follow as they lie in memory, so a sender writes the frame
// in two parts without copying them (kWordsAsOnWire).
constexpr size_t kDataPrefixSize = kHeaderSize + 16;
constexpr bool kWordsAsOnWire = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
void encodeDataPrefix(uint32_t sequence, uint32_t timeoutMs, uint32_t callRemaining, uint32_t flags,
                      uint32_t count, uint8_t* out);
// True when every word is a data word for a channel table of channels entries: bits 19..31
// zero, table position below channels, code not -32768. Looks at every word without an early
// exit, so that it runs at memory speed; both sides check a whole call or frame with it, at the
// widest vector width the processor runs (AVX-512 checks 64 K words in about a quarter of the
// time SSE2 takes).
bool validDataWords(const uint32_t* words, size_t count, unsigned channels);
// The same at a given width (one the processor runs).
bool validDataWords(VectorWidth width, const uint32_t* words, size_t count, unsigned channels);
std::vector<uint8_t> encodeReply(MessageType type, uint32_t sequence, const Reply& reply);

// The service side: a request from its header and body.
DecodeStatus decodeRequest(const FrameHeader& header, const uint8_t* body, size_t size,
                           Request& request);
// The service side, a data request without a copy of its words: its fixed fields, the
// kDataFixedSize bytes at the start of the body, checked against the header as decodeRequest
// does; on Ok, words has the frame's count of words, for the caller to read the rest of the body
// into (as it lies on the wire, so only where kWordsAsOnWire).
constexpr size_t kDataFixedSize = 16;
DecodeStatus decodeDataHead(const FrameHeader& header, const uint8_t* fixed, Request& request);
// The client side: the reply to a request of the given type and sequence.
DecodeStatus decodeReply(MessageType expected, uint32_t sequence, const FrameHeader& header,
                         const uint8_t* body, size_t size, Reply& reply);

// What a monitor connection receives, a few times a second: the words the module's DAC put out
// since the block before, in output order, with the configuration they play with and the gaps
// (underruns) among them. Sent as MonitorBlock | kReplyBit frames, sequence counting from 1.
constexpr uint32_t kMonitorRunning = 1u; // a generation is running
constexpr uint32_t kMonitorRing = 2u;    // it repeats a pattern (else: streaming)
constexpr uint32_t kMonitorDry = 4u;     // the output holds its last value now (an underrun)
constexpr uint32_t kMonitorSkipped = 8u; // words before `first` were not sent to this monitor
constexpr uint32_t kMonitorFlags = 15u;
// Most words and gaps in one block: the body stays below kMaxBodySize.
constexpr uint32_t kMaxMonitorWords = 32768;
constexpr uint32_t kMaxMonitorGaps = 64;

struct MonitorGap
{
    uint64_t index = 0;  // output word before which the output held its last value
    uint32_t micros = 0; // how long; while still dry, so far
};

struct MonitorBlock
{
    uint32_t generation = 0; // counts the module's starts; 0 before the first
    uint32_t flags = 0;
    ModuleConfig config;    // divider, channel count and table; flags and ring mode left 0
    uint32_t underruns = 0; // of the generation so far
    uint64_t gapMicros = 0; // total time the generation's output held, so far
    uint64_t first = 0;     // index of words[0] among the generation's output words
    std::vector<MonitorGap> gaps;
    std::vector<uint32_t> words; // as the module received them
};

std::vector<uint8_t> encodeMonitorBlock(uint32_t sequence, const MonitorBlock& block);
DecodeStatus decodeMonitorBlock(const FrameHeader& header, const uint8_t* body, size_t size,
                                MonitorBlock& block);

} // namespace cratesim::protocol

#endif // TERVANE_CRATESIM_PROTOCOL_MESSAGES_H
