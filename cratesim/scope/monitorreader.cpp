/*
 * Reads monitor blocks from the service on a thread of its own and hands them to the window
 * through a locked queue. start launches run, which connects, reads until the link fails, then
 * tries again until stop is called. Results cross threads in two ways: take empties the queue, and
 * status tells how the connection stands. start and stop belong to one controlling thread, since
 * thread itself is not locked.
 */
#include "monitor/monitorclient.h"

#include "monitorreader.h"

#include <chrono>

namespace {

constexpr int kReadWaitMs = 100; // how soon a stop is noticed
constexpr int kRetryMs = 1000;
// Blocks kept for a window that does not take them (minimised, say): about 20 s of output.
constexpr size_t kMaxPending = 500;

} // namespace

MonitorReader::MonitorReader(QObject* parent) : QObject(parent) {}

MonitorReader::~MonitorReader()
{
    stop();
}

void MonitorReader::start(uint16_t port, const QString& crate, int slot)
{
    // Assigning to a thread that is still joinable would end the program, so the former one is
    // joined first.
    stop();
    stopping = false;
    thread = std::thread(&MonitorReader::run, this, port, crate.toStdString(), slot);
}

void MonitorReader::stop()
{
    stopping = true;
    if (thread.joinable())
        thread.join();
    std::lock_guard<std::mutex> lock(mutex);
    blocks.clear();
}

std::vector<cratesim::protocol::MonitorBlock> MonitorReader::take()
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<cratesim::protocol::MonitorBlock> out;
    // The swap keeps the lock short: no block is copied while run waits to add one.
    out.swap(blocks);
    return out;
}

void MonitorReader::run(uint16_t port, std::string crate, int slot)
{
    using namespace std::chrono;
    cratesim::monitor::MonitorClient client;
    while (!stopping) {
        std::string error;
        if (!client.open(port, crate, slot, error)) {
            emit status(0, QString::fromStdString(error));
            const auto until = steady_clock::now() + milliseconds(kRetryMs);
            while (!stopping && steady_clock::now() < until)
                std::this_thread::sleep_for(milliseconds(50));
            continue;
        }
        emit status(client.outputs(), QString());
        cratesim::protocol::MonitorBlock block;
        while (!stopping) {
            const cratesim::transport::IoStatus io = client.next(block, kReadWaitMs);
            if (io == cratesim::transport::IoStatus::Timeout)
                continue;
            if (io != cratesim::transport::IoStatus::Ok) {
                emit status(0, QStringLiteral("связь со службой крейта потеряна"));
                break;
            }
            std::lock_guard<std::mutex> lock(mutex);
            // At 500 waiting blocks the oldest gives way, so the newest output survives.
            if (blocks.size() >= kMaxPending)
                blocks.erase(blocks.begin());
            blocks.push_back(std::move(block));
        }
        client.close();
    }
}
