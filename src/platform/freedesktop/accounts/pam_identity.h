// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Local accounts on Linux: the password is checked through PAM (the `brackwell` service,
// shipped as resources/pam/brackwell) and the picture comes from AccountsService's
// IconFile on the system bus, else ~/.face.
//
// PAM runs in a helper process, `brackwell-pam-check` (pam_check.h), never in this one:
// a module may sleep after a wrong password (pam_unix about two seconds), wait for a
// finger on a reader or for a network, and the one thread must not wait with it. The
// helper gets the password on its standard input and answers with one word; a helper
// that has not answered after kCheckTimeLimitSeconds is ended, with its process group,
// and the check counts as a login that asks for more than the password.

#include <QDBusConnection>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/identity.h"
#include "platform/run_loop.h"

namespace brackwell::freedesktop {

// Where the helper is: beside the running program in a build tree, else in
// ../libexec/brackwell/ from the program's folder (/usr/bin -> /usr/libexec/brackwell).
std::string defaultPamHelperPath();

class PamIdentityAuthority final : public IdentityAuthority {
 public:
  static constexpr double kCheckTimeLimitSeconds = 10.0;
  // How long an accepted password may stand in for a new check (takeRecentAcceptance).
  static constexpr double kAcceptanceReuseSeconds = 10.0;

  // `systemBus` carries AccountsService (`accountsService` is its bus name); PAM reads
  // the stack of `pamService`, in the helper program at `pamHelper`.
  PamIdentityAuthority(RunLoop& loop, QDBusConnection systemBus, std::string pamService = "brackwell",
                       QString accountsService = "org.freedesktop.Accounts",
                       std::string pamHelper = defaultPamHelperPath(),
                       double checkTimeLimitSeconds = kCheckTimeLimitSeconds,
                       double acceptanceReuseSeconds = kAcceptanceReuseSeconds);
  // A check under way goes on after the authority and its identities have gone, and is
  // answered as usual.
  ~PamIdentityAuthority() override;
  PamIdentityAuthority(const PamIdentityAuthority&) = delete;
  PamIdentityAuthority& operator=(const PamIdentityAuthority&) = delete;

  std::shared_ptr<UserIdentity> userIdentityWithPosixUID(unsigned uid) override;

  // Whether the last check of any account accepted `password` for account `uid` at most
  // kAcceptanceReuseSeconds ago: the unlock that follows the check of a phone's password
  // then need not run PAM (a second of work on a slow machine) a second time. Only a
  // keyed digest of the password is kept. An acceptance serves once, and goes when asked
  // for, when a later check of the account does not accept, and when it is too old.
  bool takeRecentAcceptance(unsigned uid, std::string_view password);

  struct Checks;

 private:
  RunLoop& loop_;
  QDBusConnection systemBus_;
  std::string pamService_;
  QString accountsService_;
  std::string pamHelper_;
  double checkTimeLimitSeconds_;
  std::shared_ptr<Checks> checks_;
};

}  // namespace brackwell::freedesktop
