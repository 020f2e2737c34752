#include "session.h"

#include "dacmodule.h"
#include "eventlog.h"
#include "server.h"
#include "vrd8api.h"
#include "vrtapi.h"

#include <chrono>
#include <new>
#include <thread>

namespace cratesim::service {

using protocol::MessageType;

// The lambda refers to the caller's link, not a copy, so the link must outlive the session. Module
// calls that wait use it to notice that the client has left.
Session::Session(Server& server, transport::Link& link, int id, std::string peer)
    : server(server), link(link), id(id), peer(std::move(peer)),
      peerGone([&link] { return link.peerGone(); })
{
}

// The result is always false, so a caller can return it directly and end the session without a
// reply.
bool Session::hungUp(const char* request)
{
    log(std::string("hung up during its ") + request + " wait: closing");
    return false;
}

void Session::delayConfigReply() const
{
    // In short steps, so that a client that hangs up meanwhile is let go at once.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(server.serviceSetup().configDelayMs);
    while (std::chrono::steady_clock::now() < until && !peerGone())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void Session::log(const std::string& text) const
{
    logEvent("client " + std::to_string(id) + ": " + text);
}

void Session::run()
{
    log("connected from " + peer);
    protocol::Request request;
    try {
        if (readRequest(request, true) && handleOpen(request)) {
            if (kind == Kind::Monitor)
                watch();
            else
                while (readRequest(request, false) && handle(request)) {
                }
        }
    } catch (const std::bad_alloc&) {
        // Under a memory limit (a pattern copy, a frame body): this client only.
        log("out of memory: closing");
    }
    if (module)
        module->release(id);
    if (watched)
        server.monitorGone();
    log("disconnected");
}

bool Session::readRequest(protocol::Request& request, bool first)
{
    const ServiceSetup& setup = server.serviceSetup();
    // A session holding a module is never idle: a running output sends nothing after its start.
    const int waitMs = first ? setup.firstFrameTimeoutMs : module ? 0 : setup.idleTimeoutMs;
    transport::IoStatus io =
        link.waitReadable(transport::deadlineAfter(waitMs), !first && waitMs == 0);
    if (io == transport::IoStatus::Timeout) {
        log(std::string(first ? "sent no request" : "idle") + " for " + std::to_string(waitMs) +
            " ms: closing");
        return false;
    }
    if (io != transport::IoStatus::Ok)
        return false;
    protocol::FrameHeader header;
    protocol::HeaderStatus headerStatus = protocol::HeaderStatus::Ok;
    const transport::Deadline deadline = transport::deadlineAfter(setup.frameTimeoutMs);
    bool betweenFrames = false;
    io = link.readFrameHeader(deadline, header, headerStatus, protocol::kMaxBodySize,
                              &betweenFrames);
    if (betweenFrames)
        return false; // closed by the client between frames: the ordinary end
    protocol::DecodeStatus status = protocol::DecodeStatus::Ok;
    const bool direct = protocol::kWordsAsOnWire && io == transport::IoStatus::Ok &&
                        header.type == uint16_t(MessageType::Data) &&
                        header.bodySize >= protocol::kDataFixedSize;
    if (direct) {
        // The words go straight from the socket to their place in a ring pattern, or into the
        // request, never through a body copy.
        uint8_t fixed[protocol::kDataFixedSize];
        io = link.readExact(fixed, sizeof fixed, deadline);
        if (io == transport::IoStatus::Ok)
            status = protocol::decodeDataHead(header, fixed, request);
        if (io == transport::IoStatus::Ok && status == protocol::DecodeStatus::Ok &&
            !request.words.empty()) {
            uint32_t* room = module ? module->ringRoom(request) : nullptr;
            io = link.readExact(reinterpret_cast<uint8_t*>(room ? room : request.words.data()),
                                4 * request.words.size(), deadline);
        }
    } else if (io == transport::IoStatus::Ok) {
        body.resize(header.bodySize);
        if (header.bodySize > 0)
            io = link.readExact(body.data(), body.size(), deadline);
    }
    switch (io) {
    case transport::IoStatus::Ok:
        break;
    case transport::IoStatus::BadHeader:
        log(std::string("bad frame: ") + protocol::headerStatusText(headerStatus) + ": closing");
        return false;
    case transport::IoStatus::Timeout:
        log("frame not complete within " + std::to_string(setup.frameTimeoutMs) + " ms: closing");
        return false;
    default:
        log(std::string("truncated frame (") + transport::ioStatusText(io) + "): closing");
        return false;
    }
    if (!direct)
        status = protocol::decodeRequest(header, body.data(), body.size(), request);
    if (status != protocol::DecodeStatus::Ok) {
        log("bad request " + std::to_string(header.type) + " (" +
            protocol::messageTypeName(header.type) + ", " + std::to_string(header.bodySize) +
            " bytes): " + protocol::decodeStatusText(status) + ": closing");
        return false;
    }
    return true;
}

// Echoes the type and sequence of the request so that the client can match the answer. False means
// it was not delivered, and callers end the session on it.
bool Session::reply(const protocol::Request& request, const protocol::Reply& answer)
{
    const std::vector<uint8_t> frame =
        protocol::encodeReply(request.type, request.sequence, answer);
    const transport::IoStatus io = link.writeAll(
        frame.data(), frame.size(), transport::deadlineAfter(server.serviceSetup().frameTimeoutMs));
    if (io != transport::IoStatus::Ok) {
        log(std::string("reply not delivered (") + transport::ioStatusText(io) + ")");
        return false;
    }
    return true;
}

bool Session::handleOpen(const protocol::Request& request)
{
    protocol::Reply answer;
    const bool monitor = request.type == MessageType::OpenMonitor;
    const bool vrd8 = request.type == MessageType::OpenModule || monitor;
    if (request.type != MessageType::OpenControl && request.type != MessageType::OpenCrate &&
        !vrd8) {
        log(std::string("first request is ") + protocol::messageTypeName(uint16_t(request.type)) +
            ", not an open: closing");
        return false;
    }
    if (request.version != protocol::kProtocolVersion) {
        log("protocol version " + std::to_string(request.version) + " not served: closing");
        answer.result = vrd8 ? VRD8_E_PROTOCOL : VRT_E_PROTOCOL;
        reply(request, answer);
        return false;
    }
    if (request.type == MessageType::OpenControl) {
        kind = Kind::Control;
        log("control connection");
        return reply(request, answer);
    }
    crate = server.findCrate(request.serial);
    if (crate < 0) {
        log("no crate '" + request.serial + "'");
        answer.result = vrd8 ? VRD8_E_NO_CRATE : VRT_E_NO_CRATE;
        reply(request, answer);
        return false;
    }
    if (!vrd8) {
        if (server.serviceSetup().crates[crate].refuse) {
            log("fault: connection to crate " + request.serial + " refused");
            answer.result = VRT_E_REFUSED;
            reply(request, answer);
            return false;
        }
        kind = Kind::Crate;
        log("crate connection to " + request.serial);
        return reply(request, answer);
    }
    DacModule* target = server.module(crate, request.slot);
    if (!target) {
        log("no VRD8 in " + request.serial + " slot " + std::to_string(request.slot));
        answer.result =
            request.slot >= 1 && request.slot <= 16 ? VRD8_E_NO_MODULE : VRD8_E_ARGUMENT;
        reply(request, answer);
        return false;
    }
    if (monitor) {
        if (!server.admitMonitor()) {
            log("monitor refused: " + std::to_string(server.serviceSetup().maxMonitors) +
                " monitors connected");
            answer.result = VRD8_E_BUSY;
            reply(request, answer);
            return false;
        }
        watched = target;
        kind = Kind::Monitor;
        log("monitors " + target->name());
        answer.module.outputs = static_cast<uint8_t>(target->slotSetup().outputs);
        return reply(request, answer);
    }
    answer.result = target->open(id);
    if (answer.result != VRD8_OK) {
        reply(request, answer);
        return false;
    }
    module = target;
    kind = Kind::Module;
    const SlotSetup& slot = target->slotSetup();
    answer.module.outputs = static_cast<uint8_t>(slot.outputs);
    answer.module.serial = slot.serial;
    answer.module.version1 = slot.version1;
    answer.module.version2 = slot.version2;
    return reply(request, answer);
}

void Session::watch()
{
    // Often enough for a live picture, rarely enough to cost the service next to nothing.
    constexpr int kMonitorPeriodMs = 40;
    DacModule::MonitorCursor cursor;
    protocol::MonitorBlock block;
    uint32_t sequence = 0;
    // A monitor left behind on a module that plays nothing would keep its place for ever.
    const int idleMs = server.serviceSetup().monitorIdleTimeoutMs;
    transport::Deadline idleUntil = transport::deadlineAfter(idleMs);
    for (;;) {
        const transport::IoStatus io =
            link.waitReadable(transport::deadlineAfter(kMonitorPeriodMs));
        if (io != transport::IoStatus::Timeout) {
            if (io == transport::IoStatus::Ok && !link.peerGone())
                log("monitor sent a request: closing"); // it has nothing to ask after its open
            return;
        }
        do {
            watched->look(cursor, block);
            const std::vector<uint8_t> frame = protocol::encodeMonitorBlock(++sequence, block);
            // A monitor that stops reading holds only this thread, never the module.
            const transport::IoStatus sent =
                link.writeAll(frame.data(), frame.size(),
                              transport::deadlineAfter(server.serviceSetup().frameTimeoutMs));
            if (sent != transport::IoStatus::Ok) {
                log(std::string("monitor block not delivered (") + transport::ioStatusText(sent) +
                    "): closing");
                return;
            }
            if ((block.flags & protocol::kMonitorRunning) || !block.words.empty())
                idleUntil = transport::deadlineAfter(idleMs);
        } while (block.words.size() == protocol::kMaxMonitorWords);
        if (idleMs > 0 && transport::Clock::now() >= idleUntil) {
            log("monitor idle for " + std::to_string(idleMs) + " ms (nothing played): closing");
            return;
        }
    }
}

bool Session::handle(const protocol::Request& request)
{
    protocol::Reply answer;
    const MessageType type = request.type;
    if (kind == Kind::Control && type == MessageType::ListCrates) {
        for (const CrateSetup& entry : server.serviceSetup().crates)
            answer.crates.push_back(entry.serial); // the encoder lists the first 16
        return reply(request, answer);
    }
    if (kind == Kind::Crate && type == MessageType::GetModules) {
        for (const SlotSetup& slot : server.serviceSetup().crates[crate].slots)
            answer.modules[slot.slot - 1] = slot.type;
        return reply(request, answer);
    }
    if (kind != Kind::Module || !module) {
        log(std::string(protocol::messageTypeName(uint16_t(type))) +
            " not served on this connection: closing");
        return false;
    }
    switch (type) {
    case MessageType::CloseModule:
        answer.result = module->close(id);
        if (answer.result != VRD8_E_HARDWARE)
            module = nullptr;
        return reply(request, answer) && module;
    case MessageType::Reset:
        answer.result = module->reset();
        return reply(request, answer);
    case MessageType::Config:
        answer.result = module->config(request.config);
        delayConfigReply();
        return reply(request, answer);
    case MessageType::Start:
        answer.result = module->start();
        return reply(request, answer);
    case MessageType::StopRequest:
        answer.result = module->stopRequest();
        return reply(request, answer);
    case MessageType::StopWait:
        answer.result = module->stopWait(request.timeoutMs, peerGone);
        if (answer.result == VRD8_E_CLOSED && peerGone()) // not a configured fault's code
            return hungUp("stop-wait");
        return reply(request, answer);
    case MessageType::Data: {
        bool drop = false;
        answer.result = module->data(request, answer.accepted, drop, peerGone);
        if (answer.result == VRD8_E_CLOSED && drop)
            return hungUp("data");
        // A dropped connection gets no reply; the words it had sent are taken all the same.
        return !drop && reply(request, answer);
    }
    default:
        log(std::string(protocol::messageTypeName(uint16_t(type))) +
            " not served on a module connection: closing");
        return false;
    }
}

} // namespace cratesim::service
