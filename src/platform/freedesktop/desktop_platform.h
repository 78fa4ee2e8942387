// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Linux desktop as one platform: every freedesktop backend, the Qt run loop and the
// platform record that the core is built on. The caller hands in the bus connections
// (a test hands in its private buses) and the pieces that belong to the windowing side
// (application, interface loader, bundle, image renderer), so the same composition
// serves the desktop program and the end-to-end tests.

#include <QDBusConnection>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "platform/freedesktop/bluez/dbus/bluez.h"
#include "platform/freedesktop/files/host_info.h"
#include "platform/freedesktop/files/login_items.h"
#include "platform/freedesktop/session/logind_session.h"
#include "platform/freedesktop/session/logind_unlocker.h"
#include "platform/freedesktop/accounts/pam_identity.h"
#include "platform/freedesktop/session/screensaver_power_manager.h"
#include "platform/freedesktop/secrets/secret_service_keychain.h"
#include "platform/freedesktop/log/system_log.h"
#include "platform/freedesktop/files/user_defaults.h"
#include "platform/platform.h"
#include "platform/qt/run_loop.h"

namespace brackwell::freedesktop {

// Where the backends find their services and files. The defaults are those of a real
// desktop session.
struct DesktopOptions {
  QString bluezService = QStringLiteral("org.bluez");                        // system bus
  QString bluezAdapter;  // "hciN" or an address; empty: the first powered adapter
  SessionServiceNames sessionServices;                                       // login1, screensavers
  std::vector<ScreenSaverService> screenSavers = standardScreenSavers();     // session bus
  QString accountsService = QStringLiteral("org.freedesktop.Accounts");      // system bus
  QString hostnameService = QString::fromLatin1(HostInfo::kHostnameService);  // system bus
  std::string pamService = "brackwell";
  // The value of $XDG_SESSION_ID (empty when unset): the session to follow and unlock.
  QString xdgSessionId;
  // The program that the login item starts.
  std::string programPath;
  std::string defaultsPath = defaultsFilePath();
  std::string autostartFolder = freedesktop::autostartFolder();
  HostFiles hostFiles;
  double unlockRefusalDelaySeconds = LogindUnlocker::kDefaultRefusalDelaySeconds;
  // The system log is written to standard error too.
  bool logToStandardError = false;
};

// What the windowing side supplies; none of it is owned here.
struct DesktopWindowing {
  Application* application = nullptr;
  InterfaceLoader* interfaceLoader = nullptr;
  Bundle* bundle = nullptr;
  ImageRenderer* imageRenderer = nullptr;
};

// Writes what the core prints to this process's standard output.
class ProcessStandardOutput final : public StandardOutput {
 public:
  void write(std::string_view text) override;
};

class DesktopPlatform {
 public:
  // A QCoreApplication must exist: the run loop and every D-Bus backend live on its
  // event loop.
  DesktopPlatform(QDBusConnection systemBus, QDBusConnection sessionBus, DesktopOptions options,
                  DesktopWindowing windowing);
  ~DesktopPlatform();
  DesktopPlatform(const DesktopPlatform&) = delete;
  DesktopPlatform& operator=(const DesktopPlatform&) = delete;

  // The record the core is built on; it points into this object and lives as long.
  Platform& platform() { return platform_; }

  qtui::QtRunLoop& runLoop() { return runLoop_; }
  LogindSession& session() { return session_; }
  UserDefaults& userDefaults() { return defaults_; }
  const DesktopOptions& options() const { return options_; }

 private:
  DesktopOptions options_;
  qtui::QtRunLoop runLoop_;
  SystemLog systemLog_;
  ProcessStandardOutput standardOutput_;
  BluezBluetooth bluetooth_;
  SecretServiceKeychain keychain_;
  UserDefaults defaults_;
  PamIdentityAuthority identity_;
  LogindSession session_;
  LogindUnlocker unlocker_;
  ScreenSaverPowerManager power_;
  HostInfo hostInfo_;
  LoginItems loginItems_;
  Platform platform_;
};

}  // namespace brackwell::freedesktop
