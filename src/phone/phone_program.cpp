// SPDX-License-Identifier: GPL-3.0-or-later
#include "phone/phone_program.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSysInfo>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peer/phone_core.h"
#include "phone/consent.h"
#include "phone/store.h"
#include "platform/freedesktop/bluez/dbus/bluez_peripheral.h"
#include "platform/qt/run_loop.h"
#include "program/shutdown.h"

namespace brackwell::phone {
namespace {

const QString kBluez = QStringLiteral("org.bluez");
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void complain(const std::string& line) {
  std::fputs(("brackwell-phone: " + line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

bool secretServiceReachable(QDBusConnection& sessionBus) {
  if (!sessionBus.isConnected() || sessionBus.interface() == nullptr) return false;
  if (sessionBus.interface()->isServiceRegistered(kSecrets).value()) return true;
  const QDBusMessage names = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
  const QDBusMessage reply = sessionBus.call(names, QDBus::Block, 5000);
  return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toStringList().contains(kSecrets);
}

// The store of this session: the Secret Service when one answers, else the file, said once.
std::unique_ptr<PairingStore> openStore(QDBusConnection sessionBus) {
  if (secretServiceReachable(sessionBus)) return makeSecretServiceStore();
  auto store = makeFileStore(dataFolder());
  complain("warning: no Secret Service runs, so the password envelopes are kept in " + store->where() +
           ", unencrypted by the system (only your user can read the file)");
  return store;
}

void tell(const std::vector<std::string>& notices) {
  for (const auto& notice : notices) complain(notice);
}

std::string computerName(const peer::Pairing& pairing) {
  return pairing.hostName.empty() ? pairing.randomUUID : shown(pairing.hostName);
}

int exitFor(freedesktop::PeripheralReport::Kind kind) {
  using Kind = freedesktop::PeripheralReport::Kind;
  switch (kind) {
    case Kind::BluetoothdMissing: return kExitNoBluetoothd;
    case Kind::NoAdapter: return kExitNoAdapter;
    case Kind::AdapterOff: return kExitAdapterOff;
    case Kind::ApplicationRefused: return kExitApplicationRefused;
    case Kind::AdvertisingRefused: return kExitAdvertisingRefused;
    case Kind::Advertising:
    case Kind::Released:
    case Kind::Waiting: break;
  }
  return kExitFailed;
}

std::string hintFor(freedesktop::PeripheralReport::Kind kind) {
  using Kind = freedesktop::PeripheralReport::Kind;
  switch (kind) {
    case Kind::BluetoothdMissing: return " (start it: systemctl start bluetooth)";
    case Kind::AdapterOff: return " (switch it on: bluetoothctl power on)";
    case Kind::AdvertisingRefused: return " (the controller may hold too many advertisements, or none at all)";
    default: return "";
  }
}

// --- list and forget -------------------------------------------------------------------------

int list(const Buses& buses) {
  auto store = openStore(buses.session);
  std::vector<peer::Pairing> pairings;
  std::vector<std::string> notices;
  const auto error = store->load(pairings, notices);
  tell(notices);
  if (error) {
    complain(*error);
    return kExitStore;
  }
  if (pairings.empty()) {
    say("No computer is paired. Pair one with: brackwell-phone pair");
    return kExitOk;
  }
  for (const auto& p : pairings) {
    say(p.randomUUID + "  " + shown(p.hostName) + "  (" + shown(p.model) + ", Brackwell " + shown(p.version) + ")");
  }
  return kExitOk;
}

int forget(const std::string& computer, const Buses& buses) {
  auto store = openStore(buses.session);
  std::vector<peer::Pairing> pairings;
  std::vector<std::string> notices;
  if (const auto error = store->load(pairings, notices)) {
    tell(notices);
    complain(*error);
    return kExitStore;
  }
  tell(notices);
  std::vector<const peer::Pairing*> matches;
  for (const auto& p : pairings) {
    const auto uuid = bt::UUID::fromString(p.randomUUID);
    if ((uuid && uuid == bt::UUID::fromString(computer)) || p.hostName == computer) matches.push_back(&p);
  }
  if (matches.empty()) {
    complain("no paired computer is '" + shown(computer) + "' (see 'brackwell-phone list')");
    return kExitNotPaired;
  }
  if (matches.size() > 1) {
    complain("several paired computers are named '" + shown(computer) + "': give its UUID (see 'brackwell-phone list')");
    return kExitUsage;
  }
  const peer::Pairing gone = *matches.front();
  notices.clear();
  const auto error = store->remove(gone.randomUUID, notices);
  tell(notices);
  if (error) {
    complain(*error);
    return kExitStore;
  }
  say("Forgot " + computerName(gone) + " (" + gone.randomUUID + "). Remove this phone on that computer too.");
  return kExitOk;
}

// --- pair and serve: the phone on BlueZ ------------------------------------------------------

class Session {
 public:
  Session(const Options& options, const Buses& buses, std::string name, std::string vendor, std::string random,
          std::unique_ptr<PairingStore> store)
      : store_(std::move(store)),
        sessionBus_(buses.session),
        peripheral_(buses.system, kBluez, QString::fromStdString(options.adapter.value_or(std::string())), name,
                    loop_, [this](const freedesktop::PeripheralReport& report) { onReport(report); }),
        core_(peripheral_, loop_, name, std::move(vendor), std::move(random)),
        signals_([this](int) { onSignal(); }),
        verbose_(options.verbose) {
    core_.setEventListener([this](const peer::PhoneEvent& event) { onEvent(event); });
    // --verbose: every message on the link by its tag and size (never its payload).
    if (verbose_) {
      core_.setMessageListener([](const peer::LinkMessage& message) {
        say(std::string("link: ") + (message.direction == peer::Direction::PhoneToComputer ? "phone" : "computer") +
            " sent " + message.tag + " (" + std::to_string(message.payloadSize) + " bytes)");
      });
    }
  }

  int pair() {
    pairing_ = true;
    // The computer shows this code beside the name before its user types the password.
    say("Pairing code " + core_.randomUUID().substr(0, 8) +
        ": the computer shows it when it finds this device. Type the password there only if it shows the same code.");
    core_.setKeeper([this](const peer::Pairing& pairing) {
      std::vector<std::string> notices;
      const auto error = store_->save(pairing, notices);
      tell(notices);
      if (error) {
        complain(*error + "; the pairing is abandoned");
        finish(kExitStore);
        return false;
      }
      return true;
    });
    core_.waitForPairing();
    return runLoop();
  }

  int serve(const std::vector<peer::Pairing>& pairings, bool ask) {
    for (const auto& p : pairings) core_.addPairing(p);
    if (ask) {
      consent_ = std::make_unique<NotificationConsent>(sessionBus_, loop_);
      core_.setConsent(consent_.get());
    }
    ask_ = ask;
    core_.waitForUnlock();
    return runLoop();
  }

 private:
  int runLoop() {
    if (!signals_.isWatching()) complain("warning: cannot watch for SIGINT and SIGTERM");
    peripheral_.start();
    QCoreApplication::exec();
    core_.setConsent(nullptr);
    return exitCode_.value_or(kExitOk);
  }

  void onReport(const freedesktop::PeripheralReport& report) {
    using Kind = freedesktop::PeripheralReport::Kind;
    if (exitCode_) return;
    if (report.kind == Kind::Advertising) {
      if (!advertising_) {
        advertising_ = true;
        if (pairing_) {
          say("Waiting for a computer to pair, on " + report.adapter + " as \"" + core_.name() +
              "\". In Brackwell's Preferences press \"Pair new device\". Ctrl+C stops.");
        } else {
          say("Serving " + std::to_string(core_.pairings().size()) + " paired computer" +
              (core_.pairings().size() == 1 ? "" : "s") + " on " + report.adapter + (ask_ ? ", asking before each unlock" : ", unlocking without asking") +
              ". Ctrl+C stops.");
        }
      } else {
        say("Advertising again on " + report.adapter + ".");
      }
      return;
    }
    if (!advertising_) {
      complain(report.text + hintFor(report.kind));
      finish(exitFor(report.kind));
      return;
    }
    say(report.text + ".");
  }

  void onEvent(const peer::PhoneEvent& event) {
    using Kind = peer::PhoneEvent::Kind;
    const std::string name = event.pairing ? computerName(*event.pairing) : std::string("the computer");
    switch (event.kind) {
      case Kind::Paired:
        say("Paired with " + name + " (" + shown(event.pairing->model) + ", Brackwell " + shown(event.pairing->version) +
            "). Start 'brackwell-phone serve' to unlock it.");
        finish(kExitOk);
        break;
      case Kind::PairingEnded:
        if (!exitCode_) {
          say("The computer left before the pairing completed (a computer that has this device paired already refuses it: remove it there first). Still waiting.");
        }
        break;
      case Kind::UnlockRequested:
        say(name + " asks to be unlocked" + tagged(event.tag) + ".");
        break;
      case Kind::Declined:
        say("Not unlocking " + name + ": " + event.detail + ".");
        break;
      case Kind::Answered:
        if (event.tag == "EOLW") {
          say(name + ": unlocked the computer" + tagged(event.tag) + ".");
        } else {
          // The computer answers every refusal alike, with no reason on the link: a changed
          // password, a keyring locked during the exchange, a locked account, a login that
          // asks for more. It shows its own user which one it was.
          say(name + ": the computer refused the password" + tagged(event.tag) +
              ": it does not say why on the link. See Brackwell's status on that computer (its tray menu or "
              "Preferences) or its log (journalctl -t brackwell). If it says the password changed since this "
              "device was paired, pair again: remove this phone in Brackwell's Preferences there, run "
              "'brackwell-phone forget " +
              (event.pairing ? event.pairing->randomUUID : std::string("COMPUTER")) + "', then 'brackwell-phone pair'.");
        }
        break;
      case Kind::LinkRefused:
        say("Ended the link to " + name + ": " + event.detail + tagged(event.tag) + "; nothing from it was kept.");
        break;
    }
  }

  // The protocol's tag behind an outcome, shown with --verbose only.
  std::string tagged(const std::string& tag) const { return verbose_ && !tag.empty() ? " (" + tag + ")" : ""; }

  void onSignal() {
    if (exitCode_) {
      QCoreApplication::exit(*exitCode_);  // a second signal does not wait
      return;
    }
    say("Stopping: unregistering from bluetoothd.");
    finish(pairing_ ? kExitFailed : kExitOk, false);
  }

  // Ends with the status once the peripheral has unregistered; after a pairing, first lets
  // the computer close the link (it does after "EOS").
  void finish(int code, bool letLinksClose = true) {
    if (exitCode_) return;
    exitCode_ = code;
    const double deadline = letLinksClose ? loop_.now() + 3.0 : loop_.now();
    waitTimer_ = loop_.scheduledTimer(0.05, [this, deadline] {
      if (core_.openLinks() > 0 && loop_.now() < deadline) return;
      waitTimer_->invalidate();
      peripheral_.stop([this] { QCoreApplication::exit(*exitCode_); });
    }, true);
  }

  std::unique_ptr<PairingStore> store_;
  QDBusConnection sessionBus_;
  qtui::QtRunLoop loop_;
  freedesktop::BluezPeripheralRole peripheral_;
  peer::PhoneCore core_;
  program::SignalWatcher signals_;
  std::unique_ptr<NotificationConsent> consent_;
  std::shared_ptr<Timer> waitTimer_;
  std::optional<int> exitCode_;
  bool advertising_ = false;
  bool pairing_ = false;
  bool ask_ = false;
  bool verbose_ = false;
};

std::string defaultName() {
  const QString host = QSysInfo::machineHostName();
  std::string name = host.isEmpty() ? std::string("Linux phone") : host.toStdString();
  if (name.size() > kMaxNameBytes) name.resize(kMaxNameBytes);
  return name;
}

// Whether serve asks before each unlock, or the reason it does not start. Without a
// notification server it never falls back to answering every device: it needs --auto.
std::optional<bool> askBeforeUnlocking(const Options& options, QDBusConnection sessionBus) {
  if (options.consent == ConsentMode::Auto) return false;
  if (notificationServerReachable(sessionBus)) return true;
  if (options.consent == ConsentMode::Ask) {
    complain("--ask needs a notification server on the session bus; use --auto on a device without one");
  } else {
    complain("no notification server runs on the session bus to ask before each unlock, so serve does not start: "
             "start one, or give --auto to unlock without asking (any device that asks then gets the envelope)");
  }
  return std::nullopt;
}

int pairOrServe(const Options& options, const Buses& buses) {
  std::optional<bool> ask;
  if (options.command == Command::Serve) {
    ask = askBeforeUnlocking(options, buses.session);
    if (!ask) return kExitFailed;
  }
  if (!buses.system.isConnected()) {
    complain("cannot reach the system bus, where bluetoothd is: " + buses.system.lastError().message().toStdString());
    return kExitNoSystemBus;
  }
  auto store = openStore(buses.session);
  std::vector<std::string> notices;
  std::vector<peer::Pairing> pairings;
  if (const auto error = store->load(pairings, notices)) {
    tell(notices);
    complain(*error);
    return kExitStore;
  }
  tell(notices);

  if (options.command == Command::Serve) {
    if (pairings.empty()) {
      complain("no computer is paired: pair one first with 'brackwell-phone pair'");
      return kExitNotPaired;
    }
    if (!*ask) {
      // Every pairing is on the link without key agreement, where any device may subscribe.
      complain("warning: --auto gives a paired computer's password envelope to any device that asks on that "
               "computer's login service, without asking you: a device that comes near once can keep it and "
               "unlock that computer later");
    }
    Session session(options, buses, defaultName(), "", "", std::move(store));
    return session.serve(pairings, *ask);
  }

  if (const auto error = store->checkWritable()) {
    complain("cannot keep a pairing: " + *error);
    return kExitStore;
  }
  std::string error;
  const auto vendor = deviceVendorUUID(dataFolder(), notices, error);
  tell(notices);
  if (!vendor) {
    complain(error);
    return kExitStore;
  }
  Session session(options, buses, options.name.value_or(defaultName()), *vendor, newRandomUUID(), std::move(store));
  return session.pair();
}

}  // namespace

int runCommand(const Options& options, const Buses& buses) {
  switch (options.command) {
    case Command::List: return list(buses);
    case Command::Forget: return forget(options.computer, buses);
    case Command::Pair:
    case Command::Serve: return pairOrServe(options, buses);
    case Command::None: break;
  }
  return kExitUsage;
}

}  // namespace brackwell::phone
