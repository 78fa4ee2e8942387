// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/terminal_removal.h"

#include <vector>

#include "platform/display_text.h"
#include "program/options.h"
#include "vault/brackwell_utils.h"

namespace brackwell::program {

// Looks the argument up among the paired phones, first as an identifier and also as a name, and
// removes a phone only when exactly one matches. No match or several end with kExitFailed and a
// printed list to choose from, unless nothing is paired at all. The removal itself goes by
// identifier, and its result decides the line and the exit code.
int removePairedPhone(Platform& platform, std::string_view phone,
                      const std::function<void(const std::string& line)>& print) {
  BrackwellUtils utils(platform);
  const std::vector<Device> paired = utils.getPairedDevicesArray();
  const std::string asked = displayName(phone);
  std::vector<Device> named;
  for (const Device& device : paired) {
    // The identifier names one phone on its own; a name may be shared.
    if (device.deviceUUID() == phone) {
      // Replaces any name matches collected so far, so an identifier wins even over phones that
      // carry the same text as their name.
      named = {device};
      break;
    }
    // The second comparison lets the user type a name as these lists print it, even where
    // displayName() alters the stored one.
    if (device.name() == phone || displayName(device.name()) == asked) named.push_back(device);
  }
  const auto listPaired = [&](const std::vector<Device>& devices) {
    for (const Device& device : devices) print("  " + displayName(device.name()) + "  " + device.deviceUUID());
  };
  if (named.empty()) {
    if (paired.empty()) {
      print("No phone is paired: nothing was removed.");
    } else {
      print("No paired phone is named \"" + asked + "\": nothing was removed. The paired phones:");
      listPaired(paired);
    }
    return kExitFailed;
  }
  // With two phones named "Work", asking for "Work" removes neither and lists both with their
  // identifiers.
  if (named.size() > 1) {
    print("Several paired phones are named \"" + asked + "\": name one by its identifier. Nothing was removed.");
    listPaired(named);
    return kExitFailed;
  }
  const Device& device = named.front();
  if (!utils.removePairedDevice(device.deviceUUID())) {
    print("Could not remove " + displayName(device.name()) +
          ": the list of paired phones could not be saved. It stays paired.");
    return kExitFailed;
  }
  print("Removed " + displayName(device.name()) + ": it no longer unlocks this computer.");
  return kExitOk;
}

}  // namespace brackwell::program
