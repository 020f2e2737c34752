// One client connection, run in its own thread: reads request frames (with time-outs), answers
// them, and releases the module it held when the client goes away.
#ifndef TERVANE_CRATESIM_SERVICE_SESSION_H
#define TERVANE_CRATESIM_SERVICE_SESSION_H

#include "dacmodule.h"
#include "protocol/messages.h"
#include "transport/link.h"

#include <string>
#include <vector>

namespace cratesim::service {

class Server;

class Session
{
public:
    Session(Server& server, transport::Link& link, int id, std::string peer);
    // Returns when the connection ends; the server closes the link afterwards.
    void run();

private:
    enum class Kind
    {
        None,
        Control,
        Crate,
        Module,
        Monitor,
    };

    // One frame; false when the connection is to end (reported already).
    bool readRequest(protocol::Request& request, bool first);
    bool reply(const protocol::Request& request, const protocol::Reply& answer);
    bool handleOpen(const protocol::Request& request);
    bool handle(const protocol::Request& request);
    // A monitor connection: blocks of what the module outputs, until the monitor goes away.
    void watch();
    void log(const std::string& text) const;
    // The client closed its end while a request of it waited: false, after a log line.
    bool hungUp(const char* request);
    // Holds the configuration's reply back for the configured delay (config-delay-ms).
    void delayConfigReply() const;

    Server& server;
    transport::Link& link;
    const int id;
    const std::string peer;
    Kind kind = Kind::None;
    int crate = -1;
    DacModule* module = nullptr;  // held open by this client
    DacModule* watched = nullptr; // monitored, never held
    std::vector<uint8_t> body;
    const DacModule::PeerGone peerGone;
};

} // namespace cratesim::service

#endif // TERVANE_CRATESIM_SERVICE_SESSION_H
