#include "server.h"

#include "eventlog.h"
#include "session.h"
#include "transport/socketio.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cratesim::service {
namespace {

// One thread per client; more than this at once is a runaway, not a bench (docs/cratesim.md).
constexpr size_t kMaxClients = 256;

} // namespace

Server::Server(ServiceSetup setup) : setup(std::move(setup)) {}

Server::~Server()
{
    transport::closeSocket(listenFd);
    for (int& end : wakePipe)
        if (end >= 0)
            ::close(end);
}

bool Server::listen(uint16_t port, const std::string& recordFolder, std::string& error)
{
    if (!recordFolder.empty()) {
        recorder = std::make_unique<Recorder>(recordFolder, setup.recordSeconds, setup.recordKeep);
        if (!recorder->prepare(error))
            return false;
    }
    for (const CrateSetup& crate : setup.crates) {
        std::vector<std::unique_ptr<DacModule>> slots(16);
        for (const SlotSetup& slot : crate.slots)
            if (slot.type == kVrd8Type)
                slots[slot.slot - 1] =
                    std::make_unique<DacModule>(crate.serial, slot, setup, recorder.get());
        modules.push_back(std::move(slots));
    }
    if (::pipe2(wakePipe, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 64) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    boundPort = ntohs(address.sin_port);
    logEvent("listening on 127.0.0.1:" + std::to_string(boundPort) + " with " +
             std::to_string(setup.crates.size()) + " crates" +
             (recorder ? ", recording into " + recordFolder : std::string()));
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

void Server::reap(bool all)
{
    for (auto it = clients.begin(); it != clients.end();) {
        Client& client = **it;
        if (all || client.done) {
            client.thread.join();
            transport::closeSocket(client.fd);
            it = clients.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::run()
{
    while (!stopping) {
        pollfd entries[2] = {{listenFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        const int rc = ::poll(entries, 2, 100);
        reap(false);
        for (auto& crate : modules)
            for (auto& slot : crate)
                if (slot)
                    slot->tick();
        if (rc < 0 && errno != EINTR) {
            logEvent(std::string("poll failed: ") + std::strerror(errno));
            break;
        }
        if (rc <= 0 || !(entries[0].revents & POLLIN))
            continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd =
            ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
                logEvent(std::string("accept failed: ") + std::strerror(errno));
                ::poll(nullptr, 0, 100); // out of descriptors: let sessions end first
            }
            continue;
        }
        if (clients.size() >= kMaxClients) {
            logEvent("client refused: " + std::to_string(kMaxClients) + " clients connected");
            ::close(fd);
            continue;
        }
        transport::configureSocket(fd);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        const std::string name = std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
        auto client = std::make_unique<Client>();
        client->id = nextClient++;
        client->fd = fd;
        Client* raw = client.get();
        try {
            raw->thread = std::thread([this, raw, name] {
                Session(*this, raw->fd, raw->id, name).run();
                raw->done = true;
            });
        } catch (const std::exception& e) {
            // Out of threads or memory (a process or address-space limit): this client only.
            logEvent("client " + std::to_string(raw->id) + " from " + name +
                     " refused: cannot start its thread: " + e.what());
            ::close(fd);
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
        ::shutdown(client->fd, SHUT_RDWR);
    reap(true);
    transport::closeSocket(listenFd);
    if (recorder)
        recorder->finish(); // what the last generations left is on disk before the exit
    logEvent("stopped");
}

void Server::stop()
{
    stopping = true;
    const char byte = 1;
    if (wakePipe[1] >= 0)
        while (::write(wakePipe[1], &byte, 1) < 0 && errno == EINTR) {
        }
}

} // namespace cratesim::service
