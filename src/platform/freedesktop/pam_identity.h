#pragma once
// Local accounts on Linux: the password is checked through PAM (the `brackwell` service,
// shipped as resources/pam/brackwell) and the picture comes from AccountsService's
// IconFile on the system bus, else ~/.face.
//
// PAM runs inside the call, but its answer reaches `done` from the run loop: after a
// wrong password the modules ask for a delay (pam_unix about two seconds), which is
// waited for on a run-loop timer instead of inside PAM, so the one thread never sleeps.

#include <QDBusConnection>
#include <QString>

#include <memory>
#include <string>

#include "platform/identity.h"
#include "platform/run_loop.h"

namespace brackwell::freedesktop {

class PamIdentityAuthority final : public IdentityAuthority {
 public:
  // `systemBus` carries AccountsService (`accountsService` is its bus name); PAM reads
  // the stack of `pamService`.
  PamIdentityAuthority(RunLoop& loop, QDBusConnection systemBus, std::string pamService = "brackwell",
                       QString accountsService = "org.freedesktop.Accounts");

  std::shared_ptr<UserIdentity> userIdentityWithPosixUID(unsigned uid) override;

 private:
  RunLoop& loop_;
  QDBusConnection systemBus_;
  std::string pamService_;
  QString accountsService_;
};

}  // namespace brackwell::freedesktop
