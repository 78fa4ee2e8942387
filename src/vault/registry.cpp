// SPDX-License-Identifier: GPL-3.0-or-later
// Paired-device registry: one entry per paired phone under the user-defaults key
// "UUIDDictionary", vendor UUID text -> [random UUID text, device name]. Every call reads
// the stored table afresh; every change writes the whole table back.
//
// A stored value of another shape never stops the registry. Reading skips what it cannot
// use: a value that is not a dictionary reads as no table, and an entry that is not an
// array of exactly two texts, or whose first text is not a UUID, is left out of every
// answer. Writing keeps such entries as they are, except that pairing a phone replaces
// an unreadable entry under the same vendor UUID.

#include "vault/brackwell_utils.h"

namespace brackwell {

namespace {

struct Entry {
  const std::string* deviceUUID;
  const std::string* name;
};

// The two texts of an entry of the shape the registry writes, whatever its UUID text.
std::optional<Entry> entryTexts(const plist::Value& value) {
  const plist::Array* array = value.get<plist::Array>();
  if (array == nullptr || array->size() != 2) return std::nullopt;
  const std::string* deviceUUID = (*array)[0].get<std::string>();
  const std::string* name = (*array)[1].get<std::string>();
  if (deviceUUID == nullptr || name == nullptr) return std::nullopt;
  return Entry{deviceUUID, name};
}

// The entry as a paired phone, when every reading operation can use it.
std::optional<Entry> readableEntry(const plist::Value& value) {
  const std::optional<Entry> entry = entryTexts(value);
  if (!entry || !bt::UUID::fromString(*entry->deviceUUID)) return std::nullopt;
  return entry;
}

// The stored table; absent when there is none or the stored value is not a dictionary.
std::optional<plist::Dictionary> loadTable(const Platform& platform) {
  if (platform.userDefaults == nullptr) return std::nullopt;
  std::optional<plist::Value> stored = platform.userDefaults->objectForKey(kRegistryKey);
  if (!stored) return std::nullopt;
  plist::Dictionary* table = stored->get<plist::Dictionary>();
  if (table == nullptr) return std::nullopt;
  return std::move(*table);
}

bool writeTable(const Platform& platform, plist::Dictionary table) {
  if (platform.userDefaults == nullptr) return false;
  return platform.userDefaults->setObjectForKey(plist::Value(std::move(table)), kRegistryKey);
}

// The phones that must be paired again, by random UUID text: a dictionary of its own
// under kPairAgainKey, beside the registry. The registry's entries keep the shape every
// version reads (an entry of another shape would be skipped, and its phone lost, by a
// version that does not know it); a version that does not know the mark ignores the key.
plist::Dictionary loadPairAgain(const Platform& platform) {
  if (platform.userDefaults == nullptr) return {};
  std::optional<plist::Value> stored = platform.userDefaults->objectForKey(kPairAgainKey);
  if (!stored) return {};
  plist::Dictionary* marks = stored->get<plist::Dictionary>();
  return marks != nullptr ? std::move(*marks) : plist::Dictionary{};
}

bool writePairAgain(const Platform& platform, plist::Dictionary marks) {
  if (platform.userDefaults == nullptr) return false;
  return platform.userDefaults->setObjectForKey(plist::Value(std::move(marks)), kPairAgainKey);
}

// Clears the phone's mark, when it has one.
void clearPairAgain(const Platform& platform, std::string_view UUID) {
  plist::Dictionary marks = loadPairAgain(platform);
  if (marks.erase(std::string(UUID)) > 0) (void)writePairAgain(platform, std::move(marks));
}

}  // namespace

bool BrackwellUtils::storePairedDevice(std::string_view vendorUUID, std::string_view UUID,
                                       std::string_view deviceName) {
  plist::Dictionary table = loadTable(platform_).value_or(plist::Dictionary{});
  const auto existing = table.find(vendorUUID);
  if (existing != table.end() && readableEntry(existing->second)) return false;
  table.insert_or_assign(std::string(vendorUUID),
                         plist::Value(plist::Array{plist::Value(std::string(UUID)), plist::Value(std::string(deviceName))}));
  if (!writeTable(platform_, std::move(table))) return false;
  // Paired again: whatever was known of an earlier password is over.
  clearPairAgain(platform_, UUID);
  return true;
}

bool BrackwellUtils::removePairedDevice(std::string_view UUID) {
  plist::Dictionary table = loadTable(platform_).value_or(plist::Dictionary{});
  std::erase_if(table, [&](const auto& item) {
    const std::optional<Entry> entry = entryTexts(item.second);
    return entry && *entry->deviceUUID == UUID;
  });
  // The key goes only once the phone is no longer listed: a phone listed without its
  // key could never unlock again.
  if (!writeTable(platform_, std::move(table))) return false;
  deleteFromKeychain(UUID);
  clearPairAgain(platform_, UUID);
  return true;
}

bool BrackwellUtils::isPairedDeviceStored(std::string_view vendorUUID) {
  const std::optional<plist::Dictionary> table = loadTable(platform_);
  if (!table) return false;
  const auto found = table->find(vendorUUID);
  return found != table->end() && readableEntry(found->second).has_value();
}

bool BrackwellUtils::hasPairedDevices() { return amountOfPairedDevices() > 0; }

long BrackwellUtils::amountOfPairedDevices() { return static_cast<long>(getPairedDevicesArray().size()); }

std::vector<Device> BrackwellUtils::getPairedDevicesArray() {
  std::vector<Device> devices;
  const std::optional<plist::Dictionary> table = loadTable(platform_);
  if (!table) return devices;
  for (const auto& [vendor, value] : *table) {
    if (const std::optional<Entry> entry = readableEntry(value)) devices.emplace_back(*entry->deviceUUID, *entry->name);
  }
  return devices;
}

std::vector<bt::UUID> BrackwellUtils::getPairedDevicesUUIDArray() {
  std::vector<bt::UUID> uuids;
  for (const Device& device : getPairedDevicesArray()) {
    // Every listed device's text parses: unparsable ones are not listed.
    if (const std::optional<bt::UUID> uuid = bt::UUID::fromString(device.deviceUUID())) uuids.push_back(*uuid);
  }
  return uuids;
}

std::vector<std::string> BrackwellUtils::getPairedDevicesUUIDStringArray() {
  std::vector<std::string> texts;
  for (const Device& device : getPairedDevicesArray()) texts.push_back(device.deviceUUID());
  return texts;
}

bool BrackwellUtils::markNeedsPairingAgain(std::string_view UUID) {
  plist::Dictionary marks = loadPairAgain(platform_);
  marks.insert_or_assign(std::string(UUID), plist::Value(true));
  return writePairAgain(platform_, std::move(marks));
}

bool BrackwellUtils::needsPairingAgain(std::string_view UUID) {
  const plist::Dictionary marks = loadPairAgain(platform_);
  const auto found = marks.find(UUID);
  return found != marks.end() && found->second == plist::Value(true);
}

bool BrackwellUtils::setLoginAsksForMore(bool asks) {
  if (platform_.userDefaults == nullptr) return false;
  // Nothing is written where nothing was ever set: most accounts never see the key.
  if (!asks && !platform_.userDefaults->objectForKey(kLoginAsksForMoreKey)) return true;
  return platform_.userDefaults->setObjectForKey(plist::Value(asks), kLoginAsksForMoreKey);
}

bool BrackwellUtils::loginAsksForMore() {
  if (platform_.userDefaults == nullptr) return false;
  return platform_.userDefaults->objectForKey(kLoginAsksForMoreKey) == std::optional<plist::Value>(plist::Value(true));
}

std::optional<std::string> BrackwellUtils::UUIDtoString(const bt::UUID& uuid) {
  for (const std::string& text : getPairedDevicesUUIDStringArray()) {
    const std::optional<bt::UUID> stored = bt::UUID::fromString(text);
    if (stored && *stored == uuid) return text;
  }
  return std::nullopt;
}

}  // namespace brackwell
