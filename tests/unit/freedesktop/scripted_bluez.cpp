// SPDX-License-Identifier: GPL-3.0-or-later
#include "unit/freedesktop/scripted_bluez.h"

#include <gtest/gtest.h>

#include <utility>

namespace brackwell::freedesktop::scripted {

// --- scripts ---------------------------------------------------------------------------------

Script operator+(Script first, const Script& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

Step added(const QString& path, const QString& interface, const QVariantMap& properties) {
  Step step;
  step.kind = Step::Kind::Add;
  step.path = path;
  step.interface = interface;
  step.properties = properties;
  return step;
}

Step removed(const QString& path, const QString& interface) {
  Step step;
  step.kind = Step::Kind::Remove;
  step.path = path;
  step.interface = interface;
  return step;
}

Step changed(const QString& path, const QString& interface, const QVariantMap& properties) {
  Step step;
  step.kind = Step::Kind::Change;
  step.path = path;
  step.interface = interface;
  step.properties = properties;
  return step;
}

Step invalidated(const QString& path, const QString& interface, const QStringList& names) {
  Step step;
  step.kind = Step::Kind::Invalidate;
  step.path = path;
  step.interface = interface;
  step.names = names;
  return step;
}

Step answer(const QVariantList& arguments) {
  Step step;
  step.kind = Step::Kind::Answer;
  step.arguments = arguments;
  return step;
}

Step refuse(const QString& name, const QString& text) {
  Step step;
  step.kind = Step::Kind::Refuse;
  step.errorName = name;
  step.errorText = text;
  return step;
}

Step pause(double seconds) {
  Step step;
  step.kind = Step::Kind::Pause;
  step.seconds = seconds;
  return step;
}

Step vanished() {
  Step step;
  step.kind = Step::Kind::Vanish;
  return step;
}

Step appeared() {
  Step step;
  step.kind = Step::Kind::Appear;
  return step;
}

// --- the objects bluetoothd lists ------------------------------------------------------------

QString devicePath(const QString& address, const QString& adapter) {
  return adapter + QStringLiteral("/dev_") + QString(address).replace(QLatin1Char(':'), QLatin1Char('_'));
}

QVariantMap adapterProperties(const QString& address, bool powered) {
  return {{"Address", address},
          {"Powered", powered},
          {"PowerState", powered ? QStringLiteral("on") : QStringLiteral("off")},
          {"Discovering", false}};
}

QVariantMap deviceProperties(const QString& address, const std::optional<QString>& name, const QStringList& uuids,
                             std::optional<int> rssi, const QString& adapter) {
  QVariantMap properties{{"Address", address},
                         {"Alias", name.value_or(QString(address).replace(QLatin1Char(':'), QLatin1Char('-')))},
                         {"UUIDs", uuids},
                         {"Connected", false},
                         {"ServicesResolved", false},
                         {"Paired", false},
                         {"Adapter", adapter}};
  if (name) properties.insert("Name", *name);
  if (rssi) properties.insert(rssiOf(*rssi));
  return properties;
}

QVariantMap rssiOf(int rssi) { return {{"RSSI", QVariant::fromValue(static_cast<qint16>(rssi))}}; }

GattDatabase gattDatabase(const QString& device, const std::vector<std::pair<QString, QStringList>>& services) {
  GattDatabase database;
  int handle = 0x10;
  for (const auto& [uuid, characteristics] : services) {
    GattService service{device + QStringLiteral("/service%1").arg(handle, 4, 16, QLatin1Char('0')), uuid.toLower(), {}};
    int next = handle + 1;
    for (const auto& characteristic : characteristics)
      service.characteristics.push_back(
          {service.path + QStringLiteral("/char%1").arg(next++, 4, 16, QLatin1Char('0')), characteristic.toLower()});
    database.push_back(std::move(service));
    handle += 0x10;
  }
  return database;
}

QStringList resolvedUuids(const GattDatabase& database) {
  QStringList uuids{QStringLiteral("00001800-0000-1000-8000-00805f9b34fb"),
                    QStringLiteral("00001801-0000-1000-8000-00805f9b34fb")};
  for (const auto& service : database) uuids.push_back(service.uuid);
  return uuids;
}

// --- the named pieces ------------------------------------------------------------------------

Script advertisement(const QString& device, int rssi, const QStringList& uuids) {
  QVariantMap heard = rssiOf(rssi);
  if (!uuids.isEmpty()) heard.insert("UUIDs", uuids);
  return {changed(device, kDeviceInterface, heard)};
}

Script discovery(const QString& device, const QVariantMap& properties) {
  return {added(device, kDeviceInterface, properties)};
}

Script discoveryStart(const QString& adapter) {
  return {changed(adapter, kAdapterInterface, {{"Discovering", true}}), answer()};
}

Script discoveryStop(const std::vector<QString>& devices, const QString& adapter) {
  Script script{changed(adapter, kAdapterInterface, {{"Discovering", false}}), answer()};
  for (const auto& device : devices) script.push_back(invalidated(device, kDeviceInterface, {"RSSI"}));
  return script;
}

Script power(bool on, const QString& adapter) {
  return {changed(adapter, kAdapterInterface,
                  {{"Powered", on}, {"PowerState", on ? QStringLiteral("on") : QStringLiteral("off")}})};
}

Script connection(const QString& device) {
  return {changed(device, kDeviceInterface, {{"Connected", true}}), answer()};
}

Script serviceResolution(const QString& device, const GattDatabase& database) {
  Script script;
  for (const auto& service : database) {
    script.push_back(added(service.path, kServiceInterface,
                           {{"UUID", service.uuid}, {"Device", device}, {"Primary", true}}));
    for (const auto& characteristic : service.characteristics)
      script.push_back(added(characteristic.path, kCharacteristicInterface,
                             {{"UUID", characteristic.uuid},
                              {"Service", service.path},
                              {"Value", QByteArray()},
                              {"Notifying", false},
                              {"Flags", QStringList{"read", "write", "write-without-response", "notify"}}}));
  }
  return script + resolutionFromCache(device, database);
}

Script resolutionFromCache(const QString& device, const GattDatabase& database) {
  return {changed(device, kDeviceInterface, {{"UUIDs", resolvedUuids(database)}}),
          changed(device, kDeviceInterface, {{"ServicesResolved", true}})};
}

Script subscription(const QString& characteristic) {
  return {changed(characteristic, kCharacteristicInterface, {{"Notifying", true}}), answer()};
}

Script unsubscription(const QString& characteristic) {
  return {changed(characteristic, kCharacteristicInterface, {{"Notifying", false}}), answer()};
}

Script notification(const QString& characteristic, const QByteArray& value) {
  return {changed(characteristic, kCharacteristicInterface, {{"Value", value}})};
}

Script written() { return {answer()}; }

Script linkLoss(const QString& device) {
  return {changed(device, kDeviceInterface, {{"ServicesResolved", false}}),
          changed(device, kDeviceInterface, {{"Connected", false}})};
}

Script disconnection(const QString& device) { return linkLoss(device) + Script{answer()}; }

Script bluetoothdExit(const QString& adapter) {
  return power(false, adapter) + Script{removed(adapter, kAdapterInterface), vanished()};
}

// --- bluetoothd --------------------------------------------------------------------------------

void ScriptedBluez::call(const QString& path, const QString& interface, const QString& method,
                         const QVariantList& arguments, Reply done, int) {
  const std::size_t index = sent.size();
  sent.push_back({index, path, interface, method, arguments, std::move(done), false});
  if (held.contains(method)) return;
  loop_.post(0.001, [weak = weak_from_this(), index] {
    const auto self = weak.lock();
    if (!self || self->sent[index].answered) return;
    const Call& call = self->sent[index];
    if (call.method == QStringLiteral("GetManagedObjects")) {
      if (self->up) {
        self->reply(index, BluezReply::success({self->listing()}));
      } else {
        self->reply(index, BluezReply::error(QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
                                             QStringLiteral("The name org.bluez was not provided")));
      }
      return;
    }
    if (const auto reaction = self->reactions_.find(call.method); reaction != self->reactions_.end()) {
      const Script script = reaction->second(call);
      self->play(script, index);
      return;
    }
    self->reply(index, BluezReply::success());
  });
}

void ScriptedBluez::play(const Script& script, std::optional<std::size_t> answering) {
  for (std::size_t i = 0; i < script.size(); ++i) {
    const Step& step = script[i];
    if (step.kind == Step::Kind::Pause) {
      const Script rest(script.begin() + static_cast<std::ptrdiff_t>(i) + 1, script.end());
      loop_.post(step.seconds, [weak = weak_from_this(), rest, answering] {
        if (const auto self = weak.lock()) self->play(rest, answering);
      });
      return;
    }
    take(step, answering);
  }
}

void ScriptedBluez::playSoon(const Script& script, std::optional<std::size_t> answering) {
  play(Script{pause(0.001)} + script, answering);
}

void ScriptedBluez::take(const Step& step, std::optional<std::size_t> answering) {
  const auto hub = hub_.lock();
  switch (step.kind) {
    case Step::Kind::Add:
      tree[step.path][step.interface] = step.properties;
      if (hub) hub->interfacesAdded(step.path, {{step.interface, step.properties}});
      break;
    case Step::Kind::Remove:
      tree[step.path].remove(step.interface);
      if (tree[step.path].isEmpty()) tree.remove(step.path);
      if (hub) hub->interfacesRemoved(step.path, {step.interface});
      break;
    case Step::Kind::Change:
      for (auto it = step.properties.begin(); it != step.properties.end(); ++it)
        tree[step.path][step.interface][it.key()] = it.value();
      if (hub) hub->propertiesChanged(step.path, step.interface, step.properties, {});
      break;
    case Step::Kind::Invalidate:
      if (tree.contains(step.path))
        for (const auto& name : step.names) tree[step.path][step.interface].remove(name);
      if (hub) hub->propertiesChanged(step.path, step.interface, {}, step.names);
      break;
    case Step::Kind::Answer:
    case Step::Kind::Refuse:
      if (!answering) {
        ADD_FAILURE() << "a script answers, but no call is being handled";
        break;
      }
      reply(*answering, step.kind == Step::Kind::Answer ? BluezReply::success(step.arguments)
                                                        : BluezReply::error(step.errorName, step.errorText));
      break;
    case Step::Kind::Vanish:
      up = false;
      tree.clear();
      if (hub) hub->serviceOwnerChanged(false);
      break;
    case Step::Kind::Appear:
      up = true;
      if (hub) hub->serviceOwnerChanged(true);
      break;
    case Step::Kind::Pause:
      break;
  }
}

void ScriptedBluez::playFor(const QString& method, const Script& script) {
  const std::size_t index = oldest(method);
  if (index < sent.size()) play(script, index);
}

void ScriptedBluez::answer(const QString& method, const QVariantList& arguments) {
  answerLater(oldest(method), BluezReply::success(arguments));
}

void ScriptedBluez::refuse(const QString& method, const QString& name, const QString& text) {
  answerLater(oldest(method), BluezReply::error(name, text));
}

// Taken now (the next answer goes to the next call), heard from the loop.
void ScriptedBluez::answerLater(std::size_t index, const BluezReply& reply) {
  if (index >= sent.size()) return;
  sent[index].answered = true;
  loop_.post(0.001, [done = sent[index].done, reply] {
    if (done) done(reply);
  });
}

// The core hears the reply from the loop: here, from the event that plays the script.
void ScriptedBluez::reply(std::size_t index, const BluezReply& reply) {
  if (index >= sent.size() || sent[index].answered) return;
  sent[index].answered = true;
  if (const auto done = sent[index].done) done(reply);
}

std::size_t ScriptedBluez::oldest(const QString& method) const {
  for (std::size_t i = 0; i < sent.size(); ++i)
    if (sent[i].method == method && !sent[i].answered) return i;
  ADD_FAILURE() << "no unanswered " << method.toStdString();
  return sent.size();
}

std::vector<QString> ScriptedBluez::paths(const QString& method) const {
  std::vector<QString> out;
  for (const auto& call : sent)
    if (call.method == method) out.push_back(call.path);
  return out;
}

const ScriptedBluez::Call* ScriptedBluez::last(const QString& method) const {
  for (auto it = sent.rbegin(); it != sent.rend(); ++it)
    if (it->method == method) return &*it;
  return nullptr;
}

bool ScriptedBluez::has(const QString& path, const QString& interface) const {
  return tree.contains(path) && tree.value(path).contains(interface);
}

QVariant ScriptedBluez::property(const QString& path, const QString& interface, const QString& name) const {
  return tree.value(path).value(interface).value(name);
}

std::vector<QString> ScriptedBluez::objectsWith(const QString& interface, const QString& under) const {
  std::vector<QString> out;
  for (auto it = tree.begin(); it != tree.end(); ++it)
    if (it.value().contains(interface) && (under.isEmpty() || it.key().startsWith(under + QLatin1Char('/'))))
      out.push_back(it.key());
  return out;
}

// GetManagedObjects' answer as the core receives it (bluez_calls.h): nested maps.
QVariant ScriptedBluez::listing() const {
  QVariantMap objects;
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    QVariantMap interfaces;
    for (auto i = it.value().begin(); i != it.value().end(); ++i) interfaces.insert(i.key(), i.value());
    objects.insert(it.key(), interfaces);
  }
  return objects;
}

}  // namespace brackwell::freedesktop::scripted
