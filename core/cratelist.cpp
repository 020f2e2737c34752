/*
 * Reads the serials over one service connection, closes it, then opens each listed crate in turn
 * for its slot codes. A crate that refuses stays in the result with opened false, which tells it
 * from an empty one. The VRD8 search works on that result alone.
 */
#include "cratelist.h"

#include "crateserviceaddress.h"
#include "vrtapi.h"

#include <cstring>

namespace {

CrateList::Crate crateOf(const char (&serial)[VRT_SERIAL_SIZE])
{
    CrateList::Crate crate;
    crate.serial = QString::fromUtf8(serial, int(strnlen(serial, VRT_SERIAL_SIZE)));
    TVRT connection;
    VRT_Init(&connection);
    if (VRT_OpenCrate(&connection, CrateServiceAddress::address, CrateServiceAddress::port, 0,
                      serial) != 0)
        return crate;
    crate.opened = true;
    // Zeroed first, so a slot the call leaves unwritten counts as empty.
    uint16_t codes[VRT_MAX_SLOTS] = {};
    VRT_GetCrateModules(&connection, codes);
    VRT_Close(&connection);
    // Slots count from 1, the array from 0: codes[4] becomes slot 5.
    for (int slot = 1; slot <= VRT_MAX_SLOTS; ++slot)
        if (codes[slot - 1] != 0)
            crate.occupied.append({slot, codes[slot - 1]});
    return crate;
}

} // namespace

std::optional<QVector<CrateList::Crate>> CrateList::discover(int* failure)
{
    TVRT service;
    VRT_Init(&service);
    const int rc =
        VRT_OpenSvcControl(&service, CrateServiceAddress::address, CrateServiceAddress::port);
    if (rc != 0) {
        if (failure)
            *failure = rc;
        VRT_Close(&service);
        return std::nullopt;
    }
    char serials[VRT_MAX_CRATES][VRT_SERIAL_SIZE] = {};
    VRT_GetCrates(&service, serials);
    VRT_Close(&service);
    QVector<Crate> crates;
    for (const auto& serial : serials)
        if (serial[0] != 0)
            crates.append(crateOf(serial));
    return crates;
}

std::optional<std::pair<QString, int>> CrateList::firstVrd8(const QVector<Crate>& crates)
{
    // List order decides: slot 9 of the first crate wins over slot 1 of the second.
    for (const Crate& crate : crates)
        for (const Slot& slot : crate.occupied)
            if (slot.type == vrd8TypeCode)
                return std::make_pair(crate.serial, slot.slot);
    return std::nullopt;
}
