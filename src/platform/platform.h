// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Everything the core asks of the system, gathered in one place. A platform (the
// simulated one, the Linux desktop) owns the objects and hands the core this record.
// Members that a program does not use may be null.

#include "platform/bt.h"
#include "platform/host.h"
#include "platform/identity.h"
#include "platform/images.h"
#include "platform/keychain.h"
#include "platform/login_items.h"
#include "platform/output.h"
#include "platform/run_loop.h"
#include "platform/session.h"
#include "platform/user_defaults.h"
#include "platform/widgets.h"

namespace brackwell {

struct Platform {
  RunLoop* runLoop = nullptr;
  SystemLog* systemLog = nullptr;
  StandardOutput* standardOutput = nullptr;
  bt::Bluetooth* bluetooth = nullptr;
  Keychain* keychain = nullptr;
  UserDefaults* userDefaults = nullptr;
  IdentityAuthority* identityAuthority = nullptr;
  SessionEvents* sessionEvents = nullptr;
  SessionUnlocker* sessionUnlocker = nullptr;
  PowerManager* powerManager = nullptr;
  HostInfo* hostInfo = nullptr;
  Bundle* bundle = nullptr;
  ImageRenderer* imageRenderer = nullptr;
  LoginItems* loginItems = nullptr;
  Application* application = nullptr;
  InterfaceLoader* interfaceLoader = nullptr;
};

}  // namespace brackwell
