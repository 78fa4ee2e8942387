// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The kernel's radio switches (rfkill) for Bluetooth: whether they hold the adapter off,
// and lifting their soft block where this user may. The state is read from sysfs
// (/sys/class/rfkill: a folder per switch with `type`, `soft` and `hard`, see the kernel's
// Documentation/ABI/stable/sysfs-class-rfkill); the block is lifted by writing one event
// to the rfkill device (/dev/rfkill), which logind opens to the user of the active local
// session (the uaccess tag). bluetoothd reads the same device and learns of the change.

#include <QString>

#include <optional>
#include <string>

namespace brackwell::freedesktop {

struct RfkillPaths {
  QString classes = QStringLiteral("/sys/class/rfkill");
  QString device = QStringLiteral("/dev/rfkill");
};

enum class RfkillBlock {
  None,  // no Bluetooth switch blocks, or none can be read
  Soft,  // software holds it off (airplane mode, `rfkill block`): software may lift it
  Hard,  // a hardware switch or key holds it off: only that switch lifts it
};

// The strongest block that a Bluetooth switch holds.
RfkillBlock bluetoothBlock(const RfkillPaths& paths);
// Whether this user may write to the rfkill device, and so lift a soft block.
bool mayLiftSoftBlock(const RfkillPaths& paths);
// Lifts the soft block of every Bluetooth switch (one RFKILL_OP_CHANGE_ALL event for
// RFKILL_TYPE_BLUETOOTH with `soft` 0). nullopt when written; else why not, for the user.
std::optional<std::string> liftBluetoothSoftBlock(const RfkillPaths& paths);

}  // namespace brackwell::freedesktop
