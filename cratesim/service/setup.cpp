#include "setup.h"

#include "vrd8api.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace cratesim::service {
namespace {

// These limits count bytes, not characters, so a serial in UTF-8 may hold fewer letters. The error
// messages in readSetup spell out 15, 23 and 7 and have to change together with them.
constexpr size_t kMaxCrateSerial = 15;
constexpr size_t kMaxModuleSerial = 23;
constexpr size_t kMaxVersionPart = 7;

// The table is built at the first call and kept until the process ends. The lookup in parseFault
// is case-sensitive, so a lower-case name is not found and is then refused as a number.
const std::map<std::string, int>& codeNames()
{
    static const std::map<std::string, int> names = {
        {"VRD8_E_NOT_INITIALISED", -2001}, {"VRD8_E_NOT_OPENED", -2002},
        {"VRD8_E_CONNECT", -2003},         {"VRD8_E_TIMEOUT", -2004},
        {"VRD8_E_PROTOCOL", -2005},        {"VRD8_E_CLOSED", -2006},
        {"VRD8_E_ARGUMENT", -2007},        {"VRD8_E_NO_CRATE", -2008},
        {"VRD8_E_NO_MODULE", -2009},       {"VRD8_E_BUSY", -2010},
        {"VRD8_E_CONFIG", -2011},          {"VRD8_E_NOT_CONFIGURED", -2012},
        {"VRD8_E_RUNNING", -2013},         {"VRD8_E_NOT_RUNNING", -2014},
        {"VRD8_E_RING_FULL", -2015},       {"VRD8_E_HARDWARE", -2016},
        {"VRD8_E_ALREADY_OPENED", -2017},
    };
    return names;
}

// A key in this table takes a result code as its value. The two keys that take a word count are
// handled apart in parseFaultKey.
const std::map<std::string, FaultOperation>& faultKeys()
{
    static const std::map<std::string, FaultOperation> keys = {
        {"fail-open", FaultOperation::Open},          {"fail-reset", FaultOperation::Reset},
        {"fail-config", FaultOperation::Config},      {"fail-start", FaultOperation::Start},
        {"fail-stop-wait", FaultOperation::StopWait}, {"fail-close", FaultOperation::Close},
    };
    return keys;
}

std::string trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const size_t begin = text.find_first_not_of(blanks);
    // Text of blanks alone has no first character to keep, and substr would throw
    // std::out_of_range for npos.
    if (begin == std::string::npos)
        return std::string();
    // For "  a b " begin is 2 and the last non-blank is at 4, so 4 - 2 + 1 = 3 characters stay and
    // the inner blank is kept.
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// Decimal only (a leading 0 is not octal), or hexadecimal with an explicit 0x where hex allows.
bool parseInteger(const std::string& text, long long low, long long high, long long& value,
                  bool hex = false)
{
    // The OR with 0x20 turns 'X' into 'x', so both spellings work. A bare "0x" is too short to
    // count as prefixed and then fails at its 'x' in the digit check.
    const bool prefixed = hex && text.size() > 2 && text[0] == '0' && (text[1] | 0x20) == 'x';
    // A minus sign is skipped only for decimal text; "-0x10" is read as decimal and fails at the
    // 'x'.
    const size_t digitsFrom = prefixed ? 2 : (!text.empty() && text[0] == '-' ? 1 : 0);
    if (text.size() <= digitsFrom)
        return false;
    // strtoll itself would accept leading blanks and a plus sign, so each character is checked
    // first. The cast matters because isdigit and isxdigit are undefined for negative char values
    // other than EOF.
    for (size_t i = digitsFrom; i < text.size(); ++i)
        if (!(prefixed ? std::isxdigit(static_cast<unsigned char>(text[i]))
                       : std::isdigit(static_cast<unsigned char>(text[i]))))
            return false;
    // strtoll reports overflow through errno and does not clear it on success, so an old error
    // would otherwise count as a failure here. value is overwritten even when the range test then
    // fails.
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, prefixed ? 16 : 10);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// Takes what strtod takes, such as "1e2" for 100. The test of *end refuses trailing text, and the
// range test refuses NaN, for which both comparisons are false, and infinity. value is overwritten
// on those failures too.
bool parseNumber(const std::string& text, double low, double high, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0' && value >= low && value <= high;
}

// The words must match exactly, so "Yes" is refused. value changes only on success, which lets
// readSetup pass a field of the setup directly.
bool parseBool(const std::string& text, bool& value)
{
    if (text == "yes" || text == "true" || text == "1" || text == "on") {
        value = true;
        return true;
    }
    if (text == "no" || text == "false" || text == "0" || text == "off") {
        value = false;
        return true;
    }
    return false;
}

// "CODE" or "CODE TIMES"; CODE a VRD8_E_* name or its number (-2001 .. -2017): the library
// turns any other code into a protocol error.
bool parseFault(const std::string& text, FaultRule& rule)
{
    std::istringstream words(text);
    std::string code, times, extra;
    // A word that is not there leaves its string empty: "-2010 3" fills code and times, while a
    // third word lands in extra and makes the rule invalid.
    words >> code >> times >> extra;
    if (code.empty() || !extra.empty())
        return false;
    const auto named = codeNames().find(code);
    long long value = 0;
    // A name is tried first, then a number. The codes are negative, so VRD8_E_ALREADY_OPENED
    // (-2017) is the low bound and VRD8_E_NOT_INITIALISED (-2001) the high one.
    if (named != codeNames().end())
        rule.code = named->second;
    else if (parseInteger(code, VRD8_E_ALREADY_OPENED, VRD8_E_NOT_INITIALISED, value))
        rule.code = static_cast<int>(value);
    else
        return false;
    // The value for "every call" comes only from leaving the count out: a written count has to lie
    // between 1 and 1000000000, which also fits an int.
    rule.times = -1;
    if (!times.empty()) {
        if (!parseInteger(times, 1, 1000000000, value))
            return false;
        rule.times = static_cast<int>(value);
    }
    return true;
}

// A fault key of a crate or slot section; false with error when the key is one but its value
// is not valid. handled tells whether the key was a fault key at all.
bool parseFaultKey(const std::string& key, const std::string& value, Faults& faults, bool& handled,
                   std::string& error)
{
    // Set before any key is tried, so it stays true when a value is bad. Callers therefore test
    // the return value first and handled second.
    handled = true;
    long long number = 0;
    const auto fault = faultKeys().find(key);
    if (fault != faultKeys().end()) {
        // Filled locally, because parseFault may set the code and then fail on the count; a
        // half-read rule never reaches faults.
        FaultRule rule;
        if (!parseFault(value, rule)) {
            error = "expected a result code (a VRD8_E_… name or its number, -2001 to -2017) and "
                    "an optional count for '" +
                    key + "'";
            return false;
        }
        // Plain assignment: a key repeated in the same section replaces the earlier rule.
        faults.failures[fault->second] = rule;
        return true;
    }
    if (key == "short-send") {
        if (!parseInteger(value, 0, 0x7fffffff, number)) {
            error = "expected a word count for 'short-send'";
            return false;
        }
        faults.shortSend = static_cast<uint32_t>(number);
        // Set for a count of 0 as well, so "short-send = 0" in a slot keeps the crate's limit out
        // of that slot in mergeFaults.
        faults.hasShortSend = true;
        return true;
    }
    if (key == "drop-after-words") {
        if (!parseInteger(value, 0, 0x7fffffffffffLL, number)) {
            error = "expected a word count for 'drop-after-words'";
            return false;
        }
        faults.dropAfterWords = static_cast<uint64_t>(number);
        faults.hasDropAfter = true;
        return true;
    }
    // Not being a fault key is no error: the result is true with handled false, and the caller
    // goes on to its own keys.
    handled = false;
    return true;
}

// Fills only the gaps of the slot. With fail-open and fail-start in the crate and fail-open in the
// slot, the slot keeps its own fail-open and gains fail-start. A count travels with its flag, so
// an explicit 0 in the slot is not mistaken for a missing entry.
void mergeFaults(const Faults& crate, Faults& slot)
{
    for (const auto& entry : crate.failures)
        slot.failures.emplace(entry.first, entry.second); // the slot's own entry stays
    if (!slot.hasShortSend) {
        slot.shortSend = crate.shortSend;
        slot.hasShortSend = crate.hasShortSend;
    }
    if (!slot.hasDropAfter) {
        slot.dropAfterWords = crate.dropAfterWords;
        slot.hasDropAfter = crate.hasDropAfter;
    }
}

SlotSetup vrd8(int slot, int outputs, const std::string& serial)
{
    SlotSetup setup;
    setup.slot = slot;
    setup.outputs = outputs;
    setup.serial = serial;
    return setup;
}

// Sets outputs to 0 in place of the default of 8 and leaves the serial empty.
SlotSetup otherModule(int slot, uint16_t type)
{
    SlotSetup setup;
    setup.slot = slot;
    setup.type = type;
    setup.outputs = 0;
    return setup;
}

} // namespace

