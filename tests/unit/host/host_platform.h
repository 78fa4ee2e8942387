#pragma once
// A simulated platform with the host services, for the host tests.

#include "platform/platform.h"
#include "platform/posix/process_runner.h"
#include "platform/qt/image_renderer.h"
#include "platform/sim/host.h"
#include "platform/sim/identity.h"
#include "platform/sim/output.h"

namespace brackwell::test {

struct HostPlatform {
  sim::ScriptHost scripts;
  sim::PowerManager power;
  PosixProcessRunner processes;
  sim::HostInfo host;
  sim::Bundle bundle;
  qtui::QtImageRenderer renderer;
  sim::ServiceManager services;
  sim::SystemLog log;
  sim::IdentityAuthority identities;
  Platform platform;

  HostPlatform() {
    platform.scriptHost = &scripts;
    platform.powerManager = &power;
    platform.processRunner = &processes;
    platform.hostInfo = &host;
    platform.bundle = &bundle;
    platform.imageRenderer = &renderer;
    platform.serviceManager = &services;
    platform.systemLog = &log;
    platform.identityAuthority = &identities;
  }
};

}  // namespace brackwell::test
