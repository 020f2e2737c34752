// Writes one valid frame of every kind into the two fuzzing corpora, so that the fuzzers start
// from real messages. Usage: makeseeds SERVICE_CORPUS CLIENT_CORPUS
#include "protocol/messages.h"

#include <cstdio>
#include <string>

using namespace cratesim::protocol;

namespace {

// Creates or overwrites the file, but fopen does not create directories, so both corpus
// directories must exist beforehand. Binary mode keeps the bytes unchanged on every platform.
void write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    // Keep this order equal to kRequests in the client target: the running index becomes the first
    // byte of each client seed and selects the request there.
    const MessageType types[] = {
        MessageType::OpenControl, MessageType::ListCrates, MessageType::OpenCrate,
        MessageType::GetModules,  MessageType::OpenModule, MessageType::CloseModule,
        MessageType::Reset,       MessageType::Config,     MessageType::Start,
        MessageType::StopRequest, MessageType::StopWait,   MessageType::Data,
        MessageType::OpenMonitor,
    };
    int index = 0;
    for (MessageType type : types) {
        Request request;
        request.type = type;
        request.sequence = 7;
        request.serial = "VRT-0001";
        request.slot = 2;
        request.config.channelCount = 2;
        request.config.channelTable[0] = 1;
        request.config.channelTable[1] = 0x12;
        // The last word has 1 in its upper half, which is below the channelCount of 2, and 4 in
        // its lower half. callRemaining must be at least the number of words, here 4 for 4.
        request.words = {1, 2, 3, 0x10004};
        request.callRemaining = 4;
        request.dataFlags = kDataFirstOfCall;
        write(std::string(argv[1]) + "/seed-" + std::to_string(index), encodeRequest(request));

        Reply reply;
        reply.crates = {"VRT-0001", "VRT-0002"};
        reply.modules[1] = 0x2222;
        reply.module.outputs = 8;
        reply.module.serial = "D8A10213";
        reply.module.version1 = "2";
        reply.module.version2 = "14";
        reply.accepted = 4;
        // The selector byte, then sequence 7 in little-endian order. It must equal the sequence
        // given to encodeReply, or the client target would not accept the reply.
        std::vector<uint8_t> bytes = {uint8_t(index), 7, 0, 0, 0};
        const std::vector<uint8_t> frame = encodeReply(type, 7, reply);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        write(std::string(argv[2]) + "/seed-" + std::to_string(index), bytes);
        ++index;
    }
    // A monitor block: the client target takes it for the index one past the last request.
    MonitorBlock block;
    block.generation = 3;
    block.flags = kMonitorRunning | kMonitorDry;
    block.config.frequencyDivider = 60;
    block.config.channelCount = 2;
    block.config.channelTable[0] = 1;
    block.config.channelTable[1] = 0x12;
    block.underruns = 1;
    block.gapMicros = 40000;
    // Needs more than 32 bits, so both halves of the 64-bit field are non-zero: 1 above, 2 below.
    // The gap's index below likewise has its upper half set.
    block.first = 0x100000002ull;
    block.gaps = {MonitorGap{0x100000000ull, 40000}};
    block.words = {1, 0x10002, 3, 0x10004};
    // After the loop the index is 13, the value the client target reads as a monitor block.
    const uint8_t monitorIndex = uint8_t(index);
    // Holds block by reference, so each call encodes the changes made to it since the last one.
    auto writeBlock = [&](const std::string& name) {
        std::vector<uint8_t> bytes = {monitorIndex, 7, 0, 0, 0};
        const std::vector<uint8_t> frame = encodeMonitorBlock(7, block);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        write(std::string(argv[2]) + "/" + name, bytes);
    };
    writeBlock("seed-" + std::to_string(index));
    // One past each of its limits, well formed otherwise: the decoder must refuse them.
    block.gaps.assign(kMaxMonitorGaps + 1, MonitorGap{5, 10});
    writeBlock("seed-monitor-gaps");
    // Empties the gaps again, so that the next seed breaks the limit on words alone.
    block.gaps.clear();
    block.words.assign(kMaxMonitorWords + 1, 0x10001);
    writeBlock("seed-monitor-words");
    return 0;
}
