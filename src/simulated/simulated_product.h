// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The whole product on the simulated platform: every simulated service, the platform
// record that the core sees, and the one AppDelegate built on it. Tests and the demo
// start here.

#include <memory>
#include <string>

#include "app/app_delegate.h"
#include "platform/apple/job_list.h"
#include "platform/platform.h"
#include "platform/qt/image_renderer.h"
#include "platform/sim/application.h"
#include "platform/sim/host.h"
#include "platform/sim/identity.h"
#include "platform/sim/interface_loader.h"
#include "platform/sim/keychain.h"
#include "platform/sim/output.h"
#include "platform/sim/radio.h"
#include "platform/sim/run_loop.h"
#include "platform/sim/session.h"
#include "platform/sim/user_defaults.h"
#include "platform/sim/widgets.h"

namespace brackwell::sim {

class SimulatedProduct {
 public:
  // The simulated user's account: user id and password.
  static constexpr unsigned kUserId = 501;

  explicit SimulatedProduct(std::string accountPassword);
  ~SimulatedProduct();
  SimulatedProduct(const SimulatedProduct&) = delete;
  SimulatedProduct& operator=(const SimulatedProduct&) = delete;

  // Connects the Preferences window, runs the start-up and lets the first manager
  // report its state.
  void launch();

  // The user's actions and the system's events, as they reach the application.
  void lockScreen() { session.lock(); }
  void unlockScreen() { session.unlock(); }
  void wake() { session.wake(); }

  // The controls of the Preferences window (after launch).
  const PreferencesWidgets& preferences() const { return *interfaces.preferences(); }
  // True when the account password has been typed into the login window by script.
  bool typedPasswordIntoLoginWindow() const;

  RunLoop loop;
  SystemLog log;
  StandardOutput out;
  Radio radio{loop};
  Bluetooth bluetooth{radio};
  Keychain keychain;
  UserDefaults defaults;
  IdentityAuthority identity{loop};
  ScriptHost scripts;
  Session session{scripts, loop};
  PowerManager power;
  HostInfo host;
  Bundle bundle;
  qtui::QtImageRenderer renderer;
  ServiceManager services;
  apple::JobListLoginItems loginItems{services};
  Application application;
  InterfaceLoader interfaces;

  Platform platform;
  std::unique_ptr<AppDelegate> app;
};

}  // namespace brackwell::sim
