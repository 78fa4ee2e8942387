// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulated/simulated_product.h"

namespace brackwell::sim {

// Points the platform record at the simulated services, builds the controller on it, and replays
// start-up on demand. The record is filled before the controller is built, and launch connects the
// window before start-up runs. One session object fills both the event and the unlocker roles, so
// locking and unlocking act on the same state.
SimulatedProduct::SimulatedProduct(std::string accountPassword) {
  identity.addUser(kUserId, accountPassword);
  host.setRealUserId(kUserId);

  platform.runLoop = &loop;
  platform.systemLog = &log;
  platform.standardOutput = &out;
  platform.bluetooth = &bluetooth;
  platform.keychain = &keychain;
  platform.userDefaults = &defaults;
  platform.identityAuthority = &identity;
  platform.sessionEvents = &session;
  platform.sessionUnlocker = &session;
  platform.powerManager = &power;
  platform.hostInfo = &host;
  platform.bundle = &bundle;
  platform.imageRenderer = &renderer;
  platform.loginItems = &loginItems;
  platform.application = &application;
  platform.interfaceLoader = &interfaces;

  app = std::make_unique<AppDelegate>(platform);
  application.setTerminationHandler([this] { app->applicationWillTerminate(); });
}

SimulatedProduct::~SimulatedProduct() {
  // The controller goes first: it holds the radio's managers and peripherals.
  app.reset();
}

void SimulatedProduct::launch() {
  app->connectInterface(interfaces.loadMainInterface());
  app->applicationDidFinishLaunching();
  // Work queued by the start-up runs only when the loop does.
  loop.runFor(0.1);
}

bool SimulatedProduct::typedPasswordIntoLoginWindow() const {
  const auto sources = scripts.executedSources();
  for (const auto& source : sources) {
    // Matching at position 0 makes this a prefix test: the text after the opening quote isn't
    // compared with the password.
    if (source.rfind("tell application \"System Events\" to keystroke \"", 0) == 0) return true;
  }
  return false;
}

}  // namespace brackwell::sim
