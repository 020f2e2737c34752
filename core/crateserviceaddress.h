#ifndef TERVANE_CORE_CRATESERVICEADDRESS_H
#define TERVANE_CORE_CRATESERVICEADDRESS_H

#include <cstdint>

// The crate service, fixed: the program runs on the crate's own computer. The engine reaches it
// for discovery, the module for its own connection.
namespace CrateServiceAddress {

constexpr uint32_t address = 0x7F000001; // 127.0.0.1
constexpr uint16_t port = 11111;

} // namespace CrateServiceAddress

#endif // TERVANE_CORE_CRATESERVICEADDRESS_H
