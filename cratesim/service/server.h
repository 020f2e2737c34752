// The crate service: accepts clients on a listener of any transport, runs one session thread
// per client, and owns the simulated crates and modules. stop() (from the signal thread) ends every
// session and joins every thread.
#ifndef TERVANE_CRATESIM_SERVICE_SERVER_H
#define TERVANE_CRATESIM_SERVICE_SERVER_H

#include "dacmodule.h"
#include "recorder.h"
#include "setup.h"
#include "transport/link.h"
#include "transport/listener.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cratesim::service {

class Server
{
public:
    explicit Server(ServiceSetup setup);
    ~Server();

    // Takes the clients that come to where (transports.h) and prepares the recording folder
    // when not empty.
    bool listen(transport::Listener where, const std::string& recordFolder, std::string& error);
    // Where the clients come, for the start-up line: the TCP port, 0 for other transports.
    uint16_t port() const { return listener.port(); }
    // Accepts clients until stop(); then ends every session and returns.
    void run();
    // Any thread; makes run() return.
    void stop();

    const ServiceSetup& serviceSetup() const { return setup; }
    // The crate with that serial, or -1.
    int findCrate(const std::string& serial) const;
    // The simulated VRD8 of that crate and slot (1..16), or null.
    DacModule* module(int crate, int slot) const;
    // Session threads: a connection that asks to monitor takes one of the monitors' own places
    // (false when all are taken) and gives it back when it ends; monitors never count against
    // the client limit.
    bool admitMonitor();
    void monitorGone();

private:
    struct Client
    {
        int id = 0;
        transport::Link link;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void reap(bool all);

    const ServiceSetup setup;
    std::unique_ptr<Recorder> recorder;
    // modules[crate][slot - 1]; null for empty slots and other module types
    std::vector<std::vector<std::unique_ptr<DacModule>>> modules;
    transport::Listener listener; // stop() interrupts its accept from another thread
    std::atomic<bool> stopping{false};
    std::list<std::unique_ptr<Client>> clients; // touched by run() only
    std::atomic<int> monitors{0};               // sessions serving a monitor now
    int nextClient = 1;
};

} // namespace cratesim::service

#endif // TERVANE_CRATESIM_SERVICE_SERVER_H
