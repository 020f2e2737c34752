// A monitor connection to the crate service: read-only, it never takes or disturbs the module.
// After open() the service sends a block of what the module put out a few times a second
// (protocol/messages.h, MonitorBlock); next() reads them one by one.
#ifndef TERVANE_CRATESIM_MONITOR_MONITORCLIENT_H
#define TERVANE_CRATESIM_MONITOR_MONITORCLIENT_H

#include "protocol/messages.h"
#include "transport/link.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cratesim::monitor {

class MonitorClient
{
public:
    MonitorClient() = default;
    ~MonitorClient();
    MonitorClient(const MonitorClient&) = delete;
    MonitorClient& operator=(const MonitorClient&) = delete;

    // Connects to 127.0.0.1:port and asks to monitor the VRD8 in that crate and slot.
    // False with error set (in the service's words where it answered) on failure.
    bool open(uint16_t port, const std::string& crate, int slot, std::string& error);
    int outputs() const { return moduleOutputs; }
    // The next block, waiting up to timeoutMs. Anything but Ok ends the connection.
    transport::IoStatus next(protocol::MonitorBlock& block, int timeoutMs);
    void close();
    bool isOpen() const { return link.isOpen(); }

private:
    transport::Link link;
    int moduleOutputs = 0;
    uint32_t lastSequence = 0;
    std::vector<uint8_t> body;
};

// The port the program's libraries use: VRT_SERVICE_PORT when set, otherwise fallback.
uint16_t servicePort(uint16_t fallback);

} // namespace cratesim::monitor

#endif // TERVANE_CRATESIM_MONITOR_MONITORCLIENT_H
