// What the service simulates: its crates, the modules in their slots, the faults to inject and
// its own settings. Read from the configuration file (format in docs/cratesim.md) or built in.
#ifndef TERVANE_CRATESIM_SERVICE_SETUP_H
#define TERVANE_CRATESIM_SERVICE_SETUP_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cratesim::service {

constexpr uint16_t kVrd8Type = 0x2222;

// The operations a fault can make fail.
enum class FaultOperation
{
    Open,
    Reset,
    Config,
    Start,
    StopWait,
    Close,
};

// A failure with a result code, for the next `times` calls (-1: every call).
struct FaultRule
{
    int code = 0;
    int times = -1;
};

struct Faults
{
    std::map<FaultOperation, FaultRule> failures;
    uint32_t shortSend = 0;      // accept at most this many words per VRD8_Send; 0: off
    uint64_t dropAfterWords = 0; // close the connection once this many words came; 0: off
    bool hasShortSend = false;
    bool hasDropAfter = false;
};

struct SlotSetup
{
    int slot = 0;
    uint16_t type = kVrd8Type;
    int outputs = 8;
    std::string serial;
    std::string version1 = "2";
    std::string version2 = "14";
    Faults faults;
};

struct CrateSetup
{
    std::string serial;
    bool refuse = false;
    Faults faults; // defaults for the crate's modules; a slot's own entries win
    std::vector<SlotSetup> slots;
};

struct ServiceSetup
{
    std::vector<CrateSetup> crates;
    double recordSeconds = 1.0;        // ring mode: the pattern repeated for about this long
    double recordStreamSeconds = 20.0; // streaming: samples kept per generation
    int recordKeep = 0; // recordings kept in the folder, the newest; 0: all (--record-keep)
    int firstFrameTimeoutMs = 5000; // a new connection must say what it is within this
    int frameTimeoutMs = 3000;      // the rest of a frame once its first byte came
    // Between frames, for a connection that holds no open module (a running output may send
    // nothing for hours); 0: no limit. Idle control connections otherwise fill the client limit;
    // the libraries notice the close and the program opens a new one at its next refresh.
    int idleTimeoutMs = 60000;
    // Monitors are served apart from the clients: at most maxMonitors at once, and one whose
    // module has played nothing for monitorIdleTimeoutMs is closed (0: no limit). However many
    // watch, a program still reaches its module.
    int maxMonitors = 64;
    int monitorIdleTimeoutMs = 60000;
    // Each VRD8_Config is answered this much later, so that a client's set-up takes a while as
    // on a slow machine (tests that must see the program's wait box); 0: at once.
    int configDelayMs = 0;
};

// crate "VRT-0001": VRD8 with 8 outputs in slots 2 and 5, a 4-output VRD8 in slot 7, another
// module type in slot 1; crate "VRT-0002": only another module type.
ServiceSetup defaultSetup();

// Reads a configuration file. On failure error names the file and line.
bool readSetup(const std::string& path, ServiceSetup& setup, std::string& error);

const char* faultOperationName(FaultOperation operation);

} // namespace cratesim::service

#endif // TERVANE_CRATESIM_SERVICE_SETUP_H
