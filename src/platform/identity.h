// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The local user accounts: whether a password is an account's current password, and
// the account's picture.

#include <functional>
#include <memory>
#include <string_view>

#include "platform/images.h"

namespace brackwell {

// What a password check found.
enum class PasswordCheck {
  Accepted,       // the account's current password, and the account may log in
  Refused,        // not the account's password
  AccountLocked,  // the account itself may not log in now (too many failures, expired):
                  // this says nothing about the password
  AsksForMore,    // the account's login asks for more than the password (a code, a
                  // finger): the password alone can never pass it
  Failed,         // the check could not be made: no answer about the password
};

class UserIdentity {
 public:
  virtual ~UserIdentity() = default;
  // Checks the password against the account. `done` hears the answer later, from the
  // run loop, never inside this call: a real check may take seconds (a password
  // service waits after a wrong password), and the one thread must not wait with it.
  virtual void checkPassword(std::string_view password, std::function<void(PasswordCheck)> done) = 0;
  // The same check, answered yes only for Accepted.
  void authenticateWithPassword(std::string_view password, std::function<void(bool accepted)> done) {
    checkPassword(password, [done = std::move(done)](PasswordCheck check) {
      if (done) done(check == PasswordCheck::Accepted);
    });
  }
  // Absent when the account has no picture.
  virtual std::shared_ptr<const Image> image() const = 0;
};

class IdentityAuthority {
 public:
  virtual ~IdentityAuthority() = default;
  // Absent when no account has that user id.
  virtual std::shared_ptr<UserIdentity> userIdentityWithPosixUID(unsigned uid) = 0;
};

}  // namespace brackwell
