// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/bluez/core/bluez_objects.h"

#include <algorithm>
#include <array>

namespace brackwell::freedesktop {
namespace {

struct PropertyRule {
  const QString& interface;
  const char* name;
  Meaning meaning;
  bool everyUpdate;  // counts even when equal to the cached value
  bool kept;         // the cache keeps the update; otherwise it is only passed on
};

const std::array<PropertyRule, 9>& rules() {
  static const std::array<PropertyRule, 9> table = {{
      {kAdapterInterface, "Powered", Meaning::Power, false, true},
      {kAdapterInterface, "PowerState", Meaning::Power, false, true},
      {kDeviceInterface, "RSSI", Meaning::Advertisement, true, true},
      {kDeviceInterface, "UUIDs", Meaning::Advertisement, true, true},
      {kDeviceInterface, "ManufacturerData", Meaning::Advertisement, true, true},
      {kDeviceInterface, "Connected", Meaning::Connection, false, true},
      {kDeviceInterface, "ServicesResolved", Meaning::Resolution, false, true},
      // A notification: the hub passes the value on with its signal.
      {kCharacteristicInterface, "Value", Meaning::Value, true, false},
      {kCharacteristicInterface, "Notifying", Meaning::Notifying, false, true},
  }};
  return table;
}

}  // namespace

Interfaces interfacesOf(const QVariant& interfaces) {
  Interfaces out;
  const QVariantMap map = interfaces.toMap();
  for (auto it = map.begin(); it != map.end(); ++it) out.insert(it.key(), it.value().toMap());
  return out;
}

ManagedObjects managedObjectsOf(const QVariant& answer) {
  ManagedObjects out;
  const QVariantMap map = answer.toMap();
  for (auto it = map.begin(); it != map.end(); ++it) out.insert(it.key(), interfacesOf(it.value()));
  return out;
}

void ObjectCache::reset(const ManagedObjects& objects) {
  objects_.clear();
  for (auto it = objects.begin(); it != objects.end(); ++it) objects_[it.key()] = it.value();
}

void ObjectCache::add(const QString& path, const Interfaces& interfaces) {
  auto& held = objects_[path];
  for (auto it = interfaces.begin(); it != interfaces.end(); ++it) held[it.key()] = it.value();
}

void ObjectCache::remove(const QString& path, const QStringList& interfaces) {
  const auto found = objects_.find(path);
  if (found == objects_.end()) return;
  for (const auto& interface : interfaces) found->second.remove(interface);
  if (found->second.isEmpty()) objects_.erase(found);
}

std::vector<Meaning> ObjectCache::update(const QString& path, const QString& interface, const QVariantMap& changed,
                                         const QStringList& invalidated) {
  QVariantMap& properties = objects_[path][interface];
  std::vector<Meaning> meanings;
  QStringList passedOn;
  for (const auto& rule : rules()) {
    if (rule.interface != interface) continue;
    const QString name = QString::fromLatin1(rule.name);
    bool counts = false;
    if (const auto value = changed.find(name); value != changed.end()) {
      counts = rule.everyUpdate || properties.value(name) != value.value();
    } else if (invalidated.contains(name)) {
      counts = properties.contains(name);
    }
    if (!rule.kept) passedOn.push_back(name);
    if (counts && std::find(meanings.begin(), meanings.end(), rule.meaning) == meanings.end())
      meanings.push_back(rule.meaning);
  }
  for (auto it = changed.begin(); it != changed.end(); ++it)
    if (!passedOn.contains(it.key())) properties[it.key()] = it.value();
  for (const auto& name : invalidated) properties.remove(name);
  return meanings;
}

bool ObjectCache::has(const QString& path, const QString& interface) const {
  const auto found = objects_.find(path);
  return found != objects_.end() && found->second.contains(interface);
}

QVariant ObjectCache::property(const QString& path, const QString& interface, const QString& name) const {
  const auto found = objects_.find(path);
  if (found == objects_.end()) return {};
  return found->second.value(interface).value(name);
}

std::vector<QString> ObjectCache::objectsWith(const QString& interface, const QString& under) const {
  std::vector<QString> paths;
  const QString prefix = under.isEmpty() ? QString() : under + QLatin1Char('/');
  for (const auto& [path, interfaces] : objects_)
    if (interfaces.contains(interface) && (prefix.isEmpty() || path.startsWith(prefix))) paths.push_back(path);
  return paths;
}

}  // namespace brackwell::freedesktop
