// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/desktop_platform.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace brackwell::freedesktop {

// Assembles the Linux desktop's backends into the one platform record the core is built on, and
// writes the core's printed text to standard output. The constructor builds each backend from the
// bus connections, the options and any earlier members it needs, then fills the record with their
// addresses. The windowing pointers are copied into it as the caller gave them. An unlock request
// reaches the identity backend through a lambda, which first looks for a recent acceptance of the
// password. Output is written in a loop, since one write may take just part of the text.
void ProcessStandardOutput::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere to write: the text is dropped
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// options_ is declared first and takes over the parameter's contents, so the later initializers
// read options_ and not the moved-from `options`.
DesktopPlatform::DesktopPlatform(QDBusConnection systemBus, QDBusConnection sessionBus, DesktopOptions options,
                                 DesktopWindowing windowing)
    : options_(std::move(options)),
      systemLog_(SyslogCalls{}, options_.logToStandardError),
      bluetooth_(systemBus, options_.bluezService, runLoop_, BluezSettings{.adapter = options_.bluezAdapter}),
      defaults_(options_.defaultsPath, &systemLog_),
      identity_(runLoop_, systemBus, options_.pamService, options_.accountsService),
      session_(systemBus, sessionBus, options_.xdgSessionId, options_.sessionServices),
      // The session is unlocked only for the password of the account running Brackwell,
      // as PAM accepted it moments before (the check of the phone's password that leads
      // to the unlock), else checked again through PAM at the moment of the unlock.
      unlocker_(
          systemBus, session_, runLoop_,
          [this](std::string_view password, std::function<void(bool)> done) {
            // Both checks use getuid(), the process's real user. The answer comes within this call
            // for a recent acceptance or a missing user; otherwise `done` is handed to the
            // authentication.
            if (identity_.takeRecentAcceptance(getuid(), password)) {
              done(true);
              return;
            }
            const std::shared_ptr<brackwell::UserIdentity> user = identity_.userIdentityWithPosixUID(getuid());
            if (!user) {
              done(false);
              return;
            }
            user->authenticateWithPassword(password, std::move(done));
          },
          options_.unlockRefusalDelaySeconds, options_.sessionServices.login),
      power_(sessionBus, options_.screenSavers),
      hostInfo_(systemBus, options_.hostnameService, options_.hostFiles),
      loginItems_(options_.autostartFolder, options_.programPath) {
  platform_.runLoop = &runLoop_;
  platform_.systemLog = &systemLog_;
  platform_.standardOutput = &standardOutput_;
  platform_.bluetooth = &bluetooth_;
  keychain_.watch(sessionBus);
  platform_.keychain = &keychain_;
  platform_.userDefaults = &defaults_;
  platform_.identityAuthority = &identity_;
  platform_.sessionEvents = &session_;
  platform_.sessionUnlocker = &unlocker_;
  platform_.powerManager = &power_;
  platform_.hostInfo = &hostInfo_;
  platform_.loginItems = &loginItems_;
  platform_.application = windowing.application;
  platform_.interfaceLoader = windowing.interfaceLoader;
  platform_.bundle = windowing.bundle;
  platform_.imageRenderer = windowing.imageRenderer;
}

// Members go in reverse order of declaration, so unlocker_ is destroyed before the session_ and
// identity_ it uses.
DesktopPlatform::~DesktopPlatform() = default;

}  // namespace brackwell::freedesktop