// The switch has no default label, so a compiler that checks enum switches can point out an
// enumerator added without a name. The result is a string literal, which the caller must not free.
const char* faultOperationName(FaultOperation operation)
{
    switch (operation) {
    case FaultOperation::Open:
        return "open";
    case FaultOperation::Reset:
        return "reset";
    case FaultOperation::Config:
        return "config";
    case FaultOperation::Start:
        return "start";
    case FaultOperation::StopWait:
        return "stop-wait";
    case FaultOperation::Close:
        return "close";
    }
    return "unknown";
}

// These values pass through neither the checks of readSetup nor mergeFaults. An entry added here
// has to keep the rules by itself: unique serials and slot numbers, lengths within the limits, and
// faults written into each slot.
ServiceSetup defaultSetup()
{
    ServiceSetup setup;
    CrateSetup first;
    first.serial = "VRT-0001";
    first.slots = {otherModule(1, 0x1111), vrd8(2, 8, "D8A10213"), vrd8(5, 8, "D8A10547"),
                   vrd8(7, 4, "D8B20734")};
    CrateSetup second;
    second.serial = "VRT-0002";
    second.slots = {otherModule(3, 0x3333)};
    setup.crates = {first, second};
    return setup;
}

bool readSetup(const std::string& path, ServiceSetup& setup, std::string& error)
{
    struct stat status
    {
    };
    if (::stat(path.c_str(), &status) != 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = path + (S_ISDIR(status.st_mode) ? ": is a folder, not a configuration file"
                                                : ": not a regular file");
        return false;
    }
    std::ifstream file(path);
    if (!file) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    setup = ServiceSetup();
    enum class Section
    {
        None,
        Service,
        Crate,
        Slot
    } section = Section::None;
    std::set<std::string> crateSerials;
    std::set<int> slotNumbers;
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& message) {
        error = path + ":" + std::to_string(number) + ": " + message;
        return false;
    };
    while (std::getline(file, line)) {
        ++number;
        const size_t comment = line.find('#');
        if (comment != std::string::npos)
            line.erase(comment);
        line = trim(line);
        if (line.empty())
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return fail("section header without ']'");
            const std::string header = trim(line.substr(1, line.size() - 2));
            const size_t space = header.find_first_of(" \t");
            const std::string kind = header.substr(0, space);
            const std::string argument =
                space == std::string::npos ? std::string() : trim(header.substr(space));
            if (kind == "service" && argument.empty()) {
                section = Section::Service;
            } else if (kind == "crate") {
                if (argument.empty() || argument.size() > kMaxCrateSerial)
                    return fail("a crate serial of 1 to 15 bytes expected");
                if (!crateSerials.insert(argument).second)
                    return fail("crate '" + argument + "' listed twice");
                CrateSetup crate;
                crate.serial = argument;
                setup.crates.push_back(crate);
                slotNumbers.clear();
                section = Section::Crate;
            } else if (kind == "slot") {
                long long slot = 0;
                if (setup.crates.empty())
                    return fail("[slot] before any [crate]");
                if (!parseInteger(argument, 1, 16, slot))
                    return fail("a slot number 1..16 expected");
                if (!slotNumbers.insert(static_cast<int>(slot)).second)
                    return fail("slot " + argument + " listed twice in this crate");
                SlotSetup entry;
                entry.slot = static_cast<int>(slot);
                entry.serial = setup.crates.back().serial + "-" + argument;
                if (entry.serial.size() > kMaxModuleSerial)
                    entry.serial.resize(kMaxModuleSerial);
                setup.crates.back().slots.push_back(entry);
                section = Section::Slot;
            } else {
                return fail("unknown section '" + header + "'");
            }
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            return fail("'key = value' expected");
        const std::string key = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        long long integer = 0;
        double real = 0.0;
        switch (section) {
        case Section::None:
            return fail("key '" + key + "' outside a section");
        case Section::Service:
            if (key == "record-seconds" && parseNumber(value, 0.0, 3600.0, real))
                setup.recordSeconds = real;
            else if (key == "record-stream-seconds" && parseNumber(value, 0.0, 3600.0, real))
                setup.recordStreamSeconds = real;
            else if (key == "first-frame-timeout-ms" && parseInteger(value, 1, 3600000, integer))
                setup.firstFrameTimeoutMs = static_cast<int>(integer);
            else if (key == "frame-timeout-ms" && parseInteger(value, 1, 3600000, integer))
                setup.frameTimeoutMs = static_cast<int>(integer);
            else if (key == "idle-timeout-ms" && parseInteger(value, 0, 86400000, integer))
                setup.idleTimeoutMs = static_cast<int>(integer);
            else if (key == "monitor-idle-timeout-ms" && parseInteger(value, 0, 86400000, integer))
                setup.monitorIdleTimeoutMs = static_cast<int>(integer);
            else if (key == "max-monitors" && parseInteger(value, 0, 1024, integer))
                setup.maxMonitors = static_cast<int>(integer);
            else if (key == "config-delay-ms" && parseInteger(value, 0, 2000, integer))
                setup.configDelayMs = static_cast<int>(integer);
            else if (key == "record-keep" && parseInteger(value, 0, 1000000, integer))
                setup.recordKeep = static_cast<int>(integer);
            else
                return fail("unknown key or bad value: '" + key + " = " + value + "'");
            break;
        case Section::Crate: {
            CrateSetup& crate = setup.crates.back();
            bool handled = false;
            if (!parseFaultKey(key, value, crate.faults, handled, error))
                return fail(error);
            if (handled)
                break;
            if (key == "refuse" && parseBool(value, crate.refuse))
                break;
            return fail("unknown key or bad value: '" + key + " = " + value + "'");
        }
        case Section::Slot: {
            SlotSetup& slot = setup.crates.back().slots.back();
            bool handled = false;
            if (!parseFaultKey(key, value, slot.faults, handled, error))
                return fail(error);
            if (handled)
                break;
            if (key == "type") {
                if (value == "vrd8")
                    slot.type = kVrd8Type;
                else if (parseInteger(value, 0, 0xffff, integer, true))
                    slot.type = static_cast<uint16_t>(integer);
                else
                    return fail("a module type code 0..0xffff or 'vrd8' expected");
            } else if (key == "outputs") {
                // The program's close sequence configures 4 or 8 outputs; no VRD8 has others.
                if (!parseInteger(value, 4, 8, integer) || (integer != 4 && integer != 8))
                    return fail("outputs 4 or 8 expected");
                slot.outputs = static_cast<int>(integer);
            } else if (key == "serial") {
                if (value.empty() || value.size() > kMaxModuleSerial)
                    return fail("a module serial of 1 to 23 bytes expected");
                slot.serial = value;
            } else if (key == "version") {
                const size_t dot = value.find('.');
                if (dot == std::string::npos || dot == 0 || dot + 1 == value.size() ||
                    dot > kMaxVersionPart || value.size() - dot - 1 > kMaxVersionPart)
                    return fail("a version 'major.minor' of up to 7 bytes a part expected");
                slot.version1 = value.substr(0, dot);
                slot.version2 = value.substr(dot + 1);
            } else {
                return fail("unknown key '" + key + "'");
            }
            break;
        }
        }
    }
    if (file.bad()) {
        number = 0;
        return fail("read error");
    }
    for (CrateSetup& crate : setup.crates)
        for (SlotSetup& slot : crate.slots)
            mergeFaults(crate.faults, slot.faults);
    return true;
}

} // namespace cratesim::service
