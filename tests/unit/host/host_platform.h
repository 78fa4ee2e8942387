// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A simulated platform with the host services, for the host tests.

#include "platform/apple/job_list.h"
#include "platform/platform.h"
#include "platform/qt/image_renderer.h"
#include "platform/sim/host.h"
#include "platform/sim/identity.h"
#include "platform/sim/output.h"
#include "platform/sim/run_loop.h"
#include "platform/sim/session.h"

namespace brackwell::test {

// The original desktop's ways (unlock scripts, job list, profiler report) behind the
// intent-level interfaces, so that the tests read the scripts and jobs byte for byte.
struct HostPlatform {
  sim::RunLoop loop;
  sim::ScriptHost scripts;
  sim::Session session{scripts, loop};
  sim::PowerManager power;
  sim::HostInfo host;
  sim::Bundle bundle;
  qtui::QtImageRenderer renderer;
  sim::ServiceManager services;
  apple::JobListLoginItems loginItems{services};
  sim::SystemLog log;
  sim::IdentityAuthority identities{loop};
  Platform platform;

  HostPlatform() {
    platform.runLoop = &loop;
    platform.sessionUnlocker = &session;
    platform.powerManager = &power;
    platform.hostInfo = &host;
    platform.bundle = &bundle;
    platform.imageRenderer = &renderer;
    platform.loginItems = &loginItems;
    platform.systemLog = &log;
    platform.identityAuthority = &identities;
  }
};

}  // namespace brackwell::test
