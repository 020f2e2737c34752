#ifndef TERVANE_CORE_CRATELIST_H
#define TERVANE_CORE_CRATELIST_H

#include <QString>
#include <QVector>

#include <cstdint>
#include <optional>

// What the crate service lists: its crates and the module type code in each slot, read through
// vrtapi at the fixed service address. Only opens and closes connections of its own: no module
// is opened, so nothing on any output changes.
class CrateList
{
public:
    // The type code of a VRD8 in a slot.
    static constexpr uint16_t vrd8TypeCode = 0x2222;

    struct Slot
    {
        int slot = 0;      // 1..16
        uint16_t type = 0; // module type code
    };
    struct Crate
    {
        QString serial;
        bool opened = false;    // false: the crate refused its connection, no slots listed
        QVector<Slot> occupied; // occupied slots in order
    };

    // Every crate the service lists; nothing when the service cannot be reached, its library
    // code then in failure when given.
    static std::optional<QVector<Crate>> discover(int* failure = nullptr);
    // The first VRD8 of crates: its crate and slot; nothing when there is none.
    static std::optional<std::pair<QString, int>> firstVrd8(const QVector<Crate>& crates);
};

#endif // TERVANE_CORE_CRATELIST_H
