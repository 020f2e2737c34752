#include "server.h"

#include "eventlog.h"
#include "session.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace cratesim::service {
namespace {

// One thread per client; more than this at once is a runaway, not a bench (docs/cratesim.md).
constexpr size_t kMaxClients = 256;

} // namespace

Server::Server(ServiceSetup setup) : setup(std::move(setup)) {}

// Members go in reverse order of declaration, so the modules are destroyed before the recorder
// whose raw pointer they hold.
Server::~Server() = default;

bool Server::listen(transport::Listener where, const std::string& recordFolder, std::string& error)
{
    // Comes before the modules, which take recorder.get(); without a folder that pointer is null.
    if (!recordFolder.empty()) {
        recorder = std::make_unique<Recorder>(recordFolder, setup.recordSeconds, setup.recordKeep);
        if (!recorder->prepare(error))
            return false;
    }
    for (const CrateSetup& crate : setup.crates) {
        std::vector<std::unique_ptr<DacModule>> slots(16);
        // Slots count from 1 and the vector from 0: slot 16 lands at index 15. Slots not filled
        // here stay null.
        for (const SlotSetup& slot : crate.slots)
            if (slot.type == kVrd8Type)
                slots[slot.slot - 1] =
                    std::make_unique<DacModule>(crate.serial, slot, setup, recorder.get());
        modules.push_back(std::move(slots));
    }
    listener = std::move(where);
    logEvent("listening on " + listener.name() + " with " + std::to_string(setup.crates.size()) +
             " crates" + (recorder ? ", recording into " + recordFolder : std::string()));
    return true;
}

int Server::findCrate(const std::string& serial) const
{
    for (size_t i = 0; i < setup.crates.size(); ++i)
        if (setup.crates[i].serial == serial)
            return static_cast<int>(i);
    return -1;
}

DacModule* Server::module(int crate, int slot) const
{
    if (crate < 0 || crate >= static_cast<int>(modules.size()) || slot < 1 || slot > 16)
        return nullptr;
    return modules[crate][slot - 1].get();
}

bool Server::admitMonitor()
{
    int now = monitors.load();
    do {
        if (now >= setup.maxMonitors)
            return false;
    } while (!monitors.compare_exchange_weak(now, now + 1));
    return true;
}

void Server::monitorGone()
{
    --monitors;
}

void Server::reap(bool all)
{
    for (auto it = clients.begin(); it != clients.end();) {
        Client& client = **it;
        // done is the session thread's last write, so that join returns at once. With all set, the
        // join waits for sessions still running, so their links must be shut down first.
        if (all || client.done) {
            client.thread.join();
            client.link.close();
            it = clients.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::run()
{
    while (!stopping) {
        transport::Link link;
        std::string name, error;
        const transport::IoStatus accepted =
            listener.accept(transport::deadlineAfter(100), link, name, error);
        reap(false);
        for (auto& crate : modules)
            for (auto& slot : crate)
                if (slot)
                    slot->tick();
        if (accepted == transport::IoStatus::Closed) {
            logEvent(error);
            break;
        }
        if (accepted == transport::IoStatus::Error) {
            logEvent(error);
            // out of descriptors: let sessions end first
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (accepted != transport::IoStatus::Ok)
            continue;
        // Monitors have places of their own (admitMonitor): however many watch, a program
        // still gets in.
        const size_t watching = static_cast<size_t>(std::max(monitors.load(), 0));
        if (clients.size() - std::min(watching, clients.size()) >= kMaxClients) {
            logEvent("client refused: " + std::to_string(kMaxClients) + " clients connected");
            continue;
        }
        auto client = std::make_unique<Client>();
        client->id = nextClient++;
        client->link = std::move(link);
        Client* raw = client.get();
        try {
            raw->thread = std::thread([this, raw, name] {
                Session(*this, raw->link, raw->id, name).run();
                raw->done = true;
            });
        } catch (const std::exception& e) {
            // Out of threads or memory (a process or address-space limit): this client only.
            logEvent("client " + std::to_string(raw->id) + " from " + name +
                     " refused: cannot start its thread: " + e.what());
            continue;
        }
        clients.push_back(std::move(client));
    }
    logEvent("stopping: " + std::to_string(clients.size()) + " clients");
    for (auto& crate : modules)
        for (auto& slot : crate)
            if (slot)
                slot->shutdown();
    for (auto& client : clients)
        client->link.shutdown();
    reap(true);
    // The wake-up stays until the server goes: stop() may be on its way to it from the signal
    // thread.
    listener.stopListening();
    if (recorder)
        recorder->finish(); // what the last generations left is on disk before the exit
    logEvent("stopped");
}

void Server::stop()
{
    // Set before the interrupt, so that run() finds the flag when its accept wakes.
    stopping = true;
    listener.interrupt();
}

} // namespace cratesim::service
