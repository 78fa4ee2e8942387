// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulated identity authority: local accounts by user id, each with a password
// that a test can change and an optional picture. Identities handed out stay tied to
// their account, so they answer with the account's password of the moment. Answers
// come from the run loop after a delay a test can set (none by default).

#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/identity.h"
#include "platform/run_loop.h"
#include "platform/secret.h"

namespace brackwell::sim {

class IdentityAuthority final : public brackwell::IdentityAuthority {
 public:
  explicit IdentityAuthority(RunLoop& loop) : loop_(loop) {}
  std::shared_ptr<brackwell::UserIdentity> userIdentityWithPosixUID(unsigned uid) override;

  // Seconds between a check and its answer, as a password service that takes its time.
  void setCheckDelay(double seconds) { checkDelay_ = seconds; }
  // Checks asked for since construction.
  std::size_t checkCount() const { return checks_; }
  // Checks answered Refused since construction: what pam_faillock counts.
  std::size_t refusedCount() const { return refused_; }
  // Every check answers this instead of comparing the password (a login that asks for
  // a code, a check that cannot be made); absent to compare again.
  void setForcedAnswer(std::optional<PasswordCheck> answer) { forcedAnswer_ = answer; }
  // As pam_faillock with deny=N: once N checks have been refused the account is
  // locked, and every later check answers AccountLocked, whatever the password. 0
  // (the default) never locks.
  void setLockAfterRefusals(std::size_t refusals) { lockAfter_ = refusals; }

  // Adds the account, or replaces the password and picture of an existing one.
  void addUser(unsigned uid, std::string_view password, std::shared_ptr<const Image> picture = nullptr);
  void removeUser(unsigned uid);
  // No effect when the account does not exist.
  void setPassword(unsigned uid, std::string_view password);
  void setPicture(unsigned uid, std::shared_ptr<const Image> picture);

 private:
  struct Account {
    SecretString password;
    std::shared_ptr<const Image> picture;
  };
  class Identity;
  RunLoop& loop_;
  double checkDelay_ = 0;
  std::size_t checks_ = 0;
  std::size_t refused_ = 0;
  std::size_t lockAfter_ = 0;
  std::optional<PasswordCheck> forcedAnswer_;
  std::map<unsigned, std::shared_ptr<Account>> accounts_;
};

}  // namespace brackwell::sim
